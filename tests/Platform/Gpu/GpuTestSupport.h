// The one GL device of the GPU test binary: a hidden engine-style window on SDL's offscreen
// driver (EGL, Mesa's llvmpipe) and its device, made once for every test of the process.
#pragma once

#include "Platform/Gpu/GlBackend.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Gpu/GpuTestShaders.h"
#include "Platform/User/User.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gputest {

using namespace win::gpu;

struct GlDevice {
    win::HWND window = nullptr;
    Device* device = nullptr;
};

inline GlDevice& Gl() {
    static GlDevice gl = [] {
        GlDevice g;
        win::WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = win::DefWindowProcW;
        c.lpszClassName = u"KovraGpuTest";
        win::RegisterClassExW(&c);
        g.window = win::CreateWindowExW(0, c.lpszClassName, u"gpu", win::WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                                        nullptr, nullptr);
        if (g.window && CreateGlDevice(g.window, &g.device) < 0) g.device = nullptr;
        return g;
    }();
    return gl;
}

// A released-on-scope-exit reference.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// Vertex of the test shaders: clip position, colour bytes B, G, R, A, texture coordinates.
struct TestVertex {
    float x, y, z, w;
    uint32_t color;  // 0xAARRGGBB
    float u, v;
};
static_assert(sizeof(TestVertex) == 28);

inline const VertexElement kTestLayout[3] = {
    {Semantic::Position0, VertexFormat::Float4, 0},
    {Semantic::Color0, VertexFormat::UByte4NormBgra, 16},
    {Semantic::TexCoord0, VertexFormat::Float2, 20},
};

// The test shaders of the generated package, made on the device.
struct TestShaders {
    Ref<Shader> vs, colorPs, texturePs;
    Ref<InputLayout> layout;
    explicit TestShaders(Device* d) {
        const GpuTestShaderCode& v = GpuTestShaders_Get(GPUTEST_SHADER_VS);
        const GpuTestShaderCode& c = GpuTestShaders_Get(GPUTEST_SHADER_PS_COLOR);
        const GpuTestShaderCode& t = GpuTestShaders_Get(GPUTEST_SHADER_PS_TEXTURE);
        EXPECT_EQ(d->CreateShader(ShaderStage::Vertex, v.code, v.size, &vs), win::S_OK);
        EXPECT_EQ(d->CreateShader(ShaderStage::Pixel, c.code, c.size, &colorPs), win::S_OK);
        EXPECT_EQ(d->CreateShader(ShaderStage::Pixel, t.code, t.size, &texturePs), win::S_OK);
        EXPECT_EQ(d->CreateInputLayout(kTestLayout, 3, &layout), win::S_OK);
    }
};

// Two triangles covering clip x0..x1, y0..y1 (y up), texture corners u0 v0 at the top left.
inline void Quad(TestVertex* out, float x0, float y0, float x1, float y1, uint32_t color, float z = 0.5f) {
    const TestVertex tl{x0, y1, z, 1, color, 0, 0}, tr{x1, y1, z, 1, color, 1, 0}, bl{x0, y0, z, 1, color, 0, 1},
        br{x1, y0, z, 1, color, 1, 1};
    const TestVertex v[6] = {tl, tr, bl, bl, tr, br};
    std::memcpy(out, v, sizeof v);
}

}  // namespace gputest
