// Direct3D 11's device, context, resources, views, shaders, layouts and states over the GPU core.
#include "Platform/Direct3D11/Direct3D11.h"

#include "Platform/User/User.h"

#include <cstring>
#include <new>

namespace win {

// {DB6F6DDB-AC77-4E88-8253-819DF9BBF140}
const IID IID_ID3D11Device = {0xDB6F6DDB, 0xAC77, 0x4E88, {0x82, 0x53, 0x81, 0x9D, 0xF9, 0xBB, 0xF1, 0x40}};
// {6F15AAF2-D208-4E89-9AB4-489535D34F9C}
const IID IID_ID3D11Texture2D = {0x6F15AAF2, 0xD208, 0x4E89, {0x9A, 0xB4, 0x48, 0x95, 0x35, 0xD3, 0x4F, 0x9C}};

namespace {

// The set-up lives in a function-local static, so it is built on first use. Callers get a
// reference and read its fields when they need them, so a change by Direct3D11_Configure shows at
// the next read.
test::Direct3D11Setup& Setup() {
    static test::Direct3D11Setup setup;
    return setup;
}
// Holds no reference. D3D11CreateDevice sets it for each device it hands out, and ~ID3D11Device
// clears it when the dying device wraps this same core.
gpu::Device* g_lastDevice = nullptr;

// Stores the new object without an AddRef: the reference the caller receives is the one the object
// starts life with.
template <class T>
HRESULT Give(T* object, T** out) {
    *out = object;
    return S_OK;
}

}  // namespace

namespace test {
// Copies the set-up, so the caller's struct need not outlive the call. The choice of core and the
// feature level apply to later creations, but noDxgiDevice1 is read at each QueryInterface and so
// also affects devices that already live.
void Direct3D11_Configure(const Direct3D11Setup* setup) { Setup() = setup ? *setup : Direct3D11Setup{}; }
const Direct3D11Setup& Direct3D11_Setup() { return Setup(); }
gpu::Device* Direct3D11_LastDevice() { return g_lastDevice; }
}  // namespace test

// Unknown is how this refuses a format: CreateTexture2D turns it into E_INVALIDARG and
// CheckFormatSupport into E_FAIL. The bind flags matter for the two typeless formats alone.
gpu::Format D3D11_CoreFormat(DXGI_FORMAT format, UINT bindFlags) {
    using gpu::Format;
    switch (format) {
        case DXGI_FORMAT_R8G8B8A8_UNORM: return Format::RGBA8;
        case DXGI_FORMAT_B8G8R8A8_UNORM: return Format::BGRA8;
        case DXGI_FORMAT_B8G8R8X8_UNORM: return Format::BGRX8;
        case DXGI_FORMAT_B5G6R5_UNORM: return Format::RGB565;
        case DXGI_FORMAT_B5G5R5A1_UNORM: return Format::BGR5A1;
        case DXGI_FORMAT_B4G4R4A4_UNORM: return Format::BGRA4;
        case DXGI_FORMAT_R16G16B16A16_UNORM: return Format::RGBA16;
        case DXGI_FORMAT_R16G16B16A16_FLOAT: return Format::RGBA16F;
        case DXGI_FORMAT_R32G32B32A32_FLOAT: return Format::RGBA32F;
        case DXGI_FORMAT_R8_UNORM: return Format::R8;
        case DXGI_FORMAT_R16_UNORM: return Format::R16;
        case DXGI_FORMAT_R16_FLOAT: return Format::R16F;
        case DXGI_FORMAT_R32_FLOAT: return Format::R32F;
        case DXGI_FORMAT_R8G8_UNORM: return Format::RG8;
        case DXGI_FORMAT_R16G16_UNORM: return Format::RG16;
        case DXGI_FORMAT_R16G16_FLOAT: return Format::RG16F;
        case DXGI_FORMAT_R32G32_FLOAT: return Format::RG32F;
        case DXGI_FORMAT_BC1_UNORM: return Format::BC1;
        case DXGI_FORMAT_BC2_UNORM: return Format::BC2;
        case DXGI_FORMAT_BC3_UNORM: return Format::BC3;
        case DXGI_FORMAT_D16_UNORM: return Format::D16;
        case DXGI_FORMAT_D24_UNORM_S8_UINT: return Format::D24S8;
        case DXGI_FORMAT_D32_FLOAT: return Format::D32F;
        // With flags 0x48 (depth-stencil and shader resource) this gives D24S8. With 0x8 alone
        // nothing says how to read the bits, so it gives Unknown.
        case DXGI_FORMAT_R24G8_TYPELESS: return bindFlags & D3D11_BIND_DEPTH_STENCIL ? Format::D24S8 : Format::Unknown;
        case DXGI_FORMAT_R32_TYPELESS: return bindFlags & D3D11_BIND_DEPTH_STENCIL ? Format::D32F : Format::Unknown;
        default: return Format::Unknown;
    }
}

// ---------------------------------------------------------------------------------------------
// Objects

ULONG DxgiObject::Release() {
    // The count is copied first because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// This reference keeps the device, and the GPU core it may own, alive for as long as a child still
// holds core objects.
D3D11Child::D3D11Child(ID3D11Device* device) : device_(device) { device_->AddRef(); }
// Base destructors run after derived ones, so textures, buffers and states are released before
// this call. The order matters: this may be the device's last reference, and its destructor can
// destroy the core.
D3D11Child::~D3D11Child() { device_->Release(); }
// Children answer to IUnknown alone. The out pointer is nulled before the check, so a refused
// query leaves null behind.
HRESULT D3D11Child::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
}

// A texture sets one of these pointers and a buffer the other, hence the separate tests. Both are
// released here, while the base class still holds the device.
ID3D11Resource::~ID3D11Resource() {
    if (texture) texture->Release();
    if (buffer) buffer->Release();
}
// The view's target holds a bare core texture pointer, which stays valid because of this reference
// on the resource. MakeView takes it, and it must be given back once.
D3D11View::~D3D11View() {
    if (resource) resource->Release();
}
D3D11CoreObject::~D3D11CoreObject() {
    if (object) object->Release();
}

// The DXGI interface is a member of the device and shares its count, so a single AddRef on the
// device covers whichever pointer is returned.
HRESULT ID3D11Device::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_ID3D11Device) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    // Under noDxgiDevice1 the query falls through to E_NOINTERFACE, which lets a test exercise the
    // caller's path without DXGI.
    if ((iid == IID_IDXGIDevice || iid == IID_IDXGIDevice1) && !Setup().noDxgiDevice1) {
        AddRef();
        *object = &dxgiDevice;
        return S_OK;
    }
    return E_NOINTERFACE;
}

ID3D11Device::~ID3D11Device() {
    // Cleared before the core goes, so Direct3D11_LastDevice does not return the core destroyed on
    // the next line.
    if (g_lastDevice == gpu) g_lastDevice = nullptr;
    // A core taken from the set-up's sharedDevice is not owned and stays alive for the next
    // device.
    if (ownsGpu) gpu::DestroyDevice(gpu);
}

HRESULT ID3D11DeviceContext::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
}
// The context is embedded in the device and has no count of its own. Its references therefore keep
// the whole device alive, and the last Release through the context destroys both.
ULONG ID3D11DeviceContext::AddRef() { return device->AddRef(); }
ULONG ID3D11DeviceContext::Release() { return device->Release(); }

// Forwarding the query means that IUnknown asked for here is the same pointer the device gives, as
// COM's identity rule requires.
HRESULT IDXGIDevice1::QueryInterface(REFIID iid, void** object) { return device->QueryInterface(iid, object); }
ULONG IDXGIDevice1::AddRef() { return device->AddRef(); }
ULONG IDXGIDevice1::Release() { return device->Release(); }
// Zero puts the default of 3 back, 1 to 16 are kept as given, and 17 or more is refused with the
// old value unchanged.
HRESULT IDXGIDevice1::SetMaximumFrameLatency(UINT latency) {
    if (latency > 16) return DXGI_ERROR_INVALID_CALL;
    frameLatency = latency == 0 ? 3 : latency;
    return S_OK;
}
HRESULT IDXGIDevice1::GetMaximumFrameLatency(UINT* latency) {
    if (!latency) return DXGI_ERROR_INVALID_CALL;
    *latency = frameLatency;
    return S_OK;
}

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, UINT driverType, HMODULE, UINT, const UINT* featureLevels,
                          UINT levelCount, UINT sdkVersion, ID3D11Device** device, UINT* featureLevel,
                          ID3D11DeviceContext** context) {
    // The outputs are cleared before any check, so every failure below leaves null pointers and
    // level 0.
    if (device) *device = nullptr;
    if (featureLevel) *featureLevel = 0;
    if (context) *context = nullptr;
    // As in Direct3D 11, an explicit adapter goes only with driver type UNKNOWN. A level list that
    // is given but empty is an error, while a null list means "no preference".
    if (sdkVersion != D3D11_SDK_VERSION || (adapter && driverType != D3D_DRIVER_TYPE_UNKNOWN) ||
        (featureLevels && levelCount == 0))
        return E_INVALIDARG;
    // The level is the first requested one that the driver offers (11_0 and those below it).
    const UINT offered = Setup().featureLevel;
    UINT level = 0;
    // Without a list the caller gets whatever the driver offers.
    if (!featureLevels) level = offered;
    // The caller's order decides, not the highest level. With 0xB000 offered, the list {0xB100,
    // 0xB000, 0xA000} gives 0xB000, but {0xA000, 0xB000} gives 0xA000. Level 0 stands for "none
    // yet" and keeps the loop going.
    for (UINT i = 0; featureLevels && i < levelCount && !level; ++i)
        if (featureLevels[i] <= offered) level = featureLevels[i];
    if (!level) return DXGI_ERROR_UNSUPPORTED;
    // A shared core takes precedence over both back ends. Otherwise the set-up chooses between
    // recording and GL on the window GetGlWindow returns.
    gpu::Device* core = Setup().sharedDevice;
    const HRESULT made = core                 ? S_OK
                         : Setup().recording ? gpu::CreateRecordingDevice(Setup().script, &core)
                                             : gpu::CreateGlDevice(GetGlWindow(), &core);
    // A success code without a core is also turned into a failure, since everything below needs
    // one.
    if (made < 0 || !core) return made < 0 ? made : DXGI_ERROR_UNSUPPORTED;
    // The core was made to find out whether a device can be had here, so it is destroyed again
    // unless it is the shared one. The result is S_FALSE and the context output stays null.
    if (!device) {  // a query of the level alone
        if (core != Setup().sharedDevice) gpu::DestroyDevice(core);
        if (featureLevel) *featureLevel = level;
        return S_FALSE;
    }
    auto* made11 = new ID3D11Device();
    made11->gpu = core;
    made11->ownsGpu = core != Setup().sharedDevice;
    made11->featureLevel = level;
    // Both embedded interfaces forward their reference counting through these pointers, so they
    // must be set before either is handed out.
    made11->context.device = made11;
    made11->dxgiDevice.device = made11;
    g_lastDevice = core;
    *device = made11;
    if (context) {
        // The context is a second pointer in the caller's hands, so it needs its own reference on
        // the device. The caller releases device and context separately.
        made11->AddRef();
        *context = &made11->context;
    }
    if (featureLevel) *featureLevel = level;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Device: creation

HRESULT ID3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                      ID3D11Texture2D** out) {
    if (!out || !desc) return E_INVALIDARG;
    *out = nullptr;
    const gpu::Format format = D3D11_CoreFormat(desc->Format, desc->BindFlags);
    const bool cube = desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE;
    // A cube must have exactly 6 array slices and any other texture exactly 1, so texture arrays
    // are refused. So are unknown formats, empty sizes and a sample count of 0.
    if (format == gpu::Format::Unknown || desc->ArraySize != (cube ? 6u : 1u) || desc->SampleDesc.Count < 1 ||
        desc->Width == 0 || desc->Height == 0)
        return E_INVALIDARG;
    const bool staging = desc->Usage == D3D11_USAGE_STAGING;
    // A staging texture cannot be bound to the pipeline, and here it exists to be read, so CPU
    // read access is required.
    if (staging && (desc->BindFlags || !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_READ))) return E_INVALIDARG;
    gpu::TextureDesc core;
    core.format = format;
    core.width = static_cast<int>(desc->Width);
    core.height = static_cast<int>(desc->Height);
    int levels = static_cast<int>(desc->MipLevels);
    // Counts up until both sides have shifted down to 0. For 256 × 64, 256 >> 8 is 1 and 256 >> 9
    // is 0, so the chain has 9 levels; the longer side decides.
    if (levels == 0)  // the whole chain
        for (levels = 1; (core.width >> levels) > 0 || (core.height >> levels) > 0;) ++levels;
    core.mipLevels = levels;
    // The core has one flag for both uses, so a depth texture also counts as a render target.
    core.renderTarget = desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL);
    // A staging texture is where copies land before the read: it must be a copy end.
    if (staging && !gpu::Format_Info(format).compressed) core.renderTarget = true;
    if (desc->SampleDesc.Count > 1) {
        if (cube) return E_INVALIDARG;
        core.kind = gpu::TextureKind::Multisample;
        core.samples = static_cast<int>(desc->SampleDesc.Count);
    } else if (cube) {
        core.kind = gpu::TextureKind::Cube;
    }
    std::vector<gpu::SubresourceData> data;
    if (initial) {
        // `initial` must point to one entry per level and face: 24 for a cube of 4 levels. In
        // Direct3D's subresource order the levels of a face lie together, so face 1 starts at
        // entry 4.
        const int count = levels * (cube ? 6 : 1);
        for (int i = 0; i < count; ++i) data.push_back({initial[i].pSysMem, static_cast<int>(initial[i].SysMemPitch)});
    }
    gpu::Texture* texture = nullptr;
    const HRESULT result = gpu->CreateTexture(core, initial ? data.data() : nullptr, &texture);
    // Creation counts as done only on S_OK. Another success code becomes E_FAIL, so the caller
    // never sees success with a null output. The other creators below do the same.
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    // The wrapper is made only once the core object exists, so the failure paths above have
    // nothing to undo. From here the wrapper owns the core's reference and releases it in its
    // destructor.
    auto* made = new ID3D11Texture2D(this);
    made->texture = texture;
    made->desc = *desc;
    // A request for 0 levels is stored as the real count, so GetDesc reports 9 for a 256 × 64
    // texture and not 0.
    made->desc.MipLevels = static_cast<UINT>(levels);
    return Give(made, out);
}

HRESULT ID3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                   ID3D11Buffer** out) {
    if (!out || !desc) return E_INVALIDARG;
    *out = nullptr;
    gpu::BufferDesc core;
    // The flags are compared as a whole, so a buffer has exactly one role: vertex and index
    // together (0x3) reach the default and are refused.
    switch (desc->BindFlags) {
        case D3D11_BIND_VERTEX_BUFFER: core.usage = gpu::BufferUsage::Vertex; break;
        case D3D11_BIND_INDEX_BUFFER: core.usage = gpu::BufferUsage::Index; break;
        case D3D11_BIND_CONSTANT_BUFFER:
            // Direct3D 11 sizes constant buffers in 16-byte registers, so 32 bytes pass and 20 are
            // refused.
            if (desc->ByteWidth % 16) return E_INVALIDARG;
            core.usage = gpu::BufferUsage::Uniform;
            break;
        default: return E_INVALIDARG;
    }
    core.size = desc->ByteWidth;
    gpu::Buffer* buffer = nullptr;
    const HRESULT result = gpu->CreateBuffer(core, initial ? initial->pSysMem : nullptr, &buffer);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new ID3D11Buffer(this);
    made->buffer = buffer;
    made->desc = *desc;
    return Give(made, out);
}

namespace {
// Shared end of the three view creators. The resource must already have passed TextureOf, because
// the cast here is unchecked. The AddRef is paired with the Release in ~D3D11View.
template <class View>
HRESULT MakeView(ID3D11Device* device, ID3D11Resource* resource, gpu::TargetView target, View** out) {
    auto* view = new View(device);
    view->resource = static_cast<ID3D11Texture2D*>(resource);
    resource->AddRef();
    view->target = target;
    *out = view;
    return S_OK;
}
// The gate before any downcast: a buffer has no core texture and so gives null, as do a null
// resource and one from another device. Callers turn null into E_INVALIDARG.
ID3D11Texture2D* TextureOf(ID3D11Device* device, ID3D11Resource* resource) {
    if (!resource || resource->Device() != device || !resource->texture) return nullptr;
    return static_cast<ID3D11Texture2D*>(resource);
}
}  // namespace

// A null description is accepted. A given one has its dimension checked against the texture, and
// in both cases the view's target is face 0, level 0 of the whole texture.
HRESULT ID3D11Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                               ID3D11ShaderResourceView** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ID3D11Texture2D* texture = TextureOf(this, resource);
    if (!texture || texture->desc.Usage == D3D11_USAGE_STAGING || !(texture->desc.BindFlags & D3D11_BIND_SHADER_RESOURCE))
        return E_INVALIDARG;
    if (desc) {
        // The dimension must match how the core made the texture, for instance TEXTURECUBE for a
        // cube. A cube cannot be viewed as six plain slices.
        const gpu::TextureKind kind = texture->texture->desc.kind;
        const UINT wanted = kind == gpu::TextureKind::Multisample ? D3D11_SRV_DIMENSION_TEXTURE2DMS
                            : kind == gpu::TextureKind::Cube      ? D3D11_SRV_DIMENSION_TEXTURECUBE
                                                                  : D3D11_SRV_DIMENSION_TEXTURE2D;
        if (desc->ViewDimension != wanted) return E_INVALIDARG;
    }
    return MakeView(this, resource, {texture->texture, 0, 0}, out);
}

// Without a description the view draws into face 0, level 0. With one it can pick a single mip
// level and, for a cube, a single face.
HRESULT ID3D11Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                             ID3D11RenderTargetView** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ID3D11Texture2D* texture = TextureOf(this, resource);
    if (!texture || !(texture->desc.BindFlags & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
    gpu::TargetView target{texture->texture, 0, 0};
    if (desc) {
        target.level = static_cast<int>(desc->MipSlice);
        // A cube's faces are addressed as array slices: FirstArraySlice 4 with MipSlice 2 targets
        // face 4, level 2. A target is one face, so the slice count must be 1.
        if (desc->ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
            if (desc->ArraySize != 1) return E_INVALIDARG;
            target.face = static_cast<int>(desc->FirstArraySlice);
        } else if (desc->ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS) {
            // The multisample dimension has no mip slice in Direct3D 11, so whatever MipSlice
            // holds is dropped.
            target.level = 0;
        }
        // Faces and levels count from 0, so level 9 of a 9-level chain is refused.
        if (target.face >= texture->texture->Faces() || target.level >= texture->texture->desc.mipLevels)
            return E_INVALIDARG;
    }
    return MakeView(this, resource, target, out);
}

HRESULT ID3D11Device::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                             ID3D11DepthStencilView** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ID3D11Texture2D* texture = TextureOf(this, resource);
    if (!texture || !(texture->desc.BindFlags & D3D11_BIND_DEPTH_STENCIL)) return E_INVALIDARG;
    // Core formats are compared, not DXGI ones, so a texture made as R24G8_TYPELESS accepts a view
    // of D24_UNORM_S8_UINT: both map to D24S8. A description whose format has no core counterpart
    // is refused.
    if (desc && D3D11_CoreFormat(desc->Format, D3D11_BIND_DEPTH_STENCIL) != texture->texture->desc.format)
        return E_INVALIDARG;
    return MakeView(this, resource, {texture->texture, 0, 0}, out);
}

namespace {
// Name and index must both match a row, and the name match is case-sensitive. TEXCOORD 1 is found
// and TEXCOORD 2 is not; on false, `out` is left unwritten.
bool SemanticOf(const char* name, UINT index, gpu::Semantic* out) {
    struct Row {
        const char* name;
        UINT index;
        gpu::Semantic semantic;
    };
    static const Row rows[] = {
        {"POSITION", 0, gpu::Semantic::Position0}, {"POSITION", 1, gpu::Semantic::Position1},
        {"NORMAL", 0, gpu::Semantic::Normal},      {"TANGENT", 0, gpu::Semantic::Tangent},
        {"BINORMAL", 0, gpu::Semantic::Binormal},  {"COLOR", 0, gpu::Semantic::Color0},
        {"COLOR", 1, gpu::Semantic::Color1},       {"TEXCOORD", 0, gpu::Semantic::TexCoord0},
        {"TEXCOORD", 1, gpu::Semantic::TexCoord1},
    };
    for (const Row& row : rows)
        if (name && std::strcmp(name, row.name) == 0 && index == row.index) {
            *out = row.semantic;
            return true;
        }
    return false;
}
// On false `out` is unwritten and CreateInputLayout refuses the whole layout. The two byte formats
// differ in channel order, so they need separate core formats.
bool VertexFormatOf(DXGI_FORMAT format, gpu::VertexFormat* out) {
    switch (format) {
        case DXGI_FORMAT_R32_FLOAT: *out = gpu::VertexFormat::Float1; return true;
        case DXGI_FORMAT_R32G32_FLOAT: *out = gpu::VertexFormat::Float2; return true;
        case DXGI_FORMAT_R32G32B32_FLOAT: *out = gpu::VertexFormat::Float3; return true;
        case DXGI_FORMAT_R32G32B32A32_FLOAT: *out = gpu::VertexFormat::Float4; return true;
        case DXGI_FORMAT_R8G8B8A8_UNORM: *out = gpu::VertexFormat::UByte4Norm; return true;
        case DXGI_FORMAT_B8G8R8A8_UNORM: *out = gpu::VertexFormat::UByte4NormBgra; return true;
        default: return false;
    }
}
}  // namespace

HRESULT ID3D11Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                        SIZE_T length, ID3D11InputLayout** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // The upper limit also protects the fixed-size `core` array filled below.
    if (!elements || count == 0 || count > gpu::MAX_VERTEX_ELEMENTS) return E_INVALIDARG;
    gpu::ShaderStage stage;
    const char* glsl;
    size_t glslLength;
    // The code is read only to confirm that it is a vertex shader. The GLSL text it yields is not
    // used here, and the elements are not compared with the shader's inputs.
    if (!gpu::ShaderCode_Read(code, length, &stage, &glsl, &glslLength) || stage != gpu::ShaderStage::Vertex)
        return E_INVALIDARG;
    gpu::VertexElement core[gpu::MAX_VERTEX_ELEMENTS];
    for (UINT i = 0; i < count; ++i) {
        // All elements come from slot 0 with per-vertex data (class 0). The offset limit keeps the
        // narrowing to 16 bits below lossless, and it also refuses Direct3D's append-aligned
        // marker 0xFFFFFFFF, so offsets must be explicit.
        if (elements[i].InputSlot != 0 || elements[i].InputSlotClass != 0 ||
            !SemanticOf(elements[i].SemanticName, elements[i].SemanticIndex, &core[i].semantic) ||
            !VertexFormatOf(elements[i].Format, &core[i].format) || elements[i].AlignedByteOffset > 0xFFFF)
            return E_INVALIDARG;
        core[i].offset = static_cast<uint16_t>(elements[i].AlignedByteOffset);
    }
    gpu::InputLayout* layout = nullptr;
    const HRESULT result = gpu->CreateInputLayout(core, static_cast<int>(count), &layout);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new ID3D11InputLayout(this);
    made->object = layout;
    return Give(made, out);
}

namespace {
// T is the wrapper for the stage, and the caller must pair the two correctly. The core checks the
// code first, so a failure leaves no wrapper and a null output.
template <class T>
HRESULT MakeShader(ID3D11Device* device, gpu::ShaderStage stage, const void* code, SIZE_T length, T** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    gpu::Shader* shader = nullptr;
    const HRESULT result = device->gpu->CreateShader(stage, code, length, &shader);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new T(device);
    made->object = shader;
    *out = made;
    return S_OK;
}
}  // namespace

HRESULT ID3D11Device::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                         ID3D11VertexShader** out) {
    // Class linkage is not offered, so a non-null one is refused before the code is looked at.
    if (linkage) return E_INVALIDARG;
    return MakeShader(this, gpu::ShaderStage::Vertex, code, length, out);
}
HRESULT ID3D11Device::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                                        ID3D11PixelShader** out) {
    if (linkage) return E_INVALIDARG;
    return MakeShader(this, gpu::ShaderStage::Pixel, code, length, out);
}

HRESULT ID3D11Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
    if (!out || !desc) return E_INVALIDARG;
    *out = nullptr;
    // One description for every target: independent blending is not offered.
    if (desc->IndependentBlendEnable || desc->AlphaToCoverageEnable) return E_INVALIDARG;
    // With independent blending off, Direct3D applies entry 0 to every target, so the other seven
    // are not read.
    const D3D11_RENDER_TARGET_BLEND_DESC& t = desc->RenderTarget[0];
    gpu::BlendDesc core;
    core.enable = t.BlendEnable;
    // Factors and operations go to the core as Direct3D's own numbers, merely narrowed to bytes,
    // so the core must keep to that numbering.
    core.src = static_cast<uint8_t>(t.SrcBlend);
    core.dst = static_cast<uint8_t>(t.DestBlend);
    core.op = static_cast<uint8_t>(t.BlendOp);
    core.srcAlpha = static_cast<uint8_t>(t.SrcBlendAlpha);
    core.dstAlpha = static_cast<uint8_t>(t.DestBlendAlpha);
    core.opAlpha = static_cast<uint8_t>(t.BlendOpAlpha);
    // Only the low four bits, one per colour channel, have a meaning in the mask.
    core.writeMask = t.RenderTargetWriteMask & 0xF;
    gpu::BlendState* state = nullptr;
    const HRESULT result = gpu->CreateBlendState(core, &state);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new ID3D11BlendState(this);
    made->object = state;
    made->desc = *desc;
    return Give(made, out);
}

HRESULT ID3D11Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out) {
    if (!out || !desc) return E_INVALIDARG;
    *out = nullptr;
    if (desc->StencilEnable) return E_INVALIDARG;  // no stencil in the GPU core
    gpu::DepthDesc core;
    core.enable = desc->DepthEnable;
    // The write mask is an all-or-nothing number in Direct3D 11, so any non-zero value turns depth
    // writes on.
    core.write = desc->DepthWriteMask != 0;
    core.func = static_cast<uint8_t>(desc->DepthFunc);
    gpu::DepthState* state = nullptr;
    const HRESULT result = gpu->CreateDepthState(core, &state);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new ID3D11DepthStencilState(this);
    made->object = state;
    made->desc = *desc;
    return Give(made, out);
}

HRESULT ID3D11Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
    if (!out || !desc) return E_INVALIDARG;
    *out = nullptr;
    // Bias clamp, depth clip, multisample and line antialiasing are not passed to the core; they
    // survive only in the description kept with the state.
    gpu::RasterDesc core;
    core.fill = static_cast<uint8_t>(desc->FillMode);
    core.cull = static_cast<uint8_t>(desc->CullMode);
    core.frontCounterClockwise = desc->FrontCounterClockwise;
    core.depthBias = desc->DepthBias;
    core.slopeBias = desc->SlopeScaledDepthBias;
    core.scissor = desc->ScissorEnable;
    gpu::RasterState* state = nullptr;
    const HRESULT result = gpu->CreateRasterState(core, &state);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new ID3D11RasterizerState(this);
    made->object = state;
    made->desc = *desc;
    return Give(made, out);
}

HRESULT ID3D11Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
    if (!out || !desc) return E_INVALIDARG;
    *out = nullptr;
    gpu::SamplerDesc core;
    // The filter is a bit field, decoded here rather than matched value by value. 0x15 gives
    // linear min, mag and mip, and 0x14 gives linear min and mag with point mip.
    const UINT filter = desc->Filter;
    // Tested first because Direct3D's anisotropic value, 0x55, also has the three linear bits set
    // and would otherwise come out as plain trilinear.
    if (filter & 0x40) {  // anisotropic
        core.minFilter = core.magFilter = gpu::Filter::Anisotropic;
        core.mipFilter = gpu::MipFilter::Linear;
    } else {
        core.minFilter = filter & 0x10 ? gpu::Filter::Linear : gpu::Filter::Point;
        core.magFilter = filter & 0x04 ? gpu::Filter::Linear : gpu::Filter::Point;
        core.mipFilter = filter & 0x01 ? gpu::MipFilter::Linear : gpu::MipFilter::Point;
    }
    core.addressU = static_cast<uint8_t>(desc->AddressU);
    core.addressV = static_cast<uint8_t>(desc->AddressV);
    core.addressW = static_cast<uint8_t>(desc->AddressW);
    // Zero is raised to 1, so the core always gets at least 1, even for filters that are not
    // anisotropic.
    core.maxAnisotropy = static_cast<int>(desc->MaxAnisotropy < 1 ? 1 : desc->MaxAnisotropy);
    core.lodBias = desc->MipLODBias;
    core.minLod = desc->MinLOD;
    core.maxLod = desc->MaxLOD;
    // Direct3D numbers its comparison functions from 1, which leaves 0 free to mean "no
    // comparison". ComparisonFunc is ignored unless bit 0x80 is set.
    core.compareFunc = filter & 0x80 ? static_cast<uint8_t>(desc->ComparisonFunc) : 0;
    // The size comes from the core's field, which must therefore be no larger than the four floats
    // of BorderColor.
    std::memcpy(core.border, desc->BorderColor, sizeof core.border);
    gpu::Sampler* sampler = nullptr;
    const HRESULT result = gpu->CreateSampler(core, &sampler);
    if (result != S_OK) return result < 0 ? result : E_FAIL;
    auto* made = new ID3D11SamplerState(this);
    made->object = sampler;
    made->desc = *desc;
    return Give(made, out);
}

// Translates the core's capability bits into Direct3D's. *support is zeroed first and stays 0 on
// both E_FAIL paths: an unknown format, and a known one the core can do nothing with.
HRESULT ID3D11Device::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    if (!support) return E_INVALIDARG;
    *support = 0;
    gpu::Format core = D3D11_CoreFormat(format, 0);
    // The query carries no bind flags, and without them the typeless formats map to Unknown. Depth
    // is their one use here, so they are looked up as depth.
    if (format == DXGI_FORMAT_R24G8_TYPELESS || format == DXGI_FORMAT_R32_TYPELESS)
        core = D3D11_CoreFormat(format, D3D11_BIND_DEPTH_STENCIL);
    if (core == gpu::Format::Unknown) return E_FAIL;
    const uint32_t bits = gpu->FormatSupport(core);
    const bool depth = gpu::Format_Info(core).depth;
    UINT out = 0;
    if (bits & gpu::FORMAT_TEXTURE) out |= D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_MIP;
    // A depth format the core can render to is reported through the depth-stencil bit below and
    // not as a colour target.
    if ((bits & gpu::FORMAT_RENDER_TARGET) && !depth) out |= D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    if (bits & gpu::FORMAT_DEPTH_STENCIL) out |= D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
    if (bits & gpu::FORMAT_MULTISAMPLE) out |= D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
    if (!out) return E_FAIL;
    *support = out;
    return S_OK;
}

HRESULT ID3D11Device::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) {
    if (!levels) return E_INVALIDARG;
    *levels = 0;
    // The depth flag lets the typeless depth formats through and changes nothing for the others.
    const gpu::Format core = D3D11_CoreFormat(format, D3D11_BIND_DEPTH_STENCIL);
    if (core == gpu::Format::Unknown || sampleCount < 1 || sampleCount > 32) return E_INVALIDARG;
    // The count must be met exactly: if 3 samples are asked for and the core's fit is 4, *levels
    // stays 0. That still returns S_OK, so callers must look at *levels. One sample needs no
    // question to the core.
    if (sampleCount == 1 || gpu->FitSamples(core, static_cast<int>(sampleCount)) == static_cast<int>(sampleCount))
        *levels = 1;
    return S_OK;
}

}  // namespace win
