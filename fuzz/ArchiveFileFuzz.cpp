// libFuzzer target over the file layer's archive lookup: an archive file stands for a folder of
// the current folder, and a path inside it (both from the input) is opened through
// OpenFileForReading and read line by line to its end, and opened again through the file table
// and read whole, then from its middle and from a seek relative to its end; the reads must
// agree. Then every archive is closed, so that the next input's archive is read afresh.
//
// The first byte chooses: bit 0 the key text "fuzz" (else none), bit 1 asynchronous streams,
// bits 4-7 the size of the reads. The next byte is the path's length, then the path (in the
// narrow code, inside the archive's folder), then the archive.
#include "FuzzSupport.h"

#include "Kovra.h"
#include "Main/Archive/ArchiveFile.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/File.h"
#include "Main/File/FileHandle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr size_t kReadLimit = size_t(16) << 20;
std::string g_archive, g_folder;  // the archive file, and the folder it stands for

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "archivefile fuzz: %s\n", what);
        std::abort();
    }
}

// The bytes up to the end, or up to a limit: a few kilobytes of archive can unpack to gigabytes,
// which measures the machine, not the reader. `whole` tells which.
std::vector<uint8_t> ReadToEnd(FileAccessHandle file, size_t chunk, bool* whole) {
    std::vector<uint8_t> bytes, buffer(chunk);
    *whole = false;
    while (bytes.size() < kReadLimit) {
        const size_t n = File_Access_Read(buffer.data(), 1, chunk, file);
        File_Access_IdleCheck(file);
        if (n == 0) {
            *whole = true;
            break;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogFileEnabled(0);
    File_Access_SetArchiveSet(&ARCHIVE_FILE_ACCESS);
    EnableArchiveLookup(1);
    File_Access_SetTable(nullptr);
    SetArchiveFileExtension("kva");
    g_archive = FuzzInputFileName("archivefile", ".kva");
    g_folder = g_archive.substr(0, g_archive.size() - 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size_t(data[1]) + 2 > size) return 0;
    const uint8_t flags = data[0];
    const size_t pathLength = data[1];
    const std::string inner(reinterpret_cast<const char*>(data + 2),
                            strnlen(reinterpret_cast<const char*>(data + 2), pathLength));
    // A path that climbs out of the archive's folder reads the machine's files (devices that never
    // end among them), which no archive decides.
    if (inner.find("..") != std::string::npos) return 0;
    WriteFuzzInputFile(g_archive, data + 2 + pathLength, size - 2 - pathLength);
    SetArchiveKeyText(flags & 1 ? "fuzz" : nullptr);
    const int async = (flags >> 1) & 1;
    const size_t chunk = size_t(1) + (flags >> 4) * 331;
    const std::string path = g_folder + "\\" + inner;

    // Line by line through a file handle.
    const HANDLE_ID handle = OpenFileForReading(path.c_str(), async);
    int64_t lineBytes = 0;
    bool allLines = false;
    if (handle > 0) {
        std::vector<char> line(chunk + 1);
        while (lineBytes < int64_t(kReadLimit)) {
            const int n = ReadFileLine(line.data(), int(line.size()), handle);
            if (n < 0) {
                allLines = true;
                break;
            }
            Check(n < int(line.size()) && line[size_t(n)] == 0, "a line is longer than its buffer");
            // Every line read takes at least one byte (an empty line its CR LF, a NUL the bytes
            // of its read), or the loop would never end.
            lineBytes += n > 0 ? n : 1;
        }
        Check(!allLines || IsFileReadAtEnd(handle) == 1, "the lines ended before the file's end");
        Check(Handle_DeleteAny(handle) == 0, "the file handle cannot be deleted");
    }

    // Whole, through the file table.
    const int code = Text_Codes_GetNarrow();
    const int units = Char_String_Convert(path.c_str(), code, nullptr, TEXTCODE_UTF16LE);
    std::vector<char16_t> wide(size_t(units > 0 ? units : 0) / 2 + 2, 0);
    if (units > 0) Char_String_Convert(path.c_str(), code, wide.data(), TEXTCODE_UTF16LE);
    if (FileAccessHandle file = units > 0 ? File_Access_Open(wide.data(), 0, 1, async) : nullptr) {
        Check(handle > 0, "the file table opens what the file handle did not");
        bool whole = false;
        const std::vector<uint8_t> bytes = ReadToEnd(file, chunk, &whole);
        if (whole) {
            Check(!allLines || lineBytes <= int64_t(bytes.size()), "the lines hold more than the file");
            Check(File_Access_Eof(file) != 0, "a read to the end is not at the end");
            const int64_t half = int64_t(bytes.size() / 2);
            Check(File_Access_Seek(file, half, 0) == 0 && File_Access_Tell(file) == half, "a seek to the middle misses");
            const std::vector<uint8_t> rest = ReadToEnd(file, chunk, &whole);
            Check(whole && std::equal(rest.begin(), rest.end(), bytes.begin() + half, bytes.end()),
                  "the second half differs");
            const int64_t back = std::min<int64_t>(int64_t(bytes.size()), 7);
            Check(File_Access_Seek(file, -back, 2) == 0 && File_Access_Tell(file) == int64_t(bytes.size()) - back,
                  "a seek from the end misses");
            const std::vector<uint8_t> tail = ReadToEnd(file, chunk, &whole);
            Check(whole && std::equal(tail.begin(), tail.end(), bytes.end() - back, bytes.end()), "the tail differs");
        }
        File_Access_Close(file);
    }
    // The next input's archive, under the same name, is opened afresh.
    Archive_Terminate();
    return 0;
}
