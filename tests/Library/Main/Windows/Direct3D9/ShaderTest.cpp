// The Direct3D 9 renderer's stored base shader package and base pixel shaders on the recording
// back end: the package opens, the 239 shaders are made by their names and picked by the draw
// mode, a missing file or a failed creation does what the renderer promises, and without shader
// model 2 the fixed-function road stays.
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"

#include "Support/LogCapture.h"
#include "Support/PackTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace Kovra;
using namespace win;

namespace {

class D3D9BaseShaderTest : public ::testing::Test {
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
        ASSERT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr, &device),
                  S_OK);
        g_D3D9.device = g_D3D9.deviceEx = device;
        g_D3D9.textureStages = 8;
        g_D3D9.vertexShader20 = g_D3D9.pixelShader20 = 1;
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants);
        Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 1);
        savedChoice_ = g_Graphics.rendererChoice;
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
    }
    void TearDown() override {
        Graphics_D3D9_BaseShaders_Release();
        Graphics_D3D9_ShaderPackages_Close();
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        g_Graphics.rendererChoice = savedChoice_;
        g_Graphics.programmableShaders = 0;
        Graphics_D3D9_DrawMode_Reset();
        Graphics_D3D9_StateCache_Reset();
        g_D3D9.device->Release();
        g_D3D9.direct3D->Release();
        g_D3D9 = D3D9_DEVICE_STATE{};
        g_D3D9.vblankPeriod = -1;
        win::test::Direct3D9_Configure(nullptr);
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
    }
    IDirect3DDevice9* D() const { return g_D3D9.device; }

    // The base archive replaced by one holding every stored file but `missing`, with `garbage`
    // holding bytes that are no shader.
    void ReplaceBaseArchive(const char* missing, const char* garbage) {
        Graphics_D3D9_ShaderPackages_Close();
        ASSERT_EQ(Graphics_D3D9_ShaderPackages_Open(), 1);
        D3D9_SHADER_PACKAGES& p = g_D3D9ShaderPackages;
        std::vector<kvpack::PackNode> files;
        auto add = [&](const std::string& name) {
            if (name == missing) return;
            uint64_t size = 0;
            const uint8_t* code = Graphics_D3D9_ShaderPackages_Find(&p.baseArchive, name.c_str(), &size);
            ASSERT_NE(code, nullptr) << name;
            files.push_back(kovra_test::PackFile(name, name == garbage ? std::string("no shader")
                                                                         : std::string(code, code + size)));
        };
        char name[64];
        for (int i = 0; i < 14; ++i) {
            std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", i / 2, i % 2);
            add(name);
        }
        for (int i = 0; i < 224; ++i) {
            std::snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", i / 56, i / 8 % 7,
                          i / 4 % 2, i / 2 % 2, i % 2);
            add(name);
        }
        add("ps_mask_blend.pso");
        image_ = kovra_test::PackImage(kovra_test::PackFolder("", files), 5, nullptr, false);
        ASSERT_FALSE(image_.empty());
        Archive_Context_Close(&p.baseArchive);
        Archive_Context_Clear(&p.baseArchive);
        ASSERT_EQ(Archive_OpenMemoryImage(&p.baseArchive, image_.data(), image_.size(), 0, 0, nullptr, nullptr), 0);
    }

    win::test::Direct3D9Setup setup_;
    int savedChoice_ = 0;
    std::vector<uint8_t> image_;
};

int Made(win::IDirect3DPixelShader9* const* shaders, int count) {
    int made = 0;
    for (int i = 0; i < count; ++i) made += shaders[i] ? 1 : 0;
    return made;
}

// Every shader is made from the file its indices name, the draw mode binds the one of its
// settings (a premultiplied dissolve without texture alpha is 146), and the release unbinds and
// lets go of all of them.
TEST_F(D3D9BaseShaderTest, TheShadersAreMadeByTheirNamesAndTheDrawModePicksThem) {
    kovra_test::LogCapture log;
    Graphics_D3D9_BaseShaders_Create();
    EXPECT_EQ(g_Graphics.programmableShaders, 1);
    EXPECT_NE(log.utf8().find("プログラマブルシェーダーを使用します\n"), std::string::npos) << log.utf8();
    const D3D9_BASE_SHADERS& s = g_D3D9BaseShaders;
    EXPECT_EQ(Made(s.untextured, 14), 14);
    EXPECT_EQ(Made(s.textured, 224), 224);
    ASSERT_NE(s.maskBlend, nullptr);
    uint64_t size = 0;
    const auto* code = reinterpret_cast<const char*>(Graphics_D3D9_ShaderPackages_Find(
        &g_D3D9ShaderPackages.baseArchive, "ps_blend2_type4_igcolor0_igtalpha1_ach0.pso", &size));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(s.textured[146]->core->source, std::string(code + gpu::SHADER_CODE_HEADER));
    EXPECT_NE(s.textured[146]->core->source, s.textured[147]->core->source);
    // The base set's constant c0 of both stages.
    EXPECT_EQ(D()->pixelConstantsF[0][1], 0.5f);
    EXPECT_EQ(D()->pixelConstantsF[0][3], 2.0f);
    EXPECT_EQ(D()->vertexConstantsF[0][1], 1.0f);

    IDirect3DTexture9* textures[2] = {};
    for (IDirect3DTexture9*& t : textures)
        ASSERT_EQ(D()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), S_OK);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(textures[0]), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTexture(textures[1], 4, 4), 0);
    const int params[2] = {128, 64};
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTextureParams(1, params), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(17, 0, 0), 0);
    ASSERT_EQ(Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 0, 1), 0);
    EXPECT_EQ(D()->pixelShader, s.textured[146]);
    // Untextured alpha blending takes the type-0 shader.
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetTexture(nullptr), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendTexture(nullptr, 0, 0), 0);
    ASSERT_EQ(Graphics_D3D9_DrawMode_SetBlendMode(1, 0, 0), 0);
    ASSERT_EQ(Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 0, 1), 0);
    EXPECT_EQ(D()->pixelShader, s.untextured[0]);

    ASSERT_EQ(Graphics_D3D9_BaseShaders_Release(), 0);
    EXPECT_EQ(D()->pixelShader, nullptr);
    EXPECT_EQ(Made(s.untextured, 14) + Made(s.textured, 224), 0);
    EXPECT_EQ(s.maskBlend, nullptr);
    for (IDirect3DTexture9* t : textures) t->Release();
}

// Without vertex and pixel shaders 2.0 (or with the no-shader setting, which zeroes them) nothing
// is made and the draws keep the texture stages.
TEST_F(D3D9BaseShaderTest, WithoutShaderModelTwoTheFixedFunctionRoadStays) {
    g_D3D9.pixelShader20 = 0;
    kovra_test::LogCapture log;
    Graphics_D3D9_BaseShaders_Create();
    EXPECT_EQ(g_Graphics.programmableShaders, 0);
    EXPECT_NE(log.utf8().find("プログラマブルシェーダーを使用しません\n"), std::string::npos) << log.utf8();
    EXPECT_EQ(Made(g_D3D9BaseShaders.textured, 224), 0);
    EXPECT_EQ(g_D3D9ShaderPackages.open, 0);
}

// A file the package lacks leaves its entry null with shaders on; a file that is no shader turns
// them off with the renderer's line, keeping the shaders made before it; a lacking mask blend
// turns them off with its own line.
TEST_F(D3D9BaseShaderTest, AMissingFileLeavesShadersOnAndAFailedOneTurnsThemOff) {
    ReplaceBaseArchive("ps_nonetex_type3_ach1.pso", "");
    {
        kovra_test::LogCapture quiet;
        Graphics_D3D9_BaseShaders_Create();
    }
    EXPECT_EQ(g_Graphics.programmableShaders, 1);
    EXPECT_EQ(g_D3D9BaseShaders.untextured[7], nullptr);
    EXPECT_EQ(Made(g_D3D9BaseShaders.untextured, 14), 13);

    ReplaceBaseArchive("", "ps_blend1_type0_igcolor0_igtalpha0_ach0.pso");
    {
        kovra_test::LogCapture log;
        Graphics_D3D9_BaseShaders_Create();
        EXPECT_EQ(g_Graphics.programmableShaders, 0);
        EXPECT_NE(log.utf8().find("基本シェーダーオブジェクトの作成に失敗しました\n"), std::string::npos) << log.utf8();
        EXPECT_NE(log.utf8().find("プログラマブルシェーダーを使用しません\n"), std::string::npos);
    }
    EXPECT_EQ(Made(g_D3D9BaseShaders.textured, 224), 56);
    EXPECT_EQ(g_D3D9BaseShaders.maskBlend, nullptr);

    ReplaceBaseArchive("ps_mask_blend.pso", "");
    kovra_test::LogCapture log;
    Graphics_D3D9_BaseShaders_Create();
    EXPECT_EQ(g_Graphics.programmableShaders, 0);
    EXPECT_NE(log.utf8().find("マスク処理用シェーダーオブジェクトの作成に失敗しました\n"), std::string::npos) << log.utf8();
    EXPECT_EQ(Made(g_D3D9BaseShaders.textured, 224), 224);
}

// The package opens once (a second open is answered at once) and closes whole.
TEST_F(D3D9BaseShaderTest, ThePackageOpensOnce) {
    ASSERT_EQ(Graphics_D3D9_ShaderPackages_Open(), 1);
    const uint8_t* base = g_D3D9ShaderPackages.baseImage;
    ASSERT_EQ(Graphics_D3D9_ShaderPackages_Open(), 1);
    EXPECT_EQ(g_D3D9ShaderPackages.baseImage, base);
    uint64_t size = 0;
    const uint8_t* code = Graphics_D3D9_ShaderPackages_Find(&g_D3D9ShaderPackages.baseArchive, "ps_mask_blend.pso", &size);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(gpu::ShaderCode_Size(code), size);
    EXPECT_EQ(Graphics_D3D9_ShaderPackages_Close(), 1);
    EXPECT_EQ(g_D3D9ShaderPackages.open, 0);
    EXPECT_EQ(Graphics_D3D9_ShaderPackages_Find(&g_D3D9ShaderPackages.baseArchive, "ps_mask_blend.pso", &size), nullptr);
}

}  // namespace
