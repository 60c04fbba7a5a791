// Which instruction sets the pixel and text kernels use: plain C++ (the reference every wide
// kernel must match bit for bit), SSE2 (every x86-64 processor) or AVX2 (chosen at run time when
// the processor has it). Tests and benchmarks lower the level to compare the paths.
#pragma once

namespace Kovra {

constexpr int SIMD_LEVEL_SCALAR = 0;
constexpr int SIMD_LEVEL_SSE2 = 1;
constexpr int SIMD_LEVEL_AVX2 = 2;

// The level in force: the best the processor has unless lowered.
int Simd_GetLevel();
// The best level this processor runs.
int Simd_GetBestLevel();
// Sets the level, clamped to 0..the best level; returns the level now in force.
int Simd_SetLevel(int level);

}  // namespace Kovra
