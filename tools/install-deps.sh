#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Run as root on Debian 12; does nothing that is already done.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  # the formatting check of tools/test.sh: the version the tree is formatted with
  clang-format-14
  # the splash font, made from a Persian-capable system font
  fonts-freefarsi woff2
  # the test rig: display, window manager, session bus, secret store, TLS, namespaces
  xvfb xauth dbus gnome-keyring libsecret-tools x11-apps imagemagick xdotool wmctrl
  openbox x11-utils xdg-utils openssl python3 iproute2 util-linux curl
  procps e2fsprogs
  # the drag-and-drop tests move the pointer through XTEST
  libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
