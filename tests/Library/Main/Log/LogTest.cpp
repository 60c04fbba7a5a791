/*
 * Checks the text log by writing through its raw, converting and formatted calls and comparing the
 * resulting UTF-16 file exactly, byte order mark included. The fixture freezes the clock at 1000
 * ms, so the millisecond stamp before each record depends only on how far a test advances it after
 * the log is created. Later tests change where the file goes: output switched off, a dated name,
 * another current directory, a replaced file function table. Those settings, the clock and the
 * indent depth sit outside the fixture object, so the order of calls within a test matters.
 */
#include "Main/Log/Log.h"

#include "Main/File/File.h"
#include "Platform/Kernel/File.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace Kovra;

namespace {

// One millisecond in the fake clock's unit, nanoseconds: advancing by 234 * kMs gives the stamp
// "234:".
constexpr uint64_t kMs = 1000000ull;

using kovra_test::ReadLogFile;

class LogTest : public kovra_test::EngineTest {
protected:
    // The clock starts at 1000 ms rather than 0, so a stamp of "0:" shows that time is counted
    // from the log's creation and not taken from the clock directly.
    void SetUp() override {
        EngineTest::SetUp();
        win::test::SetClock(1000 * kMs);
    }
    // Undoes the replacements a test may have made, so that the next one does not inherit a
    // stopped clock, a fixed date or a missing library.
    void TearDown() override {
        win::test::UseSystemClock();
        win::test::SetLocalTime(nullptr);
        win::test::ResetLibraryHooks();
        EngineTest::TearDown();
    }
    // The mark U+FEFF stays in the returned text, so expected strings must spell it out.
    std::u16string Log() { return ReadLogFile(dir() / "Log.txt"); }
};

TEST_F(LogTest, ExactBytesWithStampTabsAndLineEnds) {
    ASSERT_EQ(Log_File_Create(), 0);
    win::test::AdvanceClock(234 * kMs);
    EXPECT_EQ(Log_Text_WriteRaw(u"first\n"), -1);
    Log_Indent_Push();
    Log_Indent_Push();
    win::test::AdvanceClock(1000 * kMs);
    Log_Text_WriteRaw(u"a\nb\n");
    Log_Indent_Pop();
    Log_Text_WriteRaw(u"\n");

    std::string bytes = kovra_test::ReadFileBytes(dir() / "Log.txt");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    // Stamp and tabs go before the first line of a call only: "b" follows "a" in the same text and
    // gets neither. The lone "\n" still gets its stamp and the one tab left after the pop.
    EXPECT_EQ(Log(), u"\xFEFF" u"234:first\r\n" u"1234:\t\ta\r\nb\r\n" u"1234:\t\r\n");
    // The debugger channel receives the same built text.
    EXPECT_EQ(log().raw(), u"234:first\r\n" u"1234:\t\ta\r\nb\r\n" u"1234:\t\r\n");
}

TEST_F(LogTest, UnfinishedLineIsContinuedWithoutNewStamp) {
    Log_Text_WriteRaw(u"abc");  // creates the log lazily at 1000 ms
    win::test::AdvanceClock(50 * kMs);
    Log_Text_WriteRaw(u"def\n");
    Log_Text_WriteRaw(u"g\n");
    // "abc" left its line open, so "def" joins it although 50 ms have passed; "g" begins a new
    // line and is stamped 50.
    EXPECT_EQ(Log(), u"\xFEFF" u"0:abcdef\r\n" u"50:g\r\n");
}

TEST_F(LogTest, LineEndExpansionStopsAtACarriageReturnPair) {
    Log_Text_WriteRaw(u"a\r\nb\nc\n");
    Log_Text_WriteRaw(u"\nx\n");
    Log_Text_WriteRaw(u"p\nq\r\nr\n");
    // Once a text reaches an existing "\r\n", the rest of it is copied as is, so "b\nc\n" keeps
    // bare line feeds. The next call expands again from its start, and "p\n" is still expanded
    // because it comes before the pair.
    EXPECT_EQ(Log(), u"\xFEFF" u"0:a\r\nb\nc\n" u"0:\r\nx\r\n" u"0:p\r\nq\r\nr\n");
}

// If the first pop took the depth to -1, the push would only bring it back to 0 and "y" would lose
// its tab.
TEST_F(LogTest, IndentNeverGoesBelowZero) {
    Log_Indent_Pop();
    Log_Text_WriteRaw(u"x\n");
    Log_Indent_Push();
    Log_Text_WriteRaw(u"y\n");
    EXPECT_EQ(Log(), u"\xFEFF" u"0:x\r\n" u"0:\ty\r\n");
}

TEST_F(LogTest, JapaneseAndLongTextsAreWrittenWhole) {
    const char16_t* japanese = u"Ｋｏｖｒａライブラリの初期化処理開始\n";
    Log_Text_WriteRaw(japanese);
    std::u16string longText(600, u'x');
    longText += u"\n";
    std::u16string manyLines;
    // Line ends double in size here: 800 units in, 1,200 out, so the output outgrows the input by
    // half.
    for (int i = 0; i < 400; ++i) manyLines += u"z\n";
    Log_Text_WriteRaw(longText.c_str());
    Log_Text_WriteRaw(manyLines.c_str());
    std::u16string expectedMany;
    for (int i = 0; i < 400; ++i) expectedMany += u"z\r\n";
    EXPECT_EQ(Log(), std::u16string(u"\xFEFF") + u"0:Ｋｏｖｒａライブラリの初期化処理開始\r\n" + u"0:" +
                         std::u16string(600, u'x') + u"\r\n" + u"0:" + expectedMany);
}

TEST_F(LogTest, ConvertingWritersShortAndLong) {
    EXPECT_EQ(Log_Text_Write(u"Ｋｏｖｒａ\n"), -1);
    EXPECT_EQ(Log_Text_WriteShiftJis("\x82\xA0\x95\x5C\n"), -1);  // あ表 in Shift-JIS
    std::u16string longText(700, u'w');
    std::string longNarrow(700, 'n');
    Log_Text_Write((longText + u"\n").c_str());
    Log_Text_WriteShiftJis((longNarrow + "\n").c_str());
    // A null text adds nothing to the file. The result is -1 just as for the successful writes
    // above, so only the file's content tells them apart.
    EXPECT_EQ(Log_Text_Write(nullptr), -1);
    EXPECT_EQ(Log(), std::u16string(u"\xFEFF") + u"0:Ｋｏｖｒａ\r\n" + u"0:あ表\r\n" + u"0:" + longText + u"\r\n" +
                         u"0:" + std::u16string(700, u'n') + u"\r\n");
}

TEST_F(LogTest, FormattedWriters) {
    // %s takes a wide string and %S a Shift-JIS one. The format has no line end; the formatted
    // writers add it themselves, as the expected text shows.
    EXPECT_EQ(Log_Format_Write(u"size %d : %s / %S", 42, u"あ", "\x82\xA2"), -1);  // い in Shift-JIS
    EXPECT_EQ(Log_Format_WriteWide(u"%05d", 7), -1);
    Log_Format_WriteNarrow("\x82\xA0%d", 3);  // あ in Shift-JIS
    EXPECT_EQ(Log_Text_WriteCurrentCode("\x95\x5C\n"), -1);  // 表 in the default narrow code
    // A result longer than the buffer is cut so that it, "\n" and the terminator fill 1,024 units.
    std::u16string wide(3000, u'q');
    Log_Format_Write(u"%s", wide.c_str());
    EXPECT_EQ(Log(), std::u16string(u"\xFEFF") + u"0:size 42 : あ / い\r\n" + u"0:00007\r\n" + u"0:あ3\r\n" +
                         u"0:表\r\n" + u"0:" + std::u16string(1022, u'q') + u"\r\n");
}

TEST_F(LogTest, OutputOffCreatesNothingAndReachesNoDebugger) {
    SetLogFileEnabled(0);
    // Creating the file reports 0 even with output off, so that result does not prove that a file
    // exists.
    EXPECT_EQ(Log_File_Create(), 0);
    EXPECT_EQ(Log_Text_WriteRaw(u"hidden\n"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir() / "Log.txt"));
    EXPECT_TRUE(log().raw().empty());
    // Switched on again, writing starts the file.
    SetLogFileEnabled(1);
    Log_Text_WriteRaw(u"shown\n");
    EXPECT_EQ(Log(), u"\xFEFF" u"0:shown\r\n");
}

TEST_F(LogTest, DatedFileName) {
    test::Log_Reset(1);
    // SYSTEMTIME holds the weekday third: 2 is Tuesday and 5 the day. The name skips the weekday
    // and the milliseconds and does not pad its numbers with zeros.
    win::SYSTEMTIME t{2024, 3, 2, 5, 7, 8, 9, 0};
    win::test::SetLocalTime(&t);
    Log_Text_WriteRaw(u"x\n");
    EXPECT_EQ(ReadLogFile(dir() / "Log2024_3_5_7_8_9.txt"), u"\xFEFF" u"0:x\r\n");
}

TEST_F(LogTest, FollowsTheCurrentDirectory) {
    Log_Text_WriteRaw(u"one\n");
    std::filesystem::create_directory(dir() / "sub");
    std::filesystem::current_path(dir() / "sub");
    // The log already exists at this point, so the write only follows the directory change and
    // does not start a new log.
    Log_Text_WriteRaw(u"two\n");
    std::filesystem::current_path(dir());
    EXPECT_EQ(Log(), u"\xFEFF" u"0:one\r\n");
    // The new file was opened with create-if-missing: no mark.
    EXPECT_EQ(ReadLogFile(dir() / "sub" / "Log.txt"), u"0:two\r\n");
}

// The table entry takes nothing but the buffer, so the folder reaches it through this global,
// which must be set before the table is used.
std::u16string g_tableDirectory;
// Copies the terminator too but returns the length without it, as GetCurrentDirectoryW does on
// success. The buffer must hold the path plus one unit.
int TableDirectory(char16_t* buffer) {
    std::char_traits<char16_t>::copy(buffer, g_tableDirectory.c_str(), g_tableDirectory.size() + 1);
    return static_cast<int>(g_tableDirectory.size());
}

TEST_F(LogTest, TheFolderComesFromTheActiveFileFunctions) {
    std::filesystem::create_directory(dir() / "sub");
    std::filesystem::current_path(dir() / "sub");
    char16_t sub[FILE_PATH_UNITS];
    g_tableDirectory.assign(sub, win::GetCurrentDirectoryW(FILE_PATH_UNITS, sub));
    // The process goes back to the parent folder before the write, so only the table still names
    // "sub"; a log that asked the system directly would create the file in the parent.
    std::filesystem::current_path(dir());
    // Starts from a copy of the active table, so the other file functions keep working and a
    // single entry differs.
    FILE_ACCESS_TABLE table = *File_Access_GetTable();
    table.GetCurrentDirectory = TableDirectory;
    File_Access_SetTable(&table);
    Log_Text_WriteRaw(u"here\n");
    File_Access_SetTable(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir() / "Log.txt"));
    EXPECT_EQ(ReadLogFile(dir() / "sub" / "Log.txt"), u"\xFEFF" u"0:here\r\n");
}

using LogDeathTest = LogTest;

TEST_F(LogDeathTest, MissingTimerLibraryWritesNothingAnywhere) {
    // A fresh process, so that the library table has not been loaded yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so the missing library does not affect later tests.
    // Exit code 7 means that all three conditions held: the write returned -1, the file holds only
    // its mark, and the debugger channel got nothing; 8 means that one failed.
    EXPECT_EXIT(
        {
            win::test::SetLibraryMissing(u"winmm.dll", true);
            bool ok = Log_Text_WriteRaw(u"lost\n") == -1 && Log() == u"\xFEFF" && log().raw().empty();
            _exit(ok ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
