// The OpenGL back end's lazy program cache: shaders compiled and linked on the first draw with a
// pair, with the core's bindings, and beside a pair its program without the pixel stage's alpha
// test, made where a draw can leave the test out.
#include "Platform/Gpu/GlBackendInternal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace win::gpu::gl {

GLuint GlBackend::CompileStage(Shader* shader, bool withoutTest) {
    GLuint& name = withoutTest ? shader->name2 : shader->name;
    if (!name) name = CompileShader(*shader, caps_.clipControl, withoutTest);
    return name;
}

Program& GlBackend::ProgramFor(Shader* vs, Shader* ps) {
    const uint64_t key = static_cast<uint64_t>(vs->id) << 32 | ps->id;
    auto found = programs_.find(key);
    if (found != programs_.end()) return found->second;
    // A pair that fails is remembered with name 0, so it is not compiled again at every draw.
    Program& p = programs_[key];
    const GLuint v = CompileStage(vs), f = CompileStage(ps);
    if (v && f) p.name = LinkProgram(v, f, vs->id, ps->id);
    if (p.name) {
        KeepProgramInUse();
        FindAlphaTest(p, ps);
    }
    return p;
}

// The pixel stage's alpha test that may be left out: the shader says so by KV_ALPHA_TEST_OFF,
// and the program tells where its reference and comparison sit.
void GlBackend::FindAlphaTest(Program& p, const Shader* ps) {
    if (ps->source.find("KV_ALPHA_TEST_OFF") == std::string::npos) return;
    const GLchar* names[2] = {"uAlphaRef", "uAlphaFunc"};
    const GLenum types[2] = {GL_FLOAT, GL_INT};
    GLuint indices[2];
    glGetUniformIndices(p.name, 2, names, indices);
    int bindings[2] = {-1, -1};
    GLint offsets[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (indices[i] == GL_INVALID_INDEX) continue;
        GLint block = -1, offset = -1, type = 0, binding = -1;
        glGetActiveUniformsiv(p.name, 1, &indices[i], GL_UNIFORM_BLOCK_INDEX, &block);
        glGetActiveUniformsiv(p.name, 1, &indices[i], GL_UNIFORM_OFFSET, &offset);
        glGetActiveUniformsiv(p.name, 1, &indices[i], GL_UNIFORM_TYPE, &type);
        if (block < 0 || offset < 0 || static_cast<GLenum>(type) != types[i]) return;  // not as the convention says
        glGetActiveUniformBlockiv(p.name, static_cast<GLuint>(block), GL_UNIFORM_BLOCK_BINDING, &binding);
        if (binding < PIXEL_UNIFORM_BASE || binding >= MAX_UNIFORM_BINDINGS) return;
        bindings[i] = binding;
        offsets[i] = offset;
    }
    if (bindings[0] < 0) return;
    p.leavable = true;
    p.refBinding = bindings[0];
    p.refOffset = offsets[0];
    p.funcBinding = bindings[1];
    p.funcOffset = offsets[1];
}

// Whether the bound reference and comparison pass every alpha above 0, as the shader computes
// them: the reference x 255 rounded (a reference within a hundredth of a step of a tie counts
// both ways, so that the GPU's own rounding cannot differ).
bool GlBackend::AlphaTestPassesAboveZero(const Program& p, const DrawState& s) const {
    const auto read = [&](int binding, GLint offset, void* out) {
        const Buffer* b = s.uniforms[binding];
        if (!b) return false;
        auto found = uniformContents_.find(b->name);
        if (found == uniformContents_.end() || found->second.bytes.size() < static_cast<size_t>(offset) + 4) return false;
        std::memcpy(out, found->second.bytes.data() + offset, 4);
        return true;
    };
    float ref = 0;
    int32_t func = 5;  // GREATER
    if (!read(p.refBinding, p.refOffset, &ref)) return false;
    if (p.funcBinding >= 0 && !read(p.funcBinding, p.funcOffset, &func)) return false;
    if (!(ref > -2.0f && ref < 2.0f)) return false;
    const int low = static_cast<int>(std::floor(ref * 255.0f + 0.49f)), high = static_cast<int>(std::floor(ref * 255.0f + 0.51f));
    return AlphaTest_PassesAboveZero(func, low) && AlphaTest_PassesAboveZero(func, high);
}

// A link leaves its program in use; the one in use before it is put back, so that a pair made
// outside a draw (or before a draw chooses among its programs) changes no draw's program.
void GlBackend::KeepProgramInUse() {
    if (applied_.program != ~0u) glUseProgram(applied_.program);
}

GLuint GlBackend::ProgramWithoutTest(Program& p, Shader* vs, Shader* ps) {
    if (p.withoutTest || p.withoutTestFailed) return p.withoutTest;
    const GLuint v = CompileStage(vs), f = CompileStage(ps, true);
    if (v && f) p.withoutTest = LinkProgram(v, f, vs->id, ps->id);
    if (p.withoutTest) KeepProgramInUse();
    p.withoutTestFailed = !p.withoutTest;
    return p.withoutTest;
}

// The program for a draw with the pair: the one without the alpha test where that changes no pixel.
GLuint GlBackend::ChooseProgram(Program& p, Shader* vs, Shader* ps, const DrawState& s) {
    if (p.leavable && AlphaZeroKeepsTargets(s) && AlphaTestPassesAboveZero(p, s))
        if (const GLuint lean = ProgramWithoutTest(p, vs, ps)) return lean;
    return p.name;
}

bool GlBackend::LeavesAlphaTest(const DrawState& s) {
    if (!s.vertexShader || !s.pixelShader) return false;
    Program& p = ProgramFor(s.vertexShader, s.pixelShader);
    return p.name && p.leavable && AlphaZeroKeepsTargets(s) && AlphaTestPassesAboveZero(p, s) &&
           ProgramWithoutTest(p, s.vertexShader, s.pixelShader);
}

GLuint CompileShader(const Shader& shader, bool clipControl, bool withoutAlphaTest) {
    const GLuint name = glCreateShader(shader.stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    // Our fixed first lines: the version and how clip depth reaches 0..1.
    const char* head = clipControl ? "#version 330 core\n#define KV_DEPTH_REMAP 0\n" : "#version 330 core\n#define KV_DEPTH_REMAP 1\n";
    // The compile-time constants: integers only, one numbered name each.
    std::string constants = withoutAlphaTest ? "#define KV_ALPHA_TEST_OFF 1\n" : "";
    char line[48];
    for (size_t i = 0; i < shader.constants.size(); ++i) {
        std::snprintf(line, sizeof line, "#define KV_C%zu %d\n", i, static_cast<int>(shader.constants[i]));
        constants += line;
    }
    constants += "#line 1\n";
    const GLchar* parts[3] = {head, constants.c_str(), shader.source.c_str()};
    glShaderSource(name, 3, parts, nullptr);
    glCompileShader(name);
    GLint ok = 0;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(name, sizeof log, nullptr, log);
        std::fprintf(stderr, "GPU shader %u does not compile: %s\n", shader.id, log);
        glDeleteShader(name);
        return 0;
    }
    return name;
}

GLuint LinkProgram(GLuint vertex, GLuint pixel, uint32_t vertexId, uint32_t pixelId) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, pixel);
    char name[20];  // room for any int
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i) {
        std::snprintf(name, sizeof name, "oColor%d", i);
        glBindFragDataLocation(program, static_cast<GLuint>(i), name);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "GPU shaders %u and %u do not link: %s\n", vertexId, pixelId, log);
        glDeleteProgram(program);
        return 0;
    }
    for (int i = 0; i < PIXEL_UNIFORM_BASE; ++i)
        for (int stage = 0; stage < 2; ++stage) {
            std::snprintf(name, sizeof name, stage ? "PSCB%d" : "VSCB%d", i);
            const GLuint block = glGetUniformBlockIndex(program, name);
            if (block != GL_INVALID_INDEX)
                glUniformBlockBinding(program, block, static_cast<GLuint>(i + (stage ? PIXEL_UNIFORM_BASE : 0)));
        }
    glUseProgram(program);
    for (int i = 0; i < MAX_TEXTURE_SLOTS; ++i) {
        std::snprintf(name, sizeof name, "s%d", i);
        const GLint location = glGetUniformLocation(program, name);
        if (location >= 0) glUniform1i(location, i);
    }
    return program;
}

}  // namespace win::gpu::gl
