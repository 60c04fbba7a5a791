// The best results of the five stages, kept in memory and in "save.dat" in the current folder:
// 40 bytes, for each stage in order a little-endian int32 best step count (0: not cleared), a
// victim flag byte and three reserved bytes.
#pragma once

#include <cstdint>

namespace game {

struct SaveRecord {
    int32_t bestSteps = 0;      // 0: the stage has not been cleared
    uint8_t victimFound = 0;    // non-zero: the victim was found in a clear
    uint8_t reserved[3] = {};   // kept as read
};

constexpr int kStageCount = 5;
extern SaveRecord saveRecords[kStageCount];  // index 0 is stage 1
extern bool saveLoaded;

// Fills the records from "save.dat", or creates the file of zeros when there is none.
void loadSaveData();
// Keeps the clear of a stage (1 to 5) when it took fewer steps than the best, keeps the victim
// flag once set, and rewrites the file; a file that cannot be opened for writing (read-only) is
// left as it is, and the result stays in memory.
void saveResult(int stage, int steps, bool victimFound);

}  // namespace game
