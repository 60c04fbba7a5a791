// The loader's job table, parameter blocks and flags, without worker threads.
#include "Main/ASyncLoad/ASyncLoad.h"

#include "Main/SysLib/SysLib.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

// Nothing starts a worker here, so a submitted job stays in the table until it is removed; a call
// to this function is itself the failure.
int NeverRuns(ASYNC_JOB*) {
    ADD_FAILURE() << "a job ran without workers";
    return 0;
}

// Makes the test's own thread the main thread, so the job table changes only through the calls a
// test makes.
class ASyncLoadTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(Async_Initialize(win::GetCurrentThreadId()), 0);
    }
    void TearDown() override {
        Async_Terminate();
        EngineTest::TearDown();
    }
    // The slot is read after submission. The 8 parameter bytes stay unwritten, as no job function
    // reads them.
    static int Submit() {
        ASYNC_JOB* job = Async_Job_Allocate(8);
        job->process = NeverRuns;
        Async_Job_Submit(job);
        return job->slot;
    }
};

TEST_F(ASyncLoadTest, InitialiseOnceAndPumpOnlyOnTheMainThread) {
    // SetUp has already initialised the loader, so a second call must be refused.
    EXPECT_EQ(Async_Initialize(win::GetCurrentThreadId()), -1);
    EXPECT_EQ(Async_IsMainThread(), 1);
    EXPECT_EQ(Async_MainThread_Pump(), 0);
    // Both start with values the checks below would reject, so a thread that stored nothing could
    // not pass. The join makes them readable here.
    int other = 0, otherMain = 1;
    std::thread([&] {
        other = Async_MainThread_Pump();
        otherMain = Async_IsMainThread();
    }).join();
    EXPECT_EQ(other, -1);
    EXPECT_EQ(otherMain, 0);
}

// Four jobs take slots 0 to 3. With slot 2 gone the end index stays 4, as slot 3 is occupied;
// removing 3 then skips the empty slot 2 as well and gives 2, one past slot 1.
TEST_F(ASyncLoadTest, RemovingJobsFreesThemAndLowersTheEndIndex) {
    int slots[4];
    for (int& s : slots) s = Submit();
    EXPECT_EQ(slots[3], 3);
    EXPECT_EQ(Async_Job_Count(), 4);
    EXPECT_EQ(AsyncLoader.endIndex.load(), 4);

    EXPECT_EQ(Async_Job_Remove(2, 1), 0);
    EXPECT_EQ(AsyncLoader.endIndex.load(), 4);  // not the last slot
    EXPECT_EQ(Async_Job_Remove(2, 1), -1);
    EXPECT_EQ(Async_Job_Remove(3, 1), 0);
    EXPECT_EQ(AsyncLoader.endIndex.load(), 2);  // one past the next occupied slot

    // Marked as running by hand, there being no worker. With 1 as second argument such a job is
    // refused with -2 and stays; with 0 it is removed all the same.
    AsyncLoader.jobs[1]->running = 1;
    EXPECT_EQ(Async_Job_Remove(1, 1), -2);
    EXPECT_EQ(Async_Job_Count(), 2);
    EXPECT_EQ(Async_Job_Remove(1, 0), 0);
    EXPECT_EQ(Async_Job_Remove(0, 1), 0);
    EXPECT_EQ(AsyncLoader.endIndex.load(), 0);
    EXPECT_EQ(Async_Job_Count(), 0);
    // The first index below the table and the first beyond it give the same -1 as an empty slot.
    EXPECT_EQ(Async_Job_Remove(-1, 0), -1);
    EXPECT_EQ(Async_Job_Remove(ASYNC_JOB_TABLE_SIZE, 0), -1);

    // Terminating frees what is still queued.
    Submit();
    Submit();
}

using ASyncParamTest = kovra_test::EngineTest;

TEST_F(ASyncParamTest, PackedBlocksReadBackAndMeasureTheSame) {
    const char16_t text[] = u"あいうえお.png";
    const uint8_t odd[3] = {1, 2, 3};
    int value = 0;
    // Run once with a null block to measure and once to write, so both passes make the same calls
    // in the same order.
    auto pack = [&](uint8_t* block) {
        int offset = 0;
        Async_Param_PutInt(block, offset, -5);
        // A null string and an empty one must stay distinct: null takes 2 bytes for the length
        // alone, empty takes 2 more for its terminator.
        EXPECT_EQ(Async_Param_PutWideString(block, offset, nullptr), 0);
        EXPECT_EQ(Async_Param_PutWideString(block, offset, u""), 0);
        EXPECT_EQ(Async_Param_PutBytes(block, offset, odd, 3), 0);
        EXPECT_EQ(Async_Param_PutWideString(block, offset, text), 0);
        Async_Param_PutPointer(block, offset, &value);
        EXPECT_EQ(Async_Param_PutBytes(block, offset, nullptr, 0), 0);
        return offset;
    };
    int size = pack(nullptr);
    // The terms follow the order of the puts. Three odd bytes take 6: 2 of length, 3 of data and 1
    // that keeps the next entry on an even offset. The text has 9 characters and a terminator, 20
    // bytes, so the total is 48.
    EXPECT_EQ(size, 4 + 2 + 4 + 6 + 2 + static_cast<int>(sizeof text) + 8 + 2);
    std::vector<uint8_t> block(size);
    EXPECT_EQ(pack(block.data()), size);

    int offset = 0;
    EXPECT_EQ(Async_Param_GetInt(block.data(), offset), -5);
    EXPECT_EQ(Async_Param_GetWideString(block.data(), offset), nullptr);
    const char16_t* empty = Async_Param_GetWideString(block.data(), offset);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(std::memcmp(Async_Param_GetBytes(block.data(), offset), odd, 3), 0);
    EXPECT_EQ(std::u16string(Async_Param_GetWideString(block.data(), offset)), text);
    EXPECT_EQ(Async_Param_GetPointer(block.data(), offset), &value);
    // Called only to step over the last entry, so that the reading offset can be compared with the
    // size.
    Async_Param_GetBytes(block.data(), offset);
    EXPECT_EQ(offset, size);

    // A length that would not fit its 16 bits is refused when measuring.
    std::u16string tooLong(ASYNC_PARAM_MAX_BYTES / 2, u'x');
    offset = 0;
    EXPECT_EQ(Async_Param_PutWideString(nullptr, offset, tooLong.c_str()), -1);
    // The terminator counts towards the limit, which is why one character fewer is accepted.
    std::u16string longest(ASYNC_PARAM_MAX_BYTES / 2 - 1, u'x');
    EXPECT_EQ(Async_Param_PutWideString(nullptr, offset, longest.c_str()), 0);
    EXPECT_EQ(Async_Param_PutBytes(nullptr, offset, nullptr, ASYNC_PARAM_MAX_BYTES + 1), -1);
}

// Any non-zero setting reads back as 1. Both flags are put back to 0 at the end, so that tests run
// later in the same process find them clear.
TEST(ASyncFlagsTest, QuitAndAsyncDefault) {
    EXPECT_EQ(System_AsyncDefault_Get(), 0);
    System_AsyncDefault_Set(5);
    EXPECT_EQ(System_AsyncDefault_Get(), 1);
    System_AsyncDefault_Set(0);
    EXPECT_EQ(System_QuitFlag_Get(), 0);
    System_QuitFlag_Set();
    EXPECT_EQ(System_QuitFlag_Get(), 1);
    System_QuitFlag_Clear();
    EXPECT_EQ(System_QuitFlag_Get(), 0);
}

intptr_t ReturnSeven(MAIN_CALL_REQUEST*) { return 7; }

// The fatal exit writes the log into the current directory.
class ASyncLoadDeathTest : public kovra_test::EngineTest {};

TEST_F(ASyncLoadDeathTest, ARequestFromAThreadThatIsNotAWorkerEndsTheProcess) {
    // In this style the child process starts the test program anew and runs just this test, which
    // avoids forking a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so its Async_Initialize leaves this process alone. The
    // caller is the main thread, not a worker, and the child must end with code 255 and the
    // message on its error output.
    EXPECT_EXIT(
        {
            Async_Initialize(win::GetCurrentThreadId());
            MAIN_CALL_REQUEST request{};
            request.function = ReturnSeven;
            Async_MainThread_Call(&request);
        },
        ::testing::ExitedWithCode(255), "非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
}

TEST_F(ASyncLoadDeathTest, FatalFormatEndsTheProcessWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The format and its string argument are UTF-16, while the expected text is matched against
    // the bytes the child writes to its error output.
    EXPECT_EXIT(System_FatalFormat(u"%sが%d個", u"ジョブ", 12), ::testing::ExitedWithCode(255), "ジョブが12個");
}

}  // namespace
