// Family "shader3d", pixel shaders, each the pair of the vertex shader of its mode:
//   KV_PIXEL_LIT with KV_LIGHT0..5: the lights evaluated per pixel.
//   KV_VERTEX_LIT with KV_CLASS0..2 (0 no light, 1 point or spot, 2 directional): the vertex
//     shader's per-light shares summed.
//   KV_UNLIT: the vertex colours.
//   KV_SHADOW_DRAW: the depth into the shadow map's red channel.
// The texture of slot 0 is modulated as the colour operation KV_KIND 0..6 of the blend preset
// says (the base set's kinds), the specular colour added and the fog colour mixed in by the fog
// factor. KV_SHADOW: the first three lights are dimmed by each shadow map (slots 8-10) that they
// use; a pixel is lit while its depth in the map, less the first parameter, is not beyond the
// stored depth, and darkens over the second parameter past it. KV_ALPHA_CHECK as the base set.
in vec2 vTexCoord0;
#ifdef KV_SHADOW_DRAW
in vec2 vDepth;
#else
in float vFog;
#endif
#if KV_SHADOW
in vec4 vShadow0;
in vec4 vShadow1;
in vec4 vShadow2;
uniform sampler2D s8;
uniform sampler2D s9;
uniform sampler2D s10;
#endif
#ifdef KV_PIXEL_LIT
in vec3 vViewPosition;
in vec3 vViewNormal;
in vec4 vColor0;
in vec4 vColor1;
#endif
#if defined(KV_VERTEX_LIT) || defined(KV_UNLIT)
in vec4 vBase;
in vec3 vDiffuse0;
in vec3 vDiffuse1;
in vec3 vDiffuse2;
in vec3 vSpecular0;
in vec3 vSpecular1;
in vec3 vSpecular2;
#endif
out vec4 oColor0;
uniform sampler2D s0;

layout(std140) uniform PSCB1 {
    vec4 factor;
    float unused0;
    float alphaRef;
    float unused1;
    float unused2;
    int alphaFunc;
} cb4;
#if KV_SHADOW
layout(std140) uniform PSCB2 {
    vec4 slot[6];  // per shadow-map slot: parameters 1 and 2, flags 0 and 1; flag 2
} cb5;
#endif

void kvAlphaTest(float alpha) {
    int a = int(floor(alpha * 255.0 + 0.5));
    int r = int(floor(cb4.alphaRef * 255.0 + 0.5));
#if KV_ALPHA_CHECK
    bool pass;
    switch (cb4.alphaFunc) {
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
}

#if KV_SHADOW
// How lit the pixel is by one shadow map: 1 outside it or for an empty slot (w below 0).
float kvShadowVisibility(vec4 position, sampler2D map, vec4 parameters) {
    if (position.w <= 0.0) return 1.0;
    vec3 p = position.xyz / position.w;
    vec2 uv = p.xy * vec2(0.5, -0.5) + 0.5;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
    float stored = texture(map, uv).r;
    return clamp(1.0 - (p.z - parameters.x - stored) / max(parameters.y, 1e-6), 0.0, 1.0);
}
// The shadow factor of light i (0..2): the product over the maps whose flag for it is set.
float kvShadow(int i, float v0, float v1, float v2) {
    float f0 = i == 0 ? cb5.slot[0].z : i == 1 ? cb5.slot[0].w : cb5.slot[1].x;
    float f1 = i == 0 ? cb5.slot[2].z : i == 1 ? cb5.slot[2].w : cb5.slot[3].x;
    float f2 = i == 0 ? cb5.slot[4].z : i == 1 ? cb5.slot[4].w : cb5.slot[5].x;
    return (f0 > 0.5 ? v0 : 1.0) * (f1 > 0.5 ? v1 : 1.0) * (f2 > 0.5 ? v2 : 1.0);
}
#endif

#ifdef KV_PIXEL_LIT
void kvOneLight(int type, KvLight l, float shadow, vec3 n, inout vec3 ambient, inout vec3 diffuse, inout vec3 specular) {
    vec3 d = vec3(0.0), s = vec3(0.0);
    kvLight(type, l, vViewPosition, n, d, s, ambient);
    diffuse += shadow * d;
    specular += shadow * s;
}
#endif

void main() {
#ifdef KV_SHADOW_DRAW
    float alpha = texture(s0, vTexCoord0).a;
    kvAlphaTest(alpha);
    oColor0 = vec4(vDepth.x / vDepth.y, 0.0, 0.0, 1.0);
#else
    float f0 = 1.0, f1 = 1.0, f2 = 1.0;
#if KV_SHADOW
    float v0 = kvShadowVisibility(vShadow0, s8, cb5.slot[0]);
    float v1 = kvShadowVisibility(vShadow1, s9, cb5.slot[2]);
    float v2 = kvShadowVisibility(vShadow2, s10, cb5.slot[4]);
    f0 = kvShadow(0, v0, v1, v2);
    f1 = kvShadow(1, v0, v1, v2);
    f2 = kvShadow(2, v0, v1, v2);
#endif
    vec4 color;
    vec3 specular;
#if defined(KV_VERTEX_LIT) || defined(KV_UNLIT)
    color = vBase;
    specular = vSpecular0;  // the unlit shaders' vertex specular
#if defined(KV_CLASS0) && KV_CLASS0
    color.rgb += f0 * vDiffuse0;
    specular = f0 * vSpecular0;
#endif
#if defined(KV_CLASS1) && KV_CLASS1
    color.rgb += f1 * vDiffuse1;
    specular += f1 * vSpecular1;
#endif
#if defined(KV_CLASS2) && KV_CLASS2
    color.rgb += f2 * vDiffuse2;
    specular += f2 * vSpecular2;
#endif
#else
    vec3 n = normalize(vViewNormal);
    vec4 md = vColor0;
    vec3 ambient = vec3(0.0), diffuse = vec3(0.0);
    specular = vec3(0.0);
#if KV_LIGHT0
    kvOneLight(KV_LIGHT0, cb0.light[0], f0, n, ambient, diffuse, specular);
#endif
#if KV_LIGHT1
    kvOneLight(KV_LIGHT1, cb0.light[1], f1, n, ambient, diffuse, specular);
#endif
#if KV_LIGHT2
    kvOneLight(KV_LIGHT2, cb0.light[2], f2, n, ambient, diffuse, specular);
#endif
#if KV_LIGHT3
    kvOneLight(KV_LIGHT3, cb0.light[3], 1.0, n, ambient, diffuse, specular);
#endif
#if KV_LIGHT4
    kvOneLight(KV_LIGHT4, cb0.light[4], 1.0, n, ambient, diffuse, specular);
#endif
#if KV_LIGHT5
    kvOneLight(KV_LIGHT5, cb0.light[5], 1.0, n, ambient, diffuse, specular);
#endif
    color = vec4(cb0.matAmbientEmissive.rgb + ambient + diffuse * md.rgb, md.a);
    specular *= vColor1.rgb;
#endif
    color = clamp(color, 0.0, 1.0);
    vec4 image = texture(s0, vTexCoord0);
    vec3 source = image.rgb;
    float alpha = image.a * color.a;
#if KV_KIND == 2 || KV_KIND == 5
    vec3 rgb = (1.0 - source) * color.rgb;
#elif KV_KIND == 3 || KV_KIND == 6
    vec3 rgb = clamp(4.0 * source * color.rgb, 0.0, 1.0);
#else
    vec3 rgb = source * color.rgb;
#endif
    rgb = clamp(rgb + specular, 0.0, 1.0);
    rgb = mix(cb0.fogColor.rgb, rgb, vFog);
#if KV_KIND == 1
    rgb = rgb * alpha + (1.0 - alpha);
#elif KV_KIND >= 4
    rgb *= alpha;
#endif
    kvAlphaTest(alpha);
    oColor0 = vec4(rgb, alpha);
#endif
}
