// The Direct3D 11 renderer's drawing objects without the engine, on a GPU-core device of a bench
// GL window: the device in the renderer's globals, the base shaders, constant buffers, input
// layouts and standard vertex buffer, a width x height RGBA target bound as the draw target, and
// a back end whose vertex flush is the renderer's batch. The graphics state is saved first and put
// back by Down(), which releases every object.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/Gpu.h"

namespace Kovra {
struct GRAPHICS_STATE;
}

namespace bench {

struct D3D11Drawing {
    Kovra::GRAPHICS_STATE* savedGraphics = nullptr;
    Kovra::GRAPHICS_BACKEND backend{};
    win::ID3D11Texture2D* target = nullptr;
    win::ID3D11RenderTargetView* targetView = nullptr;

    // Makes the device on `device` (at feature level 11.0). The caller then sets the graphics
    // state its draws need and calls MakeObjects.
    bool StartDevice(win::gpu::Device* device);
    bool MakeObjects(int width, int height);
    void Down();
};

}  // namespace bench
