'use strict';
// Model comparison in the real window over the native relay: four columns
// (two models on each of two loopback providers) streaming at 500 text
// deltas per second each, beside a chat answer streaming at 100 per second.
// Prints the page's main-thread busy share (script time of the event
// handlers and animation-frame callbacks, and the frame gaps), paints per
// second, and how often a column was repainted within one animation frame
// (at most once is the rule). With compositing off and with WebKit's
// default (BENCH_MODES; "on" forces compositing on), medians over RUNS runs
// (default 5). Figures only. Runs itself inside a private display and
// session bus.
require('./support/figures').insideDisplay(__filename);

const h = require('../tests/e2e/support/harness');
const gated = require('../tests/support/gated-peer.js');
const { openai } = require('../tests/support/provider-peer.js');
const { median, percentile: pct, loadAverage, modeLabel, compositingEnv, record } = require('./support/figures');

const RUNS = Number(process.env.RUNS || 5);
const MODES = (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean);
const SECONDS = 6;
const COLUMN_RATE = 500;
const CHAT_RATE = 100;
const TICK_MS = 10;
const { sleep } = h;
const frame = (content) => openai.frame(openai.text(content));
const DONE = openai.frame(openai.finish()) + 'data: [DONE]\n\n';
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) + ' ms' : '-');

async function start(a, b, mode) {
  const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode) } });
  const { driver } = app;
  await h.shown(driver);
  await h.invoke(driver, 'secrets_set', { name: 'key:pa', value: 'sk-bench-a-0123456789abcdef' });
  await h.invoke(driver, 'secrets_set', { name: 'key:pb', value: 'sk-bench-b-0123456789abcdef' });
  const provider = (id, name, url, models) => ({ id, name, preset: 'custom', baseUrl: url + '/v1', protocol: 'openai',
    usage: false, enabled: true, models, customModels: [], syncedAt: Date.now() });
  await h.seedLocalStorage(driver, {
    'orvix.providers': [provider('pa', 'A', a.url, ['a1', 'a2']), provider('pb', 'B', b.url, ['b1', 'b2'])],
    'orvix.settings': { model: 'pa::a1', seenVersion: '1.4.0', autoTitle: false },
  });
  await h.shown(driver);
  return app;
}

// Counts, inside the page: script time of every stream event and every
// animation-frame callback, the frames and their gaps, and the text
// mutations of each column, by frame.
const INSTRUMENT = `
  const orig = window.requestAnimationFrame.bind(window);
  const b = window.__bench = { on: true, frames: 0, gaps: [], last: 0, scriptMs: 0, events: 0, rafMs: 0,
    fills: new Map(), frameTime: 0, start: performance.now() };
  (function count(t) {
    if (b.last) b.gaps.push(t - b.last);
    b.last = t;
    b.frames++;
    if (b.on) orig(count);
  })(performance.now());
  const stream = b.stream = window.orvix.stream;
  window.orvix.stream = (req, onEvent) => stream(req, (ev) => {
    const s = performance.now();
    onEvent(ev);
    b.scriptMs += performance.now() - s;
    b.events++;
  });
  window.requestAnimationFrame = (fn) => orig((t) => {
    b.frameTime = t;
    const s = performance.now();
    fn(t);
    const d = performance.now() - s;
    b.rafMs += d;
  });
  // One text change of a column per repaint: counted by the frame it fell in.
  b.chatFrames = new Set();
  new MutationObserver((records) => {
    for (const r of records) {
      const parent = r.target.parentElement;
      if (!parent) continue;
      if (r.type === 'characterData' && parent.classList.contains('compare-col-text')) {
        const key = b.frameTime + ':' + [...parent.closest('.compare-columns').children].indexOf(parent.closest('.compare-col'));
        b.fills.set(key, (b.fills.get(key) || 0) + 1);
      } else if (parent.closest('#chat-messages')) {
        b.chatFrames.add(b.frameTime);
      }
    }
  }).observe(document.body, { subtree: true, characterData: true, childList: true });`;

// One run: the figures of one comparison beside a chat answer.
async function run(mode) {
  const a = await gated.start();
  const b = await gated.start();
  const app = await start(a, b, mode);
  const { driver } = app;
  try {
    // The chat answer first, kept open.
    const chatIncoming = a.next();
    await driver.executeScript(`const i = document.querySelector('#chat-input'); i.value = 'Chat';
      i.dispatchEvent(new Event('input', { bubbles: true })); document.querySelector('#send-button').click();`);
    const chat = await chatIncoming;
    a.head(chat);
    chat.res.write(frame('Bắt đầu. '));
    await h.waitFor(() => driver.executeScript('return !!document.querySelector("#title-wrap:not([hidden])")'), { message: 'title' });
    await driver.executeScript(`document.querySelector('#title-button').click(); document.querySelector('#menu-compare').click();
      for (const ref of ['pb::b1', 'pb::b2']) document.querySelector('.compare-model input[data-ref="' + ref + '"]').click();
      document.querySelector('.compare-input').value = 'So sánh';`);
    await driver.executeScript(INSTRUMENT);
    const incoming = [a.next(), a.next(), b.next(), b.next()];
    await driver.executeScript(`document.querySelector('.compare-run').click()`);
    const cols = await Promise.all(incoming);
    cols.forEach((r, i) => (i < 2 ? a : b).head(r));
    await driver.executeScript('window.__bench.start = performance.now(); window.__bench.scriptMs = 0; window.__bench.rafMs = 0;');
    const ticks = (SECONDS * 1000) / TICK_MS;
    const perTick = (COLUMN_RATE * TICK_MS) / 1000;
    const chatEvery = Math.round(1000 / CHAT_RATE / TICK_MS);
    const t0 = Date.now();
    let written = 0;
    for (let k = 0; k < ticks; k++) {
      for (const r of cols) {
        let chunk = '';
        for (let j = 0; j < perTick; j++) chunk += frame('từ' + ((k * perTick + j) % 10) + ' ');
        r.res.write(chunk);
      }
      written += perTick;
      if (k % chatEvery === 0) chat.res.write(frame('câu ' + k + '. '));
      const due = t0 + (k + 1) * TICK_MS;
      const wait = due - Date.now();
      if (wait > 0) await sleep(wait);
      else await new Promise((r) => setImmediate(r));
    }
    const sentMs = Date.now() - t0;
    for (const r of cols) r.res.end(DONE);
    chat.res.end(DONE);
    await h.waitFor(() => driver.executeScript(`return document.querySelector('.compare-run').textContent === 'Chạy so sánh'`),
      { timeout: 120000, message: 'the comparison to end' });
    const r = await driver.executeScript(`const b = window.__bench; b.on = false; window.orvix.stream = b.stream;
      const wall = performance.now() - b.start;
      const per = [...b.fills.values()];
      const texts = [...document.querySelectorAll('.compare-col-text')].map((t) => t.textContent.length);
      return { wall, frames: b.frames, gaps: b.gaps, scriptMs: b.scriptMs, rafMs: b.rafMs, events: b.events,
        fillFrames: per.length, maxPerFrame: Math.max(0, ...per), chatPaints: b.chatFrames.size, texts }`);
    const secs = r.wall / 1000;
    return {
      written, sentMs, events: r.events, secs, texts: r.texts,
      busy: ((r.scriptMs + r.rafMs) / r.wall) * 100, scriptMs: r.scriptMs, rafMs: r.rafMs,
      fps: r.frames / secs, p50: pct(r.gaps, 50), p99: pct(r.gaps, 99), longest: Math.max(...r.gaps),
      columnPaints: r.fillFrames / secs, maxPerFrame: r.maxPerFrame, chatPaints: r.chatPaints / secs,
    };
  } finally {
    await app.quit();
    await a.close();
    await b.close();
  }
}

async function benchMode(mode) {
  const load = loadAverage();
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await run(mode));
  const m = (key) => median(runs.map((r) => r[key]));
  const f = {
    busy: m('busy'), scriptMs: m('scriptMs'), rafMs: m('rafMs'), fps: m('fps'), p50: m('p50'), p99: m('p99'),
    longest: m('longest'), columnPaints: m('columnPaints'), chatPaints: m('chatPaints'),
    // The rule holds only if it held in every run.
    maxPerFrame: Math.max(...runs.map((r) => r.maxPerFrame)),
  };
  const last = runs[runs.length - 1];
  console.log(`\n-- ${modeLabel(mode)}; load average before: ${load}; medians over ${RUNS} runs`);
  console.log(`server: ${last.written} deltas per column (${COLUMN_RATE}/s target, written in ${last.sentMs} ms) and a chat answer at ${CHAT_RATE}/s`);
  console.log(`page: ${last.events} stream events over ${last.secs.toFixed(1)} s; column text lengths ${last.texts.join(', ')}`);
  console.log(`main-thread script busy: ${f.busy.toFixed(1)} % (stream events ${ms(f.scriptMs)}, frame callbacks ${ms(f.rafMs)})`);
  console.log(`frames: ${f.fps.toFixed(1)} per second; gaps p50 ${ms(f.p50)}, p99 ${ms(f.p99)}, longest ${ms(f.longest)}`);
  console.log(`column paints: ${f.columnPaints.toFixed(1)} per second over four columns; most repaints of one column in one frame (any run): ${f.maxPerFrame}`);
  console.log(`chat paints: ${f.chatPaints.toFixed(1)} per second`);
  record('workspace', mode, Object.assign({ load, runs: RUNS }, f));
}

(async () => {
  console.log('(real window under Xvfb)');
  for (const mode of MODES) await benchMode(mode);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
