// The OpenGL back end's lazy program cache: shaders compiled and linked on the first draw with a
// pair, with the core's bindings.
#include "Platform/Gpu/GlBackendInternal.h"

#include <cstdio>
#include <string>

namespace win::gpu::gl {

GLuint GlBackend::CompileStage(Shader* shader) {
    if (!shader->name) shader->name = CompileShader(*shader, caps_.clipControl);
    return shader->name;
}

GLuint GlBackend::ProgramFor(Shader* vs, Shader* ps) {
    const uint64_t key = static_cast<uint64_t>(vs->id) << 32 | ps->id;
    auto found = programs_.find(key);
    if (found != programs_.end()) return found->second;
    GLuint program = 0;
    const GLuint v = CompileStage(vs), p = CompileStage(ps);
    if (v && p) program = LinkProgram(v, p, vs->id, ps->id);
    if (program) applied_.program = program;
    // A pair that fails is remembered as 0, so it is not compiled again at every draw.
    programs_[key] = program;
    return program;
}

GLuint CompileShader(const Shader& shader, bool clipControl) {
    const GLuint name = glCreateShader(shader.stage == ShaderStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    // Our fixed first lines: the version and how clip depth reaches 0..1.
    const char* head = clipControl ? "#version 330 core\n#define KV_DEPTH_REMAP 0\n" : "#version 330 core\n#define KV_DEPTH_REMAP 1\n";
    // The compile-time constants: integers only, one numbered name each.
    std::string constants;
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
