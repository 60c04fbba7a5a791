// The bottom of the GPU core: what the device hands to OpenGL or to the recording back end. The
// device has checked every argument and keeps the object model; a back end only does the work.
#pragma once

#include "Platform/Gpu/Gpu.h"

namespace win::gpu {

class Backend {
public:
    virtual ~Backend() = default;
    virtual void QueryCaps(Caps* caps) = 0;
    virtual uint32_t FormatSupport(Format format) = 0;
    virtual int MaxSamples(Format format) = 0;

    // Creations fill the object's names; a failure leaves nothing behind.
    virtual HRESULT CreateTexture(Texture* texture, const SubresourceData* initial) = 0;
    virtual HRESULT CreateBuffer(Buffer* buffer, const void* initial) = 0;
    virtual HRESULT CreateSampler(Sampler* sampler) = 0;
    // Blend, depth and raster states are descriptions only; the back end sees them at draw.
    virtual HRESULT CreateState(Object* state) = 0;
    virtual HRESULT CreateShader(Shader* shader) = 0;
    virtual HRESULT CreateInputLayout(InputLayout* layout) = 0;
    virtual void Destroy(Object* object) = 0;

    virtual HRESULT UpdateTexture(Texture* texture, int face, int level, const Rect& rect, const void* pixels,
                                  int pitch) = 0;
    virtual HRESULT UpdateBuffer(Buffer* buffer, uint32_t offset, uint32_t size, const void* data) = 0;
    virtual HRESULT ReadTexture(Texture* texture, int face, int level, const Rect& rect, void* out, int pitch) = 0;
    virtual HRESULT CopyRect(const TargetView& destination, const Rect& destinationRect, const TargetView& source,
                             const Rect& sourceRect, Filter filter) = 0;
    virtual HRESULT Resolve(Texture* destination, Texture* source) = 0;
    virtual HRESULT ClearColor(const TargetView& target, const float rgba[4], const Rect& rect) = 0;
    virtual HRESULT ClearDepth(const TargetView& target, float depth, const Rect& rect) = 0;

    // A draw with the device's state; `state.dirty` says which groups changed since the last one,
    // and the back end clears it. Stream draws carry their vertices (and indices).
    struct DrawCall {
        Topology topology;
        bool indexed;
        uint32_t first, count;  // vertices, or indices when indexed
        int32_t baseVertex;
        const void* vertices;   // stream draws: the caller's vertices
        uint32_t vertexCount, stride;
        const void* indices;    // stream draws: the caller's indices
        IndexFormat indexFormat;
    };
    virtual HRESULT Draw(DrawState& state, const DrawCall& call) = 0;
    virtual HRESULT Present(Texture* source, const Rect& sourceRect, const Rect& windowRect, int interval) = 0;
    // The device has checked the texture's description; false when the back end has no window.
    virtual bool BackByWindow(Texture*, bool /*kept*/) { return false; }
    virtual void Flush() = 0;
};

// Sees each call the device hands to its back end, once its checks have passed and before the back
// end runs it (a benchmark records a frame's calls with it to replay them in plain GL).
class DeviceObserver {
public:
    virtual ~DeviceObserver() = default;
    virtual void UpdateTexture(Texture*, int /*face*/, int /*level*/, const Rect&, const void* /*pixels*/, int /*pitch*/) {}
    virtual void UpdateBuffer(Buffer*, uint32_t /*offset*/, uint32_t /*size*/, const void* /*data*/) {}
    virtual void CopyRect(const TargetView& /*destination*/, const Rect&, const TargetView& /*source*/, const Rect&, Filter) {}
    virtual void ClearColor(const TargetView&, const float* /*rgba*/, const Rect&) {}
    virtual void ClearDepth(const TargetView&, float, const Rect&) {}
    virtual void Draw(const DrawState&, const Backend::DrawCall&) {}
    virtual void Present(Texture*, const Rect& /*sourceRect*/, const Rect& /*windowRect*/, int /*interval*/) {}
};

namespace test {
// Sets the device's observer (null: none).
void Gpu_SetObserver(Device* device, DeviceObserver* observer);
}  // namespace test

}  // namespace win::gpu
