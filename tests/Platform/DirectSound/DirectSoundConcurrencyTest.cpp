// Our DirectSound with a real SDL device (the dummy driver): the audio thread mixes while the main
// thread makes, fills, plays, moves, stops and releases buffers. Run under ThreadSanitizer.
#include "Platform/DirectSound/DirectSound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace win;

TEST(DirectSoundConcurrencyTest, BuffersComeAndGoWhileTheAudioThreadMixes) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, &object), S_OK);
    auto* device = static_cast<IDirectSound*>(object);
    ASSERT_EQ(device->Initialize(nullptr), DS_OK);
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    std::vector<int16_t> samples(2 * 2048, 500);
    for (int round = 0; round < 300; ++round) {
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x180E2, 8192, 0, &format, {}};
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(b->Lock(0, 8192, &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memcpy(p1, samples.data(), n1);
        b->Unlock(p1, n1, p2, n2);
        b->Play(0, 0, round % 2 ? DSBPLAY_LOOPING : 0);
        b->SetVolume(-(round % 10) * 100);
        b->SetFrequency(round % 3 ? 0 : 44100);
        if (round % 5 == 0) Sleep(1);
        DWORD status = 0, play = 0;
        b->GetStatus(&status);
        b->GetCurrentPosition(&play, nullptr);
        EXPECT_LT(play, 8192u);
        if (round % 4 == 0) b->Stop();
        // Released while the audio thread may be mixing it.
        b->Release();
    }
    EXPECT_EQ(test::DirectSound_VoiceCount(), 0);
    device->Release();
    CoUninitialize();
    unsetenv("SDL_AUDIODRIVER");
}
