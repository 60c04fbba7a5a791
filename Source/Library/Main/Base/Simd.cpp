// The kernel level: detected once, lowered on request.
#include "Main/Base/Simd.h"

#include <atomic>

namespace Kovra {

namespace {

// Anything that is not x86 gets the scalar level. On x86 the floor is SSE2.
int DetectBest() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? SIMD_LEVEL_AVX2 : SIMD_LEVEL_SSE2;
#else
    return SIMD_LEVEL_SCALAR;
#endif
}

// -1 until first asked for.
std::atomic<int> g_level{-1};

}  // namespace

int Simd_GetBestLevel() {
    // Detection runs once, on the first call, and the static's initialisation is safe across
    // threads.
    static const int best = DetectBest();
    return best;
}

int Simd_GetLevel() {
    const int level = g_level.load(std::memory_order_relaxed);
    return level >= 0 ? level : Simd_GetBestLevel();
}

int Simd_SetLevel(int level) {
    const int best = Simd_GetBestLevel();
    // With a best level of 1, a request for 2 becomes 1 and -5 becomes 0.
    level = level < SIMD_LEVEL_SCALAR ? SIMD_LEVEL_SCALAR : (level > best ? best : level);
    g_level.store(level, std::memory_order_relaxed);
    return level;
}

}  // namespace Kovra
