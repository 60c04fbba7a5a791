// The GPU core under the Direct3D 9 and Direct3D 11 fronts: one device with textures, render
// targets, copies, read-back, a streaming vertex and index ring, samplers, state objects and a
// lazy program cache. Two bottoms share this object model: OpenGL 3.3 core on the engine
// window's SDL GL context, and a recording back end without GL that logs every call.
//
// Conventions, for the fronts built on it:
// - Numbers. Blend factors and operations, comparison functions, address modes, fill and cull
//   modes and primitive topologies carry the Direct3D numbers, which Direct3D 9 and 11 share for
//   every value either front uses (blend ZERO 1 .. INV_BLEND_FACTOR 15, op ADD 1 .. MAX 5, compare
//   NEVER 1 .. ALWAYS 8, address WRAP 1 .. MIRROR_ONCE 5, fill WIREFRAME 2 / SOLID 3, cull NONE 1,
//   FRONT 2 (Direct3D 9 CW), BACK 3 (CCW), topology POINT_LIST 1 .. TRIANGLE_STRIP 5). A front
//   passes them unchanged; only formats and filters need a table of its own.
// - Orientation. Row 0 is the top row of every texture and render target: uploads, sampling at
//   v = 0, viewports, scissors, copies and read-back all count rows from the top. Only Present
//   flips, once, into the window. Generated vertex shaders negate clip y (kvClip in the shader
//   prologue), so a clockwise triangle on the screen is a front face (FrontCounterClockwise 0).
//   A texture backed by the window (BackByWindow) keeps these rules: the GL back end draws into
//   the window's back buffer with the y flip in its viewport transform, and copies, reads and
//   samples it with the flip.
// - Depth runs 0..1 (clip control where GL has it; the shader prologue remaps z otherwise).
//   Pixel centres lie at +0.5 as in Direct3D 11; the Direct3D 9 front shifts its own vertices.
//   The first vertex of a primitive provokes flat varyings, as Direct3D's flat shading reads it.
// - Shaders are GLSL 3.30 in our container (ShaderCode_*): never source text made at run time.
//   A container may declare compile-time constants: its text then reads integers KV_C0 ..
//   KV_C<n-1>, whose values the creator gives; each set of values is a shader of its own.
//   Attribute locations are the Semantic numbers; vertex-stage uniform block "VSCB<n>" takes
//   binding n, pixel-stage block "PSCB<n>" binding 14 + n; sampler "s<n>" reads texture slot n;
//   pixel outputs are "oColor0".."oColor7". Programs are linked on the first draw with a pair.
// - An alpha test that the GL core may leave out: a pixel shader whose only discard tests the
//   alpha it writes to oColor0 (rounded to 0..255) against the float uAlphaRef x 255 (rounded),
//   by the int uAlphaFunc (comparison numbers; GREATER where the shader has no uAlphaFunc), both
//   in a pixel uniform block, writes that test inside #ifndef KV_ALPHA_TEST_OFF. Where the bound
//   test passes every alpha above 0 and AlphaZeroKeepsTargets holds, the core draws with a second
//   program of the pair linked with KV_ALPHA_TEST_OFF defined, made on its first use: the pixels
//   are the same, and the pixel stage has no discard.
// - Streaming draws (DrawStream*) copy the caller's vertices into a ring written at rising
//   offsets; the ring is orphaned only when it wraps. A caller may reuse its memory at once.
// - Vertex buffers are written to be drawn: an update is copied once, into the same ring, and
//   the non-indexed draws that read inside the buffer's latest update read it there, however
//   often. Any other use of the buffer, or the ring's wrap, first copies that range into the
//   buffer's own storage on the GPU. So a batch written into one buffer and drawn is one copy.
// - Objects are counted: Release returns the remaining count and the live count per kind is
//   kept. Binding takes no reference; destroying a bound object unbinds it. A failed creation
//   returns its HRESULT, gives no object and changes no count.
// - Every call runs on the thread that made the device (the engine's main thread).
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace win {
struct HWND__;
}

namespace win::gpu {

// Texture formats: the memory layout of one texel (or 4 x 4 block), low byte first.
enum class Format : uint8_t {
    Unknown,
    RGBA8,     // R, G, B, A bytes (DXGI R8G8B8A8)
    BGRA8,     // B, G, R, A bytes (D3D9 A8R8G8B8, DXGI B8G8R8A8)
    BGRX8,     // as BGRA8, alpha read as 1 (X8R8G8B8, B8G8R8X8)
    RGB565,    // u16, red in the top five bits (R5G6B5, B5G6R5)
    BGR5A1,    // u16, alpha in bit 15, red 10-14 (A1R5G5B5)
    BGR5X1,    // as BGR5A1, alpha read as 1 (X1R5G5B5)
    BGRA4,     // u16, alpha in bits 12-15, red 8-11 (A4R4G4B4)
    RGBA16,    // four u16 (A16B16G16R16, R16G16B16A16_UNORM)
    RGBA16F,
    RGBA32F,
    R8,
    R16,
    R16F,
    R32F,
    RG8,
    RG16,      // (G16R16)
    RG16F,
    RG32F,
    L8,        // one byte read as grey, alpha 1
    L8A8,      // grey byte, alpha byte
    L16,
    BC1,       // DXT1
    BC2,       // DXT3
    BC3,       // DXT5
    D16,
    D24S8,
    D32F,
    Count
};

struct FormatInfo {
    const char* name;
    uint8_t bytes;      // per texel, or per 4 x 4 block when compressed
    uint8_t compressed;
    uint8_t depth;
};
const FormatInfo& Format_Info(Format format);
// Bytes of one row of `width` texels (of block rows when compressed) and of a whole level.
size_t Format_RowBytes(Format format, int width);
size_t Format_LevelBytes(Format format, int width, int height);

// Format support bits (FormatSupport).
constexpr uint32_t FORMAT_TEXTURE = 0x1;
constexpr uint32_t FORMAT_RENDER_TARGET = 0x2;
constexpr uint32_t FORMAT_DEPTH_STENCIL = 0x4;
constexpr uint32_t FORMAT_MULTISAMPLE = 0x8;

enum class TextureKind : uint8_t { Plain, Cube, Multisample };

struct TextureDesc {
    TextureKind kind = TextureKind::Plain;
    Format format = Format::RGBA8;
    int width = 0, height = 0;
    int mipLevels = 1;     // Plain and Cube; Multisample has one
    int samples = 1;       // Multisample only (2 or more)
    bool renderTarget = false;  // may be drawn into (depth formats: a depth target)
};

// Pixels of one level of one face: rows from the top, `pitch` bytes apart (block rows when
// compressed).
struct SubresourceData {
    const void* pixels;
    int pitch;
};

enum class BufferUsage : uint8_t { Vertex, Index, Uniform };
struct BufferDesc {
    BufferUsage usage = BufferUsage::Vertex;
    uint32_t size = 0;
};

enum class Filter : uint8_t { Point, Linear, Anisotropic };
enum class MipFilter : uint8_t { None, Point, Linear };

struct SamplerDesc {
    Filter minFilter = Filter::Point, magFilter = Filter::Point;
    MipFilter mipFilter = MipFilter::None;
    uint8_t addressU = 3, addressV = 3, addressW = 3;  // Direct3D numbers, 3 = clamp
    int maxAnisotropy = 1;
    float lodBias = 0, minLod = -3.402823466e38f, maxLod = 3.402823466e38f;
    uint8_t compareFunc = 0;  // 0 plain sampling, else the comparison (Direct3D numbers)
    float border[4] = {0, 0, 0, 0};
};

struct BlendDesc {
    bool enable = false;
    uint8_t src = 2, dst = 1, op = 1;          // ONE, ZERO, ADD
    uint8_t srcAlpha = 2, dstAlpha = 1, opAlpha = 1;
    uint8_t writeMask = 0xF;                   // bit 0 red .. bit 3 alpha
    float factor[4] = {0, 0, 0, 0};            // BLEND_FACTOR's colour
};

struct DepthDesc {
    bool enable = false;
    bool write = true;
    uint8_t func = 2;  // LESS
};

struct RasterDesc {
    uint8_t fill = 3;   // SOLID
    uint8_t cull = 3;   // BACK
    bool frontCounterClockwise = false;
    int depthBias = 0;          // in units of the depth format's smallest step
    float slopeBias = 0;
    bool scissor = false;
};

enum class Topology : uint8_t { PointList = 1, LineList, LineStrip, TriangleList, TriangleStrip, TriangleFan };
enum class IndexFormat : uint8_t { U16, U32 };
enum class ShaderStage : uint8_t { Vertex, Pixel };

// Attribute locations of vertex inputs, by semantic.
enum class Semantic : uint8_t { Position0, Position1, Normal, Tangent, Binormal, Color0, Color1, TexCoord0, TexCoord1, Count };
enum class VertexFormat : uint8_t { Float1, Float2, Float3, Float4, UByte4Norm, UByte4NormBgra };
struct VertexElement {
    Semantic semantic;
    VertexFormat format;
    uint16_t offset;
};
constexpr int MAX_VERTEX_ELEMENTS = 16;

constexpr int MAX_TEXTURE_SLOTS = 16;
constexpr int MAX_SAMPLER_SLOTS = 16;
constexpr int MAX_RENDER_TARGETS = 8;
constexpr int MAX_UNIFORM_BINDINGS = 28;  // vertex 0-13, pixel 14-27
constexpr int PIXEL_UNIFORM_BASE = 14;

struct Rect {
    int left, top, right, bottom;
};
struct Viewport {
    float x, y, width, height, minDepth, maxDepth;
};

enum class ObjectKind : uint8_t { Texture, Buffer, Sampler, BlendState, DepthState, RasterState, Shader, InputLayout, Count };

class Device;

// A counted object of one device.
class Object {
public:
    ULONG AddRef() { return ++refs_; }
    ULONG Release();
    ObjectKind Kind() const { return kind_; }
    Device* Owner() const { return device_; }
    // The back end's names for it (GL object names; ids in the recording back end).
    uint32_t name = 0, name2 = 0;

    virtual ~Object() = default;

protected:
    Object(Device* device, ObjectKind kind) : device_(device), kind_(kind) {}

private:
    friend class Device;
    Device* device_;
    ObjectKind kind_;
    ULONG refs_ = 1;
};

class Texture final : public Object {
public:
    const TextureDesc& Desc() const { return desc; }
    int Faces() const { return desc.kind == TextureKind::Cube ? 6 : 1; }
    TextureDesc desc;

private:
    friend class Device;
    explicit Texture(Device* device) : Object(device, ObjectKind::Texture) {}
};

class Buffer final : public Object {
public:
    BufferDesc desc;

private:
    friend class Device;
    explicit Buffer(Device* device) : Object(device, ObjectKind::Buffer) {}
};

class Sampler final : public Object {
public:
    SamplerDesc desc;

private:
    friend class Device;
    explicit Sampler(Device* device) : Object(device, ObjectKind::Sampler) {}
};

class BlendState final : public Object {
public:
    BlendDesc desc;

private:
    friend class Device;
    explicit BlendState(Device* device) : Object(device, ObjectKind::BlendState) {}
};

class DepthState final : public Object {
public:
    DepthDesc desc;

private:
    friend class Device;
    explicit DepthState(Device* device) : Object(device, ObjectKind::DepthState) {}
};

class RasterState final : public Object {
public:
    RasterDesc desc;

private:
    friend class Device;
    explicit RasterState(Device* device) : Object(device, ObjectKind::RasterState) {}
};

class Shader final : public Object {
public:
    ShaderStage stage;
    std::string source;  // the GLSL text taken from the container
    uint32_t id;         // unique per device, the program cache's key part
    std::vector<int32_t> constants;  // KV_C0 .. KV_C<n-1>, as the container declares them

private:
    friend class Device;
    explicit Shader(Device* device) : Object(device, ObjectKind::Shader) {}
};

class InputLayout final : public Object {
public:
    VertexElement elements[MAX_VERTEX_ELEMENTS];
    int count = 0;
    uint32_t id;

private:
    friend class Device;
    explicit InputLayout(Device* device) : Object(device, ObjectKind::InputLayout) {}
};

// One level of one face of a texture, as a draw target or copy end.
struct TargetView {
    Texture* texture = nullptr;
    int face = 0;
    int level = 0;
};

struct Caps {
    std::string renderer;  // GL_RENDERER, or the recording back end's name
    int maxTextureSize = 0;
    int maxSamples = 0;
    int maxRenderTargets = 0;
    int maxAnisotropy = 1;
    bool clipControl = false;
    bool compressedS3tc = false;
};

// Everything that the next draw uses. The device keeps it; the back end applies what changed.
struct DrawState {
    TargetView colors[MAX_RENDER_TARGETS];
    int colorCount = 0;
    TargetView depth;
    Viewport viewport{0, 0, 0, 0, 0, 1};
    Rect scissor{0, 0, 0, 0};
    Texture* textures[MAX_TEXTURE_SLOTS] = {};
    Sampler* samplers[MAX_SAMPLER_SLOTS] = {};
    Buffer* uniforms[MAX_UNIFORM_BINDINGS] = {};
    BlendDesc blend;
    DepthDesc depthState;
    RasterDesc raster;
    Shader* vertexShader = nullptr;
    Shader* pixelShader = nullptr;
    InputLayout* layout = nullptr;
    Buffer* vertexBuffer = nullptr;
    uint32_t vertexStride = 0, vertexOffset = 0;
    Buffer* indexBuffer = nullptr;
    IndexFormat indexFormat = IndexFormat::U16;
    uint32_t indexOffset = 0;
    // Set by the device whenever one of the groups above changes.
    uint32_t dirty = ~0u;
};
constexpr uint32_t DIRTY_TARGETS = 0x1, DIRTY_VIEWPORT = 0x2, DIRTY_TEXTURES = 0x4, DIRTY_SAMPLERS = 0x8,
                   DIRTY_UNIFORMS = 0x10, DIRTY_BLEND = 0x20, DIRTY_DEPTH = 0x40, DIRTY_RASTER = 0x80,
                   DIRTY_PROGRAM = 0x100, DIRTY_VERTICES = 0x200, DIRTY_INDICES = 0x400;

class Backend;
class DeviceObserver;
namespace test {
void Gpu_SetObserver(Device* device, DeviceObserver* observer);
}

// The device. Create* return S_OK and a new object with count 1, or a failure HRESULT and null.
class Device {
public:
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Caps& GetCaps() const { return caps_; }
    uint32_t FormatSupport(Format format) const;
    // The largest sample count up to `wanted` that a target of the format supports (1 when none).
    int FitSamples(Format format, int wanted) const;

    HRESULT CreateTexture(const TextureDesc& desc, const SubresourceData* initial, Texture** out);
    HRESULT CreateBuffer(const BufferDesc& desc, const void* initial, Buffer** out);
    HRESULT CreateSampler(const SamplerDesc& desc, Sampler** out);
    HRESULT CreateBlendState(const BlendDesc& desc, BlendState** out);
    HRESULT CreateDepthState(const DepthDesc& desc, DepthState** out);
    HRESULT CreateRasterState(const RasterDesc& desc, RasterState** out);
    // `code` is a shader container (ShaderCode_Wrap); E_INVALIDARG when it is not one, its
    // stage differs or `constantCount` is not the number of constants it declares.
    HRESULT CreateShader(ShaderStage stage, const void* code, size_t size, Shader** out,
                         const int32_t* constants = nullptr, int constantCount = 0);
    HRESULT CreateInputLayout(const VertexElement* elements, int count, InputLayout** out);
    uint32_t LiveCount(ObjectKind kind) const { return live_[static_cast<int>(kind)]; }

    // Uploads: `rect` null means the whole level.
    HRESULT UpdateTexture(Texture* texture, int face, int level, const Rect* rect, const void* pixels, int pitch);
    HRESULT UpdateBuffer(Buffer* buffer, uint32_t offset, uint32_t size, const void* data);
    // Reads a rectangle of a level in the texture's own format (compressed textures: decoded to
    // RGBA8). Multisampled textures are resolved first by the caller.
    HRESULT ReadTexture(Texture* texture, int face, int level, const Rect& rect, void* out, int pitch);
    // Copies (and scales) a rectangle between two textures of formats that can be drawn into, or
    // between two depth textures of one format, unscaled and point-filtered. Compressed textures
    // are not copied.
    HRESULT CopyRect(const TargetView& destination, const Rect& destinationRect, const TargetView& source,
                     const Rect& sourceRect, Filter filter);
    // Resolves a multisampled texture into a plain one of the same size.
    HRESULT Resolve(Texture* destination, Texture* source);

    void SetRenderTargets(int count, const TargetView* colors, const TargetView* depth);
    void SetViewport(const Viewport& viewport);
    void SetScissor(const Rect& rect);
    void SetTexture(int slot, Texture* texture);
    void SetSampler(int slot, Sampler* sampler);
    void SetUniformBuffer(int binding, Buffer* buffer);
    void SetBlendState(const BlendState* state);  // null: the default description
    void SetDepthState(const DepthState* state);
    void SetRasterState(const RasterState* state);
    void SetShaders(Shader* vertexShader, Shader* pixelShader);
    void SetInputLayout(InputLayout* layout);
    void SetVertexBuffer(Buffer* buffer, uint32_t stride, uint32_t offset);
    void SetIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset);
    const DrawState& State() const { return state_; }

    // Clears inside `rect` (null: the whole view), without regard to viewport or scissor.
    HRESULT ClearColor(const TargetView& target, const float rgba[4], const Rect* rect);
    HRESULT ClearDepth(const TargetView& target, float depth, const Rect* rect);

    // Draws from the bound buffers.
    HRESULT Draw(Topology topology, uint32_t first, uint32_t count);
    HRESULT DrawIndexed(Topology topology, uint32_t firstIndex, uint32_t count, int32_t baseVertex);
    // Draws the caller's vertices (and indices) through the streaming ring.
    HRESULT DrawStream(Topology topology, const void* vertices, uint32_t count, uint32_t stride);
    HRESULT DrawStreamIndexed(Topology topology, const void* vertices, uint32_t vertexCount, uint32_t stride,
                              const void* indices, uint32_t indexCount, IndexFormat format);

    // Shows `source`'s rectangle in the window's rectangle (rows from the top, window pixels),
    // flipping into GL's bottom-up window, and swaps with the given interval (0 immediate, 1 wait).
    // A window-backed texture shown whole in a window of its size is only swapped.
    HRESULT Present(Texture* source, const Rect& sourceRect, const Rect& windowRect, int interval);
    // Backs `texture` (a swap chain's buffer) by the window's back buffer from now on: while the
    // window is the texture's size, draws into it go straight into the window and Present swaps,
    // without a copy; whatever the texture is used for, it behaves as a texture. A texture backed
    // before keeps its picture and becomes a plain one. False, and nothing changes, when the back
    // end cannot (no window with an alpha channel, no clip control) or the texture is not a plain
    // single-level RGBA8, BGRA8 or BGRX8 render target. `kept`: the picture outlasts Present (a
    // copying swap effect); where a swap may lose the window's back buffer, Present copies the
    // picture into the texture first.
    bool BackByWindow(Texture* texture, bool kept = false);
    // Hands the queued commands to the GPU.
    void Flush();

    Backend& GetBackend() { return *backend_; }
    // A device over a back end (CreateGlDevice, CreateRecordingDevice).
    static Device* Adopt(std::unique_ptr<Backend> backend);

private:
    friend class Object;
    explicit Device(std::unique_ptr<Backend> backend);
    void Destroy(Object* object);
    friend void DestroyDevice(Device* device);
    friend void test::Gpu_SetObserver(Device* device, DeviceObserver* observer);
    void Unbind(Object* object);
    template <class T>
    HRESULT Finish(T* object, HRESULT result, T** out);
    bool ValidTarget(const TargetView& view, bool depth) const;

    std::unique_ptr<Backend> backend_;
    DeviceObserver* observer_ = nullptr;
    Caps caps_;
    DrawState state_;
    uint32_t live_[static_cast<int>(ObjectKind::Count)] = {};
    uint32_t nextId_ = 1;
    std::unordered_set<Object*> objects_;
};

// An OpenGL 3.3 core device on the window's SDL GL context (made here, made current). Fails
// with E_FAIL when the video driver offers no GL or the context cannot be had; nothing is kept.
HRESULT CreateGlDevice(HWND__* window, Device** out);
// Deletes the device, its GL context and every object still alive (their counts are lost).
void DestroyDevice(Device* device);
// 1 when the video driver offers GL, so that windows are made with GL and hardware may start.
int GlAvailable();
// Whether the windows made from now on carry GL where the driver offers it (1 at load). A window
// that only software draws into is made without: the GL driver and its threads are not loaded
// for it.
void SetWindowsCarryGl(int flag);
int WindowsCarryGl();

// Whether an alpha test by `func` (comparison numbers 1-8; any other passes nothing) against
// `reference` on the 0..255 scale passes every alpha from 1 to 255, and so drops only alpha 0.
bool AlphaTest_PassesAboveZero(int func, int reference);
// Whether a pixel whose alpha is below half an 8-bit step leaves the bound targets as they are,
// so that a test dropping it changes no pixel: one colour target of 8-bit channels (RGBA8, BGRA8,
// BGRX8), blended with a source factor of ZERO or SRC_ALPHA and a destination factor of ONE or
// INV_SRC_ALPHA, added or subtracted from the destination (REV_SUBTRACT), for colour and alpha
// alike, and no depth written. The pixel's change is then below half a step, which the target's
// rounding takes away. False while tests keep every alpha test (test::Gpu_KeepAlphaTests).
bool AlphaZeroKeepsTargets(const DrawState& state);
namespace test {
// Keeps every alpha test that AlphaZeroKeepsTargets would let the fronts and the core leave out.
void Gpu_KeepAlphaTests(bool keep);
}  // namespace test

// The shader container: "KVSL", stage byte ('V' or 'P'), version 1, the number of compile-time
// constants the text reads (0-255), a zero byte, u32 length of the GLSL text, the text and a
// terminating zero. Its bytes 4-5 are never FE FF, so code that looks for an embedded Direct3D
// constant table finds none.
constexpr size_t SHADER_CODE_HEADER = 12;
constexpr int MAX_SHADER_CONSTANTS = 255;
// Fills `out` (room for SHADER_CODE_HEADER + length + 1 bytes) and returns the bytes written.
size_t ShaderCode_Wrap(ShaderStage stage, const char* glsl, size_t length, void* out, int constants = 0);
// The number of compile-time constants a container declares (0 when it is not one).
int ShaderCode_Constants(const void* code);
// The GLSL text of a container and its stage; false when `code` is not a whole container.
bool ShaderCode_Read(const void* code, size_t size, ShaderStage* stage, const char** glsl, size_t* length);
// Size of a container from its header (the Direct3D 9 creation has no size argument); 0 when
// the header is not one.
size_t ShaderCode_Size(const void* code);

}  // namespace win::gpu
