// kvpack: packs a folder into an archive the engine reads.
//   kvpack [--version N] [--key-file PATH | --key TEXT] [--store] [--code-page N] FOLDER OUTPUT
#include "kvpack/ArchivePack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Returns 2 so that callers can write return Usage(); failures in reading, packing or writing exit
// with 1 instead.
int Usage() {
    std::fprintf(stderr,
                 "usage: kvpack [--version 1-6] [--key-file PATH | --key TEXT] [--store] [--code-page N] "
                 "FOLDER OUTPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kvpack::PackOptions options;
    std::string folder, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last is taken by none of the value branches; it
        // drops to the '-' test below and ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--version" && hasValue) {
            options.version = std::atoi(argv[++i]);
        } else if (arg == "--code-page" && hasValue) {
            // atoi turns text that is no number into 0, which PackArchive refuses as a code page
            // from version 4 on.
            options.codePage = std::atoi(argv[++i]);
        } else if (arg == "--key" && hasValue) {
            options.keyText = argv[++i];
        } else if (arg == "--key-file" && hasValue) {
            // The first line of the file; keeps the key text off the command line.
            std::ifstream in(argv[++i], std::ios::binary);
            std::string text;
            if (!in || !std::getline(in, text)) {
                std::fprintf(stderr, "kvpack: cannot read the key file\n");
                return 1;
            }
            // getline strips only the LF; in a file with CR LF line ends the CR would otherwise
            // become part of the key.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            options.keyText = text;
        } else if (arg == "--store") {
            options.compress = false;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else if (folder.empty()) {
            folder = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return Usage();
        }
    }
    if (folder.empty() || output.empty()) return Usage();

    kvpack::PackNode root;
    std::vector<uint8_t> image;
    std::string error;
    // The whole image is built before OUTPUT is opened, so a failed load or pack leaves an
    // existing archive untouched.
    if (!kvpack::LoadFolder(folder, root, error) || !kvpack::PackArchive(root, options, image, error)) {
        std::fprintf(stderr, "kvpack: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // Closing flushes the buffer, so the test below also sees an error that shows only then, such
    // as a full disk.
    out.close();
    if (!out) {
        std::fprintf(stderr, "kvpack: cannot write \"%s\"\n", output.c_str());
        return 1;
    }
    return 0;
}
