// The Direct3D 9 renderer's staging pools, picture textures and uploads, and draw-target
// operations, on a device of the recording back end (which keeps texture contents).
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Kernel/Kernel.h"

#include "Support/Direct3D9TestDevice.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using namespace win;

namespace {

// Tests the staging pools, picture textures, uploads and draw-target operations by looking at pool
// records, texels, recorded device calls and log text. SetUp starts a recording device with a
// small format table and a clock that moves only when told to. MakePicture and Fill build the
// input, a transfer moves it to the device, Texels reads the result, and BusyEntries shows whether
// the staging entries were given back. Several tests expect pool entries numbered from 0, so they
// rely on TearDown emptying the pools. D3D9TargetTest adds a patterned back screen on top of this
// fixture for locks, clears and copies.
class D3D9UploadTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        savedFormats_ = g_D3D9Formats;
        // Recording() and the injected failures work only on this back end.
        setup_.recording = true;
        D3DPRESENT_PARAMETERS p = kovra_test::D3D9_WindowedParams(64, 32);
        p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        ASSERT_EQ(kovra_test::D3D9_StartDevice(setup_, p), S_OK);
        ASSERT_EQ(kovra_test::D3D9_TakeBackBuffer(), S_OK);
        // Only the formats named here (a start-up before may have chosen the rest).
        g_D3D9Formats = {};
        g_D3D9Formats.formats[1] = D3DFMT_A8R8G8B8;
        g_D3D9Formats.formats[2] = D3DFMT_DXT1;
        g_D3D9Formats.formats[D3D9_FORMAT_DEPTH16] = D3DFMT_D16;
        Graphics_D3D9_StateCache_Reset();
        // The clock counts nanoseconds, so this is second 5. Fixing it makes idle times depend on
        // AdvanceClock alone.
        win::test::SetClock(5'000'000'000ull);
    }
    void TearDown() override {
        // Pictures go before the device that owns their textures. Deleting one also frees its
        // piece and texture record, so the textures are released first.
        for (Picture* picture : pictures_) {
            Graphics_D3D9_Texture_ReleaseImageTextures(&picture->image);
            delete picture;
        }
        // This empties busy entries too: some tests end with entries still taken, and both counts
        // must be 0 all the same.
        Graphics_D3D9_Pools_ReleaseAll();
        EXPECT_EQ(g_D3D9SurfacePool.usedCount, 0);
        EXPECT_EQ(g_D3D9TexturePool.usedCount, 0);
        Graphics_D3D9_StateCache_Reset();
        g_D3D9Formats = savedFormats_;
        win::test::UseSystemClock();
        kovra_test::D3D9_StopDevice();
        TempDirTest::TearDown();
    }

    // A hardware picture of one piece with its zeroed texture record, and a graph entry over it.
    struct Picture {
        GRAPH_IMAGE image{};
        GRAPH_TEXTURE_PIECE piece{};
        D3D9_TEXTURE_OBJECTS objects{};
        GRAPH_ENTRY graph{};
    };
    // Builds a picture whose parts point at each other: the image at the piece, the piece at the
    // texture record, the graph at the image and the piece. It therefore lives on the heap and
    // must not be copied or moved. The fixture keeps the pointer and frees it in TearDown, so a
    // test must not delete it.
    Picture* MakePicture(int areaWidth, int areaHeight, int textureWidth, int textureHeight, int formatNumber = 1) {
        Picture* p = new Picture;
        pictures_.push_back(p);
        p->image.request.hardware = 1;
        p->image.request.alpha = 1;
        p->image.formatNumber = formatNumber;
        p->image.width = areaWidth;
        p->image.height = areaHeight;
        p->image.mipLevels = 1;
        p->image.pieceCount = 1;
        p->image.pieces = &p->piece;
        // The area may be smaller than the texture; that difference decides whether an upload of
        // the full area has an edge to repeat.
        p->piece = GRAPH_TEXTURE_PIECE{&p->objects, 0, 0, areaWidth, areaHeight, textureWidth, textureHeight};
        p->graph.image = &p->image;
        p->graph.width = areaWidth;
        p->graph.height = areaHeight;
        // One draw piece covers the full graph, so graph and texture coordinates are the same in
        // these tests.
        p->graph.drawPieceCount = 1;
        p->graph.drawPieces[0].width = areaWidth;
        p->graph.drawPieces[0].height = areaHeight;
        p->graph.drawPieces[0].piece = &p->piece;
        return p;
    }

    // An ARGB8888 picture whose pixel (x, y) is 0xFF000000 | x << 8 | y.
    struct Image {
        std::vector<uint32_t> pixels;
        // Its pixel pointer refers to the vector above, so a resize or a copy of the struct leaves
        // it pointing at the old buffer until Fill runs again.
        BaseImage base{};
    };
    // Rows are packed without padding, and the position goes into green and blue: (99, 59) becomes
    // 0xFF00633B.
    static void Fill(Image& image, int width, int height) {
        image.pixels.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | x << 8 | y;
        PixelFormat_SetARGB8(&image.base.format);
        image.base.width = width;
        image.base.height = height;
        image.base.pitch = width * 4;
        image.base.pixels = image.pixels.data();
    }

    // The 32-bit texels of a texture's level 0 on the device.
    static std::vector<uint32_t> Texels(IDirect3DTexture9* texture, int face = 0) {
        const int w = static_cast<int>(texture->width), h = static_cast<int>(texture->height);
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        // This has to be EXPECT, since ASSERT can't be used in a function that returns a value.
        // After a failed read the caller still gets a vector of the full size.
        EXPECT_GE(g_D3D9.device->gpu->ReadTexture(texture->core, face, 0, gpu::Rect{0, 0, w, h}, out.data(), w * 4), 0);
        return out;
    }
    gpu::RecordingBackend* Recording() const { return gpu::Recording_Of(g_D3D9.device->gpu); }

    // Adds up the busy flags of both pools. An entry that was returned but kept for reuse doesn't
    // count, so 0 means given back, not emptied.
    static int BusyEntries() {
        int busy = 0;
        for (const auto& e : g_D3D9SurfacePool.entries) busy += e.busy;
        for (const auto& e : g_D3D9TexturePool.entries) busy += e.busy;
        return busy;
    }

    win::test::Direct3D9Setup setup_;
    D3D9_FORMAT_TABLE savedFormats_{};
    std::vector<Picture*> pictures_;
};

// ---------------------------------------------------------------------------------------------
// Pools

TEST_F(D3D9UploadTest, OneShapeHasAtMostSixteenBusyEntriesAndAReturnedOneIsReused) {
    std::vector<int> taken;
    for (int i = 0; i < 16; ++i) taken.push_back(Graphics_D3D9_SurfacePool_Acquire(8, 4, D3DFMT_A8R8G8B8, 0));
    // The returned number is the entry's index, and fresh entries are handed out in order from 0.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(taken[i], i);
    // The seventeenth request of the same shape is refused although the pool still has room, as
    // the next lines show.
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(8, 4, D3DFMT_A8R8G8B8, 0), -1);
    // Another format or size is another shape.
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(8, 4, D3DFMT_X8R8G8B8, 0), 16);
    // Width and height are compared separately, so 4 by 8 doesn't match 8 by 4.
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(4, 8, D3DFMT_A8R8G8B8, 0), 17);
    // Returning only marks the entry idle and keeps its surface. The next request of that shape
    // takes entry 5 again, which raises its use count to 2 and leaves the used count at 16 + 2 =
    // 18.
    Graphics_D3D9_SurfacePool_Return(5, 0);
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(8, 4, D3DFMT_A8R8G8B8, 0), 5);
    EXPECT_EQ(g_D3D9SurfacePool.entries[5].useCount, 2);
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, 18);
    // The texture pool keys on cube flag and levels too.
    EXPECT_EQ(Graphics_D3D9_TexturePool_Acquire(0, 16, 16, 1, D3DFMT_A8R8G8B8, 0), 0);
    EXPECT_EQ(Graphics_D3D9_TexturePool_Acquire(0, 16, 16, 2, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(Graphics_D3D9_TexturePool_Acquire(1, 16, 16, 1, D3DFMT_A8R8G8B8, 0), 2);
    // Entry 1 is the one with two levels, so a request with the same key must find it and not
    // entries 0 or 2.
    Graphics_D3D9_TexturePool_Return(1, 0);
    EXPECT_EQ(Graphics_D3D9_TexturePool_Acquire(0, 16, 16, 2, D3DFMT_A8R8G8B8, 0), 1);
}

TEST_F(D3D9UploadTest, AFullPoolEvictsTheIdleEntryWithTheLowestUseCountTheLastOnTies) {
    for (int i = 0; i < D3D9_POOL_SIZE; ++i) {
        // Each entry needs its own shape, or Acquire would reuse the one just returned: i = 65
        // asks for 2 by 2, i = 64 for 1 by 2.
        ASSERT_EQ(Graphics_D3D9_SurfacePool_Acquire(1 + i % 64, 1 + i / 64, D3DFMT_A8R8G8B8, 0), i);
        Graphics_D3D9_SurfacePool_Return(i, 0);
    }
    // Every entry used twice but 7 and 900; entry 3 stays busy.
    for (int i = 0; i < D3D9_POOL_SIZE; ++i) g_D3D9SurfacePool.entries[i].useCount = i == 7 || i == 900 ? 1 : 2;
    g_D3D9SurfacePool.entries[3].busy = 1;
    // Entries 7 and 900 tie at one use, and the later one is taken. Its slot is refilled in place,
    // so the use count starts again at 1 and the used count stays at the pool size.
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(100, 100, D3DFMT_A8R8G8B8, 0), 900);
    EXPECT_EQ(g_D3D9SurfacePool.entries[900].width, 100);
    EXPECT_EQ(g_D3D9SurfacePool.entries[900].useCount, 1);
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, D3D9_POOL_SIZE);
    // All busy: nothing to evict.
    for (auto& e : g_D3D9SurfacePool.entries) e.busy = 1;
    // The width of 101 matches no entry, so this can't succeed by reuse either.
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(101, 100, D3DFMT_A8R8G8B8, 0), -1);
}

TEST_F(D3D9UploadTest, AnEntryIdleFor1999MillisecondsStaysAndOneIdleFor2000Goes) {
    // The idle release runs on the main thread only.
    const uint32_t savedMain = AsyncLoader.mainThreadId;
    // No thread has the id 0, so the current thread doesn't count as the main one and the release
    // refuses with -1.
    AsyncLoader.mainThreadId = 0;
    EXPECT_EQ(Graphics_D3D9_SurfacePool_ReleaseIdle(), -1);
    AsyncLoader.mainThreadId = GetCurrentThreadId();
    const int a = Graphics_D3D9_SurfacePool_Acquire(8, 8, D3DFMT_A8R8G8B8, 0);
    const int b = Graphics_D3D9_TexturePool_Acquire(0, 8, 8, 1, D3DFMT_A8R8G8B8, 0);
    // Taken while entry a is still busy, so it becomes a second entry of the same shape. After the
    // return it would simply have got a back.
    const int busy = Graphics_D3D9_SurfacePool_Acquire(8, 8, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_SurfacePool_Return(a, 0);
    Graphics_D3D9_TexturePool_Return(b, 0);
    // The clock stood still since the entries were taken, so they are now idle for 1999 ms. The
    // one millisecond added below reaches 2000, which already counts as too old.
    win::test::AdvanceClock(1'999'000'000ull);
    Graphics_D3D9_Pools_ReleaseIdle();
    EXPECT_EQ(g_D3D9SurfacePool.entries[a].used, 1);
    EXPECT_EQ(g_D3D9TexturePool.entries[b].used, 1);
    win::test::AdvanceClock(1'000'000ull);
    Graphics_D3D9_Pools_ReleaseIdle();
    EXPECT_EQ(g_D3D9SurfacePool.entries[a].used, 0);
    EXPECT_EQ(g_D3D9TexturePool.entries[b].used, 0);
    EXPECT_EQ(g_D3D9SurfacePool.entries[busy].used, 1);  // busy entries are never released
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, 1);
    EXPECT_EQ(g_D3D9TexturePool.usedCount, 0);
    AsyncLoader.mainThreadId = savedMain;
}

TEST_F(D3D9UploadTest, AFailedCreationReleasesTheFreeEntriesAndTriesOnceMore) {
    const int kept = Graphics_D3D9_SurfacePool_Acquire(2, 2, D3DFMT_A8R8G8B8, 0);
    const int free = Graphics_D3D9_SurfacePool_Acquire(3, 3, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_SurfacePool_Return(free, 0);
    // The counter makes just the next system-memory creation fail, so the second try inside
    // Acquire goes through.
    win::test::Direct3D9_Setup().failSystemMemory = 1;
    kovra_test::LogCapture capture;
    const int made = Graphics_D3D9_SurfacePool_Acquire(4, 4, D3DFMT_A8R8G8B8, 0);
    EXPECT_GE(made, 0);
    // The new surface may land in the slot that was freed, so the check is that the slot no longer
    // holds the old 3-wide surface, not that it is empty.
    EXPECT_EQ(g_D3D9SurfacePool.entries[free].width == 3 && g_D3D9SurfacePool.entries[free].used, false);
    EXPECT_EQ(g_D3D9SurfacePool.entries[kept].used, 1);
    // The two are the kept entry and the new one; the idle entry was given up to make room.
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, 2);
    // The first failure is logged even though the call succeeds in the end. 0x8007000e is
    // E_OUTOFMEMORY, and 21 is the number of D3DFMT_A8R8G8B8.
    EXPECT_NE(capture.utf8().find("メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x8007000e SizeX:4 SizeY:4 "
                                  "Format:21"),
              std::string::npos)
        << capture.utf8();
    // Two failures in a row: -1, and the entry is left empty.
    win::test::Direct3D9_Setup().failSystemMemory = 2;
    // Both remaining entries are busy, so there is nothing to free before the retry, and they must
    // survive the failure.
    EXPECT_EQ(Graphics_D3D9_SurfacePool_Acquire(5, 5, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, 2);
}

// ---------------------------------------------------------------------------------------------
// Textures

TEST_F(D3D9UploadTest, TexturesAreMadeOncePerPieceAndReleasedWhole) {
    // Taken before any texture exists, so the comparison at the end finds every surface or depth
    // buffer that a release missed.
    const int live = win::test::Direct3D9_LiveObjects();
    Picture* plain = MakePicture(100, 60, 128, 64);
    plain->image.request.managed = 1;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&plain->image, 0), 0);
    // Under Ex the managed pool is never used.
    EXPECT_EQ(plain->image.request.managed, 0);
    ASSERT_NE(plain->objects.texture, nullptr);
    EXPECT_EQ(plain->objects.texture->pool, D3DPOOL_DEFAULT);
    // A flat picture fills only the first surface slot; the cube below fills them all, one for
    // each face.
    EXPECT_NE(plain->objects.surfaces[0], nullptr);
    EXPECT_EQ(plain->objects.surfaces[1], nullptr);
    IDirect3DTexture9* first = plain->objects.texture;
    // The unchanged pointer shows that a second call keeps the existing texture instead of
    // replacing it.
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&plain->image, 0), 0);
    EXPECT_EQ(plain->objects.texture, first);

    // A drawable picture with depth starts black and transparent and has its own depth surface.
    Picture* drawable = MakePicture(16, 16, 16, 16);
    drawable->image.request.drawable = 1;
    drawable->image.hasDepth = 1;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&drawable->image, 0), 0);
    EXPECT_EQ(drawable->objects.texture->usage, D3DUSAGE_RENDERTARGET);
    EXPECT_NE(drawable->objects.depthSurface, nullptr);
    for (uint32_t texel : Texels(drawable->objects.texture)) ASSERT_EQ(texel, 0u);

    Picture* cube = MakePicture(8, 8, 8, 8);
    cube->image.request.cubeMap = 1;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&cube->image, 0), 0);
    for (IDirect3DSurface9* surface : cube->objects.surfaces) EXPECT_NE(surface, nullptr);

    // SetUp left format 3 at zero in the table, so there is no device format to create this one
    // with.
    Picture* none = MakePicture(8, 8, 8, 8, 3);
    kovra_test::LogCapture capture;
    EXPECT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&none->image, 0), -1);
    EXPECT_NE(capture.utf8().find("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"),
              std::string::npos);

    // TearDown releases these pictures once more, so a release must also cope with one that is
    // already empty.
    for (Picture* p : {plain, drawable, cube}) {
        Graphics_D3D9_Texture_ReleaseImageTextures(&p->image);
        EXPECT_EQ(p->objects.texture, nullptr);
        EXPECT_EQ(p->objects.depthSurface, nullptr);
        for (IDirect3DSurface9* surface : p->objects.surfaces) EXPECT_EQ(surface, nullptr);
    }
    EXPECT_EQ(win::test::Direct3D9_LiveObjects(), live);
}

// A piece whose area is narrower and shorter than its texture gets the column and the row past
// the area repeated from the last ones, through a pooled staging surface.
TEST_F(D3D9UploadTest, AWholeAreaWriteRepeatsTheEdgeColumnAndRowPastTheArea) {
    Picture* p = MakePicture(100, 60, 128, 64);
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&p->image, 0), 0);
    Image image;
    Fill(image, 100, 60);
    const RECT source{0, 0, 100, 60};
    // The source covers the full area and lands at 0,0, which is the case that gets the edge
    // repeat.
    ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &p->graph, &image.base, nullptr, 0, 0, 1, 0), 0);
    const std::vector<uint32_t> texels = Texels(p->objects.texture);
    auto at = [&](int x, int y) { return texels[static_cast<size_t>(y) * 128 + x]; };
    EXPECT_EQ(at(0, 0), 0xFF000000u);
    EXPECT_EQ(at(99, 59), 0xFF000000u | 99 << 8 | 59);
    for (int y = 0; y < 60; ++y) ASSERT_EQ(at(100, y), at(99, y)) << y;
    for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, 60), at(x, 59)) << x;
    EXPECT_EQ(at(100, 60), at(99, 59));
    // The repeat is one texel wide: column 101 and row 61 keep the zero they had before the
    // upload.
    EXPECT_EQ(at(101, 0), 0u);
    EXPECT_EQ(at(0, 61), 0u);
    // The staging surface stays in the pool for reuse, so it counts as used but not as busy.
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, 1);
    EXPECT_EQ(BusyEntries(), 0);

    // A part at an offset lands there, unrepeated.
    const RECT part{10, 20, 14, 22};
    ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&part, 50, 5, &p->graph, &image.base, nullptr, 0, 0, 1, 0), 0);
    const std::vector<uint32_t> after = Texels(p->objects.texture);
    EXPECT_EQ(after[5 * 128 + 50], 0xFF000000u | 10 << 8 | 20);
    EXPECT_EQ(after[6 * 128 + 53], 0xFF000000u | 13 << 8 | 21);
    EXPECT_EQ(after[5 * 128 + 54], at(54, 5));
}

// A write of the whole texture goes through a pooled system-memory texture and UpdateTexture.
TEST_F(D3D9UploadTest, AWholeTextureWriteGoesThroughTheTexturePoolAndItsColourKeyBecomesAlpha) {
    Picture* p = MakePicture(4, 4, 4, 4);
    // Fill gives pixel (1, 2) the colour 0x000102, so exactly one pixel of the picture matches the
    // key.
    p->image.transparentColor = 0x000102;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&p->image, 0), 0);
    Image image;
    Fill(image, 4, 4);
    // With no alpha in the source format, the upload has to supply it: 0 where the colour equals
    // the key and 0xFF elsewhere.
    PixelFormat_SetXRGB8(&image.base.format);  // no alpha in the picture
    const RECT source{0, 0, 4, 4};
    ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&source, 0, 0, &p->graph, &image.base, nullptr, 1, 0, 1, 0), 0);
    // Area and texture are both 4 by 4, so the write covers the texture and no staging surface is
    // taken.
    EXPECT_EQ(g_D3D9TexturePool.usedCount, 1);
    EXPECT_EQ(g_D3D9SurfacePool.usedCount, 0);
    EXPECT_EQ(BusyEntries(), 0);
    const std::vector<uint32_t> texels = Texels(p->objects.texture);
    EXPECT_EQ(texels[2 * 4 + 1], 0x00000102u);  // the key colour, transparent
    EXPECT_EQ(texels[2 * 4 + 3], 0xFF000302u);
}

// Every failing upload gives back its pool entries and staging surfaces.
TEST_F(D3D9UploadTest, AFailedUploadReturnsItsPoolEntriesAndReleasesItsSurfaces) {
    Picture* p = MakePicture(8, 8, 8, 8);
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&p->image, 0), 0);
    Image image;
    Fill(image, 8, 8);
    // The first rectangle covers the 8 by 8 texture and takes the texture pool, the second covers
    // a quarter and takes the surface pool.
    const RECT whole{0, 0, 8, 8}, part{0, 0, 4, 4};
    // UpdateTexture of the pooled texture fails.
    gpu::Recording_FailNext(Recording(), gpu::Call::UpdateTexture, E_FAIL);
    EXPECT_EQ(Graphics_D3D9_Texture_TransferImage(&whole, 0, 0, &p->graph, &image.base, nullptr, 0, 0, 1, 0), -1);
    EXPECT_EQ(BusyEntries(), 0);
    // UpdateSurface of the pooled staging surface fails.
    gpu::Recording_FailNext(Recording(), gpu::Call::UpdateTexture, E_FAIL);
    // Texture and surface updates reach the back end as the same call, so the same injected
    // failure hits this road too.
    EXPECT_EQ(Graphics_D3D9_Texture_TransferImage(&part, 0, 0, &p->graph, &image.base, nullptr, 0, 0, 1, 0), -1);
    EXPECT_EQ(BusyEntries(), 0);
    // A plain image into a DXT texture: logged, nothing written, -1.
    Picture* dxt = MakePicture(8, 8, 8, 8, 2);
    // Creating the DXT1 texture works; it is the transfer of uncompressed pixels into it that is
    // refused.
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&dxt->image, 0), 0);
    {
        kovra_test::LogCapture capture;
        EXPECT_EQ(Graphics_D3D9_Texture_TransferImage(&part, 0, 0, &dxt->graph, &image.base, nullptr, 0, 0, 1, 0), -1);
        EXPECT_NE(capture.utf8().find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n"),
                  std::string::npos);
        EXPECT_EQ(BusyEntries(), 0);
    }
    // A drawable picture whose second staging surface cannot be made releases the first.
    Picture* cube = MakePicture(8, 8, 8, 8);
    cube->image.request.drawable = 1;
    cube->image.request.cubeMap = 1;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&cube->image, 0), 0);
    // Counted after the cube texture exists, so a higher number after a failed upload means a
    // staging surface was left behind.
    const int live = win::test::Direct3D9_LiveObjects();
    // The six 8 by 8 faces lie one after another in a single buffer; the copied header below keeps
    // the width, height and pitch of one face.
    std::vector<uint32_t> faces(8 * 8 * 6, 0xFF112233);
    BaseImage sixFaces = image.base;
    sixFaces.pixels = faces.data();
    sixFaces.surfaceCount = 6;
    {
        kovra_test::LogCapture capture;
        // The six staging surfaces are made; the move into the first face fails.
        gpu::Recording_FailNext(Recording(), gpu::Call::UpdateTexture, E_FAIL);
        EXPECT_EQ(Graphics_D3D9_Texture_TransferImage(&whole, 0, 0, &cube->graph, &sixFaces, nullptr, 0, 0, 1, 0), -1);
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), live);
    }
    // One failure is enough to fail this upload, unlike a pool request, which tries again.
    win::test::Direct3D9_Setup().failSystemMemory = 1;
    {
        kovra_test::LogCapture capture;
        EXPECT_EQ(Graphics_D3D9_Texture_TransferImage(&whole, 0, 0, &cube->graph, &sixFaces, nullptr, 0, 0, 1, 0), -1);
        EXPECT_NE(capture.utf8().find("画像転送用のシステムメモリテクスチャの作成に失敗しました\n"), std::string::npos);
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), live);
    }
    // With nothing failing the six faces arrive.
    ASSERT_EQ(Graphics_D3D9_Texture_TransferImage(&whole, 0, 0, &cube->graph, &sixFaces, nullptr, 0, 0, 1, 0), 0);
    // Texel 9 is column 1 of row 1 in a face 8 wide.
    for (int face = 0; face < 6; ++face) EXPECT_EQ(Texels(cube->objects.texture, face)[9], 0xFF112233u) << face;
    EXPECT_EQ(win::test::Direct3D9_LiveObjects(), live);
}

TEST_F(D3D9UploadTest, TheDeviceFormatTableGivesTheEnginePixelFormats) {
    const PIXEL_FORMAT* argb = Graphics_D3D9_GetPixelFormatOfD3DFormat(D3DFMT_A8R8G8B8);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb->bitsPerPixel, 32);
    EXPECT_EQ(argb->alphaMask, 0xFF000000u);
    const PIXEL_FORMAT* rgb565 = Graphics_D3D9_GetPixelFormatOfD3DFormat(D3DFMT_R5G6B5);
    ASSERT_NE(rgb565, nullptr);
    // In 5-6-5 the green field is the six bits above the five of blue, which gives 0x7E0.
    EXPECT_EQ(rgb565->greenMask, 0x7E0u);
    // Not every device format has an engine counterpart, so callers must be ready for a null
    // result.
    EXPECT_EQ(Graphics_D3D9_GetPixelFormatOfD3DFormat(D3DFMT_DXT1), nullptr);
    EXPECT_EQ(Graphics_D3D9_GetPixelFormatOfD3DFormat(D3DFMT_A8L8), nullptr);
    const PIXEL_FORMAT* half = Graphics_D3D9_GetPixelFormatOfD3DFormat(D3DFMT_A16B16G16R16F);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->floatFlag, 1);
    EXPECT_EQ(half->channelCount, 4);
    // Starting at -1, which isn't one of the expected results, shows that the call really writes
    // both outputs.
    int expand = -1, expandAlpha = -1;
    Picture* dxt = MakePicture(8, 8, 8, 8, 2);
    Graphics_D3D9_Texture_CheckTransferConversion(&dxt->image, 1, &expand, 1, &expandAlpha);
    EXPECT_EQ(expand, 0);
    EXPECT_EQ(expandAlpha, 1);
    // The same variables are used again with the opposite results expected, so the call must also
    // write the zero and not only set the flags.
    Graphics_D3D9_Texture_CheckTransferConversion(&dxt->image, 3, &expand, -1, &expandAlpha);
    EXPECT_EQ(expand, 1);
    EXPECT_EQ(expandAlpha, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Draw-target operations

namespace {

// The graphics core's state for a 64 x 32 back screen drawn by this renderer, put back after.
class D3D9TargetTest : public D3D9UploadTest {
protected:
    void SetUp() override {
        // The base goes first, because the pattern below needs its device and back buffer.
        D3D9UploadTest::SetUp();
        saved_ = new GRAPHICS_STATE(g_Graphics);
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        // Engine-level calls such as ReadDrawTargetPixel reach this renderer through the installed
        // table, not by a direct call.
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        g_Graphics.initialised = 1;
        g_Graphics.locked = 0;
        g_Graphics.screenWidth = g_Graphics.targetWidth = 64;
        g_Graphics.screenHeight = g_Graphics.targetHeight = 32;
        g_Graphics.drawTargets[0] = SCREEN_BACK;
        g_Graphics.targetSurfaces[0] = 0;
        // The draw area is smaller than the 64 by 32 screen, so a clear that wrongly kept to it
        // would be noticed.
        g_Graphics.drawArea = RECT{4, 2, 60, 30};
        // A pattern: column x, row y holds 0x00xxyy80.
        IDirect3DSurface9* pattern = nullptr;
        // UpdateSurface copies only from system memory to the default pool and between equal
        // formats, so the pattern is drawn on a surface of the screen's format first.
        ASSERT_EQ(g_D3D9.device->CreateOffscreenPlainSurface(64, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pattern, nullptr),
                  S_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(pattern->LockRect(&locked, nullptr, 0), S_OK);
        // Each pixel tells where it came from: (7, 9) holds 0x00070980.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                    static_cast<uint32_t>(x << 16 | y << 8 | 0x80);
        pattern->UnlockRect();
        ASSERT_EQ(g_D3D9.device->UpdateSurface(pattern, nullptr, g_D3D9.backBuffer, nullptr), S_OK);
        pattern->Release();
    }
    void TearDown() override {
        // The renderer is taken out before the state is put back and the device stopped, so no
        // engine call can reach a stopped device.
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        g_Graphics = *saved_;
        delete saved_;
        // A test that stops at a failed ASSERT between lock and unlock leaves this record filled.
        // It is reset to no surface and no pool entry so that the next test starts clean.
        g_D3D9ReadBack = D3D9_READBACK_STATE{nullptr, -1, 0};
        D3D9UploadTest::TearDown();
    }
    // Packs a locked image into rows without padding. It must run before the unlock, and it takes
    // 4 bytes per pixel, so it doesn't suit the 16-bit read-back.
    static std::vector<uint32_t> Copy(const BaseImage& image) {
        std::vector<uint32_t> out(static_cast<size_t>(image.width) * image.height);
        for (int y = 0; y < image.height; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * image.width], static_cast<uint8_t*>(image.pixels) + y * image.pitch,
                        static_cast<size_t>(image.width) * 4);
        return out;
    }
    GRAPHICS_STATE* saved_ = nullptr;
};

TEST_F(D3D9TargetTest, TheDirectLockAndTheRenderTargetReadBackGiveTheSamePicture) {
    const RECT rect{3, 2, 11, 7};
    BaseImage direct{}, copied{};
    g_D3D9.backBufferLock = 1;
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Lock(&rect, &direct, SCREEN_BACK, nullptr, 0, 1, 0), 0);
    // The direct road remembers the back buffer itself as the locked surface, and the unlock
    // clears that again.
    EXPECT_EQ(g_D3D9ReadBack.lockedSurface, g_D3D9.backBuffer);
    const std::vector<uint32_t> a = Copy(direct);
    Graphics_D3D9_UnlockDrawTarget();
    EXPECT_EQ(g_D3D9ReadBack.lockedSurface, nullptr);

    g_D3D9.backBufferLock = 0;
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Lock(&rect, &copied, SCREEN_BACK, nullptr, 0, 1, 0), 0);
    // The other road copies the screen into a pooled surface and keeps its index, so one entry
    // stays busy until the unlock returns it.
    EXPECT_GE(g_D3D9ReadBack.poolSurface, 0);
    EXPECT_EQ(BusyEntries(), 1);
    const std::vector<uint32_t> b = Copy(copied);
    Graphics_D3D9_UnlockDrawTarget();
    EXPECT_EQ(BusyEntries(), 0);
    EXPECT_EQ(g_D3D9ReadBack.poolSurface, -1);

    // Only the size and format are looked at after the unlock; the pixels were copied out while
    // the lock was held.
    ASSERT_EQ(direct.width, 8);
    ASSERT_EQ(copied.height, 5);
    EXPECT_EQ(copied.format.bitsPerPixel, 32);
    // The top byte is left out, as the screen's format gives it no meaning and the two roads may
    // differ in it.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i] & 0xFFFFFF, b[i] & 0xFFFFFF) << i;
    // Column 2, row 1 of a rectangle starting at (3, 2) is screen pixel (5, 3), so red is 5 and
    // green is 3.
    EXPECT_EQ(a[1 * 8 + 2] & 0xFFFFFF, 5u << 16 | 3u << 8 | 0x80);
}

// One pixel reads as 0xFFRRGGBB, whatever the spare byte of the screen's format holds.
TEST_F(D3D9TargetTest, APixelReadsAsOpaqueRgbAndAClearFillsTheBackgroundAndTheDepth) {
    EXPECT_EQ(static_cast<uint32_t>(ReadDrawTargetPixel(7, 9)), 0xFF000000u | 7 << 16 | 9 << 8 | 0x80);
    // The screen's columns end at 63, so 64 is the first one outside.
    EXPECT_EQ(ReadDrawTargetPixel(64, 0), -1);
    EXPECT_EQ(BusyEntries(), 0);

    ASSERT_EQ(g_D3D9.device->CreateDepthStencilSurface(64, 32, D3DFMT_D16, 0, 0, TRUE, &g_D3D9.depthSurface, nullptr),
              S_OK);
    // With a depth surface bound, a clear has to wipe depth as well, which is why the expected
    // list pairs each colour clear with a depth clear.
    ASSERT_EQ(g_D3D9.device->SetDepthStencilSurface(g_D3D9.depthSurface), S_OK);
    g_Graphics.backgroundRed = 0xFF;
    g_Graphics.backgroundGreen = 0x00;
    g_Graphics.backgroundBlue = 0x80;
    gpu::Recording_ClearLog(Recording());
    // These four pixels lie outside the draw area, which starts at (4, 2), and must still be
    // cleared in full.
    const RECT part{0, 0, 2, 2};
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Clear(&part), 0);
    // The whole target, outside the draw area too.
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Clear(nullptr), 0);
    std::vector<std::string> clears;
    for (const gpu::CallRecord& call : gpu::Recording_Log(Recording()))
        if (call.call == gpu::Call::ClearColor || call.call == gpu::Call::ClearDepth)
            clears.push_back(std::string(gpu::Call_Name(call.call)) + " " + call.detail);
    // Colours are recorded as fractions, so 0x80 appears as 128 / 255 = 0.501961. Depth is cleared
    // to 1, the far end. The rectangles read left,top-right,bottom.
    const std::vector<std::string> expected = {"ClearColor 1 0 0.501961 0 0,0-2,2", "ClearDepth 1 0,0-2,2",
                                               "ClearColor 1 0 0.501961 0 0,0-64,32", "ClearDepth 1 0,0-64,32"};
    EXPECT_EQ(clears, expected);
    // Although the clears reached past it, the viewport has to end up on the draw area again: it
    // starts at 4 and is 60 - 4 = 56 wide.
    EXPECT_EQ(g_D3D9Cache.viewport.X, 4u);
    EXPECT_EQ(g_D3D9Cache.viewport.Width, 56u);
    // The surface is unbound before its release, and the global is set to null so that nothing
    // uses the stale pointer later.
    g_D3D9.device->SetDepthStencilSurface(nullptr);
    g_D3D9.depthSurface->Release();
    g_D3D9.depthSurface = nullptr;
}

// A drawable graph takes the screen's rectangle by a device copy, another graph by a lock and an
// upload; a 16-bit graph reads back through its own format.
TEST_F(D3D9TargetTest, ACopyIntoAGraphTakesTheScreensRectangle) {
    // This is the format of the back screen, so the drawable picture's texture matches the source
    // of the copy.
    g_D3D9Formats.formats[5] = D3DFMT_X8R8G8B8;
    Picture* drawable = MakePicture(16, 16, 16, 16, 5);
    drawable->image.request.drawable = 1;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&drawable->image, 0), 0);
    // The source runs from (10, 4) up to but not including (14, 8) and lands at (2, 3), so its
    // last pixel (13, 7) ends at (5, 6).
    ASSERT_EQ(Graphics_D3D9_DrawTarget_CopyToGraph(&drawable->graph, nullptr, SCREEN_BACK, 0, 10, 4, 14, 8, 2, 3), 0);
    std::vector<uint32_t> texels = Texels(drawable->objects.texture);
    EXPECT_EQ(texels[3 * 16 + 2] & 0xFFFFFF, 10u << 16 | 4u << 8 | 0x80);
    EXPECT_EQ(texels[6 * 16 + 5] & 0xFFFFFF, 13u << 16 | 7u << 8 | 0x80);
    // One step diagonally past the copied block, still at its cleared zero.
    EXPECT_EQ(texels[7 * 16 + 6], 0u);

    Picture* plain = MakePicture(16, 16, 16, 16);
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&plain->image, 0), 0);
    ASSERT_EQ(Graphics_D3D9_DrawTarget_CopyToGraph(&plain->graph, nullptr, SCREEN_BACK, 0, 10, 4, 14, 8, 2, 3), 0);
    texels = Texels(plain->objects.texture);
    EXPECT_EQ(texels[3 * 16 + 2] & 0xFFFFFF, 10u << 16 | 4u << 8 | 0x80);
    EXPECT_EQ(texels[6 * 16 + 5] & 0xFFFFFF, 13u << 16 | 7u << 8 | 0x80);
    // The lock and the upload each borrow staging memory inside this call, and both the entries
    // and the graphics lock must be given back before it returns.
    EXPECT_EQ(BusyEntries(), 0);
    EXPECT_EQ(g_Graphics.locked, 0);

    g_D3D9Formats.formats[4] = D3DFMT_R5G6B5;
    Picture* small = MakePicture(4, 4, 4, 4, 4);
    small->image.request.drawable = 1;
    ASSERT_EQ(Graphics_D3D9_Texture_CreateImageTextures(&small->image, 0), 0);
    const RECT one{1, 1, 2, 2};
    IDirect3DSurface9* red = nullptr;
    // A render-target texture can't be locked for writing here, so the red pixel is made on a 1 by
    // 1 surface and copied in at (1, 1).
    ASSERT_EQ(g_D3D9.device->CreateOffscreenPlainSurface(1, 1, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &red, nullptr), S_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(red->LockRect(&locked, nullptr, 0), S_OK);
    *static_cast<uint16_t*>(locked.pBits) = 0xF800;
    red->UnlockRect();
    const POINT at{1, 1};
    ASSERT_EQ(g_D3D9.device->UpdateSurface(red, nullptr, small->objects.surfaces[0], &at), S_OK);
    red->Release();
    BaseImage image{};
    // With a graph passed in, the lock reads that graph's texture instead of the screen.
    ASSERT_EQ(Graphics_D3D9_DrawTarget_Lock(&one, &image, 1, &small->graph, 0, 1, 0), 0);
    // The image keeps the graph's own 16-bit format and isn't widened to 32 bits, so the reader
    // has to look at the format before using the pixels.
    EXPECT_EQ(image.format.bitsPerPixel, 16);
    uint16_t pixel = 0;
    std::memcpy(&pixel, image.pixels, 2);
    // 0xF800 is the five red bits all set, so the pixel came back unchanged.
    EXPECT_EQ(pixel, 0xF800);
    Graphics_D3D9_UnlockDrawTarget();
    EXPECT_EQ(BusyEntries(), 0);
}

}  // namespace
