/*
 * Checks that image loads queued on a worker hand out their handles at once and fill their graphs
 * later. With the async default switched on, the test queues a good file, a missing one, one it
 * deletes early and a divided picture from memory. It then waits on the handles and compares
 * pixels, log and graph count.
 */
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Handle/Handle.h"
#include "Support/GraphicsTestSupport.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::Bytes;
using kovra_test::GraphicsTest;
using kovra_test::MakePng;
using kovra_test::SaveBytes;

namespace {

uint32_t Pixel(HANDLE_ID graph, int x, int y) { return kovra_test::GraphPixel32(graph, x, y) & 0xFFFFFF; }

// 16 x 8 RGB whose pixel (x, y) is (16x, 32y, 5).
Bytes Picture() {
    Bytes raw;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) raw.insert(raw.end(), {static_cast<uint8_t>(16 * x), static_cast<uint8_t>(32 * y), 5});
    return MakePng(16, 8, 8, PNG_COLOR_TYPE_RGB, raw);
}

}  // namespace

TEST_F(GraphicsTest, QueuedLoadsFillTheirGraphsOnAWorker) {
    const Bytes png = Picture();
    SaveBytes("pic.png", png);
    const int before = HandleTypes[HTYPE_GRAPH].count;
    System_AsyncDefault_Set(1);
    const HANDLE_ID graph = LoadImageAsGraph("pic.png", 0);
    const HANDLE_ID missing = LoadImageAsGraph("nothere.png", 0);
    const HANDLE_ID dropped = LoadImageAsGraph("pic.png", 0);
    HANDLE_ID cells[8];
    const int divided = Graphics_CreateDividedGraphsFromMemory(png.data(), static_cast<int>(png.size()), 8, 4, 2, 4, 4,
                                                               cells, 0, nullptr, 0);
    // Off again before the first assertion, which on failure would leave the test with the default
    // still on.
    System_AsyncDefault_Set(0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(missing, 0);  // handed out at once, gone when its load fails
    ASSERT_EQ(divided, 0);
    // Deleting a queued load cancels or waits for it.
    EXPECT_EQ(ReleaseGraph(dropped), 0);

    EXPECT_EQ(Handle_Entry_WaitAsyncLoad(graph), 0);
    Handle_Entry_WaitAsyncLoad(missing);
    for (HANDLE_ID cell : cells) EXPECT_EQ(Handle_Entry_WaitAsyncLoad(cell), 0);
    // -1 means the handle no longer exists, since the failed load deleted its graph.
    EXPECT_EQ(Handle_Entry_IsLoading(missing), -1);
    EXPECT_EQ(Pixel(graph, 3, 5), 0x30A005u);
    // Cell 6 is column 2 of row 1 with 4 x 4 cells, so its pixel (1, 2) is picture pixel (9, 6).
    EXPECT_EQ(Pixel(cells[6], 1, 2), static_cast<uint32_t>(16 * 9) << 16 | (32 * 6) << 8 | 5);
    ASSERT_NE(Graphics_GetGraphEntry(graph, 0)->restoreData, nullptr);
    EXPECT_NE(log().utf8().find("\\nothere.png がありません"), std::string::npos) << log().utf8();
    // The eight cells and the graph; no base graph and no failed one left.
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before + 9);
    ReleaseGraph(graph);
    for (HANDLE_ID cell : cells) ReleaseGraph(cell);
}
