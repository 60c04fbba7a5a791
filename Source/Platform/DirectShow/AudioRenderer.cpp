// The audio renderer: PCM samples written into a looping two-second buffer on the sound device
// the process has open, a quarter of a second ahead of the graph clock. Each sample is placed
// where the play cursor will be at its start time; the stream is written on without a seam while
// it stays within 40 ms of that place, and silence is left or the sample's head cut off when it
// drifts further. What has been played is cleared behind the cursor, so that a stream that runs
// dry plays silence rather than old sound.
#include "Platform/DirectShow/DirectShow.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace win {

namespace {
constexpr CLSID CLSID_AudioRenderer = {0x6B7A5C3A, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x41, 0x55, 0x44, 0x52}};
constexpr REFERENCE_TIME UNITS = 10'000'000;
constexpr REFERENCE_TIME LEAD = UNITS / 4;
constexpr REFERENCE_TIME TOLERANCE = UNITS / 25;
constexpr int RING_SECONDS = 2;

class AudioRenderer final : public K_CBaseRenderer, public IBasicAudio {
public:
    AudioRenderer() : K_CBaseRenderer(CLSID_AudioRenderer, u"Audio Renderer", nullptr, nullptr) {}
    ~AudioRenderer() override {
        FreeBuffer();
        if (m_device) m_device->Release();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), object);
        return K_CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }

    // Integer PCM the device takes, in one or two channels; and a device to play it on.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM || type->formattype != FORMAT_WaveFormatEx ||
            !type->pbFormat || type->cbFormat < 16)
            return E_FAIL;
        WAVEFORMATEX w{};
        std::memcpy(&w, type->pbFormat, std::min<size_t>(type->cbFormat, sizeof w));
        w.cbSize = 0;
        if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels < 1 || w.nChannels > 2 || (w.wBitsPerSample != 8 && w.wBitsPerSample != 16) ||
            w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8 || w.nSamplesPerSec < DSBFREQUENCY_MIN ||
            w.nSamplesPerSec > DSBFREQUENCY_MAX || w.nAvgBytesPerSec != w.nSamplesPerSec * w.nBlockAlign)
            return E_FAIL;
        std::lock_guard lock(m_soundLock);
        if (!m_device && FAILED(DirectSound_ShareOpenDevice(&m_device))) {
            m_device = nullptr;
            return VFW_E_NO_ACCEPTABLE_TYPES;
        }
        return S_OK;
    }

    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type || !type->pbFormat || type->cbFormat < 16) return E_POINTER;
        std::lock_guard lock(m_soundLock);
        if (!m_device) return VFW_E_NOT_CONNECTED;
        FreeBuffer();
        m_format = WAVEFORMATEX{};
        std::memcpy(&m_format, type->pbFormat, std::min<size_t>(type->cbFormat, sizeof m_format));
        m_format.cbSize = 0;
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
        d.dwBufferBytes = m_format.nAvgBytesPerSec * RING_SECONDS;
        d.lpwfxFormat = &m_format;
        if (FAILED(m_device->CreateSoundBuffer(&d, &m_buffer, nullptr))) {
            m_buffer = nullptr;
            return E_FAIL;
        }
        m_size = d.dwBufferBytes;
        m_buffer->SetVolume(m_volume);
        m_buffer->SetPan(m_balance);
        ResetRing();
        return S_OK;
    }

    HRESULT Stop() override {
        const HRESULT hr = K_CBaseRenderer::Stop();
        std::lock_guard lock(m_soundLock);
        if (m_buffer) m_buffer->Stop();
        ResetRing();
        return hr;
    }
    HRESULT Pause() override {
        const HRESULT hr = K_CBaseRenderer::Pause();
        std::lock_guard lock(m_soundLock);
        if (m_buffer) m_buffer->Stop();
        return hr;
    }
    HRESULT Run(REFERENCE_TIME start) override {
        const HRESULT hr = K_CBaseRenderer::Run(start);
        std::lock_guard lock(m_soundLock);
        if (SUCCEEDED(hr) && m_buffer) m_buffer->Play(0, 0, DSBPLAY_LOOPING);
        return hr;
    }

    REFERENCE_TIME RenderLead() const override { return LEAD; }

    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
        const uint32_t align = std::max<uint32_t>(m_format.nBlockAlign, 1);
        int64_t bytes = sample->GetActualDataLength() / align * align;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = sample->GetTime(&start, &stop) == S_OK;
        std::unique_lock lock(m_soundLock);
        if (!m_buffer || bytes <= 0) return S_OK;
        const int64_t safe = Played();
        IReferenceClock* clock = nullptr;
        REFERENCE_TIME runStart = 0;
        {
            std::lock_guard render(m_renderLock);
            if (m_running && m_runClock) {
                clock = m_runClock;
                clock->AddRef();
                runStart = m_runStart;
            }
        }
        if (timed && clock) {
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            // Where the cursor will be when the stream reaches the sample's start.
            const int64_t due = m_played + (start - (now - runStart)) * m_format.nSamplesPerSec / UNITS * align;
            const int64_t slack = TOLERANCE * m_format.nSamplesPerSec / UNITS * align;
            if (m_written < due - slack) {
                m_written = due;  // a gap: the ring there is silent
            } else if (m_written > due + slack) {
                const int64_t cut = (m_written - due) / align * align;  // late: the head is dropped
                if (cut >= bytes) {
                    clock->Release();
                    return S_OK;
                }
                data += cut;
                bytes -= cut;
            }
        }
        if (clock) clock->Release();
        m_written = std::max(m_written, safe);
        while (bytes > 0) {
            // Never behind the cursor (a stream that ran dry goes on after a gap of silence).
            m_written = std::max(m_written, Played());
            // Room: the ring less what is queued and the block the device may be reading.
            const int64_t room = int64_t(m_size) - (m_written - m_played) - m_guard;
            if (room < int64_t(align)) {
                lock.unlock();
                if (!WaitForRoom()) return S_FALSE;
                lock.lock();
                if (!m_buffer) return S_OK;
                continue;
            }
            const int64_t n = std::min<int64_t>(bytes, room / align * align);
            Write(data, n);
            data += n;
            bytes -= n;
        }
        return S_OK;
    }

    // A flush (a seek) drops what was queued and not yet heard.
    void BeginFlush() override {
        K_CBaseRenderer::BeginFlush();
        std::lock_guard lock(m_soundLock);
        if (!m_buffer) return;
        const int64_t safe = Played();
        if (m_written > safe) Clear(DWORD(safe % m_size), DWORD(std::min<int64_t>(m_written - safe, m_size)));
        m_written = std::min(m_written, safe);
    }

    // The end of the stream completes once what was written has been heard.
    HRESULT EndOfStream() override {
        for (;;) {
            {
                std::lock_guard lock(m_soundLock);
                if (!m_buffer) break;
                Played();
                if (m_played >= m_written) break;
            }
            if (!WaitForRoom()) return S_OK;
        }
        return K_CBaseRenderer::EndOfStream();
    }

    // IBasicAudio: hundredths of a decibel, 0 the loudest; a balance lowers one side.
    HRESULT put_Volume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
        std::lock_guard lock(m_soundLock);
        m_volume = volume;
        return m_buffer ? m_buffer->SetVolume(volume) : S_OK;
    }
    HRESULT get_Volume(LONG* volume) override {
        if (!volume) return E_POINTER;
        std::lock_guard lock(m_soundLock);
        *volume = m_volume;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override {
        if (balance < DSBPAN_LEFT || balance > DSBPAN_RIGHT) return E_INVALIDARG;
        std::lock_guard lock(m_soundLock);
        m_balance = balance;
        return m_buffer ? m_buffer->SetPan(balance) : S_OK;
    }
    HRESULT get_Balance(LONG* balance) override {
        if (!balance) return E_POINTER;
        std::lock_guard lock(m_soundLock);
        *balance = m_balance;
        return S_OK;
    }

private:
    void FreeBuffer() {
        if (m_buffer) {
            m_buffer->Stop();
            m_buffer->Release();
        }
        m_buffer = nullptr;
    }

    // Silence everywhere, the cursor at the start.
    void ResetRing() {
        m_played = m_written = 0;
        m_cursor = 0;
        m_guard = 0;
        if (!m_buffer) return;
        m_buffer->SetCurrentPosition(0);
        Clear(0, m_size);
        DWORD play = 0, write = 0;
        m_buffer->GetCurrentPosition(&play, &write);
        m_guard = (write + m_size - play) % m_size;
    }

    void Clear(DWORD at, DWORD bytes) {
        void *a = nullptr, *b = nullptr;
        DWORD an = 0, bn = 0;
        if (bytes == 0 || FAILED(m_buffer->Lock(at, bytes, &a, &an, &b, &bn, 0))) return;
        std::memset(a, 0, an);
        if (b) std::memset(b, 0, bn);
        m_buffer->Unlock(a, an, b, bn);
    }

    void Write(const uint8_t* data, int64_t bytes) {
        void *a = nullptr, *b = nullptr;
        DWORD an = 0, bn = 0;
        if (FAILED(m_buffer->Lock(DWORD(m_written % m_size), DWORD(bytes), &a, &an, &b, &bn, 0))) return;
        std::memcpy(a, data, an);
        if (b) std::memcpy(b, data + an, bn);
        m_buffer->Unlock(a, an, b, bn);
        m_written += bytes;
    }

    // Follows the play cursor, clears what it passed, and returns the earliest place that may
    // still be written.
    int64_t Played() {
        DWORD play = 0, write = 0;
        m_buffer->GetCurrentPosition(&play, &write);
        const DWORD moved = (play + m_size - m_cursor) % m_size;
        Clear(m_cursor, moved);
        m_cursor = play;
        m_played += moved;
        m_guard = (write + m_size - play) % m_size;
        return m_played + m_guard;
    }

    // Waits a little for the device to play on; false once the stream is flushed or stopped.
    bool WaitForRoom() {
        std::unique_lock render(m_renderLock);
        if (m_flushing || m_state == State_Stopped) return false;
        m_wake.wait_for(render, std::chrono::milliseconds(5));
        return !m_flushing && m_state != State_Stopped;
    }

    std::mutex m_soundLock;  // the buffer and the positions below
    IDirectSound* m_device = nullptr;
    IDirectSoundBuffer* m_buffer = nullptr;
    WAVEFORMATEX m_format{};
    DWORD m_size = 0;
    DWORD m_cursor = 0;      // the play cursor when last read
    int64_t m_played = 0;    // bytes the cursor has passed since the start
    int64_t m_written = 0;   // the end of what was written, on the same count
    int64_t m_guard = 0;     // the device's read-ahead past the play cursor
    LONG m_volume = 0, m_balance = 0;
};
}  // namespace

IBaseFilter* AudioRenderer_Create() {
    auto* filter = new (std::nothrow) AudioRenderer();
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}

}  // namespace win
