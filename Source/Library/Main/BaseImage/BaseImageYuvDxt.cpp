// YUV video frames into 32-bit pictures, and block-compressed (DXT1-5) pictures expanded to
// ARGB8888.
#include "Main/BaseImage/BaseImage.h"
#include "Main/Memory/Memory.h"

#include <cstring>

namespace Kovra {

namespace {

// Converts raw YUV frames to four-byte blue, green, red, alpha pixels and expands DXT blocks to
// the same layout. The YUV entry points work out where the luma and chroma samples lie, then
// PutYuv converts each pixel in 15-bit fixed point, with Clamp15 bringing the sums back to bytes.
// They write into pixels the caller has already allocated, stepping by the image's own pitch. The
// DXT path instead allocates a new buffer, fills it block by block through ExpandBlock and swaps
// it into the image, using BaseImage_BlockDataSize to find where each face's data starts.
inline uint8_t Clamp15(int sum) {
    if (sum < 0) return 0;
    if (sum > 8355840) return 255;
    return (uint8_t)(sum >> 15);
}

// One full-range BT.601 pixel written as blue, green, red, 255.
inline void PutYuv(uint8_t* d, int y, int u, int v) {
    const int up = u - 128, vp = v - 128;
    // Luma and the factors are scaled by 32768, so 45940 stands for about 1.402. With y 100, u 128
    // and v 228, red is (3276800 + 4594000) >> 15 = 240, green 28 and blue 100.
    const int base = y * 32768;
    d[0] = Clamp15(base + up * 58064);
    d[1] = Clamp15(base - up * 11272 - vp * 23396);
    d[2] = Clamp15(base + vp * 45940);
    d[3] = 255;
}

inline uint8_t* Row(BaseImage* image, int y) {
    return static_cast<uint8_t*>(image->pixels) + (ptrdiff_t)y * image->pitch;
}

// Packed 4:2:2 layouts; the offsets give Y0, U, Y1, V within each 4-byte group.
int DecodePacked(const uint8_t* frame, int width, int height, BaseImage* dst, int y0, int u, int y1, int v) {
    for (int y = 0; y < height; y++) {
        // Source rows are tightly packed at two bytes a pixel, while the destination follows its
        // own pitch.
        const uint8_t* s = frame + (ptrdiff_t)y * width * 2;
        uint8_t* d = Row(dst, y);
        for (int x = 0; x < width / 2; x++, s += 4, d += 8) {
            PutYuv(d, s[y0], s[u], s[v]);
            PutYuv(d + 4, s[y1], s[u], s[v]);
        }
    }
    return 0;
}

// 2 x 2 blocks sharing one chroma pair; chroma rows of `chromaPitch` bytes, the U and V samples
// of block i at uPlane[i * step] and vPlane[i * step].
int Decode420(const uint8_t* frame, int width, int height, BaseImage* dst, const uint8_t* uPlane, const uint8_t* vPlane,
              int chromaPitch, int step) {
    // Each pass writes two picture rows from one chroma row. The halves round down, so an odd last
    // row or column is not written.
    for (int by = 0; by < height / 2; by++) {
        const uint8_t* l0 = frame + (ptrdiff_t)(2 * by) * width;
        const uint8_t* l1 = l0 + width;
        const uint8_t* us = uPlane + (ptrdiff_t)by * chromaPitch;
        const uint8_t* vs = vPlane + (ptrdiff_t)by * chromaPitch;
        uint8_t* d0 = Row(dst, 2 * by);
        uint8_t* d1 = Row(dst, 2 * by + 1);
        for (int bx = 0; bx < width / 2; bx++) {
            const int u = us[bx * step], v = vs[bx * step];
            PutYuv(d0 + bx * 8, l0[2 * bx], u, v);
            PutYuv(d0 + bx * 8 + 4, l0[2 * bx + 1], u, v);
            PutYuv(d1 + bx * 8, l1[2 * bx], u, v);
            PutYuv(d1 + bx * 8 + 4, l1[2 * bx + 1], u, v);
        }
    }
    return 0;
}

}  // namespace

int BaseImage_DecodeUYVY(const uint8_t* frame, int width, int height, BaseImage* dst) {
    return DecodePacked(frame, width, height, dst, 1, 0, 3, 2);
}
int BaseImage_DecodeYUY2(const uint8_t* frame, int width, int height, BaseImage* dst) {
    return DecodePacked(frame, width, height, dst, 0, 1, 2, 3);
}
int BaseImage_DecodeYVYU(const uint8_t* frame, int width, int height, BaseImage* dst) {
    return DecodePacked(frame, width, height, dst, 0, 3, 2, 1);
}

// Each chroma pair covers four pixels of a single row. An 8-pixel row has 8 luma bytes and 4
// chroma bytes, that is two U, V pairs, and the chroma rows follow the whole luma plane.
int BaseImage_DecodeNV11(const uint8_t* frame, int width, int height, BaseImage* dst) {
    const uint8_t* chroma = frame + (ptrdiff_t)width * height;
    for (int y = 0; y < height; y++) {
        const uint8_t* l = frame + (ptrdiff_t)y * width;
        const uint8_t* c = chroma + (ptrdiff_t)y * (width / 2);
        uint8_t* d = Row(dst, y);
        for (int g = 0; g < width / 4; g++) {
            const int u = c[2 * g], v = c[2 * g + 1];
            for (int i = 0; i < 4; i++) PutYuv(d + (g * 4 + i) * 4, l[g * 4 + i], u, v);
        }
    }
    return 0;
}

int BaseImage_DecodeNV12(const uint8_t* frame, int width, int height, BaseImage* dst) {
    const uint8_t* chroma = frame + (ptrdiff_t)width * height;
    // U and V alternate in one plane, hence the start one byte apart, the step of 2 and a chroma
    // row as long as a luma row.
    return Decode420(frame, width, height, dst, chroma, chroma + 1, width, 2);
}

int BaseImage_DecodeYV12(const uint8_t* frame, int width, int height, BaseImage* dst) {
    if (height < 2) return 0;
    // The V plane comes before the U plane. For a 4 x 4 frame, V starts at byte 16 and U at byte
    // 20.
    const uint8_t* vPlane = frame + (ptrdiff_t)width * height;
    const uint8_t* uPlane = vPlane + (ptrdiff_t)(width / 2) * (height / 2);
    return Decode420(frame, width, height, dst, uPlane, vPlane, width / 2, 1);
}

// ---------------------------------------------------------------------------------------------
// DXT

int64_t BaseImage_BlockDataSize(int blockKind, int width, int height, int mipCount) {
    if (blockKind < 1 || blockKind > 5 || width < 0 || height < 0) return -1;
    const int64_t blockBytes = blockKind == 1 ? 8 : 16;
    // Partial blocks at the right and bottom edges count as whole blocks.
    int64_t total = 0;
    // Counts of 0 and 1 both mean the top level alone.
    int levels = mipCount >= 2 ? mipCount : 1;
    int64_t w = width, h = height;
    for (int level = 0; level < levels; level++) {
        total += ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return total;
}

namespace {

struct Color8 {
    int r, g, b, a;
};

Color8 From565(uint32_t c) {
    // Scales each field to 0..255, rounding down: a 5-bit 16 becomes 131 and 31 becomes exactly
    // 255.
    return Color8{(int)((c >> 11) & 31) * 255 / 31, (int)((c >> 5) & 63) * 255 / 63, (int)(c & 31) * 255 / 31, 255};
}

// Expands one block into a 4 x 4 BGRA tile, clipped to the picture.
void ExpandBlock(int kind, const uint8_t* block, uint8_t* out, int outPitch, int maxX, int maxY) {
    const uint8_t* colorBlock = kind == 1 ? block : block + 8;
    const uint32_t c0 = colorBlock[0] | (uint32_t)colorBlock[1] << 8;
    const uint32_t c1 = colorBlock[2] | (uint32_t)colorBlock[3] << 8;
    const uint32_t indices = colorBlock[4] | (uint32_t)colorBlock[5] << 8 | (uint32_t)colorBlock[6] << 16 |
                             (uint32_t)colorBlock[7] << 24;
    Color8 colors[4];
    colors[0] = From565(c0);
    colors[1] = From565(c1);
    // The order of the two raw 16-bit colours selects the mode for kind 1; the other kinds use
    // four opaque colours whatever the order.
    if (kind != 1 || c0 > c1) {
        colors[2] = {(2 * colors[0].r + colors[1].r) / 3, (2 * colors[0].g + colors[1].g) / 3,
                     (2 * colors[0].b + colors[1].b) / 3, 255};
        colors[3] = {(colors[0].r + 2 * colors[1].r) / 3, (colors[0].g + 2 * colors[1].g) / 3,
                     (colors[0].b + 2 * colors[1].b) / 3, 255};
    } else {
        colors[2] = {(colors[0].r + colors[1].r) / 2, (colors[0].g + colors[1].g) / 2, (colors[0].b + colors[1].b) / 2,
                     255};
        // Index 3 repeats the average colour and differs from index 2 in alpha alone.
        colors[3] = colors[2];
        colors[3].a = 0;
    }
    // Stays unset for kind 1, so it may be read just for the other kinds.
    int alphas[16];
    if (kind == 2 || kind == 3) {
        // Two pixels a byte, low half first; times 17 spreads 0..15 over 0..255, so 8 gives 136.
        for (int i = 0; i < 16; i++) alphas[i] = ((block[i / 2] >> ((i & 1) * 4)) & 15) * 17;
    } else if (kind == 4 || kind == 5) {
        const int a0 = block[0], a1 = block[1];
        int table[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
        // A larger first alpha gives six steps between the ends, 255 and 0 yielding 218 first.
        // Otherwise, equal ends included, there are four steps plus fixed 0 and 255.
        if (a0 > a1) {
            for (int i = 1; i <= 6; i++) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            for (int i = 1; i <= 4; i++) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            table[6] = 0;
            table[7] = 255;
        }
        uint64_t bits = 0;
        // Gathers the 48 index bits, lowest byte first, three for each of the 16 pixels.
        for (int i = 0; i < 6; i++) bits |= (uint64_t)block[2 + i] << (8 * i);
        for (int i = 0; i < 16; i++) alphas[i] = table[(bits >> (3 * i)) & 7];
    }
    // maxX and maxY are the pixels left to the picture's edges; at width 5 the second block writes
    // one column.
    for (int py = 0; py < 4 && py < maxY; py++) {
        uint8_t* row = out + (ptrdiff_t)py * outPitch;
        for (int px = 0; px < 4 && px < maxX; px++) {
            const int i = py * 4 + px;
            Color8 c = colors[(indices >> (2 * i)) & 3];
            if (kind != 1) c.a = alphas[i];
            if (kind == 2 || kind == 4) {
                // Premultiplied colours: undone, with transparent pixels black and the quotient
                // kept within a byte.
                if (c.a == 0) {
                    c.r = c.g = c.b = 0;
                } else {
                    // With alpha 136, a stored 100 becomes 187, while 200 would give 375 and is
                    // held at 255.
                    c.r = c.r * 255 / c.a > 255 ? 255 : c.r * 255 / c.a;
                    c.g = c.g * 255 / c.a > 255 ? 255 : c.g * 255 / c.a;
                    c.b = c.b * 255 / c.a > 255 ? 255 : c.b * 255 / c.a;
                }
            }
            uint8_t* d = row + px * 4;
            d[0] = (uint8_t)c.b;
            d[1] = (uint8_t)c.g;
            d[2] = (uint8_t)c.r;
            d[3] = (uint8_t)c.a;
        }
    }
}

}  // namespace

// Returns 0 without changes when the picture is not block-compressed, and -1 with the image
// untouched on bad input or failed allocation.
int BaseImage_ExpandBlockCompressed(BaseImage* image, int freeOld) {
    const int kind = image->format.blockKind;
    if (kind == 0) return 0;
    if (kind < 1 || kind > 5 || image->width < 0 || image->height < 0) return -1;
    const int faces = image->surfaceCount != 0 ? 6 : 1;
    const int64_t outFace = (int64_t)image->width * 4 * image->height;
    // Input faces are spaced by their full mip chain, output faces by the top level, which is the
    // one level expanded.
    const int64_t inFace = BaseImage_BlockDataSize(kind, image->width, image->height, image->mipCount);
    // An empty picture still requests one byte, so null means failure.
    uint8_t* out = static_cast<uint8_t*>(KV_ALLOC((size_t)(outFace * faces > 0 ? outFace * faces : 1)));
    if (out == nullptr) return -1;
    const int blockBytes = kind == 1 ? 8 : 16;
    const int pitch = image->width * 4;
    const int blocksX = (image->width + 3) / 4, blocksY = (image->height + 3) / 4;
    const uint8_t* in = static_cast<const uint8_t*>(image->pixels);
    for (int face = 0; face < faces; face++) {
        const uint8_t* blocks = in + face * inFace;
        uint8_t* dst = out + face * outFace;
        for (int by = 0; by < blocksY; by++) {
            for (int bx = 0; bx < blocksX; bx++) {
                ExpandBlock(kind, blocks + ((ptrdiff_t)by * blocksX + bx) * blockBytes,
                            dst + (ptrdiff_t)by * 4 * pitch + bx * 16, pitch, image->width - bx * 4,
                            image->height - by * 4);
            }
        }
    }
    // Freed after the loops, which read from it. With freeOld zero the caller must keep its own
    // pointer, as image->pixels is replaced below.
    if (freeOld && image->pixels != nullptr) KV_FREE(image->pixels);
    PIXEL_FORMAT format;
    // Clearing first keeps leftovers of the compressed format out of the new one.
    std::memset(&format, 0, sizeof format);
    PixelFormat_SetARGB8(&format);
    image->format = format;
    image->pixels = out;
    image->pitch = pitch;
    return 0;
}

}  // namespace Kovra
