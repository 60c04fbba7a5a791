// The Direct3D 9 renderer's frame presentation: the scene bracket, the sub back buffer's move
// into the back buffer (unscaled or letterboxed), the present of swap chain 0 and the paced
// vertical-blank wait when the present did not wait for the display. Layered windows do not
// exist on this platform, so their present road is absent.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Window.h"

namespace Kovra {

void Graphics_D3D9_Scene_Begin() {
    if (!g_D3D9.direct3D || g_D3D9.sceneOpen || !g_D3D9.device) return;
    D3D9Api_Device_BeginScene();
    g_D3D9.sceneOpen = 1;
}

void Graphics_D3D9_Scene_End() {
    if (!g_D3D9.direct3D || !g_D3D9.sceneOpen) return;
    if (g_D3D9.device) D3D9Api_Device_EndScene();
    g_D3D9.sceneOpen = 0;
}

int Graphics_D3D9_SubBackBuffer_CopyToBackBuffer(const win::RECT* source) {
    Graphics_UpdateFullScreenViewRect();
    // Both kinds of sub back buffer are copied by StretchRect; the texture kind's level 0 is the
    // surface, so the letterboxed copy is the same quad a draw would make.
    win::D3DTEXTUREFILTERTYPE filter = win::D3DTEXF_POINT;
    if (g_Graphics.scalingMode != 1 && (g_D3D9.caps.StretchRectFilterCaps & win::D3DPTFILTERCAPS_MAGFLINEAR))
        filter = win::D3DTEXF_LINEAR;
    const win::HRESULT result =
        D3D9Api_Device_StretchRect(g_D3D9.subBackBuffer, source, g_D3D9.backBuffer, &g_Graphics.letterbox, filter);
    if (result < 0) {
        Log_Format_Write(u"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", static_cast<unsigned>(result));
        return -1;
    }
    return 0;
}

int Graphics_D3D9_PresentBackBuffer() {
    const int windowed = Window_IsWindowed();
    win::RECT source{0, 0, g_Graphics.screenWidth, g_Graphics.screenHeight};
    win::RECT destination = source;
    if (windowed) {
        int width = 0, height = 0;
        Graphics_QueryWindowScreenSize(&width, &height);
        double scaleX = 1, scaleY = 1;
        Window_GetDisplayScale(&scaleX, &scaleY);
        destination = win::RECT{0, 0, static_cast<int>(width * scaleX), static_cast<int>(height * scaleY)};
    }
    Graphics_Device_FlushVertices(0);
    Graphics_D3D9_Scene_End();
    if (windowed && g_Graphics.doubling320) {
        source = win::RECT{0, 0, 320, 240};
        destination = win::RECT{0, 0, 640, 480};
    }
    if (g_D3D9.subBackBuffer) {
        const win::RECT whole{0, 0, g_Graphics.screenWidth, g_Graphics.screenHeight};
        if (windowed || g_Graphics.scalingMode == 0) {
            const win::HRESULT result =
                D3D9Api_Device_StretchRect(g_D3D9.subBackBuffer, &whole, g_D3D9.backBuffer, nullptr, win::D3DTEXF_NONE);
            if (result < 0) {
                Log_Format_Write(windowed ? u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                                          : u"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                                 static_cast<unsigned>(result));
                return -1;
            }
        } else if (Graphics_D3D9_SubBackBuffer_CopyToBackBuffer(&whole) != 0) {
            Log_Text_Write(u"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました\n");
            return -1;
        }
    }
    if (!g_D3D9.swapChain) return 0;
    const int64_t t0 = static_cast<int64_t>(GetMicrosecondCount());
    const win::HRESULT shown =
        windowed ? g_D3D9.swapChain->Present(&source, &destination, Window_GetDrawTargetWindow(), nullptr, 0)
                 : g_D3D9.swapChain->Present(nullptr, nullptr, Window_GetDrawTargetWindow(), nullptr, 0);
    if (shown != 0) return -1;
    const int64_t t1 = static_cast<int64_t>(GetMicrosecondCount());
    if (Window_GetRunWhenInactiveFlag() && !g_Graphics.noVSyncWait && t1 - t0 < 500) DDraw7Api_WaitVBlankPaced();
    return 0;
}

int Graphics_D3D9_PresentFrame() {
    if (!Window_IsWindowed() && g_Graphics.scalingMode) Graphics_D3D9_SubBackBuffer_Create();
    return Graphics_D3D9_PresentBackBuffer();
}

}  // namespace Kovra
