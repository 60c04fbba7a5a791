// The OpenGL back end's buffers and streaming rings: vertex buffers' updates kept in the vertex
// ring, uniform contents written into the uniform ring once per change, the rings' writes and
// wraps, and the test read of a buffer.
#include "Platform/Gpu/GlBackendInternal.h"

#include <cstring>

namespace win::gpu::gl {

HRESULT GlBackend::CreateBuffer(Buffer* b, const void* initial) {
    ErrorResult();
    glGenBuffers(1, &b->name);
    // Uploads go through the copy-write binding point, which no draw state uses.
    glBindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    glBufferData(GL_COPY_WRITE_BUFFER, b->desc.size, initial, GL_DYNAMIC_DRAW);
    const HRESULT result = ErrorResult();
    if (result < 0) {
        glDeleteBuffers(1, &b->name);
        b->name = 0;
    } else if (b->desc.usage == BufferUsage::Uniform) {
        UniformContents& u = uniformContents_[b->name];
        u = UniformContents{};
        u.bytes.assign(b->desc.size, 0);
        if (initial) std::memcpy(u.bytes.data(), initial, b->desc.size);
    }
    return result;
}

HRESULT GlBackend::UpdateBuffer(Buffer* b, uint32_t offset, uint32_t size, const void* data) {
    if (b->desc.usage == BufferUsage::Uniform) {
        auto found = uniformContents_.find(b->name);
        if (found != uniformContents_.end()) {
            UniformContents& u = found->second;
            // The same bytes again change nothing: the draws keep the range they have.
            if (std::memcmp(u.bytes.data() + offset, data, size) != 0) {
                std::memcpy(u.bytes.data() + offset, data, size);
                u.sent = false;
                ++uniformWrites_;
            }
            return S_OK;
        }
    }
    if (b->desc.usage == BufferUsage::Vertex) {
        bool held = false;
        if (auto found = ranges_.find(b->name); found != ranges_.end()) {
            // Bytes of the range held now that this update leaves standing go to the buffer first.
            if (offset > found->second.from || offset + size < found->second.to) SendRange(b->name, found->second);
            // Emptied rather than erased, so that the new range takes its place without an
            // allocation; a wrap of the ring on the way sends nothing of it.
            found->second = RingRange{};
            held = true;
        }
        if (static_cast<GLsizeiptr>(size) <= kRingRangeMostBytes) {
            auto stride = strides_.find(b->name);
            const GLsizeiptr align = stride != strides_.end() ? stride->second : 4;
            const GLsizeiptr at = RingWrite(vertexRing_, data, size, align, static_cast<GLsizeiptr>(offset) % align);
            if (at >= 0) {
                const RingRange range{at, offset, offset + size};
                auto found = held ? ranges_.find(b->name) : ranges_.end();  // a wrap sent and dropped every range
                if (found != ranges_.end())
                    found->second = range;
                else
                    ranges_.emplace(b->name, range);
                return S_OK;
            }
        }
        if (held) ranges_.erase(b->name);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    glBufferSubData(GL_COPY_WRITE_BUFFER, offset, size, data);
    return ErrorResult();
}

void GlBackend::SendRange(GLuint buffer, const RingRange& range) {
    if (range.to <= range.from) return;
    glBindBuffer(GL_COPY_READ_BUFFER, vertexRing_.buffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, range.at, range.from, range.to - range.from);
}

void GlBackend::SendRanges() {
    for (const auto& [buffer, range] : ranges_) SendRange(buffer, range);
    ranges_.clear();
}

bool GlBackend::MapRing(Ring& ring) {
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    ErrorResult();
    glGenBuffers(1, &ring.buffer);
    // Made through the copy binding, which no vertex array holds.
    glBindBuffer(GL_COPY_WRITE_BUFFER, ring.buffer);
    glBufferStorage(GL_COPY_WRITE_BUFFER, ring.capacity, nullptr, flags);
    ring.mapped = static_cast<uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, ring.capacity, flags));
    ring.offset = 0;
    if (ring.mapped && ErrorResult() == S_OK) return true;
    glDeleteBuffers(1, &ring.buffer);
    ring.buffer = 0;
    ring.mapped = nullptr;
    return false;
}

void GlBackend::RenewMappedRing(Ring& ring) {
    const GLuint old = ring.buffer;
    glDeleteBuffers(1, &old);  // the draws queued on it keep its storage
    // Nothing may take the new buffer for the old one, should GL give the name again.
    for (auto& [id, va] : arrays_) {
        if (va.buffer == old) va.buffer = 0, va.offset = ~0u;
        if (va.elements == old) va.elements = ~0u;
    }
    for (GLuint& bound : applied_.uniforms)
        if (bound == old) bound = ~0u;
    if (!MapRing(ring)) {
        // Without storage of its own the ring goes on unmapped.
        glGenBuffers(1, &ring.buffer);
        glBindBuffer(GL_COPY_WRITE_BUFFER, ring.buffer);
        glBufferData(GL_COPY_WRITE_BUFFER, ring.capacity, nullptr, GL_STREAM_DRAW);
    }
}

// Writes at the first offset from the ring's that is `phase` past a multiple of `align`.
GLsizeiptr GlBackend::RingWrite(Ring& ring, const void* data, GLsizeiptr size, GLsizeiptr align, GLsizeiptr phase) {
    GLsizeiptr start = (ring.offset - phase + align - 1) / align * align + phase;
    if (size > ring.capacity) {
        ring.capacity = size * 2;
        start = ring.capacity;  // forces the fresh storage below
    }
    const bool wraps = start + size > ring.capacity;
    // The vertex buffers' ranges held in the ring go to their buffers before its storage goes.
    if (wraps && &ring == &vertexRing_ && !ranges_.empty()) SendRanges();
    if (ring.mapped) {
        if (wraps) {
            RenewMappedRing(ring);
            start = phase;
        }
        if (ring.mapped) {
            std::memcpy(ring.mapped + start, data, static_cast<size_t>(size));
            ring.offset = start + size;
            return start;
        }
    }
    glBindBuffer(ring.target, ring.buffer);
    if (wraps) {
        // Wrapped: fresh storage for the new writes; draws queued on the old storage keep it.
        glBufferData(ring.target, ring.capacity, nullptr, GL_STREAM_DRAW);
        start = phase;
    }
    void* p = glMapBufferRange(ring.target, start, size,
                               GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (!p) return -1;
    std::memcpy(p, data, static_cast<size_t>(size));
    glUnmapBuffer(ring.target);
    ring.offset = start + size;
    return start;
}

HRESULT GlBackend::BindUniforms(const DrawState& s) {
    for (int pass = 0; pass < 2; ++pass) {
        bool wrapped = false;
        for (int i = 0; i < MAX_UNIFORM_BINDINGS && !wrapped; ++i) {
            GLuint ring = 0;
            GLintptr at = 0;
            GLsizeiptr size = 0;
            if (Buffer* b = s.uniforms[i]) {
                auto found = uniformContents_.find(b->name);
                if (found == uniformContents_.end()) continue;  // not a uniform buffer: nothing to read
                UniformContents& u = found->second;
                if (!u.sent || u.epoch != uniformEpoch_) {
                    const GLsizeiptr before = uniformRing_.offset;
                    const GLsizeiptr where = RingWrite(uniformRing_, u.bytes.data(), static_cast<GLsizeiptr>(u.bytes.size()), uniformAlign_);
                    if (where < 0) return E_OUTOFMEMORY;
                    if (where < before) {
                        // Fresh storage: what was written before is gone, so every binding is
                        // written and bound again.
                        ++uniformEpoch_;
                        for (GLuint& bound : applied_.uniforms) bound = ~0u;
                        wrapped = pass == 0;
                    }
                    u.sent = true;
                    u.epoch = uniformEpoch_;
                    u.at = where;
                }
                ring = uniformRing_.buffer;
                at = u.at;
                size = static_cast<GLsizeiptr>(u.bytes.size());
            }
            if (applied_.uniforms[i] == ring && applied_.uniformAt[i] == at) continue;
            if (ring)
                glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), ring, at, size);
            else
                glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), 0);
            applied_.uniforms[i] = ring;
            applied_.uniformAt[i] = at;
        }
        if (!wrapped) break;
    }
    uniformWritesBound_ = uniformWrites_;
    return S_OK;
}

void GlBackend::ReadBuffer(Buffer* b, uint32_t offset, uint32_t size, void* out) {
    auto* bytes = static_cast<uint8_t*>(out);
    if (auto u = uniformContents_.find(b->name); u != uniformContents_.end()) {
        std::memcpy(bytes, u->second.bytes.data() + offset, size);
        return;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, b->name);
    glGetBufferSubData(GL_COPY_READ_BUFFER, offset, size, bytes);
    // The range the ring holds is newer than the buffer's bytes.
    if (auto r = ranges_.find(b->name); r != ranges_.end()) {
        const uint32_t from = std::max(offset, r->second.from), to = std::min(offset + size, r->second.to);
        if (from < to) {
            glBindBuffer(GL_COPY_READ_BUFFER, vertexRing_.buffer);
            glGetBufferSubData(GL_COPY_READ_BUFFER, r->second.at + (from - r->second.from), to - from, bytes + (from - offset));
        }
    }
}

}  // namespace win::gpu::gl
