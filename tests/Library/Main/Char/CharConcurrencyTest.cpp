/*
 * Six threads convert and format the same Shift-JIS text at once, and each result must be exact
 * once all have joined.
 */
#include "Main/Char/Char.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Kovra;

// The first conversions of the process race to build the tables: each must see them complete.
TEST(CharConcurrency, FirstUseFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Sized before any thread starts and written one element per thread, so no lock is needed and
    // no element moves.
    std::vector<std::u16string> results(6);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            char16_t out[16];
            const char sjis[] = "\x82\xA0\x95\x5C";
            Char_String_Convert(sjis, TEXTCODE_SHIFT_JIS, out, TEXTCODE_UTF16LE);
            char16_t formatted[32];
            Char_Format_Print(1200, 1, 932, 1200, formatted, 32, u"%s|%S|%d", out, sjis, int(i));
            results[i] = formatted;
        });
    }
    // The joins make the threads' writes visible to the reads below.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], u"\u3042\u8868|\u3042\u8868|" + std::u16string(1, char16_t(u'0' + i)));
}
