// Test movies made in the test's own folder (tools/moviegen), and reading a shown picture back as
// the frame number its blocks spell.
#pragma once

#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace kovra_test {

// Writes the movie into the current folder; its name.
inline std::string WriteMovie(const std::string& name, const moviegen::MovieSpec& spec) {
    const auto bytes = moviegen::MakeMovie(spec);
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(moviegen::WriteFile(name, bytes)) << name;
    return name;
}

// A pixel of a shown picture as 0xRRGGBB.
using PixelReader = std::function<uint32_t(int x, int y)>;

// The frame number the four blocks of a width x height picture spell (read at their centres), or
// -1 when they spell none.
inline int FrameShown(const PixelReader& pixel, int width, int height) {
    int indices[4];
    for (int block = 0; block < 4; ++block) {
        const int x = (block & 1 ? 3 : 1) * width / 4, y = (block & 2 ? 3 : 1) * height / 4;
        const uint32_t c = pixel(x, y);
        indices[block] = moviegen::NearestPaletteIndex(static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 255),
                                                       static_cast<int>(c & 255));
    }
    return moviegen::FrameFromBlocks(indices);
}

// Whether every block of frame `frame` shows its colour (within the encoder's loss) at its
// centre and 2 pixels inside each of its corners; the first mismatch is described in `why`.
inline bool ShowsFrame(const PixelReader& pixel, int width, int height, int frame, int tolerance, std::string* why) {
    for (int block = 0; block < 4; ++block) {
        const int left = block & 1 ? width / 2 : 0, right = block & 1 ? width : width / 2;
        const int top = block & 2 ? height / 2 : 0, bottom = block & 2 ? height : height / 2;
        const uint32_t want = moviegen::kPalette[moviegen::BlockColourIndex(frame, block)];
        const int points[5][2] = {{(left + right) / 2, (top + bottom) / 2}, {left + 2, top + 2}, {right - 3, top + 2},
                                  {left + 2, bottom - 3}, {right - 3, bottom - 3}};
        for (const auto& p : points) {
            const uint32_t got = pixel(p[0], p[1]);
            for (int shift : {16, 8, 0}) {
                const int d = static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255);
                if (std::abs(d) > tolerance) {
                    char text[160];
                    std::snprintf(text, sizeof text, "frame %d block %d at (%d, %d): %06X, not %06X", frame, block, p[0],
                                  p[1], got, want);
                    *why = text;
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace kovra_test
