#!/bin/sh
# Runs a Windows program of the build under Wine, in what wineenv.sh made:
#   winerun.sh DIR PREFIX DLL_FOLDERS PROGRAM.exe [ARGUMENTS...]
# PREFIX names the Wine prefix under DIR ("main"; TARNWICK_WINE_PREFIX, when
# set, takes its place). The DLLs are found in DLL_FOLDERS, separated by ":"
# (the Qt kit's and MinGW's folders). Qt's QT_* variables reach
# the program as Wine passes them, through WINEQT_*. Ends with the program's
# exit code.
set -eu
dir=$1
prefix=${TARNWICK_WINE_PREFIX:-$2}
dll_folders=$3
shift 3
[ -s "$dir/display" ] || { echo "winerun.sh: no Wine environment in $dir (wineenv.sh start)" >&2; exit 1; }

export WINEPREFIX="$dir/$prefix"
export DISPLAY=:$(cat "$dir/display")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
winepath=
old_ifs=$IFS
IFS=':'
for folder in $dll_folders; do
    winepath="${winepath:+$winepath;}Z:$folder"
done
IFS=$old_ifs
export WINEPATH="$winepath"
for name in $(env | sed -n 's/^QT_\([A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINEQT_$name=\"\$QT_$name\""
done
# QtTest and Qt's messages to standard error, which Wine hands through.
export WINEQT_FORCE_STDERR_LOGGING=1

# The output goes through a file: a Windows process that the program leaves
# behind (the desktop window's) must not hold ctest's pipe open.
output=$(mktemp "$dir/output.XXXXXX")
status=0
wine "$@" </dev/null >"$output" 2>&1 || status=$?
cat "$output"
rm -f "$output"
exit "$status"
