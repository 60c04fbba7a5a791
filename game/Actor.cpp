/*
 * Keeps actor values within range and compares cells.
 */
#include "Actor.h"

namespace game {

void Actor::update() {}

bool Actor_Player::isSamePos(const Actor& other) const {
    return other.floor == floor && other.x == x && other.y == y;
}

void Actor_Player::setFatigue(int value) { fatigue = value < 0 ? 0 : value > 255 ? 255 : value; }

// The second modulo lifts negatives: -1 stays -1, then becomes 3.
void Actor_Player::setDirection(int value) { direction = (value % 4 + 4) % 4; }

}  // namespace game
