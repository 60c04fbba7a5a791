/*
 * Checks the device calls and cached state that the Direct3D 11 presentation code produces, on a
 * device that records calls. Every test gets a newly started device; those about swap chains also
 * open a window. A test calls the renderer, then compares the recorded log, call counts or fields
 * of the global state with the expected ones. Creation failures are provoked by telling the
 * recording to fail the next call of one kind. The globals are shared by the tests, so set-up
 * brings them to a known state and tear-down stops the device before resetting them.
 */
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/Device.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/User/User.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovra;
using win::gpu::Call;

namespace {

// A recording device with the format choice made and, for the swap-chain tests, a window.
class D3D11PresentTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The counts are compared as absolute numbers later on, so they have to start at 0 in each
        // test.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        saved_ = new GRAPHICS_STATE(g_Graphics);
        savedMinimised_ = g_Window.minimised;
        savedWindowMode_ = g_Window.windowMode;
        // Window mode: a full-screen mode left by an earlier start would add a sub back buffer.
        g_Window.windowMode = 1;
        // Has to be set before the device starts, because the recording is fetched from that
        // device below.
        setup_.recording = true;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup_), win::S_OK);
        g_D3D11.presentSlot = 0;
        g_Graphics.screenMultisampleCount = 1;
        Graphics_D3D11_StateCache_Initialize();
        ASSERT_EQ(Graphics_D3D11_ChooseFormats(), 0);
        // Belongs to the device and isn't freed here. It is of no use once tear-down has stopped
        // the device.
        recording_ = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    }
    void TearDown() override {
        // The device is stopped while the cache and the swap-chain slots still describe it; the
        // assignments that follow just set values back.
        kovra_test::D3D11_StopDevice();
        // The cache and the draw mode as at load, for the tests that follow.
        static const D3D11_DEVICE_STATE_CACHE kCacheAtLoad{};
        g_D3D11StateCache = kCacheAtLoad;
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        // The value at load is -1, which the zeroing on the line before doesn't give.
        g_D3D11DrawMode.alphaTestMode = -1;
        // Null in the tests that open no swap chain. The window goes after the device, so that it
        // outlives the swap chain that shows in it.
        if (window_) win::DestroyWindow(window_);
        g_Graphics = *saved_;
        delete saved_;
        g_Window.minimised = savedMinimised_;
        g_Window.windowMode = savedWindowMode_;
        TempDirTest::TearDown();
    }
    // A swap chain of its own window in `slot`, its buffer `width` x `height`.
    void OpenSwapChain(int slot, int width, int height) {
        // Runs once for each test that needs a window. The result of the registration isn't
        // checked: a class of the same name left by an earlier test serves just as well, and a
        // real failure shows in the check of the window.
        win::WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = win::DefWindowProcW;
        c.lpszClassName = u"KovraD3D11PresentTest";
        win::RegisterClassExW(&c);
        // A popup has no frame, so its client area is the full width x height and matches the
        // buffer.
        window_ = win::CreateWindowExW(0, c.lpszClassName, u"present", win::WS_POPUP, 0, 0, width, height, nullptr,
                                       nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        win::DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = static_cast<win::UINT>(width);
        desc.BufferDesc.Height = static_cast<win::UINT>(height);
        desc.BufferDesc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        // Both uses are named because the buffer gets a target view as well as a shader view.
        desc.BufferUsage = win::DXGI_USAGE_SHADER_INPUT | win::DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.OutputWindow = window_;
        desc.Windowed = win::TRUE;
        D3D11_SWAPCHAIN_ENTRY& entry = g_D3D11SwapChains[slot];
        ASSERT_EQ(win::D3D11_CreateSwapChain(g_D3D11.device, &desc, &entry.swapChain), win::S_OK);
        entry.desc = desc;
        // Needs entry.swapChain, and fills in the buffer, its description and its views.
        ASSERT_EQ(Graphics_D3D11_SwapChain_GetBufferViews(slot), 0);
        // The slot is marked used and counted last. A failed check above returns first and leaves
        // it unmarked.
        entry.used = 1;
        ++g_D3D11SwapChainCount;
    }

    win::test::Direct3D11Setup setup_;
    // Not owned; taken from the running device in SetUp.
    win::gpu::RecordingBackend* recording_ = nullptr;
    GRAPHICS_STATE* saved_ = nullptr;
    int savedMinimised_ = 0;
    int savedWindowMode_ = 0;
    win::HWND window_ = nullptr;
    kovra_test::LogCapture quiet_;
};

}  // namespace

TEST_F(D3D11PresentTest, AResizedBufferIsBoundAgainWhereTheOldOneWas) {
    OpenSwapChain(0, 64, 32);
    D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[0];
    // Place 2 rather than 0, so that the test shows that the resize finds the place where the old
    // buffer was bound instead of binding the new one to the first.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(slot.buffer, slot.targetView, 2), 0);
    ASSERT_EQ(Graphics_D3D11_SwapChain_Resize(0, 80, 48), 0);
    EXPECT_EQ(slot.bufferDesc.Width, 80u);
    EXPECT_EQ(slot.bufferDesc.Height, 48u);
    // slot.buffer is read after the resize, so this compares the cache with the new buffer. Place
    // 0 was empty before and has to stay so.
    EXPECT_EQ(g_D3D11StateCache.targetTexture[2], slot.buffer);
    EXPECT_EQ(g_D3D11StateCache.targetView[2], slot.targetView);
    EXPECT_EQ(g_D3D11StateCache.targetView[0], nullptr);
    // A slot number out of range is refused with -1.
    EXPECT_EQ(Graphics_D3D11_SwapChain_Resize(256, 80, 48), -1);
}

TEST_F(D3D11PresentTest, PresentFollowsTheVerticalBlankSettingAndSkipsAMinimisedWindow) {
    OpenSwapChain(0, 64, 32);
    g_Window.clientRect = win::RECT{0, 0, 64, 32};
    // Picks the Present records from the whole log and cuts away what precedes "interval", so that
    // the other details don't matter. A record without that word would make substr throw, which
    // fails the test.
    const auto presents = [&] {
        std::vector<std::string> lines;
        for (const auto& record : win::gpu::Recording_Log(recording_))
            if (record.call == Call::Present) lines.push_back(record.detail.substr(record.detail.find("interval")));
        return lines;
    };
    // The setting is the reverse of the interval: 1, don't wait, gives interval 0, and 0 gives
    // interval 1.
    g_Graphics.noVSyncWait = 1;
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    g_Graphics.noVSyncWait = 0;
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    EXPECT_EQ(presents(), (std::vector<std::string>{"interval 0", "interval 1"}));
    // Minimised: no present, and the buffers keep their size although the client area is empty.
    g_Window.minimised = 1;
    g_Window.clientRect = win::RECT{0, 0, 0, 0};
    ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
    // Still the two presents from before: the call for the minimised window reports success but
    // shows nothing.
    EXPECT_EQ(presents().size(), 2u);
    EXPECT_EQ(g_D3D11SwapChains[0].bufferDesc.Width, 64u);
    EXPECT_EQ(g_D3D11SubBackBuffer.texture, nullptr);
    // Without a device there is nothing to present.
    Graphics_D3D11_Shutdown_ReleaseObjects();
    // Comes last, because the device objects are gone after the shutdown.
    EXPECT_EQ(Graphics_D3D11_PresentFrame(), -1);
}

// A screen shown at the buffer's size goes onto it as a copy, with no draw; a scaled one is not
// copied.
TEST_F(D3D11PresentTest, AnUnscaledScreenIsCopiedOntoTheBufferAndAScaledOneIsNot) {
    OpenSwapChain(0, 64, 32);
    // The client area and the buffer stay 64 x 32 in all three rounds. At scale 2 the picture
    // would be 128 x 64, larger than the buffer; at 0.5 it is 32 x 16 and covers a quarter of it.
    g_Window.clientRect = win::RECT{0, 0, 64, 32};
    g_Graphics.noVSyncWait = 1;
    g_Graphics.screenWidth = 64;
    g_Graphics.screenHeight = 32;
    ASSERT_EQ(Graphics_D3D11_SimpleTransfer_Initialize(), 0);
    ASSERT_EQ(Graphics_D3D11_SubBackBuffer_Create(), 0);
    for (const double scale : {1.0, 2.0, 0.5}) {
        g_Window.scaleX = g_Window.scaleY = scale;
        // The recording counts from the start of the device, so each round takes its own starting
        // values and looks at the difference.
        const int copies = win::gpu::Recording_Count(recording_, Call::CopyRect);
        const int draws = win::gpu::Recording_Count(recording_, Call::Draw);
        ASSERT_EQ(Graphics_D3D11_PresentFrame(), 0);
        EXPECT_EQ(win::gpu::Recording_Count(recording_, Call::CopyRect) - copies, scale == 1 ? 1 : 0) << scale;
        // Draws are checked for the unscaled round alone. For the scaled ones the absence of a
        // copy is what is tested.
        if (scale == 1) { EXPECT_EQ(win::gpu::Recording_Count(recording_, Call::Draw), draws); }
    }
    // TearDown restores only the minimised flag and the window mode of g_Window, so the scale is
    // put back here for the tests that follow.
    g_Window.scaleX = g_Window.scaleY = 1;
}

// Calls the same initialisation three times. Each call must carry on from what the one before
// managed to create, without making those states a second time.
TEST_F(D3D11PresentTest, AFailedSimpleTransferStateLogsItsLineAndALaterCallMakesTheRest) {
    // The first state, the copy blend, fails: nothing else is tried.
    win::gpu::Recording_FailNext(recording_, Call::CreateState, win::E_OUTOFMEMORY);
    {
        // Each call has a capture in its own block, so that the text compared is that of this call
        // alone.
        kovra_test::LogCapture capture;
        EXPECT_EQ(Graphics_D3D11_SimpleTransfer_Initialize(), -1);
        EXPECT_EQ(capture.utf8(), "画像の単純転送処理の初期化... 単純転送用の ID3D11BlendState の作成に失敗しました\n");
    }
    // The second blend is still missing, which shows that the first failure ended the call.
    EXPECT_EQ(g_D3D11SimpleTransfer.alphaBlend, nullptr);
    // Both blends are made, then the point sampler fails.
    win::gpu::Recording_FailNext(recording_, Call::CreateSampler, win::E_OUTOFMEMORY);
    {
        kovra_test::LogCapture capture;
        EXPECT_EQ(Graphics_D3D11_SimpleTransfer_Initialize(), -1);
        EXPECT_EQ(capture.utf8(),
                  "画像の単純転送処理の初期化... 最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n");
    }
    // The blends made before the sampler failed are kept, not released again.
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BLEND_STATE], 2);
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D11_SimpleTransfer_Initialize(), 0);
    EXPECT_EQ(capture.utf8(), "画像の単純転送処理の初期化... 成功\n");
    // Still 2: the last call found both blends and made only what was missing, namely two
    // samplers, one rasterizer state and one depth state.
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BLEND_STATE], 2);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_SAMPLER_STATE], 2);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_RASTERIZER_STATE], 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_DEPTH_STENCIL_STATE], 1);
}

// Direct3D doesn't allow a texture to be read by a shader and drawn into at the same time.
// Emptying the slots when a target is selected prevents such a clash, whichever texture the target
// turns out to be.
TEST_F(D3D11PresentTest, SelectingADrawTargetEmptiesEveryPixelShaderSlot) {
    win::D3D11_TEXTURE2D_DESC desc{8, 8, 1, 1, win::DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, win::D3D11_USAGE_DEFAULT,
                                   win::D3D11_BIND_SHADER_RESOURCE, 0, 0};
    win::ID3D11Texture2D* texture = nullptr;
    win::ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &texture), win::S_OK);
    ASSERT_EQ(D3D11Api_Device_CreateShaderResourceView(texture, nullptr, &view), win::S_OK);
    // The view is put in two places, slot 5 of the cache and the draw mode's current texture. A
    // slot other than 0 shows that the whole range is emptied.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(5, 1, &view), 0);
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetTexture(texture, view), 0);
    ASSERT_EQ(Graphics_D3D11_SetRenderTarget(SCREEN_BACK, 0, nullptr, nullptr, nullptr, nullptr), 0);
    for (auto* slot : g_D3D11StateCache.psResources) ASSERT_EQ(slot, nullptr);
    // The draw mode must forget the texture too and be marked as changed, so that the next draw
    // sets its texture again instead of relying on an empty slot.
    EXPECT_EQ(g_D3D11DrawMode.textureView, nullptr);
    EXPECT_EQ(g_D3D11DrawMode.drawModeChanged, 1);
    // The test's own references, released before the device stops.
    D3D11Api_ShaderResourceView_Release(view);
    D3D11Api_Texture2D_Release(texture);
}

TEST_F(D3D11PresentTest, AnEmptyDrawAreaLeavesTheViewportAsItWas) {
    // The arguments are the left, top, right and bottom edges: 110 - 10 = 100 wide and 70 - 20 =
    // 50 high.
    ASSERT_EQ(Graphics_D3D11_SetDrawArea(10, 20, 110, 70), 0);
    EXPECT_EQ(g_D3D11StateCache.viewport.TopLeftX, 10.0f);
    EXPECT_EQ(g_D3D11StateCache.viewport.Width, 100.0f);
    EXPECT_EQ(g_D3D11StateCache.viewport.Height, 50.0f);
    // Left and right are both 30, so the width is 0. The call still reports success and the
    // earlier viewport remains.
    ASSERT_EQ(Graphics_D3D11_SetDrawArea(30, 30, 30, 90), 0);
    EXPECT_EQ(g_D3D11StateCache.viewport.TopLeftX, 10.0f);
    EXPECT_EQ(g_D3D11StateCache.viewport.Width, 100.0f);
}

TEST_F(D3D11PresentTest, TheFogSwitchAndModeAreKeptOnlyWhenTheyChange) {
    // The flag is cleared before each step, so that it tells about the next call alone. The first
    // switch to 1 sets it; the repeated one must not.
    g_D3D11StateCache.changed = 0;
    ASSERT_EQ(Graphics_D3D11_SetFogEnable(1), 0);
    EXPECT_EQ(g_D3D11StateCache.fogOn, 1);
    EXPECT_EQ(g_D3D11StateCache.changed, 1);
    g_D3D11StateCache.changed = 0;
    ASSERT_EQ(Graphics_D3D11_SetFogEnable(1), 0);
    EXPECT_EQ(g_D3D11StateCache.changed, 0);
    ASSERT_EQ(Graphics_D3D11_SetFogMode(3), 0);
    EXPECT_EQ(g_D3D11StateCache.fogMode, 3);
    // A blend graph without a device is refused.
    Graphics_D3D11_Shutdown_ReleaseObjects();
    EXPECT_EQ(Graphics_D3D11_SetBlendGraph(nullptr, 0, nullptr), -1);
}

TEST_F(D3D11PresentTest, TheForcedReapplySendsTheStandardBuffersToTheirSlotsAndEndsUnforced) {
    ASSERT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), 0);
    // Marked as needing an upload, so that the reapply has to send each of them. The count below
    // then proves one update per buffer, no more and no fewer.
    for (D3D11_CBUFFER* buffer : g_D3D11StandardCBuffers) buffer->dirty = 1;
    const int before = win::gpu::Recording_Count(recording_, Call::UpdateBuffer);
    Graphics_D3D11_StateCache_ReapplyAll();
    // The force flag has to be off again at the end, or later calls would go on sending state that
    // hasn't changed.
    EXPECT_EQ(g_D3D11StateCache.force, 0);
    EXPECT_EQ(win::gpu::Recording_Count(recording_, Call::UpdateBuffer) - before, D3D11_CBUFFER_STANDARD_COUNT);
    for (D3D11_CBUFFER* buffer : g_D3D11StandardCBuffers) EXPECT_EQ(buffer->dirty, 0);
    // For each of the slots 0 to 3, the number of the standard buffer expected there. Buffer 0 is
    // bound to both stages; 1 to 3 go to the vertex shader alone and 4 to 6 to the pixel shader
    // alone. Pixel slot 2, for example, holds buffer 5.
    const int vs[4] = {0, 1, 2, 3}, ps[4] = {0, 4, 5, 6};
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(g_D3D11KeptVSConstantBuffers[slot], g_D3D11StandardCBuffers[vs[slot]]->buffer) << slot;
        EXPECT_EQ(g_D3D11KeptPSConstantBuffers[slot], g_D3D11StandardCBuffers[ps[slot]]->buffer) << slot;
    }
    EXPECT_NE(g_D3D11StateCache.rasterizer, nullptr);
    EXPECT_NE(g_D3D11StateCache.depth, nullptr);
    EXPECT_NE(g_D3D11StateCache.blend, nullptr);
    // Freed while the device is still running, since TearDown stops it afterwards.
    Graphics_D3D11_CBuffer_FreeStandardSet();
}
