// Hollowmere: the labyrinth game. Until the engine can open its window, the game says so and
// ends.
#include "Kovra.h"

#include <cstdio>

int main() {
    std::puts("Hollowmere: the engine cannot open a window yet, so there is nothing to run.");
    return 0;
}
