// The GPU core's object model over the recording back end: counts, failed creations, injected
// failures, argument checks, unbinding, the call log and the shader container.
#include "Platform/Gpu/Recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace win::gpu;
using win::E_INVALIDARG;
using win::E_OUTOFMEMORY;
using win::HRESULT;
using win::S_OK;

// Every test gets a device of its own, so the live counts, the call log and the armed failures of
// one test don't carry into the next. The recorder is looked up from the device and the fixture
// releases nothing for it separately; tests use it only while the device exists.
class GpuRecording : public ::testing::Test {
protected:
    // A fatal assertion in here keeps the test body from running, which is why the tests use both
    // pointers without checking them.
    void SetUp() override {
        ASSERT_EQ(CreateRecordingDevice(RecordingScript{}, &device), S_OK);
        recording = Recording_Of(device);
        ASSERT_NE(recording, nullptr);
    }
    void TearDown() override { DestroyDevice(device); }

    // Takes a snapshot with one entry per object kind, in enum order, so that two snapshots can be
    // compared with ==. It relies on the kinds being numbered from 0 without gaps and on Count
    // coming last.
    std::vector<uint32_t> Counts() const {
        std::vector<uint32_t> counts;
        for (int k = 0; k < static_cast<int>(ObjectKind::Count); ++k) counts.push_back(device->LiveCount(static_cast<ObjectKind>(k)));
        return counts;
    }

    // Builds a container around the text. The buffer has room for the header, the text and one
    // more byte, while the length handed to the wrapper leaves that byte out: the 15 characters of
    // the usual text take the header plus 16 bytes.
    std::vector<uint8_t> ShaderCode(ShaderStage stage, const char* text) {
        std::vector<uint8_t> code(SHADER_CODE_HEADER + std::strlen(text) + 1);
        ShaderCode_Wrap(stage, text, std::strlen(text), code.data());
        return code;
    }

    // One creation of every kind; each returns its result and the object.
    struct Maker {
        ObjectKind kind;
        // The entry to arm for an injected failure. It is kept apart from the kind because the
        // blend, depth and raster states all go through CreateState, yet are counted separately.
        Call call;
        std::function<HRESULT(Object**)> make;
    };
    // The makers outlive this function, so what they use must too: the device pointer and the
    // texture description are captured by value, while the layout and the shader bytes are static.
    // A maker is good only as long as the fixture's device.
    std::vector<Maker> Makers() {
        static const VertexElement layout[1] = {{Semantic::Position0, VertexFormat::Float4, 0}};
        static std::vector<uint8_t> vs = ShaderCode(ShaderStage::Vertex, "void main() {}\n");
        Device* d = device;
        TextureDesc texture;
        texture.width = texture.height = 16;
        return {
            {ObjectKind::Texture, Call::CreateTexture, [d, texture](Object** o) { return d->CreateTexture(texture, nullptr, reinterpret_cast<Texture**>(o)); }},
            {ObjectKind::Buffer, Call::CreateBuffer, [d](Object** o) { return d->CreateBuffer({BufferUsage::Vertex, 256}, nullptr, reinterpret_cast<Buffer**>(o)); }},
            {ObjectKind::Sampler, Call::CreateSampler, [d](Object** o) { return d->CreateSampler({}, reinterpret_cast<Sampler**>(o)); }},
            {ObjectKind::BlendState, Call::CreateState, [d](Object** o) { return d->CreateBlendState({}, reinterpret_cast<BlendState**>(o)); }},
            {ObjectKind::DepthState, Call::CreateState, [d](Object** o) { return d->CreateDepthState({}, reinterpret_cast<DepthState**>(o)); }},
            {ObjectKind::RasterState, Call::CreateState, [d](Object** o) { return d->CreateRasterState({}, reinterpret_cast<RasterState**>(o)); }},
            {ObjectKind::Shader, Call::CreateShader, [d](Object** o) { return d->CreateShader(ShaderStage::Vertex, vs.data(), vs.size(), reinterpret_cast<Shader**>(o)); }},
            {ObjectKind::InputLayout, Call::CreateInputLayout, [d](Object** o) { return d->CreateInputLayout(layout, 1, reinterpret_cast<InputLayout**>(o)); }},
        };
    }

    Device* device = nullptr;
    RecordingBackend* recording = nullptr;
};

// Walks each kind through the reference counts 1, 2, 1, 0. The live count has to stay at 1 until
// the last step, since it counts objects and not references.
TEST_F(GpuRecording, EveryKindIsCountedFromCreationToItsLastRelease) {
    for (const Maker& m : Makers()) {
        SCOPED_TRACE(static_cast<int>(m.kind));
        Object* object = nullptr;
        ASSERT_EQ(m.make(&object), S_OK);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->Kind(), m.kind);
        EXPECT_EQ(device->LiveCount(m.kind), 1u);
        EXPECT_EQ(object->AddRef(), 2u);
        EXPECT_EQ(object->Release(), 1u);
        EXPECT_EQ(device->LiveCount(m.kind), 1u);
        // Read before the last release, because the object may not be touched after it; the name
        // is then the only way to match the Destroy record to it.
        const uint32_t name = object->name;
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(device->LiveCount(m.kind), 0u);
        const CallRecord& last = Recording_Log(recording).back();
        EXPECT_EQ(last.call, Call::Destroy);
        EXPECT_EQ(last.object, name);
    }
    // One Destroy for each of the eight makers. A kind added to Makers() changes this number.
    EXPECT_EQ(Recording_Count(recording, Call::Destroy), 8);
}

// Each round arms one failure, checks that nothing was created or counted, then repeats the same
// creation to show that the failure was used up.
TEST_F(GpuRecording, AFailedCreationGivesNoObjectAndChangesNoCount) {
    Object* keep = nullptr;
    ASSERT_EQ(Makers()[0].make(&keep), S_OK);  // one live texture among the counts
    for (const Maker& m : Makers()) {
        SCOPED_TRACE(static_cast<int>(m.kind));
        const std::vector<uint32_t> before = Counts();
        Recording_FailNext(recording, m.call, E_OUTOFMEMORY);
        // Starts as a non-null dummy, never dereferenced, so the null check below proves that the
        // failing call cleared the output rather than left it alone.
        Object* object = reinterpret_cast<Object*>(1);
        EXPECT_EQ(m.make(&object), E_OUTOFMEMORY);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(Counts(), before);
        // Only the next call failed.
        ASSERT_EQ(m.make(&object), S_OK);
        // Given back within the round, so that the counts return to the snapshot and the next kind
        // starts from the same state.
        object->Release();
        EXPECT_EQ(Counts(), before);
    }
    keep->Release();
}

TEST_F(GpuRecording, InjectedFailuresReachTheCaller) {
    TextureDesc d;
    d.width = d.height = 8;
    d.renderTarget = true;
    Texture* t = nullptr;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &t), S_OK);
    // 8 by 8 pixels of 4 bytes, hence the row pitch of 32 in the uploads below.
    const uint8_t pixels[8 * 8 * 4] = {};
    Recording_FailNext(recording, Call::UpdateTexture, E_OUTOFMEMORY);
    EXPECT_EQ(device->UpdateTexture(t, 0, 0, nullptr, pixels, 32), E_OUTOFMEMORY);
    EXPECT_EQ(device->UpdateTexture(t, 0, 0, nullptr, pixels, 32), S_OK);
    const HRESULT lost = static_cast<HRESULT>(0x887A0005);  // DXGI_ERROR_DEVICE_REMOVED
    // The last argument is how many calls in a row fail: the first two presents return the error
    // and the third succeeds.
    Recording_FailNext(recording, Call::Present, lost, 2);
    EXPECT_EQ(device->Present(t, {0, 0, 8, 8}, {0, 0, 8, 8}, 1), lost);
    EXPECT_EQ(device->Present(t, {0, 0, 8, 8}, {0, 0, 8, 8}, 1), lost);
    EXPECT_EQ(device->Present(t, {0, 0, 8, 8}, {0, 0, 8, 8}, 1), S_OK);
    t->Release();
}

TEST_F(GpuRecording, RefusedArgumentsNeverReachTheBottom) {
    // Starts from a plain 16 by 16 description, which is accepted elsewhere in these tests, and
    // applies one edit, so a refusal can be traced to that edit.
    auto texture = [](auto edit) {
        TextureDesc d;
        d.width = d.height = 16;
        edit(d);
        return d;
    };
    // Some edits set a second field to rule out another reason for the refusal: the 16-sample case
    // is also made a render target, so that only its sample count is left to object to.
    const TextureDesc refused[] = {
        texture([](TextureDesc& d) { d.width = 0; }),
        texture([](TextureDesc& d) { d.width = 20000; }),
        texture([](TextureDesc& d) { d.mipLevels = 6; }),  // 16 has five levels
        texture([](TextureDesc& d) { d.kind = TextureKind::Cube, d.height = 8; }),
        texture([](TextureDesc& d) { d.kind = TextureKind::Multisample, d.samples = 4; }),  // not a target
        texture([](TextureDesc& d) { d.kind = TextureKind::Multisample, d.samples = 16, d.renderTarget = true; }),
        texture([](TextureDesc& d) { d.format = Format::BC1, d.renderTarget = true; }),
        texture([](TextureDesc& d) { d.format = Format::Unknown; }),
    };
    for (const TextureDesc& d : refused) {
        Texture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(d, nullptr, &t), E_INVALIDARG);
        EXPECT_EQ(t, nullptr);
    }
    // A script without the format says no as well.
    RecordingScript script;
    // Format support is part of the script given at creation, so this case needs a second device;
    // the fixture's device still has the default script.
    script.formatSupport[static_cast<int>(Format::RGB565)] = 0;
    Device* other = nullptr;
    ASSERT_EQ(CreateRecordingDevice(script, &other), S_OK);
    Texture* t = nullptr;
    EXPECT_EQ(other->CreateTexture(texture([](TextureDesc& d) { d.format = Format::RGB565; }), nullptr, &t), E_INVALIDARG);
    // With the format unsupported the count falls back to 1. For a supported one, a request of 6
    // is lowered to 4 rather than raised.
    EXPECT_EQ(other->FitSamples(Format::RGB565, 4), 1);
    EXPECT_EQ(other->FitSamples(Format::RGBA8, 6), 4);
    DestroyDevice(other);

    Texture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(texture([](TextureDesc& d) { d.renderTarget = true; }), nullptr, &target), S_OK);
    const uint8_t pixels[64] = {};
    // Left, top, right, bottom, with right and bottom exclusive: 17 goes one pixel past the
    // 16-pixel width, while the other edges fit.
    const Rect outside{8, 8, 17, 9};
    EXPECT_EQ(device->UpdateTexture(target, 0, 0, &outside, pixels, 64), E_INVALIDARG);
    EXPECT_EQ(device->UpdateTexture(target, 1, 0, nullptr, pixels, 64), E_INVALIDARG);  // no second face
    // The two rectangles don't overlap, 0 to 4 against 4 to 8, yet the copy is refused: source and
    // destination are the same level of the same texture.
    EXPECT_EQ(device->CopyRect({target, 0, 0}, {0, 0, 4, 4}, {target, 0, 0}, {4, 4, 8, 8}, Filter::Point), E_INVALIDARG);
    // A draw without shaders or layout is refused.
    const float vertex[4] = {};
    // A target is bound first, so that the refusal of the draw is not put down to a missing one.
    device->SetRenderTargets(1, std::vector<TargetView>{{target, 0, 0}}.data(), nullptr);
    EXPECT_EQ(device->DrawStream(Topology::TriangleList, vertex, 1, 16), E_INVALIDARG);
    // The counts can't be negative, so a sum of zero means that none of the three calls was
    // logged. These are the fixture's records, not those of the second device.
    EXPECT_EQ(Recording_Count(recording, Call::UpdateTexture) + Recording_Count(recording, Call::CopyRect) +
                  Recording_Count(recording, Call::Draw),
              0);
    target->Release();
}

// The texture is bound in two places, as colour target 0 and in texture slot 3, and its one
// release has to clear both. Bindings therefore don't keep an object alive; a caller must hold its
// reference for as long as it wants the object bound.
TEST_F(GpuRecording, ReleasingABoundObjectUnbindsIt) {
    TextureDesc d;
    d.width = d.height = 4;
    d.renderTarget = true;
    Texture* t = nullptr;
    Sampler* s = nullptr;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &t), S_OK);
    ASSERT_EQ(device->CreateSampler({}, &s), S_OK);
    const TargetView view{t, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetTexture(3, t);
    device->SetSampler(3, s);
    t->Release();
    s->Release();
    EXPECT_EQ(device->State().textures[3], nullptr);
    EXPECT_EQ(device->State().colors[0].texture, nullptr);
    EXPECT_EQ(device->State().samplers[3], nullptr);
}

TEST_F(GpuRecording, LevelsKeepTheirBytesThroughUploadsAndCopies) {
    TextureDesc d;
    d.width = 4;
    d.height = 2;
    d.renderTarget = true;
    uint8_t pixels[32];
    // Each of the 32 bytes gets a different value, so a copy from the wrong column or row can't
    // pass the comparison.
    for (int i = 0; i < 32; ++i) pixels[i] = uint8_t(i);
    const SubresourceData data{pixels, 16};
    Texture *a = nullptr, *b = nullptr;
    ASSERT_EQ(device->CreateTexture(d, &data, &a), S_OK);
    ASSERT_EQ(device->CreateTexture(d, nullptr, &b), S_OK);
    // The destination comes first, then the source: the left half of a goes to the right half of
    // b.
    ASSERT_EQ(device->CopyRect({b, 0, 0}, {2, 0, 4, 2}, {a, 0, 0}, {0, 0, 2, 2}, Filter::Point), S_OK);
    uint8_t out[32];
    ASSERT_EQ(device->ReadTexture(b, 0, 0, {0, 0, 4, 2}, out, 16), S_OK);
    // In each 16-byte row of b the first 8 bytes are still zero, as b was created without data,
    // and the last 8 are the start of the same row of a. For y = 1, out[24..31] must hold 16 to
    // 23.
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(std::memcmp(out + y * 16, std::vector<uint8_t>(8, 0).data(), 8), 0);
        EXPECT_EQ(std::memcmp(out + y * 16 + 8, pixels + y * 16, 8), 0);
    }
    // The log is indexed by call order: the two creations are entries 0 and 1, the copy is 2 and
    // the read follows. A call added above shifts these indices.
    const std::vector<CallRecord>& log = Recording_Log(recording);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].detail, "RGBA8 4x2 levels 1 faces 1 samples 1 target");
    EXPECT_EQ(log[2].call, Call::CopyRect);
    // The text names the source first, the reverse of the argument order of CopyRect.
    EXPECT_EQ(log[2].detail, "from 1 0,0-2,2 to 2,0-4,2 point");
    a->Release();
    b->Release();
}

TEST_F(GpuRecording, DrawsAreLoggedInOrderWithTheirShapes) {
    TextureDesc d;
    d.width = d.height = 4;
    d.renderTarget = true;
    Texture* t = nullptr;
    ASSERT_EQ(device->CreateTexture(d, nullptr, &t), S_OK);
    const std::vector<uint8_t> vs = ShaderCode(ShaderStage::Vertex, "void main() {}\n");
    const std::vector<uint8_t> ps = ShaderCode(ShaderStage::Pixel, "void main() {}\n");
    Shader *v = nullptr, *p = nullptr;
    ASSERT_EQ(device->CreateShader(ShaderStage::Vertex, vs.data(), vs.size(), &v), S_OK);
    // A container of the other stage is refused.
    Shader* wrong = nullptr;
    EXPECT_EQ(device->CreateShader(ShaderStage::Vertex, ps.data(), ps.size(), &wrong), E_INVALIDARG);
    ASSERT_EQ(device->CreateShader(ShaderStage::Pixel, ps.data(), ps.size(), &p), S_OK);
    const VertexElement e[1] = {{Semantic::Position0, VertexFormat::Float4, 0}};
    InputLayout* layout = nullptr;
    ASSERT_EQ(device->CreateInputLayout(e, 1, &layout), S_OK);
    const TargetView view{t, 0, 0};
    device->SetRenderTargets(1, &view, nullptr);
    device->SetShaders(v, p);
    device->SetInputLayout(layout);
    // Drops the records of the creations above, so that the two draws and the flush are entries 0
    // to 2 and the exact size check holds.
    Recording_ClearLog(recording);
    const float vertices[6 * 4] = {};
    // Two triangles over four vertices, sharing the edge between 1 and 2.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(device->DrawStream(Topology::TriangleList, vertices, 6, 16), S_OK);
    ASSERT_EQ(device->DrawStreamIndexed(Topology::TriangleList, vertices, 4, 16, indices, 6, IndexFormat::U16), S_OK);
    device->Flush();
    const std::vector<CallRecord>& log = Recording_Log(recording);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].detail, "TriangleList 6 stream stride 16");
    // The 6 is the number of indices, not the 4 vertices passed in.
    EXPECT_EQ(log[1].detail, "TriangleList 6 stream stride 16 indexed");
    EXPECT_EQ(log[2].call, Call::Flush);
    // A draw is logged against the colour target it goes to, not against a shader or the layout.
    EXPECT_EQ(log[0].object, t->name);
    for (Object* o : std::initializer_list<Object*>{t, v, p, layout}) o->Release();
}

// A container that declares compile-time constants is made only with that many values, kept on
// the shader for its compilation.
TEST_F(GpuRecording, AShaderTakesExactlyTheConstantsItsContainerDeclares) {
    const char text[] = "void main() {}\n";
    std::vector<uint8_t> code(SHADER_CODE_HEADER + sizeof text);
    // The last argument declares two constants. The text length leaves out the terminating zero,
    // which sizeof counts and the buffer has room for.
    ShaderCode_Wrap(ShaderStage::Pixel, text, sizeof text - 1, code.data(), 2);
    EXPECT_EQ(ShaderCode_Constants(code.data()), 2);
    const int32_t values[3] = {1, -5, 7};
    Shader* s = nullptr;
    // Three refusals in turn: no values, one too many, and the right count with a null pointer.
    EXPECT_EQ(device->CreateShader(ShaderStage::Pixel, code.data(), code.size(), &s), E_INVALIDARG);
    EXPECT_EQ(device->CreateShader(ShaderStage::Pixel, code.data(), code.size(), &s, values, 3), E_INVALIDARG);
    EXPECT_EQ(device->CreateShader(ShaderStage::Pixel, code.data(), code.size(), &s, nullptr, 2), E_INVALIDARG);
    ASSERT_EQ(device->CreateShader(ShaderStage::Pixel, code.data(), code.size(), &s, values, 2), S_OK);
    // Only the first two of the three values are passed, so 7 must not show up here.
    EXPECT_EQ(s->constants, (std::vector<int32_t>{1, -5}));
    s->Release();
    // A container without constants takes none.
    const std::vector<uint8_t> plain = ShaderCode(ShaderStage::Pixel, text);
    EXPECT_EQ(device->CreateShader(ShaderStage::Pixel, plain.data(), plain.size(), &s, values, 1), E_INVALIDARG);
}

TEST(GpuShaderCode, TheContainerCarriesItsLengthAndNeverLooksLikeAConstantTable) {
    const char text[] = "void main() {}\n";
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Pixel}) {
        std::vector<uint8_t> code(SHADER_CODE_HEADER + sizeof text);
        // The wrapper returns the whole size written: header, text and the byte after the text.
        ASSERT_EQ(ShaderCode_Wrap(stage, text, sizeof text - 1, code.data()), code.size());
        // In Direct3D 9 bytecode these two bytes, right after the version token, mark a comment,
        // which is where a constant table sits. Code that looks for one must not find it in a
        // container.
        EXPECT_FALSE(code[4] == 0xFE && code[5] == 0xFF);
        EXPECT_EQ(ShaderCode_Size(code.data()), code.size());
        ShaderStage found;
        const char* glsl;
        size_t length;
        ASSERT_TRUE(ShaderCode_Read(code.data(), code.size(), &found, &glsl, &length));
        EXPECT_EQ(found, stage);
        EXPECT_EQ(std::string(glsl, length), text);
        // Cut short, or with a zero inside its text, it is no container.
        EXPECT_FALSE(ShaderCode_Read(code.data(), code.size() - 1, &found, &glsl, &length));
        // The size stays as it was, so this refusal comes from the zero alone and not from the
        // length.
        code[SHADER_CODE_HEADER + 3] = 0;
        EXPECT_FALSE(ShaderCode_Read(code.data(), code.size(), &found, &glsl, &length));
    }
    // Here bytes 4 and 5 are the very pair checked for above, and the size query answers 0 for
    // data that is not a container.
    const uint8_t d3d9[16] = {0x00, 0x03, 0xFF, 0xFF, 0xFE, 0xFF, 0x10, 0x00, 'C', 'T', 'A', 'B'};
    EXPECT_EQ(ShaderCode_Size(d3d9), 0u);
}

TEST(GpuFormats, SizesOfRowsAndLevels) {
    EXPECT_EQ(Format_RowBytes(Format::BGRA8, 37), 148u);
    // Block formats round up to whole blocks of 4 pixels: 5 pixels take two blocks of 8 bytes.
    EXPECT_EQ(Format_RowBytes(Format::BC1, 5), 16u);  // two blocks
    // A single row of pixels still takes a full row of blocks, here one block of 16 bytes.
    EXPECT_EQ(Format_LevelBytes(Format::BC3, 4, 1), 16u);
    // Rows are packed tightly: 3 pixels of 2 bytes make 6 bytes, times 3 rows is 18. Padding rows
    // to 4 bytes would give 24.
    EXPECT_EQ(Format_LevelBytes(Format::RGB565, 3, 3), 18u);
    EXPECT_STREQ(Format_Info(Format::D24S8).name, "D24S8");
    EXPECT_TRUE(Format_Info(Format::D16).depth);
}

}  // namespace
