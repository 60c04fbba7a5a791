// shadergen: writes the stored shader packages of the GPU renderers from GLSL templates.
//
//   kovra_shadergen <template folder> <family> <output .cpp> [glslangValidator]
//
// Each family is one template (<family>.glsl) expanded once per entry of its table with that
// entry's #defines, after the shared prologue (common.glsl). Every entry is wrapped in the GPU
// core's shader container (Platform/Gpu/Gpu.h: our GLSL is the "byte code") and validated by
// glslangValidator as the device will compile it ("#version 330 core" first). The entries go
// into the family's package: a size table (u16 sizes, then the codes back to back) or a "KV"
// archive of named files; the package is LZ-packed, text-coded and written as a writable char
// array, which the engine unpacks in place. Nothing is written when an entry does not validate.
#include "kvpack/ArchivePack.h"
#include "kvpack/LzEncode.h"

#include "Main/Lz.h"
#include "Platform/Gpu/Gpu.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using win::gpu::ShaderStage;

struct Entry {
    std::string name;  // the archive's file name, or a label in a size table
    ShaderStage stage;
    std::vector<std::string> defines;
};

enum class PackageKind { SizeTable, Archive };

struct Family {
    const char* name;
    const char* symbol;   // the char array written
    const char* comment;  // what the package holds, for the output's head
    PackageKind kind;
    std::vector<Entry> (*entries)();
};

// The GPU core's pixel tests: one vertex shader and two pixel shaders, in this order.
std::vector<Entry> GpuTestEntries() {
    return {{"vs", ShaderStage::Vertex, {}},
            {"ps_color", ShaderStage::Pixel, {}},
            {"ps_texture", ShaderStage::Pixel, {"KV_TEXTURE"}}};
}

const Family kFamilies[] = {
    {"gputest", "kGpuTestShaderPackage",
     "The GPU core's test shaders: a size table of 3 entries (vertex; colour; colour x texture 0).",
     PackageKind::SizeTable, GpuTestEntries},
};

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The entry's text as it goes into the container: its defines, the prologue, the template.
std::string EntryText(const Entry& e, const std::string& common, const std::string& body) {
    std::string text = e.stage == ShaderStage::Vertex ? "#define KV_VERTEX 1\n" : "#define KV_PIXEL 1\n";
    for (const std::string& d : e.defines) text += "#define " + d + " 1\n";
    return text + common + body;
}

// Runs the validator on the text as the device compiles it, once per depth convention.
bool Validate(const char* validator, const Entry& e, const std::string& text) {
    for (int remap = 0; remap < 2; ++remap) {
        char path[] = "/tmp/kovra-shadergen-XXXXXX.vert";
        std::memcpy(path + std::strlen(path) - 4, e.stage == ShaderStage::Vertex ? "vert" : "frag", 4);
        const int fd = mkstemps(path, 5);
        if (fd < 0) return false;
        const std::string source = std::string("#version 330 core\n#define KV_DEPTH_REMAP ") + char('0' + remap) + "\n#line 1\n" + text;
        const bool written = write(fd, source.data(), source.size()) == static_cast<ssize_t>(source.size());
        close(fd);
        int status = -1;
        pid_t pid;
        char* argv[] = {const_cast<char*>(validator), path, nullptr};
        if (written && posix_spawnp(&pid, validator, nullptr, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
        unlink(path);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "shadergen: %s does not validate (KV_DEPTH_REMAP %d)\n", e.name.c_str(), remap);
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> Wrap(const Entry& e, const std::string& text) {
    std::vector<uint8_t> code(win::gpu::SHADER_CODE_HEADER + text.size() + 1);
    win::gpu::ShaderCode_Wrap(e.stage, text.data(), text.size(), code.data());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <template folder> <family> <output .cpp> [glslangValidator]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const Family* family = nullptr;
    for (const Family& f : kFamilies)
        if (!std::strcmp(f.name, argv[2])) family = &f;
    if (!family) {
        std::fprintf(stderr, "shadergen: no family %s\n", argv[2]);
        return 2;
    }
    std::string common, body;
    if (!ReadFile(folder + "/common.glsl", common) || !ReadFile(folder + "/" + family->name + ".glsl", body)) {
        std::fprintf(stderr, "shadergen: cannot read the templates in %s\n", folder.c_str());
        return 1;
    }
    const char* validator = argc > 4 ? argv[4] : nullptr;

    std::vector<std::vector<uint8_t>> codes;
    const std::vector<Entry> entries = family->entries();
    for (const Entry& e : entries) {
        const std::string text = EntryText(e, common, body);
        if (validator && !Validate(validator, e, text)) return 1;
        codes.push_back(Wrap(e, text));
    }

    std::vector<uint8_t> package;
    if (family->kind == PackageKind::SizeTable) {
        for (const auto& code : codes) {
            if (code.size() > 0xFFFF) {
                std::fprintf(stderr, "shadergen: an entry of %s is too large for a size table\n", family->name);
                return 1;
            }
            package.push_back(static_cast<uint8_t>(code.size()));
            package.push_back(static_cast<uint8_t>(code.size() >> 8));
        }
        for (const auto& code : codes) package.insert(package.end(), code.begin(), code.end());
    } else {
        kvpack::PackNode root;
        root.folder = true;
        for (size_t i = 0; i < entries.size(); ++i) {
            kvpack::PackNode file;
            file.name = entries[i].name;
            file.data = codes[i];
            root.children.push_back(file);
        }
        kvpack::PackOptions options;
        options.compress = false;
        options.codePage = 1252;
        std::string error;
        if (!kvpack::PackArchive(root, options, package, error)) {
            std::fprintf(stderr, "shadergen: %s\n", error.c_str());
            return 1;
        }
    }

    const std::vector<uint8_t> packed = kvpack::LzEncode(package);
    const std::string text = kvpack::TextBlobEncode(packed);
    // The engine's decoders must give the package back.
    std::string copy = text;
    std::vector<uint8_t> unpacked(static_cast<size_t>(Kovra::Archive_TextBlob_Unpack(copy.c_str(), nullptr)));
    std::vector<uint8_t> decoded;
    if (Kovra::Archive_TextBlob_Unpack(copy.data(), unpacked.data()) == static_cast<int64_t>(packed.size())) {
        decoded.resize(static_cast<size_t>(Kovra::Archive_Lz_Decode(unpacked.data(), nullptr)));
        Kovra::Archive_Lz_Decode(unpacked.data(), decoded.data());
    }
    if (decoded != package) {
        std::fprintf(stderr, "shadergen: %s does not decode back to its package\n", family->name);
        return 1;
    }

    std::string file = std::string("// Generated by tools/shadergen from ") + family->name + ".glsl; do not edit.\n// " +
                       family->comment +
                       "\n// Stored as the engine's text code over one LZ block; writable, since it is unpacked in place.\n";
    file += std::string("extern char ") + family->symbol + "[];\n";
    file += std::string("char ") + family->symbol + "[] =\n";
    file += kvpack::TextBlobAsLiteral(text, 96, "    ");
    file.back() = ';';
    file += "\n";
    FILE* out = std::fopen(argv[3], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "shadergen: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
