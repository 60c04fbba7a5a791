// Software DIB sections and DIB drawing.
#include "Platform/Gdi/Dib.h"

#include "Platform/Gdi/Gdi.h"
#include "Platform/Gdi/GdiObjects.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace win {

namespace {

// Keeps bitmaps in plain memory and copies device-independent pictures into them pixel by pixel.
// CreateDIBSection allocates a section, SelectObject puts it into a memory context, and
// SetDIBitsToDevice and StretchDIBits draw into whichever section is selected. Both reduce their
// geometry to a column and a row mapping for Draw, which reads each source pixel as 8-bit RGB and
// writes it in the section's format. When the context handle is really a window, they pass the
// work to DrawDibToWindow instead. Rows are padded to 4 bytes throughout: 3 pixels of 24 bits take
// 12 bytes, not 9.
int RowBytes(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// The pixel format taken from a bitmap header. Masks, shifts and widths are in red, green, blue
// order and count only for 16 and 32 bits.
struct Layout {
    int bits;
    uint32_t compression;
    uint32_t masks[3];
    int shifts[3], widths[3];
};

// Finds the lowest run of set bits: 0x03E0 gives shift 5 and width 5. Bits above a gap in the mask
// are not counted.
void MaskRun(uint32_t mask, int* shift, int* width) {
    *shift = 0;
    *width = 0;
    // An empty mask has no set bit for the next loop to stop at. Its width of 0 makes To8 return 0
    // for that channel.
    if (mask == 0) return;
    while (((mask >> *shift) & 1u) == 0) (*shift)++;
    while (*shift + *width < 32 && ((mask >> (*shift + *width)) & 1u) != 0) (*width)++;
}

// Returns false for a format that cannot be handled, and may have filled part of `l` by then.
// Callers pass a zeroed Layout, as palette and 24-bit formats leave the mask fields untouched.
bool MakeLayout(const BITMAPINFO* info, Layout* l) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    l->bits = h.biBitCount;
    l->compression = h.biCompression;
    if (h.biCompression == BI_BITFIELDS) {
        if (h.biBitCount != 16 && h.biBitCount != 32) return false;
        // With BI_BITFIELDS the three channel masks stand where the palette would otherwise begin.
        std::memcpy(l->masks, info->bmiColors, sizeof l->masks);
    } else if (h.biCompression == BI_RGB) {
        switch (h.biBitCount) {
            case 1: case 4: case 8: case 24: break;
            // The default 16-bit layout is 5-5-5 with the top bit unused; 5-6-5 has to come as
            // BI_BITFIELDS.
            case 16: l->masks[0] = 0x7C00; l->masks[1] = 0x03E0; l->masks[2] = 0x001F; break;
            case 32: l->masks[0] = 0xFF0000; l->masks[1] = 0xFF00; l->masks[2] = 0xFF; break;
            default: return false;
        }
    } else {
        return false;
    }
    if (h.biBitCount == 16 || h.biBitCount == 32) {
        for (int i = 0; i < 3; i++) MaskRun(l->masks[i], &l->shifts[i], &l->widths[i]);
    }
    return true;
}

// A channel of `width` bits widened to 8: shifted up with its top bits repeated below
// (5 bits: v << 3 | v >> 2).
uint8_t To8(uint32_t v, int width) {
    if (width == 0) return 0;
    if (width >= 8) return (uint8_t)(v >> (width - 8));
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        // Repeating the value makes full scale map to full scale. For 5 bits and v = 16, `out`
        // goes 16, then 528 with 10 bits filled, and 528 >> 2 is 132; v = 31 gives 255.
        out = (out << width) | v;
        filled += width;
    }
    return (uint8_t)(out >> (filled - 8));
}

struct Rgb {
    uint8_t r, g, b;
    int index;  // palette index for palette sources, else -1
};

// Expects `x` inside the row, which Draw checks beforehand. The default case serves 16 and 32
// bits, the only others MakeLayout lets through.
Rgb ReadPixel(const Layout& l, const BITMAPINFO* info, const uint8_t* row, int x) {
    switch (l.bits) {
        case 1:
        case 4:
        case 8: {
            int index;
            // Packed pixels start at the high end of each byte: with 4 bits, column 0 is the upper
            // nibble; with 1 bit, column 0 is bit 7.
            if (l.bits == 8) index = row[x];
            else if (l.bits == 4) index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
            else index = (row[x / 8] >> (7 - (x & 7))) & 1;
            const RGBQUAD& q = info->bmiColors[index];
            return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue, index};
        }
        case 24: return Rgb{row[x * 3 + 2], row[x * 3 + 1], row[x * 3], -1};
        default: {
            uint32_t v = 0;
            // memcpy avoids an unaligned read; for 16 bits it fills the low two bytes of the
            // zeroed value, which assumes a little-endian machine.
            std::memcpy(&v, row + x * (l.bits / 8), l.bits / 8);
            return Rgb{To8((v & l.masks[0]) >> l.shifts[0], l.widths[0]), To8((v & l.masks[1]) >> l.shifts[1], l.widths[1]),
                       To8((v & l.masks[2]) >> l.shifts[2], l.widths[2]), -1};
        }
    }
}

void WritePixel(DibSection* s, const Layout& l, uint8_t* row, int x, const Rgb& c) {
    switch (l.bits) {
        case 8: {
            // A pixel from a palette source keeps its index unchanged, without comparing the two
            // palettes. Only true-colour sources go through the search.
            int index = c.index;
            if (index < 0) {
                // The largest possible squared distance is 3 * 255 * 255 = 195,075, so the first
                // entry always beats this start value and `index` ends up valid. On a tie the
                // lowest index stays.
                int best = 0x7FFFFFFF;
                for (int i = 0; i < 256; i++) {
                    const RGBQUAD& q = s->info.bmiColors[i];
                    int d = (q.rgbRed - c.r) * (q.rgbRed - c.r) + (q.rgbGreen - c.g) * (q.rgbGreen - c.g) +
                            (q.rgbBlue - c.b) * (q.rgbBlue - c.b);
                    if (d < best) {
                        best = d;
                        index = i;
                    }
                }
            }
            row[x] = (uint8_t)index;
            break;
        }
        case 24:
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
            break;
        case 16:
        case 32: {
            uint32_t v = 0;
            const uint8_t ch[3] = {c.r, c.g, c.b};
            for (int i = 0; i < 3; i++) {
                // The reverse of To8: a 5-bit channel keeps the top five bits, so 132 goes back to
                // 16. Bits outside the three masks are written as zero.
                uint32_t t = l.widths[i] >= 8 ? (uint32_t)ch[i] << (l.widths[i] - 8) : (uint32_t)ch[i] >> (8 - l.widths[i]);
                v |= (t << l.shifts[i]) & l.masks[i];
            }
            std::memcpy(row + x * (l.bits / 8), &v, l.bits / 8);
            break;
        }
        default: break;
    }
}

// Draws picture rows of a DIB into the selected section. srcX(x) gives the source column of
// destination column x (or -1 to skip); srcY(y) the source picture row of destination row y.
template <typename ColumnMap, typename RowMap>
int Draw(HDC dc, int destWidth, int destHeight, int xDest, int yDest, const void* bits, const BITMAPINFO* info,
         ColumnMap srcX, RowMap srcY) {
    DeviceContext* context = static_cast<DeviceContext*>(dc);
    if (context == nullptr || context->selected == nullptr || bits == nullptr || info == nullptr) return 0;
    DibSection* s = context->selected;
    Layout src{}, dst{};
    // Both layouts are needed because source and section can differ in depth and masks.
    if (!MakeLayout(info, &src) || !MakeLayout(&s->info, &dst)) return 0;
    const int w = info->bmiHeader.biWidth;
    const int h = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    if (w <= 0 || h <= 0) return 0;
    const bool srcTopDown = info->bmiHeader.biHeight < 0;
    const int srcRowBytes = RowBytes(w, src.bits);
    int drawn = 0;
    for (int y = 0; y < destHeight; y++) {
        const int dy = yDest + y;
        const int sy = srcY(y);
        // Clipping is done per row and per column, against section and source alike, so the
        // mappings may return coordinates outside the picture. Skipped rows are missing from the
        // returned count.
        if (dy < 0 || dy >= s->height || sy < 0 || sy >= h) continue;
        // Row 0 means the top of the picture in both storage orders. In a bottom-up DIB of height
        // 4, picture row 0 is stored row 3. The section's row below is found the same way.
        const uint8_t* srow = static_cast<const uint8_t*>(bits) + (ptrdiff_t)(srcTopDown ? sy : h - 1 - sy) * srcRowBytes;
        uint8_t* drow = s->bits + (ptrdiff_t)(s->topDown ? dy : s->height - 1 - dy) * s->widthBytes;
        for (int x = 0; x < destWidth; x++) {
            const int dx = xDest + x;
            const int sx = srcX(x);
            if (dx < 0 || dx >= s->width || sx < 0 || sx >= w) continue;
            Rgb c = ReadPixel(src, info, srow, sx);
            WritePixel(s, dst, drow, dx, c);
        }
        drawn++;
    }
    return drawn;
}

}  // namespace

HDC CreateCompatibleDC(HDC) { return new (std::nothrow) DeviceContext{}; }

int DeleteDC(HDC dc) {
    delete static_cast<DeviceContext*>(dc);
    return 1;
}

// Returns what was selected before, so the caller can put it back. The kind is read through the
// header before the real type is known, so the header must stay at the start of both object types.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* context = static_cast<DeviceContext*>(dc);
    if (context == nullptr) return nullptr;
    // A font replaces the selected font; anything else (a section, or null) the bitmap.
    if (object != nullptr && static_cast<GdiObjectHeader*>(object)->kind == GDI_OBJECT_FONT) {
        HGDIOBJ previous = context->font;
        context->font = static_cast<GdiFontObject*>(object);
        return previous;
    }
    HGDIOBJ previous = context->selected;
    context->selected = static_cast<DibSection*>(object);
    return previous;
}

// Ends the life of the pixel memory CreateDIBSection handed out as well. A context holds only the
// bare pointer, so a section has to be selected out before it is deleted.
int DeleteObject(HGDIOBJ object) {
    if (object == nullptr) return 0;
    if (static_cast<GdiObjectHeader*>(object)->kind == GDI_OBJECT_FONT) return GdiFont_Delete(static_cast<GdiFontObject*>(object));
    DibSection* s = static_cast<DibSection*>(object);
    std::free(s->bits);
    delete s;
    return 1;
}

// On success `*bits` points at the section's own memory, which the caller may write to but not
// free; on failure it is null. The pixels start out as zeros.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t, void** bits, void*, uint32_t) {
    if (bits) *bits = nullptr;
    if (info == nullptr) return nullptr;
    Layout l{};
    if (!MakeLayout(info, &l)) return nullptr;
    const int w = info->bmiHeader.biWidth;
    const int h = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    // The limits keep RowBytes within int: 65535 pixels of 32 bits are 2,097,120 bits.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return nullptr;
    DibSection* s = new (std::nothrow) DibSection{};
    if (s == nullptr) return nullptr;
    s->header.kind = GDI_OBJECT_BITMAP;
    s->info = *info;
    s->width = w;
    s->height = h;
    s->topDown = info->bmiHeader.biHeight < 0;
    s->widthBytes = RowBytes(w, l.bits);
    // The product is formed in size_t, since the largest section, 262,140 bytes by 65,535 rows,
    // exceeds an int.
    s->bits = static_cast<uint8_t*>(std::calloc((size_t)s->widthBytes * h, 1));
    if (s->bits == nullptr) {
        delete s;
        return nullptr;
    }
    if (bits) *bits = s->bits;
    return s;
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                      uint32_t startScan, uint32_t lines, const void* bits, const BITMAPINFO* info, uint32_t) {
    if (info == nullptr) return 0;
    // A window handle can arrive in place of a memory context, so this test must come before Draw
    // casts the handle to DeviceContext.
    if (IsWindow(static_cast<HWND>(dc)))
        return startScan == 0 ? DrawDibToWindow(static_cast<HWND>(dc), xDest, yDest, (int)width, (int)height, xSrc,
                                                ySrc, (int)width, (int)height, bits, info)
                              : 0;
    // Drawing in bands is not needed by the engine: only whole DIBs from the first line.
    if (startScan != 0 || lines == 0) return 0;
    // One source pixel for each destination pixel, merely shifted by the source origin.
    return Draw(dc, (int)width, (int)height, xDest, yDest, bits, info, [xSrc](int x) { return xSrc + x; },
                [ySrc](int y) { return ySrc + y; });
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t, uint32_t rop) {
    // Refusing zero extents also protects `map` below from dividing by zero.
    if (rop != SRCCOPY || destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
    if (IsWindow(static_cast<HWND>(dc)))
        return DrawDibToWindow(static_cast<HWND>(dc), xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
                               srcHeight, bits, info);
    // Negative destination extents mirror as well: fold them into the source mapping.
    if (destWidth < 0) {
        // `xDest` is the rightmost column here. With xDest 10, destWidth -4, xSrc 0 and srcWidth
        // 4, the fold gives 7, 4, 3 and -4: columns 7 to 10 take source columns 3, 2, 1, 0, so
        // column 10 still shows column 0.
        xDest += destWidth + 1;
        destWidth = -destWidth;
        xSrc += srcWidth - (srcWidth > 0 ? 1 : -1);
        srcWidth = -srcWidth;
    }
    if (destHeight < 0) {
        yDest += destHeight + 1;
        destHeight = -destHeight;
        ySrc += srcHeight - (srcHeight > 0 ? 1 : -1);
        srcHeight = -srcHeight;
    }
    auto map = [](int start, int srcExtent, int destExtent, int i) {
        // Column i of the destination samples the source at start + i * srcExtent / destExtent,
        // stepping backwards for a negative extent.
        long long off = (long long)i * (srcExtent < 0 ? -srcExtent : srcExtent) / destExtent;
        // The offset is rounded down before the direction is applied, so both directions take the
        // same steps. Two source columns over four give offsets 0, 0, 1, 1; eight over four give
        // 0, 2, 4, 6, without blending.
        return (int)(srcExtent < 0 ? start - off : start + off);
    };
    return Draw(dc, destWidth, destHeight, xDest, yDest, bits, info,
                [&](int x) { return map(xSrc, srcWidth, destWidth, x); },
                [&](int y) { return map(ySrc, srcHeight, destHeight, y); });
}

// Describes sections only; a font, a null or a buffer that is too small gives 0. The null test has
// to stay ahead of the read of the kind.
int GetObjectW(HGDIOBJ object, int size, void* out) {
    DibSection* s = static_cast<DibSection*>(object);
    if (s == nullptr || out == nullptr || size < (int)sizeof(BITMAP) || s->header.kind != GDI_OBJECT_BITMAP) return 0;
    BITMAP b{};
    b.bmWidth = s->width;
    // The height is positive for either row order, so the result does not tell a top-down section
    // from a bottom-up one.
    b.bmHeight = s->height;
    b.bmWidthBytes = s->widthBytes;
    b.bmPlanes = 1;
    b.bmBitsPixel = s->info.bmiHeader.biBitCount;
    b.bmBits = s->bits;
    std::memcpy(out, &b, sizeof b);
    return (int)sizeof(BITMAP);
}

}  // namespace win
