// The Direct3D 9 renderer's start and stop, and the DirectDraw object it shares with the
// software renderer for the vertical-blank wait. The device itself is not built yet: d3d9.dll is
// not among our layer's libraries, so the start fails at loading it, as without Direct3D 9, and
// the graphics core goes on to the software renderer.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Log.h"
#include "Main/SysLib.h"
#include "Main/Windows/Window.h"
#include "Platform/DirectDraw/DirectDraw.h"

namespace Kovra {

namespace {
struct D3D9_DEVICE_STATE {
    win::HMODULE library;
    win::IDirectDraw7* directDraw;
    int64_t vblankPeriod;  // microseconds, -1 until measured
    int64_t lastVBlankWait;
};
D3D9_DEVICE_STATE g_D3D9 = {nullptr, nullptr, -1, 0};

int64_t Now() { return static_cast<int64_t>(GetMicrosecondCount()); }
}  // namespace

int Graphics_D3D9_StartRenderer() {
    g_Graphics.hardwareActive = 0;
    g_D3D9.library = win::LoadLibraryW(u"d3d9.dll");
    if (!g_D3D9.library) {
        Log_Text_Write(u"d3d9.dll の読み込みに失敗しました\n");
        DDraw7Api_Release();
        return -1;
    }
    // The device set-up comes with the Direct3D 9 renderer.
    win::FreeLibrary(g_D3D9.library);
    g_D3D9.library = nullptr;
    DDraw7Api_Release();
    return -1;
}

int Graphics_D3D9_StopRenderer() {
    DDraw7Api_Release();
    if (g_D3D9.library) {
        Log_Text_Write(u"d3d9.dll の解放 1\n");
        win::FreeLibrary(g_D3D9.library);
        g_D3D9.library = nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// DirectDraw 7, for the vertical blank only

int DDraw7Api_CreateAndInitialize() {
    DDraw7Api_Release();
    Log_Text_Write(u"DirectDraw オブジェクトの取得を行います....  ");
    void* object = nullptr;
    if (!SysLib.CoCreateInstance ||
        SysLib.CoCreateInstance(win::CLSID_DirectDraw7, nullptr, 23, win::IID_IDirectDraw7, &object) < 0 || !object) {
        Log_Text_Write(u"オブジェクトの取得に失敗しました\n");
        return -1;
    }
    g_D3D9.directDraw = static_cast<win::IDirectDraw7*>(object);
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"引き続き初期化処理... ");
    if (g_D3D9.directDraw->Initialize(nullptr) < 0) {
        Log_Text_Write(u"DirectDrawオブジェクトの初期化に失敗しました\n");
        g_D3D9.directDraw->Release();
        g_D3D9.directDraw = nullptr;
        return -1;
    }
    Log_Text_Write(u"初期化に成功しました\n");
    g_D3D9.directDraw->SetCooperativeLevel(g_Window.mainWindow, win::DDSCL_NORMAL);
    return 0;
}

int DDraw7Api_Release() {
    if (g_D3D9.directDraw) {
        g_D3D9.directDraw->Release();
        g_D3D9.directDraw = nullptr;
    }
    return 0;
}

void* DDraw7Api_GetObject() { return g_D3D9.directDraw; }
int64_t DDraw7Api_GetVBlankPeriod() { return g_D3D9.vblankPeriod; }

void DDraw7Api_CalibrateVBlankPeriod() {
    g_D3D9.vblankPeriod = -1;
    if (g_D3D9.directDraw) {
        g_D3D9.directDraw->WaitForVerticalBlank(win::DDWAITVB_BLOCKBEGIN, nullptr);
        int64_t start = Now();
        int64_t previous = 0, sum = 0;
        int counted = 0;
        for (int i = 0; i < 60 && counted < 10; ++i) {
            g_D3D9.directDraw->WaitForVerticalBlank(win::DDWAITVB_BLOCKBEGIN, nullptr);
            int64_t now = Now();
            int64_t interval = now - start;
            start = now;
            int64_t difference = interval - previous;
            if (difference > 999 || difference < -999) {
                sum = 0;
                counted = 0;
            } else {
                sum += interval;
                ++counted;
                if (counted == 10) g_D3D9.vblankPeriod = sum / counted;
            }
            previous = interval;
            win::Sleep(5);
        }
    }
    DDraw7Api_WaitVBlankPaced();
}

void DDraw7Api_WaitVBlankPaced() {
    const int64_t budget = g_D3D9.vblankPeriod >= 0 ? g_D3D9.vblankPeriod - 3000 : 4000;
    auto wait = [] {
        if (g_D3D9.directDraw) g_D3D9.directDraw->WaitForVerticalBlank(win::DDWAITVB_BLOCKBEGIN, nullptr);
        g_D3D9.lastVBlankWait = Now();
    };
    if (Now() - g_D3D9.lastVBlankWait >= budget) {
        wait();
        win::Sleep(0);
        return;
    }
    win::Sleep(0);
    while (Now() - g_D3D9.lastVBlankWait < budget) win::Sleep(1);
    wait();
}

}  // namespace Kovra
