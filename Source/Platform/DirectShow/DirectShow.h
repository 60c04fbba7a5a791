// DirectShow in the shape the engine's movie player and its filters call it: a filter graph
// manager with intelligent connect, the media types, pins, samples and allocators, a graph clock,
// and the base classes the engine's own filters derive from (K_CBaseRenderer, K_CBaseVideoRenderer,
// K_CTransInPlaceFilter, K_CMemAllocator). Sources are filters of our own: an uncompressed AVI
// reader; every source runs one streaming thread that pushes samples downstream.
#pragma once

#include "Platform/DirectSound/DirectSound.h"
#include "Platform/Gdi/Dib.h"
#include "Platform/Kernel/Kernel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win {

using REFERENCE_TIME = int64_t;  // 100 ns units
// The latest stream time a source gives (2^60 x 100 ns, about 3,650 years): the graph adds stream
// times to clock times and to each other, and those sums must fit. A file whose times run past it
// is refused.
constexpr REFERENCE_TIME MAX_STREAM_TIME = REFERENCE_TIME(1) << 60;
using LONGLONG = int64_t;

// ---------------------------------------------------------------------------------------------
// Identifiers.
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// The subtypes named by a four-character code share one tail.
constexpr GUID FourCCGuid(uint32_t fourcc) {
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr GUID MEDIATYPE_Video = FourCCGuid(MakeFourCC('v', 'i', 'd', 's'));
constexpr GUID MEDIATYPE_Audio = FourCCGuid(MakeFourCC('a', 'u', 'd', 's'));
constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_YV12 = FourCCGuid(MakeFourCC('Y', 'V', '1', '2'));
constexpr GUID MEDIASUBTYPE_NV12 = FourCCGuid(MakeFourCC('N', 'V', '1', '2'));
constexpr GUID MEDIASUBTYPE_NV11 = FourCCGuid(MakeFourCC('N', 'V', '1', '1'));
constexpr GUID MEDIASUBTYPE_YUY2 = FourCCGuid(MakeFourCC('Y', 'U', 'Y', '2'));
constexpr GUID MEDIASUBTYPE_UYVY = FourCCGuid(MakeFourCC('U', 'Y', 'V', 'Y'));
constexpr GUID MEDIASUBTYPE_YVYU = FourCCGuid(MakeFourCC('Y', 'V', 'Y', 'U'));
constexpr GUID MEDIASUBTYPE_PCM = FourCCGuid(1);
constexpr GUID MEDIASUBTYPE_MPEG1Audio = {0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr CLSID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IReferenceClock = {0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMediaEventSink = {0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};

// ---------------------------------------------------------------------------------------------
// Results.
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212);
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020E);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);

// Events.
constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;

// ---------------------------------------------------------------------------------------------
// Media types and formats.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    uint8_t* pbFormat;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// Media-type helpers: copies own their format block (CoTaskMemAlloc), as the platform's do.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
void FreeMediaType(AM_MEDIA_TYPE& type);                   // frees the format, releases pUnk, clears
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);  // a CoTaskMemAlloc'd copy, or null
void DeleteMediaType(AM_MEDIA_TYPE* type);
// Sets a VIDEOINFOHEADER or WAVEFORMATEX format block of `size` bytes (copied).
HRESULT SetMediaTypeFormat(AM_MEDIA_TYPE* type, const GUID& formatType, const void* format, ULONG size);

// ---------------------------------------------------------------------------------------------
// Interfaces.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr DWORD AM_SEEKING_RelativePositioning = 2;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;

constexpr DWORD AM_STREAM_MEDIA = 0;
constexpr DWORD AM_STREAM_CONTROL = 1;

struct IBaseFilter;
struct IFilterGraph;

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // S_OK with a new type (free it with DeleteMediaType), S_FALSE with none.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    // AM_STREAM_MEDIA for data samples.
    virtual DWORD GetStreamId() = 0;
    virtual void SetStreamId(DWORD id) = 0;
};

struct IMemAllocator : IUnknown {
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample; VFW_E_NOT_COMMITTED once decommitted.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IEnumMediaTypes : IUnknown {
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

struct IPin : IUnknown {
    virtual HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    // The filter (with a reference held for the caller).
    virtual HRESULT QueryFilter(IBaseFilter** filter) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
};

struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;
};

struct IMediaFilter : IUnknown {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    // The name given when the filter joined its graph (empty before).
    virtual const char16_t* GetName() = 0;
};

struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG code, intptr_t param1, intptr_t param2) = 0;
};

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
    // Connects through decoders as needed (intelligent connect).
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    // Renders an output pin: first into filters already in the graph, then through new ones.
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG milliseconds, OAFilterState* state) = 0;
};

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
};

struct IMediaEvent : IUnknown {
    // S_OK with the event code once the graph completed or aborted; E_ABORT on the time-out.
    virtual HRESULT WaitForCompletion(LONG milliseconds, LONG* code) = 0;
};

struct IBasicAudio : IUnknown {
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
    virtual HRESULT put_Balance(LONG balance) = 0;
    virtual HRESULT get_Balance(LONG* balance) = 0;
};

constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);

// ---------------------------------------------------------------------------------------------
// Base classes.

// Reference counting and the non-delegating query of every object of the layer.
class K_CUnknown {
public:
    explicit K_CUnknown(IUnknown* outer) : m_outer(outer) {}
    virtual ~K_CUnknown() = default;
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object);
    ULONG NonDelegatingAddRef() { return ++m_refs; }
    ULONG NonDelegatingRelease();

protected:
    IUnknown* m_outer;
    std::atomic<ULONG> m_refs{0};
};

#define KV_DECLARE_IUNKNOWN                                                                  \
    HRESULT QueryInterface(REFIID iid, void** object) override {                           \
        return NonDelegatingQueryInterface(iid, object);                                   \
    }                                                                                      \
    ULONG AddRef() override { return NonDelegatingAddRef(); }                              \
    ULONG Release() override { return NonDelegatingRelease(); }

class K_CBasePin;
// A new enumerator over the pin's own types (its GetMediaType from position 0).
HRESULT CreateTypeEnumerator(K_CBasePin* pin, IEnumMediaTypes** types);

// Puts `object` (with AddRef) into `*out` and returns S_OK.
HRESULT GetInterface(IUnknown* object, void** out);

// The reference count and IUnknown of a small object that answers no interface but IUnknown and
// its own, and deletes itself at its last Release (the enumerators).
template <class Interface>
class K_SimpleUnknown : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (!left) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// A sample over memory that it does not own; it goes back to its allocator on the last Release.
class K_CMemAllocator;
class K_CMediaSample final : public IMediaSample {
public:
    K_CMediaSample(K_CMemAllocator* allocator, uint8_t* buffer, LONG size);
    ~K_CMediaSample() override;
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT GetPointer(uint8_t** buffer) override;
    LONG GetSize() override { return m_size; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override;
    LONG GetActualDataLength() override { return m_actual; }
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    DWORD GetStreamId() override { return m_streamId; }
    void SetStreamId(DWORD id) override { m_streamId = id; }

    void Reset();  // clears times, length, type and stream id for the next use

private:
    friend class K_CMemAllocator;
    K_CMemAllocator* m_allocator;
    uint8_t* m_buffer;
    LONG m_size;
    LONG m_actual = 0;
    bool m_timeValid = false;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    AM_MEDIA_TYPE* m_type = nullptr;
    DWORD m_streamId = AM_STREAM_MEDIA;
    std::atomic<ULONG> m_refs{0};
};

// A fixed pool of samples. The base lays them over one block of its own; a derived allocator
// may lay them over memory it is given (Alloc) and keep that memory (Free).
class K_CMemAllocator : public K_CUnknown, public IMemAllocator {
public:
    explicit K_CMemAllocator(IUnknown* outer = nullptr);
    ~K_CMemAllocator() override;
    KV_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

protected:
    // Makes the samples for the current properties; the base allocates one block.
    virtual HRESULT Alloc();
    // Frees the samples (and the block, when the base made it).
    virtual void Free();
    // Deletes the sample objects only.
    void FreeSamples();

    std::mutex m_lock;
    std::condition_variable m_freed;
    LONG m_count = 0, m_size = 0, m_align = 1, m_prefix = 0;
    bool m_changed = false;  // the properties changed since the samples were made
    bool m_committed = false;
    int m_outstanding = 0;
    uint8_t* m_block = nullptr;  // the base's own block
    std::vector<K_CMediaSample*> m_all;
    std::vector<K_CMediaSample*> m_free;
};

class K_CBasePin;

// The common part of every filter: state, clock, graph and pins. Pins are owned by the filter and
// count their references on it.
class K_CBaseFilter : public K_CUnknown, public IBaseFilter {
public:
    K_CBaseFilter(const char16_t* kind, IUnknown* outer, const CLSID& clsid);
    ~K_CBaseFilter() override;
    KV_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    const char16_t* GetName() override { return m_name.c_str(); }

    virtual int GetPinCount() = 0;
    virtual K_CBasePin* GetPin(int index) = 0;
    const CLSID& ClassId() const { return m_clsid; }
    FILTER_STATE State() const { return m_state.load(); }
    std::recursive_mutex& FilterLock() { return m_filterLock; }
    HRESULT NotifyEvent(LONG code, intptr_t param1, intptr_t param2);

protected:
    std::recursive_mutex m_filterLock;
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    REFERENCE_TIME m_start = 0;
    IReferenceClock* m_clock = nullptr;
    IFilterGraph* m_graph = nullptr;  // not counted: the graph holds the filter
    IMediaEventSink* m_sink = nullptr;
    std::u16string m_name;
    CLSID m_clsid;
};

// A pin: connection, media type and direction. Output pins connect to input pins by trying the
// receiver's types, then their own.
class K_CBasePin : public IPin {
public:
    K_CBasePin(K_CBaseFilter* filter, std::recursive_mutex* lock, const char16_t* name, PIN_DIRECTION direction);
    virtual ~K_CBasePin();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_filter->NonDelegatingAddRef(); }
    ULONG Release() override { return m_filter->NonDelegatingRelease(); }
    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryFilter(IBaseFilter** filter) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // The pin's own types, position 0 upwards; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type);
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT CompleteConnect(IPin* receiver);
    virtual HRESULT BreakConnect();
    // Stream state changes of the filter.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }

    bool IsConnected() const { return m_connected != nullptr; }
    IPin* GetConnected() const { return m_connected; }
    const AM_MEDIA_TYPE& CurrentMediaType() const { return m_mt; }
    const char16_t* Name() const { return m_name; }
    REFERENCE_TIME CurrentStartTime() const { return m_segmentStart; }
    K_CBaseFilter* Filter() const { return m_filter; }

protected:
    HRESULT AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type);
    HRESULT TryMediaTypes(IPin* receiver, IEnumMediaTypes* types);

    K_CBaseFilter* m_filter;
    std::recursive_mutex* m_lock;
    const char16_t* m_name;
    PIN_DIRECTION m_direction;
    IPin* m_connected = nullptr;  // counted
    AM_MEDIA_TYPE m_mt{};
    REFERENCE_TIME m_segmentStart = 0, m_segmentStop = 0;
    double m_rate = 1.0;
};

// An output pin that pushes samples through its connected input pin's allocator.
class K_CBaseOutputPin : public K_CBasePin {
public:
    K_CBaseOutputPin(K_CBaseFilter* filter, std::recursive_mutex* lock, const char16_t* name);
    ~K_CBaseOutputPin() override;
    HRESULT CompleteConnect(IPin* receiver) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // The buffer count and size this pin needs for the connected type.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    HRESULT GetDeliveryBuffer(IMediaSample** sample);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    IMemAllocator* Allocator() const { return m_allocator; }
    IMemInputPin* InputPin() const { return m_input; }

protected:
    IMemAllocator* m_allocator = nullptr;
    IMemInputPin* m_input = nullptr;
};

// A source filter with output pins of type Pin, fed by streaming threads, that seeks: the
// positions, Stop and Pause with the threads, and the restart of a seek while streaming. A seek
// that moves the current position flushes downstream, stops the threads and starts them again at
// the new segment. The current position it reports is the start of its segment; the graph adds
// the stream time. A derived filter sets m_duration, fills m_pins, starts and stops its threads
// (and stops them in its own destructor: the base cannot call it there).
template <class Pin>
class K_CSourceSeeking : public K_CBaseFilter, public IMediaSeeking {
public:
    K_CSourceSeeking(const char16_t* kind, const CLSID& clsid) : K_CBaseFilter(kind, nullptr, clsid) {}

    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return K_CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return int(m_pins.size()); }
    K_CBasePin* GetPin(int index) override {
        return index >= 0 && index < int(m_pins.size()) ? m_pins[size_t(index)].get() : nullptr;
    }

    HRESULT Stop() override {
        std::lock_guard lock(m_filterLock);
        m_quit = true;
        // Decommitting the allocators (in the base) frees a thread waiting for a buffer.
        const HRESULT hr = K_CBaseFilter::Stop();
        StopThreads();
        return hr;
    }
    HRESULT Pause() override {
        std::lock_guard lock(m_filterLock);
        const bool start = m_state == State_Stopped;
        const HRESULT hr = K_CBaseFilter::Pause();
        if (SUCCEEDED(hr) && start) StartThreads();
        return hr;
    }

    HRESULT GetDuration(LONGLONG* duration) override {
        if (!duration) return E_POINTER;
        *duration = m_duration;
        return S_OK;
    }
    HRESULT GetStopPosition(LONGLONG* stop) override {
        if (!stop) return E_POINTER;
        std::lock_guard lock(m_filterLock);
        *stop = m_stop;
        return S_OK;
    }
    HRESULT GetCurrentPosition(LONGLONG* current) override {
        if (!current) return E_POINTER;
        std::lock_guard lock(m_filterLock);
        *current = m_segmentStart;
        return S_OK;
    }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        std::lock_guard lock(m_filterLock);
        const DWORD cur = currentFlags & AM_SEEKING_PositioningBitsMask;
        const DWORD end = stopFlags & AM_SEEKING_PositioningBitsMask;
        if ((cur != AM_SEEKING_NoPositioning && !current) || (end != AM_SEEKING_NoPositioning && !stop)) return E_POINTER;
        REFERENCE_TIME start = m_segmentStart, last = m_stop;
        if (cur == AM_SEEKING_AbsolutePositioning) start = *current;
        if (cur == AM_SEEKING_RelativePositioning) start += *current;
        if (end == AM_SEEKING_AbsolutePositioning) last = *stop;
        if (end == AM_SEEKING_RelativePositioning) last += *stop;
        m_stop = std::clamp<REFERENCE_TIME>(last, 0, m_duration);
        if (cur == AM_SEEKING_NoPositioning) return S_OK;
        start = std::clamp<REFERENCE_TIME>(start, 0, m_duration);
        if (m_thread.joinable()) {
            m_quit = true;
            for (auto& p : m_pins)
                if (p->IsConnected()) BeginFlush(*p);
            StopThreads();
            for (auto& p : m_pins)
                if (p->IsConnected()) p->DeliverEndFlush();
        }
        m_segmentStart = start;
        if (m_state != State_Stopped) StartThreads();
        return S_OK;
    }

protected:
    // Starts streaming from m_segmentStart to m_stop on m_thread (under the filter lock).
    virtual void StartThreads() = 0;
    // Sets m_quit and waits for the streaming threads to end.
    virtual void StopThreads() = 0;
    // The flush of a connected pin at the start of a seek while streaming.
    virtual void BeginFlush(Pin& pin) { pin.DeliverBeginFlush(); }

    std::vector<std::unique_ptr<Pin>> m_pins;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    REFERENCE_TIME m_duration = 0;
    REFERENCE_TIME m_segmentStart = 0;
    REFERENCE_TIME m_stop = 0;
};

// An input pin with the memory-input interface and its own allocator on demand.
class K_CBaseInputPin : public K_CBasePin, public IMemInputPin {
public:
    K_CBaseInputPin(K_CBaseFilter* filter, std::recursive_mutex* lock, const char16_t* name);
    ~K_CBaseInputPin() override;
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_filter->NonDelegatingAddRef(); }
    ULONG Release() override { return m_filter->NonDelegatingRelease(); }
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    bool IsFlushing() const { return m_flushing; }
    IMemAllocator* PeekAllocator() const { return m_allocator; }
    bool IsReadOnly() const { return m_readOnly; }

protected:
    IMemAllocator* m_allocator = nullptr;  // counted
    bool m_readOnly = false;
    std::atomic<bool> m_flushing{false};
};

// A renderer: one input pin "In", samples scheduled against the graph clock and handed to
// DoRenderSample on the streaming thread; EC_COMPLETE once the stream has ended while running.
class K_CBaseRenderer : public K_CBaseFilter {
public:
    K_CBaseRenderer(const CLSID& clsid, const char16_t* kind, IUnknown* outer, HRESULT* result);
    ~K_CBaseRenderer() override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    int GetPinCount() override { return 1; }
    K_CBasePin* GetPin(int index) override;

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    // How long before its start time a sample is handed to DoRenderSample (a sound renderer
    // writes ahead of what is heard).
    virtual REFERENCE_TIME RenderLead() const { return 0; }
    // Called by the input pin.
    HRESULT ReceiveSample(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual void BeginFlush();
    void EndFlush();
    void NewSegment();

protected:
    class InputPin;
    InputPin* m_pin;
    std::mutex m_renderLock;  // guards the fields below and orders the waits
    std::condition_variable m_wake;
    bool m_flushing = false;
    bool m_eos = false;
    bool m_completeSent = false;
    bool m_prerolled = false;
    bool m_running = false;
    REFERENCE_TIME m_runStart = 0;
    IReferenceClock* m_runClock = nullptr;  // counted while running
};

class K_CBaseVideoRenderer : public K_CBaseRenderer {
public:
    using K_CBaseRenderer::K_CBaseRenderer;
};

// An in-place transform: one input pin "Input" and one output pin "Output" that carry the same
// media type; each sample is transformed where it lies (or in a copy when the two pins use
// different allocators) and delivered downstream.
class K_CTransInPlaceFilter;

class K_CTransInPlaceInputPin : public K_CBaseInputPin {
public:
    K_CTransInPlaceInputPin(const char16_t* name, K_CTransInPlaceFilter* filter, HRESULT* result, const char16_t* pinName);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

protected:
    K_CTransInPlaceFilter* m_transform;
};

class K_CTransInPlaceOutputPin : public K_CBaseOutputPin {
public:
    K_CTransInPlaceOutputPin(K_CTransInPlaceFilter* filter);
    // Offers downstream the allocator the input pin was given, so that samples pass through
    // without a copy; the pin's own negotiation when that is refused or cannot serve.
    HRESULT CompleteConnect(IPin* receiver) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    K_CTransInPlaceFilter* m_transform;
};

class K_CTransInPlaceFilter : public K_CBaseFilter {
public:
    K_CTransInPlaceFilter(const char16_t* name, IUnknown* outer, const CLSID& clsid, HRESULT* result, bool modifiesData);
    ~K_CTransInPlaceFilter() override;
    int GetPinCount() override { return 2; }
    K_CBasePin* GetPin(int index) override;

    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Transform(IMediaSample* sample) = 0;
    // Passes non-media samples on, copies when the allocators differ, transforms and delivers.
    virtual HRESULT Receive(IMediaSample* sample);

    K_CTransInPlaceInputPin* InputPin() { return static_cast<K_CTransInPlaceInputPin*>(GetPin(0)); }
    K_CTransInPlaceOutputPin* OutputPin() { return static_cast<K_CTransInPlaceOutputPin*>(GetPin(1)); }
    bool ModifiesData() const { return m_modifiesData; }

protected:
    // The input pin, made on first use; a derived filter may make one of its own.
    virtual K_CTransInPlaceInputPin* MakeInputPin();
    bool UsingDifferentAllocators();
    // A sample from the output allocator holding a copy of `source` (with its times), or null.
    IMediaSample* Copy(IMediaSample* source);

    bool m_modifiesData;
    K_CTransInPlaceInputPin* m_input = nullptr;
    K_CTransInPlaceOutputPin* m_output = nullptr;
};

// A byte stream in memory with a rate limit (kilobytes per second, 0 for none); the clock start is
// given in milliseconds.
class K_CMemStream {
public:
    K_CMemStream(const uint8_t* data, LONGLONG length, DWORD kbPerSecond, DWORD startTime);
    virtual ~K_CMemStream();
    const uint8_t* Data() const { return m_data; }
    LONGLONG Length() const { return m_length; }
    DWORD Rate() const { return m_kbPerSecond; }
    DWORD StartTime() const { return m_startTime; }
    std::mutex& Lock() { return m_lock; }

private:
    const uint8_t* m_data;
    LONGLONG m_length;
    DWORD m_kbPerSecond;
    DWORD m_startTime;
    std::mutex m_lock;
};

// Lets a parser or decoder read the bytes of the stream behind a pin before it streams.
constexpr IID IID_IStreamBytes = {0x6B7A5C32, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x53, 0x54, 0x52, 0x4D}};
struct IStreamBytes : IUnknown {
    virtual HRESULT GetBytes(const uint8_t** data, LONGLONG* length) = 0;
};

// A source with one output pin "Output" that offers the given type and pushes the stream's bytes
// downstream in blocks from its streaming thread.
class K_CMemReader : public K_CBaseFilter {
public:
    K_CMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
    ~K_CMemReader() override;
    int GetPinCount() override { return 1; }
    K_CBasePin* GetPin(int index) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

private:
    class OutputPin;
    void Stream();
    K_CMemStream* m_stream;
    OutputPin* m_pin;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
};

// The MPEG audio decoder filter over libmpg123: MPEG-1/2 audio in (a byte stream), signed 16-bit
// PCM out. Intelligent connect adds it where a pin offers MPEG audio.
IBaseFilter* MpegAudioDecoder_Create();

// Creates the filter graph manager (the class behind CLSID_FilterGraph).
HRESULT FilterGraph_CreateInstance(IUnknown* outer, REFIID iid, void** object);
// The null renderer: takes every type and drops every sample.
HRESULT NullRenderer_CreateInstance(IUnknown* outer, REFIID iid, void** object);

// Source filters that RenderFile picks by the file's first bytes. `open` returns a new filter (one
// reference) for the file at the Linux path, or null when the file is not of its kind.
using SourceOpener = IBaseFilter* (*)(const char* path, const uint8_t* head, size_t headBytes);
// Decoders and renderers that intelligent connect may add to render a pin: `create` returns a
// new filter (one reference), or null.
using FilterMaker = IBaseFilter* (*)();
void RegisterSourceFilter(SourceOpener open);
void RegisterGraphFilter(FilterMaker make);

// The uncompressed AVI source: an "AVI Source" filter with one output pin per video or PCM audio
// stream. Null for a file that is not an AVI of these kinds (logged to stderr by nobody: the graph
// tries the next source).
IBaseFilter* AviSource_Open(const char* path, const uint8_t* head, size_t headBytes);
IBaseFilter* AviSource_OpenMemory(const uint8_t* data, size_t size);

// The source over libavformat (MP4, Matroska/WebM, AVI, FLV, MPEG): one output pin of compressed
// packets per stream that libavcodec can decode. Null for a file no such demuxer takes, or with
// no such stream.
IBaseFilter* AvSource_Open(const char* path, const uint8_t* head, size_t headBytes);
IBaseFilter* AvSource_OpenMemory(const uint8_t* data, size_t size);
// The decoder filter over libavcodec that those pins connect to: video out as top-down RGB32,
// audio as 16-bit PCM. Intelligent connect adds it.
IBaseFilter* AvDecoder_Create();
// The audio renderer: plays 16-bit PCM through the sound device the process has open (the
// engine's), in step with the graph clock, with IBasicAudio's volume and balance. It takes no
// connection while no device is open. Intelligent connect adds it.
IBaseFilter* AudioRenderer_Create();

}  // namespace win
