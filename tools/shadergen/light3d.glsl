// Family "shader3d", shared part: the constant buffers of the 3D shaders and the lighting of the
// fixed-function pipeline in view space (lights, material and fog as the state cache writes them).
//
// CB0 (vertex and pixel slot 0): six light blocks, the material, fog and the fog colour.
// CB1 (vertex slot 1): matrices as columns and the three switches (diffuse from the vertex,
// specular from the vertex, specular on). CB2 (vertex slot 2): the shadow-map matrices and the
// texture transform. CB4 (pixel slot 1): factor colour and alpha test. CB5 (pixel slot 2): per
// shadow-map slot its two parameters and three light flags.
struct KvLight {
    ivec4 type;        // x: 1 point, 2 spot, 3 directional
    vec4 position;     // view space; w range squared
    vec4 direction;    // view space; w falloff
    vec4 diffuse;      // w cos(phi / 2)
    vec4 specular;     // w 1 / (cos(theta / 2) - cos(phi / 2))
    vec4 ambient;      // light ambient x material ambient
    vec4 attenuation;  // constant, linear, quadratic
};
#ifdef KV_VERTEX
#define KV_CB0 VSCB0
#else
#define KV_CB0 PSCB0
#endif
layout(std140) uniform KV_CB0 {
    KvLight light[6];
    vec4 matDiffuse;
    vec4 matSpecular;
    vec4 matAmbientEmissive;  // material ambient x global ambient + emissive
    vec4 matPower;            // x
    vec4 fog;                 // end / (end - start), -1 / (end - start), density, e
    vec4 fogColor;
} cb0;

#ifdef KV_VERTEX
layout(std140) uniform VSCB1 {
    vec4 drawArea[4];
    vec4 projection[4];
    vec4 view[3];
    vec4 world[3];
    vec4 unused;
    vec4 switches;  // offset 240  // diffuse from the vertex, specular from the vertex, specular on
} cb1;
layout(std140) uniform VSCB2 {
    vec4 shadowMatrix[12];
    vec4 textureTransform[2];
} cb2;

// The row vector p times the matrix whose columns are c.
vec3 kvTimes3(vec4 p, vec4 c[3]) { return vec3(dot(p, c[0]), dot(p, c[1]), dot(p, c[2])); }
vec4 kvTimes4(vec4 p, vec4 c[4]) { return vec4(dot(p, c[0]), dot(p, c[1]), dot(p, c[2]), dot(p, c[3])); }
vec2 kvTexture(vec2 uv) {
    vec4 t = vec4(uv, 1.0, 0.0);
    return vec2(dot(t, cb2.textureTransform[0]), dot(t, cb2.textureTransform[1]));
}
// The fog factor at view depth z: 1 none, 0 all fog colour.
float kvFog(float z) {
#if KV_FOG == 1
    return clamp(pow(cb0.fog.w, -(cb0.fog.z * z)), 0.0, 1.0);
#elif KV_FOG == 2
    return clamp(pow(cb0.fog.w, -(cb0.fog.z * z) * (cb0.fog.z * z)), 0.0, 1.0);
#elif KV_FOG == 3
    return clamp(cb0.fog.x + z * cb0.fog.y, 0.0, 1.0);
#else
    return 1.0;
#endif
}
#endif

// Adds one light's diffuse, specular and ambient share at view-space point p with unit normal n.
void kvLight(int type, KvLight l, vec3 p, vec3 n, inout vec3 diffuse, inout vec3 specular, inout vec3 ambient) {
    vec3 toLight;
    float scale = 1.0;
    if (type == 3) {
        toLight = -normalize(l.direction.xyz);
    } else {
        vec3 v = l.position.xyz - p;
        float d2 = dot(v, v);
        if (d2 > l.position.w) return;
        float d = sqrt(d2);
        toLight = v / max(d, 1e-20);
        scale = 1.0 / (l.attenuation.x + l.attenuation.y * d + l.attenuation.z * d2);
        if (type == 2) {
            float rho = dot(normalize(-l.direction.xyz), toLight);
            if (rho <= l.diffuse.w) return;
            scale *= pow(clamp((rho - l.diffuse.w) * l.specular.w, 0.0, 1.0), l.direction.w);
        }
    }
    ambient += scale * l.ambient.rgb;
    float nl = dot(n, toLight);
    if (nl <= 0.0) return;
    diffuse += scale * nl * l.diffuse.rgb;
    vec3 h = normalize(toLight - normalize(p));
    specular += scale * pow(max(dot(n, h), 0.0), cb0.matPower.x) * l.specular.rgb;
}
