#!/bin/sh
# Installs, builds and starts Orvix.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/orvix "$@"
