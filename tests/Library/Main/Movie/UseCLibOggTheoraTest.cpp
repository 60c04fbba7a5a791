#include "Main/Movie/UseCLibOgg.h"

#include "Main/File/File.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Simd.h"

#include "Support/EngineTest.h"
#include "Support/MovieTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace Kovra;
using kovra_test::EngineTest;
using moviegen::Audio;
using moviegen::Chroma;
using moviegen::MovieSpec;

namespace {

// A decoder over a file of the current folder, closed (thread joined, file closed) at the end.
struct Decoder {
    FileAccessHandle file = nullptr;
    THEORA_PLAYER_STATE* state = nullptr;
    explicit Decoder(const char16_t* path) {
        file = File_Access_Open(path, 0, 1, 0);
        if (file) state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 1, 0);
    }
    ~Decoder() {
        if (state) Movie_Theora_Close(state);
        if (file) File_Access_Close(file);
    }
    // The frame image after taking the current frame (0 when it holds it already).
    kovra_test::PixelReader Shown() {
        EXPECT_GE(Movie_Theora_UpdateFrame(state, 1, 0, 0), 0);
        const BaseImage* image = Movie_Theora_GetFrameImage(state);
        return [image](int x, int y) {
            uint32_t pixel;
            std::memcpy(&pixel, static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch + x * 4, 4);
            return pixel & 0xFFFFFF;
        };
    }
};

class TheoraDecoderTest : public EngineTest {
protected:
    void TearDown() override {
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
        EngineTest::TearDown();
    }
};

struct FixtureCase {
    const char* name;
    MovieSpec spec;
};

MovieSpec Spec(int frames, Chroma chroma, uint32_t fpsNumerator, uint32_t fpsDenominator, Audio audio = Audio::kNone,
               int picX = 0, int picY = 0, int width = 64, int height = 48) {
    MovieSpec s;
    s.frames = frames;
    s.chroma = chroma;
    s.fpsNumerator = fpsNumerator;
    s.fpsDenominator = fpsDenominator;
    s.audio = audio;
    s.picX = picX;
    s.picY = picY;
    s.width = width;
    s.height = height;
    s.keyframeInterval = 5;
    return s;
}

}  // namespace

// Every fixture: the picture size and rate reported, one frame per packet in the frame table
// (from the frames' own granule positions), and every frame shown in order with its number and
// colours, twice round (the second time after the decoder has wrapped to the start). libtheora
// hands its planes out bottom-up with negative strides, so a frame whose top blocks show at the
// bottom, a chroma sampled at the wrong place (4:2:2, 4:4:4) or a picture shown from the frame's
// corner instead of its offset each fail here.
TEST_F(TheoraDecoderTest, EveryFixtureShowsItsFramesInOrderWithTheirColours) {
    const FixtureCase cases[] = {
        {"a420.ogv", Spec(13, Chroma::k420, 30, 1)},
        {"a422.ogv", Spec(9, Chroma::k422, 24000, 1001)},
        {"a444.ogv", Spec(9, Chroma::k444, 15, 1)},
        {"offset.ogv", Spec(9, Chroma::k420, 30, 1, Audio::kNone, 6, 10, 50, 30)},
        {"offset444.ogv", Spec(6, Chroma::k444, 30, 1, Audio::kNone, 16, 2, 40, 40)},
        {"vorbis-first.ogv", Spec(8, Chroma::k420, 30, 1, Audio::kBeforeVideo)},
        {"vorbis-after.ogv", Spec(8, Chroma::k420, 15, 1, Audio::kAfterVideo)},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        kovra_test::WriteMovie(c.name, c.spec);
        std::u16string path(c.name, c.name + std::strlen(c.name));
        Decoder d(path.c_str());
        ASSERT_NE(d.state, nullptr);
        THEORA_MOVIE_INFO info;
        Movie_Theora_GetInfo(d.state, &info);
        EXPECT_EQ(info.width, c.spec.width);
        EXPECT_EQ(info.height, c.spec.height);
        EXPECT_DOUBLE_EQ(info.framesPerSecond, double(c.spec.fpsNumerator) / c.spec.fpsDenominator);
        ASSERT_EQ(info.frameCount, c.spec.frames);
        for (int f = 0; f < info.frameCount; ++f) EXPECT_EQ(test::Movie_Theora_FrameTable(d.state)[f], f);
        for (int round = 0; round < 2; ++round)
            for (int f = 0; f < info.frameCount; ++f) {
                ASSERT_EQ(Movie_Theora_GetCurrentFrame(d.state), f);
                std::string why;
                EXPECT_TRUE(kovra_test::ShowsFrame(d.Shown(), info.width, info.height, f, 24, &why)) << why;
                Movie_Theora_SkipFrames(d.state, 1);
            }
    }
}

// Skips of several frames, skips that wrap past the end and seeks back all land on their frame,
// and so do seeks the thread meets without one (back to the start just after the last frame, one
// frame on).
TEST_F(TheoraDecoderTest, SkipsAndSeeksShowTheFrameAskedFor) {
    kovra_test::WriteMovie("m.ogv", Spec(30, Chroma::k420, 30, 1));
    Decoder d(u"m.ogv");
    ASSERT_NE(d.state, nullptr);
    const struct {
        bool seek;
        int amount, expected;
    } steps[] = {{false, 7, 7}, {false, 13, 20}, {false, 12, 2}, {true, 25, 25}, {true, 3, 3},
                 {true, -5, 0},  {true, 99, 29}, {true, 0, 0},   {true, 1, 1},   {false, 28, 29},
                 {false, 1, 0},  {true, 11, 11}, {false, 29, 10}};
    for (const auto& s : steps) {
        if (s.seek)
            Movie_Theora_SeekFrame(d.state, s.amount);
        else
            Movie_Theora_SkipFrames(d.state, s.amount);
        ASSERT_EQ(Movie_Theora_GetCurrentFrame(d.state), s.expected);
        EXPECT_EQ(kovra_test::FrameShown(d.Shown(), 64, 48), s.expected);
    }
}

// Files that are no Ogg Theora movie, or one without a frame to show, open as nothing: the
// caller can try another player. Only the frameless stream is worth a line of its own.
TEST_F(TheoraDecoderTest, FilesWithoutAFrameToShowAreRefused) {
    const MovieSpec spec = Spec(20, Chroma::k420, 30, 1, Audio::kAfterVideo);
    const auto whole = moviegen::MakeMovie(spec);
    const auto headers = moviegen::MakeHeadersOnly(spec);
    ASSERT_GT(headers.size(), 3000u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char16_t* logged;
    } cases[] = {
        {"wave.ogv", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, nullptr},
        {"empty.ogv", {}, nullptr},
        {"oggs-only.ogv", {'O', 'g', 'g', 'S'}, nullptr},
        {"no-frames.ogv", headers, u"Theora ムービーにフレームがありません\n"},
        {"cut-in-headers.ogv", std::vector<uint8_t>(whole.begin(), whole.begin() + 2000), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log().clear();
        ASSERT_TRUE(moviegen::WriteFile(c.name, c.bytes));
        std::u16string path(c.name, c.name + std::strlen(c.name));
        Decoder d(path.c_str());
        EXPECT_EQ(d.state, nullptr);
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
        EXPECT_EQ(log().text(), c.logged ? std::u16string(c.logged) : std::u16string());
    }
}

// A file cut inside its frames plays the frames that arrived whole.
TEST_F(TheoraDecoderTest, AFileCutInsideItsFramesPlaysWhatArrived) {
    MovieSpec spec = Spec(40, Chroma::k420, 30, 1);
    spec.texture = true;  // frames of some size, so that the cut lies among them
    auto bytes = moviegen::MakeMovie(spec);
    bytes.resize(bytes.size() * 2 / 3);
    ASSERT_TRUE(moviegen::WriteFile("cut.ogv", bytes));
    Decoder d(u"cut.ogv");
    ASSERT_NE(d.state, nullptr);
    THEORA_MOVIE_INFO info;
    Movie_Theora_GetInfo(d.state, &info);
    ASSERT_GT(info.frameCount, 0);
    ASSERT_LT(info.frameCount, 40);
    Movie_Theora_SeekFrame(d.state, info.frameCount - 1);
    EXPECT_EQ(kovra_test::FrameShown(d.Shown(), 64, 48), info.frameCount - 1);
}

// The conversion's arithmetic: the 4:2:0 tables and the float formula of the other layouts agree
// on grey, clamp at both ends, and each 4:4:4 pixel takes its own chroma.
TEST_F(TheoraDecoderTest, TheConversionKeepsItsFixedPointAndFloatFormulas) {
    Movie_Theora_BuildYuvTables();
    uint8_t y[4] = {16, 235, 128, 255}, u420[1] = {128}, v420[1] = {128};
    DECODED_FRAME_SLOT slot{};
    slot.y = y;
    slot.yWidth = 2, slot.yHeight = 2, slot.yStride = 2;
    slot.u = u420, slot.v = v420;
    slot.uvWidth = 1, slot.uvHeight = 1, slot.uvStride = 1;
    uint32_t out[4];
    Movie_Theora_ConvertToBgra(&slot, 0, 0, 2, 2, reinterpret_cast<uint8_t*>(out), 8);
    // (19070 x (y - 16)) >> 14: 0, 254, 130, 279 -> 255.
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[1], 0xFFFEFEFEu);
    EXPECT_EQ(out[2], 0xFF828282u);
    EXPECT_EQ(out[3], 0xFFFFFFFFu);
    // 4:4:4, one row: pixel 1 has red chroma, pixel 0 none.
    uint8_t y444[2] = {81, 81}, u444[2] = {128, 90}, v444[2] = {128, 240};
    slot.y = y444, slot.u = u444, slot.v = v444;
    slot.yWidth = 2, slot.yHeight = 1, slot.yStride = 2;
    slot.uvWidth = 2, slot.uvHeight = 1, slot.uvStride = 2;
    Movie_Theora_ConvertToBgra(&slot, 0, 0, 2, 1, reinterpret_cast<uint8_t*>(out), 8);
    // Yf = 65 x 1.164 = 75.66; red = Yf + 1.596 x 112 = 254.4, green = Yf + 0.391 x 38 - 0.813 x
    // 112 = -0.54, blue = Yf - 2.018 x 38 = -1.02: truncated toward zero, then clamped.
    EXPECT_EQ(out[0], 0xFF4B4B4Bu);
    EXPECT_EQ(out[1], 0xFFFE0000u);
}

// The wide 4:2:0 rows (SSE2, and AVX2 two rows at a time) are the scalar tables' bit for bit, from
// odd and even columns and rows of random planes, whatever the width's and the height's remainder.
TEST_F(TheoraDecoderTest, TheWide420ConversionEqualsTheScalarOne) {
    Movie_Theora_BuildYuvTables();
    std::vector<uint8_t> y(64 * 32), u(32 * 16), v(32 * 16);
    uint32_t seed = 7;
    for (auto* plane : {&y, &u, &v})
        for (uint8_t& b : *plane) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    DECODED_FRAME_SLOT slot{};
    slot.y = y.data(), slot.u = u.data(), slot.v = v.data();
    slot.yWidth = slot.yStride = 64, slot.yHeight = 32;
    slot.uvWidth = slot.uvStride = 32, slot.uvHeight = 16;
    const int level = Simd_GetLevel();
    for (const auto& [left, top, width, height] :
         {std::array{0, 0, 64, 32}, {1, 1, 63, 31}, {3, 2, 21, 9}, {6, 5, 8, 3}, {7, 0, 1, 1}, {2, 4, 57, 20}}) {
        std::vector<uint32_t> wide(static_cast<size_t>(width * height)), scalar(wide.size());
        Simd_SetLevel(SIMD_LEVEL_SCALAR);
        Movie_Theora_ConvertToBgra(&slot, left, top, width, height, reinterpret_cast<uint8_t*>(scalar.data()), width * 4);
        // AVX2 falls back to SSE2 on a processor without it.
        for (int wideLevel : {SIMD_LEVEL_SSE2, SIMD_LEVEL_AVX2}) {
            Simd_SetLevel(wideLevel);
            Movie_Theora_ConvertToBgra(&slot, left, top, width, height, reinterpret_cast<uint8_t*>(wide.data()), width * 4);
            EXPECT_EQ(wide, scalar) << wideLevel << ": " << left << " " << top << " " << width;
        }
    }
    Simd_SetLevel(level);
}
