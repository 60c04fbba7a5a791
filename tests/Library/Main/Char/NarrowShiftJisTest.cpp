// This file is compiled with Shift-JIS as its narrow character set (see CMakeLists.txt), as the
// game's sources are: narrow literals are in the current narrow code.
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovra;

TEST(NarrowShiftJis, LiteralsAreShiftJisAndConvert) {
    // "表" has the trail byte 0x5C, which must not be taken for a backslash.
    const char text[] = "表示エラー\\%s";
    EXPECT_EQ(std::string(text), std::string("\x95\x5C\x8E\xA6\x83\x47\x83\x89\x81\x5B\x5C%s"));
    char16_t wide[64];
    Char_String_Convert(text, TEXTCODE_SHIFT_JIS, wide, TEXTCODE_UTF16LE);
    EXPECT_EQ(std::u16string(wide), u"表示エラー\\%s");

    char formatted[64];
    Text_Codes_SetLanguage(0);
    Text_Narrow_Printf(formatted, "ファイルが見つかりません : %s\n", "Data\\cg\\x.png");
    Char_String_Convert(formatted, TEXTCODE_SHIFT_JIS, wide, TEXTCODE_UTF16LE);
    EXPECT_EQ(std::u16string(wide), u"ファイルが見つかりません : Data\\cg\\x.png\n");
}
