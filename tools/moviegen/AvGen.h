// Test movies in the containers and codecs real files use (MP4 with H.264 and AAC, WebM with VP8
// or VP9 and Vorbis or Opus, Matroska with VP9, VP8 or H.264), encoded through libavcodec's own
// encoders and written by libavformat's muxers, with the same numbered blocks as the Ogg Theora
// movies.
#pragma once

#include <cstdint>
#include <vector>

namespace moviegen {

enum class AvContainer { kMp4, kWebm, kMkv };
// kDefault: H.264 in MP4, VP8 in WebM, VP9 in Matroska.
enum class AvVideo { kDefault, kH264, kVp8, kVp9 };

struct AvSpec {
    AvContainer container = AvContainer::kMp4;
    AvVideo video = AvVideo::kDefault;
    int frames = 10;
    int fpsNumerator = 30, fpsDenominator = 1;
    // Any size for VP8 and VP9 (4:2:0, the last chroma column and row covering one pixel). x264
    // takes 4:2:0 only at even sizes: an odd H.264 movie is 4:4:4.
    int width = 64, height = 48;
    bool audio = false;           // a 440 Hz stereo tone as long as the video
    int audioRate = 44100;        // Opus always runs at 48,000
    bool opus = false;            // WebM only: Opus instead of Vorbis
    bool texture = false;         // a moving gradient over the blocks (frames that cost to decode)
    int keyInterval = 12;         // frames from one key frame to the next
    // H.264: an open GOP of two B frames after each reference, whose first B frames are decoded
    // from the picture before the key frame (the muxer's edit list starts at the decoder's delay).
    bool bFrames = false;
    // MP4: the pictures' times start this many milliseconds before 0, and the muxer's edit list
    // cuts that lead off: the pictures in it decode only as references of later ones.
    int leadMs = 0;
    // Matroska and WebM: the stored duration ends a fraction of a microsecond after the last
    // frame's start, inside that frame (as in files that keep their duration in finer units).
    bool durationInLastFrame = false;
    // Matroska and WebM: written as a stream is, front to back, without an index or a duration.
    bool unindexed = false;
};

// The file's bytes; empty when an encoder or muxer is missing or refuses the settings.
std::vector<uint8_t> MakeAvMovie(const AvSpec& spec);

// Every frame of the movie file's first video stream as libavcodec decodes it and libswscale
// converts it to BGRA (bilinear, rows of width x 4 bytes, top-down), in presentation order: the
// reference the players are checked against. Empty when the file does not decode.
std::vector<std::vector<uint8_t>> DecodeAvMovie(const char* path, int* width, int* height);

}  // namespace moviegen
