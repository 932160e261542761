#!/bin/sh
# Builds the settings file parser's fuzz target with clang in its own folder
# and runs it for SECONDS seconds. Fails on any crash, leak or sanitizer report.
#   run-fuzz.sh SOURCE_DIR BUILD_DIR SECONDS
set -eu
src=$1
build=$2
seconds=$3

cmake -S "$src" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_SANITIZE=OFF >/dev/null
cmake --build "$build" --target fuzz_inidocument -j2 >/dev/null

# New inputs the fuzzer finds go to a working corpus in the build folder,
# never into the sources.
corpus="$build/corpus-inidocument"
mkdir -p "$corpus"
cp "$src"/fuzz/corpus/inidocument/* "$corpus"/
log="$build/fuzz-inidocument.log"
status=0
"$build/bin/fuzz_inidocument" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -dict="$src/fuzz/inidocument.dict" -artifact_prefix="$build/" "$corpus" >"$log" 2>&1 || status=$?
tail -n 5 "$log"
if [ "$status" -ne 0 ] || grep -q -E "ERROR: |runtime error:|WARNING: .*Sanitizer" "$log"; then
    echo "fuzzing found a problem (exit $status); see $log" >&2
    exit 1
fi
