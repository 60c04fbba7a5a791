// One-call wrappers of every Direct3D 11 and DXGI method the Direct3D 11 renderer calls, on the
// renderer's device, immediate context and factory; the loader-thread forms that hand a call to
// the main thread; the live-object counters per interface with their dump; the multisample fit.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/System/GpuDevice.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/User/User.h"

namespace Kovra {

// The renderer's device globals.
struct D3D11_DEVICE_STATE {
    // None of the wrappers reads the two module handles; like the adapter and dxgiDevice below,
    // they are kept here for the code that sets up and tears down the renderer.
    win::HMODULE d3d11;
    win::HMODULE dxgi;
    // Used for listing adapters, for creating swap chains and for the window association.
    // DXGIApi_Factory_Release gives it back and sets it to null.
    win::IDXGIFactory* factory;
    win::IDXGIAdapter* adapter;
    // The source of every counted object except the swap-chain buffers. Null means that there is
    // no renderer device, which is what D3D11Api_Device_Exists reports.
    win::ID3D11Device* device;
    // The immediate context that all D3D11Api_Context_ functions work on. It may be used by one
    // thread at a time.
    win::ID3D11DeviceContext* context;
    win::IDXGIDevice1* dxgiDevice;
    // The wrappers neither set nor read this field and the two below it, so the code that changes
    // the device or the swap chain has to keep them up to date.
    int featureLevel;
    int fullscreenState;   // 1 while the main swap chain is in full-screen state
    int presentSlot;       // the swap-chain slot that presentation uses
};
// One instance for the whole renderer, zeroed at program start, so each pointer is null until
// setup has stored it.
extern D3D11_DEVICE_STATE g_D3D11;

// The live-object counters, in the order of their dump.
enum D3D11_OBJECT_KIND {
    // The values start at 0 and serve as indexes into both g_D3D11ObjectCounts and the table of
    // log lines in Direct3DWrappers.cpp. A change of order here needs the same change in that
    // table.
    D3D11_OBJECT_BUFFER,
    D3D11_OBJECT_TEXTURE1D,
    // Includes the buffers fetched from a swap chain, so a running renderer that holds its back
    // buffer has at least 1 here even before it loads an image.
    D3D11_OBJECT_TEXTURE2D,
    D3D11_OBJECT_TEXTURE3D,
    D3D11_OBJECT_SHADER_RESOURCE_VIEW,
    D3D11_OBJECT_RENDER_TARGET_VIEW,
    D3D11_OBJECT_DEPTH_STENCIL_VIEW,
    D3D11_OBJECT_INPUT_LAYOUT,
    D3D11_OBJECT_VERTEX_SHADER,
    D3D11_OBJECT_PIXEL_SHADER,
    // For this kind and the three after it the counter tells how many references were handed out,
    // not how many different objects exist, because Direct3D 11 can return one object for several
    // equal descriptions.
    D3D11_OBJECT_BLEND_STATE,
    D3D11_OBJECT_DEPTH_STENCIL_STATE,
    D3D11_OBJECT_RASTERIZER_STATE,
    D3D11_OBJECT_SAMPLER_STATE,
    // Must stay last: it is the number of kinds, 14 at present, and sizes the counters and the log
    // table. New kinds go before it.
    D3D11_OBJECT_KIND_COUNT
};
// Raised by the creation wrappers and lowered by the release wrappers, without a lock. An object
// created or released past the wrappers makes the numbers wrong.
extern int g_D3D11ObjectCounts[D3D11_OBJECT_KIND_COUNT];
// Logs the counters above 0 and their sum.
void D3D11Api_LogLiveObjectCounts();
// The sum of the counters above 0.
int D3D11Api_LiveObjectTotal();

// Immediate context. The _AnyThread forms run on the main thread when `loaderThread` is set.
void D3D11Api_Context_ClearDepthStencilView(win::ID3D11DepthStencilView* view, win::UINT flags, float depth,
                                            uint8_t stencil);
// With loaderThread 0 the clear happens at once on the calling thread, which then has to be the
// one that owns the context. Any other value sends it through a main-thread request.
void D3D11Api_Context_ClearDepthStencilView_AnyThread(win::ID3D11DepthStencilView* view, win::UINT flags, float depth,
                                                      uint8_t stencil, int loaderThread);
// The _RunOnMainThread functions are the targets of such requests and read their arguments from
// request->params in the order in which the _AnyThread form packed them. Other code should call
// the direct or the _AnyThread form.
intptr_t D3D11Api_Context_ClearDepthStencilView_RunOnMainThread(MAIN_CALL_REQUEST* request);
void D3D11Api_Context_ClearRenderTargetView(win::ID3D11RenderTargetView* view, const float rgba[4]);
// The color is copied before the request is made, so the request does not point into the caller's
// array.
void D3D11Api_Context_ClearRenderTargetView_AnyThread(win::ID3D11RenderTargetView* view, const float rgba[4],
                                                      int loaderThread);
intptr_t D3D11Api_Context_ClearRenderTargetView_RunOnMainThread(MAIN_CALL_REQUEST* request);
void D3D11Api_Context_ClearView(win::D3D11View* view, const float color[4], const win::D3D11_RECT* rects,
                                win::UINT count);
// Copies the complete resource, so both sides need the same type and size and compatible formats.
// For a multisampled source and a single-sample destination use
// D3D11Api_Context_ResolveSubresource.
void D3D11Api_Context_CopyResource(win::ID3D11Resource* destination, win::ID3D11Resource* source);
void D3D11Api_Context_Draw(win::UINT vertexCount, win::UINT startVertex);
void D3D11Api_Context_DrawIndexed(win::UINT indexCount, win::UINT startIndex, int baseVertex);
void D3D11Api_Context_IASetIndexBuffer(win::ID3D11Buffer* buffer, win::DXGI_FORMAT format, win::UINT offset);
void D3D11Api_Context_IASetInputLayout(win::ID3D11InputLayout* layout);
void D3D11Api_Context_IASetPrimitiveTopology(win::UINT topology);
void D3D11Api_Context_IASetVertexBuffers(win::UINT firstSlot, win::UINT count, win::ID3D11Buffer* const* buffers,
                                         const win::UINT* strides, const win::UINT* offsets);
// The caller checks the result before it touches mapped. The memory behind the pointer is valid
// only while the resource stays mapped.
win::HRESULT D3D11Api_Context_Map(win::ID3D11Resource* resource, win::UINT subresource, win::UINT mapType,
                                  win::UINT flags, win::D3D11_MAPPED_SUBRESOURCE* mapped);
void D3D11Api_Context_OMSetBlendState(win::ID3D11BlendState* state, const float factor[4], win::UINT sampleMask);
void D3D11Api_Context_OMSetDepthStencilState(win::ID3D11DepthStencilState* state, win::UINT stencilRef);
// Sets all color targets and the depth view together; whatever is not passed is unbound.
void D3D11Api_Context_OMSetRenderTargets(win::UINT count, win::ID3D11RenderTargetView* const* views,
                                         win::ID3D11DepthStencilView* depth);
void D3D11Api_Context_PSSetConstantBuffers(win::UINT firstSlot, win::UINT count, win::ID3D11Buffer* const* buffers);
void D3D11Api_Context_PSSetSamplers(win::UINT firstSlot, win::UINT count, win::ID3D11SamplerState* const* samplers);
void D3D11Api_Context_PSSetShader(win::ID3D11PixelShader* shader, win::ID3D11ClassInstance* const* instances,
                                  win::UINT count);
// A null entry in views clears its slot. This is needed before a texture that is bound for reading
// is made a render target.
void D3D11Api_Context_PSSetShaderResources(win::UINT firstSlot, win::UINT count,
                                           win::ID3D11ShaderResourceView* const* views);
void D3D11Api_Context_RSSetState(win::ID3D11RasterizerState* state);
void D3D11Api_Context_RSSetViewports(win::UINT count, const win::D3D11_VIEWPORT* viewports);
void D3D11Api_Context_ResolveSubresource(win::ID3D11Resource* destination, win::UINT destinationSubresource,
                                         win::ID3D11Resource* source, win::UINT sourceSubresource,
                                         win::DXGI_FORMAT format);
void D3D11Api_Context_UpdateSubresource(win::ID3D11Resource* resource, win::UINT subresource,
                                        const win::D3D11_BOX* box, const void* data, win::UINT rowPitch,
                                        win::UINT depthPitch);
// On the forwarded path the box and the data are read later by another thread from the caller's
// memory, so they must not be changed or freed before this returns.
void D3D11Api_Context_UpdateSubresource_AnyThread(win::ID3D11Resource* resource, win::UINT subresource,
                                                  const win::D3D11_BOX* box, const void* data, win::UINT rowPitch,
                                                  win::UINT depthPitch, int loaderThread);
intptr_t D3D11Api_Context_UpdateSubresource_RunOnMainThread(MAIN_CALL_REQUEST* request);
void D3D11Api_Context_VSSetConstantBuffers(win::UINT firstSlot, win::UINT count, win::ID3D11Buffer* const* buffers);
void D3D11Api_Context_VSSetShader(win::ID3D11VertexShader* shader, win::ID3D11ClassInstance* const* instances,
                                  win::UINT count);

// Device. Each creation counts its interface when it returns S_OK.
win::HRESULT D3D11Api_Device_CreateBlendState(const win::D3D11_BLEND_DESC* desc, win::ID3D11BlendState** state);
win::HRESULT D3D11Api_Device_CreateBuffer(const win::D3D11_BUFFER_DESC* desc, const win::D3D11_SUBRESOURCE_DATA* initial,
                                          win::ID3D11Buffer** buffer);
// On both paths the caller gets the same HRESULT, and on success the buffer is in its variable
// with one reference that it owns.
win::HRESULT D3D11Api_Device_CreateBuffer_AnyThread(const win::D3D11_BUFFER_DESC* desc,
                                                    const win::D3D11_SUBRESOURCE_DATA* initial,
                                                    win::ID3D11Buffer** buffer, int loaderThread);
intptr_t D3D11Api_Device_CreateBuffer_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::HRESULT D3D11Api_Device_CreateDepthStencilState(const win::D3D11_DEPTH_STENCIL_DESC* desc,
                                                     win::ID3D11DepthStencilState** state);
win::HRESULT D3D11Api_Device_CreateDepthStencilView(win::ID3D11Resource* resource,
                                                    const win::D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                    win::ID3D11DepthStencilView** view);
win::HRESULT D3D11Api_Device_CreateDepthStencilView_AnyThread(win::ID3D11Resource* resource,
                                                              const win::D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                              win::ID3D11DepthStencilView** view, int loaderThread);
intptr_t D3D11Api_Device_CreateDepthStencilView_RunOnMainThread(MAIN_CALL_REQUEST* request);
// The elements are checked against the input signature in the bytecode, so a vertex shader's code
// is needed here as well as in D3D11Api_Device_CreateVertexShader.
win::HRESULT D3D11Api_Device_CreateInputLayout(const win::D3D11_INPUT_ELEMENT_DESC* elements, win::UINT count,
                                               const void* code, win::SIZE_T length, win::ID3D11InputLayout** layout);
win::HRESULT D3D11Api_Device_CreatePixelShader(const void* code, win::SIZE_T length, win::ID3D11ClassLinkage* linkage,
                                               win::ID3D11PixelShader** shader);
// The code and length stay the caller's property; the bytecode can be freed once this has
// returned, because the shader does not need it any more.
win::HRESULT D3D11Api_Device_CreatePixelShader_AnyThread(const void* code, win::SIZE_T length,
                                                         win::ID3D11ClassLinkage* linkage,
                                                         win::ID3D11PixelShader** shader, int loaderThread);
intptr_t D3D11Api_Device_CreatePixelShader_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::HRESULT D3D11Api_Device_CreateRasterizerState(const win::D3D11_RASTERIZER_DESC* desc,
                                                   win::ID3D11RasterizerState** state);
win::HRESULT D3D11Api_Device_CreateRenderTargetView(win::ID3D11Resource* resource,
                                                    const win::D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                    win::ID3D11RenderTargetView** view);
win::HRESULT D3D11Api_Device_CreateRenderTargetView_AnyThread(win::ID3D11Resource* resource,
                                                              const win::D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                              win::ID3D11RenderTargetView** view, int loaderThread);
intptr_t D3D11Api_Device_CreateRenderTargetView_RunOnMainThread(MAIN_CALL_REQUEST* request);
// Equal descriptions can give back the same object with one more reference. Each successful call
// therefore needs its own D3D11Api_SamplerState_Release.
win::HRESULT D3D11Api_Device_CreateSamplerState(const win::D3D11_SAMPLER_DESC* desc, win::ID3D11SamplerState** state);
// The view keeps the resource alive by itself, so the caller may release its own texture reference
// before or after the view.
win::HRESULT D3D11Api_Device_CreateShaderResourceView(win::ID3D11Resource* resource,
                                                      const win::D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                      win::ID3D11ShaderResourceView** view);
win::HRESULT D3D11Api_Device_CreateShaderResourceView_AnyThread(win::ID3D11Resource* resource,
                                                                const win::D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                                win::ID3D11ShaderResourceView** view, int loaderThread);
intptr_t D3D11Api_Device_CreateShaderResourceView_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::HRESULT D3D11Api_Device_CreateTexture2D(const win::D3D11_TEXTURE2D_DESC* desc,
                                             const win::D3D11_SUBRESOURCE_DATA* initial,
                                             win::ID3D11Texture2D** texture);
// The desc, the initial entries and the pixels must stay valid until the return, since the
// forwarded path sends only their addresses.
win::HRESULT D3D11Api_Device_CreateTexture2D_AnyThread(const win::D3D11_TEXTURE2D_DESC* desc,
                                                       const win::D3D11_SUBRESOURCE_DATA* initial,
                                                       win::ID3D11Texture2D** texture, int loaderThread);
intptr_t D3D11Api_Device_CreateTexture2D_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::HRESULT D3D11Api_Device_CreateVertexShader(const void* code, win::SIZE_T length, win::ID3D11ClassLinkage* linkage,
                                                win::ID3D11VertexShader** shader);
win::HRESULT D3D11Api_Device_CreateVertexShader_AnyThread(const void* code, win::SIZE_T length,
                                                          win::ID3D11ClassLinkage* linkage,
                                                          win::ID3D11VertexShader** shader, int loaderThread);
intptr_t D3D11Api_Device_CreateVertexShader_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::HRESULT D3D11Api_Device_CheckFormatSupport(win::DXGI_FORMAT format, win::UINT* support);
// Fits a sample count and quality (in/out) to what the format and the 16-bit depth format offer:
// lowers the count until both have quality levels, or with `giveUp` set refuses at the first
// count that has none (quality 0, -1). 0 when a count was found (1 at the least).
int D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT format, int* count, int* quality, int giveUp);
// Returns nothing, so a refusal under giveUp is not reported as -1 here. Both variables are
// written before it returns, on the forwarded path by the main thread.
void D3D11Api_Device_FitMultiSampleParams_AnyThread(win::DXGI_FORMAT format, int* count, int* quality, int giveUp,
                                                    int loaderThread);
intptr_t D3D11Api_Device_FitMultiSampleParams_RunOnMainThread(MAIN_CALL_REQUEST* request);

// Releases: each subtracts 1 from its interface's counter and returns what Release returns.
win::ULONG D3D11Api_BlendState_Release(win::ID3D11BlendState* state);
// The pointer must not be null, and this applies to all the counted releases, which call Release
// on it directly.
win::ULONG D3D11Api_Buffer_Release(win::ID3D11Buffer* buffer);
win::ULONG D3D11Api_DepthStencilState_Release(win::ID3D11DepthStencilState* state);
win::ULONG D3D11Api_DepthStencilView_Release(win::ID3D11DepthStencilView* view);
// For views given up by a loader thread. The direct form's reference count is dropped, and the
// counter is lowered on the main thread.
void D3D11Api_DepthStencilView_Release_AnyThread(win::ID3D11DepthStencilView* view, int loaderThread);
intptr_t D3D11Api_DepthStencilView_Release_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::ULONG D3D11Api_InputLayout_Release(win::ID3D11InputLayout* layout);
win::ULONG D3D11Api_PixelShader_Release(win::ID3D11PixelShader* shader);
// The only forwarded release here that also returns the remaining reference count.
win::ULONG D3D11Api_PixelShader_Release_AnyThread(win::ID3D11PixelShader* shader, int loaderThread);
intptr_t D3D11Api_PixelShader_Release_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::ULONG D3D11Api_RasterizerState_Release(win::ID3D11RasterizerState* state);
win::ULONG D3D11Api_RenderTargetView_Release(win::ID3D11RenderTargetView* view);
win::ULONG D3D11Api_SamplerState_Release(win::ID3D11SamplerState* state);
win::ULONG D3D11Api_ShaderResourceView_Release(win::ID3D11ShaderResourceView* view);
win::ULONG D3D11Api_Texture2D_Release(win::ID3D11Texture2D* texture);
void D3D11Api_Texture2D_Release_AnyThread(win::ID3D11Texture2D* texture, int loaderThread);
intptr_t D3D11Api_Texture2D_Release_RunOnMainThread(MAIN_CALL_REQUEST* request);
win::ULONG D3D11Api_VertexShader_Release(win::ID3D11VertexShader* shader);
void D3D11Api_VertexShader_Release_AnyThread(win::ID3D11VertexShader* shader, int loaderThread);
intptr_t D3D11Api_VertexShader_Release_RunOnMainThread(MAIN_CALL_REQUEST* request);
void D3D11Api_Texture2D_GetDesc(win::ID3D11Texture2D* texture, win::D3D11_TEXTURE2D_DESC* desc);

// DXGI.
win::HRESULT DXGIApi_Adapter_EnumOutputs(win::IDXGIAdapter* adapter, win::UINT index, win::IDXGIOutput** output);
// The description is filled in by the adapter itself, so this works before there is a device.
win::HRESULT DXGIApi_Adapter_GetDesc(win::IDXGIAdapter* adapter, win::DXGI_ADAPTER_DESC* desc);
// Walk the index up from 0 until the call no longer succeeds, and release each adapter with
// DirectXApi_Object_Release.
win::HRESULT DXGIApi_Factory_EnumAdapters(win::UINT index, win::IDXGIAdapter** adapter);
// Needs both the factory and the device. The swap chain is not counted and is released with
// DirectXApi_Object_Release.
win::HRESULT DXGIApi_Factory_CreateSwapChain(win::DXGI_SWAP_CHAIN_DESC* desc, win::IDXGISwapChain** swapChain);
win::HRESULT DXGIApi_Factory_MakeWindowAssociation(win::HWND window, win::UINT flags);
win::HRESULT DXGIApi_Output_GetDesc(win::IDXGIOutput* output, win::DXGI_OUTPUT_DESC* desc);
// Blocks the calling thread until the output's next vertical blank.
win::HRESULT DXGIApi_Output_WaitForVBlank(win::IDXGIOutput* output);
// Buffer 0 counts as an ID3D11Texture2D on S_OK (released through D3D11Api_Texture2D_Release).
win::HRESULT DXGIApi_SwapChain_GetBuffer(win::IDXGISwapChain* swapChain, win::UINT index, win::REFIID iid,
                                         void** buffer);
// On success the output is a new reference for the caller, released with
// DirectXApi_Object_Release.
win::HRESULT DXGIApi_SwapChain_GetContainingOutput(win::IDXGISwapChain* swapChain, win::IDXGIOutput** output);
// Device loss shows up in this return value, so it must not be ignored.
win::HRESULT DXGIApi_SwapChain_Present(win::IDXGISwapChain* swapChain, win::UINT syncInterval, win::UINT flags);
// Succeeds only after every reference to the old buffers has been released, views included.
win::HRESULT DXGIApi_SwapChain_ResizeBuffers(win::IDXGISwapChain* swapChain, win::UINT count, win::UINT width,
                                             win::UINT height, win::DXGI_FORMAT format, win::UINT flags);
// Does not update D3D11_DEVICE_STATE::fullscreenState; the caller stores the new state after a
// success.
win::HRESULT DXGIApi_SwapChain_SetFullscreenState(win::IDXGISwapChain* swapChain, win::BOOL fullscreen,
                                                  win::IDXGIOutput* target);
int DXGIApi_Factory_Exists();
// Does nothing when there is no factory and returns 0 in either case, so it can be called more
// than once during shutdown.
int DXGIApi_Factory_Release();
// The interface-neutral description and release (outputs, adapters, swap chains: no counter).
win::HRESULT DirectXApi_Object_GetDesc(win::IDXGISwapChain* swapChain, win::DXGI_SWAP_CHAIN_DESC* desc);
// For objects without a counter only. Counted interfaces go through their own release function, or
// the log would go on listing them as alive.
win::ULONG DirectXApi_Object_Release(win::IUnknown* object);

}  // namespace Kovra
