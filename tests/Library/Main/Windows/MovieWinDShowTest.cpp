#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Movie/Movie.h"
#include "Main/Windows/MovieWinRender.h"
#include "Platform/Kernel/File.h"

#include "Support/ArchiveLookup.h"
#include "Support/GraphicsTestSupport.h"
#include "Support/MovieTestSupport.h"
#include "Support/PackTree.h"
#include "Support/SoundTestSupport.h"

#include "moviegen/AvGen.h"
#include "moviegen/AviGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace Kovra;
using moviegen::AviFormat;
using moviegen::AviSpec;

namespace {

AviSpec Avi(AviFormat format, int width, int height, int frames = 3) {
    AviSpec s;
    s.format = format;
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

void Write(const std::string& name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(moviegen::WriteFile(name, bytes)); }

bool IsYuv(AviFormat f) { return f != AviFormat::kRGB24 && f != AviFormat::kRGB32; }

// The frame buffer the renderer should hold for one stored frame: RGB rows top-down, YUV through
// the engine's converters.
std::vector<uint8_t> ExpectedFrame(const AviSpec& s, int frame) {
    std::vector<uint8_t> stored = moviegen::MakeAviFrame(s, frame);
    if (IsYuv(s.format)) {
        BaseImage image{};
        EXPECT_EQ(BaseImage_CreateXRGB8(s.width, s.height, &image), 0);
        std::memset(image.pixels, 0, size_t(image.pitch) * size_t(s.height));
        switch (s.format) {
        case AviFormat::kYUY2: BaseImage_DecodeYUY2(stored.data(), s.width, s.height, &image); break;
        case AviFormat::kUYVY: BaseImage_DecodeUYVY(stored.data(), s.width, s.height, &image); break;
        case AviFormat::kYVYU: BaseImage_DecodeYVYU(stored.data(), s.width, s.height, &image); break;
        case AviFormat::kYV12: BaseImage_DecodeYV12(stored.data(), s.width, s.height, &image); break;
        case AviFormat::kNV12: BaseImage_DecodeNV12(stored.data(), s.width, s.height, &image); break;
        default: BaseImage_DecodeNV11(stored.data(), s.width, s.height, &image); break;
        }
        auto* p = static_cast<uint8_t*>(image.pixels);
        std::vector<uint8_t> out(p, p + size_t(image.pitch) * size_t(s.height));
        BaseImage_Release(&image);
        return out;
    }
    if (s.topDown) return stored;
    const size_t pitch = stored.size() / size_t(s.height);
    std::vector<uint8_t> out(stored.size());
    for (int y = 0; y < s.height; ++y)
        std::memcpy(out.data() + size_t(y) * pitch, stored.data() + size_t(s.height - 1 - y) * pitch, pitch);
    return out;
}

win::AM_MEDIA_TYPE VideoType(const win::GUID& major, const win::GUID& subtype, const win::GUID& format, int width = 8,
                             int height = 8) {
    static win::VIDEOINFOHEADER vih;
    vih = win::VIDEOINFOHEADER{};
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    win::AM_MEDIA_TYPE mt{};
    mt.majortype = major;
    mt.subtype = subtype;
    mt.formattype = format;
    mt.cbFormat = sizeof vih;
    mt.pbFormat = reinterpret_cast<uint8_t*>(&vih);
    return mt;
}

// The engine started on the software renderer; movies open through LoadImageAsGraph.
class MovieDShowTest : public kovra_test::GraphicsTest {
protected:
    static MOVIEHANDLE_ENTRY* MovieOf(HANDLE_ID graph) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
        return entry ? Movie_Handle_GetEntry(entry->movie) : nullptr;
    }
    // The graph plays as fast as its source delivers, with no clock.
    static void Unclocked(MOVIEHANDLE_ENTRY* movie) {
        void* filter = nullptr;
        ASSERT_EQ(movie->graph->QueryInterface(win::IID_IMediaFilter, &filter), win::S_OK);
        EXPECT_EQ(static_cast<win::IMediaFilter*>(filter)->SetSyncSource(nullptr), win::S_OK);
        static_cast<win::IMediaFilter*>(filter)->Release();
    }
    static void WaitComplete(MOVIEHANDLE_ENTRY* movie) {
        void* events = nullptr;
        ASSERT_EQ(movie->graph->QueryInterface(win::IID_IMediaEvent, &events), win::S_OK);
        win::LONG code = 0;
        EXPECT_EQ(static_cast<win::IMediaEvent*>(events)->WaitForCompletion(20000, &code), win::S_OK);
        EXPECT_EQ(code, win::EC_COMPLETE);
        static_cast<win::IMediaEvent*>(events)->Release();
    }
    static int Shown(HANDLE_ID graph, int width, int height) {
        EXPECT_EQ(BlitGraph(0, 0, graph, 0), 0);
        return kovra_test::FrameShown(
            [](int x, int y) {
                const MEMIMG& back = g_Graphics.backScreen;
                return MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
            },
            width, height);
    }
};

}  // namespace

// The tests run format type first, then major type, then subtype; each accepted subtype sets its
// colour kind.
TEST(MovieRenderTest, CheckMediaTypeRefusesInOrderAndSetsTheColourKind) {
    using namespace win;
    HRESULT hr = E_FAIL;
    auto* r = new K_CMovieRender(nullptr, &hr);
    r->NonDelegatingAddRef();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
    AM_MEDIA_TYPE wave = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_WaveFormatEx);
    EXPECT_EQ(r->CheckMediaType(&wave), E_INVALIDARG);
    AM_MEDIA_TYPE audio = VideoType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    EXPECT_EQ(r->CheckMediaType(&audio), E_FAIL);
    AM_MEDIA_TYPE mpeg = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Audio, FORMAT_VideoInfo);
    EXPECT_EQ(r->CheckMediaType(&mpeg), E_FAIL);
    AM_MEDIA_TYPE empty = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 0, 8);
    EXPECT_EQ(r->CheckMediaType(&empty), E_INVALIDARG);  // no picture to hold
    const struct {
        const GUID* subtype;
        int kind;
    } kinds[] = {{&MEDIASUBTYPE_RGB24, 0}, {&MEDIASUBTYPE_RGB32, 1}, {&MEDIASUBTYPE_YV12, 2}, {&MEDIASUBTYPE_NV12, 3},
                 {&MEDIASUBTYPE_YUY2, 4},  {&MEDIASUBTYPE_UYVY, 5},  {&MEDIASUBTYPE_YVYU, 6}, {&MEDIASUBTYPE_NV11, 7}};
    for (const auto& k : kinds) {
        AM_MEDIA_TYPE mt = VideoType(MEDIATYPE_Video, *k.subtype, FORMAT_VideoInfo);
        EXPECT_EQ(r->CheckMediaType(&mt), S_OK) << k.kind;
        EXPECT_EQ(r->colorKind, k.kind);
    }
    r->NonDelegatingRelease();
}

// A sample shorter than its frame is dropped; a whole one is copied, raises the flag and counts.
TEST(MovieRenderTest, ASampleShorterThanItsFrameIsDropped) {
    using namespace win;
    HRESULT hr;
    auto* r = new K_CMovieRender(nullptr, &hr);
    r->NonDelegatingAddRef();
    AM_MEDIA_TYPE mt = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 8, 4);
    ASSERT_EQ(r->CheckMediaType(&mt), S_OK);
    ASSERT_EQ(r->SetMediaType(&mt), S_OK);
    EXPECT_EQ(r->pitch, 32);
    EXPECT_EQ(r->bottomUp, 0);
    auto* allocator = new K_CMemAllocator();
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    uint8_t* data;
    sample->GetPointer(&data);
    std::memset(data, 200, 64);
    sample->SetActualDataLength(63);
    EXPECT_EQ(r->DoRenderSample(sample), S_OK);
    EXPECT_EQ(r->newFrame, 0);
    EXPECT_EQ(r->framesCopied, 0);
    sample->SetActualDataLength(64);
    EXPECT_EQ(r->DoRenderSample(sample), S_OK);
    EXPECT_EQ(r->newFrame, 1);
    EXPECT_EQ(r->DoRenderSample(sample), S_OK);
    EXPECT_EQ(r->framesCopied, 2);
    EXPECT_EQ(r->DoRenderSample(nullptr), E_POINTER);
    EXPECT_EQ(r->framesCopied, 2);
    sample->Release();
    allocator->Decommit();
    allocator->NonDelegatingRelease();
    r->NonDelegatingRelease();
}

// Every layout, 101 pixels wide, reaches the frame buffer top-down: RGB rows as stored (a 24-bit
// row of 303 bytes in a pitch of 304), YUV through the converters into 32-bit rows; and the
// frame image over it has the format of its colour kind.
TEST_F(MovieDShowTest, EveryLayoutGivesItsFrameTopDown) {
    struct Case {
        AviFormat format;
        bool topDown;
        int pitch, bits;
    };
    const Case cases[] = {{AviFormat::kRGB24, false, 304, 24}, {AviFormat::kRGB24, true, 304, 24},
                          {AviFormat::kRGB32, false, 404, 32}, {AviFormat::kRGB32, true, 404, 32},
                          {AviFormat::kYUY2, false, 404, 32},  {AviFormat::kUYVY, false, 404, 32},
                          {AviFormat::kYVYU, false, 404, 32},  {AviFormat::kYV12, false, 404, 32},
                          {AviFormat::kNV12, false, 404, 32},  {AviFormat::kNV11, false, 404, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(moviegen::AviFormatName(c.format)) + (c.topDown ? " top-down" : ""));
        AviSpec spec = Avi(c.format, 101, 30, 3);
        spec.topDown = c.topDown;
        Write("m.avi", moviegen::MakeAvi(spec));
        const HANDLE_ID graph = LoadImageAsGraph("m.avi", 0);
        ASSERT_GE(graph, 0);
        MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->theora, 0);
        EXPECT_EQ(movie->width, 101);
        EXPECT_EQ(movie->height, 30);
        EXPECT_EQ(movie->frameImage.pitch, c.pitch);
        EXPECT_EQ(int(movie->frameImage.format.bitsPerPixel), c.bits);
        EXPECT_EQ(movie->duration, 3 * 333333);
        EXPECT_EQ(movie->stopPosition, 3 * 333333);
        Unclocked(movie);
        ASSERT_EQ(PlayMovieGraph(graph, PLAY_BACKGROUND), 0);
        WaitComplete(movie);
        const std::vector<uint8_t> expected = ExpectedFrame(spec, 2);
        ASSERT_EQ(expected.size(), size_t(c.pitch) * 30);
        EXPECT_EQ(std::memcmp(movie->renderer->frameBuffer, expected.data(), expected.size()), 0);
        EXPECT_EQ(Shown(graph, 101, 30), 2);
        ReleaseGraph(graph);
    }
}

// At the stop position a movie that plays once pauses and reports itself stopped on its last
// frame; a looping one starts again from the beginning and plays through once more.
TEST_F(MovieDShowTest, AtTheStopPositionALoopingMovieRestartsAndAnotherPauses) {
    Write("m.avi", moviegen::MakeAvi(Avi(AviFormat::kRGB32, 64, 48, 5)));
    for (int looped : {0, 1}) {
        SCOPED_TRACE(looped);
        const HANDLE_ID graph = LoadImageAsGraph("m.avi", 0);
        ASSERT_GE(graph, 0);
        MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
        Unclocked(movie);
        ASSERT_EQ(PlayMovieGraph(graph, looped ? PLAY_LOOPED : PLAY_BACKGROUND), 0);
        WaitComplete(movie);
        EXPECT_EQ(Shown(graph, 64, 48), 4);
        if (looped) {
            EXPECT_EQ(IsMovieGraphPlaying(graph), 1);
            EXPECT_EQ(movie->stopped, 0);
            WaitComplete(movie);  // played through again
        } else {
            EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
            EXPECT_EQ(movie->stopped, 1);
        }
        ReleaseGraph(graph);
    }
}

// A graph whose duration is 0 reports one sixtieth of a second.
TEST_F(MovieDShowTest, AMovieWithoutFramesLastsASixtiethOfASecond) {
    Write("empty.avi", moviegen::MakeAvi(Avi(AviFormat::kRGB24, 16, 16, 0)));
    const HANDLE_ID graph = LoadImageAsGraph("empty.avi", 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(MovieOf(graph)->duration, 166666);
    ReleaseGraph(graph);
}

// A path written with slashes is rendered with backslashes; a movie inside an archive plays from
// a temporary copy of exactly its size, which goes with the movie; neither logs anything.
TEST_F(MovieDShowTest, AMovieInsideAnArchivePlaysFromATemporaryCopy) {
    const std::vector<uint8_t> avi = moviegen::MakeAvi(Avi(AviFormat::kYUY2, 32, 16, 2));
    std::filesystem::create_directories("Plain");
    Write("Plain/m.avi", avi);
    HANDLE_ID graph = LoadImageAsGraph("Plain/m.avi", 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(std::u16string(MovieOf(graph)->path), u"Plain\\m.avi");
    EXPECT_EQ(MovieOf(graph)->temporaryFile, 0);
    ReleaseGraph(graph);

    kovra_test::ArchiveLookupOn("Key");
    Write("Movies.dat", kovra_test::PackImage(
                            kovra_test::PackFolder("", {kovra_test::PackFile("m.avi", std::string(avi.begin(), avi.end()))}),
                            5, "Key"));
    graph = LoadImageAsGraph("Movies\\m.avi", 0);
    ASSERT_GE(graph, 0);
    MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
    EXPECT_EQ(movie->temporaryFile, 1);
    std::string copy;
    ASSERT_TRUE(win::detail::HostPath(movie->path, false, &copy));
    EXPECT_EQ(std::filesystem::file_size(copy), avi.size());
    EXPECT_FALSE(kovra_test::Contains(log().text(), u"Movie File Open Error"));
    ReleaseGraph(graph);
    EXPECT_FALSE(std::filesystem::exists(copy));
    kovra_test::ArchiveLookupOff();
}

// Files the graph cannot render (not a movie, a cut header, an unknown codec, stream times that
// overflow) log the failed open and leave no handle.
TEST_F(MovieDShowTest, FilesThatCannotBeRenderedLeaveNoHandle) {
    const std::vector<uint8_t> good = moviegen::MakeAvi(Avi(AviFormat::kRGB24, 16, 16, 2));
    AviSpec unknown = Avi(AviFormat::kYUY2, 16, 16, 2);
    unknown.unknownCode = 0x5A5A564B;  // "KVZZ": a code no decoder knows
    // Stream times that overflow: a length of 2^32 - 3 frames of 4.6 days, and 300 frames of 136
    // years each.
    AviSpec longStream = Avi(AviFormat::kRGB24, 1, 1, 1);
    longStream.fpsDenominator = 0xFFFFFFE0;
    longStream.fpsNumerator = 30;
    longStream.claimedLength = 0xFFFFFFFD;
    AviSpec longFrames = Avi(AviFormat::kRGB24, 1, 1, 300);
    longFrames.fpsDenominator = 0xFFFFFFFF;
    longFrames.fpsNumerator = 1;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"junk.avi", {'R', 'I', 'F', 'F', 9, 0, 0, 0, 'A', 'V', 'I', ' ', 1}},
        {"cut.avi", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"unknown.avi", moviegen::MakeAvi(unknown)},
        {"long-stream.avi", moviegen::MakeAvi(longStream)},
        {"long-frames.avi", moviegen::MakeAvi(longFrames)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log().clear();
        Write(c.name, c.bytes);
        EXPECT_EQ(LoadImageAsGraph(c.name, 0), -1);
        EXPECT_TRUE(kovra_test::Contains(log().text(), u"Movie File Open Error : "));
        EXPECT_TRUE(kovra_test::Contains(log().text(), u"ムービーファイルオープン処理時にエラーが発生しました"));
        EXPECT_EQ(HandleTypes[HTYPE_MOVIE].count, 0);
    }
}

// A file cut inside its frames plays the whole frames it has.
TEST_F(MovieDShowTest, AFileCutInsideItsFramesPlaysTheWholeOnes) {
    const std::vector<uint8_t> good = moviegen::MakeAvi(Avi(AviFormat::kRGB32, 64, 48, 4));
    const size_t frame = 64 * 48 * 4 + 8;
    Write("cut.avi", std::vector<uint8_t>(good.begin(), good.end() - long(frame + frame / 2)));
    const HANDLE_ID graph = LoadImageAsGraph("cut.avi", 0);
    ASSERT_GE(graph, 0);
    MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
    EXPECT_EQ(movie->duration, 2 * 333333);
    Unclocked(movie);
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_BACKGROUND), 0);
    WaitComplete(movie);
    EXPECT_EQ(Shown(graph, 64, 48), 1);
    ReleaseGraph(graph);
}

// An MP4 (H.264 and AAC) and a WebM (VP8 and Vorbis) open as movie graphs through the libavformat
// source and the libavcodec decoder, and play at their frame rate with their frames in order,
// ending on the last.
TEST_F(MovieDShowTest, Mp4AndWebmPlayTheirFramesInOrder) {
    for (moviegen::AvContainer container : {moviegen::AvContainer::kMp4, moviegen::AvContainer::kWebm}) {
        const char* name = container == moviegen::AvContainer::kMp4 ? "m.mp4" : "m.webm";
        SCOPED_TRACE(name);
        moviegen::AvSpec spec;
        spec.container = container;
        spec.frames = 15;
        spec.audio = true;
        Write(name, moviegen::MakeAvMovie(spec));
        const HANDLE_ID graph = LoadImageAsGraph(name, 0);
        ASSERT_GE(graph, 0);
        MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->theora, 0);
        EXPECT_EQ(movie->width, 64);
        EXPECT_EQ(movie->height, 48);
        EXPECT_EQ(int(movie->frameImage.format.bitsPerPixel), 32);
        EXPECT_NEAR(double(movie->duration), 5'000'000.0, 400'000.0);
        ASSERT_EQ(PlayMovieGraph(graph, PLAY_BACKGROUND), 0);
        std::vector<int> seen;
        // Bounded by wall time, not by a count of polls: on a loaded machine the movie can start
        // late and end after a thousand 5 ms polls have run out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (IsMovieGraphPlaying(graph) && std::chrono::steady_clock::now() < deadline) {
            const int shown = Shown(graph, 64, 48);
            if (shown >= 0 && (seen.empty() || seen.back() != shown)) seen.push_back(shown);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
        EXPECT_EQ(Shown(graph, 64, 48), 14);
        // Until the first frame arrives the picture holds whatever was drawn before (the last
        // movie's last frame), so the first value seen may not be this movie's. A movie that
        // starts late shows the frames already due one straight after another, and on a loaded
        // machine the polls can miss the first of them; the frames seen must still rise.
        ASSERT_FALSE(seen.empty());
        seen.erase(seen.begin());
        ASSERT_GE(seen.size(), 5u);  // played at its rate, not only its last frame
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << ::testing::PrintToString(seen);
        ReleaseGraph(graph);
    }
}
