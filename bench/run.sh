#!/bin/sh
# Builds into build/ (as scripts/setup.sh does) and runs every benchmark under
# bench/, printing their figures: the native ones (one executable per
# bench/*.cpp), the node ones (bench/*.bench.js), and the start-up timeline of
# the real app inside a private display and session bus. Figures only;
# nothing here fails on a time. BENCH_BUILD_DIR picks another build folder.
set -eu
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build}
case $build in /*) ;; *) build="$PWD/$build" ;; esac

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets="orvix"
for src in bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  targets="$targets $name"
done
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

status=0
for src in bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  echo "== $name"
  "$build/$name" || status=1
  echo
done
for js in bench/*.bench.js; do
  [ -e "$js" ] || continue
  echo "== $(basename "$js")"
  node "$js" || status=1
  echo
done
if [ -f bench/startup.js ]; then
  echo "== startup.js (WEBKIT_DISABLE_COMPOSITING_MODE=1 under Xvfb)"
  ORVIX_BUILD_DIR="$build" tests/support/with-display.sh tests/support/session.sh node bench/startup.js || status=1
fi
exit "$status"
