// The Direct3D 9 renderer's image filters and masks on llvmpipe: every filter and blend mode
// against the software renderer, the pass targets and shaders, the draw settings a filter run
// puts back, and the mask textures, their growth and the composition through the mask.
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Direct3DShared/FilterSlots.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/Filter.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Mask.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/ImageFilterCases.h"
#include "Support/LogCapture.h"

#include "Kovra.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Kovra;

namespace gputest {
namespace {

// The engine starts once for the suite on the software renderer, in a temporary directory for
// its log; then a Direct3D 9 device on the shared GL context takes over with the renderer's back
// end, as the renderer choice installs it. Each test makes and deletes its own graphs.
class D3D9FilterGpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Gl().device) return;
        char path[] = "/tmp/kovra-d3d9-filter-XXXXXX";
        if (!mkdtemp(path)) return;
        dir_ = path;
        log_.emplace();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        ChangeWindowMode(1);
        ConfigureScreen(640, 480, 32, 60);
        const std::string caption = "KovraD3D9Filter" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        if (Kovra_Init() != 0) return;
        win::test::Direct3D9Setup setup;
        setup.sharedDevice = Gl().device;
        setup.vertexShaderVersion = setup.pixelShaderVersion = 0x300;
        win::test::Direct3D9_Configure(&setup);
        if (Graphics_D3D9_CreateDeviceObjects() != 0) return;
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        Graphics_D3D9_Device_SetInitialState();
        Graphics_D3D9_Device_UpdateDrawColor();
        // The filters need programmable shaders, which the renderer reports once its base
        // shaders exist.
        g_Graphics.programmableShaders = 1;
        started_ = SelectDrawTarget(SCREEN_BACK) == 0;
    }
    static void TearDownTestSuite() {
        if (dir_.empty()) return;
        if (g_Graphics.rendererChoice == GRAPHICS_API_D3D9) {
            Mask_DeleteScreen();
            Graphics_D3D9_Pools_ReleaseAll();
            Graphics_D3D9_ReleaseHandleResources();
            Graphics_D3D9_ReleaseDeviceObjects();
            Graphics_D3D9_StateCache_Reset();
            Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        }
        Kovra_Shutdown();
        ChangeWindowMode(0);
        win::test::Direct3D9_Configure(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
        dir_.clear();
        log_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(started_) << "the engine did not start on Direct3D 9";
        g_Graphics.programmableShaders = 1;
        graphs_.source = CreateDrawableGraph(kovra_test::kFilterW, kovra_test::kFilterH, 1);
        graphs_.other = CreateDrawableGraph(kovra_test::kFilterW, kovra_test::kFilterH, 1);
        graphs_.blend = CreateDrawableGraph(kovra_test::kFilterW, kovra_test::kFilterH, 1);
        graphs_.gradient = CreateDrawableGraph(kovra_test::kGradientW, 1, 1);
        ASSERT_GE(graphs_.source, 0);
        ASSERT_GE(graphs_.other, 0);
        ASSERT_GE(graphs_.blend, 0);
        ASSERT_GE(graphs_.gradient, 0);
    }
    void TearDown() override {
        for (HANDLE_ID graph : {graphs_.source, graphs_.other, graphs_.blend, graphs_.gradient})
            if (graph >= 0) ReleaseGraph(graph);
    }
    kovra_test::FilterGraphs graphs_;
    static inline bool started_ = false;
    static inline std::filesystem::path dir_, previous_;
    static inline std::optional<kovra_test::LogCapture> log_;
};

TEST_F(D3D9FilterGpu, EveryFilterAndBlendEqualsTheSoftwareResult) {
    for (const kovra_test::FilterCase& c : kovra_test::FilterCases()) kovra_test::ExpectFilterCaseMatchesSoftware(c, graphs_);
}

// A two-pass filter in place goes through work slot 0 then slot 1 and is copied back; a one-pass
// filter into another drawable graph draws straight into it; Hsb shifts run the colour-to-HSB and
// HSB-to-colour shaders, the hue lock its own; selectors outside 0..7 are refused.
TEST_F(D3D9FilterGpu, PassTargetsShadersAndSelectors) {
    for (auto& kind : g_D3D9FilterWork)
        for (auto& size : kind)
            for (HANDLE_ID& slot : size)
                if (slot >= 0) ReleaseGraph(slot);
    kovra_test::ResetFilterGraphs(graphs_);
    ASSERT_EQ(ImageFilter_Run(0, graphs_.source, -1, graphs_.other, 0, 5, 0, 0, kovra_test::kFilterW,
                              kovra_test::kFilterH, 0, 0, 0, 0, 0),
              0);
    for (const auto& size : g_D3D9FilterWork[0]) EXPECT_EQ(size[0] + size[1], -2) << "a work screen was made";
    EXPECT_EQ(kovra_test::FilterGraphPixels(graphs_.other)[1],
              (kovra_test::FilterSourcePixel(1, 0) & 0xFF000000u) | (~kovra_test::FilterSourcePixel(1, 0) & 0xFFFFFF));

    ASSERT_EQ(ApplyImageFilter(graphs_.source, 1, 8, 100), 0);
    EXPECT_GE(g_D3D9FilterWork[0][6][0], 0);
    EXPECT_GE(g_D3D9FilterWork[0][6][1], 0);

    ASSERT_EQ(ApplyImageFilter(graphs_.source, 4, 0, 90, 40, 20), 0);
    EXPECT_GE(g_FilterDeviceCache[FILTER_SLOT_HSB + D3D9_FILTER_HSB_TO_HSB], 0);
    EXPECT_GE(g_FilterDeviceCache[FILTER_SLOT_HSB + D3D9_FILTER_HSB_TO_RGB], 0);
    ASSERT_EQ(ApplyImageFilter(graphs_.source, 4, 1, 90, 40, 20), 0);
    EXPECT_GE(g_FilterDeviceCache[FILTER_SLOT_HSB + D3D9_FILTER_HSB_HLOCK], 0);

    for (const int bad : {8, -1})
        EXPECT_EQ(ImageFilter_Run(1, graphs_.source, graphs_.blend, graphs_.source, 255, 1, 0, 0, 8, 8, 0, 0, 0, 0, 0,
                                  0, bad, 2, 3),
                  -1);
}

// A source of several pieces, or of one piece that starts inside its texture, is first drawn
// piece by piece into one work screen: a filter then gives exactly what it gives on the same
// pixels in one piece.
TEST_F(D3D9FilterGpu, SourcesOfSeveralPiecesAreGatheredFirst) {
    using kovra_test::kFilterH;
    using kovra_test::kFilterW;
    kovra_test::ResetFilterGraphs(graphs_);
    const int savedMax = g_Graphics.maxTextureSize;
    g_Graphics.maxTextureSize = 32;
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_InitFromState(&settings);
    settings.alpha = 1;
    const HANDLE_ID pieces = Graphics_CreateBlankGraph(&settings, kFilterW, kFilterH, 0, 0, 0, 0);
    g_Graphics.maxTextureSize = savedMax;
    ASSERT_GE(pieces, 0);
    ASSERT_EQ(Graphics_GetGraphEntry(pieces, 0)->drawPieceCount, 4);
    kovra_test::FillFilterGraph(pieces, kFilterW, kFilterH, kovra_test::FilterSourcePixel);
    const HANDLE_ID region = CreateRegionGraph(8, 4, 32, 24, graphs_.source);
    ASSERT_GE(region, 0);

    // Into the other graph: invert, mono (point sampling, one pass), Gauss (linear, two passes).
    using Run = int (*)(HANDLE_ID source, HANDLE_ID destination, int left, int top, int right, int bottom);
    const std::pair<const char*, Run> cases[] = {
        {"Invert", [](HANDLE_ID s, HANDLE_ID d, int l, int t, int r, int b) {
             return ImageFilter_Run(0, s, -1, d, 0, 5, l, t, r, b, 0, 0, 0, 0, 0);
         }},
        {"Mono", [](HANDLE_ID s, HANDLE_ID d, int l, int t, int r, int b) {
             return ImageFilter_Run(0, s, -1, d, 0, 0, l, t, r, b, 0, 0, 0, 0, 0, 20, -30);
         }},
        {"Gauss", [](HANDLE_ID s, HANDLE_ID d, int l, int t, int r, int b) {
             return ImageFilter_Run(0, s, -1, d, 0, 1, l, t, r, b, 0, 0, 0, 0, 0, 8, 100);
         }},
    };
    auto result = [&](Run run, HANDLE_ID source, int l, int t, int r, int b) {
        kovra_test::FillFilterGraph(graphs_.other, kFilterW, kFilterH, kovra_test::FilterBlendPixel);
        EXPECT_EQ(run(source, graphs_.other, l, t, r, b), 0);
        return kovra_test::FilterGraphPixels(graphs_.other);
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> whole = result(run, graphs_.source, 0, 0, kFilterW, kFilterH);
        ASSERT_EQ(whole.size(), static_cast<size_t>(kFilterW * kFilterH));
        EXPECT_NE(whole[1], kovra_test::FilterBlendPixel(1, 0)) << "nothing was drawn";
        EXPECT_EQ(result(run, pieces, 0, 0, kFilterW, kFilterH), whole) << "four pieces";
        EXPECT_EQ(result(run, region, 0, 0, 32, 24), result(run, graphs_.source, 8, 4, 40, 28)) << "region";
    }
    // A piece that has lost its texture fails the gathering instead of being drawn untextured.
    auto* objects = static_cast<D3D9_TEXTURE_OBJECTS*>(Graphics_GetGraphEntry(pieces, 0)->image->pieces[1].textureObjects);
    ASSERT_NE(objects, nullptr);
    win::IDirect3DTexture9* kept = std::exchange(objects->texture, nullptr);
    EXPECT_EQ(cases[0].second(pieces, graphs_.other, 0, 0, kFilterW, kFilterH), -1);
    objects->texture = kept;
    ReleaseGraph(region);
    ReleaseGraph(pieces);
}

// Every draw setting a filter run changes is as before afterwards: render target, depth-stencil
// surface, viewport, blend mode, texture filter, alpha test, fog, lighting, 2D depth, the user
// shaders and shader textures 0 and 1; the filter's constants are let go.
TEST_F(D3D9FilterGpu, AFilterRunPutsEveryDrawSettingBack) {
    kovra_test::ResetFilterGraphs(graphs_);
    const HANDLE_ID userShader = Graphics_D3D9_ImageFilter_LoadShader("Invert.pso", 0);
    ASSERT_GE(userShader, 0);
    ASSERT_EQ(SelectDrawTarget(graphs_.other), 0);
    ChangeBlendMode(1, 128);
    ChangeTextureFilter(0);
    SetAlphaTestMode(4, 30);
    EnableFog(1);
    EnableLighting(1);
    EnableDepthFor2D(1);
    ASSERT_EQ(SelectPixelShader(userShader), 0);
    ASSERT_EQ(BindShaderTexture(0, graphs_.blend), 0);
    ASSERT_EQ(BindShaderTexture(1, graphs_.gradient), 0);
    win::IDirect3DSurface9* target = g_D3D9Cache.renderTargets[0];
    // The depth-stencil surface bound, or none.
    auto boundDepth = [] {
        win::IDirect3DSurface9* depth = nullptr;
        if (D3D9Api_Device_GetDepthStencilSurface(&depth) < 0) return static_cast<win::IDirect3DSurface9*>(nullptr);
        if (depth) DirectXApi_Object_Release(reinterpret_cast<win::IUnknown*>(depth));
        return depth;
    };
    win::IDirect3DSurface9* depth = boundDepth();

    for (const int type : {1, 6}) {  // Gauss (two passes), Level (a second texture)
        SCOPED_TRACE(type);
        ASSERT_EQ(type == 1 ? ApplyImageFilter(graphs_.source, 1, 8, 100) : ApplyImageFilter(graphs_.source, 6, 20, 230, 150, 10, 240),
                  0);
        EXPECT_EQ(g_D3D9Cache.renderTargets[0], target);
        EXPECT_EQ(boundDepth(), depth);
        const win::RECT& area = g_Graphics.drawArea;
        EXPECT_EQ(g_D3D9Cache.viewport.Width, static_cast<win::DWORD>(area.right - area.left));
        EXPECT_EQ(g_D3D9Cache.viewport.Height, static_cast<win::DWORD>(area.bottom - area.top));
        EXPECT_EQ(g_Graphics.blendMode, 1);
        EXPECT_EQ(g_Graphics.blendParameter, 128);
        EXPECT_EQ(g_Graphics.textureFilter, 0);
        EXPECT_EQ(g_Graphics.alphaTestMode, 4);
        EXPECT_EQ(g_Graphics.alphaTestReference, 30);
        EXPECT_EQ(g_Graphics.fogEnabled, 1);
        EXPECT_EQ(g_Graphics.lightingDisabled, 0);
        EXPECT_EQ(g_Graphics.depthFor2D, 1);
        EXPECT_EQ(g_Graphics.pixelShader, userShader);
        EXPECT_EQ(g_Graphics.vertexShader, 0);
        EXPECT_EQ(g_Graphics.shaderTextures[0], graphs_.blend);
        EXPECT_EQ(g_Graphics.shaderTextures[1], graphs_.gradient);
        for (int r = 0; r < 22; ++r) EXPECT_NE(g_D3D9ShaderConstants.owner[D3D9_CONST_PIXEL_FLOAT][r], 1) << r;
    }
    SelectPixelShader(0);
    BindShaderTexture(0, -1);
    BindShaderTexture(1, -1);
    ChangeBlendMode(0, 255);
    SetAlphaTestMode(-1, 0);
    EnableFog(0);
    EnableLighting(0);
    EnableDepthFor2D(0);
    SelectDrawTarget(SCREEN_BACK);
    Handle_Entry_Delete(userShader);
}

// The mask's alpha byte as the mask image holds it.
int MaskImageAlpha(int x, int y) {
    win::D3DLOCKED_RECT locked{};
    const win::RECT one{x, y, x + 1, y + 1};
    if (D3D9Api_Texture_LockRect(g_D3D9Mask.image, 0, &locked, &one, win::D3DLOCK_READONLY) < 0) return -1;
    const int value = static_cast<const uint8_t*>(locked.pBits)[3];
    D3D9Api_Texture_UnlockRect(g_D3D9Mask.image, 0);
    return value;
}

// The mask textures are the mask size rounded up to powers of two; growing keeps the mask bytes
// (also outside a smaller draw area), the mask screen's picture and its binding; a box drawn
// through the mask reaches the graph only where the mask byte is 0, and equals the box drawn
// without a mask there.
TEST_F(D3D9FilterGpu, MaskTexturesGrowthAndComposition) {
    g_Graphics.programmableShaders = 0;  // the mask composes on the fixed-function stages
    const win::D3DFORMAT savedFormat = g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST];
    g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST] = win::D3DFMT_A8R8G8B8;
    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 640, 480), 0);
    EXPECT_EQ(g_D3D9Mask.width, 1024);
    EXPECT_EQ(g_D3D9Mask.height, 512);
    ASSERT_NE(g_D3D9Mask.screenSurface, nullptr);
    ASSERT_NE(g_D3D9Mask.image, nullptr);
    EXPECT_EQ(MaskImageAlpha(600, 400), 0);
    g_Mask.created = 1;  // nothing in the engine makes a mask screen yet

    // Mask bytes: a block near the origin, and one far outside the draw area set below.
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 4; ++x) g_Mask.buffer[y * g_Mask.pitch + x] = 1;
    g_Mask.buffer[300 * g_Mask.pitch + 500] = 0x80;
    win::RECT all{0, 0, 640, 480};
    ASSERT_EQ(Graphics_D3D9_Mask_UploadMaskImage(&all, &g_Graphics.drawArea), 0);
    EXPECT_EQ(MaskImageAlpha(1, 2), 1);
    EXPECT_EQ(MaskImageAlpha(500, 300), 0x80);
    // Outside the clip: nothing left, and nothing written.
    win::RECT outside{700, 0, 800, 10};
    EXPECT_EQ(Graphics_D3D9_Mask_UploadMaskImage(&outside, &g_Graphics.drawArea), 0);
    EXPECT_LE(outside.right - outside.left, 0);

    ASSERT_EQ(SelectDrawTarget(graphs_.other), 0);
    ASSERT_EQ(Mask_SetUse(1), 0);
    EXPECT_EQ(g_D3D9Cache.renderTargets[0], g_D3D9Mask.screenSurface);

    ASSERT_EQ(SetClipRectangle(0, 0, 16, 16), 0);
    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 800, 600), 0);
    EXPECT_EQ(g_D3D9Mask.width, 1024);
    EXPECT_EQ(g_D3D9Mask.height, 1024);
    EXPECT_EQ(g_D3D9Mask.oldScreen, nullptr);
    EXPECT_EQ(g_D3D9Mask.oldImage, nullptr);
    EXPECT_EQ(g_D3D9Cache.renderTargets[0], g_D3D9Mask.screenSurface);
    EXPECT_EQ(MaskImageAlpha(1, 2), 1);
    EXPECT_EQ(MaskImageAlpha(500, 300), 0x80);  // beyond the draw area of the growth
    EXPECT_EQ(MaskImageAlpha(700, 500), 0);
    ASSERT_EQ(SetClipRectangle(0, 0, kovra_test::kFilterW, kovra_test::kFilterH), 0);

    kovra_test::ResetFilterGraphs(graphs_);
    ASSERT_EQ(PaintRectangle(0, 0, 8, 8, 0xFFFFFF, 1), 0);
    ASSERT_EQ(Mask_SetUse(0), 0);
    EXPECT_NE(g_D3D9Cache.renderTargets[0], g_D3D9Mask.screenSurface);
    const std::vector<uint32_t> masked = kovra_test::FilterGraphPixels(graphs_.other);
    kovra_test::ResetFilterGraphs(graphs_);
    ASSERT_EQ(PaintRectangle(0, 0, 8, 8, 0xFFFFFF, 1), 0);
    const std::vector<uint32_t> plain = kovra_test::FilterGraphPixels(graphs_.other);
    ASSERT_EQ(masked.size(), static_cast<size_t>(kovra_test::kFilterW * kovra_test::kFilterH));
    ASSERT_EQ(plain.size(), masked.size());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const size_t i = static_cast<size_t>(y * kovra_test::kFilterW + x);
            // Composed pixels take the mask image's alpha (0): only their colour is the box's.
            if (y >= 2 && y < 4 && x < 4)
                EXPECT_EQ(masked[i], kovra_test::FilterBlendPixel(x, y)) << x << "," << y;
            else
                EXPECT_EQ(masked[i] & 0xFFFFFF, plain[i] & 0xFFFFFF) << x << "," << y;
        }
    EXPECT_NE(plain[0] & 0xFFFFFF, kovra_test::FilterBlendPixel(0, 0) & 0xFFFFFF) << "the box was not drawn";

    SelectDrawTarget(SCREEN_BACK);
    SetClipRectangle(0, 0, 640, 480);
    Mask_DeleteScreen();
    g_Mask.created = 0;
    g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST] = savedFormat;
    g_Graphics.programmableShaders = 1;
}

// The mask byte reaches the mask image's alpha whole in A8R8G8B8 and by its top bits in the
// 2-byte formats: there a byte below the first alpha step lets drawing through like 0.
TEST_F(D3D9FilterGpu, OnlyTheMaskBytesTopBitsCountInTwoByteFormats) {
    g_Graphics.programmableShaders = 0;
    const win::D3DFORMAT savedFormat = g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST];
    struct Case {
        win::D3DFORMAT format;
        uint8_t through, kept;  // a byte that lets the box through, one that keeps the graph
    };
    for (const Case c : {Case{win::D3DFMT_A8R8G8B8, 0, 1}, Case{win::D3DFMT_A4R4G4B4, 15, 16},
                         Case{win::D3DFMT_A1R5G5B5, 127, 128}}) {
        SCOPED_TRACE(c.format);
        g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST] = c.format;
        ASSERT_EQ(Mask_SetUpMaskBuffer(1, kovra_test::kFilterW, kovra_test::kFilterH), 0);
        g_Mask.created = 1;
        g_Mask.buffer[0] = c.through;
        g_Mask.buffer[1] = c.kept;
        win::RECT two{0, 0, 2, 1};
        ASSERT_EQ(Graphics_D3D9_Mask_UploadMaskImage(&two, nullptr), 0);
        kovra_test::ResetFilterGraphs(graphs_);
        ASSERT_EQ(SelectDrawTarget(graphs_.other), 0);
        ASSERT_EQ(Mask_SetUse(1), 0);
        ASSERT_EQ(PaintRectangle(0, 0, 2, 1, 0xFFFFFF, 1), 0);
        ASSERT_EQ(Mask_SetUse(0), 0);
        const std::vector<uint32_t> pixels = kovra_test::FilterGraphPixels(graphs_.other);
        ASSERT_GE(pixels.size(), 2u);
        EXPECT_NE(pixels[0] & 0xFFFFFF, kovra_test::FilterBlendPixel(0, 0) & 0xFFFFFF);
        EXPECT_EQ(pixels[1], kovra_test::FilterBlendPixel(1, 0));
        SelectDrawTarget(SCREEN_BACK);
        Mask_DeleteScreen();
        g_Mask.created = 0;
    }
    g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST] = savedFormat;
    g_Graphics.programmableShaders = 1;
}

}  // namespace
}  // namespace gputest
