// Test movies: Ogg Theora files written with libtheora's encoder (and Vorbis tracks with
// vorbisenc), whose frames show their own number in solid blocks so that a reader can tell which
// frame it sees. Deterministic: the same settings give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moviegen {

enum class Chroma { k420, k422, k444 };
enum class Audio { kNone, kBeforeVideo, kAfterVideo };  // the Vorbis stream's first page before or after Theora's

struct MovieSpec {
    int frames = 10;
    uint32_t fpsNumerator = 30, fpsDenominator = 1;
    int width = 64, height = 48;  // the picture
    int picX = 0, picY = 0;       // the picture's offset in the encoded frame (a multiple of 16, grown to fit)
    Chroma chroma = Chroma::k420;
    int keyframeInterval = 8;
    Audio audio = Audio::kNone;
    double audioSeconds = 0;  // 0: as long as the video
    int audioRate = 22050;
    bool texture = false;  // a moving gradient over the blocks (for benchmarks: frames that cost to decode)
    // Frame `repeatFrame`'s picture is shown again by the `repeatCount` frames after it, each a
    // zero-byte packet (the encoder's duplicate frames); fewer than the keyframe interval.
    int repeatFrame = -1;
    int repeatCount = 0;
};

// The block colours: eight well-separated RGB colours (0xRRGGBB).
extern const uint32_t kPalette[8];
// The picture is a 2 x 2 grid of solid blocks; block i (0 top left, 1 top right, 2 bottom left,
// 3 bottom right) of frame n shows palette index (digit i of n in base 8 + 2i + 1) mod 8, so that
// no two blocks of a frame share a colour and frames up to 4,095 are told apart.
int BlockColourIndex(int frame, int block);
// The frame number read back from the four blocks' palette indices, or -1 when they do not agree
// with any frame.
int FrameFromBlocks(const int indices[4]);
// The palette index nearest to an RGB colour.
int NearestPaletteIndex(int red, int green, int blue);
// An RGB colour in studio-range BT.601 (what the decoders' conversions invert).
void RgbToStudioYuv(uint32_t rgb, uint8_t* y, uint8_t* u, uint8_t* v);

// The file's bytes. Empty when the encoder refuses the settings.
std::vector<uint8_t> MakeMovie(const MovieSpec& spec);
// Only the headers of the streams: a valid Theora stream with no frame.
std::vector<uint8_t> MakeHeadersOnly(const MovieSpec& spec);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace moviegen
