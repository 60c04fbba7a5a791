// What the movie fuzz targets share once a source filter is open: a graph with the engine's movie
// renderer, the source's pins rendered in it, then one whole unclocked run to the end (or five
// seconds), then the release that stops it. A graph where no pin was rendered is not run: it has
// no renderer to complete, and the engine refuses such a file at once.
#pragma once

#include "Main/Windows/MovieWinRender.h"
#include "Platform/DirectShow/DirectShow.h"

// A new filter graph holding the engine's movie renderer, or null.
inline win::IGraphBuilder* NewMovieGraph() {
    void* object = nullptr;
    if (win::FAILED(win::FilterGraph_CreateInstance(nullptr, win::IID_IGraphBuilder, &object))) return nullptr;
    auto* graph = static_cast<win::IGraphBuilder*>(object);
    win::HRESULT hr;
    auto* renderer = new Kovra::K_CMovieRender(nullptr, &hr);
    renderer->NonDelegatingAddRef();
    graph->AddFilter(renderer, u"MovieRenderer");
    renderer->NonDelegatingRelease();
    return graph;
}

// Adds `source` to `graph` and renders each of its pins; a pin the graph cannot render goes to
// `fallback` where one is given (true when it connected the pin to a renderer). Releases the source
// and then, after the run (when a pin was rendered), the graph.
inline void RenderAndRun(win::IGraphBuilder* graph, win::IBaseFilter* source,
                         bool (*fallback)(win::IGraphBuilder*, win::IPin*) = nullptr) {
    using namespace win;
    graph->AddFilter(source, u"Source");
    IEnumPins* pins = nullptr;
    int rendered = 0;
    if (SUCCEEDED(source->EnumPins(&pins))) {
        IPin* pin = nullptr;
        ULONG got = 0;
        while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
            if (SUCCEEDED(graph->Render(pin)) || (fallback && fallback(graph, pin))) ++rendered;
            pin->Release();
        }
        pins->Release();
    }
    source->Release();
    if (rendered == 0) {
        graph->Release();
        return;
    }
    void* object = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, &object))) {
        static_cast<IMediaFilter*>(object)->SetSyncSource(nullptr);
        static_cast<IMediaFilter*>(object)->Release();
    }
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, &object))) control = static_cast<IMediaControl*>(object);
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEvent, &object))) events = static_cast<IMediaEvent*>(object);
    if (control && events && SUCCEEDED(control->Run())) {
        LONG code = 0;
        events->WaitForCompletion(5000, &code);
    }
    if (events) events->Release();
    if (control) control->Release();
    graph->Release();
}
