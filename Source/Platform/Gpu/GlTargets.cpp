// The OpenGL back end's render targets: frame buffers cached by attachments, the buffer backed by
// the window's back buffer, clears (whole depth clears put off until the depth is used), copies
// (whole copies put off until either end is used) and resolves.
#include "Platform/Gpu/GlBackendInternal.h"

#include <cstring>

namespace win::gpu::gl {

GLuint GlBackend::FramebufferFor(int count, const TargetView* colors, const TargetView& depth) {
    FboKey key{};
    key.count = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
        key.color[i] = colors[i].texture ? colors[i].texture->name : 0;
        key.colorFaceLevel[i] = static_cast<uint16_t>(colors[i].face << 8 | colors[i].level);
    }
    key.depth = depth.texture ? depth.texture->name : 0;
    key.depthLevel = static_cast<uint16_t>(depth.level);
    for (const Fbo& f : fbos_)
        if (f.key == key) return f.name;
    // Made on its first use, often between a caller's binding of one side of a copy and of the
    // other: both bindings are put back as they were. (The read and draw buffers are state of the
    // frame buffer, set while it is bound.)
    GLint read = 0, draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
    GLenum buffers[MAX_RENDER_TARGETS];
    for (int i = 0; i < count; ++i) {
        buffers[i] = GL_NONE;
        if (!colors[i].texture) continue;
        buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[i], FaceTarget(colors[i].texture, colors[i].face),
                               colors[i].texture->name, colors[i].level);
    }
    if (depth.texture) {
        const GLenum attachment = depth.texture->desc.format == Format::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, FaceTarget(depth.texture, 0), depth.texture->name, depth.level);
    }
    if (count > 0) {
        glDrawBuffers(count, buffers);
        glReadBuffer(buffers[0]);
    } else {
        const GLenum none = GL_NONE;
        glDrawBuffers(1, &none);
        glReadBuffer(GL_NONE);
    }
    int width = 1 << 30, height = 1 << 30;
    const auto cover = [&](const TargetView& v) {
        width = std::min(width, LevelSize(v.texture->desc.width, v.level));
        height = std::min(height, LevelSize(v.texture->desc.height, v.level));
    };
    for (int i = 0; i < count; ++i)
        if (colors[i].texture) cover(colors[i]);
    if (depth.texture) cover(depth);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    fbos_.push_back({key, name, width, height});
    return name;
}

// The frame buffer a clear goes through: the one bound for drawing, or the draw state's, when it
// holds the view and covers the rectangle, else the view's own. Changing frame buffers makes
// llvmpipe end its scene and hand it to its threads, so the screen's clears at the start of a
// frame stay on the frame buffer the frame draws into.
GLuint GlBackend::ClearFramebuffer(const TargetView& view, bool depth, const Rect& rect, int* drawBuffer) {
    const GLuint name = view.texture->name;
    const uint16_t faceLevel = static_cast<uint16_t>(view.face << 8 | view.level);
    for (const GLuint candidate : {applied_.drawFbo, stateFbo_}) {
        if (candidate == 0 || candidate == ~0u) continue;
        for (const Fbo& f : fbos_) {
            if (f.name != candidate) continue;
            if (rect.right > f.width || rect.bottom > f.height) break;
            if (depth) {
                if (f.key.depth != name || f.key.depthLevel != view.level) break;
                *drawBuffer = 0;
                return f.name;
            }
            for (int i = 0; i < f.key.count; ++i)
                if (f.key.color[i] == name && f.key.colorFaceLevel[i] == faceLevel) {
                    *drawBuffer = i;
                    return f.name;
                }
            break;
        }
    }
    *drawBuffer = 0;
    return SingleFramebuffer(view);
}

GLuint GlBackend::SingleFramebuffer(const TargetView& view) {
    if (Format_Info(view.texture->desc.format).depth) return FramebufferFor(0, nullptr, view);
    return FramebufferFor(1, &view, TargetView{});
}

void GlBackend::BindDrawFbo(GLuint fbo) {
    if (applied_.drawFbo == fbo) return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    applied_.drawFbo = fbo;
}

void GlBackend::SetScissorTest(bool on, const Rect* rect, int flipHeight) {
    if (on != applied_.scissorOn) {
        on ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
        applied_.scissorOn = on;
    }
    if (!on || !rect) return;
    const int h = rect->bottom - rect->top;
    const Rect gl{rect->left, flipHeight ? flipHeight - rect->bottom : rect->top, rect->right - rect->left, h};
    if (std::memcmp(&gl, &applied_.scissor, sizeof(Rect)) != 0) {
        glScissor(gl.left, gl.top, gl.right, gl.bottom);
        applied_.scissor = gl;
    }
}

void GlBackend::SetClipOrigin(bool upperLeft) {
    if (applied_.upperLeft == upperLeft) return;
    glClipControl(upperLeft ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    applied_.upperLeft = upperLeft;
}

bool GlBackend::BackByWindow(Texture* t, bool kept) {
    if (!windowBacking_) return false;
    if (windowTexture_ && windowTexture_ != t) LeaveWindow();
    if (Deferred(t)) MakeDeferredCopy();
    windowTexture_ = t;
    windowKept_ = kept;
    inWindow_ = false;
    shadowCurrent_ = false;
    return true;
}

Texture* GlBackend::FittingWindowTexture(bool* copiedAtPresent) const {
    *copiedAtPresent = windowKept_ && !swapKeepsWindow_;
    return WindowFits() ? windowTexture_ : nullptr;
}

bool GlBackend::WindowFits() const {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    if (fixedSurface_[2] && (fixedSurface_[2] != width || fixedSurface_[3] != height)) return false;
    return windowTexture_ && width == windowTexture_->desc.width && height == windowTexture_->desc.height;
}

// The back buffer's picture copied into the window-backed texture, flipped into its rows.
void GlBackend::WindowToTexture() {
    const int w = windowTexture_->desc.width, h = windowTexture_->desc.height;
    BindWindowRead();
    BindDrawFbo(SingleFramebuffer({windowTexture_, 0, 0}));
    SetScissorTest(false, nullptr);
    glBlitFramebuffer(0, h, w, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    shadowCurrent_ = true;
}

// The window as the read frame buffer, reading the buffer that draws go to (whatever read buffer
// others chose for it).
void GlBackend::BindWindowRead() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(windowBuffer_);
}

void GlBackend::LeaveWindow() {
    if (!inWindow_) return;
    if (!shadowCurrent_) WindowToTexture();
    inWindow_ = false;
}

HRESULT GlBackend::ClearColor(const TargetView& target, const float rgba[4], const Rect& rect) {
    if (Deferred(target.texture)) {
        const Texture* t = target.texture;
        const bool whole = rect.left == 0 && rect.top == 0 && rect.right == t->desc.width && rect.bottom == t->desc.height;
        if (whole && t == deferred_.source) {
            // The picture stays in its storage, which the destination takes; the source is
            // cleared in the destination's old storage.
            std::swap(deferred_.source->name, deferred_.destination->name);
            namesExchanged_ = true;
            deferred_ = {};
        } else if (whole) {
            deferred_ = {};  // the destination is written over
        } else {
            MakeDeferredCopy();
        }
    }
    int drawBuffer = 0;
    const Texture* t = target.texture;
    if (t == windowTexture_ && !inWindow_ && rect.left == 0 && rect.top == 0 && rect.right == t->desc.width &&
        rect.bottom == t->desc.height && WindowFits())
        inWindow_ = true;  // cleared whole: from here on the picture is drawn in the window
    if (InWindow(t)) {
        BindDrawFbo(0);
        SetScissorTest(true, &rect, t->desc.height);
        shadowCurrent_ = false;
    } else {
        BindDrawFbo(ClearFramebuffer(target, false, rect, &drawBuffer));
        SetScissorTest(true, &rect);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (InWindow(t)) {
        // Mesa drops glClearBufferfv on a window's buffer once the window has been swapped, so
        // the window is cleared with glClear. Its scissored clears are drawn, and round other
        // than glClearBufferfv: the colour is given as the byte glClearBufferfv would write, a
        // quarter step above it, which every rounding takes to that byte.
        float bytes[4];
        WindowClearColor(rgba, bytes);
        glClearColor(bytes[0], bytes[1], bytes[2], bytes[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        glClearBufferfv(GL_COLOR, drawBuffer, rgba);
    }
    const uint8_t m = applied_.blend.writeMask;
    glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    return ErrorResult();
}

HRESULT GlBackend::ClearDepth(const TargetView& target, float depth, const Rect& rect) {
    Texture* t = target.texture;
    const bool whole = t->desc.kind == TextureKind::Plain && rect.left == 0 && rect.top == 0 &&
                       rect.right == LevelSize(t->desc.width, target.level) && rect.bottom == LevelSize(t->desc.height, target.level);
    if (whole) {
        for (PendingDepthClear& p : depthClears_)
            if (p.texture == t && p.level == target.level) {
                p.depth = depth;
                return S_OK;
            }
        depthClears_.push_back({t, target.level, depth});
        return S_OK;
    }
    MakeDepthClears(t);
    return ClearDepthNow(target, depth, rect);
}

void GlBackend::MakeDepthClears(const Texture* t) {
    if (depthClears_.empty() || !t) return;
    for (size_t i = 0; i < depthClears_.size();) {
        const PendingDepthClear p = depthClears_[i];
        if (p.texture != t) {
            ++i;
            continue;
        }
        depthClears_[i] = depthClears_.back();
        depthClears_.pop_back();
        ClearDepthNow({p.texture, 0, p.level}, p.depth,
                      {0, 0, LevelSize(p.texture->desc.width, p.level), LevelSize(p.texture->desc.height, p.level)});
    }
}

HRESULT GlBackend::ClearDepthNow(const TargetView& target, float depth, const Rect& rect) {
    int drawBuffer = 0;
    BindDrawFbo(ClearFramebuffer(target, true, rect, &drawBuffer));
    SetScissorTest(true, &rect);
    glDepthMask(GL_TRUE);
    glClearBufferfv(GL_DEPTH, 0, &depth);
    if (applied_.stateValid && !applied_.depth.write) glDepthMask(GL_FALSE);
    return ErrorResult();
}

bool GlBackend::Deferrable(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s,
                           Filter filter) const {
    const Texture* to = destination.texture;
    const Texture* from = source.texture;
    if (to == windowTexture_ || from == windowTexture_) return false;
    const TextureDesc& a = to->desc;
    const TextureDesc& b = from->desc;
    const auto whole = [](const Rect& r, const TextureDesc& desc) {
        return r.left == 0 && r.top == 0 && r.right == desc.width && r.bottom == desc.height;
    };
    return filter == Filter::Point && a.kind == TextureKind::Plain && b.kind == TextureKind::Plain && a.format == b.format &&
           !Format_Info(a.format).depth && a.width == b.width && a.height == b.height && a.mipLevels == 1 &&
           b.mipLevels == 1 && a.renderTarget && b.renderTarget && whole(d, a) && whole(s, b);
}

void GlBackend::MakeDeferredCopy() {
    Texture* to = deferred_.destination;
    Texture* from = deferred_.source;
    deferred_ = {};
    if (!to) return;
    const Rect whole{0, 0, from->desc.width, from->desc.height};
    Blit({to, 0, 0}, whole, {from, 0, 0}, whole, Filter::Point);
}

HRESULT GlBackend::CopyRect(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s,
                            Filter filter) {
    MakeDepthClears(destination.texture);
    MakeDepthClears(source.texture);
    if (Deferred(destination.texture) || Deferred(source.texture)) MakeDeferredCopy();
    if (Deferrable(destination, d, source, s, filter)) {
        if (deferred_.destination) MakeDeferredCopy();
        deferred_ = {destination.texture, source.texture};
        return S_OK;
    }
    return Blit(destination, d, source, s, filter);
}

HRESULT GlBackend::Blit(const TargetView& destination, const Rect& d, const TargetView& source, const Rect& s,
                        Filter filter) {
    const bool depth = Format_Info(source.texture->desc.format).depth;
    if (source.texture == windowTexture_ && destination.texture == windowTexture_) LeaveWindow();  // no overlapping blit in one buffer
    const Texture* whole = destination.texture;
    if (whole == windowTexture_ && source.texture != windowTexture_ && !inWindow_ && d.left == 0 && d.top == 0 && d.right == whole->desc.width &&
        d.bottom == whole->desc.height && WindowFits())
        inWindow_ = true;  // written whole: the picture moves into the window
    // The window's rows run from the bottom: its rectangles are turned over.
    const bool fromWindow = InWindow(source.texture), toWindow = InWindow(destination.texture);
    const int sy0 = fromWindow ? source.texture->desc.height - s.top : s.top;
    const int sy1 = fromWindow ? source.texture->desc.height - s.bottom : s.bottom;
    const int dy0 = toWindow ? destination.texture->desc.height - d.top : d.top;
    const int dy1 = toWindow ? destination.texture->desc.height - d.bottom : d.bottom;
    const GLuint from = fromWindow ? 0 : SingleFramebuffer(source);
    const GLuint to = toWindow ? 0 : SingleFramebuffer(destination);
    if (fromWindow)
        BindWindowRead();
    else
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    BindDrawFbo(to);
    SetScissorTest(false, nullptr);
    glBlitFramebuffer(s.left, sy0, s.right, sy1, d.left, dy0, d.right, dy1,
                      depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, filter == Filter::Point ? GL_NEAREST : GL_LINEAR);
    if (toWindow) shadowCurrent_ = false;
    return ErrorResult();
}

HRESULT GlBackend::Resolve(Texture* destination, Texture* source) {
    const Rect all{0, 0, source->desc.width, source->desc.height};
    return CopyRect({destination, 0, 0}, all, {source, 0, 0}, all, Filter::Point);
}

}  // namespace win::gpu::gl
