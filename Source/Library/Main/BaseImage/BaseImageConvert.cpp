// The format-converting copy: one routine between every pair of pixel layouts, with fast paths
// for the common 8-, 16-, 24- and 32-bit layouts, plus per-pixel access, fills and the 2 x 2
// reduction used for mip levels.
#include "Main/BaseImage/BaseImage.h"
#include "Main/BaseImage/BaseImageConvertRows.h"
#include "Main/Base/Simd.h"

#include <climits>
#include <cstring>

namespace Kovra {

namespace {

// Returns the pixel's raw bits with the unused high bits zero. A size outside 1..4 reads as 0, and
// WritePixel ignores such a size.
uint32_t ReadPixel(const uint8_t* p, int bytes) {
    switch (bytes) {
        case 1: return p[0];
        case 2: return PixelWord_Load16(p);
        case 3: return PixelWord_Load24(p);
        case 4: return PixelWord_Load32(p);
        default: return 0;
    }
}
void WritePixel(uint8_t* p, int bytes, uint32_t v) {
    switch (bytes) {
        case 1: p[0] = (uint8_t)v; break;
        case 2: PixelWord_Store16(p, (uint16_t)v); break;
        case 3: PixelWord_Store24(p, v); break;
        case 4: PixelWord_Store32(p, v); break;
        default: break;
    }
}

// Gives a palette entry the shape of an ARGB8888 pixel, with the spare byte where alpha would be.
// Callers must mask or overwrite that byte when they need a real alpha.
inline uint32_t PaletteValue(const PALETTE_ENTRY& e) {
    return (uint32_t)e.spare << 24 | (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | e.blue;
}

// Channel formats carry alpha as their fourth channel and may leave the mask fields unused, so the
// channel count is asked first.
bool HasAlpha(const PIXEL_FORMAT* f) { return f->channelCount != 0 ? f->channelCount >= 4 : f->alphaWidth != 0; }
bool IsChannel(const PIXEL_FORMAT* f) { return f->channelCount != 0 && f->bitsPerChannel != 0; }
// Any one-byte, 8-bit format without channels counts as a palette format, whatever its palette
// holds.
bool IsPalette(const PIXEL_FORMAT* f) { return !IsChannel(f) && f->bytesPerPixel == 1 && f->bitsPerPixel == 8; }

// Exact match on depth and all four masks. The fast paths have shifts and constants built in, so a
// format that differs in one mask must fail here and take the general path.
bool Masks(const PIXEL_FORMAT* f, int bits, uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return !IsChannel(f) && f->blockKind == 0 && f->bitsPerPixel == bits && f->alphaMask == a && f->redMask == r &&
           f->greenMask == g && f->blueMask == b;
}
bool IsARGB8(const PIXEL_FORMAT* f) { return Masks(f, 32, 0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu); }
bool IsXRGB8(const PIXEL_FORMAT* f) { return Masks(f, 32, 0, 0xFF0000u, 0xFF00u, 0xFFu); }
bool IsABGR8(const PIXEL_FORMAT* f) { return Masks(f, 32, 0xFF000000u, 0xFFu, 0xFF00u, 0xFF0000u); }
// Accepts an alpha mask of zero or one lying within the top byte. That is enough for a conversion
// that writes 0xFF to the whole top byte anyway.
bool IsABGR8AnyTop(const PIXEL_FORMAT* f) {
    return !IsChannel(f) && f->blockKind == 0 && f->bitsPerPixel == 32 && f->redMask == 0xFFu &&
           f->greenMask == 0xFF00u && f->blueMask == 0xFF0000u && (f->alphaMask & 0x00FFFFFFu) == 0;
}
bool IsA1R5G5B5(const PIXEL_FORMAT* f) { return Masks(f, 16, 0x8000u, 0x7C00u, 0x03E0u, 0x001Fu); }
bool IsX1R5G5B5(const PIXEL_FORMAT* f) { return Masks(f, 16, 0, 0x7C00u, 0x03E0u, 0x001Fu); }
bool IsRGB565(const PIXEL_FORMAT* f) { return Masks(f, 16, 0, 0xF800u, 0x07E0u, 0x001Fu); }
bool IsRGB888(const PIXEL_FORMAT* f) { return Masks(f, 24, 0, 0xFF0000u, 0xFF00u, 0xFFu); }

// Width conversion of one channel value from s to d bits.
inline uint32_t Widen(uint32_t v, int s, int d) {
    // A missing channel has no maximum to scale by; leaving here also keeps the division below
    // from dividing by zero.
    if (s == 0) return 0;
    if (s > d) return (uint32_t)((uint64_t)v >> (s - d));
    if (s < d) {
        uint64_t extra = ((uint64_t)1 << (d - s)) - 1;
        uint64_t srcMax = ((uint64_t)1 << s) - 1;
        // The added fraction makes full scale map to full scale, which a bare shift would not.
        // From 5 to 8 bits, 31 gives 248 + 31 * 7 / 31 = 255, and 19 gives 152 + 133 / 31 = 156.
        return (uint32_t)(((uint64_t)v << (d - s)) + (uint64_t)v * extra / srcMax);
    }
    return v;
}

// Shifting a 32-bit value by 32 is undefined, so full width is answered apart. Width 0 gives 0.
inline uint32_t FullMask(int width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u); }

// Float channel values of a channel-format pixel (missing channels read as 1.0).
void ReadChannels(const PIXEL_FORMAT* f, const uint8_t* p, float out[4]) {
    // The preset makes a source of one to three channels opaque, since the loop below leaves its
    // alpha at 1.0.
    for (int i = 0; i < 4; i++) out[i] = 1.0f;
    for (int i = 0; i < f->channelCount && i < 4; i++) {
        if (f->bitsPerChannel == 16) {
            uint16_t h = PixelWord_Load16(p + i * 2);
            out[i] = f->floatFlag ? BaseImage_HalfToFloat(h) : (float)h / 65535.0f;
        } else if (f->bitsPerChannel == 32) {
            if (f->floatFlag) {
                std::memcpy(&out[i], p + i * 4, 4);
            } else {
                // Divided in double, because a float cannot hold 4294967295 exactly.
                out[i] = (float)((double)PixelWord_Load32(p + i * 4) / 4294967295.0);
            }
        }
    }
}

// Writes as many channels as the format has, in the order red, green, blue, alpha. Float formats
// take the value as it is, even outside 0..1; integer formats clamp it and then truncate.
void WriteChannels(const PIXEL_FORMAT* f, uint8_t* p, const float in[4]) {
    for (int i = 0; i < f->channelCount && i < 4; i++) {
        float v = in[i];
        if (f->bitsPerChannel == 16) {
            if (f->floatFlag) {
                PixelWord_Store16(p + i * 2, BaseImage_FloatToHalf(v));
            } else {
                float c = v < 0 ? 0 : (v > 1 ? 1 : v);
                // 0.5 becomes 32767, as the cast drops the fraction of 32767.5.
                PixelWord_Store16(p + i * 2, (uint16_t)(c * 65535.0f));
            }
        } else if (f->bitsPerChannel == 32) {
            if (f->floatFlag) {
                std::memcpy(p + i * 4, &v, 4);
            } else {
                double c = v < 0 ? 0 : (v > 1 ? 1 : v);
                // The product must be formed in double: in float the factor rounds up to
                // 4294967296, and 1.0 would then overflow the 32-bit result.
                PixelWord_Store32(p + i * 4, (uint32_t)(c * 4294967295.0));
            }
        }
    }
}

// Clamps to 0..255 and truncates, so 0.5 gives 127. A NaN fails both comparisons and gives 0.
inline int FloatTo8(float v) {
    if (v > 1.0f) return 255;
    if (v > 0.0f) return (int)(v * 255.0f);
    return 0;
}

// Both pointers already stand on the first pixel of the rectangle, while the pitches are those of
// the whole pictures, in bytes. Adding a pitch therefore lands on the same column one row down.
struct Rows {
    uint8_t* dst;
    int dstPitch;
    const uint8_t* src;
    int srcPitch;
    int width, height;
};

// Calls convert(source, destination) once per pixel. Each row's start is worked out afresh from
// the pitch, so padding between rows is neither read nor written.
template <typename F>
void ForEach(const Rows& r, int srcBytes, int dstBytes, F convert) {
    for (int y = 0; y < r.height; y++) {
        const uint8_t* s = r.src + (ptrdiff_t)y * r.srcPitch;
        uint8_t* d = r.dst + (ptrdiff_t)y * r.dstPitch;
        for (int x = 0; x < r.width; x++, s += srcBytes, d += dstBytes) convert(s, d);
    }
}

// Runs a row kernel over every row, or once over the whole block when both sides are contiguous.
void EachRow(const Rows& r, int srcBytes, int dstBytes, int kind, const uint32_t* lut, uint32_t orBits) {
    // The kernel is picked once per copy, so a level change made meanwhile does not split one
    // picture between two kernels.
    const CONVERT_ROW row = ConvertRow_Get(kind, Simd_GetLevel());
    // Both sides must be free of padding. A 100-pixel row from 3 to 4 bytes needs pitches of
    // exactly 300 and 400. The product is taken in 64 bits because the kernel's count is an int.
    if (r.srcPitch == r.width * srcBytes && r.dstPitch == r.width * dstBytes && (int64_t)r.width * r.height <= INT_MAX) {
        row(r.dst, r.src, r.width * r.height, lut, orBits);
        return;
    }
    for (int y = 0; y < r.height; y++) row(r.dst + (ptrdiff_t)y * r.dstPitch, r.src + (ptrdiff_t)y * r.srcPitch, r.width, lut, orBits);
}

// These packers drop the low bits without rounding. To555 turns red 255, green 128, blue 0 into
// 31, 16, 0, which is 0x7E00.
inline uint32_t To555(uint32_t r8, uint32_t g8, uint32_t b8) { return (r8 >> 3) << 10 | (g8 >> 3) << 5 | (b8 >> 3); }
inline uint32_t To565(uint32_t r8, uint32_t g8, uint32_t b8) { return (r8 >> 3) << 11 | (g8 >> 2) << 5 | (b8 >> 3); }
// Exchanges red and blue and leaves green and the top byte in place: 0xFF112233 becomes
// 0xFF332211. Applying it twice restores the value.
inline uint32_t Swap(uint32_t v) { return (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | ((v >> 16) & 0xFFu); }
// Leaves the freed low bits zero, so white 0xFFFF becomes 0xF8FCF8, not 0xFFFFFF. Widen in the
// general path fills them instead.
inline uint32_t R565to8888(uint32_t p) { return (p & 0xF800u) << 8 | (p & 0x07E0u) << 5 | (p & 0x001Fu) << 3; }

// The fast paths. Returns false when the pair has none.
bool FastPath(const Rows& r, const PIXEL_FORMAT* sf, const PIXEL_FORMAT* df, bool trans, uint32_t tc) {
    // The key arrives as 0xRRGGBB. The separate channels serve the 16-bit comparisons, and key24
    // serves sources that hold 8 bits per channel.
    const uint32_t tr = (tc >> 16) & 0xFF, tg = (tc >> 8) & 0xFF, tb = tc & 0xFF;
    const uint32_t key24 = tc & 0xFFFFFFu;
    if (IsPalette(sf)) {
        uint32_t pal[256];
        // A palette source has just 256 possible results, so the key test and the packing are done
        // once per entry. Each pixel then costs one table lookup.
        for (int i = 0; i < 256; i++) pal[i] = PaletteValue(sf->palette[i]);
        uint32_t lut[256];
        int dstBytes;
        if (trans && IsA1R5G5B5(df)) {
            for (int i = 0; i < 256; i++) {
                uint32_t e = pal[i];
                // Bit 15 is the one-bit alpha: clear for the key colour, set for the others.
                lut[i] = To555((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF) | (e == key24 ? 0 : 0x8000u);
            }
            dstBytes = 2;
        } else if (trans && IsARGB8(df)) {
            // The key entry has a zero top byte because it equals the 24-bit key, so it can be
            // stored as it is and comes out transparent.
            for (int i = 0; i < 256; i++) lut[i] = pal[i] == key24 ? pal[i] : (pal[i] | 0xFF000000u);
            dstBytes = 4;
        } else if (trans && IsABGR8(df)) {
            // Swap leaves the spare byte on top. It is masked off so that the alpha depends on the
            // key test alone.
            for (int i = 0; i < 256; i++) lut[i] = (Swap(pal[i]) & 0xFFFFFFu) | (pal[i] == key24 ? 0 : 0xFF000000u);
            dstBytes = 4;
        } else if (!trans && IsXRGB8(df)) {
            // The destination has no alpha, but its unused byte is still set to 0xFF.
            for (int i = 0; i < 256; i++) lut[i] = pal[i] | 0xFF000000u;
            dstBytes = 4;
        } else if (!trans && IsX1R5G5B5(df)) {
            for (int i = 0; i < 256; i++) lut[i] = To555((pal[i] >> 16) & 0xFF, (pal[i] >> 8) & 0xFF, pal[i] & 0xFF) | 0x8000u;
            dstBytes = 2;
        } else if (!trans && IsRGB565(df)) {
            for (int i = 0; i < 256; i++) lut[i] = To565((pal[i] >> 16) & 0xFF, (pal[i] >> 8) & 0xFF, pal[i] & 0xFF);
            dstBytes = 2;
        } else {
            // The table is still incomplete here. Returning false before a pixel is written leaves
            // the pair to the general path.
            return false;
        }
        if (dstBytes == 4) {
            EachRow(r, 1, 4, CONVERT_ROW_PALETTE_TO_32, lut, 0);
        } else {
            ForEach(r, 1, 2, [&](const uint8_t* s, uint8_t* d) { PixelWord_Store16(d, (uint16_t)lut[*s]); });
        }
        return true;
    }
    if (IsRGB565(sf)) {
        if (trans && IsA1R5G5B5(df)) {
            // The key is cut to 5 bits per channel, as the pixel is below. Source greens that
            // differ in their lowest bit alone are thus treated as the same colour.
            const uint32_t key = To555(tr, tg, tb);
            ForEach(r, 2, 2, [&](const uint8_t* s, uint8_t* d) {
                uint32_t p = PixelWord_Load16(s);
                // Red and green move down one place and green loses its lowest bit, while blue
                // stays. Magenta 0xF81F becomes 0x7C1F, which equals the key made from 0xFF00FF,
                // so its alpha bit stays clear.
                uint32_t c = (p >> 1 & 0x7C00u) | (p >> 1 & 0x03E0u) | (p & 0x1Fu);
                PixelWord_Store16(d, (uint16_t)(c | (c == key ? 0 : 0x8000u)));
            });
            return true;
        }
        if (trans && IsARGB8(df)) {
            // Here the key is cut to the source's own 5-6-5 precision and compared with the
            // unconverted pixel, so all six green bits count.
            const uint32_t key = To565(tr, tg, tb);
            ForEach(r, 2, 4, [&](const uint8_t* s, uint8_t* d) {
                uint32_t p = PixelWord_Load16(s);
                // A key pixel keeps its colour and gets alpha 0; the others get alpha 255.
                PixelWord_Store32(d, R565to8888(p) | (p == key ? 0 : 0xFF000000u));
            });
            return true;
        }
        if (!trans && IsRGB888(df)) {
            ForEach(r, 2, 3, [&](const uint8_t* s, uint8_t* d) { PixelWord_Store24(d, R565to8888(PixelWord_Load16(s))); });
            return true;
        }
        if (!trans && IsX1R5G5B5(df)) {
            ForEach(r, 2, 2, [&](const uint8_t* s, uint8_t* d) {
                uint32_t p = PixelWord_Load16(s);
                PixelWord_Store16(d, (uint16_t)((p >> 1 & 0x7C00u) | (p >> 1 & 0x03E0u) | (p & 0x1Fu)));
            });
            return true;
        }
        if (!trans && IsXRGB8(df)) {
            EachRow(r, 2, 4, CONVERT_ROW_RGB565_TO_XRGB8888, nullptr, 0);
            return true;
        }
        return false;
    }
    if (IsRGB888(sf)) {
        if (trans && IsARGB8(df)) {
            ForEach(r, 3, 4, [&](const uint8_t* s, uint8_t* d) {
                uint32_t p = PixelWord_Load24(s);
                PixelWord_Store32(d, p | (p == key24 ? 0 : 0xFF000000u));
            });
            return true;
        }
        if (trans && IsABGR8(df)) {
            ForEach(r, 3, 4, [&](const uint8_t* s, uint8_t* d) {
                uint32_t p = PixelWord_Load24(s);
                // The test uses the pixel before the swap, because key24 has red in its high byte
                // as the source does.
                PixelWord_Store32(d, Swap(p) | (p == key24 ? 0 : 0xFF000000u));
            });
            return true;
        }
        if (trans && IsA1R5G5B5(df)) {
            ForEach(r, 3, 2, [&](const uint8_t* s, uint8_t* d) {
                uint32_t p = PixelWord_Load24(s);
                // Byte 0 is blue and byte 2 is red, hence the reversed indices. The key is
                // compared at full 8-bit precision, before the low bits are dropped.
                PixelWord_Store16(d, (uint16_t)(To555(s[2], s[1], s[0]) | (p == key24 ? 0 : 0x8000u)));
            });
            return true;
        }
        if (!trans && IsABGR8AnyTop(df)) {
            ForEach(r, 3, 4, [&](const uint8_t* s, uint8_t* d) { PixelWord_Store32(d, Swap(PixelWord_Load24(s)) | 0xFF000000u); });
            return true;
        }
        // One kernel serves both layouts: the 0xFF it puts on top is opaque alpha in one and
        // filler in the other.
        if (!trans && (IsARGB8(df) || IsXRGB8(df))) {
            EachRow(r, 3, 4, CONVERT_ROW_RGB888_TO_XRGB8888, nullptr, 0xFF000000u);
            return true;
        }
        if (!trans && IsX1R5G5B5(df)) {
            ForEach(r, 3, 2, [&](const uint8_t* s, uint8_t* d) { PixelWord_Store16(d, (uint16_t)(To555(s[2], s[1], s[0]) | 0x8000u)); });
            return true;
        }
        if (!trans && IsRGB565(df)) {
            ForEach(r, 3, 2, [&](const uint8_t* s, uint8_t* d) { PixelWord_Store16(d, (uint16_t)To565(s[2], s[1], s[0])); });
            return true;
        }
        return false;
    }
    // The pairs below have no keyed form. Letting a keyed copy through would lose its
    // transparency, so it goes to the general path.
    if (trans) return false;
    if (IsARGB8(sf) && IsABGR8(df)) {
        ForEach(r, 4, 4, [&](const uint8_t* s, uint8_t* d) { PixelWord_Store32(d, Swap(PixelWord_Load32(s))); });
        return true;
    }
    if (IsXRGB8(sf) && IsRGB565(df)) {
        EachRow(r, 4, 2, CONVERT_ROW_XRGB8888_TO_RGB565, nullptr, 0);
        return true;
    }
    // These three give what the general path gives: 5-bit channels widened as v << 3 | 7v / 31,
    // the destination's spare bits set, a 1-bit alpha set from a source without alpha.
    if ((IsA1R5G5B5(sf) || IsX1R5G5B5(sf)) && IsXRGB8(df)) {
        EachRow(r, 2, 4, CONVERT_ROW_RGB555_TO_XRGB8888, nullptr, df->spareMask);
        return true;
    }
    if ((IsXRGB8(sf) || IsARGB8(sf)) && IsRGB888(df)) {
        EachRow(r, 4, 3, CONVERT_ROW_XRGB8888_TO_RGB888, nullptr, 0);
        return true;
    }
    if (IsXRGB8(sf) && (IsA1R5G5B5(df) || IsX1R5G5B5(df))) {
        // With an alpha bit the destination must come out opaque, as the source has none. Without
        // one, bit 15 is set only if the format's spare mask names it.
        EachRow(r, 4, 2, CONVERT_ROW_XRGB8888_TO_RGB555, nullptr, (IsA1R5G5B5(df) ? 0x8000u : 0) | df->spareMask);
        return true;
    }
    if (IsA1R5G5B5(sf) && IsABGR8(df)) {
        ForEach(r, 2, 4, [&](const uint8_t* s, uint8_t* d) {
            uint32_t p = PixelWord_Load16(s);
            // Blue goes from bit 0 to 19, green from 5 to 11 and red from 10 to 3, each landing in
            // the top five bits of its byte. Opaque red 0xFC00 becomes 0xFF0000F8.
            uint32_t v = (p & 0x1Fu) << 19 | (p & 0x03E0u) << 6 | (p & 0x7C00u) >> 7;
            PixelWord_Store32(d, v | ((p & 0x8000u) ? 0xFF000000u : 0));
        });
        return true;
    }
    if (IsX1R5G5B5(sf) && IsRGB565(df)) {
        ForEach(r, 2, 2, [&](const uint8_t* s, uint8_t* d) {
            uint32_t p = PixelWord_Load16(s);
            uint32_t g5 = (p >> 5) & 0x1Fu;
            // Green grows from 5 to 6 bits by repeating its lowest bit: 31 gives 63, 17 gives 35
            // and 16 gives 32. Red moves up one place to make room.
            PixelWord_Store16(d, (uint16_t)((p & 0x7C00u) << 1 | (g5 << 1 | (g5 & 1)) << 5 | (p & 0x1Fu)));
        });
        return true;
    }
    return false;
}

// A copy of one channel's place in a pixel. Held apart from the format so that the general path
// can replace the source's layout without touching the caller's record.
struct ChannelSet {
    int width, shift;
    uint32_t mask;
};

// Handles the pairs that the shortcuts leave over. Each pixel is brought to integer channels at
// source precision, its alpha is chosen by a fixed priority, the channels are resized, and the
// result is packed by the destination's masks. Channel-format destinations branch off early and
// are written as floats. Nothing is checked here: the rectangle and the options must already be
// settled by BaseImage_ConvertBlt.
void GeneralPath(const Rows& r, const PIXEL_FORMAT* sf, const PIXEL_FORMAT* df, const uint8_t* alphaRows,
                 int alphaPitch, const PIXEL_FORMAT* af, int alphaX, int alphaY, bool trans, bool alphaFromPicture,
                 const CONVERT_OPTIONS& opt) {
    const bool srcChannel = IsChannel(sf);
    const bool dstChannel = IsChannel(df);
    const bool srcPalette = IsPalette(sf);
    const int srcBytes = sf->bytesPerPixel;
    const int dstBytes = df->bytesPerPixel;

    // The source's channel layout (float sources are read as ARGB8888).
    ChannelSet sr{sf->redWidth, sf->redShift, sf->redMask}, sg{sf->greenWidth, sf->greenShift, sf->greenMask},
        sb{sf->blueWidth, sf->blueShift, sf->blueMask}, sa{sf->alphaWidth, sf->alphaShift, sf->alphaMask};
    if (srcChannel) {
        // Matches the word that the pixel loop packs from the float channels. A source without a
        // fourth channel reads alpha as 1.0, so it counts as having alpha and comes out opaque.
        sr = {8, 16, 0xFF0000u};
        sg = {8, 8, 0xFF00u};
        sb = {8, 0, 0xFFu};
        sa = {8, 24, 0xFF000000u};
    }
    const bool srcHasAlpha = sa.width != 0;

    // The transparent key in the source's channels.
    uint32_t kr = 0, kg = 0, kb = 0;
    if (trans) {
        const uint32_t tc = opt.transparentColor;
        // These two kinds of source are compared as 8-bit channels, so the key needs no
        // conversion.
        if (srcPalette || srcChannel) {
            kr = (tc >> 16) & 0xFF;
            kg = (tc >> 8) & 0xFF;
            kb = tc & 0xFF;
        } else {
            // For packed sources the key is rounded the way the source's own colours are.
            // Otherwise an 8-bit key value such as 255 could not equal a 5-bit channel, whose
            // maximum is 31.
            uint32_t key = PixelFormat_PackColor(sf, (tc >> 16) & 0xFF, (tc >> 8) & 0xFF, tc & 0xFF, 255);
            kr = (key & sr.mask) >> sr.shift;
            kg = (key & sg.mask) >> sg.shift;
            kb = (key & sb.mask) >> sb.shift;
        }
    }
    const int alphaRedWidth = af ? af->redWidth : 0;
    // Zero when the destination has no alpha bits, so the opaque case then adds nothing.
    const uint32_t dstFullAlpha = FullMask(df->alphaWidth);

    for (int y = 0; y < r.height; y++) {
        const uint8_t* s = r.src + (ptrdiff_t)y * r.srcPitch;
        uint8_t* d = r.dst + (ptrdiff_t)y * r.dstPitch;
        // The alpha picture is read at the source rectangle's position, not at the destination's,
        // so it must cover the same rectangle as the source.
        const uint8_t* a = alphaFromPicture
                               ? alphaRows + (ptrdiff_t)(alphaY + y) * alphaPitch + (ptrdiff_t)alphaX * af->bytesPerPixel
                               : nullptr;
        for (int x = 0; x < r.width; x++, s += srcBytes, d += dstBytes) {
            uint32_t pixel;
            if (srcChannel) {
                float ch[4];
                ReadChannels(sf, s, ch);
                // Channel to channel goes through floats directly, so values above 1.0 survive
                // into a float destination. The continue leaves out the integer steps below.
                if (dstChannel) {
                    WriteChannels(df, d, ch);
                    continue;
                }
                // Read order is red, green, blue, alpha, while the packed word has alpha on top;
                // hence the index order 3, 0, 1, 2.
                pixel = (uint32_t)FloatTo8(ch[3]) << 24 | (uint32_t)FloatTo8(ch[0]) << 16 | (uint32_t)FloatTo8(ch[1]) << 8 |
                        (uint32_t)FloatTo8(ch[2]);
            } else if (srcPalette) {
                pixel = PaletteValue(sf->palette[*s]);
            } else {
                pixel = ReadPixel(s, srcBytes);
            }
            if (dstChannel) {
                auto norm = [pixel](const ChannelSet& c) {
                    // A channel the source lacks becomes 1.0, which makes a source without alpha
                    // opaque and also avoids a division by zero.
                    if (c.width == 0) return 1.0f;
                    // Scaled by the channel's own maximum, so a 5-bit 31 gives exactly 1.0 and a
                    // 5-bit 16 gives about 0.516.
                    return (float)((pixel & c.mask) >> c.shift) / (float)(c.mask >> c.shift);
                };
                float ch[4] = {norm(sr), norm(sg), norm(sb), norm(sa)};
                WriteChannels(df, d, ch);
                continue;
            }
            uint32_t red = (pixel & sr.mask) >> sr.shift;
            uint32_t green = (pixel & sg.mask) >> sg.shift;
            uint32_t blue = (pixel & sb.mask) >> sb.shift;
            uint32_t alpha;
            // The order of these tests is the priority: alpha from red, then the key, then the
            // alpha picture, then the source's own alpha, and full alpha when none applies.
            if (opt.alphaFromRed) {
                alpha = red;
            } else if (trans) {
                // Compared before the channels are widened, since the key was prepared at source
                // precision.
                alpha = (red == kr && green == kg && blue == kb) ? 0 : dstFullAlpha;
            } else if (alphaFromPicture) {
                // The alpha picture's red channel supplies the value. A palette picture has one
                // byte per pixel, so x alone indexes it; the others step by their pixel size.
                uint32_t ap = IsPalette(af) ? PaletteValue(af->palette[a[(ptrdiff_t)x]])
                                            : ReadPixel(a + (ptrdiff_t)x * af->bytesPerPixel, af->bytesPerPixel);
                alpha = Widen((ap & af->redMask) >> af->redShift, alphaRedWidth, df->alphaWidth);
            } else if (srcHasAlpha) {
                alpha = df->alphaMask ? Widen((pixel & sa.mask) >> sa.shift, sa.width, df->alphaWidth) : 0;
            } else {
                alpha = dstFullAlpha;
            }
            red = Widen(red, sr.width, df->redWidth);
            green = Widen(green, sg.width, df->greenWidth);
            blue = Widen(blue, sb.width, df->blueWidth);
            // Done after the alpha is settled, because the key and alpha-from-red both need the
            // original colour. The result is black with the chosen alpha.
            if (opt.colorClear) red = green = blue = 0;
            // Shifted in 64 bits, so high bits are not lost before the mask is applied. The mask
            // keeps a channel inside its own field, and a zero mask removes it.
            uint32_t out = (uint32_t)(((uint64_t)alpha << df->alphaShift) & df->alphaMask) |
                           (uint32_t)(((uint64_t)blue << df->blueShift) & df->blueMask) |
                           (uint32_t)(((uint64_t)green << df->greenShift) & df->greenMask) |
                           (uint32_t)(((uint64_t)red << df->redShift) & df->redMask);
            switch (dstBytes) {
                case 1: d[0] = (uint8_t)out; break;
                // Two- and four-byte pixels get the format's spare bits set, which the fast paths
                // imitate with their OR values.
                case 2: PixelWord_Store16(d, (uint16_t)(out | df->spareMask)); break;
                case 3: PixelWord_Store24(d, out); break;
                case 4: PixelWord_Store32(d, out | df->spareMask); break;
                default: break;
            }
        }
    }
}

}  // namespace

// Tries the special cases from narrowest to widest and returns from the first that fits, so their
// order matters: later tests rely on earlier ones having taken their formats. Gives -1 when the
// request is refused, the highest index seen after a plain 8-bit index copy, and 0 otherwise. The
// rectangle and position are not clipped here; BaseImage_Blt does that.
int BaseImage_ConvertBlt(void* dstPixels, int dstPitch, const PIXEL_FORMAT* df, const void* srcPixels, int srcPitch,
                         const PIXEL_FORMAT* sf, const void* alphaPixels, int alphaPitch, const PIXEL_FORMAT* af,
                         int dstX, int dstY, const RECT_I* rect, const CONVERT_OPTIONS& opt) {
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (width == 0 || height == 0) return -1;
    if (width < 0 || height < 0) return -1;

    const bool dstAlpha = HasAlpha(df);
    const bool srcAlpha = HasAlpha(sf);
    // A source with its own alpha keeps it, and a destination without alpha has no use for one. In
    // both cases the alpha picture is ignored.
    const bool alphaFromPicture = dstAlpha && alphaPixels != nullptr && af != nullptr && !srcAlpha;
    // Keying gives way to each other source of alpha, so at most one of trans and alphaFromPicture
    // is true.
    const bool trans = opt.transparentToAlpha && dstAlpha && !alphaFromPicture && !srcAlpha && !opt.alphaFromRed;
    // Any of these changes the pixels, so the plain memory copies below must not be taken.
    const bool anyAlphaWork = trans || alphaFromPicture || opt.colorClear || opt.alphaFromRed;

    const uint8_t* src = static_cast<const uint8_t*>(srcPixels);
    uint8_t* dst = static_cast<uint8_t*>(dstPixels);
    const int sb = sf->bytesPerPixel;
    const int db = df->bytesPerPixel;
    Rows rows{dst + (ptrdiff_t)dstY * dstPitch + (ptrdiff_t)dstX * db, dstPitch,
              src + (ptrdiff_t)rect->top * srcPitch + (ptrdiff_t)rect->left * sb, srcPitch, width, height};

    // Float channel layouts.
    if (sf->floatFlag || df->floatFlag) {
        // Equal channel layouts are copied byte for byte, which keeps float values exact.
        if (sf->floatFlag == df->floatFlag && sf->bitsPerChannel == df->bitsPerChannel &&
            sf->channelCount == df->channelCount && sb == db && !anyAlphaWork) {
            for (int y = 0; y < height; y++) {
                std::memcpy(rows.dst + (ptrdiff_t)y * dstPitch, rows.src + (ptrdiff_t)y * srcPitch, (size_t)width * sb);
            }
            return 0;
        }
        GeneralPath(rows, sf, df, static_cast<const uint8_t*>(alphaPixels), alphaPitch, af, rect->left, rect->top,
                    trans, alphaFromPicture, opt);
        return 0;
    }

    // Packed 4-bit destination: two 8-bit source pixels per byte, the first in the low nibble.
    if (df->bitsPerPixel == 4) {
        // Two pixels share a byte, so an odd start column would fall in the middle of one and is
        // refused.
        if (sf->bitsPerPixel != 8 || (dstX & 1) != 0) return -1;
        for (int y = 0; y < height; y++) {
            const uint8_t* s = src + (ptrdiff_t)(rect->top + y) * srcPitch + rect->left;
            uint8_t* d = dst + (ptrdiff_t)(dstY + y) * dstPitch + dstX / 2;
            int x = 0;
            // The second pixel goes to the high nibble: indices 3 and 10 become 0xA3. The cast
            // drops any bits of the second index above the fourth.
            for (; x + 1 < width; x += 2) *d++ = (uint8_t)(s[x + 1] << 4 | (s[x] & 0x0F));
            if (x < width) *d = s[x];
        }
        return 0;
    }

    const bool src8 = sf->bitsPerPixel == 8, dst8 = df->bitsPerPixel == 8;
    // The same index means different colours in the two palettes, so indices are translated. If
    // the palettes are equal, the plain index copy below is enough.
    if (opt.paletteKeep && src8 && dst8 &&
        std::memcmp(sf->palette, df->palette, sizeof(sf->palette)) != 0) {
        uint8_t map[256];
        for (int i = 0; i < 256; i++) {
            const PALETTE_ENTRY& e = sf->palette[i];
            // Colour matching is done once for each of the 256 source entries instead of once per
            // pixel.
            map[i] = (uint8_t)PixelFormat_PackColor(df, e.red, e.green, e.blue, 0);
        }
        ForEach(rows, 1, 1, [&](const uint8_t* s, uint8_t* d) { *d = map[*s]; });
        return 0;
    }

    if (dst8 && (sf->bitsPerPixel == 16 || sf->bitsPerPixel == 24 || sf->bitsPerPixel == 32) && !opt.alphaFromRed) {
        // True colour to palette: each pixel is split into channels and packed again for the
        // destination, with no table to shorten the work.
        ForEach(rows, sb, 1, [&](const uint8_t* s, uint8_t* d) {
            int r = 0, g = 0, b = 0, a = 0;
            PixelFormat_UnpackColor(sf, ReadPixel(s, sb), &r, &g, &b, &a);
            *d = (uint8_t)PixelFormat_PackColor(df, r, g, b, a);
        });
        return 0;
    }

    // Indices are copied unchanged here, so the caller must accept the destination's palette as it
    // is. The highest index is collected along the way and returned, so a positive result means
    // success.
    if (src8 && dst8 && !opt.colorClear && !opt.alphaFromRed) {
        int highest = 0;
        ForEach(rows, 1, 1, [&](const uint8_t* s, uint8_t* d) {
            *d = *s;
            if (*s > highest) highest = *s;
        });
        return highest;
    }

    // Equal depth and equal masks mean that the bits mean the same on both sides, so rows can be
    // copied whole.
    if (sf->bitsPerPixel == df->bitsPerPixel && sf->redMask == df->redMask && sf->greenMask == df->greenMask &&
        sf->blueMask == df->blueMask && sf->alphaMask == df->alphaMask && !anyAlphaWork && sb == db) {
        // Rows without padding between them are one block.
        if (srcPitch == width * sb && dstPitch == width * db) {
            std::memcpy(rows.dst, rows.src, (size_t)width * sb * height);
            return 0;
        }
        // With padding each row is copied by itself, since one block copy would overwrite the
        // bytes between destination rows.
        for (int y = 0; y < height; y++) {
            std::memcpy(rows.dst + (ptrdiff_t)y * dstPitch, rows.src + (ptrdiff_t)y * srcPitch, (size_t)width * sb);
        }
        return 0;
    }

    // Source and destination agree on the colour bits, so a pixel is carried over and just its
    // alpha bits change.
    if (trans && sf->bitsPerPixel == df->bitsPerPixel && sb == db && sb >= 1 && sb <= 4 && sf->redMask == df->redMask &&
        sf->greenMask == df->greenMask && sf->blueMask == df->blueMask && !opt.colorClear) {
        const uint32_t tc = opt.transparentColor;
        const uint32_t key = PixelFormat_PackColor(df, (tc >> 16) & 0xFF, (tc >> 8) & 0xFF, tc & 0xFF, 255);
        const uint32_t rgb = sf->redMask | sf->greenMask | sf->blueMask;
        ForEach(rows, sb, db, [&](const uint8_t* s, uint8_t* d) {
            uint32_t p = ReadPixel(s, sb);
            // The key was packed with alpha 255, so all bits outside the colour are set here
            // before the comparison. 0x00FF00FF becomes 0xFFFF00FF, and whatever the source had in
            // its unused byte cannot spoil the match.
            if (sb == 4) p |= ~rgb;
            // A match loses its alpha bits and keeps its colour; the others become fully opaque.
            p = p == key ? (p & ~df->alphaMask) : (p | df->alphaMask);
            WritePixel(d, db, p);
        });
        return 0;
    }

    // The fast paths know the key but not the other options, so those three are ruled out first. A
    // false result means nothing was written, and the general path can start afresh.
    if (!alphaFromPicture && !opt.colorClear && !opt.alphaFromRed &&
        FastPath(rows, sf, df, trans, opt.transparentColor)) {
        return 0;
    }

    GeneralPath(rows, sf, df, static_cast<const uint8_t*>(alphaPixels), alphaPitch, af, rect->left, rect->top, trans,
                alphaFromPicture, opt);
    return 0;
}

// Clips the copy to both pictures and then converts. A block-compressed picture is first expanded
// in place, source included, so the caller's source record can change.
int BaseImage_Blt(int srcX, int srcY, int width, int height, int dstX, int dstY, BaseImage* source,
                  BaseImage* destination) {
    if (source->format.blockKind != 0 && BaseImage_ExpandBlockCompressed(source, 1) != 0) return -1;
    if (destination->format.blockKind != 0 && BaseImage_ExpandBlockCompressed(destination, 1) != 0) return -1;
    // Cutting columns off the left of the source moves the destination start by the same amount.
    // With srcX -10, width 50 and dstX 5, this gives srcX 0, width 40 and dstX 15.
    if (srcX < 0) {
        dstX -= srcX;
        width += srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        dstY -= srcY;
        height += srcY;
        srcY = 0;
    }
    // The same cut for the destination moves the source start to the right. It comes before the
    // right and bottom limits, which need the final start positions.
    if (dstX < 0) {
        srcX -= dstX;
        width += dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        srcY -= dstY;
        height += dstY;
        dstY = 0;
    }
    if (srcX + width > source->width) width = source->width - srcX;
    if (srcY + height > source->height) height = source->height - srcY;
    if (dstX + width > destination->width) width = destination->width - dstX;
    if (dstY + height > destination->height) height = destination->height - dstY;
    // Nothing left to copy counts as success. BaseImage_ConvertBlt would report an empty rectangle
    // as an error, so it must not be reached.
    if (width <= 0 || height <= 0) return 0;
    RECT_I rect{srcX, srcY, srcX + width, srcY + height};
    CONVERT_OPTIONS opt{};
    // Between two 8-bit pictures with different palettes the colours are kept and the indices
    // change.
    opt.paletteKeep = 1;
    int result = BaseImage_ConvertBlt(destination->pixels, destination->pitch, &destination->format, source->pixels,
                                      source->pitch, &source->format, nullptr, 0, nullptr, dstX, dstY, &rect, opt);
    // An 8-bit copy may return a positive highest index, which is folded into 0 here.
    return result < 0 ? -1 : 0;
}

int BaseImage_BltWhole(int dstX, int dstY, BaseImage* source, BaseImage* destination) {
    return BaseImage_Blt(0, 0, source->width, source->height, dstX, dstY, source, destination);
}

// Returns the pixel as 0xAARRGGBB without checking x and y, so the caller must keep them inside
// the picture. Unsupported formats give 0, which looks the same as a transparent black pixel.
uint32_t BaseImage_GetPixelARGB(const BaseImage* image, int x, int y) {
    const PIXEL_FORMAT& f = image->format;
    if (image->pixels == nullptr || f.bytesPerPixel < 2 || f.bytesPerPixel > 4 || IsChannel(&f)) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch +
                       (ptrdiff_t)x * f.bytesPerPixel;
    uint32_t v = ReadPixel(p, f.bytesPerPixel);
    auto place = [v](uint32_t mask, int shift, int width, int at) -> uint32_t {
        if (width == 0) return 0;
        uint32_t c = (v & mask) >> shift;
        // Narrow channels are shifted up with zeros below, so a 5-bit 31 gives 248, not 255.
        // Channels wider than 8 bits lose their low bits.
        c = width <= 8 ? c << (8 - width) : c >> (width - 8);
        return (c & 0xFFu) << at;
    };
    uint32_t out = place(f.redMask, f.redShift, f.redWidth, 16) | place(f.greenMask, f.greenShift, f.greenWidth, 8) |
                   place(f.blueMask, f.blueShift, f.blueWidth, 0);
    // A format without alpha leaves the top byte 0 instead of making the pixel opaque.
    if (f.alphaWidth != 0) out |= place(f.alphaMask, f.alphaShift, f.alphaWidth, 24);
    return out;
}

int BaseImage_GetPixelRGBA(BaseImage* image, int x, int y, int* red, int* green, int* blue, int* alpha) {
    if (image->format.blockKind != 0 && BaseImage_ExpandBlockCompressed(image, 1) != 0) return -1;
    // Seen as unsigned, a negative coordinate becomes a huge number, so one comparison covers both
    // ends.
    if ((uint32_t)x >= (uint32_t)image->width || (uint32_t)y >= (uint32_t)image->height || image->pixels == nullptr)
        return -1;
    const PIXEL_FORMAT& f = image->format;
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch +
                       (ptrdiff_t)x * f.bytesPerPixel;
    if (IsChannel(&f)) {
        if (!f.floatFlag || (f.bitsPerChannel != 16 && f.bitsPerChannel != 32)) return -1;
        int* outs[4] = {red, green, blue, alpha};
        // Outputs for channels the format lacks are left as they were, so a caller that may meet
        // fewer than four channels should preset them.
        for (int i = 0; i < f.channelCount && i < 4; i++) {
            float v;
            if (f.bitsPerChannel == 16) {
                v = BaseImage_HalfToFloat(PixelWord_Load16(p + i * 2));
            } else {
                std::memcpy(&v, p + i * 4, 4);
            }
            // Not clamped: a float channel of 2.0 comes back as 510.
            if (outs[i]) *outs[i] = (int)(v * 255.0f);
        }
        return 0;
    }
    if (f.bytesPerPixel == 1) {
        // For a palette picture the colour comes from its table, and the spare byte is reported as
        // alpha.
        const PALETTE_ENTRY& e = f.palette[*p];
        if (red) *red = e.red;
        if (green) *green = e.green;
        if (blue) *blue = e.blue;
        if (alpha) *alpha = e.spare;
        return 0;
    }
    if (f.bytesPerPixel < 2 || f.bytesPerPixel > 4) return -1;
    PixelFormat_UnpackColor(&f, ReadPixel(p, f.bytesPerPixel), red, green, blue, alpha);
    return 0;
}

// The counterpart of BaseImage_GetPixelRGBA, with the same bounds and format tests. It also
// expands a block-compressed picture in place first, since single pixels cannot be addressed
// inside blocks.
int BaseImage_SetPixelRGBA(BaseImage* image, int x, int y, int red, int green, int blue, int alpha) {
    if (image->format.blockKind != 0 && BaseImage_ExpandBlockCompressed(image, 1) != 0) return -1;
    if ((uint32_t)x >= (uint32_t)image->width || (uint32_t)y >= (uint32_t)image->height || image->pixels == nullptr)
        return -1;
    const PIXEL_FORMAT& f = image->format;
    uint8_t* p = static_cast<uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch + (ptrdiff_t)x * f.bytesPerPixel;
    if (IsChannel(&f)) {
        if (!f.floatFlag || (f.bitsPerChannel != 16 && f.bitsPerChannel != 32)) return -1;
        // All four are prepared, but WriteChannels stores as many as the format holds. Values
        // above 255 stay above 1.0.
        float ch[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
        WriteChannels(&f, p, ch);
        return 0;
    }
    if (f.bytesPerPixel < 1 || f.bytesPerPixel > 4) return -1;
    WritePixel(p, f.bytesPerPixel, PixelFormat_PackColor(&f, red, green, blue, alpha));
    return 0;
}

namespace {
// Repeats one ready-made pixel value. It does not clip, so the rectangle must already lie inside
// the picture; a width or height of 0 writes nothing.
void FillRect(BaseImage* image, int x, int y, int width, int height, uint32_t value) {
    const int bytes = image->format.bytesPerPixel;
    if (bytes < 1 || bytes > 4 || image->pixels == nullptr) return;
    for (int row = y; row < y + height; row++) {
        uint8_t* d = static_cast<uint8_t*>(image->pixels) + (ptrdiff_t)row * image->pitch + (ptrdiff_t)x * bytes;
        for (int i = 0; i < width; i++, d += bytes) WritePixel(d, bytes, value);
    }
}

uint32_t FillValue(const BaseImage* image, int red, int green, int blue, int alpha) {
    // In one-byte pictures a fill takes red as the raw index, with no colour matching.
    // BaseImage_SetPixelRGBA differs here, since it packs the colour through the format.
    if (image->format.bytesPerPixel == 1) return (uint32_t)red & 0xFFu;
    return PixelFormat_PackColor(&image->format, red, green, blue, alpha);
}

// Clips a rectangle to the picture; false when the arguments are refused.
bool ClipFillRect(const BaseImage* image, int* x, int* y, int* width, int* height) {
    // A start beyond the right or bottom edge, or an empty size, is refused, and the callers then
    // return -1.
    if (*x >= image->width || *y >= image->height || *width <= 0 || *height <= 0) return false;
    if (*x < 0) {
        *width += *x;
        *x = 0;
    }
    if (*y < 0) {
        *height += *y;
        *y = 0;
    }
    // Runs after the left edge has been moved to 0. For x -3 and width 10 on a picture 5 wide, the
    // width goes to 7 and then to 5.
    if (*x + *width > image->width) *width = image->width - *x;
    if (*y + *height > image->height) *height = image->height - *y;
    // A rectangle wholly to the left, such as x -20 with width 10, ends with width 0 and still
    // returns true. The callers then draw nothing and report success.
    if (*width < 0) *width = 0;
    if (*height < 0) *height = 0;
    return true;
}
}  // namespace

int BaseImage_FillColor(BaseImage* image, int red, int green, int blue, int alpha) {
    // The rectangle is the picture itself, so clipping is not needed.
    FillRect(image, 0, 0, image->width, image->height, FillValue(image, red, green, blue, alpha));
    return 0;
}

int BaseImage_FillRectColor(BaseImage* image, int x, int y, int width, int height, int red, int green, int blue,
                            int alpha) {
    if (!ClipFillRect(image, &x, &y, &width, &height)) return -1;
    FillRect(image, x, y, width, height, FillValue(image, red, green, blue, alpha));
    return 0;
}

// Sets bytes to zero whatever the format: index 0 in a palette picture, black with zero alpha in
// ARGB8888. Spare bits are cleared too, which a fill through PixelFormat_PackColor need not do.
int BaseImage_ZeroFillRect(BaseImage* image, int x, int y, int width, int height) {
    if (!ClipFillRect(image, &x, &y, &width, &height)) return -1;
    if (image->pixels == nullptr || width == 0) return 0;
    const int bytes = image->format.bytesPerPixel;
    for (int row = y; row < y + height; row++) {
        std::memset(static_cast<uint8_t*>(image->pixels) + (ptrdiff_t)row * image->pitch + (ptrdiff_t)x * bytes, 0,
                    (size_t)width * bytes);
    }
    return 0;
}

int BaseImage_FindHighestPaletteIndex(const BaseImage* image) {
    const PIXEL_FORMAT& f = image->format;
    // Pixels are read as single-byte indices below, so other formats are answered with -1, which
    // cannot be mistaken for an index.
    if (f.blockKind != 0 || IsChannel(&f) || f.bytesPerPixel != 1) return -1;
    int highest = 0;
    for (int y = 0; y < image->height; y++) {
        const uint8_t* row = static_cast<const uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch;
        for (int x = 0; x < image->width; x++) {
            // No byte can be higher, so the rest of the picture need not be read.
            if (row[x] == 255) return 255;
            if (row[x] > highest) highest = row[x];
        }
    }
    // An empty picture gives 0, the same as one that uses index 0 alone.
    return highest;
}

// Averages neighbouring pixels to halve each side; a side of length 1 stays 1, so a chain of mip
// levels can run down to 1 x 1. Source and destination share one format and have their own start
// positions.
int BaseImage_DownsampleHalf(const PIXEL_FORMAT* f, void* dstPixels, int dstPitch, const void* srcPixels, int srcPitch,
                             int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight) {
    // Each side must be 1 or even, since an odd side would leave a last row or column without a
    // partner.
    if ((srcWidth != 1 && (srcWidth & 1) != 0) || (srcHeight != 1 && (srcHeight & 1) != 0)) return -1;
    const int bytes = f->bytesPerPixel;
    const bool handled = (bytes == 2 || bytes == 4) && !IsChannel(f);
    // Formats other than plain two- and four-byte ones cannot be averaged here. For a single pixel
    // the call returns 0 without copying it.
    if (!handled) return (srcWidth == 1 && srcHeight == 1) ? 0 : -1;
    const uint8_t* src = static_cast<const uint8_t*>(srcPixels);
    uint8_t* dst = static_cast<uint8_t*>(dstPixels);
    auto at = [&](int x, int y) { return ReadPixel(src + (ptrdiff_t)y * srcPitch + (ptrdiff_t)x * bytes, bytes); };
    auto put = [&](int x, int y, uint32_t v) { WritePixel(dst + (ptrdiff_t)y * dstPitch + (ptrdiff_t)x * bytes, bytes, v); };
    const uint32_t masks[4] = {f->redMask, f->greenMask, f->blueMask, f->alphaMask};
    const int shifts[4] = {f->redShift, f->greenShift, f->blueShift, f->alphaShift};
    // Averages n pixels channel by channel, so a carry from one channel cannot spill into the
    // next. The shift is the base-2 logarithm of n: 1 for two pixels, 2 for four.
    auto combine = [&](const uint32_t* p, int n, int shift) {
        uint32_t out = 0;
        for (int c = 0; c < 4; c++) {
            // Bits that belong to no channel are not gathered, so they come out as 0.
            if (masks[c] == 0) continue;
            uint32_t sum = 0;
            for (int i = 0; i < n; i++) sum += (p[i] & masks[c]) >> shifts[c];
            // The average rounds down: channel values 3, 4, 4 and 4 add up to 15, and 15 >> 2
            // gives 3.
            out |= ((sum >> shift) << shifts[c]) & masks[c];
        }
        return out;
    };
    if (srcWidth == 1 && srcHeight == 1) {
        put(dstX, dstY, at(srcX, srcY));
        return 0;
    }
    // With a single column just the vertical pairs are averaged; the 2 x 2 loop would run zero
    // times, as 1 / 2 is 0.
    if (srcWidth == 1) {
        for (int y = 0; y < srcHeight / 2; y++) {
            uint32_t p[2] = {at(srcX, srcY + 2 * y), at(srcX, srcY + 2 * y + 1)};
            put(dstX, dstY + y, combine(p, 2, 1));
        }
        return 0;
    }
    // The same for a single row, with horizontal pairs.
    if (srcHeight == 1) {
        for (int x = 0; x < srcWidth / 2; x++) {
            uint32_t p[2] = {at(srcX + 2 * x, srcY), at(srcX + 2 * x + 1, srcY)};
            put(dstX + x, dstY, combine(p, 2, 1));
        }
        return 0;
    }
    for (int y = 0; y < srcHeight / 2; y++) {
        for (int x = 0; x < srcWidth / 2; x++) {
            // Each destination pixel takes its own 2 x 2 block, so no source pixel is counted
            // twice. Destination pixel (1, 0) reads source columns 2 and 3 of rows 0 and 1,
            // counted from the start position.
            uint32_t p[4] = {at(srcX + 2 * x, srcY + 2 * y), at(srcX + 2 * x + 1, srcY + 2 * y),
                             at(srcX + 2 * x, srcY + 2 * y + 1), at(srcX + 2 * x + 1, srcY + 2 * y + 1)};
            put(dstX + x, dstY + y, combine(p, 4, 2));
        }
    }
    return 0;
}

}  // namespace Kovra
