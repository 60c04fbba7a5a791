// The BaseImage record: creating, releasing, sizes, sub-images, mirroring and premultiplying.
#include "Main/BaseImage/BaseImage.h"
#include "Main/Memory/Memory.h"

#include <cstring>

namespace Kovra {

namespace {

// Shared body of the two creators. The setter fills the format after the record is zeroed, so mip
// and surface counts start at 0. A negative size fails with pixels still null.
int CreateWithFormat(int width, int height, BaseImage* image, int (*setter)(PIXEL_FORMAT*)) {
    std::memset(image, 0, sizeof(*image));
    setter(&image->format);
    if (width < 0 || height < 0) return -1;
    image->width = width;
    image->height = height;
    image->pitch = width * 4;
    const size_t bytes = (size_t)width * 4 * (size_t)height;
    // An empty picture still gets one byte, so null pixels after this call mean that the
    // allocation failed.
    image->pixels = KV_ALLOC(bytes > 0 ? bytes : 1);
    if (image->pixels == nullptr) {
        std::memset(image, 0, sizeof(*image));
        return -1;
    }
    return 0;
}

}  // namespace

int BaseImage_CreateARGB8(int width, int height, BaseImage* image) {
    return CreateWithFormat(width, height, image, PixelFormat_SetARGB8);
}

int BaseImage_CreateXRGB8(int width, int height, BaseImage* image) {
    return CreateWithFormat(width, height, image, PixelFormat_SetXRGB8);
}

// Frees the pixels but not the record, which is left zeroed, so a second release does nothing. The
// null result lets a caller clear its pointer in the same statement.
BaseImage* BaseImage_Release(BaseImage* image) {
    if (image->pixels != nullptr) KV_FREE(image->pixels);
    std::memset(image, 0, sizeof(*image));
    return nullptr;
}

int64_t BaseImage_GetDataSize(const BaseImage* image) {
    const int kind = image->format.blockKind;
    if (kind != 0) return BaseImage_BlockDataSize(kind, image->width, image->height, image->mipCount);
    int64_t level = (int64_t)image->pitch * image->height;
    int64_t total = level;
    for (int i = 1; i < image->mipCount; i++) {
        // Each level has a quarter of the bytes of the one before, but at least 8. For a pitch of
        // 64, 16 rows and 5 levels: 1024 + 256 + 64 + 16 + 8 = 1368.
        level /= 4;
        if (level < 8) level = 8;
        total += level;
    }
    return total;
}

int BaseImage_MakeSubImage(const BaseImage* source, int left, int top, int right, int bottom, BaseImage* image) {
    if (!(0 <= left && left < right && right <= source->width && 0 <= top && top < bottom &&
          bottom <= source->height) ||
        source->format.blockKind != 0 || source->mipCount != 1) {
        return -1;
    }
    *image = *source;
    image->width = right - left;
    image->height = bottom - top;
    // The sub-image borrows the source's pixels and keeps its pitch, so a row step still crosses
    // the full source row. It must not outlive the source or be released on its own.
    image->pixels = static_cast<uint8_t*>(source->pixels) + (ptrdiff_t)left * source->format.bytesPerPixel +
                    (ptrdiff_t)top * source->pitch;
    return 0;
}

int BaseImage_MirrorHorizontal(BaseImage* image) {
    if (image->width == 0 || image->height == 0) return -1;
    const int bytes = image->format.bytesPerPixel;
    if (bytes < 1 || bytes > 4 || image->pixels == nullptr) return 0;
    for (int y = 0; y < image->height; y++) {
        uint8_t* row = static_cast<uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch;
        // Stopping at half the width swaps each pair once; going further would undo the swaps. In
        // an odd width the middle pixel stays.
        for (int x = 0; x < image->width / 2; x++) {
            uint8_t* a = row + (ptrdiff_t)x * bytes;
            uint8_t* b = row + (ptrdiff_t)(image->width - 1 - x) * bytes;
            uint8_t t[4];
            std::memcpy(t, a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, t, bytes);
        }
    }
    return 0;
}

// Converts a picture into exactly ARGB8888 (alpha 255 where the source has none).
int BaseImage_ConvertToARGB8(BaseImage* image) {
    if (image->format.blockKind != 0 && BaseImage_ExpandBlockCompressed(image, 1) != 0) return -1;
    if (PixelFormat_IsExactARGB8(&image->format)) return 0;
    BaseImage converted;
    if (BaseImage_CreateARGB8(image->width, image->height, &converted) != 0) return -1;
    converted.mipCount = 0;
    converted.surfaceCount = 0;
    if (BaseImage_BltWhole(0, 0, image, &converted) != 0) {
        BaseImage_Release(&converted);
        return -1;
    }
    // The old pixels go first, then the plain copy hands the new buffer to the caller's record.
    // Releasing the local record after that would free the buffer in use.
    BaseImage_Release(image);
    *image = converted;
    return 0;
}

int BaseImage_Premultiply(BaseImage* image) {
    const PIXEL_FORMAT& f = image->format;
    // Without alpha there is nothing to multiply, so the picture keeps its format. Otherwise it
    // ends up as ARGB8888.
    const bool hasAlpha = f.blockKind != 0 || (f.channelCount != 0 ? f.channelCount >= 4 : f.alphaWidth != 0);
    if (!hasAlpha) return 0;
    if (BaseImage_ConvertToARGB8(image) != 0) return -1;
    for (int y = 0; y < image->height; y++) {
        uint8_t* p = static_cast<uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch;
        for (int x = 0; x < image->width; x++, p += 4) {
            const int a = p[3];
            // Truncating division: colour 200 with alpha 128 gives 25600 / 255 = 100. A second
            // call would darken the picture again.
            p[0] = (uint8_t)(p[0] * a / 255);
            p[1] = (uint8_t)(p[1] * a / 255);
            p[2] = (uint8_t)(p[2] * a / 255);
        }
    }
    return 0;
}

}  // namespace Kovra
