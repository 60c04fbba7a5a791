#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shader3D.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include "Support/EngineTest.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Kovra;

namespace {


// The whole engine on Direct3D 11 over the recording back end, in a 640 x 480 window.
class D3D11HandlesTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        test::Graphics_TryDirect3D11(1);
        setup_.recording = true;
        win::test::Direct3D11_Configure(&setup_);
        ChangeWindowMode(1);
        // The depth choices below depend on the screen's size: set it rather than take what an
        // earlier test left.
        ConfigureScreen(640, 480, 32, 60);
        SetWindowCaption(("KovraD3D11Handles" + std::to_string(getpid())).c_str());
        ASSERT_EQ(Kovra_Init(), 0);
        ASSERT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_D3D11) << log().utf8();
    }
    void TearDown() override {
        Kovra_Shutdown();
        ChangeWindowMode(0);
        test::Graphics_TryDirect3D11(0);
        win::test::Direct3D11_Configure(nullptr);
        test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        EngineTest::TearDown();
    }
    static const win::gpu::DrawState& Sent() { return win::test::Direct3D11_LastDevice()->State(); }
    static D3D11_TEXTURE_OBJECTS* Objects(HANDLE_ID graph) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
        return entry ? static_cast<D3D11_TEXTURE_OBJECTS*>(entry->image->pieces[0].textureObjects) : nullptr;
    }
    // A drawable graph with a depth texture of its own.
    static HANDLE_ID DepthGraph(int width, int height) {
        const HANDLE_ID graph = CreateDrawableGraph(width, height, 0);
        GRAPH_IMAGE* image = Graphics_GetGraphEntry(graph, 0)->image;
        Graphics_Device_ReleaseImageTextures(image);
        image->hasDepth = 1;
        EXPECT_EQ(Graphics_Device_CreateImageTextures(image, 0), 0);
        EXPECT_NE(Objects(graph)->depthView, nullptr);
        return graph;
    }
    // A drawable graph's own depth released, as a graph made without one has it.
    static void WithoutDepth(HANDLE_ID graph) {
        D3D11_TEXTURE_OBJECTS* o = Objects(graph);
        if (o->depthView) D3D11Api_DepthStencilView_Release(o->depthView);
        if (o->depthTexture) D3D11Api_Texture2D_Release(o->depthTexture);
        o->depthView = nullptr;
        o->depthTexture = nullptr;
    }
    static SHADOWMAP_ENTRY* NewShadowMap(int width, int height, HANDLE_ID* handle) {
        *handle = Handle_Entry_Create(HTYPE_SHADOWMAP, 0, -1);
        SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(*handle, 0);
        shadow->width = width;
        shadow->height = height;
        return shadow;
    }
    static const float* CB(int n, int offset) {
        return reinterpret_cast<const float*>(g_D3D11StandardCBuffers[n]->systemCopy + offset);
    }

    win::test::Direct3D11Setup setup_;
};

}  // namespace

TEST_F(D3D11HandlesTest, TheShaderModelFollowsTheFeatureLevel) {
    EXPECT_EQ(QueryShaderModel(), 500);
    const struct {
        int level, model;
    } cases[] = {{win::D3D_FEATURE_LEVEL_9_1, 200}, {win::D3D_FEATURE_LEVEL_9_3, 200}, {win::D3D_FEATURE_LEVEL_10_0, 400},
                 {win::D3D_FEATURE_LEVEL_10_1, 400}, {win::D3D_FEATURE_LEVEL_11_0, 500}, {win::D3D_FEATURE_LEVEL_11_1, 500},
                 {0x8000, 0}};
    for (const auto& c : cases) EXPECT_EQ(Graphics_D3D11_ShaderModelOfLevel(c.level), c.model) << std::hex << c.level;
}

// Which depth target drawing into each target gets: a user depth graph that covers the target,
// else the target's own, else the screen's when the target fits in it, else none.
TEST_F(D3D11HandlesTest, TheDepthTargetIsChosenByTheTargetAndTheUserDepthGraph) {
    const HANDLE_ID user1024 = DepthGraph(1024, 1024), user320 = DepthGraph(320, 200), user128 = DepthGraph(128, 128);
    const HANDLE_ID t512 = CreateDrawableGraph(512, 512, 0), t2048 = CreateDrawableGraph(2048, 2048, 0);
    const HANDLE_ID t256 = CreateDrawableGraph(256, 256, 0), own256 = DepthGraph(256, 256);
    for (HANDLE_ID graph : {t512, t2048, t256}) WithoutDepth(graph);
    win::ID3D11DepthStencilView* screen = g_D3D11ScreenDepth.view;
    ASSERT_NE(screen, nullptr);
    const struct {
        HANDLE_ID target, user;
        win::ID3D11DepthStencilView* expected;
    } cases[] = {
        {t512, user1024, Objects(user1024)->depthView},
        {t2048, SCREEN_BACK, nullptr},  // larger than the screen's depth buffer and none of its own
        {t2048, user1024, nullptr},     // the user depth graph is too small for it
        {t256, SCREEN_BACK, screen},
        {t256, user128, screen},
        {own256, user128, Objects(own256)->depthView},
        {SCREEN_BACK, user1024, Objects(user1024)->depthView},
        {SCREEN_BACK, user320, screen},  // smaller than the screen
    };
    for (const auto& c : cases) {
        g_Graphics.depthTarget = c.user;
        ASSERT_EQ(SelectDrawTarget(c.target), 0);
        EXPECT_EQ(g_D3D11StateCache.depthView, c.expected) << c.target << " " << c.user;
    }

    // A 512 x 512 target with the 1024 x 1024 depth graph: drawing lands in the target, without
    // a depth test, since the device takes no depth target of another size.
    g_Graphics.depthTarget = user1024;
    ASSERT_EQ(SelectDrawTarget(t512), 0);
    EXPECT_EQ(Sent().colors[0].texture, Objects(t512)->texture->texture);
    EXPECT_EQ(Sent().depth.texture, nullptr);

    // Deleting the user depth graph puts the screen's back.
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(ReleaseGraph(user1024), 0);
    EXPECT_EQ(g_D3D11StateCache.depthView, screen);

    // A shadow map as the draw target draws with its own depth.
    HANDLE_ID handle = -1;
    SHADOWMAP_ENTRY* shadow = NewShadowMap(256, 256, &handle);
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateObjects(shadow, 0), 0);
    g_Graphics.announcedShadowMap = handle;
    ASSERT_EQ(SelectDrawTarget(handle), 0);
    EXPECT_EQ(g_D3D11StateCache.depthView, Graphics_D3D11_ShadowMap_Objects(shadow)->depthView);
    EXPECT_EQ(g_D3D11StateCache.targetView[0], Graphics_D3D11_ShadowMap_Objects(shadow)->targetView);
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(Handle_Entry_Delete(handle), 0);
}

TEST_F(D3D11HandlesTest, RenderTargetSlotsTakeDrawableGraphsOnly) {
    const HANDLE_ID first = CreateDrawableGraph(64, 64, 0), second = CreateDrawableGraph(64, 64, 0);
    const kovra_test::Bytes png = kovra_test::MakePng(64, 64, 8, PNG_COLOR_TYPE_RGB, kovra_test::Bytes(64 * 64 * 3, 7));
    std::ofstream("picture.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    const HANDLE_ID picture = LoadImageAsGraph("picture.png", 0);
    ASSERT_GE(picture, 0);
    ASSERT_EQ(SelectDrawTarget(first), 0);

    ASSERT_EQ(BindRenderTarget(1, second, 0), 0);
    EXPECT_EQ(g_D3D11StateCache.targetView[1], Objects(second)->targetViews[0]);
    EXPECT_EQ(Sent().colorCount, 2);
    // A picture that is not drawable is refused and the slot stays as it was.
    EXPECT_EQ(BindRenderTarget(2, picture, 0), -1);
    EXPECT_EQ(g_D3D11StateCache.targetView[2], nullptr);
    EXPECT_EQ(BindRenderTarget(1, picture, 0), -1);
    EXPECT_EQ(g_Graphics.drawTargets[1], second);
    EXPECT_EQ(g_D3D11StateCache.targetView[1], Objects(second)->targetViews[0]);
    // Anything that is no graph empties the slot.
    EXPECT_EQ(BindRenderTarget(1, -1, 0), 0);
    EXPECT_EQ(g_Graphics.drawTargets[1], -1);
    EXPECT_EQ(g_D3D11StateCache.targetView[1], nullptr);
    EXPECT_EQ(Sent().colorCount, 1);
    EXPECT_EQ(BindRenderTarget(8, second, 0), -1);

    // Without programmable shaders no slot is bound.
    g_Graphics.programmableShaders = 0;
    EXPECT_EQ(Graphics_D3D11_RenderTarget_SetFromGraph(1, second, 0), -1);
    g_Graphics.programmableShaders = 1;
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
}

// A user shader keeps its code: the device rebuild makes its object again, and a shadow map's
// objects come back too.
TEST_F(D3D11HandlesTest, UserShadersAndShadowMapsAreMadeAgainAfterARebuild) {
    const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[D3D11_BASE_UNTEXTURED_PS];
    const int pixelShaders = g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER];
    const HANDLE_ID shader = CreatePixelShaderFromMemory(code.code, code.size);
    ASSERT_GE(shader, 0);
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 0);
    ASSERT_NE(entry->code, code.code);  // a copy
    EXPECT_EQ(std::memcmp(entry->code, code.code, static_cast<size_t>(code.size)), 0);
    EXPECT_EQ(entry->kind, 0);
    EXPECT_NE(static_cast<D3D11_SHADER_RECORD*>(entry->rendererRecord)->shader, nullptr);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], pixelShaders + 1);
    EXPECT_EQ(SelectPixelShader(shader), 0);

    HANDLE_ID shadowHandle = -1;
    SHADOWMAP_ENTRY* shadow = NewShadowMap(128, 64, &shadowHandle);
    shadow->formatFlag = 1;
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateObjects(shadow, 0), 0);
    EXPECT_EQ(shadow->formatNumber, 30);

    ASSERT_EQ(Graphics_RebuildDisplay(0, 0, 0, 0, 0), 0);
    entry = Graphics_GetShaderEntry(shader, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(static_cast<D3D11_SHADER_RECORD*>(entry->rendererRecord)->shader, nullptr);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], pixelShaders + 1);
    const D3D11_SHADOWMAP_OBJECTS* o = Graphics_D3D11_ShadowMap_Objects(shadow);
    EXPECT_TRUE(o->colorTexture && o->shaderView && o->targetView && o->depthTexture && o->depthView);

    // Deleting the handles releases their objects.
    const int total = D3D11Api_LiveObjectTotal();
    EXPECT_EQ(Handle_Entry_Delete(shader), 0);
    EXPECT_EQ(Handle_Entry_Delete(shadowHandle), 0);
    EXPECT_EQ(D3D11Api_LiveObjectTotal(), total - 6);
}

TEST_F(D3D11HandlesTest, ShaderCreationFailuresLeaveNoHandleAndFreeOwnedCode) {
    // Code that is no shader of this device.
    static const uint8_t junk[16] = {1, 2, 3, 4};
    const int before = D3D11Api_LiveObjectTotal();
    EXPECT_EQ(CreatePixelShaderFromMemory(junk, sizeof junk), -1);
    EXPECT_NE(log().utf8().find("ピクセルシェーダーの作成に失敗しました\n"), std::string::npos);
    EXPECT_EQ(D3D11Api_LiveObjectTotal(), before);

    // An owned block is freed whatever happens (the engine's block count checks it at the end).
    void* owned = KV_ALLOC(sizeof junk);
    std::memcpy(owned, junk, sizeof junk);
    EXPECT_EQ(Graphics_CreateShaderHandle(1, owned, sizeof junk, 1, 0, nullptr), -1);
    EXPECT_NE(log().utf8().find("頂点シェーダーの作成に失敗しました\n"), std::string::npos);

    // A handle whose load is still running is refused unless the loading job asks.
    const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[D3D11_BASE_STANDARD_VS];
    const HANDLE_ID loading = Handle_Entry_Create(HTYPE_SHADER, 1, -1);
    EXPECT_EQ(Graphics_D3D11_Shader_CreateFromCode(loading, 1, code.code, code.size, 0, 0), -1);
    Handle_Entry_EndAsyncLoad(loading);
    EXPECT_EQ(Graphics_D3D11_Shader_CreateFromCode(loading, 1, code.code, code.size, 0, 0), 0);
    EXPECT_EQ(Graphics_GetShaderEntry(loading, 0)->kind, 1);
    EXPECT_EQ(Handle_Entry_Delete(loading), 0);
    EXPECT_EQ(D3D11Api_LiveObjectTotal(), before);
}

// CB5 per shadow-map slot: the two parameters and one flag per enabled light (up to three) that
// is 0 where the light does not use the slot; CB2 the slot's view-projection by columns.
TEST_F(D3D11HandlesTest, ShadowMapConstantsFollowTheSlotsAndTheEnabledLights) {
    HANDLE_ID handles[2];
    SHADOWMAP_ENTRY* maps[2] = {NewShadowMap(64, 64, &handles[0]), NewShadowMap(64, 64, &handles[1])};
    maps[1]->blurTolerance = 0.25f;
    maps[1]->blurTolerance2 = 0.5f;
    maps[1]->lightViewProjection.m[0][1] = 7.0f;  // row 0, column 1
    g_Graphics.shadowMapSlots[0] = handles[0];
    g_Graphics.shadowMapSlots[1] = handles[1];
    g_Graphics.shadowMapsInUse = 2;
    // The default light and a second one; the second does not use slot 1.
    const HANDLE_ID second = Graphics_Light_CreateDirectional(0.0f, 1.0f, 0.0f);
    ASSERT_GE(second, 0);
    for (int i = 0; i < g_Lights.scanBound; ++i)
        if (g_Lights.slots[i] && g_Lights.slots[i]->handle == second) g_Lights.slots[i]->useShadowMap[1] = 0;
    g_Graphics.lightsChanged = 1;
    ASSERT_EQ(Graphics_ApplyLights(), 0);
    ASSERT_EQ(g_Lights.usedIndexCount, 2);
    const int secondIndex = g_Lights.slots[g_Lights.indexList[0]]->handle == second ? 0 : 1;

    const float slot0[5] = {0.002f, 0.0007f, 1.0f, 1.0f, 1.0f};
    float slot1[5] = {0.25f, 0.5f, 1.0f, 1.0f, 1.0f};
    slot1[2 + secondIndex] = 0.0f;  // flag 2 stays 1: there are only two lights
    const float empty[5] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(CB(5, 0)[i], slot0[i]) << i;
        EXPECT_FLOAT_EQ(CB(5, 32)[i], slot1[i]) << i;
        EXPECT_FLOAT_EQ(CB(5, 64)[i], empty[i]) << i;
    }

    Graphics_Device_UpdateShadowMapMatrices();
    EXPECT_FLOAT_EQ(CB(2, 0)[0], 1.0f);        // identity, column 0
    EXPECT_FLOAT_EQ(CB(2, 64 + 16)[0], 7.0f);  // slot 1, column 1, row 0
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_FLOAT_EQ(CB(2, 128 + 16 * c)[r], r == 3 ? -1.0f : 0.0f);

    // Deleting a shadow map in use empties its slot in both buffers.
    EXPECT_EQ(Handle_Entry_Delete(handles[1]), 0);
    EXPECT_FLOAT_EQ(CB(5, 32)[0], 1.0f);
    EXPECT_FLOAT_EQ(CB(2, 64 + 16)[0], 0.0f);
    EXPECT_FLOAT_EQ(CB(2, 64 + 16)[3], -1.0f);
    g_Graphics.shadowMapSlots[0] = 0;
    g_Graphics.shadowMapsInUse = 0;
    EXPECT_EQ(Handle_Entry_Delete(handles[0]), 0);
    EXPECT_EQ(Graphics_Light_Delete(second), 0);
}

TEST_F(D3D11HandlesTest, AShadowMapFormatWithoutTextureFormatMakesNothing) {
    HANDLE_ID handle = -1;
    SHADOWMAP_ENTRY* shadow = NewShadowMap(32, 32, &handle);
    const win::DXGI_FORMAT kept = g_D3D11Formats.texture[29];
    g_D3D11Formats.texture[29] = win::DXGI_FORMAT_UNKNOWN;
    EXPECT_EQ(Graphics_D3D11_ShadowMap_CreateObjects(shadow, 0), -1);
    g_D3D11Formats.texture[29] = kept;
    EXPECT_NE(log().utf8().find("シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"),
              std::string::npos);
    EXPECT_EQ(Graphics_D3D11_ShadowMap_Objects(shadow)->depthTexture, nullptr);
    EXPECT_EQ(Handle_Entry_Delete(handle), 0);
}

namespace {

// Lights of the given types besides the engine's default (directional) light, applied.
std::vector<HANDLE_ID> AddLights(std::initializer_list<int> types) {
    std::vector<HANDLE_ID> made;
    for (int type : types) {
        const HANDLE_ID handle = Graphics_Light_Allocate();
        for (int i = 0; i < g_Lights.scanBound; ++i)
            if (g_Lights.slots[i] && g_Lights.slots[i]->handle == handle) g_Lights.slots[i]->params.type = type;
        made.push_back(handle);
    }
    g_Graphics.lightsChanged = 1;
    Graphics_ApplyLights();
    return made;
}

// The number of a non-increasing sequence of light types (light 0 first): the non-increasing
// sequences of as many digits with a smaller base-4 value.
int CombinationNumber(const std::vector<int>& types) {
    const int digits = static_cast<int>(types.size());
    int value = 0;
    for (int t : types) value = value * 4 + t;
    int number = 0;
    for (int v = 0; v < value; ++v) {
        bool ordered = true;
        for (int d = 1, previous = v / (1 << 2 * (digits - 1)) % 4; d < digits; ++d) {
            const int digit = v / (1 << 2 * (digits - 1 - d)) % 4;
            ordered = ordered && digit <= previous;
            previous = digit;
        }
        number += ordered ? 1 : 0;
    }
    return number;
}

}  // namespace

// The pair of a 3D draw: shadow-map drawing, unlit, vertex-lit up to three lights, pixel-lit past
// three; fog, shadow, the preset's colour kind and the alpha check pick the variant.
TEST_F(D3D11HandlesTest, TheThreeDPairFollowsLightsFogShadowAndTheColourKind) {
    ASSERT_EQ(Graphics_D3D11_ShaderCode_Load3D(), 1);  // the pixel-lit pair needs its code
    Graphics_Device_SetFogMode(3);
    EnableFog(1);
    g_Graphics.lightsChanged = 1;
    Graphics_ApplyLights();
    ASSERT_EQ(g_Lights.usedIndexCount, 1);  // the default directional light
    // One directional light with linear fog: vertex-lit combination20(3, 0, 0) = 10 + 20 x 3.
    D3D11_SHADER3D_CHOICE choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(choice.vertex, D3D11_3D_VERTEXLIT_VS + 10 + 60);
    EXPECT_EQ(choice.pixel, D3D11_3D_VERTEXLIT_PS + (4 * 7 + 0) * 2 + 0);  // classes (2, 0, 0) are number 4

    // Three lights stay vertex-lit: types (3, 2, 1) are number 14.
    const std::vector<HANDLE_ID> lights = AddLights({2, 1});
    choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(choice.vertex, D3D11_3D_VERTEXLIT_VS + 14 + 60);
    EXPECT_EQ(choice.pixel, D3D11_3D_VERTEXLIT_PS + (CombinationNumber({2, 1, 1}) * 7 + 0) * 2);
    // A fourth light moves to the pixel-lit pair.
    const std::vector<HANDLE_ID> fourth = AddLights({1});
    choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(choice.vertex, D3D11_3D_PIXELLIT_VS + 3);
    EXPECT_EQ(choice.pixel, D3D11_3D_PIXELLIT_PS + (CombinationNumber({3, 2, 1, 1, 0, 0}) * 7 + 0) * 2);

    // A shadow map in use, the subtract preset's kind and the alpha check.
    g_Graphics.shadowMapsInUse = 1;
    g_D3D11DrawMode.blendMode = BLENDING_SUBTRACT;
    g_D3D11DrawMode.alphaCheck = 1;
    const int subtractKind = D3D11_BLEND_PRESET_TABLE[16].kind;
    choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(choice.vertex, D3D11_3D_PIXELLIT_VS + 3 + 4);
    EXPECT_EQ(choice.pixel,
              D3D11_3D_PIXELLIT_PS + ((84 + CombinationNumber({3, 2, 1, 1, 0, 0})) * 7 + subtractKind) * 2 + 1);
    g_Graphics.shadowMapsInUse = 0;
    g_D3D11DrawMode.blendMode = 10;  // a preset of colour kind 2
    g_D3D11DrawMode.alphaCheck = 0;

    // Lighting off: the unlit pair by fog and kind; drawing into a shadow map: its own pair.
    EnableLighting(0);
    choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(choice.vertex, D3D11_3D_UNLIT_VS + 3);
    EXPECT_EQ(choice.pixel, D3D11_3D_UNLIT_PS + D3D11_BLEND_PRESET_TABLE[10].kind * 2);
    EnableFog(0);
    EXPECT_EQ(Graphics_D3D11_Shader3D_Choose().vertex, D3D11_3D_UNLIT_VS);
    g_Graphics.shadowMapDrawing = 1;
    g_D3D11DrawMode.alphaCheck = 1;
    choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(choice.vertex, D3D11_3D_SHADOWMAP_VS);
    EXPECT_EQ(choice.pixel, D3D11_3D_SHADOWMAP_PS + 1);
    g_Graphics.shadowMapDrawing = 0;
    g_D3D11DrawMode.alphaCheck = 0;
    EnableLighting(1);
    g_D3D11DrawMode.blendMode = BLENDING_REPLACE;
    for (HANDLE_ID light : lights) Graphics_Light_Delete(light);
    for (HANDLE_ID light : fourth) Graphics_Light_Delete(light);
}

// A lit 3D draw expands the set once, makes just its pair, binds it in place of the standard
// shaders and draws; releasing the base shaders takes the 3D ones along.
TEST_F(D3D11HandlesTest, AThreeDDrawMakesAndBindsOnlyItsPair) {
    ASSERT_EQ(Graphics_D3D11_ShaderCode_Load3D(), 1);
    ASSERT_EQ(Graphics_D3D11_ShaderCode_Load3D(), 1);
    const uint8_t* image = g_D3D11Shaders3D.image;
    EXPECT_EQ(Graphics_D3D11_ShaderCode_Load3D(), 1);
    EXPECT_EQ(g_D3D11Shaders3D.image, image);  // expanded once
    for (int n = 0; n < D3D11_SHADER3D_ENTRIES; ++n) ASSERT_NE(g_D3D11Shaders3D.code[n].code, nullptr) << n;

    const int vertexShaders = g_D3D11ObjectCounts[D3D11_OBJECT_VERTEX_SHADER];
    const int pixelShaders = g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER];
    struct Vertex3D {
        float x, y, z, nx, ny, nz;
        uint32_t diffuse, specular;
        float u, v, su, sv;
    } triangle[3] = {{0, 0, 0, 0, 0, -1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                     {100, 0, 0, 0, 0, -1, 0xFFFFFFFF, 0, 1, 0, 0, 0},
                     {0, 100, 0, 0, 0, -1, 0xFFFFFFFF, 0, 0, 1, 0, 0}};
    win::gpu::RecordingBackend* recording = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    win::gpu::Recording_ClearLog(recording);
    ASSERT_EQ(Graphics_D3D11_GeneralBuffer_DrawVertices(VERTEX3D, D3D11_TOPOLOGY_TRIANGLELIST, triangle, 3, 1), 0);
    int draws = 0;
    for (const win::gpu::CallRecord& record : win::gpu::Recording_Log(recording)) draws += record.call == win::gpu::Call::Draw;
    EXPECT_EQ(draws, 1);
    const D3D11_SHADER3D_CHOICE choice = Graphics_D3D11_Shader3D_Choose();
    EXPECT_EQ(g_D3D11StateCache.vertexShader, g_D3D11Shaders3D.objects[choice.vertex]);
    EXPECT_EQ(g_D3D11StateCache.pixelShader, g_D3D11Shaders3D.objects[choice.pixel]);
    EXPECT_EQ(g_D3D11StateCache.vertexShaderStandard, 0);
    EXPECT_EQ(g_D3D11StateCache.pixelShaderStandard, 0);
    int made = 0;
    for (void* object : g_D3D11Shaders3D.objects) made += object != nullptr;
    EXPECT_EQ(made, 2);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_VERTEX_SHADER], vertexShaders + 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_PIXEL_SHADER], pixelShaders + 1);
    // The same state again makes nothing new.
    ASSERT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_VERTEX_SHADER], vertexShaders + 1);

    ASSERT_EQ(Graphics_D3D11_Shaders_ReleaseBase(), 0);
    for (void* object : g_D3D11Shaders3D.objects) ASSERT_EQ(object, nullptr);
    EXPECT_EQ(g_D3D11StateCache.vertexShader, nullptr);
    EXPECT_EQ(g_D3D11StateCache.pixelShader, nullptr);
    ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
}
