#!/usr/bin/env bash
# Builds the benchmarks in Release, runs the whole suite with repetitions and prints one table:
# each engine operation beside its peer, the ratio of their median times and the goal. The table
# is written as JSON to build/release/bench-report.json, Google Benchmark's own results to
# build/release/bench-results.json.
#   KOVRA_BENCH_REPETITIONS (default 5) sets the repetitions; other arguments go to kovra_bench
#   (e.g. --benchmark_filter=Convert).
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"

configure build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_BENCH=ON
cmake --build "$ROOT/build/release" -j "$(jobs)" --target kovra_bench
OUT="$ROOT/build/release"
echo "== running the benchmarks (their lines on standard error)" >&2
"$OUT/kovra_bench" --benchmark_repetitions="${KOVRA_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$OUT/bench-results.json" --benchmark_out_format=json --kovra_report="$OUT/bench-report.json" "$@"
