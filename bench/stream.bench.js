'use strict';
// Streaming an answer in the real window over the native relay.
//  1. A 3,000-line mixed markdown answer in 20,000 chunks, sent as fast as the
//     loopback server can, then paced (40 chunks every 20 ms): text events and
//     the page's time handling them, paints against animation frames,
//     main-thread time of one paint (p50, p99) as the answer grows, and the
//     gaps between frames.
//  2. Five streams at once (the chat answer and four bridge streams): each
//     text checked exact, and the Stop latency from the click to the closed
//     connection at the server.
// Figures only. Runs itself inside a private display and session bus when
// started without one (bench/run.sh starts it with plain node).
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');
if (!process.env.ORVIX_BENCH_INNER) {
  const r = spawnSync(path.join(ROOT, 'tests/support/with-display.sh'),
    [path.join(ROOT, 'tests/support/session.sh'), process.execPath, __filename],
    { stdio: ['ignore', 'inherit', 'pipe'], env: Object.assign({}, process.env, { ORVIX_BENCH_INNER: '1' }) });
  // The display and bus print their own noise on stderr; show it only on failure.
  if (r.status !== 0) process.stderr.write(r.stderr || '');
  process.exit(r.status == null ? 1 : r.status);
}

const h = require('../tests/e2e/support/harness');
const gated = require('../tests/support/gated-peer.js');

const LINES = 3000;
const CHUNKS = 20000;
const STOP_RUNS = 5;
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

const pct = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (v) => (Number.isFinite(v) ? v.toFixed(2) + ' ms' : '-');

async function shown(driver) {
  await h.waitFor(async () => driver.executeScript(`return ['auth-view', 'app', 'fatal-view']
    .some((id) => !document.getElementById(id).hidden)`), { message: 'boot' });
}

async function start(peer) {
  const app = await h.startApp();
  const { driver } = app;
  await shown(driver);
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
  await shown(driver);
  return app;
}

async function send(driver, text) {
  await driver.executeScript(`const i = document.querySelector('#chat-input'); i.value = arguments[0];
    i.dispatchEvent(new Event('input', { bubbles: true })); document.querySelector('#send-button').click();`, text);
}
const idle = (driver) => h.waitFor(async () => driver.executeScript(`return document.querySelector('#send-button').title === 'Gửi (Enter)'`),
  { timeout: 300000, message: 'the answer to end' });

async function paintBench(driver, peer, paced) {
  await driver.executeScript('document.querySelector("#new-chat").click()');
  await sleep(300);
  const text = answerText();
  const parts = pieces(text, CHUNKS);
  await driver.executeScript(`
    const orig = window.requestAnimationFrame.bind(window);
    const b = window.__bench = { paints: [], frames: 0, gaps: [], on: true, last: 0 };
    (function count(t) {
      if (b.last) b.gaps.push([t - b.last, b.lines || 0, b.ended || false]);
      b.last = t;
      b.frames++;
      if (b.on) orig(count);
    })(performance.now());
    const stream = b.stream = window.orvix.stream;
    b.events = 0; b.eventMs = 0; b.maxEventMs = 0; b.lines = 1;
    window.orvix.stream = (req, onEvent) => stream(req, (ev) => {
      // Line feeds of the answer travel escaped inside the events' JSON.
      if (typeof ev.text === 'string') b.lines += (ev.text.match(/\\\\n/g) || []).length;
      const s = performance.now();
      onEvent(ev);
      const d = performance.now() - s;
      b.events++; b.eventMs += d; if (d > b.maxEventMs) b.maxEventMs = d;
    }).finally(() => { b.ended = true; });
    window.requestAnimationFrame = (fn) => orig((t) => {
      const s = performance.now();
      fn(t);
      b.paints.push([performance.now() - s, b.lines]);
    });`);
  const incoming = peer.next();
  await send(driver, 'Viết dài');
  const req = await incoming;
  peer.head(req);
  const t0 = Date.now();
  for (let i = 0; i < parts.length; i++) {
    if (!req.res.write(frame(parts[i]))) await new Promise((r) => req.res.once('drain', r));
    if (paced && i % 40 === 39) await sleep(20);
    else if (i % 50 === 0) await new Promise((r) => setImmediate(r));
  }
  req.res.end(DONE);
  const sentMs = Date.now() - t0;
  await idle(driver);
  const r = await driver.executeScript(`const b = window.__bench; b.on = false;
    const body = document.querySelector('#chat-messages > .message:last-child .message-body');
    window.orvix.stream = b.stream;
    return { paints: b.paints, frames: b.frames, gaps: b.gaps, events: b.events, eventMs: b.eventMs, maxEventMs: b.maxEventMs }`);
  const streamMs = Date.now() - t0;
  console.log(paced ? '-- paced: 40 chunks every 20 ms' : '-- as fast as the server can send');
  console.log(`answer: ${LINES} lines, ${text.length} characters in ${parts.length} chunks; server wrote it in ${sentMs} ms, answer done after ${streamMs} ms`);
  console.log(`text events: ${r.events}, page time handling them ${ms(r.eventMs)} (longest ${ms(r.maxEventMs)})`);
  console.log(`paints: ${r.paints.length} over ${r.frames} animation frames (${(r.paints.length / r.frames).toFixed(2)} paints per frame)`);
  for (const [label, lo, hi] of [['~300 lines', 200, 400], ['~1000 lines', 800, 1200], ['~3000 lines', 2600, Infinity]]) {
    const d = r.paints.filter(([, lines]) => lines > lo && lines <= hi).map(([x]) => x);
    console.log(`paint time at ${label.padEnd(11)}: p50 ${ms(pct(d, 50))}, p99 ${ms(pct(d, 99))} (${d.length} paints)`);
  }
  const gaps = r.gaps.slice(1).map(([g]) => g);
  console.log(`frame gaps while streaming: p50 ${ms(pct(gaps, 50))}, p99 ${ms(pct(gaps, 99))}, longest ${ms(Math.max(...gaps))}`);
  const worst = r.gaps.slice(1).sort((a, b) => b[0] - a[0]).slice(0, 3)
    .map(([g, lines, ended]) => `${ms(g)} at ${ended ? 'the end' : '~' + lines + ' lines'}`);
  console.log(`longest frame gaps: ${worst.join(', ')}`);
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
}

(async () => {
  const peer = await gated.start();
  const app = await start(peer);
  console.log('(real window under Xvfb, WEBKIT_DISABLE_COMPOSITING_MODE=' + (process.env.WEBKIT_DISABLE_COMPOSITING_MODE || '1') + ')');
  try {
    await paintBench(app.driver, peer, false);
    await paintBench(app.driver, peer, true);
    await concurrentBench(app.driver, peer);
  } finally {
    await app.quit();
    await peer.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
