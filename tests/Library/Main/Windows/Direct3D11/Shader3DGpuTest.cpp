// The Direct3D 11 renderer's lit 3D draws on Mesa's llvmpipe against a CPU evaluation of the
// fixed-function lighting: a directional, a spot and a point light on a material with specular,
// drawn per vertex (three lights) and with a fourth light per pixel. The quad faces the camera
// under an orthographic projection, so that every pixel's view position is known exactly; the
// vertex-lit picture is sampled on its mesh's vertices, the pixel-lit one everywhere. Each
// channel may differ by 2.
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shader3D.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace gputest {
namespace {

// With 64 pixels across a view of 8 units, one unit is 8 pixels wide.
constexpr int W = 64, H = 64;
constexpr float kHalf = 4.0f;   // the view spans -4..4 in x and y
constexpr float kDepth = 5.0f;  // the quad's view depth

// A small vector for the CPU side of the comparison, used for positions, directions and colours
// alike. It is kept apart from the renderer's own maths, so that an error there can't hide in both
// results.
struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Multiplies component by component, as light and material colours are combined; Dot is the scalar
// product.
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not have zero length, as its length is divided by.
V3 Unit(V3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }
V3 Rgb(const FLOAT_COLOR& c) { return {c.red, c.green, c.blue}; }
V3 Of(const VEC3F& v) { return {v.x, v.y, v.z}; }

// Passed to the renderer as raw VERTEX3D data, so the order and size of the fields must match that
// layout: six floats (24 bytes), two colour words (8) and four floats (16) make 48.
struct Vertex3D {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse, specular;
    float u, v, u1, v1;
};
static_assert(sizeof(Vertex3D) == 48);

// The view-space point under the screen point (sx, sy).
V3 ViewAt(float sx, float sy) {
    // y is turned over because it grows downwards on the screen and upwards in the view. The
    // centre (32, 32) gives (0, 0, 5), and the first pixel centre (0.5, 0.5) gives (-3.9375,
    // 3.9375, 5).
    return {(sx / (W / 2.0f) - 1.0f) * kHalf, (1.0f - sy / (H / 2.0f)) * kHalf, kDepth};
}

// A light of the given type (3 directional, 2 spot, 1 point) without colours. With attenuation0 at
// 1 and the other two at 0 its strength doesn't fall with distance, unless the caller sets them.
LIGHT_PARAMS Light(int type) {
    LIGHT_PARAMS l{};
    l.type = type;
    l.range = 20.0f;
    l.falloff = 1.0f;
    l.attenuation0 = 1.0f;
    return l;
}

// Most of the colours differ between channels, so that swapped channels would show in the
// comparison. The last value is the exponent of the highlight.
const MATERIAL_PARAMS kMaterial{{0.8f, 0.75f, 0.7f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {0.6f, 0.6f, 0.5f, 1.0f},
                                {0.05f, 0.04f, 0.03f, 0.0f}, 12.0f};

// The lights in the core's order (directional, spot, point, point), all in view space.
std::vector<LIGHT_PARAMS> Lights(int count) {
    LIGHT_PARAMS directional = Light(3);
    // Points away from the camera, along +z, while the quad's normal is -z, so the whole quad is
    // lit.
    directional.direction = {0.3f, -0.4f, 1.0f};
    directional.diffuse = {0.35f, 0.3f, 0.25f, 1.0f};
    directional.specular = {0.2f, 0.2f, 0.2f, 1.0f};
    directional.ambient = {0.1f, 0.1f, 0.12f, 1.0f};
    LIGHT_PARAMS spot = Light(2);
    spot.position = {-2.0f, -2.0f, 2.0f};
    // From (-2, -2, 2) this direction meets the quad's plane at (-1, -1, 5), so the centre of the
    // cone lies within the picture.
    spot.direction = {1.0f, 1.0f, 3.0f};
    spot.theta = 0.5f;
    spot.phi = 1.1f;
    spot.falloff = 1.5f;
    spot.diffuse = {0.1f, 0.35f, 0.6f, 1.0f};
    spot.specular = {0.3f, 0.3f, 0.4f, 1.0f};
    LIGHT_PARAMS point = Light(1);
    point.position = {2.0f, 1.5f, 3.0f};
    // Straight in front of the light the distance is 2, so the strength is 1 / (0.5 + 0.2 + 0.08),
    // about 1.28. It falls off from there.
    point.attenuation0 = 0.5f;
    point.attenuation1 = 0.1f;
    point.attenuation2 = 0.02f;
    point.diffuse = {0.6f, 0.25f, 0.1f, 1.0f};
    point.specular = {0.5f, 0.5f, 0.5f, 1.0f};
    point.ambient = {0.05f, 0.0f, 0.0f, 1.0f};
    LIGHT_PARAMS near = Light(1);
    near.position = {-1.0f, 2.5f, 4.0f};
    // The light is 1 in front of the plane, so it reaches a circle of radius sqrt(9 - 1), about
    // 2.83.
    near.range = 3.0f;  // reaches part of the quad only
    near.diffuse = {0.2f, 0.5f, 0.2f, 1.0f};
    near.specular = {0.4f, 0.4f, 0.4f, 1.0f};
    std::vector<LIGHT_PARAMS> all{directional, spot, point, near};
    // Keeps the first `count` lights, so `near` takes part only when four are asked for. The count
    // should be 1 to 4; a larger one would append empty lights.
    all.resize(static_cast<size_t>(count));
    return all;
}

// The fixed-function colour at view point p with normal n (camera at the origin), on a white
// texture, as 0..255 per channel.
V3 Reference(const std::vector<LIGHT_PARAMS>& lights, V3 p, V3 n) {
    const MATERIAL_PARAMS& m = kMaterial;
    // Three separate sums, because the specular part is left out of the first clamp at the end.
    V3 ambient{0, 0, 0}, diffuse{0, 0, 0}, specular{0, 0, 0};
    for (const LIGHT_PARAMS& l : lights) {
        V3 toLight;
        float scale = 1.0f;
        if (l.type == 3) {
            // The direction runs from the light towards the scene, and the lighting needs the
            // opposite one. Such a light has no distance, so its strength stays 1.
            toLight = Unit(Of(l.direction)) * -1.0f;
        } else {
            const V3 v = Of(l.position) - p;
            const float d = std::sqrt(Dot(v, v));
            // Beyond its range a light adds nothing at all, not even its ambient part.
            if (d > l.range) continue;
            toLight = v * (1.0f / d);
            scale = 1.0f / (l.attenuation0 + l.attenuation1 * d + l.attenuation2 * d * d);
            if (l.type == 2) {
                // The cosine of the angle between the cone's axis and the line from the light to
                // the point. It grows towards the axis, so "outside" is a smaller value.
                const float rho = Dot(Unit(Of(l.direction)) * -1.0f, toLight);
                // theta and phi are the full angles of the inner and outer cone, hence the halves.
                const float cosTheta = std::cos(l.theta / 2), cosPhi = std::cos(l.phi / 2);
                if (rho <= cosPhi) continue;
                // Between the cones the strength rises from 0 at the outer edge to 1 at the inner.
                // Halfway in cosine, with a falloff of 1.5, it is 0.5 to the power 1.5, about
                // 0.35.
                if (rho < cosTheta) scale *= std::pow((rho - cosPhi) / (cosTheta - cosPhi), l.falloff);
            }
        }
        // Added before the test of the facing, so a surface turned away from the light still gets
        // its ambient part.
        ambient = ambient + Rgb(l.ambient) * Rgb(m.ambient) * scale;
        const float nl = Dot(n, toLight);
        // Light from behind gives no diffuse part and no highlight either.
        if (nl <= 0) continue;
        diffuse = diffuse + Rgb(l.diffuse) * (scale * nl);
        // The half vector between the directions to the light and to the eye. The camera is at the
        // origin, so the eye lies towards -p, which is why Unit(p) is subtracted.
        const V3 h = Unit(toLight - Unit(p));
        specular = specular + Rgb(l.specular) * (scale * std::pow(std::max(Dot(n, h), 0.0f), m.power));
    }
    const auto clamp = [](V3 c) {
        return V3{std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f)};
    };
    // The sum without the highlight is limited to 1 first. A channel lit to 1.3 counts as 1.0, and
    // the highlight is added to that before the second clamp.
    const V3 color = clamp(Rgb(m.emissive) + ambient + diffuse * Rgb(m.diffuse));
    return clamp(color + specular * Rgb(m.specular)) * 255.0f;
}

// Runs the renderer's 3D draw on a real target and compares the pixels with Reference. SetUp
// prepares all the state apart from the lights. A test then calls UseLights, loads the 3D shader
// code and ends with DrawAndCompare.
class D3D11Shader3DGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        saved_ = g_Graphics;
        savedLightCount_ = g_Lights.usedIndexCount;
        for (int& count : g_D3D11ObjectCounts) count = 0;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = Gl().device;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup), win::S_OK);
        g_Graphics.vertexColorBgra = 1;
        g_Graphics.screenWidth = W;
        g_Graphics.screenHeight = H;
        g_Graphics.shadowMapsInUse = 0;
        g_Graphics.shadowMapDrawing = 0;
        g_Graphics.programmableShaders = 1;
        Graphics_D3D11_StateCache_Initialize();
        // Only the base shaders are made here. The tests load the code of the 3D shaders
        // themselves, after setting their lights.
        ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
        ASSERT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), 0);
        ASSERT_EQ(Graphics_D3D11_InputLayouts_Create(), 0);
        ASSERT_EQ(Graphics_D3D11_StandardVertexBuffer_Create(), 0);
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = W;
        desc.Height = H;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = win::D3D11_BIND_RENDER_TARGET | win::D3D11_BIND_SHADER_RESOURCE;
        ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &target_), win::S_OK);
        ASSERT_EQ(D3D11Api_Device_CreateRenderTargetView(target_, nullptr, &targetView_), win::S_OK);
        // A white texture for the draws to modulate.
        const uint32_t white = 0xFFFFFFFF;
        // The description of the target is used again; just the size and the use change.
        desc.Width = desc.Height = 1;
        desc.BindFlags = win::D3D11_BIND_SHADER_RESOURCE;
        const win::D3D11_SUBRESOURCE_DATA data{&white, 4, 0};
        ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&desc, &data, &white_), win::S_OK);
        ASSERT_EQ(D3D11Api_Device_CreateShaderResourceView(white_, nullptr, &whiteView_), win::S_OK);
        // The one entry of this backend that is filled in: it sends the batched vertices of this
        // renderer to the device. It is installed before the state is set, so that a flush asked
        // for through the backend has somewhere to go.
        backend_.Device_FlushVertices = [](int async) { return Graphics_D3D11_Batch_Flush(-1, async); };
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend_);
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        g_D3D11DrawMode.alphaTestMode = -1;
        ASSERT_EQ(Graphics_D3D11_Device_SetInitialState(), 0);
        ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(target_, targetView_, 0), 0);

        // The 3D state: no depth test, no culling, no blending; identity world and view, an
        // orthographic projection of the 8 x 8 view square onto the target.
        Graphics_D3D11_StateCache_SetDepthEnable(0);
        Graphics_D3D11_StateCache_SetCullMode(0);
        Graphics_D3D11_StateCache_SetBlendPreset(0);
        MAT44F identity;
        Math_Matrix_IdentityF(&identity);
        g_Graphics.view.f = identity;
        Graphics_D3D11_StateCache_SetWorldMatrix(identity);
        Graphics_D3D11_StateCache_SetViewMatrix(identity);
        MAT44F projection{};
        // Maps the view's -4 to 4 onto -1 to 1. With m[3][3] at 1, w stays 1 and there is no
        // perspective, and the quad's depth becomes 5 * 0.1 = 0.5, within the range of 0 to 1 that
        // isn't clipped.
        projection.m[0][0] = projection.m[1][1] = 1.0f / kHalf;
        projection.m[2][2] = 0.1f;
        projection.m[3][3] = 1.0f;
        Graphics_D3D11_StateCache_WriteProjectionConstants(projection);
        Graphics_D3D11_StateCache_SetMaterial(kMaterial);
        Graphics_D3D11_StateCache_SetSpecularEnable(1);
        // Reference works with kMaterial alone, so neither colour may come from the vertices. The
        // white vertices of Mesh would make the picture brighter than expected.
        Graphics_D3D11_StateCache_SetDiffuseColorSource(0);
        Graphics_D3D11_StateCache_SetSpecularColorSource(0);
        Graphics_D3D11_StateCache_SetLighting(1);
        Graphics_D3D11_StateCache_SetFogOn(0);
        Graphics_D3D11_StateCache_SetPSShaderResources(0, 1, &whiteView_);
    }
    void TearDown() override {
        // The test's own objects go before the count of live objects is taken. What the total then
        // shows is whether the renderer has released everything it made.
        if (whiteView_) D3D11Api_ShaderResourceView_Release(whiteView_);
        if (white_) D3D11Api_Texture2D_Release(white_);
        if (targetView_) D3D11Api_RenderTargetView_Release(targetView_);
        if (target_) D3D11Api_Texture2D_Release(target_);
        Graphics_D3D11_Shutdown();
        EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
        // backend_ is a member of the fixture, so the renderer must let go of it before the
        // fixture is destroyed.
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        Graphics_WorkBuffer_FreeAll();
        // Restored after the shutdown, which still works with the state of this test.
        g_Graphics = saved_;
        g_Lights.usedIndexCount = savedLightCount_;
        Graphics_D3D11_Batch_Reset();
        g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        g_D3D11DrawMode.alphaTestMode = -1;
    }

    // The lights given to the renderer as the graphics core does after sorting them.
    void UseLights(const std::vector<LIGHT_PARAMS>& lights) {
        for (size_t i = 0; i < lights.size(); ++i) {
            ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(static_cast<int>(i), lights[i]), 0);
            ASSERT_EQ(Graphics_D3D11_StateCache_LightEnable(static_cast<int>(i), 1), 0);
        }
        // Set after the lights are in place, and restored by TearDown.
        g_Lights.usedIndexCount = static_cast<int>(lights.size());
    }

    // A grid of cells x cells squares over the whole target, its vertices on pixel centres
    // (0.5 + step x i), facing the camera.
    static std::vector<Vertex3D> Mesh(int cells, int step) {
        // cells * step has to be W - 1 for the grid to reach from the first pixel centre to the
        // last: 7 * 9 = 63 and 1 * 63 = 63.
        std::vector<Vertex3D> mesh;
        auto vertex = [&](int i, int j) {
            // A vertex on a pixel centre makes the lit value of that pixel the vertex's own, with
            // nothing interpolated into it.
            const V3 p = ViewAt(0.5f + static_cast<float>(step * i), 0.5f + static_cast<float>(step * j));
            return Vertex3D{p.x, p.y, p.z, 0, 0, -1, 0xFFFFFFFF, 0xFFFFFFFF, 0.5f, 0.5f, 0, 0};
        };
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                // The square is split into the triangles a b c and b d c, which share the edge
                // from b to c and turn the same way. A mesh of 7 x 7 cells has 7 * 7 * 6 = 294
                // vertices.
                const Vertex3D a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i, j + 1), d = vertex(i + 1, j + 1);
                mesh.insert(mesh.end(), {a, b, c, b, d, c});
            }
        return mesh;
    }

    // Draws the mesh and compares the pixels (x, y) that `sampled` picks with the reference.
    template <class Sampled>
    void DrawAndCompare(const std::vector<LIGHT_PARAMS>& lights, const std::vector<Vertex3D>& mesh, Sampled sampled) {
        const float black[4] = {0, 0, 0, 0};
        D3D11Api_Context_ClearRenderTargetView(targetView_, black);
        ASSERT_EQ(Graphics_D3D11_GeneralBuffer_DrawVertices(VERTEX3D, D3D11_TOPOLOGY_TRIANGLELIST, mesh.data(),
                                                            static_cast<int>(mesh.size()), 1),
                  0);
        std::vector<uint8_t> bytes(W * H * 4);
        // Reads the target into rows of W * 4 bytes without gaps, which the index (y * W + x) * 4
        // below depends on.
        ASSERT_EQ(win::test::Direct3D11_LastDevice()->ReadTexture(target_->texture, 0, 0, Rect{0, 0, W, H}, bytes.data(),
                                                                  W * 4),
                  win::S_OK);
        int compared = 0, differing = 0, lit = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!sampled(x, y)) continue;
                // The reference is evaluated at the pixel's centre, where the device takes its
                // sample, and with the normal that Mesh gives its vertices.
                const V3 want = Reference(lights, ViewAt(x + 0.5f, y + 0.5f), V3{0, 0, -1});
                const uint8_t* got = &bytes[(y * W + x) * 4];
                const float expected[3] = {want.x, want.y, want.z};
                bool same = true;
                // The expected value is rounded to the nearest whole number before the difference
                // is taken. Alpha isn't compared.
                for (int c = 0; c < 3; ++c) same = same && std::abs(got[c] - std::lround(expected[c])) <= 2;
                ++compared;
                // Counts the pixels that are clearly not black, so that a dark picture can't pass
                // merely by agreeing with a dark reference.
                lit += got[0] + got[1] + got[2] > 60;
                // Only the first wrong pixel is described. The increment is reached just for wrong
                // pixels, so `differing` still counts them all for the check after the loop.
                if (!same && differing++ == 0)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(got[0]) << " " << int(got[1]) << " "
                                  << int(got[2]) << ", the lighting gives " << expected[0] << " " << expected[1] << " "
                                  << expected[2];
            }
        EXPECT_EQ(differing, 0) << "of " << compared << " pixels compared";
        EXPECT_GT(lit, compared / 2);  // the lights reach the quad
    }

    win::ID3D11Texture2D* target_ = nullptr;
    win::ID3D11RenderTargetView* targetView_ = nullptr;
    win::ID3D11Texture2D* white_ = nullptr;
    win::ID3D11ShaderResourceView* whiteView_ = nullptr;
    GRAPHICS_BACKEND backend_{};
    GRAPHICS_STATE saved_;
    int savedLightCount_ = 0;
    kovra_test::LogCapture quiet_;
};

}  // namespace

// Between the vertices the colours are interpolated and differ from the true lighting, so the
// comparison is made on the vertices alone.
TEST_F(D3D11Shader3DGpu, ThreeLightsLitPerVertexEqualTheLightingAtTheVertices) {
    const std::vector<LIGHT_PARAMS> lights = Lights(3);
    UseLights(lights);
    ASSERT_EQ(Graphics_D3D11_ShaderCode_Load3D(), 1);
    // The choice follows the lights that are set, so UseLights must run first. The range between
    // the two constants identifies the vertex-lit pair.
    ASSERT_LT(Graphics_D3D11_Shader3D_Choose().vertex, D3D11_3D_SHADOWMAP_PS);
    ASSERT_GE(Graphics_D3D11_Shader3D_Choose().vertex, D3D11_3D_VERTEXLIT_VS);  // the vertex-lit pair
    // With a step of 9 the columns 0, 9, ... 54 are compared and 63 is left out, which makes 7 * 7
    // = 49 pixels.
    constexpr int kStep = 9;
    // The mesh's vertices off its right and bottom edges, which no triangle owns.
    DrawAndCompare(lights, Mesh(7, kStep),
                   [](int x, int y) { return x % kStep == 0 && y % kStep == 0 && x < 7 * kStep && y < 7 * kStep; });
}

// The fourth light makes the renderer change to lighting per pixel.
TEST_F(D3D11Shader3DGpu, FourLightsLitPerPixelEqualTheLightingEverywhere) {
    const std::vector<LIGHT_PARAMS> lights = Lights(4);
    UseLights(lights);
    ASSERT_EQ(Graphics_D3D11_ShaderCode_Load3D(), 1);
    ASSERT_LT(Graphics_D3D11_Shader3D_Choose().vertex, D3D11_3D_PIXELLIT_PS);  // the pixel-lit pair
    // A single square with its corners on the outermost pixel centres. Colours interpolated from
    // four corners couldn't follow the spot's cone or the limited range of `near`, so agreement
    // inside shows that the lighting is done per pixel. The border is left out, and 62 * 62 = 3844
    // pixels are compared.
    DrawAndCompare(lights, Mesh(1, W - 1), [](int x, int y) { return x > 0 && y > 0 && x < W - 1 && y < H - 1; });
}

}  // namespace gputest
