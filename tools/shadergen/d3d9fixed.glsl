// Family "d3d9fixed": the Direct3D 9 device's own vertex and pixel stages, which stand in for its
// fixed function when the caller sets no shader of its own.
//
// The vertex stage. Pretransformed positions are pixels: Direct3D 9's pixel centres lie on whole
// coordinates, the core's half a pixel further on, and 1/256 pixel less makes every edge on a
// whole coordinate fall strictly between two centres, which gives Direct3D 9's top-left rule
// whatever GL does with ties. Lines take other fractions: an end on a pixel edge (where Direct3D
// 9 puts the ends of a row) would otherwise sit exactly on the rim of GL's diamond-exit test, and
// the row would gain or lose its end pixels by rounding. Moved 1/128 on in x and 1/256 in y, a
// line from (a - 0.5, y) to (b + 0.5, y) starts inside pixel a's diamond and ends inside pixel
// b + 1's, covering a to b, and the same holds for a column.
//
// The pixel stage: up to eight texture stages with Direct3D 9's operations and arguments (D3DTOP_*,
// D3DTA_* with COMPLEMENT and ALPHAREPLICATE), the specular sum and the alpha test. The device's
// stage states reach it as compile-time constants, one program per set-up, so that nothing is
// chosen per pixel:
//   KV_C0 flat shading, KV_C1 the alpha-test function (D3DCMPFUNC; 8 none), KV_C2 the specular sum,
//   KV_C3 the stages before the first disabled one; then three for each stage n from KV_C(4 + 3n):
//   colour (operation | argument 1 << 8 | argument 2 << 16 | argument 0 << 24), alpha (the same),
//   flags (1 the result goes to temp, 2 texture coordinates 1, 4 a texture is bound).
// The values (texture factor, stage constants, alpha reference) stay uniforms.
#ifdef KV_VERTEX
layout(std140) uniform VSCB13 {
    vec4 kvViewport;  // x, y, width, height in pixels
    mat4 kvWvp;       // world x view x projection, row vectors
    ivec4 kvVertex;   // x pretransformed, y has diffuse, z has specular, w draws lines
};
layout(location = 0) in vec4 aPosition;
layout(location = 5) in vec4 aColor0;
layout(location = 6) in vec4 aColor1;
layout(location = 7) in vec4 aTexCoord0;
layout(location = 8) in vec4 aTexCoord1;
flat out vec4 vDiffuseFlat;
flat out vec4 vSpecularFlat;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec4 vTex0;
out vec4 vTex1;
void main() {
    vec4 p;
    if (kvVertex.x != 0) {
        float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
        vec2 bias = kvVertex.w != 0 ? vec2(0.5 + 1.0 / 128.0, 0.5 + 1.0 / 256.0) : vec2(0.5 - 1.0 / 256.0);
        vec2 at = aPosition.xy + bias - kvViewport.xy;
        vec2 ndc = vec2(at.x * 2.0 / kvViewport.z - 1.0, 1.0 - at.y * 2.0 / kvViewport.w);
        p = vec4(ndc * w, aPosition.z * w, w);
    } else {
        p = kvWvp * vec4(aPosition.xyz, 1.0);
    }
    gl_Position = kvClip(p);
    vec4 diffuse = kvVertex.y != 0 ? aColor0 : vec4(1.0);
    vec4 specular = kvVertex.z != 0 ? aColor1 : vec4(0.0);
    vDiffuseFlat = diffuse;
    vDiffuse = diffuse;
    vSpecularFlat = specular;
    vSpecular = specular;
    vTex0 = aTexCoord0;
    vTex1 = aTexCoord1;
}
#endif

#ifdef KV_PIXEL
layout(std140) uniform PSCB13 {
    ivec4 kvD3D9State;     // z the alpha reference (x, y: flat and function, for shaders without constants)
    ivec4 kvColorOp[8];    // unused here: the set-up is in the constants
    ivec4 kvAlphaOp[8];
    ivec4 kvStage[8];
    vec4 kvTFactor;
    vec4 kvConstant[8];
    ivec4 kvStageCount;
};
flat in vec4 vDiffuseFlat;
flat in vec4 vSpecularFlat;
in vec4 vDiffuse;
in vec4 vSpecular;
in vec4 vTex0;
in vec4 vTex1;
uniform sampler2D s0;
uniform sampler2D s1;
uniform sampler2D s2;
uniform sampler2D s3;
uniform sampler2D s4;
uniform sampler2D s5;
uniform sampler2D s6;
uniform sampler2D s7;
out vec4 oColor0;

vec4 kvArg(int a, vec4 diffuse, vec4 current, vec4 tex, vec4 specular, vec4 temp, vec4 constant) {
    int s = a & 7;
    vec4 v = s == 0 ? diffuse : s == 1 ? current : s == 2 ? tex : s == 3 ? kvTFactor : s == 4 ? specular
           : s == 5 ? temp : constant;
    if ((a & 0x10) != 0) v = vec4(1.0) - v;
    if ((a & 0x20) != 0) v = vec4(v.a);
    return v;
}

vec4 kvOp(int op, vec4 a1, vec4 a2, vec4 a0, vec4 diffuse, vec4 tex, vec4 current) {
    if (op == 2) return a1;
    if (op == 3) return a2;
    if (op == 4) return a1 * a2;
    if (op == 5) return a1 * a2 * 2.0;
    if (op == 6) return a1 * a2 * 4.0;
    if (op == 7) return a1 + a2;
    if (op == 8) return a1 + a2 - 0.5;
    if (op == 9) return (a1 + a2 - 0.5) * 2.0;
    if (op == 10) return a1 - a2;
    if (op == 11) return a1 + a2 - a1 * a2;
    if (op == 12) return mix(a2, a1, diffuse.a);
    if (op == 13) return mix(a2, a1, tex.a);
    if (op == 14) return mix(a2, a1, kvTFactor.a);
    if (op == 15) return a1 + a2 * (1.0 - tex.a);
    if (op == 16) return mix(a2, a1, current.a);
    if (op == 18) return vec4(a1.rgb + a1.a * a2.rgb, a1.a);
    if (op == 19) return vec4(a1.rgb * a2.rgb, a1.a);
    if (op == 20) return vec4((1.0 - a1.a) * a2.rgb + a1.rgb, a1.a);
    if (op == 21) return vec4((1.0 - a1.rgb) * a2.rgb, a1.a);
    if (op == 24) return vec4(clamp(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5), 0.0, 1.0));
    if (op == 25) return a0 + a1 * a2;
    if (op == 26) return mix(a2, a1, a0);
    return a1;
}

// One stage: its operations on the texel, the result to current or temp.
void kvRunStage(int color, int alpha, int flags, vec4 tex, vec4 k, vec4 diffuse, vec4 specular, inout vec4 current,
                inout vec4 temp) {
    vec4 rgb = kvOp(color & 0xFF, kvArg(color >> 8 & 0xFF, diffuse, current, tex, specular, temp, k),
                    kvArg(color >> 16 & 0xFF, diffuse, current, tex, specular, temp, k),
                    kvArg(color >> 24 & 0xFF, diffuse, current, tex, specular, temp, k), diffuse, tex, current);
    float a = current.a;
    if ((alpha & 0xFF) > 1)
        a = kvOp(alpha & 0xFF, kvArg(alpha >> 8 & 0xFF, diffuse, current, tex, specular, temp, k),
                 kvArg(alpha >> 16 & 0xFF, diffuse, current, tex, specular, temp, k),
                 kvArg(alpha >> 24 & 0xFF, diffuse, current, tex, specular, temp, k), diffuse, tex, current).a;
    vec4 result = clamp(vec4(rgb.rgb, a), 0.0, 1.0);
    if ((flags & 1) != 0) temp = result; else current = result;
}

// Stage n's texel, sampled only when a texture is bound (else opaque white).
#define KV_TEXEL(n, flags) (((flags) & 4) != 0 ? texture(s##n, (((flags) & 2) != 0 ? vTex1 : vTex0).xy) : vec4(1.0))
#define KV_STAGE(n, color, alpha, flags) if (KV_C3 > n) kvRunStage(color, alpha, flags, KV_TEXEL(n, flags), kvConstant[n], diffuse, specular, current, temp)

void main() {
    vec4 diffuse = KV_C0 != 0 ? vDiffuseFlat : vDiffuse;
    vec4 specular = KV_C0 != 0 ? vSpecularFlat : vSpecular;
    vec4 current = diffuse;
    vec4 temp = vec4(0.0);
    KV_STAGE(0, KV_C4, KV_C5, KV_C6);
    KV_STAGE(1, KV_C7, KV_C8, KV_C9);
    KV_STAGE(2, KV_C10, KV_C11, KV_C12);
    KV_STAGE(3, KV_C13, KV_C14, KV_C15);
    KV_STAGE(4, KV_C16, KV_C17, KV_C18);
    KV_STAGE(5, KV_C19, KV_C20, KV_C21);
    KV_STAGE(6, KV_C22, KV_C23, KV_C24);
    KV_STAGE(7, KV_C25, KV_C26, KV_C27);
    if (KV_C2 != 0) current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);
#if KV_C1 != 8
    int f = KV_C1;
    int a = int(floor(current.a * 255.0 + 0.5));
    int r = kvD3D9State.z;
    bool pass = f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > r : f == 6 ? a != r
              : f == 7 ? a >= r : false;
    if (!pass) discard;
#endif
    oColor0 = current;
}
#endif
