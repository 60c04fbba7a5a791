// The blitter test kit, shared by the tests and the benchmarks: owned MEMIMGs of the six source
// kinds, destinations and blend images, sub-views, random pixels, a run-table builder, scopes for
// the draw state, the MMX flag and the kernel level, and pixel dumps for failure messages.
#pragma once

#include "Main/MemImg/MemImg.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/Base/Simd.h"
#include "Main/Windows/Window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kovra_test::blit {

using namespace Kovra;

// A MEMIMG released when it goes out of scope.
class Image {
public:
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept : m_(other.m_) { other.m_ = MEMIMG{}; }
    Image& operator=(Image&& other) noexcept {
        std::swap(m_, other.m_);
        return *this;
    }
    ~Image() { MemImg_Release(&m_); }
    MEMIMG* get() { return &m_; }
    const MEMIMG* get() const { return &m_; }
    MEMIMG* operator->() { return &m_; }
    const MEMIMG* operator->() const { return &m_; }

private:
    MEMIMG m_{};
};

inline int ColourKindOf(int sourceKind) {
    return sourceKind <= MEMIMGDRAW_SOURCE_32_PALETTE ? MEMIMG_COLOR_KIND_XRGB8888 : MEMIMG_COLOR_KIND_RGB565;
}
inline bool IsAlpha(int sourceKind) {
    return sourceKind == MEMIMGDRAW_SOURCE_32_ALPHA || sourceKind == MEMIMGDRAW_SOURCE_16_ALPHA;
}
inline bool IsPalette(int sourceKind) {
    return sourceKind == MEMIMGDRAW_SOURCE_32_PALETTE || sourceKind == MEMIMGDRAW_SOURCE_16_PALETTE;
}
inline const char* SourceName(int sourceKind) {
    static const char* names[] = {"32-bit direct", "32-bit alpha", "32-bit palette", "16-bit direct", "16-bit alpha", "16-bit palette"};
    return names[sourceKind];
}

// A source of one of the six kinds, with a run-table buffer, pixels zero.
inline Image MakeSource(int sourceKind, int width, int height, uint32_t key = 0) {
    Image image;
    MemImg_Create(image.get(), width, height, -1, key, ColourKindOf(sourceKind), IsPalette(sourceKind), IsAlpha(sourceKind), 1,
                  nullptr);
    std::memset(image->pixels, 0, static_cast<size_t>(image->body->pitch) * height);
    return image;
}

// A destination (colour kind 0 or 1) or a blend image (kind 2).
inline Image MakeImage(int colorKind, int width, int height) {
    Image image;
    MemImg_Create(image.get(), width, height, -1, 0, colorKind, 0, 0, 0, nullptr);
    std::memset(image->pixels, 0, static_cast<size_t>(image->body->pitch) * height);
    return image;
}

inline Image SubView(const Image& of, int x, int y, int width, int height) {
    Image view;
    MemImg_MakeSubView(view.get(), of.get(), x, y, width, height);
    return view;
}

inline int Bytes(const MEMIMG* image) { return image->body->format->bytesPerPixel; }

// The stored value of a pixel (1, 2 or 4 bytes).
inline uint32_t Get(const MEMIMG* image, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch + x * Bytes(image), Bytes(image));
    return v;
}
inline void Set(MEMIMG* image, int x, int y, uint32_t v) {
    std::memcpy(image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch + x * Bytes(image), &v, Bytes(image));
}
inline void SetPalette(MEMIMG* image, int index, uint32_t entry) {
    const int size = image->body->colorKind == MEMIMG_COLOR_KIND_XRGB8888 ? 4 : 2;
    std::memcpy(image->body->palette + index * size, &entry, size);
}

// Random pixels: about keyPercent of them equal to the key (sources without alpha), alpha 0,
// 255 and in between in equal parts (alpha sources); palettes random in all 256 entries.
inline void FillRandom(MEMIMG* image, std::mt19937& rng, int keyPercent = 30) {
    const MEMIMG_BODY* body = image->body;
    const bool alpha = body->paletteFlag != 1 && body->alphaFlag == 1;
    const bool wide = body->colorKind == MEMIMG_COLOR_KIND_XRGB8888;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            uint32_t v = static_cast<uint32_t>(rng());
            if (alpha) {
                const uint32_t which = rng() % 3, a = which == 0 ? 0 : (which == 1 ? 255 : v >> 24);
                v = wide ? (v & 0xFFFFFF) | a << 24 : (v & 0xFF00FFFF) | a << 16;
            } else if (static_cast<int>(rng() % 100) < keyPercent) {
                v = body->transparentColor;
            }
            Set(image, x, y, v);
        }
    }
    if (body->paletteFlag == 1)
        for (int i = 0; i < 256; ++i) SetPalette(image, i, static_cast<uint32_t>(rng()));
}

// The run table of a whole-body view from its pixels (alpha sources by alpha, others by the key;
// runs of at most 64; a row end after each row), marked valid.
inline void BuildRunTable(MEMIMG* image) {
    MEMIMG_BODY* body = image->body;
    const bool alpha = body->paletteFlag != 1 && body->alphaFlag == 1;
    uint8_t* out = body->runTable;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width;) {
            auto kindAt = [&](int at) {
                const uint32_t v = Get(image, at, y);
                if (!alpha) return v == body->transparentColor ? 0 : 1;
                const uint32_t a = body->colorKind == MEMIMG_COLOR_KIND_XRGB8888 ? v >> 24 : v >> 16 & 0xFF;
                return a == 0 ? 0 : (a == 255 ? 1 : 2);
            };
            const int kind = kindAt(x);
            int n = 1;
            while (x + n < image->width && n < MEMIMG_RUN_TABLE::MAX_LENGTH && kindAt(x + n) == kind) ++n;
            *out++ = MEMIMG_RUN_TABLE::Run(kind, n);
            x += n;
        }
        *out++ = MEMIMG_RUN_TABLE::ROW_END;
    }
    body->runTableValid = 1;
}

// A valid run table that does not describe the pixels: runs of random kinds and lengths (1..64)
// covering each row, so that every kind meets every pixel (alpha 255 and 0 in translucent runs,
// key pixels in opaque runs), which a table built from the pixels never gives.
inline void BuildForeignRunTable(MEMIMG* image, std::mt19937& rng) {
    uint8_t* out = image->body->runTable;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width;) {
            const int n = std::min(image->width - x, 1 + static_cast<int>(rng() % MEMIMG_RUN_TABLE::MAX_LENGTH));
            *out++ = MEMIMG_RUN_TABLE::Run(static_cast<int>(rng() % 3), n);
            x += n;
        }
        *out++ = MEMIMG_RUN_TABLE::ROW_END;
    }
    image->body->runTableValid = 1;
}

// Sets the draw state for a scope and puts the previous one back; the tables are filled once.
class DrawState {
public:
    // The threshold table starts as T = blend byte.
    explicit DrawState(win::RECT area, uint32_t mode = 0, int p = 255, uint32_t bright = 0xFFFFFF) : saved_(Saved()) {
        static const bool tables = (MemImg_InitializeTables(), true);
        (void)tables;
        MemImg_SetBlendImageBorder(128, 255);
        MemImg_SetDrawArea(&area);
        MemImg_SetBlendMode(mode, p);
        MemImg_SetBrightColor(bright);
    }
    DrawState(const DrawState&) = delete;
    DrawState& operator=(const DrawState&) = delete;
    ~DrawState() {
        MemImg_SetDrawArea(&saved_.area);
        MemImg_SetBlendMode(saved_.mode, saved_.p);
        MemImg_SetBrightColor(saved_.bright);
        std::memcpy(g_SoftDrawState.threshold, saved_.threshold, sizeof saved_.threshold);
    }

private:
    struct State {
        win::RECT area;
        uint32_t mode;
        int p;
        uint32_t bright;
        uint8_t threshold[256];
    };
    static State Saved() {
        State s{g_SoftDrawState.drawArea, g_SoftDrawState.blendMode, g_SoftDrawState.blendParameter, g_SoftDrawState.brightColor, {}};
        std::memcpy(s.threshold, g_SoftDrawState.threshold, sizeof s.threshold);
        return s;
    }
    State saved_;
};

// Forces the MMX flag the blits read for a scope.
class MmxFlag {
public:
    explicit MmxFlag(int value) : saved_(g_Window.hasMmx) { g_Window.hasMmx = value; }
    MmxFlag(const MmxFlag&) = delete;
    MmxFlag& operator=(const MmxFlag&) = delete;
    ~MmxFlag() { g_Window.hasMmx = saved_; }

private:
    int saved_;
};

// Runs the blits at one kernel level for a scope.
class Level {
public:
    explicit Level(int level) : saved_(MemImgDraw_GetLevel()) { MemImgDraw_SetLevel(level); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    ~Level() { MemImgDraw_SetLevel(saved_); }

private:
    int saved_;
};

constexpr uint32_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }

// A draw area larger than the small test images.
inline const win::RECT kWhole{0, 0, 16, 8};

// One pixel through one frame of the blits: a 1x1 source drawn onto pixel (0, 0) of a 2x2
// destination, under the caller's draw state and MMX flag.
enum OnePixelFrame : int {
    FRAME_PIXEL = 0,   // the plain blit's per-pixel path (a flagged draw passes flag 2)
    FRAME_RUNS = 1,    // the plain blit's run-table path (flag 1; flagged draws only)
    FRAME_SCALED = 2,  // the scaled blit, through a mirrored rectangle of the source's size
};

struct OnePixel {
    int source;
    uint32_t src, dst;
    int flag = 0;           // the transparent flag is on
    int blendByte = -1;     // -1: no blend image; else its byte (T = byte under DrawState)
    uint32_t key = 9;       // the source's transparent colour
    uint32_t entry = 0;     // palette sources: entry 7
};

struct OnePixelResult {
    uint32_t pixel;   // destination pixel (0, 0)
    uint32_t others;  // the other three pixels ORed: 0 unless the draw strayed
};

// The frames a case runs in: the run-table path only under the flag.
inline std::vector<int> FramesOf(const OnePixel& c) {
    if (c.flag) return {FRAME_PIXEL, FRAME_RUNS, FRAME_SCALED};
    return {FRAME_PIXEL, FRAME_SCALED};
}

inline OnePixelResult DrawOnePixel(const OnePixel& c, int frame) {
    Image src = MakeSource(c.source, 1, 1, c.key);
    Set(src.get(), 0, 0, c.src);
    if (IsPalette(c.source)) SetPalette(src.get(), 7, c.entry);
    if (frame == FRAME_RUNS) BuildRunTable(src.get());
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 1, 1);
    Set(blend.get(), 0, 0, c.blendByte < 0 ? 0 : static_cast<uint32_t>(c.blendByte));
    Image dst = MakeImage(ColourKindOf(c.source), 2, 2);
    Set(dst.get(), 0, 0, c.dst);
    MEMIMG* b = c.blendByte < 0 ? nullptr : blend.get();
    if (frame == FRAME_SCALED) {
        const win::RECT mirrored{1, 0, 0, 1};
        MemImgDraw_ScaledBlt(dst.get(), src.get(), &mirrored, c.flag ? 2 : 0, b);
    } else {
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, frame == FRAME_RUNS ? 1 : (c.flag ? 2 : 0), b);
    }
    return {Get(dst.get(), 0, 0), Get(dst.get(), 1, 0) | Get(dst.get(), 0, 1) | Get(dst.get(), 1, 1)};
}

// A 32-bit direct source whose pixel (x, y) is 0x00yyxx01: every pixel tells where it came from.
inline Image NumberedSource(int width, int height) {
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Set(src.get(), x, y, static_cast<uint32_t>(y << 16 | x << 8 | 1));
    return src;
}

// An image of colour kind 0, 1 or 2 with every pixel set to value.
inline Image FilledImage(int colorKind, int width, int height, uint32_t value) {
    Image image = MakeImage(colorKind, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Set(image.get(), x, y, value);
    return image;
}

// One texel over one pixel for the textured shapes: a 1 x 1 source of the case's texel (palette
// sources: the entry at the texel's index) drawn by draw(destination, source, flag, blend or
// null) onto pixel (0, 0) of a 2 x 2 destination under the case's draw state.
struct TexelCase {
    const char* what;
    int source;
    uint32_t mode;
    int p;
    uint32_t bright;
    int flag;
    int blend;  // the blend-image byte, which is T (-1: no blend image)
    uint32_t texel, d, expected;
    uint32_t key = 0;
    uint32_t entry = 0;
};

inline OnePixelResult DrawTexel(const TexelCase& c, const std::function<void(MEMIMG*, MEMIMG*, int, MEMIMG*)>& draw) {
    Image src = MakeSource(c.source, 1, 1, c.key);
    Set(src.get(), 0, 0, c.texel);
    if (IsPalette(c.source)) SetPalette(src.get(), static_cast<int>(c.texel), c.entry);
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 1, 1);
    Set(blend.get(), 0, 0, static_cast<uint32_t>(c.blend));
    Image dst = MakeImage(ColourKindOf(c.source), 2, 2);
    Set(dst.get(), 0, 0, c.d);
    DrawState state({0, 0, 2, 2}, c.mode, c.p, c.bright);
    draw(dst.get(), src.get(), c.flag, c.blend >= 0 ? blend.get() : nullptr);
    return {Get(dst.get(), 0, 0), Get(dst.get(), 1, 0) | Get(dst.get(), 0, 1) | Get(dst.get(), 1, 1)};
}

// Runs the SIMD kernels at one instruction-set level (clamped to the processor's) for a scope.
class SimdLevel {
public:
    explicit SimdLevel(int level) : saved_(Simd_GetLevel()) { Simd_SetLevel(level); }
    SimdLevel(const SimdLevel&) = delete;
    SimdLevel& operator=(const SimdLevel&) = delete;
    ~SimdLevel() { Simd_SetLevel(saved_); }

private:
    int saved_;
};

// The view's pixels as hexadecimal rows.
inline std::string Dump(const MEMIMG* image) {
    std::string out;
    char cell[16];
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            std::snprintf(cell, sizeof cell, "%0*X ", Bytes(image) * 2, Get(image, x, y));
            out += cell;
        }
        out += '\n';
    }
    return out;
}

inline bool SamePixels(const MEMIMG* a, const MEMIMG* b) {
    if (a->width != b->width || a->height != b->height || Bytes(a) != Bytes(b)) return false;
    for (int y = 0; y < a->height; ++y)
        if (std::memcmp(a->pixels + static_cast<ptrdiff_t>(y) * a->body->pitch, b->pixels + static_cast<ptrdiff_t>(y) * b->body->pitch,
                        static_cast<size_t>(a->width) * Bytes(a)) != 0)
            return false;
    return true;
}

// FNV-1a over the view's pixel bytes, folded into h.
inline uint64_t Checksum(const MEMIMG* image, uint64_t h = 14695981039346656037ull) {
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch;
        for (int i = 0; i < image->width * Bytes(image); ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// A copy of an image's pixels into a new image of the same format and size.
inline Image Copy(const MEMIMG* of) {
    Image image;
    MemImg_Create(image.get(), of->width, of->height, -1, 0, of->body->colorKind, of->body->paletteFlag, of->body->alphaFlag, 0,
                  nullptr);
    for (int y = 0; y < of->height; ++y)
        std::memcpy(image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch, of->pixels + static_cast<ptrdiff_t>(y) * of->body->pitch,
                    static_cast<size_t>(of->width) * Bytes(of));
    return image;
}

// A picture of noise-like colours, byte 3 zero (the benchmarks' images).
inline uint32_t Picture(int x, int y) {
    return static_cast<uint32_t>((x * 7 + y * 13) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 | ((x * y) & 0xFF);
}

// Draws a case once at the current level and once with the reference onto copies of start;
// false when they differ.
inline bool MatchesReference(const MEMIMG* start, const std::function<void(MEMIMG*)>& draw) {
    Image fast = Copy(start), reference = Copy(start);
    draw(fast.get());
    {
        Level at(MEMIMGDRAW_LEVEL_REFERENCE);
        draw(reference.get());
    }
    return SamePixels(fast.get(), reference.get());
}

}  // namespace kovra_test::blit
