#!/bin/sh
# Installs, builds and runs every test suite: native (GoogleTest/CTest),
# interface (node:test) and end-to-end (the real app under Xvfb through
# WebKitWebDriver), each with a real Secret Service on a private bus.
set -u
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

status=0
summary=""
note() { summary="$summary$1
"; }

echo "== native tests"
if tests/support/session.sh ctest --test-dir build --output-on-failure -j"$(nproc)" -LE keyring; then
  note "native: ok"
else
  status=1; note "native: FAILED"
fi
echo "== native tests on the keyring"
if tests/support/session.sh ctest --test-dir build --output-on-failure -L '^keyring$'; then
  note "native (keyring): ok"
else
  status=1; note "native (keyring): FAILED"
fi
echo "== native tests without a Secret Service"
if ORVIX_NO_KEYRING=1 tests/support/session.sh ctest --test-dir build --output-on-failure -L '^no-keyring$'; then
  note "native (no keyring): ok"
else
  status=1; note "native (no keyring): FAILED"
fi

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
