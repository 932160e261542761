#!/bin/sh
# Installs the Debian packages Tarnwick needs. Arguments name the sets:
#   run   what building and running the program need (the default)
#   test  what the tests add: displays, tray hosts, desktops, keyring, tools
#   windows  what the Windows build and its tests under Wine need (MinGW-w64, Wine, a display)
#   windows-kit  what making the Qt for Windows kit from Debian's source needs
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
plasma-workspace plasma-desktop kwin-x11 kwin-wayland xwayland qtwayland5
gnome-shell gnome-shell-extension-appindicator gjs
dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core python3 python3-pyatspi
python3-gi gir1.2-glib-2.0 libsm-dev
openssl curl procps util-linux iproute2 fonts-dejavu-core fonts-liberation2
systemd systemd-container inadyn libxcb-damage0-dev
clang libclang-rt-14-dev
desktop-file-utils appstream tesseract-ocr tesseract-ocr-eng
"

WINDOWS_PACKAGES="
cmake ninja-build qt6-base-dev-tools zstd zip unzip python3
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
wine wine64 xvfb xauth openbox trayer x11-utils xdotool wmctrl xclip imagemagick
tesseract-ocr tesseract-ocr-eng
"

WINDOWS_KIT_PACKAGES="
cmake ninja-build qt6-base-dev-tools dpkg-dev
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
"

[ $# -eq 0 ] && set -- run
PACKAGES=""
for set in "$@"; do
    case "$set" in
    run) PACKAGES="$PACKAGES $RUN_PACKAGES" ;;
    test) PACKAGES="$PACKAGES $TEST_PACKAGES" ;;
    windows) PACKAGES="$PACKAGES $WINDOWS_PACKAGES" ;;
    windows-kit) PACKAGES="$PACKAGES $WINDOWS_KIT_PACKAGES" ;;
    *) echo "install-deps.sh: unknown set '$set' (run, test, windows, windows-kit)" >&2; exit 2 ;;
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
