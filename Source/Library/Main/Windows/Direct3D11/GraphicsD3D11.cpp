// The Direct3D 11 renderer's start-up and shut-down: the libraries, the factory, the adapter
// records, the device, the main window's swap chain, the capability values, the DXGI format
// choice with its log lines, the standing objects in their fixed order, and the teardown that
// ends with the live-object dump.
//
// The renderer choice tries Direct3D 11 first (Graphics_SelectRenderer).
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/Draw.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/Device.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/Shader3D.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Window.h"

#include <cstring>

namespace Kovra {

// Brings the renderer up and takes it down through one chain of steps that report 0 or -1. Startup
// fills the backend table, then CreateObjects loads both libraries, sets up the device and makes
// the standing objects; the first failing step sends everything made so far through
// Shutdown_ReleaseObjects. SetupDevice needs its order: factory, adapter records, device, main
// swap chain, then capabilities and formats, which depend on the device's feature level and format
// support. COM pointers live in g_D3D11 and in the swap-chain slots, while limits and choices for
// the rest of the engine go to g_Graphics and g_D3D11Formats.
D3D11_ADAPTER_INFO g_D3D11Adapters[D3D11_MAX_ADAPTERS] = {};
int g_D3D11AdapterCount = 0;
int g_D3D11AdaptersEnumerated = 0;
D3D11_FORMAT_TABLE g_D3D11Formats = {};
D3D11_SWAPCHAIN_ENTRY g_D3D11SwapChains[D3D11_SWAPCHAIN_SLOTS] = {};
// Number of slots whose used flag is set. Open ends its window search once it has met this many
// used slots, so the count and the flags must change together.
int g_D3D11SwapChainCount = 0;
int g_D3D11FullScreenOutput = 0;

namespace {

using CreateDXGIFactoryFunction = win::HRESULT (*)(win::REFIID, void**);
using D3D11CreateDeviceFunction = win::HRESULT (*)(win::IDXGIAdapter*, win::UINT, win::HMODULE, win::UINT,
                                                   const win::UINT*, win::UINT, win::UINT, win::ID3D11Device**,
                                                   win::UINT*, win::ID3D11DeviceContext**);

// ---------------------------------------------------------------------------------------------
// Capabilities

struct LEVEL_CAPS {
    int level;
    const char16_t* name;
    int textureSize, renderTargets, maxPrimitives, pow2Required, vertexColorBgra;  // pow2Required -1: unchanged
};
// CreateDevice asks for 11_1 and 11_0, so a device made here lands on one of the last two rows.
// 2147483647 is the largest int, in effect no primitive limit. From 10_0 on, vertexColorBgra is 1
// and power-of-two sizes are no longer required.
const LEVEL_CAPS kLevelCaps[] = {
    {win::D3D_FEATURE_LEVEL_9_1, u"D3D_FEATURE_LEVEL_9_1", 2048, 1, 65535, -1, 0},
    {win::D3D_FEATURE_LEVEL_9_2, u"D3D_FEATURE_LEVEL_9_2", 2048, 1, 1048575, -1, 0},
    {win::D3D_FEATURE_LEVEL_9_3, u"D3D_FEATURE_LEVEL_9_3", 4096, 4, 1048575, -1, 0},
    {win::D3D_FEATURE_LEVEL_10_0, u"D3D_FEATURE_LEVEL_10_0", 8192, 8, 2147483647, 0, 1},
    {win::D3D_FEATURE_LEVEL_10_1, u"D3D_FEATURE_LEVEL_10_1", 8192, 8, 2147483647, 0, 1},
    {win::D3D_FEATURE_LEVEL_11_0, u"D3D_FEATURE_LEVEL_11_0", 16384, 8, 2147483647, 0, 1},
    {win::D3D_FEATURE_LEVEL_11_1, u"D3D_FEATURE_LEVEL_11_1", 16384, 8, 2147483647, 0, 1},
};
// A level without a row, including the 0 of a device that was not made, gives nullptr, so callers
// must test the result before using it.
const LEVEL_CAPS* LevelCaps(int level) {
    for (const LEVEL_CAPS& row : kLevelCaps)
        if (row.level == level) return &row;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Formats

bool Supported(win::DXGI_FORMAT format, win::UINT bits) {
    // The support word starts at 0 and each requested bit must be present. A format that can be
    // sampled but not rendered to passes with kTexture and fails with kDrawable, which asks for
    // both bits.
    win::UINT support = 0;
    return D3D11Api_Device_CheckFormatSupport(format, &support) == win::S_OK && (support & bits) == bits;
}
constexpr win::UINT kTexture = win::D3D11_FORMAT_SUPPORT_TEXTURE2D;
constexpr win::UINT kDepth = win::D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
constexpr win::UINT kDrawable = win::D3D11_FORMAT_SUPPORT_TEXTURE2D | win::D3D11_FORMAT_SUPPORT_RENDER_TARGET;

struct DRAWABLE_ROW {
    // Index into the texture array of the format table. The candidates are tried from left to
    // right, and shorter lists are filled up with 0 by the initializer, which the chooser passes
    // over.
    int format;
    win::DXGI_FORMAT candidates[4];  // 0 ends the list
    const char16_t* found;
    const char16_t* missing;
};
using namespace win;
// The order within a row is the preference. Format 31 wants one 32-bit float channel: it accepts
// two and then four such channels before it drops to 16-bit floats, so memory is given up before
// precision. Format 27 has just the one step down, from 32-bit to 16-bit floats.
const DRAWABLE_ROW kDrawableRows[] = {
    {22, {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
     u"描画用 16bit カラーフォーマットは %s です", u"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {23, {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {24, {DXGI_FORMAT_R8G8B8A8_UNORM}, u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {25, {DXGI_FORMAT_R16G16B16A16_UNORM}, u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {26, {DXGI_FORMAT_R16G16B16A16_FLOAT}, u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {27, {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {28, {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {29, {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {30, {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {31, {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {32, {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {33, {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {34, {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {35, {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};

struct COMPRESSED_ROW {
    // Index into the texture array, as in the drawable rows. The log line holds a %s exactly when
    // there is a candidate, so the chooser must pass an argument for those rows and none for the
    // others.
    int format;
    win::DXGI_FORMAT candidate;  // 0: none
    const char16_t* line;
    const char16_t* supported;
};
// DXGI has no formats of its own for DXT2 and DXT4, so 13 and 15 carry candidate 0 and end up as
// R8G8B8A8, like a compressed format the device does not support.
const COMPRESSED_ROW kCompressedRows[] = {
    {12, DXGI_FORMAT_BC1_UNORM, u"ＤＸＴ１テクスチャフォーマットは%s", u" DXGI_FORMAT_BC1_UNORM です"},
    {13, 0, u"ＤＸＴ２テクスチャフォーマットは使えません", nullptr},
    {14, DXGI_FORMAT_BC2_UNORM, u"ＤＸＴ３テクスチャフォーマットは%s", u" DXGI_FORMAT_BC2_UNORM です"},
    {15, 0, u"ＤＸＴ４テクスチャフォーマットは使えません", nullptr},
    {16, DXGI_FORMAT_BC3_UNORM, u"ＤＸＴ５テクスチャフォーマットは%s", u" DXGI_FORMAT_BC3_UNORM です"},
};

// Works on a half-filled slot, since each pointer is tested, which lets Open use it after a
// failure at any step. Views go before the buffer and the buffer before its swap chain. The final
// reset also clears used, so the slot is free again; g_D3D11SwapChainCount is left to the caller.
void ReleaseSlotObjects(D3D11_SWAPCHAIN_ENTRY& slot) {
    if (slot.shaderView) D3D11Api_ShaderResourceView_Release(slot.shaderView);
    if (slot.targetView) D3D11Api_RenderTargetView_Release(slot.targetView);
    if (slot.buffer) D3D11Api_Texture2D_Release(slot.buffer);
    if (slot.output) DirectXApi_Object_Release(slot.output);
    if (slot.swapChain) DirectXApi_Object_Release(slot.swapChain);
    slot = D3D11_SWAPCHAIN_ENTRY{};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Libraries, factory, device

int D3D11Api_LoadLibrary() {
    Log_Text_Write(u"d3d11.dll の読み込み.... ");
    g_D3D11.d3d11 = win::LoadLibraryW(u"d3d11.dll");
    Log_Text_Write(g_D3D11.d3d11 ? u"成功\n" : u"失敗\n");
    return g_D3D11.d3d11 ? 0 : -1;
}

// Clearing the handle makes a second call do nothing, which the teardown relies on when start-up
// stopped before the library was loaded.
int D3D11Api_UnloadLibrary() {
    if (g_D3D11.d3d11) {
        win::FreeLibrary(g_D3D11.d3d11);
        g_D3D11.d3d11 = nullptr;
        Log_Text_Write(u"d3d11.dll の解放 1\n");
    }
    return 0;
}

int DXGIApi_LoadLibrary() {
    Log_Text_Write(u"dxgi.dll の読み込み.... ");
    g_D3D11.dxgi = win::LoadLibraryW(u"dxgi.dll");
    if (!g_D3D11.dxgi) {
        Log_Text_Write(u"失敗\n");
        // A failed load here also gives back d3d11.dll, so the start-up is left with neither
        // library instead of one. If d3d11.dll was not loaded, the call does nothing.
        D3D11Api_UnloadLibrary();
        return -1;
    }
    Log_Text_Write(u"成功\n");
    return 0;
}

int DXGIApi_UnloadLibrary() {
    if (g_D3D11.dxgi) {
        win::FreeLibrary(g_D3D11.dxgi);
        g_D3D11.dxgi = nullptr;
        Log_Text_Write(u"dxgi.dll の解放 1\n");
    }
    return 0;
}

int DXGIApi_CreateFactory() {
    // Drops a factory left from an earlier call, so that overwriting the pointer below does not
    // lose a reference.
    DXGIApi_Factory_Release();
    Log_Text_Write(u"API CreateDXGIFactory のアドレスを取得します.... ");
    // Without dxgi.dll the pointer stays null and takes the same failure path as an export that
    // cannot be found.
    auto create = g_D3D11.dxgi ? reinterpret_cast<CreateDXGIFactoryFunction>(
                                     win::GetProcAddress(g_D3D11.dxgi, "CreateDXGIFactory"))
                               : nullptr;
    if (!create) {
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"IDXGIFactory を作成します.... ");
    void* factory = nullptr;
    if (create(win::IID_IDXGIFactory, &factory) < 0 || !factory) {
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    g_D3D11.factory = static_cast<win::IDXGIFactory*>(factory);
    Log_Text_Write(u"成功\n");
    return 0;
}

int D3D11Api_ReleaseDevice() {
    if (g_D3D11.context) {
        // ClearState unbinds the views, buffers and shaders that the context still references.
        // Direct3D 11 puts off destroying released objects, and Flush makes it carry that out
        // while the context still exists.
        g_D3D11.context->ClearState();
        g_D3D11.context->Flush();
        g_D3D11.context->Release();
        g_D3D11.context = nullptr;
    }
    if (g_D3D11.dxgiDevice) {
        g_D3D11.dxgiDevice->Release();
        g_D3D11.dxgiDevice = nullptr;
    }
    if (g_D3D11.device) {
        g_D3D11.device->Release();
        g_D3D11.device = nullptr;
    }
    if (g_D3D11.adapter) {
        DirectXApi_Object_Release(g_D3D11.adapter);
        g_D3D11.adapter = nullptr;
    }
    DXGIApi_Factory_Release();
    return 0;
}

// Needs d3d11.dll and a factory; without the factory no adapter is fetched, made stays false and
// the call fails. On success g_D3D11 owns the adapter, device, context and, where available, the
// DXGI device until D3D11Api_ReleaseDevice.
int D3D11Api_CreateDevice() {
    if (!g_D3D11.d3d11) return -1;
    if (Window_IsWindowed()) Window_Dwm_EnableComposition(1);
    Log_Text_Write(u"API D3D11CreateDevice のアドレスを取得します.... ");
    auto create =
        reinterpret_cast<D3D11CreateDeviceFunction>(win::GetProcAddress(g_D3D11.d3d11, "D3D11CreateDevice"));
    if (!create) {
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    bool made = false;
    Log_Text_Write(u"IDXGIAdapter を取得します.... ");
    if (g_D3D11.factory && DXGIApi_Factory_EnumAdapters(0, &g_D3D11.adapter) >= 0) {
        Log_Text_Write(u"成功\n");
        Log_Text_Write(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
        const win::UINT levels[2] = {win::D3D_FEATURE_LEVEL_11_1, win::D3D_FEATURE_LEVEL_11_0};
        Log_Text_Write(u"ID3D11Device オブジェクトを取得します.... ");
        win::UINT level = 0;
        // Direct3D requires the driver type UNKNOWN when an explicit adapter is passed, and
        // rejects the call with another type. The SINGLETHREADED flag drops the device's internal
        // locking, so calls to the device must stay on one thread.
        made = create(g_D3D11.adapter, win::D3D_DRIVER_TYPE_UNKNOWN, nullptr, win::D3D11_CREATE_DEVICE_SINGLETHREADED,
                      levels, 2, win::D3D11_SDK_VERSION, &g_D3D11.device, &level, &g_D3D11.context) == win::S_OK;
        g_D3D11.featureLevel = static_cast<int>(level);
    }
    // Both a failed adapter fetch and a failed device creation end here. Whatever was obtained is
    // released and its pointer cleared, so a later ReleaseDevice does not release it twice.
    if (!made) {
        Log_Text_Write(u"失敗\n");
        if (g_D3D11.context) g_D3D11.context->Release();
        if (g_D3D11.device) g_D3D11.device->Release();
        if (g_D3D11.adapter) DirectXApi_Object_Release(g_D3D11.adapter);
        g_D3D11.context = nullptr;
        g_D3D11.device = nullptr;
        g_D3D11.adapter = nullptr;
        g_D3D11.dxgiDevice = nullptr;
        return -1;
    }
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"IDXGIDevice1 を取得します.... ");
    void* dxgiDevice = nullptr;
    // Failure here is logged but does not stop the start-up: the device works without this
    // interface, and the frame latency then keeps the DXGI default.
    if (g_D3D11.device->QueryInterface(win::IID_IDXGIDevice1, &dxgiDevice) < 0 || !dxgiDevice) {
        Log_Text_Write(u"失敗\n");
    } else {
        g_D3D11.dxgiDevice = static_cast<win::IDXGIDevice1*>(dxgiDevice);
        Log_Text_Write(u"成功\n");
        // Lets at most one finished frame wait for display instead of the usual three, which
        // shortens the delay between input and picture at the cost of more waiting by the CPU.
        g_D3D11.dxgiDevice->SetMaximumFrameLatency(1);
        Log_Text_Write(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Adapters

int Graphics_D3D11_Adapters_Enumerate() {
    if (g_D3D11AdaptersEnumerated) return 0;
    // The records can be read before the renderer starts. With no factory standing, one is made
    // for this call and dropped again, and dxgi.dll likewise if it was not loaded. During
    // SetupDevice the factory already exists, so it is used and left alone.
    const bool own = !g_D3D11.factory;
    const bool ownLibrary = own && !g_D3D11.dxgi;
    if (own) {
        if (ownLibrary && DXGIApi_LoadLibrary() < 0) return -1;
        if (DXGIApi_CreateFactory() < 0) {
            if (ownLibrary) DXGIApi_UnloadLibrary();
            return -1;
        }
    }
    g_D3D11AdapterCount = 0;
    for (win::UINT index = 0; g_D3D11AdapterCount < D3D11_MAX_ADAPTERS; ++index) {
        win::IDXGIAdapter* adapter = nullptr;
        // A nonzero result marks the end of the adapters, as DXGI returns an error for an index
        // past the last one. The loop also ends when the 16 records are full.
        if (DXGIApi_Factory_EnumAdapters(index, &adapter) != 0) break;
        D3D11_ADAPTER_INFO& info = g_D3D11Adapters[g_D3D11AdapterCount];
        DXGIApi_Adapter_GetDesc(adapter, &info.desc);
        info.outputCount = 0;
        while (info.outputCount < D3D11_MAX_OUTPUTS) {
            win::IDXGIOutput* output = nullptr;
            if (DXGIApi_Adapter_EnumOutputs(adapter, static_cast<win::UINT>(info.outputCount), &output) != 0) break;
            DXGIApi_Output_GetDesc(output, &info.outputs[info.outputCount]);
            DirectXApi_Object_Release(output);
            ++info.outputCount;
        }
        DirectXApi_Object_Release(adapter);
        ++g_D3D11AdapterCount;
    }
    if (own) {
        DXGIApi_Factory_Release();
        if (ownLibrary) DXGIApi_UnloadLibrary();
    }
    // Set after a complete run, so a failure to get the library or factory can be tried again,
    // while a run that found no adapter counts as done.
    g_D3D11AdaptersEnumerated = 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Swap chains

int Graphics_D3D11_SwapChain_GetBufferViews(int index) {
    // Fills the slot's buffer, buffer description and both views from its swap chain, which must
    // already exist. On failure the parts obtained so far stay in the slot, and the caller has to
    // release them, as Open does.
    if (index < 0 || index >= D3D11_SWAPCHAIN_SLOTS) return -1;
    D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[index];
    Log_Text_Write(u"スワップチェインのバッファの ID3D11Texture2D を取得します.... ");
    if (DXGIApi_SwapChain_GetBuffer(slot.swapChain, 0, win::IID_ID3D11Texture2D, reinterpret_cast<void**>(&slot.buffer)) !=
        win::S_OK) {
        slot.buffer = nullptr;
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    D3D11Api_Texture2D_GetDesc(slot.buffer, &slot.bufferDesc);
    Log_Text_Write(u"スワップチェインのバッファの ID3D11ShaderResourceView を作成します.... ");
    // A null description makes a view of the whole buffer in its own format. This view needs the
    // SHADER_INPUT usage that Open puts into the swap-chain description.
    if (D3D11Api_Device_CreateShaderResourceView(slot.buffer, nullptr, &slot.shaderView) != win::S_OK) {
        slot.shaderView = nullptr;
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"スワップチェインのバッファの ID3D11RenderTargetView を作成します.... ");
    if (D3D11Api_Device_CreateRenderTargetView(slot.buffer, nullptr, &slot.targetView) != win::S_OK) {
        slot.targetView = nullptr;
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    return 0;
}

int Graphics_D3D11_SwapChain_Open(win::HWND window, int mainScreen) {
    int freeSlot = -1;
    // Looks for the window and notes a gap on the way, stopping once all used slots were seen.
    // With slots 0 and 2 used, it passes free slot 1, ends after slot 2 and the new chain goes
    // into 1. With 0 and 1 used it ends before meeting a free slot, and the second scan below
    // finds 2.
    for (int i = 0, seen = 0; i < D3D11_SWAPCHAIN_SLOTS && seen < g_D3D11SwapChainCount; ++i) {
        if (!g_D3D11SwapChains[i].used) {
            freeSlot = i;
            continue;
        }
        ++seen;
        if (g_D3D11SwapChains[i].desc.OutputWindow == window) return i;
    }
    // Once this test has passed at least one slot is free, so the scan below must find one and the
    // index is valid.
    if (g_D3D11SwapChainCount >= D3D11_SWAPCHAIN_SLOTS) return -1;
    if (freeSlot < 0)
        for (int i = 0; i < D3D11_SWAPCHAIN_SLOTS && freeSlot < 0; ++i)
            if (!g_D3D11SwapChains[i].used) freeSlot = i;
    D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[freeSlot];

    win::DXGI_SWAP_CHAIN_DESC desc{};
    // An unset refresh rate of 0 becomes 60, written as the fraction 60/1.
    desc.BufferDesc.RefreshRate = {static_cast<win::UINT>(g_Graphics.refreshRate ? g_Graphics.refreshRate : 60), 1};
    desc.BufferDesc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferUsage = win::DXGI_USAGE_SHADER_INPUT | win::DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window;
    desc.SwapEffect = win::DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = win::DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    // Windows other than the main one take their size from their client area and stay windowed,
    // even while the main window runs full screen.
    if (!mainScreen) {
        win::RECT client{};
        win::GetClientRect(window, &client);
        desc.BufferDesc.Width = static_cast<win::UINT>(client.right - client.left);
        desc.BufferDesc.Height = static_cast<win::UINT>(client.bottom - client.top);
        desc.Windowed = TRUE;
        Log_Text_Write(u"[ウインドウモード] ");
    } else if (Window_IsWindowed()) {
        desc.BufferDesc.Width = static_cast<win::UINT>(g_Graphics.screenWidth);
        desc.BufferDesc.Height = static_cast<win::UINT>(g_Graphics.screenHeight);
        desc.Windowed = TRUE;
        Log_Text_Write(u"[ウインドウモード] ");
    } else {
        Graphics_SelectFullScreenDisplayMode();
        desc.BufferDesc.Width = static_cast<win::UINT>(g_Graphics.chosenMode.width);
        desc.BufferDesc.Height = static_cast<win::UINT>(g_Graphics.chosenMode.height);
        desc.Windowed = FALSE;
        // Tells the teardown to leave full screen before releasing the chain. It is set before the
        // chain exists, so the teardown also checks the swap-chain pointer.
        g_D3D11.fullscreenState = 1;
        Log_Text_Write(u"[フルスクリーンモード] ");
    }
    int count = 1, quality = 0;
    // Samples are requested for a count of 2 or more from level 10_0 on, and the fit call may
    // change both values through its pointers. Otherwise count 1 with quality 0 is used, which
    // means no multisampling.
    if (g_Graphics.screenMultisampleCount >= 2 && g_D3D11.featureLevel >= static_cast<int>(win::D3D_FEATURE_LEVEL_10_0)) {
        count = g_Graphics.screenMultisampleCount;
        quality = g_Graphics.screenMultisampleQuality;
        D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
    }
    // Writes the values really used back to the shared settings, so a setting of 0 samples reads
    // as 1 from here on.
    g_Graphics.screenMultisampleCount = count;
    g_Graphics.screenMultisampleQuality = quality;
    desc.SampleDesc = {static_cast<win::UINT>(count), static_cast<win::UINT>(quality)};

    Log_Text_Write(u"IDXGISwapChain を作成します.... ");
    DXGIApi_Factory_CreateSwapChain(&desc, &slot.swapChain);
    // Success is judged by the pointer and not by the result of the call. The slot is not yet
    // marked as used here, so releasing its objects is enough and the count needs no change.
    if (!slot.swapChain) {
        Log_Text_Write(u"失敗\n");
        ReleaseSlotObjects(slot);
        return -1;
    }
    // Stops DXGI from watching the window and from switching modes itself on Alt+Enter. DXGI
    // expects this after the swap chain has been made for the window.
    DXGIApi_Factory_MakeWindowAssociation(window, win::DXGI_MWA_NO_WINDOW_CHANGES | win::DXGI_MWA_NO_ALT_ENTER);
    Log_Text_Write(u"成功\n");
    // Reads back the description that DXGI settled on. Its OutputWindow is what Open and Close
    // compare to find the slot of a window.
    DirectXApi_Object_GetDesc(slot.swapChain, &slot.desc);
    Log_Text_Write(u"IDXGIOutput を取得します.... ");
    if (DXGIApi_SwapChain_GetContainingOutput(slot.swapChain, &slot.output) >= 0) {
        Log_Text_Write(u"成功\n");
    } else {
        // A chain without a known output is still usable, so the failure is logged and the pointer
        // left null for the release code to skip.
        slot.output = nullptr;
        Log_Text_Write(u"失敗\n");
    }
    if (Graphics_D3D11_SwapChain_GetBufferViews(freeSlot) != 0) {
        ReleaseSlotObjects(slot);
        return -1;
    }
    if (mainScreen && !Window_IsWindowed()) DXGIApi_SwapChain_SetFullscreenState(slot.swapChain, TRUE, nullptr);
    // Marked as used after the last step that can fail, together with the count, so a failed open
    // leaves no trace in the slot search.
    slot.used = 1;
    ++g_D3D11SwapChainCount;
    return freeSlot;
}

// A given window overrides the index. An index that is out of range or not in use gives -1 and
// changes nothing, so the teardown can call this for all 256 slots.
int Graphics_D3D11_SwapChain_Close(win::HWND window, int index) {
    if (window) {
        index = -1;
        for (int i = 0; i < D3D11_SWAPCHAIN_SLOTS && index < 0; ++i)
            if (g_D3D11SwapChains[i].used && g_D3D11SwapChains[i].desc.OutputWindow == window) index = i;
        if (index < 0) return -1;
    } else if (index < 0 || index >= D3D11_SWAPCHAIN_SLOTS || !g_D3D11SwapChains[index].used) {
        return -1;
    }
    ReleaseSlotObjects(g_D3D11SwapChains[index]);
    --g_D3D11SwapChainCount;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Set-up

int Graphics_D3D11_ApplyCapabilities(int level) {
    // These four values hold for every level and are set even when the level has no row; in that
    // case the remaining limits keep their former values and the result is -1.
    g_Graphics.subtractBlend = 1;
    g_Graphics.squareRequired = 0;
    g_Graphics.maxVertexIndex = 65535;
    g_Graphics.noHalfPixelOffset = 1;
    const LEVEL_CAPS* caps = LevelCaps(level);
    if (!caps) return -1;
    g_Graphics.maxTextureWidth = g_Graphics.maxTextureHeight = caps->textureSize;
    g_Graphics.renderTargetCount = caps->renderTargets;
    g_Graphics.maxPrimitiveCount = caps->maxPrimitives;
    g_Graphics.nonPow2Conditional = 1;
    // A row with -1 leaves the earlier setting in place, so the 9_x levels do not decide this
    // value.
    if (caps->pow2Required >= 0) g_Graphics.pow2Required = caps->pow2Required;
    g_Graphics.vertexColorBgra = caps->vertexColorBgra;
    g_Graphics.maxTextureSize =
        g_Graphics.maxTextureWidth < g_Graphics.maxTextureHeight ? g_Graphics.maxTextureWidth : g_Graphics.maxTextureHeight;
    if (g_Graphics.renderTargetCount > 8) g_Graphics.renderTargetCount = 8;
    g_Graphics.shaderModel = Graphics_D3D11_ShaderModelOfLevel(level);
    return 0;
}

int Graphics_D3D11_ChooseFormats() {
    D3D11_FORMAT_TABLE& t = g_D3D11Formats;
    // Clearing first leaves 0 for each format that no step below fills, and drops the choices of
    // an earlier device.
    t = D3D11_FORMAT_TABLE{};
    t.screen = DXGI_FORMAT_R8G8B8A8_UNORM;
    Log_Format_Write(u"画面のフォーマットは %s です", u"DXGI_FORMAT_R8G8B8A8_UNORM");
    t.depthTexture[0] = t.depthView[0] = DXGI_FORMAT_D16_UNORM;
    Log_Format_Write(u"16bit Zバッファフォーマットは %s です", u"DXGI_FORMAT_D16_UNORM");
    // The texture is typeless and the view typed, so the same memory could also be read through a
    // view of another type. Without support, the 24-bit entry repeats the 16-bit one, and the
    // 32-bit entry below repeats the 24-bit one. A device with neither therefore gets D16 in all
    // three places.
    if (Supported(DXGI_FORMAT_D24_UNORM_S8_UINT, kDepth)) {
        t.depthTexture[1] = DXGI_FORMAT_R24G8_TYPELESS;
        t.depthView[1] = DXGI_FORMAT_D24_UNORM_S8_UINT;
    } else {
        t.depthTexture[1] = t.depthTexture[0];
        t.depthView[1] = t.depthView[0];
    }
    Log_Format_Write(u"24bit Zバッファフォーマットは %s です", win::DxgiFormat_Name(t.depthView[1]));
    if (Supported(DXGI_FORMAT_D32_FLOAT, kDepth)) {
        t.depthTexture[2] = DXGI_FORMAT_R32_TYPELESS;
        t.depthView[2] = DXGI_FORMAT_D32_FLOAT;
    } else {
        t.depthTexture[2] = t.depthTexture[1];
        t.depthView[2] = t.depthView[1];
    }
    Log_Format_Write(u"32bit Zバッファフォーマットは %s です", win::DxgiFormat_Name(t.depthView[2]));
    // The one test here that fails the set-up, because R8G8B8A8 is used for formats 0 to 11 and
    // replaces unsupported compressed formats.
    if (!Supported(DXGI_FORMAT_R8G8B8A8_UNORM, kTexture)) {
        Log_Text_Write(u"使用できるカラーフォーマットが見つかりませんでした\n");
        return -1;
    }
    for (int i = 0; i <= 11; ++i) t.texture[i] = DXGI_FORMAT_R8G8B8A8_UNORM;
    Log_Format_Write(u"カラーフォーマットは %s です", u"DXGI_FORMAT_R8G8B8A8_UNORM");
    for (const COMPRESSED_ROW& row : kCompressedRows) {
        const bool supported = row.candidate && Supported(row.candidate, kTexture);
        t.texture[row.format] = supported ? row.candidate : DXGI_FORMAT_R8G8B8A8_UNORM;
        if (!row.candidate) Log_Format_Write(row.line);
        else Log_Format_Write(row.line, supported ? row.supported : u"使えません");
    }
    // Formats 17-21 have none.
    for (const DRAWABLE_ROW& row : kDrawableRows) {
        // Stays 0 when no candidate can be both sampled and rendered to. The table then holds 0
        // for that format and the set-up goes on.
        win::DXGI_FORMAT chosen = DXGI_FORMAT_UNKNOWN;
        for (win::DXGI_FORMAT candidate : row.candidates)
            if (candidate && Supported(candidate, kDrawable)) {
                chosen = candidate;
                break;
            }
        t.texture[row.format] = chosen;
        if (chosen) Log_Format_Write(row.found, win::DxgiFormat_Name(chosen));
        else Log_Text_Write(row.missing);
    }
    // Reads two entries that the drawable loop has just filled, so it must come after it. A color
    // depth of 32 takes format 23, and other depths take 22.
    t.screenTarget = g_Graphics.colorBits == 32 ? t.texture[23] : t.texture[22];
    t.mask = DXGI_FORMAT_R8_UNORM;
    return 0;
}

int Graphics_D3D11_SetupDevice() {
    // Releases a device, context and factory left from an earlier set-up before new ones overwrite
    // their pointers.
    D3D11Api_ReleaseDevice();
    if (DXGIApi_CreateFactory() != 0) return -1;
    if (Graphics_D3D11_Adapters_Enumerate() != 0) return -1;
    if (D3D11Api_CreateDevice() != 0) return -1;
    if (Graphics_D3D11_SwapChain_Open(Window_GetDrawTargetWindow(), 1) < 0) return -1;
    // With no chain open before, the main window's chain takes slot 0. The teardown also looks in
    // slot 0 when it leaves full screen.
    g_D3D11.presentSlot = 0;
    if (!Window_IsWindowed() && g_D3D11AdapterCount > 0) {
        // The chosen display's output; a number past the recorded outputs takes output 0.
        const D3D11_ADAPTER_INFO& adapter = g_D3D11Adapters[0];
        int output = g_D3D11FullScreenOutput;
        // With two recorded outputs, number 5 falls back to 0 while 1 is kept. With no output
        // recorded, monitorRect stays as it was.
        if (output < 0 || output >= adapter.outputCount) output = 0;
        if (adapter.outputCount > 0) g_Graphics.monitorRect = adapter.outputs[output].DesktopCoordinates;
    }
    Graphics_D3D11_ApplyCapabilities(g_D3D11.featureLevel);
    Graphics_D3D11_StateCache_Initialize();
    g_D3D11StateCache.changed = 1;
    Log_Format_Write(u"Graphics Device:%s", g_D3D11AdapterCount > 0 ? g_D3D11Adapters[0].desc.Description : u"");
    if (Graphics_D3D11_ChooseFormats() != 0) return -1;
    const LEVEL_CAPS* caps = LevelCaps(g_D3D11.featureLevel);
    Log_Format_Write(u"使用する機能レベル:%s", caps ? caps->name : u"");
    Log_Format_Write(u"同時にレンダリングできるバッファの数:%d", g_Graphics.renderTargetCount);
    Log_Format_Write(u"最大テクスチャサイズ　幅:%d 高さ:%d", g_Graphics.maxTextureWidth, g_Graphics.maxTextureHeight);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

int Graphics_D3D11_Startup_CreateObjects() {
    // The chain stops at the first failure, and its order is the order of need: libraries before
    // the device, and the device before the objects made with it. The sub back buffer is made in
    // full-screen mode alone.
    if (D3D11Api_LoadLibrary() < 0 || DXGIApi_LoadLibrary() < 0 || Graphics_D3D11_SetupDevice() != 0 ||
        Graphics_D3D11_DepthBuffer_Build() != 0 || Graphics_D3D11_Shaders_CreateBase() != 0 ||
        Graphics_D3D11_CBuffer_CreateStandardSet() != 0 || Graphics_D3D11_InputLayouts_Create() != 0 ||
        Graphics_D3D11_StandardVertexBuffer_Create() != 0 ||
        (!Window_IsWindowed() && Graphics_D3D11_SubBackBuffer_Create() != 0) ||
        Graphics_D3D11_SimpleTransfer_Initialize() != 0) {
        Graphics_D3D11_Shutdown_ReleaseObjects();
        return -1;
    }
    g_Graphics.hardwareActive = 1;
    return 0;
}

int Graphics_D3D11_Startup() {
    Graphics_D3D11_FillBackend(&g_GraphicsBackendD3D11);
    if (Graphics_D3D11_Startup_CreateObjects() != -1) return 0;
    // The renderer does not stand, so its shut-down never runs: the expanded shader code goes now,
    // with its loaded flags, while the engine heap it lives in is still there. A later start
    // expands it again.
    Graphics_D3D11_ShaderCode_FreeBase();
    Graphics_D3D11_ShaderCode_Free3D();
    return -1;
}

// Also runs after a start-up that stopped halfway, so each release has to cope with objects that
// were not made. Objects made from the device go first, then the swap chains and the device, and
// the libraries last, because the code behind the COM objects lives in them.
int Graphics_D3D11_Shutdown_ReleaseObjects() {
    Graphics_D3D11_SimpleTransfer_Terminate();
    Graphics_D3D11_DrawTarget_Unlock();
    Graphics_D3D11_Texture_FreeCommonBuffer();
    Graphics_D3D11_SamplerStates_ReleaseAll();
    Graphics_D3D11_RasterizerStates_ReleaseAll();
    Graphics_D3D11_DepthStencilStates_ReleaseAll();
    Graphics_D3D11_BlendStates_ReleaseAll();
    Graphics_D3D11_GeneralBuffer_ReleaseAll();
    Graphics_D3D11_StandardVertexBuffer_Release();
    Graphics_D3D11_InputLayouts_Release();
    Graphics_D3D11_Shaders_ReleaseBase();
    Graphics_D3D11_CBuffer_FreeStandardSet();
    // DXGI does not allow a swap chain to be released while it is full screen, so it goes back to
    // windowed mode before the slots are closed.
    if (g_D3D11.fullscreenState) {
        g_D3D11.fullscreenState = 0;
        if (g_D3D11SwapChains[0].swapChain)
            DXGIApi_SwapChain_SetFullscreenState(g_D3D11SwapChains[0].swapChain, FALSE, nullptr);
    }
    Graphics_D3D11_DepthBuffer_Release();
    Graphics_D3D11_SubBackBuffer_Release();
    for (int i = 0; i < D3D11_SWAPCHAIN_SLOTS; ++i) Graphics_D3D11_SwapChain_Close(nullptr, i);
    D3D11Api_ReleaseDevice();
    DXGIApi_Factory_Release();
    D3D11Api_UnloadLibrary();
    DXGIApi_UnloadLibrary();
    // Comes after all the releases above, so objects still counted here were not released by them.
    D3D11Api_LogLiveObjectCounts();
    Graphics_D3D11_StateCache_ClearBindings();
    // Without the device there are no shaders: a renderer started after this one (or the software
    // renderer a failed choice falls back to) must not find them reported.
    g_Graphics.programmableShaders = 0;
    g_Graphics.shaderModel = 0;
    g_Graphics.hardwareActive = 0;
    return 0;
}

// The shader code is freed after the shader objects are gone. A failed Startup frees the same two
// sets itself, since its own cleanup covers the device objects alone.
int Graphics_D3D11_Shutdown() {
    Graphics_D3D11_Shutdown_ReleaseObjects();
    Graphics_D3D11_ShaderCode_FreeBase();
    Graphics_D3D11_ShaderCode_Free3D();
    return 0;
}

}  // namespace Kovra
