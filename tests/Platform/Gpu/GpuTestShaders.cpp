// Unpacks the generated test-shader package the way the renderers unpack theirs: the text code
// in place, the LZ block, then the size table (u16 sizes, then the codes back to back).
#include "Platform/Gpu/GpuTestShaders.h"

#include "Main/Lz/Lz.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern char kGpuTestShaderPackage[];

namespace gputest {

const GpuTestShaderCode& GpuTestShaders_Get(int index) {
    static std::vector<uint8_t> package;
    static GpuTestShaderCode entries[GPUTEST_SHADER_COUNT];
    if (package.empty()) {
        const int64_t packed = Kovra::Archive_TextBlob_Unpack(kGpuTestShaderPackage, kGpuTestShaderPackage);
        const int64_t size = packed > 0 ? Kovra::Archive_Lz_Decode(kGpuTestShaderPackage, nullptr) : -1;
        if (size < 2 * GPUTEST_SHADER_COUNT) std::abort();
        package.resize(static_cast<size_t>(size));
        if (Kovra::Archive_Lz_Decode(kGpuTestShaderPackage, package.data()) != size) std::abort();
        size_t at = 2 * GPUTEST_SHADER_COUNT;
        for (int i = 0; i < GPUTEST_SHADER_COUNT; ++i) {
            const size_t n = package[2 * i] | package[2 * i + 1] << 8;
            if (at + n > package.size()) std::abort();
            entries[i] = {package.data() + at, n};
            at += n;
        }
    }
    return entries[index];
}

}  // namespace gputest
