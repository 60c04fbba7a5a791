// hollowmere_datagen: makes Hollowmere's data from the sources in tools/gamedata.
//   hollowmere_datagen maps STAGE_FOLDER FONT_FOLDER DATA_FOLDER
//     compiles stages/stage1..5.txt into DATA_FOLDER/map/stageS_F.csv and the floor plans
//     DATA_FOLDER/cg/fp_S_F.png; refuses to write a stage that fails the validator
//   hollowmere_datagen art PAGES_FILE FONT_FOLDER DATA_FOLDER
//     draws every other picture into DATA_FOLDER/cg, the pages' texts from PAGES_FILE
//   hollowmere_datagen sounds WORK_FOLDER DATA_FOLDER
//     synthesises the sounds as WAVE files in WORK_FOLDER and encodes them with lame into
//     DATA_FOLDER/sound
#include "gamedata/Art.h"
#include "gamedata/Plan.h"
#include "gamedata/Sound.h"
#include "gamedata/Stage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace gamedata;

namespace {

// Takes in the whole file through a string stream. False means the file could not be opened; an
// empty file gives true and an empty string, which is left to CompileStage to judge.
bool ReadText(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Binary mode writes the bytes as given, so the CR LF that FloorCsv puts after each row reaches
// the disk unchanged.
bool WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// Works in two phases: all five stages are compiled and checked first, and folders and files are
// made only after that, so a stage that fails leaves DATA_FOLDER as it was. Returns the exit code,
// 0 or 1.
int Maps(const fs::path& stageDir, const fs::path& fontDir, const fs::path& dataDir) {
    std::vector<Stage> stages;
    for (int s = 1; s <= 5; ++s) {
        std::string source, error;
        const fs::path path = stageDir / ("stage" + std::to_string(s) + ".txt");
        if (!ReadText(path, source)) return std::fprintf(stderr, "cannot read %s\n", path.c_str()), 1;
        Stage stage;
        if (!CompileStage(source, stage, error)) return std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str()), 1;
        // The output names come from stage.number, not from s: a stage2.txt that held stage 3
        // would write stage3_1.csv, which stage3.txt would then overwrite.
        if (stage.number != s) return std::fprintf(stderr, "%s: holds stage %d\n", path.c_str(), stage.number), 1;
        std::vector<std::string> files;
        // The validator gets the same FloorCsv text that is written below, so rule a checks the
        // real bytes of the map files.
        for (const Floor& fl : stage.floors) files.push_back(FloorCsv(fl));
        // Counts instead of stopping at the first finding, so one run prints every finding for
        // this stage; later stages wait until it passes.
        int bad = 0;
        for (const Finding& f : ValidateStageFiles(s, files)) {
            std::fprintf(stderr, "stage %d, rule %c: %s\n", s, f.rule, f.message.c_str());
            ++bad;
        }
        if (bad) return 1;
        stages.push_back(stage);
    }
    // Rule i compares shelves across stages, so it has to wait until all five are in the vector.
    int bad = 0;
    for (const Finding& f : ValidateMemoUse(stages)) {
        std::fprintf(stderr, "rule %c: %s\n", f.rule, f.message.c_str());
        ++bad;
    }
    if (bad) return 1;
    fs::create_directories(dataDir / "map");
    fs::create_directories(dataDir / "cg");
    const Font label((fontDir / "DejaVuSans-Bold.ttf").string(), 9);
    if (!label.ok()) return 1;
    for (const Stage& stage : stages)
        for (int f = 0; f < int(stage.floors.size()); ++f) {
            // File names count floors from 1 while RenderPlan takes the index from 0: stage 2 with
            // f = 0 gives stage2_1.csv and fp_2_1.png.
            const std::string name = std::to_string(stage.number) + "_" + std::to_string(f + 1);
            std::string error;
            if (!WriteBytes(dataDir / "map" / ("stage" + name + ".csv"), FloorCsv(stage.floors[size_t(f)])) ||
                !WritePng((dataDir / "cg" / ("fp_" + name + ".png")).string(), RenderPlan(stage, f, label), error))
                return std::fprintf(stderr, "cannot write stage %s %s\n", name.c_str(), error.c_str()), 1;
        }
    return 0;
}

}  // namespace

// The argument count must match exactly, 5 for maps and art and 4 for sounds; anything else falls
// through to the usage text and exit code 2.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "maps" && argc == 5) return Maps(argv[2], argv[3], argv[4]);
    if (command == "art" && argc == 5) {
        std::string error;
        fs::create_directories(fs::path(argv[4]) / "cg");
        if (!WriteArt(argv[2], argv[3], (fs::path(argv[4]) / "cg").string(), error))
            return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        return 0;
    }
    if (command == "sounds" && argc == 4) {
        std::string error;
        fs::create_directories(argv[2]);
        fs::create_directories(fs::path(argv[3]) / "sound");
        if (!WriteSounds(argv[2], (fs::path(argv[3]) / "sound").string(), error))
            return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        return 0;
    }
    std::fprintf(stderr, "usage: hollowmere_datagen maps STAGE_FOLDER FONT_FOLDER DATA_FOLDER | art PAGES_FILE FONT_FOLDER DATA_FOLDER | sounds WORK_FOLDER DATA_FOLDER\n");
    return 2;
}
