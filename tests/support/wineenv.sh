#!/bin/sh
# What the Windows tests run in, made before the first and ended after the
# last (ctest's fixture "wine"):
#   wineenv.sh start DIR   an X server (Xvfb) and a private Wine prefix
#                          under DIR, "main", with a wineserver of its own,
#                          set to Windows 10
#   wineenv.sh stop DIR    ends the wineservers and the X server, each by
#                          the process id that start wrote down
# Nothing outside DIR is touched; the user's own ~/.wine is never used.
set -eu
action=$1
dir=$2
prefixes="main"

# Ends the process whose id the file holds, if it still runs, and waits
# for it to go.
end_recorded() {
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    rm -f "$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
}

stop() {
    for prefix in $prefixes; do
        if [ -f "$dir/$prefix.wineserver.pid" ]; then
            # The prefix's own server ends the Windows processes it serves
            # (services, the desktop); then the server itself, by its id.
            WINEPREFIX="$dir/$prefix" wineserver -k >/dev/null 2>&1 || true
            end_recorded "$dir/$prefix.wineserver.pid"
        fi
    done
    end_recorded "$dir/xvfb.pid"
}

case "$action" in
stop)
    stop
    ;;
start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    # Outputs go to files: a process left running must not hold ctest's pipes.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    tries=0
    while [ ! -s "$dir/display" ]; do
        [ "$tries" -lt 100 ] || { echo "wineenv.sh: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
        sleep 0.1
        tries=$((tries + 1))
    done
    DISPLAY=:$(cat "$dir/display")
    export DISPLAY WINEDEBUG=-all
    # No debugger for a crash, and no offer to install Mono or Gecko.
    export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
    for prefix in $prefixes; do
        export WINEPREFIX="$dir/$prefix"
        mkdir -p "$WINEPREFIX"
        wineserver -f -p </dev/null >"$dir/$prefix.wineserver.log" 2>&1 &
        echo $! >"$dir/$prefix.wineserver.pid"
        wineboot -i </dev/null >"$dir/$prefix.boot.log" 2>&1
        # Qt 6 needs Windows 10.
        wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >>"$dir/$prefix.boot.log" 2>&1
    done
    ;;
*)
    echo "usage: wineenv.sh start|stop DIR" >&2
    exit 2
    ;;
esac
