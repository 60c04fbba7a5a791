/*
 * Races filter graphs against their own worker threads. Each test writes a short generated movie,
 * adds its renderers or grabber before RenderFile so that the streams connect to them, then calls
 * Run, Pause, SetPositions and Stop in a loop whose round numbers mix the states. The threads
 * share the renderer's newFrame flag and frameBuffer, or an atomic counter. Interfaces queried
 * from the graph are released before it, and the test's own filter reference after it.
 */
#include "Main/Windows/MovieWinRender.h"
#include "Main/Windows/StrmBaseFilter.h"
#include "Platform/DirectShow/DirectShow.h"

#include "Support/TempDir.h"

#include "moviegen/AvGen.h"
#include "moviegen/AviGen.h"
#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace win;

namespace {
using DirectShowConcurrencyTest = kovra_test::TempDirTest;
}  // namespace

// While the streaming thread delivers frames into the movie renderer, the main thread takes them
// under the renderer's frame lock, pauses, runs, seeks and at last releases the running graph:
// nothing races and no thread is left.
TEST_F(DirectShowConcurrencyTest, StateChangesAndSeeksRaceTheStreamingThread) {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    moviegen::AviSpec spec;
    spec.format = moviegen::AviFormat::kYUY2;
    spec.width = 16;
    spec.height = 8;
    spec.frames = 40;
    spec.fpsNumerator = 400;  // a tenth of a second in all
    spec.audio = true;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object), S_OK);
    auto* graph = static_cast<IGraphBuilder*>(object);
    HRESULT hr;
    auto* renderer = new Kovra::K_CMovieRender(nullptr, &hr);
    // The test holds its own reference beside the graph's, so the renderer stays valid for the
    // loop below and until the release that follows the graph's.
    renderer->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(renderer, u"MovieRenderer"), S_OK);
    // The file has two streams, so RenderFile needs this second renderer to return S_OK; with one
    // stream left over it would return VFW_S_PARTIAL_RENDER.
    ASSERT_EQ(NullRenderer_CreateInstance(nullptr, IID_IBaseFilter, &object), S_OK);
    ASSERT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(object), u"Null"), S_OK);
    static_cast<IBaseFilter*>(object)->Release();
    ASSERT_EQ(graph->RenderFile(u"a.avi", nullptr), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, &object), S_OK);
    auto* control = static_cast<IMediaControl*>(object);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, &object), S_OK);
    auto* seeking = static_cast<IMediaSeeking*>(object);

    int frames = 0;
    for (int round = 0; round < 30; ++round) {
        // Run must succeed from each state the last round can leave: still running, paused (after
        // round 1 or 4), or stopped (after rounds 6, 13, 20 and 27).
        ASSERT_EQ(control->Run(), S_OK);
        {
            // The scope drops the lock before the calls below, so no state change waits for the
            // streaming thread while holding a lock that thread may want.
            std::lock_guard lock(renderer->frameLock);
            if (renderer->newFrame) {
                renderer->newFrame = 0;
                ++frames;
                EXPECT_NE(renderer->frameBuffer, nullptr);
            }
        }
        if (round % 3 == 1) control->Pause();
        if (round % 5 == 2) {
            // In units of 100 ns: rounds 2, 7, 12, 17, 22 and 27 seek to 50, 75, 0, 25, 50 and 75
            // ms, all inside the 100 ms movie. Rounds 7 and 22 seek just after a Pause.
            LONGLONG at = (round % 4) * 250000;
            seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
        if (round % 7 == 6) control->Stop();
        LONGLONG position = 0;
        seeking->GetCurrentPosition(&position);
        EXPECT_GE(position, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(control->Run(), S_OK);
    // seeking and control each hold a reference on the graph, so they go first; only then is
    // graph->Release() the last one and tears the graph down.
    seeking->Release();
    control->Release();
    graph->Release();  // stops the running graph
    renderer->NonDelegatingRelease();
    CoUninitialize();
}

// The same races over an MP4 with sound: the source's reading thread and its two delivery
// threads, the decoders and the audio renderer writing into the sound device's buffer while the
// device's own thread plays it and the main thread changes the state, seeks and the volume.
TEST_F(DirectShowConcurrencyTest, AMovieWithSoundRacesStateChangesSeeksAndTheSoundDevice) {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    void* object = nullptr;
    IDirectSound* device = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, &object))) {
        device = static_cast<IDirectSound*>(object);
        // If the default device does not open, device goes back to null and the test carries on
        // without sound.
        if (FAILED(device->Initialize(nullptr))) {
            device->Release();
            device = nullptr;
        }
    }
    moviegen::AvSpec spec;
    spec.frames = 24;
    spec.fpsNumerator = 120;  // a fifth of a second in all
    spec.audio = true;
    ASSERT_TRUE(moviegen::WriteFile("a.mp4", moviegen::MakeAvMovie(spec)));
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object), S_OK);
    auto* graph = static_cast<IGraphBuilder*>(object);
    HRESULT hr;
    auto* renderer = new Kovra::K_CMovieRender(nullptr, &hr);
    renderer->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(renderer, u"MovieRenderer"), S_OK);
    // Without a device nothing takes the audio stream, so the graph renders in part and the loop
    // still races the video.
    EXPECT_EQ(graph->RenderFile(u"a.mp4", nullptr), device ? S_OK : VFW_S_PARTIAL_RENDER);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, &object), S_OK);
    auto* control = static_cast<IMediaControl*>(object);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, &object), S_OK);
    auto* seeking = static_cast<IMediaSeeking*>(object);
    ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, &object), S_OK);
    auto* audio = static_cast<IBasicAudio*>(object);
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(control->Run(), S_OK);
        {
            std::lock_guard lock(renderer->frameLock);
            renderer->newFrame = 0;
        }
        // The volume is in hundredths of a decibel: the rounds step through 0, -1000, -2000, -3000
        // and -4000, that is down to -40 dB.
        if (device) audio->put_Volume(-(round % 5) * 1000);
        if (round % 3 == 1) control->Pause();
        if (round % 5 == 2) {
            LONGLONG at = (round % 4) * 500000;
            seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
        if (round % 7 == 6) control->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_EQ(control->Run(), S_OK);
    audio->Release();
    seeking->Release();
    control->Release();
    graph->Release();
    renderer->NonDelegatingRelease();
    if (device) device->Release();
    CoUninitialize();
}

// The sample grabber hands the null renderer the source's own samples (one allocator for both
// connections) while the main thread runs, pauses, seeks and stops the graph that runs without a
// clock: the stop that decommits that allocator under a waiting source races nothing, and a last
// run still delivers every frame.
TEST_F(DirectShowConcurrencyTest, AGrabberPassingOnUpstreamSamplesRacesStateChanges) {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    moviegen::AviSpec spec;
    spec.format = moviegen::AviFormat::kRGB32;
    spec.width = 16;
    spec.height = 8;
    spec.frames = 60;
    ASSERT_TRUE(moviegen::WriteFile("a.avi", moviegen::MakeAvi(spec)));
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object), S_OK);
    auto* graph = static_cast<IGraphBuilder*>(object);
    HRESULT hr = E_FAIL;
    Kovra::K_CSampleGrabber* grabber = Kovra::StrmBaseFilter_CreateSampleGrabber(nullptr, &hr);
    ASSERT_NE(grabber, nullptr);
    grabber->NonDelegatingAddRef();
    // Atomic because the callback adds on a graph thread while the main thread resets and reads
    // it; the captureless lambda reaches it through the user pointer.
    std::atomic<int> samples{0};
    grabber->SetCallback(
        [](IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* user) -> HRESULT {
            ++*static_cast<std::atomic<int>*>(user);
            return S_OK;
        },
        &samples);
    ASSERT_EQ(graph->AddFilter(grabber, u"SampleGrabber"), S_OK);
    ASSERT_EQ(NullRenderer_CreateInstance(nullptr, IID_IBaseFilter, &object), S_OK);
    ASSERT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(object), u"Null"), S_OK);
    static_cast<IBaseFilter*>(object)->Release();
    ASSERT_EQ(graph->RenderFile(u"a.avi", nullptr), S_OK);
    // Two null pointers would also compare equal, so the allocator must be shown to exist before
    // the comparison below means anything.
    ASSERT_NE(grabber->OutputPin()->Allocator(), nullptr);
    EXPECT_EQ(grabber->OutputPin()->Allocator(), grabber->InputPin()->PeekAllocator());
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, &object), S_OK);
    // With no clock, samples are not held back until their stream times, so the 60 frames pass as
    // fast as the threads can move them.
    static_cast<IMediaFilter*>(object)->SetSyncSource(nullptr);
    static_cast<IMediaFilter*>(object)->Release();
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, &object), S_OK);
    auto* control = static_cast<IMediaControl*>(object);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, &object), S_OK);
    auto* seeking = static_cast<IMediaSeeking*>(object);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, &object), S_OK);
    auto* events = static_cast<IMediaEvent*>(object);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(control->Run(), S_OK);
        if (round % 3 == 1) control->Pause();
        if (round % 5 == 2) {
            LONGLONG at = (round % 4) * 333333;
            seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
        // Even rounds stop the graph, some right after a Pause (4, 10, 16) or a seek (2, 12); odd
        // rounds leave it running or paused for the next Run.
        if (round % 2 == 0) control->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters for the exact count below: stopping ends delivery, so no late callback
    // adds to the count after its reset, and the seek to 0 makes the last run start at the first
    // frame.
    control->Stop();
    LONGLONG start = 0;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    samples = 0;
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // The limit of 20000 ms makes a lost end of stream fail the test instead of hanging it.
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(samples.load(), spec.frames);
    control->Stop();
    events->Release();
    seeking->Release();
    control->Release();
    graph->Release();
    grabber->NonDelegatingRelease();
    CoUninitialize();
}
