// The state cache's state objects: descriptions, setters, keyed caches, apply and release.
#include "Main/Windows/Direct3D11/StateCache.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"

#include <cfloat>
#include <cstring>

namespace Kovra {

// The one record shared by the setters, the Apply functions and the bindings. Setters change
// descriptions and raise flags; an Apply function turns a flagged description into a state object
// and binds it. All zero is not a usable state, so Initialize has to fill the descriptions first.
D3D11_DEVICE_STATE_CACHE g_D3D11StateCache = {};

namespace {
// Direct3D 11's blend factors and operations.
constexpr uint8_t ZERO = 1, ONE = 2, SC = 3, SA = 5, ISA = 6, IDA = 8, IDC = 10;
// REV subtracts the weighted source from the weighted destination. With the factors SA and ONE, a
// source of 0.5 at alpha 0.5 over a destination of 0.75 gives 0.75 - 0.25 = 0.5.
constexpr uint8_t ADD = 1, REV = 3;
// An alpha factor of 0 means "same as the colour factor", which is possible because Direct3D's
// factors start at 1. Direct3D 11 does not accept colour factors in the alpha equation, so rows
// using SC or IDC must name an alpha factor in that position. The 0x0F writes all four channels.
constexpr D3D11_BLEND_PRESET Row(int kind, int enable, uint8_t src, uint8_t dst, uint8_t op, int alphaTest,
                                 uint8_t srcAlpha = 0, uint8_t dstAlpha = 0) {
    return {kind,
            {enable, src, dst, op, srcAlpha ? srcAlpha : src, dstAlpha ? dstAlpha : dst, op, 0x0F},
            alphaTest};
}
}  // namespace

// The position in this table is the preset number, and also the preset's place in blendCache, so
// reordering rows changes what callers get. Entry 1 is ordinary alpha blending: at source alpha
// 0.25 the result is 0.25 of the source plus 0.75 of the destination.
const D3D11_BLEND_PRESET D3D11_BLEND_PRESET_TABLE[D3D11_BLEND_CACHE] = {
    Row(0, 0, ONE, ZERO, ADD, 1),       Row(0, 1, SA, ISA, ADD, 1),      Row(0, 1, SA, ONE, ADD, 1),
    Row(0, 1, IDC, ZERO, ADD, 1, IDA),  Row(0, 1, ZERO, SC, ADD, 0, 0, SA), Row(0, 1, SA, ONE, ADD, 1),
    Row(0, 0, ONE, ZERO, ADD, 1),       Row(0, 0, ONE, ZERO, ADD, 1),    Row(0, 1, ZERO, ONE, ADD, 0),
    Row(0, 1, IDC, ZERO, ADD, 0, IDA),  Row(2, 1, SA, ISA, ADD, 1),      Row(1, 1, ZERO, SC, ADD, 1, 0, SA),
    Row(3, 1, SA, ISA, ADD, 1),         Row(3, 1, SA, ONE, ADD, 1),      Row(0, 1, ONE, ZERO, ADD, 0),
    Row(0, 1, ONE, ISA, ADD, 0),        Row(0, 1, SA, ONE, REV, 1),      Row(4, 1, ONE, ISA, ADD, 1),
    Row(4, 1, ONE, ONE, ADD, 1),        Row(4, 1, ONE, ONE, REV, 1),     Row(5, 1, ONE, ISA, ADD, 1),
    Row(6, 1, ONE, ISA, ADD, 1),        Row(6, 1, ONE, ONE, ADD, 1),
};

namespace {

D3D11_DEVICE_STATE_CACHE& C() { return g_D3D11StateCache; }

// The 18 standard filters in the order of their codes.
const win::UINT kFilters[18] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x55,
                                0x80, 0x81, 0x84, 0x85, 0x90, 0x91, 0x94, 0x95, 0xD5};
// Packs the sparse filter values into 0 to 17 for SamplerKey: 0x15 becomes 7 and 0x55 becomes 8.
// An unknown value gives 0, the same as point filtering, so KeyedSampler checks IsStandardFilter
// before a key is made.
int FilterCode(win::UINT filter) {
    static int table[0xD6];
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < 18; ++i) table[kFilters[i]] = i;
        filled = true;
    }
    return filter < 0xD6 ? table[filter] : 0;
}
bool IsStandardFilter(win::UINT filter) {
    for (win::UINT f : kFilters)
        if (f == filter) return true;
    return false;
}

// Steps 1-3 of every setter: -1 without a device, 1 when there is nothing to do, else 0 after
// the batch was flushed.
int Begin(bool same) {
    if (!D3D11Api_Device_Exists()) return -1;
    // Under force an unchanged value still counts as work, so it is flushed, stored and flagged
    // again.
    if (same && !C().force) return 1;
    // Flushing before the caller stores the new value lets the queued vertices be drawn with the
    // state they were queued under.
    Graphics_Device_FlushVertices(0);
    return 0;
}
template <class T, class V>
int SetField(T& field, V value, int& classChanged) {
    // The value is compared after conversion to the field's own type, the form in which it would
    // be stored. Both "unchanged" and "changed" come back as 0; -1 means there is no device.
    const int begin = Begin(field == static_cast<T>(value));
    if (begin) return begin < 0 ? -1 : 0;
    field = static_cast<T>(value);
    // Nothing reaches the device here. The flag tells the Apply function of this state class to
    // fetch a new object.
    classChanged = 1;
    C().changed = 1;
    return 0;
}

// Marks the slots (all when `slot` < 0) whose description the change alters.
template <class Change, class Same>
int ChangeSamplers(int slot, Change change, Same same) {
    // A negative slot means all slots. The upper end is not checked here, so each setter turns
    // away a slot that is too large before calling.
    const int first = slot < 0 ? 0 : slot, last = slot < 0 ? D3D11_SAMPLER_SLOTS - 1 : slot;
    bool allSame = true;
    for (int i = first; i <= last; ++i) allSame = allSame && same(C().samplerDesc[i]);
    const int begin = Begin(allSame);
    if (begin) return begin < 0 ? -1 : 0;
    for (int i = first; i <= last; ++i) {
        // Slots that already have the value keep their flag as it is, which spares
        // SamplerStates_Apply from binding them again.
        if (same(C().samplerDesc[i]) && !C().force) continue;
        change(C().samplerDesc[i]);
        C().samplerChanged[i] = 1;
    }
    C().samplersChanged = 1;
    C().changed = 1;
    return 0;
}

// Decides whether a description may share a cached object. Each field that SamplerKey leaves out
// must have one fixed value here, or two different samplers would get the same key. A new field in
// the key or the description needs a matching change in both functions.
bool KeyedSampler(const win::D3D11_SAMPLER_DESC& d) {
    return d.MipLODBias == 0.0f && (d.MaxAnisotropy == 1 || d.MaxAnisotropy == 16) && d.ComparisonFunc == 8 &&
           d.BorderColor[0] == 0.0f && d.BorderColor[1] == 0.0f && d.BorderColor[2] == 0.0f && d.BorderColor[3] == 0.0f &&
           d.MinLOD == -FLT_MAX && d.MaxLOD == FLT_MAX && IsStandardFilter(d.Filter) && d.AddressU >= 1 && d.AddressU <= 5 &&
           d.AddressV >= 1 && d.AddressV <= 5 && d.AddressW >= 1 && d.AddressW <= 5;
}
// Builds a mixed-radix number: filter code, three address modes in base 6, then one bit for
// anisotropy 16. The initial sampler (filter code 0, modes 3, 3, 3, anisotropy 16) gives ((3 x 6 +
// 3) x 6 + 3) x 2 + 1 = 259. The largest key is 7775, so samplerCache needs 7776 entries.
int SamplerKey(const win::D3D11_SAMPLER_DESC& d) {
    return ((((FilterCode(d.Filter) * 6 + static_cast<int>(d.AddressU)) * 6 + static_cast<int>(d.AddressV)) * 6 +
             static_cast<int>(d.AddressW)) *
            2) +
           (d.MaxAnisotropy == 1 ? 0 : 1);
}
// Accepts descriptions that differ from the fixed values in nothing but the four fields of
// RasterizerKey. A non-zero depth bias, for example, leads to a custom object.
bool KeyedRasterizer(const win::D3D11_RASTERIZER_DESC& d) {
    return !d.FrontCounterClockwise && d.DepthBias == 0 && d.DepthBiasClamp == 0.0f && d.SlopeScaledDepthBias == 0.0f &&
           !d.ScissorEnable && !d.AntialiasedLineEnable && d.FillMode <= 3 && d.CullMode <= 3 && d.DepthClipEnable <= 1 &&
           d.MultisampleEnable <= 1;
}
// Each field has its own bits: multisampling bit 0, depth clipping bit 1, fill mode bits 2 and 3,
// cull mode bits 4 and 5. The initial state (fill 3, cull 1, both flags set) gives 12 + 16 + 2 + 1
// = 31, and no key exceeds 63.
int RasterizerKey(const win::D3D11_RASTERIZER_DESC& d) {
    return static_cast<int>(d.FillMode * 4 + d.CullMode * 16 + d.DepthClipEnable * 2 + d.MultisampleEnable);
}
// The key has no room for stencil settings, so stencil must be off with both faces at KEEP and
// ALWAYS.
bool KeyedDepth(const win::D3D11_DEPTH_STENCIL_DESC& d) {
    auto plain = [](const win::D3D11_DEPTH_STENCILOP_DESC& f) {
        return f.StencilFailOp == 1 && f.StencilDepthFailOp == 1 && f.StencilPassOp == 1 && f.StencilFunc == 8;
    };
    return !d.StencilEnable && d.StencilReadMask == 0xFF && d.StencilWriteMask == 0xFF && plain(d.FrontFace) &&
           plain(d.BackFace) && d.DepthEnable <= 1 && d.DepthFunc >= 1 && d.DepthFunc <= 8;
}
// The comparison function, 1 to 8, is the low digit in base 9. Depth test and writing on with
// LESS_EQUAL gives 3 x 9 + 4 = 31; the largest key is 35.
int DepthKey(const win::D3D11_DEPTH_STENCIL_DESC& d) {
    return static_cast<int>((d.DepthEnable * 2 + (d.DepthWriteMask ? 1 : 0)) * 9 + d.DepthFunc);
}

// Every target gets the same blending, while independent blending stays off through the zeroed
// description.
win::D3D11_BLEND_DESC PresetDesc(int preset) {
    win::D3D11_BLEND_DESC desc{};
    for (auto& target : desc.RenderTarget) target = D3D11_BLEND_PRESET_TABLE[preset].target;
    return desc;
}

// Steps 2-3 of a state-object apply for one class: drops an owned object, then takes the keyed
// object (made on first use) or makes a custom one. -1 (logged) when the creation fails.
template <class Object, class Desc, class Create, class Release>
int TakeObject(Object*& current, int& owned, Object** cacheEntry, const Desc& desc, Create create, Release release,
               const char16_t* customFailure, const char16_t* keyedFailure) {
    // An object is released here only if it was custom-made for this place. A cached one belongs
    // to its cache entry and may be taken again later.
    if (owned && current) release(current);
    // Cleared before creation, so a failure leaves null here and not a pointer to a released
    // object.
    current = nullptr;
    owned = 0;
    if (cacheEntry) {
        // A failed creation leaves the entry null, so the next request for this key tries again.
        if (!*cacheEntry && create(&desc, cacheEntry) != win::S_OK) {
            *cacheEntry = nullptr;
            Log_Text_Write(keyedFailure);
            return -1;
        }
        current = *cacheEntry;
        return 0;
    }
    Object* made = nullptr;
    if (create(&desc, &made) != win::S_OK) {
        Log_Text_Write(customFailure);
        return -1;
    }
    current = made;
    // Marks the object as belonging to this place alone; the next TakeObject or the matching
    // ReleaseAll function releases it.
    owned = 1;
    return 0;
}

win::D3D11_SAMPLER_DESC InitialSampler() {
    win::D3D11_SAMPLER_DESC d{};
    d.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    d.AddressU = d.AddressV = d.AddressW = 3;  // CLAMP
    d.MaxAnisotropy = 16;
    d.ComparisonFunc = 8;  // ALWAYS
    d.MinLOD = -FLT_MAX;
    d.MaxLOD = FLT_MAX;
    return d;
}

}  // namespace

// Resets the descriptions and flags every class, so that the next Apply calls create and bind the
// starting states. Existing objects and the bindings are not touched.
int Graphics_D3D11_StateCache_Initialize() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    c.rasterizerDesc = win::D3D11_RASTERIZER_DESC{3, 1, 0, 0, 0.0f, 0.0f, 1, 0, 1, 0};
    // The zeroed fields leave depth test, depth writing and stencil off until a setter turns them
    // on.
    c.depthDesc = win::D3D11_DEPTH_STENCIL_DESC{};
    c.depthDesc.DepthFunc = 4;  // LESS_EQUAL
    c.depthDesc.StencilReadMask = c.depthDesc.StencilWriteMask = 0xFF;
    c.depthDesc.FrontFace = c.depthDesc.BackFace = {1, 1, 1, 8};
    for (auto& d : c.samplerDesc) d = InitialSampler();
    c.blendPreset = 0;
    c.blendCustom = PresetDesc(0);
    // These two summaries must agree with InitialSampler, which gives each slot point filtering
    // and an anisotropy of 16.
    c.engineFilterMode = 0;
    c.maxAnisotropyAll = 16;
    c.rasterizerChanged = c.depthChanged = c.blendChanged = c.samplersChanged = 1;
    for (int& flag : c.samplerChanged) flag = 1;
    std::memset(c.blendFactor, 0, sizeof c.blendFactor);
    c.fogStart = 0.0f;
    c.fogEnd = 1.0f;
    std::memset(c.globalAmbient, 0, sizeof c.globalAmbient);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Setters

int Graphics_D3D11_StateCache_SetCullMode(int engineCullMode) {
    // Any value other than 1 and 2 turns culling off instead of being refused.
    const win::UINT mode = engineCullMode == 1 ? 3u : engineCullMode == 2 ? 2u : 1u;  // BACK, FRONT, NONE
    return SetField(C().rasterizerDesc.CullMode, mode, C().rasterizerChanged);
}
int Graphics_D3D11_StateCache_SetDepthBias(int bias) {
    return SetField(C().rasterizerDesc.DepthBias, bias, C().rasterizerChanged);
}
int Graphics_D3D11_StateCache_SetFillMode(int fillMode) {
    // 2 is wireframe and 3 is solid, the two fill modes Direct3D 11 has.
    if (fillMode != 2 && fillMode != 3) return -1;
    return SetField(C().rasterizerDesc.FillMode, fillMode, C().rasterizerChanged);
}
int Graphics_D3D11_StateCache_SetDepthEnable(int flag) {
    // The flag is reduced to 0 or 1 because KeyedDepth refuses larger values and DepthKey
    // multiplies it.
    return SetField(C().depthDesc.DepthEnable, flag ? 1 : 0, C().depthChanged);
}
int Graphics_D3D11_StateCache_SetDepthFunc(int func) {
    if (func < 1 || func > 8) return -1;
    return SetField(C().depthDesc.DepthFunc, func, C().depthChanged);
}
int Graphics_D3D11_StateCache_SetDepthWrite(int flag) {
    return SetField(C().depthDesc.DepthWriteMask, flag ? 1 : 0, C().depthChanged);
}
int Graphics_D3D11_StateCache_SetBlendPreset(int preset) {
    // -1 is allowed and selects blendCustom, the description BlendState_Apply uses when no preset
    // is set. Selecting -1 again counts as no change and does not flag the class.
    if (preset < -1 || preset >= D3D11_BLEND_CACHE) return -1;
    return SetField(C().blendPreset, preset, C().blendChanged);
}

int Graphics_D3D11_StateCache_SetSamplerFilter(win::UINT filter, int slot) {
    if (slot >= D3D11_SAMPLER_SLOTS) return 0;
    const int result = ChangeSamplers(
        slot, [filter](win::D3D11_SAMPLER_DESC& d) { d.Filter = filter; },
        [filter](const win::D3D11_SAMPLER_DESC& d) { return d.Filter == filter; });
    // engineFilterMode describes all slots at once. It becomes -1 (no single mode) when one slot
    // is set alone or when the filter is not one of the three engine modes. In the remaining case
    // SetSamplerFilterMode writes the mode itself.
    if (result == 0 && (slot >= 0 || (filter != D3D11_FILTER_MIN_MAG_MIP_POINT && filter != D3D11_FILTER_MIN_MAG_MIP_LINEAR &&
                                      filter != D3D11_FILTER_ANISOTROPIC)))
        C().engineFilterMode = -1;
    return result;
}

int Graphics_D3D11_StateCache_SetSamplerFilterMode(int engineFilter) {
    static const win::UINT filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                         D3D11_FILTER_ANISOTROPIC};
    if (!D3D11Api_Device_Exists()) return -1;
    if (engineFilter < 0 || engineFilter > 2) {
        // An unknown mode is refused, but the waiting vertices are still flushed.
        Graphics_Device_FlushVertices(0);
        return -1;
    }
    const int result = Graphics_D3D11_StateCache_SetSamplerFilter(filters[engineFilter], -1);
    // Written after the call above, since that call may change the mode as well.
    if (result == 0) C().engineFilterMode = engineFilter;
    return result;
}

namespace {
// The three flags choose the axes to change, and axes not chosen are ignored in the comparison
// too. A slot that is too large gives -1 here, while the filter and anisotropy setters return 0
// for it.
int SetAddress(int mode, int slot, bool u, bool v, bool w) {
    if (slot >= D3D11_SAMPLER_SLOTS || mode < 1 || mode > 5) return -1;
    const win::UINT wanted = static_cast<win::UINT>(mode);
    const bool du = u, dv = v, dw = w;
    return ChangeSamplers(
        slot,
        [=](win::D3D11_SAMPLER_DESC& d) {
            if (du) d.AddressU = wanted;
            if (dv) d.AddressV = wanted;
            if (dw) d.AddressW = wanted;
        },
        [=](const win::D3D11_SAMPLER_DESC& d) {
            return (!du || d.AddressU == wanted) && (!dv || d.AddressV == wanted) && (!dw || d.AddressW == wanted);
        });
}
}  // namespace

int Graphics_D3D11_StateCache_SetTextureAddress(int mode, int slot) { return SetAddress(mode, slot, true, true, true); }
int Graphics_D3D11_StateCache_SetTextureAddressU(int mode, int slot) { return SetAddress(mode, slot, true, false, false); }
int Graphics_D3D11_StateCache_SetTextureAddressV(int mode, int slot) { return SetAddress(mode, slot, false, true, false); }
int Graphics_D3D11_StateCache_SetTextureAddressW(int mode, int slot) { return SetAddress(mode, slot, false, false, true); }

int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot) {
    if (slot >= D3D11_SAMPLER_SLOTS) return 0;
    // Values below 1 become 1. Only 1 and 16 can use the sampler cache; a value such as 8 gives
    // the slot a custom object.
    const win::UINT wanted = static_cast<win::UINT>(value < 1 ? 1 : value);
    const int result = ChangeSamplers(
        slot, [wanted](win::D3D11_SAMPLER_DESC& d) { d.MaxAnisotropy = wanted; },
        [wanted](const win::D3D11_SAMPLER_DESC& d) { return d.MaxAnisotropy == wanted; });
    // Holds the value shared by all slots, or -1 once a slot has been set by itself.
    if (result == 0) C().maxAnisotropyAll = slot < 0 ? static_cast<int>(wanted) : -1;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Apply

int Graphics_D3D11_SamplerStates_Apply() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    // Called for its side effect: it fills the lookup table. The result is not needed.
    FilterCode(0);
    if (!c.samplersChanged && !c.force) return 0;
    c.samplersChanged = 0;
    int runStart = 0, run = 0;
    // Gathers neighbouring changed slots into runs, each bound with one call. If slots 0, 1 and 3
    // changed, the calls cover slots 0 to 1 and then slot 3. Under force all slots form one run.
    for (int i = 0; i < D3D11_SAMPLER_SLOTS; ++i) {
        if (c.samplerChanged[i] || c.force) {
            c.samplerChanged[i] = 0;
            const win::D3D11_SAMPLER_DESC& d = c.samplerDesc[i];
            win::ID3D11SamplerState** entry = KeyedSampler(d) ? &c.samplerCache[SamplerKey(d)] : nullptr;
            if (TakeObject(c.sampler[i], c.samplerOwned[i], entry, d, D3D11Api_Device_CreateSamplerState,
                           D3D11Api_SamplerState_Release, u"ID3D11SamplerState の作成に失敗しました　箇所１\n",
                           u"ID3D11SamplerState の作成に失敗しました　箇所２\n") != 0)
                return -1;
            if (run == 0) runStart = i;
            ++run;
        } else if (run > 0) {
            D3D11Api_Context_PSSetSamplers(static_cast<win::UINT>(runStart), static_cast<win::UINT>(run), &c.sampler[runStart]);
            run = 0;
        }
    }
    // A run that reaches the last slot has no unchanged slot after it to end it, so it is sent
    // here.
    if (run > 0)
        D3D11Api_Context_PSSetSamplers(static_cast<win::UINT>(runStart), static_cast<win::UINT>(run), &c.sampler[runStart]);
    return 0;
}

int Graphics_D3D11_RasterizerState_Apply() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!c.rasterizerChanged && !c.force) return 0;
    c.rasterizerChanged = 0;
    const win::D3D11_RASTERIZER_DESC& d = c.rasterizerDesc;
    // A null entry tells TakeObject to make a custom object in place of a cached one.
    win::ID3D11RasterizerState** entry = KeyedRasterizer(d) ? &c.rasterizerCache[RasterizerKey(d)] : nullptr;
    if (TakeObject(c.rasterizer, c.rasterizerOwned, entry, d, D3D11Api_Device_CreateRasterizerState,
                   D3D11Api_RasterizerState_Release, u"ID3D11RasterizerState の作成に失敗しました　箇所１\n",
                   u"ID3D11RasterizerState の作成に失敗しました　箇所２\n") != 0)
        return -1;
    D3D11Api_Context_RSSetState(c.rasterizer);
    return 0;
}

int Graphics_D3D11_DepthStencilState_Apply() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!c.depthChanged && !c.force) return 0;
    c.depthChanged = 0;
    const win::D3D11_DEPTH_STENCIL_DESC& d = c.depthDesc;
    win::ID3D11DepthStencilState** entry = KeyedDepth(d) ? &c.depthCache[DepthKey(d)] : nullptr;
    if (TakeObject(c.depth, c.depthOwned, entry, d, D3D11Api_Device_CreateDepthStencilState,
                   D3D11Api_DepthStencilState_Release, u"ID3D11DepthStencilState の作成に失敗しました　箇所１\n",
                   u"ID3D11DepthStencilState の作成に失敗しました　箇所２\n") != 0)
        return -1;
    // The stencil reference value is fixed at 0.
    D3D11Api_Context_OMSetDepthStencilState(c.depth, 0);
    return 0;
}

int Graphics_D3D11_BlendState_Apply() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!c.blendChanged && !c.force) return 0;
    c.blendChanged = 0;
    const bool keyed = c.blendPreset >= 0 && c.blendPreset < D3D11_BLEND_CACHE;
    // A preset's description is built from the table each time; blendCustom is used as it stands.
    const win::D3D11_BLEND_DESC d = keyed ? PresetDesc(c.blendPreset) : c.blendCustom;
    if (TakeObject(c.blend, c.blendOwned, keyed ? &c.blendCache[c.blendPreset] : nullptr, d,
                   D3D11Api_Device_CreateBlendState, D3D11Api_BlendState_Release,
                   u"ID3D11BlendState の作成に失敗しました　箇所１\n", u"ID3D11BlendState の作成に失敗しました　箇所２\n") != 0)
        return -1;
    // The mask of all ones lets blending write every sample.
    D3D11Api_Context_OMSetBlendState(c.blend, c.blendFactor, 0xFFFFFFFF);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Release

namespace {
// Takes the array by reference, so its length comes from the type and each entry can be set to
// null.
template <class Object, size_t N>
void ReleaseCache(Object* (&cache)[N], win::ULONG (*release)(Object*)) {
    for (Object*& object : cache) {
        if (object) release(object);
        object = nullptr;
    }
}
}  // namespace

int Graphics_D3D11_SamplerStates_ReleaseAll() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    c.samplersChanged = 0;
    for (int i = 0; i < D3D11_SAMPLER_SLOTS; ++i) {
        c.samplerChanged[i] = 0;
        // With zeroed descriptions and cleared flags an Apply call has nothing to do unless force
        // is set. Initialize must run before the states are used again.
        c.samplerDesc[i] = win::D3D11_SAMPLER_DESC{};
        // A sampler taken from the cache is not released here, only forgotten. ReleaseCache below
        // releases it, so each object is released once.
        if (c.samplerOwned[i] && c.sampler[i]) D3D11Api_SamplerState_Release(c.sampler[i]);
        c.sampler[i] = nullptr;
        c.samplerOwned[i] = 0;
    }
    ReleaseCache(c.samplerCache, D3D11Api_SamplerState_Release);
    return 0;
}

int Graphics_D3D11_RasterizerStates_ReleaseAll() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    c.rasterizerChanged = 0;
    c.rasterizerDesc = win::D3D11_RASTERIZER_DESC{};
    // As with the samplers, a custom object is released here and a cached one by ReleaseCache.
    if (c.rasterizerOwned && c.rasterizer) D3D11Api_RasterizerState_Release(c.rasterizer);
    c.rasterizer = nullptr;
    c.rasterizerOwned = 0;
    ReleaseCache(c.rasterizerCache, D3D11Api_RasterizerState_Release);
    return 0;
}

int Graphics_D3D11_DepthStencilStates_ReleaseAll() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    c.depthChanged = 0;
    c.depthDesc = win::D3D11_DEPTH_STENCIL_DESC{};
    if (c.depthOwned && c.depth) D3D11Api_DepthStencilState_Release(c.depth);
    c.depth = nullptr;
    c.depthOwned = 0;
    ReleaseCache(c.depthCache, D3D11Api_DepthStencilState_Release);
    return 0;
}

// blendPreset and blendFactor keep their values here; Initialize sets both again.
int Graphics_D3D11_BlendStates_ReleaseAll() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    c.blendChanged = 0;
    c.blendCustom = win::D3D11_BLEND_DESC{};
    if (c.blendOwned && c.blend) D3D11Api_BlendState_Release(c.blend);
    c.blend = nullptr;
    c.blendOwned = 0;
    ReleaseCache(c.blendCache, D3D11Api_BlendState_Release);
    return 0;
}

}  // namespace Kovra
