// Handle creation, lookup and deletion, against a table kept in a std::unordered_map (entries
// from malloc, creation and deletion under a mutex, as the handle manager's are under its lock).
#include "BenchReport.h"
#include "Main/Handle/Handle.h"
#include "Main/Memory/Memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

using namespace Kovra;

namespace {

// Times batches of 4096 handle creations, lookups and deletions, once through the engine's handle
// manager and once through a mutex-guarded hash map that stands in as its peer. Both sides keep
// the same entry type and walk the same shuffled order, so their timings can be set against each
// other. Each benchmark first makes an untimed pass that checks results, since the timed loops
// check nothing. A failed check is reported through the benchmark state, and the timed loop that
// follows then runs no iterations. The report rows at the end pair the benchmarks by name.
constexpr int kType = 30;
constexpr int kCount = 4096;

// The header must stay first: what Handle_Entry_Lookup returns is cast straight to Entry, so a
// field placed before it would shift value.
struct Entry {
    HANDLE_ENTRY_HEADER header;
    int value;
};

// Ties the handle type to a scope. A benchmark declares it before creating handles, and the type
// is unregistered on every way out of the function.
struct Registered {
    Registered() { Handle_Type_Register(kType, sizeof(Entry), kCount, nullptr, nullptr, u"Bench"); }
    ~Registered() { Handle_Type_Unregister(kType); }
};

// The peer: handle values from a counter, entries in a hash map. With `engineMemory` the entries
// come from the engine allocator, as the handle manager's do, so that only the tables differ.
template <bool engineMemory>
struct MapTable {
    std::mutex mutex;
    std::unordered_map<int32_t, Entry*> entries;
    int32_t next = 0;
    int32_t Create() {
        std::lock_guard lock(mutex);
        auto* entry = static_cast<Entry*>(engineMemory ? KV_ALLOC_ZEROED(sizeof(Entry)) : std::calloc(1, sizeof(Entry)));
        // Clearing the sign bit keeps handles non-negative, because CheckCreateDelete takes a
        // negative one as a failed creation.
        int32_t handle = next++ & 0x7FFFFFFF;
        entry->header.handle = handle;
        entries.emplace(handle, entry);
        return handle;
    }
    // Takes no lock, so the lookup timing holds just the hash search; no other thread may change
    // the table meanwhile.
    Entry* Lookup(int32_t handle) {
        auto it = entries.find(handle);
        return it == entries.end() ? nullptr : it->second;
    }
    int Delete(int32_t handle) {
        std::lock_guard lock(mutex);
        auto it = entries.find(handle);
        if (it == entries.end()) return -1;
        // The block goes back to the allocator Create took it from, and before the erase, which
        // invalidates the iterator.
        if (engineMemory)
            KV_FREE(it->second);
        else
            std::free(it->second);
        entries.erase(it);
        return 0;
    }
};

// The fixed seed gives both lookup benchmarks the same order, one that does not follow the order
// of creation.
std::vector<int> ShuffledIndices() {
    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    return order;
}

// Creates all kCount handles before deleting the first, so the table is filled as far as in the
// timed loop. On success it leaves no handle behind.
template <class Create, class Delete>
bool CheckCreateDelete(Create create, Delete remove) {
    std::vector<HANDLE_ID> handles(kCount);
    for (HANDLE_ID& h : handles)
        if ((h = create()) < 0) return false;
    for (HANDLE_ID h : handles)
        if (remove(h) != 0) return false;
    return true;
}

void BM_Handle_CreateDelete(benchmark::State& state) {
    Registered type;
    if (!CheckCreateDelete([] { return Handle_Entry_Create(kType, 0, -1); }, Handle_Entry_Delete))
        state.SkipWithError("create or delete failed");
    std::vector<HANDLE_ID> handles(kCount);
    for (auto _ : state) {
        for (HANDLE_ID& h : handles) h = Handle_Entry_Create(kType, 0, -1);
        for (HANDLE_ID h : handles) Handle_Entry_Delete(h);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Handle_CreateDelete);

template <bool engineMemory>
void BM_Map_CreateDelete(benchmark::State& state) {
    MapTable<engineMemory> table;
    if (!CheckCreateDelete([&] { return table.Create(); }, [&](int32_t h) { return table.Delete(h); }))
        state.SkipWithError("create or delete failed");
    std::vector<int32_t> handles(kCount);
    for (auto _ : state) {
        for (int32_t& h : handles) h = table.Create();
        for (int32_t h : handles) table.Delete(h);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Map_CreateDelete<false>)->Name("BM_Map_CreateDelete_Malloc");
BENCHMARK(BM_Map_CreateDelete<true>)->Name("BM_Map_CreateDelete_EngineAllocator");

void BM_Handle_Lookup(benchmark::State& state) {
    Registered type;
    std::vector<HANDLE_ID> handles(kCount);
    for (int i = 0; i < kCount; ++i) {
        handles[i] = Handle_Entry_Create(kType, 0, -1);
        reinterpret_cast<Entry*>(Handle_Entry_Lookup(handles[i]))->value = i;
    }
    std::vector<int> order = ShuffledIndices();
    for (int i : order)
        if (reinterpret_cast<Entry*>(Handle_Entry_Lookup(handles[i]))->value != i) state.SkipWithError("wrong entry");
    // Summing the values gives the lookups a result that DoNotOptimize keeps alive; without it the
    // compiler could drop the loop. One pass adds 0 + 1 + ... + 4095 = 8386560.
    long sum = 0;
    for (auto _ : state)
        for (int i : order) sum += reinterpret_cast<Entry*>(Handle_Entry_Lookup(handles[i]))->value;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Handle_Lookup);

void BM_Map_Lookup(benchmark::State& state) {
    MapTable<false> table;
    std::vector<int32_t> handles(kCount);
    for (int i = 0; i < kCount; ++i) {
        handles[i] = table.Create();
        table.Lookup(handles[i])->value = i;
    }
    std::vector<int> order = ShuffledIndices();
    for (int i : order)
        if (table.Lookup(handles[i])->value != i) state.SkipWithError("wrong entry");
    long sum = 0;
    for (auto _ : state)
        for (int i : order) sum += table.Lookup(handles[i])->value;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kCount);
    // The map holds raw pointers, so its entries have to be freed one by one through Delete.
    for (int32_t h : handles) table.Delete(h);
}
BENCHMARK(BM_Map_Lookup);

}  // namespace

KOVRA_REPORT_ROW("handles: create and delete (hash map, malloc)", "BM_Handle_CreateDelete", "BM_Map_CreateDelete_Malloc", 0);
KOVRA_REPORT_ROW("handles: create and delete (hash map, engine blocks)", "BM_Handle_CreateDelete", "BM_Map_CreateDelete_EngineAllocator", 0);
KOVRA_REPORT_ROW("handles: lookup (hash map)", "BM_Handle_Lookup", "BM_Map_Lookup", 0);
