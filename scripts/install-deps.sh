#!/bin/sh
# Installs every Debian package Tarnwick needs to build, run and test.
# Safe to run again: quiet when everything is present. Runs as root or through sudo.
set -eu

PACKAGES="
cmake g++ make pkg-config ca-certificates
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
qtkeychain-qt6-dev libsodium-dev
xvfb xauth openbox trayer x11-utils xdotool xclip imagemagick
dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core python3 python3-pyatspi
python3-gi gir1.2-glib-2.0
openssl curl procps util-linux fonts-dejavu-core fonts-liberation2
clang libclang-rt-14-dev
desktop-file-utils appstream
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null
