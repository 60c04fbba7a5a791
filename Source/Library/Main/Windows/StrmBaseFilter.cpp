// The sample grabber filter and the memory-source factories (see StrmBaseFilter.h).
#include "Main/Windows/StrmBaseFilter.h"

#include "Main/SysLib/SysLib.h"

#include <new>

namespace Kovra {

using namespace win;

// Passes media samples through a filter and shows each one to a callback, optionally placing them
// straight in memory the caller supplies. SetDeliveryBuffer, called before either pin is
// connected, stores the buffer on the input pin and gives the pin a private allocator. The pin
// then offers that allocator and refuses others, and Alloc lays the samples over the caller's
// memory. Transform runs the callback under the grabber's lock, which also guards the accepted
// type. The factories at the end create the stream, reader and grabber objects and return null on
// failure.
const CLSID CLSID_SampleGrabber = {0x2FA4F053, 0x6D60, 0x4CB0, {0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73}};
const IID IID_IGrabberSample = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};

// ---------------------------------------------------------------------------------------------
// The allocator over the delivery buffer.
K_CSampleGrabberAllocator::K_CSampleGrabberAllocator(K_CSampleGrabberInPin* pin) : m_pin(pin) {}

K_CSampleGrabberAllocator::~K_CSampleGrabberAllocator() {
    // The buffer is the caller's: the base must not free it.
    FreeSamples();
    m_block = nullptr;
}

// A request may ask for less than the pin's stored properties but never more, and the stored ones
// are what apply. With one buffer of 4096 bytes stored, a request for 2048 succeeds and reports
// 4096, while 8192 fails.
HRESULT K_CSampleGrabberAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    HRESULT hr = K_CMemAllocator::SetProperties(request, actual);
    if (FAILED(hr)) return hr;
    const ALLOCATOR_PROPERTIES& stored = m_pin->properties;
    if (request->cbAlign != stored.cbAlign) return VFW_E_BADALIGN;
    if (request->cbPrefix != stored.cbPrefix || request->cBuffers > stored.cBuffers || request->cbBuffer > stored.cbBuffer)
        return E_FAIL;
    *actual = stored;
    std::lock_guard lock(m_lock);
    m_count = stored.cBuffers;
    m_size = stored.cbBuffer;
    m_align = stored.cbAlign;
    m_prefix = stored.cbPrefix;
    // Makes the next Alloc rebuild its samples.
    m_changed = true;
    return S_OK;
}

HRESULT K_CSampleGrabberAllocator::Alloc() {
    // Also keeps a zero alignment out of the division below.
    if (m_count < 1 || m_size < 1 || m_align < 1) return VFW_E_SIZENOTSET;
    // Samples already laid out for the current properties are reused.
    if (!m_changed && !m_all.empty()) return S_OK;
    FreeSamples();
    uint8_t* buffer = m_pin->deliveryBuffer;
    if (!buffer) return E_OUTOFMEMORY;
    m_block = buffer;
    // Size plus prefix, rounded up to the alignment: 1000 bytes with prefix 4 and alignment 16
    // make 1008. The delivery buffer must hold this many bytes per sample.
    const size_t step = size_t(m_size + m_prefix + m_align - 1) / size_t(m_align) * size_t(m_align);
    for (LONG i = 0; i < m_count; ++i) {
        // The sample's data begins after the prefix.
        auto* s = new K_CMediaSample(this, buffer + step * size_t(i) + size_t(m_prefix), m_size);
        m_all.push_back(s);
        m_free.push_back(s);
    }
    m_changed = false;
    return S_OK;
}

// Forgets the block without freeing it, since the memory belongs to the caller.
void K_CSampleGrabberAllocator::Free() {
    FreeSamples();
    m_block = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The input pin.
K_CSampleGrabberInPin::K_CSampleGrabberInPin(K_CSampleGrabber* filter, HRESULT* result)
    : K_CTransInPlaceInputPin(u"SampleGrabber", filter, result, u"Input"), m_grabber(filter) {}

K_CSampleGrabberInPin::~K_CSampleGrabberInPin() {
    // Gives up the reference taken in SetDeliveryBuffer.
    if (privateAllocator) privateAllocator->NonDelegatingRelease();
}

HRESULT K_CSampleGrabberInPin::SetMediaType(const AM_MEDIA_TYPE* type) {
    // Stays set until Transform has passed it to a callback, so the first sample delivered after a
    // type change carries it.
    mediaTypeChanged = TRUE;
    return K_CTransInPlaceInputPin::SetMediaType(type);
}

// Offers a single type, at position 0, with nothing but the accepted major type filled in.
HRESULT K_CSampleGrabberInPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = AM_MEDIA_TYPE{};
    std::lock_guard lock(m_grabber->lock);
    type->majortype = m_grabber->accepted.majortype;
    return S_OK;
}

HRESULT K_CSampleGrabberInPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    K_CTransInPlaceOutputPin* out = m_grabber->OutputPin();
    // Once the output is connected, the pin after the grabber decides which types are worth
    // offering upstream.
    if (out->IsConnected()) return out->GetConnected()->EnumMediaTypes(types);
    return CreateTypeEnumerator(this, types);
}

HRESULT K_CSampleGrabberInPin::GetAllocator(IMemAllocator** allocator) {
    if (!privateAllocator) return K_CTransInPlaceInputPin::GetAllocator(allocator);
    if (!allocator) return E_POINTER;
    *allocator = privateAllocator;
    // The caller receives its own reference and has to release it.
    privateAllocator->AddRef();
    return S_OK;
}

HRESULT K_CSampleGrabberInPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (privateAllocator) {
        // Samples from another allocator would not land in the delivery buffer.
        if (allocator != privateAllocator) return E_FAIL;
        if (readOnly && m_grabber->ModifiesData()) return E_FAIL;
    }
    return K_CTransInPlaceInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT K_CSampleGrabberInPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* out) {
    if (!privateAllocator) return K_CTransInPlaceInputPin::GetAllocatorRequirements(out);
    if (!out) return E_POINTER;
    *out = properties;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The grabber.
K_CSampleGrabber::K_CSampleGrabber(IUnknown* outer, HRESULT* result, bool modifiesData)
    : K_CTransInPlaceFilter(u"SampleGrabber", outer, CLSID_SampleGrabber, result, modifiesData) {}

K_CSampleGrabber::~K_CSampleGrabber() { FreeMediaType(accepted); }

// Transform and SetDeliveryBuffer cast the filter's input pin to this class, so the pin made here
// must stay of that type.
K_CTransInPlaceInputPin* K_CSampleGrabber::MakeInputPin() { return new K_CSampleGrabberInPin(this, nullptr); }

HRESULT K_CSampleGrabber::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IGrabberSample) return GetInterface(static_cast<K_IGrabberSample*>(this), object);
    return K_CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

// Compares major type, subtype and format type in that order, and the first GUID_NULL in the
// accepted type ends the check with success. An accepted major type with a null subtype therefore
// takes any subtype. The format block itself is not compared.
HRESULT K_CSampleGrabber::CheckInputType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    std::lock_guard guard(lock);
    if (accepted.majortype == GUID_NULL) return S_OK;
    if (accepted.majortype != type->majortype) return VFW_E_INVALID_MEDIA_TYPE;
    if (accepted.subtype == GUID_NULL) return S_OK;
    if (accepted.subtype != type->subtype) return VFW_E_INVALID_MEDIA_TYPE;
    if (accepted.formattype == GUID_NULL) return S_OK;
    if (accepted.formattype != type->formattype) return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

HRESULT K_CSampleGrabber::Transform(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // The pin before the grabber's lock: finding it takes the filter's lock, which a connection
    // holds while it asks the grabber (under this lock) for the accepted type.
    auto* in = static_cast<K_CSampleGrabberInPin*>(InputPin());
    std::lock_guard guard(lock);
    // Without a callback the sample passes on, and mediaTypeChanged stays set for a later one.
    if (!callback) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // Sample times count from the start of the current segment. With a segment starting at
    // 10000000, a sample at 0 to 400000 is reported as 10000000 to 10400000.
    start += in->CurrentStartTime();
    stop += in->CurrentStartTime();
    // The callback's result becomes the filter's result for this sample. It runs with the lock
    // held, so it should be short.
    const HRESULT hr = callback(sample, &start, &stop, in->mediaTypeChanged, user);
    in->mediaTypeChanged = FALSE;
    return hr;
}

HRESULT K_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
    std::lock_guard guard(lock);
    // The old format block is released before the copy overwrites the pointer to it.
    FreeMediaType(accepted);
    if (type) return CopyMediaType(&accepted, type);
    return S_OK;
}

// The type is a copy whose format block the caller has to free.
HRESULT K_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    return InputPin()->ConnectionMediaType(type);
}

// Function and value change together under the lock, so Transform cannot pair a new function with
// an old value. A null function turns the callback off.
HRESULT K_CSampleGrabber::SetCallback(SAMPLE_CALLBACK function, void* value) {
    std::lock_guard guard(lock);
    callback = function;
    user = value;
    return S_OK;
}

// Needs both pins unconnected and exactly one buffer. The memory stays the caller's and must
// outlive the allocator's use of it.
HRESULT K_CSampleGrabber::SetDeliveryBuffer(ALLOCATOR_PROPERTIES wanted, uint8_t* buffer) {
    auto* in = static_cast<K_CSampleGrabberInPin*>(InputPin());
    K_CTransInPlaceOutputPin* out = OutputPin();
    if (!in || !out) return E_POINTER;
    if (in->IsConnected() || out->IsConnected() || wanted.cBuffers != 1) return E_INVALIDARG;
    if (!buffer) return E_POINTER;
    in->properties = wanted;
    in->deliveryBuffer = buffer;
    if (in->privateAllocator) in->privateAllocator->NonDelegatingRelease();
    // On failure this leaves null in place of the allocator just released, so the pin's destructor
    // will not release it twice.
    in->privateAllocator = new (std::nothrow) K_CSampleGrabberAllocator(in);
    if (!in->privateAllocator) return E_OUTOFMEMORY;
    in->privateAllocator->NonDelegatingAddRef();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Factories.
K_CMemStream* StrmBaseFilter_CreateMemStream(const void* data, uint32_t lengthLow, uint32_t lengthHigh,
                                             uint32_t kbPerSecond) {
    // The high half is widened before the shift, which would otherwise lose it: high 1 and low 0
    // give 4294967296.
    const LONGLONG length = LONGLONG((uint64_t(lengthHigh) << 32) | lengthLow);
    // The start time falls back to 0 when the timer function is not available.
    const DWORD start = SysLib.timeGetTime ? SysLib.timeGetTime() : 0;
    return new (std::nothrow) K_CMemStream(static_cast<const uint8_t*>(data), length, kbPerSecond, start);
}

// The constructor reports failure through hr, so a reader that was allocated but failed is deleted
// here and its code passed on. The result pointer may be null; the stream is not deleted on
// failure.
K_CMemReader* StrmBaseFilter_CreateMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result) {
    HRESULT hr = S_OK;
    auto* reader = new (std::nothrow) K_CMemReader(stream, type, &hr);
    if (!reader) {
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(hr)) {
        delete reader;
        if (result) *result = hr;
        return nullptr;
    }
    if (result) *result = S_OK;
    return reader;
}

K_CSampleGrabber* StrmBaseFilter_CreateSampleGrabber(IUnknown* outer, HRESULT* result) {
    HRESULT hr = S_OK;
    // False declares that the grabber does not modify the samples it passes on.
    auto* grabber = new (std::nothrow) K_CSampleGrabber(outer, &hr, false);
    if (!grabber) {
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(hr)) {
        delete grabber;
        if (result) *result = hr;
        return nullptr;
    }
    if (result) *result = S_OK;
    return grabber;
}

void StrmBaseFilter_DeleteMemReader(K_CMemReader* reader) { delete reader; }
void StrmBaseFilter_DeleteMemStream(K_CMemStream* stream) { delete stream; }

}  // namespace Kovra
