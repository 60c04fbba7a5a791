// The slow references of the blits, the oracle of the kernel tests: every destination pixel
// that the draw covers inside the draw area is visited, its source pixel found from its own
// coordinates (the scaled blit's k = floor(n x 65536 / step), the rotated blit's position from
// the start and steps of its row and column), classified, and each channel worked as the blend
// mode's formula says. Only the refusal, source-kind, run-table and range tests and the rotated
// blit's set-up are shared with the kernels' frames.
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/MemImgDraw/MemImgDrawRotated.h"
#include "Main/System/Cpu.h"

#include <algorithm>
#include <vector>

namespace Kovra {

namespace {

// A pixel as three channels (blue, green, red) and the 32-bit spare byte.
struct Channels {
    int c[3];
    uint32_t byte3;
};

Channels Unpack(uint32_t v, bool wide) {
    if (wide) return {{int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF)}, v >> 24};
    return {{int(v & 0x1F), int(v >> 5 & 0x3F), int(v >> 11 & 0x1F)}, 0};
}

uint32_t Pack(const Channels& p, bool wide) {
    if (wide) return p.byte3 << 24 | uint32_t(p.c[2]) << 16 | uint32_t(p.c[1]) << 8 | uint32_t(p.c[0]);
    return uint32_t(p.c[2]) << 11 | uint32_t(p.c[1]) << 5 | uint32_t(p.c[0]);
}

// What one source pixel is.
struct SourcePixel {
    uint32_t colour;  // in the destination's layout, as stored
    int alpha;        // alpha sources
    bool key;         // equals the transparent colour (sources without alpha)
};

SourcePixel ReadSource(const MEMIMG* source, int x, int y) {
    const MEMIMG_BODY* body = source->body;
    const uint8_t* row = source->pixels + static_cast<ptrdiff_t>(y) * body->pitch;
    const uint32_t key = body->transparentColor;
    const bool wide = body->colorKind == MEMIMG_COLOR_KIND_XRGB8888;
    if (body->paletteFlag == 1) {
        const uint32_t index = row[x];
        const uint32_t entry = wide ? MemImg_Load32(body->palette + index * 4) : MemImg_Load16(body->palette + index * 2);
        return {entry, 255, index == key};
    }
    if (body->alphaFlag == 1) {
        const uint32_t raw = MemImg_Load32(row + x * 4);
        return wide ? SourcePixel{raw, int(raw >> 24), false} : SourcePixel{raw & 0xFFFF, int(raw >> 16 & 0xFF), false};
    }
    const uint32_t raw = wide ? MemImg_Load32(row + x * 4) : MemImg_Load16(row + x * 2);
    return {raw, 255, raw == key};
}

bool Tinted() { return (g_SoftDrawState.brightColor & 0xFFFFFF) != 0xFFFFFF; }

// How a visited pixel is drawn: left alone, the opaque form, the alpha form, or copied raw.
enum class Form { Skip, Opaque, Alpha, Copy };

// runKind: the pixel's run-table kind on the run-table path, else -1; path: MEMIMGDRAW_PATH_*.
Form Classify(const MEMIMG* source, const SourcePixel& s, int runKind, int transparent, bool blend, int path) {
    const bool alphaSource = source->body->paletteFlag != 1 && source->body->alphaFlag == 1;
    if (runKind >= 0) return runKind == 0 ? Form::Skip : (runKind == 2 && alphaSource ? Form::Alpha : Form::Opaque);
    if (!alphaSource) return transparent && s.key ? Form::Skip : Form::Opaque;
    if (transparent) {
        // The rotated blit's modulate blackens under alpha 0 instead of leaving it.
        if (s.alpha == 0) return path == MEMIMGDRAW_PATH_ROTATED && g_SoftDrawState.blendMode == BLENDING_MODULATE ? Form::Alpha : Form::Skip;
        return s.alpha == 255 ? Form::Opaque : Form::Alpha;
    }
    // Without the flag the plain blit copies an alpha source raw unless tinted or blended.
    return path == MEMIMGDRAW_PATH_PIXEL && !blend && !Tinted() ? Form::Copy : Form::Alpha;
}

// The replace blend, channel by channel.
uint32_t Replace(Form form, uint32_t dPixel, uint32_t sPixel, int a, int t, bool blend, bool wide) {
    const bool tint = Tinted();
    if (form == Form::Copy || (form == Form::Opaque && !blend && !tint)) return sPixel;  // R1
    Channels d = Unpack(dPixel, wide);
    const Channels s = Unpack(sPixel, wide);
    for (int c = 0; c < 3; ++c) {
        const int tintValue = static_cast<int>(g_SoftDrawState.brightColor >> (8 * c) & 0xFF);
        const int s2 = tint ? tintValue * s.c[c] / 255 : s.c[c];
        int& dc = d.c[c];
        // The numerators are never negative, so dividing is flooring.
        if (form == Form::Opaque) {
            dc = blend ? (256 * dc + (s2 - dc) * t) / 256 : s2;  // R3, R2
        } else {
            dc = blend ? (65536 * dc + (s2 - dc) * t * a) / 65536 : (256 * dc + (s2 - dc) * a) / 256;  // R5, R4
        }
    }
    return Pack(d, wide);
}

// floor(v / 2^k), rounding toward minus infinity.
int64_t FloorShift(int64_t v, int k) { return v >= 0 ? v / (int64_t{1} << k) : -((-v + (int64_t{1} << k) - 1) / (int64_t{1} << k)); }

// The alpha blend's special loops of the plain per-pixel path: sources without alpha, tint or
// blend image, at p = 128 (halving) or, for 16-bit images, any other p (6-bit table).
bool AlphaSpecialLoop(const MEMIMG* source, int runKind, bool blend, int path, int p) {
    const MEMIMG_BODY* body = source->body;
    const bool alphaSource = body->paletteFlag != 1 && body->alphaFlag == 1;
    if (path != MEMIMGDRAW_PATH_PIXEL || runKind >= 0 || blend || Tinted() || alphaSource) return false;
    return p == 128 || body->colorKind == MEMIMG_COLOR_KIND_RGB565;
}

// The alpha blend, channel by channel; special: the plain per-pixel loops above.
// complement: the complement-alpha blend, the same steps towards m - s.
uint32_t Alpha(Form form, uint32_t dPixel, uint32_t sPixel, int a, int t, bool blend, bool wide, bool special, bool complement = false) {
    const int p = std::clamp(g_SoftDrawState.blendParameter, 0, 255);
    Channels d = Unpack(dPixel, wide);
    Channels s = Unpack(sPixel, wide);
    if (complement)
        for (int c = 0; c < 3; ++c) s.c[c] = (wide ? 255 : (c == 1 ? 63 : 31)) - s.c[c];
    if (special && p == 128) {
        for (int c = 0; c < 3; ++c) d.c[c] = s.c[c] / 2 + d.c[c] / 2;
        d.byte3 = 0;
        return Pack(d, wide);
    }
    const bool tint = Tinted();
    for (int c = 0; c < 3; ++c) {
        const int tintValue = static_cast<int>(g_SoftDrawState.brightColor >> (8 * c) & 0xFF);
        const int x = tint ? tintValue * s.c[c] / 255 : s.c[c];
        int& dc = d.c[c];
        const int64_t diff = x - dc;
        if (special) {
            const int k = p / 4;
            dc = (k * s.c[c] + (63 - k) * dc) / 63;
        } else if (form == Form::Opaque && !blend) {
            // 16-bit: rounded toward zero, as the signed product table is.
            dc += static_cast<int>(wide ? FloorShift(diff * p, 8) : diff * p / 255);
        } else if (form == Form::Opaque) {
            dc += static_cast<int>(FloorShift(diff * p * t, 16));
        } else {
            dc += static_cast<int>(blend ? FloorShift(diff * p * t * a, 24) : FloorShift(diff * p * a, 16));
        }
    }
    return Pack(d, wide);
}

// The add blend's ways of adding, channel by channel (byte 3 of a 32-bit result in byte3):
// merged (the operands' lowest bits ORed back), plain packed (lost), byte-saturating.
enum class AddKind { Merged, Packed, Saturating };

// Adds s to d per channel, blue first; carry: in, the carry into blue (the paired 16-bit add);
// out, red's overflow.
Channels AddChannels(const Channels& s, const Channels& d, bool wide, AddKind kind, int& carry) {
    Channels out{};
    if (kind == AddKind::Saturating) {
        for (int c = 0; c < 3; ++c) out.c[c] = std::min(s.c[c] + d.c[c], 255);
        out.byte3 = std::min<uint32_t>(s.byte3 + d.byte3, 255);
        return out;
    }
    const int max[3] = {wide ? 255 : 31, wide ? 255 : 63, wide ? 255 : 31};
    for (int c = 0; c < 3; ++c) {
        const bool exact = c == 0 && carry < 0;  // blue of a single add is the exact sum
        const int k = exact ? s.c[c] + d.c[c] : (s.c[c] & ~1) + (d.c[c] & ~1) + std::max(carry, 0);
        const int low = kind == AddKind::Merged && !exact ? (s.c[c] & 1) | (d.c[c] & 1) : 0;
        // 16-bit green saturates to 62 and its own lowest bit (the carry from blue) stays.
        const int full = !wide && c == 1 ? 62 | (k & 1) | low : max[c];
        out.c[c] = k > max[c] ? full : k | low;
        carry = k > max[c] ? 1 : 0;
    }
    out.byte3 = wide ? static_cast<uint32_t>(carry) : 0;
    return out;
}

// The add blend's scaled source value s' of one channel.
int AddScaled(Form form, int s, int a, int t, int tintValue, bool tint, bool blend, bool wide, int p) {
    const auto P = [](int x, int y) { return x * y / 255; };
    const int x = tint ? P(tintValue, s) : s;
    if (form == Form::Opaque) {
        if (!blend) return P(p, x);
        return wide ? static_cast<int>(uint32_t(x) * t * p >> 16) : P(p, x * t >> 8);
    }
    if (wide) return static_cast<int>(blend ? uint32_t(x) * a * t * p >> 24 : uint32_t(x) * a * p >> 16);
    return blend ? P(p, x * t * a >> 16) : P(p, tint ? P(tintValue, s * a >> 8) : s * a >> 8);
}

uint32_t Add(Form form, uint32_t dPixel, uint32_t sPixel, int a, int t, bool blend, bool wide, AddKind kind) {
    const int p = std::clamp(g_SoftDrawState.blendParameter, 0, 255);
    const Channels d = Unpack(dPixel, wide);
    Channels s = Unpack(sPixel, wide);
    if (kind == AddKind::Merged) {
        for (int c = 0; c < 3; ++c)
            s.c[c] = AddScaled(form, s.c[c], a, t, static_cast<int>(g_SoftDrawState.brightColor >> (8 * c) & 0xFF), Tinted(), blend,
                               wide, p);
    }
    int carry = -1;
    return Pack(AddChannels(s, d, wide, kind, carry), wide);
}

// The add blend's p = 255 shortcut of the plain per-pixel path: sources without alpha, tint or
// blend image.
bool AddShortcut(const MEMIMG* source, int runKind, bool blend, int path) {
    const MEMIMG_BODY* body = source->body;
    return g_SoftDrawState.blendMode == BLENDING_ADD && std::clamp(g_SoftDrawState.blendParameter, 0, 255) == 255 &&
           path == MEMIMGDRAW_PATH_PIXEL &&
           runKind < 0 && !blend && !Tinted() && (body->paletteFlag == 1 || body->alphaFlag != 1);
}

// The 16-bit pairs of the add and subtract shortcuts from the row's first visible pixel: both
// drawn, the second's blue is worked on the first's red carry or guard (`state`, -1 for none);
// otherwise each drawn pixel alone. `step(v, d, state)` gives the channels.
template <typename Step>
void Pair16(MEMIMG* destination, int dx, int dy, const MEMIMG* source, int sx, int sy, int count, int transparent,
            Step step) {
    SourcePixel s[2];
    bool drawn[2];
    for (int i = 0; i < count; ++i) {
        s[i] = ReadSource(source, sx + i, sy);
        drawn[i] = !(transparent && s[i].key);
    }
    const bool paired = count == 2 && drawn[0] && drawn[1];
    int state = -1;
    for (int i = 0; i < count; ++i) {
        if (!drawn[i]) continue;
        uint8_t* at = destination->pixels + static_cast<ptrdiff_t>(dy) * destination->body->pitch + (dx + i) * 2;
        if (!paired) state = -1;
        const Channels out = step(Unpack(s[i].colour, false), Unpack(MemImg_Load16(at), false), state);
        MemImg_Store16(at, static_cast<uint16_t>(Pack(out, false)));
    }
}

void AddPair16(MEMIMG* destination, int dx, int dy, const MEMIMG* source, int sx, int sy, int count, int transparent) {
    Pair16(destination, dx, dy, source, sx, sy, count, transparent, [](const Channels& v, const Channels& d, int& carry) {
        return AddChannels(v, d, false, AddKind::Packed, carry);
    });
}

// The subtract blend's packed subtract, channel by channel: guard = r carries the state of the
// channel below into green, red and (the paired form's second pixel) blue; green of a 16-bit
// pixel keeps no guard bit.
Channels SubtractChannels(const Channels& v, const Channels& d, bool wide, bool saturating, int& guard) {
    Channels out{};
    if (saturating) {
        for (int c = 0; c < 3; ++c) out.c[c] = std::max(d.c[c] - v.c[c], 0);
        out.byte3 = d.byte3 > v.byte3 ? d.byte3 - v.byte3 : 0;
        return out;
    }
    for (int c = 0; c < 3; ++c) {
        const bool exact = c == 0 && guard < 0;
        const bool kept = exact ? d.c[c] >= v.c[c] : (d.c[c] >> 1) >= (v.c[c] >> 1);
        const int low = !wide && c == 1 ? 0 : std::max(guard, 0);
        out.c[c] = !kept ? 0 : (exact ? d.c[c] - v.c[c] : 2 * ((d.c[c] >> 1) - (v.c[c] >> 1)) + low);
        guard = kept ? 1 : 0;
    }
    out.byte3 = 0;
    return out;
}

uint32_t Subtract(Form form, uint32_t dPixel, uint32_t sPixel, int a, int t, bool blend, bool wide, bool saturating) {
    const int p = std::clamp(g_SoftDrawState.blendParameter, 0, 255);
    Channels v = Unpack(sPixel, wide);
    if (!saturating) {
        for (int c = 0; c < 3; ++c)
            v.c[c] = AddScaled(form, v.c[c], a, t, static_cast<int>(g_SoftDrawState.brightColor >> (8 * c) & 0xFF), Tinted(), blend,
                               wide, p);
    }
    int guard = -1;
    return Pack(SubtractChannels(v, Unpack(dPixel, wide), wide, saturating, guard), wide);
}

// The subtract blend's p = 255 shortcut: sources without alpha, tint or blend image, in the plain
// per-pixel path and the scaled blit.
bool SubtractShortcut(const MEMIMG* source, int runKind, bool blend, int path) {
    const MEMIMG_BODY* body = source->body;
    return path != MEMIMGDRAW_PATH_ROTATED && g_SoftDrawState.blendMode == BLENDING_SUBTRACT && std::clamp(g_SoftDrawState.blendParameter, 0, 255) == 255 &&
           runKind < 0 && !blend && !Tinted() && (body->paletteFlag == 1 || body->alphaFlag != 1);
}

void SubtractPair16(MEMIMG* destination, int dx, int dy, const MEMIMG* source, int sx, int sy, int count, int transparent) {
    Pair16(destination, dx, dy, source, sx, sy, count, transparent, [](const Channels& v, const Channels& d, int& guard) {
        return SubtractChannels(v, d, false, false, guard);
    });
}

// The modulate blend: s' d and the extra factors (T, a) formed exactly, shifted once by the
// channel's width and 8 per extra factor.
uint32_t Modulate(Form form, uint32_t dPixel, uint32_t sPixel, int a, int t, bool blend, bool wide) {
    Channels d = Unpack(dPixel, wide);
    const Channels s = Unpack(sPixel, wide);
    for (int c = 0; c < 3; ++c) {
        const uint64_t tintValue = g_SoftDrawState.brightColor >> (8 * c) & 0xFF;
        const uint64_t x = Tinted() ? tintValue * s.c[c] / 255 : s.c[c];
        uint64_t product = x * d.c[c];
        int shift = wide ? 8 : (c == 1 ? 6 : 5);
        if (blend) product *= t, shift += 8;
        if (form == Form::Alpha) product *= a, shift += 8;
        d.c[c] = static_cast<int>(product >> shift);
    }
    return Pack(d, wide);
}

// The modulate-alpha blend: the product m of destination and tinted source per channel, then d
// pulled towards m by p and the factors that apply (16-bit without blend image and alpha: p / 255
// truncated; the untinted 16-bit green with alpha from its product carried five bits finer).
uint32_t ModulateAlpha(Form form, uint32_t dPixel, uint32_t sPixel, int a, int t, bool blend, bool wide) {
    const int64_t p = std::clamp(g_SoftDrawState.blendParameter, 0, 255);
    Channels d = Unpack(dPixel, wide);
    const Channels s = Unpack(sPixel, wide);
    for (int c = 0; c < 3; ++c) {
        const int64_t tintValue = g_SoftDrawState.brightColor >> (8 * c) & 0xFF;
        const int64_t x = Tinted() ? tintValue * s.c[c] / 255 : s.c[c];
        const int64_t dc = d.c[c];
        const int width = wide ? 8 : (c == 1 ? 6 : 5);
        const int64_t m = dc * x / (int64_t{1} << width);
        int64_t weight = p, shift = 8;
        if (blend) weight *= t, shift += 8;
        if (form == Form::Alpha) weight *= a, shift += 8;
        if (!wide && c == 1 && form == Form::Alpha && !blend && !Tinted()) {
            d.c[c] = static_cast<int>(dc + FloorShift((s.c[c] * dc / 2 - 32 * dc) * p * a, 21));
        } else if (!wide && form == Form::Opaque && !blend) {
            d.c[c] = static_cast<int>(dc + (m - dc) * p / 255);  // truncated, as the signed product table is
        } else {
            d.c[c] = static_cast<int>(dc + FloorShift((m - dc) * weight, static_cast<int>(shift)));
        }
    }
    return Pack(d, wide);
}

// Draws one visited pixel with the current blend mode (modes 5-9 and above 11 draw nothing).
void DrawPixel(MEMIMG* destination, int dx, int dy, const MEMIMG* source, int sx, int sy, int runKind, int transparent,
               const MEMIMG* blend, int path) {
    SourcePixel s = ReadSource(source, sx, sy);
    uint32_t mode = g_SoftDrawState.blendMode;
    const int p = std::clamp(g_SoftDrawState.blendParameter, 0, 255);
    bool special = false;
    if (mode == BLENDING_ADD && p == 0) return;
    if (mode == BLENDING_SUBTRACT && p == 0 && source->body->paletteFlag != 1) return;
    if (mode == BLENDING_ALPHA) {
        if (p == 0) return;
        if (p == 255) mode = BLENDING_REPLACE;
        special = mode == BLENDING_ALPHA && AlphaSpecialLoop(source, runKind, blend != nullptr, path, p);
        if (special) {
            // These loops compare 16-bit pixels with the key's low 16 bits, indices with its low 8.
            const MEMIMG_BODY* body = source->body;
            const uint8_t* row = source->pixels + static_cast<ptrdiff_t>(sy) * body->pitch;
            const uint32_t key = body->transparentColor;
            if (body->paletteFlag == 1) s.key = row[sx] == (key & 0xFF);
            else if (body->colorKind == MEMIMG_COLOR_KIND_RGB565) s.key = MemImg_Load16(row + sx * 2) == (key & 0xFFFF);
        }
    }
    Form form = Classify(source, s, runKind, transparent, blend != nullptr, path);
    if (form == Form::Skip) return;
    if (form == Form::Copy && mode != BLENDING_REPLACE) form = Form::Alpha;
    const int t = blend ? g_SoftDrawState.threshold[blend->pixels[sx + static_cast<ptrdiff_t>(sy) * blend->body->pitch]] : 0;
    const bool wide = destination->body->colorKind == MEMIMG_COLOR_KIND_XRGB8888;
    uint8_t* at = destination->pixels + static_cast<ptrdiff_t>(dy) * destination->body->pitch + dx * (wide ? 4 : 2);
    const uint32_t d = wide ? MemImg_Load32(at) : MemImg_Load16(at);
    uint32_t out;
    switch (mode) {
        case BLENDING_REPLACE: out = Replace(form, d, s.colour, s.alpha, t, blend != nullptr, wide); break;
        case BLENDING_ALPHA: out = Alpha(form, d, s.colour, s.alpha, t, blend != nullptr, wide, special); break;
        case BLENDING_SUBTRACT: {
            const bool saturating = SubtractShortcut(source, runKind, blend != nullptr, path) && wide && System_Cpu_HasMmx() == 1;
            out = Subtract(form, d, s.colour, s.alpha, t, blend != nullptr, wide, saturating);
            break;
        }
        case BLENDING_COMPLEMENT_ALPHA: out = Alpha(form, d, s.colour, s.alpha, t, blend != nullptr, wide, false, true); break;
        case BLENDING_MODULATE: out = Modulate(form, d, s.colour, s.alpha, t, blend != nullptr, wide); break;
        case BLENDING_MODULATE_ALPHA: out = ModulateAlpha(form, d, s.colour, s.alpha, t, blend != nullptr, wide); break;
        case BLENDING_ADD: {
            AddKind kind = AddKind::Merged;
            if (AddShortcut(source, runKind, blend != nullptr, path)) kind = System_Cpu_HasMmx() == 1 ? AddKind::Saturating : AddKind::Packed;
            out = Add(form, d, s.colour, s.alpha, t, blend != nullptr, wide, kind);
            break;
        }
        default: return;
    }
    if (wide) MemImg_Store32(at, out);
    else MemImg_Store16(at, static_cast<uint16_t>(out));
}

// Run kinds of every pixel of one row of the source's run table; returns the next row's runs.
const uint8_t* ExpandRuns(const uint8_t* runs, std::vector<int>& kinds) {
    kinds.clear();
    for (; !MEMIMG_RUN_TABLE::IsRowEnd(*runs); ++runs)
        kinds.insert(kinds.end(), MEMIMG_RUN_TABLE::LengthOf(*runs), MEMIMG_RUN_TABLE::KindOf(*runs));
    return runs + 1;
}

}  // namespace

// Textured triangles work each texel as the rotated blit does (no subtract shortcut; modulate
// blackens under alpha 0).
void MemImgDraw_Reference_TrianglePixel(MEMIMG* destination, int dx, int dy, const MEMIMG* source, int sx, int sy, int transparent,
                                        const MEMIMG* blend) {
    DrawPixel(destination, dx, dy, source, sx, sy, -1, transparent, blend, MEMIMGDRAW_PATH_ROTATED);
}

void MemImgDraw_Reference_PlainBlt(MEMIMG* destination, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend) {
    if (MemImgDraw_Refused(destination, source) || MemImgDraw_SourceKind(source->body) < 0) return;
    const win::RECT& area = g_SoftDrawState.drawArea;
    // The source columns and rows that land inside the draw area.
    const int64_t x0 = std::max<int64_t>(0, int64_t{area.left} - x), x1 = std::min<int64_t>(source->width, int64_t{area.right} - x);
    const int64_t y0 = std::max<int64_t>(0, int64_t{area.top} - y), y1 = std::min<int64_t>(source->height, int64_t{area.bottom} - y);
    if (x1 <= x0 || y1 <= y0) return;
    if (blend && (blend->width < x1 || blend->height < y1)) return;
    const bool runs = MemImgDraw_RunTableUsable(source, transparent) && x0 == 0 && y0 == 0 && x1 == source->width &&
                      y1 == source->height;
    const uint8_t* table = source->body->runTable;
    std::vector<int> kinds;
    for (int sy = static_cast<int>(y0); sy < y1; ++sy) {
        if (runs) table = ExpandRuns(table, kinds);
        if (!runs && AddShortcut(source, -1, blend != nullptr, MEMIMGDRAW_PATH_PIXEL) && destination->body->colorKind == MEMIMG_COLOR_KIND_RGB565) {
            for (int sx = static_cast<int>(x0); sx < x1; sx += 2)
                AddPair16(destination, x + sx, y + sy, source, sx, sy, std::min<int>(2, static_cast<int>(x1 - sx)), transparent);
            continue;
        }
        if (!runs && SubtractShortcut(source, -1, blend != nullptr, MEMIMGDRAW_PATH_PIXEL) && destination->body->colorKind == MEMIMG_COLOR_KIND_RGB565) {
            for (int sx = static_cast<int>(x0); sx < x1; sx += 2)
                SubtractPair16(destination, x + sx, y + sy, source, sx, sy, std::min<int>(2, static_cast<int>(x1 - sx)), transparent);
            continue;
        }
        for (int sx = static_cast<int>(x0); sx < x1; ++sx)
            DrawPixel(destination, x + sx, y + sy, source, sx, sy, runs ? kinds.at(sx) : -1, transparent, blend,
                      runs ? MEMIMGDRAW_PATH_RUNS : MEMIMGDRAW_PATH_PIXEL);
    }
}

void MemImgDraw_Reference_ScaledBlt(MEMIMG* destination, MEMIMG* source, const win::RECT* rect, int transparent,
                                    MEMIMG* blend) {
    const bool mirrorX = rect->left > rect->right, mirrorY = rect->top > rect->bottom;
    const int64_t left = std::min(rect->left, rect->right), right = std::max(rect->left, rect->right);
    const int64_t top = std::min(rect->top, rect->bottom), bottom = std::max(rect->top, rect->bottom);
    if (left == right || top == bottom) return;
    if (right - left == source->width && bottom - top == source->height && !mirrorX && !mirrorY)
        return MemImgDraw_Reference_PlainBlt(destination, source, static_cast<int>(left), static_cast<int>(top), transparent, blend);
    if (MemImgDraw_Refused(destination, source) || !MemImgDraw_ScaledInRange(right - left, bottom - top, source) ||
        MemImgDraw_SourceKind(source->body) < 0)
        return;
    if (blend && (blend->width < source->width || blend->height < source->height)) return;
    const int64_t xStep = static_cast<uint32_t>((right - left) * 65536) / static_cast<uint32_t>(source->width);
    const int64_t yStep = static_cast<uint32_t>((bottom - top) * 65536) / static_cast<uint32_t>(source->height);
    const win::RECT& area = g_SoftDrawState.drawArea;
    for (int64_t dy = std::max<int64_t>(top, area.top); dy < std::min<int64_t>(bottom, area.bottom); ++dy) {
        const int64_t k = (dy - top) * 65536 / yStep;
        const int sy = static_cast<int>(mirrorY ? source->height - 1 - k : k);
        for (int64_t dx = std::max<int64_t>(left, area.left); dx < std::min<int64_t>(right, area.right); ++dx) {
            const int64_t j = (dx - left) * 65536 / xStep;
            const int sx = static_cast<int>(mirrorX ? source->width - 1 - j : j);
            DrawPixel(destination, static_cast<int>(dx), static_cast<int>(dy), source, sx, sy, -1, transparent, blend,
                      MEMIMGDRAW_PATH_SCALED);
        }
    }
}

void MemImgDraw_Reference_RotatedBlt(MEMIMG* destination, MEMIMG* source, int x, int y, float angle, float scale, int transparent,
                                     int mirror, MEMIMG* blend) {
    MEMIMGDRAW_ROTATION r;
    const int setUp = MemImgDraw_Rotation_SetUp(destination, source, x, y, angle, scale, mirror, blend, &r);
    if (setUp == MEMIMGDRAW_ROTATION_MIRROR) return MemImgDraw_Rotation_Mirror(destination, source, r, transparent, blend);
    if (setUp != MEMIMGDRAW_ROTATION_WALK || MemImgDraw_SourceKind(source->body) < 0) return;
    const uint64_t uLimit = uint64_t(source->width) << 18, vLimit = uint64_t(source->height) << 18;
    for (int row = 0; row < r.box.bottom - r.box.top; ++row) {
        for (int column = 0; column < r.box.right - r.box.left; ++column) {
            // Positions wrap at 32 bits, as the walk's do.
            const uint32_t u = r.u + uint32_t(row) * r.duRow + uint32_t(column) * r.du;
            const uint32_t v = r.v + uint32_t(row) * r.dvRow + uint32_t(column) * r.dv;
            if (u >= uLimit || v >= vLimit) continue;
            DrawPixel(destination, r.box.left + column, r.box.top + row, source, static_cast<int>(u >> 18), static_cast<int>(v >> 18), -1,
                      transparent, blend, MEMIMGDRAW_PATH_ROTATED);
        }
    }
}

}  // namespace Kovra
