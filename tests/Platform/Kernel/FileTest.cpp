#include "Platform/Kernel/File.h"
#include "Platform/Kernel/FileInternal.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace win;
namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string CurrentDirectory() {
    char16_t buffer[1536];
    DWORD length = GetCurrentDirectoryW(1536, buffer);
    return std::u16string(buffer, length);
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(HANDLE file) {
    std::string out;
    char block[7];  // odd-sized reads
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) out.append(block, got);
    return out;
}

class KernelFileTest : public kovra_test::TempDirTest {};

TEST_F(KernelFileTest, CurrentDirectoryIsOnTheVirtualDrive) {
    std::u16string expected = u"Z:" + Wide(dir().string());
    for (char16_t& c : expected)
        if (c == u'/') c = u'\\';
    EXPECT_EQ(CurrentDirectory(), expected);

    // Too small a buffer: the size needed, terminator included, and nothing written.
    char16_t small[4] = {u'x', 0, 0, 0};
    EXPECT_EQ(GetCurrentDirectoryW(4, small), expected.size() + 1);
    EXPECT_EQ(small[0], u'x');

    fs::create_directories(dir() / "Game" / "Data");
    EXPECT_TRUE(SetCurrentDirectoryW(u"game\\DATA"));  // letter case differs on disk
    EXPECT_EQ(fs::current_path(), dir() / "Game" / "Data");
    EXPECT_TRUE(SetCurrentDirectoryW(u"..\\.."));
    EXPECT_EQ(CurrentDirectory(), expected);
    EXPECT_FALSE(SetCurrentDirectoryW(u"missing"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    WriteBytes(dir() / "plain", "x");
    EXPECT_FALSE(SetCurrentDirectoryW(u"plain"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    EXPECT_TRUE(SetCurrentDirectoryW(u"\\"));
    EXPECT_EQ(CurrentDirectory(), u"Z:\\");
    EXPECT_TRUE(SetCurrentDirectoryW(expected.c_str()));
    EXPECT_EQ(fs::current_path(), dir());

    // A look asks for the current directory once, and again after it changes it.
    {
        FileLookScope look;
        EXPECT_EQ(CurrentDirectory(), expected);
        EXPECT_TRUE(SetCurrentDirectoryW(u"Game"));
        EXPECT_EQ(CurrentDirectory(), expected + u"\\Game");
    }
    fs::current_path(dir());
    EXPECT_EQ(CurrentDirectory(), expected);
}

TEST_F(KernelFileTest, PathsResolveAcrossFormsAndLetterCase) {
    WriteBytes(dir() / "Data" / "Sub" / "File.TXT", "content");
    std::u16string here = CurrentDirectory();
    struct Case {
        std::u16string path;
        DWORD error;  // ERROR_SUCCESS: opens the file
    } cases[] = {
        {u"Data\\Sub\\File.TXT", ERROR_SUCCESS},
        {u"data/sub/file.txt", ERROR_SUCCESS},
        {u"DATA\\.\\x\\..\\SUB\\FILE.txt", ERROR_SUCCESS},
        {here + u"\\data\\Sub\\file.txt", ERROR_SUCCESS},
        {u"z:" + here.substr(2) + u"\\Data\\Sub\\File.TXT", ERROR_SUCCESS},
        {u"Z:Data\\Sub\\File.TXT", ERROR_SUCCESS},  // drive-relative: from the current directory
        {here.substr(2) + u"\\Data\\Sub\\File.TXT", ERROR_SUCCESS},  // root-relative
        {u"Z:\\..\\..\\" + here.substr(3) + u"\\Data\\Sub\\File.TXT", ERROR_SUCCESS},  // ".." stops at the root
        {u"Data\\Sub\\Missing.txt", ERROR_FILE_NOT_FOUND},
        {u"Data\\Nope\\File.TXT", ERROR_PATH_NOT_FOUND},
        {u"Data\\Sub\\File.TXT\\x", ERROR_PATH_NOT_FOUND},
        {u"Data\\Sub", ERROR_ACCESS_DENIED},  // a directory is not a file
        {u"C:\\Data\\Sub\\File.TXT", ERROR_PATH_NOT_FOUND},  // only drive Z exists
        {u"\\\\server\\share\\File.TXT", ERROR_BAD_NETPATH},
        {u"Data\\Sub\\F*.TXT", ERROR_INVALID_NAME},
        {u"Data\\Sub\\LongerThanEight*.TXT", ERROR_INVALID_NAME},  // refused past a whole step
        {u"Data\\Sub\\LongerThanEightUnits\\..\\File.TXT", ERROR_SUCCESS},
        {u"Data\\Sub\\File.TXT\\", ERROR_SUCCESS},  // a separator at the end names nothing more
        {u"Data\\Sub\\", ERROR_ACCESS_DENIED},
        {u"", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        HANDLE file = CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(ReadAll(file), "content");
            EXPECT_TRUE(CloseHandle(file));
        } else {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Names on disk are UTF-8.
    HANDLE file = CreateFileW(u"Data\\日本語.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(dir() / "Data" / u8"日本語.txt"));
    file = CreateFileW(u"Data\\ab日c.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(dir() / "Data" / u8"ab日c.txt"));
    file = CreateFileW(u"Data\\abcdefghijk日本.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(dir() / "Data" / u8"abcdefghijk日本.txt"));
}

// The path parse's wide steps (SSE2 and AVX2) give what its one-unit loop gives: random paths of letters, dots,
// separators, refused and control characters and non-ASCII units, placed at every offset of a
// 16-byte step and up against the end of a page (the steps stop short of it), absolute and
// relative. The wide length agrees with the plain one at the same places.
TEST_F(KernelFileTest, PathStepsAgreeWithTheirOneUnitLoop) {
    const char16_t units[] = {u'a', u'Q', u'z', u'0', u' ', u'~', u'.', u'.', u'\\', u'\\', u'/', u':', u'*', u'?',
                              u'<', u'|', u'"', 0x1F, 0x7F, 0x80, 0xE9, 0x65E5, 0xD83D, 0xDE00, 0xFFFF};
    const char16_t* prefixes[] = {u"", u"Z:\\", u"z:", u"\\", u"Z:\\a\\", u"C:\\", u"\\\\"};
    // A page and the one after it; texts are placed to end just before the page's end.
    std::vector<char16_t> space(2 * 4096 + 64);
    char16_t* const page = reinterpret_cast<char16_t*>((reinterpret_cast<uintptr_t>(space.data()) + 4095) & ~uintptr_t(4095));
    std::mt19937 random(29);
    for (int round = 0; round < 4000; ++round) {
        std::u16string path = prefixes[random() % std::size(prefixes)];
        const size_t length = random() % 110;
        while (path.size() < length) {
            const char16_t unit = units[random() % std::size(units)];
            // Mostly runs of plain letters, so that whole steps pass before a rule applies.
            path += random() % 3 ? std::u16string(1 + random() % 11, u'k') : std::u16string(1, unit);
        }
        const size_t n = path.size() + 1;
        char16_t* at = round % 2 ? page + 2048 - n : page + 64 + random() % 8;
        std::copy(path.c_str(), path.c_str() + n, at);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_EQ(detail::WideLength(at), path.size());
        std::string plain;
        detail::SetPathStepsLevel(0);
        SetLastError(ERROR_SUCCESS);
        const bool plainParsed = detail::ParsePath(at, &plain);
        const DWORD plainError = GetLastError();
        for (int level : {1, 2}) {  // SSE2, then AVX2 where the processor has it
            SCOPED_TRACE(level);
            std::string wide;
            detail::SetPathStepsLevel(level);
            SetLastError(ERROR_SUCCESS);
            ASSERT_EQ(detail::ParsePath(at, &wide), plainParsed);
            EXPECT_EQ(GetLastError(), plainError);
            if (plainParsed) {
                EXPECT_EQ(wide, plain);
            }
            // The open's copy of plain names into a bounded buffer gives the same host path
            // when it takes the path, and writes nothing at or past its room.
            const size_t room = 2 + random() % 100;
            std::vector<char> out(room + 32, '\x55');
            if (detail::PlainHostPath(at, out.data(), room)) {
                EXPECT_TRUE(plainParsed);
                EXPECT_EQ(std::string(out.data()), plain);
            }
            EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(room), out.end(), '\x55'), 32);
        }
        detail::SetPathStepsLevel(-1);
    }
}

// A path of plain names under the root takes the open's short way wherever it lies: up against a
// page's end or across it, where the wide steps stop, and in a room just large enough.
TEST_F(KernelFileTest, PlainHostPathTakesPlainNamesAnywhere) {
    const std::u16string path = u"Z:\\tmp\\kovra-small-files-7141\\file12.dat";
    const std::string host = "/tmp/kovra-small-files-7141/file12.dat";
    std::vector<char16_t> space(2 * 4096 + 64);
    char16_t* const page = reinterpret_cast<char16_t*>((reinterpret_cast<uintptr_t>(space.data()) + 4095) & ~uintptr_t(4095));
    for (int level : {1, 2}) {
        detail::SetPathStepsLevel(level);
        for (size_t back = 1; back <= path.size() + 80; ++back) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", starts " << back << " units before a page");
            char16_t* at = page + 2048 - back;
            std::copy(path.c_str(), path.c_str() + path.size() + 1, at);
            for (size_t room : {host.size() + 1, host.size() + 40}) {
                std::vector<char> out(room + 32, '\x55');
                ASSERT_TRUE(detail::PlainHostPath(at, out.data(), room));
                EXPECT_EQ(std::string(out.data()), host);
                EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(room), out.end(), '\x55'), 32);
            }
            std::vector<char> small(host.size() + 32, '\x55');
            EXPECT_FALSE(detail::PlainHostPath(at, small.data(), host.size()));
        }
    }
    detail::SetPathStepsLevel(-1);
}

// Names found without regard to case follow a folder's changes, also once the folder has settled
// and its listing is kept.
TEST_F(KernelFileTest, LetterCaseLookupsSeeNamesAddedAndRemoved) {
    WriteBytes(dir() / "Old" / "Alpha.txt", "a");
    auto opens = [](const char16_t* path) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
    };
    for (int round = 0; round < 2; ++round) {  // a fresh folder, then a settled one
        if (round == 1) Sleep(300);
        SCOPED_TRACE(round);
        EXPECT_TRUE(opens(u"OLD/ALPHA.TXT"));
        EXPECT_FALSE(opens(u"OLD/BETA.TXT"));
        WriteBytes(dir() / "Old" / "Beta.txt", "b");
        EXPECT_TRUE(opens(u"OLD/BETA.TXT"));
        fs::remove(dir() / "Old" / "Beta.txt");
        EXPECT_FALSE(opens(u"OLD/BETA.TXT"));
    }
}

// Listings kept for folders below one that is renamed away and replaced are not used for the
// new folders; of names that fold alike the smallest in byte
// order is taken, a name as written before either.
TEST_F(KernelFileTest, LetterCaseLookupsFollowFoldersReplacedAboveThem) {
    auto content = [](const char16_t* path) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::string("(none)");
        std::string bytes = ReadAll(file);
        CloseHandle(file);
        return bytes;
    };
    WriteBytes(dir() / "Top" / "Mid" / "Old.txt", "old");
    EXPECT_EQ(content(u"TOP/MID/OLD.TXT"), "old");
    fs::rename(dir() / "Top", dir() / "Gone");
    WriteBytes(dir() / "Top" / "Mid" / "New.txt", "new");
    EXPECT_EQ(content(u"TOP/MID/NEW.TXT"), "new");
    EXPECT_EQ(content(u"TOP/MID/OLD.TXT"), "(none)");
    WriteBytes(dir() / "Top" / "Mid" / "NEW.TXT", "upper");
    WriteBytes(dir() / "Top" / "Mid" / "new.txt", "lower");
    EXPECT_EQ(content(u"top/MID/New.TXT"), "upper");
    EXPECT_EQ(content(u"top/MID/New.txt"), "new");
    fs::remove(dir() / "Top" / "Mid" / "NEW.TXT");
    EXPECT_EQ(content(u"top/MID/New.TXT"), "new");
}

// Names that come and go in a kept folder are taken into its listing one by one: the names that
// stay are still found, a folder made there is gone into, a folder renamed there leads to its new
// name only (the listings below the old one are dropped), and a file replaced by a folder of its
// name is that folder.
TEST_F(KernelFileTest, KeptListingsFollowEachNameThatChanges) {
    auto content = [](const char16_t* path) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::string("(none)");
        std::string bytes = ReadAll(file);
        CloseHandle(file);
        return bytes;
    };
    WriteBytes(dir() / "Busy" / "Stay.txt", "stay");
    WriteBytes(dir() / "Busy" / "Sub" / "Inner.txt", "inner");
    EXPECT_EQ(content(u"BUSY/STAY.TXT"), "stay");
    EXPECT_EQ(content(u"BUSY/SUB/INNER.TXT"), "inner");
    for (int i = 0; i < 20; ++i) WriteBytes(dir() / "Busy" / ("Other" + std::to_string(i)), "o");
    fs::create_directories(dir() / "Busy" / "Made");
    WriteBytes(dir() / "Busy" / "Made" / "Deep.txt", "deep");
    EXPECT_EQ(content(u"busy/made/DEEP.TXT"), "deep");
    EXPECT_EQ(content(u"BUSY/STAY.TXT"), "stay");
    EXPECT_EQ(content(u"busy/OTHER7"), "o");
    EXPECT_EQ(content(u"busy/SUB/inner.txt"), "inner");
    fs::rename(dir() / "Busy" / "Sub", dir() / "Busy" / "Moved");
    EXPECT_EQ(content(u"BUSY/SUB/INNER.TXT"), "(none)");
    EXPECT_EQ(content(u"BUSY/MOVED/INNER.TXT"), "inner");
    fs::remove(dir() / "Busy" / "Stay.txt");
    WriteBytes(dir() / "Busy" / "Stay.txt" / "In.txt", "in");
    EXPECT_EQ(content(u"BUSY/STAY.TXT"), "(none)");  // a folder is no file
    EXPECT_EQ(content(u"busy/stay.TXT/IN.TXT"), "in");
    fs::remove_all(dir() / "Busy" / "Made");
    EXPECT_EQ(content(u"busy/made/DEEP.TXT"), "(none)");
}

// A path that names nothing is told without an open, and a name that appears or goes is seen
// by the next look (the first lookup of a look reads the changes reported since the last one).
TEST_F(KernelFileTest, MissingPathsFollowChangesBetweenLooks) {
    fs::create_directories(dir() / "Folder");
    const std::u16string absolute = CurrentDirectory() + u"\\FOLDER\\NAME.DAT";
    SetLastError(12345);
    for (int round = 0; round < 2; ++round) {  // answered afresh, then from what was kept
        SCOPED_TRACE(round);
        EXPECT_TRUE(PathIsMissing(absolute.c_str()));
        EXPECT_TRUE(PathIsMissing(u"folder\\name.dat"));
        EXPECT_TRUE(PathIsMissing(u"Nothing\\name.dat"));
        EXPECT_FALSE(PathIsMissing(u"FOLDER"));
    }
    WriteBytes(dir() / "Folder" / "name.dat", "x");
    {
        FileLookScope look;
        EXPECT_FALSE(PathIsMissing(absolute.c_str()));
        EXPECT_FALSE(PathIsMissing(u"folder\\name.dat"));
    }
    EXPECT_TRUE(PathIsMissing(u"Folder\\NAME.DAT\\below"));  // under a file
    fs::remove(dir() / "Folder" / "name.dat");
    EXPECT_TRUE(PathIsMissing(absolute.c_str()));
    EXPECT_TRUE(PathIsMissing(u"C:\\Folder\\name.dat"));  // only drive Z exists
    EXPECT_EQ(GetLastError(), 12345u);

    // The size comes with the open of a file outside the handle table; reads, seeks and the
    // close work on it, and a folder does not open.
    std::string bytes(70000, 's');
    bytes[69999] = 'e';
    WriteBytes(dir() / "Folder" / "Sized.bin", bytes);
    uint64_t size = 0;
    READ_ONLY_FILE file{};
    ASSERT_TRUE(OpenReadOnlyFileW(u"folder\\sized.BIN", &file, &size));
    EXPECT_EQ(size, 70000u);
    std::string read(80000, 0);
    EXPECT_EQ(ReadReadOnlyFile(file, read.data(), read.size()), 70000u);
    EXPECT_EQ(read.substr(0, 70000), bytes);
    EXPECT_EQ(ReadReadOnlyFile(file, read.data(), 1), 0u);
    ASSERT_TRUE(SeekReadOnlyFile(file, 69999));
    EXPECT_EQ(ReadReadOnlyFile(file, read.data(), 2), 1u);
    EXPECT_EQ(read[0], 'e');
    EXPECT_TRUE(CloseReadOnlyFile(&file));
    EXPECT_EQ(file.held, 0);
    EXPECT_FALSE(CloseReadOnlyFile(&file));
    EXPECT_FALSE(OpenReadOnlyFileW(u"Folder", &file, &size));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(OpenReadOnlyFileW((CurrentDirectory() + u"\\Folder").c_str(), &file, &size));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(file.held, 0);
}

// The count of kept answers moves once a change in a kept listing is read, which the next look
// does; a look reads the changes once, however often it asks. The look begins before the listing
// is kept: a change reported while it runs (such as the late report of a folder an earlier test
// removed at this path, which drops the listings below it) then waits for the next look, which
// also reads this test's own change.
TEST_F(KernelFileTest, AnswersGenerationMovesWithReportedChanges) {
    fs::create_directories(dir() / "Kept");
    const std::u16string absolute = CurrentDirectory() + u"\\KEPT\\NAME.DAT";
    uint64_t before = 0;
    {
        FileLookScope look;
        before = PathAnswersGeneration();
        bool lasting = false;
        EXPECT_TRUE(PathIsMissing(absolute.c_str(), &lasting));
        if (!lasting) GTEST_SKIP() << "no folder listings are kept here";
        WriteBytes(dir() / "Kept" / "name.dat", "x");
        EXPECT_EQ(PathAnswersGeneration(), before);
    }
    EXPECT_NE(PathAnswersGeneration(), before);
    EXPECT_FALSE(PathIsMissing(absolute.c_str()));
}

// Closed file objects are used again for later opens: a closed file's handle stays refused, and
// each open reads its own file.
TEST_F(KernelFileTest, ClosedFilesStayClosedWhenTheirObjectsServeLaterOpens) {
    WriteBytes(dir() / "a.txt", "first");
    WriteBytes(dir() / "b.txt", "second");
    HANDLE first = CreateFileW(u"a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(first));
    for (int round = 0; round < 20; ++round) {
        HANDLE second = CreateFileW(u"b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetFileSize(second, nullptr), 6u);
        char byte = 0;
        DWORD got = 1;
        EXPECT_FALSE(ReadFile(first, &byte, 1, &got, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(ReadAll(second), "second");
        EXPECT_FALSE(CloseHandle(first));
        EXPECT_TRUE(CloseHandle(second));
    }
}

TEST_F(KernelFileTest, CreationDispositions) {
    auto open = [](DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileW(u"f.bin", access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    EXPECT_EQ(open(OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE file = open(CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "hello", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    CloseHandle(file);

    EXPECT_EQ(open(CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    file = open(OPEN_ALWAYS);  // keeps the content, says it was there
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 5u);
    EXPECT_TRUE(WriteFile(file, "!", 1, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(kovra_test::ReadFileBytes("f.bin"), "hello!");

    file = open(CREATE_ALWAYS);  // empties it
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);

    file = CreateFileW(u"new.bin", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Access is what was asked for.
    char byte;
    DWORD got = 1;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(file));
    // A closed handle is refused afterwards.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_FALSE(ReadFile(file, &byte, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    fs::create_directory("folder");
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING}) {
        HANDLE folder = CreateFileW(u"FOLDER", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
        EXPECT_EQ(folder, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(fs::is_directory("folder"));
}

TEST_F(KernelFileTest, PointerMovesAndSixtyFourBitPositions) {
    HANDLE file = CreateFileW(u"big.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_CURRENT), 6u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 16, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "6789");
    ASSERT_TRUE(ReadFile(file, buffer, 16, &n, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);  // unchanged

    // Past 4 GiB: a sparse file, written behind the hole.
    LONG high = 1;
    DWORD low = SetFilePointer(file, 16, &high, FILE_BEGIN);
    EXPECT_EQ(low, 16u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(WriteFile(file, "end", 3, &n, nullptr));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 19u);
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, (int64_t(1) << 32) + 19);
    // Without a high part the new position must fit in 32 bits.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    LARGE_INTEGER where{}, move{};
    move.QuadPart = -3;
    ASSERT_TRUE(SetFilePointerEx(file, move, &where, FILE_END));
    EXPECT_EQ(where.QuadPart, (int64_t(1) << 32) + 16);
    ASSERT_TRUE(ReadFile(file, buffer, 16, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "end");
    CloseHandle(file);
}

TEST_F(KernelFileTest, DeleteAndAttributes) {
    WriteBytes(dir() / "Gone.txt", "x");
    fs::create_directory("Dir");
    EXPECT_EQ(GetFileAttributesW(u"gone.TXT") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesW(u"dir") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"none"), INVALID_FILE_ATTRIBUTES);

    EXPECT_TRUE(DeleteFileW(u"GONE.txt"));
    EXPECT_FALSE(fs::exists("Gone.txt"));
    EXPECT_FALSE(DeleteFileW(u"Gone.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(u"Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory("Dir"));
}

TEST_F(KernelFileTest, FindListsMatchingNamesSizesAndFolders) {
    WriteBytes(dir() / "a.png", std::string(3, 'a'));
    WriteBytes(dir() / "B.PNG", std::string(70000, 'b'));
    WriteBytes(dir() / "c.txt", "c");
    WriteBytes(dir() / "ab.png.txt", "d");
    fs::create_directory(dir() / "folder.png");
    WriteBytes(dir() / "sub" / "x1.png", "xx");

    auto list = [](const char16_t* pattern) {
        std::map<std::string, std::pair<uint64_t, bool>> found;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) return found;
        do {
            std::u16string name(data.cFileName);
            found[std::string(name.begin(), name.end())] = {
                (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
        } while (FindNextFileW(find, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(find));
        return found;
    };
    using Listing = std::map<std::string, std::pair<uint64_t, bool>>;
    EXPECT_EQ(list(u"*.png"), (Listing{{"B.PNG", {70000, false}}, {"a.png", {3, false}}, {"folder.png", {0, true}}}));
    EXPECT_EQ(list(u"?.PnG"), (Listing{{"B.PNG", {70000, false}}, {"a.png", {3, false}}}));
    EXPECT_EQ(list(u"SUB\\*"), (Listing{{".", {0, true}}, {"..", {0, true}}, {"x1.png", {2, false}}}));
    EXPECT_EQ(list(u"*.*").size(), 8u);  // every name, "." and ".." included
    EXPECT_EQ(list(u"c.txt"), (Listing{{"c.txt", {1, false}}}));

    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(u"*.bmp", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"nowhere\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // The times are the file's: a last write time set on disk comes back.
    HANDLE find = FindFirstFileW(u"c.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    auto written = fs::last_write_time(dir() / "c.txt");
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
    uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(int64_t(ticks / 10000000) - 11644473600LL, seconds);
}

TEST(KernelFileTimeTest, ConvertsToCalendarAndLocalTime) {
    struct Case {
        uint64_t ticks;
        SYSTEMTIME expected;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},  // a Monday
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {125911584000000000ull + 10000ull * (((31ull + 29) * 86400 + 3661) * 1000 + 5),
         {2000, 3, 3, 1, 1, 1, 1, 5}},  // 2000-03-01 01:01:01.005 UTC, leap year, a Wednesday
    };
    for (const Case& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(st.wYear, c.expected.wYear);
        EXPECT_EQ(st.wMonth, c.expected.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.expected.wDay);
        EXPECT_EQ(st.wHour, c.expected.wHour);
        EXPECT_EQ(st.wMinute, c.expected.wMinute);
        EXPECT_EQ(st.wSecond, c.expected.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds);
    }

    const char* previous = std::getenv("TZ");
    std::string saved = previous ? previous : "";
    setenv("TZ", "JST-9", 1);
    tzset();
    uint64_t ticks = 125911584000000000ull;  // 2000-01-01 00:00 UTC
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local{};
    EXPECT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    SYSTEMTIME st{};
    FileTimeToSystemTime(&local, &st);
    EXPECT_EQ(st.wHour, 9);
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(KernelFileTest, TemporaryFiles) {
    const char* previous = std::getenv("TMPDIR");
    std::string saved = previous ? previous : "";
    setenv("TMPDIR", dir().c_str(), 1);

    char16_t folder[256];
    DWORD length = GetTempPathW(256, folder);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::u16string(folder, length), CurrentDirectory() + u"\\");

    char16_t name[MAX_PATH];
    UINT first = GetTempFileNameW(folder, u"tmpx", 0, name);
    UINT second = GetTempFileNameW(folder, u"tmpx", 0, name);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir())) {
        std::string leaf = entry.path().filename().string();
        EXPECT_EQ(leaf.rfind("tmp", 0), 0u);
        EXPECT_EQ(leaf.substr(leaf.size() - 4), ".tmp");
        EXPECT_EQ(fs::file_size(entry.path()), 0u);
        ++files;
    }
    EXPECT_EQ(files, 2);
    // A given number only forms the name.
    EXPECT_EQ(GetTempFileNameW(u"Z:\\x", u"ab", 0x1F, name), 0x1Fu);
    EXPECT_EQ(std::u16string(name), u"Z:\\x\\ab1F.tmp");
    EXPECT_EQ(GetTempFileNameW(u"Z:\\no\\such\\folder", u"tmp", 0, name), 0u);

    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
