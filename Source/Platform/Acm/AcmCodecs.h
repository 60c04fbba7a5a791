// The block codecs of our ACM: IMA ADPCM, Microsoft ADPCM, µ-law, A-law, PCM identity and
// WAVE_FORMAT_EXTENSIBLE with integer or float samples. Each turns whole source blocks into PCM
// of a fixed size per block, so stream sizes are exact.
#pragma once

#include "Platform/DirectSound/DirectSound.h"

#include <cstdint>

namespace win {

constexpr WORD WAVE_FORMAT_ADPCM = 0x02;
constexpr WORD WAVE_FORMAT_ALAW = 0x06;
constexpr WORD WAVE_FORMAT_MULAW = 0x07;
constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x11;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

namespace acm {

enum class BlockKind { Pcm, ImaAdpcm, MsAdpcm, MuLaw, ALaw, Float32 };

struct BlockCodec {
    BlockKind kind;
    int channels;
    int blockAlign;       // source bytes per block
    int samplesPerBlock;  // output frames per block
    int outputBits;       // 8, 16, 24 or 32
    int coefficientCount;  // Microsoft ADPCM's predictor pairs
    int16_t coefficients[256][2];
};

// Float samples to signed 16-bit: × 32768 truncated toward zero, saturated (NaN gives -32768).
int16_t FloatToPcm16(float value);

// Describes the codec for a source format block (its cbSize extra bytes follow it); false when no
// block codec here decodes it, or its fields do not fit together.
bool BlockCodec_Describe(const WAVEFORMATEX* source, BlockCodec* codec);
inline int BlockCodec_OutputBytes(const BlockCodec& c) { return c.samplesPerBlock * c.channels * c.outputBits / 8; }
// Decodes `blocks` whole blocks from `source` into `destination`; the number decoded, fewer when
// a block is damaged (a Microsoft ADPCM predictor index beyond the table), which ends the data.
int BlockCodec_Decode(const BlockCodec& codec, const uint8_t* source, int blocks, uint8_t* destination);

}  // namespace acm
}  // namespace win
