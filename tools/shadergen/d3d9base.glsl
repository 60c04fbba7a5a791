// Family "d3d9base": the Direct3D 9 renderer's base pixel shaders, drawn with the device's own
// vertex stage. Each entry is the draw mode's fixed-function stage record of its indices turned
// into GLSL by the generator (kvStages, written after this text): the same operations and
// arguments, stage by stage, each stage's result clamped as the texture stages clamp it.
//   Textures: the image in slot 0, the blend texture in slot 1. Without a blend texture the image
//     is at TEXCOORD0; with one the image is at TEXCOORD1 and the blend texture at TEXCOORD0.
//   The texture factor is pixel constant c5 with its bytes lowest first, (B, G, R, A) / 255; the
//     dissolve keeps its signed alpha step in c5.w and its scale in c5.z instead.
//   KV_ALPHA_CHANNEL: the alpha-channel variant, which also drops pixels of alpha 0.
//   KV_MASK_BLEND: the mask composition, the screen in slot 0 where the mask in slot 1 is 0.
// The device's shade mode and alpha test are applied here, as its own pixel stage applies them:
// the device gives them as compile-time constants (KV_C0 flat shading, KV_C1 the alpha-test
// function, 8 none), the reference in PSCB13.
#ifdef KV_PIXEL
layout(std140) uniform PSCB0 {
    vec4 c[224];
};
layout(std140) uniform PSCB13 {
    ivec4 kvD3D9State;  // z the alpha-test reference
};
flat in vec4 vDiffuseFlat;
flat in vec4 vSpecularFlat;
in vec4 vDiffuse;
in vec4 vSpecular;
in vec4 vTex0;
in vec4 vTex1;
uniform sampler2D s0;
uniform sampler2D s1;
out vec4 oColor0;

#ifdef KV_MASK_BLEND
void main() {
    if (texture(s1, vTex1.xy).r != 0.0) discard;
    oColor0 = texture(s0, vTex0.xy);
}
#else
vec4 kvStages(vec4 dif, vec4 spec);

void main() {
    vec4 current = kvStages(KV_C0 != 0 ? vDiffuseFlat : vDiffuse, KV_C0 != 0 ? vSpecularFlat : vSpecular);
    int a = int(floor(current.a * 255.0 + 0.5));
#ifdef KV_ALPHA_CHANNEL
    if (a == 0) discard;
#endif
#if KV_C1 != 8
    int f = KV_C1;
    int r = kvD3D9State.z;
    bool pass = f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > r : f == 6 ? a != r
              : f == 7 ? a >= r : false;
    if (!pass) discard;
#endif
    oColor0 = current;
}
#endif
#endif
