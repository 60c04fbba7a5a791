// The recording back end: names handed out in order, a CPU copy of every texture level, the
// ordered call log and the injected failures.
#include "Platform/Gpu/Recording.h"

#include "Platform/Gpu/GpuBackend.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace win::gpu {

namespace {
const char* const kCallNames[] = {"CreateTexture", "CreateBuffer", "CreateSampler", "CreateState", "CreateShader",
                                  "CreateInputLayout", "Destroy", "UpdateTexture", "UpdateBuffer", "ReadTexture",
                                  "CopyRect", "Resolve", "ClearColor", "ClearDepth", "Draw", "Present", "Flush"};
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == static_cast<size_t>(Call::Count));

const char* const kTopologyNames[] = {"", "PointList", "LineList", "LineStrip", "TriangleList", "TriangleStrip", "TriangleFan"};

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

int LevelSize(int size, int level) { return std::max(1, size >> level); }
}  // namespace

const char* Call_Name(Call call) {
    return call < Call::Count ? kCallNames[static_cast<int>(call)] : "?";
}

RecordingScript::RecordingScript() : maxSamples(8) {
    caps.renderer = "recording";
    caps.maxTextureSize = 16384;
    caps.maxSamples = 8;
    caps.maxRenderTargets = 8;
    caps.maxAnisotropy = 16;
    caps.clipControl = true;
    caps.compressedS3tc = true;
    for (int i = 0; i < static_cast<int>(Format::Count); ++i) {
        const FormatInfo& info = Format_Info(static_cast<Format>(i));
        uint32_t bits = 0;
        if (i == 0) bits = 0;
        else if (info.compressed) bits = FORMAT_TEXTURE;
        else if (info.depth) bits = FORMAT_TEXTURE | FORMAT_DEPTH_STENCIL | FORMAT_MULTISAMPLE;
        else bits = FORMAT_TEXTURE | FORMAT_RENDER_TARGET | FORMAT_MULTISAMPLE;
        formatSupport[i] = bits;
    }
}

class RecordingBackend final : public Backend {
public:
    explicit RecordingBackend(const RecordingScript& script) : script_(script), matched_(script.failures.size(), 0) {}

    void QueryCaps(Caps* caps) override { *caps = script_.caps; }
    uint32_t FormatSupport(Format format) override { return script_.formatSupport[static_cast<int>(format)]; }
    int MaxSamples(Format) override { return script_.maxSamples; }

    HRESULT CreateTexture(Texture* t, const SubresourceData* initial) override {
        const TextureDesc& d = t->desc;
        std::string detail = Text("%s %dx%d levels %d faces %d samples %d%s", Format_Info(d.format).name, d.width, d.height,
                                  d.mipLevels, t->Faces(), d.samples, d.renderTarget ? " target" : "");
        if (HRESULT r = Begin(Call::CreateTexture, detail); r < 0) return r;
        t->name = next_++;
        Log(Call::CreateTexture, t->name, std::move(detail));
        std::vector<std::vector<uint8_t>>& levels = pixels_[t->name];
        int index = 0;
        for (int face = 0; face < t->Faces(); ++face)
            for (int level = 0; level < d.mipLevels; ++level, ++index) {
                const int w = LevelSize(d.width, level), h = LevelSize(d.height, level);
                std::vector<uint8_t> bytes(d.kind == TextureKind::Multisample ? 0 : Format_LevelBytes(d.format, w, h));
                if (initial && !bytes.empty()) Store(bytes, t, level, {0, 0, w, h}, initial[index].pixels, initial[index].pitch);
                levels.push_back(std::move(bytes));
            }
        return S_OK;
    }

    HRESULT CreateBuffer(Buffer* b, const void* initial) override {
        static const char* const usages[] = {"vertex", "index", "uniform"};
        std::string detail = Text("%s %u%s", usages[static_cast<int>(b->desc.usage)], b->desc.size, initial ? " data" : "");
        if (HRESULT r = Begin(Call::CreateBuffer, detail); r < 0) return r;
        b->name = next_++;
        Log(Call::CreateBuffer, b->name, std::move(detail));
        return S_OK;
    }

    HRESULT CreateSampler(Sampler* s) override {
        const SamplerDesc& d = s->desc;
        std::string detail = Text("filter %d %d %d address %d %d %d anisotropy %d compare %d", int(d.minFilter),
                                  int(d.magFilter), int(d.mipFilter), d.addressU, d.addressV, d.addressW, d.maxAnisotropy,
                                  d.compareFunc);
        if (HRESULT r = Begin(Call::CreateSampler, detail); r < 0) return r;
        s->name = next_++;
        Log(Call::CreateSampler, s->name, std::move(detail));
        return S_OK;
    }

    HRESULT CreateState(Object* state) override {
        static const char* const kinds[] = {"", "", "", "blend", "depth", "raster"};
        const char* kind = kinds[static_cast<int>(state->Kind())];
        if (HRESULT r = Begin(Call::CreateState, kind); r < 0) return r;
        state->name = next_++;
        Log(Call::CreateState, state->name, kind);
        return S_OK;
    }

    HRESULT CreateShader(Shader* shader) override {
        std::string detail =
            Text("%s %zu bytes", shader->stage == ShaderStage::Vertex ? "vertex" : "pixel", shader->source.size());
        if (HRESULT r = Begin(Call::CreateShader, detail); r < 0) return r;
        shader->name = next_++;
        Log(Call::CreateShader, shader->name, std::move(detail));
        return S_OK;
    }

    HRESULT CreateInputLayout(InputLayout* layout) override {
        std::string detail = Text("%d elements", layout->count);
        if (HRESULT r = Begin(Call::CreateInputLayout, detail); r < 0) return r;
        layout->name = next_++;
        Log(Call::CreateInputLayout, layout->name, std::move(detail));
        return S_OK;
    }

    void Destroy(Object* object) override {
        static const char* const kinds[] = {"texture", "buffer", "sampler", "blend", "depth", "raster", "shader", "layout"};
        Log(Call::Destroy, object->name, kinds[static_cast<int>(object->Kind())]);
        if (object->Kind() == ObjectKind::Texture) pixels_.erase(object->name);
    }

    HRESULT UpdateTexture(Texture* t, int face, int level, const Rect& r, const void* pixels, int pitch) override {
        if (HRESULT f = Begin(Call::UpdateTexture); f < 0) return f;
        Log(Call::UpdateTexture, t->name, Text("face %d level %d %d,%d-%d,%d", face, level, r.left, r.top, r.right, r.bottom));
        Store(Level(t, face, level), t, level, r, pixels, pitch);
        return S_OK;
    }

    HRESULT UpdateBuffer(Buffer* b, uint32_t offset, uint32_t size, const void*) override {
        if (HRESULT r = Begin(Call::UpdateBuffer); r < 0) return r;
        Log(Call::UpdateBuffer, b->name, Text("%u+%u", offset, size));
        return S_OK;
    }

    HRESULT ReadTexture(Texture* t, int face, int level, const Rect& r, void* out, int pitch) override {
        if (HRESULT f = Begin(Call::ReadTexture); f < 0) return f;
        Log(Call::ReadTexture, t->name, Text("face %d level %d %d,%d-%d,%d", face, level, r.left, r.top, r.right, r.bottom));
        const std::vector<uint8_t>& bytes = Level(t, face, level);
        const Format format = t->desc.format;
        if (Format_Info(format).compressed) {
            // Kept as blocks; the decoded read-back is GL's, so zeros stand in for it here.
            for (int y = 0; y < r.bottom - r.top; ++y)
                std::memset(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * y, 0, static_cast<size_t>(r.right - r.left) * 4);
            return S_OK;
        }
        const size_t levelPitch = Format_RowBytes(format, LevelSize(t->desc.width, level));
        const size_t bpp = Format_Info(format).bytes, row = bpp * static_cast<size_t>(r.right - r.left);
        for (int y = r.top; y < r.bottom; ++y)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(pitch) * (y - r.top), bytes.data() + levelPitch * y + bpp * r.left, row);
        return S_OK;
    }

    HRESULT CopyRect(const TargetView& d, const Rect& dr, const TargetView& s, const Rect& sr, Filter filter) override {
        if (HRESULT f = Begin(Call::CopyRect); f < 0) return f;
        Log(Call::CopyRect, d.texture->name,
            Text("from %u %d,%d-%d,%d to %d,%d-%d,%d %s", s.texture->name, sr.left, sr.top, sr.right, sr.bottom, dr.left,
                 dr.top, dr.right, dr.bottom, filter == Filter::Point ? "point" : "linear"));
        // Unscaled copies between textures of one format carry the bytes.
        const Format format = d.texture->desc.format;
        if (format == s.texture->desc.format && dr.right - dr.left == sr.right - sr.left && dr.bottom - dr.top == sr.bottom - sr.top &&
            d.texture->desc.kind != TextureKind::Multisample && s.texture->desc.kind != TextureKind::Multisample) {
            std::vector<uint8_t>& to = Level(d.texture, d.face, d.level);
            const std::vector<uint8_t>& from = Level(s.texture, s.face, s.level);
            const size_t bpp = Format_Info(format).bytes, row = bpp * static_cast<size_t>(sr.right - sr.left);
            const size_t toPitch = Format_RowBytes(format, LevelSize(d.texture->desc.width, d.level));
            const size_t fromPitch = Format_RowBytes(format, LevelSize(s.texture->desc.width, s.level));
            for (int y = 0; y < sr.bottom - sr.top; ++y)
                std::memmove(to.data() + toPitch * (dr.top + y) + bpp * dr.left, from.data() + fromPitch * (sr.top + y) + bpp * sr.left, row);
        }
        return S_OK;
    }

    HRESULT Resolve(Texture* d, Texture* s) override {
        if (HRESULT r = Begin(Call::Resolve); r < 0) return r;
        Log(Call::Resolve, d->name, Text("from %u", s->name));
        return S_OK;
    }

    HRESULT ClearColor(const TargetView& t, const float c[4], const Rect& r) override {
        if (HRESULT f = Begin(Call::ClearColor); f < 0) return f;
        Log(Call::ClearColor, t.texture->name,
            Text("%g %g %g %g %d,%d-%d,%d", c[0], c[1], c[2], c[3], r.left, r.top, r.right, r.bottom));
        return S_OK;
    }

    HRESULT ClearDepth(const TargetView& t, float depth, const Rect& r) override {
        if (HRESULT f = Begin(Call::ClearDepth); f < 0) return f;
        Log(Call::ClearDepth, t.texture->name, Text("%g %d,%d-%d,%d", depth, r.left, r.top, r.right, r.bottom));
        return S_OK;
    }

    HRESULT Draw(DrawState& s, const DrawCall& c) override {
        if (HRESULT r = Begin(Call::Draw); r < 0) return r;
        std::string detail = Text("%s %u", kTopologyNames[static_cast<int>(c.topology)], c.count);
        if (c.vertices) detail += Text(" stream stride %u", c.stride);
        if (c.indexed) detail += " indexed";
        Log(Call::Draw, s.colorCount > 0 && s.colors[0].texture ? s.colors[0].texture->name : 0, detail);
        s.dirty = 0;
        return S_OK;
    }

    HRESULT Present(Texture* t, const Rect& s, const Rect& d, int interval) override {
        if (HRESULT r = Begin(Call::Present); r < 0) return r;
        Log(Call::Present, t->name,
            Text("%d,%d-%d,%d to %d,%d-%d,%d interval %d", s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, interval));
        return S_OK;
    }

    void Flush() override { Log(Call::Flush, 0, ""); }

    std::vector<CallRecord> log;
    struct Failure {
        HRESULT result;
        int count;
    };
    Failure failures[static_cast<int>(Call::Count)] = {};

private:
    // A failure of the call: armed by Recording_FailNext, or the script's, counted over the
    // calls whose detail matches.
    HRESULT Begin(Call call, const std::string& detail = {}) {
        HRESULT result = S_OK;
        Failure& f = failures[static_cast<int>(call)];
        if (f.count > 0) {
            --f.count;
            result = f.result;
        }
        for (size_t i = 0; i < script_.failures.size() && result >= 0; ++i) {
            const RecordingFailure& scripted = script_.failures[i];
            if (scripted.call == call && detail.compare(0, scripted.detail.size(), scripted.detail) == 0 &&
                matched_[i]++ == scripted.skip)
                result = scripted.result;
        }
        if (result < 0) log.push_back({call, 0, Text("failed 0x%08X", static_cast<uint32_t>(result))});
        return result;
    }
    void Log(Call call, uint32_t object, std::string detail) { log.push_back({call, object, std::move(detail)}); }

    std::vector<uint8_t>& Level(Texture* t, int face, int level) { return pixels_[t->name][static_cast<size_t>(face * t->desc.mipLevels + level)]; }

    void Store(std::vector<uint8_t>& bytes, Texture* t, int level, const Rect& r, const void* pixels, int pitch) {
        const Format format = t->desc.format;
        const FormatInfo& info = Format_Info(format);
        const size_t levelPitch = Format_RowBytes(format, LevelSize(t->desc.width, level));
        const int top = info.compressed ? r.top / 4 : r.top, rows = info.compressed ? (r.bottom - r.top + 3) / 4 : r.bottom - r.top;
        const size_t left = info.compressed ? Format_RowBytes(format, r.left) : static_cast<size_t>(info.bytes) * r.left;
        const size_t row = Format_RowBytes(format, r.right - r.left);
        for (int y = 0; y < rows; ++y)
            std::memcpy(bytes.data() + levelPitch * (top + y) + left, static_cast<const uint8_t*>(pixels) + static_cast<size_t>(pitch) * y, row);
    }

    RecordingScript script_;
    std::vector<int> matched_;  // calls seen by each scripted failure
    uint32_t next_ = 1;
    std::unordered_map<uint32_t, std::vector<std::vector<uint8_t>>> pixels_;
};

HRESULT CreateRecordingDevice(const RecordingScript& script, Device** out) {
    if (!out) return E_INVALIDARG;
    *out = Device::Adopt(std::make_unique<RecordingBackend>(script));
    return S_OK;
}

RecordingBackend* Recording_Of(Device* device) {
    return device ? dynamic_cast<RecordingBackend*>(&device->GetBackend()) : nullptr;
}

const std::vector<CallRecord>& Recording_Log(RecordingBackend* recording) { return recording->log; }
void Recording_ClearLog(RecordingBackend* recording) { recording->log.clear(); }

void Recording_FailNext(RecordingBackend* recording, Call call, HRESULT result, int count) {
    if (call < Call::Count) recording->failures[static_cast<int>(call)] = {result, count};
}

int Recording_Count(RecordingBackend* recording, Call call) {
    return static_cast<int>(std::count_if(recording->log.begin(), recording->log.end(), [call](const CallRecord& r) { return r.call == call; }));
}

}  // namespace win::gpu
