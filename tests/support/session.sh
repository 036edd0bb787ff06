#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (the real Secret Service), as tests need it. Usage: session.sh CMD [ARGS...]
# With ORVIX_NO_KEYRING=1 the bus has no Secret Service at all.
set -eu
if [ -z "${ORVIX_IN_SESSION:-}" ]; then
  export ORVIX_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
if [ -z "${ORVIX_NO_KEYRING:-}" ]; then
  # Fresh keyring home per session so no test sees another's secrets.
  if [ -z "${ORVIX_KEYRING_HOME:-}" ]; then
    ORVIX_KEYRING_HOME=$(mktemp -d /tmp/orvix-keyring.XXXXXX)
  fi
  export XDG_DATA_HOME="$ORVIX_KEYRING_HOME/data"
  mkdir -p "$XDG_DATA_HOME"
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
exec "$@"
