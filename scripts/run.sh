#!/bin/sh
# Installs what building and running need, builds Tarnwick with the configured constants and starts it.
# Arguments are passed to cmake, e.g. -DTARNWICK_SERVICE_URL=https://api.example.org
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build build/release --target tarnwick --parallel "$(nproc)"
exec build/release/bin/tarnwick
