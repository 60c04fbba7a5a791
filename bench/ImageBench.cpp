// Format conversion at 640 x 480 against SDL_ConvertPixels, and a whole PNG load through the
// reader chain against libpng's simplified reader of the same file.
#include "Support/ImageTestSupport.h"
#include "Main/BaseImage/BaseImage.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

constexpr int W = 640, H = 480;

PIXEL_FORMAT Fixed(int (*setter)(PIXEL_FORMAT*)) {
    PIXEL_FORMAT f;
    std::memset(&f, 0, sizeof f);
    setter(&f);
    return f;
}

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t s = 1;
    for (auto& b : v) {
        s = s * 1664525u + 1013904223u;
        b = (uint8_t)(s >> 24);
    }
    return v;
}

struct Case {
    PIXEL_FORMAT src;
    int srcBytes;
    uint32_t sdlSrc;
};

Case MakeCase(int which) {
    Case c{};
    if (which == 0) {
        c.src = Fixed(PixelFormat_SetRGB8);
        c.srcBytes = 3;
        c.sdlSrc = SDL_PIXELFORMAT_RGB24;
    } else if (which == 1) {
        c.src = Fixed(PixelFormat_SetPalette8);
        for (int i = 0; i < 256; i++) c.src.palette[i] = {(uint8_t)i, (uint8_t)(i * 3), (uint8_t)(i * 7), 0};
        c.srcBytes = 1;
        c.sdlSrc = SDL_PIXELFORMAT_INDEX8;
    } else {
        PixelFormat_Build(&c.src, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
        c.srcBytes = 2;
        c.sdlSrc = SDL_PIXELFORMAT_RGB565;
    }
    return c;
}

const char* kNames[] = {"RGB888", "Palette8", "RGB565"};

int Convert(const Case& c, const std::vector<uint8_t>& src, std::vector<uint32_t>& dst) {
    static const PIXEL_FORMAT xrgb = Fixed(PixelFormat_SetXRGB8);
    RECT_I r{0, 0, W, H};
    return BaseImage_ConvertBlt(dst.data(), W * 4, &xrgb, src.data(), W * c.srcBytes, &c.src, nullptr, 0, nullptr, 0, 0,
                                &r, CONVERT_OPTIONS{});
}

void BM_ConvertBltToXRGB8888(benchmark::State& state) {
    const Case c = MakeCase((int)state.range(0));
    std::vector<uint8_t> src = Noise((size_t)W * H * c.srcBytes);
    std::vector<uint32_t> dst((size_t)W * H);
    // Check against the per-pixel rule before timing.
    Convert(c, src, dst);
    BaseImage img{};
    img.format = c.src;
    img.width = W;
    img.height = H;
    img.pitch = W * c.srcBytes;
    img.pixels = src.data();
    for (int i = 0; i < W * H; i += 997) {
        int r, g, b;
        if (c.srcBytes == 1) {
            const PALETTE_ENTRY& e = c.src.palette[src[i]];
            r = e.red, g = e.green, b = e.blue;
        } else {
            const uint32_t argb = BaseImage_GetPixelARGB(&img, i % W, i / W);
            r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        }
        if ((dst[i] & 0xFFFFFFu) != (uint32_t)(r << 16 | g << 8 | b)) {
            state.SkipWithError("conversion differs from the rule");
            return;
        }
    }
    for (auto _ : state) {
        Convert(c, src, dst);
        benchmark::ClobberMemory();
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_ConvertBltToXRGB8888)->Arg(0)->Arg(1)->Arg(2);

void BM_SDLConvertPixelsToXRGB8888(benchmark::State& state) {
    const Case c = MakeCase((int)state.range(0));
    std::vector<uint8_t> src = Noise((size_t)W * H * c.srcBytes);
    std::vector<uint32_t> dst((size_t)W * H);
    if (c.srcBytes == 1) {
        // SDL converts palette pixels through a surface with its palette.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(src.data(), W, H, 8, W, SDL_PIXELFORMAT_INDEX8);
        SDL_Color colors[256];
        for (int i = 0; i < 256; i++) colors[i] = {c.src.palette[i].red, c.src.palette[i].green, c.src.palette[i].blue, 255};
        SDL_SetPaletteColors(s->format->palette, colors, 0, 256);
        SDL_Surface* d = SDL_CreateRGBSurfaceWithFormatFrom(dst.data(), W, H, 32, W * 4, SDL_PIXELFORMAT_RGB888);
        SDL_BlitSurface(s, nullptr, d, nullptr);
        const auto& e = c.src.palette[src[5]];
        if ((dst[5] & 0xFFFFFF) != (uint32_t)(e.red << 16 | e.green << 8 | e.blue)) state.SkipWithError("SDL output");
        for (auto _ : state) {
            SDL_BlitSurface(s, nullptr, d, nullptr);
            benchmark::ClobberMemory();
        }
        SDL_FreeSurface(s);
        SDL_FreeSurface(d);
    } else {
        if (SDL_ConvertPixels(W, H, c.sdlSrc, src.data(), W * c.srcBytes, SDL_PIXELFORMAT_RGB888, dst.data(), W * 4) != 0)
            state.SkipWithError(SDL_GetError());
        for (auto _ : state) {
            SDL_ConvertPixels(W, H, c.sdlSrc, src.data(), W * c.srcBytes, SDL_PIXELFORMAT_RGB888, dst.data(), W * 4);
            benchmark::ClobberMemory();
        }
    }
    state.SetLabel(kNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_SDLConvertPixelsToXRGB8888)->Arg(0)->Arg(1)->Arg(2);

// A 640 x 480 RGB PNG of smooth content, written once.
const std::vector<uint8_t>& PngFile() {
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> rgb((size_t)W * H * 3);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint8_t* p = &rgb[((size_t)y * W + x) * 3];
                p[0] = (uint8_t)x;
                p[1] = (uint8_t)y;
                p[2] = (uint8_t)((x * y) >> 8);
            }
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = W;
        img.height = H;
        img.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return file;
}

void BM_PngLoadThroughReaders(benchmark::State& state) {
    const auto& file = PngFile();
    BaseImage img;
    if (kovra_test::Load(file, &img) != 0 || img.width != W ||
        static_cast<uint8_t*>(img.pixels)[(size_t)479 * img.pitch + 639 * 3 + 2] != (uint8_t)639) {
        state.SkipWithError("PNG load");
        return;
    }
    BaseImage_Release(&img);
    for (auto _ : state) {
        kovra_test::Load(file, &img);
        BaseImage_Release(&img);
    }
}
BENCHMARK(BM_PngLoadThroughReaders)->Unit(benchmark::kMillisecond);

void BM_PngSimplifiedReader(benchmark::State& state) {
    const auto& file = PngFile();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // A fresh output buffer per load, as the reader chain makes one per picture.
        out = std::vector<uint8_t>((size_t)W * H * 3);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, file.data(), file.size());
        img.format = PNG_FORMAT_BGR;
        png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
        benchmark::ClobberMemory();
    }
    if (out[(size_t)479 * W * 3 + 639 * 3 + 2] != (uint8_t)639) state.SkipWithError("libpng output");
}
BENCHMARK(BM_PngSimplifiedReader)->Unit(benchmark::kMillisecond);

}  // namespace
