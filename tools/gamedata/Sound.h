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

// A loop lasts whole MP3 frames of 1,152 samples; its decode begins about kLoopSeamLead
// samples before the loop's start, so that the decoder's start-up (its filter bank filling,
// faded in) falls in what leads into the loop.
constexpr int kLoopFrameSamples = 1152;
constexpr int kLoopSeamLead = 1024;
const std::vector<SoundInfo>& SoundInventory();

// Renders a sound as PCM samples (44.1 kHz, mono): what its MP3 decodes to, every frame
// decoded and nothing trimmed for a loop (its last samples, about kLoopSeamLead, come first).
std::vector<short> RenderSound(const std::string& name);

// Writes every sound as a WAVE file into wavDir and encodes each with `lame` (found on PATH)
// into soundDir. False with a message when a file or the encoder fails.
bool WriteSounds(const std::string& wavDir, const std::string& soundDir, std::string& error);

}  // namespace gamedata
