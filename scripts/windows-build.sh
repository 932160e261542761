#!/bin/sh
# Cross-builds Tarnwick for 64-bit Windows with Debian's MinGW-w64 and the Qt
# for Windows kit (scripts/windows-kit.sh makes or unpacks it), then packs the
# portable archive tarnwick-1.0-windows-x86_64.zip in the build folder.
#   scripts/windows-build.sh BUILD_DIR [cmake arguments...]
# e.g. scripts/windows-build.sh build/windows -DTARNWICK_SERVICE_URL=https://api.example.org
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/windows-build.sh BUILD_DIR [cmake arguments...]" >&2; exit 2; }
BUILD=$1
shift
scripts/install-deps.sh windows
KIT=$(scripts/windows-kit.sh)
cmake -G Ninja -S . -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DTARNWICK_QT_KIT="$KIT" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_BENCH=OFF \
    "$@" >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"
(cd "$BUILD" && cpack -G ZIP >/dev/null && ls "$PWD"/tarnwick-*-windows-*.zip)
