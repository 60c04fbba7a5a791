#include "Main/Handle/Handle.h"

#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kType = 30;
constexpr int kMax = 10;

struct TestEntry {
    HANDLE_ENTRY_HEADER header;
    int value;
    char payload[40];
};

int g_initCalls = 0;
int g_deleteCalls = 0;
int g_keep = 0;  // how many more delete calls keep their entry

int CountInit(HANDLE_ENTRY_HEADER* entry) {
    ++g_initCalls;
    reinterpret_cast<TestEntry*>(entry)->value = 7;
    return 0;
}
int MaybeKeep(HANDLE_ENTRY_HEADER*) {
    ++g_deleteCalls;
    if (g_keep > 0) {
        --g_keep;
        return 1;
    }
    return 0;
}

// The full-type message goes to the log, which writes into the current directory.
class HandleTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_initCalls = g_deleteCalls = g_keep = 0;
        ASSERT_EQ(Handle_Type_Register(kType, sizeof(TestEntry), kMax, CountInit, MaybeKeep, u"Test"), 0);
    }
    void TearDown() override {
        g_keep = 0;
        Handle_Type_Unregister(kType);
        // Later tests start their check numbers afresh.
        HandleTypes[kType].nextCheck = 0;
        EngineTest::TearDown();
    }
    static HANDLE_ID Make(int check, int slot) { return (check << 16) | (kType << 26) | slot; }
    static const HANDLE_TYPE_TABLE& Table() { return HandleTypes[kType]; }
};

TEST_F(HandleTest, FirstHandleAndCheckNumbersThatWrap) {
    HANDLE_ID first = Handle_Entry_Create(kType, 0, -1);
    EXPECT_EQ(first, Make(1, 0));
    auto* entry = reinterpret_cast<TestEntry*>(Handle_Entry_Lookup(first));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->header.checkNumber, 1);
    EXPECT_EQ(entry->header.handle, first);
    EXPECT_EQ(entry->header.entrySize, static_cast<int>(sizeof(TestEntry)));
    EXPECT_EQ(entry->header.asyncLoadCount, 0);
    EXPECT_EQ(entry->value, 7);  // the init callback ran
    EXPECT_EQ(Handle_Entry_Delete(first), 0);

    // 1,022 handles so far would be 1..1022; the next wraps to 0, then 1 again.
    std::vector<int> checks;
    for (int i = 2; i <= 1024; ++i) {
        HANDLE_ID h = Handle_Entry_Create(kType, 0, -1);
        ASSERT_GE(h, 0);
        checks.push_back((h >> 16) & 0x3FF);
        ASSERT_EQ(Handle_Entry_Delete(h), 0);
    }
    EXPECT_EQ(checks[1020], 1022);
    EXPECT_EQ(checks[1021], 0);
    EXPECT_EQ(checks[1022], 1);
}

TEST_F(HandleTest, StaleForeignAndNegativeHandlesAreRefused) {
    HANDLE_ID old = Handle_Entry_Create(kType, 0, -1);
    ASSERT_EQ(Handle_Entry_Delete(old), 0);
    HANDLE_ID fresh = Handle_Entry_Create(kType, 0, -1);
    ASSERT_EQ(Handle_SlotOf(fresh), Handle_SlotOf(old));  // the same slot, reused
    EXPECT_NE(fresh, old);

    const HANDLE_ID refused[] = {
        old,                                 // stale: its slot holds another check number
        -1,                                  // no handle
        static_cast<HANDLE_ID>(0x80000000),  // bit 31
        Make(2, kMax),                       // slot beyond the maximum
        Make(2, 3),                          // a free slot
        (2 << 16) | (29 << 26),              // a type that is not registered
    };
    for (HANDLE_ID h : refused) {
        EXPECT_EQ(Handle_Entry_Lookup(h), nullptr) << std::hex << h;
        EXPECT_EQ(Handle_Entry_Delete(h), -1) << std::hex << h;
        EXPECT_EQ(Handle_Entry_IsLoading(h), -1) << std::hex << h;
    }
    EXPECT_NE(Handle_Entry_Lookup(fresh), nullptr);
}

TEST_F(HandleTest, SlotChoiceFollowsTheFixedOrder) {
    HANDLE_ID h[kMax];
    for (int i = 0; i < kMax; ++i) {
        h[i] = Handle_Entry_Create(kType, 0, -1);
        ASSERT_EQ(Handle_SlotOf(h[i]), i);
    }
    // Both ends are exhausted: slot 5 comes back only through the full scan.
    ASSERT_EQ(Handle_Entry_Delete(h[5]), 0);
    h[5] = Handle_Entry_Create(kType, 0, -1);
    EXPECT_EQ(Handle_SlotOf(h[5]), 5);
    // Deleting the highest slot lowers the highest used slot; the next creation takes it again.
    ASSERT_EQ(Handle_Entry_Delete(h[9]), 0);
    EXPECT_EQ(Table().highestUsed, 8);
    h[9] = Handle_Entry_Create(kType, 0, -1);
    EXPECT_EQ(Handle_SlotOf(h[9]), 9);
    // Below the lowest used slot, but never slot 0 by that rule.
    ASSERT_EQ(Handle_Entry_Delete(h[0]), 0);
    ASSERT_EQ(Handle_Entry_Delete(h[1]), 0);
    ASSERT_EQ(Handle_Entry_Delete(h[2]), 0);
    EXPECT_EQ(Table().lowestUsed, 3);
    EXPECT_EQ(Handle_SlotOf(Handle_Entry_Create(kType, 0, -1)), 2);
    EXPECT_EQ(Handle_SlotOf(Handle_Entry_Create(kType, 0, -1)), 1);
    EXPECT_EQ(Handle_SlotOf(Handle_Entry_Create(kType, 0, -1)), 0);
}

TEST_F(HandleTest, FullTypeLogsItsNameAndCountEvenWhenEntriesAreOnlyKept) {
    HANDLE_ID h[kMax];
    for (int i = 0; i < kMax; ++i) h[i] = Handle_Entry_Create(kType, 0, -1);
    g_keep = 1;
    EXPECT_EQ(Handle_Entry_Delete(h[4]), 0);  // kept by its delete callback
    EXPECT_NE(Handle_Entry_Lookup(h[4]), nullptr);

    log().clear();
    EXPECT_EQ(Handle_Entry_Create(kType, 0, -1), -1);
    EXPECT_NE(log().raw().find(u"Testハンドルの数が限界数( 10 )に達していて新たなハンドルを作成できません"),
              std::u16string::npos);
    EXPECT_EQ(Table().count, kMax);
}

TEST_F(HandleTest, DeleteNotifiesAndAKeepingCallbackLeavesTheHandleValid) {
    HANDLE_ID h = Handle_Entry_Create(kType, 0, -1);
    int notify = 5;
    ASSERT_EQ(Handle_Entry_SetDeleteNotify(h, &notify), 0);
    g_keep = 1;
    EXPECT_EQ(Handle_Entry_Delete(h), 0);
    EXPECT_NE(Handle_Entry_Lookup(h), nullptr);
    EXPECT_EQ(notify, 5);
    EXPECT_EQ(Handle_Entry_Delete(h), 0);
    EXPECT_EQ(Handle_Entry_Lookup(h), nullptr);
    EXPECT_EQ(notify, -1);
    EXPECT_EQ(g_deleteCalls, 2);
    EXPECT_EQ(Table().count, 0);
}

TEST_F(HandleTest, ReuseGivesTheOldValueBackAndIgnoresForeignValues) {
    HANDLE_ID a = Handle_Entry_Create(kType, 0, -1);
    HANDLE_ID b = Handle_Entry_Create(kType, 0, -1);
    ASSERT_EQ(Handle_Entry_Delete(a), 0);
    EXPECT_EQ(Handle_Entry_Create(kType, 0, a), a);
    // Its slot taken: another slot, but the old check number, and the counter does not move.
    int counter = Table().nextCheck;
    HANDLE_ID again = Handle_Entry_Create(kType, 0, b);
    EXPECT_NE(Handle_SlotOf(again), Handle_SlotOf(b));
    EXPECT_EQ((again >> 16) & 0x3FF, (b >> 16) & 0x3FF);
    EXPECT_EQ(Table().nextCheck, counter);
    // A value of another type, or with a slot beyond the maximum, is not used.
    HANDLE_ID beyond = Handle_Entry_Create(kType, 0, Make(500, 4000));
    EXPECT_LT(Handle_SlotOf(beyond), kMax);
    EXPECT_EQ((beyond >> 16) & 0x3FF, counter + 1);
    HANDLE_ID foreign = Handle_Entry_Create(kType, 0, (600 << 16) | (3 << 26) | 7);
    EXPECT_EQ((foreign >> 16) & 0x3FF, counter + 2);
}

// Walks the live list from the head, checking every link against the slots.
std::vector<HANDLE_ID> WalkList(const HANDLE_TYPE_TABLE& table) {
    std::vector<HANDLE_ID> out;
    const HANDLE_LINK* prev = &table.head;
    for (const HANDLE_LINK* node = table.head.next; node != &table.tail; node = node->next) {
        EXPECT_EQ(node->prev, prev);
        auto* entry = static_cast<HANDLE_ENTRY_HEADER*>(node->entry);
        EXPECT_EQ(&entry->link, node);
        EXPECT_EQ(table.slots[Handle_SlotOf(node->handle)], entry);
        out.push_back(node->handle);
        prev = node;
    }
    EXPECT_EQ(table.tail.prev, prev);
    return out;
}

TEST_F(HandleTest, ResizeKeepsTheListWalkableAndTheCreationSizeIsANoOp) {
    HANDLE_ID h[3];
    for (HANDLE_ID& x : h) x = Handle_Entry_Create(kType, 0, -1);
    HANDLE_ENTRY_HEADER* before = Handle_Entry_Lookup(h[1]);
    reinterpret_cast<TestEntry*>(before)->value = 1234;

    ASSERT_EQ(Handle_Entry_Resize(h[1], sizeof(TestEntry)), 0);
    EXPECT_EQ(Handle_Entry_Lookup(h[1]), before);
    ASSERT_EQ(Handle_Entry_Resize(h[1], 1 << 20), 0);  // large enough to move
    auto* moved = reinterpret_cast<TestEntry*>(Handle_Entry_Lookup(h[1]));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->value, 1234);
    EXPECT_EQ(moved->header.entrySize, static_cast<int>(sizeof(TestEntry)));
    std::memset(reinterpret_cast<char*>(moved) + sizeof(TestEntry), 1, (1 << 20) - sizeof(TestEntry));
    EXPECT_EQ(WalkList(Table()), (std::vector<HANDLE_ID>{h[2], h[1], h[0]}));  // newest first

    HANDLE_ENTRY_HEADER* large = Handle_Entry_Lookup(h[1]);
    ASSERT_EQ(Handle_Entry_Resize(h[1], sizeof(TestEntry)), 0);  // the creation size: nothing
    EXPECT_EQ(Handle_Entry_Lookup(h[1]), large);

    // Made smaller, the block must grow back to the creation size when asked for it.
    HANDLE_ID small = h[2];
    ASSERT_EQ(Handle_Entry_Resize(small, sizeof(HANDLE_ENTRY_HEADER)), 0);
    ASSERT_EQ(Handle_Entry_Resize(small, sizeof(TestEntry)), 0);
    std::memset(reinterpret_cast<TestEntry*>(Handle_Entry_Lookup(small))->payload, 2, sizeof TestEntry::payload);
    WalkList(Table());
    EXPECT_EQ(Handle_Entry_Resize(-1, 100), -1);
}

int SelectOddValues(HANDLE_ENTRY_HEADER* entry) { return reinterpret_cast<TestEntry*>(entry)->value % 2 == 1 ? 0 : 1; }

TEST_F(HandleTest, DeleteMatchingAndUnregisterKeepTheCheckCounter) {
    HANDLE_ID h[6];
    for (int i = 0; i < 6; ++i) {
        h[i] = Handle_Entry_Create(kType, 0, -1);
        reinterpret_cast<TestEntry*>(Handle_Entry_Lookup(h[i]))->value = i;
    }
    g_keep = 2;  // the first odd entry is offered again until its callback lets it go
    ASSERT_EQ(Handle_Type_DeleteMatching(kType, SelectOddValues), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Handle_Entry_Lookup(h[i]) != nullptr, i % 2 == 0) << i;
    EXPECT_EQ(g_deleteCalls, 5);
    EXPECT_EQ(Handle_Type_DeleteMatching(29, nullptr), -1);

    int counter = Table().nextCheck;
    ASSERT_EQ(Handle_Type_Unregister(kType), 0);
    EXPECT_EQ(Handle_Type_Unregister(kType), -1);
    EXPECT_EQ(g_deleteCalls, 8);
    EXPECT_EQ(Handle_Entry_Lookup(h[0]), nullptr);
    EXPECT_EQ(Handle_Entry_Create(kType, 0, -1), -1);

    ASSERT_EQ(Handle_Type_Register(kType, sizeof(TestEntry), kMax, nullptr, nullptr, u"Test"), 0);
    EXPECT_EQ(Handle_Type_Register(kType, sizeof(TestEntry), kMax, nullptr, nullptr, u"Test"), -1);
    HANDLE_ID next = Handle_Entry_Create(kType, 0, -1);
    EXPECT_EQ((next >> 16) & 0x3FF, counter + 1);
}

TEST_F(HandleTest, AsynchronousLoadCount) {
    HANDLE_ID h = Handle_Entry_Create(kType, 1, -1);
    HANDLE_ENTRY_HEADER* entry = Handle_Entry_Lookup(h);
    EXPECT_EQ(entry->asyncLoadCount, 1);
    EXPECT_EQ(entry->asyncJobNumber, -1);
    EXPECT_EQ(Handle_Entry_IsLoading(h), 1);
    EXPECT_EQ(Handle_Entry_BeginAsyncLoad(h, 12), 0);
    EXPECT_EQ(entry->asyncJobNumber, 12);
    EXPECT_EQ(Handle_Entry_EndAsyncLoad(h), 0);
    EXPECT_EQ(Handle_Entry_EndAsyncLoad(h), 0);
    EXPECT_EQ(Handle_Entry_IsLoading(h), 0);
    EXPECT_EQ(Handle_Entry_WaitAsyncLoad(h), 0);
    EXPECT_EQ(Handle_Entry_WaitAsyncLoad(-1), -1);
}

}  // namespace
