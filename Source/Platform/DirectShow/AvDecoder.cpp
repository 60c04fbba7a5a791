// The decoder filter over libavcodec: takes the compressed packets of one stream of the
// libavformat source and delivers video as top-down RGB32 frames (through libswscale) or audio as
// signed 16-bit PCM in at most two channels (through libswresample), timed by the decoder's
// presentation times. A stream whose codec libavcodec cannot open refuses the connection; a
// packet the decoder rejects is left out and decoding goes on with the next.
#include "Platform/DirectShow/AvStream.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace win {

namespace {
// Connecting the input pin opens the codec, and from then on the output pin can describe the
// single format it offers. While streaming, each packet is handed to the codec and the frames that
// come out are converted and delivered downstream before the input call returns, so a refusal
// downstream travels back to the source. The pins keep no decoding state; it sits in the filter,
// where m_streamLock guards the codec and the converters. A flush, the end of the stream and a
// start from the stopped state all reset the decoder for packets that do not continue the earlier
// ones.
constexpr CLSID CLSID_AvDecoder = {0x6B7A5C39, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x41, 0x56, 0x44, 0x43}};
constexpr REFERENCE_TIME UNITS = 10'000'000;
// Bytes asked for in each sound buffer: 65536 hold 16384 stereo sample frames of 4 bytes, about a
// third of a second at 48 kHz.
constexpr LONG PCM_BLOCK = 1 << 16;

class AvDecoder;

class AvDecoderInput final : public K_CBaseInputPin {
public:
    AvDecoderInput(AvDecoder* decoder);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        if (type->majortype != MEDIATYPE_Video && type->majortype != MEDIATYPE_Audio) return S_FALSE;
        return type->subtype == MEDIASUBTYPE_AvPacket && type->formattype == FORMAT_AvStream ? S_OK : S_FALSE;
    }
    HRESULT CompleteConnect(IPin* connector) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    // No reference is held: the pin is a member of the decoder and cannot outlive it.
    AvDecoder* m_decoder;
};

class AvDecoderOutput final : public K_CBaseOutputPin {
public:
    AvDecoderOutput(AvDecoder* decoder);
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    AvDecoder* m_decoder;
};

class AvDecoder final : public K_CBaseFilter {
public:
    AvDecoder() : K_CBaseFilter(u"Media Decoder", nullptr, CLSID_AvDecoder), m_in(this), m_out(this) {}
    ~AvDecoder() override { Close(); }
    int GetPinCount() override { return 2; }
    K_CBasePin* GetPin(int index) override { return index == 0 ? static_cast<K_CBasePin*>(&m_in) : index == 1 ? &m_out : nullptr; }

    HRESULT Pause() override {
        std::lock_guard lock(m_filterLock);
        // Only a start from the stopped state resets the decoder; a pause while running goes on in
        // the same stream. The filter lock is taken before the stream lock.
        if (m_state == State_Stopped) {
            std::lock_guard stream(m_streamLock);
            Restart();
        }
        return K_CBaseFilter::Pause();
    }

    // Opens the codec of the stream behind `connector`; false when libavcodec cannot.
    bool Open(IPin* connector) {
        void* object = nullptr;
        if (FAILED(connector->QueryInterface(IID_IAvStream, &object))) return false;
        auto* stream = static_cast<IAvStream*>(object);
        const AVCodecParameters* p = nullptr;
        REFERENCE_TIME frameTime = 0;
        stream->GetStream(&p, &frameTime);
        // The parameters are still read after this release, so they have to stay valid for as long
        // as the connector does.
        stream->Release();
        std::lock_guard lock(m_streamLock);
        // A reconnection may find an earlier codec here; it is freed before its pointers are
        // overwritten.
        Close();
        const AVCodec* codec = p ? avcodec_find_decoder(p->codec_id) : nullptr;
        if (!codec) return false;
        m_codec = avcodec_alloc_context3(codec);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_codec || !m_packet || !m_frame || avcodec_parameters_to_context(m_codec, p) < 0) return Fail();
        // Packet times are in 100 ns units, and telling the codec so makes its frame times come
        // out in the same units: 1.5 s is 15,000,000 on both sides.
        m_codec->pkt_timebase = AVRational{1, int(UNITS)};
        if (avcodec_open2(m_codec, codec, nullptr) < 0) return Fail();
        m_video = m_codec->codec_type == AVMEDIA_TYPE_VIDEO;
        if (m_video) {
            // The upper bounds keep width * height * 4 within a signed 32-bit size: 16384 * 16384
            // * 4 is 1,073,741,824.
            if (m_codec->width <= 0 || m_codec->height <= 0 || m_codec->width > 16384 || m_codec->height > 16384) return Fail();
            m_width = m_codec->width;
            m_height = m_codec->height;
            m_frameTime = frameTime;
        } else {
            const int channels = m_codec->ch_layout.nb_channels;
            if (channels < 1 || channels > 8 || m_codec->sample_rate < 1000 || m_codec->sample_rate > 384000) return Fail();
            m_wave = WAVEFORMATEX{};
            m_wave.wFormatTag = WAVE_FORMAT_PCM;
            // Mono stays mono and anything wider is mixed down: six channels in give two out, with
            // a block of 4 bytes. The sample rate is kept.
            m_wave.nChannels = WORD(std::min(channels, 2));
            m_wave.nSamplesPerSec = DWORD(m_codec->sample_rate);
            m_wave.wBitsPerSample = 16;
            m_wave.nBlockAlign = WORD(2 * m_wave.nChannels);
            m_wave.nAvgBytesPerSec = m_wave.nSamplesPerSec * m_wave.nBlockAlign;
        }
        return true;
    }

    // The caller holds m_streamLock, except in the destructor. Each call accepts null, so a
    // half-opened decoder can be closed too. The libav calls null their pointer themselves;
    // sws_freeContext does not. The picture size and wave format keep their old values, so they
    // mean something only while Ready() is true.
    void Close() {
        avcodec_free_context(&m_codec);
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        sws_freeContext(m_scale);
        m_scale = nullptr;
        swr_free(&m_resample);
    }
    // For callers without the lock. Open already holds it, and the mutex is not recursive, so it
    // calls Close directly.
    void Closed() {
        std::lock_guard lock(m_streamLock);
        Close();
    }

    bool Ready() const { return m_codec != nullptr; }
    bool IsVideo() const { return m_video; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    REFERENCE_TIME FrameTime() const { return m_frameTime; }
    const WAVEFORMATEX& Wave() const { return m_wave; }

    // One packet in; every frame it completes out.
    HRESULT Decode(IMediaSample* sample) {
        // Held through delivery downstream as well, so a flush or disconnection that needs this
        // lock waits until the current packet is finished.
        std::lock_guard lock(m_streamLock);
        if (!m_codec) return VFW_E_WRONG_STATE;
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        const LONG size = sample->GetActualDataLength();
        // An empty packet must not reach the codec, which would take it for the end of the stream.
        if (!data || size <= 0) return S_OK;
        av_packet_unref(m_packet);
        // The copy gives the codec the padding it requires past the end of the data, which the
        // sample's buffer need not have. The new packet starts without a presentation time.
        if (av_new_packet(m_packet, size) < 0) return E_OUTOFMEMORY;
        std::memcpy(m_packet->data, data, size_t(size));
        REFERENCE_TIME start = 0, stop = 0;
        // Anything but S_OK, such as a sample with a start but no stop, leaves the packet untimed;
        // its frames can then fall back on m_nextTime.
        if (sample->GetTime(&start, &stop) == S_OK) {
            m_packet->pts = start;
            m_packet->duration = std::max<REFERENCE_TIME>(stop - start, 0);
        }
        // A packet the decoder refuses is damage: left out.
        const int r = avcodec_send_packet(m_codec, m_packet);
        // The codec holds its own reference to whatever it still needs.
        av_packet_unref(m_packet);
        if (r < 0 && r != AVERROR(EAGAIN)) return S_OK;
        return Drain();
    }

    // The frames the decoder still holds, at the end of the stream.
    HRESULT Finish() {
        std::lock_guard lock(m_streamLock);
        if (!m_codec) return S_OK;
        // A null packet puts the codec into draining mode, in which it gives up its delayed frames
        // and takes no further input. The Restart below is what lets it accept packets again.
        avcodec_send_packet(m_codec, nullptr);
        const HRESULT hr = Drain();
        Restart();
        return hr;
    }

    void Flushed() {
        std::lock_guard lock(m_streamLock);
        Restart();
    }
    void SetSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
        std::lock_guard lock(m_streamLock);
        // Only the length is kept, since sample times count from the segment's start. A segment
        // from 30 s to 50 s gives 200,000,000, and output from that time on is dropped; a stop not
        // after the start means no limit.
        m_segmentLength = stop > start ? stop - start : 0;
    }

    AvDecoderInput m_in;
    AvDecoderOutput m_out;

private:
    bool Fail() {
        Close();
        return false;
    }

    // Needs m_streamLock. The resampler goes because it holds samples from the old position; the
    // next sound frame builds a new one. The picture scaler carries nothing from frame to frame
    // and stays.
    void Restart() {
        if (m_codec) avcodec_flush_buffers(m_codec);
        m_nextTime = 0;
        if (m_resample) swr_free(&m_resample);
    }

    // Needs m_streamLock. Takes frames until the codec asks for more input or has ended, since one
    // packet may complete none or several.
    HRESULT Drain() {
        for (;;) {
            const int r = avcodec_receive_frame(m_codec, m_frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
            if (r < 0) return S_OK;  // damage: the next packet starts again
            const HRESULT hr = m_video ? DeliverPicture() : DeliverSound();
            // Released before the result is tested, so that leaving early does not keep the
            // frame's buffers.
            av_frame_unref(m_frame);
            // S_FALSE from downstream stops the loop just as a failure does.
            if (hr != S_OK) return hr;
        }
    }

    HRESULT DeliverPicture() {
        REFERENCE_TIME start = m_frame->best_effort_timestamp;
        if (start == AV_NOPTS_VALUE) start = m_nextTime;
        // The stream's frame time wins over the frame's own duration. With neither, the length is
        // 0 and the picture stops when it starts.
        REFERENCE_TIME length = m_frameTime > 0 ? m_frameTime : std::max<int64_t>(m_frame->pkt_duration, 0);
        const REFERENCE_TIME stop = start + length;
        // Set before the picture can be dropped, so that an untimed successor still follows on.
        // With 400,000 unit frames, one from -400,000 to 0 is dropped below, while one from
        // -200,000 to 200,000 reaches into the segment and is shown.
        m_nextTime = stop;
        // Frames outside the segment were decoded only to reach it, or to decode the last one.
        if ((start < 0 && stop <= 0) || (m_segmentLength > 0 && start >= m_segmentLength)) return S_OK;
        if (m_frame->width <= 0 || m_frame->height <= 0) return S_OK;
        // The context is reused until the frame's size or pixel format changes. The target stays
        // at the size agreed on connection, so a stream that changes size midway is scaled to fit.
        m_scale = sws_getCachedContext(m_scale, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), m_width,
                                       m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scale) return S_OK;
        IMediaSample* out = nullptr;
        if (FAILED(m_out.GetDeliveryBuffer(&out))) return VFW_E_WRONG_STATE;
        uint8_t* p = nullptr;
        out->GetPointer(&p);
        const LONG bytes = LONG(m_width) * m_height * 4;
        HRESULT hr = S_OK;
        // A buffer too small for the picture is released undelivered, and decoding goes on.
        if (out->GetSize() >= bytes) {
            // libswscale's 4:2:0 converters write whole blocks of 8 pixels and leave the last
            // partial block out when the rows are no wider than the picture: a width that is no
            // multiple of 16 goes through rows padded to one, copied into the sample.
            const bool padded = m_width % 16 != 0;
            // Bytes in a row: 16 pixels take 64. A width of 1000 rounds up to 1008 pixels, or 4032
            // bytes, where the sample's rows have 4000.
            const int stride = padded ? (m_width + 15) / 16 * 64 : m_width * 4;
            if (padded) m_rows.resize(size_t(stride) * size_t(m_height));
            uint8_t* planes[4] = {padded ? m_rows.data() : p, nullptr, nullptr, nullptr};
            const int strides[4] = {stride, 0, 0, 0};
            sws_scale(m_scale, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
            // Closes the rows up again: at width 1000, row y moves from y * 4032 to y * 4000 and
            // loses its last 32 bytes.
            if (padded)
                for (int y = 0; y < m_height; ++y)
                    std::memcpy(p + size_t(y) * size_t(m_width) * 4, m_rows.data() + size_t(y) * size_t(stride), size_t(m_width) * 4);
            out->SetActualDataLength(bytes);
            out->SetTime(&start, &stop);
            hr = m_out.Deliver(out);
        }
        out->Release();
        return hr;
    }

    HRESULT DeliverSound() {
        if (m_frame->nb_samples <= 0 || m_frame->sample_rate <= 0) return S_OK;
        // Built from the first frame after a restart, because the input layout, format and rate
        // are taken from the frame itself. If that fails the frame is dropped and the next one
        // tries again.
        if (!m_resample) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, m_wave.nChannels);
            const int r = swr_alloc_set_opts2(&m_resample, &layout, AV_SAMPLE_FMT_S16, int(m_wave.nSamplesPerSec),
                                              &m_frame->ch_layout, AVSampleFormat(m_frame->format), m_frame->sample_rate,
                                              0, nullptr);
            av_channel_layout_uninit(&layout);
            if (r < 0 || swr_init(m_resample) < 0) {
                swr_free(&m_resample);
                return S_OK;
            }
        }
        // An upper bound that counts samples the resampler still holds from earlier frames, so the
        // output can exceed this frame's own count.
        const int room = swr_get_out_samples(m_resample, m_frame->nb_samples);
        if (room <= 0) return S_OK;
        m_pcm.resize(size_t(room) * m_wave.nBlockAlign);
        uint8_t* out[1] = {m_pcm.data()};
        const int got = swr_convert(m_resample, out, room, const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        if (got <= 0) return S_OK;
        REFERENCE_TIME start = m_frame->best_effort_timestamp;
        if (start == AV_NOPTS_VALUE) start = m_nextTime;
        const REFERENCE_TIME rate = m_wave.nSamplesPerSec;
        // Sample frames to drop from the head, rounded up so that none starts before zero. At 48
        // kHz a start of -100,000 (10 ms) skips 480, and the first one kept is timed at 0. A block
        // wholly before the start skips everything.
        int64_t skip = 0;
        // Sound before the segment start is cut off (in 128 bits: a time far before it times the
        // rate does not fit in 64).
        if (start < 0) skip = int64_t(std::min<__int128>(got, (-__int128(start) * rate + UNITS - 1) / UNITS));
        // Counts the whole block, whatever is cut from it, so the next untimed one follows on
        // correctly.
        m_nextTime = start + int64_t(got) * UNITS / rate;
        // Where the kept sound stops. With a 20 s segment and a block starting at 19.99 s, 100,000
        // units remain, which is 480 sample frames at 48 kHz. A block starting past the end clamps
        // to 0 and delivers nothing.
        int64_t end = got;
        if (m_segmentLength > 0)
            end = int64_t(std::clamp<__int128>((__int128(m_segmentLength) - start) * rate / UNITS, 0, got));
        for (int64_t at = skip; at < end;) {
            IMediaSample* sample = nullptr;
            if (FAILED(m_out.GetDeliveryBuffer(&sample))) return VFW_E_WRONG_STATE;
            uint8_t* p = nullptr;
            sample->GetPointer(&p);
            // Counted in whole blocks, so the channels of one sample frame never split between two
            // buffers.
            const int64_t n = std::min<int64_t>(end - at, sample->GetSize() / m_wave.nBlockAlign);
            // A buffer that cannot hold even one block would keep the loop from advancing.
            if (n <= 0) {
                sample->Release();
                return E_FAIL;
            }
            std::memcpy(p, m_pcm.data() + size_t(at) * m_wave.nBlockAlign, size_t(n) * m_wave.nBlockAlign);
            sample->SetActualDataLength(LONG(n * m_wave.nBlockAlign));
            // Both times are worked out from the start of the block, not added up piece by piece,
            // so rounding does not accumulate and each piece ends exactly where the next begins.
            const REFERENCE_TIME s = start + at * UNITS / rate, e = start + (at + n) * UNITS / rate;
            sample->SetTime(&s, &e);
            const HRESULT hr = m_out.Deliver(sample);
            sample->Release();
            if (hr != S_OK) return hr;
            at += n;
        }
        return S_OK;
    }

    std::mutex m_streamLock;  // the codec and the converters, used by the streaming thread
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scale = nullptr;
    SwrContext* m_resample = nullptr;
    std::vector<uint8_t> m_pcm;
    std::vector<uint8_t> m_rows;  // the converted picture in padded rows
    bool m_video = false;
    int m_width = 0, m_height = 0;
    REFERENCE_TIME m_frameTime = 0;
    // End of the last frame decoded, used as the start of one that has no time; back to 0 on a
    // restart.
    REFERENCE_TIME m_nextTime = 0;
    REFERENCE_TIME m_segmentLength = 0;  // 0: to the end
    WAVEFORMATEX m_wave{};
};

AvDecoderInput::AvDecoderInput(AvDecoder* decoder) : K_CBaseInputPin(decoder, nullptr, u"In"), m_decoder(decoder) {}

HRESULT AvDecoderInput::CompleteConnect(IPin* connector) {
    // Opening here makes an undecodable stream fail the connection rather than its first packet.
    return m_decoder->Open(connector) ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT AvDecoderInput::BreakConnect() {
    // From here Ready() is false, so the output pin has no type to offer until the next
    // connection.
    m_decoder->Closed();
    return K_CBaseInputPin::BreakConnect();
}

HRESULT AvDecoderInput::Receive(IMediaSample* sample) {
    const HRESULT hr = K_CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    // S_FALSE tells the source to stop sending: decoding would have nowhere to deliver.
    if (!m_decoder->m_out.IsConnected()) return S_FALSE;
    return m_decoder->Decode(sample);
}

HRESULT AvDecoderInput::EndOfStream() {
    if (IsFlushing()) return S_OK;
    // The result is not used, so the end of the stream is passed on even if the last frames could
    // not be delivered.
    m_decoder->Finish();
    return m_decoder->m_out.IsConnected() ? m_decoder->m_out.DeliverEndOfStream() : S_OK;
}

// Does not take the stream lock: a Receive blocked in delivery may be holding it, and the flush
// passed downstream is what lets that call return.
HRESULT AvDecoderInput::BeginFlush() {
    K_CBaseInputPin::BeginFlush();
    return m_decoder->m_out.IsConnected() ? m_decoder->m_out.DeliverBeginFlush() : S_OK;
}

HRESULT AvDecoderInput::EndFlush() {
    // Waits for a Receive still in progress, then resets the codec before either side takes data
    // again; otherwise frames from before the flush could come out after it.
    m_decoder->Flushed();
    if (m_decoder->m_out.IsConnected()) m_decoder->m_out.DeliverEndFlush();
    return K_CBaseInputPin::EndFlush();
}

HRESULT AvDecoderInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    K_CBasePin::NewSegment(start, stop, rate);
    // Stored before the segment goes downstream, so the cutting is in place for the packets that
    // follow.
    m_decoder->SetSegment(start, stop);
    return m_decoder->m_out.IsConnected() ? m_decoder->m_out.DeliverNewSegment(start, stop, rate) : S_OK;
}

AvDecoderOutput::AvDecoderOutput(AvDecoder* decoder) : K_CBaseOutputPin(decoder, nullptr, u"Out"), m_decoder(decoder) {}

HRESULT AvDecoderOutput::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position < 0) return E_INVALIDARG;
    // There is one type, and none before the codec is open, as the size or wave format is not
    // known until then.
    if (position > 0 || !m_decoder->Ready()) return VFW_S_NO_MORE_ITEMS;
    *type = AM_MEDIA_TYPE{};
    type->bFixedSizeSamples = TRUE;
    if (!m_decoder->IsVideo()) {
        type->majortype = MEDIATYPE_Audio;
        type->subtype = MEDIASUBTYPE_PCM;
        type->lSampleSize = m_decoder->Wave().nBlockAlign;
        return SetMediaTypeFormat(type, FORMAT_WaveFormatEx, &m_decoder->Wave(), sizeof(WAVEFORMATEX));
    }
    VIDEOINFOHEADER vih{};
    const int w = m_decoder->Width(), h = m_decoder->Height();
    vih.rcSource = vih.rcTarget = {0, 0, w, h};
    vih.AvgTimePerFrame = m_decoder->FrameTime();
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = -h;  // top-down
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 32;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = DWORD(w) * DWORD(h) * 4;
    type->majortype = MEDIATYPE_Video;
    type->subtype = MEDIASUBTYPE_RGB32;
    type->lSampleSize = vih.bmiHeader.biSizeImage;
    return SetMediaTypeFormat(type, FORMAT_VideoInfo, &vih, sizeof vih);
}

HRESULT AvDecoderOutput::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!m_decoder->Ready() || !m_decoder->m_in.IsConnected()) return VFW_E_NOT_CONNECTED;
    AM_MEDIA_TYPE mine{};
    if (GetMediaType(0, &mine) != S_OK) return S_FALSE;
    // The format block must match byte for byte, so downstream cannot choose another size, row
    // order or sample rate. A longer block passes if it begins the same way, and the length is
    // tested first so that memcmp stays inside it.
    const bool same = type->majortype == mine.majortype && type->subtype == mine.subtype && type->formattype == mine.formattype &&
                      type->cbFormat >= mine.cbFormat && type->pbFormat &&
                      std::memcmp(type->pbFormat, mine.pbFormat, mine.cbFormat) == 0;
    // Built only for the comparison, so its format block is freed whether or not the types match.
    FreeMediaType(mine);
    return same ? S_OK : S_FALSE;
}

HRESULT AvDecoderOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES want = *request, got{};
    const bool video = m_decoder->IsVideo();
    const LONG size = video ? LONG(m_decoder->Width()) * m_decoder->Height() * 4 : PCM_BLOCK;
    // The downstream request is a minimum that may be raised, never lowered. A 1920 by 1080
    // picture needs buffers of 8,294,400 bytes.
    want.cBuffers = std::max<LONG>(want.cBuffers, video ? 3 : 8);
    want.cbBuffer = std::max(want.cbBuffer, size);
    if (want.cbAlign <= 0) want.cbAlign = 1;
    const HRESULT hr = allocator->SetProperties(&want, &got);
    // An allocator may succeed and still grant less than was asked. Buffers below one picture are
    // refused here, since DeliverPicture would skip every frame.
    return FAILED(hr) ? hr : got.cbBuffer < size ? E_FAIL : S_OK;
}
}  // namespace

IBaseFilter* AvDecoder_Create() {
    auto* filter = new (std::nothrow) AvDecoder();
    // This reference belongs to the caller, who gets null if the allocation failed.
    if (filter) filter->NonDelegatingAddRef();
    return filter;
}

}  // namespace win
