'use strict';
// The bridge's web reading: the downloaded page is read in a worker running
// web-text.js itself, with the same result as reading it in the page; where no
// worker starts, or its script does not load, the page reads it. The shell
// and the page's Worker are stood in; the real window's worker is checked by
// tests/e2e/memory.test.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts } = require('./support/load.js');
const { workerClass } = require('./support/worker.js');

const fixture = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', 'search', name), 'utf8');
const plain = (v) => JSON.parse(JSON.stringify(v));
const LIMITED = 'Công cụ tìm kiếm đang giới hạn yêu cầu tạm thời. Hãy thử lại sau.';

// pages: url -> { type, body } that web_download answers.
function page(pages, options = {}) {
  const workers = [];
  const shell = {
    invoke(cmd, args) {
      if (cmd !== 'web_download') return Promise.reject('unknown command ' + cmd);
      const url = new URL(args.url);
      const key = url.hostname === 'html.duckduckgo.com' ? 'search:' + url.searchParams.get('q') : args.url;
      return pages[key] ? Promise.resolve(pages[key]) : Promise.reject('not found');
    },
    listen: () => Promise.resolve(() => {}),
  };
  const ctx = loadScripts(['bridge.js', 'web-text.js'], {
    __ORVIX_SHELL__: shell, Worker: workerClass(Object.assign({ workers }, options)), setTimeout, clearTimeout, URL, URLSearchParams,
  });
  return { web: ctx.orvix.web, W: ctx.OrvixLib.webText, workers };
}

const ARTICLE = '<html><head><title>Phở &amp; bún</title></head><body><nav>Menu</nav><h2>Phở</h2>'
  + '<p>Món <b>truyền thống</b> <a href="https://vi.wikipedia.org/wiki/Ph%E1%BB%9F">Wikipedia</a></p>'
  + '<script>var x = "<p>không</p>"</script>'.repeat(3) + '<p>' + 'Nước dùng. '.repeat(5000) + '</p></body></html>';
const PAGES = {
  'https://a.example/bai': { type: 'text/html; charset=utf-8', body: ARTICLE },
  'https://a.example/ho': { type: 'text/html', body: '<script <style <a href="x" <h2 <p <li '.repeat(200) },
  'https://a.example/json': { type: 'application/json', body: '{"a":[1,2,{"b":"chữ"}]}' },
  'https://a.example/pdf': { type: 'application/pdf', body: '%PDF-1.7' },
  'search:phở': { type: 'text/html', body: fixture('results.html') },
  'search:trống': { type: 'text/html', body: fixture('empty.html') },
  'search:chặn': { type: 'text/html', body: fixture('blocked.html') },
};

// What each call gives: its value, or the text of its failure.
async function outcomes(web) {
  const out = [];
  const settle = (p) => p.then((v) => plain(v), (err) => ({ error: typeof err === 'string' ? err : err.message }));
  for (const url of ['https://a.example/bai', 'https://a.example/ho', 'https://a.example/json', 'https://a.example/pdf']) {
    out.push(await settle(web.fetch({ url })));
  }
  for (const query of ['phở', 'trống', 'chặn']) out.push(await settle(web.search({ query })));
  return out;
}

test('pages and results read in a worker equal those read in the page', async () => {
  const apart = page(PAGES);
  const got = await outcomes(apart.web);
  const W = apart.W;
  const read = (url) => Object.assign({ url }, plain(W.readPage(PAGES[url].type, PAGES[url].body)));
  assert.deepEqual(got.slice(0, 3), ['https://a.example/bai', 'https://a.example/ho', 'https://a.example/json'].map(read));
  assert.ok(got[0].text.includes('Nước dùng.') && got[0].title === 'Phở & bún');
  assert.throws(() => W.readPage('application/pdf', '%PDF-1.7'), { message: got[3].error });
  assert.deepEqual(got[4], { query: 'phở', results: plain(W.parseSearch(PAGES['search:phở'].body)) });
  assert.ok(got[4].results.length > 1);
  assert.deepEqual(got.slice(5), [{ query: 'trống', results: [] }, { error: LIMITED }]);
  // One worker per read, each of the page-text script and each ended; the
  // empty result pages ask a second time whether the engine refused.
  assert.deepEqual(apart.workers.map((w) => [w.url, w.terminated]), Array(9).fill(['web-text.js', true]));

  // Without workers, or with a worker script that does not load, the same.
  for (const options of [{ start: false }, { how: (rel) => (rel === 'web-text.js' ? 'error' : 'run') }]) {
    const inPage = page(PAGES, options);
    assert.deepEqual(await outcomes(inPage.web), got, JSON.stringify(options));
  }
});

test('the web members reject with Error objects for their own texts, with the download text as it came', async () => {
  const { web } = page(PAGES);
  const cases = [
    [() => web.search({ query: '   ' }), 'Thiếu từ khóa tìm kiếm.'],
    [() => web.search({ query: 5 }), 'Thiếu từ khóa tìm kiếm.'],
    [() => web.search(), 'Thiếu từ khóa tìm kiếm.'],
    [() => web.search({ query: 'chặn' }), LIMITED],
    [() => web.fetch({ url: '' }), 'Địa chỉ không hợp lệ.'],
    [() => web.fetch({ url: 'https://a.example/' + 'x'.repeat(2031) }), 'Địa chỉ không hợp lệ.'],
    [() => web.fetch({ url: 'không phải địa chỉ' }), 'Địa chỉ không hợp lệ.'],
    [() => web.fetch({ url: 'https://u:p@a.example/' }), 'Địa chỉ không được chứa tên đăng nhập.'],
    [() => web.fetch({ url: 'http://a.example/' }), 'Chỉ đọc được địa chỉ https://.'],
    [() => web.fetch({ url: 'https://a.example/pdf' }), 'Không đọc được loại nội dung "application/pdf". Chỉ đọc trang HTML và văn bản.'],
  ];
  for (const [call, text] of cases) {
    await assert.rejects(call(), (err) => Object.prototype.toString.call(err) === '[object Error]' && err.message === text, text);
  }
  await assert.rejects(web.fetch({ url: 'https://a.example/khong-co' }), (err) => err === 'not found');
});
