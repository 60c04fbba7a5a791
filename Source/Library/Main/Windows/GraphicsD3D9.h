// The Direct3D 9 renderer's device globals, its settings and format table, and the one-call
// wrappers of every Direct3D 9 and DirectDraw method it calls. The plain wrappers run on the
// calling (main) thread; the _AnyThread forms hand the call to the main thread when the
// caller's loader-thread flag is set, through a MAIN_CALL_REQUEST whose runner is the
// _RunOnMainThread form.
#pragma once

#include "Main/ASyncLoad.h"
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
win::HRESULT D3D9Api_Device_StretchRect(win::IDirect3DSurface9* source, const win::RECT* sourceRect,
                                        win::IDirect3DSurface9* destination, const win::RECT* destinationRect,
                                        win::D3DTEXTUREFILTERTYPE filter);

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
