// Direct3D 9's formats, object counting and the Direct3D object (adapters, display modes, format
// checks, capabilities and device creation) over the GPU core (see the header for how the pools
// are held). Surfaces and textures, the device's state, and the copies have files of their own.
#include "Platform/Direct3D9/Direct3D9.h"

#include "Platform/Direct3D9/Direct3D9Internal.h"
#include "Platform/Gdi/Gdi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace win {

namespace d3d9 {

// Answers questions about a single adapter, number 0, and creates devices on it. While lastDevice
// is set, questions about formats, samples and capabilities go to that device's core; before then
// they get fixed figures or those of the recording script, so an answer can change once a device
// exists. Both device creation calls check their own arguments and then share MakeDevice, which
// makes or borrows a core device, resolves the presentation parameters and builds the back buffer,
// swap chain and starting states. Setup() is one process-wide record read at the time of each
// call, so changing it also affects Direct3D objects already made.
std::atomic<int> g_live{0};

// Built on first use, so the order in which files initialise their statics does not matter. It is
// returned by reference because MakeDevice counts the failure fields down in place.
test::Direct3D9Setup& Setup() {
    static test::Direct3D9Setup setup;
    return setup;
}

}  // namespace d3d9

using namespace d3d9;

namespace {

// The bits per pixel of a desktop in the format.
DWORD FormatBits(D3DFORMAT format) {
    // Formats not listed count as 32 bits, D3DFMT_UNKNOWN among them, so callers test for UNKNOWN
    // before using the result.
    switch (format) {
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: return 16;
        case D3DFMT_R8G8B8: return 24;
        default: return 32;
    }
}

// One row serves both the name and the core lookup. A format without a row has no core format, and
// the format checks and device creation then refuse it.
struct FormatName {
    D3DFORMAT format;
    const char* name;
    gpu::Format core;
};
// Several formats share a core format: DXT2 and DXT3 are both BC2, because premultiplied alpha
// does not change the block layout, and D24X8 is held as D24S8. The mapping therefore cannot be
// reversed, and a resource has to keep its D3DFORMAT beside its core texture.
const FormatName kFormats[] = {
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", gpu::Format::BGRA8},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", gpu::Format::BGRX8},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", gpu::Format::RGB565},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", gpu::Format::BGR5X1},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", gpu::Format::BGR5A1},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", gpu::Format::BGRA4},
    {D3DFMT_G16R16, "D3DFMT_G16R16", gpu::Format::RG16},
    {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16", gpu::Format::RGBA16},
    {D3DFMT_L8, "D3DFMT_L8", gpu::Format::L8},
    {D3DFMT_A8L8, "D3DFMT_A8L8", gpu::Format::L8A8},
    {D3DFMT_L16, "D3DFMT_L16", gpu::Format::L16},
    {D3DFMT_R16F, "D3DFMT_R16F", gpu::Format::R16F},
    {D3DFMT_G16R16F, "D3DFMT_G16R16F", gpu::Format::RG16F},
    {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", gpu::Format::RGBA16F},
    {D3DFMT_R32F, "D3DFMT_R32F", gpu::Format::R32F},
    {D3DFMT_G32R32F, "D3DFMT_G32R32F", gpu::Format::RG32F},
    {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", gpu::Format::RGBA32F},
    {D3DFMT_DXT1, "D3DFMT_DXT1", gpu::Format::BC1},
    {D3DFMT_DXT2, "D3DFMT_DXT2", gpu::Format::BC2},
    {D3DFMT_DXT3, "D3DFMT_DXT3", gpu::Format::BC2},
    {D3DFMT_DXT4, "D3DFMT_DXT4", gpu::Format::BC3},
    {D3DFMT_DXT5, "D3DFMT_DXT5", gpu::Format::BC3},
    {D3DFMT_D16, "D3DFMT_D16", gpu::Format::D16},
    {D3DFMT_D24X8, "D3DFMT_D24X8", gpu::Format::D24S8},
    {D3DFMT_D24S8, "D3DFMT_D24S8", gpu::Format::D24S8},
    {D3DFMT_D32, "D3DFMT_D32", gpu::Format::D32F},
};

// What the adapter supports of a core format before a device exists: what the GL 3.3 core
// guarantees, or the recording script.
uint32_t StaticSupport(gpu::Format format) {
    // The script's table is indexed by the numeric value of gpu::Format, so the two must keep the
    // same order.
    if (Setup().recording) return Setup().script.formatSupport[static_cast<int>(format)];
    const gpu::FormatInfo& info = gpu::Format_Info(format);
    if (info.depth) return gpu::FORMAT_DEPTH_STENCIL | gpu::FORMAT_TEXTURE;
    // S3TC compression is an extension to GL 3.3 core, so nothing is promised for DXT formats yet.
    // Once a device exists, CheckDeviceFormat asks its core instead and may accept them.
    if (info.compressed) return 0;
    return gpu::FORMAT_TEXTURE | gpu::FORMAT_RENDER_TARGET | gpu::FORMAT_MULTISAMPLE;
}

// Four samples is the least that GL 3.3 lets an implementation offer as its maximum.
int StaticMaxSamples() { return Setup().recording ? Setup().script.maxSamples : 4; }

}  // namespace

bool D3DFormat_IsVideo(D3DFORMAT format) {
    // These formats have no row in kFormats, so D3DFormat_CoreFormat gives Unknown for them. Code
    // that accepts video surfaces has to ask here before it treats Unknown as a refusal.
    return format == D3DFMT_YV12 || format == D3DFMT_YUY2 || format == D3DFMT_UYVY;
}

const char* D3DFormat_Name(D3DFORMAT format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "D3DFMT_UNKNOWN";
}

gpu::Format D3DFormat_CoreFormat(D3DFORMAT format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.core;
    return gpu::Format::Unknown;
}

// ---------------------------------------------------------------------------------------------
// Counting

HRESULT D3D9Unknown::QueryInterface(REFIID, void** object) {
    // No interface is handed out, so no reference is added, and the caller's pointer is cleared
    // rather than left stale.
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3D9Unknown::Release() {
    // The count is copied first because refs_ is gone after the delete. Objects start at 1, which
    // is the creator's own reference.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// ---------------------------------------------------------------------------------------------
// Direct3D object

IDirect3D9::~IDirect3D9() { Unmade(); }

HRESULT IDirect3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* out) {
    if (!out || adapter != 0) return D3DERR_INVALIDCALL;
    std::memset(out, 0, sizeof(*out));
    std::strcpy(out->Driver, "kovra-gpu");
    // The description names the live device's renderer, so it may read differently before and
    // after a device is created.
    const std::string renderer =
        lastDevice ? lastDevice->gpu->GetCaps().renderer : (Setup().recording ? "recording" : "OpenGL 3.3");
    // Renderer names have no fixed length; this cuts a long one to 511 characters and its
    // terminator.
    std::snprintf(out->Description, sizeof(out->Description), "%s", renderer.c_str());
    std::strcpy(out->DeviceName, "\\\\.\\DISPLAY1");
    return S_OK;
}

UINT IDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    if (adapter != 0) return 0;
    // The count for R5G6B5 can be set to 0 to play an adapter without 16-bit modes; other formats
    // report one mode.
    if (Setup().recording) return format == D3DFMT_R5G6B5 ? Setup().r5g6b5ModeCount : 1;
    const DWORD bits = format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ? 16 : 32;
    UINT count = 0;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    // Index 0 makes Windows refresh its list of modes, and the call fails past the last one, which
    // ends the loop.
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode); ++i)
        if (mode.dmBitsPerPel == bits) ++count;
    return count;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
    if (!out || adapter != 0) return D3DERR_INVALIDCALL;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    // The call still succeeds when the current settings cannot be read, answering 640x480 at 32
    // bits and 60 Hz, which becomes X8R8G8B8 below unless another 32-bit format is configured.
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        mode.dmBitsPerPel = 32;
        mode.dmDisplayFrequency = 60;
    }
    out->Width = mode.dmPelsWidth;
    out->Height = mode.dmPelsHeight;
    out->RefreshRate = mode.dmDisplayFrequency;
    const D3DFORMAT set = Setup().desktopFormat;
    // A configured format counts only when its depth agrees with the desktop's. X1R5G5B5 is
    // reported on a 16-bit desktop in place of R5G6B5, but on a 32-bit one it is passed over and
    // the answer is X8R8G8B8.
    if (set != D3DFMT_UNKNOWN && FormatBits(set) == mode.dmBitsPerPel) out->Format = set;
    else out->Format = mode.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : mode.dmBitsPerPel == 24 ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8;
    return S_OK;
}

namespace {
BOOL FirstMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
    *reinterpret_cast<HMONITOR*>(data) = monitor;
    // FALSE stops the enumeration, so the first monitor is kept and later ones cannot overwrite
    // it.
    return FALSE;
}
}  // namespace

HMONITOR IDirect3D9::GetAdapterMonitor(UINT adapter) {
    if (adapter != 0) return nullptr;
    HMONITOR monitor = nullptr;
    // The result is ignored because the enumeration also reports FALSE when the callback stops it.
    // A monitor that is still null means none was found.
    EnumDisplayMonitors(nullptr, nullptr, FirstMonitor, reinterpret_cast<LPARAM>(&monitor));
    return monitor;
}

HRESULT IDirect3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                      D3DFORMAT format) {
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    const test::Direct3D9Setup& setup = Setup();
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown) return D3DERR_NOTAVAILABLE;
    // The usage selects both the support bit and the list of refusals. Render target is tested
    // first, so it decides when both usage bits are set; with neither, the format is checked as a
    // texture.
    uint32_t wanted = gpu::FORMAT_TEXTURE;
    const std::vector<D3DFORMAT>* refused = &setup.noTexture;
    if (usage & D3DUSAGE_RENDERTARGET) {
        wanted = gpu::FORMAT_RENDER_TARGET;
        refused = &setup.noRenderTarget;
    } else if (usage & D3DUSAGE_DEPTHSTENCIL) {
        wanted = gpu::FORMAT_DEPTH_STENCIL;
        refused = &setup.noDepthStencil;
    }
    // The configured refusals come before the core's answer, so they hold even for a format the
    // live device supports.
    if (Refused(*refused, format)) return D3DERR_NOTAVAILABLE;
    const uint32_t support = lastDevice ? lastDevice->gpu->FormatSupport(core) : StaticSupport(core);
    return support & wanted ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT targetFormat,
                                           D3DFORMAT depthFormat) {
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    const gpu::Format target = D3DFormat_CoreFormat(targetFormat);
    const gpu::Format depth = D3DFormat_CoreFormat(depthFormat);
    // The formats are judged one by one and not as a pair: both must be known, and the second must
    // be a depth format that is not refused.
    if (target == gpu::Format::Unknown || depth == gpu::Format::Unknown || !gpu::Format_Info(depth).depth ||
        Refused(Setup().noDepthStencil, depthFormat))
        return D3DERR_NOTAVAILABLE;
    return S_OK;
}

HRESULT IDirect3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                               D3DMULTISAMPLE_TYPE multisample, DWORD* qualityLevels) {
    // Cleared before the checks, so a call that fails reports no quality levels.
    if (qualityLevels) *qualityLevels = 0;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || multisample > 16) return D3DERR_INVALIDCALL;
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown) return D3DERR_NOTAVAILABLE;
    // Types 0 and 1 ask for no particular sample count and need no fitting.
    if (multisample >= 2) {
        const int fit = lastDevice ? lastDevice->gpu->FitSamples(core, static_cast<int>(multisample))
                                   : std::min<int>(StaticMaxSamples(), static_cast<int>(multisample));
        // Only an exact fit is accepted. With the limit of 4 used before a device exists, asking
        // for 8 fits 4 and is refused, while asking for 3 fits 3 and passes.
        if (fit != static_cast<int>(multisample)) return D3DERR_NOTAVAILABLE;
    }
    // One level means that 0 is the only valid quality.
    if (qualityLevels) *qualityLevels = 1;
    return S_OK;
}

namespace {
// A null core gives the figures used before a device exists.
void FillCaps(const gpu::Caps* core, D3DCAPS9* caps) {
    std::memset(caps, 0, sizeof(*caps));
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP;
    caps->TextureCaps = 0;  // any size of texture
    caps->StretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    const int size = core ? core->maxTextureSize : 8192;
    caps->MaxTextureWidth = caps->MaxTextureHeight = static_cast<DWORD>(size);
    caps->MaxAnisotropy = static_cast<DWORD>(core ? core->maxAnisotropy : 16);
    caps->MaxTextureBlendStages = 8;
    caps->MaxSimultaneousTextures = 8;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    // The high word marks the shader kind and the low word holds the version, so 0x300 becomes
    // 0xFFFE0300 here and 0xFFFF0300 for pixel shaders. The mask keeps a configured value from
    // changing the mark.
    caps->VertexShaderVersion = 0xFFFE0000u | (Setup().vertexShaderVersion & 0xFFFF);
    caps->PixelShaderVersion = 0xFFFF0000u | (Setup().pixelShaderVersion & 0xFFFF);
    caps->NumSimultaneousRTs = static_cast<DWORD>(std::clamp(core ? core->maxRenderTargets : 4, 1, 8));
}
}  // namespace

HRESULT IDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (!caps || adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    FillCaps(lastDevice ? &lastDevice->gpu->GetCaps() : nullptr, caps);
    return S_OK;
}

HRESULT IDirect3D9::MakeDevice(UINT adapter, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params, bool ex,
                               IDirect3DDevice9** out) {
    *out = nullptr;
    // A back buffer count of 0 passes and is treated as 1 further down. At least one of the three
    // vertex processing flags is required.
    if (adapter != 0 || !params || params->BackBufferCount > 1 ||
        !(behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                       D3DCREATE_MIXED_VERTEXPROCESSING)))
        return D3DERR_INVALIDCALL;
    test::Direct3D9Setup& setup = Setup();
    int& failures = ex ? setup.failCreateDeviceEx : setup.failCreateDevice;
    // Placed after the argument checks, so an invalid call does not use up one of the configured
    // failures.
    if (failures > 0) {
        --failures;
        return D3DERR_NOTAVAILABLE;
    }
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    // Work is done on a copy, and the caller's parameters are written back only on success, with
    // the resolved size, format and count.
    D3DPRESENT_PARAMETERS p = *params;
    // Only windowed devices have missing values filled in. With an 800x600 client area, a request
    // for 0x300 becomes 800x300. A full-screen request must name its size and format or it is
    // refused below.
    if (p.Windowed) {
        RECT client{};
        if (window && GetClientRect(window, &client)) {
            if (p.BackBufferWidth == 0) p.BackBufferWidth = static_cast<UINT>(client.right - client.left);
            if (p.BackBufferHeight == 0) p.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
        }
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) {
            D3DDISPLAYMODE mode;
            GetAdapterDisplayMode(0, &mode);
            p.BackBufferFormat = mode.Format;
        }
    }
    const gpu::Format format = D3DFormat_CoreFormat(p.BackBufferFormat);
    // This follows the filling in, so a window with an empty client area also ends here when no
    // size was given. Multisampled back buffers cannot be lockable, and an automatic depth buffer
    // is refused: the caller makes its own.
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || format == gpu::Format::Unknown ||
        gpu::Format_Info(format).depth || gpu::Format_Info(format).compressed || p.EnableAutoDepthStencil ||
        (p.MultiSampleType >= 2 && (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)))
        return D3DERR_INVALIDCALL;
    p.BackBufferCount = 1;
    // A shared core device is borrowed for this device, and ownsGpu is false so that it is kept
    // when the device goes.
    gpu::Device* core = setup.sharedDevice;
    if (!core) {
        const HRESULT made =
            setup.recording ? gpu::CreateRecordingDevice(setup.script, &core) : gpu::CreateGlDevice(window, &core);
        if (made < 0 || !core) return D3DERR_NOTAVAILABLE;
    }

    IDirect3DDevice9* device = ex ? Make<IDirect3DDevice9Ex>() : Make<IDirect3DDevice9>();
    device->direct3D = this;
    // The device holds a reference on this object, so its direct3D pointer stays valid even if the
    // caller releases the Direct3D object first.
    AddRef();
    device->gpu = core;
    device->ownsGpu = core != setup.sharedDevice;
    device->isEx = ex;
    device->window = window;
    device->params = p;
    FillCaps(&core->GetCaps(), &device->caps);
    // From here on the queries of this object are answered by the new device's core.
    lastDevice = device;

    // The back buffer: a render target texture of the core, shown by Present.
    const int samples = p.MultiSampleType >= 2 ? core->FitSamples(format, static_cast<int>(p.MultiSampleType)) : 1;
    gpu::Texture* texture = nullptr;
    // The sample count must be met exactly, as in CheckDeviceMultiSampleType. On failure, Release
    // drops the only reference and deletes the device while backBuffer and swapChain are still
    // null, so its destructor must accept that.
    if (samples != (p.MultiSampleType >= 2 ? static_cast<int>(p.MultiSampleType) : 1) ||
        CoreTexture(core, samples > 1 ? gpu::TextureKind::Multisample : gpu::TextureKind::Plain, p.BackBufferFormat,
                    p.BackBufferWidth, p.BackBufferHeight, 1, samples, true, &texture) < 0) {
        device->Release();
        return D3DERR_NOTAVAILABLE;
    }
    // Drawn straight into the window where the core can; a copying swap keeps its picture.
    if (samples == 1) core->BackByWindow(texture, p.SwapEffect == D3DSWAPEFFECT_COPY);
    IDirect3DSurface9* back = Make<IDirect3DSurface9>();
    back->device = device;
    // Registered because the surface takes no reference on the device; the device uses this set to
    // empty surfaces that outlive it.
    device->resources.insert(back);
    back->core = texture;
    back->lockable = (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    back->desc = D3DSURFACE_DESC{p.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                 p.MultiSampleType, p.MultiSampleQuality, p.BackBufferWidth, p.BackBufferHeight};
    // The reference that Make gave passes to the device. Binding the surface as render target 0
    // below holds another.
    device->backBuffer = back;
    device->swapChain = Make<IDirect3DSwapChain9>();
    device->swapChain->device = device;
    device->SetRenderTarget(0, back);
    for (auto& sampler : device->samplerStates) {
        sampler[1] = sampler[2] = sampler[3] = 1;  // ADDRESSU/V/W: WRAP
        sampler[5] = sampler[6] = 1;               // MAGFILTER, MINFILTER: POINT
    }
    // Depth testing starts off because the device has no depth buffer of its own.
    device->renderStates[D3DRS_ZENABLE] = 0;
    // The arrays were written directly, past SetRenderState and SetSamplerState, so the change has
    // to be counted here or a prepared draw could take its old state as current.
    device->StatesWritten();
    device->SetDrawDefaults();
    // A full-screen device has its window lie over the display until it is released.
    if (!p.Windowed && window) user::SetWindowCoversDisplay(window, TRUE);
    *params = p;
    *out = device;
    return S_OK;
}

HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    return MakeDevice(adapter, focus, behaviour, params, false, device);
}

HRESULT IDirect3D9Ex::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                     D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode,
                                     IDirect3DDevice9Ex** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // A full-screen request must bring a display mode and a windowed one must not. Null parameters
    // pass this test and are refused by MakeDevice.
    if (type != D3DDEVTYPE_HAL || (params && !params->Windowed && !fullscreenMode) ||
        (params && params->Windowed && fullscreenMode))
        return D3DERR_INVALIDCALL;
    // MakeDevice needs a pointer to the base type. The cast back is valid because passing true
    // makes it build an IDirect3DDevice9Ex, and a null result stays null.
    IDirect3DDevice9* made = nullptr;
    HRESULT result = MakeDevice(adapter, focus, behaviour, params, true, &made);
    *device = static_cast<IDirect3DDevice9Ex*>(made);
    return result;
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    // GL is not asked for under the recording back end, so tests can run on a machine without it.
    if (!Setup().recording && !gpu::GlAvailable()) return nullptr;
    return Make<IDirect3D9>();
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object) {
    if (!object) return D3DERR_INVALIDCALL;
    *object = nullptr;
    if (sdkVersion != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
    // Same conditions as Direct3DCreate9, but reported as error codes instead of a null object.
    if (!Setup().recording && !gpu::GlAvailable()) return D3DERR_NOTAVAILABLE;
    IDirect3D9Ex* made = Make<IDirect3D9Ex>();
    made->isEx = true;
    *object = made;
    return S_OK;
}

namespace test {
void Direct3D9_Configure(const Direct3D9Setup* setup) {
    // Read before the set-up is replaced, since afterwards nothing tells whether the old one had
    // forced the desktop depth. Going from R5G6B5 to null first forces 16 bits and then passes 0
    // to end that; when neither set-up names a format, the depth is left alone.
    const bool forced = Setup().desktopFormat != D3DFMT_UNKNOWN;
    Setup() = setup ? *setup : Direct3D9Setup{};
    if (Setup().desktopFormat != D3DFMT_UNKNOWN) SetDesktopBitsPerPixel(static_cast<int>(FormatBits(Setup().desktopFormat)));
    else if (forced) SetDesktopBitsPerPixel(0);
}
// This is the live record and not a copy, so a test can change single fields without resetting the
// rest.
Direct3D9Setup& Direct3D9_Setup() { return Setup(); }
int Direct3D9_LiveObjects() { return g_live.load(); }
void Direct3D9_CountObject(int delta) { g_live += delta; }
}  // namespace test

}  // namespace win
