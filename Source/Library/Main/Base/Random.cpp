#include "Main/Base/Random.h"

#include "Platform/Kernel/Kernel.h"

namespace Kovra {
namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;
constexpr uint32_t kDefaultSeed = 4357;

struct MtState {
    uint32_t state[kN];
    uint32_t output[kN];
    int readIndex = kN;
    int seeded = 0;
    int hasMmx = 0;
};
MtState g_mt;

inline uint32_t Twist(uint32_t current, uint32_t next, uint32_t far) {
    uint32_t y = (current & kUpper) | (next & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}
}  // namespace

int Random_Cpu_HasMmx() {
    // On x86-64 CPUID always exists, so the flags-register toggle test has nothing to decide.
    uint32_t regs[4];
    if (!win::CpuId(0, 0, regs) || regs[0] == 0) return 0;
    if (!win::CpuId(1, 0, regs)) return 0;
    return (regs[3] >> 23) & 1u;
}

void Random_Mt_Seed(uint32_t seed) {
    uint32_t s = seed;
    for (int i = 0; i < kN; ++i) {
        uint32_t word = s & 0xFFFF0000u;
        s = 69069u * s + 1u;
        word |= s >> 16;
        s = 69069u * s + 1u;
        g_mt.state[i] = word;
    }
    // Both ways of regenerating give the same values; the flag is kept for the system report.
    g_mt.hasMmx = Random_Cpu_HasMmx();
    g_mt.seeded = 1;
    Random_Mt_Regenerate();
}

void Random_Mt_Regenerate() {
    uint32_t* st = g_mt.state;
    int k = 0;
    for (; k < kN - kM; ++k) st[k] = Twist(st[k], st[k + 1], st[k + kM]);
    for (; k < kN - 1; ++k) st[k] = Twist(st[k], st[k + 1], st[k + kM - kN]);
    // The last word pairs with word 0 as already renewed in this pass.
    st[kN - 1] = Twist(st[kN - 1], st[0], st[kM - 1]);
    for (int i = 0; i < kN; ++i) {
        uint32_t y = st[i];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        g_mt.output[i] = y;
    }
    g_mt.readIndex = 0;
}

uint32_t Random_Mt_Next() {
    if (g_mt.readIndex >= kN) {
        if (!g_mt.seeded) {
            Random_Mt_Seed(kDefaultSeed);
        } else {
            Random_Mt_Regenerate();
        }
    }
    return g_mt.output[g_mt.readIndex++];
}

}  // namespace Kovra
