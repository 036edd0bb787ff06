'use strict';
// Page text and search-result figures: page text of an ordinary page and of
// unclosed tags, and parseSearch of a large result page, at 0.5, 1 and 2 MiB.
// Time per MiB should stay flat as the size grows (linear scans).
// Run: node bench/web-text.bench.js
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts } = require('../tests/app/support/load.js');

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

console.log('median of 7 runs; time per MiB should not grow with the size');
row('page text, ordinary page', (s) => W.readPage('text/html', s), (b) => '<html><head><title>Phở</title></head><body><main>' + fill(ARTICLE, b) + '</main></body></html>');
row('page text, unclosed tags', (s) => W.readPage('text/html', s), (b) => fill(UNCLOSED, b));
row('page text, only "<"', (s) => W.readPage('text/html', s), (b) => '<'.repeat(b));
row('parseSearch, large result page', W.parseSearch, (b) => '<html><body><div id="links">' + fill(RESULT_UNIT, b) + '</div></body></html>');
row('parseSearch, unclosed result tags', W.parseSearch, (b) => '<a class="result__a" href="https://a.example/">A</a>' + fill('<div class="result__snippet">', b));
