// The 3D shader set: expansion at the first 3D draw, the choice of each draw's pair from the
// lighting, fog and shadow state, and the lazy creation of the shader objects.
#include "Main/Windows/Direct3D11/Shader3D.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Log/Log.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Thread.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/StateCache.h"

#include <cstring>

// The generated package (tools/shadergen), unpacked in place on first use.
extern char kD3D11Shader3DPackage[];

namespace Kovra {

// Holds the expanded package, a pointer and size per entry into that block, and the shader objects
// made from it. The draw setup loads the code once, turns the current state into two entry
// numbers, and makes an object the first time its entry is chosen. Objects can be dropped alone
// and made again from the code, while dropping the code drops the objects too.
D3D11_SHADER3D_SET g_D3D11Shaders3D;

namespace {

// Stays 1 even after the 3D code is freed: the unpack overwrites its own input, so it can run only
// once per process, and a later expansion starts from the bytes already unpacked.
int g_textUnpacked = 0;
int64_t g_packedSize = 0;

// The function-local static makes the record's initialization run once, before the first caller
// gets it.
LOCK_RECORD* Lock() {
    static LOCK_RECORD* lock = [] {
        static LOCK_RECORD record;
        LockRecord_Init(&record);
        return &record;
    }();
    return lock;
}

// Depends on the order of the entry constants: vertex entries lie below the first pixel-lit pixel
// shader, plus the shadow map range. Creation and release both cast through this test, so a new
// entry range must be reflected here.
bool IsVertexEntry(int n) {
    return n < D3D11_3D_PIXELLIT_PS || (n >= D3D11_3D_SHADOWMAP_VS && n < D3D11_3D_SHADOWMAP_PS);
}

// The expanded package in a new zero-filled block, its entries indexed; false leaves nothing.
bool Expand() {
    if (!g_textUnpacked) {
        g_packedSize = Archive_TextBlob_Unpack(kD3D11Shader3DPackage, kD3D11Shader3DPackage);
        g_textUnpacked = 1;
    }
    if (g_packedSize <= 0) return false;
    const size_t packed = static_cast<size_t>(g_packedSize);
    // The first decode has no output and only measures; the second must yield exactly that size. A
    // result no larger than the size table holds no code and is refused.
    const int64_t size = Archive_Lz_DecodeBounded(kD3D11Shader3DPackage, packed, nullptr, SIZE_MAX);
    if (size <= 2 * D3D11_SHADER3D_ENTRIES) return false;
    auto* image = static_cast<uint8_t*>(KV_ALLOC_ZEROED(static_cast<size_t>(size)));
    if (!image) return false;
    bool ok = Archive_Lz_DecodeBounded(kD3D11Shader3DPackage, packed, image, static_cast<size_t>(size)) == size;
    D3D11_SHADER3D_SET& s = g_D3D11Shaders3D;
    int64_t at = 2 * D3D11_SHADER3D_ENTRIES;
    for (int i = 0; ok && i < D3D11_SHADER3D_ENTRIES; ++i) {
        // The image opens with one two-byte size per entry, low byte first, and the codes follow
        // back to back in the same order. Bytes 34 12 (hex) mean 4660 bytes of code.
        const int n = image[2 * i] | image[2 * i + 1] << 8;
        ok = at + n <= size;
        // A zero size leaves a null pointer, which marks the entry as absent.
        s.code[i] = {ok && n ? image + at : nullptr, ok ? n : 0};
        at += n;
    }
    if (!ok) {
        KV_FREE(image);
        // Entries before the bad one already point into the freed block, so the whole table is
        // cleared.
        std::memset(s.code, 0, sizeof s.code);
        return false;
    }
    s.image = image;
    return true;
}

// The object of an entry, made from its code when it does not exist; null when it cannot be.
void* Object(int n) {
    D3D11_SHADER3D_SET& s = g_D3D11Shaders3D;
    if (s.objects[n]) return s.objects[n];
    const D3D11_SHADER_CODE& code = s.code[n];
    if (!code.code) return nullptr;
    void* object = nullptr;
    const win::HRESULT hr =
        IsVertexEntry(n) ? D3D11Api_Device_CreateVertexShader(code.code, static_cast<win::SIZE_T>(code.size), nullptr,
                                                              reinterpret_cast<win::ID3D11VertexShader**>(&object))
                         : D3D11Api_Device_CreatePixelShader(code.code, static_cast<win::SIZE_T>(code.size), nullptr,
                                                             reinterpret_cast<win::ID3D11PixelShader**>(&object));
    // Nothing is stored on failure, so the next draw that picks this entry tries again.
    if (hr < 0) return nullptr;
    s.objects[n] = object;
    return object;
}

// Disabled lights and types outside 0 to 3 count as 0, which keeps each result a valid base-4
// digit for the table indexes built from it.
int LightType(int i) {
    const D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    if (!c.lightEnabled[i]) return 0;
    const int type = c.lights[i].type;
    return type >= 0 && type <= 3 ? type : 0;
}

}  // namespace

int Graphics_D3D11_ShaderCode_Load3D() {
    KOVRA_LOCK(Lock());
    // An already loaded set skips the expansion, which would otherwise replace the image pointer
    // and lose the old block. A failed expansion leaves the flag 0, so a later call tries again.
    const int loaded = g_D3D11Shaders3D.loaded || Expand() ? 1 : 0;
    g_D3D11Shaders3D.loaded = loaded;
    KOVRA_UNLOCK(Lock());
    return loaded;
}

D3D11_SHADER3D_CHOICE Graphics_D3D11_Shader3D_Choose() {
    const D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    const D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    int preset = m.blendMode;
    if (preset == BLENDING_SUBTRACT) preset = 16;
    else if (preset == BLENDING_REPLACE) preset = g_Graphics.targetHasAlpha ? 14 : m.texture && m.useTextureAlpha ? 1 : 0;
    const int kind = preset >= 0 && preset < D3D11_BLEND_CACHE ? D3D11_BLEND_PRESET_TABLE[preset].kind : 0;
    const int shadow = g_Graphics.shadowMapsInUse > 0 ? 1 : 0;
    const int fog = c.fogOn && c.fogMode >= 0 && c.fogMode <= 3 ? c.fogMode : 0;
    const int check = m.alphaCheck ? 1 : 0;
    // Drawing into a shadow map ignores blending, fog and lights; only the alpha check picks
    // between its two pixel shaders.
    if (g_Graphics.shadowMapDrawing) return {D3D11_3D_SHADOWMAP_VS, D3D11_3D_SHADOWMAP_PS + check};
    if (!c.lighting) return {D3D11_3D_UNLIT_VS + fog, D3D11_3D_UNLIT_PS + kind * 2 + check};
    const D3D11_SHADER_CODE_SET& tables = g_D3D11ShaderCode;
    int t[6];
    for (int i = 0; i < 6; ++i) t[i] = LightType(i);
    // Classes: 2 directional, 1 point or spot, 0 none.
    auto cls = [](int type) { return type == 3 ? 2 : type ? 1 : 0; };
    // Three base-4 digits, 0 to 63: types 3, 1, 0 give 48 + 4 + 0 = 52.
    const int c20 = tables.combination20[t[0] * 16 + t[1] * 4 + t[2]];
    // The same three lights by class, in base 3: classes 2, 1, 0 give 18 + 3 + 0 = 21.
    const int c10 = tables.combination10[cls(t[0]) * 9 + cls(t[1]) * 3 + cls(t[2])];
    int index84 = 0;
    // Six base-4 digits, the first light highest, so the index runs from 0 to 4095.
    for (int i = 0; i < 6; ++i) index84 = index84 * 4 + t[i];
    const int c84 = tables.combination84[index84];
    // The alpha check varies fastest, then the blend kind, the light combination and the shadow
    // flag. With shadow 1, c84 5, kind 2 and check 1 the pixel offset is ((84 + 5) * 7 + 2) * 2 +
    // 1 = 1251.
    const D3D11_SHADER3D_CHOICE pixelLit{D3D11_3D_PIXELLIT_VS + fog + 4 * shadow,
                                         D3D11_3D_PIXELLIT_PS + (((shadow * 84 + c84) * 7 + kind) * 2 + check)};
    const D3D11_SHADER3D_SET& s = g_D3D11Shaders3D;
    // Needs more than three lights in use and code for both entries; otherwise the vertex-lit pair
    // is taken, whose tables look at the first three lights only.
    if (g_Lights.usedIndexCount > 3 && s.code[pixelLit.vertex].code && s.code[pixelLit.pixel].code) return pixelLit;
    // With c20 7, fog 1 and shadow 1 the vertex offset is 7 + 20 * 5 = 107.
    return {D3D11_3D_VERTEXLIT_VS + c20 + 20 * (fog + 4 * shadow),
            D3D11_3D_VERTEXLIT_PS + ((c10 + 10 * shadow) * 7 + kind) * 2 + check};
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup() {
    if (!g_D3D11Shaders3D.loaded && !Graphics_D3D11_ShaderCode_Load3D()) return 0;
    const D3D11_SHADER3D_CHOICE choice = Graphics_D3D11_Shader3D_Choose();
    auto* vertex = static_cast<win::ID3D11VertexShader*>(Object(choice.vertex));
    if (!vertex) {
        Log_Text_Write(u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
        return 0;
    }
    if (D3D11Api_Device_Exists()) Graphics_D3D11_StateCache_SetVertexShader(vertex, 0);
    auto* pixel = static_cast<win::ID3D11PixelShader*>(Object(choice.pixel));
    if (!pixel) {
        Log_Text_Write(u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
        return 0;
    }
    if (D3D11Api_Device_Exists()) Graphics_D3D11_StateCache_SetPixelShader(pixel, 0);
    // The shadow maps in use, for the lit shaders' depth compare.
    if (g_Graphics.shadowMapsInUse > 0 && !g_Graphics.shadowMapDrawing)
        for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
            const D3D11_SHADOWMAP_OBJECTS* o =
                Graphics_D3D11_ShadowMap_Objects(Graphics_GetShadowMapEntry(g_Graphics.shadowMapSlots[slot], 0));
            // A slot without shadow map objects gets a null view, which replaces whatever an
            // earlier draw left bound there.
            win::ID3D11ShaderResourceView* view = o ? o->shaderView : nullptr;
            Graphics_D3D11_StateCache_SetPSShaderResources(D3D11_3D_SHADOWMAP_TEXTURE_SLOT + slot, 1, &view);
        }
    return 1;
}

int Graphics_D3D11_ShaderCode_Free3D() {
    KOVRA_LOCK(Lock());
    // Objects go first, under the same lock as loading; the code table is then cleared because its
    // pointers lead into the freed image.
    Graphics_D3D11_Shaders3D_Release();
    D3D11_SHADER3D_SET& s = g_D3D11Shaders3D;
    KV_FREE(s.image);
    s.image = nullptr;
    std::memset(s.code, 0, sizeof s.code);
    s.loaded = 0;
    KOVRA_UNLOCK(Lock());
    return 1;
}

// Keeps the image and code table, so the next draw can make its objects again without expanding
// the package.
int Graphics_D3D11_Shaders3D_Release() {
    D3D11_SHADER3D_SET& s = g_D3D11Shaders3D;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    for (int n = 0; n < D3D11_SHADER3D_ENTRIES; ++n) {
        if (!s.objects[n]) continue;
        if (IsVertexEntry(n)) {
            auto* shader = static_cast<win::ID3D11VertexShader*>(s.objects[n]);
            // A shader still current is unbound and removed from the state cache before its
            // release, so the cache never holds a pointer to a released object. The cache entry is
            // cleared even when no device exists.
            if (c.vertexShader == shader) {
                if (D3D11Api_Device_Exists()) D3D11Api_Context_VSSetShader(nullptr, nullptr, 0);
                c.vertexShader = nullptr;
            }
            D3D11Api_VertexShader_Release(shader);
        } else {
            auto* shader = static_cast<win::ID3D11PixelShader*>(s.objects[n]);
            if (c.pixelShader == shader) {
                if (D3D11Api_Device_Exists()) D3D11Api_Context_PSSetShader(nullptr, nullptr, 0);
                c.pixelShader = nullptr;
            }
            D3D11Api_PixelShader_Release(shader);
        }
        s.objects[n] = nullptr;
    }
    return 0;
}

}  // namespace Kovra
