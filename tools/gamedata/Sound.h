// The game's sounds: music, jingles and effects synthesised from oscillators, envelopes and
// filtered noise into 16-bit mono PCM at 44.1 kHz, then encoded to MP3 with Debian's lame.
#pragma once

#include <string>
#include <vector>

namespace gamedata {

struct SoundInfo {
    std::string name;  // the MP3's name in Data/sound
    bool loops;        // played looped: its decode runs on into its start (Sound.cpp says how)
};

// A loop lasts whole MP3 frames of 1,152 samples; its decode begins with the encoder's and the
// decoder's delays, 576 + 529 samples.
constexpr int kLoopFrameSamples = 1152;
constexpr int kLoopLead = 576 + 529;
const std::vector<SoundInfo>& SoundInventory();

// Renders a sound as PCM samples (44.1 kHz, mono): what its MP3 decodes to, every frame
// decoded and nothing trimmed for a loop (its last kLoopLead samples of silence come first).
std::vector<short> RenderSound(const std::string& name);

// Writes every sound as a WAVE file into wavDir and encodes each with `lame` (found on PATH)
// into soundDir. False with a message when a file or the encoder fails.
bool WriteSounds(const std::string& wavDir, const std::string& soundDir, std::string& error);

}  // namespace gamedata
