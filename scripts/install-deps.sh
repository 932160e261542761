#!/bin/sh
# Installs the Debian packages Tarnwick needs. Arguments name the sets:
#   run   what building and running the program need (the default)
#   test  what the tests add: displays, tray hosts, desktops, keyring, tools
# Safe to run again: quiet when everything is present. Runs as root or through
# sudo; without either it names the missing packages and the command that
# installs them, and fails.
set -eu

RUN_PACKAGES="
cmake g++ make pkg-config ca-certificates
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-wayland
libxcb1-dev libxcb-xfixes0-dev libfontconfig-dev
qtkeychain-qt6-dev libsodium-dev
"

TEST_PACKAGES="
xvfb xauth openbox trayer x11-utils xdotool wmctrl xclip imagemagick
xfce4-panel xfce4-notifyd xfconf
sway waybar grim wayvnc
plasma-workspace plasma-desktop kwin-x11
gnome-shell gnome-shell-extension-appindicator gjs
dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core python3 python3-pyatspi
python3-gi gir1.2-glib-2.0 libsm-dev
openssl curl procps util-linux iproute2 fonts-dejavu-core fonts-liberation2
clang libclang-rt-14-dev
desktop-file-utils appstream
"

[ $# -eq 0 ] && set -- run
PACKAGES=""
for set in "$@"; do
    case "$set" in
    run) PACKAGES="$PACKAGES $RUN_PACKAGES" ;;
    test) PACKAGES="$PACKAGES $TEST_PACKAGES" ;;
    *) echo "install-deps.sh: unknown set '$set' (run, test)" >&2; exit 2 ;;
    esac
done

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Missing Debian packages:$missing" >&2
        echo "Install them as root with:" >&2
        echo "    apt-get install$missing" >&2
        exit 1
    fi
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null
