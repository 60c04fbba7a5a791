// Family "filterset": the image filters' channel mix, one pixel shader per selector set. Output
// channel i takes the source channel KV_MIX_R, KV_MIX_G, KV_MIX_B or KV_MIX_A (0 red .. 3 alpha)
// of slot 0 at TEXCOORD0, as the simple-transfer vertex shader (Direct3D 11) or the device's own
// vertex stage (Direct3D 9, KV_D3D9) passes it.
#ifdef KV_PIXEL
#ifdef KV_D3D9
// Direct3D 9: the device's own vertex stage passes the coordinate set.
in vec4 vTex0;
#define vTexCoord0 vTex0.xy
#else
in vec2 vTexCoord0;
#endif
out vec4 oColor0;
uniform sampler2D s0;
void main() {
#ifdef KV_D3D9
    // Read at the texel's centre: the device's vertex stage moves pixel centres by 1/256 pixel.
    vec2 size = vec2(textureSize(s0, 0));
    vec4 source = texture(s0, (floor(vTexCoord0 * size) + 0.5) / size);
#else
    vec4 source = texture(s0, vTexCoord0);
#endif
    oColor0 = vec4(source[KV_MIX_R], source[KV_MIX_G], source[KV_MIX_B], source[KV_MIX_A]);
}
#endif
