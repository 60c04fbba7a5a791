// The engine's pseudo-random source: one process-wide MT19937 with the 1998 seeding, handing
// out a precomputed block of 624 tempered values one by one.
#pragma once

#include <cstdint>

namespace Kovra {

// Restarts the sequence from the seed.
void Random_Mt_Seed(uint32_t seed);
// The next value; an unseeded generator seeds itself with 4357 first.
uint32_t Random_Mt_Next();
// Computes the next 624 state words and their tempered outputs.
void Random_Mt_Regenerate();
// 1 when the processor has MMX.
int Random_Cpu_HasMmx();

}  // namespace Kovra
