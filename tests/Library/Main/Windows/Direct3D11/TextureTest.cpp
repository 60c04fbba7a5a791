/*
 * Checks the life of Direct3D 11 graph textures on a recording device, which logs the calls it
 * receives and can be told to fail one. Pictures are created from a format number and a request,
 * filled through Graphics_D3D11_Texture_TransferImage and released again, and the tests compare
 * object counts, logged upload rectangles and captured messages. The shared upload buffer, the
 * state cache's hold on views and the screen's depth buffer are covered as well. The fixture must
 * start the device and choose the formats before a picture is made, and release its pictures
 * before the device stops.
 */
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include "Support/Direct3D11TestDevice.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

using namespace Kovra;
using win::gpu::Call;

namespace {

// A hardware picture of up to four pieces with its texture records, as the graphics core lays
// one out.
struct Picture {
    GRAPH_IMAGE image{};
    GRAPH_TEXTURE_PIECE pieces[4]{};
    D3D11_TEXTURE_OBJECTS objects[4]{};
    Picture(int format, int width, int height, int textureWidth, int textureHeight) {
        image.formatNumber = format;
        image.request.hardware = 1;
        image.width = width;
        image.height = height;
        image.pieceCount = 1;
        // The image points at the array inside the same object, and the first piece at its first
        // record, so a Picture must not be copied or moved after construction. Only one piece is
        // in use although there is room for four.
        image.pieces = pieces;
        pieces[0] = {&objects[0], 0, 0, width, height, textureWidth, textureHeight};
    }
    D3D11_TEXTURE_OBJECTS& o() { return objects[0]; }
};

// Textures of a recording device with the format choice made.
class D3D11TextureTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Cleared before the device starts, because the tests compare these global counts with
        // absolute numbers.
        for (int& count : g_D3D11ObjectCounts) count = 0;
        setup_.recording = true;
        // Lets the device offer up to four samples, which the cases with multisampleCount 4 rely
        // on.
        setup_.script.maxSamples = 4;
        savedScreenSamples_ = g_Graphics.screenMultisampleCount;
        g_Graphics.screenMultisampleCount = 1;
        ASSERT_EQ(kovra_test::D3D11_StartDevice(setup_), win::S_OK);
        Graphics_D3D11_StateCache_Initialize();
        ASSERT_EQ(Graphics_D3D11_ChooseFormats(), 0);
        // The recording belongs to the device just started, so it can only be fetched after the
        // start.
        recording_ = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    }
    void TearDown() override {
        // A picture that a test has released itself is released here once more, so the release has
        // to accept one whose objects are already gone.
        for (Picture& picture : pictures_) Graphics_D3D11_Texture_ReleaseImageTextures(&picture.image);
        kovra_test::D3D11_StopDevice();
        g_Graphics.screenMultisampleCount = savedScreenSamples_;
        TempDirTest::TearDown();
    }
    // A picture the fixture keeps (and releases) until the test ends.
    Picture& New(int format, int width, int height, int textureWidth, int textureHeight) {
        return pictures_.emplace_back(format, width, height, textureWidth, textureHeight);
    }
    static int Create(Picture& picture) { return Graphics_D3D11_Texture_CreateImageTextures(&picture.image, 0); }
    // The texture's level 0 read back: `pitch` bytes a row.
    std::vector<uint8_t> ReadBack(win::ID3D11Texture2D* texture, int* pitch) {
        // Unlike a copy by width, this keeps whole rows with their padding, so texels must be
        // addressed through the returned pitch. The bytes are copied out before holder, which
        // keeps them readable, is released.
        BaseImage out{};
        win::ID3D11Texture2D* holder = nullptr;
        EXPECT_EQ(Graphics_D3D11_RenderTarget_ReadToImage(texture, nullptr, nullptr, &out, &holder), 0);
        if (!holder) return {};
        *pitch = out.pitch;
        const auto* bytes = static_cast<const uint8_t*>(out.pixels);
        std::vector<uint8_t> copy(bytes, bytes + static_cast<size_t>(out.pitch) * out.height);
        D3D11Api_Texture2D_Release(holder);
        return copy;
    }
    std::vector<std::string> UpdateLog() {
        // Gathers the uploads since the device was started, oldest first. Nothing is cleared, so a
        // second call in the same test returns the earlier lines too.
        std::vector<std::string> lines;
        for (const auto& record : win::gpu::Recording_Log(recording_))
            if (record.call == Call::UpdateTexture) lines.push_back(record.detail);
        return lines;
    }

    win::test::Direct3D11Setup setup_;
    win::gpu::RecordingBackend* recording_ = nullptr;
    // Elements of a deque stay in place when one is added at the end, which the references from
    // New and the pointers inside Picture depend on.
    std::deque<Picture> pictures_;
    int savedScreenSamples_ = 0;
    kovra_test::LogCapture quiet_;
};

}  // namespace

TEST_F(D3D11TextureTest, AFormatWithoutDxgiFormatMakesNothing) {
    // Number 18 is one of the formats that have no DXGI counterpart, so the creation must stop
    // before it reaches the device.
    Picture& picture = New(18, 16, 16, 16, 16);
    kovra_test::LogCapture capture;
    EXPECT_EQ(Create(picture), -1);
    EXPECT_EQ(capture.utf8(), "指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
}

TEST_F(D3D11TextureTest, DrawablePicturesGetTheirOwnDepthOnlyWhenTheScreenCannotServeThem) {
    struct Case {
        // The first four are the request and the state of the screen; the rest is what the
        // creation must produce from them. A depth buffer can only be used with a colour target of
        // the same sample count, so the screen's own serves a picture only where the two counts
        // agree.
        int samples, screenSamples, hasDepth, cube;
        bool multisampled, depth;
        int targetViews;
    };
    const Case cases[] = {
        {4, 1, 0, 0, true, true, 1},    // samples differ: a multisampled depth of its own
        {0, 1, 0, 0, false, false, 1},  // plain on a plain screen: none without the flag
        {0, 1, 1, 0, false, true, 1},   // ... one with it
        {0, 4, 0, 0, false, true, 1},   // plain on a multisampled screen
        {4, 1, 0, 1, false, false, 6},  // a cube map is never multisampled; one view per face
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "samples " << c.samples << " screen " << c.screenSamples << " depth "
                                        << c.hasDepth << " cube " << c.cube);
        // Set for each case before the picture is created, since the creation compares it with the
        // picture's own count. TearDown restores the value from before the test.
        g_Graphics.screenMultisampleCount = c.screenSamples;
        Picture* picture = &New(24, 32, 32, 32, 32);
        picture->image.request.drawable = 1;
        picture->image.request.multisampleCount = static_cast<uint8_t>(c.samples);
        picture->image.request.cubeMap = static_cast<uint8_t>(c.cube);
        // Asked for on purpose: the creation must clear this flag for a drawable picture, as
        // checked below.
        picture->image.request.managed = 1;
        picture->image.hasDepth = c.hasDepth;
        ASSERT_EQ(Create(*picture), 0);
        D3D11_TEXTURE_OBJECTS& o = picture->o();
        EXPECT_EQ(o.multisampleTexture != nullptr, c.multisampled);
        EXPECT_EQ(o.depthTexture != nullptr, c.depth);
        EXPECT_EQ(o.depthView != nullptr, c.depth);
        EXPECT_EQ(picture->image.request.managed, 0);
        ASSERT_NE(o.texture, nullptr);
        ASSERT_NE(o.shaderView, nullptr);
        int views = 0;
        for (auto* view : o.targetViews) views += view ? 1 : 0;
        EXPECT_EQ(views, c.targetViews);
        // The depth texture has to match its colour target: four samples beside the multisampled
        // texture, one beside a plain texture.
        if (c.depth) { EXPECT_EQ(o.depthTexture->desc.SampleDesc.Count, c.multisampled ? 4u : 1u); }
        if (c.cube) {
            // The position in targetViews is the face number, so view 4 must draw into face 4.
            for (int face = 0; face < 6; ++face) EXPECT_EQ(o.targetViews[face]->target.face, face);
        }
        Graphics_D3D11_Texture_ReleaseImageTextures(&picture->image);
        // The release must null the pointers as well as drop the objects. The record is released
        // again in TearDown, and stale pointers would then be used twice.
        for (auto* view : o.targetViews) EXPECT_EQ(view, nullptr);
        EXPECT_EQ(o.texture, nullptr);
        EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
    }
}

TEST_F(D3D11TextureTest, AFailedCreationLogsAndALaterCallMakesOnlyWhatIsMissing) {
    Picture& picture = New(24, 32, 32, 32, 32);
    picture.image.request.drawable = 1;
    // The texture is made, its render-target view is not.
    win::gpu::Recording_FailNext(recording_, Call::CreateTexture, win::E_OUTOFMEMORY);
    {
        // The injected failure hits the first texture creation, so the call has to return -1, log
        // its message and leave no texture pointer behind.
        kovra_test::LogCapture capture;
        EXPECT_EQ(Create(picture), -1);
        EXPECT_EQ(capture.utf8(), "テクスチャの作成に失敗しました\n");
    }
    EXPECT_EQ(picture.o().texture, nullptr);
    // The failure was set for one call only, so the same picture can now be completed without
    // being set up anew.
    ASSERT_EQ(Graphics_D3D11_Texture_CreateImageTextures(&picture.image, 0), 0);
    win::ID3D11Texture2D* texture = picture.o().texture;
    ASSERT_NE(texture, nullptr);
    // A third call finds everything in place: the texture keeps its address, and the counts stay
    // at one texture and one target view.
    ASSERT_EQ(Graphics_D3D11_Texture_CreateImageTextures(&picture.image, 0), 0);
    EXPECT_EQ(picture.o().texture, texture);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_TEXTURE2D], 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_RENDER_TARGET_VIEW], 1);
}

TEST_F(D3D11TextureTest, APartPictureRepeatsItsLastColumnAndRowIntoTheTexture) {
    Picture& picture = New(0, 100, 60, 128, 64);
    ASSERT_EQ(Create(picture), 0);
    BaseImage source{};
    ASSERT_EQ(BaseImage_CreateARGB8(100, 60, &source), 0);
    // Red holds the column, green the row, and blue mixes both, so each texel differs from its
    // neighbours and a copy from the wrong column or row is noticed.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            BaseImage_SetPixelRGBA(&source, x, y, x, y, (x * 7 + y) & 0xFF, 255);
    GRAPH_ENTRY graph{};
    graph.image = &picture.image;
    const win::RECT all{0, 0, 100, 60};
    ASSERT_EQ(Graphics_D3D11_Texture_TransferImage(&all, 0, 0, &graph, &source, nullptr, 0, 0, 1, 0), 0);
    BaseImage_Release(&source);
    int pitch = 0;
    const std::vector<uint8_t> texels = ReadBack(picture.o().texture, &pitch);
    ASSERT_FALSE(texels.empty());
    auto at = [&](int x, int y) {
        uint32_t value;
        std::memcpy(&value, &texels[static_cast<size_t>(pitch) * y + 4 * x], 4);
        return value;
    };
    // R8G8B8A8: red in the low byte.
    EXPECT_EQ(at(37, 11), 0xFF000000u | ((37 * 7 + 11) & 0xFF) << 16 | 11u << 8 | 37u);
    for (int y = 0; y < 60; ++y) EXPECT_EQ(at(100, y), at(99, y)) << y;
    for (int x = 0; x < 100; ++x) EXPECT_EQ(at(x, 60), at(x, 59)) << x;
    EXPECT_EQ(at(100, 60), at(99, 59));
    // Picture and border go up in a single upload, one column and one row larger than the 100 x 60
    // picture.
    EXPECT_EQ(UpdateLog(), std::vector<std::string>{"face 0 level 0 0,0-101,61"});
}

TEST_F(D3D11TextureTest, BlockDataGoesInWholeOrNotAtAll) {
    Picture& picture = New(12, 8, 8, 8, 8);  // DXT1
    ASSERT_EQ(picture.image.formatNumber, 12);
    ASSERT_EQ(Graphics_D3D11_Texture_ImageFormat(&picture.image), win::DXGI_FORMAT_BC1_UNORM);
    ASSERT_EQ(Create(picture), 0);
    // 8 x 8 pixels at 4 bits each are 32 bytes, which is four blocks of 4 x 4 pixels with 8 bytes
    // per block.
    uint8_t blocks[32];
    for (int i = 0; i < 32; ++i) blocks[i] = static_cast<uint8_t>(i * 9);
    BaseImage source{};
    source.format.blockKind = 1;
    source.format.bitsPerPixel = 4;
    source.width = source.height = 8;
    source.pixels = blocks;
    source.mipCount = 1;
    // Started at -1 so that the expected 0 can only come from the call.
    int expandColor = -1, expandAlpha = -1;
    Graphics_D3D11_Texture_CheckTransferConversion(&picture.image, 1, &expandColor, -1, &expandAlpha);
    EXPECT_EQ(expandColor, 0);
    EXPECT_EQ(expandAlpha, 0);
    GRAPH_ENTRY graph{};
    graph.image = &picture.image;
    // One whole block of the four, yet still refused: block data is taken only when the rectangle
    // covers the full picture. The refusal is reported in the log while the return value stays 0,
    // so the empty upload log is what proves that nothing was sent.
    const win::RECT part{0, 0, 4, 4};
    {
        kovra_test::LogCapture capture;
        EXPECT_EQ(Graphics_D3D11_Texture_TransferImage(&part, 0, 0, &graph, &source, nullptr, 0, 0, 1, 0), 0);
        EXPECT_EQ(capture.utf8(), "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
    }
    EXPECT_TRUE(UpdateLog().empty());
    const win::RECT all{0, 0, 8, 8};
    EXPECT_EQ(Graphics_D3D11_Texture_TransferImage(&all, 0, 0, &graph, &source, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(UpdateLog(), std::vector<std::string>{"face 0 level 0 0,0-8,8"});
    // A DXT1 image for an RGBA texture must be expanded first.
    Picture& plain = New(0, 8, 8, 8, 8);
    // The same block-compressed colour as before, now with alpha of kind 5, aimed at a texture
    // that is not compressed: both parts have to be expanded.
    Graphics_D3D11_Texture_CheckTransferConversion(&plain.image, 1, &expandColor, 5, &expandAlpha);
    EXPECT_EQ(expandColor, 1);
    EXPECT_EQ(expandAlpha, 1);
}

TEST_F(D3D11TextureTest, ACubeMapsMipChainMadeOnTheCpuGoesToLevelPlusFiveTimesFace) {
    Picture& picture = New(0, 16, 16, 16, 16);
    picture.image.request.cubeMap = 1;
    // Five levels are the full chain of a 16-pixel side: 16, 8, 4, 2, 1. The source brings only
    // the first, so the transfer has to make the other four.
    picture.image.mipLevels = 5;
    ASSERT_EQ(Create(picture), 0);
    BaseImage source{};
    ASSERT_EQ(BaseImage_CreateARGB8(16, 16 * 6, &source), 0);  // six faces, one after the other
    // The memory was allocated as one image 96 rows high. Describing it as six surfaces of 16 rows
    // makes the transfer step through it face by face.
    source.height = 16;
    source.surfaceCount = 6;
    source.mipCount = 1;
    GRAPH_ENTRY graph{};
    graph.image = &picture.image;
    const win::RECT all{0, 0, 16, 16};
    ASSERT_EQ(Graphics_D3D11_Texture_TransferImage(&all, 0, 0, &graph, &source, nullptr, 0, 0, 1, 0), 0);
    // The height returns to the value the image was created with before the image is released.
    source.height = 16 * 6;
    BaseImage_Release(&source);
    std::vector<std::string> expected;
    // Uploads are expected face by face with the levels inside, 30 in all. Entry 7 is face 1,
    // level 2, since 1 * 5 + 2 = 7, with a side of 16 >> 2 = 4.
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 5; ++level) {
            const int side = 16 >> level;
            expected.push_back("face " + std::to_string(face) + " level " + std::to_string(level) + " 0,0-" +
                               std::to_string(side) + "," + std::to_string(side));
        }
    EXPECT_EQ(UpdateLog(), expected);
}

TEST_F(D3D11TextureTest, TheSharedUploadBufferOnlyGrows) {
    ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(4096), 0);
    // The address is compared as well as the size, because a smaller request must not reallocate:
    // the 100 bytes are served from the 4096 already there.
    void* first = g_D3D11UploadBuffer.data;
    ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(100), 0);
    EXPECT_EQ(g_D3D11UploadBuffer.data, first);
    EXPECT_EQ(g_D3D11UploadBuffer.size, 4096u);
    ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(8192), 0);
    EXPECT_EQ(g_D3D11UploadBuffer.size, 8192u);
    Graphics_D3D11_Shutdown_ReleaseObjects();  // the teardown frees it
    EXPECT_EQ(g_D3D11UploadBuffer.data, nullptr);
    EXPECT_EQ(g_D3D11UploadBuffer.size, 0u);
}

TEST_F(D3D11TextureTest, AReleasedViewLeavesNoSlotOrDrawModeHoldingIt) {
    Picture& picture = New(0, 8, 8, 8, 8);
    ASSERT_EQ(Create(picture), 0);
    win::ID3D11ShaderResourceView* view = picture.o().shaderView;
    // Puts the view in two places that remember it: slot 3 of the state cache here, and the draw
    // mode through the bind that follows.
    ASSERT_EQ(Graphics_D3D11_StateCache_SetPSShaderResources(3, 1, &view), 0);
    ASSERT_EQ(Graphics_D3D11_Texture_BindPiece(&picture.pieces[0]), 0);
    EXPECT_EQ(g_D3D11DrawMode.textureView, view);
    Graphics_D3D11_Texture_ReleaseImageTextures(&picture.image);
    // Both places must forget the view when the picture is released, or they would keep a pointer
    // to an object that no longer exists.
    EXPECT_EQ(g_D3D11StateCache.psResources[3], nullptr);
    EXPECT_EQ(g_D3D11DrawMode.textureView, nullptr);
    EXPECT_EQ(g_D3D11DrawMode.texture, nullptr);
    // A total of zero also shows that neither place kept a reference that would hold the view
    // alive.
    EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
}

TEST_F(D3D11TextureTest, TheScreenDepthBufferIs16BitsAndBecomesTheDepthTarget) {
    g_Graphics.screenWidth = 64;
    g_Graphics.screenHeight = 48;
    {
        kovra_test::LogCapture capture;
        ASSERT_EQ(Graphics_D3D11_DepthBuffer_Build(), 0);
        EXPECT_EQ(capture.utf8(), "深度バッファを作成します.... 成功\n");
    }
    ASSERT_NE(g_D3D11ScreenDepth.texture, nullptr);
    EXPECT_EQ(g_D3D11ScreenDepth.texture->desc.Format, win::DXGI_FORMAT_D16_UNORM);
    EXPECT_EQ(g_D3D11ScreenDepth.texture->desc.Width, 64u);
    EXPECT_EQ(g_D3D11ScreenDepth.depthBits, 16);
    // Building the buffer also selects its view as the current depth target and clears it once, so
    // its contents are defined before anything is drawn.
    EXPECT_EQ(g_D3D11StateCache.depthView, g_D3D11ScreenDepth.view);
    EXPECT_EQ(win::gpu::Recording_Count(recording_, Call::ClearDepth), 1);
    // Built again, the old pair goes first.
    ASSERT_EQ(Graphics_D3D11_DepthBuffer_Build(), 0);
    // A count of one after the second build shows that the first texture and view were released
    // and not just overwritten.
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_TEXTURE2D], 1);
    EXPECT_EQ(g_D3D11ObjectCounts[D3D11_OBJECT_DEPTH_STENCIL_VIEW], 1);
    Graphics_D3D11_DepthBuffer_Release();
    // With the old pair released, the next texture creation is the depth buffer's own, and that is
    // the call that fails.
    win::gpu::Recording_FailNext(recording_, Call::CreateTexture, win::E_OUTOFMEMORY);
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D11_DepthBuffer_Build(), -1);
    // The opening part of the line is logged before the work starts, so the error text follows it
    // in the place where success would be reported.
    EXPECT_EQ(capture.utf8(), "深度バッファを作成します.... 深度バッファ用 Texture2D の作成に失敗しました\n");
}
