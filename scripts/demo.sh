#!/bin/sh
# Shows the whole job of Tarnwick in a minute, without an account of the real
# service: builds Tarnwick with the test constants into build/demo, starts the
# local fake service of tests/support on 127.0.0.1 and starts Tarnwick
# against it with two demo keys, one the service accepts and one it refuses.
# The service stops when Tarnwick ends.
#
# The address answered, the sync answers and the update interval (15 s) are the
# demo's own; set TARNWICK_DEMO_PORT to use another port than 47480.
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
PORT=${TARNWICK_DEMO_PORT:-47480}
BUILD=$ROOT/build/demo

scripts/install-deps.sh
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=OFF \
    -DTARNWICK_BUILD_BENCH=OFF \
    -DTARNWICK_PUBLISHER_DOMAIN=tarnwick.test \
    -DTARNWICK_SERVICE_URL="https://127.0.0.1:$PORT" \
    -DTARNWICK_SYNC_INTERVAL_MS=15000 \
    -DTARNWICK_EXTRA_CA_FILE="$BUILD/certs/ca.pem" >/dev/null
cmake --build "$BUILD" --target tarnwick --parallel "$(nproc)"

# Fresh test certificates each time: they are valid for 30 days.
rm -rf "$BUILD/certs"
sh tests/support/makecerts.sh "$BUILD/certs"

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-demo.XXXXXX")
SERVICE_PID=
stop_service() {
    if [ -n "$SERVICE_PID" ]; then
        kill "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
    fi
    rm -rf "$DEMO"
}
trap stop_service EXIT
trap 'exit 130' INT TERM

cat >"$DEMO/script.json" <<'JSON'
{
  "/addr": {"body": "198.51.100.23\n"},
  "/sync/demo-working-key": {"body": "good 198.51.100.23\n"},
  "/sync/demo-refused-key": {"status": 401, "body": "badauth\n"}
}
JSON

# The demo keys are stored as clear values, which Tarnwick reads as they
# stand: they are no secrets, and the demo needs no keyring.
cp "$BUILD/bin/tarnwick" "$DEMO/tarnwick"
cat >"$DEMO/tarnwick.ini" <<'INI'
[configuration]
service=1
minimize=1
[apis]
demo-home=demo-working-key
demo-refused=demo-refused-key
INI

/usr/bin/python3 tests/support/fakeservice.py --certs "$BUILD/certs" --port "$PORT" \
    --script "$DEMO/script.json" --log "$DEMO/requests.jsonl" >"$DEMO/service.out" &
SERVICE_PID=$!
# The service prints one line when it listens.
tries=0
until [ -s "$DEMO/service.out" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$SERVICE_PID" 2>/dev/null; then
        echo "The demo service did not start (is port $PORT in use? set TARNWICK_DEMO_PORT)." >&2
        exit 1
    fi
    sleep 0.1
done

echo "Tarnwick runs against the demo service on https://127.0.0.1:$PORT: an update every 15 s."
echo "Look at the tray icon and its tooltip, and at the API Keys tab (hover a row)."
echo "Close Tarnwick from its tray menu to end the demo."
"$DEMO/tarnwick"
