#include "Platform/DirectSound/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace win::dsound {
namespace {
constexpr uint64_t ONE = uint64_t{1} << 32;
constexpr float FRACTION_SCALE = 1.0f / 4294967296.0f;
constexpr float SURROUND_GAIN = 0.70710678f;

// One sample of the data at byte `p`, on the 16-bit scale. 8-bit data is unsigned.
inline float SampleAt(const uint8_t* p, int bits) {
    switch (bits) {
    case 8: return (static_cast<float>(*p) - 128.0f) * 256.0f;
    case 16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 24: {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                         static_cast<uint32_t>(p[2]) << 24);
        return static_cast<float>(v) * (1.0f / 65536.0f);
    }
    default: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v) * (1.0f / 65536.0f);
    }
    }
}

// Left and right of one frame. Mono goes to both sides; beyond two channels the centre and the
// surrounds (in the usual order FL FR FC LFE BL BR SL SR) are folded in, the LFE left out.
inline void FrameAt(const Voice& v, DWORD frame, float* left, float* right) {
    const int channels = v.format.nChannels;
    const int bits = v.format.wBitsPerSample;
    const int bytes = bits / 8;
    const uint8_t* p = v.data + static_cast<size_t>(frame) * v.format.nBlockAlign;
    float l = SampleAt(p, bits);
    if (channels == 1) {
        *left = *right = l;
        return;
    }
    float r = SampleAt(p + bytes, bits);
    for (int c = 2; c < channels; ++c) {
        float s = SampleAt(p + c * bytes, bits) * SURROUND_GAIN;
        if (c == 2) {
            l += s;
            r += s;
        } else if (c == 4 || c == 6) {
            l += s;
        } else if (c == 5 || c == 7) {
            r += s;
        }
    }
    *left = l;
    *right = r;
}

// 16-bit mono or stereo at the output rate from a whole frame: a scaled copy.
template <int Channels>
void MixDirect(const int16_t* src, float* out, int count, float gl, float gr) {
    for (int k = 0; k < count; ++k) {
        if constexpr (Channels == 2) {
            out[2 * k] += static_cast<float>(src[2 * k]) * gl;
            out[2 * k + 1] += static_cast<float>(src[2 * k + 1]) * gr;
        } else {
            float s = src[k];
            out[2 * k] += s * gl;
            out[2 * k + 1] += s * gr;
        }
    }
}

// 16-bit mono or stereo at another rate, where every frame read has a next frame in the data.
template <int Channels>
uint64_t MixResampled(const int16_t* src, uint64_t position, uint64_t step, float* out, int count, float gl,
                      float gr) {
    for (int k = 0; k < count; ++k) {
        const size_t i = static_cast<size_t>(position >> 32) * Channels;
        const float f = static_cast<float>(static_cast<uint32_t>(position)) * FRACTION_SCALE;
        if constexpr (Channels == 2) {
            float l0 = src[i], l1 = src[i + 2], r0 = src[i + 1], r1 = src[i + 3];
            out[2 * k] += (l0 + (l1 - l0) * f) * gl;
            out[2 * k + 1] += (r0 + (r1 - r0) * f) * gr;
        } else {
            float s0 = src[i], s1 = src[i + 1];
            float s = s0 + (s1 - s0) * f;
            out[2 * k] += s * gl;
            out[2 * k + 1] += s * gr;
        }
        position += step;
    }
    return position;
}
}  // namespace

void Voice_ComputeGains(LONG volume, LONG pan, float* left, float* right) {
    auto gain = [](long attenuation) {
        if (attenuation <= DSBVOLUME_MIN) return 0.0f;
        return static_cast<float>(std::pow(10.0, static_cast<double>(attenuation) / 2000.0));
    };
    *left = gain(static_cast<long>(volume) - std::max<long>(pan, 0));
    *right = gain(static_cast<long>(volume) + std::min<long>(pan, 0));
}

Mixer& TheMixer() {
    static auto* mixer = new Mixer();
    return *mixer;
}

void Mixer::Add(Voice* voice) {
    std::lock_guard lock(mutex);
    voices_.push_back(voice);
}

void Mixer::Remove(Voice* voice) {
    std::lock_guard lock(mutex);
    voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
}

int Mixer::VoiceCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(voices_.size());
}

int Mixer::PlayingCount() {
    std::lock_guard lock(mutex);
    int n = 0;
    for (Voice* v : voices_) n += v->playing ? 1 : 0;
    return n;
}

void Mixer::Render(int16_t* out, int frames) {
    std::lock_guard lock(mutex);
    while (frames > 0) {
        const int n = std::min(frames, BLOCK_FRAMES);
        std::fill_n(accumulator_, n * 2, 0.0f);
        for (Voice* v : voices_)
            if (v->playing) MixBlock(v, accumulator_, n);
        for (int i = 0; i < n * 2; ++i) {
            float x = accumulator_[i];
            x = x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
            x += x < 0.0f ? -0.5f : 0.5f;
            out[i] = static_cast<int16_t>(static_cast<int>(x));
        }
        out += n * 2;
        frames -= n;
    }
}

// Advances the voice by `frames` output frames, adding what it plays into `out`. A one-shot voice
// that reaches its end stops with its cursor back at 0; a looping one wraps.
void Mixer::MixBlock(Voice* v, float* out, int frames) {
    const uint64_t rate = v->frequency ? v->frequency : v->format.nSamplesPerSec;
    const uint64_t step = (rate << 32) / static_cast<uint64_t>(outputRate);
    const uint64_t end = static_cast<uint64_t>(v->frames) << 32;
    const bool fast = v->format.wBitsPerSample == 16 && v->format.nChannels <= 2;
    const auto* samples = reinterpret_cast<const int16_t*>(v->data);
    const float gl = v->gainLeft, gr = v->gainRight;
    int done = 0;
    while (done < frames) {
        uint64_t position = v->position;
        const int wanted = frames - done;
        int count = 0;
        if (fast && step == ONE && static_cast<uint32_t>(position) == 0) {
            const uint64_t index = position >> 32;
            count = static_cast<int>(std::min<uint64_t>(wanted, v->frames - index));
            if (v->format.nChannels == 2)
                MixDirect<2>(samples + index * 2, out + done * 2, count, gl, gr);
            else
                MixDirect<1>(samples + index, out + done * 2, count, gl, gr);
            position += static_cast<uint64_t>(count) << 32;
        } else if (fast && position + ONE < end) {
            // Frames whose next frame lies inside the data.
            const uint64_t room = end - ONE - position;
            count = static_cast<int>(std::min<uint64_t>(wanted, (room + step - 1) / step));
            if (v->format.nChannels == 2)
                position = MixResampled<2>(samples, position, step, out + done * 2, count, gl, gr);
            else
                position = MixResampled<1>(samples, position, step, out + done * 2, count, gl, gr);
        } else {
            // One frame at a time near the end (the next frame is the first one when looping, the
            // same one otherwise), and every layout without a kernel of its own.
            const DWORD index = static_cast<DWORD>(position >> 32);
            const DWORD next = index + 1 < v->frames ? index + 1 : (v->looping ? 0 : index);
            const float f = static_cast<float>(static_cast<uint32_t>(position)) * FRACTION_SCALE;
            float l0, r0, l1, r1;
            FrameAt(*v, index, &l0, &r0);
            FrameAt(*v, next, &l1, &r1);
            out[done * 2] += (l0 + (l1 - l0) * f) * gl;
            out[done * 2 + 1] += (r0 + (r1 - r0) * f) * gr;
            position += step;
            count = 1;
        }
        done += count;
        if (position >= end) {
            if (!v->looping) {
                v->playing = false;
                v->position = 0;
                return;
            }
            position %= end;
        }
        v->position = position;
    }
}

}  // namespace win::dsound
