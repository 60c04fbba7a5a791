// The game's sounds: music, jingles and effects synthesised from oscillators, envelopes and
// filtered noise into 16-bit mono PCM at 44.1 kHz, then encoded to MP3 with Debian's lame.
#pragma once

#include <string>
#include <vector>

namespace gamedata {

struct SoundInfo {
    std::string name;  // the MP3's name in Data/sound
    bool loops;        // played looped: rendered so that its end runs on into its start
};
const std::vector<SoundInfo>& SoundInventory();

// Renders every sound as PCM samples (44.1 kHz, mono).
std::vector<short> RenderSound(const std::string& name);

// Writes every sound as a WAVE file into wavDir and encodes each with `lame` (found on PATH)
// into soundDir. False with a message when a file or the encoder fails.
bool WriteSounds(const std::string& wavDir, const std::string& soundDir, std::string& error);

}  // namespace gamedata
