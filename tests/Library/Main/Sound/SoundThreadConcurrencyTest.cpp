// The sound thread on a machine with more than one logical processor: it refills a playing
// stream while the main thread renders and plays, and the sound system's end waits for it, also
// when the pump reports the end at once.
#include "Main/Sound/Sound.h"
#include "Main/Windows/Window.h"

#include "Support/SoundSystemTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

class SoundThreadTest : public SoundTest {
protected:
    void BeforeStart() override {
        kept_ = g_Window.processorCount;
        g_Window.processorCount = processors_;
    }
    void TearDown() override {
        SoundTest::TearDown();
        g_Window.processorCount = kept_;
    }
    HANDLE_ID LoadLoopedStream(const std::vector<int16_t>& data) {
        SOUNDLOADING_PARAMS params;
        SoundLoadParams_InitDefault(&params);
        params.createKind = SOUND_CREATE_STREAM_IMAGE;
        Wave("s.wav", data);
        HANDLE_ID h = Sound_File_Load(&params, u"s.wav", 1, -1, 0, 0);
        if (h != -1) PlaySoundHandle(h, PLAY_LOOPED, 1);
        return h;
    }
    // The bytes written ahead of the play cursor, read under the Sound lock as the thread writes.
    static int Ahead(HANDLE_ID h) {
        LOCK_RECORD* lock = &HandleTypes[HTYPE_SOUND].lock;
        KOVRA_LOCK(lock);
        SOUNDHANDLE_ENTRY* e = Entry(h);
        const int ahead = (e->stream.writeCursor - Cursor(e, 0) + e->stream.ringSize) % e->stream.ringSize;
        KOVRA_UNLOCK(lock);
        return ahead;
    }
    int processors_ = 2;

private:
    int kept_ = 0;
};

TEST_F(SoundThreadTest, TheThreadKeepsAPlayingStreamFed) {
    ASSERT_TRUE(test::Sound_Thread_Running());
    const std::vector<int16_t> data = Ramp(13000);
    HANDLE_ID h = LoadLoopedStream(data);
    ASSERT_NE(h, -1);
    std::vector<int16_t> out;
    for (int step = 0; step < 200; ++step) {  // 2 s of output
        std::vector<int16_t> part = Render(441);
        out.insert(out.end(), part.begin(), part.end());
        // Output runs no faster than the thread refills: each step waits for a quarter of a
        // second to be written ahead (the thread keeps more than 0.375 s there).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Ahead(h) < 44100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(Ahead(h), 44100) << step;
    }
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], data[i % data.size()]) << i;
}

TEST_F(SoundThreadTest, TheEndWaitsForTheThreadWhateverThePumpSays) {
    for (int (*pump)() : {+[] { return 0; }, +[] { return 1; }}) {
        if (!g_Sound.started.load()) { ASSERT_EQ(Sound_System_Start(), 0); }
        ASSERT_TRUE(test::Sound_Thread_Running());
        ASSERT_NE(LoadLoopedStream(Ramp(5000)), -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        test::Sound_SetPump(pump);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Sound_System_End(), 0);
        // A pass and one 10 ms sleep; the bound only catches a wait that never ends.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(test::Sound_Thread_Running());
    }
}

class SoundOneProcessorTest : public SoundThreadTest {
protected:
    SoundOneProcessorTest() { processors_ = 1; }
};

TEST_F(SoundOneProcessorTest, StartsNoThread) {
    EXPECT_FALSE(test::Sound_Thread_Running());
    EXPECT_EQ(SoundWin_Thread_Stop(), 0);
}

}  // namespace
