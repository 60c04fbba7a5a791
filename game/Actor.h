// The things that stand on a cell of the stage map: the player, the friend (also used for the
// victim) and the wandering enemies. Every field starts at a fixed value, since scenes holding
// actors are expected to start zero-filled.
#pragma once

#include <cstdint>

namespace game {

// A position on the map: floor index (0 is the stage's first floor file), cell x within the row
// (east +1) and row y (south +1).
class Actor {
public:
    int32_t floor = 0;
    int32_t x = 0;
    int32_t y = 0;

    // Kept so that actors stay polymorphic values; it does nothing.
    virtual void update();
};

class Actor_Player : public Actor {
public:
    int32_t fatigue = 0;    // 0..255; 255 is exhausted
    int32_t steps = 0;      // turns taken, 0..999
    int32_t direction = 0;  // 0 north, 1 east, 2 south, 3 west
    bool moving = false;    // the others take their turns after a move of the player

    bool isSamePos(const Actor& other) const;
    // Stores the value clamped to 0..255.
    void setFatigue(int value);
    // Stores the value wrapped into 0..3.
    void setDirection(int value);
};

// The friend, and the victim: `found` is set once met.
class Actor_Friend : public Actor {
public:
    bool found = false;
};

class Actor_Enemy : public Actor {
public:
    int32_t damage = 0;  // fatigue added at each meeting
    int32_t image = 0;   // picture handle
    bool met = false;    // met the player since its last turn
};

}  // namespace game
