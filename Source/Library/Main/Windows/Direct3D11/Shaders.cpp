// Stored shader code and base shaders: package expansion, code tables, light-combination tables,
// creation and release of the base shader objects.
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/Shader3D.h"
#include "Main/Windows/Direct3D11/StateCache.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Log/Log.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"

#include <cstring>

// The generated packages (tools/shadergen), unpacked in place on first use.
extern char kD3D11BaseShaderPackage[];
extern char kD3D11FilterShaderSetPackage[];
extern char kD3D11FilterShaderArchivePackage[];

namespace Kovra {

D3D11_SHADER_CODE_SET g_D3D11ShaderCode;
D3D11_BASE_SHADERS g_D3D11Shaders;

namespace {

// The text buffer also holds the unpacked block, so the flag and the size must stay with it for
// the whole run. FreeImages leaves them alone, and a later load decodes the same block again.
struct STORED_PACKAGE {
    char* text;
    int unpacked;    // the text was turned into its LZ block (once per run)
    int64_t packed;  // the LZ block's size
};
STORED_PACKAGE g_basePackage = {kD3D11BaseShaderPackage, 0, 0};
STORED_PACKAGE g_filterSetPackage = {kD3D11FilterShaderSetPackage, 0, 0};
STORED_PACKAGE g_filterArchivePackage = {kD3D11FilterShaderArchivePackage, 0, 0};

// The package's expanded bytes in a new allocation, or null. The text is unpacked in place the
// first time only, since that overwrites it.
uint8_t* Expand(STORED_PACKAGE& package, int64_t* size) {
    // The flag is set whatever the unpacking returns, because the text has been overwritten by
    // then. A result of 0 or less stays in packed, so later calls stop at the next check.
    if (!package.unpacked) {
        package.packed = Archive_TextBlob_Unpack(package.text, package.text);
        package.unpacked = 1;
    }
    if (package.packed <= 0) return nullptr;
    // The first decode has no destination and is run for its result, the size to allocate. The
    // second decode must give the same number, or the image is dropped.
    const int64_t decoded = Archive_Lz_DecodeBounded(package.text, static_cast<size_t>(package.packed), nullptr, SIZE_MAX);
    if (decoded <= 0) return nullptr;
    auto* image = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(decoded)));
    if (!image) return nullptr;
    if (Archive_Lz_DecodeBounded(package.text, static_cast<size_t>(package.packed), image, static_cast<size_t>(decoded)) !=
        decoded) {
        KV_FREE(image);
        return nullptr;
    }
    *size = decoded;
    // The caller owns the image and frees it with KV_FREE. The size is written on this path alone.
    return image;
}

// Walks the u16 size table at the image's start: entry n follows entry n - 1. False when the
// table or the codes run past the image.
bool IndexSizeTable(const uint8_t* image, int64_t size, D3D11_SHADER_CODE* entries, int count) {
    // The codes start right behind the table of two bytes per entry. With the base set's 251
    // entries the first code is at byte 502.
    int64_t at = 2 * count;
    if (size < at) return false;
    for (int i = 0; i < count; ++i) {
        // Sizes are stored low byte first: the bytes 0x34, 0x12 give 0x1234, or 4660.
        const int n = image[2 * i] | image[2 * i + 1] << 8;
        if (at + n > size) return false;
        // Entries point into the image instead of holding copies, so they are valid just as long
        // as it is. An entry of size 0 gets a null pointer and does not move the position.
        entries[i] = {n ? image + at : nullptr, n};
        at += n;
    }
    return true;
}

// Numbers the non-increasing sequences of `digits` digits below `base` in lexicographic order,
// light 0 outermost, each digit running from 0 up to the one before it.
void NumberCombinations(int16_t* table, int digits, int base) {
    // Six digits is the longest sequence this array can hold, which is what combination84 uses.
    int sequence[6] = {};
    int16_t next = 0;
    // Visit the sequences as an odometer whose digit d may reach sequence[d - 1].
    for (;;) {
        // The sequence is read as a number in the given base. With three digits in base 4, the
        // sequence 2, 1, 0 has index 2 x 16 + 1 x 4 + 0 = 36. It is the sixth one visited (000,
        // 100, 110, 111, 200, 210), so table[36] becomes 5.
        int index = 0;
        for (int d = 0; d < digits; ++d) index = index * base + sequence[d];
        table[index] = next++;
        // Walks back over the digits that are at their limit. From 1, 1, 1 in base 4 the last two
        // digits cannot pass the one before them, so digit 0 rises and the next sequence is 2, 0,
        // 0. When digit 0 is also at its limit, every sequence has been numbered.
        int d = digits - 1;
        while (d >= 0 && sequence[d] == (d == 0 ? base - 1 : sequence[d - 1])) --d;
        if (d < 0) return;
        ++sequence[d];
        for (int e = d + 1; e < digits; ++e) sequence[e] = 0;
    }
}

// Also cleans up after a load that stopped half-way. A non-null filterArchiveImage is the sign
// that the archive is open, and the archive is closed before the memory it reads from is freed.
void FreeImages() {
    D3D11_SHADER_CODE_SET& s = g_D3D11ShaderCode;
    if (s.filterArchiveImage) Archive_Context_Close(&s.filterArchive);
    KV_FREE(s.baseImage);
    KV_FREE(s.filterSetImage);
    KV_FREE(s.filterArchiveImage);
    s.baseImage = s.filterSetImage = s.filterArchiveImage = nullptr;
    // The code tables point into the images just freed, so they are cleared with them. The
    // combination tables hold plain numbers and stay.
    std::memset(s.base, 0, sizeof s.base);
    std::memset(s.filterSet, 0, sizeof s.filterSet);
}

// Nulls each slot after its release, so a second call finds nothing to release. A single pointer
// is passed as an array of one.
template <class T>
void ReleaseAll(T** objects, int count, win::ULONG (*release)(T*)) {
    for (int i = 0; i < count; ++i)
        if (objects[i]) {
            release(objects[i]);
            objects[i] = nullptr;
        }
}

}  // namespace

int Graphics_D3D11_ShaderCode_LoadBase() {
    D3D11_SHADER_CODE_SET& s = g_D3D11ShaderCode;
    if (s.baseLoaded) return 1;
    // Positions of sequences that are not in non-increasing order keep this 0, which is also the
    // number of the all-zero sequence. A lookup therefore has to put its digits in descending
    // order first.
    std::memset(s.combination84, 0, sizeof s.combination84);
    std::memset(s.combination20, 0, sizeof s.combination20);
    std::memset(s.combination10, 0, sizeof s.combination10);
    // The tables' names give the number of sequences: 6 digits below 4 make 84, 3 digits below 4
    // make 20, and 3 digits below 3 make 10.
    NumberCombinations(s.combination84, 6, 4);
    NumberCombinations(s.combination20, 3, 4);
    NumberCombinations(s.combination10, 3, 3);

    int64_t baseSize = 0, filterSetSize = 0, archiveSize = 0;
    s.baseImage = Expand(g_basePackage, &baseSize);
    // From here on each step runs only if the ones before it succeeded, and any failure ends in
    // FreeImages.
    bool ok = s.baseImage && IndexSizeTable(s.baseImage, baseSize, s.base, D3D11_BASE_SHADER_ENTRIES);
    if (ok) s.filterSetImage = Expand(g_filterSetPackage, &filterSetSize);
    ok = ok && s.filterSetImage && IndexSizeTable(s.filterSetImage, filterSetSize, s.filterSet, D3D11_FILTER_SHADER_ENTRIES);
    if (ok) s.filterArchiveImage = Expand(g_filterArchivePackage, &archiveSize);
    if (ok && s.filterArchiveImage) {
        Archive_Context_Clear(&s.filterArchive);
        ok = Archive_OpenMemoryImage(&s.filterArchive, s.filterArchiveImage, static_cast<uint64_t>(archiveSize), 0, 0,
                                     nullptr, nullptr) == 0;
        // An archive that did not open must not be closed. Freeing and nulling its image here
        // makes FreeImages skip the close.
        if (!ok) {
            KV_FREE(s.filterArchiveImage);
            s.filterArchiveImage = nullptr;
        }
    } else {
        ok = false;
    }
    if (!ok) {
        FreeImages();
        return 0;
    }
    s.baseLoaded = 1;
    return 1;
}

// Sets the loaded flag back, so that the next LoadBase expands the packages again from their
// already unpacked blocks.
int Graphics_D3D11_ShaderCode_FreeBase() {
    if (!g_D3D11ShaderCode.baseLoaded) return 1;
    FreeImages();
    g_D3D11ShaderCode.baseLoaded = 0;
    return 1;
}

int Graphics_D3D11_Shaders_ReleaseBase() {
    if (!D3D11Api_Device_Exists()) return -1;
    D3D11_BASE_SHADERS& t = g_D3D11Shaders;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    // A shader bound without the standard flag does not belong to this set and stays bound.
    if (c.vertexShader && c.vertexShaderStandard) {
        D3D11Api_Context_VSSetShader(nullptr, nullptr, 0);
        // The cache is cleared together with the context. Otherwise a new shader created at the
        // same address would look already bound to SetVertexShader and would not be sent.
        c.vertexShader = nullptr;
        c.vertexShaderStandard = 0;
    }
    if (c.pixelShader && c.pixelShaderStandard) {
        D3D11Api_Context_PSSetShader(nullptr, nullptr, 0);
        c.pixelShader = nullptr;
        c.pixelShaderStandard = 0;
    }
    ReleaseAll(t.standardVertex, D3D11_VERTEX_TYPE_COUNT, D3D11Api_VertexShader_Release);
    ReleaseAll(t.untextured, D3D11_UNTEXTURED_PS_COUNT, D3D11Api_PixelShader_Release);
    ReleaseAll(t.textured, D3D11_TEXTURED_PS_COUNT, D3D11Api_PixelShader_Release);
    ReleaseAll(t.mask, D3D11_MASK_PS_COUNT, D3D11Api_PixelShader_Release);
    ReleaseAll(&t.transferVertex, 1, D3D11Api_VertexShader_Release);
    ReleaseAll(&t.transferPixel, 1, D3D11Api_PixelShader_Release);
    Graphics_D3D11_Shaders3D_Release();
    return 0;
}

int Graphics_D3D11_Shaders_CreateBase() {
    Graphics_D3D11_Shaders_ReleaseBase();
    Log_Text_Write(u"シェーダーコード関係の初期化.... ");
    // Set before the work starts, and cleared again on each failure path below.
    g_Graphics.programmableShaders = 1;
    if (!Graphics_D3D11_ShaderCode_LoadBase()) {
        Log_Text_Write(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        g_Graphics.programmableShaders = 0;
        return -1;
    }
    // The objects pointer is untyped because the groups mix vertex and pixel shaders; the vertex
    // field decides which type it is cast back to.
    struct Group {
        int first, count, vertex;
        void* objects;
        const char16_t* message;
    };
    D3D11_BASE_SHADERS& t = g_D3D11Shaders;
    const Group groups[] = {
        {D3D11_BASE_STANDARD_VS, D3D11_VERTEX_TYPE_COUNT, 1, t.standardVertex,
         u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました"},
        {D3D11_BASE_UNTEXTURED_PS, D3D11_UNTEXTURED_PS_COUNT, 0, t.untextured,
         u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました"},
        {D3D11_BASE_TEXTURED_PS, D3D11_TEXTURED_PS_COUNT, 0, t.textured,
         u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました"},
        {D3D11_BASE_MASK_PS, D3D11_MASK_PS_COUNT, 0, t.mask, nullptr},
        {D3D11_BASE_TRANSFER_VS, 1, 1, &t.transferVertex, u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました"},
        {D3D11_BASE_TRANSFER_PS, 1, 0, &t.transferPixel, u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"},
    };
    for (const Group& g : groups)
        for (int i = 0; i < g.count; ++i) {
            // Object i of a group comes from entry first + i: the second mask shader, i = 1, is
            // entry 246.
            const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[g.first + i];
            const win::HRESULT hr =
                g.vertex ? D3D11Api_Device_CreateVertexShader(code.code, code.size, nullptr,
                                                              &static_cast<win::ID3D11VertexShader**>(g.objects)[i])
                         : D3D11Api_Device_CreatePixelShader(code.code, code.size, nullptr,
                                                             &static_cast<win::ID3D11PixelShader**>(g.objects)[i]);
            if (hr < 0) {
                // Mask shaders 1 and 3 mask, 2 and 4 mask with the reverse effect.
                const char16_t* message = g.message ? g.message
                                          : i & 1   ? u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"
                                                    : u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました";
                Log_Format_Write(message, i);
                g_Graphics.programmableShaders = 0;
                // Objects made before the failure stay in g_D3D11Shaders and the code stays
                // loaded. The next ReleaseBase, which CreateBase itself calls first, releases
                // those objects.
                return -1;
            }
        }
    Log_Text_Write(u"成功\n");
    return 0;
}

}  // namespace Kovra
