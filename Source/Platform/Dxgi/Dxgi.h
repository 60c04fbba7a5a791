// DXGI of "dxgi.dll": the factory, its adapters and their outputs, the swap chains of windows
// and the device's DXGI interface, with DXGI's numbers for formats and results. Swap chains stand
// on the GPU core (Platform/Gpu) through the Direct3D 11 device they are made for; the adapter is
// the one GPU of the process and its outputs are SDL's displays.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <vector>

namespace win {

struct HWND__;
struct ID3D11Device;
struct ID3D11Texture2D;

constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005);

// DXGI_FORMAT values in use.
using DXGI_FORMAT = UINT;
constexpr DXGI_FORMAT DXGI_FORMAT_UNKNOWN = 0, DXGI_FORMAT_R32G32B32A32_FLOAT = 2, DXGI_FORMAT_R32G32B32_FLOAT = 6,
                      DXGI_FORMAT_R16G16B16A16_FLOAT = 10, DXGI_FORMAT_R16G16B16A16_UNORM = 11,
                      DXGI_FORMAT_R32G32_FLOAT = 16, DXGI_FORMAT_R16G16_FLOAT = 34, DXGI_FORMAT_R16G16_UNORM = 35,
                      DXGI_FORMAT_R32_TYPELESS = 39, DXGI_FORMAT_D32_FLOAT = 40, DXGI_FORMAT_R32_FLOAT = 41,
                      DXGI_FORMAT_R32_UINT = 42, DXGI_FORMAT_R24G8_TYPELESS = 44, DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
                      DXGI_FORMAT_R8G8B8A8_UNORM = 28, DXGI_FORMAT_R8G8_UNORM = 49, DXGI_FORMAT_R16_FLOAT = 54,
                      DXGI_FORMAT_D16_UNORM = 55, DXGI_FORMAT_R16_UNORM = 56, DXGI_FORMAT_R16_UINT = 57,
                      DXGI_FORMAT_R8_UNORM = 61, DXGI_FORMAT_BC1_UNORM = 71, DXGI_FORMAT_BC2_UNORM = 74,
                      DXGI_FORMAT_BC3_UNORM = 77, DXGI_FORMAT_B5G6R5_UNORM = 85, DXGI_FORMAT_B5G5R5A1_UNORM = 86,
                      DXGI_FORMAT_B8G8R8A8_UNORM = 87, DXGI_FORMAT_B8G8R8X8_UNORM = 88,
                      DXGI_FORMAT_B4G4R4A4_UNORM = 115;
// The "DXGI_FORMAT_..." name of a format, or "DXGI_FORMAT_UNKNOWN".
const char16_t* DxgiFormat_Name(DXGI_FORMAT format);

struct DXGI_RATIONAL {
    UINT Numerator, Denominator;
};
struct DXGI_MODE_DESC {
    UINT Width, Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    UINT ScanlineOrdering, Scaling;
};
struct DXGI_SAMPLE_DESC {
    UINT Count, Quality;
};
constexpr UINT DXGI_USAGE_SHADER_INPUT = 0x10, DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr UINT DXGI_SWAP_EFFECT_DISCARD = 0;
constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2;
constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 1, DXGI_MWA_NO_ALT_ENTER = 2;
struct DXGI_SWAP_CHAIN_DESC {
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    UINT BufferUsage;
    UINT BufferCount;
    HWND__* OutputWindow;
    BOOL Windowed;
    UINT SwapEffect;
    UINT Flags;
};
struct DXGI_ADAPTER_DESC {
    char16_t Description[128];
    UINT VendorId, DeviceId, SubSysId, Revision;
    SIZE_T DedicatedVideoMemory, DedicatedSystemMemory, SharedSystemMemory;
    uint32_t AdapterLuidLow;
    int32_t AdapterLuidHigh;
};
struct DXGI_OUTPUT_DESC {
    char16_t DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    UINT Rotation;
    void* Monitor;
};

extern const IID IID_IDXGIFactory;
extern const IID IID_IDXGIDevice;
extern const IID IID_IDXGIDevice1;

// A counted object of this layer: AddRef, Release, and QueryInterface for its own interface.
class DxgiObject : public IUnknown {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

protected:
    virtual ~DxgiObject() = default;

private:
    ULONG refs_ = 1;
};

struct IDXGIOutput final : DxgiObject {
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc);
    // Waits until the display's next refresh (paced by its refresh rate).
    HRESULT WaitForVBlank();

    DXGI_OUTPUT_DESC desc{};
    int refreshRate = 60;
};

struct IDXGIAdapter final : DxgiObject {
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc);
    HRESULT EnumOutputs(UINT index, IDXGIOutput** output);

    DXGI_ADAPTER_DESC desc{};
};

struct IDXGISwapChain;

struct IDXGIFactory final : DxgiObject {
    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter);
    // `device` is the Direct3D 11 device (ID3D11Device) the buffers belong to.
    HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain);
    HRESULT MakeWindowAssociation(HWND__* window, UINT flags);
};

HRESULT CreateDXGIFactory(REFIID iid, void** factory);

// The outputs a new factory's adapter reports, from SDL's displays (or the test set-up).
std::vector<DXGI_OUTPUT_DESC> Dxgi_EnumerateOutputs(std::vector<int>* refreshRates);

}  // namespace win
