'use strict';
// Streaming an answer in the real window over the native relay, with
// compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1) and with WebKit's
// default, medians over RUNS runs (default 5):
//  1. A 3,000-line mixed markdown answer in 20,000 chunks, paced at 500
//     chunks per second, then as fast as the loopback server can write it:
//     gaps between animation frames from the first line on screen to the
//     final render (beside the idle gaps of the same view), how long that
//     took, the page's time handling the text events, paints against
//     animation frames, and main-thread time of one paint as the answer grows.
//  2. Five streams at once (the chat answer and four bridge streams): each
//     text checked exact, and the Stop latency from the click to the closed
//     connection at the server.
// Figures only. Runs itself inside a private display and session bus.
require('./support/figures').insideDisplay(__filename);

const h = require('../tests/e2e/support/harness');
const gated = require('../tests/support/gated-peer.js');
const { median, percentile: pct, loadAverage, modeLabel, compositingEnv, record } = require('./support/figures');

const LINES = 3000;
const CHUNKS = 20000;
const STOP_RUNS = 5;
const RUNS = Number(process.env.RUNS || 5);
const MODES = (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean);
const PACED_RATE = Number(process.env.BENCH_RATE || 500);
const ONLY = process.env.BENCH_ONLY || '';
const IDLE_MS = 3000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = (content) => 'data: ' + JSON.stringify({ choices: [{ index: 0, delta: { content } }] }) + '\n\n';
const DONE = 'data: ' + JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }) + '\n\ndata: [DONE]\n\n';

function answerText() {
  const block = (i) => [
    '## Phần ' + i,
    '',
    'Đoạn văn thứ ' + i + ' có **chữ đậm**, *nghiêng*, `mã` và một [liên kết](https://example.com/' + i + ').',
    'Dòng thứ hai của đoạn văn, tiếng Việt có dấu: ệ ữ ằ ỗ.',
    '',
    '- mục một',
    '- mục hai với `code`',
    '  - mục con',
    '1. bước một',
    '2. bước hai',
    '',
    '> trích dẫn ' + i,
    '',
    '```js',
    'function f' + i + '(x) {',
    '  // chú thích',
    '  return x * ' + i + ';',
    '}',
    '```',
    '',
    '| A | B | C |',
    '|---|:-:|--:|',
    '| ' + i + ' | hai | 3 |',
    '| bốn | năm | ' + i * 2 + ' |',
    '',
    'Công thức $a^2 + b^2 = c^2$ ở dòng ' + i + '.',
    '',
    '---',
    '',
    'Kết phần ' + i + '.',
  ];
  const lines = [];
  for (let i = 1; lines.length < LINES; i++) lines.push(...block(i));
  return lines.slice(0, LINES).join('\n');
}

function pieces(text, n) {
  const out = [];
  for (let k = 0; k < n; k++) out.push(text.slice(Math.floor((k * text.length) / n), Math.floor(((k + 1) * text.length) / n)));
  return out;
}

const ms = (v) => (Number.isFinite(v) ? v.toFixed(2) + ' ms' : '-');

async function start(peer, mode) {
  const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode) } });
  const { driver } = app;
  await h.shown(driver);
  await h.invoke(driver, 'secrets_set', { name: 'key:prov-b', value: 'sk-bench-0123456789abcdef' });
  await driver.executeScript(function (e) {
    const write = () => { for (const [k, v] of Object.entries(e)) localStorage.setItem(k, JSON.stringify(v)); };
    addEventListener('beforeunload', write);
    write();
    location.reload();
  }, {
    'orvix.providers': [{ id: 'prov-b', name: 'Bench', preset: 'custom', baseUrl: peer.url + '/v1', protocol: 'openai',
      usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() }],
    'orvix.settings': { model: 'prov-b::m1', seenVersion: '1.4.0', autoTitle: false },
  });
  await sleep(500);
  await h.shown(driver);
  return app;
}

async function send(driver, text) {
  await driver.executeScript(`const i = document.querySelector('#chat-input'); i.value = arguments[0];
    i.dispatchEvent(new Event('input', { bubbles: true })); document.querySelector('#send-button').click();`, text);
}
const idle = (driver) => h.waitFor(async () => driver.executeScript(`return document.querySelector('#send-button').title === 'Gửi (Enter)'`),
  { timeout: 300000, message: 'the answer to end' });

// Frame gaps with nothing to do, in the same view: the yardstick for the
// gaps while streaming.
async function idleGaps(driver) {
  return driver.executeAsyncScript(`const done = arguments[0];
    const gaps = []; let last = 0; const until = performance.now() + ${IDLE_MS};
    (function count(t) {
      if (last) gaps.push(t - last);
      last = t;
      if (t < until) requestAnimationFrame(count); else done(gaps);
    })(performance.now());`);
}

// One answer streamed at `rate` chunks per second (0: as fast as the server
// can write). Returns the page's figures.
async function paintBench(driver, peer, rate) {
  await driver.executeScript('document.querySelector("#new-chat").click()');
  await sleep(300);
  const text = answerText();
  const parts = pieces(text, CHUNKS);
  await driver.executeScript(`
    const orig = window.requestAnimationFrame.bind(window);
    const b = window.__bench = { paints: [], frames: [], on: true, last: 0, firstText: 0, endAt: 0, doneAt: 0, busyEvents: 0, busyPaint: 0 };
    const button = document.querySelector('#send-button');
    (function count(t) {
      // Script time spent since the last frame: handling events, painting.
      if (b.last) b.frames.push([t - b.last, t, b.lines || 0, b.busyEvents, b.busyPaint]);
      b.busyEvents = 0; b.busyPaint = 0;
      b.last = t;
      // Done: the answer has ended and every block of it is built.
      const body = document.querySelector('#chat-messages > .message:last-child .message-body');
      if (b.endAt && !b.doneAt && button.title === 'Gửi (Enter)' && body && !body._rest) b.doneAt = t;
      if (b.on) orig(count);
    })(performance.now());
    const stream = b.stream = window.orvix.stream;
    b.events = 0; b.eventMs = 0; b.maxEventMs = 0; b.lines = 1;
    window.orvix.stream = (req, onEvent) => stream(req, (ev) => {
      if (typeof ev.text === 'string') {
        if (!b.firstText) b.firstText = performance.now();
        // Line feeds of the answer travel escaped inside the events' JSON.
        b.lines += (ev.text.match(/\\\\n/g) || []).length;
      }
      const s = performance.now();
      onEvent(ev);
      const d = performance.now() - s;
      b.events++; b.eventMs += d; b.busyEvents += d; if (d > b.maxEventMs) b.maxEventMs = d;
    }).finally(() => { b.endAt = performance.now(); });
    window.requestAnimationFrame = (fn) => orig((t) => {
      const s = performance.now();
      fn(t);
      const d = performance.now() - s;
      b.busyPaint += d;
      b.paints.push([d, b.lines]);
    });`);
  const incoming = peer.next();
  await send(driver, 'Viết dài');
  const req = await incoming;
  peer.head(req);
  const t0 = Date.now();
  let sent = 0;
  const write = async (upTo) => {
    for (; sent < upTo; sent++) {
      if (!req.res.write(frame(parts[sent]))) await new Promise((r) => req.res.once('drain', r));
      if (!rate && sent % 50 === 0) await new Promise((r) => setImmediate(r));
    }
  };
  if (!rate) await write(parts.length);
  while (sent < parts.length) {
    await write(Math.min(parts.length, Math.floor(((Date.now() - t0) * rate) / 1000) + 1));
    await sleep(10);
  }
  req.res.end(DONE);
  const sentMs = Date.now() - t0;
  await idle(driver);
  await h.waitFor(() => driver.executeScript('return !!window.__bench.doneAt'), { message: 'the final render' });
  const r = await driver.executeScript(`const b = window.__bench; b.on = false;
    window.orvix.stream = b.stream;
    return { paints: b.paints, frames: b.frames, events: b.events, eventMs: b.eventMs, maxEventMs: b.maxEventMs,
      firstText: b.firstText, doneAt: b.doneAt }`);
  // First line on screen to the last: frames that end after the first text
  // arrived, up to the one that shows the final render.
  const during = r.frames.filter(([gap, t]) => t > r.firstText && t <= r.doneAt);
  const gaps = during.map(([g]) => g);
  const byLength = (lo, hi) => pct(during.filter(([, , lines]) => lines > lo && lines <= hi).map(([g]) => g), 99);
  return {
    text, parts: parts.length, sentMs, events: r.events, eventMs: r.eventMs, maxEventMs: r.maxEventMs,
    renderMs: r.doneAt - r.firstText, frames: during.length, paintsPerFrame: r.paints.length / Math.max(1, r.frames.length),
    p50: pct(gaps, 50), p99: pct(gaps, 99), max: Math.max(...gaps),
    worst: [...during].sort((a, b) => b[0] - a[0]).slice(0, 3),
    gapsByLength: [byLength(0, 1000), byLength(1000, 2000), byLength(2000, Infinity)],
    paintTimes: r.paints,
  };
}

function printPaint(label, runs, idleRuns) {
  const med = (f) => median(runs.map(f));
  const idleP99 = median(idleRuns.map((g) => pct(g, 99)));
  const r0 = runs[0];
  console.log(`-- ${label}: ${LINES} lines, ${r0.text.length} characters in ${r0.parts} chunks, medians of ${runs.length} runs`);
  console.log(`server wrote it in ${med((r) => r.sentMs).toFixed(0)} ms; first line to final render ${med((r) => r.renderMs).toFixed(0)} ms in ${med((r) => r.frames).toFixed(0)} frames`);
  console.log(`frame gaps, first line to last: p50 ${ms(med((r) => r.p50))}, p99 ${ms(med((r) => r.p99))}, longest ${ms(med((r) => r.max))} ` +
    `(idle p99 ${ms(idleP99)}; p99 per run: ${runs.map((r) => r.p99.toFixed(0)).join(', ')})`);
  console.log(`text events: ${r0.events}, page time handling them ${ms(med((r) => r.eventMs))} (longest ${ms(med((r) => r.maxEventMs))}); ` +
    `${med((r) => r.paintsPerFrame).toFixed(2)} paints per animation frame`);
  console.log(`frame gap p99 by answer length: up to 1000 lines ${ms(med((r) => r.gapsByLength[0]))}, ` +
    `1000–2000 ${ms(med((r) => r.gapsByLength[1]))}, 2000–3000 ${ms(med((r) => r.gapsByLength[2]))}`);
  for (const [name, lo, hi] of [['~300 lines', 200, 400], ['~1000 lines', 800, 1200], ['~3000 lines', 2600, Infinity]]) {
    const d = (r) => r.paintTimes.filter(([, lines]) => lines > lo && lines <= hi).map(([x]) => x);
    console.log(`paint time at ${name.padEnd(11)}: p50 ${ms(med((r) => pct(d(r), 50)))}, p99 ${ms(med((r) => pct(d(r), 99)))}`);
  }
  const worst = runs.map((r) => r.worst.map(([g, , lines, ev, paint]) =>
    `${g.toFixed(0)} ms at ~${lines} lines (script: events ${ev.toFixed(0)}, paint ${paint.toFixed(0)})`).join(', '));
  console.log(`longest gaps per run: ${worst.join(' | ')}`);
  return { p50: med((r) => r.p50), p99: med((r) => r.p99), max: med((r) => r.max), idleP99, renderMs: med((r) => r.renderMs),
    frames: med((r) => r.frames) };
}

async function concurrentBench(driver, peer) {
  const other = pieces(answerText().slice(0, 40000), 400).map(frame).join('') + DONE;
  const latencies = [];
  let exact = true;
  for (let run = 0; run < STOP_RUNS; run++) {
    const incoming = peer.next();
    await send(driver, 'Trả lời ' + run);
    const chat = await incoming;
    peer.head(chat);
    chat.res.write(frame('Bắt đầu '));
    // Four more streams through the bridge, each answered in many writes.
    const started = driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const url = arguments[0];
      Promise.all([1, 2, 3, 4].map((k) => {
        let text = '';
        return window.orvix.stream({ id: 'bench-' + k + '-' + Date.now(), url, method: 'POST', headers: {}, body: '{}' },
          (ev) => { if (typeof ev.text === 'string') text += ev.text; }).then((r) => ({ ok: r.ok, text }));
      })).then(done);`, peer.url + '/v1/chat/completions');
    const others = [];
    for (let k = 0; k < 4; k++) others.push(await peer.next());
    for (const o of others) peer.head(o);
    const bytes = Buffer.from(other);
    const step = Math.ceil(bytes.length / 200);
    for (let at = 0; at < bytes.length; at += step) {
      for (const o of others) o.res.write(bytes.subarray(at, at + step));
      await new Promise((r) => setImmediate(r));
    }
    for (const o of others) o.res.end();
    const results = await started;
    for (const res of results) if (!res.ok || res.text !== other) exact = false;
    await h.waitFor(async () => (await driver.executeScript(
      `return document.querySelector('#chat-messages > .message:last-child .message-body').textContent`)) === 'Bắt đầu',
    { message: 'the chat text' });
    const clicked = await driver.executeScript('const t = Date.now(); document.querySelector("#send-button").click(); return t;');
    const closedAt = await new Promise((resolve) => {
      if (chat.closed) resolve(Date.now());
      chat.res.once('close', () => resolve(Date.now()));
    });
    latencies.push(closedAt - clicked);
    await idle(driver);
  }
  console.log(`five concurrent streams: every text exact: ${exact ? 'yes' : 'NO'}`);
  console.log(`Stop latency (click to connection closed at the server), ${STOP_RUNS} runs: median ${pct(latencies, 50)} ms, max ${Math.max(...latencies)} ms`);
  return { exact, stopMedian: pct(latencies, 50), stopMax: Math.max(...latencies) };
}

async function benchMode(mode) {
  const peer = await gated.start();
  const app = await start(peer, mode);
  const load = loadAverage();
  console.log(`\n== ${modeLabel(mode)}, real window under Xvfb; load average before: ${load}`);
  try {
    const paced = [], fast = [], idles = [];
    if (process.env.BENCH_CSS) await app.driver.executeScript('document.styleSheets[0].insertRule(arguments[0], document.styleSheets[0].cssRules.length)', process.env.BENCH_CSS);
    for (let i = 0; i < RUNS; i++) {
      idles.push(await idleGaps(app.driver));
      if (ONLY !== 'fast') paced.push(await paintBench(app.driver, peer, PACED_RATE));
      if (ONLY !== 'paced') fast.push(await paintBench(app.driver, peer, 0));
    }
    const p = paced.length ? printPaint(`paced: ${PACED_RATE} chunks per second`, paced, idles) : null;
    const f = fast.length ? printPaint('as fast as the server can send', fast, idles) : null;
    const concurrent = mode === MODES[0] && !ONLY ? await concurrentBench(app.driver, peer) : null;
    record('stream', mode, { load, runs: RUNS, paced: p, fast: f, concurrent });
  } finally {
    await app.quit();
    await peer.close();
  }
}

(async () => {
  for (const mode of MODES) await benchMode(mode);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
