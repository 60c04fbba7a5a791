// The Direct3D 9 renderer's start and stop: d3d9.dll, the DirectDraw object of the vertical-blank
// wait, the Direct3D object (Ex unless Ex has failed once), device creation with its fallbacks,
// the capability read-out, the back-buffer lock timing, the depth buffer, the sub back buffer and
// the teardown in order.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Filter.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Mask.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/MemImg/MemImg.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/Window.h"

#include <cstring>

namespace Kovra {

// Brings the renderer up and down around one shared state, g_D3D9, which holds the library, the
// Direct3D and DirectDraw objects, the device and its surfaces. Starting runs library, DirectDraw
// object, Direct3D object, device, formats and depth buffer in that order, and a failure at one
// step undoes the earlier ones. Device creation reports -2 when the Ex interface has failed, which
// makes the start loop rebuild everything on the plain interface. Teardown releases surfaces
// before the device and the device before its library. The vertical-blank code measures the
// refresh period and paces waits by it.
D3D9_DEVICE_STATE g_D3D9 = [] {
    D3D9_DEVICE_STATE state{};
    // -1 marks the period as not measured, and DDraw7Api_WaitVBlankPaced then uses a fixed budget.
    state.vblankPeriod = -1;
    return state;
}();
D3D9_DEVICE_SETTINGS g_D3D9Settings{};
D3D9_FORMAT_TABLE g_D3D9Formats{};

namespace {

// Direct3D 9 is tried when Direct3D 11 cannot start. The test programs turn it off
// (test::Graphics_TryDirect3D9) to run on the software renderer.
int g_TryDirect3D9 = 1;

// The clock of all timings here, in microseconds.
int64_t Now() { return static_cast<int64_t>(GetMicrosecondCount()); }

using Direct3DCreate9Function = win::IDirect3D9* (*)(win::UINT);
using Direct3DCreate9ExFunction = win::HRESULT (*)(win::UINT, win::IDirect3D9Ex**);

// Adapter 0, the default display, unless the settings name another.
win::UINT Adapter() { return g_D3D9Settings.adapterSet ? static_cast<win::UINT>(g_D3D9Settings.adapter) : 0; }

// Takes the pointer by reference and clears it, so a second call on the same surface does nothing.
void ReleaseSurface(win::IDirect3DSurface9*& surface) {
    if (surface) {
        DirectXApi_Object_Release(surface);
        surface = nullptr;
    }
}

// Doubles from 1 until the value is reached: 640 gives 1024, 512 stays 512, and values of 1 or
// less give 1. The value must not exceed 1073741824, the largest power of two an int can hold.
int SmallestPowerOfTwo(int value) {
    int power = 1;
    while (power < value) power <<= 1;
    return power;
}

}  // namespace

// Returns 0 for unknown and for block-compressed formats, which have no byte size for a single
// pixel; callers can't use the result as a divisor unchecked.
int Graphics_D3D9_BytesPerPixel(win::D3DFORMAT format) {
    const win::gpu::Format core = win::D3DFormat_CoreFormat(format);
    if (core == win::gpu::Format::Unknown || win::gpu::Format_Info(core).compressed) return 0;
    return win::gpu::Format_Info(core).bytes;
}

// ---------------------------------------------------------------------------------------------
// Library and Direct3D object

int D3D9Api_LoadLibrary() {
    g_D3D9.library = win::LoadLibraryW(u"d3d9.dll");
    if (!g_D3D9.library) {
        Log_Text_Write(u"d3d9.dll の読み込みに失敗しました\n");
        return -1;
    }
    return 0;
}

// Objects made by the library must be released first, since their code lives in it.
int D3D9Api_UnloadLibrary() {
    if (g_D3D9.library) {
        Log_Text_Write(u"d3d9.dll の解放 1\n");
        win::FreeLibrary(g_D3D9.library);
        g_D3D9.library = nullptr;
    }
    return 0;
}

// Drops the object of an earlier try, then takes the Ex interface unless noEx is set. If Ex isn't
// exported or fails, the same call goes on to the plain interface. Needs the library to be loaded.
int D3D9Api_CreateDirect3DObject() {
    D3D9Api_D3DObject_Release();
    if (!g_D3D9.noEx) {
        Log_Text_Write(u"IDirect3D9Ex オブジェクトを取得します.... ");
        // Looked up at run time because systems before Windows Vista don't export this function,
        // and a direct import would keep the program from loading there.
        auto createEx =
            reinterpret_cast<Direct3DCreate9ExFunction>(win::GetProcAddress(g_D3D9.library, "Direct3DCreate9Ex"));
        win::IDirect3D9Ex* ex = nullptr;
        if (createEx && createEx(win::D3D_SDK_VERSION, &ex) >= 0 && ex) {
            // Both pointers name the same object, as the Ex interface derives from the plain one.
            // Code that needs no Ex feature uses direct3D; a non-null direct3DEx selects the Ex
            // way of creating the device.
            g_D3D9.direct3DEx = ex;
            g_D3D9.direct3D = ex;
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

int D3D9Api_Device_Exists() { return g_D3D9.device ? 1 : 0; }

// Can be called with nothing made. The swap chain goes first because it was obtained from the
// device and holds its own reference.
int D3D9Api_Device_Release() {
    if (g_D3D9.swapChain) {
        DirectXApi_Object_Release(g_D3D9.swapChain);
        g_D3D9.swapChain = nullptr;
    }
    if (g_D3D9.device) {
        Log_Text_Write(u"Direct3DDevice9 の解放 2\n");
        // device and deviceEx are one object with one reference, so it is released once and both
        // pointers are cleared.
        DirectXApi_Object_Release(g_D3D9.device);
        g_D3D9.device = nullptr;
        g_D3D9.deviceEx = nullptr;
    }
    g_D3D9.sceneOpen = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Present parameters and device creation

int D3D9Api_SetupPresentParamsAndCreateDevice() {
    // Returns 0 with a device made, -1 for a failure that other screen settings may cure, and -2
    // when the Ex interface should be given up. It also writes back colour depth and multisampling
    // to g_Graphics, so a later attempt starts from the adjusted values.
    win::D3DPRESENT_PARAMETERS params{};
    win::D3DDISPLAYMODEEX fullscreenMode{};
    const int windowed = Window_IsWindowed();
    if (windowed) {
        win::D3DDISPLAYMODE desktop{};
        g_D3D9.direct3D->GetAdapterDisplayMode(0, &desktop);
        params.BackBufferWidth = static_cast<win::UINT>(g_Graphics.screenWidth);
        params.BackBufferHeight = static_cast<win::UINT>(g_Graphics.screenHeight);
        // In a window the back buffer takes over the desktop format, so showing a frame needs no
        // colour conversion.
        params.BackBufferFormat = desktop.Format;
        params.BackBufferCount = 1;
        params.Windowed = win::TRUE;
        // Direct3D 9 allows multisampling with the discard effect alone. The copy effect keeps the
        // back buffer's contents after a present, and it requires exactly one back buffer.
        params.SwapEffect = g_Graphics.screenMultisampleCount ? win::D3DSWAPEFFECT_DISCARD : win::D3DSWAPEFFECT_COPY;
        // The desktop's format decides the screen's colour depth in a window.
        if (desktop.Format == win::D3DFMT_X8R8G8B8) {
            g_Graphics.colorBits = 32;
            // The default kind for memory images follows the screen depth, which keeps the two in
            // step.
            MemImg_SetDefaultKind(MEMIMG_COLOR_KIND_XRGB8888);
        } else if (desktop.Format == win::D3DFMT_R5G6B5 || desktop.Format == win::D3DFMT_X1R5G5B5 ||
                   desktop.Format == win::D3DFMT_A1R5G5B5) {
            g_Graphics.colorBits = 16;
            MemImg_SetDefaultKind(MEMIMG_COLOR_KIND_RGB565);
        }
        // Composition is wanted in a window unless setting 2 forbids it; the full-screen branch
        // below turns it off unless setting 1 keeps it.
        if (g_D3D9Settings.compositionSetting != 2) Window_Dwm_EnableComposition(1);
    } else {
        Graphics_SelectFullScreenDisplayMode();
        const DISPLAY_MODE& mode = g_Graphics.chosenMode;
        if (mode.colorBits == 16) {
            // Of the two 16-bit layouts, R5G6B5 is used if the adapter lists at least one display
            // mode for it, otherwise X1R5G5B5.
            params.BackBufferFormat = g_D3D9.direct3D->GetAdapterModeCount(Adapter(), win::D3DFMT_R5G6B5)
                                          ? win::D3DFMT_R5G6B5
                                          : win::D3DFMT_X1R5G5B5;
        } else if (mode.colorBits == 32) {
            params.BackBufferFormat = win::D3DFMT_X8R8G8B8;
        } else {
            Log_Text_Write(u"非対応のバックバッファービット深度が指定されました\n");
            // The caller answers this -1 with its fallbacks, the first of which sets the chosen
            // mode to 32 bits.
            return -1;
        }
        params.BackBufferWidth = static_cast<win::UINT>(mode.width);
        params.BackBufferHeight = static_cast<win::UINT>(mode.height);
        params.BackBufferCount = 1;
        params.Windowed = win::FALSE;
        params.FullScreen_RefreshRateInHz = static_cast<win::UINT>(mode.refreshRate);
        params.SwapEffect = win::D3DSWAPEFFECT_DISCARD;
        // Repeats size, refresh rate and format from the present parameters, because
        // CreateDeviceEx expects both structures to describe the same full-screen mode.
        fullscreenMode = win::D3DDISPLAYMODEEX{sizeof(win::D3DDISPLAYMODEEX), params.BackBufferWidth,
                                               params.BackBufferHeight, params.FullScreen_RefreshRateInHz,
                                               params.BackBufferFormat, win::D3DSCANLINEORDERING_PROGRESSIVE};
        Log_Format_Write(u"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", params.BackBufferWidth,
                         params.BackBufferHeight, mode.refreshRate);
        if (g_D3D9Settings.compositionSetting != 1) {
            Window_Dwm_EnableComposition(0);
            Log_Text_Write(u"Desktop Window Manager を無効にしました\n");
        }
    }
    params.hDeviceWindow = Window_GetDrawTargetWindow();
    params.EnableAutoDepthStencil = win::FALSE;
    // A multisampled back buffer can't be lockable, so the flag is set only without multisampling.
    params.Flags = g_Graphics.screenMultisampleCount == 0 ? win::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    params.PresentationInterval = g_Graphics.noVSyncWait ? win::D3DPRESENT_INTERVAL_IMMEDIATE : win::D3DPRESENT_INTERVAL_ONE;
    if (g_Graphics.screenMultisampleCount) {
        win::D3DMULTISAMPLE_TYPE type = static_cast<win::D3DMULTISAMPLE_TYPE>(g_Graphics.screenMultisampleCount);
        win::DWORD quality = static_cast<win::DWORD>(g_Graphics.screenMultisampleQuality);
        // Lowers type and quality to what the adapter takes for this format. The fitted values go
        // back to g_Graphics, as the depth buffer and the sub back buffer must later be made with
        // the same ones.
        D3D9Api_D3DObject_FitMultiSampleParams(params.BackBufferFormat, &type, &quality, 0);
        g_Graphics.screenMultisampleCount = static_cast<int>(type);
        g_Graphics.screenMultisampleQuality = static_cast<int>(quality);
        params.MultiSampleType = type;
        params.MultiSampleQuality = quality;
        // If the fitting ended at no multisampling, the back buffer may be lockable after all.
        if (type == 0) params.Flags = win::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    } else {
        g_Graphics.screenMultisampleQuality = 0;
    }

    win::DWORD behaviour = 0;
    if (g_D3D9Settings.multithreaded) behaviour |= win::D3DCREATE_MULTITHREADED;
    // Without this flag Direct3D 9 switches the calling thread's floating-point unit to single
    // precision, which changes the results of double arithmetic elsewhere in the program.
    if (g_D3D9Settings.fpuPreserve) behaviour |= win::D3DCREATE_FPU_PRESERVE;
    const win::HWND focus = GetEngineWindowHandle();
    // CreateDeviceEx wants a null mode for a windowed device and a filled one for full screen.
    win::D3DDISPLAYMODEEX* modeEx = windowed ? nullptr : &fullscreenMode;
    // One creation attempt with the given vertex processing. On success it stores the device in
    // g_D3D9; on failure it leaves the state untouched, so it can be called again.
    auto create = [&](win::DWORD vertexProcessing) -> win::HRESULT {
        // Works on a copy because device creation may write into the parameters; a second attempt
        // must start from the same values as the first.
        win::D3DPRESENT_PARAMETERS attempt = params;
        if (g_D3D9.direct3DEx) {
            win::IDirect3DDevice9Ex* device = nullptr;
            win::HRESULT result = g_D3D9.direct3DEx->CreateDeviceEx(Adapter(), win::D3DDEVTYPE_HAL, focus,
                                                                   behaviour | vertexProcessing, &attempt, modeEx, &device);
            if (result >= 0) {
                g_D3D9.device = device;
                g_D3D9.deviceEx = device;
                // Lets the driver queue one frame at most instead of the default three, which
                // shortens the delay between drawing and display.
                device->SetMaximumFrameLatency(1);
            }
            return result;
        }
        win::IDirect3DDevice9* device = nullptr;
        win::HRESULT result =
            g_D3D9.direct3D->CreateDevice(Adapter(), win::D3DDEVTYPE_HAL, focus, behaviour | vertexProcessing, &attempt, &device);
        if (result >= 0) g_D3D9.device = device;
        return result;
    };

    bool made = false;
    if (!g_D3D9Settings.noShader) {
        win::D3DCAPS9 hal{};
        g_D3D9.direct3D->GetDeviceCaps(Adapter(), win::D3DDEVTYPE_HAL, &hal);
        // The low word of a version code holds major and minor number: 0xFFFE0300 masks to 0x0300,
        // version 3.0. Mixed processing is chosen only when both shader kinds reach 2.0 in
        // hardware.
        g_D3D9.mixedVertexProcessing =
            (hal.VertexShaderVersion & 0xFFFF) >= 0x200 && (hal.PixelShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
        // Kept for the log, since a device with software vertex processing reports the emulated
        // version in its own capabilities.
        g_D3D9.halVertexShaderVersion = hal.VertexShaderVersion;
        Log_Text_Write(g_D3D9.direct3DEx ? u"IDirect3DDevice9Ex オブジェクトを取得します.... "
                                         : u"IDirect3DDevice9 オブジェクトを取得します.... ");
        if (create(g_D3D9.mixedVertexProcessing ? win::D3DCREATE_MIXED_VERTEXPROCESSING
                                                : win::D3DCREATE_SOFTWARE_VERTEXPROCESSING) >= 0) {
            Log_Text_Write(u"ハードウエア頂点演算を使用します\n");
            made = true;
        }
    }
    // Reached when shaders are turned off or the first attempt failed; the flag is cleared so that
    // later code doesn't assume hardware vertex shaders.
    if (!made) {
        g_D3D9.mixedVertexProcessing = 0;
        if (create(win::D3DCREATE_SOFTWARE_VERTEXPROCESSING) < 0) {
            if (g_D3D9.direct3DEx) {
                // noEx outlives this call. The start loop sees -2, creates the Direct3D object
                // again without Ex and repeats the set-up, so the retry can happen only once.
                g_D3D9.noEx = 1;
                Log_Text_Write(u"Direct3DDevice9Ex の作成に失敗しました\n");
                return -2;
            }
            Log_Text_Write(u"Direct3DDevice9 の作成に失敗しました\n");
            return -1;
        }
        Log_Text_Write(u"ソフトウエア頂点演算を使用します\n");
    }

    // The first frames: cleared and shown three times, then cleared once more.
    const win::DWORD color =
        !windowed && g_Graphics.scalingMode
            ? 0
            : static_cast<win::DWORD>((g_Graphics.backgroundRed & 0xFF) << 16 | (g_Graphics.backgroundGreen & 0xFF) << 8 |
                                      (g_Graphics.backgroundBlue & 0xFF));
    // Set explicitly because a device made without an automatic depth buffer starts with the depth
    // test off.
    D3D9Api_Device_SetRenderState(win::D3DRS_ZENABLE, win::TRUE);
    for (int i = 0; i < 3; ++i) {
        D3D9Api_Device_Clear(0, nullptr, win::D3DCLEAR_TARGET, color, 1.0f, 0);
        g_D3D9.device->Present(nullptr, nullptr, Window_GetDrawTargetWindow(), nullptr);
    }
    // After a present with the discard effect the back buffer's contents are undefined, so it is
    // cleared again before the first real drawing.
    D3D9Api_Device_Clear(0, nullptr, win::D3DCLEAR_TARGET, color, 1.0f, 0);
    // This adds a reference that D3D9Api_Device_Release gives back before it releases the device.
    g_D3D9.device->GetSwapChain(0, &g_D3D9.swapChain);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Device set-up

namespace {

// Times the two read-back roads of the back buffer; the direct lock wins when it is faster.
void TimeBackBufferLock() {
    // Off is the starting value, so each early return below leaves the direct lock unused.
    g_D3D9.backBufferLock = 0;
    if (g_Graphics.screenMultisampleCount) {
        Log_Text_Write(u"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    const int bytes = Graphics_D3D9_BytesPerPixel(g_D3D9.backBufferFormat);
    int64_t directTime = -1, targetTime = -1;
    // Each pass overwrites the times of the one before, so the third decides; the first two take
    // the one-time costs of first use.
    for (int pass = 0; pass < 3; ++pass) {
        // Halves the test square until it fits the screen: 640 x 480 keeps 256, while 200 x 150
        // ends at 128.
        int n = 256;
        while (n > g_Graphics.screenWidth || n > g_Graphics.screenHeight) n >>= 1;
        if (n < 1) n = 1;
        const win::RECT rect{0, 0, n, n};
        // Reset in each pass, so a failure in the last one shows as -1 even when earlier passes
        // succeeded.
        directTime = targetTime = -1;
        win::IDirect3DSurface9* destination = nullptr;
        win::IDirect3DSurface9* target = nullptr;
        win::IDirect3DSurface9* second = nullptr;
        win::D3DLOCKED_RECT out{}, in{};
        bool destinationLocked = false;
        // Copies row by row because the two pitches can differ and exceed the n * bytes used,
        // which is 1024 bytes for 256 pixels of 4 bytes.
        auto copyRows = [&](const win::D3DLOCKED_RECT& from) {
            for (int y = 0; y < n; ++y)
                std::memcpy(static_cast<uint8_t*>(out.pBits) + static_cast<size_t>(y) * out.Pitch,
                            static_cast<const uint8_t*>(from.pBits) + static_cast<size_t>(y) * from.Pitch,
                            static_cast<size_t>(n) * bytes);
        };
        // A loop that runs once, so that break can jump to the shared clean-up below from each
        // failing step.
        do {
            if (D3D9Api_Device_CreateOffscreenPlainSurface(n, n, g_D3D9.backBufferFormat, win::D3DPOOL_SYSTEMMEM,
                                                          &destination, nullptr) < 0 ||
                D3D9Api_Surface_LockRect(destination, &out, nullptr, win::D3DLOCK_READONLY) < 0)
                break;
            // The destination stays locked over both measurements and is made before the first
            // clock reading, so its cost counts for neither side.
            destinationLocked = true;
            const int64_t t0 = Now();
            // This lock makes the processor wait for the graphics work still pending on the back
            // buffer, and that wait is part of the measured time.
            if (D3D9Api_Surface_LockRect(g_D3D9.backBuffer, &in, &rect, win::D3DLOCK_READONLY) < 0) break;
            copyRows(in);
            D3D9Api_Surface_UnlockRect(g_D3D9.backBuffer);
            directTime = Now() - t0;

            // Creating and releasing the temporary surfaces is timed too, so the second road is
            // charged for its whole cost.
            const int64_t t1 = Now();
            if (D3D9Api_Device_CreateRenderTarget(n, n, g_D3D9.backBufferFormat, 0, 0, win::FALSE, &target, nullptr) < 0 ||
                D3D9Api_Device_CreateOffscreenPlainSurface(n, n, g_D3D9.backBufferFormat, win::D3DPOOL_SYSTEMMEM,
                                                          &second, nullptr) < 0 ||
                D3D9Api_Device_StretchRect(g_D3D9.backBuffer, &rect, target, &rect, win::D3DTEXF_NONE) < 0 ||
                D3D9Api_Device_GetRenderTargetData(target, second) < 0 ||
                D3D9Api_Surface_LockRect(second, &in, nullptr, win::D3DLOCK_READONLY) < 0)
                break;
            copyRows(in);
            D3D9Api_Surface_UnlockRect(second);
            ReleaseSurface(target);
            ReleaseSurface(second);
            targetTime = Now() - t1;
        } while (false);
        // Unlocked only if the lock succeeded, and before the release. The releases after it are
        // harmless for surfaces already freed, as those pointers are null.
        if (destinationLocked) D3D9Api_Surface_UnlockRect(destination);
        ReleaseSurface(destination);
        ReleaseSurface(target);
        ReleaseSurface(second);
    }
    // Both roads must have been timed; if either failed, the direct lock stays off.
    if (directTime == -1 || targetTime == -1) {
        Log_Text_Write(u"バックバッファはロックできません\n");
        return;
    }
    Log_Format_Write(u"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
                     static_cast<int>(directTime), static_cast<int>(targetTime));
    // On equal times the temporary target is kept, as the comparison is strict.
    if (directTime < targetTime) {
        g_D3D9.backBufferLock = 1;
        Log_Text_Write(u"バックバッファロックを使用します\n");
    } else {
        Log_Text_Write(u"バックバッファロックを使用しません\n");
    }
}

}  // namespace

// Needs the Direct3D object and replaces an existing device. Returns 0 when ready, -2 to be called
// again after the object was rebuilt without Ex, and -1 when all fallbacks are used up or no
// formats were found.
int Graphics_D3D9_SetupDevice() {
    if (!g_D3D9.direct3D) return -1;
    D3D9Api_Device_Release();
    g_D3D9.sceneOpen = 0;
    // Multisampling is dropped below shader model 200, before the present parameters are built
    // from these values.
    if (QueryShaderModel() < 200) {
        g_Graphics.screenMultisampleCount = 0;
        g_Graphics.screenMultisampleQuality = 0;
    }
    // Creation, then its fallbacks: 32 colour bits, 800 x 600, 1024 x 768.
    int result = D3D9Api_SetupPresentParamsAndCreateDevice();
    if (result == -2) return -2;
    // The fallbacks add up: after the first, the colour depth stays at 32 bits while the sizes are
    // tried. With the initial try that makes at most four attempts.
    for (int fallback = 0; result != 0; ++fallback) {
        if (fallback == 3) return -1;
        if (fallback == 0) {
            g_Graphics.colorBits = 32;
            g_Graphics.chosenMode.colorBits = 32;
            MemImg_SetDefaultKind(MEMIMG_COLOR_KIND_XRGB8888);
        } else if (fallback == 1) {
            Graphics_SetScreenSizeValues(800, 600);
        } else {
            Graphics_SetScreenSizeValues(1024, 768);
        }
        result = D3D9Api_SetupPresentParamsAndCreateDevice();
        if (result == -2) return -2;
    }
    // Measured after creation because a full-screen device may have changed the refresh rate.
    DDraw7Api_CalibrateVBlankPeriod();

    // The surface reference is kept in g_D3D9 and must be released before the device.
    D3D9Api_Device_GetBackBuffer(0, 0, win::D3DBACKBUFFER_TYPE_MONO, &g_D3D9.backBuffer);
    Log_Text_Write(u"成功\n");

    if (!Window_IsWindowed()) {
        win::HMONITOR monitor = D3D9Api_D3DObject_GetAdapterMonitor(Adapter());
        win::MONITORINFOEXW info{};
        // GetMonitorInfoW rejects the structure unless its size is filled in; if the call fails,
        // the previous monitor rectangle stays.
        info.cbSize = sizeof(info);
        if (monitor && win::GetMonitorInfoW(monitor, &info)) g_Graphics.monitorRect = info.rcMonitor;
    }

    // Capabilities.
    win::D3DCAPS9& caps = g_D3D9.caps;
    // Read from the device and not the adapter, so the values reflect the vertex processing it was
    // made with.
    D3D9Api_Device_GetDeviceCaps(&caps);
    g_D3D9.textureStages = static_cast<int>(caps.MaxTextureBlendStages);
    g_Graphics.vertexColorBgra = 1;
    g_Graphics.noHalfPixelOffset = 0;
    // Capped at eight, the number of render targets that D3D9_FILTER_DRAW_SETTINGS can save.
    g_Graphics.renderTargetCount = static_cast<int>(caps.NumSimultaneousRTs > 8 ? 8 : caps.NumSimultaneousRTs);
    g_D3D9.tssArgTemp = caps.PrimitiveMiscCaps & win::D3DPMISCCAPS_TSSARGTEMP ? 1 : 0;
    g_D3D9.blendOp = caps.PrimitiveMiscCaps & win::D3DPMISCCAPS_BLENDOP ? 1 : 0;
    g_Graphics.subtractBlend = g_D3D9.blendOp;
    g_Graphics.pow2Required = caps.TextureCaps & win::D3DPTEXTURECAPS_POW2 ? 1 : 0;
    g_Graphics.squareRequired = caps.TextureCaps & win::D3DPTEXTURECAPS_SQUAREONLY ? 1 : 0;
    g_Graphics.nonPow2Conditional = caps.TextureCaps & win::D3DPTEXTURECAPS_NONPOW2CONDITIONAL ? 1 : 0;
    // A driver that reports 0 is given 256, so the limits are never zero.
    g_Graphics.maxTextureWidth = caps.MaxTextureWidth ? static_cast<int>(caps.MaxTextureWidth) : 256;
    g_Graphics.maxTextureHeight = caps.MaxTextureHeight ? static_cast<int>(caps.MaxTextureHeight) : 256;
    g_Graphics.maxTextureSize = std::min(g_Graphics.maxTextureWidth, g_Graphics.maxTextureHeight);
    g_Graphics.maxPrimitiveCount = static_cast<int>(caps.MaxPrimitiveCount);
    g_Graphics.maxVertexIndex = static_cast<int>(caps.MaxVertexIndex);
    // The high word is a marker for the shader kind; without it the versions can be compared as
    // plain numbers, 0x200 being 2.0.
    const uint32_t vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    if (g_D3D9Settings.noShader) {
        g_D3D9.vertexShader20 = g_D3D9.pixelShader20 = g_D3D9.vertexShader30 = g_D3D9.pixelShader30 = 0;
    } else {
        g_D3D9.vertexShader20 = vs >= 0x200;
        g_D3D9.pixelShader20 = ps >= 0x200;
        g_D3D9.vertexShader30 = vs >= 0x300;
        g_D3D9.pixelShader30 = ps >= 0x300;
        // Direct3D 9 requires shaders of version 3.0 to be used as a vertex and pixel pair. If one
        // side lacks it, both flags are cleared and the 2.0 flags keep their values.
        if (!(g_D3D9.vertexShader30 && g_D3D9.pixelShader30)) g_D3D9.vertexShader30 = g_D3D9.pixelShader30 = 0;
    }

    win::D3DADAPTER_IDENTIFIER9 identifier{};
    D3D9Api_D3DObject_GetAdapterIdentifier(0, 0, &identifier);
    Log_Format_Write(u"Driver:%S  Description:%S", identifier.Driver, identifier.Description);

    win::D3DSURFACE_DESC desc{};
    DirectXApi_Object_GetDesc(g_D3D9.backBuffer, &desc);
    // Taken from the real surface instead of the request. The format choice and the lock timing
    // below depend on it, so it must be set before either runs.
    g_D3D9.backBufferFormat = desc.Format;
    const char* name = "";
    if (desc.Format == win::D3DFMT_X8R8G8B8 || desc.Format == win::D3DFMT_R5G6B5 || desc.Format == win::D3DFMT_X1R5G5B5)
        name = win::D3DFormat_Name(desc.Format);
    else
        Log_Format_Write(u"バックバッファが対応していないフォーマット %d です", static_cast<int>(desc.Format));
    Log_Format_Write(u"画面のフォーマットは %S です", name);

    if (Graphics_D3D9_SelectFormats() != 0) return -1;

    Log_Format_Write(u"一度に描画できるプリミティブの最大数:%d", g_Graphics.maxPrimitiveCount);
    Log_Format_Write(u"対応している最大頂点インデックス:%d", g_Graphics.maxVertexIndex);
    Log_Format_Write(u"同時にレンダリングできるバッファの数:%d", g_Graphics.renderTargetCount);
    Log_Format_Write(u"最大テクスチャサイズ　幅:%d 高さ:%d", g_Graphics.maxTextureWidth, g_Graphics.maxTextureHeight);
    Log_Format_Write(u"テクスチャステージテンポラリレジスタ：%s", g_D3D9.tssArgTemp ? u"使用可" : u"使用不可");
    Log_Format_Write(u"減算合成のハードウェア対応：%s", g_D3D9.blendOp ? u"ネイティブ" : u"エミュレート");
    if (g_D3D9.mixedVertexProcessing) {
        Log_Format_Write(u"ハードウェア頂点シェーダーバージョンコード：%x", vs);
        Log_Text_Write(u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
    } else {
        // With software vertex processing two versions exist: what the hardware offers, saved
        // before creation, and what the emulation provides.
        Log_Format_Write(u"ハードウェア頂点シェーダーバージョンコード：%x", g_D3D9.halVertexShaderVersion & 0xFFFF);
        Log_Format_Write(u"エミュレーション頂点シェーダーバージョンコード：%x", vs);
    }
    Log_Format_Write(u"ピクセルシェーダーバージョンコード：%x", ps);

    // Comes last, as it needs the back buffer, its format and a working device.
    TimeBackBufferLock();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Depth buffer and sub back buffer

int Graphics_D3D9_DepthBuffer_Create() {
    // Replaces an existing depth buffer. Size and bit depth come from the user settings where
    // given; otherwise the size is derived from the screen and the depth is 16 bits.
    if (!g_D3D9.device) return -1;
    ReleaseSurface(g_D3D9.depthSurface);
    Log_Text_Write(u"Ｚバッファを作成します.... ");
    // The user size counts only when both sides are non-zero.
    if (g_D3D9Settings.userDepthSizeSet && g_D3D9Settings.userDepthWidth && g_D3D9Settings.userDepthHeight) {
        g_D3D9.depthWidth = g_D3D9Settings.userDepthWidth;
        g_D3D9.depthHeight = g_D3D9Settings.userDepthHeight;
    } else {
        // Rounded up separately for each side: a 640 x 480 screen gets 1024 x 512. The buffer must
        // not be smaller than the target it is used with.
        g_D3D9.depthWidth = SmallestPowerOfTwo(g_Graphics.screenWidth);
        g_D3D9.depthHeight = SmallestPowerOfTwo(g_Graphics.screenHeight);
    }
    // Requests other than 24 and 32 bits end at the 16-bit entry; the formats themselves were
    // chosen by Graphics_D3D9_SelectFormats.
    int entry = D3D9_FORMAT_DEPTH16;
    if (g_D3D9Settings.userDepthBitsSet && g_D3D9Settings.userDepthBits) {
        g_D3D9.depthBits = g_D3D9Settings.userDepthBits;
        if (g_D3D9.depthBits == 24) entry = D3D9_FORMAT_DEPTH24;
        else if (g_D3D9.depthBits == 32) entry = D3D9_FORMAT_DEPTH32;
    } else {
        g_D3D9.depthBits = 16;
    }
    // The multisample type and quality have to equal those of the colour target, or the two can't
    // be used together.
    if (D3D9Api_Device_CreateDepthStencilSurface_AnyThread(
            static_cast<win::UINT>(g_D3D9.depthWidth), static_cast<win::UINT>(g_D3D9.depthHeight),
            g_D3D9Formats.formats[entry], static_cast<win::D3DMULTISAMPLE_TYPE>(g_Graphics.screenMultisampleCount),
            static_cast<win::DWORD>(g_Graphics.screenMultisampleQuality), win::TRUE, &g_D3D9.depthSurface, nullptr,
            0) < 0) {
        Log_Text_Write(u"Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    D3D9Api_Device_SetDepthStencilSurface(g_D3D9.depthSurface);
    // 1.0 is the farthest depth, so the first drawing passes a less-or-equal test everywhere.
    D3D9Api_Device_Clear(0, nullptr, win::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    Log_Text_Write(u"成功\n");
    return 0;
}

// Makes a second surface of screen size, moves the picture into it and directs drawing there.
// Returns 0 at once when it already exists, so it can be called repeatedly.
int Graphics_D3D9_SubBackBuffer_Create() {
    if (g_D3D9.subBackBuffer) return 0;
    if (!g_D3D9.device) return -1;
    // Vertices still waiting belong to the picture in the back buffer, so they are drawn before
    // that picture is copied below.
    Graphics_Device_FlushVertices(0);
    Graphics_D3D9_Scene_End();
    const int width = g_Graphics.screenWidth, height = g_Graphics.screenHeight;
    // Direct3D 9 textures can't be multisampled. Without multisampling the surface is therefore
    // taken from a texture, which can also be sampled; otherwise a plain render target is made.
    if (g_Graphics.screenMultisampleCount == 0 && g_Graphics.screenMultisampleQuality == 0) {
        int w = width, h = height;
        // Older hardware takes only power-of-two textures, so 640 x 480 becomes 1024 x 512 there;
        // the real size is stored for later use.
        if (g_Graphics.pow2Required) {
            w = SmallestPowerOfTwo(w);
            h = SmallestPowerOfTwo(h);
        }
        if (D3D9Api_Device_CreateTexture(static_cast<win::UINT>(w), static_cast<win::UINT>(h), 1,
                                         win::D3DUSAGE_RENDERTARGET, g_D3D9.backBufferFormat, win::D3DPOOL_DEFAULT,
                                         &g_D3D9.subBackBufferTexture, nullptr) < 0) {
            // Not fatal: subBackBuffer is still null, so the plain render target below is tried
            // next.
            Log_Format_Write(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                             static_cast<int>(g_D3D9.backBufferFormat), w, h);
        } else {
            g_D3D9.subBackBufferWidth = w;
            g_D3D9.subBackBufferHeight = h;
            if (D3D9Api_Texture_GetSurfaceLevel(g_D3D9.subBackBufferTexture, 0, &g_D3D9.subBackBuffer) < 0) {
                Log_Text_Write(u"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
                // Ends here without trying the plain target, unlike the failed texture creation
                // above.
                return -1;
            }
        }
    }
    if (!g_D3D9.subBackBuffer &&
        D3D9Api_Device_CreateRenderTarget(static_cast<win::UINT>(width), static_cast<win::UINT>(height),
                                          g_D3D9.backBufferFormat,
                                          static_cast<win::D3DMULTISAMPLE_TYPE>(g_Graphics.screenMultisampleCount),
                                          static_cast<win::DWORD>(g_Graphics.screenMultisampleQuality), win::FALSE,
                                          &g_D3D9.subBackBuffer, nullptr) < 0) {
        Log_Text_Write(u"サブバックバッファの作成に失敗しました\n");
        return -1;
    }
    // The order matters: the picture is saved first, then the back buffer is blackened, and only
    // then does drawing switch to the new surface.
    D3D9Api_Device_StretchRect(g_D3D9.backBuffer, nullptr, g_D3D9.subBackBuffer, nullptr, win::D3DTEXF_NONE);
    D3D9Api_Device_ColorFill(g_D3D9.backBuffer, nullptr, 0);
    D3D9Api_Device_SetRenderTarget(0, g_D3D9.subBackBuffer);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Start sequence and teardown

int Graphics_D3D9_CreateDeviceObjects() {
    // Stays 0 until each step has succeeded, so a failed start never looks like a running
    // renderer.
    g_Graphics.hardwareActive = 0;
    if (D3D9Api_LoadLibrary() != 0) return -1;
    int result = -1;
    do {
        // Must come before the device set-up, which uses the DirectDraw object to measure the
        // refresh period.
        if (DDraw7Api_CreateAndInitialize() != 0) break;
        int setup = -2;
        // Repeats only on -2. The plain interface never returns it, so the loop ends at the second
        // round at the latest. If the Direct3D object can't be created, setup keeps -2 and the
        // check below catches it.
        while (setup == -2) {
            if (D3D9Api_CreateDirect3DObject() != 0) break;
            setup = Graphics_D3D9_SetupDevice();
        }
        if (setup != 0) break;
        if (Graphics_D3D9_DepthBuffer_Create() != 0) break;
        // The shader constants start with the renderer's own set; the declarations come with
        // every device.
        Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants);
        // The constant sets must be initialised before one is selected.
        Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 1);
        // The base shaders decide whether the draws take the shader road.
        Graphics_D3D9_BaseShaders_Create();
        Graphics_D3D9_VertexDeclarations_Create();
        g_Graphics.shaderModel = Graphics_D3D9_QueryShaderModel();
        g_Graphics.hardwareActive = 1;
        result = 0;
    } while (false);
    if (result == 0) return 0;
    // Undo what was made, the back buffer's surface included.
    ReleaseSurface(g_D3D9.depthSurface);
    // Surfaces hold references to their device, so they go first; the library is unloaded after
    // the objects whose code it contains.
    ReleaseSurface(g_D3D9.backBuffer);
    D3D9Api_Device_Release();
    g_D3D9.sceneOpen = 0;
    D3D9Api_D3DObject_Release();
    D3D9Api_UnloadLibrary();
    DDraw7Api_Release();
    return -1;
}

// Tolerates parts that were never made, since the release calls in this file check for null.
// Unlike the undo in the start, it also frees the shaders, vertex declarations and sub back
// buffer.
int Graphics_D3D9_ReleaseDeviceObjects() {
    if (g_Graphics.displayModeChanged) {
        g_Graphics.displayModeChanged = 0;
        // A null mode with flags 0 returns the display to the mode stored in the registry.
        win::ChangeDisplaySettingsA(nullptr, 0);
    }
    Graphics_D3D9_BaseShaders_Release();
    Graphics_D3D9_VertexDeclarations_Release();
    // The package's memory block goes with the device: the engine's shut-down frees every block
    // it still holds, and the next device creation unpacks the package again.
    Graphics_D3D9_ShaderPackages_Close();
    g_Graphics.programmableShaders = 0;
    ReleaseSurface(g_D3D9.depthSurface);
    // The surface and its texture each hold a reference of their own, so both are released;
    // without a texture the surface was a plain render target.
    ReleaseSurface(g_D3D9.subBackBuffer);
    if (g_D3D9.subBackBufferTexture) {
        DirectXApi_Object_Release(g_D3D9.subBackBufferTexture);
        g_D3D9.subBackBufferTexture = nullptr;
    }
    ReleaseSurface(g_D3D9.backBuffer);
    D3D9Api_Device_Release();
    D3D9Api_D3DObject_Release();
    DDraw7Api_Release();
    D3D9Api_UnloadLibrary();
    // The display information is the graphics core's: its shut-down frees it
    // (Graphics_Device_Terminate), and a failed renderer choice must keep it.
    g_Graphics.hardwareActive = 0;
    return 0;
}

// Copies the whole function table, so later changes to the copy leave the original as it was.
void Graphics_D3D9_FillBackend(GRAPHICS_BACKEND* backend) { *backend = g_GraphicsTableD3D9; }

// Returns -1 when the renderer is turned off or can't start; the backend table is filled only
// after success.
int Graphics_D3D9_StartRenderer() {
    if (!g_TryDirect3D9) return -1;
    if (Graphics_D3D9_CreateDeviceObjects() != 0) return -1;
    Graphics_D3D9_FillBackend(&g_GraphicsBackendD3D9);
    return 0;
}

int Graphics_D3D9_StopRenderer() {
    Graphics_D3D9_ReleaseDeviceObjects();
    return 0;
}

namespace test {
// Stores 0 or 1, whatever non-zero value is passed.
void Graphics_TryDirect3D9(int flag) { g_TryDirect3D9 = flag ? 1 : 0; }
int Graphics_TryDirect3D9Enabled() { return g_TryDirect3D9; }
// Lets the next start try the Ex interface again after an earlier failure had ruled it out.
void Graphics_D3D9_Reset() { g_D3D9.noEx = 0; }
}  // namespace test

// ---------------------------------------------------------------------------------------------
// DirectDraw 7, for the vertical blank only

int DDraw7Api_CreateAndInitialize() {
    // Frees an object from an earlier start first, so calling this again doesn't leak one.
    DDraw7Api_Release();
    Log_Text_Write(u"DirectDraw オブジェクトの取得を行います....  ");
    void* object = nullptr;
    // The function pointer may be null, which is treated like a failed creation.
    if (!SysLib.CoCreateInstance ||
        SysLib.CoCreateInstance(win::CLSID_DirectDraw7, nullptr, 23, win::IID_IDirectDraw7, &object) < 0 || !object) {
        Log_Text_Write(u"オブジェクトの取得に失敗しました\n");
        return -1;
    }
    g_D3D9.directDraw = static_cast<win::IDirectDraw7*>(object);
    Log_Text_Write(u"成功\n");
    Log_Text_Write(u"引き続き初期化処理... ");
    // An object obtained through COM must be initialised before use; null selects the primary
    // display driver. On failure it is released at once, so directDraw is either usable or null.
    if (g_D3D9.directDraw->Initialize(nullptr) < 0) {
        Log_Text_Write(u"DirectDrawオブジェクトの初期化に失敗しました\n");
        g_D3D9.directDraw->Release();
        g_D3D9.directDraw = nullptr;
        return -1;
    }
    Log_Text_Write(u"初期化に成功しました\n");
    // Normal level leaves the display mode and other windows alone, enough for waiting on the
    // vertical blank. The precision flag mirrors the one given to the Direct3D device.
    g_D3D9.directDraw->SetCooperativeLevel(
        g_Window.mainWindow, win::DDSCL_NORMAL | (g_D3D9Settings.fpuPreserve ? win::DDSCL_FPUPRESERVE : 0));
    // Setting 2 turns composition off here, and the windowed branch of the device creation then
    // refrains from turning it back on.
    if (g_D3D9Settings.compositionSetting == 2) Window_Dwm_EnableComposition(0);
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
// In microseconds, or -1 while no steady period has been measured.
int64_t DDraw7Api_GetVBlankPeriod() { return g_D3D9.vblankPeriod; }

// Looks for ten neighbouring intervals that agree to within a millisecond and stores their
// average. Without a DirectDraw object, or without such a run in 60 waits, the period stays -1.
void DDraw7Api_CalibrateVBlankPeriod() {
    g_D3D9.vblankPeriod = -1;
    if (g_D3D9.directDraw) {
        // Aligns the start with a blank, so that the first measured interval doesn't begin in the
        // middle of a frame.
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
            // Compares with the previous interval, which starts at 0. At 60 Hz the first 16667
            // therefore counts as a jump and resets; ten more near 16667 complete the run, so at
            // least eleven waits are needed.
            if (difference > 999 || difference < -999) {
                sum = 0;
                counted = 0;
            } else {
                sum += interval;
                ++counted;
                // Set only when the tenth interval is in; the loop condition then ends the
                // measurement.
                if (counted == 10) g_D3D9.vblankPeriod = sum / counted;
            }
            previous = interval;
            // Gives up processor time between blanks; the pause has to stay shorter than a frame,
            // or a blank would be missed and the interval doubled.
            win::Sleep(5);
        }
    }
    // Also sets lastVBlankWait, from which the next paced wait counts.
    DDraw7Api_WaitVBlankPaced();
}

// Sleeps through most of the frame and blocks on the blank only near its end. The budget stops 3
// milliseconds early: a period of 16667 gives 13667 microseconds. With no measured period it is
// 4000.
void DDraw7Api_WaitVBlankPaced() {
    const int64_t budget = g_D3D9.vblankPeriod >= 0 ? g_D3D9.vblankPeriod - 3000 : 4000;
    // The time is recorded even without a DirectDraw object, so the pacing then still works by the
    // clock alone.
    auto wait = [] {
        if (g_D3D9.directDraw) g_D3D9.directDraw->WaitForVerticalBlank(win::DDWAITVB_BLOCKBEGIN, nullptr);
        g_D3D9.lastVBlankWait = Now();
    };
    // The caller has already used up the budget, so it goes straight to the blank; Sleep(0)
    // afterwards only yields to other threads.
    if (Now() - g_D3D9.lastVBlankWait >= budget) {
        wait();
        win::Sleep(0);
        return;
    }
    // Sleeps in steps of about a millisecond until the budget is reached; the 3 milliseconds left
    // over absorb sleeps that run long.
    win::Sleep(0);
    while (Now() - g_D3D9.lastVBlankWait < budget) win::Sleep(1);
    wait();
}

}  // namespace Kovra
