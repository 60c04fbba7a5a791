// The Direct3D 11 renderer's start and stop. The device itself is not built yet: d3d11.dll is
// not among our layer's libraries, so the start fails at loading it, as without Direct3D 11, and
// the graphics core goes on to Direct3D 9.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Log.h"

namespace Kovra {

namespace {
win::HMODULE g_d3d11 = nullptr;
}  // namespace

int Graphics_D3D11_Startup() {
    Log_Text_Write(u"d3d11.dll の読み込み.... ");
    g_d3d11 = win::LoadLibraryW(u"d3d11.dll");
    if (!g_d3d11) {
        Log_Text_Write(u"失敗\n");
        Graphics_D3D11_Shutdown();
        return -1;
    }
    Log_Text_Write(u"成功\n");
    // The device set-up comes with the Direct3D 11 renderer.
    Graphics_D3D11_Shutdown();
    return -1;
}

int Graphics_D3D11_Shutdown() {
    if (g_d3d11) {
        win::FreeLibrary(g_d3d11);
        g_d3d11 = nullptr;
        Log_Text_Write(u"d3d11.dll の解放 1\n");
    }
    return 0;
}

}  // namespace Kovra
