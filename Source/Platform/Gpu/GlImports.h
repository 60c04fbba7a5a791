// The OpenGL entry points the GPU core calls, one row each: X(return type, name, parameters,
// required). Rows expand into the function pointers (gl::name) and their loading through
// SDL_GL_GetProcAddress. A device starts only when every required entry resolves; optional
// entries stay null and their feature is reported absent. Only this folder includes GL headers.
#pragma once

#include <GL/glcorearb.h>

// Keeps the name, signature and need of the GL functions in one table, so that their declaration
// and their loading cannot drift apart. A user passes its own macro as X and gets one expansion a
// row; KV_GL_DECLARE below is such a macro. The pointers are usable once LoadImports has run with
// a context current, and calls through the last three rows, marked 0, need a null test first. The
// parameter list stands in parentheses so that its commas reach X as one argument. A remark inside
// the list must be a block comment, because the joined lines would let a line comment swallow the
// rows after it.
#define KV_GL_IMPORTS(X)                                                                                         \
    X(const GLubyte*, glGetString, (GLenum name), 1)                                                            \
    X(const GLubyte*, glGetStringi, (GLenum name, GLuint index), 1)                                             \
    X(void, glGetIntegerv, (GLenum name, GLint* data), 1)                                                       \
    X(void, glGetFloatv, (GLenum name, GLfloat* data), 1)                                                       \
    X(GLenum, glGetError, (void), 1)                                                                            \
    X(void, glEnable, (GLenum cap), 1)                                                                          \
    X(void, glDisable, (GLenum cap), 1)                                                                         \
    X(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), 1)                                            \
    X(void, glDepthRange, (GLdouble n, GLdouble f), 1)                                                          \
    X(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), 1)                                             \
    X(void, glClearBufferfv, (GLenum buffer, GLint drawbuffer, const GLfloat* value), 1)                         \
    X(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), 1)                                      \
    X(void, glClear, (GLbitfield mask), 1)                                                                      \
    X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), 1)                               \
    X(void, glDepthMask, (GLboolean flag), 1)                                                                   \
    X(void, glDepthFunc, (GLenum func), 1)                                                                      \
    X(void, glBlendFuncSeparate, (GLenum sc, GLenum dc, GLenum sa, GLenum da), 1)                               \
    X(void, glBlendEquationSeparate, (GLenum c, GLenum a), 1)                                                   \
    X(void, glBlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), 1)                                      \
    X(void, glCullFace, (GLenum mode), 1)                                                                       \
    X(void, glFrontFace, (GLenum mode), 1)                                                                      \
    X(void, glPolygonMode, (GLenum face, GLenum mode), 1)                                                       \
    X(void, glPolygonOffset, (GLfloat factor, GLfloat units), 1)                                                \
    X(void, glProvokingVertex, (GLenum mode), 1)                                                                \
    X(void, glPixelStorei, (GLenum name, GLint value), 1)                                                       \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data), 1)   \
    X(void, glReadBuffer, (GLenum src), 1)                                                                      \
    X(void, glDrawBuffers, (GLsizei n, const GLenum* bufs), 1)                                                  \
    X(void, glFlush, (void), 1)                                                                                 \
    X(void, glFinish, (void), 1)                                                                                \
    X(void, glGenTextures, (GLsizei n, GLuint* names), 1)                                                       \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* names), 1)                                              \
    X(void, glBindTexture, (GLenum target, GLuint name), 1)                                                     \
    X(void, glActiveTexture, (GLenum unit), 1)                                                                  \
    X(void, glTexImage2D,                                                                                       \
      (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,           \
       GLenum type, const void* pixels),                                                                        \
      1)                                                                                                        \
    X(void, glTexSubImage2D,                                                                                    \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,          \
       const void* pixels),                                                                                     \
      1)                                                                                                        \
    X(void, glCompressedTexImage2D,                                                                             \
      (GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border, GLsizei size,           \
       const void* data),                                                                                       \
      1)                                                                                                        \
    X(void, glCompressedTexSubImage2D,                                                                          \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLsizei size,         \
       const void* data),                                                                                       \
      1)                                                                                                        \
    X(void, glTexImage2DMultisample,                                                                            \
      (GLenum target, GLsizei samples, GLenum internal, GLsizei w, GLsizei h, GLboolean fixed), 1)              \
    X(void, glTexParameteri, (GLenum target, GLenum name, GLint value), 1)                                      \
    X(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void* pixels), 1)           \
    X(void, glGenFramebuffers, (GLsizei n, GLuint* names), 1)                                                   \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint* names), 1)                                          \
    X(void, glBindFramebuffer, (GLenum target, GLuint name), 1)                                                 \
    X(void, glFramebufferTexture2D,                                                                             \
      (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), 1)                     \
    X(GLenum, glCheckFramebufferStatus, (GLenum target), 1)                                                     \
    X(void, glBlitFramebuffer,                                                                                  \
      (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1, GLbitfield mask, \
       GLenum filter),                                                                                          \
      1)                                                                                                        \
    X(void, glGenBuffers, (GLsizei n, GLuint* names), 1)                                                        \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint* names), 1)                                               \
    X(void, glBindBuffer, (GLenum target, GLuint name), 1)                                                      \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage), 1)                  \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data), 1)            \
    X(void, glGetBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, void* data), 1)              \
    X(void, glCopyBufferSubData,                                                                                \
      (GLenum readTarget, GLenum writeTarget, GLintptr readOffset, GLintptr writeOffset, GLsizeiptr size), 1)   \
    X(void*, glMapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access), 1)       \
    X(GLboolean, glUnmapBuffer, (GLenum target), 1)                                                             \
    X(void, glBindBufferBase, (GLenum target, GLuint index, GLuint buffer), 1)                                  \
    X(void, glBindBufferRange, (GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size), 1) \
    X(void, glGenVertexArrays, (GLsizei n, GLuint* names), 1)                                                   \
    X(void, glDeleteVertexArrays, (GLsizei n, const GLuint* names), 1)                                          \
    X(void, glBindVertexArray, (GLuint name), 1)                                                                \
    X(void, glEnableVertexAttribArray, (GLuint index), 1)                                                       \
    X(void, glVertexAttribPointer,                                                                              \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer), 1)    \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), 1)                                         \
    X(void, glDrawElementsBaseVertex,                                                                           \
      (GLenum mode, GLsizei count, GLenum type, const void* indices, GLint baseVertex), 1)                      \
    X(void, glGenSamplers, (GLsizei n, GLuint* names), 1)                                                       \
    X(void, glDeleteSamplers, (GLsizei n, const GLuint* names), 1)                                              \
    X(void, glBindSampler, (GLuint unit, GLuint sampler), 1)                                                    \
    X(void, glSamplerParameteri, (GLuint sampler, GLenum name, GLint value), 1)                                 \
    X(void, glSamplerParameterf, (GLuint sampler, GLenum name, GLfloat value), 1)                               \
    X(void, glSamplerParameterfv, (GLuint sampler, GLenum name, const GLfloat* value), 1)                       \
    X(GLuint, glCreateShader, (GLenum type), 1)                                                                 \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar* const* text, const GLint* lengths), 1)  \
    X(void, glCompileShader, (GLuint shader), 1)                                                                \
    X(void, glGetShaderiv, (GLuint shader, GLenum name, GLint* value), 1)                                       \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei* length, GLchar* log), 1)                 \
    X(void, glDeleteShader, (GLuint shader), 1)                                                                 \
    X(GLuint, glCreateProgram, (void), 1)                                                                       \
    X(void, glAttachShader, (GLuint program, GLuint shader), 1)                                                 \
    X(void, glBindFragDataLocation, (GLuint program, GLuint color, const GLchar* name), 1)                      \
    X(void, glLinkProgram, (GLuint program), 1)                                                                 \
    X(void, glGetProgramiv, (GLuint program, GLenum name, GLint* value), 1)                                     \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei size, GLsizei* length, GLchar* log), 1)               \
    X(void, glDeleteProgram, (GLuint program), 1)                                                               \
    X(void, glUseProgram, (GLuint program), 1)                                                                  \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar* name), 1)                                     \
    X(void, glUniform1i, (GLint location, GLint value), 1)                                                      \
    X(GLuint, glGetUniformBlockIndex, (GLuint program, const GLchar* name), 1)                                  \
    X(void, glUniformBlockBinding, (GLuint program, GLuint block, GLuint binding), 1)                           \
    X(void, glGetUniformIndices, (GLuint program, GLsizei count, const GLchar* const* names, GLuint* indices), 1) \
    X(void, glGetActiveUniformsiv, (GLuint program, GLsizei count, const GLuint* indices, GLenum name, GLint* values), 1) \
    X(void, glGetActiveUniformBlockiv, (GLuint program, GLuint block, GLenum name, GLint* value), 1)            \
    X(void, glGetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum name, GLint* value), 1) \
    /* Optional: GL 4.5 / ARB_clip_control, GL 4.2 / ARB_internalformat_query */                                \
    X(void, glClipControl, (GLenum origin, GLenum depth), 0)                                                    \
    X(void, glBufferStorage, (GLenum target, GLsizeiptr size, const void* data, GLbitfield flags), 0)          \
    X(void, glGetInternalformativ,                                                                              \
      (GLenum target, GLenum internal, GLenum name, GLsizei count, GLint* params), 0)

namespace win::gpu::gl {
// Turns a row into a pointer declaration and drops the required flag, which matters to loading
// alone. The row for glEnable becomes extern void(APIENTRY* glEnable) (GLenum cap); with the row's
// own parentheses serving as the parameter list. APIENTRY carries the platform's calling
// convention: without it a 32-bit Windows build would call the driver with the wrong stack
// handling. Since extern defines nothing, one source file has to define the pointers, in this same
// namespace, or the link fails.
#define KV_GL_DECLARE(ret, name, params, required) extern ret(APIENTRY* name) params;
// No semicolon follows, as the expansion of a row ends with its own. Expanding inside the
// namespace makes the pointers members of it, so code in win::gpu::gl writes glEnable(GL_BLEND)
// like a plain GL call and name lookup finds the pointer before any global function of that name.
// The helper macro is dropped right after, while the table stays defined for other expansions. A
// new entry point therefore needs just a new row, whose types must match the GL signature exactly,
// since a pointer loaded by name gets no check of its parameters.
KV_GL_IMPORTS(KV_GL_DECLARE)
#undef KV_GL_DECLARE

// Resolves every row through the current context; false when a required entry is missing.
bool LoadImports();
}  // namespace win::gpu::gl
