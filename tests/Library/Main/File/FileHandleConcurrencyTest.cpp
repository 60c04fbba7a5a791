// Opening "File" handles as jobs of the asynchronous loader.
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/File/FileHandle.h"
#include "Main/SysLib/SysLib.h"

#include "Kovra.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

using namespace Kovra;

namespace {

class FileHandleLoaderTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SysLib_LoadAll();
        ASSERT_EQ(Async_Initialize(win::GetCurrentThreadId()), 0);
    }
    void TearDown() override {
        System_AsyncDefault_Set(0);
        Async_Workers_Stop();
        Async_Terminate();
        File_Handle_TerminateType();
        EngineTest::TearDown();
    }
    // Pumps like a frame loop until the queued jobs have ended (the job count is read under the
    // loader's lock, after the job has run).
    bool PumpWhileLoading(HANDLE_ID) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Async_Job_Count() != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            Async_MainThread_Pump();
            win::Sleep(1);
        }
        return true;
    }
};

TEST_F(FileHandleLoaderTest, AQueuedOpenIsRefusedUntilItsJobHasEnded) {
    std::ofstream("map.csv", std::ios::binary) << "1,2\r\n3,4\r\n";
    System_AsyncDefault_Set(1);
    for (int async : {0, 1}) {
        HANDLE_ID handle = OpenFileForReading("MAP.csv", async);
        ASSERT_GT(handle, 0);
        char buffer[64];
        if (async == 0) {
            // No worker runs yet: the open stays queued and the handle is refused.
            EXPECT_EQ(Handle_Entry_IsLoading(handle), 1);
            EXPECT_EQ(ReadFileLine(buffer, 64, handle), -1);
            EXPECT_EQ(IsFileReadAtEnd(handle), -1);
            ASSERT_EQ(Async_Workers_Start(4), 0);
        }
        ASSERT_TRUE(PumpWhileLoading(handle));
        EXPECT_EQ(ReadFileLine(buffer, 64, handle), 3);
        EXPECT_EQ(std::string(buffer), "1,2");
        EXPECT_EQ(ReadFileLine(buffer, 64, handle), 3);
        EXPECT_EQ(IsFileReadAtEnd(handle), 1);
        EXPECT_EQ(Handle_Entry_Delete(handle), 0);
    }

    // The job opens the path as it was made full when queued.
    std::filesystem::create_directory("elsewhere");
    HANDLE_ID handle = OpenFileForReading("map.csv", 0);
    ASSERT_GT(handle, 0);
    std::filesystem::current_path("elsewhere");
    ASSERT_TRUE(PumpWhileLoading(handle));
    std::filesystem::current_path(dir());
    EXPECT_EQ(IsFileReadAtEnd(handle), 0);
    Handle_Entry_Delete(handle);

    // A file that cannot be opened: the job deletes the handle.
    handle = OpenFileForReading("missing.csv", 0);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(PumpWhileLoading(handle));
    EXPECT_EQ(IsFileReadAtEnd(handle), -1);
    EXPECT_EQ(HandleTypes[HTYPE_FILE].count, 0);
}

// The main thread polls handles whose open fails on a worker: each poll is refused, none reads a
// deleted entry.
TEST_F(FileHandleLoaderTest, PollingAFailingOpenIsRefusedThroughout) {
    System_AsyncDefault_Set(1);
    ASSERT_EQ(Async_Workers_Start(4), 0);
    for (int round = 0; round < 50; ++round) {
        HANDLE_ID handle = OpenFileForReading("missing.csv", 0);
        ASSERT_GT(handle, 0);
        char buffer[16];
        while (Async_Job_Count() != 0) {
            EXPECT_EQ(IsFileReadAtEnd(handle), -1);
            EXPECT_EQ(ReadFileLine(buffer, 16, handle), -1);
            Async_MainThread_Pump();
        }
        EXPECT_EQ(IsFileReadAtEnd(handle), -1);
    }
    EXPECT_EQ(HandleTypes[HTYPE_FILE].count, 0);
}

}  // namespace
