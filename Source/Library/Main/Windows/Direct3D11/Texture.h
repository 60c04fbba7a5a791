// The Direct3D 11 renderer's graph textures: the objects of each texture piece, image uploads
// with the edge repeat and mip chains, read-back of draw targets through a staging texture, the
// pixel read, copies into graphs and the screen depth buffer.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

// The Direct3D 11 objects of one GRAPH_TEXTURE_PIECE (null: not made).
struct D3D11_TEXTURE_OBJECTS {
    win::ID3D11Texture2D* multisampleTexture;  // drawable pictures with more than one sample
    win::ID3D11Texture2D* texture;
    win::ID3D11ShaderResourceView* shaderView;  // of `texture`
    win::ID3D11RenderTargetView* targetViews[6];  // drawable: one per cube face, else [0]
    win::ID3D11Texture2D* depthTexture;
    win::ID3D11DepthStencilView* depthView;
};

// The shared upload buffer of the main thread; it only grows.
struct D3D11_UPLOAD_BUFFER {
    void* data;
    size_t size;
};
extern D3D11_UPLOAD_BUFFER g_D3D11UploadBuffer;

// The screen depth buffer and the staging texture of the open draw-target lock.
struct D3D11_SCREEN_DEPTH {
    win::ID3D11Texture2D* texture;
    win::ID3D11DepthStencilView* view;
    int width, height;
    int depthBits;
};
extern D3D11_SCREEN_DEPTH g_D3D11ScreenDepth;
extern win::ID3D11Texture2D* g_D3D11LockStaging;

// ---------------------------------------------------------------------------------------------
// The entry for the drawing code: a piece's objects, and binding a piece as the texture (or the
// blend texture) that the next draws sample. These stay as they are.

// The record of a texture piece of a hardware picture under this renderer, or null.
D3D11_TEXTURE_OBJECTS* Graphics_D3D11_Texture_PieceObjects(const GRAPH_TEXTURE_PIECE* piece);
// Makes the piece's texture and shader-resource view the draw mode's drawing texture
// (Graphics_D3D11_DrawMode_SetTexture); null clears it. 0, or -1 without a device or a texture.
int Graphics_D3D11_Texture_BindPiece(const GRAPH_TEXTURE_PIECE* piece);
// The same for the blend texture, with the piece's texture size (Graphics_D3D11_DrawMode_SetBlendTexture).
int Graphics_D3D11_Texture_BindBlendPiece(const GRAPH_TEXTURE_PIECE* piece);

// ---------------------------------------------------------------------------------------------
// Creation, release, uploads

// The CPU pixel format of a DXGI format, or null (block-compressed and unknown formats).
const PIXEL_FORMAT* Graphics_D3D11_Format_GetPixelFormat(win::DXGI_FORMAT format);
// The DXGI texture format of a picture (0 for none).
win::DXGI_FORMAT Graphics_D3D11_Texture_ImageFormat(const GRAPH_IMAGE* image);

// Every piece's missing objects; 0, or -1 (logged) leaving what was made for a later call.
int Graphics_D3D11_Texture_CreateImageTextures(GRAPH_IMAGE* image, int loaderThread);
// Every piece's objects released and cleared; 0.
int Graphics_D3D11_Texture_ReleaseImageTextures(GRAPH_IMAGE* image);
// Whether the colour and alpha images must be expanded from block compression first: a DXT1, 3
// or 5 colour image goes into a texture of its own block format as it is; 0.
int Graphics_D3D11_Texture_CheckTransferConversion(GRAPH_IMAGE* image, int colorBlockKind, int* expandColor,
                                                   int alphaBlockKind, int* expandAlpha);
// Writes the source rectangle of `color` (and `alpha`) at (x, y) of the graph (whole picture:
// of the picture) into every piece it meets. `alphaFromRed` and `transparentToAlpha` are the
// conversion flags. 0, or -1 when an upload fails or there is no device.
int Graphics_D3D11_Texture_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph,
                                         const BaseImage* color, const BaseImage* alpha, int alphaFromRed,
                                         int transparentToAlpha, int wholePicture, int loaderThread);
int Graphics_D3D11_Texture_TransferImageMipMapped(GRAPH_IMAGE* image, const win::RECT& destination,
                                                  const win::RECT& source, win::ID3D11Texture2D* texture,
                                                  int textureWidth, int textureHeight, const BaseImage* color,
                                                  const BaseImage* alpha, const PIXEL_FORMAT* target,
                                                  const CONVERT_OPTIONS& options, int loaderThread);
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPH_IMAGE* image, const win::RECT& destination,
                                                         const win::RECT& source, win::ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BaseImage* color, const BaseImage* alpha,
                                                         const PIXEL_FORMAT* target, const CONVERT_OPTIONS& options,
                                                         int loaderThread);
// Grows the shared upload buffer to at least `bytes`; 0 or -1 (logged, size 0).
int Graphics_D3D11_Texture_SetupCommonBuffer(size_t bytes);
int Graphics_D3D11_Texture_FreeCommonBuffer();
// ResolveSubresource from the multisampled texture into the texture; 0.
int Graphics_D3D11_Texture_ResolveMultisample(D3D11_TEXTURE_OBJECTS* objects, int subresource, win::DXGI_FORMAT format);
// Empties every pixel-shader slot that holds the view (and the draw mode's texture when any
// did), then releases it; 0.
int Graphics_D3D11_ShaderResourceView_UnbindAndRelease(win::ID3D11ShaderResourceView* view);

// ---------------------------------------------------------------------------------------------
// Read-back, lock, pixel read, copies, depth buffer

// Reads the rectangle (null: all) of a texture into `out` through a staging texture kept in
// `*holder` until the caller releases it; 0, or -1 (logged) with nothing held.
int Graphics_D3D11_RenderTarget_ReadToImage(win::ID3D11Texture2D* texture, win::ID3D11ShaderResourceView* view,
                                            const win::RECT* rect, BaseImage* out, win::ID3D11Texture2D** holder);
// The draw-target lock: of a graph's piece `surface` (entry given) or the screen; 0 or -1.
int Graphics_D3D11_DrawTarget_Lock(const win::RECT* rect, BaseImage* out, GRAPH_ENTRY* graph, int surface);
// Releases the staging texture of the lock; 0.
int Graphics_D3D11_DrawTarget_Unlock();
// The draw target's pixel at (x, y) as red, green, blue, alpha 0..255; 0, or -1 with all four 0
// when the lock fails or the target is neither 16 nor 32 bits per pixel.
int Graphics_D3D11_DrawTarget_ReadPixel(int x, int y, int* red, int* green, int* blue, int* alpha);
// The pixel as 0xFFRRGGBB, or -1.
int Graphics_D3D11_ReadTargetPixel(int x, int y);
// Copies the source rectangle of a graph (null: the screen) to (x, y) of the destination graph;
// 0 or -1.
int Graphics_D3D11_DrawTarget_CopyToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, const win::RECT& rect, int x,
                                          int y);
// The screen-sized 16-bit depth buffer, made the state cache's depth target; 0 or -1 (logged).
int Graphics_D3D11_DepthBuffer_Build();
int Graphics_D3D11_DepthBuffer_Release();

}  // namespace Kovra
