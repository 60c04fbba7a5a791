// The Direct3D 9 renderer's operations on the current draw target: clearing it, reading it back
// (a lock, one pixel, a copy into a graph), the render-target switch when the target changes, the
// draw area, and the alpha-target flag.
//
// The read-back of one pixel answers 0xFFRRGGBB whatever the target's format: callers that look
// for a colour compare its colour bits (value & 0xFFFFFF) with the one they drew or cleared with.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <cstring>

namespace Kovra {

// At most one read-back is open at a time. lockedSurface is set for a direct lock and poolSurface
// for a copy; pool entries count from 0, so -1 means none.
D3D9_READBACK_STATE g_D3D9ReadBack = {nullptr, -1, 0};

namespace {

// Gathers the checks for a graph with hardware texture objects, so callers test one pointer. The
// result is also null when the first piece has no objects yet.
D3D9_TEXTURE_OBJECTS* FirstPieceObjects(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

// The sub back buffer, where there is one, takes the place of the real one for drawing and
// reading.
win::IDirect3DSurface9* ScreenSurface() { return g_D3D9.subBackBuffer ? g_D3D9.subBackBuffer : g_D3D9.backBuffer; }

// A graph's surface to draw into or read: its multisampled surface, else the face's level 0.
win::IDirect3DSurface9* GraphSurface(const GRAPH_ENTRY* graph, int surface) {
    D3D9_TEXTURE_OBJECTS* objects = FirstPieceObjects(graph);
    if (!objects) return nullptr;
    // The multisampled surface wins whatever surface number is asked for. Without one, a number
    // outside 0-5 gives null.
    if (objects->multisampleSurface) return objects->multisampleSurface;
    return surface >= 0 && surface < 6 ? objects->surfaces[surface] : nullptr;
}

// Packed as 0x00RRGGBB, so a clear leaves alpha 0: red 255, green 128 and blue 0 give 0xFF8000.
win::DWORD BackgroundColor() {
    return static_cast<win::DWORD>((g_Graphics.backgroundRed & 0xFF) << 16 | (g_Graphics.backgroundGreen & 0xFF) << 8 |
                                   (g_Graphics.backgroundBlue & 0xFF));
}

// Batched vertices are drawn first, while the scene can still take them, so that the clear, read
// or switch that follows comes after all drawing requested before it.
void FlushAndEndScene() {
    Graphics_Device_FlushVertices(0);
    Graphics_D3D9_Scene_End();
}

}  // namespace

// A null rect clears the whole target. Colour takes the background colour and depth the far value
// 1.0.
int Graphics_D3D9_DrawTarget_Clear(const win::RECT* rect) {
    if (!g_D3D9.device) return 0;
    const HANDLE_ID target = g_Graphics.drawTargets[0];
    GRAPH_ENTRY* graph =
        target == SCREEN_BACK || target == SCREEN_FRONT ? nullptr : Graphics_GetGraphEntry(target, 0);
    win::IDirect3DSurface9* depth = g_D3D9.depthSurface;
    if (graph) {
        D3D9_TEXTURE_OBJECTS* objects = FirstPieceObjects(graph);
        // A graph without its own depth surface uses the shared one. The pointer only decides
        // whether depth is cleared; the device clears the depth buffer it has bound.
        depth = objects && objects->depthSurface ? objects->depthSurface : g_D3D9.depthSurface;
    }
    FlushAndEndScene();
    // Clear is limited by the viewport: the whole target first, the draw area again after.
    Graphics_D3D9_StateCache_SetViewportRect(0, 0, g_Graphics.targetWidth, g_Graphics.targetHeight);
    win::D3DRECT area{};
    if (rect) area = win::D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    D3D9Api_Device_Clear(rect ? 1 : 0, rect ? &area : nullptr, win::D3DCLEAR_TARGET, BackgroundColor(), 1.0f, 0);
    // A separate call because Direct3D fails a Clear that asks for depth when no depth buffer is
    // attached, and the colour would then stay uncleared as well.
    if (depth) D3D9Api_Device_Clear(rect ? 1 : 0, rect ? &area : nullptr, win::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const win::RECT& drawArea = g_Graphics.drawArea;
    Graphics_D3D9_StateCache_SetViewportRect(drawArea.left, drawArea.top, drawArea.right, drawArea.bottom);
    return 0;
}

// On success the surface stays locked and out->pixels points into it, so the caller must finish
// with Graphics_D3D9_UnlockDrawTarget and not use the pixels afterwards. On failure nothing stays
// locked.
int Graphics_D3D9_DrawTarget_Lock(const win::RECT* rect, BaseImage* out, HANDLE_ID graphHandle, GRAPH_ENTRY* graph,
                                  int surfaceIndex, int readOnly, int pieceIndex) {
    if (!g_D3D9.device || !rect || !out) return -1;
    FlushAndEndScene();
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    // Empty or inverted rectangles end here, before a surface of that size is asked for.
    if (width <= 0 || height <= 0) return -1;
    win::IDirect3DSurface9* surface = nullptr;
    win::D3DFORMAT format;
    bool direct;
    if (!graph || graphHandle == SCREEN_BACK || graphHandle == SCREEN_FRONT) {
        surface = ScreenSurface();
        // Only a back buffer created as lockable can be locked in place; graph surfaces go through
        // the copy.
        direct = g_D3D9.backBufferLock != 0;
        format = g_D3D9.backBufferFormat;
    } else {
        if (!graph->image || pieceIndex < 0 || pieceIndex >= graph->image->pieceCount) return -1;
        auto* objects = static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[pieceIndex].textureObjects);
        if (!objects) return -1;
        surface = objects->multisampleSurface ? objects->multisampleSurface
                  : surfaceIndex >= 0 && surfaceIndex < 6 ? objects->surfaces[surfaceIndex]
                                                          : nullptr;
        direct = false;
        format = g_D3D9Formats.formats[graph->image->formatNumber];
    }
    const PIXEL_FORMAT* pixelFormat = Graphics_D3D9_GetPixelFormatOfD3DFormat(format);
    // Checked before anything is locked or created, so this exit has nothing to undo.
    if (!surface || !pixelFormat) return -1;
    const win::DWORD flags = readOnly ? win::D3DLOCK_READONLY : 0;
    win::D3DLOCKED_RECT locked{};
    bool done = false;
    // A refused direct lock is not an error yet: done stays false and the copy below is tried.
    if (direct && D3D9Api_Surface_LockRect(surface, &locked, rect, flags) >= 0) {
        g_D3D9ReadBack.lockedSurface = surface;
        done = true;
    }
    if (!done) {
        win::IDirect3DSurface9* target = nullptr;
        // The intermediate target has the rectangle's size and the source's format and no
        // multisampling. GetRenderTargetData needs matching size and format and refuses
        // multisampled sources, so the StretchRect into this target also resolves them.
        if (D3D9Api_Device_CreateRenderTarget(static_cast<win::UINT>(width), static_cast<win::UINT>(height), format, 0,
                                              0, win::FALSE, &target, nullptr) < 0) {
            Log_Text_Write(u"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        int pool = -1;
        // Tries again after each wait step until an entry comes free, and gives up when the step
        // reports failure. The intermediate target must be released on that way out.
        for (;;) {
            pool = Graphics_D3D9_SurfacePool_Acquire(width, height, format, 0);
            if (pool >= 0) break;
            if (Graphics_D3D9_Pool_WaitStep(0) < 0) {
                Log_Text_Write(u"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
                DirectXApi_Object_Release(target);
                return -1;
            }
        }
        win::IDirect3DSurface9* memory = Graphics_D3D9_SurfacePool_Surface(pool);
        const win::RECT whole{0, 0, width, height};
        // The chain stops at its first failure; the lock is its last step, so a false result means
        // that no lock is open.
        const bool read = memory &&
                          D3D9Api_Device_StretchRect(surface, rect, target, &whole, win::D3DTEXF_NONE) >= 0 &&
                          D3D9Api_Device_GetRenderTargetData(target, memory) >= 0 &&
                          D3D9Api_Surface_LockRect(memory, &locked, nullptr, flags) >= 0;
        // Released in both cases: after a successful read the pixels are already in the system
        // memory surface.
        DirectXApi_Object_Release(target);
        if (!read) {
            // No lock stays open and the entry goes back.
            Graphics_D3D9_SurfacePool_Return(pool, 0);
            return -1;
        }
        // Recorded so that the unlock finds the entry, which stays taken until then.
        g_D3D9ReadBack.poolSurface = pool;
    }
    out->format = *pixelFormat;
    out->width = width;
    out->height = height;
    out->pitch = locked.Pitch;
    // Both ways point at the rectangle's top left pixel: the direct lock was given the rectangle,
    // and the copy begins at 0, 0.
    out->pixels = locked.pBits;
    out->mipCount = 0;
    out->surfaceCount = 0;
    return 0;
}

// Closes whichever kind of read-back is open and marks it closed, so a second call does nothing. A
// copy goes back to the pool without being written to the target.
int Graphics_D3D9_UnlockDrawTarget() {
    if (g_D3D9ReadBack.poolSurface >= 0) {
        win::IDirect3DSurface9* memory = Graphics_D3D9_SurfacePool_Surface(g_D3D9ReadBack.poolSurface);
        if (memory) D3D9Api_Surface_UnlockRect(memory);
        Graphics_D3D9_SurfacePool_Return(g_D3D9ReadBack.poolSurface, 0);
        g_D3D9ReadBack.poolSurface = -1;
    } else if (g_D3D9ReadBack.lockedSurface) {
        D3D9Api_Surface_UnlockRect(g_D3D9ReadBack.lockedSurface);
        g_D3D9ReadBack.lockedSurface = nullptr;
    }
    return 0;
}

// Locks a 1 x 1 rectangle, read-only, and unpacks it by the format the lock reports. The four
// outputs are written only when the result is 0.
int Graphics_D3D9_DrawTarget_ReadPixel(int x, int y, int* red, int* green, int* blue, int* alpha) {
    if (!g_D3D9.device) return -1;
    FlushAndEndScene();
    const win::RECT rect{x, y, x + 1, y + 1};
    BaseImage image{};
    if (Graphics_LockDrawTargetRect(&rect, &image, -1, -1, 1, 0) != 0) return -1;
    int result = -1;
    uint32_t value = 0;
    // Only 16 and 32 bit pixels are read; other depths keep the result -1 but still reach the
    // unlock below.
    if (image.format.bitsPerPixel == 16) {
        uint16_t pixel;
        std::memcpy(&pixel, image.pixels, 2);
        value = pixel;
        result = 0;
    } else if (image.format.bitsPerPixel == 32) {
        std::memcpy(&value, image.pixels, 4);
        result = 0;
    }
    if (result == 0) PixelFormat_UnpackColor(&image.format, value, red, green, blue, alpha);
    Graphics_UnlockDrawTarget();
    return result;
}

int Graphics_D3D9_ReadTargetPixel(int x, int y) {
    int red = 0, green = 0, blue = 0, alpha = 0;
    if (Graphics_D3D9_DrawTarget_ReadPixel(x, y, &red, &green, &blue, &alpha) != 0) return -1;
    // The pixel's own alpha is replaced by 0xFF: red 255, green 128 and blue 0 give 0xFFFF8000.
    return static_cast<int>(0xFF000000u | static_cast<uint32_t>(red & 0xFF) << 16 |
                            static_cast<uint32_t>(green & 0xFF) << 8 | static_cast<uint32_t>(blue & 0xFF));
}

// Copies x1, y1 to x2, y2 (exclusive) without scaling. A drawable destination is filled on the
// device by StretchRect; another one is read back through a lock and transferred as an image. A
// null source means the current target or the screen.
int Graphics_D3D9_DrawTarget_CopyToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, HANDLE_ID sourceHandle,
                                         int sourceSurface, int x1, int y1, int x2, int y2, int x, int y) {
    if (!g_D3D9.device || !destination || !destination->image) return -1;
    FlushAndEndScene();
    const win::RECT from{x1, y1, x2, y2};
    if (destination->image->request.drawable) {
        win::IDirect3DSurface9* read = source ? GraphSurface(source, sourceSurface) : ScreenSurface();
        D3D9_TEXTURE_OBJECTS* objects = FirstPieceObjects(destination);
        if (!read || !objects || !objects->surfaces[0]) return -1;
        // A graph may be a part of a larger texture, so its own offset is added: a graph at 64, 0
        // with x 10 is written from 74.
        const int left = destination->x + x, top = destination->y + y;
        const win::RECT to{left, top, left + (x2 - x1), top + (y2 - y1)};
        return D3D9Api_Device_StretchRect(read, &from, objects->surfaces[0], &to, win::D3DTEXF_NONE) < 0 ? -1 : 0;
    }
    BaseImage image{};
    const HANDLE_ID lockHandle = source ? sourceHandle : g_Graphics.drawTargets[0];
    if (Graphics_LockDrawTargetRect(&from, &image, lockHandle, source ? sourceSurface : -1, 1, 0) != 0) return -1;
    const win::RECT whole{0, 0, x2 - x1, y2 - y1};
    const int result = Graphics_D3D9_Texture_TransferImage(&whole, x, y, destination, &image, nullptr, 0, 0, 0, 0);
    // Runs before the transfer's result is returned, so a failed transfer does not leave the
    // target locked.
    Graphics_UnlockDrawTarget();
    return result;
}

// The core must have stored the new surface number in g_Graphics.targetSurfaces[0] before this
// call, as it is read from there; the old number comes in as an argument.
int Graphics_D3D9_DrawTarget_Select(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* newGraph, GRAPH_ENTRY* oldGraph) {
    if (!g_D3D9.device) return -1;
    FlushAndEndScene();
    // A multisampled picture is resolved into its texture when drawing leaves it.
    D3D9_TEXTURE_OBJECTS* old = FirstPieceObjects(oldGraph);
    // Textures are sampled from the resolved face, so without this copy the graph would show what
    // it held before the drawing. A graph without a multisampled surface was drawn into directly
    // and needs nothing.
    if (old && old->multisampleSurface && oldSurface >= 0 && oldSurface < 6 && old->surfaces[oldSurface])
        D3D9Api_Device_StretchRect(old->multisampleSurface, nullptr, old->surfaces[oldSurface], nullptr,
                                   win::D3DTEXF_NONE);
    win::IDirect3DSurface9* surface = nullptr;
    if (target == SCREEN_BACK || target == SCREEN_FRONT || !newGraph)
        surface = ScreenSurface();
    else
        surface = GraphSurface(newGraph, g_Graphics.targetSurfaces[0]);
    if (!surface) return -1;
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    // After the colour target, since the depth buffer has to suit the target now bound.
    Graphics_Device_ApplyDepthBuffer();
    return 0;
}

// The flag is 1 only when drawing goes to a single hardware graph with an alpha channel whose
// loading is finished. The screen, or a second target in use, makes it 0.
int Graphics_D3D9_DrawTarget_UpdateAlphaFlag() {
    int flag = 0;
    bool extraTargets = false;
    // Both -1 and 0 mean an unused slot.
    for (int slot = 1; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot)
        if (g_Graphics.drawTargets[slot] != -1 && g_Graphics.drawTargets[slot] != 0) extraTargets = true;
    const HANDLE_ID target = g_Graphics.drawTargets[0];
    if (!extraTargets && target != SCREEN_BACK && target != SCREEN_FRONT) {
        GRAPH_ENTRY* graph = Graphics_GetGraphEntry(target, 0);
        if (graph && graph->header.asyncLoadCount == 0 && graph->image && graph->image->request.hardware &&
            graph->image->request.alpha)
            flag = 1;
    }
    // The draw settings are marked changed only when the flag flips, so repeated calls with the
    // same target cost no new setup.
    if (flag != g_D3D9ReadBack.alphaTarget) {
        g_D3D9ReadBack.alphaTarget = flag;
        g_D3D9Cache.changed = 1;
        g_Graphics.drawSettingsChanged = 1;
    }
    return 0;
}

int Graphics_D3D9_DrawTarget_SetArea() {
    // An empty area sends nothing, and the device keeps its former viewport and scissor.
    if (!g_D3D9.device || g_Graphics.drawAreaEmpty) return 0;
    const win::RECT& area = g_Graphics.drawArea;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    Graphics_D3D9_StateCache_SetScissorRect(&area);
    // The projection sent to the device contains the inverse of the draw area's viewport, so it
    // must be built again for the new area.
    g_Graphics.projectionChanged = 1;
    return 0;
}

// A null graph passes with 0. A graph passes only when it is drawable and has a depth surface of
// its own; the shared one does not count here.
int Graphics_D3D9_DrawTarget_CheckDepth(GRAPH_ENTRY* graph) {
    if (!graph) return 0;
    D3D9_TEXTURE_OBJECTS* objects = FirstPieceObjects(graph);
    if (!graph->image || !graph->image->request.drawable || !objects || !objects->depthSurface) return -1;
    return 0;
}

}  // namespace Kovra
