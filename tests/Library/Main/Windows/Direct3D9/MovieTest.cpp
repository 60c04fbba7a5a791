// The Theora decoder's YUV surface under the Direct3D 9 renderer (a device of the recording back
// end): made in the first video format the device takes, filled from the decoded frame and copied
// into the movie graph's texture showing the frame's blocks.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/File/File.h"
#include "Main/Movie/Movie.h"
#include "Main/Movie/UseCLibOgg.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D9/Direct3D9.h"

#include "Support/Direct3D9TestDevice.h"
#include "Support/EngineTest.h"
#include "Support/MovieTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kovra;
using namespace win;

namespace {

class D3D9MovieSurfaceTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        savedFormats_ = g_D3D9Formats;
    }
    void MakeDevice() {
        ASSERT_EQ(kovra_test::D3D9_StartDevice(setup_, kovra_test::D3D9_WindowedParams(64, 64)), S_OK);
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        g_D3D9Formats.formats[1] = D3DFMT_X8R8G8B8;
    }
    void ReleaseDevice() {
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        kovra_test::D3D9_StopDevice();
    }
    void TearDown() override {
        ReleaseDevice();
        g_D3D9Formats = savedFormats_;
        EngineTest::TearDown();
    }

    static moviegen::MovieSpec Spec(moviegen::Chroma chroma, int picX = 0, int picY = 0, int width = 64,
                                    int height = 48) {
        moviegen::MovieSpec s;
        s.frames = 3;
        s.chroma = chroma;
        s.picX = picX;
        s.picY = picY;
        s.width = width;
        s.height = height;
        return s;
    }

    // Opens the movie (which takes frame 0 into the surface) and copies the surface into a texture of the
    // picture's size; the texture's pixels.
    struct Shown {
        bool surface = false;
        D3DFORMAT format = 0;
        std::vector<uint32_t> texels;
    };
    Shown Show(const char16_t* path, int width, int height) {
        Shown shown;
        FileAccessHandle file = File_Access_Open(path, 0, 1, 0);
        EXPECT_NE(file, nullptr);
        if (!file) return shown;
        THEORA_PLAYER_STATE* state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 0, 0);
        EXPECT_NE(state, nullptr);
        if (state) {
            shown.surface = Movie_Theora_GetYuvSurface(state) != nullptr;
            shown.format = state->surfaceFourCc;
            if (shown.surface) {
                // The open took frame 0 into the surface.
                EXPECT_EQ(state->surfaceFilled, 1);
                GRAPH_IMAGE image{};
                GRAPH_TEXTURE_PIECE piece{};
                D3D9_TEXTURE_OBJECTS objects{};
                GRAPH_ENTRY graph{};
                image.request.hardware = 1;
                image.formatNumber = 1;
                image.mipLevels = 1;
                image.pieceCount = 1;
                image.pieces = &piece;
                piece = GRAPH_TEXTURE_PIECE{&objects, 0, 0, width, height, width, height};
                graph.image = &image;
                EXPECT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&image, 0), 0);
                MOVIEHANDLE_ENTRY movie{};
                movie.theora = 1;
                movie.decoder = state;
                EXPECT_EQ(Graphics_D3D9_Movie_CopyYuvSurface(&movie, &graph), 0);
                shown.texels.resize(static_cast<size_t>(width) * height);
                g_D3D9.device->gpu->ReadTexture(objects.texture->core, 0, 0, gpu::Rect{0, 0, width, height},
                                                shown.texels.data(), width * 4);
                Graphics_D3D9_Texture_ReleaseImageTextures(&image);
            }
            Movie_Theora_Close(state);
        }
        File_Access_Close(file);
        return shown;
    }

    win::test::Direct3D9Setup setup_;
    D3D9_FORMAT_TABLE savedFormats_{};
};

// The device's first video format is taken; each shows frame 0's blocks in their colours.
TEST_F(D3D9MovieSurfaceTest, A420MovieIsShownThroughTheFirstVideoFormatTheDeviceTakes) {
    setup_.recording = true;
    kovra_test::WriteMovie("a420.ogv", Spec(moviegen::Chroma::k420));
    struct Case {
        std::vector<D3DFORMAT> refused;
        D3DFORMAT chosen;
    };
    for (const Case& c : {Case{{}, D3DFMT_YV12}, Case{{D3DFMT_YV12}, D3DFMT_YUY2},
                          Case{{D3DFMT_YV12, D3DFMT_YUY2}, D3DFMT_UYVY}}) {
        SCOPED_TRACE(c.chosen);
        setup_.noVideoFormat = c.refused;
        MakeDevice();
        const Shown shown = Show(u"a420.ogv", 64, 48);
        ASSERT_TRUE(shown.surface);
        EXPECT_EQ(shown.format, c.chosen);
        std::string why;
        const std::vector<uint32_t>& t = shown.texels;
        EXPECT_TRUE(kovra_test::ShowsFrame([&](int x, int y) { return t[static_cast<size_t>(y) * 64 + x] & 0xFFFFFF; },
                                           64, 48, 0, 24, &why))
            << why;
        ReleaseDevice();
    }
}

// The picture is taken from its offset in the encoded frame; other layouts than 4:2:0 and the
// other renderers make no surface.
TEST_F(D3D9MovieSurfaceTest, TheOffsetPictureIsShownAndOtherLayoutsAndRenderersHaveNoSurface) {
    setup_.recording = true;
    kovra_test::WriteMovie("offset.ogv", Spec(moviegen::Chroma::k420, 6, 10, 50, 30));
    kovra_test::WriteMovie("a444.ogv", Spec(moviegen::Chroma::k444));
    MakeDevice();
    const Shown offset = Show(u"offset.ogv", 50, 30);
    ASSERT_TRUE(offset.surface);
    std::string why;
    EXPECT_TRUE(kovra_test::ShowsFrame(
        [&](int x, int y) { return offset.texels[static_cast<size_t>(y) * 50 + x] & 0xFFFFFF; }, 50, 30, 0, 24, &why))
        << why;
    EXPECT_FALSE(Show(u"a444.ogv", 64, 48).surface);
    Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
    EXPECT_FALSE(Show(u"offset.ogv", 50, 30).surface);
}

}  // namespace
