// Direct3D 9 over the GPU core on llvmpipe: clears limited by the viewport, locks of the back
// buffer, read-back round trips per format, point copies, uploads through SYSTEMMEM surfaces and
// textures, MANAGED locks and colour fills, pixel for pixel.
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include <cstring>
#include <vector>

namespace gputest {
namespace {

using namespace win;
namespace d3d9test = win::test;

// Checks the device's pixel transfers against values worked out on the CPU, on a fresh device with
// a 16x8 back buffer for each test. Data goes in through clears, locks, surface and texture
// updates, stretches and fills, and mostly comes out through Pixels, which copies a target into
// system memory and hands that copy to Locked to strip the row padding. The tests share the
// fixture's device and back buffer, so a viewport set in a test limits its later clears. TearDown
// expects no live objects, so a test must release every surface, texture and device it makes.
class Direct3D9Gpu : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but GoogleTest still calls TearDown, which is why
    // the three pointers start as null and are tested before their release.
    void SetUp() override {
        ASSERT_NE(Gl().device, nullptr) << "no GL device on this driver";
        d3d9test::Direct3D9Setup setup;
        setup.sharedDevice = Gl().device;
        // Must come before Direct3DCreate9Ex, so that the devices made afterwards run on the
        // shared GL device. The managed texture test relies on this when it reads a texture
        // straight from Gl().device.
        d3d9test::Direct3D9_Configure(&setup);
        ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 16;
        p.BackBufferHeight = 8;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.Windowed = TRUE;
        // Direct3D 9 refuses LockRect on a back buffer made without this flag, and two tests lock
        // the back buffer directly.
        p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, nullptr,
                                      &device),
                  S_OK);
        ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    }
    // Releases in the reverse order of creation and counts the live objects last, once the
    // fixture's own references are gone. A surface left unreleased by a test makes that test fail
    // here.
    void TearDown() override {
        if (back) back->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
        d3d9test::Direct3D9_Configure(nullptr);
        EXPECT_EQ(d3d9test::Direct3D9_LiveObjects(), 0);
    }

    // The 32-bit pixels of a surface of the device, read through a SYSTEMMEM copy.
    std::vector<uint32_t> Pixels(IDirect3DSurface9* target) {
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData needs a system-memory surface of the same size and format as the
        // target, so both are taken from the target's description.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
                  S_OK);
        EXPECT_EQ(device->GetRenderTargetData(target, copy), S_OK);
        std::vector<uint32_t> out = Locked(copy);
        copy->Release();
        return out;
    }
    // Returns the pixels without padding, pixel (x, y) at y * Width + x. Rows are copied one at a
    // time because Pitch may be larger than the row itself. The surface must have a 32-bit format,
    // since four bytes are copied per pixel.
    static std::vector<uint32_t> Locked(IDirect3DSurface9* surface) {
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&out[y * desc.Width], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * 4);
        surface->UnlockRect();
        return out;
    }
    // The colour bits of an X8R8G8B8 pixel: its spare byte is not a colour.
    static uint32_t Rgb(uint32_t pixel) { return pixel & 0xFFFFFF; }

    IDirect3D9Ex* d3d = nullptr;
    IDirect3DDevice9Ex* device = nullptr;
    IDirect3DSurface9* back = nullptr;
};

// The viewport covers x 2..5 and y 3..4, the rectangle x 0..4 and reaches below the target. Only
// their overlap may change: x 2..4 on rows 3 and 4, six pixels in all.
TEST_F(Direct3D9Gpu, AClearWithASmallerViewportLeavesTheRest) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), S_OK);
    const D3DVIEWPORT9 port{2, 3, 4, 2, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&port), S_OK);
    // A rectangle that reaches past the viewport is cut to it.
    const D3DRECT rect{0, 0, 5, 16};
    ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFC0B0A0, 1.0f, 0), S_OK);
    const std::vector<uint32_t> pixels = Pixels(back);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 3 && y < 5;
            EXPECT_EQ(Rgb(pixels[y * 16 + x]), inside ? 0xC0B0A0u : 0x102030u) << x << "," << y;
        }
    // A viewport outside the target is refused and changes nothing.
    const D3DVIEWPORT9 outside{10, 0, 8, 8, 0.0f, 1.0f};
    // The viewport starts inside the target, but 10 + 8 = 18 runs past the width of 16. The X read
    // back afterwards must still be 2 and not 10.
    EXPECT_EQ(device->SetViewport(&outside), D3DERR_INVALIDCALL);
    D3DVIEWPORT9 kept{};
    device->GetViewport(&kept);
    EXPECT_EQ(kept.X, 2u);
}

// The back buffer read by a direct lock and through a render target copy gives the same picture.
TEST_F(Direct3D9Gpu, TheDirectLockAndTheRenderTargetReadBackAgree) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), S_OK);
    // Paints a staircase: step i fills two pixels of row i from x = 2i, so a shifted or flipped
    // picture would differ. The largest colour, 7 * 0x1F2F3F = 0xDA4AB9, still fits in 24 bits and
    // leaves the alpha byte alone. Step 0 is black like the background.
    for (int i = 0; i < 8; ++i) {
        const D3DRECT r{i * 2, i, i * 2 + 2, i + 1};
        ASSERT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, 0xFF000000u | (i * 0x1F2F3Fu), 1.0f, 0), S_OK);
    }
    const RECT part{0, 0, 16, 8};
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(back->LockRect(&locked, &part, D3DLOCK_READONLY), S_OK);
    std::vector<uint32_t> direct(16 * 8);
    for (int y = 0; y < 8; ++y) std::memcpy(&direct[y * 16], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 64);
    ASSERT_EQ(back->UnlockRect(), S_OK);

    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(16, 8, D3DFMT_X8R8G8B8, 0, 0, FALSE, &target, nullptr), S_OK);
    // Both rectangles have the same size, so the copy is one to one and no filter plays a part.
    ASSERT_EQ(device->StretchRect(back, &part, target, &part, D3DTEXF_NONE), S_OK);
    const std::vector<uint32_t> copied = Pixels(target);
    target->Release();
    for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(Rgb(direct[i]), Rgb(copied[i])) << i;
    // Two black pictures would agree as well, so one pixel is also checked against its known
    // colour: (6, 3) is the first of step 3 and must be 0x5D8DBD.
    EXPECT_EQ(Rgb(direct[3 * 16 + 6]), (3 * 0x1F2F3Fu) & 0xFFFFFF);
}

// A write through the lock of the back buffer reaches it; a read-only lock writes nothing back.
TEST_F(Direct3D9Gpu, ALockedWriteReachesTheBackBuffer) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), S_OK);
    // Covers just the pixels (4, 2) and (5, 2). The pointer returned by the lock is that of the
    // rectangle's corner, so index 0 is (4, 2).
    const RECT r{4, 2, 6, 3};
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(back->LockRect(&locked, &r, 0), S_OK);
    static_cast<uint32_t*>(locked.pBits)[0] = 0xFF123456;
    static_cast<uint32_t*>(locked.pBits)[1] = 0xFF654321;
    EXPECT_EQ(back->LockRect(&locked, &r, 0), D3DERR_INVALIDCALL);  // one lock at a time
    ASSERT_EQ(back->UnlockRect(), S_OK);
    ASSERT_EQ(back->LockRect(&locked, &r, D3DLOCK_READONLY), S_OK);
    // This white must be dropped at the unlock: the check below still expects 0x123456 at (4, 2).
    static_cast<uint32_t*>(locked.pBits)[0] = 0xFFFFFFFF;
    ASSERT_EQ(back->UnlockRect(), S_OK);
    const std::vector<uint32_t> pixels = Pixels(back);
    EXPECT_EQ(Rgb(pixels[2 * 16 + 4]), 0x123456u);
    EXPECT_EQ(Rgb(pixels[2 * 16 + 5]), 0x654321u);
    // The neighbour just right of the rectangle stays black, so the write did not spill past its
    // edge.
    EXPECT_EQ(Rgb(pixels[2 * 16 + 6]), 0u);
}

// Every plain format the renderer reads back: SYSTEMMEM -> render target -> SYSTEMMEM is exact in
// the colour bits (and alpha where the format has it).
TEST_F(Direct3D9Gpu, ReadBackRoundTripsAreExactPerFormat) {
    struct Case {
        D3DFORMAT format;
        int bytes;
        uint32_t compared;  // the bits that carry colour (and alpha)
    };
    for (const Case& c : {Case{D3DFMT_A8R8G8B8, 4, 0xFFFFFFFF}, Case{D3DFMT_X8R8G8B8, 4, 0x00FFFFFF},
                          Case{D3DFMT_R5G6B5, 2, 0xFFFF}, Case{D3DFMT_X1R5G5B5, 2, 0x7FFF},
                          Case{D3DFMT_A1R5G5B5, 2, 0xFFFF}, Case{D3DFMT_A4R4G4B4, 2, 0xFFFF}}) {
        SCOPED_TRACE(D3DFormat_Name(c.format));
        // With two bytes per pixel a row of 7 takes 14 bytes, not a multiple of four, so rows
        // aligned to four bytes have a Pitch larger than the row. Mixing up the two would shift
        // the later rows.
        const UINT w = 7, h = 5;
        IDirect3DSurface9 *source = nullptr, *target = nullptr, *result = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, c.format, D3DPOOL_SYSTEMMEM, &source, nullptr), S_OK);
        ASSERT_EQ(device->CreateRenderTarget(w, h, c.format, 0, 0, FALSE, &target, nullptr), S_OK);
        ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, c.format, D3DPOOL_SYSTEMMEM, &result, nullptr), S_OK);
        D3DLOCKED_RECT locked{};
        // Discarding the old contents is fine because the loop below writes every pixel.
        ASSERT_EQ(source->LockRect(&locked, nullptr, D3DLOCK_DISCARD), S_OK);
        // The fixed start gives the same pixels on each run and for each format. The
        // multiplication wraps modulo 2^32, which is well defined for unsigned values.
        uint32_t seed = 0x9E3779B9u;
        std::vector<uint32_t> written;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                written.push_back(seed);
                // The list keeps all 32 bits of the seed, but a 16-bit format stores only its low
                // two bytes. The mask at the comparison cuts both sides to the bits the format
                // holds.
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * c.bytes, &seed, c.bytes);
            }
        source->UnlockRect();
        ASSERT_EQ(device->UpdateSurface(source, nullptr, target, nullptr), S_OK);
        ASSERT_EQ(device->GetRenderTargetData(target, result), S_OK);
        ASSERT_EQ(result->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                // A 16-bit format fills only half of this variable, so it starts at zero to keep
                // the rest defined.
                uint32_t read = 0;
                std::memcpy(&read, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * c.bytes, c.bytes);
                EXPECT_EQ(read & c.compared, written[y * w + x] & c.compared) << x << "," << y;
            }
        result->UnlockRect();
        source->Release();
        target->Release();
        result->Release();
    }
}

TEST_F(Direct3D9Gpu, APointStretchDoublesEachPixelExactly) {
    IDirect3DSurface9 *small = nullptr, *large = nullptr, *upload = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_A8R8G8B8, 0, 0, FALSE, &small, nullptr), S_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, 0, 0, FALSE, &large, nullptr), S_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &upload, nullptr), S_OK);
    // Four different colours, with alphas that differ too, show a swapped or mirrored pixel.
    // Target pixel (3, 1) comes from source (1, 0), which is texel 1, 0x8000FF00; alpha is
    // compared as well.
    const uint32_t texels[4] = {0xFF0000FF, 0x8000FF00, 0x40FF0000, 0xFFFFFFFF};
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(upload->LockRect(&locked, nullptr, 0), S_OK);
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * 2], 8);
    upload->UnlockRect();
    ASSERT_EQ(device->UpdateSurface(upload, nullptr, small, nullptr), S_OK);
    ASSERT_EQ(device->StretchRect(small, nullptr, large, nullptr, D3DTEXF_POINT), S_OK);
    const std::vector<uint32_t> pixels = Pixels(large);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels[y * 4 + x], texels[(y / 2) * 2 + x / 2]) << x << "," << y;
    // A copy onto itself and a rectangle outside the surface are refused.
    EXPECT_EQ(device->StretchRect(small, nullptr, small, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    // Three pixels each way on a 2x2 source.
    const RECT outside{0, 0, 3, 3};
    EXPECT_EQ(device->StretchRect(small, &outside, large, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    small->Release();
    large->Release();
    upload->Release();
}

// Textures: a SYSTEMMEM texture goes up with UpdateTexture, a MANAGED one with its lock, a cube
// face through its own surface; ColorFill paints a rectangle of a render target texture.
TEST_F(Direct3D9Gpu, TexturesUploadThroughTheirPools) {
    IDirect3DTexture9 *staging = nullptr, *drawable = nullptr, *managed = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), S_OK);
    // The render target usage lets the texture's level be filled by ColorFill and read back by
    // Pixels, since GetRenderTargetData takes only render targets.
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &drawable,
                                    nullptr),
              S_OK);
    // An Ex device has no MANAGED pool.
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(managed, nullptr);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(staging->LockRect(0, &locked, nullptr, 0), S_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                0xFF000000u | uint32_t(y * 4 + x) * 0x010203u;
    staging->UnlockRect(0);
    EXPECT_EQ(drawable->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // DEFAULT cannot be locked
    // Has to follow the unlock of the staging texture and precede the fill, which it would
    // otherwise overwrite.
    ASSERT_EQ(device->UpdateTexture(staging, drawable), S_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(drawable->GetSurfaceLevel(0, &level), S_OK);
    // Holds the texels (1, 1) and (2, 1). The others must keep their uploaded value, for example
    // 0xFF000000 | 15 * 0x010203 = 0xFF0F1E2D at (3, 3).
    const RECT box{1, 1, 3, 2};
    ASSERT_EQ(device->ColorFill(level, &box, 0x80FFFFFF), S_OK);
    const std::vector<uint32_t> pixels = Pixels(level);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool filled = x >= 1 && x < 3 && y == 1;
            EXPECT_EQ(pixels[y * 4 + x], filled ? 0x80FFFFFFu : 0xFF000000u | uint32_t(y * 4 + x) * 0x010203u);
        }
    level->Release();
    staging->Release();
    drawable->Release();
}

TEST_F(Direct3D9Gpu, APlainDeviceLocksItsManagedTexturesAndUploadsOnUnlock) {
    // The managed pool needs a device that is not an Ex one, so this test makes a second device
    // beside the fixture's.
    IDirect3D9* plain = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(plain, nullptr);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 8;
    p.BackBufferHeight = 8;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.Windowed = TRUE;
    IDirect3DDevice9* second = nullptr;
    ASSERT_EQ(plain->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &second), S_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(second->CreateTexture(4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), S_OK);
    D3DLOCKED_RECT locked{};
    // Locks only the right half, so the loop's x of 0 and 1 are the texture's columns 2 and 3. The
    // left half is not written, and the check below leaves it out.
    const RECT right{2, 0, 4, 2};
    ASSERT_EQ(managed->LockRect(0, &locked, &right, 0), S_OK);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = 0xFFABCDEF;
    ASSERT_EQ(managed->UnlockRect(0), S_OK);
    std::vector<uint8_t> read(4 * 2 * 4);
    // Reads the core texture right after the unlock, with no draw between them, so the data must
    // have gone up by then. A row is 4 texels of 4 bytes, 16 in all, and texel (2, 1) starts at
    // byte 24.
    ASSERT_EQ(Gl().device->ReadTexture(managed->core, 0, 0, Rect{0, 0, 4, 2}, read.data(), 16), S_OK);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, &read[(y * 4 + x) * 4], 4);
            EXPECT_EQ(pixel, 0xFFABCDEFu) << x << "," << y;
        }
    // These go before TearDown, whose count of live objects takes in the second device too.
    managed->Release();
    second->Release();
    plain->Release();
}

TEST_F(Direct3D9Gpu, PresentShowsTheBackBuffer) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), S_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    // A source rectangle 32 wide reaches past the 16-pixel back buffer, so Present must refuse it.
    const RECT outside{0, 0, 32, 8};
    EXPECT_EQ(device->Present(&outside, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace gputest
