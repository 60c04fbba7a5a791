// The Direct3D 9 state cache's fixed-function lighting, material, fog, texture-transform and
// texture-stage setters, and the re-apply of every held state after a device re-creation; their
// shader-constant copies are written in Direct3D9/StateCacheConstants.cpp.
#include "Main/Windows/Direct3D9/StateCache.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/DrawMode.h"

#include <cstring>

namespace Kovra {

namespace {

using win::DWORD;

// These are Direct3D 9's own state numbers and go to the device unchanged.
constexpr win::D3DRENDERSTATETYPE RS_FOGENABLE = 28, RS_FOGCOLOR = 34, RS_FOGSTART = 36, RS_FOGEND = 37,
                                  RS_FOGDENSITY = 38, RS_AMBIENT = 139, RS_FOGVERTEXMODE = 140,
                                  RS_DIFFUSEMATERIALSOURCE = 145, RS_SPECULARMATERIALSOURCE = 146, RS_SHADEMODE = 9,
                                  RS_LIGHTING = 137, RS_CULLMODE = 22, RS_DITHERENABLE = 26;
constexpr win::D3DTEXTURESTAGESTATETYPE TSS_TEXCOORDINDEX = 11, TSS_TEXTURETRANSFORMFLAGS = 24, TSS_RESULTARG = 28;
constexpr win::D3DSAMPLERSTATETYPE SS_ADDRESSU = 1, SS_ADDRESSV = 2;
constexpr DWORD D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2, D3DTTFF_DISABLE = 0, D3DTTFF_COUNT3 = 3,
                D3DTA_CURRENT = 1, D3DCULL_NONE = 1;

// Without a device the single-state setters below answer 0 and leave the cache untouched, so a
// value given then is not kept; the reset and the full re-apply answer -1.
bool HasDevice() { return D3D9Api_Device_Exists() != 0; }

// Batched vertices were queued under the present state, so they must be drawn before a state
// changes or they would take on the new one.
void Flush() {
    ++g_D3D9Cache.flushCount;
    Graphics_Device_FlushVertices(0);
}

// SetRenderState takes a DWORD, and the float fog states expect the float's bit pattern in it, not
// a converted number: 1.0f is passed as 0x3F800000.
DWORD FloatBits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A byte comparison: 0.0 and -0.0 count as different, which costs one more send and nothing else.
bool SameMaterial(const win::D3DMATERIAL9& a, const win::D3DMATERIAL9& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// The cache follows only once the device has accepted the value, so after a failure the same
// request is sent again rather than taken as already set. Flags are compared as given: 1 followed
// by 2 is sent twice though both choose the vertex colour.
int Graphics_D3D9_StateCache_SetDiffuseMaterialSource(int flag) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (!HasDevice()) return 0;
    if (flag == c.diffuseMaterialSource && !c.force) return 0;
    // Under force the state is being sent again by Graphics_D3D9_ApplyInitialDeviceState, and the
    // batch is not drawn first.
    if (!c.force) Flush();
    if (D3D9Api_Device_SetRenderState(RS_DIFFUSEMATERIALSOURCE, flag ? D3DMCS_COLOR1 : D3DMCS_MATERIAL) < 0) return -1;
    c.diffuseMaterialSource = flag;
    c.changed = 1;
    Graphics_D3D9_Const_MaterialSourcesChanged();
    return 0;
}

int Graphics_D3D9_StateCache_SetSpecularMaterialSource(int flag) {
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (!HasDevice()) return 0;
    if (flag == c.specularMaterialSource && !c.force) return 0;
    if (!c.force) Flush();
    // Specular takes the vertex's second colour, diffuse its first.
    if (D3D9Api_Device_SetRenderState(RS_SPECULARMATERIALSOURCE, flag ? D3DMCS_COLOR2 : D3DMCS_MATERIAL) < 0)
        return -1;
    c.specularMaterialSource = flag;
    c.changed = 1;
    Graphics_D3D9_Const_MaterialSourcesChanged();
    return 0;
}

// Sent on each call without a comparison. The cached colour is kept as r, g, b, a floats although
// the argument has alpha on top: 0xFF804000 becomes 0.502, 0.251, 0, 1.
int Graphics_D3D9_StateCache_SetAmbient(uint32_t argb) {
    if (!HasDevice()) return 0;
    Flush();
    if (D3D9Api_Device_SetRenderState(RS_AMBIENT, argb) < 0) return -1;
    float* ambient = g_D3D9Cache.ambient;
    ambient[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    ambient[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    ambient[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    ambient[3] = static_cast<float>(argb >> 24) / 255.0f;
    // The global ambient reaches the shaders multiplied by the material's, so the products are
    // computed again here.
    return Graphics_D3D9_Light_UploadConstants();
}

int Graphics_D3D9_StateCache_SetFogEnable(int flag) {
    if (!HasDevice()) return 0;
    Flush();
    if (D3D9Api_Device_SetRenderState(RS_FOGENABLE, flag ? 1 : 0) < 0) return -1;
    // Stored after the device accepted it, so the re-apply sends the last value that worked.
    g_D3D9Cache.fogEnable = flag;
    g_D3D9Cache.changed = 1;
    return Graphics_D3D9_Const_FogEnableChanged(flag);
}

int Graphics_D3D9_StateCache_SetFogColor(int rgb) {
    if (!HasDevice()) return 0;
    Flush();
    // The top byte is dropped for both the device and the cache: 0x80FF0000 is held as 0xFF0000.
    if (D3D9Api_Device_SetRenderState(RS_FOGCOLOR, static_cast<DWORD>(rgb) & 0xFFFFFF) < 0) return -1;
    g_D3D9Cache.fogColor = rgb & 0xFFFFFF;
    return Graphics_D3D9_Const_FogColorChanged(rgb);
}

int Graphics_D3D9_StateCache_SetFogVertexMode(int mode) {
    if (!HasDevice()) return 0;
    Flush();
    if (D3D9Api_Device_SetRenderState(RS_FOGVERTEXMODE, static_cast<DWORD>(mode)) < 0) return -1;
    g_D3D9Cache.fogVertexMode = mode;
    return Graphics_D3D9_Const_FogModeChanged(mode);
}

// Start and end are handled apart: a refused start does not keep the end from being sent, and
// either failure makes the result -1. The batch is drawn even when neither value differs.
int Graphics_D3D9_StateCache_SetFogStartEnd(float start, float end) {
    if (!HasDevice()) return 0;
    Flush();
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    int result = 0;
    if (start != c.fogStart || c.force) {
        if (D3D9Api_Device_SetRenderState(RS_FOGSTART, FloatBits(start)) < 0) {
            result = -1;
        } else {
            c.fogStart = start;
            // The constants are built from both cached values, so this write still uses the old
            // end. Going from 0-100 to 200-500 it briefly sees a span of -100; the write after the
            // new end gives the final 300.
            Graphics_D3D9_Const_FogRangeChanged();
        }
    }
    if (end != c.fogEnd || c.force) {
        if (D3D9Api_Device_SetRenderState(RS_FOGEND, FloatBits(end)) < 0) {
            result = -1;
        } else {
            c.fogEnd = end;
            Graphics_D3D9_Const_FogRangeChanged();
        }
    }
    return result;
}

// Drops the setter's result: callers get 0 even when the device refused a value.
int Graphics_D3D9_SetFogStartEnd(float start, float end) {
    Graphics_D3D9_StateCache_SetFogStartEnd(start, end);
    return 0;
}

int Graphics_D3D9_StateCache_SetMaterial(const win::D3DMATERIAL9* material) {
    if (!HasDevice()) return 0;
    if (!material) return -1;
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    // The re-apply passes the cache's own material, which is equal to itself; force is what lets
    // it through to the device.
    if (SameMaterial(*material, c.material) && !c.force) return 0;
    if (!c.force) Flush();
    if (D3D9Api_Device_SetMaterial(material) < 0) return -1;
    c.material = *material;
    return Graphics_D3D9_Const_MaterialChanged();
}

// Keeps highestLight as the upper bound for the loops that walk the lights, so that they need not
// visit all 256 entries.
int Graphics_D3D9_StateCache_LightEnable(int index, int flag) {
    if (!HasDevice()) return 0;
    if (index < 0 || index > 255) return -1;
    Flush();
    if (D3D9Api_Device_LightEnable(static_cast<DWORD>(index), flag ? win::TRUE : win::FALSE) < 0) return -1;
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    c.lightEnable[index] = flag ? 1 : 0;
    if (flag && index > c.highestLight) {
        c.highestLight = index;
    } else if (!flag && index == c.highestLight) {
        // The flag of this light is already cleared, so the scan steps down past it to the next
        // enabled one: with 0, 2 and 5 on, switching 5 off gives 2. With none left it stops at 0,
        // so a bound of 0 does not mean that light 0 is on.
        int highest = index;
        while (highest > 0 && !c.lightEnable[highest]) --highest;
        c.highestLight = highest;
    }
    return Graphics_D3D9_Const_LightEnableChanged(index, flag);
}

// The light is copied into the cache whole and in the caller's space; the constants derived from
// it are in view space and are computed from this copy again when the view changes.
int Graphics_D3D9_StateCache_SetLight(int index, const win::D3DLIGHT9* light) {
    if (!HasDevice()) return 0;
    if (!light || index < 0 || index > 255) return -1;
    Flush();
    if (D3D9Api_Device_SetLight(static_cast<DWORD>(index), light) < 0) return -1;
    g_D3D9Cache.lights[index] = *light;
    return Graphics_D3D9_Const_LightChanged(index);
}

// Only an enable of exactly 1 switches on. Stage -1 means stages 0-3 together. A null matrix while
// switching on sets the flag and leaves the stage's matrix as it was.
int Graphics_D3D9_StateCache_SetTextureTransform(int enable, const win::D3DMATRIX* matrix, int stage) {
    if (!HasDevice()) return 0;
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    const bool on = enable == 1;
    if (stage == -1) {
        Flush();
        for (int s = 0; s < 4; ++s) {
            D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(s), TSS_TEXTURETRANSFORMFLAGS,
                                                on ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
            if (on && matrix) {
                D3D9Api_Device_SetTransform(win::D3DTS_TEXTURE0 + static_cast<DWORD>(s), matrix);
                c.textureTransform[s] = *matrix;
            }
            c.textureTransformEnable[s] = on ? 1 : 0;
        }
        return 0;
    }
    // A stage beyond the device's limit is ignored with 0, not reported as an error.
    if (stage < 0 || stage >= 16 || stage >= static_cast<int>(g_D3D9.caps.MaxTextureBlendStages)) return 0;
    if (!on && !c.textureTransformEnable[stage]) return 0;
    Flush();
    if (!on) {
        D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(stage), TSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    } else {
        // The flag is sent only when the stage goes from off to on, but a matrix is sent on each
        // call, since it is not compared with the cached one.
        if (!c.textureTransformEnable[stage])
            D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(stage), TSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        if (matrix) {
            D3D9Api_Device_SetTransform(win::D3DTS_TEXTURE0 + static_cast<DWORD>(stage), matrix);
            c.textureTransform[stage] = *matrix;
        }
    }
    c.textureTransformEnable[stage] = on ? 1 : 0;
    return 0;
}

// Puts stages 0-3 and a few render states back to a known base and drops the shaders. Address
// modes, shading and lighting come from the cache, so the held values survive the reset.
int Graphics_D3D9_StateCache_ResetTextureStages() {
    if (!HasDevice()) return -1;
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    if (!c.force) Flush();
    for (DWORD s = 0; s < 4; ++s) {
        D3D9Api_Device_SetSamplerState(s, SS_ADDRESSU, static_cast<DWORD>(c.addressU[s]));
        D3D9Api_Device_SetSamplerState(s, SS_ADDRESSV, static_cast<DWORD>(c.addressV[s]));
    }
    // The texture coordinate set of each stage: stages 0 and 3 read set 0, stages 1 and 2 read set
    // 1.
    static const int kTexCoord[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(s), TSS_TEXCOORDINDEX, static_cast<DWORD>(kTexCoord[s]));
        c.stageTexCoordIndex[s] = kTexCoord[s];
        // RESULTARG is touched only where the device can write to the temporary register. The
        // cached 0 stands for D3DTA_CURRENT, whose own number is 1.
        if (g_D3D9.tssArgTemp) {
            D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(s), TSS_RESULTARG, D3DTA_CURRENT);
            c.stageResultArg[s] = 0;
        }
    }
    D3D9Api_Device_SetRenderState(RS_SHADEMODE, static_cast<DWORD>(c.shadeMode));
    D3D9Api_Device_SetRenderState(RS_LIGHTING, static_cast<DWORD>(c.lighting));
    // The cull entry stays as it is: the next cull request sends its value again.
    D3D9Api_Device_SetRenderState(RS_CULLMODE, D3DCULL_NONE);
    D3D9Api_Device_SetRenderState(RS_DITHERENABLE, 0);
    Graphics_D3D9_Const_StageDefaults();
    // The argument 0 overrides the keep flags, so shaders bound with keep are dropped too.
    Graphics_D3D9_StateCache_ClearVertexShader(0);
    Graphics_D3D9_StateCache_ClearPixelShader(0);
    // The buffers are forgotten without a call: the next draw that uses one binds it again.
    c.streamBuffer = nullptr;
    c.indexBuffer = nullptr;
    return 0;
}

// Sends the cached states to a new device, which starts with Direct3D's defaults while the cache
// still holds the old device's values. Mostly the cached values are passed back through their own
// setters.
int Graphics_D3D9_ApplyInitialDeviceState() {
    if (!HasDevice()) return -1;
    D3D9Api_Device_SetRenderState(RS_DITHERENABLE, 0);
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    // Without force the setters that compare would find the value equal to the cache and send
    // nothing. It stays set until the end of this function and must be cleared there, or later
    // calls would skip both the comparison and the batch flush.
    c.force = 1;
    c.changed = 1;
    // The draw mode has a force flag of its own, needed only around the blend mode call.
    g_D3D9DrawMode.force = 1;
    Graphics_D3D9_DrawMode_SetBlendMode(g_D3D9DrawMode.blendMode, g_D3D9DrawMode.alphaThreshold,
                                        g_D3D9DrawMode.textureAlpha);
    g_D3D9DrawMode.force = 0;
    Graphics_D3D9_StateCache_SetCullMode(c.cullMode);
    if (c.textureFilter >= 0 && c.textureFilter <= 2) Graphics_D3D9_StateCache_SetTextureFilter(c.textureFilter);
    Graphics_D3D9_StateCache_SetShadeMode(c.shadeMode);
    // An anisotropy of 0 or less is raised to 1, the lowest level Direct3D accepts.
    Graphics_D3D9_StateCache_SetMaxAnisotropy(c.anisotropyAll > 0 ? c.anisotropyAll : 1, -1);
    Graphics_D3D9_StateCache_SetCullMode(c.cullMode);
    for (DWORD s = 0; s < 8; ++s) {
        // Sampler states 1, 2 and 3 are the U, V and W address modes.
        D3D9Api_Device_SetSamplerState(s, 1, static_cast<DWORD>(c.addressU[s]));
        D3D9Api_Device_SetSamplerState(s, 2, static_cast<DWORD>(c.addressV[s]));
        D3D9Api_Device_SetSamplerState(s, 3, static_cast<DWORD>(c.addressW[s]));
    }
    for (int s = 0; s < 16; ++s)
        D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(s), TSS_TEXTURETRANSFORMFLAGS,
                                            c.textureTransformEnable[s] ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
    Graphics_D3D9_StateCache_SetFogEnable(c.fogEnable);
    Graphics_D3D9_StateCache_SetFogVertexMode(c.fogVertexMode);
    Graphics_D3D9_StateCache_SetFogColor(c.fogColor);
    Graphics_D3D9_StateCache_SetFogStartEnd(c.fogStart, c.fogEnd);
    // The range register also carries the fog density, and the setter above writes it only for a
    // value the device accepted; this call writes it in either case.
    Graphics_D3D9_Const_FogRangeChanged();
    D3D9Api_Device_SetRenderState(RS_FOGDENSITY, FloatBits(c.fogDensity));
    Graphics_D3D9_StateCache_SetZEnable(c.zEnable);
    Graphics_D3D9_StateCache_SetZWriteEnable(c.zWriteEnable);
    Graphics_D3D9_StateCache_SetZFunc(c.zFunc);
    Graphics_D3D9_StateCache_SetDepthBias(c.depthBias);
    Graphics_D3D9_StateCache_SetFillMode(c.fillMode);
    Graphics_SetWorldMatrix(&g_Graphics.world.d);
    // The view has to be in place before the lights further down, because their positions and
    // directions are turned into view space when they are set.
    Graphics_SetViewMatrix(&g_Graphics.view.d);
    Graphics_SetProjectionFromMatrix(&g_Graphics.projection.d);
    Graphics_SetViewportMatrix(&g_Graphics.viewport.d);
    Graphics_D3D9_StateCache_SetMaterial(&c.material);
    Graphics_D3D9_StateCache_SetSpecularEnable(c.specularEnable);
    Graphics_D3D9_StateCache_SetDiffuseMaterialSource(c.diffuseMaterialSource);
    Graphics_D3D9_StateCache_SetSpecularMaterialSource(c.specularMaterialSource);
    const float* a = c.ambient;
    // Turns the cached float back into its byte. The added half absorbs float error: 128 / 255
    // times 255 may land just below 128 and would be cut to 127 without it.
    auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f) & 0xFF; };
    Graphics_D3D9_StateCache_SetAmbient(byte(a[3]) << 24 | byte(a[0]) << 16 | byte(a[1]) << 8 | byte(a[2]));
    Graphics_D3D9_StateCache_SetLighting(c.lighting);
    for (int i = 0; i <= c.highestLight && i < 256; ++i) {
        // Type 0 is no Direct3D light type; it marks an entry that holds no light yet.
        if (c.lights[i].Type == 0) continue;
        // The light is defined before its enable flag is sent, since Direct3D gives an undefined
        // light default properties when it is enabled.
        Graphics_D3D9_StateCache_SetLight(i, &c.lights[i]);
        Graphics_D3D9_StateCache_LightEnable(i, c.lightEnable[i]);
    }
    const win::RECT& area = g_Graphics.drawArea;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    Graphics_D3D9_StateCache_SetScissorRect(&area);
    // Stage s reads coordinate set s here, unlike the 0, 1, 1, 0 pattern of
    // Graphics_D3D9_StateCache_ResetTextureStages.
    for (int s = 0; s < 16; ++s) D3D9Api_Device_SetTextureStageState(static_cast<DWORD>(s), TSS_TEXCOORDINDEX, static_cast<DWORD>(s));
    Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 0);
    Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_ReapplyAll();
    c.force = 0;
    return 0;
}

}  // namespace Kovra
