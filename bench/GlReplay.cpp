/*
 * Records the GPU work of one frame through a device observer and plays it back as plain GL calls
 * from a second context that shares the device's objects. Recording copies vertices, indices and
 * constant contents into flat blocks and keeps the draws, clears, copies, uploads and presents as
 * a list of ops. Prepare then edits that list: it folds copies, drops unread depth clears, decides
 * what is drawn straight into the window, and makes the frame buffers, programs and vertex arrays.
 * Replay walks the list and sends only the state that differs from what the context already holds.
 * The order is Record, Prepare, then Replay with the replay's context current; the pixel readers
 * come after a replay.
 */
#include "GlReplay.h"

#include "BenchEngine.h"

#include "Platform/Gpu/GlBackend.h"
#include "Platform/Gpu/GlTranslate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

namespace bench {

using namespace win::gpu;
using namespace win::gpu::gl;

namespace {

// Compares with the size of level 0, so it suits rectangles on that level only: on a 640 x 480
// texture just {0, 0, 640, 480} passes.
bool Whole(const Rect& r, const Texture* t) {
    return r.left == 0 && r.top == 0 && r.right == t->desc.width && r.bottom == t->desc.height;
}

// WindowToTexture: the window-backed texture's picture copied from the window into its texture,
// where the device's back end makes that copy.
enum class OpKind : uint8_t { Clear, ClearDepth, Copy, Draw, Present, Upload, WindowToTexture };

// One recorded draw: the state it ran with and where its vertices, indices and constant-buffer
// contents lie in the frame's blocks.
struct DrawRecord {
    // Only the first colorCount entries count. These and the other pointers in the record are
    // borrowed: the device's objects have to live as long as the replay uses them.
    TargetView colors[MAX_RENDER_TARGETS];
    int colorCount = 0;
    TargetView depth;
    Viewport viewport{};
    Rect scissor{};
    BlendDesc blend;
    DepthDesc depthState;
    RasterDesc raster;
    Shader* vertexShader = nullptr;
    Shader* pixelShader = nullptr;
    bool withoutAlphaTest = false;  // the device drew with the pair's program without its alpha test
    GLuint program = 0;             // the replay's program, made by Prepare
    InputLayout* layout = nullptr;
    Texture* textures[MAX_TEXTURE_SLOTS] = {};
    Sampler* samplers[MAX_SAMPLER_SLOTS] = {};
    // Has no initial value; Draw fills every slot before the record is stored. An index refers to
    // uniformContents, and to uniformAt once Prepare has run.
    int uniforms[MAX_UNIFORM_BINDINGS];  // index of the content, -1 none
    Topology topology = Topology::TriangleList;
    bool indexed = false;
    // RunDraw divides vertexAt by the stride, so a recorded draw needs a stride above zero.
    uint32_t count = 0, stride = 0;
    int32_t baseVertex = 0;
    // Byte offsets into vertexBlock and indexBlock: vertexAt is a multiple of the stride and
    // indexAt a multiple of 4.
    size_t vertexAt = 0, indexAt = 0;
    IndexFormat indexFormat = IndexFormat::U16;
};

struct Op {
    explicit Op(OpKind k, const TargetView& t = {}, const TargetView& from = {}, const Rect& r = {}, const Rect& fromRect = {})
        : kind(k), target(t), source(from), rect(r), sourceRect(fromRect) {}
    OpKind kind;
    TargetView target, source;  // clears and uploads: target; copies: both; presents: source
    Rect rect, sourceRect;
    float color[4] = {};
    float depth = 0;
    Filter filter = Filter::Point;
    int interval = 0;
    int draw = -1;                // Draw: index of its record
    std::vector<uint8_t> pixels;  // Upload: rows back to back
    // A skipped op stays in the list, so the positions of the ops around it do not shift.
    bool skipped = false;         // a copy folded into the present
    // In the window's back buffer (the window-backed texture's picture lives there): a clear, a
    // draw or a copy's destination; a copy's source; a present that only swaps.
    bool toWindow = false, fromWindow = false;
};

// The frame buffer of a set of attachments, by their GL names.
using FboKey = std::tuple<std::vector<std::pair<GLuint, int>>, GLuint, int>;

}  // namespace

// Plays both parts: while Record runs it is the device's observer and gathers ops, afterwards it
// owns the GL objects and carries the ops out.
struct GlReplay::Impl final : DeviceObserver {
    Device* device = nullptr;
    // False during the warm-up frame, when only buffer writes are followed; true while the frame
    // to replay is recorded.
    bool keep = false;
    // Full copies of the buffers written since the observer was set, so that a draw can take its
    // bytes without reading them back from GL.
    std::map<Buffer*, std::vector<uint8_t>> shadows;
    // The index of the content each buffer had at its last recorded draw. Only that one is
    // compared, so a buffer that goes from A to B and back to A makes three entries.
    std::map<Buffer*, int> lastUniform;
    std::vector<std::vector<uint8_t>> uniformContents;
    std::vector<Op> ops;
    std::vector<DrawRecord> drawRecords;
    std::vector<uint8_t> vertexBlock, indexBlock, uniformBlock;
    // uniformAt[i] is the aligned offset of uniformContents[i] inside uniformBlock; Prepare fills
    // it.
    std::vector<size_t> uniformAt;

    SDL_Window* window = nullptr;
    // The replay's context and the one it was made beside. A null context means there is nothing
    // to release and nothing to make current.
    SDL_GLContext context = nullptr, deviceContext = nullptr;
    // Keyed by vertex shader, pixel shader and whether the alpha test is left out. A failed link
    // is kept as 0, so it is not tried again.
    std::map<std::tuple<Shader*, Shader*, bool>, GLuint> programs;
    std::map<std::pair<Shader*, bool>, GLuint> stages;
    // Frame buffers and vertex arrays are not shared between GL contexts, so the replay needs its
    // own even though textures and buffers are shared.
    std::map<FboKey, GLuint> fbos;
    // A vertex array and the stride its attributes were last pointed with; the stride of 0 makes
    // the first draw point them.
    struct Array {
        GLuint name = 0;
        uint32_t stride = 0;
    };
    std::map<InputLayout*, Array> arrays;
    GLuint vertexBuffer = 0, indexBuffer = 0, uniformBuffer = 0, defaultSampler = 0;
    std::vector<GLuint> opFbos;  // per op: the frame buffer it draws or clears through
    std::vector<int> opDrawBuffer;
    // The texture backed by the window, drawn there as the device's back end draws it; null when
    // the device draws it in its texture.
    Texture* windowTexture = nullptr;
    // When set, a present moves the window's picture into its texture first; PlaceInWindow adds
    // the op for it.
    bool copiedAtPresent = false;
    // The window's picture read at the frame's last present, before its swap (or at its end when
    // it presents nothing), by a run of the frame made for it; the op it is read at.
    size_t capturePoint = 0;
    bool windowShown = false;  // the window-backed texture's picture is in the window there
    // Cleared by each Replay, so that the next pixel asked of the window makes a new capturing
    // run.
    bool captured = false;
    int capturedWidth = 0, capturedHeight = 0;
    // RGBA bytes with the bottom row first, as glReadPixels returns them.
    std::vector<uint8_t> capture;

    // What the replay's context holds.
    struct Applied {
        // False until the first draw has set blend, depth and raster state. Until then the cached
        // copies say nothing about the context, and States sends everything.
        bool valid = false;
        // All ones stands for a name not known to be bound, so the first bind goes through, even
        // one of frame buffer 0.
        GLuint fbo = ~0u, program = ~0u, array = ~0u;
        GLuint units[MAX_TEXTURE_SLOTS] = {};
        GLenum unitTargets[MAX_TEXTURE_SLOTS] = {};
        GLuint samplers[MAX_SAMPLER_SLOTS] = {};
        // Prepare sets these to -1, nothing bound; without that the first comparison would read
        // indeterminate values.
        int uniforms[MAX_UNIFORM_BINDINGS];
        BlendDesc blend;
        DepthDesc depth;
        RasterDesc raster;
        bool scissorOn = false;
        Rect scissor{-1, -1, -1, -1};  // as sent: x, y, width, height
        bool upperLeft = false;        // the clip origin flips y: drawing into the window
        int viewport[4] = {-1, -1, -1, -1};
        float depthRange[2] = {-1, -1};
    } applied;

    ~Impl() override { Release(); }

    // Returns at once when there is no context, so it can run on an Impl that was not prepared and
    // a second call does nothing.
    void Release() {
        if (!context) return;
        SDL_GLContext previous = SDL_GL_GetCurrentContext();
        SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
        // The replay's own context gives way to the device's.
        if (previous == context) previous = deviceContext, previousWindow = window;
        // The deletes need the replay's own context current: a frame buffer or vertex array name
        // means something else, or nothing, in the device's context.
        SDL_GL_MakeCurrent(window, context);
        for (auto& [key, name] : programs)
            if (name) glDeleteProgram(name);
        for (auto& [key, name] : stages)
            if (name) glDeleteShader(name);
        for (auto& [key, name] : fbos) glDeleteFramebuffers(1, &name);
        for (auto& [key, a] : arrays) glDeleteVertexArrays(1, &a.name);
        for (GLuint b : {vertexBuffer, indexBuffer, uniformBuffer})
            if (b) glDeleteBuffers(1, &b);
        if (defaultSampler) glDeleteSamplers(1, &defaultSampler);
        // The earlier context comes back before the replay's is deleted, so the deleted one is not
        // the current one.
        SDL_GL_MakeCurrent(previousWindow, previous);
        SDL_GL_DeleteContext(context);
        context = nullptr;
    }

    // The bytes [from, from + size) of a buffer as the device holds them now: from the record of
    // what was written into it, else read from GL.
    std::vector<uint8_t> BufferBytes(Buffer* buffer, size_t from, size_t size) {
        // Clips the request to the buffer: 200 bytes from offset 900 of a 1000-byte buffer give
        // 100. Callers therefore go by the size of the result and not by what they asked for.
        const size_t end = std::min<size_t>(buffer->desc.size, from + size);
        if (from >= end) return {};
        auto found = shadows.find(buffer);
        if (found != shadows.end()) return {found->second.begin() + static_cast<ptrdiff_t>(from), found->second.begin() + static_cast<ptrdiff_t>(end)};
        std::vector<uint8_t> out(end - from);
        test::Gl_ReadBuffer(device, buffer, static_cast<uint32_t>(from), static_cast<uint32_t>(out.size()), out.data());
        return out;
    }

    // Works without looking at `keep`, because a write made in the warm-up frame may still be what
    // a draw of the recorded frame uses.
    void UpdateBuffer(Buffer* buffer, uint32_t offset, uint32_t size, const void* data) override {
        auto found = shadows.find(buffer);
        if (found == shadows.end()) {
            // The first write seen may cover only part of the buffer, so the whole content is
            // fetched once and the write laid over it. Otherwise the bytes outside the written
            // range would stay zero.
            std::vector<uint8_t> whole(buffer->desc.size);
            test::Gl_ReadBuffer(device, buffer, 0, buffer->desc.size, whole.data());
            found = shadows.emplace(buffer, std::move(whole)).first;
        }
        // Relies on offset + size staying within desc.size, the length of the copy.
        std::memcpy(found->second.data() + offset, data, size);
    }

    // Takes its own copy of the pixels, since the op is replayed long after the call, and packs
    // the rows: 100 RGBA8 pixels at a pitch of 512 are stored as 400 bytes a row.
    void UpdateTexture(Texture* texture, int face, int level, const Rect& rect, const void* pixels, int pitch) override {
        if (!keep) return;
        Op op(OpKind::Upload, TargetView{texture, face, level}, {}, rect);
        const size_t row = Format_RowBytes(texture->desc.format, rect.right - rect.left);
        // Compressed formats store rows of 4 x 4 blocks, so 10 pixel rows make (10 + 3) / 4 = 3
        // stored rows.
        const int rows = Format_Info(texture->desc.format).compressed ? (rect.bottom - rect.top + 3) / 4 : rect.bottom - rect.top;
        op.pixels.resize(row * static_cast<size_t>(rows));
        for (int y = 0; y < rows; ++y)
            std::memcpy(op.pixels.data() + row * y, static_cast<const uint8_t*>(pixels) + static_cast<size_t>(pitch) * y, row);
        ops.push_back(std::move(op));
    }

    // The destination comes first here: it becomes the op's target and rect, the source its source
    // and sourceRect.
    void CopyRect(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s, Filter filter) override {
        if (!keep) return;
        Op op(OpKind::Copy, destination, source, d, s);
        op.filter = filter;
        ops.push_back(op);
    }

    void ClearColor(const TargetView& target, const float* rgba, const Rect& rect) override {
        if (!keep) return;
        Op op(OpKind::Clear, target, {}, rect);
        std::memcpy(op.color, rgba, sizeof op.color);
        ops.push_back(op);
    }

    void ClearDepth(const TargetView& target, float depth, const Rect& rect) override {
        if (!keep) return;
        Op op(OpKind::ClearDepth, target, {}, rect);
        op.depth = depth;
        ops.push_back(op);
    }

    // windowRect is kept in rows from the top of the window; Run turns it over when it knows the
    // window's height.
    void Present(Texture* source, const Rect& sourceRect, const Rect& windowRect, int interval) override {
        if (!keep) return;
        Op op(OpKind::Present, {}, TargetView{source, 0, 0}, windowRect, sourceRect);
        op.interval = interval;
        ops.push_back(op);
    }

    // Rounds up by division, not with a bit mask, because a stride need not be a power of two:
    // with 100 bytes in the block and an alignment of 48 the data goes to 147 / 48 * 48 = 144. The
    // gap is filled with zeros, and `align` must not be 0.
    static size_t Append(std::vector<uint8_t>& block, const void* data, size_t size, size_t align) {
        const size_t at = (block.size() + align - 1) / align * align;
        block.resize(at + size);
        // An empty piece may come with a null pointer, which memcpy must not be given.
        if (size) std::memcpy(block.data() + at, data, size);
        return at;
    }

    // Keeps the state by value and the data as bytes, because buffers can be rewritten later in
    // the same frame and the replay uploads everything at once up front.
    void Draw(const DrawState& s, const Backend::DrawCall& call) override {
        if (!keep) return;
        DrawRecord r;
        std::copy(std::begin(s.colors), std::end(s.colors), r.colors);
        r.colorCount = s.colorCount;
        r.depth = s.depth;
        r.viewport = s.viewport;
        r.scissor = s.scissor;
        r.blend = s.blend;
        r.depthState = s.depthState;
        r.raster = s.raster;
        r.vertexShader = s.vertexShader;
        r.pixelShader = s.pixelShader;
        // Asked at the time of the draw, since the answer depends on the whole state, and kept as
        // part of the key of the program.
        r.withoutAlphaTest = test::Gl_LeavesAlphaTest(device, s);
        r.layout = s.layout;
        std::copy(std::begin(s.textures), std::end(s.textures), r.textures);
        std::copy(std::begin(s.samplers), std::end(s.samplers), r.samplers);
        for (int i = 0; i < MAX_UNIFORM_BINDINGS; ++i) {
            r.uniforms[i] = -1;
            Buffer* b = s.uniforms[i];
            if (!b) continue;
            // Takes the whole buffer, as any part of it may be read by the shaders.
            std::vector<uint8_t> content = BufferBytes(b, 0, b->desc.size);
            auto last = lastUniform.find(b);
            // Unchanged content keeps its index. RunDraw compares only indices, so a run of draws
            // with the same constants binds them once.
            if (last != lastUniform.end() && uniformContents[static_cast<size_t>(last->second)] == content) {
                r.uniforms[i] = last->second;
                continue;
            }
            uniformContents.push_back(std::move(content));
            // Also moves the buffer's last content on, so that the next draw is compared with
            // these bytes.
            r.uniforms[i] = lastUniform[b] = static_cast<int>(uniformContents.size() - 1);
        }
        r.topology = call.topology;
        r.indexed = call.indexed;
        r.count = call.count;
        r.indexFormat = call.indexFormat;
        const size_t indexSize = call.indexFormat == IndexFormat::U16 ? 2 : 4;
        // Vertices handed over in memory: all vertexCount of them are copied, the indices are
        // copied as they are, and baseVertex stays 0.
        if (call.vertices) {
            r.stride = call.stride;
            // Aligning to the stride makes the offset a whole number of vertices: with 100 bytes
            // in the block and a stride of 24 the data starts at 120, which is vertex 5.
            r.vertexAt = Append(vertexBlock, call.vertices, static_cast<size_t>(call.vertexCount) * call.stride, call.stride);
            if (call.indexed) r.indexAt = Append(indexBlock, call.indices, call.count * indexSize, 4);
        } else {
            r.stride = s.vertexStride;
            if (!call.indexed) {
                // `first` goes into the byte offset, so only the vertices drawn are copied and the
                // replayed draw starts at the first of them.
                const std::vector<uint8_t> v = BufferBytes(s.vertexBuffer, s.vertexOffset + static_cast<size_t>(call.first) * r.stride,
                                                           static_cast<size_t>(call.count) * r.stride);
                r.vertexAt = Append(vertexBlock, v.data(), v.size(), r.stride);
            } else {
                const std::vector<uint8_t> indices =
                    BufferBytes(s.indexBuffer, s.indexOffset + call.first * indexSize, call.count * indexSize);
                // The highest index tells how many vertices the draw can reach. The lowest is not
                // looked for: the copy starts at vertex 0 of the range, so the indices keep their
                // values.
                uint32_t most = 0;
                // The bound also holds when BufferBytes returned fewer bytes than asked; a cut-off
                // index at the end is left out.
                for (size_t i = 0; i + indexSize <= indices.size(); i += indexSize) {
                    uint32_t index = 0;
                    // Copies 2 or 4 bytes into a zeroed 32-bit value, which reads a 16-bit index
                    // rightly on a little-endian machine.
                    std::memcpy(&index, indices.data() + i, indexSize);
                    most = std::max(most, index);
                }
                const std::vector<uint8_t> v =
                    BufferBytes(s.vertexBuffer, s.vertexOffset, (static_cast<size_t>(most) + 1 + std::max(0, call.baseVertex)) * r.stride);
                r.vertexAt = Append(vertexBlock, v.data(), v.size(), r.stride);
                // An alignment of 4 fits both index sizes, as GL wants an index offset to be a
                // multiple of the index size.
                r.indexAt = Append(indexBlock, indices.data(), indices.size(), 4);
                r.baseVertex = call.baseVertex;
            }
        }
        drawRecords.push_back(r);
        Op op(OpKind::Draw);
        // Refers to the record by index, since drawRecords moves its elements as it grows.
        op.draw = static_cast<int>(drawRecords.size() - 1);
        ops.push_back(op);
    }

    // ---- the replay

    GLuint Fbo(const TargetView* colors, int count, const TargetView& depth) {
        // The key is made of GL names and the packed face and level: face 2, level 3 gives 2 * 256
        // + 3 = 515. Levels must stay below 256 for it to be unique.
        FboKey key;
        for (int i = 0; i < count; ++i)
            std::get<0>(key).push_back({colors[i].texture ? colors[i].texture->name : 0, colors[i].face << 8 | colors[i].level});
        std::get<1>(key) = depth.texture ? depth.texture->name : 0;
        std::get<2>(key) = depth.level;
        auto found = fbos.find(key);
        // A frame buffer found here is returned without being bound; only a new one is left bound.
        // Callers bind the result themselves in either case.
        if (found != fbos.end()) return found->second;
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        // Binds for drawing and for reading, so making a frame buffer also replaces the read
        // binding the caller had.
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        GLenum buffers[MAX_RENDER_TARGETS];
        for (int i = 0; i < count; ++i) {
            // An empty slot gets GL_NONE but keeps its place, so shader output 2 still reaches
            // attachment 2 when slot 1 is empty.
            buffers[i] = GL_NONE;
            if (!colors[i].texture) continue;
            buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            const GLenum target = colors[i].texture->desc.kind == TextureKind::Cube
                                      ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(colors[i].face)
                                      : colors[i].texture->desc.kind == TextureKind::Multisample ? GL_TEXTURE_2D_MULTISAMPLE
                                                                                                 : GL_TEXTURE_2D;
            glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[i], target, colors[i].texture->name, colors[i].level);
        }
        if (depth.texture) {
            // A format with stencil goes to the combined attachment point, so that its stencil
            // part is attached too.
            const GLenum attachment = depth.texture->desc.format == Format::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
            const GLenum target = depth.texture->desc.kind == TextureKind::Multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, depth.texture->name, depth.level);
        }
        if (count > 0) {
            glDrawBuffers(count, buffers);
            glReadBuffer(buffers[0]);
        } else {
            // A new frame buffer starts out with colour attachment 0 as its draw and read buffer.
            // One with depth only has no such attachment, so both are set to none.
            const GLenum none = GL_NONE;
            glDrawBuffers(1, &none);
            glReadBuffer(GL_NONE);
        }
        // Keeps the cache true to the bind above; otherwise BindFbo could skip a bind that is
        // needed.
        applied.fbo = name;
        fbos.emplace(key, name);
        return name;
    }
    // Picks the attachment by format, for ops that work on one surface. The view must have a
    // texture.
    GLuint Single(const TargetView& view) {
        if (Format_Info(view.texture->desc.format).depth) return Fbo(nullptr, 0, view);
        return Fbo(&view, 1, TargetView{});
    }

    // Counts reads and writes alike and compares whole textures, not levels or faces, so it may
    // report a use that does not overlap but misses none that the op holds.
    bool Touches(const Op& op, const Texture* t) const {
        switch (op.kind) {
            case OpKind::Clear:
            case OpKind::ClearDepth:
            case OpKind::Upload:
            case OpKind::WindowToTexture: return op.target.texture == t;
            case OpKind::Copy: return op.target.texture == t || op.source.texture == t;
            case OpKind::Present: return op.source.texture == t;
            case OpKind::Draw: {
                const DrawRecord& r = drawRecords[static_cast<size_t>(op.draw)];
                bool uses = r.depth.texture == t;
                // Colours count up to colorCount only, while every texture slot is looked at, as
                // unused ones are null.
                for (int i = 0; i < r.colorCount; ++i) uses |= r.colors[i].texture == t;
                for (const Texture* x : r.textures) uses |= x == t;
                return uses;
            }
        }
        return false;
    }

    // A whole copy that only a present shows: the present takes the copy's source.
    void FoldPresents() {
        // Goes back from each present to the nearest op that uses the shown texture. If that is a
        // same-size whole copy with point filtering, the copy's source has the same picture and
        // can be presented in its place. Runs first in Prepare, as the later steps pass over what
        // it skips.
        for (size_t p = 0; p < ops.size(); ++p) {
            if (ops[p].kind != OpKind::Present) continue;
            const Texture* shown = ops[p].source.texture;
            // A copy into the window-backed texture is drawn into the window, as the fold would.
            if (shown == windowTexture) continue;
            // Visits p - 1 down to 0; testing before the decrement keeps the unsigned index from
            // wrapping, and a present at position 0 has nothing to visit.
            for (size_t c = p; c-- > 0;) {
                const Op& copy = ops[c];
                if (copy.kind == OpKind::Copy && copy.target.texture == shown && Whole(copy.rect, copy.target.texture) &&
                    Whole(copy.sourceRect, copy.source.texture) && copy.rect.right == copy.sourceRect.right &&
                    copy.rect.bottom == copy.sourceRect.bottom && copy.filter == Filter::Point &&
                    copy.source.texture->desc.kind == TextureKind::Plain) {
                    bool usedBetween = false;
                    // A use of the source in between could have changed its picture since the
                    // copy, so presenting it might show something else.
                    for (size_t k = c + 1; k < p; ++k) usedBetween |= Touches(ops[k], copy.source.texture) || Touches(ops[k], shown);
                    if (usedBetween) break;
                    bool usedAfter = false;
                    for (size_t k = p + 1; k < ops.size(); ++k) usedAfter |= Touches(ops[k], shown);
                    ops[p].source = copy.source;
                    // A later op that uses the shown texture still needs the copy. The present
                    // takes the source either way.
                    if (!usedAfter) ops[c].skipped = true;
                    break;
                }
                // Any other use of the shown texture may have changed it, so an older copy no
                // longer tells what is shown.
                if (Touches(copy, shown)) break;
            }
        }
    }

    // Compiles each shader once per variant and links each pair once. Returns 0 when a stage or
    // the link fails, which Prepare turns into an error.
    GLuint Program(Shader* vs, Shader* ps, bool withoutTest) {
        auto found = programs.find({vs, ps, withoutTest});
        if (found != programs.end()) return found->second;
        const bool clip = device->GetCaps().clipControl;
        auto stage = [&](Shader* s, bool lean) {
            auto f = stages.find({s, lean});
            if (f != stages.end()) return f->second;
            return stages[{s, lean}] = CompileShader(*s, clip, lean);
        };
        // Only the pixel stage has a variant without the alpha test; the vertex stage is shared by
        // both.
        const GLuint v = stage(vs, false), p = stage(ps, withoutTest);
        const GLuint program = v && p ? LinkProgram(v, p, vs->id, ps->id) : 0;
        // Records the new program as the one in use, so RunDraw may skip glUseProgram for it; this
        // relies on LinkProgram leaving it in use.
        applied.program = program ? program : applied.program;
        programs[{vs, ps, withoutTest}] = program;
        return program;
    }

    // Needs the array `a` bound, as the pointers are stored in it. They start at the beginning of
    // the vertex buffer, and each draw reaches its own vertices through its first vertex. So one
    // array serves all draws of a layout until the stride changes.
    void PointArray(Array& a, InputLayout* layout, uint32_t stride) {
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        for (int i = 0; i < layout->count; ++i) {
            const VertexElement& e = layout->elements[i];
            GLint size;
            GLenum type;
            GLboolean normalized;
            AttributeOf(e.format, &size, &type, &normalized);
            glVertexAttribPointer(static_cast<GLuint>(e.semantic), size, type, normalized, static_cast<GLsizei>(stride),
                                  reinterpret_cast<const void*>(static_cast<uintptr_t>(e.offset)));
        }
        a.stride = stride;
    }

    void BindFbo(GLuint fbo) {
        // Tracks the draw binding only. The read binding is set anew by each step that reads.
        if (applied.fbo != fbo) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo), applied.fbo = fbo;
    }
    // `flipHeight`: the rectangle counts rows from the top of a window of that height (0: GL's rows).
    void Scissor(bool on, const Rect* r, int flipHeight = 0) {
        // With the test switched off the last rectangle stays in the cache, as GL keeps it too.
        if (on != applied.scissorOn) on ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST), applied.scissorOn = on;
        if (!on) return;
        // In this Rect, right and bottom hold the width and height. In a window 480 high, rows 10
        // to 110 become y = 480 - 110 = 370 with a height of 100.
        const Rect gl{r->left, flipHeight ? flipHeight - r->bottom : r->top, r->right - r->left, r->bottom - r->top};
        if (std::memcmp(&gl, &applied.scissor, sizeof(Rect)) != 0) {
            glScissor(gl.left, gl.top, gl.right, gl.bottom);
            applied.scissor = gl;
        }
    }
    void ClipOrigin(bool upperLeft) {
        // glClipControl is called only on a change, so a frame that draws nothing into the window
        // makes no call to it from here.
        if (applied.upperLeft == upperLeft) return;
        glClipControl(upperLeft ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        applied.upperLeft = upperLeft;
    }
    static void ReadWindow() {
        // The read buffer is state of the bound frame buffer, so the window has to be bound before
        // GL_BACK is chosen.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
    }
    // The window's buffer cleared with glClear, as the device's back end clears it.
    void ClearWindow(const float* rgba, const Rect* r) {
        // A rectangle needs windowTexture for the height to flip by; without one the whole window
        // is cleared and no height is used.
        BindFbo(0);
        if (r)
            Scissor(true, r, windowTexture->desc.height);
        else
            Scissor(false, nullptr);
        float c[4];
        WindowClearColor(rgba, c);
        // The colour mask also limits glClear, so it is opened and afterwards set back to what the
        // last draw left. Before the first draw there is nothing to set back, as States will send
        // the mask anyway.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        if (applied.valid) WriteMask(applied.blend.writeMask);
    }
    // Bits 0 to 3 are red, green, blue and alpha: 7 writes the colour and leaves alpha alone.
    void WriteMask(uint8_t m) { glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1); }

    // Sends only what differs from the last draw's state and then stores the new state. Code that
    // changes one of these settings elsewhere must put it back or this comparison goes wrong.
    void States(const DrawRecord& r) {
        const bool all = !applied.valid;
        const BlendDesc& b = r.blend;
        BlendDesc& ab = applied.blend;
        if (all || b.enable != ab.enable) b.enable ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        if (all || b.src != ab.src || b.dst != ab.dst || b.srcAlpha != ab.srcAlpha || b.dstAlpha != ab.dstAlpha)
            glBlendFuncSeparate(BlendFactorOf(b.src), BlendFactorOf(b.dst), BlendFactorOf(b.srcAlpha), BlendFactorOf(b.dstAlpha));
        if (all || b.op != ab.op || b.opAlpha != ab.opAlpha) glBlendEquationSeparate(BlendOpOf(b.op), BlendOpOf(b.opAlpha));
        if (all || b.writeMask != ab.writeMask) WriteMask(b.writeMask);
        if (all || std::memcmp(b.factor, ab.factor, sizeof b.factor) != 0) glBlendColor(b.factor[0], b.factor[1], b.factor[2], b.factor[3]);
        ab = b;
        const DepthDesc& d = r.depthState;
        DepthDesc& ad = applied.depth;
        if (all || d.enable != ad.enable) d.enable ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        if (all || d.write != ad.write) glDepthMask(d.write ? GL_TRUE : GL_FALSE);
        if (all || d.func != ad.func) glDepthFunc(CompareOf(d.func));
        ad = d;
        const RasterDesc& x = r.raster;
        RasterDesc& ax = applied.raster;
        if (all || x.fill != ax.fill) glPolygonMode(GL_FRONT_AND_BACK, x.fill == 2 ? GL_LINE : GL_FILL);
        if (all || x.cull != ax.cull) {
            if (x.cull == 1) glDisable(GL_CULL_FACE);
            else glEnable(GL_CULL_FACE), glCullFace(x.cull == 2 ? GL_FRONT : GL_BACK);
        }
        // The winding is named the other way round for GL: a counter-clockwise front is sent as
        // GL_CW.
        if (all || x.frontCounterClockwise != ax.frontCounterClockwise) glFrontFace(x.frontCounterClockwise ? GL_CW : GL_CCW);
        if (all || x.depthBias != ax.depthBias || x.slopeBias != ax.slopeBias) {
            // Either bias alone switches the offset on. When both are 0 it is switched off and the
            // old values may stay, as they have no effect.
            const bool on = x.depthBias != 0 || x.slopeBias != 0;
            on ? glEnable(GL_POLYGON_OFFSET_FILL) : glDisable(GL_POLYGON_OFFSET_FILL);
            if (on) glPolygonOffset(x.slopeBias, static_cast<float>(x.depthBias));
        }
        ax = x;
        applied.valid = true;
    }

    // Brings the context to the state of the record and issues one draw. What it needs was made by
    // Prepare: the frame buffer, the program and the vertex array.
    void RunDraw(const DrawRecord& r, GLuint fbo, bool toWindow) {
        BindFbo(toWindow ? 0 : fbo);
        States(r);
        // In the window, rows count from the bottom: the clip origin turns the picture over, and
        // the viewport and scissor are turned with it.
        ClipOrigin(toWindow);
        const int flipHeight = toWindow ? windowTexture->desc.height : 0;
        const int y = static_cast<int>(r.viewport.y), height = static_cast<int>(r.viewport.height);
        // For the window the bottom edge is measured from below: a viewport at y = 0 with a height
        // of 240 in a window of 480 is sent with y = 240.
        const int v[4] = {static_cast<int>(r.viewport.x), flipHeight ? flipHeight - (y + height) : y, static_cast<int>(r.viewport.width),
                          height};
        if (std::memcmp(v, applied.viewport, sizeof v) != 0) glViewport(v[0], v[1], v[2], v[3]), std::memcpy(applied.viewport, v, sizeof v);
        if (r.viewport.minDepth != applied.depthRange[0] || r.viewport.maxDepth != applied.depthRange[1]) {
            glDepthRange(r.viewport.minDepth, r.viewport.maxDepth);
            applied.depthRange[0] = r.viewport.minDepth;
            applied.depthRange[1] = r.viewport.maxDepth;
        }
        Scissor(r.raster.scissor, &r.scissor, flipHeight);
        if (applied.program != r.program) glUseProgram(r.program), applied.program = r.program;
        for (int i = 0; i < MAX_TEXTURE_SLOTS; ++i) {
            const Texture* t = r.textures[i];
            // A slot that is empty now but was used before goes on, to be unbound through the
            // target it was bound to.
            if (!t && !applied.units[i]) continue;
            const GLenum target = !t ? applied.unitTargets[i]
                                  : t->desc.kind == TextureKind::Cube      ? GL_TEXTURE_CUBE_MAP
                                  : t->desc.kind == TextureKind::Multisample ? GL_TEXTURE_2D_MULTISAMPLE
                                                                             : GL_TEXTURE_2D;
            const GLuint name = t ? t->name : 0;
            if (applied.units[i] == name && applied.unitTargets[i] == target) continue;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            // A texture unit has a separate binding for each target. When a slot changes from a 2D
            // texture to a cube, the 2D one would stay bound beside it, so it is cleared first.
            if (applied.units[i] && applied.unitTargets[i] != target) glBindTexture(applied.unitTargets[i], 0);
            glBindTexture(target, name);
            applied.units[i] = name;
            applied.unitTargets[i] = target;
        }
        for (int i = 0; i < MAX_SAMPLER_SLOTS; ++i) {
            // With sampler 0 GL would use the texture's own sampling parameters, so an empty slot
            // gets a sampler with known settings instead.
            const GLuint name = r.samplers[i] ? r.samplers[i]->name : defaultSampler;
            if (applied.samplers[i] != name) glBindSampler(static_cast<GLuint>(i), name), applied.samplers[i] = name;
        }
        for (int i = 0; i < MAX_UNIFORM_BINDINGS; ++i) {
            const int u = r.uniforms[i];
            // Equal indices mean equal bytes in the same place. This also holds from one run to
            // the next, as the uniform buffer keeps its name and layout when it is filled again.
            if (applied.uniforms[i] == u) continue;
            if (u < 0)
                glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), 0);
            else
                glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), uniformBuffer,
                                    static_cast<GLintptr>(uniformAt[static_cast<size_t>(u)]),
                                    static_cast<GLsizeiptr>(uniformContents[static_cast<size_t>(u)].size()));
            applied.uniforms[i] = u;
        }
        // Prepare has made an entry for each layout, so this lookup finds one. The array also
        // carries the index buffer's binding.
        Array& a = arrays[r.layout];
        if (applied.array != a.name) glBindVertexArray(a.name), applied.array = a.name;
        if (a.stride != r.stride) PointArray(a, r.layout, r.stride);
        const GLenum mode = TopologyOf(r.topology);
        // Exact, because vertexAt was aligned to the stride: 120 / 24 = 5.
        const GLint first = static_cast<GLint>(r.vertexAt / r.stride);
        if (!r.indexed) {
            glDrawArrays(mode, first, static_cast<GLsizei>(r.count));
        } else {
            // GL adds the base to each index: with the data at vertex 5 and a base vertex of 10,
            // index 7 reads vertex 22 of the block.
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(r.count), r.indexFormat == IndexFormat::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                     reinterpret_cast<const void*>(static_cast<uintptr_t>(r.indexAt)), first + r.baseVertex);
        }
    }

    // `capture`: the window is first filled with a colour the frame does not draw, and its picture
    // is read at the capture point, so that what is read is this run's own.
    void Run(bool capture) {
        // Filling comes before the first op, so a part of the window the frame leaves untouched
        // shows up as this colour and not as an older picture.
        if (capture) {
            const float poison[4] = {1, 0, 1, 1};
            if (windowTexture) {
                ClearWindow(poison, nullptr);
            } else {
                BindFbo(0);
                Scissor(false, nullptr);
                glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                glClearColor(poison[0], poison[1], poison[2], poison[3]);
                glClear(GL_COLOR_BUFFER_BIT);
                if (applied.valid) WriteMask(applied.blend.writeMask);
            }
        }
        // Uses the copy target because binding an index buffer to its usual target would change
        // the vertex array that is bound. Each run gives the buffers their full data again, so the
        // upload is part of what a replay does.
        glBindBuffer(GL_COPY_WRITE_BUFFER, vertexBuffer);
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(vertexBlock.size()), vertexBlock.data(), GL_STREAM_DRAW);
        if (!indexBlock.empty()) {
            glBindBuffer(GL_COPY_WRITE_BUFFER, indexBuffer);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(indexBlock.size()), indexBlock.data(), GL_STREAM_DRAW);
        }
        if (!uniformBlock.empty()) {
            glBindBuffer(GL_COPY_WRITE_BUFFER, uniformBuffer);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(uniformBlock.size()), uniformBlock.data(), GL_STREAM_DRAW);
        }
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            if (op.skipped) continue;
            switch (op.kind) {
                case OpKind::Clear:
                case OpKind::ClearDepth:
                    // PlaceInWindow sets this on colour clears only, so a depth clear goes on to
                    // the frame buffer path.
                    if (op.toWindow) {
                        ClearWindow(op.color, &op.rect);
                        break;
                    }
                    BindFbo(opFbos[i]);
                    Scissor(true, &op.rect);
                    if (op.kind == OpKind::Clear) {
                        // glClearBufferfv obeys the write mask and the scissor, so the mask is
                        // opened for the clear and then restored for States' comparison.
                        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                        glClearBufferfv(GL_COLOR, opDrawBuffer[i], op.color);
                        if (applied.valid) WriteMask(applied.blend.writeMask);
                    } else {
                        glDepthMask(GL_TRUE);
                        glClearBufferfv(GL_DEPTH, 0, &op.depth);
                        // The mask was opened for the clear; it needs closing only when the last
                        // draw had depth writes off.
                        if (applied.valid && !applied.depth.write) glDepthMask(GL_FALSE);
                    }
                    break;
                case OpKind::Copy: {
                    // The window's rows run from the bottom: its rectangles are turned over.
                    const Rect& s = op.sourceRect;
                    const Rect& d = op.rect;
                    const int sh = op.source.texture->desc.height, dh = op.target.texture->desc.height;
                    if (op.fromWindow)
                        ReadWindow();
                    else
                        glBindFramebuffer(GL_READ_FRAMEBUFFER, Single(op.source));
                    BindFbo(op.toWindow ? 0 : Single(op.target));
                    // The scissor test would cut off a blit as it does a draw.
                    Scissor(false, nullptr);
                    glBlitFramebuffer(s.left, op.fromWindow ? sh - s.top : s.top, s.right, op.fromWindow ? sh - s.bottom : s.bottom,
                                      d.left, op.toWindow ? dh - d.top : d.top, d.right, op.toWindow ? dh - d.bottom : d.bottom,
                                      Format_Info(op.source.texture->desc.format).depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                                      op.filter == Filter::Point ? GL_NEAREST : GL_LINEAR);
                    break;
                }
                case OpKind::WindowToTexture: {
                    const int w = op.target.texture->desc.width, h = op.target.texture->desc.height;
                    ReadWindow();
                    BindFbo(Single(op.target));
                    Scissor(false, nullptr);
                    // The source rectangle runs from h down to 0, which turns the window's
                    // bottom-up rows into the top-down rows textures have here.
                    glBlitFramebuffer(0, h, w, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    break;
                }
                case OpKind::Upload: {
                    const GlTextureFormat f = TextureFormatOf(op.target.texture->desc.format);
                    // Uses the unit after those the draws use, so the bindings that RunDraw
                    // remembers stay true.
                    glActiveTexture(GL_TEXTURE0 + MAX_TEXTURE_SLOTS);
                    glBindTexture(GL_TEXTURE_2D, op.target.texture->name);
                    // Takes 2D textures with tightly packed, uncompressed rows; Record refuses
                    // frames with other uploads.
                    glTexSubImage2D(GL_TEXTURE_2D, op.target.level, op.rect.left, op.rect.top, op.rect.right - op.rect.left,
                                    op.rect.bottom - op.rect.top, f.format, f.type, op.pixels.data());
                    break;
                }
                case OpKind::Present: {
                    // A picture drawn in the window is only swapped; any other is drawn into it.
                    if (!op.fromWindow) {
                        int width = 0, height = 0;
                        // The size in pixels, asked at each present because the height is needed
                        // to turn the rectangle over.
                        SDL_GL_GetDrawableSize(window, &width, &height);
                        glBindFramebuffer(GL_READ_FRAMEBUFFER, Single(op.source));
                        BindFbo(0);
                        Scissor(false, nullptr);
                        const Rect& s = op.sourceRect;
                        const Rect& d = op.rect;
                        // Equal sizes are copied pixel for pixel; 640 x 480 shown at 1280 x 960 is
                        // filtered.
                        const bool scaled = s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top;
                        glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, height - d.top, d.right, height - d.bottom,
                                          GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
                    }
                    // Must come before the swap, after which the content of the back buffer is
                    // undefined.
                    if (capture && i == capturePoint) Capture();
                    SDL_GL_SwapWindow(window);
                    break;
                }
                case OpKind::Draw: RunDraw(drawRecords[static_cast<size_t>(op.draw)], opFbos[i], op.toWindow); break;
            }
        }
        // A frame without a present is read when all its ops are done.
        if (capture && capturePoint == ops.size()) Capture();
    }

    void Capture() {
        SDL_GL_GetDrawableSize(window, &capturedWidth, &capturedHeight);
        // With four bytes a pixel each row is already a multiple of 4, so GL's default row
        // alignment adds no padding. A 640 x 480 window takes 1,228,800 bytes.
        capture.resize(static_cast<size_t>(capturedWidth) * static_cast<size_t>(capturedHeight) * 4);
        ReadWindow();
        glReadPixels(0, 0, capturedWidth, capturedHeight, GL_RGBA, GL_UNSIGNED_BYTE, capture.data());
        captured = true;
    }

    // Pixel (x, y) of the captured window (rows from the top) as 0xRRGGBB, made first.
    uint32_t WindowRgb(int x, int y) {
        // The first pixel asked for after a replay runs the whole frame once more; the ones after
        // it read the stored picture. The replay's context has to be current for that first one.
        if (!captured) Run(true);
        // All ones cannot be mistaken for a colour, as those use 24 bits.
        if (x < 0 || y < 0 || x >= capturedWidth || y >= capturedHeight) return ~0u;
        // Turns the row over: in a window 480 high, row 0 from the top is stored row 479.
        const uint8_t* p = capture.data() + (static_cast<size_t>(capturedHeight - 1 - y) * static_cast<size_t>(capturedWidth) + static_cast<size_t>(x)) * 4;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

    // A whole depth clear whose depth nothing reads before the next whole clear of it, the frames
    // running one after another (no draw tests it, none samples it, no copy, upload or present
    // takes it): a 2D frame clears its depth and never tests it, and the device's back end holds
    // such a clear back until the depth is used, so that it is never made.
    void DropUnreadDepthClears() {
        // The rectangle must cover the level it clears: level 2 of a 640 x 480 texture is 160 x
        // 120, and a side does not go below 1.
        const auto wholeClear = [&](const Op& op, const Texture* t, int level) {
            return op.kind == OpKind::ClearDepth && op.target.texture == t && op.target.level == level &&
                   t->desc.kind == TextureKind::Plain && op.rect.left == 0 && op.rect.top == 0 &&
                   op.rect.right == std::max(1, t->desc.width >> level) && op.rect.bottom == std::max(1, t->desc.height >> level);
        };
        const size_t n = ops.size();
        for (size_t i = 0; i < n; ++i) {
            const Texture* t = ops[i].target.texture;
            const int level = ops[i].target.level;
            if (!wholeClear(ops[i], t, level)) continue;
            bool read = false;
            // Wraps round the end of the list, because the next replay starts there: with 5 ops
            // and a clear at 3 it visits 4, 0, 1, 2 and 3. Reaching the clear itself ends the
            // search as unread.
            for (size_t step = 1; step <= n && !read; ++step) {
                const Op& op = ops[(i + step) % n];
                if (op.skipped) continue;
                if (wholeClear(op, t, level)) break;
                if (op.kind == OpKind::Draw) {
                    const DrawRecord& r = drawRecords[static_cast<size_t>(op.draw)];
                    // A draw that has the depth attached with its test off does not count as a
                    // reader, but sampling the texture does.
                    read = r.depth.texture == t && r.depthState.enable;
                    for (const Texture* x : r.textures) read |= x == t;
                } else {
                    read = Touches(op, t);
                }
            }
            if (!read) ops[i].skipped = true;
        }
    }

    // Where the device's back end draws the window-backed texture's picture, op by op: in the
    // window from a whole clear or whole copy into it, until a use the window cannot serve (a
    // draw that tests depth or has more targets, an upload, a copy within it, a present of
    // another picture) moves it into its texture; a draw that samples it while it is in the
    // window reads its texture, brought up to date by a copy. The frame is followed once from a
    // picture in its texture and then again from where that left it, as the frames repeat.
    void PlaceInWindow() {
        // The last present of the frame, or one past the end if it has none; Run tells the two
        // apart by that value.
        capturePoint = ops.size();
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == OpKind::Present) capturePoint = i;
        if (!windowTexture) return;
        Texture* const w = windowTexture;
        // While `in` is set the window has the newest picture; `current` says whether the texture
        // matches it, so that no needless copy is placed.
        bool in = false, current = false;  // the picture is in the window; its texture holds it too
        std::vector<Op> placed;
        // The first pass is made only to learn where the picture is at the end of a frame. Its
        // list is thrown away, and the second pass starts from that place, as a repeated replay
        // does.
        for (int pass = 0; pass < 2; ++pass) {
            placed.clear();
            // Places the copy ahead of the op being looked at, which is added to the list after
            // its case has run.
            const auto toTexture = [&] {
                placed.push_back(Op(OpKind::WindowToTexture, TargetView{w, 0, 0}));
                current = true;
            };
            // Saves the picture only if the texture is out of date; from here on the texture
            // counts as the place of the picture.
            const auto leave = [&] {
                if (in && !current) toTexture();
                in = false;
            };
            size_t point = ops.size();
            for (size_t i = 0; i < ops.size(); ++i) {
                Op op = ops[i];
                // Noted before the op changes anything, since the capture comes before the swap.
                if (i == capturePoint) windowShown = in;
                if (op.skipped) {
                    placed.push_back(std::move(op));
                    continue;
                }
                switch (op.kind) {
                    case OpKind::Clear:
                        if (op.target.texture != w) break;
                        // A partial clear cannot move the picture into the window, because the
                        // rest of it would be missing there.
                        if (!in && Whole(op.rect, w)) in = true;
                        // The clear goes to the window, so the texture no longer matches.
                        if (in) op.toWindow = true, current = false;
                        break;
                    case OpKind::Upload:
                        if (op.target.texture == w) leave();
                        break;
                    case OpKind::Copy:
                        if (op.source.texture == w && op.target.texture == w) leave();
                        // A whole copy overwrites everything, so nothing has to be brought into
                        // the window first.
                        if (op.target.texture == w && op.source.texture != w && !in && Whole(op.rect, w)) in = true;
                        op.fromWindow = in && op.source.texture == w;
                        op.toWindow = in && op.target.texture == w;
                        if (op.toWindow) current = false;
                        break;
                    case OpKind::Draw: {
                        const DrawRecord& r = drawRecords[static_cast<size_t>(op.draw)];
                        if (!in) break;
                        bool targets = false;
                        for (int c = 0; c < r.colorCount; ++c) targets |= r.colors[c].texture == w;
                        if (targets) {
                            // Only the sole colour target with no depth test can go to the window;
                            // otherwise the picture moves to its texture before the draw.
                            op.toWindow = r.colorCount == 1 && (!r.depth.texture || !r.depthState.enable);
                            if (!op.toWindow) leave();
                        }
                        if (in && !current)
                            for (const Texture* t : r.textures)
                                if (t == w) {
                                    // One copy is enough even if several slots hold the texture.
                                    toTexture();
                                    break;
                                }
                        // Comes after the sampling check: a draw that samples the picture and
                        // draws into it needs the copy from before the draw, and makes that copy
                        // stale.
                        if (op.toWindow) current = false;
                        break;
                    }
                    case OpKind::Present: {
                        // Only when the whole picture is shown at its own size is what lies in the
                        // window already what the present would put there.
                        const bool whole = op.source.texture == w && Whole(op.sourceRect, w) && Whole(op.rect, w) && in;
                        // Presenting another picture or another size draws over the window, so the
                        // picture is saved first.
                        if (!whole || copiedAtPresent) leave();
                        op.fromWindow = whole;
                        break;
                    }
                    case OpKind::ClearDepth:
                    case OpKind::WindowToTexture: break;
                }
                // The copies added so far have moved the ops along: a present at 5 with one copy
                // placed before it ends up at 6.
                if (i == capturePoint) point = placed.size();
                placed.push_back(std::move(op));
            }
            if (capturePoint == ops.size()) windowShown = in, point = placed.size();
            // Not before the second pass is over, as both passes compare with positions in the old
            // list.
            if (pass == 1) capturePoint = point;
        }
        ops = std::move(placed);
    }
};

GlReplay::GlReplay() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr can destroy Impl only where its definition is known.
GlReplay::~GlReplay() = default;

// Runs the frame twice, so it must be one that can be repeated. Returns false with error_ set when
// there is no device, when nothing was recorded, or when an upload is of a kind Run cannot make.
bool GlReplay::Record(Device* device, const std::function<void()>& frame) {
    if (!device) return error_ = "no GL device", false;
    Impl& m = *impl_;
    m.device = device;
    test::Gpu_SetObserver(device, &m);
    // The warm-up run: with `keep` false only the buffer contents are followed, so the recorded
    // run starts with them at hand.
    frame();
    m.keep = true;
    frame();
    // The device must not keep calling the observer once the recording is complete.
    test::Gpu_SetObserver(device, nullptr);
    m.windowTexture = test::Gl_WindowTexture(device, &m.copiedAtPresent);
    draws_ = static_cast<int>(m.drawRecords.size());
    if (m.ops.empty()) return error_ = "the frame made no GPU call", false;
    for (const Op& op : m.ops)
        if (op.kind == OpKind::Upload &&
            (op.target.texture->desc.kind != TextureKind::Plain || Format_Info(op.target.texture->desc.format).compressed))
            return error_ = "the frame uploads into a texture the replay does not take", false;
    return true;
}

// To be called with the device's context current, as the window and that context are taken from
// there. On failure it returns false and leaves the reason in error_.
bool GlReplay::Prepare() {
    Impl& m = *impl_;
    m.window = SDL_GL_GetCurrentWindow();
    m.deviceContext = SDL_GL_GetCurrentContext();
    if (!m.window) return error_ = "no current GL window", false;
    // What the device drew has reached its textures before the other context reads them.
    glFinish();
    m.context = Bench_SharedGlContext(m.window);
    if (!m.context) return error_ = SDL_GetError(), false;
    SetFixedState(m.device->GetCaps().clipControl);
    for (int& u : m.applied.uniforms) u = -1;
    glGenSamplers(1, &m.defaultSampler);
    // GL's default minifying filter wants mipmaps; nearest works for a texture with a single
    // level.
    glSamplerParameteri(m.defaultSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(m.defaultSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (GLenum p : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glSamplerParameteri(m.defaultSampler, p, GL_CLAMP_TO_EDGE);
    glGenBuffers(1, &m.vertexBuffer);
    glGenBuffers(1, &m.indexBuffer);
    glGenBuffers(1, &m.uniformBuffer);
    // 256 stands if the query leaves the value alone. With an alignment of 256, contents of 64
    // bytes land at 0, 256 and 512, as glBindBufferRange accepts only aligned offsets.
    GLint align = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    for (const std::vector<uint8_t>& content : m.uniformContents)
        m.uniformAt.push_back(Impl::Append(m.uniformBlock, content.data(), content.size(), static_cast<size_t>(std::max(align, 1))));
    // The order counts: the folding marks copies as skipped, the next two steps pass over those
    // marks, and PlaceInWindow builds a new list. Anything indexed by op, such as opFbos, can be
    // made only after it.
    m.FoldPresents();
    m.DropUnreadDepthClears();
    m.PlaceInWindow();
    // Made ahead, because making a frame buffer binds it for reading too and would displace the
    // window that WindowToTexture has just chosen as its source.
    if (m.windowTexture) m.Single({m.windowTexture, 0, 0});
    m.opFbos.assign(m.ops.size(), 0);
    m.opDrawBuffer.assign(m.ops.size(), 0);
    for (size_t i = 0; i < m.ops.size(); ++i) {
        Op& op = m.ops[i];
        if (op.kind == OpKind::Draw) {
            DrawRecord& r = m.drawRecords[static_cast<size_t>(op.draw)];
            // Made for draws into the window as well, though RunDraw then binds the window
            // instead.
            m.opFbos[i] = m.Fbo(r.colors, r.colorCount, r.depth);
            r.program = m.Program(r.vertexShader, r.pixelShader, r.withoutAlphaTest);
            if (!r.program) return error_ = "a program of the frame does not link", false;
            Impl::Array& a = m.arrays[r.layout];
            if (!a.name) {
                glGenVertexArrays(1, &a.name);
                glBindVertexArray(a.name);
                for (int e = 0; e < r.layout->count; ++e) glEnableVertexAttribArray(static_cast<GLuint>(r.layout->elements[e].semantic));
                // The array remembers the index buffer bound while it is bound itself, so the
                // draws need not bind it again.
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.indexBuffer);
                m.applied.array = a.name;
            }
        }
    }
    // A clear goes through the frame buffer of the draw after it when that one holds its target,
    // as the device's back end does, so that the target's frame buffer does not change between.
    for (size_t i = 0; i < m.ops.size(); ++i) {
        Op& op = m.ops[i];
        if (op.kind != OpKind::Clear && op.kind != OpKind::ClearDepth) continue;
        const bool depth = op.kind == OpKind::ClearDepth;
        m.opFbos[i] = m.Single(op.target);
        // Looks only at the next draw and stops there, whether or not it holds the target.
        for (size_t k = i + 1; k < m.ops.size(); ++k) {
            if (m.ops[k].kind != OpKind::Draw) continue;
            const DrawRecord& r = m.drawRecords[static_cast<size_t>(m.ops[k].draw)];
            if (depth && r.depth.texture == op.target.texture && r.depth.level == op.target.level) {
                m.opFbos[i] = m.opFbos[k];
            } else if (!depth) {
                for (int c = 0; c < r.colorCount; ++c)
                    if (r.colors[c].texture == op.target.texture && r.colors[c].face == op.target.face &&
                        r.colors[c].level == op.target.level)
                        m.opFbos[i] = m.opFbos[k], m.opDrawBuffer[i] = c;
            }
            break;
        }
    }
    return true;
}

// Needs the replay's context current; see MakeCurrent. The old capture is dropped because this run
// may leave another picture.
void GlReplay::Replay() {
    impl_->captured = false;
    impl_->Run(false);
}

void GlReplay::MakeCurrent() {
    if (impl_->context) SDL_GL_MakeCurrent(impl_->window, impl_->context);
}

// Gives the window back to the device's context; the replay's stays alive for the next
// MakeCurrent.
void GlReplay::Leave() {
    if (impl_->context) SDL_GL_MakeCurrent(impl_->window, impl_->deviceContext);
}

// Takes formats with 8 bits a channel only and returns all ones for others. It gives 0xRRGGBB, so
// bytes 0x12, 0x34, 0x56 become 0x123456.
uint32_t GlReplay::TextureRgb(Texture* texture, int x, int y) {
    if (texture->desc.format != Format::RGBA8 && texture->desc.format != Format::BGRA8 && texture->desc.format != Format::BGRX8)
        return ~0u;
    // While the picture is in the window its texture may hold an older one, so the pixel is read
    // from the window's capture.
    if (texture == impl_->windowTexture && impl_->windowShown) return impl_->WindowRgb(x, y);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, impl_->Single({texture, 0, 0}));
    uint8_t p[4] = {};
    // y goes in as it is: textures have the top row first here, and only the window needs turning
    // over.
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

uint32_t GlReplay::ShownPixel(int x, int y) {
    Impl& m = *impl_;
    // Without a present nothing was shown, so there is no pixel to give and the result is all
    // ones.
    if (m.capturePoint >= m.ops.size() || m.ops[m.capturePoint].kind != OpKind::Present) return ~0u;
    return m.WindowRgb(x, y);
}

}  // namespace bench
