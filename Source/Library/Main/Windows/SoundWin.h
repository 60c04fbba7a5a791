// The sound output back end over DirectSound: the device's start and end, and every operation
// the playback buffers need of their platform buffer.
#pragma once

#include "Main/Sound/Sound.h"

namespace Kovra {

// 0, or -1 when a device is already open or the device cannot be opened (logged).
int SoundWin_Start();
int SoundWin_End();
int SoundWin_IsDevicePresent();

// With `source`, the buffer takes the source's format. 0 or -1.
int SoundBuffer_Platform_Create(PLAYBACK_BUFFER* buffer, int bytes, const WAVEFORMATEX* format,
                                PLAYBACK_BUFFER* source);
int SoundBuffer_Platform_Release(PLAYBACK_BUFFER* buffer);
int SoundBuffer_Platform_HasObject(PLAYBACK_BUFFER* buffer);
int SoundBuffer_Platform_IsPlaying(PLAYBACK_BUFFER* buffer);  // 1, 0, or -1 without a status
int SoundBuffer_Platform_Lock(PLAYBACK_BUFFER* buffer, int offset, int bytes, void** first, int* firstBytes,
                              void** second, int* secondBytes);
int SoundBuffer_Platform_Unlock(PLAYBACK_BUFFER* buffer, void* first, int firstBytes, void* second,
                                int secondBytes);
int SoundBuffer_Platform_Play(PLAYBACK_BUFFER* buffer, int loop);
int SoundBuffer_Platform_Stop(PLAYBACK_BUFFER* buffer);
int SoundBuffer_Platform_GetPosition(PLAYBACK_BUFFER* buffer, int* play, int* write);
int SoundBuffer_Platform_SetPosition(PLAYBACK_BUFFER* buffer, int position);
int SoundBuffer_Platform_GetFrequency(PLAYBACK_BUFFER* buffer, int* frequency);
int SoundBuffer_Platform_SetFrequency(PLAYBACK_BUFFER* buffer, int frequency);  // 0: the data's own
int SoundBuffer_Platform_ApplyVolume(PLAYBACK_BUFFER* buffer);

// The conversion of eight channel volumes and a pan (hundredths of a decibel) into the one
// volume and pan a DirectSound buffer takes, for a buffer of `channels` channels.
void SoundWin_Volume_Convert(int channels, const int32_t volumes[SOUND_CHANNEL_VOLUMES], int pan, int* volume,
                             int* outPan);

}  // namespace Kovra
