// The Direct3D 9 renderer's device loss and its resource handles, on the recording back end: a
// device that is not reset is rebuilt in full, handle objects and pool entries are released and
// made again, and the byte code, shader-model, buffer and shadow-map rules of the handles.
#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Kernel/Kernel.h"

#include "Support/Direct3D9TestDevice.h"
#include "Support/EngineTest.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;
using namespace win;
namespace engine_test = Kovra::test;

namespace {

// The engine started on the software renderer, then a Direct3D 9 device of the recording back
// end made and its back end installed, as the renderer choice does once the back end is whole.
class D3D9DeviceLossTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setup_.recording = true;
        engine_test::Graphics_D3D9_Reset();
        win::test::SetLibraryMissing(u"d3d11.dll", true);
        win::test::Direct3D9_Configure(&setup_);
        ChangeWindowMode(1);
        std::string caption = "KovraD3D9Loss" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        ASSERT_EQ(Kovra_Init(), 0);
        ASSERT_EQ(Graphics_D3D9_CreateDeviceObjects(), 0);
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        engine_test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        Graphics_D3D9_Device_SetInitialState();
    }
    void TearDown() override {
        if (graph_ > 0) ReleaseGraph(graph_);
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_ReleaseHandleResources();
        Graphics_D3D9_ReleaseDeviceObjects();
        Graphics_D3D9_ShaderPackages_Close();
        Graphics_D3D9_StateCache_Reset();
        engine_test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        Kovra_Shutdown();
        ChangeWindowMode(0);
        win::test::ResetLibraryHooks();
        win::test::Direct3D9_Configure(nullptr);
        engine_test::Graphics_D3D9_Reset();
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
        EngineTest::TearDown();
    }
    win::test::Direct3D9Setup setup_;
    HANDLE_ID graph_ = -1;
};

// A device that answers DEVICENOTRESET is released to the library and started again: graph
// textures and pool entries come back, and the draw area and the four matrices are as before.
TEST_F(D3D9DeviceLossTest, ADeviceNotResetIsRebuiltInFull) {
    graph_ = CreateDrawableGraph(32, 16, 1);
    ASSERT_GT(graph_, 0);
    GRAPH_ENTRY* graph = Graphics_GetGraphEntry(graph_, 0);
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(graph->image, nullptr);
    auto* objects = static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
    ASSERT_NE(objects->texture, nullptr);
    const int entry = Graphics_D3D9_SurfacePool_Acquire(8, 8, D3DFMT_X8R8G8B8, 0);
    ASSERT_GE(entry, 0);
    ASSERT_EQ(Graphics_D3D9_SurfacePool_Return(entry, 0), 0);

    SetClipRectangle(4, 2, 40, 30);
    const RECT area = g_Graphics.drawArea;
    const MAT44D world = g_Graphics.world.d, view = g_Graphics.view.d, projection = g_Graphics.projection.d,
                 viewport = g_Graphics.viewport.d;
    g_D3D9.device->drawCalls = 12345;  // a mark the new device does not carry
    g_Lights.forceAll = 0;

    win::test::Direct3D9_Setup().cooperativeLevel = D3DERR_DEVICENOTRESET;
    ASSERT_EQ(Graphics_D3D9_Device_CheckLost(), 0);
    win::test::Direct3D9_Setup().cooperativeLevel = S_OK;

    ASSERT_NE(g_D3D9.device, nullptr);
    EXPECT_EQ(g_D3D9.device->drawCalls, 0u);
    EXPECT_EQ(g_Graphics.hardwareActive, 1);
    EXPECT_NE(objects->texture, nullptr);
    EXPECT_NE(g_D3D9SurfacePool.entries[entry].object, nullptr);
    EXPECT_EQ(g_D3D9SurfacePool.entries[entry].used, 1);
    EXPECT_EQ(g_Graphics.drawArea.left, area.left);
    EXPECT_EQ(g_Graphics.drawArea.bottom, area.bottom);
    EXPECT_EQ(std::memcmp(&g_Graphics.world.d, &world, sizeof world), 0);
    EXPECT_EQ(std::memcmp(&g_Graphics.view.d, &view, sizeof view), 0);
    EXPECT_EQ(std::memcmp(&g_Graphics.projection.d, &projection, sizeof projection), 0);
    EXPECT_EQ(std::memcmp(&g_Graphics.viewport.d, &viewport, sizeof viewport), 0);
    EXPECT_EQ(g_Lights.forceAll, 1);
    // The new device holds the draw area as its viewport again.
    EXPECT_EQ(g_D3D9.device->viewport.X, 4u);
    EXPECT_EQ(g_D3D9.device->viewport.Width, 36u);
}

// Releasing the handle objects empties the pool entries but keeps them used; a device that
// answers S_OK is left alone.
TEST_F(D3D9DeviceLossTest, ReleaseKeepsPoolEntriesUsedAndAHealthyDeviceStays) {
    const int entry = Graphics_D3D9_TexturePool_Acquire(0, 16, 16, 1, D3DFMT_A8R8G8B8, 0);
    ASSERT_GE(entry, 0);
    ASSERT_EQ(Graphics_D3D9_TexturePool_Return(entry, 0), 0);
    g_D3D9.device->drawCalls = 777;
    ASSERT_EQ(Graphics_D3D9_Device_CheckLost(), 0);
    EXPECT_EQ(g_D3D9.device->drawCalls, 777u);
    ASSERT_EQ(Graphics_D3D9_ReleaseHandleResources(), 0);
    EXPECT_EQ(g_D3D9TexturePool.entries[entry].used, 1);
    EXPECT_EQ(g_D3D9TexturePool.entries[entry].object, nullptr);
    ASSERT_EQ(Graphics_D3D9_RestoreResources(), 0);
    EXPECT_NE(g_D3D9TexturePool.entries[entry].object, nullptr);
}

// The device takes shader code without its size and reads the length from the code: code that
// the caller's size cuts short of that length is refused before the device would read past it.
TEST_F(D3D9DeviceLossTest, ShaderCodeShorterThanItsOwnLengthIsRefused) {
    static const char kText[] = "out vec4 oColor0; void main() { oColor0 = vec4(1.0); }";
    std::vector<uint8_t> container(win::gpu::SHADER_CODE_HEADER + sizeof kText);
    const int whole = static_cast<int>(
        win::gpu::ShaderCode_Wrap(win::gpu::ShaderStage::Pixel, kText, sizeof kText - 1, container.data()));
    const HANDLE_ID made = CreatePixelShaderFromMemory(container.data(), whole);
    ASSERT_GT(made, 0) << log().utf8();
    EXPECT_EQ(Handle_Entry_Delete(made), 0);
    for (int size : {whole - 1, whole - 8, 12, 4, 1}) {
        log().clear();
        EXPECT_EQ(CreatePixelShaderFromMemory(container.data(), size), -1) << size;
        EXPECT_NE(log().text().find(u"ピクセルシェーダーの作成に失敗しました"), std::u16string::npos) << size;
    }
}

class D3D9HandlesTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setup_.recording = true;
        ASSERT_EQ(kovra_test::D3D9_StartDevice(setup_, kovra_test::D3D9_WindowedParams(64, 32)), S_OK);
        savedFormats_ = g_D3D9Formats;
        g_D3D9Formats.formats[31] = D3DFMT_R32F;
        g_D3D9Formats.formats[D3D9_FORMAT_DEPTH32] = D3DFMT_D24X8;
    }
    void TearDown() override {
        g_D3D9Formats = savedFormats_;
        kovra_test::D3D9_StopDevice();
        TempDirTest::TearDown();
    }
    win::test::Direct3D9Setup setup_;
    D3D9_FORMAT_TABLE savedFormats_{};
};

// Byte code with FE FF at bytes 4-5 carries a constant table: its count at byte 24 and its
// descriptions from byte 40; without the mark, or too short, there is none.
TEST_F(D3D9HandlesTest, TheConstantTableIsFoundByItsCommentMark) {
    struct Case {
        const char* name;
        bool mark;
        int size;
        int count;
    };
    const Case cases[] = {{"marked", true, 64, 7}, {"unmarked", false, 64, 0}, {"too short", true, 32, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> code(static_cast<size_t>(c.size), 0);
        if (c.mark) code[4] = 0xFE, code[5] = 0xFF;
        if (c.size > 27) code[24] = 7;
        int count = -1;
        const uint8_t* descriptions = nullptr;
        Graphics_D3D9_Shader_ReadConstantTable(code.data(), c.size, &count, &descriptions);
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(descriptions, c.count ? code.data() + 40 : nullptr) << c.name;
    }
    // Our own containers never carry the mark.
    std::vector<uint8_t> container(64);
    win::gpu::ShaderCode_Wrap(win::gpu::ShaderStage::Pixel, "void main(){}", 13, container.data());
    int count = -1;
    const uint8_t* descriptions = nullptr;
    Graphics_D3D9_Shader_ReadConstantTable(container.data(), 64, &count, &descriptions);
    EXPECT_EQ(count, 0);
}

// Shader model 0 while programmable shaders are off, else from the adapter's versions.
TEST_F(D3D9HandlesTest, TheShaderModelFollowsTheSwitchAndTheAdapter) {
    const int saved = g_Graphics.programmableShaders;
    g_Graphics.programmableShaders = 0;
    win::test::Direct3D9_Setup().vertexShaderVersion = 0x300;
    win::test::Direct3D9_Setup().pixelShaderVersion = 0x300;
    EXPECT_EQ(Graphics_D3D9_QueryShaderModel(), 0);
    g_Graphics.programmableShaders = 1;
    EXPECT_EQ(Graphics_D3D9_QueryShaderModel(), 300);
    win::test::Direct3D9_Setup().pixelShaderVersion = 0x200;
    EXPECT_EQ(Graphics_D3D9_QueryShaderModel(), 200);
    win::test::Direct3D9_Setup().vertexShaderVersion = 0x101;
    win::test::Direct3D9_Setup().pixelShaderVersion = 0x104;
    EXPECT_EQ(Graphics_D3D9_QueryShaderModel(), 0);
    g_Graphics.programmableShaders = saved;
}

// A vertex-buffer write copies its elements into the range; 0 elements copy nothing, and a
// handle without a device buffer is left alone.
TEST_F(D3D9HandlesTest, AVertexBufferWriteFillsItsRange) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(D3D9Api_Device_CreateVertexBuffer_AnyThread(64, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &buffer, 0), 0);
    BUFFER_ENTRY entry{};
    entry.elementSize = 8;
    entry.elementCount = 8;
    entry.rendererBuffer = buffer;
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(Graphics_D3D9_VertexBuffer_Write(&entry, 2, bytes, 2), 0);
    EXPECT_EQ(std::memcmp(buffer->memory.data() + 16, bytes, 16), 0);
    EXPECT_EQ(buffer->memory[15], 0);
    EXPECT_EQ(buffer->memory[32], 0);
    ASSERT_EQ(Graphics_D3D9_VertexBuffer_Write(&entry, 0, bytes, 0), 0);
    EXPECT_EQ(buffer->memory[0], 0);
    EXPECT_FALSE(buffer->locked);
    ASSERT_EQ(Graphics_D3D9_Buffer_Release(&entry), 0);
    EXPECT_EQ(entry.rendererBuffer, nullptr);
    EXPECT_EQ(Graphics_D3D9_VertexBuffer_Write(&entry, 0, bytes, 1), 0);
    // Without a device the buffer creations answer -1 themselves.
    IDirect3DDevice9* device = g_D3D9.device;
    g_D3D9.device = nullptr;
    IDirect3DIndexBuffer9* none = nullptr;
    EXPECT_EQ(D3D9Api_Device_CreateIndexBuffer_AnyThread(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &none, 0), -1);
    g_D3D9.device = device;
}

// A shadow map is made as depth surface, texture and surface; one whose surface is missing (a
// half-made one) goes on to the surface instead of answering 0 with none; release goes in
// reverse order and nulls all three.
TEST_F(D3D9HandlesTest, AHalfMadeShadowMapGoesOnToItsSurface) {
    SHADOWMAP_ENTRY entry{};
    entry.width = 32;
    entry.height = 32;
    auto* o = reinterpret_cast<D3D9_SHADOWMAP_OBJECTS*>(entry.rendererRecord);
    ASSERT_EQ(Graphics_D3D9_ShadowMap_Create(&entry, 0), 0);
    ASSERT_NE(o->texture, nullptr);
    ASSERT_NE(o->surface, nullptr);
    ASSERT_NE(o->depth, nullptr);
    IDirect3DTexture9* texture = o->texture;
    o->surface->Release();
    o->surface = nullptr;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_Create(&entry, 0), 0);
    EXPECT_EQ(o->texture, texture);  // kept
    EXPECT_NE(o->surface, nullptr);
    ASSERT_EQ(Graphics_D3D9_ShadowMap_Release(&entry), 0);
    EXPECT_EQ(o->texture, nullptr);
    EXPECT_EQ(o->surface, nullptr);
    EXPECT_EQ(o->depth, nullptr);
    // Without a format for the role the creation fails and makes nothing.
    g_D3D9Formats.formats[31] = 0;
    EXPECT_EQ(Graphics_D3D9_ShadowMap_Create(&entry, 0), -1);
    EXPECT_EQ(o->depth, nullptr);
}

// The back end's light slot hands the engine's light record to the device member for member.
TEST_F(D3D9HandlesTest, TheLightSlotGivesTheDeviceTheEnginesLight) {
    GRAPHICS_BACKEND backend{};
    Graphics_D3D9_FillBackend(&backend);
    LIGHT_PARAMS light{};
    light.type = 2;
    light.diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    light.specular = {0.5f, 0.6f, 0.7f, 0.8f};
    light.ambient = {0.9f, 1.0f, 1.1f, 1.2f};
    light.position = {1, 2, 3};
    light.direction = {4, 5, 6};
    light.range = 7;
    light.falloff = 8;
    light.attenuation0 = 9;
    light.attenuation1 = 10;
    light.attenuation2 = 11;
    light.theta = 12;
    light.phi = 13;
    ASSERT_EQ(backend.Device_SetLight(3, &light), 0);
    const D3DLIGHT9& sent = g_D3D9Cache.lights[3];
    EXPECT_EQ(sent.Type, 2u);
    EXPECT_EQ(sent.Diffuse.g, 0.2f);
    EXPECT_EQ(sent.Specular.a, 0.8f);
    EXPECT_EQ(sent.Ambient.b, 1.1f);
    EXPECT_EQ(sent.Position.z, 3.0f);
    EXPECT_EQ(sent.Direction.x, 4.0f);
    const float tail[7] = {sent.Range, sent.Falloff, sent.Attenuation0, sent.Attenuation1, sent.Attenuation2,
                           sent.Theta, sent.Phi};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(tail[i], 7.0f + i) << i;
    EXPECT_EQ(backend.Device_SetLight(3, nullptr), -1);
}

// Slots without a shadow map give (0, 0, 0, -1) matrix rows and the parameters 1, 0 with every
// light shading by them.
TEST_F(D3D9HandlesTest, EmptyShadowMapSlotsFillTheirConstants) {
    ASSERT_EQ(Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants), 0);
    const HANDLE_ID saved[3] = {g_Graphics.shadowMapSlots[0], g_Graphics.shadowMapSlots[1], g_Graphics.shadowMapSlots[2]};
    for (HANDLE_ID& slot : g_Graphics.shadowMapSlots) slot = 0;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_UploadMatrices(), 0);
    ASSERT_EQ(Graphics_D3D9_ShadowMap_UploadParams(), 0);
    auto reg = [](int kind, int r) {
        return reinterpret_cast<const float*>(g_D3D9ShaderConstants.blocks[kind][0].values + r * 16);
    };
    for (int r = 44; r < 56; ++r) {
        const float* v = reg(D3D9_CONST_VERTEX_FLOAT, r);
        EXPECT_EQ(v[0], 0.0f);
        EXPECT_EQ(v[3], -1.0f) << r;
    }
    const float* params = reg(D3D9_CONST_PIXEL_FLOAT, 18);
    const float want[16] = {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(params[i], want[i]) << i;
    for (int i = 0; i < 3; ++i) g_Graphics.shadowMapSlots[i] = saved[i];
}

// The screen draws with the device's depth surface; a slot's render target for shader drawing
// needs programmable shaders, and an invalid graph clears the slot.
TEST_F(D3D9HandlesTest, TheScreenTakesTheDeviceDepthAndAnInvalidGraphClearsItsSlot) {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(D3D9Api_Device_CreateDepthStencilSurface_AnyThread(64, 32, D3DFMT_D24X8, 0, 0, FALSE, &depth, nullptr, 0),
              0);
    IDirect3DSurface9* savedDepth = g_D3D9.depthSurface;
    const HANDLE_ID savedTarget = g_Graphics.drawTargets[0], savedDepthTarget = g_Graphics.depthTarget;
    const int savedShaders = g_Graphics.programmableShaders;
    g_D3D9.depthSurface = depth;
    g_D3D9.depthWidth = 64;
    g_D3D9.depthHeight = 32;
    g_Graphics.drawTargets[0] = SCREEN_BACK;
    g_Graphics.depthTarget = SCREEN_BACK;
    ASSERT_EQ(Graphics_D3D9_ApplyDepthBuffer(), 0);
    EXPECT_EQ(g_D3D9.device->depthStencil, depth);

    g_Graphics.programmableShaders = 0;
    EXPECT_EQ(Graphics_D3D9_SetShaderRenderTarget(2, -1, 0), -1);
    g_Graphics.programmableShaders = 1;
    g_Graphics.drawTargets[2] = 12345;
    EXPECT_EQ(Graphics_D3D9_SetShaderRenderTarget(2, -1, 0), 0);
    EXPECT_EQ(g_Graphics.drawTargets[2], -1);
    EXPECT_EQ(g_D3D9.device->renderTargets[2], nullptr);

    D3D9Api_Device_SetDepthStencilSurface(nullptr);
    depth->Release();
    g_D3D9.depthSurface = savedDepth;
    g_Graphics.drawTargets[0] = savedTarget;
    g_Graphics.depthTarget = savedDepthTarget;
    g_Graphics.programmableShaders = savedShaders;
}

}  // namespace
