#include "Platform/DirectShow/DirectShow.h"

#include "Support/FilterGraphTest.h"

#include "moviegen/AviGen.h"
#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace win;
using moviegen::AviSpec;

namespace {

// A graph over the sound device on the manual clock: the test plays the device by mixing.
class AudioRendererTest : public kovra_test::FilterGraphTest {
protected:
    void SetUp() override {
        test::DirectSound_SetManualClock(true);
        FilterGraphTest::SetUp();
        if (HasFatalFailure()) return;
        void* object = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, &object), S_OK);
        audio = static_cast<IBasicAudio*>(object);
        Unclocked();
        ASSERT_EQ(NullRenderer_CreateInstance(nullptr, IID_IBaseFilter, &object), S_OK);
        EXPECT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(object), u"Pictures"), S_OK);
        static_cast<IBaseFilter*>(object)->Release();
    }
    void TearDown() override {
        if (audio) audio->Release();
        ReleaseGraph();
        if (device) device->Release();
        EXPECT_EQ(test::DirectSound_VoiceCount(), 0);
        FilterGraphTest::TearDown();
        test::DirectSound_SetManualClock(false);
    }
    void OpenDevice() {
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, &object), S_OK);
        device = static_cast<IDirectSound*>(object);
        ASSERT_EQ(device->Initialize(nullptr), DS_OK);
    }
    // A 3-second movie whose sound is 16-bit mono at the device's rate, so that the mixer passes
    // it through unchanged.
    AviSpec Movie() {
        AviSpec spec;
        spec.width = 8;
        spec.height = 8;
        spec.frames = 90;
        spec.audio = true;
        spec.audioRate = 44100;
        EXPECT_TRUE(moviegen::WriteFile("m.avi", moviegen::MakeAvi(spec)));
        return spec;
    }

    IBasicAudio* audio = nullptr;
    IDirectSound* device = nullptr;
};

}  // namespace

// With the engine's sound device open, a movie's PCM reaches the device's output whole and in
// order, after the silence of the device's read-ahead; the balance turned fully right silences
// the left side; the stream completes once it has been heard.
TEST_F(AudioRendererTest, APcmStreamPlaysThroughTheOpenSoundDevice) {
    OpenDevice();
    const AviSpec spec = Movie();
    ASSERT_EQ(graph->RenderFile(u"m.avi", nullptr), S_OK);
    LONG value = 1;
    EXPECT_EQ(audio->get_Volume(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
    EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);
    EXPECT_EQ(audio->put_Balance(DSBPAN_RIGHT), S_OK);
    EXPECT_EQ(audio->get_Balance(&value), S_OK);
    EXPECT_EQ(value, DSBPAN_RIGHT);
    ASSERT_EQ(control->Run(), S_OK);
    // Let the renderer fill its ring, then play the device a little faster than real time (the
    // renderer keeps its ring full; a test that played faster than the machine lets it write would
    // hear gaps).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int16_t> out;
    LONG code = 0;
    for (int block = 0; block < 2000 && events->WaitForCompletion(0, &code) != S_OK; ++block) {
        int16_t mixed[512 * 2];
        ASSERT_EQ(test::DirectSound_Render(mixed, 512), 512);
        out.insert(out.end(), mixed, mixed + 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    EXPECT_EQ(code, EC_COMPLETE);
    std::vector<int16_t> pcm;
    for (int f = 0; f < spec.frames; ++f) {
        const std::vector<int16_t> part = moviegen::MakeAviAudio(spec, f);
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    size_t first = 0;
    while (first * 2 + 1 < out.size() && out[first * 2 + 1] == 0) ++first;
    EXPECT_EQ(first, 512u);  // the read-ahead of one mixing block
    ASSERT_GE(out.size() / 2, first + pcm.size());
    size_t wrong = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        wrong += out[(first + i) * 2 + 1] != pcm[i];
        wrong += out[(first + i) * 2] != 0;
    }
    EXPECT_EQ(wrong, 0u);
    for (size_t i = (first + pcm.size()) * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;  // silence after
    EXPECT_EQ(control->Stop(), S_OK);
}

// With no sound device open the audio renderer takes no connection: the sound stream stays
// unrendered and the graph has no volume to set.
TEST_F(AudioRendererTest, WithoutAnOpenDeviceTheSoundStaysUnrendered) {
    Movie();
    EXPECT_EQ(graph->RenderFile(u"m.avi", nullptr), VFW_S_PARTIAL_RENDER);
    EXPECT_EQ(audio->put_Volume(-500), E_NOTIMPL);
}
