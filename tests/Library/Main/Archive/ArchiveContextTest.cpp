/*
 * Checks an archive context against images held in memory: opening them in each mode, finding
 * files, walking folders, scrambling file contents, splitting paths and searching by pattern. The
 * images come from one small tree built by Image, so the expected paths, sizes and texts refer to
 * that tree. A context is cleared before its first open, and a successful open is followed by a
 * close while the image vector still lives, since the context may point into it. The context also
 * holds the current folder, where relative lookups and searches start, so the order of walks and
 * lookups matters.
 */
#include "Main/Archive/ArchiveContext.h"

#include "Support/PackTree.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using kvpack::PackNode;

namespace {

// The fixed time 77 is what the search test expects back as lastWriteTime.
PackNode File(const std::string& name, const std::string& data) { return kovra_test::PackFile(name, data, 77); }
using kovra_test::PackFolder;
PackNode Folder(const std::string& name, std::vector<PackNode> children) { return PackFolder(name, std::move(children)); }

// The tree has a file named like a folder (CG), an empty folder (sub), a 7-byte text short enough
// to compare whole, and long runs of one letter that pack well. Changing a name, a size or the
// order of children changes what the tests below expect.
std::vector<uint8_t> Image(int version, const char* key = "ctx") {
    const PackNode root = Folder("", {File("CG", "not a folder"), File("Top.txt", std::string(300, 't')),
                                      Folder("map", {File("stage1_1.csv", "1,2,3\r\n"), Folder("sub", {}),
                                                     File("a.png", std::string(2000, 'a'))})});
    return kovra_test::PackImage(root, version, key);
}

std::vector<std::string> List(ARCHIVE_CONTEXT* c, const char* pattern) {
    std::vector<std::string> names;
    ARCHIVE_FIND_ITEM item;
    ARCHIVE_FIND_STATE* state = Archive_Find_First(c, pattern, &item);
    if (state == nullptr) return names;
    // Archive_Find_First has already filled item, so it is recorded before the first
    // Archive_Find_Next. Folders get a trailing slash to tell them from files: sub becomes "sub/".
    do names.push_back(reinterpret_cast<const char*>(item.name) + std::string(item.isDirectory ? "/" : ""));
    while (Archive_Find_Next(state, &item) == 0);
    Archive_Find_Close(state);
    return names;
}

}  // namespace

using ArchiveContext = kovra_test::EngineTest;

TEST_F(ArchiveContext, ImageModesOpenAndAnInPlaceImageIsRestoredAtClose) {
    for (int version = 1; version <= 6; ++version) {
        for (int mode = 0; mode < 3; ++mode) {  // own copy, in place, left scrambled
            SCOPED_TRACE(testing::Message() << "version " << version << " mode " << mode);
            const std::vector<uint8_t> original = Image(version);
            std::vector<uint8_t> image = original;
            ARCHIVE_CONTEXT c;
            Archive_Context_Clear(&c);
            // Mode 0 asks for a copy, mode 2 asks for the bytes to stay scrambled, and mode 1 sets
            // neither flag, so the caller's buffer is unscrambled where it lies.
            ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), mode == 0, mode == 2, "ctx", u"x.dat"), 0);
            // A context that is already open refuses a second open and keeps its first image,
            // which the checks below go on using.
            EXPECT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 0, 0, "ctx", nullptr), -1);
            EXPECT_EQ(mode != 0, Archive_Memory_GetImage(&c) == image.data());
            EXPECT_EQ(mode == 1, image != original);
            ARCHIVE_ENTRY e;
            // Version 6 has a lookup of its own; versions 1 to 5 share the other. The one that
            // doesn't fit the image's version answers -1 even for a path that exists.
            const auto find = version == 6 ? Archive_Entry_FindV6 : Archive_Entry_FindV1;
            const auto otherGeneration = version == 6 ? Archive_Entry_FindV1 : Archive_Entry_FindV6;
            ASSERT_EQ(find(&c, "MAP\\Stage1_1.CSV", &e), 0);
            EXPECT_EQ(otherGeneration(&c, "MAP\\Stage1_1.CSV", &e), -1);
            EXPECT_EQ(e.size, 7u);
            uint64_t offset = 0, size = 0;
            ASSERT_EQ(Archive_GetFileLocation(&c, 1252, "map/stage1_1.csv", &offset, &size), 0);
            EXPECT_EQ(size, 7u);
            // In mode 2 c.image still holds scrambled bytes, so only the location can be checked,
            // not the text.
            if (mode != 2) { EXPECT_EQ(std::string(reinterpret_cast<char*>(c.image + offset), 7), "1,2,3\r\n"); }
            Archive_Context_Close(&c);
            EXPECT_EQ(image, original);
            EXPECT_EQ(c.image, nullptr);
        }
    }
}

TEST_F(ArchiveContext, RefusedImagesLeaveTheContextEmptyAndTheImageAsGiven) {
    std::vector<uint8_t> image = Image(5);
    const std::vector<uint8_t> original = image;
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    EXPECT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 0, 0, "wrong", nullptr), -1);
    EXPECT_EQ(Archive_OpenMemoryImage(&c, image.data(), 20, 0, 0, "ctx", nullptr), -1);
    // The last byte of the index is the root's first-entry field: point it far away.
    image.back() ^= 0x40;
    EXPECT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 0, 0, "ctx", nullptr), -1);
    image = original;
    // Version 7 under the right key.
    uint8_t key[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive("ctx", key);
    // key[2] appears twice and cancels out, leaving 5 ^ 7 = 2. With XOR scrambling, flipping a bit
    // of the stored byte flips the same bit of the plain one, so version 5 reads as 5 ^ 2 = 7
    // whatever the key is.
    image[2] ^= key[2] ^ 5 ^ 7 ^ key[2];
    EXPECT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 0, 0, "ctx", nullptr), -1);
    EXPECT_EQ(c.image, nullptr);
    // The same XOR with 2 undoes the version change, so the comparison shows whether the refused
    // open left the other bytes as they were.
    image[2] ^= 5 ^ 7;
    EXPECT_EQ(image, original);
}

TEST_F(ArchiveContext, LookupOfFilesAndFolders) {
    std::vector<uint8_t> image = Image(2);
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 1, 0, "ctx", nullptr), 0);
    ARCHIVE_ENTRY e;
    struct Case { const char* path; int found; };
    const Case cases[] = {
        {"top.txt", 0}, {"\\map\\a.png", 0}, {"map//a.png", -1}, {"map//Top.txt", 0} /* a doubled separator restarts at the root */, {"map", -1}, {"map\\", -1}, {"map\\sub", -1},
        {"CG\\A.PNG", -1}, {"nothere\\a.png", -1}, {"map\\nothere", -1}, {"a.png", -1},
    };
    // The current folder is still the root here, so a bare "a.png" isn't found. "map" and
    // "map\sub" fail because this lookup finds files only, and "CG\A.PNG" because CG is a file.
    for (const Case& k : cases) EXPECT_EQ(Archive_Entry_FindV1(&c, k.path, &e), k.found) << k.path;
    ASSERT_EQ(Archive_Folder_Walk(&c, "map", 0, nullptr, nullptr), 0);
    EXPECT_EQ(Archive_Entry_FindV1(&c, "a.png", &e), 0);
    EXPECT_EQ(Archive_Entry_FindV1(&c, "..\\top.txt", &e), -1);  // ".." only stands alone
    EXPECT_EQ(Archive_Folder_Walk(&c, "..", 0, nullptr, nullptr), 0);
    // The walk before this one went from map back to the root, which has no parent to go to.
    EXPECT_EQ(Archive_Folder_Walk(&c, "..", 0, nullptr, nullptr), -1);
    ASSERT_EQ(Archive_Folder_Walk(&c, "map\\sub", 0, nullptr, nullptr), 0);
    int last = 0;
    // last tells which part of the path was missing: 1 when only the final name is (map exists,
    // gone doesn't), 0 when an earlier one is, as with gone in "\gone\x".
    EXPECT_EQ(Archive_Folder_Walk(&c, "\\map\\gone", 1, nullptr, &last), -1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(Archive_Folder_Walk(&c, "\\gone\\x", 1, nullptr, &last), -1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(List(&c, "*"), (std::vector<std::string>{"./", "../"}));  // still in sub
    Archive_Close(&c);
}

TEST_F(ArchiveContext, FileScramblingWalksTheFilesBelowAFolderOfItsOwnVersion) {
    for (int version = 4; version <= 6; ++version) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        std::vector<uint8_t> image = Image(version);
        ARCHIVE_CONTEXT c;
        Archive_Context_Clear(&c);
        EXPECT_EQ(Archive_Scramble_FilesV5(&c, 0), -1);  // not held in memory
        ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 1, 0, "ctx", nullptr), 0);
        uint64_t stage = 0, top = 0;
        ASSERT_EQ(Archive_GetFileLocation(&c, 1252, "map\\stage1_1.csv", &stage, nullptr), 0);
        ASSERT_EQ(Archive_GetFileLocation(&c, 1252, "top.txt", &top, nullptr), 0);
        auto text = [&](uint64_t at, size_t n) { return std::string(reinterpret_cast<char*>(c.image + at), n); };
        const std::string topStored = text(top, 13);  // packed: its LZ block
        const auto own = version == 6 ? Archive_Scramble_FilesV6 : Archive_Scramble_FilesV5;
        const auto other = version == 6 ? Archive_Scramble_FilesV5 : Archive_Scramble_FilesV6;
        // The function for the other generation reports success but leaves the bytes alone.
        EXPECT_EQ(other(&c, 0), 0);
        EXPECT_EQ(text(stage, 7), "1,2,3\r\n");
        ASSERT_EQ(Archive_Folder_Walk(&c, "map", 0, nullptr, nullptr), 0);
        const uint64_t map = c.currentFolder;
        // Version 4 has no file scrambling, so the call returns 0 without looking at the offset;
        // from version 5 on, a wrong offset is refused.
        EXPECT_EQ(own(&c, map + 1), version < 5 ? 0 : -1);  // not a folder record
        ASSERT_EQ(own(&c, map), 0);
        EXPECT_EQ(text(stage, 7) != "1,2,3\r\n", version >= 5);
        EXPECT_EQ(text(top, 13), topStored);  // outside the folder
        // Scrambling is its own inverse: a second pass over the same folder brings the text back.
        ASSERT_EQ(own(&c, map), 0);
        EXPECT_EQ(text(stage, 7), "1,2,3\r\n");
        Archive_Context_Close(&c);
    }
}

TEST_F(ArchiveContext, PathSplitsAfterTheLastSeparatorOrColon) {
    std::vector<uint8_t> image = Image(5);
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 1, 0, "ctx", nullptr), 0);
    const struct { const char *path, *folder, *name; } cases[] = {
        {"*", "", "*"}, {"map\\*.png", "map\\", "*.png"}, {"a/b\\c", "a/b\\", "c"}, {"d:x", "d:", "x"}, {"map\\", "map\\", ""},
    };
    for (const auto& k : cases) {
        uint8_t name[ARCHIVE_PATTERN_BYTES + 4], folder[ARCHIVE_PATTERN_BYTES + 4];
        // The result is the length of the folder part including its separator: 4 for "map\*.png",
        // 2 for "d:x" and 0 when there is none.
        EXPECT_EQ(Archive_Path_Split(&c, k.path, name, folder), int(std::strlen(k.folder))) << k.path;
        EXPECT_STREQ(reinterpret_cast<char*>(folder), k.folder) << k.path;
        EXPECT_STREQ(reinterpret_cast<char*>(name), k.name) << k.path;
    }
    // The folder part is short, so it is the name, one byte over ARCHIVE_PATTERN_BYTES, that gets
    // the path refused.
    const std::string tooLong = "x\\" + std::string(ARCHIVE_PATTERN_BYTES + 1, 'n');
    EXPECT_EQ(Archive_Path_Split(&c, tooLong.c_str(), nullptr, nullptr), -1);
    Archive_Context_Close(&c);
}

TEST_F(ArchiveContext, SearchListsDotsThenEntries) {
    std::vector<uint8_t> image = Image(6);
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 0, 1, "ctx", nullptr), 0);
    // The root lists no "../" because it has no parent. Entries follow in the order they were
    // packed, not sorted.
    EXPECT_EQ(List(&c, "*"), (std::vector<std::string>{"./", "CG", "Top.txt", "map/"}));
    EXPECT_EQ(List(&c, "map\\*"), (std::vector<std::string>{"./", "../", "stage1_1.csv", "sub/", "a.png"}));
    EXPECT_EQ(List(&c, "MAP/*.png"), (std::vector<std::string>{"a.png"}));
    EXPECT_EQ(List(&c, "map\\s?b"), (std::vector<std::string>{"sub/"}));
    EXPECT_EQ(List(&c, "map\\s"), (std::vector<std::string>{}));  // whole names only
    EXPECT_EQ(List(&c, "gone\\*"), (std::vector<std::string>{}));
    ARCHIVE_FIND_ITEM item;
    ARCHIVE_FIND_STATE* s = Archive_Find_First(&c, "top.*", &item);
    ASSERT_NE(s, nullptr);
    // The size is that of the unpacked data, although the file is stored packed.
    EXPECT_EQ(item.size, 300u);
    EXPECT_EQ(item.lastWriteTime, 77u);
    Archive_Find_Close(s);
    Archive_Context_Close(&c);
}
