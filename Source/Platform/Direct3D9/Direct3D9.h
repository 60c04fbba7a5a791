// Direct3D 9 over the GPU core (Platform/Gpu): the Direct3D object (plain and Ex), the device
// (plain and Ex) with its swap chain, surfaces and textures (plain, cube, render target, depth,
// SYSTEMMEM, MANAGED and DYNAMIC pools), the copies between them, locks, clears and
// presentation, with Direct3D 9's numbers for formats, pools, usages and HRESULTs.
//
// How the pools are held:
// - SYSTEMMEM surfaces and textures are bytes in memory; locks hand them out directly.
// - DEFAULT resources are core textures. Only a lockable render target (the back buffer made
//   with D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) can be locked: the lock reads the rectangle back,
//   the unlock writes it again unless the lock was read-only.
// - MANAGED and DYNAMIC textures are core textures with a memory copy of every level; a lock
//   hands out the copy, the unlock uploads the locked rectangle.
// Device creation makes a GL device on the device window, or under the test set-up below a
// device of the core's recording back end. Vertex and pixel shader versions are reported as 3.0
// (the test set-up may report others, 0 for a device without shaders).
#pragma once

#include "Platform/Gpu/Recording.h"
#include "Platform/User/User.h"

#include <unordered_set>
#include <vector>

namespace win {

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// HRESULTs.
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086C);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017C);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869);
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866);

using D3DFORMAT = UINT;
constexpr UINT D3D_FOURCC(char a, char b, char c, char d) {
    return UINT(uint8_t(a)) | UINT(uint8_t(b)) << 8 | UINT(uint8_t(c)) << 16 | UINT(uint8_t(d)) << 24;
}
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0, D3DFMT_R8G8B8 = 20, D3DFMT_A8R8G8B8 = 21, D3DFMT_X8R8G8B8 = 22, D3DFMT_R5G6B5 = 23,
                    D3DFMT_X1R5G5B5 = 24, D3DFMT_A1R5G5B5 = 25, D3DFMT_A4R4G4B4 = 26, D3DFMT_G16R16 = 34,
                    D3DFMT_A16B16G16R16 = 36, D3DFMT_L8 = 50, D3DFMT_A8L8 = 51, D3DFMT_D32 = 71, D3DFMT_D24S8 = 75,
                    D3DFMT_D24X8 = 77, D3DFMT_D16 = 80, D3DFMT_L16 = 81, D3DFMT_R16F = 111, D3DFMT_G16R16F = 112,
                    D3DFMT_A16B16G16R16F = 113, D3DFMT_R32F = 114, D3DFMT_G32R32F = 115,
                    D3DFMT_A32B32G32R32F = 116;
constexpr D3DFORMAT D3DFMT_DXT1 = D3D_FOURCC('D', 'X', 'T', '1'), D3DFMT_DXT2 = D3D_FOURCC('D', 'X', 'T', '2'),
                    D3DFMT_DXT3 = D3D_FOURCC('D', 'X', 'T', '3'), D3DFMT_DXT4 = D3D_FOURCC('D', 'X', 'T', '4'),
                    D3DFMT_DXT5 = D3D_FOURCC('D', 'X', 'T', '5');
// Video formats of DEFAULT offscreen plain surfaces: held in memory, locked directly, and turned
// into RGB by StretchRect into a render target or texture surface (BT.601 video range).
constexpr D3DFORMAT D3DFMT_YV12 = D3D_FOURCC('Y', 'V', '1', '2'), D3DFMT_YUY2 = D3D_FOURCC('Y', 'U', 'Y', '2'),
                    D3DFMT_UYVY = D3D_FOURCC('U', 'Y', 'V', 'Y');
bool D3DFormat_IsVideo(D3DFORMAT format);
// The name of a format ("D3DFMT_A8R8G8B8"), or "D3DFMT_UNKNOWN".
const char* D3DFormat_Name(D3DFORMAT format);
// The GPU-core format that holds a Direct3D 9 format, or Unknown.
gpu::Format D3DFormat_CoreFormat(D3DFORMAT format);

using D3DPOOL = UINT;
constexpr D3DPOOL D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2;
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1, D3DUSAGE_DEPTHSTENCIL = 0x2, D3DUSAGE_DYNAMIC = 0x200;
using D3DRESOURCETYPE = UINT;
constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3, D3DRTYPE_CUBETEXTURE = 5;
using D3DDEVTYPE = UINT;
constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
using D3DMULTISAMPLE_TYPE = UINT;
using D3DTEXTUREFILTERTYPE = UINT;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2, D3DTEXF_ANISOTROPIC = 3;
using D3DCUBEMAP_FACES = UINT;
constexpr DWORD D3DLOCK_READONLY = 0x10, D3DLOCK_DISCARD = 0x2000;
constexpr DWORD D3DCLEAR_TARGET = 0x1, D3DCLEAR_ZBUFFER = 0x2, D3DCLEAR_STENCIL = 0x4;
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2, D3DCREATE_MULTITHREADED = 0x4,
                D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20, D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40,
                D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;
constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 0x1, D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;
constexpr UINT D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_COPY = 3;
constexpr UINT D3DBACKBUFFER_TYPE_MONO = 0;
constexpr UINT D3DSCANLINEORDERING_PROGRESSIVE = 1;
using D3DRENDERSTATETYPE = UINT;
constexpr D3DRENDERSTATETYPE D3DRS_ZENABLE = 7;
using D3DSAMPLERSTATETYPE = UINT;
using D3DTEXTURESTAGESTATETYPE = UINT;
using D3DTRANSFORMSTATETYPE = UINT;
constexpr D3DTRANSFORMSTATETYPE D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_TEXTURE0 = 16, D3DTS_WORLD = 256;

// Drawing.
using D3DPRIMITIVETYPE = UINT;
constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_LINESTRIP = 3, D3DPT_TRIANGLELIST = 4,
                           D3DPT_TRIANGLESTRIP = 5, D3DPT_TRIANGLEFAN = 6;
constexpr DWORD D3DFVF_XYZ = 0x2, D3DFVF_XYZRHW = 0x4, D3DFVF_POSITION_MASK = 0x400E, D3DFVF_NORMAL = 0x10,
                D3DFVF_PSIZE = 0x20, D3DFVF_DIFFUSE = 0x40, D3DFVF_SPECULAR = 0x80, D3DFVF_TEXCOUNT_MASK = 0xF00,
                D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr D3DFORMAT D3DFMT_INDEX16 = 101, D3DFMT_INDEX32 = 102;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
// Vertex declarations: D3DDECLTYPE_FLOAT1..FLOAT4 0-3, D3DCOLOR 4, UBYTE4N 8; usages POSITION 0,
// NORMAL 3, TEXCOORD 5, POSITIONT 9, COLOR 10; the list ends with stream 0xFF (D3DDECL_END).
struct D3DVERTEXELEMENT9 {
    WORD Stream, Offset;
    BYTE Type, Method, Usage, UsageIndex;
};
constexpr BYTE D3DDECLTYPE_FLOAT1 = 0, D3DDECLTYPE_FLOAT2 = 1, D3DDECLTYPE_FLOAT3 = 2, D3DDECLTYPE_FLOAT4 = 3,
               D3DDECLTYPE_D3DCOLOR = 4, D3DDECLTYPE_UBYTE4N = 8, D3DDECLTYPE_UNUSED = 17;
constexpr BYTE D3DDECLUSAGE_POSITION = 0, D3DDECLUSAGE_NORMAL = 3, D3DDECLUSAGE_TEXCOORD = 5,
               D3DDECLUSAGE_POSITIONT = 9, D3DDECLUSAGE_COLOR = 10;
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}; }
// Render states the draws read (besides D3DRS_ZENABLE).
constexpr D3DRENDERSTATETYPE D3DRS_FILLMODE = 8, D3DRS_SHADEMODE = 9, D3DRS_ZWRITEENABLE = 14,
                             D3DRS_ALPHATESTENABLE = 15, D3DRS_SRCBLEND = 19, D3DRS_DESTBLEND = 20,
                             D3DRS_CULLMODE = 22, D3DRS_ZFUNC = 23, D3DRS_ALPHAREF = 24, D3DRS_ALPHAFUNC = 25,
                             D3DRS_ALPHABLENDENABLE = 27, D3DRS_SPECULARENABLE = 29, D3DRS_TEXTUREFACTOR = 60,
                             D3DRS_COLORWRITEENABLE = 168, D3DRS_BLENDOP = 171, D3DRS_BLENDFACTOR = 193,
                             D3DRS_DEPTHBIAS = 195, D3DRS_SEPARATEALPHABLENDENABLE = 206,
                             D3DRS_SRCBLENDALPHA = 207, D3DRS_DESTBLENDALPHA = 208, D3DRS_BLENDOPALPHA = 209;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSU = 1, D3DSAMP_ADDRESSV = 2, D3DSAMP_ADDRESSW = 3,
                              D3DSAMP_MAGFILTER = 5, D3DSAMP_MINFILTER = 6, D3DSAMP_MIPFILTER = 7,
                              D3DSAMP_MAXANISOTROPY = 10;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1, D3DTSS_COLORARG1 = 2, D3DTSS_COLORARG2 = 3,
                                   D3DTSS_ALPHAOP = 4, D3DTSS_ALPHAARG1 = 5, D3DTSS_ALPHAARG2 = 6,
                                   D3DTSS_TEXCOORDINDEX = 11, D3DTSS_COLORARG0 = 26, D3DTSS_ALPHAARG0 = 27,
                                   D3DTSS_RESULTARG = 28, D3DTSS_CONSTANT = 32;

struct D3DCOLORVALUE {
    float r, g, b, a;
};
struct D3DVECTOR {
    float x, y, z;
};
struct D3DLIGHT9 {
    UINT Type;  // 1 point, 2 spot, 3 directional
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};
struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};
struct D3DMATRIX {
    float m[4][4];
};

// Capability bits the renderer reads.
constexpr DWORD D3DPMISCCAPS_BLENDOP = 0x800, D3DPMISCCAPS_TSSARGTEMP = 0x400;
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x2, D3DPTEXTURECAPS_SQUAREONLY = 0x20,
                D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr DWORD D3DPTFILTERCAPS_MINFPOINT = 0x100, D3DPTFILTERCAPS_MINFLINEAR = 0x200,
                D3DPTFILTERCAPS_MAGFPOINT = 0x1000000, D3DPTFILTERCAPS_MAGFLINEAR = 0x2000000;

// The capabilities the renderer reads (our own record; not laid out like the system's).
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD PrimitiveMiscCaps;
    DWORD TextureCaps;
    DWORD StretchRectFilterCaps;
    DWORD MaxTextureWidth, MaxTextureHeight;
    DWORD MaxAnisotropy;
    DWORD MaxTextureBlendStages, MaxSimultaneousTextures;
    DWORD MaxPrimitiveCount, MaxVertexIndex;
    DWORD VertexShaderVersion, PixelShaderVersion;
    DWORD NumSimultaneousRTs;
};

struct D3DDISPLAYMODE {
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
};
struct D3DDISPLAYMODEEX {
    UINT Size;
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
    UINT ScanLineOrdering;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth, BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DADAPTER_IDENTIFIER9 {
    char Driver[512];
    char Description[512];
    char DeviceName[32];
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width, Height;
};

struct D3DLOCKED_RECT {
    int32_t Pitch;
    void* pBits;
};

struct D3DVIEWPORT9 {
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
};

struct D3DRECT {
    LONG x1, y1, x2, y2;
};

class IDirect3DDevice9;
class IDirect3DTexture9;

// A counted object: Release returns the remaining count and deletes at 0.
class D3D9Unknown : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

protected:
    ~D3D9Unknown() override = default;

private:
    ULONG refs_ = 1;
};

// A surface: a standalone one (offscreen plain, render target, depth-stencil, back buffer) or a
// level of a texture's face, which keeps its texture alive. Resources take no reference on their
// device; one still held when the device goes is left without its device data.
class IDirect3DSurface9 final : public D3D9Unknown {
public:
    HRESULT GetDesc(D3DSURFACE_DESC* desc);
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect();

    // Internal: what it is made of.
    IDirect3DDevice9* device = nullptr;
    D3DSURFACE_DESC desc{};
    gpu::Texture* core = nullptr;        // DEFAULT standalone surfaces
    std::vector<uint8_t> memory;         // SYSTEMMEM standalone surfaces
    IDirect3DTexture9* parent = nullptr;  // a texture's level (takes a reference on it)
    int face = 0, level = 0;
    bool lockable = false;
    // The open lock.
    bool locked = false;
    bool lockReadOnly = false;
    RECT lockRect{};
    std::vector<uint8_t> lockBuffer;  // lockable render targets

    uint8_t* Bytes();  // memory bytes of a SYSTEMMEM surface or of a texture level, else null
    int Pitch() const;
    gpu::TargetView View() const;  // DEFAULT surfaces and DEFAULT texture levels

private:
    ~IDirect3DSurface9() override;
};

// A 2D or cube texture (the cube kind answers to IDirect3DCubeTexture9).
class IDirect3DTexture9 : public D3D9Unknown {
public:
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface);
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockRect(UINT level);
    DWORD GetLevelCount() const { return levels; }

    IDirect3DDevice9* device = nullptr;
    D3DFORMAT format = 0;
    DWORD usage = 0;
    D3DPOOL pool = 0;
    UINT width = 0, height = 0, levels = 1;
    int faces = 1;
    gpu::Texture* core = nullptr;  // all pools but SYSTEMMEM
    // Memory copies per face and level (SYSTEMMEM, MANAGED, DYNAMIC), level-major within a face.
    std::vector<std::vector<uint8_t>> memory;
    struct Lock {
        bool open = false;
        bool readOnly = false;
        RECT rect{};
    };
    std::vector<Lock> locks;  // per face and level

    UINT LevelWidth(UINT level) const { return width >> level ? width >> level : 1; }
    UINT LevelHeight(UINT level) const { return height >> level ? height >> level : 1; }
    int LevelPitch(UINT level) const;
    HRESULT LockFace(int face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT UnlockFace(int face, UINT level);
    HRESULT SurfaceOf(int face, UINT level, IDirect3DSurface9** surface);

protected:
    ~IDirect3DTexture9() override;
};

class IDirect3DCubeTexture9 final : public IDirect3DTexture9 {
public:
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
        return SurfaceOf(static_cast<int>(face), level, surface);
    }
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
        return LockFace(static_cast<int>(face), level, locked, rect, flags);
    }
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) { return UnlockFace(static_cast<int>(face), level); }
};

class IDirect3DSwapChain9 final : public D3D9Unknown {
public:
    // Shows the back buffer's source rectangle (null: whole) in the window's destination
    // rectangle (null: the whole client area).
    HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty, DWORD flags);
    HRESULT GetBackBuffer(UINT index, UINT type, IDirect3DSurface9** surface);

    IDirect3DDevice9* device = nullptr;

private:
    ~IDirect3DSwapChain9() override;
};

// A vertex or index buffer: its bytes in memory; draws from it stream them through the core.
class IDirect3DVertexBuffer9 final : public D3D9Unknown {
public:
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();

    std::vector<uint8_t> memory;
    DWORD usage = 0, fvf = 0;
    D3DPOOL pool = 0;
    bool locked = false;

private:
    ~IDirect3DVertexBuffer9() override;
};

class IDirect3DIndexBuffer9 final : public D3D9Unknown {
public:
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();

    std::vector<uint8_t> memory;
    DWORD usage = 0;
    D3DFORMAT format = 0;  // D3DFMT_INDEX16 or D3DFMT_INDEX32
    D3DPOOL pool = 0;
    bool locked = false;

private:
    ~IDirect3DIndexBuffer9() override;
};

// The elements of a declaration as the core reads them, for stream 0.
class IDirect3DVertexDeclaration9 final : public D3D9Unknown {
public:
    std::vector<D3DVERTEXELEMENT9> elements;  // without the end mark
    gpu::InputLayout* layout = nullptr;
    bool pretransformed = false, diffuse = false, specular = false;
    int texCoords = 0;

private:
    ~IDirect3DVertexDeclaration9() override;
};

// Shaders: GLSL in the core's container (the "byte code" the creation reads its size from).
// Their interface with the device:
// - Vertex shaders read the attributes at the core's semantic locations, constants from
//   "VSCB0" { vec4 c[256]; }, "VSCB1" { ivec4 i[16]; }, "VSCB2" { ivec4 b[16]; } (x of each), and
//   write, as the device's own vertex stage does: flat out vec4 vDiffuseFlat, vSpecularFlat;
//   out vec4 vDiffuse, vSpecular, vTex0, vTex1 (colours 0..1).
// - Pixel shaders read those (the flat pair under D3DSHADE_FLAT, kvD3D9State.x == 1), constants
//   from "PSCB0" { vec4 c[224]; }, "PSCB1" { ivec4 i[16]; }, "PSCB2" { ivec4 b[16]; }, samplers
//   s0..s15, and write oColor0. The device's state for them is "PSCB13" { ivec4 kvD3D9State; }:
//   x shade mode flat, y alpha-test function (D3DCMP_ALWAYS 8 when the test is off), z the
//   reference; a shader applies the test itself (discard), as the device's own pixel stage does.
class IDirect3DVertexShader9 final : public D3D9Unknown {
public:
    gpu::Shader* core = nullptr;

private:
    ~IDirect3DVertexShader9() override;
};

class IDirect3DPixelShader9 final : public D3D9Unknown {
public:
    gpu::Shader* core = nullptr;
    // A shader written for the device's own vertex stage takes the shade mode and the alpha-test
    // function as two compile-time constants: one core shader per pair in use (core is the first,
    // gouraud without a test), made from the kept code.
    int constants = 0;
    std::vector<uint8_t> code;
    struct Variant {
        int32_t flat, test;
        gpu::Shader* shader;
    };
    std::vector<Variant> variants;

private:
    ~IDirect3DPixelShader9() override;
};

// The device's drawing state that is not Direct3D's own: its vertex and pixel stages, constant
// buffers, layouts and samplers (Direct3D9Draw.cpp).
struct Direct3D9DrawObjects;

class IDirect3D9;

class IDirect3DDevice9 : public D3D9Unknown {
public:
    HRESULT TestCooperativeLevel();
    HRESULT GetDeviceCaps(D3DCAPS9* caps);
    HRESULT GetBackBuffer(UINT swapChain, UINT index, UINT type, IDirect3DSurface9** surface);
    HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, DWORD color, float z, DWORD stencil);
    HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty);
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    // Stored for the fixed-function road; pretransformed 2D vertices are neither lit nor fogged.
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT SetMaterial(const D3DMATERIAL9* material);
    HRESULT GetMaterial(D3DMATERIAL9* material);
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
    HRESULT SetViewport(const D3DVIEWPORT9* viewport);
    HRESULT GetViewport(D3DVIEWPORT9* viewport);
    HRESULT SetScissorRect(const RECT* rect);
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface);
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface);
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface);
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface);
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* shared);
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE* shared);
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared);
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* shared);
    // DEFAULT to DEFAULT, scaled with the filter (NONE and POINT: nearest texel).
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter);
    HRESULT StretchVideo(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                         const RECT* destinationRect);
    // SYSTEMMEM to DEFAULT, unscaled; null point: the rectangle's own corner.
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                          const POINT* destinationPoint);
    // A SYSTEMMEM texture into a DEFAULT one of the same shape, every level.
    HRESULT UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination);
    // A DEFAULT render target into a SYSTEMMEM surface of the same size and format.
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination);
    // Fills a rectangle of a DEFAULT surface (null: whole) with an ARGB colour.
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, DWORD color);

    // Drawing (Direct3D9Draw.cpp). Pretransformed (XYZRHW) vertices have Direct3D 9's pixel
    // centres and its top-left fill rule; XYZ vertices go through world x view x projection and
    // are not lit. Without a pixel shader the texture stages are emulated (8 stages, texture
    // coordinate sets 0 and 1, no bump mapping); fog is not drawn. Colours are flat from the first
    // vertex under D3DSHADE_FLAT; the alpha test discards.
    HRESULT SetTexture(DWORD stage, IDirect3DTexture9* texture);
    HRESULT SetFVF(DWORD fvf);
    HRESULT GetFVF(DWORD* fvf);
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration);
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* shared);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, HANDLE* shared);
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer);
    HRESULT CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** shader);
    HRESULT CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader);
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader);
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader);
    HRESULT SetVertexShaderConstantF(UINT first, const float* data, UINT count);
    HRESULT SetVertexShaderConstantI(UINT first, const int* data, UINT count);
    HRESULT SetVertexShaderConstantB(UINT first, const BOOL* data, UINT count);
    HRESULT SetPixelShaderConstantF(UINT first, const float* data, UINT count);
    HRESULT SetPixelShaderConstantI(UINT first, const int* data, UINT count);
    HRESULT SetPixelShaderConstantB(UINT first, const BOOL* data, UINT count);
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT first, UINT primitives);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex, UINT vertices, UINT firstIndex,
                                 UINT primitives);
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride);
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices, UINT primitives,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertexData, UINT stride);

    // Internal.
    IDirect3D9* direct3D = nullptr;
    gpu::Device* gpu = nullptr;
    bool ownsGpu = true;
    D3DPRESENT_PARAMETERS params{};
    D3DCAPS9 caps{};
    HWND window = nullptr;
    IDirect3DSurface9* backBuffer = nullptr;  // the device's own reference
    IDirect3DSwapChain9* swapChain = nullptr;
    IDirect3DSurface9* renderTargets[gpu::MAX_RENDER_TARGETS] = {};  // held references
    IDirect3DSurface9* depthStencil = nullptr;
    D3DVIEWPORT9 viewport{};
    DWORD renderStates[256] = {};
    DWORD samplerStates[16][14] = {};
    DWORD textureStageStates[16][33] = {};
    // Counts the changes of the three arrays above: SetRenderState, SetSamplerState and
    // SetTextureStageState count each value they change, and code that writes the arrays directly
    // calls StatesWritten. A draw prepared at the same count finds them as it left them without
    // comparing them.
    uint32_t stateWrites = 0;
    void StatesWritten() { ++stateWrites; }
    D3DMATERIAL9 material{};
    std::vector<D3DLIGHT9> lights;      // grown to the highest index set
    std::vector<uint8_t> lightEnabled;  // likewise
    D3DMATRIX transforms[260] = {};     // by D3DTRANSFORMSTATETYPE (world at 256)
    RECT scissor{};
    // Calls of SetRenderState and SetSamplerState so far (what a cache in front of them saves).
    uint32_t renderStateCalls = 0, samplerStateCalls = 0, textureStageStateCalls = 0, lightCalls = 0;
    bool inScene = false;
    bool isEx = false;
    UINT maximumFrameLatency = 0;
    // Standalone surfaces and textures made on it; they are emptied when the device goes.
    std::unordered_set<D3D9Unknown*> resources;
    void BindTargets();
    // Drawing state (bound objects hold a reference).
    DWORD fvf = 0;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT streamOffset = 0, streamStride = 0;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DTexture9* textures[16] = {};
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    float vertexConstantsF[256][4] = {}, pixelConstantsF[224][4] = {};
    int vertexConstantsI[16][4] = {}, pixelConstantsI[16][4] = {};
    BOOL vertexConstantsB[16] = {}, pixelConstantsB[16] = {};
    uint32_t drawCalls = 0;  // draws handed to the core
    // Raised by every change of a bound target, shader, declaration or FVF code: a draw
    // compares it with the one its last state preparation saw.
    uint32_t bindSerial = 0;
    uint32_t textureCalls = 0, pixelShaderCalls = 0, constantCalls = 0;  // SetTexture, SetPixelShader, Set*ShaderConstant*
    Direct3D9DrawObjects* draw = nullptr;
    void SetDrawDefaults();   // render and stage states as a new device has them
    void ReleaseDrawState();  // bound objects and the drawing objects, when the device goes

protected:
    ~IDirect3DDevice9() override;
};

class IDirect3DDevice9Ex final : public IDirect3DDevice9 {
public:
    HRESULT SetMaximumFrameLatency(UINT frames);
};

class IDirect3D9 : public D3D9Unknown {
public:
    UINT GetAdapterCount() { return 1; }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier);
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format);
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode);
    HMONITOR GetAdapterMonitor(UINT adapter);
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resource, D3DFORMAT format);
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                   D3DFORMAT depthFormat);
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multisample, DWORD* qualityLevels);
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice9** device);

    bool isEx = false;
    IDirect3DDevice9* lastDevice = nullptr;  // the live device made by this object, or null
    HRESULT MakeDevice(UINT adapter, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params, bool ex,
                       IDirect3DDevice9** device);

protected:
    ~IDirect3D9() override;
};

class IDirect3D9Ex final : public IDirect3D9 {
public:
    HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                           D3DDISPLAYMODEEX* fullscreenMode, IDirect3DDevice9Ex** device);
};

IDirect3D9* Direct3DCreate9(UINT sdkVersion);
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object);
// The length in bytes of the shader code at `code` as the shader creations read it, when the
// `available` bytes there hold it whole; 0 otherwise. The creations take no size: a caller with
// code of a known size checks it here first.
UINT D3DXGetShaderSize(const DWORD* code, UINT available);

namespace test {
// What the next Direct3D objects and devices answer. `recording`: devices of the GPU core's
// recording back end with `script`; else GL on the device window.
struct Direct3D9Setup {
    bool recording = false;
    gpu::RecordingScript script;
    DWORD vertexShaderVersion = 0x300, pixelShaderVersion = 0x300;
    // The desktop's format. D3DFMT_UNKNOWN: the platform's desktop, whose depth gives the format
    // (16 bits R5G6B5, 24 R8G8B8, else X8R8G8B8). Another format also forces the platform's
    // desktop depth to its bits (test::SetDesktopBitsPerPixel) while the set-up is configured,
    // so that GDI, the display settings and GetAdapterDisplayMode report one desktop.
    D3DFORMAT desktopFormat = D3DFMT_UNKNOWN;
    UINT r5g6b5ModeCount = 1;
    // Formats that CheckDeviceFormat refuses, per usage kind.
    std::vector<D3DFORMAT> noTexture, noRenderTarget, noDepthStencil;
    DWORD maxMultisample = 0;  // the highest multisample type any format accepts
    // Video surface formats CreateOffscreenPlainSurface refuses.
    std::vector<D3DFORMAT> noVideoFormat;
    // Failures: the next N plain and Ex device creations fail.
    int failCreateDevice = 0, failCreateDeviceEx = 0;
    HRESULT cooperativeLevel = S_OK;  // TestCooperativeLevel's answer
    // The next N SYSTEMMEM surfaces and textures fail to be made (out of memory).
    int failSystemMemory = 0;
    // A GPU-core device that devices are made on instead of a new one (kept when they go), so
    // that GL tests share their binary's one context.
    gpu::Device* sharedDevice = nullptr;
};
// Null puts the GL default back.
void Direct3D9_Configure(const Direct3D9Setup* setup);
Direct3D9Setup& Direct3D9_Setup();
// Counts a Direct3D 9 object of the drawing file in or out of the live count.
void Direct3D9_CountObject(int delta);
// Live Direct3D 9 objects of all kinds (objects, devices, swap chains, surfaces, textures).
int Direct3D9_LiveObjects();
}  // namespace test

}  // namespace win
