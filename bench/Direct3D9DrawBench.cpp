// The Direct3D 9 renderer's sprite drawing on llvmpipe: one frame of 1,000 alpha-blended 32 x 32
// sprites of one texture (cleared, drawn through the image draw and its vertex batch, flushed and
// finished) on the fixed-function road and on the base pixel shaders, beside SDL's OpenGL
// renderer copying the same sprite 1,000 times with blending on the same driver. Each side checks one sprite's pixels before it
// is timed.
#include "BenchReport.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/GraphicsD3D9.h"
#include "Main/Windows/GraphicsD3D9Batch.h"
#include "Main/Windows/GraphicsD3D9Draw.h"
#include "Main/Windows/GraphicsD3D9DrawMode.h"
#include "Main/Windows/GraphicsD3D9Shader.h"
#include "Main/Windows/GraphicsD3D9StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GlImports.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Kovra;

namespace {

using namespace win::gpu::gl;

constexpr int kWidth = 640, kHeight = 480, kSprites = 1000, kSize = 32;

struct KeepCurrentContext {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    ~KeepCurrentContext() {
        if (window && context) SDL_GL_MakeCurrent(window, context);
    }
};

// The sprite: a colour ramp whose alpha falls off towards the edge, with a transparent corner.
uint32_t SpritePixel(int x, int y) {
    const int d = std::max(std::abs(2 * x - kSize + 1), std::abs(2 * y - kSize + 1));
    const uint32_t alpha = x + y < 4 ? 0 : static_cast<uint32_t>(255 - d * 3);
    return alpha << 24 | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x80;
}
int SpriteX(int i) { return (i * 37) % (kWidth - kSize); }
int SpriteY(int i) { return (i * 53) % (kHeight - kSize); }

// The renderer on a window of its own, drawing with the fixed-function stages or the base pixel
// shaders; a 32 x 32 graph.
struct Renderer {
    bool shaders = false;
    win::HWND window = nullptr;
    std::unique_ptr<GRAPHICS_STATE> saved;
    D3D9_FORMAT_TABLE savedFormats{};
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D9_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY graph{};
    bool made = false;

    bool Up() {
        win::WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = win::DefWindowProcW;
        c.lpszClassName = u"KovraD3D9DrawBench";
        win::RegisterClassExW(&c);
        window = win::CreateWindowExW(0, c.lpszClassName, u"d3d9", win::WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                      nullptr, nullptr);
        if (!window) return false;
        win::ShowWindow(window, win::SW_SHOW);
        saved = std::make_unique<GRAPHICS_STATE>(g_Graphics);
        savedFormats = g_D3D9Formats;
        win::test::Direct3D9_Configure(nullptr);
        win::IDirect3D9Ex* ex = nullptr;
        if (win::Direct3DCreate9Ex(win::D3D_SDK_VERSION, &ex) != win::S_OK) return false;
        g_D3D9.direct3D = g_D3D9.direct3DEx = ex;
        win::D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = kWidth;
        p.BackBufferHeight = kHeight;
        p.BackBufferFormat = win::D3DFMT_X8R8G8B8;
        p.Windowed = win::TRUE;
        p.hDeviceWindow = window;
        p.PresentationInterval = win::D3DPRESENT_INTERVAL_IMMEDIATE;
        win::IDirect3DDevice9Ex* device = nullptr;
        if (ex->CreateDeviceEx(0, win::D3DDEVTYPE_HAL, window, win::D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                               &device) != win::S_OK)
            return false;
        g_D3D9.device = g_D3D9.deviceEx = device;
        g_D3D9.backBufferFormat = win::D3DFMT_X8R8G8B8;
        if (device->GetBackBuffer(0, 0, win::D3DBACKBUFFER_TYPE_MONO, &g_D3D9.backBuffer) != win::S_OK) return false;
        g_D3D9.textureStages = 8;
        g_D3D9Formats.formats[1] = win::D3DFMT_A8R8G8B8;
        GRAPHICS_STATE& g = g_Graphics;
        g.screenWidth = g.targetWidth = kWidth;
        g.screenHeight = g.targetHeight = kHeight;
        g.drawTargets[0] = SCREEN_BACK;
        g.drawArea = win::RECT{0, 0, kWidth, kHeight};
        const float area[4] = {0, 0, float(kWidth), float(kHeight)};
        std::memcpy(g.drawAreaF, area, sizeof(area));
        g.depthOf2DVertices = 0.2f;
        g.brightColor = 0xFFFFFF;
        g.blendMode = BLENDING_ALPHA;
        g.blendParameter = 255;
        g.alphaTestMode = -1;
        g.textureFilter = 0;
        g.blendGraph = -1;
        g.depth2D = DEPTH_SETTINGS{};
        g.backgroundRed = g.backgroundGreen = g.backgroundBlue = 0;
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants);
        Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 1);
        g_D3D9.vertexShader20 = g_D3D9.pixelShader20 = shaders ? 1 : 0;
        Graphics_D3D9_BaseShaders_Create();
        if (g_Graphics.programmableShaders != (shaders ? 1 : 0)) return false;
        Graphics_D3D9_Device_SetInitialState();
        Graphics_D3D9_Device_UpdateDrawColor();
        // The graph.
        image.request.hardware = 1;
        image.request.alpha = 1;
        image.formatNumber = 1;
        image.mipLevels = 1;
        image.pieceCount = 1;
        image.pieces = &piece;
        piece = GRAPH_TEXTURE_PIECE{&objects, 0, 0, kSize, kSize, kSize, kSize};
        graph.image = &image;
        graph.width = graph.height = kSize;
        graph.drawPieceCount = 1;
        const float s = float(kSize);
        graph.drawPieces[0] = GRAPH_DRAW_PIECE{0, 0, 0, 0, kSize, kSize, {{0, 0, 0, 0}, {s, 0, 1, 0}, {0, s, 0, 1}, {s, s, 1, 1}},
                                               {1, 1, 1, 0}, &piece};
        if (Graphics_D3D9_Texture_CreateImageTextures(&image, 0) != 0) return false;
        made = true;
        std::vector<uint32_t> pixels(kSize * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) pixels[y * kSize + x] = SpritePixel(x, y);
        BaseImage color{};
        PixelFormat_SetARGB8(&color.format);
        color.width = color.height = kSize;
        color.pitch = kSize * 4;
        color.pixels = pixels.data();
        const win::RECT source{0, 0, kSize, kSize};
        return Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &graph, &color, nullptr, 0, 0, 1, 0) == 0;
    }
    void Frame() {
        Graphics_D3D9_DrawTarget_Clear(nullptr);
        for (int i = 0; i < kSprites; ++i) {
            const int x = SpriteX(i), y = SpriteY(i);
            Graphics_D3D9_DrawImage(x, y, float(x), float(y), &graph, nullptr, 1, 1);
        }
        Graphics_D3D9_Batch_Flush(0);
    }
    // The first sprite alone over black: each pixel its colour times its alpha, within 1.
    bool Checks() {
        Graphics_D3D9_DrawTarget_Clear(nullptr);
        Graphics_D3D9_DrawImage(0, 0, 0, 0, &graph, nullptr, 1, 1);
        Graphics_D3D9_Batch_Flush(0);
        const win::RECT all{0, 0, kSize, kSize};
        BaseImage out{};
        if (Graphics_D3D9_DrawTarget_Lock(&all, &out, SCREEN_BACK, nullptr, 0, 1, 0) != 0) return false;
        bool same = true;
        for (int y = 0; y < kSize && same; ++y)
            for (int x = 0; x < kSize && same; ++x) {
                uint32_t got;
                std::memcpy(&got, static_cast<const uint8_t*>(out.pixels) + out.pitch * y + 4 * x, 4);
                const uint32_t want = SpritePixel(x, y), a = want >> 24;
                for (int c = 0; c < 3 && same; ++c) {
                    const int w = int((want >> (8 * c) & 0xFF) * a / 255), h = int(got >> (8 * c) & 0xFF);
                    same = std::abs(w - h) <= 1;
                }
            }
        Graphics_D3D9_UnlockDrawTarget();
        return same;
    }
    void Down() {
        if (made) Graphics_D3D9_Texture_ReleaseImageTextures(&image);
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_BaseShaders_Release();
        Graphics_D3D9_ShaderPackages_Close();
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        Graphics_WorkBuffer_FreeAll();
        if (g_D3D9.backBuffer) g_D3D9.backBuffer->Release();
        if (g_D3D9.device) g_D3D9.device->Release();
        if (g_D3D9.direct3D) g_D3D9.direct3D->Release();
        g_D3D9 = D3D9_DEVICE_STATE{};
        g_D3D9.vblankPeriod = -1;
        g_D3D9Formats = savedFormats;
        if (saved) g_Graphics = *saved;
        if (window) win::DestroyWindow(window);
    }
};

void Sprites1000(benchmark::State& state, bool shaders) {
    KeepCurrentContext keep;
    Renderer r;
    r.shaders = shaders;
    if (!r.Up()) {
        r.Down();
        return state.SkipWithError("no Direct3D 9 device");
    }
    if (!r.Checks()) {
        r.Down();
        return state.SkipWithError("the sprite's pixels differ");
    }
    for (auto _ : state) {
        r.Frame();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
    r.Down();
}
void BM_D3D9_Sprites1000_FixedFunction(benchmark::State& state) { Sprites1000(state, false); }
BENCHMARK(BM_D3D9_Sprites1000_FixedFunction)->Unit(benchmark::kMillisecond);
void BM_D3D9_Sprites1000_Shaders(benchmark::State& state) { Sprites1000(state, true); }
BENCHMARK(BM_D3D9_Sprites1000_Shaders)->Unit(benchmark::kMillisecond);

// SDL's OpenGL renderer: the same sprite in a blended static texture, copied 1,000 times.
void BM_D3D9_Sprites1000_SdlRenderCopy(benchmark::State& state) {
    KeepCurrentContext keep;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Window* window = SDL_CreateWindow("sdl-gl", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSize, kSize) : nullptr;
    SDL_RendererInfo info{};
    if (renderer) SDL_GetRendererInfo(renderer, &info);
    // glFinish through the core's entry points, resolved here in case no device of ours ran first.
    if (!texture || std::strcmp(info.name, "opengl") != 0 || !LoadImports()) {
        state.SkipWithError(!texture ? SDL_GetError() : std::strcmp(info.name, "opengl") ? "SDL chose no OpenGL renderer"
                                                                                          : "no GL entry points");
    } else {
        std::vector<uint32_t> pixels(kSize * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) pixels[y * kSize + x] = SpritePixel(x, y);
        SDL_UpdateTexture(texture, nullptr, pixels.data(), kSize * 4);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
        const auto frame = [&] {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            for (int i = 0; i < kSprites; ++i) {
                const SDL_Rect to{SpriteX(i), SpriteY(i), kSize, kSize};
                SDL_RenderCopy(renderer, texture, nullptr, &to);
            }
            SDL_RenderFlush(renderer);
        };
        // The first sprite alone over black, as the renderer's side checks it.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const SDL_Rect first{0, 0, kSize, kSize};
        SDL_RenderCopy(renderer, texture, nullptr, &first);
        std::vector<uint32_t> read(kSize * kSize);
        SDL_RenderReadPixels(renderer, &first, SDL_PIXELFORMAT_ARGB8888, read.data(), kSize * 4);
        bool same = true;
        for (int i = 0; i < kSize * kSize && same; ++i) {
            const uint32_t want = pixels[i], a = want >> 24;
            for (int c = 0; c < 3 && same; ++c)
                same = std::abs(int((want >> (8 * c) & 0xFF) * a / 255) - int(read[i] >> (8 * c) & 0xFF)) <= 1;
        }
        if (!same) {
            state.SkipWithError("the peer's sprite differs");
        } else {
            for (auto _ : state) {
                frame();
                glFinish();
            }
            state.SetItemsProcessed(state.iterations() * kSprites);
        }
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
}
BENCHMARK(BM_D3D9_Sprites1000_SdlRenderCopy)->Unit(benchmark::kMillisecond);

KOVRA_REPORT_ROW("Direct3D 9 frame of 1,000 alpha sprites (fixed-function stages)",
                 "BM_D3D9_Sprites1000_FixedFunction", "BM_D3D9_Sprites1000_SdlRenderCopy", 1.0);
KOVRA_REPORT_ROW("Direct3D 9 frame of 1,000 alpha sprites (base pixel shaders)", "BM_D3D9_Sprites1000_Shaders",
                 "BM_D3D9_Sprites1000_SdlRenderCopy", 1.0);

}  // namespace
