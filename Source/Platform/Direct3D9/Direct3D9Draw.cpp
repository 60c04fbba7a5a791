// Direct3D 9 drawing over the GPU core: vertex and index buffers, declarations and FVF codes,
// shaders and their constants, and the draws. Without a shader of the caller the device's own
// vertex and pixel stages stand in for Direct3D 9's fixed function: pretransformed vertices moved
// onto the core's pixel centres, the texture stages run from the stage states, the alpha test as
// a discard. Both stages come from the stored package (tools/shadergen, d3d9fixed.glsl); the
// pixel stage takes the stage set-up as compile-time constants, one program per set-up made on
// its first draw, so that llvmpipe runs only the operations in use. Pixel shaders written for the
// device's vertex stage take the shade mode and the alpha-test function the same way.
#include "Platform/Direct3D9/Direct3D9.h"

#include <algorithm>
#include <cstring>

// Setters on the device store caller state and hold references. A draw call checks its arguments
// and vertex range, then Prepare brings the shared GPU core to that state, and the vertices go to
// the core straight from system memory. The core objects for this live in one Direct3D9DrawObjects
// per device, made lazily and dropped by ReleaseDrawState. Prepare has a short path: when
// StillPrepared finds device and core as the last full preparation left them, textures, samplers
// and changed constants are all it sends; otherwise PrepareAll rebuilds everything. Bind serials,
// the state-write count and the dirty flags carry the news of a change from setters to draws.
extern const uint8_t kD3D9FixedStagesPackage[];
extern const uint32_t kD3D9FixedStagesPackageSize;

namespace win {

namespace {

// The device's stages, from the stored package: entry 0 the vertex stage, entry 1 the pixel stage
// that takes FIXED_CONSTANTS constants.
constexpr int FIXED_CONSTANTS = 28;
// The package starts with two 16-bit little-endian sizes, then the two code blocks back to back.
// Bytes 34 12 in front give entry 0 a size of 0x1234, so entry 1 begins at 4 + 0x1234. The outputs
// are written only when the whole block lies inside the package.
bool FixedStageCode(int entry, const uint8_t** code, size_t* size) {
    if (kD3D9FixedStagesPackageSize < 4) return false;
    const uint8_t* p = kD3D9FixedStagesPackage;
    const size_t sizes[2] = {size_t{p[0]} | size_t{p[1]} << 8, size_t{p[2]} | size_t{p[3]} << 8};
    const size_t at = 4 + (entry == 1 ? sizes[0] : 0);
    if (at + sizes[entry] > kD3D9FixedStagesPackageSize) return false;
    *code = p + at;
    *size = sizes[entry];
    return true;
}

// Uploaded byte for byte as a uniform block, so order and sizes must match what the vertex stage
// declares. Each member is a whole number of 16-byte rows: 1 for the viewport, 4 for the matrix, 1
// for the flags, 96 bytes in all.
struct VertexBlock {
    float viewport[4];
    float wvp[16];
    int32_t vertex[4];
};
// Rows of four 32-bit values, as std140 spaces array elements 16 bytes apart: 1 + 8 + 8 + 8 + 1 +
// 8 + 1 = 35 rows. A lone scalar or an array of scalars added here would shift the rows after it,
// so new values go into whole rows of four.
struct PixelBlock {
    int32_t state[4];
    int32_t colorOp[8][4];
    int32_t alphaOp[8][4];
    int32_t stage[8][4];
    float factor[4];
    float constant[8][4];
    int32_t stageCount[4];
};
static_assert(sizeof(VertexBlock) == 96 && sizeof(PixelBlock) == 16 * 35, "std140 layouts");

// Slot of the device's own blocks, in the vertex range as it stands and in the pixel range after
// PIXEL_UNIFORM_BASE. It has to stay clear of slots 0 to 2, where PrepareAll binds the constants
// of the caller's shaders.
constexpr int FRONT_BINDING = 13;

// Unpacks a D3DCOLOR, alpha in the top byte and then red, green, blue, into floats in RGBA order.
// 0x80FF0000 becomes 1, 0, 0, 0.502.
void ColorFloats(DWORD color, float out[4]) {
    out[0] = ((color >> 16) & 0xFF) / 255.0f;
    out[1] = ((color >> 8) & 0xFF) / 255.0f;
    out[2] = (color & 0xFF) / 255.0f;
    out[3] = (color >> 24) / 255.0f;
}

// The sum is built in a local matrix and copied at the end, so out may be one of the inputs. With
// Direct3D's row vectors the transform in a is applied first, then b.
void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    *out = r;
}

// True when all sixteen elements are zero, the mark of a transform nobody has set. PrepareAll then
// puts an identity in its place.
bool IsIdentityZero(const D3DMATRIX& m) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m.m[i][j] != 0.0f) return false;
    return true;
}

// Number of vertices, or of indices, that a draw of so many primitives reads: 4 triangles take 12
// as a list and 6 as a strip or fan. An unknown type gives 0, which the draw calls refuse before
// anything else happens.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
    switch (type) {
        case D3DPT_POINTLIST: return primitives;
        case D3DPT_LINELIST: return primitives * 2;
        case D3DPT_LINESTRIP: return primitives + 1;
        case D3DPT_TRIANGLELIST: return primitives * 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return primitives + 2;
        default: return 0;
    }
}

}  // namespace

// Core objects behind one device's draws. The lists and pointers own what they hold and the
// destructor releases it; the core device itself is borrowed and is not released here.
struct Direct3D9DrawObjects {
    gpu::Device* core = nullptr;
    gpu::Shader* fixedVertex = nullptr;
    // The pixel stage's programs, one per stage set-up, the last one used first in the search.
    struct FixedPixel {
        // Four general values followed by three per texture stage, 4 + 3 * 8 = 28. Slots of stages
        // not in use are zero, so equal set-ups have equal bytes and memcmp can compare them.
        int32_t key[FIXED_CONSTANTS];
        gpu::Shader* shader;
    };
    std::vector<FixedPixel> fixedPixels;
    // Index into fixedPixels of the program found or made last. Consecutive draws often share a
    // set-up, and this saves them the walk through the list.
    size_t lastFixed = 0;
    gpu::Buffer* vertexBlock = nullptr;
    gpu::Buffer* pixelBlock = nullptr;
    // One buffer each for the float, integer and boolean registers, in that order; the index is
    // also the uniform slot within the stage.
    gpu::Buffer* vertexConstants[3] = {};
    gpu::Buffer* pixelConstants[3] = {};
    // Both start true, so constants set before the first draw, when this object did not exist to
    // be marked, still reach the buffers.
    bool vertexConstantsDirty = true, pixelConstantsDirty = true;
    struct FvfLayout {
        DWORD fvf;
        gpu::InputLayout* layout;
        UINT stride;
    };
    std::vector<FvfLayout> fvfLayouts;
    struct SamplerEntry {
        gpu::SamplerDesc desc;
        gpu::Sampler* sampler;
    };
    // Grows with each distinct sampler description and is not trimmed until the device's drawing
    // objects go, so pointers handed out from it may be kept in Prepared without a reference.
    std::vector<SamplerEntry> samplers;
    gpu::BlendState* blend = nullptr;
    gpu::DepthState* depth = nullptr;
    gpu::RasterState* raster = nullptr;
    // The last full preparation: the device state it read and the core state it left. A draw
    // that finds both as they were (only the bound textures may differ, not which stages have
    // one or of what kind) binds just the textures, with the samplers kept per stage.
    struct Prepared {
        // False until a full preparation has succeeded, and false again while one is running, so
        // the remaining fields are meaningful only when it is true.
        bool valid = false;
        // Whether the primitive was a line list or strip. The vertex block carries this flag, so
        // moving between lines and other primitives needs a full preparation.
        bool lines = false;
        // The device's bindSerial at that time. It moves when the declaration or a shader changes,
        // so one comparison covers three bindings.
        uint32_t bindSerial = 0;
        uint32_t stateWrites = 0;  // the device's count of state changes the arrays below were taken or found at
        DWORD fvf = 0;
        UINT stride = 0;
        D3DVIEWPORT9 viewport{};
        RECT scissor{};
        DWORD renderStates[256];
        DWORD samplerStates[16][14];
        DWORD textureStageStates[16][33];
        D3DMATRIX transforms[3];  // world, view, projection
        uint8_t textureKinds[16];
        gpu::Sampler* samplers[16];
        // Byte copy of the core's state, kept for comparison. The pointers in it hold no
        // references and are not to be followed.
        gpu::DrawState core;
    } prepared;

    // Runs for half-built objects too, since DrawObjects deletes one when a step fails; hence the
    // null checks on the single objects. Entries enter the lists only after their core object was
    // made, so those are released without a check.
    ~Direct3D9DrawObjects() {
        for (gpu::Object* o : {static_cast<gpu::Object*>(blend), static_cast<gpu::Object*>(depth),
                               static_cast<gpu::Object*>(raster)})
            if (o) o->Release();
        for (gpu::Object* o : {static_cast<gpu::Object*>(fixedVertex), static_cast<gpu::Object*>(vertexBlock),
                               static_cast<gpu::Object*>(pixelBlock)})
            if (o) o->Release();
        for (FixedPixel& f : fixedPixels) f.shader->Release();
        for (gpu::Buffer* b : vertexConstants)
            if (b) b->Release();
        for (gpu::Buffer* b : pixelConstants)
            if (b) b->Release();
        for (FvfLayout& f : fvfLayouts) f.layout->Release();
        for (SamplerEntry& s : samplers) s.sampler->Release();
    }
};

namespace {

HRESULT MakeFixedVertex(gpu::Device* core, gpu::Shader** out) {
    const uint8_t* code = nullptr;
    size_t size = 0;
    if (!FixedStageCode(0, &code, &size)) return E_FAIL;
    return core->CreateShader(gpu::ShaderStage::Vertex, code, size, out);
}

// The device's pixel stage for a stage set-up, made on its first use.
gpu::Shader* FixedPixelFor(Direct3D9DrawObjects* d, const int32_t* key) {
    // A failed creation adds nothing to the list, so the next draw with the same set-up tries
    // again. The returned shader belongs to the list; callers must not release it.
    const size_t bytes = sizeof(int32_t) * FIXED_CONSTANTS;
    if (d->lastFixed < d->fixedPixels.size() && std::memcmp(d->fixedPixels[d->lastFixed].key, key, bytes) == 0)
        return d->fixedPixels[d->lastFixed].shader;
    for (size_t i = 0; i < d->fixedPixels.size(); ++i)
        if (std::memcmp(d->fixedPixels[i].key, key, bytes) == 0) {
            d->lastFixed = i;
            return d->fixedPixels[i].shader;
        }
    const uint8_t* code = nullptr;
    size_t size = 0;
    gpu::Shader* shader = nullptr;
    if (!FixedStageCode(1, &code, &size) ||
        d->core->CreateShader(gpu::ShaderStage::Pixel, code, size, &shader, key, FIXED_CONSTANTS) < 0)
        return nullptr;
    Direct3D9DrawObjects::FixedPixel made{};
    std::memcpy(made.key, key, bytes);
    made.shader = shader;
    d->fixedPixels.push_back(made);
    d->lastFixed = d->fixedPixels.size() - 1;
    return shader;
}

// Makes a uniform buffer with no first contents. Whoever binds it has to fill it with UpdateBuffer
// before a draw reads it.
HRESULT MakeUniform(gpu::Device* core, uint32_t size, gpu::Buffer** out) {
    gpu::BufferDesc desc;
    desc.usage = gpu::BufferUsage::Uniform;
    desc.size = size;
    return core->CreateBuffer(desc, nullptr, out);
}

// The drawing objects of a device, made on its first draw.
Direct3D9DrawObjects* DrawObjects(IDirect3DDevice9* device) {
    // Null comes back when a core object could not be made. device->draw then stays null as well,
    // so a later draw starts over instead of using a partial set.
    if (device->draw) return device->draw;
    auto* d = new Direct3D9DrawObjects();
    d->core = device->gpu;
    bool ok = MakeFixedVertex(d->core, &d->fixedVertex) >= 0 &&
              MakeUniform(d->core, sizeof(VertexBlock), &d->vertexBlock) >= 0 &&
              MakeUniform(d->core, sizeof(PixelBlock), &d->pixelBlock) >= 0 &&
              d->core->CreateBlendState(gpu::BlendDesc{}, &d->blend) >= 0 &&
              d->core->CreateDepthState(gpu::DepthDesc{}, &d->depth) >= 0 &&
              d->core->CreateRasterState(gpu::RasterDesc{}, &d->raster) >= 0;
    // Bytes per buffer, 16 for each register: 256 float registers for the vertex stage and 224 for
    // the pixel stage, then 16 integer and 16 boolean registers for both. SendStageConstants
    // writes whole register arrays, so these sizes must keep up with them.
    const uint32_t vsSizes[3] = {256 * 16, 16 * 16, 16 * 16}, psSizes[3] = {224 * 16, 16 * 16, 16 * 16};
    for (int i = 0; ok && i < 3; ++i)
        ok = MakeUniform(d->core, vsSizes[i], &d->vertexConstants[i]) >= 0 &&
             MakeUniform(d->core, psSizes[i], &d->pixelConstants[i]) >= 0;
    if (!ok) {
        delete d;
        return nullptr;
    }
    device->draw = d;
    return d;
}

// The core layout of an FVF code and its stride; false for codes the device does not draw
// (blend weights, texture coordinates of other than 1-4 floats are accepted; sets past the second
// are skipped over).
bool LayoutOfFvf(DWORD fvf, gpu::VertexElement* elements, int* count, UINT* stride) {
    // Walks the components in the fixed order in which an FVF vertex stores them, with at as the
    // running byte offset. XYZRHW, DIFFUSE and one set of two floats put the colour at 16, the
    // coordinates at 20 and give a stride of 28. Position forms other than XYZ and XYZRHW are
    // refused, and on a refusal count and stride are left unwritten.
    int n = 0;
    uint16_t at = 0;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW) {
        elements[n++] = {gpu::Semantic::Position0, gpu::VertexFormat::Float4, at};
        at += 16;
    } else if (position == D3DFVF_XYZ) {
        elements[n++] = {gpu::Semantic::Position0, gpu::VertexFormat::Float3, at};
        at += 12;
    } else {
        return false;
    }
    if (fvf & D3DFVF_NORMAL) {
        elements[n++] = {gpu::Semantic::Normal, gpu::VertexFormat::Float3, at};
        at += 12;
    }
    // A point size takes up its 4 bytes but gets no element; without this step the offsets after
    // it would be wrong.
    if (fvf & D3DFVF_PSIZE) at += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        elements[n++] = {gpu::Semantic::Color0, gpu::VertexFormat::UByte4NormBgra, at};
        at += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        elements[n++] = {gpu::Semantic::Color1, gpu::VertexFormat::UByte4NormBgra, at};
        at += 4;
    }
    const int sets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (sets > 8) return false;
    // Indexed by the two-bit size code of a texture coordinate set, whose order is 2, 3, 4 and
    // then 1 float. Code 0 means two floats, so a plain FVF with no size bits gets the usual pair.
    // kBytes must stay in the same order.
    static const gpu::VertexFormat kSizes[4] = {gpu::VertexFormat::Float2, gpu::VertexFormat::Float3,
                                                gpu::VertexFormat::Float4, gpu::VertexFormat::Float1};
    static const uint16_t kBytes[4] = {8, 12, 16, 4};
    for (int i = 0; i < sets; ++i) {
        // Set i has its size code in bits 16 + 2i and 17 + 2i, so eight sets reach exactly to bit
        // 31.
        const int size = static_cast<int>((fvf >> (16 + 2 * i)) & 3);
        if (i < 2)
            elements[n++] = {i == 0 ? gpu::Semantic::TexCoord0 : gpu::Semantic::TexCoord1, kSizes[size], at};
        // Advanced for skipped sets as well, because the stride must cover the whole vertex.
        at += kBytes[size];
    }
    *count = n;
    *stride = at;
    return true;
}

// 2 is LINEAR and 3 is ANISOTROPIC; NONE, POINT and any other number become point sampling.
gpu::Filter CoreFilter(DWORD filter) {
    return filter == 3 ? gpu::Filter::Anisotropic : filter == 2 ? gpu::Filter::Linear : gpu::Filter::Point;
}

// Compares field by field, so bytes between the fields cannot make equal descriptions differ. A
// field added to what SamplerFor fills in has to be added here too, or two different samplers
// would be taken for one.
bool SameSampler(const gpu::SamplerDesc& a, const gpu::SamplerDesc& b) {
    return a.minFilter == b.minFilter && a.magFilter == b.magFilter && a.mipFilter == b.mipFilter &&
           a.addressU == b.addressU && a.addressV == b.addressV && a.addressW == b.addressW &&
           a.maxAnisotropy == b.maxAnisotropy && std::memcmp(a.border, b.border, sizeof a.border) == 0;
}

// Turns one stage's sampler states into a core description and returns the existing sampler of
// that description, or makes one. Stages with the same states therefore share an object, which
// d->samplers owns.
gpu::Sampler* SamplerFor(Direct3D9DrawObjects* d, const DWORD* states) {
    gpu::SamplerDesc desc;
    desc.magFilter = CoreFilter(states[D3DSAMP_MAGFILTER]);
    desc.minFilter = CoreFilter(states[D3DSAMP_MINFILTER]);
    desc.mipFilter = states[D3DSAMP_MIPFILTER] == 0   ? gpu::MipFilter::None
                     : states[D3DSAMP_MIPFILTER] == 1 ? gpu::MipFilter::Point
                                                      : gpu::MipFilter::Linear;
    desc.addressU = static_cast<uint8_t>(states[D3DSAMP_ADDRESSU]);
    desc.addressV = static_cast<uint8_t>(states[D3DSAMP_ADDRESSV]);
    desc.addressW = static_cast<uint8_t>(states[D3DSAMP_ADDRESSW]);
    // An anisotropy of 0 is raised to 1.
    desc.maxAnisotropy = std::max<int>(1, static_cast<int>(states[D3DSAMP_MAXANISOTROPY]));
    ColorFloats(states[4 /* D3DSAMP_BORDERCOLOR */], desc.border);
    for (auto& s : d->samplers)
        if (SameSampler(s.desc, desc)) return s.sampler;
    gpu::Sampler* sampler = nullptr;
    if (d->core->CreateSampler(desc, &sampler) < 0) return nullptr;
    d->samplers.push_back({desc, sampler});
    return sampler;
}

// The core shader of a pixel shader with the device's two constants, made on the pair's first use.
gpu::Shader* PixelShaderFor(gpu::Device* core, IDirect3DPixelShader9* shader, bool flat, int32_t test) {
    // The pair as the shader receives it: 1 or 0 for flat shading, then the number of the
    // alpha-test function. Variants are searched in order of making, and a new one is compiled
    // from the code copy that CreatePixelShader kept.
    const int32_t values[2] = {flat ? 1 : 0, test};
    for (const IDirect3DPixelShader9::Variant& v : shader->variants)
        if (v.flat == values[0] && v.test == values[1]) return v.shader;
    gpu::Shader* made = nullptr;
    if (core->CreateShader(gpu::ShaderStage::Pixel, shader->code.data(), shader->code.size(), &made, values, 2) < 0)
        return nullptr;
    shader->variants.push_back({values[0], values[1], made});
    return made;
}

// Maps a Direct3D blend factor to the core's, which uses the same numbers. The two combined
// factors set a flag and return 2 (ONE) as a placeholder: the caller must then overwrite source
// and destination together. Flags are set but never cleared here, so the caller starts them at
// false. Numbers outside 1 to 15 also become ONE.
uint8_t BlendFactor(DWORD value, bool* both, bool* bothInverse) {
    if (value == 12) *both = true;         // BOTHSRCALPHA: source alpha, inverse at the destination
    if (value == 13) *bothInverse = true;  // BOTHINVSRCALPHA
    return value >= 1 && value <= 15 && value != 12 && value != 13 ? static_cast<uint8_t>(value) : 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Buffers, declarations and shaders

IDirect3DVertexBuffer9::~IDirect3DVertexBuffer9() { test::Direct3D9_CountObject(-1); }
IDirect3DIndexBuffer9::~IDirect3DIndexBuffer9() { test::Direct3D9_CountObject(-1); }
IDirect3DVertexDeclaration9::~IDirect3DVertexDeclaration9() {
    if (layout) layout->Release();
    test::Direct3D9_CountObject(-1);
}
IDirect3DVertexShader9::~IDirect3DVertexShader9() {
    if (core) core->Release();
    test::Direct3D9_CountObject(-1);
}
IDirect3DPixelShader9::~IDirect3DPixelShader9() {
    // When there are variants, core is the same pointer as the first variant's shader and there is
    // one reference for both. Releasing core as well would release that shader twice.
    if (variants.empty() && core) core->Release();
    for (Variant& v : variants) v.shader->Release();
    test::Direct3D9_CountObject(-1);
}

namespace {
// Shared by both buffer kinds. The caller gets a pointer into the buffer's own memory, which the
// draws read directly, so nothing has to be copied at unlock. A size of 0 passes for any offset
// within the buffer.
HRESULT LockBytes(std::vector<uint8_t>& memory, bool& locked, UINT offset, UINT size, void** data) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // Subtracting the offset, known by then to be no larger than the buffer, keeps the range check
    // from wrapping as offset + size could. In 100 bytes, offset 80 takes a size of 20 and refuses
    // 21.
    if (locked || offset > memory.size() || (size && size > memory.size() - offset)) return D3DERR_INVALIDCALL;
    locked = true;
    *data = memory.data() + offset;
    return S_OK;
}
}  // namespace

HRESULT IDirect3DVertexBuffer9::Lock(UINT offset, UINT size, void** data, DWORD) {
    return LockBytes(memory, locked, offset, size, data);
}
HRESULT IDirect3DVertexBuffer9::Unlock() {
    // An unlock without a lock before it is an error, and so is the second of two unlocks in a
    // row.
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    return S_OK;
}
HRESULT IDirect3DIndexBuffer9::Lock(UINT offset, UINT size, void** data, DWORD) {
    return LockBytes(memory, locked, offset, size, data);
}
HRESULT IDirect3DIndexBuffer9::Unlock() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    return S_OK;
}

HRESULT IDirect3DDevice9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvfCode, D3DPOOL pool,
                                             IDirect3DVertexBuffer9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Refuses empty buffers, lengths above 256 MiB and pools numbered after SYSTEMMEM, which
    // leaves out SCRATCH. DrawIndexedPrimitive relies on the length limit for its 32-bit index
    // arithmetic.
    if (length == 0 || length > 0x10000000u || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    auto* buffer = new IDirect3DVertexBuffer9();
    test::Direct3D9_CountObject(1);
    // The contents live in ordinary memory and start as zeros. The vector keeps this size, so
    // pointers given out by Lock stay valid for the buffer's life.
    buffer->memory.assign(length, 0);
    buffer->usage = usage;
    buffer->fvf = fvfCode;
    buffer->pool = pool;
    *out = buffer;
    return S_OK;
}

HRESULT IDirect3DDevice9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The same limits as for vertex buffers, plus the format: the draws take anything that is not
    // INDEX16 to have 4-byte indices, so other formats must be stopped here.
    if (length == 0 || length > 0x10000000u || pool > D3DPOOL_SYSTEMMEM ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    auto* buffer = new IDirect3DIndexBuffer9();
    test::Direct3D9_CountObject(1);
    buffer->memory.assign(length, 0);
    buffer->usage = usage;
    buffer->format = format;
    buffer->pool = pool;
    *out = buffer;
    return S_OK;
}

// Translates the caller's element list into a core layout and notes what PrepareAll must know
// about it. All checks come before the object is made, so a refused list leaves nothing to undo.
HRESULT IDirect3DDevice9::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                  IDirect3DVertexDeclaration9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!elements) return D3DERR_INVALIDCALL;
    gpu::VertexElement core[gpu::MAX_VERTEX_ELEMENTS];
    int count = 0;
    bool pretransformed = false, diffuse = false, specular = false;
    int texCoords = 0;
    std::vector<D3DVERTEXELEMENT9> list;
    // Stream 0xFF ends a Direct3D 9 element list.
    for (int i = 0; elements[i].Stream != 0xFF; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        // The limit of 64 stops the walk through a list without an end mark. Streams other than 0
        // are refused, matching SetStreamSource, which takes no other.
        if (i >= 64 || e.Stream != 0) return D3DERR_INVALIDCALL;
        list.push_back(e);
        gpu::VertexFormat format;
        // The type is checked before the usage, so an element of an unsupported type fails the
        // whole declaration even if its usage would have been skipped.
        switch (e.Type) {
            case D3DDECLTYPE_FLOAT1: format = gpu::VertexFormat::Float1; break;
            case D3DDECLTYPE_FLOAT2: format = gpu::VertexFormat::Float2; break;
            case D3DDECLTYPE_FLOAT3: format = gpu::VertexFormat::Float3; break;
            case D3DDECLTYPE_FLOAT4: format = gpu::VertexFormat::Float4; break;
            case D3DDECLTYPE_D3DCOLOR: format = gpu::VertexFormat::UByte4NormBgra; break;
            case D3DDECLTYPE_UBYTE4N: format = gpu::VertexFormat::UByte4Norm; break;
            default: return D3DERR_INVALIDCALL;
        }
        gpu::Semantic semantic;
        if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) {
            semantic = gpu::Semantic::Position0;
            // POSITIONT marks vertices already in screen space; PrepareAll then leaves out the
            // matrices and tells the vertex stage so.
            pretransformed = true;
        } else if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex < 2) {
            semantic = e.UsageIndex ? gpu::Semantic::Position1 : gpu::Semantic::Position0;
        } else if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) {
            semantic = gpu::Semantic::Normal;
        } else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2) {
            semantic = e.UsageIndex ? gpu::Semantic::Color1 : gpu::Semantic::Color0;
            (e.UsageIndex ? specular : diffuse) = true;
        } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 2) {
            semantic = e.UsageIndex ? gpu::Semantic::TexCoord1 : gpu::Semantic::TexCoord0;
            // Highest coordinate index seen plus one: a list with just TEXCOORD1 gives 2.
            texCoords = std::max(texCoords, e.UsageIndex + 1);
        } else {
            continue;  // read by nothing the device draws with
        }
        if (count == gpu::MAX_VERTEX_ELEMENTS) return D3DERR_INVALIDCALL;
        core[count++] = {semantic, format, e.Offset};
    }
    gpu::InputLayout* layout = nullptr;
    if (gpu->CreateInputLayout(core, count, &layout) < 0) return D3DERR_INVALIDCALL;
    auto* declaration = new IDirect3DVertexDeclaration9();
    test::Direct3D9_CountObject(1);
    // Keeps all the caller's elements, including those skipped for the core layout.
    declaration->elements = std::move(list);
    // The declaration takes over the reference from CreateInputLayout and releases it in its
    // destructor.
    declaration->layout = layout;
    declaration->pretransformed = pretransformed;
    declaration->diffuse = diffuse;
    declaration->specular = specular;
    declaration->texCoords = texCoords;
    *out = declaration;
    return S_OK;
}

namespace {
// Common to vertex shaders and to pixel shaders without compile-time constants. Null code counts
// as size 0 and is refused, like code whose header gives no size. The new object takes over the
// core shader's reference.
template <class T>
HRESULT CreateShaderObject(gpu::Device* core, gpu::ShaderStage stage, const DWORD* code, T** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const size_t size = code ? gpu::ShaderCode_Size(code) : 0;
    gpu::Shader* shader = nullptr;
    if (size == 0 || core->CreateShader(stage, code, size, &shader) < 0) return D3DERR_INVALIDCALL;
    T* made = new T();
    test::Direct3D9_CountObject(1);
    made->core = shader;
    *out = made;
    return S_OK;
}
}  // namespace

UINT D3DXGetShaderSize(const DWORD* code, UINT available) {
    // The size is read from the code's header, so there must be more bytes than the header alone
    // before it is looked at. Code that claims to be longer than the bytes available gives 0.
    if (!code || available < gpu::SHADER_CODE_HEADER + 1) return 0;
    const size_t whole = gpu::ShaderCode_Size(code);
    return whole <= available ? static_cast<UINT>(whole) : 0;
}

HRESULT IDirect3DDevice9::CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out) {
    return CreateShaderObject(gpu, gpu::ShaderStage::Vertex, code, out);
}
HRESULT IDirect3DDevice9::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out) {
    // Null code counts as having no constants and goes to CreateShaderObject, which refuses it.
    const int constants = code ? gpu::ShaderCode_Constants(code) : 0;
    if (constants == 0) return CreateShaderObject(gpu, gpu::ShaderStage::Pixel, code, out);
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (constants != 2) return D3DERR_INVALIDCALL;  // only the shade mode and the alpha test are given
    const size_t size = gpu::ShaderCode_Size(code);
    // Gouraud shading and the ALWAYS test, the device's defaults. Making this variant now lets bad
    // code fail at creation and not in the middle of a draw.
    const int32_t first[2] = {0, 8};
    gpu::Shader* shader = nullptr;
    if (gpu->CreateShader(gpu::ShaderStage::Pixel, code, size, &shader, first, 2) < 0) return D3DERR_INVALIDCALL;
    auto* made = new IDirect3DPixelShader9();
    test::Direct3D9_CountObject(1);
    made->core = shader;
    made->constants = constants;
    const auto* bytes = reinterpret_cast<const uint8_t*>(code);
    // A copy of the code, because PixelShaderFor compiles further variants during later draws,
    // when the caller may have freed its own.
    made->code.assign(bytes, bytes + size);
    // Registers the shader just made under its two constants, so the first draw with the defaults
    // finds it without another compile.
    made->variants.push_back({0, 8, shader});
    *out = made;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Bindings

namespace {
// Replaces a held reference. The new object gains its reference before the old one loses its own;
// otherwise binding the object already in the slot could destroy it when the slot had the last
// reference. Passing null just empties the slot.
template <class T>
void Hold(T*& slot, T* object) {
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}
}  // namespace

HRESULT IDirect3DDevice9::SetTexture(DWORD stage, IDirect3DTexture9* texture) {
    // Stages run from 0 to 15. Textures do not touch bindSerial, since the short path of Prepare
    // binds them on each draw and StillPrepared compares their kinds.
    if (stage >= 16 || (texture && !texture->core)) return D3DERR_INVALIDCALL;
    ++textureCalls;
    Hold(textures[stage], texture);
    return S_OK;
}

HRESULT IDirect3DDevice9::SetFVF(DWORD code) {
    // An FVF code and a declaration exclude each other, so the declaration is dropped. The serial
    // moves only if there was one; a changed code is noticed by StillPrepared, which compares fvf
    // itself.
    fvf = code;
    if (declaration) ++bindSerial;
    Hold(declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    return S_OK;
}

HRESULT IDirect3DDevice9::GetFVF(DWORD* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = declaration ? 0 : fvf;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetVertexDeclaration(IDirect3DVertexDeclaration9* value) {
    // Compared before Hold, after which the slot already equals the new value.
    if (value != declaration) ++bindSerial;
    Hold(declaration, value);
    // A declaration clears the FVF code. Setting null keeps the code that is there; after a
    // declaration that is 0, and draws fail until SetFVF or another declaration.
    if (value) fvf = 0;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetStreamSource(UINT index, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    // Just stream 0 exists, and a bound buffer needs a stride. DrawPrimitive and
    // DrawIndexedPrimitive therefore need no stride check of their own once they have seen a
    // stream.
    if (index != 0 || (buffer && stride == 0)) return D3DERR_INVALIDCALL;
    // No serial is moved: vertices are handed to the core with each draw and are not part of the
    // prepared state. The same holds for SetIndices.
    Hold(stream, buffer);
    streamOffset = offset;
    streamStride = stride;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetIndices(IDirect3DIndexBuffer9* buffer) {
    Hold(indices, buffer);
    return S_OK;
}

HRESULT IDirect3DDevice9::SetVertexShader(IDirect3DVertexShader9* shader) {
    if (shader != vertexShader) ++bindSerial;
    Hold(vertexShader, shader);
    return S_OK;
}

HRESULT IDirect3DDevice9::SetPixelShader(IDirect3DPixelShader9* shader) {
    ++pixelShaderCalls;
    if (shader != pixelShader) ++bindSerial;
    Hold(pixelShader, shader);
    return S_OK;
}

namespace {
// Copies count registers of W values each after checking the range. Testing count against N -
// first cannot wrap: with 256 registers, first 250 takes at most 6. The dirty flag is set even for
// equal values, and before the first draw there is no d to mark, as new drawing objects start
// dirty.
template <class V, size_t N, size_t W>
HRESULT SetConstants(V (&registers)[N][W], UINT first, const V* data, UINT count, Direct3D9DrawObjects* d,
                     bool pixel) {
    if (!data || first > N || count > N - first) return D3DERR_INVALIDCALL;
    std::memcpy(registers[first], data, sizeof(V) * W * count);
    if (d) (pixel ? d->pixelConstantsDirty : d->vertexConstantsDirty) = true;
    return S_OK;
}
// Boolean registers are single values, so first and count are in values here and not in rows of
// four. Integer and float registers go through SetConstants.
HRESULT SetBools(BOOL (&registers)[16], UINT first, const BOOL* data, UINT count, Direct3D9DrawObjects* d,
                 bool pixel) {
    if (!data || first > 16 || count > 16 - first) return D3DERR_INVALIDCALL;
    std::memcpy(registers + first, data, sizeof(BOOL) * count);
    if (d) (pixel ? d->pixelConstantsDirty : d->vertexConstantsDirty) = true;
    return S_OK;
}
}  // namespace

HRESULT IDirect3DDevice9::SetVertexShaderConstantF(UINT first, const float* data, UINT count) {
    ++constantCalls;
    return SetConstants(vertexConstantsF, first, data, count, draw, false);
}
HRESULT IDirect3DDevice9::SetVertexShaderConstantI(UINT first, const int* data, UINT count) {
    ++constantCalls;
    return SetConstants(vertexConstantsI, first, data, count, draw, false);
}
HRESULT IDirect3DDevice9::SetVertexShaderConstantB(UINT first, const BOOL* data, UINT count) {
    ++constantCalls;
    return SetBools(vertexConstantsB, first, data, count, draw, false);
}
HRESULT IDirect3DDevice9::SetPixelShaderConstantF(UINT first, const float* data, UINT count) {
    ++constantCalls;
    return SetConstants(pixelConstantsF, first, data, count, draw, true);
}
HRESULT IDirect3DDevice9::SetPixelShaderConstantI(UINT first, const int* data, UINT count) {
    ++constantCalls;
    return SetConstants(pixelConstantsI, first, data, count, draw, true);
}
HRESULT IDirect3DDevice9::SetPixelShaderConstantB(UINT first, const BOOL* data, UINT count) {
    ++constantCalls;
    return SetBools(pixelConstantsB, first, data, count, draw, true);
}

void IDirect3DDevice9::SetDrawDefaults() {
    // Direct3D 9's defaults of a new device for the states the draws read.
    renderStates[D3DRS_FILLMODE] = 3;  // SOLID
    // The numbers below are Direct3D's own enum values, and PrepareAll compares against the same
    // numbers.
    renderStates[D3DRS_SHADEMODE] = 2;  // GOURAUD
    renderStates[D3DRS_ZWRITEENABLE] = 1;
    renderStates[D3DRS_SRCBLEND] = 2;   // ONE
    renderStates[D3DRS_DESTBLEND] = 1;  // ZERO
    renderStates[D3DRS_CULLMODE] = 3;   // CCW
    renderStates[D3DRS_ZFUNC] = 4;      // LESSEQUAL
    renderStates[D3DRS_ALPHAFUNC] = 8;  // ALWAYS
    renderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
    renderStates[D3DRS_BLENDOP] = 1;  // ADD
    renderStates[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    renderStates[D3DRS_SRCBLENDALPHA] = 2;
    renderStates[D3DRS_DESTBLENDALPHA] = 1;
    renderStates[D3DRS_BLENDOPALPHA] = 1;
    renderStates[137 /* LIGHTING */] = 1;
    for (DWORD s = 0; s < 16; ++s) {
        DWORD* t = textureStageStates[s];
        // With stage 1 disabled the stage count in PrepareAll comes to 1, so a new device runs a
        // single texture stage.
        t[D3DTSS_COLOROP] = s == 0 ? 4 : 1;  // MODULATE on stage 0, else DISABLE
        t[D3DTSS_ALPHAOP] = s == 0 ? 2 : 1;  // SELECTARG1 on stage 0
        t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = 2;  // TEXTURE
        t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = 1;  // CURRENT
        // 1 is CURRENT, for the third argument as well as for the place the stage's result goes.
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = 1;
        t[D3DTSS_TEXCOORDINDEX] = s;
        samplerStates[s][D3DSAMP_MAXANISOTROPY] = 1;
    }
    StatesWritten();
}

// Gives up each binding of the device and then its core objects. After this a draw would build new
// drawing objects, whose dirty flags send the shader constants again.
void IDirect3DDevice9::ReleaseDrawState() {
    for (IDirect3DTexture9*& t : textures) Hold(t, static_cast<IDirect3DTexture9*>(nullptr));
    Hold(declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    Hold(stream, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    Hold(indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    Hold(vertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
    Hold(pixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
    delete draw;
    draw = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Draws

namespace {

// What the pixel stage reads of a stage's texture: 0 none, 1 a plain texture, 2 a cube.
uint8_t TextureKind(const IDirect3DTexture9* texture) { return !texture ? 0 : texture->faces == 1 ? 1 : 2; }

// 256 is the world matrix, 2 the view and 3 the projection. The order in out is that of
// Prepared::transforms.
void MatricesOf(const IDirect3DDevice9* device, D3DMATRIX out[3]) {
    out[0] = device->transforms[256];
    out[1] = device->transforms[2];
    out[2] = device->transforms[3];
}

// Compares bytes, padding included. A false mismatch, such as 0.0 against -0.0, costs one full
// preparation; it cannot make different values look equal.
template <class T>
bool Same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Whether the device and the core are as the last full preparation left them, but for the
// textures bound. The render, sampler and texture stage states are compared only when they have
// changed since (a change and its undoing find them the same).
bool StillPrepared(const IDirect3DDevice9* device, const Direct3D9DrawObjects* d, bool lines) {
    // Cheap comparisons come first, the state arrays and matrices later. Whatever PrepareAll reads
    // from the device must be covered here, by value, by serial or through the core's state; a new
    // input that is left out would keep drawing with its old value.
    const Direct3D9DrawObjects::Prepared& p = d->prepared;
    if (!p.valid || p.lines != lines || p.bindSerial != device->bindSerial || p.fvf != device->fvf ||
        !Same(p.viewport, device->viewport) || !Same(p.scissor, device->scissor))
        return false;
    // An equal count means nothing was written since, and the large arrays need not be read.
    if (p.stateWrites != device->stateWrites &&
        (!Same(p.renderStates, device->renderStates) || !Same(p.textureStageStates, device->textureStageStates) ||
         !Same(p.samplerStates, device->samplerStates)))
        return false;
    D3DMATRIX matrices[3];
    MatricesOf(device, matrices);
    if (!Same(p.transforms, matrices)) return false;
    // Kinds matter and not the textures themselves: whether a stage has a plain texture is part of
    // the pixel program's key, and whether it has any decides about its sampler.
    for (int s = 0; s < 16; ++s)
        if (TextureKind(device->textures[s]) != p.textureKinds[s]) return false;
    // Other users of the core may have rebound things since the last draw, so its state is
    // compared as well. The colour target must also be the device's present one, which catches a
    // new target the core has not been given.
    const gpu::DrawState& now = device->gpu->State();
    const gpu::DrawState& then = p.core;
    return now.colors[0].texture == device->renderTargets[0]->View().texture && Same(now.colors, then.colors) && now.colorCount == then.colorCount && Same(now.depth, then.depth) &&
           Same(now.viewport, then.viewport) && Same(now.scissor, then.scissor) && Same(now.uniforms, then.uniforms) &&
           Same(now.blend, then.blend) && Same(now.depthState, then.depthState) && Same(now.raster, then.raster) &&
           now.vertexShader == then.vertexShader && now.pixelShader == then.pixelShader && now.layout == then.layout;
}

// One stage's float, integer and boolean constants into its three buffers (booleans as ints).
template <size_t FloatRows>
void SendStageConstants(gpu::Device* core, gpu::Buffer* const buffers[3], const float (&f)[FloatRows][4],
                        const int (&i)[16][4], const BOOL (&b)[16]) {
    // Each boolean takes a row of four integers with its value in the first, as std140 spaces
    // array elements 16 bytes apart. Any non-zero BOOL is sent as 1.
    int bools[16][4] = {};
    for (int k = 0; k < 16; ++k) bools[k][0] = b[k] ? 1 : 0;
    core->UpdateBuffer(buffers[0], 0, sizeof f, f);
    core->UpdateBuffer(buffers[1], 0, sizeof i, i);
    core->UpdateBuffer(buffers[2], 0, sizeof bools, bools);
}

// The caller's shader constants changed since they were last sent: sent again.
void SendConstants(IDirect3DDevice9* device, Direct3D9DrawObjects* d) {
    // The device's own stages do not read these registers. Without a caller's shader the flags
    // stay set, and the upload waits for the first draw that needs it.
    if (!device->vertexShader && !device->pixelShader) return;
    if (d->vertexConstantsDirty) {
        SendStageConstants(device->gpu, d->vertexConstants, device->vertexConstantsF, device->vertexConstantsI,
                           device->vertexConstantsB);
        d->vertexConstantsDirty = false;
    }
    if (d->pixelConstantsDirty) {
        SendStageConstants(device->gpu, d->pixelConstants, device->pixelConstantsF, device->pixelConstantsI,
                           device->pixelConstantsB);
        d->pixelConstantsDirty = false;
    }
}

bool PrepareAll(IDirect3DDevice9* device, Direct3D9DrawObjects* d, D3DPRIMITIVETYPE type, UINT* stride);

// Brings the core to the device's state for one draw; false when it cannot draw (no layout, a
// stage that could not be made).
bool Prepare(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT* stride) {
    Direct3D9DrawObjects* d = DrawObjects(device);
    // The colour target must be there before StillPrepared or PrepareAll runs, because both use it
    // without a check.
    if (!d || !device->renderTargets[0]) return false;
    const bool lines = type == D3DPT_LINELIST || type == D3DPT_LINESTRIP;
    if (StillPrepared(device, d, lines)) {
        // The arrays were found equal even if the count had moved on. Taking over the new count
        // spares the next draw the same comparison.
        d->prepared.stateWrites = device->stateWrites;
        gpu::Device* core = device->gpu;
        for (int s = 0; s < 16; ++s) {
            IDirect3DTexture9* texture = device->textures[s];
            core->SetTexture(s, texture ? texture->core : nullptr);
            // Sampler states and the set of stages with a texture are unchanged, so the samplers
            // of the last full preparation still fit.
            core->SetSampler(s, d->prepared.samplers[s]);
        }
        SendConstants(device, d);
        *stride = d->prepared.stride;
        return true;
    }
    // Cleared first: PrepareAll may fail halfway with the core already partly changed, and the old
    // record must not vouch for that mixture.
    d->prepared.valid = false;
    if (!PrepareAll(device, d, type, stride)) return false;
    Direct3D9DrawObjects::Prepared& p = d->prepared;
    p.lines = lines;
    p.bindSerial = device->bindSerial;
    p.stateWrites = device->stateWrites;
    p.fvf = device->fvf;
    p.stride = *stride;
    p.viewport = device->viewport;
    p.scissor = device->scissor;
    std::memcpy(p.renderStates, device->renderStates, sizeof p.renderStates);
    std::memcpy(p.samplerStates, device->samplerStates, sizeof p.samplerStates);
    std::memcpy(p.textureStageStates, device->textureStageStates, sizeof p.textureStageStates);
    MatricesOf(device, p.transforms);
    // Read after PrepareAll, so it shows what was in fact bound, samplers included.
    const gpu::DrawState& now = device->gpu->State();
    for (int s = 0; s < 16; ++s) {
        p.textureKinds[s] = TextureKind(device->textures[s]);
        p.samplers[s] = now.samplers[s];
    }
    // Copied as raw bytes so that padding comes along too; Same compares it, and a member-wise
    // copy could leave it different.
    std::memcpy(static_cast<void*>(&p.core), &now, sizeof p.core);
    p.valid = true;
    return true;
}

bool PrepareAll(IDirect3DDevice9* device, Direct3D9DrawObjects* d, D3DPRIMITIVETYPE type, UINT* stride) {
    gpu::Device* core = device->gpu;
    const DWORD* rs = device->renderStates;

    // Layout.
    gpu::InputLayout* layout = nullptr;
    bool pretransformed, diffuse, specular;
    // A declaration wins over an FVF code. Both branches set the layout and the three flags that
    // go into the vertex block.
    if (device->declaration) {
        const IDirect3DVertexDeclaration9* decl = device->declaration;
        layout = decl->layout;
        pretransformed = decl->pretransformed;
        diffuse = decl->diffuse;
        specular = decl->specular;
        *stride = 0;
    } else {
        // Neither a declaration nor an FVF code: there is no way to read the vertices.
        if (!device->fvf) return false;
        auto found = std::find_if(d->fvfLayouts.begin(), d->fvfLayouts.end(),
                                  [&](const Direct3D9DrawObjects::FvfLayout& f) { return f.fvf == device->fvf; });
        if (found == d->fvfLayouts.end()) {
            gpu::VertexElement elements[gpu::MAX_VERTEX_ELEMENTS];
            int count = 0;
            UINT bytes = 0;
            if (!LayoutOfFvf(device->fvf, elements, &count, &bytes)) return false;
            gpu::InputLayout* made = nullptr;
            if (core->CreateInputLayout(elements, count, &made) < 0) return false;
            d->fvfLayouts.push_back({device->fvf, made, bytes});
            // push_back may have moved the vector's storage, so the iterator is taken anew.
            found = d->fvfLayouts.end() - 1;
        }
        layout = found->layout;
        *stride = found->stride;
        pretransformed = (device->fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
        diffuse = (device->fvf & D3DFVF_DIFFUSE) != 0;
        specular = (device->fvf & D3DFVF_SPECULAR) != 0;
    }
    core->SetInputLayout(layout);

    // Targets: the core may be shared, so they are bound again when another user moved them.
    const gpu::DrawState& state = core->State();
    // The core's first colour target stands for the set; if it is not the device's, all targets
    // are bound again.
    if (state.colors[0].texture != device->renderTargets[0]->View().texture) device->BindTargets();
    const D3DVIEWPORT9& port = device->viewport;
    core->SetViewport(gpu::Viewport{static_cast<float>(port.X), static_cast<float>(port.Y),
                                    static_cast<float>(port.Width), static_cast<float>(port.Height), port.MinZ,
                                    port.MaxZ});
    core->SetScissor(gpu::Rect{device->scissor.left, device->scissor.top, device->scissor.right,
                               device->scissor.bottom});

    // Vertex stage.
    VertexBlock vb{};
    vb.viewport[0] = static_cast<float>(port.X);
    vb.viewport[1] = static_cast<float>(port.Y);
    vb.viewport[2] = static_cast<float>(port.Width);
    vb.viewport[3] = static_cast<float>(port.Height);
    if (!pretransformed) {
        // Local copies: the identity filled in below stays out of the device's transforms, which
        // remain zero until the caller sets them.
        D3DMATRIX world = device->transforms[256], view = device->transforms[2], projection = device->transforms[3];
        // Matrices never set count as identity, as on a new device.
        for (D3DMATRIX* m : {&world, &view, &projection})
            if (IsIdentityZero(*m))
                for (int i = 0; i < 4; ++i) m->m[i][i] = 1.0f;
        D3DMATRIX wv, wvp;
        // World, then view, then projection, the order in which row vectors pass through them.
        Multiply(world, view, &wv);
        Multiply(wv, projection, &wvp);
        std::memcpy(vb.wvp, wvp.m, sizeof vb.wvp);
    }
    vb.vertex[0] = pretransformed ? 1 : 0;
    // Tell the vertex stage which colours the vertices carry; the layout alone does not reach the
    // shader code.
    vb.vertex[1] = diffuse ? 1 : 0;
    vb.vertex[2] = specular ? 1 : 0;
    vb.vertex[3] = type == D3DPT_LINELIST || type == D3DPT_LINESTRIP ? 1 : 0;
    core->UpdateBuffer(d->vertexBlock, 0, sizeof vb, &vb);
    core->SetUniformBuffer(FRONT_BINDING, d->vertexBlock);

    // Pixel stage.
    PixelBlock pb{};
    pb.state[0] = rs[D3DRS_SHADEMODE] == 1 ? 1 : 0;
    // A disabled test becomes 8, ALWAYS, so later code need not look at the enable state again.
    pb.state[1] = rs[D3DRS_ALPHATESTENABLE] ? static_cast<int32_t>(rs[D3DRS_ALPHAFUNC]) : 8;
    // Direct3D uses just the low 8 bits of the reference: 0x1FF acts as 255. It stays in the
    // uniform block and out of the program key, so changing it makes no new program.
    pb.state[2] = static_cast<int32_t>(rs[D3DRS_ALPHAREF] & 0xFF);
    pb.state[3] = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
    ColorFloats(rs[D3DRS_TEXTUREFACTOR], pb.factor);
    for (int s = 0; s < 8; ++s) {
        const DWORD* t = device->textureStageStates[s];
        pb.colorOp[s][0] = static_cast<int32_t>(t[D3DTSS_COLOROP]);
        pb.colorOp[s][1] = static_cast<int32_t>(t[D3DTSS_COLORARG1]);
        pb.colorOp[s][2] = static_cast<int32_t>(t[D3DTSS_COLORARG2]);
        pb.colorOp[s][3] = static_cast<int32_t>(t[D3DTSS_COLORARG0]);
        pb.alphaOp[s][0] = static_cast<int32_t>(t[D3DTSS_ALPHAOP]);
        pb.alphaOp[s][1] = static_cast<int32_t>(t[D3DTSS_ALPHAARG1]);
        pb.alphaOp[s][2] = static_cast<int32_t>(t[D3DTSS_ALPHAARG2]);
        pb.alphaOp[s][3] = static_cast<int32_t>(t[D3DTSS_ALPHAARG0]);
        // RESULTARG 5 is TEMP, the second register a stage can write to; other values go to
        // CURRENT.
        pb.stage[s][0] = (t[D3DTSS_RESULTARG] & 7) == 5 ? 1 : 0;
        // The low half is the coordinate set and the high half holds generation flags, which are
        // masked off. The result picks the second set for index 1 and the first set otherwise.
        pb.stage[s][1] = (t[D3DTSS_TEXCOORDINDEX] & 0xFFFF) == 1 ? 1 : 0;
        IDirect3DTexture9* texture = device->textures[s];
        // 1 for a texture with one face. A cube counts as no texture for the device's own stages.
        pb.stage[s][2] = texture && texture->core && texture->faces == 1 ? 1 : 0;
        ColorFloats(t[D3DTSS_CONSTANT], pb.constant[s]);
        // Counts the active stages from 0 up to the first one disabled. With stages 0, 1 and 3
        // active and 2 disabled it goes 1, 2, 2, 2: at s = 3 the count is 2 and no longer equals
        // s, so stage 3 is left out as Direct3D does.
        if (pb.stageCount[0] == s && t[D3DTSS_COLOROP] > 1) pb.stageCount[0] = s + 1;
    }
    core->UpdateBuffer(d->pixelBlock, 0, sizeof pb, &pb);
    core->SetUniformBuffer(gpu::PIXEL_UNIFORM_BASE + FRONT_BINDING, d->pixelBlock);

    // Textures and samplers.
    for (int s = 0; s < 16; ++s) {
        IDirect3DTexture9* texture = device->textures[s];
        core->SetTexture(s, texture ? texture->core : nullptr);
        core->SetSampler(s, texture ? SamplerFor(d, device->samplerStates[s]) : nullptr);
    }

    // The caller's shaders and their constants.
    if (device->vertexShader || device->pixelShader) {
        SendConstants(device, d);
        for (int i = 0; i < 3; ++i) {
            core->SetUniformBuffer(i, d->vertexConstants[i]);
            core->SetUniformBuffer(gpu::PIXEL_UNIFORM_BASE + i, d->pixelConstants[i]);
        }
    }

    // Output states, through one object of each kind whose description is set per draw.
    gpu::BlendDesc& blend = d->blend->desc;
    // Back to the defaults first, so no field of the previous draw's blending survives.
    blend = gpu::BlendDesc{};
    blend.enable = rs[D3DRS_ALPHABLENDENABLE] != 0;
    bool both = false, bothInverse = false;
    blend.src = BlendFactor(rs[D3DRS_SRCBLEND], &both, &bothInverse);
    blend.dst = BlendFactor(rs[D3DRS_DESTBLEND], &both, &bothInverse);
    // A combined factor in either place decides both: 12 gives SRCALPHA (5) and INVSRCALPHA (6),
    // 13 the reverse. What the other state says no longer matters.
    if (both) blend.src = 5, blend.dst = 6;
    if (bothInverse) blend.src = 6, blend.dst = 5;
    // Operations 1 to 5 are passed on; other numbers become ADD.
    blend.op = rs[D3DRS_BLENDOP] >= 1 && rs[D3DRS_BLENDOP] <= 5 ? static_cast<uint8_t>(rs[D3DRS_BLENDOP]) : 1;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        bool b2 = false, bi2 = false;
        blend.srcAlpha = BlendFactor(rs[D3DRS_SRCBLENDALPHA], &b2, &bi2);
        blend.dstAlpha = BlendFactor(rs[D3DRS_DESTBLENDALPHA], &b2, &bi2);
        if (b2) blend.srcAlpha = 5, blend.dstAlpha = 6;
        if (bi2) blend.srcAlpha = 6, blend.dstAlpha = 5;
        blend.opAlpha =
            rs[D3DRS_BLENDOPALPHA] >= 1 && rs[D3DRS_BLENDOPALPHA] <= 5 ? static_cast<uint8_t>(rs[D3DRS_BLENDOPALPHA]) : 1;
    } else {
        // Taken after the combined factors were resolved, so alpha follows the final pair, for
        // example 5 and 6.
        blend.srcAlpha = blend.src;
        blend.dstAlpha = blend.dst;
        blend.opAlpha = blend.op;
    }
    blend.writeMask = static_cast<uint8_t>(rs[D3DRS_COLORWRITEENABLE] & 0xF);
    ColorFloats(rs[D3DRS_BLENDFACTOR], blend.factor);
    core->SetBlendState(d->blend);

    gpu::DepthDesc& depth = d->depth->desc;
    // The depth test also needs a depth surface; without one it is off whatever the render state
    // says.
    depth.enable = rs[D3DRS_ZENABLE] != 0 && device->depthStencil != nullptr;
    depth.write = rs[D3DRS_ZWRITEENABLE] != 0;
    depth.func = rs[D3DRS_ZFUNC] >= 1 && rs[D3DRS_ZFUNC] <= 8 ? static_cast<uint8_t>(rs[D3DRS_ZFUNC]) : 4;
    core->SetDepthState(d->depth);

    gpu::RasterDesc& raster = d->raster->desc;
    // WIREFRAME is 2; any other mode is drawn filled.
    raster.fill = rs[D3DRS_FILLMODE] == 2 ? 2 : 3;
    // Direct3D 9's cull numbers are the core's: NONE 1, CW 2 (the core's front faces), CCW 3.
    raster.cull = rs[D3DRS_CULLMODE] >= 1 && rs[D3DRS_CULLMODE] <= 3 ? static_cast<uint8_t>(rs[D3DRS_CULLMODE]) : 3;
    raster.frontCounterClockwise = false;
    float bias;
    // The render state holds the bits of a float in a DWORD, so they are copied and not converted.
    // The bias is then scaled by 2^24 - 1 to whole steps of a 24-bit depth range: 0.0001 becomes
    // 1677.
    std::memcpy(&bias, &rs[D3DRS_DEPTHBIAS], sizeof bias);
    raster.depthBias = static_cast<int>(bias * 16777215.0f);
    raster.scissor = rs[174 /* SCISSORTESTENABLE */] != 0;
    core->SetRasterState(d->raster);

    // The pixel stage's compile-time constants: the shade mode, the alpha test (left out when it
    // can only drop pixels that leave the targets as they are), the specular sum, the stages.
    const bool flat = pb.state[0] != 0;
    int32_t test = pb.state[1] >= 1 && pb.state[1] <= 8 ? pb.state[1] : 1;  // any other function passes nothing
    // Has to come after the blend and depth states were set, because the question is put to the
    // core's current state. GREATER with reference 0, for instance, drops just pixels of alpha 0;
    // under ordinary alpha blending those change nothing, and the program can do without its
    // discard.
    if (test != 8 && gpu::AlphaTest_PassesAboveZero(test, pb.state[2]) && gpu::AlphaZeroKeepsTargets(core->State())) test = 8;
    gpu::Shader* pixel = nullptr;
    if (device->pixelShader) {
        // A shader with compile-time constants needs the variant for this shade mode and test; one
        // without has a single core shader.
        pixel = device->pixelShader->constants ? PixelShaderFor(core, device->pixelShader, flat, test) : device->pixelShader->core;
    } else {
        // The remaining elements start at zero and stay so for stages not in use, which keeps
        // equal set-ups byte-equal. Colours and the alpha reference are left out, since they reach
        // the program through the pixel block.
        int32_t key[FIXED_CONSTANTS] = {flat ? 1 : 0, test, pb.state[3], pb.stageCount[0]};
        for (int n = 0; n < pb.stageCount[0]; ++n) {
            const auto op = [](int32_t v) { return v >= 0 && v <= 26 ? v : 27; };  // 27: no operation of that number
            const auto arg = [](int32_t v) { return v & 0x37; };                       // register, complement, replicate
            // Operation in the low byte, then one byte per argument. The default stage 0, MODULATE
            // of TEXTURE and CURRENT, packs as 4, 2, 1, 1 from the lowest byte: 0x01010204. An
            // argument has at most 6 bits after masking, so the top byte never reaches the sign
            // bit.
            key[4 + 3 * n] = op(pb.colorOp[n][0]) | arg(pb.colorOp[n][1]) << 8 | arg(pb.colorOp[n][2]) << 16 |
                             arg(pb.colorOp[n][3]) << 24;
            key[5 + 3 * n] = op(pb.alphaOp[n][0]) | arg(pb.alphaOp[n][1]) << 8 | arg(pb.alphaOp[n][2]) << 16 |
                             arg(pb.alphaOp[n][3]) << 24;
            // Bit 0 is the result in TEMP, bit 1 the second coordinate set, bit 2 a plain texture
            // present. A default stage with a texture gives 4.
            key[6 + 3 * n] = pb.stage[n][0] | pb.stage[n][1] << 1 | pb.stage[n][2] << 2;
        }
        pixel = FixedPixelFor(d, key);
    }
    if (!pixel) return false;
    // Either stage may be the caller's on its own; the missing one is filled by the device's.
    core->SetShaders(device->vertexShader ? device->vertexShader->core : d->fixedVertex, pixel);
    return true;
}

// Folds every failure of the core into Direct3D's one error code, and every success into S_OK.
HRESULT ToCore(HRESULT result) { return result < 0 ? D3DERR_INVALIDCALL : S_OK; }

}  // namespace

HRESULT IDirect3DDevice9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride) {
    const UINT count = VertexCount(type, primitives);
    // Bad arguments are refused before Prepare, so they leave bindings and core as they were.
    if (!vertices || count == 0 || stride == 0) return D3DERR_INVALIDCALL;
    UINT layoutStride = 0;
    if (!Prepare(this, type, &layoutStride)) return D3DERR_INVALIDCALL;
    // As on Direct3D 9, the stream source is unset by a draw from the caller's memory.
    Hold(stream, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    ++drawCalls;
    // The primitive type goes to the core by its number, which relies on gpu::Topology using
    // Direct3D's values. The same cast serves all four draws.
    return ToCore(gpu->DrawStream(static_cast<gpu::Topology>(type), vertices, count, stride));
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                 UINT primitives, const void* indexData, D3DFORMAT indexFormat,
                                                 const void* vertexData, UINT stride) {
    const UINT count = VertexCount(type, primitives);
    // Both arrays must be given, and the format must be one of the two index sizes, as no buffer
    // object has checked it beforehand.
    if (!vertexData || !indexData || count == 0 || stride == 0 || vertexCount == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    UINT layoutStride = 0;
    if (!Prepare(this, type, &layoutStride)) return D3DERR_INVALIDCALL;
    // Both sources are unset by this draw, since both vertices and indices came from the caller's
    // memory. A failed Prepare returns earlier and keeps them.
    Hold(stream, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    Hold(indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    ++drawCalls;
    // The vertices from index 0 to the last one used are streamed.
    return ToCore(gpu->DrawStreamIndexed(static_cast<gpu::Topology>(type), vertexData, minIndex + vertexCount, stride,
                                         indexData, count,
                                         indexFormat == D3DFMT_INDEX16 ? gpu::IndexFormat::U16 : gpu::IndexFormat::U32));
}

HRESULT IDirect3DDevice9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT first, UINT primitives) {
    const UINT count = VertexCount(type, primitives);
    if (!stream || count == 0) return D3DERR_INVALIDCALL;
    // 64-bit throughout, so large first or count values cannot wrap past the check. Offset 16,
    // first 10 and stride 20 start at byte 216; 6 vertices then need a buffer of at least 336
    // bytes.
    const uint64_t start = uint64_t{streamOffset} + uint64_t{first} * streamStride;
    if (start + uint64_t{count} * streamStride > stream->memory.size()) return D3DERR_INVALIDCALL;
    UINT layoutStride = 0;
    if (!Prepare(this, type, &layoutStride)) return D3DERR_INVALIDCALL;
    ++drawCalls;
    return ToCore(gpu->DrawStream(static_cast<gpu::Topology>(type), stream->memory.data() + start, count, streamStride));
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex,
                                               UINT vertexCount, UINT firstIndex, UINT primitives) {
    const UINT count = VertexCount(type, primitives);
    // A negative base vertex is refused, which lets the start below be worked out unsigned.
    if (!stream || !indices || count == 0 || vertexCount == 0 || baseVertex < 0) return D3DERR_INVALIDCALL;
    const UINT indexBytes = indices->format == D3DFMT_INDEX16 ? 2 : 4;
    // The last index read must lie inside the index buffer; the sum is widened before it is
    // multiplied.
    if (uint64_t{firstIndex + uint64_t{count}} * indexBytes > indices->memory.size()) return D3DERR_INVALIDCALL;
    // The base vertex moves the start of the vertex data, so the indices go to the core unchanged.
    // Base 100 with stride 20 and no offset starts at byte 2000; minIndex 4 and 8 vertices then
    // reach to byte 2240.
    const uint64_t start = uint64_t{streamOffset} + uint64_t(baseVertex) * streamStride;
    const uint64_t vertexEnd = start + (uint64_t{minIndex} + vertexCount) * streamStride;
    if (vertexEnd > stream->memory.size()) return D3DERR_INVALIDCALL;
    // Indices past the vertices named would read outside the buffer: they are refused.
    const uint8_t* index = indices->memory.data() + uint64_t{firstIndex} * indexBytes;
    for (UINT i = 0; i < count; ++i) {
        // Zeroed first because a 16-bit index fills just the lower two bytes.
        uint32_t v = 0;
        std::memcpy(&v, index + i * indexBytes, indexBytes);
        // The sum cannot wrap: the check on vertexEnd has already bounded it by the buffer's
        // length. Indices below minIndex pass, since the vertices from index 0 on are streamed
        // too.
        if (v >= minIndex + vertexCount) return D3DERR_INVALIDCALL;
    }
    UINT layoutStride = 0;
    // Comes after the checks, so a refused draw does not touch the core.
    if (!Prepare(this, type, &layoutStride)) return D3DERR_INVALIDCALL;
    ++drawCalls;
    return ToCore(gpu->DrawStreamIndexed(static_cast<gpu::Topology>(type), stream->memory.data() + start,
                                         minIndex + vertexCount, streamStride, index, count,
                                         indexBytes == 2 ? gpu::IndexFormat::U16 : gpu::IndexFormat::U32));
}

}  // namespace win
