// Hollowmere: the labyrinth game.
#include "Game.h"

int main() { return game::run(); }
