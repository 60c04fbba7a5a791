#include "Main/Archive/ArchiveFile.h"

#include "Kovra.h"
#include "Main/File/FileHandle.h"
#include "Main/Handle/Handle.h"
#include "Main/Base/Simd.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/ArchiveLookup.h"
#include "Support/PackTree.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Kovra;
using kvpack::PackNode;
namespace fs = std::filesystem;

namespace {


using kovra_test::PackFolder;

PackNode File(const std::string& name, const std::string& data) {
    return kovra_test::PackFile(name, data, kvpack::FileTimeFromUnix(1700000000));
}
PackNode Folder(const std::string& name, std::vector<PackNode> children) { return PackFolder(name, std::move(children)); }
std::vector<uint8_t> Pack(const PackNode& root, const char* key, int version = 5, bool compress = true) {
    return kovra_test::PackImage(root, version, key, compress);
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void WriteText(const fs::path& path, const std::string& text) { WriteBytes(path, {text.begin(), text.end()}); }

const std::string kStage = "1,2,3\r\n4,5,6\r\n" + std::string(3000, '7') + "\r\n";

// The game's layout: Data\map\stage1_1.csv and Data\cg\a.png.
PackNode DataFolder() {
    return Folder("", {Folder("map", {File("stage1_1.csv", kStage)}), Folder("cg", {File("a.png", std::string(500, 'p'))})});
}

// Every line of a file handle.
std::vector<std::string> Lines(HANDLE_ID handle) {
    std::vector<std::string> lines;
    char buffer[4096];
    for (int n; (n = ReadFileLine(buffer, sizeof(buffer), handle)) >= 0;) lines.emplace_back(buffer, size_t(n));
    return lines;
}

std::string ReadAll(FileAccessHandle file) {
    std::string out;
    char buffer[700];
    for (size_t n; (n = File_Access_Read(buffer, 1, sizeof(buffer), file)) > 0;) out.append(buffer, n);
    return out;
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class ArchiveFileTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        kovra_test::ArchiveLookupOn("Layer123");
    }
    void TearDown() override {
        kovra_test::ArchiveLookupOff();
        EngineTest::TearDown();
    }
    // The cache path of the archive that stands for a folder of the current directory.
    std::u16string ArchivePath(const char16_t* folder, const char16_t* extension = u"dat") {
        char16_t full[FILE_PATH_UNITS];
        EXPECT_EQ(Archive_Path_MakeFullUpper(folder, full), 0);
        return std::u16string(full) + u"." + extension;
    }
    int CachedIndex(const char16_t* folder) {
        int index = Archive_Cache_Open(ArchivePath(folder).c_str(), nullptr, 0, 0, 0, -1, 0, 0);
        if (index >= 0) Archive_Cache_Release(index);
        return index;
    }
};

}  // namespace

TEST_F(ArchiveFileTest, DataArchiveShadowsThePlainFolder) {
    WriteBytes("Data.dat", Pack(DataFolder(), "Layer123"));
    WriteText("Data/map/stage1_1.csv", "plain\r\n");
    WriteText("Data/map/only_plain.csv", "plain\r\n");
    WriteText("Other/x.csv", "other\r\n");

    HANDLE_ID stage = OpenFileForReading("Data\\map\\stage1_1.csv", 0);
    ASSERT_GT(stage, 0);
    EXPECT_EQ(Lines(stage), (std::vector<std::string>{"1,2,3", "4,5,6", std::string(3000, '7')}));
    EXPECT_EQ(IsFileReadAtEnd(stage), 1);
    // Inside the archive's folder only the archive counts, whatever lies beside it.
    EXPECT_EQ(OpenFileForReading("Data\\map\\only_plain.csv", 0), 0);
    // Under no archive: the plain file.
    HANDLE_ID other = OpenFileForReading("Other\\x.csv", 0);
    ASSERT_GT(other, 0);
    EXPECT_EQ(Lines(other), std::vector<std::string>{"other"});

    // Two files of one archive share its cache record; it stays cached after both close.
    const int index = CachedIndex(u"Data");
    ASSERT_GE(index, 0);
    HANDLE_ID png = OpenFileForReading("data/CG/A.png", 0);
    ASSERT_GT(png, 0);
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 2);
    Handle_Entry_Delete(stage);
    Handle_Entry_Delete(png);
    Handle_Entry_Delete(other);
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 0);
    EXPECT_EQ(Archive_Cache_GetCount(), 1);

    // The archive found last answers for its folder again.
    FileAccessHandle again = File_Access_Open(u"Data\\cg\\a.png", 0, 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ReadAll(again), std::string(500, 'p'));
    EXPECT_EQ(File_Access_Close(again), 0);
    EXPECT_EQ(File_Access_Close(again), -1);
    // Once released and gone, the folder is plain again.
    EXPECT_EQ(Archive_Cache_ReleaseUnused(), 1);
    EXPECT_EQ(Archive_Cache_GetCount(), 0);
    fs::remove("Data.dat");
    HANDLE_ID plain = OpenFileForReading("Data\\map\\stage1_1.csv", 0);
    ASSERT_GT(plain, 0);
    EXPECT_EQ(Lines(plain), std::vector<std::string>{"plain"});
}

// Files and archives that appear after a lookup found nothing are found by the next open, and a
// relative path follows the current directory however it was changed.
TEST_F(ArchiveFileTest, LaterFilesArchivesAndCurrentDirectoriesAreSeen) {
    auto content = [](const std::u16string& path) {
        FileAccessHandle file = File_Access_Open(path.c_str(), 0, 1, 0);
        if (!file) return std::string("(none)");
        std::string bytes = ReadAll(file);
        File_Access_Close(file);
        return bytes;
    };
    const std::u16string relative = u"Late\\map\\stage1_1.csv";
    const std::u16string absolute = Wide(fs::current_path().string()) + u"/Late/map/stage1_1.csv";
    for (const std::u16string& path : {relative, absolute}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(content(path), "(none)");
        EXPECT_EQ(content(path), "(none)");
    }
    WriteText("Late/map/stage1_1.csv", "plain");
    EXPECT_EQ(content(relative), "plain");
    EXPECT_EQ(content(absolute), "plain");
    WriteBytes("Late.dat", Pack(DataFolder(), "Layer123"));
    EXPECT_EQ(content(relative), kStage);
    EXPECT_EQ(content(absolute), kStage);

    WriteText("Sub/Late/map/stage1_1.csv", "sub");
    fs::current_path("Sub");
    EXPECT_EQ(content(relative), "sub");
    EXPECT_EQ(content(absolute), kStage);
    EXPECT_EQ(File_Access_SetCurrentDirectory(u".."), 0);
    EXPECT_EQ(content(relative), kStage);

    // A folder remembered to have no archive says nothing of its siblings (long names, so that the
    // folder part ends well inside the path).
    WriteText("Siblings/PlainFolderWithALongName/x.csv", "plain");
    WriteBytes("Siblings/ArchivedFolderWithALongName.dat", Pack(DataFolder(), "Layer123"));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(content(u"Siblings\\PlainFolderWithALongName\\x.csv"), "plain");
        EXPECT_EQ(content(u"Siblings\\ArchivedFolderWithALongName\\map\\stage1_1.csv"), kStage);
    }

    // A folder found to have no archive is tried again once the extension changes, or once an
    // archive for it is cached from memory.
    WriteBytes("Kva.KVA", Pack(DataFolder(), "Layer123"));
    EXPECT_EQ(content(u"Kva\\map\\stage1_1.csv"), "(none)");
    SetArchiveFileExtension(nullptr);
    EXPECT_EQ(content(u"Kva\\map\\stage1_1.csv"), kStage);
    SetArchiveFileExtension("dat");
    EXPECT_EQ(content(u"Img\\map\\stage1_1.csv"), "(none)");
    std::vector<uint8_t> image = Pack(DataFolder(), "Layer123");
    const int index = Archive_Cache_Open(ArchivePath(u"Img").c_str(), image.data(), image.size(), 1, 0, -1, 0, 0);
    ASSERT_GE(index, 0);
    EXPECT_EQ(content(u"Img\\map\\stage1_1.csv"), kStage);
    Archive_Cache_Release(index);
}

TEST_F(ArchiveFileTest, PlainFilesKeepTheCacheAndAsynchronousFlags) {
    // A plain file opened with either flag gets a reader thread of its own.
    WriteText("Other/x.csv", std::string(1000, 'x'));
    // Thread ids, not counts: threads of earlier tests may still be leaving the process.
    auto threads = [] {
        std::set<std::string> ids;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
        return ids;
    };
    struct Case { int useCache, async; size_t extraThreads; } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}};
    for (const Case& c : cases) {
        const auto before = threads();
        FileAccessHandle file = File_Access_Open(u"Other\\x.csv", c.useCache, 1, c.async);
        ASSERT_NE(file, nullptr);
        size_t appeared = 0;
        for (const std::string& id : threads()) appeared += before.count(id) == 0;
        EXPECT_EQ(appeared, c.extraThreads) << c.useCache << c.async;
        char buffer[1000];
        EXPECT_EQ(File_Access_Read(buffer, 1, sizeof(buffer), file), sizeof(buffer));
        while (File_Access_IdleCheck(file) != 1) win::Sleep(1);
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(1000, 'x'));
        EXPECT_EQ(File_Access_Close(file), 0);
    }
}

TEST_F(ArchiveFileTest, ReadSeekTellAndEofInsideAnArchive) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        WriteBytes("Data.dat", Pack(DataFolder(), "Layer123", 6, compress));
        FileAccessHandle file = File_Access_Open(u"Data\\map\\stage1_1.csv", 0, 1, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(file) & ~ARCHIVE_HANDLE_SLOT_MASK, ARCHIVE_HANDLE_FLAGS);
        const size_t half = kStage.size() / 2;
        ASSERT_EQ(File_Access_Seek(file, int64_t(half), 0), 0);
        EXPECT_EQ(File_Access_Tell(file), int64_t(half));
        std::string second = ReadAll(file);
        EXPECT_NE(File_Access_Eof(file), 0);
        ASSERT_EQ(File_Access_Seek(file, -int64_t(kStage.size()), 2), 0);
        EXPECT_EQ(File_Access_Eof(file), 0);
        // Whole elements only: 4-byte elements of what is left.
        std::string first(half, 0);
        EXPECT_EQ(File_Access_Read(first.data(), 4, half / 4, file), half / 4);
        EXPECT_EQ(first.substr(0, half / 4 * 4) + kStage.substr(half / 4 * 4, half - half / 4 * 4) + second, kStage);
        EXPECT_EQ(File_Access_Read(first.data(), 0, 5, file), 0u);
        EXPECT_EQ(File_Access_IdleCheck(file), 1);
        EXPECT_EQ(File_Access_Close(file), 0);
        Archive_Terminate();  // the next round packs another archive under the same name
    }
    // Stale handles are refused.
    EXPECT_EQ(File_Access_Tell(reinterpret_cast<FileAccessHandle>(ARCHIVE_HANDLE_FLAGS | 5)), -1);
    EXPECT_EQ(File_Access_Read(nullptr, 1, 1, reinterpret_cast<FileAccessHandle>(uintptr_t(0x1234))), 0u);
}

TEST_F(ArchiveFileTest, TheShortestFolderIsTriedFirstWithTheSetExtensionAndKey) {
    WriteBytes("Data.dat", Pack(DataFolder(), "Layer123"));
    WriteBytes("Data/map.dat", Pack(Folder("", {File("stage1_1.csv", "inner\r\n")}), "Layer123"));
    WriteBytes("Data.KVA", Pack(Folder("", {Folder("map", {File("stage1_1.csv", "kva\r\n")})}), "Layer123"));
    WriteBytes("Key.dat", Pack(Folder("", {File("k.txt", "twelve\r\n")}), "ABCDEFGHIJKL"));
    WriteText("Key/k.txt", "plain\r\n");
    const std::string sixtyFour(64, 'x');
    struct Case {
        const char* extension;
        const char* key;
        const char* path;
        std::vector<std::string> lines;
    } cases[] = {
        {"dat", "Layer123", "Data\\map\\stage1_1.csv", {"1,2,3", "4,5,6", std::string(3000, '7')}},
        {nullptr, "Layer123", "Data\\map\\stage1_1.csv", {"kva"}},
        {sixtyFour.c_str(), "Layer123", "Data\\map\\stage1_1.csv", {"kva"}},  // too long: the default again
        {"", "Layer123", "Data\\map\\stage1_1.csv", {"kva"}},
        // Only the first 12 bytes of a key text count; under another key the archive is absent.
        {"dat", "ABCDEFGHIJKLMNOPQRST", "Key\\k.txt", {"twelve"}},
        {"dat", "ABCDEFGHIJK", "Key\\k.txt", {"plain"}},
        {"dat", nullptr, "Key\\k.txt", {"plain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.extension ? c.extension : "(null)") << " " << (c.key ? c.key : "(null)"));
        SetArchiveFileExtension(c.extension);
        SetArchiveKeyText(c.key);
        HANDLE_ID handle = OpenFileForReading(c.path, 0);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(Lines(handle), c.lines);
        Handle_Entry_Delete(handle);
        Archive_Terminate();  // settings apply to archives opened afterwards
    }
}

TEST_F(ArchiveFileTest, BadArchivesAreLoggedAndTreatedAsAbsent) {
    WriteText("Data/map/stage1_1.csv", "plain\r\n");
    std::vector<uint8_t> cut = Pack(DataFolder(), "Layer123");
    cut.resize(cut.size() - 3);
    const std::vector<std::vector<uint8_t>> bad = {
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'},
        Pack(DataFolder(), "wrong key"),
        cut,
    };
    for (const auto& bytes : bad) {
        log().clear();
        WriteBytes("Data.dat", bytes);
        HANDLE_ID handle = OpenFileForReading("Data\\map\\stage1_1.csv", 0);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(Lines(handle), std::vector<std::string>{"plain"});
        Handle_Entry_Delete(handle);
        EXPECT_NE(log().raw().find(u"DATA.dat は形式が正しくないか壊れているため使用できません"), std::u16string::npos);
        EXPECT_EQ(log().raw().find(u"Layer123"), std::u16string::npos);  // the key is never logged
        EXPECT_EQ(Archive_Cache_GetCount(), 0);
    }
    // A packed file whose block is corrupt does not open; nothing stays referenced.
    std::vector<uint8_t> image = Pack(Folder("", {File("z.txt", std::string(4000, 'z'))}), "Layer123", 2);
    image[24] ^= 0x55;  // the decoded size in the file's block header (version 2: right after the header)
    WriteBytes("Z.dat", image);
    EXPECT_EQ(File_Access_Open(u"Z\\z.txt", 0, 1, 0), nullptr);
    const int index = CachedIndex(u"Z");
    ASSERT_GE(index, 0);
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 0);
    // A missing plain file under no archive: null and no message.
    log().clear();
    EXPECT_EQ(File_Access_Open(u"nothing\\here.txt", 0, 1, 0), nullptr);
    EXPECT_EQ(log().raw(), u"");
}

TEST_F(ArchiveFileTest, TheOpenFileLimitGivesItsMessage) {
    // The archive is held in memory, so that 32,768 open files need no file descriptors.
    std::vector<uint8_t> image = Pack(Folder("", {File("a.txt", "abc")}), "Layer123");
    const int index = Archive_Cache_Open(ArchivePath(u"Data").c_str(), image.data(), image.size(), 1, 0, -1, 0, 0);
    ASSERT_GE(index, 0);
    std::vector<FileAccessHandle> files;
    for (int i = 0; i < ARCHIVE_OPEN_FILE_MAX; ++i) {
        files.push_back(File_Access_Open(u"Data\\a.txt", 0, 1, 0));
        ASSERT_NE(files.back(), nullptr) << i;
    }
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), ARCHIVE_OPEN_FILE_MAX + 1);
    log().clear();
    EXPECT_EQ(File_Access_Open(u"Data\\a.txt", 0, 1, 0), nullptr);
    EXPECT_NE(log().raw().find(u"同時に開けるファイルの数が限界を超えました\r\n"), std::u16string::npos);
    // Closing one frees its slot for the next open.
    EXPECT_EQ(File_Access_Close(files[1234]), 0);
    FileAccessHandle reopened = File_Access_Open(u"Data\\a.txt", 0, 1, 0);
    EXPECT_EQ(reopened, files[1234]);
    char text[4] = {};
    EXPECT_EQ(File_Access_Read(text, 1, 3, reopened), 3u);
    EXPECT_STREQ(text, "abc");
    for (FileAccessHandle file : files) EXPECT_EQ(File_Access_Close(file), 0);
    Archive_Cache_Release(index);
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 0);
}

TEST_F(ArchiveFileTest, SearchesInsideAnArchive) {
    WriteBytes("Data.dat", Pack(DataFolder(), "Layer123"));
    const FILE_ACCESS_TABLE* table = File_Access_GetTable();
    FILE_SEARCH_RESULT result;
    FileFindHandle find = table->FindFirst(u"Data\\map\\*", &result);
    ASSERT_NE(find, -1);
    std::vector<std::u16string> names{result.name};
    while (table->FindNext(find, &result) == 0) names.push_back(result.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"stage1_1.csv"}));
    EXPECT_EQ(result.isDirectory, 0);
    EXPECT_EQ(result.size, kStage.size());
    EXPECT_EQ(result.lastWriteTime.year, 2023);
    const int index = CachedIndex(u"Data");
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 1);
    EXPECT_EQ(table->FindClose(find), 0);
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 0);

    find = table->FindFirst(u"data/*", &result);
    ASSERT_NE(find, -1);
    EXPECT_EQ(std::u16string(result.name), u".");
    ASSERT_EQ(table->FindNext(find, &result), 0);
    EXPECT_EQ(std::u16string(result.name), u"map");
    EXPECT_EQ(result.isDirectory, 1);
    table->FindClose(find);
    EXPECT_EQ(table->FindFirst(u"Data\\map\\*.png", &result), -1);
    EXPECT_EQ(Archive_Cache_GetReferenceCount(index), 0);

    // Under no archive: the file system.
    WriteText("Plain/one.txt", "1");
    find = table->FindFirst(u"Plain\\*.txt", &result);
    ASSERT_NE(find, -1);
    EXPECT_EQ(std::u16string(result.name), u"one.txt");
    EXPECT_EQ(table->FindClose(find), 0);
}

TEST_F(ArchiveFileTest, FullUpperCasedPaths) {
    char16_t current[FILE_PATH_UNITS];
    ASSERT_EQ(Archive_Access_GetCurrentDirectory(current), 0);
    std::u16string base(current);
    for (char16_t& c : base)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    struct Case {
        const char16_t* path;
        std::u16string full;
    } cases[] = {
        {u"data/../cg/a.png", base + u"\\CG\\A.PNG"},
        {u"d:y\\.\\z", u"D:\\Y\\Z"},
        {u"ab:x", base + u"\\AB:X"},  // a drive is one character
        {u"\\\\srv\\share\\f", u"\\\\SRV\\SHARE\\F"},
        {u"\\top", base.substr(0, 2) + u"\\TOP"},
        {u"..\\..\\..\\..\\..\\..\\..\\..\\..\\..", base.substr(0, 2)},
    };
    for (const Case& c : cases) {
        char16_t full[FILE_PATH_UNITS];
        ASSERT_EQ(Archive_Path_MakeFullUpper(c.path, full), 0);
        EXPECT_EQ(std::u16string(full), c.full);
    }
    std::u16string tooLong(FILE_PATH_UNITS, u'a');
    char16_t full[FILE_PATH_UNITS];
    EXPECT_EQ(Archive_Path_MakeFullUpper(tooLong.c_str(), full), -1);
    // A path no folder of which is an archive resolves to nothing.
    int index = 0;
    EXPECT_EQ(Archive_Path_Resolve(u"nothing\\here.txt", &index, nullptr), -1);
    EXPECT_EQ(Archive_Path_Resolve(tooLong.c_str(), &index, nullptr), -1);
}

// The upper-cased full path is the general full path, upper-cased, whichever way it is made: random
// paths of separators, dots, drives and non-ASCII units, short, over two of the widest steps and
// close to the length limit, without the wide steps and with each width of them.
TEST_F(ArchiveFileTest, FullUpperCasedPathsFollowTheGeneralRules) {
    char16_t current[FILE_PATH_UNITS];
    ASSERT_EQ(Archive_Access_GetCurrentDirectory(current), 0);
    auto expected = [&](const std::u16string& path, std::u16string* full) {
        char16_t out[FILE_PATH_UNITS];
        if (File_Path_MakeFullDrive(path.c_str(), out, current, FILE_PATH_UNITS, 1) != 0) return -1;
        for (char16_t* p = out; *p; ++p)
            if (*p >= u'a' && *p <= u'z') *p = char16_t(*p - 32);
        *full = out;
        return 0;
    };
    // The open's form of the same: the path as written beside it, and the last separator's place,
    // which keys the folders known to hold no archive.
    auto checkOpenForm = [&](const std::u16string& path, int result, const std::u16string& want) {
        char16_t upper[FILE_PATH_UNITS], written[FILE_PATH_UNITS], general[FILE_PATH_UNITS];
        size_t lastSeparator = SIZE_MAX;
        ASSERT_EQ(test::MakeFullForOpen(path.c_str(), upper, written, &lastSeparator), result);
        if (result != 0) return;
        EXPECT_EQ(std::u16string(upper), want);
        ASSERT_EQ(File_Path_MakeFullDrive(path.c_str(), general, current, FILE_PATH_UNITS, 1), 0);
        EXPECT_EQ(std::u16string(written), std::u16string(general));
        const size_t last = want.find_last_of(u"\\/");
        EXPECT_EQ(lastSeparator, last == std::u16string::npos ? 0 : last);
    };
    const char16_t units[] = {u'a', u'b', u'Z', u'z', u'.', u'.', u'\\', u'\\', u'/', u':', u'_', 0xE9, 0xD83D, 0xDE00};
    const char16_t* prefixes[] = {u"", u"Z:\\", u"z:", u"c:\\", u"\\", u"\\\\", u"Z:\\.", u"Z:\\\\"};
    std::mt19937 random(17);
    const size_t longest = FILE_PATH_UNITS - std::u16string(current).size();
    for (int level : {SIMD_LEVEL_SCALAR, SIMD_LEVEL_SSE2, SIMD_LEVEL_AVX2}) {
        Simd_SetLevel(level);
        for (int round = 0; round < 3000; ++round) {
            std::u16string path = prefixes[random() % std::size(prefixes)];
            // Mostly short paths; some run up to the length limit, some beyond it.
            const size_t length = round % 10 == 0 ? longest - 20 + random() % 40 : random() % 80;
            while (path.size() < length) {
                const char16_t unit = units[random() % std::size(units)];
                // Runs of letters, so that names span the wide steps.
                path += random() % 3 ? std::u16string(1 + random() % 9, unit < 0x80 && unit > u'Z' ? unit : u'k') : std::u16string(1, unit);
            }
            SCOPED_TRACE(testing::Message() << "level " << level << ", round " << round);
            std::u16string want;
            const int result = expected(path, &want);
            char16_t full[FILE_PATH_UNITS];
            ASSERT_EQ(Archive_Path_MakeFullUpper(path.c_str(), full), result);
            if (result == 0) {
                EXPECT_EQ(std::u16string(full), want);
            }
            checkOpenForm(path, result, want);
        }
        // A separator closing a step and a dot, a second separator or a slash opening the next one,
        // at each place within the first two steps of the widest width.
        for (size_t run = 1; run < 72; ++run)
            for (const char16_t* tail : {u"\\.\\b", u"\\\\b", u"\\..\\b", u"\\/b", u"\\b.c"})
                for (const char16_t* prefix : {u"Z:\\", u""}) {
                    const std::u16string path = prefix + std::u16string(run, u'a') + tail;
                    SCOPED_TRACE(testing::Message() << "level " << level << ", " << std::string(path.begin(), path.end()));
                    std::u16string want;
                    ASSERT_EQ(expected(path, &want), 0);
                    char16_t full[FILE_PATH_UNITS];
                    ASSERT_EQ(Archive_Path_MakeFullUpper(path.c_str(), full), 0);
                    EXPECT_EQ(std::u16string(full), want);
                    checkOpenForm(path, 0, want);
                }
    }
    Simd_SetLevel(Simd_GetBestLevel());
}

// Under no archive the file opened is the one named as written, the letters' case kept from
// whatever form of path it was given in (names that differ in case only are different files).
TEST_F(ArchiveFileTest, PlainFilesOpenByTheNameAsWritten) {
    WriteText("Sub/Mixed.txt", "mixed");
    WriteText("Sub/MIXED.TXT", "upper");
    WriteText("Sub/mixed.txt", "lower");
    WriteText("Sub/ALongerFolderName/ALongerFileNameThanAStep.Txt", "long");
    WriteText("Sub/ALongerFolderName/alongerfilenamethanastep.txt", "long lower");
    char16_t current[FILE_PATH_UNITS];
    ASSERT_EQ(Archive_Access_GetCurrentDirectory(current), 0);
    const std::u16string here(current);
    struct Case {
        std::u16string path;
        const char* text;
    } cases[] = {
        {u"Sub\\Mixed.txt", "mixed"},
        {u"sub\\MIXED.TXT", "upper"},
        {u"Sub/mixed.txt", "lower"},
        {u".\\Sub\\x\\..\\Mixed.txt", "mixed"},
        {here + u"\\Sub\\Mixed.txt", "mixed"},
        {here + u"\\SUB\\mixed.txt", "lower"},
        {here + u"\\Sub\\ALongerFolderName\\ALongerFileNameThanAStep.Txt", "long"},
        {u"Sub\\ALongerFolderName\\alongerfilenamethanastep.txt", "long lower"},
        {u"SUB\\ALONGERFOLDERNAME\\ALONGERFILENAMETHANASTEP.TXT", "long"},  // no exact name: the smallest folding so
        {u"Z:Sub\\Mixed.txt", "mixed"},  // from the current directory of drive Z
    };
    for (int level : {SIMD_LEVEL_SCALAR, SIMD_LEVEL_SSE2, SIMD_LEVEL_AVX2}) {
        Simd_SetLevel(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << std::string(c.path.begin(), c.path.end()));
            FileAccessHandle file = File_Access_Open(c.path.c_str(), 0, 1, 0);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(ReadAll(file), c.text);
            EXPECT_EQ(File_Access_Close(file), 0);
        }
    }
    Simd_SetLevel(Simd_GetBestLevel());
}

TEST_F(ArchiveFileTest, WholeFileArchivesInTheCache) {
    WriteBytes("Data.dat", Pack(DataFolder(), "Layer123", 5));
    for (int async : {0, 1}) {
        SCOPED_TRACE(async);
        const int index = Archive_Cache_Open(ArchivePath(u"Data").c_str(), nullptr, 0, 0, 0, -1, 1, async);
        ASSERT_GE(index, 0);
        FileAccessHandle file = File_Access_Open(u"Data\\cg\\a.png", 0, 1, 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadAll(file), std::string(500, 'p'));
        File_Access_Close(file);
        Archive_Cache_Release(index);
        Archive_Terminate();
    }
}

TEST_F(ArchiveFileTest, LifeCycle) {
    Archive_Terminate();
    EXPECT_EQ(Archive_Terminate(), -1);
    EXPECT_EQ(Archive_Initialize(), 0);
    EXPECT_EQ(Archive_Initialize(), -1);
    EXPECT_EQ(File_Access_GetTable()->Open, Archive_File_Open);
    // An archive a file still uses at the end stays open and readable.
    WriteBytes("Data.dat", Pack(DataFolder(), "Layer123"));
    FileAccessHandle file = File_Access_Open(u"Data\\cg\\a.png", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Archive_Terminate(), 0);
    EXPECT_EQ(Archive_Cache_GetCount(), 1);  // the call starts the layer again
    EXPECT_EQ(ReadAll(file), std::string(500, 'p'));
    EXPECT_EQ(File_Access_Close(file), 0);
    EXPECT_EQ(Archive_Terminate(), 0);
    Archive_Initialize();
    EXPECT_EQ(Archive_Cache_GetCount(), 0);
}
