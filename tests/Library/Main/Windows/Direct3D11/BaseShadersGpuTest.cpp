// The Direct3D 11 base pixel shaders on Mesa's llvmpipe: every one of the 238 draws a pixel that
// equals the fixed-function stages of its draw mode, computed here the slow way, within one step
// per channel; alpha-check variants discard by the comparison of CB4. Where the GPU core draws
// without the alpha test, every pixel is the one the test would have left.
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace gputest {
namespace {

using win::S_OK;

struct Color {
    float r, g, b, a;
};
Color Bytes(int r, int g, int b, int a) { return {r / 255.f, g / 255.f, b / 255.f, a / 255.f}; }

// The inputs of every draw: vertex colour, image texel, blend texel. The textures are two texels
// wide; the draws sample the image's left texel and the blend texture's right one, so that a
// shader reading the wrong coordinate set sees the other colour.
const Color kVertex = Bytes(255, 128, 64, 200);
const Color kImage = Bytes(200, 100, 50, 180), kImageOther = Bytes(0, 255, 0, 255);
const Color kBlend = Bytes(30, 60, 90, 150), kBlendOther = Bytes(255, 0, 255, 10);

// What the draw mode's stages make of the inputs: kind (colour operation of the preset), block
// (no blend texture, crossfade, wipe, alpha mask), ignored texture colour and alpha.
Color Reference(bool textured, int block, int kind, int ignoreColor, int ignoreAlpha, const float factor[4]) {
    Color src, tint;
    float alpha;
    if (!textured) {
        src = kVertex;
        tint = {1, 1, 1, 1};
        alpha = kVertex.a;
    } else {
        Color image = kImage;
        if (block == 1) {  // crossfade towards the blend texture by the factor's alpha
            const float f = factor[3];
            image = {image.r + (kBlend.r - image.r) * f, image.g + (kBlend.g - image.g) * f,
                     image.b + (kBlend.b - image.b) * f, image.a + (kBlend.a - image.a) * f};
        }
        src = ignoreColor ? Color{1, 1, 1, 1} : image;
        tint = kVertex;
        alpha = (ignoreAlpha ? 1.0f : image.a) * kVertex.a;
        if (block == 2) alpha *= std::clamp((kBlend.a + factor[3]) * factor[2], 0.0f, 1.0f);
        if (block == 3) alpha *= kBlend.a;
    }
    const auto op = [&](float s, float t) {
        switch (kind) {
            case 2: case 5: return (1 - s) * t;
            case 3: case 6: return std::min(4 * s * t, 1.0f);
            default: return s * t;
        }
    };
    Color out{op(src.r, tint.r), op(src.g, tint.g), op(src.b, tint.b), alpha};
    for (float* c : {&out.r, &out.g, &out.b}) {
        if (kind == 1) *c = *c * alpha + (1 - alpha);  // faded to white by 1 - alpha
        if (kind >= 4) *c *= alpha;                     // premultiplied
    }
    return out;
}

// VERTEX_BLENDTEX_2D: position, colours, blend texture coordinates, image coordinates.
struct BlendVertex {
    float x, y, z, w;
    uint8_t color0[4], color1[4];
    float u0, v0, u1, v1;
};
static_assert(sizeof(BlendVertex) == 40);
const VertexElement kBlendLayout[5] = {
    {Semantic::Position0, VertexFormat::Float4, 0},     {Semantic::Color0, VertexFormat::UByte4Norm, 16},
    {Semantic::Color1, VertexFormat::UByte4Norm, 20},   {Semantic::TexCoord0, VertexFormat::Float2, 24},
    {Semantic::TexCoord1, VertexFormat::Float2, 32},
};

class D3D11BaseShaders : public ::testing::Test {
protected:
    void SetUp() override {
        device = Gl().device;
        ASSERT_NE(device, nullptr) << "no GL device on this driver";
        ASSERT_EQ(Graphics_D3D11_ShaderCode_LoadBase(), 1);
    }
    // The expanded code lives in the engine's heap, which a later engine run in this process ends.
    void TearDown() override { Graphics_D3D11_ShaderCode_FreeBase(); }
    Shader* Make(int entry, ShaderStage stage) {
        const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[entry];
        Shader* s = nullptr;
        EXPECT_EQ(device->CreateShader(stage, code.code, code.size, &s), S_OK) << entry;
        return s;
    }
    Texture* TwoTexels(Color left, Color right) {
        const auto b = [](float v) { return uint8_t(std::lround(v * 255)); };
        const uint8_t px[8] = {b(left.r), b(left.g), b(left.b), b(left.a), b(right.r), b(right.g), b(right.b), b(right.a)};
        TextureDesc d;
        d.width = 2;
        d.height = 1;
        const SubresourceData data{px, 8};
        Texture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(d, &data, &t), S_OK);
        return t;
    }
    Device* device = nullptr;
};

TEST_F(D3D11BaseShaders, EveryBasePixelShaderComputesItsDrawMode) {
    constexpr int W = 4, H = 4;
    TextureDesc td;
    td.width = W;
    td.height = H;
    td.renderTarget = true;
    Ref<Texture> target, image, blend;
    ASSERT_EQ(device->CreateTexture(td, nullptr, &target), S_OK);
    image.p = TwoTexels(kImage, kImageOther);
    blend.p = TwoTexels(kBlendOther, kBlend);
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    Ref<Shader> vs;
    vs.p = Make(D3D11_BASE_STANDARD_VS + 2, ShaderStage::Vertex);
    Ref<InputLayout> layout;
    ASSERT_EQ(device->CreateInputLayout(kBlendLayout, 5, &layout), S_OK);

    // CB1: the draw-area matrix from target pixels to clip space, as columns.
    float cb1[64] = {2.0f / W, 0, 0, -1, 0, -2.0f / H, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    Ref<Buffer> vsConstants, psConstants;
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Uniform, sizeof cb1}, cb1, &vsConstants), S_OK);
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Uniform, 48}, nullptr, &psConstants), S_OK);

    TargetView view{target, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetViewport({0, 0, W, H, 0, 1});
    device->SetBlendState(nullptr);
    device->SetInputLayout(layout);
    device->SetUniformBuffer(1, vsConstants);
    device->SetUniformBuffer(PIXEL_UNIFORM_BASE + 1, psConstants);
    device->SetTexture(0, image);
    device->SetTexture(1, blend);
    device->SetSampler(0, point);
    device->SetSampler(1, point);

    BlendVertex v[6];
    const float corners[6][2] = {{0, 0}, {W, 0}, {0, H}, {0, H}, {W, 0}, {W, H}};
    for (int i = 0; i < 6; ++i)
        v[i] = {corners[i][0], corners[i][1], 0.2f, 1, {255, 128, 64, 200}, {0, 0, 0, 0}, 0.75f, 0.5f, 0.25f, 0.5f};
    // Block 0 reads the image at TEXCOORD0: the same draw with the image's coordinate there.
    BlendVertex single[6];
    for (int i = 0; i < 6; ++i) {
        single[i] = v[i];
        single[i].u0 = 0.25f;
    }

    // Draws with the pixel shader and CB4 = factor, reference / 255 and comparison; the pixel, or none when
    // it was discarded (the target keeps the clear colour's alpha 1/255 marker).
    const auto draw = [&](Shader* ps, bool blockZero, const float factor[4], int reference, int func, uint8_t out[4]) {
        uint8_t cb4[48] = {};
        std::memcpy(cb4, factor, 16);
        const float ref = reference / 255.0f;
        std::memcpy(cb4 + 20, &ref, 4);
        std::memcpy(cb4 + 32, &func, 4);
        EXPECT_EQ(device->UpdateBuffer(psConstants, 0, 48, cb4), S_OK);
        const float marker[4] = {0, 0, 0, 1 / 255.f};
        EXPECT_EQ(device->ClearColor(view, marker, nullptr), S_OK);
        device->SetShaders(vs, ps);
        EXPECT_EQ(device->DrawStream(Topology::TriangleList, blockZero ? single : v, 6, sizeof(BlendVertex)), S_OK);
        EXPECT_EQ(device->ReadTexture(target, 0, 0, {1, 1, 2, 2}, out, 4), S_OK);
        device->SetShaders(nullptr, nullptr);
        return !(out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 1);
    };

    for (int textured = 0; textured < 2; ++textured)
        for (int index = 0; index < (textured ? D3D11_TEXTURED_PS_COUNT : D3D11_UNTEXTURED_PS_COUNT); ++index) {
            const int block = textured ? index / 56 : 0, kind = textured ? index / 8 % 7 : index / 2;
            const int ignoreColor = textured && index & 4, ignoreAlpha = textured && index & 2, check = index & 1;
            const int entry = (textured ? D3D11_BASE_TEXTURED_PS : D3D11_BASE_UNTEXTURED_PS) + index;
            SCOPED_TRACE(testing::Message() << "entry " << entry << " block " << block << " kind " << kind << " C "
                                            << ignoreColor << " V " << ignoreAlpha << " check " << check);
            const float crossfade[4] = {1, 1, 1, 0.4f}, wipe[4] = {0, 0, 2, -0.2f}, plain[4] = {0, 0, 1, 0};
            const float* factor = block == 1 ? crossfade : block == 2 ? wipe : plain;
            const Color want = Reference(textured, block, kind, ignoreColor, ignoreAlpha, factor);
            Ref<Shader> ps;
            ps.p = Make(entry, ShaderStage::Pixel);
            uint8_t got[4];
            // No test: GREATER against -1 passes every pixel, whichever variant.
            ASSERT_TRUE(draw(ps, textured && block == 0, factor, -1, 5, got));
            const float w[4] = {want.r, want.g, want.b, want.a};
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], w[c] * 255, 1.01) << "channel " << c;
            // A reference at the alpha itself: GREATER discards; the checking variants with
            // GREATER_EQUAL keep the pixel and with LESS discard it.
            const int alpha = got[3];
            if (!check) {
                EXPECT_FALSE(draw(ps, textured && block == 0, factor, alpha, 5, got));
            } else {
                EXPECT_TRUE(draw(ps, textured && block == 0, factor, alpha, 7, got));
                EXPECT_FALSE(draw(ps, textured && block == 0, factor, alpha, 2, got));
            }
        }
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    device->SetUniformBuffer(1, nullptr);
    device->SetUniformBuffer(PIXEL_UNIFORM_BASE + 1, nullptr);
}

// Every blend preset, alpha test and depth set-up, drawn with the alpha test kept and where the
// core may leave it out, gives the same bytes in the colour target. The image has texels of alpha
// 0, 1, 128 and 255; the second row's vertex alpha 100 turns alpha 1 into 100/65025, which the
// test drops (it rounds to 0) though it is not 0. A second, opaque draw behind (depth LESS, no
// write) shows where the case wrote depth. The test is left out only on targets of 8-bit channels
// (on a float target alpha 100/65025 would blend in).
TEST_F(D3D11BaseShaders, DrawsWithoutTheAlphaTestChangeNoPixel) {
    constexpr int W = 4, H = 2;
    Ref<Texture> image, depth;
    {
        const uint8_t px[16] = {255, 255, 255, 0, 255, 0, 0, 1, 0, 255, 0, 128, 0, 0, 255, 255};
        TextureDesc d;
        d.width = 4;
        d.height = 1;
        const SubresourceData data{px, 16};
        ASSERT_EQ(device->CreateTexture(d, &data, &image), S_OK);
        TextureDesc dd;
        dd.format = Format::D32F;
        dd.width = W;
        dd.height = H;
        dd.renderTarget = true;
        ASSERT_EQ(device->CreateTexture(dd, nullptr, &depth), S_OK);
    }
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    Ref<Shader> vs;
    vs.p = Make(D3D11_BASE_STANDARD_VS + 2, ShaderStage::Vertex);
    Ref<InputLayout> layout;
    ASSERT_EQ(device->CreateInputLayout(kBlendLayout, 5, &layout), S_OK);
    float cb1[64] = {2.0f / W, 0, 0, -1, 0, -2.0f / H, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    Ref<Buffer> vsConstants, psConstants;
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Uniform, sizeof cb1}, cb1, &vsConstants), S_OK);
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Uniform, 48}, nullptr, &psConstants), S_OK);
    Ref<Shader> ps[7][2];
    for (int kind = 0; kind < 7; ++kind)
        for (int check = 0; check < 2; ++check) ps[kind][check].p = Make(D3D11_BASE_TEXTURED_PS + kind * 8 + check, ShaderStage::Pixel);
    Ref<BlendState> blend;
    Ref<DepthState> depthState;
    ASSERT_EQ(device->CreateBlendState(BlendDesc{}, &blend), S_OK);
    ASSERT_EQ(device->CreateDepthState(DepthDesc{}, &depthState), S_OK);
    device->SetInputLayout(layout);
    device->SetUniformBuffer(1, vsConstants);
    device->SetUniformBuffer(PIXEL_UNIFORM_BASE + 1, psConstants);
    device->SetTexture(0, image);
    device->SetSampler(0, point);
    device->SetViewport({0, 0, W, H, 0, 1});

    // A quad over row `row` (all rows when -1) at depth z, the image across it.
    const auto quad = [&](int row, float z, uint8_t vertexAlpha) {
        const float top = row < 0 ? 0.0f : float(row), bottom = row < 0 ? float(H) : row + 1.0f;
        const float corners[6][2] = {{0, top}, {W, top}, {0, bottom}, {0, bottom}, {W, top}, {W, bottom}};
        BlendVertex v[6];
        for (int i = 0; i < 6; ++i)
            v[i] = {corners[i][0], corners[i][1], z, 1, {255, 255, 255, vertexAlpha}, {0, 0, 0, 0}, corners[i][0] / W, 0.5f, 0, 0};
        EXPECT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(BlendVertex)), S_OK);
    };
    const auto constants = [&](int reference, int func) {
        uint8_t cb4[48] = {};
        const float ref = reference / 255.0f;
        std::memcpy(cb4 + 20, &ref, 4);
        std::memcpy(cb4 + 32, &func, 4);
        EXPECT_EQ(device->UpdateBuffer(psConstants, 0, 48, cb4), S_OK);
    };
    struct Test {
        int check, reference, func;
    };
    // GREATER 0 (the sprites' test), none (-1), a threshold; by comparison: GREATER_EQUAL 1,
    // ALWAYS, EQUAL 0 (keeps only alpha 0).
    const Test tests[6] = {{0, 0, 5}, {0, -1, 5}, {0, 16, 5}, {1, 1, 7}, {1, 200, 8}, {1, 0, 3}};
    enum Depth { kNoDepth, kTestOnly, kWrite };
    const Format formats[3] = {Format::RGBA8, Format::BGRX8, Format::RGBA16F};

    // The presets' distinct blend descriptions (several presets share one).
    std::vector<int> presets;
    for (int preset = 0; preset < D3D11_BLEND_CACHE; ++preset) {
        bool seen = false;
        for (int p : presets)
            seen |= std::memcmp(&D3D11_BLEND_PRESET_TABLE[p].target, &D3D11_BLEND_PRESET_TABLE[preset].target,
                                sizeof(win::D3D11_RENDER_TARGET_BLEND_DESC)) == 0;
        if (!seen) presets.push_back(preset);
    }
    struct Outcome {
        Format format;
        int preset, test, depth;
        std::vector<uint8_t> bytes;
        bool leftOut;
    };
    // One pass over every case: its target's bytes and whether the core left the test out. Every
    // test and depth set-up on RGBA8; the sprites' case on the other formats.
    const auto pass = [&](bool keep) {
        win::gpu::test::Gpu_KeepAlphaTests(keep);
        std::vector<Outcome> out;
        for (Format format : formats) {
            TextureDesc td;
            td.format = format;
            td.width = W;
            td.height = H;
            td.renderTarget = true;
            Ref<Texture> target;
            EXPECT_EQ(device->CreateTexture(td, nullptr, &target), S_OK);
            const TargetView view{target, 0, 0}, depthView{depth, 0, 0};
            const size_t bytes = Format_LevelBytes(format, W, H);
            for (int preset : presets)
                for (int t = 0; t < (format == Format::RGBA8 ? 6 : 1); ++t)
                    for (int d = kNoDepth; d <= (format == Format::RGBA8 && t == 0 ? kWrite : kNoDepth); ++d) {
                        const float background[4] = {0.25f, 0.5f, 0.75f, 0.5f};
                        EXPECT_EQ(device->ClearColor(view, background, nullptr), S_OK);
                        EXPECT_EQ(device->ClearDepth(depthView, 1.0f, nullptr), S_OK);
                        device->SetRenderTargets(1, &view, d == kNoDepth ? nullptr : &depthView);
                        const win::D3D11_RENDER_TARGET_BLEND_DESC& b = D3D11_BLEND_PRESET_TABLE[preset].target;
                        blend->desc = {b.BlendEnable != 0, uint8_t(b.SrcBlend), uint8_t(b.DestBlend), uint8_t(b.BlendOp),
                                       uint8_t(b.SrcBlendAlpha), uint8_t(b.DestBlendAlpha), uint8_t(b.BlendOpAlpha),
                                       b.RenderTargetWriteMask, {0, 0, 0, 0}};
                        device->SetBlendState(blend);
                        depthState->desc = {d != kNoDepth, d == kWrite, 8 /* ALWAYS */};
                        device->SetDepthState(depthState);
                        device->SetShaders(vs, ps[D3D11_BLEND_PRESET_TABLE[preset].kind][tests[t].check]);
                        constants(tests[t].reference, tests[t].func);
                        const uint64_t before = win::gpu::test::Gl_DrawsWithoutAlphaTest(device);
                        const bool told = win::gpu::test::Gl_LeavesAlphaTest(device, device->State());
                        quad(0, 0.2f, 255);
                        quad(1, 0.2f, 100);
                        Outcome o{format, preset, t, d, {}, win::gpu::test::Gl_DrawsWithoutAlphaTest(device) != before};
                        EXPECT_EQ(told, o.leftOut);  // what a replay is told is what the device did
                        const auto read = [&] {
                            o.bytes.resize(o.bytes.size() + bytes);
                            EXPECT_EQ(device->ReadTexture(target, 0, 0, {0, 0, W, H}, o.bytes.data() + o.bytes.size() - bytes,
                                                          static_cast<int>(Format_RowBytes(format, W))),
                                      S_OK);
                        };
                        read();
                        if (d != kNoDepth) {
                            // The opaque image behind: drawn only where the case left the depth at 1.
                            device->SetBlendState(nullptr);
                            depthState->desc = {true, false, 2 /* LESS */};
                            device->SetDepthState(depthState);
                            device->SetShaders(vs, ps[0][0]);
                            constants(-1, 5);
                            quad(-1, 0.5f, 255);
                            read();
                        }
                        out.push_back(std::move(o));
                    }
            device->SetRenderTargets(0, nullptr, nullptr);
        }
        win::gpu::test::Gpu_KeepAlphaTests(false);
        return out;
    };
    const std::vector<Outcome> kept = pass(true), lean = pass(false);
    ASSERT_EQ(kept.size(), lean.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(testing::Message() << Format_Info(kept[i].format).name << " preset " << kept[i].preset << " test "
                                        << kept[i].test << " depth " << kept[i].depth);
        EXPECT_FALSE(kept[i].leftOut);
        EXPECT_EQ(kept[i].bytes, lean[i].bytes);
    }
    const auto leftOut = [&](Format format, int preset, int t, int d) {
        for (const Outcome& o : lean)
            if (o.format == format && o.preset == preset && o.test == t && o.depth == d) return o.leftOut;
        ADD_FAILURE() << "no such case";
        return false;
    };
    EXPECT_TRUE(leftOut(Format::RGBA8, 1, 0, kNoDepth));    // SRC_ALPHA, INV_SRC_ALPHA, GREATER 0
    EXPECT_TRUE(leftOut(Format::RGBA8, 1, 0, kTestOnly));
    EXPECT_FALSE(leftOut(Format::RGBA8, 1, 0, kWrite));
    EXPECT_FALSE(leftOut(Format::RGBA8, 1, 2, kNoDepth));   // GREATER 16 drops more than alpha 0
    EXPECT_FALSE(leftOut(Format::RGBA8, 1, 5, kNoDepth));   // EQUAL 0
    EXPECT_TRUE(leftOut(Format::RGBA8, 1, 3, kNoDepth));    // GREATER_EQUAL 1
    EXPECT_TRUE(leftOut(Format::RGBA8, 16, 0, kNoDepth));   // SRC_ALPHA, ONE, REV_SUBTRACT
    EXPECT_FALSE(leftOut(Format::RGBA8, 0, 0, kNoDepth));   // no blending
    EXPECT_FALSE(leftOut(Format::RGBA8, 15, 0, kNoDepth));  // ONE, INV_SRC_ALPHA
    EXPECT_TRUE(leftOut(Format::BGRX8, 1, 0, kNoDepth));
    for (const Outcome& o : lean) EXPECT_FALSE(o.format == Format::RGBA16F && o.leftOut) << "preset " << o.preset;

    device->SetTexture(0, nullptr);
    device->SetUniformBuffer(1, nullptr);
    device->SetUniformBuffer(PIXEL_UNIFORM_BASE + 1, nullptr);
    device->SetShaders(nullptr, nullptr);
    device->SetBlendState(nullptr);
    device->SetDepthState(nullptr);
}

}  // namespace
}  // namespace gputest
