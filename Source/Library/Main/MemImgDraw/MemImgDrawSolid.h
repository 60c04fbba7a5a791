// The blend rules for one constant colour (fills, lines, circles): the colour is tinted and
// prepared once per call, then one pixel operation per mode and layout changes each pixel.
// MemImgDraw_PrepareSolid picks the operation set; the loops over it are templates here so that
// a mode's rule is the only per-pixel code of the shapes.
#pragma once

#include "Main/MemImg/MemImg.h"
#include "Main/MemImgDraw/MemImgDrawKernel.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

// A constant colour made ready for its rule: tinted, complemented (mode 10) and scaled by the
// parameter (modes 2 and 3) once.
struct MEMIMGDRAW_SOLID {
    uint32_t colour;  // the tinted colour in the destination's layout (mode 10: its complement)
    uint32_t scaled;  // modes 2 and 3: every channel through scale row p
    uint32_t redBlueP, greenP;  // 32-bit interpolation: (colour & 0xFF00FF) p and (colour & 0xFF00) p
    int p;
    const int32_t* diffRow;  // signed product row p at d = 0 (16-bit interpolation)
    ptrdiff_t pixelBytes;    // bytes from one pixel to the next (lines and circles)
};

// The loops of one rule: a rectangle of rows, a stepped line, a single pixel.
struct MEMIMGDRAW_SOLID_OPS {
    void (*fill)(const MEMIMGDRAW_SOLID& s, uint8_t* dst, ptrdiff_t pitch, int width, int height);
    // count pixels from dst, major step after each, minor step whenever the error reaches count.
    void (*line)(const MEMIMGDRAW_SOLID& s, uint8_t* dst, ptrdiff_t majorStep, ptrdiff_t minorStep, int count, int minor);
    void (*plot)(const MEMIMGDRAW_SOLID& s, uint8_t* dst);
    // One row of width pixels, pixelBytes apart.
    void (*span)(const MEMIMGDRAW_SOLID& s, uint8_t* dst, int width);
};

// The operation set for drawing colour into destination under the current draw state, with
// *solid filled; null when nothing is drawn (a colour kind other than 0 or 1, modes 5-9 and above
// 11, mode 1 at p = 0, modes 2 and 3 at p = 0). Mode 1 at p = 255 draws with the replace rule.
// tint: the colour is tinted by the bright colour here (floor(c b / 256) per channel); callers
// that tint it their own way pass false.
const MEMIMGDRAW_SOLID_OPS* MemImgDraw_PrepareSolid(const MEMIMG* destination, uint32_t colour, MEMIMGDRAW_SOLID* solid,
                                                    bool tint = true);

// The rectangle the shapes clip to: the draw area, within the destination's view.
win::RECT MemImgDraw_ShapeArea(const MEMIMG* destination);

namespace memimgdraw {

// One pixel operation per mode (table order 0, 1, 2, 3, 4, 10, 11) for a constant colour.
template <class D, int Mode>
inline uint32_t SolidPixel(const MEMIMGDRAW_SOLID& s, uint32_t d) {
    if constexpr (Mode == 0) {
        return s.colour;  // the whole colour word
    } else if constexpr ((Mode == 1 || Mode == 5) && kWide<D>) {
        // Alpha; complement alpha (colour already complemented). 256 d + p (s - d) equals
        // (256 - p) d + p s, which stays below 2^16 per channel, so red and blue share a word.
        const uint32_t q = 256u - static_cast<uint32_t>(s.p);
        const uint32_t rb = ((d & 0xFF00FFu) * q + s.redBlueP) >> 8 & 0xFF00FFu;
        const uint32_t g = ((d & 0xFF00u) * q + s.greenP) >> 8 & 0xFF00u;
        return (d & 0xFF000000u) | rb | g;
    } else if constexpr (Mode == 1 || Mode == 5) {
        return D::PerChannel(d, s.colour, [&](int dc, int sc, int) { return Toward<D>(dc, sc, s.p, s.diffRow); });
    } else if constexpr (Mode == 2) {
        return PackedAdd<D>(d, s.scaled);
    } else if constexpr (Mode == 3) {
        return PackedSub<D>(d, s.scaled);
    } else if constexpr (Mode == 4) {
        return D::PerChannel(d, s.colour, [](int dc, int sc, int c) { return ModulateChannel<D>(dc, sc, c); });
    } else {  // modulate alpha: interpolate toward the modulated pixel
        return D::PerChannel(d, s.colour, [&](int dc, int sc, int c) { return Toward<D>(dc, ModulateChannel<D>(dc, sc, c), s.p, s.diffRow); });
    }
}

template <class D, int Mode>
inline void SolidStore(const MEMIMGDRAW_SOLID& s, uint8_t* p) {
    if constexpr (Mode == 0) D::Store(p, s.colour);
    else D::Store(p, SolidPixel<D, Mode>(s, D::Load(p)));
}

}  // namespace memimgdraw

}  // namespace Kovra
