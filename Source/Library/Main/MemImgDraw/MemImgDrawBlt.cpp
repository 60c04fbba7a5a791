// The frames of the plain and the scaled blit: refusals, clipping, start offsets and phases,
// pointer set-up, the palette buffers, the path choice and the dispatch through the modes'
// kernel tables.
#include "Main/MemImgDraw/MemImgDraw.h"

#include "Main/Base/Base.h"
#include "Main/Base/Math.h"
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/Base/Simd.h"
#include "Main/System/Cpu.h"

#include <emmintrin.h>

#include <climits>
#include <cstring>
#include <utility>

namespace Kovra {

// MemImgDraw_FindKernel indexes this array with the result of MemImgDraw_ModeIndex, so the order
// here must match that mapping.
const MEMIMGDRAW_MODE_KERNELS* const MemImgDraw_ModeTables[MEMIMGDRAW_MODE_COUNT] = {
    &g_MemImgDrawReplaceKernels,  &g_MemImgDrawAlphaKernels,           &g_MemImgDrawAddKernels,
    &g_MemImgDrawSubtractKernels, &g_MemImgDrawModulateKernels,        &g_MemImgDrawComplementAlphaKernels,
    &g_MemImgDrawModulateAlphaKernels,
};

// Each blit copies the source's palette into its own buffer and the frame points there, so a
// second draw of the same sort would overwrite the colours of one still running. 1024 bytes hold
// 256 entries of 4 bytes.
alignas(64) uint8_t g_MemImgDrawPlainPalette[1024];
alignas(64) uint8_t g_MemImgDrawScaledPalette[1024];

namespace {

int g_level = MEMIMGDRAW_LEVEL_FAST;

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

int BytesPerPixel(const MEMIMG* image) { return image->body->format->bytesPerPixel; }

// The fold expands to one unaligned 16-byte store per index, with no loop left at run time.
template <size_t... I>
void ClearBy16(uint8_t* p, std::index_sequence<I...>) {
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + I * 16), _mm_setzero_si128()), ...);
}

// A frame with every field 0, written as straight 16-byte stores: the compiler makes a plain
// "f{}" of this size a string store, whose start-up costs a small blit more than its pixels.
void ClearFrame(MEMIMGDRAW_FRAME& f) {
    // With a size that is a multiple of 8, the 16-byte stores leave either nothing or exactly 8
    // bytes, which the single store below fills.
    static_assert(sizeof(MEMIMGDRAW_FRAME) % 8 == 0);
    auto* p = reinterpret_cast<uint8_t*>(&f);
    ClearBy16(p, std::make_index_sequence<sizeof(MEMIMGDRAW_FRAME) / 16>{});
    if constexpr (sizeof(MEMIMGDRAW_FRAME) % 16 != 0) {
        const uint64_t zero = 0;
        std::memcpy(p + sizeof(MEMIMGDRAW_FRAME) - 8, &zero, 8);
    }
}

// True only for a view that starts at the body's first pixel and has its full size. The run table
// belongs to the body, so it cannot serve a smaller view.
bool CoversWholeBody(const MEMIMG* image) {
    const MEMIMG_BODY* body = image->body;
    return image->width == body->width && image->height == body->height && image->pixels == body->pixelBuffer;
}

}  // namespace

// Fills the fields that depend on the draw state and on the source's key and palette; geometry and
// pointers stay with the caller. paletteBuffer must hold 1024 bytes and outlive the kernel call,
// because f.palette points into it.
void MemImgDraw_SetUpFrame(MEMIMGDRAW_FRAME& f, const MEMIMG* source, uint8_t* paletteBuffer) {
    const MEMIMG_BODY* body = source->body;
    MemImgDraw_SetUpDrawState(f);
    f.key = body->transparentColor;
    if (body->paletteFlag == 1) {
        // Repeats an 8-bit key index in all four bytes, so 0x12 becomes 0x12121212.
        f.keyReplicated = f.key * 0x01010101u;
        // 256 entries: 2 bytes each for RGB565, 4 bytes otherwise.
        Util_Memory_Copy(paletteBuffer, body->palette, body->colorKind == MEMIMG_COLOR_KIND_RGB565 ? 512 : 1024);
        f.palette = paletteBuffer;
    } else {
        // A 16-bit key fills both halves of the word, 0xF81F becoming 0xF81FF81F; a 32-bit key
        // already fills it.
        f.keyReplicated = body->colorKind == MEMIMG_COLOR_KIND_RGB565 ? (f.key | f.key << 16) : f.key;
        f.palette = nullptr;
    }
}

// Never yields the reference level: the blits branch to the reference code before they reach the
// kernel tables.
int MemImgDraw_TableLevel() {
    return g_level == MEMIMGDRAW_LEVEL_SCALAR || Simd_GetLevel() == SIMD_LEVEL_SCALAR ? MEMIMGDRAW_LEVEL_SCALAR
                                                                                     : MEMIMGDRAW_LEVEL_FAST;
}

void MemImgDraw_SetUpDrawState(MEMIMGDRAW_FRAME& f) {
    const SOFT_DRAW_STATE& state = g_SoftDrawState;
    // The clamp keeps p within 0 to 255, since it selects table rows here and the kernel's
    // shortcut slot later.
    f.p = Clamp255(state.blendParameter);
    f.paramRow = state.mul[f.p];
    f.diffRow = SoftDiffRow(f.p);
    // Each tint row is the product-table row of one bright-colour byte, lowest byte first, so
    // tinting a channel is a single lookup.
    f.tint[0] = state.mul[state.brightColor & 0xFF];
    f.tint[1] = state.mul[state.brightColor >> 8 & 0xFF];
    f.tint[2] = state.mul[state.brightColor >> 16 & 0xFF];
    f.threshold = state.threshold;
    // The 6-bit table has one page per four steps of p: p = 130 uses page 32, and 255 uses page
    // 63.
    f.blend6Page = &state.blend6[f.p / 4][0][0];
    f.mmx = System_Cpu_HasMmx();
}

unsigned MemImgDraw_Variant(int transparent, const MEMIMG* blend) {
    unsigned v = transparent ? MEMIMGDRAW_VARIANT_TRANSPARENT : 0;
    // The top byte is ignored. With all three colour bytes at 255 the untinted kernels are chosen.
    if ((g_SoftDrawState.brightColor & 0xFFFFFF) != 0xFFFFFF) v |= MEMIMGDRAW_VARIANT_TINT;
    if (blend) v |= MEMIMGDRAW_VARIANT_BLEND;
    return v;
}

int MemImgDraw_SetLevel(int level) {
    // A refused value leaves the current level in force.
    if (level < MEMIMGDRAW_LEVEL_FAST || level > MEMIMGDRAW_LEVEL_REFERENCE) return -1;
    g_level = level;
    return 0;
}

int MemImgDraw_GetLevel() { return g_level; }

// Relies on the order of the source kinds: for each pixel size the alpha kind is direct + 1 and
// the palette kind direct + 2. The palette flag wins when both flags are set, and any other colour
// kind gives -1.
int MemImgDraw_SourceKind(const MEMIMG_BODY* source) {
    const int base = source->colorKind == MEMIMG_COLOR_KIND_XRGB8888 ? MEMIMGDRAW_SOURCE_32_DIRECT
                     : source->colorKind == MEMIMG_COLOR_KIND_RGB565 ? MEMIMGDRAW_SOURCE_16_DIRECT
                                                                     : -1;
    if (base < 0) return -1;
    if (source->paletteFlag == 1) return base + 2;
    return source->alphaFlag == 1 ? base + 1 : base;
}

// There is no conversion between colour kinds, and a destination with a palette or an alpha
// channel is not drawn to.
bool MemImgDraw_Refused(const MEMIMG* destination, const MEMIMG* source) {
    const MEMIMG_BODY* d = destination->body;
    return source->body->colorKind != d->colorKind || d->paletteFlag == 1 || d->alphaFlag == 1;
}

bool MemImgDraw_RunTableUsable(const MEMIMG* source, int transparent) {
    const MEMIMG_BODY* body = source->body;
    return transparent == 1 && body->runTableValid == 1 && body->runTable && CoversWholeBody(source);
}

// A width of at most 32767 keeps width * 65536 within a signed 32-bit integer. A source of at
// least 1 avoids division by zero, and one of at most 65536 keeps the step from reaching 0: 1 *
// 65536 / 65536 = 1.
bool MemImgDraw_ScaledInRange(int64_t width, int64_t height, const MEMIMG* source) {
    return width < 32768 && height < 32768 && source->width >= 1 && source->width <= 65536 && source->height >= 1 &&
           source->height <= 65536;
}

// Returns null when the mode is unknown or the parameter makes the draw a no-op; callers then
// simply skip the draw.
MEMIMGDRAW_KERNEL MemImgDraw_FindKernel(int level, int path, int source, unsigned variant, uint32_t mode, int p,
                                        int mmx) {
    int index = MemImgDraw_ModeIndex(mode);
    if (index < 0) return nullptr;
    const MEMIMGDRAW_MODE_KERNELS* table = MemImgDraw_ModeTables[index];
    int slot = table->shortcut(p, mmx);
    if (slot == MEMIMGDRAW_SHORTCUT_NOTHING) return nullptr;
    // The mode's result equals a plain replace, as alpha has at p = 255. The slot is asked for
    // again because slot numbers have meaning only within their own table.
    if (slot == MEMIMGDRAW_SHORTCUT_REPLACE) {
        table = &g_MemImgDrawReplaceKernels;
        slot = table->shortcut(p, mmx);
    }
    const auto& slots = table->kernel[level][path][source][variant];
    // Not every combination of path, source and variant has a special loop for the slot, so an
    // empty entry falls back to the general kernel in slot 0.
    return slots[slot] ? slots[slot] : slots[0];
}

void MemImgDraw_PlainBlt(MEMIMG* destination, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend) {
    if (g_level == MEMIMGDRAW_LEVEL_REFERENCE) return MemImgDraw_Reference_PlainBlt(destination, source, x, y, transparent, blend);
    if (MemImgDraw_Refused(destination, source)) return;

    win::RECT r = Math_Rect_FromSize(x, y, source->width, source->height);
    Math_Rect_Clip(&r, &g_SoftDrawState.drawArea);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // Pixels cut off at the left and top: drawn at x = -10 against a draw area starting at 0, ox
    // is 10 and reading begins at source column 10.
    const int ox = r.left - x, oy = r.top - y;
    // A blend image must cover the visible part of the source; a smaller one draws nothing.
    if (blend && (blend->width < ox + w || blend->height < oy + h)) return;

    // The run path is taken only when nothing is clipped; otherwise the per-pixel path draws the
    // visible part.
    const bool runs = MemImgDraw_RunTableUsable(source, transparent) && w == source->width && h == source->height;
    MEMIMGDRAW_FRAME f;
    ClearFrame(f);
    f.width = w;
    f.height = h;
    f.srcPitch = source->body->pitch;
    f.src = source->pixels + static_cast<ptrdiff_t>(ox) * BytesPerPixel(source) + static_cast<ptrdiff_t>(oy) * f.srcPitch;
    f.dstPitch = destination->body->pitch;
    f.dst = destination->pixels + static_cast<ptrdiff_t>(r.left) * BytesPerPixel(destination) +
            static_cast<ptrdiff_t>(r.top) * f.dstPitch;
    if (blend) {
        f.blendPitch = blend->body->pitch;
        // Blend images have one byte per pixel, so ox is added without scaling.
        f.blend = blend->pixels + ox + static_cast<ptrdiff_t>(oy) * f.blendPitch;
    }
    f.runs = source->body->runTable;
    // Must precede the kernel search below, which reads f.p and f.mmx.
    MemImgDraw_SetUpFrame(f, source, g_MemImgDrawPlainPalette);

    const int kind = MemImgDraw_SourceKind(source->body);
    if (kind < 0) return;
    const MEMIMGDRAW_KERNEL kernel =
        MemImgDraw_FindKernel(MemImgDraw_TableLevel(), runs ? MEMIMGDRAW_PATH_RUNS : MEMIMGDRAW_PATH_PIXEL, kind,
                              MemImgDraw_Variant(runs ? 1 : transparent, blend), g_SoftDrawState.blendMode, f.p, f.mmx);
    if (kernel) kernel(f);
}

void MemImgDraw_ScaledBlt(MEMIMG* destination, MEMIMG* source, const win::RECT* rect, int transparent, MEMIMG* blend) {
    if (g_level == MEMIMGDRAW_LEVEL_REFERENCE) return MemImgDraw_Reference_ScaledBlt(destination, source, rect, transparent, blend);
    const bool mirrorX = rect->left > rect->right, mirrorY = rect->top > rect->bottom;
    const int left = mirrorX ? rect->right : rect->left, right = mirrorX ? rect->left : rect->right;
    const int top = mirrorY ? rect->bottom : rect->top, bottom = mirrorY ? rect->top : rect->bottom;
    // Subtracting in 64 bits keeps extreme coordinates from overflowing before the range check.
    const int64_t width = int64_t{right} - left, height = int64_t{bottom} - top;
    if (width == 0 || height == 0) return;
    // Tested ahead of the range check, so an unscaled draw is not bound by the scaled path's size
    // limits.
    if (width == source->width && height == source->height && !mirrorX && !mirrorY)
        return MemImgDraw_PlainBlt(destination, source, left, top, transparent, blend);
    // Pixels of the source's size are written where the destination's are: unlike kinds, and
    // sizes outside the range the 16.16 arithmetic holds, draw nothing.
    if (MemImgDraw_Refused(destination, source) || !MemImgDraw_ScaledInRange(width, height, source)) return;

    // Destination pixels per source column in 16.16: 100 columns drawn 200 wide give 131072, or
    // 2.0. The division rounds down.
    const uint32_t xStep = static_cast<uint32_t>(width * 65536) / static_cast<uint32_t>(source->width);
    const uint32_t yStep = static_cast<uint32_t>(height * 65536) / static_cast<uint32_t>(source->height);
    win::RECT clipped{left, top, right, bottom};
    Math_Rect_Clip(&clipped, &g_SoftDrawState.drawArea);
    const int cw = clipped.right - clipped.left, ch = clipped.bottom - clipped.top;
    if (cw <= 0 || ch <= 0) return;
    // Unlike the plain blit, this needs the blend image to cover the whole source, even when only
    // part of it is visible.
    if (blend && (blend->width < source->width || blend->height < source->height)) return;

    // Start phases: whole source columns before the first visible column, and how much of the
    // next one's extent is left (1 .. step).
    const int32_t xOffset = clipped.left - left, yOffset = clipped.top - top;
    // The offset is smaller than the checked width, so the product fits in 32 bits.
    const int32_t xSkip = xOffset * 65536 / static_cast<int32_t>(xStep);
    const int32_t ySkip = yOffset * 65536 / static_cast<int32_t>(yStep);
    // With a step of 131072 and 5 pixels clipped, 327680 / 131072 skips 2 columns, and the phase
    // is 131072 - 65536 = 65536: one more destination pixel belongs to column 2.
    const int32_t xPhase = static_cast<int32_t>(xStep) - (xOffset * 65536 - xSkip * static_cast<int32_t>(xStep));
    const int32_t yPhase = static_cast<int32_t>(yStep) - (yOffset * 65536 - ySkip * static_cast<int32_t>(yStep));
    // Mirroring counts the skipped columns from the far edge: with 100 columns and 2 skipped,
    // reading starts at column 97 and the negative stride below walks back.
    const int column = mirrorX ? source->width - 1 - xSkip : xSkip;
    const int row = mirrorY ? source->height - 1 - ySkip : ySkip;

    MEMIMGDRAW_FRAME f;
    ClearFrame(f);
    f.width = cw;
    f.height = ch;
    f.xStep = static_cast<int32_t>(xStep);
    f.yStep = static_cast<int32_t>(yStep);
    f.xPhase = xPhase;
    f.yPhase = yPhase;
    const ptrdiff_t sourcePitch = source->body->pitch;
    f.src = source->pixels + static_cast<ptrdiff_t>(column) * BytesPerPixel(source) + row * sourcePitch;
    f.srcXStride = mirrorX ? -BytesPerPixel(source) : BytesPerPixel(source);
    f.srcPitch = mirrorY ? -sourcePitch : sourcePitch;
    if (blend) {
        const ptrdiff_t blendPitch = blend->body->pitch;
        // Starts at the same column and row as the source and takes the same signs in its strides,
        // so both stay in step when mirrored.
        f.blend = blend->pixels + column + row * blendPitch;
        f.blendXStride = mirrorX ? -1 : 1;
        f.blendPitch = mirrorY ? -blendPitch : blendPitch;
    }
    f.dstPitch = destination->body->pitch;
    f.dst = destination->pixels + static_cast<ptrdiff_t>(clipped.top) * f.dstPitch +
            static_cast<ptrdiff_t>(clipped.left) * BytesPerPixel(destination);
    MemImgDraw_SetUpFrame(f, source, g_MemImgDrawScaledPalette);

    const int kind = MemImgDraw_SourceKind(source->body);
    if (kind < 0) return;
    const MEMIMGDRAW_KERNEL kernel = MemImgDraw_FindKernel(MemImgDraw_TableLevel(), MEMIMGDRAW_PATH_SCALED, kind, MemImgDraw_Variant(transparent, blend),
                                                           g_SoftDrawState.blendMode, f.p, f.mmx);
    if (kernel) kernel(f);
}

}  // namespace Kovra
