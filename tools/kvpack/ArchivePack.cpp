/*
 * Turns a folder on disk into a tree in memory, and such a tree into a finished archive image.
 * LoadFolder fills the tree by recursive stat and read. PackArchive flattens it into a folder list
 * and an entry list, fixes every offset, and only then allocates the image, fills it and scrambles
 * it in place as the last step. The two lists point into the caller's tree, which must stay
 * unchanged until PackArchive returns. Writing the image to disk is left to the caller.
 */
#include "kvpack/ArchivePack.h"

#include "kvpack/LzEncode.h"

#include "Main/Archive/Archive.h"
#include "Main/Char/Char.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace kvpack {

namespace {

using Kovra::ARCHIVE_HEADER;
using Kovra::ARCHIVE_NONE;

// Writes value little-endian: 0x1234 with width 4 becomes 34 12 00 00. Higher bytes are cut off
// without notice, so callers check sizes against the field width first, and the buffer must
// already reach at + width.
void Put(std::vector<uint8_t>& out, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

// Both forms have the same byte length; the name record relies on this, as it gives them slots of
// equal size.
struct Name {
    std::vector<uint8_t> stored;  // in the archive code page, no terminator
    std::vector<uint8_t> upper;
};

bool ConvertName(const std::string& utf8, int codePage, Name& name, std::string& error) {
    if (utf8.empty() || utf8.find_first_of("\\/:") != std::string::npos || utf8 == "." || utf8 == "..") {
        error = "cannot store the name \"" + utf8 + "\"";
        return false;
    }
    const int width = Kovra::Char_Code_GetUnitWidth(codePage);
    // The call without a destination only measures. The result includes the terminator: with
    // two-byte units "ab" measures 6, and 4 bytes are kept once the terminator is cut off.
    const int bytes = Kovra::Char_String_Convert(utf8.c_str(), Kovra::TEXTCODE_UTF8, nullptr, codePage);
    std::vector<uint8_t> converted(size_t(bytes) + 4, 0);
    Kovra::Char_String_Convert(utf8.c_str(), Kovra::TEXTCODE_UTF8, converted.data(), codePage);
    // The name must survive the way back unchanged, or the code page cannot hold it.
    std::vector<char> back(utf8.size() * 4 + 8, 0);
    Kovra::Char_String_ConvertBounded(converted.data(), codePage, back.data(), back.size() - 4, Kovra::TEXTCODE_UTF8);
    // A size of no more than one unit means that nothing but the terminator came out.
    if (width <= 0 || bytes <= width || utf8 != back.data()) {
        error = "the name \"" + utf8 + "\" cannot be written in code page " + std::to_string(codePage);
        return false;
    }
    name.stored.assign(converted.begin(), converted.begin() + (bytes - width));
    // Upper-cases the buffer in place, so the stored form has to be copied out before this.
    Kovra::Archive_Name_Upper(converted.data(), codePage);
    name.upper.assign(converted.begin(), converted.begin() + (bytes - width));
    return true;
}

struct Entry {
    const PackNode* node;
    Name name;
    uint64_t nameOffset = 0;
    uint64_t dataOffset = 0;  // file: in the data area; folder: its record
    // ARCHIVE_NONE marks a file stored unpacked; `packed` is then empty and the bytes come from
    // the node.
    uint64_t packedSize = ARCHIVE_NONE;
    std::vector<uint8_t> packed;
};

// Links are kept as list indices here and become byte offsets only when the records are written.
struct Folder {
    const PackNode* node;
    uint64_t ownEntry;  // entry index or ARCHIVE_NONE
    uint64_t parent;    // folder index or ARCHIVE_NONE
    uint64_t firstEntry = 0;
};

}  // namespace

// On false the image must not be used: the last check can fail after it has been filled.
bool PackArchive(const PackNode& root, const PackOptions& options, std::vector<uint8_t>& image, std::string& error) {
    const int version = options.version;
    const size_t headerSize = Kovra::Archive_Header_GetSize(version);
    if (headerSize == 0) {
        error = "unknown archive version " + std::to_string(version);
        return false;
    }
    // Versions 1 to 3 have no code page field in the header, so the option is ignored for them.
    const int codePage = version <= 3 ? 932 : options.codePage;
    if (version >= 4) {
        static const int kKnown[] = {932, 936, 949, 950, 1200, 1201, 32766, 32767, 65001};
        if (std::find(std::begin(kKnown), std::end(kKnown), codePage) == std::end(kKnown)) {
            error = "unknown code page " + std::to_string(codePage);
            return false;
        }
    }
    const size_t w = version >= 6 ? 8 : 4;
    // One below all ones, because all ones in a field is the ARCHIVE_NONE mark.
    const uint64_t fieldMax = version >= 6 ? ~uint64_t(0) - 1 : 0xFFFFFFFEull;
    const size_t entrySize = Kovra::Archive_Entry_GetSize(version);
    const size_t folderSize = Kovra::Archive_Folder_GetSize(version);

    // Number folders breadth first; each folder's entries follow one another.
    std::vector<Folder> folders{{&root, ARCHIVE_NONE, ARCHIVE_NONE}};
    std::vector<Entry> entries;
    // The list is its own queue: folders found here are appended and visited later. push_back may
    // move the elements, so they are reached by index. If the root holds folder a and file b, and
    // a holds c, the entries are a, b, c; the root's firstEntry is 0 and a's is 2.
    for (size_t f = 0; f < folders.size(); ++f) {
        folders[f].firstEntry = entries.size();
        std::vector<std::vector<uint8_t>> seen;
        for (const PackNode& child : folders[f].node->children) {
            Entry e;
            e.node = &child;
            if (!ConvertName(child.name, codePage, e.name, error)) return false;
            // Compared in upper case: Linux can keep "a" and "A" side by side, an archive folder
            // cannot.
            if (std::find(seen.begin(), seen.end(), e.name.upper) != seen.end()) {
                error = "two entries named \"" + child.name + "\" in one folder";
                return false;
            }
            seen.push_back(e.name.upper);
            if (child.folder) {
                // Both sizes are read before the matching push_back, so they are the indices that
                // the new folder and its entry are about to get.
                e.dataOffset = folders.size() * folderSize;
                folders.push_back({&child, entries.size(), f});
            }
            entries.push_back(std::move(e));
        }
    }

    // Data area: files in entry order, packed where that makes them smaller.
    uint64_t dataSize = 0;
    for (Entry& e : entries) {
        if (e.node->folder) continue;
        const std::vector<uint8_t>& data = e.node->data;
        if (data.size() > 0xFFFFFFFEull && version <= 5) {
            error = "\"" + e.node->name + "\" is too large for version " + std::to_string(version);
            return false;
        }
        // Version 1 records have no packed size field, so its files have to be stored as they are.
        if (options.compress && version >= 2 && !data.empty()) {
            std::vector<uint8_t> packed = LzEncode(data);
            if (packed.size() < data.size()) {
                e.packedSize = packed.size();
                e.packed = std::move(packed);
            }
        }
        // Counted from the start of the data area. Folder entries were skipped above and keep the
        // record offset set during numbering.
        e.dataOffset = dataSize;
        dataSize += e.packedSize == ARCHIVE_NONE ? data.size() : e.packedSize;
    }

    // Name table in entry order.
    uint64_t namesSize = 0;
    for (Entry& e : entries) {
        e.nameOffset = namesSize;
        namesSize += Kovra::Archive_Name_GetRecordSize(e.name.stored.size());
    }
    // Table offsets count from the start of the index block, while dataOffset and indexOffset
    // count from the start of the image.
    const uint64_t entryTable = namesSize;
    const uint64_t folderTable = entryTable + entries.size() * entrySize;
    const uint64_t indexSize = folderTable + folders.size() * folderSize;
    const uint64_t dataOffset = headerSize;
    const uint64_t indexOffset = dataOffset + dataSize;
    // The index size has a 4-byte header field in every version, so its limit holds for version 6
    // too; the limit on the whole image concerns only the 4-byte offsets of versions 1 to 5.
    if (indexSize > 0xFFFFFFFFull || (version <= 5 && indexOffset + indexSize > fieldMax)) {
        error = "the archive is too large for version " + std::to_string(version);
        return false;
    }

    // The zero fill also supplies the padding after names that do not fill their slots.
    image.assign(size_t(indexOffset + indexSize), 0);
    image[0] = 'K';
    image[1] = 'V';
    Put(image, 2, uint64_t(version), 2);
    Put(image, 4, indexSize, 4);
    // From here on the position depends on w: the fields start at 8, 12, 16, 20 with w = 4 and at
    // 8, 16, 24, 32 with w = 8.
    Put(image, 8, dataOffset, w);
    Put(image, 8 + w, indexOffset, w);
    Put(image, 8 + 2 * w, entryTable, w);
    Put(image, 8 + 3 * w, folderTable, w);
    if (version >= 4) Put(image, 8 + 4 * w, uint64_t(codePage), w);

    for (const Entry& e : entries) {
        if (e.node->folder) continue;
        const std::vector<uint8_t>& bytes = e.packedSize == ARCHIVE_NONE ? e.node->data : e.packed;
        std::copy(bytes.begin(), bytes.end(), image.begin() + ptrdiff_t(dataOffset + e.dataOffset));
    }

    // Points into the image's buffer, so the vector must not be resized from here on.
    uint8_t* index = image.data() + indexOffset;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const uint64_t units = Kovra::Archive_Name_GetUnits(e.name.stored.size());
        uint8_t* record = index + e.nameOffset;
        // Name record: unit count and check value in two bytes each, then the upper-cased and the
        // stored name in slots of 4 * units bytes. With 2 units they start at 4 and 12.
        record[0] = uint8_t(units);
        record[1] = uint8_t(units >> 8);
        const uint16_t check = Kovra::Archive_Name_GetCheck(e.name.upper.data(), e.name.upper.size());
        record[2] = uint8_t(check);
        record[3] = uint8_t(check >> 8);
        std::copy(e.name.upper.begin(), e.name.upper.end(), record + 4);
        std::copy(e.name.stored.begin(), e.name.stored.end(), record + 4 + 4 * units);

        const size_t at = size_t(indexOffset + entryTable + i * entrySize);
        const uint32_t attributes = e.node->attributes | (e.node->folder ? Kovra::ARCHIVE_ATTRIBUTE_FOLDER : 0);
        Put(image, at, e.nameOffset, w);
        Put(image, at + w, attributes, w);
        // The times take 8 bytes in every version, only the other fields follow w. With w = 4 the
        // times lie at 8, 16 and 24, the data offset at 32, the size at 36 and the packed size at
        // 40.
        Put(image, at + 2 * w, e.node->creationTime, 8);
        Put(image, at + 2 * w + 8, e.node->lastAccessTime, 8);
        Put(image, at + 2 * w + 16, e.node->lastWriteTime, 8);
        Put(image, at + 2 * w + 24, e.dataOffset, w);
        Put(image, at + 3 * w + 24, e.node->folder ? 0 : e.node->data.size(), w);
        if (version >= 2) Put(image, at + 4 * w + 24, e.node->folder ? ARCHIVE_NONE : e.packedSize, w);
    }
    for (size_t f = 0; f < folders.size(); ++f) {
        const Folder& folder = folders[f];
        const size_t at = size_t(indexOffset + folderTable + f * folderSize);
        // ARCHIVE_NONE is tested before scaling, since multiplying it would wrap round and lose
        // the mark.
        Put(image, at, folder.ownEntry == ARCHIVE_NONE ? ARCHIVE_NONE : folder.ownEntry * entrySize, w);
        Put(image, at + w, folder.parent == ARCHIVE_NONE ? ARCHIVE_NONE : folder.parent * folderSize, w);
        Put(image, at + 2 * w, folder.node->children.size(), w);
        Put(image, at + 3 * w, folder.firstEntry * entrySize, w);
    }

    // Scramble with the engine's own code, reading the layout back as the engine does.
    ARCHIVE_HEADER header;
    // Copied while the index is still plain, because the scrambling changes the image in place and
    // takes the readable tables as a separate argument.
    const std::vector<uint8_t> plainIndex(index, index + indexSize);
    if (Kovra::Archive_Header_Parse(image.data(), image.size(), &header) != 0 ||
        Kovra::Archive_Index_Validate(&header, plainIndex.data(), image.size()) != 0) {
        error = "internal error: the written index does not validate";
        return false;
    }
    uint8_t key[Kovra::ARCHIVE_KEY_SIZE];
    Kovra::Archive_Key_Derive(options.keyText ? options.keyText->c_str() : nullptr, key);
    Kovra::Archive_Image_Scramble(image.data(), image.size(), &header, plainIndex.data(), key);
    return true;
}

namespace {

// Whole 100-ns units only: 250 ns past a second adds 2.
uint64_t TimeOf(const struct timespec& t) { return FileTimeFromUnix(t.tv_sec, uint32_t(t.tv_nsec)); }

// Fills everything but the name, which the caller sets. stat follows symbolic links, so a link is
// packed as the file or folder it points to.
bool LoadNode(const std::filesystem::path& path, PackNode& node, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot read \"" + path.string() + "\"";
        return false;
    }
    // Linux keeps no creation time in stat; the change time stands in for it.
    node.creationTime = TimeOf(st.st_ctim);
    // Taken by stat before the file is opened, so the packer's own reading does not show in it.
    node.lastAccessTime = TimeOf(st.st_atim);
    node.lastWriteTime = TimeOf(st.st_mtim);
    if (S_ISDIR(st.st_mode)) {
        node.folder = true;
        std::vector<std::filesystem::path> names;
        std::error_code ec;
        for (const auto& item : std::filesystem::directory_iterator(path, ec)) names.push_back(item.path());
        if (ec) {
            error = "cannot list \"" + path.string() + "\"";
            return false;
        }
        // directory_iterator promises no order. Sorting fixes the order of the entries, and with
        // it the offsets in the archive, from run to run.
        std::sort(names.begin(), names.end());
        for (const auto& child : names) {
            PackNode c;
            c.name = child.filename().string();
            if (!LoadNode(child, c, error)) return false;
            node.children.push_back(std::move(c));
        }
        return true;
    }
    node.attributes = 0x20;  // archive bit, as a freshly written file carries
    std::ifstream in(path, std::ios::binary);
    node.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read \"" + path.string() + "\"";
        return false;
    }
    return true;
}

}  // namespace

bool LoadFolder(const std::string& path, PackNode& root, std::string& error) {
    root = PackNode{};
    if (!LoadNode(path, root, error)) return false;
    // LoadNode accepts a plain file as well, so a path to one is turned down only here.
    if (!root.folder) {
        error = "\"" + path + "\" is not a folder";
        return false;
    }
    root.name.clear();
    return true;
}

}  // namespace kvpack
