// The Direct3D 9 renderer's state cache: every device state the renderer changes goes through one
// setter that remembers the value last sent, skips the device call when it is unchanged and
// draws the batched vertices before the state really changes. The force flag makes every setter
// send again (the forced re-apply after a device is made).
#include "Main/Windows/Direct3D9/StateCache.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Log/Log.h"

#include <cstring>

namespace Kovra {

// Holds a copy of the device's state and uses it to filter requests: a setter compares the request
// with the copy, calls the device if needed, then stores the new value. Plain render states go
// through one helper, while samplers, viewport, scissor and render targets follow the pattern by
// hand. The copy has to match the device, or a needed call is skipped. A new device therefore
// starts with Graphics_D3D9_Device_SetInitialState, which resets the copy, sends the defaults,
// ends with a forced re-apply and only then begins a scene.
D3D9_DEVICE_STATE_CACHE g_D3D9Cache{};

namespace {

using win::DWORD;

// These are Direct3D 9's own state numbers and go to the device as they are, so they must keep the
// values the API defines.
constexpr win::D3DRENDERSTATETYPE RS_ZENABLE = 7, RS_FILLMODE = 8, RS_SHADEMODE = 9, RS_ZWRITEENABLE = 14,
                                  RS_CULLMODE = 22, RS_ZFUNC = 23, RS_SPECULARENABLE = 29, RS_LIGHTING = 137,
                                  RS_DEPTHBIAS = 195;
constexpr win::D3DSAMPLERSTATETYPE SS_ADDRESSU = 1, SS_ADDRESSV = 2, SS_ADDRESSW = 3, SS_MAGFILTER = 5,
                                   SS_MINFILTER = 6, SS_MIPFILTER = 7, SS_MAXANISOTROPY = 10;
constexpr DWORD D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3;

bool HasDevice() { return D3D9Api_Device_Exists() != 0; }

void Flush() {
    // Counts the flushes asked for by the setters, whether or not any vertices were waiting.
    ++g_D3D9Cache.flushCount;
    Graphics_Device_FlushVertices(0);
}

// The common rule for one render state: unchanged and not forced does nothing; a change flushes
// first; the value is stored and the changed flag set. `failFails`: a failed call returns -1 and
// stores nothing.
int SetState(int& cached, int value, win::D3DRENDERSTATETYPE state, DWORD deviceValue, int noDevice, bool failFails,
             bool flushes = true) {
    // The answer without a device differs between setters, so each caller passes its own: 0 for
    // cull mode, -1 for depth bias.
    if (!HasDevice()) return noDevice;
    if (value == cached && !g_D3D9Cache.force) return 0;
    // The flush has to come before the device call, because the queued vertices were meant for the
    // old state. A forced pass skips it.
    if (flushes && !g_D3D9Cache.force) Flush();
    const win::HRESULT result = D3D9Api_Device_SetRenderState(state, deviceValue);
    // Leaving before the store keeps the old value in the cache, so the same request reaches the
    // device again next time.
    if (failFails && result < 0) return -1;
    cached = value;
    g_D3D9Cache.changed = 1;
    return 0;
}

// Filter and anisotropy loops cover at least samplers 0..3: with 2 stages in use the count is 4,
// with 6 it is 6.
int SamplerCount() { return g_D3D9Cache.stagesInUse > 4 ? static_cast<int>(g_D3D9Cache.stagesInUse) : 4; }

}  // namespace

int Graphics_D3D9_StateCache_SetCullMode(int mode) {
    // The cache keeps the engine's mode, not the device's number: mode 1 is stored as 1 but sent
    // as D3DCULL_CCW (3). Any mode other than 1 or 2 sends D3DCULL_NONE.
    const DWORD value = mode == 1 ? D3DCULL_CCW : mode == 2 ? D3DCULL_CW : D3DCULL_NONE;
    return SetState(g_D3D9Cache.cullMode, mode, RS_CULLMODE, value, 0, false);
}
int Graphics_D3D9_StateCache_SetDepthBias(int bits) {
    // Direct3D 9 reads this state as a float held in a DWORD, so the argument is the float's bit
    // pattern: a bias of 0.5f is passed as 0x3F000000, not converted to an integer.
    return SetState(g_D3D9Cache.depthBias, bits, RS_DEPTHBIAS, static_cast<DWORD>(bits), -1, false);
}
int Graphics_D3D9_StateCache_SetFillMode(int mode) {
    return SetState(g_D3D9Cache.fillMode, mode, RS_FILLMODE, static_cast<DWORD>(mode), -1, false);
}
int Graphics_D3D9_StateCache_SetShadeMode(int mode) {
    return SetState(g_D3D9Cache.shadeMode, mode, RS_SHADEMODE, static_cast<DWORD>(mode), 0, true);
}
int Graphics_D3D9_StateCache_SetSpecularEnable(int flag) {
    return SetState(g_D3D9Cache.specularEnable, flag, RS_SPECULARENABLE, static_cast<DWORD>(flag), 0, true);
}
int Graphics_D3D9_StateCache_SetLighting(int flag) {
    return SetState(g_D3D9Cache.lighting, flag, RS_LIGHTING, static_cast<DWORD>(flag), 0, true, false);
}
int Graphics_D3D9_StateCache_SetZEnable(int flag) {
    // The raw flag is cached while the device gets 0 or 1, so a flag of 2 sends 0 and is
    // remembered as 2.
    return SetState(g_D3D9Cache.zEnable, flag, RS_ZENABLE, flag == 1 ? 1u : 0u, -1, false);
}
int Graphics_D3D9_StateCache_SetZFunc(int func) {
    return SetState(g_D3D9Cache.zFunc, func, RS_ZFUNC, static_cast<DWORD>(func), -1, false);
}
int Graphics_D3D9_StateCache_SetZWriteEnable(int flag) {
    return SetState(g_D3D9Cache.zWriteEnable, flag, RS_ZWRITEENABLE, static_cast<DWORD>(flag), -1, false);
}

int Graphics_D3D9_StateCache_SetTextureFilter(int filter) {
    if (!HasDevice()) return -1;
    if (filter < 0 || filter > 2) return -1;
    if (filter == g_D3D9Cache.textureFilter && !g_D3D9Cache.force) return 0;
    if (!g_D3D9Cache.force) Flush();
    // Each row is magnify, minify, mip for one engine filter. Filter 2 keeps linear magnification
    // and is the one row here that samples between mip levels.
    static const int kFilters[3][3] = {{win::D3DTEXF_POINT, win::D3DTEXF_POINT, win::D3DTEXF_NONE},
                                       {win::D3DTEXF_LINEAR, win::D3DTEXF_LINEAR, win::D3DTEXF_NONE},
                                       {win::D3DTEXF_LINEAR, win::D3DTEXF_ANISOTROPIC, win::D3DTEXF_LINEAR}};
    const int* f = kFilters[filter];
    for (int s = 0; s < SamplerCount(); ++s) {
        auto send = [s](int* cached, win::D3DSAMPLERSTATETYPE type, int value) {
            // Each sampler is compared on its own, so going from filter 0 to 1 sends magnify and
            // minify but skips mip, which is NONE in both rows.
            if (cached[s] == value && !g_D3D9Cache.force) return;
            D3D9Api_Device_SetSamplerState(static_cast<DWORD>(s), type, static_cast<DWORD>(value));
            cached[s] = value;
        };
        send(g_D3D9Cache.magFilter, SS_MAGFILTER, f[0]);
        send(g_D3D9Cache.minFilter, SS_MINFILTER, f[1]);
        send(g_D3D9Cache.mipFilter, SS_MIPFILTER, f[2]);
    }
    g_D3D9Cache.textureFilter = filter;
    g_D3D9Cache.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler) {
    if (!HasDevice()) return 0;
    if (sampler >= 0) {
        if (sampler > 15) return 0;
        if (g_D3D9Cache.anisotropy[sampler] == value && !g_D3D9Cache.force) return 0;
        D3D9Api_Device_SetSamplerState(static_cast<DWORD>(sampler), SS_MAXANISOTROPY, static_cast<DWORD>(value));
        g_D3D9Cache.anisotropy[sampler] = value;
        // One sampler may now differ from the rest, so the shared value is marked unknown;
        // otherwise a later request for the old shared value would be skipped.
        g_D3D9Cache.anisotropyAll = -1;
        g_D3D9Cache.changed = 1;
        return 0;
    }
    if (value == g_D3D9Cache.anisotropyAll && !g_D3D9Cache.force) return 0;
    Flush();
    // Direct3D 9 counts anisotropy from 1, so lower requests are raised before they are sent and
    // cached.
    if (value <= 0) value = 1;
    for (int s = 0; s < SamplerCount(); ++s) {
        if (g_D3D9Cache.anisotropy[s] == value && !g_D3D9Cache.force) continue;
        D3D9Api_Device_SetSamplerState(static_cast<DWORD>(s), SS_MAXANISOTROPY, static_cast<DWORD>(value));
        g_D3D9Cache.anisotropy[s] = value;
    }
    g_D3D9Cache.anisotropyAll = value;
    g_D3D9Cache.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler) {
    if (!HasDevice()) return 0;
    if (sampler > 15) return -1;
    // A negative sampler widens the range to 0..15; otherwise first and last are the same sampler.
    const int first = sampler < 0 ? 0 : sampler, last = sampler < 0 ? 15 : sampler;
    // One differing axis on one sampler is enough to send U, V and W again for the whole range.
    bool same = true;
    for (int s = first; s <= last; ++s)
        same = same && g_D3D9Cache.addressU[s] == mode && g_D3D9Cache.addressV[s] == mode &&
               g_D3D9Cache.addressW[s] == mode;
    if (same && !g_D3D9Cache.force) return 0;
    Flush();
    for (int s = first; s <= last; ++s) {
        const DWORD index = static_cast<DWORD>(s), value = static_cast<DWORD>(mode);
        // Only a refusal of the first sampler's U ends the call, and at that point nothing has
        // been cached.
        if (D3D9Api_Device_SetSamplerState(index, SS_ADDRESSU, value) < 0 && s == first) return -1;
        D3D9Api_Device_SetSamplerState(index, SS_ADDRESSV, value);
        D3D9Api_Device_SetSamplerState(index, SS_ADDRESSW, value);
        g_D3D9Cache.addressU[s] = g_D3D9Cache.addressV[s] = g_D3D9Cache.addressW[s] = mode;
    }
    g_D3D9Cache.changed = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetViewport(const win::D3DVIEWPORT9* viewport) {
    if (!HasDevice() || !viewport) return -1;
    const win::D3DVIEWPORT9& c = g_D3D9Cache.viewport;
    // When ReapplyAll passes the cached viewport itself, this comparison is equal, and only the
    // force flag lets the call through.
    if (c.X == viewport->X && c.Y == viewport->Y && c.Width == viewport->Width && c.Height == viewport->Height &&
        !g_D3D9Cache.force)
        return 0;
    if (!g_D3D9Cache.force) Flush();
    if (D3D9Api_D3DObject_Exists()) Graphics_D3D9_Scene_End();
    const win::HRESULT result = D3D9Api_Device_SetViewport(viewport);
    if (result < 0) {
        // The failure is logged and reported; the cache keeps what the device holds.
        Log_Format_Write(u"ビューポートのセットに失敗しました ErrorCode %x", static_cast<unsigned>(result));
        return -1;
    }
    g_D3D9Cache.viewport = *viewport;
    return 0;
}

int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom) {
    // Right and bottom are exclusive edges: (10, 20, 110, 70) gives X 10, Y 20, width 100, height
    // 50. The depth range is the full 0..1.
    const win::D3DVIEWPORT9 viewport{static_cast<DWORD>(left), static_cast<DWORD>(top), static_cast<DWORD>(right - left),
                                     static_cast<DWORD>(bottom - top), 0.0f, 1.0f};
    return Graphics_D3D9_StateCache_SetViewport(&viewport);
}

int Graphics_D3D9_StateCache_SetScissorRect(const win::RECT* rect) {
    if (!HasDevice() || !rect) return -1;
    const win::RECT& c = g_D3D9Cache.scissor;
    if (c.left == rect->left && c.top == rect->top && c.right == rect->right && c.bottom == rect->bottom &&
        !g_D3D9Cache.force)
        return 0;
    if (!g_D3D9Cache.force) Flush();
    if (D3D9Api_D3DObject_Exists()) Graphics_D3D9_Scene_End();
    // A refused rectangle leaves the cache as it was, so asking again retries the device.
    if (D3D9Api_Device_SetScissorRect(rect) < 0) return -1;
    g_D3D9Cache.scissor = *rect;
    return 0;
}

int Graphics_D3D9_StateCache_SetRenderTarget(win::IDirect3DSurface9* surface, int index) {
    if (!HasDevice() || index < 0 || index > 7) return -1;
    if (g_D3D9Cache.renderTargets[index] == surface && !g_D3D9Cache.force) return 0;
    if (!g_D3D9Cache.force) Flush();
    if (D3D9Api_Device_SetRenderTarget(static_cast<DWORD>(index), surface) < 0) return -1;
    // The cache holds a bare pointer and takes no reference here; it is only compared by address.
    g_D3D9Cache.renderTargets[index] = surface;
    // Direct3D 9 itself resets the viewport to the whole surface when target 0 changes, so the
    // cached viewport has to follow. A null surface has no size to read and is skipped.
    if (index == 0 && surface) {
        win::D3DSURFACE_DESC desc{};
        DirectXApi_Object_GetDesc(surface, &desc);
        Graphics_D3D9_StateCache_SetViewportRect(0, 0, static_cast<int>(desc.Width), static_cast<int>(desc.Height));
    }
    return 0;
}

void Graphics_D3D9_StateCache_Reset() {
    // Clears everything to zero or null, including the force and changed flags and the flush
    // count; the fields set below need another starting value.
    g_D3D9Cache = D3D9_DEVICE_STATE_CACHE{};
    g_D3D9Cache.textureFilter = 3;  // no request has it: the first is always sent
    // No shared value is known yet, although each sampler starts at 1, Direct3D 9's default.
    g_D3D9Cache.anisotropyAll = -1;
    for (int s = 0; s < 16; ++s) g_D3D9Cache.anisotropy[s] = 1;
}

void Graphics_D3D9_StateCache_ReapplyAll() {
    if (!HasDevice()) return;
    // Every value sent below comes from the cache and so equals it; without the flag the comparing
    // setters would return early. The flag must stay set until the last of them has run.
    g_D3D9Cache.force = 1;
    g_D3D9Cache.changed = 1;
    // This is a reference to the live cache, not a snapshot, so a setter's changes are seen by the
    // calls after it.
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    Graphics_D3D9_StateCache_SetFogEnable(c.fogEnable);
    Graphics_D3D9_StateCache_SetViewport(&c.viewport);
    Graphics_D3D9_StateCache_SetScissorRect(&c.scissor);
    Graphics_D3D9_DrawMode_SetTexture(g_D3D9DrawMode.texture);
    Graphics_D3D9_StateCache_ResetTextureStages();
    // Right after a reset the filter is 3, which the setter would reject; the samplers then keep
    // what the initial set-up sent them.
    if (c.textureFilter >= 0 && c.textureFilter <= 2) Graphics_D3D9_StateCache_SetTextureFilter(c.textureFilter);
    // The draw mode's whole set-up, for both roads.
    Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 0);
    Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_SetZEnable(c.zEnable);
    Graphics_D3D9_StateCache_SetZWriteEnable(c.zWriteEnable);
    Graphics_D3D9_StateCache_SetZFunc(c.zFunc);
    Graphics_D3D9_StateCache_SetDepthBias(c.depthBias);
    Graphics_D3D9_StateCache_SetFillMode(c.fillMode);
    Graphics_D3D9_StateCache_SetCullMode(c.cullMode);
    Graphics_D3D9_StateCache_SetShadeMode(c.shadeMode);
    Graphics_D3D9_StateCache_SetMaterial(&c.material);
    Graphics_D3D9_StateCache_SetSpecularEnable(c.specularEnable);
    Graphics_D3D9_StateCache_SetDiffuseMaterialSource(c.diffuseMaterialSource);
    Graphics_D3D9_StateCache_SetSpecularMaterialSource(c.specularMaterialSource);
    Graphics_D3D9_Const_SendAll();
    g_D3D9Cache.force = 0;
}

void Graphics_D3D9_Device_SetInitialState() {
    if (!HasDevice()) return;
    // The resets come first, since the code below fills in the cleared cache and the re-apply at
    // the end reads the result.
    Graphics_D3D9_StateCache_Reset();
    Graphics_D3D9_DrawMode_Reset();
    Graphics_D3D9_Batch_Reset();
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    // Samplers: the engine's address modes (0 becomes clamp, stored back) and its filter.
    static const int kFilters[3][3] = {{win::D3DTEXF_POINT, win::D3DTEXF_POINT, win::D3DTEXF_POINT},
                                       {win::D3DTEXF_LINEAR, win::D3DTEXF_LINEAR, win::D3DTEXF_LINEAR},
                                       {win::D3DTEXF_ANISOTROPIC, win::D3DTEXF_ANISOTROPIC, win::D3DTEXF_LINEAR}};
    // An engine setting outside 0..2 falls back to point filtering, which also keeps the table
    // index in range.
    const int filter = g_Graphics.textureFilter >= 0 && g_Graphics.textureFilter <= 2 ? g_Graphics.textureFilter : 0;
    for (int s = 0; s < 16; ++s) {
        // Pointers rather than values, so the clamp default is written back to the engine's own
        // settings as well as to the cache.
        int* modes[3] = {&g_Graphics.addressU[s], &g_Graphics.addressV[s], &g_Graphics.addressW[s]};
        int* cached[3] = {&c.addressU[s], &c.addressV[s], &c.addressW[s]};
        const win::D3DSAMPLERSTATETYPE types[3] = {SS_ADDRESSU, SS_ADDRESSV, SS_ADDRESSW};
        for (int i = 0; i < 3; ++i) {
            if (*modes[i] == 0) *modes[i] = 3;  // D3DTADDRESS_CLAMP
            D3D9Api_Device_SetSamplerState(static_cast<DWORD>(s), types[i], static_cast<DWORD>(*modes[i]));
            *cached[i] = *modes[i];
        }
        const DWORD index = static_cast<DWORD>(s);
        D3D9Api_Device_SetSamplerState(index, SS_MAGFILTER, static_cast<DWORD>(kFilters[filter][0]));
        D3D9Api_Device_SetSamplerState(index, SS_MINFILTER, static_cast<DWORD>(kFilters[filter][1]));
        D3D9Api_Device_SetSamplerState(index, SS_MIPFILTER, static_cast<DWORD>(kFilters[filter][2]));
        c.magFilter[s] = kFilters[filter][0];
        c.minFilter[s] = kFilters[filter][1];
        c.mipFilter[s] = kFilters[filter][2];
        // No call is made: 1 is what a new Direct3D 9 device already has.
        c.anisotropy[s] = 1;
    }
    // Render states, and the cache entries they stand for.
    struct State {
        win::D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // Fog distances are floats passed as DWORD bits. Copying the bytes gives 0x3F800000 for 1.0f,
    // where a cast would give 1; a fog start of 0 has the same bits either way.
    const float fogEnd = 1.0f;
    DWORD fogEndBits;
    std::memcpy(&fogEndBits, &fogEnd, sizeof(fogEndBits));
    const State states[] = {{RS_CULLMODE, D3DCULL_NONE}, {RS_LIGHTING, 1}, {RS_SHADEMODE, 1 /* D3DSHADE_FLAT */},
                            {26 /* DITHERENABLE */, 0},  {RS_SPECULARENABLE, 1}, {145 /* DIFFUSEMATERIALSOURCE */, 0},
                            {143 /* NORMALIZENORMALS */, 1}, {28 /* FOGENABLE */, 0}, {140 /* FOGVERTEXMODE */, 0},
                            {34 /* FOGCOLOR */, 0}, {36 /* FOGSTART */, 0}, {37 /* FOGEND */, fogEndBits}};
    for (const State& state : states) D3D9Api_Device_SetRenderState(state.state, state.value);
    // Engine mode 0 is the entry for D3DCULL_NONE, while the shade mode is cached as the device's
    // own number. States sent as 0 above whose entries the reset left at 0 need no line here.
    c.cullMode = 0;
    c.lighting = 1;
    c.shadeMode = 1;
    c.specularEnable = 1;
    // Viewport and scissor are only stored here; the forced re-apply below is what sends them to
    // the device.
    c.viewport = win::D3DVIEWPORT9{0, 0, static_cast<DWORD>(g_Graphics.screenWidth),
                                   static_cast<DWORD>(g_Graphics.screenHeight), 0.0f, 1.0f};
    c.scissor = win::RECT{0, 0, g_Graphics.screenWidth, g_Graphics.screenHeight};
    // A new device already draws to its back buffer, so only the cache is told, and a request for
    // that same surface is then skipped.
    c.renderTargets[0] = g_D3D9.backBuffer;
    c.fogEnd = 1.0f;
    // Read back from the device so that the re-apply sends a material the device really holds
    // instead of the zeroes left by the reset.
    D3D9Api_Device_GetMaterial(&c.material);
    Graphics_D3D9_StateCache_ReapplyAll();
    // The scene begins only after the re-apply, because the viewport and scissor setters can end
    // an open one.
    Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_Batch_ResetFinish();
}

}  // namespace Kovra
