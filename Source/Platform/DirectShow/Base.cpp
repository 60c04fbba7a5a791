// The common objects of the layer: media types, samples, the memory allocator, filters, pins and
// their enumerators.
#include "Platform/DirectShow/DirectShow.h"

#include <cstdlib>
#include <cstring>

namespace win {

// ---------------------------------------------------------------------------------------------
// Media types.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    // Overwrites the target without freeing what it held, so a target in use must go through
    // FreeMediaType first. The format block is duplicated, while pUnk is shared and gains a
    // reference.
    if (!target || !source) return E_POINTER;
    *target = *source;
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            // No reference on pUnk has been taken yet. Clearing it keeps a later FreeMediaType
            // from releasing one that belongs to the source.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

// Frees what the structure owns but not the structure itself. It is left zeroed, so a second call
// does nothing.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();
    type = AM_MEDIA_TYPE{};
}

// Makes a heap copy to be freed with DeleteMediaType; a null source gives an empty type. When the
// copy fails, the structure alone is freed, because CopyMediaType leaves nothing owned in it.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type) return nullptr;
    *type = AM_MEDIA_TYPE{};
    if (source && FAILED(CopyMediaType(type, source))) {
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

// Replaces the format and its GUID and leaves the other fields alone. The old block is freed
// before the new one is copied, so format must not point into it. If memory runs out, the type has
// the new GUID and no block.
HRESULT SetMediaTypeFormat(AM_MEDIA_TYPE* type, const GUID& formatType, const void* format, ULONG size) {
    if (!type) return E_POINTER;
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    type->formattype = formatType;
    if (!size) return S_OK;
    type->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(size));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, format, size);
    type->cbFormat = size;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
HRESULT GetInterface(IUnknown* object, void** out) {
    if (!out) return E_POINTER;
    *out = object;
    object->AddRef();
    return S_OK;
}

HRESULT K_CUnknown::NonDelegatingQueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG K_CUnknown::NonDelegatingRelease() {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --m_refs;
    if (left == 0) {
        // Guards against a release from inside the destructor.
        m_refs = 1;
        delete this;
    }
    return left;
}

// ---------------------------------------------------------------------------------------------
// Samples.
K_CMediaSample::K_CMediaSample(K_CMemAllocator* allocator, uint8_t* buffer, LONG size)
    : m_allocator(allocator), m_buffer(buffer), m_size(size) {}

K_CMediaSample::~K_CMediaSample() { DeleteMediaType(m_type); }

HRESULT K_CMediaSample::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

// The last release does not delete the sample but gives it back to its allocator for reuse. That
// step can also destroy the allocator and this sample with it, so nothing here touches a member
// afterwards.
ULONG K_CMediaSample::Release() {
    const ULONG left = --m_refs;
    if (left == 0) m_allocator->ReleaseBuffer(this);
    return left;
}

HRESULT K_CMediaSample::GetPointer(uint8_t** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

HRESULT K_CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (!m_timeValid) return VFW_E_NOT_FOUND;
    *start = m_start;
    *stop = m_stop;
    return S_OK;
}

// A null start marks the sample as having no time, and GetTime then reports VFW_E_NOT_FOUND. With
// a start but no stop, the sample lasts one unit: 400,000 gives a stop of 400,001.
HRESULT K_CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
    m_timeValid = start != nullptr;
    m_start = start ? *start : 0;
    m_stop = stop ? *stop : m_start + 1;
    return S_OK;
}

HRESULT K_CMediaSample::SetActualDataLength(LONG length) {
    // m_size is the room in the buffer and m_actual the part in use, which must stay within it.
    if (length < 0 || length > m_size) return E_INVALIDARG;
    m_actual = length;
    return S_OK;
}

// S_FALSE with a null pointer means that no type is attached to this sample. Otherwise the caller
// gets its own copy and frees it with DeleteMediaType.
HRESULT K_CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (!m_type) return S_FALSE;
    *type = CreateMediaType(m_type);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT K_CMediaSample::SetMediaType(const AM_MEDIA_TYPE* type) {
    // The old type is freed before the new one is copied, so the argument must not be the sample's
    // own m_type.
    DeleteMediaType(m_type);
    m_type = nullptr;
    if (!type) return S_OK;
    m_type = CreateMediaType(type);
    return m_type ? S_OK : E_OUTOFMEMORY;
}

// Called when the sample goes back to the free list, so the next user does not inherit the time,
// length or attached type of the last one. The buffer's bytes are left as they are.
void K_CMediaSample::Reset() {
    m_actual = 0;
    m_timeValid = false;
    m_start = m_stop = 0;
    DeleteMediaType(m_type);
    m_type = nullptr;
    m_streamId = AM_STREAM_MEDIA;
}

// ---------------------------------------------------------------------------------------------
// The memory allocator.
K_CMemAllocator::K_CMemAllocator(IUnknown* outer) : K_CUnknown(outer) {}

K_CMemAllocator::~K_CMemAllocator() {
    std::unique_lock lock(m_lock);
    // Every sample is home by now: the pins hold references on the allocator while they use it.
    for (K_CMediaSample* s : m_all) delete s;
    m_all.clear();
    m_free.clear();
    std::free(m_block);
    m_block = nullptr;
}

HRESULT K_CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
    return K_CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT K_CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard lock(m_lock);
    // The properties describe the block in use, so they cannot change while the allocator is
    // committed or a sample is still out.
    if (m_committed || m_outstanding) return VFW_E_WRONG_STATE;
    // A power of two has a single bit set, so value & (value - 1) is 0: 16 & 15 passes, 24 & 23
    // gives 16 and is refused. Zero is refused too, so callers without a wish must pass 1.
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1))) return VFW_E_BADALIGN;
    const LONG align = request->cbAlign;
    // Rounds prefix and buffer together up to the alignment, then takes the prefix off again. With
    // an alignment of 16, a request for 1,000 bytes becomes 1,008 without a prefix and stays 1,000
    // with a prefix of 8.
    const LONG size = (request->cbBuffer + request->cbPrefix + align - 1) / align * align - request->cbPrefix;
    if (size != m_size || request->cBuffers != m_count || align != m_align || request->cbPrefix != m_prefix)
        m_changed = true;
    m_count = request->cBuffers;
    m_size = size;
    m_align = align;
    m_prefix = request->cbPrefix;
    *actual = {m_count, m_size, m_align, m_prefix};
    return S_OK;
}

HRESULT K_CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) return E_POINTER;
    std::lock_guard lock(m_lock);
    *properties = {m_count, m_size, m_align, m_prefix};
    return S_OK;
}

// Called by Commit with the lock held and no sample out. An existing block is kept if the
// properties have not changed, so stopping and starting again costs no new allocation.
HRESULT K_CMemAllocator::Alloc() {
    if (m_count <= 0 || m_size <= 0 || m_align <= 0) return VFW_E_SIZENOTSET;
    if (!m_changed && !m_all.empty()) return S_OK;
    Free();
    // Distance from one buffer to the next, prefix included. Size 1,000, prefix 8 and alignment 16
    // give 1,008.
    const size_t step = size_t(m_size + m_prefix + m_align - 1) / size_t(m_align) * size_t(m_align);
    m_block = static_cast<uint8_t*>(std::calloc(step * size_t(m_count) + size_t(m_align), 1));
    if (!m_block) return E_OUTOFMEMORY;
    for (LONG i = 0; i < m_count; ++i) {
        // The sample points past its prefix, which lies in the bytes just before its buffer.
        auto* s = new K_CMediaSample(this, m_block + step * size_t(i) + size_t(m_prefix), m_size);
        m_all.push_back(s);
        m_free.push_back(s);
    }
    m_changed = false;
    return S_OK;
}

void K_CMemAllocator::FreeSamples() {
    for (K_CMediaSample* s : m_all) delete s;
    m_all.clear();
    m_free.clear();
}

// The samples point into the block, so no sample may be in use when this runs; Commit checks
// m_outstanding before it gets here.
void K_CMemAllocator::Free() {
    FreeSamples();
    std::free(m_block);
    m_block = nullptr;
}

HRESULT K_CMemAllocator::Commit() {
    std::lock_guard lock(m_lock);
    if (m_committed) return S_OK;
    // Samples handed out before a Decommit may still be in use. Until they are back, Alloc must
    // not run, since it could free their memory.
    if (m_outstanding) return VFW_E_WRONG_STATE;
    const HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_committed = true;
    return S_OK;
}

// Keeps the memory, so samples still out stay usable. Waiters are woken because their wait also
// ends when the allocator is no longer committed; without that, a streaming thread could hang in
// GetBuffer.
HRESULT K_CMemAllocator::Decommit() {
    std::lock_guard lock(m_lock);
    m_committed = false;
    m_freed.notify_all();
    return S_OK;
}

// Waits until a sample is free or the allocator is decommitted. The times and flags are not looked
// at, so a caller has no way to ask for an immediate return.
HRESULT K_CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock lock(m_lock);
    m_freed.wait(lock, [&] { return !m_committed || !m_free.empty(); });
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    K_CMediaSample* s = m_free.back();
    m_free.pop_back();
    ++m_outstanding;
    // A sample out holds the allocator.
    NonDelegatingAddRef();
    // Samples on the free list have a count of 0; this is the caller's reference, and its release
    // brings the sample back through ReleaseBuffer.
    s->m_refs = 1;
    *sample = s;
    return S_OK;
}

HRESULT K_CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
    auto* s = static_cast<K_CMediaSample*>(sample);
    {
        std::lock_guard lock(m_lock);
        s->Reset();
        m_free.push_back(s);
        --m_outstanding;
        m_freed.notify_all();
    }
    NonDelegatingRelease();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Enumerators.
namespace {
// Walks the pins by index and holds a reference on the filter, so the filter outlives the
// enumerator. The pin count is read anew at each step. If fewer pins are left than asked for, the
// result is S_FALSE and fetched tells how many were stored.
class PinEnumerator final : public K_SimpleUnknown<IEnumPins> {
public:
    explicit PinEnumerator(K_CBaseFilter* filter) : m_filter(filter) { m_filter->NonDelegatingAddRef(); }
    ~PinEnumerator() override { m_filter->NonDelegatingRelease(); }
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_next < m_filter->GetPinCount()) {
            pins[n] = m_filter->GetPin(m_next++);
            pins[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }

private:
    K_CBaseFilter* m_filter;
    int m_next = 0;
};

// Asks the pin for the types at positions 0, 1, 2 and so on until the answer is not S_OK. A pin
// therefore offers its types just by overriding GetMediaType. The caller frees each returned type
// with DeleteMediaType.
class TypeEnumerator final : public K_SimpleUnknown<IEnumMediaTypes> {
public:
    explicit TypeEnumerator(K_CBasePin* pin) : m_pin(pin) { m_pin->AddRef(); }
    ~TypeEnumerator() override { m_pin->Release(); }
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        ULONG n = 0;
        while (n < count) {
            AM_MEDIA_TYPE mt{};
            if (m_pin->GetMediaType(m_next, &mt) != S_OK) {
                FreeMediaType(mt);
                break;
            }
            ++m_next;
            types[n] = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
            if (!types[n]) {
                FreeMediaType(mt);
                break;
            }
            *types[n++] = mt;  // the copy takes the format block over
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }

private:
    K_CBasePin* m_pin;
    int m_next = 0;
};
}  // namespace

HRESULT CreateTypeEnumerator(K_CBasePin* pin, IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new (std::nothrow) TypeEnumerator(pin);
    return *types ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------
// Filters.
K_CBaseFilter::K_CBaseFilter(const char16_t*, IUnknown* outer, const CLSID& clsid) : K_CUnknown(outer), m_clsid(clsid) {}

K_CBaseFilter::~K_CBaseFilter() {
    if (m_clock) m_clock->Release();
}

HRESULT K_CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return K_CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT K_CBaseFilter::Stop() {
    std::lock_guard lock(m_filterLock);
    // Each pin is told, connected or not, so Inactive has to cope with a pin that has no
    // allocator. On output pins it decommits the allocator, which frees a thread waiting for a
    // buffer.
    if (m_state != State_Stopped)
        for (int i = 0; i < GetPinCount(); ++i) GetPin(i)->Inactive();
    m_state = State_Stopped;
    return S_OK;
}

HRESULT K_CBaseFilter::Pause() {
    std::lock_guard lock(m_filterLock);
    if (m_state == State_Stopped)
        for (int i = 0; i < GetPinCount(); ++i) {
            K_CBasePin* pin = GetPin(i);
            // An output pin without a connection has no allocator and its Active fails, so one
            // unused pin would otherwise keep the whole filter from pausing.
            if (!pin->IsConnected()) continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    m_state = State_Paused;
    return S_OK;
}

HRESULT K_CBaseFilter::Run(REFERENCE_TIME start) {
    std::lock_guard lock(m_filterLock);
    if (m_state == State_Stopped) {
        // Going through Pause activates the pins before the filter runs. Pause takes the filter
        // lock a second time on the same thread, which works because the mutex is recursive.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    m_start = start;
    m_state = State_Running;
    return S_OK;
}

// Answers at once, without the lock; the timeout argument is not used.
HRESULT K_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_state;
    return S_OK;
}

HRESULT K_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard lock(m_filterLock);
    // The new clock gains its reference before the old one loses its own. If both are the same
    // object, the reverse order could destroy it in between.
    if (clock) clock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = clock;
    return S_OK;
}

HRESULT K_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard lock(m_filterLock);
    *clock = m_clock;
    if (m_clock) m_clock->AddRef();
    return S_OK;
}

HRESULT K_CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new (std::nothrow) PinEnumerator(this);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

// A null graph means that the filter is leaving; the sink is cleared and NotifyEvent returns
// E_NOTIMPL from then on. The graph pointer is kept without a reference, so the two do not hold
// each other alive.
HRESULT K_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard lock(m_filterLock);
    m_graph = graph;
    m_sink = nullptr;
    void* sink = nullptr;
    // The graph holds the filter: its event sink is kept without a reference.
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, &sink))) {
        m_sink = static_cast<IMediaEventSink*>(sink);
        m_sink->Release();
    }
    m_name = name ? name : u"";
    return S_OK;
}

// Takes no filter lock, so the streaming thread can report an event while another thread holds it.
HRESULT K_CBaseFilter::NotifyEvent(LONG code, intptr_t param1, intptr_t param2) {
    IMediaEventSink* sink = m_sink;
    return sink ? sink->Notify(code, param1, param2) : E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// Pins.
K_CBasePin::K_CBasePin(K_CBaseFilter* filter, std::recursive_mutex* lock, const char16_t* name, PIN_DIRECTION direction)
    : m_filter(filter), m_lock(lock ? lock : &filter->FilterLock()), m_name(name), m_direction(direction) {}

K_CBasePin::~K_CBasePin() {
    if (m_connected) m_connected->Release();
    FreeMediaType(m_mt);
}

HRESULT K_CBasePin::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

// A plain pin offers no types of its own; every position from 0 on is past the end.
HRESULT K_CBasePin::GetMediaType(int position, AM_MEDIA_TYPE*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// The current type is cleared first, so the argument must not be m_mt itself.
HRESULT K_CBasePin::SetMediaType(const AM_MEDIA_TYPE* type) {
    FreeMediaType(m_mt);
    return CopyMediaType(&m_mt, type);
}

// Hooks for derived pins, called with m_connected already set. BreakConnect also runs when a
// connection fails half way, so it has to accept a state that was only partly built.
HRESULT K_CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT K_CBasePin::BreakConnect() { return S_OK; }

// Expects the lock to be held and the pin to be unconnected. The order matters: the own check, the
// own state, the receiver's consent, then CompleteConnect, which negotiates with a receiver that
// is already connected. A failure undoes these steps, and the receiver is disconnected only if it
// had accepted.
HRESULT K_CBasePin::AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type) {
    HRESULT hr = CheckMediaType(type);
    // S_FALSE counts as success for SUCCEEDED, so a refusal has to become a real error code here.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_INVALID_MEDIA_TYPE;
    m_connected = receiver;
    m_connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = receiver->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receiver);
        if (SUCCEEDED(hr)) return S_OK;
        receiver->Disconnect();
    }
    BreakConnect();
    m_connected->Release();
    m_connected = nullptr;
    FreeMediaType(m_mt);
    return FAILED(hr) ? hr : VFW_E_CANNOT_CONNECT;
}

// Tries the types in turn and stops at the first that connects. The error returned is that of the
// last attempt, or VFW_E_NO_ACCEPTABLE_TYPES if there was nothing to try.
HRESULT K_CBasePin::TryMediaTypes(IPin* receiver, IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    AM_MEDIA_TYPE* type = nullptr;
    ULONG got = 0;
    while (types->Next(1, &type, &got) == S_OK && got == 1) {
        const HRESULT hr = AttemptConnection(receiver, type);
        DeleteMediaType(type);
        if (SUCCEEDED(hr)) return hr;
        last = hr;
    }
    return last;
}

HRESULT K_CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (!receiver) return E_POINTER;
    std::lock_guard lock(*m_lock);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    if (m_filter->State() != State_Stopped) return VFW_E_WRONG_STATE;
    // A type with all three GUIDs set is the only one tried; if it fails, the enumerations below
    // are not used.
    if (type && type->majortype != GUID_NULL && type->subtype != GUID_NULL && type->formattype != GUID_NULL)
        return AttemptConnection(receiver, type);
    // The receiver's types first, then our own.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        IEnumMediaTypes* types = nullptr;
        const HRESULT got = round == 0 ? receiver->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        // A receiver that cannot list its types is no error, since the second round still offers
        // this pin's own.
        if (FAILED(got) || !types) continue;
        const HRESULT hr = TryMediaTypes(receiver, types);
        types->Release();
        if (SUCCEEDED(hr)) return hr;
        last = hr;
    }
    return last;
}

// The receiving half of AttemptConnection, with the same undo on failure. It does not call back
// into the connector, which is still in the middle of its own steps.
HRESULT K_CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    std::lock_guard lock(*m_lock);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    if (m_filter->State() != State_Stopped) return VFW_E_WRONG_STATE;
    HRESULT hr = CheckMediaType(type);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_INVALID_MEDIA_TYPE;
    m_connected = connector;
    m_connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
    BreakConnect();
    m_connected->Release();
    m_connected = nullptr;
    FreeMediaType(m_mt);
    return hr;
}

// Undoes this side only and does not tell the peer, so whoever breaks a connection calls it on
// both pins. S_FALSE means that there was nothing to undo.
HRESULT K_CBasePin::Disconnect() {
    std::lock_guard lock(*m_lock);
    if (m_filter->State() != State_Stopped) return VFW_E_WRONG_STATE;
    if (!m_connected) return S_FALSE;
    BreakConnect();
    m_connected->Release();
    m_connected = nullptr;
    FreeMediaType(m_mt);
    return S_OK;
}

HRESULT K_CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    std::lock_guard lock(*m_lock);
    *pin = m_connected;
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

HRESULT K_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    std::lock_guard lock(*m_lock);
    if (!m_connected) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT K_CBasePin::QueryFilter(IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = m_filter;
    m_filter->NonDelegatingAddRef();
    return S_OK;
}

HRESULT K_CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = m_direction;
    return S_OK;
}

HRESULT K_CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    const HRESULT hr = CheckMediaType(type);
    // The question is just yes or no, so errors from the check are reported as S_FALSE.
    return FAILED(hr) ? S_FALSE : hr;
}

HRESULT K_CBasePin::EnumMediaTypes(IEnumMediaTypes** types) { return CreateTypeEnumerator(this, types); }

HRESULT K_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_segmentStart = start;
    m_segmentStop = stop;
    m_rate = rate;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
K_CBaseOutputPin::K_CBaseOutputPin(K_CBaseFilter* filter, std::recursive_mutex* lock, const char16_t* name)
    : K_CBasePin(filter, lock, name, PINDIR_OUTPUT) {}

K_CBaseOutputPin::~K_CBaseOutputPin() {
    if (m_allocator) m_allocator->Release();
    if (m_input) m_input->Release();
}

// Agrees on the transport with the input pin: read its wishes, take its allocator, let the derived
// pin set the buffers in DecideBufferSize, then announce the result so that both sides use the
// same allocator.
HRESULT K_CBaseOutputPin::CompleteConnect(IPin* receiver) {
    void* input = nullptr;
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, &input);
    if (FAILED(hr)) return VFW_E_CANNOT_CONNECT;
    m_input = static_cast<IMemInputPin*>(input);
    ALLOCATOR_PROPERTIES wanted{};
    // The result is ignored on purpose of the defaults: an input pin without wishes leaves the
    // zeros in place. Only the alignment needs a value then, as K_CMemAllocator refuses 0.
    m_input->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0) wanted.cbAlign = 1;
    IMemAllocator* allocator = nullptr;
    hr = m_input->GetAllocator(&allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(allocator, &wanted);
        if (SUCCEEDED(hr)) hr = m_input->NotifyAllocator(allocator, FALSE);
    }
    // Both references are dropped and m_input is cleared, so the BreakConnect that follows in
    // AttemptConnection finds nothing left to release.
    if (FAILED(hr)) {
        if (allocator) allocator->Release();
        m_input->Release();
        m_input = nullptr;
        return hr;
    }
    // The reference received from GetAllocator passes to the member, so none is added.
    m_allocator = allocator;
    return S_OK;
}

HRESULT K_CBaseOutputPin::BreakConnect() {
    if (m_allocator) {
        // Decommitting before the release wakes a thread still waiting for a buffer; the input pin
        // may keep the allocator alive beyond this point.
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_input) m_input->Release();
    m_input = nullptr;
    return S_OK;
}

// Fails on an unconnected pin, which is why Pause skips those.
HRESULT K_CBaseOutputPin::Active() { return m_allocator ? m_allocator->Commit() : VFW_E_NOT_CONNECTED; }
// Succeeds without an allocator, since Stop calls it on unconnected pins as well.
HRESULT K_CBaseOutputPin::Inactive() { return m_allocator ? m_allocator->Decommit() : S_OK; }

HRESULT K_CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
    if (!m_allocator) return VFW_E_NOT_CONNECTED;
    return m_allocator->GetBuffer(sample, nullptr, nullptr, 0);
}

// Samples travel through IMemInputPin, while end of stream, flushes and segments go through IPin.
// The caller keeps its own reference on the sample and still has to release it.
HRESULT K_CBaseOutputPin::Deliver(IMediaSample* sample) { return m_input ? m_input->Receive(sample) : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverEndOfStream() { return m_connected ? m_connected->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverBeginFlush() { return m_connected ? m_connected->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverEndFlush() { return m_connected ? m_connected->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT K_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The pin records the segment for itself before passing it on, so both ends hold the same
    // values.
    NewSegment(start, stop, rate);
    return m_connected ? m_connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------------------------------------
K_CBaseInputPin::K_CBaseInputPin(K_CBaseFilter* filter, std::recursive_mutex* lock, const char16_t* name)
    : K_CBasePin(filter, lock, name, PINDIR_INPUT) {}

K_CBaseInputPin::~K_CBaseInputPin() {
    if (m_allocator) m_allocator->Release();
}

HRESULT K_CBaseInputPin::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
    return K_CBasePin::QueryInterface(iid, object);
}

// Makes the allocator on first use and returns the same one until it is replaced or the pin is
// disconnected. Two references are involved: one for m_allocator, taken right after creation, and
// one for the caller.
HRESULT K_CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    std::lock_guard lock(*m_lock);
    if (!m_allocator) {
        auto* made = new (std::nothrow) K_CMemAllocator();
        if (!made) return E_OUTOFMEMORY;
        made->NonDelegatingAddRef();
        m_allocator = made;
    }
    *allocator = m_allocator;
    m_allocator->AddRef();
    return S_OK;
}

HRESULT K_CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    std::lock_guard lock(*m_lock);
    // The allocator announced is often the one this pin handed out itself, so it gains the new
    // reference before the old one is dropped.
    allocator->AddRef();
    if (m_allocator) m_allocator->Release();
    m_allocator = allocator;
    m_readOnly = readOnly != FALSE;
    return S_OK;
}

HRESULT K_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The common gate before a sample is processed: S_FALSE during a flush, an error while stopped.
// The AVI source ends its pass on any result other than S_OK, so a flush stops it too.
HRESULT K_CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (m_flushing) return S_FALSE;
    if (m_filter->State() == State_Stopped) return VFW_E_WRONG_STATE;
    return S_OK;
}

HRESULT K_CBaseInputPin::BeginFlush() {
    m_flushing = true;
    return S_OK;
}

HRESULT K_CBaseInputPin::EndFlush() {
    m_flushing = false;
    return S_OK;
}

HRESULT K_CBaseInputPin::BreakConnect() {
    if (m_allocator) {
        // The allocator is dropped with the connection, so the next one starts from a fresh
        // allocator or from one the output pin announces.
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    return S_OK;
}

HRESULT K_CBaseInputPin::Inactive() {
    // Ends a flush that was begun but not finished, as samples would otherwise still be refused
    // after the next start.
    m_flushing = false;
    return S_OK;
}

}  // namespace win
