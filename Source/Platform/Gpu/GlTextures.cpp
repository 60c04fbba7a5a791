// The OpenGL back end's textures: creation with every level, uploads (B, G, R, A rows turned
// here) and read-back.
#include "Platform/Gpu/GlBackendInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace win::gpu::gl {

namespace {

// Bytes 0 and 2 of each of `count` 4-byte pixels exchanged: B, G, R, A rows as R, G, B, A.
void SwapRedBlue(uint8_t* to, const uint8_t* from, int count) {
    // Shared by both loops: with SSE2 the first takes pixels four at a time and the second the 0
    // to 3 left over, without it the second takes them all.
    int i = 0;
#if defined(__SSE2__)
    // Bytes 0 and 2 of each pixel, as a little-endian word. Bytes 11 22 33 44 load as 0x44332211;
    // masked 0x00330011, its halves exchanged 0x00110033, joined with the untouched 0x44002200 to
    // 0x44112233, stored as 33 22 11 44.
    const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4));
        const __m128i rb = _mm_and_si128(p, redBlue);
        const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_or_si128(_mm_andnot_si128(redBlue, p), swapped));
    }
#endif
    // The rows must not overlap: byte 0 is written before byte 2 is taken from the source, so
    // turning a row in place would lose its blue.
    for (; i < count; ++i) {
        to[i * 4] = from[i * 4 + 2];
        to[i * 4 + 1] = from[i * 4 + 1];
        to[i * 4 + 2] = from[i * 4];
        to[i * 4 + 3] = from[i * 4 + 3];
    }
}

}  // namespace

// Leaves the scratch unit active, so the texture calls that follow act on this texture. The
// binding is recorded in applied_, which would otherwise still name the unit's former texture.
void GlBackend::BindScratch(Texture* texture) {
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    const GLenum target = TargetOf(texture->desc);
    glBindTexture(target, texture->name);
    applied_.units[kScratchUnit] = {target, texture->name};
}

// The texture must already be bound by BindScratch. GL errors are not looked at here: the result
// is S_OK whatever happens, and callers ask ErrorResult afterwards. Null pixels with create give
// the level storage with undefined contents.
HRESULT GlBackend::UploadLevel(Texture* t, int face, int level, const Rect& r, const void* pixels, int pitch,
                               bool create) {
    const Format format = t->desc.format;
    const GlFormat& g = Gl(format);
    const FormatInfo& info = Format_Info(format);
    const GLenum target = FaceTarget(t, face);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const size_t rowBytes = Format_RowBytes(format, w);
    // Compressed rows are rows of 4 x 4 blocks, a partial one counting whole: a height of 5 gives
    // 2, and a level 1 high still has 1.
    const int rows = info.compressed ? (h + 3) / 4 : h;
    const void* data = pixels;
    // Mesa keeps RGBA8 textures in R, G, B, A order and turns B, G, R, A rows around pixel by
    // pixel (about 0.6 ms for 640 x 480 on llvmpipe); turned here, the rows are a plain copy there.
    const bool turn = pixels && g.format == GL_BGRA && g.type == GL_UNSIGNED_BYTE;
    // GL reads rows back to back; other pitches go through the scratch block.
    if (pixels && (turn || static_cast<size_t>(pitch) != rowBytes)) {
        scratch_.resize(rowBytes * static_cast<size_t>(rows));
        for (int y = 0; y < rows; ++y) {
            const uint8_t* from = static_cast<const uint8_t*>(pixels) + static_cast<size_t>(pitch) * y;
            uint8_t* to = scratch_.data() + rowBytes * y;
            if (turn)
                SwapRedBlue(to, from, w);
            else
                std::memcpy(to, from, rowBytes);
        }
        data = scratch_.data();
    }
    // Must agree with the bytes as they now lie: GL_BGRA on turned rows would exchange red and
    // blue a second time.
    const GLenum order = turn ? GL_RGBA : g.format;
    const GLsizei size = static_cast<GLsizei>(rowBytes * static_cast<size_t>(rows));
    if (create) {
        if (info.compressed)
            glCompressedTexImage2D(target, level, g.internal, w, h, 0, size, data);
        else
            glTexImage2D(target, level, static_cast<GLint>(g.internal), w, h, 0, order, g.type, data);
    } else if (info.compressed) {
        glCompressedTexSubImage2D(target, level, r.left, r.top, w, h, g.internal, size, data);
    } else {
        glTexSubImage2D(target, level, r.left, r.top, w, h, order, g.type, data);
    }
    return S_OK;
}

HRESULT GlBackend::CreateTexture(Texture* t, const SubresourceData* initial) {
    // Takes up errors left by earlier calls, so that the check at the end does not blame them on
    // this texture.
    ErrorResult();
    glGenTextures(1, &t->name);
    BindScratch(t);
    const TextureDesc& d = t->desc;
    const GLenum target = TargetOf(d);
    const GlFormat& g = Gl(d.format);
    // Multisample textures have a single level and cannot be uploaded to, so initial is ignored
    // for them.
    if (d.kind == TextureKind::Multisample) {
        glTexImage2DMultisample(target, d.samples, g.internal, d.width, d.height, GL_TRUE);
    } else {
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        // GL's default maximum is far above the levels made here; left so, mipmapped sampling
        // would find the texture incomplete.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, d.mipLevels - 1);
        static const GLenum swizzles[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
        // An entry of 0 keeps the channel's default.
        for (int c = 0; c < 4; ++c)
            if (g.swizzle[c]) glTexParameteri(target, swizzles[c], g.swizzle[c]);
        // Subresources in Direct3D's order: face-major, then level.
        int index = 0;
        // initial must hold Faces() x mipLevels entries: with 3 levels, face 1's level 0 is entry
        // 3.
        for (int face = 0; face < t->Faces(); ++face)
            for (int level = 0; level < d.mipLevels; ++level, ++index) {
                const Rect whole{0, 0, LevelSize(d.width, level), LevelSize(d.height, level)};
                const SubresourceData* s = initial ? &initial[index] : nullptr;
                UploadLevel(t, face, level, whole, s ? s->pixels : nullptr, s ? s->pitch : 0, true);
            }
    }
    const HRESULT result = ErrorResult();
    if (result < 0) {
        glDeleteTextures(1, &t->name);
        // Deleting a bound texture unbinds it, and GL may hand its name out again; a stale record
        // would make the new texture seem bound already.
        applied_.units[kScratchUnit] = {};
        t->name = 0;
    }
    return result;
}

// Everything put off for the texture is carried out before the upload, since it would otherwise
// land on top of the new pixels, or copy them in place of the old. Leaving the window brings the
// picture back into the texture, so a partial upload keeps the rest.
HRESULT GlBackend::UpdateTexture(Texture* t, int face, int level, const Rect& rect, const void* pixels, int pitch) {
    if (Deferred(t)) MakeDeferredCopy();
    if (InWindow(t)) LeaveWindow();
    MakeDepthClears(t);
    BindScratch(t);
    UploadLevel(t, face, level, rect, pixels, pitch, false);
    return ErrorResult();
}

HRESULT GlBackend::ReadTexture(Texture* t, int face, int level, const Rect& r, void* out, int pitch) {
    // Only the destination's storage is out of date while a copy waits; the source can be read as
    // it is.
    if (t == deferred_.destination) MakeDeferredCopy();
    MakeDepthClears(t);
    const FormatInfo& info = Format_Info(t->desc.format);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (info.compressed) {
        // Decoded by GL into RGBA8 for the whole level, then cut.
        const int lw = LevelSize(t->desc.width, level), lh = LevelSize(t->desc.height, level);
        // glGetTexImage takes no rectangle, hence the whole level. The caller gets 4 bytes a
        // pixel, not blocks, and pitch must allow for that.
        scratch_.resize(static_cast<size_t>(lw) * lh * 4);
        BindScratch(t);
        glGetTexImage(FaceTarget(t, face), level, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y,
                        scratch_.data() + (static_cast<size_t>(r.top + y) * lw + r.left) * 4, static_cast<size_t>(w) * 4);
        return ErrorResult();
    }
    const GlFormat& g = Gl(t->desc.format);
    const size_t rowBytes = Format_RowBytes(t->desc.format, w);
    if (InWindow(t)) {
        // The window's rows run from the bottom: read as one block and turned over.
        BindWindowRead();
        scratch_.resize(rowBytes * static_cast<size_t>(h));
        // With a height of 480, rows 10 to 30 are read from GL row 450 up; the caller's first row
        // is the block's last, GL row 469.
        glReadPixels(r.left, t->desc.height - r.bottom, w, h, g.format, g.type, scratch_.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y,
                        scratch_.data() + rowBytes * static_cast<size_t>(h - 1 - y), rowBytes);
        return ErrorResult();
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, SingleFramebuffer({t, face, level}));
    // Tightly packed rows are read straight into the caller's memory; otherwise they go through
    // the scratch block, and the bytes between the caller's rows stay untouched.
    const bool direct = static_cast<size_t>(pitch) == rowBytes;
    if (!direct) scratch_.resize(rowBytes * static_cast<size_t>(h));
    void* target = direct ? out : scratch_.data();
    glReadPixels(r.left, r.top, w, h, g.format, g.type, target);
    if (!direct)
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y, scratch_.data() + rowBytes * y, rowBytes);
    if (t->desc.format == Format::D24S8) {
        // GL packs depth above stencil; Direct3D keeps depth in the low 24 bits.
        for (int y = 0; y < h; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y);
            // Done in the caller's memory, after either way of reading: 0xABCDEF12, depth ABCDEF
            // over stencil 12, becomes 0x12ABCDEF.
            for (int x = 0; x < w; ++x) row[x] = row[x] >> 8 | row[x] << 24;
        }
    }
    return ErrorResult();
}

}  // namespace win::gpu::gl
