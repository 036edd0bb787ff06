'use strict';
// The bridge's file creation: format checks, the builds in a worker of their
// own with the library the format needs (the real worker script and bundles),
// and the call of files_write. The shell and the page's Worker are stood in;
// the real window is checked by tests/e2e/artifacts.test.js.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { workerClass } = require('./support/worker.js');

const LOAD_ERROR = 'Không nạp được thư viện tạo tệp.';
const DIED = 'Không tạo được tệp: trình tạo tệp dừng đột ngột.';
// Two sentences: this edition cannot make PDF or MP4 yet; the suggestion.
const REFUSED = /^[^.]*PDF[^.]*MP4[^.]*\. Hãy chọn docx hoặc pptx\.$/;
const FORMAT_ERROR = '"format" không hợp lệ. Dùng pptx, docx, xlsx, md, txt, csv, json, html...';

// The page with the bridge and the builders; its Worker runs the real worker
// script and the real bundles.
function page(how = () => 'run', { start = true } = {}) {
  const calls = [];
  const workers = [];
  const shell = {
    invoke(cmd, args) {
      calls.push([cmd, args]);
      if (cmd !== 'files_write') return Promise.reject('unknown command ' + cmd);
      if (args.name === 'full.txt') return Promise.reject('No space left on device');
      const format = args.name.slice(args.name.lastIndexOf('.') + 1);
      return Promise.resolve({ id: '0123456789abcdef', name: args.name, size: args.bytes.length, format, openable: format !== 'html' });
    },
    listen: () => Promise.resolve(() => {}),
  };
  const Worker = workerClass({ how, start, workers });
  const ctx = loadScripts(['bridge.js', 'lib/artifact-build.js'], {
    __ORVIX_SHELL__: shell, Worker, setTimeout, clearTimeout, TextEncoder, URL, URLSearchParams,
  });
  return { create: ctx.orvix.files.create, calls, workers };
}

test('formats: checked and refused before anything loads', async () => {
  const p = page();
  const cases = [
    [{ format: 'tar.gz', content: 'x' }, FORMAT_ERROR],
    [{ format: 'javascript', content: 'x' }, FORMAT_ERROR],
    [{ format: '.', content: 'x' }, FORMAT_ERROR],
    [{ format: 'ñ', content: 'x' }, FORMAT_ERROR],
    [{ format: 'pdf', content: 'x' }, REFUSED],
    [{ format: '.MP4', content: 'x' }, REFUSED],
    [{ format: 'md', content: ' ' }, 'Thiếu "content" (chuỗi, không rỗng).'],
  ];
  for (const [args, want] of cases) {
    await assert.rejects(p.create(args), (err) => {
      const text = typeof err === 'string' ? err : err.message;
      return typeof want === 'string' ? text === want : want.test(text);
    }, args.format);
  }
  assert.strictEqual(p.workers.length, 0);
  assert.deepStrictEqual(p.calls, []);
});

test('text formats are written at once under the cleaned name', async () => {
  const p = page();
  const cases = [
    [{ format: '.md', filename: 'Ghi chú.md', content: '# Chào' }, 'Ghi chú.md'],
    [{ format: 'markdown', filename: 'a', content: 'x' }, 'a.markdown'],
    [{ filename: 'không đuôi', content: 'x' }, 'không đuôi.txt'],
    [{ format: 'HTML', filename: 'trang.htm', content: '<p>x</p>' }, 'trang.html'],
  ];
  for (const [args, name] of cases) {
    const file = await p.create(args);
    assert.strictEqual(file.name, name);
    const [cmd, sent] = p.calls.at(-1);
    assert.strictEqual(cmd, 'files_write');
    assert.strictEqual(sent.name, name);
    assert.ok(Array.isArray(sent.bytes));
    assert.strictEqual(Buffer.from(sent.bytes).toString('utf8'), args.content);
  }
  assert.strictEqual(p.workers.length, 0, 'text needs no worker');
  await assert.rejects(p.create({ format: 'txt', content: 'x'.repeat(4000001) }), { message: 'Nội dung quá dài.' });
  const big = await p.create({ format: 'txt', content: 'ệ'.repeat(300000) });
  assert.strictEqual(big.size, 900000, 'a list made in slices holds every byte');
  assert.strictEqual(Buffer.from(p.calls.at(-1)[1].bytes).toString('utf8'), 'ệ'.repeat(300000));
});

test('each build loads its library in a worker of its own, which is ended', async () => {
  const p = page();
  const [a, b] = await Promise.all([
    p.create({ format: 'PPTX', filename: 'Trình bày', slides: [{ title: 'Một' }] }),
    p.create({ format: 'pptx', filename: 'Hai', slides: [{ title: 'Hai' }] }),
  ]);
  assert.deepStrictEqual([a.name, b.name], ['Trình bày.pptx', 'Hai.pptx']);
  await p.create({ format: 'docx', filename: 'Báo cáo', content: '# Báo cáo' });
  await p.create({ format: 'xlsx', filename: 'Bảng', sheets: [{ rows: [[1]] }] });
  assert.deepStrictEqual(p.workers.map((w) => [w.url, w.imported, w.terminated]), [
    ['lib/artifact-worker.js', ['lib/artifact-build.js', 'vendor/pptxgen.bundle.js'], true],
    ['lib/artifact-worker.js', ['lib/artifact-build.js', 'vendor/pptxgen.bundle.js'], true],
    ['lib/artifact-worker.js', ['lib/artifact-build.js', 'vendor/docx.iife.js'], true],
    ['lib/artifact-worker.js', ['lib/artifact-build.js', 'vendor/exceljs.min.js'], true],
  ]);
  const zip = p.calls.filter(([cmd]) => cmd === 'files_write').map(([, args]) => [args.bytes[0], args.bytes[1]]);
  assert.deepStrictEqual(zip, Array(4).fill([0x50, 0x4b]));
});

test('a failed load, or one that defines nothing, is tried again on the next call', async () => {
  for (const failure of ['error', 'empty']) {
    let mode = failure;
    const p = page((rel) => (rel.startsWith('vendor/') ? mode : 'run'));
    await assert.rejects(p.create({ format: 'xlsx', sheets: [{ rows: [[1]] }] }), (err) => err === LOAD_ERROR);
    await assert.rejects(p.create({ format: 'xlsx', sheets: [{ rows: [[1]] }] }), (err) => err === LOAD_ERROR);
    mode = 'run';
    const file = await p.create({ format: 'xlsx', filename: 'Bảng', sheets: [{ rows: [[1]] }] });
    assert.strictEqual(file.name, 'Bảng.xlsx');
    assert.deepStrictEqual(p.workers.map((w) => w.terminated), [true, true, true], failure);
    assert.strictEqual(p.calls.length, 1, 'nothing is written before the library is there');
  }
  const broken = page((rel) => (rel === 'lib/artifact-build.js' ? 'error' : 'run'));
  await assert.rejects(broken.create({ format: 'docx', content: 'x' }), (err) => err === LOAD_ERROR);
  const none = page(undefined, { start: false });
  await assert.rejects(none.create({ format: 'docx', content: 'x' }), (err) => err === LOAD_ERROR);
});

test('a worker that dies while building says the file was not made, not that a library failed', async () => {
  let mode = 'die';
  const p = page((rel) => (rel === 'vendor/exceljs.min.js' ? mode : 'run'));
  await assert.rejects(p.create({ format: 'xlsx', sheets: [{ rows: [[1]] }] }), (err) => err === DIED);
  assert.strictEqual(p.workers[0].terminated, true);
  assert.deepStrictEqual(p.calls, [], 'nothing is written');
  mode = 'run';
  assert.strictEqual((await p.create({ format: 'xlsx', filename: 'Bảng', sheets: [{ rows: [[1]] }] })).name, 'Bảng.xlsx');
  // A worker whose own script never loads is a load failure still.
  const missing = page((rel) => (rel === 'lib/artifact-worker.js' ? 'error' : 'run'));
  await assert.rejects(missing.create({ format: 'docx', content: 'x' }), (err) => err === LOAD_ERROR);
});

test('builder and storage errors reach the caller unchanged', async () => {
  const p = page();
  await assert.rejects(p.create({ format: 'pptx', content: 'x' }), { message: 'Thiếu "slides": mảng các { title, bullets?, text?, table?, notes? }.' });
  await assert.rejects(p.create({ format: 'xlsx', sheets: [null] }), { name: 'TypeError' });
  assert.deepStrictEqual(p.calls, []);
  await assert.rejects(p.create({ format: 'txt', filename: 'full', content: 'x' }), (err) => err === 'No space left on device');
});
