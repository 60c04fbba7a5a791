// Family "shader3d", vertex shaders of the lit 3D vertex type (position, normal, diffuse and
// specular colour, two texture coordinates):
//   KV_PIXEL_LIT: view-space position and normal for the pixel shader's lighting.
//   KV_VERTEX_LIT with KV_LIGHT0..2 (types 0 none, 1 point, 2 spot, 3 directional): each light's
//     diffuse and specular share per vertex, the ambient and emissive part summed.
//   KV_UNLIT: the vertex colours.
//   KV_SHADOW_DRAW: depth for a shadow map (clip z and w).
// KV_FOG 0..3 (none, exp, exp2, linear) gives the fog factor; KV_SHADOW the positions in the three
// shadow maps' spaces.
layout(location = 0) in vec3 aPosition;
layout(location = 2) in vec3 aNormal;
layout(location = 5) in vec4 aColor0;
layout(location = 6) in vec4 aColor1;
layout(location = 7) in vec2 aTexCoord0;

out vec2 vTexCoord0;
#ifdef KV_SHADOW_DRAW
out vec2 vDepth;
#else
out float vFog;
#endif
#if KV_SHADOW
out vec4 vShadow0;
out vec4 vShadow1;
out vec4 vShadow2;
#endif
#ifdef KV_PIXEL_LIT
out vec3 vViewPosition;
out vec3 vViewNormal;
out vec4 vColor0;  // the diffuse colour's source
out vec4 vColor1;  // the specular colour's source, 0 with specular off
#endif
#if defined(KV_VERTEX_LIT) || defined(KV_UNLIT)
out vec4 vBase;
out vec3 vDiffuse0;
out vec3 vDiffuse1;
out vec3 vDiffuse2;
out vec3 vSpecular0;
out vec3 vSpecular1;
out vec3 vSpecular2;
#endif

void main() {
    vec4 worldPosition = vec4(kvTimes3(vec4(aPosition, 1.0), cb1.world), 1.0);
    vec3 viewPosition = kvTimes3(worldPosition, cb1.view);
    vec4 clip = kvTimes4(vec4(viewPosition, 1.0), cb1.projection);
    gl_Position = kvClip(clip);
    vTexCoord0 = kvTexture(aTexCoord0);
#ifdef KV_SHADOW_DRAW
    vDepth = clip.zw;
#else
    vFog = kvFog(viewPosition.z);
#endif
#if KV_SHADOW
    vShadow0 = vec4(dot(worldPosition, cb2.shadowMatrix[0]), dot(worldPosition, cb2.shadowMatrix[1]),
                    dot(worldPosition, cb2.shadowMatrix[2]), dot(worldPosition, cb2.shadowMatrix[3]));
    vShadow1 = vec4(dot(worldPosition, cb2.shadowMatrix[4]), dot(worldPosition, cb2.shadowMatrix[5]),
                    dot(worldPosition, cb2.shadowMatrix[6]), dot(worldPosition, cb2.shadowMatrix[7]));
    vShadow2 = vec4(dot(worldPosition, cb2.shadowMatrix[8]), dot(worldPosition, cb2.shadowMatrix[9]),
                    dot(worldPosition, cb2.shadowMatrix[10]), dot(worldPosition, cb2.shadowMatrix[11]));
#endif
#if defined(KV_PIXEL_LIT) || defined(KV_VERTEX_LIT)
    vec3 normal = normalize(kvTimes3(vec4(kvTimes3(vec4(aNormal, 0.0), cb1.world), 0.0), cb1.view));
#endif
#ifdef KV_PIXEL_LIT
    vViewPosition = viewPosition;
    vViewNormal = normal;
    vColor0 = cb1.switches.x > 0.5 ? aColor0 : cb0.matDiffuse;
    vColor1 = vec4((cb1.switches.y > 0.5 ? aColor1.rgb : cb0.matSpecular.rgb) * cb1.switches.z, 0.0);
#endif
#if defined(KV_VERTEX_LIT) || defined(KV_UNLIT)
    vDiffuse0 = vDiffuse1 = vDiffuse2 = vec3(0.0);
    vSpecular0 = vSpecular1 = vSpecular2 = vec3(0.0);
#endif
#ifdef KV_UNLIT
    vBase = aColor0;
    vSpecular0 = aColor1.rgb * cb1.switches.z;
#endif
#ifdef KV_VERTEX_LIT
    vec4 md = cb1.switches.x > 0.5 ? aColor0 : cb0.matDiffuse;
    vec3 ms = (cb1.switches.y > 0.5 ? aColor1.rgb : cb0.matSpecular.rgb) * cb1.switches.z;
    vec3 ambient = vec3(0.0);
    vec3 d, s;
#if KV_LIGHT0
    d = s = vec3(0.0);
    kvLight(KV_LIGHT0, cb0.light[0], viewPosition, normal, d, s, ambient);
    vDiffuse0 = d * md.rgb;
    vSpecular0 = s * ms;
#endif
#if KV_LIGHT1
    d = s = vec3(0.0);
    kvLight(KV_LIGHT1, cb0.light[1], viewPosition, normal, d, s, ambient);
    vDiffuse1 = d * md.rgb;
    vSpecular1 = s * ms;
#endif
#if KV_LIGHT2
    d = s = vec3(0.0);
    kvLight(KV_LIGHT2, cb0.light[2], viewPosition, normal, d, s, ambient);
    vDiffuse2 = d * md.rgb;
    vSpecular2 = s * ms;
#endif
    vBase = vec4(cb0.matAmbientEmissive.rgb + ambient, md.a);
#endif
}
