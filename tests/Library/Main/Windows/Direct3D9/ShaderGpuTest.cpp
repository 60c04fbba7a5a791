// The Direct3D 9 base pixel shaders against the fixed-function stages on llvmpipe: for every
// shader index the stored shader and its stage record, sent as texture-stage states, give the same
// pixels (colour and alpha within 1) on one fixture of varied texels and vertex colours.
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace gputest {
namespace {

using namespace win;
using namespace Kovra::d3d9;
namespace d3d9test = win::test;

constexpr UINT W = 8, H = 8;

// The blend kind's vertex: colour, specular, blend coordinates, image coordinates.
struct Vertex {
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u0, v0, u1, v1;
};
constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (2 << D3DFVF_TEXCOUNT_SHIFT);

// One way of drawing the shader's case: the factor, c5 and the dissolve's runtime operations.
struct Setting {
    DWORD factor;
    float c5[4];
    int stage0AlphaOp, stage1AlphaOp;  // -1: the record's own
};

class D3D9BaseShaders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        d3d9test::Direct3D9Setup setup;
        setup.sharedDevice = Gl().device;
        d3d9test::Direct3D9_Configure(&setup);
        ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = W;
        p.BackBufferHeight = H;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                                      &device),
                  S_OK);
        ASSERT_EQ(device->CreateRenderTarget(W, H, D3DFMT_A8R8G8B8, 0, 0, FALSE, &target, nullptr), S_OK);
        ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
        ASSERT_EQ(device->CreateOffscreenPlainSurface(W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
        device->SetRenderState(D3DRS_CULLMODE, 1);
        for (DWORD s = 0; s < 8; ++s) {
            device->SetSamplerState(s, D3DSAMP_MINFILTER, 1);
            device->SetSamplerState(s, D3DSAMP_MAGFILTER, 1);
        }
        // The image: every colour level and alpha 0, 85, 170 and 255; the blend texture's alpha
        // in steps that the dissolve both lifts and cuts.
        std::vector<DWORD> image(16), blend(16);
        for (int i = 0; i < 16; ++i) {
            const int x = i % 4, y = i / 4;
            image[i] = DWORD((x + 2 * y) % 4 * 85) << 24 | DWORD(40 * x + 30) << 16 | DWORD(60 * y + 20) << 8 |
                       DWORD(255 - 50 * x - 10 * y);
            blend[i] = DWORD(17 + 60 * ((3 * x + y) % 4)) << 24 | DWORD(200 - 40 * y) << 16 | DWORD(30 * x) << 8 | 0x80;
        }
        imageTexture = Texture(4, 4, image);
        blendTexture = Texture(4, 4, blend);
        white = Texture(1, 1, {0xFFFFFFFF});
        ASSERT_EQ(Kovra::Graphics_D3D9_ShaderPackages_Open(), 1);
    }
    void TearDown() override {
        Kovra::Graphics_D3D9_ShaderPackages_Close();
        for (IUnknown* o : std::initializer_list<IUnknown*>{white, blendTexture, imageTexture, copy, target})
            if (o) o->Release();
        if (device) {
            device->SetRenderTarget(0, nullptr);
            device->Release();
        }
        if (d3d) d3d->Release();
        d3d9test::Direct3D9_Configure(nullptr);
        EXPECT_EQ(d3d9test::Direct3D9_LiveObjects(), 0);
    }

    IDirect3DTexture9* Texture(UINT w, UINT h, const std::vector<DWORD>& argb) {
        IDirect3DTexture9* memory = nullptr;
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(memory->LockRect(0, &locked, nullptr, 0), S_OK);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &argb[y * w], w * 4);
        memory->UnlockRect(0);
        EXPECT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
        EXPECT_EQ(device->UpdateTexture(memory, texture), S_OK);
        memory->Release();
        return texture;
    }

    // The fixture quad over the whole target: corner colours of every alpha class, the image's
    // texels on 2 x 2 pixels, the blend texture mirrored so that the two coordinate sets differ.
    std::vector<uint32_t> Draw(bool blendKind) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x5A3C1E0F, 1.0f, 0);
        const DWORD colors[4] = {0x80FF4020, 0xC020A0FF, 0x40FFFFFF, 0xFF6080C0};
        const float xs[4] = {-0.5f, W - 0.5f, -0.5f, W - 0.5f}, ys[4] = {-0.5f, -0.5f, H - 0.5f, H - 0.5f};
        const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
        Vertex v[4];
        for (int i = 0; i < 4; ++i) {
            v[i] = {xs[i], ys[i], 0, 1, colors[i], 0xFFFFFFFF, us[i], vs[i], us[i], vs[i]};
            if (blendKind) v[i].u0 = 1 - us[i], v[i].v0 = 1 - vs[i];
        }
        EXPECT_EQ(device->SetFVF(FVF), S_OK);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), S_OK);
        EXPECT_EQ(device->GetRenderTargetData(target, copy), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        std::vector<uint32_t> out(W * H);
        for (UINT y = 0; y < H; ++y)
            std::memcpy(&out[y * W], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, W * 4);
        copy->UnlockRect();
        return out;
    }

    void SetStage(DWORD stage, D3DTEXTURESTAGESTATETYPE type, int value) {
        if (value != -1) device->SetTextureStageState(stage, type, static_cast<DWORD>(value));
    }

    // The record's stages as texture-stage states, with the textures the draw mode binds.
    void SendRecord(const Kovra::D3D9_STAGE_RECORD& record, int slot, int imageStage, const Setting& s) {
        device->SetPixelShader(nullptr);
        const int count = static_cast<int>(record.stages[0].texture);
        for (DWORD i = 0; i < 8; ++i) device->SetTexture(i, nullptr);
        if (slot < 0) device->SetTexture(0, white);
        if (slot == 0 || slot == 3) device->SetTexture(0, imageTexture);
        if (slot == 1 || slot == 2) device->SetTexture(0, blendTexture);
        if (slot == 1 || slot == 2) device->SetTexture(static_cast<DWORD>(imageStage), imageTexture);
        if (slot == 3) device->SetTexture(1, blendTexture);
        for (int i = 0; i <= count; ++i) {
            const Kovra::D3D9_STAGE_ENTRY& e = record.stages[i];
            const auto n = static_cast<DWORD>(i);
            SetStage(n, D3DTSS_TEXCOORDINDEX, e.texCoordIndex);
            SetStage(n, D3DTSS_COLOROP, e.colorOp);
            SetStage(n, D3DTSS_COLORARG1, e.colorArg1);
            SetStage(n, D3DTSS_COLORARG2, e.colorArg2);
            int alphaOp = e.alphaOp;
            if (i == 0 && s.stage0AlphaOp != -1) alphaOp = s.stage0AlphaOp;
            if (i == 1 && s.stage1AlphaOp != -1) alphaOp = s.stage1AlphaOp;
            SetStage(n, D3DTSS_ALPHAOP, alphaOp);
            SetStage(n, D3DTSS_ALPHAARG1, e.alphaArg1);
            SetStage(n, D3DTSS_ALPHAARG2, e.alphaArg2);
        }
        device->SetRenderState(D3DRS_TEXTUREFACTOR, s.factor);
    }

    IDirect3DPixelShader9* Shader(const char* name) {
        uint64_t size = 0;
        const uint8_t* code =
            Kovra::Graphics_D3D9_ShaderPackages_Find(&Kovra::g_D3D9ShaderPackages.baseArchive, name, &size);
        EXPECT_NE(code, nullptr) << name;
        IDirect3DPixelShader9* shader = nullptr;
        if (code) {
            EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(code), &shader), S_OK) << name;
        }
        return shader;
    }

    // The shader and the record drawn over the fixture; every pixel within 1 per channel.
    void Compare(const char* name, const Kovra::D3D9_STAGE_RECORD& record, int slot, int imageStage, int ach,
                 const Setting& s) {
        SCOPED_TRACE(name);
        // The alpha-channel variant drops alpha 0 itself; the stages need the alpha test for it.
        device->SetRenderState(D3DRS_ALPHATESTENABLE, ach ? 1 : 0);
        device->SetRenderState(D3DRS_ALPHAREF, 0);
        device->SetRenderState(D3DRS_ALPHAFUNC, CMP_GREATER);
        SendRecord(record, slot, imageStage, s);
        const std::vector<uint32_t> want = Draw(slot > 0);

        IDirect3DPixelShader9* shader = Shader(name);
        ASSERT_NE(shader, nullptr);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        for (DWORD i = 0; i < 8; ++i) device->SetTexture(i, nullptr);
        if (slot >= 0) device->SetTexture(0, imageTexture);
        if (slot > 0) device->SetTexture(1, blendTexture);
        device->SetPixelShaderConstantF(5, s.c5, 1);
        device->SetPixelShader(shader);
        const std::vector<uint32_t> got = Draw(slot > 0);
        device->SetPixelShader(nullptr);
        shader->Release();

        int bad = 0;
        for (UINT i = 0; i < W * H && bad < 4; ++i)
            for (int c = 0; c < 32; c += 8) {
                const int a = static_cast<int>(want[i] >> c & 0xFF), b = static_cast<int>(got[i] >> c & 0xFF);
                if (std::abs(a - b) > 1) {
                    ADD_FAILURE() << "pixel " << i << ": stages " << std::hex << want[i] << ", shader " << got[i];
                    ++bad;
                    break;
                }
            }
    }

    IDirect3D9Ex* d3d = nullptr;
    IDirect3DDevice9Ex* device = nullptr;
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    IDirect3DTexture9 *imageTexture = nullptr, *blendTexture = nullptr, *white = nullptr;
};

// The factor is white on every slot but the cross-fade (ratio 0x60) and the dissolve, which runs
// once per direction of its step: threshold 128 and range 64 (SUBTRACT, a = 97, scale 4), and
// threshold 64 and range 200 (ADD, a = 127, scale 1).
TEST_F(D3D9BaseShaders, EveryShaderDrawsAsItsStageRecord) {
    const Setting plain = {0xFFFFFFFF, {1, 1, 1, 1}, -1, -1};
    const Setting crossFade = {0x60FFFFFF, {1, 1, 1, 0x60 / 255.0f}, -1, -1};
    const Setting dissolve[2] = {{0x61FFFFFF, {0, 0, 4, -97 / 255.0f}, TOP_SUBTRACT, TOP_MODULATE4X},
                                 {0x7FFFFFFF, {0, 0, 1, 127 / 255.0f}, TOP_ADD, TOP_MODULATE}};
    char name[64];
    for (int index = 0; index < 14; ++index) {
        std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", index / 2, index % 2);
        Compare(name, Kovra::Graphics_D3D9_UntexturedRecord(index / 2), -1, 0, index % 2, plain);
    }
    for (int index = 0; index < 224; ++index) {
        const int slot = index / 56, type = index / 8 % 7, color = index / 4 % 2, alpha = index / 2 % 2, ach = index % 2;
        std::snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", slot, type, color, alpha, ach);
        ASSERT_EQ(Kovra::Graphics_D3D9_TexturedShaderIndex(slot, type, color, alpha, ach), index);
        // Both colour flags set (a draw without them leaves the vertex white and opaque); the
        // texture alpha takes part as alpha kind 1.
        const int kind = alpha ? 0 : 1;
        Kovra::D3D9_STAGE_RECORD record = Kovra::Graphics_D3D9_StageRecord(type, slot, 1, 1, kind);
        const int imageStage = slot == 2 ? (kind == 1 ? 2 : 1) : slot == 1 ? 1 : 0;
        if (color)
            Kovra::Graphics_D3D9_IgnoreTextureColor(record.stages, static_cast<uint32_t>(record.stages[0].texture), slot,
                                                    imageStage);
        if (slot == 2) {
            for (const Setting& s : dissolve) Compare(name, record, slot, imageStage, ach, s);
        } else {
            Compare(name, record, slot, imageStage, ach, slot == 1 ? crossFade : plain);
        }
    }
}

// The mask blend keeps the screen where the mask is 0 and draws nothing where it is not.
TEST_F(D3D9BaseShaders, TheMaskBlendPassesTheScreenWhereTheMaskIsZero) {
    IDirect3DPixelShader9* shader = Shader("ps_mask_blend.pso");
    ASSERT_NE(shader, nullptr);
    std::vector<DWORD> mask(16);
    for (int i = 0; i < 16; ++i) mask[i] = i % 2 ? 0xFFFFFFFF : 0xFF000000;
    IDirect3DTexture9* maskTexture = Texture(4, 4, mask);
    device->SetTexture(0, imageTexture);
    device->SetTexture(1, maskTexture);
    device->SetPixelShader(shader);
    const std::vector<uint32_t> got = Draw(false);
    device->SetPixelShader(nullptr);
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) {
            const uint32_t p = got[y * W + x];
            if ((x / 2) % 2)
                EXPECT_EQ(p, 0x5A3C1E0Fu) << x << "," << y;
            else
                EXPECT_NE(p, 0x5A3C1E0Fu) << x << "," << y;
        }
    maskTexture->Release();
    shader->Release();
}

}  // namespace
}  // namespace gputest
