// libFuzzer target over the uncompressed AVI source as a movie graph runs it: the parse of the
// headers and the chunk list, the connection of each stream (video into the engine's movie
// renderer, anything else into a null renderer), and a whole unclocked run, with the streaming
// thread delivering every chunk, then the release that stops it.
#include "MovieGraphRun.h"

#include "Platform/DirectShow/DirectShow.h"

#include <cstdint>
#include <cstring>

using namespace win;

namespace {

// The renderer allocates the frame the header claims; a claim beyond a few megapixels only
// measures the machine's memory, so such inputs are left out.
bool ClaimsAHugeFrame(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 20 <= size; ++i)
        if (std::memcmp(data + i, "strf", 4) == 0) {
            int32_t w, h;
            std::memcpy(&w, data + i + 12, 4);
            std::memcpy(&h, data + i + 16, 4);
            const int64_t area = int64_t(w < 0 ? -int64_t(w) : w) * (h < 0 ? -int64_t(h) : h);
            if (area > (1 << 22)) return true;
        }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimsAHugeFrame(data, size)) return 0;
    static const bool com = CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0;
    (void)com;
    IBaseFilter* source = AviSource_OpenMemory(data, size);
    if (!source) return 0;
    IGraphBuilder* graph = NewMovieGraph();
    if (!graph) {
        source->Release();
        return 0;
    }
    void* object = nullptr;
    for (const char16_t* name : {u"Null 1", u"Null 2"}) {
        if (SUCCEEDED(NullRenderer_CreateInstance(nullptr, IID_IBaseFilter, &object))) {
            graph->AddFilter(static_cast<IBaseFilter*>(object), name);
            static_cast<IBaseFilter*>(object)->Release();
        }
    }
    RenderAndRun(graph, source);
    return 0;
}
