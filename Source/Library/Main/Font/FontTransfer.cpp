// Glyph bitmaps into cache cells: metrics scaled to the font's size, supersampled bitmaps reduced
// to grey levels, outlines drawn for edge fonts, pixels written in the cache's form, the cell
// registered and uploaded. Writes are clipped to the cell.
#include "Main/Font/FontGraphics.h"
#include "Main/Font/FontHandle.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

namespace {
// Built at compile time: 65 coverage levels, 0 to 64, spread over the alpha range with truncation,
// so 0 gives 0, 32 gives 127 and 64 gives exactly 255.
constexpr auto MakeLevelAlpha() {
    struct Table {
        uint8_t v[65];
    } t{};
    for (int i = 0; i <= 64; i++) t.v[i] = static_cast<uint8_t>(i * 255 / 64);
    return t;
}
constexpr auto kLevelAlpha = MakeLevelAlpha();
}  // namespace

// Binds other code's name for the table to the array itself, so its size of 65 stays part of the
// type. Valid indexes are 0 to 64.
const uint8_t (&kFontLevelAlpha)[65] = kLevelAlpha.v;

namespace {

// The top bit is the alpha bit: ink is opaque white, empty is white with alpha clear. The glyph's
// shape lives in alpha alone.
constexpr uint16_t kInk1555 = 0xFFFF;
constexpr uint16_t kEmpty1555 = 0x7FFF;
constexpr uint32_t kEmpty8888 = 0x00FFFFFF;

// C++ division truncates toward zero, which would round negative offsets the wrong way. With b
// positive, FloorDiv(-5, 4) is -2 where plain division gives -1, and FloorMod(-5, 4) is 3, always
// in 0 to b - 1.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int FloorMod(int a, int b) { return a - FloorDiv(a, b) * b; }
// Correct for a of zero or more, as with glyph sizes: 9 over 4 gives 3.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// The masks of edge sizes 2 to 4, rows of 2e + 1 bits, bit dx + e set where the offset belongs.
const uint16_t kMask2[5] = {0x0E, 0x1F, 0x1F, 0x1F, 0x0E};
const uint16_t kMask3[7] = {0x08, 0x3E, 0x3E, 0x7F, 0x3E, 0x3E, 0x08};
// Rows here are nine bits wide, which is why the masks are uint16_t and not bytes.
const uint16_t kMask4[9] = {0x7C, 0xFE, 0x1FF, 0x1FF, 0x1FF, 0x1FF, 0x1FF, 0xFE, 0x7C};

// Decides the outline's shape. Size 1 leaves out the centre and takes eight neighbours for
// textures but only the four direct ones for software. Sizes 2 to 4 use the rounded masks, centre
// included, and 5 or more takes the full square. Size 0 yields nothing, because bit 0 of the first
// row of kMask4 is clear.
bool InNeighbourhood(int e, int dx, int dy, bool texture) {
    if (e == 1) {
        if (dx == 0 && dy == 0) return false;
        return texture || dx == 0 || dy == 0;
    }
    if (e >= 5) return true;
    const uint16_t* mask = e == 2 ? kMask2 : e == 3 ? kMask3 : kMask4;
    // For e = 2 and dy = -2 the row is 0x0E: dx = -2 tests bit 0 and is out, dx = -1 tests bit 1
    // and is in.
    return (mask[dy + e] >> (dx + e) & 1) != 0;
}

// Calls f(dx, dy) for every offset of the outline neighbourhood of edge size e.
template <typename F>
void ForNeighbourhood(int e, bool texture, F&& f) {
    for (int dy = -e; dy <= e; dy++)
        for (int dx = -e; dx <= e; dx++)
            if (InNeighbourhood(e, dx, dy, texture)) f(dx, dy);
}

// The glyph's normalised source: one byte per pixel (levels or set flags), or 1-bit rows.
struct Source {
    // Points at the caller's bitmap or the font's work buffer and owns neither.
    const uint8_t* rows;
    int pitch;
    int kind;
    // Kind 0 is packed with the leftmost pixel in the high bit, so x = 10 reads byte 1 shifted
    // right by 5. Other kinds hold a byte per pixel, where nonzero means set.
    bool Set(int x, int y) const {
        const uint8_t* row = rows + static_cast<ptrdiff_t>(pitch) * y;
        return kind == 0 ? (row[x >> 3] >> (7 - (x & 7)) & 1) != 0 : row[x] != 0;
    }
    // Valid only for rows with one byte per pixel.
    int Level(int x, int y) const { return rows[static_cast<ptrdiff_t>(pitch) * y + x]; }
};

// Reduces a 4x or 8x one-bit bitmap by counting set bits over blocks aligned to the font's pixel
// grid (r rows of zeros lie above the bitmap). Writes `outHeight` rows of `outWidth` bytes.
void Reduce(const uint8_t* bitmap, int pitch, int height, int s, int r, int outWidth, int outHeight,
            bool toLevel64, uint8_t* out) {
    const uint8_t* bits = g_FontSystem.bitCount;
    // Steps back r rows before the bitmap, so the caller's buffer must have that many readable
    // zero rows there.
    const uint8_t* start = bitmap - static_cast<ptrdiff_t>(r) * pitch;
    int total = height + r;
    for (int oy = 0; oy < outHeight; oy++) {
        int first = oy * s;
        // The last block may be cut short by the bitmap's end; the absent rows count as unset
        // bits.
        int last = std::min(first + s, total);
        uint8_t* dst = out + static_cast<ptrdiff_t>(oy) * outWidth;
        for (int ox = 0; ox < outWidth; ox++) {
            int sum = 0;
            for (int y = first; y < last; y++) {
                const uint8_t* row = start + static_cast<ptrdiff_t>(y) * pitch;
                if (s == 4) {
                    // At 4x one source byte covers two output pixels: the high nibble is the even
                    // column, the low nibble the odd one.
                    uint8_t b = row[ox >> 1];
                    sum += bits[(ox & 1) ? (b & 0x0F) : (b >> 4)];
                } else {
                    sum += bits[row[ox]];
                }
            }
            // A 4x block holds 16 bits and an 8x block 64, so the sums are brought to one scale, 0
            // to 64 or 0 to 16. At 8x, 30 set bits give 30 or 7; at 4x, 7 set bits give 28 or 7.
            if (s == 4)
                dst[ox] = static_cast<uint8_t>(toLevel64 ? sum * 4 : sum);
            else
                dst[ox] = static_cast<uint8_t>(toLevel64 ? sum : sum / 4);
        }
    }
}

// Turns glyph coordinates into cache addresses. It does no bounds checks, so callers must keep x
// and y, outline offsets included, within the cell.
struct CellWriter {
    FONTHANDLE_ENTRY* font;
    int w;       // cell side
    int originX, originY;  // writing position in the cache image
    bool texture;

    uint8_t* Soft(int x, int y) const {
        return font->softPixels + static_cast<ptrdiff_t>(originY + y) * font->softPitch + (originX + x);
    }
    // Only sets bits, so the cell must be cleared first. The column ignores originX, which is zero
    // for software cells.
    void SoftBit(int x, int y) const {
        uint8_t* row = font->softPixels + static_cast<ptrdiff_t>(originY + y) * font->softPitch;
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    // T must match the image's bytes per pixel. The outline layer sits in the same image,
    // cacheWidth pixels to the right of the glyph layer.
    template <typename T>
    T* Tex(int x, int y, bool outline) const {
        BaseImage& image = font->cacheImage;
        int bpp = image.format.bytesPerPixel;
        return reinterpret_cast<T*>(static_cast<uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(originY + y) * image.pitch +
                                    static_cast<ptrdiff_t>(originX + x + (outline ? font->cacheWidth : 0)) * bpp);
    }
};

}  // namespace

// Must run before the first glyph transfer, since the reduction and the grey conversions read
// these tables.
void Font_Tables_Build() {
    FONT_SYSTEM_STATE& s = g_FontSystem;
    for (int v = 0; v < 256; v++) {
        int n = 0;
        for (int b = v; b; b >>= 1) n += b & 1;
        s.bitCount[v] = static_cast<uint8_t>(n);
        // Truncates, so 255 gives 16, 128 gives 8 and anything below 16 gives 0.
        s.level256To17[v] = static_cast<uint8_t>(v * 16 / 255);
    }
    for (int n = 0; n < 16; n++) {
        // Stretches 16 values over 0 to 16 by skipping level 1: 1 becomes 2 and 15 becomes 16. The
        // software writers later subtract one, so every nonzero nibble stays visible.
        s.level16To17[n] = static_cast<uint8_t>(n == 0 ? 0 : n + 1);
        s.level16To65[n] = static_cast<uint8_t>(n * 64 / 15);
    }
}

// Runs in a fixed order: unlist the old glyph, compute metrics, clear the cell, normalise the
// source, write, upload, register. Kinds 0 and 5 are set flags (bits and bytes), 1 and 2 are 4x
// and 8x bitmaps, 4 is nibbles, 6, 7 and 8 are bytes on scales to 16, 64 and 255. The cell is
// registered even when there is no bitmap or no pixels were written.
void Font_Glyph_Transfer(FONTHANDLE_ENTRY* font, GLYPH_CACHE_CELL* cell, uint32_t code, int measureOnly, int kind,
                         const uint8_t* bitmap, int width, int height, int pitch, int originX, int originY,
                         int advance, int upload) {
    // 1. The cell's old glyph is unlisted.
    if (cell->inUse) {
        if (cell->slot) {
            // Another cell may have taken over the slot for the same code since; clearing it then
            // would unlist that newer glyph.
            if (cell->slot->cell == cell) {
                cell->slot->present = 0;
                cell->slot->cell = nullptr;
            }
        } else {
            // An in-use cell without a slot holds a code above 0xFFFF and is found by searching
            // the list. Closing the gap keeps the list in order of registration.
            for (int i = 0; i < font->highCodeCount; i++) {
                if (font->highCodes[i] != cell) continue;
                std::memmove(&font->highCodes[i], &font->highCodes[i + 1],
                             sizeof(font->highCodes[0]) * static_cast<size_t>(font->highCodeCount - i - 1));
                font->highCodeCount--;
                break;
            }
        }
        cell->inUse = 0;
        cell->slot = nullptr;
    }
    cell->code = code;
    const int s = kind == 1 ? 4 : kind == 2 ? 8 : 1;
    const int e = font->edgeSize;
    const bool edge = (font->fontType & FONT_TYPE_EDGE_BIT) != 0;
    const bool texture = font->textureCache != 0;
    // Set only by a branch that matches both cache format and source kind; the upload depends on
    // it.
    bool written = false;
    if (measureOnly) {
        cell->xOffset = cell->yOffset = 0;
        cell->width = cell->height = 0;
        // Rounds to the nearest pixel: at 4x an advance of 22 becomes 24 / 4 = 6.
        cell->advance = static_cast<int16_t>(FloorDiv(advance + s / 2, s));
    } else if (!bitmap) {
        cell->xOffset = cell->yOffset = cell->advance = 0;
        cell->width = cell->height = 0;
    } else {
        // Rows between the pixel boundary above the glyph and its real top. At 4x, originY = -5
        // gives r = 3 and a yOffset of -2; a height of 10 then spans 13 rows and needs 4 pixels.
        int r = FloorMod(originY, s);
        int glyphWidth = s == 1 ? width : CeilDiv(width, s);
        int glyphHeight = s == 1 ? height : CeilDiv(height + r, s);
        cell->xOffset = static_cast<int16_t>(s == 1 ? originX : FloorDiv(originX + s / 4, s));
        // Adds only a quarter pixel, so at 4x a remainder of 3 rounds up and 2 does not: 23 gives
        // 6, 22 gives 5.
        cell->advance = static_cast<int16_t>(s == 1 ? advance : FloorDiv(advance + s / 4, s));
        cell->yOffset = static_cast<int16_t>(s == 1 ? originY : FloorDiv(originY, s));

        // 5. Clear the cell; the writing position is its corner (texture: one pixel in).
        const int w = font->cellWidth;
        CellWriter out{font, w, 0, 0, texture};
        if (texture) {
            int x0 = cell->column * w, y0 = cell->row * w;
            // Edge fonts must start from zero, because their passes read zero as untouched in both
            // layers before turning flags or levels into pixels.
            bool zero = edge || font->premultiplied;
            for (int layer = 0; layer < (edge ? 2 : 1); layer++) {
                int x = x0 + layer * font->cacheWidth;
                if (zero)
                    BaseImage_ZeroFillRect(&font->cacheImage, x, y0, w, w);
                else
                    BaseImage_FillRectColor(&font->cacheImage, x, y0, w, w, 255, 255, 255, 0);
            }
            out.originX = x0 + 1;
            out.originY = y0 + 1;
        } else {
            // Software cells are stacked vertically, each owning w full rows of the buffer, so
            // whole rows are cleared and originX stays zero.
            std::memset(font->softPixels + static_cast<ptrdiff_t>(cell->index) * w * font->softPitch, 0,
                        static_cast<size_t>(w) * font->softPitch);
            out.originY = cell->index * w;
        }
        // What fits in the cell: its side, less the texture margin and the outline on both sides.
        int room = w - (texture ? 1 : 0) - (edge ? 2 * e : 0);
        // An oversized glyph is cut on the right and bottom. A texture cell of side 32 with edge
        // size 2 has room for 32 - 1 - 4 = 27 pixels. A negative room becomes 0 and nothing is
        // drawn.
        int cw = std::clamp(glyphWidth, 0, std::max(room, 0));
        int ch = std::clamp(glyphHeight, 0, std::max(room, 0));

        // 6. Normalise the source into the work buffer.
        Source src{bitmap, pitch, kind};
        // Scratch space of the font, overwritten by each conversion; it must hold the clipped rows
        // at their output width.
        uint8_t* work = font->workBuffer;
        const FONT_SYSTEM_STATE& t = g_FontSystem;
        if (kind == 4) {
            for (int y = 0; y < ch; y++)
                for (int x = 0; x < cw; x++) {
                    uint8_t b = bitmap[static_cast<ptrdiff_t>(pitch) * y + (x >> 1)];
                    // The high nibble is the left pixel of each pair.
                    uint8_t n = (x & 1) ? (b & 0x0F) : (b >> 4);
                    work[y * cw + x] = texture ? t.level16To65[n] : t.level16To17[n];
                }
            // From here the rows are tightly packed, so the pitch is the clipped width, and the
            // kind names the new scale.
            src = {work, cw, texture ? 7 : 6};
        } else if ((kind == 7 || kind == 8) && !texture) {
            for (int y = 0; y < ch; y++)
                for (int x = 0; x < cw; x++) {
                    uint8_t v = bitmap[static_cast<ptrdiff_t>(pitch) * y + x];
                    // Both scales come down to 0 to 16: 64 / 4 is 16, and 255 maps to 16 through
                    // the table.
                    work[y * cw + x] = kind == 7 ? static_cast<uint8_t>(v / 4) : t.level256To17[v];
                }
            src = {work, cw, 6};
        } else if (kind == 1 || kind == 2) {
            bool to64 = texture && font->textureBits == 32;
            // Rounds the row width up to even, 7 becoming 8. The work rows use this width as their
            // pitch, while cw keeps the width to be drawn.
            int outWidth = std::min((glyphWidth + 1) & ~1, (cw + 1) & ~1);
            // The source rows hold at least `outWidth` bytes (s = 8) or nibbles (s = 4).
            outWidth = std::min(outWidth, s == 8 ? pitch : pitch * 2);
            Reduce(bitmap, pitch, height, s, r, outWidth, ch, to64, work);
            src = {work, outWidth, to64 ? 7 : 6};
            // Narrows the glyph if the source rows were shorter than its computed width, so no
            // column is read past the reduced row.
            cw = std::min(cw, outWidth);
        }

        // 7 and 8. Write the glyph (with its outline for edge fonts).
        const int type = font->fontType;
        // Shifts the glyph body right and down by the edge size, so outline offsets down to -e
        // still land at 0 or above.
        const int off = edge ? e : 0;
        if (!edge) {
            if (!texture && type == FONT_TYPE_PLAIN && (src.kind == 0 || src.kind == 5)) {
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++)
                        if (src.Set(x, y)) out.SoftBit(x, y);
                written = true;
            } else if (!texture && (type == FONT_TYPE_AA || type == FONT_TYPE_AA4 || type == FONT_TYPE_AA8) &&
                       src.kind == 6) {
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) {
                        int v = src.Level(x, y);
                        // Stores levels 1 to 16 as 0 to 15, to fit four bits. Level 1 therefore
                        // looks the same as an empty pixel.
                        if (v >= 1) *out.Soft(x, y) = static_cast<uint8_t>(v - 1);
                    }
                written = true;
            } else if (texture && font->cacheImage.format.bytesPerPixel == 2 && (src.kind == 0 || src.kind == 5)) {
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) *out.Tex<uint16_t>(x, y, false) = src.Set(x, y) ? kInk1555 : kEmpty1555;
                written = true;
            } else if (texture && font->cacheImage.format.bytesPerPixel == 4 && (src.kind == 7 || src.kind == 8)) {
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) {
                        int v = src.Level(x, y);
                        // Level 64 gives alpha 252 and 33 gives 128. Zero is handled apart because
                        // 4 * (0 - 1) would wrap to a huge unsigned value. Kind 8 is already
                        // alpha.
                        uint32_t a = src.kind == 7 ? (v == 0 ? 0u : static_cast<uint32_t>(4 * (v - 1))) : static_cast<uint32_t>(v);
                        *out.Tex<uint32_t>(x, y, false) = src.kind == 7 && v == 0 ? kEmpty8888 : (a << 24 | 0xFFFFFF);
                    }
                written = true;
            }
        } else {
            // The glyph's rectangle grown by the outline on all four sides; the final passes must
            // cover all of it.
            const int rw = cw + 2 * e, rh = ch + 2 * e;
            if (!texture && type == FONT_TYPE_PLAIN_EDGE && (src.kind == 0 || src.kind == 5)) {
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) {
                        if (!src.Set(x, y)) continue;
                        *out.Soft(x + off, y + off) = 1;
                        ForNeighbourhood(e, false, [&](int dx, int dy) {
                            uint8_t* p = out.Soft(x + off + dx, y + off + dy);
                            // 1 marks the body and 2 the outline. The body wins in either order:
                            // it overwrites an earlier 2, and an outline write leaves a 1 alone.
                            if (*p != 1) *p = 2;
                        });
                    }
                written = true;
            } else if (!texture && (type == FONT_TYPE_AA_EDGE || type == FONT_TYPE_AA4_EDGE || type == FONT_TYPE_AA8_EDGE) &&
                       src.kind == 6) {
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) {
                        int v = src.Level(x, y);
                        if (v < 1) continue;
                        // At most 15, so body and outline share a byte: body in the low nibble,
                        // outline in the high one.
                        uint8_t level = static_cast<uint8_t>(v - 1);
                        *out.Soft(x + off, y + off) |= level;
                        ForNeighbourhood(e, false, [&](int dx, int dy) {
                            uint8_t* p = out.Soft(x + off + dx, y + off + dy);
                            // Keeps the strongest level among the body pixels that reach this
                            // spot: 5 and 12 leave 12, in whichever order they come.
                            if ((*p >> 4) < level) *p = static_cast<uint8_t>((*p & 0x0F) | level << 4);
                        });
                    }
                written = true;
            } else if (texture && font->cacheImage.format.bytesPerPixel == 2 && (src.kind == 0 || src.kind == 5)) {
                // The layers hold flags (1) until the pass over the rectangle turns them into pixels.
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) {
                        if (!src.Set(x, y)) continue;
                        *out.Tex<uint16_t>(x + off, y + off, false) = 1;
                        ForNeighbourhood(e, true, [&](int dx, int dy) { *out.Tex<uint16_t>(x + off + dx, y + off + dy, true) = 1; });
                    }
                // Runs only after all flags are set, since a later body pixel can still reach back
                // e rows or columns.
                for (int y = 0; y < rh; y++)
                    for (int x = 0; x < rw; x++) {
                        uint16_t* g = out.Tex<uint16_t>(x, y, false);
                        uint16_t* o = out.Tex<uint16_t>(x, y, true);
                        // Where the body is set the outline is blanked, so the two layers do not
                        // overlap.
                        if (*g) {
                            *g = kInk1555;
                            *o = kEmpty1555;
                        } else {
                            *g = kEmpty1555;
                            *o = *o ? kInk1555 : kEmpty1555;
                        }
                    }
                written = true;
            } else if (texture && font->cacheImage.format.bytesPerPixel == 4 && (src.kind == 7 || src.kind == 8)) {
                // Upper limit and divisor of the outline sum. A divisor of 256 keeps kind 8 sums
                // within a byte: a single value of 255 gives 254, and further additions then round
                // to 0.
                const int full = src.kind == 7 ? 64 : 255;
                const int divisor = src.kind == 7 ? 64 : 256;
                for (int y = 0; y < ch; y++)
                    for (int x = 0; x < cw; x++) {
                        int v = src.Level(x, y);
                        if (v < 1) continue;
                        *out.Tex<uint32_t>(x + off, y + off, false) = static_cast<uint32_t>(v);
                        // Each body pixel covers a share of what is still uncovered, so the sum
                        // nears the limit without passing it. For kind 7, a sum of 32 meeting a
                        // level of 32 becomes 32 + 32 * 32 / 64 = 48.
                        ForNeighbourhood(e, true, [&](int dx, int dy) {
                            uint32_t* o = out.Tex<uint32_t>(x + off + dx, y + off + dy, true);
                            *o = *o + static_cast<uint32_t>((full - static_cast<int>(*o)) * v / divisor);
                        });
                    }
                // The layers hold raw levels until here; converting earlier would corrupt the sums
                // still being built.
                for (int y = 0; y < rh; y++)
                    for (int x = 0; x < rw; x++) {
                        uint32_t* gp = out.Tex<uint32_t>(x, y, false);
                        uint32_t* op = out.Tex<uint32_t>(x, y, true);
                        uint32_t g = *gp, o = *op;
                        if (src.kind == 7) {
                            // A fully covered body pixel hides the outline beneath it. Partly
                            // covered ones keep both layers. Levels stay at 64 or below, so the
                            // table index is in range.
                            if (g == 64) {
                                *gp = 0xFFFFFFFF;
                                *op = kEmpty8888;
                            } else {
                                *gp = g == 0 ? kEmpty8888 : static_cast<uint32_t>(kFontLevelAlpha[g]) << 24 | 0xFFFFFF;
                                *op = o == 0 ? kEmpty8888 : static_cast<uint32_t>(kFontLevelAlpha[o]) << 24 | 0xFFFFFF;
                            }
                        } else {
                            *gp = g << 24 | 0xFFFFFF;
                            *op = o << 24 | 0xFFFFFF;
                        }
                    }
                written = true;
            }
        }
        cell->width = static_cast<uint16_t>(cw);
        cell->height = static_cast<uint16_t>(ch);
        if (edge) {
            // The outline widens the glyph on both sides, so with edge size 2 an advance of 10
            // becomes 14. The offsets stay as computed.
            cell->advance = static_cast<int16_t>(cell->advance + 2 * e);
            cell->width = static_cast<uint16_t>(cell->width + 2 * e);
            cell->height = static_cast<uint16_t>(cell->height + 2 * e);
        }
        if (written && texture && upload) {
            int x0 = cell->column * w, y0 = cell->row * w;
            // Sends the whole cell, cleared margin included, so remains of the previous glyph are
            // replaced on the graph too.
            FontGfx_TransferRect(&font->cacheImage, x0, y0, w, w, font->cacheGraph);
            if (edge) FontGfx_TransferRect(&font->cacheImage, x0 + font->cacheWidth, y0, w, w, font->cacheGraph);
        }
    }
    // 9. Registration.
    if (code <= 0xFFFF) {
        font->index[code].present = 1;
        font->index[code].cell = cell;
        cell->slot = &font->index[code];
    } else {
        cell->slot = nullptr;
        if (font->highCodeCount >= FONT_HIGH_CODE_MAX) {
            // The front of the list is the oldest registration and gives way when the list is
            // full, unless it is the very cell being registered; then the next one goes.
            int drop = font->highCodes[0] != cell ? 0 : 1;
            // The dropped cell is marked free, so its glyph no longer counts as cached.
            font->highCodes[drop]->inUse = 0;
            std::memmove(&font->highCodes[drop], &font->highCodes[drop + 1],
                         sizeof(font->highCodes[0]) * static_cast<size_t>(font->highCodeCount - drop - 1));
            font->highCodeCount--;
        }
        // Appending at the end keeps the oldest entry in front for the eviction above.
        font->highCodes[font->highCodeCount++] = cell;
    }
    cell->inUse = 1;
    cell->pictureFlag = 0;
}

}  // namespace Kovra
