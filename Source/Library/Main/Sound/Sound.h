// The sound front end's records and operations: sound handles and their loading, the playback
// buffers and the play controls, and the sound system's start, end and periodic work. The public
// functions are in Kovra.h.
#pragma once

#include "Kovra.h"
#include "Main/ASyncLoad.h"
#include "Main/Handle.h"
#include "Main/SoundConvert/SoundConvert.h"

#include <atomic>
#include <cstdint>

namespace Kovra {

constexpr int SOUND_MAX_BUFFERS = 10;
constexpr int SOUND_CHANNEL_VOLUMES = 8;
constexpr int SOUND_MAX_HANDLES = 32768;
constexpr int SOFTSOUND_MAX_HANDLES = 8192;
constexpr int MUSIC_MAX_HANDLES = 256;
// A memory sound lasting more whole seconds than this is streamed instead.
constexpr int SOUND_MEMORY_MAX_SECONDS = 180;

constexpr int SOUND_CREATE_MEMORY = 0;
constexpr int SOUND_CREATE_STREAM_IMAGE = 2;
constexpr int SOUND_CREATE_STREAM_FILE = 3;

constexpr int SOUND_KIND_MEMORY = 0;
constexpr int SOUND_KIND_STREAM = 1;

// The settings a sound is loaded with; copied into a queued load job as a byte block.
struct SOUNDLOADING_PARAMS {
    int32_t keep;  // 1: kept when all sounds are deleted
    int32_t createKind;
    int32_t skipFlags;  // DECODE_SKIP_*
    int32_t bytesPerSample;
    int32_t oggVariant;
};

// One platform sound buffer with the volume, pan and format it plays with.
struct PLAYBACK_BUFFER {
    int32_t valid;
    int32_t pan;
    int32_t channelVolume[SOUND_CHANNEL_VOLUMES];
    int32_t length;  // frames
    WAVEFORMATEX format;
    int32_t loop;  // the looping flag of the last play
    win::IDirectSoundBuffer* platform;
};

// What a stream sound keeps. Stream sounds are not built yet: no sound has a source, and the
// link is never in the stream list.
struct SOUND_STREAM_STATE {
    int32_t sourceCount;
    HANDLE_LINK link;
};

struct SOUNDHANDLE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int32_t keep;
    int32_t bufferCount;
    int32_t pauseMemo[SOUND_MAX_BUFFERS];
    int32_t wasPlaying[SOUND_MAX_BUFFERS];
    PLAYBACK_BUFFER buffers[SOUND_MAX_BUFFERS];
    WAVEFORMATEX format;
    int32_t kind;
    SOUND_STREAM_STATE stream;
    int32_t pcmSize;
    void* pcmBlock;
    int32_t* pcmReferences;
    int32_t currentBuffer;
    int32_t channelVolume[SOUND_CHANNEL_VOLUMES];
    int32_t pan;
    int32_t frequency;
};

// The global load settings: the fields of SOUNDLOADING_PARAMS but the keep flag.
struct SOUND_LOAD_DEFAULTS {
    int32_t createKind;
    int32_t skipFlags;
    int32_t bytesPerSample;
    int32_t oggVariant;
};

struct SOUND_SYSTEM_STATE {
    std::atomic<int> started;
    int outputSampleRate;  // 0 until start sets 44,100
    SOUND_LOAD_DEFAULTS load;
    HANDLE_LINK streamHead, streamTail;
    HANDLE_ID currentMusic;
};
extern SOUND_SYSTEM_STATE g_Sound;

// Loading.
int SoundLoadParams_InitDefault(SOUNDLOADING_PARAMS* params);
HANDLE_ID Sound_Handle_Allocate(int keep, int onWorker);
HANDLE_ID Sound_File_Load(const SOUNDLOADING_PARAMS* params, const char16_t* path, int bufferCount,
                          HANDLE_ID shareWith, int async, int onWorker);
int Sound_File_LoadJob(ASYNC_JOB* job);
int Sound_File_LoadInto(const SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const char16_t* fullPath,
                        int bufferCount, HANDLE_ID shareWith, int onWorker);
int Sound_File_ReadWhole(const char16_t* path, void** block, int* size);
int Sound_Memory_Setup(SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const void* image, int size,
                       int bufferCount, int onWorker);
int Sound_Buffers_Create(const WAVEFORMATEX* format, int bytes, int stream, int bufferCount, HANDLE_ID handle,
                         int onWorker);
// The entry of a usable "Sound" handle (null for an invalid one, or while its load is pending
// unless `onWorker`).
SOUNDHANDLE_ENTRY* Sound_Handle_Get(HANDLE_ID handle, int onWorker);

// The buffer layer: each refuses an invalid buffer with -1.
int SoundBuffer_Create(PLAYBACK_BUFFER* buffer, int bytes, const WAVEFORMATEX* format, PLAYBACK_BUFFER* source);
int SoundBuffer_Duplicate(PLAYBACK_BUFFER* buffer, PLAYBACK_BUFFER* source);
int SoundBuffer_Release(PLAYBACK_BUFFER* buffer);
int SoundBuffer_IsPlaying(PLAYBACK_BUFFER* buffer);
int SoundBuffer_Play(PLAYBACK_BUFFER* buffer, int loop);
int SoundBuffer_Stop(PLAYBACK_BUFFER* buffer);
int SoundBuffer_Lock(PLAYBACK_BUFFER* buffer, int offset, int bytes, void** first, int* firstBytes, void** second,
                     int* secondBytes);
int SoundBuffer_Unlock(PLAYBACK_BUFFER* buffer, void* first, int firstBytes, void* second, int secondBytes);
int SoundBuffer_GetPosition(PLAYBACK_BUFFER* buffer, int* position);
int SoundBuffer_SetPosition(PLAYBACK_BUFFER* buffer, int position);
int SoundBuffer_GetFrequency(PLAYBACK_BUFFER* buffer, int* frequency);
int SoundBuffer_ApplyVolumePan(PLAYBACK_BUFFER* buffer);
int SoundBuffer_SetAllVolumes(PLAYBACK_BUFFER* buffer, int volume);

// Play control.
// Stops every playing buffer of a memory sound and clears its pause memos; -1 when a buffer's
// status cannot be read (the later buffers are left as they are).
int Sound_Handle_StopBuffers(SOUNDHANDLE_ENTRY* entry);
int Sound_Play_PrepareBuffer(SOUNDHANDLE_ENTRY* entry, int fromStart);
int Sound_Handle_GetLengthSamples(HANDLE_ID handle);
int Sound_SamplesToMs(int rate, int samples);

// Stream sounds. Not built yet: adding a source refuses (-1), so no stream sound ever exists, and
// the operations on one refuse too.
int Sound_Stream_AddFile(const SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const char16_t* path, int onWorker);
int Sound_Stream_AddImage(const SOUNDLOADING_PARAMS* params, const void* image, int size, HANDLE_ID handle,
                          int createKind, HANDLE_ID shareWith, int onWorker);
int Sound_Stream_Prepare(HANDLE_ID handle, int onWorker);
int Sound_Stream_Play(SOUNDHANDLE_ENTRY* entry, int playType, int fromStart);
int Sound_Stream_Stop(SOUNDHANDLE_ENTRY* entry);
int Sound_Stream_IsPlaying(SOUNDHANDLE_ENTRY* entry);
int Sound_Stream_GetLengthSamples(SOUNDHANDLE_ENTRY* entry);

// The sound system.
int Sound_System_Start();
int Sound_System_End();
int Sound_Handle_OnCreate(HANDLE_ENTRY_HEADER* entry);
int Sound_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Sound_Handle_IsKept(HANDLE_ENTRY_HEADER* entry);
int SoftSound_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Music_Handle_InitEntry(HANDLE_ENTRY_HEADER* entry);
int Music_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry);
int Sound_Handles_PauseAll(int pause);
int Sound_SoftPlayers_PauseAll(int pause);
int Sound_Streams_RefillAll();
int Sound_PlayList_DropStopped();
int Sound_Handles_DeleteFinished();
int Sound_SoftPlayers_FeedAll();
int Sound_Music_PollAll();
int Sound_Music_ReleaseCurrent();
int Sound_Midi_OnMciNotify();
// The sound thread (not built yet: the front end's periodic work runs from the pump).
int SoundWin_Thread_Start();
int SoundWin_Thread_Stop();

namespace test {
// Replaces the message pump that PLAY_WAIT calls while it waits (null: System_Messages_Pump).
void Sound_SetPump(int (*pump)());
// Observes the pause and resume of all sounds and soft-sound players (operation name and
// argument); null: no observer.
void Sound_SetPauseObserver(void (*observer)(const char* operation, int argument));
}  // namespace test

}  // namespace Kovra
