// The program's icon resources. Icon 102 is Hollowmere's: a small labyrinth in a stone frame,
// drawn here from a 16 × 16 pattern at twice its size.
#include "Platform/User/UserInternal.h"

namespace win::user {
namespace {
constexpr int kSize = 32;

const char* const kLabyrinth[16] = {
    "################", "#..............#", "#.####.#######.#", "#.#....#.....#.#",
    "#.#.####.###.#.#", "#.#.#....#o#.#.#", "#...#.####.#...#", "###.#.#....####.",
    "#...#.#.####...#", "#.###.#....#.#.#", "#.#...####.#.#.#", "#.#.#......#.#.#",
    "#.#.########.#.#", "#.#..........#.#", "#.############..",  "################",
};

struct Picture {
    uint32_t pixels[kSize * kSize];
    Picture() {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                char c = kLabyrinth[y / 2][x / 2];
                uint32_t colour = c == '#' ? 0xFF5A5F73u : c == 'o' ? 0xFFF2C14Eu : 0xFF14161Fu;
                pixels[y * kSize + x] = c ? colour : 0xFF14161Fu;
            }
    }
};
}  // namespace

const HICON__* FindIconResource(uintptr_t id) {
    static const Picture picture;
    static const HICON__ hollowmere{kSize, kSize, picture.pixels, -1, nullptr};
    return id == 102 ? &hollowmere : nullptr;
}

}  // namespace win::user
