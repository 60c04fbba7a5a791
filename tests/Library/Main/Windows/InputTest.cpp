#include "Library/Main/Windows/Input.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Kovra {
namespace {

TEST(InputKeyTable, Has109EntriesAndItsEnd) {
    int n = 0;
    while (VK_TO_DIK_TABLE[n].virtualKey != 0xFFFF) ++n;
    EXPECT_EQ(n, 109);
}

TEST(InputKeyTable, SpotRows) {
    struct Row {
        int virtualKey;
        int dik;
    } rows[] = {
        {'A', 0x1E}, {'Z', 0x2C}, {'Q', 0x10}, {'M', 0x32}, {'0', 0x0B}, {'1', 0x02}, {'9', 0x0A},
        {0x25, 0xCB}, {0x28, 0xD0},  // left, down
        {0xBB, 0x27}, {0xBA, 0x92}, {0xC0, 0x91}, {0xDE, 0x90}, {0xDC, 0x7D}, {0xE2, 0x2B},
        {0x60, 0x52}, {0x69, 0x49}, {0x6F, 0xB5},  // numeric pad 0, 9, divide
        {0xA1, 0x36}, {0xA3, 0x9D}, {0xA5, 0xB8},  // right shift, control, alt
        {0xF4, 0x94}, {0xF2, 0x70}, {0x1C, 0x79}, {0x1D, 0x7B},  // kanji, kana, convert, nonconvert
        {0x70, 0x3B}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},  // F1, F10, F11, F12
    };
    for (const Row& r : rows) {
        uint8_t vk[256] = {};
        uint8_t keys[256];
        vk[r.virtualKey] = 0x80;
        Input_KeyState_FromVirtualKeys(vk, keys);
        EXPECT_EQ(keys[r.dik], 0x80) << std::hex << r.virtualKey;
        int down = 0;
        for (uint8_t k : keys) down += k != 0;
        EXPECT_EQ(down, 1) << std::hex << r.virtualKey;
    }
}

TEST(InputKeyTable, EnterDrivesBothEnterCodesAndOldStateIsCleared) {
    uint8_t vk[256] = {};
    uint8_t keys[256];
    std::memset(keys, 0xFF, sizeof(keys));
    vk[0x0D] = 0x81;
    Input_KeyState_FromVirtualKeys(vk, keys);
    EXPECT_EQ(keys[0x1C], 0x81);
    EXPECT_EQ(keys[0x9C], 0x81);
    EXPECT_EQ(keys[0x01], 0);
}

INPUT_TOUCH_RECORD Record(std::initializer_list<INPUT_TOUCH_POINT> points) {
    INPUT_TOUCH_RECORD r = {};
    r.time = 5000;
    for (const INPUT_TOUCH_POINT& p : points) r.points[r.pointCount++] = p;
    return r;
}

TEST(InputTouch, FollowsTheFingerByIdAndFallsBackToTheFirstPoint) {
    INPUT_TOUCH_RECORD r = Record({{0, 0x1A, 7, 10, 20}});
    Input_Touch_Record(&r);
    ASSERT_NE(Input_Touch_Tracked(), nullptr);
    EXPECT_EQ(Input_Touch_Tracked()->x, 10);

    // A second finger comes first in the record with the same flags: the first finger stays.
    r = Record({{0, 0x1A, 9, 300, 400}, {0, 0x1A, 7, 11, 21}});
    Input_Touch_Record(&r);
    EXPECT_EQ(g_InputTouch.trackedIndex, 1);
    EXPECT_EQ(Input_Touch_Tracked()->y, 21);

    // The tracked finger is lifted: the record's first point is followed.
    r = Record({{0, 0x19, 9, 301, 401}});
    Input_Touch_Record(&r);
    EXPECT_EQ(g_InputTouch.trackedId, 9);
    EXPECT_EQ(Input_Touch_Tracked()->x, 301);

    // No points: nothing is tracked.
    r = Record({});
    Input_Touch_Record(&r);
    EXPECT_EQ(Input_Touch_Tracked(), nullptr);
    EXPECT_EQ(g_InputTouch.trackedIndex, -1);
}

}  // namespace
}  // namespace Kovra
