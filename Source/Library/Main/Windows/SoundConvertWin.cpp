// The converter's platform part: the ACM functions, loaded at start, and the ACM method, which
// decodes MPEG audio files (ID3 tags skipped, the frames scanned and read into memory) in slices of
// at most 2,048 source bytes, with a spare stream at the start of the data for backward seeks.
// MPEG audio the scan refuses is decoded whole into memory by the last try, once several frame
// headers in a row show that it is audio. Compressed WAVE files (ADPCM, µ-law, A-law, MPEG audio,
// WAVE_FORMAT_EXTENSIBLE) are read into memory and decoded by the ACM codec of their format, in the
// same slices into a buffer of one second.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Platform/Acm/Acm.h"
#include "Main/Windows/StrmBaseFilter.h"
#include "Main/Windows/Window.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Kovra {
namespace {
struct ACM_FUNCTIONS {
    win::HMODULE module;
    decltype(&win::acmFormatSuggest) formatSuggest;
    decltype(&win::acmStreamOpen) streamOpen;
    decltype(&win::acmStreamClose) streamClose;
    decltype(&win::acmMetrics) metrics;
    decltype(&win::acmStreamPrepareHeader) streamPrepareHeader;
    decltype(&win::acmStreamConvert) streamConvert;
    decltype(&win::acmStreamUnprepareHeader) streamUnprepareHeader;
    decltype(&win::acmStreamSize) streamSize;
};
ACM_FUNCTIONS g_acm{};

// Decoders that hold ACM streams keep the functions loaded: an end of the converter while some
// are open only marks the end, and the release of the last one frees the library. Sounds are
// loaded on worker threads too, hence the lock.
std::mutex g_acmUsers;
int g_acmDecoders = 0;
bool g_acmEndPending = false;

void UnloadAcm() {
    if (g_acm.module) win::FreeLibrary(g_acm.module);
    g_acm = ACM_FUNCTIONS{};
}

constexpr int kSliceBytes = 2048;

template <class F>
bool Lookup(F* entry, const char* name) {
    *entry = reinterpret_cast<F>(win::GetProcAddress(g_acm.module, name));
    return *entry != nullptr;
}

int64_t Tell(STREAM_SOURCE* s) { return s->functions.Tell(s->handle); }
int Seek(STREAM_SOURCE* s, int64_t offset, int origin) { return s->functions.Seek(s->handle, offset, origin); }
size_t ReadBytes(STREAM_SOURCE* s, void* buffer, size_t n) { return s->functions.Read(buffer, 1, n, s->handle); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

win::HACMSTREAM OpenStream(PCM_DECODER* d) {
    win::HACMSTREAM h = nullptr;
    if (g_acm.streamOpen(&h, nullptr, d->state.acm.sourceFormat, &d->outputFormat, nullptr, 0, 0,
                         win::ACM_STREAMOPENF_NONREALTIME) != win::MMSYSERR_NOERROR)
        return nullptr;
    return h;
}

void ReleaseAcm(PCM_DECODER* d) {
    PCM_ACM_STATE& acm = d->state.acm;
    if (acm.mainStream) g_acm.streamClose(acm.mainStream, 0);
    if (acm.spareStream) g_acm.streamClose(acm.spareStream, 0);
    KV_FREE(acm.sourceFormat);
    KV_FREE(acm.spareOutput);
    KV_FREE(acm.sourceData);
    acm.mainStream = acm.spareStream = nullptr;
    acm.sourceFormat = nullptr;
    acm.spareOutput = nullptr;
    acm.sourceData = nullptr;
}

int FailAcm(PCM_DECODER* d) {
    ReleaseAcm(d);
    return -1;
}

// The common end of both ACM opens, from the source data on: the suggested PCM format, the data
// read into memory, the two streams, the conversion buffer (`thirds` / 3 s of output) and the spare
// output block.
int FinishAcmOpen(PCM_DECODER* d, int thirds) {
    PCM_ACM_STATE& acm = d->state.acm;
    std::memset(&d->outputFormat, 0, sizeof d->outputFormat);
    d->outputFormat.wFormatTag = win::WAVE_FORMAT_PCM;
    if (g_acm.formatSuggest(nullptr, acm.sourceFormat, &d->outputFormat, sizeof(WAVEFORMATEX),
                            win::ACM_FORMATSUGGESTF_WFORMATTAG) != win::MMSYSERR_NOERROR)
        return FailAcm(d);
    if (d->dataSize <= 0) return FailAcm(d);
    acm.sourceData = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(d->dataSize)));
    if (!acm.sourceData) return FailAcm(d);
    acm.sourceSize = static_cast<int>(ReadBytes(&d->source, acm.sourceData, static_cast<size_t>(d->dataSize)));
    Seek(&d->source, d->dataStart, 0);
    acm.mainSourcePosition = 0;
    acm.mainStream = OpenStream(d);
    acm.spareStream = acm.mainStream ? OpenStream(d) : nullptr;
    if (!acm.spareStream) return FailAcm(d);
    const int64_t bufferSize = int64_t{d->outputFormat.nAvgBytesPerSec} * thirds / 3;
    d->bufferSize = static_cast<int>(std::max<int64_t>(bufferSize, d->outputFormat.nBlockAlign));
    acm.spareOutput = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(d->bufferSize)));
    if (!acm.spareOutput) return FailAcm(d);
    d->method = PCM_METHOD_ACM;
    std::lock_guard<std::mutex> lock(g_acmUsers);
    ++g_acmDecoders;
    return 0;
}

// The largest "fmt " chunk taken: far above any codec's format block.
constexpr uint32_t kMaxFormatChunk = 65536;

void ClearAcm(PCM_DECODER* d) {
    std::memset(&d->state.acm, 0, sizeof d->state.acm);
    d->state.acm.totalSamples = -1;
}

int SoundConvert_Acm_OpenWave(PCM_DECODER* d) {
    STREAM_SOURCE* s = &d->source;
    PCM_ACM_STATE& acm = d->state.acm;
    ClearAcm(d);
    uint8_t riff[12], chunk[8];
    if (ReadBytes(s, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return -1;
    // "fmt " comes first, or right after a "bext" chunk (skipped without a pad byte).
    if (ReadBytes(s, chunk, 8) != 8) return -1;
    if (std::memcmp(chunk, "bext", 4) == 0) {
        if (Seek(s, Le32(chunk + 4), 1) != 0 || ReadBytes(s, chunk, 8) != 8) return -1;
    }
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) != 0 || size < 16 || size > kMaxFormatChunk) return -1;
    const size_t blockSize = std::max<size_t>(size, sizeof(WAVEFORMATEX));
    auto* block = static_cast<uint8_t*>(KV_ALLOC(blockSize));
    if (!block) return -1;
    std::memset(block, 0, blockSize);
    acm.sourceFormat = reinterpret_cast<WAVEFORMATEX*>(block);
    d->formatChunkPosition = static_cast<int>(Tell(s));
    d->formatChunkSize = static_cast<int>(size);
    if (ReadBytes(s, block, size) != size) return FailAcm(d);
    WAVEFORMATEX& f = *acm.sourceFormat;
    if (f.wFormatTag == win::WAVE_FORMAT_PCM && size == 16 && f.nChannels != 0) {
        f.wBitsPerSample = static_cast<win::WORD>(f.nBlockAlign / f.nChannels * 8);
        f.cbSize = 0;
    }
    // The codec reads no more extra bytes than the chunk holds.
    f.cbSize = static_cast<win::WORD>(std::min<size_t>(f.cbSize, size < 18 ? 0 : size - 18));
    if ((size & 1) && Seek(s, 1, 1) != 0) return FailAcm(d);

    uint32_t dataSize;
    if (!SoundConvert_Riff_FindChunk(s, "data", &dataSize)) return FailAcm(d);
    const int64_t start = Tell(s);
    // A declared size beyond the end of the source is taken as what the source holds.
    if (Seek(s, 0, 2) != 0) return FailAcm(d);
    const int64_t available = std::min<int64_t>(dataSize, Tell(s) - start);
    if (start > 0x7FFFFFFF || available > 0x7FFFFFFF || Seek(s, start, 0) != 0) return FailAcm(d);
    d->dataStart = static_cast<int>(start);
    d->dataSize = static_cast<int>(available);
    return FinishAcmOpen(d, 3);
}
constexpr uint32_t kGrowthStep = 1048576;

// Appends one block of PCM, growing the block in 1 MiB steps; a failed growth drops the block.
void OnSample(void* user, const void* pcm, size_t bytes) {
    PCM_MEMORY_STATE& m = static_cast<PCM_DECODER*>(user)->state.memory;
    if (!m.block) return;
    if (uint64_t{m.held} + bytes > m.capacity) {
        uint64_t capacity = m.capacity;
        while (uint64_t{m.held} + bytes > capacity) capacity += kGrowthStep;
        auto* grown = capacity > 0x7FFFFFFF ? nullptr : static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(capacity)));
        if (grown) std::memcpy(grown, m.block, m.held);
        KV_FREE(m.block);
        m.block = grown;
        if (!grown) return;
        m.capacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(m.block + m.held, pcm, bytes);
    m.held += static_cast<uint32_t>(bytes);
}

// What the DirectShow try holds while its graph runs.
struct DSHOW_MP3_GRAPH {
    uint8_t* copy = nullptr;
    win::K_CMemStream* stream = nullptr;
    win::K_CMemReader* reader = nullptr;
    win::IBaseFilter* nullRenderer = nullptr;
    win::IGraphBuilder* graph = nullptr;
    K_CSampleGrabber* grabber = nullptr;
    win::IMediaFilter* filter = nullptr;
    win::IMediaControl* control = nullptr;
    win::IMediaEvent* events = nullptr;
};

template <class T>
void ReleaseInto(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Releases the graph and its filters (the graph holds the grabber), then the source and the copy.
void ReleaseMp3Graph(DSHOW_MP3_GRAPH& g) {
    if (g.control) g.control->Stop();
    ReleaseInto(g.events);
    ReleaseInto(g.filter);
    ReleaseInto(g.control);
    ReleaseInto(g.graph);
    ReleaseInto(g.nullRenderer);
    g.grabber = nullptr;
    // The reference the try added kept the reader alive past the graph: it is deleted here.
    StrmBaseFilter_DeleteMemReader(g.reader);
    g.reader = nullptr;
    StrmBaseFilter_DeleteMemStream(g.stream);
    g.stream = nullptr;
    KV_FREE(g.copy);
    g.copy = nullptr;
}

int FailGraph(PCM_DECODER* d, DSHOW_MP3_GRAPH& g, const char16_t* message) {
    if (message) Log_Format_Write(message);
    ReleaseMp3Graph(g);
    KV_FREE(d->state.memory.block);
    d->state.memory.block = nullptr;
    return -1;
}

// The filter's first pin of the direction, with a reference for the caller, or null.
win::IPin* FindPin(win::IBaseFilter* filter, win::PIN_DIRECTION direction) {
    win::IEnumPins* pins = nullptr;
    if (win::FAILED(filter->EnumPins(&pins))) return nullptr;
    win::IPin* pin = nullptr;
    win::IPin* found = nullptr;
    win::ULONG got = 0;
    while (!found && pins->Next(1, &pin, &got) == win::S_OK && got == 1) {
        win::PIN_DIRECTION d;
        if (win::SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

bool PinConnected(win::IPin* pin) {
    win::IPin* other = nullptr;
    const bool connected = pin && pin->ConnectedTo(&other) == win::S_OK;
    if (other) other->Release();
    return connected;
}

// Puts the null renderer in the place of the graph's audio renderer: the first filter with a
// connected input pin and no output pin. Without one, the null renderer takes the grabber's free
// output.
bool ReplaceRenderer(DSHOW_MP3_GRAPH& g) {
    win::IPin* upstream = nullptr;
    win::IEnumFilters* filters = nullptr;
    if (win::SUCCEEDED(g.graph->EnumFilters(&filters))) {
        win::IBaseFilter* f = nullptr;
        win::ULONG got = 0;
        while (!upstream && filters->Next(1, &f, &got) == win::S_OK && got == 1) {
            win::IPin* in = FindPin(f, win::PINDIR_INPUT);
            win::IPin* out = FindPin(f, win::PINDIR_OUTPUT);
            if (in && !out && in->ConnectedTo(&upstream) == win::S_OK) {
                g.graph->Disconnect(upstream);
                g.graph->Disconnect(in);
            } else if (upstream) {
                upstream->Release();
                upstream = nullptr;
            }
            if (in) in->Release();
            if (out) out->Release();
            f->Release();
        }
        filters->Release();
    }
    if (!upstream) {
        upstream = FindPin(g.grabber, win::PINDIR_OUTPUT);
        if (PinConnected(upstream)) {
            upstream->Release();
            return false;
        }
    }
    win::IPin* target = FindPin(g.nullRenderer, win::PINDIR_INPUT);
    const bool ok = upstream && target && win::SUCCEEDED(g.graph->Connect(upstream, target));
    if (upstream) upstream->Release();
    if (target) target->Release();
    return ok;
}

int DecodeMp3ThroughGraph(PCM_DECODER* d);

// The PCM bytes that `size` bytes of MPEG audio decode to at `pcmBytesPerSecond`, judged by the
// bit rate of the second of two frames that follow one another near the start (the first may be a
// VBR header frame): exact for a constant bit rate, near for a variable one; 0 when no two such
// frames stand in the first 64 KiB after the ID3v2 tag.
uint64_t EstimatePcmBytes(const uint8_t* data, size_t size, uint32_t pcmBytesPerSecond) {
    size_t at = 0;
    if (size >= 10 && std::memcmp(data, "ID3", 3) == 0)
        at = 10 + (size_t{data[6]} << 21 | size_t{data[7]} << 14 | size_t{data[8]} << 7 | data[9]);
    const size_t end = std::min(size, at + 65536);
    for (; at + 4 <= end; ++at) {
        MP3_FRAME_HEADER first, second;
        if (SoundConvert_Mp3_ParseFrameHeader(data + at, &first) != 0 || first.frameLength <= 4) continue;
        const size_t next = at + size_t(first.frameLength);
        if (next + 4 > size || SoundConvert_Mp3_ParseFrameHeader(data + next, &second) != 0) continue;
        return uint64_t{size - at} * pcmBytesPerSecond / (uint64_t(second.bitRate) * 125);
    }
    return 0;
}

}  // namespace

win::HRESULT SoundConvert_DShow_OnSample(win::IMediaSample* sample, win::REFERENCE_TIME*, win::REFERENCE_TIME*, win::BOOL,
                                         void* user) {
    PCM_MEMORY_STATE& m = static_cast<PCM_DECODER*>(user)->state.memory;
    if (!m.block) return 0;
    uint8_t* data = nullptr;
    if (win::FAILED(sample->GetPointer(&data)) || !data) return 0;
    const win::LONG length = sample->GetActualDataLength();
    if (length > 0) OnSample(user, data, size_t(length));
    return 0;
}

win::IPin* SoundConvert_DShow_FindPin(win::IBaseFilter* filter, win::PIN_DIRECTION direction) {
    return FindPin(filter, direction);
}

int SoundConvert_DShow_DecodeMp3(PCM_DECODER* d) {
    using namespace win;
    std::memset(&d->state.memory, 0, sizeof d->state.memory);
    // The graph's objects are COM objects: a loading thread may not have COM started yet.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = DecodeMp3ThroughGraph(d);
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

namespace {
int DecodeMp3ThroughGraph(PCM_DECODER* d) {
    using namespace win;
    STREAM_SOURCE* s = &d->source;
    PCM_MEMORY_STATE& m = d->state.memory;
    DSHOW_MP3_GRAPH g;
    if (Seek(s, 0, 2) != 0) return -1;
    const int64_t size = Tell(s);
    // The PCM block is ten times the file: the size must leave room for that.
    if (size < 0 || size > 0x7FFFFFFF / 10 || Seek(s, 0, 0) != 0) return -1;
    g.copy = static_cast<uint8_t*>(KV_ALLOC(size_t(size ? size : 1)));
    if (!g.copy) return -1;
    const size_t got = ReadBytes(s, g.copy, size_t(size));

    g.stream = StrmBaseFilter_CreateMemStream(g.copy, uint32_t(got), 0, 0);
    if (!g.stream) return FailGraph(d, g, u"MP3変換用 K_CMemStream の作成に失敗しました");
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_MPEG1Audio;
    HRESULT hr = S_OK;
    g.reader = StrmBaseFilter_CreateMemReader(g.stream, &type, &hr);
    if (!g.reader) return FailGraph(d, g, u"MP3変換用 K_CMemReader の作成に失敗しました");
    g.reader->NonDelegatingAddRef();
    void* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object)))
        return FailGraph(d, g, u"MP3変換用 NullRender の作成に失敗しました");
    g.nullRenderer = static_cast<IBaseFilter*>(object);
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | 2, IID_IGraphBuilder, &object)))
        return FailGraph(d, g, u"MP3変換用 IGraphBuilder の作成に失敗しました");
    g.graph = static_cast<IGraphBuilder*>(object);
    g.grabber = StrmBaseFilter_CreateSampleGrabber(nullptr, &hr);
    if (!g.grabber) return FailGraph(d, g, u"MP3変換用 K_CSampleGrabber の作成に失敗しました");
    AM_MEDIA_TYPE pcm{};
    pcm.majortype = MEDIATYPE_Audio;
    pcm.subtype = MEDIASUBTYPE_PCM;
    if (FAILED(g.grabber->SetAcceptedMediaType(&pcm))) {
        delete g.grabber;
        g.grabber = nullptr;
        return FailGraph(d, g, u"サンプルグラバフィルタのメディアタイプの設定に失敗しました");
    }
    // From here the graph holds the grabber.
    g.grabber->NonDelegatingAddRef();
    hr = g.graph->AddFilter(g.grabber, u"SampleGrabber");
    g.grabber->NonDelegatingRelease();
    if (FAILED(hr)) {
        g.grabber = nullptr;
        return FailGraph(d, g, u"サンプルグラバフィルタのグラフへの追加に失敗しました");
    }
    if (FAILED(g.graph->AddFilter(g.reader, u"MemFile")))
        return FailGraph(d, g, u"メモリファイルフィルタのグラフへの追加に失敗しました");
    IPin* readerOut = FindPin(g.reader, PINDIR_OUTPUT);
    hr = readerOut ? g.graph->Render(readerOut) : E_FAIL;
    if (readerOut) readerOut->Release();
    if (FAILED(hr)) return FailGraph(d, g, u"グラフの構築に失敗しました");
    if (FAILED(g.graph->AddFilter(g.nullRenderer, u"File Renderer")))
        return FailGraph(d, g, u"ヌルレンダラーフィルタのグラフへの追加に失敗しました");
    if (!ReplaceRenderer(g)) return FailGraph(d, g, u"既存レンダラーをNullレンダラーと交換する処理が失敗しました");

    AM_MEDIA_TYPE connected{};
    if (FAILED(g.grabber->GetConnectedMediaType(&connected)))
        return FailGraph(d, g, u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
    if (connected.formattype != FORMAT_WaveFormatEx || !connected.pbFormat || connected.cbFormat < 16) {
        FreeMediaType(connected);
        return FailGraph(d, g, u"サポート外のストリームフォーマットです。");
    }
    WAVEFORMATEX in{};
    std::memcpy(&in, connected.pbFormat, std::min<size_t>(connected.cbFormat, sizeof in));
    FreeMediaType(connected);
    if (in.wFormatTag != WAVE_FORMAT_PCM || in.nChannels == 0 || in.nBlockAlign == 0)
        return FailGraph(d, g, u"サポート外のオーディオフォーマットです。");
    WAVEFORMATEX& out = d->outputFormat;
    std::memset(&out, 0, sizeof out);
    out.wFormatTag = WAVE_FORMAT_PCM;
    out.nChannels = in.nChannels;
    out.nSamplesPerSec = in.nSamplesPerSec;
    out.nBlockAlign = in.nBlockAlign;
    out.nAvgBytesPerSec = out.nBlockAlign * out.nSamplesPerSec;
    out.wBitsPerSample = WORD(out.nBlockAlign * 8 / out.nChannels);
    if (FAILED(g.grabber->SetCallback(SoundConvert_DShow_OnSample, d)))
        return FailGraph(d, g, u"コールバック関数を設定できません");
    // The block holds ten times the file, or what its bit rate says it decodes to (and 1/32 more
    // for a variable rate) when that is more, so that it seldom grows; the guess goes no further
    // than 48 times the file (32 kbit/s of 44.1 kHz stereo), and one that cannot be had falls back
    // to ten times.
    m.capacity = uint32_t(size * 10);
    const uint64_t estimate = EstimatePcmBytes(g.copy, got, out.nAvgBytesPerSec);
    if (estimate + estimate / 32 > m.capacity) {
        m.capacity = uint32_t(std::min<uint64_t>({estimate + estimate / 32, uint64_t(size) * 48, 0x7FFFFFFF}));
        m.block = static_cast<uint8_t*>(KV_ALLOC(m.capacity));
        if (!m.block) m.capacity = uint32_t(size * 10);
    }
    if (!m.block) m.block = static_cast<uint8_t*>(KV_ALLOC(m.capacity ? m.capacity : 1));
    if (!m.block) return FailGraph(d, g, u"PCMデータを格納するメモリ領域の確保に失敗しました");
    m.held = 0;
    if (FAILED(g.graph->QueryInterface(IID_IMediaFilter, &object)))
        return FailGraph(d, g, u"IMediaFilter の取得に失敗しました");
    g.filter = static_cast<IMediaFilter*>(object);
    // No clock: the graph runs as fast as it can.
    g.filter->SetSyncSource(nullptr);
    if (FAILED(g.graph->QueryInterface(IID_IMediaControl, &object)))
        return FailGraph(d, g, u"IMediaControl の取得に失敗しました");
    g.control = static_cast<IMediaControl*>(object);
    if (FAILED(g.graph->QueryInterface(IID_IMediaEvent, &object)))
        return FailGraph(d, g, u"IMediaEvent の取得に失敗しました");
    g.events = static_cast<IMediaEvent*>(object);

    g.control->Run();
    if (System_Messages_Pump() != 0) return FailGraph(d, g, u"MP3変換の途中でソフトが終了しました");
    for (;;) {
        LONG code = 0;
        if (g.events->WaitForCompletion(100, &code) == S_OK) {
            if (code == EC_COMPLETE) break;
            if (code == EC_ERRORABORT || code == EC_USERABORT)
                return FailGraph(d, g, u"MP3変換の途中でエラーが発生しました");
        }
        if (System_Messages_Pump() != 0) return FailGraph(d, g, u"MP3変換の途中でソフトが終了しました");
    }
    g.control->Stop();
    if (!m.block) return FailGraph(d, g, u"PCMデータを格納するメモリ領域の再確保に失敗しました");
    // A stream that decodes to no whole sample frame is no sound: refuse it like one without audio.
    if (m.held < out.nBlockAlign)
        return FailGraph(d, g, u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
    ReleaseMp3Graph(g);
    d->bufferSize = int(out.nAvgBytesPerSec);
    d->method = PCM_METHOD_MEMORY;
    return 0;
}

// The ID3v2 tag's length (header included, 0 without a tag), the source left after the header.
int64_t Id3v2Length(STREAM_SOURCE* s) {
    uint8_t h[10];
    if (ReadBytes(s, h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0) return 0;
    int64_t length = int64_t{h[6]} * (1 << 21) + int64_t{h[7]} * (1 << 14) + int64_t{h[8]} * (1 << 7) + h[9] + 10;
    if (h[3] == 4 && (h[5] & 0x10)) length += 10;
    return length;
}

int SoundConvert_Acm_OpenMp3(PCM_DECODER* d) {
    STREAM_SOURCE* s = &d->source;
    PCM_ACM_STATE& acm = d->state.acm;
    ClearAcm(d);
    acm.totalSamples = 0;
    if (Seek(s, 0, 2) != 0) return -1;
    const int64_t fileSize = Tell(s);
    if (fileSize <= 0 || fileSize > 0x7FFFFFFF || Seek(s, 0, 0) != 0) return -1;
    const int64_t tag = Id3v2Length(s);
    int64_t trailer = 0;
    if (fileSize > 128) {
        uint8_t t[3];
        if (Seek(s, fileSize - 128, 0) == 0 && ReadBytes(s, t, 3) == 3 && std::memcmp(t, "TAG", 3) == 0) trailer = 128;
    }
    const int64_t audioEnd = fileSize - trailer;

    // The scan: every frame from the first sync after the tag; an invalid header fails the try.
    // When the bytes after the last frame are no frame (another tag, junk), the data ends with
    // that frame.
    if (tag >= fileSize || Seek(s, tag, 0) != 0) return -1;
    int64_t first = -1, dataEnd = -1, lastFrameEnd = -1;
    int64_t total = 0;
    uint8_t b[4];
    while (ReadBytes(s, b, 1) == 1) {
        if (b[0] != 0xFF) continue;
        if (ReadBytes(s, b + 1, 1) != 1) break;
        if ((b[1] & 0xF0) != 0xF0) continue;
        if (ReadBytes(s, b + 2, 2) != 2) break;
        MP3_FRAME_HEADER header;
        if (SoundConvert_Mp3_ParseFrameHeader(b, &header) < 0 || header.frameLength == 0) return -1;
        const int64_t position = Tell(s) - 4;
        if (first < 0) first = position;
        total += header.samplesPerFrame;
        const int64_t frameEnd = position + header.frameLength;
        lastFrameEnd = std::min(frameEnd, audioEnd);
        if (frameEnd >= audioEnd) {
            dataEnd = lastFrameEnd;
            break;
        }
        if (Seek(s, header.frameLength - 4, 1) != 0) break;
    }
    if (first < 0) return -1;
    if (dataEnd < 0) dataEnd = lastFrameEnd;
    if (total <= 0 || total > 0x7FFFFFFF) return -1;
    acm.totalSamples = static_cast<int>(total);

    MP3_FRAME_HEADER header;
    if (Seek(s, first, 0) != 0 || ReadBytes(s, b, 4) != 4 || SoundConvert_Mp3_ParseFrameHeader(b, &header) != 0)
        return -1;
    win::DWORD formatSize = 32;
    g_acm.metrics(nullptr, win::ACM_METRIC_MAX_SIZE_FORMAT, &formatSize);
    formatSize = std::max<win::DWORD>(formatSize, sizeof(win::MPEGLAYER3WAVEFORMAT));
    auto* format = static_cast<win::MPEGLAYER3WAVEFORMAT*>(KV_ALLOC(formatSize));
    if (!format) return -1;
    std::memset(format, 0, formatSize);
    acm.sourceFormat = &format->wfx;
    format->wfx.wFormatTag = win::WAVE_FORMAT_MPEGLAYER3;
    format->wfx.nChannels = header.channels;
    format->wfx.nSamplesPerSec = static_cast<win::DWORD>(header.sampleRate);
    format->wfx.nAvgBytesPerSec = static_cast<win::DWORD>(header.bitRate * 1000 / 8);
    format->wfx.nBlockAlign = 1;
    format->wfx.wBitsPerSample = 0;
    format->wfx.cbSize = 12;
    format->wID = win::MPEGLAYER3_ID_MPEG;
    format->fdwFlags = header.padding ? win::MPEGLAYER3_FLAG_PADDING_ON : win::MPEGLAYER3_FLAG_PADDING_ISO;
    format->nBlockSize = static_cast<win::WORD>(header.frameLength);
    format->nFramesPerBlock = 1;
    format->nCodecDelay = 700;

    d->dataStart = static_cast<int>(first);
    d->dataSize = static_cast<int>(dataEnd - first);
    if (Seek(s, first, 0) != 0) return FailAcm(d);
    return FinishAcmOpen(d, 4);
}
}  // namespace

int SoundConvert_Mp3_ParseFrameHeader(const uint8_t h[4], MP3_FRAME_HEADER* out) {
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return -2;
    const int layer = 3 - ((h[1] >> 1) & 3);
    if (layer == 3) return -1;
    const int mpeg2 = (h[1] & 0x08) ? 0 : 1;
    const int bitRateIndex = h[2] >> 4;
    const int sampleRateIndex = (h[2] >> 2) & 3;
    // Free format (index 0) has no bit rate to size its frames by, so it is refused like 15.
    if (bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3) return -1;
    MP3_FRAME_HEADER f{};
    f.layerIndex = static_cast<uint8_t>(layer);
    f.mpeg2 = static_cast<uint8_t>(mpeg2);
    f.bitRateIndex = static_cast<uint8_t>(bitRateIndex);
    f.sampleRateIndex = static_cast<uint8_t>(sampleRateIndex);
    f.padding = static_cast<uint8_t>((h[2] >> 1) & 1);
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    f.sampleRate = win::kMpegSampleRates[mpeg2][sampleRateIndex];
    f.bitRate = win::kMpegBitRates[mpeg2 ? (layer == 0 ? 3 : 4) : layer][bitRateIndex];
    if (layer == 0) {
        f.samplesPerFrame = 384;
        f.frameLength = (12000 * f.bitRate / f.sampleRate + f.padding) * 4;
    } else if (layer == 2 && mpeg2) {
        f.samplesPerFrame = 576;
        f.frameLength = 72000 * f.bitRate / f.sampleRate + f.padding;
    } else {
        f.samplesPerFrame = 1152;
        f.frameLength = 144000 * f.bitRate / f.sampleRate + f.padding;
    }
    *out = f;
    return 0;
}

int SoundConvert_Platform_Start() {
    std::lock_guard<std::mutex> lock(g_acmUsers);
    g_acmEndPending = false;
    if (g_acm.module) return 0;
    g_acm.module = win::LoadLibraryW(u"msacm32.dll");
    if (!g_acm.module) return -1;
    if (!Lookup(&g_acm.formatSuggest, "acmFormatSuggest") || !Lookup(&g_acm.streamOpen, "acmStreamOpen") ||
        !Lookup(&g_acm.streamClose, "acmStreamClose") || !Lookup(&g_acm.metrics, "acmMetrics") ||
        !Lookup(&g_acm.streamPrepareHeader, "acmStreamPrepareHeader") ||
        !Lookup(&g_acm.streamConvert, "acmStreamConvert") ||
        !Lookup(&g_acm.streamUnprepareHeader, "acmStreamUnprepareHeader") ||
        !Lookup(&g_acm.streamSize, "acmStreamSize"))
        return -1;
    return 0;
}

int SoundConvert_Platform_End() {
    std::lock_guard<std::mutex> lock(g_acmUsers);
    if (g_acmDecoders > 0) {
        g_acmEndPending = true;
        return 0;
    }
    UnloadAcm();
    return 0;
}

int SoundConvert_Platform_Open(PCM_DECODER* d, int skipFlags) {
    // Without every ACM function, or once the converter has ended, the ACM tries refuse.
    bool acm;
    {
        std::lock_guard<std::mutex> lock(g_acmUsers);
        acm = g_acm.streamSize != nullptr && !g_acmEndPending;
    }
    if (acm && !(skipFlags & DECODE_SKIP_ACM_WAVE)) {
        if (SoundConvert_Acm_OpenWave(d) == 0) return 0;
        Seek(&d->source, 0, 0);
    }
    if (acm && !(skipFlags & DECODE_SKIP_ACM_MP3)) {
        if (SoundConvert_Acm_OpenMp3(d) == 0) return 0;
        Seek(&d->source, 0, 0);
    }
    if (!(skipFlags & DECODE_SKIP_DSHOW_MP3)) {
        if (SoundConvert_DShow_DecodeMp3(d) == 0) return 0;
        Seek(&d->source, 0, 0);
    }
    return -1;
}

int SoundConvert_Platform_Decode(PCM_DECODER* d) {
    if (d->method == PCM_METHOD_MEMORY) {
        PCM_MEMORY_STATE& m = d->state.memory;
        if (static_cast<uint32_t>(m.readPosition) >= m.held) return -1;
        const int n = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(d->bufferSize), m.held - m.readPosition));
        std::memcpy(d->buffer, m.block + m.readPosition, static_cast<size_t>(n));
        d->fill = n;
        m.readPosition += n;
        return 0;
    }
    if (d->method != PCM_METHOD_ACM) return -1;
    PCM_ACM_STATE& acm = d->state.acm;
    if (acm.mainSourcePosition >= acm.sourceSize) return -1;
    win::ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = acm.sourceData + acm.mainSourcePosition;
    header.cbSrcLength = static_cast<win::DWORD>(std::min(acm.sourceSize - acm.mainSourcePosition, kSliceBytes));
    header.pbDst = d->buffer;
    header.cbDstLength = static_cast<win::DWORD>(d->bufferSize);
    if (g_acm.streamPrepareHeader(acm.mainStream, &header, 0) != win::MMSYSERR_NOERROR) return -1;
    g_acm.streamConvert(acm.mainStream, &header, win::ACM_STREAMCONVERTF_BLOCKALIGN);
    d->fill = static_cast<int>(header.cbDstLengthUsed);
    acm.mainSourcePosition += static_cast<int>(header.cbSrcLengthUsed);
    g_acm.streamUnprepareHeader(acm.mainStream, &header, 0);
    if (d->fill == 0) {
        acm.mainSourcePosition = acm.sourceSize;
        return -1;
    }
    return 0;
}

int SoundConvert_Platform_Seek(PCM_DECODER* d, int sample) {
    if (d->method == PCM_METHOD_MEMORY) {
        // A seek past the end leaves the block at its end.
        const int64_t target = std::min<int64_t>(int64_t{sample} * d->outputFormat.nBlockAlign, d->state.memory.held);
        d->fill = 0;
        d->readPosition = 0;
        d->outputPosition = static_cast<int>(target);
        d->state.memory.readPosition = static_cast<int>(target);
        return 0;
    }
    if (d->method != PCM_METHOD_ACM) return -1;
    PCM_ACM_STATE& acm = d->state.acm;
    const int64_t target = int64_t{sample} * d->outputFormat.nBlockAlign;
    if (target < d->outputPosition) {
        // The spare stream, standing at the start, takes over; the old main one is reopened as
        // the new spare.
        g_acm.streamClose(acm.mainStream, 0);
        acm.mainStream = acm.spareStream;
        acm.spareStream = OpenStream(d);
        acm.mainSourcePosition = acm.spareSourcePosition;
        d->outputPosition = acm.spareOutputPosition;
        d->fill = 0;
        d->readPosition = 0;
        if (!acm.spareStream) {
            // Without a spare the next backward seek cannot be served: the data ends here.
            acm.mainSourcePosition = acm.sourceSize;
            d->atEnd = 1;
            return 0;
        }
    }
    while (d->outputPosition + d->fill < target) {
        d->outputPosition += d->fill;
        d->fill = 0;
        d->readPosition = 0;
        if (SoundConvert_Platform_Decode(d) == -1) {
            d->atEnd = 1;
            d->fill = 0;
            return 0;
        }
    }
    const int skip = static_cast<int>(target - d->outputPosition);
    d->readPosition += skip;
    d->fill -= skip;
    d->outputPosition = static_cast<int>(target);
    return 0;
}

int SoundConvert_Platform_TotalBytes(PCM_DECODER* d) {
    if (d->method == PCM_METHOD_MEMORY) return static_cast<int>(d->state.memory.held);
    if (d->method != PCM_METHOD_ACM) return 0;
    PCM_ACM_STATE& acm = d->state.acm;
    if (acm.totalSamples >= 0) {
        const int64_t bytes = int64_t{acm.totalSamples} * d->outputFormat.nBlockAlign;
        return bytes > 0x7FFFFFFF ? -1 : static_cast<int>(bytes);
    }
    win::DWORD bytes = 0;
    if (g_acm.streamSize(acm.mainStream, static_cast<win::DWORD>(acm.sourceSize), &bytes,
                         win::ACM_STREAMSIZEF_SOURCE) != win::MMSYSERR_NOERROR || bytes > 0x7FFFFFFF)
        return -1;
    return static_cast<int>(bytes);
}

int SoundConvert_Platform_Release(PCM_DECODER* d) {
    if (d->method == PCM_METHOD_ACM) {
        ReleaseAcm(d);
        std::lock_guard<std::mutex> lock(g_acmUsers);
        if (--g_acmDecoders == 0 && g_acmEndPending) {
            g_acmEndPending = false;
            UnloadAcm();
        }
    }
    if (d->method == PCM_METHOD_MEMORY) {
        KV_FREE(d->state.memory.block);
        d->state.memory.block = nullptr;
    }
    return 0;
}

}  // namespace Kovra
