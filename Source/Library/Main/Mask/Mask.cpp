// The mask screen, its draw hooks and the "Mask" handle type.
#include "Main/Mask/Mask.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Memory/Memory.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

// Manages the mask screen, a buffer of one byte per pixel with matching renderer surfaces, and
// registers the handle type for separately stored masks. All state is in g_Mask.
// Mask_InitializeHandles must come before switching, restoring or deleting the screen.
// Mask_ReleaseBuffers followed by Mask_RestoreScreen rebuilds the screen, while Mask_DeleteScreen
// also forgets that it was created. Drawing is bracketed by Mask_BeginDraw and Mask_EndDraw, which
// hand the outermost pair to the current renderer.
MASK_SCREEN_STATE g_Mask{};

namespace {

int InitEntry(HANDLE_ENTRY_HEADER*) { return 0; }

// The draw area clip of a hook's rectangle; false when nothing is left.
bool ClipToDrawArea(win::RECT& rect) {
    Math_Rect_Clip(&rect, &g_Graphics.drawArea);
    return rect.right > rect.left && rect.bottom > rect.top;
}

// Clearing the record and its flag makes a second call release nothing.
void ReleaseDrawScreen() {
    if (g_Mask.drawScreenMade) MemImg_Release(&g_Mask.drawScreen);
    std::memset(&g_Mask.drawScreen, 0, sizeof g_Mask.drawScreen);
    g_Mask.drawScreenMade = 0;
}

}  // namespace

int Mask_InitializeHandles() {
    if (g_Mask.initialised) return -1;
    Handle_Type_Register(HTYPE_MASK, sizeof(MASK_ENTRY), MASK_HANDLE_MAX, InitEntry, Mask_OnDeleteHandle, u"Mask");
    g_Mask.initialised = 1;
    return 0;
}

int Mask_Terminate() {
    if (!g_Mask.initialised) return -1;
    // The order matters: Mask_DeleteScreen refuses to run once initialised is 0, and the handles
    // go while their type is still registered.
    Mask_DeleteScreen();
    Handle_Type_DeleteMatching(HTYPE_MASK, nullptr);
    g_Mask.initialised = 0;
    Handle_Type_Unregister(HTYPE_MASK);
    return 0;
}

// The entry owns its data block, which is freed here with the handle.
int Mask_OnDeleteHandle(HANDLE_ENTRY_HEADER* entry) {
    auto* mask = reinterpret_cast<MASK_ENTRY*>(entry);
    KV_FREE(mask->data);
    mask->data = nullptr;
    return 0;
}

int Mask_DeleteScreen() {
    if (!g_Mask.initialised) return -1;
    // Comes before the buffer is freed, because Mask_SetUse refuses to work without one.
    if (g_Mask.useFlag) Mask_SetUse(0);
    KV_FREE(g_Mask.buffer);
    g_Mask.buffer = nullptr;
    ReleaseDrawScreen();
    Graphics_DeviceMask_ReleaseSurfaces();
    g_Mask.created = 0;
    g_Mask.effective = 0;
    return 0;
}

// Leaves created and useFlag alone, since Mask_RestoreScreen reads them to decide what to rebuild.
int Mask_ReleaseBuffers() {
    KV_FREE(g_Mask.buffer);
    g_Mask.buffer = nullptr;
    ReleaseDrawScreen();
    Graphics_DeviceMask_ReleaseSurfaces();
    return 0;
}

int Mask_RestoreScreen() {
    if (!g_Mask.initialised) return -1;
    Mask_SetUpMaskBuffer(g_Mask.created, g_Graphics.targetWidth, g_Graphics.targetHeight);
    if (g_Mask.useFlag) Mask_SetUse(1);
    return 0;
}

int Mask_SetUpMaskBuffer(int create, int width, int height) {
    if (!create) return 0;
    uint8_t* oldBuffer = nullptr;
    int oldWidth = 0, oldHeight = 0, oldPitch = 0;
    if (g_Mask.buffer) {
        // The screen only grows, each side by itself: 640x480 asked for 800x400 becomes 800x480.
        // The old buffer is held until its pixels are copied.
        width = std::max(width, g_Mask.width);
        height = std::max(height, g_Mask.height);
        if (width > g_Mask.width || height > g_Mask.height) {
            oldBuffer = g_Mask.buffer;
            oldWidth = g_Mask.width;
            oldHeight = g_Mask.height;
            oldPitch = g_Mask.pitch;
            Graphics_Renderer_Current()->DeviceMask_DetachSurfaces();
            g_Mask.buffer = nullptr;
        }
    }
    g_Mask.width = width;
    g_Mask.height = height;
    if (!g_Mask.buffer) {
        // Rows are padded to a multiple of 4 bytes, so a width of 801 gives a pitch of 804.
        g_Mask.pitch = (width + 3) & ~3;
        // A failed allocation leaves no buffer (masking then cannot be switched on).
        g_Mask.buffer = static_cast<uint8_t*>(KV_ALLOC_ZEROED(static_cast<size_t>(g_Mask.pitch) * height));
        if (!g_Mask.buffer) {
            // When growing fails for lack of memory, the former buffer, its measures and its draw
            // screen go back in place, and the old copy is cleared so that only one record refers
            // to the screen. The result is still -1.
            if (oldBuffer) {
                g_Mask.buffer = oldBuffer;
                g_Mask.width = oldWidth;
                g_Mask.height = oldHeight;
                g_Mask.pitch = oldPitch;
                g_Mask.drawScreen = g_Mask.oldDrawScreen;
                g_Mask.drawScreenMade = g_Mask.oldDrawScreenMade;
                std::memset(&g_Mask.oldDrawScreen, 0, sizeof g_Mask.oldDrawScreen);
                g_Mask.oldDrawScreenMade = 0;
            }
            return -1;
        }
    }
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_Current();
    if (renderer->DeviceMask_CreateSurfaces(width, height) < 0) return -1;
    if (oldBuffer) {
        // Copied row by row because the pitches may differ. The old picture stays at the top left
        // and the added area remains zero.
        for (int y = 0; y < oldHeight; ++y)
            std::memcpy(g_Mask.buffer + static_cast<size_t>(y) * g_Mask.pitch,
                        oldBuffer + static_cast<size_t>(y) * oldPitch, static_cast<size_t>(oldWidth));
        KV_FREE(oldBuffer);
        if (renderer->DeviceMask_FinishSurfaces(oldWidth, oldHeight) < 0) return -1;
    }
    return 0;
}

int Mask_SetUse(int flag) {
    if (!g_Mask.initialised || !g_Mask.buffer) return -1;
    g_Mask.useFlag = flag;
    // The request is kept in useFlag, but takes effect only when a mask screen has been created.
    // Both values are set before the renderer selects its target.
    g_Mask.effective = flag && g_Mask.created;
    Graphics_Renderer_Current()->DeviceMask_SelectDrawTarget();
    return 0;
}

int Mask_GetUseFlag() { return g_Mask.useFlag; }

int Mask_BeginDraw(int left, int top, int right, int bottom) {
    // Calls may nest, and only the outermost reaches the renderer; the rectangles of inner calls
    // are ignored. For begin, begin, end, end it is called at the first and the last.
    if (g_Mask.depth++ != 0) return 0;
    win::RECT rect{left, top, right, bottom};
    Math_Rect_Clip(&rect, &g_Graphics.drawArea);
    Graphics_Renderer_Current()->DeviceMask_BeginDraw(&rect);
    return 0;
}

int Mask_EndDraw(int left, int top, int right, int bottom) {
    // An end without a begin is ignored, so the depth never drops below 0.
    if (g_Mask.depth == 0) return 0;
    if (g_Mask.depth-- != 1) return 0;
    win::RECT rect{left, top, right, bottom};
    // The depth is already counted down here, so an empty rectangle still closes the pair.
    if (!ClipToDrawArea(rect)) return 0;
    Graphics_Renderer_Current()->DeviceMask_EndDraw(&rect);
    return 0;
}

}  // namespace Kovra
