// The Direct3D 9 renderer's sprite drawing on llvmpipe: one frame of 1,000 alpha-blended 32 x 32
// sprites (cleared, drawn through the image draw and its vertex batch, flushed and finished), all
// of one graph or alternating between two graphs so that every draw changes the texture, on the
// fixed-function road and on the base pixel shaders; beside SDL's OpenGL renderer copying the same
// sprites with blending on the same driver, and beside the Direct3D 11 renderer drawing the same
// frame through its image draw and batch into a target of the same size. Each side checks both
// sprites' pixels before it is timed, and the middle of the timed frame's last sprite after. The
// floor beside them: each frame's own calls replayed in plain GL (GlReplay.h).
#include "BenchReport.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "BenchD3D11.h"
#include "BenchEngine.h"
#include "GlReplay.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GlImports.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

using namespace win::gpu::gl;

// A sprite's ramps multiply a coordinate by 8, so 31 * 8 = 248 just fits a byte. A larger kSize
// would spill one channel into the next in SpritePixel, and its edge alpha would keep falling by 3
// a step.
constexpr int kWidth = 640, kHeight = 480, kSprites = 1000, kSize = 32;

// Remembers the GL window and context that are current when it is built and makes them current
// again when it goes out of scope. The benchmarks declare it before their renderer, so it is
// destroyed after it. If nothing was current at the start, the destructor changes nothing.
struct KeepCurrentContext {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    ~KeepCurrentContext() {
        if (window && context) SDL_GL_MakeCurrent(window, context);
    }
};

// Sprite k: a colour ramp whose alpha falls off towards the edge, with a transparent corner; the
// second sprite carries the ramp in other channels.
uint32_t SpritePixel(int k, int x, int y) {
    // d is the larger of the two distances from the centre, in half pixels: 1 at x or y = 15 and
    // 16, 31 on the border. Alpha so runs from 255 - 3 = 252 in the middle to 255 - 93 = 162 at
    // the edge.
    const int d = std::max(std::abs(2 * x - kSize + 1), std::abs(2 * y - kSize + 1));
    // x + y < 4 cuts out ten pixels at the top left. Their colour channels stay non-zero, so a
    // draw that ignores alpha shows up there against the black background.
    const uint32_t alpha = x + y < 4 ? 0 : static_cast<uint32_t>(255 - d * 3);
    // Sprite 0 has red rising with x and blue fixed at 0x80; sprite 1 swaps these two. Green rises
    // with y in both. A red and blue swap, or the wrong texture, therefore changes the pixels.
    const uint32_t ramp = k == 0 ? uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x80
                                 : 0x800000u | uint32_t(y * 8) << 8 | uint32_t(x * 8);
    // Packed as 0xAARRGGBB, the layout that the Direct3D 9 and SDL sides upload as it is and that
    // the Direct3D 11 side reorders into bytes.
    return alpha << 24 | ramp;
}
std::vector<uint32_t> SpritePixels(int k) {
    std::vector<uint32_t> pixels(kSize * kSize);
    // Rows run from the top down without padding, so the uploads use a pitch of kSize * 4 bytes.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) pixels[y * kSize + x] = SpritePixel(k, x, y);
    return pixels;
}
// Where the frame's sprites go, and which of the two they are.
int SpriteX(int i) { return (i * 37) % (kWidth - kSize); }
// The remainders keep a sprite wholly on screen: y is at most 447, and 447 + 32 = 479. The steps
// 37 and 53 share no factor with 608 and 448, so the pair of positions repeats only after 8,512
// sprites and no two of the 1,000 land on the same place.
int SpriteY(int i) { return (i * 53) % (kHeight - kSize); }
// Alternating, even draws take sprite 0 and odd draws sprite 1, so neighbouring draws always
// differ in texture.
int SpriteOf(int i, bool alternate) { return alternate ? i & 1 : 0; }
// The sprites' places in the pixel check: sprite 0 at (0, 0), sprite 1 at (kCheckX, 0).
constexpr int kCheckX = 40;

// Each pixel of sprite k read back at (x0, 0) over black: its colour times its alpha, within 1.
// `at(x, y)` gives the read pixel as 0xRRGGBB.
template <typename At>
bool ShowsSprite(int k, int x0, At at) {
    // k chooses the expected sprite and x0 shifts only the place that is read, so the same test
    // serves both sprites of one picture.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // The expected pixel is recomputed from the formula and not taken from the uploaded
            // data, so an upload error is caught as well as a drawing error.
            const uint32_t want = SpritePixel(k, x, y), a = want >> 24, got = at(x0 + x, y);
            // For sprite 0 at (16, 16), red is 128 and alpha 252: 128 * 252 / 255 gives 126 after
            // truncation, and 125 to 127 pass. The margin covers drivers that round instead. Only
            // the low three bytes are compared, so `at` may leave anything in the top byte.
            for (int c = 0; c < 3; ++c)
                if (std::abs(int((want >> (8 * c) & 0xFF) * a / 255) - int(got >> (8 * c) & 0xFF)) > 1) return false;
        }
    return true;
}

// The frame's pixel at (px, py) over black (0xRRGGBB): every sprite over it blended in order.
uint32_t FramePixel(int px, int py, bool alternate) {
    // The channels are kept as doubles, blue first, so no rounding builds up here; the rounding of
    // the real target is allowed for in ShowsLastSprite.
    double c[3] = {0, 0, 0};
    // The loop must follow the drawing order of the frames, since source-over blending gives
    // another result when the order changes.
    for (int i = 0; i < kSprites; ++i) {
        const int x = px - SpriteX(i), y = py - SpriteY(i);
        // Sprites that do not cover the point are passed over; x and y are positions inside the
        // sprite from here on.
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) continue;
        const uint32_t p = SpritePixel(SpriteOf(i, alternate), x, y);
        const double a = (p >> 24) / 255.0;
        // Source-over: the new colour weighted by its alpha plus what lies below weighted by the
        // rest. At alpha 252 the layers below keep only 3 / 255 of their value.
        for (int k = 0; k < 3; ++k) c[k] = (p >> (8 * k) & 0xFF) * a + c[k] * (1 - a);
    }
    uint32_t rgb = 0;
    // Adding 0.5 rounds to the nearest integer. The blend is a weighted mean of byte values, so a
    // channel cannot pass 255 and run into its neighbour.
    for (int k = 0; k < 3; ++k) rgb |= static_cast<uint32_t>(c[k] + 0.5) << (8 * k);
    return rgb;
}
// The number of sprites over (px, py): each blend may round by one.
int FrameLayers(int px, int py) {
    // Uses the same coverage test as FramePixel, turned round. A sprite whose transparent corner
    // lies over the point counts too, so the result is an upper bound on the blends that change
    // the pixel.
    int layers = 0;
    for (int i = 0; i < kSprites; ++i) {
        const int x = px - SpriteX(i), y = py - SpriteY(i);
        layers += x >= 0 && y >= 0 && x < kSize && y < kSize;
    }
    return layers;
}
// The middle of the frame's last sprite, read back after the timed frames.
constexpr int kLastX = (kSprites - 1) * 37 % (kWidth - kSize) + kSize / 2;
// The formulas of SpriteX and SpriteY are repeated here because those are not constexpr; they must
// change together. Sprite 999 sits at (483, 83), which makes the point (499, 99).
constexpr int kLastY = (kSprites - 1) * 53 % (kHeight - kSize) + kSize / 2;
bool ShowsLastSprite(uint32_t rgb, bool alternate) {
    // At the middle the last sprite has alpha 252, so it decides nearly the whole value: 128 * 252
    // / 255 is about 126, and what lies below adds less than 3.
    const uint32_t want = FramePixel(kLastX, kLastY, alternate);
    // Four sprites cover (499, 99): numbers 424, 703, 720 and 999. The tolerance is therefore 5
    // per channel.
    const int tolerance = FrameLayers(kLastX, kLastY) + 1;
    for (int k = 0; k < 3; ++k)
        if (std::abs(int(want >> (8 * k) & 0xFF) - int(rgb >> (8 * k) & 0xFF)) > tolerance) return false;
    return true;
}

// The graphics core's settings both renderers draw the sprites with: a 640 x 480 back screen
// as the draw area, alpha blending at full strength, no alpha test, no filter, no blend graph.
GRAPHICS_STATE& SpriteDrawSettings() {
    // Writes straight into the global graphics state and returns it, so that each renderer's Up
    // can add the fields only it needs. Restoring the old state is left to the callers.
    GRAPHICS_STATE& g = g_Graphics;
    g.screenWidth = g.targetWidth = kWidth;
    g.screenHeight = g.targetHeight = kHeight;
    g.drawTargets[0] = SCREEN_BACK;
    g.drawArea = win::RECT{0, 0, kWidth, kHeight};
    // The draw area is held twice, as integers and as floats. The two must describe the same
    // rectangle.
    const float area[4] = {0, 0, float(kWidth), float(kHeight)};
    std::memcpy(g.drawAreaF, area, sizeof(area));
    g.depthOf2DVertices = 0.2f;
    g.brightColor = 0xFFFFFF;
    g.blendMode = BLENDING_ALPHA;
    g.blendParameter = 255;
    g.alphaTestMode = -1;
    g.textureFilter = 0;
    g.blendGraph = -1;
    return g;
}

// A graph of one 32 x 32 piece with alpha on the renderer's texture objects `objects`.
template <typename Objects>
void OnePieceGraph(GRAPH_IMAGE& image, GRAPH_TEXTURE_PIECE& piece, Objects* objects, GRAPH_ENTRY& graph) {
    // The graph, its image and its piece are tied together by raw pointers. The struct that holds
    // them must therefore stay where it is after this call: a copy or a move would leave pointers
    // to the old members. The renderers hold theirs in plain arrays for their whole life.
    image.request.hardware = 1;
    image.request.alpha = 1;
    image.pieceCount = 1;
    image.pieces = &piece;
    // The piece covers the full 32 x 32 texture from its origin, so a draw at scale 1 maps one
    // texel to one pixel and the checks can compare values directly.
    piece = GRAPH_TEXTURE_PIECE{objects, 0, 0, kSize, kSize, kSize, kSize};
    graph.image = &image;
    graph.width = graph.height = kSize;
    graph.drawPieceCount = 1;
    const float s = float(kSize);
    // The four corners go top left, top right, bottom left, bottom right, each with its pixel
    // offset followed by its texture coordinate from 0 to 1. The last member points back at the
    // piece that owns the texture.
    graph.drawPieces[0] = GRAPH_DRAW_PIECE{0, 0, 0, 0, kSize, kSize, {{0, 0, 0, 0}, {s, 0, 1, 0}, {0, s, 0, 1}, {s, s, 1, 1}},
                                           {1, 1, 1, 0}, &piece};
}

// A one-piece 32 x 32 Direct3D 9 graph with alpha, its texture made and filled by the renderer.
struct SpriteGraph9 {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D9_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY graph{};
    // Tells Release whether there are textures to give back. It is set as soon as they exist,
    // before the pixels are transferred, so a failed transfer still gets them released.
    bool made = false;

    // Needs the device and the format table that Renderer::Up prepares, so Up calls it last.
    // Returns false on either failure; the caller then cleans up through Release.
    bool Make(int k) {
        OnePieceGraph(image, piece, &objects, graph);
        // Renderer::Up puts D3DFMT_A8R8G8B8 at index 1 of the format table before any sprite is
        // made.
        image.formatNumber = 1;
        image.mipLevels = 1;
        if (Graphics_D3D9_Texture_CreateImageTextures(&image, 0) != 0) return false;
        made = true;
        std::vector<uint32_t> pixels = SpritePixels(k);
        // Describes the vector's memory as a 32-bit ARGB image without copying it. The vector must
        // outlive the transfer below, which it does as a local of this method.
        BaseImage color{};
        PixelFormat_SetARGB8(&color.format);
        color.width = color.height = kSize;
        color.pitch = kSize * 4;
        color.pixels = pixels.data();
        const win::RECT source{0, 0, kSize, kSize};
        return Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &graph, &color, nullptr, 0, 0, 1, 0) == 0;
    }
    // Can be called whether or not Make ran or succeeded, and a second call does nothing because
    // the flag is cleared.
    void Release() {
        if (made) Graphics_D3D9_Texture_ReleaseImageTextures(&image);
        made = false;
    }
};

// The Direct3D 9 renderer on a window of its own, drawing with the fixed-function stages or the
// base pixel shaders; two sprite graphs.
struct Renderer {
    // Must be set before Up, which chooses the shader versions by it and then checks that the
    // renderer followed.
    bool shaders = false;
    win::HWND window = nullptr;
    // Stays null until Up has copied the graphics state, which is how Down knows whether there is
    // anything to restore.
    std::unique_ptr<GRAPHICS_STATE> saved;
    D3D9_FORMAT_TABLE savedFormats{};
    SpriteGraph9 sprites[2];

    // Builds the window, the device, the renderer's tables and the sprites, in that order. It
    // stops at the first failure and leaves what it has made in the members and globals, so the
    // caller must run Down after a false result too.
    bool Up() {
        win::WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = win::DefWindowProcW;
        c.lpszClassName = u"KovraD3D9DrawBench";
        // The result is ignored: each benchmark run comes through here and nothing in this struct
        // unregisters the class, so later runs find the name taken. Whether a window comes out of
        // it is what counts.
        win::RegisterClassExW(&c);
        window = win::CreateWindowExW(0, c.lpszClassName, u"d3d9", win::WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                      nullptr, nullptr);
        if (!window) return false;
        win::ShowWindow(window, win::SW_SHOW);
        bench::Engine_TakeFocusBack();  // shown without a window manager, it took the focus
        // Both copies are taken before this method writes to the globals, so Down can put back
        // what earlier code had set.
        saved = std::make_unique<GRAPHICS_STATE>(g_Graphics);
        savedFormats = g_D3D9Formats;
        win::test::Direct3D9_Configure(nullptr);
        win::IDirect3D9Ex* ex = nullptr;
        if (win::Direct3DCreate9Ex(win::D3D_SDK_VERSION, &ex) != win::S_OK) return false;
        // One interface under two pointers, with a single reference between them. Down therefore
        // releases direct3D only.
        g_D3D9.direct3D = g_D3D9.direct3DEx = ex;
        win::D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = kWidth;
        p.BackBufferHeight = kHeight;
        p.BackBufferFormat = win::D3DFMT_X8R8G8B8;
        p.Windowed = win::TRUE;
        p.hDeviceWindow = window;
        // Presentation would not wait for the display, but Frame does not present at all: the
        // picture stays in the back buffer, where Checks and Pixel read it.
        p.PresentationInterval = win::D3DPRESENT_INTERVAL_IMMEDIATE;
        win::IDirect3DDevice9Ex* device = nullptr;
        if (ex->CreateDeviceEx(0, win::D3DDEVTYPE_HAL, window, win::D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                               &device) != win::S_OK)
            return false;
        // As with the interface above, the two device pointers share one reference.
        g_D3D9.device = g_D3D9.deviceEx = device;
        g_D3D9.backBufferFormat = win::D3DFMT_X8R8G8B8;
        // GetBackBuffer adds a reference of its own, which Down gives back before it releases the
        // device.
        if (device->GetBackBuffer(0, 0, win::D3DBACKBUFFER_TYPE_MONO, &g_D3D9.backBuffer) != win::S_OK) return false;
        g_D3D9.textureStages = 8;
        g_D3D9Formats.formats[1] = win::D3DFMT_A8R8G8B8;
        GRAPHICS_STATE& g = SpriteDrawSettings();
        g.depth2D = DEPTH_SETTINGS{};
        g.backgroundRed = g.backgroundGreen = g.backgroundBlue = 0;
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants);
        Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 1);
        // Both versions are switched together, before the base shaders are created; zero asks for
        // the fixed-function stages.
        g_D3D9.vertexShader20 = g_D3D9.pixelShader20 = shaders ? 1 : 0;
        Graphics_D3D9_BaseShaders_Create();
        // The renderer reports which road it took. A mismatch fails the set-up, so a run cannot
        // time one road under the name of the other.
        if (g_Graphics.programmableShaders != (shaders ? 1 : 0)) return false;
        Graphics_D3D9_Device_SetInitialState();
        Graphics_D3D9_Device_UpdateDrawColor();
        // If sprite 0 fails, sprite 1 is not tried; its flag stays false and Release skips it.
        return sprites[0].Make(0) && sprites[1].Make(1);
    }
    // Submits one full frame but does not wait for it. The caller adds glFinish, so the same
    // method serves timing, recording and the paired runs.
    void Frame(bool alternate) {
        Graphics_D3D9_DrawTarget_Clear(nullptr);
        for (int i = 0; i < kSprites; ++i) {
            const int x = SpriteX(i), y = SpriteY(i);
            // The position is passed as integers and again as floats; both name the same whole
            // pixel, which keeps the texels aligned with the pixels.
            Graphics_D3D9_DrawImage(x, y, float(x), float(y), &sprites[SpriteOf(i, alternate)].graph, nullptr, 1, 1);
        }
        // Sends the vertices still waiting in the batch. Without it the tail of the frame would
        // slip into the next one and be missing from the read-back.
        Graphics_D3D9_Batch_Flush(0);
    }
    // Draws the two sprites apart from each other, at x = 0 and x = 40, so that an 8-pixel gap
    // keeps them from blending together, then reads back the 72 x 32 area that holds both.
    bool Checks() {
        Graphics_D3D9_DrawTarget_Clear(nullptr);
        Graphics_D3D9_DrawImage(0, 0, 0, 0, &sprites[0].graph, nullptr, 1, 1);
        Graphics_D3D9_DrawImage(kCheckX, 0, float(kCheckX), 0, &sprites[1].graph, nullptr, 1, 1);
        Graphics_D3D9_Batch_Flush(0);
        const win::RECT all{0, 0, kCheckX + kSize, kSize};
        BaseImage out{};
        if (Graphics_D3D9_DrawTarget_Lock(&all, &out, SCREEN_BACK, nullptr, 0, 1, 0) != 0) return false;
        const auto at = [&](int x, int y) {
            uint32_t got;
            // Rows are found through the pitch given by the lock, which may be wider than the
            // area. The top byte is passed on unmasked, as ShowsSprite does not look at it.
            std::memcpy(&got, static_cast<const uint8_t*>(out.pixels) + out.pitch * y + 4 * x, 4);
            return got;
        };
        // Must be worked out before the unlock, because `at` reads from the locked memory.
        const bool same = ShowsSprite(0, 0, at) && ShowsSprite(1, kCheckX, at);
        Graphics_D3D9_UnlockDrawTarget();
        return same;
    }
    // The back buffer's pixel (x, y) as 0xRRGGBB; ~0 when it cannot be read.
    uint32_t Pixel(int x, int y) {
        const win::RECT one{x, y, x + 1, y + 1};
        BaseImage out{};
        // The failure value reads as white in ShowsLastSprite. The expected middle is below 130 in
        // each channel, so a failed read is reported as a wrong pixel.
        if (Graphics_D3D9_DrawTarget_Lock(&one, &out, SCREEN_BACK, nullptr, 0, 1, 0) != 0) return ~0u;
        uint32_t got;
        std::memcpy(&got, out.pixels, 4);
        Graphics_D3D9_UnlockDrawTarget();
        return got & 0xFFFFFF;
    }
    // Undoes Up and also accepts a half-finished one, hence the null tests. The sprites and the
    // renderer's own objects go while the device still exists, then the back buffer, the device
    // and the interface, and the window the device was made on goes last.
    void Down() {
        for (SpriteGraph9& sprite : sprites) sprite.Release();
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
        // Clears the pointers just released so that nothing later uses them. The vblank period
        // does not start from zero, so it is set again by hand.
        g_D3D9 = D3D9_DEVICE_STATE{};
        g_D3D9.vblankPeriod = -1;
        g_D3D9Formats = savedFormats;
        // Comes after the renderer's release calls, which may still work with the benchmark's
        // state.
        if (saved) g_Graphics = *saved;
        if (window) win::DestroyWindow(window);
    }
};

// A one-piece 32 x 32 Direct3D 11 graph with alpha.
struct SpriteGraph11 {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY graph{};

    bool Make(int k) {
        std::vector<uint8_t> texels(kSize * kSize * 4);
        const std::vector<uint32_t> pixels = SpritePixels(k);
        for (int i = 0; i < kSize * kSize; ++i) {
            // The texture format wants red in the first byte, so the packed value is taken apart.
            // Pixel (31, 0) of sprite 0 is 0xA2F80080 and becomes the bytes F8 00 80 A2.
            texels[i * 4] = uint8_t(pixels[i] >> 16);
            texels[i * 4 + 1] = uint8_t(pixels[i] >> 8);
            texels[i * 4 + 2] = uint8_t(pixels[i]);
            texels[i * 4 + 3] = uint8_t(pixels[i] >> 24);
        }
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = desc.Height = kSize;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = win::D3D11_BIND_SHADER_RESOURCE;
        const win::D3D11_SUBRESOURCE_DATA data{texels.data(), kSize * 4, 0};
        // If the view fails, the texture is already in `objects`, and Release frees it from there.
        if (D3D11Api_Device_CreateTexture2D(&desc, &data, &objects.texture) != win::S_OK ||
            D3D11Api_Device_CreateShaderResourceView(objects.texture, nullptr, &objects.shaderView) != win::S_OK)
            return false;
        OnePieceGraph(image, piece, &objects, graph);
        image.width = image.height = kSize;
        return true;
    }
    void Release() {
        // The view goes before the texture it was made on, and the pointers are cleared afterwards
        // so that a repeated call finds nothing to release.
        if (objects.shaderView) D3D11Api_ShaderResourceView_Release(objects.shaderView);
        if (objects.texture) D3D11Api_Texture2D_Release(objects.texture);
        objects = D3D11_TEXTURE_OBJECTS{};
    }
};

// The Direct3D 11 renderer's device on a GL window of its own, drawing into a 640 x 480 target
// through its image draw and vertex batch, with the same draw settings and sprites.
struct Renderer11 {
    bench::D3D11Drawing drawing;
    SpriteGraph11 sprites[2];
    // Points at a window that Bench_GlWindow hands out by reference; Down leaves it alone.
    bench::GlWindow* gl = nullptr;

    // Follows the same contract as the Direct3D 9 Up: false at the first failure, with Down still
    // to be called. The window's GL context is made current before the device is started on it.
    bool Up() {
        gl = &bench::Bench_GlWindow(u"KovraD3D9DrawBench11", u"d3d11", kWidth, kHeight);
        if (!gl->device) return false;
        SDL_GL_MakeCurrent(gl->sdlWindow, gl->context);
        if (!drawing.StartDevice(gl->device)) return false;
        GRAPHICS_STATE& g = SpriteDrawSettings();
        // From here on come the fields that the shared settings leave out and that this renderer
        // needs for the same picture.
        g.depth2D = g.depth3D = DEPTH_SETTINGS{0, 0, 4, 0};
        g.maxAnisotropy = 1;
        g.fillMode = 3;
        g.targetHasAlpha = 0;
        g.programmableShaders = 1;
        g.vertexColorBgra = 1;
        for (int i = 0; i < GRAPHICS_TEXTURE_STAGES; ++i) g.addressU[i] = g.addressV[i] = g.addressW[i] = 3;
        g.drawSettingsChanged = 1;
        if (!drawing.MakeObjects(kWidth, kHeight)) return false;
        // The 2D mapping: draw-area pixels to clip space.
        MAT44F toClip{};
        // Row vectors: x is scaled by 2 / 640 and moved by -1, y by -2 / 480 and moved by +1. So
        // (0, 0) goes to (-1, 1), (320, 240) to (0, 0) and (640, 480) to (1, -1). The minus sign
        // puts y = 0 at the top.
        toClip.m[0][0] = 2.0f / kWidth;
        toClip.m[1][1] = -2.0f / kHeight;
        toClip.m[2][2] = toClip.m[3][3] = 1.0f;
        toClip.m[3][0] = -1.0f;
        toClip.m[3][1] = 1.0f;
        Graphics_D3D11_StateCache_SetViewportMatrix(toClip);
        Graphics_D3D11_Device_UpdateDrawColor();
        return sprites[0].Make(0) && sprites[1].Make(1);
    }
    void Clear() {
        const float black[4] = {0, 0, 0, 1};
        D3D11Api_Context_ClearRenderTargetView(drawing.targetView, black);
    }
    // Keeps the same order, positions and sprite choice as the Direct3D 9 frame, so one FramePixel
    // prediction holds for both.
    void Frame(bool alternate) {
        Clear();
        for (int i = 0; i < kSprites; ++i) {
            const int x = SpriteX(i), y = SpriteY(i);
            Graphics_D3D11_DrawImage_AtPoint(x, y, float(x), float(y), &sprites[SpriteOf(i, alternate)].graph, nullptr, 1, 1);
        }
        Graphics_D3D11_Batch_Flush(-1, 0);
    }
    bool Checks() {
        Clear();
        Graphics_D3D11_DrawImage_AtPoint(0, 0, 0, 0, &sprites[0].graph, nullptr, 1, 1);
        Graphics_D3D11_DrawImage_AtPoint(kCheckX, 0, float(kCheckX), 0, &sprites[1].graph, nullptr, 1, 1);
        Graphics_D3D11_Batch_Flush(-1, 0);
        // The read area is 72 pixels wide and its rows are packed without padding, which is why
        // `at` can index by w.
        const int w = kCheckX + kSize;
        std::vector<uint8_t> bytes(static_cast<size_t>(w) * kSize * 4);
        if (gl->device->ReadTexture(drawing.target->texture, 0, 0, win::gpu::Rect{0, 0, w, kSize}, bytes.data(), w * 4) < 0)
            return false;
        const auto at = [&](int x, int y) {
            const uint8_t* t = bytes.data() + (static_cast<size_t>(y) * w + x) * 4;
            // Red is the first byte in this target, so the bytes are put together as 0xRRGGBB to
            // match what ShowsSprite expects.
            return uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2];
        };
        return ShowsSprite(0, 0, at) && ShowsSprite(1, kCheckX, at);
    }
    uint32_t Pixel(int x, int y) {
        uint8_t t[4];
        // A negative result means failure and gives the same all-ones value as the Direct3D 9
        // side, which cannot pass the last-sprite check.
        if (gl->device->ReadTexture(drawing.target->texture, 0, 0, win::gpu::Rect{x, y, x + 1, y + 1}, t, 4) < 0) return ~0u;
        return uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2];
    }
    // The sprites' textures are released while the device in `drawing` is still up.
    void Down() {
        for (SpriteGraph11& sprite : sprites) sprite.Release();
        drawing.Down();
        Graphics_WorkBuffer_FreeAll();
    }
};

// The shared course of a timed run for both renderer structs: set up, check two lone sprites, time
// the frames, check the last one, tear down. R must supply Up, Checks, Frame, Pixel and Down, and
// `name` is the message shown when Up fails.
template <typename R>
void TimeFrames(benchmark::State& state, R& r, bool alternate, const char* name) {
    KeepCurrentContext keep;
    if (!r.Up()) {
        // Down runs on the failing paths as well, since Up and Checks leave their objects behind.
        r.Down();
        return state.SkipWithError(name);
    }
    if (!r.Checks()) {
        r.Down();
        return state.SkipWithError("the sprites' pixels differ");
    }
    for (auto _ : state) {
        r.Frame(alternate);
        // GL calls may only be queued when they return. Waiting here puts the rasterising into the
        // measured time and stops frames from piling up across iterations.
        glFinish();
    }
    // The timed frame itself: its last sprite over the ones before it.
    if (!ShowsLastSprite(r.Pixel(kLastX, kLastY), alternate)) state.SkipWithError("the timed frame's last sprite differs");
    // Counts sprites and not frames, so the reported rate is sprites per second. The pixel has to
    // be read before Down destroys the target.
    state.SetItemsProcessed(state.iterations() * kSprites);
    r.Down();
}
void BM_D3D9_Sprites1000_FixedFunction(benchmark::State& state, bool alternate) {
    Renderer r;
    TimeFrames(state, r, alternate, "no Direct3D 9 device");
}
void BM_D3D9_Sprites1000_Shaders(benchmark::State& state, bool alternate) {
    Renderer r;
    // Must come before TimeFrames, which calls Up and so fixes the road.
    r.shaders = true;
    TimeFrames(state, r, alternate, "no Direct3D 9 device");
}
void BM_D3D9_Sprites1000_D3D11(benchmark::State& state, bool alternate) {
    Renderer11 r;
    TimeFrames(state, r, alternate, "no Direct3D 11 device");
}
// The floor: the renderer's frame of calls recorded from its device and replayed in plain GL on
// the same driver (the same shaders, states and vertices; GlReplay.h). The middle of the last
// sprite must read as the renderer drew it. Paired, the renderer's frames and the replay are
// timed in turn (a paired row), and each side's last timed frame is checked.
void Sprites1000_GlReplay(benchmark::State& state, bool shaders, bool alternate, bool paired) {
    // Checks the renderer first, then records one of its frames, proves that the replay gives the
    // same pixel, and only then times. Each failure skips the timing but still reaches the
    // clean-up at the end.
    KeepCurrentContext keep;
    Renderer r;
    r.shaders = shaders;
    if (!r.Up() || !r.Checks()) {
        r.Down();
        return state.SkipWithError("no Direct3D 9 device, or its sprites' pixels differ");
    }
    {
        // The inner block ends the replay's life before r.Down releases the device it was recorded
        // from.
        bench::GlReplay replay;
        // The closing glFinish is recorded along with the frame, so the recorded drawing is
        // complete before its pixel is read.
        const bool recorded = replay.Record(g_D3D9.device->gpu, [&] {
            r.Frame(alternate);
            glFinish();
        });
        // Read before the replay runs, so it holds the renderer's own result and can serve as the
        // reference for all later comparisons.
        const uint32_t drawn = r.Pixel(kLastX, kLastY);
        win::gpu::Texture* back = g_D3D9.backBuffer->core;
        // Prepare is tried only after a successful recording; either failure leaves its reason in
        // replay.Error().
        if (!recorded || !replay.Prepare()) {
            state.SkipWithError(replay.Error().c_str());
        } else {
            replay.Replay();
            glFinish();
            // The replay must match exactly, as it makes the same calls on the same driver. The
            // renderer's pixel is held to the computed value with a tolerance, which guards
            // against both sides being wrong alike.
            if (replay.TextureRgb(back, kLastX, kLastY) != drawn || !ShowsLastSprite(drawn, alternate)) {
                state.SkipWithError("the replayed frame differs from the renderer's");
            } else {
                state.SetLabel(std::to_string(replay.Draws()) + " draws");
                const auto replayed = [&] {
                    // Made current on each turn because a paired run lets the renderer draw in
                    // between. The unpaired loop pays for this call too.
                    replay.MakeCurrent();
                    replay.Replay();
                    glFinish();
                };
                if (paired) {
                    bench::Paired_Run(
                        state,
                        [&] {
                            // Gives the context back before the renderer draws, so its calls do
                            // not land in the replay's context. This switch is part of the
                            // renderer's measured turn.
                            replay.Leave();
                            r.Frame(alternate);
                            glFinish();
                        },
                        replayed);
                    // Same switch for the read-back: the renderer reads its pixel outside the
                    // replay's context, and MakeCurrent below returns to it for the last
                    // TextureRgb.
                    replay.Leave();
                    if (!ShowsLastSprite(r.Pixel(kLastX, kLastY), alternate))
                        state.SkipWithError("the timed frame's last sprite differs");
                    replay.MakeCurrent();
                } else {
                    for (auto _ : state) replayed();
                }
                // Compares after the timing with the pixel taken before it, so a replay that
                // drifts over many rounds is noticed.
                if (replay.TextureRgb(back, kLastX, kLastY) != drawn) state.SkipWithError("the timed replay's last sprite differs");
                state.SetItemsProcessed(state.iterations() * kSprites);
            }
        }
        // Reached from all branches, the failed ones included, so the replay's context is not left
        // current for its destructor and r.Down.
        replay.Leave();
    }
    r.Down();
}
void BM_D3D9_Sprites1000_GlReplay(benchmark::State& state, bool shaders, bool alternate) {
    Sprites1000_GlReplay(state, shaders, alternate, false);
}
void BM_D3D9_Sprites1000_Floor(benchmark::State& state, bool shaders, bool alternate) {
    Sprites1000_GlReplay(state, shaders, alternate, true);
}
// The two flags are shaders, then alternate. The capture name after the function becomes part of
// the benchmark's name, which the report rows at the end refer to.
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_GlReplay, FixedFunctionOneGraph, false, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_GlReplay, FixedFunctionTwoGraphs, false, true)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_GlReplay, ShadersOneGraph, true, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_GlReplay, ShadersTwoGraphs, true, true)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_Floor, FixedFunctionOneGraph, false, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_Floor, FixedFunctionTwoGraphs, false, true)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_Floor, ShadersOneGraph, true, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_Floor, ShadersTwoGraphs, true, true)->Unit(benchmark::kMillisecond);

KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_FixedFunction, OneGraph, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_FixedFunction, TwoGraphs, true)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_Shaders, OneGraph, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_Shaders, TwoGraphs, true)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_D3D11, OneGraph, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_D3D11, TwoGraphs, true)->Unit(benchmark::kMillisecond);

// SDL's OpenGL renderer, batching: the same sprites in blended static textures, copied 1,000 times.
void BM_D3D9_Sprites1000_SdlRenderCopy(benchmark::State& state, bool alternate) {
    KeepCurrentContext keep;
    SDL_Window* window = SDL_CreateWindow("sdl-gl", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = bench::Bench_SdlRenderer(window, "opengl");
    SDL_Texture* textures[2] = {};
    // Without a renderer the loop does not run, and a failed texture ends it early. Both cases
    // leave textures[1] null.
    for (int k = 0; k < 2 && renderer; ++k) {
        textures[k] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSize, kSize);
        if (!textures[k]) break;
        const std::vector<uint32_t> pixels = SpritePixels(k);
        SDL_UpdateTexture(textures[k], nullptr, pixels.data(), kSize * 4);
        // SDL's blend mode is the same source-over formula as in FramePixel. Nearest sampling with
        // equal source and target sizes copies texels unchanged.
        SDL_SetTextureBlendMode(textures[k], SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(textures[k], SDL_ScaleModeNearest);
    }
    // glFinish through the core's entry points, resolved here in case no device of ours ran first.
    if (!textures[0] || !textures[1] || !LoadImports()) {
        // textures[1] alone tells the cases apart: if the first texture failed, the loop stopped
        // before the second. SDL's error text is used then, otherwise the GL imports are what
        // failed.
        state.SkipWithError(!textures[1] ? SDL_GetError() : "no GL entry points");
    } else {
        const auto frame = [&] {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            for (int i = 0; i < kSprites; ++i) {
                const SDL_Rect to{SpriteX(i), SpriteY(i), kSize, kSize};
                SDL_RenderCopy(renderer, textures[SpriteOf(i, alternate)], nullptr, &to);
            }
            // SDL collects copies in a queue of its own. Without the flush, glFinish would wait
            // for GL work that SDL has not issued yet.
            SDL_RenderFlush(renderer);
        };
        // Both sprites alone over black, as the renderers' sides check them.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const SDL_Rect first{0, 0, kSize, kSize}, second{kCheckX, 0, kSize, kSize}, both{0, 0, kCheckX + kSize, kSize};
        SDL_RenderCopy(renderer, textures[0], nullptr, &first);
        SDL_RenderCopy(renderer, textures[1], nullptr, &second);
        std::vector<uint32_t> read(static_cast<size_t>(kCheckX + kSize) * kSize);
        // The read sends SDL's queued copies first, so no flush is needed before it. The pitch is
        // 72 * 4 = 288 bytes.
        SDL_RenderReadPixels(renderer, &both, SDL_PIXELFORMAT_ARGB8888, read.data(), (kCheckX + kSize) * 4);
        const auto at = [&](int x, int y) { return read[static_cast<size_t>(y) * (kCheckX + kSize) + x] & 0xFFFFFF; };
        if (!ShowsSprite(0, 0, at) || !ShowsSprite(1, kCheckX, at)) {
            state.SkipWithError("the peer's sprites differ");
        } else {
            for (auto _ : state) {
                frame();
                glFinish();
            }
            // Starts as black, so a failed read compares as 0 against a value of about 126 and is
            // reported.
            uint32_t last = 0;
            const SDL_Rect one{kLastX, kLastY, 1, 1};
            SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &last, 4);
            if (!ShowsLastSprite(last & 0xFFFFFF, alternate)) state.SkipWithError("the timed frame's last sprite differs");
            state.SetItemsProcessed(state.iterations() * kSprites);
        }
    }
    // Textures go before their renderer: destroying the renderer frees its textures too and would
    // leave these pointers dangling. The window goes last.
    for (SDL_Texture* texture : textures)
        if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    bench::Peer_DestroyWindow(window);
}
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_SdlRenderCopy, OneTexture, false)->Unit(benchmark::kMillisecond);
KOVRA_SOFTWARE_RUN_CAPTURE(BM_D3D9_Sprites1000_SdlRenderCopy, TwoTextures, true)->Unit(benchmark::kMillisecond);

// The rows name benchmarks by plain strings made of the function and its capture name. The
// compiler does not check them, so a renamed benchmark must be renamed here as well. One graph is
// set against one texture and two graphs against two.
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 frame of 1,000 alpha sprites of one graph (fixed-function stages)",
                       "BM_D3D9_Sprites1000_FixedFunction/OneGraph", "BM_D3D9_Sprites1000_SdlRenderCopy/OneTexture", 1.0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 frame of 1,000 alpha sprites of one graph (base pixel shaders)",
                       "BM_D3D9_Sprites1000_Shaders/OneGraph", "BM_D3D9_Sprites1000_SdlRenderCopy/OneTexture", 1.0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 frame of 1,000 alpha sprites alternating two graphs (fixed-function stages)",
                       "BM_D3D9_Sprites1000_FixedFunction/TwoGraphs", "BM_D3D9_Sprites1000_SdlRenderCopy/TwoTextures", 1.0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 frame of 1,000 alpha sprites alternating two graphs (base pixel shaders)",
                       "BM_D3D9_Sprites1000_Shaders/TwoGraphs", "BM_D3D9_Sprites1000_SdlRenderCopy/TwoTextures", 1.0);
// A paired row names a single benchmark, because Paired_Run times the renderer and the replay
// inside the same run.
KOVRA_SOFTWARE_RUN_PAIRED_ROW("Direct3D 9 1,000 sprites of one graph (fixed-function stages) against its calls in plain GL (the floor)",
                              "BM_D3D9_Sprites1000_Floor/FixedFunctionOneGraph", "its calls in plain GL", 1.05);
KOVRA_SOFTWARE_RUN_PAIRED_ROW("Direct3D 9 1,000 sprites of one graph (base pixel shaders) against its calls in plain GL (the floor)",
                              "BM_D3D9_Sprites1000_Floor/ShadersOneGraph", "its calls in plain GL", 1.05);
KOVRA_SOFTWARE_RUN_PAIRED_ROW("Direct3D 9 1,000 sprites alternating two graphs (fixed-function stages) against its calls in plain GL (the floor)",
                              "BM_D3D9_Sprites1000_Floor/FixedFunctionTwoGraphs", "its calls in plain GL", 1.05);
KOVRA_SOFTWARE_RUN_PAIRED_ROW("Direct3D 9 1,000 sprites alternating two graphs (base pixel shaders) against its calls in plain GL (the floor)",
                              "BM_D3D9_Sprites1000_Floor/ShadersTwoGraphs", "its calls in plain GL", 1.05);
// These rows use the unpaired replay, since SDL's frames are timed in a benchmark of their own.
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 sprites' floor (fixed-function stages, one graph) against SDL's batched OpenGL renderer",
                       "BM_D3D9_Sprites1000_GlReplay/FixedFunctionOneGraph", "BM_D3D9_Sprites1000_SdlRenderCopy/OneTexture", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 sprites' floor (base pixel shaders, one graph) against SDL's batched OpenGL renderer",
                       "BM_D3D9_Sprites1000_GlReplay/ShadersOneGraph", "BM_D3D9_Sprites1000_SdlRenderCopy/OneTexture", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 sprites' floor (fixed-function stages, two graphs) against SDL's batched OpenGL renderer",
                       "BM_D3D9_Sprites1000_GlReplay/FixedFunctionTwoGraphs", "BM_D3D9_Sprites1000_SdlRenderCopy/TwoTextures", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 sprites' floor (base pixel shaders, two graphs) against SDL's batched OpenGL renderer",
                       "BM_D3D9_Sprites1000_GlReplay/ShadersTwoGraphs", "BM_D3D9_Sprites1000_SdlRenderCopy/TwoTextures", 0);
// Both sides draw the same positions and textures and pass the same pixel checks through
// TimeFrames, so the rows compare the two renderers on equal frames.
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 against Direct3D 11: 1,000 sprites of one graph (fixed-function stages)",
                       "BM_D3D9_Sprites1000_FixedFunction/OneGraph", "BM_D3D9_Sprites1000_D3D11/OneGraph", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 against Direct3D 11: 1,000 sprites of one graph (base pixel shaders)",
                       "BM_D3D9_Sprites1000_Shaders/OneGraph", "BM_D3D9_Sprites1000_D3D11/OneGraph", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 against Direct3D 11: 1,000 sprites alternating two graphs (fixed-function stages)",
                       "BM_D3D9_Sprites1000_FixedFunction/TwoGraphs", "BM_D3D9_Sprites1000_D3D11/TwoGraphs", 0);
KOVRA_SOFTWARE_RUN_ROW("Direct3D 9 against Direct3D 11: 1,000 sprites alternating two graphs (base pixel shaders)",
                       "BM_D3D9_Sprites1000_Shaders/TwoGraphs", "BM_D3D9_Sprites1000_D3D11/TwoGraphs", 0);

}  // namespace
