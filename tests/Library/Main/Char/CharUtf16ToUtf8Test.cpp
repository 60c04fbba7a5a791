// UTF-16LE into UTF-8 has a loop of its own with eight-unit ASCII steps; it must give what the
// general converter gives for the same text in UTF-16BE, at every kernel level and output size,
// and its wide reads must stop at the end of mapped memory.
#include "Main/Char/Char.h"
#include "Main/Base/Simd.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Kovra;

namespace {

// Units of every kind: ASCII runs (some longer than a step), two- and three-byte characters,
// surrogate pairs, a high surrogate before any unit, lone low surrogates.
std::vector<uint16_t> Text(std::mt19937& rng, int count) {
    std::vector<uint16_t> units;
    while (int(units.size()) < count) {
        switch (rng() % 6) {
            case 0:
            case 1:
                for (int i = 0, n = int(rng() % 24); i < n; ++i) units.push_back(uint16_t(1 + rng() % 0x7F));
                break;
            case 2: units.push_back(uint16_t(0x80 + rng() % 0x780)); break;
            case 3: units.push_back(uint16_t(0x800 + rng() % 0xD000)); break;
            case 4:
                units.push_back(uint16_t(0xD800 + rng() % 0x400));
                units.push_back(uint16_t(rng() % 2 ? 0xDC00 + rng() % 0x400 : 1 + rng() % 0xFFFE));
                break;
            default: units.push_back(uint16_t(0xDC00 + rng() % 0x400)); break;
        }
    }
    units.push_back(0);
    return units;
}

std::vector<uint8_t> Bytes(const std::vector<uint16_t>& units, bool bigEndian) {
    std::vector<uint8_t> b;
    for (uint16_t u : units) {
        b.push_back(uint8_t(bigEndian ? u >> 8 : u));
        b.push_back(uint8_t(bigEndian ? u : u >> 8));
    }
    return b;
}

class Utf16ToUtf8Test : public ::testing::Test {
protected:
    void TearDown() override { Simd_SetLevel(Simd_GetBestLevel()); }
};

}  // namespace

TEST_F(Utf16ToUtf8Test, SameAsTheGeneralConverterAtEveryLevelAndSize) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 400; ++trial) {
        const std::vector<uint16_t> units = Text(rng, int(rng() % 200));
        const std::vector<uint8_t> le = Bytes(units, false), be = Bytes(units, true);
        const int size = Char_String_Convert(be.data(), 1201, nullptr, 65001);
        // Room for all of it, and cuts anywhere (also inside a character).
        for (const size_t room : {size_t(size), size_t(rng() % (size + 1)), size_t(rng() % 20)}) {
            std::vector<uint8_t> want(room + 8, 0xA5);
            ASSERT_EQ(Char_String_ConvertBounded(be.data(), 1201, want.data(), room, 65001), size);
            for (int level = SIMD_LEVEL_SCALAR; level <= Simd_GetBestLevel(); ++level) {
                Simd_SetLevel(level);
                std::vector<uint8_t> got(room + 8, 0xA5);
                // At every alignment of the source.
                std::vector<uint8_t> shifted(le.size() + 2);
                const size_t at = trial % 2 ? 1 : 0;
                std::memcpy(shifted.data() + at, le.data(), le.size());
                ASSERT_EQ(Char_String_ConvertBounded(shifted.data() + at, 1200, got.data(), room, 65001), size);
                ASSERT_EQ(got, want) << "trial " << trial << " room " << room << " level " << level;
            }
        }
    }
}

TEST_F(Utf16ToUtf8Test, WideStepsStopAtTheEndOfMappedMemory) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* map = static_cast<uint8_t*>(mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    // ASCII strings whose terminator is the last unit of the readable page.
    for (size_t units = 1; units <= 40; ++units) {
        uint8_t* s = map + page - units * 2;
        for (size_t i = 0; i + 1 < units; ++i) s[i * 2] = 'a' + i % 26, s[i * 2 + 1] = 0;
        s[units * 2 - 2] = s[units * 2 - 1] = 0;
        std::vector<char> out(64, 'x');
        EXPECT_EQ(Char_String_Convert(s, 1200, out.data(), 65001), int(units));
        EXPECT_EQ(out[units - 1], 0);
    }
    munmap(map, page * 2);
}
