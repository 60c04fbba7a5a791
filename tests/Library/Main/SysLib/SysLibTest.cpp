#include "Main/SysLib/SysLib.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kovra;

namespace {

// The table is nothing but pointer-sized fields; returns how many are set, leaving out ntdll's.
int CountSetPointersBesidesNtdll() {
    constexpr size_t words = sizeof(SYSLIB_TABLE) / sizeof(void*);
    static_assert(words * sizeof(void*) == sizeof(SYSLIB_TABLE));
    void* slots[words];
    std::memcpy(slots, &SysLib, sizeof slots);
    int set = 0;
    for (size_t i = 0; i < words; ++i) {
        void* field = reinterpret_cast<char*>(&SysLib) + i * sizeof(void*);
        if (field == static_cast<void*>(&SysLib.ntdll) || field == static_cast<void*>(&SysLib.RtlGetVersion))
            continue;
        if (slots[i]) ++set;
    }
    return set;
}

class SysLibTest : public ::testing::Test {
protected:
    void SetUp() override { SysLib_FreeAll(); }
    void TearDown() override {
        win::test::ResetLibraryHooks();
        SysLib_FreeAll();
        SysLib_LoadAll();
    }
};

TEST_F(SysLibTest, LoadingTwiceLoadsEachLibraryOnce) {
    ASSERT_EQ(SysLib_LoadAll(), 0);
    ASSERT_EQ(SysLib_LoadAll(), 0);
    win::HMODULE modules[] = {SysLib.winmm, SysLib.kernel32, SysLib.ole32, SysLib.comctl32, SysLib.dwmapi,
                              SysLib.ws2_32};
    for (win::HMODULE module : modules) ASSERT_NE(module, nullptr);
    EXPECT_EQ(SysLib.timeGetTime, &win::timeGetTime);
    EXPECT_EQ(SysLib.CoCreateInstance, &win::CoCreateInstance);
    EXPECT_EQ(SysLib.RtlGetVersion, &win::RtlGetVersion);

    ASSERT_EQ(SysLib_FreeAll(), 0);
    // One load each: the unload above brought every count back to 0, so one more free fails.
    for (win::HMODULE module : modules) EXPECT_FALSE(win::FreeLibrary(module));
    EXPECT_EQ(CountSetPointersBesidesNtdll(), 0);
    EXPECT_NE(SysLib.ntdll, nullptr);
    EXPECT_EQ(SysLib.RtlGetVersion, &win::RtlGetVersion);

    SysLib_LoadAll();
    EXPECT_NE(SysLib.winmm, nullptr);
    EXPECT_EQ(SysLib.timeGetTime, &win::timeGetTime);
}

TEST_F(SysLibTest, MissingLibrariesAndEntriesStayNullAndAreRetried) {
    win::test::SetLibraryMissing(u"winmm.dll", true);
    win::test::SetEntryMissing(u"ole32.dll", "CoCreateInstance", true);
    SysLib_LoadAll();
    EXPECT_EQ(SysLib.winmm, nullptr);
    EXPECT_EQ(SysLib.timeGetTime, nullptr);
    EXPECT_NE(SysLib.ole32, nullptr);
    EXPECT_EQ(SysLib.CoCreateInstance, nullptr);
    EXPECT_EQ(SysLib.CoTaskMemAlloc, &win::CoTaskMemAlloc);
    // Winsock is ours, without the old host-name calls.
    EXPECT_NE(SysLib.ws2_32, nullptr);
    EXPECT_EQ(SysLib.recv, &win::recv);
    EXPECT_EQ(SysLib.WSAAsyncSelect, &win::WSAAsyncSelect);
    EXPECT_EQ(SysLib.gethostbyname, nullptr);

    // A library that failed is tried again; one that loaded is left alone (its missing entry
    // stays null until it is unloaded).
    win::test::ResetLibraryHooks();
    SysLib_LoadAll();
    EXPECT_NE(SysLib.winmm, nullptr);
    EXPECT_EQ(SysLib.timeGetTime, &win::timeGetTime);
    EXPECT_EQ(SysLib.CoCreateInstance, nullptr);

    // Its user takes the missing path: a failure code, the result left alone.
    int sentinel = 0;
    void* object = &sentinel;
    EXPECT_EQ(SysLib_CreateComInstance(win::IID_IUnknown, nullptr, win::CLSCTX_ALL, win::IID_IUnknown, &object, 0),
              win::E_FAIL);
    EXPECT_EQ(object, &sentinel);
}

}  // namespace
