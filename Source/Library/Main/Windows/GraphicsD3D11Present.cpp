// The Direct3D 11 renderer's presentation: the sub back buffer.
#include "Main/Windows/GraphicsD3D11Present.h"

namespace Kovra {

D3D11_SUB_BACK_BUFFER g_D3D11SubBackBuffer = {};

}  // namespace Kovra
