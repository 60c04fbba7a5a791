// Direct3D 11's creation entry point of "d3d11.dll". The Direct3D 11 front over the GPU core
// (Platform/Gpu) comes with the Direct3D 11 renderer; until then device creation answers
// DXGI_ERROR_UNSUPPORTED, as on a system without a Direct3D 11 driver, so the renderer's
// start-up fails cleanly and the graphics core goes on to Direct3D 9.
#pragma once

#include "Platform/Dxgi/Dxgi.h"

namespace win {

struct ID3D11Device;
struct ID3D11DeviceContext;

constexpr UINT D3D11_SDK_VERSION = 7;
constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;
constexpr UINT D3D_DRIVER_TYPE_UNKNOWN = 0;
constexpr UINT D3D_FEATURE_LEVEL_11_0 = 0xB000, D3D_FEATURE_LEVEL_11_1 = 0xB100;

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, UINT driverType, HMODULE software, UINT flags, const UINT* featureLevels,
                          UINT levelCount, UINT sdkVersion, ID3D11Device** device, UINT* featureLevel,
                          ID3D11DeviceContext** context);

}  // namespace win
