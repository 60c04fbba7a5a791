// One-call wrappers of the Direct3D 9 methods the Direct3D 9 renderer calls, on the globals of
// D3D9_DEVICE_STATE read at the moment of the call, with the loader-thread forms of the calls a
// loading worker may make. They add no checks: callers test for the device first.
#include <algorithm>
#include <initializer_list>

#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/MainCallWords.h"
#include "Main/Windows/Window.h"

namespace Kovra {

namespace {
using main_call::Call;
using main_call::Pointer;
using main_call::Word;
}  // namespace

// ---------------------------------------------------------------------------------------------
// IDirect3D9

win::HRESULT D3D9Api_D3DObject_CheckDeviceFormat(win::UINT adapter, win::D3DDEVTYPE type, win::D3DFORMAT adapterFormat,
                                                 win::DWORD usage, win::D3DRESOURCETYPE resource,
                                                 win::D3DFORMAT format) {
    // Result codes pass through unchanged, so a negative value means the combination is refused.
    // The query goes to the Direct3D object and needs no device, which lets it run while the
    // formats for a device are still being chosen.
    return g_D3D9.direct3D->CheckDeviceFormat(adapter, type, adapterFormat, usage, resource, format);
}

// Two formats that are each supported can still be unusable together, so the pairing of colour
// target and depth buffer has its own query. The adapter format is the display mode's format, the
// target format is that of the surface drawn to.
win::HRESULT D3D9Api_D3DObject_CheckDepthStencilMatch(win::UINT adapter, win::D3DDEVTYPE type,
                                                      win::D3DFORMAT adapterFormat, win::D3DFORMAT targetFormat,
                                                      win::D3DFORMAT depthFormat) {
    return g_D3D9.direct3D->CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat);
}

// The identifier is storage owned by the caller and is filled in place. It holds meaningful data
// only when the result is not negative.
win::HRESULT D3D9Api_D3DObject_GetAdapterIdentifier(win::UINT adapter, win::DWORD flags,
                                                    win::D3DADAPTER_IDENTIFIER9* identifier) {
    return g_D3D9.direct3D->GetAdapterIdentifier(adapter, flags, identifier);
}

// Gives a monitor handle instead of a result code, so the sign test used on the other wrappers
// does not apply here.
win::HMONITOR D3D9Api_D3DObject_GetAdapterMonitor(win::UINT adapter) {
    return g_D3D9.direct3D->GetAdapterMonitor(adapter);
}

// Asks the Direct3D object, so the capabilities can be read before a device is created.
// D3D9Api_Device_GetDeviceCaps asks the existing device instead.
win::HRESULT D3D9Api_D3DObject_GetDeviceCaps(win::UINT adapter, win::D3DDEVTYPE type, win::D3DCAPS9* caps) {
    return g_D3D9.direct3D->GetDeviceCaps(adapter, type, caps);
}

// Lowers *type in place until the colour format accepts it, then goes on from that type for the
// D16 depth format, and last limits *quality to what was reported. Both pointers are input and
// output. With giveUp equal to 1 the first refusal ends the search with -1 and quality 0; with any
// other value the function returns 0, possibly with type 0, which means no multisampling.
int D3D9Api_D3DObject_FitMultiSampleParams(win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE* type, win::DWORD* quality,
                                           int giveUp) {
    // Support can differ between windowed and full-screen use. The mode is read once so that both
    // passes ask about the same one.
    const win::BOOL windowed = Window_IsWindowed();
    // Lowers the type until the format accepts it, and the same for the depth format.
    auto fit = [&](win::D3DFORMAT checked, win::DWORD* levels) {
        // A negative result is a refusal, and each turn asks again with the type the last turn
        // left. If 4 and 3 are refused and 2 is accepted, *type goes 4, 3, 2 and the loop ends
        // with levels holding the quality level count for 2. The question is put for adapter 0 and
        // the hardware device.
        while (g_D3D9.direct3D->CheckDeviceMultiSampleType(0, win::D3DDEVTYPE_HAL, checked, windowed, *type, levels) <
               0) {
            // This test comes before the test for type 0, so in this mode even a refusal of type 0
            // is reported as -1. *type keeps the refused value; the quality is the one thing
            // reset.
            if (giveUp == 1) {
                *quality = 0;
                return -1;
            }
            // Type 0 is the bottom of the range. Without this stop the decrement would leave the
            // valid types, and the loop might not end. The fit then counts as successful, with
            // multisampling off.
            if (*type == 0) break;
            // Goes down one value at a time, so no type between the requested one and the result
            // is skipped. That includes 1, the non-maskable type, which is tried after 2.
            --*type;
        }
        // Reached by acceptance and by running down to type 0 alike, so the caller has to look at
        // *type to tell the two apart.
        return 0;
    };
    // Starting from 0 makes a count that was never written fail the test for at least one level
    // further down, which leaves the requested quality as it was.
    win::DWORD colorLevels = 0, depthLevels = 0;
    // The lambda returns a negative value just in the giveUp mode, and it has already set the
    // quality to 0 by then.
    if (fit(format, &colorLevels) < 0) return -1;
    // Without multisampling a quality level has no meaning, so it is zeroed. The depth format need
    // not be asked, because there is no lower type it could ask for.
    if (*type == 0) {
        *quality = 0;
        return 0;
    }
    // Starts from the type the colour pass settled on, so the depth pass can lower the type
    // further but never raise it. Colour and depth surfaces used together need the same
    // multisample type, which is why one *type serves both passes.
    if (fit(win::D3DFMT_D16, &depthLevels) < 0) return -1;
    if (*type == 0) {
        *quality = 0;
    } else {
        // The two formats may offer different numbers of quality levels. The smaller count is the
        // limit, since one quality value is handed back for both.
        const win::DWORD levels = std::min(colorLevels, depthLevels);
        // Quality values run from 0 to the count minus 1. With counts 3 and 2 the limit is 1: a
        // requested 5 becomes 1, a requested 0 stays 0. The test for at least one level comes
        // first because the count is unsigned, and 0 - 1 would wrap round to a huge limit.
        if (levels >= 1 && levels - 1 < *quality) *quality = levels - 1;
    }
    // The caller finds the outcome in *type and *quality. A return of 0 does not promise that
    // multisampling is still on.
    return 0;
}

// The pattern of the _AnyThread functions that forward to a plain wrapper: loaderThread 0 calls it
// directly, any other value packs the arguments into words and has the matching _RunOnMainThread
// function make the call. The flag is the caller's statement about its own thread; nothing here
// checks which thread is running.
int D3D9Api_D3DObject_FitMultiSampleParams_AnyThread(win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE* type,
                                                     win::DWORD* quality, int giveUp, int loaderThread) {
    if (!loaderThread) return D3D9Api_D3DObject_FitMultiSampleParams(format, type, quality, giveUp);
    // The pointers travel as addresses, so the handler changes the worker's own type and quality
    // variables. They have to stay alive until Call returns with the result.
    return static_cast<int>(
        Call(D3D9Api_D3DObject_FitMultiSampleParams_RunOnMainThread,
             {static_cast<uintptr_t>(format), Word(type), Word(quality), static_cast<uintptr_t>(giveUp)}));
}

// Unpacks by position: 0 format, 1 type, 2 quality, 3 giveUp. The order has to match the list
// built in the _AnyThread function, because the words carry no type information and the compiler
// would not notice a swap.
intptr_t D3D9Api_D3DObject_FitMultiSampleParams_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_D3DObject_FitMultiSampleParams(
        static_cast<win::D3DFORMAT>(request->params[0]), Pointer<win::D3DMULTISAMPLE_TYPE>(request, 1),
        Pointer<win::DWORD>(request, 2), static_cast<int>(request->params[3]));
}

// Tests the Direct3D object, not the device. The object can exist while there is no device, so a
// non-zero answer does not allow the device wrappers to be called.
int D3D9Api_D3DObject_Exists() { return g_D3D9.direct3D ? 1 : 0; }
// Non-zero when the extended interface pointer is set as well. D3D9Api_D3DObject_Release clears
// both pointers, so this turns to 0 together with D3D9Api_D3DObject_Exists.
int D3D9Api_D3DObject_IsEx() { return g_D3D9.direct3DEx ? 1 : 0; }

// Gives up the renderer's reference to the Direct3D object and returns the reference count that is
// left.
win::ULONG D3D9Api_D3DObject_Release() {
    // Makes a second call harmless: once the pointer is cleared there is nothing to release and
    // the answer is 0.
    if (!g_D3D9.direct3D) return 0;
    const win::ULONG left = g_D3D9.direct3D->Release();
    // Cleared even when the returned count is not 0, since the renderer's own reference is gone
    // and the pointer must not be used again through this state.
    g_D3D9.direct3D = nullptr;
    // No separate Release is made for the extended pointer. It is only forgotten, so whoever sets
    // it must not expect a reference of its own to be dropped here.
    g_D3D9.direct3DEx = nullptr;
    return left;
}

// ---------------------------------------------------------------------------------------------
// IDirect3DDevice9, main thread

win::HRESULT D3D9Api_Device_BeginScene() { return g_D3D9.device->BeginScene(); }
// Closes the scene opened by BeginScene. The two have to alternate, and the batch code follows the
// open scene in g_D3D9.sceneOpen. This wrapper does not touch that flag, so the caller has to keep
// it in step.
win::HRESULT D3D9Api_Device_EndScene() { return g_D3D9.device->EndScene(); }
// A count of 0 with null rects clears the whole viewport. The flags choose which of colour, depth
// and stencil are cleared, and the values for parts that are not chosen are ignored.
win::HRESULT D3D9Api_Device_Clear(win::DWORD count, const win::D3DRECT* rects, win::DWORD flags, win::DWORD color,
                                  float z, win::DWORD stencil) {
    return g_D3D9.device->Clear(count, rects, flags, color, z, stencil);
}
// On success the surface comes with a reference of its own, which the caller has to release. A
// back buffer reference still held makes a later device reset fail.
win::HRESULT D3D9Api_Device_GetBackBuffer(win::UINT swapChain, win::UINT index, win::UINT type,
                                          win::IDirect3DSurface9** surface) {
    return g_D3D9.device->GetBackBuffer(swapChain, index, type, surface);
}
// As with the back buffer, a successful call adds a reference for the caller to release. When no
// depth surface is attached the call fails, so the result has to be tested before the pointer is
// used.
win::HRESULT D3D9Api_Device_GetDepthStencilSurface(win::IDirect3DSurface9** surface) {
    return g_D3D9.device->GetDepthStencilSurface(surface);
}
win::HRESULT D3D9Api_Device_GetDeviceCaps(win::D3DCAPS9* caps) { return g_D3D9.device->GetDeviceCaps(caps); }
// Copies from video memory to a system-memory surface of the same size and format. The processor
// has to wait for the drawing queued before it, so frequent calls are slow.
win::HRESULT D3D9Api_Device_GetRenderTargetData(win::IDirect3DSurface9* target, win::IDirect3DSurface9* destination) {
    return g_D3D9.device->GetRenderTargetData(target, destination);
}
// Reports whether the device can be used, is lost, or is lost but ready to be reset. These are
// different negative codes, so a caller that wants to recover has to compare the value and not
// just its sign.
win::HRESULT D3D9Api_Device_TestCooperativeLevel() { return g_D3D9.device->TestCooperativeLevel(); }
// Null detaches the depth buffer. The device holds its own reference to an attached surface, so
// the caller may release its reference afterwards.
win::HRESULT D3D9Api_Device_SetDepthStencilSurface(win::IDirect3DSurface9* surface) {
    return g_D3D9.device->SetDepthStencilSurface(surface);
}
win::HRESULT D3D9Api_Device_SetRenderState(win::D3DRENDERSTATETYPE state, win::DWORD value) {
    return g_D3D9.device->SetRenderState(state, value);
}
// Setting target 0 also resets the viewport to the full size of the new target, so a viewport that
// should differ has to be set after this call, not before it.
win::HRESULT D3D9Api_Device_SetRenderTarget(win::DWORD index, win::IDirect3DSurface9* surface) {
    return g_D3D9.device->SetRenderTarget(index, surface);
}
// Goes straight to the device. Any record kept elsewhere of the current sampler settings is not
// updated by this call.
win::HRESULT D3D9Api_Device_SetSamplerState(win::DWORD sampler, win::D3DSAMPLERSTATETYPE type, win::DWORD value) {
    return g_D3D9.device->SetSamplerState(sampler, type, value);
}
win::HRESULT D3D9Api_Device_SetViewport(const win::D3DVIEWPORT9* viewport) {
    return g_D3D9.device->SetViewport(viewport);
}
win::HRESULT D3D9Api_Device_SetTextureStageState(win::DWORD stage, win::D3DTEXTURESTAGESTATETYPE type, win::DWORD value) {
    return g_D3D9.device->SetTextureStageState(stage, type, value);
}
win::HRESULT D3D9Api_Device_SetMaterial(const win::D3DMATERIAL9* material) { return g_D3D9.device->SetMaterial(material); }
// Null unbinds the stage. The device keeps a reference to a bound texture, so a texture that is
// still bound is not destroyed by the caller's last Release.
win::HRESULT D3D9Api_Device_SetTexture(win::DWORD stage, win::IDirect3DTexture9* texture) {
    return g_D3D9.device->SetTexture(stage, texture);
}
// Selects the vertex layout by format code and replaces a vertex declaration set earlier; the last
// of the two calls decides the layout.
win::HRESULT D3D9Api_Device_SetFVF(win::DWORD fvf) { return g_D3D9.device->SetFVF(fvf); }
// The count is in primitives, not vertices: six triangle-list vertices are 2. The vertex memory is
// read during the call, which is why the batch can refill its array right after a flush.
// Afterwards stream 0 is unset, so a vertex buffer bound there has to be bound again.
win::HRESULT D3D9Api_Device_DrawPrimitiveUP(win::D3DPRIMITIVETYPE type, win::UINT primitives, const void* vertices,
                                            win::UINT stride) {
    return g_D3D9.device->DrawPrimitiveUP(type, primitives, vertices, stride);
}
// Indices and vertices both come from the caller's memory, and the format says whether an index
// has 16 or 32 bits. Like the form without indices it leaves stream 0 unset, and the index buffer
// binding is lost too.
win::HRESULT D3D9Api_Device_DrawIndexedPrimitiveUP(win::D3DPRIMITIVETYPE type, win::UINT minIndex, win::UINT vertices,
                                                   win::UINT primitives, const void* indices, win::D3DFORMAT format,
                                                   const void* vertexData, win::UINT stride) {
    return g_D3D9.device->DrawIndexedPrimitiveUP(type, minIndex, vertices, primitives, indices, format, vertexData,
                                                 stride);
}
// Null switches back to the fixed pixel stages.
win::HRESULT D3D9Api_Device_SetPixelShader(win::IDirect3DPixelShader9* shader) {
    return g_D3D9.device->SetPixelShader(shader);
}
// The new shader starts with one reference that belongs to the caller. The device reads the length
// from the code itself, so the token stream has to be complete with its end mark.
win::HRESULT D3D9Api_Device_CreatePixelShader(const win::DWORD* code, win::IDirect3DPixelShader9** shader) {
    return g_D3D9.device->CreatePixelShader(code, shader);
}
// A size of 0 or less gives 0 without the code pointer being used, so null is accepted in that
// case. The test before the cast also keeps a negative size from turning into a huge unsigned one.
win::UINT D3D9Api_ShaderCode_GetSize(const win::DWORD* code, int size) {
    return size > 0 ? win::D3DXGetShaderSize(code, static_cast<win::UINT>(size)) : 0;
}
// The count is in registers of four floats each: first 4 and count 3 read 12 floats and fill
// registers 4 to 6. Passing the number of floats would read past the end of the array.
win::HRESULT D3D9Api_Device_SetVertexShaderConstantF(win::UINT first, const float* values, win::UINT count) {
    return g_D3D9.device->SetVertexShaderConstantF(first, values, count);
}
// Integer registers also hold four values each, so the array needs 4 x count ints.
win::HRESULT D3D9Api_Device_SetVertexShaderConstantI(win::UINT first, const int* values, win::UINT count) {
    return g_D3D9.device->SetVertexShaderConstantI(first, values, count);
}
// Boolean registers hold a single value, unlike the float and integer ones, so here the count
// equals the number of array elements.
win::HRESULT D3D9Api_Device_SetVertexShaderConstantB(win::UINT first, const win::BOOL* values, win::UINT count) {
    return g_D3D9.device->SetVertexShaderConstantB(first, values, count);
}
// Pixel and vertex shader constants are separate register sets; setting register 0 here leaves the
// vertex shader's register 0 alone. The counting by four is the same.
win::HRESULT D3D9Api_Device_SetPixelShaderConstantF(win::UINT first, const float* values, win::UINT count) {
    return g_D3D9.device->SetPixelShaderConstantF(first, values, count);
}
win::HRESULT D3D9Api_Device_SetPixelShaderConstantI(win::UINT first, const int* values, win::UINT count) {
    return g_D3D9.device->SetPixelShaderConstantI(first, values, count);
}
// One BOOL per register, as in the vertex shader form.
win::HRESULT D3D9Api_Device_SetPixelShaderConstantB(win::UINT first, const win::BOOL* values, win::UINT count) {
    return g_D3D9.device->SetPixelShaderConstantB(first, values, count);
}
win::HRESULT D3D9Api_Device_GetMaterial(win::D3DMATERIAL9* material) { return g_D3D9.device->GetMaterial(material); }
// Defines the light's properties without switching it on; D3D9Api_Device_LightEnable does that for
// the same index.
win::HRESULT D3D9Api_Device_SetLight(win::DWORD index, const win::D3DLIGHT9* light) {
    return g_D3D9.device->SetLight(index, light);
}
win::HRESULT D3D9Api_Device_LightEnable(win::DWORD index, win::BOOL enable) {
    return g_D3D9.device->LightEnable(index, enable);
}
win::HRESULT D3D9Api_Device_SetTransform(win::D3DTRANSFORMSTATETYPE state, const win::D3DMATRIX* matrix) {
    return g_D3D9.device->SetTransform(state, matrix);
}
// The rectangle has no effect until the scissor test render state is switched on.
win::HRESULT D3D9Api_Device_SetScissorRect(const win::RECT* rect) { return g_D3D9.device->SetScissorRect(rect); }
// A null rectangle stands for the whole surface, on either side. When the two sizes differ the
// filter decides how the pixels are scaled.
win::HRESULT D3D9Api_Device_StretchRect(win::IDirect3DSurface9* source, const win::RECT* sourceRect,
                                        win::IDirect3DSurface9* destination, const win::RECT* destinationRect,
                                        win::D3DTEXTUREFILTERTYPE filter) {
    return g_D3D9.device->StretchRect(source, sourceRect, destination, destinationRect, filter);
}

// ---------------------------------------------------------------------------------------------
// Drawing

win::HRESULT D3D9Api_Device_SetVertexDeclaration(win::IDirect3DVertexDeclaration9* declaration) {
    // Takes the place of a format code set with SetFVF. Code that switches between the two has to
    // set its own layout again before drawing.
    return g_D3D9.device->SetVertexDeclaration(declaration);
}
// The element array has to finish with the D3DDECL_END entry, since no count is passed. The caller
// owns the reference of the new declaration.
win::HRESULT D3D9Api_Device_CreateVertexDeclaration(const win::D3DVERTEXELEMENT9* elements,
                                                    win::IDirect3DVertexDeclaration9** declaration) {
    return g_D3D9.device->CreateVertexDeclaration(elements, declaration);
}
// Offset and stride are in bytes, and the stride has to fit the vertex layout in use when the draw
// is made. Null unbinds the stream.
win::HRESULT D3D9Api_Device_SetStreamSource(win::UINT stream, win::IDirect3DVertexBuffer9* buffer, win::UINT offset,
                                            win::UINT stride) {
    return g_D3D9.device->SetStreamSource(stream, buffer, offset, stride);
}
win::HRESULT D3D9Api_Device_SetIndices(win::IDirect3DIndexBuffer9* buffer) { return g_D3D9.device->SetIndices(buffer); }
// Null returns vertex processing to the fixed pipeline, which the transforms, lights and material
// set above belong to.
win::HRESULT D3D9Api_Device_SetVertexShader(win::IDirect3DVertexShader9* shader) {
    return g_D3D9.device->SetVertexShader(shader);
}
// Dialog boxes over a full-screen device are a Windows matter: the call is kept and succeeds.
win::HRESULT D3D9Api_Device_SetDialogBoxMode(win::BOOL) { return win::S_OK; }

// The caller gets the new shader's one reference and has to release it.
win::HRESULT D3D9Api_Device_CreateVertexShader(const win::DWORD* code, win::IDirect3DVertexShader9** shader) {
    return g_D3D9.device->CreateVertexShader(code, shader);
}
// Creation is sent to the main thread for a loading worker; binding with
// D3D9Api_Device_SetVertexShader has no such form in this group.
win::HRESULT D3D9Api_Device_CreateVertexShader_AnyThread(const win::DWORD* code, win::IDirect3DVertexShader9** shader,
                                                         int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_CreateVertexShader(code, shader);
    // The result crosses as a pointer-sized integer. Casting it back keeps the sign, so a negative
    // failure code is still negative for the worker.
    return static_cast<win::HRESULT>(Call(D3D9Api_Device_CreateVertexShader_RunOnMainThread, {Word(code), Word(shader)}));
}
// Word 1 is the address of the worker's shader pointer, hence the extra star in the template
// argument: the new shader is written straight into that variable.
intptr_t D3D9Api_Device_CreateVertexShader_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateVertexShader(Pointer<const win::DWORD>(request, 0),
                                             Pointer<win::IDirect3DVertexShader9*>(request, 1));
}
// The code array is passed by address and not copied here, so the worker has to keep it in memory
// until the call is back.
win::HRESULT D3D9Api_Device_CreatePixelShader_AnyThread(const win::DWORD* code, win::IDirect3DPixelShader9** shader,
                                                        int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_CreatePixelShader(code, shader);
    return static_cast<win::HRESULT>(Call(D3D9Api_Device_CreatePixelShader_RunOnMainThread, {Word(code), Word(shader)}));
}
// Reads the same two words as the vertex shader handler: 0 is the code and 1 the place for the new
// shader.
intptr_t D3D9Api_Device_CreatePixelShader_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreatePixelShader(Pointer<const win::DWORD>(request, 0),
                                            Pointer<win::IDirect3DPixelShader9*>(request, 1));
}

// Unlike the shader functions this one tests for the device itself and reduces the outcome to 0 or
// -1. There is no plain wrapper beneath it, so both threads pass through this one body.
int D3D9Api_Device_CreateVertexBuffer_AnyThread(win::UINT length, win::DWORD usage, win::DWORD fvf, win::D3DPOOL pool,
                                                win::IDirect3DVertexBuffer9** buffer, int loaderThread) {
    if (loaderThread)
        return static_cast<int>(Call(D3D9Api_Device_CreateVertexBuffer_RunOnMainThread,
                                     {static_cast<uintptr_t>(length), static_cast<uintptr_t>(usage),
                                      static_cast<uintptr_t>(fvf), static_cast<uintptr_t>(pool), Word(buffer)}));
    // Comes after the hand-over, so for a worker the test is made by the main thread just before
    // the device is used, not earlier on the worker's side.
    if (!g_D3D9.device) return -1;
    // Any negative code becomes -1, so the caller can't learn the reason, for example a lost
    // device as against lack of memory. The null is the shared handle, which is not used.
    return g_D3D9.device->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr) < 0 ? -1 : 0;
}
// Enters the same function with loaderThread 0, which takes the direct path. Passing 1 would pack
// the request again instead of creating the buffer.
intptr_t D3D9Api_Device_CreateVertexBuffer_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateVertexBuffer_AnyThread(
        static_cast<win::UINT>(request->params[0]), static_cast<win::DWORD>(request->params[1]),
        static_cast<win::DWORD>(request->params[2]), static_cast<win::D3DPOOL>(request->params[3]),
        Pointer<win::IDirect3DVertexBuffer9*>(request, 4), 0);
}
// The index counterpart of the vertex buffer function, with an index format in the place of the
// vertex format. The length is still in bytes: 100 indices of 16 bits need 200.
int D3D9Api_Device_CreateIndexBuffer_AnyThread(win::UINT length, win::DWORD usage, win::D3DFORMAT format,
                                               win::D3DPOOL pool, win::IDirect3DIndexBuffer9** buffer,
                                               int loaderThread) {
    if (loaderThread)
        return static_cast<int>(Call(D3D9Api_Device_CreateIndexBuffer_RunOnMainThread,
                                     {static_cast<uintptr_t>(length), static_cast<uintptr_t>(usage),
                                      static_cast<uintptr_t>(format), static_cast<uintptr_t>(pool), Word(buffer)}));
    // Without a device *buffer is not written, so the caller has to go by the return value and not
    // by the pointer.
    if (!g_D3D9.device) return -1;
    return g_D3D9.device->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr) < 0 ? -1 : 0;
}
// Words 0 to 3 are values and word 4 is the address of the caller's buffer pointer. The final 0
// selects the direct path.
intptr_t D3D9Api_Device_CreateIndexBuffer_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateIndexBuffer_AnyThread(
        static_cast<win::UINT>(request->params[0]), static_cast<win::DWORD>(request->params[1]),
        static_cast<win::D3DFORMAT>(request->params[2]), static_cast<win::D3DPOOL>(request->params[3]),
        Pointer<win::IDirect3DIndexBuffer9*>(request, 4), 0);
}

namespace {
// One body for both buffer kinds.
template <class Buffer>
win::HRESULT BufferLock(Buffer* buffer, win::UINT offset, win::UINT size, void** data, win::DWORD flags) {
    // Offset and size are in bytes, and 0 for both locks the whole buffer. The template is needed
    // because the two buffer interfaces each declare their own Lock and share no base that has it.
    return buffer->Lock(offset, size, data, flags);
}
}  // namespace
// The overloads let callers use one name for both buffer kinds; the pointer type picks the right
// one at compile time.
win::HRESULT D3D9Api_Buffer_Lock(win::IDirect3DVertexBuffer9* buffer, win::UINT offset, win::UINT size, void** data,
                                 win::DWORD flags) {
    return BufferLock(buffer, offset, size, data, flags);
}
win::HRESULT D3D9Api_Buffer_Lock(win::IDirect3DIndexBuffer9* buffer, win::UINT offset, win::UINT size, void** data,
                                 win::DWORD flags) {
    return BufferLock(buffer, offset, size, data, flags);
}
// Each successful lock needs one unlock, and the data pointer must not be used afterwards. A
// buffer still locked can't be drawn from.
win::HRESULT D3D9Api_Buffer_Unlock(win::IDirect3DVertexBuffer9* buffer) { return buffer->Unlock(); }
win::HRESULT D3D9Api_Buffer_Unlock(win::IDirect3DIndexBuffer9* buffer) { return buffer->Unlock(); }

// ---------------------------------------------------------------------------------------------
// Calls a loading worker may make

win::HRESULT D3D9Api_Device_ColorFill(win::IDirect3DSurface9* surface, const win::RECT* rect, win::DWORD color) {
    // A null rectangle fills the whole surface. The surface has to be in the default pool.
    return g_D3D9.device->ColorFill(surface, rect, color);
}

// The rectangle is passed by address, so a worker may keep it on its stack but must not change it
// before the call is back.
win::HRESULT D3D9Api_Device_ColorFill_AnyThread(win::IDirect3DSurface9* surface, const win::RECT* rect,
                                                win::DWORD color, int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_ColorFill(surface, rect, color);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_ColorFill_RunOnMainThread, {Word(surface), Word(rect), static_cast<uintptr_t>(color)}));
}

// A null rectangle arrives as null and keeps its meaning of the whole surface. The template
// argument drops the const, and the wrapper's parameter puts it back.
intptr_t D3D9Api_Device_ColorFill_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_ColorFill(Pointer<win::IDirect3DSurface9>(request, 0), Pointer<win::RECT>(request, 1),
                                    static_cast<win::DWORD>(request->params[2]));
}

// One edge length serves the width and height of all six faces. A level count of 0 asks for the
// full chain down to 1 x 1.
win::HRESULT D3D9Api_Device_CreateCubeTexture(win::UINT edge, win::UINT levels, win::DWORD usage, win::D3DFORMAT format,
                                              win::D3DPOOL pool, win::IDirect3DCubeTexture9** texture,
                                              win::HANDLE* shared) {
    return g_D3D9.device->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
}

// Seven words are sent in the order of the plain wrapper's parameters; loaderThread itself is not
// sent, since the handler makes the direct call.
win::HRESULT D3D9Api_Device_CreateCubeTexture_AnyThread(win::UINT edge, win::UINT levels, win::DWORD usage,
                                                        win::D3DFORMAT format, win::D3DPOOL pool,
                                                        win::IDirect3DCubeTexture9** texture, win::HANDLE* shared,
                                                        int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_CreateCubeTexture_RunOnMainThread,
             {static_cast<uintptr_t>(edge), static_cast<uintptr_t>(levels), static_cast<uintptr_t>(usage),
              static_cast<uintptr_t>(format), static_cast<uintptr_t>(pool), Word(texture), Word(shared)}));
}

// Word 5 is the address that receives the texture, word 6 the shared handle, which may be null. A
// parameter added to the wrapper has to be added at the same position here and in the packing
// list.
intptr_t D3D9Api_Device_CreateCubeTexture_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateCubeTexture(
        static_cast<win::UINT>(request->params[0]), static_cast<win::UINT>(request->params[1]),
        static_cast<win::DWORD>(request->params[2]), static_cast<win::D3DFORMAT>(request->params[3]),
        static_cast<win::D3DPOOL>(request->params[4]), Pointer<win::IDirect3DCubeTexture9*>(request, 5),
        Pointer<win::HANDLE>(request, 6));
}

// Multisample type and quality have to equal those of the render target it will be used with.
// D3D9Api_D3DObject_FitMultiSampleParams hands back one pair for both for this reason.
win::HRESULT D3D9Api_Device_CreateDepthStencilSurface(win::UINT width, win::UINT height, win::D3DFORMAT format,
                                                      win::D3DMULTISAMPLE_TYPE multisample, win::DWORD quality,
                                                      win::BOOL discard, win::IDirect3DSurface9** surface,
                                                      win::HANDLE* shared) {
    return g_D3D9.device->CreateDepthStencilSurface(width, height, format, multisample, quality, discard, surface,
                                                    shared);
}

// The branch is the usual one on loaderThread. With eight words this is, together with the render
// target and texture functions, the longest request packed here.
win::HRESULT D3D9Api_Device_CreateDepthStencilSurface_AnyThread(
    win::UINT width, win::UINT height, win::D3DFORMAT format, win::D3DMULTISAMPLE_TYPE multisample, win::DWORD quality,
    win::BOOL discard, win::IDirect3DSurface9** surface, win::HANDLE* shared, int loaderThread) {
    if (!loaderThread)
        return D3D9Api_Device_CreateDepthStencilSurface(width, height, format, multisample, quality, discard, surface,
                                                        shared);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_CreateDepthStencilSurface_RunOnMainThread,
             {static_cast<uintptr_t>(width), static_cast<uintptr_t>(height), static_cast<uintptr_t>(format),
              static_cast<uintptr_t>(multisample), static_cast<uintptr_t>(quality), static_cast<uintptr_t>(discard),
              Word(surface), Word(shared)}));
}

// The enums and the BOOL were widened to pointer size for the trip and are cut back to their own
// types here, which gives the original values again.
intptr_t D3D9Api_Device_CreateDepthStencilSurface_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateDepthStencilSurface(
        static_cast<win::UINT>(request->params[0]), static_cast<win::UINT>(request->params[1]),
        static_cast<win::D3DFORMAT>(request->params[2]), static_cast<win::D3DMULTISAMPLE_TYPE>(request->params[3]),
        static_cast<win::DWORD>(request->params[4]), static_cast<win::BOOL>(request->params[5]),
        Pointer<win::IDirect3DSurface9*>(request, 6), Pointer<win::HANDLE>(request, 7));
}

// Makes a surface that can't be a render target. In the system-memory pool it can receive
// D3D9Api_Device_GetRenderTargetData or be the source of D3D9Api_Device_UpdateSurface.
win::HRESULT D3D9Api_Device_CreateOffscreenPlainSurface(win::UINT width, win::UINT height, win::D3DFORMAT format,
                                                        win::D3DPOOL pool, win::IDirect3DSurface9** surface,
                                                        win::HANDLE* shared) {
    return g_D3D9.device->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
}

// The surface pointer is written by the main thread, but the reference it holds belongs to the
// caller, who can give it back through DirectXApi_Object_Release_AnyThread.
win::HRESULT D3D9Api_Device_CreateOffscreenPlainSurface_AnyThread(win::UINT width, win::UINT height,
                                                                  win::D3DFORMAT format, win::D3DPOOL pool,
                                                                  win::IDirect3DSurface9** surface, win::HANDLE* shared,
                                                                  int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_CreateOffscreenPlainSurface_RunOnMainThread,
             {static_cast<uintptr_t>(width), static_cast<uintptr_t>(height), static_cast<uintptr_t>(format),
              static_cast<uintptr_t>(pool), Word(surface), Word(shared)}));
}

// Six words: 0 to 3 are values, 4 the address for the surface, 5 the shared handle.
intptr_t D3D9Api_Device_CreateOffscreenPlainSurface_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateOffscreenPlainSurface(
        static_cast<win::UINT>(request->params[0]), static_cast<win::UINT>(request->params[1]),
        static_cast<win::D3DFORMAT>(request->params[2]), static_cast<win::D3DPOOL>(request->params[3]),
        Pointer<win::IDirect3DSurface9*>(request, 4), Pointer<win::HANDLE>(request, 5));
}

// Takes the same list as the depth surface wrapper, except that the sixth value says whether the
// surface may be locked and not whether its content may be discarded.
win::HRESULT D3D9Api_Device_CreateRenderTarget(win::UINT width, win::UINT height, win::D3DFORMAT format,
                                               win::D3DMULTISAMPLE_TYPE multisample, win::DWORD quality,
                                               win::BOOL lockable, win::IDirect3DSurface9** surface,
                                               win::HANDLE* shared) {
    return g_D3D9.device->CreateRenderTarget(width, height, format, multisample, quality, lockable, surface, shared);
}

// The parameter types match those of the depth surface function one for one, so a mix-up of the
// two handlers would compile. The handler named in Call has to be the render target one.
win::HRESULT D3D9Api_Device_CreateRenderTarget_AnyThread(win::UINT width, win::UINT height, win::D3DFORMAT format,
                                                         win::D3DMULTISAMPLE_TYPE multisample, win::DWORD quality,
                                                         win::BOOL lockable, win::IDirect3DSurface9** surface,
                                                         win::HANDLE* shared, int loaderThread) {
    if (!loaderThread)
        return D3D9Api_Device_CreateRenderTarget(width, height, format, multisample, quality, lockable, surface,
                                                 shared);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_CreateRenderTarget_RunOnMainThread,
             {static_cast<uintptr_t>(width), static_cast<uintptr_t>(height), static_cast<uintptr_t>(format),
              static_cast<uintptr_t>(multisample), static_cast<uintptr_t>(quality), static_cast<uintptr_t>(lockable),
              Word(surface), Word(shared)}));
}

// Word 5 is the lockable flag here; in the depth surface handler the same position holds discard.
intptr_t D3D9Api_Device_CreateRenderTarget_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateRenderTarget(
        static_cast<win::UINT>(request->params[0]), static_cast<win::UINT>(request->params[1]),
        static_cast<win::D3DFORMAT>(request->params[2]), static_cast<win::D3DMULTISAMPLE_TYPE>(request->params[3]),
        static_cast<win::DWORD>(request->params[4]), static_cast<win::BOOL>(request->params[5]),
        Pointer<win::IDirect3DSurface9*>(request, 6), Pointer<win::HANDLE>(request, 7));
}

// As with cube textures, 0 levels asks for the full chain: 256 x 256 gives 9 levels, from 256 down
// to 1.
win::HRESULT D3D9Api_Device_CreateTexture(win::UINT width, win::UINT height, win::UINT levels, win::DWORD usage,
                                          win::D3DFORMAT format, win::D3DPOOL pool, win::IDirect3DTexture9** texture,
                                          win::HANDLE* shared) {
    return g_D3D9.device->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
}

// The worker waits for the main thread on this path, so creating many textures from a worker costs
// one hand-over each.
win::HRESULT D3D9Api_Device_CreateTexture_AnyThread(win::UINT width, win::UINT height, win::UINT levels,
                                                    win::DWORD usage, win::D3DFORMAT format, win::D3DPOOL pool,
                                                    win::IDirect3DTexture9** texture, win::HANDLE* shared,
                                                    int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_CreateTexture(width, height, levels, usage, format, pool, texture, shared);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_CreateTexture_RunOnMainThread,
             {static_cast<uintptr_t>(width), static_cast<uintptr_t>(height), static_cast<uintptr_t>(levels),
              static_cast<uintptr_t>(usage), static_cast<uintptr_t>(format), static_cast<uintptr_t>(pool),
              Word(texture), Word(shared)}));
}

// Three sizes come first, so usage sits in word 3 and format in word 4, one place later than in
// the cube texture handler's list would suggest for a single edge.
intptr_t D3D9Api_Device_CreateTexture_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_CreateTexture(
        static_cast<win::UINT>(request->params[0]), static_cast<win::UINT>(request->params[1]),
        static_cast<win::UINT>(request->params[2]), static_cast<win::DWORD>(request->params[3]),
        static_cast<win::D3DFORMAT>(request->params[4]), static_cast<win::D3DPOOL>(request->params[5]),
        Pointer<win::IDirect3DTexture9*>(request, 6), Pointer<win::HANDLE>(request, 7));
}

// Copies from a system-memory surface to one in the default pool, without scaling or format
// conversion. A null rectangle takes the whole source and a null point puts it at the top left
// corner.
win::HRESULT D3D9Api_Device_UpdateSurface(win::IDirect3DSurface9* source, const win::RECT* sourceRect,
                                          win::IDirect3DSurface9* destination, const win::POINT* point) {
    return g_D3D9.device->UpdateSurface(source, sourceRect, destination, point);
}

// All four arguments are addresses; the rectangle and the point are the caller's and may be null.
win::HRESULT D3D9Api_Device_UpdateSurface_AnyThread(win::IDirect3DSurface9* source, const win::RECT* sourceRect,
                                                    win::IDirect3DSurface9* destination, const win::POINT* point,
                                                    int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_UpdateSurface(source, sourceRect, destination, point);
    return static_cast<win::HRESULT>(Call(D3D9Api_Device_UpdateSurface_RunOnMainThread,
                                          {Word(source), Word(sourceRect), Word(destination), Word(point)}));
}

// Words 0 and 2 have the same type, so exchanging source and destination would compile and copy
// the wrong way.
intptr_t D3D9Api_Device_UpdateSurface_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_UpdateSurface(Pointer<win::IDirect3DSurface9>(request, 0), Pointer<win::RECT>(request, 1),
                                        Pointer<win::IDirect3DSurface9>(request, 2), Pointer<win::POINT>(request, 3));
}

// Copies the changed parts of a system-memory texture to a default-pool one. The formats have to
// match.
win::HRESULT D3D9Api_Device_UpdateTexture(win::IDirect3DTexture9* source, win::IDirect3DTexture9* destination) {
    return g_D3D9.device->UpdateTexture(source, destination);
}

win::HRESULT D3D9Api_Device_UpdateTexture_AnyThread(win::IDirect3DTexture9* source, win::IDirect3DTexture9* destination,
                                                    int loaderThread) {
    if (!loaderThread) return D3D9Api_Device_UpdateTexture(source, destination);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Device_UpdateTexture_RunOnMainThread, {Word(source), Word(destination)}));
}

// Word 0 is the source and word 1 the destination, both textures of the same type, so the order is
// the one thing that tells them apart.
intptr_t D3D9Api_Device_UpdateTexture_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Device_UpdateTexture(Pointer<win::IDirect3DTexture9>(request, 0),
                                        Pointer<win::IDirect3DTexture9>(request, 1));
}

// The surface returned has its own reference, to be released apart from the texture. These
// wrappers work on the object passed in and do not read the global device.
win::HRESULT D3D9Api_CubeTexture_GetCubeMapSurface(win::IDirect3DCubeTexture9* texture, win::D3DCUBEMAP_FACES face,
                                                   win::UINT level, win::IDirect3DSurface9** surface) {
    return texture->GetCubeMapSurface(face, level, surface);
}

win::HRESULT D3D9Api_CubeTexture_GetCubeMapSurface_AnyThread(win::IDirect3DCubeTexture9* texture,
                                                             win::D3DCUBEMAP_FACES face, win::UINT level,
                                                             win::IDirect3DSurface9** surface, int loaderThread) {
    if (!loaderThread) return D3D9Api_CubeTexture_GetCubeMapSurface(texture, face, level, surface);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_CubeTexture_GetCubeMapSurface_RunOnMainThread,
             {Word(texture), static_cast<uintptr_t>(face), static_cast<uintptr_t>(level), Word(surface)}));
}

// Face and level are values, while word 3 is the address of the caller's surface pointer.
intptr_t D3D9Api_CubeTexture_GetCubeMapSurface_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_CubeTexture_GetCubeMapSurface(
        Pointer<win::IDirect3DCubeTexture9>(request, 0), static_cast<win::D3DCUBEMAP_FACES>(request->params[1]),
        static_cast<win::UINT>(request->params[2]), Pointer<win::IDirect3DSurface9*>(request, 3));
}

// Fills *locked with the address of the pixels and the pitch. Rows are pitch bytes apart, which
// can be more than the width in bytes, so rows have to be stepped by the pitch.
win::HRESULT D3D9Api_CubeTexture_LockRect(win::IDirect3DCubeTexture9* texture, win::D3DCUBEMAP_FACES face,
                                          win::UINT level, win::D3DLOCKED_RECT* locked, const win::RECT* rect,
                                          win::DWORD flags) {
    return texture->LockRect(face, level, locked, rect, flags);
}

// Just the lock call itself moves to the main thread. The address it yields lands in the worker's
// own D3DLOCKED_RECT, and the worker can then fill the pixels itself.
win::HRESULT D3D9Api_CubeTexture_LockRect_AnyThread(win::IDirect3DCubeTexture9* texture, win::D3DCUBEMAP_FACES face,
                                                    win::UINT level, win::D3DLOCKED_RECT* locked, const win::RECT* rect,
                                                    win::DWORD flags, int loaderThread) {
    if (!loaderThread) return D3D9Api_CubeTexture_LockRect(texture, face, level, locked, rect, flags);
    return static_cast<win::HRESULT>(Call(D3D9Api_CubeTexture_LockRect_RunOnMainThread,
                                          {Word(texture), static_cast<uintptr_t>(face), static_cast<uintptr_t>(level),
                                           Word(locked), Word(rect), static_cast<uintptr_t>(flags)}));
}

// The locked structure is word 3 and the rectangle word 4, the order of the wrapper's parameters.
// A null rectangle locks the whole level.
intptr_t D3D9Api_CubeTexture_LockRect_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_CubeTexture_LockRect(
        Pointer<win::IDirect3DCubeTexture9>(request, 0), static_cast<win::D3DCUBEMAP_FACES>(request->params[1]),
        static_cast<win::UINT>(request->params[2]), Pointer<win::D3DLOCKED_RECT>(request, 3),
        Pointer<win::RECT>(request, 4), static_cast<win::DWORD>(request->params[5]));
}

// Face and level have to be the ones that were locked, since each face and level is locked on its
// own.
win::HRESULT D3D9Api_CubeTexture_UnlockRect(win::IDirect3DCubeTexture9* texture, win::D3DCUBEMAP_FACES face,
                                            win::UINT level) {
    return texture->UnlockRect(face, level);
}

win::HRESULT D3D9Api_CubeTexture_UnlockRect_AnyThread(win::IDirect3DCubeTexture9* texture, win::D3DCUBEMAP_FACES face,
                                                      win::UINT level, int loaderThread) {
    if (!loaderThread) return D3D9Api_CubeTexture_UnlockRect(texture, face, level);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_CubeTexture_UnlockRect_RunOnMainThread,
             {Word(texture), static_cast<uintptr_t>(face), static_cast<uintptr_t>(level)}));
}

// No address of caller memory is among these words except the texture itself, so the request has
// no output but its return value.
intptr_t D3D9Api_CubeTexture_UnlockRect_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_CubeTexture_UnlockRect(Pointer<win::IDirect3DCubeTexture9>(request, 0),
                                          static_cast<win::D3DCUBEMAP_FACES>(request->params[1]),
                                          static_cast<win::UINT>(request->params[2]));
}

// Adds a reference to the surface for the caller to release. The surface is part of the texture,
// so writing to it changes that level.
win::HRESULT D3D9Api_Texture_GetSurfaceLevel(win::IDirect3DTexture9* texture, win::UINT level,
                                             win::IDirect3DSurface9** surface) {
    return texture->GetSurfaceLevel(level, surface);
}

win::HRESULT D3D9Api_Texture_GetSurfaceLevel_AnyThread(win::IDirect3DTexture9* texture, win::UINT level,
                                                       win::IDirect3DSurface9** surface, int loaderThread) {
    if (!loaderThread) return D3D9Api_Texture_GetSurfaceLevel(texture, level, surface);
    return static_cast<win::HRESULT>(Call(D3D9Api_Texture_GetSurfaceLevel_RunOnMainThread,
                                          {Word(texture), static_cast<uintptr_t>(level), Word(surface)}));
}

// Word 1 is the level and word 2 receives the surface.
intptr_t D3D9Api_Texture_GetSurfaceLevel_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Texture_GetSurfaceLevel(Pointer<win::IDirect3DTexture9>(request, 0),
                                           static_cast<win::UINT>(request->params[1]),
                                           Pointer<win::IDirect3DSurface9*>(request, 2));
}

// The level is the single selector here, where the cube form also needs a face. Pitch and null
// rectangle work the same way.
win::HRESULT D3D9Api_Texture_LockRect(win::IDirect3DTexture9* texture, win::UINT level, win::D3DLOCKED_RECT* locked,
                                      const win::RECT* rect, win::DWORD flags) {
    return texture->LockRect(level, locked, rect, flags);
}

win::HRESULT D3D9Api_Texture_LockRect_AnyThread(win::IDirect3DTexture9* texture, win::UINT level,
                                                win::D3DLOCKED_RECT* locked, const win::RECT* rect, win::DWORD flags,
                                                int loaderThread) {
    if (!loaderThread) return D3D9Api_Texture_LockRect(texture, level, locked, rect, flags);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Texture_LockRect_RunOnMainThread,
             {Word(texture), static_cast<uintptr_t>(level), Word(locked), Word(rect), static_cast<uintptr_t>(flags)}));
}

// Flags are the last word, at index 4; the cube handler has them at 5 because of the extra face.
intptr_t D3D9Api_Texture_LockRect_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Texture_LockRect(Pointer<win::IDirect3DTexture9>(request, 0),
                                    static_cast<win::UINT>(request->params[1]),
                                    Pointer<win::D3DLOCKED_RECT>(request, 2), Pointer<win::RECT>(request, 3),
                                    static_cast<win::DWORD>(request->params[4]));
}

// Has to follow each successful lock of the same level before the texture is used for drawing.
win::HRESULT D3D9Api_Texture_UnlockRect(win::IDirect3DTexture9* texture, win::UINT level) {
    return texture->UnlockRect(level);
}

win::HRESULT D3D9Api_Texture_UnlockRect_AnyThread(win::IDirect3DTexture9* texture, win::UINT level, int loaderThread) {
    if (!loaderThread) return D3D9Api_Texture_UnlockRect(texture, level);
    return static_cast<win::HRESULT>(
        Call(D3D9Api_Texture_UnlockRect_RunOnMainThread, {Word(texture), static_cast<uintptr_t>(level)}));
}

intptr_t D3D9Api_Texture_UnlockRect_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Texture_UnlockRect(Pointer<win::IDirect3DTexture9>(request, 0),
                                      static_cast<win::UINT>(request->params[1]));
}

// For a free-standing surface there is neither face nor level to choose. A render target can be
// locked just when it was created as lockable.
win::HRESULT D3D9Api_Surface_LockRect(win::IDirect3DSurface9* surface, win::D3DLOCKED_RECT* locked,
                                      const win::RECT* rect, win::DWORD flags) {
    return surface->LockRect(locked, rect, flags);
}

win::HRESULT D3D9Api_Surface_LockRect_AnyThread(win::IDirect3DSurface9* surface, win::D3DLOCKED_RECT* locked,
                                                const win::RECT* rect, win::DWORD flags, int loaderThread) {
    if (!loaderThread) return D3D9Api_Surface_LockRect(surface, locked, rect, flags);
    return static_cast<win::HRESULT>(Call(D3D9Api_Surface_LockRect_RunOnMainThread,
                                          {Word(surface), Word(locked), Word(rect), static_cast<uintptr_t>(flags)}));
}

// Order of the words: surface, locked structure, rectangle, flags.
intptr_t D3D9Api_Surface_LockRect_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Surface_LockRect(Pointer<win::IDirect3DSurface9>(request, 0),
                                    Pointer<win::D3DLOCKED_RECT>(request, 1), Pointer<win::RECT>(request, 2),
                                    static_cast<win::DWORD>(request->params[3]));
}

// Takes no rectangle, because a surface has at most one lock open at a time.
win::HRESULT D3D9Api_Surface_UnlockRect(win::IDirect3DSurface9* surface) { return surface->UnlockRect(); }

win::HRESULT D3D9Api_Surface_UnlockRect_AnyThread(win::IDirect3DSurface9* surface, int loaderThread) {
    if (!loaderThread) return D3D9Api_Surface_UnlockRect(surface);
    return static_cast<win::HRESULT>(Call(D3D9Api_Surface_UnlockRect_RunOnMainThread, {Word(surface)}));
}

intptr_t D3D9Api_Surface_UnlockRect_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return D3D9Api_Surface_UnlockRect(Pointer<win::IDirect3DSurface9>(request, 0));
}
// Works for any COM object through IUnknown, so one function serves textures, surfaces, shaders
// and buffers. The number returned is the count of references left; at 0 the object is gone.
win::ULONG DirectXApi_Object_Release_AnyThread(win::IUnknown* object, int loaderThread) {
    if (!loaderThread) return DirectXApi_Object_Release(object);
    return static_cast<win::ULONG>(Call(DirectXApi_Object_Release_RunOnMainThread, {Word(object)}));
}

// The address is read back as IUnknown, the type it was packed as. Packing a derived pointer
// without that conversion would rely on both addresses being equal.
intptr_t DirectXApi_Object_Release_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return DirectXApi_Object_Release(Pointer<win::IUnknown>(request, 0));
}

// Fills in the size, format, pool and multisample data of the surface. It has no loader-thread
// form here, so it runs on whichever thread calls it.
win::HRESULT DirectXApi_Object_GetDesc(win::IDirect3DSurface9* surface, win::D3DSURFACE_DESC* desc) {
    return surface->GetDesc(desc);
}

}  // namespace Kovra
