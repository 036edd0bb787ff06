'use strict';
// Shared by the benchmarks: medians, the machine's load, the compositing
// mode's label, and the JSON lines bench/summary.js turns into one table.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Runs `script` again inside a private display and session bus, unless it is
// the inner run already; then ends this process with its status. The
// display and bus print their own noise on stderr; it is shown on failure only.
function insideDisplay(script) {
  if (process.env.ORVIX_BENCH_INNER) return;
  const root = path.join(__dirname, '..', '..');
  const r = spawnSync(path.join(root, 'tests/support/with-display.sh'),
    [path.join(root, 'tests/support/session.sh'), process.execPath, script],
    { stdio: ['ignore', 'inherit', 'pipe'], env: Object.assign({}, process.env, { ORVIX_BENCH_INNER: '1' }) });
  if (r.status !== 0) process.stderr.write(r.stderr || '');
  process.exit(r.status == null ? 1 : r.status);
}

function median(xs) {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function percentile(xs, p) {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

const loadAverage = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

// Compositing modes: "off" (WEBKIT_DISABLE_COMPOSITING_MODE=1, what the
// tests use), "default" (the variable unset: WebKit's default, or what the
// app chooses for this machine) and "on" (=0: compositing forced on, the
// app's own choice set aside).
const MODE_ENV = { off: '1', default: 'default', on: '0' };
const compositingEnv = (mode) => MODE_ENV[mode];
const modeLabel = (mode) => ({
  off: 'compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1)',
  default: 'default (WEBKIT_DISABLE_COMPOSITING_MODE unset)',
  on: 'compositing forced on (WEBKIT_DISABLE_COMPOSITING_MODE=0)',
}[mode]);

// Appends {bench, mode, ...figures} to $BENCH_SUMMARY when it is set.
function record(bench, mode, figures) {
  const file = process.env.BENCH_SUMMARY;
  if (!file) return;
  fs.appendFileSync(file, JSON.stringify(Object.assign({ bench, mode }, figures)) + '\n');
}

module.exports = { insideDisplay, median, percentile, loadAverage, modeLabel, compositingEnv, record };
