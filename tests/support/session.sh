#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (the real Secret Service), as tests need it. Usage: session.sh CMD [ARGS...]
# With ORVIX_NO_KEYRING=1 the bus has no Secret Service at all.
set -eu
if [ -z "${ORVIX_IN_SESSION:-}" ]; then
  export ORVIX_IN_SESSION=1
  # What this run creates goes when it ends, however it ends.
  made=""
  trap 'rm -rf $made' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -z "${ORVIX_NO_KEYRING:-}" ]; then
    # Fresh keyring home per session so no test sees another's secrets.
    if [ -z "${ORVIX_KEYRING_HOME:-}" ]; then
      ORVIX_KEYRING_HOME=$(mktemp -d /tmp/orvix-keyring.XXXXXX)
      made="$ORVIX_KEYRING_HOME"
      export ORVIX_KEYRING_HOME
    fi
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit "$status"
  fi
  # The standard session bus starts gnome-keyring on the first call to the
  # Secret Service (D-Bus activation), with the real user's keyrings. This bus
  # knows every session service except the ones that provide it.
  bus_dir=$(mktemp -d /tmp/orvix-bus.XXXXXX)
  made="$bus_dir"
  mkdir "$bus_dir/services"
  old_ifs=$IFS
  IFS=:
  for dir in "${XDG_DATA_HOME:-$HOME/.local/share}" ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do
    for f in "$dir"/dbus-1/services/*.service; do
      [ -f "$f" ] || continue
      if grep -q -e '^Name=org\.freedesktop\.secrets' -e 'gnome-keyring-daemon' "$f"; then
        continue
      fi
      [ -e "$bus_dir/services/${f##*/}" ] || ln -s "$f" "$bus_dir/services/${f##*/}"
    done
  done
  IFS=$old_ifs
  cat >"$bus_dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$bus_dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  status=0
  dbus-run-session --config-file="$bus_dir/session.conf" -- "$0" "$@" || status=$?
  exit "$status"
fi
if [ -z "${ORVIX_NO_KEYRING:-}" ]; then
  export XDG_DATA_HOME="$ORVIX_KEYRING_HOME/data"
  mkdir -p "$XDG_DATA_HOME"
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
exec "$@"
