// Direct3D 9's creation entry points of "d3d9.dll". The Direct3D 9 front over the GPU core
// (Platform/Gpu) comes with the Direct3D 9 renderer; until then no Direct3D object can be had:
// Direct3DCreate9 gives null and Direct3DCreate9Ex D3DERR_NOTAVAILABLE, the answers of a system
// without Direct3D 9, so the renderer's start-up fails cleanly and graphics run in software.
#pragma once

#include "Platform/Kernel/Kernel.h"

namespace win {

struct IDirect3D9;
struct IDirect3D9Ex;

constexpr UINT D3D_SDK_VERSION = 32;
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);

IDirect3D9* Direct3DCreate9(UINT sdkVersion);
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object);

}  // namespace win
