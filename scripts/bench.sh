#!/usr/bin/env bash
# Builds the benchmarks in Release, runs the whole suite with repetitions and prints one table:
# each engine operation beside its peer, the ratio of their median times and the goal. The table
# is written as JSON to build/release/bench-report.json, Google Benchmark's own results to
# build/release/bench-results.json. A second run starts the engine on Direct3D 11 for the rows
# that need it (the sprites against SDL's OpenGL renderer, the small draws against their calls in
# plain GL, the labyrinth frames against the same memcpy): its table goes to
# build/release/bench-report-direct3d11.json and bench-results-direct3d11.json.
# The repetitions of every benchmark are interleaved at random, so that a row's engine side and its
# peer are timed in alternation through the run and a drift of the machine's speed falls on both.
# Each benchmark first runs untimed for a moment (a warm-up), so that a set-up made at its first
# use is never timed, nor sets the iterations of every repetition (they are fixed by the first).
#   KOVRA_BENCH_REPETITIONS (default 5) sets the repetitions; other arguments go to the first run
#   (e.g. --benchmark_filter=Convert); KOVRA_BENCH_DIRECT3D11=0 leaves the second run out.
# Presents (and the frames that end in one) are measured on a real X server: a private Xvfb is
# started for the run when it is installed and SDL_VIDEODRIVER is not set; otherwise SDL's own
# choice stands. The present rows name the driver they ran on.
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"

configure build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_BENCH=ON
cmake --build "$ROOT/build/release" -j "$(jobs)" --target kovra_bench
OUT="$ROOT/build/release"
XVFB_PID=""
stop_xvfb() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null; XVFB_PID=""; }
trap stop_xvfb EXIT
if [ -z "${SDL_VIDEODRIVER:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  DISPLAY_FILE="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$DISPLAY_FILE" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -s "$DISPLAY_FILE" ] && break; sleep 0.1; done
  if [ -s "$DISPLAY_FILE" ]; then
    export DISPLAY=":$(head -n 1 "$DISPLAY_FILE")" SDL_VIDEODRIVER=x11
    echo "== presents on Xvfb $DISPLAY" >&2
  else
    stop_xvfb
    echo "== Xvfb did not start; presents on SDL's own choice of driver" >&2
  fi
  rm -f "$DISPLAY_FILE"
fi
echo "== running the benchmarks (their lines on standard error)" >&2
status=0
RUN=(--benchmark_repetitions="${KOVRA_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true
  --benchmark_enable_random_interleaving=true --benchmark_min_warmup_time=0.2 --benchmark_out_format=json)
"$OUT/kovra_bench" "${RUN[@]}" --benchmark_out="$OUT/bench-results.json" --kovra_report="$OUT/bench-report.json" "$@" || status=1
if [ "${KOVRA_BENCH_DIRECT3D11:-1}" != 0 ]; then
  echo "== the engine on Direct3D 11: sprites and labyrinth frames" >&2
  KOVRA_BENCH_RENDERER=direct3d11 "$OUT/kovra_bench" "${RUN[@]}" \
    --benchmark_filter='^BM_(D3D11_Sprites1000|D3D11_SmallDraws|Sprites1000_Sdl|LabyrinthFrame|FrameCopy640x480)' \
    --benchmark_out="$OUT/bench-results-direct3d11.json" --kovra_report="$OUT/bench-report-direct3d11.json" || status=1
fi
exit $status
