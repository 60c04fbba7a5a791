// The Direct3D 9 state cache's bindings: the vertex format and declaration, index and vertex
// buffers, the vertex and pixel shaders with their keep flags, and the view, projection and world
// transforms. Unlike the render states, the buffer and shader setters compare before they look
// for the device and never draw the batch first: the draw that binds them draws it itself.
#include "Main/Windows/Direct3D9/StateCache.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/DrawMode.h"

#include <cstring>

namespace Kovra {

namespace {

bool HasDevice() { return D3D9Api_Device_Exists() != 0; }

void Flush() {
    ++g_D3D9Cache.flushCount;
    Graphics_Device_FlushVertices(0);
}

win::D3DMATRIX ToD3D(const MAT44F& m) {
    win::D3DMATRIX out;
    static_assert(sizeof out.m == sizeof m.m, "4 x 4 floats");
    std::memcpy(out.m, m.m, sizeof out.m);
    return out;
}

}  // namespace

int Graphics_D3D9_StateCache_SetFvf(win::DWORD fvf) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (!HasDevice()) return -1;
    // The declaration and FVF entries are forgotten first: a non-zero code is sent on every call.
    const bool dropDeclaration = c.declaration || c.force;
    const bool send = fvf != 0 || c.force;
    if ((dropDeclaration || send) && !c.force) Flush();
    if (dropDeclaration) D3D9Api_Device_SetVertexDeclaration(nullptr);
    c.declaration = nullptr;
    c.fvf = 0;
    if (!send) return 0;
    D3D9Api_Device_SetFVF(fvf);
    c.fvf = fvf;
    c.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetFvfOfKind(int kind) {
    // The batch kinds' codes, 2D kinds 0-2 then the 3D kinds 3-4 (3D flag x 3 + kind).
    static const win::DWORD kCodes[5] = {0x44, 0x144, 0x2C4, 0x42, 0x142};
    if (kind < 0 || kind > 4) return -1;
    return Graphics_D3D9_StateCache_SetFvf(kCodes[kind]);
}

int Graphics_D3D9_StateCache_SetVertexDeclaration(win::IDirect3DVertexDeclaration9* declaration) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (declaration == c.declaration && !c.force) return 0;
    if (!HasDevice()) return -1;
    if (!c.force) Flush();
    D3D9Api_Device_SetVertexDeclaration(declaration);
    c.declaration = declaration;
    c.fvf = 0;
    c.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetIndices(win::IDirect3DIndexBuffer9* buffer) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (buffer == c.indexBuffer && !c.force) return 0;
    if (!HasDevice()) return -1;
    if (buffer) D3D9Api_Device_SetIndices(buffer);
    c.indexBuffer = buffer;
    return 0;
}

int Graphics_D3D9_StateCache_SetStreamSource(win::IDirect3DVertexBuffer9* buffer, win::UINT stride) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (buffer == c.streamBuffer && stride == c.streamStride && !c.force) return 0;
    if (!HasDevice()) return -1;
    if (buffer) D3D9Api_Device_SetStreamSource(0, buffer, 0, stride);
    c.streamBuffer = buffer;
    c.streamStride = stride;
    return 0;
}

int Graphics_D3D9_StateCache_SetVertexShader(win::IDirect3DVertexShader9* shader, int keep) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (shader == c.vertexShader && !c.force) return 0;
    if (!HasDevice()) return -1;
    D3D9Api_Device_SetVertexShader(shader);
    c.vertexShader = shader;
    c.vertexShaderKeep = keep;
    c.changed = 1;
    return 0;
}

// The draw mode binds its base shaders through its own record of the pixel shader: both records
// follow every change, so that either side sees what the device holds.
static void RememberPixelShader(win::IDirect3DPixelShader9* shader, int keep) {
    g_D3D9Cache.pixelShader = g_D3D9BlendCache.pixelShader = shader;
    g_D3D9Cache.pixelShaderKeep = g_D3D9BlendCache.keepPixelShader = keep;
}

int Graphics_D3D9_StateCache_SetPixelShader(win::IDirect3DPixelShader9* shader, int keep) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (shader == c.pixelShader && shader == g_D3D9BlendCache.pixelShader && !c.force) return 0;
    if (!HasDevice()) return -1;
    D3D9Api_Device_SetPixelShader(shader);
    RememberPixelShader(shader, keep);
    if (!keep) c.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_ClearVertexShader(int keepUser) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (!HasDevice()) return -1;
    if (c.vertexShaderKeep && keepUser && !c.force) return 0;
    if (!c.force && !c.vertexShader && !c.declaration) return 0;
    if (!c.force) Flush();
    if (c.vertexShader || c.force) D3D9Api_Device_SetVertexShader(nullptr);
    if (c.declaration || c.force) D3D9Api_Device_SetVertexDeclaration(nullptr);
    c.vertexShader = nullptr;
    c.declaration = nullptr;
    c.vertexShaderKeep = 0;
    c.fvf = 0;
    c.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_ClearPixelShader(int keepUser) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (!HasDevice()) return -1;
    if (!c.pixelShader) c.pixelShaderKeep = g_D3D9BlendCache.pixelShader ? g_D3D9BlendCache.keepPixelShader : 0;
    if (c.pixelShaderKeep && keepUser && !c.force) return 0;
    if (!c.force && !c.pixelShader && !g_D3D9BlendCache.pixelShader) return 0;
    if (!c.force) Flush();
    D3D9Api_Device_SetPixelShader(nullptr);
    RememberPixelShader(nullptr, 0);
    c.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetUserTextureStages(const D3D9_STAGE_SETUP* setup, int textureOnly, int resolve,
                                                  int shaders) {
    Flush();
    Graphics_D3D9_ApplyBlendAndTextureStages(setup, textureOnly, resolve, shaders);
    g_D3D9DrawMode.blendDirty = 1;
    g_D3D9DrawMode.textureDirty = 1;
    g_D3D9Cache.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetViewMatrix(const MAT44F* matrix) {
    if (!HasDevice()) return 0;
    if (!matrix) return -1;
    const win::D3DMATRIX view = ToD3D(*matrix);
    D3D9Api_Device_SetTransform(win::D3DTS_VIEW, &view);
    return Graphics_D3D9_Const_ViewChanged(*matrix);
}

namespace {
// The projection the device draws with: the core's projection, its viewport matrix and the
// inverse of the draw area's standard viewport.
void SendProjection() {
    MAT44F projectionViewport{}, product{};
    Math_Matrix_MultiplyF(&projectionViewport, &g_Graphics.projection.f, &g_Graphics.viewport.f);
    Math_Matrix_MultiplyF(&product, &projectionViewport, &g_Graphics.drawAreaViewportInverse.f);
    const win::D3DMATRIX projection = ToD3D(product);
    D3D9Api_Device_SetTransform(win::D3DTS_PROJECTION, &projection);
    Graphics_D3D9_Const_ProjectionChanged(product);
}
}  // namespace

int Graphics_D3D9_StateCache_SetProjectionMatrix(int projectionChanged, int viewportChanged) {
    if (!HasDevice()) return 0;
    if (projectionChanged || viewportChanged) SendProjection();
    return 0;
}

int Graphics_D3D9_Transform_UpdateProjection() {
    if (HasDevice()) SendProjection();
    return 0;
}

int Graphics_D3D9_Transform_SetView(const MAT44F* matrix) {
    Graphics_D3D9_StateCache_SetViewMatrix(matrix);
    return 0;
}

int Graphics_D3D9_Transform_SetWorld(const MAT44F* matrix) {
    if (!HasDevice() || !matrix) return 0;
    const win::D3DMATRIX world = ToD3D(*matrix);
    D3D9Api_Device_SetTransform(win::D3DTS_WORLD, &world);
    return Graphics_D3D9_Const_WorldChanged(*matrix);
}

}  // namespace Kovra
