// The software renderer's transfer rows: a BaseImage rectangle into a software graph's picture,
// and a rectangle of a graph or the back screen copied into one.
#include "Main/Graphics/Software/SoftwareRenderer.h"

#include <algorithm>

namespace Kovra {

namespace {

// After a palette picture was loaded its transparent colour is the first palette entry equal to
// the key colour; with no such entry no index is transparent (0xFFFF matches no 8-bit index).
void KeyPaletteIndex(MEMIMG* picture) {
    MEMIMG_BODY* body = picture->body;
    if (!body->paletteFlag || !body->palette) return;
    const uint32_t rgb = static_cast<uint32_t>(g_Graphics.createDefaults.transparentColor);
    const PIXEL_FORMAT* format = MemImg_GetPixelFormat(body->colorKind, 0, 0);
    const uint32_t key = PixelFormat_PackColor(format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0);
    body->transparentColor = 0xFFFF;
    for (int i = 0; i < 256; ++i) {
        const bool match = body->colorKind == MEMIMG_COLOR_KIND_XRGB8888
                               ? (MemImg_Load32(body->palette + i * 4) & 0xFFFFFF) == (key & 0xFFFFFF)
                               : MemImg_Load16(body->palette + i * 2) == static_cast<uint16_t>(key);
        if (match) {
            body->transparentColor = static_cast<uint32_t>(i);
            return;
        }
    }
}

}  // namespace

int Graphics_Soft_CheckTransferConversion(GRAPH_IMAGE*, int colorBlockKind, int* expandColor, int alphaBlockKind,
                                          int* expandAlpha) {
    // Block-compressed pictures are expanded before they are written.
    *expandColor = colorBlockKind >= 1 && colorBlockKind <= 5;
    *expandAlpha = alphaBlockKind >= 1 && alphaBlockKind <= 5;
    return 0;
}

int Graphics_Soft_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color,
                                BaseImage* alpha, int, int transparentToAlpha, int wholePicture, int, int) {
    MEMIMG* picture = &graph->image->picture;
    int limitW = picture->width, limitH = picture->height;
    if (!wholePicture) {
        limitW = graph->width;
        limitH = graph->height;
    }
    const int width = std::min(source->right - source->left, limitW - x);
    const int height = std::min(source->bottom - source->top, limitH - y);
    if (!wholePicture) {
        x += graph->x;
        y += graph->y;
    }
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return -1;
    if (MemImg_LoadFromBaseImage(color, alpha, picture, source->left, source->top, width, height, x, y,
                                 transparentToAlpha) < 0)
        return -1;
    KeyPaletteIndex(picture);
    return 0;
}

int Graphics_Soft_CopyTargetToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, HANDLE_ID, int, intptr_t,
                                    intptr_t, int x1, int y1, int x2, int y2, int x, int y) {
    MEMIMG* target = Graphics_Graph_SoftwareImage(destination);
    const MEMIMG* picture = source ? Graphics_Graph_SoftwareImage(source) : &g_Graphics.backScreen;
    if (!target || !picture || !MemImg_IsValid(picture)) return -1;
    const win::RECT rect{x1, y1, x2, y2};
    if (MemImg_CopyRect(target, picture, &rect, x, y) < 0) return -1;
    MemImg_MarkPixelsChanged(target);
    return 0;
}

}  // namespace Kovra
