// libFuzzer target over the archive reader. The first input byte picks how the rest is opened
// (bits 0-1: own copy, in place, left scrambled, from its file; bit 2: key text "fuzz" or none;
// bit 3: streams opened for asynchronous reads); the rest is the archive. An archive that opens
// is listed folder by folder, and every file in it is read whole, then from its middle, and the
// two reads must agree. An image given in place must be exactly as given after the close,
// whether the open succeeded or not.
#include "Main/Archive/ArchiveStream.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kMaxDepth = 8;
constexpr int kMaxFiles = 256;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "archive fuzz: %s\n", what);
        std::abort();
    }
}

void ReadFile(ARCHIVE_CONTEXT* context, const std::string& path, int async, size_t chunk) {
    ARCHIVE_ENTRY_STREAM s;
    if (Archive_Entry_Open(&s, context, path.c_str(), async) != 0) return;
    // The listing's size is not compared: a damaged archive may hold two files of one name,
    // and the path finds the first.
    const uint64_t size = s.entry.size;
    std::vector<uint8_t> whole;
    std::vector<uint8_t> buffer(chunk);
    size_t n;
    while ((n = Archive_Entry_Read(&s, buffer.data(), buffer.size())) > 0) {
        Archive_Entry_IdleCheck(&s);
        whole.insert(whole.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
        Check(whole.size() <= size, "read past the file's size");
    }
    Check(Archive_Entry_Read(&s, buffer.data(), buffer.size()) == 0, "a read after the end gave bytes");
    if (whole.size() == size) {
        // From the middle to the end, as a second read.
        const uint64_t half = size / 2;
        Archive_Entry_Seek(&s, int64_t(half), 0);
        std::vector<uint8_t> rest(size_t(size - half) + 1);
        const size_t got = Archive_Entry_Read(&s, rest.data(), rest.size());
        Archive_Entry_IdleCheck(&s);
        Check(got == size - half, "the second half reads short");
        Check(got == 0 || std::memcmp(rest.data(), whole.data() + half, got) == 0, "the second half differs");
    }
    Archive_Entry_Close(&s);
}

void List(ARCHIVE_CONTEXT* context, const std::string& folder, int depth, int async, size_t chunk, int& files) {
    if (depth > kMaxDepth) return;
    const std::string pattern = folder + "*";
    ARCHIVE_FIND_ITEM item;
    ARCHIVE_FIND_STATE* find = Archive_Find_First(context, pattern.c_str(), &item);
    if (find == nullptr) return;
    std::vector<std::pair<std::string, ARCHIVE_FIND_ITEM>> items;
    do {
        items.emplace_back(reinterpret_cast<const char*>(item.name), item);
    } while (items.size() < 4096 && Archive_Find_Next(find, &item) == 0);
    Archive_Find_Close(find);
    for (const auto& [name, found] : items) {
        if (name == "." || name == ".." || name.empty()) continue;
        if (found.isDirectory) {
            List(context, folder + name + "\\", depth + 1, async, chunk, files);
        } else if (files++ < kMaxFiles) {
            ReadFile(context, folder + name, async, chunk);
            uint64_t offset = 0, size = 0;
            if (context->image != nullptr && Archive_GetFileLocation(context, context->codePage,
                                                                     (folder + name).c_str(), &offset, &size) == 0)
                Check(offset <= context->imageSize, "a file's location lies outside the image");
        }
    }
}

// The archive file of the from-file mode, in the current folder (libFuzzer may end the process
// without running destructors, so one fixed name is overwritten rather than a folder made per
// run). The engine's log goes to the current folder too.
const std::string& ArchivePath() {
    static const std::string path = "archive-fuzz-input.kva";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const int mode = flags & 3;
    const char* keyText = flags & 4 ? "fuzz" : nullptr;
    const int async = (flags >> 3) & 1;
    const size_t chunk = size_t(1) + (flags >> 4) * 997;
    std::vector<uint8_t> image(data + 1, data + size);
    const std::vector<uint8_t> given = image;

    ARCHIVE_CONTEXT context;
    Archive_Context_Clear(&context);
    int opened;
    if (mode == 3) {
        FILE* out = std::fopen(ArchivePath().c_str(), "wb");
        Check(out != nullptr, "cannot write the archive file");
        if (!image.empty()) std::fwrite(image.data(), 1, image.size(), out);
        std::fclose(out);
        const std::u16string wide(ArchivePath().begin(), ArchivePath().end());
        opened = Archive_OpenFile(&context, wide.c_str(), keyText);
    } else {
        opened = Archive_OpenMemoryImage(&context, image.data(), image.size(), mode == 0, mode == 2, keyText, nullptr);
    }
    if (opened == 0) {
        int files = 0;
        List(&context, "", 0, async, chunk, files);
        Archive_Close(&context);
    } else {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&context);
        for (size_t i = 0; i < sizeof(context); ++i) Check(bytes[i] == 0, "a refused archive left the context not empty");
    }
    Check(image == given, "the image is not as given after the close");
    return 0;
}
