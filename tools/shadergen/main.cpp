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
    std::vector<std::string> defines;  // "NAME" (defined as 1) or "NAME value"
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

std::string Value(const char* name, int value) { return std::string(name) + " " + std::to_string(value); }

// The Direct3D 11 base set, 251 entries in table order: the standard vertex shaders of vertex
// types 0-6; 14 untextured pixel shaders, kind x 2 + alpha-check; 224 textured ones, block x 56 +
// kind x 8 + ignore-colour x 4 + ignore-texture-alpha x 2 + alpha-check; 4 mask pixel shaders
// (mask, reverse, mask, reverse); the simple-transfer vertex and pixel shader.
std::vector<Entry> BaseEntries() {
    static const char* const kVertexNames[7] = {"VERTEX_NOTEX_2D", "VERTEX2D", "VERTEX_BLENDTEX_2D", "VERTEX_NOTEX_3D",
                                                "VERTEX_3D", "VERTEX3D", "VERTEX3DSHADER"};
    std::vector<Entry> entries;
    for (int type = 0; type < 7; ++type)
        entries.push_back({std::string("Base_") + kVertexNames[type] + ".vso", ShaderStage::Vertex, {Value("KV_VS_TYPE", type)}});
    for (int kind = 0; kind < 7; ++kind)
        for (int check = 0; check < 2; ++check)
            entries.push_back({"ps_nonetex_type" + std::to_string(kind) + "_ach" + std::to_string(check), ShaderStage::Pixel,
                               {Value("KV_KIND", kind), Value("KV_ALPHA_CHECK", check)}});
    for (int block = 0; block < 4; ++block)
        for (int kind = 0; kind < 7; ++kind)
            for (int color = 0; color < 2; ++color)
                for (int alpha = 0; alpha < 2; ++alpha)
                    for (int check = 0; check < 2; ++check) {
                        Entry e{"ps_blend" + std::to_string(block) + "_type" + std::to_string(kind) + "_igcolor" +
                                    std::to_string(color) + "_igtalpha" + std::to_string(alpha) + "_ach" + std::to_string(check),
                                ShaderStage::Pixel,
                                {"KV_TEXTURED", Value("KV_BLOCK", block), Value("KV_KIND", kind), Value("KV_ALPHA_CHECK", check)}};
                        if (color) e.defines.push_back("KV_IGNORE_COLOR");
                        if (alpha) e.defines.push_back("KV_IGNORE_ALPHA");
                        entries.push_back(e);
                    }
    for (int i = 0; i < 4; ++i) {
        Entry e{i & 1 ? "ps_mask_reverse" : "ps_mask", ShaderStage::Pixel, {"KV_MASK"}};
        if (i & 1) e.defines.push_back("KV_MASK_REVERSE");
        entries.push_back(e);
    }
    entries.push_back({"vs_simple_transfer", ShaderStage::Vertex, {"KV_TRANSFER"}});
    entries.push_back({"ps_simple_transfer", ShaderStage::Pixel, {"KV_TRANSFER"}});
    return entries;
}

// The image filters' 256 channel-mix shaders, ((r x 4 + g) x 4 + b) x 4 + a.
std::vector<Entry> FilterSetEntries() {
    std::vector<Entry> entries;
    for (int i = 0; i < 256; ++i)
        entries.push_back({"rgbamix" + std::to_string(i), ShaderStage::Pixel,
                           {Value("KV_MIX_R", i >> 6), Value("KV_MIX_G", i >> 4 & 3), Value("KV_MIX_B", i >> 2 & 3),
                            Value("KV_MIX_A", i & 3)}});
    return entries;
}

// The image filters' named shaders: none yet, the archive the renderer opens is empty.
std::vector<Entry> FilterArchiveEntries() { return {}; }

const Family kFamilies[] = {
    {"gputest", "kGpuTestShaderPackage",
     "The GPU core's test shaders: a size table of 3 entries (vertex; colour; colour x texture 0).",
     PackageKind::SizeTable, GpuTestEntries},
    {"base", "kD3D11BaseShaderPackage",
     "The Direct3D 11 base set: a size table of 251 entries (7 vertex types; 14 untextured, 224 textured, 4 mask pixel "
     "shaders; the simple-transfer pair).",
     PackageKind::SizeTable, BaseEntries},
    {"filterset", "kD3D11FilterShaderSetPackage",
     "The Direct3D 11 channel-mix filter set: a size table of 256 pixel shaders.", PackageKind::SizeTable,
     FilterSetEntries},
    {"filterarchive", "kD3D11FilterShaderArchivePackage",
     "The Direct3D 11 named filter shaders: an archive of \".pso\" files.", PackageKind::Archive, FilterArchiveEntries},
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
    for (const std::string& d : e.defines)
        text += "#define " + d + (d.find(' ') == std::string::npos ? " 1\n" : "\n");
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
        options.codePage = 932;  // the names are ASCII, the same in the 1252 that lookups convert from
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
