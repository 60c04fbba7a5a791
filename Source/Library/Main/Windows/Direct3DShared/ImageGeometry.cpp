// Image-draw geometry: clipping, parallelogram test, tessellation, rotation alignment.
#include "Main/Windows/Direct3DShared/ImageGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Kovra {

// Computes positions, texture coordinates and pixel snaps for image draws as plain arithmetic,
// keeping nothing between calls. The blend piece picked first can feed the corner builder, whose
// corners the clipping then moves in place. Quad corners 0 to 3 run top-left, top-right,
// bottom-left, bottom-right, and the index arithmetic depends on that order. The rotation setup
// yields the centre, half sizes and flags, while the snap works on six finished vertices. The
// piece index is not checked, so it must be within the image's pieces.
const GRAPH_DRAW_PIECE* Graphics_Image_BlendPiece(GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int index) {
    if (!blend || blend->drawPieceCount <= 0) return nullptr;
    return &Graphics_Graph_DrawPieces(blend)[blend->drawPieceCount == graph->drawPieceCount ? index : 0];
}

void Graphics_Image_PieceCorners(const GRAPH_DRAW_PIECE& piece, const GRAPH_DRAW_PIECE* blend, float blendRcpWidth,
                                 float blendRcpHeight, D3D11_QUAD_CORNER c[4]) {
    for (int k = 0; k < 4; ++k) {
        const GRAPH_DRAW_VERTEX& v = piece.vertex[k];
        c[k] = {v.x, v.y, v.u, v.v, 0.0f, 0.0f};
        // Without a blend piece the blend coordinates stay 0. With one at destinationX 10 and a
        // reciprocal width of 1/64, a corner at x = 30 gets blendU 20/64 = 0.3125.
        if (blend) {
            c[k].blendU = (v.x - static_cast<float>(blend->destinationX)) * blendRcpWidth;
            c[k].blendV = (v.y - static_cast<float>(blend->destinationY)) * blendRcpHeight;
        }
    }
}

void Graphics_D3D11_Quad_ClipToArea(D3D11_QUAD_CORNER corners[4], const float area[4], float uPerPixel, float vPerPixel,
                                    float blendUPerPixel, float blendVPerPixel) {
    // Each axis is clamped on its own and x changes only u, y only v, so the steps suit upright
    // quads. With a left edge of 0, a corner at x = -3 gets d = 3 and its u grows by 3 *
    // uPerPixel. A quad wholly to one side collapses onto that edge and is not reported.
    for (int i = 0; i < 4; ++i) {
        D3D11_QUAD_CORNER& c = corners[i];
        float d = 0;
        if (c.x < area[0]) d = area[0] - c.x;
        else if (c.x > area[2]) d = area[2] - c.x;
        c.x += d;
        c.u += d * uPerPixel;
        c.blendU += d * blendUPerPixel;
        d = 0;
        if (c.y < area[1]) d = area[1] - c.y;
        else if (c.y > area[3]) d = area[3] - c.y;
        c.y += d;
        c.v += d * vPerPixel;
        c.blendV += d * blendVPerPixel;
    }
}

bool Graphics_D3D11_Quad_IsParallelogram(const float x[4], const float y[4]) {
    // The limit is strict: top and bottom widths of 10 and 10.5 pass, while 10 and 11 fail.
    return std::fabs((x[1] - x[0]) - (x[3] - x[2])) < 1 && std::fabs((y[1] - y[0]) - (y[3] - y[2])) < 1 &&
           std::fabs((x[2] - x[0]) - (x[3] - x[1])) < 1 && std::fabs((y[2] - y[0]) - (y[3] - y[1])) < 1;
}

// Both triangles are walked in the same turning direction, so the signs match when V0 and V3 lie
// on opposite sides of the V1-V2 diagonal. Each value is twice the triangle's area: an upright 10
// x 20 quad gives 200 and 200.
void Graphics_D3D11_Quad_Areas(const float x[4], const float y[4], float* a1, float* a2) {
    const auto area = [&](int p0, int p1, int p2) {
        return (x[p1] - x[p0]) * (y[p2] - y[p0]) - (x[p2] - x[p0]) * (y[p1] - y[p0]);
    };
    *a1 = area(0, 1, 2);
    *a2 = area(3, 2, 1);
}

void Graphics_D3D11_Quad_Tessellate(const float x[4], const float y[4], const float u[4], const float v[4], float z,
                                    uint32_t color, SCREEN_VERTEX out[64]) {
    // A thousandth of one pixel's texture step inward, except at the texture's own edges, so that
    // neighbouring pieces do not bleed into each other.
    const float uStep = (u[3] - u[0]) / (x[3] - x[0]), vStep = (v[3] - v[0]) / (y[3] - y[0]);
    // For u from 0.25 to 0.75 over 100 pixels the step is 0.005, so the ends become 0.250005 and
    // 0.749995.
    const float left = u[0] < 0.000001f ? 0 : 0.001f * uStep, right = u[3] > 0.99999f ? 0 : -0.001f * uStep;
    const float top = v[0] < 0.000001f ? 0 : 0.001f * vStep, bottom = v[3] > 0.99999f ? 0 : -0.001f * vStep;
    const float u0 = u[0] + left, u1 = u[3] + right, v0 = v[0] + top, v1 = v[3] + bottom;
    for (int j = 0; j < 8; ++j) {
        // Eight points span seven gaps, hence the 7: rows 0 and 7 lie on the top and bottom edges.
        // Each row runs between matching points of the left and right edges.
        const float lx = x[0] + j * (x[2] - x[0]) / 7, ly = y[0] + j * (y[2] - y[0]) / 7;
        const float rx = x[1] + j * (x[3] - x[1]) / 7, ry = y[1] + j * (y[3] - y[1]) / 7;
        for (int i = 0; i < 8; ++i) {
            SCREEN_VERTEX& p = out[j * 8 + i];
            p.x = lx + i * (rx - lx) / 7;
            p.y = ly + i * (ry - ly) / 7;
            p.z = z;
            p.rhw = 1.0f;
            // The packed colour fills four bytes from blue on, so the vertex must keep its colour
            // bytes together in that order.
            std::memcpy(&p.blue, &color, 4);
            p.u = u0 + i * (u1 - u0) / 7;
            p.v = v0 + j * (v1 - v0) / 7;
        }
    }
}

D3D11_ROTATION_SETUP Graphics_D3D11_Rotation_Setup(int width, int height, int x, int y, float fx, float fy, double scale,
                                                   float angle, int pixelExact, int aligned) {
    D3D11_ROTATION_SETUP r{fx, fy, width * 0.5f, height * 0.5f, 1, 0, 0};
    if (!aligned) return r;
    r.centreX = static_cast<float>(x);
    r.centreY = static_cast<float>(y);
    const bool whole = std::fabs(fx - x) < 0.00001f && std::fabs(fy - y) < 0.00001f;
    const bool oddW = width & 1, oddH = height & 1;
    if (whole) {
        if (scale == 1.0) {
            if (oddW && oddH) {
                // A 5 x 5 image at 10 has half sizes of 2.5, so a centre of 9.5 puts its edges on
                // whole pixels, 7 and 12.
                r.centreX -= 0.5f;
                r.centreY -= 0.5f;
            } else if (!oddW && !oddH) {
                r.halfWidth = static_cast<float>(width / 2);
                r.halfHeight = static_cast<float>(height / 2);
            } else if (oddW) {
                // With only one odd side the centre stays whole and that half size is cut instead:
                // 5 x 4 gets 2 and 2.
                r.halfWidth -= 0.5f;
            } else {
                r.halfHeight -= 0.5f;
            }
        }
    } else {
        r.centreX += 0.5f;
        r.centreY += 0.5f;
        r.subPixelSnap = 1;
    }
    r.plainCentring = scale != 1.0 || (oddW && oddH);
    // Within 4 degrees of an axis (or outside 0 .. 2 pi), where rounding would leave a seam.
    const bool nearAxis = (angle > -0.0698f && angle < 0.0698f) || (angle > 1.5010f && angle < 1.6406f) ||
                          (angle > 3.0718f && angle < 3.2114f) || (angle > 4.6426f && angle < 4.7822f) ||
                          (angle > 6.2134f && angle < 6.3530f) || angle <= -0.0698f || angle >= 6.3530f;
    // A 5 x 4 image at a whole position, pixel-exact and turned by 1.57, sets this; the same image
    // turned by 0.5 does not.
    r.nearAxisSnap = pixelExact && whole && angle != 0 && (oddW || oddH) && nearAxis;
    return r;
}

void Graphics_D3D11_Rotation_Snap(float* x, float* y, int stride, bool snapX, bool snapY, bool anyValue) {
    const auto nearWhole = [](float value) {
        const float f = std::fabs(value - std::trunc(value));
        return f < 0.001f || f > 0.999f;
    };
    const auto agrees = [](float a, float b) { return std::fabs(a - b) < 0.01f; };
    // The stride is in bytes, so x and y may point into interleaved vertices.
    const auto at = [stride](float* base, int i) -> float& {
        return *reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(base) + i * stride);
    };
    for (int axis = 0; axis < 2; ++axis) {
        float* values = axis ? y : x;
        if (!(axis ? snapY : snapX)) continue;
        // Taken before the loop shifts the values, so one test decides for all six vertices. V0 at
        // 20.0 and V1 at 20.004 count as one straight edge, and V0 moves to 19.5.
        const float v0 = at(values, 0);
        if ((anyValue || nearWhole(v0)) && (agrees(v0, at(values, 2)) || agrees(v0, at(values, 1))))
            for (int i = 0; i < 6; ++i) at(values, i) -= 0.5f;
    }
}

}  // namespace Kovra
