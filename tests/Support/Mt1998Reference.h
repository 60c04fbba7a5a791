// The reference generator for the engine's random numbers: std::mt19937 loaded, through its
// stream form (624 words, then the index 624), with the state of the 1998 seeding procedure
// written out here independently of the engine.
#pragma once

#include <cstdint>
#include <random>
#include <sstream>

namespace kovra_test {

inline std::mt19937 Mt19937With1998Seed(uint32_t s) {
    std::ostringstream text;
    for (int i = 0; i < 624; ++i) {
        uint32_t word = s & 0xFFFF0000u;
        s = 69069u * s + 1u;
        word |= s >> 16;
        s = 69069u * s + 1u;
        text << word << ' ';
    }
    text << 624;
    std::mt19937 reference;
    std::istringstream in(text.str());
    in >> reference;
    return reference;
}

}  // namespace kovra_test
