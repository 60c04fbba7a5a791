// The blitters' kernel family: the frame record the blits hand their kernels, one reader per
// source kind, the two destination layouts, one loop template per path (plain per pixel, plain
// along the run table, scaled) and the per-mode kernel tables filled from them at compile time.
// A blend mode supplies one pixel operation (see MemImgDrawReplace.h for the shape); its .cpp
// expands the templates into its table with MemImgDraw_MakeModeKernels.
#pragma once

#include "Main/MemImg/MemImg.h"
#include "Main/MemImgDraw/MemImgDraw.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Kovra {

// Loop paths.
enum MEMIMGDRAW_PATH : int {
    MEMIMGDRAW_PATH_PIXEL = 0,  // plain blit, every pixel tested
    MEMIMGDRAW_PATH_RUNS = 1,   // plain blit along the source's run table
    MEMIMGDRAW_PATH_SCALED = 2,
    MEMIMGDRAW_PATH_ROTATED = 3,  // rotated and scaled blit, 14.18 source positions
    MEMIMGDRAW_PATH_COUNT = 4,
};

// Source kinds, from the colour kind, palette flag and alpha flag.
enum MEMIMGDRAW_SOURCE : int {
    MEMIMGDRAW_SOURCE_32_DIRECT = 0,
    MEMIMGDRAW_SOURCE_32_ALPHA = 1,
    MEMIMGDRAW_SOURCE_32_PALETTE = 2,
    MEMIMGDRAW_SOURCE_16_DIRECT = 3,
    MEMIMGDRAW_SOURCE_16_ALPHA = 4,
    MEMIMGDRAW_SOURCE_16_PALETTE = 5,
    MEMIMGDRAW_SOURCE_COUNT = 6,
};

// Variant bits, chosen once per draw.
constexpr unsigned MEMIMGDRAW_VARIANT_TRANSPARENT = 1;  // the transparent flag is on
constexpr unsigned MEMIMGDRAW_VARIANT_TINT = 2;         // the bright colour's low 24 bits are not 0xFFFFFF
constexpr unsigned MEMIMGDRAW_VARIANT_BLEND = 4;        // a blend image is given
constexpr int MEMIMGDRAW_VARIANT_COUNT = 8;

// A mode's special loops for particular parameter values or the MMX flag: slot 0 is the general
// loop; the mode's Shortcut(p, mmx) names the slot, and a null slot falls back to slot 0. It may
// instead say that the draw shows nothing, or that it is drawn by the replace kernels.
constexpr int MEMIMGDRAW_SHORTCUT_COUNT = 4;
constexpr int MEMIMGDRAW_SHORTCUT_NOTHING = -1;
constexpr int MEMIMGDRAW_SHORTCUT_REPLACE = -2;

// Kernel levels kept in the tables (the reference is a whole operation of its own).
constexpr int MEMIMGDRAW_TABLE_LEVELS = 2;  // MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR

// Blend modes with kernels, in table order: 0, 1, 2, 3, 4, 10, 11.
constexpr int MEMIMGDRAW_MODE_COUNT = 7;
// The table index of a blend mode, or -1 for modes that draw nothing.
constexpr int MemImgDraw_ModeIndex(uint32_t mode) {
    return mode <= BLENDING_MODULATE ? static_cast<int>(mode)
                                     : (mode == BLENDING_COMPLEMENT_ALPHA ? 5 : (mode == BLENDING_MODULATE_ALPHA ? 6 : -1));
}

// Everything a kernel reads, set up once per draw. Addresses are kept as base + byte offsets so
// that the loops never form a pointer outside an image (the scaled blit's carries run past the
// last row).
struct MEMIMGDRAW_FRAME {
    int width, height;  // visible pixels per row, rows
    const uint8_t* src;
    ptrdiff_t srcPitch;  // bytes from a row's first visible pixel to the next row's (scaled: the row stride, signed)
    uint8_t* dst;
    ptrdiff_t dstPitch;
    const uint8_t* blend;  // the blend byte of the first visible source pixel, or null
    ptrdiff_t blendPitch;
    const uint8_t* runs;  // the source's run table (run-table path)
    // Scaled blit: 16.16 steps and start phases; strides of one source column (signed).
    int32_t xStep, yStep, xPhase, yPhase;
    ptrdiff_t srcXStride, blendXStride;
    // Source.
    uint32_t key;         // the transparent colour
    uint32_t keyReplicated;  // in every byte (palette) or both halves (16-bit) of a word
    const uint8_t* palette;  // 256 entries in the destination's format
    // Draw state.
    int p;
    const int32_t* paramRow;  // product-table row p
    const int32_t* diffRow;   // signed product-table row p at d = 0
    const int32_t* tint[3];   // product-table rows of the bright colour's blue, green, red
    const uint8_t* threshold;
    const uint8_t* blend6Page;  // 6-bit table page p / 4
    int mmx;                    // the MMX flag as read at the draw's start
    // Rotated blit: the source position of the box's first pixel, the column steps and the
    // corrections from a row's end to the next row's start (all 14.18, wrapping); the source size
    // in 14.18; the row addresses of the source and the blend image.
    uint32_t u, v, du, dv, duRow, dvRow;
    uint32_t uLimit, vLimit;
    const uint8_t* const* srcRows;
    const uint8_t* const* blendRows;
};

using MEMIMGDRAW_KERNEL = void (*)(const MEMIMGDRAW_FRAME&);

// A mode's own loop for one table entry (its address is not compared in constant expressions).
struct MEMIMGDRAW_SPECIAL {
    MEMIMGDRAW_KERNEL kernel;
    bool set;
};

// One mode's kernels: [level][path][source][variant][shortcut]; null where the mode has no loop.
struct MEMIMGDRAW_MODE_KERNELS {
    MEMIMGDRAW_KERNEL kernel[MEMIMGDRAW_TABLE_LEVELS][MEMIMGDRAW_PATH_COUNT][MEMIMGDRAW_SOURCE_COUNT]
                            [MEMIMGDRAW_VARIANT_COUNT][MEMIMGDRAW_SHORTCUT_COUNT];
    // Chooses the shortcut slot for this draw (0: the general loops).
    int (*shortcut)(int p, int mmx);
};
static_assert(sizeof(MEMIMGDRAW_MODE_KERNELS::kernel) / sizeof(MEMIMGDRAW_KERNEL) ==
                  2 * 4 * 6 * 8 * MEMIMGDRAW_SHORTCUT_COUNT,
              "kernel table shape");

// The modes' tables, each defined in its mode's .cpp, in MemImgDraw_ModeIndex order.
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawReplaceKernels;
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawAlphaKernels;
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawAddKernels;
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawSubtractKernels;
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawModulateKernels;
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawComplementAlphaKernels;
extern const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawModulateAlphaKernels;
extern const MEMIMGDRAW_MODE_KERNELS* const MemImgDraw_ModeTables[MEMIMGDRAW_MODE_COUNT];

// The kernel a draw runs, or null (nothing drawn).
MEMIMGDRAW_KERNEL MemImgDraw_FindKernel(int level, int path, int source, unsigned variant, uint32_t mode, int p,
                                        int mmx);

// Each blit's process-wide palette buffer: every non-empty palette draw copies the source's
// palette into it and the kernels look colours up there.
alignas(64) extern uint8_t g_MemImgDrawPlainPalette[1024];
alignas(64) extern uint8_t g_MemImgDrawScaledPalette[1024];
alignas(64) extern uint8_t g_MemImgDrawRotatedPalette[1024];

// Shared by the blits' frames. The draw-state part of a frame, and the source's key and palette;
// the palette buffer receives all 256 entries, not only the used ones, so that no index shows a
// colour of an earlier draw.
void MemImgDraw_SetUpFrame(MEMIMGDRAW_FRAME& f, const MEMIMG* source, uint8_t* paletteBuffer);
// The draw-state part alone: p (held to 0..255), its product and signed rows, the bright
// colour's rows, the threshold table, the 6-bit table page and the MMX flag.
void MemImgDraw_SetUpDrawState(MEMIMGDRAW_FRAME& f);
// The kernel table's level: the SSE2 kernels unless the scalar ones are asked for or the
// processor-wide kernel level is plain C++.
int MemImgDraw_TableLevel();
// The variant bits of a draw under the current bright colour.
unsigned MemImgDraw_Variant(int transparent, const MEMIMG* blend);

// Shared by the blits and their references. The source kind of a colour kind 0 or 1 source, or
// -1 for other kinds.
int MemImgDraw_SourceKind(const MEMIMG_BODY* source);
// The refusals of both blits: unlike colour kinds, a destination with a palette or alpha.
bool MemImgDraw_Refused(const MEMIMG* destination, const MEMIMG* source);
// The plain blit's run-table test, apart from clipping: flag exactly 1, a valid run table that
// describes this view (the view is the whole body).
bool MemImgDraw_RunTableUsable(const MEMIMG* source, int transparent);
// The scaled blit's range: rectangle sides below 32768, source sides 1..65536.
bool MemImgDraw_ScaledInRange(int64_t width, int64_t height, const MEMIMG* source);

// The slow per-pixel references of the two blits (MEMIMGDRAW_LEVEL_REFERENCE): the same
// refusals and results, each pixel found by its own coordinates and worked channel by channel.
void MemImgDraw_Reference_PlainBlt(MEMIMG* destination, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend);
void MemImgDraw_Reference_ScaledBlt(MEMIMG* destination, MEMIMG* source, const win::RECT* rect, int transparent,
                                    MEMIMG* blend);
// The reference's work on texel (sx, sy) of a textured triangle at pixel (dx, dy).
void MemImgDraw_Reference_TrianglePixel(MEMIMG* destination, int dx, int dy, const MEMIMG* source, int sx, int sy, int transparent,
                                        const MEMIMG* blend);

namespace memimgdraw {

// ---------------------------------------------------------------------------------------------
// Destination layouts. Channels are numbered 0 blue, 1 green, 2 red; PerChannel applies
// f(d, s, channel) to the three and packs the results, keeping byte 3 of a 32-bit d.

struct Dst32 {
    using Pixel = uint32_t;
    static constexpr int kBytes = 4;
    static Pixel Load(const uint8_t* p) { return MemImg_Load32(p); }
    static void Store(uint8_t* p, Pixel v) { MemImg_Store32(p, v); }
    static int Channel(Pixel v, int c) { return static_cast<int>(v >> (8 * c) & 0xFF); }
    template <class F>
    static Pixel PerChannel(Pixel d, Pixel s, F f) {
        const uint32_t b = static_cast<uint32_t>(f(Channel(d, 0), Channel(s, 0), 0));
        const uint32_t g = static_cast<uint32_t>(f(Channel(d, 1), Channel(s, 1), 1));
        const uint32_t r = static_cast<uint32_t>(f(Channel(d, 2), Channel(s, 2), 2));
        return (d & 0xFF000000u) | r << 16 | g << 8 | b;
    }
};

struct Dst16 {
    using Pixel = uint32_t;  // the RGB565 word in bits 0-15
    static constexpr int kBytes = 2;
    static Pixel Load(const uint8_t* p) { return MemImg_Load16(p); }
    static void Store(uint8_t* p, Pixel v) { MemImg_Store16(p, static_cast<uint16_t>(v)); }
    static int Channel(Pixel v, int c) {
        return c == 0 ? static_cast<int>(v & 0x1F) : (c == 1 ? static_cast<int>(v >> 5 & 0x3F) : static_cast<int>(v >> 11 & 0x1F));
    }
    template <class F>
    static Pixel PerChannel(Pixel d, Pixel s, F f) {
        const uint32_t b = static_cast<uint32_t>(f(Channel(d, 0), Channel(s, 0), 0));
        const uint32_t g = static_cast<uint32_t>(f(Channel(d, 1), Channel(s, 1), 1));
        const uint32_t r = static_cast<uint32_t>(f(Channel(d, 2), Channel(s, 2), 2));
        return r << 11 | g << 5 | b;
    }
};

template <class D>
constexpr bool kWide = D::kBytes == 4;

// A channel's largest value: 255, or the 16-bit field's 31 (blue, red) and 63 (green).
template <class D>
constexpr int ChannelMax(int c) {
    return kWide<D> ? 255 : (c == 1 ? 63 : 31);
}

// ---------------------------------------------------------------------------------------------
// Shared pixel steps: each formula that the blits' modes and the constant-colour rules
// (MemImgDrawSolid.h) both use is written here once. d is the destination, s the source or
// amount.

// Merged packed add of three channels in one word: t = (d & 0x00FEFEFF) + (s & 0x00FEFEFF),
// c = t & 0x01010100, d' = t | (c - (c >> 8)) | ((d | s) & 0x00010100). The channel masks drop the
// low bit of green and red, so those bits come from the OR and byte 3 takes the red carry.
inline uint32_t PackedAdd32(uint32_t d, uint32_t s) {
    const uint32_t t = (d & 0x00FEFEFFu) + (s & 0x00FEFEFFu);
    const uint32_t c = t & 0x01010100u;
    return t | (c - (c >> 8)) | ((d | s) & 0x00010100u);
}
// 16-bit: t = (d & 0xF7DF) + (s & 0xF7DF), c = t & 0x10820, d' = (t | (c - (c >> 5)) | ((d | s) & 0x0820)) & 0xFFFF.
inline uint32_t PackedAdd16(uint32_t d, uint32_t s) {
    const uint32_t t = (d & 0xF7DFu) + (s & 0xF7DFu);
    const uint32_t c = t & 0x10820u;
    return (t | (c - (c >> 5)) | ((d | s) & 0x0820u)) & 0xFFFFu;
}
// The plain packed add: the same without the OR term, so the operands' lowest bits of green and
// red are lost.
inline uint32_t PlainPackedAdd32(uint32_t d, uint32_t s) {
    const uint32_t t = (d & 0x00FEFEFFu) + (s & 0x00FEFEFFu);
    const uint32_t c = t & 0x01010100u;
    return t | (c - (c >> 8));
}
inline uint32_t PlainPackedAdd16(uint32_t d, uint32_t s) {
    const uint32_t t = (d & 0xF7DFu) + (s & 0xF7DFu);
    const uint32_t c = t & 0x10820u;
    return (t | (c - (c >> 5))) & 0xFFFFu;
}
// Packed clamped subtract: u = (d | 0x01010100) - (s & 0xFEFEFEFF), c = u & 0x01010100,
// d' = u & (c - (c >> 8)); a channel that borrowed becomes 0, byte 3 becomes 0.
inline uint32_t PackedSub32(uint32_t d, uint32_t s) {
    const uint32_t u = (d | 0x01010100u) - (s & 0xFEFEFEFFu);
    const uint32_t c = u & 0x01010100u;
    return u & (c - (c >> 8));
}
// 16-bit: u = (d | 0x10820) - (s & 0xF7DF), c = u & 0x10820, d' = u & (c - (c >> 5)) & 0xFFFF.
inline uint32_t PackedSub16(uint32_t d, uint32_t s) {
    const uint32_t u = (d | 0x10820u) - (s & 0xF7DFu);
    const uint32_t c = u & 0x10820u;
    return u & (c - (c >> 5)) & 0xFFFFu;
}
template <class D>
inline uint32_t PackedAdd(uint32_t d, uint32_t s) {
    if constexpr (kWide<D>) return PackedAdd32(d, s);
    else return PackedAdd16(d, s);
}
template <class D>
inline uint32_t PackedSub(uint32_t d, uint32_t s) {
    if constexpr (kWide<D>) return PackedSub32(d, s);
    else return PackedSub16(d, s);
}

// A channel moved from d towards x by the parameter p: 32-bit floor((256 d + (x - d) p) / 256);
// 16-bit d + trunc((x - d) p / 255) from the signed product row p (diffRow, at d = 0).
template <class D>
inline int Toward(int d, int x, int p, const int32_t* diffRow) {
    if constexpr (kWide<D>) return (256 * d + p * (x - d)) >> 8;
    else return d + diffRow[x - d];
}

// A source channel under the bright colour's tint: P[c][s] when Tint, else s.
template <bool Tint>
inline int Tinted(const MEMIMGDRAW_FRAME& f, int s, int c) {
    if constexpr (Tint) return f.tint[c][s];
    return s;
}

// The defaults of a mode's pixel operation Op: every pixel of an alpha source without the flag
// takes the alpha form, and no parameter value has a loop of its own.
template <class Op>
struct ModeOpDefaults {
    template <class D, bool Blend, bool Tint, int Path>
    static uint32_t Unflagged(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        return Op::template Alpha<D, Blend, Tint>(f, d, s, a, t);
    }
    static int Shortcut(int, int) { return 0; }
};

// The product of a destination channel and a source channel: 32-bit floor(d x / 256); 16-bit
// floor(d x / 2^n) at the field's width n (channel 1 green: 6, else 5).
template <class D>
inline int ModulateChannel(int d, int x, int c) {
    if constexpr (kWide<D>) return d * x >> 8;
    else return d * x >> (c == 1 ? 6 : 5);
}

// ---------------------------------------------------------------------------------------------
// Source readers. Raw() is the stored pixel (an index for palette sources); IsKey() the
// transparent test of non-alpha kinds; Colour() the pixel in the destination's layout as stored
// (32-bit: the whole word; 16-bit alpha: its RGB565 half; palette: the entry); Alpha() the alpha.

template <int Kind>
struct Src;

template <>
struct Src<MEMIMGDRAW_SOURCE_32_DIRECT> {
    using Dst = Dst32;
    static constexpr int kBytes = 4;
    static constexpr bool kAlpha = false, kPalette = false;
    static uint32_t Raw(const uint8_t* p) { return MemImg_Load32(p); }
    static bool IsKey(uint32_t raw, uint32_t key) { return raw == key; }  // byte 3 included
    static uint32_t Colour(uint32_t raw, const uint8_t*) { return raw; }
};

template <>
struct Src<MEMIMGDRAW_SOURCE_32_ALPHA> {
    using Dst = Dst32;
    static constexpr int kBytes = 4;
    static constexpr bool kAlpha = true, kPalette = false;
    static uint32_t Raw(const uint8_t* p) { return MemImg_Load32(p); }
    static uint32_t Colour(uint32_t raw, const uint8_t*) { return raw; }
    static int Alpha(uint32_t raw) { return static_cast<int>(raw >> 24); }
};

template <>
struct Src<MEMIMGDRAW_SOURCE_32_PALETTE> {
    using Dst = Dst32;
    static constexpr int kBytes = 1;
    static constexpr bool kAlpha = false, kPalette = true;
    static uint32_t Raw(const uint8_t* p) { return *p; }
    static bool IsKey(uint32_t raw, uint32_t key) { return raw == key; }
    static uint32_t Colour(uint32_t raw, const uint8_t* palette) { return MemImg_Load32(palette + raw * 4); }
};

template <>
struct Src<MEMIMGDRAW_SOURCE_16_DIRECT> {
    using Dst = Dst16;
    static constexpr int kBytes = 2;
    static constexpr bool kAlpha = false, kPalette = false;
    static uint32_t Raw(const uint8_t* p) { return MemImg_Load16(p); }
    static bool IsKey(uint32_t raw, uint32_t key) { return raw == key; }  // a key above 0xFFFF matches nothing
    static uint32_t Colour(uint32_t raw, const uint8_t*) { return raw; }
};

template <>
struct Src<MEMIMGDRAW_SOURCE_16_ALPHA> {
    using Dst = Dst16;
    static constexpr int kBytes = 4;
    static constexpr bool kAlpha = true, kPalette = false;
    static uint32_t Raw(const uint8_t* p) { return MemImg_Load32(p); }
    static uint32_t Colour(uint32_t raw, const uint8_t*) { return raw & 0xFFFF; }
    static int Alpha(uint32_t raw) { return static_cast<int>(raw >> 16 & 0xFF); }
};

template <>
struct Src<MEMIMGDRAW_SOURCE_16_PALETTE> {
    using Dst = Dst16;
    static constexpr int kBytes = 1;
    static constexpr bool kAlpha = false, kPalette = true;
    static uint32_t Raw(const uint8_t* p) { return *p; }
    static bool IsKey(uint32_t raw, uint32_t key) { return raw == key; }
    static uint32_t Colour(uint32_t raw, const uint8_t* palette) { return MemImg_Load16(palette + raw * 2); }
};

// ---------------------------------------------------------------------------------------------
// The gate: what one visited pixel becomes (`Pixel`). Sources without alpha under the flag skip
// key pixels; alpha sources under the flag skip alpha 0, take the opaque form at 255 and the
// alpha form between; without the flag every alpha pixel takes the mode's unflagged form
// (normally the alpha form). `Run` writes a pixel of a known run kind (1 opaque, 2 translucent).
// On the rotated path a mode whose Op sets kRotatedDrawsZeroAlpha (the modulate) gives alpha 0
// its alpha form instead of skipping it.

template <class Op>
constexpr bool kRotatedDrawsZeroAlpha = requires { requires Op::kRotatedDrawsZeroAlpha; };

template <class S, class Op, unsigned V, int Path>
struct Gate {
    using D = typename S::Dst;
    static constexpr bool kBlend = (V & MEMIMGDRAW_VARIANT_BLEND) != 0;
    static constexpr bool kTint = (V & MEMIMGDRAW_VARIANT_TINT) != 0;
    static constexpr bool kTransparent = (V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;

    static int Threshold(const MEMIMGDRAW_FRAME& f, const uint8_t* blend) {
        if constexpr (kBlend) return f.threshold[*blend];
        return 0;
    }

    static void Pixel(const MEMIMGDRAW_FRAME& f, uint8_t* dst, const uint8_t* src, const uint8_t* blend) {
        const uint32_t raw = S::Raw(src);
        if constexpr (!S::kAlpha) {
            if constexpr (kTransparent) {
                if (S::IsKey(raw, f.key)) return;
            }
            D::Store(dst, Op::template Opaque<D, kBlend, kTint>(f, D::Load(dst), S::Colour(raw, f.palette),
                                                                 Threshold(f, blend)));
        } else {
            const int a = S::Alpha(raw);
            const uint32_t s = S::Colour(raw, f.palette);
            if constexpr (kTransparent) {
                if (a == 0) {
                    if constexpr (Path == MEMIMGDRAW_PATH_ROTATED && kRotatedDrawsZeroAlpha<Op>)
                        D::Store(dst, Op::template Alpha<D, kBlend, kTint>(f, D::Load(dst), s, 0, Threshold(f, blend)));
                    return;
                }
                if (a == 255) {
                    D::Store(dst, Op::template Opaque<D, kBlend, kTint>(f, D::Load(dst), s, Threshold(f, blend)));
                    return;
                }
                D::Store(dst, Op::template Alpha<D, kBlend, kTint>(f, D::Load(dst), s, a, Threshold(f, blend)));
            } else {
                D::Store(dst, Op::template Unflagged<D, kBlend, kTint, Path>(f, D::Load(dst), s, a, Threshold(f, blend)));
            }
        }
    }

    static void Run(const MEMIMGDRAW_FRAME& f, int kind, uint8_t* dst, const uint8_t* src, const uint8_t* blend) {
        const uint32_t raw = S::Raw(src);
        const uint32_t s = S::Colour(raw, f.palette);
        if constexpr (S::kAlpha) {
            if (kind == 2) {
                D::Store(dst, Op::template Alpha<D, kBlend, kTint>(f, D::Load(dst), s, S::Alpha(raw), Threshold(f, blend)));
                return;
            }
        }
        D::Store(dst, Op::template Opaque<D, kBlend, kTint>(f, D::Load(dst), s, Threshold(f, blend)));
    }
};

// ---------------------------------------------------------------------------------------------
// Loop paths. Each kernel works on its own copy of the frame: pixel stores go through byte
// pointers, which could alias the caller's frame and would make every value be read again.

// Plain blit, per pixel: rows top to bottom, pixels left to right.
template <int Kind, class Op, unsigned V>
void PixelLoop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    using G = Gate<S, Op, V, MEMIMGDRAW_PATH_PIXEL>;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        const uint8_t* blend = G::kBlend ? f.blend + y * f.blendPitch : nullptr;
        for (int x = 0; x < f.width; ++x) G::Pixel(f, dst + x * D::kBytes, src + x * S::kBytes, G::kBlend ? blend + x : nullptr);
    }
}

// Plain blit along the run table: transparent runs are skipped untouched, opaque runs take the
// opaque form, translucent runs the alpha form (alpha sources) or the opaque one; the walk ends
// at the h-th row end.
template <int Kind, class Op, unsigned V>
void RunLoop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    using G = Gate<S, Op, V, MEMIMGDRAW_PATH_RUNS>;
    const uint8_t* runs = f.runs;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        const uint8_t* blend = G::kBlend ? f.blend + y * f.blendPitch : nullptr;
        for (uint8_t b; !MEMIMG_RUN_TABLE::IsRowEnd(b = *runs++);) {
            const int n = MEMIMG_RUN_TABLE::LengthOf(b), kind = MEMIMG_RUN_TABLE::KindOf(b);
            if (kind != 0) {
                for (int i = 0; i < n; ++i)
                    G::Run(f, kind, dst + i * D::kBytes, src + i * S::kBytes, G::kBlend ? blend + i : nullptr);
            }
            src += n * S::kBytes;
            dst += n * D::kBytes;
            if constexpr (G::kBlend) blend += n;
        }
    }
}

// Scaled blit: 16.16 accumulators decremented by 65536 per destination pixel (row) and refilled
// by the step, moving one source column (row) per refill, until they are above 0.
template <int Kind, class Op, unsigned V>
void ScaledLoop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    using G = Gate<S, Op, V, MEMIMGDRAW_PATH_SCALED>;
    int32_t yAcc = f.yPhase;
    ptrdiff_t srcRow = 0, blendRow = 0;
    for (int y = 0; y < f.height; ++y) {
        uint8_t* dst = f.dst + y * f.dstPitch;
        int32_t xAcc = f.xPhase;
        ptrdiff_t srcAt = srcRow, blendAt = blendRow;
        for (int x = 0;;) {
            G::Pixel(f, dst + x * D::kBytes, f.src + srcAt, G::kBlend ? f.blend + blendAt : nullptr);
            if (++x == f.width) break;
            for (xAcc -= 65536; xAcc <= 0; xAcc += f.xStep) {
                srcAt += f.srcXStride;
                blendAt += f.blendXStride;
            }
        }
        for (yAcc -= 65536; yAcc <= 0; yAcc += f.yStep) {
            srcRow += f.srcPitch;
            blendRow += f.blendPitch;
        }
    }
}

// Rotated blit: the box's rows top to bottom and pixels left to right, the source position moved
// by the column steps; a pixel whose position, taken unsigned, lies inside the source is drawn
// from source column u >> 18 and row v >> 18. Each row ends with the corrections, so that row r
// starts exactly at the set-up's r-th row position.
template <int Kind, class Op, unsigned V>
void RotatedLoop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    using G = Gate<S, Op, V, MEMIMGDRAW_PATH_ROTATED>;
    uint32_t u = f.u, v = f.v;
    for (int y = 0; y < f.height; ++y) {
        uint8_t* dst = f.dst + y * f.dstPitch;
        for (int x = 0; x < f.width; ++x, u += f.du, v += f.dv) {
            if (u >= f.uLimit || v >= f.vLimit) continue;
            const uint32_t column = u >> 18, row = v >> 18;
            G::Pixel(f, dst + x * D::kBytes, f.srcRows[row] + column * S::kBytes, G::kBlend ? f.blendRows[row] + column : nullptr);
        }
        u += f.duRow;
        v += f.dvRow;
    }
}

// ---------------------------------------------------------------------------------------------
// Table expansion. Op supplies the pixel formulas and, optionally, special loops:
//   template <int Path, int Kind, unsigned V> static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot)
// (not set where the template loop serves) and static int Shortcut(int p, int mmx).

template <class Op, int Path, int Kind, unsigned V>
constexpr MEMIMGDRAW_KERNEL TemplateLoop() {
    if constexpr (Path == MEMIMGDRAW_PATH_PIXEL) return &PixelLoop<Kind, Op, V>;
    else if constexpr (Path == MEMIMGDRAW_PATH_RUNS) {
        // The run-table path always has the transparent flag.
        if constexpr ((V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0) return &RunLoop<Kind, Op, V>;
        else return nullptr;
    } else if constexpr (Path == MEMIMGDRAW_PATH_SCALED) return &ScaledLoop<Kind, Op, V>;
    else return &RotatedLoop<Kind, Op, V>;
}

template <class Op, int Path, int Kind, unsigned V>
constexpr void FillEntry(MEMIMGDRAW_MODE_KERNELS& t) {
    for (int level = 0; level < MEMIMGDRAW_TABLE_LEVELS; ++level) {
        t.kernel[level][Path][Kind][V][0] = TemplateLoop<Op, Path, Kind, V>();
        for (int slot = 0; slot < MEMIMGDRAW_SHORTCUT_COUNT; ++slot) {
            const MEMIMGDRAW_SPECIAL special = Op::template Special<Path, Kind, V>(level, slot);
            if (special.set) t.kernel[level][Path][Kind][V][slot] = special.kernel;
        }
    }
}

template <class Op, int Path, int Kind, unsigned... V>
constexpr void FillVariants(MEMIMGDRAW_MODE_KERNELS& t, std::integer_sequence<unsigned, V...>) {
    (FillEntry<Op, Path, Kind, V>(t), ...);
}

template <class Op, int Path, int... Kind>
constexpr void FillSources(MEMIMGDRAW_MODE_KERNELS& t, std::integer_sequence<int, Kind...>) {
    (FillVariants<Op, Path, Kind>(t, std::make_integer_sequence<unsigned, MEMIMGDRAW_VARIANT_COUNT>{}), ...);
}

}  // namespace memimgdraw

// Every path x source x variant of one mode, from its pixel operation and special loops.
template <class Op>
constexpr MEMIMGDRAW_MODE_KERNELS MemImgDraw_MakeModeKernels() {
    using namespace memimgdraw;
    MEMIMGDRAW_MODE_KERNELS t{};
    FillSources<Op, MEMIMGDRAW_PATH_PIXEL>(t, std::make_integer_sequence<int, MEMIMGDRAW_SOURCE_COUNT>{});
    FillSources<Op, MEMIMGDRAW_PATH_RUNS>(t, std::make_integer_sequence<int, MEMIMGDRAW_SOURCE_COUNT>{});
    FillSources<Op, MEMIMGDRAW_PATH_SCALED>(t, std::make_integer_sequence<int, MEMIMGDRAW_SOURCE_COUNT>{});
    FillSources<Op, MEMIMGDRAW_PATH_ROTATED>(t, std::make_integer_sequence<int, MEMIMGDRAW_SOURCE_COUNT>{});
    t.shortcut = &Op::Shortcut;
    return t;
}

}  // namespace Kovra
