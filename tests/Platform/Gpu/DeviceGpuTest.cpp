// The GL back end of the GPU core on Mesa's llvmpipe: exact clears, copies, uploads and read-back,
// point-sampled draws, multisampling, DXT1, culling with row 0 at the top, the ring, presentation,
// the window-backed buffer.
#include "Platform/Gpu/GpuTestSupport.h"

#include <cstdlib>
#include <random>
#include <utility>

namespace gputest {
namespace {

using win::S_OK;

class GpuDevice : public ::testing::Test {
protected:
    void SetUp() override {
        device = Gl().device;
        ASSERT_NE(device, nullptr) << "no GL device on this driver";
    }

    // A colour target of the format, with its view.
    Texture* Target(Format format, int w, int h) {
        TextureDesc d;
        d.format = format;
        d.width = w;
        d.height = h;
        d.renderTarget = true;
        Texture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(d, nullptr, &t), S_OK);
        return t;
    }

    void DrawTo(Texture* target, TestShaders& s, Shader* ps, const TestVertex* v, uint32_t n) {
        TargetView view{target, 0, 0};
        device->SetRenderTargets(1, &view, nullptr);
        device->SetViewport({0, 0, float(target->desc.width), float(target->desc.height), 0, 1});
        device->SetShaders(s.vs, ps);
        device->SetInputLayout(s.layout);
        ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, n, sizeof(TestVertex)), S_OK);
    }

    std::vector<uint8_t> Read(Texture* t, Rect r, int bytes) {
        std::vector<uint8_t> out(size_t(r.right - r.left) * (r.bottom - r.top) * bytes);
        EXPECT_EQ(device->ReadTexture(t, 0, 0, r, out.data(), (r.right - r.left) * bytes), S_OK);
        return out;
    }

    Device* device = nullptr;
};

TEST_F(GpuDevice, RunsOnARealGlContext) {
    const Caps& caps = device->GetCaps();
    // llvmpipe here; any real renderer names itself.
    EXPECT_FALSE(caps.renderer.empty());
    EXPECT_NE(caps.renderer.find("llvmpipe"), std::string::npos) << caps.renderer;
    EXPECT_GE(caps.maxTextureSize, 4096);
    EXPECT_GE(caps.maxRenderTargets, 4);
    EXPECT_TRUE(device->FormatSupport(Format::RGBA8) & FORMAT_RENDER_TARGET);
}

TEST_F(GpuDevice, ClearsExactlyInsideTheRectangle) {
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, 64, 48);
    const float red[4] = {1, 0, 0, 1}, other[4] = {0, 128 / 255.f, 1, 64 / 255.f};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, red, nullptr), S_OK);
    const Rect inner{10, 5, 20, 9};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, other, &inner), S_OK);
    const std::vector<uint8_t> px = Read(t, {0, 0, 64, 48}, 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = x >= 10 && x < 20 && y >= 5 && y < 9;
            const uint8_t* p = &px[(size_t(y) * 64 + x) * 4];
            const uint8_t want[4] = {uint8_t(in ? 0 : 255), uint8_t(in ? 128 : 0), uint8_t(in ? 255 : 0), uint8_t(in ? 64 : 255)};
            ASSERT_EQ(std::memcmp(p, want, 4), 0) << x << "," << y;
        }
}

TEST_F(GpuDevice, APointSampledScreenQuadEqualsItsTexture) {
    const int w = 640, h = 480;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    std::mt19937 random(7);
    for (auto& b : pixels) b = uint8_t(random());
    TextureDesc d;
    d.format = Format::BGRA8;
    d.width = w;
    d.height = h;
    const SubresourceData data{pixels.data(), w * 4};
    Ref<Texture> image;
    ASSERT_EQ(device->CreateTexture(d, &data, &image), S_OK);
    Ref<Texture> target;
    target.p = Target(Format::BGRA8, w, h);
    TestShaders s(device);
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    device->SetTexture(0, image);
    device->SetSampler(0, point);
    device->SetBlendState(nullptr);
    TestVertex v[6];
    Quad(v, -1, -1, 1, 1, 0xFFFFFFFF);
    DrawTo(target, s, s.texturePs, v, 6);
    EXPECT_EQ(Read(target, {0, 0, w, h}, 4), pixels);
    device->SetTexture(0, nullptr);
}

struct RoundTrip {
    Format format;
    int bytes;
};

TEST_F(GpuDevice, UploadsReadBackUnchangedInEveryPlainFormat) {
    const RoundTrip cases[] = {{Format::RGBA8, 4}, {Format::BGRA8, 4}, {Format::BGRX8, 4}, {Format::RGB565, 2},
                               {Format::BGR5A1, 2}, {Format::BGRA4, 2}, {Format::R8, 1},   {Format::RG8, 2},
                               {Format::R16, 2},    {Format::RG16, 4},  {Format::RGBA16, 8}, {Format::L8A8, 2}};
    std::mt19937 random(11);
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(Format_Info(c.format).name);
        const int w = 37, h = 13;  // odd sizes: rows not a multiple of four bytes
        std::vector<uint8_t> pixels(size_t(w) * h * c.bytes);
        for (auto& b : pixels) b = uint8_t(random());
        TextureDesc d;
        d.format = c.format;
        d.width = w;
        d.height = h;
        const SubresourceData data{pixels.data(), w * c.bytes};
        Ref<Texture> t;
        ASSERT_EQ(device->CreateTexture(d, &data, &t), S_OK);
        EXPECT_EQ(Read(t, {0, 0, w, h}, c.bytes), pixels);
        // A sub-rectangle from a wider source row.
        std::vector<uint8_t> patch(size_t(9) * 4 * c.bytes + 3 * 4);
        for (auto& b : patch) b = uint8_t(random());
        const int pitch = 9 * c.bytes + 3;
        const Rect r{5, 6, 14, 10};
        ASSERT_EQ(device->UpdateTexture(t, 0, 0, &r, patch.data(), pitch), S_OK);
        for (int y = 0; y < 4; ++y)
            std::memcpy(&pixels[(size_t(6 + y) * w + 5) * c.bytes], &patch[size_t(y) * pitch], size_t(9) * c.bytes);
        EXPECT_EQ(Read(t, {0, 0, w, h}, c.bytes), pixels);
    }
}

TEST_F(GpuDevice, CubeFacesAndMipLevelsAreSeparateTargets) {
    TextureDesc d;
    d.kind = TextureKind::Cube;
    d.format = Format::RGBA8;
    d.width = d.height = 4;
    d.mipLevels = 2;
    d.renderTarget = true;
    Ref<Texture> cube;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &cube), S_OK);
    const float colors[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    for (int face = 0; face < 6; ++face) ASSERT_EQ(device->ClearColor({cube, face, 0}, colors[face], nullptr), S_OK);
    const uint8_t level1[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(device->UpdateTexture(cube, 4, 1, nullptr, level1, 8), S_OK);
    for (int face = 0; face < 6; ++face) {
        uint8_t px[4];
        ASSERT_EQ(device->ReadTexture(cube, face, 0, {3, 3, 4, 4}, px, 4), S_OK);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(px[c], colors[face][c] ? 255 : 0) << face;
    }
    uint8_t small[16];
    ASSERT_EQ(device->ReadTexture(cube, 4, 1, {0, 0, 2, 2}, small, 8), S_OK);
    EXPECT_EQ(std::memcmp(small, level1, 16), 0);
    uint8_t px[4];
    EXPECT_LT(device->ReadTexture(cube, 6, 0, {0, 0, 1, 1}, px, 4), 0);
    EXPECT_LT(device->ReadTexture(cube, 0, 2, {0, 0, 1, 1}, px, 4), 0);
}

TEST_F(GpuDevice, ANearestCopyDoublesEachPixelExactly) {
    Ref<Texture> small, large;
    small.p = Target(Format::RGBA8, 2, 2);
    large.p = Target(Format::RGBA8, 4, 4);
    const uint8_t src[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};
    ASSERT_EQ(device->UpdateTexture(small, 0, 0, nullptr, src, 8), S_OK);
    ASSERT_EQ(device->CopyRect({large, 0, 0}, {0, 0, 4, 4}, {small, 0, 0}, {0, 0, 2, 2}, Filter::Point), S_OK);
    const std::vector<uint8_t> px = Read(large, {0, 0, 4, 4}, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(&px[(y * 4 + x) * 4], &src[((y / 2) * 2 + x / 2) * 4], 4), 0) << x << "," << y;
}

TEST_F(GpuDevice, AMultisampledTargetResolvesToItsCoverage) {
    ASSERT_GE(device->FitSamples(Format::RGBA8, 4), 4);
    TextureDesc d;
    d.kind = TextureKind::Multisample;
    d.format = Format::RGBA8;
    d.width = d.height = 32;
    d.samples = 4;
    d.renderTarget = true;
    Ref<Texture> ms;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &ms), S_OK);
    Ref<Texture> resolved;
    resolved.p = Target(Format::RGBA8, 32, 32);
    const float black[4] = {0, 0, 0, 1};
    ASSERT_EQ(device->ClearColor({ms, 0, 0}, black, nullptr), S_OK);
    TestShaders s(device);
    device->SetBlendState(nullptr);
    // The lower-left half, below the diagonal from the top-left to the bottom-right corner.
    const TestVertex v[3] = {{-1, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {1, -1, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {-1, -1, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    DrawTo(ms, s, s.colorPs, v, 3);
    ASSERT_EQ(device->Resolve(resolved, ms), S_OK);
    const std::vector<uint8_t> px = Read(resolved, {0, 0, 32, 32}, 4);
    int partial = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const uint8_t r = px[(y * 32 + x) * 4];
            if (x < y - 1) { EXPECT_EQ(r, 255) << x << "," << y; }
            if (x > y + 1) { EXPECT_EQ(r, 0) << x << "," << y; }
            partial += r != 0 && r != 255;
        }
    // The diagonal's pixels are partly covered: only multisampling gives them in-between values.
    EXPECT_GT(partial, 16);
    // A multisampled texture cannot be read directly.
    uint8_t dummy[4];
    EXPECT_LT(device->ReadTexture(ms, 0, 0, {0, 0, 1, 1}, dummy, 4), 0);
}

TEST_F(GpuDevice, ADxt1BlockReadsBackAsItsDecodedColours) {
    ASSERT_TRUE(device->FormatSupport(Format::BC1) & FORMAT_TEXTURE);
    // colour 0 pure red, colour 1 pure blue (565); rows of indices 0, 1, 2, 3.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
    TextureDesc d;
    d.format = Format::BC1;
    d.width = d.height = 4;
    const SubresourceData data{block, 8};
    Ref<Texture> t;
    ASSERT_EQ(device->CreateTexture(d, &data, &t), S_OK);
    const std::vector<uint8_t> px = Read(t, {0, 0, 4, 4}, 4);
    const int want[4][3] = {{255, 0, 0}, {0, 0, 255}, {170, 0, 85}, {85, 0, 170}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[(y * 4 + x) * 4 + c], want[y][c], 1) << x << "," << y;
}

TEST_F(GpuDevice, ClockwiseOnTheScreenIsTheFrontWithRowZeroAtTheTop) {
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, 16, 16);
    TestShaders s(device);
    RasterDesc cullBack;  // Direct3D's default: clockwise front, back faces culled
    Ref<RasterState> raster;
    ASSERT_EQ(device->CreateRasterState(cullBack, &raster), S_OK);
    device->SetRasterState(raster);
    const float black[4] = {0, 0, 0, 0};
    // Top-left, top-right, bottom-left: clockwise as seen on the screen, the upper-left half.
    const TestVertex clockwise[3] = {{-1, 1, 0.5f, 1, 0xFF0000FF, 0, 0}, {1, 1, 0.5f, 1, 0xFF0000FF, 0, 0}, {-1, -1, 0.5f, 1, 0xFF0000FF, 0, 0}};
    const TestVertex counter[3] = {clockwise[0], clockwise[2], clockwise[1]};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, black, nullptr), S_OK);
    DrawTo(t, s, s.colorPs, clockwise, 3);
    std::vector<uint8_t> px = Read(t, {0, 0, 16, 16}, 4);
    EXPECT_EQ(px[2], 255);                     // row 0, column 0: drawn, blue
    EXPECT_EQ(px[(15 * 16 + 15) * 4 + 2], 0);  // bottom right: not
    ASSERT_EQ(device->ClearColor({t, 0, 0}, black, nullptr), S_OK);
    DrawTo(t, s, s.colorPs, counter, 3);
    px = Read(t, {0, 0, 16, 16}, 4);
    EXPECT_EQ(px[2], 0);  // culled
    device->SetRasterState(nullptr);
}

TEST_F(GpuDevice, TheDepthTestRunsFromZeroToOne) {
    Ref<Texture> color, depth;
    color.p = Target(Format::RGBA8, 8, 8);
    TextureDesc d;
    d.format = Format::D32F;
    d.width = d.height = 8;
    d.renderTarget = true;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &depth), S_OK);
    TestShaders s(device);
    DepthDesc less;
    less.enable = true;
    Ref<DepthState> state;
    ASSERT_EQ(device->CreateDepthState(less, &state), S_OK);
    const float black[4] = {0, 0, 0, 0};
    ASSERT_EQ(device->ClearColor({color, 0, 0}, black, nullptr), S_OK);
    ASSERT_EQ(device->ClearDepth({depth, 0, 0}, 0.5f, nullptr), S_OK);
    const TargetView cv{color, 0, 0}, dv{depth, 0, 0};
    device->SetRenderTargets(1, &cv, &dv);
    device->SetViewport({0, 0, 8, 8, 0, 1});
    device->SetDepthState(state);
    device->SetShaders(s.vs, s.colorPs);
    device->SetInputLayout(s.layout);
    TestVertex v[6];
    Quad(v, -1, -1, 0, 1, 0xFFFF0000, 0.25f);  // left half nearer than 0.5
    ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
    Quad(v, 0, -1, 1, 1, 0xFFFF0000, 0.75f);  // right half farther
    ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
    const std::vector<uint8_t> px = Read(color, {0, 0, 8, 8}, 4);
    EXPECT_EQ(px[(4 * 8 + 1) * 4], 255);
    EXPECT_EQ(px[(4 * 8 + 6) * 4], 0);
    float z = 0;
    ASSERT_EQ(device->ReadTexture(depth, 0, 0, {1, 4, 2, 5}, &z, 4), S_OK);
    EXPECT_FLOAT_EQ(z, 0.25f);
    device->SetDepthState(nullptr);
}

// Clears of targets that the draw state holds go through its frame buffer: each clears only its
// own attachment (a second colour slot, the depth), and a rectangle past a smaller depth buffer
// still clears the whole colour target.
TEST_F(GpuDevice, ClearsOfTheDrawTargetsClearOnlyTheirOwnAttachment) {
    Ref<Texture> first, second, depth, smallDepth;
    first.p = Target(Format::RGBA8, 8, 8);
    second.p = Target(Format::RGBA8, 8, 8);
    TextureDesc d;
    d.format = Format::D32F;
    d.width = d.height = 8;
    d.renderTarget = true;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &depth), S_OK);
    d.width = d.height = 4;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &smallDepth), S_OK);
    TestShaders s(device);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    const TargetView colors[2] = {{first, 0, 0}, {second, 0, 0}}, dv{depth, 0, 0}, sv{smallDepth, 0, 0};
    // A draw binds the frame buffer of both colours and the depth.
    device->SetRenderTargets(2, colors, &dv);
    device->SetViewport({0, 0, 8, 8, 0, 1});
    device->SetShaders(s.vs, s.colorPs);
    device->SetInputLayout(s.layout);
    TestVertex v[6];
    Quad(v, -1, -1, -0.5f, -0.5f, 0xFFFFFFFF);
    ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
    ASSERT_EQ(device->ClearColor(colors[0], red, nullptr), S_OK);
    ASSERT_EQ(device->ClearColor(colors[1], green, nullptr), S_OK);
    ASSERT_EQ(device->ClearDepth(dv, 0.25f, nullptr), S_OK);
    for (const auto& [t, want] : {std::pair{first.p, 0xFF0000FFu}, std::pair{second.p, 0xFF00FF00u}}) {
        const std::vector<uint8_t> px = Read(t, {0, 0, 8, 8}, 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            uint32_t got;
            std::memcpy(&got, &px[i], 4);
            ASSERT_EQ(got, want) << i / 4;
        }
    }
    std::vector<float> z(64);
    ASSERT_EQ(device->ReadTexture(depth, 0, 0, {0, 0, 8, 8}, z.data(), 32), S_OK);
    for (float value : z) ASSERT_FLOAT_EQ(value, 0.25f);
    // With a depth buffer smaller than the colour, a whole clear of the colour still reaches
    // every pixel.
    device->SetRenderTargets(1, colors, &sv);
    Quad(v, -1, -1, -0.5f, -0.5f, 0xFFFFFFFF);
    ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
    ASSERT_EQ(device->ClearColor(colors[0], blue, nullptr), S_OK);
    const std::vector<uint8_t> px = Read(first, {0, 0, 8, 8}, 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        uint32_t got;
        std::memcpy(&got, &px[i], 4);
        ASSERT_EQ(got, 0xFFFF0000u) << i / 4;
    }
    device->SetRenderTargets(0, nullptr, nullptr);
}

// A whole depth clear holds for whatever uses the depth after it, however much later: a draw
// that tests it (after draws that do not), a read, a copy from or into it, a clear of a part,
// sampling, and a second whole clear, whose value is the one kept.
TEST_F(GpuDevice, AWholeDepthClearHoldsForWhatUsesTheDepthLater) {
    const int w = 8, h = 8;
    const float black[4] = {0, 0, 0, 0};
    TestShaders s(device);
    DepthDesc less;
    less.enable = true;
    Ref<DepthState> tested;
    ASSERT_EQ(device->CreateDepthState(less, &tested), S_OK);
    TextureDesc d;
    d.format = Format::D32F;
    d.width = w;
    d.height = h;
    d.renderTarget = true;
    const auto depthAt = [&](Texture* t, int x, int y) {
        float z = -1;
        EXPECT_EQ(device->ReadTexture(t, 0, 0, {x, y, x + 1, y + 1}, &z, 4), S_OK);
        return z;
    };
    enum Then { kDrawTested, kRead, kCopyFrom, kCopyInto, kClearPart, kSample, kClearWholeAgain };
    for (int then = kDrawTested; then <= kClearWholeAgain; ++then) {
        SCOPED_TRACE(then);
        Ref<Texture> color, depth, other;
        color.p = Target(Format::RGBA8, w, h);
        ASSERT_EQ(device->CreateTexture(d, nullptr, &depth), S_OK);
        ASSERT_EQ(device->CreateTexture(d, nullptr, &other), S_OK);
        ASSERT_EQ(device->ClearDepth({depth, 0, 0}, 1.0f, nullptr), S_OK);
        ASSERT_EQ(device->ClearDepth({other, 0, 0}, 1.0f, nullptr), S_OK);
        ASSERT_EQ(depthAt(depth, 0, 0), 1.0f);
        ASSERT_EQ(depthAt(other, 0, 0), 1.0f);
        ASSERT_EQ(device->ClearColor({color, 0, 0}, black, nullptr), S_OK);
        ASSERT_EQ(device->ClearDepth({depth, 0, 0}, 0.25f, nullptr), S_OK);
        const TargetView cv{color, 0, 0}, dv{depth, 0, 0};
        device->SetRenderTargets(1, &cv, &dv);
        device->SetViewport({0, 0, float(w), float(h), 0, 1});
        device->SetShaders(s.vs, s.colorPs);
        device->SetInputLayout(s.layout);
        TestVertex v[6];
        // Untested draws in between leave the depth alone.
        Quad(v, -1, -1, 1, 1, 0xFF0000FF, 0.5f);
        ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
        float want = 0.25f;
        switch (then) {
            case kDrawTested: {
                device->SetDepthState(tested);
                // Left half behind the cleared 0.25, right half before it.
                Quad(v, -1, -1, 0, 1, 0xFF00FF00, 0.5f);
                ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
                Quad(v, 0, -1, 1, 1, 0xFF00FF00, 0.125f);
                ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
                device->SetDepthState(nullptr);
                EXPECT_EQ(Read(color, {1, 4, 2, 5}, 4), (std::vector<uint8_t>{0, 0, 255, 255}));
                EXPECT_EQ(Read(color, {6, 4, 7, 5}, 4), (std::vector<uint8_t>{0, 255, 0, 255}));
                EXPECT_FLOAT_EQ(depthAt(depth, 6, 4), 0.125f);
                break;
            }
            case kRead: break;
            case kCopyFrom:
                ASSERT_EQ(device->CopyRect({other, 0, 0}, {0, 0, w, h}, {depth, 0, 0}, {0, 0, w, h}, Filter::Point), S_OK);
                EXPECT_FLOAT_EQ(depthAt(other, 3, 3), 0.25f);
                break;
            case kCopyInto:
                ASSERT_EQ(device->CopyRect({depth, 0, 0}, {0, 0, 2, 2}, {other, 0, 0}, {0, 0, 2, 2}, Filter::Point), S_OK);
                EXPECT_FLOAT_EQ(depthAt(depth, 1, 1), 1.0f);
                break;
            case kClearPart: {
                const Rect corner{0, 0, 2, 2};
                ASSERT_EQ(device->ClearDepth({depth, 0, 0}, 0.75f, &corner), S_OK);
                EXPECT_FLOAT_EQ(depthAt(depth, 1, 1), 0.75f);
                break;
            }
            case kSample: {
                // The depth sampled as a texture into the colour target reads the cleared value.
                device->SetRenderTargets(1, &cv, nullptr);
                device->SetTexture(0, depth);
                Quad(v, -1, -1, 1, 1, 0xFFFFFFFF);
                DrawTo(color, s, s.texturePs, v, 6);
                device->SetTexture(0, nullptr);
                EXPECT_EQ(Read(color, {3, 3, 4, 4}, 4)[0], 64);  // 0.25 of 255, in red
                break;
            }
            case kClearWholeAgain:
                ASSERT_EQ(device->ClearDepth({depth, 0, 0}, 0.75f, nullptr), S_OK);
                want = 0.75f;
                break;
        }
        EXPECT_FLOAT_EQ(depthAt(depth, 1, 5), want);
        device->SetRenderTargets(0, nullptr, nullptr);
    }
}

TEST_F(GpuDevice, StreamDrawsPastTheRingsEndKeepEveryVertex) {
    // One quad per pixel: 32,768 draws of 168 bytes, more than the 4 MB ring holds, so it wraps.
    const int w = 256, h = 128;
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, w, h);
    TestShaders s(device);
    const float black[4] = {0, 0, 0, 0};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, black, nullptr), S_OK);
    TargetView view{t, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetViewport({0, 0, float(w), float(h), 0, 1});
    device->SetShaders(s.vs, s.colorPs);
    device->SetInputLayout(s.layout);
    std::vector<uint32_t> expected(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t color = 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x + y) & 0xFF);
            TestVertex v[6];
            Quad(v, -1 + 2.f * x / w, 1 - 2.f * (y + 1) / h, -1 + 2.f * (x + 1) / w, 1 - 2.f * y / h, color);
            ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
            // As RGBA bytes read back: red x, green y, blue x + y.
            expected[size_t(y) * w + x] = 0xFF000000u | uint32_t((x + y) & 0xFF) << 16 | uint32_t(y) << 8 | uint32_t(x);
        }
    const std::vector<uint8_t> px = Read(t, {0, 0, w, h}, 4);
    EXPECT_EQ(std::memcmp(px.data(), expected.data(), px.size()), 0);
}

// A whole copy between two targets of one description keeps the picture of the moment it was made,
// whatever comes after it: the source cleared whole (then drawn), cleared in part, uploaded into,
// drawn into or released; the destination sampled, cleared in part, presented or read. The
// targets' own frame buffers and texture bindings follow.
TEST_F(GpuDevice, AWholeCopyKeepsItsPictureThroughWhatFollows) {
    const int w = 8, h = 8;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    const std::vector<uint8_t> redPixel{255, 0, 0, 255}, greenPixel{0, 255, 0, 255}, bluePixel{0, 0, 255, 255};
    const Rect all{0, 0, w, h}, corner{0, 0, 2, 2};
    TestShaders s(device);
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    device->SetSampler(0, point);
    device->SetBlendState(nullptr);
    TestVertex v[6];
    Quad(v, -1, -1, 1, 1, 0xFFFFFFFF);
    enum Then { kClearSourceThenDraw, kClearSourceInPart, kUploadSource, kDrawIntoSource, kReleaseSource,
                kSampleCopy, kClearCopyInPart, kPresentCopy };
    for (int then = kClearSourceThenDraw; then <= kPresentCopy; ++then) {
        SCOPED_TRACE(then);
        Texture* source = Target(Format::RGBA8, w, h);
        Ref<Texture> copy, other;
        copy.p = Target(Format::RGBA8, w, h);
        other.p = Target(Format::RGBA8, w, h);
        ASSERT_EQ(device->ClearColor({source, 0, 0}, red, nullptr), S_OK);
        ASSERT_EQ(device->ClearColor({copy, 0, 0}, blue, nullptr), S_OK);
        // The source is bound for sampling across the copy.
        device->SetTexture(0, source);
        DrawTo(other, s, s.texturePs, v, 6);
        ASSERT_EQ(device->CopyRect({copy, 0, 0}, all, {source, 0, 0}, all, Filter::Point), S_OK);
        std::vector<uint8_t> sourceAfter = redPixel;
        switch (then) {
            case kClearSourceThenDraw:
                ASSERT_EQ(device->ClearColor({source, 0, 0}, green, nullptr), S_OK);
                // Sampling the source now reads green, and drawing into it lands in it.
                DrawTo(other, s, s.texturePs, v, 6);
                EXPECT_EQ(Read(other, {3, 3, 4, 4}, 4), greenPixel);
                device->SetTexture(0, nullptr);
                ASSERT_EQ(device->ClearColor({other, 0, 0}, blue, nullptr), S_OK);
                device->SetTexture(0, other);
                DrawTo(source, s, s.texturePs, v, 6);
                sourceAfter = bluePixel;
                break;
            case kClearSourceInPart:
                ASSERT_EQ(device->ClearColor({source, 0, 0}, green, &corner), S_OK);
                EXPECT_EQ(Read(source, {0, 0, 1, 1}, 4), greenPixel);
                break;
            case kUploadSource: {
                const std::vector<uint8_t> texels(2 * 2 * 4, 0);
                ASSERT_EQ(device->UpdateTexture(source, 0, 0, &corner, texels.data(), 8), S_OK);
                EXPECT_EQ(Read(source, {0, 0, 1, 1}, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
                break;
            }
            case kDrawIntoSource:
                device->SetTexture(0, other);
                ASSERT_EQ(device->ClearColor({other, 0, 0}, green, nullptr), S_OK);
                DrawTo(source, s, s.texturePs, v, 6);
                sourceAfter = greenPixel;
                break;
            case kReleaseSource:
                device->SetTexture(0, nullptr);
                source->Release();
                source = nullptr;
                break;
            case kSampleCopy:
                device->SetTexture(0, copy);
                DrawTo(other, s, s.texturePs, v, 6);
                EXPECT_EQ(Read(other, {3, 3, 4, 4}, 4), redPixel);
                break;
            case kClearCopyInPart:
                ASSERT_EQ(device->ClearColor({copy, 0, 0}, green, &corner), S_OK);
                EXPECT_EQ(Read(copy, {0, 0, 1, 1}, 4), greenPixel);
                break;
            case kPresentCopy: {
                ASSERT_EQ(device->Present(copy, all, {0, 0, 640, 480}, 0), S_OK);
                uint32_t shown = 0;
                ASSERT_EQ(win::gpu::test::Gl_ReadWindow(device, {320, 240, 321, 241}, &shown), S_OK);
                EXPECT_EQ(shown, 0xFF0000FFu);  // red, as RGBA bytes
                break;
            }
        }
        EXPECT_EQ(Read(copy, {5, 5, 6, 6}, 4), redPixel);
        if (source) { EXPECT_EQ(Read(source, {5, 5, 6, 6}, 4), sourceAfter); }
        device->SetTexture(0, nullptr);
        if (source) source->Release();
    }
}

TEST_F(GpuDevice, PresentFlipsOnceIntoTheWindow) {
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, 640, 480);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    const Rect top{0, 0, 640, 240};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, green, nullptr), S_OK);
    ASSERT_EQ(device->ClearColor({t, 0, 0}, red, &top), S_OK);
    ASSERT_EQ(device->Present(t, {0, 0, 640, 480}, {0, 0, 640, 480}, 0), S_OK);
    uint32_t first = 0, last = 0;
    ASSERT_EQ(win::gpu::test::Gl_ReadWindow(device, {0, 0, 1, 1}, &first), S_OK);
    ASSERT_EQ(win::gpu::test::Gl_ReadWindow(device, {0, 479, 1, 480}, &last), S_OK);
    EXPECT_EQ(first, 0xFF0000FFu);  // the window's top row is red (RGBA bytes)
    EXPECT_EQ(last, 0xFF00FF00u);
}

// A swap chain's buffer backed by the window gives the pictures of a plain texture: one frame of
// clears, scissored and culled draws in an offset viewport, copies in and out, sampling it, a
// depth-tested draw (which moves the picture out of the window) and the present, run on a plain
// target and on a window-backed one, read back at every step and compared.
TEST_F(GpuDevice, AWindowBackedBufferShowsWhatAPlainOneShows) {
    const int w = 640, h = 480;
    const Rect all{0, 0, w, h};
    std::vector<uint8_t> texels(64 * 32 * 4);
    std::mt19937 random(11);
    for (auto& b : texels) b = uint8_t(random());
    TextureDesc d;
    d.width = 64;
    d.height = 32;
    const SubresourceData data{texels.data(), 64 * 4};
    Ref<Texture> image;
    ASSERT_EQ(device->CreateTexture(d, &data, &image), S_OK);
    TestShaders s(device);
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    RasterDesc scissored;
    scissored.scissor = true;
    Ref<RasterState> raster;
    ASSERT_EQ(device->CreateRasterState(scissored, &raster), S_OK);
    DepthDesc less;
    less.enable = true;
    Ref<DepthState> depthTest;
    ASSERT_EQ(device->CreateDepthState(less, &depthTest), S_OK);
    TextureDesc dd;
    dd.format = Format::D32F;
    dd.width = w;
    dd.height = h;
    dd.renderTarget = true;
    Ref<Texture> depth;
    ASSERT_EQ(device->CreateTexture(dd, nullptr, &depth), S_OK);

    // Everything read back along the frame, in order.
    const auto frame = [&](Texture* buffer) {
        std::vector<std::vector<uint8_t>> seen;
        Ref<Texture> copy, sampled;
        copy.p = Target(Format::RGBA8, w, h);
        sampled.p = Target(Format::RGBA8, w, h);
        const float clear[4] = {0.1f, 0.2f, 0.3f, 0}, part[4] = {1, 0.5f, 0, 1}, none[4] = {0, 0, 0, 0};
        const Rect inner{10, 5, 20, 9};
        EXPECT_EQ(device->ClearColor({buffer, 0, 0}, clear, nullptr), S_OK);
        EXPECT_EQ(device->ClearColor({buffer, 0, 0}, part, &inner), S_OK);
        EXPECT_EQ(device->ClearColor({sampled, 0, 0}, none, nullptr), S_OK);
        const TargetView view{buffer, 0, 0};
        device->SetRenderTargets(1, &view, nullptr);
        device->SetViewport({40, 30, 400, 300, 0, 1});
        device->SetScissor({100, 50, 300, 200});
        device->SetRasterState(raster);
        device->SetShaders(s.vs, s.texturePs);
        device->SetInputLayout(s.layout);
        device->SetTexture(0, image);
        device->SetSampler(0, point);
        TestVertex v[6];
        Quad(v, -1, -0.53f, 0.5f, 1, 0xFFFFFFFF);  // no pixel centre on a texel edge
        EXPECT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
        // Counter-clockwise on the screen: culled.
        const TestVertex back[3] = {v[0], v[2], v[1]};
        device->SetShaders(s.vs, s.colorPs);
        EXPECT_EQ(device->DrawStream(Topology::TriangleList, back, 3, sizeof(TestVertex)), S_OK);
        device->SetRasterState(nullptr);
        seen.push_back(Read(buffer, {0, 0, w, h}, 4));
        seen.push_back(Read(buffer, {15, 7, 130, 90}, 4));
        // Out of it, scaled, and into it.
        EXPECT_EQ(device->CopyRect({copy, 0, 0}, {0, 0, 320, 200}, view, {0, 0, 640, 400}, Filter::Linear), S_OK);
        seen.push_back(Read(copy, all, 4));
        EXPECT_EQ(device->CopyRect(view, {500, 400, 564, 432}, {image, 0, 0}, {0, 0, 64, 32}, Filter::Point), S_OK);
        // Sampled into another target, then drawn into again.
        const TargetView other{sampled, 0, 0};
        device->SetRenderTargets(1, &other, nullptr);
        device->SetViewport({0, 0, float(w), float(h), 0, 1});
        device->SetShaders(s.vs, s.texturePs);
        device->SetTexture(0, buffer);
        Quad(v, -1, -1, 1, 1, 0xFFFFFFFF);
        EXPECT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
        device->SetTexture(0, nullptr);
        seen.push_back(Read(sampled, all, 4));
        // A depth-tested draw into it.
        EXPECT_EQ(device->ClearDepth({depth, 0, 0}, 1, nullptr), S_OK);
        const TargetView depthView{depth, 0, 0};
        device->SetRenderTargets(1, &view, &depthView);
        device->SetDepthState(depthTest);
        device->SetShaders(s.vs, s.colorPs);
        Quad(v, 0.5f, -1, 1, -0.5f, 0xFF00FF00);
        EXPECT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
        device->SetDepthState(nullptr);
        seen.push_back(Read(buffer, all, 4));
        EXPECT_EQ(device->Present(buffer, all, all, 0), S_OK);
        std::vector<uint32_t> window(size_t(w) * h);
        EXPECT_EQ(win::gpu::test::Gl_ReadWindow(device, all, window.data()), S_OK);
        seen.emplace_back(reinterpret_cast<const uint8_t*>(window.data()),
                          reinterpret_cast<const uint8_t*>(window.data() + window.size()));
        device->SetRenderTargets(0, nullptr, nullptr);
        return seen;
    };
    Ref<Texture> plain, backed;
    plain.p = Target(Format::RGBA8, w, h);
    backed.p = Target(Format::RGBA8, w, h);
    ASSERT_TRUE(device->BackByWindow(backed)) << "the window has no alpha channel";
    const std::vector<std::vector<uint8_t>> want = frame(plain), got = frame(backed);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(want[i] == got[i]) << "read " << i;
    // The frame's draws landed where they should, not only alike.
    EXPECT_EQ(want[0][(size_t(6) * w + 15) * 4], 255);  // the part clear
    EXPECT_NE(std::memcmp(&want[0][(size_t(100) * w + 150) * 4], &want[0][(size_t(300) * w + 150) * 4], 4), 0);
}

// The picture of a window-backed buffer moves out of the window into its texture for the first
// time in each of the ways that ask for it, before anything made the buffer's own frame buffer
// (its draws had a depth buffer bound beside it): the texture holds the window's picture, not
// its own old contents.
TEST_F(GpuDevice, AWindowBackedBufferFirstLeavingTheWindowTakesItsPicture) {
    const int w = 640, h = 480;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, clear[4] = {0, 0, 0, 0};
    const Rect inner{100, 100, 300, 200};
    const std::vector<uint8_t> blue = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    TestShaders s(device);
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    const auto pixel = [](const std::vector<uint8_t>& p, int x, int y) {
        const uint8_t* b = &p[(size_t(y) * w + x) * 4];
        return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    };
    enum Way { kUpload, kSecondTarget, kSampled };
    for (Way way : {kUpload, kSecondTarget, kSampled}) {
        SCOPED_TRACE(way == kUpload ? "an upload" : way == kSecondTarget ? "a draw with a second target" : "a draw that samples it");
        Ref<Texture> backed, other, depth;
        backed.p = Target(Format::RGBA8, w, h);
        other.p = Target(Format::RGBA8, w, h);
        TextureDesc dd;
        dd.format = Format::D32F;
        dd.width = w;
        dd.height = h;
        dd.renderTarget = true;
        ASSERT_EQ(device->CreateTexture(dd, nullptr, &depth), S_OK);
        ASSERT_TRUE(device->BackByWindow(backed)) << "the window has no alpha channel";
        ASSERT_EQ(device->ClearColor({other, 0, 0}, clear, nullptr), S_OK);
        ASSERT_EQ(device->ClearColor({backed, 0, 0}, red, nullptr), S_OK);  // whole: into the window
        const TargetView view{backed, 0, 0}, depthView{depth, 0, 0};
        device->SetRenderTargets(1, &view, &depthView);
        device->SetViewport({0, 0, float(w), float(h), 0, 1});
        device->SetShaders(s.vs, s.colorPs);
        device->SetInputLayout(s.layout);
        TestVertex v[6];
        Quad(v, -1, -1, -0.5f, -0.5f, 0xFF00FF00);  // the bottom-left corner, in the window
        ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
        ASSERT_EQ(device->ClearColor(view, green, &inner), S_OK);
        std::vector<uint8_t> seen;
        if (way == kUpload) {
            const Rect corner{0, 0, 2, 2};
            ASSERT_EQ(device->UpdateTexture(backed, 0, 0, &corner, blue.data(), 8), S_OK);
            seen = Read(backed, {0, 0, w, h}, 4);
            EXPECT_EQ(pixel(seen, 0, 0), 0x0000FFu);
        } else if (way == kSecondTarget) {
            const TargetView both[2] = {view, {other, 0, 0}};
            device->SetRenderTargets(2, both, nullptr);
            Quad(v, 0.9f, 0.9f, 1, 1, 0xFF0000FF);  // the top-right corner
            ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
            seen = Read(backed, {0, 0, w, h}, 4);
            EXPECT_EQ(pixel(seen, w - 2, 2), 0x0000FFu);
        } else {
            const TargetView to{other, 0, 0};
            device->SetRenderTargets(1, &to, nullptr);
            device->SetShaders(s.vs, s.texturePs);
            device->SetTexture(0, backed);
            device->SetSampler(0, point);
            Quad(v, -1, -1, 1, 1, 0xFFFFFFFF);
            ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
            device->SetTexture(0, nullptr);
            seen = Read(other, {0, 0, w, h}, 4);
        }
        EXPECT_EQ(pixel(seen, 200, 150), 0x00FF00u);      // the rectangle's clear
        EXPECT_EQ(pixel(seen, 400, 100), 0xFF0000u);      // the whole clear
        EXPECT_EQ(pixel(seen, 10, h - 10), 0x00FF00u);    // the draw
        device->SetRenderTargets(0, nullptr, nullptr);
    }
}

// A program linked on its first use outside a draw (the test read of the alpha test's choice
// links a pair) leaves the program of the draws in use: the next draw of the same state draws
// with it.
TEST_F(GpuDevice, AProgramLinkedOutsideADrawLeavesTheDrawsProgram) {
    const int w = 64, h = 64;
    TestShaders s(device);
    Ref<Shader> otherPs;
    const GpuTestShaderCode& t = GpuTestShaders_Get(GPUTEST_SHADER_PS_TEXTURE);
    ASSERT_EQ(device->CreateShader(ShaderStage::Pixel, t.code, t.size, &otherPs), S_OK);  // a pair not linked yet
    TextureDesc d;
    d.width = d.height = 1;
    const uint8_t blue[4] = {0, 0, 255, 255};
    const SubresourceData data{blue, 4};
    Ref<Texture> image, target;
    ASSERT_EQ(device->CreateTexture(d, &data, &image), S_OK);
    target.p = Target(Format::RGBA8, w, h);
    Ref<Sampler> point;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, &point), S_OK);
    device->SetTexture(0, image);
    device->SetSampler(0, point);
    TestVertex v[6];
    Quad(v, -1, -1, 0, 1, 0xFFFF0000);
    DrawTo(target, s, s.colorPs, v, 6);
    DrawState other = device->State();
    other.pixelShader = otherPs;
    win::gpu::test::Gl_LeavesAlphaTest(device, other);
    Quad(v, 0, -1, 1, 1, 0xFFFF0000);
    ASSERT_EQ(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), S_OK);
    const std::vector<uint8_t> seen = Read(target, {0, 0, w, h}, 4);
    EXPECT_EQ(seen[(32 * w + 10) * 4], 255);
    EXPECT_EQ(seen[(32 * w + 50) * 4], 255) << "the second draw ran another program";
    EXPECT_EQ(seen[(32 * w + 50) * 4 + 2], 0);
    device->SetTexture(0, nullptr);
    device->SetRenderTargets(0, nullptr, nullptr);
}

TEST_F(GpuDevice, APairThatDoesNotCompileFailsItsDrawsOnly) {
    const char bad[] = "void main() { this is not GLSL }\n";
    std::vector<uint8_t> code(SHADER_CODE_HEADER + sizeof bad);
    ShaderCode_Wrap(ShaderStage::Pixel, bad, sizeof bad - 1, code.data());
    Ref<Shader> broken;
    // Creation only stores the code; compiling waits for the first draw.
    ASSERT_EQ(device->CreateShader(ShaderStage::Pixel, code.data(), code.size(), &broken), S_OK);
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, 4, 4);
    TestShaders s(device);
    TestVertex v[6];
    Quad(v, -1, -1, 1, 1, 0xFFFFFFFF);
    TargetView view{t, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetShaders(s.vs, broken);
    device->SetInputLayout(s.layout);
    EXPECT_LT(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), 0);
    EXPECT_LT(device->DrawStream(Topology::TriangleList, v, 6, sizeof(TestVertex)), 0);
    DrawTo(t, s, s.colorPs, v, 6);
    EXPECT_EQ(Read(t, {0, 0, 1, 1}, 4), (std::vector<uint8_t>{255, 255, 255, 255}));
}

// A vertex buffer written again and again while its earlier draws are queued (the batch's way):
// every draw shows the vertices of its own write, whether it reads them in the ring, is one of
// many draws of one write, follows a write elsewhere in the buffer or is indexed.
TEST_F(GpuDevice, DrawsOfARewrittenVertexBufferShowTheirOwnWrite) {
    const int w = 16, h = 2;
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, w, h);
    TestShaders s(device);
    const float black[4] = {0, 0, 0, 0};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, black, nullptr), S_OK);
    TargetView view{t, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetViewport({0, 0, float(w), float(h), 0, 1});
    device->SetShaders(s.vs, s.colorPs);
    device->SetInputLayout(s.layout);
    Ref<Buffer> vertices, indices;
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Vertex, 65536}, nullptr, &vertices), S_OK);
    const uint16_t quadIndices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Index, sizeof quadIndices}, quadIndices, &indices), S_OK);
    device->SetVertexBuffer(vertices, sizeof(TestVertex), 0);
    device->SetIndexBuffer(indices, IndexFormat::U16, 0);
    std::vector<uint32_t> expected(size_t(w) * h, 0);
    const auto cell = [&](TestVertex* v, int x, int y) {
        const uint32_t color = 0xFF000000u | uint32_t(x * 16 + 8) << 16 | uint32_t(y * 100 + 50) << 8 | 0x40u;
        Quad(v, -1 + 2.f * x / w, 1 - 2.f * (y + 1) / h, -1 + 2.f * (x + 1) / w, 1 - 2.f * y / h, color);
        expected[size_t(y) * w + x] = 0xFF000000u | 0x40u << 16 | uint32_t(y * 100 + 50) << 8 | uint32_t(x * 16 + 8);
    };
    constexpr uint32_t kQuad = 6 * sizeof(TestVertex);
    // Row 0: each quad written at the buffer's start and drawn before the next overwrites it.
    for (int x = 0; x < 8; ++x) {
        TestVertex v[6];
        cell(v, x, 0);
        ASSERT_EQ(device->UpdateBuffer(vertices, 0, kQuad, v), S_OK);
        ASSERT_EQ(device->Draw(Topology::TriangleList, 0, 6), S_OK);
    }
    // Row 1: ten quads in one write, drawn one by one (past the draws the ring takes).
    TestVertex ten[60];
    for (int x = 0; x < 10; ++x) cell(ten + 6 * x, x, 1);
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, sizeof ten, ten), S_OK);
    for (int x = 0; x < 10; ++x) ASSERT_EQ(device->Draw(Topology::TriangleList, uint32_t(6 * x), 6), S_OK);
    // A write apart from the waiting one, then a draw of each.
    TestVertex a[6], b[6];
    cell(a, 10, 1);
    cell(b, 11, 1);
    ASSERT_EQ(device->UpdateBuffer(vertices, 20 * kQuad, kQuad, a), S_OK);
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, kQuad, b), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 120, 6), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 0, 6), S_OK);
    // An indexed draw of four written vertices.
    TestVertex q[6];
    cell(q, 12, 1);
    const TestVertex corners[4] = {q[0], q[1], q[2], q[5]};
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, sizeof corners, corners), S_OK);
    ASSERT_EQ(device->DrawIndexed(Topology::TriangleList, 0, 6, 0), S_OK);
    const std::vector<uint8_t> px = Read(t, {0, 0, w, h}, 4);
    std::vector<uint32_t> got(size_t(w) * h);
    std::memcpy(got.data(), px.data(), px.size());
    EXPECT_EQ(got, expected);
}

// A vertex buffer's latest update is read where it stands in the ring: the bytes hold when the
// ring wraps before the buffer is drawn again, when a later update leaves part of it standing and
// a draw reads across both, when an update that replaces the held range wraps the ring, when an
// update is too large for the ring; the buffer reads back as its draws see it.
TEST_F(GpuDevice, AVertexBufferKeepsItsBytesThroughRingWrapsAndPartialUpdates) {
    const int w = 8, h = 1;
    Ref<Texture> t;
    t.p = Target(Format::RGBA8, w, h);
    TestShaders s(device);
    const float black[4] = {0, 0, 0, 0};
    ASSERT_EQ(device->ClearColor({t, 0, 0}, black, nullptr), S_OK);
    TargetView view{t, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetViewport({0, 0, float(w), float(h), 0, 1});
    device->SetShaders(s.vs, s.colorPs);
    device->SetInputLayout(s.layout);
    constexpr uint32_t kQuad = 6 * sizeof(TestVertex), kBig = 48000;  // kBig vertices: 1.3 MB
    Ref<Buffer> vertices;
    ASSERT_EQ(device->CreateBuffer({BufferUsage::Vertex, kBig * sizeof(TestVertex)}, nullptr, &vertices), S_OK);
    device->SetVertexBuffer(vertices, sizeof(TestVertex), 0);
    std::vector<uint32_t> expected(size_t(w) * h, 0);
    const auto cell = [&](TestVertex* v, int x) {
        const uint32_t color = 0xFF000000u | uint32_t(x * 30 + 10) << 16 | 0x8000u | uint32_t(200 - x * 20);
        Quad(v, -1 + 2.f * x / w, -1, -1 + 2.f * (x + 1) / w, 1, color);
        expected[size_t(x)] = 0xFF000000u | uint32_t(200 - x * 20) << 16 | 0x8000u | uint32_t(x * 30 + 10);
    };
    // Cells 0 and 1 in one update; cell 0 drawn, then the ring wraps under two large stream draws
    // of points off the target, then cell 1 drawn.
    TestVertex two[12];
    cell(two, 0);
    cell(two + 6, 1);
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, sizeof two, two), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 0, 6), S_OK);
    std::vector<TestVertex> away(100000, TestVertex{-4, -4, 0.5f, 1, 0xFFFFFFFFu, 0, 0});
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(device->DrawStream(Topology::PointList, away.data(), uint32_t(away.size()), sizeof(TestVertex)), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 6, 6), S_OK);
    // Cells 2 and 3 written, cell 2 drawn; cell 3 written over alone, then both drawn in one draw
    // that reads the first update's cell 2 and the second's cell 3.
    TestVertex stale[12], fresh[6];
    cell(stale, 2);
    cell(stale + 6, 2);
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, sizeof stale, stale), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 0, 6), S_OK);
    cell(fresh, 3);
    ASSERT_EQ(device->UpdateBuffer(vertices, kQuad, kQuad, fresh), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 0, 12), S_OK);
    std::vector<TestVertex> back(12);
    win::gpu::test::Gl_ReadBuffer(device, vertices, 0, 2 * kQuad, back.data());
    EXPECT_EQ(std::memcmp(back.data(), stale, kQuad), 0);
    EXPECT_EQ(std::memcmp(back.data() + 6, fresh, kQuad), 0);
    // Updates of one quad after another into a buffer whose range in the ring they replace, more
    // than the ring holds, so that one of them wraps it while the range is held: cells 5 and 6
    // written together, cell 6 written over and over, both drawn in one draw.
    TestVertex pair[12], last[6];
    cell(pair, 5);
    cell(pair + 6, 5);
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, sizeof pair, pair), S_OK);
    cell(last, 6);
    for (uint32_t i = 0; i < (8u << 20) / kQuad; ++i) ASSERT_EQ(device->UpdateBuffer(vertices, kQuad, kQuad, last), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, 0, 12), S_OK);
    // An update of more than the ring takes at once: cell 4 at its end.
    std::vector<TestVertex> big(kBig, TestVertex{-4, -4, 0.5f, 1, 0, 0, 0});
    cell(big.data() + kBig - 6, 4);
    ASSERT_EQ(device->UpdateBuffer(vertices, 0, kBig * sizeof(TestVertex), big.data()), S_OK);
    ASSERT_EQ(device->Draw(Topology::TriangleList, kBig - 6, 6), S_OK);
    const std::vector<uint8_t> px = Read(t, {0, 0, w, h}, 4);
    std::vector<uint32_t> got(size_t(w) * h);
    std::memcpy(got.data(), px.data(), px.size());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace gputest
