'use strict';
// Page text and search results: character references, titles, the text of a
// page, reading by content type, the search engine's result links and pages,
// and hostile markup that must neither hang nor lose text.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts } = require('./support/load.js');

const W = loadScripts(['web-text.js'], { URL, URLSearchParams }).OrvixLib.webText;
const fixture = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', 'search', name), 'utf8');
const ddg = (target) => '//duckduckgo.com/l/?uddg=' + encodeURIComponent(target) + '&amp;rut=x';
// Values made in the scripts' own context, compared as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('character references', () => {
  const cases = [
    ['&#x1F600;', '😀'], ['&#128512;', '😀'], ['&#X1f600;', '😀'],
    ['a&#0;b', 'ab'], ['a&#x110000;b', 'ab'], ['&#99999999999999999999;', ''],
    ['&copy;', '&copy;'], ['&AMP;', '&'], ['x&nbsp;y', 'x y'], ['&lt;b&gt; &quot;&apos;', '<b> "\''],
    ['&#xD800;', '\uD800'], ['& amp;', '& amp;'], ['&amp', '&amp'], ['&#x;', '&#x;'],
  ];
  for (const [input, out] of cases) assert.equal(W.decode(input), out, input);
});

test('page title', () => {
  const cases = [
    ['<TITLE lang="vi"> Trang  <b>chủ</b> &amp; tin </title >', 'Trang chủ & tin'],
    ['<title></title><meta property="og:title" content="Tiêu đề OG"><h1>H1</h1>', 'Tiêu đề OG'],
    ["<title> </title><meta name=x property='og:title' data-x content='Nháy đơn'>", 'Nháy đơn'],
    ['<meta content="Sai thứ tự" property="og:title"><h1>Tiêu đề <i>H1</i></h1>', 'Tiêu đề H1'],
    ['<h1></h1><h1>Thứ hai</h1>', ''],
    ['<p>Không có gì</p>', ''],
    ['<title>Không đóng', ''],
    ['<titles>X</titles><title>Y</title>', 'Y'],
  ];
  for (const [html, title] of cases) assert.equal(W.pageTitle(html), title, html);
});

test('page text', () => {
  const html = `<html><head><title>T</title><style>p{}</style></head><body>
    <!-- bình luận --><header>Đầu trang</header><nav>Menu</nav>
    <h2 class="x">Tiêu <b>đề</b> &amp; phụ</h2>
    <p>Một <a href="https://a.example/x">liên kết</a>, <a href='https://b.example/'>https://b.example/</a>,
       <a href="/tuong-doi">tương đối</a> và <a href="https://c.example/"><img src=x></a>.</p>
    <ul><li>một<li>hai</li></ul>
    <table><tr><th>A</th><td>B</td></tr></table>
    x<br>y<BR/>z &nbsp; &#x1F600;
    <script>var a = "<p>không</p>";</script><button>Bấm</button><footer>Chân</footer>
  </body></html>`;
  assert.equal(W.htmlToText(html),
    '## Tiêu đề & phụ\n\nMột liên kết (https://a.example/x) , https://b.example/ ,\ntương đối và .\n\n- một\n- hai\n\nA B\n\nx\ny\nz 😀');
  // An element whose closing tag never comes is not dropped; a closing tag
  // with more than white space in it does not close.
  assert.equal(W.htmlToText('<script>nửa chừng'), 'nửa chừng');
  assert.equal(W.htmlToText('<script>a</script x>b</SCRIPT >c'), 'c');
  // The attribute is href itself, not a longer name ending in it.
  assert.equal(W.htmlToText('<a xhref="https://evil.example/" href="https://good.example/">nhãn</a>'), 'nhãn (https://good.example/)');
  assert.equal(W.htmlToText('<p>a</p>\n\n\n\n<p>b</p>'), 'a\n\nb');
});

test('page text prefers a main or article of at least 200 characters', () => {
  const around = '<p>' + 'Ngoài. '.repeat(60) + '</p>';
  const short = 'x'.repeat(150);
  const long = 'y'.repeat(200);
  assert.ok(W.pageText(around + '<article>' + short + '</article>' + around).includes('Ngoài.'));
  assert.equal(W.pageText(around + '<article><p>' + long + '</p></article>' + around), long);
  assert.equal(W.pageText('<main>' + long + '</main><article>' + 'z'.repeat(300) + '</article>'), long);
  // The first one that is closed.
  assert.equal(W.pageText('<main>open ' + around + '<article>' + long + '</article>'), long);
});

test('reading by content type', () => {
  assert.deepEqual(plain(W.readPage('text/html; charset=utf-8', '<title>T</title><p>Nội dung</p>')), { title: 'T', text: 'T\nNội dung' });
  assert.deepEqual(plain(W.readPage('', '  <p>HTML</p>')), { title: '', text: 'HTML' });
  assert.deepEqual(plain(W.readPage(undefined, '  {"a":1}  ')), { title: '', text: '{"a":1}' });
  assert.deepEqual(plain(W.readPage('Application/LD+JSON', '{"@type":"x","n":[1]}')),
    { title: '', text: '{\n  "@type": "x",\n  "n": [\n    1\n  ]\n}' });
  assert.deepEqual(plain(W.readPage('application/json', '{bad')), { title: '', text: '{bad' });
  assert.deepEqual(plain(W.readPage('text/plain', '\n  chữ  \n')), { title: '', text: 'chữ' });
  assert.deepEqual(plain(W.readPage('application/rss+xml', '<rss/>')), { title: '', text: '<rss/>' });
  for (const type of ['application/pdf', 'image/png', 'application/octet-stream']) {
    assert.throws(() => W.readPage(type, '%PDF'),
      { message: 'Không đọc được loại nội dung "' + type + '". Chỉ đọc trang HTML và văn bản.' });
  }
  const note = '\n\n[… đã cắt bớt, trang dài hơn 40000 ký tự]';
  assert.equal(W.readPage('text/plain', 'a'.repeat(40000)).text, 'a'.repeat(40000));
  assert.equal(W.readPage('text/plain', 'a'.repeat(40001)).text, 'a'.repeat(40000) + note);
  assert.equal(W.readPage('text/html', '<p>' + 'b'.repeat(50000) + '</p>').text, 'b'.repeat(40000) + note);
});

test('result links', () => {
  const cases = [
    [ddg('https://example.com/a?b=1'), 'https://example.com/a?b=1'],
    ['https://html.duckduckgo.com/l/?uddg=' + encodeURIComponent('http://x.example/'), 'http://x.example/'],
    [ddg('javascript:alert(1)'), ''],
    [ddg('/relative'), ''],
    ['//duckduckgo.com/l/?rut=1', ''],
    ['https://site.example/p', 'https://site.example/p'],
    ['/local', 'https://duckduckgo.com/local'],
    ['javascript:alert(1)', ''],
    ['data:text/html,x', ''],
    ['http://[', ''],
    ['https://notduckduckgo.com/l/?uddg=https%3A%2F%2Fa.example', 'https://notduckduckgo.com/l/?uddg=https%3A%2F%2Fa.example'],
  ];
  for (const [raw, url] of cases) assert.equal(W.resultUrl(raw), url, raw);
});

test('search results of a result page', () => {
  const results = plain(W.parseSearch(fixture('results.html')));
  assert.equal(results.length, 8);
  assert.deepEqual(results.slice(0, 3), [
    { title: 'Phở – Wikipedia tiếng Việt', url: 'https://vi.wikipedia.org/wiki/Ph%E1%BB%9F',
      snippet: 'Phở là một món ăn truyền thống của Việt Nam.' },
    { title: 'Phở Hà Nội & phở Nam Định', url: 'https://example.com/pho-ha-noi', snippet: 'Cách nấu phở bò "chuẩn vị".' },
    { title: 'Công thức phở', url: 'http://plain-http.example/recipe', snippet: '' },
  ]);
  // The javascript: target and the repeated address are gone; the ninth and
  // tenth distinct results are dropped.
  assert.deepEqual(results.map((r) => r.url).slice(3), ['a', 'b', 'c', 'd', 'e'].map((x) => 'https://food.example/' + x));
  assert.ok(!results.some((r) => r.url.startsWith('javascript')));
  assert.equal(W.searchBlocked(fixture('results.html')), false);
  assert.deepEqual(plain(W.parseSearch(fixture('blocked.html'))), []);
  assert.equal(W.searchBlocked(fixture('blocked.html')), true);
  assert.deepEqual(plain(W.parseSearch(fixture('empty.html'))), []);
  assert.equal(W.searchBlocked(fixture('empty.html')), false);
  for (const page of ['unusual TRAFFIC from your network', 'solve the CAPTCHA']) assert.equal(W.searchBlocked(page), true);
});

test('search tokens', () => {
  const title = (url, text, cls = 'result__a') => `<a class="${cls}" href="${ddg(url)}">${text}</a>`;
  const snippet = (text, tag = 'div') => `<${tag} class='result__snippet'>${text}</${tag}>`;
  // A snippet after a dropped title does not attach to the result before it.
  assert.deepEqual(plain(W.parseSearch(title('https://a.example/', 'A') + title('javascript:x', 'J') + snippet('S'))),
    [{ title: 'A', url: 'https://a.example/', snippet: '' }]);
  // Only the first snippet counts; a title without text shows its address.
  assert.deepEqual(plain(W.parseSearch(title('https://a.example/', ' <b></b> ') + snippet('one', 'td') + snippet('two', 'span'))),
    [{ title: 'https://a.example/', url: 'https://a.example/', snippet: 'one' }]);
  // Class words, not parts of them.
  assert.deepEqual(plain(W.parseSearch(title('https://a.example/', 'A', 'result__ab') + snippet('S'))), []);
  // A result's text runs to the closing tag of its own name, not of a longer
  // one that begins the same.
  assert.deepEqual(plain(W.parseSearch(`<a class="result__a" href="${ddg('https://a.example/')}">Tiêu <abbr>đề</abbr> tiếp</A>`
    + '<p class="result__snippet">Đoạn <param>x</param> tiếp</p\n>')),
  [{ title: 'Tiêu đề tiếp', url: 'https://a.example/', snippet: 'Đoạn x tiếp' }]);
  // A snippet element without its closing tag has empty text.
  assert.deepEqual(plain(W.parseSearch(title('https://a.example/', 'A') + '<p class="result__snippet">open')),
    [{ title: 'A', url: 'https://a.example/', snippet: '' }]);
  // Nine distinct results: eight kept.
  const nine = Array.from({ length: 9 }, (_, i) => title('https://r.example/' + i, 'R' + i)).join('');
  assert.equal(W.parseSearch(nine).length, 8);
});

test('web addresses', () => {
  assert.equal(W.parseWebUrl(' https://A.example/a b').href, 'https://a.example/a%20b');
  assert.throws(() => W.parseWebUrl('not a url'), { message: 'Địa chỉ không hợp lệ.' });
  assert.throws(() => W.parseWebUrl('https://u:p@a.example/'), { message: 'Địa chỉ không được chứa tên đăng nhập.' });
  assert.throws(() => W.parseWebUrl('https://:p@a.example/'), { message: 'Địa chỉ không được chứa tên đăng nhập.' });
  assert.throws(() => W.parseWebUrl('http://a.example/'), { message: 'Chỉ đọc được địa chỉ https://.' });
  assert.equal(W.formatResults([{ title: 'A', url: 'https://a/', snippet: 's' }, { title: 'B', url: 'https://b/', snippet: '' }]),
    '1. A\n   https://a/\n   s\n2. B\n   https://b/');
  assert.equal(W.MAX_TEXT, 40000);
  assert.equal(W.MAX_RESULTS, 8);
});

// Markup built to make a backtracking scan quadratic: the answers must be
// right, and the suite's time limit catches a scan that is not linear.
test('hostile markup', () => {
  const n = 200000;
  const unclosed = '<script <style <a href="x" <h1 <p <li <div class="result__snippet" '.repeat(n / 60);
  assert.equal(typeof W.htmlToText(unclosed), 'string');
  assert.deepEqual(plain(W.parseSearch(unclosed)), []);
  assert.equal(W.pageTitle('<title>' + '<meta property="og:title" '.repeat(n / 25)), '');
  const lts = '<'.repeat(n) + 'chữ';
  assert.equal(W.htmlToText(lts), lts.replace(/</g, '&lt;').replace(/&lt;/g, '<'));
  assert.equal(W.htmlToText('<a href="https://x.example/">' + 'nhãn '.repeat(n / 5)), 'nhãn '.repeat(n / 5).trim());
  const nested = '<div class="result__snippet">'.repeat(n / 30) + 'x' + '</div>';
  assert.deepEqual(plain(W.parseSearch('<a class="result__a" href="https://a.example/">A</a>' + nested)),
    [{ title: 'A', url: 'https://a.example/', snippet: 'x' }]);
  const comments = '<!--'.repeat(n / 4);
  assert.equal(W.htmlToText(comments + 'a'), comments + 'a');
});
