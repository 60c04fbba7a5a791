// The Audio Compression Manager in the shape the sound converter calls it: format suggestion,
// conversion streams that turn whole source blocks into PCM, stream sizes and the format-size
// metric. Codecs: MPEG audio Layers I-III (libmpg123, fed whole frames), IMA and Microsoft ADPCM,
// µ-law, A-law, PCM identity and WAVE_FORMAT_EXTENSIBLE with integer or float samples.
#pragma once

#include "Platform/DirectSound/DirectSound.h"

#include <cstdint>

namespace win {

using MMRESULT = UINT;
struct AcmStream;
using HACMSTREAM = AcmStream*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_UNPREPARED = 514;

constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x10000;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x4;
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0;
constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x20000;

constexpr WORD WAVE_FORMAT_MPEG = 0x50;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x55;
constexpr WORD MPEGLAYER3_ID_MPEG = 1;
constexpr DWORD MPEGLAYER3_FLAG_PADDING_ISO = 0;
constexpr DWORD MPEGLAYER3_FLAG_PADDING_ON = 1;

// The published MPEG audio tables: bit rates in kbit/s by row (MPEG-1 Layers I, II, III; MPEG-2
// Layer I; MPEG-2 Layers II and III) and index, sample rates by version (MPEG-1, MPEG-2) and index.
inline constexpr short kMpegBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
inline constexpr int kMpegSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

#pragma pack(push, 1)
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);

struct ACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    uintptr_t dwUser;
    uint8_t* pbSrc;
    DWORD cbSrcLength;
    DWORD cbSrcLengthUsed;
    uintptr_t dwSrcUser;
    uint8_t* pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    uintptr_t dwDstUser;
    DWORD dwReservedDriver[10];
};

// Fills `destination` (cleared, its tag chosen by the flag) with the PCM format a codec turns
// `source` into: 16-bit, the source's channels and rate. ACMERR_NOTPOSSIBLE when no codec does.
MMRESULT acmFormatSuggest(void* driver, const WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD size,
                          DWORD flags);
MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* filter, uintptr_t callback, uintptr_t instance,
                       DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);
MMRESULT acmMetrics(void* object, UINT metric, void* value);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
// Converts whole source blocks (MPEG audio: whole frames) while their output fits the destination,
// and reports the bytes used on both sides.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
// The exact output size of `sourceBytes` for block codecs (whole blocks only); for MPEG audio an
// estimate from the format's byte rate that runs one frame over.
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD sourceBytes, DWORD* outputBytes, DWORD flags);

}  // namespace win
