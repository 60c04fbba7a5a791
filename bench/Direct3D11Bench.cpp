// The Direct3D 11 renderer on llvmpipe: its start-up (libraries, factory, device, swap chain,
// formats and standing objects, on a GL context made once before) up to the first present,
// reported alone; a 640 x 480 picture uploaded into a graph texture
// (the CPU conversion and UpdateSubresource) beside a direct glTexSubImage2D of the same
// picture; one present of the sub back buffer (the transfer into the swap chain's buffer and the
// swap) beside SDL's OpenGL renderer copying the same picture from a texture and presenting it.
// Each side checks its picture before it is timed. The benchmarks make their own GL context
// current while they run and put back the one that was current before.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GlImports.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

using namespace win::gpu::gl;

constexpr int kWidth = 640, kHeight = 480;

using bench::KeepCurrentContext;

// The bench window and its GL device, made once: the renderer's devices stand on it.
bench::GlWindow& GlCore() { return bench::Bench_GlWindow(u"KovraD3D11Bench", u"d3d11", kWidth, kHeight); }
win::HWND BenchWindow() { return GlCore().window; }

// The renderer up on the bench window, as the start-up leaves it (window mode, 640 x 480, no
// vertical-blank wait), with its context current; torn down by Down().
struct Renderer {
    bench::BenchScreen screen;

    bool Up() {
        win::HWND window = BenchWindow();
        if (!window || !GlCore().device) return false;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = GlCore().device;
        win::test::Direct3D11_Configure(&setup);
        screen.Enter(window, kWidth, kHeight);
        if (Graphics_D3D11_ShaderCode_LoadBase() != 1) return false;
        return Graphics_D3D11_Startup_CreateObjects() == 0;
    }
    void Down() {
        Graphics_D3D11_Shutdown_ReleaseObjects();
        win::test::Direct3D11_Configure(nullptr);
        g_D3D11AdaptersEnumerated = 0;
        screen.Leave();
    }
    // Up(), then `make` (what the run needs of the device, 0 when made); when either fails the
    // renderer goes down again and the run is skipped.
    template <class Make>
    bool UpOrSkip(benchmark::State& state, Make make) {
        if (Up() && make() == 0) return true;
        Down();
        state.SkipWithError("no Direct3D 11 device");
        return false;
    }
};

// A picture of ARGB8 pixels with something in every row and column.
BaseImage& Picture() {
    static BaseImage picture = [] {
        BaseImage image{};
        BaseImage_CreateARGB8(kWidth, kHeight, &image);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                BaseImage_SetPixelRGBA(&image, x, y, (x * 3 + y) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF, 255);
        return image;
    }();
    return picture;
}

// Texel (x, y) of an R8G8B8A8 texture read back equals the picture's pixel.
bool TextureShowsPicture(win::ID3D11Texture2D* texture) {
    BaseImage out{};
    win::ID3D11Texture2D* holder = nullptr;
    if (Graphics_D3D11_RenderTarget_ReadToImage(texture, nullptr, nullptr, &out, &holder) != 0) return false;
    bool same = true;
    for (int y = 0; y < kHeight && same; y += 7)
        for (int x = 0; x < kWidth && same; x += 5) {
            uint32_t texel;
            std::memcpy(&texel, static_cast<const uint8_t*>(out.pixels) + out.pitch * y + 4 * x, 4);
            const uint32_t argb = BaseImage_GetPixelARGB(&Picture(), x, y);
            const uint32_t rgba = (argb & 0xFF00FF00u) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
            same = texel == rgba;
        }
    D3D11Api_Texture2D_Release(holder);
    return same;
}

void BM_D3D11_StartupToFirstPresent(benchmark::State& state) {
    KeepCurrentContext keep;
    for (auto _ : state) {
        Renderer renderer;
        const auto t0 = std::chrono::steady_clock::now();
        const bool up = renderer.Up() && Graphics_D3D11_PresentFrame() == 0;
        const auto t1 = std::chrono::steady_clock::now();
        renderer.Down();
        if (!up) return state.SkipWithError("the Direct3D 11 start-up failed");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_StartupToFirstPresent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A 640 x 480 graph of format 0 (R8G8B8A8) in one piece of its own size.
struct Graph {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY entry{};
    Graph() {
        image.request.hardware = 1;
        image.width = kWidth;
        image.height = kHeight;
        image.pieceCount = 1;
        image.pieces = &piece;
        piece = {&objects, 0, 0, kWidth, kHeight, kWidth, kHeight};
        entry.image = &image;
    }
};

void BM_D3D11_Upload640x480_Kovra(benchmark::State& state) {
    KeepCurrentContext keep;
    Renderer renderer;
    Graph graph;
    if (!renderer.UpOrSkip(state, [&] { return Graphics_D3D11_Texture_CreateImageTextures(&graph.image, 0); })) return;
    const win::RECT all{0, 0, kWidth, kHeight};
    auto upload = [&] {
        return Graphics_D3D11_Texture_TransferImage(&all, 0, 0, &graph.entry, &Picture(), nullptr, 0, 0, 1, 0);
    };
    if (upload() != 0 || !TextureShowsPicture(graph.objects.texture)) {
        state.SkipWithError("the upload reads back wrong");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(upload());
        // Every upload has reached the texture before the clock stops.
        glFinish();
        state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
    }
    Graphics_D3D11_Texture_ReleaseImageTextures(&graph.image);
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_Upload640x480_Kovra)->Unit(benchmark::kMicrosecond);

// The same picture with GL converting it (BGRA bytes into the RGBA texture) in one call.
void BM_D3D11_Upload640x480_DirectGl(benchmark::State& state) {
    KeepCurrentContext keep;
    Renderer renderer;
    Graph graph;
    if (!renderer.UpOrSkip(state, [&] { return Graphics_D3D11_Texture_CreateImageTextures(&graph.image, 0); })) return;
    glActiveTexture(GL_TEXTURE0 + 20);
    glBindTexture(GL_TEXTURE_2D, graph.objects.texture->texture->name);
    auto upload = [] {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, Picture().pixels);
    };
    upload();
    if (!TextureShowsPicture(graph.objects.texture)) {
        state.SkipWithError("the upload reads back wrong");
    } else {
        glActiveTexture(GL_TEXTURE0 + 20);
        glBindTexture(GL_TEXTURE_2D, graph.objects.texture->texture->name);
        for (auto _ : state) upload();
        glFinish();
        state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    Graphics_D3D11_Texture_ReleaseImageTextures(&graph.image);
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_Upload640x480_DirectGl)->Unit(benchmark::kMicrosecond);

void BM_D3D11_PresentSubBackBuffer_Kovra(benchmark::State& state) {
    KeepCurrentContext keep;
    Renderer renderer;
    if (!renderer.UpOrSkip(state, Graphics_D3D11_SubBackBuffer_Create)) return;
    // The picture in the sub back buffer, as a frame's drawing leaves it.
    std::vector<uint32_t> rgba(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t argb = BaseImage_GetPixelARGB(&Picture(), x, y);
            rgba[static_cast<size_t>(y) * kWidth + x] = (argb & 0xFF00FF00u) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
        }
    D3D11Api_Context_UpdateSubresource(g_D3D11SubBackBuffer.texture, 0, nullptr, rgba.data(), kWidth * 4, 0);
    if (Graphics_D3D11_PresentFrame() != 0 || !TextureShowsPicture(g_D3D11SwapChains[0].buffer)) {
        state.SkipWithError("the swap chain's buffer differs from the picture");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(Graphics_D3D11_PresentFrame());
        glFinish();
        state.SetItemsProcessed(state.iterations());
    }
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_PresentSubBackBuffer_Kovra)->Unit(benchmark::kMicrosecond);

// SDL's OpenGL renderer on a window of its own, batching: the picture in a static texture (SDL's
// default scaling), copied to the whole window and presented.
void BM_D3D11_PresentSubBackBuffer_SdlRendererGl(benchmark::State& state) {
    KeepCurrentContext keep;
    SDL_Window* window = SDL_CreateWindow("sdl-gl", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = bench::Bench_SdlRenderer(window, "opengl");
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kWidth, kHeight) : nullptr;
    // glFinish through the core's entry points, resolved here in case no device of ours ran first.
    if (!texture || !LoadImports()) {
        state.SkipWithError(!texture ? SDL_GetError() : "no GL entry points");
    } else {
        SDL_UpdateTexture(texture, nullptr, Picture().pixels, Picture().pitch);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        std::vector<uint32_t> read(static_cast<size_t>(kWidth) * kHeight);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, read.data(), kWidth * 4);
        bool same = true;
        for (int y = 0; y < kHeight && same; y += 7)
            for (int x = 0; x < kWidth && same; x += 5)
                same = read[static_cast<size_t>(y) * kWidth + x] == BaseImage_GetPixelARGB(&Picture(), x, y);
        if (!same) {
            state.SkipWithError("the peer's picture differs");
        } else {
            SDL_RenderPresent(renderer);
            for (auto _ : state) {
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
            }
            glFinish();
            state.SetItemsProcessed(state.iterations());
        }
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    bench::Peer_DestroyWindow(window);
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_PresentSubBackBuffer_SdlRendererGl)->Unit(benchmark::kMicrosecond);

KOVRA_SOFTWARE_RUN_ROW("Direct3D 11 start-up to the first present", "BM_D3D11_StartupToFirstPresent/iterations:5/manual_time",
                       "", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 11 upload of a 640 x 480 picture", "BM_D3D11_Upload640x480_Kovra",
                       "BM_D3D11_Upload640x480_DirectGl", 1.2);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 11 present of the sub back buffer", "BM_D3D11_PresentSubBackBuffer_Kovra",
                       "BM_D3D11_PresentSubBackBuffer_SdlRendererGl", 1.1);

}  // namespace
