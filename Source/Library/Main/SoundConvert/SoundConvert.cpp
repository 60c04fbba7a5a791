// The converter's front end: the order of the tries, the conversion buffer, and the read, seek,
// whole-file conversion and release common to every method.
#include "Main/SoundConvert/SoundConvert.h"

#include "Main/Base/Base.h"
#include "Main/Memory/Memory.h"

#include <algorithm>
#include <cstring>

namespace Kovra {
namespace {
// Set between a successful SoundConvert_Start and SoundConvert_End. It is a flag, not a count, so
// a second start returns -1 and one end undoes the start.
int g_started = 0;

// Origin 0 counts from the start of the source. A try that refuses the data has already read some
// of it, so the next try needs this first.
int Rewind(PCM_DECODER* d) { return d->source.functions.Seek(d->source.handle, 0, 0); }

// The method's one block into the conversion buffer: 0 with fill set, -1 at the end.
int DecodeBlock(PCM_DECODER* d) {
    // ACM and memory decoders (methods 2 and 3) both take the default; the platform part tells
    // them apart.
    switch (d->method) {
    case PCM_METHOD_WAVE: return SoundConvert_Wave_Decode(d);
    case PCM_METHOD_OGG: return SoundConvert_Ogg_Decode(d);
    default: return SoundConvert_Platform_Decode(d);
    }
}

int ReleaseMethod(PCM_DECODER* d) {
    switch (d->method) {
    case PCM_METHOD_WAVE: return SoundConvert_Wave_Release(d);
    case PCM_METHOD_OGG: return SoundConvert_Ogg_Release(d);
    default: return SoundConvert_Platform_Release(d);
    }
}
}  // namespace

int SoundConvert_Start() {
    if (g_started) return -1;
    // The flag is set only after the platform start succeeds, so a failed start can be tried
    // again.
    if (SoundConvert_Platform_Start() == -1) return -1;
    g_started = 1;
    return 0;
}

int SoundConvert_End() {
    if (!g_started) return -1;
    SoundConvert_Platform_End();
    g_started = 0;
    return 0;
}

int SoundConvert_IsStarted() { return g_started; }

int SoundConvert_Setup(PCM_DECODER* d, const STREAM_SOURCE* source, int skipFlags, int bytesPerSample,
                       int oggVariant) {
    if (!d || !source) return -1;
    d->bytesPerSample = bytesPerSample;
    d->oggVariant = oggVariant;
    // Copied before the tries because each one reads through this copy. The Ogg method also hands
    // its address to vorbisfile, so the decoder must not move in memory until it is released.
    d->source = *source;
    Rewind(d);
    bool accepted = false;
    // A set flag leaves the try out: with skipFlags 3, both WAVE and Ogg are passed over and the
    // platform methods come first.
    if (!(skipFlags & DECODE_SKIP_WAVE)) {
        accepted = SoundConvert_Wave_Open(d) == 0;
        if (!accepted) Rewind(d);
    }
    if (!accepted && !(skipFlags & DECODE_SKIP_OGG)) {
        accepted = SoundConvert_Ogg_Open(d) == 0;
        if (!accepted) Rewind(d);
    }
    if (!accepted) accepted = SoundConvert_Platform_Open(d, skipFlags) == 0;
    if (!accepted) return -1;

    // Stays 0 until the buffer exists, so a read or release of a half-built decoder returns -1.
    d->initialised = 0;
    d->atEnd = 0;
    d->buffer = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(d->bufferSize)));
    if (!d->buffer) {
        // SoundConvert_Release would refuse here, as initialised is still 0, so the method's own
        // state is released directly.
        ReleaseMethod(d);
        return -1;
    }
    d->fill = 0;
    d->readPosition = 0;
    d->outputPosition = 0;
    d->initialised = 1;
    return 0;
}

int SoundConvert_GetFormat(PCM_DECODER* d, WAVEFORMATEX* format) {
    *format = d->outputFormat;
    return 0;
}

int SoundConvert_GetTotalBytes(PCM_DECODER* d) {
    switch (d->method) {
    case PCM_METHOD_WAVE: return SoundConvert_Wave_TotalBytes(d);
    case PCM_METHOD_OGG: return SoundConvert_Ogg_TotalBytes(d);
    default: return SoundConvert_Platform_TotalBytes(d);
    }
}

// Alternates between decoding a block when the buffer is empty and copying from it. With 100 bytes
// left over and 250 asked for, it copies the 100, decodes a block, then copies 150 from its start;
// the rest waits for the next read.
int SoundConvert_Read(PCM_DECODER* d, void* destination, int bytes) {
    if (!d->initialised) return -1;
    if (d->atEnd || bytes <= 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    int delivered = 0;
    while (delivered < bytes) {
        // Whole Ogg Vorbis blocks go straight to the caller, without the conversion buffer.
        if (d->fill == 0 && d->method == PCM_METHOD_OGG && bytes - delivered >= d->bufferSize) {
            // The caller must have room for a full block, since its size is known only after
            // decoding. If 10,000 bytes are asked for and blocks come full at 4,096, two go direct
            // and the last 1,808 bytes pass through the buffer, leaving 2,288 there.
            d->readPosition = 0;
            const int got = SoundConvert_Ogg_DecodeInto(d, out + delivered);
            if (got < 0) {
                // What was delivered before the end is still returned; later reads give 0 while
                // the flag stands.
                d->atEnd = 1;
                return delivered;
            }
            d->outputPosition += got;
            delivered += got;
            continue;
        }
        if (d->fill == 0) {
            d->readPosition = 0;
            if (DecodeBlock(d) == -1) {
                d->atEnd = 1;
                return delivered;
            }
        }
        int n = std::min(d->fill, bytes - delivered);
        std::memcpy(out + delivered, d->buffer + d->readPosition, static_cast<size_t>(n));
        d->fill -= n;
        d->readPosition += n;
        d->outputPosition += n;
        delivered += n;
    }
    return delivered;
}

int SoundConvert_SeekSample(PCM_DECODER* d, int sample) {
    // Widened before multiplying: sample 600,000,000 at 4 bytes a frame is 2,400,000,000, more
    // than an int holds.
    const int64_t target = int64_t{sample} * d->outputFormat.nBlockAlign;
    const int64_t distance = target - d->outputPosition;
    // A target less than 16 bytes away counts as reached. With 4-byte frames and output at 0,
    // sample 3 (12 bytes) returns here, while sample 4 (16 bytes) goes to the method.
    if (distance > -16 && distance < 16) return 0;
    int result = 0;
    switch (d->method) {
    case PCM_METHOD_WAVE: result = SoundConvert_Wave_Seek(d, sample); break;
    case PCM_METHOD_OGG: result = SoundConvert_Ogg_Seek(d, sample); break;
    default: result = SoundConvert_Platform_Seek(d, sample); break;
    }
    d->atEnd = 0;
    return result;
}

int SoundConvert_ConvertWhole(PCM_DECODER* d, WAVEFORMATEX* format, void** block, int* bytes) {
    if (!d->initialised) return -1;
    const int total = SoundConvert_GetTotalBytes(d);
    // The Ogg method gives -1 when the output would not fit in an int.
    if (total < 0) return -1;
    auto* data = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(total)));
    if (!data) return -1;
    SoundConvert_SeekSample(d, 0);
    int size;
    if (d->method == PCM_METHOD_WAVE && !d->state.wave.staging) {
        // PCM straight from the source, which stands at the data start. A source that ends early
        // gives what it holds, in whole frames.
        size_t got = d->source.functions.Read(data, 1, static_cast<size_t>(total), d->source.handle);
        // With 4-byte frames, 1,003 bytes read become 1,000.
        size = static_cast<int>(got - got % d->outputFormat.nBlockAlign);
    } else if (d->method == PCM_METHOD_MEMORY && d->fill == 0 && !d->atEnd) {
        // PCM decoded whole at set-up: copied once, straight from that block, as the reads would
        // deliver it.
        PCM_MEMORY_STATE& m = d->state.memory;
        // Signed 64-bit arithmetic lets a read position beyond held come out negative, which is
        // then raised to 0. With total 1,000, held 900 and position 0, size is 900 and the decoder
        // is marked as at its end.
        size = static_cast<int>(std::min<int64_t>(total, int64_t{m.held} - m.readPosition));
        if (size > 0) std::memcpy(data, m.block + m.readPosition, static_cast<size_t>(size));
        size = std::max(size, 0);
        m.readPosition += size;
        d->outputPosition += size;
        if (size < total) d->atEnd = 1;
    } else {
        // Float WAVE, Ogg and ACM data need converting block by block; size is what really came,
        // which may be less than total.
        size = SoundConvert_Read(d, data, total);
    }
    *format = d->outputFormat;
    *block = data;
    *bytes = size;
    return 0;
}

int SoundConvert_Release(PCM_DECODER* d) {
    if (!d->initialised) return -1;
    KV_FREE(d->buffer);
    d->buffer = nullptr;
    ReleaseMethod(d);
    d->initialised = 0;
    return 0;
}

}  // namespace Kovra
