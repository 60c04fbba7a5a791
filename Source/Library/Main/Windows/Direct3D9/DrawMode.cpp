// The Direct3D 9 draw mode: setters that record the draw settings and mark them dirty, and the
// application that computes one complete stage set-up from them (or takes a caller's) and sends
// what differs from the values last sent.
#include "Main/Windows/Direct3D9/DrawMode.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace Kovra {

using namespace d3d9;
using win::DWORD;

// These three globals are the state the functions here share. The setters write the wanted
// settings into g_D3D9DrawMode, flushing first and raising a dirty flag after.
// Graphics_D3D9_ApplyBlendAndTextureStages reads and clears the flags, and Send compares its
// result with g_D3D9BlendCache, which holds the values last sent.
D3D9_DRAW_MODE g_D3D9DrawMode{};
D3D9_BLEND_STATE_CACHE g_D3D9BlendCache{};
D3D9_BASE_SHADERS g_D3D9BaseShaders{};

namespace {

constexpr win::D3DRENDERSTATETYPE RS_ALPHATESTENABLE = 15, RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_ALPHAREF = 24,
                                  RS_ALPHAFUNC = 25, RS_ALPHABLENDENABLE = 27, RS_TEXTUREFACTOR = 60,
                                  RS_BLENDOP = 171, RS_SEPARATEALPHABLENDENABLE = 206, RS_SRCBLENDALPHA = 207,
                                  RS_DESTBLENDALPHA = 208, RS_BLENDOPALPHA = 209;
constexpr win::D3DTEXTURESTAGESTATETYPE TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_COLORARG2 = 3, TSS_ALPHAOP = 4,
                                        TSS_ALPHAARG1 = 5, TSS_ALPHAARG2 = 6, TSS_TEXCOORDINDEX = 11,
                                        TSS_RESULTARG = 28;
// It must differ from -1 as well, because the blend and stage senders read -1 as "leave this state
// alone".
constexpr int kNever = -2;  // a cache value no request has, so that the first is sent

bool HasDevice() { return D3D9Api_Device_Exists() != 0; }
// Setters call this before they store a new value, so vertices already queued are drawn with the
// old settings.
void Flush() { Graphics_Device_FlushVertices(0); }

win::IDirect3DTexture9* FirstTexture(HANDLE_ID handle) {
    GRAPH_ENTRY* graph = Graphics_GetGraphEntry(handle, 0);
    if (!graph || !graph->image || !graph->image->pieces) return nullptr;
    // Only the first piece's texture is used. A gap anywhere in the chain of graph, image, pieces
    // and texture objects ends in null, which binds no texture.
    auto* objects = static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
    return objects ? objects->texture : nullptr;
}

// A caller's stage texture field: a device texture, or a graph handle when resolving.
win::IDirect3DTexture9* StageTexture(intptr_t field, int resolve) {
    if (!resolve) return reinterpret_cast<win::IDirect3DTexture9*>(field);
    // Both 0 and -1 stand for "no texture" and are caught before the handle lookup.
    if (field == 0 || field == -1) return nullptr;
    return FirstTexture(static_cast<HANDLE_ID>(field));
}

// Each send also updates the cache entry, so the two stay in step as long as textures are bound
// through here. The comparison is by pointer only; force sends even an equal one.
void SetStageTexture(int stage, win::IDirect3DTexture9* texture, bool force) {
    if (!force && g_D3D9BlendCache.textures[stage] == texture) return;
    D3D9Api_Device_SetTexture(static_cast<DWORD>(stage), texture);
    g_D3D9BlendCache.textures[stage] = texture;
}

// Unlike the two senders below, this one has no "not sent" value: a -1 passed here would reach the
// device as 0xFFFFFFFF.
void SendRenderState(int& cached, int value, win::D3DRENDERSTATETYPE state, bool force) {
    if (!force && cached == value) return;
    D3D9Api_Device_SetRenderState(state, static_cast<DWORD>(value));
    cached = value;
}

// A blend value: -1 is not sent (under force the cached one is sent again when it is a real one).
void SendBlendValue(int& cached, int value, win::D3DRENDERSTATETYPE state, bool force) {
    if (value == -1) {
        // kNever is -2 and fails this test, so after a reset a forced pass does not send the
        // marker itself.
        if (force && cached > 1) D3D9Api_Device_SetRenderState(state, static_cast<DWORD>(cached));
        return;
    }
    SendRenderState(cached, value, state, force);
}

// A -1 is skipped even under force, and the cached value is not sent again in that case.
void SendStageState(int& cached, int value, int stage, win::D3DTEXTURESTAGESTATETYPE type, bool force) {
    if (value == -1 || (!force && cached == value)) return;
    D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(stage), type, static_cast<DWORD>(value));
    cached = value;
}

// A null shader returns the device to the fixed-function stages. The keep flag is recorded only
// when a shader is really sent; an unforced call with the shader already bound leaves the earlier
// flag in place.
void SetPixelShader(win::IDirect3DPixelShader9* shader, int keep, bool force) {
    D3D9_BLEND_STATE_CACHE& c = g_D3D9BlendCache;
    if (!force && c.pixelShader == shader) return;
    D3D9Api_Device_SetPixelShader(shader);
    c.pixelShader = shader;
    c.keepPixelShader = keep;
    g_D3D9Cache.changed = 1;
}

// The quick path: only the textures changed, the set-up stays.
void BindTexturesOnly(bool shaderPath) {
    const D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    if (!m.blendTexture) {
        SetStageTexture(0, m.texture, false);
    } else if (shaderPath) {
        SetStageTexture(0, m.texture, false);
        SetStageTexture(1, m.blendTexture, false);
    } else if (m.blendTextureType == 0) {
        SetStageTexture(0, m.blendTexture, false);
        SetStageTexture(1, m.texture, false);
        SetStageTexture(3, m.texture, false);
    } else if (m.blendTextureType == 1) {
        SetStageTexture(0, m.blendTexture, false);
        // The image's stage depends on textureAlpha in the same way as imageStage in Compute, and
        // the two must stay equal.
        SetStageTexture(m.textureAlpha == 1 ? 2 : 1, m.texture, false);
    } else {
        SetStageTexture(0, m.texture, false);
        SetStageTexture(1, m.blendTexture, false);
    }
}

// The caller zero-initialises this and sets shaderPath before Compute, which leaves unused
// textures and the shader at null. The textures are kept apart from setup.stages because the
// texture field there may hold a handle instead of a pointer. c5 counts only when specialC5 is
// set; otherwise Send derives the constant from textureFactor.
struct Computed {
    D3D9_STAGE_SETUP setup;
    win::IDirect3DTexture9* textures[16];
    win::IDirect3DPixelShader9* shader;
    bool shaderPath;
    bool specialC5;
    float c5[4];
};

void CopyStages(Computed& out, const D3D9_STAGE_RECORD& record) {
    std::memcpy(out.setup.stages, record.stages, sizeof(record.stages));
    // A record carries its stage count in the texture field of stage 0. A 2 there becomes
    // stageCount 2, and the field is then cleared so that it cannot be taken for a texture.
    out.setup.stageCount = static_cast<uint32_t>(record.stages[0].texture);
    out.setup.stages[0].texture = 0;
}

// Steps 2 to 7: the whole set-up from the draw mode.
void Compute(Computed& out) {
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    D3D9_STAGE_SETUP& s = out.setup;
    s.textureFactor = 0xFFFFFFFF;
    s.separateAlphaBlendEnable = 0;
    s.srcBlendAlpha = s.destBlendAlpha = s.blendOpAlpha = -1;
    // Starting from the cached values means that a branch which needs no alpha test causes no
    // unforced send of the reference or function.
    s.alphaRef = g_D3D9BlendCache.alphaRef;
    s.alphaFunc = g_D3D9BlendCache.alphaFunc;

    // The effective mode. A target with alpha turns mode 0 into 14 first; the texture-alpha
    // rule then applies only to a mode that is still 0.
    int mode = std::clamp(m.blendMode, 0, 22);
    if (mode == 0 && g_Graphics.targetHasAlpha) mode = 14;
    if (mode == 0 && m.texture) {
        // With textureAlpha 0 and alphaThreshold 1, mode 0 stays 0 when there is no blend texture
        // but becomes 1 in a cross-fade. A blend texture of type 1 always turns it into 1.
        const bool alphaFlag = m.textureAlpha == 1 || m.alphaThreshold == 1;
        if (!m.blendTexture ? m.textureAlpha == 1 : (m.blendTextureType == 1 || alphaFlag)) mode = 1;
    }
    // After this line mode 3 is left only when g_D3D9.blendOp is 0, so the special untextured
    // record for mode 3 below is used only then.
    if (mode == 3 && g_D3D9.blendOp) mode = 16;
    const D3D9_BLENDPRESET& row = g_D3D9BlendPresets[mode];
    s.destBlend = row.destBlend;
    s.srcBlend = row.srcBlend;
    s.blendOp = row.blendOp;
    s.alphaBlendEnable = row.blendEnable;
    const int type = row.type;

    // The first match wins: textureAlpha gives 1 even when a threshold is set. With neither, an
    // enabled z-buffer gives 2, but only without a blend texture.
    const int alphaKind = m.textureAlpha ? 1
                          : m.alphaThreshold ? 2
                          : (g_D3D9Cache.zEnable == 1 && !m.blendTexture) ? 2
                                                                           : 0;
    const int ignoreAlpha = alphaKind == 0 ? 1 : 0;
    const int ignoreColor = m.ignoreTextureColor ? 1 : 0;
    // It is cleared on every full computation; only a dissolve at 255 raises it again below.
    g_D3D9Batch.drawNothing = 0;

    if (!m.texture) {
        Graphics_D3D9_Batch_SetKind(0);
        s.alphaTestEnable = 0;
        if (out.shaderPath) {
            out.shader = g_D3D9BaseShaders.untextured[type * 2];
            // No stage is in use, yet the caller adds one to this count, so Send still visits
            // stage 0 and binds the shader there.
            s.stageCount = 0;
            return;
        }
        if (mode == 3) {
            CopyStages(out, Graphics_D3D9_StageRecordMode3());
            return;
        }
        CopyStages(out, Graphics_D3D9_UntexturedRecord(type));
        if (type == 3 || type == 6) {
            // The diffuse colour times 4 goes through the white graph's texture.
            out.textures[0] = FirstTexture(Graphics_GetWhiteGraph());
            Graphics_D3D9_Scene_Begin();
        }
        return;
    }

    if (!m.blendTexture) {
        Graphics_D3D9_Batch_SetKind(1);
        if (out.shaderPath) {
            s.stageCount = 1;
            // The texture field is 0 and every state field is -1, the mark for "do not send",
            // because the pixel shader takes the place of the stage operations.
            for (D3D9_STAGE_ENTRY& e : s.stages) e = {0, -1, -1, -1, -1, -1, -1, -1, -1};
            s.stages[0].texCoordIndex = 0;
            out.shader = g_D3D9BaseShaders.textured[Graphics_D3D9_TexturedShaderIndex(0, type, ignoreColor, ignoreAlpha, 0)];
        } else {
            CopyStages(out, Graphics_D3D9_StageRecord(type, 0, m.useDrawColor, m.useVertexAlpha, alphaKind));
            if (ignoreColor) Graphics_D3D9_IgnoreTextureColor(s.stages, s.stageCount, 0, 0);
        }
        out.textures[0] = m.texture;
        if (m.alphaThreshold) {
            // The comparison is strict: alpha 16 is dropped and 17 is drawn. The blend test in the
            // next branch uses 0 and so drops only fully transparent pixels.
            s.alphaTestEnable = 1, s.alphaRef = 16, s.alphaFunc = CMP_GREATER;
        } else if (s.alphaBlendEnable && row.blendAlphaTest) {
            s.alphaTestEnable = 1, s.alphaRef = 0, s.alphaFunc = CMP_GREATER;
        } else {
            s.alphaTestEnable = 0;
        }
        return;
    }

    Graphics_D3D9_Batch_SetKind(2);
    const int blendType = std::clamp(m.blendTextureType, 0, 2);
    // Slot 0 is the single-texture case above, so types 0 to 2 take slots 1 to 3 in the record and
    // shader lookups.
    const int slot = blendType + 1;
    if (out.shaderPath) {
        s.stageCount = 2;
        for (D3D9_STAGE_ENTRY& e : s.stages) e = {0, -1, -1, -1, -1, -1, -1, -1, -1};
        s.stages[0].texCoordIndex = 0;
        s.stages[1].texCoordIndex = 1;
        out.textures[0] = m.texture;
        out.textures[1] = m.blendTexture;
        out.shader =
            g_D3D9BaseShaders.textured[Graphics_D3D9_TexturedShaderIndex(slot, type, ignoreColor, ignoreAlpha, 0)];
    } else {
        CopyStages(out, Graphics_D3D9_StageRecord(type, slot, m.useDrawColor, m.useVertexAlpha, alphaKind));
    }
    D3D9_STAGE_ENTRY* st = s.stages;
    const bool ff = !out.shaderPath;
    if (blendType == 0) {
        const bool test = m.alphaThreshold || s.alphaBlendEnable || m.textureAlpha;
        s.alphaTestEnable = test ? 1 : 0;
        if (test) s.alphaRef = 0, s.alphaFunc = CMP_GREATER;
        // The ratio travels in the factor's alpha byte over white: 128 gives 0x80FFFFFF. The clamp
        // stops a larger ratio from spilling out of that byte.
        s.textureFactor = static_cast<uint32_t>(std::clamp(m.crossFadeRatio, 0, 255)) << 24 | 0xFFFFFF;
        if (ff) {
            // The fixed-function records for this type expect the blend texture first, the reverse
            // of the shader path's order set above.
            out.textures[0] = m.blendTexture;
            out.textures[1] = m.texture;
            if (ignoreColor) Graphics_D3D9_IgnoreTextureColor(st, s.stageCount, 1, 1);
        }
    } else if (blendType == 1) {
        const int p = std::clamp(m.dissolveThreshold, 0, 255);
        // At 255 the hard-edged test below would still pass pixels whose blend alpha is 255, so
        // the end of the dissolve is flagged separately.
        g_D3D9Batch.drawNothing = p == 255 ? 1 : 0;
        const int imageStage = m.textureAlpha == 1 ? 2 : 1;
        if (ff) {
            out.textures[0] = m.blendTexture;
            out.textures[imageStage] = m.texture;
        }
        // A range of 0 or 1 gives a hard edge: a pixel is kept when its blend alpha is at least p,
        // with no blending.
        if (m.dissolveRange < 2) {
            s.alphaTestEnable = 1;
            // At p 0 a reference of 0 would pass every pixel, so an image with alpha uses 1 to
            // drop its fully transparent ones.
            s.alphaRef = p == 0 && (m.textureAlpha || m.alphaThreshold) ? 1 : p;
            s.alphaFunc = CMP_GREATEREQUAL;
            s.alphaBlendEnable = 0;
            s.textureFactor = 0xFFFFFF;
            // The factor's alpha is 0 here, so stage 0 adds it to keep the blend alpha that the
            // test compares (a product with it would hide every pixel).
            if (ff) st[0].alphaOp = TOP_ADD;
            out.specialC5 = true;
            // Scale 1 and offset 0, in the same two places that the soft edge below uses, leave
            // the blend alpha unchanged.
            out.c5[0] = 0, out.c5[1] = 0, out.c5[2] = 1, out.c5[3] = 0;
        } else {
            s.alphaTestEnable = 0;
            s.alphaBlendEnable = 1;
            // The soft edge computes (blend alpha + or - a) times scale. At p 0 the three cases
            // add 64, 128 or 255 and scale by 4, 2 or 1, so even blend alpha 0 comes out opaque.
            // At p 255 v is 0 in each case and 255 is subtracted, so nothing remains.
            int v, h, mul, scale, scaleOp;
            if (m.dissolveRange <= 64) {
                v = 1280 - p * 1280 / 255, h = 1024, mul = 64, scale = 4, scaleOp = TOP_MODULATE4X;
            } else if (m.dissolveRange <= 128) {
                v = 768 - p * 768 / 255, h = 512, mul = 128, scale = 2, scaleOp = TOP_MODULATE2X;
            } else {
                v = 512 - p * 512 / 255, h = 256, mul = 255, scale = 1, scaleOp = TOP_MODULATE;
            }
            const bool subtract = v < h;
            // For range 32 and p 128, v is 1280 - 642 = 638, below 1024, so a = 255 - 158 = 97 is
            // subtracted. After the scale by 4, blend alpha 97 gives 0 and about 161 gives full
            // opacity, an edge some 64 levels wide.
            const int a = subtract ? 255 - v * 255 / h : (v - h) * mul / 256;
            if (ff) {
                st[1].alphaOp = static_cast<int16_t>(scaleOp);
                st[0].alphaOp = subtract ? TOP_SUBTRACT : TOP_ADD;
            }
            s.textureFactor = static_cast<uint32_t>(a) << 24 | 0xFFFFFF;
            out.specialC5 = true;
            out.c5[0] = 0, out.c5[1] = 0, out.c5[2] = static_cast<float>(scale);
            // The shader gets the offset as a signed fraction, since it has no separate add and
            // subtract operations to choose from: the 97 above becomes about -0.38, beside a scale
            // of 4.
            out.c5[3] = (subtract ? -1.0f : 1.0f) * static_cast<float>(a) / 255.0f;
        }
        // The last two arguments are the slot and the stage that holds the image, as in the other
        // two blend types.
        if (ff && ignoreColor) Graphics_D3D9_IgnoreTextureColor(st, s.stageCount, 2, imageStage);
    } else {
        s.alphaTestEnable = s.alphaBlendEnable ? 1 : 0;
        if (s.alphaBlendEnable) s.alphaRef = 0, s.alphaFunc = CMP_GREATER;
        if (ff) {
            out.textures[0] = m.texture;
            out.textures[1] = m.blendTexture;
            if (ignoreColor) Graphics_D3D9_IgnoreTextureColor(st, s.stageCount, 3, 0);
        }
    }
}

// The set-up to the device: what differs from the cache, or everything under force.
void Send(const Computed& in, uint32_t count, int textureOnly, bool force) {
    D3D9_BLEND_STATE_CACHE& c = g_D3D9BlendCache;
    const D3D9_STAGE_SETUP& s = in.setup;
    const bool shaderPath = in.shaderPath;
    SendRenderState(c.alphaFunc, s.alphaFunc, RS_ALPHAFUNC, force);
    SendRenderState(c.alphaRef, s.alphaRef, RS_ALPHAREF, force);
    SendRenderState(c.alphaTestEnable, s.alphaTestEnable, RS_ALPHATESTENABLE, force);
    SendRenderState(c.alphaBlendEnable, s.alphaBlendEnable, RS_ALPHABLENDENABLE, force);
    if (force || c.textureFactor != s.textureFactor) {
        if (!shaderPath) D3D9Api_Device_SetRenderState(RS_TEXTUREFACTOR, s.textureFactor);
        c.textureFactor = s.textureFactor;
    }
    float c5[4];
    if (in.specialC5) {
        std::memcpy(c5, in.c5, sizeof(c5));
    } else {
        // The bytes are taken from the lowest up, so the alpha byte lands in c5[3]: 0x80FFFFFF
        // gives 1, 1, 1 and about 0.5.
        for (int i = 0; i < 4; ++i) c5[i] = static_cast<float>((s.textureFactor >> (8 * i)) & 0xFF) / 255.0f;
    }
    if (force || std::memcmp(c5, c.textureFactorConstant, sizeof(c5)) != 0) {
        Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 0, 5, c5, 1, 1);
        std::memcpy(c.textureFactorConstant, c5, sizeof(c5));
    }
    SendBlendValue(c.srcBlend, s.srcBlend, RS_SRCBLEND, force);
    SendBlendValue(c.destBlend, s.destBlend, RS_DESTBLEND, force);
    SendBlendValue(c.blendOp, s.blendOp, RS_BLENDOP, force);
    SendRenderState(c.separateAlphaBlendEnable, s.separateAlphaBlendEnable, RS_SEPARATEALPHABLENDENABLE, force);
    SendBlendValue(c.srcBlendAlpha, s.srcBlendAlpha, RS_SRCBLENDALPHA, force);
    SendBlendValue(c.destBlendAlpha, s.destBlendAlpha, RS_DESTBLENDALPHA, force);
    SendBlendValue(c.blendOpAlpha, s.blendOpAlpha, RS_BLENDOPALPHA, force);

    // A shader that stayed bound would override the fixed-function stages, so it is removed before
    // they are sent. On the shader path the new one is bound in the loop at stage 0.
    if (!textureOnly && !shaderPath && c.pixelShader) SetPixelShader(nullptr, 0, force);
    const int deviceStages = g_D3D9.textureStages;
    int i = 0;
    for (; i < static_cast<int>(count) && i < 16; ++i) {
        // Stages 0 and 1 are always considered when count allows. Beyond them an unforced pass
        // stops after a disabled stage, since the stages behind it have no effect, and a full
        // shader pass stops at two. The index carries on into the loop below.
        if (i >= 2 && !force && (s.stages[i - 1].alphaOp == TOP_DISABLE || (shaderPath && !textureOnly))) break;
        const D3D9_STAGE_ENTRY& e = s.stages[i];
        SetStageTexture(i, in.textures[i], force);
        if (!shaderPath && i < deviceStages)
            SendStageState(g_D3D9Cache.stageTexCoordIndex[i], e.texCoordIndex, i, TSS_TEXCOORDINDEX, force);
        if (textureOnly) continue;
        if (!shaderPath) {
            // Textures may go to all 16 stages, but stage operations only to those within
            // g_D3D9.textureStages.
            if (i >= deviceStages) continue;
            if (g_D3D9.tssArgTemp && e.resultTemp != -1) {
                const int arg = e.resultTemp ? TA_TEMP : TA_CURRENT;
                SendStageState(g_D3D9Cache.stageResultArg[i], arg, i, TSS_RESULTARG, force);
            }
            SendStageState(c.alphaOp[i], e.alphaOp, i, TSS_ALPHAOP, force);
            SendStageState(c.alphaArg1[i], e.alphaArg1, i, TSS_ALPHAARG1, force);
            SendStageState(c.alphaArg2[i], e.alphaArg2, i, TSS_ALPHAARG2, force);
            SendStageState(c.colorOp[i], e.colorOp, i, TSS_COLOROP, force);
            SendStageState(c.colorArg1[i], e.colorArg1, i, TSS_COLORARG1, force);
            SendStageState(c.colorArg2[i], e.colorArg2, i, TSS_COLORARG2, force);
        } else if (i == 0) {
            SetPixelShader(in.shader, 1, force);
        }
    }
    // Textures left from an earlier, longer set-up are unbound here. Without force only stages
    // with a cached texture cost a call; with force each one is reset.
    for (; i < 16; ++i) {
        if (!force) {
            if (c.textures[i]) SetStageTexture(i, nullptr, false);
            continue;
        }
        SetStageTexture(i, nullptr, true);
        SendStageState(g_D3D9Cache.stageTexCoordIndex[i], 0, i, TSS_TEXCOORDINDEX, true);
        if (textureOnly || shaderPath) continue;
        if (g_D3D9.tssArgTemp) SendStageState(g_D3D9Cache.stageResultArg[i], TA_CURRENT, i, TSS_RESULTARG, true);
        SendStageState(c.alphaOp[i], TOP_DISABLE, i, TSS_ALPHAOP, true);
        SendStageState(c.alphaArg1[i], 0, i, TSS_ALPHAARG1, true);
        SendStageState(c.alphaArg2[i], 0, i, TSS_ALPHAARG2, true);
        SendStageState(c.colorOp[i], TOP_DISABLE, i, TSS_COLOROP, true);
        SendStageState(c.colorArg1[i], 0, i, TSS_COLORARG1, true);
        SendStageState(c.colorArg2[i], 0, i, TSS_COLORARG2, true);
    }
}

}  // namespace

// Nothing is sent here. The cache is filled with values that no request matches and blendDirty is
// raised, so the next apply computes and sends a whole set-up. Cached textures and the pixel
// shader, by contrast, start as null.
void Graphics_D3D9_DrawMode_Reset() {
    g_D3D9DrawMode = D3D9_DRAW_MODE{};
    // -1 means no override, so the computed alpha test stands.
    g_D3D9DrawMode.alphaTestFunc = -1;
    g_D3D9DrawMode.blendDirty = 1;
    D3D9_BLEND_STATE_CACHE& c = g_D3D9BlendCache;
    c = D3D9_BLEND_STATE_CACHE{};
    for (int* v : {&c.alphaTestEnable, &c.alphaRef, &c.alphaFunc, &c.alphaBlendEnable, &c.separateAlphaBlendEnable,
                   &c.srcBlend, &c.destBlend, &c.blendOp, &c.srcBlendAlpha, &c.destBlendAlpha, &c.blendOpAlpha})
        *v = kNever;
    c.textureFactor = 0;
    // The first component of the constant is never negative, so -1 cannot match and the first Send
    // writes it.
    for (float& f : c.textureFactorConstant) f = -1.0f;
    for (int s = 0; s < 16; ++s)
        c.alphaArg1[s] = c.alphaArg2[s] = c.alphaOp[s] = c.colorArg1[s] = c.colorArg2[s] = c.colorOp[s] = kNever;
}

// Returns 0 after sending and -1 when there is no device or nothing has changed. A caller's set-up
// takes precedence over the draw mode, leaves its dirty flags as they are and is not subject to
// the alpha test override. A non-zero resolve makes its texture fields graph handles.
int Graphics_D3D9_ApplyBlendAndTextureStages(const D3D9_STAGE_SETUP* setup, int textureOnly, int resolve,
                                             int shaders) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    // Read once here, so raising g_D3D9Cache.force for the filter calls below does not turn this
    // pass into a forced one.
    const bool force = m.force || g_D3D9Cache.force;
    const bool shaderPath = shaders && g_Graphics.programmableShaders;
    // Nothing or only the textures to send: decided before the set-up is laid out (every draw
    // on the shader path asks).
    if (!setup && !force && !m.blendDirty) {
        if (!m.textureDirty) return -1;
        BindTexturesOnly(shaderPath);
        m.textureDirty = 0;
        m.changed = 1;
        return 0;
    }
    Computed in{};
    in.shaderPath = shaderPath;
    uint32_t count;
    if (setup) {
        in.setup = *setup;
        for (int i = 0; i < 16; ++i) in.textures[i] = StageTexture(setup->stages[i].texture, resolve);
        count = std::min<uint32_t>(setup->stageCount, 16);
    } else {
        // A full pass sends the textures too, so both flags are cleared together.
        m.blendDirty = m.textureDirty = 0;
        m.changed = 1;
        Compute(in);
        // New samplers get the texture filter and anisotropy in force.
        if (in.setup.stageCount != g_D3D9Cache.stagesInUse) {
            g_D3D9Cache.stagesInUse = in.setup.stageCount;
            // The force flag is raised so that filter values equal to the cached ones are applied
            // again, then put back so that a force requested elsewhere survives.
            const int saved = g_D3D9Cache.force;
            g_D3D9Cache.force = 1;
            if (g_D3D9Cache.textureFilter >= 0 && g_D3D9Cache.textureFilter <= 2)
                Graphics_D3D9_StateCache_SetTextureFilter(g_D3D9Cache.textureFilter);
            if (g_D3D9Cache.anisotropyAll > 0) Graphics_D3D9_StateCache_SetMaxAnisotropy(g_D3D9Cache.anisotropyAll, -1);
            g_D3D9Cache.force = saved;
        }
        // The extra stage lets Send reach the entry behind the last one in use. With a count of 0
        // it is also what gets the untextured shader bound.
        count = std::min<uint32_t>(in.setup.stageCount + 1, 16);
        // This runs after Compute so that an explicit alpha test wins over the one derived from
        // the blend settings.
        if (m.alphaTestFunc != -1) {
            in.setup.alphaTestEnable = 1;
            in.setup.alphaFunc = m.alphaTestFunc;
            in.setup.alphaRef = m.alphaTestRef;
        }
    }
    Send(in, count, textureOnly, force);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Setters

int Graphics_D3D9_DrawMode_SetTexture(win::IDirect3DTexture9* texture) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    if (texture != m.texture) {
        if (!m.force) Flush();
        // Gaining or losing a texture changes which layout Compute picks, so the stages must be
        // rebuilt. Swapping one texture for another needs only the quick path.
        if ((texture == nullptr) != (m.texture == nullptr)) m.blendDirty = 1;
        m.texture = texture;
        m.textureDirty = 1;
    }
    m.changed = 1;
    return 0;
}

int Graphics_D3D9_DrawMode_SetBlendTexture(win::IDirect3DTexture9* texture, int width, int height) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    if (texture != m.blendTexture) {
        if (!m.force) Flush();
        if ((texture == nullptr) != (m.blendTexture == nullptr)) m.blendDirty = 1;
        m.blendTexture = texture;
        m.textureDirty = 1;
    }
    // The sizes are stored even when the texture is unchanged. A null texture keeps the old ones,
    // and a zero or negative size gives an inverse of 0 instead of a division by zero.
    if (texture) {
        m.blendTextureWidth = width;
        m.blendTextureHeight = height;
        m.blendTextureInvWidth = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
        m.blendTextureInvHeight = height > 0 ? 1.0f / static_cast<float>(height) : 0.0f;
    }
    m.changed = 1;
    return 0;
}

// params holds one value for type 0 and two for type 1; type 2 reads none. With null params, types
// 0 and 1 never count as unchanged: the type is set and the earlier values stay.
int Graphics_D3D9_DrawMode_SetBlendTextureParams(int type, const int* params) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    type = std::clamp(type, 0, 2);
    if (!m.force) {
        const bool same = m.blendTextureType == type &&
                          (type == 2 || (type == 0 && params && m.crossFadeRatio == params[0]) ||
                           (type == 1 && params && m.dissolveThreshold == params[0] && m.dissolveRange == params[1]));
        if (same) return 0;
        Flush();
    }
    if (type == 0 && params) m.crossFadeRatio = params[0];
    if (type == 1 && params) m.dissolveThreshold = params[0], m.dissolveRange = params[1];
    m.blendTextureType = type;
    m.blendDirty = 1;
    m.changed = 1;
    return 0;
}

int Graphics_D3D9_DrawMode_SetAlphaTest(int func, int ref) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    if (!m.force && m.alphaTestFunc == func && m.alphaTestRef == ref) return 0;
    // The order matters: flush, store, then raise the flag. An apply during the flush must still
    // see the old values, and would clear a flag raised before it.
    Flush();
    m.alphaTestFunc = func;
    m.alphaTestRef = ref;
    m.blendDirty = 1;
    m.changed = 1;
    return 0;
}

int Graphics_D3D9_DrawMode_SetBlendMode(int mode, int alphaThreshold, int textureAlpha) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    if (!m.force && m.blendMode == mode && m.alphaThreshold == alphaThreshold && m.textureAlpha == textureAlpha) return 0;
    Flush();
    // The mode is stored as given and clamped only in Compute, so 30 is kept here but acts as 22.
    m.blendMode = mode;
    m.alphaThreshold = alphaThreshold;
    m.textureAlpha = textureAlpha;
    m.blendDirty = 1;
    m.changed = 1;
    return 0;
}

namespace {
// field must refer to a member of g_D3D9DrawMode, because the dirty flag raised here belongs to
// it. These flags choose stage records or shaders, so a change needs the full computation.
int SetFlag(int& field, int flag) {
    if (!HasDevice()) return -1;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    if (field == flag && !m.force) return 0;
    Flush();
    field = flag;
    m.blendDirty = 1;
    m.changed = 1;
    return 0;
}
}  // namespace

int Graphics_D3D9_DrawMode_SetIgnoreTextureColor(int flag) { return SetFlag(g_D3D9DrawMode.ignoreTextureColor, flag); }
int Graphics_D3D9_DrawMode_SetUseVertexAlpha(int flag) { return SetFlag(g_D3D9DrawMode.useVertexAlpha, flag); }
int Graphics_D3D9_DrawMode_SetUseDrawColor(int flag) { return SetFlag(g_D3D9DrawMode.useDrawColor, flag); }

}  // namespace Kovra
