#!/bin/sh
# Installs what Orvix needs on Debian 12 (as root), then builds it into build/.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake ninja-build pkg-config git curl
libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev
libsecret-1-dev libicu-dev libbrotli-dev libssl-dev openssl libx11-dev libgtest-dev googletest
gnome-keyring dbus xvfb xauth webkit2gtk-driver xdotool xclip x11-utils imagemagick
ibus ibus-unikey ibus-gtk3 python3-openpyxl python3-docx"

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
# Debian 12's own nodejs is 18, too old for the interface's packages and
# tests: without Node.js 20 on the PATH, a pinned one goes to /usr/local.
scripts/node.sh

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
