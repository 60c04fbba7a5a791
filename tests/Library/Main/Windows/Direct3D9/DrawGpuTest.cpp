// The Direct3D 9 renderer's drawing on llvmpipe through the fixed-function road: a point-sampled
// sprite pixel for pixel with its transparent pixels left out, alpha blending of a sprite, and a
// box covering its left and top edges only, all read back from the back buffer.
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D9TestDevice.h"

#include <cstring>
#include <memory>
#include <vector>

namespace gputest {
namespace {

using namespace Kovra;
using namespace win;

// Gives each test a fresh 32 x 16 device and a renderer state written by hand, so that exact pixel
// values can be predicted. SetUp saves the global state, starts the device, installs the Direct3D
// 9 back end and clears to a known background; TearDown undoes this, releasing device objects
// before the device stops. A test builds its sprite with Graph if it needs one, draws, then calls
// ReadBack once, after which Pixel answers from the copied pixels. The renderer works on
// process-wide globals, so whatever a test changes there must be covered by the save and restore.
class D3D9DrawGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        // The renderer runs here without the engine: the end request an earlier engine's
        // shut-down left set (its window's destruction) would make the batch draw nothing.
        quitFlag_ = System_QuitFlag_Get();
        System_QuitFlag_Clear();
        savedFormats_ = g_D3D9Formats;
        // Copied whole before the first write to g_Graphics below, because TearDown assigns it
        // back in one piece.
        saved_ = std::make_unique<GRAPHICS_STATE>(g_Graphics);
        win::test::Direct3D9Setup setup;
        setup.sharedDevice = Gl().device;
        D3DPRESENT_PARAMETERS p = kovra_test::D3D9_WindowedParams(32, 16);
        // Direct3D 9 allows a back buffer to be locked only when it was created with this flag,
        // and ReadBack depends on such a lock.
        p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(kovra_test::D3D9_StartDevice(setup, p), S_OK);
        ASSERT_EQ(kovra_test::D3D9_TakeBackBuffer(), S_OK);
        g_D3D9.textureStages = 8;
        // Entry 1 is the one Graph picks through formatNumber = 1, so the two have to change
        // together.
        g_D3D9Formats.formats[1] = D3DFMT_A8R8G8B8;
        g_Graphics.screenWidth = g_Graphics.targetWidth = 32;
        g_Graphics.screenHeight = g_Graphics.targetHeight = 16;
        g_Graphics.drawTargets[0] = SCREEN_BACK;
        g_Graphics.drawArea = RECT{0, 0, 32, 16};
        const float area[4] = {0, 0, 32, 16};
        // The draw area is held as integers and as floats; both copies must describe the same
        // rectangle.
        std::memcpy(g_Graphics.drawAreaF, area, sizeof(area));
        g_Graphics.depthOf2DVertices = 0.2f;
        g_Graphics.brightColor = 0xFFFFFF;
        g_Graphics.blendMode = BLENDING_REPLACE;
        g_Graphics.blendParameter = 255;
        g_Graphics.alphaTestMode = -1;
        g_Graphics.textureFilter = 0;
        g_Graphics.blendGraph = -1;
        g_Graphics.depth2D = DEPTH_SETTINGS{};
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        // A new device's caches and draw mode, as its set-up makes them: an earlier test's
        // texture stages are not this device's.
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        g_Graphics.programmableShaders = 0;  // these tests take the fixed-function road
        Graphics_D3D9_Device_SetInitialState();
        // Must follow the bright colour and blend settings above, since the draw colour is
        // computed from them: here opaque white, 0xFFFFFFFF.
        Graphics_D3D9_Device_UpdateDrawColor();
        Graphics_D3D9_Batch_Flush(0);  // the pending point of the reset
        // Comes after the flush so that whatever the pending point drew is wiped before the test
        // starts.
        Clear();
    }
    void TearDown() override {
        // Only a test that called Graph has textures to release.
        if (made_) Graphics_D3D9_Texture_ReleaseImageTextures(&image_);
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        Graphics_WorkBuffer_FreeAll();
        g_D3D9Formats = savedFormats_;
        g_Graphics = *saved_;
        kovra_test::D3D9_StopDevice();
        // Puts back the end request that SetUp cleared, so later tests find the flag as it was.
        if (quitFlag_) System_QuitFlag_Set();
    }
    void Clear() {
        // Together these make 0x102030, the value the tests expect wherever nothing was drawn.
        g_Graphics.backgroundRed = 0x10;
        g_Graphics.backgroundGreen = 0x20;
        g_Graphics.backgroundBlue = 0x30;
        ASSERT_EQ(Graphics_D3D9_DrawTarget_Clear(nullptr), 0);
    }
    // A one-piece w x h graph in a 16 x 16 texture holding `pixels` (0xAARRGGBB).
    void Graph(int w, int h, const std::vector<uint32_t>& pixels) {
        image_ = GRAPH_IMAGE{};
        image_.request.hardware = 1;
        image_.request.alpha = 1;
        image_.formatNumber = 1;
        image_.mipLevels = 1;
        image_.pieceCount = 1;
        // The image, piece, texture objects and graph point at one another, so they are fixture
        // members: the links must hold until TearDown releases the textures.
        image_.pieces = &piece_;
        piece_ = GRAPH_TEXTURE_PIECE{&objects_, 0, 0, w, h, 16, 16};
        graph_ = GRAPH_ENTRY{};
        graph_.image = &image_;
        graph_.width = w;
        graph_.height = h;
        graph_.drawPieceCount = 1;
        // Texture coordinates are fractions of the 16 x 16 texture, not of the graph: a 6 x 5
        // graph ends at u = 0.375, v = 0.3125.
        const float u = float(w) / 16, v = float(h) / 16, fw = float(w), fh = float(h);
        graph_.drawPieces[0] = GRAPH_DRAW_PIECE{0, 0, 0, 0, w, h, {{0, 0, 0, 0}, {fw, 0, u, 0}, {0, fh, 0, v}, {fw, fh, u, v}},
                                                {1, 1, 1, 0}, &piece_};
        ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&image_, 0), 0);
        // Set before the transfer, so the textures are still released if copying the pixels fails.
        made_ = true;
        BaseImage color{};
        PixelFormat_SetARGB8(&color.format);
        color.width = w;
        color.height = h;
        color.pitch = w * 4;
        color.pixels = const_cast<uint32_t*>(pixels.data());
        const RECT source{0, 0, w, h};
        ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &graph_, &color, nullptr, 0, 0, 1, 0), 0);
    }
    // The back buffer's pixels (0xRRGGBB) through the draw-target lock, after a flush.
    void ReadBack() {
        // Draws wait in the vertex batch; sending them first makes them part of what is read.
        ASSERT_EQ(Graphics_D3D9_Batch_Flush(0), 0);
        const RECT all{0, 0, 32, 16};
        BaseImage image{};
        ASSERT_EQ(Graphics_D3D9_DrawTarget_Lock(&all, &image, SCREEN_BACK, nullptr, 0, 1, 0), 0);
        pixels_.resize(32 * 16);
        // Copies row by row because the locked pitch may be larger than the 128 bytes that 32
        // four-byte pixels take.
        for (int y = 0; y < 16; ++y)
            std::memcpy(&pixels_[y * 32], static_cast<uint8_t*>(image.pixels) + y * image.pitch, 128);
        Graphics_D3D9_UnlockDrawTarget();
    }
    // Valid only after ReadBack, for x 0 to 31 and y 0 to 15. The mask drops the top byte, which
    // is not part of the colour compared.
    uint32_t Pixel(int x, int y) const { return pixels_[y * 32 + x] & 0xFFFFFF; }
    std::vector<uint32_t> pixels_;

    D3D9_FORMAT_TABLE savedFormats_{};
    std::unique_ptr<GRAPHICS_STATE> saved_;
    GRAPH_IMAGE image_{};
    GRAPH_TEXTURE_PIECE piece_{};
    D3D9_TEXTURE_OBJECTS objects_{};
    GRAPH_ENTRY graph_{};
    bool made_ = false;
    int quitFlag_ = 0;
};

TEST_F(D3D9DrawGpu, ASpriteIsDrawnPixelForPixelWithoutItsTransparentPixels) {
    std::vector<uint32_t> pixels(6 * 5);
    // Red rises and green falls by 8 per pixel, from 0xFF00FF40 to 0xFFE81740, so no two pixels
    // match and a shifted or mirrored sprite is caught.
    for (int i = 0; i < 30; ++i) pixels[i] = 0xFF000000u | uint32_t(i * 8) << 16 | uint32_t(255 - i * 8) << 8 | 0x40;
    // Indices 7 and 22 are sprite pixels (1, 1) and (4, 3), landing on screen at (4, 3) and (7,
    // 5). Their red would show plainly if they were drawn.
    pixels[7] = pixels[22] = 0x00FF0000;  // pure red, transparent
    Graph(6, 5, pixels);
    ASSERT_EQ(Graphics_D3D9_DrawImage(3, 2, 3, 2, &graph_, nullptr, 1, 1), 0);
    ReadBack();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 3 && x < 9 && y >= 2 && y < 7;
            const uint32_t source = inside ? pixels[(y - 2) * 6 + (x - 3)] : 0;
            // Reads as (inside and alpha not 0): at (4, 3) the source is 0x00FF0000, so the
            // background is expected.
            const uint32_t want = inside && source >> 24 ? source & 0xFFFFFF : 0x102030u;
            ASSERT_EQ(Pixel(x, y), want) << x << "," << y;
        }
}

TEST_F(D3D9DrawGpu, AlphaBlendingMixesTheSpriteByTheBlendParameter) {
    // One opaque colour throughout, so the mix depends on the blend parameter alone and a single
    // pixel can stand for the sprite.
    Graph(4, 4, std::vector<uint32_t>(16, 0xFFF0A050));
    g_Graphics.blendMode = BLENDING_ALPHA;
    g_Graphics.blendParameter = 128;
    g_Graphics.drawSettingsChanged = 1;
    // Carries the parameter into the draw colour's alpha, 128 becoming 0x80; without it the opaque
    // colour from SetUp would remain.
    Graphics_D3D9_Device_UpdateDrawColor();
    ASSERT_EQ(Graphics_D3D9_DrawImage(1, 1, 1, 1, &graph_, nullptr, 1, 1), 0);
    ReadBack();
    const uint32_t got = Pixel(2, 2);
    // Expected red is (240 * 128 + 16 * 127) / 255 = 128, green 96 and blue 64; the checks allow 1
    // either way for rounding.
    const auto mix = [](int s, int d) { return (s * 128 + d * 127) / 255; };
    EXPECT_NEAR(int(got >> 16), mix(0xF0, 0x10), 1);
    EXPECT_NEAR(int(got >> 8 & 0xFF), mix(0xA0, 0x20), 1);
    EXPECT_NEAR(int(got & 0xFF), mix(0x50, 0x30), 1);
    // The sprite covers x 1 to 4, so this is the first column to its right.
    EXPECT_EQ(Pixel(5, 2), 0x102030u);
}

TEST_F(D3D9DrawGpu, ABoxCoversItsLeftAndTopEdgesOnlyAndAnOutlineItsBorder) {
    Graphics_D3D9_FillRectangle(2, 3, 6, 5, 0xFFFFFF);
    Graphics_D3D9_FrameRectangle(10, 2, 16, 8, 0x00FF00);
    ReadBack();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 10; ++x) {
            // The box from (2, 3) to (6, 5) fills x 2 to 5 and y 3 to 4, eight pixels; column 6
            // and row 5 stay background.
            const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 4;
            ASSERT_EQ(Pixel(x, y), inside ? 0xFFFFFFu : 0x102030u) << x << "," << y;
        }
    for (int y = 2; y < 8; ++y)
        for (int x = 10; x < 16; ++x) {
            // The right and bottom limits, 16 and 8, are exclusive too, which puts the last border
            // column at 15 and the last row at 7. The 4 x 4 interior must keep the background.
            const bool border = x == 10 || x == 15 || y == 2 || y == 7;
            ASSERT_EQ(Pixel(x, y), border ? 0x00FF00u : 0x102030u) << x << "," << y;
        }
}

}  // namespace
}  // namespace gputest
