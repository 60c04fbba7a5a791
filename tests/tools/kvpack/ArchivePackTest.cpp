/*
 * Packs small folder trees and checks the images in two ways: against archives assembled byte by
 * byte, and by reading them back with the engine's own parsing, scrambling and LZ functions. Bytes
 * lays out the expected images field by field. Read opens the header, unscrambles and validates
 * the index, and hands over to Walk, which descends the folders and collects the files by path.
 * That order matters because Walk does no bounds checks and relies on a validated index. The last
 * test damages a sound index or header one field at a time and expects the validator to refuse it.
 */
#include "kvpack/ArchivePack.h"

#include "Main/Archive/Archive.h"
#include "Main/Lz/Lz.h"
#include "kvpack/LzEncode.h"
#include "Support/PackTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Kovra;
using kvpack::PackNode;
using kvpack::PackOptions;

namespace {

// Three different values, so that a packer writing two of the times in swapped order fails the
// byte comparisons below.
constexpr uint64_t kCreated = 0x01D0000000000001ull;
constexpr uint64_t kAccessed = 0x01D0000000000002ull;
constexpr uint64_t kWritten = 0x01D0000000000003ull;

PackNode File(const std::string& name, std::vector<uint8_t> data) {
    PackNode n;
    n.name = name;
    n.attributes = 0x20;
    n.creationTime = kCreated;
    n.lastAccessTime = kAccessed;
    n.lastWriteTime = kWritten;
    n.data = std::move(data);
    return n;
}

// Starts from File to get the same three times, then replaces the attributes: the hand-built
// entries expect 0x10 for a folder and 0x20 for a file in their second field.
PackNode Folder(const std::string& name, std::vector<PackNode> children) {
    PackNode n = File(name, {});
    n.folder = true;
    n.attributes = 0x10;
    n.children = std::move(children);
    return n;
}

std::vector<uint8_t> Pack(const PackNode& root, int version, const char* key, bool compress) {
    return kovra_test::PackImage(root, version, key, compress);
}

// Little-endian byte writer for hand-built archives.
struct Bytes {
    std::vector<uint8_t> b;
    // Appends the low `width` bytes of v, lowest first: n(144, 4) gives 0x90, 0, 0, 0. The width
    // must not exceed 8, since a shift by 64 bits or more is undefined.
    Bytes& n(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // A name record of an ASCII name that is already upper-case.
    Bytes& name(const std::string& s, uint16_t units, uint16_t check) {
        // The length counts units of four bytes, and the name is stored twice, zero-padded.
        // "B.TXT" takes 2 units, so its record is 4 + 8 + 8 = 20 bytes; "A" takes 1 and 12 bytes.
        // The check value is the sum of the upper-case characters, 66 + 46 + 84 + 88 + 84 = 368
        // for "B.TXT". A name that fills its units exactly would get no terminating zero here.
        n(units, 2).n(check, 2);
        for (int copy = 0; copy < 2; ++copy) {
            for (size_t i = 0; i < 4u * units; ++i) b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
        }
        return *this;
    }
};

struct Archive {
    ARCHIVE_HEADER header{};
    std::vector<uint8_t> index;  // in the clear
    // Keyed by the path from the root with backslashes, such as "cg\deep\x"; folders leave no
    // entry of their own.
    std::map<std::string, std::vector<uint8_t>> files;
};

// Collects the files below one folder record, calling itself for sub-folders. folderOffset is a
// byte offset into the folder table, 0 for the root, and a folder's entry carries the offset of
// its record in the field where a file's entry has its data offset. It returns void because
// ASSERT_EQ leaves the function with a plain return; a failure there ends this level only, and the
// callers carry on.
void Walk(const std::vector<uint8_t>& image, const uint8_t* key, Archive& a, uint64_t folderOffset,
          const std::string& prefix, bool plainImage) {
    const ARCHIVE_HEADER& h = a.header;
    ARCHIVE_FOLDER folder;
    Archive_Folder_Parse(a.index.data() + h.folderTableOffset + folderOffset, h.version, &folder);
    for (uint64_t i = 0; i < folder.count; ++i) {
        ARCHIVE_ENTRY e;
        // firstEntry is a byte offset into the entry table, not an index. The step depends on the
        // version: the entries built by hand below take 40 bytes in version 1 and 44 in version 5.
        Archive_Entry_Parse(a.index.data() + h.entryTableOffset + folder.firstEntry + i * Archive_Entry_GetSize(h.version),
                           h.version, &e);
        const uint8_t* record = a.index.data() + e.nameOffset;
        // Skips the 4 bytes of length and check and the upper-case copy to reach the name as it
        // was given. With 2 units that is 4 + 8 = 12 bytes into the record; the string ends at the
        // padding zero.
        const std::string name(reinterpret_cast<const char*>(record + 4 + 4 * (record[0] | record[1] << 8)));
        if (e.attributes & ARCHIVE_ATTRIBUTE_FOLDER) {
            Walk(image, key, a, e.dataOffset, prefix + name + "\\", plainImage);
            continue;
        }
        const size_t at = size_t(h.dataOffset + e.dataOffset);
        std::vector<uint8_t> stored(image.begin() + at, image.begin() + at + Archive_Entry_GetStoredSize(&e));
        if (!plainImage) Archive_Scramble_Apply(stored.data(), stored.size(), Archive_Scramble_FilePosition(&h, &e), key);
        std::vector<uint8_t> data(e.size);
        // ARCHIVE_NONE as the packed size marks a file stored as it is. A packed one has to decode
        // to exactly its recorded size.
        if (e.packedSize != ARCHIVE_NONE) {
            ASSERT_EQ(Archive_Lz_DecodeBounded(stored.data(), stored.size(), data.data(), data.size()), int64_t(e.size));
        } else {
            data = stored;
        }
        a.files[prefix + name] = data;
    }
}

// Reads every file of a scrambled image, each file unscrambled by itself (as a file-backed
// reader does), or of an image unscrambled whole when `plainImage`.
bool Read(const std::vector<uint8_t>& image, const char* keyText, Archive& a, bool plainImage = false) {
    uint8_t derived[ARCHIVE_KEY_SIZE], key[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive(keyText, derived);
    // A plain image leaves `key` unset, and the steps that would use it are skipped here and in
    // Walk. Otherwise `key` receives the key that is used from here on, which need not be the
    // derived one, as the alternative key test shows.
    if (plainImage) {
        if (Archive_Header_Parse(image.data(), image.size(), &a.header) != 0) return false;
    } else if (Archive_Header_Unscramble(image.data(), image.size(), derived, &a.header, key) != 0) {
        return false;
    }
    const ARCHIVE_HEADER& h = a.header;
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (h.indexOffset > image.size() || h.indexSize > image.size() - h.indexOffset) return false;
    a.index.assign(image.begin() + ptrdiff_t(h.indexOffset), image.begin() + ptrdiff_t(h.indexOffset + h.indexSize));
    if (!plainImage) Archive_Scramble_Apply(a.index.data(), a.index.size(), Archive_Scramble_IndexPosition(&h), key);
    if (Archive_Index_Validate(&h, a.index.data(), image.size()) != 0) return false;
    Walk(image, key, a, 0, "", plainImage);
    return true;
}

std::vector<uint8_t> Bytes_(const std::string& s) { return {s.begin(), s.end()}; }

// Alternates 64 bytes of repeating text with 64 random ones, so the data holds both runs that pack
// well and runs that do not. The same size and seed give the same bytes, which lets a test call it
// again for its expected contents.
std::vector<uint8_t> Mixed(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = (i / 64) % 2 ? uint8_t(rng()) : uint8_t("stage,1,2,3\r\n"[i % 13]);
    return v;
}

}  // namespace

TEST(ArchivePack, Version1MatchesAHandBuiltArchive) {
    const PackNode root = Folder("", {Folder("A", {File("B.TXT", Bytes_("hello"))})});
    Bytes index;
    index.name("A", 1, 65).name("B.TXT", 2, 66 + 46 + 84 + 88 + 84);  // names: 12 + 20 bytes
    // Fields in order: name offset, attributes, three times, data offset, size. For the folder A
    // the data offset is 16, its record in the folder table, just after the 16-byte root record.
    index.n(0, 4).n(0x10, 4).n(kCreated, 8).n(kAccessed, 8).n(kWritten, 8).n(16, 4).n(0, 4);   // A
    index.n(12, 4).n(0x20, 4).n(kCreated, 8).n(kAccessed, 8).n(kWritten, 8).n(0, 4).n(5, 4);   // B.TXT
    index.n(0xFFFFFFFF, 4).n(0xFFFFFFFF, 4).n(1, 4).n(0, 4);  // root
    // Parent at 0, one entry, and that entry 40 bytes into the table, after the entry of A.
    index.n(0, 4).n(0, 4).n(1, 4).n(40, 4);                   // A
    // 32 bytes of names, two entries of 40 and two folder records of 16.
    ASSERT_EQ(index.b.size(), 144u);
    Bytes file;
    // The header takes 24 bytes, so the data starts at 24 and the index at 24 + 5 = 29. The tables
    // are placed relative to the index: entries at 32, after the names, and folders at 32 + 80 =
    // 112.
    file.raw({'K', 'V'}).n(1, 2).n(144, 4).n(24, 4).n(29, 4).n(32, 4).n(112, 4);
    file.raw(Bytes_("hello")).raw(index.b);
    uint8_t key[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive("throwaway", key);
    Archive_Scramble_Apply(file.b.data(), file.b.size(), 0, key);
    // Compression is asked for, yet "hello" is expected raw: a version 1 entry has no field for a
    // packed size.
    EXPECT_EQ(Pack(root, 1, "throwaway", true), file.b);
}

TEST(ArchivePack, Version5MatchesAHandBuiltArchive) {
    const std::vector<uint8_t> x(100, 'x');
    const PackNode root = Folder("", {Folder("a", {File("b.txt", Bytes_("hello"))}), File("C.BIN", x)});
    const std::vector<uint8_t> packed = kvpack::LzEncode(x);
    const uint64_t p = packed.size();
    // The expected image stores C.BIN packed, which the test can demand only if packing makes it
    // shorter.
    ASSERT_LT(p, 100u);
    Bytes index;
    // The sum is taken over "B.TXT" although the file is named "b.txt".
    const uint16_t checkB = 66 + 46 + 84 + 88 + 84;
    index.n(1, 2).n(65, 2).raw(Bytes_("A")).n(0, 3).raw(Bytes_("a")).n(0, 3);
    index.name("C.BIN", 2, 67 + 46 + 66 + 73 + 78);
    // Both entries of the root come before the contents of "a", in the names, the entries and the
    // data alike, so this record follows at 12 + 20 = 32.
    const size_t bRecord = index.b.size();
    index.n(2, 2).n(checkB, 2).raw(Bytes_("B.TXT")).n(0, 3).raw(Bytes_("b.txt")).n(0, 3);
    index.n(0, 4).n(0x10, 4).n(kCreated, 8).n(kAccessed, 8).n(kWritten, 8).n(16, 4).n(0, 4).n(0xFFFFFFFF, 4);
    index.n(12, 4).n(0x20, 4).n(kCreated, 8).n(kAccessed, 8).n(kWritten, 8).n(0, 4).n(100, 4).n(p, 4);
    // Stored unpacked, hence the none marker at the end; its data begins at p, right behind the
    // packed C.BIN.
    index.n(bRecord, 4).n(0x20, 4).n(kCreated, 8).n(kAccessed, 8).n(kWritten, 8).n(p, 4).n(5, 4).n(0xFFFFFFFF, 4);
    index.n(0xFFFFFFFF, 4).n(0xFFFFFFFF, 4).n(2, 4).n(0, 4);
    index.n(0, 4).n(0, 4).n(1, 4).n(88, 4);
    // 52 bytes of names, three entries of 44 and two folder records of 16.
    ASSERT_EQ(index.b.size(), 216u);
    Bytes header;
    header.raw({'K', 'V'}).n(5, 2).n(216, 4).n(28, 4).n(28 + p + 5, 4).n(52, 4).n(184, 4).n(932, 4);
    uint8_t key[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive(nullptr, key);
    // Header by file offset, index from its own start, each file from its unpacked size.
    std::vector<uint8_t> c = packed, b = Bytes_("hello");
    Archive_Scramble_Apply(header.b.data(), header.b.size(), 0, key);
    Archive_Scramble_Apply(c.data(), c.size(), 100, key);
    Archive_Scramble_Apply(b.data(), b.size(), 5, key);
    Archive_Scramble_Apply(index.b.data(), index.b.size(), 0, key);
    Bytes file;
    file.raw(header.b).raw(c).raw(b).raw(index.b);
    EXPECT_EQ(Pack(root, 5, nullptr, true), file.b);
}

TEST(ArchivePack, EveryVersionReadsBackStoredAndPacked) {
    const PackNode root = Folder("", {
        File("empty.txt", {}),
        File("map.csv", Mixed(5000, 1)),
        Folder("cg", {File("a.png", Mixed(777, 2)), Folder("deep", {File("x", Mixed(70000, 3))})}),
        Folder("se", {}),
    });
    // The empty folder "se" has no line here because Walk records files only; it still has to pass
    // validation.
    const std::map<std::string, std::vector<uint8_t>> expected = {
        {"empty.txt", {}}, {"map.csv", Mixed(5000, 1)}, {"cg\\a.png", Mixed(777, 2)}, {"cg\\deep\\x", Mixed(70000, 3)}};
    for (int version = 1; version <= 6; ++version) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " compress " << compress);
            const std::vector<uint8_t> image = Pack(root, version, "k3y", compress);
            Archive a;
            ASSERT_TRUE(Read(image, "k3y", a));
            EXPECT_EQ(a.files, expected);
            // Unscrambled whole, through the index, and scrambled again to the same bytes.
            uint8_t k[ARCHIVE_KEY_SIZE];
            Archive_Key_Derive("k3y", k);
            std::vector<uint8_t> plain = image;
            // Works on the whole image in place, with the header and index that Read has already
            // unscrambled. The same call serves both directions, so the second one below has to
            // restore the image exactly.
            ASSERT_EQ(Archive_Image_Scramble(plain.data(), plain.size(), &a.header, a.index.data(), k), 0);
            Archive whole;
            ASSERT_TRUE(Read(plain, nullptr, whole, true));
            EXPECT_EQ(whole.files, expected);
            Archive_Image_Scramble(plain.data(), plain.size(), &a.header, a.index.data(), k);
            EXPECT_EQ(plain, image);
            Archive wrong;
            EXPECT_FALSE(Read(image, "other", wrong));
        }
    }
}

TEST(ArchivePack, AnArchiveUnderTheAlternativeKeyOpens) {
    const PackNode root = Folder("", {File("f", Mixed(300, 4))});
    std::vector<uint8_t> image = Pack(root, 2, "first", true);
    Archive a;
    ASSERT_TRUE(Read(image, "first", a));
    uint8_t first[ARCHIVE_KEY_SIZE], alternative[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive("first", first);
    Archive_Key_GetAlternative(alternative);
    // The first call takes the scrambling off, the second puts it back on under the alternative
    // key. Both use the clear header and index in `a`, as those in the image change with each
    // call.
    Archive_Image_Scramble(image.data(), image.size(), &a.header, a.index.data(), first);
    Archive_Image_Scramble(image.data(), image.size(), &a.header, a.index.data(), alternative);
    Archive b;
    ASSERT_TRUE(Read(image, "anything", b));
    EXPECT_EQ(b.files, a.files);
}

TEST(ArchivePack, RefusesNamesItCannotWrite) {
    PackOptions options;
    std::vector<uint8_t> image;
    std::string error;
    // A backslash inside a name, an empty name, and two siblings that differ only in case.
    for (const PackNode& root : {Folder("", {File("a\\b", {})}), Folder("", {File("", {})}),
                                 Folder("", {File("Same", {}), File("SAME", {})})}) {
        EXPECT_FALSE(kvpack::PackArchive(root, options, image, error));
        EXPECT_FALSE(error.empty());
    }
    options.version = 7;
    EXPECT_FALSE(kvpack::PackArchive(Folder("", {}), options, image, error));
}

TEST(ArchivePack, NonAsciiNamesInTheChosenCodePage) {
    const PackNode root = Folder("", {File("ステージ.csv", Bytes_("1,2"))});
    for (int codePage : {932, 65001, 1200}) {
        PackOptions options;
        options.version = 6;
        options.codePage = codePage;
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(kvpack::PackArchive(root, options, image, error)) << error;
        Archive a;
        ASSERT_TRUE(Read(image, nullptr, a));
        EXPECT_EQ(a.header.codePage, codePage);
        EXPECT_EQ(a.files.size(), 1u);
    }
}

// Corrupt indexes, each one field of a sound version 2 index changed.
TEST(ArchiveIndex, RefusesOffsetsAndSizesOutsideTheArchive) {
    const PackNode root = Folder("", {Folder("d", {File("f", Mixed(4000, 5))})});
    const std::vector<uint8_t> image = Pack(root, 2, nullptr, true);
    Archive a;
    ASSERT_TRUE(Read(image, nullptr, a));
    const ARCHIVE_HEADER h = a.header;
    // The entry of "d" comes first and that of "f" 44 bytes later; the record of "d" follows the
    // 16-byte root record.
    const size_t e0 = size_t(h.entryTableOffset), e1 = e0 + 44, root0 = size_t(h.folderTableOffset), d = root0 + 16;
    auto put = [](std::vector<uint8_t>& v, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
    };
    ARCHIVE_ENTRY f;
    Archive_Entry_Parse(a.index.data() + e1, 2, &f);
    // The file moved so that its last stored byte is the index's first.
    const uint32_t overIndex = uint32_t(h.indexOffset + 1 - f.packedSize - h.dataOffset);
    struct Case { const char* what; size_t at; uint32_t value; };
    // Offsets within an entry: 32 data offset, 36 size, 40 packed size. Within a folder record: 4
    // parent, 8 count, 12 first entry. A sub-folder pointing back at the root has to be refused
    // because Walk would otherwise never stop calling itself.
    const Case cases[] = {
        {"name offset past the index", e0, 0x7FFFFFF0},
        {"name length past the index", 0, 0xFFFF0000 | 0xFFFF},
        {"sub-folder record past the table", e0 + 32, 0x1000},
        {"sub-folder back at the root (cycle)", e0 + 32, 0},
        {"file data past the archive", e1 + 32, 0x10000},
        {"packed size past the archive", e1 + 40, 0x100000},
        {"packed size shorter than a block header", e1 + 40, 3},
        {"size more than the packed size can decode to", e1 + 36, uint32_t((f.packedSize - 9) * 2732 + 1)},
        {"entry count past the table", root0 + 8, 1000},
        {"first entry past the table", d + 12, 0x10000},
        {"file data over the index", e1 + 32, overIndex},
        {"root with a parent", root0 + 4, 16},
        {"sub-folder whose parent is not the root", d + 4, 16},
        {"sub-folder without a parent", d + 4, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that a refusal comes from that one change.
        std::vector<uint8_t> index = a.index;
        put(index, c.at, c.value);
        EXPECT_EQ(Archive_Index_Validate(&h, index.data(), image.size()), -1) << c.what;
    }
    struct HeaderCase { const char* what; uint64_t ARCHIVE_HEADER::*field; uint64_t value; };
    // The folder table case leaves 8 bytes where the root record alone needs 16, and the index
    // case leaves 4 bytes of the archive.
    const HeaderCase headerCases[] = {
        {"entry table past the index", &ARCHIVE_HEADER::entryTableOffset, h.indexSize + 1},
        {"folder table past the index", &ARCHIVE_HEADER::folderTableOffset, h.indexSize - 8},
        {"index past the archive", &ARCHIVE_HEADER::indexOffset, image.size() - 4},
        {"data area past the archive", &ARCHIVE_HEADER::dataOffset, image.size() + 1},
    };
    for (const HeaderCase& c : headerCases) {
        ARCHIVE_HEADER bad = h;
        bad.*c.field = c.value;
        EXPECT_EQ(Archive_Index_Validate(&bad, a.index.data(), image.size()), -1) << c.what;
    }
    // The untouched header and index still pass, which shows that the refusals above are due to
    // the changed fields.
    EXPECT_EQ(Archive_Index_Validate(&h, a.index.data(), image.size()), 0);
}
