// Draw mode: its setters, the translation into preset, alpha test, factor colour and base pixel
// shader, and the vertex colour packing.
#include "Main/Windows/Direct3D11/DrawMode.h"

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"

namespace Kovra {

// Keeps the fixed-function draw settings in one global record and turns them into Direct3D 11
// state. The setters share one path: compare with the kept value, flush the queued vertices,
// store, then raise flags. Those flags make the draw preparation call the pixel shader selection,
// which clears them, runs the pure translation over the record, and hands the result to the state
// cache and the batch. Because queued vertices belong to the old settings, the flush has to come
// before the store. The vertex colour packing stands apart and reads only the graphics core's
// settings.
D3D11_DRAW_MODE g_D3D11DrawMode = [] {
    D3D11_DRAW_MODE mode{};
    // Zero would count as an explicit test, because the translation takes only -1 as the default.
    mode.alphaTestMode = -1;
    return mode;
}();

namespace {

constexpr int kCompareGreater = 5, kCompareGreaterEqual = 7;

// The setters' common start: -1 without a device, 1 when there is nothing to do, else 0 after
// flushing the batch (unless `noFlushWhenForced` and forced).
int Begin(bool unchanged, bool noFlushWhenForced = false) {
    // The device check comes first, so without a device nothing is stored, whatever the force flag
    // says. The setters turn the result 1 into 0, so their callers can't tell an unchanged value
    // from a stored one.
    if (!D3D11Api_Device_Exists()) return -1;
    const int force = g_D3D11StateCache.force;
    if (unchanged && !force) return 1;
    if (!(noFlushWhenForced && force)) Graphics_Device_FlushVertices(0);
    return 0;
}

// The draw-mode flag makes the preparation select the pixel shader again; the cache flag makes it
// run at all. Returns 0 so that a setter can end with it.
int Changed() {
    g_D3D11DrawMode.drawModeChanged = 1;
    g_D3D11StateCache.changed = 1;
    return 0;
}

}  // namespace

void Graphics_D3D11_DrawMode_WipeScaleOffset(int range, int border, float* scale, float* offset) {
    // Per class of range: scale, N (the top of the border's scale), H (where the offset turns from
    // negative to positive) and the multiplier of the positive side.
    int n, h, m;
    if (range <= 64) {
        *scale = 4.0f, n = 1280, h = 1024, m = 64;
    } else if (range <= 128) {
        *scale = 2.0f, n = 768, h = 512, m = 128;
    } else {
        *scale = 1.0f, n = 512, h = 256, m = 255;
    }
    // The border runs backwards: 0 gives u = n and 255 gives u = 0, where the offset is -1. With
    // range 64 and border 128, u = 1280 - 642 = 638, which is below 1024, so the offset is -(255 -
    // 158) / 255, about -0.38. At border 0 the same range gives (1280 - 1024) * 64 / 256 = 64, an
    // offset of 64 / 255. The divisions are integer ones, so their order matters.
    const int u = n - border * n / 255;
    *offset = u < h ? -static_cast<float>(255 - u * 255 / h) / 255.0f : static_cast<float>((u - h) * m / 256) / 255.0f;
}

// Reads only its arguments and the preset table, so it can be run without touching device state.
// The preset is settled first, since the kind and the default alpha test follow from its row.
void Graphics_D3D11_DrawMode_Compute(const D3D11_DRAW_MODE& mode, int targetHasAlpha, int depthEnabled,
                                     D3D11_PIXEL_SELECTION* out) {
    D3D11_PIXEL_SELECTION s{};
    const bool textured = mode.texture != nullptr, blended = mode.blendTexture != nullptr;
    const int type = mode.blendTextureType;

    // Apart from SUBTRACT and REPLACE, the blend mode is itself the row number in the preset
    // table.
    int preset = mode.blendMode;
    if (preset == BLENDING_SUBTRACT) {
        preset = 16;
    } else if (preset == BLENDING_REPLACE) {
        preset = targetHasAlpha ? 14 : 0;
        const bool anyAlpha = mode.useTextureAlpha || mode.alphaThreshold;
        // REPLACE changes to row 1 when alpha has to take effect: with a wipe, with a blend
        // texture plus either alpha setting, or with texture alpha alone. A threshold without a
        // blend texture keeps row 14 or 0, since its alpha test does the work.
        if (textured && ((blended && type == 1) || (blended && anyAlpha) || (!blended && mode.useTextureAlpha))) preset = 1;
    }
    s.kind = D3D11_BLEND_PRESET_TABLE[preset].kind;
    const bool blendOn = D3D11_BLEND_PRESET_TABLE[preset].target.BlendEnable != 0;

    // An explicit alpha test; returns false for the default.
    const auto explicitTest = [&] {
        if (mode.alphaTestMode == -1) return false;
        s.alphaTestMode = mode.alphaTestMode;
        s.alphaTestRef = mode.alphaTestRef;
        // GREATER runs with the check bit at 0; another comparison sets the bit, which selects the
        // neighbouring shader.
        s.alphaCheck = mode.alphaTestMode != kCompareGreater;
        return true;
    };
    // No test: every pixel passes GREATER against -1.
    s.alphaTestMode = kCompareGreater;
    s.alphaTestRef = -1;
    const auto greaterThan = [&](int reference) {
        s.alphaTestMode = kCompareGreater;
        s.alphaTestRef = reference;
        s.alphaCheck = 0;
    };

    if (!textured) {
        s.vertexKind = 0;
        explicitTest();
        s.shaderIndex = s.kind * 2 + s.alphaCheck;
    } else {
        // Texture alpha is ignored only when nothing needs it. Depth testing without a blend
        // texture keeps it even if both alpha settings are off.
        const int ignoreAlpha = mode.useTextureAlpha || mode.alphaThreshold || (depthEnabled && !blended) ? 0 : 1;
        const int ignoreColor = mode.ignoreTextureColor ? 1 : 0;
        int block = 0;
        s.textured = 1;
        if (!blended) {
            s.vertexKind = 1;
            s.viewCount = 1;
            if (!explicitTest()) {
                // The comparison is strict: an alpha of 16 is rejected and 17 passes.
                if (mode.alphaThreshold) greaterThan(16);
                else if (blendOn && D3D11_BLEND_PRESET_TABLE[preset].defaultAlphaTest) greaterThan(0);
            }
        } else {
            s.vertexKind = 2;
            s.viewCount = 2;
            block = type + 1;
            if (type == 0) {
                if (!explicitTest() && (mode.alphaThreshold || blendOn || mode.useTextureAlpha)) greaterThan(0);
                s.hasFactor = 1;
                s.factor[0] = s.factor[1] = s.factor[2] = 1.0f;
                s.factor[3] = static_cast<float>(mode.crossfadeParam) / 255.0f;
            } else if (type == 1) {
                // The wipe branch doesn't consult the explicit alpha test. A hard edge sets its
                // own comparison, and a soft one keeps the test that passes everything.
                s.drawNothing = mode.wipeBorderParam == 255;
                s.hasFactor = 1;
                if (mode.wipeBorderRange <= 1) {
                    // A hard edge: no blending, keep the blend texture's values at or above the border.
                    preset = 0;
                    s.alphaTestMode = kCompareGreaterEqual;
                    // At border 0 a reference of 0 would pass every value, so with texture alpha
                    // in use it becomes 1 and a value of 0 is rejected. The kind still comes from
                    // the row chosen before the preset was set to 0.
                    s.alphaTestRef = mode.wipeBorderParam == 0 && (mode.useTextureAlpha || mode.alphaThreshold)
                                         ? 1
                                         : mode.wipeBorderParam;
                    s.alphaCheck = 1;
                    s.factor[2] = 1.0f;
                } else {
                    Graphics_D3D11_DrawMode_WipeScaleOffset(mode.wipeBorderRange, mode.wipeBorderParam, &s.factor[2],
                                                            &s.factor[3]);
                }
            } else {
                if (!explicitTest() && blendOn) greaterThan(0);
            }
        }
        // Each block has 56 entries, eight for each kind, and the three low bits are the switches.
        // A wipe (block 2) of kind 0 with alpha ignored and the check on gives 112 + 0 + 0 + 2 + 1
        // = 115.
        s.shaderIndex = block * 56 + s.kind * 8 + ignoreColor * 4 + ignoreAlpha * 2 + s.alphaCheck;
    }
    s.preset = preset;
    *out = s;
}

int Graphics_D3D11_DrawMode_SetBlendMode(int blendMode, int alphaThreshold, int useTextureAlpha) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    const int begin =
        Begin(m.blendMode == blendMode && m.alphaThreshold == alphaThreshold && m.useTextureAlpha == useTextureAlpha);
    if (begin) return begin < 0 ? -1 : 0;
    m.blendMode = blendMode;
    m.alphaThreshold = alphaThreshold;
    m.useTextureAlpha = useTextureAlpha;
    return Changed();
}

int Graphics_D3D11_DrawMode_SetAlphaTest(int mode, int reference) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    const int begin = Begin(m.alphaTestMode == mode && m.alphaTestRef == reference);
    if (begin) return begin < 0 ? -1 : 0;
    m.alphaTestMode = mode;
    m.alphaTestRef = reference;
    return Changed();
}

int Graphics_D3D11_DrawMode_SetIgnoreTextureColor(int flag) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    const int begin = Begin(m.ignoreTextureColor == flag);
    if (begin) return begin < 0 ? -1 : 0;
    m.ignoreTextureColor = flag;
    return Changed();
}

int Graphics_D3D11_DrawMode_SetTexture(win::ID3D11Texture2D* texture, win::ID3D11ShaderResourceView* view) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    const int begin = Begin(m.texture == texture && m.textureView == view, true);
    if (begin) return begin < 0 ? -1 : 0;
    // Swapping one texture for another leaves the draw-mode flag alone; the texture flag is enough
    // for the preparation to select again and send the new view.
    const bool presence = (m.texture == nullptr) != (texture == nullptr);
    m.texture = texture;
    m.textureView = view;
    m.textureChanged = 1;
    if (presence) m.drawModeChanged = 1;
    g_D3D11StateCache.changed = 1;
    return 0;
}

int Graphics_D3D11_DrawMode_SetBlendTexture(win::ID3D11Texture2D* texture, win::ID3D11ShaderResourceView* view, int width,
                                            int height) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    const int begin = Begin(m.blendTexture == texture, true);
    if (begin) return begin < 0 ? -1 : 0;
    const bool presence = (m.blendTexture == nullptr) != (texture == nullptr);
    m.blendTexture = texture;
    m.blendTextureView = view;
    // With a null texture the old size and reciprocals stay, which also avoids dividing by a zero
    // size.
    if (texture) {
        m.blendTextureWidth = static_cast<float>(width);
        m.blendTextureHeight = static_cast<float>(height);
        m.blendTextureRcpWidth = 1.0f / m.blendTextureWidth;
        m.blendTextureRcpHeight = 1.0f / m.blendTextureHeight;
    }
    m.textureChanged = 1;
    if (presence) m.drawModeChanged = 1;
    g_D3D11StateCache.changed = 1;
    return 0;
}

int Graphics_D3D11_DrawMode_SetBlendTextureParams(int type, const int* params) {
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    bool unchanged = m.blendTextureType == type;
    // The parameters are read only for types 0 and 1, so type 2 may come with a null pointer.
    // Values of the other type aren't compared and stay stored.
    if (type == 0) unchanged = unchanged && m.crossfadeParam == params[0];
    if (type == 1) unchanged = unchanged && m.wipeBorderParam == params[0] && m.wipeBorderRange == params[1];
    const int begin = Begin(unchanged, true);
    if (begin) return begin < 0 ? -1 : 0;
    if (type == 0) m.crossfadeParam = params[0];
    if (type == 1) {
        m.wipeBorderParam = params[0];
        m.wipeBorderRange = params[1];
    }
    m.blendTextureType = type;
    return Changed();
}

int Graphics_D3D11_DrawMode_SelectPixelShader() {
    if (!D3D11Api_Device_Exists()) return -1;
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    // Both flags are cleared before the translation, so the next preparation selects again only
    // after a new change.
    m.textureChanged = 0;
    m.drawModeChanged = 0;
    g_D3D11StateCache.changed = 1;
    D3D11_PIXEL_SELECTION s;
    Graphics_D3D11_DrawMode_Compute(m, g_Graphics.targetHasAlpha, g_D3D11StateCache.depthDesc.DepthEnable, &s);
    m.vertexKind = s.vertexKind;
    m.drawNothing = s.drawNothing;
    m.alphaCheck = s.alphaCheck;
    g_D3D11Batch.kind = s.vertexKind;
    g_D3D11Batch.drawNothing = s.drawNothing;
    // Vertices still queued would be overwritten from here on, so they must be flushed before the
    // selection.
    g_D3D11Batch.writePosition = g_D3D11BatchVertices;
    if (s.viewCount) {
        win::ID3D11ShaderResourceView* views[2] = {m.textureView, m.blendTextureView};
        Graphics_D3D11_StateCache_SetPSShaderResources(0, s.viewCount, views);
    }
    Graphics_D3D11_StateCache_SetAlphaTestRef(s.alphaTestRef);
    Graphics_D3D11_StateCache_SetAlphaTestMode(s.alphaTestMode);
    // Without a factor the last one sent stays in place, as do the bound views when no view is
    // needed.
    if (s.hasFactor) Graphics_D3D11_StateCache_SetFactorColor(s.factor);
    Graphics_D3D11_StateCache_SetBlendPreset(s.preset);
    Graphics_D3D11_StateCache_SetPixelShader(
        s.textured ? g_D3D11Shaders.textured[s.shaderIndex] : g_D3D11Shaders.untextured[s.shaderIndex], 1);
    return 0;
}

uint32_t Graphics_D3D11_DrawColor_PackVertexColor() {
    // The blend parameter is cut to its low byte. With parameter 128 and bright colour 0xFF8040, a
    // mode other than REPLACE gives 0x80FF8040 for blue-first layouts and 0x804080FF for the
    // others.
    const uint32_t alpha = g_Graphics.blendMode != BLENDING_REPLACE ? static_cast<uint32_t>(g_Graphics.blendParameter) & 0xFF : 255;
    const uint32_t bright = g_Graphics.brightColor;
    const uint32_t red = bright >> 16 & 0xFF, green = bright >> 8 & 0xFF, blue = bright & 0xFF;
    return g_Graphics.vertexColorBgra ? alpha << 24 | red << 16 | green << 8 | blue
                                      : alpha << 24 | blue << 16 | green << 8 | red;
}

}  // namespace Kovra
