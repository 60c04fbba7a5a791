// The Theora decoder's thread against the main thread: skips, seeks and frame takes while the
// thread decodes ahead, and closing while it is busy. Run under ThreadSanitizer as well.
#include "Main/File/File.h"
#include "Main/Movie/UseCLibOgg.h"

#include "Support/EngineTest.h"
#include "Support/MovieTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

class TheoraThreadTest : public kovra_test::EngineTest {
protected:
    void TearDown() override {
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
        EngineTest::TearDown();
    }
    static int FrameOf(THEORA_PLAYER_STATE* state) {
        Movie_Theora_UpdateFrame(state, 1, 0, 0);
        const BaseImage* image = Movie_Theora_GetFrameImage(state);
        return kovra_test::FrameShown(
            [image](int x, int y) {
                uint32_t pixel;
                std::memcpy(&pixel, static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch + x * 4,
                            4);
                return pixel & 0xFFFFFF;
            },
            image->width, image->height);
    }
};

moviegen::MovieSpec Spec() {
    moviegen::MovieSpec spec;
    spec.frames = 40;
    spec.width = 32;
    spec.height = 32;
    spec.keyframeInterval = 7;
    return spec;
}

// One video packet's picture as libtheora alone decodes it, the file read in order: its size in
// the file and its BGRA rows converted as the decoder converts its stock.
struct PacketPicture {
    long bytes;
    std::vector<uint8_t> bgra;
};

std::vector<PacketPicture> DecodeInOrder(const std::vector<uint8_t>& file, int width, int height) {
    std::vector<PacketPicture> pictures;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::memcpy(ogg_sync_buffer(&sync, static_cast<long>(file.size())), file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    theora_info info;
    theora_comment comment;
    theora_state theora;
    theora_info_init(&info);
    theora_comment_init(&comment);
    ogg_page page;
    ogg_packet packet;
    int headers = 0;
    bool streamReady = false;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!streamReady) ogg_stream_init(&stream, ogg_page_serialno(&page));
        streamReady = true;
        if (ogg_stream_pagein(&stream, &page) != 0) continue;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (headers < 3) {
                EXPECT_EQ(theora_decode_header(&info, &comment, &packet), 0);
                if (++headers == 3) {
                    EXPECT_EQ(theora_decode_init(&theora, &info), 0);
                }
                continue;
            }
            EXPECT_EQ(theora_decode_packetin(&theora, &packet), 0);
            yuv_buffer yuv;
            EXPECT_EQ(theora_decode_YUVout(&theora, &yuv), 0);
            // The planes top-down with positive strides, as a stock slot holds them.
            std::vector<uint8_t> planes[3];
            const uint8_t* data[3] = {yuv.y, yuv.u, yuv.v};
            for (int p = 0; p < 3; ++p) {
                const int w = p ? yuv.uv_width : yuv.y_width, h = p ? yuv.uv_height : yuv.y_height;
                const int stride = p ? yuv.uv_stride : yuv.y_stride;
                for (int row = 0; row < h; ++row) planes[p].insert(planes[p].end(), data[p] + row * stride, data[p] + row * stride + w);
            }
            DECODED_FRAME_SLOT slot{};
            slot.y = planes[0].data(), slot.u = planes[1].data(), slot.v = planes[2].data();
            slot.yWidth = slot.yStride = yuv.y_width, slot.yHeight = yuv.y_height;
            slot.uvWidth = slot.uvStride = yuv.uv_width, slot.uvHeight = yuv.uv_height;
            PacketPicture picture{packet.bytes, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
            Movie_Theora_ConvertToBgra(&slot, 0, 0, width, height, picture.bgra.data(), width * 4);
            pictures.push_back(std::move(picture));
        }
    }
    if (headers == 3) theora_clear(&theora);
    theora_comment_clear(&comment);
    theora_info_clear(&info);
    if (streamReady) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return pictures;
}

bool ImageHolds(const BaseImage* image, const std::vector<uint8_t>& bgra) {
    const size_t row = static_cast<size_t>(image->width) * 4;
    for (int y = 0; y < image->height; ++y)
        if (std::memcmp(static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch,
                        bgra.data() + y * row, row) != 0)
            return false;
    return true;
}

}  // namespace

// After a seek the picture taken is the wanted packet's, whole: never one the thread, starting
// the seek, refills while it is converted. The movie is 4:2:2 (converted per pixel, the slowest
// layout) with distinct frames and a frame repeated as zero-byte packets, so that seeks among
// neighbours find the wanted packet in the stock decoded ahead before the seek.
TEST_F(TheoraThreadTest, EveryPictureAfterASeekIsTheWantedPacketsWhole) {
    moviegen::MovieSpec spec;
    spec.frames = 12;
    spec.width = 32;
    spec.height = 16;
    spec.chroma = moviegen::Chroma::k422;
    spec.keyframeInterval = 3;  // a seek decodes from a keyframe close to its frame
    spec.repeatFrame = 4;
    spec.repeatCount = 2;
    const std::vector<uint8_t> bytes = moviegen::MakeMovie(spec);
    ASSERT_TRUE(moviegen::WriteFile("m.ogv", bytes));
    Movie_Theora_BuildYuvTables();
    const std::vector<PacketPicture> pictures = DecodeInOrder(bytes, spec.width, spec.height);
    ASSERT_EQ(pictures.size(), 12u);
    // Packets 5 and 6 repeat frame 4 in no bytes; their neighbours differ.
    EXPECT_EQ(pictures[5].bytes, 0);
    EXPECT_EQ(pictures[6].bytes, 0);
    EXPECT_EQ(pictures[5].bgra, pictures[4].bgra);
    EXPECT_EQ(pictures[6].bgra, pictures[4].bgra);
    EXPECT_NE(pictures[3].bgra, pictures[4].bgra);
    EXPECT_NE(pictures[7].bgra, pictures[4].bgra);

    FileAccessHandle file = File_Access_Open(u"m.ogv", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    THEORA_PLAYER_STATE* state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 1, 0);
    ASSERT_NE(state, nullptr);
    const BaseImage* image = Movie_Theora_GetFrameImage(state);
    uint32_t seed = 2024;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    int torn = 0, firstTorn = -1;
    int frame = 0;
    for (int i = 0; i < 10000; ++i) {
        // Half the seeks go one frame on, to a packet the thread has decoded ahead; the others
        // among frames 3 ... 7 (the repeated frame and its neighbours), now and then anywhere.
        if (next(2) != 0)
            frame = frame >= 3 && frame < 7 ? frame + 1 : 3;
        else
            frame = next(4) != 0 ? 3 + next(5) : next(spec.frames);
        Movie_Theora_SeekFrame(state, frame);
        Movie_Theora_UpdateFrame(state, 1, 0, 0);
        if (!ImageHolds(image, pictures[static_cast<size_t>(test::Movie_Theora_FrameTable(state)[frame])].bgra)) {
            if (firstTorn < 0) firstTorn = i;
            ++torn;
        }
    }
    EXPECT_EQ(torn, 0) << "the first at seek " << firstTorn;
    Movie_Theora_Close(state);
    File_Access_Close(file);
}

TEST_F(TheoraThreadTest, EveryRequestedFrameArrivesWhileTheThreadDecodesAhead) {
    kovra_test::WriteMovie("m.ogv", Spec());
    FileAccessHandle file = File_Access_Open(u"m.ogv", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    THEORA_PLAYER_STATE* state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 1, 0);
    ASSERT_NE(state, nullptr);
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    int expected = 0;
    for (int i = 0; i < 150; ++i) {
        if (i % 10 == 9) {
            expected = next(40);
            Movie_Theora_SeekFrame(state, expected);
        } else {
            const int step = 1 + next(i % 3 == 0 ? 12 : 2);
            Movie_Theora_SkipFrames(state, step);
            expected = (expected + step) % 40;
        }
        ASSERT_EQ(Movie_Theora_GetCurrentFrame(state), expected);
        // Sometimes the frame is taken at once, sometimes the thread is left to run ahead first.
        if (i % 4 == 0) OsThread_SleepMs(1);
        ASSERT_EQ(FrameOf(state), expected) << i;
    }
    Movie_Theora_Close(state);
    File_Access_Close(file);
}

TEST_F(TheoraThreadTest, ClosingWhileTheThreadDecodesJoinsIt) {
    kovra_test::WriteMovie("m.ogv", Spec());
    for (int i = 0; i < 8; ++i) {
        FileAccessHandle file = File_Access_Open(u"m.ogv", 0, 1, 0);
        ASSERT_NE(file, nullptr);
        THEORA_PLAYER_STATE* state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 1, 0);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 1);
        // A far skip keeps the thread busy decoding when the close arrives.
        Movie_Theora_SkipFrames(state, 5 + i * 4);
        if (i & 1) OsThread_SleepMs(static_cast<uint32_t>(i));
        Movie_Theora_Close(state);
        File_Access_Close(file);
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
    }
}
