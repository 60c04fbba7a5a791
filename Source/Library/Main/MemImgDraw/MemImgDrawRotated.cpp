// The rotated and scaled blit: the set-up of the turned corners, the box and the 14.18 walk, the
// mirror hand-off to the four-corner draw, the process-wide row tables and palette copy, and the
// dispatch to the rotated loops of the modes' kernel tables.
#include "Main/MemImgDraw/MemImgDrawRotated.h"

#include "Main/Base/Base.h"
#include "Main/Base/Math.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/MemImgDraw/MemImgDrawSolid.h"

#include <algorithm>

namespace Kovra {

alignas(64) uint8_t g_MemImgDrawRotatedPalette[1024];

namespace {

constexpr int32_t kOne = 262144;  // one pixel in 14.18

// Row addresses of the source and of the blend image, refilled by every draw.
const uint8_t* g_sourceRows[MEMIMGDRAW_ROTATED_MAX_ROWS];
const uint8_t* g_blendRows[MEMIMGDRAW_ROTATED_MAX_ROWS];

// 32-bit arithmetic that wraps, as the 14.18 values do beyond their stated range.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int32_t Add(int32_t a, int32_t b) { return Wrap(int64_t{a} + b); }
int32_t Sub(int32_t a, int32_t b) { return Wrap(int64_t{a} - b); }
int32_t Mul(int32_t a, int32_t b) { return Wrap(int64_t{a} * b); }

// trunc(value / s) of a 32-bit integer, the division in single precision.
int32_t DivideByScale(int32_t value, float s) { return Util_Math_TruncFToI(static_cast<float>(value) / s); }

}  // namespace

int MemImgDraw_Rotation_SetUp(const MEMIMG* destination, const MEMIMG* source, int cx, int cy, float angle, float scale,
                              int mirror, const MEMIMG* blend, MEMIMGDRAW_ROTATION* out) {
    if (MemImgDraw_Refused(destination, source)) return MEMIMGDRAW_ROTATION_NOTHING;
    const int w = source->width, h = source->height;

    float sine, cosine;
    Util_Math_SinCosF(angle, &sine, &cosine);
    const int32_t C = Util_Math_TruncFToI(cosine * static_cast<float>(kOne));
    const int32_t S = Util_Math_TruncFToI(sine * static_cast<float>(kOne));
    const int32_t X = Mul(cx, kOne), Y = Mul(cy, kOne);

    // Half extents and their turned products, in 14.18 units, single precision.
    const float hw = static_cast<float>(w) * scale * 0.5f, hh = static_cast<float>(h) * scale * 0.5f;
    const float a1 = static_cast<float>(C) * hw, a2 = static_cast<float>(S) * hw;
    const float b1 = static_cast<float>(C) * hh, b2 = static_cast<float>(S) * hh;
    auto at = [](int32_t base, float offset) { return Add(base, Util_Math_TruncFToI(offset)); };
    int32_t(&k)[4][2] = out->corner;
    k[0][0] = at(X, b2 - a1);
    k[0][1] = at(Y, -(b1 + a2));
    k[1][0] = at(X, -a1 - b2);
    k[1][1] = at(Y, b1 - a2);
    k[2][0] = at(X, a1 - b2);
    k[2][1] = at(Y, b1 + a2);
    k[3][0] = at(X, a1 + b2);
    k[3][1] = at(Y, a2 - b1);
    if (mirror) return MEMIMGDRAW_ROTATION_MIRROR;

    // Past the row tables, or where the blend image has no byte for a source pixel, nothing is drawn.
    if (h > MEMIMGDRAW_ROTATED_MAX_ROWS || w <= 0 || h <= 0) return MEMIMGDRAW_ROTATION_NOTHING;
    if (blend && (blend->width < w || blend->height < h)) return MEMIMGDRAW_ROTATION_NOTHING;

    const int32_t du = DivideByScale(C, scale), dv = DivideByScale(Sub(0, S), scale);

    int32_t minX = k[0][0], maxX = k[0][0], minY = k[0][1], maxY = k[0][1];
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, k[i][0]), maxX = std::max(maxX, k[i][0]);
        minY = std::min(minY, k[i][1]), maxY = std::max(maxY, k[i][1]);
    }
    win::RECT box{minX / kOne - 2, minY / kOne - 2, maxX / kOne + 4, maxY / kOne + 4};
    const win::RECT area = MemImgDraw_ShapeArea(destination);
    Math_Rect_Clip(&box, &area);
    if (box.left == box.right || box.top == box.bottom) return MEMIMGDRAW_ROTATION_NOTHING;
    // Four corners on one row: a turned image without height (scale 0).
    if (k[0][1] == k[1][1] && k[1][1] == k[2][1] && k[2][1] == k[3][1]) return MEMIMGDRAW_ROTATION_NOTHING;
    const int rows = box.bottom - box.top;

    // Source positions of the box's top-left pixel and of the row below the box.
    const int32_t dx = Wrap(int64_t{box.left} - cx), dyTop = Wrap(int64_t{box.top} - cy), dyBelow = Wrap(int64_t{box.bottom} - cy);
    const int32_t uCentre = Mul(w >> 1, kOne), vCentre = Mul(h >> 1, kOne);
    auto uAt = [&](int32_t dy) { return Add(DivideByScale(Add(Mul(dx, C), Mul(dy, S)), scale), uCentre); };
    auto vAt = [&](int32_t dy) { return Add(DivideByScale(Sub(Mul(dy, C), Mul(dx, S)), scale), vCentre); };
    const int32_t uTop = uAt(dyTop), vTop = vAt(dyTop);
    out->box = box;
    out->u = static_cast<uint32_t>(uTop);
    out->v = static_cast<uint32_t>(vTop);
    out->du = static_cast<uint32_t>(du);
    out->dv = static_cast<uint32_t>(dv);
    out->duRow = static_cast<uint32_t>(Sub(uAt(dyBelow), uTop) / rows);
    out->dvRow = static_cast<uint32_t>(Sub(vAt(dyBelow), vTop) / rows);
    return MEMIMGDRAW_ROTATION_WALK;
}

void MemImgDraw_Rotation_Mirror(MEMIMG* destination, MEMIMG* source, const MEMIMGDRAW_ROTATION& r, int transparent, MEMIMG* blend) {
    const int order[4] = {3, 0, 2, 1};
    int32_t corners[8];
    for (int i = 0; i < 4; ++i) {
        corners[2 * i] = r.corner[order[i]][0] / kOne;
        corners[2 * i + 1] = r.corner[order[i]][1] / kOne;
    }
    MemImgDraw_QuadBlt(destination, source, corners, transparent, blend);
}

void MemImgDraw_RotatedBlt(MEMIMG* destination, MEMIMG* source, int x, int y, float angle, float scale, int transparent,
                           int mirror, MEMIMG* blend) {
    if (MemImgDraw_GetLevel() == MEMIMGDRAW_LEVEL_REFERENCE)
        return MemImgDraw_Reference_RotatedBlt(destination, source, x, y, angle, scale, transparent, mirror, blend);
    MEMIMGDRAW_ROTATION r;
    const int setUp = MemImgDraw_Rotation_SetUp(destination, source, x, y, angle, scale, mirror, blend, &r);
    if (setUp == MEMIMGDRAW_ROTATION_MIRROR) return MemImgDraw_Rotation_Mirror(destination, source, r, transparent, blend);
    if (setUp != MEMIMGDRAW_ROTATION_WALK) return;

    const int kind = MemImgDraw_SourceKind(source->body);
    if (kind < 0) return;
    const int width = r.box.right - r.box.left;
    MEMIMGDRAW_FRAME f{};
    f.width = width;
    f.height = r.box.bottom - r.box.top;
    f.dstPitch = destination->body->pitch;
    f.dst = destination->pixels + static_cast<ptrdiff_t>(r.box.top) * f.dstPitch +
            static_cast<ptrdiff_t>(r.box.left) * destination->body->format->bytesPerPixel;
    f.u = r.u;
    f.v = r.v;
    f.du = r.du;
    f.dv = r.dv;
    f.duRow = r.duRow - static_cast<uint32_t>(width) * r.du;
    f.dvRow = r.dvRow - static_cast<uint32_t>(width) * r.dv;
    // The source's size in 14.18, held at 2^32 - 1 for sources too wide for it: a column read is
    // then still inside the source.
    auto limit = [](int n) { return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(n) * kOne, UINT32_MAX)); };
    f.uLimit = limit(source->width);
    f.vLimit = limit(source->height);
    for (int i = 0; i < source->height; ++i) g_sourceRows[i] = source->pixels + static_cast<ptrdiff_t>(i) * source->body->pitch;
    f.srcRows = g_sourceRows;
    if (blend) {
        for (int i = 0; i < source->height; ++i) g_blendRows[i] = blend->pixels + static_cast<ptrdiff_t>(i) * blend->body->pitch;
        f.blendRows = g_blendRows;
    }
    MemImgDraw_SetUpFrame(f, source, g_MemImgDrawRotatedPalette);

    const MEMIMGDRAW_KERNEL kernel = MemImgDraw_FindKernel(MemImgDraw_TableLevel(), MEMIMGDRAW_PATH_ROTATED, kind,
                                                           MemImgDraw_Variant(transparent, blend), g_SoftDrawState.blendMode, f.p, f.mmx);
    if (kernel) kernel(f);
}

}  // namespace Kovra
