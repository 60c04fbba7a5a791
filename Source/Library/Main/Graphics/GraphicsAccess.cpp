// Direct pixel access: a rectangle of the draw target, or of a graph, viewed as a BaseImage
// between a lock and its unlock. One lock is open at a time.
#include "Main/Graphics/GraphicsDevice.h"

namespace Kovra {

int Graphics_LockDrawTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID graph, int surface, int readOnly,
                                int flag) {
    if (!rect || !out || !g_Graphics.initialised || g_Graphics.locked) return -1;
    if (graph == -1) {
        graph = g_Graphics.drawTargets[0];
        surface = g_Graphics.targetSurfaces[0];
    } else if (surface == -1) {
        surface = 0;
    }
    // A graph bounds the rectangle by its own size, a screen by the screen's; any other value is
    // no target (it would otherwise lock the back screen).
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    int width, height;
    if (entry) {
        width = entry->width;
        height = entry->height;
    } else if (graph == SCREEN_BACK || graph == SCREEN_FRONT) {
        width = g_Graphics.screenWidth;
        height = g_Graphics.screenHeight;
    } else {
        return -1;
    }
    if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
        rect->top >= rect->bottom || rect->bottom > height)
        return -1;

    if (g_Graphics.hardwareActive) {
        const int result = Graphics_Device_LockTargetRect(rect, out, graph, entry, surface, readOnly, flag);
        if (result == 0) g_Graphics.locked = 1;
        return result;
    }
    MEMIMG* picture = entry ? Graphics_Graph_SoftwareImage(entry) : &g_Graphics.backScreen;
    if (!picture || !MemImg_IsValid(picture)) return -1;
    const PIXEL_FORMAT* format = picture->body->format;
    out->format = *format;
    out->pitch = picture->body->pitch;
    out->pixels = picture->pixels + static_cast<ptrdiff_t>(rect->top) * out->pitch +
                  static_cast<ptrdiff_t>(rect->left) * format->bytesPerPixel;
    out->width = rect->right - rect->left;
    out->height = rect->bottom - rect->top;
    out->mipCount = 0;
    out->surfaceCount = 0;
    // The caller may write: the picture's run table and premultiplied copy stop describing it.
    if (!readOnly) MemImg_MarkPixelsChanged(picture);
    g_Graphics.locked = 1;
    return 0;
}

int Graphics_UnlockDrawTarget() {
    if (!g_Graphics.locked) return 0;
    if (g_Graphics.hardwareActive) Graphics_Device_UnlockTarget();
    g_Graphics.locked = 0;
    return 0;
}

}  // namespace Kovra
