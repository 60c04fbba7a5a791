// The software renderer's table, expanded from the operation list's software column.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/Software/SoftwareRenderer.h"

namespace Kovra {

const GRAPHICS_BACKEND g_GraphicsTableSoftware = {
#define KV_SOFTWARE_ROW(group, name, params, args, none, d3d9, d3d11, software) .group##_##name = software,
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_SOFTWARE_ROW)
#undef KV_SOFTWARE_ROW
#define KV_SOFTWARE_ONLY_ROW(name, params, args, d3d9, d3d11, software) .name = software,
    KV_GRAPHICS_BACKEND_ONLY(KV_SOFTWARE_ONLY_ROW)
#undef KV_SOFTWARE_ONLY_ROW
    .textureRecordSize = 0,
    .noFreeVertices = 1,
    .noAlphaTargets = 1,
    .exactSubtract = 1,
};

}  // namespace Kovra
