// The Direct3D 9 renderer's table, expanded from the operation list's Direct3D 9 column, and the
// rows whose renderer function takes other parameters or answers otherwise than the row.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/Filter.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Mask.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/Window.h"

namespace Kovra {

namespace {

// Fits the Direct3D 9 renderer's functions to the signatures and return values that the shared
// graphics table expects. The small adapters drop arguments this renderer does not need, reorder
// others, or turn a call into a plain 0. The table at the end is filled by expanding the operation
// lists, taking the Direct3D 9 column of each row. Calls made through the table thus reach an
// adapter or a renderer function directly.
int Graphics_D3D9_Row_InitDrawState() {
    Graphics_D3D9_Device_SetInitialState();
    return 0;
}

// The two conversion flags arrive as alphaFromColor, transparentToAlpha and are passed on in the
// opposite order. Both are plain ints, so the compiler would not notice a mix-up. The unnamed int
// is not forwarded.
int Graphics_D3D9_Row_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color,
                                    BaseImage* alpha, int alphaFromColor, int transparentToAlpha, int wholePicture,
                                    int, int loaderThread) {
    return Graphics_D3D9_Texture_TransferImage(source, x, y, graph, color, alpha, transparentToAlpha, alphaFromColor,
                                               wholePicture, loaderThread);
}

// The rectangle draws answer 0 whatever they drew.
int Graphics_D3D9_Row_FillRect(int x1, int y1, int x2, int y2, uint32_t color) {
    Graphics_D3D9_FillRectangle(x1, y1, x2, y2, color);
    return 0;
}
int Graphics_D3D9_Row_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t color) {
    Graphics_D3D9_FrameRectangle(x1, y1, x2, y2, color);
    return 0;
}

// The two shadow map entries are accepted to match the row and ignored.
int Graphics_D3D9_Row_SetRenderTarget(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* newGraph, GRAPH_ENTRY* oldGraph,
                                      SHADOWMAP_ENTRY*, SHADOWMAP_ENTRY*) {
    return Graphics_D3D9_DrawTarget_Select(target, oldSurface, newGraph, oldGraph);
}

// The check works from the graph entry alone; the handle is dropped.
int Graphics_D3D9_Row_CheckDepthGraph(HANDLE_ID, GRAPH_ENTRY* entry) { return Graphics_D3D9_DrawTarget_CheckDepth(entry); }

// Forwards everything but the two intptr_t arguments, which this renderer does not take.
int Graphics_D3D9_Row_CopyTargetToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, HANDLE_ID sourceHandle,
                                        int sourceSurface, intptr_t, intptr_t, int x1, int y1, int x2, int y2, int x,
                                        int y) {
    return Graphics_D3D9_DrawTarget_CopyToGraph(destination, source, sourceHandle, sourceSurface, x1, y1, x2, y2, x, y);
}

// The viewport follows the core's draw area.
int Graphics_D3D9_Row_SetDrawArea(int, int, int, int) { return Graphics_D3D9_DrawTarget_SetArea(); }

// The projection is rebuilt from the core's matrices.
int Graphics_D3D9_Row_SetProjectionTransform(const MAT44F*) { return Graphics_D3D9_Transform_UpdateProjection(); }

// The forwards to the state cache answer 0 whatever the cache did.
int Graphics_D3D9_Row_SetTextureFilter(int mode) {
    Graphics_D3D9_StateCache_SetTextureFilter(mode);
    return 0;
}
int Graphics_D3D9_Row_SetLighting(int flag) {
    Graphics_D3D9_StateCache_SetLighting(flag);
    return 0;
}
int Graphics_D3D9_Row_EnableLight(int index, int flag) {
    Graphics_D3D9_StateCache_LightEnable(index, flag);
    return 0;
}
// The engine's light record has the layout of a D3DLIGHT9; it is copied member by member.
int Graphics_D3D9_Row_SetLight(int index, const LIGHT_PARAMS* light) {
    // A null light is refused before the cache is touched; otherwise the answer is 0.
    if (!light) return -1;
    const auto color = [](const FLOAT_COLOR& c) { return win::D3DCOLORVALUE{c.red, c.green, c.blue, c.alpha}; };
    const auto vector = [](const VEC3F& v) { return win::D3DVECTOR{v.x, v.y, v.z}; };
    // The initialiser is positional, so the values must stay in D3DLIGHT9's member order. Several
    // neighbours share a type, such as the three colours or the three attenuations, and swapping
    // them would still compile.
    const win::D3DLIGHT9 d3d{static_cast<win::UINT>(light->type), color(light->diffuse), color(light->specular),
                             color(light->ambient), vector(light->position), vector(light->direction), light->range,
                             light->falloff, light->attenuation0, light->attenuation1, light->attenuation2,
                             light->theta, light->phi};
    Graphics_D3D9_StateCache_SetLight(index, &d3d);
    return 0;
}
int Graphics_D3D9_Row_SetFogEnable(int flag) {
    Graphics_D3D9_StateCache_SetFogEnable(flag);
    return 0;
}
int Graphics_D3D9_Row_SetFogMode(int mode) {
    Graphics_D3D9_StateCache_SetFogVertexMode(mode);
    return 0;
}
int Graphics_D3D9_Row_SetFogColor(uint32_t color) {
    // Clears the top byte, leaving red, green and blue: 0xFF123456 becomes 0x123456.
    Graphics_D3D9_StateCache_SetFogColor(static_cast<int>(color & 0xFFFFFF));
    return 0;
}

// In windowed mode no sub back buffer is made and this counts as success; otherwise the result of
// the creation is passed on.
int Graphics_D3D9_Row_CreateSubBackBuffer() { return Window_IsWindowed() ? 0 : Graphics_D3D9_SubBackBuffer_Create(); }

// Every later step of the rebuild checks for the device itself.
int Graphics_D3D9_Row_RecreateDevice() {
    // The result is discarded, so a caller cannot tell from the 0 whether the objects were made.
    Graphics_D3D9_CreateDeviceObjects();
    return 0;
}

int Graphics_D3D9_Row_ReapplyAllStates() {
    Graphics_D3D9_StateCache_ReapplyAll();
    return 0;
}

}  // namespace

// Each macro turns a list row into a designated initialiser and ignores the other renderers'
// columns. A row of group G and name N becomes `.G_N = d3d9`, while backend-only rows use the bare
// name. Designated initialisers must follow the declaration order of GRAPHICS_BACKEND, so the
// lists and the members written by hand at the end have to keep that order. The record size tells
// the shared code how large this renderer's texture record is.
const GRAPHICS_BACKEND g_GraphicsTableD3D9 = {
#define KV_D3D9_ROW(group, name, params, args, none, d3d9, d3d11, software) .group##_##name = d3d9,
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_D3D9_ROW)
#undef KV_D3D9_ROW
#define KV_D3D9_ONLY_ROW(name, params, args, d3d9, d3d11, software) .name = d3d9,
    KV_GRAPHICS_BACKEND_ONLY(KV_D3D9_ONLY_ROW)
#undef KV_D3D9_ONLY_ROW
    .textureRecordSize = sizeof(D3D9_TEXTURE_OBJECTS),
    .noFreeVertices = 0,
    .noAlphaTargets = 0,
    .exactSubtract = 0,
};

}  // namespace Kovra
