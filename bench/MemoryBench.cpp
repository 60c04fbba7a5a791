// The engine allocator against glibc malloc/free and mimalloc on the same workloads: (a) small blocks of
// 16-512 bytes freed in random order, (b) the engine's mix of many 64-4096-byte blocks with some
// of 64 KiB-4 MiB; and single allocate/free pairs. Each benchmark first checks that its allocator
// hands out distinct, writable blocks. Every allocator runs in the same state: the process has
// started a thread before the first of them (glibc takes its faster single-thread paths only
// until a process starts one, and engine benchmarks start threads), and each heap is filled to
// its live set and warmed with runs of the steady script before that script is timed, so that
// neither times its growth. The page faults of a timed run are shown beside it.
#include "BenchReport.h"
#include "Main/Memory/Memory.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Kovra;

namespace {

struct Op {
    size_t size;  // 0: free the slot
    size_t slot;
};

// A fixed workload over `slots` slots in three scripts, each slot allocated and later freed in an
// order mixed by the generator: `fill` allocates up to a live set; `steady` mixes allocations and
// frees and ends with that same live set again; `drain` frees it. The steady script is what is
// timed: the heaps hold the live set throughout, as an engine's heaps do from frame to frame, so
// that neither gives its memory back and maps it again within the timing.
struct Workload {
    std::vector<Op> fill, steady, drain;
};

Workload MakeWorkload(size_t slots, size_t operations, bool engineMix) {
    std::mt19937 random(12345);
    std::vector<bool> used(slots, false);
    auto size = [&]() -> size_t {
        if (!engineMix) return 16 + random() % 497;
        if (random() % 100 < 98) return 64 + random() % 4033;
        return 65536 + random() % (4 * 1024 * 1024 - 65536);
    };
    auto flip = [&](std::vector<Op>& into, size_t slot) {
        into.push_back({used[slot] ? 0 : size(), slot});
        used[slot] = !used[slot];
    };
    Workload w;
    for (size_t i = 0; i < operations / 4; ++i) flip(w.fill, random() % slots);
    const std::vector<bool> start = used;
    for (size_t i = 0; i < operations; ++i) flip(w.steady, random() % slots);
    for (size_t slot = 0; slot < slots; ++slot)
        if (used[slot] != start[slot]) flip(w.steady, slot);
    for (size_t slot = 0; slot < slots; ++slot)
        if (used[slot]) flip(w.drain, slot);
    return w;
}

struct EngineAllocator {
    static void* Alloc(size_t size) { return KV_ALLOC(size); }
    static void Free(void* p) { KV_FREE(p); }
};
struct GlibcAllocator {
    static void* Alloc(size_t size) { return std::malloc(size); }
    static void Free(void* p) { std::free(p); }
};
// mimalloc, opened with its names kept to itself, so that malloc and free stay glibc's.
struct MimallocEntries {
    void* (*malloc)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
};
const MimallocEntries& Mimalloc() {
    static const MimallocEntries entries = [] {
        MimallocEntries e;
        if (void* library = dlopen(KOVRA_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            e.malloc = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
            e.free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
        }
        return e;
    }();
    return entries;
}
struct MimallocAllocator {
    static void* Alloc(size_t size) { return Mimalloc().malloc(size); }
    static void Free(void* p) { Mimalloc().free(p); }
};
// The peer that a benchmark measures is the one named: glibc's malloc when malloc is glibc's,
// mimalloc when it could be opened.
template <typename A>
bool PeerPresent() {
    if constexpr (std::is_same_v<A, MimallocAllocator>) return Mimalloc().malloc && Mimalloc().free;
    if constexpr (std::is_same_v<A, GlibcAllocator>) {
        Dl_info info{};
        void* malloc = dlsym(RTLD_DEFAULT, "malloc");
        return malloc && dladdr(malloc, &info) && info.dli_fname &&
               std::strstr(info.dli_fname, "libc.so") != nullptr;
    }
    return true;
}

template <typename A>
void RunScript(const std::vector<Op>& script, std::vector<void*>& slots) {
    for (const Op& op : script) {
        if (op.size) {
            void* p = A::Alloc(op.size);
            static_cast<char*>(p)[0] = 1;  // touch it, as a caller would
            slots[op.slot] = p;
        } else {
            A::Free(slots[op.slot]);
        }
    }
}

// Runs the script once checking every block: non-null, not overlapping a live one, writable.
template <typename A>
bool CheckScript(const std::vector<Op>& script, size_t slotCount) {
    std::vector<void*> slots(slotCount, nullptr);
    std::vector<size_t> sizes(slotCount, 0);
    std::set<std::pair<uintptr_t, uintptr_t>> live;
    for (const Op& op : script) {
        if (op.size) {
            auto* p = static_cast<char*>(A::Alloc(op.size));
            if (!p) return false;
            uintptr_t a = reinterpret_cast<uintptr_t>(p);
            auto it = live.lower_bound({a, 0});
            if (it != live.end() && it->first < a + op.size) return false;
            if (it != live.begin() && std::prev(it)->second > a) return false;
            live.insert({a, a + op.size});
            memset(p, 0x5A, op.size);
            slots[op.slot] = p;
            sizes[op.slot] = op.size;
        } else {
            auto* p = static_cast<char*>(slots[op.slot]);
            if (p[0] != 0x5A || p[sizes[op.slot] - 1] != 0x5A) return false;
            uintptr_t a = reinterpret_cast<uintptr_t>(p);
            live.erase({a, a + sizes[op.slot]});
            A::Free(p);
        }
    }
    return live.empty();
}

// Every allocator benchmark runs in a process that has started a thread, whatever ran before it.
void StartAThreadOnce() {
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
}

// The engine's heap against a peer allocator on one workload (small blocks, or the engine's
// realistic mix), each with its own live blocks, the two timed in turn (a paired row). Each
// allocator first runs the whole script with every block checked.
template <typename Peer>
void BM_Workload(benchmark::State& state, bool engineMix) {
    StartAThreadOnce();
    const size_t slotCount = engineMix ? 2000 : 4000;
    static const Workload small = MakeWorkload(4000, 200000, false);
    static const Workload mix = MakeWorkload(2000, 100000, true);
    const Workload& w = engineMix ? mix : small;
    if (!PeerPresent<Peer>()) {
        state.SkipWithError("the allocator named is not the one that answers");
        return;
    }
    std::vector<Op> whole = w.fill;
    for (const std::vector<Op>* part : {&w.steady, &w.steady, &w.drain}) whole.insert(whole.end(), part->begin(), part->end());
    if (!CheckScript<EngineAllocator>(whole, slotCount) || !CheckScript<Peer>(whole, slotCount)) {
        state.SkipWithError("the allocator handed out a bad block");
        return;
    }
    std::vector<void*> engineSlots(slotCount, nullptr), peerSlots(slotCount, nullptr);
    RunScript<EngineAllocator>(w.fill, engineSlots);
    RunScript<Peer>(w.fill, peerSlots);
    for (int warm = 0; warm < 3; ++warm) {
        RunScript<EngineAllocator>(w.steady, engineSlots);
        RunScript<Peer>(w.steady, peerSlots);
    }
    bench::Paired_Run(
        state,
        [&] {
            RunScript<EngineAllocator>(w.steady, engineSlots);
            benchmark::ClobberMemory();
        },
        [&] {
            RunScript<Peer>(w.steady, peerSlots);
            benchmark::ClobberMemory();
        });
    RunScript<EngineAllocator>(w.drain, engineSlots);
    RunScript<Peer>(w.drain, peerSlots);
}

void BM_SmallBlocks_Glibc(benchmark::State& state) { BM_Workload<GlibcAllocator>(state, false); }
void BM_EngineMix_Glibc(benchmark::State& state) { BM_Workload<GlibcAllocator>(state, true); }
void BM_SmallBlocks_Mimalloc(benchmark::State& state) { BM_Workload<MimallocAllocator>(state, false); }
void BM_EngineMix_Mimalloc(benchmark::State& state) { BM_Workload<MimallocAllocator>(state, true); }

}  // namespace

BENCHMARK(BM_SmallBlocks_Glibc);
BENCHMARK(BM_EngineMix_Glibc);
BENCHMARK(BM_SmallBlocks_Mimalloc);
BENCHMARK(BM_EngineMix_Mimalloc);
KOVRA_PAIRED_ROW("allocator: small blocks", "BM_SmallBlocks_Glibc", "glibc malloc", 1.5);
KOVRA_PAIRED_ROW("allocator: small blocks (mimalloc)", "BM_SmallBlocks_Mimalloc", "mimalloc", 0);
KOVRA_PAIRED_ROW("allocator: realistic mix", "BM_EngineMix_Glibc", "glibc malloc", 1.2);
KOVRA_PAIRED_ROW("allocator: realistic mix (mimalloc)", "BM_EngineMix_Mimalloc", "mimalloc", 0);

namespace {

// One allocation and its free, over and over: the cost of the call path itself.
template <typename A>
void BM_Pair(benchmark::State& state) {
    if (!PeerPresent<A>()) {
        state.SkipWithError("the allocator named is not the one that answers");
        return;
    }
    StartAThreadOnce();
    size_t size = static_cast<size_t>(state.range(0));
    void* keep = A::Alloc(64);  // holds the engine's chunk between iterations
    auto* first = static_cast<char*>(A::Alloc(size));
    if (!keep || !first || first == keep) {
        state.SkipWithError("the allocator handed out a bad block");
        return;
    }
    memset(first, 1, size);
    A::Free(first);
    for (auto _ : state) {
        void* p = A::Alloc(size);
        benchmark::DoNotOptimize(p);
        A::Free(p);
    }
    A::Free(keep);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Pair, EngineAllocator)->Arg(64)->Arg(1100)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Pair, GlibcAllocator)->Arg(64)->Arg(1100)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Pair, MimallocAllocator)->Arg(64)->Arg(1100)->Arg(4096)->Arg(1 << 20);
KOVRA_REPORT_ROW("allocator: one 64-byte pair", "BM_Pair<EngineAllocator>/64", "BM_Pair<GlibcAllocator>/64,BM_Pair<MimallocAllocator>/64", 0);
KOVRA_REPORT_ROW("allocator: one 4 KiB pair", "BM_Pair<EngineAllocator>/4096", "BM_Pair<GlibcAllocator>/4096,BM_Pair<MimallocAllocator>/4096", 0);
KOVRA_REPORT_ROW("allocator: one 1 MiB pair", "BM_Pair<EngineAllocator>/1048576", "BM_Pair<GlibcAllocator>/1048576,BM_Pair<MimallocAllocator>/1048576", 0);
