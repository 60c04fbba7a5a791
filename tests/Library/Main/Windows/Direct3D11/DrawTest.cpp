/*
 * Tests the Direct3D 11 drawing path against a recording device that logs the calls it receives,
 * then compares the logged draws, the pending vertices and the kept state with expected values.
 * Boxes and images append quads to one shared batch, drawn on a flush, when the next quad would
 * not fit, or ahead of a draw that bypasses the batch. Circles, grids and caller vertices go out
 * at once from general buffers. A changed setting makes the next draw prepare its state again.
 * Most of this state is global, so the fixture builds it before each test and resets it
 * afterwards.
 */
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using win::gpu::Call;

namespace {

// Mirrors the untextured vertex as it lies in the batch buffer: four floats and a packed colour,
// 20 bytes. The tests cast the raw buffer to it, so a size or order that differs from the
// renderer's layout would shift each index they read.
struct NotexVertex {
    float x, y, z, w;
    uint32_t color;
};

// The renderer's drawing objects over a device of the recording back end, with the graphics
// core's dispatch reaching the batch flush and the colour refresh. The graphics core's state is
// put back afterwards.
class D3D11DrawTest : public ::testing::Test {
protected:
    // Saves the graphics state before the first ASSERT. A fatal failure here skips the test body,
    // but gtest still runs TearDown, which then has a valid copy to put back.
    void SetUp() override {
        Graphics_WorkBuffer_FreeAll();
        saved_ = g_Graphics;
        for (int& count : g_D3D11ObjectCounts) count = 0;
        // Must be set before the device starts, because Recording() later asks that device for its
        // recording back end.
        setup_.recording = true;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup_), win::S_OK);
        g_Graphics.vertexColorBgra = 1;
        Graphics_D3D11_StateCache_Initialize();
        ASSERT_EQ(Graphics_D3D11_Shaders_CreateBase(), 0);
        ASSERT_EQ(Graphics_D3D11_CBuffer_CreateStandardSet(), 0);
        ASSERT_EQ(Graphics_D3D11_InputLayouts_Create(), 0);
        ASSERT_EQ(Graphics_D3D11_StandardVertexBuffer_Create(), 0);
        win::D3D11_TEXTURE2D_DESC desc{};
        // The target has the size of the draw area set below, 64 x 48, so clipping to the area and
        // the edge of the target agree.
        desc.Width = 64;
        desc.Height = 48;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = win::D3D11_BIND_RENDER_TARGET | win::D3D11_BIND_SHADER_RESOURCE;
        ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &target_), win::S_OK);
        ASSERT_EQ(D3D11Api_Device_CreateRenderTargetView(target_, nullptr, &targetView_), win::S_OK);
        // The core's hook passes just the async flag, while the batch flush also takes a 3D flag.
        // The lambda fills in -1, which leaves the current 3D flag as it is.
        backend_.Device_FlushVertices = [](int async) { return Graphics_D3D11_Batch_Flush(-1, async); };
        backend_.Device_UpdateDrawColor = Graphics_D3D11_Device_UpdateDrawColor;
        // The core is given the address of a fixture member, so TearDown has to replace the
        // renderer before the fixture is destroyed.
        test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend_);
        Graphics_D3D11_StateCache_SetRenderTarget(target_, targetView_, 0);
        Graphics_D3D11_Batch_Reset();
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        // Value initialisation leaves 0 here, so -1 is written separately, matching the alpha test
        // mode given to the core below.
        g_D3D11DrawMode.alphaTestMode = -1;
        g_Graphics.drawArea = {0, 0, 64, 48};
        g_Graphics.depthOf2DVertices = 0.2f;
        g_Graphics.brightColor = 0xFFFFFF;
        g_Graphics.blendMode = BLENDING_REPLACE;
        g_Graphics.alphaTestMode = -1;
        g_Graphics.alphaTestReference = 0;
        g_Graphics.textureFilter = 0;
        g_Graphics.maxAnisotropy = 1;
        g_Graphics.fillMode = 3;
        g_Graphics.programmableShaders = 1;
        // 3 is Direct3D's clamp address mode. The address mode test relies on this being the
        // starting value of each stage.
        for (int i = 0; i < GRAPHICS_TEXTURE_STAGES; ++i) g_Graphics.addressU[i] = g_Graphics.addressV[i] = 3;
        // Makes the first draw of a test run the full state preparation instead of trusting
        // whatever the cache holds.
        g_Graphics.drawSettingsChanged = 1;
        // Comes last, so that calls made while creating shaders, buffers and the target do not
        // show up in a test's log.
        win::gpu::Recording_ClearLog(Recording());
    }
    // The target goes before the device is shut down, and the renderer is switched away while
    // backend_ still exists. The batch, state cache and draw mode are globals outside g_Graphics,
    // so they are reset separately once the saved copy is back.
    void TearDown() override {
        ReleaseTarget();
        Graphics_D3D11_Shutdown();
        test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        Graphics_WorkBuffer_FreeAll();
        g_Graphics = saved_;
        Graphics_D3D11_Batch_Reset();
        g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        g_D3D11DrawMode.alphaTestMode = -1;
    }
    // Nulls both pointers after releasing them. Tests that shut the device down themselves call
    // this first, and the second call from TearDown then does nothing.
    void ReleaseTarget() {
        if (targetView_) D3D11Api_RenderTargetView_Release(targetView_);
        if (target_) D3D11Api_Texture2D_Release(target_);
        targetView_ = nullptr;
        target_ = nullptr;
    }
    static win::gpu::RecordingBackend* Recording() {
        return win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    }
    // The details of the draws logged since the last look, e.g. "TriangleList 6".
    static std::vector<std::string> Draws() {
        std::vector<std::string> draws;
        for (const win::gpu::CallRecord& record : win::gpu::Recording_Log(Recording()))
            if (record.call == Call::Draw) draws.push_back(record.detail);
        // Clearing the log makes each call cover just the time since the previous one. A bare
        // Draws() therefore serves to discard earlier draws before a measurement.
        win::gpu::Recording_ClearLog(Recording());
        return draws;
    }
    // Reads the start of the batch buffer as untextured vertices, which is meaningful just while
    // the batch holds shapes. The address stays the same across flushes, so a pointer kept by a
    // test shows the next batch from index 0 again.
    static const NotexVertex* Pending() { return reinterpret_cast<const NotexVertex*>(g_D3D11BatchVertices); }

    win::ID3D11Texture2D* target_ = nullptr;
    win::ID3D11RenderTargetView* targetView_ = nullptr;
    GRAPHICS_STATE saved_;
    GRAPHICS_BACKEND backend_{};
    win::test::Direct3D11Setup setup_;
    kovra_test::LogCapture quiet_;
};

using Strings = std::vector<std::string>;

}  // namespace

// The limit is one of bytes, not vertices. 545 untextured quads are 3270 vertices of 20 bytes,
// 65400 bytes, and one more would bring 65520. 390 textured quads are 2340 vertices of 28 bytes,
// again 65520, so both kinds flush at the same fill level.
TEST_F(D3D11DrawTest, TheBatchDrawsOnceWhenTheNextQuadWouldReachItsCapacity) {
    // Untextured boxes: 545 quads fit, the 546th flushes them.
    for (int i = 0; i < 545; ++i) ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(Draws(), Strings{});
    EXPECT_EQ(g_D3D11Batch.count, 3270);
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(Draws(), Strings{"TriangleList 3270"});
    EXPECT_EQ(Graphics_Device_FlushVertices(0), 0);
    EXPECT_EQ(Draws(), Strings{"TriangleList 6"});

    // Textured vertices (28 bytes): 389 quads fit, the 390th flushes; 2334 and then 6.
    g_D3D11Batch.kind = 1;
    // Appending reserves room for six vertices without writing them; the contents do not matter
    // because the log records counts.
    for (int i = 0; i < 390; ++i) Graphics_D3D11_Batch_Append(6);
    EXPECT_EQ(Draws(), Strings{"TriangleList 2334"});
    EXPECT_EQ(Graphics_D3D11_Batch_Flush(-1, 0), 0);
    EXPECT_EQ(Draws(), Strings{"TriangleList 6"});
    // The upload covers the pending vertices only, from the buffer's start.
    Graphics_D3D11_Batch_Append(6);
    Graphics_D3D11_Batch_Flush(-1, 0);
    int uploads = 0;
    // Walks the log directly because Draws() would clear it. The previous Draws() emptied it, so
    // just the last flush is seen: 6 vertices of 28 bytes from offset 0, logged as 0+168.
    for (const win::gpu::CallRecord& record : win::gpu::Recording_Log(Recording()))
        if (record.call == Call::UpdateBuffer) {
            EXPECT_EQ(record.detail, "0+168");
            ++uploads;
        }
    EXPECT_EQ(uploads, 1);
}

// Separates three outcomes of a flush: nothing pending succeeds without a draw, a blocked flush
// succeeds but discards the vertices, and a missing device fails and keeps them.
TEST_F(D3D11DrawTest, AFlushDrawsOnlyWhatIsPendingAndDropsItWhenNothingMayBeDrawn) {
    EXPECT_EQ(Graphics_D3D11_Batch_Flush(-1, 0), 0);  // empty: no draw
    EXPECT_EQ(Draws(), Strings{});

    // The end request and the draw-nothing flag drop the vertices; the next draw starts afresh.
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    System_QuitFlag_Set();
    EXPECT_EQ(Graphics_D3D11_Batch_Flush(-1, 0), 0);
    // Cleared straight after the flush because TearDown does not do it, and a flag left set would
    // make later flushes drop their vertices.
    System_QuitFlag_Clear();
    EXPECT_EQ(Draws(), Strings{});
    EXPECT_EQ(g_D3D11Batch.count, 0);
    EXPECT_EQ(g_D3D11Batch.writePosition, g_D3D11BatchVertices);
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    g_D3D11Batch.drawNothing = 1;
    EXPECT_EQ(Graphics_D3D11_Batch_Flush(-1, 0), 0);
    g_D3D11Batch.drawNothing = 0;
    EXPECT_EQ(Draws(), Strings{});

    // -1 keeps the 3D flag, 0 clears it.
    g_D3D11Batch.is3D = 1;
    Graphics_D3D11_Batch_Flush(-1, 0);
    EXPECT_EQ(g_D3D11Batch.is3D, 1);
    Graphics_D3D11_Batch_Flush(0, 0);
    EXPECT_EQ(g_D3D11Batch.is3D, 0);

    // Without a device the batch is left as it is.
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    // The target is released while its device still exists; the shutdown then leaves the flush
    // without a device. The 6 vertices stay pending and the next box is refused rather than added
    // to them.
    ReleaseTarget();
    Graphics_D3D11_Shutdown();
    EXPECT_EQ(Graphics_D3D11_Batch_Flush(-1, 0), -1);
    EXPECT_EQ(g_D3D11Batch.count, 6);
    EXPECT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), -1);
    EXPECT_EQ(Graphics_D3D11_DrawCircle(8, 8, 4, 0xFFFFFF, 1), -1);
    // Unlike the box and the circle, the grid reports 0 without a device, here even with a null
    // vertex pointer.
    EXPECT_EQ(Graphics_D3D11_GridMesh_Draw(nullptr, 8, 8), 0);
}

// Preparation is triggered by two flags, drawSettingsChanged in the core and changed in the state
// cache. The first box clears the former but binds a shader, which raises the latter, so two boxes
// are needed before the state settles and a third can skip the work.
TEST_F(D3D11DrawTest, LikeDrawsRunNoPreparationUntilASettingChanges) {
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(g_D3D11DrawMode.lastDrawFlags, D3D11_DRAW_SHAPE);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    EXPECT_EQ(g_D3D11StateCache.pixelShader, g_D3D11Shaders.untextured[0]);
    // The shader selection marks the device state changed: the next draw prepares once more.
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(g_D3D11StateCache.changed, 0);
    // A kept value the preparation would put right shows whether it ran.
    g_D3D11StateCache.engineFilterMode = 2;
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(g_D3D11StateCache.engineFilterMode, 2);
    EXPECT_EQ(g_D3D11Batch.count, 18);  // one batch
    g_Graphics.drawSettingsChanged = 1;
    // The core's filter is 0, so the planted 2 turning back into 0 proves that the preparation
    // ran. Four boxes of 6 vertices make the 24 still pending.
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(g_D3D11StateCache.engineFilterMode, 0);
    EXPECT_EQ(g_D3D11Batch.count, 24);  // the samplers were as wanted: nothing flushed

    // Subtraction takes the reverse-subtract preset.
    g_Graphics.blendMode = BLENDING_SUBTRACT;
    g_Graphics.drawSettingsChanged = 1;
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    EXPECT_EQ(g_D3D11StateCache.blendPreset, 16);
}

// Transparency is resolved either by a threshold on the key or by the texture's alpha. A keyed
// picture uses the threshold with nearest filtering, and texture alpha with bilinear filtering
// unless the draw is pixel exact. Pictures with their own alpha use texture alpha in both filter
// modes tried, and without the transparent flag neither is set.
TEST_F(D3D11DrawTest, ThePreparationChoosesTheAlphaHandlingOfTransparentImages) {
    constexpr int T = D3D11_DRAW_TEXTURED | D3D11_DRAW_TRANSPARENT;
    struct Case {
        const char* what;
        int flags, blendMode, filter;
        int keyed, textureAlpha;
    };
    const Case cases[] = {
        {"alpha picture, alpha blend, bilinear", T | D3D11_DRAW_IMAGE_ALPHA, BLENDING_ALPHA, 1, 0, 1},
        {"alpha picture, replace, nearest", T | D3D11_DRAW_IMAGE_ALPHA, BLENDING_REPLACE, 0, 0, 1},
        {"keyed picture, replace, nearest", T | D3D11_DRAW_IMAGE_KEYED, BLENDING_REPLACE, 0, 1, 0},
        {"keyed picture, replace, bilinear", T | D3D11_DRAW_IMAGE_KEYED, BLENDING_REPLACE, 1, 0, 1},
        {"keyed picture, pixel exact, bilinear", T | D3D11_DRAW_IMAGE_KEYED | D3D11_DRAW_PIXEL_EXACT, BLENDING_REPLACE,
         1, 1, 0},
        {"not transparent", D3D11_DRAW_TEXTURED | D3D11_DRAW_IMAGE_KEYED, BLENDING_REPLACE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_Graphics.blendMode = c.blendMode;
        g_Graphics.textureFilter = c.filter;
        // Called directly rather than through a draw, so each row is judged by its flags and the
        // two core settings, without depending on a change flag.
        Graphics_D3D11_PrepareDrawState(c.flags);
        EXPECT_EQ(g_D3D11DrawMode.blendMode, c.blendMode) << c.what;
        EXPECT_EQ(g_D3D11DrawMode.alphaThreshold, c.keyed) << c.what;
        EXPECT_EQ(g_D3D11DrawMode.useTextureAlpha, c.textureAlpha) << c.what;
        EXPECT_EQ(g_D3D11DrawMode.lastDrawFlags, c.flags) << c.what;
    }
}

TEST_F(D3D11DrawTest, AddressModesOfTheCoreOrClampOnTheFirstFourSamplers) {
    // Plants a mode other than clamp on one sampler inside the first four and one beyond them, to
    // show which of the two a shape draw resets.
    for (int i : {1, 5}) g_D3D11StateCache.samplerDesc[i].AddressU = g_D3D11StateCache.samplerDesc[i].AddressV = 1;
    Graphics_D3D11_PrepareDrawState(D3D11_DRAW_SHAPE);
    EXPECT_EQ(g_D3D11StateCache.samplerDesc[1].AddressU, 3u);
    EXPECT_EQ(g_D3D11StateCache.samplerDesc[1].AddressV, 3u);
    EXPECT_EQ(g_D3D11StateCache.samplerDesc[5].AddressU, 1u);  // left as it was
    // U and V get different values so that a mix-up of the two would show. With the address mode
    // flag, the stages past the fourth follow the core as well.
    g_Graphics.addressU[5] = 1;
    g_Graphics.addressV[5] = 2;
    Graphics_D3D11_PrepareDrawState(D3D11_DRAW_ADDRESS_MODES);
    EXPECT_EQ(g_D3D11StateCache.samplerDesc[5].AddressU, 1u);
    EXPECT_EQ(g_D3D11StateCache.samplerDesc[5].AddressV, 2u);
    EXPECT_EQ(g_D3D11StateCache.samplerDesc[7].AddressU, 3u);
}

// Corners 0 and 3 of a quad are its top left and bottom right, whichever way round the caller gave
// them. The right and bottom edges are exclusive: a box from 5 to 10 covers pixels 5 to 9.
TEST_F(D3D11DrawTest, BoxesAreOrderedClippedAndOutlinedWithoutOverlap) {
    ASSERT_EQ(Graphics_D3D11_FillRectangle(10, 10, 5, 5, 0xFFFFFF), 0);
    const NotexVertex* v = Pending();
    EXPECT_EQ(v[0].x, 5.0f);
    EXPECT_EQ(v[0].y, 5.0f);
    EXPECT_EQ(v[3].x, 10.0f);
    EXPECT_EQ(v[3].y, 10.0f);
    EXPECT_EQ(v[0].z, 0.2f);
    EXPECT_EQ(v[0].w, 1.0f);
    // Clipped to the area; wholly outside it nothing is appended.
    ASSERT_EQ(Graphics_D3D11_FillRectangle(-5, 40, 8, 60, 0xFFFFFF), 0);
    // The second box starts at index 6. Its left edge moves from -5 to 0 and its bottom from 60 to
    // the area's 48.
    EXPECT_EQ(v[6].x, 0.0f);
    EXPECT_EQ(v[9].y, 48.0f);
    ASSERT_EQ(Graphics_D3D11_FillRectangle(70, 0, 80, 10, 0xFFFFFF), 0);
    EXPECT_EQ(g_D3D11Batch.count, 12);

    // The outline: swapped corners give the same 24 vertices; the four edges cover each pixel
    // of the frame once.
    Graphics_D3D11_Batch_Flush(-1, 0);
    ASSERT_EQ(Graphics_D3D11_FrameRectangle(5, 5, 10, 10, 0xFFFFFF), 0);
    // Copied out because the next flush and frame overwrite the same buffer that v points at.
    std::vector<NotexVertex> straight(v, v + 24);
    Graphics_D3D11_Batch_Flush(-1, 0);
    ASSERT_EQ(Graphics_D3D11_FrameRectangle(10, 10, 5, 5, 0xFFFFFF), 0);
    EXPECT_EQ(std::memcmp(straight.data(), v, 24 * sizeof(NotexVertex)), 0);
    // Counts how often each pixel is covered by the four edge quads. Overlapping corners would
    // reach 2 and be blended twice in a translucent frame; the 5 x 5 frame has 16 edge pixels.
    int covered[16][16] = {};
    for (int q = 0; q < 4; ++q)
        for (int y = static_cast<int>(straight[q * 6].y); y < static_cast<int>(straight[q * 6 + 3].y); ++y)
            for (int x = static_cast<int>(straight[q * 6].x); x < static_cast<int>(straight[q * 6 + 3].x); ++x)
                ++covered[y][x];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool frame = x >= 5 && x < 10 && y >= 5 && y < 10 && (x == 5 || x == 9 || y == 5 || y == 9);
            EXPECT_EQ(covered[y][x], frame ? 1 : 0) << x << "," << y;
        }
}

// Each channel is multiplied by the bright colour and divided by 255. Red 255 x 128 gives 128,
// green 100 x 255 gives 100 and blue 255 x 64 gives 64; the alpha byte is the blend parameter,
// 100.
TEST_F(D3D11DrawTest, ShapeColoursAreTheColourTimesTheBrightColourInTheLayoutsByteOrder) {
    BaseImage_SetScreenColorMode(1, 32);  // colours split as 0xRRGGBB
    g_Graphics.brightColor = 0x80FF40;
    g_Graphics.blendMode = BLENDING_ALPHA;
    g_Graphics.blendParameter = 100;
    Graphics_D3D11_Device_UpdateDrawColor();
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFF64FFu), 0);
    EXPECT_EQ(Pending()[0].color, 100u << 24 | 128u << 16 | 100u << 8 | 64u);  // blue first in memory
    // The pending vertex is flushed so that the red-first box lands at index 0 again. The refresh
    // after the layout change is what repacks the draw colour.
    Graphics_D3D11_Batch_Flush(-1, 0);
    g_Graphics.vertexColorBgra = 0;
    Graphics_D3D11_Device_UpdateDrawColor();
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFF64FFu), 0);
    EXPECT_EQ(Pending()[0].color, 100u << 24 | 64u << 16 | 100u << 8 | 128u);  // red first
    BaseImage_SetScreenColorMode(0, 32);
}

TEST_F(D3D11DrawTest, CirclesRingsAndGridsDrawAtOnceFromTheGeneralBuffers) {
    // Rows 6 to 26 are 21 lines with two vertices each, hence 42.
    ASSERT_EQ(Graphics_D3D11_DrawCircle(16, 16, 10, 0xFFFFFF, 1), 0);  // rows 6 .. 26, one line each
    EXPECT_EQ(Draws(), Strings{"LineList 42"});
    ASSERT_EQ(Graphics_D3D11_DrawCircle(16, 16, 0, 0xFFFFFF, 0), 0);  // four points at the centre
    EXPECT_EQ(Draws(), Strings{"PointList 4"});
    EXPECT_EQ(Graphics_D3D11_DrawThickCircle(16, 16, 10, 0xFFFFFF, 1), -1);
    ASSERT_EQ(Graphics_D3D11_DrawThickCircle(16, 16, 10, 0xFFFFFF, 3), 0);
    const Strings ring = Draws();
    ASSERT_EQ(ring.size(), 1u);
    // Checks just the prefix: the ring must be made of lines, but their number is left open.
    EXPECT_EQ(ring[0].rfind("LineList ", 0), 0u);

    // A circle of more than 2000 points goes in chunks of 2000.
    g_Graphics.drawArea = {0, 0, 2000, 2000};
    // The area was widened because the 64 x 48 one would clip this circle away; with radius 900
    // around 1000 it spans 100 to 1900 and fits. The first chunk has to be full, the size of the
    // rest is left open.
    ASSERT_EQ(Graphics_D3D11_DrawCircle(1000, 1000, 900, 0xFFFFFF, 0), 0);
    const Strings chunks = Draws();
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], "PointList 2000");

    SCREEN_VERTEX grid[64] = {};
    // 8 x 8 points form 7 strips of 16 indices, 112. The 6 joins between strips take two extra
    // indices each, which gives 124. A grid one point wide has no cell and is refused below.
    ASSERT_EQ(Graphics_D3D11_GridMesh_Draw(grid, 8, 8), 0);
    EXPECT_EQ(Draws(), Strings{"TriangleStrip 124 indexed"});
    EXPECT_EQ(Graphics_D3D11_GridMesh_Draw(grid, 1, 8), -1);

    // Caller vertices go to the device with their primitive type.
    SCREEN_VERTEX line[2] = {};
    line[0].blue = 1;
    line[0].red = 2;
    g_Graphics.vertexColorBgra = 0;
    // Primitive type 2 yields a line list; the last test passes 4 for a triangle list. With red
    // first in the layout, the device may need the colours in another order, but that must not be
    // written back into the caller's array.
    ASSERT_EQ(Graphics_D3D11_DrawVertices2D(line, 2, 2, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(Draws(), Strings{"LineList 2"});
    EXPECT_EQ(line[0].blue, 1);  // the caller's colours as they were
    EXPECT_EQ(line[0].red, 2);
}

// The sizes fit the request plus 16384, rounded up to a multiple of 16: 100 gives 16484 and then
// 16496, 10 gives 16400, and 20000 gives 36384 exactly. The headroom lets later, slightly larger
// requests reuse the buffer.
TEST_F(D3D11DrawTest, TheGeneralBuffersGrowWithHeadroomAndReportWhatTheyCouldNotMake) {
    ASSERT_EQ(Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(100), 0);
    EXPECT_EQ(g_D3D11GeneralBuffers.vertexSize, 16496);
    win::ID3D11Buffer* first = g_D3D11GeneralBuffers.vertexBuffer;
    ASSERT_EQ(Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(16000), 0);
    // 16000 bytes still fit in 16496, so the same buffer object must stay.
    EXPECT_EQ(g_D3D11GeneralBuffers.vertexBuffer, first);
    ASSERT_EQ(Graphics_D3D11_GeneralBuffer_ReserveIndexBuffer(10), 0);
    EXPECT_EQ(g_D3D11GeneralBuffers.indexSize, 16400);

    // The failure is used up by one CreateBuffer call. The logged size is the one with headroom,
    // and the pointer and size both go back to empty, so a later request tries to create the
    // buffer again instead of using the old one.
    win::gpu::Recording_FailNext(Recording(), Call::CreateBuffer, win::E_OUTOFMEMORY);
    kovra_test::LogCapture log;
    EXPECT_EQ(Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(20000), -1);
    EXPECT_NE(log.utf8().find("汎用描画用の頂点バッファの作成に失敗しました( サイズ 36384 byte )"), std::string::npos);
    EXPECT_EQ(g_D3D11GeneralBuffers.vertexBuffer, nullptr);
    EXPECT_EQ(g_D3D11GeneralBuffers.vertexSize, 0);
    // A draw without its buffer draws nothing and says so.
    win::gpu::Recording_FailNext(Recording(), Call::CreateBuffer, win::E_OUTOFMEMORY);
    EXPECT_EQ(Graphics_D3D11_DrawCircle(16, 16, 5, 0xFFFFFF, 0), 0);
    EXPECT_EQ(Draws(), Strings{});
    EXPECT_EQ(g_D3D11StateCache.vertexBuffer == nullptr || g_D3D11StateCache.vertexBuffer != first, true);
    // Succeeds because the circle above consumed the second planned failure; had it not tried to
    // create a buffer, that failure would strike here.
    ASSERT_EQ(Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(20000), 0);
    EXPECT_EQ(g_D3D11GeneralBuffers.vertexSize, 36384);
}

namespace {

// A one-piece hardware graph of w x h in a tw x th texture of the recording device.
struct FakeGraph {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY entry{};

    FakeGraph(int w, int h, int tw, int th) {
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<win::UINT>(tw);
        desc.Height = static_cast<win::UINT>(th);
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = win::D3D11_BIND_SHADER_RESOURCE;
        // EXPECT is used because ASSERT returns from the function and cannot be used in a
        // constructor. Construction goes on after a failure, so the destructor checks both
        // pointers.
        EXPECT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &objects.texture), win::S_OK);
        EXPECT_EQ(D3D11Api_Device_CreateShaderResourceView(objects.texture, nullptr, &objects.shaderView), win::S_OK);
        image.request.hardware = 1;
        image.width = w;
        image.height = h;
        image.pieceCount = 1;
        // The image, piece and entry refer to sibling members by address. A copied or moved
        // FakeGraph would still point into the original, so it has to stay where it was built.
        image.pieces = &piece;
        piece.textureObjects = &objects;
        piece.usedWidth = w;
        piece.usedHeight = h;
        piece.textureWidth = tw;
        piece.textureHeight = th;
        entry.image = &image;
        entry.width = w;
        entry.height = h;
        entry.drawPieceCount = 1;
        GRAPH_DRAW_PIECE& p = entry.drawPieces[0];
        p.width = w;
        p.height = h;
        p.piece = &piece;
        // Texture coordinates end at the used part, not at the texture's edge: 100 pixels in a 128
        // wide texture give u = 0.78125.
        const float fw = static_cast<float>(w), fh = static_cast<float>(h), u = fw / tw, v = fh / th;
        p.vertex[0] = {0, 0, 0, 0};
        p.vertex[1] = {fw, 0, u, 0};
        p.vertex[2] = {0, fh, 0, v};
        p.vertex[3] = {fw, fh, u, v};
        // Corners run top left, top right, bottom left, bottom right. The first three lie on or
        // above the line from top right to bottom left; the fourth keeps its 0.
        p.onOrAboveAntiDiagonal[0] = 1;
        p.onOrAboveAntiDiagonal[1] = p.onOrAboveAntiDiagonal[2] = 1;
    }
    ~FakeGraph() {
        if (objects.shaderView) D3D11Api_ShaderResourceView_Release(objects.shaderView);
        if (objects.texture) D3D11Api_Texture2D_Release(objects.texture);
    }
};

// The same buffer as Pending(), read in the 28-byte textured layout, so it is valid while the
// batch kind is 1.
const SCREEN_VERTEX* PendingTextured() { return reinterpret_cast<const SCREEN_VERTEX*>(g_D3D11BatchVertices); }

}  // namespace

TEST_F(D3D11DrawTest, AnImageAtAPointIsOneQuadOnItsCornersClippedVertexByVertex) {
    g_Graphics.drawArea = {0, 0, 640, 480};
    const float area[4] = {0, 0, 640, 480};
    // The core holds the draw area as integers and as floats. Both are set by hand here because
    // writing drawArea directly does not update the other.
    std::memcpy(g_Graphics.drawAreaF, area, sizeof area);
    FakeGraph graph(100, 50, 128, 64);
    ASSERT_EQ(Graphics_D3D11_DrawImage_AtPoint(10, 20, 10.0f, 20.0f, &graph.entry, nullptr, 0, 1), 0);
    EXPECT_EQ(g_D3D11Batch.kind, 1);
    const SCREEN_VERTEX* v = PendingTextured();
    const float expected[6][4] = {{10, 20, 0, 0},           {110, 20, 100.0f / 128, 0}, {10, 70, 0, 50.0f / 64},
                                  {110, 70, 100.0f / 128, 50.0f / 64}, {10, 70, 0, 50.0f / 64}, {110, 20, 100.0f / 128, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, expected[i][0]) << i;
        EXPECT_EQ(v[i].y, expected[i][1]) << i;
        EXPECT_EQ(v[i].u, expected[i][2]) << i;
        EXPECT_EQ(v[i].v, expected[i][3]) << i;
        EXPECT_EQ(v[i].z, 0.2f);
    }
    EXPECT_EQ(g_D3D11DrawMode.lastDrawFlags, D3D11_DRAW_TEXTURED | D3D11_DRAW_PIXEL_EXACT);

    // Over the left edge: the left corners move to it and their u by 30 texels.
    ASSERT_EQ(Graphics_D3D11_DrawImage_AtPoint(-30, 20, -30.0f, 20.0f, &graph.entry, nullptr, 0, 1), 0);
    v = PendingTextured() + 6;
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[2].x, 0.0f);
    EXPECT_FLOAT_EQ(v[0].u, 30.0f / 128);
    EXPECT_FLOAT_EQ(v[2].u, 30.0f / 128);
    // The right edge is -30 + 100 = 70 and keeps its own u; just the clipped corners change.
    EXPECT_EQ(v[1].x, 70.0f);
    EXPECT_EQ(v[4].x, 0.0f);  // V4 copies V2
    // Wholly outside: nothing.
    ASSERT_EQ(Graphics_D3D11_DrawImage_AtPoint(700, 20, 700.0f, 20.0f, &graph.entry, nullptr, 0, 1), 0);
    EXPECT_EQ(g_D3D11Batch.count, 12);

    // 390 single-piece draws: 389 in one batch, the 390th starts the next.
    Graphics_D3D11_Batch_Flush(-1, 0);
    // Discards the flush of the two earlier images, so the next comparison sees the 390 draws
    // alone.
    Draws();
    for (int i = 0; i < 390; ++i) Graphics_D3D11_DrawImage_AtPoint(10, 20, 10.0f, 20.0f, &graph.entry, nullptr, 0, 1);
    Graphics_D3D11_Batch_Flush(-1, 0);
    EXPECT_EQ(Draws(), (Strings{"TriangleList 2334", "TriangleList 6"}));

    // Four caller corners go in unclipped as V0 V1 V2 V3 V2 V1; a graph of two pieces is refused.
    const FOUR_VERTICES corners{{-5, 50, 0, 60}, {0, 5, 40, 45}, {0, 1, 0, 1}, {0, 0, 1, 1}, 0};
    ASSERT_EQ(Graphics_D3D11_DrawImageFourVertices(&corners, &graph.entry, nullptr), 0);
    v = PendingTextured();
    const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, corners.x[order[i]]) << i;
        EXPECT_EQ(v[i].v, corners.v[order[i]]) << i;
    }
    // Only the count is faked, no second piece is filled in, so the refusal has to come before the
    // pieces are used.
    graph.entry.drawPieceCount = 2;
    EXPECT_EQ(Graphics_D3D11_DrawImageFourVertices(&corners, &graph.entry, nullptr), -1);
    graph.entry.drawPieceCount = 1;
}

TEST_F(D3D11DrawTest, StretchedQuadsAndRotationsPlaceTheirCornersAsDrawn) {
    g_Graphics.drawArea = {0, 0, 640, 480};
    const float area[4] = {0, 0, 640, 480};
    std::memcpy(g_Graphics.drawAreaF, area, sizeof area);
    FakeGraph graph(24, 16, 32, 16);
    // Reversed corners mirror; an empty rectangle is refused.
    ASSERT_EQ(Graphics_D3D11_DrawImage_Stretched(206, 60, 110, 100, 206, 60, 110, 100, &graph.entry, nullptr, 1, 1), 0);
    const SCREEN_VERTEX* v = PendingTextured();
    EXPECT_EQ(v[0].x, 206.0f);
    EXPECT_EQ(v[1].x, 110.0f);
    EXPECT_EQ(v[3].y, 100.0f);
    EXPECT_EQ(Graphics_D3D11_DrawImage_Stretched(5, 5, 5, 30, 5, 5, 5, 30, &graph.entry, nullptr, 1, 1), -1);
    Graphics_D3D11_Batch_Flush(-1, 0);

    // A parallelogram is one quad a sixteenth of a texel inside; a trapezoid is a grid drawn at once.
    ASSERT_EQ(Graphics_D3D11_DrawImage_FreeQuad(10, 10, 34, 14, 6, 26, 30, 30, &graph.entry, nullptr, 0, 0), 0);
    // The quad qualifies because opposite corners add up alike: 10 + 30 equals 34 + 6, and 10 + 30
    // equals 14 + 26. In the trapezoid 20 + 160 differs from 140 + 10, so a single quad would bend
    // the texture along its diagonal.
    EXPECT_EQ(g_D3D11Batch.count, 6);
    EXPECT_FLOAT_EQ(v[0].u, 0.0625f / 32);
    EXPECT_FLOAT_EQ(v[1].u, 24.0f / 32 - 0.0625f / 32);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f - 0.0625f / 16);
    Draws();
    ASSERT_EQ(Graphics_D3D11_DrawImage_FreeQuad(20, 200, 140, 180, 10, 280, 160, 300, &graph.entry, nullptr, 0, 0), 0);
    // The pending parallelogram is drawn before the grid, which keeps the order in which the
    // images were requested.
    EXPECT_EQ(Draws(), (Strings{"TriangleList 6", "TriangleStrip 124 indexed"}));
    EXPECT_EQ(g_D3D11Batch.count, 0);

    // Pixel-exact, unrotated, unscaled at a whole position: 31 x 31 is moved half a pixel up and
    // left, 32 x 32 takes whole half sizes; both start at (84, 84).
    for (int size : {31, 32}) {
        FakeGraph square(size, size, 32, 32);
        Graphics_D3D11_Batch_Flush(-1, 0);
        ASSERT_EQ(Graphics_D3D11_DrawImage_RotatedScaled(100, 100, 100, 100, 1.0, 0.0, &square.entry, nullptr, 0, 0, 1),
                  0);
        // Half of 32 is 16, so that square spans 84 to 116. Half of 31 is 15.5, giving 84.5 to
        // 115.5, and the half pixel shift turns this into 84 to 115.
        EXPECT_EQ(v[0].x, 84.0f) << size;
        EXPECT_EQ(v[0].y, 84.0f) << size;
        EXPECT_EQ(v[3].x, size == 31 ? 115.0f : 116.0f) << size;
    }
    // The turn flag mirrors before rotating.
    Graphics_D3D11_Batch_Flush(-1, 0);
    ASSERT_EQ(Graphics_D3D11_DrawImage_RotatedScaled(100, 100, 100, 100, 2.0, 0.0, &graph.entry, nullptr, 0, 1, 1), 0);
    EXPECT_GT(v[0].x, v[1].x);
    EXPECT_EQ(Graphics_D3D11_DrawImage_RotatedScaled(100, 100, 100, 100, 0.0, 0.0, &graph.entry, nullptr, 0, 0, 1), -1);
}

// Plants a translucent batch colour and a pending box first, so the test shows that both are
// replaced rather than merely absent.
TEST_F(D3D11DrawTest, TheInitialStateBindsTheStandardBuffersAndStartsAWhiteEmptyBatch) {
    g_D3D11Batch.color = 0x80FFFFFF;
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    ASSERT_EQ(Graphics_D3D11_Device_SetInitialState(), 0);
    EXPECT_EQ(g_D3D11Batch.count, 0);
    EXPECT_EQ(g_D3D11Batch.color, 0xFFFFFFFFu);
    EXPECT_EQ(g_D3D11Batch.kind, g_D3D11DrawMode.vertexKind);  // the re-application translated the draw mode
    EXPECT_EQ(g_D3D11StateCache.force, 0);
    EXPECT_EQ(g_D3D11StateCache.material.power, 20.0f);
    EXPECT_EQ(g_D3D11StateCache.lighting, 1);
    // Slot 0 of both shader stages shares standard buffer 0. Slots 1 to 3 take buffers 1 to 3 for
    // the vertex stage and 4 to 6 for the pixel stage.
    const int vertexBuffers[4] = {0, 1, 2, 3}, pixelBuffers[4] = {0, 4, 5, 6};
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(g_D3D11KeptVSConstantBuffers[slot], g_D3D11StandardCBuffers[vertexBuffers[slot]]->buffer) << slot;
        EXPECT_EQ(g_D3D11KeptPSConstantBuffers[slot], g_D3D11StandardCBuffers[pixelBuffers[slot]]->buffer) << slot;
        EXPECT_EQ(g_D3D11StandardCBuffers[slot]->dirty, 0);
    }
    EXPECT_EQ(Draws(), Strings{});  // the pending box went with the old state
}

TEST_F(D3D11DrawTest, TheForcedReapplicationDropsPendingVerticesAndSendsEveryDrawSetting) {
    FakeGraph graph(8, 8, 8, 8);
    ASSERT_EQ(Graphics_D3D11_DrawImage_AtPoint(0, 0, 0, 0, &graph.entry, nullptr, 0, 1), 0);
    EXPECT_EQ(g_D3D11Batch.count, 6);
    ASSERT_EQ(Graphics_D3D11_StateCache_ReapplyDrawSettings(), 0);
    EXPECT_EQ(g_D3D11Batch.count, 0);
    EXPECT_EQ(Draws(), Strings{});
    EXPECT_EQ(g_D3D11DrawMode.texture, nullptr);
    EXPECT_EQ(g_D3D11StateCache.force, 0);
    EXPECT_EQ(g_D3D11StateCache.changed, 1);  // the next draw prepares its state again

    // Before a rebuild nothing kept points at an object about to go.
    ASSERT_EQ(Graphics_D3D11_FillRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    Graphics_D3D11_Batch_Flush(-1, 0);
    // Guards the null checks below: they would prove nothing if no shader had been bound
    // beforehand.
    ASSERT_NE(g_D3D11StateCache.pixelShader, nullptr);
    EXPECT_EQ(Graphics_D3D11_Handles_ReleaseDeviceObjects(), 0);
    EXPECT_EQ(g_D3D11StateCache.pixelShader, nullptr);
    EXPECT_EQ(g_D3D11StateCache.vertexBuffer, nullptr);
    EXPECT_EQ(g_D3D11StateCache.targetTexture[0], nullptr);
    ReleaseTarget();
    Graphics_D3D11_Shutdown();
    EXPECT_EQ(Graphics_D3D11_StateCache_ReapplyDrawSettings(), -1);
    EXPECT_EQ(Graphics_D3D11_Device_SetInitialState(), -1);
}

TEST_F(D3D11DrawTest, WithABlendGraphTheBlendCoordinatesFollowTheImagesOwnPixels) {
    // Layout of batch kind 2, 40 bytes, with the blend texture's coordinates ahead of the image's.
    // The cast below depends on this order.
    struct BlendVertex {
        float x, y, z, w;
        uint32_t color0, color1;
        float blendU, blendV, u, v;
    };
    g_Graphics.drawArea = {0, 0, 640, 480};
    const float area[4] = {0, 0, 640, 480};
    std::memcpy(g_Graphics.drawAreaF, area, sizeof area);
    FakeGraph graph(20, 10, 32, 16), blend(64, 32, 64, 32);
    ASSERT_EQ(Graphics_D3D11_Texture_BindBlendPiece(&blend.piece), 0);
    const int crossfade[1] = {128};
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetBlendTextureParams(0, crossfade), 0);
    ASSERT_EQ(Graphics_D3D11_DrawImage_AtPoint(100, 50, 100, 50, &graph.entry, &blend.entry, 0, 1), 0);
    EXPECT_EQ(g_D3D11Batch.kind, 2);
    const auto* v = reinterpret_cast<const BlendVertex*>(g_D3D11BatchVertices);
    EXPECT_EQ(v[3].x, 120.0f);
    EXPECT_EQ(v[3].u, 20.0f / 32);           // the image's coordinate in TEXCOORD 1
    // The corner is 20 pixels right and 10 down in the image. In the 64 x 32 blend texture that is
    // 20/64 and 10/32, so the blend picture is laid over pixel for pixel instead of being
    // stretched to the image.
    EXPECT_EQ(v[3].blendU, 20.0f / 64);      // the blend texture's follows the image's pixels
    EXPECT_EQ(v[3].blendV, 10.0f / 32);
    EXPECT_EQ(v[3].color1, 0u);
    Graphics_D3D11_Batch_Flush(-1, 0);
    EXPECT_EQ(Draws(), Strings{"TriangleList 6"});

    // A wipe at border 255 leaves the target as it was: the batch is dropped.
    const int wipe[2] = {255, 1};
    ASSERT_EQ(Graphics_D3D11_DrawMode_SetBlendTextureParams(1, wipe), 0);
    ASSERT_EQ(Graphics_D3D11_DrawImage_AtPoint(100, 50, 100, 50, &graph.entry, &blend.entry, 0, 1), 0);
    // Set while the draw prepared its state; the flush that follows reads it and discards the
    // quad.
    EXPECT_EQ(g_D3D11Batch.drawNothing, 1);
    Graphics_D3D11_Batch_Flush(-1, 0);
    EXPECT_EQ(Draws(), Strings{});
    // The bound piece belongs to a local of this test, so it is unbound before that local is
    // destroyed.
    ASSERT_EQ(Graphics_D3D11_Texture_BindBlendPiece(nullptr), 0);
}

TEST_F(D3D11DrawTest, CallerVerticesWithAGraphDrawFromItsPieceTexture) {
    FakeGraph graph(8, 8, 8, 8);
    SCREEN_VERTEX triangle[3] = {};
    ASSERT_EQ(Graphics_D3D11_DrawVertices2D(triangle, 3, 4, &graph.entry, 1, 0, 0, 0), 0);
    // No flush is needed: caller vertices bypass the batch and are logged at once.
    EXPECT_EQ(Draws(), Strings{"TriangleList 3"});
    EXPECT_EQ(g_D3D11DrawMode.texture, graph.objects.texture);
    EXPECT_EQ(g_D3D11DrawMode.lastDrawFlags, D3D11_DRAW_TRANSPARENT | D3D11_DRAW_CULL | D3D11_DRAW_ADDRESS_MODES |
                                                 D3D11_DRAW_TEXTURED);
    EXPECT_EQ(g_D3D11StateCache.pixelShader != nullptr, true);
    // The last argument picks the piece whose texture is used. This graph has just piece 0, so 1
    // is out of range and refused.
    EXPECT_EQ(Graphics_D3D11_DrawVertices2D(triangle, 3, 4, &graph.entry, 1, 0, 0, 1), -1);  // no piece 1
}
