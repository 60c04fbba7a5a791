// Direct3D 11's creation entry point: no device yet (see the header).
#include "Platform/Direct3D11/Direct3D11.h"

namespace win {

HRESULT D3D11CreateDevice(IDXGIAdapter*, UINT, HMODULE, UINT, const UINT*, UINT, UINT, ID3D11Device** device,
                          UINT* featureLevel, ID3D11DeviceContext** context) {
    if (device) *device = nullptr;
    if (featureLevel) *featureLevel = 0;
    if (context) *context = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
}

}  // namespace win
