#include "Platform/DirectShow/DirectShow.h"

#include "Support/FilterGraphTest.h"

#include "moviegen/AviGen.h"
#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace win;
using moviegen::AviFormat;
using moviegen::AviSpec;

namespace {

constexpr CLSID CLSID_Capture = {0x1D1E0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// A renderer that keeps what it is given: each sample's bytes and times.
class Capture final : public K_CBaseRenderer {
public:
    explicit Capture(const GUID& major) : K_CBaseRenderer(CLSID_Capture, u"Capture", nullptr, nullptr), m_major(major) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        return type->majortype == m_major ? S_OK : E_FAIL;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        REFERENCE_TIME start = -1, stop = -1;
        sample->GetTime(&start, &stop);
        std::lock_guard lock(m_lock);
        samples.emplace_back(p, p + sample->GetActualDataLength());
        starts.push_back(start);
        return S_OK;
    }
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> samples;
    std::vector<REFERENCE_TIME> starts;

private:
    GUID m_major;
};

class DirectShowTest : public kovra_test::FilterGraphTest {
protected:
    void TearDown() override {
        ReleaseGraph();
        for (Capture* c : captures) c->NonDelegatingRelease();
        FilterGraphTest::TearDown();
    }
    Capture* Add(const GUID& major, const char16_t* name) {
        auto* c = new Capture(major);
        c->NonDelegatingAddRef();
        captures.push_back(c);
        EXPECT_EQ(graph->AddFilter(c, name), S_OK);
        return c;
    }
    LONG RunToEnd() {
        EXPECT_EQ(control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        return code;
    }
    static std::u16string Path(const std::string& name) { return std::u16string(name.begin(), name.end()); }

    std::vector<Capture*> captures;
};

}  // namespace

// Video and PCM chunks reach their renderers whole, in order, with the times of their streams,
// and the graph completes once both streams have ended.
TEST_F(DirectShowTest, AnAviPlaysEveryChunkOfEachStreamInOrder) {
    AviSpec spec;
    spec.format = AviFormat::kYV12;
    spec.width = 20;
    spec.height = 10;
    spec.frames = 4;
    spec.audio = true;
    spec.audioRate = 8000;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    Capture* video = Add(MEDIATYPE_Video, u"V");
    Capture* audio = Add(MEDIATYPE_Audio, u"A");
    ASSERT_EQ(graph->RenderFile(Path("a.avi").c_str(), nullptr), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 4 * 333333);
    Unclocked();
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    LONGLONG position = 0;
    EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 4 * 333333);
    ASSERT_EQ(video->samples.size(), 4u);
    ASSERT_EQ(audio->samples.size(), 4u);
    REFERENCE_TIME audioTime = 0;
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(video->samples[size_t(f)], moviegen::MakeAviFrame(spec, f)) << f;
        EXPECT_EQ(video->starts[size_t(f)], f * 333333);
        const std::vector<int16_t> pcm = moviegen::MakeAviAudio(spec, f);
        ASSERT_EQ(audio->samples[size_t(f)].size(), pcm.size() * 2);
        EXPECT_EQ(std::memcmp(audio->samples[size_t(f)].data(), pcm.data(), pcm.size() * 2), 0);
        EXPECT_EQ(audio->starts[size_t(f)], audioTime);
        audioTime += REFERENCE_TIME(pcm.size()) * 10'000'000 / 8000;
    }
    EXPECT_EQ(control->Stop(), S_OK);
}

// Stream times past the latest a source gives refuse the file: a header whose length in frames
// times its frame time overflows 64 bits, and frames whose times run past it (frames of 2^32 - 1
// seconds: 26 fit, 27 do not; 300 overflow 64 bits).
TEST_F(DirectShowTest, AnAviWhoseTimesDoNotFitIsRefused) {
    auto make = [](uint32_t scale, uint32_t rate, int frames, uint32_t claimedLength) {
        AviSpec spec;
        spec.width = 1;
        spec.height = 1;
        spec.fpsDenominator = scale;
        spec.fpsNumerator = rate;
        spec.frames = frames;
        spec.claimedLength = claimedLength;
        return moviegen::MakeAvi(spec);
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    } cases[] = {
        {"length", make(0xFFFFFFE0, 30, 1, 0xFFFFFFFD), false},
        {"27 frames", make(0xFFFFFFFF, 1, 27, 1), false},
        {"300 frames", make(0xFFFFFFFF, 1, 300, 1), false},
        {"26 frames", make(0xFFFFFFFF, 1, 26, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IBaseFilter* source = AviSource_OpenMemory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(source != nullptr, c.opens);
        if (!source) continue;
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        LONGLONG duration = 0;
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 26 * (0xFFFFFFFFll * 10'000'000));
        seeking->Release();
        source->Release();
    }
}

// Without a renderer for a stream the file renders in part; with none for any, not at all.
TEST_F(DirectShowTest, RenderFileRendersWhatItCan) {
    AviSpec spec;
    spec.audio = true;
    spec.frames = 2;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    EXPECT_EQ(graph->RenderFile(Path("a.avi").c_str(), nullptr), VFW_E_CANNOT_RENDER);
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    EXPECT_EQ(filters->Next(1, &f, &got), S_FALSE);  // the source went again
    filters->Release();
    Add(MEDIATYPE_Video, u"V");
    EXPECT_EQ(graph->RenderFile(Path("a.avi").c_str(), nullptr), VFW_S_PARTIAL_RENDER);
    EXPECT_EQ(graph->RenderFile(u"missing.avi", nullptr), VFW_E_NOT_FOUND);
    ASSERT_TRUE(moviegen::WriteFile("text.avi", {'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(graph->RenderFile(Path("text.avi").c_str(), nullptr), VFW_E_UNSUPPORTED_STREAM);
}

// A seek while paused restarts the stream at the frame asked for, its times counted from there;
// the stop position ends it early.
TEST_F(DirectShowTest, SeekingRestartsTheStreamAtThePositionAskedFor) {
    AviSpec spec;
    spec.frames = 6;
    spec.width = 8;
    spec.height = 8;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    Capture* video = Add(MEDIATYPE_Video, u"V");
    ASSERT_EQ(graph->RenderFile(Path("a.avi").c_str(), nullptr), S_OK);
    Unclocked();
    ASSERT_EQ(control->Pause(), S_OK);
    LONGLONG start = 2 * 333333, stop = 4 * 333333;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    LONGLONG reported = 0;
    EXPECT_EQ(seeking->GetStopPosition(&reported), S_OK);
    EXPECT_EQ(reported, stop);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    ASSERT_GE(video->samples.size(), 2u);
    // The paused graph may have shown frame 0 before the seek; the seek's frames come after it.
    const size_t first = video->samples.size() - 2;
    EXPECT_EQ(video->samples[first], moviegen::MakeAviFrame(spec, 2));
    EXPECT_EQ(video->starts[first], 0);
    EXPECT_EQ(video->samples[first + 1], moviegen::MakeAviFrame(spec, 3));
    EXPECT_EQ(video->starts[first + 1], 333333);
}

// Releasing a graph in the middle of a clocked stream stops its thread and frees everything.
TEST_F(DirectShowTest, ReleasingARunningGraphEndsItsStream) {
    AviSpec spec;
    spec.frames = 300;  // ten seconds at 30 fps
    spec.width = 8;
    spec.height = 8;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    Add(MEDIATYPE_Video, u"V");
    ASSERT_EQ(graph->RenderFile(Path("a.avi").c_str(), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
}

// The null renderer takes any type.
TEST_F(DirectShowTest, TheNullRendererTakesEveryStream) {
    AviSpec spec;
    spec.audio = true;
    spec.frames = 3;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    for (const char16_t* name : {u"N1", u"N2"}) {
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object), S_OK);
        EXPECT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(object), name), S_OK);
        static_cast<IBaseFilter*>(object)->Release();
    }
    ASSERT_EQ(graph->RenderFile(Path("a.avi").c_str(), nullptr), S_OK);
    Unclocked();
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
}
