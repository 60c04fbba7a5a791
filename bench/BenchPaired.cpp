// Paired rows: the engine's operation and its peer's timed in short batches taken in turn.
#include "BenchReport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the clock and the change of side to vanish, short against a change of the
// machine's speed (those last seconds).
constexpr double kBatchNs = 2e6;

double Elapsed(Clock::time_point from) { return std::chrono::duration<double, std::nano>(Clock::now() - from).count(); }

// The time of `count` runs of `operation`, in nanoseconds, after one untimed run: what the other
// side left in the caches is not timed, so that each side is timed as it runs on its own.
double Batch(const std::function<void()>& operation, int64_t count) {
    operation();
    const Clock::time_point from = Clock::now();
    for (int64_t i = 0; i < count; ++i) operation();
    return Elapsed(from);
}

// How many runs of `operation` fill a batch.
int64_t BatchCount(const std::function<void()>& operation) {
    const double once = std::max(Batch(operation, 1), 1.0);
    return std::max<int64_t>(1, int64_t(kBatchNs / once));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

void Paired_Run(benchmark::State& state, const std::function<void()>& engine, const std::function<void()>& peer) {
    const int64_t engineCount = BatchCount(engine), peerCount = BatchCount(peer);
    std::vector<double> engineNs, peerNs;
    double logRatios = 0;
    bool engineFirst = true;
    for (auto _ : state) {
        // Each side goes first in every other pair.
        double e, p;
        if (engineFirst) {
            e = Batch(engine, engineCount) / double(engineCount);
            p = Batch(peer, peerCount) / double(peerCount);
        } else {
            p = Batch(peer, peerCount) / double(peerCount);
            e = Batch(engine, engineCount) / double(engineCount);
        }
        engineFirst = !engineFirst;
        engineNs.push_back(e);
        peerNs.push_back(p);
        logRatios += std::log(e / p);
    }
    if (engineNs.empty()) return;
    state.counters["engine_ns"] = Median(engineNs);
    state.counters["peer_ns"] = Median(peerNs);
    // The geometric mean of the pairs' ratios: a change of speed that falls on both sides of a
    // pair leaves it, and every pair counts, so a side that is slow more often shows it.
    state.counters["ratio"] = std::exp(logRatios / double(engineNs.size()));
}

}  // namespace bench
