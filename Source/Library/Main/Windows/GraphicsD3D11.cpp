// The Direct3D 11 renderer's start and stop. The start loads d3d11.dll and dxgi.dll and creates
// the DXGI factory; our dxgi.dll gives no factory until the Direct3D 11 front is built
// (Platform/Dxgi, Platform/Direct3D11), so the start fails there, as on a system without
// Direct3D 11, unloads both libraries again and the graphics core goes on to Direct3D 9.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Log.h"
#include "Platform/Direct3D11/Direct3D11.h"

namespace Kovra {

namespace {
struct D3D11_DEVICE_STATE {
    win::HMODULE d3d11;
    win::HMODULE dxgi;
    void* factory;  // IDXGIFactory; none can be had yet
};
D3D11_DEVICE_STATE g_D3D11 = {nullptr, nullptr, nullptr};

using CreateDXGIFactoryFunction = win::HRESULT (*)(win::REFIID, void**);

int D3D11Api_LoadLibrary() {
    Log_Text_Write(u"d3d11.dll の読み込み.... ");
    g_D3D11.d3d11 = win::LoadLibraryW(u"d3d11.dll");
    Log_Text_Write(g_D3D11.d3d11 ? u"成功\n" : u"失敗\n");
    return g_D3D11.d3d11 ? 0 : -1;
}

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
    Log_Text_Write(u"API CreateDXGIFactory のアドレスを取得します.... ");
    auto create = reinterpret_cast<CreateDXGIFactoryFunction>(win::GetProcAddress(g_D3D11.dxgi, "CreateDXGIFactory"));
    if (!create) {
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"IDXGIFactory を作成します.... ");
    if (create(win::IID_IDXGIFactory, &g_D3D11.factory) < 0 || !g_D3D11.factory) {
        g_D3D11.factory = nullptr;
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    return 0;
}
}  // namespace

int Graphics_D3D11_Startup() {
    if (D3D11Api_LoadLibrary() < 0) {
        Graphics_D3D11_Shutdown();
        return -1;
    }
    if (DXGIApi_LoadLibrary() < 0) {
        Graphics_D3D11_Shutdown();
        return -1;
    }
    // The device set-up, from the factory on, comes with the Direct3D 11 front; the factory
    // cannot be had before it.
    DXGIApi_CreateFactory();
    Graphics_D3D11_Shutdown();
    return -1;
}

int Graphics_D3D11_Shutdown() {
    D3D11Api_UnloadLibrary();
    DXGIApi_UnloadLibrary();
    return 0;
}

}  // namespace Kovra
