// The OpenGL back end's own declarations, shared by its files: the translation tables, the GL
// objects it keeps (frame buffers by attachments, vertex arrays, the streaming rings, uniform
// contents, the copies and depth clears not made yet, the shadow of the GL state) and the back end.
#pragma once

#include "Platform/Gpu/GlImports.h"
#include "Platform/Gpu/GlTranslate.h"
#include "Platform/Gpu/GpuBackend.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace win::gpu::gl {

struct GlFormat {
    GLenum internal, format, type;
    GLint swizzle[4];  // 0: keep the channel
    bool renderable;
};

// Direct3D's mirror-once: GL 4.4's mirror-clamp (ARB_texture_mirror_clamp_to_edge).
constexpr GLenum kMirrorClampToEdge = 0x8743;

struct GlAttribute {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// The tables, in GlTranslate.cpp.
extern const GlFormat kGlFormats[];
extern const GLenum kBlendFactors[16];  // blend factors 1-15 (12 and 13 are unused numbers)
extern const GLenum kBlendOps[6];
extern const GLenum kCompares[9];
extern const GLenum kAddress[6];
extern const GLenum kTopologies[7];
extern const GlAttribute kAttributes[6];

constexpr GLenum kMaxAnisotropy = 0x84FE, kMaxAnisotropyLimit = 0x84FF;
constexpr int kScratchUnit = MAX_TEXTURE_SLOTS;  // texture unit used for uploads
constexpr GLsizeiptr kVertexRingBytes = 4 << 20, kIndexRingBytes = 1 << 20, kUniformRingBytes = 1 << 20;

inline const GlFormat& Gl(Format f) { return kGlFormats[static_cast<size_t>(f)]; }

inline GLenum TargetOf(const TextureDesc& d) {
    switch (d.kind) {
        case TextureKind::Cube: return GL_TEXTURE_CUBE_MAP;
        case TextureKind::Multisample: return GL_TEXTURE_2D_MULTISAMPLE;
        default: return GL_TEXTURE_2D;
    }
}

inline GLenum FaceTarget(const Texture* t, int face) {
    if (t->desc.kind == TextureKind::Cube) return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
    return TargetOf(t->desc);
}

inline int LevelSize(int size, int level) { return std::max(1, size >> level); }

inline HRESULT ErrorResult() {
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

// A linked pair of shaders, and where its pixel stage reads the alpha test that the core may
// leave out (Gpu.h): the uniform binding and byte offset of uAlphaRef and uAlphaFunc.
struct Program {
    GLuint name = 0;          // 0: the pair does not link
    GLuint withoutTest = 0;   // the pair linked with KV_ALPHA_TEST_OFF, made on its first use
    bool withoutTestFailed = false;
    bool leavable = false;    // the pixel stage has such a test, and its reference was found
    int refBinding = -1, funcBinding = -1;  // -1 funcBinding: the test is GREATER
    GLint refOffset = 0, funcOffset = 0;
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
    Texture* FittingWindowTexture(bool* copiedAtPresent) const;
    uint64_t DrawsWithoutAlphaTest() const { return drawsWithoutTest_; }
    bool LeavesAlphaTest(const DrawState& s);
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
    Program& ProgramFor(Shader* vs, Shader* ps);
    GLuint CompileStage(Shader* shader, bool withoutTest = false);
    void FindAlphaTest(Program& p, const Shader* ps);
    bool AlphaTestPassesAboveZero(const Program& p, const DrawState& s) const;
    GLuint ProgramWithoutTest(Program& p, Shader* vs, Shader* ps);
    void KeepProgramInUse();
    GLuint ChooseProgram(Program& p, Shader* vs, Shader* ps, const DrawState& s);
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
    std::unordered_map<uint64_t, Program> programs_;
    Program* drawProgram_ = nullptr;  // the pair of the last draw
    uint64_t drawsWithoutTest_ = 0;
    std::unordered_map<uint32_t, VertexArray> arrays_;
    VertexArray* lastArray_ = nullptr;  // the array ArrayOf gave last, for layout lastArrayLayout_
    uint32_t lastArrayLayout_ = 0;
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

}  // namespace win::gpu::gl
