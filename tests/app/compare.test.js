'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const C = loadScripts(['lib/compare.js']).OrvixLib.compare;
const plain = (v) => JSON.parse(JSON.stringify(v));
const models = (...ids) => ids.map((id) => ({ id, label: 'L ' + id }));

// A sender whose answers the test drives by hand, one per model id.
function manualSender() {
  const runs = new Map();
  const stream = (model, prompt, { signal, onDelta }) => new Promise((resolve, reject) => {
    runs.set(model.id, { prompt, signal, onDelta, resolve, reject });
  });
  return { stream, runs };
}

test('arguments are checked in order before anything starts', () => {
  const ok = { prompt: 'Hỏi', models: models('a', 'b'), stream: () => Promise.resolve() };
  const cases = [
    [{ models: null }, 'Cần chọn từ 2 đến 4 model để so sánh.'],
    [{ models: models('a') }, 'Cần chọn từ 2 đến 4 model để so sánh.'],
    [{ models: models('a', 'b', 'c', 'd', 'e') }, 'Cần chọn từ 2 đến 4 model để so sánh.'],
    [{ models: [{ id: 'a' }, { id: '  ' }] }, 'Mỗi model cần có id là chuỗi không rỗng.'],
    [{ models: [{ id: 'a' }, { id: 5 }] }, 'Mỗi model cần có id là chuỗi không rỗng.'],
    [{ models: [{ id: 'a' }, null] }, 'Mỗi model cần có id là chuỗi không rỗng.'],
    [{ models: models('p::x', 'p::x') }, 'Model bị trùng: p::x'],
    [{ models: models('a', 'a'), prompt: '' }, 'Model bị trùng: a'],
    [{ prompt: '   ' }, 'Nội dung so sánh đang trống.'],
    [{ prompt: 42 }, 'Nội dung so sánh đang trống.'],
    [{ prompt: 'x'.repeat(100001) }, 'Nội dung quá dài (tối đa 100000 ký tự).'],
    [{ prompt: 'x'.repeat(100001), stream: null }, 'Nội dung quá dài (tối đa 100000 ký tự).'],
    [{ stream: 'no' }, 'Thiếu hàm gửi yêu cầu cho từng model.'],
  ];
  for (const [patch, want] of cases) {
    let called = 0;
    const args = Object.assign({}, ok, { stream: ok.stream }, patch);
    if (typeof args.stream === 'function') args.stream = () => { called++; return Promise.resolve(); };
    assert.throws(() => C.runCompare(args), { message: want }, want);
    assert.equal(called, 0);
  }
  assert.doesNotThrow(() => C.check(Object.assign({}, ok, { prompt: 'x'.repeat(100000) })));
  assert.deepEqual([C.MIN_MODELS, C.MAX_MODELS, C.MAX_PROMPT], [2, 4, 100000]);
});

test('all models start at once; each column holds its own whole text; a failure stays in its column', async () => {
  const { stream, runs } = manualSender();
  const updates = [];
  const pending = C.runCompare({ prompt: 'Câu hỏi', models: models('a', 'b', 'c'), stream, onUpdate: (i, e) => updates.push([i, e]) });
  assert.deepEqual([...runs.keys()], ['a', 'b', 'c'], 'started without waiting for one another');
  assert.equal(runs.get('a').prompt, 'Câu hỏi');
  runs.get('a').onDelta('Xin');
  runs.get('b').onDelta('Chào');
  runs.get('a').onDelta('Xin chào');
  // An update hands a copy: changing it changes nothing in the runner.
  updates[0][1].label = 'đổi';
  runs.get('b').reject(new Error('HTTP 500: lỗi máy chủ'));
  await new Promise((r) => setTimeout(r, 0));
  runs.get('b').onDelta('muộn');
  runs.get('c').reject('văn bản lỗi');
  runs.get('a').resolve({ aborted: false });
  const out = await pending;
  assert.deepEqual(plain(out), [
    { id: 'a', label: 'L a', status: 'done', text: 'Xin chào', error: null },
    { id: 'b', label: 'L b', status: 'error', text: 'Chào', error: 'HTTP 500: lỗi máy chủ' },
    { id: 'c', label: 'L c', status: 'error', text: '', error: 'văn bản lỗi' },
  ]);
  const texts = updates.filter(([i]) => i === 0).map(([, e]) => [e.status, e.text]);
  assert.deepEqual(texts, [['running', 'Xin'], ['running', 'Xin chào'], ['done', 'Xin chào']]);
  assert.ok(!updates.some(([, e]) => e.text === 'muộn'), 'a settled column takes no more text');
});

test('a sender that throws at once fails only its own column; a label falls back to the id', async () => {
  const stream = (m, p, { onDelta }) => {
    if (m.id === 'bad') throw new Error('Model này không còn tồn tại. Hãy chọn lại.');
    onDelta('ok');
    return Promise.resolve();
  };
  const out = await C.runCompare({ prompt: 'x', models: [{ id: 'bad' }, { id: 'good', label: '' }], stream });
  assert.deepEqual(plain(out).map((e) => [e.label, e.status, e.text, e.error]), [
    ['bad', 'error', '', 'Model này không còn tồn tại. Hãy chọn lại.'],
    ['good', 'done', 'ok', null],
  ]);
});

test('stopping resolves at once; what the senders report later changes nothing', async () => {
  const { stream, runs } = manualSender();
  const controller = new AbortController();
  const pending = C.runCompare({ prompt: 'x', models: models('a', 'b'), stream, signal: controller.signal });
  runs.get('a').onDelta('một phần');
  runs.get('b').resolve();
  await new Promise((r) => setTimeout(r, 0));
  controller.abort();
  const out = await pending;
  assert.deepEqual(plain(out).map((e) => [e.status, e.text]), [['aborted', 'một phần'], ['done', '']]);
  runs.get('a').onDelta('sau khi dừng');
  runs.get('a').reject(new Error('aborted'));
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(out[0].text, 'một phần');
  assert.ok(runs.get('a').signal === controller.signal, 'each sender gets the signal to cancel its request');
});

test('a signal that already fired marks every model stopped and sends nothing', async () => {
  let called = 0;
  const controller = new AbortController();
  controller.abort();
  const out = await C.runCompare({ prompt: 'x', models: models('a', 'b'), stream: () => { called++; }, signal: controller.signal });
  assert.deepEqual(plain(out).map((e) => e.status), ['aborted', 'aborted']);
  assert.equal(called, 0);
});

test('a rejection after the signal fired reads as stopped, not as an error', async () => {
  const controller = new AbortController();
  const stream = (m, p, { signal }) => new Promise((resolve, reject) => {
    signal.addEventListener('abort', () => reject(new Error('Đã hủy')));
  });
  const pending = C.runCompare({ prompt: 'x', models: models('a', 'b'), stream, signal: controller.signal });
  controller.abort();
  const out = await pending;
  assert.deepEqual(plain(out).map((e) => [e.status, e.error]), [['aborted', null], ['aborted', null]]);
});
