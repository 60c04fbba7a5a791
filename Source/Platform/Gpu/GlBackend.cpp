// The GPU core's OpenGL 3.3 core back end: the context on the engine window, the translation
// tables (format, blend, comparison, address, topology), textures and frame-buffer objects cached
// by attachments, the streaming rings, samplers, the lazy program cache and the state applied at
// each draw with a shadow of what GL already holds.
#include "Platform/Gpu/GlBackend.h"

#include "Platform/Gpu/GlImports.h"
#include "Platform/Gpu/GlTranslate.h"
#include "Platform/Gpu/GpuBackend.h"
#include "Platform/User/User.h"

#include <SDL.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace win::gpu {

namespace gl {
#define KV_GL_DEFINE(ret, name, params, required) ret(APIENTRY* name) params = nullptr;
KV_GL_IMPORTS(KV_GL_DEFINE)
#undef KV_GL_DEFINE

bool LoadImports() {
    bool complete = true;
#define KV_GL_LOAD(ret, name, params, required)                                          \
    name = reinterpret_cast<ret(APIENTRY*) params>(SDL_GL_GetProcAddress(#name));         \
    if (!name && required) complete = false;
    KV_GL_IMPORTS(KV_GL_LOAD)
#undef KV_GL_LOAD
    return complete;
}
}  // namespace gl

using namespace gl;

namespace {

// ---------------------------------------------------------------------------------------------
// Translation tables, one row per value in the core's numbering.

struct GlFormat {
    GLenum internal, format, type;
    GLint swizzle[4];  // 0: keep the channel
    bool renderable;
};
constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, ONE = GL_ONE;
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
constexpr GLenum kMirrorClampToEdge = 0x8743;
const GLenum kAddress[6] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                            kMirrorClampToEdge};
const GLenum kTopologies[7] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
struct GlAttribute {
    GLint size;
    GLenum type;
    GLboolean normalized;
};
const GlAttribute kAttributes[6] = {{1, GL_FLOAT, GL_FALSE}, {2, GL_FLOAT, GL_FALSE}, {3, GL_FLOAT, GL_FALSE},
                                    {4, GL_FLOAT, GL_FALSE}, {4, GL_UNSIGNED_BYTE, GL_TRUE}, {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}};
static_assert(sizeof(kAttributes) / sizeof(kAttributes[0]) == static_cast<size_t>(VertexFormat::UByte4NormBgra) + 1);

constexpr GLenum kMaxAnisotropy = 0x84FE, kMaxAnisotropyLimit = 0x84FF;
constexpr int kScratchUnit = MAX_TEXTURE_SLOTS;  // texture unit used for uploads
constexpr GLsizeiptr kVertexRingBytes = 4 << 20, kIndexRingBytes = 1 << 20, kUniformRingBytes = 1 << 20;

const GlFormat& Gl(Format f) { return kGlFormats[static_cast<size_t>(f)]; }

GLenum TargetOf(const TextureDesc& d) {
    switch (d.kind) {
        case TextureKind::Cube: return GL_TEXTURE_CUBE_MAP;
        case TextureKind::Multisample: return GL_TEXTURE_2D_MULTISAMPLE;
        default: return GL_TEXTURE_2D;
    }
}

GLenum FaceTarget(const Texture* t, int face) {
    if (t->desc.kind == TextureKind::Cube) return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
    return TargetOf(t->desc);
}

int LevelSize(int size, int level) { return std::max(1, size >> level); }

HRESULT ErrorResult() {
    GLenum error = glGetError(), first = error;
    while (error != GL_NO_ERROR) error = glGetError();
    if (first == GL_NO_ERROR) return S_OK;
    return first == GL_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
}

// A frame buffer's attachments: texture names with face and level; count colours then depth.
struct FboKey {
    GLuint color[MAX_RENDER_TARGETS];
    uint16_t colorFaceLevel[MAX_RENDER_TARGETS];
    GLuint depth;
    uint16_t depthLevel;
    uint8_t count;
    bool operator==(const FboKey& o) const {
        if (count != o.count || depth != o.depth || depthLevel != o.depthLevel) return false;
        for (int i = 0; i < count; ++i)
            if (color[i] != o.color[i] || colorFaceLevel[i] != o.colorFaceLevel[i]) return false;
        return true;
    }
};

struct Fbo {
    FboKey key;
    GLuint name;
    int width, height;  // the area every attachment covers
};

struct VertexArray {
    GLuint name = 0;
    GLuint buffer = 0, elements = ~0u;
    uint32_t stride = 0, offset = ~0u;
};

// Where GL has buffer storage, a ring stays mapped for good (persistent and coherent), so that a
// write is a copy and no GL call; when it wraps it takes a new buffer object, and draws queued on
// the old one keep it until they are done.
struct Ring {
    GLuint buffer = 0;
    GLenum target;
    GLsizeiptr capacity, offset = 0;
    uint8_t* mapped = nullptr;
};

// A vertex buffer's latest update, held in the vertex ring: an update is copied once, from the
// caller into the ring, and the non-indexed draws that read inside it read it there, as often as
// they come. Writing the buffer itself while a queued draw reads it would make the driver finish
// that draw first (llvmpipe renders the whole frame so far); the ring is only written where no
// queued draw reads. Any other use of the buffer (an indexed draw, a draw reaching outside the
// update, an update that leaves part of this one standing) first copies the range into the
// buffer's own storage on the GPU, and so does the ring before it wraps.
struct RingRange {
    GLintptr at = 0;            // its place in the vertex ring
    uint32_t from = 0, to = 0;  // the buffer's bytes it holds
};
// Updates larger than this part of the ring go straight into the buffer, so that the ring keeps
// its size.
constexpr GLsizeiptr kRingRangeMostBytes = (4 << 20) / 4;

// A uniform buffer's contents, kept here: writing the GL buffer while a queued draw reads it
// would make the driver finish the frame so far (llvmpipe waits for its rasterizer threads).
// Draws bind the contents from the uniform ring instead, written there once per change.
struct UniformContents {
    std::vector<uint8_t> bytes;
    bool sent = false;   // the bytes are in the ring at `at`, written in its storage of `epoch`
    uint64_t epoch = 0;
    GLintptr at = 0;
};

// A whole copy between two textures of one description, not made yet: the destination stands for
// the source's picture as it was at the copy. A frame that is drawn into one texture, copied into
// another and shown from that one needs no copy: the present shows the source, and when the
// source is next cleared whole, the two textures exchange their storage instead, so that the
// destination keeps the picture. Any other use of either texture makes the copy first.
struct DeferredCopy {
    Texture* destination = nullptr;
    Texture* source = nullptr;
};

// A whole clear of a depth target not made yet. A 2D frame clears the screen's depth buffer and
// never tests it, and the clear writes the whole texture (on llvmpipe its threads write every
// tile); so the clear waits until a draw tests (and so may write) that depth or samples it, or
// any other use of the texture comes, and a later whole clear takes its place.
struct PendingDepthClear {
    Texture* texture;
    int level;
    float depth;
};

// The GL state last sent, so that a draw sends only what differs.
struct Applied {
    GLuint drawFbo = ~0u;
    GLuint program = ~0u;
    GLuint vertexArray = ~0u;
    struct Unit {
        GLenum target;
        GLuint name;
    } units[MAX_TEXTURE_SLOTS + 1] = {};
    GLuint samplers[MAX_SAMPLER_SLOTS] = {};
    GLuint uniforms[MAX_UNIFORM_BINDINGS] = {};  // the ring's storage bound, 0 none
    GLintptr uniformAt[MAX_UNIFORM_BINDINGS] = {};
    BlendDesc blend;
    DepthDesc depth;
    RasterDesc raster;
    bool scissorOn = false;
    Rect scissor{-1, -1, -1, -1};  // as sent: x, y, width, height
    bool upperLeft = false;        // the clip origin flips y: drawing into the window
    int viewport[4] = {-1, -1, -1, -1};
    float depthRange[2] = {-1, -1};
    bool stateValid = false;  // blend, depth and raster unknown until the first draw
};

class GlBackend final : public Backend {
public:
    GlBackend(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
    ~GlBackend() override;
    bool Init();

    void QueryCaps(Caps* caps) override { *caps = caps_; }
    uint32_t FormatSupport(Format format) override;
    int MaxSamples(Format format) override;
    HRESULT CreateTexture(Texture* texture, const SubresourceData* initial) override;
    HRESULT CreateBuffer(Buffer* buffer, const void* initial) override;
    HRESULT CreateSampler(Sampler* sampler) override;
    HRESULT CreateState(Object*) override { return S_OK; }
    HRESULT CreateShader(Shader*) override { return S_OK; }
    HRESULT CreateInputLayout(InputLayout* layout) override;
    void Destroy(Object* object) override;
    HRESULT UpdateTexture(Texture* texture, int face, int level, const Rect& rect, const void* pixels, int pitch) override;
    HRESULT UpdateBuffer(Buffer* buffer, uint32_t offset, uint32_t size, const void* data) override;
    HRESULT ReadTexture(Texture* texture, int face, int level, const Rect& rect, void* out, int pitch) override;
    HRESULT CopyRect(const TargetView& destination, const Rect& destinationRect, const TargetView& source,
                     const Rect& sourceRect, Filter filter) override;
    HRESULT Resolve(Texture* destination, Texture* source) override;
    HRESULT ClearColor(const TargetView& target, const float rgba[4], const Rect& rect) override;
    HRESULT ClearDepth(const TargetView& target, float depth, const Rect& rect) override;
    HRESULT Draw(DrawState& state, const DrawCall& call) override;
    HRESULT Present(Texture* source, const Rect& sourceRect, const Rect& windowRect, int interval) override;
    bool BackByWindow(Texture* texture, bool kept) override;
    void Flush() override { glFlush(); }

    HRESULT ReadWindow(const Rect& rect, uint32_t* rgba);
    void ReadBuffer(Buffer* buffer, uint32_t offset, uint32_t size, void* out);

private:
    GLuint FramebufferFor(int count, const TargetView* colors, const TargetView& depth);
    GLuint SingleFramebuffer(const TargetView& view);
    GLuint ClearFramebuffer(const TargetView& view, bool depth, const Rect& rect, int* drawBuffer);
    void BindDrawFbo(GLuint fbo);
    // `flipHeight`: the rectangle counts rows from the top of a window of that height (0: GL's rows).
    void SetScissorTest(bool on, const Rect* rect, int flipHeight = 0);
    void SetClipOrigin(bool upperLeft);
    bool WindowFits() const;
    void WindowToTexture();
    void LeaveWindow();
    void BindWindowRead();
    bool InWindow(const Texture* t) const { return t && t == windowTexture_ && inWindow_; }
    void BindScratch(Texture* texture);
    GLuint ProgramFor(Shader* vs, Shader* ps);
    GLuint CompileStage(Shader* shader);
    void ApplyStates(DrawState& s);
    VertexArray& ArrayOf(InputLayout* layout);
    void PointAttributes(VertexArray& va, InputLayout* layout, GLuint buffer, uint32_t stride, uint32_t offset);
    GLsizeiptr RingWrite(Ring& ring, const void* data, GLsizeiptr size, GLsizeiptr align, GLsizeiptr phase = 0);
    bool MapRing(Ring& ring);
    void RenewMappedRing(Ring& ring);
    void SendRange(GLuint buffer, const RingRange& range);
    void SendRanges();
    HRESULT UploadLevel(Texture* t, int face, int level, const Rect& rect, const void* pixels, int pitch, bool create);
    bool Deferrable(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s, Filter filter) const;
    bool Deferred(const Texture* t) const { return deferred_.destination && (t == deferred_.destination || t == deferred_.source); }
    void MakeDeferredCopy();
    void MakeDepthClears(const Texture* t);
    HRESULT ClearDepthNow(const TargetView& target, float depth, const Rect& rect);
    HRESULT Blit(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s, Filter filter);

    SDL_Window* window_;
    SDL_GLContext context_;
    Caps caps_;
    bool mirrorOnce_ = false;
    bool bufferStorage_ = false;
    std::vector<Fbo> fbos_;
    std::unordered_map<uint64_t, GLuint> programs_;
    std::unordered_map<uint32_t, VertexArray> arrays_;
    Ring vertexRing_{0, GL_ARRAY_BUFFER, kVertexRingBytes};
    Ring indexRing_{0, GL_ELEMENT_ARRAY_BUFFER, kIndexRingBytes};
    Ring uniformRing_{0, GL_UNIFORM_BUFFER, kUniformRingBytes};
    GLsizeiptr uniformAlign_ = 256;
    std::unordered_map<GLuint, UniformContents> uniformContents_;
    uint64_t uniformWrites_ = 0, uniformWritesBound_ = ~0ull;  // changed contents, and as of the last binding
    uint64_t uniformEpoch_ = 1;  // the uniform ring's storage: a wrap gives it fresh storage
    HRESULT BindUniforms(const DrawState& s);
    std::unordered_map<GLuint, RingRange> ranges_;
    // Per vertex buffer, the stride of its last draw: an update is placed in the ring so that its
    // vertices begin on whole strides there, and the attribute pointers stay put between draws.
    std::unordered_map<GLuint, uint32_t> strides_;
    GLuint defaultSampler_ = 0;
    GLuint stateFbo_ = 0;
    bool loaded_ = false;
    GLuint emptyArray_ = 0;
    int swapInterval_ = -1;
    Applied applied_;
    DeferredCopy deferred_;
    std::vector<PendingDepthClear> depthClears_;
    bool namesExchanged_ = false;  // the next draw binds its targets and textures again
    std::vector<uint8_t> scratch_;
    // The texture backed by the window's back buffer. While `inWindow_` its picture lives in the
    // back buffer (drawn, cleared, copied and read there; its own texture is a copy for sampling,
    // current when `shadowCurrent_`); otherwise in its texture, like any other. It moves into the
    // window when it is written whole while the window has its size, and back into its texture
    // for a use the window cannot serve (a draw that tests depth or has more targets, an upload).
    bool windowBacking_ = false;  // the window has an alpha channel and GL has clip control
    GLenum windowBuffer_ = GL_BACK;  // the window's buffer that draws go to
    GLint fixedSurface_[4] = {};     // a surface that keeps its size: x, y, width, height
    Texture* windowTexture_ = nullptr;
    bool inWindow_ = false;
    bool shadowCurrent_ = false;
    bool windowKept_ = false;       // its picture must outlast Present
    bool swapKeepsWindow_ = false;  // a swap leaves the back buffer as it was
};

bool GlBackend::Init() {
    if (!LoadImports()) return false;
    loaded_ = true;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 33) return false;
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    bool anisotropy = false;
    for (GLint i = 0; i < extensions; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (!name) continue;
        if (!std::strcmp(name, "GL_EXT_texture_compression_s3tc")) caps_.compressedS3tc = true;
        if (!std::strcmp(name, "GL_ARB_clip_control")) caps_.clipControl = glClipControl != nullptr;
        if (!std::strcmp(name, "GL_EXT_texture_filter_anisotropic") || !std::strcmp(name, "GL_ARB_texture_filter_anisotropic"))
            anisotropy = true;
        if (!std::strcmp(name, "GL_ARB_texture_mirror_clamp_to_edge")) mirrorOnce_ = true;
        if (!std::strcmp(name, "GL_ARB_buffer_storage")) bufferStorage_ = glBufferStorage != nullptr;
    }
    if (major * 10 + minor >= 45 && glClipControl) caps_.clipControl = true;
    if (major * 10 + minor >= 44) mirrorOnce_ = true, bufferStorage_ = glBufferStorage != nullptr;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    caps_.renderer = renderer ? renderer : "";
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &caps_.maxTextureSize);
    glGetIntegerv(GL_MAX_SAMPLES, &caps_.maxSamples);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &caps_.maxRenderTargets);
    caps_.maxRenderTargets = std::min(caps_.maxRenderTargets, MAX_RENDER_TARGETS);
    if (anisotropy) {
        float most = 1;
        glGetFloatv(kMaxAnisotropyLimit, &most);
        caps_.maxAnisotropy = std::max(1, static_cast<int>(most));
    }
    SetFixedState(caps_.clipControl);
    if (caps_.clipControl) {
        GLint alpha = 0, drawn = GL_BACK;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGetIntegerv(GL_DRAW_BUFFER, &drawn);
        const GLenum attachment = drawn == GL_FRONT || drawn == GL_FRONT_LEFT ? GL_FRONT_LEFT : GL_BACK_LEFT;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
        windowBacking_ = alpha >= 8 && ErrorResult() == S_OK;
        windowBuffer_ = attachment == GL_FRONT_LEFT ? GL_FRONT : GL_BACK;
        // SDL's offscreen driver keeps a window's GL surface at the size it was made at; the
        // viewport of a context's first binding is that size.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && !std::strcmp(driver, "offscreen")) glGetIntegerv(GL_VIEWPORT, fixedSurface_);
        // Mesa's software rasterisers draw into a back buffer of their own that a swap copies out
        // (or, on a surface without a window, leaves alone); other drivers may hand back any.
        swapKeepsWindow_ = fixedSurface_[2] || caps_.renderer.find("llvmpipe") != std::string::npos ||
                           caps_.renderer.find("softpipe") != std::string::npos;
        applied_.drawFbo = 0;
    }
    glGenSamplers(1, &defaultSampler_);
    glSamplerParameteri(defaultSampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(defaultSampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(defaultSampler_, p, GL_CLAMP_TO_EDGE);
    GLint align = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    uniformAlign_ = std::max<GLsizeiptr>(16, align);
    for (Ring* ring : {&vertexRing_, &indexRing_, &uniformRing_}) {
        if (bufferStorage_ && MapRing(*ring)) continue;
        glGenBuffers(1, &ring->buffer);
        if (ring->target == GL_ELEMENT_ARRAY_BUFFER) {
            // Element bindings belong to a vertex array; this one only holds the ring's storage.
            glGenVertexArrays(1, &emptyArray_);
            glBindVertexArray(emptyArray_);
        }
        glBindBuffer(ring->target, ring->buffer);
        glBufferData(ring->target, ring->capacity, nullptr, GL_STREAM_DRAW);
    }
    glBindVertexArray(0);
    return ErrorResult() == S_OK;
}

GlBackend::~GlBackend() {
    SDL_GL_MakeCurrent(window_, context_);
    if (!loaded_) {
        SDL_GL_MakeCurrent(window_, nullptr);
        SDL_GL_DeleteContext(context_);
        return;
    }
    for (Fbo& f : fbos_) glDeleteFramebuffers(1, &f.name);
    for (auto& [key, program] : programs_)
        if (program) glDeleteProgram(program);
    for (auto& [key, va] : arrays_) glDeleteVertexArrays(1, &va.name);
    glDeleteBuffers(1, &vertexRing_.buffer);
    glDeleteBuffers(1, &indexRing_.buffer);
    glDeleteBuffers(1, &uniformRing_.buffer);
    glDeleteVertexArrays(1, &emptyArray_);
    glDeleteSamplers(1, &defaultSampler_);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
}

uint32_t GlBackend::FormatSupport(Format format) {
    const FormatInfo& info = Format_Info(format);
    if (info.compressed) return caps_.compressedS3tc ? FORMAT_TEXTURE : 0;
    if (info.depth) return FORMAT_TEXTURE | FORMAT_DEPTH_STENCIL | FORMAT_MULTISAMPLE;
    uint32_t bits = FORMAT_TEXTURE;
    if (Gl(format).renderable) bits |= FORMAT_RENDER_TARGET | FORMAT_MULTISAMPLE;
    return bits;
}

int GlBackend::MaxSamples(Format format) {
    GLint most = caps_.maxSamples;
    GLint limit = 0;
    glGetIntegerv(Format_Info(format).depth ? GL_MAX_DEPTH_TEXTURE_SAMPLES : GL_MAX_COLOR_TEXTURE_SAMPLES, &limit);
    if (limit > 0) most = std::min(most, limit);
    if (glGetInternalformativ) {
        GLint samples = 0;
        glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, Gl(format).internal, GL_SAMPLES, 1, &samples);
        if (samples > 0) most = std::min(most, samples);
    }
    return most;
}

// ---------------------------------------------------------------------------------------------
// Textures

namespace {
// Bytes 0 and 2 of each of `count` 4-byte pixels exchanged: B, G, R, A rows as R, G, B, A.
void SwapRedBlue(uint8_t* to, const uint8_t* from, int count) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
        const __m128i rb = _mm_and_si128(p, redBlue);
        const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_or_si128(_mm_andnot_si128(redBlue, p), swapped));
    }
#endif
    for (; i < count; ++i) {
        to[i * 4] = from[i * 4 + 2];
        to[i * 4 + 1] = from[i * 4 + 1];
        to[i * 4 + 2] = from[i * 4];
        to[i * 4 + 3] = from[i * 4 + 3];
    }
}
}  // namespace

void GlBackend::BindScratch(Texture* texture) {
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    const GLenum target = TargetOf(texture->desc);
    glBindTexture(target, texture->name);
    applied_.units[kScratchUnit] = {target, texture->name};
}

HRESULT GlBackend::UploadLevel(Texture* t, int face, int level, const Rect& r, const void* pixels, int pitch,
                               bool create) {
    const Format format = t->desc.format;
    const GlFormat& g = Gl(format);
    const FormatInfo& info = Format_Info(format);
    const GLenum target = FaceTarget(t, face);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const size_t rowBytes = Format_RowBytes(format, w);
    const int rows = info.compressed ? (h + 3) / 4 : h;
    const void* data = pixels;
    // Mesa keeps RGBA8 textures in R, G, B, A order and turns B, G, R, A rows around pixel by
    // pixel (about 0.6 ms for 640 x 480 on llvmpipe); turned here, the rows are a plain copy there.
    const bool turn = pixels && g.format == GL_BGRA && g.type == GL_UNSIGNED_BYTE;
    // GL reads rows back to back; other pitches go through the scratch block.
    if (pixels && (turn || static_cast<size_t>(pitch) != rowBytes)) {
        scratch_.resize(rowBytes * static_cast<size_t>(rows));
        for (int y = 0; y < rows; ++y) {
            const uint8_t* from = static_cast<const uint8_t*>(pixels) + static_cast<size_t>(pitch) * y;
            uint8_t* to = scratch_.data() + rowBytes * y;
            if (turn)
                SwapRedBlue(to, from, w);
            else
                std::memcpy(to, from, rowBytes);
        }
        data = scratch_.data();
    }
    const GLenum order = turn ? GL_RGBA : g.format;
    const GLsizei size = static_cast<GLsizei>(rowBytes * static_cast<size_t>(rows));
    if (create) {
        if (info.compressed)
            glCompressedTexImage2D(target, level, g.internal, w, h, 0, size, data);
        else
            glTexImage2D(target, level, static_cast<GLint>(g.internal), w, h, 0, order, g.type, data);
    } else if (info.compressed) {
        glCompressedTexSubImage2D(target, level, r.left, r.top, w, h, g.internal, size, data);
    } else {
        glTexSubImage2D(target, level, r.left, r.top, w, h, order, g.type, data);
    }
    return S_OK;
}

HRESULT GlBackend::CreateTexture(Texture* t, const SubresourceData* initial) {
    ErrorResult();
    glGenTextures(1, &t->name);
    BindScratch(t);
    const TextureDesc& d = t->desc;
    const GLenum target = TargetOf(d);
    const GlFormat& g = Gl(d.format);
    if (d.kind == TextureKind::Multisample) {
        glTexImage2DMultisample(target, d.samples, g.internal, d.width, d.height, GL_TRUE);
    } else {
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, d.mipLevels - 1);
        static const GLenum swizzles[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
        for (int c = 0; c < 4; ++c)
            if (g.swizzle[c]) glTexParameteri(target, swizzles[c], g.swizzle[c]);
        // Subresources in Direct3D's order: face-major, then level.
        int index = 0;
        for (int face = 0; face < t->Faces(); ++face)
            for (int level = 0; level < d.mipLevels; ++level, ++index) {
                const Rect whole{0, 0, LevelSize(d.width, level), LevelSize(d.height, level)};
                const SubresourceData* s = initial ? &initial[index] : nullptr;
                UploadLevel(t, face, level, whole, s ? s->pixels : nullptr, s ? s->pitch : 0, true);
            }
    }
    const HRESULT result = ErrorResult();
    if (result < 0) {
        glDeleteTextures(1, &t->name);
        applied_.units[kScratchUnit] = {};
        t->name = 0;
    }
    return result;
}

HRESULT GlBackend::UpdateTexture(Texture* t, int face, int level, const Rect& rect, const void* pixels, int pitch) {
    if (Deferred(t)) MakeDeferredCopy();
    if (InWindow(t)) LeaveWindow();
    MakeDepthClears(t);
    BindScratch(t);
    UploadLevel(t, face, level, rect, pixels, pitch, false);
    return ErrorResult();
}

// ---------------------------------------------------------------------------------------------
// Frame buffers

GLuint GlBackend::FramebufferFor(int count, const TargetView* colors, const TargetView& depth) {
    FboKey key{};
    key.count = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
        key.color[i] = colors[i].texture ? colors[i].texture->name : 0;
        key.colorFaceLevel[i] = static_cast<uint16_t>(colors[i].face << 8 | colors[i].level);
    }
    key.depth = depth.texture ? depth.texture->name : 0;
    key.depthLevel = static_cast<uint16_t>(depth.level);
    for (const Fbo& f : fbos_)
        if (f.key == key) return f.name;
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    GLenum buffers[MAX_RENDER_TARGETS];
    for (int i = 0; i < count; ++i) {
        buffers[i] = GL_NONE;
        if (!colors[i].texture) continue;
        buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[i], FaceTarget(colors[i].texture, colors[i].face),
                               colors[i].texture->name, colors[i].level);
    }
    if (depth.texture) {
        const GLenum attachment = depth.texture->desc.format == Format::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, FaceTarget(depth.texture, 0), depth.texture->name, depth.level);
    }
    if (count > 0) {
        glDrawBuffers(count, buffers);
        glReadBuffer(buffers[0]);
    } else {
        const GLenum none = GL_NONE;
        glDrawBuffers(1, &none);
        glReadBuffer(GL_NONE);
    }
    int width = 1 << 30, height = 1 << 30;
    const auto cover = [&](const TargetView& v) {
        width = std::min(width, LevelSize(v.texture->desc.width, v.level));
        height = std::min(height, LevelSize(v.texture->desc.height, v.level));
    };
    for (int i = 0; i < count; ++i)
        if (colors[i].texture) cover(colors[i]);
    if (depth.texture) cover(depth);
    applied_.drawFbo = name;
    fbos_.push_back({key, name, width, height});
    return name;
}

// The frame buffer a clear goes through: the one bound for drawing, or the draw state's, when it
// holds the view and covers the rectangle, else the view's own. Changing frame buffers makes
// llvmpipe end its scene and hand it to its threads, so the screen's clears at the start of a
// frame stay on the frame buffer the frame draws into.
GLuint GlBackend::ClearFramebuffer(const TargetView& view, bool depth, const Rect& rect, int* drawBuffer) {
    const GLuint name = view.texture->name;
    const uint16_t faceLevel = static_cast<uint16_t>(view.face << 8 | view.level);
    for (const GLuint candidate : {applied_.drawFbo, stateFbo_}) {
        if (candidate == 0 || candidate == ~0u) continue;
        for (const Fbo& f : fbos_) {
            if (f.name != candidate) continue;
            if (rect.right > f.width || rect.bottom > f.height) break;
            if (depth) {
                if (f.key.depth != name || f.key.depthLevel != view.level) break;
                *drawBuffer = 0;
                return f.name;
            }
            for (int i = 0; i < f.key.count; ++i)
                if (f.key.color[i] == name && f.key.colorFaceLevel[i] == faceLevel) {
                    *drawBuffer = i;
                    return f.name;
                }
            break;
        }
    }
    *drawBuffer = 0;
    return SingleFramebuffer(view);
}

GLuint GlBackend::SingleFramebuffer(const TargetView& view) {
    if (Format_Info(view.texture->desc.format).depth) return FramebufferFor(0, nullptr, view);
    return FramebufferFor(1, &view, TargetView{});
}

void GlBackend::BindDrawFbo(GLuint fbo) {
    if (applied_.drawFbo == fbo) return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    applied_.drawFbo = fbo;
}

void GlBackend::SetScissorTest(bool on, const Rect* rect, int flipHeight) {
    if (on != applied_.scissorOn) {
        on ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
        applied_.scissorOn = on;
    }
    if (!on || !rect) return;
    const int h = rect->bottom - rect->top;
    const Rect gl{rect->left, flipHeight ? flipHeight - rect->bottom : rect->top, rect->right - rect->left, h};
    if (std::memcmp(&gl, &applied_.scissor, sizeof(Rect)) != 0) {
        glScissor(gl.left, gl.top, gl.right, gl.bottom);
        applied_.scissor = gl;
    }
}

// The byte a clear of an eight-bit channel writes for `f`, as Mesa packs clear colours (the
// nearest of f * 255, a tie to the even byte).
float ClearByte(float f) {
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 255;
    const float scaled = f * (255.0f / 256.0f) + 32768.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &scaled, sizeof bits);
    return static_cast<float>(bits & 0xFF);
}

void GlBackend::SetClipOrigin(bool upperLeft) {
    if (applied_.upperLeft == upperLeft) return;
    glClipControl(upperLeft ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    applied_.upperLeft = upperLeft;
}

// ---------------------------------------------------------------------------------------------
// The window-backed texture

bool GlBackend::BackByWindow(Texture* t, bool kept) {
    if (!windowBacking_) return false;
    if (windowTexture_ && windowTexture_ != t) LeaveWindow();
    if (Deferred(t)) MakeDeferredCopy();
    windowTexture_ = t;
    windowKept_ = kept;
    inWindow_ = false;
    shadowCurrent_ = false;
    return true;
}

bool GlBackend::WindowFits() const {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    if (fixedSurface_[2] && (fixedSurface_[2] != width || fixedSurface_[3] != height)) return false;
    return windowTexture_ && width == windowTexture_->desc.width && height == windowTexture_->desc.height;
}

// The back buffer's picture copied into the window-backed texture, flipped into its rows.
void GlBackend::WindowToTexture() {
    const int w = windowTexture_->desc.width, h = windowTexture_->desc.height;
    BindWindowRead();
    BindDrawFbo(SingleFramebuffer({windowTexture_, 0, 0}));
    SetScissorTest(false, nullptr);
    glBlitFramebuffer(0, h, w, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    shadowCurrent_ = true;
}

// The window as the read frame buffer, reading the buffer that draws go to (whatever read buffer
// others chose for it).
void GlBackend::BindWindowRead() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(windowBuffer_);
}

void GlBackend::LeaveWindow() {
    if (!inWindow_) return;
    if (!shadowCurrent_) WindowToTexture();
    inWindow_ = false;
}

HRESULT GlBackend::ClearColor(const TargetView& target, const float rgba[4], const Rect& rect) {
    if (Deferred(target.texture)) {
        const Texture* t = target.texture;
        const bool whole = rect.left == 0 && rect.top == 0 && rect.right == t->desc.width && rect.bottom == t->desc.height;
        if (whole && t == deferred_.source) {
            // The picture stays in its storage, which the destination takes; the source is
            // cleared in the destination's old storage.
            std::swap(deferred_.source->name, deferred_.destination->name);
            namesExchanged_ = true;
            deferred_ = {};
        } else if (whole) {
            deferred_ = {};  // the destination is written over
        } else {
            MakeDeferredCopy();
        }
    }
    int drawBuffer = 0;
    const Texture* t = target.texture;
    if (t == windowTexture_ && !inWindow_ && rect.left == 0 && rect.top == 0 && rect.right == t->desc.width &&
        rect.bottom == t->desc.height && WindowFits())
        inWindow_ = true;  // cleared whole: from here on the picture is drawn in the window
    if (InWindow(t)) {
        BindDrawFbo(0);
        SetScissorTest(true, &rect, t->desc.height);
        shadowCurrent_ = false;
    } else {
        BindDrawFbo(ClearFramebuffer(target, false, rect, &drawBuffer));
        SetScissorTest(true, &rect);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (InWindow(t)) {
        // Mesa drops glClearBufferfv on a window's buffer once the window has been swapped, so
        // the window is cleared with glClear. Its scissored clears are drawn, and round other
        // than glClearBufferfv: the colour is given as the byte glClearBufferfv would write, a
        // quarter step above it, which every rounding takes to that byte.
        float bytes[4];
        for (int c = 0; c < 4; ++c) bytes[c] = (ClearByte(rgba[c]) + 0.25f) / 255.0f;
        glClearColor(bytes[0], bytes[1], bytes[2], bytes[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        glClearBufferfv(GL_COLOR, drawBuffer, rgba);
    }
    const uint8_t m = applied_.blend.writeMask;
    glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    return ErrorResult();
}

HRESULT GlBackend::ClearDepth(const TargetView& target, float depth, const Rect& rect) {
    Texture* t = target.texture;
    const bool whole = t->desc.kind == TextureKind::Plain && rect.left == 0 && rect.top == 0 &&
                       rect.right == LevelSize(t->desc.width, target.level) && rect.bottom == LevelSize(t->desc.height, target.level);
    if (whole) {
        for (PendingDepthClear& p : depthClears_)
            if (p.texture == t && p.level == target.level) {
                p.depth = depth;
                return S_OK;
            }
        depthClears_.push_back({t, target.level, depth});
        return S_OK;
    }
    MakeDepthClears(t);
    return ClearDepthNow(target, depth, rect);
}

void GlBackend::MakeDepthClears(const Texture* t) {
    if (depthClears_.empty() || !t) return;
    for (size_t i = 0; i < depthClears_.size();) {
        const PendingDepthClear p = depthClears_[i];
        if (p.texture != t) {
            ++i;
            continue;
        }
        depthClears_[i] = depthClears_.back();
        depthClears_.pop_back();
        ClearDepthNow({p.texture, 0, p.level}, p.depth,
                      {0, 0, LevelSize(p.texture->desc.width, p.level), LevelSize(p.texture->desc.height, p.level)});
    }
}

HRESULT GlBackend::ClearDepthNow(const TargetView& target, float depth, const Rect& rect) {
    int drawBuffer = 0;
    BindDrawFbo(ClearFramebuffer(target, true, rect, &drawBuffer));
    SetScissorTest(true, &rect);
    glDepthMask(GL_TRUE);
    glClearBufferfv(GL_DEPTH, 0, &depth);
    if (applied_.stateValid && !applied_.depth.write) glDepthMask(GL_FALSE);
    return ErrorResult();
}

bool GlBackend::Deferrable(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s,
                           Filter filter) const {
    const Texture* to = destination.texture;
    const Texture* from = source.texture;
    if (to == windowTexture_ || from == windowTexture_) return false;
    const TextureDesc& a = to->desc;
    const TextureDesc& b = from->desc;
    const auto whole = [](const Rect& r, const TextureDesc& desc) {
        return r.left == 0 && r.top == 0 && r.right == desc.width && r.bottom == desc.height;
    };
    return filter == Filter::Point && a.kind == TextureKind::Plain && b.kind == TextureKind::Plain && a.format == b.format &&
           !Format_Info(a.format).depth && a.width == b.width && a.height == b.height && a.mipLevels == 1 &&
           b.mipLevels == 1 && a.renderTarget && b.renderTarget && whole(d, a) && whole(s, b);
}

void GlBackend::MakeDeferredCopy() {
    Texture* to = deferred_.destination;
    Texture* from = deferred_.source;
    deferred_ = {};
    if (!to) return;
    const Rect whole{0, 0, from->desc.width, from->desc.height};
    Blit({to, 0, 0}, whole, {from, 0, 0}, whole, Filter::Point);
}

HRESULT GlBackend::CopyRect(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s,
                            Filter filter) {
    MakeDepthClears(destination.texture);
    MakeDepthClears(source.texture);
    if (Deferred(destination.texture) || Deferred(source.texture)) MakeDeferredCopy();
    if (Deferrable(destination, d, source, s, filter)) {
        if (deferred_.destination) MakeDeferredCopy();
        deferred_ = {destination.texture, source.texture};
        return S_OK;
    }
    return Blit(destination, d, source, s, filter);
}

HRESULT GlBackend::Blit(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s,
                        Filter filter) {
    const bool depth = Format_Info(source.texture->desc.format).depth;
    if (source.texture == windowTexture_ && destination.texture == windowTexture_) LeaveWindow();  // no overlapping blit in one buffer
    const Texture* whole = destination.texture;
    if (whole == windowTexture_ && source.texture != windowTexture_ && !inWindow_ && d.left == 0 && d.top == 0 && d.right == whole->desc.width &&
        d.bottom == whole->desc.height && WindowFits())
        inWindow_ = true;  // written whole: the picture moves into the window
    // The window's rows run from the bottom: its rectangles are turned over.
    const bool fromWindow = InWindow(source.texture), toWindow = InWindow(destination.texture);
    const int sy0 = fromWindow ? source.texture->desc.height - s.top : s.top;
    const int sy1 = fromWindow ? source.texture->desc.height - s.bottom : s.bottom;
    const int dy0 = toWindow ? destination.texture->desc.height - d.top : d.top;
    const int dy1 = toWindow ? destination.texture->desc.height - d.bottom : d.bottom;
    const GLuint from = fromWindow ? 0 : SingleFramebuffer(source);
    const GLuint to = toWindow ? 0 : SingleFramebuffer(destination);
    if (fromWindow)
        BindWindowRead();
    else
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    BindDrawFbo(to);
    SetScissorTest(false, nullptr);
    glBlitFramebuffer(s.left, sy0, s.right, sy1, d.left, dy0, d.right, dy1,
                      depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, filter == Filter::Point ? GL_NEAREST : GL_LINEAR);
    if (toWindow) shadowCurrent_ = false;
    return ErrorResult();
}

HRESULT GlBackend::Resolve(Texture* destination, Texture* source) {
    const Rect all{0, 0, source->desc.width, source->desc.height};
    return CopyRect({destination, 0, 0}, all, {source, 0, 0}, all, Filter::Point);
}

HRESULT GlBackend::ReadTexture(Texture* t, int face, int level, const Rect& r, void* out, int pitch) {
    if (t == deferred_.destination) MakeDeferredCopy();
    MakeDepthClears(t);
    const FormatInfo& info = Format_Info(t->desc.format);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (info.compressed) {
        // Decoded by GL into RGBA8 for the whole level, then cut.
        const int lw = LevelSize(t->desc.width, level), lh = LevelSize(t->desc.height, level);
        scratch_.resize(static_cast<size_t>(lw) * lh * 4);
        BindScratch(t);
        glGetTexImage(FaceTarget(t, face), level, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y,
                        scratch_.data() + (static_cast<size_t>(r.top + y) * lw + r.left) * 4, static_cast<size_t>(w) * 4);
        return ErrorResult();
    }
    const GlFormat& g = Gl(t->desc.format);
    const size_t rowBytes = Format_RowBytes(t->desc.format, w);
    if (InWindow(t)) {
        // The window's rows run from the bottom: read as one block and turned over.
        BindWindowRead();
        scratch_.resize(rowBytes * static_cast<size_t>(h));
        glReadPixels(r.left, t->desc.height - r.bottom, w, h, g.format, g.type, scratch_.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y,
                        scratch_.data() + rowBytes * static_cast<size_t>(h - 1 - y), rowBytes);
        return ErrorResult();
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, SingleFramebuffer({t, face, level}));
    const bool direct = static_cast<size_t>(pitch) == rowBytes;
    if (!direct) scratch_.resize(rowBytes * static_cast<size_t>(h));
    void* target = direct ? out : scratch_.data();
    glReadPixels(r.left, r.top, w, h, g.format, g.type, target);
    if (!direct)
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y, scratch_.data() + rowBytes * y, rowBytes);
    if (t->desc.format == Format::D24S8) {
        // GL packs depth above stencil; Direct3D keeps depth in the low 24 bits.
        for (int y = 0; y < h; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y);
            for (int x = 0; x < w; ++x) row[x] = row[x] >> 8 | row[x] << 24;
        }
    }
    return ErrorResult();
}

// ---------------------------------------------------------------------------------------------
// Buffers, samplers, layouts

HRESULT GlBackend::CreateBuffer(Buffer* b, const void* initial) {
    ErrorResult();
    glGenBuffers(1, &b->name);
    // Uploads go through the copy-write binding point, which no draw state uses.
    glBindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    glBufferData(GL_COPY_WRITE_BUFFER, b->desc.size, initial, GL_DYNAMIC_DRAW);
    const HRESULT result = ErrorResult();
    if (result < 0) {
        glDeleteBuffers(1, &b->name);
        b->name = 0;
    } else if (b->desc.usage == BufferUsage::Uniform) {
        UniformContents& u = uniformContents_[b->name];
        u = UniformContents{};
        u.bytes.assign(b->desc.size, 0);
        if (initial) std::memcpy(u.bytes.data(), initial, b->desc.size);
    }
    return result;
}

HRESULT GlBackend::UpdateBuffer(Buffer* b, uint32_t offset, uint32_t size, const void* data) {
    if (b->desc.usage == BufferUsage::Uniform) {
        auto found = uniformContents_.find(b->name);
        if (found != uniformContents_.end()) {
            UniformContents& u = found->second;
            // The same bytes again change nothing: the draws keep the range they have.
            if (std::memcmp(u.bytes.data() + offset, data, size) != 0) {
                std::memcpy(u.bytes.data() + offset, data, size);
                u.sent = false;
                ++uniformWrites_;
            }
            return S_OK;
        }
    }
    if (b->desc.usage == BufferUsage::Vertex) {
        if (auto found = ranges_.find(b->name); found != ranges_.end()) {
            // Bytes of the range held now that this update leaves standing go to the buffer first.
            if (offset > found->second.from || offset + size < found->second.to) SendRange(b->name, found->second);
            ranges_.erase(found);
        }
        if (static_cast<GLsizeiptr>(size) <= kRingRangeMostBytes) {
            auto stride = strides_.find(b->name);
            const GLsizeiptr align = stride != strides_.end() ? stride->second : 4;
            const GLsizeiptr at = RingWrite(vertexRing_, data, size, align, static_cast<GLsizeiptr>(offset) % align);
            if (at >= 0) {
                ranges_[b->name] = {at, offset, offset + size};
                return S_OK;
            }
        }
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    glBufferSubData(GL_COPY_WRITE_BUFFER, offset, size, data);
    return ErrorResult();
}

void GlBackend::SendRange(GLuint buffer, const RingRange& range) {
    glBindBuffer(GL_COPY_READ_BUFFER, vertexRing_.buffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, range.at, range.from, range.to - range.from);
}

void GlBackend::SendRanges() {
    for (const auto& [buffer, range] : ranges_) SendRange(buffer, range);
    ranges_.clear();
}

HRESULT GlBackend::CreateSampler(Sampler* s) {
    ErrorResult();
    const SamplerDesc& d = s->desc;
    glGenSamplers(1, &s->name);
    const bool anisotropic = d.minFilter == Filter::Anisotropic || d.magFilter == Filter::Anisotropic;
    const bool minLinear = d.minFilter != Filter::Point, magLinear = d.magFilter != Filter::Point;
    GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (d.mipFilter == MipFilter::Point) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (d.mipFilter == MipFilter::Linear) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s->name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(s->name, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    const uint8_t modes[3] = {d.addressU, d.addressV, d.addressW};
    const GLenum names[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    for (int i = 0; i < 3; ++i) {
        GLenum mode = kAddress[modes[i]];
        if (mode == kMirrorClampToEdge && !mirrorOnce_) mode = GL_MIRRORED_REPEAT;
        glSamplerParameteri(s->name, names[i], static_cast<GLint>(mode));
    }
    if (anisotropic && caps_.maxAnisotropy > 1)
        glSamplerParameterf(s->name, kMaxAnisotropy, static_cast<float>(std::min(d.maxAnisotropy, caps_.maxAnisotropy)));
    glSamplerParameterf(s->name, GL_TEXTURE_LOD_BIAS, d.lodBias);
    glSamplerParameterf(s->name, GL_TEXTURE_MIN_LOD, d.minLod);
    glSamplerParameterf(s->name, GL_TEXTURE_MAX_LOD, d.maxLod);
    glSamplerParameterfv(s->name, GL_TEXTURE_BORDER_COLOR, d.border);
    if (d.compareFunc) {
        glSamplerParameteri(s->name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(s->name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(kCompares[d.compareFunc]));
    }
    const HRESULT result = ErrorResult();
    if (result < 0) {
        glDeleteSamplers(1, &s->name);
        s->name = 0;
    }
    return result;
}

HRESULT GlBackend::CreateInputLayout(InputLayout*) { return S_OK; }

VertexArray& GlBackend::ArrayOf(InputLayout* layout) {
    VertexArray& va = arrays_[layout->id];
    if (!va.name) {
        glGenVertexArrays(1, &va.name);
        glBindVertexArray(va.name);
        for (int i = 0; i < layout->count; ++i) glEnableVertexAttribArray(static_cast<GLuint>(layout->elements[i].semantic));
        applied_.vertexArray = va.name;
    }
    return va;
}

void GlBackend::PointAttributes(VertexArray& va, InputLayout* layout, GLuint buffer, uint32_t stride, uint32_t offset) {
    if (va.buffer == buffer && va.stride == stride && va.offset == offset) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (int i = 0; i < layout->count; ++i) {
        const VertexElement& e = layout->elements[i];
        const GlAttribute& a = kAttributes[static_cast<int>(e.format)];
        glVertexAttribPointer(static_cast<GLuint>(e.semantic), a.size, a.type, a.normalized, static_cast<GLsizei>(stride),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(offset + e.offset)));
    }
    va.buffer = buffer;
    va.stride = stride;
    va.offset = offset;
}

void GlBackend::Destroy(Object* object) {
    switch (object->Kind()) {
        case ObjectKind::Texture: {
            if (object == deferred_.source) MakeDeferredCopy();
            if (object == deferred_.destination) deferred_ = {};
            if (object == windowTexture_) windowTexture_ = nullptr, inWindow_ = false;
            depthClears_.erase(std::remove_if(depthClears_.begin(), depthClears_.end(),
                                              [&](const PendingDepthClear& p) { return p.texture == object; }),
                               depthClears_.end());
            const GLuint name = object->name;
            for (size_t i = 0; i < fbos_.size();) {
                const FboKey& k = fbos_[i].key;
                bool uses = k.depth == name;
                for (int c = 0; c < k.count; ++c) uses |= k.color[c] == name;
                if (uses) {
                    if (applied_.drawFbo == fbos_[i].name) applied_.drawFbo = ~0u;
                if (stateFbo_ == fbos_[i].name) stateFbo_ = 0;
                    glDeleteFramebuffers(1, &fbos_[i].name);
                    fbos_[i] = fbos_.back();
                    fbos_.pop_back();
                } else {
                    ++i;
                }
            }
            for (auto& unit : applied_.units)
                if (unit.name == name) unit = {};
            glDeleteTextures(1, &name);
            break;
        }
        case ObjectKind::Buffer:
            for (auto& [id, va] : arrays_)
                if (va.buffer == object->name) va.buffer = 0, va.offset = ~0u;
                else if (va.elements == object->name) va.elements = ~0u;
            uniformContents_.erase(object->name);
            ranges_.erase(object->name);
            strides_.erase(object->name);
            glDeleteBuffers(1, &object->name);
            break;
        case ObjectKind::Sampler:
            for (GLuint& s : applied_.samplers)
                if (s == object->name) s = 0;
            glDeleteSamplers(1, &object->name);
            break;
        case ObjectKind::Shader: {
            Shader* shader = static_cast<Shader*>(object);
            for (auto it = programs_.begin(); it != programs_.end();) {
                if (static_cast<uint32_t>(it->first >> 32) == shader->id || static_cast<uint32_t>(it->first) == shader->id) {
                    if (it->second) glDeleteProgram(it->second);
                    if (applied_.program == it->second) applied_.program = ~0u;
                    it = programs_.erase(it);
                } else {
                    ++it;
                }
            }
            if (shader->name) glDeleteShader(shader->name);
            break;
        }
        case ObjectKind::InputLayout: {
            auto it = arrays_.find(static_cast<InputLayout*>(object)->id);
            if (it != arrays_.end()) {
                if (applied_.vertexArray == it->second.name) applied_.vertexArray = ~0u;
                glDeleteVertexArrays(1, &it->second.name);
                arrays_.erase(it);
            }
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Programs

GLuint GlBackend::CompileStage(Shader* shader) {
    if (!shader->name) shader->name = CompileShader(*shader, caps_.clipControl);
    return shader->name;
}

GLuint GlBackend::ProgramFor(Shader* vs, Shader* ps) {
    const uint64_t key = static_cast<uint64_t>(vs->id) << 32 | ps->id;
    auto found = programs_.find(key);
    if (found != programs_.end()) return found->second;
    GLuint program = 0;
    const GLuint v = CompileStage(vs), p = CompileStage(ps);
    if (v && p) program = LinkProgram(v, p, vs->id, ps->id);
    if (program) applied_.program = program;
    // A pair that fails is remembered as 0, so it is not compiled again at every draw.
    programs_[key] = program;
    return program;
}

// ---------------------------------------------------------------------------------------------
// Draws

void GlBackend::ApplyStates(DrawState& s) {
    const bool all = !applied_.stateValid;
    if ((s.dirty & DIRTY_BLEND) || all) {
        const BlendDesc& b = s.blend;
        BlendDesc& a = applied_.blend;
        if (all || b.enable != a.enable) b.enable ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        if (all || b.src != a.src || b.dst != a.dst || b.srcAlpha != a.srcAlpha || b.dstAlpha != a.dstAlpha)
            glBlendFuncSeparate(kBlendFactors[b.src], kBlendFactors[b.dst], kBlendFactors[b.srcAlpha], kBlendFactors[b.dstAlpha]);
        if (all || b.op != a.op || b.opAlpha != a.opAlpha) glBlendEquationSeparate(kBlendOps[b.op], kBlendOps[b.opAlpha]);
        if (all || b.writeMask != a.writeMask)
            glColorMask(b.writeMask & 1, (b.writeMask >> 1) & 1, (b.writeMask >> 2) & 1, (b.writeMask >> 3) & 1);
        if (all || std::memcmp(b.factor, a.factor, sizeof b.factor) != 0) glBlendColor(b.factor[0], b.factor[1], b.factor[2], b.factor[3]);
        a = b;
    }
    if ((s.dirty & DIRTY_DEPTH) || all) {
        const DepthDesc& d = s.depthState;
        DepthDesc& a = applied_.depth;
        if (all || d.enable != a.enable) d.enable ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        if (all || d.write != a.write) glDepthMask(d.write ? GL_TRUE : GL_FALSE);
        if (all || d.func != a.func) glDepthFunc(kCompares[d.func]);
        a = d;
    }
    if ((s.dirty & DIRTY_RASTER) || all) {
        const RasterDesc& r = s.raster;
        RasterDesc& a = applied_.raster;
        if (all || r.fill != a.fill) glPolygonMode(GL_FRONT_AND_BACK, r.fill == 2 ? GL_LINE : GL_FILL);
        if (all || r.cull != a.cull) {
            if (r.cull == 1) glDisable(GL_CULL_FACE);
            else glEnable(GL_CULL_FACE), glCullFace(r.cull == 2 ? GL_FRONT : GL_BACK);
        }
        // Rows run from the top, so a clockwise triangle on the screen is counter-clockwise in GL.
        if (all || r.frontCounterClockwise != a.frontCounterClockwise) glFrontFace(r.frontCounterClockwise ? GL_CW : GL_CCW);
        if (all || r.depthBias != a.depthBias || r.slopeBias != a.slopeBias) {
            const bool on = r.depthBias != 0 || r.slopeBias != 0;
            on ? glEnable(GL_POLYGON_OFFSET_FILL) : glDisable(GL_POLYGON_OFFSET_FILL);
            if (on) glPolygonOffset(r.slopeBias, static_cast<float>(r.depthBias));
        }
        a = r;
        s.dirty |= DIRTY_VIEWPORT;  // the scissor switch follows the raster state
    }
    applied_.stateValid = true;
}

bool GlBackend::MapRing(Ring& ring) {
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    ErrorResult();
    glGenBuffers(1, &ring.buffer);
    // Made through the copy binding, which no vertex array holds.
    glBindBuffer(GL_COPY_WRITE_BUFFER, ring.buffer);
    glBufferStorage(GL_COPY_WRITE_BUFFER, ring.capacity, nullptr, flags);
    ring.mapped = static_cast<uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, ring.capacity, flags));
    ring.offset = 0;
    if (ring.mapped && ErrorResult() == S_OK) return true;
    glDeleteBuffers(1, &ring.buffer);
    ring.buffer = 0;
    ring.mapped = nullptr;
    return false;
}

void GlBackend::RenewMappedRing(Ring& ring) {
    const GLuint old = ring.buffer;
    glDeleteBuffers(1, &old);  // the draws queued on it keep its storage
    // Nothing may take the new buffer for the old one, should GL give the name again.
    for (auto& [id, va] : arrays_) {
        if (va.buffer == old) va.buffer = 0, va.offset = ~0u;
        if (va.elements == old) va.elements = ~0u;
    }
    for (GLuint& bound : applied_.uniforms)
        if (bound == old) bound = ~0u;
    if (!MapRing(ring)) {
        // Without storage of its own the ring goes on unmapped.
        glGenBuffers(1, &ring.buffer);
        glBindBuffer(GL_COPY_WRITE_BUFFER, ring.buffer);
        glBufferData(GL_COPY_WRITE_BUFFER, ring.capacity, nullptr, GL_STREAM_DRAW);
    }
}

// Writes at the first offset from the ring's that is `phase` past a multiple of `align`.
GLsizeiptr GlBackend::RingWrite(Ring& ring, const void* data, GLsizeiptr size, GLsizeiptr align, GLsizeiptr phase) {
    GLsizeiptr start = (ring.offset - phase + align - 1) / align * align + phase;
    if (size > ring.capacity) {
        ring.capacity = size * 2;
        start = ring.capacity;  // forces the fresh storage below
    }
    const bool wraps = start + size > ring.capacity;
    // The vertex buffers' ranges held in the ring go to their buffers before its storage goes.
    if (wraps && &ring == &vertexRing_ && !ranges_.empty()) SendRanges();
    if (ring.mapped) {
        if (wraps) {
            RenewMappedRing(ring);
            start = phase;
        }
        if (ring.mapped) {
            std::memcpy(ring.mapped + start, data, static_cast<size_t>(size));
            ring.offset = start + size;
            return start;
        }
    }
    glBindBuffer(ring.target, ring.buffer);
    if (wraps) {
        // Wrapped: fresh storage for the new writes; draws queued on the old storage keep it.
        glBufferData(ring.target, ring.capacity, nullptr, GL_STREAM_DRAW);
        start = phase;
    }
    void* p = glMapBufferRange(ring.target, start, size,
                               GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (!p) return -1;
    std::memcpy(p, data, static_cast<size_t>(size));
    glUnmapBuffer(ring.target);
    ring.offset = start + size;
    return start;
}

HRESULT GlBackend::BindUniforms(const DrawState& s) {
    for (int pass = 0; pass < 2; ++pass) {
        bool wrapped = false;
        for (int i = 0; i < MAX_UNIFORM_BINDINGS && !wrapped; ++i) {
            GLuint ring = 0;
            GLintptr at = 0;
            GLsizeiptr size = 0;
            if (Buffer* b = s.uniforms[i]) {
                auto found = uniformContents_.find(b->name);
                if (found == uniformContents_.end()) continue;  // not a uniform buffer: nothing to read
                UniformContents& u = found->second;
                if (!u.sent || u.epoch != uniformEpoch_) {
                    const GLsizeiptr before = uniformRing_.offset;
                    const GLsizeiptr where = RingWrite(uniformRing_, u.bytes.data(), static_cast<GLsizeiptr>(u.bytes.size()), uniformAlign_);
                    if (where < 0) return E_OUTOFMEMORY;
                    if (where < before) {
                        // Fresh storage: what was written before is gone, so every binding is
                        // written and bound again.
                        ++uniformEpoch_;
                        for (GLuint& bound : applied_.uniforms) bound = ~0u;
                        wrapped = pass == 0;
                    }
                    u.sent = true;
                    u.epoch = uniformEpoch_;
                    u.at = where;
                }
                ring = uniformRing_.buffer;
                at = u.at;
                size = static_cast<GLsizeiptr>(u.bytes.size());
            }
            if (applied_.uniforms[i] == ring && applied_.uniformAt[i] == at) continue;
            if (ring)
                glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), ring, at, size);
            else
                glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), 0);
            applied_.uniforms[i] = ring;
            applied_.uniformAt[i] = at;
        }
        if (!wrapped) break;
    }
    uniformWritesBound_ = uniformWrites_;
    return S_OK;
}

HRESULT GlBackend::Draw(DrawState& s, const DrawCall& call) {
    if (deferred_.destination) {
        // Drawing into either end, or reading the destination, needs the copy made.
        bool uses = Deferred(s.depth.texture);
        for (int i = 0; i < s.colorCount; ++i) uses |= Deferred(s.colors[i].texture);
        for (const Texture* t : s.textures) uses |= t && t == deferred_.destination;
        if (uses) MakeDeferredCopy();
    }
    if (namesExchanged_) {
        s.dirty |= DIRTY_TARGETS | DIRTY_TEXTURES;
        namesExchanged_ = false;
    }
    // Where a draw from a vertex buffer reads its first vertex in the ring, or -1: from the buffer.
    GLsizeiptr inRing = -1;
    if (!call.vertices && s.vertexBuffer && !ranges_.empty()) {
        const GLuint name = s.vertexBuffer->name;
        auto found = ranges_.find(name);
        if (found != ranges_.end()) {
            const RingRange& r = found->second;
            const uint64_t from = s.vertexOffset + static_cast<uint64_t>(call.first) * s.vertexStride;
            const uint64_t to = from + static_cast<uint64_t>(call.count) * s.vertexStride;
            if (!call.indexed && from >= r.from && to <= r.to) {
                inRing = r.at + static_cast<GLsizeiptr>(from - r.from);
                strides_[name] = s.vertexStride;
            } else {
                SendRange(name, r);
                ranges_.erase(found);
            }
        }
    }
    // The window-backed texture is drawn in the window when it is the one target and no depth is
    // tested; any other draw into it moves its picture into its texture first. Sampled, it is
    // read from its texture, brought up to date first.
    bool toWindow = false;
    if (inWindow_) {
        bool targets = false;
        for (int i = 0; i < s.colorCount; ++i) targets |= s.colors[i].texture == windowTexture_;
        if (targets) {
            toWindow = s.colorCount == 1 && (!s.depth.texture || !s.depthState.enable);
            if (!toWindow) LeaveWindow();
        }
        if (!shadowCurrent_)
            for (const Texture* t : s.textures)
                if (InWindow(t)) {
                    WindowToTexture();
                    break;
                }
    }
    // Clears and copies bind frame buffers of their own, so the draw's is bound at every draw.
    if (s.dirty & DIRTY_TARGETS) stateFbo_ = FramebufferFor(s.colorCount, s.colors, s.depth);
    if (!depthClears_.empty()) {
        // A depth clear waiting is made when this draw tests that depth, or samples the texture;
        // it goes through the draw's frame buffer where that one covers the depth.
        if (s.depthState.enable) MakeDepthClears(s.depth.texture);
        for (const Texture* t : s.textures)
            if (t) MakeDepthClears(t);
    }
    BindDrawFbo(toWindow ? 0 : stateFbo_);
    ApplyStates(s);
    // In the window, rows count from the bottom: the clip origin turns the picture over, and the
    // viewport and scissor are turned with it.
    const int flipHeight = toWindow ? windowTexture_->desc.height : 0;
    if (applied_.upperLeft != toWindow) {
        SetClipOrigin(toWindow);
        s.dirty |= DIRTY_VIEWPORT;
    }
    if (s.dirty & (DIRTY_VIEWPORT | DIRTY_TARGETS)) {
        const int y = static_cast<int>(s.viewport.y), height = static_cast<int>(s.viewport.height);
        const int v[4] = {static_cast<int>(s.viewport.x), flipHeight ? flipHeight - (y + height) : y,
                          static_cast<int>(s.viewport.width), height};
        if (std::memcmp(v, applied_.viewport, sizeof v) != 0) {
            glViewport(v[0], v[1], v[2], v[3]);
            std::memcpy(applied_.viewport, v, sizeof v);
        }
        if (s.viewport.minDepth != applied_.depthRange[0] || s.viewport.maxDepth != applied_.depthRange[1]) {
            glDepthRange(s.viewport.minDepth, s.viewport.maxDepth);
            applied_.depthRange[0] = s.viewport.minDepth;
            applied_.depthRange[1] = s.viewport.maxDepth;
        }
    }
    // Clears and copies move the scissor switch, so it is checked at every draw.
    SetScissorTest(s.raster.scissor, &s.scissor, flipHeight);
    if (toWindow) shadowCurrent_ = false;
    if ((s.dirty & DIRTY_PROGRAM) || applied_.program == ~0u) {
        const GLuint program = ProgramFor(s.vertexShader, s.pixelShader);
        if (!program) {
            s.dirty |= DIRTY_PROGRAM;
            return E_FAIL;
        }
        if (applied_.program != program) glUseProgram(program), applied_.program = program;
    }
    if (s.dirty & DIRTY_TEXTURES)
        for (int i = 0; i < MAX_TEXTURE_SLOTS; ++i) {
            Texture* t = s.textures[i];
            const Applied::Unit want{t ? TargetOf(t->desc) : applied_.units[i].target, t ? t->name : 0};
            if (want.target == applied_.units[i].target && want.name == applied_.units[i].name) continue;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            if (applied_.units[i].name && applied_.units[i].target != want.target) glBindTexture(applied_.units[i].target, 0);
            if (want.target) glBindTexture(want.target, want.name);
            applied_.units[i] = want;
        }
    if (s.dirty & DIRTY_SAMPLERS)
        for (int i = 0; i < MAX_SAMPLER_SLOTS; ++i) {
            const GLuint name = s.samplers[i] ? s.samplers[i]->name : defaultSampler_;
            if (applied_.samplers[i] != name) glBindSampler(static_cast<GLuint>(i), name), applied_.samplers[i] = name;
        }
    if ((s.dirty & DIRTY_UNIFORMS) || uniformWrites_ != uniformWritesBound_) {
        if (HRESULT r = BindUniforms(s); r < 0) return r;
    }
    s.dirty = 0;

    VertexArray& va = ArrayOf(s.layout);
    if (applied_.vertexArray != va.name) glBindVertexArray(va.name), applied_.vertexArray = va.name;
    const GLenum mode = kTopologies[static_cast<int>(call.topology)];
    const GLenum indexType = call.indexFormat == IndexFormat::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const GLsizeiptr indexSize = call.indexFormat == IndexFormat::U16 ? 2 : 4;
    if (call.vertices) {
        const GLsizeiptr at = RingWrite(vertexRing_, call.vertices, static_cast<GLsizeiptr>(call.vertexCount) * call.stride, call.stride);
        if (at < 0) return E_OUTOFMEMORY;
        // Offsets are whole vertices, so the attribute pointers stay put and the draw starts there.
        PointAttributes(va, s.layout, vertexRing_.buffer, call.stride, 0);
        const GLint first = static_cast<GLint>(at / call.stride);
        if (!call.indexed) {
            glDrawArrays(mode, first, static_cast<GLsizei>(call.count));
        } else {
            const GLsizeiptr where = RingWrite(indexRing_, call.indices, static_cast<GLsizeiptr>(call.count) * indexSize, indexSize);
            if (where < 0) return E_OUTOFMEMORY;
            if (va.elements != indexRing_.buffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexRing_.buffer), va.elements = indexRing_.buffer;
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.count), indexType,
                                     reinterpret_cast<const void*>(static_cast<uintptr_t>(where)), first);
        }
    } else if (inRing >= 0) {
        // Whole strides of the ring from its start where the update was placed so; the attribute
        // pointers then stay put, as for stream draws.
        const GLsizeiptr stride = s.vertexStride;
        PointAttributes(va, s.layout, vertexRing_.buffer, s.vertexStride, static_cast<uint32_t>(inRing % stride));
        glDrawArrays(mode, static_cast<GLint>(inRing / stride), static_cast<GLsizei>(call.count));
    } else {
        PointAttributes(va, s.layout, s.vertexBuffer->name, s.vertexStride, s.vertexOffset);
        if (!call.indexed) {
            glDrawArrays(mode, static_cast<GLint>(call.first), static_cast<GLsizei>(call.count));
        } else {
            if (va.elements != s.indexBuffer->name) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indexBuffer->name), va.elements = s.indexBuffer->name;
            const uintptr_t offset = s.indexOffset + static_cast<uintptr_t>(call.first) * static_cast<uintptr_t>(indexSize);
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.count), indexType, reinterpret_cast<const void*>(offset),
                                     call.baseVertex);
        }
    }
    return S_OK;
}

HRESULT GlBackend::Present(Texture* source, const Rect& s, const Rect& d, int interval) {
    // A copy not made yet: its source holds the picture.
    if (source == deferred_.destination) source = deferred_.source;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    const int w = source->desc.width, h = source->desc.height;
    const bool whole = s.left == 0 && s.top == 0 && s.right == w && s.bottom == h && d.left == 0 && d.top == 0 &&
                       d.right == w && d.bottom == h && WindowFits();
    // The window-backed texture drawn in the window and shown as it is: only the swap. Anything
    // else is drawn over the back buffer, so a picture that lives there moves out first.
    if (whole && InWindow(source) && windowKept_ && !swapKeepsWindow_) {
        // The swap may lose the picture: it is kept in the texture, where the next frame goes on.
        LeaveWindow();
    } else if (!(whole && InWindow(source))) {
        LeaveWindow();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, SingleFramebuffer({source, 0, 0}));
        BindDrawFbo(0);
        SetScissorTest(false, nullptr);
        const bool scaled = s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top;
        // The one flip: our row 0 is the window's top, GL's window row 0 its bottom.
        glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, height - d.top, d.right, height - d.bottom,
                          GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
    }
    if (interval != swapInterval_) {
        SDL_GL_SetSwapInterval(interval ? 1 : 0);
        swapInterval_ = interval;
    }
    SDL_GL_SwapWindow(window_);
    return ErrorResult();
}

void GlBackend::ReadBuffer(Buffer* b, uint32_t offset, uint32_t size, void* out) {
    auto* bytes = static_cast<uint8_t*>(out);
    if (auto u = uniformContents_.find(b->name); u != uniformContents_.end()) {
        std::memcpy(bytes, u->second.bytes.data() + offset, size);
        return;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, b->name);
    glGetBufferSubData(GL_COPY_READ_BUFFER, offset, size, bytes);
    // The range the ring holds is newer than the buffer's bytes.
    if (auto r = ranges_.find(b->name); r != ranges_.end()) {
        const uint32_t from = std::max(offset, r->second.from), to = std::min(offset + size, r->second.to);
        if (from < to) {
            glBindBuffer(GL_COPY_READ_BUFFER, vertexRing_.buffer);
            glGetBufferSubData(GL_COPY_READ_BUFFER, r->second.at + (from - r->second.from), to - from, bytes + (from - offset));
        }
    }
}

HRESULT GlBackend::ReadWindow(const Rect& r, uint32_t* rgba) {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    const int w = r.right - r.left, h = r.bottom - r.top;
    for (int y = 0; y < h; ++y)
        glReadPixels(r.left, height - 1 - (r.top + y), w, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba + static_cast<size_t>(y) * w);
    return ErrorResult();
}

}  // namespace

namespace gl {

GlTextureFormat TextureFormatOf(Format format) {
    const GlFormat& g = Gl(format);
    return {g.internal, g.format, g.type};
}
GLenum BlendFactorOf(uint8_t factor) { return kBlendFactors[factor & 15]; }
GLenum BlendOpOf(uint8_t op) { return kBlendOps[op < 6 ? op : 0]; }
GLenum CompareOf(uint8_t func) { return kCompares[func < 9 ? func : 0]; }
GLenum TopologyOf(Topology topology) { return kTopologies[static_cast<int>(topology) < 7 ? static_cast<int>(topology) : 0]; }
void AttributeOf(VertexFormat format, GLint* size, GLenum* type, GLboolean* normalized) {
    const GlAttribute& a = kAttributes[static_cast<int>(format)];
    *size = a.size;
    *type = a.type;
    *normalized = a.normalized;
}

GLuint CompileShader(const Shader& shader, bool clipControl) {
    const GLuint name = glCreateShader(shader.stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    // Our fixed first lines: the version and how clip depth reaches 0..1.
    const char* head = clipControl ? "#version 330 core\n#define KV_DEPTH_REMAP 0\n" : "#version 330 core\n#define KV_DEPTH_REMAP 1\n";
    // The compile-time constants: integers only, one numbered name each.
    std::string constants;
    char line[48];
    for (size_t i = 0; i < shader.constants.size(); ++i) {
        std::snprintf(line, sizeof line, "#define KV_C%zu %d\n", i, static_cast<int>(shader.constants[i]));
        constants += line;
    }
    constants += "#line 1\n";
    const GLchar* parts[3] = {head, constants.c_str(), shader.source.c_str()};
    glShaderSource(name, 3, parts, nullptr);
    glCompileShader(name);
    GLint ok = 0;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(name, sizeof log, nullptr, log);
        std::fprintf(stderr, "GPU shader %u does not compile: %s\n", shader.id, log);
        glDeleteShader(name);
        return 0;
    }
    return name;
}

GLuint LinkProgram(GLuint vertex, GLuint pixel, uint32_t vertexId, uint32_t pixelId) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, pixel);
    char name[20];  // room for any int
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i) {
        std::snprintf(name, sizeof name, "oColor%d", i);
        glBindFragDataLocation(program, static_cast<GLuint>(i), name);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "GPU shaders %u and %u do not link: %s\n", vertexId, pixelId, log);
        glDeleteProgram(program);
        return 0;
    }
    for (int i = 0; i < PIXEL_UNIFORM_BASE; ++i)
        for (int stage = 0; stage < 2; ++stage) {
            std::snprintf(name, sizeof name, stage ? "PSCB%d" : "VSCB%d", i);
            const GLuint block = glGetUniformBlockIndex(program, name);
            if (block != GL_INVALID_INDEX)
                glUniformBlockBinding(program, block, static_cast<GLuint>(i + (stage ? PIXEL_UNIFORM_BASE : 0)));
        }
    glUseProgram(program);
    for (int i = 0; i < MAX_TEXTURE_SLOTS; ++i) {
        std::snprintf(name, sizeof name, "s%d", i);
        const GLint location = glGetUniformLocation(program, name);
        if (location >= 0) glUniform1i(location, i);
    }
    return program;
}

void SetFixedState(bool clipControl) {
    // Direct3D's conventions: depth 0..1, the first vertex provokes flat values.
    if (clipControl) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

}  // namespace gl

namespace {

bool g_glProbed = false, g_glAvailable = false;
int g_windowsCarryGl = 1;

}  // namespace

int GlAvailable() {
    if (!g_glProbed) {
        g_glProbed = true;
        g_glAvailable = SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_LoadLibrary(nullptr) == 0;
    }
    return g_glAvailable ? 1 : 0;
}

void SetWindowsCarryGl(int flag) { g_windowsCarryGl = flag ? 1 : 0; }
int WindowsCarryGl() { return g_windowsCarryGl; }

void Gl_SetContextAttributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window's back buffer stands for a swap chain's R8G8B8A8 buffer: it needs its alpha.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

HRESULT CreateGlDevice(HWND window, Device** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    SDL_Window* sdl = window ? static_cast<SDL_Window*>(win::test::SdlWindowOf(window)) : nullptr;
    if (!sdl || !(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL)) return E_FAIL;
    Gl_SetContextAttributes();
    SDL_GLContext context = SDL_GL_CreateContext(sdl);
    if (!context) return E_FAIL;
    if (SDL_GL_MakeCurrent(sdl, context) != 0) {
        SDL_GL_DeleteContext(context);
        return E_FAIL;
    }
    auto backend = std::make_unique<GlBackend>(sdl, context);
    if (!backend->Init()) return E_FAIL;  // the back end's destructor deletes the context
    *out = Device::Adopt(std::move(backend));
    return S_OK;
}

namespace test {
HRESULT Gl_ReadWindow(Device* device, const Rect& rect, uint32_t* rgba) {
    return static_cast<GlBackend&>(device->GetBackend()).ReadWindow(rect, rgba);
}

void Gl_ReadBuffer(Device* device, Buffer* buffer, uint32_t offset, uint32_t size, void* out) {
    static_cast<GlBackend&>(device->GetBackend()).ReadBuffer(buffer, offset, size, out);
}
}  // namespace test

}  // namespace win::gpu
