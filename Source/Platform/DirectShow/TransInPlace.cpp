// The in-place transform base: its two pins and the sample path through them.
#include "Platform/DirectShow/DirectShow.h"

#include <algorithm>
#include <cstring>

namespace win {



// Passes media samples from an upstream pin through the filter's Transform and on to the
// downstream pin, working in the arriving buffer where it can. The input pin must be connected
// first, since the output pin takes its media type from it. On connecting, the output pin tries to
// share upstream's allocator with the receiver and otherwise leaves the choice to the base class.
// Receive later compares the two allocators to decide whether a sample must be copied before
// Transform. End of stream, flushes and new segments go straight from the input pin to the output
// pin.
K_CTransInPlaceInputPin::K_CTransInPlaceInputPin(const char16_t*, K_CTransInPlaceFilter* filter, HRESULT* result,
                                                 const char16_t* pinName)
    : K_CBaseInputPin(filter, nullptr, pinName), m_transform(filter) {
    if (result) *result = S_OK;
}

HRESULT K_CTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    const HRESULT hr = m_transform->CheckInputType(type);
    if (hr != S_OK) return hr;
    // What comes in goes out unchanged: the downstream pin must take it too.
    K_CTransInPlaceOutputPin* out = m_transform->OutputPin();
    // The downstream answer is returned as this pin's own, so a refusal there refuses the type
    // here. With no downstream pin yet, the filter's own check decides alone.
    if (out->IsConnected()) return out->GetConnected()->QueryAccept(type);
    return S_OK;
}

HRESULT K_CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    K_CTransInPlaceOutputPin* out = m_transform->OutputPin();
    // Once downstream is connected, its list is the useful one to offer, because CheckMediaType
    // will ask that same pin to accept whatever is chosen.
    if (out->IsConnected()) return out->GetConnected()->EnumMediaTypes(types);
    return CreateTypeEnumerator(this, types);
}

HRESULT K_CTransInPlaceInputPin::Receive(IMediaSample* sample) {
    // The base class sees the sample first. Any result but S_OK, a success code such as S_FALSE
    // included, ends the call before the filter touches the sample.
    const HRESULT hr = K_CBaseInputPin::Receive(sample);
    return hr != S_OK ? hr : m_transform->Receive(sample);
}

HRESULT K_CTransInPlaceInputPin::EndOfStream() {
    K_CTransInPlaceOutputPin* out = m_transform->OutputPin();
    return out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
}

HRESULT K_CTransInPlaceInputPin::BeginFlush() {
    // The base call comes first here and last in EndFlush, so this pin's own flush encloses the
    // one downstream.
    K_CBaseInputPin::BeginFlush();
    K_CTransInPlaceOutputPin* out = m_transform->OutputPin();
    return out->IsConnected() ? out->DeliverBeginFlush() : S_OK;
}

HRESULT K_CTransInPlaceInputPin::EndFlush() {
    K_CTransInPlaceOutputPin* out = m_transform->OutputPin();
    if (out->IsConnected()) out->DeliverEndFlush();
    return K_CBaseInputPin::EndFlush();
}

HRESULT K_CTransInPlaceInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    K_CBasePin::NewSegment(start, stop, rate);
    K_CTransInPlaceOutputPin* out = m_transform->OutputPin();
    return out->IsConnected() ? out->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---------------------------------------------------------------------------------------------
K_CTransInPlaceOutputPin::K_CTransInPlaceOutputPin(K_CTransInPlaceFilter* filter)
    : K_CBaseOutputPin(filter, nullptr, u"Output"), m_transform(filter) {}

// Tries to make both connections use one allocator, which lets Receive transform samples without
// copying. It needs an upstream allocator whose buffers may be written if the filter changes data,
// and a receiver content with its properties. Failing either, the base class completes the
// connection.
HRESULT K_CTransInPlaceOutputPin::CompleteConnect(IPin* receiver) {
    K_CTransInPlaceInputPin* in = m_transform->InputPin();
    IMemAllocator* upstream = in->PeekAllocator();
    // A filter that changes the data cannot work in read-only buffers: it needs its own.
    if (!upstream || (in->IsReadOnly() && m_transform->ModifiesData())) return K_CBaseOutputPin::CompleteConnect(receiver);
    void* input = nullptr;
    if (FAILED(receiver->QueryInterface(IID_IMemInputPin, &input))) return VFW_E_CANNOT_CONNECT;
    auto* memInput = static_cast<IMemInputPin*>(input);
    ALLOCATOR_PROPERTIES wanted{}, have{};
    // For example, 4 buffers of 32768 bytes do not fit a receiver that wants 8, even if every
    // other property matches. A receiver that fails to state requirements counts as satisfied.
    upstream->GetProperties(&have);
    // Requirements the upstream buffers do not meet are met by the pin's own allocator.
    const bool fits = FAILED(memInput->GetAllocatorRequirements(&wanted)) ||
                      (wanted.cBuffers <= have.cBuffers && wanted.cbBuffer <= have.cbBuffer &&
                       wanted.cbAlign <= have.cbAlign && wanted.cbPrefix <= have.cbPrefix);
    // The read-only flag is passed on because the receiver gets upstream's very buffers. If the
    // receiver refuses the allocator, the interface reference is dropped before the base class
    // starts its own negotiation.
    if (!fits || FAILED(memInput->NotifyAllocator(upstream, in->IsReadOnly()))) {
        memInput->Release();
        return K_CBaseOutputPin::CompleteConnect(receiver);
    }
    // The pin now owns two references: this one on the allocator, and the one QueryInterface gave
    // on the receiver's input interface.
    upstream->AddRef();
    m_allocator = upstream;
    m_input = memInput;
    return S_OK;
}

// Accepts only the input's current type, judged by the three GUIDs; the contents of the format
// block are not compared. Without a connected input there is nothing to compare with.
HRESULT K_CTransInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    K_CTransInPlaceInputPin* in = m_transform->InputPin();
    if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
    const AM_MEDIA_TYPE& mt = in->CurrentMediaType();
    return type->majortype == mt.majortype && type->subtype == mt.subtype && type->formattype == mt.formattype ? S_OK
                                                                                                               : S_FALSE;
}

HRESULT K_CTransInPlaceOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position < 0) return E_INVALIDARG;
    K_CTransInPlaceInputPin* in = m_transform->InputPin();
    // There is one type to offer, the input's current one at position 0, and none while the input
    // is unconnected.
    if (position > 0 || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &in->CurrentMediaType());
}

HRESULT K_CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES want = *request, got{};
    // As many and as large as upstream's, so that every sample can be copied.
    if (IMemAllocator* upstream = m_transform->InputPin()->PeekAllocator()) {
        ALLOCATOR_PROPERTIES in{};
        upstream->GetProperties(&in);
        want.cBuffers = std::max(want.cBuffers, in.cBuffers);
        want.cbBuffer = std::max(want.cbBuffer, in.cbBuffer);
    }
    // Floors for a missing or tiny request: a request for 1 buffer of 1000 bytes, with upstream at
    // 4 of 32768, becomes 4 of 65536.
    want.cBuffers = std::max<LONG>(want.cBuffers, 1);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, 65536);
    if (want.cbAlign <= 0) want.cbAlign = 1;
    return allocator->SetProperties(&want, &got);
}

// ---------------------------------------------------------------------------------------------
K_CTransInPlaceFilter::K_CTransInPlaceFilter(const char16_t* name, IUnknown* outer, const CLSID& clsid, HRESULT* result,
                                             bool modifiesData)
    : K_CBaseFilter(name, outer, clsid), m_modifiesData(modifiesData) {
    if (result) *result = S_OK;
}

K_CTransInPlaceFilter::~K_CTransInPlaceFilter() {
    delete m_input;
    delete m_output;
}

K_CTransInPlaceInputPin* K_CTransInPlaceFilter::MakeInputPin() {
    return new K_CTransInPlaceInputPin(u"TransInPlace input pin", this, nullptr, u"Input");
}

// Both pins are made on the first call, whatever the index, under the filter lock so that two
// callers cannot each make a pair. Index 0 is the input, 1 the output, and others give null. The
// filter keeps ownership and deletes the pins in its destructor.
K_CBasePin* K_CTransInPlaceFilter::GetPin(int index) {
    std::lock_guard lock(m_filterLock);
    if (!m_input) m_input = MakeInputPin();
    if (!m_output) m_output = new K_CTransInPlaceOutputPin(this);
    return index == 0 ? static_cast<K_CBasePin*>(m_input) : index == 1 ? m_output : nullptr;
}

// Compares identity, not properties: two allocators with equal buffers still count as different,
// since a sample belongs to just one of them.
bool K_CTransInPlaceFilter::UsingDifferentAllocators() {
    return InputPin()->PeekAllocator() != OutputPin()->Allocator();
}

// Returns a sample from the output's allocator holding the source's data, times, media type and
// stream id. The caller owns the reference; null means no buffer was available or the data did not
// fit.
IMediaSample* K_CTransInPlaceFilter::Copy(IMediaSample* source) {
    IMediaSample* out = nullptr;
    if (FAILED(OutputPin()->GetDeliveryBuffer(&out))) return nullptr;
    uint8_t *from = nullptr, *to = nullptr;
    source->GetPointer(&from);
    out->GetPointer(&to);
    const LONG length = source->GetActualDataLength();
    if (length > out->GetSize()) {
        out->Release();
        return nullptr;
    }
    if (length) std::memcpy(to, from, size_t(length));
    out->SetActualDataLength(length);
    REFERENCE_TIME start, stop;
    if (source->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a type change. The type handed back is the caller's to free,
    // hence the delete once it has been set on the copy.
    if (source->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    out->SetStreamId(source->GetStreamId());
    return out;
}

HRESULT K_CTransInPlaceFilter::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    K_CTransInPlaceOutputPin* out = OutputPin();
    // Samples of other streams hold control data rather than media, so they go downstream
    // untransformed and uncopied.
    if (sample->GetStreamId() != AM_STREAM_MEDIA) return out->IsConnected() ? out->Deliver(sample) : S_OK;
    IMediaSample* copy = nullptr;
    if (out->IsConnected() && UsingDifferentAllocators()) {
        copy = Copy(sample);
        if (!copy) return E_UNEXPECTED;
        sample = copy;
    }
    HRESULT hr = Transform(sample);
    // Only S_OK from Transform lets the sample through; any other result skips delivery and goes
    // back to upstream. An unconnected output still gets the transform, but no delivery.
    if (hr == S_OK && out->IsConnected()) hr = out->Deliver(sample);
    // Only the copy is released here; the arriving sample stays the caller's.
    if (copy) copy->Release();
    return hr;
}

}  // namespace win
