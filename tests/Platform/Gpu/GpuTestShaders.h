// The GPU tests' shaders from their generated package (tools/shadergen, family "gputest").
#pragma once

#include <cstddef>

namespace gputest {

enum { GPUTEST_SHADER_VS, GPUTEST_SHADER_PS_COLOR, GPUTEST_SHADER_PS_TEXTURE, GPUTEST_SHADER_COUNT };

struct GpuTestShaderCode {
    const void* code;
    size_t size;
};

// The container of one entry; the package is unpacked on the first call.
const GpuTestShaderCode& GpuTestShaders_Get(int index);

}  // namespace gputest
