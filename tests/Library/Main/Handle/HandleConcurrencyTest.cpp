// Handles used by their owner while a loading job ends or deletes them.
#include "Main/Handle/Handle.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Kovra;

namespace {

constexpr int kType = 29;

struct TestEntry {
    HANDLE_ENTRY_HEADER header;
    int value;
};

class HandleJobTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(Handle_Type_Register(kType, sizeof(TestEntry), 64, nullptr, nullptr, u"Test"), 0);
    }
    void TearDown() override {
        Handle_Type_Unregister(kType);
        EngineTest::TearDown();
    }
};

// A job whose load failed ends the load and deletes its handle while the owner keeps asking
// whether it is still loading: every answer is 1 or, once it is gone, -1.
TEST_F(HandleJobTest, PollingWhileTheJobDeletesTheHandle) {
    for (int round = 0; round < 300; ++round) {
        HANDLE_ID handle = Handle_Entry_Create(kType, 1, -1);
        ASSERT_GE(handle, 0);
        std::atomic<bool> go{false};
        std::thread job([&] {
            while (!go.load()) std::this_thread::yield();
            KOVRA_LOCK(&HandleTypes[kType].lock);
            Handle_Entry_EndAsyncLoad(handle);
            Handle_Entry_Delete(handle);
            KOVRA_UNLOCK(&HandleTypes[kType].lock);
        });
        go = true;
        int state;
        while ((state = Handle_Entry_IsLoading(handle)) == 1) Handle_Entry_Lookup(handle);
        EXPECT_EQ(state, -1) << round;
        job.join();
        EXPECT_EQ(Handle_Entry_Lookup(handle), nullptr);
    }
    EXPECT_EQ(HandleTypes[kType].count, 0);
}

// The owner deletes a handle whose job is still running: the deletion waits outside the lock, so
// the job can end its load, and the handle is then deleted.
TEST_F(HandleJobTest, DeletingWaitsForTheRunningJobWithoutDeadlock) {
    HANDLE_ID handle = Handle_Entry_Create(kType, 1, -1);
    std::atomic<bool> ended{false};
    std::thread job([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reinterpret_cast<TestEntry*>(Handle_Entry_Lookup(handle))->value = 5;
        ended = true;
        Handle_Entry_EndAsyncLoad(handle);
    });
    EXPECT_EQ(Handle_Entry_Delete(handle), 0);
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(Handle_Entry_IsLoading(handle), -1);
    job.join();
}

}  // namespace
