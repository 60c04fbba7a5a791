// Stream sounds: a data source with its own decoder and one playback buffer of one second used as
// a ring. Each refill decodes the next piece of the source ahead of the play cursor; at the end
// of the source a looped play starts the source over and any other play pads the ring with
// silence and stops once the cursor has passed the end of the data.
#include "Main/Sound/Sound.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/SoundWin.h"

#include <algorithm>
#include <cstring>

namespace Kovra {
namespace {
LOCK_RECORD* SoundLock() { return &HandleTypes[HTYPE_SOUND].lock; }

bool Running() { return g_Sound.started.load() && SoundWin_IsDevicePresent(); }

// The stream's playback buffer, null when it has none.
PLAYBACK_BUFFER* StreamBuffer(SOUNDHANDLE_ENTRY* e) { return e->buffers[0].valid ? &e->buffers[0] : nullptr; }

// Byte counts of the ring, in whole blocks of the format: 1/8 s, and 0.75 s rounded down (the
// first fill) or up (how far the guard cursor trails the write cursor). 64-bit intermediates:
// high rates with many channels overflow 32 bits.
int Eighth(const WAVEFORMATEX& f) {
    return static_cast<int>(int64_t{f.nBlockAlign} * ((int64_t{f.nAvgBytesPerSec} / 8) / f.nBlockAlign));
}
int FirstFill(const WAVEFORMATEX& f) {
    return static_cast<int>(int64_t{f.nBlockAlign} * ((int64_t{f.nAvgBytesPerSec} * 192 / 256) / f.nBlockAlign));
}
int GuardDistance(const WAVEFORMATEX& f) {
    const int64_t bytes = int64_t{f.nAvgBytesPerSec} * 192 / 256;
    return static_cast<int>(int64_t{f.nBlockAlign} * ((bytes + f.nBlockAlign - 1) / f.nBlockAlign));
}

// Back to the start of the data: the next play prepares the stream again from the beginning.
void ResetToStart(SOUND_STREAM_STATE& s) {
    s.loopPending = 0;
    s.ended = 0;
    s.readPosition = 0;
    s.playedBytes = 0;
    s.currentSource = 0;
    s.active = 0;
}

// The ring offset where the fill continues.
int FillOffset(const SOUND_STREAM_STATE& s, const STREAM_FILL& f) {
    int offset = f.free[0] > 0 ? f.start + f.written[0] : f.written[1];
    if (offset >= s.ringSize) offset -= s.ringSize;
    return offset;
}

void ReleaseSlot(STREAM_DATA_SLOT* slot, int closeSource) {
    SoundConvert_Release(&slot->decoder);
    if (closeSource && slot->kind == SOUND_CREATE_STREAM_FILE && slot->decoder.source.functions.Close)
        slot->decoder.source.functions.Close(slot->decoder.source.handle);
    if (slot->imageSource.handle) File_MemoryStream_Close(static_cast<MEMORY_STREAM*>(slot->imageSource.handle));
    KV_FREE(slot->image);
    std::memset(slot, 0, sizeof *slot);
}

// Stops the ring; a pause memo goes with it, so that the resume of a deactivation pause does not
// start it again. -1 when its status cannot be read.
int StopRing(SOUNDHANDLE_ENTRY* e) {
    PLAYBACK_BUFFER* b = StreamBuffer(e);
    if (!b) return 0;
    const int playing = SoundBuffer_IsPlaying(b);
    if (playing == -1) return -1;
    if (playing) SoundBuffer_Stop(b);
    e->pauseMemo[0] = 0;
    e->wasPlaying[0] = 0;
    return 0;
}

void Unlock(PLAYBACK_BUFFER* b, const STREAM_FILL& f) {
    SoundBuffer_Unlock(b, f.region[0], f.written[0], f.region[1], f.written[1]);
}

// Locks `bytes` of the ring at `offset` for a fill; false when the lock fails.
bool LockFill(PLAYBACK_BUFFER* b, int offset, int bytes, STREAM_FILL* f) {
    std::memset(f, 0, sizeof *f);
    f->start = offset;
    void *first = nullptr, *second = nullptr;
    int firstBytes = 0, secondBytes = 0;
    if (SoundBuffer_Lock(b, offset, bytes, &first, &firstBytes, &second, &secondBytes) == -1) return false;
    f->region[0] = static_cast<uint8_t*>(first);
    f->region[1] = static_cast<uint8_t*>(second);
    f->size[0] = f->free[0] = firstBytes;
    f->size[1] = f->free[1] = second ? secondBytes : 0;
    return true;
}

// Whether `p` lies in the span from `from` forward to `to` around the ring, ends included.
bool InSpan(int p, int from, int to) { return to > from ? (p >= from && p <= to) : (to < from && (p >= from || p <= to)); }
}  // namespace

int Sound_Source_ReadWhole(const STREAM_SOURCE* source, void** block, int* size) {
    const STREAM_FUNCTIONS& fn = source->functions;
    fn.Seek(source->handle, 0, 2);
    const int64_t bytes = fn.Tell(source->handle);
    fn.Seek(source->handle, 0, 0);
    void* data = bytes >= 0 && bytes <= 0x7FFFFFFF ? KV_ALLOC(static_cast<size_t>(bytes ? bytes : 1)) : nullptr;
    if (!data) {
        Log_Format_Write(u"ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    // A short read keeps only what arrived.
    const size_t got = bytes ? fn.Read(data, 1, static_cast<size_t>(bytes), source->handle) : 0;
    *block = data;
    *size = static_cast<int>(got);
    return 0;
}

int AddSreamSound(const SOUNDLOADING_PARAMS* params, const STREAM_SOURCE* source, HANDLE_ID handle, int createKind,
                  int* mayClose, HANDLE_ID, int onWorker) {
    if (!SoundWin_IsDevicePresent()) return -1;
    SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(handle, onWorker);
    if (!e || e->stream.sourceCount >= SOUND_STREAM_MAX_SOURCES) return -1;
    STREAM_DATA_SLOT* slot = &e->stream.sources[e->stream.sourceCount];
    std::memset(slot, 0, sizeof *slot);
    slot->kind = createKind;
    source->functions.Seek(source->handle, 0, 0);
    if (createKind == SOUND_CREATE_STREAM_FILE) {
        if (SoundConvert_Setup(&slot->decoder, source, params->skipFlags, params->bytesPerSample, params->oggVariant) ==
            -1) {
            Log_Format_Write(u"音声データのオープンに失敗しました");
            return -1;
        }
        *mayClose = 0;
    } else {
        void* image = nullptr;
        int size = 0;
        if (Sound_Source_ReadWhole(source, &image, &size) == -1) {
            Log_Format_Write(u"音声データの読み込みに失敗しました");
            return -1;
        }
        slot->image = static_cast<uint8_t*>(image);
        slot->imageSize = size;
        MEMORY_STREAM* memory = File_MemoryStream_Create(image, static_cast<size_t>(size));
        slot->imageSource = {*File_MemoryStream_GetFunctions(), memory};
        if (!memory || SoundConvert_Setup(&slot->decoder, &slot->imageSource, params->skipFlags,
                                          params->bytesPerSample, params->oggVariant) == -1) {
            ReleaseSlot(slot, 0);
            Log_Format_Write(u"音声データのオープンに失敗しました");
            return -1;
        }
        *mayClose = 1;
    }
    SoundConvert_GetFormat(&slot->decoder, &e->format);
    if (Sound_Buffers_Create(&e->format, 0, 1, 1, handle, onWorker) == -1) {
        ReleaseSlot(slot, 0);
        return -1;
    }
    e->stream.ringSize = e->buffers[0].length * e->format.nBlockAlign;
    e->frequency = static_cast<int32_t>(e->format.nSamplesPerSec);
    ++e->stream.sourceCount;
    int64_t total = 0;
    for (int i = 0; i < e->stream.sourceCount; ++i) {
        const int bytes = SoundConvert_GetTotalBytes(&e->stream.sources[i].decoder);
        if (bytes > 0) total += bytes / e->format.nBlockAlign;
    }
    e->stream.totalLength = static_cast<int32_t>(std::min<int64_t>(total, 0x7FFFFFFF));
    return 0;
}

int Sound_Stream_AddFile(const SOUNDLOADING_PARAMS* params, const char16_t* path, HANDLE_ID handle, int createKind,
                         HANDLE_ID shareWith, int onWorker) {
    if (!Sound_Handle_Get(handle, onWorker)) return -1;
    FileAccessHandle file = File_Access_Open(path, 0, 1, 0);
    if (!file) {
        Log_Format_Write(u"Sound File Open Error : %s \n", path);
        return -1;
    }
    const STREAM_SOURCE source = {*File_Access_GetStreamFunctions(), file};
    int mayClose = 0;
    if (AddSreamSound(params, &source, handle, createKind, &mayClose, shareWith, onWorker) == -1) {
        File_Access_Close(file);
        Log_Format_Write(u"Sound File Setup Error : %s \n", path);
        return -1;
    }
    if (mayClose) File_Access_Close(file);
    SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(handle, onWorker);
    e->stream.closeSource[e->stream.sourceCount - 1] = 1;
    return 0;
}

int Sound_Stream_AddImage(const SOUNDLOADING_PARAMS* params, const void* image, int size, HANDLE_ID handle,
                          int createKind, HANDLE_ID shareWith, int onWorker) {
    if (!Sound_Handle_Get(handle, onWorker)) return -1;
    MEMORY_STREAM* view = File_MemoryStream_Create(image, static_cast<size_t>(size));
    if (!view) {
        Log_Text_Write(u"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    const STREAM_SOURCE source = {*File_MemoryStream_GetFunctions(), view};
    // The view lives only as long as this call: the stream keeps a copy.
    if (createKind == SOUND_CREATE_STREAM_FILE) createKind = SOUND_CREATE_STREAM_IMAGE;
    int mayClose = 0;
    if (AddSreamSound(params, &source, handle, createKind, &mayClose, shareWith, onWorker) == -1) {
        File_MemoryStream_Close(view);
        Log_Text_Write(u"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        return -1;
    }
    if (mayClose) File_MemoryStream_Close(view);
    SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(handle, onWorker);
    e->stream.closeSource[e->stream.sourceCount - 1] = 1;
    return 0;
}

// Every stream routine works under the Sound lock: the sound thread refills while the main thread
// plays, stops and asks.
int Sound_Stream_Prepare(HANDLE_ID handle, int onWorker) {
    if (!Running()) return -1;
    KOVRA_LOCK(SoundLock());
    SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(handle, onWorker);
    PLAYBACK_BUFFER* b = e ? StreamBuffer(e) : nullptr;
    if (!e || e->kind != SOUND_KIND_STREAM || (!onWorker && Sound_Stream_IsPlaying(e) == 1) || !b ||
        e->stream.active) {
        KOVRA_UNLOCK(SoundLock());
        return 0;
    }
    SOUND_STREAM_STATE& s = e->stream;
    SoundBuffer_SetPosition(b, 0);
    s.writeCursor = SOUND_STREAM_UNWRITTEN;
    s.guardCursor = -1;
    s.lastCursor = 0;
    s.endReached = 0;
    if (s.currentSource < s.sourceCount)
        SoundConvert_SeekSample(&s.sources[s.currentSource].decoder, s.readPosition / e->format.nBlockAlign);
    s.active = 1;
    Sound_Stream_Refill(handle, onWorker);
    KOVRA_UNLOCK(SoundLock());
    return 0;
}

int Sound_Stream_Refill(HANDLE_ID handle, int onWorker) {
    if (!Running()) return -1;
    KOVRA_LOCK(SoundLock());
    auto finish = [&](int result) {
        KOVRA_UNLOCK(SoundLock());
        return result;
    };
    SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(handle, onWorker);
    if (!e) return finish(-1);
    if (e->kind != SOUND_KIND_STREAM || !StreamBuffer(e) || !e->stream.active) return finish(0);
    SOUND_STREAM_STATE& s = e->stream;
    PLAYBACK_BUFFER* b = StreamBuffer(e);
    const WAVEFORMATEX& f = e->format;
    Sound_Stream_TrackPosition(handle, -1, onWorker);

    int position = 0;
    if (s.endReached) {
        SoundBuffer_GetPosition(b, &position);
        const int w = s.endCursor, d = s.endDataOffset;
        // Past the data once the cursor leaves the span from W to D; when the data ended where
        // the cursor stood (an empty source), as soon as the cursor moves.
        const bool past = w < d ? (position < w || position > d) : w > d ? (d < position && position < w) : position != w;
        if (past) {
            SoundBuffer_Stop(b);
            s.endReached = 0;
            s.loopPending = 0;
            s.readPosition = 0;
            s.playedBytes = 0;
            s.currentSource = 0;
            s.active = 0;
            // A deactivation pause that caught the ring just now must not start it again.
            e->pauseMemo[0] = 0;
            e->wasPlaying[0] = 0;
            return finish(0);
        }
        if (!InSpan(position, s.guardCursor, s.writeCursor)) return finish(-1);
        STREAM_FILL fill;
        const int amount = Eighth(f);
        if (!LockFill(b, s.writeCursor, amount, &fill)) return finish(-1);
        Sound_Stream_FillSilence(e, &fill, amount);
        Unlock(b, fill);
        s.writeCursor += amount;
    } else {
        const int playing = SoundBuffer_IsPlaying(b);
        if (playing == -1) return finish(-1);
        const bool firstFill = s.writeCursor == SOUND_STREAM_UNWRITTEN;
        // A stopped or paused stream is not refilled.
        if (!playing && !firstFill) return finish(0);
        int amount, start;
        if (firstFill) {
            amount = FirstFill(f);
            start = 0;
        } else {
            SoundBuffer_GetPosition(b, &position);
            const int c = s.writeCursor, g = s.guardCursor;
            if (!InSpan(position, g, c)) return finish(-1);
            int64_t written = c, cursor = position;
            if (c < g) {
                written += s.ringSize;
                if (cursor < c) cursor += s.ringSize;
            }
            const int64_t ahead = (written - cursor) * 512 / f.nAvgBytesPerSec;
            amount = ahead < 192 ? static_cast<int>(int64_t{f.nBlockAlign} *
                                                    (((192 - ahead) * f.nAvgBytesPerSec / 512) / f.nBlockAlign))
                                 : Eighth(f);
            start = c;
        }
        STREAM_FILL fill;
        if (!LockFill(b, start, amount, &fill)) return finish(-1);
        int left = amount;
        while (left > 0 && !s.endReached) {
            const int got = s.currentSource < s.sourceCount
                                ? Sound_Stream_ReadIntoLock(&fill, &s.sources[s.currentSource].decoder, left)
                                : 0;
            if (got > 0) {
                left -= got;
                s.readPosition += got;
            } else if (Sound_Stream_OnSourceEnd(e, &fill, firstFill ? 0 : position) == -1) {
                break;
            }
        }
        Unlock(b, fill);
        const int written = amount - left;
        if (firstFill) {
            s.writeCursor = written;
            s.guardCursor = 0;
            return finish(0);
        }
        s.writeCursor += written;
    }
    if (s.writeCursor >= s.ringSize) s.writeCursor -= s.ringSize;
    s.guardCursor = s.writeCursor - GuardDistance(f);
    if (s.guardCursor < 0) s.guardCursor += s.ringSize;
    return finish(0);
}

int Sound_Stream_OnSourceEnd(SOUNDHANDLE_ENTRY* e, STREAM_FILL* fill, int cursor) {
    SOUND_STREAM_STATE& s = e->stream;
    const bool looped = s.playType == PLAY_LOOPED;
    // No data since the last restart: do not loop again in this pass.
    if (looped && s.loopPending) return -1;
    if (++s.currentSource < s.sourceCount) {
        SoundConvert_SeekSample(&s.sources[s.currentSource].decoder, 0);
        s.readPosition = 0;
        return 0;
    }
    s.ended = 1;
    if (looped) {
        s.currentSource = 0;
        s.loopRestartOffset = 0;
        s.loopPending = 1;
        s.loopDataOffset = FillOffset(s, *fill);
        s.readPosition = 0;
        SoundConvert_SeekSample(&s.sources[0].decoder, 0);
        return 0;
    }
    s.endReached = 1;
    s.endDataOffset = FillOffset(s, *fill);
    s.endCursor = cursor;
    Sound_Stream_FillSilence(e, fill, Eighth(e->format));
    return 0;
}

int Sound_Stream_ReadIntoLock(STREAM_FILL* fill, PCM_DECODER* decoder, int bytes) {
    int total = 0;
    while (bytes > 0) {
        const int r = fill->free[0] > 0 ? 0 : 1;
        if (fill->free[r] <= 0) break;
        const int n = std::min(fill->free[r], bytes);
        const int got = SoundConvert_Read(decoder, fill->region[r] + fill->written[r], n);
        if (got <= 0) break;
        fill->written[r] += got;
        fill->free[r] -= got;
        bytes -= got;
        total += got;
    }
    return total;
}

void Sound_Stream_FillSilence(SOUNDHANDLE_ENTRY* e, STREAM_FILL* fill, int bytes) {
    const int silence = e->format.wBitsPerSample == 8 ? 0x80 : 0;
    for (int r = 0; r < 2 && bytes > 0; ++r) {
        const int n = std::min(fill->free[r], bytes);
        if (n <= 0) continue;
        std::memset(fill->region[r] + fill->written[r], silence, static_cast<size_t>(n));
        fill->written[r] += n;
        fill->free[r] -= n;
        bytes -= n;
    }
}

int Sound_Stream_TrackPosition(HANDLE_ID handle, int cursor, int onWorker) {
    if (!SoundWin_IsDevicePresent()) return -1;
    KOVRA_LOCK(SoundLock());
    SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(handle, onWorker);
    PLAYBACK_BUFFER* b = e ? StreamBuffer(e) : nullptr;
    if (!e || !e->stream.active || !b) {
        KOVRA_UNLOCK(SoundLock());
        return e ? 0 : -1;
    }
    SOUND_STREAM_STATE& s = e->stream;
    int p = cursor;
    if (p == -1) SoundBuffer_GetPosition(b, &p);
    const int l = s.lastCursor, r = s.loopDataOffset;
    if (p != l) {
        const bool passed = l < p ? (l < r && r <= p) : (r > l || r < p);
        if (s.loopPending && passed) {
            s.playedBytes = (p >= r ? p - r : s.ringSize - r + p) + s.loopRestartOffset;
            s.loopPending = 0;
        } else {
            s.playedBytes += p > l ? p - l : s.ringSize - l + p;
        }
        s.lastCursor = p;
    }
    KOVRA_UNLOCK(SoundLock());
    return 0;
}

int Sound_Streams_RefillAll() {
    if (!SoundWin_IsDevicePresent()) return -1;
    KOVRA_LOCK(SoundLock());
    for (HANDLE_LINK* node = g_Sound.streamHead.next; node && node != &g_Sound.streamTail; node = node->next) {
        if (static_cast<SOUNDHANDLE_ENTRY*>(node->entry)->stream.active) Sound_Stream_Refill(node->handle, 0);
    }
    KOVRA_UNLOCK(SoundLock());
    return 0;
}

int Sound_Stream_Play(SOUNDHANDLE_ENTRY* e, int playType, int fromStart) {
    if (!Running()) return -1;
    const HANDLE_ID handle = e->header.handle;
    KOVRA_LOCK(SoundLock());
    PLAYBACK_BUFFER* b = StreamBuffer(e);
    SOUND_STREAM_STATE& s = e->stream;
    // A stream that plays is left alone when the play does not start over.
    if (!b || (fromStart == 0 && Sound_Stream_IsPlaying(e) == 1)) {
        KOVRA_UNLOCK(SoundLock());
        return -1;
    }
    Sound_Stream_Stop(e);
    if (((playType ^ s.playType) & 2) && s.ended) ResetToStart(s);
    if (fromStart == 1) {
        s.ended = 0;
        if (s.playedBytes != 0) ResetToStart(s);
    }
    s.playType = playType;
    Sound_Stream_Prepare(handle, 0);
    Sound_Buffer_ApplyEntrySettings(e, b);
    const int result = SoundBuffer_Play(b, 1);
    KOVRA_UNLOCK(SoundLock());
    if (result == -1) return -1;
    if (playType == PLAY_WAIT) Sound_Play_Wait(handle);
    return 0;
}

int Sound_Stream_Stop(SOUNDHANDLE_ENTRY* e) {
    if (!Running()) return -1;
    KOVRA_LOCK(SoundLock());
    Sound_Stream_TrackPosition(e->header.handle, -1, 1);
    const int result = StopRing(e);
    KOVRA_UNLOCK(SoundLock());
    return result;
}

// Under the Sound lock too: the refill that stops a stream at its end clears its pause memo.
int Sound_Stream_IsPlaying(SOUNDHANDLE_ENTRY* e) {
    KOVRA_LOCK(SoundLock());
    PLAYBACK_BUFFER* b = StreamBuffer(e);
    int playing = 0;
    if (b) playing = e->pauseMemo[0] ? (e->wasPlaying[0] ? 1 : 0) : (SoundBuffer_IsPlaying(b) != 0 ? 1 : 0);
    KOVRA_UNLOCK(SoundLock());
    return playing;
}

int Sound_Stream_GetLengthSamples(SOUNDHANDLE_ENTRY* e) { return e->stream.totalLength; }

void Sound_Stream_Release(SOUNDHANDLE_ENTRY* e) {
    StopRing(e);
    Handle_Link_Unlink(&e->stream.link);
    for (int i = 0; i < e->stream.sourceCount; ++i) ReleaseSlot(&e->stream.sources[i], e->stream.closeSource[i]);
    e->stream.sourceCount = 0;
    if (e->buffers[0].valid) SoundBuffer_Release(&e->buffers[0]);
}

}  // namespace Kovra
