// The sample grabber filter, which hands every media sample passing through it to a callback and
// can make its upstream filter deliver into a caller's buffer, and the plain functions through
// which the sound subsystem makes and deletes the grabber and the memory source.
#pragma once

#include "Platform/DirectShow/DirectShow.h"

#include <mutex>

namespace Kovra {

extern const win::CLSID CLSID_SampleGrabber;
extern const win::IID IID_IGrabberSample;

using SAMPLE_CALLBACK = win::HRESULT (*)(win::IMediaSample* sample, win::REFERENCE_TIME* start, win::REFERENCE_TIME* stop,
                                         win::BOOL typeChanged, void* user);

struct K_IGrabberSample : win::IUnknown {
    // Null clears the accepted type (everything is accepted again).
    virtual win::HRESULT SetAcceptedMediaType(const win::AM_MEDIA_TYPE* type) = 0;
    virtual win::HRESULT GetConnectedMediaType(win::AM_MEDIA_TYPE* type) = 0;
    virtual win::HRESULT SetCallback(SAMPLE_CALLBACK callback, void* user) = 0;
    // Only while both pins are unconnected, for exactly one buffer.
    virtual win::HRESULT SetDeliveryBuffer(win::ALLOCATOR_PROPERTIES properties, uint8_t* buffer) = 0;
};

class K_CSampleGrabber;

// Samples laid over the input pin's delivery buffer instead of memory of its own.
class K_CSampleGrabberAllocator final : public win::K_CMemAllocator {
public:
    explicit K_CSampleGrabberAllocator(class K_CSampleGrabberInPin* pin);
    ~K_CSampleGrabberAllocator() override;
    win::HRESULT SetProperties(const win::ALLOCATOR_PROPERTIES* request, win::ALLOCATOR_PROPERTIES* actual) override;

protected:
    win::HRESULT Alloc() override;
    void Free() override;

private:
    K_CSampleGrabberInPin* m_pin;
};

class K_CSampleGrabberInPin final : public win::K_CTransInPlaceInputPin {
public:
    K_CSampleGrabberInPin(K_CSampleGrabber* filter, win::HRESULT* result);
    ~K_CSampleGrabberInPin() override;
    win::HRESULT SetMediaType(const win::AM_MEDIA_TYPE* type) override;
    win::HRESULT GetMediaType(int position, win::AM_MEDIA_TYPE* type) override;
    win::HRESULT EnumMediaTypes(win::IEnumMediaTypes** types) override;
    win::HRESULT GetAllocator(win::IMemAllocator** allocator) override;
    win::HRESULT NotifyAllocator(win::IMemAllocator* allocator, win::BOOL readOnly) override;
    win::HRESULT GetAllocatorRequirements(win::ALLOCATOR_PROPERTIES* properties) override;

    K_CSampleGrabberAllocator* privateAllocator = nullptr;  // counted
    win::ALLOCATOR_PROPERTIES properties{};
    uint8_t* deliveryBuffer = nullptr;
    win::BOOL mediaTypeChanged = win::FALSE;

private:
    K_CSampleGrabber* m_grabber;
};

class K_CSampleGrabber final : public win::K_CTransInPlaceFilter, public K_IGrabberSample {
public:
    K_CSampleGrabber(win::IUnknown* outer, win::HRESULT* result, bool modifiesData);
    ~K_CSampleGrabber() override;
    win::HRESULT QueryInterface(win::REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    win::ULONG AddRef() override { return NonDelegatingAddRef(); }
    win::ULONG Release() override { return NonDelegatingRelease(); }
    win::HRESULT NonDelegatingQueryInterface(win::REFIID iid, void** object) override;

    win::HRESULT CheckInputType(const win::AM_MEDIA_TYPE* type) override;
    win::HRESULT Transform(win::IMediaSample* sample) override;

    win::HRESULT SetAcceptedMediaType(const win::AM_MEDIA_TYPE* type) override;
    win::HRESULT GetConnectedMediaType(win::AM_MEDIA_TYPE* type) override;
    win::HRESULT SetCallback(SAMPLE_CALLBACK callback, void* user) override;
    win::HRESULT SetDeliveryBuffer(win::ALLOCATOR_PROPERTIES properties, uint8_t* buffer) override;

    std::recursive_mutex lock;  // the accepted type, the callback and the user value
    win::AM_MEDIA_TYPE accepted{};
    SAMPLE_CALLBACK callback = nullptr;
    void* user = nullptr;

protected:
    win::K_CTransInPlaceInputPin* MakeInputPin() override;
};

// The factories. Each returns null on failure (with E_OUTOFMEMORY in the HRESULT out where it has
// one); the delete functions take null.
win::K_CMemStream* StrmBaseFilter_CreateMemStream(const void* data, uint32_t lengthLow, uint32_t lengthHigh,
                                                  uint32_t kbPerSecond);
win::K_CMemReader* StrmBaseFilter_CreateMemReader(win::K_CMemStream* stream, const win::AM_MEDIA_TYPE* type,
                                                  win::HRESULT* result);
K_CSampleGrabber* StrmBaseFilter_CreateSampleGrabber(win::IUnknown* outer, win::HRESULT* result);
void StrmBaseFilter_DeleteMemReader(win::K_CMemReader* reader);
void StrmBaseFilter_DeleteMemStream(win::K_CMemStream* stream);

}  // namespace Kovra
