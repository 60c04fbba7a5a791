// The OpenGL back end's context on the engine window: the entry points loaded, the capabilities
// read at start, the fixed settings, presentation and the test hooks that read the window.
#include "Platform/Gpu/GlBackend.h"
#include "Platform/Gpu/GlBackendInternal.h"
#include "Platform/User/User.h"

#include <algorithm>
#include <cstring>

namespace win::gpu::gl {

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
        for (GLuint name : {program.name, program.withoutTest})
            if (name) glDeleteProgram(name);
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

void SetFixedState(bool clipControl) {
    // Direct3D's conventions: depth 0..1, the first vertex provokes flat values.
    if (clipControl) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

}  // namespace win::gpu::gl

namespace win::gpu {

namespace {

bool g_glProbed = false, g_glAvailable = false;
int g_windowsCarryGl = 1;

}  // namespace

using namespace gl;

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

}  // namespace win::gpu

namespace win::gpu::test {

HRESULT Gl_ReadWindow(Device* device, const Rect& rect, uint32_t* rgba) {
    return static_cast<GlBackend&>(device->GetBackend()).ReadWindow(rect, rgba);
}

void Gl_ReadBuffer(Device* device, Buffer* buffer, uint32_t offset, uint32_t size, void* out) {
    static_cast<GlBackend&>(device->GetBackend()).ReadBuffer(buffer, offset, size, out);
}

Texture* Gl_WindowTexture(Device* device, bool* copiedAtPresent) {
    return static_cast<const GlBackend&>(device->GetBackend()).FittingWindowTexture(copiedAtPresent);
}

uint64_t Gl_DrawsWithoutAlphaTest(Device* device) {
    return static_cast<GlBackend&>(device->GetBackend()).DrawsWithoutAlphaTest();
}

bool Gl_LeavesAlphaTest(Device* device, const DrawState& state) {
    return static_cast<GlBackend&>(device->GetBackend()).LeavesAlphaTest(state);
}

}  // namespace win::gpu::test
