// DXGI's factory, adapters and outputs; the swap chain's creation is the Direct3D 11 front's.
#include "Platform/Dxgi/Dxgi.h"

#include "Platform/Direct3D11/Direct3D11.h"

#include <SDL.h>

#include <chrono>
#include <thread>

namespace win {

// {7B7166EC-21C7-44AE-B21A-C9AE321AE369}
const IID IID_IDXGIFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
// {54EC77FA-1377-44E6-8C32-88FD5F44C84C}
const IID IID_IDXGIDevice = {0x54EC77FA, 0x1377, 0x44E6, {0x8C, 0x32, 0x88, 0xFD, 0x5F, 0x44, 0xC8, 0x4C}};
// {77DB970F-6276-48BA-BA28-070143B4392C}
const IID IID_IDXGIDevice1 = {0x77DB970F, 0x6276, 0x48BA, {0xBA, 0x28, 0x07, 0x01, 0x43, 0xB4, 0x39, 0x2C}};

// The names are string literals, so the pointer stays valid for the life of the process and nobody
// frees it. A value outside the list gives the unknown name and its number is lost; a format added
// to the header's constants needs its own case here to be named.
const char16_t* DxgiFormat_Name(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT: return u"DXGI_FORMAT_R32G32B32A32_FLOAT";
        case DXGI_FORMAT_R32G32B32_FLOAT: return u"DXGI_FORMAT_R32G32B32_FLOAT";
        case DXGI_FORMAT_R16G16B16A16_FLOAT: return u"DXGI_FORMAT_R16G16B16A16_FLOAT";
        case DXGI_FORMAT_R16G16B16A16_UNORM: return u"DXGI_FORMAT_R16G16B16A16_UNORM";
        case DXGI_FORMAT_R32G32_FLOAT: return u"DXGI_FORMAT_R32G32_FLOAT";
        case DXGI_FORMAT_R16G16_FLOAT: return u"DXGI_FORMAT_R16G16_FLOAT";
        case DXGI_FORMAT_R16G16_UNORM: return u"DXGI_FORMAT_R16G16_UNORM";
        case DXGI_FORMAT_R32_TYPELESS: return u"DXGI_FORMAT_R32_TYPELESS";
        case DXGI_FORMAT_D32_FLOAT: return u"DXGI_FORMAT_D32_FLOAT";
        case DXGI_FORMAT_R32_FLOAT: return u"DXGI_FORMAT_R32_FLOAT";
        case DXGI_FORMAT_R32_UINT: return u"DXGI_FORMAT_R32_UINT";
        case DXGI_FORMAT_R24G8_TYPELESS: return u"DXGI_FORMAT_R24G8_TYPELESS";
        case DXGI_FORMAT_D24_UNORM_S8_UINT: return u"DXGI_FORMAT_D24_UNORM_S8_UINT";
        case DXGI_FORMAT_R8G8B8A8_UNORM: return u"DXGI_FORMAT_R8G8B8A8_UNORM";
        case DXGI_FORMAT_R8G8_UNORM: return u"DXGI_FORMAT_R8G8_UNORM";
        case DXGI_FORMAT_R16_FLOAT: return u"DXGI_FORMAT_R16_FLOAT";
        case DXGI_FORMAT_D16_UNORM: return u"DXGI_FORMAT_D16_UNORM";
        case DXGI_FORMAT_R16_UNORM: return u"DXGI_FORMAT_R16_UNORM";
        case DXGI_FORMAT_R16_UINT: return u"DXGI_FORMAT_R16_UINT";
        case DXGI_FORMAT_R8_UNORM: return u"DXGI_FORMAT_R8_UNORM";
        case DXGI_FORMAT_BC1_UNORM: return u"DXGI_FORMAT_BC1_UNORM";
        case DXGI_FORMAT_BC2_UNORM: return u"DXGI_FORMAT_BC2_UNORM";
        case DXGI_FORMAT_BC3_UNORM: return u"DXGI_FORMAT_BC3_UNORM";
        case DXGI_FORMAT_B5G6R5_UNORM: return u"DXGI_FORMAT_B5G6R5_UNORM";
        case DXGI_FORMAT_B5G5R5A1_UNORM: return u"DXGI_FORMAT_B5G5R5A1_UNORM";
        case DXGI_FORMAT_B8G8R8A8_UNORM: return u"DXGI_FORMAT_B8G8R8A8_UNORM";
        case DXGI_FORMAT_B8G8R8X8_UNORM: return u"DXGI_FORMAT_B8G8R8X8_UNORM";
        case DXGI_FORMAT_B4G4R4A4_UNORM: return u"DXGI_FORMAT_B4G4R4A4_UNORM";
        default: return u"DXGI_FORMAT_UNKNOWN";
    }
}

namespace {
// The shared QueryInterface of the output, adapter and factory: it answers only to IUnknown and to
// the one interface passed as `own`. The result slot is cleared before the test, so a refused
// query leaves null rather than a stale pointer.
template <class T>
HRESULT QueryOwn(T* self, REFIID iid, const IID& own, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == own)) return E_NOINTERFACE;
    // The pointer handed out is a new reference that the caller must release, so the count goes up
    // before it leaves.
    self->AddRef();
    *object = self;
    return S_OK;
}
// {2411E7E1-12AC-4CCF-BD14-9798E8534DC0}, {AE02EEDB-C735-4690-8D52-5A8DC20213AA}
const IID kIidAdapter = {0x2411E7E1, 0x12AC, 0x4CCF, {0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0}};
const IID kIidOutput = {0xAE02EEDB, 0xC735, 0x4690, {0x8D, 0x52, 0x5A, 0x8D, 0xC2, 0x02, 0x13, 0xAA}};

// Widens byte by byte into a fixed field, cutting at units - 1 so that the terminator fits: with
// 32 units at most 31 characters are kept. A null source gives an empty name; `units` must be at
// least 1, since the terminator is written in every case.
void CopyName(char16_t* out, size_t units, const char* ascii) {
    size_t i = 0;
    // The cast through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (; ascii && ascii[i] && i + 1 < units; ++i) out[i] = static_cast<unsigned char>(ascii[i]);
    out[i] = 0;
}
}  // namespace

// Returns the set-up's outputs when it has some, otherwise one entry for each SDL display whose
// bounds can be read. `refreshRates` may be null; when given, it is overwritten and stays parallel
// to the result, which EnumOutputs relies on when it uses one index for both.
std::vector<DXGI_OUTPUT_DESC> Dxgi_EnumerateOutputs(std::vector<int>* refreshRates) {
    std::vector<DXGI_OUTPUT_DESC> outputs = test::Direct3D11_Setup().outputs;
    // Set-up outputs all run at 60 Hz. With no such outputs this empties the caller's vector,
    // ready for the push_back calls below.
    if (refreshRates) refreshRates->assign(outputs.size(), 60);
    if (!outputs.empty()) return outputs;
    // Without SDL's video subsystem there are no displays to ask about, and the result is an empty
    // list. An error from SDL is a negative count, which the loop treats the same way.
    const int count = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : 0;
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        // A skipped display adds neither an output nor a rate, so the two lists stay in step. The
        // device name still uses SDL's index: if display 0 fails, the first entry is DISPLAY2.
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        DXGI_OUTPUT_DESC desc{};
        char name[32];
        SDL_snprintf(name, sizeof name, "\\\\.\\DISPLAY%d", i + 1);
        CopyName(desc.DeviceName, 32, name);
        // SDL gives a size, the RECT wants edges, with right and bottom exclusive: a 1920x1080
        // display at (1920, 0) becomes {1920, 0, 3840, 1080}.
        desc.DesktopCoordinates = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        desc.AttachedToDesktop = TRUE;
        outputs.push_back(desc);
        SDL_DisplayMode mode{};
        // SDL reports a rate of 0 when it does not know it; that and a failed query both fall back
        // to 60.
        if (refreshRates) refreshRates->push_back(SDL_GetCurrentDisplayMode(i, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60);
    }
    return outputs;
}

HRESULT IDXGIOutput::QueryInterface(REFIID iid, void** object) { return QueryOwn(this, iid, kIidOutput, object); }

HRESULT IDXGIOutput::GetDesc(DXGI_OUTPUT_DESC* out) {
    if (!out) return E_INVALIDARG;
    *out = desc;
    return S_OK;
}

HRESULT IDXGIOutput::WaitForVBlank() {
    // The next tick of the refresh period, counted from the steady clock's origin.
    using namespace std::chrono;
    // A rate of zero or less would break the division below, so it counts as 60 too.
    const int rate = refreshRate > 0 ? refreshRate : 60;
    const auto period = nanoseconds(1'000'000'000 / rate);
    const auto now = steady_clock::now().time_since_epoch();
    // The remainder is how far the current period has run, so the sleep is more than zero and at
    // most one period. At 60 Hz the period is 16,666,666 ns; 10,000,000 ns into it, the wait is
    // 6,666,666 ns.
    std::this_thread::sleep_for(period - now % period);
    return S_OK;
}

HRESULT IDXGIAdapter::QueryInterface(REFIID iid, void** object) { return QueryOwn(this, iid, kIidAdapter, object); }

HRESULT IDXGIAdapter::GetDesc(DXGI_ADAPTER_DESC* out) {
    if (!out) return E_INVALIDARG;
    *out = desc;
    return S_OK;
}

// Callers count `index` up from 0 until DXGI_ERROR_NOT_FOUND. The displays are read afresh on each
// call, so an index can mean another display if the set changes in between. The output returned is
// a snapshot, and its first reference belongs to the caller.
HRESULT IDXGIAdapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (!output) return E_INVALIDARG;
    *output = nullptr;
    std::vector<int> rates;
    const std::vector<DXGI_OUTPUT_DESC> outputs = Dxgi_EnumerateOutputs(&rates);
    if (index >= outputs.size()) return DXGI_ERROR_NOT_FOUND;
    auto* made = new IDXGIOutput();
    made->desc = outputs[index];
    made->refreshRate = rates[index];
    *output = made;
    return S_OK;
}

HRESULT IDXGIFactory::QueryInterface(REFIID iid, void** object) { return QueryOwn(this, iid, IID_IDXGIFactory, object); }

HRESULT IDXGIFactory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    if (!adapter) return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    const test::Direct3D11Setup& setup = test::Direct3D11_Setup();
    if (static_cast<int>(index) >= setup.adapters) return DXGI_ERROR_NOT_FOUND;
    auto* made = new IDXGIAdapter();
    // The name comes from the scripted renderer while recording and is a fixed text otherwise.
    const std::string name = setup.recording ? setup.script.caps.renderer : std::string("OpenGL 3.3 core");
    CopyName(made->desc.Description, 128, name.c_str());
    // The index doubles as the device id, which keeps several adapters of one set-up
    // distinguishable though they share a name.
    made->desc.DeviceId = index;
    *adapter = made;
    return S_OK;
}

HRESULT IDXGIFactory::CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
    return D3D11_CreateSwapChain(device, desc, swapChain);
}

HRESULT IDXGIFactory::MakeWindowAssociation(HWND__*, UINT flags) {
    // Our windows take no DXGI key handling of their own, which is what both flags ask for.
    return flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | 4u) ? DXGI_ERROR_INVALID_CALL : S_OK;
}

// Accepts the factory's own interface id alone, not even IUnknown. The new object starts with a
// count of 1, which is the caller's reference, so there is no AddRef here.
HRESULT CreateDXGIFactory(REFIID iid, void** factory) {
    if (!factory) return DXGI_ERROR_INVALID_CALL;
    *factory = nullptr;
    if (!(iid == IID_IDXGIFactory)) return E_NOINTERFACE;
    *factory = new IDXGIFactory();
    return S_OK;
}

}  // namespace win
