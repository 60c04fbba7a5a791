/*
 * These tests cover how graphs are created, described, shared and deleted, without drawing
 * anything. They start with the pure calculations, texture length division and format numbers, and
 * go on to software graphs, region graphs that share one reference-counted picture, and hardware
 * pictures cut into pieces. Renderer limits are simulated by writing to g_Graphics, whose values
 * carry over from one step to the next and so are put back after use. Handle counts are compared
 * before and after refused calls to show that a failure leaves no handle.
 */
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kovra;
using kovra_test::GraphicsTest;

namespace {
// Returns the pieces as a vector so that a whole division can be compared at once. The count is
// used as the end of a fixed buffer, so lengths passed here must not need more than
// GRAPH_MAX_TEXTURE_PIECES pieces.
std::vector<int> Divide(int length, int force, int maxSize) {
    uint16_t pieces[GRAPH_MAX_TEXTURE_PIECES];
    int count = Graphics_Texture_DivideLength(length, pieces, force, maxSize);
    return std::vector<int>(pieces, pieces + count);
}
}  // namespace

TEST_F(GraphicsTest, TextureLengthsDivideIntoAllowedSizes) {
    // Neither texture rule, whatever renderer ran before.
    g_Graphics.pow2Required = g_Graphics.nonPow2Conditional = 0;
    // The pieces may add up to more than the length, and the last remainder is either rounded up
    // or split again. 2500 leaves 452 after 2048, which gets a single 512; 700 leaves 188 after
    // 512, which becomes 128 + 64, for a total of 704. A length of 0 still gives one piece.
    struct Case {
        int length, force, maxSize;
        std::vector<int> pieces;
    } cases[] = {
        {1000, 1, 2048, {1024}},      {700, 1, 512, {512, 128, 64}}, {2500, 1, 2048, {2048, 512}},
        {100, 1, 64, {64, 32, 4}},    {1, 1, 2048, {1}},             {0, 1, 2048, {1}},
        {640, 0, 2048, {640}},        // a drawable graph gets its exact size when powers of two are not needed
        {4096, 0, 2048, {2048, 2048}},
    };
    for (const Case& c : cases) EXPECT_EQ(Divide(c.length, c.force, c.maxSize), c.pieces) << c.length;
    // With force 0 the renderer's rules decide: needing powers of two turns 640 into 1024, and the
    // conditional flag set next lifts that again.
    g_Graphics.pow2Required = 1;
    EXPECT_EQ(Divide(640, 0, 2048), std::vector<int>({1024}));
    g_Graphics.nonPow2Conditional = 1;
    EXPECT_EQ(Divide(640, 0, 2048), std::vector<int>({640}));
    g_Graphics.pow2Required = g_Graphics.nonPow2Conditional = 0;
    // Without an output array only the number of pieces is returned, here the same three as in the
    // table above.
    EXPECT_EQ(Graphics_Texture_DivideLength(700, nullptr, 1, 512), 3);
}

TEST_F(GraphicsTest, FormatNumbersFollowTheRequest) {
    struct Case {
        GRAPH_FORMAT_REQUEST request;
        int number;
    };
    // Arguments left out stay 0, so a row of the table names only what matters for its format. The
    // casts are needed because the request stores each value in a single byte.
    auto make = [](int bits, int alpha, int key, int drawable, int channels = 0, int perChannel = 0, int isFloat = 0,
                   int block = 0) {
        GRAPH_FORMAT_REQUEST r{};
        r.colorBits = static_cast<uint8_t>(bits);
        r.alpha = static_cast<uint8_t>(alpha);
        r.useTransparent = static_cast<uint8_t>(key);
        r.drawable = static_cast<uint8_t>(drawable);
        r.channelCount = static_cast<uint8_t>(channels);
        r.bitsPerChannel = static_cast<uint8_t>(perChannel);
        r.floatFlag = static_cast<uint8_t>(isFloat);
        r.blockKind = static_cast<uint8_t>(block);
        return r;
    };
    // Equal depths part by their flags: a plain 32-bit request gives 7, with a key 11, with alpha
    // 9, and as a drawable graph 23, or 24 with alpha. A block kind or a channel count takes the
    // choice out of that scheme, even at the same 32 bits.
    const Case cases[] = {
        {make(32, 0, 0, 0, 0, 0, 0, 5), 16}, {make(32, 0, 0, 0, 1, 32, 1), 31}, {make(32, 0, 0, 0, 1, 8), 28},
        {make(16, 0, 0, 0, 1, 16), 29},      {make(64, 0, 0, 0, 2, 0, 1), 35},  {make(32, 0, 0, 0, 2, 0, 1), 34},
        {make(32, 0, 0, 0, 2), 33},          {make(16, 0, 0, 0, 2), 32},        {make(128, 0, 0, 0, 4, 0, 1), 27},
        {make(64, 0, 0, 0, 4, 16, 1), 26},   {make(64, 0, 0, 0, 4, 16), 25},    {make(4, 1, 0, 0), 2},
        {make(4, 0, 1, 0), 4},               {make(4, 0, 0, 0), 0},             {make(8, 1, 0, 0), 3},
        {make(8, 0, 1, 0), 5},               {make(8, 0, 0, 0), 1},             {make(32, 1, 0, 1), 24},
        {make(16, 0, 0, 1), 22},             {make(32, 0, 0, 1), 23},           {make(16, 1, 0, 0), 8},
        {make(16, 0, 1, 0), 10},             {make(16, 0, 0, 0), 6},            {make(32, 1, 0, 0), 9},
        {make(32, 0, 1, 0), 11},             {make(32, 0, 0, 0), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(Graphics_Format_FromRequest(&c.request), c.number) << c.number;
    // The fonts' lookup: ARGB4444, ARGB8888 and ARGB1555.
    EXPECT_EQ(Graphics_FindColorFormat(1, 0, 0, 0), Graphics_Format_GetDescriptor(8));
    EXPECT_EQ(Graphics_FindColorFormat(1, 0, 1, 0), Graphics_Format_GetDescriptor(9));
    EXPECT_EQ(Graphics_FindColorFormat(0, 1, 0, 0), Graphics_Format_GetDescriptor(10));
    EXPECT_EQ(Graphics_Format_GetDescriptor(36), nullptr);
    EXPECT_EQ(Graphics_Format_GetDescriptor(21)->bytesPerPixel, 0);
    // 0x07E0 covers bits 5 to 10, the six green bits of a 5-6-5 pixel.
    EXPECT_EQ(Graphics_Format_GetDescriptor(6)->greenMask, 0x07E0u);
    EXPECT_EQ(Graphics_Format_GetDescriptor(12)->blockKind, 1);
    EXPECT_EQ(Graphics_Format_GetDescriptor(12)->bitsPerPixel, 4);
    EXPECT_EQ(Graphics_Format_GetDescriptor(13)->bitsPerPixel, 8);
}

TEST_F(GraphicsTest, SoftwareGraphsHoldAMemImgOfTheirSize) {
    const HANDLE_ID graph = CreateDrawableGraph(100, 50, 0);
    ASSERT_GE(graph, 0);
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->image->formatNumber, 40);  // 32-bit screen, no alpha
    EXPECT_EQ(entry->image->request.software, 1);
    EXPECT_EQ(entry->image->request.drawable, 1);
    EXPECT_EQ(entry->softwareView.width, 100);
    EXPECT_EQ(entry->softwareView.height, 50);
    EXPECT_EQ(entry->image->picture.body->colorKind, MEMIMG_COLOR_KIND_XRGB8888);
    int w = 0, h = 0;
    EXPECT_EQ(QueryGraphSize(graph, &w, &h), 0);
    // Packs both results into one comparison: 100 * 1000 + 50 = 100050. This is unambiguous as
    // long as the height stays below 1000.
    EXPECT_EQ(w * 1000 + h, 100050);
    EXPECT_EQ(QueryGraphTextureSize(graph, &w, &h), 0);
    EXPECT_EQ(w * 1000 + h, 100050);
    EXPECT_EQ(QueryGraphSize(SCREEN_BACK, &w, &h), 0);
    EXPECT_EQ(w * 1000 + h, 640480);
    // The back screen has a size but is no graph with a texture, so only the first of the two
    // queries works for it.
    EXPECT_EQ(QueryGraphTextureSize(SCREEN_BACK, &w, &h), -1);
    // Alpha drawable graphs need a hardware renderer; sizes must be positive.
    const int before = HandleTypes[HTYPE_GRAPH].count;
    EXPECT_EQ(CreateDrawableGraph(10, 10, 1), -1);
    EXPECT_EQ(CreateDrawableGraph(0, 10, 0), -1);
    EXPECT_EQ(CreateDrawableGraph(10, -3, 0), -1);
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before);
    EXPECT_EQ(ReleaseGraph(graph), 0);
    EXPECT_EQ(ReleaseGraph(graph), -1);  // stale
    EXPECT_EQ(ReleaseGraph(-1), -1);
    EXPECT_EQ(QueryGraphSize(graph, &w, &h), -1);
}

TEST_F(GraphicsTest, RegionGraphsShareThePictureAndAddTheirOffsets) {
    const HANDLE_ID source = CreateDrawableGraph(200, 100, 0);
    const HANDLE_ID region = CreateRegionGraph(10, 20, 100, 50, source);
    // The offsets add up to 10 + 5 = 15 and 20 + 6 = 26. The oversized request is cut to what is
    // left of the region, 100 - 5 = 95 by 50 - 6 = 44, not to what is left of the source.
    const HANDLE_ID inner = CreateRegionGraph(5, 6, 1000, 1000, region);  // cut to the region
    ASSERT_GE(inner, 0);
    GRAPH_ENTRY* r = Graphics_GetGraphEntry(region, 0);
    GRAPH_ENTRY* i = Graphics_GetGraphEntry(inner, 0);
    EXPECT_EQ(i->image, r->image);
    // The source, the region and the inner region each hold one reference to the same picture.
    EXPECT_EQ(r->image->referenceCount, 3);
    EXPECT_EQ(i->x, 15);
    EXPECT_EQ(i->y, 26);
    EXPECT_EQ(i->width, 95);
    EXPECT_EQ(i->height, 44);
    GRAPH_ENTRY* s = Graphics_GetGraphEntry(source, 0);
    // A region's view points into the shared pixels, 26 rows down and 15 pixels of 4 bytes across;
    // nothing is copied.
    EXPECT_EQ(i->softwareView.pixels, s->softwareView.pixels + 26 * s->image->picture.body->pitch + 15 * 4);

    // Refused rectangles leave no handle behind.
    const int before = HandleTypes[HTYPE_GRAPH].count;
    // A start on the first column or row past the picture, a negative start or an empty size is
    // refused, whereas a size that merely reaches too far is cut, as above.
    EXPECT_EQ(CreateRegionGraph(200, 0, 10, 10, source), -1);
    EXPECT_EQ(CreateRegionGraph(0, 100, 10, 10, source), -1);
    EXPECT_EQ(CreateRegionGraph(-1, 0, 10, 10, source), -1);
    EXPECT_EQ(CreateRegionGraph(0, 0, 0, 10, source), -1);
    EXPECT_EQ(CreateRegionGraph(0, 0, 10, -5, source), -1);
    EXPECT_EQ(CreateRegionGraph(0, 0, 10, 10, -7), -1);
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before);

    // Deleting the source first keeps the picture for its regions.
    EXPECT_EQ(ReleaseGraph(source), 0);
    EXPECT_EQ(i->image->referenceCount, 2);
    EXPECT_EQ(ReleaseGraph(region), 0);
    EXPECT_EQ(i->image->referenceCount, 1);
    // The inner region was made from a region that is gone by now, yet its own reference keeps the
    // pixels alive. `i` may still be used because its handle has not been released; `r` may not.
    EXPECT_TRUE(MemImg_IsValid(&i->softwareView));
}

TEST_F(GraphicsTest, DeletingTheDrawTargetSelectsTheFrontScreen) {
    const HANDLE_ID graph = CreateDrawableGraph(64, 64, 0);
    // Starts at -1 so that the 0 written on registration can be seen. The library keeps this
    // address and writes 1 to it when the graph goes, so the variable has to live until then.
    int lost = -1;
    EXPECT_EQ(WatchGraphLoss(graph, &lost), 0);
    EXPECT_EQ(lost, 0);
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    EXPECT_EQ(QueryDrawTarget(), graph);
    // The target pointer leads into the graph's own entry. The release therefore has to redirect
    // it, or later drawing would go through a deleted entry.
    EXPECT_EQ(g_Graphics.softTarget, &Graphics_GetGraphEntry(graph, 0)->softwareView);
    EXPECT_EQ(ReleaseGraph(graph), 0);
    EXPECT_EQ(QueryDrawTarget(), SCREEN_FRONT);
    // In software, selecting the front screen also draws into the back screen's memory.
    EXPECT_EQ(g_Graphics.softTarget, &g_Graphics.backScreen);
    EXPECT_EQ(g_Graphics.drawArea.right, 640);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(WatchGraphLoss(graph, &lost), -1);
}

TEST_F(GraphicsTest, HardwarePicturesAreCutIntoTexturePiecesAndDrawPieces) {
    UseRecordingRenderer();
    g_Graphics.maxTextureSize = 256;
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_Init(&settings, 32, 0, 1);
    // 630 x 64, not drawable: 256 + 256 + 128 wide, with a region across the first border.
    HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, 630, 64, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    GRAPH_IMAGE* image = Graphics_GetGraphEntry(graph, 0)->image;
    ASSERT_EQ(image->pieceCount, 3);
    // The pieces start at 0, 256 and 512. The last has 630 - 512 = 118 columns left and gets a 128
    // wide texture, which is why the used width and the texture width differ.
    EXPECT_EQ(image->pieces[2].x, 512);
    EXPECT_EQ(image->pieces[2].textureWidth, 128);
    EXPECT_EQ(image->pieces[2].usedWidth, 118);
    // This is the number the format table gives for 32 bits with a key and no alpha.
    EXPECT_EQ(image->formatNumber, 11);
    HANDLE_ID region = CreateRegionGraph(200, 0, 100, 64, graph);
    GRAPH_ENTRY* r = Graphics_GetGraphEntry(region, 0);
    // The region spans columns 200 to 299 and crosses the border at 256: 56 columns come from the
    // first piece and 44 from the second, so the second is drawn 56 pixels further right.
    ASSERT_EQ(r->drawPieceCount, 2);
    EXPECT_EQ(r->drawPieces[0].destinationX, 0);
    EXPECT_EQ(r->drawPieces[0].textureX, 200);
    EXPECT_EQ(r->drawPieces[0].width, 56);
    EXPECT_EQ(r->drawPieces[1].destinationX, 56);
    EXPECT_EQ(r->drawPieces[1].width, 44);
    EXPECT_FLOAT_EQ(r->drawPieces[0].vertex[1].u, 1.0f);  // the two meet at the piece border
    EXPECT_FLOAT_EQ(r->drawPieces[1].vertex[0].u, 0.0f);
    EXPECT_EQ(r->drawPieces[0].onOrAboveAntiDiagonal[0], 1);
    EXPECT_EQ(r->drawPieces[1].onOrAboveAntiDiagonal[3], 0);

    // A renderer that needs square textures: 256 x 64 becomes four 64 x 64 pieces.
    g_Graphics.squareRequired = 1;
    graph = Graphics_CreateBlankGraph(&settings, 256, 64, 0, 0, 0, 0);
    image = Graphics_GetGraphEntry(graph, 0)->image;
    ASSERT_EQ(image->pieceCount, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(image->pieces[k].x, 64 * k);
        EXPECT_EQ(image->pieces[k].textureWidth, 64);
        EXPECT_EQ(image->pieces[k].textureHeight, 64);
    }
    // More than four draw pieces enlarge the entry.
    GRAPH_ENTRY* whole = Graphics_GetGraphEntry(graph, 0);
    EXPECT_EQ(whole->drawPieceCount, 4);
    g_Graphics.squareRequired = 0;
    g_Graphics.maxTextureSize = 64;
    graph = Graphics_CreateBlankGraph(&settings, 300, 64, 0, 0, 0, 0);
    whole = Graphics_GetGraphEntry(graph, 0);
    ASSERT_NE(whole, nullptr);
    // After four pieces of 64 the remaining 44 columns are split into 32, 8 and 4.
    EXPECT_EQ(whole->drawPieceCount, 7);  // 64 x 4, 32, 8, 4
    // With more than four pieces the list is read through this function and not from the entry's
    // own array. Index 4 is the first piece after the four of 64, hence 256.
    EXPECT_EQ(Graphics_Graph_DrawPieces(whole)[4].destinationX, 256);
    // More than 256 texture pieces are refused: 17 x 16 pieces of 64.
    int before = HandleTypes[HTYPE_GRAPH].count;
    EXPECT_EQ(Graphics_CreateBlankGraph(&settings, 17 * 64, 16 * 64, 0, 0, 0, 0), -1);
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before);
    // 16 x 16 pieces make exactly 256 and are still accepted; the 17 x 16 above would make 272.
    EXPECT_GE(Graphics_CreateBlankGraph(&settings, 16 * 64, 16 * 64, 0, 0, 0, 0), 0);
    // When only counting, the division itself is not bound by the limit of 256.
    EXPECT_EQ(Graphics_Texture_DivideLength(300 * 64, nullptr, 1, 64), 300);
    g_Graphics.maxTextureSize = 2048;
    // A renderer failing the textures fails the creation, and leaves no handle.
    kovra_test::RecordedResult() = -1;
    // Counted afresh, because the successful creation above added a handle since the last count.
    before = HandleTypes[HTYPE_GRAPH].count;
    EXPECT_EQ(Graphics_CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0), -1);
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before);
    kovra_test::RecordedResult() = 0;
}

TEST_F(GraphicsTest, BlankGraphsCanBeMadeByALoadingJob) {
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_InitFromState(&settings);
    settings.drawable = 1;
    const HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, 48, 32, 0, 0, 1, 0);
    ASSERT_GE(graph, 0);
    // The handle is returned before the picture exists, so the entry may only be inspected after
    // this wait.
    ASSERT_EQ(Handle_Entry_WaitAsyncLoad(graph), 0);
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->softwareView.width, 48);
    EXPECT_EQ(entry->softwareView.height, 32);
    // A job whose picture cannot be made (a terabyte) deletes its handle. It does so after its
    // load has ended, which is what the wait waits for, and before it leaves the queue.
    const HANDLE_ID refused = Graphics_CreateBlankGraph(&settings, 1 << 20, 1 << 20, 0, 0, 1, 0);
    // Even a picture that cannot be made yields a handle at first; the failure shows only once the
    // job has run.
    ASSERT_GE(refused, 0);
    Handle_Entry_WaitAsyncLoad(refused);
    // The polling is bounded, so a job that never leaves the queue fails the next check and does
    // not hang the test.
    for (int waited = 0; Async_Job_Count() != 0 && waited < 10000; ++waited) win::Sleep(1);
    EXPECT_EQ(Async_Job_Count(), 0);
    EXPECT_EQ(Graphics_GetGraphEntry(refused, 1), nullptr);
}

TEST_F(GraphicsTest, KeptGraphsOutliveTheShutDownsDeleteAll) {
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_InitFromState(&settings);
    settings.drawable = 1;
    settings.keep = 1;
    const HANDLE_ID kept = Graphics_CreateBlankGraph(&settings, 8, 8, 0, 0, 0, 0);
    const HANDLE_ID plain = CreateDrawableGraph(8, 8, 0);
    // A region graph takes over the keep flag of the graph it is cut from.
    EXPECT_EQ(Graphics_GetGraphEntry(CreateRegionGraph(0, 0, 4, 4, kept), 0)->keep, 1);
    // The predicate picks the graphs to spare, not those to delete: the plain graph is gone
    // afterwards and the kept one is still there.
    EXPECT_EQ(Handle_Type_DeleteMatching(HTYPE_GRAPH, Graphics_Graph_IsKept), 0);
    EXPECT_EQ(Graphics_GetGraphEntry(plain, 0), nullptr);
    EXPECT_NE(Graphics_GetGraphEntry(kept, 0), nullptr);
}
