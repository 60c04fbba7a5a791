// The format-converting copy at 640 x 480 against SDL_ConvertPixels (a surface blit for palette
// pictures) and pixman's SRC composite, for the layouts pictures are loaded from and saved to.
// The engine's output is checked pixel by pixel against the conversion rule, the peers' against
// the same colours within their rounding of narrow channels.
#include "BenchReport.h"
#include "Main/BaseImage/BaseImage.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

// Converts one noise picture per case with each library and times it only after the result has
// passed a check. The benchmark argument picks a Case, Buffers allocates its source and
// destination, and each benchmark wraps its library's call in a lambda for Time, which runs it
// once, has Check compare the result with Rule, and then loops. Three orders must stay in step:
// Layout with kLayouts, kCases with the benchmark arguments, and those arguments with the numbers
// in the report rows.
constexpr int W = 640, H = 480;

// The values index kLayouts, so both must keep the same order.
enum Layout { XRGB8888, RGB888, RGB565, ARGB1555, PALETTE8 };

struct LayoutInfo {
    int bytes;
    uint32_t sdl;
    pixman_format_code_t pixman;
};
// The libraries name the same memory differently. SDL's RGB888 is a 32-bit pixel with an unused
// top byte, and its BGR24 names the bytes in memory order, blue first, which is pixman's r8g8b8 on
// a little-endian machine.
const LayoutInfo kLayouts[] = {
    {4, SDL_PIXELFORMAT_RGB888, PIXMAN_x8r8g8b8},  {3, SDL_PIXELFORMAT_BGR24, PIXMAN_r8g8b8},
    {2, SDL_PIXELFORMAT_RGB565, PIXMAN_r5g6b5},    {2, SDL_PIXELFORMAT_ARGB1555, PIXMAN_a1r5g5b5},
    {1, SDL_PIXELFORMAT_INDEX8, PIXMAN_c8},
};

struct Case {
    const char* name;
    Layout from, to;
};
// The position here is the benchmark argument and the number after the slash in the report rows,
// so inserting or moving a case changes what those rows show.
const Case kCases[] = {
    {"RGB888 -> XRGB8888", RGB888, XRGB8888},     {"RGB565 -> XRGB8888", RGB565, XRGB8888},
    {"palette -> XRGB8888", PALETTE8, XRGB8888},  {"ARGB1555 -> XRGB8888", ARGB1555, XRGB8888},
    {"XRGB8888 -> RGB888", XRGB8888, RGB888},     {"XRGB8888 -> RGB565", XRGB8888, RGB565},
    {"XRGB8888 -> ARGB1555", XRGB8888, ARGB1555},
};
constexpr int kCaseCount = int(sizeof kCases / sizeof kCases[0]);

// The products wrap at 256: entry 100 is red 100, green 300 - 256 = 44 and blue 700 - 512 = 188.
// Red equals the index, so no two entries are alike. Engine, peers and Colour all take their
// palette from here.
PALETTE_ENTRY PaletteEntry(int i) { return {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), 0}; }

PIXEL_FORMAT Format(Layout layout) {
    PIXEL_FORMAT f;
    std::memset(&f, 0, sizeof f);
    switch (layout) {
        case XRGB8888: PixelFormat_SetXRGB8(&f); break;
        case RGB888: PixelFormat_SetRGB8(&f); break;
        case RGB565: PixelFormat_Build(&f, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0); break;
        case ARGB1555: PixelFormat_Build(&f, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0); break;
        case PALETTE8:
            PixelFormat_SetPalette8(&f);
            for (int i = 0; i < 256; i++) f.palette[i] = PaletteEntry(i);
            break;
    }
    return f;
}

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t s = 1;
    for (auto& b : v) {
        // The byte comes from the top of the state, since the low bits of such a generator repeat
        // after short periods. From s = 1 the first state is 1015568748 and the first byte 60.
        s = s * 1664525u + 1013904223u;
        b = uint8_t(s >> 24);
    }
    return v;
}

uint32_t Read(const uint8_t* p, int bytes) {
    // Starting from zero leaves the bytes above a narrow pixel clear. On a little-endian machine
    // the three bytes 10 20 30 (hex) read as 0x302010.
    uint32_t v = 0;
    std::memcpy(&v, p, size_t(bytes));
    return v;
}

// The colour of a pixel as 0xRRGGBB, narrow channels widened as the engine widens them
// (v << 3 | the rounded rest for 5 bits, plain shifts from RGB565).
uint32_t Colour(Layout layout, uint32_t v) {
    // 31 gives 248 + 7 = 255 and 16 gives 128 + 3 = 131, as the division drops the remainder.
    auto widen5 = [](uint32_t c) { return (c << 3) + c * 7 / 31; };
    switch (layout) {
        case XRGB8888:
        case RGB888: return v & 0xFFFFFF;
        // The low bits stay zero, so 0xFFFF becomes 0xF8FCF8 and not full white.
        case RGB565: return (v & 0xF800) << 8 | (v & 0x07E0) << 5 | (v & 0x1F) << 3;
        case ARGB1555: return widen5(v >> 10 & 0x1F) << 16 | widen5(v >> 5 & 0x1F) << 8 | widen5(v & 0x1F);
        case PALETTE8: {
            const PALETTE_ENTRY e = PaletteEntry(int(v));
            return uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
        }
    }
    return 0;
}

// The engine's rule: the destination value for a source value.
uint32_t Rule(const Case& c, uint32_t v) {
    const uint32_t rgb = Colour(c.from, v);
    const uint32_t r = rgb >> 16, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    switch (c.to) {
        // The top byte is part of the exact check: it is 0 when the source is RGB565 and 0xFF for
        // the other sources, whatever the source's own alpha or unused bits hold.
        case XRGB8888: return rgb | (c.from == RGB565 ? 0 : 0xFF000000u);
        case RGB888: return rgb;
        // Channels are cut, not rounded: 0xFF8040 becomes 0xF800 | 0x0400 | 0x0008 = 0xFC08.
        case RGB565: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        // The alpha bit is set for each pixel, so 0xFF8040 becomes 0xFE08.
        case ARGB1555: return 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        // No case converts to a palette, so this rule is not needed.
        case PALETTE8: break;
    }
    return 0;
}

// 0 when every pixel follows the rule exactly (exact) or has each channel within 8 of it.
bool Check(const Case& c, const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst, bool exact) {
    const int sb = kLayouts[c.from].bytes, db = kLayouts[c.to].bytes;
    // Rows follow each other without padding, so one index addresses the whole picture in both
    // buffers.
    for (int i = 0; i < W * H; ++i) {
        const uint32_t want = Rule(c, Read(&src[size_t(i) * sb], sb)), got = Read(&dst[size_t(i) * db], db);
        if (exact) {
            if (got != want) return false;
            continue;
        }
        // Both values go back to 0xRRGGBB, which leaves the alpha and unused bits out of the
        // comparison. A peer that widens a full 5-bit red to 255 is 7 away from the rule's 248 and
        // passes.
        const uint32_t a = Colour(c.to, want), b = Colour(c.to, got);
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 8) return false;
    }
    // Reached only when no pixel failed, so true means that the conversion passed.
    return true;
}

struct Buffers {
    // Must stay the first member: src and dst are sized from it, and members are initialised in
    // the order of their declaration.
    const Case& c;
    std::vector<uint8_t> src, dst;
    explicit Buffers(int which)
        : c(kCases[which]),
          src(Noise(size_t(W) * H * kLayouts[c.from].bytes)),
          dst(size_t(W) * H * kLayouts[c.to].bytes) {}
    // Pitches are in bytes. At a width of 640 they are 2560, 1920, 1280 or 640, all multiples of
    // four, as pixman requires of a stride.
    int srcPitch() const { return W * kLayouts[c.from].bytes; }
    int dstPitch() const { return W * kLayouts[c.to].bytes; }
};

template <class Run>
void Time(benchmark::State& state, Buffers& b, Run run, bool exact) {
    // This untimed run fills dst for the check and also brings code and buffers into the caches.
    run();
    if (!Check(b.c, b.src, b.dst, exact)) {
        state.SkipWithError("the conversion differs from the rule");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::ClobberMemory();
    }
    state.SetLabel(b.c.name);
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

void BM_Convert_Kovra(benchmark::State& state) {
    Buffers b(int(state.range(0)));
    const PIXEL_FORMAT from = Format(b.c.from), to = Format(b.c.to);
    const RECT_I rect{0, 0, W, H};
    // `exact` is true for the engine alone; its whole pixel value must match the rule, top byte or
    // alpha bit included.
    Time(state, b, [&] {
        BaseImage_ConvertBlt(b.dst.data(), b.dstPitch(), &to, b.src.data(), b.srcPitch(), &from, nullptr, 0, nullptr, 0, 0,
                             &rect, CONVERT_OPTIONS{});
    }, true);
}

void BM_Convert_SDL(benchmark::State& state) {
    Buffers b(int(state.range(0)));
    const uint32_t from = kLayouts[b.c.from].sdl, to = kLayouts[b.c.to].sdl;
    // SDL_ConvertPixels has no parameter for a palette, so palette sources take the surface path
    // below.
    if (b.c.from != PALETTE8) {
        Time(state, b, [&] { SDL_ConvertPixels(W, H, from, b.src.data(), b.srcPitch(), to, b.dst.data(), b.dstPitch()); }, false);
        return;
    }
    // SDL converts palette pixels through a surface that carries the palette.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(b.src.data(), W, H, 8, b.srcPitch(), from);
    SDL_Color colours[256];
    for (int i = 0; i < 256; i++) {
        const PALETTE_ENTRY e = PaletteEntry(i);
        colours[i] = {e.red, e.green, e.blue, 255};
    }
    SDL_SetPaletteColors(s->format->palette, colours, 0, 256);
    // The depth of 32 is fixed because the only palette case converts to XRGB8888.
    SDL_Surface* d = SDL_CreateRGBSurfaceWithFormatFrom(b.dst.data(), W, H, 32, b.dstPitch(), to);
    Time(state, b, [&] { SDL_BlitSurface(s, nullptr, d, nullptr); }, false);
    // The surfaces only borrow the pixels of `b`, so freeing them leaves the vectors to release
    // their own memory.
    SDL_FreeSurface(s);
    SDL_FreeSurface(d);
}

void BM_Convert_Pixman(benchmark::State& state) {
    Buffers b(int(state.range(0)));
    pixman_image_t* s = pixman_image_create_bits(kLayouts[b.c.from].pixman, W, H, reinterpret_cast<uint32_t*>(b.src.data()),
                                                 b.srcPitch());
    pixman_image_t* d = pixman_image_create_bits(kLayouts[b.c.to].pixman, W, H, reinterpret_cast<uint32_t*>(b.dst.data()),
                                                 b.dstPitch());
    // pixman keeps the pointer it is given, so the table must outlive the image; being static, it
    // also keeps a large structure off the stack.
    static pixman_indexed_t indexed;
    if (b.c.from == PALETTE8) {
        indexed.color = 1;
        for (int i = 0; i < 256; i++) {
            const PALETTE_ENTRY e = PaletteEntry(i);
            indexed.rgba[i] = 0xFF000000u | uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue;
        }
        pixman_image_set_indexed(s, &indexed);
    }
    // SRC with no mask replaces the destination, so what an earlier run left there has no
    // influence.
    Time(state, b, [&] { pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, W, H); }, false);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void Cases(benchmark::internal::Benchmark* b) {
    // Adds one argument per entry of kCases, so a new case is run by all three benchmarks without
    // further changes, though it needs a report row of its own.
    for (int i = 0; i < kCaseCount; ++i) b->Arg(i);
}
BENCHMARK(BM_Convert_Kovra)->Apply(Cases);
BENCHMARK(BM_Convert_SDL)->Apply(Cases);
BENCHMARK(BM_Convert_Pixman)->Apply(Cases);

// The three loading conversions have the goal; the rest are shown beside their peers.
KOVRA_REPORT_ROW("convert 640x480: RGB888 -> XRGB8888", "BM_Convert_Kovra/0", "BM_Convert_SDL/0,BM_Convert_Pixman/0", 1.0);
KOVRA_REPORT_ROW("convert 640x480: RGB565 -> XRGB8888", "BM_Convert_Kovra/1", "BM_Convert_SDL/1,BM_Convert_Pixman/1", 1.0);
KOVRA_REPORT_ROW("convert 640x480: palette -> XRGB8888", "BM_Convert_Kovra/2", "BM_Convert_SDL/2,BM_Convert_Pixman/2", 1.0);
KOVRA_REPORT_ROW("convert 640x480: ARGB1555 -> XRGB8888", "BM_Convert_Kovra/3", "BM_Convert_SDL/3,BM_Convert_Pixman/3", 0);
KOVRA_REPORT_ROW("convert 640x480: XRGB8888 -> RGB888", "BM_Convert_Kovra/4", "BM_Convert_SDL/4,BM_Convert_Pixman/4", 0);
KOVRA_REPORT_ROW("convert 640x480: XRGB8888 -> RGB565", "BM_Convert_Kovra/5", "BM_Convert_SDL/5,BM_Convert_Pixman/5", 0);
KOVRA_REPORT_ROW("convert 640x480: XRGB8888 -> ARGB1555", "BM_Convert_Kovra/6", "BM_Convert_SDL/6,BM_Convert_Pixman/6", 0);

}  // namespace
