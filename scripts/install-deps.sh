#!/usr/bin/env bash
# Installs every Debian package Korvel needs to build, test and run. Safe to run again:
# apt is skipped when everything is already installed.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git
    libasio-dev libfmt-dev libspdlog-dev nlohmann-json3-dev
    libudev-dev fuse3 libfuse3-dev udev
    uuid-dev libssl-dev libsystemd-dev dbus-daemon libevdev-dev libicu-dev
    libcurl4-openssl-dev libcpp-httplib-dev
    libxcb1-dev xvfb
    # The pointer acceleration through the desktop's GSettings mouse schema.
    libglib2.0-dev gsettings-desktop-schemas
    # The whole-program test: xvfb-run needs xauth (only recommended by xvfb), trayer is the tray
    # host under Xvfb, dbus-daemon above gives dbus-run-session, DejaVu the fonts Qt draws with,
    # XTest lets the test click the tray icon as a user would.
    xauth trayer fonts-dejavu-core libxcb-xtest0-dev
    qt6-base-dev
    # Qt's SVG reader: the main window's icon is the packaged SVG.
    libqt6svg6
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    # The sanitized builds link with lld: their test programs are a few hundred megabytes each.
    lld
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
