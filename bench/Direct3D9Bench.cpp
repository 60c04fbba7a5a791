// The Direct3D 9 renderer on llvmpipe: its start-up (library, DirectDraw object with its emulated
// vertical blank and the calibration over it, Direct3D object, device, formats, back-buffer
// timing, depth buffer, initial state) up to the first present, reported alone; a 640 x 480
// picture uploaded into a graph texture through the texture pool (CPU conversion into a pooled
// SYSTEMMEM texture and UpdateTexture) beside a direct glTexSubImage2D of the same picture; one
// present of the back buffer beside the Direct3D 11 renderer's present of the same frame. Each
// side checks its picture before it is timed; the devices stand on one GL context made once.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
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

// Window, screen, picture and graph all share this size, so uploads and presents copy pixel for
// pixel without scaling.
constexpr int kWidth = 640, kHeight = 480;

using bench::KeepCurrentContext;

bench::GlWindow& GlCore() { return bench::Bench_GlWindow(u"KovraD3D9Bench", u"d3d9", kWidth, kHeight); }
win::HWND BenchWindow() { return GlCore().window; }

// The engine state both renderers start from: window mode on the bench window, 640 x 480, 32
// bits, no vertical-blank wait in presents.
struct Screen {
    bench::BenchScreen screen;
    bool Enter() {
        if (!bench::Engine_Started()) return false;
        win::HWND window = BenchWindow();
        if (!window || !GlCore().device) return false;
        screen.Enter(window, kWidth, kHeight);
        return true;
    }
    void Leave() { screen.Leave(); }
};

// Up and Down work as a pair around one run, and the benchmarks call Down after a failed Up as
// well.
struct D3D9Renderer {
    Screen screen;
    bool Up() {
        if (!screen.Enter()) return false;
        win::test::Direct3D9Setup setup;
        // The renderer's textures then live on the bench's own GL device, which is what lets
        // CoreTextureShowsPicture read them and the plain GL upload use their names.
        setup.sharedDevice = GlCore().device;
        win::test::Direct3D9_Configure(&setup);
        if (Graphics_D3D9_CreateDeviceObjects() != 0) return false;
        Graphics_D3D9_Device_SetInitialState();
        return true;
    }
    // The pools are emptied while the device still exists, then the device objects go. The global
    // state is wiped after that because it holds pointers, such as the back buffer, that the
    // releases may need.
    void Down() {
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_ReleaseDeviceObjects();
        Graphics_D3D9_ShaderPackages_Close();
        Graphics_D3D9_StateCache_Reset();
        win::test::Direct3D9_Configure(nullptr);
        g_D3D9 = D3D9_DEVICE_STATE{};
        // Has to follow the assignment above, which would overwrite it.
        g_D3D9.vblankPeriod = -1;
        screen.Leave();
    }
};

struct D3D11Renderer {
    Screen screen;
    bool Up() {
        if (!screen.Enter()) return false;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = GlCore().device;
        win::test::Direct3D11_Configure(&setup);
        // The success values differ: this call returns 1 when it worked, the next one 0.
        if (Graphics_D3D11_ShaderCode_LoadBase() != 1) return false;
        return Graphics_D3D11_Startup_CreateObjects() == 0;
    }
    void Down() {
        Graphics_D3D11_Shutdown_ReleaseObjects();
        win::test::Direct3D11_Configure(nullptr);
        // Cleared by hand so that a later Up does not start with the mark left by this run.
        g_D3D11AdaptersEnumerated = 0;
        screen.Leave();
    }
};

// Made on the first call and then shared by the benchmarks. Those that use it call it before their
// timed loop, so making it is never timed.
BaseImage& Picture() {
    static BaseImage picture = [] {
        BaseImage image{};
        BaseImage_CreateARGB8(kWidth, kHeight, &image);
        // Each channel has its own formula, so swapped channels or shifted rows show up in the
        // check. At x = 100, y = 50 red is 350 & 0xFF = 94, green 250 and blue 100 ^ 50 = 86.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                BaseImage_SetPixelRGBA(&image, x, y, (x * 3 + y) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF, 255);
        return image;
    }();
    return picture;
}

// Every 7th row and 5th column of a core texture of B, G, R, A bytes equals the picture.
bool CoreTextureShowsPicture(win::gpu::Texture* texture) {
    std::vector<uint32_t> read(static_cast<size_t>(kWidth) * kHeight);
    if (GlCore().device->ReadTexture(texture, 0, 0, win::gpu::Rect{0, 0, kWidth, kHeight}, read.data(), kWidth * 4) < 0)
        return false;
    // Samples 69 rows by 128 columns, 8,832 pixels. Alpha is masked off, so just the 24 colour
    // bits have to agree.
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 5)
            if ((read[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFF) != (BaseImage_GetPixelARGB(&Picture(), x, y) & 0xFFFFFF))
                return false;
    return true;
}

// Each iteration starts a fresh renderer and tears it down outside the clock. The time ends when
// the present returns, with no glFinish. Down runs before the result is looked at, so a failed
// start is cleaned up too.
void BM_D3D9_StartupToFirstPresent(benchmark::State& state) {
    KeepCurrentContext keep;
    for (auto _ : state) {
        D3D9Renderer renderer;
        const auto t0 = std::chrono::steady_clock::now();
        const bool up = renderer.Up() && Graphics_D3D9_PresentFrame() == 0;
        const auto t1 = std::chrono::steady_clock::now();
        renderer.Down();
        if (!up) return state.SkipWithError("the Direct3D 9 start-up failed");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
// The fixed count and the manual time become part of the benchmark's registered name, which the
// report row at the end spells out; change them together.
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_StartupToFirstPresent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A 640 x 480 graph in one piece of its own size, of the engine format the start-up gave
// A8R8G8B8.
struct Graph {
    // Make links these members by address (entry to image and piece, image to piece, piece to
    // objects), so a Graph must not be copied or moved afterwards.
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D9_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY entry{};
    bool Make() {
        // Stays -1 if none of the 36 engine formats is A8R8G8B8, and Make then fails. The first
        // match wins.
        image.formatNumber = -1;
        for (int i = 0; i < 36; ++i)
            if (g_D3D9Formats.formats[i] == win::D3DFMT_A8R8G8B8) {
                image.formatNumber = i;
                break;
            }
        if (image.formatNumber < 0) return false;
        image.request.hardware = 1;
        image.request.alpha = 1;
        image.width = kWidth;
        image.height = kHeight;
        image.mipLevels = 1;
        image.pieceCount = 1;
        image.pieces = &piece;
        piece = {&objects, 0, 0, kWidth, kHeight, kWidth, kHeight};
        entry.image = &image;
        entry.width = kWidth;
        entry.height = kHeight;
        entry.drawPieceCount = 1;
        entry.drawPieces[0].width = kWidth;
        entry.drawPieces[0].height = kHeight;
        entry.drawPieces[0].piece = &piece;
        // The core texture is checked as well because the benchmarks use it without a test of
        // their own.
        return Graphics_D3D9_Texture_CreateImageTextures(&image, 0) == 0 && objects.texture && objects.texture->core;
    }
};

void BM_D3D9_Upload640x480_Kovra(benchmark::State& state) {
    KeepCurrentContext keep;
    D3D9Renderer renderer;
    Graph graph;
    if (!renderer.Up() || !graph.Make()) {
        renderer.Down();
        return state.SkipWithError("no Direct3D 9 device");
    }
    const win::RECT all{0, 0, kWidth, kHeight};
    auto upload = [&] {
        return Graphics_D3D9_Texture_TransferImage(&all, 0, 0, &graph.entry, &Picture(), nullptr, 0, 0, 1, 0);
    };
    // The first upload runs outside the timing and is read back; the timed ones repeat it with the
    // same arguments.
    if (upload() != 0 || !CoreTextureShowsPicture(graph.objects.texture->core)) {
        state.SkipWithError("the upload reads back wrong");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(upload());
        // The timer has stopped with the loop, so this wait is not measured; it finishes pending
        // GL work before the textures are released.
        glFinish();
        // 640 * 480 * 4 = 1,228,800 bytes for each iteration.
        state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
    }
    // The graph's textures belong to the device, so they go before Down releases it.
    Graphics_D3D9_Texture_ReleaseImageTextures(&graph.image);
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_Upload640x480_Kovra)->Unit(benchmark::kMicrosecond);

// Uses the same renderer and the same kind of graph texture as the Kovra upload, but writes to the
// GL texture directly, without the pool or the conversion.
void BM_D3D9_Upload640x480_DirectGl(benchmark::State& state) {
    KeepCurrentContext keep;
    D3D9Renderer renderer;
    Graph graph;
    if (!renderer.Up() || !graph.Make()) {
        renderer.Down();
        return state.SkipWithError("no Direct3D 9 device");
    }
    const GLuint name = graph.objects.texture->core->name;
    auto upload = [name] {
        // Choosing the unit each time keeps the bind independent of whichever unit the renderer
        // left active.
        glActiveTexture(GL_TEXTURE0 + 20);
        glBindTexture(GL_TEXTURE_2D, name);
        // No pitch is passed: with GL's default unpack state rows are read 640 * 4 = 2,560 bytes
        // apart, so the picture's pitch must be exactly that. GL_BGRA matches its B, G, R, A
        // bytes.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, Picture().pixels);
    };
    upload();
    if (!CoreTextureShowsPicture(graph.objects.texture->core)) {
        state.SkipWithError("the upload reads back wrong");
    } else {
        for (auto _ : state) upload();
        glFinish();
        state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
    }
    // After the timed loop unit 20 is still active, so this takes the texture off it before the
    // texture is released.
    glBindTexture(GL_TEXTURE_2D, 0);
    Graphics_D3D9_Texture_ReleaseImageTextures(&graph.image);
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_Upload640x480_DirectGl)->Unit(benchmark::kMicrosecond);

// One frame's present: the picture in the back buffer, shown in the window.
void BM_D3D9_Present_Kovra(benchmark::State& state) {
    KeepCurrentContext keep;
    D3D9Renderer renderer;
    if (!renderer.Up()) {
        renderer.Down();
        return state.SkipWithError("no Direct3D 9 device");
    }
    win::IDirect3DSurface9* back = g_D3D9.backBuffer;
    // The picture is written once, straight into the back buffer's core texture. The check after
    // the first present shows that presenting leaves it there, so the timed presents need no new
    // upload.
    GlCore().device->UpdateTexture(back->core, 0, 0, nullptr, Picture().pixels, Picture().pitch);
    if (Graphics_D3D9_PresentFrame() != 0 || !CoreTextureShowsPicture(back->core)) {
        state.SkipWithError("the back buffer differs from the picture");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(Graphics_D3D9_PresentFrame());
        glFinish();
        state.SetItemsProcessed(state.iterations());
    }
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_Present_Kovra)->Unit(benchmark::kMicrosecond);

// The Direct3D 11 renderer presenting the same frame from its sub back buffer.
void BM_D3D9_Present_D3D11(benchmark::State& state) {
    KeepCurrentContext keep;
    D3D11Renderer renderer;
    // The sub back buffer is not part of Up and has to be made after it, since it needs the
    // device.
    if (!renderer.Up() || Graphics_D3D11_SubBackBuffer_Create() != 0) {
        renderer.Down();
        return state.SkipWithError("no Direct3D 11 device");
    }
    std::vector<uint32_t> rgba(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t argb = BaseImage_GetPixelARGB(&Picture(), x, y);
            // Swaps red and blue and keeps alpha and green: 0xFF112233 becomes 0xFF332211, which
            // lies in memory as R, G, B, A bytes on a little-endian machine.
            rgba[static_cast<size_t>(y) * kWidth + x] = (argb & 0xFF00FF00u) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
        }
    D3D11Api_Context_UpdateSubresource(g_D3D11SubBackBuffer.texture, 0, nullptr, rgba.data(), kWidth * 4, 0);
    // The first present stays outside the timing, and a nonzero result skips the loop.
    if (Graphics_D3D11_PresentFrame() != 0) {
        state.SkipWithError("the Direct3D 11 present failed");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(Graphics_D3D11_PresentFrame());
        glFinish();
        state.SetItemsProcessed(state.iterations());
    }
    renderer.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_Present_D3D11)->Unit(benchmark::kMicrosecond);

// The name must equal the registered one with its suffixes, or the row finds no result.
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 start-up to the first present", "BM_D3D9_StartupToFirstPresent/iterations:5/manual_time", "",
                       0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 upload of a 640 x 480 picture through the texture pool", "BM_D3D9_Upload640x480_Kovra",
                       "BM_D3D9_Upload640x480_DirectGl", 1.3);
// Neither benchmark fixes its iterations or uses manual time, so their names carry no suffix here.
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 present of one frame", "BM_D3D9_Present_Kovra", "BM_D3D9_Present_D3D11", 1.2);

}  // namespace
