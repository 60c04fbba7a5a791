/*
 * Holds the picture folder to a fixed inventory of names, sizes and places where pure red, the
 * transparent colour, may appear. The first test compares the folder's names with the inventory
 * both ways, then decodes each picture through the engine and checks its header, size and pixels
 * against its entry, with RedAllowed judging each red pixel. The second reads only the PNG headers
 * and checks that pictures shown by the same sprite have one size.
 */
#include "Main/BaseImage/BaseImage.h"
#include "Main/BaseImage/BaseImageStream.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kPictures = fs::path(KOVRA_SOURCE_DIR) / "game" / "Data" / "cg";

// Where a picture may hold the transparent colour.
enum class Red { None, Around, BelowLeftWall, BelowRightWall, RoundedCorners };

// Size in pixels, and the rule that RedAllowed applies to the picture's pure red pixels.
struct Expected {
    int width, height;
    Red red;
};

// The pictures the game loads, with the sizes its layout needs.
std::map<std::string, Expected> Inventory() {
    // These 28 names are joined below by 5 buttons, 8 icons, 5 stage pictures, 12 floor plans and
    // 46 memo pictures, 104 in all. Names must stay distinct: assigning to a name already present
    // replaces its entry, and the total then falls short.
    std::map<std::string, Expected> m = {
        {"back.png", {640, 480, Red::None}},          {"board_fp.png", {320, 240, Red::None}},
        {"credit.png", {320, 240, Red::None}},        {"help.png", {320, 240, Red::None}},
        {"c_enemy_a.png", {192, 200, Red::Around}},   {"c_enemy_b.png", {192, 200, Red::Around}},
        {"c_enemy_c.png", {192, 200, Red::Around}},   {"c_victim.png", {192, 200, Red::Around}},
        {"c_friend.png", {64, 96, Red::Around}},      {"i_player.png", {16, 16, Red::Around}},
        {"door_c.png", {64, 128, Red::None}},         {"door_h.png", {64, 128, Red::None}},
        {"door_o.png", {64, 128, Red::None}},         {"fatigue.png", {320, 16, Red::None}},
        {"floor.png", {320, 48, Red::None}},          {"shelf_c.png", {64, 40, Red::None}},
        {"shelf_o.png", {64, 40, Red::None}},         {"stairs_down.png", {128, 128, Red::None}},
        {"stairs_up.png", {128, 128, Red::None}},     {"titlelogo.png", {320, 240, Red::RoundedCorners}},
        {"titlelogo_s.png", {192, 64, Red::RoundedCorners}}, {"wall_f.png", {224, 192, Red::None}},
        {"wall_l.png", {48, 240, Red::BelowLeftWall}}, {"wall_r.png", {48, 240, Red::BelowRightWall}},
        {"turn_l.png", {1600, 240, Red::None}},       {"turn_r.png", {1600, 240, Red::None}},
        {"i_steps.png", {16, 16, Red::None}},         {"i_compass.png", {16, 16, Red::None}},
    };
    for (const char* n : {"close", "down", "left", "right", "up"}) m[std::string("botton_") + n + ".png"] = {16, 16, Red::None};
    for (const char* n : {"i_drink", "i_fp", "i_key_a", "i_key_b", "i_key_c", "i_friend", "i_victim", "i_help"})
        m[std::string(n) + ".png"] = {32, 32, Red::None};
    for (int k = 1; k <= 5; ++k) m["stage_" + std::to_string(k) + ".png"] = {64, 128, Red::None};
    // Number of floors in each stage; stage 3 gives fp_3_1.png to fp_3_3.png.
    const int floors[5] = {2, 2, 3, 3, 2};
    for (int s = 1; s <= 5; ++s)
        for (int f = 1; f <= floors[s - 1]; ++f) m["fp_" + std::to_string(s) + "_" + std::to_string(f) + ".png"] = {176, 176, Red::None};
    // The ids run from 1 to 8 and from a1 to c5, 23 in all, and each gets a page picture and an
    // icon.
    std::vector<std::string> memos;
    for (int k = 1; k <= 8; ++k) memos.push_back(std::to_string(k));
    for (const char* g : {"a", "b", "c"})
        for (int k = 1; k <= 5; ++k) memos.push_back(g + std::to_string(k));
    for (const std::string& id : memos) {
        m["memo_" + id + ".png"] = {320, 240, Red::None};
        m["i_memo_" + id + ".png"] = {32, 32, Red::None};
    }
    return m;
}

// Tells whether pixel (x, y) may be pure red. The wall cases test the pixel's centre, hence the
// 0.5: at x = 47 of the left wall the line lies at 193 + 0.5 * 47 / 48, about 193.49, so red may
// start in row 193, whose centre is 193.5. Only RoundedCorners needs w and h, to find the 10 by 10
// square in each corner.
bool RedAllowed(Red rule, int w, int h, int x, int y) {
    switch (rule) {
    case Red::None: return false;
    case Red::Around: return true;
    // The side walls end on the floor line: (48,193)-(0,240) on the left, mirrored on the right.
    case Red::BelowLeftWall: return y + 0.5 >= 193 + (48 - (x + 0.5)) * 47 / 48;
    case Red::BelowRightWall: return y + 0.5 >= 193 + (x + 0.5) * 47 / 48;
    case Red::RoundedCorners: return (x < 10 || x >= w - 10) && (y < 10 || y >= h - 10);
    }
    return false;
}

}  // namespace

using PictureTest = kovra_test::EngineTest;

TEST_F(PictureTest, EveryPictureExistsDecodesAndHasItsSize) {
    const std::map<std::string, Expected> inventory = Inventory();
    ASSERT_EQ(inventory.size(), 104u);
    std::set<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(kPictures)) onDisk.insert(e.path().filename().string());
    std::set<std::string> wanted;
    for (const auto& [name, _] : inventory) wanted.insert(name);
    // Nothing else: a stray "X_a.png" would be taken for the alpha picture of "X.png".
    EXPECT_EQ(onDisk, wanted);

    for (const auto& [name, want] : inventory) {
        SCOPED_TRACE(name);
        const std::string png = kovra_test::ReadFileBytes(kPictures / name);
        // The 8-byte PNG signature and the 25-byte IHDR chunk make 33 bytes, so the bit depth at
        // 24, the colour type at 25 and the interlace byte at 28 can be read.
        ASSERT_GT(png.size(), 33u);
        // 8-bit RGB, no interlace.
        EXPECT_EQ(uint8_t(png[24]), 8);
        EXPECT_EQ(uint8_t(png[25]), 2);
        EXPECT_EQ(uint8_t(png[28]), 0);
        Kovra::BaseImage img{};
        ASSERT_EQ(Kovra::BaseImage_LoadImageWide(nullptr, png.data(), png.size(), 1, nullptr, 0, -1, &img, nullptr, 0), 1);
        EXPECT_EQ(img.width, want.width);
        EXPECT_EQ(img.height, want.height);
        int red = 0, misplaced = 0, nearRed = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // The mask drops alpha, so the tests below depend on colour alone.
                const uint32_t c = Kovra::BaseImage_GetPixelARGB(&img, x, y) & 0xffffff;
                const int r = int(c >> 16), g = int(c >> 8 & 255), b = int(c & 255);
                if (c == 0xff0000) {
                    ++red;
                    misplaced += !RedAllowed(want.red, img.width, img.height, x, y);
                } else if (r >= 235 && g <= 24 && b <= 24) {
                    ++nearRed;  // a fringe that would show pink around a keyed shape
                }
            }
        EXPECT_EQ(misplaced, 0);
        EXPECT_EQ(nearRed, 0);
        // The misplaced count is also zero for a picture with no red in it, so the presence of red
        // needs its own check.
        if (want.red != Red::None) { EXPECT_GT(red, 0) << "a shape meant to stand on the transparent colour"; }
        // Figures stand clear of their picture's corners.
        if (want.red == Red::Around) {
            // Only the two upper corners are sampled; a figure may reach the lower ones.
            for (auto [x, y] : {std::pair{0, 0}, std::pair{img.width - 1, 0}})
                EXPECT_EQ(Kovra::BaseImage_GetPixelARGB(&img, x, y) & 0xffffff, 0xff0000u);
        }
        // The side walls are solid down to the floor line and clear below it.
        if (want.red == Red::BelowLeftWall || want.red == Red::BelowRightWall) {
            const bool left = want.red == Red::BelowLeftWall;
            EXPECT_NE(Kovra::BaseImage_GetPixelARGB(&img, left ? 47 : 0, 190) & 0xffffff, 0xff0000u);
            // At x = 2 of the left wall the line lies at 193 + 45.5 * 47 / 48, about 237.55, so
            // row 238 is just below it. Column 45 is the mirror image on the right wall.
            EXPECT_EQ(Kovra::BaseImage_GetPixelARGB(&img, left ? 2 : 45, 238) & 0xffffff, 0xff0000u);
        }
        Kovra::BaseImage_Release(&img);
    }
}

TEST_F(PictureTest, SpritesThatSharePicturesShareSizes) {
    const std::map<std::string, Expected> inventory = Inventory();
    // The sprite keeps the size of its first picture when the game swaps the picture.
    const std::vector<std::vector<std::string>> groups = {
        {"door_c.png", "door_h.png", "door_o.png", "stage_1.png"},
        {"stairs_down.png", "stairs_up.png"},
        {"shelf_c.png", "shelf_o.png"},
        {"c_enemy_a.png", "c_enemy_b.png", "c_enemy_c.png", "c_victim.png"},
        {"help.png", "memo_1.png", "memo_8.png", "memo_a1.png", "memo_b5.png", "memo_c5.png"},
        {"fp_1_1.png", "fp_3_3.png", "fp_5_2.png"},
        {"wall_l.png", "wall_r.png"},
    };
    for (const auto& group : groups) {
        std::set<std::pair<int, int>> sizes;
        for (const std::string& name : group) {
            const std::string png = kovra_test::ReadFileBytes(kPictures / name);
            ASSERT_GT(png.size(), 24u) << name;
            // PNG stores width and height as big-endian 32-bit numbers at bytes 16 and 20: 00 00
            // 01 40 is 320. The uint8_t casts keep bytes of 128 and above from being sign-extended
            // where char is signed.
            auto be32 = [&](size_t at) { return int(uint8_t(png[at])) << 24 | int(uint8_t(png[at + 1])) << 16 | int(uint8_t(png[at + 2])) << 8 | int(uint8_t(png[at + 3])); };
            sizes.insert({be32(16), be32(20)});
        }
        // Equal sizes collapse in the set, so one entry left means that the whole group agrees.
        EXPECT_EQ(sizes.size(), 1u) << group.front();
    }
    // Stage buttons 80 pixels apart must be narrower than that, or one press hits two.
    EXPECT_LT(inventory.at("stage_1.png").width, 80);
}
