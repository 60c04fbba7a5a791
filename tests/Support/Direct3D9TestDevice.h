// Starting and stopping the Direct3D 9 renderer's device in tests: on the recording back end or
// on a device sharing the GL context, whichever the setup names.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D9/Direct3D9.h"

#include <gtest/gtest.h>

namespace kovra_test {

// The present parameters of a windowed X8R8G8B8 back buffer of `width` x `height`.
inline win::D3DPRESENT_PARAMETERS D3D9_WindowedParams(win::UINT width, win::UINT height) {
    win::D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = win::D3DFMT_X8R8G8B8;
    p.Windowed = win::TRUE;
    return p;
}

// Configures the platform layer with `setup` and makes the Direct3D object and a device of
// `params` (software vertex processing) in the renderer's globals. Returns the first failure, or
// S_OK when both are made.
inline win::HRESULT D3D9_StartDevice(const win::test::Direct3D9Setup& setup, win::D3DPRESENT_PARAMETERS params) {
    // The renderer runs here without the engine: the end request an earlier engine's shut-down
    // left set (its window's destruction) would make every batch draw nothing.
    Kovra::System_QuitFlag_Clear();
    win::test::Direct3D9_Configure(&setup);
    win::IDirect3D9Ex* ex = nullptr;
    const win::HRESULT made = win::Direct3DCreate9Ex(win::D3D_SDK_VERSION, &ex);
    if (made != win::S_OK) return made;
    Kovra::g_D3D9.direct3D = Kovra::g_D3D9.direct3DEx = ex;
    win::IDirect3DDevice9Ex* device = nullptr;
    const win::HRESULT hr = ex->CreateDeviceEx(0, win::D3DDEVTYPE_HAL, nullptr,
                                               win::D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, nullptr, &device);
    if (hr != win::S_OK) return hr;
    Kovra::g_D3D9.device = Kovra::g_D3D9.deviceEx = device;
    return win::S_OK;
}

// The device's X8R8G8B8 back buffer, its format and its surface, into the renderer's globals.
inline win::HRESULT D3D9_TakeBackBuffer() {
    Kovra::g_D3D9.backBufferFormat = win::D3DFMT_X8R8G8B8;
    return Kovra::g_D3D9.device->GetBackBuffer(0, 0, win::D3DBACKBUFFER_TYPE_MONO, &Kovra::g_D3D9.backBuffer);
}

// Releases the back buffer, the device and the Direct3D object, puts the renderer's device state
// as at load and the GL default back, and expects nothing of the platform layer left alive.
inline void D3D9_StopDevice() {
    if (Kovra::g_D3D9.backBuffer) Kovra::g_D3D9.backBuffer->Release();
    if (Kovra::g_D3D9.device) Kovra::g_D3D9.device->Release();
    if (Kovra::g_D3D9.direct3D) Kovra::g_D3D9.direct3D->Release();
    Kovra::g_D3D9 = Kovra::D3D9_DEVICE_STATE{};
    Kovra::g_D3D9.vblankPeriod = -1;
    win::test::Direct3D9_Configure(nullptr);
    EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
}

}  // namespace kovra_test
