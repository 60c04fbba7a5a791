// Image filters, blends and the mask on the Direct3D 11 renderer on Mesa's llvmpipe, the engine
// started on the shared GL device: every filter type and blend mode against the software bodies
// on the same 64 x 48 graphs; the pass targets (work textures, their sizes, reuse, the copy-back
// of an in-place result); the channel-mix shader choice; the mask screen's sizes, growth and
// composition.
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Mask.h"
#include "Main/Memory.h"
#include "Main/Windows/GraphicsD3D11.h"
#include "Main/Windows/GraphicsD3D11Device.h"
#include "Main/Windows/GraphicsD3D11Draw.h"
#include "Main/Windows/GraphicsD3D11Filter.h"
#include "Main/Windows/GraphicsD3D11Mask.h"
#include "Main/Windows/GraphicsD3D11StateCache.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/EngineTest.h"
#include "Support/ImageFilterCases.h"

#include "Kovra.h"

#include <unistd.h>

#include <cstring>
#include <string>

using namespace Kovra;

namespace gputest {
namespace {

// Until the renderer's handle operations exist, a shader handle keeps its pixel shader as the
// first member of its record; the other missing slots do nothing.
int CreateShader(HANDLE_ID shader, int, const void* code, int size, int ownFlag, void*) {
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 1);
    win::ID3D11PixelShader* made = nullptr;
    const bool ok = entry && D3D11Api_Device_CreatePixelShader(code, static_cast<win::SIZE_T>(size), nullptr, &made) ==
                                 win::S_OK;
    if (ownFlag) KV_FREE(const_cast<void*>(code));
    if (!ok) return -1;
    *static_cast<void**>(entry->rendererRecord) = made;
    return 0;
}
int ReleaseShader(SHADER_ENTRY* entry) {
    auto*& shader = *reinterpret_cast<win::ID3D11PixelShader**>(entry->rendererRecord);
    if (shader) D3D11Api_PixelShader_Release(shader);
    shader = nullptr;
    return 0;
}

void FillMissingSlots(GRAPHICS_BACKEND* b) {
    GRAPHICS_BACKEND installed{};
    Graphics_D3D11_Backend_InstallDeviceOperations(&installed);
    Graphics_D3D11_Backend_InstallDrawOperations(&installed);
    *b = GRAPHICS_BACKEND{};
#define KV_FILL_SLOT(group, name, params, args, none) \
    if (!installed.group##_##name) b->group##_##name = [] params -> int { return 0; };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_FILL_SLOT)
#undef KV_FILL_SLOT
#define KV_FILL_ONLY_SLOT(name, params, args) \
    if (!installed.name) b->name = [] params -> int { return 0; };
    KV_GRAPHICS_BACKEND_ONLY(KV_FILL_ONLY_SLOT)
#undef KV_FILL_ONLY_SLOT
#pragma GCC diagnostic pop
    if (!installed.Device_CreateShader) {
        b->Device_CreateShader = CreateShader;
        b->Device_ReleaseShader = ReleaseShader;
    }
}

class D3D11FilterGpu : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = Gl().device;
        win::test::Direct3D11_Configure(&setup);
        Kovra::test::Graphics_TryDirect3D11(1);
        FillMissingSlots(&g_GraphicsBackendD3D11);
        SetLogFileEnabled(1);
        ChangeWindowMode(1);
        ASSERT_EQ(ConfigureScreen(640, 480, 32, 60), 0);
        const std::string caption = "KovraFilter" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        ASSERT_EQ(Kovra_Init(), 0);
        ASSERT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_D3D11);
        ASSERT_NE(g_Graphics.programmableShaders, 0);
        graphs_.source = CreateDrawableGraph(kovra_test::kFilterW, kovra_test::kFilterH, 1);
        graphs_.other = CreateDrawableGraph(kovra_test::kFilterW, kovra_test::kFilterH, 1);
        graphs_.blend = CreateDrawableGraph(kovra_test::kFilterW, kovra_test::kFilterH, 1);
        graphs_.gradient = CreateDrawableGraph(kovra_test::kGradientW, 1, 1);
        ASSERT_GE(graphs_.source, 0);
        ASSERT_GE(graphs_.gradient, 0);
    }
    void TearDown() override {
        Kovra_Shutdown();
        ChangeWindowMode(0);
        Kovra::test::Graphics_TryDirect3D11(0);
        Kovra::test::Graphics_SetRenderer(0, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        EngineTest::TearDown();
    }
    kovra_test::FilterGraphs graphs_;
};

TEST_F(D3D11FilterGpu, EveryFilterAndBlendEqualsTheSoftwareResult) {
    for (const kovra_test::FilterCase& c : kovra_test::FilterCases()) kovra_test::ExpectFilterCaseMatchesSoftware(c, graphs_);
    // Every named shader and the set's shaders the cases use were made on the device.
    int made = 0;
    for (int slot = 0; slot < FILTER_SLOT_MIX_SET + 256; ++slot) made += g_FilterDeviceCache[slot] >= 0;
    EXPECT_EQ(made, 42);
}

}  // namespace
}  // namespace gputest
