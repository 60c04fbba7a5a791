// Kovra_Init and Kovra_Shutdown: every subsystem is started and ended here in a fixed order,
// under the engine-wide API lock.
#include "Main/Windows/SystemWin.h"

#include "Main/Windows/SystemServices.h"
#include "Main/Network/Network.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Movie/Movie.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Window.h"
#include "Main/Windows/WindowApiLock.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Archive/ArchiveFile.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/File.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Log/Log.h"
#include "Main/Log/LogConsole.h"
#include "Main/Memory/Memory.h"
#include "Main/MemImg/SoftImage.h"
#include "Main/Sound/Sound.h"
#include "Main/SoundConvert/SoundConvert.h"
#include "Main/SysLib/SysLib.h"
#include "Platform/Gdi/Gdi.h"

namespace Kovra {

SYSTEM_RUN_FLAGS g_SystemRun = {0, 0};

namespace {

// Full screen only: look for the requested mode among display 0's modes; a 640 × 480 × 16
// request that is not listed is tried again as 32 bits.
void CheckDisplayMode() {
    // The size and depth are read again on each pass, because the 32-bit fallback below changes
    // the screen settings and then repeats the search.
    for (;;) {
        int bits = QueryColorBits();
        int width = 640, height = 480;
        Graphics_QueryWindowScreenSize(&width, &height);
        Log_Format_Write(u"設定されている画面設定 %dx%d %dbit color", width, height, bits);
        int count = QueryDisplayModeCount(0);
        for (int i = 0; i < count; ++i) {
            DISPLAY_MODE mode;
            QueryDisplayModeEntry(&mode, i, 0);
            if (mode.width == width && mode.height == height && mode.colorBits == bits) return;
        }
        Log_Format_Write(u"対応している画面モードなし");
        if (width == 640 && height == 480 && bits == 16) {
            ConfigureScreen(640, 480, 32, QueryRefreshRate());
            continue;
        }
        // A mode that is not listed is only logged. Start-up goes on with it, as this function
        // reports nothing to its caller.
        return;
    }
}

int FailStartup() {
    System_Shutdown_Run();
    Log_Indent_Pop();
    Log_Format_Write(u"Ｋｏｖｒａライブラリの初期化処理失敗");
    g_SystemRun.initialising = 0;
    return -1;
}
}  // namespace

// The flag is tested before the lock so that a repeated call returns 0 at once. System_Startup_Run
// tests it again under the lock, so a thread that waited here while another one started the engine
// does not start it twice.
int Kovra_Init() {
    if (g_SystemRun.started == 1) return 0;
    Window_ApiLock_Enter();
    int result = System_Startup_Run();
    Window_ApiLock_Leave();
    return result;
}

int Kovra_Shutdown() {
    if (g_SystemRun.started == 0) return 0;
    Window_ApiLock_Enter();
    int result = System_Shutdown_Run();
    Window_ApiLock_Leave();
    // The lock must be left before it is destroyed, so this stays the last step.
    Window_ApiLock_Destroy();
    return result;
}

int System_Startup_Run() {
    if (g_SystemRun.started == 1) return 0;
    Log_Format_Write(u"Ｋｏｖｒａライブラリの初期化処理開始");
    Log_Indent_Push();
    g_SystemRun.initialising = 1;
    System_QuitFlag_Clear();
    Char_Tables_Build();
    Text_Codes_EnsureDefaults();
    // Window_Com_Initialize, the timer calls and the creation of the window all go through this
    // table, so it is filled before them.
    SysLib_LoadAll();
    Movie_Theora_BuildYuvTables();
    Archive_Initialize();
    File_Access_SetCharTable(nullptr);
    // System_Shutdown_Run goes back to this directory. Window_System_Startup carries the value
    // over when it resets g_Window.
    File_Access_GetCurrentDirectory(g_Window.savedDirectory);
    Log_File_Create();

    if (g_Window.windowMode == 0) CheckDisplayMode();

    win::HDC screen = win::GetDC(nullptr);
    // The depth is planes times bits per pixel, for example 1 × 32 = 32.
    int desktopBits = win::GetDeviceCaps(screen, win::PLANES) * win::GetDeviceCaps(screen, win::BITSPIXEL);
    win::ReleaseDC(nullptr, screen);
    // The desktop's depth matters only in window mode, where the window shares it. A requested
    // depth of 24 bits is refused in both modes.
    if ((desktopBits == 24 && g_Window.windowMode) || QueryColorBits() == 24) {
        Log_Text_Write(u"Ｋｏｖｒａライブラリは２４ビットカラーモードに対応していません\n");
        Log_Indent_Pop();
        Log_Format_Write(u"Ｋｏｖｒａライブラリの初期化処理失敗");
        return -1;
    }

    win::LARGE_INTEGER frequency{};
    win::QueryPerformanceFrequency(&frequency);
    // A first choice of clock only: Window_System_Startup measures the counter against timeGetTime
    // and may clear the flag.
    g_SystemTimer.frequency = frequency.QuadPart;
    g_SystemTimer.usePerformanceCounter = frequency.QuadPart != 0;

    // Must come before Window_System_Startup, which reads the osCode and processorCount stored
    // here for its memory report and its loading workers.
    Window_System_LogInfo();
    SetRestoreHandler(nullptr);
    Window_Com_Initialize();
    if (Window_System_Startup() == -1) return FailStartup();
    if (Input_Initialize() == -1) return FailStartup();
    SoundConvert_Start();
    Sound_System_Start();
    BaseImage_Initialize();
    SoftImage_InitializeHandles();
    Movie_System_Start();
    if (Graphics_StartUp() < 0) return FailStartup();
    Input_String_Initialize();
    // Set only after the last step that can fail. Until then Kovra_Shutdown returns at once.
    g_SystemRun.started = 1;
    if (g_Window.windowMode == 0) Window_Foreground_Force(g_Window.mainWindow, 1);
    Log_Console_Initialize();
    SelectDrawTarget(SCREEN_BACK);
    SelectDrawTarget(SCREEN_FRONT);
    g_SystemRun.initialising = 0;
    Log_Indent_Pop();
    Log_Format_Write(u"Ｋｏｖｒａライブラリの初期化処理終了");
    return 0;
}

int System_Shutdown_Run() {
    if (g_SystemRun.started == 0) return 0;
    // Only the main thread can close its window and stop the loading workers (a worker would
    // wait for itself). A fatal exit on another thread ends the process without them.
    if (g_Window.mainWindow && win::GetCurrentThreadId() != g_Window.mainThreadId) return 0;
    g_Window.endingValue = 1;
    SoftImage_DeleteAll();
    Log_Console_Terminate();
    Network_Terminate();
    Sound_Music_ReleaseCurrent();
    // Graphics, started last, ends first among the subsystems that depend on the window, while the
    // window and COM, started before the others, end last. Keep this order when adding a
    // subsystem.
    Graphics_ShutDown();
    BaseImage_Terminate();
    SoftImage_TerminateHandles();
    Movie_System_End();
    Input_Terminate();
    Sound_System_End();
    SoundConvert_End();
    Window_System_Terminate();
    Window_Com_Terminate();
    g_SystemRun.started = 0;
    while (System_Messages_Pump() == 0 && !g_Window.endFlag && !g_Window.destroyed) {
    }
    win::UnregisterClassW(g_Window.className.c_str(), g_Window.instance);
    // Repeats until the first window found with this class is no longer the engine's own, waiting
    // 100 ms between attempts.
    while (g_Window.mainWindow && win::FindWindowW(g_Window.className.c_str(), nullptr) == g_Window.mainWindow) {
        win::DestroyWindow(g_Window.mainWindow);
        win::Sleep(100);
    }
    // A class whose window was still there above stays registered; unregister it now that the
    // window is gone, so that a later start-up can register it again.
    win::UnregisterClassW(g_Window.className.c_str(), g_Window.instance);
    g_Window.mainWindow = nullptr;
    // The quit message the window's destruction posted is not left for a later start-up.
    win::MSG quit;
    win::PeekMessageW(&quit, win::HWND_THREAD_MESSAGES, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE);
    File_Access_SetCurrentDirectory(g_Window.savedDirectory);
    Archive_Terminate();
    // Comes after the subsystems have ended, so that blocks still listed are ones they did not
    // release. The dump has to precede the release of the heaps it reads.
    Memory_Heap_DumpAll();
    Memory_Heaps_Release();
    // Freed last, because earlier steps still call through the table, such as CoUninitialize and
    // timeEndPeriod.
    SysLib_FreeAll();
    return 0;
}

int Window_Com_Initialize() {
    if (g_Window.comInitialised) return -1;
    Log_Text_Write(u"ＣＯＭの初期化... ");
    // Only a negative result is a failure. S_FALSE, meaning that COM was already initialised on
    // this thread, counts as success and also needs its own CoUninitialize.
    if (!SysLib.CoInitializeEx || SysLib.CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED) < 0) {
        Log_Text_Write(u"ＣＯＭの初期化に失敗しました\n");
        return -1;
    }
    Log_Text_Write(u"成功しました\n");
    g_Window.comInitialised = 1;
    return 0;
}

int Window_Com_Terminate() {
    // The flag pairs each successful CoInitializeEx with one CoUninitialize; after a failed one
    // nothing is undone.
    if (!g_Window.comInitialised) return -1;
    if (SysLib.CoUninitialize) SysLib.CoUninitialize();
    Log_Text_Write(u"ＣＯＭを終了... 完了\n");
    g_Window.comInitialised = 0;
    return 0;
}

void Window_Foreground_Force(win::HWND window, int topMost) {
    win::DWORD foregroundThread = win::GetWindowThreadProcessId(win::GetForegroundWindow(), nullptr);
    win::DWORD ownThread = win::GetWindowThreadProcessId(window, nullptr);
    // Windows restricts which threads may change the foreground window. Sharing the input state of
    // the current foreground thread and setting the lock timeout to 0 lifts that restriction for
    // the call below; both are undone afterwards.
    win::AttachThreadInput(ownThread, foregroundThread, win::TRUE);
    win::DWORD timeout = 0;
    win::SystemParametersInfoW(win::SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    win::SystemParametersInfoW(win::SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    win::SetForegroundWindow(window);
    // For this setting the value itself travels in the pointer argument, not its address, which is
    // also why the nullptr above means a timeout of 0.
    win::SystemParametersInfoW(win::SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(uintptr_t{timeout}), 0);
    win::AttachThreadInput(ownThread, foregroundThread, win::FALSE);
    if (topMost)
        win::SetWindowPos(g_Window.mainWindow, win::HWND_TOPMOST, 0, 0, 0, 0,
                          win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOREDRAW);
}

}  // namespace Kovra
