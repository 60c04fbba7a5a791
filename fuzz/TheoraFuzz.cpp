// libFuzzer target over the Ogg Theora decoder as a movie runs it: the open (the headers and the
// whole-file scan into the frame table), then frames taken while skipping, wrapping and seeking,
// with the decode thread working, and the close that joins it. The file is read from memory
// through a file table of its own.
#include "Main/File/File.h"
#include "Main/Movie/UseCLibOgg.h"

#include <cstdint>
#include <cstring>

using namespace Kovra;

namespace {

// libtheora allocates its frame buffers for the size the identification header claims; a claim
// beyond a megapixel only measures the machine's memory, so such inputs are left out.
bool ClaimsAHugeFrame(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 14 <= size; ++i)
        if (data[i] == 0x80 && std::memcmp(data + i + 1, "theora", 6) == 0) {
            const uint32_t blocksWide = (data[i + 10] << 8) | data[i + 11], blocksHigh = (data[i + 12] << 8) | data[i + 13];
            if (uint64_t(blocksWide) * blocksHigh * 256 > (1u << 20)) return true;
        }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimsAHugeFrame(data, size)) return 0;
    MEMORY_STREAM* memory = File_MemoryStream_Create(data, size);
    if (!memory) return 0;
    FILE_ACCESS_TABLE table{};
    table.Tell = File_MemoryStream_Tell;
    table.Seek = File_MemoryStream_Seek;
    table.Read = File_MemoryStream_Read;
    table.Eof = File_MemoryStream_GetEofFlag;
    if (THEORA_PLAYER_STATE* state = Movie_Theora_Open(&table, memory, MOVIE_STOCK_SIZE, 1, 0)) {
        THEORA_MOVIE_INFO info;
        Movie_Theora_GetInfo(state, &info);
        for (int i = 0; i < 12; ++i) {
            Movie_Theora_UpdateFrame(state, 1, 0, 0);
            if (i == 8) Movie_Theora_SeekFrame(state, info.frameCount / 2);
            else Movie_Theora_SkipFrames(state, 1 + i % 3);
        }
        Movie_Theora_Close(state);
    }
    File_MemoryStream_Close(memory);
    return 0;
}
