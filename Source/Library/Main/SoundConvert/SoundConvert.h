// The PCM converter: one PCM_DECODER turns a sound file read through a STREAM_SOURCE into plain
// PCM, by the first method that accepts the data (the engine's own WAVE reader first). Every
// method serves the same reads, sample seeks and whole-file conversion from a decoded block.
#pragma once

#include "Main/File/File.h"
#include "Platform/DirectSound/DirectSound.h"

#include <cstdint>

struct OggVorbis_File;  // vorbisfile's decoder state

namespace win {
struct AcmStream;
}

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

// The Ogg Vorbis method: the vorbisfile decoder (allocated while opened) and the sample width.
struct PCM_OGG_STATE {
    int opened;
    OggVorbis_File* file;
    int bytesPerSample;
};

// The ACM method: the source format block, the main stream the reads come from and a spare one
// standing at the start of the data (a backward seek swaps them), the whole compressed data.
struct PCM_ACM_STATE {
    WAVEFORMATEX* sourceFormat;
    win::AcmStream* mainStream;
    win::AcmStream* spareStream;
    uint8_t* sourceData;
    int sourceSize;
    int mainSourcePosition;
    int totalSamples;  // sample frames when known (MPEG audio), -1 when not
    int spareSourcePosition;
    int spareOutputPosition;
    uint8_t* spareOutput;
};

// PCM in memory: every sample of the file decoded into one block at set-up.
struct PCM_MEMORY_STATE {
    uint8_t* block;
    uint32_t capacity;
    uint32_t held;
    int readPosition;
};

// The state of the method in use.
union PCM_METHOD_STATE {
    PCM_WAVE_STATE wave;
    PCM_OGG_STATE ogg;
    PCM_ACM_STATE acm;
    PCM_MEMORY_STATE memory;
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
// Reads RIFF chunk headers until one named `id` (its size into `size`), the others skipped with
// their pad byte; false when a header cannot be read whole, so a source at its end ends the scan.
bool SoundConvert_Riff_FindChunk(STREAM_SOURCE* source, const char* id, uint32_t* size);
// The float-to-16-bit rule: × 32768 truncated toward zero, saturated (NaN gives -32768).
int16_t SoundConvert_FloatToPcm16(float value);

// The Ogg Vorbis method (UseCLibOgg.cpp).
int SoundConvert_Ogg_Open(PCM_DECODER* decoder);
int SoundConvert_Ogg_Decode(PCM_DECODER* decoder);
// The same block decoded into `destination` (room for the conversion buffer's size) instead of
// the conversion buffer: its size in bytes, or -1 at the end. The buffer is left empty.
int SoundConvert_Ogg_DecodeInto(PCM_DECODER* decoder, uint8_t* destination);
int SoundConvert_Ogg_Seek(PCM_DECODER* decoder, int sample);
int SoundConvert_Ogg_TotalBytes(PCM_DECODER* decoder);
int SoundConvert_Ogg_Release(PCM_DECODER* decoder);

// What the MPEG audio frame-header parser reports.
struct MP3_FRAME_HEADER {
    uint8_t layerIndex;  // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t mpeg2;
    uint8_t bitRateIndex;
    uint8_t sampleRateIndex;
    uint8_t padding;
    uint8_t channels;
    int sampleRate;
    int bitRate;  // kbit/s
    int frameLength;  // bytes, header included
    int samplesPerFrame;
};

// The platform part (Windows/SoundConvertWin.cpp): start and end (the ACM functions), the tries
// after Ogg Vorbis (ACM WAVE, ACM MP3, DirectShow MP3, by the skip flags) and the dispatch of the
// ACM method.
int SoundConvert_Platform_Start();
int SoundConvert_Platform_End();
int SoundConvert_Platform_Open(PCM_DECODER* decoder, int skipFlags);
int SoundConvert_Platform_Decode(PCM_DECODER* decoder);
int SoundConvert_Platform_Seek(PCM_DECODER* decoder, int sample);
int SoundConvert_Platform_TotalBytes(PCM_DECODER* decoder);
int SoundConvert_Platform_Release(PCM_DECODER* decoder);
// 0, -1 for an invalid header, -2 when the bytes are no 12-bit frame sync.
int SoundConvert_Mp3_ParseFrameHeader(const uint8_t bytes[4], MP3_FRAME_HEADER* header);

}  // namespace Kovra
