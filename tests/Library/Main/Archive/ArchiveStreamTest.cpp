#include "Main/Archive/ArchiveStream.h"

#include "Support/EngineTest.h"
#include "kvpack/ArchivePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace Kovra;
using kvpack::PackNode;

namespace {

std::vector<uint8_t> Mixed(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = (i / 50) % 3 ? uint8_t("0,1,2,3\r\n"[i % 9]) : uint8_t(rng());
    return v;
}

PackNode File(const std::string& name, std::vector<uint8_t> data) {
    PackNode n;
    n.name = name;
    n.data = std::move(data);
    return n;
}

const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Files() {
    static const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"map\\stage1_1.csv", Mixed(10007, 1)}, {"one", Mixed(1, 2)}, {"empty", {}}, {"map\\big.bin", Mixed(150001, 3)}};
    return files;
}

std::vector<uint8_t> Image(int version, bool compress) {
    PackNode map;
    map.name = "map";
    map.folder = true;
    map.children = {File("stage1_1.csv", Files()[0].second), File("big.bin", Files()[3].second)};
    PackNode root;
    root.folder = true;
    root.children = {File("one", Files()[1].second), File("empty", {}), map};
    kvpack::PackOptions options;
    options.version = version;
    options.keyText = "stream";
    options.compress = compress;
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(kvpack::PackArchive(root, options, image, error)) << error;
    return image;
}

void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadAll(ARCHIVE_ENTRY_STREAM* s, size_t size) {
    std::vector<uint8_t> out(size + 1);
    const size_t n = Archive_Entry_Read(s, out.data(), out.size());
    // An asynchronous stream unscrambles what it read on the next call.
    EXPECT_EQ(Archive_Entry_IdleCheck(s), 1);
    out.resize(n);
    return out;
}

void ExpectFilesRead(ARCHIVE_CONTEXT* c, int async) {
    for (const auto& [path, data] : Files()) {
        SCOPED_TRACE(path);
        ARCHIVE_ENTRY_STREAM s;
        ASSERT_EQ(Archive_Entry_Open(&s, c, path.c_str(), async), 0);
        EXPECT_EQ(ReadAll(&s, data.size()), data);
        EXPECT_EQ(Archive_Entry_Read(&s, nullptr, 5), 0u);
        EXPECT_EQ(s.end, 1);
        // Second half first, from the middle, then the first half.
        const size_t half = data.size() / 2;
        Archive_Entry_Seek(&s, int64_t(half), 0);
        EXPECT_EQ(s.end, 0);
        std::vector<uint8_t> second = ReadAll(&s, data.size() - half);
        Archive_Entry_Seek(&s, -int64_t(data.size()), 2);
        std::vector<uint8_t> first(half);
        EXPECT_EQ(Archive_Entry_Read(&s, first.data(), half), half);
        EXPECT_EQ(Archive_Entry_IdleCheck(&s), 1);
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(first, data);
        Archive_Entry_Close(&s);
    }
    ARCHIVE_ENTRY_STREAM s;
    EXPECT_EQ(Archive_Entry_Open(&s, c, "map", 0), -1);
    EXPECT_EQ(Archive_Entry_Open(&s, c, "gone", 0), -1);
}

class ArchiveStreamTest : public kovra_test::EngineTest {};

}  // namespace

TEST_F(ArchiveStreamTest, EveryVersionStoredAndPackedFromFileAndMemory) {
    for (int version = 1; version <= 6; ++version) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " compress " << compress);
            const std::vector<uint8_t> original = Image(version, compress);
            Write("a.kva", original);
            ARCHIVE_CONTEXT c;
            Archive_Context_Clear(&c);
            ASSERT_EQ(Archive_OpenFile(&c, u"a.kva", "stream"), 0);
            EXPECT_EQ(Archive_OpenFile(&c, u"a.kva", "stream"), -1);
            ExpectFilesRead(&c, 0);
            ExpectFilesRead(&c, 1);
            Archive_Context_Close(&c);
            for (int async : {0, 1}) {  // the whole file loaded into memory
                ASSERT_EQ(Archive_LoadWholeFile(&c, u"a.kva", "stream", async), 0);
                ExpectFilesRead(&c, async);
                Archive_Context_Close(&c);
            }
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(mode);
                std::vector<uint8_t> image = original;
                ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), mode == 0, mode == 2, "stream", nullptr), 0);
                ExpectFilesRead(&c, mode);
                Archive_Context_Close(&c);
                EXPECT_EQ(image, original);
            }
        }
    }
}

TEST_F(ArchiveStreamTest, RefusesMissingAndWrongArchiveFiles) {
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    EXPECT_EQ(Archive_OpenFile(&c, u"missing.kva", "stream"), -1);
    Write("a.kva", Image(5, true));
    EXPECT_EQ(Archive_OpenFile(&c, u"a.kva", "other"), -1);
    std::vector<uint8_t> cut = Image(5, true);
    cut.resize(cut.size() - 1);
    Write("cut.kva", cut);
    EXPECT_EQ(Archive_OpenFile(&c, u"cut.kva", "stream"), -1);
    EXPECT_EQ(c.file, nullptr);
    for (const char16_t* name : {u"missing.kva", u"cut.kva"}) EXPECT_EQ(Archive_LoadWholeFile(&c, name, "stream", 0), -1);
    EXPECT_EQ(Archive_LoadWholeFile(&c, u"a.kva", "other", 1), -1);
    EXPECT_EQ(c.image, nullptr);
}

TEST_F(ArchiveStreamTest, CorruptPackedBlocksAndTruncatedFiles) {
    // Version 2: every byte's key position is its offset, so a plain byte can be changed by
    // XORing the scrambled one. The data area starts at 24 with "one" (stored), then the packed
    // csv block whose header's decoded size is at 24 + 1.
    std::vector<uint8_t> image = Image(2, true);
    image[25] ^= 0x01;  // decoded size no longer equals the entry's size
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 1, 0, "stream", nullptr), 0);
    ARCHIVE_ENTRY_STREAM s;
    EXPECT_EQ(Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 0), -1);
    EXPECT_EQ(s.decoded, nullptr);
    image[25] ^= 0x01;
    image[24 + 1 + 40] ^= 0x5A;  // a token inside the block
    Archive_Context_Close(&c);
    ASSERT_EQ(Archive_OpenMemoryImage(&c, image.data(), image.size(), 1, 0, "stream", nullptr), 0);
    if (Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 0) == 0) {
        // A changed literal still decodes; then the bytes differ but stay in bounds.
        EXPECT_NE(ReadAll(&s, Files()[0].second.size()), Files()[0].second);
        Archive_Entry_Close(&s);
    }
    Archive_Context_Close(&c);

    // A stored file whose archive file shrinks after the open: the read reports what arrived.
    std::vector<uint8_t> stored = Image(2, false);
    Write("s.kva", stored);
    ASSERT_EQ(Archive_OpenFile(&c, u"s.kva", "stream"), 0);
    ASSERT_EQ(Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 0), 0);
    stored.resize(24 + 1 + 100);
    Write("s.kva", stored);
    std::vector<uint8_t> buffer(10007);
    EXPECT_EQ(Archive_Entry_Read(&s, buffer.data(), buffer.size()), 100u);
    buffer.resize(100);
    EXPECT_EQ(buffer, std::vector<uint8_t>(Files()[0].second.begin(), Files()[0].second.begin() + 100));
    Archive_Entry_Close(&s);
    Archive_Context_Close(&c);
}

TEST_F(ArchiveStreamTest, AsynchronousStreamsFinishTheirReadsOnTheNextCall) {
    const std::vector<uint8_t>& csv = Files()[0].second;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        Write("a.kva", Image(5, compress));
        ARCHIVE_CONTEXT c;
        Archive_Context_Clear(&c);
        ASSERT_EQ(Archive_OpenFile(&c, u"a.kva", "stream"), 0);
        ARCHIVE_ENTRY_STREAM s;
        ASSERT_EQ(Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 1), 0);
        // A packed file was read at open and waits to be decoded.
        EXPECT_EQ(s.pending, compress ? ARCHIVE_PENDING_PACKED : ARCHIVE_PENDING_NONE);
        std::vector<uint8_t> buffer(100);
        ASSERT_EQ(Archive_Entry_Read(&s, buffer.data(), buffer.size()), 100u);
        const std::vector<uint8_t> start(csv.begin(), csv.begin() + 100);
        if (!compress) {
            // Stored bytes stay scrambled in the buffer until the next call.
            EXPECT_EQ(s.pending, ARCHIVE_PENDING_STORED);
            EXPECT_NE(buffer, start);
        }
        EXPECT_EQ(Archive_Entry_IdleCheck(&s), 1);
        EXPECT_EQ(s.pending, ARCHIVE_PENDING_NONE);
        EXPECT_EQ(buffer, start);
        // Seek and Close finish a pending read too.
        ASSERT_EQ(Archive_Entry_Read(&s, buffer.data(), buffer.size()), 100u);
        Archive_Entry_Seek(&s, 0, 1);
        EXPECT_EQ(buffer, std::vector<uint8_t>(csv.begin() + 100, csv.begin() + 200));
        ASSERT_EQ(Archive_Entry_Read(&s, buffer.data(), buffer.size()), 100u);
        Archive_Entry_Close(&s);
        EXPECT_EQ(buffer, std::vector<uint8_t>(csv.begin() + 200, csv.begin() + 300));
        Archive_Context_Close(&c);
    }

    // A packed block found corrupt when it is decoded: the file reads as empty.
    std::vector<uint8_t> image = Image(2, true);
    image[25] ^= 0x01;  // the block's decoded size no longer equals the entry's size
    Write("bad.kva", image);
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    ASSERT_EQ(Archive_OpenFile(&c, u"bad.kva", "stream"), 0);
    ARCHIVE_ENTRY_STREAM s;
    ASSERT_EQ(Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 0), -1);
    ASSERT_EQ(Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 1), 0);
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(Archive_Entry_Read(&s, buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(s.end, 1);
    EXPECT_EQ(s.decoded, nullptr);
    Archive_Entry_Close(&s);
    Archive_Context_Close(&c);
}

TEST_F(ArchiveStreamTest, StoredReadsFromTheFileIntoBuffersAtEveryAlignment) {
    // Reads of a stored file at buffer offsets 0..63 from a cache line and at two file positions
    // (those 1 to 31 bytes past the file position's offset within a line go through the stream's
    // staging block), each in pieces larger than that block; then a read of a file that shrank
    // after the open.
    const std::vector<uint8_t>& big = Files()[3].second;
    Write("a.kva", Image(6, false));
    ARCHIVE_CONTEXT c;
    Archive_Context_Clear(&c);
    ASSERT_EQ(Archive_OpenFile(&c, u"a.kva", "stream"), 0);
    std::vector<uint8_t> space(big.size() + 128);
    uint8_t* const line = space.data() + (64 - reinterpret_cast<uintptr_t>(space.data()) % 64) % 64;
    for (size_t from : {size_t(0), size_t(13)}) {
        for (size_t offset = 0; offset < 64; ++offset) {
            SCOPED_TRACE(testing::Message() << "from " << from << " offset " << offset);
            ARCHIVE_ENTRY_STREAM s;
            ASSERT_EQ(Archive_Entry_Open(&s, &c, "map\\big.bin", 0), 0);
            Archive_Entry_Seek(&s, int64_t(from), 0);
            uint8_t* const to = line + offset;
            const size_t first = Archive_Entry_Read(&s, to, 70001);
            const size_t rest = Archive_Entry_Read(&s, to + first, big.size());
            ASSERT_EQ(first, 70001u);
            ASSERT_EQ(first + rest, big.size() - from);
            ASSERT_TRUE(std::equal(big.begin() + ptrdiff_t(from), big.end(), to));
            Archive_Entry_Close(&s);
        }
    }
    Archive_Context_Close(&c);

    std::vector<uint8_t> stored = Image(2, false);
    const std::vector<uint8_t>& csv = Files()[0].second;
    for (size_t offset : {size_t(0), size_t(25)}) {  // the csv's bytes start at 25 in the file
        SCOPED_TRACE(offset);
        Write("s.kva", stored);
        ASSERT_EQ(Archive_OpenFile(&c, u"s.kva", "stream"), 0);
        ARCHIVE_ENTRY_STREAM s;
        ASSERT_EQ(Archive_Entry_Open(&s, &c, "map\\stage1_1.csv", 0), 0);
        std::vector<uint8_t> cut(stored.begin(), stored.begin() + 24 + 1 + 5000);
        Write("s.kva", cut);
        EXPECT_EQ(Archive_Entry_Read(&s, line + offset, csv.size()), 5000u);
        EXPECT_TRUE(std::equal(csv.begin(), csv.begin() + 5000, line + offset));
        Archive_Entry_Close(&s);
        Archive_Context_Close(&c);
    }
}

TEST_F(ArchiveStreamTest, WholeReadsOfALargeStoredFile) {
    // A stored file of a few MiB read in one read, which comes through the stream's staging block
    // in pieces whose key phase moves on a piece, from positions of several key phases into
    // buffers at several offsets within a cache line; in archives whose key positions count from
    // the archive file's start (version 2) and from the file's size (version 6). Then the same
    // read of the file cut short after the open gives what arrived.
    const std::vector<uint8_t> large = Mixed((size_t(3) << 20) + 7, 4);
    PackNode root;
    root.folder = true;
    root.children = {File("large.bin", large)};
    std::vector<uint8_t> space(large.size() + 128);
    uint8_t* const line = space.data() + (64 - reinterpret_cast<uintptr_t>(space.data()) % 64) % 64;
    for (int version : {2, 6}) {
        kvpack::PackOptions options;
        options.version = version;
        options.keyText = "stream";
        options.compress = false;
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(kvpack::PackArchive(root, options, image, error)) << error;
        Write("l.kva", image);
        ARCHIVE_CONTEXT c;
        Archive_Context_Clear(&c);
        ASSERT_EQ(Archive_OpenFile(&c, u"l.kva", "stream"), 0);
        for (size_t from : {size_t(0), size_t(5), size_t(11)}) {
            for (size_t offset : {size_t(0), size_t(17), size_t(40)}) {
                SCOPED_TRACE(testing::Message() << "version " << version << " from " << from << " offset " << offset);
                ARCHIVE_ENTRY_STREAM s;
                ASSERT_EQ(Archive_Entry_Open(&s, &c, "large.bin", 0), 0);
                Archive_Entry_Seek(&s, int64_t(from), 0);
                ASSERT_EQ(Archive_Entry_Read(&s, line + offset, large.size()), large.size() - from);
                ASSERT_TRUE(std::equal(large.begin() + ptrdiff_t(from), large.end(), line + offset));
                Archive_Entry_Close(&s);
            }
        }
        ARCHIVE_ENTRY_STREAM s;
        ASSERT_EQ(Archive_Entry_Open(&s, &c, "large.bin", 0), 0);
        const size_t arrived = (size_t(5) << 19) + 3;
        Write("l.kva", std::vector<uint8_t>(image.begin(), image.begin() + ptrdiff_t(c.header.dataOffset + s.entry.dataOffset + arrived)));
        EXPECT_EQ(Archive_Entry_Read(&s, line, large.size()), arrived);
        EXPECT_TRUE(std::equal(large.begin(), large.begin() + ptrdiff_t(arrived), line));
        Archive_Entry_Close(&s);
        Archive_Context_Close(&c);
    }
}
