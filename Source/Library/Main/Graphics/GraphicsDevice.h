// The renderer dispatch layer. Every device operation of the graphics core is one row of the
// list below, naming the function that fills it in each of the three renderers (Direct3D 9,
// Direct3D 11, software). The rows expand into the renderer table, into each renderer's table at
// compile time, and into one dispatching function each (Graphics_<group>_<name>) that calls the
// Direct3D 9 back end under renderer choice 1, the Direct3D 11 back end under choice 2, and
// otherwise returns the row's fixed value. The draw and state calls of the graphics core pick
// their table once (Graphics_Renderer_Current, Graphics_Renderer_ForGraph) and call through it.
// The renderer choice itself is a table of start and stop operations.
#pragma once

#include "Main/Graphics/Graphics.h"
#include "Platform/User/User.h"

namespace Kovra {

struct GRAPH_FILTER_JOB;
struct GRAPH_FILTER_PARAMS;

// X(group, name, parameters, arguments, value without a renderer, Direct3D 9, Direct3D 11, software).
// Every operation returns int. The last three columns name the function that fills the row in
// each renderer's table; the tables are expanded from them, so a row a renderer leaves unnamed,
// or names with the wrong signature, does not build. Graphics_Device_Fixed<v> answers v and does
// nothing: the renderer has no work for that row.
#define KV_GRAPHICS_DEVICE_OPERATIONS(X)                                                                          \
    /* Device presence and start-up */                                                                            \
    X(Device, IsReady, (), (), -1, D3D9Api_Device_Exists, Graphics_D3D11_Row_IsReady, Graphics_Device_Fixed<-1>)  \
    X(Device, InitDrawState, (), (), 0, Graphics_D3D9_Row_InitDrawState, Graphics_D3D11_Row_InitDrawState,        \
      Graphics_Soft_CreateScreens)                                                                                \
    X(Device, FinishStartUp, (), (), 0, Graphics_D3D9_CalibrateRasterOffset, Graphics_D3D11_Screen_ReapplyAndClear, \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, CheckLost, (), (), 0, Graphics_D3D9_Device_CheckLost, Graphics_Device_Fixed<0>,                     \
      Graphics_Device_Fixed<0>)                                                                                   \
    /* Textures and pictures */                                                                                   \
    X(Device, CreateImageTextures, (GRAPH_IMAGE * image, int loaderThread), (image, loaderThread), 0,             \
      Graphics_D3D9_Texture_CreateImageTextures, Graphics_D3D11_Texture_CreateImageTextures,                      \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, ReleaseImageTextures, (GRAPH_IMAGE * image), (image), 0, Graphics_D3D9_Texture_ReleaseImageTextures, \
      Graphics_D3D11_Texture_ReleaseImageTextures, Graphics_Device_Fixed<0>)                                      \
    X(Device, CheckTransferConversion,                                                                            \
      (GRAPH_IMAGE * image, int colorBlockKind, int* expandColor, int alphaBlockKind, int* expandAlpha),           \
      (image, colorBlockKind, expandColor, alphaBlockKind, expandAlpha), 0,                                       \
      Graphics_D3D9_Texture_CheckTransferConversion, Graphics_D3D11_Texture_CheckTransferConversion,              \
      Graphics_Soft_CheckTransferConversion)                                                                                   \
    X(Device, TransferImage,                                                                                      \
      (const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color, BaseImage* alpha,             \
       int alphaFromColor, int transparentToAlpha, int wholePicture, int reserved, int loaderThread),             \
      (source, x, y, graph, color, alpha, alphaFromColor, transparentToAlpha, wholePicture, reserved,             \
       loaderThread),                                                                                             \
      0, Graphics_D3D9_Row_TransferImage, Graphics_D3D11_Row_TransferImage, Graphics_Soft_TransferImage)             \
    X(Device, CopyMovieYuvSurface, (void* frameSource, GRAPH_ENTRY* graph), (frameSource, graph), 0,              \
      Graphics_D3D9_Movie_CopyYuvSurface, Graphics_Device_Fixed<0>, Graphics_Device_Fixed<0>)                     \
    /* Drawing */                                                                                                 \
    X(Device, ClearTarget, (const win::RECT* rect), (rect), 0, Graphics_D3D9_DrawTarget_Clear,                    \
      Graphics_D3D11_Row_ClearTarget, Graphics_Soft_ClearTarget)                                                  \
    X(Device, DrawImage,                                                                                          \
      (int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int pixelExact), \
      (x, y, fx, fy, graph, blend, transparent, pixelExact), 0, Graphics_D3D9_DrawImage,                          \
      Graphics_D3D11_DrawImage_AtPoint, Graphics_Soft_DrawImage)                                                  \
    X(Device, DrawImageStretched,                                                                                 \
      (int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, GRAPH_ENTRY* graph,            \
       GRAPH_ENTRY* blend, int transparent, int pixelExact),                                                      \
      (x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blend, transparent, pixelExact), 0,                             \
      Graphics_D3D9_DrawImageStretched, Graphics_D3D11_DrawImage_Stretched, Graphics_Soft_DrawImageStretched)     \
    X(Device, DrawImageRotated,                                                                                   \
      (int x, int y, float fx, float fy, double scale, double angle, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend,      \
       int transparent, int mirror, int pixelExact),                                                              \
      (x, y, fx, fy, scale, angle, graph, blend, transparent, mirror, pixelExact), 0,                             \
      Graphics_D3D9_DrawImageRotated, Graphics_D3D11_DrawImage_RotatedScaled, Graphics_Soft_DrawImageRotated)     \
    X(Device, DrawImageQuad,                                                                                      \
      (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GRAPH_ENTRY* graph,        \
       GRAPH_ENTRY* blend, int transparent, int flag),                                                            \
      (x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent, flag), 0, Graphics_D3D9_DrawImageFourCorners,   \
      Graphics_D3D11_DrawImage_FreeQuad, Graphics_Soft_DrawImageQuad)                                             \
    X(Device, DrawImageFourVertices, (const FOUR_VERTICES* vertices, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend),     \
      (vertices, graph, blend), 0, Graphics_D3D9_DrawImageFourVertices, Graphics_D3D11_DrawImageFourVertices,     \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, DrawVertices2D,                                                                                     \
      (const SCREEN_VERTEX* vertices, int count, int primitive, GRAPH_ENTRY* graph, int transparent,              \
       int depthAndFog, int spare, int piece),                                                                    \
      (vertices, count, primitive, graph, transparent, depthAndFog, spare, piece), 0,                             \
      Graphics_D3D9_DrawVertices2D, Graphics_D3D11_DrawVertices2D, Graphics_Device_Fixed<0>)                      \
    X(Device, DrawCircle, (int x, int y, int radius, uint32_t color, int fill), (x, y, radius, color, fill), 0,   \
      G_D3D_DrawCircle, Graphics_D3D11_DrawCircle, Graphics_Soft_DrawCircle)                                      \
    X(Device, DrawRing, (int x, int y, int radius, uint32_t color, int thickness), (x, y, radius, color, thickness), \
      0, Graphics_D3D9_DrawThickCircle, Graphics_D3D11_DrawThickCircle, Graphics_Soft_DrawRing)                   \
    X(Device, FillRect, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color), 0,             \
      Graphics_D3D9_Row_FillRect, Graphics_D3D11_FillRectangle, Graphics_Soft_FillRect)                           \
    X(Device, DrawRectOutline, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color), 0,      \
      Graphics_D3D9_Row_DrawRectOutline, Graphics_D3D11_FrameRectangle, Graphics_Soft_DrawRectOutline)            \
    X(Device, FlushVertices, (int loaderThread), (loaderThread), 0, Graphics_D3D9_Batch_Flush,                    \
      Graphics_D3D11_Row_FlushVertices, Graphics_Device_Fixed<0>)                                                 \
    /* Draw targets, read-back and direct access */                                                               \
    X(Device, SetRenderTarget,                                                                                    \
      (HANDLE_ID target, int oldSurface, GRAPH_ENTRY* newGraph, GRAPH_ENTRY* oldGraph, SHADOWMAP_ENTRY* newShadow, \
       SHADOWMAP_ENTRY* oldShadow),                                                                               \
      (target, oldSurface, newGraph, oldGraph, newShadow, oldShadow), 0, Graphics_D3D9_Row_SetRenderTarget,       \
      Graphics_D3D11_SetRenderTarget, Graphics_Soft_SetRenderTarget)                                              \
    X(Device, BindRenderTargetSlot, (int slot, HANDLE_ID graph, int surface), (slot, graph, surface), 0,          \
      Graphics_D3D9_SetShaderRenderTarget, Graphics_D3D11_RenderTarget_SetFromGraph, Graphics_Device_Fixed<-1>)   \
    X(Device, UpdateTargetAlphaFlag, (), (), 0, Graphics_D3D9_DrawTarget_UpdateAlphaFlag,                         \
      Graphics_D3D11_UpdateTargetAlphaFlag, Graphics_Device_Fixed<0>)                                             \
    X(Device, CheckDepthGraph, (HANDLE_ID graph, GRAPH_ENTRY* entry), (graph, entry), 0,                          \
      Graphics_D3D9_Row_CheckDepthGraph, Graphics_Device_Fixed<0>, Graphics_Device_Fixed<0>)                      \
    X(Device, SetDepthSurface, (), (), 0, Graphics_D3D9_ApplyDepthBuffer, Graphics_D3D11_DepthTarget_Apply,       \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, ApplyDepthBuffer, (), (), 0, Graphics_D3D9_ApplyDepthBuffer, Graphics_D3D11_DepthTarget_Apply,      \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, CopyTargetToGraph,                                                                                  \
      (GRAPH_ENTRY * destination, GRAPH_ENTRY* source, HANDLE_ID sourceHandle, int sourceSurface,                 \
       intptr_t reserved1, intptr_t reserved2, int x1, int y1, int x2, int y2, int x, int y),                     \
      (destination, source, sourceHandle, sourceSurface, reserved1, reserved2, x1, y1, x2, y2, x, y), 0,          \
      Graphics_D3D9_Row_CopyTargetToGraph, Graphics_D3D11_Row_CopyTargetToGraph, Graphics_Soft_CopyTargetToGraph)        \
    X(Device, ReadTargetPixel, (int x, int y), (x, y), 0, Graphics_D3D9_ReadTargetPixel,                          \
      Graphics_D3D11_ReadTargetPixel, Graphics_Soft_ReadTargetPixel)                                              \
    X(Device, LockTargetRect,                                                                                     \
      (const win::RECT* rect, BaseImage* out, HANDLE_ID graphHandle, GRAPH_ENTRY* graph, int surface,             \
       int readOnly, int piece),                                                                                  \
      (rect, out, graphHandle, graph, surface, readOnly, piece), 0, Graphics_D3D9_DrawTarget_Lock,                \
      Graphics_D3D11_Row_LockTargetRect, Graphics_Soft_LockTargetRect)                                            \
    X(Device, UnlockTarget, (), (), 0, Graphics_D3D9_UnlockDrawTarget, Graphics_D3D11_DrawTarget_Unlock,          \
      Graphics_Device_Fixed<0>)                                                                                   \
    /* Presentation: the finished frame shown through the renderer's device */                                    \
    X(Device, PresentFrame, (), (), 0, Graphics_D3D9_PresentFrame, Graphics_D3D11_PresentFrame,                   \
      Graphics_Soft_PresentFrame)                                                                                 \
    /* Draw state and matrices (results are ignored) */                                                           \
    X(Device, UpdateDrawColor, (), (), 0, Graphics_D3D9_Device_UpdateDrawColor,                                   \
      Graphics_D3D11_Device_UpdateDrawColor, Graphics_Device_Fixed<0>)                                            \
    X(Device, SetTextureFilter, (int mode), (mode), 0, Graphics_D3D9_Row_SetTextureFilter,                        \
      Graphics_D3D11_StateCache_SetSamplerFilterMode, Graphics_Device_Fixed<0>)                                   \
    X(Device, SetDrawArea, (int x1, int y1, int x2, int y2), (x1, y1, x2, y2), 0, Graphics_D3D9_Row_SetDrawArea,  \
      Graphics_D3D11_SetDrawArea, Graphics_Device_Fixed<0>)                                                       \
    X(Device, SetBlendGraph, (GRAPH_ENTRY * blend, int kind, const int* parameters), (blend, kind, parameters), 0, \
      Graphics_D3D9_SetBlendGraph, Graphics_D3D11_SetBlendGraph, Graphics_Soft_SetBlendGraph)                     \
    X(Device, SetProjectionTransform, (const MAT44F* matrix), (matrix), 0, Graphics_D3D9_Row_SetProjectionTransform, \
      Graphics_D3D11_Row_SetProjectionTransform, Graphics_Device_Fixed<0>)                                        \
    X(Device, SetViewMatrix, (const MAT44F* matrix), (matrix), 0, Graphics_D3D9_Transform_SetView,                \
      Graphics_D3D11_Row_SetViewMatrix, Graphics_Device_Fixed<0>)                                                 \
    X(Device, SetWorldMatrix, (const MAT44F* matrix), (matrix), 0, Graphics_D3D9_Transform_SetWorld,              \
      Graphics_D3D11_Row_SetWorldMatrix, Graphics_Device_Fixed<0>)                                                \
    X(Device, SetLighting, (int flag), (flag), 0, Graphics_D3D9_Row_SetLighting,                                  \
      Graphics_D3D11_StateCache_SetLighting, Graphics_Device_Fixed<0>)                                            \
    X(Device, EnableLight, (int index, int flag), (index, flag), 0, Graphics_D3D9_Row_EnableLight,                \
      Graphics_D3D11_StateCache_LightEnable, Graphics_Device_Fixed<0>)                                            \
    X(Device, SetLight, (int index, const LIGHT_PARAMS* light), (index, light), 0, Graphics_D3D9_Row_SetLight,    \
      Graphics_D3D11_Row_SetLight, Graphics_Device_Fixed<0>)                                                      \
    X(Device, SetFogEnable, (int flag), (flag), 0, Graphics_D3D9_Row_SetFogEnable, Graphics_D3D11_SetFogEnable,   \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, SetFogMode, (int mode), (mode), 0, Graphics_D3D9_Row_SetFogMode, Graphics_D3D11_SetFogMode,         \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, SetFogColor, (uint32_t color), (color), 0, Graphics_D3D9_Row_SetFogColor,                           \
      Graphics_D3D11_Row_SetFogColor, Graphics_Device_Fixed<0>)                                                   \
    X(Device, SetFogRange, (float start, float end), (start, end), 0, Graphics_D3D9_SetFogStartEnd,               \
      Graphics_D3D11_StateCache_SetFogRange, Graphics_Device_Fixed<0>)                                            \
    /* Shaders, buffers and shadow maps */                                                                        \
    X(Device, CreateShader, (HANDLE_ID shader, int kind, const void* code, int size, int ownFlag, void* context),  \
      (shader, kind, code, size, ownFlag, context), 0, Graphics_D3D9_Shader_Create, Graphics_D3D11_Row_CreateShader, \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, ReleaseShader, (SHADER_ENTRY * entry), (entry), 0, Graphics_D3D9_Shader_Release,                    \
      Graphics_D3D11_Shader_ReleaseObjects, Graphics_Device_Fixed<0>)                                             \
    /* Direct3D 9 keeps no device object for a constant buffer */                                                 \
    X(Device, ReleaseConstantBuffer, (CONSTANT_BUFFER_ENTRY * entry), (entry), 0, Graphics_Device_Fixed<-1>,      \
      Graphics_D3D11_ShaderConstantBuffer_ReleaseObjects, Graphics_Device_Fixed<0>)                               \
    X(Device, WriteVertexBuffer, (BUFFER_ENTRY * entry, int first, const void* source, int count),                \
      (entry, first, source, count), 0, Graphics_D3D9_VertexBuffer_Write, Graphics_D3D11_Buffer_Write,            \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, WriteIndexBuffer, (BUFFER_ENTRY * entry, int first, const void* source, int count),                 \
      (entry, first, source, count), 0, Graphics_D3D9_IndexBuffer_Write, Graphics_D3D11_Buffer_Write,             \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(Device, ReleaseBuffer, (BUFFER_ENTRY * entry), (entry), 0, Graphics_D3D9_Buffer_Release,                    \
      Graphics_D3D11_Buffer_Release, Graphics_Device_Fixed<0>)                                                    \
    /* A slot's shadow map reaches either device through the slot constants only */                               \
    X(Device, SetShadowMapSlot, (int slot, SHADOWMAP_ENTRY* entry), (slot, entry), 0, Graphics_Device_Fixed<0>,   \
      Graphics_Device_Fixed<0>, Graphics_Device_Fixed<0>)                                                         \
    X(Device, UpdateShadowMapParams, (), (), 0, Graphics_D3D9_ShadowMap_UploadParams,                             \
      Graphics_D3D11_Row_UpdateShadowMapParams, Graphics_Device_Fixed<0>)                                         \
    X(Device, UpdateShadowMapMatrices, (), (), 0, Graphics_D3D9_ShadowMap_UploadMatrices,                         \
      Graphics_D3D11_Row_UpdateShadowMapMatrices, Graphics_Device_Fixed<0>)                                       \
    X(Device, ReleaseShadowMap, (SHADOWMAP_ENTRY * entry), (entry), 0, Graphics_D3D9_ShadowMap_Release,           \
      Graphics_D3D11_ShadowMap_ReleaseObjects, Graphics_Device_Fixed<0>)                                          \
    /* Mask surfaces */                                                                                           \
    X(DeviceMask, DetachSurfaces, (), (), 0, Graphics_D3D9_Mask_DetachScreen, Mask_D3D11_DetachScreen,            \
      Graphics_Soft_Mask_DetachSurfaces)                                                                                   \
    X(DeviceMask, CreateSurfaces, (int width, int height), (width, height), 0, Graphics_D3D9_Mask_CreateTextures, \
      Mask_D3D11_CreateScreenTextures, Graphics_Soft_Mask_CreateSurfaces)                                         \
    X(DeviceMask, FinishSurfaces, (int oldWidth, int oldHeight), (oldWidth, oldHeight), 0,                        \
      Graphics_D3D9_Mask_FinishRecreate, Mask_D3D11_RecreateScreen_CopyOld, Graphics_Soft_Mask_FinishSurfaces)    \
    X(DeviceMask, BeginDraw, (const win::RECT* rect), (rect), 0, Graphics_D3D9_Mask_CopyTargetToMaskScreen,       \
      Mask_D3D11_CopyTargetToScreen, Graphics_Soft_Mask_BeginDraw)                                                \
    X(DeviceMask, EndDraw, (const win::RECT* rect), (rect), 0, Graphics_D3D9_Mask_ComposeArea,                    \
      Mask_D3D11_CompositeToTarget, Graphics_Soft_Mask_EndDraw)                                                   \
    X(DeviceMask, SelectDrawTarget, (), (), 0, Graphics_D3D9_Mask_BindDrawTarget, Mask_D3D11_SelectDrawTarget,    \
      Graphics_Soft_Mask_SelectDrawTarget)                                                                        \
    X(DeviceMask, ReleaseSurfaces, (), (), 0, Graphics_D3D9_Mask_ReleaseScreen, Mask_D3D11_ReleaseScreen,         \
      Graphics_Device_Fixed<0>)                                                                                   \
    /* Image filters and blends */                                                                                \
    X(DeviceFilter, Begin, (GRAPH_FILTER_JOB * job, GRAPH_FILTER_PARAMS* params), (job, params), 0,               \
      Graphics_D3D9_ImageFilter_Begin, GraphFilter_D3D11_Begin, Graphics_Soft_Filter_Begin)                       \
    X(DeviceFilter, PreparePass, (GRAPH_FILTER_JOB * job, HANDLE_ID* source, HANDLE_ID* target),                  \
      (job, source, target), 0, Graphics_D3D9_ImageFilter_SelectPassTargets, GraphFilter_D3D11_SelectPassTargets, \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(DeviceFilter, End, (), (), 0, Graphics_D3D9_ImageFilter_End, GraphFilter_D3D11_End, Graphics_Device_Fixed<0>) \
    X(DeviceFilter, CopyResult, (GRAPH_FILTER_JOB * job, HANDLE_ID target, int result), (job, target, result), 0, \
      Graphics_D3D9_ImageFilter_CopyResult, GraphFilter_D3D11_CopyResult, Graphics_Device_Fixed<0>)               \
    X(DeviceFilter, Mono, (GRAPH_FILTER_JOB * job, float cb, float cr), (job, cb, cr), 0,                         \
      Graphics_D3D9_ImageFilter_Mono, GraphFilter_D3D11_Mono, Graphics_Device_Fixed<0>)                           \
    X(DeviceFilter, Gauss, (GRAPH_FILTER_JOB * job, int width, float strength, const float* weights),             \
      (job, width, strength, weights), 0, Graphics_D3D9_ImageFilter_Gauss, GraphFilter_D3D11_Gauss,               \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(DeviceFilter, DownScale, (GRAPH_FILTER_JOB * job, int divisor), (job, divisor), 0,                          \
      Graphics_D3D9_ImageFilter_DownScale, GraphFilter_D3D11_DownScale, Graphics_Device_Fixed<0>)                 \
    X(DeviceFilter, BrightClip,                                                                                   \
      (GRAPH_FILTER_JOB * job, int kind, float threshold, int fill, const FLOAT_COLOR* color),                    \
      (job, kind, threshold, fill, color), 0, Graphics_D3D9_ImageFilter_BrightClip, GraphFilter_D3D11_BrightClip, \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(DeviceFilter, HSB, (GRAPH_FILTER_JOB * job, int kind, float hue, float saturation, float brightness),       \
      (job, kind, hue, saturation, brightness), 0, Graphics_D3D9_ImageFilter_Hsb, GraphFilter_D3D11_Hsb,          \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(DeviceFilter, Invert, (GRAPH_FILTER_JOB * job), (job), 0, Graphics_D3D9_ImageFilter_Invert,                 \
      GraphFilter_D3D11_Invert, Graphics_Device_Fixed<0>)                                                         \
    X(DeviceFilter, Level,                                                                                        \
      (GRAPH_FILTER_JOB * job, float minimum, float maximum, float gamma, float outMinimum, float outMaximum),    \
      (job, minimum, maximum, gamma, outMinimum, outMaximum), 0, Graphics_D3D9_ImageFilter_Level,                 \
      GraphFilter_D3D11_Level, Graphics_Device_Fixed<0>)                                                          \
    X(DeviceFilter, TwoColor,                                                                                     \
      (GRAPH_FILTER_JOB * job, float threshold, const FLOAT_COLOR* low, const FLOAT_COLOR* high),                 \
      (job, threshold, low, high), 0, Graphics_D3D9_ImageFilter_TwoColor, GraphFilter_D3D11_TwoColor,             \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(DeviceFilter, GradientMap, (GRAPH_FILTER_JOB * job, HANDLE_ID gradient, int reverse),                       \
      (job, gradient, reverse), 0, Graphics_D3D9_ImageFilter_GradientMap, GraphFilter_D3D11_GradientMap,          \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(DeviceFilter, PremultiplyAlpha, (GRAPH_FILTER_JOB * job), (job), 0, Graphics_D3D9_ImageFilter_PremultiplyAlpha, \
      GraphFilter_D3D11_PremultiplyAlpha, Graphics_Device_Fixed<0>)                                               \
    X(DeviceFilter, InterpolateAlpha, (GRAPH_FILTER_JOB * job), (job), 0, Graphics_D3D9_ImageFilter_InterpolateAlpha, \
      GraphFilter_D3D11_InterpolateAlpha, Graphics_Device_Fixed<0>)                                               \
    X(DeviceFilter, BlendImages, (GRAPH_FILTER_JOB * job), (job), 0, Graphics_D3D9_ImageFilter_BlendImages,       \
      GraphFilter_D3D11_BlendImages, Graphics_Device_Fixed<0>)                                                    \
    X(DeviceFilter, ChannelMix, (GRAPH_FILTER_JOB * job, int red, int green, int blue, int alpha),                \
      (job, red, green, blue, alpha), 0, Graphics_D3D9_ImageFilter_ChannelMix, GraphFilter_D3D11_ChannelMix,      \
      Graphics_Device_Fixed<0>)

// Back-end operations that the hand-written dispatchers below put together:
// X(name, parameters, arguments, Direct3D 9, Direct3D 11, software).
#define KV_GRAPHICS_BACKEND_ONLY(X)                                                                               \
    /* every handle's device objects, then the device itself */                                                   \
    X(ReleaseHandleObjects, (), (), Graphics_D3D9_ReleaseHandleResources, Graphics_D3D11_Handles_ReleaseDeviceObjects, \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(ReleaseDeviceObjects, (), (), Graphics_D3D9_ReleaseDeviceObjects, Graphics_D3D11_Shutdown_ReleaseObjects,   \
      Graphics_Device_Fixed<0>)                                                                                   \
    /* the renderer's shut-down */                                                                                \
    X(Terminate, (), (), Graphics_D3D9_StopRenderer, Graphics_D3D11_Shutdown, Graphics_Device_Fixed<0>)           \
    /* pooled textures and surfaces, and the pool entries unused for 2000 ms (Direct3D 9 only) */                 \
    X(ReleasePools, (), (), Graphics_D3D9_Pools_ReleaseAll, Graphics_Device_Fixed<0>, Graphics_Device_Fixed<0>)   \
    X(ReleaseIdlePools, (), (), Graphics_D3D9_Pools_ReleaseIdle, Graphics_Device_Fixed<0>, Graphics_Device_Fixed<0>) \
    /* Direct3D 9 only */                                                                                         \
    X(SetDialogBoxMode, (int flag), (flag), Graphics_D3D9_Device_SetDialogBoxMode, Graphics_Device_Fixed<0>,      \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(OnDrawTargetChanged, (HANDLE_ID target), (target), Graphics_FrontScreenRedrawTimer_ForTarget,               \
      Graphics_D3D11_OnDrawTargetChanged, Graphics_FrontScreenRedrawTimer_ForTarget)                                      \
    X(CreateSubBackBuffer, (), (), Graphics_D3D9_Row_CreateSubBackBuffer, Graphics_D3D11_Row_CreateSubBackBuffer, \
      Graphics_Device_Fixed<0>)                                                                                   \
    /* The rebuild after a device loss, in this order: the device and its fixed objects; every */                 \
    /* handle's device objects, graph textures empty; the renderer's initial device state; every */               \
    /* cached device state sent again */                                                                          \
    X(RecreateDevice, (), (), Graphics_D3D9_Row_RecreateDevice, Graphics_D3D11_Row_RecreateDevice,                \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(RecreateHandleObjects, (), (), Graphics_D3D9_RestoreResources, Graphics_D3D11_Device_RecreateHandleObjects, \
      Graphics_Device_Fixed<0>)                                                                                   \
    X(ApplyInitialDeviceState, (), (), Graphics_D3D9_ApplyInitialDeviceState,                                     \
      Graphics_D3D11_StateCache_ReapplyDrawSettings, Graphics_Device_Fixed<0>)                                    \
    X(ReapplyAllStates, (), (), Graphics_D3D9_Row_ReapplyAllStates, Graphics_D3D11_Row_ReapplyAllStates,          \
      Graphics_Device_Fixed<0>)

// Answers `value` and does nothing, whatever it is given: a table row the renderer has no work for.
template <int value, class... Arguments>
int Graphics_Device_Fixed(Arguments...) {
    return value;
}

// One renderer's operations: a row of the list above each, then what the graphics core asks of
// the renderer before it calls.
struct GRAPHICS_BACKEND {
#define KV_BACKEND_SLOT(group, name, params, args, none, ...) int(*group##_##name) params;
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_BACKEND_SLOT)
#undef KV_BACKEND_SLOT
#define KV_BACKEND_ONLY_SLOT(name, params, args, ...) int(*name) params;
    KV_GRAPHICS_BACKEND_ONLY(KV_BACKEND_ONLY_SLOT)
#undef KV_BACKEND_ONLY_SLOT
    // What the core asks of the renderer before it calls; all 0 for a hardware renderer.
    size_t textureRecordSize;  // bytes of one texture record per picture piece
    int noFreeVertices;        // 1: draws no caller-made vertices
    int noAlphaTargets;        // 1: a graph with alpha cannot be a draw target
    int exactSubtract;         // 1: always subtracts; 0: only where the device can (g_Graphics.subtractBlend),
                               // else the core emulates it
};

// The back ends of renderer choices 1 and 2; empty until their renderer is built, then a copy of
// the renderer's table.
extern GRAPHICS_BACKEND g_GraphicsBackendD3D9;
extern GRAPHICS_BACKEND g_GraphicsBackendD3D11;
// The renderers' tables, expanded from the list at compile time.
extern const GRAPHICS_BACKEND g_GraphicsTableD3D9;
extern const GRAPHICS_BACKEND g_GraphicsTableD3D11;
extern const GRAPHICS_BACKEND g_GraphicsTableSoftware;
// Every row its fixed value: the table of a hardware graph or state call without a hardware
// renderer.
extern const GRAPHICS_BACKEND g_GraphicsTableNone;
// 1 when every operation slot of the back end is filled.
int Graphics_Backend_IsComplete(const GRAPHICS_BACKEND* backend);

// The back end of the hardware choice, or the table without a renderer.
inline const GRAPHICS_BACKEND* Graphics_Renderer_Hardware() {
    switch (g_Graphics.rendererChoice) {
        case GRAPHICS_API_D3D9: return &g_GraphicsBackendD3D9;
        case GRAPHICS_API_D3D11: return &g_GraphicsBackendD3D11;
        default: return &g_GraphicsTableNone;
    }
}
// The table a draw or state call of the graphics core goes through, picked once per call: the
// hardware renderer's while its device stands, else the software renderer's.
inline const GRAPHICS_BACKEND* Graphics_Renderer_Current() {
    return g_Graphics.hardwareActive ? Graphics_Renderer_Hardware() : &g_GraphicsTableSoftware;
}
// The table a draw of `graph` goes through: the hardware renderer's for a graph made for it (its
// textures), the software renderer's for a software graph, whatever renderer runs.
inline const GRAPHICS_BACKEND* Graphics_Renderer_ForGraph(const GRAPH_ENTRY* graph) {
    return graph->image->request.hardware ? Graphics_Renderer_Hardware() : &g_GraphicsTableSoftware;
}

// The dispatching functions.
#define KV_DISPATCH_DECLARE(group, name, params, args, none, ...) int Graphics_##group##_##name params;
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
    GRAPHICS_BACKEND* backend;  // the choice's back-end slot; null for the software renderer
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
// Armed when the new draw target is the front screen: the renderers that keep no timer of their own.
int Graphics_FrontScreenRedrawTimer_ForTarget(HANDLE_ID target);
void Graphics_FrontScreenRedrawTimer_Proc(win::HWND window, win::UINT message, win::UINT_PTR id, win::DWORD time);

// The vertical-blank object of the software renderer and the Direct3D 9 renderer.
int DDraw7Api_CreateAndInitialize();
int DDraw7Api_Release();
void DDraw7Api_CalibrateVBlankPeriod();
void DDraw7Api_WaitVBlankPaced();
void* DDraw7Api_GetObject();
int64_t DDraw7Api_GetVBlankPeriod();  // microseconds, -1 until measured

namespace test {
// Makes choice `choice` (1 or 2) the renderer with the given back end (its empty slots answer
// their fixed values) and the hardware-active flag set, or (null) puts the software choice back,
// so that tests can drive the dispatch rules without a GPU.
void Graphics_SetRenderer(int choice, const GRAPHICS_BACKEND* backend);
// 0: the renderer choice leaves Direct3D 11 out; 1, the engine's own setting, tries it first. The
// test programs start with 0, so that the engine runs on the software renderer unless a test asks
// for Direct3D 11.
void Graphics_TryDirect3D11(int flag);
}  // namespace test

}  // namespace Kovra
