// Whether the Direct3D 11 renderer's device is there; the renderer answers.
#pragma once

namespace Kovra {

int D3D11Api_Device_Exists();

}  // namespace Kovra
