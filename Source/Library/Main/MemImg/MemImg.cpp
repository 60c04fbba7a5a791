// MEMIMG pictures: creation with the 16-byte pitch, shared bodies and sub-views, release, loading
// from a BaseImage with the palette, premultiplied copy and run table, copies and raw fills.
#include "Main/MemImg/MemImg.h"

#include "Main/Base/Math.h"
#include "Main/MemImg/MemImgRows.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Simd.h"

#include <cstring>

namespace Kovra {

namespace {

constexpr int kPaletteBlockBytes = 2048;
// Rows converted at a time by a whole load (a few KiB each: the band stays in the cache).
constexpr int kLoadBandRows = 8;
// Pixels of a row whose alpha kinds are gathered at a time (two masks of 64-bit words).
constexpr int kKindPixels = 4096;
// A premultiplied copy this large is written past the caches: the source, the pixels and the
// copy together then outgrow a large last-level cache, so the copy's first rows would leave it
// before the load ends anyway, and streaming saves reading each line in first. Smaller pictures
// stay in that cache, where streamed stores (which go out to memory) would be slower.
constexpr size_t kStreamPremultipliedBytes = size_t{8} << 20;

using Runs = MEMIMG_RUN_TABLE;

int BytesPerPixel(int colorKind, int paletteFlag, int alphaFlag) {
    if (paletteFlag) return 1;
    switch (colorKind) {
        case MEMIMG_COLOR_KIND_RGB565: return alphaFlag ? 4 : 2;
        case MEMIMG_COLOR_KIND_XRGB8888: return 4;
        case MEMIMG_COLOR_KIND_GRAY8: return 1;
        case MEMIMG_COLOR_KIND_GRAY16: return 2;
        default: return 0;
    }
}

int BodyBytesPerPixel(const MEMIMG_BODY* body) {
    return BytesPerPixel(body->colorKind, body->paletteFlag == 1, body->alphaFlag == 1);
}

// Base-2 logarithm of the smallest power of two >= n (0 for n <= 1).
int CeilLog2(int64_t n) {
    int s = 0;
    while ((int64_t{1} << s) < n) ++s;
    return s;
}

void FreeBodyBuffers(MEMIMG_BODY* body) {
    if (!body->pixelsBorrowed) KV_FREE(body->pixelBuffer);
    KV_FREE(body->premultipliedBuffer);
    KV_FREE(body->runTable);
    KV_FREE(body->palette);
    body->pixelBuffer = body->premultipliedBuffer = body->runTable = nullptr;
    body->palette = body->paletteCopy = nullptr;
}

// A failed creation leaves nothing allocated behind: the body and its buffers are freed and the
// view is detached, so a later creation or release finds a plain zeroed view.
int FailCreate(MEMIMG* image) {
    FreeBodyBuffers(image->body);
    KV_FREE(image->body);
    image->body = nullptr;
    return -1;
}

// Appends a run of any length, as runs of the longest length and the rest.
uint8_t* AppendRun(uint8_t* out, int kind, int length) {
    for (; length > Runs::MAX_LENGTH; length -= Runs::MAX_LENGTH) *out++ = Runs::Run(kind, Runs::MAX_LENGTH);
    *out++ = Runs::Run(kind, length);
    return out;
}

// Appends the runs of one row and the row end. kindOf(x) gives a pixel's run kind; runEnd(x, kind)
// returns the first pixel at or after x of another kind (or the width).
template <typename KindOf, typename RunEnd>
uint8_t* EncodeRow(uint8_t* out, int width, KindOf kindOf, RunEnd runEnd) {
    int x = 0;
    while (x < width) {
        const int kind = kindOf(x);
        const int end = runEnd(x + 1, kind);
        out = AppendRun(out, kind, end - x);
        x = end;
    }
    *out++ = Runs::ROW_END;
    return out;
}

// AppendRun with the runs of the longest length stored 8 bytes at a time: up to 6 bytes past
// the run are written too, and written over by what follows. A run this long takes at least 63
// bytes less than the row's room in the table (MEMIMG_RUN_TABLE::Capacity), so they stay inside.
inline __attribute__((always_inline)) uint8_t* AppendLongRun(uint8_t* out, int kind, int length) {
    if (length > Runs::MAX_LENGTH) {
        const int full = (length - 1) / Runs::MAX_LENGTH;
        const uint64_t fill = 0x0101010101010101ull * Runs::Run(kind, Runs::MAX_LENGTH);
        for (int i = 0; i < full; i += 8) std::memcpy(out + i, &fill, 8);
        out += full;
        length -= full * Runs::MAX_LENGTH;
    }
    *out++ = Runs::Run(kind, length);
    return out;
}

// A row's runs from its alpha kind masks (MemImgRow_PremultiplyKinds32), given a piece of the row
// at a time. The pixels where the kind changes are found 64 at a time (a word's bits against the
// same bits one pixel earlier), so that a word inside a run costs no branch that the data decides
// and each run one pass of the loop. A run is kept as the pixel where it starts, and a word whose
// pixels all have the previous pixel's bits is passed with one comparison.
struct KindRunWriter {
    uint8_t* out;
    int kind = -1;
    int start = 0;  // the first pixel of the current run
    int added = 0;  // the pixels of the row given so far
    // The bits of the previous pixel, repeated over a word.
    uint64_t lastTransparent = 0, lastOpaque = 0;

    // 0 transparent (bit of transparent set), 1 opaque (of opaque), 2 translucent (neither).
    static int KindAt(uint64_t transparent, uint64_t opaque, int i) {
        return static_cast<int>(~transparent >> i & 1) << static_cast<int>(~opaque >> i & 1);
    }

    // The runs that end in the word of the pixels from first; mask: the word's pixels given.
    void AddWord(uint64_t none, uint64_t full, int first, uint64_t mask) {
        if ((((none ^ lastTransparent) | (full ^ lastOpaque)) & mask) == 0) return;
        uint64_t change = ((none ^ (none << 1 | (lastTransparent & 1))) | (full ^ (full << 1 | (lastOpaque & 1)))) & mask;
        lastTransparent = 0 - (none >> 63);
        lastOpaque = 0 - (full >> 63);
        for (; change; change &= change - 1) {
            const int next = __builtin_ctzll(change);
            out = AppendLongRun(out, kind, first + next - start);
            kind = KindAt(none, full, next);
            start = first + next;
        }
    }

    // n pixels of bits: a bit of transparent set for alpha 0, of opaque for 255, neither for others.
    void AddPixels(const uint64_t* transparent, const uint64_t* opaque, int n) {
        if (kind < 0) {
            kind = KindAt(transparent[0], opaque[0], 0);
            lastTransparent = 0 - (transparent[0] & 1);
            lastOpaque = 0 - (opaque[0] & 1);
        }
        const int words = n / 64;
        for (int w = 0; w < words; ++w) AddWord(transparent[w], opaque[w], added + w * 64, ~uint64_t{0});
        if (n % 64) AddWord(transparent[words], opaque[words], added + words * 64, (uint64_t{1} << n % 64) - 1);
        added += n;
    }

    void EndRow() {
        out = AppendLongRun(out, kind, added - start);
        *out++ = Runs::ROW_END;
        kind = -1;
        start = added = 0;
    }
};

// The premultiplied copy and the runs of rows of 32-bit pixels with alpha, from one read of each
// row (source: the first row to copy into the pixels, sourcePitch bytes apart, else null when
// they hold them already). One call takes a band of rows, so that its set-up is made once.
uint8_t* PremultiplyAndEncodeRows32(const MEMIMG* image, int top, int rows, const uint8_t* source,
                                    ptrdiff_t sourcePitch, uint8_t* out, bool stream, int level) {
    uint64_t transparent[kKindPixels / 64], opaque[kKindPixels / 64];
    KindRunWriter writer{out};
    for (int y = top; y < top + rows; ++y, source = source ? source + sourcePitch : nullptr) {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * image->body->pitch;
        uint8_t* const pixels = image->pixels + offset;
        uint8_t* const premultiplied = image->premultipliedPixels + offset;
        const uint8_t* const from = source ? source : pixels;
        uint8_t* const copy = source ? pixels : nullptr;
        for (int x = 0; x < image->width; x += kKindPixels) {
            const int n = image->width - x < kKindPixels ? image->width - x : kKindPixels;
            const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 4;
            MemImgRow_PremultiplyKinds32(premultiplied + at, copy ? copy + at : nullptr, from + at, n, transparent,
                                         opaque, stream, level);
            writer.AddPixels(transparent, opaque, n);
        }
        writer.EndRow();
    }
    return writer.out;
}

// Runs of pixels that equal the key (transparent) or not (opaque).
template <typename Pixel>
uint8_t* EncodeKeyedRow(uint8_t* out, const uint8_t* row, int width, Pixel key, int level) {
    return EncodeRow(
        out, width,
        [&](int x) {
            Pixel v;
            std::memcpy(&v, row + static_cast<ptrdiff_t>(x) * sizeof(Pixel), sizeof(Pixel));
            return v == key ? Runs::TRANSPARENT_RUN : Runs::OPAQUE_RUN;
        },
        [&](int x, int kind) {
            return MemImgRow_KeyRunEnd(row, x, width, sizeof(Pixel), key, kind == Runs::TRANSPARENT_RUN, level);
        });
}

// Runs by the alpha byte of 4-byte pixels: 0 transparent, 255 opaque, anything else translucent.
uint8_t* EncodeAlphaRow(uint8_t* out, const uint8_t* row, int width, int alphaByte, int level) {
    return EncodeRow(
        out, width,
        [&](int x) {
            const uint8_t a = row[static_cast<ptrdiff_t>(x) * 4 + alphaByte];
            return a == 0 ? Runs::TRANSPARENT_RUN : (a == 255 ? Runs::OPAQUE_RUN : Runs::TRANSLUCENT_RUN);
        },
        [&](int x, int kind) { return MemImgRow_AlphaRunEnd(row, x, width, alphaByte, kind, level); });
}

// Appends one row's runs to the run table.
uint8_t* EncodeRunRow(const MEMIMG* image, int y, uint8_t* out, int level) {
    const MEMIMG_BODY* body = image->body;
    const uint32_t key = body->transparentColor;
    const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * body->pitch;
    if (body->paletteFlag == 1) {
        // The index is compared with the whole 32-bit key: a key above 255 matches nothing.
        if (key <= 0xFF) return EncodeKeyedRow<uint8_t>(out, row, image->width, static_cast<uint8_t>(key), level);
        return EncodeRow(
            out, image->width, [](int) { return Runs::OPAQUE_RUN; }, [&](int, int) { return image->width; });
    }
    if (body->alphaFlag == 1) {
        // The alpha byte: byte 3 of a 32-bit pixel, byte 2 of a 16-bit pixel with alpha.
        return EncodeAlphaRow(out, row, image->width, body->colorKind == MEMIMG_COLOR_KIND_XRGB8888 ? 3 : 2, level);
    }
    if (body->colorKind == MEMIMG_COLOR_KIND_XRGB8888) return EncodeKeyedRow<uint32_t>(out, row, image->width, key, level);
    return EncodeKeyedRow<uint16_t>(out, row, image->width, static_cast<uint16_t>(key), level);
}

// 16-bit colours with alpha: each channel x alpha >> 8, the alpha byte kept.
void PremultiplyRow16(const MEMIMG* image, int y) {
    const MEMIMG_BODY* body = image->body;
    const uint8_t* src = image->pixels + static_cast<ptrdiff_t>(y) * body->pitch;
    uint8_t* dst = image->premultipliedPixels + static_cast<ptrdiff_t>(y) * body->pitch;
    for (int x = 0; x < image->width; ++x) {
        const uint32_t c = MemImg_Load16(src + x * 4);
        const uint32_t a = src[x * 4 + 2];
        MemImg_Store32(dst + x * 4, (((c & 0x1Fu) * a & 0x1F00u) | ((c & 0xF800u) * a & 0xF80000u) | ((c & 0x7E0u) * a & 0x7E000u)) >> 8);
        dst[x * 4 + 2] = static_cast<uint8_t>(a);
    }
}

// The palette of the source's 256 entries in the target's colour format, then its copy.
void LoadPalette(const BaseImage* source, MEMIMG_BODY* body) {
    int bytes;
    if (body->colorKind == MEMIMG_COLOR_KIND_XRGB8888) {
        for (int i = 0; i < 256; ++i) {
            const PALETTE_ENTRY& e = source->format.palette[i];
            MemImg_Store32(body->palette + i * 4, static_cast<uint32_t>(e.red) << 16 | static_cast<uint32_t>(e.green) << 8 | e.blue);
        }
        bytes = 1024;
    } else {
        for (int i = 0; i < 256; ++i) {
            const PALETTE_ENTRY& e = source->format.palette[i];
            MemImg_Store16(body->palette + i * 2, static_cast<uint16_t>((e.red >> 3) << 11 | (e.green >> 2) << 5 | e.blue >> 3));
        }
        bytes = 512;
    }
    std::memcpy(body->paletteCopy, body->palette, bytes);
}

// The body's format, with the body's own palette when the picture is a palette picture (the
// shared descriptor has none), so that conversions see the right colours.
const PIXEL_FORMAT* FormatOf(const MEMIMG_BODY* body, PIXEL_FORMAT* local) {
    if (body->paletteFlag != 1 || !body->palette) return body->format;
    *local = *body->format;
    for (int i = 0; i < 256; ++i) {
        PALETTE_ENTRY& e = local->palette[i];
        if (body->colorKind == MEMIMG_COLOR_KIND_XRGB8888) {
            const uint32_t v = MemImg_Load32(body->palette + i * 4);
            e = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 0};
        } else {
            const uint32_t v = MemImg_Load16(body->palette + i * 2);
            e = {static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>((v >> 5 & 0x3F) << 2),
                 static_cast<uint8_t>((v >> 11) << 3), 0};
        }
    }
    return local;
}

bool Inside(int64_t x, int64_t y, int64_t width, int64_t height, int64_t areaWidth, int64_t areaHeight) {
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= areaWidth && y + height <= areaHeight;
}

// A 32-bit layout with 8-bit alpha that the converting copy copies unchanged into the other.
bool SameLayout32(const PIXEL_FORMAT* a, const PIXEL_FORMAT* b) {
    return a->blockKind == 0 && a->channelCount == 0 && a->floatFlag == 0 && a->bitsPerPixel == 32 &&
           a->bytesPerPixel == 4 && a->alphaWidth == 8 && a->alphaMask == 0xFF000000u &&
           a->bitsPerPixel == b->bitsPerPixel && a->bytesPerPixel == b->bytesPerPixel && a->redMask == b->redMask &&
           a->greenMask == b->greenMask && a->blueMask == b->blueMask && a->alphaMask == b->alphaMask;
}

bool CoversWholeBody(const MEMIMG* image) {
    const MEMIMG_BODY* body = image->body;
    return image->width == body->width && image->height == body->height && image->pixels == body->pixelBuffer;
}

}  // namespace

int MemImg_Create(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor, int colorKind,
                  int paletteFlag, int alphaFlag, int auxiliaryBuffers, void* pixels) {
    if (image->magic == MEMIMG_MAGIC) return -1;
    if (width < 1 || height < 1 || colorKind < MEMIMG_COLOR_KIND_RGB565 || colorKind > MEMIMG_COLOR_KIND_GRAY16)
        return -1;
    if (image->body) {
        std::memset(image->body, 0, sizeof(MEMIMG_BODY));
    } else {
        image->body = static_cast<MEMIMG_BODY*>(KV_ALLOC_ZEROED(sizeof(MEMIMG_BODY)));
        if (!image->body) return -1;
    }
    MEMIMG_BODY* body = image->body;

    if (colorKind == MEMIMG_COLOR_KIND_GRAY8 || colorKind == MEMIMG_COLOR_KIND_GRAY16) paletteFlag = alphaFlag = 0;
    paletteFlag = paletteFlag ? 1 : 0;
    alphaFlag = paletteFlag ? 0 : (alphaFlag ? 1 : 0);
    body->width = width;
    body->height = height;
    body->referenceCount = 1;
    body->transparentColor = transparentColor;
    body->colorKind = colorKind;
    body->paletteFlag = paletteFlag;
    body->alphaFlag = alphaFlag;

    const int bytesPerPixel = BytesPerPixel(colorKind, paletteFlag, alphaFlag);
    const int64_t rowBytes = int64_t{width} * bytesPerPixel;
    const int64_t pitchBytes =
        pitch == -1 ? (rowBytes + MEMIMG_PITCH_ALIGN - 1) / MEMIMG_PITCH_ALIGN * MEMIMG_PITCH_ALIGN : pitch;
    // A pitch shorter than a row would let rows overlap and the last one run past the buffer.
    if (pitchBytes < rowBytes || pitchBytes > INT32_MAX) return FailCreate(image);
    body->pitch = static_cast<int32_t>(pitchBytes);
    const int shift = CeilLog2(pitch == -1 ? rowBytes : pitch);
    body->pitchShift = pitchBytes == (int64_t{1} << shift) ? shift : -1;
    body->format = MemImg_GetPixelFormat(colorKind, alphaFlag, paletteFlag);

    if (paletteFlag) {
        body->palette = static_cast<uint8_t*>(KV_ALLOC_ZEROED(kPaletteBlockBytes));
        if (!body->palette) return FailCreate(image);
        body->paletteCopy = body->palette + kPaletteBlockBytes / 2;
    }

    const size_t bufferBytes = static_cast<size_t>(pitchBytes) * static_cast<size_t>(height);
    if (pixels) {
        body->pixelBuffer = static_cast<uint8_t*>(pixels);
        body->pixelsBorrowed = 1;
    } else {
        body->pixelBuffer = static_cast<uint8_t*>(KV_ALLOC_ALIGNED(bufferBytes, MEMIMG_PITCH_ALIGN));
        if (!body->pixelBuffer) return FailCreate(image);
    }

    if (auxiliaryBuffers) {
        if (alphaFlag) {
            body->premultipliedBuffer = static_cast<uint8_t*>(KV_ALLOC_ALIGNED(bufferBytes, MEMIMG_PITCH_ALIGN));
            if (!body->premultipliedBuffer) return FailCreate(image);
        }
        if (colorKind != MEMIMG_COLOR_KIND_GRAY8) {
            body->runTable = static_cast<uint8_t*>(KV_ALLOC(Runs::Capacity(width, height)));
            if (!body->runTable) return FailCreate(image);
        }
    }

    image->width = width;
    image->height = height;
    image->magic = MEMIMG_MAGIC;
    image->pixels = body->pixelBuffer;
    image->premultipliedPixels = body->premultipliedBuffer;
    return 0;
}

int MemImg_CreateSimple(MEMIMG* image, int width, int height, int colorKind) {
    std::memset(image, 0, sizeof *image);
    if (colorKind == -1) colorKind = g_SoftDrawState.defaultColorKind;
    return MemImg_Create(image, width, height, -1, 0, colorKind, 0, 0, 0, nullptr);
}

int MemImg_MakeSubView(MEMIMG* out, const MEMIMG* source, int x, int y, int width, int height) {
    if (!MemImg_IsValid(source)) return -1;
    if (x < 0 || y < 0 || width < 0 || height < 0 || int64_t{x} + width > source->width ||
        int64_t{y} + height > source->height)
        return -1;
    MEMIMG_BODY* body = source->body;
    const ptrdiff_t offset = static_cast<ptrdiff_t>(x) * BodyBytesPerPixel(body) + static_cast<ptrdiff_t>(y) * body->pitch;
    out->magic = MEMIMG_MAGIC;
    out->width = width;
    out->height = height;
    out->pixels = source->pixels + offset;
    out->premultipliedPixels = body->premultipliedBuffer ? source->premultipliedPixels + offset : nullptr;
    out->body = body;
    body->referenceCount++;
    return 0;
}

int MemImg_Release(MEMIMG* image) {
    if (image->magic != MEMIMG_MAGIC) return 0;
    MEMIMG_BODY* body = image->body;
    if (body && --body->referenceCount == 0) {
        FreeBodyBuffers(body);
        KV_FREE(body);
    }
    image->body = nullptr;
    image->magic = 0;
    return 0;
}

int MemImg_IsValid(const MEMIMG* image) { return image->magic == MEMIMG_MAGIC && image->body != nullptr ? 1 : 0; }

int MemImg_LoadFromBaseImage(const BaseImage* source, const BaseImage* alpha, MEMIMG* target, int sourceX,
                             int sourceY, int width, int height, int targetX, int targetY, int transparentFlag) {
    if (!MemImg_IsValid(target) || !source->pixels || source->format.blockKind != 0) return -1;
    if (!Inside(sourceX, sourceY, width, height, source->width, source->height) ||
        !Inside(targetX, targetY, width, height, target->width, target->height))
        return -1;
    if (alpha && (!alpha->pixels || alpha->format.blockKind != 0 ||
                  !Inside(sourceX, sourceY, width, height, alpha->width, alpha->height)))
        return -1;

    MEMIMG_BODY* body = target->body;
    const RECT_I rect{sourceX, sourceY, sourceX + width, sourceY + height};
    if (body->colorKind == MEMIMG_COLOR_KIND_GRAY8 || body->colorKind == MEMIMG_COLOR_KIND_GRAY16) {
        BaseImage_ConvertBlt(target->pixels, body->pitch, body->format, source->pixels, source->pitch, &source->format,
                             nullptr, 0, nullptr, targetX, targetY, &rect, CONVERT_OPTIONS{});
        body->premultipliedValid = 0;
        body->runTableValid = 0;
        return 0;
    }

    CONVERT_OPTIONS options{};
    options.transparentToAlpha = transparentFlag ? 1 : 0;
    options.transparentColor = body->transparentColor;
    // Only a load of the whole body rebuilds the premultiplied copy and the run table: both
    // describe the whole body, and the blitters use them for any view of full body size. Such a
    // load converts a band of rows at a time and makes both from the band while it is in the
    // cache; the conversion's result is the same as for the whole rectangle (the highest palette
    // index is the highest of the bands'). 32-bit pixels with alpha make the premultiplied copy
    // and the runs in one pass over each row, which also copies a source of their own layout.
    const bool whole = width == target->width && height == target->height && CoversWholeBody(target) && body->runTable;
    const bool premultiply = whole && body->alphaFlag == 1 && body->premultipliedBuffer;
    const bool kinds32 = premultiply && body->colorKind == MEMIMG_COLOR_KIND_XRGB8888;
    const bool copyInPass = kinds32 && SameLayout32(&source->format, body->format);
    const bool stream =
        kinds32 && static_cast<size_t>(body->pitch) * static_cast<size_t>(body->height) >= kStreamPremultipliedBytes;
    const int band = whole ? kLoadBandRows : height;
    const int level = Simd_GetLevel();
    uint8_t* runs = body->runTable;
    int result = 0;
    for (int top = 0; top < height; top += band) {
        const int rows = band < height - top ? band : height - top;
        if (!copyInPass) {
            const RECT_I part{sourceX, sourceY + top, sourceX + width, sourceY + top + rows};
            const int converted = BaseImage_ConvertBlt(target->pixels, body->pitch, body->format, source->pixels,
                                                       source->pitch, &source->format, alpha ? alpha->pixels : nullptr,
                                                       alpha ? alpha->pitch : 0, alpha ? &alpha->format : nullptr, targetX,
                                                       targetY + top, &part, options);
            // A refusal depends on the formats and sizes only, so it comes with the first band.
            if (converted < 0) return converted;
            if (converted > result) result = converted;
        }
        if (!whole) continue;
        if (kinds32) {
            const uint8_t* from = copyInPass ? static_cast<const uint8_t*>(source->pixels) +
                                                   static_cast<ptrdiff_t>(sourceY + top) * source->pitch +
                                                   static_cast<ptrdiff_t>(sourceX) * 4
                                             : nullptr;
            runs = PremultiplyAndEncodeRows32(target, top, rows, from, source->pitch, runs, stream, level);
            continue;
        }
        for (int y = top; y < top + rows; ++y) {
            if (premultiply) PremultiplyRow16(target, y);
            runs = EncodeRunRow(target, y, runs, level);
        }
    }
    if (stream) MemImgRow_EndStream();
    if (!alpha && body->paletteFlag == 1) body->usedPaletteEntries = result + 1;
    if (body->paletteFlag == 1) LoadPalette(source, body);
    body->runTableValid = whole ? 1 : 0;
    body->premultipliedValid = premultiply ? 1 : 0;
    return result;
}

int MemImg_CopyRect(MEMIMG* destination, const MEMIMG* source, const win::RECT* sourceRect, int destinationX,
                    int destinationY) {
    if (!MemImg_IsValid(destination) || !MemImg_IsValid(source)) return -1;
    const RECT_I rect = sourceRect ? RECT_I{sourceRect->left, sourceRect->top, sourceRect->right, sourceRect->bottom}
                                   : RECT_I{0, 0, source->width, source->height};
    const int64_t width = int64_t{rect.right} - rect.left, height = int64_t{rect.bottom} - rect.top;
    if (!Inside(rect.left, rect.top, width, height, source->width, source->height) ||
        !Inside(destinationX, destinationY, width, height, destination->width, destination->height))
        return -1;
    PIXEL_FORMAT sourceFormat, destinationFormat;
    const uint8_t* from = source->pixels;
    int fromPitch = source->body->pitch;
    RECT_I fromRect = rect;
    uint8_t* copy = nullptr;
    if (source->body->pixelBuffer == destination->body->pixelBuffer && width > 0 && height > 0) {
        // Two views of one picture whose rows may overlap: the source rectangle is copied aside
        // first, so that the copy reads no pixel it has already written.
        const ptrdiff_t pitch = source->body->pitch;
        const int bytes = BodyBytesPerPixel(source->body);  // one body: one format
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytes);
        const uint8_t* sourceFirst = source->pixels + rect.top * pitch + rect.left * bytes;
        const uint8_t* destinationFirst = destination->pixels + destinationY * pitch + destinationX * bytes;
        const ptrdiff_t span = (height - 1) * pitch + static_cast<ptrdiff_t>(rowBytes);
        if (sourceFirst < destinationFirst + span && destinationFirst < sourceFirst + span) {
            copy = static_cast<uint8_t*>(KV_ALLOC(rowBytes * static_cast<size_t>(height)));
            if (!copy) return -1;
            for (int64_t y = 0; y < height; ++y) std::memcpy(copy + y * rowBytes, sourceFirst + y * pitch, rowBytes);
            from = copy;
            fromPitch = static_cast<int>(rowBytes);
            fromRect = RECT_I{0, 0, static_cast<int>(width), static_cast<int>(height)};
        }
    }
    const int result = BaseImage_ConvertBlt(
        destination->pixels, destination->body->pitch, FormatOf(destination->body, &destinationFormat), from, fromPitch,
        FormatOf(source->body, &sourceFormat), nullptr, 0, nullptr, destinationX, destinationY, &fromRect,
        CONVERT_OPTIONS{});
    KV_FREE(copy);
    MemImg_MarkPixelsChanged(destination);
    return result;
}

int MemImg_FillRect(MEMIMG* image, const win::RECT* rect, uint32_t value) {
    if (!MemImg_IsValid(image)) return -1;
    win::RECT area{0, 0, image->width, image->height};
    win::RECT r = rect ? *rect : area;
    Math_Rect_Clip(&r, &area);
    const int bytesPerPixel = BodyBytesPerPixel(image->body);
    if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4) return 0;
    const int width = r.right - r.left;
    if (width <= 0 || r.bottom <= r.top) return 0;
    const int level = Simd_GetLevel();
    const int pitch = image->body->pitch;
    int rows = r.bottom - r.top, pixels = width;
    // Whole rows without padding between them are one run of pixels.
    if (pitch == width * bytesPerPixel && int64_t{width} * rows <= INT32_MAX) pixels = width * rows, rows = 1;
    uint8_t* p = image->pixels + static_cast<ptrdiff_t>(r.top) * pitch + static_cast<ptrdiff_t>(r.left) * bytesPerPixel;
    if (bytesPerPixel == 1) {
        for (int y = 0; y < rows; ++y) std::memset(p + static_cast<ptrdiff_t>(y) * pitch, static_cast<uint8_t>(value), static_cast<size_t>(pixels));
    } else if (bytesPerPixel == 2) {
        MemImgRow_Fill16Rows(p, pitch, pixels, rows, static_cast<uint16_t>(value), level);
    } else {
        MemImgRow_Fill32Rows(p, pitch, pixels, rows, value, level);
    }
    MemImg_MarkPixelsChanged(image);
    return 0;
}

int MemImg_MarkPixelsChanged(MEMIMG* image) {
    if (!MemImg_IsValid(image)) return -1;
    image->body->premultipliedValid = 0;
    image->body->runTableValid = 0;
    return 0;
}

}  // namespace Kovra
