// The memory source: a byte stream in memory pushed downstream in blocks, at most at the stream's
// rate when it has one.
#include "Platform/DirectShow/DirectShow.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace win {

namespace {
constexpr CLSID CLSID_MemReader = {0x6B7A5C33, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x4D, 0x45, 0x4D, 0x52}};
// Serves both as the most that one pass of Stream sends and as the smallest buffer the pin asks
// its allocator for.
constexpr LONG BLOCK_BYTES = 65536;
}  // namespace

K_CMemStream::K_CMemStream(const uint8_t* data, LONGLONG length, DWORD kbPerSecond, DWORD startTime)
    : m_data(data), m_length(length < 0 ? 0 : length), m_kbPerSecond(kbPerSecond), m_startTime(startTime) {}

K_CMemStream::~K_CMemStream() = default;

// Besides pushing samples, the pin answers for IStreamBytes, so the pin it connects to can look at
// the whole stream before any sample flows.
class K_CMemReader::OutputPin final : public K_CBaseOutputPin, public IStreamBytes {
public:
    OutputPin(K_CMemReader* reader, K_CMemStream* stream, const AM_MEDIA_TYPE* type)
        : K_CBaseOutputPin(reader, nullptr, u"Output"), m_stream(stream) {
        if (type) CopyMediaType(&m_offered, type);
    }
    ~OutputPin() override { FreeMediaType(m_offered); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IStreamBytes) return GetInterface(static_cast<IStreamBytes*>(this), object);
        return K_CBasePin::QueryInterface(iid, object);
    }
    // References to the pin are counted on the filter, which creates the pin and deletes it in its
    // destructor. A holder of the pin therefore keeps the filter alive.
    ULONG AddRef() override { return m_filter->NonDelegatingAddRef(); }
    ULONG Release() override { return m_filter->NonDelegatingRelease(); }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return CopyMediaType(type, &m_offered);
    }
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        return type->majortype == m_offered.majortype && type->subtype == m_offered.subtype ? S_OK : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES want = *request, got{};
        if (want.cBuffers <= 0) want.cBuffers = 2;
        want.cbBuffer = std::max<LONG>(want.cbBuffer, BLOCK_BYTES);
        if (want.cbAlign <= 0) want.cbAlign = 1;
        return allocator->SetProperties(&want, &got);
    }
    HRESULT GetBytes(const uint8_t** data, LONGLONG* length) override {
        if (!data || !length) return E_POINTER;
        *data = m_stream->Data();
        *length = m_stream->Length();
        return S_OK;
    }

private:
    K_CMemStream* m_stream;
    AM_MEDIA_TYPE m_offered{};
};

K_CMemReader::K_CMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
    : K_CBaseFilter(u"MemReader", nullptr, CLSID_MemReader), m_stream(stream), m_pin(new OutputPin(this, stream, type)) {
    if (result) *result = stream ? S_OK : E_POINTER;
}

K_CMemReader::~K_CMemReader() {
    // The flag goes up before the join, or the join would wait for the stream to run out. The pin
    // is deleted last because the thread delivers through it.
    m_quit = true;
    if (m_thread.joinable()) m_thread.join();
    delete m_pin;
}

K_CBasePin* K_CMemReader::GetPin(int index) { return index == 0 ? m_pin : nullptr; }

HRESULT K_CMemReader::Stop() {
    std::lock_guard lock(m_filterLock);
    m_quit = true;
    const HRESULT hr = K_CBaseFilter::Stop();
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

HRESULT K_CMemReader::Pause() {
    std::lock_guard lock(m_filterLock);
    // Read before the base call changes the state. Only the step from stopped starts a thread;
    // pausing a running filter leaves the current one at its place in the stream.
    const bool start = m_state == State_Stopped;
    const HRESULT hr = K_CBaseFilter::Pause();
    if (SUCCEEDED(hr) && start && m_pin->IsConnected() && m_stream) {
        // Cleared before the thread exists, since Stream leaves at once when it finds the flag set
        // by an earlier Stop.
        m_quit = false;
        m_pin->DeliverNewSegment(0, 0, 1.0);
        m_thread = std::thread([this] { Stream(); });
    }
    return hr;
}

void K_CMemReader::Stream() {
    using namespace std::chrono;
    const auto begun = steady_clock::now();
    LONGLONG at = 0;
    const LONGLONG length = m_stream->Length();
    while (at < length && !m_quit) {
        // The last block is what remains: 150000 bytes go out as 65536, 65536 and 18928.
        const LONG bytes = LONG(std::min<LONGLONG>(BLOCK_BYTES, length - at));
        if (const DWORD rate = m_stream->Rate()) {
            // No further than the rate allows since the stream started.
            for (;;) {
                const auto ms = duration_cast<milliseconds>(steady_clock::now() - begun).count();
                // A block waits until its last byte is due, not its first. At a rate of 16, which
                // is 16384 bytes a second, the first 65536 bytes leave after 4000 ms. A rate of 0
                // skips the wait.
                if (m_quit || LONGLONG(ms) * rate * 1024 / 1000 >= at + bytes) break;
                std::this_thread::sleep_for(milliseconds(5));
            }
            if (m_quit) return;
        }
        IMediaSample* sample = nullptr;
        if (FAILED(m_pin->GetDeliveryBuffer(&sample))) return;
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        // The buffer may be smaller than the block. As the position moves on by the bytes copied,
        // the rest goes out in the next pass.
        const LONG n = std::min(bytes, sample->GetSize());
        {
            // Held for the copy alone, because Deliver can block downstream for a long time.
            std::lock_guard lock(m_stream->Lock());
            std::memcpy(p, m_stream->Data() + at, size_t(n));
        }
        sample->SetActualDataLength(n);
        const HRESULT hr = m_pin->Deliver(sample);
        sample->Release();
        at += n;
        if (m_quit) return;
        // Any answer but S_OK ends the pushing, yet the end of the stream is still announced
        // below. A stop or a missing buffer returns without it.
        if (hr != S_OK) break;
    }
    if (!m_quit) m_pin->DeliverEndOfStream();
}

}  // namespace win
