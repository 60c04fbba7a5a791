#include "gamedata/Sound.h"

#include "Main/Handle/Handle.h"

#include "Support/SoundSystemTest.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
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

// The silent samples (within ±2 of zero, below -84 dBFS) just before `at` and from `at` on.
size_t SilenceBefore(const std::vector<short>& s, size_t at) {
    size_t run = 0;
    for (size_t i = at; i > 0 && std::abs(s[i - 1]) <= 2; --i) ++run;
    return run;
}
size_t SilenceFrom(const std::vector<short>& s, size_t at) {
    size_t run = 0;
    for (size_t i = at; i < s.size() && std::abs(s[i]) <= 2; ++i) ++run;
    return run;
}
// A silent run of a millisecond is heard as a gap; shorter ones are a waveform crossing zero.
constexpr size_t kSilentRun = 44;

// What a decoder makes of the bytes, every frame decoded, as the engine's decoder does it (no
// gapless trimming).
std::vector<short> DecodeWhole(const std::string& bytes) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    std::vector<short> out;
    if (!h) return out;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    mpg123_format(h, 44100, 1, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h) == MPG123_OK &&
        mpg123_feed(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == MPG123_OK) {
        unsigned char buffer[16384];
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, buffer, sizeof buffer, &done);
            out.insert(out.end(), reinterpret_cast<short*>(buffer), reinterpret_cast<short*>(buffer + done));
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
    }
    mpg123_delete(h);
    return out;
}

// A decoder starts with its synthesis filter bank empty and without the granule before its
// first: the first samples of every decode come out faded in (the first few hundred of them
// silent when the sound is soft there), and they differ from what a decoder that ran on would
// give for about a thousand. No encoding changes that.
constexpr size_t kDecoderStartUp = 1024, kDecoderStartSilence = 512;

using SoundDataPlayTest = kovra_test::SoundTest;

}  // namespace

// A looped sound as the game plays it: loaded from its file, played looped, and two passes of
// the mixer's output taken. Each pass is the whole of what the engine's decoder delivers, every
// frame with the encoder's delay and padding, so it lasts the loop's period and is the loop as
// rendered. At the seam, where the second pass starts, the loop runs on from its end into its
// start: a decoder that has just decoded the pass before (the file decoded twice over) hears no
// silence there, and the pass as played differs from that only in the decoder's start-up.
TEST_F(SoundDataPlayTest, LoopsRunOnIntoTheirStartWithoutSilenceAtTheSeam) {
    int loops = 0;
    for (const gamedata::SoundInfo& info : gamedata::SoundInventory()) {
        if (!info.loops) continue;
        SCOPED_TRACE(info.name);
        ++loops;
        fs::copy_file(kSounds / info.name, info.name, fs::copy_options::overwrite_existing);
        const Kovra::HANDLE_ID h = Kovra::LoadSoundFromFile(info.name.c_str(), 1, -1);
        ASSERT_NE(h, -1);
        const std::vector<short> made = gamedata::RenderSound(info.name);
        ASSERT_EQ(made.size() % gamedata::kLoopFrameSamples, 0u);
        const size_t period = made.size();
        ASSERT_EQ(Kovra::PlaySoundHandle(h, Kovra::PLAY_LOOPED, 1), 0);
        const std::vector<int16_t> stereo = kovra_test::Render(static_cast<int>(2 * period));
        std::vector<short> played(stereo.size() / 2);
        for (size_t i = 0; i < played.size(); ++i) played[i] = stereo[2 * i];
        EXPECT_EQ(Kovra::StopSoundHandle(h), 0);
        EXPECT_EQ(Kovra::Handle_Entry_Delete(h), 0);

        // The period: the second pass repeats the first.
        EXPECT_TRUE(std::equal(played.begin(), played.begin() + period, played.begin() + period));
        // The pass is the loop as rendered.
        auto differs = [&](const std::vector<short>& a, size_t aFrom, const std::vector<short>& b, size_t bFrom, size_t n) {
            double error = 0, signal = 0;
            for (size_t i = 0; i < n; ++i) {
                error += std::pow(double(a[aFrom + i]) - b[bFrom + i], 2);
                signal += std::pow(double(b[bFrom + i]), 2);
            }
            return std::sqrt(error / signal);
        };
        EXPECT_LT(differs(played, kDecoderStartUp, made, kDecoderStartUp, period - kDecoderStartUp), 0.15)
            << "the samples differ from the rendered loop";
        // The file decoded twice over: the seam as a decoder hears it that has run through the
        // pass before. No silence there.
        const std::string bytes = kovra_test::ReadFileBytes(info.name);
        const std::vector<short> twice = DecodeWhole(bytes + bytes);
        ASSERT_EQ(twice.size(), 2 * period);
        const size_t gap = SilenceBefore(twice, period) + SilenceFrom(twice, period);
        EXPECT_LT(gap, kSilentRun) << "the loop falls silent at its seam for " << gap << " samples";
        // As played, the seam differs from that only while the decoder starts up.
        EXPECT_LT(SilenceBefore(played, period), kSilentRun) << "the pass ends in silence";
        EXPECT_LT(SilenceFrom(played, period), kDecoderStartSilence);
        EXPECT_LT(differs(played, period + kDecoderStartUp, twice, period + kDecoderStartUp, 4 * kDecoderStartUp), 0.05);
        EXPECT_LT(differs(played, period - 4 * kDecoderStartUp, twice, period - 4 * kDecoderStartUp, 4 * kDecoderStartUp), 0.05);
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
