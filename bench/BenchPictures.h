// Pictures for the image benchmarks: smooth colours with some noise, as photographs and painted
// backgrounds look, as RGB rows and as a PNG file.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace bench {

inline std::vector<uint8_t> Picture_Rgb(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t s = 5;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            s = s * 1664525u + 1013904223u;
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x + (s >> 30));
            p[1] = uint8_t(y + (s >> 29 & 1));
            p[2] = uint8_t((x * y) >> 8);
        }
    return rgb;
}

inline std::vector<uint8_t> Picture_Png(int width, int height) {
    const std::vector<uint8_t> rgb = Picture_Rgb(width, height);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(width);
    img.height = png_uint_32(height);
    img.format = PNG_FORMAT_RGB;
    png_alloc_size_t bytes = 0;
    png_image_write_to_memory(&img, nullptr, &bytes, 0, rgb.data(), 0, nullptr);
    std::vector<uint8_t> out(bytes);
    png_image_write_to_memory(&img, out.data(), &bytes, 0, rgb.data(), 0, nullptr);
    out.resize(bytes);
    return out;
}

}  // namespace bench
