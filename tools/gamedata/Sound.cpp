// Synthesises the game's sounds and encodes them. Every sound is built from notes (an
// oscillator under an attack-decay-release envelope) and noise bursts (a repeatable noise
// through a one-pole filter), mixed into one buffer.
//
// A looping sound is played by the engine as the whole of what its decoder delivers: every MP3
// frame, 1,152 samples each, the encoder's delay and padding included, over and over. So a loop
// lasts a whole number of frames, rings on round its end into its start (its notes wrap), and
// is encoded so that its decode is the loop itself, turned round: lame encodes, gaplessly
// (--nogap), the end of the loop, the loop, and its start again as three files, and the middle
// file is the sound. Its first frames then hold what comes before them in the loop instead of
// the encoder's silent lead-in, and its last frames run on into the loop's start. What no
// encoding changes is the decoder's own start-up: its synthesis filter bank fills over the
// first few hundred samples of every decode, which come out faded in. The decode therefore
// begins about kLoopSeamLead samples before the loop's start, in the sound that leads into it
// and where it crosses zero, and the loop's first notes come out whole.
#include "gamedata/Sound.h"

#include "gamedata/Raster.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

extern char** environ;

namespace gamedata {

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

enum class Wave { Sine, Triangle, Square, Saw, Bell };

struct Mix {
    std::vector<double> s;
    bool wrap = false;
    explicit Mix(double seconds) : s(size_t(seconds * kRate), 0.0) {}
    // A loop of `frames` MP3 frames: what rings on past its end sounds at its start.
    static Mix Loop(int frames) {
        Mix m(0.0);
        m.s.assign(size_t(frames) * kLoopFrameSamples, 0.0);
        m.wrap = true;
        return m;
    }
    void Add(long i, double v) {
        if (wrap) i = ((i % long(s.size())) + long(s.size())) % long(s.size());
        if (i >= 0 && i < long(s.size())) s[size_t(i)] += v;
    }
};

double Osc(Wave w, double phase) {
    const double p = phase - std::floor(phase);
    switch (w) {
    case Wave::Sine: return std::sin(2 * kPi * p);
    case Wave::Triangle: return 1 - 4 * std::abs(p - 0.5);
    case Wave::Square: return p < 0.5 ? 0.6 : -0.6;
    case Wave::Saw: return 2 * p - 1;
    case Wave::Bell: return std::sin(2 * kPi * p) + 0.35 * std::sin(2 * kPi * 2.76 * p) + 0.2 * std::sin(2 * kPi * 5.4 * p);
    }
    return 0;
}

double Freq(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A note: attack to full, exponential decay with `decay` seconds of time constant, release at the end.
void Note(Mix& m, double start, double length, double freq, Wave w, double amp, double attack = 0.01,
          double decay = 10.0, double release = 0.05, double slide = 0.0, double vibrato = 0.0) {
    const long n = long((length + release) * kRate);
    double phase = 0;
    for (long i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        double env = t < attack ? t / attack : std::exp(-(t - attack) / decay);
        if (t > length) env *= std::max(0.0, 1 - (t - length) / release);
        const double f = freq * (1 + slide * t / (length + release)) * (1 + vibrato * std::sin(2 * kPi * 5.5 * t));
        phase += f / kRate;
        m.Add(long(start * kRate) + i, amp * env * Osc(w, phase));
    }
}

// Noise through a low-pass (cut-off in Hz, moving from `from` to `to`), optionally high-passed.
void Noise(Mix& m, double start, double length, double amp, double from, double to, double decay, uint32_t seed,
           bool highPass = false, double attack = 0.002) {
    const long n = long(length * kRate);
    if (n <= 0) return;
    double low = 0;
    for (long i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double cut = from + (to - from) * t / length;
        const double a = 1 - std::exp(-2 * kPi * cut / kRate);
        const double white = 2 * Hash01(int(i), int(seed), seed) - 1;
        low += a * (white - low);
        double env = t < attack ? t / attack : std::exp(-(t - attack) / decay);
        env *= std::min(1.0, (length - t) * 200);
        m.Add(long(start * kRate) + i, amp * env * (highPass ? white - low : low));
    }
}

// Smooths the naive oscillators' aliasing with two one-pole low-pass stages at 7 kHz, then
// scales the mix to its peak. A loop is filtered round its seam: a first pass primes the state.
std::vector<short> Finish(Mix m, double peak = 0.8) {
    const double a = 1 - std::exp(-2 * kPi * 7000.0 / kRate);
    double s1 = 0, s2 = 0;
    for (int pass = m.wrap ? 0 : 1; pass < 2; ++pass)
        for (double& v : m.s) {
            s1 += a * (v - s1);
            s2 += a * (s1 - s2);
            if (pass == 1) v = s2;
        }
    double top = 1e-9;
    for (double v : m.s) top = std::max(top, std::abs(v));
    std::vector<short> out(m.s.size());
    for (size_t i = 0; i < m.s.size(); ++i) out[i] = short(std::lround(std::clamp(m.s[i] / top * peak, -1.0, 1.0) * 32767));
    return out;
}

// ---- Music ----------------------------------------------------------------------------------
std::vector<short> TitleMusic() {
    // A minor, 100 beats a minute, 16 bars: Am F C G | Am F E Am, twice, the second time with the tune.
    const double beat = 60.0 / 100;
    const int bars = 16;
    Mix m = Mix::Loop(1470);  // 16 bars of 2.4 s: 1,693,440 samples
    const int roots[8] = {57, 53, 48, 55, 57, 53, 52, 57};
    const int chords[8][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}, {57, 60, 64}, {53, 57, 60}, {52, 56, 59}, {57, 60, 64}};
    for (int bar = 0; bar < bars; ++bar) {
        const int c = bar % 8;
        const double t0 = bar * 4 * beat;
        for (int k = 0; k < 3; ++k) Note(m, t0, 4 * beat - 0.1, Freq(chords[c][k]), Wave::Triangle, 0.07, 0.6, 6.0, 0.5);
        Note(m, t0, 2 * beat, Freq(roots[c] - 12), Wave::Sine, 0.22, 0.02, 1.2, 0.2);
        Note(m, t0 + 2 * beat, 2 * beat, Freq(roots[c] - 12), Wave::Sine, 0.18, 0.02, 1.2, 0.2);
        // A music-box arpeggio over the chord.
        const int up[8] = {0, 1, 2, 1, 0, 1, 2, 1};
        for (int e = 0; e < 8; ++e) Note(m, t0 + e * beat / 2, beat / 2, Freq(chords[c][up[e]] + 12), Wave::Bell, 0.05, 0.003, 0.35, 0.3);
    }
    // The tune, over the second half: quarter notes (midi, beats); 0 is a rest.
    const int tune[][2] = {{76, 2}, {74, 1}, {72, 1}, {72, 3}, {69, 1}, {67, 2}, {69, 1}, {71, 1}, {74, 4},
                           {76, 2}, {77, 1}, {76, 1}, {74, 3}, {72, 1}, {71, 2}, {68, 2}, {69, 4}};
    double t = 8 * 4 * beat;
    for (auto& [note, beats] : tune) {
        if (note) Note(m, t, beats * beat * 0.9, Freq(note), Wave::Bell, 0.16, 0.01, 0.9, 0.25, 0.0, 0.003);
        t += beats * beat;
    }
    return Finish(m, 0.7);
}

std::vector<short> GameOverMusic() {
    Mix m(5.0);
    const int fall[] = {69, 67, 65, 64};
    for (int k = 0; k < 4; ++k) Note(m, k * 0.55, 0.5, Freq(fall[k]), Wave::Bell, 0.3, 0.01, 0.6, 0.2);
    for (int n : {45, 52, 57, 60}) Note(m, 2.2, 2.4, Freq(n), Wave::Triangle, 0.14, 0.05, 1.4, 0.4);
    Note(m, 2.2, 2.4, Freq(33), Wave::Sine, 0.35, 0.02, 1.6, 0.4);
    return Finish(m, 0.7);
}

std::vector<short> ClearMusic() {
    Mix m(4.5);
    const int rise[] = {60, 64, 67, 72, 76};
    for (int k = 0; k < 5; ++k) Note(m, k * 0.16, 0.3, Freq(rise[k]), Wave::Square, 0.12, 0.005, 0.4, 0.1);
    for (int n : {60, 64, 67, 72}) Note(m, 0.9, 2.6, Freq(n), Wave::Triangle, 0.16, 0.02, 2.0, 0.6, 0.0, 0.004);
    Note(m, 0.9, 2.6, Freq(48), Wave::Sine, 0.3, 0.02, 1.5, 0.6);
    for (int k = 0; k < 6; ++k) Note(m, 1.0 + k * 0.11, 0.3, Freq(84 + (k % 3) * 4), Wave::Bell, 0.05, 0.002, 0.3, 0.2);
    return Finish(m, 0.75);
}

std::vector<short> EnemyJingle() {
    Mix m(2.2);
    Noise(m, 0.0, 0.6, 0.5, 200, 3000, 0.3, 11u);
    for (int n : {40, 46, 52}) Note(m, 0.0, 0.9, Freq(n), Wave::Saw, 0.15, 0.005, 0.5, 0.3);
    for (int k = 0; k < 3; ++k) Note(m, 0.9 + k * 0.3, 0.2, Freq(k == 2 ? 64 : 63), Wave::Square, 0.14, 0.005, 0.25, 0.1, -0.05);
    Note(m, 0.9, 1.1, Freq(28), Wave::Sine, 0.4, 0.01, 0.5, 0.2);
    return Finish(m);
}

std::vector<short> SuccessJingle() {
    Mix m(2.3);
    const int up[] = {67, 71, 74, 79, 83};
    for (int k = 0; k < 5; ++k) Note(m, k * 0.1, 0.35, Freq(up[k]), Wave::Bell, 0.22, 0.003, 0.4, 0.15);
    for (int n : {67, 71, 74, 79}) Note(m, 0.55, 1.3, Freq(n), Wave::Triangle, 0.1, 0.02, 0.8, 0.3);
    return Finish(m, 0.75);
}

// ---- Effects --------------------------------------------------------------------------------
std::vector<short> Detect() {
    Mix m(0.7);
    const int up[] = {84, 88, 91, 96};
    for (int k = 0; k < 4; ++k) Note(m, k * 0.06, 0.12, Freq(up[k]), Wave::Bell, 0.25, 0.002, 0.15, 0.2);
    return Finish(m, 0.7);
}

std::vector<short> DoorClose() {
    Mix m(0.6);
    Noise(m, 0.0, 0.5, 0.9, 500, 150, 0.09, 21u);
    Note(m, 0.0, 0.25, 70, Wave::Sine, 0.7, 0.002, 0.08, 0.1, -0.4);
    Noise(m, 0.0, 0.05, 0.3, 4000, 2000, 0.01, 22u, true);
    return Finish(m);
}

std::vector<short> DoorLocked() {
    Mix m(0.6);
    for (int k = 0; k < 3; ++k) {
        const double t = k * 0.13;
        Noise(m, t, 0.07, 0.5, 6000, 3000, 0.015, 30u + k, true);
        Note(m, t, 0.06, 1900 + k * 60, Wave::Square, 0.12, 0.001, 0.02, 0.02);
        Noise(m, t, 0.12, 0.5, 400, 200, 0.04, 40u + k);
    }
    return Finish(m);
}

std::vector<short> DoorOpen() {
    Mix m(0.9);
    // The creak: a rough sawtooth whose pitch wanders, then the latch.
    Note(m, 0.05, 0.6, 230, Wave::Saw, 0.18, 0.05, 0.6, 0.15, 0.6, 0.03);
    Note(m, 0.05, 0.6, 347, Wave::Saw, 0.08, 0.08, 0.5, 0.15, 0.5, 0.04);
    Noise(m, 0.0, 0.06, 0.6, 5000, 2500, 0.015, 50u, true);
    Noise(m, 0.05, 0.7, 0.15, 1200, 600, 0.3, 51u);
    return Finish(m);
}

std::vector<short> Drink() {
    Mix m(0.9);
    for (int k = 0; k < 3; ++k) {
        Note(m, k * 0.24, 0.12, 420 - k * 30, Wave::Sine, 0.5, 0.01, 0.06, 0.05, -0.5);
        Noise(m, k * 0.24, 0.1, 0.15, 900, 400, 0.04, 60u + k);
    }
    return Finish(m, 0.7);
}

std::vector<short> Empty() {
    Mix m(0.5);
    for (int k = 0; k < 2; ++k) {
        Note(m, k * 0.16, 0.08, 190, Wave::Sine, 0.6, 0.001, 0.04, 0.05);
        Note(m, k * 0.16, 0.06, 420, Wave::Triangle, 0.2, 0.001, 0.03, 0.03);
        Noise(m, k * 0.16, 0.05, 0.3, 2500, 1200, 0.01, 70u + k);
    }
    return Finish(m, 0.7);
}

std::vector<short> Fall() {
    Mix m(1.0);
    Noise(m, 0.0, 0.7, 0.6, 300, 2500, 10.0, 80u, false, 0.4);
    Note(m, 0.0, 0.6, 700, Wave::Sine, 0.12, 0.1, 1.0, 0.05, -0.7);
    Noise(m, 0.7, 0.28, 1.0, 400, 120, 0.07, 81u);
    Note(m, 0.7, 0.2, 60, Wave::Sine, 0.9, 0.002, 0.08, 0.08, -0.3);
    return Finish(m);
}

std::vector<short> Key() {
    Mix m(0.8);
    Noise(m, 0.0, 0.04, 0.6, 6000, 4000, 0.008, 90u, true);
    Noise(m, 0.18, 0.05, 0.7, 5000, 3000, 0.01, 91u, true);
    Note(m, 0.18, 0.5, 1320, Wave::Bell, 0.25, 0.002, 0.2, 0.1);
    Note(m, 0.18, 0.1, 160, Wave::Sine, 0.4, 0.002, 0.04, 0.05);
    return Finish(m, 0.75);
}

std::vector<short> FriendNear() {  // a soft two-note chime, about once a second (0.993 s)
    Mix m = Mix::Loop(38);
    // The bells ring on, fading, until the next chime.
    Note(m, 0.0, 0.9, Freq(81), Wave::Bell, 0.3, 0.005, 0.25, 0.2);
    Note(m, 0.25, 0.9, Freq(88), Wave::Bell, 0.22, 0.005, 0.25, 0.2);
    return Finish(m, 0.5);
}

std::vector<short> EnemyNear() {  // a low heartbeat, about once a second (0.993 s)
    Mix m = Mix::Loop(38);
    for (double t : {0.0, 0.22}) {
        Note(m, t, 0.12, 55, Wave::Sine, t == 0 ? 0.9 : 0.6, 0.005, 0.06, 0.08, -0.3);
        Noise(m, t, 0.08, 0.2, 300, 120, 0.03, 100u + unsigned(t * 10));
    }
    // A faint low thrum after the beat, fading until the next one.
    Note(m, 0.22, 0.75, 45, Wave::Sine, 0.06, 0.03, 0.4, 0.1);
    return Finish(m, 0.6);
}

std::vector<short> Stairs() {
    Mix m(1.0);
    for (int k = 0; k < 4; ++k) {
        const double t = k * 0.23;
        Noise(m, t, 0.12, 0.8, 900 - k * 60, 300, 0.03, 110u + k);
        Note(m, t, 0.05, 110 - k * 5, Wave::Sine, 0.4, 0.002, 0.03, 0.03);
    }
    return Finish(m, 0.7);
}

struct Entry {
    SoundInfo info;
    std::vector<short> (*render)();
};
const std::vector<Entry>& Entries() {
    static const std::vector<Entry> kEntries = {
        {{"bgm_clear.mp3", false}, ClearMusic},      {{"bgm_gameover.mp3", false}, GameOverMusic},
        {{"bgm_start.mp3", true}, TitleMusic},       {{"ji_enemy.mp3", false}, EnemyJingle},
        {{"ji_success.mp3", false}, SuccessJingle},  {{"se_detect.mp3", false}, Detect},
        {{"se_door_c.mp3", false}, DoorClose},       {{"se_door_k.mp3", false}, DoorLocked},
        {{"se_door_o.mp3", false}, DoorOpen},        {{"se_drink.mp3", false}, Drink},
        {{"se_empty.mp3", false}, Empty},            {{"se_fall.mp3", false}, Fall},
        {{"se_key.mp3", false}, Key},                {{"se_sign.mp3", true}, FriendNear},
        {{"se_sign_e.mp3", true}, EnemyNear},        {{"se_stairs.mp3", false}, Stairs},
    };
    return kEntries;
}

bool WriteWave(const std::string& path, const std::vector<short>& pcm) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) out.put(char(v >> (8 * k))); };
    auto u16 = [&](uint16_t v) { out.put(char(v)); out.put(char(v >> 8)); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (short s : pcm) u16(uint16_t(s));
    return bool(out);
}

// Runs a program found on PATH with its arguments (no shell); true when it exits with 0.
bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How far before the loop's start its decode begins: about kLoopSeamLead samples, where the
// loop crosses zero, so that the pass's last sample steps into the decoder's faded-in start
// without a click.
long SeamLead(const std::vector<short>& loop) {
    const long n = long(loop.size());
    long best = kLoopSeamLead;
    int bestLevel = 1 << 30;
    for (long lead = kLoopSeamLead - 256; lead <= kLoopSeamLead + 256; ++lead) {
        const int level = std::abs(loop[size_t(n - 1 - lead)]) + std::abs(loop[size_t(n - 2 - lead)]);
        if (level < bestLevel) bestLevel = level, best = lead;
    }
    return best;
}

// A loop as its decode gives it: beginning SeamLead samples before the loop's start.
std::vector<short> AsDecoded(std::vector<short> loop) {
    const long lead = SeamLead(loop);
    std::rotate(loop.begin(), loop.end() - lead, loop.end());
    return loop;
}

// The loop's samples from `from` on (taken round its end), `count` of them.
std::vector<short> Around(const std::vector<short>& loop, long from, size_t count) {
    const long n = long(loop.size());
    std::vector<short> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = loop[size_t((((from + long(i)) % n) + n) % n)];
    return out;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return bool(in) && bool(out);
}

// The frames of an MPEG-1 Layer III file at 44.1 kHz as lame writes it; -1 for anything else.
int CountFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const int kKbit[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    int frames = 0;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA || kKbit[h[2] >> 4] == 0 || ((h[2] >> 2) & 3) != 0) return -1;
        at += size_t(144000 * kKbit[h[2] >> 4] / kRate + ((h[2] >> 1) & 1));
        ++frames;
    }
    return at == bytes.size() ? frames : -1;
}

}  // namespace

const std::vector<SoundInfo>& SoundInventory() {
    static const std::vector<SoundInfo> kList = [] {
        std::vector<SoundInfo> v;
        for (const Entry& e : Entries()) v.push_back(e.info);
        return v;
    }();
    return kList;
}



std::vector<short> RenderSound(const std::string& name) {
    for (const Entry& e : Entries())
        if (e.info.name == name) return e.info.loops ? AsDecoded(e.render()) : e.render();
    return {};
}

// lame's framing: it starts with 528 samples of its own silence and writes a frame once it holds
// 1,904 samples (the frame and its look-ahead), then drops the frame's 1,152. So a gapless first
// file of `samples` samples comes out as this many frames, and the decode of the stream lags its
// input by the encoder's and the decoder's delays, 576 + 529 samples.
constexpr int kLameStart = 528, kLameNeeded = 1904, kStreamDelay = 576 + 529;
int LameFrames(int samples) { return (kLameStart + samples - kLameNeeded) / kLoopFrameSamples + 1; }

// Encodes a loop as described at the top: the end of the loop (`lead`), the loop turned so that
// its decode begins kLoopSeamLead samples before its start, and its start again (`trail`).
bool EncodeLoop(const std::vector<short>& loop, const std::vector<std::string>& lame, const std::string& wavDir,
                const std::string& stem, const std::string& mp3, std::string& error) {
    const int lead = 4 * kLoopFrameSamples, trail = 4 * kLoopFrameSamples;
    const int leadFrames = LameFrames(lead);
    // The decode of the middle file begins at stream sample leadFrames × 1,152, which is input
    // sample that minus the delay, `lead` samples before the middle file's first.
    const long turn = long(lead) + kStreamDelay - long(leadFrames) * kLoopFrameSamples - SeamLead(loop);
    const std::string first = wavDir + "/" + stem + "-lead.wav", middle = wavDir + "/" + stem + ".wav",
                      last = wavDir + "/" + stem + "-trail.wav";
    if (!WriteWave(first, Around(loop, turn - lead, size_t(lead))) || !WriteWave(middle, Around(loop, turn, loop.size())) ||
        !WriteWave(last, Around(loop, turn + long(loop.size()), size_t(trail))))
        return error = "cannot write the waves of " + stem + " in " + wavDir, false;
    std::vector<std::string> args = lame;
    args.insert(args.end(), {"--nogapout", wavDir, "--nogap", first, middle, last});
    if (!Run(args)) return error = "lame failed on " + middle + " (is the package lame installed?)", false;
    const int frames = int(loop.size() / kLoopFrameSamples);
    if (CountFrames(wavDir + "/" + stem + "-lead.mp3") != leadFrames || CountFrames(wavDir + "/" + stem + ".mp3") != frames)
        return error = "lame did not write " + std::to_string(leadFrames) + " and " + std::to_string(frames) + " frames for " + stem, false;
    if (!CopyFile(wavDir + "/" + stem + ".mp3", mp3)) return error = "cannot write " + mp3, false;
    return true;
}

bool WriteSounds(const std::string& wavDir, const std::string& soundDir, std::string& error) {
    for (const Entry& e : Entries()) {
        const std::string stem = e.info.name.substr(0, e.info.name.size() - 4);
        const std::string wav = wavDir + "/" + stem + ".wav", mp3 = soundDir + "/" + e.info.name;
        std::vector<short> pcm = e.render();
        // Music at 128 kbit/s, effects at 96; mono, no tags. A one-shot sound keeps the Info
        // frame, which notes the encoder's delay for gapless players; a loop goes without it.
        const std::string rate = e.info.name.rfind("bgm_", 0) == 0 ? "128" : "96";
        std::vector<std::string> lame = {"lame", "--quiet", "--noreplaygain", "-m", "m", "-b", rate, "-q", "2"};
        if (e.info.loops) {
            lame.push_back("-t");
            if (!EncodeLoop(pcm, lame, wavDir, stem, mp3, error)) return false;
            continue;
        }
        if (!WriteWave(wav, pcm)) return error = "cannot write " + wav, false;
        lame.insert(lame.end(), {wav, mp3});
        if (!Run(lame)) return error = "lame failed on " + wav + " (is the package lame installed?)", false;
    }
    return true;
}

}  // namespace gamedata
