/*
 * Tests the sample grabber filter both alone, for its media type matching, and in a filter graph
 * that plays a small generated AVI. The fixture creates the graph, the grabber and a null
 * renderer; a test then calls Build to connect them, sets a callback and lets RunToEnd play the
 * file. The callback copies its samples into a Grabbed record, which the test compares with frames
 * generated from the same spec. SetDeliveryBuffer has to come before Build, because connected pins
 * make it refuse.
 */
#include "Main/Windows/StrmBaseFilter.h"

#include "Support/TempDir.h"

#include "moviegen/AviGen.h"
#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using namespace win;

namespace {

AM_MEDIA_TYPE Type(const GUID& major, const GUID& sub, const GUID& format) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    return mt;
}

struct Grabbed {
    std::vector<REFERENCE_TIME> starts, stops;
    std::vector<BOOL> changed;
    std::vector<std::vector<uint8_t>> bytes;
};

// The user pointer is the Grabbed passed to SetCallback, so that record must outlive the run. The
// bytes are copied, up to the actual data length, because a later frame may be written into the
// same sample memory.
HRESULT Keep(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, BOOL changed, void* user) {
    auto* g = static_cast<Grabbed*>(user);
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    g->starts.push_back(*start);
    g->stops.push_back(*stop);
    g->changed.push_back(changed);
    g->bytes.emplace_back(p, p + sample->GetActualDataLength());
    return S_OK;
}

// A graph of an AVI source, the grabber and a null renderer.
class GrabberGraphTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object), S_OK);
        graph = static_cast<IGraphBuilder*>(object);
        HRESULT hr = E_FAIL;
        grabber = StrmBaseFilter_CreateSampleGrabber(nullptr, &hr);
        ASSERT_NE(grabber, nullptr);
        EXPECT_EQ(hr, S_OK);
        // The fixture's own reference, given back in TearDown, keeps the grabber alive after the
        // graph has dropped its hold.
        grabber->NonDelegatingAddRef();
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object), S_OK);
        nullRenderer = static_cast<IBaseFilter*>(object);
        // A frame is 8 x 4 pixels of 4 bytes, 128 bytes in all, so it fits the 2048-byte buffer
        // offered in the delivery test.
        spec.format = moviegen::AviFormat::kRGB32;
        spec.width = 8;
        spec.height = 4;
        spec.frames = 6;
        ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    }
    void TearDown() override {
        // The null checks cover a SetUp that stopped at an assertion. COM is closed only after the
        // last interface is released.
        if (graph) graph->Release();
        if (nullRenderer) nullRenderer->Release();
        if (grabber) grabber->NonDelegatingRelease();
        CoUninitialize();
        TempDirTest::TearDown();
    }
    void Build() {
        // Both filters must be in the graph before RenderFile, which tries the filters already
        // present when it connects the source.
        ASSERT_EQ(graph->AddFilter(grabber, u"SampleGrabber"), S_OK);
        ASSERT_EQ(graph->AddFilter(nullRenderer, u"Null"), S_OK);
        ASSERT_EQ(graph->RenderFile(u"a.avi", nullptr), S_OK);
        void* filter = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, &filter), S_OK);
        // Without a reference clock the samples run through as fast as they are processed, not at
        // their presentation times.
        static_cast<IMediaFilter*>(filter)->SetSyncSource(nullptr);
        static_cast<IMediaFilter*>(filter)->Release();
    }
    template <class I>
    I* Query(const IID& iid) {
        void* object = nullptr;
        EXPECT_EQ(graph->QueryInterface(iid, &object), S_OK);
        return static_cast<I*>(object);
    }
    void RunToEnd() {
        auto* control = Query<IMediaControl>(IID_IMediaControl);
        auto* events = Query<IMediaEvent>(IID_IMediaEvent);
        EXPECT_EQ(control->Run(), S_OK);
        LONG code = 0;
        // The wait is limited to 20000 ms, so a graph that never ends fails the test instead of
        // hanging it.
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        events->Release();
        control->Release();
    }

    IGraphBuilder* graph = nullptr;
    K_CSampleGrabber* grabber = nullptr;
    IBaseFilter* nullRenderer = nullptr;
    moviegen::AviSpec spec;
};

}  // namespace

// The accepted type's empty fields are wildcards, tested major type, subtype, format type in turn;
// the input pin offers one type carrying only the accepted major type.
TEST(SampleGrabberTest, TheAcceptedTypeMatchesWithWildcards) {
    HRESULT hr;
    K_CSampleGrabber* g = StrmBaseFilter_CreateSampleGrabber(nullptr, &hr);
    ASSERT_NE(g, nullptr);
    g->NonDelegatingAddRef();
    const AM_MEDIA_TYPE pcm = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
    const AM_MEDIA_TYPE mpeg = Type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio, FORMAT_WaveFormatEx);
    const AM_MEDIA_TYPE pcmVideoInfo = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_VideoInfo);
    const AM_MEDIA_TYPE video = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo);
    // Each row fixes one more field than the row before. In the third, pcmVideoInfo still passes
    // because the format type is a wildcard, while mpeg fails on the subtype and video on the
    // major type.
    const struct {
        AM_MEDIA_TYPE accepted;
        bool pcm, mpeg, pcmVideoInfo, video;
    } cases[] = {
        {Type(GUID_NULL, GUID_NULL, GUID_NULL), true, true, true, true},
        {Type(MEDIATYPE_Audio, GUID_NULL, GUID_NULL), true, true, true, false},
        {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL), true, false, true, false},
        {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx), true, false, false, false},
    };
    auto result = [](bool ok) { return ok ? S_OK : VFW_E_INVALID_MEDIA_TYPE; };
    for (const auto& c : cases) {
        ASSERT_EQ(g->SetAcceptedMediaType(&c.accepted), S_OK);
        EXPECT_EQ(g->CheckInputType(&pcm), result(c.pcm));
        EXPECT_EQ(g->CheckInputType(&mpeg), result(c.mpeg));
        EXPECT_EQ(g->CheckInputType(&pcmVideoInfo), result(c.pcmVideoInfo));
        EXPECT_EQ(g->CheckInputType(&video), result(c.video));
        // The fields start out as non-null GUIDs, so finding GUID_NULL afterwards proves that
        // GetMediaType wrote them.
        AM_MEDIA_TYPE offered = Type(MEDIATYPE_Video, MEDIATYPE_Video, MEDIATYPE_Video);
        ASSERT_EQ(g->InputPin()->GetMediaType(0, &offered), S_OK);
        EXPECT_TRUE(offered.majortype == c.accepted.majortype);
        EXPECT_TRUE(offered.subtype == GUID_NULL && offered.formattype == GUID_NULL && offered.cbFormat == 0);
    }
    EXPECT_EQ(g->CheckInputType(nullptr), E_POINTER);
    AM_MEDIA_TYPE out{};
    // Only position 0 holds a type. A negative position is an error, while one past the end is
    // reported with a success code.
    EXPECT_EQ(g->InputPin()->GetMediaType(-1, &out), E_INVALIDARG);
    EXPECT_EQ(g->InputPin()->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    // A null type lifts the restriction left by the last row, so video, refused there, is now
    // accepted.
    EXPECT_EQ(g->SetAcceptedMediaType(nullptr), S_OK);
    EXPECT_EQ(g->CheckInputType(&video), S_OK);
    EXPECT_EQ(g->GetConnectedMediaType(&out), VFW_E_NOT_CONNECTED);
    g->NonDelegatingRelease();
}

// A delivery buffer is taken only for exactly one buffer and only while both pins are free.
TEST_F(GrabberGraphTest, SetDeliveryBufferTakesOneBufferWhileUnconnected) {
    std::vector<uint8_t> buffer(4096);
    // The first two numbers are the buffer count and the size of each. Two buffers are refused
    // although 2 x 2048 bytes would fit the memory.
    EXPECT_EQ(grabber->SetDeliveryBuffer({2, 2048, 1, 0}, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(grabber->SetDeliveryBuffer({0, 2048, 1, 0}, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(grabber->SetDeliveryBuffer({1, 2048, 1, 0}, nullptr), E_POINTER);
    EXPECT_EQ(grabber->SetDeliveryBuffer({1, 2048, 1, 0}, buffer.data()), S_OK);
    Build();
    // The same arguments were accepted before Build, so this refusal comes from the connection
    // alone.
    EXPECT_EQ(grabber->SetDeliveryBuffer({1, 2048, 1, 0}, buffer.data()), E_INVALIDARG);
    Grabbed got;
    ASSERT_EQ(grabber->SetCallback(Keep, &got), S_OK);
    RunToEnd();
    // Upstream delivered into the caller's buffer, frame after frame; the callback saw each one.
    ASSERT_EQ(got.bytes.size(), 6u);
    const std::vector<uint8_t> last = moviegen::MakeAviFrame(spec, 5);
    EXPECT_EQ(got.bytes[5], last);
    EXPECT_EQ(std::memcmp(buffer.data(), last.data(), last.size()), 0);
}

// The callback sees each sample with its times shifted by the segment start (the times of the
// file after a seek), and the type-changed flag once after the connection.
TEST_F(GrabberGraphTest, TheCallbackGetsTimesFromTheSegmentStartAndTheTypeChangeOnce) {
    Build();
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(connected.majortype == MEDIATYPE_Video && connected.subtype == MEDIASUBTYPE_RGB32);
    FreeMediaType(connected);
    Grabbed got;
    ASSERT_EQ(grabber->SetCallback(Keep, &got), S_OK);
    auto* seeking = Query<IMediaSeeking>(IID_IMediaSeeking);
    // A frame lasts 333333 units of 100 ns, so frame 3 starts at 999999, and frames 3, 4 and 5
    // remain to be played.
    LONGLONG start = 3 * 333333;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    seeking->Release();
    RunToEnd();
    ASSERT_EQ(got.starts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // For i = 0 the span is 999999 to 1333332; without the segment start added it would begin
        // at 0.
        EXPECT_EQ(got.starts[i], REFERENCE_TIME(3 + i) * 333333) << i;
        EXPECT_EQ(got.stops[i], REFERENCE_TIME(4 + i) * 333333) << i;
        EXPECT_EQ(got.changed[i], i == 0 ? TRUE : FALSE) << i;
        EXPECT_EQ(got.bytes[i], moviegen::MakeAviFrame(spec, int(3 + i)));
    }
}
