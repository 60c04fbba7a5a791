/*
 * Follows the soft image handle type from registration to termination, using the count of live
 * memory blocks to show that deleting a handle also frees the picture stored in its entry.
 */
#include "Main/Memory/Memory.h"
#include "Main/MemImg/SoftImage.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Kovra;

using SoftImageTest = kovra_test::EngineTest;

TEST_F(SoftImageTest, TypeIsRegisteredOnceAndEndedOnce) {
    EXPECT_EQ(SoftImage_TerminateHandles(), -1);  // not registered yet
    ASSERT_EQ(SoftImage_InitializeHandles(), 0);
    const HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_SOFTIMAGE];
    EXPECT_EQ(table.registered, 1);
    EXPECT_EQ(table.maxCount, 8192);
    EXPECT_EQ(table.entrySize, static_cast<int>(sizeof(SOFTIMAGE_ENTRY)));
    EXPECT_EQ(std::u16string(table.nameUtf16), u"SoftImage");
    EXPECT_EQ(table.deleteCallback, &SoftImage_OnDeleteHandle);
    EXPECT_EQ(SoftImage_InitializeHandles(), -1);
    EXPECT_EQ(table.maxCount, 8192);  // unchanged by the refused second call

    // Deleting frees the picture's pixels and leaves a zeroed record behind.
    const int blocks = Memory_Stats_GetCount();
    HANDLE_ID handles[2];
    for (HANDLE_ID& handle : handles) {
        handle = Handle_Entry_Create(HTYPE_SOFTIMAGE, 0, -1);
        ASSERT_GE(handle, 0);
        auto* entry = reinterpret_cast<SOFTIMAGE_ENTRY*>(Handle_Entry_Lookup(handle));
        ASSERT_EQ(BaseImage_CreateARGB8(8, 8, &entry->image), 0);
    }
    auto* entry = reinterpret_cast<SOFTIMAGE_ENTRY*>(Handle_Entry_Lookup(handles[0]));
    // Calling the callback directly frees the pixels but leaves the entry in the handle table.
    // SoftImage_DeleteAll later deletes that entry too, with its picture already empty.
    EXPECT_EQ(SoftImage_OnDeleteHandle(&entry->header), 0);
    BaseImage zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&entry->image, &zero, sizeof zero), 0);
    // Each handle adds two blocks, its entry and its pixels: 4 in all, less the one just freed.
    EXPECT_EQ(Memory_Stats_GetCount(), blocks + 3);  // two entries, one picture left

    EXPECT_EQ(SoftImage_DeleteAll(), 0);
    EXPECT_EQ(Handle_Entry_Lookup(handles[1]), nullptr);
    EXPECT_EQ(Memory_Stats_GetCount(), blocks);

    EXPECT_EQ(SoftImage_TerminateHandles(), 0);
    EXPECT_EQ(table.registered, 0);
    EXPECT_EQ(SoftImage_TerminateHandles(), -1);
    EXPECT_EQ(SoftImage_DeleteAll(), -1);  // no type to delete from
}
