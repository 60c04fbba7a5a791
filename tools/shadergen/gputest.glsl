// Family "gputest": the shaders of the GPU core's own pixel tests. Vertex: clip position,
// colour, texture coordinates passed through. Pixel: the vertex colour, or the colour times
// texture slot 0 (KV_TEXTURE).
#ifdef KV_VERTEX
layout(location = 0) in vec4 aPosition;
layout(location = 5) in vec4 aColor0;
layout(location = 7) in vec2 aTexCoord0;
out vec4 vColor;
out vec2 vTexCoord;
void main() {
    gl_Position = kvClip(aPosition);
    vColor = aColor0;
    vTexCoord = aTexCoord0;
}
#endif

#ifdef KV_PIXEL
in vec4 vColor;
in vec2 vTexCoord;
out vec4 oColor0;
#ifdef KV_TEXTURE
uniform sampler2D s0;
#endif
void main() {
#ifdef KV_TEXTURE
    oColor0 = texture(s0, vTexCoord) * vColor;
#else
    oColor0 = vColor;
#endif
}
#endif
