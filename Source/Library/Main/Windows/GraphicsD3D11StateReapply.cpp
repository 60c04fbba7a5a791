// The Direct3D 11 state cache's forced re-apply: every kept pipeline state sent again, so that
// the device and the cache agree after the device was made or made again; and the screen refresh
// that follows it with a clear of the draw targets.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/GraphicsD3D11CBuffer.h"
#include "Main/Windows/GraphicsD3D11DrawMode.h"
#include "Main/Windows/GraphicsD3D11Present.h"
#include "Main/Windows/GraphicsD3D11StateCache.h"

namespace Kovra {

int Graphics_D3D11_StateCache_ReapplyAll() {
    if (!D3D11Api_Device_Exists()) return 0;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    c.force = 1;
    c.changed = 1;
    Graphics_D3D11_StateCache_SetFogOn(c.fogOn);
    const win::D3D11_VIEWPORT viewport = c.viewport;
    Graphics_D3D11_StateCache_SetViewport(viewport);
    Graphics_D3D11_DrawMode_SetTexture(g_D3D11DrawMode.texture, g_D3D11DrawMode.textureView);
    Graphics_Device_FlushVertices(0);
    Graphics_D3D11_SamplerStates_Apply();
    Graphics_D3D11_RasterizerState_Apply();
    Graphics_D3D11_DepthStencilState_Apply();
    Graphics_D3D11_BlendState_Apply();
    if (c.engineFilterMode >= 0) Graphics_D3D11_StateCache_SetSamplerFilterMode(c.engineFilterMode);
    Graphics_D3D11_DrawMode_SelectPixelShader();
    Graphics_D3D11_StateCache_SetDepthEnable(c.depthDesc.DepthEnable);
    Graphics_D3D11_StateCache_SetDepthWrite(c.depthDesc.DepthWriteMask == 1 ? 1 : 0);
    Graphics_D3D11_StateCache_SetDepthFunc(static_cast<int>(c.depthDesc.DepthFunc));
    Graphics_D3D11_StateCache_SetDepthBias(c.rasterizerDesc.DepthBias);
    Graphics_D3D11_StateCache_SetFillMode(static_cast<int>(c.rasterizerDesc.FillMode));
    const win::UINT cull = c.rasterizerDesc.CullMode;
    Graphics_D3D11_StateCache_SetCullMode(cull == 2 ? 2 : cull == 3 ? 1 : 0);  // FRONT, BACK, NONE
    const MATERIAL_PARAMS material = c.material;
    Graphics_D3D11_StateCache_SetMaterial(material);
    Graphics_D3D11_StateCache_SetSpecularEnable(c.specularEnable);
    Graphics_D3D11_StateCache_SetDiffuseColorSource(c.diffuseFromVertex);
    Graphics_D3D11_StateCache_SetSpecularColorSource(c.specularFromVertex);
    D3D11Api_Context_IASetPrimitiveTopology(c.topology);
    for (D3D11_CBUFFER* buffer : g_D3D11StandardCBuffers)
        if (buffer) {
            buffer->dirty = 1;
            Graphics_D3D11_CBuffer_FlushToDevice(buffer);
        }
    // VS slots 0..3 take CB0..CB3, PS slots 0..3 take CB0, CB4, CB5, CB6; one slot per call.
    const int vs[4] = {0, 1, 2, 3}, ps[4] = {0, 4, 5, 6};
    for (int slot = 0; slot < 4; ++slot) {
        D3D11_CBUFFER* v = g_D3D11StandardCBuffers[vs[slot]];
        D3D11_CBUFFER* p = g_D3D11StandardCBuffers[ps[slot]];
        win::ID3D11Buffer* vb = v ? v->buffer : nullptr;
        win::ID3D11Buffer* pb = p ? p->buffer : nullptr;
        Graphics_D3D11_StateCache_SetVSConstantBuffers(slot, 1, &vb);
        Graphics_D3D11_StateCache_SetPSConstantBuffers(slot, 1, &pb);
    }
    c.force = 0;
    return 0;
}

int Graphics_D3D11_Screen_ReapplyAndClear() {
    Graphics_D3D11_StateCache_ReapplyAll();
    Graphics_D3D11_Screen_ClearTargets();
    return 0;
}

}  // namespace Kovra
