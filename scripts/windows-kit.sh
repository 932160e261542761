#!/bin/sh
# Prints the folder of the Qt for Windows kit that the Windows build uses, and
# makes it first when this machine has none:
#   - a kit already in the cache folder is used as it is;
#   - otherwise, when TARNWICK_QT_WINDOWS_KIT names a kit archive (.tar.zst), it
#     is unpacked into the cache;
#   - otherwise the kit is built from Debian's own qt6-base source package, as
#     scripts/windows/qt-kit-recipe.txt says: about 75 minutes on 2 cores, once.
# Either way the kit's RECIPE.txt must match that recipe, or it is refused.
# The cache folder is $TARNWICK_CACHE_DIR, by default ~/.cache/tarnwick (outside
# the repository); the kit's name carries its Qt version. Progress goes to
# standard error; standard output is the kit's folder and nothing else.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QT_VERSION=6.4.2
DEBIAN_VERSION=6.4.2+dfsg-10
NAME=qt-$QT_VERSION-mingw-x86_64
RECIPE=$ROOT/scripts/windows/qt-kit-recipe.txt
CACHE=${TARNWICK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick}
KIT=$CACHE/$NAME

say() { echo "windows-kit.sh: $*" >&2; }

# A kit's recipe is the part of its RECIPE.txt from the line "Recipe:" on.
matches_recipe() {
    [ -f "$1/RECIPE.txt" ] && sed -n '/^Recipe:/,$p' "$1/RECIPE.txt" | cmp -s - "$RECIPE"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

unpack_kit() {
    archive=$1
    say "unpacking $archive"
    mkdir -p "$CACHE"
    staging=$(mktemp -d "$CACHE/.unpack.XXXXXX")
    trap 'rm -rf "$staging"' EXIT
    tar --zstd -xf "$archive" -C "$staging"
    if ! matches_recipe "$staging/$NAME"; then
        say "refused: the recipe of $archive is not scripts/windows/qt-kit-recipe.txt (or it holds no $NAME/)"
        exit 1
    fi
    rm -rf "$KIT"
    mv "$staging/$NAME" "$KIT"
    rm -rf "$staging"
    trap - EXIT
}

# Debian's source packages are reached through a deb-src entry of our own,
# beside the system's own sources.
add_source_entry() {
    entry=/etc/apt/sources.list.d/tarnwick-deb-src.sources
    [ -f "$entry" ] && return
    say "adding $entry"
    as_root tee "$entry" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
}

build_kit() {
    "$ROOT/scripts/install-deps.sh" windows-kit
    add_source_entry
    mkdir -p "$CACHE"
    work=$(mktemp -d "$CACHE/.build.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    say "fetching Debian's qt6-base $DEBIAN_VERSION source into $work"
    # apt-get source unpacks the orig tarball and applies debian/patches/series in order.
    (cd "$work" && apt-get source -q "qt6-base=$DEBIAN_VERSION" >/dev/null 2>&1) || {
        say "apt-get source qt6-base=$DEBIAN_VERSION failed"
        exit 1
    }
    src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    # The +dfsg source lacks wintab, and OpenGL and Direct2D are off: two guards.
    sed -i '/isSoftwareGl()/,/^}/ s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
        "$src/src/plugins/platforms/windows/qwindowswindow.cpp"
    sed -i '/QWindowsIntegration::fontDatabase()/,/^}/ s/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
        "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
    grep -q 'QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)' "$src/src/plugins/platforms/windows/qwindowswindow.cpp"
    grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' \
        "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"

    rm -rf "$KIT"
    say "configuring (about 2 minutes)"
    cmake -G Ninja -S "$src" -B "$work/build" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$KIT" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_testlib=ON \
        >"$work/configure.log" 2>&1 || {
        tail -n 30 "$work/configure.log" >&2
        exit 1
    }
    say "building (about 75 minutes on 2 cores)"
    cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 || {
        tail -n 30 "$work/build.log" >&2
        exit 1
    }
    cmake --install "$work/build" >/dev/null
    # RECIPE.txt comes last: a kit without it is unfinished and is made again.
    {
        echo "## $NAME"
        echo
        echo "Qt $QT_VERSION for Windows x86-64 (qtbase), built with Debian 12's MinGW-w64 by scripts/windows-kit.sh."
        echo
        cat "$RECIPE"
    } >"$KIT/RECIPE.txt"
    rm -rf "$work"
    trap - EXIT
}

if matches_recipe "$KIT"; then
    echo "$KIT"
    exit 0
fi
if [ -n "${TARNWICK_QT_WINDOWS_KIT:-}" ]; then
    unpack_kit "$TARNWICK_QT_WINDOWS_KIT"
else
    build_kit
fi
echo "$KIT"
