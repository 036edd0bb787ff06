#!/bin/sh
# Installs, builds and runs every test suite: native (GoogleTest/CTest),
# interface (node:test) and end-to-end (the real app under Xvfb through
# WebKitWebDriver), each with a real Secret Service on a private bus.
# A native test that could not run here (ctest counts it as passed) is named
# in the summary; CI (.ci/run) makes the ones that need a network namespace
# fail instead.
set -u
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

status=0
summary=""
note() { summary="$summary$1
"; }
log=$(mktemp /tmp/orvix-test.XXXXXX)
trap 'rm -f "$log" "$log.rc"' EXIT

# Runs one ctest command and notes its outcome under the label $1, with the
# tests it skipped, grouped by suite.
native() {
  label=$1
  shift
  { "$@"; echo $? >"$log.rc"; } 2>&1 | tee "$log"
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  extra=""
  if [ -n "$skipped" ]; then
    suites=$(printf '%s\n' "$skipped" | sed 's/\..*//' | sort | uniq -c | awk '{printf "%s%s (%s)", sep, $2, $1; sep=", "}')
    extra=", but $(printf '%s\n' "$skipped" | wc -l | tr -d ' ') SKIPPED: $suites"
    case $suites in *McpHttp*) extra="$extra; MCP over HTTP needs a network namespace (unshare --net, as root)" ;; esac
  fi
  if [ "$(cat "$log.rc")" = 0 ]; then
    note "$label: ok$extra"
  else
    status=1
    note "$label: FAILED$extra"
  fi
}

echo "== native tests"
native "native" tests/support/session.sh ctest --test-dir build --output-on-failure -j"$(nproc)" -LE keyring
echo "== native tests on the keyring"
native "native (keyring)" tests/support/session.sh ctest --test-dir build --output-on-failure -L '^keyring$'
echo "== native tests without a Secret Service"
native "native (no keyring)" env ORVIX_NO_KEYRING=1 tests/support/session.sh ctest --test-dir build --output-on-failure -L '^no-keyring$'

echo "== interface tests"
if node --test --test-timeout=300000 tests/app/; then note "interface: ok"; else status=1; note "interface: FAILED"; fi

echo "== end-to-end tests"
if tests/support/with-display.sh tests/support/session.sh node --test --test-concurrency=1 --test-timeout=600000 tests/e2e/; then
  note "end-to-end: ok"
else
  status=1; note "end-to-end: FAILED"
fi

echo "== summary"
printf "%s" "$summary"
exit $status
