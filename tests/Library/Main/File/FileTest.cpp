/*
 * Exercises file access from the table of functions that serves it down to real files on disk. The
 * active table and the archive lookup switch are shared by the whole process, so the fixtures that
 * change them put them back. Calls enter through the File_Access wrappers or through the slots of
 * the active table, and end in the built-in set, a caller's table or a narrow-character table
 * whose text is converted on the way. The in-memory stream and the path completion are checked on
 * their own, without files.
 */
#include "Main/File/File.h"
#include "Main/Archive/ArchiveFile.h"
#include "Main/File/FilePlain.h"
#include "Main/Windows/FileWin.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace Kovra;
namespace fs = std::filesystem;

namespace {

// Widens byte by byte, which is right for ASCII only: a Shift-JIS or UTF-8 sequence would come out
// as one unit per byte.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Keeps the low byte of each unit, so it suits only the ASCII names used as map keys and failure
// messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Makes the parent folders first, because an ofstream does not create them. The stream is a
// temporary, so the file is closed and complete on disk when this returns.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Asks through the active table, so under a narrow table it gives that table's directory,
// converted, and not the process's own.
std::u16string CurrentDirectory() {
    char16_t buffer[FILE_PATH_UNITS];
    File_Access_GetCurrentDirectory(buffer);
    return buffer;
}

// Restores the process's starting state after each test of the table switch: the archive-aware
// set with lookup on and the built-in table.
class FileAccessTableTest : public ::testing::Test {
protected:
    // The set and the switch are put back first, so that SetTable(nullptr) builds on both even
    // when a test ended with a table of its own active. The set that a test installed is a local,
    // already gone by now.
    void TearDown() override {
        File_Access_SetArchiveSet(&ARCHIVE_FILE_ACCESS);
        EnableArchiveLookup(1);
        File_Access_SetTable(nullptr);
    }
};

// Serves as a marker: the tests compare its address to see which set is active and never call it.
int64_t OtherTell(void*) { return 42; }

TEST_F(FileAccessTableTest, ArchiveLookupSwitchesOnlyTheBuiltinTable) {
    // A stand-in for the archive-aware set: the plain set with one slot of its own.
    FILE_ACCESS_TABLE archive = PLAIN_FILE_ACCESS;
    archive.Tell = OtherTell;
    File_Access_SetArchiveSet(&archive);
    EXPECT_EQ(File_Access_GetTable()->Tell, OtherTell);  // lookup is on: the archive set took over
    EXPECT_EQ(File_Access_IsBuiltinTable(), 1);

    EXPECT_EQ(EnableArchiveLookup(1), 0);  // already on: nothing changes
    EXPECT_EQ(File_Access_GetTable()->Tell, OtherTell);
    EnableArchiveLookup(0);
    EXPECT_EQ(File_Access_GetTable()->Tell, PLAIN_FILE_ACCESS.Tell);
    EXPECT_EQ(File_Access_IsBuiltinTable(), 1);
    // Switching off twice must be as harmless as switching on twice: the plain set stays in place.
    EnableArchiveLookup(0);
    EXPECT_EQ(File_Access_GetTable()->Tell, PLAIN_FILE_ACCESS.Tell);

    // A caller's table stays active across the switch; the new state applies at SetTable(null).
    EnableArchiveLookup(1);
    FILE_ACCESS_TABLE mine = PLAIN_FILE_ACCESS;
    // A lambda without captures converts to a plain function pointer. The result 7 tells this
    // Close from the built-in one.
    mine.Close = [](FileAccessHandle) { return 7; };
    File_Access_SetTable(&mine);
    mine.Close = nullptr;  // the table was copied, not kept
    EXPECT_EQ(File_Access_Close(nullptr), 7);
    EXPECT_EQ(File_Access_IsBuiltinTable(), 0);
    EnableArchiveLookup(0);
    EXPECT_EQ(File_Access_Close(nullptr), 7);
    File_Access_SetTable(nullptr);
    // Lookup was switched off while the caller's table was active, so the built-in table comes
    // back as the plain set and not as the archive set it was before.
    EXPECT_EQ(File_Access_GetTable()->Tell, PLAIN_FILE_ACCESS.Tell);

    // IdleCheck takes no part in the comparison.
    FILE_ACCESS_TABLE idle = PLAIN_FILE_ACCESS;
    // Returns 0 where the plain set returns 1, so the result below shows which slot ran.
    idle.IdleCheck = [](FileAccessHandle) { return 0; };
    File_Access_SetTable(&idle);
    EXPECT_EQ(File_Access_IsBuiltinTable(), 1);
    EXPECT_EQ(File_Access_IdleCheck(nullptr), 0);  // and the call still goes to the active slot
}

using FileMemoryStreamTest = kovra_test::EngineTest;

// Elements are 4 bytes and the data is 10: the first read gives two whole elements and stops at 8,
// the second gives the 2 bytes left and counts them as one. A plain file differs here, as it
// counts whole elements only.
TEST_F(FileMemoryStreamTest, ReadsWholeElementsThenThePartialOne) {
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MEMORY_STREAM* stream = File_MemoryStream_Create(data, sizeof data);
    ASSERT_NE(stream, nullptr);
    const STREAM_FUNCTIONS* f = File_MemoryStream_GetFunctions();
    char out[12] = {};
    EXPECT_EQ(f->Read(out, 4, 3, stream), 2u);
    EXPECT_EQ(f->Tell(stream), 8);
    EXPECT_EQ(f->Read(out, 4, 3, stream), 1u);  // the last 2 bytes count as one element
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    // Reaching the end does not set the flag; the next read, which finds nothing, does.
    EXPECT_EQ(f->Eof(stream), 0);
    EXPECT_EQ(f->Read(out, 4, 3, stream), 0u);
    EXPECT_NE(f->Eof(stream), 0);
    EXPECT_EQ(f->IdleCheck(stream), 1);

    // The rows run in order, each from the position the last one left. Origin 0 is the start, 1
    // the current position, 2 the end, and results are held within 0 and 10: 7 comes from 10 - 3,
    // then 4, then 4 + 2 = 6, then 6 - 100 is held at 0. The unknown origin 9 still returns 0, and
    // the largest offset stops at 10.
    struct Case {
        int64_t offset;
        int origin;
        int64_t position;
    } seeks[] = {
        {-5, 0, 0}, {5, 2, 10}, {-3, 2, 7}, {4, 0, 4}, {2, 1, 6}, {-100, 1, 0}, {3, 9, 0}, {INT64_MAX, 1, 10},
    };
    for (const Case& c : seeks) {
        EXPECT_EQ(f->Seek(stream, c.offset, c.origin), 0);
        EXPECT_EQ(f->Tell(stream), c.position) << c.offset << " from " << c.origin;
        EXPECT_EQ(f->Eof(stream), 0);  // every seek clears the end flag
    }
    f->Seek(stream, 3, 0);
    EXPECT_EQ(f->Read(out, 1, 5, stream), 5u);
    EXPECT_EQ(std::string(out, 5), std::string(data + 3, 5));
    EXPECT_EQ(f->Read(out, 2, 0, stream), 0u);  // nothing asked, nothing read
    EXPECT_EQ(f->Tell(stream), 8);
    EXPECT_EQ(f->Close(stream), 0);  // frees the view, not the data
}

TEST(FilePathTest, MakeFullFollowsWindowsRules) {
    struct Case {
        const char16_t* path;
        const char16_t* expected;
    } cases[] = {
        {u"data/../cg/a.png", u"C:\\Game\\cg\\a.png"},
        {u"\\tmp\\x", u"C:\\tmp\\x"},
        {u"/tmp//x/", u"C:\\tmp\\x"},
        {u"D:y", u"D:\\y"},
        {u"d:\\y\\.\\z", u"d:\\y\\z"},
        {u"..\\..\\..", u"C:"},
        {u"abc\\..", u"C:\\Game"},
        {u".\\a\\.\\b\\", u"C:\\Game\\a\\b"},
        {u"\\\\srv\\share\\a", u"\\\\srv\\share\\a"},
        {u"//srv/share", u"\\\\srv\\share"},
        {u"", u"C:\\Game"},
        {nullptr, u"C:\\Game\\"},
        {u"ab1:x", u"ab1:\\x"},  // a run of letters and digits before a colon is a drive
        {u"a-b:x", u"C:\\Game\\a-b:x"},
    };
    for (const Case& c : cases) {
        char16_t out[64];
        ASSERT_EQ(File_Path_MakeFull(c.path, out, u"C:\\Game\\", 64), 0);
        EXPECT_EQ(std::u16string(out), c.expected) << (c.path ? Narrow(c.path) : "(null)");
    }

    // Bounded: a result or a component that does not fit is refused with an empty output.
    char16_t small[12];
    // C:\Game\abcd has 12 units and needs a 13th for the terminator, so it is refused; one letter
    // less fills the buffer exactly.
    EXPECT_EQ(File_Path_MakeFull(u"abcd", small, u"C:\\Game", 12), -1);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(File_Path_MakeFull(u"abc", small, u"C:\\Game", 12), 0);
    EXPECT_EQ(std::u16string(small), u"C:\\Game\\abc");
    std::u16string longName(FILE_PATH_UNITS, u'n');
    std::u16string big(4 * FILE_PATH_UNITS, 0);
    // The output has room for four times the path limit, so the refusal comes from the length of
    // the single component.
    EXPECT_EQ(File_Path_MakeFull(longName.c_str(), big.data(), u"C:", big.size()), -1);
}

class FilePlainTest : public kovra_test::EngineTest {
protected:
    // Lookup goes off before the table is reset, so the tests below run on the plain set whatever
    // was active before.
    void SetUp() override {
        EngineTest::SetUp();
        EnableArchiveLookup(0);
        File_Access_SetTable(nullptr);
    }
    void TearDown() override {
        EnableArchiveLookup(1);
        EngineTest::TearDown();
    }
};

TEST_F(FilePlainTest, MakeFullUsesTheCurrentDirectoryOfTheVirtualDrive) {
    std::u16string here = CurrentDirectory();
    ASSERT_EQ(here.substr(0, 3), u"Z:\\");
    char16_t out[FILE_PATH_UNITS];
    // A null base means the current directory. The \"..\" is resolved in the text alone: the test
    // creates neither Data nor Map.
    ASSERT_EQ(File_Path_MakeFull(u"Data\\..\\Map\\a.csv", out, nullptr, FILE_PATH_UNITS), 0);
    EXPECT_EQ(std::u16string(out), here + u"\\Map\\a.csv");
    ASSERT_EQ(File_Path_MakeFull(u"\\etc", out, nullptr, FILE_PATH_UNITS), 0);
    EXPECT_EQ(std::u16string(out), u"Z:\\etc");
}

TEST_F(FilePlainTest, OpensReadsSeeksAndRefuses) {
    WriteBytes(dir() / "Data" / "Map.BIN", "0123456789");
    fs::create_directory(dir() / "Data" / "Folder");

    // A missing file fails in both modes without a word in the log.
    EXPECT_EQ(File_Access_Open(u"Data\\missing.bin", 0, 1, 0), nullptr);
    EXPECT_EQ(File_Access_Open(u"Data\\missing.bin", 1, 1, 1), nullptr);
    EXPECT_FALSE(fs::exists(dir() / "Log.txt"));
    EXPECT_EQ(File_Access_Open(u"Data\\Folder", 0, 1, 0), nullptr);
    EXPECT_EQ(File_Access_Open(u"Data\\Folder", 1, 1, 0), nullptr);

    FileAccessHandle file = File_Access_Open(u"data\\map.bin", 0, 1, 0);  // letter case differs
    ASSERT_NE(file, nullptr);
    char out[16] = {};
    EXPECT_EQ(File_Access_Read(out, 3, 2, file), 2u);
    EXPECT_EQ(std::string(out, 6), "012345");
    // Four bytes are left after the first six, which makes one whole element of 3; the odd byte is
    // not taken.
    EXPECT_EQ(File_Access_Read(out, 3, 5, file), 1u);  // only whole elements: "678"
    EXPECT_EQ(std::string(out, 3), "678");
    EXPECT_EQ(File_Access_Eof(file), 0);
    EXPECT_EQ(File_Access_Read(out, 3, 1, file), 0u);  // one byte left is not an element
    EXPECT_NE(File_Access_Eof(file), 0);
    // The failed read leaves the position at 9, before the odd byte, although the end flag is set.
    EXPECT_EQ(File_Access_Tell(file), 9);

    // Each row starts where the last one ended. Offsets outside the file succeed and are held at 0
    // or 10, so 10 + 2 stays 10. An unknown origin fails with -1 and leaves the position at 3.
    struct Case {
        int64_t offset;
        int origin;
        int result;
        int64_t position;
    } seeks[] = {
        {-4, 2, 0, 6}, {-100, 1, 0, 0}, {100, 0, 0, 10}, {2, 1, 0, 10}, {3, 0, 0, 3}, {1, 7, -1, 3},
    };
    for (const Case& c : seeks) {
        EXPECT_EQ(File_Access_Seek(file, c.offset, c.origin), c.result);
        EXPECT_EQ(File_Access_Tell(file), c.position);
    }
    EXPECT_EQ(File_Access_Eof(file), 0);
    EXPECT_EQ(File_Access_Read(out, 1, 4, file), 4u);
    EXPECT_EQ(std::string(out, 4), "3456");
    EXPECT_EQ(File_Access_Read(out, 0, 4, file), 0u);
    EXPECT_EQ(File_Access_IdleCheck(file), 1);
    EXPECT_EQ(File_Access_Close(file), 0);
}

TEST_F(FilePlainTest, ReadsPastFourGibibytes) {
    // The size needs more than 32 bits: cut to 32 it would be 1 GiB + 7, and a seek from the end
    // would land far from the tail.
    const uint64_t size = (uint64_t(5) << 30) + 7;
    {
        std::ofstream out("sparse.bin", std::ios::binary);
        // Seeking past the end before writing leaves a hole that reads as zeros, so file systems
        // with sparse files store only the tail. The block closes the stream before the file is
        // opened for reading.
        out.seekp(static_cast<std::streamoff>(size - 7));
        out << "tail!!!";
    }
    for (int cached : {0, 1}) {
        FileAccessHandle file = File_Access_Open(u"sparse.bin", cached, 1, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(File_Access_Seek(file, -7, 2), 0);
        EXPECT_EQ(File_Access_Tell(file), static_cast<int64_t>(size - 7));
        char out[8] = {};
        EXPECT_EQ(File_Access_Read(out, 1, 8, file), 7u);
        EXPECT_EQ(std::string(out, 7), "tail!!!");
        // The offset 2^32 lies inside the hole, so four zero bytes are expected.
        EXPECT_EQ(File_Access_Seek(file, int64_t(1) << 32, 0), 0);
        EXPECT_EQ(File_Access_Read(out, 4, 1, file), 1u);
        EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
        EXPECT_EQ(File_Access_Close(file), 0);
    }
}

TEST_F(FilePlainTest, FindListsNamesSizesFoldersAndTimes) {
    WriteBytes(dir() / "a.png", std::string(5, 'a'));
    WriteBytes(dir() / "Big.PNG", std::string(4096, 'b'));
    WriteBytes(dir() / "c.txt", "c");
    fs::create_directory(dir() / "shots.png");

    const FILE_ACCESS_TABLE* table = File_Access_GetTable();
    // A sorted map makes the comparison independent of the order in which the folder is listed.
    std::map<std::string, std::pair<uint64_t, int>> found;
    FILE_SEARCH_RESULT result;
    FileFindHandle find = table->FindFirst(u"*.png", &result);
    ASSERT_NE(find, -1);
    // FindFirst has already filled in the first match, so the body must run before FindNext
    // replaces it.
    do {
        found[Narrow(result.name)] = {result.size, result.isDirectory};
    } while (table->FindNext(find, &result) == 0);
    EXPECT_EQ(table->FindNext(find, nullptr), -1);
    EXPECT_EQ(table->FindClose(find), 0);
    // The pattern ignores letter case but names keep the case they have on disk. A folder matches
    // too, with size 0.
    EXPECT_EQ(found, (std::map<std::string, std::pair<uint64_t, int>>{
                         {"Big.PNG", {4096, 0}}, {"a.png", {5, 0}}, {"shots.png", {0, 1}}}));
    EXPECT_EQ(table->FindFirst(u"*.bmp", &result), -1);

    // Times are local: with a fixed zone the last write time is the file's own, shifted.
    const char* previous = std::getenv("TZ");
    // Copied at once, because setenv may overwrite or move the text that getenv points to. Later
    // the pointer only tells whether the variable was set at all.
    std::string saved = previous ? previous : "";
    // In POSIX notation the sign is reversed: JST-9 is nine hours ahead of UTC, so 01:02:03 UTC
    // must be reported as 10:02:03. The C library takes up the change at tzset.
    setenv("TZ", "JST-9", 1);
    tzset();
    auto when = std::chrono::sys_seconds(std::chrono::seconds(946684800 + 3723));  // 2000-01-01 01:02:03 UTC
    fs::last_write_time(dir() / "c.txt", std::chrono::file_clock::from_sys(when));
    find = table->FindFirst(u"C.TXT", &result);
    ASSERT_NE(find, -1);
    table->FindClose(find);
    EXPECT_EQ(result.lastWriteTime.year, 2000);
    EXPECT_EQ(result.lastWriteTime.month, 1);
    EXPECT_EQ(result.lastWriteTime.day, 1);
    EXPECT_EQ(result.lastWriteTime.hour, 10);
    EXPECT_EQ(result.lastWriteTime.minute, 2);
    EXPECT_EQ(result.lastWriteTime.second, 3);
    // The test sets only the last write time, so the creation time can be checked no closer than
    // this.
    EXPECT_GE(result.creationTime.year, 2000);
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(FilePlainTest, CurrentDirectoryThroughTheTable) {
    fs::create_directory(dir() / "Sub");
    std::u16string here = CurrentDirectory();
    // Success is nonzero and failure is 0, the reverse of the Open-style status calls such as Seek
    // and Close.
    EXPECT_NE(File_Access_SetCurrentDirectory(u"SUB"), 0);
    // The directory is reported with the letter case it has on disk, not the case it was asked
    // for.
    EXPECT_EQ(CurrentDirectory(), here + u"\\Sub");
    EXPECT_EQ(File_Access_SetCurrentDirectory(u"nothing"), 0);
    EXPECT_NE(File_Access_SetCurrentDirectory(here.c_str()), 0);
    char16_t buffer[FILE_PATH_UNITS];
    // The result is the length in units without the terminator.
    EXPECT_EQ(File_Access_GetCurrentDirectory(buffer), static_cast<int>(here.size()));
}

TEST_F(FilePlainTest, TemporaryFileAndWriteWrappers) {
    const char* previous = std::getenv("TMPDIR");
    std::string saved = previous ? previous : "";
    // Sends temporary files into the test's own folder, where they can be counted and read back.
    setenv("TMPDIR", dir().c_str(), 1);

    char16_t path[FILE_PATH_UNITS];
    win::HANDLE file = File_Temp_Create(path, FILE_PATH_UNITS);
    ASSERT_NE(file, nullptr);
    std::u16string full(path);
    EXPECT_EQ(full.substr(0, CurrentDirectory().size() + 4), CurrentDirectory() + u"\\tmp");
    uint32_t written = 0;
    EXPECT_EQ(File_Write_Write(file, "abcdef", 6, &written), 0);
    EXPECT_EQ(written, 6u);
    // Moves back 2 from position 6, so XY replaces ef; the underscore then replaces the a at the
    // start, which gives _bcdXY.
    EXPECT_EQ(File_Write_Seek(file, -2, 0, 1), 0);
    EXPECT_EQ(File_Write_Write(file, "XY", 2, nullptr), 0);
    EXPECT_EQ(File_Write_Seek(file, 0, 0, 0), 0);
    EXPECT_EQ(File_Write_Write(file, "_", 1, nullptr), 0);
    EXPECT_EQ(File_Write_Close(file), 0);
    EXPECT_EQ(File_Write_Close(file), -1);  // a failure is reported, not hidden

    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir())) {
        ++files;
        EXPECT_EQ(kovra_test::ReadFileBytes(entry.path()), "_bcdXY");
        // Drive Z: stands for the root of the host's file system, so the expected path is the host
        // path with the drive in front and its slashes turned.
        std::u16string expected = u"Z:" + Wide(entry.path().string());
        for (char16_t& c : expected)
            if (c == u'/') c = u'\\';
        EXPECT_EQ(full, expected);
    }
    EXPECT_EQ(files, 1);

    // No room for the path: no file is left behind.
    char16_t tiny[8];
    EXPECT_EQ(File_Temp_Create(tiny, 8), nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);

    setenv("TMPDIR", (dir() / "gone").c_str(), 1);  // not a folder: /tmp is used
    file = File_Temp_Create(path, FILE_PATH_UNITS);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::u16string(path).substr(0, 7), u"Z:\\tmp\\");
    File_Write_Close(file);
    // This file lies outside the test's folder, so the test has to delete it itself.
    EXPECT_TRUE(win::DeleteFileW(path));
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace

namespace {

// A narrow table that records what it was handed.
struct NarrowCalls {
    std::string openPath, findPattern, setDirectory;
    int opens = 0;
};
// Kept global because the table's slots are plain function pointers with no room for context. The
// test clears it before use.
NarrowCalls g_calls;

// The handle is a made-up value that is never dereferenced; NarrowClose accepts only this value,
// which proves that it comes back unchanged.
FileAccessHandle NarrowOpen(const char* path, int, int, int) {
    g_calls.openPath = path;
    ++g_calls.opens;
    return reinterpret_cast<FileAccessHandle>(0x1234);
}
int NarrowClose(FileAccessHandle file) { return file == reinterpret_cast<FileAccessHandle>(0x1234) ? 0 : -1; }
int NarrowSetDirectory(const char* path) {
    g_calls.setDirectory = path;
    return 1;
}
// The result counts bytes: 3 for the drive part and 2 for each of the three characters. The
// converted path has only 6 units.
int NarrowGetDirectory(char* buffer) {
    std::strcpy(buffer, "C:\\\x83\x66\x81\x5B\x83\x5E");  // C:\データ in Shift-JIS
    return 9;
}
FileFindHandle NarrowFindFirst(const char* pattern, FILE_SEARCH_RESULT_NARROW* result) {
    g_calls.findPattern = pattern;
    std::strcpy(result->name, "\x83\x66.png");
    result->isDirectory = 0;
    result->size = 77;
    result->lastWriteTime = DATE_TIME{2001, 2, 3, 4, 5, 6};
    return 5;
}
int NarrowFindNext(FileFindHandle, FILE_SEARCH_RESULT_NARROW* result) {
    std::memset(result->name, 'a', sizeof result->name);  // not terminated: cut to fit
    result->isDirectory = 1;
    return 0;
}

// The slots not filled in stay null, so the test calls only those it sets. Paths must reach them
// in Shift-JIS, and names must come back in UTF-16 with handle, size and time unchanged.
TEST_F(FileAccessTableTest, NarrowTablesGetConvertedPathsAndNames) {
    FILE_ACCESS_TABLE_NARROW narrow = {};
    narrow.Open = NarrowOpen;
    narrow.Close = NarrowClose;
    narrow.SetCurrentDirectory = NarrowSetDirectory;
    narrow.GetCurrentDirectory = NarrowGetDirectory;
    narrow.FindFirst = NarrowFindFirst;
    narrow.FindNext = NarrowFindNext;
    g_calls = {};
    EXPECT_EQ(File_Access_SetCharTable(&narrow), 0);
    EXPECT_EQ(File_Access_IsBuiltinTable(), 0);

    FileAccessHandle file = File_Access_Open(u"\u30C7\u30FC\u30BF\\a.png", 0, 1, 0);
    EXPECT_EQ(file, reinterpret_cast<FileAccessHandle>(0x1234));
    EXPECT_EQ(g_calls.openPath, "\x83\x66\x81\x5B\x83\x5E\\a.png");
    EXPECT_EQ(File_Access_Close(file), 0);
    EXPECT_EQ(File_Access_SetCurrentDirectory(u"\u30C7"), 1);
    EXPECT_EQ(g_calls.setDirectory, "\x83\x66");
    EXPECT_EQ(CurrentDirectory(), u"C:\\\u30C7\u30FC\u30BF");

    // A path too long for the narrow buffer is refused before the table sees it.
    std::u16string tooLong(FILE_PATH_UNITS, u'x');
    EXPECT_EQ(File_Access_Open(tooLong.c_str(), 0, 1, 0), nullptr);
    EXPECT_EQ(g_calls.opens, 1);

    FILE_SEARCH_RESULT result;
    FileFindHandle find = File_Access_GetTable()->FindFirst(u"*.png", &result);
    EXPECT_EQ(find, 5);
    EXPECT_EQ(g_calls.findPattern, "*.png");
    EXPECT_EQ(std::u16string(result.name), u"\u30C7.png");
    EXPECT_EQ(result.size, 77u);
    EXPECT_EQ(result.lastWriteTime.second, 6);
    EXPECT_EQ(File_Access_GetTable()->FindNext(find, &result), 0);
    // The unterminated name fills the result up to its last unit, which is kept for the
    // terminator.
    EXPECT_EQ(std::u16string(result.name), std::u16string(FILE_NAME_UNITS - 1, u'a'));
    EXPECT_EQ(result.isDirectory, 1);

    // Ends the use of the local narrow table and brings the built-in one back.
    EXPECT_EQ(File_Access_SetCharTable(nullptr), 0);
    EXPECT_EQ(File_Access_IsBuiltinTable(), 1);
}

}  // namespace
