// The OpenGL back end's translation tables, one row per value in the core's numbering, and what
// they give to GL code outside the back end.
#include "Platform/Gpu/GlBackendInternal.h"

#include <cstring>

namespace win::gpu::gl {

// Turns the core's numbers for formats, blending, comparisons, addressing, topologies and vertex
// attributes into OpenGL values, and works out the colour that clears the window. Each table is
// indexed by the core's number, so row order is the mapping: a row inserted or moved changes what
// later numbers mean. Tables whose numbers start at 1 hold a valid GL value in row 0, and the
// operation, comparison and topology lookups also return that row for a number past the end.
constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, ONE = GL_ONE;
// The four values in inner braces say where red, green, blue and alpha are read from. BGRX8 takes
// alpha from ONE, so its unused byte never shows; L8A8 is stored as two channels and reads grey
// from R three times and alpha from G. The _REV types put the first component in the lowest bits,
// so BGR5A1 with GL_BGRA has blue at the bottom and alpha in bit 15.
const GlFormat kGlFormats[] = {
    {0, 0, 0, {0, 0, 0, 0}, false},                                                        // Unknown
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, true},                             // RGBA8
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, true},                             // BGRA8
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {R, G, B, ONE}, true},                           // BGRX8
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {0, 0, 0, 0}, true},                      // RGB565
    {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {0, 0, 0, 0}, true},              // BGR5A1
    {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, ONE}, true},            // BGR5X1
    {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {0, 0, 0, 0}, true},                // BGRA4
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {0, 0, 0, 0}, true},                           // RGBA16
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {0, 0, 0, 0}, true},                              // RGBA16F
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, {0, 0, 0, 0}, true},                                   // RGBA32F
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, true},                                 // R8
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT, {0, 0, 0, 0}, true},                               // R16
    {GL_R16F, GL_RED, GL_HALF_FLOAT, {0, 0, 0, 0}, true},                                  // R16F
    {GL_R32F, GL_RED, GL_FLOAT, {0, 0, 0, 0}, true},                                       // R32F
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, true},                                 // RG8
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {0, 0, 0, 0}, true},                               // RG16
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, {0, 0, 0, 0}, true},                                  // RG16F
    {GL_RG32F, GL_RG, GL_FLOAT, {0, 0, 0, 0}, true},                                       // RG32F
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, ONE}, true},                               // L8
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {R, R, R, G}, true},                                 // L8A8
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT, {R, R, R, ONE}, true},                             // L16
    {0x83F1 /* COMPRESSED_RGBA_S3TC_DXT1 */, GL_RGBA, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, false},  // BC1
    {0x83F2 /* DXT3 */, GL_RGBA, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, false},                   // BC2
    {0x83F3 /* DXT5 */, GL_RGBA, GL_UNSIGNED_BYTE, {0, 0, 0, 0}, false},                   // BC3
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {0, 0, 0, 0}, true},     // D16
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {0, 0, 0, 0}, true},     // D24S8
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, {0, 0, 0, 0}, true},             // D32F
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(kGlFormats) / sizeof(kGlFormats[0]) == static_cast<size_t>(Format::Count));

// Blend factors 1-15 (12 and 13 are unused numbers).
const GLenum kBlendFactors[16] = {GL_ZERO,
                                  GL_ZERO,
                                  GL_ONE,
                                  GL_SRC_COLOR,
                                  GL_ONE_MINUS_SRC_COLOR,
                                  GL_SRC_ALPHA,
                                  GL_ONE_MINUS_SRC_ALPHA,
                                  GL_DST_ALPHA,
                                  GL_ONE_MINUS_DST_ALPHA,
                                  GL_DST_COLOR,
                                  GL_ONE_MINUS_DST_COLOR,
                                  GL_SRC_ALPHA_SATURATE,
                                  GL_ZERO,
                                  GL_ZERO,
                                  GL_CONSTANT_COLOR,
                                  GL_ONE_MINUS_CONSTANT_COLOR};
const GLenum kBlendOps[6] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
const GLenum kCompares[9] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// Address modes 1-5; mirror-once is GL 4.4's mirror-clamp (ARB_texture_mirror_clamp_to_edge).
const GLenum kAddress[6] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                            kMirrorClampToEdge};
const GLenum kTopologies[7] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
// Unlike the tables above, this one has no spare row, since VertexFormat starts at 0. GL accepts
// GL_BGRA in place of a component count only with normalized unsigned bytes here.
const GlAttribute kAttributes[6] = {{1, GL_FLOAT, GL_FALSE}, {2, GL_FLOAT, GL_FALSE}, {3, GL_FLOAT, GL_FALSE},
                                    {4, GL_FLOAT, GL_FALSE}, {4, GL_UNSIGNED_BYTE, GL_TRUE}, {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}};
// VertexFormat has no Count, so the size is taken from its last value; a format added after
// UByte4NormBgra must be named here instead.
static_assert(sizeof(kAttributes) / sizeof(kAttributes[0]) == static_cast<size_t>(VertexFormat::UByte4NormBgra) + 1);

namespace {

// The byte a clear of an eight-bit channel writes for `f`, as Mesa packs clear colours (the
// nearest of f * 255, a tie to the even byte).
float ClearByte(float f) {
    // Written as a negated test so that NaN also gives 0.
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 255;
    // Floats from 32768 up to 65536 are 1/256 apart, so the addition itself rounds f * 255 to a
    // whole number and leaves it in the lowest mantissa bits. For f = 0.5, 127.5 is a tie and
    // becomes 128; for 0.25, 63.75 becomes 64. This relies on single precision and the default
    // rounding mode.
    const float scaled = f * (255.0f / 256.0f) + 32768.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &scaled, sizeof bits);
    return static_cast<float>(bits & 0xFF);
}

}  // namespace

void WindowClearColor(const float rgba[4], float out[4]) {
    // An input of 0.5 gives 128.25 / 255, which both truncation and rounding to nearest turn back
    // into 128.
    for (int c = 0; c < 4; ++c) out[c] = (ClearByte(rgba[c]) + 0.25f) / 255.0f;
}

GlTextureFormat TextureFormatOf(Format format) {
    // The channel mapping is not passed on: L8 and R8 give the same three values, so a caller that
    // needs grey must set the swizzle itself.
    const GlFormat& g = Gl(format);
    return {g.internal, g.format, g.type};
}
// The mask wraps instead of falling back to row 0: 18 reads row 2, GL_ONE.
GLenum BlendFactorOf(uint8_t factor) { return kBlendFactors[factor & 15]; }
GLenum BlendOpOf(uint8_t op) { return kBlendOps[op < 6 ? op : 0]; }
GLenum CompareOf(uint8_t func) { return kCompares[func < 9 ? func : 0]; }
GLenum TopologyOf(Topology topology) { return kTopologies[static_cast<int>(topology) < 7 ? static_cast<int>(topology) : 0]; }
void AttributeOf(VertexFormat format, GLint* size, GLenum* type, GLboolean* normalized) {
    // The index is used unchecked, so `format` must be one of the enumerators.
    const GlAttribute& a = kAttributes[static_cast<int>(format)];
    *size = a.size;
    *type = a.type;
    *normalized = a.normalized;
}

}  // namespace win::gpu::gl
