// Device loss and re-creation: the initial device state after every device creation, the two
// passes over the graph handles around a rebuild, and the forced re-application of the draw
// settings.
#include "Main/Windows/Direct3D11/DeviceLoss.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Movie/Movie.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/StateCache.h"

namespace Kovra {

namespace {

// Calls `visit` for every live graph, after its running load has ended.
template <class Visit>
void ForEachGraph(Visit visit) {
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_GRAPH];
    // Before the graph handle type is registered there is nothing to visit, so both passes then do
    // no work here.
    if (!table.registered || !table.slots) return;
    for (int i = table.lowestUsed; i <= table.highestUsed && i < table.maxCount; ++i) {
        HANDLE_ENTRY_HEADER* header = table.slots[i];
        // Freed handles leave holes between the lowest and highest used slot.
        if (!header) continue;
        // A load still running could be filling the same image, so it must end before the visitor
        // releases or creates textures. The cast below relies on the header being at the start of
        // the graph entry.
        Handle_Entry_WaitAsyncLoad(header->handle);
        visit(reinterpret_cast<GRAPH_ENTRY*>(header));
    }
}

}  // namespace

// Sends the cached state to the device again by feeding each cached value back to its own setter.
// Since value and cache are equal, the setters need `force` to act at all; it is therefore raised
// for the whole pass and dropped at the end.
void Graphics_D3D11_StateCache_ReapplyAll() {
    if (!D3D11Api_Device_Exists()) return;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    c.force = 1;
    c.changed = 1;
    Graphics_D3D11_StateCache_SetViewport(c.viewport);
    Graphics_D3D11_DrawMode_SetTexture(g_D3D11DrawMode.texture, g_D3D11DrawMode.textureView);
    Graphics_Device_FlushVertices(0);
    Graphics_D3D11_SamplerStates_Apply();
    Graphics_D3D11_RasterizerState_Apply();
    Graphics_D3D11_DepthStencilState_Apply();
    Graphics_D3D11_BlendState_Apply();
    // A negative mode means that none is recorded, and the sampler filters are then left as they
    // are.
    if (c.engineFilterMode >= 0) Graphics_D3D11_StateCache_SetSamplerFilterMode(c.engineFilterMode);
    Graphics_D3D11_DrawMode_SelectPixelShader();
    Graphics_D3D11_StateCache_SetDepthWrite(c.depthDesc.DepthWriteMask == 1 ? 1 : 0);
    c.depthChanged = c.rasterizerChanged = 1;
    const win::UINT cull = c.rasterizerDesc.CullMode;
    // Translates Direct3D's cull mode back to the setter's numbering: back (3) becomes 1, front
    // (2) stays 2, and none (1) becomes 0.
    Graphics_D3D11_StateCache_SetCullMode(cull == 2 ? 2 : cull == 3 ? 1 : 0);
    Graphics_D3D11_StateCache_SetMaterial(c.material);
    Graphics_D3D11_StateCache_SetSpecularEnable(c.specularEnable);
    Graphics_D3D11_StateCache_SetDiffuseColorSource(c.diffuseFromVertex);
    Graphics_D3D11_StateCache_SetSpecularColorSource(c.specularFromVertex);
    // Topology 0 is Direct3D's undefined value, so it is not sent.
    if (c.topology) D3D11Api_Context_IASetPrimitiveTopology(c.topology);
    for (D3D11_CBUFFER* buffer : g_D3D11StandardCBuffers)
        if (buffer) {
            // The flush skips a buffer that is not dirty, so each one is marked first; afterwards
            // the device buffer matches the system copy whatever it held before.
            buffer->dirty = 1;
            Graphics_D3D11_CBuffer_FlushToDevice(buffer);
        }
    // Vertex slots 0-3 take CB0-CB3, pixel slots 0-3 take CB0, CB4, CB5, CB6.
    static const int kVertexSlots[4] = {0, 1, 2, 3}, kPixelSlots[4] = {0, 4, 5, 6};
    for (int slot = 0; slot < 4; ++slot) {
        D3D11_CBUFFER* vs = g_D3D11StandardCBuffers[kVertexSlots[slot]];
        D3D11_CBUFFER* ps = g_D3D11StandardCBuffers[kPixelSlots[slot]];
        // An entry of the standard set that was not created leaves its slot untouched.
        if (vs) Graphics_D3D11_StateCache_SetVSConstantBuffers(slot, 1, &vs->buffer);
        if (ps) Graphics_D3D11_StateCache_SetPSConstantBuffers(slot, 1, &ps->buffer);
    }
    c.force = 0;
}

// Runs in three steps: the state cache is initialised, the defaults are written through the
// setters under `force`, and then everything is sent once more. It needs a device and returns -1
// without one.
int Graphics_D3D11_Device_SetInitialState() {
    if (!D3D11Api_Device_Exists()) return -1;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    ImageFilter_ResetShaderTable();
    // Has to precede the setters below, which put their defaults into the cache that this
    // initialises.
    Graphics_D3D11_StateCache_Initialize();
    for (int stage = 0; stage < GRAPHICS_TEXTURE_STAGES; ++stage) {
        // Only an unset mode (0) becomes 3, Direct3D's number for clamp; a mode chosen before a
        // rebuild survives it.
        if (g_Graphics.addressU[stage] == 0) g_Graphics.addressU[stage] = 3;
        if (g_Graphics.addressV[stage] == 0) g_Graphics.addressV[stage] = 3;
        if (g_Graphics.addressW[stage] == 0) g_Graphics.addressW[stage] = 3;
    }
    Graphics_D3D11_Batch_Reset();
    c.force = 1;
    Graphics_D3D11_StateCache_SetSamplerFilterMode(0);
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    Graphics_D3D11_StateCache_SetTextureTransform(0, nullptr);
    const MATERIAL_PARAMS material{{0.8f, 0.8f, 0.8f, 1.0f}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, {0, 0, 0, 0}, 20.0f};
    Graphics_D3D11_StateCache_SetMaterial(material);
    Graphics_D3D11_StateCache_SetLighting(1);
    Graphics_D3D11_StateCache_SetFogOn(0);
    c.fogMode = 0;
    Graphics_D3D11_StateCache_SetAmbient(0);
    c.fogDensity = 1.0f;
    Graphics_D3D11_StateCache_SetFogStartEnd(0.0f, 1.0f);
    Graphics_D3D11_StateCache_RefreshLightColors();
    Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(g_Graphics.screenWidth),
                                              static_cast<float>(g_Graphics.screenHeight));
    const D3D11_SWAPCHAIN_ENTRY& chain = g_D3D11SwapChains[0];
    // Without a swap chain buffer no render target is chosen here, and the rest of the state is
    // still set up.
    if (chain.used && chain.buffer) Graphics_D3D11_StateCache_SetRenderTarget(chain.buffer, chain.targetView, 0);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_TOPOLOGY_TRIANGLELIST);
    c.force = 0;
    // Raises and drops `force` itself, so clearing it just before is no obstacle.
    Graphics_D3D11_StateCache_ReapplyAll();
    c.changed = 1;
    // Set last, so that all four groups of state objects count as pending whatever the calls above
    // did to their flags.
    c.rasterizerChanged = c.depthChanged = c.blendChanged = c.samplersChanged = 1;
    return 0;
}

// First pass of a rebuild: the textures go but the graph entries and images stay, so the handles
// remain valid and the second pass can fill the same images again.
int Graphics_D3D11_Handles_ReleaseDeviceObjects() {
    ForEachGraph([](GRAPH_ENTRY* graph) {
        if (graph->image) Graphics_Device_ReleaseImageTextures(graph->image);
        // Both -1 and 0 mean that the graph has no movie.
        if (graph->movie != -1 && graph->movie != 0) Movie_Handle_MarkSurfaceLost(graph->movie);
    });
    Graphics_D3D11_Handles_ReleaseShaderObjects();
    // Nothing kept may point at a released object any more.
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    // The cache is cleared only after the releases. A stale pointer here could equal that of a new
    // object at the same address and make it seem already bound.
    for (auto& view : c.psResources) view = nullptr;
    c.inputLayout = nullptr;
    c.vertexBuffer = nullptr;
    c.vertexShader = nullptr;
    c.pixelShader = nullptr;
    for (int i = 0; i < D3D11_RENDER_TARGET_SLOTS; ++i) {
        c.targetTexture[i] = nullptr;
        c.targetView[i] = nullptr;
        c.targetDesc[i] = {};
    }
    c.depthTexture = nullptr;
    c.depthView = nullptr;
    g_D3D11DrawMode.texture = g_D3D11DrawMode.blendTexture = nullptr;
    g_D3D11DrawMode.textureView = g_D3D11DrawMode.blendTextureView = nullptr;
    return 0;
}

// Second pass of a rebuild, for which a new device must exist. It walks the graph handles as the
// release pass does and gives each one that has an image its textures again, then does the same
// for the shader objects.
int Graphics_D3D11_Device_RecreateHandleObjects() {
    ForEachGraph([](GRAPH_ENTRY* graph) {
        if (graph->image) Graphics_Device_CreateImageTextures(graph->image, 0);
    });
    Graphics_D3D11_Handles_RecreateShaderObjects();
    return 0;
}

// Restores the draw settings after a rebuild from two sources that outlive the device: the state
// cache and the core's own record. As in the full re-application, `force` makes the setters accept
// values they already hold; -1 without a device.
int Graphics_D3D11_StateCache_ReapplyDrawSettings() {
    if (!D3D11Api_Device_Exists()) return -1;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    // Vertices pending from before the rebuild belong to objects that are gone.
    g_D3D11Batch.count = 0;
    g_D3D11Batch.writePosition = g_D3D11BatchVertices;
    c.force = 1;
    c.changed = 1;
    if (m.texture) Graphics_Device_FlushVertices(0);
    m.texture = nullptr;
    m.textureView = nullptr;
    m.alphaThreshold = m.useTextureAlpha = 0;
    m.blendTexture = nullptr;
    m.blendTextureView = nullptr;
    Graphics_D3D11_DrawMode_SetBlendMode(g_Graphics.blendMode, 0, 0);
    Graphics_D3D11_DrawMode_SetAlphaTest(m.alphaTestMode, m.alphaTestRef);
    // Direct3D accepts an anisotropy from 1 to 16, so an unset 0 becomes 1 while 16 is passed as
    // it is.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(c.maxAnisotropyAll < 1 ? 1 : c.maxAnisotropyAll, -1);
    for (int i = 0; i < D3D11_SAMPLER_SLOTS; ++i) {
        Graphics_D3D11_StateCache_SetTextureAddressU(static_cast<int>(c.samplerDesc[i].AddressU), i);
        Graphics_D3D11_StateCache_SetTextureAddressV(static_cast<int>(c.samplerDesc[i].AddressV), i);
        Graphics_D3D11_StateCache_SetTextureAddressW(static_cast<int>(c.samplerDesc[i].AddressW), i);
    }
    Graphics_D3D11_StateCache_SetTextureTransform(c.textureTransformUse, &c.textureTransform);
    // An undefined topology (0) becomes a triangle list here, the topology of all batched draws.
    D3D11Api_Context_IASetPrimitiveTopology(c.topology ? c.topology : D3D11_TOPOLOGY_TRIANGLELIST);
    Graphics_D3D11_StateCache_SetDepthEnable(c.depthDesc.DepthEnable);
    // Direct3D's write mask is 0 for none and 1 for all, so it serves directly as the setter's
    // on/off value.
    Graphics_D3D11_StateCache_SetDepthWrite(static_cast<int>(c.depthDesc.DepthWriteMask));
    Graphics_D3D11_StateCache_SetDepthFunc(static_cast<int>(c.depthDesc.DepthFunc));
    Graphics_D3D11_StateCache_SetDepthBias(c.rasterizerDesc.DepthBias);
    const win::UINT cull = c.rasterizerDesc.CullMode;
    // The same translation as in the full re-application: 3 becomes 1, 2 stays 2, anything else
    // becomes 0.
    Graphics_D3D11_StateCache_SetCullMode(cull == 3 ? 1 : cull == 2 ? 2 : 0);
    Graphics_D3D11_StateCache_SetAmbient(c.ambientColor);
    Graphics_D3D11_StateCache_SetFogStartEnd(c.fogStart, c.fogEnd);
    Graphics_D3D11_StateCache_WriteFogConstants();
    // The matrices come from the core rather than the cache; each function is handed the core's
    // own stored matrix, so the values stay the same and only their effect on the renderer is
    // renewed.
    Graphics_SetWorldMatrix(&g_Graphics.world.d);
    Graphics_SetViewMatrix(&g_Graphics.view.d);
    Graphics_SetProjectionFromMatrix(&g_Graphics.projection.d);
    Graphics_SetViewportMatrix(&g_Graphics.viewport.d);
    Graphics_D3D11_StateCache_RefreshLightColors();
    Graphics_D3D11_StateCache_SetLighting(c.lighting);
    // Disabled lights are restored too, so that one switched on later already has its parameters.
    for (int i = 0; i < D3D11_LIGHT_COUNT; ++i) {
        Graphics_D3D11_StateCache_SetLight(i, c.lights[i]);
        Graphics_D3D11_StateCache_LightEnable(i, c.lightEnabled[i]);
    }
    c.force = 0;
    // Comes last because it sends what the setters above have just put into the cache, including
    // the constant buffers.
    Graphics_D3D11_StateCache_ReapplyAll();
    return 0;
}

}  // namespace Kovra
