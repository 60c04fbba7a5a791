/*
 * Tests the stage compiler, the validator and the drawn plans against the committed maps and a
 * small stage written as text. The committed floors must pass validation, and their plan pictures
 * must show each room's kind at its place. For the failing cases, kBase is compiled to floors,
 * spoiled in one way, either in the text before compiling or in the cells or CSV after it, and
 * validated as CSV; each must break exactly the expected rule.
 */
#include "gamedata/Plan.h"
#include "gamedata/Stage.h"

#include "Main/BaseImage/BaseImage.h"
#include "Main/BaseImage/BaseImageStream.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace gamedata;
namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(KOVRA_SOURCE_DIR) / "game" / "Data";
const int kFloorsPerStage[5] = {2, 2, 3, 3, 2};

std::string Name(int stage, int floor) { return std::to_string(stage) + "_" + std::to_string(floor); }

// Reads floors 1, 2, 3 and so on until a file is missing, so floors after a gap are not returned.
// The first test compares the count with kFloorsPerStage.
std::vector<std::string> CommittedFloors(int stage) {
    std::vector<std::string> files;
    for (int f = 1; fs::exists(kData / "map" / ("stage" + Name(stage, f) + ".csv")); ++f)
        files.push_back(kovra_test::ReadFileBytes(kData / "map" / ("stage" + Name(stage, f) + ".csv")));
    return files;
}

// Reduces findings to the distinct rule letters, so several findings of one rule count as one.
std::set<char> Rules(const std::vector<Finding>& findings) {
    std::set<char> rules;
    for (const Finding& f : findings) rules.insert(f.rule);
    return rules;
}

std::string Describe(const std::vector<Finding>& findings) {
    std::string s;
    for (const Finding& f : findings) s += std::string(1, f.rule) + ": " + f.message + "\n";
    return s;
}

// A small good stage 1: the victim's room (1,0) has three doors, the friend waits behind the door
// for key A at (2,1), key A lies in (2,0), and the west door of (0,0) for key A leads out.
const char* kBase =
    "stage 1\n"
    "floor 1\n"
    ".dVd.\n"
    "d+d+#\n"
    "Pd.xF\n"
    "at 2 0 E keyA\n"
    "at 0 0 W exitA\n";

// A compile error fails the test but does not stop it; the caller still gets the stage as far as
// it was filled.
Stage Compiled(const std::string& source) {
    Stage s;
    std::string error;
    EXPECT_TRUE(CompileStage(source, s, error)) << error;
    return s;
}

std::vector<std::string> Files(const Stage& s) {
    std::vector<std::string> files;
    for (const Floor& fl : s.floors) files.push_back(FloorCsv(fl));
    return files;
}

// Replaces the first occurrence only. Text that is not found fails the test, so a case cannot
// quietly run on an unchanged stage after kBase is edited.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

using StageTest = kovra_test::EngineTest;

TEST_F(StageTest, EveryStageOfTheGamePassesTheValidator) {
    std::vector<Stage> stages;
    for (int s = 1; s <= 5; ++s) {
        const std::vector<std::string> files = CommittedFloors(s);
        EXPECT_EQ(int(files.size()), kFloorsPerStage[s - 1]) << "stage " << s;
        const std::vector<Finding> findings = ValidateStageFiles(s, files);
        EXPECT_TRUE(findings.empty()) << "stage " << s << "\n" << Describe(findings);
        Stage stage;
        stage.number = s;
        for (const std::string& f : files) {
            Floor fl;
            std::string error;
            ASSERT_TRUE(ParseFloorCsv(f, fl, error)) << error;
            stage.floors.push_back(fl);
        }
        stages.push_back(stage);
    }
    EXPECT_TRUE(ValidateMemoUse(stages).empty()) << Describe(ValidateMemoUse(stages));
    // The memo pages are spread over the stages, each once.
    std::set<int> memos;
    for (const Stage& s : stages)
        for (const Floor& fl : s.floors)
            for (int c : fl.cells)
                if (c >= kMemoFirst && c <= kMemoLast) memos.insert(c);
    // The set merges repeats, so this count shows only that no page is missing; that none is used
    // twice rests on ValidateMemoUse above.
    EXPECT_EQ(memos.size(), 23u);
}

TEST_F(StageTest, BrokenStagesFailWithTheirOwnRule) {
    // The base must be free of findings, or the cases below would report its rules along with
    // their own.
    ASSERT_TRUE(ValidateStageFiles(1, Files(Compiled(kBase))).empty()) << Describe(ValidateStageFiles(1, Files(Compiled(kBase))));
    const std::string base = FloorCsv(Compiled(kBase).floors[0]);
    std::string lfOnly = base;
    for (size_t at; (at = lfOnly.find("\r\n")) != std::string::npos;) lfOnly.erase(at, 1);
    // A first cell padded with zeros to make the first line exactly 255 characters long.
    std::string longLine = base;
    longLine.insert(0, std::string(255 - base.find("\r\n"), '0'));
    Stage doorMismatch = Compiled(kBase);
    // Cells are stored row by row, 9 to a row, so the index is y * 9 + x, here cell (3,1), the
    // west side of the victim's room. Its partner (2,1) stays a door.
    doorMismatch.floors[0].cells[size_t(1 * 9 + 3)] = kOpen;  // one side of the door (2,1)/(3,1)
    Stage friendWalksOut = Compiled(kBase);
    friendWalksOut.floors[0].cells[size_t(4 * 9 + 8)] = kDoor;  // the friend's east wall
    Stage wide = Compiled(kBase);
    // Adds a wall cell at the end of each of the six rows. Going from the last row up keeps the
    // offset (y + 1) * 9 right, since an insertion moves only the rows already done. The width of
    // 10 set next is no multiple of a room's 3 cells.
    for (int y = 5; y >= 0; --y) wide.floors[0].cells.insert(wide.floors[0].cells.begin() + (y + 1) * 9, kWall);
    wide.floors[0].width = 10;

    // Each change must break one rule and leave the others whole. With ".dVx." the victim's room
    // keeps its three doors, but the one to (2,0), where key A lies, now needs key A itself.
    const struct {
        const char* what;
        std::vector<std::string> files;
        char rule;
    } cases[] = {
        {"LF line ends only", {lfOnly}, 'a'},
        {"a line of 255 characters", {longLine}, 'a'},
        {"floors of different sizes", {base, FloorCsv(Floor{3, 3, std::vector<int>(9, kWall)})}, 'a'},
        {"the sides of a door differ", Files(doorMismatch), 'b'},
        {"a door into solid rock", Files(Compiled(Replace(kBase, ".dVd.", ".dVd#"))), 'b'},
        {"no victim start", Files(Compiled(Replace(kBase, "V", "."))), 'c'},
        {"stairs on the wall only", Files(Compiled(Replace(kBase, "d+d+#", "U+d+#"))), 'd'},
        {"a hole on the lowest floor", Files(Compiled(Replace(kBase, "Pd.xF", "PdoxF"))), 'e'},
        {"the friend's room opens to the outside", Files(friendWalksOut), 'g'},
        {"a floor not made of whole rooms", Files(wide), 'h'},
        {"the victim's room has two doors", Files(Compiled(Replace(kBase, "d+d+#", "d+#+#"))), 'f'},
        {"key A behind its own door", Files(Compiled(Replace(kBase, ".dVd.", ".dVx."))), 'f'},
        {"the way out is not locked", Files(Compiled(Replace(kBase, "exitA", "shelf"))), 'f'},
    };
    for (const auto& c : cases) {
        const std::vector<Finding> findings = ValidateStageFiles(1, c.files);
        EXPECT_EQ(Rules(findings), std::set<char>{c.rule}) << c.what << "\n" << Describe(findings);
    }
}

TEST_F(StageTest, MemoPagesLieOnOneShelfEach) {
    const Stage a = Compiled(std::string(kBase) + "at 0 1 S memo4\n");
    EXPECT_TRUE(ValidateMemoUse({a}).empty());
    // The same stage given twice puts memo 4 on two shelves, which must give one finding for the
    // page, not one for each shelf.
    const std::vector<Finding> twice = ValidateMemoUse({a, a});
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].rule, 'i');
}

TEST_F(StageTest, PlansShowEveryRoomAtItsPlace) {
    for (int s = 1; s <= 5; ++s) {
        const std::vector<std::string> files = CommittedFloors(s);
        for (int f = 0; f < int(files.size()); ++f) {
            Floor fl;
            std::string error;
            ASSERT_TRUE(ParseFloorCsv(files[size_t(f)], fl, error)) << error;
            const std::string png = kovra_test::ReadFileBytes(kData / "cg" / ("fp_" + Name(s, f + 1) + ".png"));
            Kovra::BaseImage img{};
            ASSERT_EQ(Kovra::BaseImage_LoadImageWide(nullptr, png.data(), png.size(), 1, nullptr, 0, -1, &img, nullptr, 0), 1);
            EXPECT_EQ(img.width, kPlanSize);
            EXPECT_EQ(img.height, kPlanSize);
            auto rgb = [](Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); };
            for (int j = 0; j < fl.height / 3; ++j)
                for (int i = 0; i < fl.width / 3; ++i) {
                    // A room is 3 by 3 cells and its middle cell tells its kind; on the plan it is
                    // sampled at one point, 16 pixels from the next room's. Room (2,1) has its
                    // middle at cell (7,4) and its sample at pixel (56,40).
                    const int c = fl.At(3 * i + 1, 3 * j + 1);
                    const Rgb want = c == kHole ? kPlanHole : c == kStairsUp || c == kStairsDown ? kPlanWell : kPlanRoom;
                    const uint32_t got = Kovra::BaseImage_GetPixelARGB(&img, 24 + 16 * i, 24 + 16 * j) & 0xffffff;
                    // A wall in the middle means there is no room here. The colour chosen above
                    // falls through to kPlanRoom for it, so this case must be split off, and it
                    // asks only that the pixel is not room-coloured.
                    if (c == kWall) EXPECT_NE(got, rgb(kPlanRoom)) << s << "_" << f + 1 << " room " << i << "," << j;
                    else EXPECT_EQ(got, rgb(want)) << s << "_" << f + 1 << " room " << i << "," << j;
                }
            Kovra::BaseImage_Release(&img);
        }
    }
}
