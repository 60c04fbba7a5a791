// What AddressSanitizer sees of the engine allocator's blocks: only their user data is the
// caller's, so that an access past a block, in front of it or to a freed one is reported where it
// happens. Beside them, a guard overwritten out of the sanitizer's sight still ends with the
// heap's own message.
#include "Main/Memory/Memory.h"

#include "Kovra.h"
#include "Main/Base/Sanitizer.h"
#include "Main/Memory/Heap.h"
#include "Support/EngineTest.h"
#include "Support/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

using MemoryPoisonTest = kovra_test::EngineTest;
using MemoryPoisonDeathTest = MemoryPoisonTest;

// A line above 65,535: the block goes to the heap and back by itself (the thread keeps none such).
constexpr int kHeapLine = 70000;

// A store and a load the sanitizer sees (the test's code is built with its checks).
void Store(uint8_t* at) { *static_cast<volatile uint8_t*>(at) = 0x5A; }
uint8_t Load(const uint8_t* at) { return *static_cast<const volatile uint8_t*>(at); }

#if KOVRA_ADDRESS_SANITIZER
// A store out of the sanitizer's sight, as an overrun in a build without it would be.
__attribute__((no_sanitize("address"))) void StoreUnchecked(uint8_t* at) { *static_cast<volatile uint8_t*>(at) = 0x5A; }
#else
void StoreUnchecked(uint8_t* at) { Store(at); }
#endif

uint8_t* Block(size_t size, int line = __LINE__) {
    return static_cast<uint8_t*>(Kovra::Memory_Block_Allocate(size, __FILE__, line));
}

TEST_F(MemoryPoisonDeathTest, AccessesOutsideABlocksUserDataAreReportedWhereTheyHappen) {
#if !KOVRA_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer build only";
#else
    struct Case {
        const char* name;
        void (*access)();
        const char* report;
    };
    const Case cases[] = {
        {"one byte past a 24-byte block", [] { Store(Block(24) + 24); }, "WRITE of size 1"},
        {"one byte past a 24-byte block of the heap", [] { Store(Block(24, kHeapLine) + 24); }, "WRITE of size 1"},
        {"one byte past a 13-byte block", [] { Store(Block(13) + 13); }, "WRITE of size 1"},
        {"the byte in front of a block", [] { Load(Block(32) - 1); }, "READ of size 1"},
        {"a block freed into the thread's keeping",
         [] {
             Kovra::Memory_Heaps_Release();  // fresh heaps: the three blocks lie side by side
             uint8_t* before = Block(64);
             uint8_t* p = Block(24);
             uint8_t* after = Block(64);
             KV_FREE(p);
             Load(p);
             KV_FREE(before);
             KV_FREE(after);
         },
         "READ of size 1"},
        {"a block freed into the heap",
         [] {
             uint8_t* p = Block(24, kHeapLine);
             KV_FREE(p);
             Load(p + 8);
         },
         "READ of size 1"},
        {"a block that a reallocation moved",
         [] {
             uint8_t* p = Block(24);
             uint8_t* blocker = Block(24);  // keeps the block from growing in place
             uint8_t* moved = static_cast<uint8_t*>(KV_REALLOC(p, 5000));
             if (moved == p) _exit(3);
             Load(p);
             KV_FREE(blocker);
         },
         "READ of size 1"},
        {"one byte past a block shrunk in place",
         [] {
             uint8_t* p = Block(200);
             uint8_t* shrunk = static_cast<uint8_t*>(KV_REALLOC(p, 24));
             if (shrunk != p) _exit(3);
             Load(p + 24);
         },
         "READ of size 1"},
        {"one byte past a kept block handed out again for less",
         [] {
             Kovra::Memory_Heaps_Release();
             uint8_t* before = Block(64);
             uint8_t* p = Block(40);
             uint8_t* after = Block(64);
             KV_FREE(p);
             uint8_t* again = Block(24);
             if (again != p) _exit(3);
             memset(again, 1, 24);
             Store(again + 24);
             KV_FREE(before);
             KV_FREE(after);
         },
         "WRITE of size 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.access(), std::string("AddressSanitizer: use-after-poison.*") + c.report +
                                     ".*#0 0x[0-9a-f]+ in .*MemoryPoisonTest.cpp");
    }
#endif
}

// Every byte of a block, and nothing else, is the caller's: whole blocks of every small size,
// their contents kept by reallocations in place and moved.
TEST_F(MemoryPoisonTest, EveryByteOfTheUserDataStaysTheCallers) {
    for (size_t size = 1; size <= 70; ++size) {
        uint8_t* p = Block(size);
        memset(p, static_cast<int>(size), size);
        uint8_t* grown = static_cast<uint8_t*>(KV_REALLOC(p, size + 3000));
        ASSERT_TRUE(grown);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(Load(grown + i), size) << size;
        memset(grown + size, 0, 3000);
        uint8_t* shrunk = static_cast<uint8_t*>(KV_REALLOC(grown, size));
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(Load(shrunk + i), size) << size;
        KV_FREE(shrunk);
    }
}

// A guard overwritten where the sanitizer does not look (as in a build without it) is found by
// the free's check, which writes the heap's message, also with the log file off, and ends the
// process with status 255 (in sanitizer builds after the stack).
TEST_F(MemoryPoisonDeathTest, AnOverwrittenGuardStillEndsWithTheHeapsMessage) {
    uint8_t* keep = Block(64);
    uint8_t* p = Block(24);
    std::string pattern = kovra_test::MessagePattern(Kovra::HeapMessage::kFreeGuard);
#if KOVRA_SANITIZER_RUNTIME
    pattern += ".*#[0-9]+ 0x[0-9a-f]+ in .*FreeTag";
#endif
    for (int logFile : {1, 0}) {
        SCOPED_TRACE(logFile);
        EXPECT_EXIT(
            {
                Kovra::SetLogFileEnabled(logFile);
                StoreUnchecked(p + 24 + 8);  // the end guard
                KV_FREE(p);
            },
            ::testing::ExitedWithCode(255), pattern);
    }
    KV_FREE(p);
    KV_FREE(keep);
}

}  // namespace
