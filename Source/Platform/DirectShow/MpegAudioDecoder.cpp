// The MPEG audio decoder filter over libmpg123 in feed mode: the format comes from the first
// frames of the stream behind the input pin when it connects; every block of signed 16-bit PCM
// goes downstream as a sample timed by the bytes before it. Frames in another format than the
// first (a false sync in damaged data) are left out, as the whole-buffer decode does.
#include "Platform/DirectShow/DirectShow.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

namespace win {

namespace {
constexpr CLSID CLSID_MpegAudioDecoder = {0x6B7A5C34, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x4D, 0x50, 0x47, 0x41}};
constexpr LONG PCM_BLOCK = 65536;
constexpr size_t PROBE_BYTES = 1 << 20;
// The probe feeds 16 KiB at a time and gives up after 1 MiB, which is at most 64 steps.
constexpr size_t PROBE_STEP = 1 << 14;

// Returns a decoder open for feeding that the caller must delete, or null with nothing left to
// free. Mono and stereo are admitted at every rate, in signed 16-bit only.
mpg123_handle* NewDecoder() {
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return nullptr;
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK || mpg123_format_none(h) != MPG123_OK ||
        mpg123_format2(h, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return nullptr;
    }
    return h;
}

// The length of the MPEG audio frame whose header starts at `p`, or 0 for no valid header.
size_t FrameLength(const uint8_t* p) {
    // The sync mark is eleven set bits. Three bytes are read from `p`, so the caller must make
    // sure that they exist.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const int version = (p[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    const int layer = (p[1] >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I
    const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    // Reserved values are refused, and so is bitrate index 0: such a header names no bitrate, so
    // the place of the next frame could not be worked out.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const int kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 layers II, III
    };
    static const int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int row = mpeg1 ? 3 - layer : layer == 3 ? 3 : 4;
    const long bitrate = kbps[row][bitrateIndex] * 1000L;
    // The table holds the MPEG 1 rates; MPEG 2 halves them and MPEG 2.5 quarters them, as in
    // 44100, 22050 and 11025.
    const long rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) return size_t((12 * bitrate / rate + padding) * 4);
    // Layer III at 128 kbps and 44100 Hz gives 417 bytes, or 418 with padding. Below MPEG 1 a
    // layer III frame holds half the samples, hence 72: 64 kbps at 22050 Hz gives 208.
    return size_t((layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding);
}

// Whether three frames follow one another somewhere in the bytes, each where the last one ends:
// the mark of MPEG audio rather than data in which a sync word happens to appear.
bool HasFrameRun(const uint8_t* data, size_t size) {
    // Every byte offset is tried as a start, so a tag or other data ahead of the audio does no
    // harm.
    for (size_t start = 0; start + 4 <= size; ++start) {
        size_t at = start;
        int run = 0;
        // Only the third header has to lie within the bytes, not the end of its frame. With frames
        // of 417 bytes from offset 0, the headers stand at 0, 417 and 834, and 838 bytes are
        // enough.
        for (size_t n; run < 3 && at + 4 <= size && (n = FrameLength(data + at)) != 0; at += n) ++run;
        if (run == 3) return true;
    }
    return false;
}

// The format of the first frame of the bytes, or false when they are no MPEG audio.
bool ProbeFormat(const uint8_t* data, size_t size, long* rate, int* channels) {
    // This scan costs no decoder and comes first, because libmpg123 looks for a sync by itself and
    // might find one in data that is not audio.
    if (!HasFrameRun(data, std::min(size, PROBE_BYTES))) return false;
    mpg123_handle* h = NewDecoder();
    if (!h) return false;
    // Fed in steps: the format mostly stands in the first frames, and the decoder then need not
    // take a copy of the whole megabyte.
    bool found = false;
    int r = MPG123_NEED_MORE;
    unsigned char block[4608 * 2];
    for (size_t fed = 0; r == MPG123_NEED_MORE && fed < std::min(size, PROBE_BYTES);) {
        const size_t step = std::min(std::min(size, PROBE_BYTES) - fed, PROBE_STEP);
        if (mpg123_feed(h, data + fed, step) != MPG123_OK) break;
        fed += step;
        // Reads until the decoder wants more input, reports a format or fails. The PCM is thrown
        // away, as only the format matters here.
        do {
            size_t done = 0;
            r = mpg123_read(h, block, sizeof block, &done);
        } while (r == MPG123_OK);
        if (r == MPG123_NEW_FORMAT) {
            int encoding = 0;
            // The result code is now no longer a request for more input, so the outer loop ends as
            // well, whether or not the format could be read.
            found = mpg123_getformat(h, rate, channels, &encoding) == MPG123_OK;
        }
    }
    mpg123_delete(h);
    return found;
}

class MpegAudioDecoder;

// Takes the compressed bytes and hands them to the decoder on the delivering thread. The methods
// that reach into the filter are defined after it, since its class is still incomplete here.
class DecoderInput final : public K_CBaseInputPin {
public:
    DecoderInput(K_CBaseFilter* filter, MpegAudioDecoder* decoder) : K_CBaseInputPin(filter, nullptr, u"In"), m_decoder(decoder) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        if (type->majortype != MEDIATYPE_Stream && type->majortype != MEDIATYPE_Audio) return S_FALSE;
        return type->subtype == MEDIASUBTYPE_MPEG1Audio ? S_OK : S_FALSE;
    }
    HRESULT CompleteConnect(IPin* connector) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    MpegAudioDecoder* m_decoder;
};

class DecoderOutput final : public K_CBaseOutputPin {
public:
    DecoderOutput(K_CBaseFilter* filter, MpegAudioDecoder* decoder) : K_CBaseOutputPin(filter, nullptr, u"Out"), m_decoder(decoder) {}
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES want = *request, got{};
        if (want.cBuffers <= 0) want.cBuffers = 4;
        want.cbBuffer = std::max<LONG>(want.cbBuffer, PCM_BLOCK);
        if (want.cbAlign <= 0) want.cbAlign = 1;
        const HRESULT hr = allocator->SetProperties(&want, &got);
        // An allocator that grants less than a full block is refused, although SetProperties
        // itself succeeded.
        return FAILED(hr) ? hr : got.cbBuffer < PCM_BLOCK ? E_FAIL : S_OK;
    }

private:
    MpegAudioDecoder* m_decoder;
};

class MpegAudioDecoder final : public K_CBaseFilter {
public:
    MpegAudioDecoder() : K_CBaseFilter(u"MPEG Audio Decoder", nullptr, CLSID_MpegAudioDecoder), m_in(this, this), m_out(this, this) {}
    ~MpegAudioDecoder() override {
        if (m_handle) mpg123_delete(m_handle);
    }
    int GetPinCount() override { return 2; }
    K_CBasePin* GetPin(int index) override { return index == 0 ? static_cast<K_CBasePin*>(&m_in) : index == 1 ? &m_out : nullptr; }
    HRESULT Stop() override {
        std::lock_guard lock(m_filterLock);
        const HRESULT hr = K_CBaseFilter::Stop();
        // Decode holds this lock while it waits for a buffer or delivers, so the handle is deleted
        // only after a running Decode has returned. The filter lock is taken first here and in
        // Pause; keep that order.
        std::lock_guard stream(m_streamLock);
        if (m_handle) mpg123_delete(m_handle);
        m_handle = nullptr;
        return hr;
    }
    HRESULT Pause() override {
        std::lock_guard lock(m_filterLock);
        // Only a start from stopped gets a fresh decoder and a time of zero. Pausing while running
        // must keep both, or the sound would lose its place.
        if (m_state == State_Stopped) {
            std::lock_guard stream(m_streamLock);
            if (m_handle) mpg123_delete(m_handle);
            m_handle = NewDecoder();
            m_pcmBytes = 0;
            m_same = true;
            if (!m_handle) return E_OUTOFMEMORY;
        }
        return K_CBaseFilter::Pause();
    }

    // Fixes the output format for the connection. Stereo at 44100 Hz gives 4 bytes a sample frame
    // and 176400 bytes a second. A rate of zero is refused, which also keeps the divisor in Decode
    // from being zero.
    bool SetFormat(long rate, int channels) {
        if (rate <= 0 || channels < 1 || channels > 2) return false;
        // Cleared as a whole because the output pin compares all its bytes, including the extra
        // size that is not set below.
        m_format = WAVEFORMATEX{};
        m_format.wFormatTag = WAVE_FORMAT_PCM;
        m_format.nChannels = WORD(channels);
        m_format.nSamplesPerSec = DWORD(rate);
        m_format.wBitsPerSample = 16;
        m_format.nBlockAlign = WORD(2 * channels);
        m_format.nAvgBytesPerSec = m_format.nBlockAlign * m_format.nSamplesPerSec;
        m_haveFormat = true;
        return true;
    }
    bool HaveFormat() const { return m_haveFormat; }
    const WAVEFORMATEX& Format() const { return m_format; }

    // Feeds bytes (or none, to drain) and delivers what decodes.
    HRESULT Decode(const uint8_t* data, size_t size) {
        std::lock_guard stream(m_streamLock);
        // There is no decoder between Stop and the next Pause, so late data is turned away here.
        if (!m_handle) return VFW_E_WRONG_STATE;
        if (size && mpg123_feed(m_handle, data, size) != MPG123_OK) return E_FAIL;
        for (;;) {
            IMediaSample* sample = nullptr;
            // The buffer is taken before it is known whether anything decodes, because libmpg123
            // writes straight into it. A pass that yields nothing just releases it.
            if (FAILED(m_out.GetDeliveryBuffer(&sample))) return VFW_E_WRONG_STATE;
            uint8_t* p = nullptr;
            sample->GetPointer(&p);
            size_t done = 0;
            int r;
            do {
                r = mpg123_read(m_handle, p, size_t(std::min<LONG>(sample->GetSize(), PCM_BLOCK)), &done);
                // A format report is not the end of a pass: the state is updated and the same
                // buffer is read into again.
                if (r == MPG123_NEW_FORMAT) {
                    long rate = 0;
                    int channels = 0, encoding = 0;
                    mpg123_getformat(m_handle, &rate, &channels, &encoding);
                    m_same = rate == long(m_format.nSamplesPerSec) && channels == m_format.nChannels;
                }
            } while (r == MPG123_NEW_FORMAT);
            HRESULT hr = S_OK;
            // Bytes in a foreign format are neither sent nor counted, so the sample after them
            // starts where the last one sent stopped.
            if (done && m_same) {
                sample->SetActualDataLength(LONG(done));
                // Both times come from the running byte total, not from added durations, so
                // rounding does not build up and each start equals the previous stop. For stereo
                // at 44100 Hz, 65536 bytes end at 3715192 units of 100 ns, about 371.5 ms.
                const REFERENCE_TIME start = REFERENCE_TIME(m_pcmBytes * 10'000'000 / m_format.nAvgBytesPerSec);
                m_pcmBytes += done;
                const REFERENCE_TIME stop = REFERENCE_TIME(m_pcmBytes * 10'000'000 / m_format.nAvgBytesPerSec);
                sample->SetTime(&start, &stop);
                hr = m_out.Deliver(sample);
            }
            sample->Release();
            if (FAILED(hr)) return hr;
            // MPG123_OK means that more may be waiting from the same input, so another buffer is
            // fetched.
            if (r == MPG123_OK) continue;
            // Needs more input, or the data is done; a decode error ends this block of input.
            return S_OK;
        }
    }

    // Replaces the decoder, so that input it had buffered before the flush cannot surface
    // afterwards, and starts the sample times again from zero.
    void Flushed() {
        std::lock_guard stream(m_streamLock);
        if (m_handle) mpg123_delete(m_handle);
        m_handle = NewDecoder();
        m_pcmBytes = 0;
        m_same = true;
    }

    DecoderInput m_in;
    DecoderOutput m_out;

private:
    // Guards the decoder handle, the byte count and the format match, which the streaming thread
    // shares with Stop, Pause and Flushed.
    std::mutex m_streamLock;
    mpg123_handle* m_handle = nullptr;
    uint64_t m_pcmBytes = 0;
    bool m_same = true;
    bool m_haveFormat = false;
    WAVEFORMATEX m_format{};
};

HRESULT DecoderInput::CompleteConnect(IPin* connector) {
    void* bytes = nullptr;
    // The format is taken from the bytes themselves, not from the offered media type, so a source
    // pin without IStreamBytes cannot be connected.
    if (FAILED(connector->QueryInterface(IID_IStreamBytes, &bytes))) return VFW_E_CANNOT_CONNECT;
    const uint8_t* data = nullptr;
    LONGLONG length = 0;
    static_cast<IStreamBytes*>(bytes)->GetBytes(&data, &length);
    static_cast<IStreamBytes*>(bytes)->Release();
    long rate = 0;
    int channels = 0;
    // The tests run from left to right, so the probe never sees a null pointer or an empty stream,
    // and SetFormat sees only a format that was found.
    if (!data || length <= 0 || !ProbeFormat(data, size_t(length), &rate, &channels) || !m_decoder->SetFormat(rate, channels))
        return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

HRESULT DecoderInput::Receive(IMediaSample* sample) {
    HRESULT hr = K_CBaseInputPin::Receive(sample);
    // S_FALSE is passed back too, not just failures, and in neither case does the sample reach the
    // decoder.
    if (hr != S_OK) return hr;
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    return m_decoder->Decode(p, size_t(sample->GetActualDataLength()));
}

HRESULT DecoderInput::EndOfStream() {
    if (IsFlushing()) return S_OK;
    // Drains what the decoder still holds first, so that the last PCM arrives ahead of the end of
    // the stream.
    m_decoder->Decode(nullptr, 0);
    return m_decoder->m_out.IsConnected() ? m_decoder->m_out.DeliverEndOfStream() : S_OK;
}

HRESULT DecoderInput::BeginFlush() {
    K_CBaseInputPin::BeginFlush();
    // The flush has to travel on at once: a renderer downstream may be holding a sample, and with
    // it a Decode that owns the stream lock. Flushed needs that lock later.
    return m_decoder->m_out.IsConnected() ? m_decoder->m_out.DeliverBeginFlush() : S_OK;
}

HRESULT DecoderInput::EndFlush() {
    // The decoder is renewed before the pins downstream and then this one leave the flush, so new
    // data meets a clean state.
    m_decoder->Flushed();
    if (m_decoder->m_out.IsConnected()) m_decoder->m_out.DeliverEndFlush();
    return K_CBaseInputPin::EndFlush();
}

HRESULT DecoderOutput::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position < 0) return E_INVALIDARG;
    // There is one type to offer, and none until an input connection has found the format.
    if (position > 0 || !m_decoder->HaveFormat()) return VFW_S_NO_MORE_ITEMS;
    *type = AM_MEDIA_TYPE{};
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = m_decoder->Format().nBlockAlign;
    return SetMediaTypeFormat(type, FORMAT_WaveFormatEx, &m_decoder->Format(), sizeof(WAVEFORMATEX));
}

HRESULT DecoderOutput::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // The format stays set once found, even when the input is later disconnected, so the
    // connection is tested separately.
    if (!m_decoder->HaveFormat() || !m_decoder->m_in.IsConnected()) return VFW_E_NOT_CONNECTED;
    if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM || type->formattype != FORMAT_WaveFormatEx ||
        type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat)
        return S_FALSE;
    // The match is exact over the whole structure. A longer format block passes if it begins with
    // the same bytes.
    return std::memcmp(type->pbFormat, &m_decoder->Format(), sizeof(WAVEFORMATEX)) == 0 ? S_OK : S_FALSE;
}

}  // namespace

// The caller receives the filter with one reference already counted, or null when memory runs out.
IBaseFilter* MpegAudioDecoder_Create() {
    auto* filter = new (std::nothrow) MpegAudioDecoder();
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}

}  // namespace win
