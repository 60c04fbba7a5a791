// The Direct3D 11 and DXGI call wrappers, their loader-thread forms, the live-object counters and
// the multisample fit.
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

#include "Main/Log/Log.h"
#include "Main/Windows/MainCallWords.h"

#include <initializer_list>
#include <utility>

namespace Kovra {

// The context, device and factory wrappers below all work on the pointers in this one structure.
// It starts zeroed, so the renderer's setup has to fill in a pointer before a wrapper that uses it
// is called; D3D11Api_Device_Exists and DXGIApi_Factory_Exists are the tests for callers that may
// run earlier or between two devices.
D3D11_DEVICE_STATE g_D3D11 = {};
// Indexed by D3D11_OBJECT_KIND, raised by Count after a creation and lowered by CountedRelease.
// These are plain integers without a lock, so creations and releases have to stay on one thread;
// the _AnyThread forms keep to that by moving the whole direct wrapper, counter change included,
// to the main thread.
int g_D3D11ObjectCounts[D3D11_OBJECT_KIND_COUNT] = {};

namespace {

// Tests for S_OK and not for success in general: a Create method of D3D11 called without an output
// pointer only checks its arguments and returns S_FALSE, and then there is no object to count.
// Failures leave the counter alone too.
void Count(win::HRESULT result, D3D11_OBJECT_KIND kind) {
    if (result == win::S_OK) ++g_D3D11ObjectCounts[kind];
}
// Lowers the counter once per call, whatever reference count Release returns, because each counted
// creation handed out one reference. D3D11 may return the same state object for two equal
// descriptions: the two creations count 2 and the two releases bring that back to 0, though only
// one object existed. The object must not be null and its reference must come from a counting
// wrapper, or the counter no longer matches.
template <class T>
win::ULONG CountedRelease(T* object, D3D11_OBJECT_KIND kind) {
    --g_D3D11ObjectCounts[kind];
    return object->Release();
}

using main_call::Call;
using main_call::Pointer;
using main_call::Word;

// Looked up with the same index as g_D3D11ObjectCounts, so the lines must stay in the order of
// D3D11_OBJECT_KIND. Each line takes exactly one int. A kind added to the enum without a line here
// would leave a null pointer at the end of the table, because the array size follows the enum.
const char16_t* const kCounterLines[D3D11_OBJECT_KIND_COUNT] = {
    u"ID3D11Buffer : %d",
    u"ID3D11Texture1D : %d",
    u"ID3D11Texture2D : %d",
    u"ID3D11Texture3D : %d",
    u"ID3D11ShaderResourceView : %d",
    u"ID3D11RenderTargetView : %d",
    u"ID3D11DepthStencilView : %d",
    u"ID3D11InputLayout : %d",
    u"ID3D11VertexShader : %d",
    u"ID3D11PixelShader : %d",
    u"ID3D11BlendState : %d",
    u"ID3D11DepthStencilState : %d",
    u"ID3D11RasterizerState : %d",
    u"ID3D11SamplerState : %d",
};

}  // namespace

int D3D11Api_LiveObjectTotal() {
    int total = 0;
    // Counters below 0 are left out so that they cannot hide live objects of another kind: 3, -1
    // and 2 give 5, not 4.
    for (int count : g_D3D11ObjectCounts)
        if (count > 0) total += count;
    return total;
}

// The heading and the sum are written even when nothing is alive. With 2 buffers and 1
// two-dimensional texture counted, the output is the heading, two counter lines and a sum of 3.
void D3D11Api_LogLiveObjectCounts() {
    Log_Text_Write(u"Direct3D11 のオブジェクト数を出力\n");
    for (int i = 0; i < D3D11_OBJECT_KIND_COUNT; ++i)
        if (g_D3D11ObjectCounts[i] > 0) Log_Format_Write(kCounterLines[i], g_D3D11ObjectCounts[i]);
    Log_Format_Write(u"Direct3D11 のオブジェクト合計数 : %d", D3D11Api_LiveObjectTotal());
}

// ---------------------------------------------------------------------------------------------
// Immediate context

void D3D11Api_Context_ClearDepthStencilView(win::ID3D11DepthStencilView* view, win::UINT flags, float depth,
                                            uint8_t stencil) {
    // The immediate context is not thread-safe in Direct3D 11, so this and the other direct
    // context wrappers belong on the main thread. Only the operations that also have an _AnyThread
    // form can be asked for from a loader thread.
    g_D3D11.context->ClearDepthStencilView(view, flags, depth, stencil);
}
// The pattern of the _AnyThread forms: without loaderThread the direct wrapper runs at once;
// otherwise the arguments are packed into request words and Call gets the matching
// _RunOnMainThread function, which unpacks them and calls the same direct wrapper. The order in
// the braces and the params indexes in the unpacking function must be changed together.
void D3D11Api_Context_ClearDepthStencilView_AnyThread(win::ID3D11DepthStencilView* view, win::UINT flags, float depth,
                                                      uint8_t stencil, int loaderThread) {
    if (!loaderThread) return D3D11Api_Context_ClearDepthStencilView(view, flags, depth, stencil);
    // The request words are integers, so the float depth goes by address; as an integer, 0.5 would
    // lose its fraction. The address is that of this function's own parameter, so the code relies
    // on Call returning only after the main thread has read it.
    Call(D3D11Api_Context_ClearDepthStencilView_RunOnMainThread, {Word(view), flags, Word(&depth), stencil});
}
// Undoes the packing: word 0 is the view, 1 the flags, 2 the address of the depth and 3 the
// stencil value, cut back to 8 bits. There is no result to hand back, so it returns 0.
intptr_t D3D11Api_Context_ClearDepthStencilView_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    D3D11Api_Context_ClearDepthStencilView(Pointer<win::ID3D11DepthStencilView>(request, 0),
                                           static_cast<win::UINT>(request->params[1]), *Pointer<float>(request, 2),
                                           static_cast<uint8_t>(request->params[3]));
    return 0;
}

void D3D11Api_Context_ClearRenderTargetView(win::ID3D11RenderTargetView* view, const float rgba[4]) {
    g_D3D11.context->ClearRenderTargetView(view, rgba);
}
void D3D11Api_Context_ClearRenderTargetView_AnyThread(win::ID3D11RenderTargetView* view, const float rgba[4],
                                                      int loaderThread) {
    if (!loaderThread) return D3D11Api_Context_ClearRenderTargetView(view, rgba);
    // The four components are copied to an array on this stack frame and only its address is sent.
    // The array is gone once the function returns, so here too Call has to have finished the
    // request by then.
    float copy[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
    Call(D3D11Api_Context_ClearRenderTargetView_RunOnMainThread, {Word(view), Word(copy)});
}
intptr_t D3D11Api_Context_ClearRenderTargetView_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    D3D11Api_Context_ClearRenderTargetView(Pointer<win::ID3D11RenderTargetView>(request, 0), Pointer<float>(request, 1));
    return 0;
}

void D3D11Api_Context_ClearView(win::D3D11View* view, const float color[4], const win::D3D11_RECT* rects,
                                win::UINT count) {
    g_D3D11.context->ClearView(view, color, rects, count);
}

void D3D11Api_Context_CopyResource(win::ID3D11Resource* destination, win::ID3D11Resource* source) {
    g_D3D11.context->CopyResource(destination, source);
}
void D3D11Api_Context_Draw(win::UINT vertexCount, win::UINT startVertex) {
    g_D3D11.context->Draw(vertexCount, startVertex);
}
void D3D11Api_Context_DrawIndexed(win::UINT indexCount, win::UINT startIndex, int baseVertex) {
    g_D3D11.context->DrawIndexed(indexCount, startIndex, baseVertex);
}
void D3D11Api_Context_IASetIndexBuffer(win::ID3D11Buffer* buffer, win::DXGI_FORMAT format, win::UINT offset) {
    g_D3D11.context->IASetIndexBuffer(buffer, format, offset);
}
// Like the other state setters here, this one sends the state each time, even if it is already
// bound. Skipping repeated states is left to the caller, and that is also what lets a forced
// re-application after a device creation get through.
void D3D11Api_Context_IASetInputLayout(win::ID3D11InputLayout* layout) { g_D3D11.context->IASetInputLayout(layout); }
void D3D11Api_Context_IASetPrimitiveTopology(win::UINT topology) { g_D3D11.context->IASetPrimitiveTopology(topology); }
// The three arrays run in parallel with count entries each, and entry i goes to slot firstSlot +
// i. With firstSlot 1 and count 2, the slots 1 and 2 are set and slot 0 keeps its buffer.
void D3D11Api_Context_IASetVertexBuffers(win::UINT firstSlot, win::UINT count, win::ID3D11Buffer* const* buffers,
                                         const win::UINT* strides, const win::UINT* offsets) {
    g_D3D11.context->IASetVertexBuffers(firstSlot, count, buffers, strides, offsets);
}
// The result is passed on as it is. The pointer in mapped may be used only after a success; a map
// that was asked not to wait can fail simply because the GPU still uses the resource.
win::HRESULT D3D11Api_Context_Map(win::ID3D11Resource* resource, win::UINT subresource, win::UINT mapType,
                                  win::UINT flags, win::D3D11_MAPPED_SUBRESOURCE* mapped) {
    return g_D3D11.context->Map(resource, subresource, mapType, flags, mapped);
}
void D3D11Api_Context_OMSetBlendState(win::ID3D11BlendState* state, const float factor[4], win::UINT sampleMask) {
    g_D3D11.context->OMSetBlendState(state, factor, sampleMask);
}
void D3D11Api_Context_OMSetDepthStencilState(win::ID3D11DepthStencilState* state, win::UINT stencilRef) {
    g_D3D11.context->OMSetDepthStencilState(state, stencilRef);
}
// Replaces the whole output set and not just the first count targets: Direct3D 11 unbinds the
// slots beyond count, and a null depth unbinds the depth buffer. A caller that changes only the
// color target has to pass the current depth view again.
void D3D11Api_Context_OMSetRenderTargets(win::UINT count, win::ID3D11RenderTargetView* const* views,
                                         win::ID3D11DepthStencilView* depth) {
    g_D3D11.context->OMSetRenderTargets(count, views, depth);
}
void D3D11Api_Context_PSSetConstantBuffers(win::UINT firstSlot, win::UINT count, win::ID3D11Buffer* const* buffers) {
    g_D3D11.context->PSSetConstantBuffers(firstSlot, count, buffers);
}
void D3D11Api_Context_PSSetSamplers(win::UINT firstSlot, win::UINT count, win::ID3D11SamplerState* const* samplers) {
    g_D3D11.context->PSSetSamplers(firstSlot, count, samplers);
}
void D3D11Api_Context_PSSetShader(win::ID3D11PixelShader* shader, win::ID3D11ClassInstance* const* instances,
                                  win::UINT count) {
    g_D3D11.context->PSSetShader(shader, instances, count);
}
// Direct3D 11 binds null in place of a view whose resource is still bound for output. A texture
// that was just drawn to must therefore leave the output set through
// D3D11Api_Context_OMSetRenderTargets before it is set here.
void D3D11Api_Context_PSSetShaderResources(win::UINT firstSlot, win::UINT count,
                                           win::ID3D11ShaderResourceView* const* views) {
    g_D3D11.context->PSSetShaderResources(firstSlot, count, views);
}
void D3D11Api_Context_RSSetState(win::ID3D11RasterizerState* state) { g_D3D11.context->RSSetState(state); }
void D3D11Api_Context_RSSetViewports(win::UINT count, const win::D3D11_VIEWPORT* viewports) {
    g_D3D11.context->RSSetViewports(count, viewports);
}
// Turns a multisampled source subresource into a single-sample destination. The format is given
// separately because the resources themselves may be typeless, and such a format does not say how
// samples are to be averaged.
void D3D11Api_Context_ResolveSubresource(win::ID3D11Resource* destination, win::UINT destinationSubresource,
                                         win::ID3D11Resource* source, win::UINT sourceSubresource,
                                         win::DXGI_FORMAT format) {
    g_D3D11.context->ResolveSubresource(destination, destinationSubresource, source, sourceSubresource, format);
}

// Direct3D 11 has taken its copy of the data when the call returns, so the caller may reuse or
// free the memory straight away. A null box means the whole subresource.
void D3D11Api_Context_UpdateSubresource(win::ID3D11Resource* resource, win::UINT subresource,
                                        const win::D3D11_BOX* box, const void* data, win::UINT rowPitch,
                                        win::UINT depthPitch) {
    g_D3D11.context->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
}
void D3D11Api_Context_UpdateSubresource_AnyThread(win::ID3D11Resource* resource, win::UINT subresource,
                                                  const win::D3D11_BOX* box, const void* data, win::UINT rowPitch,
                                                  win::UINT depthPitch, int loaderThread) {
    if (!loaderThread) return D3D11Api_Context_UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
    // Only the addresses of the box and the data travel, not the pixels. Both must stay valid and
    // unchanged until the main thread has run the update; the pitches and the subresource index
    // fit into words and go by value.
    Call(D3D11Api_Context_UpdateSubresource_RunOnMainThread,
         {Word(resource), subresource, Word(box), Word(data), rowPitch, depthPitch});
}
intptr_t D3D11Api_Context_UpdateSubresource_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    D3D11Api_Context_UpdateSubresource(Pointer<win::ID3D11Resource>(request, 0),
                                       static_cast<win::UINT>(request->params[1]), Pointer<const win::D3D11_BOX>(request, 2),
                                       Pointer<const void>(request, 3), static_cast<win::UINT>(request->params[4]),
                                       static_cast<win::UINT>(request->params[5]));
    return 0;
}

void D3D11Api_Context_VSSetConstantBuffers(win::UINT firstSlot, win::UINT count, win::ID3D11Buffer* const* buffers) {
    g_D3D11.context->VSSetConstantBuffers(firstSlot, count, buffers);
}
void D3D11Api_Context_VSSetShader(win::ID3D11VertexShader* shader, win::ID3D11ClassInstance* const* instances,
                                  win::UINT count) {
    g_D3D11.context->VSSetShader(shader, instances, count);
}

// ---------------------------------------------------------------------------------------------
// Device

win::HRESULT D3D11Api_Device_CreateBlendState(const win::D3D11_BLEND_DESC* desc, win::ID3D11BlendState** state) {
    // The creation wrappers share this shape: create, let Count look at the result, return the
    // result unchanged. A failure thus reaches the caller with its original code and without a
    // trace in the counters.
    const win::HRESULT result = g_D3D11.device->CreateBlendState(desc, state);
    Count(result, D3D11_OBJECT_BLEND_STATE);
    return result;
}

win::HRESULT D3D11Api_Device_CreateBuffer(const win::D3D11_BUFFER_DESC* desc, const win::D3D11_SUBRESOURCE_DATA* initial,
                                          win::ID3D11Buffer** buffer) {
    const win::HRESULT result = g_D3D11.device->CreateBuffer(desc, initial, buffer);
    Count(result, D3D11_OBJECT_BUFFER);
    return result;
}
// A Direct3D 11 device normally accepts creations from several threads, but the counter behind
// D3D11Api_Device_CreateBuffer does not. Forwarding the whole wrapper keeps the increment on the
// main thread with the creation.
win::HRESULT D3D11Api_Device_CreateBuffer_AnyThread(const win::D3D11_BUFFER_DESC* desc,
                                                    const win::D3D11_SUBRESOURCE_DATA* initial,
                                                    win::ID3D11Buffer** buffer, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreateBuffer(desc, initial, buffer);
    // The HRESULT comes back through a pointer-sized integer. The cast cuts it to its own width
    // again, which keeps the value: a failure such as 0x80004005 may be sign-extended on the way
    // in a 64-bit process, and its low 32 bits are still the same code.
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreateBuffer_RunOnMainThread, {Word(desc), Word(initial), Word(buffer)}));
}
// Word 2 holds the address of the caller's own output variable, so the new buffer is written
// straight into it from the main thread. Only the HRESULT goes back through the return value.
intptr_t D3D11Api_Device_CreateBuffer_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreateBuffer(Pointer<const win::D3D11_BUFFER_DESC>(request, 0),
                                        Pointer<const win::D3D11_SUBRESOURCE_DATA>(request, 1),
                                        Pointer<win::ID3D11Buffer*>(request, 2));
}

win::HRESULT D3D11Api_Device_CreateDepthStencilState(const win::D3D11_DEPTH_STENCIL_DESC* desc,
                                                     win::ID3D11DepthStencilState** state) {
    const win::HRESULT result = g_D3D11.device->CreateDepthStencilState(desc, state);
    Count(result, D3D11_OBJECT_DEPTH_STENCIL_STATE);
    return result;
}

// With a null desc Direct3D 11 derives the view from the resource, which works only if the
// resource has a full format. A depth texture made typeless so that it can also be read in a
// shader needs a desc that names the depth format.
win::HRESULT D3D11Api_Device_CreateDepthStencilView(win::ID3D11Resource* resource,
                                                    const win::D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                    win::ID3D11DepthStencilView** view) {
    const win::HRESULT result = g_D3D11.device->CreateDepthStencilView(resource, desc, view);
    Count(result, D3D11_OBJECT_DEPTH_STENCIL_VIEW);
    return result;
}
win::HRESULT D3D11Api_Device_CreateDepthStencilView_AnyThread(win::ID3D11Resource* resource,
                                                              const win::D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                              win::ID3D11DepthStencilView** view, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreateDepthStencilView(resource, desc, view);
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreateDepthStencilView_RunOnMainThread, {Word(resource), Word(desc), Word(view)}));
}
intptr_t D3D11Api_Device_CreateDepthStencilView_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreateDepthStencilView(Pointer<win::ID3D11Resource>(request, 0),
                                                  Pointer<const win::D3D11_DEPTH_STENCIL_VIEW_DESC>(request, 1),
                                                  Pointer<win::ID3D11DepthStencilView*>(request, 2));
}

// The code must be the bytecode of a vertex shader, because Direct3D 11 checks the elements
// against the shader's input signature. A layout therefore fits only shaders whose inputs match
// that signature.
win::HRESULT D3D11Api_Device_CreateInputLayout(const win::D3D11_INPUT_ELEMENT_DESC* elements, win::UINT count,
                                               const void* code, win::SIZE_T length, win::ID3D11InputLayout** layout) {
    const win::HRESULT result = g_D3D11.device->CreateInputLayout(elements, count, code, length, layout);
    Count(result, D3D11_OBJECT_INPUT_LAYOUT);
    return result;
}

win::HRESULT D3D11Api_Device_CreatePixelShader(const void* code, win::SIZE_T length, win::ID3D11ClassLinkage* linkage,
                                               win::ID3D11PixelShader** shader) {
    const win::HRESULT result = g_D3D11.device->CreatePixelShader(code, length, linkage, shader);
    Count(result, D3D11_OBJECT_PIXEL_SHADER);
    return result;
}
win::HRESULT D3D11Api_Device_CreatePixelShader_AnyThread(const void* code, win::SIZE_T length,
                                                         win::ID3D11ClassLinkage* linkage,
                                                         win::ID3D11PixelShader** shader, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreatePixelShader(code, length, linkage, shader);
    // The length is already an integer as wide as a word, so it goes in without Word, and the
    // main-thread side reads it back without a cast. The bytecode itself is not copied and must
    // stay in memory until the shader has been created.
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreatePixelShader_RunOnMainThread, {Word(code), length, Word(linkage), Word(shader)}));
}
intptr_t D3D11Api_Device_CreatePixelShader_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreatePixelShader(Pointer<const void>(request, 0), request->params[1],
                                             Pointer<win::ID3D11ClassLinkage>(request, 2),
                                             Pointer<win::ID3D11PixelShader*>(request, 3));
}

win::HRESULT D3D11Api_Device_CreateRasterizerState(const win::D3D11_RASTERIZER_DESC* desc,
                                                   win::ID3D11RasterizerState** state) {
    const win::HRESULT result = g_D3D11.device->CreateRasterizerState(desc, state);
    Count(result, D3D11_OBJECT_RASTERIZER_STATE);
    return result;
}

win::HRESULT D3D11Api_Device_CreateRenderTargetView(win::ID3D11Resource* resource,
                                                    const win::D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                    win::ID3D11RenderTargetView** view) {
    const win::HRESULT result = g_D3D11.device->CreateRenderTargetView(resource, desc, view);
    Count(result, D3D11_OBJECT_RENDER_TARGET_VIEW);
    return result;
}
win::HRESULT D3D11Api_Device_CreateRenderTargetView_AnyThread(win::ID3D11Resource* resource,
                                                              const win::D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                              win::ID3D11RenderTargetView** view, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreateRenderTargetView(resource, desc, view);
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreateRenderTargetView_RunOnMainThread, {Word(resource), Word(desc), Word(view)}));
}
intptr_t D3D11Api_Device_CreateRenderTargetView_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreateRenderTargetView(Pointer<win::ID3D11Resource>(request, 0),
                                                  Pointer<const win::D3D11_RENDER_TARGET_VIEW_DESC>(request, 1),
                                                  Pointer<win::ID3D11RenderTargetView*>(request, 2));
}

win::HRESULT D3D11Api_Device_CreateSamplerState(const win::D3D11_SAMPLER_DESC* desc, win::ID3D11SamplerState** state) {
    const win::HRESULT result = g_D3D11.device->CreateSamplerState(desc, state);
    Count(result, D3D11_OBJECT_SAMPLER_STATE);
    return result;
}

// A view holds its own reference to its resource. When the texture is released first, its counter
// drops at once, but its memory stays in use until the view is released too; a counter at 0 does
// not prove that the memory is free.
win::HRESULT D3D11Api_Device_CreateShaderResourceView(win::ID3D11Resource* resource,
                                                      const win::D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                      win::ID3D11ShaderResourceView** view) {
    const win::HRESULT result = g_D3D11.device->CreateShaderResourceView(resource, desc, view);
    Count(result, D3D11_OBJECT_SHADER_RESOURCE_VIEW);
    return result;
}
win::HRESULT D3D11Api_Device_CreateShaderResourceView_AnyThread(win::ID3D11Resource* resource,
                                                                const win::D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                                win::ID3D11ShaderResourceView** view, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreateShaderResourceView(resource, desc, view);
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreateShaderResourceView_RunOnMainThread, {Word(resource), Word(desc), Word(view)}));
}
intptr_t D3D11Api_Device_CreateShaderResourceView_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreateShaderResourceView(Pointer<win::ID3D11Resource>(request, 0),
                                                    Pointer<const win::D3D11_SHADER_RESOURCE_VIEW_DESC>(request, 1),
                                                    Pointer<win::ID3D11ShaderResourceView*>(request, 2));
}

// The initial argument, when not null, is the start of an array with one entry per subresource, in
// other words mip levels times array slices. A texture with 3 levels and 2 slices needs 6 entries.
win::HRESULT D3D11Api_Device_CreateTexture2D(const win::D3D11_TEXTURE2D_DESC* desc,
                                             const win::D3D11_SUBRESOURCE_DATA* initial,
                                             win::ID3D11Texture2D** texture) {
    const win::HRESULT result = g_D3D11.device->CreateTexture2D(desc, initial, texture);
    Count(result, D3D11_OBJECT_TEXTURE2D);
    return result;
}
win::HRESULT D3D11Api_Device_CreateTexture2D_AnyThread(const win::D3D11_TEXTURE2D_DESC* desc,
                                                       const win::D3D11_SUBRESOURCE_DATA* initial,
                                                       win::ID3D11Texture2D** texture, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreateTexture2D(desc, initial, texture);
    // Just the address of the first initial entry is sent, so the whole array and the pixels it
    // points to have to outlive the request along with the desc.
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreateTexture2D_RunOnMainThread, {Word(desc), Word(initial), Word(texture)}));
}
intptr_t D3D11Api_Device_CreateTexture2D_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreateTexture2D(Pointer<const win::D3D11_TEXTURE2D_DESC>(request, 0),
                                           Pointer<const win::D3D11_SUBRESOURCE_DATA>(request, 1),
                                           Pointer<win::ID3D11Texture2D*>(request, 2));
}

win::HRESULT D3D11Api_Device_CreateVertexShader(const void* code, win::SIZE_T length, win::ID3D11ClassLinkage* linkage,
                                                win::ID3D11VertexShader** shader) {
    const win::HRESULT result = g_D3D11.device->CreateVertexShader(code, length, linkage, shader);
    Count(result, D3D11_OBJECT_VERTEX_SHADER);
    return result;
}
win::HRESULT D3D11Api_Device_CreateVertexShader_AnyThread(const void* code, win::SIZE_T length,
                                                          win::ID3D11ClassLinkage* linkage,
                                                          win::ID3D11VertexShader** shader, int loaderThread) {
    if (!loaderThread) return D3D11Api_Device_CreateVertexShader(code, length, linkage, shader);
    return static_cast<win::HRESULT>(
        Call(D3D11Api_Device_CreateVertexShader_RunOnMainThread, {Word(code), length, Word(linkage), Word(shader)}));
}
intptr_t D3D11Api_Device_CreateVertexShader_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_CreateVertexShader(Pointer<const void>(request, 0), request->params[1],
                                              Pointer<win::ID3D11ClassLinkage>(request, 2),
                                              Pointer<win::ID3D11VertexShader*>(request, 3));
}

// Creates nothing, so no counter is touched. The bits in support mean something only when the call
// succeeded.
win::HRESULT D3D11Api_Device_CheckFormatSupport(win::DXGI_FORMAT format, win::UINT* support) {
    return g_D3D11.device->CheckFormatSupport(format, support);
}

namespace {
// Lowers `count` until the format has quality levels at it; with `giveUp` the first miss ends
// the fit. 1: levels found (in `levels`), 0: count 1 reached, -1: given up.
int FitPass(win::DXGI_FORMAT format, int* count, win::UINT* levels, int giveUp) {
    // A count of 1 or less skips the loop: it means no multisampling, which needs no check. The
    // count is changed through the pointer, so the caller sees how far it was lowered.
    while (*count > 1) {
        *levels = 0;
        // Both conditions are needed, since the device can answer S_OK and still report 0 levels
        // for a count it does not offer. The levels are set to 0 before each question so that a
        // failed call cannot leave the value of the previous count behind.
        if (g_D3D11.device->CheckMultisampleQualityLevels(format, static_cast<win::UINT>(*count), levels) == win::S_OK &&
            *levels > 0)
            return 1;
        // Leaves before the decrement, so with giveUp the count still holds the value that was
        // refused.
        if (giveUp) return -1;
        // Steps by 1 and not by halves, so no count is passed over: from 8, with levels only at 4
        // and 2, it asks for 8, 7, 6, 5 and 4 and stops there with 4.
        --*count;
    }
    return 0;
}
}  // namespace

// Runs FitPass for the color format and then for the depth format on the same count, then limits
// the quality to what both passes reported. A count that comes down to 1 is a success with quality
// 0, not an error.
int D3D11Api_Device_FitMultiSampleParams(win::DXGI_FORMAT format, int* count, int* quality, int giveUp) {
    win::UINT colorLevels = 0, depthLevels = 0;
    // The pairs hold the addresses of the two locals, so the levels found in a pass are still
    // there after the loop. The depth pass starts from the count that the color pass left, so it
    // can lower the count further but never raise it.
    for (auto [passFormat, levels] : {std::pair{format, &colorLevels}, std::pair{win::DXGI_FORMAT_D16_UNORM, &depthLevels}}) {
        const int pass = FitPass(passFormat, count, levels, giveUp);
        // Covers two outcomes. With 0 the count is at 1 and there is nothing left to fit, so a
        // second pass is not needed; with -1 the caller wanted no lower count. The quality is 0 in
        // both cases and the pass value becomes the return value.
        if (pass <= 0) {
            *quality = 0;
            return pass;
        }
    }
    // Reached only when both passes found at least 1 level, so the result is never negative. Valid
    // qualities run from 0 to levels - 1: with 5 color levels and 3 depth levels the highest is 2,
    // a requested 4 becomes 2 and a requested 1 stays.
    const int most = static_cast<int>(colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
    if (*quality > most) *quality = most;
    return 0;
}
void D3D11Api_Device_FitMultiSampleParams_AnyThread(win::DXGI_FORMAT format, int* count, int* quality, int giveUp,
                                                    int loaderThread) {
    if (!loaderThread) {
        // The direct function returns an int and this one nothing, so the call and the return are
        // two statements. Callers of this form read the outcome from count and quality.
        D3D11Api_Device_FitMultiSampleParams(format, count, quality, giveUp);
        return;
    }
    // The count and the quality go by address because they are both input and output; the main
    // thread changes the caller's variables directly. The signed giveUp is cast because braces do
    // not accept a narrowing conversion to an unsigned word.
    Call(D3D11Api_Device_FitMultiSampleParams_RunOnMainThread,
         {format, Word(count), Word(quality), static_cast<uintptr_t>(giveUp)});
}
intptr_t D3D11Api_Device_FitMultiSampleParams_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Device_FitMultiSampleParams(static_cast<win::DXGI_FORMAT>(request->params[0]),
                                                Pointer<int>(request, 1), Pointer<int>(request, 2),
                                                static_cast<int>(request->params[3]));
}

int D3D11Api_Device_Exists() { return g_D3D11.device ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// Releases

win::ULONG D3D11Api_BlendState_Release(win::ID3D11BlendState* state) {
    return CountedRelease(state, D3D11_OBJECT_BLEND_STATE);
}
// Expects a reference obtained from D3D11Api_Device_CreateBuffer. The caller's pointer is not
// cleared here or in the other counted releases, so the caller has to set it to null if it may be
// looked at again.
win::ULONG D3D11Api_Buffer_Release(win::ID3D11Buffer* buffer) { return CountedRelease(buffer, D3D11_OBJECT_BUFFER); }
win::ULONG D3D11Api_DepthStencilState_Release(win::ID3D11DepthStencilState* state) {
    return CountedRelease(state, D3D11_OBJECT_DEPTH_STENCIL_STATE);
}
win::ULONG D3D11Api_DepthStencilView_Release(win::ID3D11DepthStencilView* view) {
    return CountedRelease(view, D3D11_OBJECT_DEPTH_STENCIL_VIEW);
}
void D3D11Api_DepthStencilView_Release_AnyThread(win::ID3D11DepthStencilView* view, int loaderThread) {
    if (!loaderThread) {
        D3D11Api_DepthStencilView_Release(view);
        return;
    }
    // The counter is lowered on the main thread inside the direct release, not here, so it changes
    // exactly once whichever path is taken.
    Call(D3D11Api_DepthStencilView_Release_RunOnMainThread, {Word(view)});
}
intptr_t D3D11Api_DepthStencilView_Release_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_DepthStencilView_Release(Pointer<win::ID3D11DepthStencilView>(request, 0));
}
win::ULONG D3D11Api_InputLayout_Release(win::ID3D11InputLayout* layout) {
    return CountedRelease(layout, D3D11_OBJECT_INPUT_LAYOUT);
}
win::ULONG D3D11Api_PixelShader_Release(win::ID3D11PixelShader* shader) {
    return CountedRelease(shader, D3D11_OBJECT_PIXEL_SHADER);
}
win::ULONG D3D11Api_PixelShader_Release_AnyThread(win::ID3D11PixelShader* shader, int loaderThread) {
    if (!loaderThread) return D3D11Api_PixelShader_Release(shader);
    // Unlike the other forwarded releases, this one passes the remaining reference count back to
    // the caller, so it depends on the return value of Call.
    return static_cast<win::ULONG>(Call(D3D11Api_PixelShader_Release_RunOnMainThread, {Word(shader)}));
}
intptr_t D3D11Api_PixelShader_Release_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_PixelShader_Release(Pointer<win::ID3D11PixelShader>(request, 0));
}
win::ULONG D3D11Api_RasterizerState_Release(win::ID3D11RasterizerState* state) {
    return CountedRelease(state, D3D11_OBJECT_RASTERIZER_STATE);
}
win::ULONG D3D11Api_RenderTargetView_Release(win::ID3D11RenderTargetView* view) {
    return CountedRelease(view, D3D11_OBJECT_RENDER_TARGET_VIEW);
}
win::ULONG D3D11Api_SamplerState_Release(win::ID3D11SamplerState* state) {
    return CountedRelease(state, D3D11_OBJECT_SAMPLER_STATE);
}
win::ULONG D3D11Api_ShaderResourceView_Release(win::ID3D11ShaderResourceView* view) {
    return CountedRelease(view, D3D11_OBJECT_SHADER_RESOURCE_VIEW);
}
// Takes textures from D3D11Api_Device_CreateTexture2D as well as swap-chain buffers from
// DXGIApi_SwapChain_GetBuffer, since both raise the same counter.
win::ULONG D3D11Api_Texture2D_Release(win::ID3D11Texture2D* texture) {
    return CountedRelease(texture, D3D11_OBJECT_TEXTURE2D);
}
void D3D11Api_Texture2D_Release_AnyThread(win::ID3D11Texture2D* texture, int loaderThread) {
    if (!loaderThread) {
        D3D11Api_Texture2D_Release(texture);
        return;
    }
    Call(D3D11Api_Texture2D_Release_RunOnMainThread, {Word(texture)});
}
intptr_t D3D11Api_Texture2D_Release_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_Texture2D_Release(Pointer<win::ID3D11Texture2D>(request, 0));
}
win::ULONG D3D11Api_VertexShader_Release(win::ID3D11VertexShader* shader) {
    return CountedRelease(shader, D3D11_OBJECT_VERTEX_SHADER);
}
void D3D11Api_VertexShader_Release_AnyThread(win::ID3D11VertexShader* shader, int loaderThread) {
    if (!loaderThread) {
        D3D11Api_VertexShader_Release(shader);
        return;
    }
    Call(D3D11Api_VertexShader_Release_RunOnMainThread, {Word(shader)});
}
intptr_t D3D11Api_VertexShader_Release_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D11Api_VertexShader_Release(Pointer<win::ID3D11VertexShader>(request, 0));
}
// Reads the description of the existing texture, which can differ from the one it was created
// with: a texture requested with 0 mip levels reports the number it really has. No reference is
// taken and no counter changes.
void D3D11Api_Texture2D_GetDesc(win::ID3D11Texture2D* texture, win::D3D11_TEXTURE2D_DESC* desc) {
    texture->GetDesc(desc);
}

// ---------------------------------------------------------------------------------------------
// DXGI

win::HRESULT DXGIApi_Adapter_EnumOutputs(win::IDXGIAdapter* adapter, win::UINT index, win::IDXGIOutput** output) {
    return adapter->EnumOutputs(index, output);
}
win::HRESULT DXGIApi_Adapter_GetDesc(win::IDXGIAdapter* adapter, win::DXGI_ADAPTER_DESC* desc) {
    return adapter->GetDesc(desc);
}
// An index past the last adapter gives DXGI_ERROR_NOT_FOUND, which is the normal end of a walk
// that starts at 0. Each adapter received is a new reference that the caller releases through
// DirectXApi_Object_Release.
win::HRESULT DXGIApi_Factory_EnumAdapters(win::UINT index, win::IDXGIAdapter** adapter) {
    return g_D3D11.factory->EnumAdapters(index, adapter);
}
win::HRESULT DXGIApi_Factory_CreateSwapChain(win::DXGI_SWAP_CHAIN_DESC* desc, win::IDXGISwapChain** swapChain) {
    // For Direct3D 11 the first argument of DXGI's CreateSwapChain is the device, so both the
    // factory and the device must exist by now.
    return g_D3D11.factory->CreateSwapChain(g_D3D11.device, desc, swapChain);
}
win::HRESULT DXGIApi_Factory_MakeWindowAssociation(win::HWND window, win::UINT flags) {
    return g_D3D11.factory->MakeWindowAssociation(window, flags);
}
win::HRESULT DXGIApi_Output_GetDesc(win::IDXGIOutput* output, win::DXGI_OUTPUT_DESC* desc) {
    return output->GetDesc(desc);
}
win::HRESULT DXGIApi_Output_WaitForVBlank(win::IDXGIOutput* output) { return output->WaitForVBlank(); }
win::HRESULT DXGIApi_SwapChain_GetBuffer(win::IDXGISwapChain* swapChain, win::UINT index, win::REFIID iid,
                                         void** buffer) {
    const win::HRESULT result = swapChain->GetBuffer(index, iid, buffer);
    // Counted as a 2D texture without looking at iid, so the caller should ask for a 2D texture
    // interface and release it with D3D11Api_Texture2D_Release to keep the counter balanced.
    Count(result, D3D11_OBJECT_TEXTURE2D);
    return result;
}
win::HRESULT DXGIApi_SwapChain_GetContainingOutput(win::IDXGISwapChain* swapChain, win::IDXGIOutput** output) {
    return swapChain->GetContainingOutput(output);
}
// Nothing is handled here: the code for a removed or reset device arrives as an ordinary return
// value, and the caller has to notice it to start a rebuild.
win::HRESULT DXGIApi_SwapChain_Present(win::IDXGISwapChain* swapChain, win::UINT syncInterval, win::UINT flags) {
    return swapChain->Present(syncInterval, flags);
}
// DXGI refuses to resize while references to the old buffers exist. The texture from
// DXGIApi_SwapChain_GetBuffer and the views made on it must be released first and fetched and made
// again afterwards.
win::HRESULT DXGIApi_SwapChain_ResizeBuffers(win::IDXGISwapChain* swapChain, win::UINT count, win::UINT width,
                                             win::UINT height, win::DXGI_FORMAT format, win::UINT flags) {
    return swapChain->ResizeBuffers(count, width, height, format, flags);
}
// Changes only the swap chain; g_D3D11.fullscreenState is not updated here. DXGI accepts a target
// output only when going to full screen, so it has to be null on the way back to a window.
win::HRESULT DXGIApi_SwapChain_SetFullscreenState(win::IDXGISwapChain* swapChain, win::BOOL fullscreen,
                                                  win::IDXGIOutput* target) {
    return swapChain->SetFullscreenState(fullscreen, target);
}
int DXGIApi_Factory_Exists() { return g_D3D11.factory ? 1 : 0; }
int DXGIApi_Factory_Release() {
    // The test and the reset to null make a second call harmless, and from then on
    // DXGIApi_Factory_Exists answers 0. The factory has no counter, so none is lowered.
    if (g_D3D11.factory) {
        g_D3D11.factory->Release();
        g_D3D11.factory = nullptr;
    }
    return 0;
}
win::HRESULT DirectXApi_Object_GetDesc(win::IDXGISwapChain* swapChain, win::DXGI_SWAP_CHAIN_DESC* desc) {
    return swapChain->GetDesc(desc);
}
// Leaves the counters alone. An object from a counting wrapper released here would be gone but
// still show up in D3D11Api_LogLiveObjectCounts.
win::ULONG DirectXApi_Object_Release(win::IUnknown* object) { return object->Release(); }

}  // namespace Kovra
