/*
 * Checks that the build's archive gives back the files of game/Data byte for byte. The fixture
 * turns archive lookup on with the build's key after the base set-up and off before the base
 * tear-down. The test puts Data.dat into its own directory, walks the source tree, opens each file
 * by its game path through the engine and compares the bytes, then reads one map line through the
 * handle-based reader.
 */
#include "Kovra.h"
#include "Main/File/File.h"
#include "Support/ArchiveLookup.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace Kovra;

namespace {

const fs::path kData = fs::path(KOVRA_SOURCE_DIR) / "game" / "Data";
const fs::path kArchive = fs::path(KOVRA_BINARY_DIR) / "game" / "Data.dat";

std::string KeyText() {
    std::ifstream in(fs::path(KOVRA_BINARY_DIR) / "game-archive-key.txt");
    std::string key;
    std::getline(in, key);
    return key;
}

class DataArchiveTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        kovra_test::ArchiveLookupOn(KeyText().c_str());
    }
    void TearDown() override {
        kovra_test::ArchiveLookupOff();
        TempDirTest::TearDown();
    }
};

}  // namespace

TEST_F(DataArchiveTest, EveryFileOfTheDataReadsBackFromTheBuildsArchive) {
    ASSERT_TRUE(fs::exists(kArchive)) << "build the hollowmere_data target";
    // Only the archive stands here: nothing can come from a plain folder.
    fs::copy_file(kArchive, dir() / "Data.dat");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kData)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), kData).string();
        SCOPED_TRACE(relative);
        std::u16string path = u"Data\\";
        // Game paths use backslashes: map/stage1_1.csv is asked for as Data\map\stage1_1.csv. One
        // char becomes one UTF-16 unit, which fits ASCII names.
        for (char c : relative) path += c == '/' ? u'\\' : char16_t(c);
        FileAccessHandle file = File_Access_Open(path.c_str(), 0, 1, 0);
        ASSERT_NE(file, FileAccessHandle(0));
        std::string bytes;
        char buffer[8192];
        for (size_t n; (n = File_Access_Read(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        File_Access_Close(file);
        EXPECT_TRUE(bytes == kovra_test::ReadFileBytes(entry.path())) << "differs from the source";
        ++files;
    }
    // Pictures, floor maps and sounds; adding or removing a data file means changing this sum.
    EXPECT_EQ(files, 104 + 12 + 16);
    // The game's own read of a floor: the lines of the map file, CR LF taken off.
    HANDLE_ID map = OpenFileForReading("Data\\map\\stage1_1.csv", 0);
    ASSERT_GT(map, 0);
    char line[256];
    // Twelve cells: 13 digits and 11 commas.
    EXPECT_EQ(ReadFileLine(line, sizeof line, map), 24);
    EXPECT_STREQ(line, "5,22,5,5,5,5,5,5,5,5,5,5");
}
