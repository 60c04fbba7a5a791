// The Direct3D 9 renderer's format choice: for every engine colour format the device format its
// pictures are made in, and the three depth formats, chosen anew at every device set-up from
// what the adapter accepts with the current back-buffer format, each choice logged.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Log/Log.h"

#include <initializer_list>

namespace Kovra {

namespace {

using win::D3DFORMAT;

// Fills the format table from ordered candidate lists: each row takes the first format that the
// adapter accepts as a texture, render target or depth surface beside the current back-buffer
// format. Graphics_D3D9_SelectFormats drives the rows and ends early with -1 when a required
// texture row finds nothing, while a render-target row without a match is logged and left unknown.
// Later rows copy earlier ones as fallbacks, so their order matters. The back-buffer format in
// g_D3D9 must be set before the call, because every device query uses it.
enum class Check { None, Texture, RenderTarget, Depth };

// Asks the driver about one format; a non-negative result code counts as accepted. Check::None
// passes without a query.
bool Passes(Check check, D3DFORMAT format) {
    const win::D3DFORMAT back = g_D3D9.backBufferFormat;
    switch (check) {
        case Check::None: return true;
        case Check::Texture:
            // Usage 0 asks for plain sampling; being drawable is a separate question, put by the
            // render-target case below.
            return D3D9Api_D3DObject_CheckDeviceFormat(0, win::D3DDEVTYPE_HAL, back, 0, win::D3DRTYPE_TEXTURE, format) >= 0;
        case Check::RenderTarget:
            return D3D9Api_D3DObject_CheckDeviceFormat(0, win::D3DDEVTYPE_HAL, back, win::D3DUSAGE_RENDERTARGET,
                                                       win::D3DRTYPE_TEXTURE, format) >= 0;
        // The back-buffer format stands for both the display format and the colour target the
        // depth surface is paired with.
        case Check::Depth: return Graphics_D3D9_CheckDepthFormat(0, win::D3DDEVTYPE_HAL, back, back, format) == 0;
    }
    return false;
}

// The first candidate that passes, or 0.
D3DFORMAT First(Check check, std::initializer_list<D3DFORMAT> candidates) {
    // The list order is the order of preference, and zero entries are skipped without asking the
    // driver.
    for (D3DFORMAT format : candidates)
        if (format && Passes(check, format)) return format;
    return win::D3DFMT_UNKNOWN;
}

void LogChoice(const char16_t* line, D3DFORMAT format) { Log_Format_Write(line, win::D3DFormat_Name(format)); }

// A texture row: logged when found, else its failure line and -1.
int TextureRow(int entry, std::initializer_list<D3DFORMAT> candidates, const char16_t* line, const char16_t* none) {
    // The result is stored before it is tested, so a failed row leaves the entry as
    // D3DFMT_UNKNOWN.
    const D3DFORMAT format = First(Check::Texture, candidates);
    g_D3D9Formats.formats[entry] = format;
    if (!format) {
        Log_Text_Write(none);
        return -1;
    }
    LogChoice(line, format);
    return 0;
}

// A render-target row: logged when found, else its failure line and entry 0.
void TargetRow(int entry, std::initializer_list<D3DFORMAT> candidates, const char16_t* line, const char16_t* none) {
    // Unlike a texture row this one returns nothing: a missing target format doesn't stop the
    // set-up, and users of the entry must expect 0.
    const D3DFORMAT format = First(Check::RenderTarget, candidates);
    g_D3D9Formats.formats[entry] = format;
    if (format) LogChoice(line, format);
    else Log_Text_Write(none);
}

}  // namespace

// Two questions must both succeed: whether the format can be a depth-stencil surface at all, and
// whether it works together with this colour target format. Returns 0 for yes and -1 for no.
int Graphics_D3D9_CheckDepthFormat(win::UINT adapter, win::D3DDEVTYPE type, win::D3DFORMAT adapterFormat,
                                   win::D3DFORMAT targetFormat, win::D3DFORMAT depthFormat) {
    if (D3D9Api_D3DObject_CheckDeviceFormat(adapter, type, adapterFormat, win::D3DUSAGE_DEPTHSTENCIL,
                                            win::D3DRTYPE_SURFACE, depthFormat) < 0)
        return -1;
    return D3D9Api_D3DObject_CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat) < 0 ? -1 : 0;
}

// Returns 0, or -1 as soon as one of the required texture rows 6, 8, 9, 10 and 11 has no usable
// format; the rows after it then stay unset.
int Graphics_D3D9_SelectFormats() {
    using namespace win;
    D3DFORMAT* f = g_D3D9Formats.formats;
    // Clears the entries below the 16-bit depth entry, so a choice from an earlier device can't
    // survive into this one.
    for (int i = 0; i < D3D9_FORMAT_DEPTH16; ++i) f[i] = D3DFMT_UNKNOWN;

    // Depth formats.
    f[D3D9_FORMAT_DEPTH16] = D3DFMT_D16;
    LogChoice(u"16bit Zバッファフォーマットは %S です", f[D3D9_FORMAT_DEPTH16]);
    // D24X8 is tried before D32; when neither passes, the entry takes D16 without a further check,
    // so it is never left empty.
    D3DFORMAT depth24 = First(Check::Depth, {D3DFMT_D24X8, D3DFMT_D32});
    f[D3D9_FORMAT_DEPTH24] = depth24 ? depth24 : D3DFMT_D16;
    LogChoice(u"24bit Zバッファフォーマットは %S です", f[D3D9_FORMAT_DEPTH24]);
    if (D3DFORMAT depth32 = First(Check::Depth, {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16})) f[D3D9_FORMAT_DEPTH32] = depth32;
    LogChoice(u"32bit Zバッファフォーマットは %S です", f[D3D9_FORMAT_DEPTH32]);

    // Texture formats.
    if (TextureRow(6, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, u"16bit カラーフォーマットは %S です",
                   u"使用できる 16bit カラーフォーマットが見つかりませんでした\n") != 0)
        return -1;
    // The opaque 32-bit row can't fail: without X8R8G8B8 it shares the 16-bit format of entry 6,
    // which is known to be set by now.
    f[7] = First(Check::Texture, {D3DFMT_X8R8G8B8});
    if (!f[7]) f[7] = f[6];
    LogChoice(u"32bit カラーフォーマットは %S です", f[7]);
    if (TextureRow(8, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, u"アルファ付き 16bit カラーフォーマットは %S です",
                   u"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n") != 0 ||
        TextureRow(9, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, u"アルファ付き 32bit カラーフォーマットは %S です",
                   u"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n") != 0 ||
        TextureRow(10, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
                   u"アルファテスト用 16bit カラーフォーマットは %S です",
                   u"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n") != 0 ||
        TextureRow(11, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
                   u"アルファテスト用 32bit カラーフォーマットは %S です",
                   u"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n") != 0)
        return -1;
    // The first six entries follow the screen depth in pairs. On a 16-bit screen they copy rows 6,
    // 8 and 10, otherwise rows 7, 9 and 11, so they must come after those rows.
    const bool screen16 = g_Graphics.colorBits == 16;
    f[0] = f[1] = screen16 ? f[6] : f[7];
    f[2] = f[3] = screen16 ? f[8] : f[9];
    f[4] = f[5] = screen16 ? f[10] : f[11];
    struct DxtRow {
        int entry;
        D3DFORMAT format;
        int fallback;
        const char16_t* line;
        const char16_t* found;
    };
    // The fallback column names an already filled entry: DXT1 falls back to the 16-bit alpha-test
    // format of entry 10, the other four to the 32-bit alpha format of entry 9.
    const DxtRow dxt[] = {
        {12, D3DFMT_DXT1, 10, u"ＤＸＴ１テクスチャフォーマットは%s", u"D3DFMT_DXT1 です"},
        {13, D3DFMT_DXT2, 9, u"ＤＸＴ２テクスチャフォーマットは%s", u"D3DFMT_DXT2 です"},
        {14, D3DFMT_DXT3, 9, u"ＤＸＴ３テクスチャフォーマットは%s", u"D3DFMT_DXT3 です"},
        {15, D3DFMT_DXT4, 9, u"ＤＸＴ４テクスチャフォーマットは%s", u"D3DFMT_DXT4 です"},
        {16, D3DFMT_DXT5, 9, u"ＤＸＴ５テクスチャフォーマットは%s", u"D3DFMT_DXT5 です"},
    };
    for (const DxtRow& row : dxt) {
        // A missing compressed format is no failure. If DXT5 is refused, for example, entry 16
        // receives f[9] and pictures of that kind are made uncompressed.
        const bool usable = Passes(Check::Texture, row.format);
        f[row.entry] = usable ? row.format : f[row.fallback];
        Log_Format_Write(row.line, usable ? row.found : u"使えません");
    }

    // Render-target formats.
    const bool back565 = g_D3D9.backBufferFormat == D3DFMT_R5G6B5;
    TargetRow(22, {back565 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5, back565 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5, D3DFMT_X8R8G8B8},
              u"描画用 16bit カラーフォーマットは %S です", u"使用できる描画用 16bit カラーフォーマットがありませんでした\n");
    TargetRow(23, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, u"描画用 32bit カラーフォーマットは %S です",
              u"使用できる描画用 32bit カラーフォーマットがありませんでした\n");
    TargetRow(24, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, u"描画用アルファ付き 32bit カラーフォーマットは %S です",
              u"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n");
    TargetRow(25, {D3DFMT_A16B16G16R16}, u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %S です",
              u"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n");
    TargetRow(26, {D3DFMT_A16B16G16R16F}, u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %S です",
              u"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n");
    // The float rows may fall back to another precision: here 16-bit floats stand in when 32-bit
    // float targets are refused.
    TargetRow(27, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
              u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %S です",
              u"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n");
    // The one- and two-channel rows widen step by step, so the format found may hold more channels
    // than were asked for.
    TargetRow(28, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}, u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %S です",
              u"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n");
    TargetRow(29, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16},
              u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %S です",
              u"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n");
    TargetRow(30, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
              u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %S です",
              u"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n");
    // The full-precision formats come first even at four channels; the 16-bit float format is the
    // last resort, since it loses precision and not just memory.
    TargetRow(31, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
              u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %S です",
              u"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n");
    TargetRow(32, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}, u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %S です",
              u"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n");
    TargetRow(33, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %S です",
              u"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n");
    TargetRow(34, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
              u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %S です",
              u"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n");
    TargetRow(35, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
              u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %S です",
              u"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n");
    // The screen target and its alpha-test format are copies of rows chosen above: 23 and 11 on a
    // 32-bit screen, otherwise 22 and 10.
    const bool screen32 = g_Graphics.colorBits == 32;
    f[D3D9_FORMAT_SCREEN_TARGET] = screen32 ? f[23] : f[22];
    f[D3D9_FORMAT_SCREEN_ALPHATEST] = screen32 ? f[11] : f[10];
    return 0;
}

}  // namespace Kovra
