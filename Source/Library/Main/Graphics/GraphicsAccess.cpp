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

    const int result = Graphics_Renderer_Current()->Device_LockTargetRect(rect, out, graph, entry, surface, readOnly, flag);
    if (result == 0) g_Graphics.locked = 1;
    return result;
}

int Graphics_UnlockDrawTarget() {
    if (!g_Graphics.locked) return 0;
    Graphics_Renderer_Current()->Device_UnlockTarget();
    g_Graphics.locked = 0;
    return 0;
}

}  // namespace Kovra
