#!/usr/bin/env bash
# Builds and runs every test: the sanitized test build (AddressSanitizer + UBSan), the
# concurrency tests under ThreadSanitizer, and the Release build of the game and benchmarks,
# whose self-checks run once with a very short timing.
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

echo "== test build (AddressSanitizer, UBSan)"
configure build/test -DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=address -DKOVRA_BUILD_GAME=OFF
cmake --build "$ROOT/build/test" -j "$(jobs)"
(cd "$ROOT/build/test" && ctest --output-on-failure -j "$(jobs)")

echo "== concurrency tests (ThreadSanitizer)"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=thread -DKOVRA_BUILD_GAME=OFF
cmake --build "$ROOT/build/tsan" -j "$(jobs)" --target kovra_concurrency_tests
(cd "$ROOT/build/tsan" && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$(jobs)")

echo "== release build (game, benchmarks)"
configure build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_BENCH=ON
cmake --build "$ROOT/build/release" -j "$(jobs)"
KOVRA_BENCH_SMOKE=1 "$ROOT/build/release/kovra_bench" --benchmark_min_time=0.001 >/dev/null
echo "== all tests passed"
