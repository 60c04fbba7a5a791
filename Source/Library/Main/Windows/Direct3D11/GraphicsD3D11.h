// The Direct3D 11 renderer's device globals, adapter records, format table and swap-chain slots,
// with its start-up, device set-up, swap chains and teardown.
#pragma once

#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

constexpr int D3D11_MAX_ADAPTERS = 16;
constexpr int D3D11_MAX_OUTPUTS = 32;
struct D3D11_ADAPTER_INFO {
    win::DXGI_ADAPTER_DESC desc;
    int outputCount;
    win::DXGI_OUTPUT_DESC outputs[D3D11_MAX_OUTPUTS];
};
extern D3D11_ADAPTER_INFO g_D3D11Adapters[D3D11_MAX_ADAPTERS];
extern int g_D3D11AdapterCount;
extern int g_D3D11AdaptersEnumerated;
// The output of adapter 0 whose desktop rectangle full screen uses (clamped to the recorded ones).
extern int g_D3D11FullScreenOutput;

// The DXGI formats chosen by the set-up (0: none).
struct D3D11_FORMAT_TABLE {
    win::DXGI_FORMAT screen;
    win::DXGI_FORMAT texture[36];  // by GRAPH_FORMAT_NUMBER
    win::DXGI_FORMAT screenTarget;
    win::DXGI_FORMAT mask;
    win::DXGI_FORMAT depthTexture[3];  // 16, 24, 32 bits
    win::DXGI_FORMAT depthView[3];
};
extern D3D11_FORMAT_TABLE g_D3D11Formats;

constexpr int D3D11_SWAPCHAIN_SLOTS = 256;
struct D3D11_SWAPCHAIN_ENTRY {
    int used;
    win::IDXGISwapChain* swapChain;
    win::DXGI_SWAP_CHAIN_DESC desc;
    win::IDXGIOutput* output;
    win::ID3D11Texture2D* buffer;
    win::D3D11_TEXTURE2D_DESC bufferDesc;
    win::ID3D11ShaderResourceView* shaderView;
    win::ID3D11RenderTargetView* targetView;
};
extern D3D11_SWAPCHAIN_ENTRY g_D3D11SwapChains[D3D11_SWAPCHAIN_SLOTS];
extern int g_D3D11SwapChainCount;

// Libraries, factory and device: 0 or -1 (releases and unloads give 0).
int D3D11Api_LoadLibrary();
int D3D11Api_UnloadLibrary();
int DXGIApi_LoadLibrary();
int DXGIApi_UnloadLibrary();
int DXGIApi_CreateFactory();
int D3D11Api_CreateDevice();
int D3D11Api_ReleaseDevice();

// Fills the adapter records once per run; 0 or -1.
int Graphics_D3D11_Adapters_Enumerate();
// The capability values of a feature level; -1 for a level not in the table.
int Graphics_D3D11_ApplyCapabilities(int level);
// The DXGI format of every engine format, logged; -1 without R8G8B8A8 textures.
int Graphics_D3D11_ChooseFormats();
int Graphics_D3D11_SetupDevice();

// The swap chain of a window: its slot 0..255 (an open one is returned as it is), or -1.
int Graphics_D3D11_SwapChain_Open(win::HWND window, int mainScreen);
int Graphics_D3D11_SwapChain_GetBufferViews(int slot);
// By window when one is given, else by slot; 0 or -1.
int Graphics_D3D11_SwapChain_Close(win::HWND window, int slot);

// Standing objects of the drawing that the start-up makes (the depth buffer is in
// Direct3D11/Texture.h, the sub back buffer and the simple transfer in Direct3D11/Present.h).
int Graphics_D3D11_Shaders_CreateBase();
int Graphics_D3D11_InputLayouts_Create();
int Graphics_D3D11_StandardVertexBuffer_Create();

// The whole start-up; 0 or -1 (a failure tears down what was made).
int Graphics_D3D11_Startup_CreateObjects();
// Releases every device object, unloads both libraries and logs the live-object dump; 0.
int Graphics_D3D11_Shutdown_ReleaseObjects();

}  // namespace Kovra
