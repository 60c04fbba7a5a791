// Writes the seed corpus of the shader fuzz target into the folder given: the containers of the
// Direct3D 11 renderer's base and filter shaders, as its compiled-in packages hold them.
#include "Main/Windows/Direct3D11/Shaders.h"

#include <cstdio>
#include <string>

using namespace Kovra;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    if (!Graphics_D3D11_ShaderCode_LoadBase()) {
        std::fprintf(stderr, "the shader packages could not be unpacked\n");
        return 1;
    }
    int written = 0;
    auto write = [&](const D3D11_SHADER_CODE& code, const std::string& name) {
        if (!code.code || code.size <= 0) return true;
        std::FILE* f = std::fopen((std::string(argv[1]) + "/" + name).c_str(), "wb");
        bool ok = f && std::fwrite(code.code, 1, static_cast<size_t>(code.size), f) == static_cast<size_t>(code.size);
        if (f) ok = std::fclose(f) == 0 && ok;
        written += ok;
        return ok;
    };
    bool ok = true;
    for (int i = 0; i < D3D11_BASE_SHADER_ENTRIES; ++i) ok = write(g_D3D11ShaderCode.base[i], "base" + std::to_string(i)) && ok;
    for (int i = 0; i < D3D11_FILTER_SHADER_ENTRIES; ++i)
        ok = write(g_D3D11ShaderCode.filterSet[i], "filter" + std::to_string(i)) && ok;
    Graphics_D3D11_ShaderCode_FreeBase();
    if (!ok || written == 0) {
        std::fprintf(stderr, "the seeds could not be written\n");
        return 1;
    }
    return 0;
}
