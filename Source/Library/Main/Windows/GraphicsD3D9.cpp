// The Direct3D 9 renderer's start and stop, and the DirectDraw object it shares with the
// software renderer for the vertical-blank wait. The start runs up to the Direct3D object: our
// d3d9.dll gives none until the Direct3D 9 front is built (Platform/Direct3D9), so the start
// fails there, as on a system without Direct3D 9, and the graphics core goes on to the software
// renderer.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Log.h"
#include "Main/SysLib.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/DirectDraw/DirectDraw.h"

namespace Kovra {

namespace {
struct D3D9_DEVICE_STATE {
    win::HMODULE library;
    win::IDirect3D9* direct3D;
    win::IDirect3D9Ex* direct3DEx;
    int noEx;
    win::IDirectDraw7* directDraw;
    int64_t vblankPeriod;  // microseconds, -1 until measured
    int64_t lastVBlankWait;
};
D3D9_DEVICE_STATE g_D3D9 = {nullptr, nullptr, nullptr, 0, nullptr, -1, 0};

int64_t Now() { return static_cast<int64_t>(GetMicrosecondCount()); }

using Direct3DCreate9Function = win::IDirect3D9* (*)(win::UINT);
using Direct3DCreate9ExFunction = win::HRESULT (*)(win::UINT, win::IDirect3D9Ex**);

int D3D9Api_UnloadLibrary() {
    if (g_D3D9.library) {
        Log_Text_Write(u"d3d9.dll の解放 1\n");
        win::FreeLibrary(g_D3D9.library);
        g_D3D9.library = nullptr;
    }
    return 0;
}

// The Ex object unless Ex has failed once, else the plain object; 0 or -1.
int D3D9Api_CreateDirect3DObject() {
    g_D3D9.direct3D = nullptr;
    g_D3D9.direct3DEx = nullptr;
    if (!g_D3D9.noEx) {
        Log_Text_Write(u"IDirect3D9Ex オブジェクトを取得します.... ");
        auto createEx = reinterpret_cast<Direct3DCreate9ExFunction>(win::GetProcAddress(g_D3D9.library, "Direct3DCreate9Ex"));
        win::IDirect3D9Ex* ex = nullptr;
        if (createEx && createEx(win::D3D_SDK_VERSION, &ex) >= 0 && ex) {
            g_D3D9.direct3DEx = ex;
            g_D3D9.direct3D = reinterpret_cast<win::IDirect3D9*>(ex);
        }
    }
    if (!g_D3D9.direct3D) {
        Log_Text_Write(u"IDirect3D9 オブジェクトを取得します.... ");
        auto create = reinterpret_cast<Direct3DCreate9Function>(win::GetProcAddress(g_D3D9.library, "Direct3DCreate9"));
        if (!create) {
            Log_Text_Write(u"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
            return -1;
        }
        g_D3D9.direct3D = create(win::D3D_SDK_VERSION);
        if (!g_D3D9.direct3D) {
            Log_Text_Write(u"IDirect3D9 オブジェクトの取得に失敗しました\n");
            return -1;
        }
    }
    Log_Text_Write(u"成功\n");
    return 0;
}
}  // namespace

int Graphics_D3D9_StartRenderer() {
    g_Graphics.hardwareActive = 0;
    g_D3D9.library = win::LoadLibraryW(u"d3d9.dll");
    if (!g_D3D9.library) {
        Log_Text_Write(u"d3d9.dll の読み込みに失敗しました\n");
        DDraw7Api_Release();
        return -1;
    }
    // Only the Direct3D 9 front gives a Direct3D object, and the device set-up comes with it: until
    // then the start ends at the object, which fails.
    if (DDraw7Api_CreateAndInitialize() == 0) D3D9Api_CreateDirect3DObject();
    D3D9Api_UnloadLibrary();
    DDraw7Api_Release();
    return -1;
}

int Graphics_D3D9_StopRenderer() {
    DDraw7Api_Release();
    return D3D9Api_UnloadLibrary();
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
