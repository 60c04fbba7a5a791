/*
 * Exercises the text input queue: UTF-16 units go in one at a time through Input_String_PushChar,
 * and whole characters come out through Input_String_GetChar, which returns how many units it
 * delivered, or 0 when no complete character is waiting. The queue is shared state reached without
 * a handle, so the fixture initializes it before each test and terminates it afterwards. The last
 * test leaves the queue alone and checks character counting on plain buffers.
 */
#include "Main/InputString/InputString.h"

#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <string>

namespace Kovra {
namespace {

class InputStringTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Input_String_Initialize();
    }
    void TearDown() override {
        Input_String_Terminate();
        EngineTest::TearDown();
    }
};

TEST_F(InputStringTest, InitializeLogsItsLineAndEmptiesTheRing) {
    EXPECT_NE(log().raw().find(u"文字コードバッファの初期化を行います... 完了しました\r\n"), std::u16string::npos);
    // Leaves one unit unread, so the 0 below can only come from the second initialization emptying
    // the ring.
    Input_String_PushChar(u'a');
    Input_String_Initialize();
    char16_t units[2];
    EXPECT_EQ(Input_String_GetChar(units, 1), 0);
}

TEST_F(InputStringTest, HoldsAtMost1024UnitsAndWrapsAround) {
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(Input_String_PushChar(static_cast<char16_t>(u'a' + i % 26)), 0) << i;
        EXPECT_EQ(Input_String_HasRoom(), 0);
        // A full ring refuses the unit with -1; the loop below then proves that no stored unit was
        // overwritten.
        EXPECT_EQ(Input_String_PushChar(u'x'), -1);
        char16_t units[2] = {};
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(Input_String_GetChar(units, 1), 1);
            ASSERT_EQ(units[0], static_cast<char16_t>(u'a' + i % 26));
        }
        EXPECT_EQ(Input_String_GetChar(units, 1), 0);
        // The second round starts mid-ring, so the write index wraps past the last slot.
        Input_String_PushChar(u'z');
        Input_String_GetChar(units, 1);
    }
}

TEST_F(InputStringTest, SurrogatePairWaitsForItsSecondHalf) {
    char16_t units[2] = {};
    ASSERT_EQ(Input_String_PushChar(0xD83D), 0);
    EXPECT_EQ(Input_String_GetChar(units, 1), 0);
    EXPECT_EQ(Input_String_GetChar(units, 1), 0);  // still kept
    ASSERT_EQ(Input_String_PushChar(0xDE00), 0);
    ASSERT_EQ(Input_String_GetChar(units, 1), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(Input_String_GetChar(units, 1), 0);
}

TEST_F(InputStringTest, PeekLeavesTheCharacter) {
    Input_String_PushChar(u'q');
    Input_String_PushChar(0x1D);  // a control code of the editing keys is an ordinary unit
    char16_t units[2] = {};
    // A second argument of 0 peeks and 1 removes, so repeated peeks keep returning 'q'.
    EXPECT_EQ(Input_String_GetChar(units, 0), 1);
    EXPECT_EQ(Input_String_GetChar(units, 0), 1);
    EXPECT_EQ(units[0], u'q');
    EXPECT_EQ(Input_String_GetChar(units, 1), 1);
    EXPECT_EQ(Input_String_GetChar(units, 1), 1);
    EXPECT_EQ(units[0], 0x1D);
}

TEST_F(InputStringTest, CountCharsCountsPairsOnceAndStopsAtZero) {
    // n limits the count in units, not characters: the second text has 4 units but 3 characters.
    // Its literal is split because "b" would otherwise be read as another hex digit of the escape.
    struct Case {
        const char16_t* text;
        int n;
        int chars;
    } cases[] = {
        {u"abc", 3, 3},
        {u"a\xD83D\xDE00" "b", 4, 3},
        {u"ab\0cd", 5, 2},
        {u"a\xD83D\xDE00", 2, 2},  // the count ends inside the pair
        {u"", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Input_String_CountChars(c.text, c.n), c.chars) << c.n;
}

}  // namespace
}  // namespace Kovra
