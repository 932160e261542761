#!/bin/sh
# Installs what is needed, builds Tarnwick with the configured constants and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build/release --parallel "$(nproc)"
exec build/release/bin/tarnwick
