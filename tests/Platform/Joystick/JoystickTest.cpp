/*
 * Checks what joyGetDevCapsW reports, first for four made-up joysticks given by their axis counts,
 * then with no joysticks set by the test; the teardown's -1 keeps made-up ones from reaching the
 * next test.
 */
#include "Platform/Joystick/Joystick.h"

#include <gtest/gtest.h>

namespace win {
namespace {

class JoystickTest : public ::testing::Test {
protected:
    void TearDown() override { test::SetJoysticks(-1, nullptr); }
};

TEST_F(JoystickTest, AxesFlagsFollowTheAxisCount) {
    const int axes[] = {2, 3, 4, 6};
    test::SetJoysticks(4, axes);
    // Two axes raise no flag, the third adds HASZ, the fourth HASR, and six axes carry HASU and
    // HASV too.
    const UINT want[] = {0, JOYCAPS_HASZ, JOYCAPS_HASZ | JOYCAPS_HASR,
                         JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV};
    for (int i = 0; i < 4; ++i) {
        JOYCAPSW caps;
        ASSERT_EQ(joyGetDevCapsW(i, &caps, sizeof(caps)), JOYERR_NOERROR);
        EXPECT_EQ(caps.wCaps, want[i]) << i;
        EXPECT_EQ(caps.wNumAxes, static_cast<UINT>(axes[i]));
        EXPECT_EQ(caps.wXmax, 65535u);
        EXPECT_EQ(caps.szPname[0], u'T');
    }
    JOYCAPSW caps;
    // Ids start at 0, so with four joysticks 3 is the last.
    EXPECT_EQ(joyGetDevCapsW(4, &caps, sizeof(caps)), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(0, &caps, sizeof(caps) - 1), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(0, nullptr, sizeof(caps)), JOYERR_PARMS);
}

TEST_F(JoystickTest, RealDevicesAnswerWithinTheirCount) {
    // Whatever SDL finds, ids past the last device fail.
    JOYCAPSW caps;
    MMRESULT r = joyGetDevCapsW(16, &caps, sizeof(caps));
    EXPECT_TRUE(r == JOYERR_PARMS || r == MMSYSERR_NODRIVER);
}

}  // namespace
}  // namespace win
