// Test movies in uncompressed AVI: every video layout the movie renderer takes, with the same
// numbered blocks as the Ogg Theora movies, and optionally a 16-bit PCM track. Deterministic.
#pragma once

#include <cstdint>
#include <vector>

namespace moviegen {

enum class AviFormat { kRGB24, kRGB32, kYUY2, kUYVY, kYVYU, kYV12, kNV12, kNV11 };
constexpr AviFormat kAllAviFormats[] = {AviFormat::kRGB24, AviFormat::kRGB32, AviFormat::kYUY2, AviFormat::kUYVY,
                                        AviFormat::kYVYU,  AviFormat::kYV12,  AviFormat::kNV12, AviFormat::kNV11};

struct AviSpec {
    int frames = 4;
    uint32_t fpsNumerator = 30, fpsDenominator = 1;
    int width = 64, height = 48;
    AviFormat format = AviFormat::kRGB24;
    bool topDown = false;  // RGB rows stored top-down (a negative height); YUV is always top-down
    bool audio = false;    // a 16-bit mono PCM track as long as the video
    int audioRate = 22050;
    uint32_t unknownCode = 0;  // non-zero: the video stream claims this compression code instead
    uint32_t claimedLength = 0;  // non-zero: the video stream header's length in frames instead
};

const char* AviFormatName(AviFormat format);
// The bytes of one frame's chunk as the file stores it.
std::vector<uint8_t> MakeAviFrame(const AviSpec& spec, int frame);
// The whole file.
std::vector<uint8_t> MakeAvi(const AviSpec& spec);
// The PCM track's samples for one video frame (frame n covers samples n x rate / fps onwards).
std::vector<int16_t> MakeAviAudio(const AviSpec& spec, int frame);

}  // namespace moviegen
