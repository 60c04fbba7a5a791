// Trees of folders and files for the archive packer, and archive images packed from them.
#pragma once

#include "kvpack/ArchivePack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kovra_test {

inline kvpack::PackNode PackFile(const std::string& name, const std::string& data, uint64_t lastWriteTime = 0) {
    kvpack::PackNode n;
    n.name = name;
    n.attributes = 0x20;
    n.lastWriteTime = lastWriteTime;
    n.data.assign(data.begin(), data.end());
    return n;
}

inline kvpack::PackNode PackFolder(const std::string& name, std::vector<kvpack::PackNode> children) {
    kvpack::PackNode n;
    n.name = name;
    n.folder = true;
    n.children = std::move(children);
    return n;
}

// The packed image (empty, with a test failure, when the packer refuses the tree).
inline std::vector<uint8_t> PackImage(const kvpack::PackNode& root, int version, const char* key, bool compress = true) {
    kvpack::PackOptions options;
    options.version = version;
    if (key) options.keyText = key;
    options.compress = compress;
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(kvpack::PackArchive(root, options, image, error)) << error;
    return image;
}

}  // namespace kovra_test
