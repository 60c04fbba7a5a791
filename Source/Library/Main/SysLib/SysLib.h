// The optional system entry points, loaded at run time by name into one process-wide table. A
// library or entry that is missing leaves its pointer null; every user checks before calling.
#pragma once

#include "Platform/Kernel/Kernel.h"
#include "Platform/Winsock/Winsock.h"

#include <cstdint>

namespace Kovra {

// Entry points whose calls our kernel layer declares are typed; the others are kept as plain
// addresses, and each user casts to the call's type from its own layer.
struct SYSLIB_TABLE {
    win::HMODULE ws2_32;
    decltype(&win::WSAGetLastError) WSAGetLastError;
    decltype(&win::WSAStartup) WSAStartup;
    decltype(&win::WSACleanup) WSACleanup;
    decltype(&win::WSAAsyncSelect) WSAAsyncSelect;
    decltype(&win::getaddrinfo) getaddrinfo;
    decltype(&win::freeaddrinfo) freeaddrinfo;
    win::FARPROC gethostbyaddr, gethostbyname, gethostname;
    decltype(&win::ntohs) ntohs;
    decltype(&win::htons) htons;
    decltype(&win::connect) connect;
    decltype(&win::socket) socket;
    decltype(&win::send) send;
    decltype(&win::WSASend) WSASend;
    decltype(&win::sendto) sendto;
    decltype(&win::recvfrom) recvfrom;
    decltype(&win::accept) accept;
    decltype(&win::closesocket) closesocket;
    decltype(&win::shutdown) shutdown;
    decltype(&win::listen) listen;
    decltype(&win::bind) bind;
    decltype(&win::getsockname) getsockname;
    decltype(&win::inet_addr) inet_addr;
    decltype(&win::recv) recv;

    win::HMODULE imm32;
    win::FARPROC ImmGetContext, ImmReleaseContext, ImmGetOpenStatus, ImmGetConversionStatus, ImmNotifyIME,
        ImmSetOpenStatus, ImmGetCandidateListW, ImmGetCandidateListCountW, ImmGetCompositionStringW,
        ImmSetCompositionStringW;

    win::HMODULE winmm;
    win::FARPROC timeSetEvent, timeKillEvent;
    decltype(&win::timeBeginPeriod) timeBeginPeriod;
    decltype(&win::timeEndPeriod) timeEndPeriod;
    decltype(&win::timeGetTime) timeGetTime;
    decltype(&win::timeGetDevCaps) timeGetDevCaps;
    win::FARPROC joyGetPosEx, joyGetDevCapsW, mciSendCommandW;

    win::HMODULE kernel32;
    decltype(&win::GetModuleHandleW) GetModuleHandleW;
    decltype(&win::VerifyVersionInfoW) VerifyVersionInfoW;
    decltype(&win::VerSetConditionMask) VerSetConditionMask;

    win::HMODULE ole32;
    decltype(&win::CoCreateInstance) CoCreateInstance;
    decltype(&win::CoTaskMemAlloc) CoTaskMemAlloc;
    decltype(&win::CoTaskMemFree) CoTaskMemFree;
    decltype(&win::CoInitializeEx) CoInitializeEx;
    decltype(&win::CoFreeUnusedLibraries) CoFreeUnusedLibraries;
    decltype(&win::CoUninitialize) CoUninitialize;

    win::HMODULE comctl32;
    decltype(&win::InitCommonControls) InitCommonControls;

    win::HMODULE user32;
    win::FARPROC WINNLSEnableIME, UpdateLayeredWindow, CreateWindowExW, EnumDisplayDevicesW,
        CloseTouchInputHandle, GetTouchInputInfo, IsTouchWindow, RegisterTouchWindow, UnregisterTouchWindow;

    win::HMODULE ntdll;
    decltype(&win::RtlGetVersion) RtlGetVersion;

    win::HMODULE dwmapi;
    decltype(&win::DwmEnableComposition) DwmEnableComposition;
};

// Zero at program start; filled by SysLib_LoadAll. Read without a lock once set.
extern SYSLIB_TABLE SysLib;

// Loads every library whose handle is still null, in the table's order, and fetches its entries.
// A library that fails keeps a null handle and is tried again at the next call. Always 0.
int SysLib_LoadAll();
// Unloads the libraries in the fixed shut-down order and clears their pointers; "ntdll.dll" stays.
int SysLib_FreeAll();

struct MAIN_CALL_REQUEST;
// CoCreateInstance through the table. With `loaderThread` (the caller runs in a loading job) the
// call is handed to the main thread, and its result code comes back from there.
win::HRESULT SysLib_CreateComInstance(win::REFCLSID clsid, win::IUnknown* outer, win::DWORD context, win::REFIID iid,
                                      void** result, int loaderThread);
intptr_t SysLib_CreateComInstance_OnMainThread(MAIN_CALL_REQUEST* request);

}  // namespace Kovra
