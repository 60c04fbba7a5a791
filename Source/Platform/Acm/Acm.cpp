// Our ACM: the conversion streams and their codecs. MPEG audio goes through libmpg123 in feed
// mode, one whole frame at a time, without read-ahead (so every frame fed comes out at once), with
// the Info frame decoded as a silent frame and without gapless trimming, so that the output is
// exactly frames × samples per frame. The block codecs are in AcmCodecs.cpp.
#include "Platform/Acm/Acm.h"

#include "Platform/Acm/AcmCodecs.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace win {

struct AcmStream {
    WAVEFORMATEX source;
    WAVEFORMATEX destination;
    mpg123_handle* mpeg;  // null for a block codec
    acm::BlockCodec block;
};

namespace {
bool IsMpeg(WORD tag) { return tag == WAVE_FORMAT_MPEG || tag == WAVE_FORMAT_MPEGLAYER3; }

bool DecodableMpeg(const WAVEFORMATEX& f) {
    return IsMpeg(f.wFormatTag) && (f.nChannels == 1 || f.nChannels == 2) && f.nSamplesPerSec > 0 &&
           f.nSamplesPerSec <= 48000;
}

// What a codec turns `f` into: the source's channels and rate, 16-bit but for integer samples,
// which keep their width. False when no codec takes `f`.
bool SuggestedPcm(const WAVEFORMATEX& f, WAVEFORMATEX* out, acm::BlockCodec* codec) {
    *out = WAVEFORMATEX{};
    int bits = 16;
    if (!DecodableMpeg(f)) {
        if (!acm::BlockCodec_Describe(&f, codec)) return false;
        bits = codec->outputBits;
    }
    out->wFormatTag = WAVE_FORMAT_PCM;
    out->nChannels = f.nChannels;
    out->nSamplesPerSec = f.nSamplesPerSec;
    out->wBitsPerSample = static_cast<WORD>(bits);
    out->nBlockAlign = static_cast<WORD>(out->nChannels * bits / 8);
    out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
    return true;
}

void StartMpg123() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

mpg123_handle* OpenMpeg(const WAVEFORMATEX& f) {
    StartMpg123();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return nullptr;
    bool ok = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0) ==
                  MPG123_OK &&
              mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0) == MPG123_OK &&
              mpg123_format_none(h) == MPG123_OK &&
              mpg123_format(h, static_cast<long>(f.nSamplesPerSec), f.nChannels, MPG123_ENC_SIGNED_16) == MPG123_OK &&
              mpg123_open_feed(h) == MPG123_OK;
    if (!ok) {
        mpg123_delete(h);
        return nullptr;
    }
    return h;
}

// The length and the sample count of the MPEG audio frame whose header starts at `p`, as the
// decoder sees it; false for anything that is not a frame header of the stream's kind.
bool MpegFrame(const uint8_t* p, int* length, int* samples) {
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    const int layer = 3 - ((p[1] >> 1) & 3);
    const int mpeg2 = (p[1] & 0x08) ? 0 : 1;
    const int rateIndex = p[2] >> 4, hzIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    if (layer == 3 || rateIndex == 0 || rateIndex == 15 || hzIndex == 3) return false;
    const int kbit = kMpegBitRates[mpeg2 ? (layer == 0 ? 3 : 4) : layer][rateIndex];
    const int hz = kMpegSampleRates[mpeg2][hzIndex];
    if (layer == 0) {
        *samples = 384;
        *length = (12000 * kbit / hz + padding) * 4;
    } else if (layer == 2 && mpeg2) {
        *samples = 576;
        *length = 72000 * kbit / hz + padding;
    } else {
        *samples = 1152;
        *length = 144000 * kbit / hz + padding;
    }
    return true;
}

// Feeds whole frames while they and their output fit; returns the source bytes used.
DWORD ConvertMpeg(AcmStream* s, const uint8_t* src, DWORD srcLength, uint8_t* dst, DWORD dstLength,
                  DWORD* produced) {
    DWORD used = 0, out = 0;
    const DWORD frameBytesPerSample = s->destination.nBlockAlign;
    int length, samples;
    while (srcLength - used >= 4 && MpegFrame(src + used, &length, &samples)) {
        if (static_cast<DWORD>(length) > srcLength - used) break;
        if (static_cast<DWORD>(samples) * frameBytesPerSample > dstLength - out) break;
        if (mpg123_feed(s->mpeg, src + used, static_cast<size_t>(length)) != MPG123_OK) break;
        used += static_cast<DWORD>(length);
        for (;;) {
            size_t done = 0;
            int r = mpg123_read(s->mpeg, dst + out, dstLength - out, &done);
            out += static_cast<DWORD>(done);
            if (r == MPG123_NEW_FORMAT) continue;
            if (r != MPG123_OK || done == 0 || out == dstLength) break;
        }
    }
    *produced = out;
    return used;
}
}  // namespace

MMRESULT acmFormatSuggest(void*, const WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD size, DWORD flags) {
    if (!source || !destination || size < sizeof(WAVEFORMATEX)) return MMSYSERR_INVALPARAM;
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    acm::BlockCodec codec;
    WAVEFORMATEX pcm;
    if (!SuggestedPcm(*source, &pcm, &codec)) return ACMERR_NOTPOSSIBLE;
    *destination = pcm;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, void*, const WAVEFORMATEX* source, const WAVEFORMATEX* destination,
                       void*, uintptr_t, uintptr_t, DWORD) {
    if (!stream || !source || !destination) return MMSYSERR_INVALPARAM;
    *stream = nullptr;
    auto* s = new (std::nothrow) AcmStream{};
    if (!s) return MMSYSERR_NOMEM;
    WAVEFORMATEX pcm;
    if (!SuggestedPcm(*source, &pcm, &s->block) ||
        std::memcmp(&pcm, destination, sizeof pcm - sizeof pcm.cbSize) != 0) {
        delete s;
        return ACMERR_NOTPOSSIBLE;
    }
    s->source = *source;
    s->destination = pcm;
    if (IsMpeg(source->wFormatTag) && !(s->mpeg = OpenMpeg(*source))) {
        delete s;
        return MMSYSERR_NOMEM;
    }
    *stream = s;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (stream->mpeg) mpg123_delete(stream->mpeg);
    delete stream;
    return MMSYSERR_NOERROR;
}

MMRESULT acmMetrics(void*, UINT metric, void* value) {
    if (!value) return MMSYSERR_INVALPARAM;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_INVALFLAG;
    // The largest format block a codec here takes (MPEG Layer 3: 30 bytes), with room to spare.
    *static_cast<DWORD*>(value) = 50;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER) || (!header->pbSrc && header->cbSrcLength) ||
        (!header->pbDst && header->cbDstLength))
        return MMSYSERR_INVALPARAM;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    DWORD produced = 0, used = 0;
    if (stream->mpeg) {
        used = ConvertMpeg(stream, header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength, &produced);
    } else {
        // Whole blocks while their output fits.
        const acm::BlockCodec& c = stream->block;
        const DWORD outBytes = static_cast<DWORD>(acm::BlockCodec_OutputBytes(c));
        const DWORD blocks = std::min(header->cbSrcLength / c.blockAlign, header->cbDstLength / outBytes);
        const int done = acm::BlockCodec_Decode(c, header->pbSrc, static_cast<int>(blocks), header->pbDst);
        used = static_cast<DWORD>(done) * c.blockAlign;
        produced = static_cast<DWORD>(done) * outBytes;
    }
    header->cbSrcLengthUsed = used;
    header->cbDstLengthUsed = produced;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD sourceBytes, DWORD* outputBytes, DWORD flags) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!outputBytes || flags != ACM_STREAMSIZEF_SOURCE) return MMSYSERR_INVALPARAM;
    uint64_t bytes;
    if (stream->mpeg) {
        // MPEG audio in a WAVE file: the frames are not known here, so the length is estimated
        // from the byte rate, one frame over (an exact rate for constant bit rates). Reads end
        // at the real end of the data.
        const WAVEFORMATEX& f = stream->source;
        if (f.nAvgBytesPerSec == 0) return ACMERR_NOTPOSSIBLE;
        const uint64_t frames = uint64_t{sourceBytes} * f.nSamplesPerSec / f.nAvgBytesPerSec + 1152;
        bytes = frames * stream->destination.nBlockAlign;
    } else {
        const acm::BlockCodec& c = stream->block;
        bytes = uint64_t{sourceBytes} / c.blockAlign * static_cast<uint64_t>(acm::BlockCodec_OutputBytes(c));
    }
    if (bytes > 0xFFFFFFFF) return ACMERR_NOTPOSSIBLE;
    *outputBytes = static_cast<DWORD>(bytes);
    return MMSYSERR_NOERROR;
}

}  // namespace win
