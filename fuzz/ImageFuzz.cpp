// libFuzzer target over the image readers (BMP, TGA, DDS, raw BGRA, JPEG, PNG, TIFF), run as the
// loader runs them over a picture in memory. A picture that loads, up to a size, is converted to
// ARGB8888 (which expands block-compressed data) and every row of it is read.
#include "Main/BaseImage/BaseImageStream.h"
#include "Main/BaseImage/UseCLib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Kovra;

namespace {
// Converting and reading back a picture costs the target, not the readers, time and memory in
// proportion to its size (a few hundred bytes of run-length data can make a large picture), so
// only pictures up to this size are: the load itself always runs, under the run's limits.
constexpr int64_t kCheckedPixels = int64_t(1) << 24;
// What libjpeg, libpng and libtiff, and the picture they fill, may take for one fuzzed picture: a
// few bytes of header can claim a picture of gigabytes, which is a memory limit reached, not a
// fault found.
constexpr size_t kLibraryAllocationLimit = size_t(128) << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseCLib_SetAllocationLimit(kLibraryAllocationLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BaseImage image{};
    if (BaseImage_LoadImageWide(nullptr, data, size, 1, nullptr, 0, -1, &image, nullptr, 0) < 0) return 0;
    if (int64_t(image.width) * image.height <= kCheckedPixels && BaseImage_ConvertToARGB8(&image) == 0 &&
        image.pixels != nullptr && image.width > 0 && image.height > 0) {
        // Each row is read whole by memchr, whose range AddressSanitizer checks; a large picture
        // is then read in milliseconds rather than byte by byte through instrumented code.
        const uint8_t* pixels = static_cast<const uint8_t*>(image.pixels);
        int found = 0;
        for (int y = 0; y < image.height; ++y)
            found += std::memchr(pixels + ptrdiff_t(y) * image.pitch, 0x5A, size_t(image.width) * 4) != nullptr;
        if (found < 0) std::fputc(0, stderr);  // keeps the reads
    }
    BaseImage_Release(&image);
    return 0;
}
