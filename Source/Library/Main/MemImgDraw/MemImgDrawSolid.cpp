// The loops of the constant-colour shapes over each mode's pixel operation, their table, and the
// once-per-call preparation of the colour (tint, complement, parameter scaling).
#include "Main/MemImgDraw/MemImgDrawSolid.h"

namespace Kovra {

namespace memimgdraw {
namespace {

template <class D, int Mode>
void SolidFill(const MEMIMGDRAW_SOLID& s, uint8_t* dst, ptrdiff_t pitch, int width, int height) {
    for (int y = 0; y < height; ++y, dst += pitch) {
        if constexpr (Mode == 0 && !kWide<D>) {
            // Two pixels per 32-bit store; an odd last pixel alone.
            const uint32_t pair = (s.colour & 0xFFFF) | s.colour << 16;
            int x = 0;
            for (; x + 2 <= width; x += 2) MemImg_Store32(dst + x * 2, pair);
            if (x < width) MemImg_Store16(dst + x * 2, static_cast<uint16_t>(s.colour));
        } else {
            for (int x = 0; x < width; ++x) SolidStore<D, Mode>(s, dst + x * D::kBytes);
        }
    }
}

template <class D, int Mode>
void SolidLine(const MEMIMGDRAW_SOLID& s, uint8_t* dst, ptrdiff_t majorStep, ptrdiff_t minorStep, int count, int minor) {
    int error = 0;
    for (int i = 0; i < count; ++i) {
        SolidStore<D, Mode>(s, dst);
        dst += majorStep;
        error += minor;
        if (error >= count) {
            dst += minorStep;
            error -= count;
        }
    }
}

template <class D, int Mode>
void SolidPlot(const MEMIMGDRAW_SOLID& s, uint8_t* dst) {
    SolidStore<D, Mode>(s, dst);
}

template <class D, int Mode>
void SolidSpan(const MEMIMGDRAW_SOLID& s, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) SolidStore<D, Mode>(s, dst + x * s.pixelBytes);
}

template <class D, int Mode>
constexpr MEMIMGDRAW_SOLID_OPS kOps = {&SolidFill<D, Mode>, &SolidLine<D, Mode>, &SolidPlot<D, Mode>, &SolidSpan<D, Mode>};

template <class D, int... Mode>
constexpr const MEMIMGDRAW_SOLID_OPS* kModeOps[] = {&kOps<D, Mode>...};

// [16-bit, 32-bit][mode table index].
constexpr const MEMIMGDRAW_SOLID_OPS* const* kSolidTable[2] = {kModeOps<Dst16, 0, 1, 2, 3, 4, 5, 6>,
                                                               kModeOps<Dst32, 0, 1, 2, 3, 4, 5, 6>};
static_assert(sizeof kModeOps<Dst32, 0, 1, 2, 3, 4, 5, 6> / sizeof(void*) == MEMIMGDRAW_MODE_COUNT, "one rule per mode");

// A constant colour's tint: each channel floor(c b / 256), byte 3 of a 32-bit colour kept.
template <class D>
uint32_t TintConstant(uint32_t colour, uint32_t bright) {
    const int b[3] = {static_cast<int>(bright & 0xFF), static_cast<int>(bright >> 8 & 0xFF), static_cast<int>(bright >> 16 & 0xFF)};
    return D::PerChannel(colour, colour, [&](int, int c, int ch) { return c * b[ch] >> 8; });
}

template <class D>
void PrepareColour(uint32_t colour, int mode, MEMIMGDRAW_SOLID* solid) {
    const SOFT_DRAW_STATE& state = g_SoftDrawState;
    if ((state.brightColor & 0xFFFFFF) != 0xFFFFFF) colour = TintConstant<D>(colour, state.brightColor);
    if constexpr (!kWide<D>) colour &= 0xFFFF;
    if (mode == 5) {
        // The complement of the (tinted) colour: 255 - c, or the field's maximum - f.
        colour = D::PerChannel(colour, colour, [](int, int c, int ch) { return ChannelMax<D>(ch) - c; });
    }
    solid->colour = colour;
    solid->redBlueP = (colour & 0xFF00FFu) * static_cast<uint32_t>(solid->p);
    solid->greenP = (colour & 0xFF00u) * static_cast<uint32_t>(solid->p);
    const int32_t* row = state.mul[solid->p];
    solid->scaled = D::PerChannel(0, colour, [&](int, int c, int) { return row[c]; });
}

}  // namespace
}  // namespace memimgdraw

const MEMIMGDRAW_SOLID_OPS* MemImgDraw_PrepareSolid(const MEMIMG* destination, uint32_t colour, MEMIMGDRAW_SOLID* solid) {
    using namespace memimgdraw;
    const MEMIMG_BODY* body = destination->body;
    const int kind = body->colorKind;
    if (kind != MEMIMG_COLOR_KIND_RGB565 && kind != MEMIMG_COLOR_KIND_XRGB8888) return nullptr;
    const uint32_t mode = g_SoftDrawState.blendMode;
    int index = MemImgDraw_ModeIndex(mode);
    if (index < 0) return nullptr;
    const int p = g_SoftDrawState.blendParameter;
    if (p == 0 && (mode == BLENDING_ALPHA || mode == BLENDING_ADD || mode == BLENDING_SUBTRACT)) return nullptr;
    if (mode == BLENDING_ALPHA && p == 255) index = 0;
    solid->p = p;
    solid->diffRow = SoftDiffRow(p);
    solid->pixelBytes = body->format->bytesPerPixel;
    const bool wide = kind == MEMIMG_COLOR_KIND_XRGB8888;
    if (wide) PrepareColour<Dst32>(colour, index, solid);
    else PrepareColour<Dst16>(colour, index, solid);
    return kSolidTable[wide ? 1 : 0][index];
}

}  // namespace Kovra
