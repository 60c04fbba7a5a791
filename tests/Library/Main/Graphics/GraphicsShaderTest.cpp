/*
 * Exercises the bookkeeping around shaders, shader textures, vertex buffers and shadow maps
 * without a real GPU. Handles are created, selected or bound through the engine's calls, and the
 * tests then read the handle tables, the entries and g_Graphics directly. The shader selection
 * test runs on a recording renderer whose answer is scripted through RecordedResult. The buffer
 * and shadow map tests create bare handles and work on their entries.
 */
#include "Main/Graphics/GraphicsDevice.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kovra;
using kovra_test::GraphicsTest;

TEST_F(GraphicsTest, TheSoftwareRendererMakesNoShaders) {
    const uint8_t code[16] = {};
    // Counted before the call, so a handle left behind by the refused creation would show.
    const int before = HandleTypes[HTYPE_SHADER].count;
    EXPECT_EQ(CreatePixelShaderFromMemory(code, sizeof code), -1);
    EXPECT_EQ(HandleTypes[HTYPE_SHADER].count, before);
}

TEST_F(GraphicsTest, ShaderSelectionChecksTheKind) {
    UseRecordingRenderer();
    g_Graphics.programmableShaders = 1;
    kovra_test::RecordedResult() = 1;  // the device exists
    const uint8_t code[16] = {};
    const HANDLE_ID vertex = Graphics_CreateShaderHandle(1, code, sizeof code, 0, 0, nullptr);
    const HANDLE_ID pixel = Graphics_CreateShaderHandle(0, code, sizeof code, 0, 0, nullptr);
    ASSERT_GE(vertex, 0);
    ASSERT_GE(pixel, 0);
    // The recording renderer stores no kind; the renderer's creation does.
    Graphics_GetShaderEntry(vertex, 0)->kind = 1;
    EXPECT_EQ(SelectPixelShader(vertex), -1);
    EXPECT_EQ(g_Graphics.pixelShader, 0);
    EXPECT_EQ(SelectPixelShader(pixel), 0);
    EXPECT_EQ(SelectVertexShader(vertex), 0);
    // Handle 0 is accepted and undoes the selection made two lines above.
    EXPECT_EQ(SelectPixelShader(0), 0);
    EXPECT_EQ(g_Graphics.pixelShader, 0);
    EXPECT_EQ(Handle_Entry_Delete(vertex), 0);
    EXPECT_EQ(g_Graphics.vertexShader, 0);  // deleting the selected shader clears the selection

    // A renderer refusing the shader leaves no handle.
    kovra_test::RecordedResult() = -1;
    const int before = HandleTypes[HTYPE_SHADER].count;
    EXPECT_EQ(Graphics_CreateShaderHandle(0, code, sizeof code, 0, 0, nullptr), -1);
    EXPECT_EQ(HandleTypes[HTYPE_SHADER].count, before);
    kovra_test::RecordedResult() = 0;
    g_Graphics.programmableShaders = 0;
}

TEST_F(GraphicsTest, ShaderTexturesTakeGraphsInSixteenSlots) {
    const HANDLE_ID graph = CreateDrawableGraph(8, 8, 0);
    // Valid slots are 0 to 15, so 16 is the first one refused above the range.
    EXPECT_EQ(BindShaderTexture(16, graph), -1);
    EXPECT_EQ(BindShaderTexture(-1, graph), -1);
    EXPECT_EQ(BindShaderTexture(3, graph), 0);
    EXPECT_EQ(g_Graphics.shaderTextures[3], graph);
    // A graph of -1 unbinds the slot, which then holds 0.
    EXPECT_EQ(BindShaderTexture(3, -1), 0);
    EXPECT_EQ(g_Graphics.shaderTextures[3], 0);
    // Slot 4 is in range, so the refusal comes from the handle 999.
    EXPECT_EQ(BindShaderTexture(4, 999), -1);
}

TEST_F(GraphicsTest, BufferWritesStayInsideTheBufferAndKeepACopy) {
    // Nothing in the engine makes buffers yet: this one is made as a renderer's would be.
    const HANDLE_ID buffer = Handle_Entry_Create(HTYPE_VERTEXBUFFER, 0, -1);
    ASSERT_GE(buffer, 0);
    // Room for the entry plus 4 elements of 8 bytes behind it, 32 bytes in one block. The lookup
    // comes afterwards because a resize may move the entry.
    ASSERT_EQ(Handle_Entry_Resize(buffer, static_cast<int>(sizeof(BUFFER_ENTRY) + 4 * 8)), 0);
    auto* entry = reinterpret_cast<BUFFER_ENTRY*>(Handle_Entry_Lookup(buffer));
    entry->keptCopy = reinterpret_cast<uint8_t*>(entry + 1);
    std::memset(entry->keptCopy, 0, 32);
    entry->elementSize = 8;
    entry->elementCount = 4;
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Elements 3 and 4 are asked for, but the last index is 3.
    EXPECT_EQ(Graphics_WriteVertexBuffer(3, data, 2, buffer), -1);  // one past the end
    EXPECT_EQ(Graphics_WriteVertexBuffer(-1, data, 1, buffer), -1);
    EXPECT_EQ(Graphics_WriteIndexBuffer(0, data, 1, buffer), -1);  // not an index buffer
    // Byte 24 is where element 3 starts (3 x 8); a partly executed refused write would have left 1
    // there.
    EXPECT_EQ(entry->keptCopy[24], 0);
    // Elements 2 and 3 fill bytes 16 to 31 and end exactly at the buffer's end.
    EXPECT_EQ(Graphics_WriteVertexBuffer(2, data, 2, buffer), 0);
    EXPECT_EQ(std::memcmp(entry->keptCopy + 16, data, 16), 0);
    EXPECT_EQ(Handle_Entry_Delete(buffer), 0);
}

TEST_F(GraphicsTest, ShadowMapLightBasis) {
    const HANDLE_ID shadow = Handle_Entry_Create(HTYPE_SHADOWMAP, 0, -1);
    ASSERT_GE(shadow, 0);
    SHADOWMAP_ENTRY* entry = Graphics_GetShadowMapEntry(shadow, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, -1);
    EXPECT_FLOAT_EQ(entry->blurTolerance, 0.002f);
    // Straight down: side = (1, 0, 0) x d, as (0, 1, 0) is parallel to it.
    EXPECT_FLOAT_EQ(entry->lightDirection.y, -1.0f);
    const MAT44F& r = entry->lightRotation;
    EXPECT_FLOAT_EQ(r.m[0][0], 0.0f);
    // Columns side, up, direction: side (0, 0, -1), up = d x side = (1, 0, 0).
    EXPECT_FLOAT_EQ(r.m[2][0], -1.0f);
    EXPECT_FLOAT_EQ(r.m[0][1], 1.0f);
    EXPECT_FLOAT_EQ(r.m[1][2], -1.0f);
    int w = 0, h = 0;
    EXPECT_EQ(QueryGraphSize(shadow, &w, &h), 0);
    EXPECT_EQ(w, -1);
    // No shadow map drawing has been started, so ending one is refused.
    EXPECT_EQ(Graphics_EndShadowMapDraw(), -1);
    EXPECT_EQ(Handle_Entry_Delete(shadow), 0);
}
