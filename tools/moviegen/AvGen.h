// Test movies in the containers and codecs real files use (MP4 with H.264 and AAC, WebM with VP8
// and Vorbis or Opus, Matroska with VP9), encoded through libavcodec's own encoders and written
// by libavformat's muxers, with the same numbered blocks as the Ogg Theora movies.
#pragma once

#include <cstdint>
#include <vector>

namespace moviegen {

enum class AvContainer { kMp4, kWebm, kMkv };

struct AvSpec {
    AvContainer container = AvContainer::kMp4;
    int frames = 10;
    int fpsNumerator = 30, fpsDenominator = 1;
    int width = 64, height = 48;  // even
    bool audio = false;           // a 440 Hz stereo tone as long as the video
    int audioRate = 44100;        // Opus always runs at 48,000
    bool opus = false;            // WebM only: Opus instead of Vorbis
    bool texture = false;         // a moving gradient over the blocks (frames that cost to decode)
};

// The file's bytes; empty when an encoder or muxer is missing or refuses the settings.
std::vector<uint8_t> MakeAvMovie(const AvSpec& spec);

}  // namespace moviegen
