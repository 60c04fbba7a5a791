// The block codecs of our ACM, written from the published formats: IMA ADPCM as the WAVE form of
// the DVI algorithm, Microsoft ADPCM with the predictor pairs of its format block, G.711 µ-law and
// A-law, and integer or float samples (plain PCM, WAVE_FORMAT_EXTENSIBLE).
#include "Platform/Acm/AcmCodecs.h"

#include <algorithm>
#include <cstring>

namespace win::acm {
namespace {
// Checks a wave format, turns it into a BlockCodec and decodes whole blocks of that format to
// little-endian PCM. BlockCodec_Describe must succeed first, because the decoders trust its
// channel count, block size, samples per block and coefficient table without checking them again.
// BlockCodec_Decode then picks the decoder by kind. No decoder state outlives a block, so decoding
// can start at any block boundary. Integer samples keep their width, and everything else comes out
// as 16-bit.
constexpr int kMaxRate = 768000;
constexpr int kHeaderBytes = sizeof(WAVEFORMATEX);

// The cast brings back the sign: bytes FE FF give 0xFFFE, which is -2. Callers that need an
// unsigned field cast the result to uint16_t.
int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
int16_t Clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
void Put16(uint8_t* p, int16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

// The KSDATAFORMAT_SUBTYPE GUIDs of integer and float samples share everything but the first field.
constexpr uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the low three bits of a code. Small codes 0 to 3 lower the step index by one, large
// ones raise it by up to eight, so the step follows the loudness of the signal.
constexpr int kImaIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Keeps the products inside int: the largest factor, 768, times 2^21 is 1,610,612,736, still below
// 2^31.
constexpr int kMsMaxDelta = 1 << 21;
// Factors in 256ths, indexed by the raw nibble before its sign is applied. 230 shrinks the delta
// to about 0.9 of itself, and 768, for code 8 (meaning -8), triples it.
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

struct ImaChannel {
    int predictor;
    int index;
    // Bit 3 is the sign and the lower bits add a whole, a half and a quarter step to a fixed
    // eighth. From predictor 0 and index 0, nibble 7 uses step 7: 0 + 7 + 3 + 1 = 11, and the
    // index rises to 8. The step must be read before the index moves.
    int16_t Next(int nibble) {
        const int step = kImaSteps[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        predictor = std::clamp(nibble & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        index = std::clamp(index + kImaIndexSteps[nibble & 7], 0, 88);
        return static_cast<int16_t>(predictor);
    }
};

// One block: per channel a header (first sample, step index, a reserved byte), then groups of four
// bytes per channel in turn, each byte's low nibble first.
void DecodeIma(const BlockCodec& c, const uint8_t* src, uint8_t* out) {
    const int ch = c.channels;
    // Two entries are enough because BlockCodec_Describe refuses IMA ADPCM with more than two
    // channels.
    ImaChannel state[2];
    for (int k = 0; k < ch; ++k) {
        state[k].predictor = Le16(src + 4 * k);
        // The index byte comes from the data and may be up to 255, so it is limited to the last
        // entry of the step table.
        state[k].index = std::min<int>(src[4 * k + 2], 88);
        Put16(out + 2 * k, static_cast<int16_t>(state[k].predictor));
    }
    const uint8_t* data = src + 4 * ch;
    // Frame 0 came from the header, so the groups start at frame 1. Four bytes hold eight codes,
    // and the inner test drops the codes left over when the format declares fewer samples than the
    // block could hold.
    for (int frame = 1; frame < c.samplesPerBlock; frame += 8) {
        for (int k = 0; k < ch; ++k) {
            const uint8_t* group = data + 4 * k;
            for (int i = 0; i < 8 && frame + i < c.samplesPerBlock; ++i) {
                const int nibble = (group[i / 2] >> (4 * (i & 1))) & 0xF;
                Put16(out + 2 * ((frame + i) * ch + k), state[k].Next(nibble));
            }
        }
        data += 4 * ch;
    }
}

// One block: per channel a predictor index, then the deltas, the second and the first sample of
// each channel; the two header samples come out oldest first, then one nibble per sample, high
// nibble first, channels interleaved. False for a predictor index beyond the table.
bool DecodeMsAdpcm(const BlockCodec& c, const uint8_t* src, uint8_t* out) {
    const int ch = c.channels;
    int coef1[2], coef2[2], delta[2], s1[2], s2[2];
    for (int k = 0; k < ch; ++k) {
        if (src[k] >= c.coefficientCount) return false;
        coef1[k] = c.coefficients[src[k]][0];
        coef2[k] = c.coefficients[src[k]][1];
        // For stereo the header is bytes 0-1 predictor indexes, 2-5 deltas, 6-9 newer samples and
        // 10-13 older samples, with the codes from byte 14.
        delta[k] = Le16(src + ch + 2 * k);
        s1[k] = Le16(src + 3 * ch + 2 * k);
        s2[k] = Le16(src + 5 * ch + 2 * k);
        Put16(out + 2 * k, static_cast<int16_t>(s2[k]));
        Put16(out + 2 * (ch + k), static_cast<int16_t>(s1[k]));
    }
    const uint8_t* data = src + 7 * ch;
    // Two samples per channel came from the header, so they are not among the codes.
    const int nibbles = (c.samplesPerBlock - 2) * ch;
    for (int n = 0; n < nibbles; ++n) {
        const int k = n % ch;
        const int code = (data[n / 2] >> (n & 1 ? 0 : 4)) & 0xF;
        const int signedCode = code >= 8 ? code - 16 : code;
        // The coefficients are in 256ths: the pair 256, 0 predicts the previous sample again, and
        // 512, -256 continues the line through the last two.
        const int predicted = (s1[k] * coef1[k] + s2[k] * coef2[k]) >> 8;
        const int16_t sample = Clamp16(predicted + signedCode * delta[k]);
        // The history must shift before the new sample is stored, or both entries would hold the
        // same value.
        s2[k] = s1[k];
        s1[k] = sample;
        // Bounded above as well: a damaged block could otherwise grow it past any sample (and
        // past int).
        delta[k] = std::clamp((kMsAdaptation[code] * delta[k]) >> 8, 16, kMsMaxDelta);
        Put16(out + 2 * (2 * ch + n), sample);
    }
    return true;
}

// The byte is stored inverted, with a bias of 0x84 that is taken off at the end. 0xFF gives u = 0
// and a sample of 0; 0x00 gives (0x78 + 0x84) << 7 = 32256, so the sample is -32124.
int16_t MuLaw(uint8_t byte) {
    const int u = ~byte & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>(u & 0x80 ? 0x84 - t : t - 0x84);
}

int16_t ALaw(uint8_t byte) {
    const int a = byte ^ 0x55;
    const int segment = (a & 0x70) >> 4;
    int t = (a & 0x0F) << 4;
    // Segment 0 is linear and has its own case, as the shift would otherwise be by -1. 0xD5
    // decodes to 8 and 0x55 to -8, so there is no exact zero; 0xAA reaches the top value, 32256.
    t = segment == 0 ? t + 8 : (t + 0x108) << (segment - 1);
    return static_cast<int16_t>(a & 0x80 ? t : -t);
}

// The extra bytes: valid bits, channel mask, then the sub-format GUID, whose first field names
// integer (1) or float (3) samples.
bool DescribeExtensible(const WAVEFORMATEX* f, const uint8_t* extra, BlockCodec* c) {
    // The 22 bytes are 2 for valid bits, 4 for the mask and 16 for the GUID. The size test comes
    // first so that the comparison does not read past the format block.
    if (f->cbSize < 22 || std::memcmp(extra + 8, kSubtypeTail, sizeof kSubtypeTail) != 0) return false;
    const int subtype = Le16(extra + 6);
    const int bytes = f->wBitsPerSample / 8;
    if (f->wBitsPerSample % 8 != 0 || f->nBlockAlign != f->nChannels * bytes) return false;
    if (subtype == 1 && bytes >= 1 && bytes <= 4) {
        c->kind = BlockKind::Pcm;
        c->outputBits = f->wBitsPerSample;
    } else if (subtype == 3 && bytes == 4) {
        c->kind = BlockKind::Float32;
        c->outputBits = 16;
    } else {
        return false;
    }
    c->blockAlign = f->nBlockAlign;
    c->samplesPerBlock = 1;
    return true;
}
}  // namespace

int16_t FloatToPcm16(float value) {
    // Full scale 1.0 becomes 32768, one more than fits, and is cut to 32767 below. Values in
    // between are truncated towards zero, so 0.5 gives 16384.
    const float scaled = value * 32768.0f;
    if (!(scaled > -32768.0f)) return -32768;  // NaN included
    if (scaled >= 32767.0f) return 32767;
    return static_cast<int16_t>(scaled);
}

bool BlockCodec_Describe(const WAVEFORMATEX* f, BlockCodec* c) {
    // Clears the result first. A refusal can still leave some fields filled, so the codec may be
    // used only when true is returned.
    std::memset(c, 0, sizeof *c);
    // Points just past the fixed header. These bytes exist only as far as cbSize says, so each
    // case tests cbSize before reading them.
    const auto* extra = reinterpret_cast<const uint8_t*>(f) + kHeaderBytes;
    const int ch = f->nChannels;
    if (ch < 1 || ch > 8 || f->nSamplesPerSec == 0 || f->nSamplesPerSec > kMaxRate || f->nBlockAlign == 0)
        return false;
    c->channels = ch;
    c->outputBits = 16;
    switch (f->wFormatTag) {
    case WAVE_FORMAT_PCM:
        if ((f->wBitsPerSample != 8 && f->wBitsPerSample != 16 && f->wBitsPerSample != 24 &&
             f->wBitsPerSample != 32) ||
            f->nBlockAlign != ch * f->wBitsPerSample / 8)
            return false;
        c->kind = BlockKind::Pcm;
        c->outputBits = f->wBitsPerSample;
        c->blockAlign = f->nBlockAlign;
        c->samplesPerBlock = 1;
        return true;
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
        if (f->wBitsPerSample != 8 || f->nBlockAlign != ch) return false;
        c->kind = f->wFormatTag == WAVE_FORMAT_MULAW ? BlockKind::MuLaw : BlockKind::ALaw;
        c->blockAlign = ch;
        c->samplesPerBlock = 1;
        return true;
    case WAVE_FORMAT_IMA_ADPCM: {
        // Groups of four bytes per channel after a four-byte header per channel.
        if (ch > 2 || f->wBitsPerSample != 4 || f->nBlockAlign <= 4 * ch || (f->nBlockAlign - 4 * ch) % (4 * ch) != 0)
            return false;
        // The most samples per channel the block can hold: a mono block of 256 bytes gives 252 * 2
        // + 1 = 505. Without the extra field this number is used; a declared count may be lower
        // but not higher.
        const int most = (f->nBlockAlign - 4 * ch) * 2 / ch + 1;
        const int given = f->cbSize >= 2 ? static_cast<uint16_t>(Le16(extra)) : most;
        if (given < 1 || given > most) return false;
        c->kind = BlockKind::ImaAdpcm;
        c->blockAlign = f->nBlockAlign;
        c->samplesPerBlock = given;
        return true;
    }
    case WAVE_FORMAT_ADPCM: {
        if (ch > 2 || f->wBitsPerSample != 4 || f->nBlockAlign < 7 * ch || f->cbSize < 4) return false;
        // Two header samples plus two codes per remaining byte, shared by the channels: a mono
        // block of 256 bytes gives 2 + 249 * 2 = 500.
        const int most = 2 + (f->nBlockAlign - 7 * ch) * 2 / ch;
        const int given = static_cast<uint16_t>(Le16(extra));
        const int count = static_cast<uint16_t>(Le16(extra + 2));
        // The count is checked against cbSize before the loop reads the pairs; seven pairs need 4
        // + 28 = 32 extra bytes. At most 256 make sense, as a block selects its pair with one
        // byte.
        if (given < 2 || given > most || count < 1 || count > 256 || f->cbSize < 4 + 4 * count) return false;
        c->kind = BlockKind::MsAdpcm;
        c->blockAlign = f->nBlockAlign;
        c->samplesPerBlock = given;
        c->coefficientCount = count;
        for (int i = 0; i < count; ++i) {
            c->coefficients[i][0] = Le16(extra + 4 + 4 * i);
            c->coefficients[i][1] = Le16(extra + 6 + 4 * i);
        }
        return true;
    }
    case WAVE_FORMAT_EXTENSIBLE: return DescribeExtensible(f, extra, c);
    default: return false;
    }
}

// The caller makes sure that the source holds all the blocks and the destination has room for
// their output, as acmStreamConvert does by taking the smaller count. Returns the number of blocks
// decoded.
int BlockCodec_Decode(const BlockCodec& c, const uint8_t* src, int blocks, uint8_t* dst) {
    const int outBytes = BlockCodec_OutputBytes(c);
    switch (c.kind) {
    case BlockKind::Pcm: std::memcpy(dst, src, static_cast<size_t>(blocks) * c.blockAlign); return blocks;
    case BlockKind::MuLaw:
    case BlockKind::ALaw: {
        const int samples = blocks * c.channels;
        const bool mu = c.kind == BlockKind::MuLaw;
        for (int i = 0; i < samples; ++i) Put16(dst + 2 * i, mu ? MuLaw(src[i]) : ALaw(src[i]));
        return blocks;
    }
    case BlockKind::Float32: {
        const int samples = blocks * c.channels;
        for (int i = 0; i < samples; ++i) {
            float value;
            // Copied byte by byte because the source pointer need not be aligned for a float.
            std::memcpy(&value, src + 4 * i, 4);
            Put16(dst + 2 * i, FloatToPcm16(value));
        }
        return blocks;
    }
    case BlockKind::ImaAdpcm:
    case BlockKind::MsAdpcm: {
        // A Microsoft ADPCM block with a bad predictor index ends the loop, and the count of
        // blocks before it is returned. acmStreamConvert then reports just those bytes as used and
        // produced.
        for (int b = 0; b < blocks; ++b) {
            const uint8_t* block = src + static_cast<size_t>(b) * c.blockAlign;
            uint8_t* out = dst + static_cast<size_t>(b) * outBytes;
            if (c.kind == BlockKind::ImaAdpcm) DecodeIma(c, block, out);
            else if (!DecodeMsAdpcm(c, block, out)) return b;
        }
        return blocks;
    }
    }
    return 0;
}

}  // namespace win::acm
