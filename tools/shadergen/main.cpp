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

#include "Main/Lz/Lz.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Platform/Gpu/Gpu.h"

#include <fcntl.h>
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
    std::string tail{};                // generated code after the template, or empty
    // The compile-time constants the text reads (KV_C0 ..), whose values the device gives, and
    // the sets of values it is validated with.
    int constants = 0;
    std::vector<std::vector<int>> checks{};
};

// A size table or an archive is LZ-packed and text-coded for the engine; a plain table (the same
// size table, as bytes) is for our platform layer, which has no unpacker.
enum class PackageKind { SizeTable, Archive, PlainTable };

struct Family {
    const char* name;
    const char* symbol;   // the char array written
    const char* comment;  // what the package holds, for the output's head
    PackageKind kind;
    std::vector<Entry> (*entries)();
    // A family of many entries: a shared part (<shared>.glsl) before one template per stage
    // (<family>_vs.glsl, <family>_ps.glsl), comment lines left out of the stored text.
    const char* shared = nullptr;
    // Another family's template (<templateFamily>.glsl) expanded with one more #define.
    const char* templateFamily = nullptr;
    const char* define = nullptr;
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

// The non-increasing sequences of `digits` digits below `base`, in the order the renderer numbers
// them: lexicographic, the first digit outermost, each digit from 0 up to the one before it.
void NonIncreasing(int digits, int base, std::vector<int>& sequence, std::vector<std::vector<int>>& out) {
    if (static_cast<int>(sequence.size()) == digits) {
        out.push_back(sequence);
        return;
    }
    const int top = sequence.empty() ? base - 1 : sequence.back();
    for (int d = 0; d <= top; ++d) {
        sequence.push_back(d);
        NonIncreasing(digits, base, sequence, out);
        sequence.pop_back();
    }
}
std::vector<std::vector<int>> Combinations(int digits, int base) {
    std::vector<std::vector<int>> out;
    std::vector<int> sequence;
    NonIncreasing(digits, base, sequence, out);
    return out;
}

std::string Digits(const std::vector<int>& sequence) {
    std::string text;
    for (int d : sequence) text += char('0' + d);
    return text;
}

// The Direct3D 11 3D set, 2822 entries: 8 pixel-lit vertex shaders (fog + 4 x shadow); 2352
// pixel-lit pixel shaders (((shadow x 84 + combination84) x 7 + kind) x 2 + alpha-check); 2
// shadow-map-drawing vertex shaders; 4 unlit vertex shaders (fog); 160 vertex-lit vertex shaders
// (combination20 + 20 x (fog + 4 x shadow)); 2 shadow-map-drawing pixel shaders (alpha-check); 14
// unlit pixel shaders (kind x 2 + alpha-check); 280 vertex-lit pixel shaders (((combination10 + 10
// x shadow) x 7 + kind) x 2 + alpha-check). Combinations are light types (classes) of lights 0..
std::vector<Entry> Shader3DEntries() {
    const auto c84 = Combinations(6, 4), c20 = Combinations(3, 4), c10 = Combinations(3, 3);
    std::vector<Entry> entries;
    auto lights = [](Entry& e, const char* name, const std::vector<int>& types) {
        for (size_t i = 0; i < types.size(); ++i) e.defines.push_back(Value((name + std::to_string(i)).c_str(), types[i]));
    };
    auto pixel = [](Entry& e, int kind, int check) {
        e.defines.push_back(Value("KV_KIND", kind));
        e.defines.push_back(Value("KV_ALPHA_CHECK", check));
        e.name += "_type" + std::to_string(kind) + "_ach" + std::to_string(check);
    };
    for (int i = 0; i < 8; ++i)
        entries.push_back({"vs_pixellit_fog" + std::to_string(i % 4) + "_shadow" + std::to_string(i / 4), ShaderStage::Vertex,
                           {"KV_PIXEL_LIT", Value("KV_FOG", i % 4), Value("KV_SHADOW", i / 4)}});
    for (int shadow = 0; shadow < 2; ++shadow)
        for (const auto& types : c84)
            for (int kind = 0; kind < 7; ++kind)
                for (int check = 0; check < 2; ++check) {
                    Entry e{"ps_pixellit_shadow" + std::to_string(shadow) + "_light" + Digits(types), ShaderStage::Pixel,
                            {"KV_PIXEL_LIT", Value("KV_SHADOW", shadow)}};
                    lights(e, "KV_LIGHT", types);
                    pixel(e, kind, check);
                    entries.push_back(e);
                }
    for (int i = 0; i < 2; ++i)
        entries.push_back({"vs_shadowmap" + std::to_string(i), ShaderStage::Vertex, {"KV_SHADOW_DRAW", Value("KV_FOG", 0), Value("KV_SHADOW", 0)}});
    for (int fog = 0; fog < 4; ++fog)
        entries.push_back({"vs_unlit_fog" + std::to_string(fog), ShaderStage::Vertex,
                           {"KV_UNLIT", Value("KV_FOG", fog), Value("KV_SHADOW", 0)}});
    for (int group = 0; group < 8; ++group)
        for (const auto& types : c20) {
            Entry e{"vs_vertexlit_fog" + std::to_string(group % 4) + "_shadow" + std::to_string(group / 4) + "_light" +
                        Digits(types),
                    ShaderStage::Vertex,
                    {"KV_VERTEX_LIT", Value("KV_FOG", group % 4), Value("KV_SHADOW", group / 4)}};
            lights(e, "KV_LIGHT", types);
            entries.push_back(e);
        }
    for (int check = 0; check < 2; ++check)
        entries.push_back({"ps_shadowmap_ach" + std::to_string(check), ShaderStage::Pixel,
                           {"KV_SHADOW_DRAW", Value("KV_SHADOW", 0), Value("KV_KIND", 0), Value("KV_ALPHA_CHECK", check)}});
    for (int kind = 0; kind < 7; ++kind)
        for (int check = 0; check < 2; ++check) {
            Entry e{"ps_unlit", ShaderStage::Pixel, {"KV_UNLIT", Value("KV_SHADOW", 0)}};
            pixel(e, kind, check);
            entries.push_back(e);
        }
    for (int shadow = 0; shadow < 2; ++shadow)
        for (const auto& classes : c10)
            for (int kind = 0; kind < 7; ++kind)
                for (int check = 0; check < 2; ++check) {
                    Entry e{"ps_vertexlit_shadow" + std::to_string(shadow) + "_class" + Digits(classes), ShaderStage::Pixel,
                            {"KV_VERTEX_LIT", Value("KV_SHADOW", shadow)}};
                    lights(e, "KV_CLASS", classes);
                    pixel(e, kind, check);
                    entries.push_back(e);
                }
    return entries;
}


// The image filters' named shaders, by their names in the filter-shader archive.
std::vector<Entry> FilterArchiveEntries() {
    auto pixel = [](const std::string& name, std::vector<std::string> defines) {
        return Entry{name, ShaderStage::Pixel, std::move(defines)};
    };
    std::vector<Entry> entries = {pixel("Mono.pso", {"KV_FILTER_MONO"})};
    for (int width : {8, 16, 32}) {
        char name[32];
        std::snprintf(name, sizeof name, "Gauss_%02dPixel_PS.pso", width);
        entries.push_back(pixel(name, {Value("KV_FILTER_GAUSS", width)}));
    }
    // Divisor, offsets (each the centre of a 2 x 2 block), shift of the block sum.
    static const int kDownScale[3][3] = {{2, 1, 2}, {4, 4, 4}, {8, 16, 6}};
    for (const auto& d : kDownScale)
        entries.push_back(pixel("DownScaleX" + std::to_string(d[0]) + ".pso",
                                {Value("KV_FILTER_DOWNSCALE", d[0]), Value("KV_FILTER_DOWNSCALE_TAPS", d[1]),
                                 Value("KV_FILTER_DOWNSCALE_SHIFT", d[2])}));
    entries.push_back(pixel("BrightClipLess.pso", {Value("KV_FILTER_BRIGHTCLIP", 2)}));
    entries.push_back(pixel("BrightClipFillLess.pso", {Value("KV_FILTER_BRIGHTCLIP", 2), "KV_FILTER_FILL"}));
    entries.push_back(pixel("BrightClipGreater.pso", {Value("KV_FILTER_BRIGHTCLIP", 5)}));
    entries.push_back(pixel("BrightClipFillGreater.pso", {Value("KV_FILTER_BRIGHTCLIP", 5), "KV_FILTER_FILL"}));
    entries.push_back(pixel("Hsb_HSB_BASE.pso", {Value("KV_FILTER_HSB", 0)}));
    entries.push_back(pixel("Hsb_HSB_HLOCK.pso", {Value("KV_FILTER_HSB", 1)}));
    entries.push_back(pixel("Invert.pso", {"KV_FILTER_INVERT"}));
    entries.push_back(pixel("Level.pso", {"KV_FILTER_LEVEL"}));
    entries.push_back(pixel("TwoColor.pso", {"KV_FILTER_TWOCOLOR"}));
    entries.push_back(pixel("GradientMap.pso", {Value("KV_FILTER_GRADIENT", 0)}));
    entries.push_back(pixel("GradientMapRev.pso", {Value("KV_FILTER_GRADIENT", 1)}));
    entries.push_back(pixel("PremultipliedAlpha.pso", {"KV_FILTER_PREMULTIPLY"}));
    entries.push_back(pixel("InterpolatedAlpha.pso", {"KV_FILTER_INTERPOLATE"}));
    static const char* const kBlends[18] = {"Normal",   "",          "Multiple",  "Difference",      "Add",
                                            "Screen",   "Overlay",   "Dodge",     "Burn",            "Darken",
                                            "Lighten",  "SoftLight", "HardLight", "Exclusion",       "Normal_AlphaCh",
                                            "Add_AlphaCh", "Multiple_AOnly", "PMA_Multiple_AOnly"};
    for (int mode = 0; mode < 18; ++mode)
        if (mode != 1)
            entries.push_back(pixel(std::string("BasBF_") + kBlends[mode] + ".pso", {Value("KV_FILTER_BLEND", mode)}));
    entries.push_back(pixel("RGBAMix_Base.pso", {"KV_FILTER_MIX_BASE"}));
    // The named channel mixes: one source channel over red, green and blue, or the source's
    // red, green and blue as they are; alpha from a channel of the second texture.
    static const char kLetters[4] = {'R', 'G', 'B', 'A'};
    const int kRgb[4][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 1, 2}};
    for (const auto& rgb : kRgb)
        for (int a = 0; a < 4; ++a) {
            const std::string name = std::string("RGBAMix_S") + kLetters[rgb[0]] + "S" + kLetters[rgb[1]] + "S" +
                                     kLetters[rgb[2]] + "B" + kLetters[a] + ".pso";
            entries.push_back(pixel(name, {"KV_FILTER_MIX_NAMED", Value("KV_MIX_R", rgb[0]), Value("KV_MIX_G", rgb[1]),
                                           Value("KV_MIX_B", rgb[2]), Value("KV_MIX_A", a)}));
        }
    return entries;
}

// The Direct3D 9 filter archive: the same shaders with Direct3D 9's registers, Hsb in the two
// passes of a shift (brightness, then the rest) and the one pass of the hue lock.
std::vector<Entry> FilterArchive9Entries() {
    std::vector<Entry> entries;
    for (Entry& e : FilterArchiveEntries()) {
        if (e.name == "Hsb_HSB_BASE.pso") {
            entries.push_back({"Hsb_RGB_TO_HSB.pso", ShaderStage::Pixel, {Value("KV_FILTER_HSB", 0), Value("KV_HSB_PASS", 1)}});
            entries.push_back({"Hsb_HSB_TO_RGB.pso", ShaderStage::Pixel, {Value("KV_FILTER_HSB", 0), Value("KV_HSB_PASS", 2)}});
            continue;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Direct3D 9 base pixel shaders

bool g_stageError = false;

// A texture-stage argument as a GLSL vec4: the register, then complement, then alpha replicate.
std::string StageArg(int a, const std::string& tex) {
    using namespace Kovra::d3d9;
    if (a < 0) {
        g_stageError = true;  // an argument left unsent is read
        return "cur";
    }
    std::string v;
    switch (a & 0xF) {
    case TA_DIFFUSE: v = "dif"; break;
    case TA_CURRENT: v = "cur"; break;
    case TA_TEXTURE: v = tex; break;
    case TA_TFACTOR: v = "tf"; break;
    case TA_SPECULAR: v = "spec"; break;
    default: g_stageError = true; return "cur";
    }
    if (a & TA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
    if (a & TA_ALPHAREPLICATE) v = "vec4(" + v + ".a)";
    return v;
}

// A texture-stage operation of the record as a GLSL expression of its two arguments.
std::string StageOp(int op, int arg1, int arg2, const std::string& tex) {
    using namespace Kovra::d3d9;
    auto a1 = [&] { return StageArg(arg1, tex); };
    auto a2 = [&] { return StageArg(arg2, tex); };
    switch (op) {
    case TOP_SELECTARG1: return a1();
    case TOP_SELECTARG2: return a2();
    case TOP_MODULATE: return a1() + " * " + a2();
    case TOP_MODULATE2X: return a1() + " * " + a2() + " * 2.0";
    case TOP_MODULATE4X: return a1() + " * " + a2() + " * 4.0";
    case TOP_ADD: return a1() + " + " + a2();
    case TOP_SUBTRACT: return a1() + " - " + a2();
    case TOP_BLENDDIFFUSEALPHA: return "mix(" + a2() + ", " + a1() + ", dif.a)";
    case TOP_BLENDFACTORALPHA: return "mix(" + a2() + ", " + a1() + ", tf.a)";
    case TOP_BLENDCURRENTALPHA: return "mix(" + a2() + ", " + a1() + ", cur.a)";
    default: g_stageError = true; return "cur";
    }
}

// kvStages for a stage record: each stage as the device's texture stages compute it. `slot` is
// the blend-texture slot (-1 untextured: the stages' texture is white). The dissolve (slot 2)
// takes its runtime operations from c5: stage 0's alpha adds the signed step c5.w to the blend
// alpha (ADD or SUBTRACT of the factor alpha), stage 1's alpha product is scaled by c5.z
// (MODULATE, MODULATE2X or MODULATE4X).
std::string StagesFunction(const Kovra::D3D9_STAGE_RECORD& record, int slot) {
    using namespace Kovra::d3d9;
    const int count = static_cast<int>(record.stages[0].texture);
    std::string f = "vec4 kvStages(vec4 dif, vec4 spec) {\n    vec4 cur = dif;\n";
    f += "    vec4 tf = vec4(c[5].z, c[5].y, c[5].x, c[5].w);\n";
    if (slot == 0) f += "    vec4 image = texture(s0, vTex0.xy);\n";
    if (slot > 0) f += "    vec4 image = texture(s0, vTex1.xy);\n    vec4 blend = texture(s1, vTex0.xy);\n";
    for (int i = 0; i < count && i < 16; ++i) {
        const Kovra::D3D9_STAGE_ENTRY& e = record.stages[i];
        if (e.colorOp == TOP_DISABLE) break;
        const std::string tex = slot < 0 ? "vec4(1.0)" : slot == 0 || e.texCoordIndex == 1 ? "image" : "blend";
        const std::string color = StageOp(e.colorOp, e.colorArg1, e.colorArg2, tex);
        std::string alpha;
        if (slot == 2 && i == 0)
            alpha = StageArg(e.alphaArg1, tex) + ".a + c[5].w";
        else if (slot == 2 && i == 1)
            alpha = "(" + StageArg(e.alphaArg1, tex) + " * " + StageArg(e.alphaArg2, tex) + ").a * c[5].z";
        else if (e.alphaOp == TOP_DISABLE || e.alphaOp == -1)
            alpha = "cur.a";
        else
            alpha = "(" + StageOp(e.alphaOp, e.alphaArg1, e.alphaArg2, tex) + ").a";
        f += "    cur = clamp(vec4((" + color + ").rgb, " + alpha + "), 0.0, 1.0);\n";
    }
    return f + "    return cur;\n}\n";
}

// A shader of the device's own vertex stage takes the device's shade mode and alpha-test function
// as compile-time constants KV_C0 and KV_C1; validated gouraud without a test and flat with each
// test function.
void DeviceStateConstants(Entry& e) {
    e.constants = 2;
    e.checks.push_back({0, 8});
    for (int f = 1; f < 8; ++f) e.checks.push_back({1, f});
}

// The Direct3D 9 base package, 239 files: 14 untextured shaders (type x 2 + alpha channel), 224
// textured ones ((((slot x 7 + type) x 2 + ignore colour) x 2 + ignore texture alpha) x 2 + alpha
// channel) and the mask blend. A shader serves every colour and vertex-alpha flag: it is the
// record with both, since the draw leaves the vertex colour white and its alpha 255 when a flag
// is off; ignore-texture-alpha is alpha kind 0, else kind 1.
std::vector<Entry> D3D9BaseEntries() {
    std::vector<Entry> entries;
    for (int type = 0; type < 7; ++type)
        for (int ach = 0; ach < 2; ++ach) {
            Entry e{"ps_nonetex_type" + std::to_string(type) + "_ach" + std::to_string(ach) + ".pso", ShaderStage::Pixel, {}};
            if (ach) e.defines.push_back("KV_ALPHA_CHANNEL");
            e.tail = StagesFunction(Kovra::Graphics_D3D9_UntexturedRecord(type), -1);
            DeviceStateConstants(e);
            entries.push_back(e);
        }
    for (int slot = 0; slot < 4; ++slot)
        for (int type = 0; type < 7; ++type)
            for (int color = 0; color < 2; ++color)
                for (int alpha = 0; alpha < 2; ++alpha)
                    for (int ach = 0; ach < 2; ++ach) {
                        Entry e{"ps_blend" + std::to_string(slot) + "_type" + std::to_string(type) + "_igcolor" +
                                    std::to_string(color) + "_igtalpha" + std::to_string(alpha) + "_ach" + std::to_string(ach) +
                                    ".pso",
                                ShaderStage::Pixel,
                                {}};
                        if (ach) e.defines.push_back("KV_ALPHA_CHANNEL");
                        const int kind = alpha ? 0 : 1;
                        Kovra::D3D9_STAGE_RECORD record = Kovra::Graphics_D3D9_StageRecord(type, slot, 1, 1, kind);
                        const int imageStage = slot == 2 ? (kind == 1 ? 2 : 1) : slot == 1 ? 1 : 0;
                        if (color)
                            Kovra::Graphics_D3D9_IgnoreTextureColor(record.stages, static_cast<uint32_t>(record.stages[0].texture),
                                                                    slot, imageStage);
                        e.tail = StagesFunction(record, slot);
                        DeviceStateConstants(e);
                        entries.push_back(e);
                    }
    entries.push_back({"ps_mask_blend.pso", ShaderStage::Pixel, {"KV_MASK_BLEND"}});
    return entries;
}

// The Direct3D 9 device's own stages: the vertex stage, and the pixel stage whose 28 constants
// are the texture-stage set-up (d3d9fixed.glsl). The pixel stage is validated over sets that
// take every operation, every flag combination and every stage count at every stage.
std::vector<Entry> D3D9FixedEntries() {
    Entry pixel{"ps_fixed", ShaderStage::Pixel, {}};
    pixel.constants = 28;
    for (int k = 0; k < 28; ++k) {
        std::vector<int> c = {k & 1, 1 + k % 8, k >> 1 & 1, k % 9};
        for (int n = 0; n < 8; ++n) {
            const int op = (k + n) % 28, arg1 = (k * 7 + n) % 0x40, arg2 = (k * 11 + n * 5) % 0x40, arg0 = (k * 13 + n) % 0x40;
            c.push_back(op | arg1 << 8 | arg2 << 16 | arg0 << 24);
            c.push_back((27 - op) | arg2 << 8 | arg0 << 16 | arg1 << 24);
            c.push_back((k + n) % 8);
        }
        pixel.checks.push_back(c);
    }
    return {{"vs_fixed", ShaderStage::Vertex, {}}, pixel};
}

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
     "The named image-filter shaders: an archive of 54 \".pso\" files.", PackageKind::Archive, FilterArchiveEntries},
    {"shader3d", "kD3D11Shader3DPackage",
     "The Direct3D 11 3D set: a size table of 2822 entries (pixel-lit, shadow-map-drawing, unlit and vertex-lit vertex and "
     "pixel shaders).",
     PackageKind::SizeTable, Shader3DEntries, "light3d"},
    {"filterset9", "kD3D9FilterShaderSetPackage",
     "The Direct3D 9 channel-mix filter set: a size table of 256 pixel shaders.", PackageKind::SizeTable,
     FilterSetEntries, nullptr, "filterset", "KV_D3D9"},
    {"filterarchive9", "kD3D9FilterShaderArchivePackage",
     "The Direct3D 9 named image-filter shaders: an archive of 55 \".pso\" files.", PackageKind::Archive,
     FilterArchive9Entries, nullptr, "filterarchive", "KV_D3D9"},
    {"d3d9base", "kD3D9BaseShaderPackage",
     "The Direct3D 9 base pixel shaders: an archive of 239 \".pso\" files (14 untextured, 224 textured, the mask blend), "
     "each the draw mode's stage record of its indices.",
     PackageKind::Archive, D3D9BaseEntries},
    {"d3d9fixed", "kD3D9FixedStagesPackage",
     "The Direct3D 9 device's own stages: a size table of 2 entries (vertex; pixel, 28 constants: the texture-stage "
     "set-up).",
     PackageKind::PlainTable, D3D9FixedEntries},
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
    return text + common + body + e.tail;
}

// The text without its comment lines and leading blanks (line numbers are not kept).
std::string Compact(const std::string& text) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
        out += line.substr(first) + "\n";
    }
    return out;
}

// Runs the validator on every text as the device compiles it, once per depth convention; the
// files go to it in batches, and a batch that fails is run again file by file to name the entry.
bool Validate(const char* validator, const std::vector<Entry>& entries, const std::vector<std::string>& texts) {
    char folder[] = "/tmp/kovra-shadergen-XXXXXX";
    if (!mkdtemp(folder)) return false;
    auto run = [&](const std::vector<std::string>& paths, bool quiet) {
        std::vector<char*> argv{const_cast<char*>(validator)};
        for (const std::string& path : paths) argv.push_back(const_cast<char*>(path.c_str()));
        argv.push_back(nullptr);
        int status = -1;
        pid_t pid;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, validator, &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    struct File {
        std::string path;
        size_t entry;
        int remap;
        size_t check;
    };
    std::vector<File> files;
    bool ok = true;
    for (size_t i = 0; i < entries.size() && ok; ++i) {
        const Entry& e = entries[i];
        if (e.constants > 0 && e.checks.empty()) {
            std::fprintf(stderr, "shadergen: %s takes constants but no set of them is validated\n", e.name.c_str());
            return false;
        }
        for (size_t check = 0; check < std::max<size_t>(1, e.checks.size()) && ok; ++check)
            for (int remap = 0; remap < 2 && ok; ++remap) {
                const std::string path = std::string(folder) + "/" + std::to_string(files.size()) +
                                         (e.stage == ShaderStage::Vertex ? ".vert" : ".frag");
                // As the device's core compiles it: the version, the depth convention, the constants.
                std::string source = std::string("#version 330 core\n#define KV_DEPTH_REMAP ") + char('0' + remap) + "\n";
                if (e.constants > 0) {
                    if (static_cast<int>(e.checks[check].size()) != e.constants) {
                        std::fprintf(stderr, "shadergen: a set of constants of %s has the wrong size\n", e.name.c_str());
                        return false;
                    }
                    for (int c = 0; c < e.constants; ++c)
                        source += "#define KV_C" + std::to_string(c) + " " + std::to_string(e.checks[check][c]) + "\n";
                }
                source += "#line 1\n" + texts[i];
                std::ofstream out(path, std::ios::binary);
                ok = static_cast<bool>(out.write(source.data(), static_cast<std::streamsize>(source.size())));
                files.push_back({path, i, remap, check});
            }
    }
    constexpr size_t kBatch = 256;
    for (size_t first = 0; first < files.size() && ok; first += kBatch) {
        std::vector<std::string> batch;
        for (size_t i = first; i < files.size() && i < first + kBatch; ++i) batch.push_back(files[i].path);
        if (run(batch, true)) continue;
        ok = false;
        for (size_t i = first; i < files.size() && i < first + kBatch; ++i)
            if (!run({files[i].path}, true)) {
                std::fprintf(stderr, "shadergen: %s does not validate (KV_DEPTH_REMAP %d, set of constants %zu)\n",
                             entries[files[i].entry].name.c_str(), files[i].remap, files[i].check);
                run({files[i].path}, false);
                break;
            }
    }
    for (const File& f : files) unlink(f.path.c_str());
    rmdir(folder);
    return ok;
}

std::vector<uint8_t> Wrap(const Entry& e, const std::string& text) {
    std::vector<uint8_t> code(win::gpu::SHADER_CODE_HEADER + text.size() + 1);
    win::gpu::ShaderCode_Wrap(e.stage, text.data(), text.size(), code.data(), e.constants);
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
    std::string common, body[2];
    bool read = ReadFile(folder + "/common.glsl", common);
    if (family->shared) {
        std::string shared;
        read = read && ReadFile(folder + "/" + family->shared + ".glsl", shared) &&
               ReadFile(folder + "/" + family->name + "_vs.glsl", body[0]) &&
               ReadFile(folder + "/" + family->name + "_ps.glsl", body[1]);
        common = Compact(common + shared);
        body[0] = Compact(body[0]);
        body[1] = Compact(body[1]);
    } else {
        const char* templateName = family->templateFamily ? family->templateFamily : family->name;
        read = read && ReadFile(folder + "/" + templateName + ".glsl", body[0]);
        body[1] = body[0];
    }
    if (!read) {
        std::fprintf(stderr, "shadergen: cannot read the templates in %s\n", folder.c_str());
        return 1;
    }
    const char* validator = argc > 4 ? argv[4] : nullptr;

    std::vector<Entry> entries = family->entries();
    if (g_stageError) {
        std::fprintf(stderr, "shadergen: a stage record of %s reads an argument or operation it cannot express\n", family->name);
        return 1;
    }
    if (family->define)
        for (Entry& e : entries) e.defines.push_back(family->define);
    std::vector<std::string> texts;
    for (const Entry& e : entries) texts.push_back(EntryText(e, common, body[e.stage == ShaderStage::Vertex ? 0 : 1]));
    if (validator && !Validate(validator, entries, texts)) return 1;
    std::vector<std::vector<uint8_t>> codes;
    for (size_t i = 0; i < entries.size(); ++i) codes.push_back(Wrap(entries[i], texts[i]));

    std::vector<uint8_t> package;
    if (family->kind == PackageKind::SizeTable || family->kind == PackageKind::PlainTable) {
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

    const std::string sources = family->shared ? std::string(family->shared) + ".glsl, " + family->name + "_vs.glsl and " +
                                                     family->name + "_ps.glsl"
                                : family->templateFamily ? std::string(family->templateFamily) + ".glsl (" + family->define + ")"
                                                         : std::string(family->name) + ".glsl";
    std::string file = "// Generated by tools/shadergen from " + sources + "; do not edit.\n// " + family->comment + "\n";
    if (family->kind == PackageKind::PlainTable) {
        file += "// Stored as bytes: u16 sizes, then the shader containers back to back.\n";
        file += "#include <cstdint>\n";
        file += std::string("extern const uint8_t ") + family->symbol + "[];\n";
        file += std::string("extern const uint32_t ") + family->symbol + "Size;\n";
        file += std::string("const uint8_t ") + family->symbol + "[] = {";
        for (size_t i = 0; i < package.size(); ++i) {
            if (i % 24 == 0) file += "\n   ";
            file += " " + std::to_string(package[i]) + ",";
        }
        file += "\n};\n";
        file += std::string("const uint32_t ") + family->symbol + "Size = " + std::to_string(package.size()) + ";\n";
        FILE* out = std::fopen(argv[3], "wb");
        if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "shadergen: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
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

    file += "// Stored as the engine's text code over one LZ block; writable, since it is unpacked in place.\n";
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
