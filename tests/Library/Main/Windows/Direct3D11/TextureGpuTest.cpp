// Direct3D 11 graph textures on Mesa's llvmpipe: every engine colour format uploaded and read
// back bit for bit, the edge repeat, a multisampled target read back resolved, and the pixel read
// of a cleared target (and of one that is neither 16 nor 32 bits).
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Device.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <cstring>
#include <deque>
#include <random>

using namespace Kovra;

namespace gputest {
namespace {

// A picture of one piece that points into itself: image.pieces holds the address of piece, and
// piece holds the address of objects. Copying or moving it would leave those pointers on the old
// object, so it has to stay where it was constructed.
struct Picture {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    Picture(int format, int width, int height, int textureWidth, int textureHeight) {
        image.formatNumber = format;
        image.request.hardware = 1;
        image.width = width;
        image.height = height;
        image.pieceCount = 1;
        image.pieces = &piece;
        // The picture's size and the texture's size are given separately. They differ when the
        // picture fills only part of its texture, as with 100 x 60 in 128 x 64.
        piece = {&objects, 0, 0, width, height, textureWidth, textureHeight};
    }
};

class D3D11TextureGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        for (int& count : g_D3D11ObjectCounts) count = 0;
        win::test::Direct3D11Setup setup;
        // The recording device of the other tests has no real pixels to give back, so this one
        // runs on the shared GL device and the texels read are what the driver stored.
        setup.sharedDevice = Gl().device;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup), win::S_OK);
        savedSamples_ = g_Graphics.screenMultisampleCount;
        // A single-sampled screen is the fixed starting point for drawable pictures, since the
        // screen's sample count takes part in deciding which extra objects they get. TearDown puts
        // the old value back.
        g_Graphics.screenMultisampleCount = 1;
        Graphics_D3D11_StateCache_Initialize();
        ASSERT_EQ(Graphics_D3D11_ChooseFormats(), 0);
    }
    void TearDown() override {
        // The textures belong to the running device, so they are released before it is stopped.
        for (Picture& picture : pictures_) Graphics_D3D11_Texture_ReleaseImageTextures(&picture.image);
        kovra_test::D3D11_StopDevice();
        g_Graphics.screenMultisampleCount = savedSamples_;
    }
    Picture& New(int format, int width, int height, int textureWidth, int textureHeight) {
        return pictures_.emplace_back(format, width, height, textureWidth, textureHeight);
    }
    // Level 0 of a texture as rows of `width` pixels.
    static std::vector<uint8_t> Read(win::ID3D11Texture2D* texture, int* bytesPerPixel) {
        // The pixels in out stay readable only while holder lives, so the rows are copied before
        // holder is released. A row in memory may be longer than its pixels; copying width *
        // bytesPerPixel from each pitch step drops that padding, and callers can index the result
        // with the width alone.
        BaseImage out{};
        win::ID3D11Texture2D* holder = nullptr;
        EXPECT_EQ(Graphics_D3D11_RenderTarget_ReadToImage(texture, nullptr, nullptr, &out, &holder), 0);
        // On a failed read the result is empty and bytesPerPixel keeps the caller's value, so the
        // size checks of the callers fail too.
        if (!holder) return {};
        *bytesPerPixel = out.format.bytesPerPixel;
        std::vector<uint8_t> rows;
        for (int y = 0; y < out.height; ++y) {
            const auto* row = static_cast<const uint8_t*>(out.pixels) + static_cast<size_t>(out.pitch) * y;
            rows.insert(rows.end(), row, row + static_cast<size_t>(out.width) * out.format.bytesPerPixel);
        }
        D3D11Api_Texture2D_Release(holder);
        return rows;
    }

    // A deque does not move its elements when one is added at the end. That keeps the references
    // returned by New valid, and the pointers inside each Picture as well.
    std::deque<Picture> pictures_;
    int savedSamples_ = 0;
    kovra_test::LogCapture quiet_;
};

// Pixels of the target format itself, so that the conversion is a copy: integers at random,
// floats at random values in [0, 1] (exact in half and single precision); the unused byte of an X
// format is left out of the comparison.
void FillPixels(const PIXEL_FORMAT& format, std::vector<uint8_t>& bytes, std::mt19937& random) {
    // Zero for formats described by colour masks. A float format needs its channelCount set,
    // because this value is the step of the loop below.
    const int channelBytes = format.channelCount ? format.bitsPerChannel / 8 : 0;
    if (format.floatFlag) {
        for (size_t at = 0; at < bytes.size(); at += channelBytes) {
            // Random bytes could form a NaN or an infinity. The values here are multiples of
            // 1/1024 instead: 512 gives 0.5, and 1024, the largest remainder, gives 1.0.
            const float value = static_cast<float>(random() % 1025) / 1024.0f;
            if (channelBytes == 2) {
                const uint16_t half = BaseImage_FloatToHalf(value);
                std::memcpy(&bytes[at], &half, 2);
            } else {
                std::memcpy(&bytes[at], &value, 4);
            }
        }
        return;
    }
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
}

uint32_t UsedMask(const PIXEL_FORMAT& format) {
    // Formats described by channels have no unused bits, so the whole word counts. For the others
    // the union of the masks is what must survive: 8-bit red, green and blue without alpha give
    // three used bytes, and the fourth is ignored.
    if (format.channelCount) return 0xFFFFFFFFu;
    return format.redMask | format.greenMask | format.blueMask | format.alphaMask;
}

}  // namespace

TEST_F(D3D11TextureGpu, EveryColourFormatGoesUpAndComesBackBitForBit) {
    // The fixed seed gives the same pixels on each run, so a reported pixel and byte can be found
    // again.
    std::mt19937 random(11);
    int tested = 0;
    for (int number = 0; number < 36; ++number) {
        // The small odd size makes rows that seldom match the row length the device uses, so a
        // mix-up of pitch and width shows as shifted pixels.
        Picture& picture = New(number, 7, 5, 7, 5);
        // Numbers from 22 up are created as drawable pictures, the lower ones as plain textures.
        // This has to be set before the DXGI format is asked for.
        picture.image.request.drawable = number >= 22 ? 1 : 0;
        const win::DXGI_FORMAT dxgi = Graphics_D3D11_Texture_ImageFormat(&picture.image);
        const PIXEL_FORMAT* format = Graphics_D3D11_Format_GetPixelFormat(dxgi);
        if (!format) continue;  // no format (17-21) or block-compressed
        SCOPED_TRACE(testing::Message() << "format " << number << " dxgi " << dxgi);
        ASSERT_EQ(Graphics_D3D11_Texture_CreateImageTextures(&picture.image, 0), 0);
        const int bpp = format->bytesPerPixel;
        std::vector<uint8_t> pixels(static_cast<size_t>(7 * 5 * bpp));
        FillPixels(*format, pixels, random);
        BaseImage source{};
        source.format = *format;
        source.width = 7;
        source.height = 5;
        source.pitch = 7 * bpp;
        source.pixels = pixels.data();
        source.mipCount = 1;
        GRAPH_ENTRY graph{};
        graph.image = &picture.image;
        const win::RECT all{0, 0, 7, 5};
        ASSERT_EQ(Graphics_D3D11_Texture_TransferImage(&all, 0, 0, &graph, &source, nullptr, 0, 0, 1, 0), 0);
        int readBpp = 0;
        const std::vector<uint8_t> back = Read(picture.objects.texture, &readBpp);
        ASSERT_EQ(readBpp, bpp);
        ASSERT_EQ(back.size(), pixels.size());
        const uint32_t mask = UsedMask(*format);
        for (size_t at = 0; at < pixels.size(); at += bpp) {
            // Both words start at zero, so a pixel of one or two bytes leaves the same zero bits
            // above it in each.
            uint32_t want = 0, got = 0;
            // Compares a pixel in pieces of up to four bytes: 8 bytes take two rounds, 16 take
            // four. The masks are 32 bits wide, so they apply only to pixels that fit in one word;
            // wider pixels must match in full.
            for (int b = 0; b < bpp; b += 4) {
                const int n = std::min(4, bpp - b);
                std::memcpy(&want, &pixels[at + b], n);
                std::memcpy(&got, &back[at + b], n);
                const uint32_t m = bpp <= 4 ? mask : 0xFFFFFFFFu;
                ASSERT_EQ(got & m, want & m) << "pixel " << at / bpp << " byte " << b;
            }
        }
        ++tested;
    }
    // Formats without a pixel format are skipped, so without this minimum the test would pass even
    // if nothing had been compared.
    EXPECT_GE(tested, 20);
}

TEST_F(D3D11TextureGpu, TheLastColumnAndRowAreRepeatedOnTheGpuToo) {
    Picture& picture = New(0, 100, 60, 128, 64);
    ASSERT_EQ(Graphics_D3D11_Texture_CreateImageTextures(&picture.image, 0), 0);
    BaseImage source{};
    ASSERT_EQ(BaseImage_CreateARGB8(100, 60, &source), 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) BaseImage_SetPixelRGBA(&source, x, y, x * 2, y * 4, 77, 255);
    // The factors keep the channels within a byte, at most 99 * 2 = 198 and 59 * 4 = 236, so that
    // neighbouring columns and rows differ and a repeat cannot be mistaken for a gradient.
    GRAPH_ENTRY graph{};
    graph.image = &picture.image;
    const win::RECT all{0, 0, 100, 60};
    ASSERT_EQ(Graphics_D3D11_Texture_TransferImage(&all, 0, 0, &graph, &source, nullptr, 0, 0, 1, 0), 0);
    BaseImage_Release(&source);
    int bpp = 0;
    const std::vector<uint8_t> texels = Read(picture.objects.texture, &bpp);
    ASSERT_EQ(texels.size(), 128u * 64 * 4);
    auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, &texels[(static_cast<size_t>(y) * 128 + x) * 4], 4);
        return v;
    };
    // Red is in the low byte: 198 is C6, 236 is EC and 77 is 4D, which makes 0xFF4DECC6.
    EXPECT_EQ(at(99, 59), 0xFF000000u | 77u << 16 | (59u * 4) << 8 | 99u * 2);
    for (int y = 0; y < 60; ++y) ASSERT_EQ(at(100, y), at(99, y)) << y;
    // Running to x = 100 takes in the corner texel, which belongs to both the repeated column and
    // the repeated row.
    for (int x = 0; x <= 100; ++x) ASSERT_EQ(at(x, 60), at(x, 59)) << x;
}

TEST_F(D3D11TextureGpu, AMultisampledTargetReadsBackResolved) {
    Picture& picture = New(24, 16, 8, 16, 8);
    picture.image.request.drawable = 1;
    picture.image.request.multisampleCount = 4;
    ASSERT_EQ(Graphics_D3D11_Texture_CreateImageTextures(&picture.image, 0), 0);
    // Without this texture the rest would test an ordinary target, so the request for four samples
    // must really have been met.
    ASSERT_NE(picture.objects.multisampleTexture, nullptr);
    const float color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    D3D11Api_Context_ClearRenderTargetView(picture.objects.targetViews[0], color);
    int bpp = 0;
    const std::vector<uint8_t> texels = Read(picture.objects.multisampleTexture, &bpp);
    ASSERT_EQ(texels.size(), 16u * 8 * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
        ASSERT_EQ(texels[i], 255) << i;
        // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75, so the stored byte depends on the rounding
        // of the driver; one step either way is accepted.
        ASSERT_NEAR(texels[i + 1], 128, 1) << i;
        ASSERT_NEAR(texels[i + 2], 64, 1) << i;
        ASSERT_EQ(texels[i + 3], 255) << i;
    }
    // Selecting another target resolves what was drawn into the texture the graph is drawn with.
    GRAPH_ENTRY graph{};
    graph.image = &picture.image;
    // The colour was cleared into the multisampled texture. For the comparison below to hold, this
    // call has to carry it over to the single-sampled one.
    Graphics_D3D11_SetRenderTarget(SCREEN_BACK, 0, nullptr, &graph, nullptr, nullptr);
    const std::vector<uint8_t> resolved = Read(picture.objects.texture, &bpp);
    ASSERT_EQ(resolved, texels);
}

// The pixel read goes through the graphics core's lock of the draw target: here the screen,
// whose buffer is a target made for the test.
TEST_F(D3D11TextureGpu, APixelReadGivesTheClearedColourAndRefusesOddDepths) {
    GRAPHICS_BACKEND backend{};
    Graphics_D3D11_FillBackend(&backend);
    // The whole state is copied before the renderer is switched, and written back last, after the
    // switch to the software renderer, so the saved values win.
    const GRAPHICS_STATE saved = g_Graphics;
    Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    g_Graphics.initialised = 1;
    g_Graphics.locked = 0;
    // Pixel (5, 2), which is read below, has to lie inside the 8 x 4 target.
    g_Graphics.screenWidth = g_Graphics.targetWidth = 8;
    g_Graphics.screenHeight = g_Graphics.targetHeight = 4;
    g_Graphics.drawTargets[0] = SCREEN_BACK;
    for (win::DXGI_FORMAT format : {win::DXGI_FORMAT_R8G8B8A8_UNORM, win::DXGI_FORMAT_R16G16B16A16_UNORM}) {
        win::D3D11_TEXTURE2D_DESC desc{8, 4, 1, 1, format, {1, 0}, win::D3D11_USAGE_DEFAULT,
                                       win::D3D11_BIND_SHADER_RESOURCE | win::D3D11_BIND_RENDER_TARGET, 0, 0};
        win::ID3D11Texture2D* texture = nullptr;
        win::ID3D11RenderTargetView* view = nullptr;
        ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &texture), win::S_OK);
        ASSERT_EQ(D3D11Api_Device_CreateRenderTargetView(texture, nullptr, &view), win::S_OK);
        const float color[4] = {0.2f, 0.4f, 0.6f, 1.0f};
        D3D11Api_Context_ClearRenderTargetView(view, color);
        g_D3D11SwapChains[0].buffer = texture;
        // Starting from -1 shows that the refused read really writes zeros; the OR of the four is
        // 0 only if each of them is 0.
        int r = -1, g = -1, b = -1, a = -1;
        if (format == win::DXGI_FORMAT_R8G8B8A8_UNORM) {
            EXPECT_EQ(Graphics_D3D11_DrawTarget_ReadPixel(5, 2, &r, &g, &b, &a), 0);
            // 0.2, 0.4 and 0.6 times 255 are exactly 51, 102 and 153, or 33, 66 and 99 in
            // hexadecimal, which is the packed value 0xFF336699 expected from the graphics core.
            EXPECT_EQ(r, 51);
            EXPECT_EQ(g, 102);
            EXPECT_EQ(b, 153);
            EXPECT_EQ(a, 255);
            EXPECT_EQ(Graphics_Device_ReadTargetPixel(5, 2), static_cast<int>(0xFF336699u));
        } else {
            EXPECT_EQ(Graphics_D3D11_DrawTarget_ReadPixel(5, 2, &r, &g, &b, &a), -1);
            EXPECT_EQ(r | g | b | a, 0);
            EXPECT_EQ(Graphics_Device_ReadTargetPixel(5, 2), -1);
        }
        // Checked for both formats: the lock and its staging texture must be gone after a refused
        // read as well as after a good one.
        EXPECT_EQ(g_Graphics.locked, 0);
        EXPECT_EQ(g_D3D11LockStaging, nullptr);
        // The swap chain entry only borrows the texture, so it is cleared before the texture is
        // released.
        g_D3D11SwapChains[0].buffer = nullptr;
        D3D11Api_RenderTargetView_Release(view);
        D3D11Api_Texture2D_Release(texture);
    }
    Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
    g_Graphics = saved;
}

}  // namespace gputest
