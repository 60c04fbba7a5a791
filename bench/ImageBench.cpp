// Whole PNG and JPEG loads through the reader chain against libpng and libjpeg-turbo used bare
// (the same transformations, one fresh output buffer per picture), at 64 x 64, 640 x 480 and
// 1920 x 1080. The engine loads on a heap with no other live block and with other live blocks.
// Each load is checked against the bare library's pixels first; the two sides of a row are timed in
// turn inside one benchmark (paired rows).
#include "BenchPictures.h"
#include "BenchReport.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Memory/Memory.h"
#include "Support/ImageTestSupport.h"

#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

using namespace Kovra;

namespace {

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{64, 64}, {640, 480}, {1920, 1080}};

std::vector<uint8_t> Picture(Size size) { return bench::Picture_Rgb(size.width, size.height); }
std::vector<uint8_t> PngFile(Size size) { return bench::Picture_Png(size.width, size.height); }

std::vector<uint8_t> JpegFile(Size size) {
    const std::vector<uint8_t> rgb = Picture(size);
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long bytes = 0;
    jpeg_mem_dest(&c, &out, &bytes);
    c.image_width = JDIMENSION(size.width);
    c.image_height = JDIMENSION(size.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&rgb[size_t(c.next_scanline) * size.width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> file(out, out + bytes);
    std::free(out);
    return file;
}

const std::vector<uint8_t>& File(bool png, int which) {
    static std::vector<uint8_t> files[2][3];
    std::vector<uint8_t>& f = files[png][which];
    if (f.empty()) f = png ? PngFile(kSizes[which]) : JpegFile(kSizes[which]);
    return f;
}

// libpng bare: blue-green-red rows straight into one buffer.
struct PngInput {
    const std::vector<uint8_t>* file;
    size_t at;
};
void PngRead(png_structp png, png_bytep data, size_t length) {
    PngInput* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (in->file->size() - in->at < length) png_error(png, "short file");
    std::memcpy(data, in->file->data() + in->at, length);
    in->at += length;
}
uint8_t* LoadPngBare(const std::vector<uint8_t>& file, int* width, int* height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    uint8_t* volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        return nullptr;
    }
    PngInput in{&file, 0};
    png_set_read_fn(png, &in, PngRead);
    png_read_info(png, info);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    *width = int(png_get_image_width(png, info));
    *height = int(png_get_image_height(png, info));
    pixels = static_cast<uint8_t*>(std::malloc(rowBytes * size_t(*height)));
    std::vector<png_bytep> rows(static_cast<size_t>(*height));
    for (int y = 0; y < *height; y++) rows[size_t(y)] = pixels + rowBytes * size_t(y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

// libjpeg-turbo bare: blue-green-red scanlines straight into one buffer.
uint8_t* LoadJpegBare(const std::vector<uint8_t>& file, int* width, int* height) {
    jpeg_decompress_struct d;
    jpeg_error_mgr error;
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    *width = int(d.output_width);
    *height = int(d.output_height);
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(*width) * 3 * size_t(*height)));
    // Up to eight rows a call, as the engine reads them.
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[8];
        const JDIMENSION count = std::min<JDIMENSION>(8, d.output_height - d.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + size_t(d.output_scanline + i) * size_t(*width) * 3;
        if (jpeg_read_scanlines(&d, rows, count) == 0) break;
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

uint8_t* LoadBare(bool png, int which, int* width, int* height) {
    return png ? LoadPngBare(File(png, which), width, height) : LoadJpegBare(File(png, which), width, height);
}

// range(0): size index; range(1): 1 keeps other engine blocks alive during the loads. The
// engine's load and the bare library's are timed in turn (a paired row), after a check that the
// engine's pixels are the library's.
void Load(benchmark::State& state, bool png) {
    const int which = int(state.range(0));
    std::vector<void*> live;
    if (state.range(1))
        for (int i = 0; i < 64; ++i) live.push_back(KV_ALLOC(size_t(64) << (i % 8)));
    int width = 0, height = 0;
    uint8_t* bare = LoadBare(png, which, &width, &height);
    BaseImage img;
    bool same = kovra_test::Load(File(png, which), &img) == 0 && img.width == width && img.height == height &&
                img.format.bytesPerPixel == 3;
    for (int y = 0; same && y < height; ++y)
        same = std::memcmp(static_cast<uint8_t*>(img.pixels) + size_t(y) * img.pitch, bare + size_t(y) * width * 3,
                           size_t(width) * 3) == 0;
    std::free(bare);
    if (img.pixels) BaseImage_Release(&img);
    if (!same) {
        state.SkipWithError("the engine's pixels differ from the library's");
    } else {
        bench::Paired_Run(
            state,
            [&] {
                kovra_test::Load(File(png, which), &img);
                BaseImage_Release(&img);
            },
            [&] {
                uint8_t* pixels = LoadBare(png, which, &width, &height);
                benchmark::DoNotOptimize(pixels);
                std::free(pixels);
            });
    }
    for (void* p : live) KV_FREE(p);
}

void BM_PngLoad(benchmark::State& state) { Load(state, true); }
void BM_JpegLoad(benchmark::State& state) { Load(state, false); }

BENCHMARK(BM_PngLoad)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegLoad)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

#define LOAD_ROWS(kind, benchmark, bare, index, size)                                                                 \
    KOVRA_PAIRED_ROW(kind " load " size ", no other block", benchmark "/" #index "/0", bare, 1.1); \
    KOVRA_PAIRED_ROW(kind " load " size ", other blocks live", benchmark "/" #index "/1", bare, 1.1)
LOAD_ROWS("PNG", "BM_PngLoad", "libpng, bare", 0, "64x64");
LOAD_ROWS("PNG", "BM_PngLoad", "libpng, bare", 1, "640x480");
LOAD_ROWS("PNG", "BM_PngLoad", "libpng, bare", 2, "1920x1080");
LOAD_ROWS("JPEG", "BM_JpegLoad", "libjpeg-turbo, bare", 0, "64x64");
LOAD_ROWS("JPEG", "BM_JpegLoad", "libjpeg-turbo, bare", 1, "640x480");
LOAD_ROWS("JPEG", "BM_JpegLoad", "libjpeg-turbo, bare", 2, "1920x1080");

}  // namespace
