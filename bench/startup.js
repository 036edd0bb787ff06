'use strict';
// Start-up timeline and memory of the real app under Xvfb, medians over runs.
// Run inside a display and a session bus: bench/run.sh does that.
//   exec     → the session request that starts the app
//   window   → the window is mapped (xdotool)
//   paint    → the page's first contentful paint
//   booted   → the first-run view or the application is shown
// Memory: RSS and PSS of the app and each of its child processes once booted.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const h = require('../tests/e2e/support/harness');

const RUNS = Number(process.env.RUNS || 5);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function descendants(pid) {
  const out = [pid];
  let kids = [];
  try {
    kids = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch { /* gone */ }
  for (const k of kids) out.push(...descendants(k));
  return out;
}

function memoryOf(pid) {
  const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (label) => Number((roll.match(new RegExp(`^${label}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
  return { name, rss: kb('Rss'), pss: kb('Pss') };
}

async function once() {
  const t0 = Date.now();
  const startP = h.startApp();
  let windowAt = null;
  while (!windowAt && Date.now() - t0 < 30000) {
    if (h.orvixWindows().length) windowAt = Date.now();
    else await new Promise((r) => setTimeout(r, 5));
  }
  const app = await startP;
  try {
    await h.waitFor(() => app.driver.executeScript(
      "const a = document.querySelector('#auth-view'), b = document.querySelector('#app');" +
      'return (a && !a.hidden) || (b && !b.hidden);'), { interval: 10 });
    const bootedAt = Date.now();
    const page = await app.driver.executeScript(
      "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');" +
      'return { origin: performance.timeOrigin, paint: p ? p.startTime : null };');
    const pid = Number(execFileSync('pgrep', ['-n', '-f', `^${h.BINARY}`], { encoding: 'utf8' }).trim());
    const procs = descendants(pid).map(memoryOf);
    return {
      window: windowAt - t0,
      paint: page.paint == null ? null : page.origin + page.paint - t0,
      booted: bootedAt - t0,
      procs,
    };
  } finally {
    await app.quit();
  }
}

(async () => {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await once());
  const col = (k) => median(runs.map((r) => r[k]).filter((v) => v != null));
  console.log(`start-up over ${RUNS} runs (median ms from the session request; ` +
    `WEBKIT_DISABLE_COMPOSITING_MODE=${process.env.WEBKIT_DISABLE_COMPOSITING_MODE || '1'})`);
  console.log(`  window ${col('window').toFixed(0)}  first paint ${col('paint').toFixed(0)}  boot finished ${col('booted').toFixed(0)}`);
  const byName = new Map();
  for (const r of runs) for (const p of r.procs) {
    if (!byName.has(p.name)) byName.set(p.name, { rss: [], pss: [] });
    byName.get(p.name).rss.push(p.rss);
    byName.get(p.name).pss.push(p.pss);
  }
  console.log('memory once booted (median MiB)');
  let rss = 0, pss = 0;
  for (const [name, m] of byName) {
    const r = median(m.rss) / 1024, p = median(m.pss) / 1024;
    rss += r; pss += p;
    console.log(`  ${name.padEnd(22)} RSS ${r.toFixed(1).padStart(7)}  PSS ${p.toFixed(1).padStart(7)}`);
  }
  console.log(`  ${'all'.padEnd(22)} RSS ${rss.toFixed(1).padStart(7)}  PSS ${pss.toFixed(1).padStart(7)}`);
})().catch((e) => { console.error(e); process.exit(1); });
