// Family "filterset": the image filters' channel mix, one pixel shader per selector set. Output
// channel i takes the source channel KV_MIX_R, KV_MIX_G, KV_MIX_B or KV_MIX_A (0 red .. 3 alpha)
// of slot 0 at TEXCOORD0, as the simple-transfer vertex shader passes it.
#ifdef KV_PIXEL
in vec2 vTexCoord0;
out vec4 oColor0;
uniform sampler2D s0;
void main() {
    vec4 source = texture(s0, vTexCoord0);
    oColor0 = vec4(source[KV_MIX_R], source[KV_MIX_G], source[KV_MIX_B], source[KV_MIX_A]);
}
#endif
