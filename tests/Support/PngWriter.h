// PNG fixtures written through libpng into memory, and saved as files.
#pragma once

#include "Support/ImageTestSupport.h"

#include <fstream>
#include <string>
#include <vector>

#include <png.h>

namespace kovra_test {

// Called by libpng for each piece of the encoded file, so it appends rather than assigns. The io
// pointer is the Bytes object that MakePng registers with png_set_write_fn.
inline void PngWrite(png_structp png, png_bytep data, size_t n) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Has nothing to flush in memory, but must be passed: given null, libpng would install its own
// flush, which treats the io pointer as a FILE.
inline void PngFlush(png_structp) {}

// `raw` holds the rows top to bottom, not interlaced, without padding between them. It must cover
// height times the row size: 3 RGB pixels at 8 bits take 9 bytes a row, 5 grey pixels at 1 bit
// take 1.
inline Bytes MakePng(int width, int height, int bitDepth, int colorType, const Bytes& raw, bool interlace = false,
              const std::vector<png_color>& palette = {}, const Bytes& trns = {}, int trnsGrey = -1) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), (int)palette.size());
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
    // -1 means no transparent grey, which leaves 0 (black) usable as one.
    if (trnsGrey >= 0) {
        png_color_16 c{};
        c.gray = (png_uint_16)trnsGrey;
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; y++) rows[y] = const_cast<uint8_t*>(raw.data()) + rowBytes * y;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The temporary stream closes at the end of the statement, so the file can be read back once this
// returns.
inline void SaveBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kovra_test
