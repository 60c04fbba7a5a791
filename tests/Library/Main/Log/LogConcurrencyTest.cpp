/*
 * Checks that concurrent log writes stay whole. Several threads each write two-line blocks
 * carrying their own letter, while also moving the shared indent. Once all have been joined, the
 * log file is read back and parsed line by line, verifying the pairing, the exact text and the
 * totals per thread.
 */
#include "Main/Log/Log.h"

#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

using LogConcurrencyTest = kovra_test::EngineTest;

TEST_F(LogConcurrencyTest, LinesFromSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Two lines in one write: both must arrive whole and together.
                std::u16string line = u"thread";
                line += static_cast<char16_t>(u'A' + t);
                line += u" line end\n";
                // The push and pop cancel out, but between them another thread's write may pick up
                // an extra tab.
                Log_Indent_Push();
                Log_Indent_Pop();
                Log_Text_WriteRaw((line + line).c_str());
            }
        });
    }
    // All writers must finish before the file is read, or the totals below would fall short.
    for (auto& thread : threads) thread.join();

    const std::u16string units = kovra_test::ReadLogFile(dir() / "Log.txt").substr(1);  // after the mark
    std::map<char16_t, int> perThread;
    size_t lineCount = 0;
    char16_t previous = 0;
    size_t at = 0;
    while (at < units.size()) {
        size_t end = units.find(u"\r\n", at);
        ASSERT_NE(end, std::u16string::npos);
        std::u16string line = units.substr(at, end - at);
        // Odd lines carry the stamp, even ones continue the same write.
        size_t colon = line.find(u':');
        // lineCount starts at 0, so an even value means the first line of a pair. Without a colon,
        // npos + 1 wraps to 0 and the whole line is taken, leaving the next assertion to report
        // it.
        std::u16string body = lineCount % 2 == 0 ? line.substr(colon + 1) : line;
        if (lineCount % 2 == 0) { ASSERT_NE(colon, std::u16string::npos); }
        // The indent is shared: another thread's push may have been in force.
        while (!body.empty() && body[0] == u'\t') body.erase(0, 1);
        // Index 6 is the letter after "thread"; a second line must repeat the letter of the line
        // before it.
        if (lineCount % 2 == 1) { ASSERT_EQ(body[6], previous); }
        previous = body[6];
        ASSERT_EQ(body.size(), std::u16string(u"threadA line end").size()) << std::string(body.begin(), body.end());
        ASSERT_EQ(body.substr(0, 6), u"thread");
        ASSERT_EQ(body.substr(7), u" line end");
        ++perThread[body[6]];
        ++lineCount;
        at = end + 2;
    }
    // 4 threads times 200 writes of two lines gives 1600 lines, 400 for each letter.
    EXPECT_EQ(lineCount, static_cast<size_t>(2 * kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[static_cast<char16_t>(u'A' + t)], 2 * kLines);
}

}  // namespace
