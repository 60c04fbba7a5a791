/*
 * These tests pin down the kernel layer's contract through its public calls: events, handles,
 * threads, clocks, virtual memory, system queries, debug output, library lookup and COM creation.
 * Refused calls are checked as closely as successful ones, since callers depend on the exact
 * failure value. Where the answer would depend on the machine, a test drives the layer through
 * hooks in `test::`, such as a set clock or a forced processor count. Those hooks outlive the call
 * that sets them, so a test that changes one puts it back before it ends.
 */
#include "Platform/Kernel/File.h"
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

using namespace win;

namespace {

// Each case polls twice with a zero time-out, so the second answer shows whether the first wait
// consumed the signal. The part after the table covers timed waits, then reuses the closed
// handle's value on purpose.
TEST(KernelEventTest, WaitsHonourStateAndTimeOuts) {
    struct Case {
        BOOL manual, initial;
        DWORD firstWait, secondWait;  // results of two waits of 0 ms in a row
    } cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},   // manual-reset stays signalled
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},   // auto-reset is consumed by one wait
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        HANDLE event = CreateEventW(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
        EXPECT_TRUE(CloseHandle(event));
    }

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    // One millisecond less than the 40 asked for is accepted, so rounding between the wait and
    // this clock does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(39));
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    // A closed handle is refused, not followed.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
}

TEST(KernelHandleTest, StaleForeignAndOtherKindHandlesAreRefused) {
    // Closing before the next create frees the slot for reuse, which is the case where a stale
    // handle could wrongly reach the new event.
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    // The slot comes back under a new generation: the old handle names nothing.
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(second, first);
    EXPECT_FALSE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
    EXPECT_TRUE(SetEvent(second));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

    int local = 0;
    // Null, the address of a local, the invalid value, a small integer, and the live handle's
    // value plus one. The last matters because `second` is still open: a near miss must not be
    // rounded to it.
    for (HANDLE foreign : {static_cast<HANDLE>(nullptr), static_cast<HANDLE>(&local), INVALID_HANDLE_VALUE,
                           reinterpret_cast<HANDLE>(uintptr_t(1)), reinterpret_cast<HANDLE>(uintptr_t(second) + 1)}) {
        EXPECT_FALSE(SetEvent(foreign));
        EXPECT_EQ(WaitForSingleObject(foreign, 0), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(foreign));
    }

    // An event is no thread and a thread no event.
    EXPECT_EQ(ResumeThread(second), 0xFFFFFFFFu);
    EXPECT_EQ(GetThreadPriority(second), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_FALSE(SetEvent(GetCurrentThread()));
    EXPECT_TRUE(CloseHandle(second));
}

// The pointer carries a plain number, and its low 32 bits become the exit code: 42 passed in comes
// back as 42.
DWORD ReturnParameter(void* parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }

// The 7 is returned only after another thread has resumed this one, so seeing it as the exit code
// proves the suspension ended.
DWORD SuspendSelfThenReturn(void*) {
    SuspendThread(GetCurrentThread());
    return 7;
}

TEST(KernelThreadTest, ResumeReportsThePreviousSuspendCount) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<void*>(42), CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // A time-out here shows that the suspended thread has not run, as its function would otherwise
    // return at once and signal the handle.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The answer is the count before the call: created suspended it is 1, this call takes it to 0,
    // and the thread runs.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(thread), 0u);  // ended: nothing to resume
    EXPECT_TRUE(CloseHandle(thread));

    thread = CreateThread(nullptr, 0, SuspendSelfThenReturn, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The resume may come before the thread has suspended itself; it then answers 0 and is tried
    // again. The first other answer is the call that released the thread. An ended thread answers
    // 0 as well, so the loop relies on the thread function suspending itself before it returns.
    DWORD previous;
    while ((previous = ResumeThread(thread)) == 0) Sleep(0);  // until it has parked
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST(KernelThreadTest, OnlyAThreadsOwnSuspensionIsOffered) {
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr);
    // The refusal must leave the suspend count at 1. Had it risen to 2, the single resume below
    // would not start the thread and the infinite wait would hang.
    EXPECT_EQ(SuspendThread(thread), 0xFFFFFFFFu);
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 3));  // not a priority
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

// The test clock counts nanoseconds. 5,000,000,000 reads as 5000 ms; adding 1,234,567 gives
// 5,001,234,567, which the millisecond clock cuts to 5001 while the performance counter shows it
// in full.
TEST(KernelClockTest, TestClockDrivesEveryClock) {
    test::SetClock(5'000'000'000ull);
    EXPECT_EQ(timeGetTime(), 5000u);
    LARGE_INTEGER count, frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&count));
    EXPECT_EQ(count.QuadPart * 1000 / frequency.QuadPart, 5000);
    test::AdvanceClock(1'234'567);
    EXPECT_EQ(timeGetTime(), 5001u);
    QueryPerformanceCounter(&count);
    EXPECT_EQ(count.QuadPart, 5'001'234'567);
    test::UseSystemClock();
    DWORD a = timeGetTime();
    Sleep(20);
    // The subtraction is unsigned, so it stays right even if the millisecond count wraps between
    // the two readings.
    EXPECT_GE(timeGetTime() - a, 19u);

    // The third field is the day of the week and the fourth the day of the month, so 2 is a
    // Tuesday and 15 the day. All eight fields are 16 bits wide without padding, which lets memcmp
    // compare the whole structure.
    SYSTEMTIME fixed{2026, 12, 2, 15, 8, 9, 10, 11};
    test::SetLocalTime(&fixed);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(std::memcmp(&now, &fixed, sizeof now), 0);
    test::SetLocalTime(nullptr);
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
}

// With 4096-byte pages, 5000 bytes round up to two pages, 8192 bytes, and the zero check reads the
// whole rounded size.
TEST(KernelVirtualMemoryTest, RegionsArePageRoundedAndZeroed) {
    auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, 5000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(block[i], 0) << i;
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(block, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.RegionSize, 8192u);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.AllocationBase, block);
    // A query rounds the address down to its page and counts from there: offset 4100 gives base
    // 4096 and the 4096 bytes left of 8192.
    VirtualQuery(block + 4100, &info, sizeof info);
    EXPECT_EQ(info.BaseAddress, block + 4096);
    EXPECT_EQ(info.RegionSize, 4096u);
    // Only the base address releases a region. The refused call must leave the region whole, or
    // the release after it would fail.
    EXPECT_FALSE(VirtualFree(block + 4096, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    VirtualQuery(block, &info, sizeof info);
    EXPECT_EQ(info.State, MEM_FREE);
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TEST(KernelSystemTest, ProcessorCountVersionAndCodePageHooks) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    test::SetProcessorCount(1);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 1u);
    test::SetProcessorCount(0);

    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwMajorVersion, 10u);
    RTL_OSVERSIONINFOW rtl{};
    // This call returns a status, where 0 means success, unlike the BOOL of GetVersionExW.
    EXPECT_EQ(RtlGetVersion(&rtl), 0);
    EXPECT_EQ(rtl.dwBuildNumber, version.dwBuildNumber);

    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    // Each call adds one field's condition to the mask. The major version decides first and the
    // minor counts only when the majors are equal, so version 10 satisfies 6.1 whatever its minor
    // number and fails against 11.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 1;
    EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask));
    wanted.dwMajorVersion = 11;
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask));

    MEMORYSTATUSEX memory{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&memory));  // the length must be set
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_GT(memory.ullTotalPhys, 0u);
    EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);

    uint32_t regs[4];
    // Leaf 0 reports the highest basic leaf in its first register.
    ASSERT_TRUE(CpuId(0, 0, regs));
    EXPECT_GE(regs[0], 1u);

    EXPECT_EQ(GetOEMCP(), 932u);
    test::SetOemCodePage(949);
    EXPECT_EQ(GetOEMCP(), 949u);
    test::SetOemCodePage(0);
    EXPECT_EQ(GetOEMCP(), 932u);
}

TEST(KernelSystemTest, DebugOutputReachesTheCaptureAsUtf16) {
    std::u16string captured;
    test::SetDebugOutputSink(
        [](const char16_t* text, void* user) { *static_cast<std::u16string*>(user) += text; }, &captured, true);
    OutputDebugStringW(u"ログ\r\n");
    OutputDebugStringW(u"x\U0001F600");
    // The sink holds the address of the local string, so it has to be removed before that string
    // goes out of scope.
    test::SetDebugOutputSink(nullptr, nullptr, false);
    EXPECT_EQ(captured, u"ログ\r\nx\U0001F600");
}

// Each exit runs in a child process, so the test itself survives. The system keeps the low eight
// bits of a status: 0xFFFFFFFF becomes 255, and 3 stays 3.
TEST(KernelSystemDeathTest, ExitProcessWithMinusOneEndsWithStatus255) {
    EXPECT_EXIT(ExitProcess(static_cast<UINT>(-1)), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(ExitProcess(3), ::testing::ExitedWithCode(3), "");
}

TEST(KernelLibraryTest, RegistryResolvesOurEntriesAndHonoursMissingHooks) {
    HMODULE winmm = LoadLibraryW(u"WINMM.DLL");
    ASSERT_NE(winmm, nullptr);
    // Case and a left-out extension do not matter, and this second load has to be matched by a
    // second FreeLibrary below.
    EXPECT_EQ(LoadLibraryW(u"winmm"), winmm);
    auto timer = reinterpret_cast<DWORD (*)()>(GetProcAddress(winmm, "timeGetTime"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(timer), reinterpret_cast<void*>(&timeGetTime));
    // Entry names are matched without regard to case here, whereas Windows itself tells them
    // apart.
    EXPECT_EQ(GetProcAddress(winmm, "TIMEGETTIME"), reinterpret_cast<void*>(&timeGetTime));
    EXPECT_EQ(GetProcAddress(winmm, "noSuchEntry"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"d3d12.dll"), nullptr);

    test::SetEntryMissing(u"winmm.dll", "timeGetTime", true);
    EXPECT_EQ(GetProcAddress(winmm, "timeGetTime"), nullptr);
    EXPECT_NE(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
    test::SetLibraryMissing(u"ole32.dll", true);
    EXPECT_EQ(LoadLibraryW(u"ole32.dll"), nullptr);
    test::ResetLibraryHooks();
    EXPECT_NE(GetProcAddress(winmm, "timeGetTime"), nullptr);
    HMODULE ole = LoadLibraryW(u"ole32.dll");
    EXPECT_NE(ole, nullptr);
    EXPECT_TRUE(FreeLibrary(ole));
    EXPECT_TRUE(FreeLibrary(winmm));
    EXPECT_TRUE(FreeLibrary(winmm));
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_FALSE(FreeLibrary(&winmm));  // not a module
}

// Counts its own references from 1 and deletes itself at 0, so it must be created with new.
struct FakeObject final : IUnknown {
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
        // The count is copied first, because the member no longer exists after the delete.
        ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
};

// The new object starts with one reference. A successful query makes it 2 and the Release leaves
// 1, owned by the caller; a failed query leaves it at 1 and the Release destroys the object.
HRESULT CreateFake(IUnknown* outer, REFIID iid, void** object) {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* fake = new FakeObject();
    HRESULT hr = fake->QueryInterface(iid, object);
    fake->Release();
    return hr;
}

TEST(KernelComTest, CreatesOnlyRegisteredClassesOnInitialisedThreads) {
    const CLSID fakeClass = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts non-null so that the check below can tell that the failed creation cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(fakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // S_FALSE still counts as an initialisation, while the refused change of mode does not, hence
    // exactly two CoUninitialize calls at the end.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoCreateInstance(fakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    test::RegisterComClass(fakeClass, CreateFake);
    ASSERT_EQ(CoCreateInstance(fakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    const IID other = {9, 9, 9, {9}};
    EXPECT_EQ(CoCreateInstance(fakeClass, nullptr, CLSCTX_ALL, other, &object), E_NOINTERFACE);
    // Registering a null factory takes the class out again.
    test::RegisterComClass(fakeClass, nullptr);
    EXPECT_EQ(CoCreateInstance(fakeClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    CoUninitialize();
    CoUninitialize();
    void* block = CoTaskMemAlloc(100);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
}

}  // namespace
