// The OpenGL back end's few entry points beyond the device: the context attributes that engine
// windows are made with, and a test hook that reads the presented window.
#pragma once

#include "Platform/Gpu/Gpu.h"

namespace win::gpu {

// Sets SDL's GL attributes for our contexts (3.3 core, double-buffered, no window depth buffer);
// windows are made after it so that their pixel format fits.
void Gl_SetContextAttributes();

namespace test {
// Reads a rectangle of the window's back buffer after Present (rows from the top) as RGBA bytes.
HRESULT Gl_ReadWindow(Device* device, const Rect& rect, uint32_t* rgba);
}  // namespace test

}  // namespace win::gpu
