// The draw preparation: the graphics core's draw settings and a draw's flag word into the cached
// setters, in twelve steps, each comparing with what is kept first.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/StateCache.h"

namespace Kovra {

namespace {

// Brings the cached device state in line with the graphics core's settings and the flag word of
// the draw about to happen. A draw goes through the conditional entry, directly or by way of the
// untextured one, and the full preparation runs only if a setting, the cache or the flags changed.
// Most steps compare first and call a setter on a difference, so equal state doesn't break up the
// batch. The remaining functions supply what draws need beforehand: the batch colour, shape
// colours multiplied by it, and the flags that describe an image.
constexpr int kClamp = 3, kCullNone = 1;

// A change of a kept description without its setter: flush, store, mark the object and the cache.
template <class T, class V>
void InPlace(T& field, V value, int& objectChanged) {
    // The equality test comes before the flush, so an unchanged field costs nothing. The force
    // flag plays no part here.
    if (field == static_cast<T>(value) || !D3D11Api_Device_Exists()) return;
    Graphics_Device_FlushVertices(0);
    field = static_cast<T>(value);
    objectChanged = 1;
    g_D3D11StateCache.changed = 1;
}

}  // namespace

void Graphics_D3D11_PrepareDrawState(int flags) {
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    const GRAPHICS_STATE& g = g_Graphics;
    // 1.
    c.changed = 0;
    // Both flags are cleared before the steps. A step that changes something can raise the cache
    // flag again, and the next conditional call then runs the steps once more; clearing at the end
    // would lose that.
    g_Graphics.drawSettingsChanged = 0;
    // 2. Lighting and material.
    if ((flags & D3D11_DRAW_LIGHTING) && !g.lightingDisabled) {
        if (g.lightsChanged) Graphics_ApplyLights();
        else if (!c.lighting) Graphics_D3D11_StateCache_SetLighting(1);
        // A changed material stays pending through unlit draws, because this branch is the only
        // place here that clears its flag.
        if (g.materialChanged) {
            g_Graphics.materialChanged = 0;
            Graphics_D3D11_StateCache_SetMaterial(g.material);
        }
        // The core keeps no vertex-colour switches: diffuse and specular come from the vertices.
        if (!c.diffuseFromVertex) Graphics_D3D11_StateCache_SetDiffuseColorSource(1);
        if (!c.specularFromVertex) Graphics_D3D11_StateCache_SetSpecularColorSource(1);
    } else if (c.lighting) {
        Graphics_D3D11_StateCache_SetLighting(0);
    }
    // 3. Specular (the core has no setting that disables it).
    const int specular = (flags & D3D11_DRAW_SPECULAR) ? 1 : 0;
    if (c.specularEnable != specular) Graphics_D3D11_StateCache_SetSpecularEnable(specular);
    // 4. Depth.
    const DEPTH_SETTINGS& depth = (flags & D3D11_DRAW_DEPTH_3D) ? g.depth3D : g.depth2D;
    // Depth has to be settled before step 7, since the pixel shader selection reads the depth
    // enable from the cache.
    if (depth.zEnable) {
        if (!c.depthDesc.DepthEnable) Graphics_D3D11_StateCache_SetDepthEnable(1);
        if (static_cast<int>(c.depthDesc.DepthWriteMask) != (depth.zWrite ? 1 : 0))
            Graphics_D3D11_StateCache_SetDepthWrite(depth.zWrite);
        if (static_cast<int>(c.depthDesc.DepthFunc) != depth.zFunction) Graphics_D3D11_StateCache_SetDepthFunc(depth.zFunction);
        if (c.rasterizerDesc.DepthBias != depth.depthBias) Graphics_D3D11_StateCache_SetDepthBias(depth.depthBias);
    } else {
        if (c.depthDesc.DepthEnable) Graphics_D3D11_StateCache_SetDepthEnable(0);
        // Writing is turned off together with testing. When depth comes back, the mask differs
        // from the setting if writing is wanted, and the setter restores it.
        InPlace(c.depthDesc.DepthWriteMask, 0, c.depthChanged);
    }
    // 5. Fill mode.
    if (g.fillMode == 2 || g.fillMode == 3) InPlace(c.rasterizerDesc.FillMode, g.fillMode, c.rasterizerChanged);
    // 6. Fog of the 3D shader choice.
    const int fog = (flags & D3D11_DRAW_FOG) ? (g.fogEnabled ? 1 : 0) : 0;
    if (c.fogOn != fog) Graphics_D3D11_StateCache_SetFogOn(fog);
    // 7. Blend mode, alpha test and pixel shader.
    if (!(flags & D3D11_DRAW_KEEP_BLEND)) {
        // Both stay 0 unless the draw is textured and transparent and its image has alpha or a
        // key, so an opaque draw ignores the image's alpha.
        int keyed = 0, textureAlpha = 0;
        const int transparentTextured = D3D11_DRAW_TEXTURED | D3D11_DRAW_TRANSPARENT;
        if ((flags & transparentTextured) == transparentTextured &&
            (flags & (D3D11_DRAW_IMAGE_ALPHA | D3D11_DRAW_IMAGE_KEYED))) {
            // In these cases the alpha is blended even for an image that is only keyed. Otherwise
            // each image flag maps to its own setting: a keyed image without alpha, drawn
            // pixel-exact in REPLACE, gives keyed 1 and textureAlpha 0, which becomes the test
            // against 16 with no blending.
            if ((g.blendMode != BLENDING_REPLACE && g.blendMode != 8) ||
                (!(flags & D3D11_DRAW_PIXEL_EXACT) && g.textureFilter == 1)) {
                textureAlpha = 1;
            } else {
                keyed = (flags & D3D11_DRAW_IMAGE_KEYED) ? 1 : 0;
                textureAlpha = (flags & D3D11_DRAW_IMAGE_ALPHA) ? 1 : 0;
            }
        }
        // The core keeps no ignore-texture-colour switch: the texture's colour is always used.
        if (m.ignoreTextureColor) Graphics_D3D11_DrawMode_SetIgnoreTextureColor(0);
        if (m.blendMode != g.blendMode || m.alphaThreshold != keyed || m.useTextureAlpha != textureAlpha)
            Graphics_D3D11_DrawMode_SetBlendMode(g.blendMode, keyed, textureAlpha);
        // These comparisons stand in front of the setters' own, so a forced cache doesn't make
        // this step resend equal values.
        if (m.alphaTestMode != g.alphaTestMode || m.alphaTestRef != g.alphaTestReference)
            Graphics_D3D11_DrawMode_SetAlphaTest(g.alphaTestMode, g.alphaTestReference);
        // Runs after the setters above so that one selection covers all their changes. The last
        // condition selects again when programmable shaders are in use and the cache holds no
        // pixel shader.
        if (m.drawModeChanged || m.textureChanged || (g.programmableShaders && !c.pixelShader))
            Graphics_D3D11_DrawMode_SelectPixelShader();
    }
    // 8. Texture filter and anisotropy.
    if (c.engineFilterMode != g.textureFilter) Graphics_D3D11_StateCache_SetSamplerFilterMode(g.textureFilter);
    // A setting below 1 is compared as 1; otherwise a setting of 0 would never match a cached 1
    // and would be sent on each preparation.
    if (c.maxAnisotropyAll != (g.maxAnisotropy < 1 ? 1 : g.maxAnisotropy))
        Graphics_D3D11_StateCache_SetMaxAnisotropy(g.maxAnisotropy, -1);
    // 9. Cull mode (the core keeps none of its own: none either way).
    if (flags & D3D11_DRAW_CULL) {
        // The setter takes 0 where the description holds 1, the Direct3D 11 value for no culling.
        if (c.rasterizerDesc.CullMode != static_cast<win::UINT>(kCullNone)) Graphics_D3D11_StateCache_SetCullMode(0);
    } else {
        InPlace(c.rasterizerDesc.CullMode, kCullNone, c.rasterizerChanged);
    }
    // 10. The core keeps no texture transform: the identity set at start-up stays.
    // 11. Address modes.
    if (flags & D3D11_DRAW_ADDRESS_MODES) {
        for (int i = 0; i < D3D11_SAMPLER_SLOTS; ++i) {
            const int u = g.addressU[i], v = g.addressV[i];
            const win::D3D11_SAMPLER_DESC& d = c.samplerDesc[i];
            // Equal modes go out in one call for both axes; differing ones are sent only for the
            // axis that changed.
            if (u == v) {
                if (static_cast<int>(d.AddressU) != u || static_cast<int>(d.AddressV) != v)
                    Graphics_D3D11_StateCache_SetTextureAddress(u, i);
            } else {
                if (static_cast<int>(d.AddressU) != u) Graphics_D3D11_StateCache_SetTextureAddressU(u, i);
                if (static_cast<int>(d.AddressV) != v) Graphics_D3D11_StateCache_SetTextureAddressV(v, i);
            }
        }
    } else {
        // Only slots 0 to 3 return to clamping; a slot beyond them keeps its last address modes.
        for (int i = 0; i < 4; ++i)
            if (c.samplerDesc[i].AddressU != static_cast<win::UINT>(kClamp) ||
                c.samplerDesc[i].AddressV != static_cast<win::UINT>(kClamp))
                Graphics_D3D11_StateCache_SetTextureAddress(kClamp, i);
    }
    // 12.
    m.lastDrawFlags = flags;
}

// The flag word counts as a setting too: two draws with the same core settings but different flags
// need different state.
void Graphics_D3D11_PrepareDrawStateIfNeeded(int flags) {
    if (g_Graphics.drawSettingsChanged || g_D3D11StateCache.changed || g_D3D11DrawMode.lastDrawFlags != flags)
        Graphics_D3D11_PrepareDrawState(flags);
}

void Graphics_D3D11_SetUntexturedState(int flags) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    // The texture is dropped before the preparation, so that the selection sees none and picks an
    // untextured shader and vertex kind 0. A forced cache takes this path even when no texture is
    // set. The blend texture is left as it is.
    if (m.texture || g_D3D11StateCache.force) {
        Graphics_Device_FlushVertices(0);
        if (m.texture) m.drawModeChanged = 1;
        m.texture = nullptr;
        m.textureView = nullptr;
        m.textureChanged = 1;
        g_D3D11StateCache.changed = 1;
    }
    Graphics_D3D11_PrepareDrawStateIfNeeded(flags);
}

// Multiplies each channel by the batch colour and takes the alpha from it, so the batch colour
// must be up to date first. Division truncates: red 200 with a batch red of 128 gives 25600 / 255
// = 100, while 255 leaves a channel unchanged. The result keeps the byte order of the batch
// colour.
uint32_t Graphics_D3D11_ShapeColor(uint32_t color) {
    int red = 0, green = 0, blue = 0;
    BaseImage_SplitScreenColor(color, &red, &green, &blue);
    const uint32_t packed = g_D3D11Batch.color;
    const bool bgra = g_Graphics.vertexColorBgra != 0;
    const uint32_t pr = bgra ? packed >> 16 & 0xFF : packed & 0xFF, pg = packed >> 8 & 0xFF,
                   pb = bgra ? packed & 0xFF : packed >> 16 & 0xFF, alpha = packed >> 24;
    const uint32_t r = static_cast<uint32_t>(red) * pr / 255, gr = static_cast<uint32_t>(green) * pg / 255,
                   b = static_cast<uint32_t>(blue) * pb / 255;
    return bgra ? alpha << 24 | r << 16 | gr << 8 | b : alpha << 24 | b << 16 | gr << 8 | r;
}

int Graphics_D3D11_Device_UpdateDrawColor() {
    g_D3D11Batch.color = Graphics_D3D11_DrawColor_PackVertexColor();
    return 0;
}

int Graphics_D3D11_ImageFlags(const GRAPH_ENTRY* graph) {
    // A missing entry or image counts as having neither alpha nor key.
    if (!graph || !graph->image) return 0;
    return (graph->image->request.alpha ? D3D11_DRAW_IMAGE_ALPHA : 0) |
           (graph->image->request.useTransparent ? D3D11_DRAW_IMAGE_KEYED : 0);
}

}  // namespace Kovra
