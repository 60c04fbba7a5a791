// The converter's Ogg Vorbis method over vorbisfile, which reads the file through the decoder's
// stream source: 8-bit unsigned or 16-bit signed little-endian PCM, 4,096 bytes a block.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Memory/Memory.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstring>

namespace Kovra {
namespace {
// Both the most one ov_read call is asked for and the conversion buffer's size. The two must
// agree, because SoundConvert_Ogg_DecodeInto is given no size for its destination.
constexpr int kBlockBytes = 4096;

size_t OggRead(void* buffer, size_t size, size_t count, void* source) {
    auto* s = static_cast<STREAM_SOURCE*>(source);
    if (!s) return static_cast<size_t>(-1);
    return s->functions.Read(buffer, size, count, s->handle);
}

// The origin passes through unchanged, as the stream source uses the same 0, 1 and 2 as fseek. A
// result of -1 tells vorbisfile that the source cannot seek.
int OggSeek(void* source, ogg_int64_t offset, int origin) {
    auto* s = static_cast<STREAM_SOURCE*>(source);
    return s ? s->functions.Seek(s->handle, offset, origin) : -1;
}

long OggTell(void* source) {
    auto* s = static_cast<STREAM_SOURCE*>(source);
    return s ? static_cast<long>(s->functions.Tell(s->handle)) : -1;
}

// The source belongs to the decoder's owner.
int OggClose(void*) { return 0; }

// The order is fixed by ov_callbacks: read, seek, close, tell.
constexpr ov_callbacks kCallbacks = {OggRead, OggSeek, OggClose, OggTell};
}  // namespace

int SoundConvert_Ogg_Open(PCM_DECODER* d) {
    PCM_OGG_STATE& ogg = d->state.ogg;
    ogg.opened = 0;
    ogg.file = static_cast<OggVorbis_File*>(KV_ALLOC(sizeof(OggVorbis_File)));
    if (!ogg.file) return -1;
    // A failed open clears the vorbisfile state itself.
    int result;
    // Variant 0 opens in one step. Any other value first tests that the data is Vorbis, then
    // completes the open with ov_test_open.
    if (d->oggVariant == 0) {
        result = ov_open_callbacks(&d->source, ogg.file, nullptr, 0, kCallbacks);
    } else {
        result = ov_test_callbacks(&d->source, ogg.file, nullptr, 0, kCallbacks);
        if (result == 0) result = ov_test_open(ogg.file);
    }
    if (result != 0) {
        KV_FREE(ogg.file);
        ogg.file = nullptr;
        return -1;
    }
    // From here on a release must call ov_clear; before this point, freeing the block is enough.
    ogg.opened = 1;
    const vorbis_info* info = ov_info(ogg.file, -1);
    // Only 1 selects 8-bit output; any other request, such as 0 or 4, gives 16-bit.
    ogg.bytesPerSample = d->bytesPerSample == 1 ? 1 : 2;
    if (!info || info->channels <= 0 || info->channels > 255 || info->rate <= 0) {
        SoundConvert_Ogg_Release(d);
        return -1;
    }
    WAVEFORMATEX& out = d->outputFormat;
    std::memset(&out, 0, sizeof out);
    out.wFormatTag = win::WAVE_FORMAT_PCM;
    out.nChannels = static_cast<win::WORD>(info->channels);
    out.nSamplesPerSec = static_cast<win::DWORD>(info->rate);
    out.wBitsPerSample = static_cast<win::WORD>(8 * ogg.bytesPerSample);
    out.nBlockAlign = static_cast<win::WORD>(ogg.bytesPerSample * info->channels);
    out.nAvgBytesPerSec = out.nBlockAlign * out.nSamplesPerSec;
    d->bufferSize = kBlockBytes;
    // Must follow the format set-up, since the total is worked out from nBlockAlign.
    d->dataSize = SoundConvert_Ogg_TotalBytes(d);
    d->method = PCM_METHOD_OGG;
    return 0;
}

int SoundConvert_Ogg_DecodeInto(PCM_DECODER* d, uint8_t* destination) {
    PCM_OGG_STATE& ogg = d->state.ogg;
    // Whatever the buffer still held is dropped, even when the block goes to the caller's memory.
    d->fill = 0;
    for (;;) {
        int link = 0;
        // Whole sample frames only, so that a block never splits one.
        const int want = kBlockBytes / d->outputFormat.nBlockAlign * d->outputFormat.nBlockAlign;
        // For six 16-bit channels a frame is 12 bytes, so want is 341 × 12 = 4,092. The 0 asks for
        // little-endian samples, and the signed flag is off for 8-bit output, which PCM stores
        // unsigned. One call may return less than want.
        long got = ov_read(ogg.file, reinterpret_cast<char*>(destination), want, 0, ogg.bytesPerSample,
                           ogg.bytesPerSample != 1, &link);
        if (got == OV_HOLE) continue;  // a damaged page: read on
        // 0 is the end of the stream and other negative values are errors; both end the decoding.
        if (got <= 0) return -1;
        // A chained file whose later link changes the format ends with the link before it.
        const vorbis_info* info = ov_info(ogg.file, link);
        // The block is already in destination, but the caller is told -1 and does not count it,
        // because outputFormat was fixed at open.
        if (!info || info->channels != d->outputFormat.nChannels ||
            info->rate != static_cast<long>(d->outputFormat.nSamplesPerSec))
            return -1;
        return static_cast<int>(got);
    }
}

int SoundConvert_Ogg_Decode(PCM_DECODER* d) {
    const int got = SoundConvert_Ogg_DecodeInto(d, d->buffer);
    if (got < 0) return -1;
    d->fill = got;
    return 0;
}

int SoundConvert_Ogg_Seek(PCM_DECODER* d, int sample) {
    ov_pcm_seek(d->state.ogg.file, sample);
    // Undelivered bytes belong to the old position, so the next read must decode afresh.
    d->fill = 0;
    d->readPosition = 0;
    d->outputPosition = sample * d->outputFormat.nBlockAlign;
    return 0;
}

int SoundConvert_Ogg_TotalBytes(PCM_DECODER* d) {
    const ogg_int64_t samples = ov_pcm_total(d->state.ogg.file, -1);
    if (samples <= 0) return 0;  // unseekable, or nothing in it
    const int64_t bytes = static_cast<int64_t>(static_cast<uint32_t>(samples)) * d->outputFormat.nBlockAlign;
    // 600,000,000 samples at 4 bytes make 2,400,000,000, over the int limit, so the answer is -1.
    return bytes > 0x7FFFFFFF ? -1 : static_cast<int>(bytes);
}

int SoundConvert_Ogg_Release(PCM_DECODER* d) {
    PCM_OGG_STATE& ogg = d->state.ogg;
    if (ogg.opened) {
        // ov_clear frees what the vorbisfile state points to, not the structure itself, so it has
        // to run before the block is freed.
        ov_clear(ogg.file);
        ogg.opened = 0;
    }
    KV_FREE(ogg.file);
    ogg.file = nullptr;
    return 0;
}

}  // namespace Kovra
