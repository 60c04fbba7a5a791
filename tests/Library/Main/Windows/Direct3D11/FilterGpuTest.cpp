// Image filters, blends and the mask on the Direct3D 11 renderer on Mesa's llvmpipe, the engine
// started on the shared GL device: every filter type and blend mode against the software bodies
// on the same 64 x 48 graphs; the pass targets (work textures, their sizes, reuse, the copy-back
// of an in-place result); the channel-mix shader choice; the mask screen's sizes, growth and
// composition.
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Mask/Mask.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Device.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/Filter.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/Mask.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/ImageFilterCases.h"
#include "Support/LogCapture.h"

#include "Kovra.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using namespace Kovra;

namespace gputest {
namespace {

// Until the renderer's handle operations exist, a shader handle keeps its pixel shader as the
// first member of its record, as the renderer's record will.
int CreateShader(HANDLE_ID shader, int, const void* code, int size, int ownFlag, void*) {
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 1);
    win::ID3D11PixelShader* made = nullptr;
    const bool ok = entry && D3D11Api_Device_CreatePixelShader(code, static_cast<win::SIZE_T>(size), nullptr, &made) ==
                                 win::S_OK;
    if (ownFlag) KV_FREE(const_cast<void*>(code));
    if (!ok) return -1;
    *static_cast<void**>(entry->rendererRecord) = made;
    return 0;
}
int ReleaseShader(SHADER_ENTRY* entry) {
    auto*& shader = *reinterpret_cast<win::ID3D11PixelShader**>(entry->rendererRecord);
    if (shader) D3D11Api_PixelShader_Release(shader);
    shader = nullptr;
    return 0;
}

// The renderer's own shader operations when it has them, else the ones above.
void UseShaderOperations(GRAPHICS_BACKEND* b) {
    GRAPHICS_BACKEND installed{};
    Graphics_D3D11_FillBackend(&installed);
    if (installed.Device_CreateShader) return;
    b->Device_CreateShader = CreateShader;
    b->Device_ReleaseShader = ReleaseShader;
}

// The engine starts once for the suite (a Direct3D 11 engine does not start twice in one process
// yet), in a temporary directory for its log; each test makes and deletes its own graphs.
class D3D11FilterGpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Gl().device) return;
        char path[] = "/tmp/kovra-d3d11-filter-XXXXXX";
        if (!mkdtemp(path)) return;
        dir_ = path;
        log_.emplace();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = Gl().device;
        win::test::Direct3D11_Configure(&setup);
        Kovra::test::Graphics_TryDirect3D11(1);
        ChangeWindowMode(1);
        ConfigureScreen(640, 480, 32, 60);
        const std::string caption = "KovraFilter" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        started_ = Kovra_Init() == 0 && g_Graphics.rendererChoice == GRAPHICS_API_D3D11 && g_Graphics.programmableShaders;
        UseShaderOperations(&g_GraphicsBackendD3D11);
    }
    static void TearDownTestSuite() {
        if (dir_.empty()) return;
        Kovra_Shutdown();
        ChangeWindowMode(0);
        Kovra::test::Graphics_TryDirect3D11(0);
        Kovra::test::Graphics_SetRenderer(0, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
        dir_.clear();
        log_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(started_) << "the engine did not start on Direct3D 11";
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

TEST_F(D3D11FilterGpu, EveryFilterAndBlendEqualsTheSoftwareResult) {
    for (const kovra_test::FilterCase& c : kovra_test::FilterCases()) kovra_test::ExpectFilterCaseMatchesSoftware(c, graphs_);
    // Every named shader and the set's shaders the cases use were made on the device.
    int made = 0;
    for (int slot = 0; slot < FILTER_SLOT_MIX_SET + 256; ++slot) made += g_FilterDeviceCache[slot] >= 0;
    EXPECT_EQ(made, 42);
}


// Work textures are power-of-two squares kept per kind, size and slot; a deleted one is made
// again on its next use.
TEST_F(D3D11FilterGpu, WorkTexturesArePowerOfTwoSquaresKeptUntilDeleted) {
    struct Case {
        int width, height, side;
    };
    for (const Case c : {Case{300, 200, 512}, Case{1, 1, 1}, Case{64, 48, 64}, Case{65, 2, 128}}) {
        const HANDLE_ID work = GraphFilter_D3D11_GetWorkTexture(0, c.width, c.height, 1);
        ASSERT_GE(work, 0);
        int w = 0, h = 0;
        EXPECT_EQ(QueryGraphSize(work, &w, &h), 0);
        EXPECT_EQ(w, c.side);
        EXPECT_EQ(h, c.side);
        EXPECT_EQ(GraphFilter_D3D11_GetWorkTexture(0, c.side, c.side, 1), work);
        EXPECT_NE(GraphFilter_D3D11_GetWorkTexture(0, c.side, c.side, 0), work);
    }
    const HANDLE_ID work = GraphFilter_D3D11_GetWorkTexture(1, 10, 10, 0);
    ASSERT_GE(work, 0);
    EXPECT_EQ(g_D3D11FilterWork[1][4][0], work);
    ReleaseGraph(work);
    EXPECT_EQ(g_D3D11FilterWork[1][4][0], -1);
    EXPECT_GE(GraphFilter_D3D11_GetWorkTexture(1, 10, 10, 0), 0);
}

// An in-place filter renders into a work texture and is copied back; a second run reuses the
// shader and the work texture, and a deleted shader is made again.
TEST_F(D3D11FilterGpu, InPlaceResultComesThroughAWorkTextureAndItsShaderIsReused) {
    kovra_test::ResetFilterGraphs(graphs_);
    ASSERT_EQ(ApplyImageFilter(graphs_.source, 5), 0);
    const HANDLE_ID shader = g_FilterDeviceCache[FILTER_SLOT_INVERT];
    const HANDLE_ID work = g_D3D11FilterWork[0][6][1];
    ASSERT_GE(shader, 0);
    ASSERT_GE(work, 0);
    const std::vector<uint32_t> once = kovra_test::FilterGraphPixels(graphs_.source);
    ASSERT_EQ(once.size(), static_cast<size_t>(kovra_test::kFilterW * kovra_test::kFilterH));
    EXPECT_EQ(once[1], (kovra_test::FilterSourcePixel(1, 0) & 0xFF000000u) | (~kovra_test::FilterSourcePixel(1, 0) & 0xFFFFFF));
    ASSERT_EQ(ApplyImageFilter(graphs_.source, 5), 0);
    EXPECT_EQ(g_FilterDeviceCache[FILTER_SLOT_INVERT], shader);
    EXPECT_EQ(g_D3D11FilterWork[0][6][1], work);
    EXPECT_EQ(kovra_test::FilterGraphPixels(graphs_.source)[1], kovra_test::FilterSourcePixel(1, 0));
    Handle_Entry_Delete(shader);
    EXPECT_EQ(g_FilterDeviceCache[FILTER_SLOT_INVERT], -1);
    ASSERT_EQ(ApplyImageFilter(graphs_.source, 5), 0);
    EXPECT_GE(g_FilterDeviceCache[FILTER_SLOT_INVERT], 0);
    EXPECT_EQ(kovra_test::FilterGraphPixels(graphs_.source)[1], once[1]);
}

// The mask textures are the mask size rounded up to powers of two; growing keeps the mask
// screen's picture, the mask bytes and the binding; a box drawn through the mask reaches the
// graph only where the mask byte is 0.
TEST_F(D3D11FilterGpu, MaskScreenSizesGrowthAndComposition) {
    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 640, 480), 0);
    EXPECT_EQ(g_D3D11Mask.width, 1024);
    EXPECT_EQ(g_D3D11Mask.height, 512);
    ASSERT_NE(g_D3D11Mask.screen, nullptr);
    ASSERT_NE(g_D3D11Mask.image, nullptr);
    g_Mask.created = 1;  // nothing in the engine makes a mask screen yet
    ASSERT_EQ(SelectDrawTarget(graphs_.other), 0);
    ASSERT_EQ(Mask_SetUse(1), 0);
    EXPECT_EQ(g_D3D11StateCache.targetTexture[0], g_D3D11Mask.screen);
    const win::RECT& area = g_Graphics.drawArea;
    EXPECT_EQ(g_D3D11StateCache.viewport.Width, static_cast<float>(area.right - area.left));
    EXPECT_EQ(g_D3D11StateCache.viewport.Height, static_cast<float>(area.bottom - area.top));
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    D3D11Api_Context_ClearRenderTargetView(g_D3D11Mask.screenTarget, red);
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 4; ++x) g_Mask.buffer[y * g_Mask.pitch + x] = 1;
    // The mask screen's texel (x, y) as a word.
    auto texel = [](int x, int y) {
        BaseImage image{};
        win::ID3D11Texture2D* holder = nullptr;
        uint32_t value = 0;
        if (Graphics_D3D11_RenderTarget_ReadToImage(g_D3D11Mask.screen, nullptr, nullptr, &image, &holder) == 0) {
            std::memcpy(&value, static_cast<const uint8_t*>(image.pixels) + image.pitch * y + 4 * x, 4);
            D3D11Api_Texture2D_Release(holder);
        }
        return value;
    };
    const uint32_t cleared = texel(639, 479);
    ASSERT_NE(cleared, 0u);

    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 800, 600), 0);
    EXPECT_EQ(g_D3D11Mask.width, 1024);
    EXPECT_EQ(g_D3D11Mask.height, 1024);
    EXPECT_EQ(g_D3D11Mask.oldScreen, nullptr);
    EXPECT_EQ(g_D3D11StateCache.targetTexture[0], g_D3D11Mask.screen);
    EXPECT_EQ(texel(639, 479), cleared);
    EXPECT_NE(texel(700, 500), cleared);

    kovra_test::ResetFilterGraphs(graphs_);
    ASSERT_EQ(PaintRectangle(0, 0, 8, 8, 0xFFFFFF, 1), 0);
    ASSERT_EQ(Mask_SetUse(0), 0);
    EXPECT_NE(g_D3D11StateCache.targetTexture[0], g_D3D11Mask.screen);
    const std::vector<uint32_t> after = kovra_test::FilterGraphPixels(graphs_.other);
    ASSERT_EQ(after.size(), static_cast<size_t>(kovra_test::kFilterW * kovra_test::kFilterH));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool masked = y >= 2 && y < 4 && x < 4, inside = x < 8 && y < 8;
            const uint32_t got = after[static_cast<size_t>(y * kovra_test::kFilterW + x)];
            if (inside && !masked)
                EXPECT_EQ(got & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
            else
                EXPECT_EQ(got, kovra_test::FilterBlendPixel(x, y)) << x << "," << y;
        }
    SelectDrawTarget(SCREEN_BACK);
    g_Mask.created = 0;
}

// The shadow-map blur: a shadow map announced and made the draw target, then its drawing ended
// with a blur parameter, is blurred in place by ApplyImageFilter's Gauss through the work
// textures and copied back into the shadow map's texture.
TEST_F(D3D11FilterGpu, TheShadowMapBlurFiltersTheShadowMapInPlace) {
    const HANDLE_ID handle = Handle_Entry_Create(HTYPE_SHADOWMAP, 0, -1);
    ASSERT_GE(handle, 0);
    SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(handle, 1);
    ASSERT_NE(shadow, nullptr);
    shadow->width = shadow->height = 64;  // no operation of the engine sizes a shadow map
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateObjects(shadow, 0), 0);
    const D3D11_SHADOWMAP_OBJECTS* objects = Graphics_D3D11_ShadowMap_Objects(shadow);
    // Red channel as the shadow map holds it (16-bit), at (x, y).
    auto red = [&](int x, int y) {
        BaseImage image{};
        win::ID3D11Texture2D* holder = nullptr;
        uint16_t value = 0;
        if (Graphics_D3D11_RenderTarget_ReadToImage(objects->colorTexture, nullptr, nullptr, &image, &holder) == 0) {
            std::memcpy(&value, static_cast<const uint8_t*>(image.pixels) + image.pitch * y + x * (image.pitch / 64), 2);
            D3D11Api_Texture2D_Release(holder);
        }
        return static_cast<int>(value);
    };

    // What the announcement of a shadow map keeps (no operation of the engine announces one).
    const HANDLE_ID previous = g_Graphics.drawTargets[0];
    for (int slot = 0; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot) {
        shadow->savedTargets[slot] = g_Graphics.drawTargets[slot];
        shadow->savedSurfaces[slot] = g_Graphics.targetSurfaces[slot];
    }
    shadow->savedMaskUse = Mask_GetUseFlag();
    shadow->savedCameraPosition = g_Graphics.cameraPosition;
    shadow->savedCameraTarget = g_Graphics.cameraTarget;
    shadow->savedCameraUp = g_Graphics.cameraUp;
    std::memcpy(shadow->savedCameraAngles, g_Graphics.cameraAngles, sizeof shadow->savedCameraAngles);
    shadow->savedCameraView = g_Graphics.cameraView;
    shadow->savedCentreX = g_Graphics.cameraCentreX;
    shadow->savedCentreY = g_Graphics.cameraCentreY;
    shadow->savedProjectionKind = g_Graphics.projectionKind;
    shadow->savedFov = g_Graphics.fov;
    shadow->savedOrthoSize = g_Graphics.orthoSize;
    shadow->savedNear = g_Graphics.zNear;
    shadow->savedFar = g_Graphics.zFar;
    shadow->savedAspectScale = g_Graphics.aspectScale;
    shadow->savedProjection = g_Graphics.givenProjection;
    g_Graphics.announcedShadowMap = handle;
    ASSERT_EQ(SelectDrawTarget(handle), 0);
    ASSERT_EQ(g_Graphics.shadowMapDrawing, 1);
    // The left half full, the right half empty (the renderer draws nothing into a shadow map:
    // its picture is copied in from a white graph).
    const float empty[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    D3D11Api_Context_ClearRenderTargetView(objects->targetView, empty);
    kovra_test::FillFilterGraph(graphs_.blend, kovra_test::kFilterW, kovra_test::kFilterH, [](int, int) { return 0xFFFFFFFFu; });
    GRAPH_ENTRY* white = Graphics_GetGraphEntry(graphs_.blend, 0);
    ASSERT_NE(white, nullptr);
    const D3D11_TEXTURE_OBJECTS* w = Graphics_D3D11_Texture_PieceObjects(&white->image->pieces[0]);
    ASSERT_NE(w, nullptr);
    const win::RECT half{0, 0, 32, kovra_test::kFilterH};
    ASSERT_EQ(Graphics_D3D11_SimpleTransfer_Blit(w->texture, w->shaderView, &half, objects->colorTexture,
                                                 objects->targetView, &half, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr),
              0);
    const int before[2] = {red(31, 20), red(32, 20)};
    ASSERT_GT(before[0], 0);
    ASSERT_EQ(before[1], 0);

    shadow->blurParameter = 300;
    ASSERT_EQ(Graphics_EndShadowMapDraw(), 0);
    EXPECT_EQ(g_Graphics.shadowMapDrawing, 0);
    EXPECT_EQ(g_Graphics.drawTargets[0], previous);
    const int edge[2] = {red(31, 20), red(32, 20)};
    EXPECT_LT(edge[0], before[0]);
    EXPECT_GT(edge[1], 0);
    // Away from the edge the picture stays flat on either side.
    EXPECT_EQ(red(2, 20), red(12, 20));
    EXPECT_GT(red(2, 20), edge[0]);
    EXPECT_EQ(red(60, 20), 0);
    Handle_Entry_Delete(handle);
}

}  // namespace
}  // namespace gputest
