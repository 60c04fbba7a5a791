// The OpenGL back end's samplers and input layouts, and the release of every kind of object
// with what the back end keeps of it.
#include "Platform/Gpu/GlBackendInternal.h"

#include <algorithm>

namespace win::gpu::gl {

// Translates sampler descriptions into GL sampler objects and, when an object is destroyed,
// removes its GL names together with what the back end remembers about them. Samplers get their
// parameters here, and Draw then just binds them by name; input layouts wait for Draw to build
// their vertex array. Destroy has to visit the caches Draw relies on, because GL may hand a
// deleted name out again: a stale entry would then look current, and a needed bind or pointer
// setup would be skipped. Work still pending on a texture is settled before its name is deleted.
HRESULT GlBackend::CreateSampler(Sampler* s) {
    // GL keeps an error flag until it is read, so the result is dropped here and the one that
    // counts is taken after the last parameter is set.
    ErrorResult();
    const SamplerDesc& d = s->desc;
    glGenSamplers(1, &s->name);
    const bool anisotropic = d.minFilter == Filter::Anisotropic || d.magFilter == Filter::Anisotropic;
    // Whatever is not Point counts as linear, Anisotropic included, since GL has no anisotropic
    // filter value and takes the degree as a separate parameter.
    const bool minLinear = d.minFilter != Filter::Point, magLinear = d.magFilter != Filter::Point;
    // The plain filter reads the base level alone and stays when mipFilter is neither Point nor
    // Linear. Otherwise the first half of the GL name comes from minFilter and the last from
    // mipFilter: Point with a Linear mipFilter gives GL_NEAREST_MIPMAP_LINEAR, the nearest texel
    // of two levels, blended. Magnification has no mipmap variants.
    GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (d.mipFilter == MipFilter::Point) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (d.mipFilter == MipFilter::Linear) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s->name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(s->name, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    const uint8_t modes[3] = {d.addressU, d.addressV, d.addressW};
    const GLenum names[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    for (int i = 0; i < 3; ++i) {
        // The description's value indexes the table directly, so it must be within it.
        GLenum mode = kAddress[modes[i]];
        // Without mirror-once support the nearest mode is repeated mirroring. Both agree from -1
        // to 1, where -0.25 reads 0.25; beyond that they part, as 1.25 reads the edge when clamped
        // but 0.75 when repeated.
        if (mode == kMirrorClampToEdge && !mirrorOnce_) mode = GL_MIRRORED_REPEAT;
        glSamplerParameteri(s->name, names[i], static_cast<GLint>(mode));
    }
    // The request is cut to what the device offers: 16 asked with a limit of 8 sets 8. With a
    // limit of 1 or less the parameter is not touched, as it belongs to an extension that may be
    // absent, and the linear filters chosen above do the work.
    if (anisotropic && caps_.maxAnisotropy > 1)
        glSamplerParameterf(s->name, kMaxAnisotropy, static_cast<float>(std::min(d.maxAnisotropy, caps_.maxAnisotropy)));
    glSamplerParameterf(s->name, GL_TEXTURE_LOD_BIAS, d.lodBias);
    glSamplerParameterf(s->name, GL_TEXTURE_MIN_LOD, d.minLod);
    glSamplerParameterf(s->name, GL_TEXTURE_MAX_LOD, d.maxLod);
    // Four floats are read from the array; they matter just where a wrap mode samples the border.
    glSamplerParameterfv(s->name, GL_TEXTURE_BORDER_COLOR, d.border);
    // Zero leaves a new sampler's comparison off, so a depth texture returns its stored values.
    // Other values index the same table as the depth test and make the lookup return the outcome
    // of the comparison.
    if (d.compareFunc) {
        glSamplerParameteri(s->name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(s->name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(kCompares[d.compareFunc]));
    }
    const HRESULT result = ErrorResult();
    // A sampler with a refused parameter is not kept. Zeroing the name leaves the object without a
    // dead one, and a later Destroy stays harmless because GL ignores the deletion of name 0.
    if (result < 0) {
        glDeleteSamplers(1, &s->name);
        s->name = 0;
    }
    return result;
}

// Nothing can fail here: ArrayOf makes the vertex array at the first draw with the layout, so a
// layout that is never drawn costs no GL object.
HRESULT GlBackend::CreateInputLayout(InputLayout*) { return S_OK; }

// Releases what GL and the back end hold for the object; the object itself is not freed here.
// Shadow entries are set to what GL falls back to, or to ~0u, a value that matches no real name
// and so forces the next bind.
void GlBackend::Destroy(Object* object) {
    switch (object->Kind()) {
        case ObjectKind::Texture: {
            // The copy still has to read this texture, so it is made while the picture exists.
            if (object == deferred_.source) MakeDeferredCopy();
            // With the destination gone nobody can see the copy, so it is forgotten instead of
            // made.
            if (object == deferred_.destination) deferred_ = {};
            // Both change together: were inWindow_ left set, Draw would compare its targets with a
            // null windowTexture_, and an empty color slot would pass as the window's texture.
            if (object == windowTexture_) windowTexture_ = nullptr, inWindow_ = false;
            // A waiting clear holds a bare pointer, which would dangle or later match a new
            // texture at the same address.
            depthClears_.erase(std::remove_if(depthClears_.begin(), depthClears_.end(),
                                              [&](const PendingDepthClear& p) { return p.texture == object; }),
                               depthClears_.end());
            const GLuint name = object->name;
            // Frame buffers are found again by the texture names in their key, so one kept past
            // its texture could be returned for a new texture with the reused name. The last entry
            // fills the gap and i stays, so that the moved entry is tested too: removing entry 0
            // of three puts entry 2 in its place and looks at 0 again. The order of the list is
            // not kept.
            for (size_t i = 0; i < fbos_.size();) {
                const FboKey& k = fbos_[i].key;
                bool uses = k.depth == name;
                for (int c = 0; c < k.count; ++c) uses |= k.color[c] == name;
                if (uses) {
                    // GL falls back to frame buffer 0 when the bound one is deleted, so the
                    // remembered name no longer holds.
                    if (applied_.drawFbo == fbos_[i].name) applied_.drawFbo = ~0u;
                // Draw looks its frame buffer up under DIRTY_TARGETS and otherwise reuses this
                // name, which must not be the deleted one.
                if (stateFbo_ == fbos_[i].name) stateFbo_ = 0;
                    glDeleteFramebuffers(1, &fbos_[i].name);
                    fbos_[i] = fbos_.back();
                    fbos_.pop_back();
                } else {
                    ++i;
                }
            }
            // GL unbinds a deleted texture from its units. Emptying the shadow as well makes Draw
            // bind a new texture even if it received the same name.
            for (auto& unit : applied_.units)
                if (unit.name == name) unit = {};
            glDeleteTextures(1, &name);
            break;
        }
        case ObjectKind::Buffer:
            // Vertex arrays outlive the buffers they point at. PointAttributes skips its work when
            // buffer, stride and offset all match, so the entry is made unequal, or a new buffer
            // under the same name would be drawn through the old pointers. The index buffer's name
            // becomes ~0u for the same reason: Draw then binds it anew.
            for (auto& [id, va] : arrays_)
                if (va.buffer == object->name) va.buffer = 0, va.offset = ~0u;
                else if (va.elements == object->name) va.elements = ~0u;
            uniformContents_.erase(object->name);
            // Vertex data still waiting in the ring for this buffer is dropped without being sent,
            // as no draw can read it from here on.
            ranges_.erase(object->name);
            // The stride Draw noted for this name must not pass to the next buffer that gets it.
            strides_.erase(object->name);
            glDeleteBuffers(1, &object->name);
            break;
        case ObjectKind::Sampler:
            // Zero is what GL itself puts on the units of a deleted sampler, so the shadow stays
            // true.
            for (GLuint& s : applied_.samplers)
                if (s == object->name) s = 0;
            glDeleteSamplers(1, &object->name);
            break;
        case ObjectKind::Shader: {
            Shader* shader = static_cast<Shader*>(object);
            for (auto it = programs_.begin(); it != programs_.end();) {
                // A program belongs to a pair of shaders whose ids fill the two halves of the key,
                // so losing either one ends it: the key made of 7 and 12 goes with shader 7 as
                // well as with shader 12.
                if (static_cast<uint32_t>(it->first >> 32) == shader->id || static_cast<uint32_t>(it->first) == shader->id) {
                    // A pair can have a second program without the alpha test; a name of 0 was
                    // never made.
                    for (GLuint program : {it->second.name, it->second.withoutTest}) {
                        if (!program) continue;
                        glDeleteProgram(program);
                        // Draw takes ~0u as a sign that the pair changed, and so looks the program
                        // up and calls glUseProgram again.
                        if (applied_.program == program) applied_.program = ~0u;
                    }
                    // The pointer leads into the map's node, so it is compared and cleared before
                    // the erase destroys that node; null makes Draw ask ProgramFor.
                    if (drawProgram_ == &it->second) drawProgram_ = nullptr;
                    // The erase hands back the next entry, since the old iterator can no longer be
                    // advanced.
                    it = programs_.erase(it);
                } else {
                    ++it;
                }
            }
            // The programs go first because GL merely marks a shader for deletion while a program
            // still has it attached.
            if (shader->name) glDeleteShader(shader->name);
            if (shader->name2) glDeleteShader(shader->name2);
            break;
        }
        case ObjectKind::InputLayout: {
            // Arrays are kept by layout id, not by GL name, and a layout that was never drawn has
            // none.
            auto it = arrays_.find(static_cast<InputLayout*>(object)->id);
            if (it != arrays_.end()) {
                // Deleting the bound vertex array leaves GL with array 0, so the next draw has to
                // bind its own.
                if (applied_.vertexArray == it->second.name) applied_.vertexArray = ~0u;
                glDeleteVertexArrays(1, &it->second.name);
                // ArrayOf returns this pointer without a lookup, so it must not outlive the node.
                // Clearing it is enough, as the remembered layout id is not consulted while it is
                // null.
                if (lastArray_ == &it->second) lastArray_ = nullptr;
                arrays_.erase(it);
            }
            break;
        }
        default: break;
    }
}

}  // namespace win::gpu::gl
