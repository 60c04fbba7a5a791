#include "Main/File/FileHandle.h"

#include "Kovra.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

class FileHandleTest : public kovra_test::EngineTest {
protected:
    void TearDown() override {
        File_Handle_TerminateType();
        EngineTest::TearDown();
    }
    void Write(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
    // Every line the handle gives with a buffer of `size`, as (result, text) pairs, up to -1.
    std::vector<std::pair<int, std::string>> Lines(HANDLE_ID handle, int size) {
        std::vector<std::pair<int, std::string>> lines;
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7F');
        for (int guard = 0; guard < 1000; ++guard) {
            int n = ReadFileLine(buffer.data(), size, handle);
            EXPECT_EQ(buffer[static_cast<size_t>(size)], '\x7F') << "written past the buffer";
            if (n < 0) {
                lines.push_back({n, ""});
                break;
            }
            EXPECT_EQ(buffer[static_cast<size_t>(n)], 0);
            lines.push_back({n, std::string(buffer.data(), static_cast<size_t>(n))});
        }
        return lines;
    }
    int LiveHandles() { return HandleTypes[HTYPE_FILE].count; }
};

using LineList = std::vector<std::pair<int, std::string>>;

TEST_F(FileHandleTest, ReadsLinesAsSpecified) {
    std::string longLine(300, 'L');
    struct Case {
        const char* name;
        std::string content;
        int size;
        LineList expected;
    } cases[] = {
        {"crlf", "a\r\nb", 256, {{1, "a"}, {1, "b"}, {-1, ""}}},
        {"empty", "", 256, {{-1, ""}}},
        {"long", longLine + "\r\nz\r\n", 256, {{255, longLine.substr(0, 255)}, {45, longLine.substr(255)}, {1, "z"}, {-1, ""}}},
        {"lonelf", "a\nb\r\nc", 256, {{3, "a\nb"}, {1, "c"}, {-1, ""}}},
        {"blank", "\r\n\r\nx", 256, {{0, ""}, {0, ""}, {1, "x"}, {-1, ""}}},
        {"nul", std::string("ab\0cd\r\nef", 9), 256, {{2, "ab"}, {-1, ""}}},  // the rest of the block is skipped
        // A CR that ends the block stays in the line; the LF starts the next one.
        {"crcut", "abc\r\nd", 5, {{4, "abc\r"}, {2, "\nd"}, {-1, ""}}},
        // A double-byte character cut by the block's end waits for the next call.
        {"split", "ab\x82\xA0" "c", 4, {{2, "ab"}, {3, "\x82\xA0" "c"}, {-1, ""}}},
        // A file that ends in the middle of a character gives the byte it has.
        {"broken", "\x82", 4, {{1, "\x82"}, {-1, ""}}},
        // The same stops inside long runs of plain bytes: a lone CR, a NUL, a double-byte
        // character cut by the 255-byte block.
        {"longcr", std::string(20, 'x') + "\r" + std::string(20, 'y') + "\r\nz", 256,
         {{41, std::string(20, 'x') + "\r" + std::string(20, 'y')}, {1, "z"}, {-1, ""}}},
        {"longnul", std::string(30, 'x') + std::string(1, '\0') + std::string(30, 'y') + "\r\nq", 256,
         {{30, std::string(30, 'x')}, {-1, ""}}},
        {"longsplit", std::string(254, 'a') + "\x82\xA0\r\n", 256,
         {{254, std::string(254, 'a')}, {2, "\x82\xA0"}, {-1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.content);
        HANDLE_ID handle = OpenFileForReading(c.name, 0);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(IsFileReadAtEnd(handle), c.content.empty() ? 1 : 0);
        EXPECT_EQ(Lines(handle, c.size), c.expected);
        EXPECT_EQ(IsFileReadAtEnd(handle), 1);
        EXPECT_EQ(Handle_Entry_Delete(handle), 0);
    }
    EXPECT_EQ(LiveHandles(), 0);
}

// Lines are served from a read-ahead of the file: lines across its refills, buffers of several
// sizes (one larger than the read-ahead) and a position test between lines give what the file
// holds.
TEST_F(FileHandleTest, LinesAcrossTheReadAheadComeOutWhole) {
    std::vector<std::string> lines;
    std::string content;
    uint32_t state = 11;
    while (content.size() < 70000) {
        state = state * 1103515245u + 12345u;
        std::string line;
        size_t length = (state >> 8) % 250;
        for (size_t i = 0; i < length; ++i) {
            uint32_t r = (state >> (i % 16)) + static_cast<uint32_t>(i) * 7u;
            if (r % 13 == 0 && i + 1 < length) {
                line += "\x82\xA0";  // a double-byte character
                ++i;
            } else {
                line += static_cast<char>(r % 11 == 0 ? '\n' : 'a' + r % 26);
            }
        }
        lines.push_back(line);
        content += line + "\r\n";
    }
    Write("many", content);
    HANDLE_ID handle = OpenFileForReading("many", 0);
    ASSERT_GT(handle, 0);
    std::vector<char> buffer(20001);
    for (size_t i = 0; i < lines.size(); ++i) {
        int size = i == 100 ? 20000 : i % 3 == 0 ? 256 : 1000;
        int n = ReadFileLine(buffer.data(), size, handle);
        ASSERT_EQ(std::string(buffer.data(), n < 0 ? 0 : static_cast<size_t>(n)), lines[i]) << "line " << i;
        if (i % 500 == 0) { ASSERT_EQ(IsFileReadAtEnd(handle), i + 1 == lines.size() ? 1 : 0); }
    }
    EXPECT_EQ(IsFileReadAtEnd(handle), 1);
    EXPECT_EQ(ReadFileLine(buffer.data(), 256, handle), -1);
    EXPECT_EQ(Handle_Entry_Delete(handle), 0);
}

TEST_F(FileHandleTest, ReadsAStageMapRowByRow) {
    std::vector<std::string> rows;
    std::string content;
    for (int floor = 0; floor < 3; ++floor) {
        for (int y = 0; y < 12; ++y) {
            std::string row;
            for (int x = 0; x < 16; ++x) row += (x ? "," : "") + std::to_string((x * 7 + y * 3 + floor) % 11 - 3);
            rows.push_back(row);
            content += row + "\r\n";
        }
    }
    Write("stage1_1.csv", content);
    for (int async : {0, 1}) {
        HANDLE_ID handle = OpenFileForReading("Stage1_1.CSV", async);  // the case differs on disk
        ASSERT_GT(handle, 0);
        char buffer[256];
        size_t row = 0;
        while (IsFileReadAtEnd(handle) == 0) {
            int n = ReadFileLine(buffer, sizeof buffer, handle);
            ASSERT_GE(n, 0);
            ASSERT_LT(row, rows.size());
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), rows[row++]);
        }
        EXPECT_EQ(row, rows.size());
        EXPECT_EQ(ReadFileLine(buffer, sizeof buffer, handle), -1);
        Handle_Entry_Delete(handle);
    }
}

TEST_F(FileHandleTest, RefusesWhatItCannotOpenOrUse) {
    std::filesystem::create_directory("folder");
    EXPECT_EQ(OpenFileForReading("missing.csv", 0), 0);
    EXPECT_EQ(OpenFileForReading("folder", 0), 0);
    EXPECT_EQ(OpenFileForReading(nullptr, 0), 0);
    EXPECT_EQ(LiveHandles(), 0);  // the handles made for them are gone

    // A path in Shift-JIS names a UTF-8 file on disk.
    Write("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.txt", "x\r\n");  // データ.txt
    HANDLE_ID handle = OpenFileForReading("\x83\x66\x81\x5B\x83\x5E.txt", 0);
    ASSERT_GT(handle, 0);
    char buffer[16];
    EXPECT_EQ(ReadFileLine(buffer, 16, handle), 1);
    EXPECT_EQ(ReadFileLine(buffer, 0, handle), -1);

    HANDLE_ID notAFile = (HTYPE_GRAPH << HANDLE_TYPE_SHIFT) | (handle & ~HANDLE_TYPE_BITS);
    EXPECT_EQ(IsFileReadAtEnd(notAFile), -1);
    EXPECT_EQ(ReadFileLine(buffer, 16, notAFile), -1);
    EXPECT_EQ(IsFileReadAtEnd(-1), -1);
    Handle_Entry_Delete(handle);
    EXPECT_EQ(IsFileReadAtEnd(handle), -1);  // a deleted handle
    EXPECT_EQ(ReadFileLine(buffer, 16, handle), -1);

    // Ending the type closes what is still open.
    Write("a.txt", "a");
    ASSERT_GT(OpenFileForReading("a.txt", 0), 0);
    ASSERT_GT(OpenFileForReading("a.txt", 1), 0);
    EXPECT_EQ(LiveHandles(), 2);
    EXPECT_EQ(File_Handle_TerminateType(), 0);
    EXPECT_EQ(File_Handle_TerminateType(), -1);
    EXPECT_EQ(File_Handle_InitializeType(), 0);
    EXPECT_EQ(File_Handle_InitializeType(), -1);
}

}  // namespace
