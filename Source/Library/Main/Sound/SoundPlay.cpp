// Playback buffers and the play controls: a memory sound plays its buffers in turn, so that as
// many plays as it has buffers can sound at once.
#include "Main/Sound/Sound.h"

#include "Main/Base/Base.h"
#include "Main/Base/Thread.h"
#include "Main/Windows/SoundWin.h"
#include "Main/System/WindowState.h"

#include <algorithm>

namespace Kovra {
namespace {
// While this is null, Sound_Pump runs the system message pump. A function set here takes its
// place.
int (*g_pump)() = nullptr;

// Callers turn null into -1, so an absent device and a handle that gives no entry look the same to
// them.
SOUNDHANDLE_ENTRY* Usable(HANDLE_ID handle) {
    if (!SoundWin_IsDevicePresent()) return nullptr;
    return Sound_Handle_Get(handle, 0);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffer layer.
int SoundBuffer_Create(PLAYBACK_BUFFER* b, int bytes, const WAVEFORMATEX* format, PLAYBACK_BUFFER* source) {
    // A valid buffer is refused, so it has to be released before it is created again.
    if (b->valid) return -1;
    if (source) {
        if (!source->valid) return -1;
        // A duplicate ignores the bytes passed in and takes its size from the source: 44100 blocks
        // of 4 bytes give 176400.
        bytes = source->length * source->format.nBlockAlign;
    }
    if (SoundBuffer_Platform_Create(b, bytes, format, source) == -1) return -1;
    b->loop = 0;
    if (source) {
        b->pan = source->pan;
        std::copy(source->channelVolume, source->channelVolume + SOUND_CHANNEL_VOLUMES, b->channelVolume);
        b->length = source->length;
        b->format = source->format;
    } else {
        b->pan = 0;
        std::fill(b->channelVolume, b->channelVolume + SOUND_CHANNEL_VOLUMES, 0);
        // The length counts whole blocks, not bytes, and a partial block at the end is dropped:
        // 176402 bytes at 4 per block give 44100.
        b->length = bytes / format->nBlockAlign;
        b->format = *format;
    }
    b->valid = 1;
    return 0;
}

// The 0 and the null format are never used as values here, because Create takes size and format
// from the source. The source itself must not be null.
int SoundBuffer_Duplicate(PLAYBACK_BUFFER* b, PLAYBACK_BUFFER* source) { return SoundBuffer_Create(b, 0, nullptr, source); }

int SoundBuffer_Release(PLAYBACK_BUFFER* b) {
    if (!b->valid) return -1;
    SoundBuffer_Platform_Release(b);
    b->valid = 0;
    return 0;
}

// The answer has three values, so callers must test for -1 before they read it as true or false.
int SoundBuffer_IsPlaying(PLAYBACK_BUFFER* b) { return b->valid ? SoundBuffer_Platform_IsPlaying(b) : -1; }

int SoundBuffer_Play(PLAYBACK_BUFFER* b, int loop) {
    if (!b->valid) return -1;
    // Kept in the buffer because Sound_Handles_PauseAll restarts a paused buffer with this same
    // loop setting.
    b->loop = loop;
    return SoundBuffer_Platform_Play(b, loop);
}

int SoundBuffer_Stop(PLAYBACK_BUFFER* b) { return b->valid ? SoundBuffer_Platform_Stop(b) : -1; }

int SoundBuffer_Lock(PLAYBACK_BUFFER* b, int offset, int bytes, void** first, int* firstBytes, void** second,
                     int* secondBytes) {
    if (!b->valid) return -1;
    return SoundBuffer_Platform_Lock(b, offset, bytes, first, firstBytes, second, secondBytes);
}

int SoundBuffer_Unlock(PLAYBACK_BUFFER* b, void* first, int firstBytes, void* second, int secondBytes) {
    if (!b->valid) return -1;
    return SoundBuffer_Platform_Unlock(b, first, firstBytes, second, secondBytes);
}

int SoundBuffer_GetPosition(PLAYBACK_BUFFER* b, int* position) {
    if (!b->valid) return -1;
    return SoundBuffer_Platform_GetPosition(b, position, nullptr);
}

int SoundBuffer_SetPosition(PLAYBACK_BUFFER* b, int position) {
    if (!b->valid) return -1;
    return SoundBuffer_Platform_SetPosition(b, position);
}

int SoundBuffer_GetFrequency(PLAYBACK_BUFFER* b, int* frequency) {
    if (!b->valid) return -1;
    return SoundBuffer_Platform_GetFrequency(b, frequency);
}

int SoundBuffer_ApplyVolumePan(PLAYBACK_BUFFER* b) {
    if (!b->valid) return -1;
    return SoundBuffer_Platform_ApplyVolume(b);
}

int SoundBuffer_SetAllVolumes(PLAYBACK_BUFFER* b, int volume) {
    if (!b->valid) return -1;
    std::fill(b->channelVolume, b->channelVolume + SOUND_CHANNEL_VOLUMES, volume);
    return SoundBuffer_Platform_ApplyVolume(b);
}

// ---------------------------------------------------------------------------------------------
// Play control.
int Sound_Play_PrepareBuffer(SOUNDHANDLE_ENTRY* e, int fromStart) {
    // A sound without buffers has nothing to prepare (and no buffer to index).
    if (e->bufferCount <= 0) return -1;
    // Read before the index moves on, so that a play that continues can start its new buffer where
    // the previous one stands.
    int position = 0;
    SoundBuffer_GetPosition(&e->buffers[e->currentBuffer], &position);
    // With 3 buffers the index runs 0, 1, 2, 0. With one buffer it comes back to the same buffer.
    if (++e->currentBuffer >= e->bufferCount) e->currentBuffer = 0;
    PLAYBACK_BUFFER* b = &e->buffers[e->currentBuffer];
    if (!b->valid) return -1;
    const int playing = SoundBuffer_IsPlaying(b);
    if (playing == -1) return -1;
    if (playing) {
        // The 1 tells PlaySoundHandle that this buffer already sounds and is to be left alone,
        // which it reports as success.
        if (fromStart == 0) return 1;
        SoundBuffer_Stop(b);
    }
    // Only a fromStart of exactly 1 rewinds. Other values take over the position read above.
    SoundBuffer_SetPosition(b, fromStart == 1 ? 0 : position);
    Sound_Buffer_ApplyEntrySettings(e, b);
    return 0;
}

// Plays rotate through the buffers, so each buffer takes the entry's current volumes, pan and
// frequency just before it sounds.
void Sound_Buffer_ApplyEntrySettings(SOUNDHANDLE_ENTRY* e, PLAYBACK_BUFFER* b) {
    std::copy(e->channelVolume, e->channelVolume + SOUND_CHANNEL_VOLUMES, b->channelVolume);
    SoundBuffer_ApplyVolumePan(b);
    // Only the buffer's copy is limited: an entry pan of 12000 reaches the buffer as 10000, and
    // the entry keeps 12000.
    b->pan = std::clamp(e->pan, -10000, 10000);
    SoundBuffer_ApplyVolumePan(b);
    SoundBuffer_Platform_SetFrequency(b, e->frequency);
}

// A nonzero result ends the wait in Sound_Play_Wait, even while the sound still plays.
int Sound_Pump() { return g_pump ? g_pump() : System_Messages_Pump(); }

// Takes the handle rather than the entry, so each pass looks the sound up again. If the pump's
// work deletes it, the status is no longer 1 and the wait ends.
void Sound_Play_Wait(HANDLE_ID handle) {
    while (Sound_Pump() == 0 && IsSoundHandlePlaying(handle) == 1) OsThread_SleepMs(1);
}

int PlaySoundHandle(HANDLE_ID handle, int playType, int fromStart) {
    // Waiting comes before the lookup, so no entry pointer is held while the window is inactive.
    if (!Window_IsActive()) Window_WaitWhileInactive();
    SOUNDHANDLE_ENTRY* e = Usable(handle);
    if (!e) return -1;
    if (e->kind == SOUND_KIND_STREAM) return Sound_Stream_Play(e, playType, fromStart);
    // A -1 is not returned here. The next condition refuses a sound without buffers, and
    // SoundBuffer_Play refuses an invalid one.
    if (Sound_Play_PrepareBuffer(e, fromStart) == 1) return 0;
    if (e->bufferCount <= 0 || SoundBuffer_Play(&e->buffers[e->currentBuffer], playType == PLAY_LOOPED) == -1)
        return -1;
    if (playType == PLAY_WAIT) Sound_Play_Wait(handle);
    return 0;
}

int StopSoundHandle(HANDLE_ID handle) {
    SOUNDHANDLE_ENTRY* e = Usable(handle);
    if (!e) return -1;
    if (e->kind == SOUND_KIND_STREAM) return Sound_Stream_Stop(e);
    return Sound_Handle_StopBuffers(e);
}

int Sound_Handle_StopBuffers(SOUNDHANDLE_ENTRY* e) {
    for (int i = 0; i < e->bufferCount; ++i) {
        // Clearing the pause memo keeps the resume after a deactivation from starting a stopped
        // sound again.
        e->pauseMemo[i] = 0;
        e->wasPlaying[i] = 0;
        const int playing = SoundBuffer_IsPlaying(&e->buffers[i]);
        if (playing == -1) return -1;
        if (playing) SoundBuffer_Stop(&e->buffers[i]);
    }
    return 0;
}

int IsSoundHandlePlaying(HANDLE_ID handle) {
    SOUNDHANDLE_ENTRY* e = Usable(handle);
    if (!e) return -1;
    if (e->kind == SOUND_KIND_STREAM) return Sound_Stream_IsPlaying(e);
    // A buffer held by the deactivation pause answers from what it was doing; every buffer is
    // asked, so a sound whose playing buffer is not the first still counts.
    for (int i = 0; i < e->bufferCount; ++i) {
        if (e->pauseMemo[i]) {
            if (e->wasPlaying[i]) return 1;
        } else if (SoundBuffer_IsPlaying(&e->buffers[i]) != 0) {
            return 1;
        }
    }
    return 0;
}

int GetSoundHandleFrequency(HANDLE_ID handle) {
    SOUNDHANDLE_ENTRY* e = Usable(handle);
    if (!e) return -1;
    // The index is checked before it selects a buffer. The result is 0 when no frequency can be
    // read and -1 when the handle is unusable.
    if (e->currentBuffer < 0 || e->currentBuffer >= SOUND_MAX_BUFFERS) return 0;
    int frequency = 0;
    if (SoundBuffer_GetFrequency(&e->buffers[e->currentBuffer], &frequency) == -1) return 0;
    return frequency;
}

int Sound_Handle_GetLengthSamples(HANDLE_ID handle) {
    SOUNDHANDLE_ENTRY* e = Usable(handle);
    if (!e) return -1;
    if (e->kind == SOUND_KIND_STREAM) return Sound_Stream_GetLengthSamples(e);
    // A sample here is one block across all channels: 176400 bytes at 4 per block give 44100. A
    // zero block size gives 0 instead of a division by zero.
    return e->format.nBlockAlign ? e->pcmSize / e->format.nBlockAlign : 0;
}

int Sound_SamplesToMs(int rate, int samples) {
    uint32_t product[4];
    // The product needs more than 32 bits above 4294967 samples, about 97 seconds at 44100 Hz. For
    // 66150 samples at that rate, 66150000 / 44100 gives 1500 ms.
    Util_Math_Multiply64(static_cast<uint32_t>(samples), 1000, product);
    return static_cast<int>(static_cast<uint32_t>(Util_Math_Divide128(product, static_cast<uint32_t>(rate))));
}

int GetSoundHandleLengthMs(HANDLE_ID handle) {
    SOUNDHANDLE_ENTRY* e = Usable(handle);
    if (!e) return -1;
    const int samples = Sound_Handle_GetLengthSamples(handle);
    // A failure must leave before the conversion, which would read -1 as a huge unsigned count.
    if (samples < 0) return -1;
    // Uses the rate of the data's format, so a changed playback frequency in the entry does not
    // alter the reported length.
    return Sound_SamplesToMs(static_cast<int>(e->format.nSamplesPerSec), samples);
}

namespace test {
// Passing null brings the system message pump back.
void Sound_SetPump(int (*pump)()) { g_pump = pump; }
}  // namespace test

}  // namespace Kovra
