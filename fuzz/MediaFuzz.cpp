// libFuzzer target over the libavformat source and the libavcodec decoder as a movie graph runs
// them: the demuxer's open and stream scan, the connection of each stream through a decoder
// (video into the engine's movie renderer, sound into a null renderer), and a whole unclocked run
// with the reading and delivery threads, then the release that stops them.
#include "MovieGraphRun.h"

#include "Platform/DirectShow/AvStream.h"

#include <cstdint>
#include <cstring>

using namespace win;

namespace {

// The renderer allocates the frame a stream claims; a claim beyond a few megapixels only measures
// the machine's memory, so such inputs are left out.
bool ClaimsAHugeFrame(IBaseFilter* source) {
    bool huge = false;
    IEnumPins* pins = nullptr;
    if (FAILED(source->EnumPins(&pins))) return true;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
        AM_MEDIA_TYPE* type = nullptr;
        IEnumMediaTypes* types = nullptr;
        if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
            if (types->Next(1, &type, nullptr) == S_OK && type) {
                if (type->formattype == FORMAT_AvStream && type->cbFormat >= sizeof(AV_STREAM_FORMAT)) {
                    AV_STREAM_FORMAT f;
                    std::memcpy(&f, type->pbFormat, sizeof f);
                    huge = huge || int64_t(f.width) * f.height > (1 << 22);
                }
                DeleteMediaType(type);
            }
            types->Release();
        }
        pin->Release();
    }
    pins->Release();
    return huge;
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    IPin* found = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (!found && pins->Next(1, &pin, &got) == S_OK && got == 1) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// out -> a new decoder -> a new null renderer; true when both connections were made.
bool RenderIntoNull(IGraphBuilder* graph, IPin* out) {
    IBaseFilter* decoder = AvDecoder_Create();
    void* object = nullptr;
    if (!decoder || FAILED(NullRenderer_CreateInstance(nullptr, IID_IBaseFilter, &object))) {
        if (decoder) decoder->Release();
        return false;
    }
    auto* null = static_cast<IBaseFilter*>(object);
    graph->AddFilter(decoder, u"Decoder");
    graph->AddFilter(null, u"Null");
    IPin* in = FirstPin(decoder, PINDIR_INPUT);
    IPin* decoded = FirstPin(decoder, PINDIR_OUTPUT);
    IPin* sink = FirstPin(null, PINDIR_INPUT);
    const bool connected = in && decoded && sink && SUCCEEDED(graph->ConnectDirect(out, in, nullptr)) &&
                           SUCCEEDED(graph->ConnectDirect(decoded, sink, nullptr));
    for (IPin* p : {in, decoded, sink})
        if (p) p->Release();
    decoder->Release();
    null->Release();
    return connected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool com = CoInitializeEx(nullptr, COINIT_MULTITHREADED) >= 0;
    (void)com;
    IBaseFilter* source = AvSource_OpenMemory(data, size);
    if (!source) return 0;
    IGraphBuilder* graph = ClaimsAHugeFrame(source) ? nullptr : NewMovieGraph();
    if (!graph) {
        source->Release();
        return 0;
    }
    // The sound's decoder ends in a null renderer: no sound device is open here.
    RenderAndRun(graph, source, &RenderIntoNull);
    return 0;
}
