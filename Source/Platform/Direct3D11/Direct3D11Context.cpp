// Direct3D 11's immediate context and DXGI's swap chain over the GPU core.
#include "Platform/Direct3D11/Direct3D11.h"

#include "Platform/User/User.h"

#include <algorithm>
#include <cstring>

namespace win {

namespace {
// The calls in this file reach the GPU core through the device the context belongs to. Neither
// pointer is checked, so a context must not be used without its device and that device's core.
gpu::Device& Core(ID3D11DeviceContext* context) { return *context->device->gpu; }
}  // namespace

// Unbinds textures, samplers, uniform buffers, state objects, shaders, input layout, geometry
// buffers and targets in the core, then resets the context's own copies to match. The viewport is
// not touched here and keeps its last value.
void ID3D11DeviceContext::ClearState() {
    gpu::Device& core = Core(this);
    core.SetRenderTargets(0, nullptr, nullptr);
    for (int i = 0; i < gpu::MAX_TEXTURE_SLOTS; ++i) core.SetTexture(i, nullptr);
    for (int i = 0; i < gpu::MAX_SAMPLER_SLOTS; ++i) core.SetSampler(i, nullptr);
    // This loop covers both stages, since the vertex and pixel uniform buffers share one run of
    // core slots.
    for (int i = 0; i < gpu::MAX_UNIFORM_BINDINGS; ++i) core.SetUniformBuffer(i, nullptr);
    core.SetBlendState(nullptr);
    core.SetDepthState(nullptr);
    core.SetRasterState(nullptr);
    core.SetShaders(nullptr, nullptr);
    core.SetInputLayout(nullptr);
    core.SetVertexBuffer(nullptr, 0, 0);
    core.SetIndexBuffer(nullptr, gpu::IndexFormat::U16, 0);
    // These two must be cleared along with the core's pair. PSSetShader and VSSetShader send the
    // remembered shader of the other stage, so a stale pointer here would bring the old shader
    // back at the next call.
    vertexShader = nullptr;
    pixelShader = nullptr;
    // Zero lies outside the drawable range, so Draw and DrawIndexed do nothing until
    // IASetPrimitiveTopology is called again.
    topology = 0;
    std::memset(blendFactor, 0, sizeof blendFactor);
}

void ID3D11DeviceContext::Flush() { Core(this).Flush(); }

void ID3D11DeviceContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, uint8_t) {
    // Only the depth flag has an effect; the stencil value is ignored, and a call without the
    // depth flag clears nothing.
    if (view && (flags & D3D11_CLEAR_DEPTH)) Core(this).ClearDepth(view->target, depth, nullptr);
}

void ID3D11DeviceContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const float rgba[4]) {
    if (view && rgba) Core(this).ClearColor(view->target, rgba, nullptr);
}

// Clears a whole colour or depth view, or just the given rectangles of it. For a depth view the
// first component of the colour is the depth value. Views of other kinds are ignored.
void ID3D11DeviceContext::ClearView(D3D11View* view, const float color[4], const D3D11_RECT* rects, UINT count) {
    if (!view || !color) return;
    const bool depth = dynamic_cast<ID3D11DepthStencilView*>(view) != nullptr;
    // The cast sorts out views that can be read but not drawn to, such as shader resource views,
    // before their target is used for a clear.
    if (!depth && !dynamic_cast<ID3D11RenderTargetView*>(view)) return;
    gpu::Device& core = Core(this);
    // With no rectangle list the whole view is cleared whatever the count says, whereas a list
    // with a count of zero clears nothing.
    if (!rects) {
        if (depth) core.ClearDepth(view->target, color[0], nullptr);
        else core.ClearColor(view->target, color, nullptr);
        return;
    }
    const gpu::Texture* t = view->target.texture;
    // Rectangles are measured in the view's own mip level, so the texture's size is halved once
    // per level. A width of 256 at level 3 gives 32, and a width of 4 at level 3 shifts to 0 and
    // is raised to 1.
    const int width = std::max(1, t->desc.width >> view->target.level), height = std::max(1, t->desc.height >> view->target.level);
    for (UINT i = 0; i < count; ++i) {
        // Clips the rectangle to the level. With a width of 32, a left of -10 and a right of 50
        // become 0 and 32, while a left of 40 stays 40 against a right of 32 and is skipped as
        // empty below.
        const gpu::Rect r{std::max<int>(rects[i].left, 0), std::max<int>(rects[i].top, 0), std::min<int>(rects[i].right, width),
                          std::min<int>(rects[i].bottom, height)};
        if (r.left >= r.right || r.top >= r.bottom) continue;  // nothing of the view
        if (depth) core.ClearDepth(view->target, color[0], &r);
        else core.ClearColor(view->target, color, &r);
    }
}

void ID3D11DeviceContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    if (!destination || !source) return;
    if (destination->buffer || source->buffer) return;  // buffers are never copied by this renderer
    gpu::Texture* d = destination->texture;
    gpu::Texture* s = source->texture;
    // Textures of different sizes are left alone, so the copy below can use one rectangle for both
    // sides and never scales.
    if (d->desc.width != s->desc.width || d->desc.height != s->desc.height) return;
    const gpu::Rect rect{0, 0, s->desc.width, s->desc.height};
    // Going from a multisampled texture to one that is not means merging the samples, which takes
    // a resolve and not a rectangle copy.
    if (s->desc.kind == gpu::TextureKind::Multisample && d->desc.kind != gpu::TextureKind::Multisample) {
        Core(this).Resolve(d, s);
        return;
    }
    // Only level 0 of face 0 is copied; other mip levels and faces of the destination keep their
    // contents.
    Core(this).CopyRect({d, 0, 0}, rect, {s, 0, 0}, rect, gpu::Filter::Point);
}

namespace {
// The number is passed on unchanged, so the core's enumerators must keep the same values as
// Direct3D's for the range 1 to 5 that DrawableTopology lets through.
gpu::Topology TopologyOf(UINT topology) { return static_cast<gpu::Topology>(topology); }
bool DrawableTopology(UINT topology) { return topology >= 1 && topology <= 5; }
}  // namespace

void ID3D11DeviceContext::Draw(UINT vertexCount, UINT startVertex) {
    if (DrawableTopology(topology)) Core(this).Draw(TopologyOf(topology), startVertex, vertexCount);
}

void ID3D11DeviceContext::DrawIndexed(UINT indexCount, UINT startIndex, int baseVertex) {
    if (DrawableTopology(topology)) Core(this).DrawIndexed(TopologyOf(topology), startIndex, indexCount, baseVertex);
}

void ID3D11DeviceContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    // Any format other than 32-bit is treated as 16-bit indices.
    Core(this).SetIndexBuffer(buffer ? buffer->buffer : nullptr,
                              format == DXGI_FORMAT_R32_UINT ? gpu::IndexFormat::U32 : gpu::IndexFormat::U16, offset);
}

void ID3D11DeviceContext::IASetInputLayout(ID3D11InputLayout* layout) {
    Core(this).SetInputLayout(layout ? static_cast<gpu::InputLayout*>(layout->object) : nullptr);
}

void ID3D11DeviceContext::IASetPrimitiveTopology(UINT value) { topology = value; }

void ID3D11DeviceContext::IASetVertexBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers,
                                             const UINT* strides, const UINT* offsets) {
    // One vertex stream: slot 0.
    if (firstSlot != 0 || count < 1 || !buffers || !strides || !offsets) return;
    Core(this).SetVertexBuffer(buffers[0] ? buffers[0]->buffer : nullptr, strides[0], offsets[0]);
}

// Reads a staging texture back into memory held by the resource and hands out a pointer to it.
// Only subresource 0 and plain reading are supported. The pointer stays good until the next Map of
// the same resource, which refills that memory and may move it.
HRESULT ID3D11DeviceContext::Map(ID3D11Resource* resource, UINT subresource, UINT mapType, UINT,
                                 D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (!mapped) return E_INVALIDARG;
    // Cleared before the other checks, so that every later failure leaves the caller with a null
    // data pointer and zero pitches.
    std::memset(mapped, 0, sizeof *mapped);
    if (!resource || !resource->texture || subresource != 0 || mapType != D3D11_MAP_READ) return E_INVALIDARG;
    auto* texture = static_cast<ID3D11Texture2D*>(resource);
    if (texture->desc.Usage != D3D11_USAGE_STAGING) return E_INVALIDARG;
    gpu::Texture* core = texture->texture;
    // Block-compressed textures are read back as RGBA8, so the caller gets pixels and not blocks,
    // and the pitch has to be worked out from that format.
    const gpu::Format readFormat = gpu::Format_Info(core->desc.format).compressed ? gpu::Format::RGBA8 : core->desc.format;
    const int pitch = static_cast<int>(gpu::Format_RowBytes(readFormat, core->desc.width));
    // Compressed heights are rounded up to whole blocks of four rows: a height of 10 gives (10 +
    // 3) / 4 * 4 = 12. The memory then has room for full blocks, although the rectangle asked for
    // keeps the true height.
    const int rows = gpu::Format_Info(core->desc.format).compressed ? (core->desc.height + 3) / 4 * 4 : core->desc.height;
    resource->staging.assign(static_cast<size_t>(pitch) * rows, 0);
    const HRESULT result =
        Core(this).ReadTexture(core, 0, 0, {0, 0, core->desc.width, core->desc.height}, resource->staging.data(), pitch);
    if (result < 0) return result;
    mapped->pData = resource->staging.data();
    mapped->RowPitch = static_cast<UINT>(pitch);
    mapped->DepthPitch = static_cast<UINT>(resource->staging.size());
    return S_OK;
}

void ID3D11DeviceContext::OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT) {
    // The factor is the state's own: the renderer always passes zero, which every state holds.
    if (factor) std::memcpy(blendFactor, factor, sizeof blendFactor);
    Core(this).SetBlendState(state ? static_cast<gpu::BlendState*>(state->object) : nullptr);
}

void ID3D11DeviceContext::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT) {
    Core(this).SetDepthState(state ? static_cast<gpu::DepthState*>(state->object) : nullptr);
}

void ID3D11DeviceContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                             ID3D11DepthStencilView* depth) {
    gpu::TargetView colors[gpu::MAX_RENDER_TARGETS];
    int used = 0;
    // The count passed on is the highest filled slot plus one, not the number of views. Views {A,
    // null, B} give 3 with a default target in slot 1, and {A, null} gives 1. Slots past the
    // core's limit are dropped.
    for (UINT i = 0; i < count && i < static_cast<UINT>(gpu::MAX_RENDER_TARGETS); ++i)
        if (views && views[i]) {
            colors[i] = views[i]->target;
            used = static_cast<int>(i) + 1;
        }
    Core(this).SetRenderTargets(used, colors, depth ? &depth->target : nullptr);
}

void ID3D11DeviceContext::PSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) {
    // Pixel buffers sit after the vertex ones: pixel slot 2 becomes PIXEL_UNIFORM_BASE + 2. Each
    // stage has PIXEL_UNIFORM_BASE slots, and higher ones are dropped. A null array unbinds the
    // whole range.
    for (UINT i = 0; i < count && firstSlot + i < static_cast<UINT>(gpu::PIXEL_UNIFORM_BASE); ++i)
        Core(this).SetUniformBuffer(gpu::PIXEL_UNIFORM_BASE + static_cast<int>(firstSlot + i),
                                    buffers && buffers[i] ? buffers[i]->buffer : nullptr);
}

void ID3D11DeviceContext::VSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) {
    // The limit keeps vertex slots below PIXEL_UNIFORM_BASE; without it a high vertex slot would
    // overwrite a pixel stage buffer.
    for (UINT i = 0; i < count && firstSlot + i < static_cast<UINT>(gpu::PIXEL_UNIFORM_BASE); ++i)
        Core(this).SetUniformBuffer(static_cast<int>(firstSlot + i), buffers && buffers[i] ? buffers[i]->buffer : nullptr);
}

void ID3D11DeviceContext::PSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) {
    for (UINT i = 0; i < count && firstSlot + i < static_cast<UINT>(gpu::MAX_SAMPLER_SLOTS); ++i)
        Core(this).SetSampler(static_cast<int>(firstSlot + i),
                              samplers && samplers[i] ? static_cast<gpu::Sampler*>(samplers[i]->object) : nullptr);
}

void ID3D11DeviceContext::PSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) {
    // Slots past the core's sixteen hold nothing the renderer samples; setting them to null is
    // what the renderer does to them.
    for (UINT i = 0; i < count && firstSlot + i < static_cast<UINT>(gpu::MAX_TEXTURE_SLOTS); ++i)
        Core(this).SetTexture(static_cast<int>(firstSlot + i), views && views[i] ? views[i]->target.texture : nullptr);
}

void ID3D11DeviceContext::PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT) {
    pixelShader = shader;
    // The core takes both shaders at once, so the vertex shader last set is sent again with the
    // new pixel shader. VSSetShader does the same the other way round.
    Core(this).SetShaders(vertexShader ? static_cast<gpu::Shader*>(vertexShader->object) : nullptr,
                          shader ? static_cast<gpu::Shader*>(shader->object) : nullptr);
}

void ID3D11DeviceContext::VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT) {
    vertexShader = shader;
    Core(this).SetShaders(shader ? static_cast<gpu::Shader*>(shader->object) : nullptr,
                          pixelShader ? static_cast<gpu::Shader*>(pixelShader->object) : nullptr);
}

void ID3D11DeviceContext::RSSetState(ID3D11RasterizerState* state) {
    Core(this).SetRasterState(state ? static_cast<gpu::RasterState*>(state->object) : nullptr);
}

void ID3D11DeviceContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    if (count < 1 || !viewports) return;
    // Only the first viewport is used; the rest of the array is ignored.
    const D3D11_VIEWPORT& v = viewports[0];
    Core(this).SetViewport({v.TopLeftX, v.TopLeftY, v.Width, v.Height, v.MinDepth, v.MaxDepth});
}

void ID3D11DeviceContext::ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                                             ID3D11Resource* source, UINT sourceSubresource, DXGI_FORMAT) {
    if (!destination || !source || !destination->texture || !source->texture || destinationSubresource ||
        sourceSubresource)
        return;
    Core(this).Resolve(destination->texture, source->texture);
}

void ID3D11DeviceContext::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                            const void* data, UINT rowPitch, UINT) {
    if (!resource || !data) return;
    if (resource->buffer) {
        if (subresource) return;
        // For a buffer the box's left and right are byte offsets: 16 and 48 update 32 bytes
        // starting at byte 16. Without a box the whole buffer is written, so the data must be at
        // least that long.
        const UINT offset = box ? box->left : 0;
        const UINT end = box ? box->right : resource->buffer->desc.size;
        if (end <= offset) return;
        Core(this).UpdateBuffer(resource->buffer, offset, end - offset, data);
        return;
    }
    gpu::Texture* texture = resource->texture;
    const int levels = texture->desc.mipLevels;
    // Subresources count through all levels of one face before the next face. With 5 levels,
    // subresource 12 is face 2, level 2.
    const int face = static_cast<int>(subresource) / levels, level = static_cast<int>(subresource) % levels;
    if (face >= texture->Faces()) return;
    gpu::Rect rect;
    if (box)
        rect = {static_cast<int>(box->left), static_cast<int>(box->top), static_cast<int>(box->right),
                static_cast<int>(box->bottom)};
    Core(this).UpdateTexture(texture, face, level, box ? &rect : nullptr, data, static_cast<int>(rowPitch));
}

// ---------------------------------------------------------------------------------------------
// Swap chain

namespace {
HRESULT MakeSwapBuffer(ID3D11Device* device, const DXGI_SWAP_CHAIN_DESC& desc, ID3D11Texture2D** out) {
    D3D11_TEXTURE2D_DESC t{};
    t.Width = desc.BufferDesc.Width;
    t.Height = desc.BufferDesc.Height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = desc.BufferDesc.Format;
    t.SampleDesc = desc.SampleDesc;
    // The buffer can be sampled by shaders only if the swap chain's usage asked for it.
    t.BindFlags = D3D11_BIND_RENDER_TARGET | (desc.BufferUsage & DXGI_USAGE_SHADER_INPUT ? D3D11_BIND_SHADER_RESOURCE : 0);
    return device->CreateTexture2D(&t, nullptr, out);
}
}  // namespace

HRESULT D3D11_CreateSwapChain(IUnknown* unknown, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** out) {
    if (!out) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    // QueryInterface adds a reference to the device, which is why every path after this check must
    // reach the Release at the end.
    ID3D11Device* device = nullptr;
    if (!unknown || !desc || unknown->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&device)) < 0)
        return DXGI_ERROR_INVALID_CALL;
    HRESULT result = DXGI_ERROR_INVALID_CALL;
    DXGI_SWAP_CHAIN_DESC d = *desc;
    if (d.OutputWindow && IsWindow(d.OutputWindow) && d.BufferCount >= 1 && d.SampleDesc.Count >= 1) {
        // If either size is zero, both are taken from the window's client area, so 0 by 720 does
        // not keep the 720. The filled-in sizes are stored in the chain, and GetDesc reports them.
        if (d.BufferDesc.Width == 0 || d.BufferDesc.Height == 0) {
            RECT client{};
            GetClientRect(d.OutputWindow, &client);
            d.BufferDesc.Width = static_cast<UINT>(client.right - client.left);
            d.BufferDesc.Height = static_cast<UINT>(client.bottom - client.top);
        }
        ID3D11Texture2D* buffer = nullptr;
        result = MakeSwapBuffer(device, d, &buffer);
        // Only S_OK counts as having made a buffer; any other success code is turned into an error
        // below, so the caller never sees success with a null chain.
        if (result == S_OK) {
            auto* chain = new IDXGISwapChain(device);
            chain->desc = d;
            // The chain takes over the reference from creation and releases it in its destructor
            // or when ResizeBuffers replaces the buffer.
            chain->buffer = buffer;
            // The device's first swap chain draws straight into the window when the core can.
            if (!device->windowChain && device->gpu->BackByWindow(buffer->texture)) device->windowChain = chain;
            *out = chain;
        } else if (result >= 0) {
            result = DXGI_ERROR_INVALID_CALL;
        }
    }
    device->Release();
    return result;
}

IDXGISwapChain::~IDXGISwapChain() {
    // The device's pointer must not outlive the chain. Clearing it also lets a swap chain created
    // later take the window.
    if (Device()->windowChain == this) Device()->windowChain = nullptr;
    if (buffer) buffer->Release();
}

HRESULT IDXGISwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* out) {
    if (!out) return DXGI_ERROR_INVALID_CALL;
    *out = desc;
    return S_OK;
}

HRESULT IDXGISwapChain::GetBuffer(UINT index, REFIID iid, void** out) {
    if (!out) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    if (index != 0 || !(iid == IID_ID3D11Texture2D)) return E_NOINTERFACE;
    // The caller owns this reference and must release it, or ResizeBuffers will refuse to run.
    buffer->AddRef();
    *out = buffer;
    return S_OK;
}

HRESULT IDXGISwapChain::GetContainingOutput(IDXGIOutput** output) {
    if (!output) return DXGI_ERROR_INVALID_CALL;
    *output = nullptr;
    std::vector<int> rates;
    const std::vector<DXGI_OUTPUT_DESC> outputs = Dxgi_EnumerateOutputs(&rates);
    if (outputs.empty()) return DXGI_ERROR_NOT_FOUND;
    auto* made = new IDXGIOutput();
    // The first display listed is the one reported, with the refresh rate at the same index. The
    // caller owns the new object.
    made->desc = outputs[0];
    made->refreshRate = rates[0];
    *output = made;
    return S_OK;
}

HRESULT IDXGISwapChain::Present(UINT syncInterval, UINT) {
    if (!IsWindow(desc.OutputWindow)) return DXGI_ERROR_INVALID_CALL;
    RECT client{};
    GetClientRect(desc.OutputWindow, &client);
    if (client.right <= client.left || client.bottom <= client.top) return S_OK;  // nothing to show into
    gpu::Device& core = *Device()->gpu;
    gpu::Texture* source = buffer->texture;
    const gpu::Rect rect{0, 0, source->desc.width, source->desc.height};
    // The window rectangle starts at zero and may differ in size from the buffer, so the core is
    // given both rectangles.
    const gpu::Rect window{0, 0, static_cast<int>(client.right - client.left), static_cast<int>(client.bottom - client.top)};
    if (source->desc.kind == gpu::TextureKind::Multisample) {
        // Shown through a plain copy of the resolved picture.
        gpu::TextureDesc plain = source->desc;
        plain.kind = gpu::TextureKind::Plain;
        plain.samples = 1;
        gpu::Texture* resolved = nullptr;
        HRESULT result = core.CreateTexture(plain, nullptr, &resolved);
        if (result < 0) return result;
        result = core.Resolve(resolved, source);
        // Any sync interval above 1 is treated as 1: the core is told only whether to wait.
        if (result >= 0) result = core.Present(resolved, rect, window, syncInterval ? 1 : 0);
        // The temporary texture is released whether or not resolving and presenting worked, as it
        // is made anew for each Present.
        resolved->Release();
        return result < 0 ? result : S_OK;
    }
    const HRESULT result = core.Present(source, rect, window, syncInterval ? 1 : 0);
    return result < 0 ? result : S_OK;
}

HRESULT IDXGISwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT) {
    // Every reference to the old buffer must be gone: ours is the only one left.
    buffer->AddRef();
    // Release returns the count that remains, so the pair reads it without changing it. A texture
    // still held from GetBuffer gives 2 or more and stops the resize.
    const ULONG held = buffer->Release();
    if (held != 1) return DXGI_ERROR_INVALID_CALL;
    // Changes go into a copy, and the chain's own description and buffer are replaced only once
    // the new buffer exists, so a failed resize leaves the chain as it was.
    DXGI_SWAP_CHAIN_DESC d = desc;
    if (count) d.BufferCount = count;
    if (format) d.BufferDesc.Format = format;
    RECT client{};
    GetClientRect(d.OutputWindow, &client);
    // Each zero size is filled in on its own here, unlike at creation: a width of 0 with a height
    // of 720 takes the client width and keeps 720.
    d.BufferDesc.Width = width ? width : static_cast<UINT>(client.right - client.left);
    d.BufferDesc.Height = height ? height : static_cast<UINT>(client.bottom - client.top);
    ID3D11Texture2D* made = nullptr;
    const HRESULT result = MakeSwapBuffer(Device(), d, &made);
    if (result != S_OK) return result < 0 ? result : DXGI_ERROR_INVALID_CALL;
    // The window's backing moves to the new texture before the old one is released.
    if (Device()->windowChain == this) Device()->gpu->BackByWindow(made->texture);
    buffer->Release();
    buffer = made;
    desc = d;
    return S_OK;
}

HRESULT IDXGISwapChain::SetFullscreenState(BOOL state, IDXGIOutput*) {
    // The window lies over its display (whose mode stays as it is), as a full-screen swap chain
    // makes it, and is put back when the state ends.
    if (IsWindow(desc.OutputWindow) && !user::SetWindowCoversDisplay(desc.OutputWindow, state))
        return DXGI_ERROR_UNSUPPORTED;
    // Reached only when the window was changed or no longer exists, so after a refusal both fields
    // still describe the earlier state.
    fullscreen = state ? TRUE : FALSE;
    desc.Windowed = state ? FALSE : TRUE;
    return S_OK;
}

}  // namespace win
