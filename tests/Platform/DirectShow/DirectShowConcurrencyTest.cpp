#include "Main/Windows/MovieWinRender.h"
#include "Platform/DirectShow/DirectShow.h"

#include "Support/TempDir.h"

#include "moviegen/AviGen.h"
#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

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
    renderer->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(renderer, u"MovieRenderer"), S_OK);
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
        ASSERT_EQ(control->Run(), S_OK);
        {
            std::lock_guard lock(renderer->frameLock);
            if (renderer->newFrame) {
                renderer->newFrame = 0;
                ++frames;
                EXPECT_NE(renderer->frameBuffer, nullptr);
            }
        }
        if (round % 3 == 1) control->Pause();
        if (round % 5 == 2) {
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
    seeking->Release();
    control->Release();
    graph->Release();  // stops the running graph
    renderer->NonDelegatingRelease();
    CoUninitialize();
}
