// BaseImage pictures to and from DIBs and DIB sections.
#include "Main/BaseImage/BaseImageDib.h"

#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Memory/Memory.h"

#include <cstring>

namespace Kovra {

namespace {

// Moves pictures between BaseImage and Windows DIBs, and builds GDI sections from DIBs. On the way
// in, a DIB whose layout a PIXEL_FORMAT can describe is taken over directly, while most others are
// drawn by GDI into a temporary 24-bit section and copied out. On the way out, the picture's own
// pixels serve as the DIB bits if layout and row length already match; otherwise a new buffer is
// filled. The return codes carry ownership, 1 for newly allocated bits and 0 for shared ones, so
// callers must not discard them.
int RowSize(int width, int bits) { return (width * bits / 8 + 3) / 4 * 4; }

}  // namespace

// The direct path returns copyFlag itself, and any value but 1 makes the picture borrow the
// caller's bits, which must then outlive it. The drawn path allocates a copy whatever the flag
// says and returns 1.
int BaseImage_CreateFromDIB(const win::BITMAPINFO* info, const void* bits, BaseImage* image, int copyFlag) {
    const win::BITMAPINFOHEADER& h = info->bmiHeader;
    std::memset(image, 0, sizeof(*image));
    const int width = h.biWidth;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (width <= 0 || height <= 0) return -1;
    image->width = width;
    image->height = height;
    const bool topDown = h.biHeight < 0;
    // A positive biHeight means bottom-up rows, while the picture takes row 0 as the top, so such
    // DIBs have to be redrawn, as do palette ones.
    const bool direct = topDown && ((h.biCompression == win::BI_BITFIELDS &&
                                     (h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32)) ||
                                    (h.biCompression == win::BI_RGB && (h.biBitCount == 16 || h.biBitCount == 24)));
    if (topDown && h.biCompression == win::BI_RGB && h.biBitCount == 32) return -1;
    if (direct) {
        PIXEL_FORMAT& f = image->format;
        if (h.biCompression == win::BI_BITFIELDS) {
            uint32_t masks[3];
            // With BI_BITFIELDS the red, green and blue masks sit where the colour table would
            // start.
            std::memcpy(masks, info->bmiColors, sizeof masks);
            PixelFormat_Build(&f, h.biBitCount, masks[0], masks[1], masks[2], 0, 0, 0, 0);
            if (f.redWidth + f.greenWidth + f.blueWidth == h.biBitCount) f.spareMask = 0;
        } else if (h.biBitCount == 16) {
            PixelFormat_Build(&f, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
            PixelFormat_UpdateSpareMask(&f);
        } else {
            PixelFormat_SetRGB8(&f);
        }
        // DIB rows are padded to four bytes: 5 pixels of 3 bytes are 15 bytes and take 16.
        image->pitch = (width * f.bytesPerPixel + 3) / 4 * 4;
        if (copyFlag == 1) {
            void* copy = KV_ALLOC((size_t)image->pitch * height);
            if (copy == nullptr) {
                std::memset(image, 0, sizeof(*image));
                return -1;
            }
            std::memcpy(copy, bits, (size_t)image->pitch * height);
            image->pixels = copy;
        } else {
            image->pixels = const_cast<void*>(bits);
        }
        return copyFlag;
    }
    // Everything else is drawn into a top-down 24-bit section.
    win::BITMAPINFO sectionInfo{};
    sectionInfo.bmiHeader.biSize = 40;
    sectionInfo.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so its rows can be copied out in one block.
    sectionInfo.bmiHeader.biHeight = -height;
    sectionInfo.bmiHeader.biPlanes = 1;
    sectionInfo.bmiHeader.biBitCount = 24;
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    void* sectionBits = nullptr;
    win::HBITMAP section = dc ? win::CreateDIBSection(dc, &sectionInfo, win::DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
    if (section == nullptr || sectionBits == nullptr) {
        if (section) win::DeleteObject(section);
        if (dc) win::DeleteDC(dc);
        std::memset(image, 0, sizeof(*image));
        return BaseImage_LogText(u"ＤＩＢの作成に失敗しました3\n");
    }
    win::HGDIOBJ old = win::SelectObject(dc, section);
    win::SetDIBitsToDevice(dc, 0, 0, (uint32_t)width, (uint32_t)height, 0, 0, 0, (uint32_t)height, bits, info,
                           win::DIB_RGB_COLORS);
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    win::SelectObject(dc, old);
    win::BITMAP bm{};
    win::GetObjectW(section, sizeof bm, &bm);
    const int pitch = (bm.bmWidthBytes + 3) / 4 * 4;
    void* copy = KV_ALLOC((size_t)pitch * height);
    if (copy == nullptr) {
        win::DeleteObject(section);
        win::DeleteDC(dc);
        std::memset(image, 0, sizeof(*image));
        return BaseImage_LogText(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    }
    // The section's memory goes away with the section, so the pixels are copied before
    // DeleteObject.
    std::memcpy(copy, bm.bmBits, (size_t)pitch * height);
    win::DeleteObject(section);
    win::DeleteDC(dc);
    PixelFormat_SetRGB8(&image->format);
    image->pitch = pitch;
    image->pixels = copy;
    return 1;
}

// 8-bit pictures keep their palette unless force24 is set; the other accepted formats leave as
// 24-bit. After a return of 0, *bits is image->pixels itself, so the caller must not free both.
int BaseImage_ToDIB(const BaseImage* image, win::BITMAPINFO* info, void** bits, int forceCopy, int force24) {
    const PIXEL_FORMAT& f = image->format;
    if (f.blockKind != 0) return -1;
    std::memset(&info->bmiHeader, 0, sizeof info->bmiHeader);
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = image->width;
    info->bmiHeader.biHeight = -image->height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biCompression = win::BI_RGB;
    const int height = image->height;
    if (f.bitsPerPixel == 8 && !force24) {
        info->bmiHeader.biBitCount = 8;
        for (int i = 0; i < 256; i++) {
            info->bmiColors[i] = win::RGBQUAD{f.palette[i].blue, f.palette[i].green, f.palette[i].red, f.palette[i].spare};
        }
        const int row = RowSize(image->width, 8);
        // A DIB header has no pitch field, so pixels can be shared just when their rows already
        // have the exact padded length.
        if (forceCopy == 1 || image->pitch != row) {
            // Zeroed memory gives the row padding a defined value, and the extra byte keeps the
            // size above zero for an empty picture.
            uint8_t* out = static_cast<uint8_t*>(KV_ALLOC_ZEROED((size_t)row * height + 1));
            if (out == nullptr) return -1;
            for (int y = 0; y < height; y++) {
                std::memcpy(out + (size_t)y * row, static_cast<const uint8_t*>(image->pixels) + (size_t)y * image->pitch,
                            (size_t)image->width);
            }
            *bits = out;
            return 1;
        }
        *bits = image->pixels;
        return 0;
    }
    info->bmiHeader.biBitCount = 24;
    const int row = RowSize(image->width, 24);
    // The masks are compared because size alone is not enough: 24-bit pixels with red and blue
    // swapped still need converting.
    const bool isRgb888 = f.bitsPerPixel == 24 && f.redMask == 0x00FF0000u && f.greenMask == 0x0000FF00u &&
                          f.blueMask == 0x000000FFu && f.channelCount == 0;
    if (!isRgb888 || forceCopy == 1) {
        uint8_t* out = static_cast<uint8_t*>(KV_ALLOC_ZEROED((size_t)row * height + 1));
        if (out == nullptr) return -1;
        PIXEL_FORMAT rgb;
        std::memset(&rgb, 0, sizeof rgb);
        PixelFormat_SetRGB8(&rgb);
        RECT_I r{0, 0, image->width, height};
        if (image->width > 0 && height > 0) {
            BaseImage_ConvertBlt(out, row, &rgb, image->pixels, image->pitch, &f, nullptr, 0, nullptr, 0, 0, &r,
                                 CONVERT_OPTIONS{});
        }
        *bits = out;
        return 1;
    }
    if (image->pitch != row) {
        uint8_t* out = static_cast<uint8_t*>(KV_ALLOC_ZEROED((size_t)row * height + 1));
        if (out == nullptr) return -1;
        for (int y = 0; y < height; y++) {
            std::memcpy(out + (size_t)y * row, static_cast<const uint8_t*>(image->pixels) + (size_t)y * image->pitch,
                        (size_t)image->width * 3);
        }
        *bits = out;
        return 1;
    }
    *bits = image->pixels;
    return 0;
}

// The caller owns the returned section. requested works both ways: it names the wanted format and
// may be rewritten to the one really made.
win::HBITMAP CreateDIBGraph(const win::BITMAPINFO* info, const void* bits, int mirror, PIXEL_FORMAT* requested) {
    const win::BITMAPINFOHEADER& src = info->bmiHeader;
    const int width = src.biWidth;
    const int height = src.biHeight < 0 ? -src.biHeight : src.biHeight;
    win::BITMAPINFO* si = static_cast<win::BITMAPINFO*>(KV_ALLOC_ZEROED(sizeof(win::BITMAPINFO)));
    if (si == nullptr) return (win::HBITMAP)(BaseImage_LogText(u"メモリの確保に失敗しました in CreateDIBGraph \n"), nullptr);
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    si->bmiHeader.biSize = 40;
    si->bmiHeader.biWidth = width;
    si->bmiHeader.biHeight = -height;
    si->bmiHeader.biPlanes = 1;
    if (requested != nullptr) {
        const int depth = requested->bitsPerPixel;
        const uint32_t masks[3] = {requested->redMask, requested->greenMask, requested->blueMask};
        // These depths state their masks explicitly, since BI_RGB would imply 5-5-5 at 16 bits and
        // could not express a 5-6-5 request.
        if (depth == 16 || (depth > 24 && src.biBitCount != 24)) {
            si->bmiHeader.biCompression = win::BI_BITFIELDS;
            si->bmiHeader.biBitCount = (uint16_t)depth;
            std::memcpy(si->bmiColors, masks, sizeof masks);
        } else if (depth == 32 && src.biBitCount == 24) {
            si->bmiHeader.biBitCount = 24;
            si->bmiHeader.biCompression = win::BI_RGB;
            // The section is 24-bit although 32 was asked for, so the caller's format is rewritten
            // to match. It is cleared first because PixelFormat_SetRGB8 leaves the palette and the
            // spare shift and width alone.
            std::memset(requested, 0, sizeof(*requested));
            PixelFormat_SetRGB8(requested);
        } else {
            si->bmiHeader.biBitCount = (uint16_t)depth;
            si->bmiHeader.biCompression = win::BI_RGB;
        }
    } else if (src.biBitCount == 8) {
        si->bmiHeader.biBitCount = 8;
        si->bmiHeader.biCompression = src.biCompression;
        // All 256 entries are read, so an 8-bit info must come with a full colour table.
        std::memcpy(si->bmiColors, info->bmiColors, 256 * sizeof(win::RGBQUAD));
    } else {
        si->bmiHeader.biBitCount = 24;
        si->bmiHeader.biCompression = win::BI_RGB;
    }
    void* sectionBits = nullptr;
    win::HBITMAP section = dc ? win::CreateDIBSection(dc, si, win::DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
    KV_FREE(si);
    if (section == nullptr || sectionBits == nullptr) {
        if (section) {
            win::DeleteObject(section);
            BaseImage_LogText(u"ＤＩＢの作成に失敗しました2\n");
        } else {
            BaseImage_LogText(u"ＤＩＢの作成に失敗しました3\n");
        }
        if (dc) win::DeleteDC(dc);
        return nullptr;
    }
    win::HGDIOBJ old = win::SelectObject(dc, section);
    if (mirror) {
        // A negative source width starting at the last column flips left to right: for width 4 the
        // source runs from x = 3 down to 0. Both arms of the height choice give the positive
        // height.
        win::StretchDIBits(dc, 0, 0, width, src.biHeight < 0 ? height : src.biHeight, width - 1, 0, -width, height, bits,
                           info, win::DIB_RGB_COLORS, win::SRCCOPY);
    } else {
        win::SetDIBitsToDevice(dc, 0, 0, (uint32_t)width, (uint32_t)height, 0, 0, 0, (uint32_t)height, bits, info,
                               win::DIB_RGB_COLORS);
    }
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    return section;
}

int BaseImage_MakeAlphaFileName(const char16_t* name, char16_t* output, size_t capacity) {
    size_t length = 0, dot = (size_t)-1;
    for (; name[length] != 0; length++) {
        if (name[length] == u'.') dot = length;
    }
    // The 3 stands for the two added characters and the terminator: a.png has 5 units, needs 8 and
    // becomes a_a.png.
    if (length + 3 > capacity) return -1;
    const size_t at = dot == (size_t)-1 ? length : dot;
    std::memcpy(output, name, at * sizeof(char16_t));
    output[at] = u'_';
    output[at + 1] = u'a';
    std::memcpy(output + at + 2, name + at, (length - at) * sizeof(char16_t));
    output[length + 2] = 0;
    return 0;
}

}  // namespace Kovra
