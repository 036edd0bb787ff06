#!/bin/sh
# Installs what Orvix needs on Debian 12 (as root), then builds it into build/.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake ninja-build pkg-config git curl
libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev
libsecret-1-dev libicu-dev libbrotli-dev libssl-dev libx11-dev libgtest-dev googletest
gnome-keyring dbus xvfb xauth webkit2gtk-driver xdotool xclip x11-utils imagemagick
ibus ibus-unikey ibus-gtk3"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
if ! command -v node >/dev/null 2>&1; then
  apt-get install -y -qq nodejs npm
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
