// The GPU core's object model, shared by both back ends: counted objects, argument checks, the
// draw state that the back end applies, the format table and the shader container.
#include "Platform/Gpu/GpuBackend.h"

#include <cstring>

namespace win::gpu {

namespace {
// One row per format, in the enum's order.
const FormatInfo kFormats[] = {
    {"Unknown", 0, 0, 0}, {"RGBA8", 4, 0, 0},   {"BGRA8", 4, 0, 0},   {"BGRX8", 4, 0, 0},   {"RGB565", 2, 0, 0},
    {"BGR5A1", 2, 0, 0},  {"BGR5X1", 2, 0, 0},  {"BGRA4", 2, 0, 0},   {"RGBA16", 8, 0, 0},  {"RGBA16F", 8, 0, 0},
    {"RGBA32F", 16, 0, 0}, {"R8", 1, 0, 0},     {"R16", 2, 0, 0},     {"R16F", 2, 0, 0},    {"R32F", 4, 0, 0},
    {"RG8", 2, 0, 0},     {"RG16", 4, 0, 0},    {"RG16F", 4, 0, 0},   {"RG32F", 8, 0, 0},   {"L8", 1, 0, 0},
    {"L8A8", 2, 0, 0},    {"L16", 2, 0, 0},     {"BC1", 8, 1, 0},     {"BC2", 16, 1, 0},    {"BC3", 16, 1, 0},
    {"D16", 2, 0, 1},     {"D24S8", 4, 0, 1},   {"D32F", 4, 0, 1},
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == static_cast<size_t>(Format::Count));

bool IsTopology(Topology t) { return t >= Topology::PointList && t <= Topology::TriangleFan; }

int LevelSize(int size, int level) {
    int s = size >> level;
    return s > 0 ? s : 1;
}
}  // namespace

const FormatInfo& Format_Info(Format format) {
    size_t i = static_cast<size_t>(format);
    return kFormats[i < static_cast<size_t>(Format::Count) ? i : 0];
}

size_t Format_RowBytes(Format format, int width) {
    const FormatInfo& info = Format_Info(format);
    if (info.compressed) return static_cast<size_t>((width + 3) / 4) * info.bytes;
    return static_cast<size_t>(width) * info.bytes;
}

size_t Format_LevelBytes(Format format, int width, int height) {
    const int rows = Format_Info(format).compressed ? (height + 3) / 4 : height;
    return Format_RowBytes(format, width) * static_cast<size_t>(rows);
}

// ---------------------------------------------------------------------------------------------
// Objects

ULONG Object::Release() {
    const ULONG left = --refs_;
    if (left == 0) device_->Destroy(this);
    return left;
}

Device::Device(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) { backend_->QueryCaps(&caps_); }

Device::~Device() = default;

Device* Device::Adopt(std::unique_ptr<Backend> backend) { return new Device(std::move(backend)); }

void DestroyDevice(Device* device) {
    if (!device) return;
    for (Object* object : device->objects_) {
        device->backend_->Destroy(object);
        delete object;
    }
    device->objects_.clear();
    delete device;
}

void Device::Destroy(Object* object) {
    Unbind(object);
    backend_->Destroy(object);
    objects_.erase(object);
    --live_[static_cast<int>(object->kind_)];
    delete object;
}

void Device::Unbind(Object* object) {
    DrawState& s = state_;
    for (int i = 0; i < s.colorCount; ++i)
        if (s.colors[i].texture == object) s.colors[i] = TargetView{}, s.dirty |= DIRTY_TARGETS;
    if (s.depth.texture == object) s.depth = TargetView{}, s.dirty |= DIRTY_TARGETS;
    for (Texture*& t : s.textures)
        if (t == object) t = nullptr, s.dirty |= DIRTY_TEXTURES;
    for (Sampler*& t : s.samplers)
        if (t == object) t = nullptr, s.dirty |= DIRTY_SAMPLERS;
    for (Buffer*& t : s.uniforms)
        if (t == object) t = nullptr, s.dirty |= DIRTY_UNIFORMS;
    if (s.vertexShader == object) s.vertexShader = nullptr, s.dirty |= DIRTY_PROGRAM;
    if (s.pixelShader == object) s.pixelShader = nullptr, s.dirty |= DIRTY_PROGRAM;
    if (s.layout == object) s.layout = nullptr, s.dirty |= DIRTY_VERTICES;
    if (s.vertexBuffer == object) s.vertexBuffer = nullptr, s.dirty |= DIRTY_VERTICES;
    if (s.indexBuffer == object) s.indexBuffer = nullptr, s.dirty |= DIRTY_INDICES;
}

template <class T>
HRESULT Device::Finish(T* object, HRESULT result, T** out) {
    if (result < 0) {
        delete object;
        *out = nullptr;
        return result;
    }
    ++live_[static_cast<int>(object->Kind())];
    objects_.insert(object);
    *out = object;
    return S_OK;
}

uint32_t Device::FormatSupport(Format format) const {
    if (format == Format::Unknown || format >= Format::Count) return 0;
    return backend_->FormatSupport(format);
}

int Device::FitSamples(Format format, int wanted) const {
    if (!(FormatSupport(format) & FORMAT_MULTISAMPLE)) return 1;
    const int most = backend_->MaxSamples(format);
    int fitted = 1;
    for (int n = 2; n <= wanted && n <= most; n *= 2) fitted = n;
    return fitted;
}

HRESULT Device::CreateTexture(const TextureDesc& desc, const SubresourceData* initial, Texture** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const FormatInfo& info = Format_Info(desc.format);
    const uint32_t support = FormatSupport(desc.format);
    if (desc.width <= 0 || desc.height <= 0 || desc.width > caps_.maxTextureSize || desc.height > caps_.maxTextureSize)
        return E_INVALIDARG;
    if (!(support & FORMAT_TEXTURE) && !(info.depth && (support & FORMAT_DEPTH_STENCIL))) return E_INVALIDARG;
    if (desc.renderTarget && !(support & (info.depth ? FORMAT_DEPTH_STENCIL : FORMAT_RENDER_TARGET))) return E_INVALIDARG;
    int maxLevels = 1;
    while ((desc.width >> maxLevels) > 0 || (desc.height >> maxLevels) > 0) ++maxLevels;
    if (desc.mipLevels < 1 || desc.mipLevels > maxLevels) return E_INVALIDARG;
    if (desc.kind == TextureKind::Cube && desc.width != desc.height) return E_INVALIDARG;
    if (desc.kind == TextureKind::Multisample) {
        if (desc.mipLevels != 1 || desc.samples < 2 || !desc.renderTarget || info.compressed ||
            !(support & FORMAT_MULTISAMPLE) || desc.samples > backend_->MaxSamples(desc.format))
            return E_INVALIDARG;
        if (initial) return E_INVALIDARG;
    }
    if (info.depth && (initial || desc.kind == TextureKind::Cube)) return E_INVALIDARG;
    Texture* texture = new Texture(this);
    texture->desc = desc;
    if (desc.kind != TextureKind::Multisample) texture->desc.samples = 1;
    return Finish(texture, backend_->CreateTexture(texture, initial), out);
}

HRESULT Device::CreateBuffer(const BufferDesc& desc, const void* initial, Buffer** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (desc.size == 0 || desc.size > 0x10000000u) return E_INVALIDARG;
    Buffer* buffer = new Buffer(this);
    buffer->desc = desc;
    return Finish(buffer, backend_->CreateBuffer(buffer, initial), out);
}

HRESULT Device::CreateSampler(const SamplerDesc& desc, Sampler** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (uint8_t a : {desc.addressU, desc.addressV, desc.addressW})
        if (a < 1 || a > 5) return E_INVALIDARG;
    if (desc.compareFunc > 8 || desc.maxAnisotropy < 1 || desc.maxAnisotropy > 16) return E_INVALIDARG;
    Sampler* sampler = new Sampler(this);
    sampler->desc = desc;
    return Finish(sampler, backend_->CreateSampler(sampler), out);
}

namespace {
bool ValidBlend(const BlendDesc& d) {
    auto factor = [](uint8_t f) { return (f >= 1 && f <= 11) || f == 14 || f == 15; };
    auto op = [](uint8_t o) { return o >= 1 && o <= 5; };
    return factor(d.src) && factor(d.dst) && factor(d.srcAlpha) && factor(d.dstAlpha) && op(d.op) && op(d.opAlpha);
}
}  // namespace

HRESULT Device::CreateBlendState(const BlendDesc& desc, BlendState** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!ValidBlend(desc)) return E_INVALIDARG;
    BlendState* state = new BlendState(this);
    state->desc = desc;
    return Finish(state, backend_->CreateState(state), out);
}

HRESULT Device::CreateDepthState(const DepthDesc& desc, DepthState** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (desc.func < 1 || desc.func > 8) return E_INVALIDARG;
    DepthState* state = new DepthState(this);
    state->desc = desc;
    return Finish(state, backend_->CreateState(state), out);
}

HRESULT Device::CreateRasterState(const RasterDesc& desc, RasterState** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (desc.fill < 2 || desc.fill > 3 || desc.cull < 1 || desc.cull > 3) return E_INVALIDARG;
    RasterState* state = new RasterState(this);
    state->desc = desc;
    return Finish(state, backend_->CreateState(state), out);
}

HRESULT Device::CreateShader(ShaderStage stage, const void* code, size_t size, Shader** out, const int32_t* constants,
                             int constantCount) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ShaderStage found;
    const char* text;
    size_t length;
    if (!ShaderCode_Read(code, size, &found, &text, &length) || found != stage) return E_INVALIDARG;
    if (constantCount != ShaderCode_Constants(code) || (constantCount > 0 && !constants)) return E_INVALIDARG;
    Shader* shader = new Shader(this);
    shader->stage = stage;
    shader->source.assign(text, length);
    shader->constants.assign(constants, constants + constantCount);
    shader->id = nextId_++;
    return Finish(shader, backend_->CreateShader(shader), out);
}

HRESULT Device::CreateInputLayout(const VertexElement* elements, int count, InputLayout** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!elements || count < 1 || count > MAX_VERTEX_ELEMENTS) return E_INVALIDARG;
    for (int i = 0; i < count; ++i)
        if (elements[i].semantic >= Semantic::Count || elements[i].format > VertexFormat::UByte4NormBgra)
            return E_INVALIDARG;
    InputLayout* layout = new InputLayout(this);
    std::memcpy(layout->elements, elements, sizeof(VertexElement) * static_cast<size_t>(count));
    layout->count = count;
    layout->id = nextId_++;
    return Finish(layout, backend_->CreateInputLayout(layout), out);
}

// ---------------------------------------------------------------------------------------------
// Data transfers

namespace {
bool InsideLevel(const Texture* t, int face, int level, const Rect& r) {
    if (face < 0 || face >= t->Faces() || level < 0 || level >= t->desc.mipLevels) return false;
    const int w = LevelSize(t->desc.width, level), h = LevelSize(t->desc.height, level);
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= w && r.bottom <= h;
}

Rect WholeLevel(const Texture* t, int level) { return {0, 0, LevelSize(t->desc.width, level), LevelSize(t->desc.height, level)}; }

bool OwnedBy(const Object* object, const Device* device) { return object && object->Owner() == device; }
}  // namespace

HRESULT Device::UpdateTexture(Texture* texture, int face, int level, const Rect* rect, const void* pixels, int pitch) {
    if (!OwnedBy(texture, this) || !pixels || texture->desc.kind == TextureKind::Multisample ||
        Format_Info(texture->desc.format).depth)
        return E_INVALIDARG;
    const Rect r = rect ? *rect : WholeLevel(texture, level);
    if (!InsideLevel(texture, face, level, r)) return E_INVALIDARG;
    if (Format_Info(texture->desc.format).compressed) {
        // Whole blocks only, but a block may pass the edge of a level smaller than 4.
        const Rect whole = WholeLevel(texture, level);
        if ((r.left & 3) || (r.top & 3) || ((r.right & 3) && r.right != whole.right) ||
            ((r.bottom & 3) && r.bottom != whole.bottom))
            return E_INVALIDARG;
    }
    if (pitch < static_cast<int>(Format_RowBytes(texture->desc.format, r.right - r.left))) return E_INVALIDARG;
    if (observer_) observer_->UpdateTexture(texture, face, level, r, pixels, pitch);
    return backend_->UpdateTexture(texture, face, level, r, pixels, pitch);
}

HRESULT Device::UpdateBuffer(Buffer* buffer, uint32_t offset, uint32_t size, const void* data) {
    if (!OwnedBy(buffer, this) || !data || size == 0 || offset > buffer->desc.size || size > buffer->desc.size - offset)
        return E_INVALIDARG;
    if (observer_) observer_->UpdateBuffer(buffer, offset, size, data);
    return backend_->UpdateBuffer(buffer, offset, size, data);
}

HRESULT Device::ReadTexture(Texture* texture, int face, int level, const Rect& rect, void* out, int pitch) {
    if (!OwnedBy(texture, this) || !out || texture->desc.kind == TextureKind::Multisample ||
        !InsideLevel(texture, face, level, rect))
        return E_INVALIDARG;
    const Format readFormat = Format_Info(texture->desc.format).compressed ? Format::RGBA8 : texture->desc.format;
    if (pitch < static_cast<int>(Format_RowBytes(readFormat, rect.right - rect.left))) return E_INVALIDARG;
    return backend_->ReadTexture(texture, face, level, rect, out, pitch);
}

bool Device::ValidTarget(const TargetView& view, bool depth) const {
    const Texture* t = view.texture;
    if (!OwnedBy(t, this) || !t->desc.renderTarget || Format_Info(t->desc.format).depth != depth) return false;
    return view.face >= 0 && view.face < t->Faces() && view.level >= 0 && view.level < t->desc.mipLevels;
}

namespace {
// A copy reads and writes through frame buffers: both ends need a format that can be drawn into
// (a depth format for depth copies), whether or not the texture was made as a target.
bool CopyEnd(const Device* device, const TargetView& view, bool depth) {
    const Texture* t = view.texture;
    if (!t || t->Owner() != device || Format_Info(t->desc.format).depth != depth) return false;
    if (!(device->FormatSupport(t->desc.format) & (depth ? FORMAT_DEPTH_STENCIL : FORMAT_RENDER_TARGET))) return false;
    return view.face >= 0 && view.face < t->Faces() && view.level >= 0 && view.level < t->desc.mipLevels;
}
}  // namespace

HRESULT Device::CopyRect(const TargetView& destination, const Rect& destinationRect, const TargetView& source,
                         const Rect& sourceRect, Filter filter) {
    const bool depth = source.texture && Format_Info(source.texture->desc.format).depth;
    if (!CopyEnd(this, destination, depth) || !CopyEnd(this, source, depth)) return E_INVALIDARG;
    if (!InsideLevel(destination.texture, destination.face, destination.level, destinationRect) ||
        !InsideLevel(source.texture, source.face, source.level, sourceRect))
        return E_INVALIDARG;
    if (destination.texture == source.texture && destination.face == source.face && destination.level == source.level)
        return E_INVALIDARG;
    const bool scaled = destinationRect.right - destinationRect.left != sourceRect.right - sourceRect.left ||
                        destinationRect.bottom - destinationRect.top != sourceRect.bottom - sourceRect.top;
    if (depth && (scaled || filter != Filter::Point || source.texture->desc.format != destination.texture->desc.format))
        return E_INVALIDARG;
    // A multisampled source is resolved only at its own size.
    if (source.texture->desc.kind == TextureKind::Multisample && scaled) return E_INVALIDARG;
    if (destination.texture->desc.kind == TextureKind::Multisample &&
        source.texture->desc.samples != destination.texture->desc.samples)
        return E_INVALIDARG;
    if (observer_) observer_->CopyRect(destination, destinationRect, source, sourceRect, filter);
    return backend_->CopyRect(destination, destinationRect, source, sourceRect, filter);
}

HRESULT Device::Resolve(Texture* destination, Texture* source) {
    if (!OwnedBy(destination, this) || !OwnedBy(source, this) || source->desc.kind != TextureKind::Multisample ||
        destination->desc.kind != TextureKind::Plain ||
        source->desc.width != destination->desc.width || source->desc.height != destination->desc.height ||
        source->desc.format != destination->desc.format)
        return E_INVALIDARG;
    return backend_->Resolve(destination, source);
}

// ---------------------------------------------------------------------------------------------
// State

void Device::SetRenderTargets(int count, const TargetView* colors, const TargetView* depth) {
    if (count < 0) count = 0;
    if (count > MAX_RENDER_TARGETS) count = MAX_RENDER_TARGETS;
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i) state_.colors[i] = i < count && colors ? colors[i] : TargetView{};
    state_.colorCount = count;
    state_.depth = depth ? *depth : TargetView{};
    state_.dirty |= DIRTY_TARGETS;
}

void Device::SetViewport(const Viewport& viewport) {
    state_.viewport = viewport;
    state_.dirty |= DIRTY_VIEWPORT;
}

void Device::SetScissor(const Rect& rect) {
    state_.scissor = rect;
    state_.dirty |= DIRTY_VIEWPORT;
}

void Device::SetTexture(int slot, Texture* texture) {
    if (slot < 0 || slot >= MAX_TEXTURE_SLOTS || state_.textures[slot] == texture) return;
    state_.textures[slot] = texture;
    state_.dirty |= DIRTY_TEXTURES;
}

void Device::SetSampler(int slot, Sampler* sampler) {
    if (slot < 0 || slot >= MAX_SAMPLER_SLOTS || state_.samplers[slot] == sampler) return;
    state_.samplers[slot] = sampler;
    state_.dirty |= DIRTY_SAMPLERS;
}

void Device::SetUniformBuffer(int binding, Buffer* buffer) {
    if (binding < 0 || binding >= MAX_UNIFORM_BINDINGS || state_.uniforms[binding] == buffer) return;
    state_.uniforms[binding] = buffer;
    state_.dirty |= DIRTY_UNIFORMS;
}

void Device::SetBlendState(const BlendState* state) {
    state_.blend = state ? state->desc : BlendDesc{};
    state_.dirty |= DIRTY_BLEND;
}

void Device::SetDepthState(const DepthState* state) {
    state_.depthState = state ? state->desc : DepthDesc{};
    state_.dirty |= DIRTY_DEPTH;
}

void Device::SetRasterState(const RasterState* state) {
    state_.raster = state ? state->desc : RasterDesc{};
    state_.dirty |= DIRTY_RASTER;
}

void Device::SetShaders(Shader* vertexShader, Shader* pixelShader) {
    if (state_.vertexShader == vertexShader && state_.pixelShader == pixelShader) return;
    state_.vertexShader = vertexShader;
    state_.pixelShader = pixelShader;
    state_.dirty |= DIRTY_PROGRAM;
}

void Device::SetInputLayout(InputLayout* layout) {
    if (state_.layout == layout) return;
    state_.layout = layout;
    state_.dirty |= DIRTY_VERTICES;
}

void Device::SetVertexBuffer(Buffer* buffer, uint32_t stride, uint32_t offset) {
    state_.vertexBuffer = buffer;
    state_.vertexStride = stride;
    state_.vertexOffset = offset;
    state_.dirty |= DIRTY_VERTICES;
}

void Device::SetIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset) {
    state_.indexBuffer = buffer;
    state_.indexFormat = format;
    state_.indexOffset = offset;
    state_.dirty |= DIRTY_INDICES;
}

HRESULT Device::ClearColor(const TargetView& target, const float rgba[4], const Rect* rect) {
    if (!ValidTarget(target, false) || !rgba) return E_INVALIDARG;
    const Rect r = rect ? *rect : WholeLevel(target.texture, target.level);
    if (!InsideLevel(target.texture, target.face, target.level, r)) return E_INVALIDARG;
    if (observer_) observer_->ClearColor(target, rgba, r);
    return backend_->ClearColor(target, rgba, r);
}

HRESULT Device::ClearDepth(const TargetView& target, float depth, const Rect* rect) {
    if (!ValidTarget(target, true)) return E_INVALIDARG;
    const Rect r = rect ? *rect : WholeLevel(target.texture, target.level);
    if (!InsideLevel(target.texture, target.face, target.level, r)) return E_INVALIDARG;
    if (observer_) observer_->ClearDepth(target, depth, r);
    return backend_->ClearDepth(target, depth, r);
}

// ---------------------------------------------------------------------------------------------
// Draws

namespace {
HRESULT CheckDrawState(const DrawState& s) {
    if (!s.vertexShader || !s.pixelShader || !s.layout || s.colorCount + (s.depth.texture ? 1 : 0) == 0)
        return E_INVALIDARG;
    return S_OK;
}
}  // namespace

HRESULT Device::Draw(Topology topology, uint32_t first, uint32_t count) {
    if (!IsTopology(topology) || count == 0 || !state_.vertexBuffer || state_.vertexStride == 0) return E_INVALIDARG;
    if (HRESULT r = CheckDrawState(state_); r < 0) return r;
    const Backend::DrawCall call{topology, false, first, count, 0, nullptr, 0, 0, nullptr, IndexFormat::U16};
    if (observer_) observer_->Draw(state_, call);
    return backend_->Draw(state_, call);
}

HRESULT Device::DrawIndexed(Topology topology, uint32_t firstIndex, uint32_t count, int32_t baseVertex) {
    if (!IsTopology(topology) || count == 0 || !state_.vertexBuffer || !state_.indexBuffer || state_.vertexStride == 0)
        return E_INVALIDARG;
    if (HRESULT r = CheckDrawState(state_); r < 0) return r;
    const Backend::DrawCall call{topology, true, firstIndex, count, baseVertex, nullptr, 0, 0, nullptr, state_.indexFormat};
    if (observer_) observer_->Draw(state_, call);
    return backend_->Draw(state_, call);
}

HRESULT Device::DrawStream(Topology topology, const void* vertices, uint32_t count, uint32_t stride) {
    if (!IsTopology(topology) || !vertices || count == 0 || stride == 0 || stride > 256) return E_INVALIDARG;
    if (HRESULT r = CheckDrawState(state_); r < 0) return r;
    const Backend::DrawCall call{topology, false, 0, count, 0, vertices, count, stride, nullptr, IndexFormat::U16};
    if (observer_) observer_->Draw(state_, call);
    return backend_->Draw(state_, call);
}

HRESULT Device::DrawStreamIndexed(Topology topology, const void* vertices, uint32_t vertexCount, uint32_t stride,
                                  const void* indices, uint32_t indexCount, IndexFormat format) {
    if (!IsTopology(topology) || !vertices || !indices || vertexCount == 0 || indexCount == 0 || stride == 0 ||
        stride > 256)
        return E_INVALIDARG;
    if (HRESULT r = CheckDrawState(state_); r < 0) return r;
    const Backend::DrawCall call{topology, true, 0, indexCount, 0, vertices, vertexCount, stride, indices, format};
    if (observer_) observer_->Draw(state_, call);
    return backend_->Draw(state_, call);
}

HRESULT Device::Present(Texture* source, const Rect& sourceRect, const Rect& windowRect, int interval) {
    if (!OwnedBy(source, this) || source->desc.kind != TextureKind::Plain || !source->desc.renderTarget ||
        Format_Info(source->desc.format).depth || !InsideLevel(source, 0, 0, sourceRect) ||
        windowRect.right <= windowRect.left || windowRect.bottom <= windowRect.top)
        return E_INVALIDARG;
    if (observer_) observer_->Present(source, sourceRect, windowRect, interval);
    return backend_->Present(source, sourceRect, windowRect, interval);
}

bool Device::BackByWindow(Texture* texture, bool kept) {
    if (!OwnedBy(texture, this)) return false;
    const TextureDesc& d = texture->desc;
    if (d.kind != TextureKind::Plain || d.mipLevels != 1 || !d.renderTarget ||
        (d.format != Format::RGBA8 && d.format != Format::BGRA8 && d.format != Format::BGRX8))
        return false;
    return backend_->BackByWindow(texture, kept);
}

void Device::Flush() { backend_->Flush(); }

// ---------------------------------------------------------------------------------------------
// Alpha tests that change no pixel

namespace {
bool g_keepAlphaTests = false;
}  // namespace

bool AlphaTest_PassesAboveZero(int func, int reference) {
    switch (func) {
        case 2: return reference > 255;                     // LESS
        case 4: return reference >= 255;                    // LESS_EQUAL
        case 5: return reference <= 0;                      // GREATER
        case 6: return reference < 1 || reference > 255;    // NOT_EQUAL
        case 7: return reference <= 1;                      // GREATER_EQUAL
        case 8: return true;                                // ALWAYS
        default: return false;                              // NEVER, EQUAL, no comparison
    }
}

bool AlphaZeroKeepsTargets(const DrawState& s) {
    if (g_keepAlphaTests || s.colorCount != 1 || !s.colors[0].texture) return false;
    const Format format = s.colors[0].texture->desc.format;
    if (format != Format::RGBA8 && format != Format::BGRA8 && format != Format::BGRX8) return false;
    const auto source = [](uint8_t f) { return f == 1 || f == 5; };       // ZERO, SRC_ALPHA
    const auto destination = [](uint8_t f) { return f == 2 || f == 6; };  // ONE, INV_SRC_ALPHA
    const auto op = [](uint8_t o) { return o == 1 || o == 3; };           // ADD, REV_SUBTRACT
    const BlendDesc& b = s.blend;
    if (!b.enable || !source(b.src) || !destination(b.dst) || !op(b.op) || !source(b.srcAlpha) ||
        !destination(b.dstAlpha) || !op(b.opAlpha))
        return false;
    return !(s.depth.texture && s.depthState.enable && s.depthState.write);
}

namespace test {
void Gpu_SetObserver(Device* device, DeviceObserver* observer) {
    if (device) device->observer_ = observer;
}
void Gpu_KeepAlphaTests(bool keep) { g_keepAlphaTests = keep; }
}  // namespace test

// ---------------------------------------------------------------------------------------------
// Shader container

namespace {
const uint8_t kShaderMagic[4] = {'K', 'V', 'S', 'L'};
uint32_t ReadU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
}  // namespace

size_t ShaderCode_Wrap(ShaderStage stage, const char* glsl, size_t length, void* out, int constants) {
    uint8_t* p = static_cast<uint8_t*>(out);
    std::memcpy(p, kShaderMagic, 4);
    p[4] = stage == ShaderStage::Vertex ? 'V' : 'P';
    p[5] = 1;
    p[6] = static_cast<uint8_t>(constants < 0 ? 0 : constants > MAX_SHADER_CONSTANTS ? MAX_SHADER_CONSTANTS : constants);
    p[7] = 0;
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    std::memcpy(p + SHADER_CODE_HEADER, glsl, length);
    p[SHADER_CODE_HEADER + length] = 0;
    return SHADER_CODE_HEADER + length + 1;
}

size_t ShaderCode_Size(const void* code) {
    const uint8_t* p = static_cast<const uint8_t*>(code);
    if (!p || std::memcmp(p, kShaderMagic, 4) != 0 || (p[4] != 'V' && p[4] != 'P') || p[5] != 1) return 0;
    const uint32_t length = ReadU32(p + 8);
    if (length > 0x1000000) return 0;
    return SHADER_CODE_HEADER + length + 1;
}

int ShaderCode_Constants(const void* code) {
    return ShaderCode_Size(code) ? static_cast<const uint8_t*>(code)[6] : 0;
}

bool ShaderCode_Read(const void* code, size_t size, ShaderStage* stage, const char** glsl, size_t* length) {
    if (!code || size < SHADER_CODE_HEADER + 1) return false;
    const size_t whole = ShaderCode_Size(code);
    const uint8_t* p = static_cast<const uint8_t*>(code);
    if (whole == 0 || whole > size || p[whole - 1] != 0) return false;
    *stage = p[4] == 'V' ? ShaderStage::Vertex : ShaderStage::Pixel;
    *glsl = reinterpret_cast<const char*>(p + SHADER_CODE_HEADER);
    *length = whole - SHADER_CODE_HEADER - 1;
    // The text itself holds no zero byte.
    return std::memchr(*glsl, 0, *length) == nullptr;
}

}  // namespace win::gpu
