// The Direct3D 11 renderer's branches of the graphics core's device operations.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"

namespace Kovra {

// Fills the slots of `backend` whose Direct3D 11 branches live with the device, the textures,
// the read-back and the presentation, and the texture record size. The drawing code fills its
// own slots (draws, batch, draw target) beside these; slots it has not filled stay as they are.
void Graphics_D3D11_Backend_InstallDeviceOperations(GRAPHICS_BACKEND* backend);

}  // namespace Kovra
