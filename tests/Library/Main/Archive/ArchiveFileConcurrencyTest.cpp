#include "Main/Archive/ArchiveFile.h"

#include "Kovra.h"
#include "Support/EngineTest.h"
#include "kvpack/ArchivePack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

class ArchiveFileConcurrencyTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        File_Access_SetArchiveSet(&ARCHIVE_FILE_ACCESS);
        File_Access_SetTable(nullptr);
        SetArchiveFileExtension("dat");
    }
    void TearDown() override {
        Archive_Terminate();
        SetArchiveFileExtension(nullptr);
        EngineTest::TearDown();
    }
};

std::string Content(int i) { return std::string(size_t(100 + 37 * i), char('a' + i)); }

}  // namespace

// Threads opening, reading and closing files of one archive and plain files at once share the
// archive's cache record and the open-file table; every count comes back to 0.
TEST_F(ArchiveFileConcurrencyTest, OpensOfOneArchiveFromManyThreads) {
    kvpack::PackNode root;
    root.folder = true;
    for (int i = 0; i < 8; ++i) {
        kvpack::PackNode file;
        file.name = "f" + std::to_string(i);
        const std::string data = Content(i);
        file.data.assign(data.begin(), data.end());
        root.children.push_back(file);
    }
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(kvpack::PackArchive(root, kvpack::PackOptions{}, image, error)) << error;
    std::ofstream("Data.dat", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    std::filesystem::create_directory("Plain");
    std::ofstream("Plain/p") << "plain";

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 100; ++round) {
                const int i = (t + round) % 8;
                const bool plain = round % 5 == 0;
                const std::u16string path = plain ? u"Plain\\p" : u"Data\\f" + std::u16string(1, char16_t(u'0' + i));
                FileAccessHandle file = File_Access_Open(path.c_str(), 0, 1, 0);
                if (file == nullptr) {
                    ++wrong;
                    continue;
                }
                std::string got(2000, 0);
                got.resize(File_Access_Read(got.data(), 1, got.size(), file));
                if (got != (plain ? std::string("plain") : Content(i))) ++wrong;
                if (File_Access_Close(file) != 0) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(Archive_Cache_GetCount(), 1);
    EXPECT_EQ(Archive_Cache_ReleaseUnused(), 1);  // nothing references it any more: closed
    EXPECT_EQ(Archive_Cache_GetCount(), 0);
}

// Threads that each hold many plain files open at once (more than the table keeps records for,
// so records also come from the heap) get a slot of their own for each and read their own bytes;
// every slot is free again afterwards, and a closed handle stays refused.
TEST_F(ArchiveFileConcurrencyTest, PlainFilesHeldOpenByManyThreads) {
    constexpr int kThreads = 4, kHeld = 24;
    std::filesystem::create_directory("Held");
    for (int i = 0; i < kHeld; ++i) std::ofstream("Held/h" + std::to_string(i)) << Content(i % 20);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&wrong] {
            for (int round = 0; round < 20; ++round) {
                FileAccessHandle held[kHeld];
                for (int i = 0; i < kHeld; ++i) {
                    const std::string name = "Held\\h" + std::to_string(i);
                    held[i] = File_Access_Open(std::u16string(name.begin(), name.end()).c_str(), 0, 1, 0);
                    if (held[i] == nullptr) ++wrong;
                }
                for (int i = 0; i < kHeld; ++i) {
                    if (held[i] == nullptr) continue;
                    std::string got(4000, 0);
                    got.resize(File_Access_Read(got.data(), 1, got.size(), held[i]));
                    if (got != Content(i % 20)) ++wrong;
                }
                for (int i = 0; i < kHeld; ++i)
                    if (held[i] != nullptr && File_Access_Close(held[i]) != 0) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The first slot is free again: the next open takes it, and its handle closes once.
    FileAccessHandle file = File_Access_Open(u"Held\\h0", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file) & ARCHIVE_HANDLE_SLOT_MASK, 0u);
    EXPECT_EQ(File_Access_Close(file), 0);
    EXPECT_EQ(File_Access_Close(file), -1);
}
