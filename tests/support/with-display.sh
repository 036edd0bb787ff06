#!/bin/sh
# Runs a command with a private Xvfb display. Xvfb picks a free display
# number itself, so runs started at the same moment never collide.
set -eu
fifo=$(mktemp -u /tmp/orvix-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$fifo"' EXIT INT TERM
read -r n <"$fifo"
rm -f "$fifo"
export DISPLAY=":$n"
"$@"
