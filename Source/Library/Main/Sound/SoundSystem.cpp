// The sound system's start and end, the callbacks of the "Sound" handle type, the pause and resume
// of all sounds on deactivation, and the periodic entry points of the pump.
#include "Main/Sound/Sound.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/SoundWin.h"

#include <atomic>

namespace Kovra {

SOUND_SYSTEM_STATE g_Sound = {{0}, 0, {0, 0, 2, 0}, {}, {}, -1};

namespace {
void (*g_pauseObserver)(const char*, int) = nullptr;

LOCK_RECORD* SoundLock() { return &HandleTypes[HTYPE_SOUND].lock; }

void UnregisterTypes() {
    Handle_Type_Unregister(HTYPE_SOUND);
    Handle_Type_Unregister(HTYPE_SOFTSOUND);
    Handle_Type_Unregister(HTYPE_MUSIC);
}

// 0 when the back end runs, else -1.
int Running() { return SoundWin_IsDevicePresent() ? 0 : -1; }
}  // namespace

int Sound_System_Start() {
    if (g_Sound.started.load()) return -1;
    if (g_Sound.outputSampleRate == 0) g_Sound.outputSampleRate = 44100;
    if (Handle_Type_Register(HTYPE_SOUND, sizeof(SOUNDHANDLE_ENTRY), SOUND_MAX_HANDLES, Sound_Handle_OnCreate,
                             Sound_Handle_OnDelete, u"Sound") != 0 ||
        Handle_Type_Register(HTYPE_SOFTSOUND, sizeof(HANDLE_ENTRY_HEADER), SOFTSOUND_MAX_HANDLES, nullptr,
                             SoftSound_Handle_OnDelete, u"SoftSound") != 0 ||
        Handle_Type_Register(HTYPE_MUSIC, sizeof(HANDLE_ENTRY_HEADER), MUSIC_MAX_HANDLES, Music_Handle_InitEntry,
                             Music_Handle_OnDelete, u"Music") != 0) {
        UnregisterTypes();
        return -1;
    }
    Handle_Link_InitList(&g_Sound.streamHead, &g_Sound.streamTail);
    // A back end that cannot start leaves no type behind; every sound operation then refuses.
    if (SoundWin_Start() == -1) {
        UnregisterTypes();
        return -1;
    }
    g_Sound.load.createKind = SOUND_CREATE_MEMORY;
    g_Sound.load.bytesPerSample = 2;
    g_Sound.started = 1;
    return SoundWin_Thread_Start();
}

int Sound_System_End() {
    if (!g_Sound.started.load()) return -1;
    if (SoundWin_Thread_Stop() == -1) return -1;
    Handle_Type_DeleteMatching(HTYPE_SOUND, Sound_Handle_IsKept);
    Handle_Type_DeleteMatching(HTYPE_SOFTSOUND, nullptr);
    Handle_Type_DeleteMatching(HTYPE_MUSIC, nullptr);
    UnregisterTypes();
    if (SoundWin_End() == -1) return -1;
    g_Sound.started = 0;
    return 0;
}

int Sound_Handle_OnCreate(HANDLE_ENTRY_HEADER* header) {
    auto* e = reinterpret_cast<SOUNDHANDLE_ENTRY*>(header);
    for (int32_t& v : e->channelVolume) v = 0;
    e->pan = 0;
    e->frequency = 0;
    e->stream.sourceCount = 0;
    return 0;
}

int Sound_Handle_OnDelete(HANDLE_ENTRY_HEADER* header) {
    auto* e = reinterpret_cast<SOUNDHANDLE_ENTRY*>(header);
    if (e->kind == SOUND_KIND_STREAM) {
        Sound_Stream_Release(e);
        return 0;
    }
    // Each release takes its voice off the mixer first, so a buffer still sounding is safe to go.
    if (e->buffers[0].valid) Sound_Handle_StopBuffers(e);
    for (int i = 0; i < e->bufferCount; ++i)
        if (e->buffers[i].valid) SoundBuffer_Release(&e->buffers[i]);
    if (e->pcmReferences && --*e->pcmReferences == 0) {
        KV_FREE(e->pcmBlock);
        KV_FREE(e->pcmReferences);
    }
    e->pcmBlock = nullptr;
    e->pcmReferences = nullptr;
    return 0;
}

int Sound_Handle_IsKept(HANDLE_ENTRY_HEADER* header) { return reinterpret_cast<SOUNDHANDLE_ENTRY*>(header)->keep; }

// This system makes no soft sounds and no music handles: their callbacks have nothing to free.
int SoftSound_Handle_OnDelete(HANDLE_ENTRY_HEADER*) { return 0; }
int Music_Handle_InitEntry(HANDLE_ENTRY_HEADER*) { return 0; }
int Music_Handle_OnDelete(HANDLE_ENTRY_HEADER*) { return 0; }

int Sound_Handles_PauseAll(int pause) {
    if (g_pauseObserver) g_pauseObserver("Sound_Handles_PauseAll", pause);
    if (!g_Sound.started.load() || Running() == -1) return -1;
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_SOUND];
    KOVRA_LOCK(SoundLock());
    for (HANDLE_LINK* node = table.head.next; node && node != &table.tail; node = node->next) {
        auto* e = static_cast<SOUNDHANDLE_ENTRY*>(node->entry);
        // A sound still loading on a worker has never played, and its buffers are being made.
        if (std::atomic_ref<int>(e->header.asyncLoadCount).load() != 0) continue;
        for (int i = 0; i < SOUND_MAX_BUFFERS; ++i) {
            PLAYBACK_BUFFER* b = &e->buffers[i];
            if (!b->valid || !SoundBuffer_Platform_HasObject(b)) continue;
            if (pause) {
                if (e->pauseMemo[i]) continue;
                const int playing = SoundBuffer_Platform_IsPlaying(b);
                if (playing == -1) continue;
                e->pauseMemo[i] = 1;
                e->wasPlaying[i] = playing;
                if (playing) SoundBuffer_Platform_Stop(b);
            } else if (e->pauseMemo[i]) {
                if (e->wasPlaying[i]) SoundBuffer_Platform_Play(b, b->loop);
                e->pauseMemo[i] = 0;
            }
        }
    }
    KOVRA_UNLOCK(SoundLock());
    return 0;
}

int Sound_SoftPlayers_PauseAll(int pause) {
    if (g_pauseObserver) g_pauseObserver("Sound_SoftPlayers_PauseAll", pause);
    if (!g_Sound.started.load() || Running() == -1) return -1;
    LOCK_RECORD* lock = &HandleTypes[HTYPE_SOFTSOUND].lock;
    KOVRA_LOCK(lock);
    KOVRA_UNLOCK(lock);
    return 0;
}

int Sound_PlayList_DropStopped() {
    if (Running() == -1) return -1;
    KOVRA_LOCK(SoundLock());
    KOVRA_UNLOCK(SoundLock());
    return 0;
}

int Sound_Handles_DeleteFinished() {
    if (Running() == -1) return -1;
    KOVRA_LOCK(SoundLock());
    KOVRA_UNLOCK(SoundLock());
    return 0;
}

int Sound_SoftPlayers_FeedAll() { return Running(); }

int Sound_Music_PollAll() {
    if (Running() == -1 || !HandleTypes[HTYPE_MUSIC].registered) return -1;
    return 0;
}

int Sound_Music_ReleaseCurrent() { return 0; }

namespace test {
void Sound_SetPauseObserver(void (*observer)(const char*, int)) { g_pauseObserver = observer; }
}  // namespace test

}  // namespace Kovra
