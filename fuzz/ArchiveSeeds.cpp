// Writes the seed corpus of the archive fuzz target into the folder given: small archives of
// every version, stored and packed, with and without a key text, each under every open mode
// (the first byte of a seed is the target's flags byte). With "lookup" after the folder, the
// seeds of the archive lookup target instead: each archive behind the path of one of its files
// or folders.
#include "kvpack/ArchivePack.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

kvpack::PackNode Node(const std::string& name, const std::string& text) {
    kvpack::PackNode n;
    n.name = name;
    n.data.assign(text.begin(), text.end());
    n.lastWriteTime = kvpack::FileTimeFromUnix(1700000000);
    return n;
}

kvpack::PackNode Folder(const std::string& name, std::vector<kvpack::PackNode> children) {
    kvpack::PackNode n;
    n.name = name;
    n.folder = true;
    n.children = std::move(children);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const bool lookup = argc == 3 && std::string(argv[2]) == "lookup";
    if (argc != 2 && !lookup) {
        std::fprintf(stderr, "usage: %s <corpus folder> [lookup]\n", argv[0]);
        return 2;
    }
    // Paths of the lookup seeds, as a program writes them.
    const char* const paths[] = {"a.txt", "map\\stage1_1.csv", "MAP/Deep/x", "empty", "map\\", "map\\nothing"};
    std::string repeated;
    for (int i = 0; i < 40; ++i) repeated += "wall,floor,7,12\r\n";
    const kvpack::PackNode root =
        Folder("", {Node("a.txt", "hello, archive"), Node("empty", ""),
                    Folder("map", {Node("stage1_1.csv", repeated), Folder("deep", {Node("x", "x")})})});
    int written = 0;
    for (int version = 1; version <= 6; ++version) {
        for (bool compress : {false, true}) {
            if (version == 1 && compress) continue;
            for (bool key : {false, true}) {
                kvpack::PackOptions options;
                options.version = version;
                options.compress = compress;
                if (key) options.keyText = "fuzz";
                std::vector<uint8_t> image;
                std::string error;
                if (!kvpack::PackArchive(root, options, image, error)) {
                    std::fprintf(stderr, "packing failed: %s\n", error.c_str());
                    return 1;
                }
                if (lookup) {
                    int n = 0;
                    for (const char* p : paths) {
                        const std::string name(p);
                        const uint8_t flags = uint8_t((key ? 1 : 0) | (version % 2 ? 2 : 0) | ((version + n) % 16) << 4);
                        const std::string file = std::string(argv[1]) + "/v" + std::to_string(version) +
                                                 (compress ? "-packed" : "-stored") + (key ? "-key" : "") + "-path" +
                                                 std::to_string(n++);
                        FILE* out = std::fopen(file.c_str(), "wb");
                        if (out == nullptr) return 1;
                        std::fputc(flags, out);
                        std::fputc(int(name.size()), out);
                        std::fwrite(name.data(), 1, name.size(), out);
                        std::fwrite(image.data(), 1, image.size(), out);
                        std::fclose(out);
                        ++written;
                    }
                    continue;
                }
                for (int mode = 0; mode < 4; ++mode) {
                    const uint8_t flags = uint8_t(mode | (key ? 4 : 0) | ((version + mode) % 2 ? 8 : 0) | (version << 4));
                    const std::string path = std::string(argv[1]) + "/v" + std::to_string(version) +
                                             (compress ? "-packed" : "-stored") + (key ? "-key" : "") + "-mode" +
                                             std::to_string(mode);
                    FILE* out = std::fopen(path.c_str(), "wb");
                    if (out == nullptr) return 1;
                    std::fputc(flags, out);
                    std::fwrite(image.data(), 1, image.size(), out);
                    std::fclose(out);
                    ++written;
                }
            }
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}
