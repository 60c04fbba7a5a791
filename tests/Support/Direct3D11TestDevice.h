// Starting and stopping the Direct3D 11 renderer's device in tests: on the recording back end or
// on a device sharing the GL context, whichever the setup names.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include <gtest/gtest.h>

namespace kovra_test {

// Configures the platform layer with `setup` and makes a device in the renderer's globals, level
// 11.1 asked for first, then 11.0; the level it got goes into g_D3D11.featureLevel. Returns what the
// device creation returned.
inline win::HRESULT D3D11_StartDevice(const win::test::Direct3D11Setup& setup) {
    // The renderer runs here without the engine: the end request an earlier engine's shut-down
    // left set (its window's destruction) would make every batch draw nothing.
    Kovra::System_QuitFlag_Clear();
    win::test::Direct3D11_Configure(&setup);
    const win::UINT levels[2] = {win::D3D_FEATURE_LEVEL_11_1, win::D3D_FEATURE_LEVEL_11_0};
    win::UINT level = 0;
    const win::HRESULT hr = win::D3D11CreateDevice(nullptr, win::D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 2,
                                                   win::D3D11_SDK_VERSION, &Kovra::g_D3D11.device, &level,
                                                   &Kovra::g_D3D11.context);
    Kovra::g_D3D11.featureLevel = static_cast<int>(level);
    return hr;
}

// Releases the renderer's objects, expects nothing of the device left alive, and puts the
// adapter list and the GL default back for the tests that follow.
inline void D3D11_StopDevice() {
    // The whole renderer shut-down, so the expanded shader code goes too: it lives in the engine's
    // heap, which a later engine run in the same process ends.
    Kovra::Graphics_D3D11_Shutdown();
    EXPECT_EQ(Kovra::D3D11Api_LiveObjectTotal(), 0);
    Kovra::g_D3D11AdaptersEnumerated = 0;
    win::test::Direct3D11_Configure(nullptr);
}

}  // namespace kovra_test
