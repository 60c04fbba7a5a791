// Direct3D 9's creation entry points: no Direct3D object yet (see the header).
#include "Platform/Direct3D9/Direct3D9.h"

namespace win {

IDirect3D9* Direct3DCreate9(UINT) { return nullptr; }

HRESULT Direct3DCreate9Ex(UINT, IDirect3D9Ex** object) {
    if (object) *object = nullptr;
    return D3DERR_NOTAVAILABLE;
}

}  // namespace win
