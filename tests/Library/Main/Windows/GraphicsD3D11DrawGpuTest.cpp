// Direct3D 11 drawing on Mesa's llvmpipe against the software renderer's kernels: one small
// frame of boxes, an outline, a disc, a circle, a ring and a sprite drawn plain, keyed, clipped,
// stretched, mirrored, scaled about its centre, onto a quad, half blended, tinted and added. Point-sampled opaque pixels must be equal; blended and
// tinted ones may differ by 2 per channel (the GPU rounds its unorm products, the software
// tables truncate); every difference is counted and the first is reported.
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsDraw.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Main/Windows/GraphicsD3D11.h"
#include "Main/Windows/GraphicsD3D11Batch.h"
#include "Main/Windows/GraphicsD3D11CBuffer.h"
#include "Main/Windows/GraphicsD3D11DeviceLoss.h"
#include "Main/Windows/GraphicsD3D11Draw.h"
#include "Main/Windows/GraphicsD3D11DrawMode.h"
#include "Main/Windows/GraphicsD3D11Shaders.h"
#include "Main/Windows/GraphicsD3D11StateCache.h"
#include "Main/Windows/GraphicsD3D11Texture.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace Kovra;

namespace gputest {
namespace {

// Draws one frame twice, through the Direct3D 11 functions into a 128 by 96 texture and through
// the software kernels into a memory image of the same size, then compares the two pixel by pixel.
// The fixture starts the device, builds the target and the reference image, and fills the drawing
// settings both sides read; much of that is global state, so the teardown puts it back. One pixel
// function feeds both copies of the sprite, so the renderers start from equal colours. Mode and
// tint changes go through helpers that set both sides together, and two readers bring the results
// to 0xRRGGBB for the comparison.
constexpr int W = 128, H = 96;
constexpr int SW = 8, SH = 6;  // the sprite
// The ramp cannot produce this colour by accident: its red stops at 7 * 30 = 210, below the key's
// 255, so exactly the first column and the last row are transparent.
constexpr uint32_t kKey = 0xFF00FF;

// The sprite: a colour ramp with the key colour in its first column and last row.
uint32_t SpritePixel(int x, int y) {
    // The key wins over the ramp. Inside it no channel leaves its byte: red is at most 210, green
    // at most 4 * 40 = 160, and blue runs from 180 down to 60. Pixel (1, 0) is 0x1E00B4.
    if (x == 0 || y == SH - 1) return kKey;
    return static_cast<uint32_t>(x * 30) << 16 | static_cast<uint32_t>(y * 40) << 8 | static_cast<uint32_t>(200 - x * 20);
}

// A one-piece hardware graph of the sprite; key pixels have alpha 0.
struct SpriteGraph {
    // These members point at one another: the entry at the image, the image at the piece, the
    // piece at the texture objects. A copied or moved SpriteGraph would still point into the old
    // one and release the same texture twice, so keep it where it was built.
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY entry{};

    // Needs a started device, so it can be built only after the fixture's SetUp. The fixture
    // releases its own objects later, in TearDown; a sprite local to the test body is gone before
    // the live objects are counted there.
    SpriteGraph() {
        uint8_t texels[SW * SH * 4];
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x) {
                const uint32_t p = SpritePixel(x, y);
                uint8_t* t = texels + (y * SW + x) * 4;
                // The texture format stores red first, while SpritePixel has red in its highest
                // colour byte, so the channels are taken apart here one by one instead of copying
                // the whole word.
                t[0] = static_cast<uint8_t>(p >> 16);
                t[1] = static_cast<uint8_t>(p >> 8);
                t[2] = static_cast<uint8_t>(p);
                // Alpha carries the key for the hardware side. The key's colour stays in the texel
                // as well, because the plain draw has to show it.
                t[3] = p == kKey ? 0 : 255;
            }
        win::D3D11_TEXTURE2D_DESC desc{};
        desc.Width = SW;
        desc.Height = SH;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BindFlags = win::D3D11_BIND_SHADER_RESOURCE;
        const win::D3D11_SUBRESOURCE_DATA data{texels, SW * 4, 0};
        EXPECT_EQ(D3D11Api_Device_CreateTexture2D(&desc, &data, &objects.texture), win::S_OK);
        EXPECT_EQ(D3D11Api_Device_CreateShaderResourceView(objects.texture, nullptr, &objects.shaderView), win::S_OK);
        image.request.hardware = 1;
        image.request.useTransparent = 1;
        image.width = SW;
        image.height = SH;
        image.pieceCount = 1;
        image.pieces = &piece;
        piece = {&objects, 0, 0, SW, SH, SW, SH};
        entry.image = &image;
        entry.width = SW;
        entry.height = SH;
        entry.drawPieceCount = 1;
        GRAPH_DRAW_PIECE& p = entry.drawPieces[0];
        p.width = SW;
        p.height = SH;
        p.piece = &piece;
        // Corners go top left, top right, bottom left, bottom right, each a pixel position
        // followed by its texture coordinate from 0 to 1. The piece covers the whole texture, so
        // the far edges are exactly 1.
        p.vertex[0] = {0, 0, 0, 0};
        p.vertex[1] = {SW, 0, 1, 0};
        p.vertex[2] = {0, SH, 0, 1};
        p.vertex[3] = {SW, SH, 1, 1};
    }
    ~SpriteGraph() {
        if (objects.shaderView) D3D11Api_ShaderResourceView_Release(objects.shaderView);
        if (objects.texture) D3D11Api_Texture2D_Release(objects.texture);
    }
};

// Holds both drawing surfaces for a test. The Direct3D 11 side may queue vertices while the
// software side draws at once, so settings and pixel reads have to go through the helpers, which
// flush first.
class D3D11DrawGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        // Taken before the first change to g_Graphics, so that TearDown can put back what the
        // tests before this one left.
        saved_ = g_Graphics;
        // Starting from zero makes the live object total in TearDown count this test's objects
        // alone.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = Gl().device;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup), win::S_OK);
        g_Graphics.vertexColorBgra = 1;
        g_Graphics.screenWidth = W;
        g_Graphics.screenHeight = H;
        Graphics_D3D11_StateCache_Initialize();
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
        // The table entry takes one argument and the batch flush two, hence the wrapper. The test
        // calls the Direct3D 11 draw functions directly, so it fills in just the flush and the
        // draw colour update.
        backend_.Device_FlushVertices = [](int async) { return Graphics_D3D11_Batch_Flush(-1, async); };
        backend_.Device_UpdateDrawColor = Graphics_D3D11_Device_UpdateDrawColor;
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend_);
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        g_D3D11DrawMode.alphaTestMode = -1;
        // The graphics core's settings as its reset leaves them, on a draw area of the whole target.
        g_Graphics.drawArea = {0, 0, W, H};
        // The draw area is kept a second time as floats. Both copies must describe the same
        // rectangle, so change them together.
        const float area[4] = {0, 0, W, H};
        std::memcpy(g_Graphics.drawAreaF, area, sizeof area);
        g_Graphics.depthOf2DVertices = 0.2f;
        g_Graphics.depth2D = g_Graphics.depth3D = DEPTH_SETTINGS{0, 0, 4, 0};
        g_Graphics.brightColor = 0xFFFFFF;
        g_Graphics.blendMode = BLENDING_REPLACE;
        g_Graphics.blendParameter = 255;
        g_Graphics.alphaTestMode = -1;
        g_Graphics.alphaTestReference = 0;
        g_Graphics.textureFilter = 0;
        g_Graphics.maxAnisotropy = 1;
        g_Graphics.fillMode = 3;
        g_Graphics.targetHasAlpha = 0;
        g_Graphics.programmableShaders = 1;
        g_Graphics.blendGraph = -1;
        for (int i = 0; i < GRAPHICS_TEXTURE_STAGES; ++i)
            g_Graphics.addressU[i] = g_Graphics.addressV[i] = g_Graphics.addressW[i] = 3;
        g_Graphics.drawSettingsChanged = 1;
        ASSERT_EQ(Graphics_D3D11_Device_SetInitialState(), 0);
        ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(target_, targetView_, 0), 0);
        // CB1's 2D mapping: draw-area pixels to clip space.
        MAT44F toClip{};
        // Vectors are rows here, with the translation in the fourth row: x becomes x * 2 / 128 - 1
        // and y becomes 1 - y * 2 / 96. Pixel corner (0, 0) goes to (-1, 1), (64, 48) to (0, 0)
        // and (128, 96) to (1, -1). The y scale is negative because rows count downwards while
        // clip space points up.
        toClip.m[0][0] = 2.0f / W;
        toClip.m[1][1] = -2.0f / H;
        toClip.m[2][2] = 1.0f;
        toClip.m[3][0] = -1.0f;
        toClip.m[3][1] = 1.0f;
        toClip.m[3][3] = 1.0f;
        Graphics_D3D11_StateCache_SetViewportMatrix(toClip);
        Graphics_D3D11_Device_UpdateDrawColor();

        BaseImage_SetScreenColorMode(1, 32);
        ASSERT_EQ(MemImg_Create(&reference_, W, H, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(MemImg_Create(&sprite_, SW, SH, -1, kKey, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr), 0);
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x)
                MemImg_Store32(sprite_.pixels + y * sprite_.body->pitch + x * 4, SpritePixel(x, y));
        MemImg_InitializeTables();
        MemImg_SetDrawArea(&g_Graphics.drawArea);
        MemImg_SetBlendMode(BLENDING_REPLACE, 255);
        MemImg_SetBrightColor(0xFFFFFF);
    }
    void TearDown() override {
        MemImg_Release(&sprite_);
        MemImg_Release(&reference_);
        MemImg_SetBlendMode(BLENDING_REPLACE, 0);
        MemImg_SetBrightColor(0xFFFFFF);
        BaseImage_SetScreenColorMode(0, 32);
        // The view and the texture go before the shutdown, and the count of live objects comes
        // after it: a reference still held at that point fails the test. The null checks cover a
        // SetUp that stopped before creating them.
        if (targetView_) D3D11Api_RenderTargetView_Release(targetView_);
        if (target_) D3D11Api_Texture2D_Release(target_);
        Graphics_D3D11_Shutdown();
        EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
        // Takes the renderer off backend_, which is a member and dies with the fixture.
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        Graphics_WorkBuffer_FreeAll();
        g_Graphics = saved_;
        Graphics_D3D11_Batch_Reset();
        g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        g_D3D11DrawMode.alphaTestMode = -1;
    }

    // Both renderers' blend mode and bright colour.
    void Blend(int mode, int parameter) {
        // Vertices already queued belong to the old mode. Without this flush they would be drawn
        // with the new one, and the GPU picture would part from the software one, which has long
        // drawn them.
        Graphics_Device_FlushVertices(0);
        g_Graphics.blendMode = mode;
        g_Graphics.blendParameter = parameter;
        g_Graphics.drawSettingsChanged = 1;
        Graphics_D3D11_Device_UpdateDrawColor();
        MemImg_SetBlendMode(static_cast<uint32_t>(mode), parameter);
    }
    void Bright(uint32_t color) {
        // Flushes for the same reason as Blend: the queued vertices must still be drawn under the
        // old colour.
        Graphics_Device_FlushVertices(0);
        g_Graphics.brightColor = color;
        g_Graphics.drawSettingsChanged = 1;
        Graphics_D3D11_Device_UpdateDrawColor();
        MemImg_SetBrightColor(color);
    }

    // The target's pixels as 0xRRGGBB.
    std::vector<uint32_t> GpuPixels() {
        // Draws still in the batch are not in the texture yet, so a read without this would miss
        // the last ones.
        Graphics_Device_FlushVertices(0);
        std::vector<uint8_t> bytes(W * H * 4);
        const Rect rect{0, 0, W, H};
        EXPECT_EQ(win::test::Direct3D11_LastDevice()->ReadTexture(target_->texture, 0, 0, rect, bytes.data(), W * 4),
                  win::S_OK);
        std::vector<uint32_t> out(W * H);
        for (int i = 0; i < W * H; ++i)
            out[i] = static_cast<uint32_t>(bytes[i * 4]) << 16 | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2];
        return out;
    }
    uint32_t ReferencePixel(int x, int y) const {
        // The top byte of an XRGB pixel holds no colour, so it is masked off. GpuPixels leaves out
        // alpha likewise, and the two values can be compared directly.
        return MemImg_Load32(reference_.pixels + y * reference_.body->pitch + x * 4) & 0xFFFFFF;
    }

    // Null until created, which is what TearDown tests before releasing.
    win::ID3D11Texture2D* target_ = nullptr;
    win::ID3D11RenderTargetView* targetView_ = nullptr;
    GRAPHICS_BACKEND backend_{};
    GRAPHICS_STATE saved_;
    MEMIMG reference_{}, sprite_{};
    kovra_test::LogCapture quiet_;
};

}  // namespace

TEST_F(D3D11DrawGpu, AFrameOfShapesAndSpritesLooksLikeTheSoftwareRenderers) {
    SpriteGraph sprite;
    // Runs one drawing step on each side, so both pictures receive the steps in the same order;
    // where shapes overlap, that order decides the result.
    const auto both = [&](auto gpu, auto soft) {
        EXPECT_EQ(gpu(), 0);
        soft();
    };
    MEMIMG* ref = &reference_;
    // Regions whose pixels are blended or tinted: compared within the tolerance.
    std::vector<win::RECT> blended;

    const win::RECT whole{0, 0, W, H};
    // Covers every pixel of both surfaces. The target is created without initial data and not
    // cleared, so this fill has to come first for the comparison of the whole frame to mean
    // anything.
    both([&] { return Graphics_D3D11_FillRectangle(0, 0, W, H, 0x283C5A); },
         [&] { MemImgDraw_FillRect(ref, &whole, 0x283C5A); });
    const win::RECT box{4, 4, 20, 14};
    // The corners are given to the GPU in reverse, bottom right first, and must still fill the
    // same pixels as the ordered box: x from 4 to 19 and y from 4 to 13.
    both([&] { return Graphics_D3D11_FillRectangle(20, 14, 4, 4, 0xFFFF00); },
         [&] { MemImgDraw_FillRect(ref, &box, 0xFFFF00); });
    both([&] { return Graphics_D3D11_FrameRectangle(24, 4, 44, 20, 0xC81E1E); },
         [&] {
             // The outline as four strips one pixel wide that do not overlap: 20 + 15 + 15 + 18 =
             // 68 pixels. The right and bottom limits are exclusive, so the last column drawn is
             // 43 and the last row 19.
             const win::RECT edges[4] = {{24, 4, 44, 5}, {43, 5, 44, 20}, {24, 5, 25, 20}, {25, 19, 43, 20}};
             for (const win::RECT& e : edges) MemImgDraw_FillRect(ref, &e, 0xC81E1E);
         });
    both([&] { return Graphics_D3D11_DrawCircle(60, 14, 9, 0x00FF80, 1); },
         [&] { MemImgDraw_Circle(ref, 60, 14, 9, 0x00FF80, 1); });
    both([&] { return Graphics_D3D11_DrawCircle(86, 14, 7, 0xFFFFFF, 0); },
         [&] { MemImgDraw_Circle(ref, 86, 14, 7, 0xFFFFFF, 0); });
    // The ring: the same row spans as the software renderer's, each segment with both ends.
    both([&] { return Graphics_D3D11_DrawThickCircle(110, 20, 12, 0x3080FF, 5); },
         [&] {
             std::vector<RING_SPAN> spans(H);
             Graphics_Ring_BuildSpans(110, 20, 12, 5, spans.data());
             const auto segment = [&](int a, int b, int row) {
                 // Span ends are inclusive while the line's end is not, hence b + 1: a segment
                 // from 5 to 5 is drawn to 6 and gives one pixel. A segment with a beyond b is
                 // empty and draws nothing.
                 if (a <= b) MemImgDraw_Line(ref, a, row, b + 1, row, 0x3080FF);
             };
             for (int row = 0; row < H; ++row) {
                 const RING_SPAN& s = spans[row];
                 // A row counts only when both low flag bits are set. If it also has an inner span
                 // that is not empty, the hole splits it into a left and a right segment;
                 // otherwise it is one run from end to end.
                 if ((s.flags & 3) != 3) continue;
                 if ((s.flags & RING_SPAN_INNER) && s.innerLeft < s.innerRight) {
                     segment(s.outerLeft, s.innerLeft, row);
                     segment(s.innerRight, s.outerRight, row);
                 } else {
                     segment(s.outerLeft, s.outerRight, row);
                 }
             }
         });

    // Sprites: plain (the key drawn), keyed, stretched twice, mirrored, clipped at the left edge.
    both([&] { return Graphics_D3D11_DrawImage_AtPoint(4, 40, 4, 40, &sprite.entry, nullptr, 0, 1); },
         [&] { MemImgDraw_PlainBlt(ref, &sprite_, 4, 40, 0, nullptr); });
    both([&] { return Graphics_D3D11_DrawImage_AtPoint(16, 40, 16, 40, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_PlainBlt(ref, &sprite_, 16, 40, 1, nullptr); });
    // Three columns fall off the left edge, so sprite column 3 must land at x = 0. A renderer that
    // clipped the target without moving its source start would show column 0 there.
    both([&] { return Graphics_D3D11_DrawImage_AtPoint(-3, 50, -3, 50, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_PlainBlt(ref, &sprite_, -3, 50, 1, nullptr); });
    // Both boxes are 16 by 12, twice the sprite. In the second, left is greater than right, which
    // asks for mirroring: sprite column 0 ends up at the right side, beside x = 60.
    const win::RECT stretched{4, 60, 20, 72}, mirrored{60, 60, 44, 72};
    both([&] { return Graphics_D3D11_DrawImage_Stretched(4, 60, 20, 72, 4, 60, 20, 72, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_ScaledBlt(ref, &sprite_, &stretched, 1, nullptr); });
    both([&] { return Graphics_D3D11_DrawImage_Stretched(60, 60, 44, 72, 60, 60, 44, 72, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_ScaledBlt(ref, &sprite_, &mirrored, 1, nullptr); });

    // The rotated draw unturned at twice the size, and the quad draw on an axis-aligned quad. (Turned
    // draws sample other source pixels: the two renderers centre a turned picture differently, by
    // up to a pixel.)
    both([&] { return Graphics_D3D11_DrawImage_RotatedScaled(30, 84, 30, 84, 2.0, 0.0, &sprite.entry, nullptr, 1, 0, 1); },
         [&] { MemImgDraw_RotatedBlt(ref, &sprite_, 30, 84, 0.0f, 2.0f, 1, 0, nullptr); });
    both([&] { return Graphics_D3D11_DrawImage_FreeQuad(44, 76, 60, 76, 44, 88, 60, 88, &sprite.entry, nullptr, 1, 0); },
         [&] {
             // Four x, y pairs in the order top left, top right, bottom left, bottom right, not
             // around the edge. The GPU call above takes its corners in the same order.
             const int32_t corners[8] = {44, 76, 60, 76, 44, 88, 60, 88};
             MemImgDraw_QuadBlt(ref, &sprite_, corners, 1, nullptr);
         });

    // Half blended, tinted, added.
    Blend(BLENDING_ALPHA, 128);
    both([&] { return Graphics_D3D11_DrawImage_AtPoint(28, 40, 28, 40, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_PlainBlt(ref, &sprite_, 28, 40, 1, nullptr); });
    const win::RECT halfBox{70, 40, 90, 50};
    both([&] { return Graphics_D3D11_FillRectangle(70, 40, 90, 50, 0x000000); },
         [&] { MemImgDraw_FillRect(ref, &halfBox, 0x000000); });
    // Each region drawn with blending or tint must be listed here. One left out would be held to
    // exact equality and fail on a rounding step of 1.
    blended.push_back({28, 40, 28 + SW, 40 + SH});
    blended.push_back(halfBox);
    // Blending is switched off before the tint goes on, and the tint is reset before adding, so
    // each region shows one effect alone.
    Blend(BLENDING_REPLACE, 255);
    Bright(0xFF8040);
    both([&] { return Graphics_D3D11_DrawImage_AtPoint(40, 40, 40, 40, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_PlainBlt(ref, &sprite_, 40, 40, 1, nullptr); });
    blended.push_back({40, 40, 40 + SW, 40 + SH});
    Bright(0xFFFFFF);
    Blend(BLENDING_ADD, 200);
    const win::RECT added{70, 60, 102, 84};
    both([&] { return Graphics_D3D11_DrawImage_Stretched(70, 60, 102, 84, 70, 60, 102, 84, &sprite.entry, nullptr, 1, 1); },
         [&] { MemImgDraw_ScaledBlt(ref, &sprite_, &added, 1, nullptr); });
    blended.push_back(added);
    Blend(BLENDING_REPLACE, 255);

    const std::vector<uint32_t> gpu = GpuPixels();
    const auto inBlended = [&](int x, int y) {
        for (const win::RECT& r : blended)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        return false;
    };
    int exactDiffs = 0, toleranceDiffs = 0, overTolerance = 0;
    std::ostringstream first;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t g = gpu[y * W + x], s = ReferencePixel(x, y);
            if (g == s) continue;
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>(g >> shift & 0xFF) - static_cast<int>(s >> shift & 0xFF)));
            const bool tolerant = inBlended(x, y);
            (tolerant ? toleranceDiffs : exactDiffs)++;
            // Outside the listed regions a difference of 1 already fails. Inside them smaller
            // differences are counted for the printed line but do not fail, and only the first
            // failing pixel, row by row from the top, is kept for the message.
            if (!tolerant || worst > 2) {
                if (tolerant) ++overTolerance;
                if (first.tellp() == 0)
                    first << std::hex << "(" << std::dec << x << ", " << y << ") gpu " << std::hex << g << " software " << s;
            }
        }
    std::printf("Direct3D 11 against software: %d exact pixels differ, %d blended pixels differ (%d beyond 2)\n",
                exactDiffs, toleranceDiffs, overTolerance);
    EXPECT_EQ(exactDiffs, 0) << first.str();
    EXPECT_EQ(overTolerance, 0) << first.str();
    // The frame is not trivially equal: the shapes and sprites are there.
    EXPECT_EQ(gpu[6 * W + 6], 0xFFFF00u);
    // Both probes hit sprite column 0, row 2, which is the key: x = 16 is the left edge of the
    // keyed copy and x = 4 that of the plain one, and 42 - 40 = 2. Two empty pictures would pass
    // the comparison above but not these checks.
    EXPECT_EQ(gpu[42 * W + 16], 0x283C5Au);  // the key skipped
    EXPECT_EQ(gpu[42 * W + 4], kKey);        // and drawn by the plain blit
}

}  // namespace gputest
