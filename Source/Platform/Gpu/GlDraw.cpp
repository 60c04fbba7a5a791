// The OpenGL back end's draws: vertex arrays per input layout, the blend, depth and raster states
// applied against the shadow of what GL holds, and the draw with its targets, textures, samplers,
// uniforms and vertices.
#include "Platform/Gpu/GlBackendInternal.h"

#include <cstring>

namespace win::gpu::gl {

VertexArray& GlBackend::ArrayOf(InputLayout* layout) {
    // The last layout's array again without a lookup (the map's nodes stay where they are).
    if (lastArray_ && lastArrayLayout_ == layout->id) return *lastArray_;
    VertexArray& va = arrays_[layout->id];
    lastArray_ = &va;
    lastArrayLayout_ = layout->id;
    if (!va.name) {
        glGenVertexArrays(1, &va.name);
        glBindVertexArray(va.name);
        for (int i = 0; i < layout->count; ++i) glEnableVertexAttribArray(static_cast<GLuint>(layout->elements[i].semantic));
        applied_.vertexArray = va.name;
    }
    return va;
}

void GlBackend::PointAttributes(VertexArray& va, InputLayout* layout, GLuint buffer, uint32_t stride, uint32_t offset) {
    if (va.buffer == buffer && va.stride == stride && va.offset == offset) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (int i = 0; i < layout->count; ++i) {
        const VertexElement& e = layout->elements[i];
        const GlAttribute& a = kAttributes[static_cast<int>(e.format)];
        glVertexAttribPointer(static_cast<GLuint>(e.semantic), a.size, a.type, a.normalized, static_cast<GLsizei>(stride),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(offset + e.offset)));
    }
    va.buffer = buffer;
    va.stride = stride;
    va.offset = offset;
}

void GlBackend::ApplyStates(DrawState& s) {
    const bool all = !applied_.stateValid;
    if ((s.dirty & DIRTY_BLEND) || all) {
        const BlendDesc& b = s.blend;
        BlendDesc& a = applied_.blend;
        if (all || b.enable != a.enable) b.enable ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        if (all || b.src != a.src || b.dst != a.dst || b.srcAlpha != a.srcAlpha || b.dstAlpha != a.dstAlpha)
            glBlendFuncSeparate(kBlendFactors[b.src], kBlendFactors[b.dst], kBlendFactors[b.srcAlpha], kBlendFactors[b.dstAlpha]);
        if (all || b.op != a.op || b.opAlpha != a.opAlpha) glBlendEquationSeparate(kBlendOps[b.op], kBlendOps[b.opAlpha]);
        if (all || b.writeMask != a.writeMask)
            glColorMask(b.writeMask & 1, (b.writeMask >> 1) & 1, (b.writeMask >> 2) & 1, (b.writeMask >> 3) & 1);
        if (all || std::memcmp(b.factor, a.factor, sizeof b.factor) != 0) glBlendColor(b.factor[0], b.factor[1], b.factor[2], b.factor[3]);
        a = b;
    }
    if ((s.dirty & DIRTY_DEPTH) || all) {
        const DepthDesc& d = s.depthState;
        DepthDesc& a = applied_.depth;
        if (all || d.enable != a.enable) d.enable ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        if (all || d.write != a.write) glDepthMask(d.write ? GL_TRUE : GL_FALSE);
        if (all || d.func != a.func) glDepthFunc(kCompares[d.func]);
        a = d;
    }
    if ((s.dirty & DIRTY_RASTER) || all) {
        const RasterDesc& r = s.raster;
        RasterDesc& a = applied_.raster;
        if (all || r.fill != a.fill) glPolygonMode(GL_FRONT_AND_BACK, r.fill == 2 ? GL_LINE : GL_FILL);
        if (all || r.cull != a.cull) {
            if (r.cull == 1) glDisable(GL_CULL_FACE);
            else glEnable(GL_CULL_FACE), glCullFace(r.cull == 2 ? GL_FRONT : GL_BACK);
        }
        // Rows run from the top, so a clockwise triangle on the screen is counter-clockwise in GL.
        if (all || r.frontCounterClockwise != a.frontCounterClockwise) glFrontFace(r.frontCounterClockwise ? GL_CW : GL_CCW);
        if (all || r.depthBias != a.depthBias || r.slopeBias != a.slopeBias) {
            const bool on = r.depthBias != 0 || r.slopeBias != 0;
            on ? glEnable(GL_POLYGON_OFFSET_FILL) : glDisable(GL_POLYGON_OFFSET_FILL);
            if (on) glPolygonOffset(r.slopeBias, static_cast<float>(r.depthBias));
        }
        a = r;
        s.dirty |= DIRTY_VIEWPORT;  // the scissor switch follows the raster state
    }
    applied_.stateValid = true;
}

HRESULT GlBackend::Draw(DrawState& s, const DrawCall& call) {
    if (deferred_.destination) {
        // Drawing into either end, or reading the destination, needs the copy made.
        bool uses = Deferred(s.depth.texture);
        for (int i = 0; i < s.colorCount; ++i) uses |= Deferred(s.colors[i].texture);
        for (const Texture* t : s.textures) uses |= t && t == deferred_.destination;
        if (uses) MakeDeferredCopy();
    }
    if (namesExchanged_) {
        s.dirty |= DIRTY_TARGETS | DIRTY_TEXTURES;
        namesExchanged_ = false;
    }
    // Where a draw from a vertex buffer reads its first vertex in the ring, or -1: from the buffer.
    GLsizeiptr inRing = -1;
    if (!call.vertices && s.vertexBuffer && !ranges_.empty()) {
        const GLuint name = s.vertexBuffer->name;
        auto found = ranges_.find(name);
        if (found != ranges_.end()) {
            const RingRange& r = found->second;
            const uint64_t from = s.vertexOffset + static_cast<uint64_t>(call.first) * s.vertexStride;
            const uint64_t to = from + static_cast<uint64_t>(call.count) * s.vertexStride;
            if (!call.indexed && from >= r.from && to <= r.to) {
                inRing = r.at + static_cast<GLsizeiptr>(from - r.from);
                strides_[name] = s.vertexStride;
            } else {
                SendRange(name, r);
                ranges_.erase(found);
            }
        }
    }
    // The window-backed texture is drawn in the window when it is the one target and no depth is
    // tested; any other draw into it moves its picture into its texture first. Sampled, it is
    // read from its texture, brought up to date first.
    bool toWindow = false;
    if (inWindow_) {
        bool targets = false;
        for (int i = 0; i < s.colorCount; ++i) targets |= s.colors[i].texture == windowTexture_;
        if (targets) {
            toWindow = s.colorCount == 1 && (!s.depth.texture || !s.depthState.enable);
            if (!toWindow) LeaveWindow();
        }
        if (!shadowCurrent_)
            for (const Texture* t : s.textures)
                if (InWindow(t)) {
                    WindowToTexture();
                    break;
                }
    }
    // Clears and copies bind frame buffers of their own, so the draw's is bound at every draw.
    if (s.dirty & DIRTY_TARGETS) stateFbo_ = FramebufferFor(s.colorCount, s.colors, s.depth);
    if (!depthClears_.empty()) {
        // A depth clear waiting is made when this draw tests that depth, or samples the texture;
        // it goes through the draw's frame buffer where that one covers the depth.
        if (s.depthState.enable) MakeDepthClears(s.depth.texture);
        for (const Texture* t : s.textures)
            if (t) MakeDepthClears(t);
    }
    BindDrawFbo(toWindow ? 0 : stateFbo_);
    ApplyStates(s);
    // In the window, rows count from the bottom: the clip origin turns the picture over, and the
    // viewport and scissor are turned with it.
    const int flipHeight = toWindow ? windowTexture_->desc.height : 0;
    if (applied_.upperLeft != toWindow) {
        SetClipOrigin(toWindow);
        s.dirty |= DIRTY_VIEWPORT;
    }
    if (s.dirty & (DIRTY_VIEWPORT | DIRTY_TARGETS)) {
        const int y = static_cast<int>(s.viewport.y), height = static_cast<int>(s.viewport.height);
        const int v[4] = {static_cast<int>(s.viewport.x), flipHeight ? flipHeight - (y + height) : y,
                          static_cast<int>(s.viewport.width), height};
        if (std::memcmp(v, applied_.viewport, sizeof v) != 0) {
            glViewport(v[0], v[1], v[2], v[3]);
            std::memcpy(applied_.viewport, v, sizeof v);
        }
        if (s.viewport.minDepth != applied_.depthRange[0] || s.viewport.maxDepth != applied_.depthRange[1]) {
            glDepthRange(s.viewport.minDepth, s.viewport.maxDepth);
            applied_.depthRange[0] = s.viewport.minDepth;
            applied_.depthRange[1] = s.viewport.maxDepth;
        }
    }
    // Clears and copies move the scissor switch, so it is checked at every draw.
    SetScissorTest(s.raster.scissor, &s.scissor, flipHeight);
    if (toWindow) shadowCurrent_ = false;
    // The pair's program, or its program without the alpha test, chosen again when the pair, the
    // targets, the blend, the depth state or the test's uniforms may have changed.
    const bool pairChanged = (s.dirty & DIRTY_PROGRAM) || applied_.program == ~0u || !drawProgram_;
    if (pairChanged) drawProgram_ = &ProgramFor(s.vertexShader, s.pixelShader);
    Program& program = *drawProgram_;
    if (!program.name) {
        s.dirty |= DIRTY_PROGRAM;
        drawProgram_ = nullptr;
        return E_FAIL;
    }
    constexpr uint32_t kTestInputs = DIRTY_TARGETS | DIRTY_BLEND | DIRTY_DEPTH | DIRTY_UNIFORMS;
    if (pairChanged || (program.leavable && ((s.dirty & kTestInputs) || uniformWrites_ != uniformWritesBound_))) {
        const GLuint name = ChooseProgram(program, s.vertexShader, s.pixelShader, s);
        if (applied_.program != name) glUseProgram(name), applied_.program = name;
    }
    if (program.withoutTest && applied_.program == program.withoutTest) ++drawsWithoutTest_;
    if (s.dirty & DIRTY_TEXTURES)
        for (int i = 0; i < MAX_TEXTURE_SLOTS; ++i) {
            Texture* t = s.textures[i];
            const Applied::Unit want{t ? TargetOf(t->desc) : applied_.units[i].target, t ? t->name : 0};
            if (want.target == applied_.units[i].target && want.name == applied_.units[i].name) continue;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            if (applied_.units[i].name && applied_.units[i].target != want.target) glBindTexture(applied_.units[i].target, 0);
            if (want.target) glBindTexture(want.target, want.name);
            applied_.units[i] = want;
        }
    if (s.dirty & DIRTY_SAMPLERS)
        for (int i = 0; i < MAX_SAMPLER_SLOTS; ++i) {
            const GLuint name = s.samplers[i] ? s.samplers[i]->name : defaultSampler_;
            if (applied_.samplers[i] != name) glBindSampler(static_cast<GLuint>(i), name), applied_.samplers[i] = name;
        }
    if ((s.dirty & DIRTY_UNIFORMS) || uniformWrites_ != uniformWritesBound_) {
        if (HRESULT r = BindUniforms(s); r < 0) return r;
    }
    s.dirty = 0;

    VertexArray& va = ArrayOf(s.layout);
    if (applied_.vertexArray != va.name) glBindVertexArray(va.name), applied_.vertexArray = va.name;
    const GLenum mode = kTopologies[static_cast<int>(call.topology)];
    const GLenum indexType = call.indexFormat == IndexFormat::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    const GLsizeiptr indexSize = call.indexFormat == IndexFormat::U16 ? 2 : 4;
    if (call.vertices) {
        const GLsizeiptr at = RingWrite(vertexRing_, call.vertices, static_cast<GLsizeiptr>(call.vertexCount) * call.stride, call.stride);
        if (at < 0) return E_OUTOFMEMORY;
        // Offsets are whole vertices, so the attribute pointers stay put and the draw starts there.
        PointAttributes(va, s.layout, vertexRing_.buffer, call.stride, 0);
        const GLint first = static_cast<GLint>(at / call.stride);
        if (!call.indexed) {
            glDrawArrays(mode, first, static_cast<GLsizei>(call.count));
        } else {
            const GLsizeiptr where = RingWrite(indexRing_, call.indices, static_cast<GLsizeiptr>(call.count) * indexSize, indexSize);
            if (where < 0) return E_OUTOFMEMORY;
            if (va.elements != indexRing_.buffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexRing_.buffer), va.elements = indexRing_.buffer;
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.count), indexType,
                                     reinterpret_cast<const void*>(static_cast<uintptr_t>(where)), first);
        }
    } else if (inRing >= 0) {
        // Whole strides of the ring from its start where the update was placed so; the attribute
        // pointers then stay put, as for stream draws.
        const GLsizeiptr stride = s.vertexStride;
        PointAttributes(va, s.layout, vertexRing_.buffer, s.vertexStride, static_cast<uint32_t>(inRing % stride));
        glDrawArrays(mode, static_cast<GLint>(inRing / stride), static_cast<GLsizei>(call.count));
    } else {
        PointAttributes(va, s.layout, s.vertexBuffer->name, s.vertexStride, s.vertexOffset);
        if (!call.indexed) {
            glDrawArrays(mode, static_cast<GLint>(call.first), static_cast<GLsizei>(call.count));
        } else {
            if (va.elements != s.indexBuffer->name) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indexBuffer->name), va.elements = s.indexBuffer->name;
            const uintptr_t offset = s.indexOffset + static_cast<uintptr_t>(call.first) * static_cast<uintptr_t>(indexSize);
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.count), indexType, reinterpret_cast<const void*>(offset),
                                     call.baseVertex);
        }
    }
    return S_OK;
}

}  // namespace win::gpu::gl
