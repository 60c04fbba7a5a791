#include "SaveData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace game {

SaveRecord saveRecords[kStageCount];
bool saveLoaded = false;

namespace {

constexpr char kSaveFile[] = "save.dat";
constexpr char kSaveTemporary[] = "save.dat.tmp";
constexpr int kRecordBytes = 8;
constexpr int kFileBytes = kStageCount * kRecordBytes;
constexpr int kMostSteps = 999;

void encode(uint8_t (&bytes)[kFileBytes]) {
    for (int i = 0; i < kStageCount; ++i) {
        uint8_t* at = bytes + kRecordBytes * i;
        uint32_t steps = static_cast<uint32_t>(saveRecords[i].bestSteps);
        for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(steps >> (8 * b));
        at[4] = saveRecords[i].victimFound;
        std::memcpy(at + 5, saveRecords[i].reserved, 3);
    }
}

// Whole records only; a count the game cannot have written counts as not cleared.
void decode(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < static_cast<size_t>(kStageCount) && (i + 1) * kRecordBytes <= size; ++i) {
        const uint8_t* at = bytes + kRecordBytes * i;
        uint32_t steps = 0;
        for (int b = 0; b < 4; ++b) steps |= static_cast<uint32_t>(at[b]) << (8 * b);
        int32_t value = static_cast<int32_t>(steps);
        saveRecords[i].bestSteps = value >= 0 && value <= kMostSteps ? value : 0;
        saveRecords[i].victimFound = at[4] != 0 ? 1 : 0;
        std::memcpy(saveRecords[i].reserved, at + 5, 3);
    }
}

// Whether "save.dat" may be replaced: it does not exist, or it can be opened for writing (a
// read-only file is the user's way of keeping it as it is).
bool saveFileWritable() {
    std::error_code error;
    if (!std::filesystem::exists(kSaveFile, error)) return !error;
    // Appending opens the file for writing without changing a byte of it.
    std::FILE* probe = std::fopen(kSaveFile, "ab");
    if (!probe) return false;
    std::fclose(probe);
    return true;
}

// Writes the records into a temporary file and puts it in place of "save.dat", so that a write
// that fails half-way leaves the old file as it was.
bool writeSaveFile() {
    if (!saveFileWritable()) return false;
    uint8_t bytes[kFileBytes];
    encode(bytes);
    std::FILE* file = std::fopen(kSaveTemporary, "wb");
    if (!file) return false;
    bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(kSaveTemporary, kSaveFile) == 0) return true;
    std::remove(kSaveTemporary);
    return false;
}

}  // namespace

void loadSaveData() {
    saveLoaded = true;
    errno = 0;
    std::FILE* file = std::fopen(kSaveFile, "rb");
    if (file) {
        for (SaveRecord& record : saveRecords) record = SaveRecord{};
        uint8_t bytes[kFileBytes] = {};
        size_t size = std::fread(bytes, 1, sizeof bytes, file);
        std::fclose(file);
        decode(bytes, size);
        return;
    }
    // Only a missing file is created; one that exists but cannot be read is left alone.
    if (errno == ENOENT) writeSaveFile();
}

void saveResult(int stage, int steps, bool victimFound) {
    if (stage < 1 || stage > kStageCount) return;
    SaveRecord& record = saveRecords[stage - 1];
    if (record.bestSteps == 0 || record.bestSteps > steps) record.bestSteps = steps;
    if (record.victimFound == 0) record.victimFound = victimFound ? 1 : 0;
    writeSaveFile();
}

}  // namespace game
