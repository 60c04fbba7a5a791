// Sound: the mixer rendering 32 voices (16-bit stereo; some resampled, some with volume and pan)
// against SDL_MixAudioFormat mixing the same voices at the output rate (SDL neither resamples nor
// pans, so the peer does less work), and loading a 10 s WAVE into a memory sound against reading
// the file with read() and copying it with memcpy. Each benchmark first checks its output: the
// mixer against a scalar reference mix, the sound against the file's bytes.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Log/Log.h"
#include "Main/Sound/Sound.h"
#include "Platform/DirectSound/DirectSound.h"
#include "Platform/DirectSound/Mixer.h"

#include "Support/SoundTestSupport.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Kovra;

namespace {
constexpr int kVoices = 32;
constexpr int kFrames = 512;  // one callback period

struct VoiceSetup {
    int rate;
    win::LONG volume, pan;
};
// Every fourth voice is resampled; every third has its own volume and pan.
VoiceSetup Setup(int i) {
    const int rates[] = {44100, 44100, 44100, 22050, 44100, 44100, 44100, 48000};
    return {rates[i % 8], i % 3 == 0 ? win::LONG(-600 - 50 * i) : 0, i % 3 == 0 ? win::LONG(i * 300 - 4000) : 0};
}

std::vector<int16_t> VoiceData(int i, int frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        s[2 * f] = static_cast<int16_t>(std::lround(900 * std::sin(f * 0.01 * (i + 1))));
        s[2 * f + 1] = static_cast<int16_t>(std::lround(900 * std::cos(f * 0.013 * (i + 1))));
    }
    return s;
}

// The sound system of the engine's start-up, its output on the manual clock.
struct SoundSystem {
    SoundSystem() { ok = bench::Engine_Started() && g_Sound.started.load(); }
    bool ok;
};
SoundSystem& System() {
    static SoundSystem system;
    return system;
}

// 32 voices as buffers of our DirectSound, looping, and the same data at the output rate for SDL.
struct Voices {
    std::vector<std::vector<int16_t>> data;      // as the sounds hold it
    std::vector<std::vector<int16_t>> atOutput;  // taken at the output rate once, for the peer
    bool ok = false;

    Voices() {
        if (!System().ok) return;
        for (int i = 0; i < kVoices; ++i) {
            VoiceSetup v = Setup(i);
            data.push_back(VoiceData(i, 44100));
            std::vector<int16_t> out(kFrames * 2);
            const uint64_t step = (uint64_t(v.rate) << 32) / 44100;
            for (int f = 0; f < kFrames; ++f) {
                const uint64_t p = step * static_cast<uint64_t>(f);
                out[2 * f] = data.back()[2 * (p >> 32)];
                out[2 * f + 1] = data.back()[2 * (p >> 32) + 1];
            }
            atOutput.push_back(out);
        }
        ok = true;
    }
};
Voices& TheVoices() {
    static Voices voices;
    return voices;
}

// Sound handles holding the voices, played looped with their volume and pan.
std::vector<HANDLE_ID> PlayVoices() {
    std::vector<HANDLE_ID> handles;
    Voices& v = TheVoices();
    if (!v.ok) return handles;
    for (int i = 0; i < kVoices; ++i) {
        VoiceSetup s = Setup(i);
        const std::string wave = kovra_test::PcmWave(2, static_cast<uint32_t>(s.rate), 16, kovra_test::Samples16(v.data[i]));
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-sound-bench-" +
                           std::to_string(getpid()) + ".wav";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return {};
        std::fwrite(wave.data(), 1, wave.size(), f);
        std::fclose(f);
        std::string enginePath = "Z:";
        for (char c : path) enginePath += c == '/' ? '\\' : c;
        HANDLE_ID h = LoadSoundFromFile(enginePath.c_str(), 1, -1);
        unlink(path.c_str());
        if (h == -1) return {};
        SOUNDHANDLE_ENTRY* e = Sound_Handle_Get(h, 0);
        e->channelVolume[0] = e->channelVolume[1] = 0;
        PlaySoundHandle(h, PLAY_LOOPED, 1);
        // Volume and pan straight on the platform buffer (no engine call sets them).
        e->buffers[e->currentBuffer].platform->SetVolume(s.volume);
        e->buffers[e->currentBuffer].platform->SetPan(s.pan);
        handles.push_back(h);
    }
    return handles;
}

// The scalar reference: each voice's frames read one at a time, interpolated and scaled as the
// mixer specifies, summed in voice order, rounded and clamped.
std::vector<int16_t> ReferenceMix(int frames, int startFrame) {
    Voices& v = TheVoices();
    std::vector<float> acc(static_cast<size_t>(frames) * 2, 0.0f);
    for (int i = 0; i < kVoices; ++i) {
        VoiceSetup s = Setup(i);
        float gl, gr;
        win::dsound::Voice_ComputeGains(s.volume, s.pan, &gl, &gr);
        const uint64_t step = (uint64_t(s.rate) << 32) / 44100;
        const std::vector<int16_t>& d = v.data[i];
        const uint64_t n = d.size() / 2;
        for (int f = 0; f < frames; ++f) {
            const uint64_t p = (step * static_cast<uint64_t>(startFrame + f)) % (n << 32);
            const uint64_t a = p >> 32, b = a + 1 < n ? a + 1 : 0;
            const float t = static_cast<float>(static_cast<uint32_t>(p)) * (1.0f / 4294967296.0f);
            float l0 = d[2 * a], l1 = d[2 * b], r0 = d[2 * a + 1], r1 = d[2 * b + 1];
            acc[2 * f] += (l0 + (l1 - l0) * t) * gl;
            acc[2 * f + 1] += (r0 + (r1 - r0) * t) * gr;
        }
    }
    std::vector<int16_t> out(acc.size());
    for (size_t k = 0; k < acc.size(); ++k) {
        float x = std::fmin(std::fmax(acc[k], -32768.0f), 32767.0f);
        out[k] = static_cast<int16_t>(static_cast<int>(x + (x < 0 ? -0.5f : 0.5f)));
    }
    return out;
}

void BM_Mixer_Kovra32Voices(benchmark::State& state) {
    std::vector<HANDLE_ID> handles = PlayVoices();
    if (handles.size() != kVoices) {
        state.SkipWithError("the voices could not be made");
        return;
    }
    std::vector<int16_t> out(kFrames * 2);
    win::test::DirectSound_Render(out.data(), kFrames);
    if (out != ReferenceMix(kFrames, 0)) {
        for (HANDLE_ID h : handles) Handle_Entry_Delete(h);
        state.SkipWithError("the mix differs from the reference");
        return;
    }
    for (auto _ : state) {
        win::test::DirectSound_Render(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    for (HANDLE_ID h : handles) Handle_Entry_Delete(h);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Mixer_Kovra32Voices);

void BM_Mixer_SdlMixAudioFormat32Voices(benchmark::State& state) {
    Voices& v = TheVoices();
    if (!v.ok) {
        state.SkipWithError("no voices");
        return;
    }
    std::vector<int16_t> out(kFrames * 2);
    auto mix = [&]() {
        std::memset(out.data(), 0, out.size() * 2);
        for (int i = 0; i < kVoices; ++i) {
            const int volume = Setup(i).volume ? 96 : SDL_MIX_MAXVOLUME;
            SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()), reinterpret_cast<const Uint8*>(v.atOutput[i].data()),
                               AUDIO_S16SYS, kFrames * 4, volume);
        }
    };
    // SDL's rule, one voice after the other: each sample scaled by volume / 128 and added with
    // saturation.
    mix();
    std::vector<int> reference(out.size(), 0);
    for (int i = 0; i < kVoices; ++i) {
        const int volume = Setup(i).volume ? 96 : SDL_MIX_MAXVOLUME;
        for (size_t k = 0; k < reference.size(); ++k)
            reference[k] = std::min(32767, std::max(-32768, reference[k] + v.atOutput[i][k] * volume / SDL_MIX_MAXVOLUME));
    }
    for (size_t k = 0; k < out.size(); ++k)
        if (out[k] != reference[k]) {
            state.SkipWithError("SDL's mix differs from its rule");
            return;
        }
    for (auto _ : state) {
        mix();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Mixer_SdlMixAudioFormat32Voices);

// A 10 s 44.1 kHz stereo WAVE in the temporary folder, removed at exit.
struct LoadFile {
    std::string path, enginePath;
    std::vector<int16_t> samples;
    LoadFile() {
        samples = VoiceData(3, 441000);
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-sound-load-" + std::to_string(getpid()) + ".wav";
        const std::string wave = kovra_test::PcmWave(2, 44100, 16, kovra_test::Samples16(samples));
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(wave.data(), 1, wave.size(), f);
            std::fclose(f);
        }
        enginePath = "Z:";
        for (char c : path) enginePath += c == '/' ? '\\' : c;
    }
    ~LoadFile() { unlink(path.c_str()); }
};
LoadFile& TheLoadFile() {
    static LoadFile file;
    return file;
}

// The 10 s WAVE loaded into a memory sound, its samples checked, against the peer's read and copy,
// the two timed in turn (a paired row). The peer's blocks are made once and reused, as the
// engine's heap keeps its memory: a block from glibc's malloc of this size is mapped afresh, and
// faulted in, after each free or not, depending on what the process allocated before.
void BM_Load_MemorySound10s(benchmark::State& state) {
    if (!System().ok) {
        state.SkipWithError("no sound system");
        return;
    }
    LoadFile& file = TheLoadFile();
    HANDLE_ID h = LoadSoundFromFile(file.enginePath.c_str(), 1, -1);
    SOUNDHANDLE_ENTRY* e = h == -1 ? nullptr : Sound_Handle_Get(h, 0);
    void *p1 = nullptr, *p2 = nullptr;
    int n1 = 0, n2 = 0;
    const int bytes = static_cast<int>(file.samples.size() * 2);
    if (!e || SoundBuffer_Lock(&e->buffers[0], 0, bytes, &p1, &n1, &p2, &n2) != 0 || n1 != bytes ||
        std::memcmp(p1, file.samples.data(), static_cast<size_t>(bytes)) != 0) {
        state.SkipWithError("the sound does not hold the file's samples");
        return;
    }
    SoundBuffer_Unlock(&e->buffers[0], p1, n1, p2, n2);
    Handle_Entry_Delete(h);
    std::vector<uint8_t> image(static_cast<size_t>(bytes) + 44), pcm(static_cast<size_t>(bytes));
    bool shortRead = false;
    auto readAndCopy = [&] {
        int fd = open(file.path.c_str(), O_RDONLY);
        const off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        image.resize(static_cast<size_t>(size));
        ssize_t got = read(fd, image.data(), static_cast<size_t>(size));
        close(fd);
        std::memcpy(pcm.data(), image.data() + 44, static_cast<size_t>(bytes));
        benchmark::DoNotOptimize(pcm.data());
        shortRead |= got != size;
    };
    readAndCopy();
    if (shortRead || std::memcmp(pcm.data(), file.samples.data(), static_cast<size_t>(bytes)) != 0) {
        state.SkipWithError("the peer's copy does not hold the file's samples");
        return;
    }
    bench::Paired_Run(
        state,
        [&] {
            HANDLE_ID loaded = LoadSoundFromFile(file.enginePath.c_str(), 1, -1);
            benchmark::DoNotOptimize(loaded);
            Handle_Entry_Delete(loaded);
        },
        readAndCopy);
    if (shortRead) state.SkipWithError("short read");
}
BENCHMARK(BM_Load_MemorySound10s)->Unit(benchmark::kMicrosecond);

KOVRA_REPORT_ROW("mix 32 voices, 512 frames", "BM_Mixer_Kovra32Voices", "BM_Mixer_SdlMixAudioFormat32Voices", 1.0);
KOVRA_PAIRED_ROW("load a 10 s WAVE into a memory sound", "BM_Load_MemorySound10s", "read() of the file and a copy of its samples", 1.3);

}  // namespace
