// The 23 blend presets of the Direct3D 9 renderer's draw modes as the device blends them on
// llvmpipe, each against the CPU's formula of its factors and operation within 1 per channel.
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gputest {
namespace {

using namespace win;
using Kovra::D3D9_BLENDPRESET;
using Kovra::g_D3D9BlendPresets;
namespace d3d9test = win::test;

// Member order and size must match the vertex format set below: four position floats, then the
// packed colour, 20 bytes in all.
struct ColorVertex {
    float x, y, z, rhw;
    DWORD color;
};

// One factor of the blend equation for a channel (Direct3D 9 numbers).
double Factor(int factor, double src, double srcAlpha, double dst) {
    // Colour factors work per channel, so case 10 uses that channel's own destination value,
    // whereas 5 and 6 use the one source alpha for all three.
    switch (factor) {
        case 1: return 0;
        case 2: return 1;
        case 3: return src;
        case 5: return srcAlpha;
        case 6: return 1 - srcAlpha;
        case 10: return 1 - dst;
        default: return -1;  // not used by the presets
    }
}

// For each preset the target is cleared to the destination colour, covered with the source colour,
// copied to system memory and sampled at one pixel. The same numbers then go through the blend
// equation on the CPU.
TEST(Direct3D9BlendPresets, EveryPresetBlendsAsItsFormula) {
    ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
    d3d9test::Direct3D9Setup setup;
    setup.sharedDevice = Gl().device;
    d3d9test::Direct3D9_Configure(&setup);
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 8;
    p.BackBufferHeight = 8;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.Windowed = TRUE;
    IDirect3DDevice9Ex* device = nullptr;
    ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr, &device),
              S_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    IDirect3DSurface9* copy = nullptr;
    // Same size and format as the back buffer, as GetRenderTargetData requires; the copy in system
    // memory is what gets locked.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
    // 1 turns culling off, so the winding of the strip does not matter.
    device->SetRenderState(D3DRS_CULLMODE, 1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, 0);  // DIFFUSE
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, 2);  // SELECTARG1
    // Positions are already in pixels, so no matrices take part.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);

    // Packed as alpha, red, green, blue. The source alpha 0x90 is about 0.565, so factors 5 and 6
    // give different weights.
    const DWORD source = 0x9060C020, destination = 0xFF3080E0;
    const double sa = 0x90 / 255.0;
    const int src[3] = {0x60, 0xC0, 0x20}, dst[3] = {0x30, 0x80, 0xE0};
    for (int row = 0; row < 23; ++row) {
        const D3D9_BLENDPRESET& preset = g_D3D9BlendPresets[row];
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, destination, 1.0f, 0), S_OK);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, preset.blendEnable ? 1 : 0);
        // Factors left from an earlier row have no effect while blending is off.
        if (preset.blendEnable) {
            device->SetRenderState(D3DRS_SRCBLEND, static_cast<DWORD>(preset.srcBlend));
            device->SetRenderState(D3DRS_DESTBLEND, static_cast<DWORD>(preset.destBlend));
            device->SetRenderState(D3DRS_BLENDOP, static_cast<DWORD>(preset.blendOp));
        }
        const ColorVertex v[4] = {{0, 0, 0, 1, source}, {8, 0, 0, 1, source}, {0, 8, 0, 1, source}, {8, 8, 0, 1, source}};
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), S_OK);
        ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        uint32_t got;
        // Pixel (3, 3) lies inside the quad. Rows are stepped by Pitch, which may exceed 8 * 4
        // bytes.
        std::memcpy(&got, static_cast<uint8_t*>(locked.pBits) + 3 * locked.Pitch + 3 * 4, 4);
        copy->UnlockRect();
        for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            // Without blending the source simply replaces the cleared colour.
            double want = src[c];
            if (preset.blendEnable) {
                const double s = src[c] / 255.0, d = dst[c] / 255.0;
                const double fs = Factor(preset.srcBlend, s, sa, d), fd = Factor(preset.destBlend, s, sa, d);
                // A preset with a factor that Factor does not know yields -1 and stops here
                // instead of being compared with a wrong formula.
                ASSERT_GE(fs, 0) << row;
                ASSERT_GE(fd, 0) << row;
                // Operation 3 subtracts the source from the destination; other operations are
                // computed as a sum. With factors 5 and 6, red is 96 * 0.565 + 48 * 0.435, about
                // 75.
                const double sum = preset.blendOp == 3 ? d * fd - s * fs : s * fs + d * fd;
                // The target saturates: with both factors 1, blue would be 32 + 224 = 256 and is
                // held at 255.
                want = std::clamp(sum, 0.0, 1.0) * 255.0;
            }
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), want, 1.0) << "preset " << row << " channel " << c;
        }
    }
    // Everything created above is released before the live object count is expected to be 0.
    copy->Release();
    back->Release();
    device->Release();
    d3d->Release();
    d3d9test::Direct3D9_Configure(nullptr);
    EXPECT_EQ(d3d9test::Direct3D9_LiveObjects(), 0);
}

}  // namespace
}  // namespace gputest
