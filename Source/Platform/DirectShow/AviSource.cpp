// The uncompressed AVI source: reads the RIFF headers and the chunk list of "movi", offers one
// output pin per video stream (RGB24, RGB32 and the YUV subtypes by their four-character code)
// and per PCM audio stream, and pushes the chunks downstream in file order from its streaming
// thread, timed by each stream's rate.
#include "Platform/DirectShow/DirectShow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace win {

namespace {
constexpr CLSID CLSID_AviSource = {0x4B7A5C31, 0x2A0E, 0x4D52, {0x9C, 0x1E, 0x6B, 0x0D, 0x52, 0x41, 0x56, 0x49}};
// Reference times count steps of 100 ns, so this is one second.
constexpr REFERENCE_TIME UNITS = 10'000'000;

// Builds the value byte by byte, so p needs no alignment and the host's byte order plays no part.
// The bytes 'R', 'I', 'F', 'F' give 0x46464952, the form in which chunk codes are compared below.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Where the bytes come from: a file or a block of memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool Read(uint64_t offset, void* out, size_t bytes) = 0;
    virtual uint64_t Size() const = 0;
};

// Owns the FILE handed to it and closes it on destruction. Seeking and reading share one file
// position, so Read holds m_lock across both; otherwise two callers could read from each other's
// offsets.
class FileBytes final : public ByteSource {
public:
    explicit FileBytes(FILE* f) : m_file(f) {
        std::fseek(f, 0, SEEK_END);
        const long end = std::ftell(f);
        // If the end cannot be found the size becomes 0, and ParseAvi then gives up because fewer
        // than 12 bytes are there.
        m_size = end > 0 ? uint64_t(end) : 0;
    }
    ~FileBytes() override { std::fclose(m_file); }
    bool Read(uint64_t offset, void* out, size_t bytes) override {
        std::lock_guard lock(m_lock);
        // Comparing with the remainder keeps offset + bytes from wrapping round. With a size of
        // 100, an offset of 96 and 8 bytes wanted, 8 exceeds the 4 left and the read is refused.
        if (offset > m_size || bytes > m_size - offset) return false;
        if (std::fseek(m_file, long(offset), SEEK_SET) != 0) return false;
        return std::fread(out, 1, bytes, m_file) == bytes;
    }
    uint64_t Size() const override { return m_size; }

private:
    FILE* m_file;
    uint64_t m_size;
    std::mutex m_lock;
};

// Reads from its own copy of the block, so the caller may free the original as soon as the
// constructor returns.
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const uint8_t* data, size_t size) : m_data(data, data + size) {}
    bool Read(uint64_t offset, void* out, size_t bytes) override {
        if (offset > m_data.size() || bytes > m_data.size() - offset) return false;
        // An empty vector may return a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (bytes) std::memcpy(out, m_data.data() + offset, bytes);
        return true;
    }
    uint64_t Size() const override { return m_data.size(); }

private:
    std::vector<uint8_t> m_data;
};

// A plain copy shares the format block inside type, so just one copy may count as the owner. That
// is the one in AviFile::streams, whose destructor frees it.
struct AviStream {
    bool video = false;
    AM_MEDIA_TYPE type{};
    REFERENCE_TIME frameTime = 0;  // video: per chunk
    uint32_t bytesPerSecond = 0;   // audio
    uint32_t blockAlign = 1;
    // Largest chunk seen for this stream. ScanChunks raises it, and the pin sizes its buffers by
    // it when it connects.
    uint32_t maxChunk = 0;
    REFERENCE_TIME length = 0;
};

struct AviChunk {
    uint64_t offset;  // of the data
    uint32_t size;
    int stream;
    // Zero after the scan; ParseAvi fills both in once the whole chunk list is known.
    REFERENCE_TIME start, stop;
};

// Owns the format blocks of its streams. It is passed on by unique_ptr, since a copy would free
// the same blocks twice.
struct AviFile {
    std::vector<AviStream> streams;
    std::vector<AviChunk> chunks;
    REFERENCE_TIME duration = 0;
    ~AviFile() {
        for (AviStream& s : streams) FreeMediaType(s.type);
    }
};

// The video subtype of a bitmap header, or GUID_NULL for one that the source cannot offer.
GUID VideoSubtype(const BITMAPINFOHEADER& bih) {
    if (bih.biCompression == BI_RGB || bih.biCompression == BI_BITFIELDS) {
        if (bih.biBitCount == 24 && bih.biCompression == BI_RGB) return MEDIASUBTYPE_RGB24;
        if (bih.biBitCount == 32) return MEDIASUBTYPE_RGB32;
        return GUID_NULL;
    }
    // Compressed or YUV video is offered by its code; only renderers that know it accept it.
    return FourCCGuid(bih.biCompression);
}

// Reads one stream list between at and end, and adds exactly one entry to file->streams when it
// meets the format chunk. The header chunk must come first, because it tells how to read the
// format; a format chunk before it is passed over. False, also for a list without a usable pair,
// makes ParseAvi refuse the whole file.
bool ParseStream(ByteSource& in, uint64_t at, uint64_t end, AviFile* file) {
    uint8_t strh[56] = {};
    bool haveHeader = false;
    AviStream s;
    while (at + 8 <= end) {
        uint8_t h[8];
        if (!in.Read(at, h, 8)) return false;
        const uint32_t id = Le32(h), size = Le32(h + 4);
        const uint64_t data = at + 8;
        if (size > end - data) return false;
        if (id == MakeFourCC('s', 't', 'r', 'h')) {
            // Shorter headers are refused because the fields up to offset 35 are read below;
            // longer ones are cut to the 56 bytes of strh.
            if (size < 48 || !in.Read(data, strh, std::min<size_t>(size, sizeof strh))) return false;
            haveHeader = true;
        } else if (id == MakeFourCC('s', 't', 'r', 'f') && haveHeader) {
            const uint32_t type = Le32(strh);
            const uint32_t scale = Le32(strh + 20), rate = Le32(strh + 24), length = Le32(strh + 32);
            std::vector<uint8_t> format(size);
            if (size && !in.Read(data, format.data(), size)) return false;
            if (type == MakeFourCC('v', 'i', 'd', 's')) {
                if (size < sizeof(BITMAPINFOHEADER) || scale == 0 || rate == 0) return false;
                VIDEOINFOHEADER vih{};
                std::memcpy(&vih.bmiHeader, format.data(), sizeof(BITMAPINFOHEADER));
                const BITMAPINFOHEADER& b = vih.bmiHeader;
                if (b.biWidth <= 0 || b.biWidth > 16384 || b.biHeight == 0 || b.biHeight < -16384 || b.biHeight > 16384)
                    return false;
                s.video = true;
                // The stream runs at rate / scale frames a second. A scale of 1 and a rate of 25
                // give 400,000 units, or 40 ms; 1001 and 30000 give 333,666, rounded down. A rate
                // so high that the result is 0 is refused next, since all its chunks would then
                // have no length.
                s.frameTime = REFERENCE_TIME(scale) * UNITS / rate;
                if (s.frameTime <= 0) return false;
                // A stream whose length runs past the latest stream time is refused.
                if (__builtin_mul_overflow(REFERENCE_TIME(length), s.frameTime, &s.length) || s.length > MAX_STREAM_TIME)
                    return false;
                vih.AvgTimePerFrame = s.frameTime;
                // A negative height marks a top-down picture. The rectangle needs the positive
                // value, so -480 becomes 480 here while the header keeps its sign.
                vih.rcSource = {0, 0, b.biWidth, b.biHeight < 0 ? -b.biHeight : b.biHeight};
                vih.rcTarget = vih.rcSource;
                s.type.majortype = MEDIATYPE_Video;
                s.type.subtype = VideoSubtype(b);
                s.type.bFixedSizeSamples = TRUE;
                s.type.lSampleSize = b.biSizeImage;
                if (FAILED(SetMediaTypeFormat(&s.type, FORMAT_VideoInfo, &vih, sizeof vih))) return false;
            } else if (type == MakeFourCC('a', 'u', 'd', 's')) {
                if (size < 16) return false;
                WAVEFORMATEX wfx{};
                std::memcpy(&wfx, format.data(), std::min<size_t>(size, sizeof wfx));
                if (size < sizeof wfx) wfx.cbSize = 0;
                wfx.cbSize = 0;
                if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.nBlockAlign == 0 || wfx.nAvgBytesPerSec == 0) {
                    // Not PCM: no pin, the chunks are skipped.
                    s = AviStream{};
                    s.type.majortype = GUID_NULL;
                } else {
                    s.bytesPerSecond = wfx.nAvgBytesPerSec;
                    s.blockAlign = wfx.nBlockAlign;
                    s.type.majortype = MEDIATYPE_Audio;
                    s.type.subtype = MEDIASUBTYPE_PCM;
                    s.type.bFixedSizeSamples = TRUE;
                    s.type.lSampleSize = wfx.nBlockAlign;
                    if (FAILED(SetMediaTypeFormat(&s.type, FORMAT_WaveFormatEx, &wfx, sizeof wfx))) return false;
                }
            }
            // An entry is added even for streams that get no pin, because chunk codes name a
            // stream by its place in this vector; leaving one out would shift all later streams.
            // The format block now belongs to the pushed copy, so s is overwritten without freeing
            // it.
            file->streams.push_back(s);
            s = AviStream{};
            return true;
        }
        // Chunks start at even offsets: a chunk of 5 bytes is followed by one pad byte that its
        // size does not count.
        at = data + size + (size & 1);
    }
    return false;
}

// Walks a list of chunks (the "movi" list, or a "rec " list inside it).
void ScanChunks(ByteSource& in, uint64_t at, uint64_t end, AviFile* file, int depth) {
    while (at + 8 <= end) {
        uint8_t h[12];
        if (!in.Read(at, h, 8)) return;
        const uint32_t id = Le32(h), size = Le32(h + 4);
        const uint64_t data = at + 8;
        // A chunk that runs past the end is the cut of a truncated file: stop there.
        if (size > end - data) return;
        if (id == MakeFourCC('L', 'I', 'S', 'T') && size >= 4 && depth < 2) {
            // The list type goes into h + 8, leaving the chunk code in h intact. The depth limit
            // bounds the recursion on nested lists.
            if (in.Read(data, h + 8, 4) && Le32(h + 8) == MakeFourCC('r', 'e', 'c', ' '))
                ScanChunks(in, data + 4, data + size, file, depth + 1);
        } else if (h[0] >= '0' && h[0] <= '9' && h[1] >= '0' && h[1] <= '9') {
            // The first two characters are the decimal stream number: a code starting with "01"
            // belongs to streams[1]. Numbers without an entry are ignored, so the header list has
            // to be parsed before the chunks are scanned.
            const int stream = (h[0] - '0') * 10 + (h[1] - '0');
            if (stream < int(file->streams.size())) {
                AviStream& s = file->streams[size_t(stream)];
                if (s.type.majortype != GUID_NULL) file->chunks.push_back({data, size, stream, 0, 0});
                s.maxChunk = std::max(s.maxChunk, size);
            }
        }
        at = data + size + (size & 1);
    }
}

std::unique_ptr<AviFile> ParseAvi(ByteSource& in) {
    const uint64_t size = in.Size();
    uint8_t h[12];
    if (size < 12 || !in.Read(0, h, 12)) return nullptr;
    if (Le32(h) != MakeFourCC('R', 'I', 'F', 'F') || Le32(h + 8) != MakeFourCC('A', 'V', 'I', ' ')) return nullptr;
    auto file = std::make_unique<AviFile>();
    // The RIFF size is trusted only as far as the file goes.
    const uint64_t end = std::min<uint64_t>(size, uint64_t(Le32(h + 4)) + 8);
    uint64_t at = 12;
    bool haveMovi = false;
    while (at + 12 <= end) {
        if (!in.Read(at, h, 12)) break;
        const uint32_t id = Le32(h), chunk = Le32(h + 4);
        const uint64_t data = at + 8;
        // A list that claims more than the file holds is cut at the end, so the chunks present in
        // a truncated "movi" list are still found. The check at the bottom of the loop then stops
        // the walk.
        const uint64_t chunkEnd = std::min<uint64_t>(end, data + chunk);
        if (id == MakeFourCC('L', 'I', 'S', 'T')) {
            const uint32_t kind = Le32(h + 8);
            if (kind == MakeFourCC('h', 'd', 'r', 'l')) {
                // The stream lists inside the header list.
                uint64_t p = data + 4;
                while (p + 12 <= chunkEnd && file->streams.size() < 16) {
                    uint8_t l[12];
                    if (!in.Read(p, l, 12)) break;
                    const uint32_t lsize = Le32(l + 4);
                    if (lsize > chunkEnd - (p + 8)) break;
                    if (Le32(l) == MakeFourCC('L', 'I', 'S', 'T') && Le32(l + 8) == MakeFourCC('s', 't', 'r', 'l'))
                        if (!ParseStream(in, p + 12, p + 8 + lsize, file.get())) return nullptr;
                    p += 8 + lsize + (lsize & 1);
                }
            } else if (kind == MakeFourCC('m', 'o', 'v', 'i')) {
                ScanChunks(in, data + 4, chunkEnd, file.get(), 0);
                haveMovi = true;
            }
        }
        if (chunk > end - data) break;
        at = data + chunk + (chunk & 1);
    }
    if (!haveMovi || file->streams.empty()) return nullptr;
    // Chunk times, stream by stream.
    std::vector<REFERENCE_TIME> next(file->streams.size(), 0);
    std::vector<uint64_t> bytes(file->streams.size(), 0);
    for (AviChunk& c : file->chunks) {
        AviStream& s = file->streams[size_t(c.stream)];
        if (s.video) {
            // Each recorded video chunk lasts one frame, whatever its size. With 400,000 units a
            // frame, the third chunk runs from 800,000 to 1,200,000.
            c.start = next[size_t(c.stream)];
            // So is one whose frames do (a frame lasts at most 2^32 seconds: the sum fits).
            c.stop = c.start + s.frameTime;
            if (c.stop > MAX_STREAM_TIME) return nullptr;
        } else {
            // Times come from the running byte total, so rounding does not add up. At 44,100 bytes
            // a second and 1,000 bytes a chunk, the third chunk stops at 680,272, where adding
            // 226,757 three times would give 680,271. The divisor is not zero: a stream that is
            // not video has chunks here only if it is PCM, and ParseStream refuses PCM without a
            // byte rate.
            c.start = REFERENCE_TIME(bytes[size_t(c.stream)] * uint64_t(UNITS) / s.bytesPerSecond);
            bytes[size_t(c.stream)] += c.size;
            c.stop = REFERENCE_TIME(bytes[size_t(c.stream)] * uint64_t(UNITS) / s.bytesPerSecond);
        }
        next[size_t(c.stream)] = c.stop;
    }
    for (size_t i = 0; i < file->streams.size(); ++i) file->duration = std::max(file->duration, next[i]);
    return file;
}

// Offers the one media type of its stream. m_info refers into the AviFile held by the filter, so a
// pin must not outlive that file.
class AviOutputPin final : public K_CBaseOutputPin {
public:
    AviOutputPin(K_CBaseFilter* filter, std::recursive_mutex* lock, int stream, const AviStream& s)
        : K_CBaseOutputPin(filter, lock, s.video ? u"Video" : u"Audio"),
          m_stream(stream), m_info(s) {}
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return CopyMediaType(type, &m_info.type);
    }
    // Compares the three GUIDs and leaves the format block out. S_FALSE is a refusal, which the
    // connection code turns into an error.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (!type) return E_POINTER;
        return type->majortype == m_info.type.majortype && type->subtype == m_info.type.subtype &&
                       type->formattype == m_info.type.formattype
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES want = *request, got{};
        // What the downstream pin asks for, when it asks.
        if (want.cBuffers <= 0) want.cBuffers = m_info.video ? 2 : 4;
        // The buffer must take the largest chunk. If downstream asks for 4,096 bytes and the
        // largest chunk has 921,600, the latter wins. A stream without chunks still asks for 1
        // byte, because K_CMemAllocator does not commit buffers of size 0.
        want.cbBuffer = std::max<LONG>(want.cbBuffer, LONG(std::max<uint32_t>(m_info.maxChunk, 1)));
        if (want.cbAlign <= 0) want.cbAlign = 1;
        const HRESULT hr = allocator->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        // An allocator may grant less than it was asked for. The connection fails then, as Stream
        // would have to cut chunks to fit.
        return got.cbBuffer < LONG(m_info.maxChunk) ? E_FAIL : S_OK;
    }
    int Stream() const { return m_stream; }

private:
    int m_stream;
    const AviStream& m_info;
};

class AviSourceFilter final : public K_CSourceSeeking<AviOutputPin> {
public:
    AviSourceFilter(std::unique_ptr<ByteSource> bytes, std::unique_ptr<AviFile> file)
        : K_CSourceSeeking(u"AVI Source", CLSID_AviSource), m_bytes(std::move(bytes)), m_file(std::move(file)) {
        m_duration = m_file->duration;
        m_stop = m_file->duration;
        // The pin keeps the stream number, not its place among the pins: if stream 0 has no pin,
        // the first pin serves stream 1.
        for (size_t i = 0; i < m_file->streams.size(); ++i)
            if (m_file->streams[i].type.majortype != GUID_NULL)
                m_pins.push_back(std::make_unique<AviOutputPin>(this, &m_filterLock, int(i), m_file->streams[i]));
    }
    ~AviSourceFilter() override {
        // The thread reads m_file and the pins, so it has to be joined before either goes away.
        StopThreads();
        // The pins refer to the file's streams: they go first.
        m_pins.clear();
    }

private:
    // The new segment goes out before the thread exists, so it arrives ahead of the first sample.
    // The thread gets the positions by value and keeps them for its whole pass, even if the
    // members change.
    void StartThreads() override {
        m_quit = false;
        for (auto& p : m_pins)
            if (p->IsConnected()) p->DeliverNewSegment(m_segmentStart, m_stop, 1.0);
        m_thread = std::thread([this, from = m_segmentStart, to = m_stop] { Stream(from, to); });
    }
    // Returns only when the thread has ended. The flag is looked at between calls, so a thread
    // waiting in GetDeliveryBuffer or Deliver must first come back from there.
    void StopThreads() override {
        m_quit = true;
        if (m_thread.joinable()) m_thread.join();
    }

    AviOutputPin* PinFor(int stream) {
        for (auto& p : m_pins)
            if (p->Stream() == stream) return p.get();
        return nullptr;
    }

    // The streaming thread: chunks in file order from the segment start to the stop position.
    void Stream(REFERENCE_TIME from, REFERENCE_TIME to) {
        for (const AviChunk& c : m_file->chunks) {
            if (m_quit) return;
            // Skips and does not stop at a late chunk: streams are interleaved, so a chunk of
            // another stream further on may still lie before the stop position.
            if (c.stop <= from || c.start >= to) continue;
            AviOutputPin* pin = PinFor(c.stream);
            if (!pin || !pin->IsConnected()) continue;
            IMediaSample* sample = nullptr;
            // The wait for a free buffer ends with an error once the allocator is decommitted. The
            // pass then ends without an end of stream.
            if (FAILED(pin->GetDeliveryBuffer(&sample))) return;
            uint8_t* data = nullptr;
            sample->GetPointer(&data);
            const LONG size = std::min<LONG>(LONG(c.size), sample->GetSize());
            if (!m_bytes->Read(c.offset, data, size_t(size))) {
                sample->Release();
                NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_MEDIA_TYPE, 0);
                return;
            }
            sample->SetActualDataLength(size);
            // Sample times count from the segment start and can be negative. For a start at
            // 10,000,000, a chunk from 9,800,000 to 10,200,000 is sent as -200,000 to 200,000.
            const REFERENCE_TIME start = c.start - from, stop = c.stop - from;
            sample->SetTime(&start, &stop);
            const HRESULT hr = pin->Deliver(sample);
            // Drops this thread's reference only; the buffer returns to the allocator when
            // downstream has let go of it too.
            sample->Release();
            if (m_quit) return;
            if (hr != S_OK) break;
        }
        if (m_quit) return;
        for (auto& p : m_pins)
            if (p->IsConnected()) p->DeliverEndOfStream();
    }

    std::unique_ptr<ByteSource> m_bytes;
    std::unique_ptr<AviFile> m_file;
};

// Takes over the byte source and returns a filter with one reference that belongs to the caller.
// On failure it returns null, and the source is destroyed with its file handle or memory.
IBaseFilter* MakeSource(std::unique_ptr<ByteSource> bytes) {
    std::unique_ptr<AviFile> file = ParseAvi(*bytes);
    if (!file) return nullptr;
    auto* filter = new (std::nothrow) AviSourceFilter(std::move(bytes), std::move(file));
    if (!filter) return nullptr;
    filter->NonDelegatingAddRef();
    return filter;
}
}  // namespace

IBaseFilter* AviSource_Open(const char* path, const uint8_t* head, size_t headBytes) {
    // The caller passes in the first bytes of the file, so other formats are turned away before
    // the file is opened.
    if (headBytes < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    return MakeSource(std::make_unique<FileBytes>(f));
}

IBaseFilter* AviSource_OpenMemory(const uint8_t* data, size_t size) {
    if (!data) return nullptr;
    return MakeSource(std::make_unique<MemoryBytes>(data, size));
}

}  // namespace win
