// JPEG, PNG and TIFF readers over the engine's streams, through libjpeg, libpng and libtiff.
//
// The libraries report errors by long jumps (libjpeg, libpng): no object with a destructor lives
// across a setjmp here, and everything allocated is held in variables the recovery path frees.
#include "Main/BaseImage/UseCLib.h"

#include "Main/Memory/Memory.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace Kovra {

namespace {
constexpr int64_t kMaxPixels = int64_t(1) << 28;

size_t g_AllocationLimit = 0;

// Whether a picture buffer of width x height pixels of `bytes` bytes each is within the
// allocation limit.
bool WithinLimit(uint64_t width, uint64_t height, uint64_t bytes) {
    return g_AllocationLimit == 0 || width * height * bytes <= g_AllocationLimit;
}
}  // namespace

void UseCLib_SetAllocationLimit(size_t bytes) { g_AllocationLimit = bytes; }

// ---------------------------------------------------------------------------------------------
// JPEG

namespace {

constexpr size_t kJpegBufferSize = 4096;

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

}  // namespace

void UseCLib_JpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void UseCLib_JpegInitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JPEG_SOURCE*>(cinfo->src)->startOfFile = 1;
}

boolean UseCLib_JpegFillInput(j_decompress_ptr cinfo) {
    JPEG_SOURCE* src = reinterpret_cast<JPEG_SOURCE*>(cinfo->src);
    const int64_t remaining = src->streamSize - Stream_Tell(src->stream);
    size_t got = 0;
    if (remaining >= (int64_t)kJpegBufferSize) {
        if (Stream_Read(src->stream, src->buffer, kJpegBufferSize, 1) == 1) got = kJpegBufferSize;
    } else if (remaining > 0) {
        if (Stream_Read(src->stream, src->buffer, (size_t)remaining, 1) == 1) got = (size_t)remaining;
    }
    if (got == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->manager.next_input_byte = src->buffer;
    src->manager.bytes_in_buffer = got;
    src->startOfFile = 0;
    return TRUE;
}

void UseCLib_JpegSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    JPEG_SOURCE* src = reinterpret_cast<JPEG_SOURCE*>(cinfo->src);
    while (count > (long)src->manager.bytes_in_buffer) {
        count -= (long)src->manager.bytes_in_buffer;
        UseCLib_JpegFillInput(cinfo);
    }
    src->manager.next_input_byte += count;
    src->manager.bytes_in_buffer -= (size_t)count;
}

namespace {
void JpegTermSource(j_decompress_ptr) {}
}  // namespace

void UseCLib_JpegSetSource(j_decompress_ptr cinfo, STREAM_SOURCE* stream) {
    JPEG_SOURCE* src = static_cast<JPEG_SOURCE*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JPEG_SOURCE)));
    src->buffer = static_cast<uint8_t*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferSize));
    src->stream = stream;
    const int64_t start = Stream_Tell(stream);
    Stream_Seek(stream, 0, 2);
    const int64_t end = Stream_Tell(stream);
    Stream_Seek(stream, start, 0);
    src->streamSize = end - start;
    src->startOfFile = 1;
    src->manager.init_source = UseCLib_JpegInitSource;
    src->manager.fill_input_buffer = UseCLib_JpegFillInput;
    src->manager.skip_input_data = UseCLib_JpegSkipInput;
    src->manager.resync_to_restart = jpeg_resync_to_restart;
    src->manager.term_source = JpegTermSource;
    src->manager.bytes_in_buffer = 0;
    src->manager.next_input_byte = nullptr;
    cinfo->src = &src->manager;
}

namespace {
// The library's messages go to standard error, as its default output does.
void JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::fprintf(stderr, "libjpeg: %s\n", text);
}
}  // namespace

int UseCLib_ReadJPEG(STREAM_SOURCE* stream, BaseImage* image, int infoOnly) {
    uint8_t first = 0;
    const bool got = Stream_ReadExact(stream, &first, 1);
    Stream_Seek(stream, 0, 0);
    if (!got || first != 0xFF) return -1;

    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = UseCLib_JpegErrorExit;
    error.manager.output_message = JpegOutputMessage;
    uint8_t* volatile pixels = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (pixels) KV_FREE(pixels);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    UseCLib_JpegSetSource(&cinfo, stream);
    if (g_AllocationLimit != 0) cinfo.mem->max_memory_to_use = (long)g_AllocationLimit;
    jpeg_read_header(&cinfo, TRUE);
    if ((int64_t)cinfo.image_width * cinfo.image_height > kMaxPixels || !WithinLimit(cinfo.image_width, cinfo.image_height, 4)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    std::memset(&image->format, 0, sizeof image->format);
    if (infoOnly) {
        image->width = (int)cinfo.image_width;
        image->height = (int)cinfo.image_height;
        image->pitch = 0;
        if (cinfo.num_components == 1) PixelFormat_SetGray8(&image->format);
        else PixelFormat_SetRGB8(&image->format);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    // Colour pictures decode straight into blue-green-red order, grey ones as they are; only CMYK
    // pictures go through a row buffer to be multiplied out.
    if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const int c = cinfo.output_components;
    const int w = (int)cinfo.output_width;
    const int h = (int)cinfo.output_height;
    if (c != 1 && c != 3 && c != 4) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    const int e = c == 4 ? 3 : c;
    JSAMPARRAY row = c == 4 ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                         (JDIMENSION)(c * w), 1)
                            : nullptr;
    pixels = static_cast<uint8_t*>(KV_ALLOC((size_t)w * e * h));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = (int)cinfo.output_scanline;
        uint8_t* d = pixels + (size_t)y * w * e;
        if (c != 4) {
            // Up to eight rows a call, straight into the picture.
            JSAMPROW rows[8];
            const int count = h - y < 8 ? h - y : 8;
            for (int i = 0; i < count; i++) rows[i] = d + (size_t)i * w * e;
            if (jpeg_read_scanlines(&cinfo, rows, (JDIMENSION)count) == 0) break;
            continue;
        }
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
        const uint8_t* s = row[0];
        for (int x = 0; x < w; x++, s += c, d += e) {
            d[0] = (uint8_t)(s[2] * s[3] / 255);
            d[1] = (uint8_t)(s[1] * s[3] / 255);
            d[2] = (uint8_t)(s[0] * s[3] / 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    image->width = w;
    image->height = h;
    image->pitch = w * e;
    if (e == 1) PixelFormat_SetGray8(&image->format);
    else PixelFormat_SetRGB8(&image->format);
    image->pixels = pixels;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// PNG

void UseCLib_PngReadProc(png_structp png, png_bytep data, size_t length) {
    PNG_READ_STATE* state = static_cast<PNG_READ_STATE*>(png_get_io_ptr(png));
    const int64_t remaining = state->streamSize - Stream_Tell(state->stream);
    if (remaining < (int64_t)length || !Stream_ReadExact(state->stream, data, length)) png_error(png, "Read Error");
}

void UseCLib_PngSetRead(png_structp png, PNG_READ_STATE* state, STREAM_SOURCE* stream) {
    const int64_t start = Stream_Tell(stream);
    Stream_Seek(stream, 0, 2);
    const int64_t end = Stream_Tell(stream);
    Stream_Seek(stream, start, 0);
    state->stream = stream;
    state->streamSize = end - start;
    png_set_read_fn(png, state, UseCLib_PngReadProc);
}

namespace {
void PngWarning(png_structp, png_const_charp) {}
}  // namespace

int UseCLib_ReadPNG(STREAM_SOURCE* stream, BaseImage* image, int infoOnly) {
    uint8_t sig[8];
    const bool got = Stream_ReadExact(stream, sig, 8);
    Stream_Seek(stream, 0, 0);
    if (!got || png_sig_cmp(sig, 0, 8) != 0) return -1;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, PngWarning);
    if (png == nullptr) return -1;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    png_bytepp volatile rows = nullptr;
    uint8_t* volatile pixels = nullptr;
    PNG_READ_STATE state{};
    if (setjmp(png_jmpbuf(png))) {
        if (rows) KV_FREE(rows);
        if (pixels) KV_FREE(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    UseCLib_PngSetRead(png, &state, stream);
    png_set_sig_bytes(png, 0);
    png_set_user_limits(png, 65535, 65535);
    // Only IHDR, PLTE, tRNS and the pixels are used: every other chunk is skipped as it is read.
    // libpng would otherwise read a text or profile chunk whole into a block of the length its
    // header claims (its over-limit error is only a warning), so a few bytes could ask for 2 GiB.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    if (g_AllocationLimit != 0) {
        // Each row alone (up to 8 bytes a pixel) and every chunk within the limit.
        const size_t side = g_AllocationLimit / 8 < 65535 ? g_AllocationLimit / 8 : 65535;
        png_set_user_limits(png, (png_uint_32)side, (png_uint_32)side);
        png_set_chunk_malloc_max(png, g_AllocationLimit);
    }
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if ((int64_t)width * height > kMaxPixels || !WithinLimit(width, height, 8)) png_error(png, "Image too large");
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    bool expanded = false;
    if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || hasTrns) {
        png_set_expand(png);
        expanded = true;
    }
    png_set_bgr(png);
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const int channels = png_get_channels(png, info);

    if (!infoOnly) {
        rows = static_cast<png_bytepp>(KV_ALLOC(sizeof(png_bytep) * (height ? height : 1)));
        if (rows == nullptr) png_error(png, "Out of memory");
        // The rows are decoded straight into the engine block that the picture keeps.
        pixels = static_cast<uint8_t*>(KV_ALLOC(rowBytes * height + 1));
        if (pixels == nullptr) png_error(png, "Out of memory");
        for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels + rowBytes * y;
        png_read_image(png, rows);
        KV_FREE(rows);
        rows = nullptr;
        png_read_end(png, nullptr);
    }

    std::memset(&image->format, 0, sizeof image->format);
    image->width = (int)width;
    image->height = (int)height;
    image->pitch = (int)rowBytes;
    // A grey picture made grey + alpha by its tRNS chunk is read like a grey + alpha picture.
    const bool greyAlpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA || (colorType == PNG_COLOR_TYPE_GRAY && channels == 2);
    if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        PixelFormat_SetPalette8(&image->format);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0) {
            for (int i = 0; i < count && i < 256; i++) {
                image->format.palette[i] = PALETTE_ENTRY{palette[i].blue, palette[i].green, palette[i].red, 0};
            }
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY && channels == 1) {
        PixelFormat_SetGray8(&image->format);
    } else if (greyAlpha) {
        PixelFormat_SetARGB8(&image->format);
        image->pitch = (int)width * 4;
        if (!infoOnly) {
            uint8_t* argb = static_cast<uint8_t*>(KV_ALLOC((size_t)width * 4 * height + 1));
            if (argb == nullptr) png_error(png, "Out of memory");
            const int bytes = channels >= 2 ? 2 : 1;
            for (png_uint_32 y = 0; y < height; y++) {
                const uint8_t* s = pixels + rowBytes * y;
                uint8_t* d = argb + (size_t)width * 4 * y;
                for (png_uint_32 x = 0; x < width; x++, d += 4) {
                    if (bytes == 2) {
                        d[0] = d[1] = d[2] = s[x * 2];
                        d[3] = s[x * 2 + 1];
                    } else {
                        d[0] = d[1] = d[2] = 255;
                        d[3] = s[x];
                    }
                }
            }
            KV_FREE(pixels);
            pixels = argb;
        }
    } else {
        PixelFormat_SetRGB8(&image->format);
        if (channels == 4) {
            image->format.bytesPerPixel = 4;
            image->format.bitsPerPixel = 32;
            image->format.alphaWidth = 8;
            image->format.alphaShift = 24;
            image->format.alphaMask = 0xFF000000u;
        }
    }
    image->pixels = pixels;
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TIFF

tmsize_t UseCLib_TiffReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    TIFF_CLIENT* c = static_cast<TIFF_CLIENT*>(handle);
    const int64_t remaining = c->end - Stream_Tell(c->stream);
    if (remaining <= 0 || size <= 0) return 0;
    const size_t n = (size_t)(size < remaining ? size : remaining);
    return Stream_Read(c->stream, buffer, 1, n);
}

tmsize_t UseCLib_TiffWriteProc(thandle_t, void*, tmsize_t size) { return size; }

toff_t UseCLib_TiffSeekProc(thandle_t handle, toff_t offset, int whence) {
    TIFF_CLIENT* c = static_cast<TIFF_CLIENT*>(handle);
    Stream_Seek(c->stream, (int64_t)offset, whence == 1 ? 1 : whence == 2 ? 2 : 0);
    return (toff_t)Stream_Tell(c->stream);
}

namespace {
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return (toff_t) static_cast<TIFF_CLIENT*>(handle)->end; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Whether `bytes` of a strip's data can hold `rows` rows of `size` decoded bytes, where the
// scheme's coding bounds what a byte can decode to: uncompressed data holds its bytes, each row
// of the fax codings takes at least a bit, a PackBits run of two bytes gives at most 128 bytes,
// a 9-bit LZW code at most 4,096 and deflate at most 1,032 bytes a byte. The other schemes are
// not bounded here; their decoders refuse data that runs short.
bool TiffStripCanHold(uint16_t compression, uint64_t bytes, uint32_t rows, uint64_t size) {
    switch (compression) {
        case COMPRESSION_NONE: return bytes >= size;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_CCITTRLEW: return bytes * 8 >= rows;
        case COMPRESSION_PACKBITS: return bytes * 64 >= size;
        case COMPRESSION_LZW: return bytes * 8 / 9 * 4096 + 4096 >= size;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return bytes * 1032 >= size;
        default: return true;
    }
}

// Whether the strips of a picture whose size has been read can be decoded into it, as far as the
// directory shows: a compression scheme this libtiff decodes, data it can turn into RGBA, strips
// (not tiles) covering every row of every plane, each strip's bytes inside the file and enough
// of them for the strip's rows. Checked before the picture is made, so that a short file cannot
// make the reader reserve memory for rows it does not hold.
bool TiffStripsHoldRows(TIFF* tif, uint32_t height, uint32_t rowsPerStrip, uint64_t end) {
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    char message[1024];
    if (!TIFFIsCODECConfigured(compression) || TIFFIsTiled(tif) || !TIFFRGBAImageOK(tif, message)) return false;
    const uint64_t perPlane = (height + (uint64_t)rowsPerStrip - 1) / rowsPerStrip;
    const uint64_t strips = planar == PLANARCONFIG_SEPARATE ? perPlane * samples : perPlane;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (strips == 0 || TIFFNumberOfStrips(tif) < strips || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr || counts == nullptr)
        return false;
    for (uint64_t s = 0; s < strips; s++) {
        if (counts[s] == 0 || offsets[s] > end || counts[s] > end - offsets[s]) return false;
        const uint64_t first = s % perPlane * rowsPerStrip;
        const uint32_t rows = (uint32_t)(height - first < rowsPerStrip ? height - first : rowsPerStrip);
        if (!TiffStripCanHold(compression, counts[s], rows, TIFFVStripSize64(tif, rows))) return false;
    }
    return true;
}
}  // namespace

int UseCLib_ReadTIFF(STREAM_SOURCE* stream, BaseImage* image, int infoOnly) {
    const int64_t start = Stream_Tell(stream);
    Stream_Seek(stream, 0, 2);
    const int64_t end = Stream_Tell(stream);
    Stream_Seek(stream, start, 0);
    uint8_t order[2];
    if (!Stream_ReadExact(stream, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) return -1;
    Stream_Seek(stream, -2, 1);

    TIFF_CLIENT client{stream, end};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return -1;
    if (g_AllocationLimit != 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)g_AllocationLimit);
    TIFF* tif = TIFFClientOpenExt("Read", "r", &client, UseCLib_TiffReadProc, UseCLib_TiffWriteProc, UseCLib_TiffSeekProc,
                                  TiffClose, TiffSize, TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return -1;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (width == 0 || height == 0 || (uint64_t)width * height > (uint64_t)kMaxPixels || !WithinLimit(width, height, 4)) {
        TIFFClose(tif);
        return -1;
    }
    // One strip may legally claim more rows than the picture has (the default is 2^32 - 1).
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    if (!TiffStripsHoldRows(tif, height, rowsPerStrip, (uint64_t)end)) {
        TIFFClose(tif);
        return -1;
    }

    std::memset(&image->format, 0, sizeof image->format);
    PixelFormat_SetARGB8(&image->format);
    image->width = (int)width;
    image->height = (int)height;
    image->pitch = (int)width * 4;
    if (infoOnly) {
        TIFFClose(tif);
        return 0;
    }
    uint32_t* strip = static_cast<uint32_t*>(KV_ALLOC((size_t)rowsPerStrip * width * 4));
    uint8_t* pixels = static_cast<uint8_t*>(KV_ALLOC((size_t)height * width * 4));
    if (strip == nullptr || pixels == nullptr) {
        if (strip) KV_FREE(strip);
        if (pixels) KV_FREE(pixels);
        TIFFClose(tif);
        return -1;
    }
    for (uint32_t s = 0; s < height; s += rowsPerStrip) {
        // A strip that fails to decode fails the read (rather than leaving its rows blank).
        if (!TIFFReadRGBAStripExt(tif, s, strip, 1)) {
            KV_FREE(pixels);
            KV_FREE(strip);
            TIFFClose(tif);
            return -1;
        }
        const uint32_t n = rowsPerStrip < height - s ? rowsPerStrip : height - s;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t* in = strip + (size_t)i * width;
            uint8_t* out = pixels + (size_t)(s + n - 1 - i) * width * 4;
            for (uint32_t x = 0; x < width; x++, out += 4) {
                const uint32_t v = in[x];
                out[0] = (uint8_t)(v >> 16);
                out[1] = (uint8_t)(v >> 8);
                out[2] = (uint8_t)v;
                out[3] = (uint8_t)(v >> 24);
            }
        }
    }
    TIFFClose(tif);
    KV_FREE(strip);
    image->pixels = pixels;
    return 0;
}

}  // namespace Kovra
