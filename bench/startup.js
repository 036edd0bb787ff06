'use strict';
// Start-up and memory of the app beside the bare window (bench/bare: one
// WebKitGTK window loading one small page from a custom scheme, the floor
// the app cannot beat), in the same run, under Xvfb, with WebKit's
// compositing mode off (WEBKIT_DISABLE_COMPOSITING_MODE=1) and with WebKit's
// default. Each run starts, in turn, the bare window, the app on an empty
// profile and the app on a profile holding 1,000 chats of 50 messages;
// figures are medians over the runs: eleven unless RUNS says otherwise, as
// one launch's time differs from the next by tens of milliseconds.
//   exec → first paint   from the moment the program is exec'd (a stamp
//                        written just before) to the page's first
//                        contentful paint
//   PSS after boot       the program and every process it started, once the
//                        first screen is shown and has settled
// It also prints where the app's start-up time goes: the page's own timing
// (HTML, style sheets, scripts, fonts) and the boot's User Timing marks.
// Runs itself inside a private display and session bus.
//   RUNS=11 BENCH_MODES=off,default node bench/startup.js
// With BENCH_SUMMARY=<file>, the figures are also appended to that file as
// JSON lines for bench/summary.js.
require('./support/figures').insideDisplay(__filename);

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../tests/e2e/support/harness');
const { median, loadAverage, modeLabel, compositingEnv, record } = require('./support/figures');
const { sealHistory } = require('./support/history');

const RUNS = Number(process.env.RUNS || 11);
const MODES = (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean);
const BARE = path.join(h.BUILD, 'bare_window');
const STAMP = path.join(__dirname, 'support', 'exec-stamp.sh');
// Time the first screen is left alone before memory is read.
const SETTLE_MS = 1500;
const HISTORY_CHATS = 1000;
const HISTORY_MESSAGES = 50;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const descendants = (pid) => [pid, ...h.childrenOf(pid).flatMap(descendants)];

function memoryOf(pid) {
  try {
    const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (label) => Number((roll.match(new RegExp(`^${label}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    return { name, rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return null;
  }
}

// Starts `binary` under WebKitWebDriver through the exec stamp.
async function launch(binary, home, mode) {
  const stamp = path.join(home, 'exec-stamp');
  fs.rmSync(stamp, { force: true });
  const app = await h.startApp({
    binary: STAMP,
    browserName: binary === BARE ? 'Bare' : 'Orvix',
    home,
    env: {
      ORVIX_EXEC_STAMP: stamp,
      ORVIX_EXEC_TARGET: binary,
      WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode),
    },
  });
  app.execAt = Number(fs.readFileSync(stamp, 'utf8').trim().replace(',', '.')) * 1000;
  return app;
}

// What the page knows about its own start, in ms after navigation start.
const PAGE_TIMING = `
  // A page handed to WebKit whole has no navigation entry; the older
  // timing object still has its milestones.
  const t = performance.timing;
  const since = (v) => (v ? v - t.navigationStart : null);
  const nav = performance.getEntriesByType('navigation')[0] || { domInteractive: since(t.domInteractive),
    domContentLoadedEventStart: since(t.domContentLoadedEventStart), loadEventEnd: since(t.loadEventEnd) };
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  // Marks named more than once keep their last time.
  const marks = {};
  for (const m of performance.getEntriesByType('mark')) marks[m.name] = m.startTime;
  const [screen] = ${h.LIVE_SCREENS};
  return { origin: performance.timeOrigin, fcp: fcp ? fcp.startTime : null, responseEnd: nav.responseEnd,
    domInteractive: nav.domInteractive, dcl: nav.domContentLoadedEventStart, load: nav.loadEventEnd,
    faces: [...document.fonts].filter((f) => f.status === 'loaded').length, allFaces: document.fonts.size,
    marks, screen: screen || null };`;

async function measure(binary, home, mode, wantScreen) {
  const app = await launch(binary, home, mode);
  try {
    const page = await h.waitFor(async () => {
      const p = await app.driver.executeScript(PAGE_TIMING);
      return p.fcp != null && (!wantScreen || p.screen) ? p : null;
    }, { interval: 50, message: 'first paint' });
    await sleep(SETTLE_MS);
    const styleMs = await app.driver.executeScript(`const b = document.body;
      b.style.display = 'none'; b.offsetHeight;
      const t = performance.now(); b.style.display = ''; b.offsetHeight;
      return performance.now() - t;`);
    const pid = Number(execFileSync('pgrep', ['-n', '-f', `^${binary}`], { encoding: 'utf8' }).trim());
    const procs = descendants(pid).map(memoryOf).filter(Boolean);
    if (wantScreen && page.screen !== wantScreen) throw new Error(`expected ${wantScreen}, got ${page.screen}`);
    return {
      paint: page.origin + page.fcp - app.execAt,
      navAt: page.origin - app.execAt,
      page,
      styleMs,
      procs,
      pss: procs.reduce((n, p) => n + p.pss, 0) / 1024,
      rss: procs.reduce((n, p) => n + p.rss, 0) / 1024,
    };
  } finally {
    await app.quit();
  }
}

// A profile with a provider and HISTORY_CHATS chats sealed under the
// keyring's data key, written straight into the page's database.
async function seedHistory(home) {
  const app = await h.startApp({ home });
  const { driver } = app;
  try {
    await h.shown(driver);
    await driver.manage().setTimeouts({ script: 600000 });
    const dataKey = (await h.invoke(driver, 'secrets_data_key')).value;
    await h.invoke(driver, 'secrets_set', { name: 'key:prov-b', value: 'sk-bench-0123456789abcdef' });
    const written = await sealHistory(driver, dataKey, { count: HISTORY_CHATS, messages: HISTORY_MESSAGES, model: 'prov-b::m1', updatedAtBase: 1700000000000 });
    await h.seedLocalStorage(driver, {
      'orvix.providers': [{ id: 'prov-b', name: 'Bench', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1', protocol: 'openai',
        usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() }],
      'orvix.settings': { model: 'prov-b::m1', seenVersion: '1.4.0', autoTitle: false },
    });
    await h.waitFor(async () => (await driver.executeScript(
      "return document.querySelectorAll('#conversation-list .conversation-item').length")) > 0, { message: 'the history' });
    return written;
  } finally {
    // Through the window manager's close, so the page's storage is written.
    const ids = h.orvixWindows();
    if (ids.length === 1) {
      h.closeWindow(ids[0]);
      await h.waitFor(() => h.orvixWindows().length === 0, { message: 'window gone' }).catch(() => {});
    }
    await app.quit();
  }
}

const fmt = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
const col = (runs, f) => median(runs.map(f).filter(Number.isFinite));

function timeline(runs) {
  const at = (f) => fmt(col(runs, f));
  const mark = (name) => (r) => (r.page.marks[name] != null ? r.page.marks[name] : NaN);
  const steps = ['start', 'painted', 'identity', 'store', 'legacy', 'keys', 'origins', 'collections', 'page', 'mcp', 'shown'];
  const lines = [];
  lines.push(`    page: html ${at((r) => r.page.responseEnd)}, main script ${at(mark('renderer:start'))}→${at(mark('renderer:ready'))} ` +
    `(style sheets and every script before it fetched and run by then), parsed (domInteractive) ${at((r) => r.page.domInteractive)}, ` +
    `DOMContentLoaded ${at((r) => r.page.dcl)}, load ${at((r) => r.page.load)}`);
  lines.push(`    fonts: first face asked for ${at(mark('fonts:loading'))}, all loaded ${at(mark('fonts:done'))}; ` +
    `${at((r) => r.page.faces)} of ${at((r) => r.page.allFaces)} faces used`);
  lines.push(`    style and layout of the shown screen from scratch, measured after boot: ${fmt(col(runs, (r) => r.styleMs), 1)} ms`);
  let prev = null;
  const parts = [];
  for (const s of steps) {
    const t = col(runs, mark('boot:' + s));
    if (!Number.isFinite(t)) continue;
    parts.push(`${s} ${fmt(t)}${prev != null ? ` (+${fmt(t - prev)})` : ''}`);
    prev = t;
  }
  lines.push(`    boot marks: ${parts.join(', ')}`);
  lines.push(`    first contentful paint ${at((r) => r.page.fcp)} (navigation starts ${at((r) => r.navAt)} ms after exec)`);
  return lines;
}

function memoryLines(runs) {
  const byName = new Map();
  for (const r of runs) {
    const seen = new Map();
    for (const p of r.procs) {
      const m = seen.get(p.name) || { rss: 0, pss: 0 };
      m.rss += p.rss; m.pss += p.pss;
      seen.set(p.name, m);
    }
    for (const [name, m] of seen) {
      if (!byName.has(name)) byName.set(name, { rss: [], pss: [] });
      byName.get(name).rss.push(m.rss / 1024);
      byName.get(name).pss.push(m.pss / 1024);
    }
  }
  return [...byName].map(([name, m]) => `${name} ${fmt(median(m.pss), 1)}`).join(', ');
}

async function main() {
  const historyHome = h.makeHome();
  const sealed = await seedHistory(historyHome);
  console.log(`start-up and memory: bare window vs app, ${RUNS} runs per mode; history profile: ` +
    `${HISTORY_CHATS} chats x ${HISTORY_MESSAGES} messages, ${fmt(sealed / 1048576, 1)} MB sealed`);
  for (const mode of MODES) {
    const load = loadAverage();
    const bare = [], empty = [], history = [];
    for (let i = 0; i < RUNS; i++) {
      bare.push(await measure(BARE, h.makeHome(), mode, null));
      empty.push(await measure(h.BINARY, h.makeHome(), mode, 'auth-view'));
      history.push(await measure(h.BINARY, historyHome, mode, 'app'));
    }
    const paint = (rs) => col(rs, (r) => r.paint);
    const pss = (rs) => col(rs, (r) => r.pss);
    const ratio = (a, b) => a / b;
    // Memory is paired run by run: the goal holds for every run.
    const extra = empty.map((r, i) => r.pss - bare[i].pss);
    const rows = {
      startup: { bare: paint(bare), app: paint(empty), ratio: ratio(paint(empty), paint(bare)) },
      // The first-run view is shown before the scripts run; whether WebKit
      // paints it before running them is up to when its parser yields.
      earlyPaint: { runs: empty.filter((r) => r.page.fcp < r.page.marks['renderer:ready']).length },
      dclToPaint: { app: col(empty, (r) => r.page.fcp - r.page.dcl), dcl: col(empty, (r) => r.page.dcl), paint: col(empty, (r) => r.page.fcp) },
      pss: { bare: pss(bare), app: pss(empty), extra: median(extra), extraMax: Math.max(...extra) },
      history: { bare: paint(bare), app: paint(history), ratio: ratio(paint(history), paint(bare)) },
    };
    console.log(`\n-- ${modeLabel(mode)}; load average before: ${load}`);
    console.log(`  exec → first contentful paint, empty profile: bare ${fmt(rows.startup.bare)} ms, app ${fmt(rows.startup.app)} ms → ${fmt(rows.startup.ratio, 2)}×`);
    const each = (rs, f) => rs.map((r) => fmt(f(r))).join(' ');
    console.log(`    runs (exec → first paint / navigation start): bare ${each(bare, (r) => r.paint)} / ${each(bare, (r) => r.navAt)}; ` +
      `app ${each(empty, (r) => r.paint)} / ${each(empty, (r) => r.navAt)}`);
    console.log(`    navigation starts after exec: bare ${fmt(col(bare, (r) => r.navAt))} ms, app ${fmt(col(empty, (r) => r.navAt))} ms; ` +
      `first paint after navigation start: bare ${fmt(col(bare, (r) => r.page.fcp))} ms, app ${fmt(col(empty, (r) => r.page.fcp))} ms`);
    console.log(`    of which DOMContentLoaded → first paint: ${fmt(rows.dclToPaint.app)} ms (DCL ${fmt(rows.dclToPaint.dcl)}, first paint ${fmt(rows.dclToPaint.paint)} ms after navigation start)`);
    console.log(`    first run's view painted before the main script ran: ${rows.earlyPaint.runs} of ${empty.length} starts`);
    console.log(`  total PSS after boot: bare ${fmt(rows.pss.bare, 1)} MiB, app ${fmt(rows.pss.app, 1)} MiB → bare + ${fmt(rows.pss.extra, 1)} MiB (runs: ${extra.map((x) => fmt(x, 1)).join(', ')}; most ${fmt(rows.pss.extraMax, 1)})`);
    console.log(`    per process (median PSS MiB): bare: ${memoryLines(bare)}; app: ${memoryLines(empty)}`);
    console.log(`  first paint with ${HISTORY_CHATS} chats of ${HISTORY_MESSAGES} messages: bare ${fmt(rows.history.bare)} ms, app ${fmt(rows.history.app)} ms → ${fmt(rows.history.ratio, 2)}×`);
    console.log('  where the app\'s start-up goes, empty profile (ms after navigation start):');
    for (const l of timeline(empty)) console.log(l);
    console.log('  the same with the history:');
    for (const l of timeline(history)) console.log(l);
    record('startup', mode, Object.assign(rows, { load, runs: RUNS }));
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
