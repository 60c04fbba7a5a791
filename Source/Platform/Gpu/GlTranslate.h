// What the OpenGL back end sends for the core's numbers and shaders, for GL code that draws the
// core's objects on a context of its own (the benchmarks' plain-GL replay of a recorded frame).
#pragma once

#include "Platform/Gpu/GlImports.h"
#include "Platform/Gpu/Gpu.h"

namespace win::gpu::gl {

struct GlTextureFormat {
    GLenum internal, format, type;
};
GlTextureFormat TextureFormatOf(Format format);
GLenum BlendFactorOf(uint8_t factor);
GLenum BlendOpOf(uint8_t op);
GLenum CompareOf(uint8_t func);
GLenum TopologyOf(Topology topology);
void AttributeOf(VertexFormat format, GLint* size, GLenum* type, GLboolean* normalized);
// The colour glClear is given to clear the window's buffer to `rgba` (Mesa drops glClearBufferfv
// on a window that has been swapped): the byte glClearBufferfv would write for each channel, a
// quarter step above it, which every rounding of a scissored clear takes to that byte.
void WindowClearColor(const float rgba[4], float out[4]);

// Compiles one of the core's shaders with the back end's first lines and its constants; 0 (the
// log on standard error) when it does not compile. `withoutAlphaTest` defines KV_ALPHA_TEST_OFF
// (Gpu.h: the alpha test that the core may leave out).
GLuint CompileShader(const Shader& shader, bool clipControl, bool withoutAlphaTest = false);
// Links two compiled stages with the core's bindings (pixel outputs, uniform blocks, samplers)
// and leaves the program in use; 0 when it does not link.
GLuint LinkProgram(GLuint vertex, GLuint pixel, uint32_t vertexId, uint32_t pixelId);
// The settings every context of the core holds: depth 0..1 (with clip control), the first vertex
// provoking, rows packed byte by byte, seamless cube maps.
void SetFixedState(bool clipControl);

}  // namespace win::gpu::gl
