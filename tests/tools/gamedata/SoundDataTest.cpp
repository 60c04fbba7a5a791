#include "gamedata/Sound.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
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

// The whole file through libmpg123, gapless (the encoder's delay and padding trimmed).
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

}  // namespace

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
