// The renderer dispatch layer. Every device operation of the graphics core is one row of the
// list below; the rows expand into the back-end table that a hardware renderer fills, and into
// one dispatching function each (Graphics_<group>_<name>) that calls the Direct3D 9 back end
// under renderer choice 1, the Direct3D 11 back end under choice 2, and otherwise returns the
// row's fixed value. The renderer choice itself is a table of start and stop operations.
#pragma once

#include "Main/Graphics/Graphics.h"
#include "Platform/User/User.h"

namespace Kovra {

struct GRAPH_FILTER_JOB;
struct GRAPH_FILTER_PARAMS;

// X(group, name, parameters, arguments, value without a renderer). Every operation returns int.
#define KV_GRAPHICS_DEVICE_OPERATIONS(X)                                                                          \
    /* Device presence and start-up */                                                                            \
    X(Device, IsReady, (), (), -1)                                                                                \
    X(Device, InitDrawState, (), (), 0)                                                                           \
    X(Device, FinishStartUp, (), (), 0)                                                                           \
    X(Device, CheckLost, (), (), 0)                                                                               \
    /* Textures and pictures */                                                                                   \
    X(Device, CreateImageTextures, (GRAPH_IMAGE * image, int async), (image, async), 0)                           \
    X(Device, ReleaseImageTextures, (GRAPH_IMAGE * image), (image), 0)                                            \
    X(Device, CheckTransferConversion,                                                                            \
      (GRAPH_IMAGE * image, int colorBlockKind, int* expandColor, int alphaBlockKind, int* expandAlpha),           \
      (image, colorBlockKind, expandColor, alphaBlockKind, expandAlpha), 0)                                       \
    X(Device, TransferImage,                                                                                      \
      (const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color, BaseImage* alpha, int option1, \
       int option2, int option3, int option4, int async),                                                         \
      (source, x, y, graph, color, alpha, option1, option2, option3, option4, async), 0)                          \
    X(Device, CopyMovieYuvSurface, (void* frameSource, GRAPH_ENTRY* graph), (frameSource, graph), 0)              \
    /* Drawing */                                                                                                 \
    X(Device, ClearTarget, (const win::RECT* rect), (rect), 0)                                                    \
    X(Device, DrawImage,                                                                                          \
      (int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int integer),   \
      (x, y, fx, fy, graph, blend, transparent, integer), 0)                                                      \
    X(Device, DrawImageStretched,                                                                                 \
      (int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, GRAPH_ENTRY* graph,            \
       GRAPH_ENTRY* blend, int transparent, int integer),                                                         \
      (x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blend, transparent, integer), 0)                                \
    X(Device, DrawImageRotated,                                                                                   \
      (int x, int y, float fx, float fy, double scale, double angle, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend,      \
       int transparent, int mirror, int integer),                                                                 \
      (x, y, fx, fy, scale, angle, graph, blend, transparent, mirror, integer), 0)                                \
    X(Device, DrawImageQuad,                                                                                      \
      (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GRAPH_ENTRY* graph,        \
       GRAPH_ENTRY* blend, int transparent, int flag),                                                            \
      (x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent, flag), 0)                                       \
    X(Device, DrawImageFourVertices, (const FOUR_VERTICES* vertices, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend),     \
      (vertices, graph, blend), 0)                                                                                \
    X(Device, DrawVertices2D,                                                                                     \
      (const SCREEN_VERTEX* vertices, int count, int primitive, GRAPH_ENTRY* graph, int transparent, int a, int b, \
       int c),                                                                                                    \
      (vertices, count, primitive, graph, transparent, a, b, c), 0)                                               \
    X(Device, DrawCircle, (int x, int y, int radius, uint32_t color, int fill), (x, y, radius, color, fill), 0)    \
    X(Device, DrawRing, (int x, int y, int radius, uint32_t color, int thickness), (x, y, radius, color, thickness), \
      0)                                                                                                          \
    X(Device, FillRect, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color), 0)              \
    X(Device, DrawRectOutline, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color), 0)       \
    X(Device, FlushVertices, (int async), (async), 0)                                                             \
    /* Draw targets, read-back and direct access */                                                               \
    X(Device, SetRenderTarget,                                                                                    \
      (HANDLE_ID target, int oldSurface, GRAPH_ENTRY* newGraph, GRAPH_ENTRY* oldGraph, SHADOWMAP_ENTRY* newShadow, \
       SHADOWMAP_ENTRY* oldShadow),                                                                               \
      (target, oldSurface, newGraph, oldGraph, newShadow, oldShadow), 0)                                          \
    X(Device, BindRenderTargetSlot, (int slot, HANDLE_ID graph, int surface), (slot, graph, surface), 0)          \
    X(Device, UpdateTargetAlphaFlag, (), (), 0)                                                                   \
    X(Device, CheckDepthGraph, (HANDLE_ID graph, GRAPH_ENTRY* entry), (graph, entry), 0)                          \
    X(Device, SetDepthSurface, (), (), 0)                                                                         \
    X(Device, ApplyDepthBuffer, (), (), 0)                                                                        \
    X(Device, CopyTargetToGraph,                                                                                  \
      (GRAPH_ENTRY * destination, GRAPH_ENTRY* source, int flag, int sourceSurface, intptr_t ignored1,            \
       intptr_t ignored2, int x1, int y1, int x2, int y2, int x, int y),                                          \
      (destination, source, flag, sourceSurface, ignored1, ignored2, x1, y1, x2, y2, x, y), 0)                    \
    X(Device, ReadTargetPixel, (int x, int y), (x, y), 0)                                                         \
    X(Device, LockTargetRect,                                                                                     \
      (const win::RECT* rect, BaseImage* out, HANDLE_ID graph, GRAPH_ENTRY* entry, int surface, int readOnly,     \
       int flag),                                                                                                 \
      (rect, out, graph, entry, surface, readOnly, flag), 0)                                                      \
    X(Device, UnlockTarget, (), (), 0)                                                                            \
    /* Presentation: the finished frame shown through the renderer's device */                                    \
    X(Device, PresentFrame, (), (), 0)                                                                            \
    /* Draw state and matrices (results are ignored) */                                                           \
    X(Device, UpdateDrawColor, (), (), 0)                                                                         \
    X(Device, SetTextureFilter, (int mode), (mode), 0)                                                            \
    X(Device, SetDrawArea, (int x1, int y1, int x2, int y2), (x1, y1, x2, y2), 0)                                 \
    X(Device, SetBlendGraph, (GRAPH_ENTRY * blend, int kind, const int* parameters), (blend, kind, parameters), 0) \
    X(Device, SetProjectionTransform, (const MAT44F* matrix), (matrix), 0)                                        \
    X(Device, SetViewMatrix, (const MAT44F* matrix), (matrix), 0)                                                 \
    X(Device, SetWorldMatrix, (const MAT44F* matrix), (matrix), 0)                                                \
    X(Device, SetLighting, (int flag), (flag), 0)                                                                 \
    X(Device, EnableLight, (int index, int flag), (index, flag), 0)                                               \
    X(Device, SetLight, (int index, const LIGHT_PARAMS* light), (index, light), 0)                                \
    X(Device, SetFogEnable, (int flag), (flag), 0)                                                                \
    X(Device, SetFogMode, (int mode), (mode), 0)                                                                  \
    X(Device, SetFogColor, (uint32_t color), (color), 0)                                                          \
    X(Device, SetFogRange, (float start, float end), (start, end), 0)                                             \
    /* Shaders, buffers and shadow maps */                                                                        \
    X(Device, CreateShader, (HANDLE_ID shader, int kind, const void* code, int size, int ownFlag, void* context),  \
      (shader, kind, code, size, ownFlag, context), 0)                                                            \
    X(Device, ReleaseShader, (SHADER_ENTRY * entry), (entry), 0)                                                  \
    X(Device, ReleaseConstantBuffer, (CONSTANT_BUFFER_ENTRY * entry), (entry), 0)                                 \
    X(Device, WriteVertexBuffer, (BUFFER_ENTRY * entry, int first, const void* source, int count),                \
      (entry, first, source, count), 0)                                                                           \
    X(Device, WriteIndexBuffer, (BUFFER_ENTRY * entry, int first, const void* source, int count),                 \
      (entry, first, source, count), 0)                                                                           \
    X(Device, ReleaseBuffer, (BUFFER_ENTRY * entry), (entry), 0)                                                  \
    X(Device, SetShadowMapSlot, (int slot, SHADOWMAP_ENTRY* entry), (slot, entry), 0)                             \
    X(Device, UpdateShadowMapParams, (), (), 0)                                                                   \
    X(Device, UpdateShadowMapMatrices, (), (), 0)                                                                 \
    X(Device, ReleaseShadowMap, (SHADOWMAP_ENTRY * entry), (entry), 0)                                            \
    /* Mask surfaces */                                                                                           \
    X(DeviceMask, DetachSurfaces, (), (), 0)                                                                      \
    X(DeviceMask, CreateSurfaces, (int width, int height), (width, height), 0)                                    \
    X(DeviceMask, FinishSurfaces, (int oldWidth, int oldHeight), (oldWidth, oldHeight), 0)                        \
    X(DeviceMask, BeginDraw, (const win::RECT* rect), (rect), 0)                                                  \
    X(DeviceMask, EndDraw, (const win::RECT* rect), (rect), 0)                                                    \
    X(DeviceMask, SelectDrawTarget, (), (), 0)                                                                    \
    X(DeviceMask, ReleaseSurfaces, (), (), 0)                                                                     \
    /* Image filters and blends */                                                                                \
    X(DeviceFilter, Begin, (GRAPH_FILTER_JOB * job, GRAPH_FILTER_PARAMS* params), (job, params), 0)               \
    X(DeviceFilter, PreparePass, (GRAPH_FILTER_JOB * job, HANDLE_ID* source, HANDLE_ID* target),                  \
      (job, source, target), 0)                                                                                   \
    X(DeviceFilter, End, (), (), 0)                                                                               \
    X(DeviceFilter, CopyResult, (GRAPH_FILTER_JOB * job, HANDLE_ID target, int result), (job, target, result), 0) \
    X(DeviceFilter, Mono, (GRAPH_FILTER_JOB * job, float cb, float cr), (job, cb, cr), 0)                         \
    X(DeviceFilter, Gauss, (GRAPH_FILTER_JOB * job, int width, float strength, const float* weights),             \
      (job, width, strength, weights), 0)                                                                         \
    X(DeviceFilter, DownScale, (GRAPH_FILTER_JOB * job, int divisor), (job, divisor), 0)                          \
    X(DeviceFilter, BrightClip,                                                                                   \
      (GRAPH_FILTER_JOB * job, int kind, float threshold, int fill, const FLOAT_COLOR* color),                    \
      (job, kind, threshold, fill, color), 0)                                                                     \
    X(DeviceFilter, HSB, (GRAPH_FILTER_JOB * job, int kind, float hue, float saturation, float brightness),       \
      (job, kind, hue, saturation, brightness), 0)                                                                \
    X(DeviceFilter, Invert, (GRAPH_FILTER_JOB * job), (job), 0)                                                   \
    X(DeviceFilter, Level,                                                                                        \
      (GRAPH_FILTER_JOB * job, float minimum, float maximum, float gamma, float outMinimum, float outMaximum),    \
      (job, minimum, maximum, gamma, outMinimum, outMaximum), 0)                                                  \
    X(DeviceFilter, TwoColor,                                                                                     \
      (GRAPH_FILTER_JOB * job, float threshold, const FLOAT_COLOR* low, const FLOAT_COLOR* high),                 \
      (job, threshold, low, high), 0)                                                                             \
    X(DeviceFilter, GradientMap, (GRAPH_FILTER_JOB * job, HANDLE_ID gradient, int reverse),                       \
      (job, gradient, reverse), 0)                                                                                \
    X(DeviceFilter, PremultiplyAlpha, (GRAPH_FILTER_JOB * job), (job), 0)                                         \
    X(DeviceFilter, InterpolateAlpha, (GRAPH_FILTER_JOB * job), (job), 0)                                         \
    X(DeviceFilter, BlendImages, (GRAPH_FILTER_JOB * job), (job), 0)                                              \
    X(DeviceFilter, ChannelMix, (GRAPH_FILTER_JOB * job, int red, int green, int blue, int alpha),                \
      (job, red, green, blue, alpha), 0)

// Back-end operations that the hand-written dispatchers below put together.
#define KV_GRAPHICS_BACKEND_ONLY(X)                                                                               \
    X(ReleaseHandleObjects, (), ())        /* every handle's device objects */                                    \
    X(ReleaseDeviceObjects, (), ())        /* then the device itself */                                           \
    X(Terminate, (), ())                   /* the renderer's shut-down */                                         \
    X(ReleasePools, (), ())                /* pooled textures and surfaces */                                     \
    X(ReleaseIdlePools, (), ())            /* pool entries unused for 2000 ms */                                  \
    X(SetDialogBoxMode, (int flag), (flag)) /* Direct3D 9 only */                                                 \
    X(OnDrawTargetChanged, (HANDLE_ID target), (target))                                                          \
    X(CreateSubBackBuffer, (), ())                                                                                \
    /* The rebuild after a device loss, in this order */                                                          \
    X(RecreateDevice, (), ())          /* the device and its fixed objects */                                     \
    X(RecreateHandleObjects, (), ())   /* every handle's device objects, graph textures empty */                  \
    X(ApplyInitialDeviceState, (), ()) /* the renderer's initial device state */                                  \
    X(ReapplyAllStates, (), ())        /* every cached device state sent again */

// One hardware renderer's operations. A renderer fills every slot before its start succeeds.
struct GRAPHICS_BACKEND {
#define KV_BACKEND_SLOT(group, name, params, args, none) int(*group##_##name) params;
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_BACKEND_SLOT)
#undef KV_BACKEND_SLOT
#define KV_BACKEND_ONLY_SLOT(name, params, args) int(*name) params;
    KV_GRAPHICS_BACKEND_ONLY(KV_BACKEND_ONLY_SLOT)
#undef KV_BACKEND_ONLY_SLOT
    size_t textureRecordSize;  // bytes of one texture record per picture piece
};

// The back ends of renderer choices 1 and 2; empty until their renderer is built.
extern GRAPHICS_BACKEND g_GraphicsBackendD3D9;
extern GRAPHICS_BACKEND g_GraphicsBackendD3D11;
// 1 when every operation slot of the back end is filled.
int Graphics_Backend_IsComplete(const GRAPHICS_BACKEND* backend);

// The dispatching functions.
#define KV_DISPATCH_DECLARE(group, name, params, args, none) int Graphics_##group##_##name params;
KV_GRAPHICS_DEVICE_OPERATIONS(KV_DISPATCH_DECLARE)
#undef KV_DISPATCH_DECLARE

// Dispatchers that are more than one call.
int Graphics_Device_Release();           // mask buffers, handle objects, then the device
int Graphics_Device_Terminate();         // the renderer's shut-down; frees the display information
int Graphics_Device_ReleasePools();      // Direct3D 9 only
int Graphics_Device_ReleaseIdlePools();  // Direct3D 9 only, main thread
int Graphics_Device_SetDialogBoxMode(int flag);
// The renderer arms the 32 ms front-screen redraw timer when the new target is the front
// screen; without one the core arms it.
int Graphics_Device_OnDrawTargetChanged(HANDLE_ID target);
int Graphics_Device_PrepareSubBackBuffer(int flag);  // in full screen only
// The DirectDraw object of the vertical-blank wait, or null.
void* Graphics_GetDirectDraw();

// Mode change and device loss. The switch shuts graphics down and starts it again in the new
// mode (-1 keeps a value), falling back to the previous mode, then 640 x 480 in 16 and in 32 bits;
// when none starts the program ends. Returns 0.
int Graphics_SwitchScreenMode(int width, int height, int colorBits, int force, int refreshRate);
// 1 while the switch runs.
int Graphics_IsSwitchingScreenMode();
// Rebuilds the display in place after a device loss (flag 1 stores a new size, bits and refresh
// rate first): the hardware renderer's device and every handle's objects, refilled through the
// restore callback; the software renderer's vertical-blank object and display mode. 0, or -1 when
// the software renderer's cannot be set up again.
int Graphics_RebuildDisplay(int modeChange, int width, int height, int colorBits, int refreshRate);
int Graphics_ResetDevice();
// The restore callback (or the engine's reload of every graph) with asynchronous loading off, then
// every font made again. Returns 0.
int Graphics_RunRestoreCallback();
int QueryGdiCompatible();
int SetGdiCompatible(int flag);

// The renderer choice: one row per choice number.
struct GRAPHICS_RENDERER {
    const char16_t* name;
    int (*start)();
    int (*stop)();
    GRAPHICS_BACKEND* backend;  // null for the software renderer
};
extern const GRAPHICS_RENDERER g_GraphicsRenderers[3];
// Unless software-only, tries Direct3D 11 (it starts where GL can be made), then Direct3D 9; then
// the software renderer; 0 or -1.
int Graphics_SelectRenderer();
// The renderers' start and stop operations.
int Graphics_Soft_StartRenderer();
int Graphics_Soft_StopRenderer();
int Graphics_D3D9_StartRenderer();
int Graphics_D3D9_StopRenderer();
int Graphics_D3D11_Startup();
int Graphics_D3D11_Shutdown();

// The front-screen redraw timer (window timer 0x7FFF, 32 ms).
int Graphics_FrontScreenRedrawTimer_Start(int flag);
void Graphics_FrontScreenRedrawTimer_Proc(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);

// The vertical-blank object of the software renderer and the Direct3D 9 renderer.
int DDraw7Api_CreateAndInitialize();
int DDraw7Api_Release();
void DDraw7Api_CalibrateVBlankPeriod();
void DDraw7Api_WaitVBlankPaced();
void* DDraw7Api_GetObject();
int64_t DDraw7Api_GetVBlankPeriod();  // microseconds, -1 until measured

namespace test {
// Makes choice `choice` (1 or 2) the renderer with the given back end and the hardware-active
// flag set, or (null) puts the software choice back, so that tests can drive the dispatch rules
// without a GPU.
void Graphics_SetRenderer(int choice, const GRAPHICS_BACKEND* backend);
// 0: the renderer choice leaves Direct3D 11 out; 1, the engine's own setting, tries it first. The
// test programs start with 0, so that the engine runs on the software renderer unless a test asks
// for Direct3D 11.
void Graphics_TryDirect3D11(int flag);
}  // namespace test

}  // namespace Kovra
