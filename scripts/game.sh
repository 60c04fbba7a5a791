#!/usr/bin/env bash
# Builds the game in Release, packs its data into Data.dat and runs it from the folder that holds
# the archive (build/release/game; the game writes its save.dat there too).
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"
configure build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=OFF -DKOVRA_WERROR=ON
cmake --build "$ROOT/build/release" -j "$(jobs)" --target hollowmere hollowmere_data
cd "$ROOT/build/release/game"
exec "$ROOT/build/release/hollowmere" "$@"
