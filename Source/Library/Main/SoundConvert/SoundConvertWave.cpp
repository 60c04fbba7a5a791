// The engine's own RIFF/WAVE reader: integer PCM as it stands, and 32-bit IEEE float delivered as
// signed 16-bit PCM.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Base/Base.h"
#include "Main/Memory/Memory.h"
#include "Platform/Acm/AcmCodecs.h"

#include <algorithm>
#include <cstring>

namespace Kovra {
namespace {
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

size_t ReadBytes(STREAM_SOURCE* s, void* buffer, size_t n) { return s->functions.Read(buffer, 1, n, s->handle); }
int64_t Tell(STREAM_SOURCE* s) { return s->functions.Tell(s->handle); }

// The format a PCM or float "fmt " chunk describes, checked: a format the reader cannot read as
// its fields say (no channels, no rate, no whole bytes per sample, a block align that does not fit
// them) is refused, and the byte rate is taken from rate × block align whatever the chunk says.
bool CheckFormat(WAVEFORMATEX* f) {
    if (f->nChannels == 0 || f->nSamplesPerSec == 0 || f->wBitsPerSample == 0 || f->wBitsPerSample % 8 != 0)
        return false;
    if (f->nBlockAlign != f->nChannels * (f->wBitsPerSample / 8)) return false;
    const uint64_t average = uint64_t{f->nSamplesPerSec} * f->nBlockAlign;
    if (average > 0x7FFFFFFF) return false;
    f->nAvgBytesPerSec = static_cast<uint32_t>(average);
    return true;
}

int Fail(PCM_DECODER* d) {
    KV_FREE(d->state.wave.staging);
    d->state.wave.staging = nullptr;
    return -1;
}
}  // namespace

// Reads chunk headers until one named `id`; the others are skipped with their pad byte. A header
// that cannot be read whole ends the scan (false), so a source at its end never repeats one.
bool SoundConvert_Riff_FindChunk(STREAM_SOURCE* s, const char* id, uint32_t* size) {
    for (;;) {
        uint8_t header[8];
        if (ReadBytes(s, header, 8) != 8) return false;
        *size = Le32(header + 4);
        if (std::memcmp(header, id, 4) == 0) return true;
        const int64_t skip = int64_t{*size} + (*size & 1);
        if (s->functions.Seek(s->handle, skip, 1) != 0) return false;
    }
}

int16_t SoundConvert_FloatToPcm16(float value) { return win::acm::FloatToPcm16(value); }

int SoundConvert_Wave_Open(PCM_DECODER* d) {
    STREAM_SOURCE* s = &d->source;
    PCM_WAVE_STATE& wave = d->state.wave;
    wave.staging = nullptr;
    uint8_t riff[12];
    if (ReadBytes(s, riff, 12) != 12) return -1;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return -1;

    uint32_t size;
    if (!SoundConvert_Riff_FindChunk(s, "fmt ", &size) || size < 16) return -1;
    d->formatChunkPosition = static_cast<int>(Tell(s));
    d->formatChunkSize = static_cast<int>(std::min<uint32_t>(size, 0x7FFFFFFF));
    std::memset(&d->state, 0, sizeof(d->state));
    std::memset(&d->outputFormat, 0, sizeof(d->outputFormat));
    uint8_t body[18] = {};
    const size_t kept = std::min<size_t>(size, sizeof body);
    if (ReadBytes(s, body, kept) != kept) return -1;
    // The rest of the chunk, and its pad byte, lie before the next header.
    const int64_t rest = int64_t{size} - static_cast<int64_t>(kept) + (size & 1);
    if (rest > 0 && s->functions.Seek(s->handle, rest, 1) != 0) return -1;
    WAVEFORMATEX source;
    source.wFormatTag = Le16(body);
    source.nChannels = Le16(body + 2);
    source.nSamplesPerSec = Le32(body + 4);
    source.nAvgBytesPerSec = Le32(body + 8);
    source.nBlockAlign = Le16(body + 12);
    source.wBitsPerSample = Le16(body + 14);
    source.cbSize = kept == 18 ? Le16(body + 16) : 0;
    wave.sourceFormat = source;

    WAVEFORMATEX out = source;
    if (source.wFormatTag == win::WAVE_FORMAT_PCM) {
        if (size == 16 && source.nChannels != 0) {
            out.wBitsPerSample = static_cast<uint16_t>(source.nBlockAlign / source.nChannels * 8);
            out.cbSize = 0;
        }
        if (!CheckFormat(&out)) return -1;
    } else if (source.wFormatTag == win::WAVE_FORMAT_IEEE_FLOAT) {
        // The samples are 32-bit floats, whatever else the bits field could say.
        WAVEFORMATEX check = source;
        if (source.wBitsPerSample != 32 || !CheckFormat(&check)) return -1;
        out.wFormatTag = win::WAVE_FORMAT_PCM;
        out.wBitsPerSample = 16;
        out.nBlockAlign = static_cast<uint16_t>(source.nChannels * 2);
        out.nAvgBytesPerSec = out.nBlockAlign * source.nSamplesPerSec;
        out.cbSize = 0;
    } else {
        return -1;
    }

    if (!SoundConvert_Riff_FindChunk(s, "data", &size)) return Fail(d);
    const int64_t start = Tell(s);
    // The data that is really there: a declared size beyond the end of the source (a recording
    // cut short, or a size field left at its maximum) is taken as what the source holds.
    s->functions.Seek(s->handle, 0, 2);
    const int64_t end = Tell(s);
    s->functions.Seek(s->handle, start, 0);
    int64_t available = std::min<int64_t>(size, end - start);
    available = std::min<int64_t>(available, 0x7FFFFFFF);
    available -= available % source.nBlockAlign;
    if (available <= 0 || start > 0x7FFFFFFF) return Fail(d);
    d->dataStart = static_cast<int>(start);
    d->dataSize = static_cast<int>(available);
    d->outputFormat = out;
    d->method = PCM_METHOD_WAVE;
    // One second of output, but never more than the whole output.
    const int64_t total = SoundConvert_Wave_TotalBytes(d);
    d->bufferSize = static_cast<int>(std::min<int64_t>(out.nAvgBytesPerSec, total));
    if (source.wFormatTag == win::WAVE_FORMAT_IEEE_FLOAT) {
        // As many source frames as convert into the conversion buffer.
        wave.stagingSize = d->bufferSize / out.nBlockAlign * source.nBlockAlign;
        wave.staging = static_cast<float*>(KV_ALLOC(static_cast<size_t>(wave.stagingSize)));
        if (!wave.staging) return -1;
    }
    return 0;
}

int SoundConvert_Wave_Decode(PCM_DECODER* d) {
    STREAM_SOURCE* s = &d->source;
    PCM_WAVE_STATE& wave = d->state.wave;
    const int64_t position = Tell(s) - d->dataStart;
    if (position < 0 || position >= d->dataSize) return -1;
    const int64_t left = d->dataSize - position;
    if (!wave.staging) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(d->bufferSize, left));
        size_t got = ReadBytes(s, d->buffer, n);
        got -= got % d->outputFormat.nBlockAlign;
        if (got == 0) return -1;  // the source ended before its data did
        d->fill = static_cast<int>(got);
        return 0;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(wave.stagingSize, left));
    const size_t got = ReadBytes(s, wave.staging, n);
    const int channels = wave.sourceFormat.nChannels;
    const size_t frames = got / wave.sourceFormat.nBlockAlign;
    if (frames == 0) return -1;
    auto* out = reinterpret_cast<int16_t*>(d->buffer);
    for (size_t i = 0; i < frames * channels; ++i) {
        float v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(wave.staging) + i * 4, 4);
        out[i] = SoundConvert_FloatToPcm16(v);
    }
    d->fill = static_cast<int>(frames * d->outputFormat.nBlockAlign);
    return 0;
}

int SoundConvert_Wave_Seek(PCM_DECODER* d, int sample) {
    const int64_t offset = d->dataStart + int64_t{sample} * d->state.wave.sourceFormat.nBlockAlign;
    d->source.functions.Seek(d->source.handle, offset, 0);
    d->fill = 0;
    d->readPosition = 0;
    d->outputPosition = static_cast<int>(int64_t{sample} * d->outputFormat.nBlockAlign);
    return 0;
}

int SoundConvert_Wave_TotalBytes(PCM_DECODER* d) {
    if (d->state.wave.sourceFormat.wFormatTag == win::WAVE_FORMAT_IEEE_FLOAT) return d->dataSize / 2;
    return d->dataSize;
}

int SoundConvert_Wave_Release(PCM_DECODER* d) {
    KV_FREE(d->state.wave.staging);
    d->state.wave.staging = nullptr;
    return 0;
}

}  // namespace Kovra
