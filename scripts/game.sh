#!/usr/bin/env bash
# Builds the game in Release and runs it from its own folder.
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"
configure build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=OFF
cmake --build "$ROOT/build/release" -j "$(jobs)" --target hollowmere
cd "$ROOT/game"
exec "$ROOT/build/release/hollowmere" "$@"
