// The GPU core on llvmpipe (SDL's offscreen driver): a frame of 400 separate six-vertex draws
// through the streaming ring beside the same draws written directly in GL (one buffer per frame,
// orphaned at the frame's start, written at rising offsets with the same unsynchronised mapping);
// a 640 x 480 BGRA upload beside a direct glTexSubImage2D; and the first draw with a new program
// (compile and link), reported alone. Every frame ends with a one-pixel read-back, so that both
// sides wait for the GPU to finish it. The direct side runs on a GL context of its own that shares
// the device's objects, so that the device's record of the GL state stays true whatever order the
// benchmarks run in; each benchmark makes its own context current.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Platform/Gpu/GlImports.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Gpu/GpuTestShaders.h"
#include "Platform/User/User.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace win::gpu;

namespace {

constexpr int kWidth = 640, kHeight = 480, kDraws = 400;

struct Vertex {
    float x, y, z, w;
    uint32_t color;
    float u, v;
};
const VertexElement kLayout[3] = {{Semantic::Position0, VertexFormat::Float4, 0},
                                  {Semantic::Color0, VertexFormat::UByte4NormBgra, 16},
                                  {Semantic::TexCoord0, VertexFormat::Float2, 20}};

// The shared set-up: one window, one device, its target and the test shaders.
struct Gpu {
    Device* device = nullptr;
    SDL_Window* window = nullptr;  // the device's GL window and context
    SDL_GLContext context = nullptr;
    Texture* target = nullptr;
    Texture* image = nullptr;
    Shader *vs = nullptr, *ps = nullptr;
    InputLayout* layout = nullptr;
    std::vector<Vertex> frame;  // kDraws quads of six vertices
    std::string vsText, psText;
};

Gpu* Setup() {
    static Gpu* gpu = [] {
        auto* g = new Gpu;
        win::WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = win::DefWindowProcW;
        c.lpszClassName = u"KovraGpuBench";
        win::RegisterClassExW(&c);
        win::HWND window = win::CreateWindowExW(0, c.lpszClassName, u"gpu", win::WS_POPUP, 0, 0, kWidth, kHeight, nullptr,
                                                nullptr, nullptr, nullptr);
        if (!window || CreateGlDevice(window, &g->device) < 0) return g;
        g->window = SDL_GL_GetCurrentWindow();
        g->context = SDL_GL_GetCurrentContext();
        TextureDesc d;
        d.format = Format::RGBA8;
        d.width = kWidth;
        d.height = kHeight;
        d.renderTarget = true;
        g->device->CreateTexture(d, nullptr, &g->target);
        d.format = Format::BGRA8;
        d.renderTarget = false;
        g->device->CreateTexture(d, nullptr, &g->image);
        const auto& v = gputest::GpuTestShaders_Get(gputest::GPUTEST_SHADER_VS);
        const auto& p = gputest::GpuTestShaders_Get(gputest::GPUTEST_SHADER_PS_COLOR);
        g->device->CreateShader(ShaderStage::Vertex, v.code, v.size, &g->vs);
        g->device->CreateShader(ShaderStage::Pixel, p.code, p.size, &g->ps);
        g->device->CreateInputLayout(kLayout, 3, &g->layout);
        ShaderStage stage;
        const char* text;
        size_t length;
        ShaderCode_Read(v.code, v.size, &stage, &text, &length);
        g->vsText.assign(text, length);
        ShaderCode_Read(p.code, p.size, &stage, &text, &length);
        g->psText.assign(text, length);
        // 400 small quads over the target, each its own colour.
        for (int i = 0; i < kDraws; ++i) {
            const float x0 = -1 + 2.f * (i % 20) / 20, y0 = 1 - 2.f * (i / 20 + 1) / 20, x1 = x0 + 0.1f, y1 = y0 + 0.1f;
            const uint32_t color = 0xFF000000u | (uint32_t(i * 7919) & 0xFFFFFF);
            const Vertex tl{x0, y1, 0.5f, 1, color, 0, 0}, tr{x1, y1, 0.5f, 1, color, 1, 0}, bl{x0, y0, 0.5f, 1, color, 0, 1},
                br{x1, y0, 0.5f, 1, color, 1, 1};
            for (const Vertex& vertex : {tl, tr, bl, bl, tr, br}) g->frame.push_back(vertex);
        }
        return g;
    }();
    if (!gpu->device || !gpu->context || !gpu->target || !gpu->vs || !gpu->ps || !gpu->layout) return nullptr;
    // Other benchmarks make contexts of their own current in between.
    SDL_GL_MakeCurrent(gpu->window, gpu->context);
    return gpu;
}

void Clear(Gpu* g) {
    const float black[4] = {0, 0, 0, 1};
    g->device->ClearColor({g->target, 0, 0}, black, nullptr);
}

uint32_t ReadPixel(Gpu* g, int x, int y) {
    uint32_t pixel = 0;
    g->device->ReadTexture(g->target, 0, 0, {x, y, x + 1, y + 1}, &pixel, 4);
    return pixel;
}

std::vector<uint8_t> ReadAll(Gpu* g) {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    g->device->ReadTexture(g->target, 0, 0, {0, 0, kWidth, kHeight}, out.data(), kWidth * 4);
    return out;
}

void KovraFrame(Gpu* g) {
    Device* d = g->device;
    const TargetView view{g->target, 0, 0};
    d->SetRenderTargets(1, &view, nullptr);
    d->SetViewport({0, 0, kWidth, kHeight, 0, 1});
    d->SetBlendState(nullptr);
    d->SetDepthState(nullptr);
    d->SetRasterState(nullptr);
    d->SetShaders(g->vs, g->ps);
    d->SetInputLayout(g->layout);
    for (int i = 0; i < kDraws; ++i) d->DrawStream(Topology::TriangleList, &g->frame[size_t(i) * 6], 6, sizeof(Vertex));
}

// The same frame in plain GL: its own program, vertex array and buffer, drawn into the same
// texture through its own frame buffer.
struct DirectGl {
    SDL_GLContext context = nullptr;
    GLuint program = 0, vertexArray = 0, buffer = 0, framebuffer = 0;
    static constexpr GLsizeiptr kBytes = 4 << 20;
};

// The direct side's context made current (null when it could not be made); Setup() puts the
// device's back.
DirectGl* DirectSetup(Gpu* g) {
    using namespace win::gpu::gl;
    static DirectGl* direct = [g] {
        auto* p = new DirectGl;
        glFinish();
        p->context = bench::Bench_SharedGlContext(g->window);
        if (!p->context) return p;
        const char* head = "#version 330 core\n#define KV_DEPTH_REMAP 0\n#line 1\n";
        GLuint shaders[2];
        const std::string* texts[2] = {&g->vsText, &g->psText};
        for (int i = 0; i < 2; ++i) {
            shaders[i] = glCreateShader(i ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
            const GLchar* parts[2] = {head, texts[i]->c_str()};
            glShaderSource(shaders[i], 2, parts, nullptr);
            glCompileShader(shaders[i]);
        }
        p->program = glCreateProgram();
        glAttachShader(p->program, shaders[0]);
        glAttachShader(p->program, shaders[1]);
        glBindFragDataLocation(p->program, 0, "oColor0");
        glLinkProgram(p->program);
        glGenVertexArrays(1, &p->vertexArray);
        glBindVertexArray(p->vertexArray);
        glGenBuffers(1, &p->buffer);
        glBindBuffer(GL_ARRAY_BUFFER, p->buffer);
        glBufferData(GL_ARRAY_BUFFER, DirectGl::kBytes, nullptr, GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(5);
        glEnableVertexAttribArray(7);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
        glVertexAttribPointer(5, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(16));
        glVertexAttribPointer(7, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(20));
        glGenFramebuffers(1, &p->framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, p->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->target->name, 0);
        return p;
    }();
    if (!direct->context) return nullptr;
    // What the device drew has reached the shared textures before this context uses them.
    win::gpu::gl::glFinish();
    SDL_GL_MakeCurrent(g->window, direct->context);
    return direct;
}

// One pixel of the target read back on the direct side's context.
uint32_t DirectReadPixel(DirectGl* p) {
    using namespace win::gpu::gl;
    uint32_t pixel = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p->framebuffer);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    return pixel;
}

void DirectFrame(Gpu* g, DirectGl* p) {
    using namespace win::gpu::gl;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p->framebuffer);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glUseProgram(p->program);
    glBindVertexArray(p->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, p->buffer);
    glBufferData(GL_ARRAY_BUFFER, DirectGl::kBytes, nullptr, GL_STREAM_DRAW);
    const GLsizeiptr bytes = 6 * sizeof(Vertex);
    for (int i = 0; i < kDraws; ++i) {
        void* at = glMapBufferRange(GL_ARRAY_BUFFER, i * bytes, bytes,
                                    GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        std::memcpy(at, &g->frame[size_t(i) * 6], static_cast<size_t>(bytes));
        glUnmapBuffer(GL_ARRAY_BUFFER);
        glDrawArrays(GL_TRIANGLES, i * 6, 6);
    }
}

void BM_GpuStreamDraws_Kovra(benchmark::State& state) {
    Gpu* g = Setup();
    if (!g) return state.SkipWithError("no GL device");
    Clear(g);
    KovraFrame(g);
    // Quad 1 (32 x 24 pixels from x 32) and the last quad show their colours (RGBA bytes read back).
    for (int quad : {1, kDraws - 1}) {
        const uint32_t c = g->frame[size_t(quad) * 6].color;
        const uint32_t want = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
        if (ReadPixel(g, (quad % 20) * 32 + 5, (quad / 20) * 24 + 5) != want) return state.SkipWithError("the frame is not drawn");
    }
    for (auto _ : state) {
        KovraFrame(g);
        benchmark::DoNotOptimize(ReadPixel(g, 0, 0));
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_GpuStreamDraws_Kovra)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t>& Picture() {
    static std::vector<uint8_t> picture = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 + (i >> 11));
        return p;
    }();
    return picture;
}

void BM_GpuUploadBgra_Kovra(benchmark::State& state) {
    Gpu* g = Setup();
    if (!g) return state.SkipWithError("no GL device");
    const std::vector<uint8_t>& picture = Picture();
    g->device->UpdateTexture(g->image, 0, 0, nullptr, picture.data(), kWidth * 4);
    std::vector<uint8_t> back(picture.size());
    if (g->device->ReadTexture(g->image, 0, 0, {0, 0, kWidth, kHeight}, back.data(), kWidth * 4) < 0 || back != picture)
        return state.SkipWithError("the upload reads back wrong");
    for (auto _ : state) g->device->UpdateTexture(g->image, 0, 0, nullptr, picture.data(), kWidth * 4);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
}
BENCHMARK(BM_GpuUploadBgra_Kovra)->Unit(benchmark::kMicrosecond);

void BM_GpuUploadBgra_DirectGl(benchmark::State& state) {
    using namespace win::gpu::gl;
    Gpu* g = Setup();
    if (!g) return state.SkipWithError("no GL device");
    const std::vector<uint8_t>& picture = Picture();
    if (!DirectSetup(g)) return state.SkipWithError("no GL context for the direct side");
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g->image->name);
    for (auto _ : state) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
    glFinish();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
    Setup();
}
BENCHMARK(BM_GpuUploadBgra_DirectGl)->Unit(benchmark::kMicrosecond);

// A new pixel shader each time (its text differs, so no cache of the driver knows it): the first
// draw compiles both stages and links them.
void BM_GpuFirstDrawWithANewProgram(benchmark::State& state) {
    Gpu* g = Setup();
    if (!g) return state.SkipWithError("no GL device");
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string text = g->psText + "// " + std::to_string(serial++) + "\n";
        std::vector<uint8_t> code(SHADER_CODE_HEADER + text.size() + 1);
        ShaderCode_Wrap(ShaderStage::Pixel, text.data(), text.size(), code.data());
        Shader *vs = nullptr, *ps = nullptr;
        const std::string vsText = g->vsText + "// " + std::to_string(serial) + "\n";
        std::vector<uint8_t> vcode(SHADER_CODE_HEADER + vsText.size() + 1);
        ShaderCode_Wrap(ShaderStage::Vertex, vsText.data(), vsText.size(), vcode.data());
        g->device->CreateShader(ShaderStage::Vertex, vcode.data(), vcode.size(), &vs);
        g->device->CreateShader(ShaderStage::Pixel, code.data(), code.size(), &ps);
        state.ResumeTiming();
        const TargetView view{g->target, 0, 0};
        g->device->SetRenderTargets(1, &view, nullptr);
        g->device->SetShaders(vs, ps);
        g->device->SetInputLayout(g->layout);
        if (g->device->DrawStream(Topology::TriangleList, g->frame.data(), 6, sizeof(Vertex)) < 0)
            return state.SkipWithError("the new program does not draw");
        benchmark::DoNotOptimize(ReadPixel(g, 0, 0));
        state.PauseTiming();
        g->device->SetShaders(nullptr, nullptr);
        vs->Release();
        ps->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GpuFirstDrawWithANewProgram)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GpuStreamDraws_DirectGl(benchmark::State& state) {
    using namespace win::gpu::gl;
    Gpu* g = Setup();
    if (!g) return state.SkipWithError("no GL device");
    static bool checked = false;
    if (!checked) {
        Clear(g);
        KovraFrame(g);
        const std::vector<uint8_t> ours = ReadAll(g);
        Clear(g);
        DirectGl* p = DirectSetup(g);
        if (!p) return state.SkipWithError("no GL context for the direct side");
        DirectFrame(g, p);
        glFinish();
        Setup();
        if (ReadAll(g) != ours) return state.SkipWithError("the direct frame differs from the device's");
        checked = true;
    }
    DirectGl* p = DirectSetup(g);
    if (!p) return state.SkipWithError("no GL context for the direct side");
    for (auto _ : state) {
        DirectFrame(g, p);
        benchmark::DoNotOptimize(DirectReadPixel(p));
    }
    Setup();
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_GpuStreamDraws_DirectGl)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVRA_REPORT_ROW("GPU: 400 six-vertex stream draws, one frame", "BM_GpuStreamDraws_Kovra", "BM_GpuStreamDraws_DirectGl", 1.1);
KOVRA_REPORT_ROW("GPU: 640 x 480 BGRA upload", "BM_GpuUploadBgra_Kovra", "BM_GpuUploadBgra_DirectGl", 1.1);
