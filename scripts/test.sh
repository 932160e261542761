#!/bin/sh
# Installs what building, running and the tests need, builds Tarnwick with the test constants (a local
# fake service, a short update interval) and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run test
BUILD=build/test
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
    -DTARNWICK_PUBLISHER_DOMAIN=tarnwick.test \
    -DTARNWICK_SERVICE_URL=https://127.0.0.1:47443 \
    -DTARNWICK_SYNC_INTERVAL_MS=4000 \
    -DTARNWICK_NETWORK_SETTLE_MS=1000 \
    -DTARNWICK_EXTRA_CA_FILE="$PWD/$BUILD/e2e/ca.pem" \
    "$@" >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"
cd "$BUILD"
ctest --output-on-failure --timeout 600
