// libFuzzer target over the image readers (BMP, TGA, DDS, raw BGRA, JPEG, PNG, TIFF), run as the
// loader runs them over a picture in memory. A picture that loads is converted to ARGB8888
// (which expands block-compressed data) and every byte of it is read.
#include "Main/BaseImage/BaseImageStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Kovra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BaseImage image{};
    if (BaseImage_LoadImageWide(nullptr, data, size, 1, nullptr, 0, -1, &image, nullptr, 0) < 0) return 0;
    if (BaseImage_ConvertToARGB8(&image) == 0 && image.pixels != nullptr && image.width > 0 && image.height > 0) {
        const uint8_t* pixels = static_cast<const uint8_t*>(image.pixels);
        unsigned sum = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width * 4; ++x) sum += pixels[ptrdiff_t(y) * image.pitch + x];
        if (sum == 0xFFFFFFFFu) std::fputc(0, stderr);  // keeps the reads
    }
    BaseImage_Release(&image);
    return 0;
}
