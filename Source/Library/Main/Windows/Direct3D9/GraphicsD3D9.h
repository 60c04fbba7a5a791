// The Direct3D 9 renderer's device globals, its settings and format table, and the one-call
// wrappers of every Direct3D 9 and DirectDraw method it calls. The plain wrappers run on the
// calling (main) thread; the _AnyThread forms hand the call to the main thread when the
// caller's loader-thread flag is set, through a MAIN_CALL_REQUEST whose runner is the
// _RunOnMainThread form.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/Graphics.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/DirectDraw/DirectDraw.h"

#include <cstdint>

namespace Kovra {

struct D3D9_DEVICE_STATE {
    win::HMODULE library;
    win::IDirect3D9* direct3D;  // the object in use (the Ex object when that was had)
    win::IDirect3D9Ex* direct3DEx;
    int noEx;  // set once an Ex device could not be made; stays set
    win::IDirect3DDevice9* device;
    win::IDirect3DDevice9Ex* deviceEx;
    win::IDirect3DSwapChain9* swapChain;
    win::IDirectDraw7* directDraw;
    win::IDirect3DSurface9* backBuffer;
    win::IDirect3DSurface9* depthSurface;
    win::IDirect3DTexture9* subBackBufferTexture;
    win::IDirect3DSurface9* subBackBuffer;
    int subBackBufferWidth, subBackBufferHeight;
    win::D3DCAPS9 caps;
    int textureStages;
    int vertexShader20, pixelShader20, vertexShader30, pixelShader30;
    int tssArgTemp, blendOp;
    int mixedVertexProcessing;
    uint32_t halVertexShaderVersion;
    win::D3DFORMAT backBufferFormat;
    int backBufferLock;  // 1: the back buffer is read back by a direct lock
    int sceneOpen;
    int64_t vblankPeriod;  // microseconds, -1 until measured
    int64_t lastVBlankWait;
    int depthWidth, depthHeight, depthBits;
};
extern D3D9_DEVICE_STATE g_D3D9;

// The renderer's own settings, stored before start-up.
struct D3D9_DEVICE_SETTINGS {
    int multithreaded;
    int noShader;
    int userDepthWidth, userDepthHeight, userDepthSizeSet;
    int userDepthBits, userDepthBitsSet;
    int adapter, adapterSet;
    int fpuPreserve;
    int compositionSetting;  // 0 default, 1 keep composition in full screen, 2 switch it off
};
extern D3D9_DEVICE_SETTINGS g_D3D9Settings;

// Device formats: entries 0-35 by engine format number, 36 the screen render target, 37 the
// screen alpha-test format, 38-40 the 16-, 24- and 32-bit depth formats.
constexpr int D3D9_FORMAT_COUNT = 41;
constexpr int D3D9_FORMAT_SCREEN_TARGET = 36, D3D9_FORMAT_SCREEN_ALPHATEST = 37, D3D9_FORMAT_DEPTH16 = 38,
              D3D9_FORMAT_DEPTH24 = 39, D3D9_FORMAT_DEPTH32 = 40;
struct D3D9_FORMAT_TABLE {
    win::D3DFORMAT formats[D3D9_FORMAT_COUNT];
};
extern D3D9_FORMAT_TABLE g_D3D9Formats;

// The system-memory staging pools: entries are the handles given out.
constexpr int D3D9_POOL_SIZE = 2048;
struct D3D9_SURFACE_POOL_ENTRY {
    uint8_t used;  // holds a shape (its object may be null during a device rebuild)
    uint8_t busy;  // handed out and not yet returned
    int16_t width, height;
    win::D3DFORMAT format;
    int32_t useCount;  // times handed out since the entry was filled
    int32_t lastReturn;  // GetMillisecondCount of the last return
    win::IDirect3DSurface9* object;
};
struct D3D9_TEXTURE_POOL_ENTRY {
    uint8_t used, busy, cubeMap, mipLevels;
    int16_t width, height;
    win::D3DFORMAT format;
    int32_t useCount;
    int32_t lastReturn;
    win::IDirect3DTexture9* object;  // a cube texture when cubeMap is set
};
struct D3D9_SURFACE_POOL {
    D3D9_SURFACE_POOL_ENTRY entries[D3D9_POOL_SIZE];
    int usedCount;
};
struct D3D9_TEXTURE_POOL {
    D3D9_TEXTURE_POOL_ENTRY entries[D3D9_POOL_SIZE];
    int usedCount;
};
extern D3D9_SURFACE_POOL g_D3D9SurfacePool;
extern D3D9_TEXTURE_POOL g_D3D9TexturePool;

// An entry index (the entry is then busy), or -1: 16 of the shape are busy, every entry is busy,
// or the object could not be made even after the pool's free entries were released.
int Graphics_D3D9_SurfacePool_Acquire(int width, int height, win::D3DFORMAT format, int loaderThread);
int Graphics_D3D9_TexturePool_Acquire(int cube, int width, int height, int levels, win::D3DFORMAT format,
                                      int loaderThread);
int Graphics_D3D9_TexturePool_AcquireForGraph(const GRAPH_IMAGE* image, const GRAPH_TEXTURE_PIECE* piece,
                                              int loaderThread);
intptr_t Graphics_D3D9_SurfacePool_Acquire_RunOnMainThread(MAIN_CALL_REQUEST* request);
intptr_t Graphics_D3D9_TexturePool_Acquire_RunOnMainThread(MAIN_CALL_REQUEST* request);
int Graphics_D3D9_SurfacePool_Return(int index, int loaderThread);
int Graphics_D3D9_TexturePool_Return(int index, int loaderThread);
intptr_t Graphics_D3D9_SurfacePool_Return_RunOnMainThread(MAIN_CALL_REQUEST* request);
intptr_t Graphics_D3D9_TexturePool_Return_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::IDirect3DSurface9* Graphics_D3D9_SurfacePool_Surface(int index);
win::IDirect3DTexture9* Graphics_D3D9_TexturePool_Texture(int index);
int Graphics_D3D9_SurfacePool_CreateSurface(int index);
int Graphics_D3D9_TexturePool_CreateTexture(int index);
// keepBusy 1 leaves busy entries alone.
int Graphics_D3D9_SurfacePool_ReleaseAll(int keepBusy);
int Graphics_D3D9_TexturePool_ReleaseAll(int keepBusy);
// Entries returned 2000 ms ago or more; -1 off the main thread.
int Graphics_D3D9_SurfacePool_ReleaseIdle();
int Graphics_D3D9_TexturePool_ReleaseIdle();
int Graphics_D3D9_Pools_ReleaseIdle();  // texture pool first
int Graphics_D3D9_Pools_ReleaseAll();   // texture pool first, busy entries too
// The device rebuild: the objects of every used entry go and come back; the entries stay used.
int Graphics_D3D9_Pools_ReleaseObjects();
int Graphics_D3D9_Pools_RestoreObjects();
// One step of the wait for a free pool entry: the message processing (a worker only looks at
// the end request), then Sleep(1); -1 when the program is to end.
int Graphics_D3D9_Pool_WaitStep(int loaderThread);

// The Direct3D 9 objects of one texture piece (GRAPH_TEXTURE_PIECE::textureObjects).
struct D3D9_TEXTURE_OBJECTS {
    win::IDirect3DTexture9* texture;  // an IDirect3DCubeTexture9 for a cube-map picture
    win::IDirect3DSurface9* surfaces[6];  // level 0 of each face; only the first for a 2D texture
    win::IDirect3DSurface9* multisampleSurface;  // drawable and multisampled pictures
    win::IDirect3DSurface9* depthSurface;        // drawable pictures with their own depth
};

int Graphics_D3D9_Texture_CreateImageTextures(GRAPH_IMAGE* image, int loaderThread);
int Graphics_D3D9_Texture_ReleaseImageTextures(GRAPH_IMAGE* image);
// Whether the colour and alpha images must be expanded from block compression first: a block
// picture goes up unexpanded only into a texture of its own DXT format.
int Graphics_D3D9_Texture_CheckTransferConversion(GRAPH_IMAGE* image, int colorBlockKind, int* expandColor,
                                                  int alphaBlockKind, int* expandAlpha);
// The source rectangle of the images written at (x, y) into every piece it meets (graph
// coordinates through the draw pieces, or picture coordinates through the picture's own pieces).
int Graphics_D3D9_Texture_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph,
                                        const BaseImage* color, const BaseImage* alpha, int transparent,
                                        int alphaFromColor, int ownPieces, int loaderThread);
// The movie's YUV surface copied into the graph's first texture (YUV to RGB on the device); 0,
// -1 without a device.
int Graphics_D3D9_Movie_CopyYuvSurface(void* frameSource, GRAPH_ENTRY* graph);
// The engine pixel format of a device format, or null (block formats among others).
const PIXEL_FORMAT* Graphics_D3D9_GetPixelFormatOfD3DFormat(win::D3DFORMAT format);

// The draw target's read-back: the directly locked surface, or the pooled system-memory
// surface, while a lock is open; and whether the draw target is a hardware graph with alpha.
struct D3D9_READBACK_STATE {
    win::IDirect3DSurface9* lockedSurface;
    int poolSurface;  // -1 none
    int alphaTarget;
};
extern D3D9_READBACK_STATE g_D3D9ReadBack;

// Clears the draw target (the rectangle, or all) to the background colour, and its depth to 1.0
// when it has a depth surface; the viewport is the draw area again after.
int Graphics_D3D9_DrawTarget_Clear(const win::RECT* rect);
// A view of the target's rectangle (the screen, or a graph's piece and surface) until
// Graphics_D3D9_UnlockDrawTarget: a direct lock of the back buffer when the start-up timing chose
// it, else a copy through a render target into a pooled system-memory surface. 0 or -1; a
// failure leaves no lock open.
int Graphics_D3D9_DrawTarget_Lock(const win::RECT* rect, BaseImage* out, HANDLE_ID graphHandle, GRAPH_ENTRY* graph,
                                  int surfaceIndex, int readOnly, int pieceIndex);
int Graphics_D3D9_UnlockDrawTarget();
// The channels of one pixel of the current draw target (16- and 32-bit formats); 0 or -1.
int Graphics_D3D9_DrawTarget_ReadPixel(int x, int y, int* red, int* green, int* blue, int* alpha);
// The pixel as 0xFFRRGGBB, or -1 when it cannot be read.
int Graphics_D3D9_ReadTargetPixel(int x, int y);
// The rectangle (x1, y1)-(x2, y2) of the source (a graph, or null for the screen) written into the
// destination graph at (x, y): a device copy into a drawable picture, else a lock and an upload.
int Graphics_D3D9_DrawTarget_CopyToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, HANDLE_ID sourceHandle,
                                         int sourceSurface, int x1, int y1, int x2, int y2, int x, int y);
// The device's render target 0 for a new draw target; a multisampled previous graph is resolved.
int Graphics_D3D9_DrawTarget_Select(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* newGraph, GRAPH_ENTRY* oldGraph);
int Graphics_D3D9_DrawTarget_UpdateAlphaFlag();
int Graphics_D3D9_DrawTarget_SetArea();
// -1 for a graph whose picture is not drawable or has no depth surface.
int Graphics_D3D9_DrawTarget_CheckDepth(GRAPH_ENTRY* graph);

struct GRAPHICS_BACKEND;
// The renderer's table (g_GraphicsTableD3D9) copied into `backend`.
void Graphics_D3D9_FillBackend(GRAPHICS_BACKEND* backend);

// Start and stop.
int Graphics_D3D9_CreateDeviceObjects();
int Graphics_D3D9_ReleaseDeviceObjects();
int Graphics_D3D9_SetupDevice();  // 0, -1, or -2 when the Ex device failed (retry without Ex)
int Graphics_D3D9_DepthBuffer_Create();
int Graphics_D3D9_SubBackBuffer_Create();
// Fills g_D3D9Formats for the current back-buffer format; -1 when a texture role has no format.
int Graphics_D3D9_SelectFormats();
// 0 when the depth format passes the format check and matches the render-target format, else -1.
int Graphics_D3D9_CheckDepthFormat(win::UINT adapter, win::D3DDEVTYPE type, win::D3DFORMAT adapterFormat,
                                   win::D3DFORMAT targetFormat, win::D3DFORMAT depthFormat);
// Bytes per pixel of a device format (the read-back and upload paths), 0 when unknown.
int Graphics_D3D9_BytesPerPixel(win::D3DFORMAT format);

// Presentation.
int Graphics_D3D9_PresentFrame();
int Graphics_D3D9_PresentBackBuffer();
int Graphics_D3D9_SubBackBuffer_CopyToBackBuffer(const win::RECT* source);
void Graphics_D3D9_Scene_Begin();
void Graphics_D3D9_Scene_End();

// Life-cycle wrappers.
int D3D9Api_LoadLibrary();
int D3D9Api_UnloadLibrary();
int D3D9Api_CreateDirect3DObject();
int D3D9Api_SetupPresentParamsAndCreateDevice();
int D3D9Api_Device_Release();
int D3D9Api_Device_Exists();

// IDirect3D9 (the object in use).
win::HRESULT D3D9Api_D3DObject_CheckDeviceFormat(win::UINT adapter, win::D3DDEVTYPE type, win::D3DFORMAT adapterFormat,
                                                 win::DWORD usage, win::D3DRESOURCETYPE resource, win::D3DFORMAT format);
win::HRESULT D3D9Api_D3DObject_CheckDepthStencilMatch(win::UINT adapter, win::D3DDEVTYPE type,
                                                      win::D3DFORMAT adapterFormat, win::D3DFORMAT targetFormat,
                                                      win::D3DFORMAT depthFormat);
win::HRESULT D3D9Api_D3DObject_GetAdapterIdentifier(win::UINT adapter, win::DWORD flags,
                                                    win::D3DADAPTER_IDENTIFIER9* identifier);
win::HMONITOR D3D9Api_D3DObject_GetAdapterMonitor(win::UINT adapter);
win::HRESULT D3D9Api_D3DObject_GetDeviceCaps(win::UINT adapter, win::D3DDEVTYPE type, win::D3DCAPS9* caps);
// Lowers the multisample type (and quality) until the colour format and D16 accept it; 0, or -1
// with the give-up flag when the first type fails.
int D3D9Api_D3DObject_FitMultiSampleParams(win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE* type,
                                           win::DWORD* quality, int giveUp);
int D3D9Api_D3DObject_FitMultiSampleParams_AnyThread(win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE* type,
                                                     win::DWORD* quality, int giveUp, int loaderThread);
intptr_t D3D9Api_D3DObject_FitMultiSampleParams_RunOnMainThread(MAIN_CALL_REQUEST* request);
int D3D9Api_D3DObject_Exists();
int D3D9Api_D3DObject_IsEx();
// Releases the object and forgets it; its remaining count, 0 when there is none.
win::ULONG D3D9Api_D3DObject_Release();

// IDirect3DDevice9 (the device in use), plain forms.
win::HRESULT D3D9Api_Device_BeginScene();
win::HRESULT D3D9Api_Device_EndScene();
win::HRESULT D3D9Api_Device_Clear(win::DWORD count, const win::D3DRECT* rects, win::DWORD flags, win::DWORD color,
                                  float z, win::DWORD stencil);
win::HRESULT D3D9Api_Device_GetBackBuffer(win::UINT swapChain, win::UINT index, win::UINT type,
                                          win::IDirect3DSurface9** surface);
win::HRESULT D3D9Api_Device_GetDepthStencilSurface(win::IDirect3DSurface9** surface);
win::HRESULT D3D9Api_Device_GetDeviceCaps(win::D3DCAPS9* caps);
win::HRESULT D3D9Api_Device_GetRenderTargetData(win::IDirect3DSurface9* target, win::IDirect3DSurface9* destination);
win::HRESULT D3D9Api_Device_TestCooperativeLevel();
win::HRESULT D3D9Api_Device_SetDepthStencilSurface(win::IDirect3DSurface9* surface);
win::HRESULT D3D9Api_Device_SetRenderState(win::D3DRENDERSTATETYPE state, win::DWORD value);
win::HRESULT D3D9Api_Device_SetRenderTarget(win::DWORD index, win::IDirect3DSurface9* surface);
win::HRESULT D3D9Api_Device_SetSamplerState(win::DWORD sampler, win::D3DSAMPLERSTATETYPE type, win::DWORD value);
win::HRESULT D3D9Api_Device_SetViewport(const win::D3DVIEWPORT9* viewport);
win::HRESULT D3D9Api_Device_SetScissorRect(const win::RECT* rect);
win::HRESULT D3D9Api_Device_SetTextureStageState(win::DWORD stage, win::D3DTEXTURESTAGESTATETYPE type, win::DWORD value);
win::HRESULT D3D9Api_Device_SetTexture(win::DWORD stage, win::IDirect3DTexture9* texture);
win::HRESULT D3D9Api_Device_SetPixelShader(win::IDirect3DPixelShader9* shader);
win::HRESULT D3D9Api_Device_SetFVF(win::DWORD fvf);
win::HRESULT D3D9Api_Device_DrawPrimitiveUP(win::D3DPRIMITIVETYPE type, win::UINT primitives, const void* vertices,
                                            win::UINT stride);
win::HRESULT D3D9Api_Device_DrawIndexedPrimitiveUP(win::D3DPRIMITIVETYPE type, win::UINT minIndex, win::UINT vertices,
                                                   win::UINT primitives, const void* indices, win::D3DFORMAT format,
                                                   const void* vertexData, win::UINT stride);
win::HRESULT D3D9Api_Device_CreatePixelShader(const win::DWORD* code, win::IDirect3DPixelShader9** shader);
// The length of shader code as the creations read it, when the `size` bytes hold it whole; else 0.
win::UINT D3D9Api_ShaderCode_GetSize(const win::DWORD* code, int size);
win::HRESULT D3D9Api_Device_SetVertexShaderConstantF(win::UINT first, const float* values, win::UINT count);
win::HRESULT D3D9Api_Device_SetVertexShaderConstantI(win::UINT first, const int* values, win::UINT count);
win::HRESULT D3D9Api_Device_SetVertexShaderConstantB(win::UINT first, const win::BOOL* values, win::UINT count);
win::HRESULT D3D9Api_Device_SetPixelShaderConstantF(win::UINT first, const float* values, win::UINT count);
win::HRESULT D3D9Api_Device_SetPixelShaderConstantI(win::UINT first, const int* values, win::UINT count);
win::HRESULT D3D9Api_Device_SetPixelShaderConstantB(win::UINT first, const win::BOOL* values, win::UINT count);
win::HRESULT D3D9Api_Device_SetMaterial(const win::D3DMATERIAL9* material);
win::HRESULT D3D9Api_Device_GetMaterial(win::D3DMATERIAL9* material);
win::HRESULT D3D9Api_Device_SetLight(win::DWORD index, const win::D3DLIGHT9* light);
win::HRESULT D3D9Api_Device_LightEnable(win::DWORD index, win::BOOL enable);
win::HRESULT D3D9Api_Device_SetTransform(win::D3DTRANSFORMSTATETYPE state, const win::D3DMATRIX* matrix);
win::HRESULT D3D9Api_Device_StretchRect(win::IDirect3DSurface9* source, const win::RECT* sourceRect,
                                        win::IDirect3DSurface9* destination, const win::RECT* destinationRect,
                                        win::D3DTEXTUREFILTERTYPE filter);

// Drawing: plain forms, on the device in use.
win::HRESULT D3D9Api_Device_SetVertexDeclaration(win::IDirect3DVertexDeclaration9* declaration);
win::HRESULT D3D9Api_Device_CreateVertexDeclaration(const win::D3DVERTEXELEMENT9* elements,
                                                    win::IDirect3DVertexDeclaration9** declaration);
win::HRESULT D3D9Api_Device_SetStreamSource(win::UINT stream, win::IDirect3DVertexBuffer9* buffer, win::UINT offset,
                                            win::UINT stride);
win::HRESULT D3D9Api_Device_SetIndices(win::IDirect3DIndexBuffer9* buffer);
win::HRESULT D3D9Api_Device_SetVertexShader(win::IDirect3DVertexShader9* shader);
win::HRESULT D3D9Api_Device_SetDialogBoxMode(win::BOOL flag);
// Shaders from their byte code, also from a loading worker.
win::HRESULT D3D9Api_Device_CreateVertexShader(const win::DWORD* code, win::IDirect3DVertexShader9** shader);
win::HRESULT D3D9Api_Device_CreateVertexShader_AnyThread(const win::DWORD* code, win::IDirect3DVertexShader9** shader,
                                                         int loaderThread);
intptr_t D3D9Api_Device_CreateVertexShader_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::HRESULT D3D9Api_Device_CreatePixelShader_AnyThread(const win::DWORD* code, win::IDirect3DPixelShader9** shader,
                                                        int loaderThread);
intptr_t D3D9Api_Device_CreatePixelShader_RunOnMainThread(MAIN_CALL_REQUEST* request);
// Buffers: 0, or -1 on failure or without a device (the only wrappers that check for it).
int D3D9Api_Device_CreateVertexBuffer_AnyThread(win::UINT length, win::DWORD usage, win::DWORD fvf, win::D3DPOOL pool,
                                                win::IDirect3DVertexBuffer9** buffer, int loaderThread);
intptr_t D3D9Api_Device_CreateVertexBuffer_RunOnMainThread(MAIN_CALL_REQUEST* request);
int D3D9Api_Device_CreateIndexBuffer_AnyThread(win::UINT length, win::DWORD usage, win::D3DFORMAT format,
                                               win::D3DPOOL pool, win::IDirect3DIndexBuffer9** buffer,
                                               int loaderThread);
intptr_t D3D9Api_Device_CreateIndexBuffer_RunOnMainThread(MAIN_CALL_REQUEST* request);
// Lock and Unlock of either buffer kind.
win::HRESULT D3D9Api_Buffer_Lock(win::IDirect3DVertexBuffer9* buffer, win::UINT offset, win::UINT size, void** data,
                                 win::DWORD flags);
win::HRESULT D3D9Api_Buffer_Lock(win::IDirect3DIndexBuffer9* buffer, win::UINT offset, win::UINT size, void** data,
                                 win::DWORD flags);
win::HRESULT D3D9Api_Buffer_Unlock(win::IDirect3DVertexBuffer9* buffer);
win::HRESULT D3D9Api_Buffer_Unlock(win::IDirect3DIndexBuffer9* buffer);

// Calls a loading worker may make: plain, _AnyThread and _RunOnMainThread forms.
#define KV_D3D9_ANYTHREAD(result, name, params)                                             \
    result name params;                                                                     \
    intptr_t name##_RunOnMainThread(MAIN_CALL_REQUEST* request);
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_ColorFill,
                  (win::IDirect3DSurface9 * surface, const win::RECT* rect, win::DWORD color))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_CreateCubeTexture,
                  (win::UINT edge, win::UINT levels, win::DWORD usage, win::D3DFORMAT format, win::D3DPOOL pool,
                   win::IDirect3DCubeTexture9** texture, win::HANDLE* shared))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_CreateDepthStencilSurface,
                  (win::UINT width, win::UINT height, win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE multisample,
                   win::DWORD quality, win::BOOL discard, win::IDirect3DSurface9** surface, win::HANDLE* shared))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_CreateOffscreenPlainSurface,
                  (win::UINT width, win::UINT height, win::D3DFORMAT format, win::D3DPOOL pool,
                   win::IDirect3DSurface9** surface, win::HANDLE* shared))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_CreateRenderTarget,
                  (win::UINT width, win::UINT height, win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE multisample,
                   win::DWORD quality, win::BOOL lockable, win::IDirect3DSurface9** surface, win::HANDLE* shared))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_CreateTexture,
                  (win::UINT width, win::UINT height, win::UINT levels, win::DWORD usage, win::D3DFORMAT format,
                   win::D3DPOOL pool, win::IDirect3DTexture9** texture, win::HANDLE* shared))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_UpdateSurface,
                  (win::IDirect3DSurface9 * source, const win::RECT* sourceRect, win::IDirect3DSurface9* destination,
                   const win::POINT* point))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Device_UpdateTexture,
                  (win::IDirect3DTexture9 * source, win::IDirect3DTexture9* destination))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_CubeTexture_GetCubeMapSurface,
                  (win::IDirect3DCubeTexture9 * texture, win::D3DCUBEMAP_FACES face, win::UINT level,
                   win::IDirect3DSurface9** surface))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_CubeTexture_LockRect,
                  (win::IDirect3DCubeTexture9 * texture, win::D3DCUBEMAP_FACES face, win::UINT level,
                   win::D3DLOCKED_RECT* locked, const win::RECT* rect, win::DWORD flags))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_CubeTexture_UnlockRect,
                  (win::IDirect3DCubeTexture9 * texture, win::D3DCUBEMAP_FACES face, win::UINT level))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Texture_GetSurfaceLevel,
                  (win::IDirect3DTexture9 * texture, win::UINT level, win::IDirect3DSurface9** surface))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Texture_LockRect,
                  (win::IDirect3DTexture9 * texture, win::UINT level, win::D3DLOCKED_RECT* locked,
                   const win::RECT* rect, win::DWORD flags))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Texture_UnlockRect, (win::IDirect3DTexture9 * texture, win::UINT level))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Surface_LockRect,
                  (win::IDirect3DSurface9 * surface, win::D3DLOCKED_RECT* locked, const win::RECT* rect,
                   win::DWORD flags))
KV_D3D9_ANYTHREAD(win::HRESULT, D3D9Api_Surface_UnlockRect, (win::IDirect3DSurface9 * surface))
#undef KV_D3D9_ANYTHREAD

win::HRESULT D3D9Api_Device_ColorFill_AnyThread(win::IDirect3DSurface9* surface, const win::RECT* rect,
                                                win::DWORD color, int loaderThread);
win::HRESULT D3D9Api_Device_CreateCubeTexture_AnyThread(win::UINT edge, win::UINT levels, win::DWORD usage,
                                                        win::D3DFORMAT format, win::D3DPOOL pool,
                                                        win::IDirect3DCubeTexture9** texture, win::HANDLE* shared,
                                                        int loaderThread);
win::HRESULT D3D9Api_Device_CreateDepthStencilSurface_AnyThread(win::UINT width, win::UINT height,
                                                                win::D3DFORMAT format,
                                                                win::D3DMULTISAMPLE_TYPE multisample,
                                                                win::DWORD quality, win::BOOL discard,
                                                                win::IDirect3DSurface9** surface, win::HANDLE* shared,
                                                                int loaderThread);
win::HRESULT D3D9Api_Device_CreateOffscreenPlainSurface_AnyThread(win::UINT width, win::UINT height,
                                                                  win::D3DFORMAT format, win::D3DPOOL pool,
                                                                  win::IDirect3DSurface9** surface,
                                                                  win::HANDLE* shared, int loaderThread);
win::HRESULT D3D9Api_Device_CreateRenderTarget_AnyThread(win::UINT width, win::UINT height, win::D3DFORMAT format,
                                                         win::D3DMULTISAMPLE_TYPE multisample, win::DWORD quality,
                                                         win::BOOL lockable, win::IDirect3DSurface9** surface,
                                                         win::HANDLE* shared, int loaderThread);
win::HRESULT D3D9Api_Device_CreateTexture_AnyThread(win::UINT width, win::UINT height, win::UINT levels,
                                                    win::DWORD usage, win::D3DFORMAT format, win::D3DPOOL pool,
                                                    win::IDirect3DTexture9** texture, win::HANDLE* shared,
                                                    int loaderThread);
win::HRESULT D3D9Api_Device_UpdateSurface_AnyThread(win::IDirect3DSurface9* source, const win::RECT* sourceRect,
                                                    win::IDirect3DSurface9* destination, const win::POINT* point,
                                                    int loaderThread);
win::HRESULT D3D9Api_Device_UpdateTexture_AnyThread(win::IDirect3DTexture9* source,
                                                    win::IDirect3DTexture9* destination, int loaderThread);
win::HRESULT D3D9Api_CubeTexture_GetCubeMapSurface_AnyThread(win::IDirect3DCubeTexture9* texture,
                                                             win::D3DCUBEMAP_FACES face, win::UINT level,
                                                             win::IDirect3DSurface9** surface, int loaderThread);
win::HRESULT D3D9Api_CubeTexture_LockRect_AnyThread(win::IDirect3DCubeTexture9* texture, win::D3DCUBEMAP_FACES face,
                                                    win::UINT level, win::D3DLOCKED_RECT* locked,
                                                    const win::RECT* rect, win::DWORD flags, int loaderThread);
win::HRESULT D3D9Api_CubeTexture_UnlockRect_AnyThread(win::IDirect3DCubeTexture9* texture,
                                                      win::D3DCUBEMAP_FACES face, win::UINT level, int loaderThread);
win::HRESULT D3D9Api_Texture_GetSurfaceLevel_AnyThread(win::IDirect3DTexture9* texture, win::UINT level,
                                                       win::IDirect3DSurface9** surface, int loaderThread);
win::HRESULT D3D9Api_Texture_LockRect_AnyThread(win::IDirect3DTexture9* texture, win::UINT level,
                                                win::D3DLOCKED_RECT* locked, const win::RECT* rect, win::DWORD flags,
                                                int loaderThread);
win::HRESULT D3D9Api_Texture_UnlockRect_AnyThread(win::IDirect3DTexture9* texture, win::UINT level,
                                                  int loaderThread);
win::HRESULT D3D9Api_Surface_LockRect_AnyThread(win::IDirect3DSurface9* surface, win::D3DLOCKED_RECT* locked,
                                                const win::RECT* rect, win::DWORD flags, int loaderThread);
win::HRESULT D3D9Api_Surface_UnlockRect_AnyThread(win::IDirect3DSurface9* surface, int loaderThread);

// IUnknown::Release of any object; the count left (one body for both renderers, with the
// Direct3D 11 wrappers).
win::ULONG DirectXApi_Object_Release(win::IUnknown* object);
win::ULONG DirectXApi_Object_Release_AnyThread(win::IUnknown* object, int loaderThread);
intptr_t DirectXApi_Object_Release_RunOnMainThread(MAIN_CALL_REQUEST* request);
// IDirect3DSurface9::GetDesc.
win::HRESULT DirectXApi_Object_GetDesc(win::IDirect3DSurface9* surface, win::D3DSURFACE_DESC* desc);

// DirectDraw 7: the vertical-blank wait (declared with the graphics core's device layer).

namespace test {
// 1: the renderer choice starts Direct3D 9 (off by default until it draws).
void Graphics_TryDirect3D9(int flag);
int Graphics_TryDirect3D9Enabled();
// Forgets that an Ex device failed, so that the next start asks for Ex again.
void Graphics_D3D9_Reset();
}  // namespace test

}  // namespace Kovra
