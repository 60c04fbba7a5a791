// The PCM converter: one PCM_DECODER turns a sound file read through a STREAM_SOURCE into plain
// PCM, by the first method that accepts the data (the engine's own WAVE reader first). Every
// method serves the same reads, sample seeks and whole-file conversion from a decoded block.
#pragma once

#include "Main/File/File.h"
#include "Platform/DirectSound/DirectSound.h"

#include <cstdint>

namespace Kovra {

using WAVEFORMATEX = win::WAVEFORMATEX;

// Decoders a set-up leaves out (the decode-skip flags of the load settings).
constexpr int DECODE_SKIP_WAVE = 0x01;
constexpr int DECODE_SKIP_OGG = 0x02;
constexpr int DECODE_SKIP_ACM_WAVE = 0x04;
constexpr int DECODE_SKIP_ACM_MP3 = 0x08;
constexpr int DECODE_SKIP_DSHOW_MP3 = 0x10;

// Methods.
constexpr int PCM_METHOD_WAVE = 0;
constexpr int PCM_METHOD_OGG = 1;
constexpr int PCM_METHOD_ACM = 2;
constexpr int PCM_METHOD_MEMORY = 3;

// The WAVE method: the float staging block (null for PCM data) and the source's format as its
// "fmt " chunk gives it (the first 18 bytes; a longer chunk is cut).
struct PCM_WAVE_STATE {
    float* staging;
    int stagingSize;
    WAVEFORMATEX sourceFormat;
};

// The state of the method in use. The other methods add theirs here.
union PCM_METHOD_STATE {
    PCM_WAVE_STATE wave;
};

// Cleared to zero by its owner before the first set-up.
struct PCM_DECODER {
    int initialised;
    int atEnd;  // set by a read that met the end of the data, cleared by every seek
    int method;
    STREAM_SOURCE source;  // a copy of the caller's; never closed here
    int formatChunkPosition;
    int formatChunkSize;
    int dataStart;
    int dataSize;
    WAVEFORMATEX outputFormat;  // always PCM
    PCM_METHOD_STATE state;
    uint8_t* buffer;  // decoded PCM not yet delivered starts at readPosition
    int bufferSize;
    int fill;
    int readPosition;
    int outputPosition;  // bytes of output before the next byte a read delivers
    int bytesPerSample;
    int oggVariant;
};

int SoundConvert_Start();
int SoundConvert_End();
int SoundConvert_IsStarted();
// 0 once a method accepts the source and reading stands at its start; -1 (nothing held) when none
// does or the conversion buffer cannot be had.
int SoundConvert_Setup(PCM_DECODER* decoder, const STREAM_SOURCE* source, int skipFlags, int bytesPerSample,
                       int oggVariant);
int SoundConvert_GetFormat(PCM_DECODER* decoder, WAVEFORMATEX* format);
int SoundConvert_GetTotalBytes(PCM_DECODER* decoder);
// The bytes delivered (fewer than asked at the end of the data), -1 when not set up.
int SoundConvert_Read(PCM_DECODER* decoder, void* destination, int bytes);
int SoundConvert_SeekSample(PCM_DECODER* decoder, int sample);
// Decodes the whole source into a new block the caller frees with the engine allocator.
int SoundConvert_ConvertWhole(PCM_DECODER* decoder, WAVEFORMATEX* format, void** block, int* bytes);
int SoundConvert_Release(PCM_DECODER* decoder);

// The WAVE method (SoundConvertWave.cpp).
int SoundConvert_Wave_Open(PCM_DECODER* decoder);
int SoundConvert_Wave_Decode(PCM_DECODER* decoder);
int SoundConvert_Wave_Seek(PCM_DECODER* decoder, int sample);
int SoundConvert_Wave_TotalBytes(PCM_DECODER* decoder);
int SoundConvert_Wave_Release(PCM_DECODER* decoder);
// The float-to-16-bit rule: × 32768 truncated toward zero, saturated (NaN gives -32768).
int16_t SoundConvert_FloatToPcm16(float value);

// The platform part (Windows/SoundConvertWin.cpp): start and end, and the tries after the WAVE
// reader: Ogg Vorbis, then the ACM WAVE, ACM MP3 and DirectShow MP3 decoders by the skip flags.
int SoundConvert_Platform_Start();
int SoundConvert_Platform_End();
int SoundConvert_Ogg_Open(PCM_DECODER* decoder);
int SoundConvert_Platform_Open(PCM_DECODER* decoder, int skipFlags);

}  // namespace Kovra
