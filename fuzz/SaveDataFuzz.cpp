// libFuzzer target over the game's save file: the bytes of "save.dat" read at the first stage
// select, then a clear written back. Whatever the file held, the records read are results the
// game can have (0 to 999 steps, a flag of 0 or 1), and the file written is those records.
#include "SaveData.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace game;

namespace {
size_t ReadSave(uint8_t (&bytes)[64]) {
    std::FILE* f = std::fopen("save.dat", "rb");
    if (!f) return 0;
    const size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "save.dat" lies in the current folder: one of the fuzzer's own from here on (so the corpus
    // folders are named by absolute paths, as the test command names them).
    char folder[] = "/tmp/kovra-savedata-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    std::filesystem::current_path(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen("save.dat", "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    for (SaveRecord& record : saveRecords) record = SaveRecord{};
    saveLoaded = false;
    loadSaveData();
    if (!saveLoaded) std::abort();
    for (int i = 0; i < kStageCount; ++i) {
        const SaveRecord& r = saveRecords[i];
        if (r.bestSteps < 0 || r.bestSteps > 999 || r.victimFound > 1) std::abort();
        // Whole records only: a record the file does not hold stays zero.
        if (size < static_cast<size_t>(8 * (i + 1)) && (r.bestSteps != 0 || r.victimFound != 0)) std::abort();
    }
    // A clear of the stage and with the steps the input's first bytes give.
    const int stage = size > 0 ? data[0] % 7 : 1;
    const int steps = size > 1 ? data[1] * 4 % 1000 : 0;
    saveResult(stage, steps, size > 2 && (data[2] & 1));
    uint8_t bytes[64];
    const size_t written = ReadSave(bytes);
    if (stage >= 1 && stage <= kStageCount) {
        if (written != 40) std::abort();
        for (int i = 0; i < kStageCount; ++i) {
            const uint8_t* at = bytes + 8 * i;
            const int32_t best = static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
            if (best != saveRecords[i].bestSteps || at[4] != saveRecords[i].victimFound ||
                std::memcmp(at + 5, saveRecords[i].reserved, 3) != 0)
                std::abort();
        }
    } else if (written != (size < 64 ? size : 64) || std::memcmp(bytes, data, written) != 0) {
        std::abort();  // a clear of no stage writes nothing
    }
    return 0;
}
