'use strict';
// Page text and search-result figures: page text of an ordinary page and of
// unclosed tags, and parseSearch of a large result page, at 0.5, 1 and 2 MiB.
// Time per MiB should stay flat as the size grows (linear scans).
// Then the same 2 MiB pages in the real window, read in the page and in a
// worker as the bridge reads them: the longest time the page's thread is held
// (the longest gap between turns of its event loop) and the time to the
// answer, compositing off and WebKit's default (BENCH_MODES picks). Runs
// itself inside a private display and session bus. Figures only.
// Run: node bench/web-text.bench.js
require('./support/figures').insideDisplay(__filename);
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts } = require('../tests/app/support/load.js');
const { median, loadAverage, modeLabel, compositingEnv } = require('./support/figures');

const W = loadScripts(['web-text.js'], { URL, URLSearchParams }).OrvixLib.webText;
const MiB = 1024 * 1024;
const SIZES = [0.5, 1, 2];

function fill(unit, bytes) {
  const n = Math.ceil(bytes / Buffer.byteLength(unit));
  return unit.repeat(n);
}

const ARTICLE = `<section><h2 id="x">Phở &amp; bún chả</h2>
<p>Phở là một món ăn truyền thống của Việt Nam, gồm <b>bánh phở</b>, nước dùng và thịt bò.
Xem <a href="https://vi.wikipedia.org/wiki/Ph%E1%BB%9F">Wikipedia</a> hoặc <a href="/noi-bo">trang nội bộ</a>.</p>
<ul><li>Hành lá</li><li>Rau thơm &nbsp; &#x1F600;</li></ul>
<table><tr><th>Món</th><td>Giá</td></tr></table>
<script>var x = "<p>không</p>";</script><style>p { color: red }</style><!-- ghi chú -->
<nav><a href="/menu">Menu</a></nav><div class="note">Ghi chú <i>nghiêng</i><br>dòng mới</div></section>
`;
const UNCLOSED = '<script <style <a href="x" <h2 <p <li <div class="result__snippet" <!-- <title <meta property="og:title" ';
const RESULTS = fs.readFileSync(path.join(__dirname, '..', 'tests', 'app', 'fixtures', 'search', 'results.html'), 'utf8');
const RESULT_UNIT = RESULTS.slice(RESULTS.indexOf('<div class="result '), RESULTS.lastIndexOf('</div>\n</body>'));

function measure(fn, input) {
  const runs = [];
  for (let i = 0; i < 7; i++) {
    const start = process.hrtime.bigint();
    fn(input);
    runs.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  runs.sort((a, b) => a - b);
  return runs[3];
}

function row(label, fn, make) {
  const cells = SIZES.map((mib) => {
    const input = make(mib * MiB);
    const ms = measure(fn, input);
    return `${mib} MiB ${ms.toFixed(1).padStart(7)} ms (${(ms / (Buffer.byteLength(input) / MiB)).toFixed(1).padStart(6)} ms/MiB)`;
  });
  console.log(label.padEnd(38) + cells.join('   '));
}

const ARTICLE_PAGE = (b) => '<html><head><title>Phở</title></head><body><main>' + fill(ARTICLE, b) + '</main></body></html>';
const RESULT_PAGE = (b) => '<html><body><div id="links">' + fill(RESULT_UNIT, b) + '</div></body></html>';

function nodeFigures() {
  console.log('median of 7 runs; time per MiB should not grow with the size');
  row('page text, ordinary page', (s) => W.readPage('text/html', s), ARTICLE_PAGE);
  row('page text, unclosed tags', (s) => W.readPage('text/html', s), (b) => fill(UNCLOSED, b));
  row('page text, only "<"', (s) => W.readPage('text/html', s), (b) => '<'.repeat(b));
  row('parseSearch, large result page', W.parseSearch, RESULT_PAGE);
  row('parseSearch, unclosed result tags', W.parseSearch, (b) => '<a class="result__a" href="https://a.example/">A</a>' + fill('<div class="result__snippet">', b));
}

// In the page: the call run RUNS times in the page and RUNS times in a worker
// started for it, each time watched by a message loop that records the
// longest gap between its turns.
const WINDOW_RUNS = 5;
const IN_WINDOW = `const [call, type, body, runs, done] = arguments;
  const args = call === 'readPage' ? [type, body] : [body];
  const watch = () => {
    const channel = new MessageChannel();
    let on = true;
    let last = performance.now();
    let longest = 0;
    channel.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (on) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    return () => { on = false; return longest; };
  };
  const settle = () => new Promise((r) => setTimeout(r, 50));
  let post = NaN;
  const inPage = () => Promise.resolve(OrvixLib.webText[call](...args));
  const apart = () => new Promise((resolve, reject) => {
    const worker = new Worker('web-text.js');
    worker.onmessage = (event) => { worker.terminate(); resolve(event.data.value); };
    worker.onerror = (event) => { worker.terminate(); reject(String(event.message)); };
    const t0 = performance.now();
    worker.postMessage({ call, args });
    post = performance.now() - t0;
  });
  (async () => {
    const out = { page: [], worker: [] };
    for (let i = 0; i < runs; i++) {
      for (const [key, run] of [['page', inPage], ['worker', apart]]) {
        await settle();
        const stop = watch();
        await settle();
        const t0 = performance.now();
        await run();
        const total = performance.now() - t0;
        await settle();
        out[key].push({ held: stop(), total, post });
        post = NaN;
      }
    }
    done(out);
  })().catch((err) => done({ error: String(err) }));`;

async function windowFigures(mode) {
  const h = require('../tests/e2e/support/harness');
  const ms = (v) => v.toFixed(1).padStart(6) + ' ms';
  const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode) } });
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  console.log(`\n-- real window under Xvfb, ${modeLabel(mode)}; load average before: ${loadAverage()}`);
  console.log(`2 MiB, median of ${WINDOW_RUNS}; page thread held = longest gap between turns of its event loop`);
  try {
    await h.waitFor(() => driver.executeScript('return !!(window.orvix && window.OrvixLib && OrvixLib.webText)'), { message: 'page' });
    const cases = [
      ['page text, ordinary page', 'readPage', 'text/html', ARTICLE_PAGE(2 * MiB)],
      ['page text, unclosed tags', 'readPage', 'text/html', fill(UNCLOSED, 2 * MiB)],
      ['parseSearch, large result page', 'parseSearch', '', RESULT_PAGE(2 * MiB)],
    ];
    for (const [label, call, type, body] of cases) {
      const r = await driver.executeAsyncScript(IN_WINDOW, call, type, body, WINDOW_RUNS);
      if (r.error) throw new Error(label + ': ' + r.error);
      const fig = (list) => `held ${ms(median(list.map((x) => x.held)))}, answer ${ms(median(list.map((x) => x.total)))}`;
      console.log(label.padEnd(34) + 'in the page: ' + fig(r.page) + '   in a worker: ' + fig(r.worker)
        + ` (of which the page's copy of the text for the worker ${ms(median(r.worker.map((x) => x.post)))})`);
    }
  } finally {
    await app.quit();
  }
}

(async () => {
  nodeFigures();
  for (const mode of (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean)) await windowFigures(mode);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
