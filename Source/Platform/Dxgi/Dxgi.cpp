// DXGI's factory entry point: no factory yet (see the header).
#include "Platform/Dxgi/Dxgi.h"

namespace win {

// {7B7166EC-21C7-44AE-B21A-C9AE321AE369}
const IID IID_IDXGIFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};

HRESULT CreateDXGIFactory(REFIID, void** factory) {
    if (factory) *factory = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
}

}  // namespace win
