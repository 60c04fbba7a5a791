// The Direct3D 9 renderer's uploads and draw-target read-back on llvmpipe: the edge repeat of a
// piece smaller than its texture, and the direct lock and the render-target road giving the same
// picture of a cleared screen.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D9TestDevice.h"

#include <cstring>
#include <vector>

namespace gputest {
namespace {

using namespace Kovra;
using namespace win;

// Checks the renderer against a real GL-backed device by comparing the pixels that come back with
// values worked out on the CPU. SetUp saves the format table and the graphics state, starts a 32
// by 16 windowed device on the shared GL device and makes the back screen the draw target;
// TearDown puts the saved globals back. One test uploads a picture and reads the texture through
// the gpu layer, the other clears the screen and locks it by two roads. Both work on process-wide
// globals, so the restoring in TearDown keeps later tests unaffected.
class D3D9RendererGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        savedFormats_ = g_D3D9Formats;
        savedGraphics_ = new GRAPHICS_STATE(g_Graphics);
        win::test::Direct3D9Setup setup;
        setup.sharedDevice = Gl().device;
        D3DPRESENT_PARAMETERS p = kovra_test::D3D9_WindowedParams(32, 16);
        // Direct3D 9 lets a back buffer be locked only if it was created with this flag, and the
        // direct lock road below needs it.
        p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(kovra_test::D3D9_StartDevice(setup, p), S_OK);
        ASSERT_EQ(kovra_test::D3D9_TakeBackBuffer(), S_OK);
        // Pictures name their format by an index into this table, so formatNumber 1 in the upload
        // test gives a texture with 32-bit ARGB texels.
        g_D3D9Formats.formats[1] = D3DFMT_A8R8G8B8;
        Graphics_D3D9_StateCache_Reset();
        g_Graphics.targetWidth = 32;
        g_Graphics.targetHeight = 16;
        g_Graphics.drawTargets[0] = SCREEN_BACK;
        g_Graphics.drawArea = RECT{0, 0, 32, 16};
    }
    void TearDown() override {
        // Pooled surfaces belong to the device, so they have to go before it is stopped.
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_StateCache_Reset();
        g_D3D9Formats = savedFormats_;
        g_Graphics = *savedGraphics_;
        delete savedGraphics_;
        kovra_test::D3D9_StopDevice();
    }
    D3D9_FORMAT_TABLE savedFormats_{};
    GRAPHICS_STATE* savedGraphics_ = nullptr;
};

TEST_F(D3D9RendererGpu, AnUploadRepeatsTheEdgeColumnAndRowPastThePiecesArea) {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D9_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY graph{};
    image.request.hardware = 1;
    image.request.alpha = 1;
    image.formatNumber = 1;
    image.mipLevels = 1;
    image.pieceCount = 1;
    image.pieces = &piece;
    // The piece starts at 0,0 and fills 100 by 60 of a 128 by 64 texture, which leaves 28 columns
    // and 4 rows past its area.
    piece = GRAPH_TEXTURE_PIECE{&objects, 0, 0, 100, 60, 128, 64};
    graph.image = &image;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&image, 0), 0);

    // A pixel carries its own position, x in red and y in green, so a shifted or swapped texel
    // shows up: (99, 59) is 0xFF633B5A.
    std::vector<uint32_t> pixels(100 * 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) pixels[y * 100 + x] = 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | 0x5A;
    BaseImage color{};
    PixelFormat_SetARGB8(&color.format);
    color.width = 100;
    color.height = 60;
    color.pitch = 400;
    color.pixels = pixels.data();
    const RECT source{0, 0, 100, 60};
    ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &graph, &color, nullptr, 0, 0, 1, 0), 0);

    std::vector<uint32_t> texels(128 * 64);
    // The last argument is the row pitch in bytes, 128 texels of 4 bytes.
    ASSERT_GE(g_D3D9.device->gpu->ReadTexture(objects.texture->core, 0, 0, gpu::Rect{0, 0, 128, 64}, texels.data(), 512),
              0);
    auto at = [&](int x, int y) { return texels[y * 128 + x]; };
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, y), pixels[y * 100 + x]) << x << "," << y;
    for (int y = 0; y < 60; ++y) ASSERT_EQ(at(100, y), at(99, y)) << y;
    for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, 60), at(x, 59)) << x;
    EXPECT_EQ(at(100, 60), at(99, 59));
    // The piece and its texture record are locals of this test, so the texture is released while
    // they still exist.
    Graphics_D3D9_Texture_ReleaseImageTextures(&image);
}

TEST_F(D3D9RendererGpu, AClearedScreenReadsTheSameThroughTheDirectLockAndTheRenderTargetRoad) {
    g_Graphics.backgroundRed = 0x20;
    g_Graphics.backgroundGreen = 0x40;
    g_Graphics.backgroundBlue = 0x60;
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Clear(nullptr), 0);
    // Only red changes, so the second clear gives 0xC04060 inside the corner and leaves 0x204060
    // around it.
    g_Graphics.backgroundRed = 0xC0;
    const RECT corner{2, 3, 6, 5};
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Clear(&corner), 0);

    const RECT all{0, 0, 32, 16};
    std::vector<uint32_t> seen[2];
    for (int road = 0; road < 2; ++road) {
        // Road 0 locks the back buffer itself, road 1 goes through the render-target copy.
        g_D3D9.backBufferLock = road == 0 ? 1 : 0;
        BaseImage image{};
        ASSERT_EQ(Graphics_D3D9_DrawTarget_Lock(&all, &image, SCREEN_BACK, nullptr, 0, 1, 0), 0);
        seen[road].resize(32 * 16);
        // Rows are copied one by one because the locked image's pitch may exceed 32 * 4 = 128
        // bytes, and before the unlock because the pixels may be read only while locked.
        for (int y = 0; y < 16; ++y)
            std::memcpy(&seen[road][y * 32], static_cast<uint8_t*>(image.pixels) + y * image.pitch, 128);
        Graphics_D3D9_UnlockDrawTarget();
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // A RECT leaves out its right and bottom edges, so the corner covers columns 2 to 5
            // and rows 3 and 4.
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
            ASSERT_EQ(seen[0][y * 32 + x] & 0xFFFFFF, inside ? 0xC04060u : 0x204060u) << x << "," << y;
            ASSERT_EQ(seen[1][y * 32 + x] & 0xFFFFFF, seen[0][y * 32 + x] & 0xFFFFFF) << x << "," << y;
        }
}

}  // namespace
}  // namespace gputest
