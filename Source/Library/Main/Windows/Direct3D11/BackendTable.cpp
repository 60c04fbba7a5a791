// The Direct3D 11 renderer's table, expanded from the operation list's Direct3D 11 column, and
// the rows whose renderer function takes other parameters or answers otherwise than the row.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/Device.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/Filter.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/Mask.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Window.h"

namespace Kovra {

namespace {

int Graphics_D3D11_Row_IsReady() { return D3D11Api_Device_Exists() ? 1 : 0; }

int Graphics_D3D11_Row_InitDrawState() { return Graphics_D3D11_Device_SetInitialState() < 0 ? -1 : 0; }

int Graphics_D3D11_Row_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color,
                                     BaseImage* alpha, int alphaFromColor, int transparentToAlpha, int wholePicture,
                                     int, int loaderThread) {
    return Graphics_D3D11_Texture_TransferImage(source, x, y, graph, color, alpha, alphaFromColor, transparentToAlpha,
                                                wholePicture, loaderThread);
}

int Graphics_D3D11_Row_ClearTarget(const win::RECT* rect) { return Graphics_D3D11_Screen_ClearTargets(rect); }

// A flush from the graphics core ends no 3D batch.
int Graphics_D3D11_Row_FlushVertices(int loaderThread) { return Graphics_D3D11_Batch_Flush(-1, loaderThread); }

int Graphics_D3D11_Row_CopyTargetToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, HANDLE_ID, int, intptr_t,
                                         intptr_t, int x1, int y1, int x2, int y2, int x, int y) {
    return Graphics_D3D11_DrawTarget_CopyToGraph(destination, source, win::RECT{x1, y1, x2, y2}, x, y);
}

int Graphics_D3D11_Row_LockTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID, GRAPH_ENTRY* graph,
                                      int surface, int, int) {
    return Graphics_D3D11_DrawTarget_Lock(rect, out, graph, surface < 0 ? 0 : surface);
}

// The matrices and the light go to the state cache; -1 without one.
int Graphics_D3D11_Row_SetProjectionTransform(const MAT44F*) { return Graphics_D3D11_StateCache_SetProjectionMatrix(); }
int Graphics_D3D11_Row_SetViewMatrix(const MAT44F* matrix) {
    return matrix ? Graphics_D3D11_StateCache_SetViewMatrix(*matrix) : -1;
}
int Graphics_D3D11_Row_SetWorldMatrix(const MAT44F* matrix) {
    return matrix ? Graphics_D3D11_StateCache_SetWorldMatrix(*matrix) : -1;
}
int Graphics_D3D11_Row_SetLight(int index, const LIGHT_PARAMS* light) {
    return light ? Graphics_D3D11_StateCache_SetLight(index, *light) : -1;
}

// The fog colour is the ambient colour of the lighting constants.
int Graphics_D3D11_Row_SetFogColor(uint32_t color) { return Graphics_D3D11_StateCache_SetAmbient(color & 0xFFFFFF); }

int Graphics_D3D11_Row_CreateShader(HANDLE_ID shader, int kind, const void* code, int size, int ownFlag,
                                    void* context) {
    return Graphics_D3D11_Shader_CreateFromCode(shader, kind, code, size, ownFlag, context ? 1 : 0);
}

int Graphics_D3D11_Row_UpdateShadowMapParams() {
    Graphics_D3D11_ShadowMap_WriteParams();
    return 0;
}
int Graphics_D3D11_Row_UpdateShadowMapMatrices() {
    Graphics_D3D11_ShadowMap_WriteMatrices();
    return 0;
}

int Graphics_D3D11_Row_CreateSubBackBuffer() { return Window_IsWindowed() ? 0 : Graphics_D3D11_SubBackBuffer_Create(); }

// A device made again starts from the initial device state; a failed start-up is left to the
// passes that follow, which find no device.
int Graphics_D3D11_Row_RecreateDevice() {
    if (Graphics_D3D11_Startup_CreateObjects() != 0) return -1;
    return Graphics_D3D11_Device_SetInitialState();
}

int Graphics_D3D11_Row_ReapplyAllStates() {
    Graphics_D3D11_StateCache_ReapplyAll();
    return 0;
}

}  // namespace

// Direct3D 11 keeps no texture or surface pools (every texture is made for its picture and
// released with it) and has no dialog-box mode: those rows answer 0.
const GRAPHICS_BACKEND g_GraphicsTableD3D11 = {
#define KV_D3D11_ROW(group, name, params, args, none, d3d9, d3d11, software) .group##_##name = d3d11,
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_D3D11_ROW)
#undef KV_D3D11_ROW
#define KV_D3D11_ONLY_ROW(name, params, args, d3d9, d3d11, software) .name = d3d11,
    KV_GRAPHICS_BACKEND_ONLY(KV_D3D11_ONLY_ROW)
#undef KV_D3D11_ONLY_ROW
    .textureRecordSize = sizeof(D3D11_TEXTURE_OBJECTS),
    .noFreeVertices = 0,
    .noAlphaTargets = 0,
    .exactSubtract = 0,
};

void Graphics_D3D11_FillBackend(GRAPHICS_BACKEND* backend) { *backend = g_GraphicsTableD3D11; }

}  // namespace Kovra
