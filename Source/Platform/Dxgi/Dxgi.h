// DXGI's factory entry point of "dxgi.dll". The factory, adapters, outputs and swap chains come
// with the Direct3D 11 renderer's front over the GPU core; until then CreateDXGIFactory answers
// DXGI_ERROR_UNSUPPORTED, so the Direct3D 11 start-up fails at its factory step.
#pragma once

#include "Platform/Kernel/Kernel.h"

namespace win {

struct IDXGIAdapter;

constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004);
extern const IID IID_IDXGIFactory;

HRESULT CreateDXGIFactory(REFIID iid, void** factory);

}  // namespace win
