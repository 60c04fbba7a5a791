// Family "base": the Direct3D 11 renderer's base set, the shaders of every 2D draw, the mask
// composition and the simple-transfer blit.
//
// Vertex shaders (KV_VS_TYPE 0..6, the standard vertex types): 2D types carry draw-target pixel
// positions, turned into clip space by the draw-area matrix of CB1 (offset 0, four columns); 3D
// types go through world (offset 176), view (128) and projection (64). Colour and texture
// coordinates pass through; a vertex type without one passes zero.
//
// Pixel shaders compute the fixed-function stages of the draw mode:
//   KV_KIND 0..6, the colour operation of the blend preset: 0 texture x vertex colour; 1 faded to
//     white by 1 - alpha; 2 inverted; 3 x 4; 4 premultiplied by alpha; 5 inverted and
//     premultiplied; 6 x 4 and premultiplied.
//   KV_TEXTURED with KV_BLOCK 0..3: no blend texture (image at TEXCOORD0); a crossfade with the
//     blend texture by the factor colour's alpha; a wipe whose alpha is
//     saturate((blend alpha + factor.w) x factor.z); an alpha mask (image alpha x blend alpha).
//     With a blend texture the blend texture is at TEXCOORD0 in slot 1, the image at TEXCOORD1.
//   KV_IGNORE_COLOR: the texture's colour is taken as white.
//   KV_IGNORE_ALPHA: the texture's alpha does not take part (the vertex alpha alone).
//   KV_ALPHA_CHECK 0: discards unless alpha > the reference of CB4 (a reference of -1/255 passes
//     everything); 1: discards unless the comparison of CB4 holds (Direct3D numbers). The GPU
//     core may link the shader with KV_ALPHA_TEST_OFF where the test can change no pixel.
// KV_MASK (KV_MASK_REVERSE): the mask screen in slot 0 where the mask image in slot 1 is 0 (not 0).
// KV_TRANSFER: the simple-transfer blit, clip-space positions and slot 0 sampled at TEXCOORD0.

#ifdef KV_VERTEX
#ifdef KV_TRANSFER
layout(location = 0) in vec2 aPosition;
layout(location = 7) in vec2 aTexCoord0;
layout(location = 8) in vec2 aTexCoord1;
#else
layout(std140) uniform VSCB1 {
    vec4 uDrawArea[4];
    vec4 uProjection[4];
    vec4 uView[3];
    vec4 uWorld[3];
};
#if KV_VS_TYPE <= 2
layout(location = 0) in vec4 aPosition;
#else
layout(location = 0) in vec3 aPosition;
#endif
layout(location = 5) in vec4 aColor0;
#if KV_VS_TYPE == 1 || KV_VS_TYPE >= 4
layout(location = 7) in vec2 aTexCoord0;
#endif
#if KV_VS_TYPE == 2 || KV_VS_TYPE >= 5
layout(location = 8) in vec2 aTexCoord1;
#endif
#if KV_VS_TYPE == 2
layout(location = 7) in vec2 aTexCoord0;
#endif
#endif
out vec4 vColor;
out vec2 vTexCoord0;
out vec2 vTexCoord1;

// The row vector p times the matrix whose columns are c[0..3].
vec4 kvTimes4(vec4 p, vec4 c[4]) {
    return vec4(dot(p, c[0]), dot(p, c[1]), dot(p, c[2]), dot(p, c[3]));
}
vec4 kvTimes3(vec4 p, vec4 c[3]) {
    return vec4(dot(p, c[0]), dot(p, c[1]), dot(p, c[2]), 1.0);
}

void main() {
#ifdef KV_TRANSFER
    gl_Position = kvClip(vec4(aPosition, 0.0, 1.0));
    vColor = vec4(1.0);
    vTexCoord0 = aTexCoord0;
    vTexCoord1 = aTexCoord1;
#else
#if KV_VS_TYPE <= 2
    gl_Position = kvClip(kvTimes4(aPosition, uDrawArea));
#else
    gl_Position = kvClip(kvTimes4(kvTimes3(kvTimes3(vec4(aPosition, 1.0), uWorld), uView), uProjection));
#endif
    vColor = aColor0;
#if KV_VS_TYPE == 1 || KV_VS_TYPE == 2 || KV_VS_TYPE >= 4
    vTexCoord0 = aTexCoord0;
#else
    vTexCoord0 = vec2(0.0);
#endif
#if KV_VS_TYPE == 2 || KV_VS_TYPE >= 5
    vTexCoord1 = aTexCoord1;
#else
    vTexCoord1 = vec2(0.0);
#endif
#endif
}
#endif

#ifdef KV_PIXEL
in vec4 vColor;
in vec2 vTexCoord0;
in vec2 vTexCoord1;
out vec4 oColor0;
uniform sampler2D s0;
#if defined(KV_MASK) || (defined(KV_TEXTURED) && KV_BLOCK > 0)
uniform sampler2D s1;
#endif

#if defined(KV_MASK) || defined(KV_TRANSFER)
void main() {
    vec4 screen = texture(s0, vTexCoord0);
#ifdef KV_MASK
    bool masked = texture(s1, vTexCoord1).r > 0.5 / 255.0;
#ifdef KV_MASK_REVERSE
    masked = !masked;
#endif
    if (masked) discard;
#endif
    oColor0 = screen;
}
#else
layout(std140) uniform PSCB1 {
    vec4 uFactor;
    float uUnused0;
    float uAlphaRef;
    float uUnused1;
    float uUnused2;
#if KV_ALPHA_CHECK
    int uAlphaFunc;
#endif
};

// The alpha test on the 0..255 scale, so that EQUAL and the bounds compare whole steps.
void kvAlphaTest(float alpha) {
#ifndef KV_ALPHA_TEST_OFF
    int a = int(floor(alpha * 255.0 + 0.5));
    int r = int(floor(uAlphaRef * 255.0 + 0.5));
#if KV_ALPHA_CHECK
    bool pass;
    switch (uAlphaFunc) {
    case 1: pass = false; break;
    case 2: pass = a < r; break;
    case 3: pass = a == r; break;
    case 4: pass = a <= r; break;
    case 5: pass = a > r; break;
    case 6: pass = a != r; break;
    case 7: pass = a >= r; break;
    default: pass = true; break;
    }
    if (!pass) discard;
#else
    if (a <= r) discard;
#endif
#endif
}

void main() {
    vec4 color = clamp(vColor, 0.0, 1.0);
#ifdef KV_TEXTURED
#if KV_BLOCK == 0
    vec4 image = texture(s0, vTexCoord0);
#else
    vec4 image = texture(s0, vTexCoord1);
    vec4 blend = texture(s1, vTexCoord0);
#endif
#if KV_BLOCK == 1
    image = mix(image, blend, uFactor.a);
#endif
#ifdef KV_IGNORE_COLOR
    vec3 source = vec3(1.0);
#else
    vec3 source = image.rgb;
#endif
#ifdef KV_IGNORE_ALPHA
    float alpha = color.a;
#else
    float alpha = image.a * color.a;
#endif
#if KV_BLOCK == 2
    alpha *= clamp((blend.a + uFactor.w) * uFactor.z, 0.0, 1.0);
#elif KV_BLOCK == 3
    alpha *= blend.a;
#endif
    vec3 tint = color.rgb;
#else
    vec3 source = color.rgb;
    float alpha = color.a;
    vec3 tint = vec3(1.0);
#endif

#if KV_KIND == 2 || KV_KIND == 5
    vec3 rgb = (1.0 - source) * tint;
#elif KV_KIND == 3 || KV_KIND == 6
    vec3 rgb = clamp(4.0 * source * tint, 0.0, 1.0);
#else
    vec3 rgb = source * tint;
#endif
#if KV_KIND == 1
    rgb = rgb * alpha + (1.0 - alpha);
#elif KV_KIND >= 4
    rgb *= alpha;
#endif
    kvAlphaTest(alpha);
    oColor0 = vec4(rgb, alpha);
}
#endif
#endif
