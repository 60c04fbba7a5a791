/*
 * Checks two sides of the state cache: what it remembers in g_D3D11StateCache and what really
 * reaches the context. A test makes textures and views through the fixture, passes them to the
 * cache's setters and then compares the kept values with the draw state of the device. The two may
 * differ on purpose, as when colour targets of unequal size are kept but not sent. The cache and
 * the device are globals, so SetUp must start the device before the cache is initialised, and
 * TearDown must give everything back before the next test.
 */
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Kovra;

namespace {

// The state cache's bindings over a device of the recording back end; what the context sends is
// read from the GPU core's draw state.
class D3D11BindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counts are global and outlive a test, so each test starts them at zero.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        setup_.recording = true;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup_), win::S_OK);
        Graphics_D3D11_StateCache_Initialize();
    }
    // The test's own views and textures go first, then the objects of the engine, and only then is
    // the test configuration withdrawn.
    void TearDown() override {
        ReleaseMade();
        Graphics_D3D11_Shutdown_ReleaseObjects();
        win::test::Direct3D11_Configure(nullptr);
    }
    // Runs the releases in list order. Emptying the list afterwards lets a test call this itself
    // and TearDown call it again without a second release of the same object.
    void ReleaseMade() {
        for (auto& release : releases_) release();
        releases_.clear();
    }
    // Refers to the live state of the device, not to a snapshot, so each check sees the effect of
    // the calls made just before it.
    const win::gpu::DrawState& Sent() { return win::test::Direct3D11_LastDevice()->State(); }

    win::ID3D11Texture2D* Texture(win::UINT width, win::UINT height, bool depth) {
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = depth ? win::DXGI_FORMAT_D16_UNORM : win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        // The | binds tighter than the ?:, so a colour texture gets both flags and can serve
        // Target as well as Resource, while a depth texture gets the depth flag alone.
        desc.BindFlags = depth ? win::D3D11_BIND_DEPTH_STENCIL : win::D3D11_BIND_RENDER_TARGET | win::D3D11_BIND_SHADER_RESOURCE;
        win::ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &texture), win::S_OK);
        releases_.push_back([texture] { D3D11Api_Texture2D_Release(texture); });
        return texture;
    }
    // The view type has to be named by the caller, since it can't be deduced from the two
    // functions. The null description asks Direct3D for the default view of the texture.
    template <class View, class Create, class Release>
    View* Make(win::ID3D11Texture2D* texture, Create create, Release release) {
        View* view = nullptr;
        EXPECT_EQ(create(texture, nullptr, &view), win::S_OK);
        // Textures are appended and views put in front, so the list stays in the right order even
        // when a test makes a texture after a view.
        releases_.insert(releases_.begin(), [view, release] { release(view); });  // views before textures
        return view;
    }
    win::ID3D11RenderTargetView* Target(win::ID3D11Texture2D* t) {
        return Make<win::ID3D11RenderTargetView>(t, D3D11Api_Device_CreateRenderTargetView,
                                                 D3D11Api_RenderTargetView_Release);
    }
    win::ID3D11DepthStencilView* Depth(win::ID3D11Texture2D* t) {
        return Make<win::ID3D11DepthStencilView>(t, D3D11Api_Device_CreateDepthStencilView,
                                                 D3D11Api_DepthStencilView_Release);
    }
    win::ID3D11ShaderResourceView* Resource(win::ID3D11Texture2D* t) {
        return Make<win::ID3D11ShaderResourceView>(t, D3D11Api_Device_CreateShaderResourceView,
                                                   D3D11Api_ShaderResourceView_Release);
    }

    win::test::Direct3D11Setup setup_;
    std::vector<std::function<void()>> releases_;
    kovra_test::LogCapture quiet_;
};

}  // namespace

TEST_F(D3D11BindingsTest, ADepthTargetOfAnotherSizeLeavesTheColourTargetBoundWithoutDepth) {
    win::ID3D11Texture2D* screen = Texture(64, 32, false);
    win::ID3D11Texture2D* small = Texture(32, 16, false);
    win::ID3D11Texture2D* bigDepth = Texture(128, 64, true);
    win::ID3D11Texture2D* fittingDepth = Texture(32, 16, true);
    win::ID3D11RenderTargetView* screenView = Target(screen);
    win::ID3D11RenderTargetView* smallView = Target(small);
    win::ID3D11DepthStencilView* bigDepthView = Depth(bigDepth);

    ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(screen, screenView, 0), 0);
    EXPECT_EQ(Sent().colors[0].texture, screen->texture);
    EXPECT_EQ(Sent().viewport.width, 64.0f);  // slot 0 sets the viewport to its size
    EXPECT_EQ(Sent().viewport.height, 32.0f);

    // The smaller target with the larger depth target: drawing goes to the smaller target.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetDepthStencilTarget(bigDepth, bigDepthView), 0);
    // The depth target is 128 x 64 and the colour target 32 x 16. The mismatch is no error: the
    // setter answers 0 and the depth is merely left out of what is sent.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(small, smallView, 0), 0);
    EXPECT_EQ(Sent().colors[0].texture, small->texture);
    EXPECT_EQ(Sent().depth.texture, nullptr);
    EXPECT_EQ(Sent().viewport.width, 32.0f);
    // At 32 x 16 this one equals the colour target in slot 0, so it is sent at once without
    // setting the colour target again.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetDepthStencilTarget(fittingDepth, Depth(fittingDepth)), 0);
    EXPECT_EQ(Sent().depth.texture, fittingDepth->texture);

    // Colour targets of two sizes are kept but not sent.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(screen, screenView, 1), 0);
    // Slot 0 holds 32 x 16 and slot 1 now 64 x 32. The setter still answers 0 and keeps the new
    // target, but the context stays with the one target sent before; only the explicit bind
    // reports the conflict with -1.
    EXPECT_EQ(g_D3D11StateCache.targetTexture[1], screen);
    EXPECT_EQ(Sent().colorCount, 1);
    EXPECT_EQ(Graphics_D3D11_StateCache_BindRenderTargets(), -1);
    // Direct3D 11 has eight colour target slots, 0 to 7, so 8 is the first index out of range.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(screen, screenView, 8), -1);

    // The teardown forgets every kept binding.
    ReleaseMade();
    Graphics_D3D11_Shutdown_ReleaseObjects();
    EXPECT_EQ(g_D3D11StateCache.targetTexture[0], nullptr);
    EXPECT_EQ(g_D3D11StateCache.targetTexture[1], nullptr);
    EXPECT_EQ(g_D3D11StateCache.depthView, nullptr);
    // The array has an entry past those of the colour slots, and its size must be cleared too.
    EXPECT_EQ(g_D3D11StateCache.targetDesc[D3D11_RENDER_TARGET_SLOTS].Width, 0u);
}

TEST_F(D3D11BindingsTest, BindingsAreSentOnlyWhenTheyDifferOrAreForced) {
    win::ID3D11Texture2D* texture = Texture(16, 16, false);
    win::ID3D11ShaderResourceView* view = Resource(texture);
    ASSERT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), 0);
    // Any live constant buffer would do here; the standard set just provides them ready made.
    win::ID3D11Buffer* cb = g_D3D11StandardCBuffers[1]->buffer;

    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(2, 1, &view), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSConstantBuffers(1, 1, &cb), 0);
    EXPECT_EQ(Sent().textures[2], texture->texture);
    // The uniforms of both stages share one array, in which the pixel stage's slot 1 lies at
    // PIXEL_UNIFORM_BASE + 1.
    EXPECT_NE(Sent().uniforms[win::gpu::PIXEL_UNIFORM_BASE + 1], nullptr);
    // Behind the cache's back the context loses both; the same values again send nothing ...
    win::ID3D11ShaderResourceView* noView = nullptr;
    win::ID3D11Buffer* noBuffer = nullptr;
    // These calls bypass the cache, which goes on believing that the view and the buffer are
    // bound. A null left in the context after the next setters therefore proves that they sent
    // nothing.
    D3D11Api_Context_PSSetShaderResources(2, 1, &noView);
    D3D11Api_Context_PSSetConstantBuffers(1, 1, &noBuffer);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(2, 1, &view), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSConstantBuffers(1, 1, &cb), 0);
    EXPECT_EQ(Sent().textures[2], nullptr);
    EXPECT_EQ(Sent().uniforms[win::gpu::PIXEL_UNIFORM_BASE + 1], nullptr);
    // ... unless forced.
    g_D3D11StateCache.force = 1;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(2, 1, &view), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSConstantBuffers(1, 1, &cb), 0);
    // Left at 1, the flag would make the later setters send unchanged values as well.
    g_D3D11StateCache.force = 0;
    EXPECT_EQ(Sent().textures[2], texture->texture);
    EXPECT_NE(Sent().uniforms[win::gpu::PIXEL_UNIFORM_BASE + 1], nullptr);

    // Ranges past the slots are refused.
    win::ID3D11Buffer* two[2] = {cb, cb};
    // Slots 13 and 14 are asked for, but Direct3D 11 has 14 constant buffer slots per stage, the
    // last being 13. Likewise 127 + 2 goes past the 128 resource slots.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetVSConstantBuffers(13, 2, two), -1);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(127, 2, &view), -1);

    // A vertex buffer unchanged answers 0 even without a device, a new one -1.
    win::ID3D11Buffer* vertices = g_D3D11StandardCBuffers[2]->buffer;
    ASSERT_EQ(Graphics_D3D11_StateCache_SetVertexBuffer(vertices, 28), 0);
    EXPECT_EQ(Sent().vertexStride, 28u);
    win::ID3D11Device* device = g_D3D11.device;
    g_D3D11.device = nullptr;
    // Buffer and stride match the kept ones, so the comparison answers before the device is
    // needed. The null buffer below is a change and does need it.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetVertexBuffer(vertices, 28), 0);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0), -1);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetPrimitiveTopology(4), -1);
    g_D3D11.device = device;
    // Freed constant buffers leave the slots that held them.
    Graphics_D3D11_CBuffer_FreeStandardSet();
    // A pointer left here could equal the address of a buffer created later, and the comparison
    // would then take that new buffer for one already bound.
    for (win::ID3D11Buffer* kept : g_D3D11KeptPSConstantBuffers) EXPECT_EQ(kept, nullptr);
}
