/*
 * Checks how the Direct3D 11 backend turns its packed base shader code into shader objects, and
 * how it makes the input layouts and the standard vertex buffer. Code is first expanded into
 * g_D3D11ShaderCode, which needs no device, and then becomes objects in g_D3D11Shaders, which
 * does. One fixture therefore works on the code alone, while the other starts a recording device
 * and judges results by the global object counts and the captured log. Since this state is global,
 * each fixture frees the code when a test ends, and the device fixture releases the shader objects
 * before the device.
 */
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/Gpu.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kovra;

namespace {

class D3D11ShadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counts are global and the tests compare them with absolute numbers, so they have to
        // start at zero.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        setup_.recording = true;
        // The configuration goes in before the device is created. It is passed by address, so
        // setup_ is a member that outlives the device, and TearDown sets the configuration to null
        // before the fixture goes away.
        win::test::Direct3D11_Configure(&setup_);
        const win::UINT levels[1] = {win::D3D_FEATURE_LEVEL_11_0};
        win::UINT level = 0;
        ASSERT_EQ(win::D3D11CreateDevice(nullptr, win::D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 1,
                                         win::D3D11_SDK_VERSION, &g_D3D11.device, &level, &g_D3D11.context),
                  win::S_OK);
    }
    void TearDown() override {
        // The shader release returns -1 and keeps its objects when g_D3D11.device is null, so it
        // has to run before D3D11Api_ReleaseDevice.
        Graphics_D3D11_Shaders_ReleaseBase();
        Graphics_D3D11_ShaderCode_FreeBase();
        D3D11Api_ReleaseDevice();
        win::test::Direct3D11_Configure(nullptr);
        g_Graphics.programmableShaders = 0;
    }
    win::test::Direct3D11Setup setup_;
    kovra_test::LogCapture log_;
};

// The stage of each base entry: vertex shaders at 0-6 and 249, pixel shaders elsewhere.
win::gpu::ShaderStage BaseStage(int entry) {
    return entry < 7 || entry == D3D11_BASE_TRANSFER_VS ? win::gpu::ShaderStage::Vertex : win::gpu::ShaderStage::Pixel;
}

// The expanded code is the engine's until the graphics shut-down frees it: these tests free what
// they loaded, so that no later test's block count sees it go.
class D3D11ShaderCode : public ::testing::Test {
protected:
    void TearDown() override { Graphics_D3D11_ShaderCode_FreeBase(); }
};

}  // namespace

TEST_F(D3D11ShaderCode, CombinationTablesNumberTheNonIncreasingSequencesInOrder) {
    ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    const D3D11_SHADER_CODE_SET& s = g_D3D11ShaderCode;
    // Reads the digits as one base-4 number, first digit highest: {3, 0, 0} gives 3 * 16 = 48 and
    // {1, 1, 1} gives 16 + 4 + 1 = 21.
    const auto at4 = [](std::initializer_list<int> digits) {
        int index = 0;
        for (int d : digits) index = index * 4 + d;
        return index;
    };
    // combination20: (0,0,0) 0, (1,0,0) 1 .. (1,1,1) 3, the six sequences from 2 next, then 3.
    EXPECT_EQ(s.combination20[at4({0, 0, 0})], 0);
    EXPECT_EQ(s.combination20[at4({1, 1, 1})], 3);
    // One sequence starts with 0, three with 1 and six with 2, so the first one starting with 3
    // gets number 1 + 3 + 6 = 10.
    EXPECT_EQ(s.combination20[at4({3, 0, 0})], 10);
    EXPECT_EQ(s.combination20[at4({3, 3, 3})], 19);
    EXPECT_EQ(s.combination20[at4({0, 1, 0})], 0);  // not non-increasing: unnumbered
    EXPECT_EQ(s.combination84[at4({3, 3, 3, 3, 3, 3})], 83);
    EXPECT_EQ(s.combination84[at4({1, 0, 0, 0, 0, 0})], 1);
    EXPECT_EQ(s.combination84[at4({2, 0, 0, 0, 0, 0})], 7);  // after 000000 and the six of digit 1
    // This table is indexed in base 3. The digits 2,2,2 give the last index, 26, and the last
    // number, 9; 1,1,0 gives index 12 and comes third, after 0,0,0 and 1,0,0, hence number 2.
    EXPECT_EQ(s.combination10[2 * 9 + 2 * 3 + 2], 9);
    EXPECT_EQ(s.combination10[1 * 9 + 1 * 3 + 0], 2);
    // Numbers 1 .. count - 1 stand once each; 0 is also every unnumbered entry.
    const auto numberedOnce = [](const int16_t* table, int size, int count) {
        std::vector<int> seen(count, 0);
        // at() throws for a number outside 0 .. count - 1, so a bad table entry fails the test
        // instead of writing past the vector.
        for (int i = 0; i < size; ++i) seen.at(table[i])++;
        for (int i = 1; i < count; ++i)
            if (seen[i] != 1) return false;
        return true;
    };
    // The sizes are the full index ranges: 4 to the 6th is 4096, 4 to the 3rd is 64 and 3 to the
    // 3rd is 27.
    EXPECT_TRUE(numberedOnce(s.combination84, 4096, 84));
    EXPECT_TRUE(numberedOnce(s.combination20, 64, 20));
    EXPECT_TRUE(numberedOnce(s.combination10, 27, 10));
}

TEST_F(D3D11ShaderCode, PackagesExpandOnceIntoContainersOfTheirStage) {
    const auto isContainerOf = [](const D3D11_SHADER_CODE& code, win::gpu::ShaderStage wanted) {
        win::gpu::ShaderStage stage;
        const char* glsl;
        size_t length;
        // The stage is compared only after a successful read, because it is uninitialised until
        // then.
        return win::gpu::ShaderCode_Read(code.code, code.size, &stage, &glsl, &length) && stage == wanted;
    };
    ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    // The address is kept to tell a second expansion from a load that finds the code already
    // there; both return 1.
    const uint8_t* image = g_D3D11ShaderCode.baseImage;
    EXPECT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    EXPECT_EQ(g_D3D11ShaderCode.baseImage, image);  // not expanded again
    for (int i = 0; i < D3D11_BASE_SHADER_ENTRIES; ++i)
        EXPECT_TRUE(isContainerOf(g_D3D11ShaderCode.base[i], BaseStage(i))) << i;
    for (int i = 0; i < D3D11_FILTER_SHADER_ENTRIES; ++i)
        EXPECT_TRUE(isContainerOf(g_D3D11ShaderCode.filterSet[i], win::gpu::ShaderStage::Pixel)) << i;
    // Freed and loaded again from the text unpacked at the first load.
    EXPECT_EQ(Graphics_D3D11_ShaderCode_FreeBase(), 1);
    EXPECT_EQ(g_D3D11ShaderCode.baseImage, nullptr);
    ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    EXPECT_TRUE(isContainerOf(g_D3D11ShaderCode.base[D3D11_BASE_TRANSFER_PS], win::gpu::ShaderStage::Pixel));
}

TEST_F(D3D11ShadersTest, TheBaseSetBecomesObjectsAndTheReleaseLeavesNone) {
    log_.clear();
    ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
    EXPECT_EQ(log_.utf8(), "シェーダーコード関係の初期化.... 成功\n");
    EXPECT_EQ(g_Graphics.programmableShaders, 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_VERTEX_SHADER], 8);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], 14 + 224 + 4 + 1);
    for (auto* shader : g_D3D11Shaders.textured) EXPECT_NE(shader, nullptr);
    // Creating again releases the first set first.
    ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
    // The number is 14 + 224 + 4 + 1 again. Had the first set stayed alive, the count would be
    // 486.
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], 243);
    EXPECT_EQ(Graphics_D3D11_Shaders_ReleaseBase(), 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_VERTEX_SHADER], 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], 0);
    EXPECT_EQ(g_D3D11Shaders.transferPixel, nullptr);
}

TEST_F(D3D11ShadersTest, AFailedCreationNamesTheShaderOfItsGroupAndClearsTheShaderFlag) {
    struct Case {
        // The entry is an index into the whole base table, while the expected message counts from
        // the start of the group: D3D11_BASE_TEXTURED_PS + 9 is reported as No.9.
        int entry;
        const char* line;
    };
    const Case cases[] = {
        {D3D11_BASE_TEXTURED_PS + 9, "固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.9 の作成に失敗しました\n"},
        {D3D11_BASE_MASK_PS + 3, "反転効果マスク処理用のピクセルシェーダーオブジェクト No.3 の作成に失敗しました\n"},
        {D3D11_BASE_STANDARD_VS + 2, "標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.2 の作成に失敗しました\n"},
    };
    // Loaded ahead of the creation so that there are entries to damage. A further load does not
    // expand the code again.
    ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    for (const Case& c : cases) {
        D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[c.entry];
        const D3D11_SHADER_CODE kept = code;
        code.size = 5;  // not a whole container
        log_.clear();
        EXPECT_EQ(Graphics_D3D11_Shaders_CreateBase(), -1);
        // Put back at once, so that the next case fails at its own entry and not at this one.
        code = kept;
        EXPECT_NE(log_.utf8().find(c.line), std::string::npos) << log_.utf8();
        EXPECT_EQ(g_Graphics.programmableShaders, 0);
    }
    // What was made before the failure goes with the release.
    EXPECT_EQ(Graphics_D3D11_Shaders_ReleaseBase(), 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], 0);
}

TEST_F(D3D11ShadersTest, ReleasingWithoutADeviceKeepsTheObjects) {
    ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
    win::ID3D11Device* device = g_D3D11.device;
    g_D3D11.device = nullptr;
    EXPECT_EQ(Graphics_D3D11_Shaders_ReleaseBase(), -1);
    EXPECT_NE(g_D3D11Shaders.untextured[0], nullptr);
    // The device pointer has to return before TearDown, which could not release the shaders
    // without it.
    g_D3D11.device = device;
}

TEST_F(D3D11ShadersTest, LayoutsAndTheStandardVertexBufferAreMadeForEveryVertexType) {
    const int capacities[D3D11_VERTEX_TYPE_NUM] = {3276, 2340, 1638, 4096, 2730, 1365, 744};
    for (int type = 0; type < D3D11_VERTEX_TYPE_NUM; ++type)
        EXPECT_EQ(Graphics_D3D11_VertexType_Capacity(type), capacities[type]) << type;
    ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    // Both colour byte orders have to give a full set of layouts. The count stays at 8 in the
    // second round because the earlier layouts are released first.
    for (int bgra = 0; bgra < 2; ++bgra) {
        g_Graphics.vertexColorBgra = bgra;
        log_.clear();
        ASSERT_EQ(Graphics_D3D11_InputLayouts_Create(), 0);
        EXPECT_EQ(log_.utf8(), "各種 ID3D11InputLayout の作成.... 成功\n");
        EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_INPUT_LAYOUT], 8);  // made again, not added
    }
    g_Graphics.vertexColorBgra = 0;
    ASSERT_EQ(Graphics_D3D11_StandardVertexBuffer_Create(), 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BUFFER], 1);
    EXPECT_EQ(Graphics_D3D11_StandardVertexBuffer_Release(), 0);
    EXPECT_EQ(Graphics_D3D11_InputLayouts_Release(), 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_INPUT_LAYOUT], 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BUFFER], 0);
}
