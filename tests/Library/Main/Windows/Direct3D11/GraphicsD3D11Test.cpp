/*
 * Runs the Direct3D 11 renderer's device start, format choice, capability values, adapter records,
 * constant buffers, swap chain table and state cache against a recording back end. A test first
 * alters the device setup it holds, then starts a device from it, calls the renderer, and compares
 * return values, the renderer's globals, the captured log text and the back end's call log. Those
 * globals outlive a test, so the fixture zeroes the object counts before each one and shuts the
 * renderer down after it. A test that needs a different device in mid-course resets, changes the
 * setup and starts again.
 */
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kovra;
using win::gpu::Format;

namespace {

// A Direct3D 11 device of the recording back end in the renderer's globals.
class D3D11Test : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The counts are globals and the tests compare them as absolute numbers, so anything left
        // from an earlier test in the same process would shift every expectation.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        setup_.recording = true;
    }
    void TearDown() override {
        Reset();
        TempDirTest::TearDown();
    }
    // Tears the renderer down and puts the GL default back.
    void Reset() {
        // The objects go first, while the setup their device was made with is still configured.
        Graphics_D3D11_Shutdown_ReleaseObjects();
        // With the flag left set, the next enumeration in this process would return at once and
        // keep the adapter records of the previous setup.
        g_D3D11AdaptersEnumerated = 0;
        win::test::Direct3D11_Configure(nullptr);
    }
    // Hands over the setup as it stands at the call, so changes to the script or the feature level
    // have to come before it. It returns void because the fatal ASSERT macros need that.
    void MakeDevice() {
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup_), win::S_OK);
        EXPECT_EQ(g_D3D11.featureLevel, static_cast<int>(win::D3D_FEATURE_LEVEL_11_0));
    }
    // Everything but format and bind flags is fixed to plain valid values (one mip level, one
    // slice, one sample, default usage from the zeroed rest), so a refusal comes down to the two
    // arguments.
    static win::D3D11_TEXTURE2D_DESC TextureDesc(win::DXGI_FORMAT format, win::UINT bind) {
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = 64;
        desc.Height = 32;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = format;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = bind;
        return desc;
    }
    static bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

    // Reset leaves this member alone: changes to it add up over the devices of one test and end
    // with the test's fixture object.
    win::test::Direct3D11Setup setup_;
    kovra_test::LogCapture quiet_;  // what no test reads stays out of the log file
};

}  // namespace

TEST_F(D3D11Test, TheMultisampleFitLowersTheCountToWhatTheFormatOffers) {
    // With a limit of 4, a request for 8 samples has no quality levels, so the count is lowered
    // until 4 is reached. The last argument selects between lowering (0) and giving up (1).
    setup_.script.maxSamples = 4;
    MakeDevice();
    int count = 8, quality = 3;
    EXPECT_EQ(D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(quality, 0);  // one quality level per supported count: at most levels - 1
    // Giving up refuses at the first count without levels and keeps the count.
    count = 8;
    quality = 3;
    EXPECT_EQ(D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 1), -1);
    EXPECT_EQ(count, 8);
    // The quality is written even on a refusal: the 3 passed in comes back as 0 while the count
    // stays 8.
    EXPECT_EQ(quality, 0);
    // One sample is supported, so giving up does not come into play; the quality 5 is still cut to
    // 0.
    count = 1;
    quality = 5;
    EXPECT_EQ(D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 1), 0);
    EXPECT_EQ(quality, 0);
    // A colour format without multisampling ends at one sample.
    setup_.script.formatSupport[static_cast<int>(Format::RGBA16F)] &= ~win::gpu::FORMAT_MULTISAMPLE;
    // The altered format table reaches the renderer with the next device start, so the current
    // device has to go first.
    Reset();
    MakeDevice();
    count = 4;
    EXPECT_EQ(D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT_R16G16B16A16_FLOAT, &count, &quality, 0), 0);
    // From 4 the count falls to 1 and the call still succeeds, since a single sample needs no
    // multisample support.
    EXPECT_EQ(count, 1);
}

TEST_F(D3D11Test, CreationsAreCountedOnSuccessAndTheDumpNamesWhatIsAlive) {
    MakeDevice();
    win::ID3D11Texture2D* texture = nullptr;
    // An unknown format makes the creation fail. The out pointer must stay null and the count 0,
    // because counting a failed creation would show up later as an object that is never released.
    win::D3D11_TEXTURE2D_DESC bad = TextureDesc(win::DXGI_FORMAT_UNKNOWN, win::D3D11_BIND_SHADER_RESOURCE);
    EXPECT_LT(D3D11Api_Device_CreateTexture2D(&bad, nullptr, &texture), 0);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_TEXTURE2D], 0);
    win::D3D11_TEXTURE2D_DESC good =
        TextureDesc(win::DXGI_FORMAT_R8G8B8A8_UNORM, win::D3D11_BIND_SHADER_RESOURCE | win::D3D11_BIND_RENDER_TARGET);
    ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&good, nullptr, &texture), win::S_OK);
    win::ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(D3D11Api_Device_CreateShaderResourceView(texture, nullptr, &view), win::S_OK);
    win::ID3D11Buffer* buffer = nullptr;
    win::D3D11_BUFFER_DESC cb{48, 0, win::D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ASSERT_EQ(D3D11Api_Device_CreateBuffer(&cb, nullptr, &buffer), win::S_OK);
    // 40 is 2 * 16 + 8, and Direct3D 11 refuses a constant buffer whose size is not a multiple of
    // 16. The 48 bytes of the buffer before it are 3 * 16.
    cb.ByteWidth = 40;  // not a multiple of 16
    win::ID3D11Buffer* refused = nullptr;
    EXPECT_LT(D3D11Api_Device_CreateBuffer(&cb, nullptr, &refused), 0);
    {
        kovra_test::LogCapture capture;
        D3D11Api_LogLiveObjectCounts();
        // The total of 3 is one buffer, one texture and one view; the refused texture and buffer
        // add nothing. Kinds without a live object get no line.
        EXPECT_EQ(capture.utf8(),
                  "Direct3D11 のオブジェクト数を出力\nID3D11Buffer : 1\nID3D11Texture2D : 1\n"
                  "ID3D11ShaderResourceView : 1\nDirect3D11 のオブジェクト合計数 : 3\n");
    }
    // The view holds the texture: the texture lives on until the view goes.
    D3D11Api_Texture2D_Release(texture);
    EXPECT_EQ(win::test::Direct3D11_LastDevice()->LiveCount(win::gpu::ObjectKind::Texture), 1u);
    // Releasing the view drops the last hold on the texture, so the back end's own count of
    // textures falls from 1 to 0 here and not at the texture's release.
    D3D11Api_ShaderResourceView_Release(view);
    EXPECT_EQ(win::test::Direct3D11_LastDevice()->LiveCount(win::gpu::ObjectKind::Texture), 0u);
    D3D11Api_Buffer_Release(buffer);
    kovra_test::LogCapture capture;
    D3D11Api_LogLiveObjectCounts();
    EXPECT_EQ(capture.utf8(), "Direct3D11 のオブジェクト数を出力\nDirect3D11 のオブジェクト合計数 : 0\n");
}

TEST_F(D3D11Test, TheFormatChoiceLogsEveryFormatItTakes) {
    // No D24S8 depth, no drawable B5G6R5, no BC1.
    setup_.script.formatSupport[static_cast<int>(Format::D24S8)] = win::gpu::FORMAT_TEXTURE;
    setup_.script.formatSupport[static_cast<int>(Format::RGB565)] = win::gpu::FORMAT_TEXTURE;
    setup_.script.formatSupport[static_cast<int>(Format::BC1)] = 0;
    MakeDevice();
    // Has to be set before the choice: the screen target follows the colour depth, and at 16 bits
    // it takes the 16 bit drawable format, which falls back to B8G8R8X8 here.
    g_Graphics.colorBits = 16;
    kovra_test::LogCapture capture;
    ASSERT_EQ(Graphics_D3D11_ChooseFormats(), 0);
    const std::string log = capture.utf8();
    for (const char* line : {
             "画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\n",
             "16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n",
             "24bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n",
             "32bit Zバッファフォーマットは DXGI_FORMAT_D32_FLOAT です\n",
             "カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\n",
             "ＤＸＴ１テクスチャフォーマットは使えません\n",
             "ＤＸＴ２テクスチャフォーマットは使えません\n",
             "ＤＸＴ３テクスチャフォーマットは DXGI_FORMAT_BC2_UNORM です\n",
             "描画用 16bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です\n",
             "描画用 32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です\n",
             "描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32B32A32_FLOAT です\n",
             "描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32_FLOAT です\n",
         })
        EXPECT_TRUE(Has(log, line)) << line << log;
    EXPECT_EQ(g_D3D11Formats.texture[12], win::DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(g_D3D11Formats.texture[14], win::DXGI_FORMAT_BC2_UNORM);
    for (int i = 17; i <= 21; ++i) EXPECT_EQ(g_D3D11Formats.texture[i], win::DXGI_FORMAT_UNKNOWN) << i;
    EXPECT_EQ(g_D3D11Formats.depthTexture[1], win::DXGI_FORMAT_D16_UNORM);
    // The log names D32_FLOAT, but the texture entry is typeless: Direct3D 11 needs that for one
    // texture to serve both a depth view and a float shader view.
    EXPECT_EQ(g_D3D11Formats.depthTexture[2], win::DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(g_D3D11Formats.screenTarget, win::DXGI_FORMAT_B8G8R8X8_UNORM);  // format 22 at 16 bits
    EXPECT_EQ(g_D3D11Formats.mask, win::DXGI_FORMAT_R8_UNORM);
}

TEST_F(D3D11Test, AMissingDrawableFormatIsLoggedAndAMissingColourFormatFails) {
    // All three stay usable as textures, so the first run still finds its colour format and lacks
    // just the 16 bit drawable one. That costs a log line and an unknown entry, not the whole
    // choice.
    for (Format f : {Format::RGB565, Format::BGRX8, Format::RGBA8})
        setup_.script.formatSupport[static_cast<int>(f)] = win::gpu::FORMAT_TEXTURE;
    MakeDevice();
    {
        kovra_test::LogCapture capture;
        ASSERT_EQ(Graphics_D3D11_ChooseFormats(), 0);
        EXPECT_TRUE(Has(capture.utf8(), "使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"));
        EXPECT_EQ(g_D3D11Formats.texture[22], win::DXGI_FORMAT_UNKNOWN);
    }
    Reset();
    // The other two formats keep their texture-only support from above; taking RGBA8 away
    // altogether is what turns the result from 0 into -1.
    setup_.script.formatSupport[static_cast<int>(Format::RGBA8)] = 0;
    MakeDevice();
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D11_ChooseFormats(), -1);
    EXPECT_TRUE(Has(capture.utf8(), "使用できるカラーフォーマットが見つかりませんでした\n"));
}

TEST_F(D3D11Test, ADriverWithoutLevel11FailsTheDeviceAndLeavesNothing) {
    setup_.featureLevel = win::D3D_FEATURE_LEVEL_10_1;
    // The steps are made one by one because MakeDevice asserts success. The order is fixed:
    // configuration, both libraries, the factory, then the device.
    win::test::Direct3D11_Configure(&setup_);
    kovra_test::LogCapture capture;
    ASSERT_EQ(D3D11Api_LoadLibrary(), 0);
    ASSERT_EQ(DXGIApi_LoadLibrary(), 0);
    ASSERT_EQ(DXGIApi_CreateFactory(), 0);
    EXPECT_EQ(D3D11Api_CreateDevice(), -1);
    EXPECT_EQ(g_D3D11.device, nullptr);
    EXPECT_EQ(g_D3D11.context, nullptr);
    EXPECT_EQ(g_D3D11.adapter, nullptr);
    // The failed creation clears device, context and adapter itself; the libraries and the factory
    // are still held and go here. TearDown runs the same shutdown again, so it has to cope with
    // globals that are already null.
    Graphics_D3D11_Shutdown_ReleaseObjects();
    const std::string log = capture.utf8();
    EXPECT_TRUE(Has(log, "Direct3D 11 FeatureLevel 11_0 以上を対象とします\nID3D11Device オブジェクトを取得します.... 失敗\n"))
        << log;
    EXPECT_TRUE(Has(log, "d3d11.dll の解放 1\ndxgi.dll の解放 1\nDirect3D11 のオブジェクト数を出力\n"
                         "Direct3D11 のオブジェクト合計数 : 0\n"))
        << log;
    EXPECT_EQ(g_D3D11.d3d11, nullptr);
    EXPECT_EQ(g_D3D11.dxgi, nullptr);
    EXPECT_EQ(g_D3D11.factory, nullptr);
}

TEST_F(D3D11Test, WithoutTheDxgiDeviceTheFrameLatencyIsLeftAndTheDeviceStands) {
    setup_.noDxgiDevice1 = true;
    win::test::Direct3D11_Configure(&setup_);
    kovra_test::LogCapture capture;
    ASSERT_EQ(D3D11Api_LoadLibrary(), 0);
    ASSERT_EQ(DXGIApi_LoadLibrary(), 0);
    ASSERT_EQ(DXGIApi_CreateFactory(), 0);
    // The missing interface costs the frame latency setting alone: the failure is logged, the
    // latency call is skipped and the creation still returns 0.
    EXPECT_EQ(D3D11Api_CreateDevice(), 0);
    EXPECT_TRUE(Has(capture.utf8(), "ID3D11Device オブジェクトを取得します.... 成功\nIDXGIDevice1 を取得します.... 失敗\n"));
    EXPECT_FALSE(Has(capture.utf8(), "SetMaximunFrameLatency"));
    EXPECT_EQ(D3D11Api_Device_Exists(), 1);
}

TEST_F(D3D11Test, TheCapabilityValuesFollowTheFeatureLevel) {
    struct Case {
        win::UINT level;
        int size, targets, primitives, bgra;
    };
    // The primitive limits are 2^16 - 1, 2^20 - 1 and 2^31 - 1. The rows lie on both sides of
    // level 10.0, where the BGRA vertex colour comes in and the power-of-two rule ends. No device
    // is needed, as the level is passed in.
    const Case cases[] = {
        {win::D3D_FEATURE_LEVEL_9_1, 2048, 1, 65535, 0},        {win::D3D_FEATURE_LEVEL_9_3, 4096, 4, 1048575, 0},
        {win::D3D_FEATURE_LEVEL_10_0, 8192, 8, 2147483647, 1}, {win::D3D_FEATURE_LEVEL_11_1, 16384, 8, 2147483647, 1},
    };
    for (const Case& c : cases) {
        // Set anew for each row: otherwise the 11_1 row would find the 0 left by the 10_0 row and
        // pass without the call having cleared anything.
        g_Graphics.pow2Required = 1;
        ASSERT_EQ(Graphics_D3D11_ApplyCapabilities(static_cast<int>(c.level)), 0);
        EXPECT_EQ(g_Graphics.maxTextureWidth, c.size);
        EXPECT_EQ(g_Graphics.maxTextureSize, c.size);
        EXPECT_EQ(g_Graphics.renderTargetCount, c.targets);
        EXPECT_EQ(g_Graphics.maxPrimitiveCount, c.primitives);
        EXPECT_EQ(g_Graphics.vertexColorBgra, c.bgra);
        EXPECT_EQ(g_Graphics.pow2Required, c.level >= win::D3D_FEATURE_LEVEL_10_0 ? 0 : 1);  // 9.x leaves it
        EXPECT_EQ(g_Graphics.noHalfPixelOffset, 1);
        EXPECT_EQ(g_Graphics.maxVertexIndex, 65535);
    }
}

TEST_F(D3D11Test, AdapterRecordsAreFilledOnceAndCappedAt16AdaptersOf32Outputs) {
    // 20 adapters and 40 outputs both exceed the record table's 16 and 32, so an enumeration
    // without the caps would write past its end.
    setup_.adapters = 20;
    for (int i = 0; i < 40; ++i) {
        win::DXGI_OUTPUT_DESC output{};
        // Each output starts at its index times 100, which identifies it later: output 31, the
        // last one kept, has its left edge at 3100.
        output.DesktopCoordinates = {i * 100, 0, i * 100 + 100, 100};
        setup_.outputs.push_back(output);
    }
    win::test::Direct3D11_Configure(&setup_);
    kovra_test::LogCapture capture;
    // Without a factory the enumeration loads dxgi.dll and makes one for itself.
    ASSERT_EQ(Graphics_D3D11_Adapters_Enumerate(), 0);
    EXPECT_EQ(g_D3D11AdapterCount, 16);
    EXPECT_EQ(g_D3D11Adapters[0].outputCount, 32);
    EXPECT_EQ(g_D3D11Adapters[15].outputs[31].DesktopCoordinates.left, 3100);
    // The library and factory loaded for the enumeration are let go again, so a later device start
    // begins from null globals.
    EXPECT_EQ(g_D3D11.dxgi, nullptr);
    EXPECT_EQ(g_D3D11.factory, nullptr);
    EXPECT_EQ(std::u16string(g_D3D11Adapters[0].desc.Description), u"recording");
    // Once per run.
    capture.clear();
    ASSERT_EQ(Graphics_D3D11_Adapters_Enumerate(), 0);
    EXPECT_EQ(capture.utf8(), "");
}

TEST_F(D3D11Test, ConstantBuffersAreMultiplesOf16AndUploadOnlyWhenDirty) {
    MakeDevice();
    {
        kovra_test::LogCapture capture;
        // Refused before the device is asked, hence the log line about the size and a buffer count
        // still at 0.
        EXPECT_EQ(Graphics_D3D11_CBuffer_Allocate(40, 0), nullptr);
        EXPECT_EQ(capture.utf8(), "定数バッファのサイズは１６の倍数である必要があります\n");
        EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BUFFER], 0);
    }
    ASSERT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), 0);
    EXPECT_EQ(Graphics_D3D11_CBuffer_Count(), 7);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BUFFER], 7);
    for (int i = 0; i < D3D11_CBUFFER_STANDARD_COUNT; ++i)
        EXPECT_EQ(g_D3D11StandardCBuffers[i]->size, kD3D11StandardCBufferSizes[i]);
    win::gpu::RecordingBackend* recording = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    // Cleared after the creations, so the count below covers the two flushes alone.
    win::gpu::Recording_ClearLog(recording);
    D3D11_CBUFFER* cb0 = g_D3D11StandardCBuffers[0];
    const float ambient[4] = {0.5f, 0.25f, 0, 1};
    Graphics_D3D11_CBuffer_WriteFloats(cb0, CB0_AMBIENT, ambient, 4);
    Graphics_D3D11_CBuffer_WriteFloats(cb0, CB0_AMBIENT, ambient, 4);
    // The first flush uploads the block and clears its dirty mark; the second finds nothing new,
    // which leaves one UpdateBuffer for two writes and two flushes.
    Graphics_D3D11_CBuffer_FlushToDevice(cb0);
    Graphics_D3D11_CBuffer_FlushToDevice(cb0);
    EXPECT_EQ(win::gpu::Recording_Count(recording, win::gpu::Call::UpdateBuffer), 1);
    // A freed buffer leaves the kept slots that held it.
    g_D3D11KeptPSConstantBuffers[3] = g_D3D11StandardCBuffers[6]->buffer;
    Graphics_D3D11_CBuffer_FreeStandardSet();
    EXPECT_EQ(g_D3D11KeptPSConstantBuffers[3], nullptr);
    EXPECT_EQ(Graphics_D3D11_CBuffer_Count(), 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BUFFER], 0);
}

TEST_F(D3D11Test, AFailedStandardBufferFreesTheOthers) {
    MakeDevice();
    win::gpu::RecordingBackend* recording = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    // Allocated before the failure is armed, or it would take the failure itself. It also shows
    // that the clean-up is confined to the standard set.
    D3D11_CBUFFER* kept = Graphics_D3D11_CBuffer_Allocate(16, 0);  // one that stays
    ASSERT_NE(kept, nullptr);
    win::gpu::Recording_FailNext(recording, win::gpu::Call::CreateBuffer, win::E_OUTOFMEMORY);
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), -1);
    // The heading has no line break, so the inner error lands on the same line, ahead of the
    // closing failure word.
    EXPECT_EQ(capture.utf8(), "各種シェーダー用定数バッファの作成.... 定数バッファ用の ID3D11Buffer の作成に失敗しました\n失敗\n");
    for (D3D11_CBUFFER* buffer : g_D3D11StandardCBuffers) EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(Graphics_D3D11_CBuffer_Count(), 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_BUFFER], 1);
    Graphics_D3D11_CBuffer_Free(kept);
}

TEST_F(D3D11Test, WithAll256SlotsInUseNoSwapChainOpens) {
    MakeDevice();
    // Used marks and counter are set together, without any window or swap chain behind them; a
    // full table is all the call needs to see.
    for (int i = 0; i < D3D11_SWAPCHAIN_SLOTS; ++i) g_D3D11SwapChains[i].used = 1;
    g_D3D11SwapChainCount = D3D11_SWAPCHAIN_SLOTS;
    // A window none of the slots holds (never touched: the full table answers first).
    EXPECT_EQ(Graphics_D3D11_SwapChain_Open(reinterpret_cast<win::HWND>(uintptr_t{0x10}), 0), -1);
    // Emptied by hand before TearDown, whose shutdown would otherwise meet 256 used entries that
    // hold nothing.
    for (auto& slot : g_D3D11SwapChains) slot = D3D11_SWAPCHAIN_ENTRY{};
    g_D3D11SwapChainCount = 0;
}

TEST_F(D3D11Test, AStateTheKeysCannotExpressGetsACustomObjectUntilItIsKeyableAgain) {
    MakeDevice();
    Graphics_D3D11_StateCache_Initialize();
    ASSERT_EQ(Graphics_D3D11_RasterizerState_Apply(), 0);
    // The cache keeps this object, so the owned flag is 0 and the same pointer must come back once
    // the state is keyable again.
    win::ID3D11RasterizerState* keyed = g_D3D11StateCache.rasterizer;
    EXPECT_EQ(g_D3D11StateCache.rasterizerOwned, 0);
    // A depth bias is not part of the key. The count goes to 2: the keyed object stays cached
    // beside the custom one.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetDepthBias(4), 0);
    ASSERT_EQ(Graphics_D3D11_RasterizerState_Apply(), 0);
    EXPECT_EQ(g_D3D11StateCache.rasterizerOwned, 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_RASTERIZER_STATE], 2);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetDepthBias(0), 0);
    ASSERT_EQ(Graphics_D3D11_RasterizerState_Apply(), 0);
    EXPECT_EQ(g_D3D11StateCache.rasterizer, keyed);  // the custom object is released
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_RASTERIZER_STATE], 1);

    // Anisotropy 4 is custom on every slot, 1 and 16 are keyed.
    ASSERT_EQ(Graphics_D3D11_SamplerStates_Apply(), 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_SAMPLER_STATE], 1);  // sixteen slots, one description
    // Slot -1 addresses all sixteen samplers, as the loop over the owned flags confirms.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(4, -1), 0);
    ASSERT_EQ(Graphics_D3D11_SamplerStates_Apply(), 0);
    for (int owned : g_D3D11StateCache.samplerOwned) EXPECT_EQ(owned, 1);
    ASSERT_EQ(Graphics_D3D11_StateCache_SetMaxAnisotropy(1, -1), 0);
    ASSERT_EQ(Graphics_D3D11_SamplerStates_Apply(), 0);
    for (int owned : g_D3D11StateCache.samplerOwned) EXPECT_EQ(owned, 0);
    // One keyed sampler from the start and one for anisotropy 1; the custom ones for 4 are gone.
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_SAMPLER_STATE], 2);
}

TEST_F(D3D11Test, KeyedStateObjectsAreMadeOnceAndTheFilterModeIsChecked) {
    MakeDevice();
    Graphics_D3D11_StateCache_Initialize();
    win::gpu::RecordingBackend* recording = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    ASSERT_EQ(Graphics_D3D11_DepthStencilState_Apply(), 0);
    // Four switches, yet two objects in the end, one for each value of the write flag; the later
    // rounds take theirs from the cache.
    for (int flag : {1, 0, 1, 0}) {
        ASSERT_EQ(Graphics_D3D11_StateCache_SetDepthWrite(flag), 0);
        ASSERT_EQ(Graphics_D3D11_DepthStencilState_Apply(), 0);
    }
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_DEPTH_STENCIL_STATE], 2);
    // The same value again changes nothing.
    g_D3D11StateCache.depthChanged = 0;
    // The loop ended on 0, so this repeats the current value and must not raise the changed flag
    // cleared above.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetDepthWrite(0), 0);
    EXPECT_EQ(g_D3D11StateCache.depthChanged, 0);

    // A refused mode must leave the descriptions as they were, here still point filtering on every
    // sampler.
    EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplerFilterMode(3), -1);
    for (const auto& desc : g_D3D11StateCache.samplerDesc) EXPECT_EQ(desc.Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetSamplerFilterMode(2), 0);
    for (const auto& desc : g_D3D11StateCache.samplerDesc) EXPECT_EQ(desc.Filter, D3D11_FILTER_ANISOTROPIC);
    EXPECT_EQ(g_D3D11StateCache.engineFilterMode, 2);

    // A failed keyed creation logs its line and leaves the class without an object.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetBlendPreset(5), 0);
    // Armed directly before the blend state is applied, because it hits the next state creation of
    // whatever kind.
    win::gpu::Recording_FailNext(recording, win::gpu::Call::CreateState, win::E_OUTOFMEMORY);
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D11_BlendState_Apply(), -1);
    EXPECT_EQ(capture.utf8(), "ID3D11BlendState の作成に失敗しました　箇所２\n");
    EXPECT_EQ(g_D3D11StateCache.blend, nullptr);
    // The cache entry must stay empty too, so that a later apply tries the creation again instead
    // of taking a null object as made.
    EXPECT_EQ(g_D3D11StateCache.blendCache[5], nullptr);
    // Without a device the setters refuse.
    Reset();
    EXPECT_EQ(Graphics_D3D11_StateCache_SetDepthBias(1), -1);
    // The two keyed depth states made above went with the shutdown in Reset.
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_DEPTH_STENCIL_STATE], 0);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_SAMPLER_STATE], 0);
}
