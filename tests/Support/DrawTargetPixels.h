// The pixels of a draw target read back in one lock, for tests that compare whole pictures (a
// pixel read reads the target back each time on the hardware renderers).
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/Graphics.h"
#include "Platform/Kernel/Kernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kovra_test {

// (0, 0)-(width, height) of the target as 0xAARRGGBB, row by row, alpha 0xFF where its format has
// none (*hasAlpha, when given, says which); empty when the target cannot be locked.
inline std::vector<uint32_t> ReadDrawTargetPixels(Kovra::HANDLE_ID target, int width, int height, bool* hasAlpha = nullptr) {
    std::vector<uint32_t> pixels;
    const win::RECT rect{0, 0, width, height};
    Kovra::BaseImage picture{};
    if (Kovra::Graphics_LockDrawTargetRect(&rect, &picture, target, -1, 1, 0) != 0) return pixels;
    const bool alpha = picture.format.alphaWidth > 0;
    if (hasAlpha) *hasAlpha = alpha;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* at = static_cast<const uint8_t*>(picture.pixels) + static_cast<ptrdiff_t>(y) * picture.pitch +
                                x * picture.format.bytesPerPixel;
            uint32_t value = 0;
            std::memcpy(&value, at, picture.format.bytesPerPixel);
            int r = 0, g = 0, b = 0, a = 0;
            Kovra::PixelFormat_UnpackColor(&picture.format, value, &r, &g, &b, &a);
            pixels.push_back(static_cast<uint32_t>(alpha ? a & 255 : 255) << 24 | static_cast<uint32_t>(r & 255) << 16 |
                             static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(b & 255));
        }
    Kovra::Graphics_UnlockDrawTarget();
    return pixels;
}

// The back screen's (0, 0)-(width, height) as 0xRRGGBB.
inline std::vector<uint32_t> ReadBackScreenPixels(int width, int height) {
    std::vector<uint32_t> pixels = ReadDrawTargetPixels(Kovra::SCREEN_BACK, width, height);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

}  // namespace kovra_test
