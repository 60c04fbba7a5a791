#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/Recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using namespace Kovra::d3d9;
using namespace win;

namespace {

constexpr D3DRENDERSTATETYPE RS_ALPHATESTENABLE = 15, RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_ALPHAREF = 24,
                             RS_ALPHAFUNC = 25, RS_ALPHABLENDENABLE = 27, RS_TEXTUREFACTOR = 60, RS_BLENDOP = 171;
constexpr int TSS_COLOROP = 1, TSS_COLORARG1 = 2, TSS_ALPHAOP = 4;

// ---------------------------------------------------------------------------------------------
// The stage records

struct Given {
    int type, slot, color, vertexAlpha, kind;
    uint32_t count;
    // Per stage: colour op, arg 1, arg 2, alpha op, arg 1, arg 2, coordinates (-1: not stated).
    std::vector<std::vector<int>> stages;
};

constexpr int TEX = TA_TEXTURE, DIF = TA_DIFFUSE, CUR = TA_CURRENT, TF = TA_TFACTOR, SPEC = TA_SPECULAR,
              AR = TA_ALPHAREPLICATE, NOT = TA_COMPLEMENT, S1 = TOP_SELECTARG1, S2 = TOP_SELECTARG2, MOD = TOP_MODULATE,
              MOD4 = TOP_MODULATE4X, BFA = TOP_BLENDFACTORALPHA, BCA = TOP_BLENDCURRENTALPHA, ADD = TOP_ADD, X = -1;

TEST(D3D9StageRecords, TheGeneratorGivesTheRecordsTheDrawModeStates) {
    // For SELECTARG1 only argument 1 is compared and for SELECTARG2 only argument 2 (X).
    const std::vector<Given> given = {
        {0, 0, 0, 0, 0, 1, {{S1, TEX, X, S2, X, DIF, 0}}},
        {0, 0, 0, 0, 2, 1, {{S1, TEX, X, S1, TEX, X, 0}}},
        {0, 0, 1, 1, 0, 1, {{MOD, TEX, DIF, S2, X, DIF, 0}}},
        {0, 0, 1, 1, 1, 1, {{MOD, TEX, DIF, MOD, TEX, DIF, 0}}},
        {1, 0, 1, 1, 1, 2, {{MOD, TEX, DIF, MOD, TEX, DIF, 0}, {BCA, CUR, TF, S1, CUR, X, 1}}},
        {2, 0, 1, 1, 1, 1, {{MOD, TEX | NOT, DIF, MOD, TEX, DIF, 0}}},
        {3, 0, 1, 1, 1, 1, {{MOD4, TEX, DIF, MOD, TEX, DIF, 0}}},
        {4, 0, 1, 1, 1, 2, {{MOD, TEX, DIF, MOD, TEX, DIF, 0}, {MOD, CUR, DIF | AR, S1, CUR, X, 0}}},
        {0, 1, 0, 0, 0, 2, {{S1, TEX, X, S1, TEX, X, X}, {BFA, CUR, TEX, BFA, CUR, TEX, 1}}},
        {0, 2, 0, 0, 0, 2, {{S2, X, DIF, MOD, TEX, TF, X}, {S1, TEX, X, MOD, CUR, DIF, 1}}},
        {0, 3, 0, 0, 0, 2, {{S1, TEX, X, S1, TEX, X, 1}, {S1, CUR, X, MOD, CUR, TEX, 0}}},
        {0, 1, 1, 1, 1, 3,
         {{S1, TEX, X, S1, TEX, X, X}, {BFA, CUR, TEX, BFA, CUR, TEX, 1}, {MOD, CUR, DIF, MOD, CUR, DIF, 0}}},
        {0, 2, 1, 1, 1, 4,
         {{S2, X, DIF, ADD, TEX, TF, X},
          {S1, CUR, X, MOD, SPEC, CUR, 1},
          {MOD, TEX, DIF, MOD, TEX, CUR, 1},
          {S1, CUR, X, MOD, DIF, CUR, 0}}},
        {0, 3, 1, 1, 1, 3,
         {{S1, TEX, X, S1, TEX, X, 1}, {S1, CUR, X, MOD, CUR, TEX, 0}, {MOD, CUR, DIF, MOD, CUR, DIF, X}}},
        // Slot-0 rule rows the table above does not show.
        {4, 0, 0, 1, 1, 1, {{MOD, TEX, DIF | AR, MOD, TEX, DIF, 0}}},
        {5, 0, 0, 0, 1, 1, {{S1, TEX | NOT, X, S1, TEX, X, 0}}},
        {6, 0, 0, 1, 2, 2, {{MOD4, TEX, DIF, MOD, TEX, DIF, 0}, {MOD, CUR, DIF | AR, S1, CUR, X, 0}}},
        {6, 0, 1, 0, 2, 1, {{MOD4, TEX, DIF, S1, TEX, X, 0}}},
        {1, 2, 1, 1, 1, 0, {}},
    };
    for (const Given& g : given) {
        SCOPED_TRACE(testing::Message() << "record " << g.type << "," << g.slot << "," << g.color << ","
                                        << g.vertexAlpha << "," << g.kind);
        const D3D9_STAGE_RECORD& r = Graphics_D3D9_StageRecord(g.type, g.slot, g.color, g.vertexAlpha, g.kind);
        ASSERT_EQ(static_cast<uint32_t>(r.stages[0].texture), g.count);
        for (size_t i = 0; i < g.stages.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "stage " << i);
            const D3D9_STAGE_ENTRY& e = r.stages[i];
            const std::vector<int>& w = g.stages[i];
            EXPECT_EQ(e.colorOp, w[0]);
            if (w[1] != X) { EXPECT_EQ(e.colorArg1, w[1]); }
            if (w[2] != X) { EXPECT_EQ(e.colorArg2, w[2]); }
            EXPECT_EQ(e.alphaOp, w[3]);
            if (w[4] != X) { EXPECT_EQ(e.alphaArg1, w[4]); }
            if (w[5] != X) { EXPECT_EQ(e.alphaArg2, w[5]); }
            if (w[6] != X) { EXPECT_EQ(e.texCoordIndex, w[6]); }
            EXPECT_EQ(e.resultTemp, 0);
        }
        // The entry after the last stage turns colour and alpha off.
        EXPECT_EQ(r.stages[g.count].colorOp, TOP_DISABLE);
        EXPECT_EQ(r.stages[g.count].alphaOp, TOP_DISABLE);
    }
    // Every record closes within the 16 stages.
    for (int t = 0; t < 7; ++t)
        for (int s = 0; s < 4; ++s)
            for (int i = 0; i < 12; ++i) {
                const D3D9_STAGE_RECORD& r = Graphics_D3D9_StageRecord(t, s, i / 6, i / 3 % 2, i % 3);
                const auto count = static_cast<int>(r.stages[0].texture);
                ASSERT_LT(count, 16);
                EXPECT_EQ(r.stages[count].colorOp, TOP_DISABLE);
            }
    const D3D9_STAGE_RECORD& mode3 = Graphics_D3D9_StageRecordMode3();
    EXPECT_EQ(mode3.stages[0].texture, 1);
    EXPECT_EQ(mode3.stages[0].colorOp, S1);
    EXPECT_EQ(mode3.stages[0].colorArg1, DIF);
    EXPECT_EQ(mode3.stages[0].alphaOp, S2);
    EXPECT_EQ(mode3.stages[0].alphaArg2, DIF);
}

static_assert(Graphics_D3D9_TexturedShaderIndex(2, 4, 0, 1, 0) == 146);

// ---------------------------------------------------------------------------------------------
// The application on a device of the recording back end.

class D3D9DrawModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup_.recording = true;
        win::test::Direct3D9_Configure(&setup_);
        IDirect3D9Ex* ex = nullptr;
        ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), S_OK);
        g_D3D9.direct3D = g_D3D9.direct3DEx = ex;
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 64;
        p.BackBufferHeight = 32;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.Windowed = TRUE;
        IDirect3DDevice9Ex* device = nullptr;
        ASSERT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                                     &device),
                  S_OK);
        g_D3D9.device = g_D3D9.deviceEx = device;
        g_D3D9.textureStages = 8;
        g_D3D9.tssArgTemp = 1;
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants);
        Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 1);
        for (IDirect3DTexture9*& t : textures_)
            ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), S_OK);
        // The graphics core's flushes reach the batch.
        savedChoice_ = g_Graphics.rendererChoice;
        savedActive_ = g_Graphics.hardwareActive;
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
    }
    void TearDown() override {
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        g_Graphics.rendererChoice = savedChoice_;
        g_Graphics.hardwareActive = savedActive_;
        for (IDirect3DTexture9* t : textures_)
            if (t) t->Release();
        Graphics_D3D9_DrawMode_Reset();
        Graphics_D3D9_StateCache_Reset();
        g_D3D9BaseShaders = D3D9_BASE_SHADERS{};
        g_Graphics.programmableShaders = 0;
        g_Graphics.targetHasAlpha = 0;
        g_D3D9.device->Release();
        g_D3D9.direct3D->Release();
        g_D3D9 = D3D9_DEVICE_STATE{};
        g_D3D9.vblankPeriod = -1;
        win::test::Direct3D9_Configure(nullptr);
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
    }
    IDirect3DDevice9* D() const { return g_D3D9.device; }
    DWORD RS(D3DRENDERSTATETYPE state) const { return D()->renderStates[state]; }
    DWORD TSS(int stage, int type) const { return D()->textureStageStates[stage][type]; }
    uint32_t Calls() const { return D()->renderStateCalls + D()->textureStageStateCalls + D()->textureCalls; }
    // A pixel shader of the recording back end (its text is never compiled there).
    IDirect3DPixelShader9* PixelShader() {
        const char text[] = "void main() {}";
        std::vector<uint8_t> code(gpu::SHADER_CODE_HEADER + sizeof(text));
        gpu::ShaderCode_Wrap(gpu::ShaderStage::Pixel, text, sizeof(text) - 1, code.data());
        IDirect3DPixelShader9* shader = nullptr;
        EXPECT_EQ(D()->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &shader), S_OK);
        return shader;
    }
    int Apply(int shaders = 0) { return Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 0, shaders); }

    win::test::Direct3D9Setup setup_;
    IDirect3DTexture9* textures_[2] = {};
    int savedChoice_ = 0, savedActive_ = 0;
};

TEST_F(D3D9DrawModeTest, TheEffectiveModeChoosesThePresetRowAndTheAlphaTest) {
    struct Case {
        int mode, texture, textureAlpha, threshold, blendOpCaps, targetAlpha;
        DWORD src, dst, op, blend, test, ref, func;
    };
    const Case cases[] = {
        // Mode 0 with texture alpha: alpha blending and alpha > 0.
        {0, 1, 1, 0, 0, 0, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD, 1, 1, 0, CMP_GREATER},
        // Mode 0 plain: no blending, no test.
        {0, 1, 0, 0, 0, 0, 0, 0, BLENDOP_ADD, 0, 0, 0, 0},
        // The alpha threshold tests alpha > 16.
        {0, 1, 0, 1, 0, 0, 0, 0, BLENDOP_ADD, 0, 1, 16, CMP_GREATER},
        // A target with alpha: mode 0 becomes 14 even with texture alpha.
        {0, 1, 1, 0, 0, 1, BLEND_ONE, BLEND_ZERO, BLENDOP_ADD, 1, 0, 0, 0},
        // Subtraction: row 16 with blend operations, else the inversion step of row 3.
        {3, 1, 0, 0, 1, 0, BLEND_SRCALPHA, BLEND_ONE, BLENDOP_REVSUBTRACT, 1, 1, 0, CMP_GREATER},
        {3, 1, 0, 0, 0, 0, BLEND_INVDESTCOLOR, BLEND_ZERO, BLENDOP_ADD, 1, 1, 0, CMP_GREATER},
        // Multiply has no blend alpha test.
        {4, 1, 0, 0, 0, 0, BLEND_ZERO, BLEND_SRCCOLOR, BLENDOP_ADD, 1, 0, 0, 0},
        // Untextured draws never test alpha.
        {1, 0, 1, 0, 0, 0, BLEND_SRCALPHA, BLEND_INVSRCALPHA, BLENDOP_ADD, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " texture " << c.texture << " alpha "
                                        << c.textureAlpha << " threshold " << c.threshold);
        Graphics_D3D9_DrawMode_Reset();
        for (DWORD& v : D()->renderStates) v = 0;
        D()->StatesWritten();
        g_D3D9.blendOp = c.blendOpCaps;
        g_Graphics.targetHasAlpha = c.targetAlpha;
        ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(c.texture ? textures_[0] : nullptr), 0);
        ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(c.mode, c.threshold, c.textureAlpha), 0);
        ASSERT_EQ(Apply(), 0);
        EXPECT_EQ(RS(RS_SRCBLEND), c.src);
        EXPECT_EQ(RS(RS_DESTBLEND), c.dst);
        EXPECT_EQ(RS(RS_BLENDOP), c.op);
        EXPECT_EQ(RS(RS_ALPHABLENDENABLE), c.blend);
        EXPECT_EQ(RS(RS_ALPHATESTENABLE), c.test);
        if (c.test) {
            EXPECT_EQ(RS(RS_ALPHAREF), c.ref);
            EXPECT_EQ(RS(RS_ALPHAFUNC), c.func);
        }
        EXPECT_EQ(g_D3D9Batch.kind, c.texture);
    }
}

TEST_F(D3D9DrawModeTest, AnUnchangedDrawModeCostsNoCallAndATextureChangeOnlyBindsTextures) {
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[0]), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(1, 0, 1), 0);
    ASSERT_EQ(Apply(), 0);
    // The record has one stage; the entry after it is sent too and disables the cascade.
    EXPECT_EQ(TSS(1, TSS_COLOROP), DWORD(TOP_DISABLE));
    EXPECT_EQ(TSS(1, TSS_ALPHAOP), DWORD(TOP_DISABLE));
    EXPECT_EQ(D()->textures[0], textures_[0]);
    const uint32_t before = Calls();
    EXPECT_EQ(Apply(), -1);  // nothing dirty
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(1, 0, 1), 0);
    EXPECT_EQ(Apply(), -1);
    EXPECT_EQ(Calls(), before);
    // Another texture: the quick path, one SetTexture.
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[1]), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(Calls(), before + 1);
    EXPECT_EQ(D()->textures[0], textures_[1]);
    // A set-up from a caller is sent with its own stage count and leaves the stages in use.
    const uint32_t inUse = g_D3D9Cache.stagesInUse;
    D3D9_STAGE_SETUP own{};
    own.alphaFunc = CMP_GREATER;
    own.srcBlend = own.destBlend = own.blendOp = own.srcBlendAlpha = own.destBlendAlpha = own.blendOpAlpha = -1;
    own.stageCount = 1;
    for (D3D9_STAGE_ENTRY& e : own.stages) e = {0, -1, -1, -1, -1, -1, -1, -1, -1};
    own.stages[0] = {reinterpret_cast<intptr_t>(textures_[0]), 0, 0, -1, -1, S1, -1, -1, S2};
    own.stages[1].colorOp = MOD;  // beyond the count: not sent
    ASSERT_EQ(Graphics_D3D9_ApplyBlendAndTextureStages(&own, 0, 0, 0), 0);
    EXPECT_EQ(D()->textures[0], textures_[0]);
    EXPECT_EQ(TSS(0, TSS_COLOROP), DWORD(S2));
    EXPECT_EQ(TSS(0, TSS_ALPHAOP), DWORD(S1));
    EXPECT_EQ(TSS(1, TSS_COLOROP), DWORD(TOP_DISABLE));
    EXPECT_EQ(g_D3D9Cache.stagesInUse, inUse);
}

TEST_F(D3D9DrawModeTest, ATextureOnlyChangeWithACrossFadeBindsStagesZeroOneAndThree) {
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[0]), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTexture(textures_[1], 4, 4), 0);
    const int ratio = 64;
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTextureParams(0, &ratio), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(RS(RS_TEXTUREFACTOR), 0x40FFFFFFu);
    EXPECT_EQ(D()->textures[0], textures_[1]);
    EXPECT_EQ(D()->textures[1], textures_[0]);
    EXPECT_EQ(g_D3D9Batch.kind, 2);
    // The same parameters again change nothing.
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTextureParams(0, &ratio), 0);
    EXPECT_EQ(Apply(), -1);
    IDirect3DTexture9* other = nullptr;
    ASSERT_EQ(D()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other, nullptr), S_OK);
    const uint32_t before = Calls();
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(other), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(Calls(), before + 2);  // stages 1 and 3; stage 0 keeps the blend texture
    EXPECT_EQ(D()->textures[0], textures_[1]);
    EXPECT_EQ(D()->textures[1], other);
    EXPECT_EQ(D()->textures[3], other);
    other->Release();
}

TEST_F(D3D9DrawModeTest, DissolveArithmeticOnBothRoads) {
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[0]), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTexture(textures_[1], 4, 4), 0);
    const int params[2] = {128, 64};
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTextureParams(1, params), 0);
    ASSERT_EQ(Apply(), 0);
    // v = 1280 - 642 = 638 < 1024: SUBTRACT with a = 255 - 158 = 97; the range class scales by 4.
    EXPECT_EQ(TSS(0, TSS_ALPHAOP), DWORD(TOP_SUBTRACT));
    EXPECT_EQ(TSS(1, TSS_ALPHAOP), DWORD(TOP_MODULATE4X));
    EXPECT_EQ(RS(RS_TEXTUREFACTOR), 0x61FFFFFFu);
    EXPECT_EQ(RS(RS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(RS(RS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(D()->textures[0], textures_[1]);
    EXPECT_EQ(D()->textures[1], textures_[0]);
    EXPECT_EQ(g_D3D9Batch.drawNothing, 0);

    // The shader road: two stages, the dissolve shader, and c5 = (0, 0, 4, -97/255).
    win::IDirect3DPixelShader9* const dissolve = PixelShader();
    g_D3D9BaseShaders.textured[Graphics_D3D9_TexturedShaderIndex(2, 0, 0, 1, 0)] = dissolve;
    g_Graphics.programmableShaders = 1;  // as on a device that has shaders from the start
    Graphics_D3D9_DrawMode_Reset();
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[0]), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTexture(textures_[1], 4, 4), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTextureParams(1, params), 0);
    const uint32_t calls = D()->constantCalls;
    D()->renderStates[RS_TEXTUREFACTOR] = 0;  // not sent on this road
    D()->StatesWritten();
    ASSERT_EQ(Apply(1), 0);
    EXPECT_EQ(D()->pixelShader, dissolve);
    EXPECT_EQ(D()->textures[0], textures_[0]);
    EXPECT_EQ(D()->textures[1], textures_[1]);
    EXPECT_EQ(RS(RS_TEXTUREFACTOR), 0u);
    const float* c5 = D()->pixelConstantsF[5];
    EXPECT_EQ(c5[0], 0.0f);
    EXPECT_EQ(c5[1], 0.0f);
    EXPECT_EQ(c5[2], 4.0f);
    EXPECT_FLOAT_EQ(c5[3], -97.0f / 255.0f);
    EXPECT_EQ(D()->constantCalls, calls + 1);

    // Threshold 255 sets everything up and suppresses the batch; a range below 2 tests alpha.
    // Off the shader road the pixel shader goes.
    g_Graphics.programmableShaders = 0;
    const int hard[2] = {255, 1};
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTextureParams(1, hard), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(g_D3D9Batch.drawNothing, 1);
    EXPECT_EQ(RS(RS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(RS(RS_ALPHAREF), 255u);
    EXPECT_EQ(RS(RS_ALPHAFUNC), DWORD(CMP_GREATEREQUAL));
    EXPECT_EQ(RS(RS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(RS(RS_TEXTUREFACTOR), 0x00FFFFFFu);
    // The factor's alpha is 0, so stage 0 adds it and the test sees the blend alpha.
    EXPECT_EQ(TSS(0, TSS_ALPHAOP), DWORD(TOP_ADD));
    EXPECT_EQ(D()->pixelShader, nullptr);
    dissolve->Release();
}

TEST_F(D3D9DrawModeTest, IgnoringTheTextureColourReadsTheFactorAndTheUserAlphaTestWins) {
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[0]), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetIgnoreTextureColor(1), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetAlphaTest(CMP_EQUAL, 7), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(TSS(0, TSS_COLORARG1), DWORD(TF));
    EXPECT_EQ(RS(RS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(RS(RS_ALPHAFUNC), DWORD(CMP_EQUAL));
    EXPECT_EQ(RS(RS_ALPHAREF), 7u);
    // Type 2 (mode 10) inverts: 1 - TEXTURE becomes 1 - TFACTOR.
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(10, 0, 0), 0);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(TSS(0, TSS_COLORARG1), DWORD(TF | NOT));
}

TEST_F(D3D9DrawModeTest, WithoutADeviceNothingIsRecorded) {
    IDirect3DDevice9* const held = g_D3D9.device;
    g_D3D9.device = nullptr;
    EXPECT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures_[0]), -1);
    EXPECT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(2, 0, 0), -1);
    EXPECT_EQ(Apply(), -1);
    g_D3D9.device = held;
    EXPECT_EQ(g_D3D9DrawMode.texture, nullptr);
    EXPECT_EQ(g_D3D9DrawMode.blendMode, 0);
}

// ---------------------------------------------------------------------------------------------
// The shader-constant manager

TEST(D3D9ShaderConstRuns, AddingMergesTouchingRunsAndCuttingSplitsThem) {
    D3D9_SHADER_CONSTANT_BLOCK block{};
    Graphics_D3D9_ShaderConst_UpdateRunList(&block, 1, 0, 4);
    Graphics_D3D9_ShaderConst_UpdateRunList(&block, 1, 8, 4);
    ASSERT_EQ(block.runCount, 2);
    Graphics_D3D9_ShaderConst_UpdateRunList(&block, 1, 4, 4);
    ASSERT_EQ(block.runCount, 1);
    EXPECT_EQ(block.runs[0].first, 0);
    EXPECT_EQ(block.runs[0].end, 12);
    Graphics_D3D9_ShaderConst_UpdateRunList(&block, 0, 5, 1);
    ASSERT_EQ(block.runCount, 2);
    EXPECT_EQ(block.runs[0].end, 5);
    EXPECT_EQ(block.runs[1].first, 6);
    EXPECT_EQ(block.runs[1].end, 12);
    Graphics_D3D9_ShaderConst_UpdateRunList(&block, 0, 3, 5);  // shortens one side of each
    ASSERT_EQ(block.runCount, 2);
    EXPECT_EQ(block.runs[0].end, 3);
    EXPECT_EQ(block.runs[1].first, 8);
    Graphics_D3D9_ShaderConst_UpdateRunList(&block, 1, 20, 0);  // count 0 does nothing
    EXPECT_EQ(block.runCount, 2);
}

TEST_F(D3D9DrawModeTest, ConstantsOfAnInactiveSetWaitUntilItIsSelectedAndGoBackOnRelease) {
    g_Graphics.programmableShaders = 1;
    D3D9_SHADER_CONSTANT_SETS& sets = g_D3D9ShaderConstants;
    const float base[3][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    const float filter[3][4] = {{7, 0, 0, 0}, {8, 0, 0, 0}, {9, 0, 0, 0}};
    const float other[4] = {6, 6, 6, 6};
    Graphics_D3D9_ShaderConst_Write(&sets, D3D9_CONST_PIXEL_FLOAT, 0, 3, other, 1, 1);
    const uint32_t calls = D()->constantCalls;
    Graphics_D3D9_ShaderConst_Write(&sets, D3D9_CONST_PIXEL_FLOAT, 0, 0, base, 3, 1);
    EXPECT_EQ(D()->constantCalls, calls + 1);
    Graphics_D3D9_ShaderConst_Write(&sets, D3D9_CONST_PIXEL_FLOAT, 1, 0, filter, 3, 1);
    EXPECT_EQ(D()->constantCalls, calls + 1);  // set 1 is not active: stored only
    EXPECT_EQ(D()->pixelConstantsF[0][0], 1.0f);
    // Selecting sets 0 and 1 sends the one range whose owner changes, c0..c2.
    D()->pixelConstantsF[3][0] = -1;
    Graphics_D3D9_ShaderConst_SelectSets(&sets, 3);
    EXPECT_EQ(D()->constantCalls, calls + 2);
    EXPECT_EQ(D()->pixelConstantsF[0][0], 7.0f);
    EXPECT_EQ(D()->pixelConstantsF[2][0], 9.0f);
    EXPECT_EQ(D()->pixelConstantsF[3][0], -1.0f);
    // Set 0 writing under the higher set 1 stores; the device keeps set 1's value.
    const float again[4] = {5, 5, 5, 5};
    Graphics_D3D9_ShaderConst_Write(&sets, D3D9_CONST_PIXEL_FLOAT, 0, 1, again, 1, 1);
    EXPECT_EQ(D()->pixelConstantsF[1][0], 8.0f);
    // Releasing set 1's range gives the registers back to set 0, values included.
    Graphics_D3D9_ShaderConst_ReleaseRange(&sets, D3D9_CONST_PIXEL_FLOAT, 1, 0, 3);
    EXPECT_EQ(D()->pixelConstantsF[0][0], 1.0f);
    EXPECT_EQ(D()->pixelConstantsF[1][0], 5.0f);
    EXPECT_EQ(D()->pixelConstantsF[2][0], 3.0f);
    EXPECT_EQ(sets.owner[D3D9_CONST_PIXEL_FLOAT][2], 0);
    float image = 0;  // the device image follows
    std::memcpy(&image, sets.device[D3D9_CONST_PIXEL_FLOAT].values + 16, sizeof(image));
    EXPECT_EQ(image, 5.0f);

    // A vertex-float range of a newly selected set that reaches register 255 is sent whole.
    std::vector<float> top(4 * 6, 0.5f);
    Graphics_D3D9_ShaderConst_Write(&sets, D3D9_CONST_VERTEX_FLOAT, 3, 250, top.data(), 6, 1);
    const uint32_t before = D()->constantCalls;
    Graphics_D3D9_ShaderConst_SelectSets(&sets, 9);
    EXPECT_EQ(D()->vertexConstantsF[250][0], 0.5f);
    EXPECT_EQ(D()->vertexConstantsF[255][3], 0.5f);
    // Set 1 went inactive: its registers lose their owner and keep their device values.
    EXPECT_EQ(D()->constantCalls, before + 1);
    EXPECT_EQ(sets.owner[D3D9_CONST_PIXEL_FLOAT][0], 0);
}

// ---------------------------------------------------------------------------------------------
// The vertex batch

class D3D9BatchTest : public D3D9DrawModeTest {
protected:
    void SetUp() override {
        D3D9DrawModeTest::SetUp();
        Graphics_D3D9_Batch_Reset();
        Graphics_D3D9_Batch_SetKind(1);
        gpu::Recording_ClearLog(Recording());
    }
    void TearDown() override {
        System_QuitFlag_Clear();
        g_D3D9Batch.drawNothing = 0;
        D3D9DrawModeTest::TearDown();
    }
    gpu::RecordingBackend* Recording() const { return gpu::Recording_Of(D()->gpu); }
    // The logged draws, as "<topology> <vertices>".
    std::vector<std::string> Draws() const {
        std::vector<std::string> out;
        for (const gpu::CallRecord& r : gpu::Recording_Log(Recording()))
            if (r.call == gpu::Call::Draw) out.push_back(r.detail.substr(0, r.detail.find(" stream")));
        return out;
    }
    void Quads(int n) {
        for (int i = 0; i < n; ++i) {
            auto* v = reinterpret_cast<BATCHVTX_SCREEN_COLOR_UV*>(Graphics_D3D9_Batch_Append(6));
            for (int k = 0; k < 6; ++k) v[k].x = v[k].y = static_cast<float>(i);
        }
    }
};

TEST_F(D3D9BatchTest, ThreeHundredNinetyQuadsAreTwoDrawsAndAnEmptyFlushDrawsNothing) {
    Quads(390);
    ASSERT_EQ(Draws(), (std::vector<std::string>{"TriangleList 2334"}));
    EXPECT_EQ(g_D3D9Batch.count, 6);
    EXPECT_EQ(Graphics_D3D9_Batch_Flush(0), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"TriangleList 2334", "TriangleList 6"}));
    EXPECT_EQ(D()->fvf, 0x144u);
    EXPECT_EQ(Graphics_D3D9_Batch_Flush(0), 0);
    EXPECT_EQ(Draws().size(), 2u);
    // The blend kind has room for 272 quads.
    Graphics_D3D9_Batch_SetKind(2);
    Quads(273);
    EXPECT_EQ(Draws().back(), "TriangleList 1632");
    IDirect3DDevice9* const held = g_D3D9.device;
    g_D3D9.device = nullptr;
    EXPECT_EQ(Graphics_D3D9_Batch_Flush(0), -1);
    g_D3D9.device = held;
    EXPECT_EQ(g_D3D9Batch.count, 6);  // unchanged without a device
}

TEST_F(D3D9BatchTest, TheResetLeavesOnePendingPointThatTheFirstDrawSends) {
    Graphics_D3D9_Batch_ResetFinish();
    EXPECT_TRUE(g_D3D9.sceneOpen);
    Quads(1);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"PointList 1"}));
    Graphics_D3D9_Batch_Flush(0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"PointList 1", "TriangleList 6"}));
    // Every vertex of the arrays keeps z 0 and rhw 1 from the reset.
    const auto* v = reinterpret_cast<const BATCHVTX_SCREEN_COLOR_UV2*>(g_D3D9Batch.arrays[2]);
    EXPECT_EQ(v[1637].rhw, 1.0f);
    EXPECT_EQ(v[1637].specular, 0xFFFFFFFFu);
}

TEST_F(D3D9BatchTest, SuppressedAndEndingBatchesAreDroppedByTheFlushAndTheRestart) {
    g_D3D9Batch.drawNothing = 1;
    Quads(400);  // passes the capacity: the restart drops the first 389 too
    EXPECT_EQ(Graphics_D3D9_Batch_Flush(0), 0);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(g_D3D9Batch.count, 0);
    g_D3D9Batch.drawNothing = 0;
    Quads(2);
    System_QuitFlag_Set();
    EXPECT_EQ(Graphics_D3D9_Batch_Flush(0), 0);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(g_D3D9Batch.count, 0);
}

// ---------------------------------------------------------------------------------------------
// Image and shape drawing: the vertices the draws write and the device calls they make

class D3D9DrawTest : public D3D9BatchTest {
protected:
    void SetUp() override {
        D3D9BatchTest::SetUp();
        saved_ = std::make_unique<GRAPHICS_STATE>(g_Graphics);
        g_Graphics.drawArea = win::RECT{0, 0, 64, 32};
        const float area[4] = {0, 0, 64, 32};
        std::memcpy(g_Graphics.drawAreaF, area, sizeof(area));
        g_Graphics.depthOf2DVertices = 0.2f;
        g_Graphics.brightColor = 0xFFFFFF;
        g_Graphics.blendMode = BLENDING_REPLACE;
        g_Graphics.alphaTestMode = -1;
        g_Graphics.textureFilter = 0;
        g_Graphics.blendGraph = -1;
        g_D3D9Batch.drawColor = 0xFFFFFFFF;
        Graph(10, 10, 16, 16);
    }
    void TearDown() override {
        Graphics_WorkBuffer_FreeAll();
        g_Graphics = *saved_;
        D3D9BatchTest::TearDown();
    }
    // A one-piece graph of w x h in a tw x th texture.
    void Graph(int w, int h, int tw, int th) {
        image_ = GRAPH_IMAGE{};
        image_.request.hardware = 1;
        piece_ = GRAPH_TEXTURE_PIECE{&objects_, 0, 0, w, h, tw, th};
        objects_ = D3D9_TEXTURE_OBJECTS{};
        objects_.texture = textures_[0];
        graph_ = GRAPH_ENTRY{};
        graph_.width = w;
        graph_.height = h;
        graph_.image = &image_;
        graph_.drawPieceCount = 1;
        const float u = float(w) / float(tw), v = float(h) / float(th), fw = float(w), fh = float(h);
        graph_.drawPieces[0] = GRAPH_DRAW_PIECE{0, 0, 0, 0, w, h, {{0, 0, 0, 0}, {fw, 0, u, 0}, {0, fh, 0, v}, {fw, fh, u, v}},
                                                {1, 1, 1, 0}, &piece_};
    }
    const BATCHVTX_SCREEN_COLOR_UV* V() const {
        return reinterpret_cast<const BATCHVTX_SCREEN_COLOR_UV*>(g_D3D9Batch.arrays[1]);
    }
    const BATCHVTX_SCREEN_COLOR* C() const { return reinterpret_cast<const BATCHVTX_SCREEN_COLOR*>(g_D3D9Batch.arrays[0]); }

    std::unique_ptr<GRAPHICS_STATE> saved_;
    GRAPH_IMAGE image_{};
    GRAPH_TEXTURE_PIECE piece_{};
    D3D9_TEXTURE_OBJECTS objects_{};
    GRAPH_ENTRY graph_{};
};

// The draw colour is a D3DCOLOR whichever vertex-colour order another renderer left in the core.
TEST_F(D3D9DrawTest, TheDrawColourIsTheBrightColourAsADirect3DColour) {
    struct Case {
        int order, mode, parameter;
        uint32_t want;
    };
    for (const Case c : {Case{1, BLENDING_REPLACE, 255, 0xFFFF8040u}, Case{0, BLENDING_REPLACE, 255, 0xFFFF8040u},
                         Case{0, BLENDING_ALPHA, 128, 0x80FF8040u}}) {
        g_Graphics.vertexColorBgra = c.order;
        g_Graphics.blendMode = c.mode;
        g_Graphics.blendParameter = c.parameter;
        g_Graphics.brightColor = 0xFF8040;
        Graphics_D3D9_Device_UpdateDrawColor();
        EXPECT_EQ(g_D3D9Batch.drawColor, c.want) << "order " << c.order << " mode " << c.mode;
    }
}

TEST_F(D3D9DrawTest, APlainDrawSitsOnHalfPixelsAndClipsItsTextureWithTheArea) {
    ASSERT_EQ(Graphics_D3D9_DrawImage(0, 0, 0, 0, &graph_, nullptr, 0, 1), 0);
    ASSERT_EQ(g_D3D9Batch.kind, 1);
    ASSERT_EQ(g_D3D9Batch.count, 6);
    const auto* v = V();
    EXPECT_EQ(v[0].x, -0.5f);
    EXPECT_EQ(v[0].y, -0.5f);
    EXPECT_EQ(v[3].x, 9.5f);
    EXPECT_EQ(v[3].y, 9.5f);
    EXPECT_EQ(v[3].u, 10.0f / 16);
    EXPECT_EQ(v[3].v, 10.0f / 16);
    EXPECT_EQ(v[0].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(v[4].x, v[2].x);  // triangles TL-TR-BL and BR-BL-TR
    EXPECT_EQ(v[5].y, v[1].y);
    EXPECT_EQ(v[0].z, 0.2f);
    // Half outside the left edge: from the edge, u moved by the clipped pixels / texture width.
    Graphics_D3D9_Batch_Flush(0);
    ASSERT_EQ(Graphics_D3D9_DrawImage(-5, 0, -5, 0, &graph_, nullptr, 0, 1), 0);
    EXPECT_EQ(V()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(V()[0].u, 5.5f / 16);
    EXPECT_EQ(V()[1].x, 4.5f);
    // Wholly outside: nothing.
    Graphics_D3D9_Batch_Flush(0);
    EXPECT_EQ(Graphics_D3D9_DrawImage(64, 0, 64, 0, &graph_, nullptr, 0, 1), 0);
    EXPECT_EQ(g_D3D9Batch.count, 0);
}

TEST_F(D3D9DrawTest, ASecondIdenticalDrawMakesNoStateCall) {
    ASSERT_EQ(Graphics_D3D9_DrawImage(1, 1, 1, 1, &graph_, nullptr, 1, 1), 0);
    const uint32_t before = Calls() + D()->samplerStateCalls;
    ASSERT_EQ(Graphics_D3D9_DrawImage(12, 1, 12, 1, &graph_, nullptr, 1, 1), 0);
    EXPECT_EQ(Calls() + D()->samplerStateCalls, before);
    EXPECT_EQ(g_D3D9Batch.count, 12);
    // A stretched draw with the corners reversed mirrors; an empty width is refused.
    ASSERT_EQ(Graphics_D3D9_DrawImageStretched(30, 0, 10, 20, 30, 0, 10, 20, &graph_, nullptr, 1, 1), 0);
    EXPECT_EQ(V()[12].x, 29.5f);
    EXPECT_EQ(V()[13].x, 9.5f);
    EXPECT_EQ(V()[15].y, 19.5f);
    EXPECT_EQ(Graphics_D3D9_DrawImageStretched(5, 0, 5, 20, 5, 0, 5, 20, &graph_, nullptr, 1, 1), -1);
}

TEST_F(D3D9DrawTest, RotatedDrawsSnapToPixels) {
    // 11 x 11, scale 3, a quarter turn at an integer position: the top-left corner computes to
    // (x + 16, y - 17), whole numbers, so every x and y moves by -0.5.
    Graph(11, 11, 16, 16);
    ASSERT_EQ(Graphics_D3D9_DrawImageRotated(30, 20, 30, 20, 3.0, 3.14159265358979 / 2, &graph_, nullptr, 1, 0, 1), 0);
    EXPECT_NEAR(V()[0].x, 45.5f, 1e-4);
    EXPECT_NEAR(V()[0].y, 2.5f, 1e-4);
    // An even-sized graph at angle 0 and scale 1 lands on half pixels, pixel for pixel.
    Graphics_D3D9_Batch_Flush(0);
    Graph(10, 10, 16, 16);
    ASSERT_EQ(Graphics_D3D9_DrawImageRotated(20, 10, 20, 10, 1.0, 0.0, &graph_, nullptr, 1, 0, 1), 0);
    EXPECT_EQ(V()[0].x, 14.5f);
    EXPECT_EQ(V()[0].y, 4.5f);
    EXPECT_EQ(V()[3].x, 24.5f);
    EXPECT_EQ(Graphics_D3D9_DrawImageRotated(20, 10, 20, 10, 0.0, 0.0, &graph_, nullptr, 1, 0, 1), -1);
}

TEST_F(D3D9DrawTest, FourCornersGoToTheStretchedDrawAQuadOrTheGrid) {
    // An axis-aligned rectangle through the integer form: the stretched draw's half-pixel corners.
    ASSERT_EQ(Graphics_D3D9_DrawImageFourCornersInt(2, 2, 12, 2, 2, 12, 12, 12, &graph_, nullptr, 1, 0), 0);
    EXPECT_EQ(V()[0].x, 1.5f);
    // A parallelogram is one quad with the corners as given, a sixteenth texel inside.
    Graphics_D3D9_Batch_Flush(0);
    ASSERT_EQ(Graphics_D3D9_DrawImageFourCorners(2, 2, 12, 4, 4, 12, 14, 14, &graph_, nullptr, 1, 0), 0);
    EXPECT_EQ(g_D3D9Batch.count, 6);
    EXPECT_EQ(V()[0].x, 2.0f);
    EXPECT_EQ(V()[1].x, 12.0f);
    EXPECT_EQ(V()[1].y, 4.0f);
    EXPECT_FLOAT_EQ(V()[0].u, 0.0625f / 16);
    // A trapezoid is the 8 x 8 grid: one indexed strip of 124 indices (122 triangles).
    Graphics_D3D9_Batch_Flush(0);
    gpu::Recording_ClearLog(Recording());
    ASSERT_EQ(Graphics_D3D9_DrawImageFourCorners(2, 2, 12, 2, 0, 12, 14, 12, &graph_, nullptr, 1, 0), 0);
    ASSERT_EQ(Draws(), (std::vector<std::string>{"TriangleStrip 124"}));
    EXPECT_NE(gpu::Recording_Log(Recording()).back().detail.find("indexed"), std::string::npos);
}

TEST_F(D3D9DrawTest, BoxesAppendToTheBatchAndCirclesDrawAtOnce) {
    Graphics_D3D9_FillRectangle(70, 0, 80, 10, 0xFFFFFF);  // wholly outside
    EXPECT_EQ(g_D3D9Batch.count, 0);
    Graphics_D3D9_FillRectangle(6, 5, 2, 3, 0x00FF00);  // corners reversed
    ASSERT_EQ(g_D3D9Batch.kind, 0);
    ASSERT_EQ(g_D3D9Batch.count, 6);
    EXPECT_EQ(C()[0].x, 2.0f);
    EXPECT_EQ(C()[0].y, 3.0f);
    EXPECT_EQ(C()[3].x, 6.0f);
    EXPECT_EQ(C()[3].y, 5.0f);
    EXPECT_EQ(C()[0].diffuse, 0xFF00FF00u);
    Graphics_D3D9_FrameRectangle(1, 1, 2, 2, 0xFFFFFF);
    EXPECT_EQ(g_D3D9Batch.count, 30);
    EXPECT_EQ(C()[6].x, 1.0f);  // the top strip covers the pixel
    EXPECT_EQ(C()[9].x, 2.0f);
    EXPECT_EQ(C()[9].y, 2.0f);

    // Circles flush the batch and draw their own vertices: radius 0 is four points at the
    // centre; a big outline goes out 2000 points at a time.
    gpu::Recording_ClearLog(Recording());
    ASSERT_EQ(G_D3D_DrawCircle(10, 10, 0, 0xFFFFFF, 0), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"TriangleList 30", "PointList 4"}));
    g_Graphics.drawArea = win::RECT{0, 0, 1024, 1024};
    gpu::Recording_ClearLog(Recording());
    ASSERT_EQ(G_D3D_DrawCircle(512, 512, 400, 0xFFFFFF, 0), 0);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0], "PointList 2000");
    // A disc of radius 0 is one one-pixel row; rows outside the area are not drawn.
    g_Graphics.drawArea = win::RECT{0, 0, 64, 32};
    gpu::Recording_ClearLog(Recording());
    ASSERT_EQ(G_D3D_DrawCircle(10, 10, 0, 0xFFFFFF, 1), 0);
    ASSERT_EQ(G_D3D_DrawCircle(10, 30, 5, 0xFFFFFF, 1), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"LineList 2", "LineList 14"}));  // rows 25..31 of the second
    EXPECT_EQ(Graphics_D3D9_DrawThickCircle(10, 10, 5, 0xFFFFFF, 1), -1);
}

TEST_F(D3D9DrawTest, CallerVerticesAndBlockDecode) {
    SCREEN_VERTEX v[3] = {};
    gpu::Recording_ClearLog(Recording());
    ASSERT_EQ(Graphics_D3D9_DrawVertices2D(v, 3, 4, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"TriangleList 3"}));
    EXPECT_EQ(g_D3D9DrawMode.drawFlags, 0x5078u);
    EXPECT_EQ(D()->fvf, 0x144u);
    // DXT5 on a DXT5 texture format needs no decode; on another format, and in software, it does.
    int color = -1, alpha = -1;
    image_.formatNumber = 5;
    g_D3D9Formats.formats[5] = D3DFMT_DXT5;
    Graphics_D3D9_Image_NeedsBlockDecode(&image_, 5, &color, 1, &alpha);
    EXPECT_EQ(color, 0);
    EXPECT_EQ(alpha, 1);
    g_D3D9Formats.formats[5] = D3DFMT_A8R8G8B8;
    Graphics_D3D9_Image_NeedsBlockDecode(&image_, 5, &color, -1, &alpha);
    EXPECT_EQ(color, 1);
    EXPECT_EQ(alpha, 0);
    image_.request.hardware = 0;
    g_D3D9Formats.formats[5] = D3DFMT_DXT5;
    Graphics_D3D9_Image_NeedsBlockDecode(&image_, 5, &color, 0, nullptr);
    EXPECT_EQ(color, 1);
    g_D3D9Formats = D3D9_FORMAT_TABLE{};
}

// The filter vertices draw as the caller vertices without depth and fog: the flag word 0x5078
// with the transparent and picture bits, the given piece's texture, one immediate strip.
TEST_F(D3D9DrawTest, FilterVerticesDrawTheGivenPieceAtOnce) {
    image_.request.alpha = 1;
    SCREEN_VERTEX v[4] = {};
    ASSERT_EQ(Graphics_D3D9_DrawImage(0, 0, 0, 0, &graph_, nullptr, 0, 1), 0);  // batched before
    gpu::Recording_ClearLog(Recording());
    ASSERT_EQ(Graphics_D3D9_DrawUserVertices2D(v, 4, D3DPT_TRIANGLESTRIP, &graph_, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"TriangleList 6", "TriangleStrip 4"}));
    EXPECT_EQ(g_D3D9DrawMode.drawFlags, 0x1D079u);
    EXPECT_EQ(g_D3D9DrawMode.texture, textures_[0]);
    EXPECT_EQ(D()->fvf, 0x144u);
    EXPECT_EQ(g_D3D9Batch.count, 0);
    EXPECT_EQ(Graphics_D3D9_DrawUserVertices2D(v, 4, D3DPT_TRIANGLESTRIP, &graph_, 1, 0, 0, 0, 1), -1);
    // The public list with the depth flag takes the 3D depth settings and fog; the filter form
    // has no such flag.
    ASSERT_EQ(Graphics_D3D9_DrawVertices2D(v, 4, D3DPT_TRIANGLESTRIP, &graph_, 1, 1, 0, 0), 0);
    EXPECT_EQ(g_D3D9DrawMode.drawFlags, 0x1D8F9u);
}

TEST_F(D3D9DrawModeTest, TheElevenVertexDeclarationsAreMadeInOrderAndReleased) {
    ASSERT_EQ(Graphics_D3D9_VertexDeclarations_Create(), 0);
    // Strides by the last element: screen + texture, screen, screen + 2 textures, 3D ...
    const int lastOffsets[D3D9_VERTEX_DECLARATION_COUNT] = {20, 16, 20, 32, 32, 12, 16, 40, 80, 40, 80};
    for (int i = 0; i < D3D9_VERTEX_DECLARATION_COUNT; ++i) {
        ASSERT_NE(g_D3D9VertexDeclarations[i], nullptr) << i;
        EXPECT_EQ(g_D3D9VertexDeclarations[i]->elements.back().Offset, lastOffsets[i]) << i;
    }
    EXPECT_EQ(g_D3D9VertexDeclarations[8]->elements.size(), 9u);
    EXPECT_EQ(g_D3D9VertexDeclarations[8]->elements[3].Usage, 6);  // TANGENT0
    EXPECT_TRUE(g_D3D9VertexDeclarations[0]->diffuse);
    ASSERT_EQ(Graphics_D3D9_VertexDeclarations_Release(), 0);
    for (IDirect3DVertexDeclaration9* d : g_D3D9VertexDeclarations) EXPECT_EQ(d, nullptr);
}

}  // namespace
