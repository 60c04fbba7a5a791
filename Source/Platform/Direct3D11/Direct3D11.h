// Direct3D 11 of "d3d11.dll" over the GPU core (Platform/Gpu): the device, its immediate
// context, 2D textures, buffers, the three view kinds, shaders, input layouts and the four state
// objects, with Direct3D 11's numbers for enums and results; also DXGI's swap chain and the
// device's DXGI interface, which need the device's insides.
//
// The device is the GPU core's OpenGL device on the window that has the focus when it is made (a
// GL context needs a window; the engine makes its device for its main window, which is shown and
// focused by then), or, under the test set-up below, a device of the core's recording back end.
// The feature level reported is 11_0: the core's GL 3.3 with its extensions offers what 11_0
// needs of this renderer. Quality levels: GL has none, so a supported sample count has one.
#pragma once

#include "Platform/Dxgi/Dxgi.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Gpu/Recording.h"

#include <vector>

namespace win {

constexpr UINT D3D11_SDK_VERSION = 7;
constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;
constexpr UINT D3D_DRIVER_TYPE_UNKNOWN = 0, D3D_DRIVER_TYPE_HARDWARE = 1;
constexpr UINT D3D_FEATURE_LEVEL_9_1 = 0x9100, D3D_FEATURE_LEVEL_9_2 = 0x9200, D3D_FEATURE_LEVEL_9_3 = 0x9300,
               D3D_FEATURE_LEVEL_10_0 = 0xA000, D3D_FEATURE_LEVEL_10_1 = 0xA100, D3D_FEATURE_LEVEL_11_0 = 0xB000,
               D3D_FEATURE_LEVEL_11_1 = 0xB100;

// CheckFormatSupport bits.
constexpr UINT D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20, D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80,
               D3D11_FORMAT_SUPPORT_MIP = 0x100, D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
               D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000, D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000;

constexpr UINT D3D11_USAGE_DEFAULT = 0, D3D11_USAGE_IMMUTABLE = 1, D3D11_USAGE_DYNAMIC = 2, D3D11_USAGE_STAGING = 3;
constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1, D3D11_BIND_INDEX_BUFFER = 0x2, D3D11_BIND_CONSTANT_BUFFER = 0x4,
               D3D11_BIND_SHADER_RESOURCE = 0x8, D3D11_BIND_RENDER_TARGET = 0x20, D3D11_BIND_DEPTH_STENCIL = 0x40;
constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000, D3D11_CPU_ACCESS_READ = 0x20000;
constexpr UINT D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4;
constexpr UINT D3D11_MAP_READ = 1;
constexpr UINT D3D11_CLEAR_DEPTH = 1, D3D11_CLEAR_STENCIL = 2;

struct D3D11_TEXTURE2D_DESC {
    UINT Width, Height, MipLevels, ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT Usage, BindFlags, CPUAccessFlags, MiscFlags;
};
struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch, SysMemSlicePitch;
};
struct D3D11_BUFFER_DESC {
    UINT ByteWidth, Usage, BindFlags, CPUAccessFlags, MiscFlags, StructureByteStride;
};
struct D3D11_BOX {
    UINT left, top, front, right, bottom, back;
};
struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch, DepthPitch;
};
struct D3D11_VIEWPORT {
    float TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};
using D3D11_RECT = RECT;

// View dimensions.
constexpr UINT D3D11_SRV_DIMENSION_TEXTURE2D = 4, D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
               D3D11_SRV_DIMENSION_TEXTURECUBE = 9;
constexpr UINT D3D11_RTV_DIMENSION_TEXTURE2D = 4, D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
               D3D11_RTV_DIMENSION_TEXTURE2DMS = 6;
constexpr UINT D3D11_DSV_DIMENSION_TEXTURE2D = 3, D3D11_DSV_DIMENSION_TEXTURE2DMS = 5;
// The view descriptions, with the members of the dimensions in use side by side.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    UINT ViewDimension;
    UINT MostDetailedMip, MipLevels;
};
struct D3D11_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    UINT ViewDimension;
    UINT MipSlice, FirstArraySlice, ArraySize;
};
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
    DXGI_FORMAT Format;
    UINT ViewDimension;
    UINT Flags;
    UINT MipSlice;
};

struct D3D11_INPUT_ELEMENT_DESC {
    const char* SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot, AlignedByteOffset, InputSlotClass, InstanceDataStepRate;
};

struct D3D11_RENDER_TARGET_BLEND_DESC {
    BOOL BlendEnable;
    UINT SrcBlend, DestBlend, BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    uint8_t RenderTargetWriteMask;
};
struct D3D11_BLEND_DESC {
    BOOL AlphaToCoverageEnable, IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
struct D3D11_DEPTH_STENCILOP_DESC {
    UINT StencilFailOp, StencilDepthFailOp, StencilPassOp, StencilFunc;
};
struct D3D11_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    UINT DepthWriteMask;  // 0 ZERO, 1 ALL
    UINT DepthFunc;
    BOOL StencilEnable;
    uint8_t StencilReadMask, StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace, BackFace;
};
struct D3D11_RASTERIZER_DESC {
    UINT FillMode, CullMode;
    BOOL FrontCounterClockwise;
    int DepthBias;
    float DepthBiasClamp, SlopeScaledDepthBias;
    BOOL DepthClipEnable, ScissorEnable, MultisampleEnable, AntialiasedLineEnable;
};
struct D3D11_SAMPLER_DESC {
    UINT Filter;  // D3D11_FILTER: bits 0-1 mip, 2-3 mag, 4-5 min; 0x40 anisotropic; 0x80 comparison
    UINT AddressU, AddressV, AddressW;
    float MipLODBias;
    UINT MaxAnisotropy;
    UINT ComparisonFunc;
    float BorderColor[4];
    float MinLOD, MaxLOD;
};

extern const IID IID_ID3D11Device;
extern const IID IID_ID3D11Texture2D;

struct ID3D11Device;

// A child of a device: it holds a reference on its device while it lives.
class D3D11Child : public DxgiObject {
public:
    ID3D11Device* Device() const { return device_; }
    HRESULT QueryInterface(REFIID iid, void** object) override;

    explicit D3D11Child(ID3D11Device* device);

protected:
    ~D3D11Child() override;

private:
    ID3D11Device* device_;
};

// A resource: a 2D texture or a buffer.
class ID3D11Resource : public D3D11Child {
public:
    gpu::Texture* texture = nullptr;  // 2D textures
    gpu::Buffer* buffer = nullptr;    // buffers
    // Staging textures: the pixels of the last read (Map), in the texture's format.
    std::vector<uint8_t> staging;

    using D3D11Child::D3D11Child;

protected:
    ~ID3D11Resource() override;
};

struct ID3D11Texture2D final : ID3D11Resource {
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) { *desc = this->desc; }
    D3D11_TEXTURE2D_DESC desc{};
    using ID3D11Resource::ID3D11Resource;
};
struct ID3D11Buffer final : ID3D11Resource {
    D3D11_BUFFER_DESC desc{};
    using ID3D11Resource::ID3D11Resource;
};

// A view keeps its resource alive.
class D3D11View : public D3D11Child {
public:
    ID3D11Texture2D* resource = nullptr;
    gpu::TargetView target;  // the texture, face and level it shows

    using D3D11Child::D3D11Child;

protected:
    ~D3D11View() override;
};
struct ID3D11ShaderResourceView final : D3D11View {
    using D3D11View::D3D11View;
};
struct ID3D11RenderTargetView final : D3D11View {
    using D3D11View::D3D11View;
};
struct ID3D11DepthStencilView final : D3D11View {
    using D3D11View::D3D11View;
};

// Shaders, layouts and states: one GPU-core object each.
class D3D11CoreObject : public D3D11Child {
public:
    gpu::Object* object = nullptr;

    using D3D11Child::D3D11Child;

protected:
    ~D3D11CoreObject() override;
};
struct ID3D11VertexShader final : D3D11CoreObject {
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11PixelShader final : D3D11CoreObject {
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11InputLayout final : D3D11CoreObject {
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11BlendState final : D3D11CoreObject {
    D3D11_BLEND_DESC desc{};
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11DepthStencilState final : D3D11CoreObject {
    D3D11_DEPTH_STENCIL_DESC desc{};
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11RasterizerState final : D3D11CoreObject {
    D3D11_RASTERIZER_DESC desc{};
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11SamplerState final : D3D11CoreObject {
    D3D11_SAMPLER_DESC desc{};
    using D3D11CoreObject::D3D11CoreObject;
};
struct ID3D11ClassInstance;
struct ID3D11ClassLinkage;

// The immediate context. Its references are its device's.
struct ID3D11DeviceContext final : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void ClearState();
    void Flush();
    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, uint8_t stencil);
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const float rgba[4]);
    // Direct3D 11.1's ClearView (ID3D11DeviceContext1): the rectangles of a render-target view set
    // to the colour, each clipped to the view (null: the whole view). Beyond Direct3D 11.1, which
    // takes no depth-stencil view here, a depth-stencil view's depth in them is set to color[0].
    void ClearView(D3D11View* view, const float color[4], const D3D11_RECT* rects, UINT count);
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source);
    void Draw(UINT vertexCount, UINT startVertex);
    void DrawIndexed(UINT indexCount, UINT startIndex, int baseVertex);
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
    void IASetInputLayout(ID3D11InputLayout* layout);
    void IASetPrimitiveTopology(UINT topology);
    void IASetVertexBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets);
    // Reads a staging texture's subresource 0 (the texture must have CPU read access).
    HRESULT Map(ID3D11Resource* resource, UINT subresource, UINT mapType, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped);
    void OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT sampleMask);
    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef);
    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth);
    void PSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers);
    void PSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers);
    void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count);
    void PSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views);
    void RSSetState(ID3D11RasterizerState* state);
    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports);
    void ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                            UINT sourceSubresource, DXGI_FORMAT format);
    void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                           UINT rowPitch, UINT depthPitch);
    void VSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers);
    void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count);

    ID3D11Device* device = nullptr;
    // Bindings kept at the context, as Direct3D 11 keeps them (GPU-core objects are bound at draw).
    UINT topology = 0;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    float blendFactor[4] = {};
};

// The device's DXGI interface. Its references are its device's.
struct IDXGIDevice1 final : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetMaximumFrameLatency(UINT latency);
    HRESULT GetMaximumFrameLatency(UINT* latency);

    ID3D11Device* device = nullptr;
    UINT frameLatency = 3;
};

struct ID3D11Device final : DxgiObject {
    HRESULT QueryInterface(REFIID iid, void** object) override;

    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture2D** texture);
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial, ID3D11Buffer** buffer);
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view);
    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view);
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view);
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T length,
                              ID3D11InputLayout** layout);
    HRESULT CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage,
                               ID3D11VertexShader** shader);
    HRESULT CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader);
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state);
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state);
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state);
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state);
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support);
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels);
    UINT GetFeatureLevel() const { return featureLevel; }

    gpu::Device* gpu = nullptr;
    bool ownsGpu = true;
    UINT featureLevel = 0;
    IDXGISwapChain* windowChain = nullptr;  // the swap chain whose buffer the window backs
    ID3D11DeviceContext context;
    IDXGIDevice1 dxgiDevice;

private:
    friend HRESULT D3D11CreateDevice(IDXGIAdapter*, UINT, HMODULE, UINT, const UINT*, UINT, UINT, ID3D11Device**,
                                     UINT*, ID3D11DeviceContext**);
    ~ID3D11Device() override;
};

// The swap chain of one window: buffer 0 is a texture that can be drawn into and read; Present
// shows it in the window's client area. The device's first swap chain has its buffer backed by
// the window where the GPU core can, so that Present only swaps.
struct IDXGISwapChain final : D3D11Child {
    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc);
    HRESULT GetBuffer(UINT index, REFIID iid, void** buffer);
    HRESULT GetContainingOutput(IDXGIOutput** output);
    HRESULT Present(UINT syncInterval, UINT flags);
    HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags);
    HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target);

    DXGI_SWAP_CHAIN_DESC desc{};
    ID3D11Texture2D* buffer = nullptr;  // buffer 0
    BOOL fullscreen = FALSE;

private:
    friend HRESULT D3D11_CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**);
    using D3D11Child::D3D11Child;
    ~IDXGISwapChain() override;
};

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, UINT driverType, HMODULE software, UINT flags, const UINT* featureLevels,
                          UINT levelCount, UINT sdkVersion, ID3D11Device** device, UINT* featureLevel,
                          ID3D11DeviceContext** context);
// IDXGIFactory::CreateSwapChain's work: `device` must be an ID3D11Device.
HRESULT D3D11_CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain);
// The GPU-core format of a DXGI format (with its bind flags: typeless depth formats are depth
// formats only when bound as depth), or Unknown.
gpu::Format D3D11_CoreFormat(DXGI_FORMAT format, UINT bindFlags);

namespace test {
// What the next factories and devices are made on. `recording`: devices of the GPU core's
// recording back end with `script`; else GL. `featureLevel` is the level the driver offers;
// `adapters` the adapters a factory enumerates, each with `outputs` (empty: SDL's displays);
// `noDxgiDevice1` makes the device refuse its DXGI interface.
struct Direct3D11Setup {
    bool recording = false;
    gpu::RecordingScript script;
    UINT featureLevel = D3D_FEATURE_LEVEL_11_0;
    int adapters = 1;
    std::vector<DXGI_OUTPUT_DESC> outputs;
    bool noDxgiDevice1 = false;
    // A GPU-core device the next devices use instead of one of their own (left alive when they
    // go), so that GL tests share the one context of their process.
    gpu::Device* sharedDevice = nullptr;
};
// Null puts the GL default back.
void Direct3D11_Configure(const Direct3D11Setup* setup);
const Direct3D11Setup& Direct3D11_Setup();
// The GPU-core device of the last device made (null when none lives).
gpu::Device* Direct3D11_LastDevice();
}  // namespace test

}  // namespace win
