# Shared by the two set-up commands: installs missing Debian packages and configures builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Everything the project builds with, tests with and runs on.
KOVRA_PACKAGES=(
  g++ cmake ninja-build pkg-config
  clang
  libgtest-dev libbenchmark-dev
  zlib1g-dev liblz4-dev
  libsdl2-dev
  sox
  libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core imagemagick lame libmpg123-dev
  libmimalloc-dev libpixman-1-dev
  fonts-horai-umefont fonts-ipafont-gothic
  libsdl2-ttf-dev libsdl2-gfx-dev libsdl2-image-dev
  libvorbis-dev libogg-dev vorbis-tools
  libtheora-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  xvfb xauth
  libgl1-mesa-dri libegl1 libgl-dev libegl-dev glslang-tools
)

install_missing_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# configure <build dir> <cmake options...>
configure() {
  local dir="$1"
  shift
  local launcher=()
  # ccache only speeds up rebuilds; it is used when present and not required.
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# Build and test jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (as CMake's own builds take it), else
# one per processor.
jobs() {
  if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
    echo "$CMAKE_BUILD_PARALLEL_LEVEL"
  else
    nproc 2>/dev/null || echo 2
  fi
}
