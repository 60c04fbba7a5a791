#!/usr/bin/env bash
# Runs every benchmark alone in a fresh process, with one short repetition: a benchmark that leans
# on something only another one sets up (a GL context, GL entry points, a window, an engine
# started) ends with a fault here, whatever order a whole run would take. Runs the Release
# benchmark program as it is built (scripts/bench.sh or scripts/test.sh builds it), headless on
# SDL's offscreen video and dummy audio drivers unless SDL_VIDEODRIVER or SDL_AUDIODRIVER is set.
#   bash scripts/bench-each.sh [benchmark program]
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$(realpath "${1:-$ROOT/build/release/kovra_bench}")"
# The engine writes its log into the current folder: run in a folder of our own.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export KOVRA_BENCH_SMOKE=1

# (A listing runs no benchmark, so the program's check that every report row ran fails it: only
# the names count.)
names="$("$BENCH" --benchmark_list_tests 2>/dev/null)"
if [ -z "$names" ]; then
  echo "$BENCH lists no benchmarks" >&2
  exit 1
fi
total=0
failed=()
while IFS= read -r name; do
  total=$((total + 1))
  # The whole name, its regular-expression characters taken literally.
  pattern="^$(printf '%s' "$name" | sed 's/[][\\.*^$+?(){}|]/\\&/g')\$"
  output="$("$BENCH" --benchmark_filter="$pattern" --benchmark_min_time=0.001 2>&1 >/dev/null)"
  status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "== $name ended with status $status:" >&2
    printf '%s\n' "$output" | tail -n 20 >&2
  fi
done <<<"$names"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "${#failed[@]} of $total benchmarks failed alone: ${failed[*]}" >&2
  exit 1
fi
echo "all $total benchmarks ran alone"
