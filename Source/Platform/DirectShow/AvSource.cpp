// The source filter over libavformat: opens MP4, Matroska/WebM, AVI, FLV and MPEG files (through
// an I/O context of our own that reads only the file or block it was given), offers one output
// pin per video or audio stream that libavcodec can decode, and reads packets in file order on a
// streaming thread. Each pin hands its samples to a thread of its own, so that a renderer waiting
// for its time holds up only its own stream: the allocator's buffers bound how far one stream
// reads ahead of the other.
#include "Platform/DirectShow/AvStream.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

namespace win {

namespace {
constexpr CLSID CLSID_AvSource = {0x6B7A5C38, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x41, 0x56, 0x53, 0x52}};
constexpr AVRational kUnits = {1, 10'000'000};
// The demuxers this source lets libavformat pick: containers of movies, none that reads other
// files by name (playlists, concatenation lists, image sequences).
constexpr const char* kFormats = "mov,matroska,avi,flv,mpeg,mpegts";
constexpr int kIoBytes = 1 << 16;

// Where the bytes come from: a file or a block of memory.
class Input {
public:
    virtual ~Input() = default;
    virtual int Read(uint8_t* out, int bytes) = 0;
    virtual int64_t Seek(int64_t offset, int whence) = 0;
};

class FileInput final : public Input {
public:
    explicit FileInput(FILE* f) : m_file(f) {}
    ~FileInput() override { std::fclose(m_file); }
    int Read(uint8_t* out, int bytes) override {
        const size_t got = std::fread(out, 1, size_t(bytes), m_file);
        return got == 0 ? AVERROR_EOF : int(got);
    }
    int64_t Seek(int64_t offset, int whence) override {
        if (whence == AVSEEK_SIZE) {
            const off_t at = ftello(m_file);
            if (fseeko(m_file, 0, SEEK_END) != 0) return -1;
            const off_t size = ftello(m_file);
            fseeko(m_file, at, SEEK_SET);
            return size;
        }
        if (fseeko(m_file, offset, whence) != 0) return -1;
        return ftello(m_file);
    }

private:
    FILE* m_file;
};

class MemoryInput final : public Input {
public:
    MemoryInput(const uint8_t* data, size_t size) : m_data(data, data + size) {}
    int Read(uint8_t* out, int bytes) override {
        if (m_at >= m_data.size()) return AVERROR_EOF;
        const size_t n = std::min(size_t(bytes), m_data.size() - m_at);
        std::memcpy(out, m_data.data() + m_at, n);
        m_at += n;
        return int(n);
    }
    int64_t Seek(int64_t offset, int whence) override {
        const int64_t size = int64_t(m_data.size());
        if (whence == AVSEEK_SIZE) return size;
        const int64_t base = whence == SEEK_CUR ? int64_t(m_at) : whence == SEEK_END ? size : 0;
        if (offset > size - base || base + offset < 0) return -1;
        m_at = size_t(base + offset);
        return int64_t(m_at);
    }

private:
    std::vector<uint8_t> m_data;
    size_t m_at = 0;
};

int ReadInput(void* opaque, uint8_t* out, int bytes) { return static_cast<Input*>(opaque)->Read(out, bytes); }
int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    return static_cast<Input*>(opaque)->Seek(offset, whence & ~AVSEEK_FORCE);
}
// A demuxer that asks for another file by name gets none.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The demuxer and its I/O context over an input, freed together.
struct Demuxer {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    ~Demuxer() {
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// libavformat's demuxer over `input` from its first byte, its streams scanned; null for what is no
// movie. It stands before the first packet: the packets the scan read wait in it.
std::unique_ptr<Demuxer> OpenDemuxer(Input* input) {
    if (input->Seek(0, SEEK_SET) != 0) return nullptr;
    auto demuxer = std::make_unique<Demuxer>();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBytes));
    if (!buffer) return nullptr;
    demuxer->io = avio_alloc_context(buffer, kIoBytes, 0, input, &ReadInput, nullptr, &SeekInput);
    if (!demuxer->io) {
        av_free(buffer);
        return nullptr;
    }
    AVFormatContext* f = avformat_alloc_context();
    if (!f) return nullptr;
    f->pb = demuxer->io;
    f->io_open = &RefuseOpen;
    f->format_whitelist = av_strdup(kFormats);
    // On failure the context is freed (the I/O context stays ours).
    if (avformat_open_input(&f, nullptr, nullptr, nullptr) < 0) return nullptr;
    demuxer->format = f;
    if (avformat_find_stream_info(f, nullptr) < 0) return nullptr;
    return demuxer;
}

// A time of libavformat's in 100 ns units; false for none, or for one past the latest stream time
// either way.
bool ToUnits(int64_t ts, AVRational base, REFERENCE_TIME* out) {
    if (ts == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return false;
    const __int128 exact = __int128(ts) * base.num * kUnits.den / base.den;
    if (exact > MAX_STREAM_TIME || exact < -MAX_STREAM_TIME) return false;
    *out = av_rescale_q(ts, base, kUnits);
    return true;
}

bool Decodable(const AVCodecParameters* p) {
    if (!avcodec_find_decoder(p->codec_id)) return false;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) return p->width > 0 && p->width <= 16384 && p->height > 0 && p->height <= 16384;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO)
        return p->ch_layout.nb_channels >= 1 && p->ch_layout.nb_channels <= 8 && p->sample_rate >= 1000 &&
               p->sample_rate <= 384000;
    return false;
}

class AvSourceFilter;

class AvOutputPin final : public K_CBaseOutputPin, public IAvStream {
public:
    AvOutputPin(AvSourceFilter* filter, std::recursive_mutex* lock, AVStream* stream, REFERENCE_TIME frameTime);
    ~AvOutputPin() override { FreeMediaType(m_type); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IAvStream) return GetInterface(static_cast<IAvStream*>(this), object);
        return K_CBasePin::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return m_filter->NonDelegatingAddRef(); }
    ULONG Release() override { return m_filter->NonDelegatingRelease(); }
    HRESULT GetStream(const AVCodecParameters** parameters, REFERENCE_TIME* frameTime) override {
        if (!parameters || !frameTime) return E_POINTER;
        *parameters = m_stream->codecpar;
        *frameTime = m_frameTime;
        return S_OK;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return CopyMediaType(type, &m_type);
    }
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        return type->majortype == m_type.majortype && type->subtype == m_type.subtype && type->formattype == m_type.formattype
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES want = *request, got{};
        const AVCodecParameters* p = m_stream->codecpar;
        // Enough buffers to read about a second of either stream ahead of the other.
        const bool video = p->codec_type == AVMEDIA_TYPE_VIDEO;
        want.cBuffers = std::max<LONG>(want.cBuffers, video ? 12 : 48);
        const LONG packet = video ? LONG(std::max<int64_t>(256 * 1024, int64_t(p->width) * p->height * 3 / 2 + 65536)) : 256 * 1024;
        want.cbBuffer = std::max(want.cbBuffer, packet);
        if (want.cbAlign <= 0) want.cbAlign = 1;
        const HRESULT hr = allocator->SetProperties(&want, &got);
        return FAILED(hr) ? hr : got.cbBuffer < packet ? E_FAIL : S_OK;
    }

    int Index() const { return m_stream->index; }
    AVStream* Stream() const { return m_stream; }

    // The delivery thread and its queue; a null sample stands for the end of the stream.
    void StartQueue() {
        m_queueQuit = false;
        m_dropping = false;
        m_queueThread = std::thread([this] { DeliverQueued(); });
    }
    void Queue(IMediaSample* sample) {
        std::lock_guard lock(m_queueLock);
        if (m_queueQuit) {
            if (sample) sample->Release();
            return;
        }
        m_queue.push_back(sample);
        m_queueWake.notify_one();
    }
    // Drops what waits (the allocator gets its buffers back) and ends the thread.
    void StopQueue() {
        {
            std::lock_guard lock(m_queueLock);
            m_queueQuit = true;
            for (IMediaSample* s : m_queue)
                if (s) s->Release();
            m_queue.clear();
            m_queueWake.notify_one();
        }
        if (m_queueThread.joinable()) m_queueThread.join();
    }
    // Drops what waits without ending the thread.
    void DropQueued() {
        std::lock_guard lock(m_queueLock);
        for (IMediaSample* s : m_queue)
            if (s) s->Release();
        m_queue.clear();
    }

    REFERENCE_TIME m_frameTime;
    int64_t m_end = AV_NOPTS_VALUE;  // where the stream says it ends, in its time base
    bool m_done = false;             // read thread: past the stop position

private:
    void DeliverQueued() {
        for (;;) {
            IMediaSample* sample;
            {
                std::unique_lock lock(m_queueLock);
                m_queueWake.wait(lock, [&] { return m_queueQuit || !m_queue.empty(); });
                if (m_queueQuit) return;
                sample = m_queue.front();
                m_queue.pop_front();
            }
            if (!sample) {
                if (!m_dropping) DeliverEndOfStream();
                continue;
            }
            // Once downstream refuses a sample (the end, a flush, a stop) the rest is dropped.
            if (!m_dropping && Deliver(sample) != S_OK) m_dropping = true;
            sample->Release();
        }
    }

    AVStream* m_stream;
    AM_MEDIA_TYPE m_type{};
    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::deque<IMediaSample*> m_queue;
    std::thread m_queueThread;
    bool m_queueQuit = false;
    bool m_dropping = false;  // delivery thread only
};

class AvSourceFilter final : public K_CSourceSeeking<AvOutputPin> {
public:
    AvSourceFilter(std::unique_ptr<Input> input, std::unique_ptr<Demuxer> demuxer)
        : K_CSourceSeeking(u"Media Source", CLSID_AvSource), m_input(std::move(input)), m_demuxer(std::move(demuxer)) {
        AVFormatContext* f = m_demuxer->format;
        // A start or a length past the latest stream time refuses the file.
        if (f->start_time != AV_NOPTS_VALUE && !ToUnits(f->start_time, AV_TIME_BASE_Q, &m_origin)) m_timesFit = false;
        if (f->duration > 0 && !ToUnits(f->duration, AV_TIME_BASE_Q, &m_duration)) m_timesFit = false;
        for (unsigned i = 0; i < f->nb_streams; ++i) {
            AVStream* s = f->streams[i];
            if (!Decodable(s->codecpar)) {
                s->discard = AVDISCARD_ALL;
                continue;
            }
            REFERENCE_TIME frameTime = 0, streamStart = 0, length = 0;
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0)
                frameTime = av_rescale_q(1, av_inv_q(s->avg_frame_rate), kUnits);
            if ((s->start_time != AV_NOPTS_VALUE && !ToUnits(s->start_time, s->time_base, &streamStart)) ||
                (s->duration > 0 && !ToUnits(s->duration, s->time_base, &length)))
                m_timesFit = false;
            if (m_duration <= 0 && length > 0) m_duration = length;
            m_pins.push_back(std::make_unique<AvOutputPin>(this, &m_filterLock, s, frameTime));
            int64_t end = 0;
            if (s->duration > 0 && !__builtin_add_overflow(s->start_time != AV_NOPTS_VALUE ? s->start_time : 0, s->duration, &end))
                m_pins.back()->m_end = end;
        }
        m_duration = std::max<REFERENCE_TIME>(m_duration, 0);
        m_stop = m_duration;
    }
    ~AvSourceFilter() override {
        StopThreads();
        // The pins refer to the demuxer's streams: they go first.
        m_pins.clear();
    }

    bool Usable() const { return m_timesFit && !m_pins.empty(); }

private:
    void StartThreads() override {
        m_quit = false;
        for (auto& p : m_pins)
            if (p->IsConnected()) {
                // A stop at the end: the source ends each stream where it ends (below).
                p->DeliverNewSegment(m_segmentStart, m_stop < m_duration ? m_stop : MAX_STREAM_TIME, 1.0);
                p->StartQueue();
            }
        m_thread = std::thread([this, from = m_segmentStart, to = m_stop] { Read(from, to); });
    }
    void StopThreads() override {
        m_quit = true;
        for (auto& p : m_pins) p->DropQueued();
        if (m_thread.joinable()) m_thread.join();
        for (auto& p : m_pins) p->StopQueue();
    }
    // What waits in the pin's queue goes before the flush.
    void BeginFlush(AvOutputPin& pin) override {
        pin.DropQueued();
        pin.DeliverBeginFlush();
    }

    AvOutputPin* PinFor(int index) {
        for (auto& p : m_pins)
            if (p->Index() == index) return p.get();
        return nullptr;
    }

    // A packet time relative to the file's start; false for one past the latest stream time.
    bool Time(int64_t ts, AVRational base, REFERENCE_TIME* out) const {
        REFERENCE_TIME t = 0;
        if (!ToUnits(ts, base, &t)) return false;
        *out = t - m_origin;
        return *out <= MAX_STREAM_TIME && *out >= -MAX_STREAM_TIME;
    }
    // Whether a packet time lies at or past a position, compared exactly (a time within the
    // latest stream time: the products fit in 128 bits).
    bool AtOrPast(int64_t ts, AVRational base, REFERENCE_TIME position) const {
        return __int128(ts) * base.num * kUnits.den >= (__int128(position) + m_origin) * base.den;
    }

    // Whether a packet of the pin's stream at `ts` (in its time base) lies past a stop position,
    // compared exactly. A stop at the duration is the end of the file: where the stream says it
    // ends, else at the container's duration, which libavformat keeps in whole microseconds and
    // in which a last frame may start less than one before the end; a file of no known duration
    // plays to its last packet.
    bool PastStop(const AvOutputPin& pin, int64_t ts, REFERENCE_TIME stop) const {
        constexpr REFERENCE_TIME kMicrosecond = 10;
        const AVRational base = pin.Stream()->time_base;
        if (stop < m_duration) return AtOrPast(ts, base, stop);
        if (pin.m_end != AV_NOPTS_VALUE) return ts >= pin.m_end;
        return m_duration > 0 && AtOrPast(ts, base, m_duration + kMicrosecond);
    }

    // The demuxer that reads: the first, or the one opened again over the input.
    AVFormatContext* Reader() const { return m_reopened ? m_reopened->format : m_demuxer->format; }

    // Opens the demuxer again, at the file's first packet; false when it fails or the file no
    // longer shows the pins' streams (and then no demuxer stands where its I/O context thinks
    // the input is).
    bool Reopen() {
        m_reopened.reset();
        m_lost = true;
        std::unique_ptr<Demuxer> d = OpenDemuxer(m_input.get());
        if (!d) return false;
        AVFormatContext* first = m_demuxer->format;
        AVFormatContext* f = d->format;
        for (auto& p : m_pins) {
            const AVStream* was = p->Stream();
            if (unsigned(p->Index()) >= f->nb_streams) return false;
            const AVStream* is = f->streams[p->Index()];
            if (is->codecpar->codec_type != was->codecpar->codec_type || is->codecpar->codec_id != was->codecpar->codec_id ||
                av_cmp_q(is->time_base, was->time_base) != 0)
                return false;
        }
        for (unsigned i = 0; i < f->nb_streams; ++i) f->streams[i]->discard = i < first->nb_streams ? first->streams[i]->discard : AVDISCARD_ALL;
        m_reopened = std::move(d);
        m_lost = false;
        m_fresh = true;
        return true;
    }

    // Places the demuxer for a run from `from`; false when it cannot read. A run from the start
    // reads from the file's first packet without a seek: a seek to 0 lands on the key frame at or
    // before 0 in decoding order, which in a file whose edit list starts past a key frame comes
    // after the pictures the first frames are decoded from. Right after the open the demuxer
    // stands there; after a run it is opened again, and so it is after a seek that fails (which
    // may leave the demuxer nothing to read): the frames before the start are then decoded only
    // to reach it.
    bool Place(REFERENCE_TIME from) {
        if (m_lost && !Reopen()) return false;
        if (from == 0) return m_fresh || Reopen();
        const int64_t target = av_rescale_q(from + m_origin, kUnits, AV_TIME_BASE_Q);
        return av_seek_frame(Reader(), -1, target, AVSEEK_FLAG_BACKWARD) >= 0 || Reopen();
    }

    // The streaming thread: packets in file order from the key frame before the segment start
    // until each stream reaches `to`, times relative to the segment start.
    void Read(REFERENCE_TIME from, REFERENCE_TIME to) {
        const bool placed = Place(from);
        m_fresh = false;
        AVFormatContext* f = Reader();
        for (auto& p : m_pins) p->m_done = !p->IsConnected();
        AVPacket* packet = placed ? av_packet_alloc() : nullptr;
        while (packet && !m_quit) {
            if (av_read_frame(f, packet) < 0) break;  // the end, or a cut or broken file
            AvOutputPin* pin = PinFor(packet->stream_index);
            if (!pin || pin->m_done) {
                av_packet_unref(packet);
                continue;
            }
            const AVRational base = pin->Stream()->time_base;
            const int64_t order = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            REFERENCE_TIME orderTime = 0, start = 0;
            // A packet whose times lie past the latest stream time is damage: left out.
            if ((order != AV_NOPTS_VALUE && !Time(order, base, &orderTime)) ||
                (packet->pts != AV_NOPTS_VALUE && !Time(packet->pts, base, &start))) {
                av_packet_unref(packet);
                continue;
            }
            if (order != AV_NOPTS_VALUE && PastStop(*pin, order, to)) {
                pin->m_done = true;
                av_packet_unref(packet);
                if (std::all_of(m_pins.begin(), m_pins.end(), [](auto& p) { return p->m_done; })) break;
                continue;
            }
            IMediaSample* sample = nullptr;
            if (FAILED(pin->GetDeliveryBuffer(&sample))) {
                av_packet_unref(packet);
                break;
            }
            uint8_t* data = nullptr;
            sample->GetPointer(&data);
            if (packet->size > sample->GetSize() || packet->size <= 0) {
                // A packet larger than the buffers the stream's size allows is taken as damage.
                sample->Release();
                av_packet_unref(packet);
                continue;
            }
            std::memcpy(data, packet->data, size_t(packet->size));
            sample->SetActualDataLength(packet->size);
            if (packet->pts != AV_NOPTS_VALUE) {
                REFERENCE_TIME length = 0;
                if (packet->duration <= 0 || !ToUnits(packet->duration, base, &length)) length = 0;
                start -= from;
                const REFERENCE_TIME stop = start + length;
                sample->SetTime(&start, &stop);
            }
            av_packet_unref(packet);
            pin->Queue(sample);
        }
        av_packet_free(&packet);
        if (m_quit) return;
        for (auto& p : m_pins)
            if (p->IsConnected()) p->Queue(nullptr);
    }

    std::unique_ptr<Input> m_input;
    std::unique_ptr<Demuxer> m_demuxer;  // the streams the pins offer
    // The streaming thread's: the demuxer opened again, whether the one that reads has read
    // nothing since it was opened, and whether an open again failed.
    std::unique_ptr<Demuxer> m_reopened;
    bool m_fresh = true;
    bool m_lost = false;
    REFERENCE_TIME m_origin = 0;
    bool m_timesFit = true;
};

AvOutputPin::AvOutputPin(AvSourceFilter* filter, std::recursive_mutex* lock, AVStream* stream, REFERENCE_TIME frameTime)
    : K_CBaseOutputPin(filter, lock, stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? u"Video" : u"Audio"),
      m_frameTime(frameTime), m_stream(stream) {
    const AVCodecParameters* p = stream->codecpar;
    m_type.majortype = p->codec_type == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
    m_type.subtype = MEDIASUBTYPE_AvPacket;
    m_type.bTemporalCompression = TRUE;
    AV_STREAM_FORMAT format{int32_t(p->codec_id), p->width, p->height, p->ch_layout.nb_channels, p->sample_rate};
    SetMediaTypeFormat(&m_type, FORMAT_AvStream, &format, sizeof format);
}

IBaseFilter* MakeSource(std::unique_ptr<Input> input) {
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<Demuxer> demuxer = OpenDemuxer(input.get());
    if (!demuxer) return nullptr;
    auto* filter = new (std::nothrow) AvSourceFilter(std::move(input), std::move(demuxer));
    if (!filter) return nullptr;
    filter->NonDelegatingAddRef();
    if (!filter->Usable()) {
        filter->NonDelegatingRelease();
        return nullptr;
    }
    return filter;
}
}  // namespace

IBaseFilter* AvSource_Open(const char* path, const uint8_t*, size_t) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    return MakeSource(std::make_unique<FileInput>(f));
}

IBaseFilter* AvSource_OpenMemory(const uint8_t* data, size_t size) {
    if (!data) return nullptr;
    return MakeSource(std::make_unique<MemoryInput>(data, size));
}

}  // namespace win
