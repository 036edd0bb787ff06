#!/bin/sh
# Builds into build/ (as scripts/setup.sh does) and runs every benchmark under
# bench/, printing their figures: the native ones (one executable per
# bench/*.cpp), the node ones (bench/*.bench.js), and the start-up and memory
# of the real app beside the bare window (bench/bare); the window benchmarks
# start their own private display and session bus. Then one table of the
# figures with their goals. Window figures come in both compositing modes,
# medians over RUNS runs (default 11 for start-up, 5 for streaming, the
# workspace and the memory pane over a 100,000-fact store); the document
# benchmarks take their own fixed counts.
# Figures only; nothing here fails on a time. BENCH_BUILD_DIR picks another
# build folder; BENCH_MODES=off or =default runs one compositing mode only.
set -eu
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build}
case $build in /*) ;; *) build="$PWD/$build" ;; esac

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets="orvix bare_window orvix_wm_close"
for src in bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  targets="$targets $name"
done
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

BENCH_SUMMARY=$(mktemp /tmp/orvix-bench.XXXXXX)
export BENCH_SUMMARY ORVIX_BUILD_DIR="$build"
trap 'rm -f "$BENCH_SUMMARY"' EXIT
echo "machine: $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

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
echo "== startup.js"
node bench/startup.js || status=1
echo
node bench/summary.js "$BENCH_SUMMARY"
exit "$status"
