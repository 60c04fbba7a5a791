// The main window: the system report, the window's creation with the timer check and the
// refusal of a second running copy, and its closing at shut-down.
#include "Main/Windows/Window.h"

#include "Main/Windows/SystemServices.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Windows/WindowApiLock.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/File.h"
#include "Main/File/FileHandle.h"
#include "Main/Log/Log.h"
#include "Main/Base/Random.h"
#include "Main/SysLib/SysLib.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Imm/Imm.h"
#include "Platform/User/User.h"

#include <cstring>
#include <string>
#include <utility>

namespace Kovra {
using win::BOOL;
using win::BYTE;
using win::DWORD;

// Settings made before start-up, the system report and the live window state share this one
// object. Window_System_Startup rebuilds it, so only the fields it copies outlive a start-up.
WINDOW_STATE g_Window = {};

namespace {
constexpr const char16_t* kDefaultClassName = u"K123987V";
constexpr const char16_t* kDefaultCaption = u"Kovra";
// The class a start-up without a class name or caption takes (tests set one of their own).
std::u16string& DefaultClassName() {
    // Made on first use and never deleted, so the name stays usable while other static objects are
    // destroyed at exit.
    static auto* name = new std::u16string(kDefaultClassName);
    return *name;
}

// Adds to the end of the text already in the buffer. The units are the size of the whole buffer,
// and the copy is bounded by what is left: after "Windows " in 128 units, 120 remain.
void AppendText(char16_t* out, size_t units, const char16_t* text) {
    const size_t at = size_t(Text_Wide_Length(out));
    Text_Wide_CopyBounded(out + at, units - at, text);
}

// Acts on g_Window.mainWindow, so that must be set first. Does nothing when the system lacks the
// function.
void ApplyIme(BOOL enable) {
    if (SysLib.WINNLSEnableIME)
        reinterpret_cast<decltype(&win::WINNLSEnableIME)>(SysLib.WINNLSEnableIME)(g_Window.mainWindow, enable);
}

// The operating-system name and code from the version calls.
void BuildOsText() {
    win::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // From Windows 8.1 on, this call answers 6.2 to a program whose manifest does not name the
    // newer system. An answer of 6.2 or above is therefore checked by other means below.
    win::GetVersionExW(&info);
    char16_t name[128] = u"Windows ";
    char16_t service[128] = {};
    Text_Wide_CopyBounded(service, 128, info.szCSDVersion);
    DWORD build = info.dwBuildNumber;
    int code = 0;
    // Extends the name and records the code together, so the text and osCode stay in step.
    auto add = [&](const char16_t* text, int c) {
        AppendText(name, 128, text);
        code = c;
    };
    // Shared by the real version and the plain one. A pair that is not listed leaves the name as
    // "Windows " and the code 0. Windows 11 also reports major version 10, so it is named 10.
    auto modern = [&](DWORD major, DWORD minor) {
        if (major == 6 && minor == 0) add(u"Vista", 264);
        else if (major == 6 && minor == 1) add(u"7", 265);
        else if (major == 6 && minor == 2) add(u"8", 266);
        else if (major == 6 && minor == 3) add(u"8.1", 267);
        else if ((major == 6 && minor == 4) || major == 10) add(u"10", 268);
    };
    if (info.dwPlatformId == 0) {
        add(u"3.1", 0);
    } else if (info.dwPlatformId == 1) {
        if (info.dwMinorVersion == 0) {
            add(u"95", 1);
            if (service[0] == u'C') AppendText(name, 128, u"OSR2");
        } else if (info.dwMinorVersion == 10) {
            add(u"98", 2);
            if (service[0] == u'A') AppendText(name, 128, u"SE");
        } else if (info.dwMinorVersion == 90) {
            add(u"Me", 3);
        }
    } else if (info.dwPlatformId == 2 && info.dwMajorVersion >= 6 && info.dwMinorVersion >= 2 &&
               (SysLib.RtlGetVersion || (SysLib.VerifyVersionInfoW && SysLib.VerSetConditionMask))) {
        // Preferred, because it gives the real version, build and service pack, which replace
        // those of the first call.
        if (SysLib.RtlGetVersion) {
            win::RTL_OSVERSIONINFOW real{};
            real.dwOSVersionInfoSize = sizeof(real);
            SysLib.RtlGetVersion(&real);
            build = real.dwBuildNumber;
            Text_Wide_CopyBounded(service, 128, real.szCSDVersion);
            modern(real.dwMajorVersion, real.dwMinorVersion);
        } else {
            // The comparisons below can tell the version but not the build or the service pack. A
            // build of 0 makes the text at the end leave both out.
            build = 0;
            service[0] = 0;
            // Asks whether the running system satisfies the condition against the given version,
            // with the same condition for the major and minor numbers.
            auto atLeast = [&](DWORD major, DWORD minor, BYTE condition) {
                win::OSVERSIONINFOEXW want{};
                want.dwOSVersionInfoSize = sizeof(want);
                want.dwMajorVersion = major;
                want.dwMinorVersion = minor;
                win::ULONGLONG mask = SysLib.VerSetConditionMask(0, win::VER_MAJORVERSION, condition);
                mask = SysLib.VerSetConditionMask(mask, win::VER_MINORVERSION, condition);
                return SysLib.VerifyVersionInfoW(&want, win::VER_MAJORVERSION | win::VER_MINORVERSION, mask) != 0;
            };
            // The order runs from newest to oldest, as an older test also holds on a newer system.
            // Version 6.3 fails the first three tests, passes the one for 6.3 and becomes 8.1,
            // code 267.
            if (atLeast(10, 0, win::VER_GREATER)) add(u"10 After", 268);
            else if (atLeast(10, 0, win::VER_GREATER_EQUAL)) add(u"10", 268);
            else if (atLeast(6, 4, win::VER_GREATER_EQUAL)) add(u"10", 268);
            else if (atLeast(6, 3, win::VER_GREATER_EQUAL)) add(u"8.1", 267);
            else add(u"8", 266);
        }
    } else if (info.dwPlatformId == 2) {
        // Reached by versions below 6.2, and by later ones when neither way of checking them
        // exists.
        DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
        if (major == 3) add(u"NT 3.51", 260);
        else if (major == 4) add(u"4.0", 261);
        else if (major == 5 && minor == 0) add(u"2000", 262);
        else if (major == 5 && minor == 1) add(u"XP", 263);
        else modern(major, minor);
    }
    g_Window.osCode = code;
    char16_t text[256];
    // Gives, for example, "Windows 7 ( Build 7601 Service Pack 1 )".
    if (build != 0)
        Char_Format_Print(TEXTCODE_UTF16LE, 1, TEXTCODE_SHIFT_JIS, TEXTCODE_UTF16LE, text, 256,
                          u"%s ( Build %d %s )", name, static_cast<int>(build), service);
    else
        Text_Wide_CopyBounded(text, 256, name);
    Text_Wide_CopyBounded(g_Window.osText, 256, text);
    Log_Format_Write(u"%s", text);
}

// Asks for the finest period the timer device offers, so that timeGetTime advances in small steps.
// The period is read from the device at both ends because winmm wants the end call to name the
// same value as the begin call.
void TimerPeriod(bool begin) {
    if (!SysLib.timeGetDevCaps) return;
    win::TIMECAPS caps{};
    SysLib.timeGetDevCaps(&caps, sizeof(caps));
    if (begin && SysLib.timeBeginPeriod) SysLib.timeBeginPeriod(caps.wPeriodMin);
    if (!begin && SysLib.timeEndPeriod) SysLib.timeEndPeriod(caps.wPeriodMin);
}

// Only raises the end flag and the quit flag. It does not leave the calling function, which must
// return by itself.
void FailWindowStep() {
    g_Window.endFlag = 1;
    System_QuitFlag_Set();
}
}  // namespace

// Valid once Window_System_LogInfo has run, which stores the flag.
int System_Cpu_HasMmx() { return g_Window.hasMmx; }

// Besides logging, this fills in the processor count, the system name and code, the clock speed,
// the MMX flag and the processor name in g_Window. Window_System_Startup keeps them when it resets
// the rest.
void Window_System_LogInfo() {
    Log_Text_Write(u"システムの情報を出力します\n");
    Log_Indent_Push();
    Log_Format_Write(u"Ｋｏｖｒａライブラリ Ver%s", KOVRA_VERSION_TEXT);

    win::SYSTEM_INFO info{};
    win::GetSystemInfo(&info);
    g_Window.processorCount = static_cast<int>(info.dwNumberOfProcessors);
    Log_Format_Write(u"論理プロセッサの数 : %d", g_Window.processorCount);

    Log_Text_Write(u"ＯＳ  ");
    BuildOsText();
    TimerPeriod(true);

    // CPUID exists on every x86-64 processor (the flags-register test always passes).
    uint32_t r[4];
    char vendor[13] = {};
    win::CpuId(0, 0, r);
    // CPUID leaf 0 returns the vendor's twelve letters in the order EBX, EDX, ECX, hence r[1],
    // r[3], r[2]. "GenuineIntel" arrives as "Genu", "ineI", "ntel"; the thirteenth byte stays 0
    // and ends the text.
    memcpy(vendor, &r[1], 4);
    memcpy(vendor + 4, &r[3], 4);
    memcpy(vendor + 8, &r[2], 4);
    win::CpuId(1, 0, r);
    uint32_t edx = r[3];
    bool hasTsc = (edx & (1u << 4)) != 0;
    int level = 1;
    // The tests are nested, so a level implies the ones below it: 1 is no MMX, 3 MMX, 4 SSE and 5
    // SSE2.
    if (edx & (1u << 23)) {
        level = 3;
        if (edx & (1u << 25)) {
            level = 4;
            if (edx & (1u << 26)) level = 5;
        }
    }
    char brand[49] = {};
    bool hasBrand = false;
    // The first extended leaf returns the highest one supported. The processor name needs the
    // leaves up to 0x80000004.
    if (win::CpuId(0x80000000u, 0, r) && r[0] >= 0x80000004u) {
        for (uint32_t leaf = 0; leaf < 3; ++leaf) {
            win::CpuId(0x80000002u + leaf, 0, r);
            // Three leaves of 16 bytes fill 48 of the 49 bytes, and the last one stays 0 as the
            // terminator.
            memcpy(brand + leaf * 16, r, 16);
        }
        hasBrand = true;
    }

    if (hasTsc) {
        uint64_t start = __builtin_ia32_rdtsc();
        int begin = GetMillisecondCount();
        // Spins instead of sleeping, for at least 100 ms by the millisecond clock.
        while (GetMillisecondCount() - begin < 100) {
        }
        uint64_t end = __builtin_ia32_rdtsc();
        // Cycles in 100 ms divided by 100000 give MHz: 300000000 cycles become 3000, logged as
        // 3.00GHz.
        g_Window.cpuMhz = static_cast<int>((end - start) / 100000u);
        Log_Format_Write(u"現時点のＣＰＵ動作速度：大体%.2fGHz", g_Window.cpuMhz / 1000.0);
    }
    if (level == 0) Log_Text_Write(u"ＣＰＵＩＤ命令は使えません\n");
    if (level == 1) Log_Text_Write(u"ＭＭＸは使えません\n");
    if (level >= 3) Log_Text_Write(u"ＭＭＸ命令を使用します\n");
    if (level >= 4) Log_Text_Write(u"ＳＳＥ命令が使用可能です\n");
    if (level >= 5) Log_Text_Write(u"ＳＳＥ２命令が使用可能です\n");
    g_Window.hasMmx = level >= 3 ? 1 : 0;

    Log_Text_Write(u"ＣＰＵベンダ：");
    Log_Text_WriteShiftJis(vendor);
    Log_Text_Write(u"\n");
    if (hasBrand) {
        Log_Format_Write(u"ＣＰＵ名：%S", brand);
        Char_String_ConvertBounded(brand, TEXTCODE_WIN1252, g_Window.cpuBrand, sizeof(g_Window.cpuBrand),
                                   TEXTCODE_UTF16LE);
    }
    Log_Indent_Pop();
}

// Resets the window state, then checks the clocks, looks for a running copy, creates and shows the
// window and starts the loading workers. It needs the SysLib table and the results of
// Window_System_LogInfo. It returns -1 when a copy is running, the window cannot be made or the
// workers do not start.
int Window_System_Startup() {
    // Keep the settings, the report and the handles; clear the rest.
    WINDOW_STATE kept = std::move(g_Window);
    // A field that is not copied back below returns to its default. A new setting that programs
    // may make before start-up must be added to this list or it is lost here.
    g_Window = WINDOW_STATE{};
    g_Window.windowMode = kept.windowMode;
    g_Window.iconResourceId = kept.iconResourceId;
    g_Window.caption = std::move(kept.caption);
    g_Window.captionSet = kept.captionSet;
    g_Window.className = std::move(kept.className);
    g_Window.positionX = kept.positionX;
    g_Window.positionY = kept.positionY;
    g_Window.positionSet = kept.positionSet;
    g_Window.scaleX = kept.scaleX;
    g_Window.scaleY = kept.scaleY;
    g_Window.processorCount = kept.processorCount;
    g_Window.osCode = kept.osCode;
    g_Window.hasMmx = kept.hasMmx;
    g_Window.cpuMhz = kept.cpuMhz;
    memcpy(g_Window.osText, kept.osText, sizeof(kept.osText));
    memcpy(g_Window.cpuBrand, kept.cpuBrand, sizeof(kept.cpuBrand));
    g_Window.mainWindow = kept.mainWindow;
    g_Window.comInitialised = kept.comInitialised;
    memcpy(g_Window.savedDirectory, kept.savedDirectory, sizeof(kept.savedDirectory));

    g_Window.instance = win::GetModuleHandleW(nullptr);
    // The calling thread becomes the main thread. While the window exists, System_Shutdown_Run
    // does its work only on this thread.
    g_Window.mainThreadId = win::GetCurrentThreadId();
    Async_Initialize(g_Window.mainThreadId);
    File_Handle_InitializeType();

    if (g_Window.className.empty())
        g_Window.className = g_Window.captionSet && !g_Window.caption.empty() ? g_Window.caption : DefaultClassName();

    // Memory report.
    if (g_Window.osCode > 261) {
        win::MEMORYSTATUSEX status{};
        // The call fails unless the structure states its own size.
        status.dwLength = sizeof(status);
        // The library is let go again: each start-up would otherwise add a reference to it.
        win::HMODULE kernel32 = win::LoadLibraryW(u"Kernel32.dll");
        auto globalMemoryStatusEx =
            reinterpret_cast<decltype(&win::GlobalMemoryStatusEx)>(win::GetProcAddress(kernel32, "GlobalMemoryStatusEx"));
        if (globalMemoryStatusEx && globalMemoryStatusEx(&status))
            Log_Format_Write(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", status.ullTotalPhys / 1048576.0,
                             status.ullAvailPhys / 1048576.0);
        if (kernel32) win::FreeLibrary(kernel32);
    }

    int width = 640, height = 480;
    Window_GetScreenOrModeSize(&width, &height);

    // Timer check.
    win::LARGE_INTEGER frequency{};
    win::QueryPerformanceFrequency(&frequency);
    // Set anew before the check, which can only switch the counter off.
    g_SystemTimer.frequency = frequency.QuadPart;
    g_SystemTimer.usePerformanceCounter = frequency.QuadPart != 0;
    TimerPeriod(true);
    if (g_SystemTimer.usePerformanceCounter && SysLib.timeGetTime) {
        Log_Text_Write(u"タイマーの精度を検査します\n");
        DWORD start = SysLib.timeGetTime();
        DWORD lastTime = start;
        win::LARGE_INTEGER lastCount;
        win::QueryPerformanceCounter(&lastCount);
        int timeChanges = 0, counterChanges = 0;
        // Counts how often each clock shows a new value, until a second has passed or either has
        // changed 60 times. The finer clock collects more changes in the same time.
        while (SysLib.timeGetTime() - start < 1000 && timeChanges < 60 && counterChanges < 60) {
            DWORD now = SysLib.timeGetTime();
            if (now != lastTime) {
                lastTime = now;
                ++timeChanges;
            }
            win::LARGE_INTEGER count;
            win::QueryPerformanceCounter(&count);
            if (count.QuadPart != lastCount.QuadPart) {
                lastCount = count;
                ++counterChanges;
            }
        }
        Log_Format_Write(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timeChanges,
                         counterChanges);
        Log_Format_Write(u" ");
        // With 60 timer changes against 18 counter changes the counter is dropped, and
        // GetMicrosecondCount then multiplies timeGetTime by 1000. On a tie the counter stays.
        if (counterChanges < timeChanges) {
            win::TIMECAPS caps{};
            if (SysLib.timeGetDevCaps) SysLib.timeGetDevCaps(&caps, sizeof(caps));
            Log_Format_Write(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(caps.wPeriodMin));
            g_SystemTimer.usePerformanceCounter = 0;
        } else {
            Log_Format_Write(u"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                             static_cast<double>(frequency.QuadPart) / 1000.0);
        }
        Log_Format_Write(u" ");
    }

    Random_Mt_Seed(static_cast<uint32_t>(GetMillisecondCount()));
    // The screen saver setting is system-wide; Window_System_Terminate switches it on again.
    win::SystemParametersInfoW(win::SPI_SETSCREENSAVEACTIVE, win::FALSE, nullptr, win::SPIF_SENDCHANGE);

    Log_Text_Write(u"ソフトの二重起動検査... ");
    // Searches by class name alone, whatever the window's title. Two different programs with the
    // same class name therefore count as two copies of one. It has to run before this process
    // creates its own window, which it would otherwise find.
    if (win::FindWindowW(g_Window.className.c_str(), nullptr)) {
        Log_Text_Write(u"二重起動されています、ソフトを終了します\n");
        FailWindowStep();
        return -1;
    }
    Log_Text_Write(u"二重起動はされていませんでした\n");

    // Stays set until the window is laid out. Windows already calls Window_Procedure during the
    // creation call, before mainWindow has its value.
    g_Window.creating = 1;
    win::WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = win::CS_HREDRAW | win::CS_VREDRAW;
    windowClass.lpfnWndProc = Window_Procedure;
    windowClass.hInstance = g_Window.instance;
    windowClass.hIcon = win::LoadIconW(
        g_Window.instance, win::MAKEINTRESOURCEW(g_Window.iconResourceId ? g_Window.iconResourceId : 32512));
    windowClass.hCursor = win::LoadCursorW(nullptr, win::MAKEINTRESOURCEW(win::IDC_ARROW));
    // With a null brush Windows does not erase the client area before painting, so no background
    // colour flashes between frames.
    windowClass.hbrBackground = win::GetStockObject(win::NULL_BRUSH);
    windowClass.lpszClassName = g_Window.className.c_str();
    Log_Text_Write(u"ウインドウクラスを登録します... ");
    if (win::RegisterClassExW(&windowClass))
        Log_Text_Write(u"登録に成功しました\n");
    else
        FailWindowStep();

    // Comes after the class name was chosen, so the default caption never serves as the class
    // name. A caption set to an empty text stays empty.
    if (!g_Window.captionSet) g_Window.caption = kDefaultCaption;

    // Without this entry no window is made, and the null check after both branches handles it as a
    // failed creation.
    auto createWindow = reinterpret_cast<decltype(&win::CreateWindowExW)>(SysLib.CreateWindowExW);
    win::HWND window = nullptr;
    // Drawn only in software, the main window needs no GL: none is loaded, nor its threads.
    win::gpu::SetWindowsCarryGl(QueryHardwareRendering());
    if (g_Window.windowMode) {
        Log_Text_Write(u"ウインドウモード起動用のウインドウを作成します\n");
        g_Window.cursorRequest = 1;
        double scaleX, scaleY;
        Window_GetDisplayScale(&scaleX, &scaleY);
        // The scale applies to the client area only: 640 × 480 at 1.5 gives 960 × 720.
        int clientWidth = static_cast<int>(width * scaleX), clientHeight = static_cast<int>(height * scaleY);
        DWORD style = win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::WS_MINIMIZEBOX;
        DWORD exStyle = win::WS_EX_WINDOWEDGE | win::WS_EX_CLIENTEDGE;
        win::RECT rect{0, 0, clientWidth, clientHeight};
        // Grows the rectangle outwards from the client area at 0, 0, so left and top become
        // negative and frameTop below becomes the positive height of the frame above the client
        // area.
        win::AdjustWindowRectEx(&rect, style, win::FALSE, exStyle);
        g_Window.frameTop = -rect.top;
        int windowWidth = rect.right - rect.left, windowHeight = rect.bottom - rect.top;
        // Centred on display 0's desktop, from the display information (collected here first).
        int desktopWidth = 0, desktopHeight = 0, desktopLeft = 0, desktopTop = 0;
        Window_Desktop_GetWorkArea(&desktopWidth, &desktopHeight, nullptr, nullptr, &desktopLeft, &desktopTop);
        // The frame's negative offset is added to the centred position. With a desktop 1920 wide
        // starting at 0, a window 656 wide and a left of -8, x is 632 - 8 = 624.
        int x = desktopLeft + (desktopWidth - windowWidth) / 2 + rect.left;
        int y = desktopTop + (desktopHeight - windowHeight) / 2 + rect.top;
        // A position set by the program is used as it stands, for the outer corner of the window,
        // in place of the centring.
        if (g_Window.positionSet) {
            x = g_Window.positionX;
            y = g_Window.positionY;
        }
        if (createWindow)
            window = createWindow(exStyle, g_Window.className.c_str(), g_Window.caption.c_str(), style, x, y,
                                  windowWidth, windowHeight, nullptr, nullptr, g_Window.instance, nullptr);
    } else {
        Log_Text_Write(u"フルスクリーンモード用のウインドウを作成します\n");
        g_Window.cursorRequest = 0;
        if (createWindow)
            window = createWindow(win::WS_EX_TOPMOST, g_Window.className.c_str(), g_Window.caption.c_str(),
                                  win::WS_POPUP, 0, 0, width, height, nullptr, nullptr, g_Window.instance, nullptr);
    }
    // Put back before the null check, so that windows made later get the usual setting whether or
    // not this one was created.
    win::gpu::SetWindowsCarryGl(1);
    if (!window) {
        // No display to show it on: the reason the program was told on standard error.
        if (const char16_t* reason = win::NoDisplayText()) {
            Log_Text_Write(reason);
            Log_Text_Write(u"\n");
        }
        Log_Text_Write(u"ウインドウの作成に失敗しました\n");
        FailWindowStep();
        return -1;
    }
    // ApplyIme and Window_Cursor_SetVisible below read the handle from here, so it is stored
    // before them.
    g_Window.mainWindow = window;
    Log_Text_Write(u"ウインドウの作成に成功しました\n");
    Log_Text_Write(u"ウインドウを表示します\n");
    win::ShowWindow(window, win::SW_SHOW);
    win::UpdateWindow(window);

    if (SysLib.RegisterTouchWindow)
        reinterpret_cast<decltype(&win::RegisterTouchWindow)>(SysLib.RegisterTouchWindow)(window, 0);
    g_Window.closing = 0;
    g_Window.destroyed = 0;
    g_Window.active = 1;
    if (!g_Window.windowMode) {
        Log_Text_Write(u"カーソルを不可視にしました\n");
        win::SetCursor(nullptr);
    }
    Log_Text_Write(u"ＩＭＥを無効にしました\n");
    ApplyIme(win::FALSE);
    if (g_Window.windowMode) {
        win::RECT client;
        win::GetClientRect(window, &client);
        // The client rectangle starts at 0, 0 in its own coordinates. Converting both corners
        // gives its place on the screen.
        win::POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
        win::ClientToScreen(window, &topLeft);
        win::ClientToScreen(window, &bottomRight);
        g_Window.clientRect = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    }
    Window_Cursor_SetVisible(g_Window.cursorRequest);

    g_Window.endingValue = 0;
    win::BringWindowToTop(window);
    Window_Layout_Apply();
    g_Window.creating = 0;
    // A set position serves one start-up. The next one centres the window again unless the program
    // sets a position anew.
    g_Window.positionSet = 0;

    if (Async_Workers_Start(g_Window.processorCount) != 0) {
        Log_Text_Write(u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        FailWindowStep();
        return -1;
    }
    return 0;
}

// Must run on the thread that created the window, because only that thread receives its messages.
// Without a window nothing is undone.
int Window_System_Terminate() {
    if (!g_Window.mainWindow) return 0;
    win::SystemParametersInfoW(win::SPI_SETSCREENSAVEACTIVE, win::TRUE, nullptr, win::SPIF_SENDCHANGE);
    ApplyIme(win::TRUE);
    Window_Cursor_SetVisible(1);
    // The flag keeps a close that is already under way from being requested a second time.
    if (!g_Window.closing) {
        g_Window.closing = 1;
        win::PostMessageW(g_Window.mainWindow, win::WM_CLOSE, 0, 0);
    }
    // The close message was only posted, so messages are pumped until the window is destroyed or
    // the pump reports an end.
    while (System_Messages_Pump() == 0 && !g_Window.destroyed) {
    }
    win::UnregisterClassW(g_Window.className.c_str(), g_Window.instance);
    Input_String_Terminate();
    // The reverse of the start-up order: the workers stop before the handle types and the loading
    // state are ended.
    Async_Workers_Stop();
    File_Handle_TerminateType();
    Async_Terminate();
    TimerPeriod(false);
    return 0;
}

// A request of 1 shows the cursor, and -1 applies the stored request again even if nothing
// changed. Other values hide it.
int Window_Cursor_SetVisible(int request) {
    if (request != -1) g_Window.cursorRequest = request;
    int visible = g_Window.cursorRequest == 1;
    if (request != -1 && visible == g_Window.cursorVisible) return 0;
    if (visible) {
        // ShowCursor moves a counter by one and returns the new value; the cursor shows while that
        // is 0 or more. From -2 this takes two calls, returning -1 and then 0. Hiding works the
        // same way down to -1.
        while (win::ShowCursor(win::TRUE) < 0) {
        }
    } else {
        while (win::ShowCursor(win::FALSE) >= 0) {
        }
    }
    // Windows normally sends this message when the mouse moves. Posting it lets the window
    // procedure react without waiting for that.
    win::PostMessageW(g_Window.mainWindow, win::WM_SETCURSOR, reinterpret_cast<win::WPARAM>(g_Window.mainWindow), 0);
    g_Window.cursorVisible = visible;
    return 0;
}

namespace test {
// Null brings back the built-in name. The name is read only when a start-up finds className empty,
// and a class name once chosen is kept, so set it before the first start-up.
void Window_SetDefaultClassName(const char16_t* name) { DefaultClassName() = name ? name : kDefaultClassName; }
}  // namespace test

}  // namespace Kovra
