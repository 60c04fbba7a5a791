#include "Platform/DirectShow/AvStream.h"
#include "Platform/DirectShow/DirectShow.h"

#include "Support/FilterGraphTest.h"
#include "Support/MovieTestSupport.h"

#include "moviegen/AviGen.h"
#include "moviegen/AvGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace win;
using moviegen::AvContainer;
using moviegen::AvSpec;

namespace {

constexpr CLSID CLSID_Keep = {0x1D1E0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// A renderer of one subtype that keeps what it is given: the frame number each top-down RGB32
// picture shows (and, when asked, the picture), or the PCM bytes, with the start times.
class Keep final : public K_CBaseRenderer {
public:
    Keep(const GUID& subtype, int width = 0, int height = 0)
        : K_CBaseRenderer(CLSID_Keep, u"Keep", nullptr, nullptr), m_subtype(subtype), m_width(width), m_height(height) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return type->subtype == m_subtype ? S_OK : E_FAIL; }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
        if (type->formattype == FORMAT_VideoInfo) std::memcpy(&vih, type->pbFormat, sizeof vih);
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        REFERENCE_TIME start = -1, stop = -1;
        sample->GetTime(&start, &stop);
        std::lock_guard lock(m_lock);
        starts.push_back(start);
        const LONG n = sample->GetActualDataLength();
        if (m_subtype == MEDIASUBTYPE_RGB32) {
            sizes.push_back(n);
            if (n == m_width * m_height * 4) {
                frames.push_back(kovra_test::FrameShown(
                    [&](int x, int y) {
                        const uint8_t* q = p + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
                        return uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
                    },
                    m_width, m_height));
                if (keepPictures) pictures.emplace_back(p, p + n);
            }
        } else {
            pcm.insert(pcm.end(), p, p + n);
        }
        return S_OK;
    }
    std::mutex m_lock;
    VIDEOINFOHEADER vih{};
    std::vector<int> frames;
    std::vector<LONG> sizes;
    std::vector<REFERENCE_TIME> starts;
    std::vector<uint8_t> pcm;
    bool keepPictures = false;
    std::vector<std::vector<uint8_t>> pictures;  // BGRA, top-down

private:
    GUID m_subtype;
    int m_width, m_height;
};

constexpr CLSID CLSID_Packets = {0x1D1E0003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// A source of one stream of 16-bit mono PCM at 8,000 Hz, as the libavformat source's pin offers
// it, whose packets the test delivers with the times it chooses.
class PacketPin final : public K_CBaseOutputPin, public IAvStream {
public:
    explicit PacketPin(K_CBaseFilter* filter) : K_CBaseOutputPin(filter, nullptr, u"Out"), m_parameters(avcodec_parameters_alloc()) {
        m_parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        m_parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
        m_parameters->sample_rate = 8000;
        av_channel_layout_default(&m_parameters->ch_layout, 1);
    }
    ~PacketPin() override { avcodec_parameters_free(&m_parameters); }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IAvStream) return GetInterface(static_cast<IAvStream*>(this), object);
        return K_CBasePin::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return m_filter->NonDelegatingAddRef(); }
    ULONG Release() override { return m_filter->NonDelegatingRelease(); }
    HRESULT GetStream(const AVCodecParameters** parameters, REFERENCE_TIME* frameTime) override {
        *parameters = m_parameters;
        *frameTime = 0;
        return S_OK;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = AM_MEDIA_TYPE{};
        type->majortype = MEDIATYPE_Audio;
        type->subtype = MEDIASUBTYPE_AvPacket;
        const AV_STREAM_FORMAT format{AV_CODEC_ID_PCM_S16LE, 0, 0, 1, 8000};
        return SetMediaTypeFormat(type, FORMAT_AvStream, &format, sizeof format);
    }
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return type->subtype == MEDIASUBTYPE_AvPacket ? S_OK : S_FALSE; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES want = *request, got{};
        want.cBuffers = std::max<LONG>(want.cBuffers, 2);
        want.cbBuffer = std::max<LONG>(want.cbBuffer, 4096);
        if (want.cbAlign <= 0) want.cbAlign = 1;
        return allocator->SetProperties(&want, &got);
    }
    // One packet of `samples` samples at `start`.
    HRESULT Send(REFERENCE_TIME start, int samples) {
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample))) return E_FAIL;
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        for (int i = 0; i < samples; ++i) p[2 * i] = uint8_t(i), p[2 * i + 1] = 0x10;
        sample->SetActualDataLength(2 * samples);
        const REFERENCE_TIME stop = start + REFERENCE_TIME(samples) * 10'000'000 / 8000;
        sample->SetTime(&start, &stop);
        const HRESULT hr = Deliver(sample);
        sample->Release();
        return hr;
    }

private:
    AVCodecParameters* m_parameters;
};

class PacketSource final : public K_CBaseFilter {
public:
    PacketSource() : K_CBaseFilter(u"Packets", nullptr, CLSID_Packets), pin(this) {}
    int GetPinCount() override { return 1; }
    K_CBasePin* GetPin(int index) override { return index == 0 ? &pin : nullptr; }
    PacketPin pin;
};

class AvSourceTest : public kovra_test::FilterGraphTest {
protected:
    void SetUp() override {
        FilterGraphTest::SetUp();
        if (!HasFatalFailure()) Unclocked();
    }
    void TearDown() override {
        ReleaseGraph();
        for (Keep* k : keeps) k->NonDelegatingRelease();
        FilterGraphTest::TearDown();
    }
    Keep* Add(const GUID& subtype, int width = 0, int height = 0) {
        auto* k = new Keep(subtype, width, height);
        k->NonDelegatingAddRef();
        keeps.push_back(k);
        EXPECT_EQ(graph->AddFilter(k, subtype == MEDIASUBTYPE_RGB32 ? u"Video" : u"Sound"), S_OK);
        return k;
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_FALSE(bytes.empty()) << name;
        ASSERT_TRUE(moviegen::WriteFile(name, bytes));
    }
    static std::u16string Path(const std::string& name) { return std::u16string(name.begin(), name.end()); }
    LONG RunToEnd() {
        EXPECT_EQ(control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
        return code;
    }
    // Stops the graph and takes every filter out, for the next case.
    void Empty() {
        control->Stop();
        IEnumFilters* filters = nullptr;
        ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
        std::vector<IBaseFilter*> all;
        IBaseFilter* f = nullptr;
        ULONG got = 0;
        while (filters->Next(1, &f, &got) == S_OK) all.push_back(f);
        filters->Release();
        for (IBaseFilter* each : all) {
            graph->RemoveFilter(each);
            each->Release();
        }
        for (Keep* k : keeps) k->NonDelegatingRelease();
        keeps.clear();
    }

    std::vector<Keep*> keeps;
};

// Peak of 16-bit PCM.
int Peak(const std::vector<uint8_t>& pcm) {
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        int16_t s;
        std::memcpy(&s, pcm.data() + i, 2);
        peak = std::max(peak, std::abs(int(s)));
    }
    return peak;
}

}  // namespace

// MP4 (H.264 and AAC), WebM (VP8 with Vorbis or Opus) and Matroska (VP9) render through the
// source and decoder: every frame reaches the renderer as a top-down RGB32 picture, in order, at
// its time, and the sound as 16-bit stereo PCM about as long as the video.
TEST_F(AvSourceTest, EveryContainerPlaysItsFramesInOrderWithItsSound) {
    struct Case {
        const char* name;
        AvContainer container;
        bool audio, opus;
        int rate;
    };
    const Case cases[] = {{"h264-aac.mp4", AvContainer::kMp4, true, false, 44100},
                          {"vp8-vorbis.webm", AvContainer::kWebm, true, false, 44100},
                          {"vp8-opus.webm", AvContainer::kWebm, true, true, 48000},
                          {"vp9.mkv", AvContainer::kMkv, false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvSpec spec;
        spec.container = c.container;
        spec.frames = 15;
        spec.width = 64;
        spec.height = 48;
        spec.audio = c.audio;
        spec.opus = c.opus;
        Write(c.name, moviegen::MakeAvMovie(spec));
        Keep* video = Add(MEDIASUBTYPE_RGB32, 64, 48);
        Keep* sound = c.audio ? Add(MEDIASUBTYPE_PCM) : nullptr;
        ASSERT_EQ(graph->RenderFile(Path(c.name).c_str(), nullptr), S_OK);
        EXPECT_EQ(video->vih.bmiHeader.biWidth, 64);
        EXPECT_EQ(video->vih.bmiHeader.biHeight, -48);
        EXPECT_EQ(video->vih.AvgTimePerFrame, 333333);
        LONGLONG duration = 0;
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_NEAR(double(duration), 5'000'000.0, 400'000.0);
        EXPECT_EQ(RunToEnd(), EC_COMPLETE);
        ASSERT_EQ(video->frames.size(), 15u);
        // Matroska counts in milliseconds; the first frame may lie a little after the sound's start
        // (Opus begins with its encoder's delay).
        EXPECT_NEAR(double(video->starts[0]), 0.0, 200'000.0);
        for (int f = 0; f < 15; ++f) {
            EXPECT_EQ(video->frames[size_t(f)], f);
            EXPECT_NEAR(double(video->starts[size_t(f)] - video->starts[0]), f * 333333.0, 5001.0);
        }
        if (sound) {
            const double seconds = double(sound->pcm.size()) / 4 / c.rate;
            EXPECT_NEAR(seconds, 0.5, 0.06);
            EXPECT_GT(Peak(sound->pcm), 4000);
            EXPECT_NEAR(double(sound->starts.front()), 0.0, 300'000.0);
        }
        Empty();
    }
}

// The first offset of `id` in `bytes` from `from` on; the size when there is none.
size_t Find(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> id, size_t from = 0) {
    return size_t(std::search(bytes.begin() + long(from), bytes.end(), id.begin(), id.end()) - bytes.begin());
}

// Every frame a plain libavformat and libavcodec decode of the file gives is shown, the first and
// the last included, with its pixels, in the first run and in a run again from the start: an MP4
// whose edit list starts past a key frame (an open GOP: the first frames shown are decoded from
// pictures before the edit's start), a WebM and a Matroska file whose stored duration ends inside
// the last frame, a Matroska file written as a stream (no index, no duration) and one cut in the
// middle of its cluster.
TEST_F(AvSourceTest, EveryFrameOfTheFileIsShownFromTheFirstToTheLast) {
    AvSpec edit;
    edit.bFrames = true;
    edit.fpsNumerator = 1;
    edit.keyInterval = 3;
    edit.leadMs = 4000;
    AvSpec webm;
    webm.container = AvContainer::kWebm;
    webm.video = moviegen::AvVideo::kVp9;
    webm.durationInLastFrame = true;
    AvSpec mkv;
    mkv.container = AvContainer::kMkv;
    mkv.durationInLastFrame = true;
    AvSpec streamed;
    streamed.container = AvContainer::kMkv;
    streamed.unindexed = true;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& [name, spec] : {std::pair{"edit.mp4", edit}, std::pair{"end.webm", webm}, std::pair{"end.mkv", mkv},
                                     std::pair{"streamed.mkv", streamed}}) {
        AvSpec small = spec;
        small.width = small.height = 32;
        files.emplace_back(name, moviegen::MakeAvMovie(small));
    }
    // Cut halfway between the cluster's start and the index after it.
    std::vector<uint8_t> whole = files[2].second;
    const size_t cluster = Find(whole, {0x1F, 0x43, 0xB6, 0x75});
    ASSERT_LT(cluster, whole.size());
    whole.resize((cluster + Find(whole, {0x1C, 0x53, 0xBB, 0x6B}, cluster)) / 2);
    files.emplace_back("cut.mkv", whole);

    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Write(name, bytes);
        int width = 0, height = 0;
        const std::vector<std::vector<uint8_t>> reference = moviegen::DecodeAvMovie(name.c_str(), &width, &height);
        ASSERT_FALSE(reference.empty());
        if (name == "cut.mkv") {
            EXPECT_LT(reference.size(), 10u);
        }
        Keep* video = Add(MEDIASUBTYPE_RGB32, width, height);
        video->keepPictures = true;
        ASSERT_EQ(graph->RenderFile(Path(name).c_str(), nullptr), S_OK);
        for (const char* run : {"first run", "run again"}) {
            SCOPED_TRACE(run);
            EXPECT_EQ(RunToEnd(), EC_COMPLETE);
            EXPECT_EQ(video->pictures.size(), reference.size());
            for (size_t f = 0; f < std::min(reference.size(), video->pictures.size()); ++f) {
                int worst = 0;
                for (size_t i = 0; i < reference[f].size(); ++i)
                    worst = std::max(worst, std::abs(int(video->pictures[f][i]) - int(reference[f][i])));
                EXPECT_LE(worst, 3) << "frame " << f;
            }
            ASSERT_EQ(control->Stop(), S_OK);
            video->pictures.clear();
        }
        Empty();
    }
}

// A seek starts the stream at the frame asked for, decoded from the key frame before it, with its
// times counted from there; the stop position ends it early; a second run starts over.
TEST_F(AvSourceTest, ASeekStartsAtTheFrameAskedForAndTheStopEndsIt) {
    AvSpec spec;
    spec.frames = 30;
    Write("m.mp4", moviegen::MakeAvMovie(spec));
    Keep* video = Add(MEDIASUBTYPE_RGB32, 64, 48);
    ASSERT_EQ(graph->RenderFile(u"m.mp4", nullptr), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);
    LONGLONG from = 17 * 333333 + 1000, to = 25 * 333333;
    ASSERT_EQ(seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, &to, AM_SEEKING_AbsolutePositioning), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    ASSERT_EQ(video->frames.size(), 8u);
    for (size_t i = 0; i < video->frames.size(); ++i) EXPECT_EQ(video->frames[i], int(17 + i));
    EXPECT_NEAR(double(video->starts.front()), double(17 * 333333 - from), 10.0);
    ASSERT_EQ(control->Stop(), S_OK);
    video->frames.clear();
    from = 0;
    ASSERT_EQ(seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    ASSERT_GE(video->frames.size(), 25u);
    EXPECT_EQ(video->frames.front(), 0);
}

// What is no movie, or a movie whose only stream no decoder knows, finds no source; a file cut
// short or damaged inside its packets plays what it can and ends.
TEST_F(AvSourceTest, BrokenFilesAreRefusedOrPlayWhatTheyCan) {
    AvSpec spec;
    spec.frames = 20;
    spec.audio = true;
    const std::vector<uint8_t> good = moviegen::MakeAvMovie(spec);
    ASSERT_FALSE(good.empty());
    const std::vector<uint8_t> junk(4096, 0x5A);
    EXPECT_EQ(AvSource_OpenMemory(junk.data(), junk.size()), nullptr);
    EXPECT_EQ(AvSource_OpenMemory(good.data(), 64), nullptr);
    EXPECT_EQ(AvSource_OpenMemory(nullptr, 0), nullptr);
    moviegen::AviSpec unknown;
    unknown.unknownCode = 0x5A5A564B;  // "KVZZ": no codec of that name
    const std::vector<uint8_t> avi = moviegen::MakeAvi(unknown);
    EXPECT_EQ(AvSource_OpenMemory(avi.data(), avi.size()), nullptr);
    Write("unknown.avi", avi);
    // The AVI source opens it, renders nothing and goes; no other source takes it.
    EXPECT_EQ(graph->RenderFile(u"unknown.avi", nullptr), VFW_E_CANNOT_RENDER);

    std::vector<uint8_t> damaged = good;
    for (size_t i = good.size() / 3; i < good.size() * 2 / 3; i += 97) damaged[i] ^= 0xA5;
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    for (const auto& [name, bytes] : {std::pair{"damaged.mp4", damaged}, std::pair{"cut.mp4", cut}}) {
        SCOPED_TRACE(name);
        Write(name, bytes);
        IBaseFilter* source = AvSource_OpenMemory(bytes.data(), bytes.size());
        if (!source) continue;  // a cut that took the index with it
        Keep* video = Add(MEDIASUBTYPE_RGB32, 64, 48);
        Keep* sound = Add(MEDIASUBTYPE_PCM);
        ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
        IEnumPins* pins = nullptr;
        ASSERT_EQ(source->EnumPins(&pins), S_OK);
        IPin* pin = nullptr;
        ULONG got = 0;
        while (pins->Next(1, &pin, &got) == S_OK) {
            graph->Render(pin);
            pin->Release();
        }
        pins->Release();
        source->Release();
        EXPECT_EQ(RunToEnd(), EC_COMPLETE);
        EXPECT_LE(video->frames.size(), 20u);
        (void)sound;
        control->Stop();
    }
}

// Stream times past the latest a source gives, in AVI headers the AVI source refuses, through
// libavformat: a length of 2^32 - 3 frames of 4.6 days, or of 300 frames of 2^32 - 1 seconds, is
// refused. Under a header that claims one such frame the file is a one-frame movie, its times
// within the latest (libavformat's time base takes the frame as 2^31 - 1 seconds).
TEST_F(AvSourceTest, LengthsPastTheLatestStreamTimeAreRefused) {
    auto make = [](uint32_t scale, uint32_t rate, int frames, uint32_t claimedLength) {
        moviegen::AviSpec spec;
        spec.width = spec.height = 1;
        spec.frames = frames;
        spec.fpsDenominator = scale;
        spec.fpsNumerator = rate;
        spec.claimedLength = claimedLength;
        return moviegen::MakeAvi(spec);
    };
    for (const std::vector<uint8_t>& refused : {make(0xFFFFFFE0, 30, 1, 0xFFFFFFFD), make(0xFFFFFFFF, 1, 300, 0)})
        EXPECT_EQ(AvSource_OpenMemory(refused.data(), refused.size()), nullptr);

    Write("long-frames.avi", make(0xFFFFFFFF, 1, 300, 1));
    Keep* video = Add(MEDIASUBTYPE_RGB32, 1, 1);
    ASSERT_EQ(graph->RenderFile(u"long-frames.avi", nullptr), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 0x7FFFFFFFll * 10'000'000);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(video->starts, std::vector<REFERENCE_TIME>{0});
}

// Sound packets whose times lie far before the segment start, or far before its end, are cut in
// 128-bit arithmetic (their distance from it times the rate does not fit in 64 bits): what lies
// before the start goes, what follows within the segment stays.
TEST_F(AvSourceTest, SoundFarBeforeTheSegmentIsCutWithoutOverflow) {
    auto* source = new PacketSource();
    source->NonDelegatingAddRef();
    IBaseFilter* decoder = AvDecoder_Create();
    ASSERT_NE(decoder, nullptr);
    Keep* sound = Add(MEDIASUBTYPE_PCM);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(decoder, u"Decoder"), S_OK);
    IEnumPins* pins = nullptr;
    IPin* in = nullptr;
    IPin* out = nullptr;
    IPin* sink = nullptr;
    ASSERT_EQ(decoder->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
    ASSERT_EQ(pins->Next(1, &out, nullptr), S_OK);
    pins->Release();
    ASSERT_EQ(sound->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins->Next(1, &sink, nullptr), S_OK);
    pins->Release();
    ASSERT_EQ(graph->ConnectDirect(&source->pin, in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out, sink, nullptr), S_OK);
    for (IPin* p : {in, out, sink}) p->Release();
    ASSERT_EQ(control->Run(), S_OK);
    // A segment of a tenth of a second.
    ASSERT_EQ(source->pin.DeliverNewSegment(0, 1'000'000, 1.0), S_OK);
    EXPECT_EQ(source->pin.Send(-(REFERENCE_TIME(1) << 60), 400), S_OK);
    EXPECT_EQ(source->pin.Send(0, 400), S_OK);
    EXPECT_EQ(source->pin.Send(MAX_STREAM_TIME, 400), S_OK);
    EXPECT_EQ(source->pin.DeliverEndOfStream(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
    // 400 of the second packet's samples; nothing of the first and the third.
    EXPECT_EQ(sound->pcm.size(), 800u);
    EXPECT_EQ(sound->starts, std::vector<REFERENCE_TIME>{0});
    decoder->Release();
    source->NonDelegatingRelease();
}
