// The archive packer: writes a tree of folders and files as an archive of version 1 to 6, with
// the engine's own key derivation, scrambling and record layout (Source/Library/Main/Archive/Archive.h)
// and the LZ encoder of this library.
//
// Layout: header, data area (files in entry order), index block (name table, entry table,
// folder table). Folders are numbered breadth first from the root, whose record comes first;
// each folder's entries are contiguous and keep the order of `children`. The first field of a
// folder record holds the offset of the folder's own entry (all ones for the root).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvpack {

struct PackNode {
    std::string name;  // UTF-8, one path component; empty for the root
    bool folder = false;
    uint32_t attributes = 0;  // written as is; the folder bit is set for folders
    uint64_t creationTime = 0;    // FILETIME, UTC
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    std::vector<uint8_t> data;       // a file's bytes
    std::vector<PackNode> children;  // a folder's entries
};

struct PackOptions {
    int version = 5;
    std::optional<std::string> keyText;  // none or empty: the no-key key
    bool compress = true;                // versions 2 to 6: LZ-pack files that shrink
    int codePage = 932;  // names' code page for versions 4 to 6 (1 to 3 are always 932)
};

// Builds the archive image. False with a message in `error` for an unknown version, a name
// that cannot be written (empty, a separator, a code page that cannot hold it, two entries of
// one folder with the same upper-cased name) or a size that the version's fields cannot hold.
bool PackArchive(const PackNode& root, const PackOptions& options, std::vector<uint8_t>& image, std::string& error);

// Reads a folder of the file system as a tree, entries sorted by name, with the files' times.
bool LoadFolder(const std::string& path, PackNode& root, std::string& error);

// 100-ns units since 1601 from seconds (and nanoseconds) since 1970.
inline uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0) {
    return uint64_t(seconds + 11644473600LL) * 10000000ull + nanoseconds / 100;
}

}  // namespace kvpack
