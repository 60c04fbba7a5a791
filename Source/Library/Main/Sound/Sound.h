// The sound front end's records and operations: sound handles and their loading, the playback
// buffers and the play controls, and the sound system's start, end and periodic work. The public
// functions are in Kovra.h.
#pragma once

#include "Kovra.h"
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Handle/Handle.h"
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

constexpr int SOUND_STREAM_MAX_SOURCES = 3;
// The write cursor of a stream prepared but not yet filled.
constexpr int SOUND_STREAM_UNWRITTEN = -800;

// One data source of a stream sound: a copy of the file in memory (kind 2) or the caller's open
// stream (kind 3), and the decoder that reads it.
struct STREAM_DATA_SLOT {
    int32_t kind;
    uint8_t* image;  // kind 2: owned by the slot
    int32_t imageSize;
    STREAM_SOURCE imageSource;  // a memory stream over the image; its handle is null for kind 3
    PCM_DECODER decoder;
};

// What a stream sound keeps: its sources and the state of its one-second ring buffer.
struct SOUND_STREAM_STATE {
    int32_t playType;  // of the last play
    int32_t ringSize;  // bytes: one second in whole blocks
    int32_t writeCursor;  // SOUND_STREAM_UNWRITTEN until the first fill
    int32_t guardCursor;  // 0.75 s behind the write cursor; -1 after preparing
    STREAM_DATA_SLOT sources[SOUND_STREAM_MAX_SOURCES];
    uint8_t closeSource[SOUND_STREAM_MAX_SOURCES];
    int32_t sourceCount;
    int32_t currentSource;  // one past the last after a play without looping came to its end
    int32_t readPosition;  // bytes of PCM read from the current source
    int32_t totalLength;  // samples of all sources
    int32_t playedBytes;
    int32_t lastCursor;
    uint8_t active;
    uint8_t endReached;
    uint8_t loopPending;
    uint8_t ended;
    int32_t loopRestartOffset;
    int32_t endDataOffset;
    int32_t endCursor;
    int32_t loopDataOffset;
    HANDLE_LINK link;
};

// One refill's view of the locked ring: two regions (the second wraps to the ring's start),
// filled first to second.
struct STREAM_FILL {
    int32_t start;
    uint8_t* region[2];
    int32_t size[2];
    int32_t written[2];
    int32_t free[2];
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

// Stream sounds.
int Sound_Stream_AddFile(const SOUNDLOADING_PARAMS* params, const char16_t* path, HANDLE_ID handle, int createKind,
                         HANDLE_ID shareWith, int onWorker);
int Sound_Stream_AddImage(const SOUNDLOADING_PARAMS* params, const void* image, int size, HANDLE_ID handle,
                          int createKind, HANDLE_ID shareWith, int onWorker);
// Sets up the next source slot over `source`; `mayClose` tells whether the caller may close its
// source now (1: the data was copied) or must leave it to the sound (0).
int AddSreamSound(const SOUNDLOADING_PARAMS* params, const STREAM_SOURCE* source, HANDLE_ID handle, int createKind,
                  int* mayClose, HANDLE_ID shareWith, int onWorker);
int Sound_Source_ReadWhole(const STREAM_SOURCE* source, void** block, int* size);
int Sound_Stream_Prepare(HANDLE_ID handle, int onWorker);
// 0, or -1 when nothing could be written because the play cursor lies outside the span the ring
// expects it in.
int Sound_Stream_Refill(HANDLE_ID handle, int onWorker);
int Sound_Stream_TrackPosition(HANDLE_ID handle, int cursor, int onWorker);
int Sound_Stream_OnSourceEnd(SOUNDHANDLE_ENTRY* entry, STREAM_FILL* fill, int cursor);
int Sound_Stream_ReadIntoLock(STREAM_FILL* fill, PCM_DECODER* decoder, int bytes);
void Sound_Stream_FillSilence(SOUNDHANDLE_ENTRY* entry, STREAM_FILL* fill, int bytes);
int Sound_Stream_Play(SOUNDHANDLE_ENTRY* entry, int playType, int fromStart);
int Sound_Stream_Stop(SOUNDHANDLE_ENTRY* entry);
int Sound_Stream_IsPlaying(SOUNDHANDLE_ENTRY* entry);
int Sound_Stream_GetLengthSamples(SOUNDHANDLE_ENTRY* entry);
// The delete callback's part for a stream: stops it, unlinks it, releases its sources and buffer.
void Sound_Stream_Release(SOUNDHANDLE_ENTRY* entry);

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
// The sound thread: stream refills every 10 ms on machines with more than one logical processor.
int SoundWin_Thread_Start();
int SoundWin_Thread_Stop();
// MIDI under MCI: the notify handler's replay or close, the stop and the playing flag.
int SoundWin_Midi_Stop(HANDLE_ENTRY_HEADER* music);
int SoundWin_Midi_IsPlaying(HANDLE_ENTRY_HEADER* music);

// Hands the entry's channel volumes, pan and frequency to a buffer about to play.
void Sound_Buffer_ApplyEntrySettings(SOUNDHANDLE_ENTRY* entry, PLAYBACK_BUFFER* buffer);
// PLAY_WAIT's wait: pumps and sleeps 1 ms while the sound plays, until the pump reports the end.
void Sound_Play_Wait(HANDLE_ID handle);
// The message pump as the sound code runs it (replaceable in tests): non-zero once the program is
// to end.
int Sound_Pump();

namespace test {
// Replaces the message pump that PLAY_WAIT and the thread stop call (null: System_Messages_Pump).
void Sound_SetPump(int (*pump)());
// Replaces the MCI command sender (null: winmm's, which reports MIDI as unavailable), and sets
// the MIDI state a piece would have left.
void Sound_SetMciSend(uint32_t (*send)(uint32_t device, uint32_t message, uintptr_t flags, uintptr_t parameters));
void Sound_Midi_SetState(int loop, int playing);
int Sound_Midi_Playing();
// Whether the sound thread runs.
bool Sound_Thread_Running();
// Observes the pause and resume of all sounds and soft-sound players (operation name and
// argument); null: no observer.
void Sound_SetPauseObserver(void (*observer)(const char* operation, int argument));
}  // namespace test

}  // namespace Kovra
