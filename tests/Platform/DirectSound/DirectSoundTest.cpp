// Our DirectSound on the manual clock: voices render exactly, cursors move by the frames consumed,
// one-shot and looped play end and wrap where they should, locks wrap, gains follow volume and pan.
#include "Platform/DirectSound/DirectSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace win;

namespace {

// Fills the derived fields to match: 2 channels of 16 bits give a block align of 4 and, at 44100
// Hz, 176400 bytes a second. Nothing is checked, so the refusal test can build impossible formats
// with it.
WAVEFORMATEX Pcm(int channels, int rate, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    return f;
}

// Gives each test a fresh device and owns the sound buffers listed in its vector, which TearDown
// releases. Under the manual clock a play position moves only as the test calls Render, so cursors
// can be compared exactly.
class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::DirectSound_SetManualClock(true);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, &object), S_OK);
        device = static_cast<IDirectSound*>(object);
        ASSERT_EQ(device->Initialize(nullptr), DS_OK);
    }
    void TearDown() override {
        // Buffers go before the device, and the device before COM. The manual clock stays on until
        // the device is gone, and the voice count then shows whether a test left a buffer behind.
        // device is still null if SetUp failed before creating it.
        for (IDirectSoundBuffer* b : buffers) b->Release();
        if (device) device->Release();
        CoUninitialize();
        test::DirectSound_SetManualClock(false);
        EXPECT_EQ(test::DirectSound_VoiceCount(), 0);
    }
    // A buffer holding `data` (whole frames of the format).
    IDirectSoundBuffer* Make(WAVEFORMATEX format, const void* data, DWORD bytes) {
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x180E2, bytes, 0, &format, {}};
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        if (!b) return nullptr;
        void *p1, *p2;
        DWORD n1, n2;
        EXPECT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        // A lock of the whole buffer from offset 0 comes back as one region, so n1 covers all the
        // bytes and the second region is empty.
        std::memcpy(p1, data, n1);
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
        buffers.push_back(b);
        return b;
    }
    // The samples are interleaved left and right, two bytes each: 2000 values make 1000 frames and
    // 4000 bytes.
    IDirectSoundBuffer* MakeStereo(const std::vector<int16_t>& samples) {
        return Make(Pcm(2, 44100, 16), samples.data(), static_cast<DWORD>(samples.size() * 2));
    }
    // Mixes the next frames and moves the playing cursors on. Frame i of the result is the pair
    // out[2 * i] (left) and out[2 * i + 1] (right).
    std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        test::DirectSound_Render(out.data(), frames);
        return out;
    }
    // The position is in bytes: a frame counts 4 in 16-bit stereo and 2 in 16-bit mono.
    static DWORD Cursor(IDirectSoundBuffer* b) {
        DWORD play = 0, write = 0;
        b->GetCurrentPosition(&play, &write);
        return play;
    }
    static DWORD Status(IDirectSoundBuffer* b) {
        DWORD status = 0;
        b->GetStatus(&status);
        return status;
    }
    IDirectSound* device = nullptr;
    std::vector<IDirectSoundBuffer*> buffers;
};

// Left rises by 7 a frame from -3000 and right falls by 5 from 1234, so a shifted frame or a
// swapped side shows. Even 2000 frames end at 10993 and -8761, inside 16 bits.
std::vector<int16_t> Ramp(int frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<int16_t>(i * 7 - 3000);
        s[2 * i + 1] = static_cast<int16_t>(-i * 5 + 1234);
    }
    return s;
}

TEST_F(DirectSoundTest, OneVoiceAtTheOutputRateRendersBitExactAndItsCursorCountsTheFramesConsumed) {
    std::vector<int16_t> data = Ramp(2000);
    data[10] = 32767;
    data[11] = -32768;
    IDirectSoundBuffer* b = MakeStereo(data);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out = Render(441);
    EXPECT_EQ(std::vector<int16_t>(data.begin(), data.begin() + 882), out);
    EXPECT_EQ(Cursor(b), 1764u);
    // The write cursor lies one mixing block ahead.
    DWORD play, write;
    b->GetCurrentPosition(&play, &write);
    EXPECT_EQ(write, (1764u + 512u * 4u) % 8000u);
}

TEST_F(DirectSoundTest, OneShotPlaysItsFramesThenSilenceAndStopsWithItsCursorAtTheStart) {
    std::vector<int16_t> data = Ramp(1000);
    IDirectSoundBuffer* b = MakeStereo(data);
    b->Play(0, 0, 0);
    std::vector<int16_t> out = Render(1500);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 2000), data);
    // The 1000 frames of data fill the first 2000 values; the other 500 frames are these 1000
    // zeros.
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 2000, out.end()), std::vector<int16_t>(1000, 0));
    EXPECT_EQ(Status(b), 0u);
    EXPECT_EQ(Cursor(b), 0u);

    // Stop keeps the cursor; the next play continues there.
    b->Play(0, 0, 0);
    Render(300);
    b->Stop();
    EXPECT_EQ(Cursor(b), 1200u);
    Render(100);
    EXPECT_EQ(Cursor(b), 1200u);
    b->Play(0, 0, 0);
    out = Render(10);
    // The cursor at 1200 bytes is frame 300, whose left sample is value 600; ten frames end before
    // value 620.
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end()), std::vector<int16_t>(data.begin() + 600, data.begin() + 620));
}

TEST_F(DirectSoundTest, LoopedVoicePlaysExactlyTwoAndAHalfTimesOverTwoAndAHalfLengths) {
    std::vector<int16_t> data = Ramp(1000);
    IDirectSoundBuffer* b = MakeStereo(data);
    b->Play(0, 0, DSBPLAY_LOOPING);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    std::vector<int16_t> out = Render(2500);
    for (int i = 0; i < 2500; ++i) {
        ASSERT_EQ(out[2 * i], data[2 * (i % 1000)]) << i;
        ASSERT_EQ(out[2 * i + 1], data[2 * (i % 1000) + 1]) << i;
    }
    EXPECT_EQ(Cursor(b), 500u * 4u);
    EXPECT_NE(Status(b) & DSBSTATUS_PLAYING, 0u);
}

TEST_F(DirectSoundTest, ResampledVoicesMoveTheirCursorsAtTheirOwnRate) {
    // 22,050 Hz mono: half a source frame per output frame.
    std::vector<int16_t> mono(2000);
    for (int i = 0; i < 2000; ++i) mono[i] = static_cast<int16_t>(i * 10);
    IDirectSoundBuffer* half = Make(Pcm(1, 22050, 16), mono.data(), 4000);
    half->Play(0, 0, 0);
    std::vector<int16_t> out = Render(441);
    // 441 output frames use 220.5 source frames; the cursor counts the 220 whole ones at 2 bytes
    // each.
    EXPECT_EQ(Cursor(half), 440u);
    // Linear interpolation between neighbours, the same on both sides.
    EXPECT_EQ(out[0], 0);
    // Output frame 1 lies halfway between source samples 0 and 10; output frame 2 falls on the
    // second source sample.
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[4], 10);
    EXPECT_EQ(out[3], out[2]);

    // A frequency set on the buffer overrides the data's rate; 0 gives it back.
    half->Stop();
    // Stop keeps the cursor, so it must be set back for the count of 441 * 2 = 882 bytes below to
    // hold.
    half->SetCurrentPosition(0);
    EXPECT_EQ(half->SetFrequency(44100), DS_OK);
    DWORD f = 0;
    half->GetFrequency(&f);
    EXPECT_EQ(f, 44100u);
    half->Play(0, 0, 0);
    Render(441);
    EXPECT_EQ(Cursor(half), 882u);
    half->SetFrequency(0);
    half->GetFrequency(&f);
    EXPECT_EQ(f, 22050u);
    EXPECT_EQ(half->SetFrequency(50), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LockWrapsAtTheEndOfTheBuffer) {
    std::vector<int16_t> silence(44100 * 2);
    IDirectSoundBuffer* b = MakeStereo(silence);
    const DWORD size = 176400;
    void *p1, *p2;
    DWORD n1, n2;
    // Only 4 bytes are left before the end, so the other 22048 - 4 = 22044 continue at the start
    // of the buffer, which the pointer difference below confirms.
    ASSERT_EQ(b->Lock(size - 4, 22048, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 4u);
    EXPECT_EQ(n2, 22044u);
    EXPECT_NE(p2, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), static_cast<ptrdiff_t>(size - 4));
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(b->Lock(0, size, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, size);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(b->Lock(size, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, size + 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    // Pointers outside the buffer are refused at unlock.
    int outside = 0;
    EXPECT_EQ(b->Unlock(&outside, 4, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, VolumeAndPanScaleEachSideAndSilenceAtTheMinimum) {
    std::vector<int16_t> data(2000, 20000);
    IDirectSoundBuffer* b = MakeStereo(data);
    b->Play(0, 0, DSBPLAY_LOOPING);
    struct Case {
        LONG volume, pan;
        double left, right;
    } cases[] = {
        {0, -5000, 1.0, std::pow(10.0, -2.5)},
        {0, 5000, std::pow(10.0, -2.5), 1.0},
        {-2000, 0, 0.1, 0.1},
        {-10000, 0, 0.0, 0.0},
        {0, -10000, 1.0, 0.0},
    };
    // Volume and pan are in hundredths of a decibel, a gain of 10^(value / 2000): -2000 gives 0.1,
    // -5000 about 0.0032. A negative pan lowers the right side, a positive one the left. The data
    // is constant, so the cursor's place does not affect the next case.
    for (const Case& c : cases) {
        ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
        ASSERT_EQ(b->SetPan(c.pan), DS_OK);
        std::vector<int16_t> out = Render(4);
        EXPECT_NEAR(out[2] / 20000.0, c.left, 1e-4) << c.volume << " " << c.pan;
        EXPECT_NEAR(out[3] / 20000.0, c.right, 1e-4) << c.volume << " " << c.pan;
    }
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, VoicesSumAndClampToSixteenBits) {
    std::vector<int16_t> loud(200, 30000), quiet(200, -1000);
    IDirectSoundBuffer* a = MakeStereo(loud);
    IDirectSoundBuffer* b = MakeStereo(loud);
    IDirectSoundBuffer* c = MakeStereo(quiet);
    a->Play(0, 0, 0);
    c->Play(0, 0, 0);
    EXPECT_EQ(Render(1)[0], 29000);
    b->Play(0, 0, 0);
    // 30000 + 30000 - 1000 = 59000 is past the 16-bit range and is held at 32767 instead of
    // wrapping.
    EXPECT_EQ(Render(1)[0], 32767);
    // 8-bit data is unsigned: 0x80 is silence, 0x00 the lowest value.
    uint8_t bytes[4] = {0x80, 0x00, 0x80, 0x00};
    a->Stop();
    b->Stop();
    c->Stop();
    IDirectSoundBuffer* u8 = Make(Pcm(1, 44100, 8), bytes, 4);
    u8->Play(0, 0, 0);
    std::vector<int16_t> out = Render(2);
    EXPECT_EQ(out[0], 0);
    // (0x00 - 0x80) * 256 = -32768. The data is mono, so its second frame shows at out[2].
    EXPECT_EQ(out[2], -32768);
}

TEST_F(DirectSoundTest, BuffersOfImpossibleSizesOrFormatsAreRefused) {
    // Each case spoils one argument: no bytes, 3 bytes where a frame takes 4, too many bytes, no
    // channels, 50 Hz, 12 bits, 9 channels, 300000 Hz.
    struct Case {
        WAVEFORMATEX format;
        DWORD bytes;
    } cases[] = {
        {Pcm(2, 44100, 16), 0},          {Pcm(2, 44100, 16), 3},        {Pcm(2, 44100, 16), 0x10000000},
        {Pcm(0, 44100, 16), 400},        {Pcm(1, 50, 16), 400},         {Pcm(1, 44100, 12), 400},
        {Pcm(9, 44100, 16), 400},        {Pcm(1, 300000, 16), 400},
    };
    for (Case& c : cases) {
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x180E2, c.bytes, 0, &c.format, {}};
        IDirectSoundBuffer* b = nullptr;
        EXPECT_NE(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK)
            << c.format.nChannels << " " << c.format.nSamplesPerSec << " " << c.format.wBitsPerSample << " " << c.bytes;
        EXPECT_EQ(b, nullptr);
    }
    WAVEFORMATEX wrongAlign = Pcm(2, 44100, 16);
    // Two 16-bit channels make 4 bytes a frame, so a block align of 2 contradicts the other
    // fields.
    wrongAlign.nBlockAlign = 2;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 400, 0, &wrongAlign, {}};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_NE(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
}

TEST_F(DirectSoundTest, ReleasingAPlayingBufferTakesItOffTheMixerAtOnce) {
    std::vector<int16_t> data(4000, 1000);
    IDirectSoundBuffer* b = MakeStereo(data);
    b->Play(0, 0, DSBPLAY_LOOPING);
    EXPECT_EQ(test::DirectSound_PlayingCount(), 1);
    // The test releases the buffer itself, so it must leave the list or TearDown would release it
    // a second time.
    buffers.clear();
    b->Release();
    EXPECT_EQ(test::DirectSound_VoiceCount(), 0);
    EXPECT_EQ(Render(4), std::vector<int16_t>(8, 0));
}

TEST_F(DirectSoundTest, NewBuffersHoldSilence) {
    WAVEFORMATEX format = Pcm(2, 44100, 16);
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x180E2, 4000, 0, &format, {}};
    IDirectSoundBuffer* unwritten = nullptr;
    IDirectSoundBuffer* part = nullptr;
    // Make would fill the buffers, so these are created directly and then put on the fixture's
    // list for release.
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &unwritten, nullptr), DS_OK);
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &part, nullptr), DS_OK);
    buffers.push_back(unwritten);
    buffers.push_back(part);
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(part->Lock(0, 8, &p1, &n1, &p2, &n2, 0), DS_OK);
    // 8 bytes are 2 frames, so the first four values are 0x1111 and the other 1996 must be zero.
    // Both voices are mixed together, so noise in either one would show.
    std::memset(p1, 0x11, n1);
    part->Unlock(p1, n1, p2, n2);
    unwritten->Play(0, 0, 0);
    part->Play(0, 0, 0);
    std::vector<int16_t> out = Render(1000);
    EXPECT_EQ(out[0], 0x1111);
    EXPECT_EQ(out[3], 0x1111);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 4, out.end()), std::vector<int16_t>(1996, 0));
}

TEST_F(DirectSoundTest, MultichannelDataFoldsIntoStereo) {
    // FL FR FC LFE BL BR: the centre reaches both sides, the LFE neither.
    int16_t frame[6] = {1000, 2000, 10000, 30000, 100, 200};
    IDirectSoundBuffer* b = Make(Pcm(6, 44100, 16), frame, sizeof frame);
    b->Play(0, 0, 0);
    std::vector<int16_t> out = Render(1);
    // Left is 1000 + 0.7071 * 10100, about 8142, and right 2000 + 0.7071 * 10200, about 9212; the
    // tolerance of 1 leaves room for rounding.
    EXPECT_NEAR(out[0], 1000 + 0.7071 * (10000 + 100), 1.0);
    EXPECT_NEAR(out[1], 2000 + 0.7071 * (10000 + 200), 1.0);
}

}  // namespace
