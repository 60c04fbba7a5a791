/*
 * Checks the life of a font handle against the scripted GDI layer: how settings are normalised,
 * how the default font is made and replaced, and what survives a rebuild. It also covers fonts
 * built by the loading workers and failed creation. The tests read back the entry behind a handle
 * and the requests the fake layer recorded, so a font counts as rebuilt or reused by its handle
 * and the request count. The handle -2 stands for the default font throughout. Colour depth and
 * the asynchronous default are set outside the fonts, so the tests that change them put them back
 * before they end.
 */
#include "Main/Font/FontHandle.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/FontTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovra;
using kovra_test::FontTest;

namespace {

TEST_F(FontTest, StartRegistersTheTypeAndMakesTheDefaultFont) {
    const HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_FONT];
    EXPECT_EQ(table.maxCount, FONT_HANDLE_MAX);
    EXPECT_EQ(std::u16string(table.nameUtf16), u"Font");
    // The system is already running here, so a second start is refused and the default font stays
    // usable.
    EXPECT_EQ(Font_System_Start(), -1);
    HANDLE_ID font = Font_Default_PeekHandle();
    ASSERT_GT(font, 0);
    FONTHANDLE_ENTRY* entry = Font_Handle_GetEntry(font);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->backEnd, &entry->gdi);
    // The default face, thickness 6, size 16, plain.
    ASSERT_FALSE(fake().requests.empty());
    EXPECT_EQ(fake().requests.back().face, u"ＭＳ ゴシック");
    // The weight is the thickness times 100, so 6 asks for 600.
    EXPECT_EQ(fake().requests.back().weight, 600);
    EXPECT_EQ(Font_Handle_GetSize(-2), 16);
    EXPECT_EQ(g_FontSystem.defaultCharacter, 0x3000);
    EXPECT_EQ(Font_System_End(), 0);
    EXPECT_EQ(Font_Handle_GetEntry(font), nullptr);
    // The table is a static slot held by reference, so it can still be read after the end has
    // unregistered the type.
    EXPECT_EQ(table.registered, 0);
    EXPECT_EQ(Font_System_End(), -1);
}

TEST_F(FontTest, CreationSettingsAreNormalised) {
    // Each row holds the settings passed in, then those read back. A -1 takes the default, as in
    // the first row: size 16, thickness 6, edge 1. A code page of 0xFFFF means the font has none
    // of its own, and its character code is then the library's narrow one.
    struct Case {
        int size, thickness, type, charSet, edge;
        int wantSize, wantThickness, wantType, wantCharSet, wantEdge, wantCodePage;
        int colorBits;
    } cases[] = {
        {-1, -1, -1, -1, -1, 16, 6, 0, 1, 1, 0xFFFF, 32},  // char set -1: the language (Japanese)
        {12, 3, 0, 0, 2, 12, 3, 1, 0, 2, 932, 32},         // an edge above 1 adds the edge bit
        {12, 3, 0, 0, 1, 12, 3, 0, 0, 1, 932, 32},
        {12, 3, 0, 7, 1, 12, 3, 0, 1, 1, 0xFFFF, 32},
        {12, 3, 0, 2, 1, 12, 3, 0, 2, 1, 949, 32},
        {12, 3, 35, 0, 1, 12, 3, 1, 0, 1, 932, 8},  // no antialiasing in 8-bit colour
        {12, 3, 18, 0, 1, 12, 3, 0, 0, 1, 932, 8},
    };
    fake().faces = {u"Face"};  // found by the face check of the language's char set
    for (const Case& c : cases) {
        test::FontGfx_SetColorBits(c.colorBits);
        HANDLE_ID font = MakeFont(u"Face", c.size, c.thickness, c.type, c.charSet, c.edge, 0);
        ASSERT_NE(font, -1);
        int size, thickness, type, charSet, edge, italic;
        ASSERT_EQ(Font_Handle_GetSettings(nullptr, &size, &thickness, font, &type, &charSet, &edge, &italic), 0);
        EXPECT_EQ(size, c.wantSize);
        EXPECT_EQ(thickness, c.wantThickness);
        EXPECT_EQ(type, c.wantType) << c.type << " at " << c.colorBits;
        EXPECT_EQ(charSet, c.wantCharSet);
        EXPECT_EQ(edge, c.wantEdge);
        EXPECT_EQ(Font_Handle_GetEntry(font)->codePage, c.wantCodePage);
        EXPECT_EQ(Font_Handle_GetCharCode(font), c.wantCodePage == 0xFFFF ? Text_Codes_GetNarrow() : c.wantCodePage);
        Handle_Entry_Delete(font);
    }
    // The last two rows leave the depth at 8 bits.
    test::FontGfx_SetColorBits(32);
}

TEST_F(FontTest, TheDefaultFontIsMadeAgainOnlyWhenItsSettingsChange) {
    HANDLE_ID first = Font_Default_PeekHandle();
    size_t made = fake().requests.size();
    // These values equal the current ones, so neither the handle nor the request count may move.
    // The call below differs in the italic flag alone, which is enough to replace the font.
    Font_Default_SetSettings(nullptr, 16, 6, 0, -1, -1, 0);
    EXPECT_EQ(Font_Default_PeekHandle(), first);
    EXPECT_EQ(fake().requests.size(), made);
    Font_Default_SetSettings(nullptr, 16, 6, 0, -1, -1, 1);
    EXPECT_NE(Font_Default_PeekHandle(), first);
    EXPECT_EQ(Font_Handle_GetEntry(-2)->italic, 1);
    EXPECT_EQ(Font_Handle_GetEntry(first), nullptr);
    // A deleted default font is made again on the next use of -2.
    Handle_Entry_Delete(Font_Default_PeekHandle());
    // Peeking reports the missing font without building one; asking for the size through -2 does
    // build it.
    EXPECT_EQ(Font_Default_PeekHandle(), -1);
    EXPECT_EQ(Font_Handle_GetSize(-2), 16);
    EXPECT_GT(Font_Default_PeekHandle(), 0);
}

TEST_F(FontTest, RecreationKeepsHandlesSpacingCharCodeTheDefaultAndLostFlags) {
    HANDLE_ID font = MakeFont(u"Face", 20, 4, 1, 0, 2, 0);
    ASSERT_NE(font, -1);
    Font_Handle_SetSpacing(3, font);
    Font_Handle_SetCharCode(949, font);
    // Starts at neither 0 nor 1, so the 0 below shows that registering the flag writes to it.
    int lost = -5;
    Font_Handle_SetLostFlag(font, &lost);
    EXPECT_EQ(lost, 0);
    HANDLE_ID defaultFont = Font_Default_PeekHandle();
    int fonts = HandleTypes[HTYPE_FONT].count;
    // Repeated so that an entry left over from any one rebuild would show in the count.
    for (int reset = 0; reset < 3; reset++) ASSERT_EQ(Font_Handles_Recreate(), 0);
    EXPECT_EQ(HandleTypes[HTYPE_FONT].count, fonts);  // nothing is left behind
    EXPECT_EQ(Font_Handle_GetSpacing(font), 3);
    EXPECT_EQ(Font_Handle_GetCharCode(font), 949);
    EXPECT_EQ(Font_Handle_GetEntry(font)->edgeSize, 2);
    EXPECT_EQ(Font_Default_PeekHandle(), defaultFont);
    EXPECT_EQ(lost, 0);  // armed again on the rebuilt font
    Handle_Entry_Delete(font);
    EXPECT_EQ(lost, 1);
}

TEST_F(FontTest, AFontStillBeingBuiltIsRefused) {
    // Made straight through the handle layer, the entry counts as loading until
    // Handle_Entry_EndAsyncLoad, and font calls refuse it until then.
    HANDLE_ID font = Handle_Entry_Create(HTYPE_FONT, 1, -1);
    ASSERT_NE(font, -1);
    EXPECT_EQ(Font_Handle_IsValid(font), 0);
    EXPECT_EQ(Font_Handle_GetSize(font), -1);
    EXPECT_EQ(Font_Handle_SetSpacing(1, font), -1);
    Handle_Entry_EndAsyncLoad(font);
    EXPECT_EQ(Font_Handle_IsValid(font), 1);
    Handle_Entry_Delete(font);
    EXPECT_EQ(Font_Handle_IsValid(font), 0);
    EXPECT_EQ(Font_Handle_IsValid(12345), 0);
}

// Gives up silently after 2000 turns of about 1 ms or more, so callers must check the handle
// themselves afterwards.
void WaitForLoad(HANDLE_ID handle) {
    for (int i = 0; i < 2000 && Handle_Entry_IsLoading(handle) == 1; ++i) {
        Async_MainThread_Pump();
        win::Sleep(1);
    }
}

TEST_F(FontTest, QueuedFontsAreBuiltByTheLoadingWorkers) {
    ASSERT_EQ(Async_Initialize(win::GetCurrentThreadId()), 0);
    System_AsyncDefault_Set(1);
    HANDLE_ID font = CreateFontToHandle("Face", 20, 3, 0, 0, 2, 0, -1);
    ASSERT_NE(font, -1);
    EXPECT_EQ(Font_Handle_IsValid(font), 0);  // refused while its job waits
    // Started only after the check above; with workers already running, the font might be finished
    // before it is tested.
    ASSERT_EQ(Async_Workers_Start(2), 0);
    WaitForLoad(font);
    EXPECT_EQ(Font_Handle_IsValid(font), 1);
    EXPECT_EQ(Font_Handle_GetEntry(font)->fontType, FONT_TYPE_PLAIN_EDGE);
    // A queued build that fails deletes its own handle.
    fake().failCreate = true;
    HANDLE_ID failed = CreateFontToHandle("Face", 20, 3, 0, 0, 1, 0, -1);
    ASSERT_NE(failed, -1);
    WaitForLoad(failed);
    EXPECT_EQ(Font_Handle_IsValid(failed), 0);
    // The built-in font is built at once even so, its pictures registered.
    Handle_Entry_Delete(Font_Default_PeekHandle());
    // No wait comes before this query, although failCreate and the asynchronous default are both
    // still on.
    EXPECT_EQ(Font_Handle_GetSize(-2), 16);
    EXPECT_EQ(Font_Handle_GetEntry(-2)->imageGlyphCount, 128);
    System_AsyncDefault_Set(0);
    Async_Workers_Stop();
    Async_Terminate();
}

TEST_F(FontTest, CreationFailuresLeaveNoHandle) {
    fake().failCreate = true;
    int before = HandleTypes[HTYPE_FONT].count;
    EXPECT_EQ(MakeFont(u"Face", 16, 4, 0, 0, 1, 0), -1);
    EXPECT_EQ(HandleTypes[HTYPE_FONT].count, before);
    // Three tries for a named face: its char set, DEFAULT_CHARSET, SHIFTJIS_CHARSET.
    ASSERT_GE(fake().requests.size(), 3u);
    // Counted from the end because earlier fonts may have left requests in the list; the size
    // check above keeps the iterator in range.
    auto r = fake().requests.end() - 3;
    EXPECT_EQ(r[1].charSet, win::DEFAULT_CHARSET);
    EXPECT_EQ(r[2].charSet, win::SHIFTJIS_CHARSET);
}

}  // namespace
