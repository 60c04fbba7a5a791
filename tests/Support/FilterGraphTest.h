// A fixture over a filter graph made the way the engine makes one, with the interfaces the tests
// drive it through. Unclocked() takes the clock away so that the source runs as fast as it can.
#pragma once

#include "Platform/DirectShow/DirectShow.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

namespace kovra_test {

class FilterGraphTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_GE(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), 0);
        void* object = nullptr;
        ASSERT_EQ(win::CoCreateInstance(win::CLSID_FilterGraph, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IGraphBuilder, &object),
                  win::S_OK);
        graph = static_cast<win::IGraphBuilder*>(object);
        ASSERT_EQ(graph->QueryInterface(win::IID_IMediaControl, &object), win::S_OK);
        control = static_cast<win::IMediaControl*>(object);
        ASSERT_EQ(graph->QueryInterface(win::IID_IMediaSeeking, &object), win::S_OK);
        seeking = static_cast<win::IMediaSeeking*>(object);
        ASSERT_EQ(graph->QueryInterface(win::IID_IMediaEvent, &object), win::S_OK);
        events = static_cast<win::IMediaEvent*>(object);
    }
    void TearDown() override {
        ReleaseGraph();
        win::CoUninitialize();
        TempDirTest::TearDown();
    }
    // Releases the graph and the interfaces on it (a second call does nothing).
    void ReleaseGraph() {
        for (win::IUnknown** u : {reinterpret_cast<win::IUnknown**>(&events), reinterpret_cast<win::IUnknown**>(&seeking),
                                  reinterpret_cast<win::IUnknown**>(&control), reinterpret_cast<win::IUnknown**>(&graph)})
            if (*u) {
                (*u)->Release();
                *u = nullptr;
            }
    }
    void Unclocked() {
        void* filter = nullptr;
        ASSERT_EQ(graph->QueryInterface(win::IID_IMediaFilter, &filter), win::S_OK);
        static_cast<win::IMediaFilter*>(filter)->SetSyncSource(nullptr);
        static_cast<win::IMediaFilter*>(filter)->Release();
    }

    win::IGraphBuilder* graph = nullptr;
    win::IMediaControl* control = nullptr;
    win::IMediaSeeking* seeking = nullptr;
    win::IMediaEvent* events = nullptr;
};

}  // namespace kovra_test
