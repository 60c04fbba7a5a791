// The Direct3D 9 renderer's stored base shader package and its base pixel shaders: the
// compiled-in block (tools/shadergen) unpacked into an archive, and its 239 shaders made after
// every device creation.
#include "Main/Windows/Direct3D9/Shader.h"

#include "Main/Char/Char.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Log/Log.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <cstdio>
#include <cstring>

// The generated package, turned from its text code into an LZ block in place on first use.
extern char kD3D9BaseShaderPackage[];

namespace Kovra {

// Turns the compiled-in shader text into a memory archive and makes the renderer's base pixel
// shaders from its entries. The text becomes an LZ block, the block is unpacked into an allocated
// image, and the archive is opened over that image, so the image must outlive the archive and the
// code pointers taken from it. Creating the shaders opens the package on demand and settles
// g_Graphics.programmableShaders. The package then stays open, so a later device creation skips
// the unpacking.
D3D9_SHADER_PACKAGES g_D3D9ShaderPackages{};

namespace {

struct STORED_BLOCK {
    char* text;
    int decoded;     // the text was turned into its LZ block (once per process)
    int64_t packed;  // the LZ block's size
};
STORED_BLOCK g_baseBlock = {kD3D9BaseShaderPackage, 0, 0};

// The block's unpacked bytes in a new allocation, or null.
uint8_t* Unpack(STORED_BLOCK& block, int64_t* size) {
    // Decoding overwrites the text with its own result, so a second pass would read LZ bytes as
    // text. A failed decode is remembered too: packed stays at 0 or below and later calls return
    // null at once.
    if (!block.decoded) {
        block.packed = Archive_TextBlob_Unpack(block.text, block.text);
        block.decoded = 1;
    }
    if (block.packed <= 0) return nullptr;
    const auto packed = static_cast<size_t>(block.packed);
    // With a null target this call only yields the unpacked size; the second call must produce
    // exactly that many bytes or the image is dropped.
    const int64_t bytes = Archive_Lz_DecodeBounded(block.text, packed, nullptr, SIZE_MAX);
    if (bytes <= 0) return nullptr;
    auto* image = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(bytes)));
    if (!image) return nullptr;
    if (Archive_Lz_DecodeBounded(block.text, packed, image, static_cast<size_t>(bytes)) != bytes) {
        KV_FREE(image);
        return nullptr;
    }
    *size = bytes;
    return image;
}

bool OpenArchive(ARCHIVE_CONTEXT* archive, uint8_t* image, int64_t size) {
    Archive_Context_Clear(archive);
    return Archive_OpenMemoryImage(archive, image, static_cast<uint64_t>(size), 0, 0, nullptr, nullptr) == 0;
}

void FreeAll() {
    D3D9_SHADER_PACKAGES& p = g_D3D9ShaderPackages;
    // A non-null baseImage stands for an open archive, because a failed open frees the image and
    // clears the struct. The archive is closed before the memory it was opened over goes away.
    // g_baseBlock is not touched, so the package can be opened again.
    if (p.baseImage) Archive_Context_Close(&p.baseArchive);
    KV_FREE(p.baseImage);
    p = D3D9_SHADER_PACKAGES{};
}

win::IDirect3DPixelShader9* MakeShader(const char* name, bool* failed) {
    uint64_t size = 0;
    const uint8_t* code = Graphics_D3D9_ShaderPackages_Find(&g_D3D9ShaderPackages.baseArchive, name, &size);
    // A missing or empty entry gives null and leaves failed alone; only a refusal by the device
    // sets it and stops the caller's loops.
    if (!code) return nullptr;
    win::IDirect3DPixelShader9* shader = nullptr;
    if (D3D9Api_Device_CreatePixelShader(reinterpret_cast<const win::DWORD*>(code), &shader) < 0 || !shader) {
        *failed = true;
        return nullptr;
    }
    return shader;
}

void ReleaseShader(win::IDirect3DPixelShader9*& shader) {
    if (!shader) return;
    DirectXApi_Object_Release(shader);
    shader = nullptr;
}

}  // namespace

int Graphics_D3D9_ShaderPackages_Open() {
    D3D9_SHADER_PACKAGES& p = g_D3D9ShaderPackages;
    if (p.open) return 1;
    int64_t size = 0;
    p.baseImage = Unpack(g_baseBlock, &size);
    if (!p.baseImage) return 0;
    if (!OpenArchive(&p.baseArchive, p.baseImage, size)) {
        // A context that did not open has nothing to close.
        KV_FREE(p.baseImage);
        p = D3D9_SHADER_PACKAGES{};
        return 0;
    }
    p.open = 1;
    return 1;
}

int Graphics_D3D9_ShaderPackages_Close() {
    FreeAll();
    return 1;
}

const uint8_t* Graphics_D3D9_ShaderPackages_Find(ARCHIVE_CONTEXT* archive, const char* name, uint64_t* size) {
    // Until Open has finished, nothing can be found. The result points into the package image, so
    // the caller must not free it or use it after Close; size is written only on success.
    if (!g_D3D9ShaderPackages.open) return nullptr;
    uint64_t offset = 0, bytes = 0;
    if (Archive_GetFileLocation(archive, TEXTCODE_WIN1252, name, &offset, &bytes) != 0 || bytes == 0) return nullptr;
    const uint8_t* image = Archive_Memory_GetImage(archive);
    if (!image) return nullptr;
    *size = bytes;
    return image + offset;
}

void Graphics_D3D9_BaseShaders_Create() {
    // The loops below overwrite the slots, so the shaders already there are released first.
    Graphics_D3D9_BaseShaders_Release();
    g_Graphics.programmableShaders = 0;
    if (g_D3D9.vertexShader20 && g_D3D9.pixelShader20) {
        g_Graphics.programmableShaders = 1;
        if (!Graphics_D3D9_ShaderPackages_Open()) {
            Log_Text_Write(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            g_Graphics.programmableShaders = 0;
        }
    }
    if (g_Graphics.programmableShaders) {
        D3D9_BASE_SHADERS& s = g_D3D9BaseShaders;
        bool failed = false;
        char name[64];
        for (int type = 0; type < 7 && !failed; ++type)
            for (int ach = 0; ach < 2 && !failed; ++ach) {
                std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", type, ach);
                s.untextured[type * 2 + ach] = MakeShader(name, &failed);
            }
        // The index packs blend (0..3), type (0..6) and three two-way flags, 4 * 7 * 2 * 2 * 2 =
        // 224. For i = 117: blend 2, type 14 % 7 = 0, igcolor 29 % 2 = 1, igtalpha 58 % 2 = 0, ach
        // 1.
        for (int i = 0; i < 224 && !failed; ++i) {
            std::snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", i / 56, i / 8 % 7,
                          i / 4 % 2, i / 2 % 2, i % 2);
            s.textured[i] = MakeShader(name, &failed);
        }
        if (failed) {
            Log_Text_Write(u"基本シェーダーオブジェクトの作成に失敗しました\n");
            g_Graphics.programmableShaders = 0;
        } else {
            bool maskFailed = false;
            s.maskBlend = MakeShader("ps_mask_blend.pso", &maskFailed);
            // Here a missing entry counts as much as a device refusal: without the mask shader the
            // programmable path is turned off.
            if (!s.maskBlend) {
                Log_Text_Write(u"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
                g_Graphics.programmableShaders = 0;
            }
        }
    }
    Log_Text_Write(g_Graphics.programmableShaders ? u"プログラマブルシェーダーを使用します\n"
                                                  : u"プログラマブルシェーダーを使用しません\n");
    // Written whether or not the programmable path was chosen.
    const float vertexC0[4] = {0.0f, 1.0f, 0.0f, 0.0f}, pixelC0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_VERTEX_FLOAT, 0, 0, vertexC0, 1, 1);
    Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 0, 0, pixelC0, 1, 1);
}

int Graphics_D3D9_BaseShaders_Release() {
    if (!D3D9Api_Device_Exists()) return 0;
    // The device must let go of the shaders before they are released; passing 0 also unbinds one
    // that was bound with the keep flag.
    Graphics_D3D9_StateCache_ClearVertexShader(0);
    Graphics_D3D9_StateCache_ClearPixelShader(0);
    D3D9_BASE_SHADERS& s = g_D3D9BaseShaders;
    for (win::IDirect3DPixelShader9*& shader : s.untextured) ReleaseShader(shader);
    for (win::IDirect3DPixelShader9*& shader : s.textured) ReleaseShader(shader);
    ReleaseShader(s.maskBlend);
    return 0;
}

}  // namespace Kovra
