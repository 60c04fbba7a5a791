// Direct3D 11 presentation on Mesa's llvmpipe: the sub back buffer moved into the swap chain's
// buffer by the window scale, the 320 x 240 doubling, the full-screen letterbox and the cut of a
// destination larger than the buffer, each read back and checked against its formula; the clear
// of the draw targets; the simple transfer leaving the state cache's bindings in place.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <cstring>

using namespace Kovra;

namespace gputest {
namespace {

// Quadrant colours of the test screen (R8G8B8A8 bytes as one little-endian word).
constexpr uint32_t kTopLeft = 0xFF0000FF, kTopRight = 0xFF00FF00, kBottomLeft = 0xFFFF0000, kBottomRight = 0xFFFFFFFF;

// Each test changes the global graphics and window state, then runs Prepare,
// Graphics_D3D11_PresentFrame and Window in that order, and compares the pixels read back with
// Expected. The globals outlive a test, so SetUp saves what the tests alter and TearDown puts it
// back. There is no real swap chain: slot 0 holds a plain texture that the test owns.
class D3D11PresentGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        // A whole copy of the state, so that a test may change any field of g_Graphics without
        // restoring it itself. Of g_Window just the four fields saved below are kept, so a test
        // that changes another one must restore it.
        savedGraphics_ = new GRAPHICS_STATE(g_Graphics);
        savedWindowMode_ = g_Window.windowMode;
        savedScale_[0] = g_Window.scaleX;
        savedScale_[1] = g_Window.scaleY;
        savedClient_ = g_Window.clientRect;
        for (int& count : g_D3D11ObjectCounts) count = 0;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = Gl().device;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup), win::S_OK);
        // From here to the scale the settings form a neutral base: slot 0, one sample, no
        // doubling, no full-screen scaling, windowed, scale 1. A test overrides what it needs,
        // before Prepare where the size of the picture depends on it.
        g_D3D11.presentSlot = 0;
        g_Graphics.screenMultisampleCount = 1;
        g_Graphics.noVSyncWait = 1;
        g_Graphics.doubling320 = 0;
        g_Graphics.scalingMode = 0;
        g_Window.windowMode = 1;
        g_Window.scaleX = g_Window.scaleY = 1;
        Graphics_D3D11_StateCache_Initialize();
        ASSERT_EQ(Graphics_D3D11_ChooseFormats(), 0);
        // This loader reports success with 1, unlike the neighbouring calls, which return 0. It
        // comes before the creation of the base shaders, which are made from the code it loads.
        ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
        ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
        ASSERT_EQ(Graphics_D3D11_InputLayouts_Create(), 0);
        ASSERT_EQ(Graphics_D3D11_SimpleTransfer_Initialize(), 0);
    }
    // The views and the texture of slot 0 were made by Prepare, so they are released here. The
    // slot is then emptied before the device stops, so that no stale pointer is left for the stop
    // or for the next test to release again. The null checks serve a test that ended before
    // Prepare had made them.
    void TearDown() override {
        D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[0];
        if (slot.shaderView) D3D11Api_ShaderResourceView_Release(slot.shaderView);
        if (slot.targetView) D3D11Api_RenderTargetView_Release(slot.targetView);
        if (slot.buffer) D3D11Api_Texture2D_Release(slot.buffer);
        slot = D3D11_SWAPCHAIN_ENTRY{};
        kovra_test::D3D11_StopDevice();
        g_Graphics = *savedGraphics_;
        delete savedGraphics_;
        g_Window.windowMode = savedWindowMode_;
        g_Window.scaleX = savedScale_[0];
        g_Window.scaleY = savedScale_[1];
        g_Window.clientRect = savedClient_;
    }
    // Makes a texture that can be drawn into and also sampled, together with both views. The
    // caller owns the three references and must release them before the device stops. The checks
    // are EXPECT ones because an ASSERT can't be used in a function that returns a value.
    static win::ID3D11Texture2D* Target(int width, int height, win::ID3D11RenderTargetView** view,
                                        win::ID3D11ShaderResourceView** shader) {
        win::D3D11_TEXTURE2D_DESC desc{static_cast<win::UINT>(width), static_cast<win::UINT>(height), 1, 1,
                                       win::DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, win::D3D11_USAGE_DEFAULT,
                                       win::D3D11_BIND_SHADER_RESOURCE | win::D3D11_BIND_RENDER_TARGET, 0, 0};
        win::ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &texture), win::S_OK);
        EXPECT_EQ(D3D11Api_Device_CreateRenderTargetView(texture, nullptr, view), win::S_OK);
        EXPECT_EQ(D3D11Api_Device_CreateShaderResourceView(texture, nullptr, shader), win::S_OK);
        return texture;
    }
    // A screen of four coloured quadrants in the sub back buffer, and slot 0's buffer of the given
    // size, cleared to black, standing for the window.
    void Prepare(int screenW, int screenH, int bufferW, int bufferH) {
        // The screen size and the slot are filled in before the sub back buffer is created further
        // down, and the picture is uploaded last, once there is a texture to take it.
        g_Graphics.screenWidth = screenW;
        g_Graphics.screenHeight = screenH;
        D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[0];
        slot.buffer = Target(bufferW, bufferH, &slot.targetView, &slot.shaderView);
        // The description is read back from the texture itself, so that slot.bufferDesc agrees
        // with the real buffer.
        D3D11Api_Texture2D_GetDesc(slot.buffer, &slot.bufferDesc);
        // Alpha is 0 as well, so a pixel that the presentation leaves alone reads back as the
        // plain word 0. ExpectMapping relies on this outside the picture, since the quadrant
        // colours are opaque and can't be mistaken for it.
        const float black[4] = {0, 0, 0, 0};
        D3D11Api_Context_ClearRenderTargetView(slot.targetView, black);
        // The client area is given the buffer's size, so that the two agree when the frame is
        // presented.
        g_Window.clientRect = win::RECT{0, 0, bufferW, bufferH};
        ASSERT_EQ(Graphics_D3D11_SubBackBuffer_Create(), 0);
        std::vector<uint32_t> screen(static_cast<size_t>(screenW) * screenH);
        // The quadrants meet at half the width and height. On a 64 x 48 screen the pixel (31, 23)
        // is kTopLeft, (32, 23) kTopRight and (32, 24) kBottomRight.
        for (int y = 0; y < screenH; ++y)
            for (int x = 0; x < screenW; ++x)
                screen[static_cast<size_t>(y) * screenW + x] =
                    y < screenH / 2 ? (x < screenW / 2 ? kTopLeft : kTopRight) : (x < screenW / 2 ? kBottomLeft : kBottomRight);
        // The null box means the whole texture, and screenW * 4 is the distance in bytes from one
        // row of the vector to the next.
        D3D11Api_Context_UpdateSubresource(g_D3D11SubBackBuffer.texture, 0, nullptr, screen.data(),
                                           static_cast<win::UINT>(screenW * 4), 0);
    }
    // Slot 0's buffer as it would be shown.
    std::vector<uint32_t> Window(int* width) {
        BaseImage out{};
        win::ID3D11Texture2D* holder = nullptr;
        // The image's pixels belong to `holder`, so they have to be copied out before it is
        // released below.
        EXPECT_EQ(Graphics_D3D11_RenderTarget_ReadToImage(g_D3D11SwapChains[0].buffer, nullptr, nullptr, &out, &holder),
                  0);
        std::vector<uint32_t> pixels;
        // After a failed read the result is empty and *width keeps the caller's value. The callers
        // start it at 0, so a check of the width fails then.
        if (!holder) return pixels;
        *width = out.width;
        // A row of the image may be longer than width * 4 bytes, so the rows are found by the
        // pitch and packed without gaps. Callers can then index with y * width + x.
        for (int y = 0; y < out.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(out.pixels) +
                                                                static_cast<size_t>(out.pitch) * y);
            pixels.insert(pixels.end(), row, row + out.width);
        }
        D3D11Api_Texture2D_Release(holder);
        return pixels;
    }
    // The quadrant colour that the window pixel (x, y) shows when screen pixel (x / sx, y / sy),
    // shifted by the destination's origin, is drawn there.
    static uint32_t Expected(double screenX, double screenY, int screenW, int screenH) {
        // A coordinate on the dividing line counts as right or bottom. With a width of 64, screenX
        // 31.5 is left and 32 is right.
        const bool top = screenY < screenH / 2, left = screenX < screenW / 2;
        return top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight);
    }
    // Pixels within two of a quadrant edge are blended by the bilinear filter and left out.
    void ExpectMapping(const std::vector<uint32_t>& window, int width, int height, int left, int top, double scaleX,
                       double scaleY, int screenW, int screenH) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Goes backwards from the centre of a window pixel to the screen point it shows.
                // With scale 2 and left 0, window x 70 gives 70.5 / 2 = 35.25, which is in the
                // right half of a 64-wide screen. With scale 1 and left 48, window x 48 gives 0.5.
                const double sx = (x + 0.5 - left) / scaleX, sy = (y + 0.5 - top) / scaleY;
                const uint32_t got = window[static_cast<size_t>(y) * width + x];
                // Outside the picture the buffer must still hold the cleared 0. This is what
                // checks the letterbox bars.
                if (sx < 0 || sy < 0 || sx >= screenW || sy >= screenH) {
                    ASSERT_EQ(got, 0u) << x << "," << y;
                    continue;
                }
                // The band is measured in screen pixels. At scaleX 2 it is 2 / 2 + 0.5 = 1.5
                // either side of x = 32, which leaves out the window columns 61 to 66.
                if (std::abs(sx - screenW / 2) < 2 / scaleX + 0.5 || std::abs(sy - screenH / 2) < 2 / scaleY + 0.5)
                    continue;
                ASSERT_EQ(got, Expected(sx, sy, screenW, screenH)) << x << "," << y;
            }
    }

    // Allocated by SetUp and deleted by TearDown after the state has been copied back.
    GRAPHICS_STATE* savedGraphics_ = nullptr;
    int savedWindowMode_ = 1;
    double savedScale_[2] = {1, 1};
    win::RECT savedClient_{};
    // A member, so it lives from before SetUp until after TearDown and takes in the log lines of
    // both.
    kovra_test::LogCapture quiet_;
};

}  // namespace

// Compares every pixel, the quadrant edges included. Nothing is scaled here, so no colours may be
// blended and the skipped band of ExpectMapping isn't wanted.
TEST_F(D3D11PresentGpu, AnUnscaledScreenIsTheWindowPixelForPixel) {
    Prepare(64, 48, 64, 48);
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    int width = 0;
    const std::vector<uint32_t> window = Window(&width);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(window.size(), 64u * 48u);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(window[static_cast<size_t>(y) * 64 + x], Expected(x, y, 64, 48)) << x << "," << y;
}

// The two factors differ, so that a mix-up of the axes would show: 64 * 2 = 128 and 48 * 1.5 = 72.
// Window pixel (70, 10) shows screen point (35.25, 7), which is kTopRight.
TEST_F(D3D11PresentGpu, TheWindowScaleStretchesThePicture) {
    g_Window.scaleX = 2;
    g_Window.scaleY = 1.5;
    Prepare(64, 48, 128, 72);
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    int width = 0;
    const std::vector<uint32_t> window = Window(&width);
    ASSERT_EQ(width, 128);
    ExpectMapping(window, 128, 72, 0, 0, 2, 1.5, 64, 48);
}

TEST_F(D3D11PresentGpu, The320x240DoublingFillsTheWindowWithTheTopLeftQuarter) {
    g_Graphics.doubling320 = 1;
    Prepare(640, 480, 640, 480);
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    int width = 0;
    const std::vector<uint32_t> window = Window(&width);
    // Screen (0..320, 0..240) over the whole window: the top-left quadrant of the 640 x 480 screen
    // is all that shows (the bilinear filter blends in the next quadrant at the last two pixels).
    ASSERT_EQ(width, 640);
    // A sample of the pixels is enough because one colour must fill them. Without the doubling,
    // column 400 would show kTopRight; doubled, it shows screen x 200.25 and stays kTopLeft.
    for (int y = 0; y < 478; y += 7)
        for (int x = 0; x < 638; x += 5) ASSERT_EQ(window[static_cast<size_t>(y) * 640 + x], kTopLeft) << x << "," << y;
}

// Tells a cut from a squeeze by where the quadrants meet. Window column 55 shows screen x 55.5 / 2
// = 27.75 when the picture is cut, which is left. Squeezing all 64 columns into 100 would give
// 55.5 * 0.64 = 35.52, which is right.
TEST_F(D3D11PresentGpu, ADestinationPastTheBufferIsCutNotSqueezed) {
    g_Window.scaleX = g_Window.scaleY = 2;
    Prepare(64, 48, 100, 80);  // the destination would be 128 x 96
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    int width = 0;
    const std::vector<uint32_t> window = Window(&width);
    // Source right 64 - 28 * 64 / 128 = 50 and bottom 48 - 16 * 48 / 96 = 40 over 100 x 80: the
    // scale stays 2.
    ExpectMapping(window, 100, 80, 0, 0, 2, 2, 64, 48);
}

// The mode has the height of the screen, so the picture keeps scale 1. The width leaves 160 - 64 =
// 96 pixels over, 48 on either side, and the picture covers the columns 48 to 111.
TEST_F(D3D11PresentGpu, FullScreenScalingLetterboxesThePicture) {
    g_Window.windowMode = 0;
    g_Graphics.scalingMode = 2;
    g_Graphics.chosenMode.width = 160;
    g_Graphics.chosenMode.height = 48;
    Prepare(64, 48, 160, 48);
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    EXPECT_EQ(g_Graphics.letterbox.left, 48);
    EXPECT_EQ(g_Graphics.letterbox.right, 112);
    int width = 0;
    const std::vector<uint32_t> window = Window(&width);
    ExpectMapping(window, 160, 48, 48, 0, 1, 1, 64, 48);
}

// Prepare has filled the screen with opaque colours, so an alpha of 0 in the result can come only
// from the clear.
TEST_F(D3D11PresentGpu, ClearingTheScreenUsesTheBackgroundColourAndClearAlpha) {
    Prepare(16, 8, 16, 8);
    g_Graphics.renderTargetCount = 1;
    g_Graphics.drawTargets[0] = SCREEN_BACK;
    g_Graphics.backgroundRed = 255;
    g_Graphics.backgroundGreen = 51;
    g_Graphics.backgroundBlue = 0;
    ASSERT_EQ(Graphics_D3D11_Screen_ClearTargets(nullptr), 0);
    BaseImage out{};
    win::ID3D11Texture2D* holder = nullptr;
    ASSERT_EQ(Graphics_D3D11_RenderTarget_ReadToImage(g_D3D11SubBackBuffer.texture, nullptr, nullptr, &out, &holder), 0);
    uint32_t pixel;
    // The first pixel stands for the whole target. Red is the lowest byte: 255 gives FF, 51 gives
    // 33, and blue and alpha are 0, hence 0x000033FF.
    std::memcpy(&pixel, out.pixels, 4);
    EXPECT_EQ(pixel, 0x000033FFu);
    D3D11Api_Texture2D_Release(holder);
}

TEST_F(D3D11PresentGpu, TheSimpleTransferPutsTheCachedBindingsBack) {
    Prepare(16, 8, 16, 8);
    // The sub back buffer is render target 0 in the cache; a blit elsewhere leaves it bound.
    win::ID3D11RenderTargetView* view = nullptr;
    win::ID3D11ShaderResourceView* shader = nullptr;
    win::ID3D11Texture2D* other = Target(16, 8, &view, &shader);
    const float black[4] = {0, 0, 0, 0};
    D3D11Api_Context_ClearRenderTargetView(view, black);
    // In a 16 x 8 screen this is exactly the top-left quadrant, so the copied pixels have one
    // colour and the rest of `other` must keep the 0 it was cleared to.
    const win::RECT part{0, 0, 8, 4};
    ASSERT_EQ(Graphics_D3D11_SimpleTransfer_Blit(g_D3D11SubBackBuffer.texture, g_D3D11SubBackBuffer.shaderView, &part,
                                                 other, view, &part, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    // The blit has drawn into `view`, yet slot 0 of the cache must name the sub back buffer again.
    // A cache that disagreed with the device would send later draws to the wrong target.
    EXPECT_EQ(g_D3D11StateCache.targetView[0], g_D3D11SubBackBuffer.targetView);
    BaseImage out{};
    win::ID3D11Texture2D* holder = nullptr;
    ASSERT_EQ(Graphics_D3D11_RenderTarget_ReadToImage(other, nullptr, nullptr, &out, &holder), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, static_cast<const uint8_t*>(out.pixels) + out.pitch * y + 4 * x, 4);
            ASSERT_EQ(pixel, x < 8 && y < 4 ? kTopLeft : 0u) << x << "," << y;
        }
    D3D11Api_Texture2D_Release(holder);
    // `other` and its two views were made by this test, so TearDown doesn't know of them and they
    // are released here.
    D3D11Api_ShaderResourceView_Release(shader);
    D3D11Api_RenderTargetView_Release(view);
    D3D11Api_Texture2D_Release(other);
}

}  // namespace gputest

namespace gputest {

TEST_F(D3D11PresentGpu, ACopyOfTheScreenIntoADrawableGraphIsMadeOnTheDevice) {
    Prepare(16, 8, 16, 8);
    // The image is put together by hand from locals: one 16 x 16 piece whose textures are kept in
    // `objects`. The image only points to them, so its textures must be released before this
    // function returns.
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    image.formatNumber = 24;
    image.request.hardware = 1;
    image.request.drawable = 1;
    image.width = image.height = 16;
    image.pieceCount = 1;
    image.pieces = &piece;
    piece = {&objects, 0, 0, 16, 16, 16, 16};
    ASSERT_EQ(Graphics_D3D11_Texture_CreateImageTextures(&image, 0), 0);
    GRAPH_ENTRY graph{};
    graph.image = &image;
    // The 4 x 4 source, x 6 to 9 and y 2 to 5, lies across both dividing lines (x = 8 and y = 4).
    // All four colours therefore appear in the copy, and a shift by one pixel in either direction
    // would be noticed.
    ASSERT_EQ(Graphics_D3D11_DrawTarget_CopyToGraph(&graph, nullptr, win::RECT{6, 2, 10, 6}, 3, 5), 0);
    BaseImage out{};
    win::ID3D11Texture2D* holder = nullptr;
    ASSERT_EQ(Graphics_D3D11_RenderTarget_ReadToImage(objects.texture, nullptr, nullptr, &out, &holder), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, static_cast<const uint8_t*>(out.pixels) + out.pitch * y + 4 * x, 4);
            uint32_t want = 0;
            if (x >= 3 && x < 7 && y >= 5 && y < 9) {
                // Undoes the move from (6, 2) to (3, 5). Graph pixel (5, 7) comes from screen
                // pixel (8, 4), the first one of the bottom-right quadrant.
                const int sx = x - 3 + 6, sy = y - 5 + 2;  // nearest point, unscaled
                want = sy < 4 ? (sx < 8 ? kTopLeft : kTopRight) : (sx < 8 ? kBottomLeft : kBottomRight);
            }
            ASSERT_EQ(pixel, want) << x << "," << y;
        }
    D3D11Api_Texture2D_Release(holder);
    Graphics_D3D11_Texture_ReleaseImageTextures(&image);
}

}  // namespace gputest
