// The four-corner draw: the whole source mapped affinely onto a free four-corner shape as two
// textured triangles sharing the diagonal from the second corner to the third. Each triangle is
// the software triangle's own set-up, walk, refusals and kernels, so both draws give the same
// pixels; only the bounding-box early return is the quad's.
#include "Main/Base/Math.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"

#include <algorithm>
#include <cstdint>

namespace Kovra {

void MemImgDraw_QuadBlt(MEMIMG* destination, MEMIMG* source, const int32_t* corners, int transparent, MEMIMG* blend) {
    if (!destination || !source || !corners) return;

    // The corners' box, widened by 2 before and 4 beyond: a shape that misses the draw area sets
    // up no triangle.
    int32_t left = corners[0], right = corners[0], top = corners[1], bottom = corners[1];
    for (int i = 1; i < 4; ++i) {
        left = std::min(left, corners[2 * i]);
        right = std::max(right, corners[2 * i]);
        top = std::min(top, corners[2 * i + 1]);
        bottom = std::max(bottom, corners[2 * i + 1]);
    }
    // Widened in 64 bits and held to the 32-bit range: corners far out still clip to nothing.
    auto held = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    win::RECT box{held(int64_t{left} - 2), held(int64_t{top} - 2), held(int64_t{right} + 4), held(int64_t{bottom} + 4)};
    Math_Rect_Clip(&box, &g_SoftDrawState.drawArea);
    if (box.left == box.right || box.top == box.bottom) return;

    // Corners 0-3 carry the source's top-left, top-right, bottom-left and bottom-right; triangle A
    // is corners 0, 1, 2 and triangle B corners 1, 2, 3, drawn in that order (the diagonal twice).
    const int32_t w = source->width, h = source->height;
    const TRIANGLE_VERTEX v[4] = {
        {corners[0], corners[1], 0, 0},
        {corners[2], corners[3], w, 0},
        {corners[4], corners[5], 0, h},
        {corners[6], corners[7], w, h},
    };
    MemImgDraw_Triangle(destination, source, &v[0], transparent, blend, 0);
    MemImgDraw_Triangle(destination, source, &v[1], transparent, blend, 0);
}

}  // namespace Kovra
