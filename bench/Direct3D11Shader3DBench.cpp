// The Direct3D 11 renderer's lit 3D draws on llvmpipe: the first 3D draw of a run (the 3D set
// expanded, its vertex-lit pair made and its GL program compiled and linked, then one triangle
// drawn), and a steady-state draw of 1,000 lit triangles (three lights, specular) through the
// general-purpose buffer. Each iteration ends with glFinish, so that the GPU's work is in it.
// The renderer stands on a GL context of its own window, put back as it was afterwards.
#include "BenchD3D11.h"
#include "BenchEngine.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shader3D.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GlImports.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <vector>

using namespace Kovra;

namespace {

// The GL window, the drawing objects' target and the engine's screen size all take this one size,
// so the three agree.
constexpr int kWidth = 256, kHeight = 256;

// Draw passes these to the renderer as raw VERTEX3D memory with just a pointer and a count, so the
// field order and the size (twelve 4-byte fields, 48 bytes) must match that vertex type.
struct Vertex3D {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse, specular;
    float u, v, u1, v1;
};

using bench::KeepCurrentContext;

bench::GlWindow& GlCore() { return bench::Bench_GlWindow(u"KovraD3D11Shader3DBench", u"3d", kWidth, kHeight); }

// The renderer's drawing objects on the GL device with a 256 x 256 target, a white texture and
// the lit 3D state; Down() releases everything.
struct Lit3D {
    bench::D3D11Drawing drawing;
    // The engine's light count is global and outlives the bench. Up saves it before its first
    // early return, so Down puts back the right value even after a failed Up.
    int savedLightCount = 0;
    win::ID3D11Texture2D* white = nullptr;
    win::ID3D11ShaderResourceView* whiteView = nullptr;

    // Brings up the device first, then the screen globals, the drawing objects, the texture and
    // the 3D state. A failure returns at once and undoes nothing, so the caller has to call Down
    // in that case too.
    bool Up() {
        savedLightCount = g_Lights.usedIndexCount;
        if (!drawing.StartDevice(GlCore().device)) return false;
        g_Graphics.vertexColorBgra = 1;
        g_Graphics.screenWidth = kWidth;
        g_Graphics.screenHeight = kHeight;
        g_Graphics.shadowMapsInUse = g_Graphics.shadowMapDrawing = 0;
        if (!drawing.MakeObjects(kWidth, kHeight)) return false;
        // One white texel leaves the lit colour unchanged when it is multiplied in, and with all
        // four bytes 0xFF the channel order does not matter. The row pitch of 4 is that single
        // texel.
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = desc.Height = 1;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = win::D3D11_BIND_SHADER_RESOURCE;
        const uint32_t texel = 0xFFFFFFFF;
        const win::D3D11_SUBRESOURCE_DATA data{&texel, 4, 0};
        // A nonzero result means failure, and the || keeps the view from being made of a texture
        // that does not exist.
        if (D3D11Api_Device_CreateTexture2D(&desc, &data, &white) ||
            D3D11Api_Device_CreateShaderResourceView(white, nullptr, &whiteView))
            return false;
        // With depth off, triangles drawn again at the same z = 5 cover those of the iteration
        // before, so the loops need no clear between draws.
        Graphics_D3D11_StateCache_SetDepthEnable(0);
        Graphics_D3D11_StateCache_SetCullMode(0);
        MAT44F identity;
        Math_Matrix_IdentityF(&identity);
        g_Graphics.view.f = identity;
        Graphics_D3D11_StateCache_SetWorldMatrix(identity);
        Graphics_D3D11_StateCache_SetViewMatrix(identity);
        // An orthographic projection: w stays 1, and the rim point (4, 0, 5) lands at (1, 0, 0.5),
        // on the edge of the clip volume. Being diagonal, the matrix reads the same by rows or by
        // columns.
        MAT44F projection{};
        projection.m[0][0] = projection.m[1][1] = 0.25f;
        projection.m[2][2] = 0.1f;
        projection.m[3][3] = 1.0f;
        Graphics_D3D11_StateCache_WriteProjectionConstants(projection);
        const MATERIAL_PARAMS material{{0.8f, 0.8f, 0.8f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.6f, 0.6f, 0.6f, 1}, {0, 0, 0, 0}, 12};
        Graphics_D3D11_StateCache_SetMaterial(material);
        Graphics_D3D11_StateCache_SetSpecularEnable(1);
        Graphics_D3D11_StateCache_SetLighting(1);
        LIGHT_PARAMS lights[3] = {};
        const int types[3] = {3, 2, 1};
        // The lights stand at x = -1, 0 and 1 with z = 2, nearer than the triangles at z = 5, and
        // point towards them along +z. Each gets the same range, attenuation and cone values
        // whatever its type.
        for (int i = 0; i < 3; ++i) {
            LIGHT_PARAMS& l = lights[i];
            l.type = types[i];
            l.diffuse = {0.4f, 0.4f, 0.4f, 1};
            l.specular = {0.3f, 0.3f, 0.3f, 1};
            l.position = {static_cast<float>(i) - 1.0f, 1.0f, 2.0f};
            l.direction = {0.2f, -0.3f, 1.0f};
            l.range = 30;
            l.falloff = 1;
            l.attenuation0 = 1;
            l.theta = 0.6f;
            l.phi = 1.2f;
            Graphics_D3D11_StateCache_SetLight(i, l);
            Graphics_D3D11_StateCache_LightEnable(i, 1);
        }
        // Matches the light indexes 0 to 2 enabled above through the state cache.
        g_Lights.usedIndexCount = 3;
        Graphics_D3D11_StateCache_SetPSShaderResources(0, 1, &whiteView);
        return true;
    }
    // Also cleans up after a failed Up, as the pointers start null. The view goes before its
    // texture, and both before the drawing objects. The pointers are not cleared, so call it once
    // for each Up.
    void Down() {
        if (whiteView) D3D11Api_ShaderResourceView_Release(whiteView);
        if (white) D3D11Api_Texture2D_Release(white);
        drawing.Down();
        g_Lights.usedIndexCount = savedLightCount;
    }
};

// `count` triangles of a fan of thin slices over the view, facing the camera.
std::vector<Vertex3D> Triangles(int count) {
    std::vector<Vertex3D> out;
    // Each slice has three vertices of its own, as a triangle list needs. Slice i ends at the
    // angle where slice i + 1 starts, so neighbours share an edge; with 1,000 slices each spans
    // 0.36 degrees.
    for (int i = 0; i < count; ++i) {
        const float a0 = 6.2831853f * static_cast<float>(i) / static_cast<float>(count);
        const float a1 = 6.2831853f * static_cast<float>(i + 1) / static_cast<float>(count);
        out.push_back({0, 0, 5, 0, 0, -1, 0xFFFFFFFF, 0, 0.5f, 0.5f, 0, 0});
        out.push_back({4 * std::cos(a0), 4 * std::sin(a0), 5, 0, 0, -1, 0xFFFFFFFF, 0, 0.5f, 0.5f, 0, 0});
        out.push_back({4 * std::cos(a1), 4 * std::sin(a1), 5, 0, 0, -1, 0xFFFFFFFF, 0, 0.5f, 0.5f, 0, 0});
    }
    return out;
}

// Returns 0 on success. The vertex count should be a multiple of three.
int Draw(const std::vector<Vertex3D>& vertices) {
    return Graphics_D3D11_GeneralBuffer_DrawVertices(VERTEX3D, D3D11_TOPOLOGY_TRIANGLELIST, vertices.data(),
                                                     static_cast<int>(vertices.size()), 1);
}

// One Lit3D serves all five iterations; what makes each draw a first one is freeing the 3D shader
// code before it. The clock starts after that, so the freeing is not in the time.
void BM_D3D11_First3DDraw(benchmark::State& state) {
    KeepCurrentContext keep;
    Lit3D lit;
    if (!lit.Up()) {
        lit.Down();
        return state.SkipWithError("no Direct3D 11 device");
    }
    const std::vector<Vertex3D> triangle = Triangles(1);
    for (auto _ : state) {
        Graphics_D3D11_ShaderCode_Free3D();  // the set expanded and its pair made again
        const auto t0 = std::chrono::steady_clock::now();
        const int drawn = Draw(triangle);
        win::gpu::gl::glFinish();
        const auto t1 = std::chrono::steady_clock::now();
        // Leaves the loop instead of returning, so that Down below still runs.
        if (drawn != 0) {
            state.SkipWithError("the 3D draw failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    lit.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_First3DDraw)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The draw before the loop pays for expanding and compiling the shaders and is the one whose
// result is checked; the timed draws find them ready.
void BM_D3D11_LitTriangles1000(benchmark::State& state) {
    KeepCurrentContext keep;
    Lit3D lit;
    if (!lit.Up()) {
        lit.Down();
        return state.SkipWithError("no Direct3D 11 device");
    }
    const std::vector<Vertex3D> triangles = Triangles(1000);
    if (Draw(triangles) != 0) {
        lit.Down();
        return state.SkipWithError("the 3D draw failed");
    }
    // Drains the first draw's GPU work, which would otherwise fall into the first timed iteration.
    win::gpu::gl::glFinish();
    for (auto _ : state) {
        Draw(triangles);
        win::gpu::gl::glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    lit.Down();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_LitTriangles1000)->Unit(benchmark::kMicrosecond);

}  // namespace
