// The mixer under our DirectSound: each secondary buffer is a voice read at its own rate (linear
// interpolation), scaled by its volume and pan gains and summed in float into signed 16-bit
// stereo at the device rate. One process-wide mixer; its lock guards every voice's play state,
// and the SDL callback takes nothing else.
#pragma once

#include "Platform/DirectSound/DirectSound.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace win::dsound {

struct Voice {
    uint8_t* data;
    DWORD size;  // bytes
    WAVEFORMATEX format;
    DWORD frames;       // size / block align
    uint64_t position;  // in frames, 32.32 fixed point
    DWORD frequency;    // 0: the data's own rate
    bool playing;
    bool looping;
    LONG volume;
    LONG pan;
    float gainLeft;
    float gainRight;
};

// Gains for a volume and pan in hundredths of a decibel: a positive pan lowers the left side by
// pan / 100 dB, a negative one the right side; an attenuation of 100 dB or more is silence.
void Voice_ComputeGains(LONG volume, LONG pan, float* left, float* right);

class Mixer {
public:
    static constexpr int BLOCK_FRAMES = 512;  // the SDL callback period and the mixing block

    std::mutex mutex;
    int outputRate = 44100;

    void Add(Voice* voice);
    void Remove(Voice* voice);  // once this returns the audio thread no longer reads the voice
    // Mixes `frames` frames into `out` (interleaved stereo); takes the lock.
    void Render(int16_t* out, int frames);
    int VoiceCount();
    int PlayingCount();

private:
    std::vector<Voice*> voices_;
    float accumulator_[BLOCK_FRAMES * 2];
    void MixBlock(Voice* voice, float* out, int frames);
};

Mixer& TheMixer();

}  // namespace win::dsound
