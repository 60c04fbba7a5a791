// The plain set's reader threads: cached and asynchronous reads against direct ones.
#include "Main/File/File.h"
#include "Main/File/FilePlain.h"
#include "Main/Windows/FileWin.h"

#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;
namespace fs = std::filesystem;

namespace {

// The ids of the process's threads. Tests follow their own threads by id: threads of other tests
// and of the run time may come and go at any moment.
std::set<long> ThreadIds() {
    std::set<long> ids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(std::stol(task.path().filename()));
    return ids;
}

bool ThreadExists(long id) { return fs::exists("/proc/self/task/" + std::to_string(id)); }

// A thread that has signalled its end may take a moment to leave the process, longer on a busy
// machine: waits until none of the threads is left (the limit only ends a test that would hang).
bool ThreadsGone(const std::set<long>& ids) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        bool any = false;
        for (long id : ids) any = any || ThreadExists(id);
        if (!any) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class FileReaderThreadTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::mt19937 random(1234);
        data_.resize(1 << 20);
        for (char& c : data_) c = static_cast<char>(random());
        std::ofstream("random.bin", std::ios::binary).write(data_.data(), static_cast<std::streamsize>(data_.size()));
    }

    // Reads through `file` in odd-sized steps with random seeks, the same walk for every mode.
    // Now and then it waits long enough for the reader thread to read ahead.
    std::string Walk(FileAccessHandle file, bool async, bool pauses) {
        std::mt19937 random(99);
        std::string got;
        std::vector<char> buffer(70001);
        for (int step = 0; step < 120; ++step) {
            if (step % 15 == 7) {
                int64_t target = static_cast<int64_t>(random() % data_.size());
                EXPECT_EQ(PLAIN_FILE_ACCESS.Seek(file, target, 0), 0);
                got += "@" + std::to_string(target);
            }
            if (pauses && step % 40 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(130));
            size_t elementSize = 1 + random() % 7;
            size_t count = 1 + random() % (buffer.size() / elementSize);
            size_t n = PLAIN_FILE_ACCESS.Read(buffer.data(), elementSize, count, file);
            if (async) {
                while (!PLAIN_FILE_ACCESS.IdleCheck(file)) win::Sleep(0);
            }
            got.append(buffer.data(), n * elementSize);
            got += "#" + std::to_string(PLAIN_FILE_ACCESS.Tell(file));
        }
        return got;
    }

    std::string data_;
};

TEST_F(FileReaderThreadTest, DirectCachedAndAsynchronousReadsAgree) {
    FileAccessHandle direct = PLAIN_FILE_ACCESS.Open(u"random.bin", 0, 1, 0);
    ASSERT_NE(direct, nullptr);
    std::string expected = Walk(direct, false, false);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Close(direct), 0);

    struct Mode {
        int cache, async;
    } modes[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const Mode& m : modes) {
        SCOPED_TRACE("cache " + std::to_string(m.cache) + " async " + std::to_string(m.async));
        FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"RANDOM.BIN", m.cache, 1, m.async);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Walk(file, m.async, true), expected);
        EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
    }
}

TEST_F(FileReaderThreadTest, CachedReadsServeTheReadAheadAndRestartAfterASeek) {
    FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"random.bin", 1, 1, 0);
    ASSERT_NE(file, nullptr);
    std::string got(300, '\0');
    ASSERT_EQ(PLAIN_FILE_ACCESS.Read(got.data(), 100, 1, file), 1u);  // direct: the cache starts behind it
    std::this_thread::sleep_for(std::chrono::milliseconds(150));       // read-ahead fills the cache
    for (int i = 1; i < 3; ++i) ASSERT_EQ(PLAIN_FILE_ACCESS.Read(&got[100 * i], 100, 1, file), 1u);
    EXPECT_EQ(got, data_.substr(0, 300));

    // A read larger than the cache holds: the cache part, then the rest directly.
    std::string big(FILE_READER_CACHE_BYTES + 1000, '\0');
    ASSERT_EQ(PLAIN_FILE_ACCESS.Read(big.data(), big.size(), 1, file), 1u);
    EXPECT_EQ(big, data_.substr(300, big.size()));

    EXPECT_EQ(PLAIN_FILE_ACCESS.Seek(file, 5000, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(PLAIN_FILE_ACCESS.Read(got.data(), 3, 100, file), 100u);
    EXPECT_EQ(got, data_.substr(5000, 300));
    EXPECT_EQ(PLAIN_FILE_ACCESS.Seek(file, -10, 2), 0);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Read(got.data(), 4, 5, file), 2u);
    EXPECT_EQ(got.substr(0, 8), data_.substr(data_.size() - 10, 8));
    EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
}

// Small reads one after the other are served from the cache while the thread fills it behind them.
TEST_F(FileReaderThreadTest, SequentialSmallReadsRaceTheReadAheadAndGetEveryByte) {
    FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"random.bin", 1, 1, 0);
    ASSERT_NE(file, nullptr);
    std::mt19937 random(5);
    std::string got;
    std::vector<char> buffer(5000);
    for (;;) {
        size_t n = PLAIN_FILE_ACCESS.Read(buffer.data(), 1, 1 + random() % buffer.size(), file);
        if (n == 0) break;
        got.append(buffer.data(), n);
    }
    EXPECT_EQ(got, data_);
    EXPECT_NE(PLAIN_FILE_ACCESS.Eof(file), 0);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
}

// A reader that takes its time between reads gets them from the cache: the thread reads ahead
// right after the first read, and the owner's own file (its position shows what it read itself)
// is left alone.
TEST_F(FileReaderThreadTest, ASlowSequentialReaderIsServedByTheReadAhead) {
    FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"random.bin", 1, 1, 0);
    ASSERT_NE(file, nullptr);
    const auto* context = static_cast<const PLAIN_FILE_CONTEXT*>(file);
    std::string got;
    std::vector<char> buffer(4096);
    // The reader takes as long between reads as the thread needs to bring the next bytes, however
    // busy the machine (the limit only ends a test whose thread never brings them). It then reads
    // with the cache's lock held: the owner may take it again, but a reader thread caught inside
    // it by the scheduler would send that one read to the owner's own file, as it should.
    auto* reader = const_cast<FILE_READER_BLOCK*>(&context->reader);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto lockOnceNextBytesCached = [&] {
        for (;;) {
            win::EnterCriticalSection(&reader->cacheLock);
            const uint64_t from = context->position, to = std::min<uint64_t>(from + buffer.size(), data_.size());
            if (reader->cachePosition <= from && reader->cachePosition + reader->cacheFill >= to) return;
            if (std::chrono::steady_clock::now() >= until) return;
            win::LeaveCriticalSection(&reader->cacheLock);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    for (int i = 0; i < 32; ++i) {
        if (i > 0) lockOnceNextBytesCached();
        const size_t n = PLAIN_FILE_ACCESS.Read(buffer.data(), buffer.size(), 1, file);
        if (i > 0) win::LeaveCriticalSection(&reader->cacheLock);
        ASSERT_EQ(n, 1u);
        got.append(buffer.data(), buffer.size());
    }
    EXPECT_EQ(got, data_.substr(0, got.size()));
    EXPECT_LE(context->systemPosition, buffer.size());  // at most the first read, before any read-ahead
    EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
}

TEST_F(FileReaderThreadTest, AsynchronousReadReturnsAtOnceAndIdleCheckWaitsForTheData) {
    FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"random.bin", 0, 1, 1);
    ASSERT_NE(file, nullptr);
    std::string got(data_.size(), '\0');
    EXPECT_EQ(PLAIN_FILE_ACCESS.Read(got.data(), 1, got.size(), file), got.size());
    while (!PLAIN_FILE_ACCESS.IdleCheck(file)) win::Sleep(0);
    EXPECT_EQ(got, data_);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Tell(file), static_cast<int64_t>(data_.size()));
    EXPECT_EQ(PLAIN_FILE_ACCESS.Read(got.data(), 1, 1, file), 0u);
    EXPECT_NE(PLAIN_FILE_ACCESS.Eof(file), 0);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
}

TEST_F(FileReaderThreadTest, ShortReadsReportWhatArrived) {
    // The file shrinks after it was opened: the reads report the bytes that are really there.
    for (int async : {0, 1}) {
        std::ofstream("shrinks.bin", std::ios::binary) << std::string(1000, 'x');
        FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"shrinks.bin", 1, 1, async);
        ASSERT_NE(file, nullptr);
        fs::resize_file("shrinks.bin", 600);
        std::string got(1000, '\0');
        size_t n = PLAIN_FILE_ACCESS.Read(got.data(), 100, 10, file);
        while (!PLAIN_FILE_ACCESS.IdleCheck(file)) win::Sleep(0);
        if (!async) {
            EXPECT_EQ(n, 6u);
        }
        EXPECT_EQ(PLAIN_FILE_ACCESS.Tell(file), 600);
        EXPECT_NE(PLAIN_FILE_ACCESS.Eof(file), 0);
        EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
    }
    std::ofstream("direct.bin", std::ios::binary) << std::string(1000, 'y');
    FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"direct.bin", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    fs::resize_file("direct.bin", 250);
    std::string got(1000, '\0');
    EXPECT_EQ(PLAIN_FILE_ACCESS.Read(got.data(), 100, 10, file), 2u);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Tell(file), 250);
    EXPECT_NE(PLAIN_FILE_ACCESS.Eof(file), 0);
    EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
}

TEST_F(FileReaderThreadTest, ClosingEndsTheReaderThread) {
    std::set<long> readers;
    std::vector<FileAccessHandle> files;
    for (int i = 0; i < 4; ++i) {
        FileAccessHandle file = PLAIN_FILE_ACCESS.Open(u"random.bin", i % 2, 1, i / 2);
        ASSERT_NE(file, nullptr);
        files.push_back(file);
        const PLAIN_FILE_CONTEXT* context = static_cast<const PLAIN_FILE_CONTEXT*>(file);
        if (i == 0) {
            EXPECT_EQ(context->threaded, 0);  // the direct file has none
            continue;
        }
        long id = static_cast<long>(win::GetThreadId(context->reader.thread));
        EXPECT_TRUE(ThreadExists(id)) << i;
        readers.insert(id);
    }
    EXPECT_EQ(readers.size(), 3u);
    for (FileAccessHandle file : files) EXPECT_EQ(PLAIN_FILE_ACCESS.Close(file), 0);
    EXPECT_TRUE(ThreadsGone(readers));

    // A failed threaded open leaves no thread behind either: every thread that appeared during
    // the open goes away.
    std::set<long> before = ThreadIds();
    EXPECT_EQ(PLAIN_FILE_ACCESS.Open(u"missing.bin", 1, 1, 1), nullptr);
    std::set<long> appeared;
    for (long id : ThreadIds())
        if (!before.count(id)) appeared.insert(id);
    EXPECT_TRUE(ThreadsGone(appeared));
}

}  // namespace
