// The sound system started on the mixer's manual clock in a temporary directory, its log
// captured, with helpers that render output and build WAVE files: every sample and cursor is exact.
#pragma once

#include "Kovra.h"
#include "Main/Sound/Sound.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/SoundWin.h"
#include "Platform/DirectSound/DirectSound.h"

#include "Support/EngineTest.h"
#include "Support/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra_test {

// The back end's silent buffer plays for as long as the device is open.
inline int PlayingSounds() { return win::test::DirectSound_PlayingCount() - 1; }

inline std::vector<int16_t> Render(int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    win::test::DirectSound_Render(out.data(), frames);
    return out;
}

// The sound system started on the manual clock in a temporary directory, its log captured.
class SoundTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        win::test::DirectSound_SetManualClock(true);
        BeforeStart();
        Kovra::SysLib_LoadAll();
        win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
        ASSERT_EQ(Kovra::Sound_System_Start(), 0);
        log().clear();
    }
    void TearDown() override {
        Kovra::test::Sound_SetPump(nullptr);
        if (Kovra::g_Sound.started.load()) {
            EXPECT_EQ(Kovra::Sound_System_End(), 0);
        }
        EXPECT_EQ(win::test::DirectSound_VoiceCount(), 0);
        win::CoUninitialize();
        win::test::DirectSound_SetManualClock(false);
        EngineTest::TearDown();
    }
    // Runs before the sound system starts.
    virtual void BeforeStart() {}
    // A 44.1 kHz stereo 16-bit WAVE file of the samples.
    std::string Wave(const std::string& name, const std::vector<int16_t>& samples, int rate = 44100, int channels = 2) {
        WriteBytes(name, PcmWave(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 16, Samples16(samples)));
        return name;
    }
    static Kovra::SOUNDHANDLE_ENTRY* Entry(Kovra::HANDLE_ID h) { return Kovra::Sound_Handle_Get(h, 1); }
    static int Cursor(Kovra::SOUNDHANDLE_ENTRY* e, int i) {
        int position = -1;
        Kovra::SoundBuffer_GetPosition(&e->buffers[i], &position);
        return position;
    }
    static int Playing(Kovra::SOUNDHANDLE_ENTRY* e, int i) { return Kovra::SoundBuffer_IsPlaying(&e->buffers[i]); }
    bool Logged(const char16_t* text) const { return Contains(log().text(), text); }
};

// Frames of a stereo ramp that never repeats a value pair within 10,000 frames.
inline std::vector<int16_t> Ramp(int frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<int16_t>(i % 20000 - 10000);
        s[2 * i + 1] = static_cast<int16_t>(3 - i % 9000);
    }
    return s;
}

}  // namespace kovra_test
