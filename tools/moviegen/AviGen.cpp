// Uncompressed AVI test movies (see AviGen.h).
#include "moviegen/AviGen.h"

#include "moviegen/MovieGen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace moviegen {

namespace {

// Writes an uncompressed AVI into a byte vector: moving coloured blocks and, on request, 16-bit
// mono sound. MakeAvi nests its chunks by pairing Begin, which leaves room for a size and returns
// its offset, with End, which fills the size in; inner chunks have to be closed before outer ones.
// MakeAviFrame and MakeAviAudio depend only on the settings and the frame number, so a caller can
// get the expected content of a frame without parsing the file. Numbers are stored low byte first,
// and FourCC packs its first character lowest so that Put32 writes the four in reading order.
uint32_t FourCC(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
}

// Keeps the low 16 bits and drops the rest.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutId(std::vector<uint8_t>& out, const char* id) { Put32(out, FourCC(id)); }

// Starts a chunk (or a list with its kind); returns where its size goes.
size_t Begin(std::vector<uint8_t>& out, const char* id, const char* kind = nullptr) {
    PutId(out, id);
    // An offset rather than a pointer, because the vector may move as the chunk's content is
    // added.
    const size_t at = out.size();
    Put32(out, 0);
    if (kind) PutId(out, kind);
    return at;
}
// The size counts everything after the size field, including a list's kind and its nested chunks
// with their padding, but not this chunk's own pad byte. With the field at offset 4 and five bytes
// of content, 13 - 4 - 4 gives 5, and one zero follows to keep the next chunk on an even offset.
void End(std::vector<uint8_t>& out, size_t at) {
    const uint32_t size = uint32_t(out.size() - at - 4);
    // Copies the host's byte order, so the result matches Put32 on a little-endian machine.
    std::memcpy(out.data() + at, &size, 4);
    if (size & 1) out.push_back(0);
}

struct Yuv {
    int y, u, v;
};
// Full-range BT.601, the inverse of the engine's converters.
Yuv ToYuv(uint32_t rgb) {
    const double r = rgb >> 16, g = (rgb >> 8) & 255, b = rgb & 255;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    auto c = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    // The factors bring the colour differences to about 127.5 either side of 128, using luma
    // before it is rounded. Pure red gives 76, 85, 255.
    return {c(y), c(128 + (b - y) * 0.564), c(128 + (r - y) * 0.713)};
}

uint32_t Colour(const AviSpec& s, int frame, int x, int y) {
    // Here y counts from the top of the picture, whatever the row order in the file. With an odd
    // size the extra column or row goes to the right or the bottom: a width of 5 splits into 2 and
    // 3.
    const int block = (x >= s.width / 2 ? 1 : 0) + (y >= s.height / 2 ? 2 : 0);
    return kPalette[BlockColourIndex(frame, block)];
}

uint32_t Code(AviFormat f) {
    switch (f) {
    case AviFormat::kYUY2: return FourCC("YUY2");
    case AviFormat::kUYVY: return FourCC("UYVY");
    case AviFormat::kYVYU: return FourCC("YVYU");
    case AviFormat::kYV12: return FourCC("YV12");
    case AviFormat::kNV12: return FourCC("NV12");
    case AviFormat::kNV11: return FourCC("NV11");
    // The RGB formats end here: 0 marks plain uncompressed RGB in the bitmap header.
    default: return 0;
    }
}

int Bits(AviFormat f) {
    switch (f) {
    case AviFormat::kRGB24: return 24;
    case AviFormat::kRGB32: return 32;
    case AviFormat::kYV12:
    case AviFormat::kNV12:
    // Three formats share 12 bits: eight of luma per pixel, and one pair of chroma bytes for every
    // four pixels.
    case AviFormat::kNV11: return 12;
    default: return 16;
    }
}

}  // namespace

const char* AviFormatName(AviFormat format) {
    // Indexed by the enum's value, so the names have to stay in the order of its declaration.
    static const char* names[] = {"RGB24", "RGB32", "YUY2", "UYVY", "YVYU", "YV12", "NV12", "NV11"};
    return names[int(format)];
}

std::vector<uint8_t> MakeAviFrame(const AviSpec& s, int frame) {
    const int w = s.width, h = s.height;
    std::vector<uint8_t> out;
    switch (s.format) {
    case AviFormat::kRGB24:
    case AviFormat::kRGB32: {
        const int bpp = s.format == AviFormat::kRGB24 ? 3 : 4;
        // Rows are padded to a multiple of four bytes: five pixels of 24 bits take 15 bytes and
        // get 16.
        const int pitch = (w * bpp + 3) & ~3;
        out.assign(size_t(pitch) * size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            // Bottom-up is the usual order for RGB, so the picture's top row is stored last unless
            // topDown is set.
            const int row = s.topDown ? y : h - 1 - y;
            for (int x = 0; x < w; ++x) {
                const uint32_t c = Colour(s, frame, x, y) ^ uint32_t((x * 7 + y * 3) & 3);  // a little detail per pixel
                uint8_t* p = out.data() + size_t(row) * size_t(pitch) + size_t(x * bpp);
                // The colour has red in its high byte, so writing from the low byte up stores
                // blue, green, red.
                p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
                // The fourth byte is no part of the colour. It climbs from 0x80 with the column
                // and wraps to 0 at column 128.
                if (bpp == 4) p[3] = uint8_t(0x80 + x);
            }
        }
        break;
    }
    case AviFormat::kYUY2:
    case AviFormat::kUYVY:
    case AviFormat::kYVYU: {
        out.assign(size_t(w) * size_t(h) * 2, 0);
        // Offsets of Y0, U, Y1, V in each group of four bytes.
        const int* at;
        // For UYVY the entries 1, 0, 3, 2 put the first luma in byte 1, U in byte 0, the second
        // luma in byte 3 and V in byte 2.
        static const int yuy2[4] = {0, 1, 2, 3}, uyvy[4] = {1, 0, 3, 2}, yvyu[4] = {0, 3, 2, 1};
        at = s.format == AviFormat::kYUY2 ? yuy2 : s.format == AviFormat::kUYVY ? uyvy : yvyu;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x + 1 < w; x += 2) {
                // Both pixels keep their own luma, while the pair's chroma is taken from the left
                // one alone.
                const Yuv a = ToYuv(Colour(s, frame, x, y)), b = ToYuv(Colour(s, frame, x + 1, y));
                uint8_t* p = out.data() + (size_t(y) * size_t(w) + size_t(x)) * 2;
                p[at[0]] = uint8_t(a.y), p[at[2]] = uint8_t(b.y), p[at[1]] = uint8_t(a.u), p[at[3]] = uint8_t(a.v);
            }
        break;
    }
    case AviFormat::kYV12:
    case AviFormat::kNV12:
    case AviFormat::kNV11: {
        const size_t luma = size_t(w) * size_t(h);
        const bool nv11 = s.format == AviFormat::kNV11;
        // NV11 has one chroma sample for four pixels across, on every row; the other two have one
        // for each two by two. At 64 x 48 all three come to 3072 bytes of luma and 1536 of chroma.
        const int cw = nv11 ? w / 4 : w / 2, ch = nv11 ? h : h / 2;
        // Chroma as the converters read it: YV12 two planes of cw x ch, NV12 ch rows of w bytes,
        // NV11 h rows of w / 2 bytes.
        const size_t chroma = s.format == AviFormat::kYV12   ? 2 * size_t(cw) * size_t(ch)
                              : s.format == AviFormat::kNV12 ? size_t(w) * size_t(ch)
                                                             : size_t(w / 2) * size_t(h);
        // 128 is neutral chroma and stays in bytes no sample reaches, such as the last of each
        // NV12 chroma row when the width is odd.
        out.assign(luma + chroma, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(ToYuv(Colour(s, frame, x, y)).y);
        for (int cy = 0; cy < ch; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                // Samples the top-left pixel of the group without averaging, so a chroma sample
                // never mixes two blocks.
                const Yuv c = ToYuv(Colour(s, frame, nv11 ? cx * 4 : cx * 2, nv11 ? cy : cy * 2));
                if (s.format == AviFormat::kYV12) {
                    // YV12 stores the V plane ahead of the U plane.
                    out[luma + size_t(cy) * size_t(cw) + size_t(cx)] = uint8_t(c.v);
                    out[luma + size_t(cw) * size_t(ch) + size_t(cy) * size_t(cw) + size_t(cx)] = uint8_t(c.u);
                } else {
                    // Interleaved U, V; NV12 rows are w bytes, NV11 rows w / 2.
                    const size_t row = nv11 ? size_t(w / 2) : size_t(w);
                    out[luma + size_t(cy) * row + size_t(cx) * 2] = uint8_t(c.u);
                    out[luma + size_t(cy) * row + size_t(cx) * 2 + 1] = uint8_t(c.v);
                }
            }
        break;
    }
    }
    return out;
}

std::vector<int16_t> MakeAviAudio(const AviSpec& s, int frame) {
    // Both ends come from the frame number, so each frame starts where the one before it stopped
    // and no sample is lost to rounding. At 44,100 Hz and 30000/1001 frames a second, the first
    // three frames get 1471, 1471 and 1472 samples.
    const int64_t first = int64_t(frame) * s.audioRate * s.fpsDenominator / s.fpsNumerator;
    const int64_t next = int64_t(frame + 1) * s.audioRate * s.fpsDenominator / s.fpsNumerator;
    std::vector<int16_t> pcm;
    // A sawtooth from -10000 to 9999 over the sample's index in the whole movie, so it runs on
    // across frames.
    for (int64_t i = first; i < next; ++i) pcm.push_back(int16_t((i * 37) % 20000 - 10000));
    return pcm;
}

std::vector<uint8_t> MakeAvi(const AviSpec& s) {
    const int bits = Bits(s.format);
    // The size depends only on the format and dimensions, so frame 0 stands for all of them.
    const uint32_t frameBytes = uint32_t(MakeAviFrame(s, 0).size());
    std::vector<uint8_t> out;
    const size_t riff = Begin(out, "RIFF", "AVI ");
    const size_t hdrl = Begin(out, "LIST", "hdrl");
    const size_t avih = Begin(out, "avih");
    // Microseconds per frame, rounded down: 33,333 at 30 frames a second.
    Put32(out, uint32_t(1000000ull * s.fpsDenominator / s.fpsNumerator));
    Put32(out, frameBytes * s.fpsNumerator / s.fpsDenominator);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, uint32_t(s.frames));
    Put32(out, 0);
    Put32(out, s.audio ? 2 : 1);
    Put32(out, frameBytes);
    Put32(out, uint32_t(s.width));
    Put32(out, uint32_t(s.height));
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    End(out, avih);

    const size_t strl = Begin(out, "LIST", "strl");
    const size_t strh = Begin(out, "strh");
    PutId(out, "vids");
    Put32(out, s.unknownCode ? s.unknownCode : Code(s.format));
    Put32(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, s.fpsDenominator);  // scale
    Put32(out, s.fpsNumerator);    // rate
    Put32(out, 0);
    // A claimed length changes only this stream header; the main header above keeps the real
    // number of frames.
    Put32(out, s.claimedLength ? s.claimedLength : uint32_t(s.frames));
    Put32(out, frameBytes);
    Put32(out, 0xFFFFFFFF);
    Put32(out, 0);
    Put16(out, 0), Put16(out, 0), Put16(out, uint32_t(s.width)), Put16(out, uint32_t(s.height));
    End(out, strh);
    const size_t strf = Begin(out, "strf");
    Put32(out, 40);
    Put32(out, uint32_t(s.width));
    // A negative height marks RGB rows stored from the top, matching the order MakeAviFrame uses.
    // YUV pictures are stored top row first with a positive height, whatever topDown says.
    const bool negative = s.topDown && (s.format == AviFormat::kRGB24 || s.format == AviFormat::kRGB32);
    Put32(out, uint32_t(negative ? -s.height : s.height));
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, s.unknownCode ? s.unknownCode : Code(s.format));
    Put32(out, frameBytes);
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    End(out, strf);
    End(out, strl);

    if (s.audio) {
        const size_t astrl = Begin(out, "LIST", "strl");
        const size_t ah = Begin(out, "strh");
        PutId(out, "auds");
        Put32(out, 0);
        Put32(out, 0);
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, 0);
        Put32(out, 2);                           // scale: bytes per block
        Put32(out, uint32_t(s.audioRate * 2));   // rate: bytes per second
        Put32(out, 0);
        // Counted in blocks of one sample each, and equal to the sum of what MakeAviAudio returns
        // over all frames.
        Put32(out, uint32_t(int64_t(s.frames) * s.audioRate * s.fpsDenominator / s.fpsNumerator));
        Put32(out, 0);
        Put32(out, 0xFFFFFFFF);
        Put32(out, 2);
        Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0);
        End(out, ah);
        const size_t af = Begin(out, "strf");
        // Format 1 is PCM, followed by the single channel.
        Put16(out, 1);
        Put16(out, 1);
        Put32(out, uint32_t(s.audioRate));
        Put32(out, uint32_t(s.audioRate * 2));
        Put16(out, 2);
        Put16(out, 16);
        Put16(out, 0);
        End(out, af);
        End(out, astrl);
    }
    End(out, hdrl);

    const size_t movi = Begin(out, "LIST", "movi");
    for (int f = 0; f < s.frames; ++f) {
        const std::vector<uint8_t> frame = MakeAviFrame(s, f);
        // The digits are the stream's number in header order, so pictures are 00 and sound is 01.
        // The suffix db marks plain bitmaps, and dc is used for the formats with a code.
        const size_t v = Begin(out, s.format == AviFormat::kRGB24 || s.format == AviFormat::kRGB32 ? "00db" : "00dc");
        out.insert(out.end(), frame.begin(), frame.end());
        End(out, v);
        if (s.audio) {
            // Each picture is followed at once by its own sound, so a reader going front to back
            // gets both together.
            const std::vector<int16_t> pcm = MakeAviAudio(s, f);
            const size_t a = Begin(out, "01wb");
            for (int16_t sample : pcm) Put16(out, uint16_t(sample));
            End(out, a);
        }
    }
    End(out, movi);
    End(out, riff);
    return out;
}

}  // namespace moviegen
