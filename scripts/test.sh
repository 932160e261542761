#!/bin/sh
# Installs what building, running and the tests need, builds Tarnwick with the test constants (a local
# fake service, a short update interval) and runs every test: on Linux, then the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh run test windows

# Run as root, some tests run parts of themselves as the user nobody (for root
# a read-only folder does not stop a write): nobody must be able to read this
# tree and the build in it, which a clone under /root (mode 0700) is not, and
# which a umask such as 077 would keep from the build.
umask 022
if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups \
    test -r "$PWD/tests/e2e/harness.py"; then
    echo "test.sh: the tests run parts of themselves as the user nobody, who cannot read $PWD." >&2
    echo "Clone the repository into a folder that others can read (not under /root), or run as another user." >&2
    exit 1
fi
BUILD=build/test
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
    -DTARNWICK_PUBLISHER_DOMAIN=tarnwick.test \
    -DTARNWICK_SERVICE_URL=https://127.0.0.1:47443 \
    -DTARNWICK_SYNC_INTERVAL_MS=4000 \
    -DTARNWICK_NETWORK_SETTLE_MS=1000 \
    -DTARNWICK_EXTRA_CA_FILE="$PWD/$BUILD/e2e/ca.pem" \
    -DTARNWICK_SERVICE_SOCKET="$PWD/$BUILD/service-run/control" \
    "$@" >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"
linux=0
(cd "$BUILD" && ctest --output-on-failure --timeout 600) || linux=$?

# The same sources cross-built for Windows and tested under Wine. Wine matches
# no IP-address names in certificates: the fake service is localhost there.
WINDOWS_BUILD=build/windows-test
scripts/windows-build.sh "$WINDOWS_BUILD" -DTARNWICK_WERROR=ON \
    -DTARNWICK_PUBLISHER_DOMAIN=tarnwick.test \
    -DTARNWICK_SERVICE_URL=https://localhost:47443 \
    -DTARNWICK_SYNC_INTERVAL_MS=4000 \
    -DTARNWICK_NETWORK_SETTLE_MS=1000 \
    "$@"
windows=0
(cd "$WINDOWS_BUILD" && ctest --output-on-failure --timeout 600) || windows=$?
[ "$linux" -eq 0 ] && [ "$windows" -eq 0 ]
