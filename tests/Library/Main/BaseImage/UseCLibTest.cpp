/*
 * Tests the PNG, JPEG and TIFF readers on files that are mostly built on the spot with libpng,
 * libjpeg and libtiff. Load sends a file through the whole reader chain, while Read calls one
 * given reader, optionally for the size alone. Good files are compared with the source samples or
 * with a reference decode. Damaged, cut or lying files must give -1 and leave no pixels behind,
 * and some tests also bound the memory spent on refusing them. A picture that loads belongs to the
 * test, which releases it.
 */
#include "Support/ImageTestSupport.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/BaseImage/UseCLib.h"
#include "Support/EngineTest.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
// zlib's type Byte would hide the test support's Byte(); only its crc32 is used here.
#define Byte ZlibByte
#include <zlib.h>
#undef Byte

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

using namespace Kovra;
using namespace kovra_test;

using PngReaderTest = kovra_test::EngineTest;

// The sanitizers' runtime lets a test see every malloc, libpng's among them; a build without one
// has no such hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t), void (*)(const volatile void*))
    __attribute__((weak));

TEST_F(PngReaderTest, EveryColourType) {
    BaseImage img;
    // Grey 8: a grey-ramp palette picture.
    ASSERT_EQ(Load(MakePng(2, 1, 8, PNG_COLOR_TYPE_GRAY, {10, 200}), &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 1);
    // The ramp maps every index to itself as a grey level, so the stored byte can stay the sample.
    EXPECT_EQ(img.format.palette[200].red, 200);
    EXPECT_EQ(Byte(img, 1, 0), 200);
    BaseImage_Release(&img);
    // Grey 2-bit: expanded to 8 bits.
    ASSERT_EQ(Load(MakePng(4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x1B}), &img), 0);
    // 0x1B is 00 01 10 11 in binary, the four samples 0 to 3; the largest, 3, has to scale to 255
    // and not stay 3.
    EXPECT_EQ(Byte(img, 0, 0), 0);
    EXPECT_EQ(Byte(img, 3, 0), 255);
    BaseImage_Release(&img);
    // Grey + alpha: ARGB8888 with the grey in all three channels.
    ASSERT_EQ(Load(MakePng(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 40}), &img), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    // Alpha 40 is 0x28 and grey 90 is 0x5A.
    EXPECT_EQ(Pixel32(img, 0, 0), 0x285A5A5Au);
    BaseImage_Release(&img);
    // Grey with a tRNS key: read like grey + alpha.
    ASSERT_EQ(Load(MakePng(2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 8}, false, {}, {}, 7), &img), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    // The first sample equals the key 7 and turns transparent but keeps its grey; 8 does not match
    // and is opaque.
    EXPECT_EQ(Pixel32(img, 0, 0), 0x00070707u);
    EXPECT_EQ(Pixel32(img, 1, 0), 0xFF080808u);
    BaseImage_Release(&img);
    // Palette: kept as palette indices with the PLTE entries.
    std::vector<png_color> pal{{255, 0, 0}, {0, 0, 255}};
    ASSERT_EQ(Load(MakePng(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, false, pal), &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 1);
    EXPECT_EQ(Byte(img, 0, 0), 1);
    EXPECT_EQ(img.format.palette[0].red, 255);
    EXPECT_EQ(img.format.palette[1].blue, 255);
    BaseImage_Release(&img);
    // Palette + tRNS: expanded to 32-bit BGRA.
    ASSERT_EQ(Load(MakePng(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, false, pal, {0x80}), &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 4);
    // The tRNS chunk has one entry, for index 0. The first pixel uses index 1, which has no entry
    // and is therefore opaque blue; the second uses index 0 and gets alpha 0x80 on red.
    EXPECT_EQ(Pixel32(img, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel32(img, 1, 0), 0x80FF0000u);
    BaseImage_Release(&img);
    // RGB: bytes blue, green, red.
    ASSERT_EQ(Load(MakePng(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}), &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 3);
    // The file's samples are red 1, green 2, blue 3, so the first byte in memory is 3 and the
    // third is 1.
    EXPECT_EQ(Byte(img, 0, 0, 3, 0), 3);
    EXPECT_EQ(Byte(img, 0, 0, 3, 2), 1);
    BaseImage_Release(&img);
    // RGBA 16-bit: stripped to 8 bits, 32-bit BGRA.
    ASSERT_EQ(Load(MakePng(1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0}), &img), 0);
    EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
    // PNG stores 16-bit samples high byte first, so 0x11 0x00 is reduced to 0x11.
    EXPECT_EQ(Pixel32(img, 0, 0), 0x44112233u);
    BaseImage_Release(&img);
}

// An interlaced file delivers its pixels in seven passes that must be merged into the same rows. A
// size of 9 x 7 is no multiple of the 8 x 8 interlace pattern, so the passes end in partial rows
// and columns.
TEST_F(PngReaderTest, InterlacedDecodesLikeProgressiveLines) {
    Bytes raw;
    for (int i = 0; i < 9 * 7 * 3; i++) raw.push_back((uint8_t)(i * 13));
    BaseImage a, b;
    ASSERT_EQ(Load(MakePng(9, 7, 8, PNG_COLOR_TYPE_RGB, raw, true), &a), 0);
    ASSERT_EQ(Load(MakePng(9, 7, 8, PNG_COLOR_TYPE_RGB, raw, false), &b), 0);
    // The comparison below covers whole rows, so it needs equal pitches first.
    ASSERT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, (size_t)a.pitch * 7), 0);
    // The last pixel starts at source byte 186, its red sample, which sits third in memory.
    EXPECT_EQ(Byte(a, 8, 6, 3, 2), (uint8_t)((9 * 7 * 3 - 3) * 13));
    BaseImage_Release(&a);
    BaseImage_Release(&b);
}

TEST_F(PngReaderTest, TruncatedAndCorruptFilesFailCleanly) {
    Bytes raw(32 * 32 * 4);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (uint8_t)(i * 7);
    Bytes good = MakePng(32, 32, 8, PNG_COLOR_TYPE_RGB_ALPHA, raw);
    BaseImage img;
    // The cuts fall after the signature (8), inside the header chunk (20), right after it (33) and
    // further on. The closing IEND chunk takes 12 bytes, so removing 13 also costs the chunk
    // before it a byte of its CRC. The casts to int give the list a single element type, without
    // which the loop does not compile.
    for (size_t n : {8, 20, 33, 60, (int)good.size() / 2, (int)good.size() - 13}) {
        Bytes cut(good.begin(), good.begin() + (long)n);
        EXPECT_EQ(Read(UseCLib_ReadPNG, cut, &img), -1) << n;
        EXPECT_EQ(img.pixels, nullptr);
    }
    Bytes flipped = good;
    // XOR with a nonzero value is sure to change the byte, so the chunk holding it no longer
    // agrees with its CRC.
    flipped[good.size() / 2] ^= 0x55;
    EXPECT_EQ(Read(UseCLib_ReadPNG, flipped, &img), -1);
    Bytes notPng = good;
    notPng[1] = 'X';
    EXPECT_EQ(Read(UseCLib_ReadPNG, notPng, &img), -1);
}

namespace {

// A chunk of `type` holding `data`, whose header may claim another length, put in at `at`.
Bytes WithChunk(const Bytes& png, size_t at, const char* type, const Bytes& data, uint32_t claimed) {
    // PNG lengths are big-endian. The claimed length is written as given, whatever the size of the
    // data.
    Bytes chunk{uint8_t(claimed >> 24), uint8_t(claimed >> 16), uint8_t(claimed >> 8), uint8_t(claimed)};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // A chunk's CRC covers the type and the data but not the length, hence the 4 bytes skipped. It
    // stays correct for the bytes present even when the length is a false claim.
    const uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(crc >> shift));
    Bytes out = png;
    out.insert(out.begin() + long(at), chunk.begin(), chunk.end());
    return out;
}

// The hooks stay installed once they are set, so this flag limits the recording to the one read
// being measured.
std::atomic<bool> g_watchMallocs{false};
std::atomic<size_t> g_largestMalloc{0};
void NoteMalloc(const volatile void*, size_t size) {
    if (!g_watchMallocs) return;
    // Raises the maximum without a lock. A failed exchange reloads `seen` with the current value,
    // so the loop ends once this size is stored or a larger one is already there. This runs inside
    // malloc, possibly on several threads, and must not allocate anything itself.
    for (size_t seen = g_largestMalloc; size > seen && !g_largestMalloc.compare_exchange_weak(seen, size);) {
    }
}
// The hooks are installed as a pair; frees need no record.
void NoteFree(const volatile void*) {}

}  // namespace

// Chunks the reader does not use are skipped as they are read. Text and profile chunks before and
// after the pixels leave the picture as it is; a text chunk whose header claims 64 MiB in a file
// of 200 bytes (fuzzing found one of 832 MiB) is refused without a block of that size.
TEST_F(PngReaderTest, ChunksItDoesNotUseAreSkippedAsTheyAreRead) {
    Bytes raw(13 * 7 * 3);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (uint8_t)(i * 5);
    const Bytes plain = MakePng(13, 7, 8, PNG_COLOR_TYPE_RGB, raw);
    const Bytes text{'d', 'a', 't', 'e', 0, '2', '0', '2', '6'};
    // Offset 33 is the first place after the header: 8 bytes of signature plus 25 of the IHDR
    // chunk.
    Bytes withText = WithChunk(plain, 33, "tEXt", text, uint32_t(text.size()));
    withText = WithChunk(withText, 33, "iCCP", Bytes{'p', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}, 11);
    // The last 12 bytes are the IEND chunk, so this text chunk lands after the pixel data.
    withText = WithChunk(withText, withText.size() - 12, "tEXt", text, uint32_t(text.size()));
    BaseImage a, b;
    ASSERT_EQ(Read(UseCLib_ReadPNG, plain, &a), 0);
    ASSERT_EQ(Read(UseCLib_ReadPNG, withText, &b), 0);
    ASSERT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, size_t(a.pitch) * 7), 0);
    BaseImage_Release(&a);
    BaseImage_Release(&b);

    // The hook is a weak symbol and its address is null when no sanitizer runtime is linked. The
    // skip stands here so that the comparisons above run in every build.
    if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "no sanitizer runtime to watch libpng's mallocs";
    // Being static, this installs the pair once per process, also when the test is repeated.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(NoteMalloc, NoteFree) != 0;
    ASSERT_TRUE(hooked);
    // The header claims 64 MiB while the chunk carries only the 9 bytes of `text`.
    const Bytes lying = WithChunk(plain, 33, "tEXt", text, 64u << 20);
    g_largestMalloc = 0;
    g_watchMallocs = true;
    const int result = Read(UseCLib_ReadPNG, lying, &b);
    // Watching stops before the checks, so that allocations by the test framework do not count.
    g_watchMallocs = false;
    EXPECT_EQ(result, -1);
    // The bound of 1 MiB leaves room for ordinary working buffers and is still far below the 64
    // MiB claimed.
    EXPECT_LT(g_largestMalloc.load(), size_t(1) << 20);
}

namespace {

// ---- JPEG fixtures through libjpeg's compressor
Bytes MakeJpeg(int width, int height, int components, J_COLOR_SPACE space, const Bytes& raw, bool progressive = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard error handler ends the process on a fatal error, so this helper is only for
    // valid parameters.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes libjpeg allocate and grow the output buffer itself. The two
    // variables are final only after jpeg_finish_compress, and the buffer is then the caller's to
    // free.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = space;
    // The defaults depend on in_color_space, so it has to be set first; quality and progression
    // adjust the defaults and must follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which drives the loop and selects the source
    // row.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(raw.data()) + (size_t)c.next_scanline * width * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// Reference decode with the bare library.
Bytes DecodeJpeg(const Bytes& file, int* components) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    // The output dimensions and component count read below are settled by this call.
    jpeg_start_decompress(&d);
    *components = d.output_components;
    Bytes out((size_t)d.output_width * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + (size_t)d.output_scanline * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Fills w * h * c bytes with a repeatable pattern, the low 8 bits of (i * 5) ^ (i / 7): byte 10 is
// 50 ^ 1 = 51. Being deterministic, it lets a test rebuild the expected pixels.
Bytes Gradient(int w, int h, int c) {
    Bytes raw((size_t)w * h * c);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (uint8_t)((i * 5) ^ (i / 7));
    return raw;
}

}  // namespace

using JpegReaderTest = kovra_test::EngineTest;

// JPEG is lossy, so the expected values come from decoding the same file with libjpeg and not from
// the gradient. A size of 17 x 9 leaves partly filled blocks at the right and bottom edges.
TEST_F(JpegReaderTest, ComponentsAgainstTheBareLibrary) {
    struct Case {
        int components;
        J_COLOR_SPACE space;
        bool progressive;
    } cases[] = {{3, JCS_RGB, false}, {1, JCS_GRAYSCALE, false}, {4, JCS_CMYK, false}, {3, JCS_RGB, true}};
    for (const Case& k : cases) {
        Bytes file = MakeJpeg(17, 9, k.components, k.space, Gradient(17, 9, k.components), k.progressive);
        int c = 0;
        Bytes ref = DecodeJpeg(file, &c);
        BaseImage img;
        ASSERT_EQ(Load(file, &img), 0) << k.components;
        // A CMYK file comes out with three bytes per pixel, the fourth component being folded into
        // the others.
        const int e = c == 4 ? 3 : c;
        // Rows are not padded: 17 pixels of 3 bytes give a pitch of 51.
        EXPECT_EQ(img.pitch, 17 * e);
        EXPECT_EQ(img.format.bytesPerPixel, e);
        for (int y = 0; y < 9; y++) {
            for (int x = 0; x < 17; x++) {
                const uint8_t* r = ref.data() + ((size_t)y * 17 + x) * c;
                if (c == 1) {
                    ASSERT_EQ(Byte(img, x, y), r[0]);
                } else if (c == 3) {
                    ASSERT_EQ(Byte(img, x, y, 3, 0), r[2]);
                    ASSERT_EQ(Byte(img, x, y, 3, 2), r[0]);
                } else {
                    // Each of the first three components is scaled by the fourth with integer
                    // division, so 200 and 128 give 100. Their order is reversed as for RGB:
                    // component 0 lands in the third byte.
                    ASSERT_EQ(Byte(img, x, y, 3, 0), r[2] * r[3] / 255);
                    ASSERT_EQ(Byte(img, x, y, 3, 1), r[1] * r[3] / 255);
                    ASSERT_EQ(Byte(img, x, y, 3, 2), r[0] * r[3] / 255);
                }
            }
        }
        BaseImage_Release(&img);
    }
}

TEST_F(JpegReaderTest, TruncatedDecodesToFullSizeLoneByteFails) {
    Bytes file = MakeJpeg(64, 64, 3, JCS_RGB, Gradient(64, 64, 3));
    // Two thirds of the file keep the headers and part of the image data. The cast binds first, so
    // the size is multiplied before it is divided.
    Bytes cut(file.begin(), file.begin() + (long)file.size() * 2 / 3);
    BaseImage img;
    // Unlike a cut PNG, a JPEG whose image data ends early still counts as read and keeps its full
    // size.
    ASSERT_EQ(Read(UseCLib_ReadJPEG, cut, &img), 0);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 64);
    BaseImage_Release(&img);
    // These three are a lone first marker byte, a start marker with nothing usable after it, and a
    // wrong first byte.
    EXPECT_EQ(Read(UseCLib_ReadJPEG, Bytes{0xFF}, &img), -1);
    EXPECT_EQ(Read(UseCLib_ReadJPEG, Bytes{0xFF, 0xD8, 0xFF}, &img), -1);
    EXPECT_EQ(Read(UseCLib_ReadJPEG, Bytes{0x12, 0xD8}, &img), -1);
    // The final argument asks for information only: the size is filled in but no pixels are made,
    // so there is nothing to release.
    ASSERT_EQ(Read(UseCLib_ReadJPEG, file, &img, 1), 0);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.pixels, nullptr);
}

namespace {

// ---- TIFF fixtures through libtiff's writer, via a file
class TiffReaderTest : public kovra_test::EngineTest {
protected:
    // Writes an 8-bit RGB file and returns its bytes. Every call overwrites the same t.tif, so the
    // contents are copied out before the next call.
    Bytes Make(int width, int height, int rowsPerStrip, int compression, const Bytes& rgb) {
        TIFF* t = TIFFOpen("t.tif", "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        // Rows are written from top to bottom, the order libtiff needs when it compresses strips.
        for (int y = 0; y < height; y++) TIFFWriteScanline(t, const_cast<uint8_t*>(rgb.data()) + (size_t)y * width * 3, y, 0);
        // Closing flushes the last strip and writes the directory, so the file can be read back
        // only afterwards.
        TIFFClose(t);
        std::string s = kovra_test::ReadFileBytes("t.tif");
        return Bytes(s.begin(), s.end());
    }
};

}  // namespace

TEST_F(TiffReaderTest, StripsComeOutUpright) {
    Bytes rgb = Gradient(5, 20, 3);
    for (int compression : {COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_NONE}) {
        // With 7 rows per strip, 20 rows make strips of 7, 7 and 6, so the shorter last strip is
        // covered as well.
        Bytes file = Make(5, 20, 7, compression, rgb);
        BaseImage img;
        ASSERT_EQ(Load(file, &img), 0) << compression;
        EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
        for (int y = 0; y < 20; y++) {
            for (int x = 0; x < 5; x++) {
                const uint8_t* p = rgb.data() + ((size_t)y * 5 + x) * 3;
                // The source has no alpha, so the reader must supply 0xFF; red goes to bits 16 to
                // 23 and blue to the lowest byte.
                ASSERT_EQ(Pixel32(img, x, y), 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]) << x << "," << y;
            }
        }
        BaseImage_Release(&img);
    }
}

TEST_F(TiffReaderTest, RefusesForeignAndDamagedData) {
    BaseImage img;
    // A TIFF starts with II or MM for its byte order, and IM is neither.
    EXPECT_EQ(Read(UseCLib_ReadTIFF, Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}, &img), -1);
    Bytes file = Make(8, 8, 8, COMPRESSION_LZW, Gradient(8, 8, 3));
    // Four bytes hold only the byte order and the magic number; eight complete the header, but the
    // directory it points to is gone.
    for (size_t n : {4, 8, 16, (int)file.size() / 2}) {
        Bytes cut(file.begin(), file.begin() + (long)n);
        EXPECT_EQ(Read(UseCLib_ReadTIFF, cut, &img), -1) << n;
        EXPECT_EQ(img.pixels, nullptr);
    }
}

namespace {

// Sets value `index` of an entry of a little-endian TIFF's first directory.
void SetTiffEntry(Bytes& file, uint16_t tag, uint32_t index, uint32_t value) {
    // Reads n bytes as a little-endian number, starting with the highest byte.
    auto get = [&file](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--) v = v << 8 | file[at + i];
        return v;
    };
    // Bytes 4 to 7 of the header hold the offset of the first directory. It starts with a 2-byte
    // entry count, followed by 12-byte entries: tag (2), type (2), value count (4), then the value
    // or its offset (4).
    const size_t directory = get(4, 4);
    for (uint32_t i = 0, n = get(directory, 2); i < n; i++) {
        const size_t entry = directory + 2 + 12 * i;
        if (get(entry, 2) != tag) continue;
        // Type 3 is the 2-byte SHORT; any other type is taken as 4 bytes wide, so this helper
        // suits SHORT and LONG entries.
        const int size = get(entry + 2, 2) == 3 ? 2 : 4;
        const uint32_t count = get(entry + 4, 4);
        ASSERT_LT(index, count);
        // Values that fit in 4 bytes sit in the entry itself; otherwise the field holds their file
        // offset. Three SHORT values need 6 bytes and are therefore stored elsewhere.
        const size_t values = count * size <= 4 ? entry + 8 : get(entry + 8, 4);
        for (int b = 0; b < size; b++) file[values + index * size + b] = (uint8_t)(value >> (8 * b));
        return;
    }
    FAIL() << "no entry " << tag;
}

}  // namespace

// What the directory shows to be undecodable is refused before the picture is made, also when
// only the size is asked for.
TEST_F(TiffReaderTest, StripsThatCannotHoldTheirRowsAreRefused) {
    // Three strips of 3, 3 and 2 rows: 72, 72 and 48 bytes uncompressed.
    const Bytes plain = Make(8, 8, 3, COMPRESSION_NONE, Gradient(8, 8, 3));
    const Bytes packed = Make(8, 8, 3, COMPRESSION_LZW, Gradient(8, 8, 3));
    // More rows per strip than the picture has puts everything in one strip. Raising the height to
    // 60000 stays below 65535, so the strip count still fits and only the small amount of data
    // gives the false height away.
    const Bytes oneStrip = Make(8, 8, 65535, COMPRESSION_LZW, Gradient(8, 8, 3));
    // Each case changes one directory value. A row is 24 bytes, so the last strip needs 48 and 47
    // is too few; a strip starting 60 bytes before the end cannot hold its 72; and three strips of
    // 2 rows cover only 6 of the 8 rows.
    struct Case {
        const char* what;
        const Bytes& file;
        uint16_t tag;
        uint32_t index, value;
    } cases[] = {
        {"an unknown compression scheme", plain, TIFFTAG_COMPRESSION, 0, 0},
        {"a scheme this libtiff lacks", plain, TIFFTAG_COMPRESSION, 0, 34892},
        {"an uncompressed strip one byte short", plain, TIFFTAG_STRIPBYTECOUNTS, 2, 47},
        {"a strip past the end of the file", plain, TIFFTAG_STRIPOFFSETS, 1, (uint32_t)plain.size() - 60},
        {"compressed bytes past the end of the file", packed, TIFFTAG_STRIPBYTECOUNTS, 1, (uint32_t)packed.size()},
        {"an empty compressed strip", packed, TIFFTAG_STRIPBYTECOUNTS, 1, 0},
        {"more rows than the strips cover", packed, TIFFTAG_ROWSPERSTRIP, 0, 2},
        {"more rows than LZW data of that size can give", oneStrip, TIFFTAG_IMAGELENGTH, 0, 60000},
    };
    BaseImage img;
    // The unchanged files have to load first, so that the refusals below can be put down to the
    // edits.
    for (const Bytes* good : {&plain, &packed, &oneStrip}) {
        ASSERT_EQ(Read(UseCLib_ReadTIFF, *good, &img), 0);
        BaseImage_Release(&img);
    }
    // Strip data that fails to decode fails the read: no picture with blank rows.
    Bytes broken = packed;
    // The strips follow the 8-byte header. The directory stays intact, so this damage shows only
    // when the strip is decoded.
    for (size_t i = 8; i < 24; i++) broken[i] = 0xFF;  // the first strip's LZW codes
    EXPECT_EQ(Read(UseCLib_ReadTIFF, broken, &img), -1);
    EXPECT_EQ(img.pixels, nullptr);
    for (const Case& c : cases) {
        // Each case edits its own copy, since several cases share one source file.
        Bytes file = c.file;
        SetTiffEntry(file, c.tag, c.index, c.value);
        for (int infoOnly : {0, 1}) {
            // Starting from an empty record makes the pixel check speak for this read alone.
            img = BaseImage{};
            EXPECT_EQ(Read(UseCLib_ReadTIFF, file, &img, infoOnly), -1) << c.what << ", information only " << infoOnly;
            EXPECT_EQ(img.pixels, nullptr);
        }
    }
}

// 158-byte files that fuzzing found: width 6 and height 17,039,360, with compression 0 (no
// scheme) or as fax data of 24 bytes. They used to have the reader reserve and fill some 800 MB.
TEST_F(TiffReaderTest, AHugeHeightInAFewBytesIsRefusedWithoutReservingThePicture) {
    for (const char* name : {"tiff-huge-height-unknown-compression.tif", "tiff-huge-height-fax3.tif"}) {
        std::string s = kovra_test::ReadFileBytes(std::string(KOVRA_TEST_FIXTURES "/") + name);
        // The size check makes sure that the refusals below concern the intended fixture.
        ASSERT_EQ(s.size(), 158u) << name;
        Bytes file(s.begin(), s.end());
        // ru_maxrss is the peak of the whole process and never falls, so the difference is what
        // these reads added to it. Linux reports it in kilobytes, which makes the bound 64 MiB.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        BaseImage img;
        EXPECT_EQ(Read(UseCLib_ReadTIFF, file, &img), -1) << name;
        EXPECT_EQ(Load(file, &img), -1) << name;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << name << ": kilobytes of peak memory added";
    }
}

// Mutated and cut copies of one file of each format run through the whole reader chain: every
// result is either a clean refusal or a picture whose buffer holds its rows (ASan checks the
// reads below and every access inside the readers).
TEST_F(TiffReaderTest, MutatedFilesNeverCrashTheChain) {
    std::vector<Bytes> seeds;
    seeds.push_back(MakePng(13, 11, 8, PNG_COLOR_TYPE_RGB_ALPHA, Gradient(13, 11, 4)));
    // Thirteen 4-bit pixels take 52 bits, so a row is 7 bytes; that is why the gradient is 7 wide
    // and not 13.
    seeds.push_back(MakePng(13, 11, 4, PNG_COLOR_TYPE_GRAY, Gradient(7, 11, 1), true));
    seeds.push_back(MakeJpeg(16, 16, 3, JCS_RGB, Gradient(16, 16, 3), true));
    seeds.push_back(Make(6, 9, 4, COMPRESSION_LZW, Gradient(6, 9, 3)));
    // A handmade BMP of 5 x 4 pixels at 4 bits each, with compression 2, which is RLE4.
    Bytes bmp{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 16, 0, 0, 0, 40, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 1, 0, 4, 0,
              2, 0, 0, 0};
    bmp.resize(54, 0);
    bmp.resize(54 + 64, 3);
    PutBytes(bmp, {5, 0x12, 0, 3, 0x45, 0x60, 0, 0, 0, 2, 1, 1, 4, 0x77, 0, 1});
    seeds.push_back(bmp);
    // A handmade TGA of 4 x 3 pixels at 32 bits, type 10, which is run-length coded true colour.
    Bytes tga{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 32, 0x28};
    // One packet per row: 0x83 repeats one pixel four times, 0x03 introduces four literal pixels,
    // and 0x83 repeats again.
    PutBytes(tga, {0x83, 1, 2, 3, 4, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x83, 9, 9, 9, 9});
    seeds.push_back(tga);

    // The fixed start value gives the same mutations on every run, so a failure can be reproduced.
    // The shift drops the low bits, which repeat quickly in this kind of generator.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    int accepted = 0;
    for (const Bytes& seed : seeds) {
        for (int round = 0; round < 300; round++) {
            Bytes b = seed;
            const int edits = 1 + (int)(next() % 4);
            for (int e = 0; e < edits; e++) b[next() % b.size()] = (uint8_t)next();
            // About one copy in four is also cut, possibly down to zero bytes.
            if (next() % 4 == 0) b.resize(next() % b.size());
            BaseImage img;
            if (Load(b, &img) == 0) {
                accepted++;
                // The row check applies only to plain pixels, since block-compressed data has no
                // single byte per position to read.
                if (img.pixels && img.format.blockKind == 0 && img.height > 0) {
                    // Touching the last row shows whether the buffer reaches that far; volatile
                    // keeps the read from being optimised away.
                    volatile uint8_t last = Byte(img, 0, img.height - 1);
                    (void)last;
                }
                BaseImage_Release(&img);
            } else {
                EXPECT_EQ(img.pixels, nullptr);
            }
        }
    }
    // If every mutated file were refused, the loop would never have checked a picture.
    EXPECT_GT(accepted, 0);
}

// The fuzz harness's allocation bound: a picture that needs more than it is refused by each
// library's reader, one within it loads, and 0 lifts the bound.
TEST_F(TiffReaderTest, TheAllocationLimitRefusesLargerPictures) {
    const Bytes rgb = Gradient(40, 30, 3);
    const Bytes tiff = Make(40, 30, 30, COMPRESSION_LZW, rgb);
    const Bytes png = MakePng(40, 30, 8, PNG_COLOR_TYPE_RGB, rgb);
    struct Case {
        size_t limit;
        // The TIFF becomes 32-bit pixels, 40 * 30 * 4 = 4800 bytes, which is over the limit of
        // 4000 and well within 1 MiB.
        int want;
    } cases[] = {{4000, -1}, {size_t(1) << 20, 0}, {0, 0}};
    for (const Case& c : cases) {
        // The limit outlasts the call and applies to the loads that follow.
        UseCLib_SetAllocationLimit(c.limit);
        for (const Bytes* file : {&tiff, &png}) {
            BaseImage img;
            EXPECT_EQ(Load(*file, &img), c.want) << "limit " << c.limit << (file == &png ? " png" : " tiff");
            if (c.want == 0) BaseImage_Release(&img);
        }
    }
    // Lifts the limit for later tests in the same process. The checks above are EXPECTs, so a
    // failing one does not return before this line.
    UseCLib_SetAllocationLimit(0);
}
