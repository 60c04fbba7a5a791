// Kernel services in the shape the engine's system code calls them: critical sections, threads,
// events, clocks, virtual memory, system information, debugger output, process exit, the
// library registry and a small COM. Implemented on POSIX; nothing here includes SDL.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace win {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using NTSTATUS = int32_t;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using FARPROC = void*;
using LPVOID = void*;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    int64_t QuadPart;
};

// The Win32 rectangle: left and top inclusive, right and bottom exclusive. The engine's public
// header, which a game includes alone, defines the same type under the same guard, token for token.
#ifndef KOVRA_WIN_RECT_DEFINED
#define KOVRA_WIN_RECT_DEFINED
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
#endif

// ---------------------------------------------------------------------------------------------
// Critical sections: recursive; each enter needs its own leave. A futex word: an enter that finds
// the section free, and every leave that finds nobody waiting, is one atomic instruction.
struct CRITICAL_SECTION {
    std::atomic<uint32_t> state;  // 0 free, 1 held, 2 held with threads waiting
    std::atomic<DWORD> owner;     // thread id of the holder, 0 when free
    uint32_t recursion;           // enters by the holder not yet left
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// EnterCriticalSection for a caller that has its own thread id (GetCurrentThreadId()) at hand.
void EnterCriticalSectionAs(CRITICAL_SECTION* cs, DWORD self);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
// Every thread of the process runs a full memory fence (one that is running at the time, at
// once; one that is not, before it runs again): with it, a thread that writes a flag and reads
// another under a compiler barrier alone pairs with the caller as if both had fenced. FALSE when
// the system offers no way to do it (the caller must then fence both sides itself).
BOOL FlushProcessWriteBuffers();

// ---------------------------------------------------------------------------------------------
// Threads. A thread handle is a reference to a kernel thread object; the object lives until both
// the handle is closed and the thread has ended. Only a thread's own suspension is supported:
// SuspendThread on another thread fails.
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

constexpr DWORD CREATE_SUSPENDED = 0x4;

DWORD GetCurrentThreadId();
// A pseudo handle that always means "the calling thread".
HANDLE GetCurrentThread();
// With `threadId` it waits until the thread has started to report its id; without, it returns at
// once.
HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
// Returns the previous suspend count, or 0xFFFFFFFF on failure.
DWORD SuspendThread(HANDLE thread);
// Returns the previous suspend count (0: the thread was running and nothing changed), or
// 0xFFFFFFFF on failure.
DWORD ResumeThread(HANDLE thread);
// The thread's id (waits until it has started), 0 for a handle that is no thread.
DWORD GetThreadId(HANDLE thread);
[[noreturn]] void ExitThread(DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Priorities are best effort: the requested level is recorded and applied as a nice value where
// the system allows it.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
void Sleep(DWORD milliseconds);  // 0 yields

constexpr DWORD STILL_ACTIVE = 259;

// ---------------------------------------------------------------------------------------------
// Events and waits. WaitForSingleObject works on events and threads (a thread is signalled once
// it has ended).
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// Closes events, thread handles and the other objects of the layer; a handle already closed,
// stale or foreign gives FALSE. A wait on an event that is closed meanwhile ends with WAIT_FAILED.
BOOL CloseHandle(HANDLE object);

// Kernel objects that other parts of the layer put behind a HANDLE derive from this.
struct KernelObject {
    virtual ~KernelObject() = default;
    // The handle is closed and no call uses the object any more: releases it (deletes it, as a
    // rule). FALSE when the system refused to let go of what the object holds.
    virtual BOOL Close() = 0;
    // The handle is being closed while calls may still use the object: wakes whoever waits on it.
    virtual void Closing() {}
};

// ---------------------------------------------------------------------------------------------
// Clocks. All of them read one clock that tests can replace.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};

constexpr UINT TIMERR_NOERROR = 0;
constexpr UINT TIMERR_NOCANDO = 97;

DWORD timeGetTime();
UINT timeGetDevCaps(TIMECAPS* caps, UINT size);
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetLocalTime(SYSTEMTIME* time);

// ---------------------------------------------------------------------------------------------
// Virtual memory: zero-filled, page-granular regions.
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD MEM_FREE = 0x10000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READWRITE = 0x04;

struct MEMORY_BASIC_INFORMATION {
    void* BaseAddress;
    void* AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect);
SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);
BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType);

// ---------------------------------------------------------------------------------------------
// System information.
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
void GetSystemInfo(SYSTEM_INFO* info);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using RTL_OSVERSIONINFOW = OSVERSIONINFOW;

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr DWORD VER_MINORVERSION = 0x1;
constexpr DWORD VER_MAJORVERSION = 0x2;
constexpr DWORD VER_BUILDNUMBER = 0x4;
constexpr DWORD VER_PLATFORMID = 0x8;
constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr BYTE VER_NT_WORKSTATION = 1;

// The system reports one fixed version: Windows 10 (10.0, build 19045).
BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL GetVersionExW(OSVERSIONINFOEXW* info);
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info);
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);

struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// CPUID: fills eax, ebx, ecx, edx for the leaf (and sub-leaf); returns FALSE when the leaf is
// beyond the processor's highest leaf.
BOOL CpuId(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);

HMODULE GetModuleHandleW(LPCWSTR moduleName);

// The OEM code page: 932 unless a test sets another.
UINT GetOEMCP();

// Debugger output: written to stderr as UTF-8, and to the test capture when one is set.
void OutputDebugStringW(LPCWSTR text);

// Ends the process at once with the code (-1 becomes status 255).
[[noreturn]] void ExitProcess(UINT exitCode);

// ---------------------------------------------------------------------------------------------
// Run-time library loading: a registry of our layer's entry points by library and entry name,
// both matched without regard to ASCII case.
HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

void InitCommonControls();
HRESULT DwmEnableComposition(UINT action);

// ---------------------------------------------------------------------------------------------
// COM.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

extern const IID IID_IUnknown;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
void* CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void* block);
void CoFreeUnusedLibraries();

// Creates an instance of a class our layer provides: returns the object's QueryInterface result.
using ComClassFactory = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
// Adds a class that a part of our layer provides (the DirectDraw object, for one).
void RegisterLayerComClass(REFCLSID clsid, ComClassFactory factory);

// ---------------------------------------------------------------------------------------------
// Hooks for tests.
namespace test {
// Replaces the system clock: from now on every clock reads `nanoseconds`, until advanced or
// released.
void SetClock(uint64_t nanoseconds);
void AdvanceClock(uint64_t nanoseconds);
void UseSystemClock();
// Replaces the local date and time that GetLocalTime reports (null: the real one again).
void SetLocalTime(const SYSTEMTIME* time);

void SetOemCodePage(UINT codePage);  // 0: the default (932)
void SetProcessorCount(DWORD count);  // 0: the machine's own

// Debugger output capture: each text passed to OutputDebugStringW is handed to the sink; with
// `silence`, nothing reaches stderr while the sink is set.
using DebugOutputSink = void (*)(const char16_t* text, void* user);
void SetDebugOutputSink(DebugOutputSink sink, void* user, bool silence);

// Marks a whole library, or one entry of it, as missing (or present again).
void SetLibraryMissing(const char16_t* library, bool missing);
void SetEntryMissing(const char16_t* library, const char* entry, bool missing);
void ResetLibraryHooks();

// Registers an extra COM class (for tests of the creation paths); null factory removes it.
void RegisterComClass(REFCLSID clsid, ComClassFactory factory);
}  // namespace test

}  // namespace win
