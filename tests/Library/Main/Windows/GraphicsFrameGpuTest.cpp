// The hardware renderers' drawing on Mesa's llvmpipe against the software renderer's kernels and
// against each other: one small frame of boxes, an outline, a disc, a circle, a ring and a sprite
// drawn plain, keyed, clipped, stretched, mirrored, scaled about its centre, onto a quad, half
// blended, tinted and added, on each road of the table (Direct3D 11; Direct3D 9 through its
// fixed-function stages and through its base pixel shaders, whose frames still differ). Point-sampled opaque pixels must be equal; blended and tinted ones may
// differ by 2 per channel (the GPU rounds its unorm products, the software tables truncate);
// every difference is counted and the first is reported.
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsDraw.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/Direct3D9TestDevice.h"
#include "Support/LogCapture.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Kovra;

namespace gputest {
namespace {

// The size of the render target, of the Direct3D 9 back buffer and of the software reference, so
// that y * W + x names the same pixel in each buffer. The drawing script keeps its coordinates
// inside 128 x 96, apart from one sprite placed at x = -3 to cross the left edge.
constexpr int W = 128, H = 96;
constexpr int SW = 8, SH = 6;  // the sprite
// Magenta can mark the transparent pixels because the ramp cannot produce it: the ramp's red stops
// at 7 * 30 = 210, below the key's 255.
constexpr uint32_t kKey = 0xFF00FF;

// The sprite: a colour ramp with the key colour in its first column and last row.
uint32_t SpritePixel(int x, int y) {
    // The key takes column 0 and row 5, which leaves 7 x 5 visible pixels. Asymmetric on purpose
    // of use: a mirrored or shifted draw puts the key column elsewhere and shows up in the
    // comparison.
    if (x == 0 || y == SH - 1) return kKey;
    // Red grows with x, green with y, and blue falls with x, so a sample taken one pixel off gives
    // another colour. (1, 0) is 0x1E00B4 and (7, 4) is 0xD2A03C; no channel leaves the range 60 to
    // 210 far enough to spill into its neighbour.
    return static_cast<uint32_t>(x * 30) << 16 | static_cast<uint32_t>(y * 40) << 8 | static_cast<uint32_t>(200 - x * 20);
}

// A one-piece Direct3D 11 graph of the sprite; key pixels have alpha 0.
struct SpriteGraph11 {
    // The records point at each other inside this object: entry at image and piece, image at
    // piece, piece at objects. The struct must therefore stay where it was built. A copy would
    // point into the source and release the same texture a second time; the road holds it through
    // a unique_ptr.
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE piece{};
    D3D11_TEXTURE_OBJECTS objects{};
    GRAPH_ENTRY entry{};

    SpriteGraph11() {
        uint8_t texels[SW * SH * 4];
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x) {
                // The bytes go in the order of R8G8B8A8: red, green, blue, alpha. A key pixel
                // keeps its magenta and only its alpha becomes 0, because the plain draw has to
                // show the key while the keyed draw has to skip it, both from this one texture.
                const uint32_t p = SpritePixel(x, y);
                uint8_t* t = texels + (y * SW + x) * 4;
                t[0] = static_cast<uint8_t>(p >> 16);
                t[1] = static_cast<uint8_t>(p >> 8);
                t[2] = static_cast<uint8_t>(p);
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
        // EXPECT is used here because gtest's ASSERT macros return from a void function and cannot
        // be used in a constructor.
        EXPECT_EQ(D3D11Api_Device_CreateTexture2D(&desc, &data, &objects.texture), win::S_OK);
        EXPECT_EQ(D3D11Api_Device_CreateShaderResourceView(objects.texture, nullptr, &objects.shaderView), win::S_OK);
        image.request.hardware = 1;
        image.request.useTransparent = 1;
        image.width = SW;
        image.height = SH;
        image.pieceCount = 1;
        image.pieces = &piece;
        // The texture is exactly as large as the sprite, 8 x 6, so the vertices below run from 0
        // to 1 in both texture directions. The Direct3D 9 road uses an 8 x 8 texture and needs a
        // shorter v range.
        piece = {&objects, 0, 0, SW, SH, SW, SH};
        entry.image = &image;
        entry.width = SW;
        entry.height = SH;
        entry.drawPieceCount = 1;
        GRAPH_DRAW_PIECE& p = entry.drawPieces[0];
        p.width = SW;
        p.height = SH;
        p.piece = &piece;
        p.vertex[0] = {0, 0, 0, 0};
        p.vertex[1] = {SW, 0, 1, 0};
        p.vertex[2] = {0, SH, 0, 1};
        p.vertex[3] = {SW, SH, 1, 1};
    }
    ~SpriteGraph11() {
        // The view is released before the texture it was made on, and both go before the road
        // shuts the renderer down, since the road expects no live object after that.
        if (objects.shaderView) D3D11Api_ShaderResourceView_Release(objects.shaderView);
        if (objects.texture) D3D11Api_Texture2D_Release(objects.texture);
    }
};

// One renderer's road: its device on the shared GL context with a W x H target, the sprite as its
// graph, the draw operations of its back end, and the target's pixels read back.
class Road {
public:
    virtual ~Road() = default;
    // A failed ASSERT returns only from Start itself. Draw asks gtest about fatal failures
    // afterwards and then calls Stop, so an implementation's Stop has to cope with a start that
    // ended halfway.
    virtual void Start() = 0;  // gtest failures when the device cannot be had
    virtual void Stop() = 0;
    virtual GRAPH_ENTRY* Sprite() = 0;
    // Takes no arguments: the caller writes the blend mode, blend parameter or bright colour into
    // g_Graphics first, then calls this.
    virtual void UpdateDrawColor() = 0;
    // The pixels come in rows from the top, W * H of them, with the top byte cleared so that they
    // compare directly with the software image. Vertices still waiting in the batch are drawn
    // before the read, so this has to be called before Stop.
    virtual std::vector<uint32_t> Pixels() = 0;  // 0xRRGGBB
    virtual int Fill(int x1, int y1, int x2, int y2, uint32_t color) = 0;
    virtual int Frame(int x1, int y1, int x2, int y2, uint32_t color) = 0;
    virtual int Circle(int x, int y, int r, uint32_t color, int fill) = 0;
    virtual int Ring(int x, int y, int r, uint32_t color, int thickness) = 0;
    // With transparent 0 the key colour is drawn like the rest; with 1 it is skipped. The drawing
    // calls return 0 on success, which the script checks.
    virtual int Image(int x, int y, GRAPH_ENTRY* graph, int transparent) = 0;
    virtual int Stretched(int x1, int y1, int x2, int y2, GRAPH_ENTRY* graph, int transparent) = 0;
    virtual int Rotated(int x, int y, double scale, double angle, GRAPH_ENTRY* graph, int transparent) = 0;
    // The corners are x, y pairs in the order top left, top right, bottom left, bottom right,
    // which is a Z and not a walk round the edge.
    virtual int Quad(const float corners[8], GRAPH_ENTRY* graph, int transparent) = 0;
};

// The graphics core's settings as its reset leaves them, on a draw area of the whole target.
void ResetCoreSettings(int programmableShaders) {
    // The fields are written straight into g_Graphics, without the engine being started. The draw
    // area set here is also what Draw hands to the software kernels, so both sides clip to the
    // same rectangle.
    g_Graphics.screenWidth = g_Graphics.targetWidth = W;
    g_Graphics.screenHeight = g_Graphics.targetHeight = H;
    g_Graphics.drawTargets[0] = SCREEN_BACK;
    g_Graphics.drawArea = {0, 0, W, H};
    const float area[4] = {0, 0, W, H};
    // The draw area is held twice, as integers and as floats; the two must describe the same
    // rectangle.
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
    g_Graphics.programmableShaders = programmableShaders;
    g_Graphics.blendGraph = -1;
    for (int i = 0; i < GRAPHICS_TEXTURE_STAGES; ++i)
        g_Graphics.addressU[i] = g_Graphics.addressV[i] = g_Graphics.addressW[i] = 3;
    // Raised by hand because the fields above were written directly; Blend and Bright do the same
    // after they change a setting.
    g_Graphics.drawSettingsChanged = 1;
}

class Direct3D11Road final : public Road {
public:
    void Start() override {
        // The counters start from 0 so that the check for live objects in Stop counts what this
        // road made and not what an earlier test left in them.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = Gl().device;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup), win::S_OK);
        g_Graphics.vertexColorBgra = 1;
        ResetCoreSettings(1);
        // The device exists from here on. The shaders, constant buffers, input layouts and vertex
        // buffer are created on it, and the first one to fail ends Start.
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
        // A render target so that the script can draw into it. It is never cleared: the script's
        // first rectangle covers it whole.
        desc.BindFlags = win::D3D11_BIND_RENDER_TARGET | win::D3D11_BIND_SHADER_RESOURCE;
        ASSERT_EQ(D3D11Api_Device_CreateTexture2D(&desc, nullptr, &target_), win::S_OK);
        ASSERT_EQ(D3D11Api_Device_CreateRenderTargetView(target_, nullptr, &targetView_), win::S_OK);
        // Two operations are filled in, the flush and the draw colour update; the other slots stay
        // null. The script can do without them because the road calls the Direct3D 11 drawing
        // functions by name and does not go through the table.
        backend_.Device_FlushVertices = [](int async) { return Graphics_D3D11_Batch_Flush(-1, async); };
        backend_.Device_UpdateDrawColor = Graphics_D3D11_Device_UpdateDrawColor;
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend_);
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        // An empty record would hold 0 here, while ResetCoreSettings puts -1 in the core's
        // alphaTestMode; the two are brought into step before the initial state is set.
        g_D3D11DrawMode.alphaTestMode = -1;
        ASSERT_EQ(Graphics_D3D11_Device_SetInitialState(), 0);
        ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(target_, targetView_, 0), 0);
        // CB1's 2D mapping: draw-area pixels to clip space.
        MAT44F toClip{};
        // Rows multiply from the left, so the offsets sit in row 3. x = 0 gives -1, x = 64 gives 0
        // and x = 128 gives 1. The y scale is negative because pixels count downwards: y = 0 gives
        // 1 and y = 96 gives -1.
        toClip.m[0][0] = 2.0f / W;
        toClip.m[1][1] = -2.0f / H;
        toClip.m[2][2] = 1.0f;
        toClip.m[3][0] = -1.0f;
        toClip.m[3][1] = 1.0f;
        toClip.m[3][3] = 1.0f;
        Graphics_D3D11_StateCache_SetViewportMatrix(toClip);
        Graphics_D3D11_Device_UpdateDrawColor();
        sprite_ = std::make_unique<SpriteGraph11>();
    }
    void Stop() override {
        // The road's own objects go first, the sprite, then the view, then the target, because the
        // total of live objects is expected to be 0 straight after the shutdown. The null tests
        // cover a start that failed before the target was made.
        sprite_.reset();
        if (targetView_) D3D11Api_RenderTargetView_Release(targetView_);
        if (target_) D3D11Api_Texture2D_Release(target_);
        targetView_ = nullptr;
        target_ = nullptr;
        Graphics_D3D11_Shutdown();
        EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
        // backend_ is a member and ends with the road, so the renderer is set back to software
        // while the table still exists.
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        Graphics_D3D11_Batch_Reset();
        // These records are globals and outlive the device. They are reset so that the next road,
        // which may start in the same test, does not take the states of a device that is gone for
        // its own.
        g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
        g_D3D11DrawMode = D3D11_DRAW_MODE{};
        g_D3D11DrawMode.alphaTestMode = -1;
    }
    GRAPH_ENTRY* Sprite() override { return &sprite_->entry; }
    void UpdateDrawColor() override { Graphics_D3D11_Device_UpdateDrawColor(); }
    std::vector<uint32_t> Pixels() override {
        // Draws are collected in a batch; without this flush the last ones of the script would be
        // absent from the target when it is read.
        Graphics_Device_FlushVertices(0);
        std::vector<uint8_t> bytes(W * H * 4);
        const Rect rect{0, 0, W, H};
        EXPECT_EQ(win::test::Direct3D11_LastDevice()->ReadTexture(target_->texture, 0, 0, rect, bytes.data(), W * 4),
                  win::S_OK);
        std::vector<uint32_t> out(W * H);
        // The texture holds red in the first byte, so the bytes FF FF 00 become 0xFFFF00. The
        // alpha byte is left out, because the software image is compared without one.
        for (int i = 0; i < W * H; ++i)
            out[i] = static_cast<uint32_t>(bytes[i * 4]) << 16 | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2];
        return out;
    }
    int Fill(int x1, int y1, int x2, int y2, uint32_t c) override { return Graphics_D3D11_FillRectangle(x1, y1, x2, y2, c); }
    int Frame(int x1, int y1, int x2, int y2, uint32_t c) override {
        return Graphics_D3D11_FrameRectangle(x1, y1, x2, y2, c);
    }
    int Circle(int x, int y, int r, uint32_t c, int fill) override { return Graphics_D3D11_DrawCircle(x, y, r, c, fill); }
    int Ring(int x, int y, int r, uint32_t c, int t) override { return Graphics_D3D11_DrawThickCircle(x, y, r, c, t); }
    int Image(int x, int y, GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D11_DrawImage_AtPoint(x, y, float(x), float(y), g, nullptr, t, 1);
    }
    int Stretched(int x1, int y1, int x2, int y2, GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D11_DrawImage_Stretched(x1, y1, x2, y2, float(x1), float(y1), float(x2), float(y2), g, nullptr,
                                                  t, 1);
    }
    int Rotated(int x, int y, double scale, double angle, GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D11_DrawImage_RotatedScaled(x, y, float(x), float(y), scale, angle, g, nullptr, t, 0, 1);
    }
    int Quad(const float c[8], GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D11_DrawImage_FreeQuad(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], g, nullptr, t, 0);
    }

private:
    win::ID3D11Texture2D* target_ = nullptr;
    win::ID3D11RenderTargetView* targetView_ = nullptr;
    GRAPHICS_BACKEND backend_{};
    std::unique_ptr<SpriteGraph11> sprite_;
};

// Direct3D 9 drawing into the back buffer, on its fixed-function stages (programmable shaders
// off) or on its base pixel shaders.
class Direct3D9Road final : public Road {
public:
    explicit Direct3D9Road(bool shaders) : shaders_(shaders) {}
    void Start() override {
        // Saved before anything that can fail, so that Stop puts back the true table even after a
        // start that ended early.
        savedFormats_ = g_D3D9Formats;
        win::test::Direct3D9Setup setup;
        setup.sharedDevice = Gl().device;
        win::D3DPRESENT_PARAMETERS p = kovra_test::D3D9_WindowedParams(W, H);
        // Direct3D 9 lets a back buffer be locked only if it was created with this flag, and
        // Pixels reads the frame by locking it.
        p.Flags = win::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        p.PresentationInterval = win::D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(kovra_test::D3D9_StartDevice(setup, p), win::S_OK);
        ASSERT_EQ(kovra_test::D3D9_TakeBackBuffer(), win::S_OK);
        g_D3D9.textureStages = 8;
        // The sprite's image asks for format number 1, so this entry decides the format of its
        // texture. It needs an alpha channel, which carries the key.
        g_D3D9Formats.formats[1] = win::D3DFMT_A8R8G8B8;
        // Begins with programmable shaders off on both Direct3D 9 roads. On the shader road the
        // calls below have to raise the setting to 1 themselves, and that makes the ASSERT after
        // them a real test that the shaders were made.
        ResetCoreSettings(0);
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        if (shaders_) {
            // The shader model flags and the constant sets are prepared before the base shaders
            // and the vertex declarations are created. The fixed-function road skips the whole
            // block and keeps drawing through the texture stages.
            g_D3D9.vertexShader20 = g_D3D9.pixelShader20 = 1;
            Graphics_D3D9_ShaderConst_InitSets(&g_D3D9ShaderConstants);
            Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 1);
            Graphics_D3D9_BaseShaders_Create();
            Graphics_D3D9_VertexDeclarations_Create();
            ASSERT_EQ(g_Graphics.programmableShaders, 1) << "the base pixel shaders were not made";
        }
        Graphics_D3D9_Device_SetInitialState();
        Graphics_D3D9_Device_UpdateDrawColor();
        Graphics_D3D9_Batch_Flush(0);
        // Comes last, so an ASSERT that fails inside it, although it returns only from MakeSprite,
        // leaves no further step to run; Draw still sees the fatal failure.
        MakeSprite();
    }
    void Stop() override {
        // Textures, shaders and pools are released while the device still exists; the device
        // itself is stopped at the very end. made_ keeps a start that never reached the sprite
        // from releasing textures it does not have.
        if (made_) Graphics_D3D9_Texture_ReleaseImageTextures(&image_);
        made_ = false;
        if (shaders_) {
            Graphics_D3D9_BaseShaders_Release();
            Graphics_D3D9_VertexDeclarations_Release();
            Graphics_D3D9_ShaderPackages_Close();
            g_Graphics.programmableShaders = 0;
        }
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        // The table is a global that Start changed in entry 1; tests that run later in this
        // process get it back as it was.
        g_D3D9Formats = savedFormats_;
        kovra_test::D3D9_StopDevice();
    }
    GRAPH_ENTRY* Sprite() override { return &graph_; }
    void UpdateDrawColor() override { Graphics_D3D9_Device_UpdateDrawColor(); }
    std::vector<uint32_t> Pixels() override {
        std::vector<uint32_t> out(W * H);
        // The batch is drawn out before the lock, otherwise the newest draws would be missing from
        // the locked pixels.
        EXPECT_EQ(Graphics_D3D9_Batch_Flush(0), 0);
        const win::RECT all{0, 0, W, H};
        BaseImage image{};
        // If the lock fails, a failure is recorded and the frame returned is black but of full
        // size, so the caller can still index it. The unlock further down belongs to a lock that
        // succeeded.
        if (Graphics_D3D9_DrawTarget_Lock(&all, &image, SCREEN_BACK, nullptr, 0, 1, 0) != 0) {
            ADD_FAILURE() << "the back buffer cannot be read";
            return out;
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t v;
                // Rows are image.pitch bytes apart, which may be more than W * 4. The value is
                // read as one 32-bit word with blue in the lowest byte, so masking off the top
                // byte already leaves 0xRRGGBB.
                std::memcpy(&v, static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, 4);
                out[y * W + x] = v & 0xFFFFFF;
            }
        Graphics_D3D9_UnlockDrawTarget();
        return out;
    }
    int Fill(int x1, int y1, int x2, int y2, uint32_t c) override {
        // The wrapper gives back 0 whatever happens in the call; a rectangle that was not drawn
        // shows in the pixel comparison instead.
        Graphics_D3D9_FillRectangle(x1, y1, x2, y2, c);
        return 0;
    }
    int Frame(int x1, int y1, int x2, int y2, uint32_t c) override {
        Graphics_D3D9_FrameRectangle(x1, y1, x2, y2, c);
        return 0;
    }
    int Circle(int x, int y, int r, uint32_t c, int fill) override { return G_D3D_DrawCircle(x, y, r, c, fill); }
    int Ring(int x, int y, int r, uint32_t c, int t) override { return Graphics_D3D9_DrawThickCircle(x, y, r, c, t); }
    int Image(int x, int y, GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D9_DrawImage(x, y, float(x), float(y), g, nullptr, t, 1);
    }
    int Stretched(int x1, int y1, int x2, int y2, GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D9_DrawImageStretched(x1, y1, x2, y2, float(x1), float(y1), float(x2), float(y2), g, nullptr, t,
                                                1);
    }
    int Rotated(int x, int y, double scale, double angle, GRAPH_ENTRY* g, int t) override {
        return Graphics_D3D9_DrawImageRotated(x, y, float(x), float(y), scale, angle, g, nullptr, t, 0, 1);
    }
    // Direct3D 9 samples the corners as handed in at whole pixels: moved half a pixel up and
    // left, they are sampled where the other renderers sample the frame's corners.
    int Quad(const float c[8], GRAPH_ENTRY* g, int t) override {
        // Direct3D 9 puts pixel centres on whole coordinates, Direct3D 10 and later on halves. The
        // corner (44, 76) therefore goes in as (43.5, 75.5). The other draws of this road pass
        // their positions unshifted.
        return Graphics_D3D9_DrawImageFourCorners(c[0] - 0.5f, c[1] - 0.5f, c[2] - 0.5f, c[3] - 0.5f, c[4] - 0.5f,
                                                  c[5] - 0.5f, c[6] - 0.5f, c[7] - 0.5f, g, nullptr, t, 0);
    }

private:
    // The sprite in an 8 x 8 texture through the renderer's upload, its key pixels transparent.
    void MakeSprite() {
        image_ = GRAPH_IMAGE{};
        image_.request.hardware = 1;
        image_.request.useTransparent = 1;
        image_.formatNumber = 1;
        image_.mipLevels = 1;
        image_.pieceCount = 1;
        image_.pieces = &piece_;
        image_.width = SW;
        image_.height = SH;
        // The sprite fills 8 x 6 of an 8 x 8 texture. As on the other road, these records point at
        // one another, here as members of the road, so the road must not be moved once they are
        // set.
        piece_ = GRAPH_TEXTURE_PIECE{&objects_, 0, 0, SW, SH, 8, 8};
        graph_ = GRAPH_ENTRY{};
        graph_.image = &image_;
        graph_.width = SW;
        graph_.height = SH;
        graph_.drawPieceCount = 1;
        // The used share of the texture: u = 8 / 8 = 1 and v = 6 / 8 = 0.75. With v = 1 the two
        // unused rows at the bottom would be stretched into the picture.
        const float u = float(SW) / 8, v = float(SH) / 8;
        graph_.drawPieces[0] = GRAPH_DRAW_PIECE{0, 0, 0, 0, SW, SH, {{0, 0, 0, 0}, {SW, 0, u, 0}, {0, SH, 0, v}, {SW, SH, u, v}},
                                                {1, 1, 1, 0}, &piece_};
        ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&image_, 0), 0);
        // Set as soon as the textures exist and before the upload, so that Stop releases them even
        // when the transfer fails.
        made_ = true;
        std::vector<uint32_t> pixels(SW * SH);
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x) {
                const uint32_t p = SpritePixel(x, y);
                // A visible pixel gets full alpha, for example 0xFF1E00B4; a key pixel becomes
                // 0x00FF00FF, transparent but still magenta for the draw that ignores the key.
                pixels[y * SW + x] = (p == kKey ? 0u : 0xFF000000u) | p;
            }
        BaseImage color{};
        PixelFormat_SetARGB8(&color.format);
        color.width = SW;
        color.height = SH;
        color.pitch = SW * 4;
        // Points into the local vector, which has to live until the transfer below has returned.
        color.pixels = pixels.data();
        const win::RECT source{0, 0, SW, SH};
        ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &graph_, &color, nullptr, 0, 0, 1, 0), 0);
    }

    bool shaders_;
    D3D9_FORMAT_TABLE savedFormats_{};
    GRAPH_IMAGE image_{};
    GRAPH_TEXTURE_PIECE piece_{};
    D3D9_TEXTURE_OBJECTS objects_{};
    GRAPH_ENTRY graph_{};
    bool made_ = false;
};

// The roads, one row each.
struct RoadRow {
    // Also becomes part of the gtest name of the instantiated test, so it may hold only letters,
    // digits and underscores.
    const char* name;
    // Makes a new road that is not started yet; Draw starts and stops it, so a road serves for one
    // frame.
    std::unique_ptr<Road> (*make)();
};
// Row 0 is the one that EveryRoadDrawsTheFrameOfTheFirst compares the later rows with. A new row
// is taken up by both tests without further change.
const RoadRow kRoads[] = {
    {"Direct3D11", [] { return std::unique_ptr<Road>(std::make_unique<Direct3D11Road>()); }},
    {"Direct3D9Fixed", [] { return std::unique_ptr<Road>(std::make_unique<Direct3D9Road>(false)); }},
    {"Direct3D9Shaders", [] { return std::unique_ptr<Road>(std::make_unique<Direct3D9Road>(true)); }},
};

// A frame drawn on a road and by the software kernels, with the regions that may differ by the
// tolerance.
struct DrawnFrame {
    // Both hold W * H pixels as 0xRRGGBB, row by row. They stay empty when the road could not
    // start, and the tests look at that before they index them.
    std::vector<uint32_t> gpu, software;
    std::vector<win::RECT> blended;
    bool Blended(int x, int y) const {
        // Right and bottom lie outside, as in the drawing calls: the region {28, 40, 36, 46}
        // contains (35, 45) but not (36, 45).
        for (const win::RECT& r : blended)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        return false;
    }
};

// Counts the pixels of `a` and `b` that differ: outside the blended regions at all, inside by
// more than 2 per channel; the first is described.
struct Comparison {
    // exact counts differing pixels outside the blended regions, tolerated those inside. beyond is
    // a part of tolerated and is not to be added to it. A test passes with tolerated above 0 as
    // long as the other two are 0.
    int exact = 0, tolerated = 0, beyond = 0;
    std::string first;
};
Comparison Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const DrawnFrame& regions) {
    Comparison c;
    std::ostringstream first;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t p = a[y * W + x], q = b[y * W + x];
            if (p == q) continue;
            // The largest distance in a single channel decides, not the sum: 0x1E003C against
            // 0x20003D differs by 2, 0 and 1, so worst is 2 and the pixel passes. The channels are
            // subtracted as int because an unsigned difference would wrap below 0.
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF)));
            const bool tolerant = regions.Blended(x, y);
            (tolerant ? c.tolerated : c.exact)++;
            // Only a pixel that makes the test fail is described, so a rounding difference that
            // comes earlier in the frame cannot hide it. tellp is 0 until something was written,
            // which keeps the first one.
            if (!tolerant || worst > 2) {
                if (tolerant) ++c.beyond;
                if (first.tellp() == 0) first << "(" << x << ", " << y << ") " << std::hex << p << " against " << q;
            }
        }
    c.first = first.str();
    return c;
}

class FrameGpu : public ::testing::TestWithParam<RoadRow> {
protected:
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        // The roads and the script write into g_Graphics directly, so the whole state is copied
        // here and put back in TearDown.
        saved_ = std::make_unique<GRAPHICS_STATE>(g_Graphics);
        // The renderers run here without the engine: an end request left by an earlier engine's
        // shut-down would make their batches draw nothing.
        quitFlag_ = System_QuitFlag_Get();
        System_QuitFlag_Clear();
        BaseImage_SetScreenColorMode(1, 32);
        // The software copy of the sprite carries no alpha: the key colour is given to the image
        // here, and the pixels are filled from the same SpritePixel that fills the hardware
        // textures.
        ASSERT_EQ(MemImg_Create(&sprite_, SW, SH, -1, kKey, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr), 0);
        for (int y = 0; y < SH; ++y)
            for (int x = 0; x < SW; ++x)
                MemImg_Store32(sprite_.pixels + y * sprite_.body->pitch + x * 4, SpritePixel(x, y));
        MemImg_InitializeTables();
    }
    void TearDown() override {
        MemImg_Release(&sprite_);
        MemImg_SetBlendMode(BLENDING_REPLACE, 0);
        MemImg_SetBrightColor(0xFFFFFF);
        BaseImage_SetScreenColorMode(0, 32);
        Graphics_WorkBuffer_FreeAll();
        g_Graphics = *saved_;
        if (quitFlag_) System_QuitFlag_Set();
    }

    // The frame on `road`, started and stopped around it.
    DrawnFrame Draw(Road& road) {
        DrawnFrame frame;
        road.Start();
        // gtest keeps the fatal failure of Start for the whole test, so it can be asked for here.
        // The road is stopped even so, to release what it had made, and the empty frame tells the
        // caller.
        if (::testing::Test::HasFatalFailure()) {
            road.Stop();
            return frame;
        }
        MEMIMG reference{};
        EXPECT_EQ(MemImg_Create(&reference, W, H, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr), 0);
        // Has to follow Start, which sets the draw area. The blend mode and bright colour after it
        // are the ones ResetCoreSettings gave the hardware side.
        MemImg_SetDrawArea(&g_Graphics.drawArea);
        MemImg_SetBlendMode(BLENDING_REPLACE, 255);
        MemImg_SetBrightColor(0xFFFFFF);
        DrawScript(road, &reference, &frame.blended);
        // Read while the device still exists; Stop releases the target.
        frame.gpu = road.Pixels();
        frame.software.resize(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                frame.software[y * W + x] = MemImg_Load32(reference.pixels + y * reference.body->pitch + x * 4) & 0xFFFFFF;
        MemImg_Release(&reference);
        road.Stop();
        return frame;
    }

    // Both renderers' blend mode and bright colour.
    static void Blend(Road& road, int mode, int parameter) {
        // Draws already in the batch belong to the old mode and are sent off before it changes;
        // otherwise they could come out with the new one. After that the fields are written, then
        // the road's draw colour is updated from them, and the software side follows last.
        Graphics_Device_FlushVertices(0);
        g_Graphics.blendMode = mode;
        g_Graphics.blendParameter = parameter;
        g_Graphics.drawSettingsChanged = 1;
        road.UpdateDrawColor();
        MemImg_SetBlendMode(static_cast<uint32_t>(mode), parameter);
    }
    static void Bright(Road& road, uint32_t color) {
        Graphics_Device_FlushVertices(0);
        g_Graphics.brightColor = color;
        g_Graphics.drawSettingsChanged = 1;
        road.UpdateDrawColor();
        MemImg_SetBrightColor(color);
    }

    void DrawScript(Road& road, MEMIMG* ref, std::vector<win::RECT>* blended) {
        GRAPH_ENTRY* sprite = road.Sprite();
        // Runs one step on both sides. A hardware call that fails is recorded and the software
        // step still follows, so the two images stay at the same place in the script.
        const auto both = [&](auto gpu, auto soft) {
            EXPECT_EQ(gpu(), 0);
            soft();
        };
        const win::RECT whole{0, 0, W, H};
        // Covers every pixel on both sides, so it does not matter what the target and the
        // reference held before.
        both([&] { return road.Fill(0, 0, W, H, 0x283C5A); }, [&] { MemImgDraw_FillRect(ref, &whole, 0x283C5A); });
        const win::RECT box{4, 4, 20, 14};
        // The corners are handed over in reverse, (20, 14) to (4, 4), and must fill the same
        // pixels as the ordered box: columns 4 to 19, rows 4 to 13.
        both([&] { return road.Fill(20, 14, 4, 4, 0xFFFF00); }, [&] { MemImgDraw_FillRect(ref, &box, 0xFFFF00); });
        both([&] { return road.Frame(24, 4, 44, 20, 0xC81E1E); },
             [&] {
                 // The outline as four strips one pixel wide that do not overlap: the top row has
                 // 20 pixels, the sides 15 each, the bottom row the remaining 18, together 68.
                 const win::RECT edges[4] = {{24, 4, 44, 5}, {43, 5, 44, 20}, {24, 5, 25, 20}, {25, 19, 43, 20}};
                 for (const win::RECT& e : edges) MemImgDraw_FillRect(ref, &e, 0xC81E1E);
             });
        both([&] { return road.Circle(60, 14, 9, 0x00FF80, 1); }, [&] { MemImgDraw_Circle(ref, 60, 14, 9, 0x00FF80, 1); });
        both([&] { return road.Circle(86, 14, 7, 0xFFFFFF, 0); }, [&] { MemImgDraw_Circle(ref, 86, 14, 7, 0xFFFFFF, 0); });
        // The ring: the same row spans as the software renderer's, each segment with both ends.
        both([&] { return road.Ring(110, 20, 12, 0x3080FF, 5); },
             [&] {
                 // One span per row of the target, indexed by the row number.
                 std::vector<RING_SPAN> spans(H);
                 Graphics_Ring_BuildSpans(110, 20, 12, 5, spans.data());
                 const auto segment = [&](int a, int b, int row) {
                     // Both ends belong to the segment, so the end is passed as b + 1: pixels 98
                     // to 104 go in as 98 and 105. When a is greater than b nothing is drawn.
                     if (a <= b) MemImgDraw_Line(ref, a, row, b + 1, row, 0x3080FF);
                 };
                 for (int row = 0; row < H; ++row) {
                     const RING_SPAN& s = spans[row];
                     // Rows without both low bits set are left out.
                     if ((s.flags & 3) != 3) continue;
                     // A row that crosses the hole gives two segments, left and right of it. Where
                     // the inner edges are absent or do not leave a gap, the row is one segment
                     // from outer edge to outer edge.
                     if ((s.flags & RING_SPAN_INNER) && s.innerLeft < s.innerRight) {
                         segment(s.outerLeft, s.innerLeft, row);
                         segment(s.innerRight, s.outerRight, row);
                     } else {
                         segment(s.outerLeft, s.outerRight, row);
                     }
                 }
             });

        // Sprites: plain (the key drawn), keyed, stretched twice, mirrored, clipped at the left edge.
        both([&] { return road.Image(4, 40, sprite, 0); }, [&] { MemImgDraw_PlainBlt(ref, &sprite_, 4, 40, 0, nullptr); });
        both([&] { return road.Image(16, 40, sprite, 1); }, [&] { MemImgDraw_PlainBlt(ref, &sprite_, 16, 40, 1, nullptr); });
        // Columns 0 to 2 fall outside, the key column among them; columns 3 to 7 land on x = 0 to
        // 4.
        both([&] { return road.Image(-3, 50, sprite, 1); }, [&] { MemImgDraw_PlainBlt(ref, &sprite_, -3, 50, 1, nullptr); });
        // Both are 16 x 12, exactly twice the sprite, so a source pixel becomes a 2 x 2 block. The
        // second has its left edge at 60 and its right edge at 44, and these swapped edges are
        // what asks for the mirrored picture; it covers columns 44 to 59.
        const win::RECT stretched{4, 60, 20, 72}, mirrored{60, 60, 44, 72};
        both([&] { return road.Stretched(4, 60, 20, 72, sprite, 1); },
             [&] { MemImgDraw_ScaledBlt(ref, &sprite_, &stretched, 1, nullptr); });
        both([&] { return road.Stretched(60, 60, 44, 72, sprite, 1); },
             [&] { MemImgDraw_ScaledBlt(ref, &sprite_, &mirrored, 1, nullptr); });

        // The rotated draw unturned at twice the size, and the quad draw on an axis-aligned quad.
        // (Turned draws sample other source pixels: the renderers centre a turned picture
        // differently, by up to a pixel.)
        both([&] { return road.Rotated(30, 84, 2.0, 0.0, sprite, 1); },
             [&] { MemImgDraw_RotatedBlt(ref, &sprite_, 30, 84, 0.0f, 2.0f, 1, 0, nullptr); });
        // Again 16 x 12, in the Z order of the corners. The software call takes the same numbers
        // as integers.
        const float quad[8] = {44, 76, 60, 76, 44, 88, 60, 88};
        both([&] { return road.Quad(quad, sprite, 1); },
             [&] {
                 const int32_t corners[8] = {44, 76, 60, 76, 44, 88, 60, 88};
                 MemImgDraw_QuadBlt(ref, &sprite_, corners, 1, nullptr);
             });

        // Half blended, tinted, added.
        Blend(road, BLENDING_ALPHA, 128);
        // At about half, the background's red 0x28 (40) under black comes out near 20, where
        // rounding and truncating can land one step apart. That is why the rectangles of this part
        // are entered in blended.
        both([&] { return road.Image(28, 40, sprite, 1); }, [&] { MemImgDraw_PlainBlt(ref, &sprite_, 28, 40, 1, nullptr); });
        const win::RECT halfBox{70, 40, 90, 50};
        both([&] { return road.Fill(70, 40, 90, 50, 0x000000); }, [&] { MemImgDraw_FillRect(ref, &halfBox, 0x000000); });
        blended->push_back({28, 40, 28 + SW, 40 + SH});
        blended->push_back(halfBox);
        // Blending goes back to replace before the tint is set, so the next sprite tests the
        // bright colour alone. The tint leaves red as it is and brings green to about a half and
        // blue to about a quarter.
        Blend(road, BLENDING_REPLACE, 255);
        Bright(road, 0xFF8040);
        both([&] { return road.Image(40, 40, sprite, 1); }, [&] { MemImgDraw_PlainBlt(ref, &sprite_, 40, 40, 1, nullptr); });
        blended->push_back({40, 40, 40 + SW, 40 + SH});
        // The tint is taken away before the additive draw for the same reason, to have one effect
        // at a time.
        Bright(road, 0xFFFFFF);
        Blend(road, BLENDING_ADD, 200);
        // 32 x 24, four times the sprite in both directions, drawn over the plain background.
        const win::RECT added{70, 60, 102, 84};
        both([&] { return road.Stretched(70, 60, 102, 84, sprite, 1); },
             [&] { MemImgDraw_ScaledBlt(ref, &sprite_, &added, 1, nullptr); });
        blended->push_back(added);
        Blend(road, BLENDING_REPLACE, 255);
    }

    std::unique_ptr<GRAPHICS_STATE> saved_;
    int quitFlag_ = 0;
    MEMIMG sprite_{};
    kovra_test::LogCapture quiet_;
};

TEST_P(FrameGpu, AFrameOfShapesAndSpritesLooksLikeTheSoftwareRenderers) {
    std::unique_ptr<Road> road = GetParam().make();
    const DrawnFrame frame = Draw(*road);
    ASSERT_FALSE(frame.gpu.empty());
    // The third argument supplies only the regions in which the tolerance applies.
    const Comparison c = Compare(frame.gpu, frame.software, frame);
    std::printf("%s against software: %d exact pixels differ, %d blended pixels differ (%d beyond 2)\n",
                GetParam().name, c.exact, c.tolerated, c.beyond);
    EXPECT_EQ(c.exact, 0) << c.first;
    EXPECT_EQ(c.beyond, 0) << c.first;
    // The frame is not trivially equal: the shapes and sprites are there.
    EXPECT_EQ(frame.gpu[6 * W + 6], 0xFFFF00u);
    // Both samples are column 0, row 2 of their sprites, one drawn at x = 16 with the key skipped,
    // the other at x = 4 with it drawn. Together they show that the transparent argument reaches
    // the renderer.
    EXPECT_EQ(frame.gpu[42 * W + 16], 0x283C5Au);  // the key skipped
    EXPECT_EQ(frame.gpu[42 * W + 4], kKey);        // and drawn by the plain blit
}

const auto kRoadName = [](const ::testing::TestParamInfo<RoadRow>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Roads, FrameGpu, ::testing::ValuesIn(kRoads), kRoadName);

// Every other road draws the frame as the first row (Direct3D 11) does, within the same
// tolerance.
TEST_F(FrameGpu, EveryRoadDrawsTheFrameOfTheFirst) {
    // This test is a TEST_F on a fixture with a parameter, so GetParam is not available here; the
    // roads come from the table.
    std::unique_ptr<Road> first = kRoads[0].make();
    // The first road is stopped again when this returns, and only its pixels are kept, so two
    // devices never run side by side.
    const DrawnFrame base = Draw(*first);
    ASSERT_FALSE(base.gpu.empty());
    for (size_t i = 1; i < std::size(kRoads); ++i) {
        const RoadRow* row = &kRoads[i];
        std::unique_ptr<Road> road = row->make();
        const DrawnFrame frame = Draw(*road);
        ASSERT_FALSE(frame.gpu.empty()) << row->name;
        // The regions of the base frame serve for both, since the same script enters the same
        // rectangles on any road.
        const Comparison c = Compare(frame.gpu, base.gpu, base);
        EXPECT_EQ(c.exact, 0) << row->name << " against " << kRoads[0].name << ": " << c.first;
        EXPECT_EQ(c.beyond, 0) << row->name << " against " << kRoads[0].name << ": " << c.first;
    }
}

}  // namespace
}  // namespace gputest
