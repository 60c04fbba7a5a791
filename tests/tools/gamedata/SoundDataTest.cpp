#include "gamedata/Sound.h"

#include "Main/SoundConvert/SoundConvert.h"

#include "Support/SoundDecoder.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSounds = fs::path(KOVRA_SOURCE_DIR) / "game" / "Data" / "sound";

struct Decoded {
    long rate = 0;
    int channels = 0;
    std::vector<short> pcm;
};

// The whole file through libmpg123, gapless: the encoder's delay and padding are trimmed where an
// Info frame notes them (a loop has none, and decodes whole).
bool Decode(const fs::path& path, Decoded& out) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return false;
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    int encoding = 0;
    bool ok = mpg123_open(h, path.c_str()) == MPG123_OK && mpg123_getformat(h, &out.rate, &out.channels, &encoding) == MPG123_OK &&
              encoding == MPG123_ENC_SIGNED_16;
    unsigned char buffer[16384];
    size_t done = 0;
    int r = MPG123_OK;
    while (ok && (r = mpg123_read(h, buffer, sizeof buffer, &done)) == MPG123_OK)
        out.pcm.insert(out.pcm.end(), reinterpret_cast<short*>(buffer), reinterpret_cast<short*>(buffer + done));
    if (ok && r == MPG123_DONE) out.pcm.insert(out.pcm.end(), reinterpret_cast<short*>(buffer), reinterpret_cast<short*>(buffer + done));
    ok = ok && r == MPG123_DONE;
    mpg123_close(h);
    mpg123_delete(h);
    return ok;
}

double Rms(const std::vector<short>& s, size_t from, size_t n) {
    double sum = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

// Samples next to the join of a looped buffer (end, then start) below the level of silence.
size_t QuietAtTheJoin(const std::vector<short>& s) {
    size_t run = 0;
    for (size_t i = s.size(); i > 0 && std::abs(s[i - 1]) < 100; --i) ++run;
    for (size_t i = 0; i < s.size() && std::abs(s[i]) < 100; ++i) ++run;
    return run;
}

using SoundDataEngineTest = kovra_test::SoundConvertStartedTest;

}  // namespace

// A looped sound is played as the whole of what the engine's decoder delivers, every frame
// with the encoder's delay and padding, over and over. That buffer must be the loop as
// rendered: as long as the loop's period, the same samples, and no more quiet at its join than
// the loop itself holds there.
TEST_F(SoundDataEngineTest, LoopsPlayBackAtTheirPeriodWithoutAGapAtTheJoin) {
    int loops = 0;
    for (const gamedata::SoundInfo& info : gamedata::SoundInventory()) {
        if (!info.loops) continue;
        SCOPED_TRACE(info.name);
        ++loops;
        kovra_test::SoundDecoder d(kovra_test::ReadFileBytes(kSounds / info.name));
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.decoder.method, Kovra::PCM_METHOD_ACM);
        const std::string bytes = d.ReadAll();
        EXPECT_EQ(Kovra::SoundConvert_GetTotalBytes(&d.decoder), static_cast<int>(bytes.size()));
        std::vector<short> played(bytes.size() / 2);
        std::memcpy(played.data(), bytes.data(), played.size() * 2);
        const std::vector<short> made = gamedata::RenderSound(info.name);
        ASSERT_EQ(made.size() % gamedata::kLoopFrameSamples, 0u);
        ASSERT_EQ(played.size(), made.size()) << "the loop's period is " << made.size() << " samples";
        double error = 0, signal = 0;
        for (size_t i = 0; i < made.size(); ++i) {
            error += std::pow(double(played[i]) - made[i], 2);
            signal += std::pow(double(made[i]), 2);
        }
        EXPECT_LT(std::sqrt(error / signal), 0.15) << "the samples differ from the rendered loop";
        EXPECT_LE(QuietAtTheJoin(played), QuietAtTheJoin(made) + 64);
        EXPECT_LT(std::abs(played.front() - played.back()), 200);
    }
    EXPECT_EQ(loops, 3);
}

TEST(SoundDataTest, EverySoundDecodesAt44kHzWithItsLength) {
    ASSERT_EQ(mpg123_init(), MPG123_OK);
    // Seconds each sound may last: the jingles fit the 150-frame waits, effects stay short,
    // music stays a memory sound (under 180 s).
    const std::map<std::string, std::pair<double, double>> lengths = {
        {"bgm_start.mp3", {15, 40}},     {"bgm_gameover.mp3", {3, 6}},  {"bgm_clear.mp3", {3, 6}},
        {"ji_enemy.mp3", {1, 2.5}},      {"ji_success.mp3", {1, 2.5}},  {"se_sign.mp3", {0.5, 1.5}},
        {"se_sign_e.mp3", {0.5, 1.5}},
    };
    ASSERT_EQ(gamedata::SoundInventory().size(), 16u);
    for (const gamedata::SoundInfo& info : gamedata::SoundInventory()) {
        SCOPED_TRACE(info.name);
        Decoded d;
        ASSERT_TRUE(Decode(kSounds / info.name, d));
        EXPECT_EQ(d.rate, 44100);
        EXPECT_EQ(d.channels, 1);
        const double seconds = double(d.pcm.size()) / 44100;
        const auto it = lengths.find(info.name);
        const auto [low, high] = it != lengths.end() ? it->second : std::pair{0.2, 1.0};
        EXPECT_GE(seconds, low);
        EXPECT_LE(seconds, high);
        // The file is the synthesiser's sound: as long, with the same loudness over time (10 ms
        // windows; lossy coding changes the fine waveform of noise, not its envelope).
        const std::vector<short> made = gamedata::RenderSound(info.name);
        ASSERT_EQ(d.pcm.size(), made.size());
        double total = 0, off = 0;
        for (size_t at = 0; at < made.size(); at += 441) {
            const double a = Rms(made, at, 441), b = Rms(d.pcm, at, 441);
            total += a;
            off += std::abs(a - b);
        }
        EXPECT_LT(off / total, 0.15) << "the envelope differs from the synthesised sound";
        EXPECT_GT(Rms(d.pcm, 0, d.pcm.size()), 1000.0) << "audible";
        if (info.loops) {
            // Seamless: the step from the last sample to the first is like any other step.
            double steps = 0;
            for (size_t i = 1; i < d.pcm.size(); ++i) steps += std::abs(d.pcm[i] - d.pcm[i - 1]);
            const double mean = steps / double(d.pcm.size() - 1);
            EXPECT_LT(std::abs(d.pcm.front() - d.pcm.back()), 8 * mean + 64);
        }
    }
}
