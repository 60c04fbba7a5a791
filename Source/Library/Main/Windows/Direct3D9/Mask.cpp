// The mask screen and mask image on the Direct3D 9 device.
#include "Main/Windows/Direct3D9/Mask.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/SystemServices.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

using namespace win;

// Redirects drawing into an off-screen mask screen while the mask is on and brings it back to the
// real target through the mask image. A region starts with CopyTargetToMaskScreen, which seeds the
// mask screen from the real target and remembers that target. ComposeArea then draws the mask
// screen back onto it, and BindDrawTarget picks which of the two surfaces drawing goes to. Growing
// the mask needs a fixed order: DetachScreen sets the objects aside, CreateTextures makes new
// ones, and FinishRecreate carries the contents over and drops the old. All of these share this
// one record.
D3D9_MASK_OBJECTS g_D3D9Mask;

namespace {

// The smallest power of two not below the value: 640 gives 1024, 512 stays 512, and zero or a
// negative value gives 1. The bound at 1 << 30 keeps the shift from overflowing an int.
int PowerOfTwo(int value) {
    int e = 1;
    while (e < value && e < (1 << 30)) e <<= 1;
    return e;
}

// Both halves count: with the flag set but no surface made, callers treat the mask as off and
// drawing stays on the real target.
bool MaskOn() { return g_Mask.effective && g_D3D9Mask.screenSurface; }

// Takes the pointer by reference and nulls it, so dropping the same object twice does nothing the
// second time.
template <class T>
void Drop(T*& object) {
    if (object) DirectXApi_Object_Release(reinterpret_cast<IUnknown*>(object));
    object = nullptr;
}

// Null for a graph whose image is not in hardware or has no piece, so callers need one check only.
D3D9_TEXTURE_OBJECTS* FirstPieceObjects(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

// A face outside 0 to 5 counts as face 0, which keeps the index into the surfaces in range.
int CurrentFace() {
    const int face = g_Graphics.targetSurfaces[0];
    return face >= 0 && face < 6 ? face : 0;
}

IDirect3DSurface9* ScreenSurface() { return g_D3D9.subBackBuffer ? g_D3D9.subBackBuffer : g_D3D9.backBuffer; }

// The real draw target: the draw screen graph's level-0 surface of the current face, else the
// sub back buffer, else the back buffer. `drawing` takes a multisampled graph's render surface,
// which drawing goes into, in place of the texture that copies read.
IDirect3DSurface9* RealTarget(bool drawing) {
    if (GRAPH_ENTRY* graph = Graphics_GetGraphEntry(g_Graphics.drawTargets[0], 0)) {
        D3D9_TEXTURE_OBJECTS* objects = FirstPieceObjects(graph);
        // A graph without texture objects gives null, not the screen: drawing meant for a graph
        // must not land on the back buffer.
        if (!objects) return nullptr;
        if (drawing && objects->multisampleSurface) return objects->multisampleSurface;
        return objects->surfaces[CurrentFace()];
    }
    return ScreenSurface();
}

// Direct3D 9 resets the viewport to the whole surface when render target 0 changes, so composing
// and binding call this after their switch to limit drawing to the draw area again.
void ViewportToDrawArea() {
    g_D3D9Cache.force = 1;
    const RECT& area = g_Graphics.drawArea;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    g_D3D9Cache.force = 0;
}

// The 40-byte vertex of the composition quad: XYZRHW | DIFFUSE | SPECULAR | TEX2.
struct MASK_VERTEX {
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u0, v0, u1, v1;
};
static_assert(sizeof(MASK_VERTEX) == 40);
// The flags describe the fields of MASK_VERTEX in their order: 16 bytes of position, two 4-byte
// colours and two 8-byte coordinate pairs. Change both together.
constexpr DWORD kMaskFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (2u << D3DFVF_TEXCOUNT_SHIFT);

// The select-first-argument operations used here read only argument 1, so argument 2 stays at -1
// unless the caller sets it.
D3D9_STAGE_ENTRY Stage(intptr_t texture, int texCoord, int colorOp, int colorArg1, int alphaOp, int alphaArg1) {
    D3D9_STAGE_ENTRY s{};
    s.texture = texture;
    s.texCoordIndex = texCoord;
    s.resultTemp = -1;
    s.colorOp = static_cast<int16_t>(colorOp);
    s.colorArg1 = static_cast<int16_t>(colorArg1);
    s.colorArg2 = -1;
    s.alphaOp = static_cast<int16_t>(alphaOp);
    s.alphaArg1 = static_cast<int16_t>(alphaArg1);
    s.alphaArg2 = -1;
    return s;
}

// These equal the Direct3D 9 values of D3DTOP, D3DTA and D3DCMP with the same meanings.
constexpr int kTopDisable = 1, kTopSelectArg1 = 2;
constexpr int kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2;
constexpr int kCmpEqual = 3;

}  // namespace

// Makes only what is absent, so objects already present keep their old size. A new size therefore
// needs DetachScreen or ReleaseScreen first.
int Graphics_D3D9_Mask_CreateTextures(int width, int height) {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    const D3DFORMAT screenFormat = g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_TARGET];
    const D3DFORMAT maskFormat = g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST];
    if (!screenFormat)
        System_Fatal_ExitWithMessage(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
    if (!maskFormat)
        System_Fatal_ExitWithMessage(u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
    m.width = PowerOfTwo(width);
    m.height = PowerOfTwo(height);
    const UINT w = static_cast<UINT>(m.width), h = static_cast<UINT>(m.height);
    if (!m.image) {
        // A default-pool texture can be locked only when it is dynamic, and the upload writes this
        // image through a lock.
        if (D3D9Api_Device_CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, maskFormat, D3DPOOL_DEFAULT, &m.image, nullptr) < 0 ||
            !m.image) {
            m.image = nullptr;
            System_Fatal_ExitWithMessage(u"マスク用イメージテクスチャの作成に失敗しました");
            return -1;
        }
        // A new mask image lets everything through until mask bytes are uploaded.
        D3DLOCKED_RECT locked{};
        if (D3D9Api_Texture_LockRect(m.image, 0, &locked, nullptr, 0) >= 0 && locked.pBits) {
            // Only the pixels are cleared, row by row, because the pitch may be wider: 1024 pixels
            // of 4 bytes are 4096 bytes, whatever the pitch.
            const size_t row = static_cast<size_t>(m.width) * static_cast<size_t>(Graphics_D3D9_BytesPerPixel(maskFormat));
            for (int y = 0; y < m.height; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0, row);
            D3D9Api_Texture_UnlockRect(m.image, 0);
        }
    }
    if (!m.screen) {
        // The usage makes the texture both a target for drawing and copies and a source the
        // composition can sample.
        if (D3D9Api_Device_CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, g_D3D9.backBufferFormat, D3DPOOL_DEFAULT,
                                         &m.screen, nullptr) < 0 ||
            !m.screen) {
            m.screen = nullptr;
            System_Fatal_ExitWithMessage(u"マスク用スクリーンテクスチャの作成に失敗しました");
            return -1;
        }
    }
    // The surface is a reference of its own and is released apart from the texture. If it can't be
    // had, it stays null and MaskOn is false.
    if (!m.screenSurface && D3D9Api_Texture_GetSurfaceLevel(m.screen, 0, &m.screenSurface) < 0) m.screenSurface = nullptr;
    return 0;
}

int Graphics_D3D9_Mask_DetachScreen() {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    // What a re-creation that never finished left waiting goes first.
    Drop(m.oldImage);
    Drop(m.oldScreenSurface);
    Drop(m.oldScreen);
    // Ownership moves without a release, and the nulls below are what make CreateTextures build
    // new objects.
    m.oldImage = m.image;
    m.oldScreen = m.screen;
    m.oldScreenSurface = m.screenSurface;
    m.image = nullptr;
    m.screen = nullptr;
    m.screenSurface = nullptr;
    return 0;
}

int Graphics_D3D9_Mask_FinishRecreate(int oldWidth, int oldHeight) {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    // The old bytes all go over: the whole old mask, whatever the draw area is now.
    RECT rect{0, 0, oldWidth, oldHeight};
    const RECT whole{0, 0, g_Mask.width, g_Mask.height};
    // The bytes come from the mask's own buffer, not from the old image. Growing from 640x480 to
    // 800x600 uploads the rectangle 0, 0, 640, 480.
    Graphics_D3D9_Mask_UploadMaskImage(&rect, &whole);
    Drop(m.oldImage);
    if (m.oldScreenSurface && m.screenSurface) {
        const RECT area{0, 0, oldWidth, oldHeight};
        D3D9Api_Device_StretchRect(m.oldScreenSurface, &area, m.screenSurface, &area, D3DTEXF_NONE);
        // Slots still bound to the old surface move to the new one before the old is dropped, or
        // later drawing would go on into the detached surface.
        for (int slot = 0; slot < 8; ++slot)
            if (g_D3D9Cache.renderTargets[slot] == m.oldScreenSurface)
                Graphics_D3D9_StateCache_SetRenderTarget(m.screenSurface, slot);
    }
    Drop(m.oldScreenSurface);
    Drop(m.oldScreen);
    return 0;
}

int Graphics_D3D9_Mask_UploadMaskImage(RECT* rect, const RECT* clip) {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    if (!rect) return -1;
    if (clip) {
        rect->left = std::max(rect->left, clip->left);
        rect->top = std::max(rect->top, clip->top);
        rect->right = std::min(rect->right, clip->right);
        rect->bottom = std::min(rect->bottom, clip->bottom);
    }
    // Never beyond the mask bytes or the image.
    rect->left = std::max(rect->left, static_cast<LONG>(0));
    rect->top = std::max(rect->top, static_cast<LONG>(0));
    rect->right = std::min({rect->right, static_cast<LONG>(g_Mask.width), static_cast<LONG>(m.width)});
    rect->bottom = std::min({rect->bottom, static_cast<LONG>(g_Mask.height), static_cast<LONG>(m.height)});
    // Tested before the image and buffer, so an empty rectangle succeeds even when neither exists.
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 0;
    if (!m.image || !g_Mask.buffer) return -1;
    D3DLOCKED_RECT locked{};
    // Only the rectangle is locked, so pBits points at its top left pixel. That is why the rows
    // below count from rect->top in the texture but from 0 in the mask buffer.
    if (D3D9Api_Texture_LockRect(m.image, 0, &locked, rect, 0) < 0 || !locked.pBits) return -1;
    const D3DFORMAT format = g_D3D9Formats.formats[D3D9_FORMAT_SCREEN_ALPHATEST];
    // The byte of each pixel that holds alpha: the top one of a 4-byte A8R8G8B8 pixel, the high
    // one of a 2-byte A1R5G5B5 or A4R4G4B4 pixel (so only the mask byte's top bits count there).
    const int bytes = format == D3DFMT_A8R8G8B8 ? 4 : format == D3DFMT_A1R5G5B5 || format == D3DFMT_A4R4G4B4 ? 2 : 0;
    if (bytes) {
        for (LONG y = rect->top; y < rect->bottom; ++y) {
            const uint8_t* from = g_Mask.buffer + static_cast<size_t>(y) * g_Mask.pitch + rect->left;
            // The last byte of a little-endian pixel holds the alpha. In A1R5G5B5 a mask byte 0x7F
            // leaves the alpha bit 0 and the pixel passes the composition, while 0x80 sets it and
            // the pixel is held back. The colour bytes are not written, as the composition does
            // not read them.
            uint8_t* to = static_cast<uint8_t*>(locked.pBits) + (y - rect->top) * locked.Pitch + (bytes - 1);
            for (LONG x = rect->left; x < rect->right; ++x, to += bytes) *to = *from++;
        }
    }
    D3D9Api_Texture_UnlockRect(m.image, 0);
    return 0;
}

int Graphics_D3D9_Mask_CopyTargetToMaskScreen(const RECT* rect) {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    if (!MaskOn() || !rect) return 0;
    // Recorded before the rectangle is tested, so ComposeArea knows its target even when nothing
    // is copied.
    m.regionScreen = m.screenSurface;
    m.regionTarget = RealTarget(false);
    if (!m.regionTarget || rect->right <= rect->left || rect->bottom <= rect->top) return 0;
    // Vertices still in the batch belong to the picture being copied and must reach the target
    // first.
    Graphics_Device_FlushVertices(0);
    D3D9Api_Device_StretchRect(m.regionTarget, rect, m.screenSurface, rect, D3DTEXF_NONE);
    return 0;
}

int Graphics_D3D9_Mask_ComposeArea(const RECT* rect) {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    if (!MaskOn() || !rect || !m.regionTarget || !m.image) return 0;
    Graphics_Device_FlushVertices(0);
    // The target is switched before the mask screen is bound as a texture, since a surface can't
    // be drawn to and sampled at once.
    Graphics_D3D9_StateCache_SetRenderTarget(m.regionTarget, 0);
    Graphics_D3D9_Scene_Begin();
    const int zEnable = g_D3D9Cache.zEnable;
    Graphics_D3D9_StateCache_SetZEnable(0);
    // The quad relies on fixed-function stages and transformed vertices, which a bound shader
    // would replace.
    Graphics_D3D9_StateCache_ClearVertexShader(0);
    Graphics_D3D9_StateCache_ClearPixelShader(0);
    // DrawPrimitiveUP leaves stream 0 without a source, so the cache is set to the same state
    // beforehand.
    Graphics_D3D9_StateCache_SetStreamSource(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndices(nullptr);
    ViewportToDrawArea();

    // The mask screen's colour with the mask image's alpha, let through where that alpha is 0.
    D3D9_STAGE_SETUP setup{};
    setup.alphaTestEnable = 1;
    setup.alphaRef = 0;
    setup.alphaFunc = kCmpEqual;
    setup.alphaBlendEnable = 0;
    setup.separateAlphaBlendEnable = 0;
    setup.textureFactor = 0xFFFFFFFFu;
    setup.srcBlend = setup.destBlend = setup.blendOp = -1;
    setup.srcBlendAlpha = setup.destBlendAlpha = setup.blendOpAlpha = -1;
    setup.stageCount = 3;
    // Stage 0 takes the colour of the mask screen, stage 1 keeps it and puts in the mask image's
    // alpha, and stage 2 ends the chain.
    setup.stages[0] = Stage(reinterpret_cast<intptr_t>(m.screen), 0, kTopSelectArg1, kArgTexture, kTopSelectArg1, kArgCurrent);
    setup.stages[1] = Stage(reinterpret_cast<intptr_t>(m.image), 1, kTopSelectArg1, kArgCurrent, kTopSelectArg1, kArgTexture);
    setup.stages[2] = Stage(0, 0, kTopDisable, kArgTexture, kTopDisable, kArgTexture);
    setup.stages[2].colorArg2 = setup.stages[2].alphaArg2 = kArgDiffuse;
    Graphics_D3D9_StateCache_SetUserTextureStages(&setup, 0, 0, 0);

    Graphics_D3D9_Scene_Begin();
    // Coordinates divide by the power-of-two texture size, not the mask size: x 640 in a texture
    // 1024 wide gives 0.625.
    const float iw = 1.0f / static_cast<float>(m.width), ih = 1.0f / static_cast<float>(m.height);
    const float x[2] = {static_cast<float>(rect->left), static_cast<float>(rect->right)};
    const float y[2] = {static_cast<float>(rect->top), static_cast<float>(rect->bottom)};
    MASK_VERTEX v[4];
    // Bit 0 of i picks left or right and bit 1 top or bottom, giving the strip order top left, top
    // right, bottom left, bottom right.
    for (int i = 0; i < 4; ++i) {
        const float px = x[i & 1], py = y[i >> 1];
        // Direct3D 9 puts pixel centres on whole numbers. The half-pixel shift makes pixel 0
        // sample at 0.5 / width, the centre of texel 0, so the copy is exact.
        v[i] = MASK_VERTEX{px - 0.5f, py - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, 0, px * iw, py * ih, px * iw, py * ih};
    }
    Graphics_D3D9_StateCache_SetFvf(kMaskFvf);
    D3D9Api_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(MASK_VERTEX));

    Graphics_D3D9_Scene_End();
    Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_StateCache_SetZEnable(zEnable);
    // Drawing goes on into the mask screen after the composition, with the depth test as it was.
    Graphics_D3D9_StateCache_SetRenderTarget(m.screenSurface, 0);
    ViewportToDrawArea();
    return 0;
}

int Graphics_D3D9_Mask_BindDrawTarget() {
    // Batched vertices were meant for the target bound so far, so they go out before the switch.
    Graphics_Device_FlushVertices(0);
    IDirect3DSurface9* surface = MaskOn() ? g_D3D9Mask.screenSurface : RealTarget(true);
    if (!surface) return 0;
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    // Comes after the colour target is set, and before the viewport, which the target change has
    // reset.
    Graphics_Device_ApplyDepthBuffer();
    ViewportToDrawArea();
    return 0;
}

int Graphics_D3D9_Mask_ReleaseScreen() {
    D3D9_MASK_OBJECTS& m = g_D3D9Mask;
    Drop(m.image);
    Drop(m.screenSurface);
    Drop(m.screen);
    Drop(m.oldImage);
    Drop(m.oldScreenSurface);
    Drop(m.oldScreen);
    // Also clears the region's two surface pointers, which are borrowed and so are not released
    // here.
    m = D3D9_MASK_OBJECTS{};
    return 0;
}

}  // namespace Kovra
