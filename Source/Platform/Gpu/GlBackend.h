// The OpenGL back end's few entry points beyond the device: the context attributes that engine
// windows are made with, and test hooks that read the presented window and a buffer.
#pragma once

#include "Platform/Gpu/Gpu.h"

namespace win::gpu {

// Sets SDL's GL attributes for our contexts (3.3 core, double-buffered, eight bits of alpha, no
// window depth buffer); windows are made after it so that their pixel format fits.
void Gl_SetContextAttributes();

namespace test {
// Reads a rectangle of the window's back buffer after Present (rows from the top) as RGBA bytes.
HRESULT Gl_ReadWindow(Device* device, const Rect& rect, uint32_t* rgba);
// Reads bytes of a buffer as the device's draws would see them now (contents the back end keeps
// for uniform buffers, a vertex buffer's latest update in the ring); the range lies inside the
// buffer.
void Gl_ReadBuffer(Device* device, Buffer* buffer, uint32_t offset, uint32_t size, void* out);
// The texture backed by the window's back buffer (BackByWindow) while the window has its size, so
// that its draws go into the window; null otherwise. `copiedAtPresent`: Present copies its
// picture into the texture before the swap (a kept picture on a driver whose swap may lose it).
Texture* Gl_WindowTexture(Device* device, bool* copiedAtPresent);
// The draws so far that ran without their pixel shader's alpha test (Gpu.h).
uint64_t Gl_DrawsWithoutAlphaTest(Device* device);
// Whether a draw with `state` (the device's bound state, its uniforms as they are now) runs
// without its pixel shader's alpha test, so that a replay of it can compile the pixel shader as
// the device does (CompileShader with `withoutAlphaTest`). Links the pair if it is not yet.
bool Gl_LeavesAlphaTest(Device* device, const DrawState& state);
}  // namespace test

}  // namespace win::gpu
