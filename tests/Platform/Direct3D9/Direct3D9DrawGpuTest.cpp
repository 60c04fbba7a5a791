// Direct3D 9 draws over the GPU core on llvmpipe: pretransformed vertices with Direct3D 9's pixel
// centres and fill rule, flat colours, the alpha test, point-sampled textures, the texture
// stages against a CPU model, blending, viewport clipping and a shader of the caller.
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace gputest {
namespace {

using namespace win;
namespace d3d9test = win::test;

struct ColorVertex {
    float x, y, z, rhw;
    DWORD color;
};
struct TexVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
constexpr DWORD FVF_COLOR = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD FVF_TEX = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT);

class Direct3D9Draw : public ::testing::Test {
protected:
    static constexpr UINT W = 16, H = 8;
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
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                                      &device),
                  S_OK);
        ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), S_OK);
        device->SetRenderState(D3DRS_CULLMODE, 1);
    }
    void TearDown() override {
        if (back) back->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
        d3d9test::Direct3D9_Configure(nullptr);
        EXPECT_EQ(d3d9test::Direct3D9_LiveObjects(), 0);
    }

    std::vector<uint32_t> Pixels() {
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
        EXPECT_EQ(device->GetRenderTargetData(back, copy), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        std::vector<uint32_t> out(W * H);
        for (UINT y = 0; y < H; ++y)
            for (UINT x = 0; x < W; ++x)
                out[y * W + x] = static_cast<uint32_t*>(locked.pBits)[y * (locked.Pitch / 4) + x] & 0xFFFFFF;
        copy->UnlockRect();
        copy->Release();
        return out;
    }

    // A box of whole-pixel corners as two triangles of a list.
    void Box(float l, float t, float r, float b, DWORD color) {
        const ColorVertex v[6] = {{l, t, 0, 1, color}, {r, t, 0, 1, color}, {l, b, 0, 1, color},
                                  {l, b, 0, 1, color}, {r, t, 0, 1, color}, {r, b, 0, 1, color}};
        ASSERT_EQ(device->SetFVF(FVF_COLOR), S_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ColorVertex)), S_OK);
    }

    // A texture of the device (DEFAULT pool) filled through a SYSTEMMEM copy.
    IDirect3DTexture9* Texture(UINT w, UINT h, const std::vector<uint32_t>& argb) {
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

    // A quad of the texture's size at (x, y), at Direct3D 9's -0.5 so that texels land on pixels.
    void TexturedQuad(float x, float y, float w, float h, DWORD color) {
        const TexVertex v[4] = {{x - 0.5f, y - 0.5f, 0, 1, color, 0, 0},
                                {x + w - 0.5f, y - 0.5f, 0, 1, color, 1, 0},
                                {x - 0.5f, y + h - 0.5f, 0, 1, color, 0, 1},
                                {x + w - 0.5f, y + h - 0.5f, 0, 1, color, 1, 1}};
        ASSERT_EQ(device->SetFVF(FVF_TEX), S_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexVertex)), S_OK);
    }

    IDirect3D9Ex* d3d = nullptr;
    IDirect3DDevice9Ex* device = nullptr;
    IDirect3DSurface9* back = nullptr;
};

// The box (2,3)-(6,5) covers exactly x 2..5 and y 3..4 (left and top edges in, right and bottom
// out); a second box beside it shares its edge without a gap or an overlap.
TEST_F(Direct3D9Draw, ABoxCoversItsPixelsByTheTopLeftRule) {
    Box(2, 3, 6, 5, 0xFFFF0000);
    Box(6, 3, 9, 5, 0xFF00FF00);
    const std::vector<uint32_t> p = Pixels();
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) {
            const bool row = y >= 3 && y < 5;
            const uint32_t want = row && x >= 2 && x < 6 ? 0xFF0000u : row && x >= 6 && x < 9 ? 0x00FF00u : 0u;
            EXPECT_EQ(p[y * W + x], want) << x << "," << y;
        }
}

// Under D3DSHADE_FLAT each triangle takes its first vertex's colour; Gouraud blends.
TEST_F(Direct3D9Draw, FlatShadingTakesTheFirstVertex) {
    const ColorVertex v[6] = {{0, 0, 0, 1, 0xFF0000FF}, {16, 0, 0, 1, 0xFFFF0000}, {0, 8, 0, 1, 0xFFFF0000},
                              {0, 8, 0, 1, 0xFF00FF00}, {16, 0, 0, 1, 0xFFFF0000}, {16, 8, 0, 1, 0xFFFF0000}};
    device->SetRenderState(D3DRS_SHADEMODE, 1);
    ASSERT_EQ(device->SetFVF(FVF_COLOR), S_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ColorVertex)), S_OK);
    std::vector<uint32_t> p = Pixels();
    EXPECT_EQ(p[1 * W + 1], 0x0000FFu);
    EXPECT_EQ(p[6 * W + 14], 0x00FF00u);
    device->SetRenderState(D3DRS_SHADEMODE, 2);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ColorVertex)), S_OK);
    p = Pixels();
    EXPECT_NE(p[1 * W + 1], 0x0000FFu);
    EXPECT_NE(p[1 * W + 1] & 0xFF0000u, 0u);
}

// ALPHAREF 16 with GREATER drops alpha 16 and keeps 17.
TEST_F(Direct3D9Draw, TheAlphaTestComparesWithTheReference) {
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAREF, 16);
    device->SetRenderState(D3DRS_ALPHAFUNC, 5);  // GREATER
    // Stage 0 passes the diffuse alpha through.
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, 0);  // DIFFUSE
    Box(0, 0, 4, 4, 0x10FFFFFF);
    Box(4, 0, 8, 4, 0x11FFFFFF);
    device->SetRenderState(D3DRS_ALPHAFUNC, 3);  // EQUAL
    Box(8, 0, 12, 4, 0x10FFFFFF);
    Box(12, 0, 16, 4, 0x11FFFFFF);
    const std::vector<uint32_t> p = Pixels();
    EXPECT_EQ(p[1 * W + 1], 0u);
    EXPECT_EQ(p[1 * W + 5], 0xFFFFFFu);
    EXPECT_EQ(p[1 * W + 9], 0xFFFFFFu);
    EXPECT_EQ(p[1 * W + 13], 0u);
}

// Alpha blending with the alpha test the sprites use (GREATER 0): texels of alpha 0 leave the
// background exactly as it was and alpha 1 blends in; GREATER 1 drops alpha 1 too.
TEST_F(Direct3D9Draw, TheAlphaTestOfBlendedSpritesDropsExactlyAlphaZero) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), S_OK);
    IDirect3DTexture9* t = Texture(4, 1, {0x00FFFFFF, 0x01FFFFFF, 0x00000000, 0x80FF0000});
    device->SetTexture(0, t);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 2);    // SELECTARG1
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, 2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, 2);  // TEXTURE
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, 5);   // SRCALPHA
    device->SetRenderState(D3DRS_DESTBLEND, 6);  // INVSRCALPHA
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAREF, 0);
    device->SetRenderState(D3DRS_ALPHAFUNC, 5);  // GREATER
    TexturedQuad(0, 0, 4, 1, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_ALPHAREF, 1);
    TexturedQuad(0, 1, 4, 1, 0xFFFFFFFF);
    const std::vector<uint32_t> p = Pixels();
    device->SetTexture(0, nullptr);
    t->Release();
    EXPECT_EQ(p[0], 0x204060u);
    EXPECT_NE(p[1], 0x204060u);  // each channel c + (255 - c) / 255, over c + 0.5: drawn
    EXPECT_NEAR(static_cast<int>(p[1] >> 8 & 0xFF), 0x41, 1);
    EXPECT_EQ(p[2], 0x204060u);
    EXPECT_NEAR(static_cast<int>(p[3] >> 16), (0x20 + 0xFF) / 2, 1);
    EXPECT_EQ(p[W + 0], 0x204060u);
    EXPECT_EQ(p[W + 1], 0x204060u);
    EXPECT_EQ(p[W + 2], 0x204060u);
}

// A point-sampled quad at -0.5 reproduces its texture texel for texel.
TEST_F(Direct3D9Draw, APointSampledQuadReproducesItsTexture) {
    std::vector<uint32_t> texels(10 * 6);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x030507u);
    IDirect3DTexture9* texture = Texture(10, 6, texels);
    ASSERT_EQ(device->SetTexture(0, texture), S_OK);
    TexturedQuad(3, 1, 10, 6, 0xFFFFFFFF);
    const std::vector<uint32_t> p = Pixels();
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) {
            const bool in = x >= 3 && x < 13 && y >= 1 && y < 7;
            EXPECT_EQ(p[y * W + x], in ? texels[(y - 1) * 10 + (x - 3)] & 0xFFFFFF : 0u) << x << "," << y;
        }
    device->SetTexture(0, nullptr);
    texture->Release();
}

// Draws one after another each show the state set just before them: a texture alone, a stage
// operation, a stage given a texture of another kind, a render state (set, and written directly),
// and the core's output state moved by another user of the core between two draws.
TEST_F(Direct3D9Draw, EachDrawTakesTheStateSetBeforeIt) {
    IDirect3DTexture9* red = Texture(2, 2, std::vector<uint32_t>(4, 0xFFFF0000u));
    IDirect3DTexture9* green = Texture(2, 2, std::vector<uint32_t>(4, 0xFF00FF00u));
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr), S_OK);
    ASSERT_EQ(device->SetTexture(0, red), S_OK);
    TexturedQuad(0, 0, 2, 2, 0xFFFFFFFF);
    ASSERT_EQ(device->SetTexture(0, green), S_OK);
    TexturedQuad(2, 0, 2, 2, 0xFFFFFFFF);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 3);  // SELECTARG2: the diffuse colour
    TexturedQuad(4, 0, 2, 2, 0xFF0000FF);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 4);  // MODULATE
    ASSERT_EQ(device->SetTexture(0, cube), S_OK);        // no plain texture: the stage reads none
    TexturedQuad(6, 0, 2, 2, 0xFFFFFF00);
    ASSERT_EQ(device->SetTexture(0, red), S_OK);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0x2);  // green only
    TexturedQuad(8, 0, 2, 2, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    TexturedQuad(10, 0, 2, 2, 0xFFFFFFFF);
    device->renderStates[D3DRS_COLORWRITEENABLE] = 0x2;  // written directly, and said so
    device->StatesWritten();
    TexturedQuad(12, 0, 2, 2, 0xFFFFFFFF);
    device->renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
    device->StatesWritten();
    gpu::BlendDesc masked;
    masked.writeMask = 0;
    gpu::BlendState* other = nullptr;
    ASSERT_EQ(device->gpu->CreateBlendState(masked, &other), S_OK);
    device->gpu->SetBlendState(other);
    TexturedQuad(14, 0, 2, 2, 0xFFFFFFFF);
    other->Release();
    const std::vector<uint32_t> p = Pixels();
    const uint32_t want[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x000000, 0xFF0000, 0x000000, 0xFF0000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[1 * W + 2 * i + 1], want[i]) << "draw " << i;
    device->SetTexture(0, nullptr);
    cube->Release();
    green->Release();
    red->Release();
}

// The texture stages against a CPU model of their operations, on one texel and one diffuse
// colour: each row sets stage 0 (and 1) and names the colour it must give.
TEST_F(Direct3D9Draw, TextureStagesFollowTheirOperations) {
    const uint32_t texel = 0x80402010;  // a 0x80, r 0x40, g 0x20, b 0x10
    const DWORD diffuse = 0xC0806040, factor = 0x40FF8000;
    IDirect3DTexture9* texture = Texture(1, 1, {texel});
    auto byte = [](uint32_t c, int shift) { return (c >> shift) & 0xFF; };
    auto pack = [](double r, double g, double b) {
        auto c = [](double v) { return static_cast<uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
        return c(r) << 16 | c(g) << 8 | c(b);
    };
    struct Row {
        const char* name;
        DWORD op, arg1, arg2;
        DWORD op1, arg11, arg12;  // stage 1 (DISABLE 1 when unused)
        uint32_t want;
    };
    const double tr = 0x40, tg = 0x20, tb = 0x10, ta = 0x80, dr = 0x80, dg = 0x60, db = 0x40, fa = 0x40;
    const Row rows[] = {
        {"selectarg1 texture", 2, 2, 1, 1, 0, 0, pack(tr, tg, tb)},
        {"modulate4x", 6, 2, 0, 1, 0, 0, pack(tr * dr / 255 * 4, tg * dg / 255 * 4, tb * db / 255 * 4)},
        {"complement texture", 2, 2 | 0x10, 1, 1, 0, 0, pack(255 - tr, 255 - tg, 255 - tb)},
        {"alpha replicate", 2, 2 | 0x20, 1, 1, 0, 0, pack(ta, ta, ta)},
        {"add", 7, 2, 0, 1, 0, 0, pack(tr + dr, tg + dg, tb + db)},
        {"subtract", 10, 0, 2, 1, 0, 0, pack(dr - tr, dg - tg, db - tb)},
        // Stage 0 takes the texture, stage 1 blends it with the factor by the current alpha.
        {"blendcurrentalpha", 2, 2, 1, 16, 1, 3,
         pack(tr * ta / 255 + 255 * (1 - ta / 255), tg * ta / 255 + 128 * (1 - ta / 255), tb * ta / 255)},
        {"tfactor alpha", 2, 3 | 0x20, 1, 1, 0, 0, pack(fa, fa, fa)},
    };
    device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    ASSERT_EQ(device->SetTexture(0, texture), S_OK);
    for (const Row& row : rows) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, row.op);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, row.arg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, row.arg2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, 2);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, 2);
        device->SetTextureStageState(1, D3DTSS_COLOROP, row.op1);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, row.arg11);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, row.arg12);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, 1);
        TexturedQuad(0, 0, 16, 8, diffuse);
        const uint32_t got = Pixels()[3 * W + 5];
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(static_cast<int>(byte(got, shift)), static_cast<int>(byte(row.want, shift)), 1)
                << row.name << " channel " << shift;
    }
    device->SetTexture(0, nullptr);
    texture->Release();
}

// Source-alpha blending gives the CPU's formula within 1, and nothing is drawn outside the viewport.
TEST_F(Direct3D9Draw, BlendingAndTheViewportClip) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF2040C0, 1.0f, 0), S_OK);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, 5);   // SRCALPHA
    device->SetRenderState(D3DRS_DESTBLEND, 6);  // INVSRCALPHA
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, 0);  // DIFFUSE
    const D3DVIEWPORT9 port{4, 2, 8, 4, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&port), S_OK);
    Box(0, 0, 16, 8, 0x60FF8000);
    const std::vector<uint32_t> p = Pixels();
    const double a = 0x60 / 255.0;
    auto mixed = [&](int s, int d) { return static_cast<int>(std::floor(s * a + d * (1 - a) + 0.5)); };
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) {
            const uint32_t got = p[y * W + x];
            if (x >= 4 && x < 12 && y >= 2 && y < 6) {
                EXPECT_NEAR(static_cast<int>(got >> 16), mixed(0xFF, 0x20), 1);
                EXPECT_NEAR(static_cast<int>(got >> 8 & 0xFF), mixed(0x80, 0x40), 1);
                EXPECT_NEAR(static_cast<int>(got & 0xFF), mixed(0x00, 0xC0), 1);
            } else {
                EXPECT_EQ(got, 0x2040C0u) << x << "," << y;
            }
        }
}

// A pixel shader of the caller (GLSL in the core's container) reads its float constants; bytes
// that are no container are refused.
TEST_F(Direct3D9Draw, ACallersPixelShaderReadsItsConstants) {
    static const char kShader[] =
        "layout(std140) uniform PSCB0 { vec4 c[224]; };\n"
        "out vec4 oColor0;\n"
        "void main() { oColor0 = vec4(c[5].w, c[5].x, 0.0, 1.0); }\n";
    std::vector<DWORD> code((gpu::SHADER_CODE_HEADER + sizeof kShader + 4) / 4);
    gpu::ShaderCode_Wrap(gpu::ShaderStage::Pixel, kShader, sizeof kShader - 1, code.data());
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device->CreatePixelShader(code.data(), &shader), S_OK);
    const DWORD garbage[8] = {0x12345678, 0xFFFE0200, 0, 0, 0, 0, 0, 0};
    IDirect3DPixelShader9* refused = nullptr;
    EXPECT_EQ(device->CreatePixelShader(garbage, &refused), D3DERR_INVALIDCALL);
    EXPECT_EQ(refused, nullptr);
    const float c5[4] = {0.25f, 0, 0, 0.5f};
    ASSERT_EQ(device->SetPixelShaderConstantF(5, c5, 1), S_OK);
    EXPECT_EQ(device->SetPixelShaderConstantF(224, c5, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetPixelShader(shader), S_OK);
    Box(0, 0, 16, 8, 0xFFFFFFFF);
    const uint32_t got = Pixels()[10];
    EXPECT_NEAR(static_cast<int>(got >> 16), 128, 1);
    EXPECT_NEAR(static_cast<int>(got >> 8 & 0xFF), 64, 1);
    device->SetPixelShader(nullptr);
    shader->Release();
}

// Every blend preset, alpha test and depth set-up drawn with the alpha test kept and where the
// device leaves it out gives the same bytes. The texels have alpha 0, 1, 128 and 255, modulated by
// vertex alpha 255 (row 0) and 100 (row 1: alpha 1 becomes 100/65025, which the test drops though
// it is not 0). An opaque box behind (depth LESS, no write) shows where the case wrote depth. The
// test is left out on the 8-bit back buffer only, never on a float target.
TEST_F(Direct3D9Draw, DrawsWithoutTheAlphaTestChangeNoPixel) {
    IDirect3DTexture9* t = Texture(4, 1, {0x00FFFFFF, 0x01FF0000, 0x8000FF00, 0xFF0000FF});
    IDirect3DSurface9 *floatTarget = nullptr, *depth = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(W, H, D3DFMT_A16B16G16R16F, 0, 0, FALSE, &floatTarget, nullptr), S_OK);
    ASSERT_EQ(device->CreateDepthStencilSurface(W, H, D3DFMT_D24S8, 0, 0, FALSE, &depth, nullptr), S_OK);
    device->SetTexture(0, t);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 4);  // MODULATE
    device->SetTextureStageState(0, D3DTSS_COLORARG1, 2);  // TEXTURE
    device->SetTextureStageState(0, D3DTSS_COLORARG2, 0);  // DIFFUSE
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, 4);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, 2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);

    // The target's bytes, through a system-memory copy of its format.
    const auto bytesOf = [&](IDirect3DSurface9* target, D3DFORMAT format, UINT pixelBytes) {
        IDirect3DSurface9* copy = nullptr;
        std::vector<uint8_t> out(W * H * pixelBytes);
        EXPECT_EQ(device->CreateOffscreenPlainSurface(W, H, format, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
        if (!copy) return out;
        EXPECT_EQ(device->GetRenderTargetData(target, copy), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        for (UINT y = 0; y < H; ++y)
            std::memcpy(&out[y * W * pixelBytes], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, W * pixelBytes);
        copy->UnlockRect();
        copy->Release();
        return out;
    };
    struct Test {
        DWORD func, reference;
    };
    // GREATER 0 (the sprites' test), GREATER 16, GREATEREQUAL 1, EQUAL 0 (keeps only alpha 0).
    const Test tests[4] = {{5, 0}, {5, 16}, {7, 1}, {3, 0}};
    struct Outcome {
        bool floatTarget;
        int preset, test;
        bool depthWrite;
        std::vector<uint8_t> bytes;
        bool leftOut;
    };
    // The presets' distinct blend set-ups (several presets share one).
    std::vector<int> presets;
    for (int preset = 0; preset < 23; ++preset) {
        const Kovra::D3D9_BLENDPRESET& b = Kovra::g_D3D9BlendPresets[preset];
        bool seen = false;
        for (int p : presets) {
            const Kovra::D3D9_BLENDPRESET& o = Kovra::g_D3D9BlendPresets[p];
            seen |= o.blendEnable == b.blendEnable && o.srcBlend == b.srcBlend && o.destBlend == b.destBlend &&
                    o.blendOp == b.blendOp;
        }
        if (!seen) presets.push_back(preset);
    }
    const auto pass = [&](bool keep) {
        gpu::test::Gpu_KeepAlphaTests(keep);
        std::vector<Outcome> out;
        for (int onFloat = 0; onFloat < 2; ++onFloat) {
            IDirect3DSurface9* target = onFloat ? floatTarget : back;
            EXPECT_EQ(device->SetRenderTarget(0, target), S_OK);
            for (int preset : presets)
                for (int k = 0; k < (onFloat ? 1 : 4); ++k)
                    for (int write = 0; write < (onFloat || k ? 1 : 2); ++write) {
                        const Kovra::D3D9_BLENDPRESET& b = Kovra::g_D3D9BlendPresets[preset];
                        EXPECT_EQ(device->SetDepthStencilSurface(write ? depth : nullptr), S_OK);
                        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | (write ? D3DCLEAR_ZBUFFER : 0), 0x80204060,
                                                1.0f, 0),
                                  S_OK);
                        device->SetRenderState(D3DRS_ALPHABLENDENABLE, b.blendEnable ? 1 : 0);
                        device->SetRenderState(D3DRS_SRCBLEND, static_cast<DWORD>(b.srcBlend));
                        device->SetRenderState(D3DRS_DESTBLEND, static_cast<DWORD>(b.destBlend));
                        device->SetRenderState(D3DRS_BLENDOP, static_cast<DWORD>(b.blendOp));
                        device->SetRenderState(D3DRS_ALPHAFUNC, tests[k].func);
                        device->SetRenderState(D3DRS_ALPHAREF, tests[k].reference);
                        device->SetRenderState(D3DRS_ZENABLE, write);
                        device->SetRenderState(D3DRS_ZWRITEENABLE, write);
                        device->SetRenderState(D3DRS_ZFUNC, 8);  // ALWAYS
                        TexturedQuad(0, 0, 4, 1, 0xFFFFFFFF);
                        const gpu::Shader* pixel = Gl().device->State().pixelShader;
                        TexturedQuad(0, 1, 4, 1, 0x64FFFFFF);
                        Outcome o{onFloat != 0, preset, k, write != 0, {}, pixel->constants[1] == 8};
                        if (write) {
                            // The opaque box behind, drawn only where the case left the depth at 1.
                            device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
                            device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
                            device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
                            device->SetRenderState(D3DRS_ZFUNC, 2);  // LESS
                            device->SetTexture(0, nullptr);
                            const ColorVertex v[4] = {{0, 0, 0.5f, 1, 0xFF808080}, {4, 0, 0.5f, 1, 0xFF808080},
                                                      {0, 2, 0.5f, 1, 0xFF808080}, {4, 2, 0.5f, 1, 0xFF808080}};
                            device->SetFVF(FVF_COLOR);
                            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), S_OK);
                            device->SetTexture(0, t);
                            device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
                        }
                        o.bytes = onFloat ? bytesOf(target, D3DFMT_A16B16G16R16F, 8) : bytesOf(target, D3DFMT_X8R8G8B8, 4);
                        out.push_back(std::move(o));
                    }
        }
        gpu::test::Gpu_KeepAlphaTests(false);
        EXPECT_EQ(device->SetRenderTarget(0, back), S_OK);
        EXPECT_EQ(device->SetDepthStencilSurface(nullptr), S_OK);
        return out;
    };
    const std::vector<Outcome> kept = pass(true), lean = pass(false);
    ASSERT_EQ(kept.size(), lean.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(testing::Message() << (kept[i].floatTarget ? "float" : "X8R8G8B8") << " preset " << kept[i].preset
                                        << " test " << kept[i].test << " depth write " << kept[i].depthWrite);
        EXPECT_FALSE(kept[i].leftOut);
        EXPECT_EQ(kept[i].bytes, lean[i].bytes);
    }
    const auto leftOut = [&](bool onFloat, int preset, int k, bool write) {
        for (const Outcome& o : lean)
            if (o.floatTarget == onFloat && o.preset == preset && o.test == k && o.depthWrite == write) return o.leftOut;
        ADD_FAILURE() << "no such case";
        return false;
    };
    EXPECT_TRUE(leftOut(false, 1, 0, false));   // SRCALPHA, INVSRCALPHA, GREATER 0
    EXPECT_FALSE(leftOut(false, 1, 0, true));   // depth written
    EXPECT_FALSE(leftOut(false, 1, 1, false));  // GREATER 16
    EXPECT_TRUE(leftOut(false, 1, 2, false));   // GREATEREQUAL 1
    EXPECT_FALSE(leftOut(false, 1, 3, false));  // EQUAL 0
    EXPECT_FALSE(leftOut(false, 0, 0, false));  // no blending
    EXPECT_FALSE(leftOut(true, 1, 0, false));   // a float target
    device->SetTexture(0, nullptr);
    t->Release();
    floatTarget->Release();
    depth->Release();
}

}  // namespace
}  // namespace gputest
