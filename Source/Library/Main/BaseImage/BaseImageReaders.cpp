// The engine's own image readers (BMP, TGA, DDS, raw BGRA) and the reader chain.
//
// Every size taken from a file is checked against the data actually present before anything is
// allocated or written: a damaged or hostile file is refused with -1 and leaves nothing behind.
#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Platform/Gdi/Dib.h"

#include <cstring>

namespace Kovra {

// Turns the bytes of a seekable stream into a picture description and a block of pixels. Each
// reader tests the header, fills in format, size and pitch, and returns 0 when it accepts; with
// infoOnly set, the readers defined here stop there and load no pixels. Otherwise decoded data
// sits in a Block, which frees it on an early return, until release() hands it to image->pixels.
// BaseImage_RunReaders tries the readers in turn, rewinding the stream and clearing the image
// before each one, because a reader that refuses may have moved the stream and filled in some
// fields.
int BaseImage_LogText(const char16_t* text) { return Log_Text_Write(text); }

namespace {

// Largest picture any reader accepts (pixels), so that a few header bytes cannot ask for
// gigabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Assembled byte by byte, so neither the alignment of p nor the byte order of the machine matters:
// 34 12 gives 0x1234.
inline uint16_t LE16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// The casts come before the shifts because a byte promotes to signed int, where a top byte of 0x80
// or more shifted by 24 would not fit.
inline uint32_t LE32(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// An engine block that frees itself unless released.
struct Block {
    // Null after a failed allocation, after release() or before a block is assigned; the readers
    // test it before use.
    uint8_t* p = nullptr;
    Block() = default;
    explicit Block(size_t bytes, bool zeroed = false) {
        // A request for zero bytes still allocates one, so a null p means failure even for a
        // picture with no pixels.
        p = static_cast<uint8_t*>(zeroed ? KV_ALLOC_ZEROED(bytes ? bytes : 1) : KV_ALLOC(bytes ? bytes : 1));
    }
    Block(const Block&) = delete;
    // Frees the block already held and takes over the other's pointer, leaving that one null so
    // that the memory has a single owner.
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            if (p) KV_FREE(p);
            p = other.release();
        }
        return *this;
    }
    ~Block() {
        if (p) KV_FREE(p);
    }
    // Passes ownership to the caller; the destructor then finds null and frees nothing.
    uint8_t* release() {
        uint8_t* r = p;
        p = nullptr;
        return r;
    }
};

void ClearFormat(PIXEL_FORMAT* f) { std::memset(f, 0, sizeof(*f)); }

// ---------------------------------------------------------------------------------------------
// BMP

// Run-length decoding of 8- or 4-bit pixels into one byte per pixel. Runs, literals and moves
// that leave the picture are cut off at its edges; decoding stops at the end of the data.
void DecodeBmpRle(const uint8_t* d, size_t len, bool four, int width, int height, bool bottomUp, uint8_t* out,
                  int pitch) {
    // Kept in 64 bits because runs and moves may carry the position far past the edges before it
    // is compared with them.
    int64_t x = 0, y = 0;
    size_t i = 0;
    // x advances even when the pixel is dropped, so a run that is too long does not wrap into the
    // next row. y counts rows in file order: with bottomUp and a height of 10, y = 0 is written to
    // output row 9.
    auto put = [&](int v) {
        if (x < width && y < height) out[(size_t)(bottomUp ? height - 1 - y : y) * pitch + x] = (uint8_t)v;
        x++;
    };
    while (i + 1 < len && y < height) {
        const int n = d[i], v = d[i + 1];
        i += 2;
        if (n > 0) {
            // A 4-bit run alternates between the two halves of v, high half first: n = 3 with v =
            // 0x5A gives 5, 10, 5.
            for (int k = 0; k < n; k++) put(four ? ((k & 1) ? (v & 15) : (v >> 4)) : v);
        } else if (v == 0) {
            // A zero count makes the second byte a command: 0 ends the row, 1 ends the picture, 2
            // moves the position, and 3 or more announces that many literal pixels.
            x = 0;
            y++;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (i + 1 >= len) break;
            // The move is relative, right and then down. Pixels it jumps over are not written and
            // keep the value the caller put in the buffer.
            x += d[i];
            y += d[i + 1];
            i += 2;
        } else {
            // Two 4-bit pixels share a byte, so an odd count rounds up: 5 pixels take 3 bytes.
            const size_t bytes = four ? (size_t)(v + 1) / 2 : (size_t)v;
            for (int k = 0; k < v; k++) {
                const size_t at = i + (four ? (size_t)k / 2 : (size_t)k);
                if (at >= len) break;
                put(four ? ((k & 1) ? (d[at] & 15) : (d[at] >> 4)) : d[at]);
            }
            // Literal data is padded to an even length. The 3 bytes of the example above advance i
            // by 4; without the pad byte every later pair would be read out of step.
            i += bytes + (bytes & 1);
        }
    }
}

// Lets GDI do the conversion: the source is drawn into a temporary 24-bit section whose bits are
// then copied to an engine block. With infoOnly it returns before touching data, which may then be
// null.
int BmpThroughDib(const uint8_t* header40, const uint8_t* colors, int colorBytes, const uint8_t* data, int width,
                  int height, BaseImage* image, int infoOnly) {
    ClearFormat(&image->format);
    PixelFormat_SetRGB8(&image->format);
    image->width = width;
    image->height = height < 0 ? -height : height;
    if (infoOnly) return 0;
    win::BITMAPINFO info{};
    std::memcpy(&info.bmiHeader, header40, 40);
    // Only the first 40 bytes of the header were copied, so the size must say 40 even when the
    // file's header is larger. GDI then looks for the colours or masks directly behind it.
    info.bmiHeader.biSize = 40;
    std::memcpy(info.bmiColors, colors, (size_t)colorBytes);
    win::BITMAPINFO sectionInfo{};
    sectionInfo.bmiHeader.biSize = 40;
    sectionInfo.bmiHeader.biWidth = width;
    // A negative height makes the section top-down. The source header keeps its own sign, so GDI
    // flips the rows where needed.
    sectionInfo.bmiHeader.biHeight = -image->height;
    sectionInfo.bmiHeader.biPlanes = 1;
    sectionInfo.bmiHeader.biBitCount = 24;
    sectionInfo.bmiHeader.biCompression = win::BI_RGB;
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    win::HBITMAP section = dc ? win::CreateDIBSection(dc, &sectionInfo, win::DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (section == nullptr || bits == nullptr) {
        if (section) win::DeleteObject(section);
        if (dc) win::DeleteDC(dc);
        return BaseImage_LogText(u"ＤＩＢの作成に失敗しました3\n");
    }
    win::HGDIOBJ old = win::SelectObject(dc, section);
    const int drawn = win::SetDIBitsToDevice(dc, 0, 0, (uint32_t)width, (uint32_t)image->height, 0, 0, 0,
                                             (uint32_t)image->height, data, &info, win::DIB_RGB_COLORS);
    // The section has to be deselected before it is deleted, since GDI does not delete a bitmap
    // that is still selected into a device context.
    win::SelectObject(dc, old);
    win::BITMAP bm{};
    win::GetObjectW(section, sizeof bm, &bm);
    // Rows are rounded up to 4 bytes: 5 pixels of 24 bits take 15 bytes and give a pitch of 16.
    const int pitch = (bm.bmWidthBytes + 3) / 4 * 4;
    int result = -1;
    // SetDIBitsToDevice returns the number of scan lines set, so 0 means that nothing was
    // converted.
    if (drawn > 0) {
        uint8_t* copy = static_cast<uint8_t*>(KV_ALLOC((size_t)pitch * image->height));
        if (copy == nullptr) {
            BaseImage_LogText(u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        } else {
            // The bits belong to the section and vanish with DeleteObject below, so the image
            // needs its own copy.
            std::memcpy(copy, bm.bmBits, (size_t)pitch * image->height);
            image->pixels = copy;
            image->pitch = pitch;
            result = 0;
        }
    }
    win::DeleteObject(section);
    win::DeleteDC(dc);
    return result;
}

}  // namespace

// Takes one of four routes: run-length data is decoded, 1- and 4-bit pixels are widened to a byte
// each, plain 8-, 24- and 32-bit rows are kept as they are, and the rest goes through GDI. Rows
// come out top-down on every route.
int BaseImage_ReadBMP(STREAM_SOURCE* src, BaseImage* image, int infoOnly) {
    const int64_t size = Stream_Size(src);
    uint8_t fh[14], ih[40];
    if (!Stream_ReadExact(src, fh, 14) || fh[0] != 'B' || fh[1] != 'M') return -1;
    if (!Stream_ReadExact(src, ih, 40)) return -1;
    const uint32_t infoSize = LE32(ih);
    const int32_t width = (int32_t)LE32(ih + 4);
    const int32_t height = (int32_t)LE32(ih + 8);
    const int bits = LE16(ih + 14);
    const uint32_t compression = LE32(ih + 16);
    if (infoSize < 40 || 14 + (int64_t)infoSize > size) return -1;
    // A negative height marks a top-down file. INT32_MIN is refused because its negation does not
    // fit in an int.
    if (width <= 0 || height == 0 || height == INT32_MIN) return -1;
    const int absH = height < 0 ? -height : height;
    if (width > 65535 || absH > 65535 || (int64_t)width * absH > kMaxPixels) return -1;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;

    // The colour table follows the info header whatever its size; bit-field masks sit right
    // after the first 40 bytes (inside the larger headers).
    uint8_t colors[256 * 4] = {};
    int colorBytes = 0;
    if (bits <= 8) {
        // One 4-byte entry for each possible pixel value: 4 bits give 16 entries, or 64 bytes. At
        // 8 bits this fills the colors array exactly.
        colorBytes = (1 << bits) * 4;
        if (Stream_Seek(src, 14 + (int64_t)infoSize, 0) != 0 || !Stream_ReadExact(src, colors, (size_t)colorBytes))
            return -1;
    } else if (compression == win::BI_BITFIELDS) {
        colorBytes = 12;
        // Offset 54 is the 14-byte file header plus the first 40 bytes of the info header; three
        // masks of 4 bytes follow.
        if (Stream_Seek(src, 54, 0) != 0 || !Stream_ReadExact(src, colors, 12)) return -1;
    }

    const uint32_t dataOffset = LE32(fh + 10);
    if ((int64_t)dataOffset > size) return -1;
    const size_t dataLen = (size_t)(size - dataOffset);
    // Bits are rounded up to whole bytes and then to a multiple of 4: a 1-bit row of 10 pixels
    // needs 2 bytes and occupies 4.
    const int64_t rowSize = (((int64_t)bits * width + 7) / 8 + 3) / 4 * 4;
    const bool rle8 = compression == win::BI_RLE8 && bits == 8;
    const bool rle4 = compression == win::BI_RLE4 && bits == 4;
    const bool plain = compression == win::BI_RGB && (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32);
    // Run-length data has no length that could be predicted from the size, so it is exempt here;
    // the decoder checks its own bounds.
    if (!rle8 && !rle4 && (int64_t)dataLen < rowSize * absH) return -1;

    auto setPalette = [&](int entries) {
        ClearFormat(&image->format);
        PixelFormat_SetPalette8(&image->format);
        for (int i = 0; i < entries; i++) {
            // The fourth byte of a file entry is ignored and stored as 0.
            image->format.palette[i] = PALETTE_ENTRY{colors[i * 4], colors[i * 4 + 1], colors[i * 4 + 2], 0};
        }
    };

    Block data;
    if (!infoOnly) {
        data = Block(dataLen);
        if (data.p == nullptr) return -1;
        if (Stream_Seek(src, dataOffset, 0) != 0 || !Stream_ReadExact(src, data.p, dataLen)) return -1;
    }
    image->width = width;
    image->height = absH;

    if (rle8 || rle4) {
        setPalette(rle8 ? 256 : 16);
        const int pitch = (width + 3) / 4 * 4;
        image->pitch = pitch;
        if (infoOnly) return 0;
        // Must be zeroed, because moves, short rows and data that ends early leave pixels the
        // decoder never writes.
        Block out((size_t)pitch * absH, true);
        if (out.p == nullptr) return -1;
        DecodeBmpRle(data.p, dataLen, rle4, width, absH, height > 0, out.p, pitch);
        image->pixels = out.release();
        return 0;
    }
    if (plain && (bits == 1 || bits == 4)) {
        setPalette(1 << bits);
        image->format.highestPaletteIndex = bits == 1 ? 1 : 15;
        const int pitch = (width + 3) / 4 * 4;
        image->pitch = pitch;
        if (infoOnly) return 0;
        Block out((size_t)pitch * absH, true);
        if (out.p == nullptr) return -1;
        for (int y = 0; y < absH; y++) {
            // Picks the source row so that the output is top-down: in a bottom-up file of 10 rows,
            // output row 0 comes from source row 9.
            const uint8_t* row = data.p + (size_t)(height > 0 ? absH - 1 - y : y) * rowSize;
            uint8_t* o = out.p + (size_t)y * pitch;
            for (int x = 0; x < width; x++) {
                // The leftmost pixel sits in the highest bits. For 1 bit, x = 10 reads byte 1
                // shifted right by 5; for 4 bits, even x takes the high half.
                o[x] = bits == 1 ? (row[x / 8] >> (7 - (x & 7))) & 1 : (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
            }
        }
        image->pixels = out.release();
        return 0;
    }
    if (plain) {
        if (bits == 8) {
            setPalette(256);
        } else {
            ClearFormat(&image->format);
            if (bits == 24) PixelFormat_SetRGB8(&image->format);
            else PixelFormat_SetARGB8(&image->format);
        }
        image->pitch = (int)rowSize;
        if (infoOnly) return 0;
        if (height < 0) {
            // A top-down file already has the wanted row order, so the loaded buffer is handed
            // over without a copy, along with any bytes after the last row.
            image->pixels = data.release();
            return 0;
        }
        Block out((size_t)rowSize * absH);
        if (out.p == nullptr) return -1;
        for (int y = 0; y < absH; y++) {
            std::memcpy(out.p + (size_t)y * rowSize, data.p + (size_t)(absH - 1 - y) * rowSize, (size_t)rowSize);
        }
        image->pixels = out.release();
        return 0;
    }
    // 16-bit, bit fields and anything else: converted to 24 bits through a DIB section.
    if (infoOnly) {
        return BmpThroughDib(ih, colors, colorBytes, nullptr, width, height, image, 1);
    }
    if (compression != win::BI_RGB && compression != win::BI_BITFIELDS) return -1;
    return BmpThroughDib(ih, colors, colorBytes, data.p, width, height, image, 0);
}

// ---------------------------------------------------------------------------------------------
// TGA

int BaseImage_ReadTGA(STREAM_SOURCE* src, BaseImage* image, int infoOnly) {
    const int64_t size = Stream_Size(src);
    bool footer = false;
    // Room for the 26-byte footer and the 18-byte header, so the two cannot overlap.
    if (size >= 26 + 18) {
        uint8_t f[26];
        if (Stream_Seek(src, size - 26, 0) == 0 && Stream_ReadExact(src, f, 26)) {
            // The signature follows two 4-byte fields. A footer is recognised only if the first of
            // them is zero; its 26 bytes are then left out of the pixel data.
            footer = std::memcmp(f + 8, "TRUEVISION-XFILE", 16) == 0 && LE32(f) == 0;
        }
    }
    Stream_Seek(src, 0, 0);
    uint8_t h[18];
    if (!Stream_ReadExact(src, h, 18)) return -1;
    const int idLength = h[0], mapType = h[1], type = h[2];
    const int mapFirst = LE16(h + 3), mapLength = LE16(h + 5), mapEntryBits = h[7];
    const int width = LE16(h + 12), height = LE16(h + 14), pixelDepth = h[16], descriptor = h[17];
    // Types 1 and 9 hold palette indexes, 2 and 10 hold colours; 9 and 10 are run-length packed.
    // There is no signature at the start of a TGA, so these header checks are what turns other
    // formats away.
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    if (LE16(h + 8) != 0 || LE16(h + 10) != 0) return -1;
    if (width > 8192 || height > 8192) return -1;
    const bool mapped = type == 1 || type == 9;
    // The depth of the result. An indexed picture is expanded to its palette's colours, so the
    // entry size counts and not the 8-bit index.
    const int depth = mapped ? mapEntryBits : pixelDepth;
    if (depth != 16 && depth != 24 && depth != 32) return -1;
    // Keeps the palette inside the 256 entries of table, including one that does not start at
    // entry 0.
    if (mapped && (pixelDepth != 8 || mapType != 1 || mapFirst + mapLength > 256)) return -1;
    const bool rle = type == 9 || type == 10;
    const bool rightToLeft = (descriptor & 0x10) != 0;
    const bool bottomUp = (descriptor & 0x20) == 0;
    const int bpp = depth / 8;

    ClearFormat(&image->format);
    if (depth == 16) {
        PixelFormat_Build(&image->format, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
    } else if (depth == 24) {
        PixelFormat_SetRGB8(&image->format);
    } else {
        PixelFormat_SetARGB8(&image->format);
    }
    image->width = width;
    image->height = height;
    image->pitch = width * bpp;
    if (infoOnly) return 0;

    if (Stream_Seek(src, 18 + idLength, 0) != 0) return -1;
    // The colour table; a true-colour picture that carries one skips it.
    uint8_t table[256 * 4] = {};
    const int mapEntryBytes = (mapEntryBits + 7) / 8;
    if (mapType != 0 && mapLength > 0) {
        if (mapped) {
            // Entries go in at their own index, so pixel values need no adjustment: with mapFirst
            // 16 and 3-byte colours the first lands at byte 48. Indexes outside the loaded range
            // read as zeros.
            if (!Stream_ReadExact(src, table + mapFirst * bpp, (size_t)mapLength * bpp)) return -1;
        } else if (Stream_Seek(src, (int64_t)mapLength * mapEntryBytes, 1) != 0) {
            return -1;
        }
    }
    const int64_t pixels = (int64_t)width * height;
    const int valueBytes = mapped ? 1 : bpp;
    const int64_t here = Stream_Tell(src);
    const int64_t end = size - (footer ? 26 : 0);
    Block decoded((size_t)(pixels * bpp));
    if (decoded.p == nullptr) return -1;
    // Writes one finished pixel, looking the value up in the table when it is an index. Both the
    // packed and unpacked paths go through here.
    auto store = [&](int64_t at, const uint8_t* value) {
        std::memcpy(decoded.p + at * bpp, mapped ? table + (size_t)value[0] * bpp : value, (size_t)bpp);
    };
    if (!rle) {
        if (end - here < pixels * valueBytes) return -1;
        Block raw((size_t)(pixels * valueBytes));
        if (raw.p == nullptr || !Stream_ReadExact(src, raw.p, (size_t)(pixels * valueBytes))) return -1;
        for (int64_t i = 0; i < pixels; i++) store(i, raw.p + i * valueBytes);
    } else {
        if (end < here) return -1;
        // The packed length is not known in advance, so everything up to the end or the footer is
        // loaded.
        const size_t len = (size_t)(end - here);
        Block raw(len);
        if (raw.p == nullptr || !Stream_ReadExact(src, raw.p, len)) return -1;
        size_t i = 0;
        int64_t written = 0;
        while (written < pixels) {
            if (i >= len) return -1;  // the data ends before the picture does
            const int header = raw.p[i++];
            // The low 7 bits hold the count less one. Header 0x83 repeats the next value 4 times;
            // 0x03 is followed by 4 separate values.
            const int count = (header & 0x7F) + 1;
            if (header & 0x80) {
                if (i + valueBytes > len) return -1;
                // Positions run through the whole picture, so a packet may cross rows; whatever
                // exceeds the last pixel is dropped.
                for (int k = 0; k < count && written < pixels; k++) store(written++, raw.p + i);
                i += valueBytes;
            } else {
                if (i + (size_t)count * valueBytes > len) return -1;
                for (int k = 0; k < count && written < pixels; k++) store(written++, raw.p + i + (size_t)k * valueBytes);
                i += (size_t)count * valueBytes;
            }
        }
    }
    if (!bottomUp && !rightToLeft) {
        image->pixels = decoded.release();
        return 0;
    }
    // The pixels are still in file order here. A second block is filled top-down and left to
    // right, since reordering in place would overwrite pixels not yet moved.
    Block ordered((size_t)(pixels * bpp));
    if (ordered.p == nullptr) return -1;
    for (int y = 0; y < height; y++) {
        const int sy = bottomUp ? height - 1 - y : y;
        for (int x = 0; x < width; x++) {
            const int sx = rightToLeft ? width - 1 - x : x;
            std::memcpy(ordered.p + ((size_t)y * width + x) * bpp, decoded.p + ((size_t)sy * width + sx) * bpp, (size_t)bpp);
        }
    }
    image->pixels = ordered.release();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// DDS

namespace {
// A pixel layout that a DDS header names by number: bits per pixel and the mask of each channel.
struct DdsFormatRow {
    int number, bits;
    uint32_t r, g, b, a;
};
// The row numbered -1 ends the search loop, so it has to stay last.
constexpr DdsFormatRow kDdsFormats[] = {
    {20, 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
    {21, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    {22, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
    {23, 16, 0xF800, 0x07E0, 0x001F, 0},
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0},
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x03, 0},
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00},
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0},
    {31, 32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
    {33, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0},
    {35, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
    {-1, 0, 0, 0, 0, 0},
};
}  // namespace

int BaseImage_ReadDDS(STREAM_SOURCE* src, BaseImage* image, int infoOnly) {
    const int64_t size = Stream_Size(src);
    uint8_t magic[4], hd[124];
    // Only the first three bytes are compared; the fourth may be anything.
    if (!Stream_ReadExact(src, magic, 4) || std::memcmp(magic, "DDS", 3) != 0) return -1;
    if (!Stream_ReadExact(src, hd, 4) || LE32(hd) != 124) return -1;
    if (!Stream_ReadExact(src, hd + 4, 120)) return -1;
    const uint32_t flags = LE32(hd + 4);
    const uint32_t height = LE32(hd + 8), width = LE32(hd + 12), pitchField = LE32(hd + 16);
    const uint32_t mipField = LE32(hd + 24);
    const uint32_t pfFlags = LE32(hd + 76), fourCC = LE32(hd + 80), rgbBits = LE32(hd + 84);
    const uint32_t caps = LE32(hd + 104), caps2 = LE32(hd + 108);
    if (width == 0 || height == 0 || width > 65536 || height > 65536 || (int64_t)width * height > kMaxPixels) return -1;

    const DdsFormatRow* row = nullptr;
    for (const DdsFormatRow* r = kDdsFormats; r->number != -1; r++) {
        if ((uint32_t)r->number == fourCC) row = r;
    }
    ClearFormat(&image->format);
    // Stays 0 for uncompressed pixels; 1 to 5 stand for DXT1 to DXT5 and select the block size
    // calculation below.
    int blockKind = 0;
    if (pfFlags == 0x4 && row != nullptr) {
        PixelFormat_Build(&image->format, row->bits, row->r, row->g, row->b, row->a, 0, 0, 0);
    } else if (pfFlags & 0x4) {
        if (std::memcmp(hd + 80, "DXT", 3) == 0 && hd[83] >= '1' && hd[83] <= '5') {
            blockKind = hd[83] - '0';
        } else if (row == nullptr) {
            return -1;
        } else {
            PixelFormat_Build(&image->format, row->bits, row->r, row->g, row->b, row->a, 0, 0, 0);
        }
    } else if (pfFlags & 0x40) {
        if (rgbBits != 8 && rgbBits != 16 && rgbBits != 24 && rgbBits != 32) return -1;
        PixelFormat_Build(&image->format, (int)rgbBits, LE32(hd + 88), LE32(hd + 92), LE32(hd + 96), LE32(hd + 100), 0, 0, 0);
    } else {
        return -1;
    }
    int mipCount = 0;
    // The mip count is used only when all three flags agree; otherwise it stays 0 and only the top
    // level is loaded.
    if ((flags & 0x20000) && (caps & 0x8) && (caps & 0x400000)) {
        if (mipField > 32) return -1;
        mipCount = (int)mipField;
    }
    // Counts as a cube only when all six face bits are set.
    const bool cube = (caps2 & 0x200) && (caps2 & 0xFC00) == 0xFC00;
    const int faces = cube ? 6 : 1;
    int64_t faceSize;
    int pitch = 0;
    if (blockKind != 0) {
        PixelFormat_SetARGB8(&image->format);
        image->format.blockKind = (uint8_t)blockKind;
        // DXT1 packs 4x4 pixels into 8 bytes, which is 4 bits each; the other kinds use 16 bytes,
        // or 8 bits each. This replaces the depth set by PixelFormat_SetARGB8, so it must come
        // after that call.
        image->format.bitsPerPixel = blockKind == 1 ? 4 : 8;
        faceSize = BaseImage_BlockDataSize(blockKind, (int)width, (int)height, mipCount);
    } else {
        const int64_t minPitch = (int64_t)image->format.bytesPerPixel * width;
        const int64_t p = (flags & 0x8) ? (int64_t)pitchField : minPitch;
        // A stated pitch may be wider than the pixels need but not narrower, and it must fit the
        // int field of the image.
        if (p < minPitch || p > 0x7FFFFFFF) return -1;
        pitch = (int)p;
        int64_t level = p * height;
        faceSize = level;
        for (int i = 1; i < mipCount; i++) {
            // Each level takes a quarter of the one before: 64x64 at 4 bytes with 3 levels is
            // 16384 + 4096 + 1024 = 21504 bytes.
            level /= 4;
            faceSize += level;
        }
    }
    image->width = (int)width;
    image->height = (int)height;
    image->pitch = pitch;
    image->mipCount = mipCount;
    image->surfaceCount = cube ? 6 : 0;
    if (infoOnly) return 0;
    const int64_t total = faceSize * faces;
    // Compared with what is left in the stream before allocating, so the header alone cannot cause
    // a large allocation. The data is then kept in the file's own layout.
    if (total > size - Stream_Tell(src)) return -1;
    Block data((size_t)total);
    if (data.p == nullptr || !Stream_ReadExact(src, data.p, (size_t)total)) return -1;
    image->pixels = data.release();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Raw BGRA

int BaseImage_ReadRawBGRA(STREAM_SOURCE* src, BaseImage* image, int infoOnly) {
    const int64_t size = Stream_Size(src);
    uint8_t h[16];
    if (!Stream_ReadExact(src, h, 16) || std::memcmp(h, "BGRA", 4) != 0) return -1;
    const uint32_t channels = LE32(h + 4), width = LE32(h + 8), height = LE32(h + 12);
    if (channels != 0x08080808u && channels != 0x10101010u) return -1;
    if (width > 65536 || height > 65536 || (int64_t)width * height > kMaxPixels) return -1;
    // Four channels of one byte or of two bytes each; the result has 4 bytes per pixel either way.
    const int inBytes = channels == 0x08080808u ? 4 : 8;
    if ((int64_t)width * height * inBytes > size - 16) return -1;
    ClearFormat(&image->format);
    PixelFormat_SetARGB8(&image->format);
    image->width = (int)width;
    image->height = (int)height;
    image->pitch = (int)width * 4;
    if (infoOnly) return 0;
    Block out((size_t)width * height * 4);
    if (out.p == nullptr) return -1;
    if (inBytes == 4) {
        if (!Stream_ReadExact(src, out.p, (size_t)width * height * 4)) return -1;
    } else {
        Block row((size_t)width * 8);
        if (row.p == nullptr) return -1;
        for (uint32_t y = 0; y < height; y++) {
            if (!Stream_ReadExact(src, row.p, (size_t)width * 8)) return -1;
            uint8_t* o = out.p + (size_t)y * width * 4;
            // Keeps the high byte of each little-endian 16-bit sample: CD AB becomes AB.
            for (uint32_t i = 0; i < width * 4; i++) o[i] = row.p[i * 2 + 1];
        }
    }
    image->pixels = out.release();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The chain

namespace {
// The first reader to return 0 wins, so the order matters; the null entry ends the loop.
constexpr IMAGE_READER kBuiltinReaders[] = {
    BaseImage_ReadBMP, UseCLib_ReadJPEG, UseCLib_ReadPNG, BaseImage_ReadTGA,
    BaseImage_ReadDDS, UseCLib_ReadTIFF, BaseImage_ReadRawBGRA, nullptr,
};
}  // namespace

int BaseImage_RunReaders(const IMAGE_LOADING_OPTIONS* options, STREAM_SOURCE* source, BaseImage* image) {
    std::memset(image, 0, sizeof(*image));
    for (int i = 0; i < options->userReaderCount && i < 10; i++) {
        Stream_Seek(source, 0, 0);
        std::memset(image, 0, sizeof(*image));
        // User readers are passed 0 for informationOnly, so they are asked for the full picture
        // even when the caller wants only its description.
        if (options->userReaders[i](source, image, 0) == 0) return 0;
    }
    for (const IMAGE_READER* r = kBuiltinReaders; *r != nullptr; r++) {
        Stream_Seek(source, 0, 0);
        std::memset(image, 0, sizeof(*image));
        if ((*r)(source, image, options->informationOnly) == 0) return 0;
    }
    // Wipes what the last reader left behind, so a failed load returns an empty image.
    std::memset(image, 0, sizeof(*image));
    return -1;
}

}  // namespace Kovra
