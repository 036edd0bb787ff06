'use strict';
// The comparison panel: its rules as plain functions, and the panel itself
// on a bare page with a hand-driven sender and a manual animation frame.
// Focus order and the window's own keys are checked in the real window (e2e).
const test = require('node:test');
const assert = require('node:assert/strict');
const { Window } = require('happy-dom');
const { loadScripts } = require('./support/load.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const U = loadScripts(['lib/compare.js', 'lib/compare-ui.js']).OrvixLib.compareUI;

const prov = (name) => ({ id: 'p-' + name, name });
const model = (provider, id) => ({ ref: provider.id + '::' + id, id, provider });
const A = prov('Alpha');
const B = prov('Beta');
const AVAILABLE = [model(A, 'm1'), model(A, 'm2'), model(B, 'm1'), model(B, 'm3'), model(B, 'm4')];
const refs = AVAILABLE.map((m) => m.ref);

test('labels', () => {
  assert.deepEqual(['idle', 'running', 'done', 'error', 'aborted', 'other', undefined].map(U.statusLabel),
    ['Chưa chạy', 'Đang trả lời…', 'Xong', 'Lỗi', 'Đã dừng', 'Chưa chạy', 'Chưa chạy']);
  assert.equal(U.labelOf(AVAILABLE[2]), 'Beta · m1');
  assert.equal(U.labelOf({ ref: 'x::y', id: 'y', provider: { name: '' } }), 'Nhà cung cấp · y');
  assert.equal(U.labelOf({ ref: 'x::y', id: 'y' }), 'Nhà cung cấp · y');
});

test('choosing models keeps the order of choice, no duplicates, at most the maximum', () => {
  let s = [];
  for (const r of [refs[3], refs[0], refs[1], refs[2], refs[4]]) s = U.toggleModel(s, r);
  assert.deepEqual(s, [refs[3], refs[0], refs[1], refs[2]], 'a fifth is not added');
  s = U.toggleModel(s, refs[0]);
  assert.deepEqual(s, [refs[3], refs[1], refs[2]]);
  assert.deepEqual(U.toggleModel([refs[0]], refs[1], 1), [refs[0]]);
  const before = [refs[0]];
  U.toggleModel(before, refs[1]);
  assert.deepEqual(before, [refs[0]], 'the argument is left alone');
});

test('default selection: the current model first, then list order, two of them', () => {
  assert.deepEqual(plain(U.defaultSelection(AVAILABLE, refs[3])), [refs[3], refs[0]]);
  assert.deepEqual(plain(U.defaultSelection(AVAILABLE, 'gone::x')), [refs[0], refs[1]]);
  assert.deepEqual(plain(U.defaultSelection([AVAILABLE[4]], refs[4])), [refs[4]]);
  assert.deepEqual(plain(U.defaultSelection([], '')), []);
});

test('run checks, in order, never throwing', () => {
  const cases = [
    [{ selected: [refs[0]], prompt: 'x' }, 'Chọn ít nhất 2 model để so sánh.'],
    [{ selected: refs, prompt: '' }, 'Chọn tối đa 4 model để so sánh.'],
    [{ selected: [refs[0], refs[0]], prompt: '' }, 'Model bị chọn trùng.'],
    [{ selected: [refs[0], 'gone::x'], prompt: '' }, 'Có model đã bị tắt hoặc xóa. Hãy chọn lại.'],
    [{ selected: [refs[0], refs[1]], prompt: ' \n ' }, 'Nhập nội dung cần so sánh.'],
    [{ selected: [refs[0], refs[1]], prompt: null }, 'Nhập nội dung cần so sánh.'],
    [{ selected: null, prompt: 'x' }, 'Chọn ít nhất 2 model để so sánh.'],
  ];
  for (const [args, error] of cases) {
    assert.deepEqual(plain(U.validateRun(Object.assign({ available: AVAILABLE }, args))), { ok: false, error }, error);
  }
  assert.deepEqual(plain(U.validateRun({ selected: [refs[0], refs[1]], available: AVAILABLE, prompt: 'x' })), { ok: true, error: '' });
  assert.deepEqual(plain(U.validateRun()), { ok: false, error: 'Chọn ít nhất 2 model để so sánh.' });
});

test('columns: made from the selection, merged by index, finished from the results', () => {
  const models = U.toCompareModels(AVAILABLE, [refs[2], 'gone::x']);
  assert.deepEqual(plain(models), [{ id: refs[2], label: 'Beta · m1' }, { id: 'gone::x', label: 'gone::x' }]);
  const cols = U.createColumns(models, 'running');
  assert.deepEqual(plain(cols).map((c) => [c.status, c.text, c.error]), [['running', '', null], ['running', '', null]]);
  assert.equal(U.createColumns(models)[0].status, 'idle');

  const merged = U.mergeUpdate(cols, 1, { text: 'abc', status: '', label: '', error: undefined });
  assert.notEqual(merged, cols);
  assert.deepEqual(plain(merged[1]), { id: 'gone::x', label: 'gone::x', status: 'running', text: 'abc', error: null });
  assert.equal(cols[1].text, '', 'the old list is left alone');
  assert.equal(U.mergeUpdate(merged, 1, { status: 'error', error: 'hỏng' })[1].text, 'abc', 'no text keeps the old one');
  assert.equal(U.mergeUpdate(merged, 5, { text: 'x' }), merged);
  assert.equal(U.mergeUpdate(merged, 0, null), merged);

  const done = U.finishColumns(merged, [{ status: 'done', text: 'xong' }, { status: 'error', text: 'abc', error: 'Lỗi máy' }]);
  assert.deepEqual(plain(done).map((c) => [c.status, c.text, c.error]), [['done', 'xong', null], ['error', 'abc', 'Lỗi máy']]);
});

// A bare page with the panel's scripts, a manual animation frame and a
// sender the test drives.
function panelPage({ models = AVAILABLE, currentRef = refs[0] } = {}) {
  const win = new Window({ url: 'orvix://app/index.html', width: 1100, height: 760 });
  win.document.write('<!DOCTYPE html><html><body><button id="title-button">Tiêu đề</button></body></html>');
  const frames = [];
  win.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
  win.cancelAnimationFrame = (id) => { frames[id - 1] = null; };
  loadScripts(['lib/icons.js', 'lib/compare.js', 'lib/compare-ui.js'], {
    window: win, self: win, document: win.document, requestAnimationFrame: win.requestAnimationFrame,
    cancelAnimationFrame: win.cancelAnimationFrame, AbortController: win.AbortController,
  });
  const runs = [];
  const stream = (m, prompt, { signal, onDelta }) => new Promise((resolve, reject) => {
    const run = { model: m, prompt, signal, onDelta, resolve, reject, aborted: false };
    signal.addEventListener('abort', () => { run.aborted = true; });
    runs.push(run);
  });
  const returnFocus = win.document.getElementById('title-button');
  const handle = win.OrvixLib.compareUI.open({ models, currentRef, stream, returnFocus });
  const $ = (s) => win.document.querySelector(s);
  const $$ = (s) => Array.from(win.document.querySelectorAll(s));
  const flushFrames = () => {
    const due = frames.splice(0).filter(Boolean);
    for (const fn of due) fn(0);
    return due.length;
  };
  const tick = () => new Promise((r) => setTimeout(r, 0));
  const type = (text) => {
    $('.compare-input').value = text;
  };
  return { win, $, $$, runs, handle, returnFocus, flushFrames, tick, type };
}

test('the panel opens with the default selection and the focus on the first box', () => {
  const p = panelPage({ currentRef: refs[2] });
  const boxes = p.$$('.compare-model input');
  assert.deepEqual(boxes.map((b) => b.checked), [true, false, true, false, false]);
  assert.equal(p.win.document.activeElement, boxes[0]);
  assert.equal(p.$('.compare-hint').textContent, 'Đã chọn 2/4 model.');
  const panel = p.$('.compare-overlay > .compare-panel');
  assert.equal(panel.getAttribute('role'), 'dialog');
  assert.equal(panel.getAttribute('aria-modal'), 'true');
  assert.equal(p.win.document.getElementById(panel.getAttribute('aria-labelledby')).textContent, 'So sánh model');
  assert.equal(p.$('.compare-close').getAttribute('aria-label'), 'Đóng so sánh');
  assert.equal(p.$('.compare-close').title, 'Đóng (Esc)');
  assert.equal(p.$('.compare-input').getAttribute('aria-label'), 'Nội dung so sánh');
  assert.equal(p.$('.compare-run').textContent, 'Chạy so sánh');
  assert.equal(p.$('.compare-error').hidden, true);
});

test('four ticked disable the fifth box and the hint says so', () => {
  const p = panelPage();
  const boxes = p.$$('.compare-model input');
  for (const i of [2, 3]) {
    boxes[i].checked = true;
    boxes[i].dispatchEvent(new p.win.Event('change'));
  }
  assert.deepEqual(boxes.map((b) => b.disabled), [false, false, false, false, true]);
  assert.equal(p.$('.compare-hint').textContent, 'Đã chọn 4/4 model. Bỏ chọn một model để thêm model khác.');
});

test('with one model: ticked, and the run answers that two are needed; with none the run is disabled', () => {
  const one = panelPage({ models: [AVAILABLE[0]], currentRef: '' });
  assert.equal(one.$('.compare-model input').checked, true);
  one.type('Hỏi');
  one.$('.compare-run').click();
  assert.equal(one.$('.compare-error').textContent, 'Chọn ít nhất 2 model để so sánh.');
  assert.equal(one.$('.compare-error').hidden, false);
  assert.equal(one.runs.length, 0);

  const none = panelPage({ models: [] });
  assert.equal(none.$('.compare-run').disabled, true);
  assert.equal(none.$('.compare-empty').textContent, 'Chưa có model. Thêm nhà cung cấp hoặc model thủ công trong Cài đặt.');
  assert.equal(none.win.document.activeElement, none.$('.compare-input'));
});

test('a prompt of 100,001 characters is refused and nothing is sent; the columns stay', () => {
  const p = panelPage();
  p.type('x'.repeat(100001));
  p.$('.compare-run').click();
  assert.equal(p.$('.compare-error').textContent, 'Nội dung quá dài (tối đa 100000 ký tự).');
  assert.equal(p.runs.length, 0);
  assert.equal(p.$$('.compare-col').length, 0);
});

test('a run: one column per model, repainted at most once per frame, errors on their own, then idle', async () => {
  const p = panelPage({ currentRef: refs[3] });
  p.type('  Câu hỏi  ');
  p.$('.compare-input').dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
  assert.equal(p.runs.length, 2);
  assert.equal(p.runs[0].prompt, '  Câu hỏi  ', 'sent as it stands');
  assert.deepEqual(p.runs.map((r) => r.model.id), [refs[3], refs[0]]);
  assert.equal(p.$('.compare-run').textContent, 'Dừng');
  assert.equal(p.$('.compare-input').disabled, true);
  assert.ok(p.$$('.compare-model input').every((b) => b.disabled));
  const cols = p.$$('.compare-col');
  assert.deepEqual(cols.map((c) => c.getAttribute('aria-label')), ['Beta · m3', 'Alpha · m1']);
  assert.deepEqual(cols.map((c) => c.querySelector('.compare-status').textContent), ['Đang trả lời…', 'Đang trả lời…']);

  // Many pieces between two frames: one repaint, the whole text, once.
  let fills = 0;
  const text = cols[0].querySelector('.compare-col-text');
  const observer = new p.win.MutationObserver((records) => { fills += records.length; });
  observer.observe(text, { childList: true, characterData: true, subtree: true });
  for (const piece of ['Một', 'Một hai', 'Một hai ba']) p.runs[0].onDelta(piece);
  p.runs[1].onDelta('Khác');
  assert.equal(text.textContent, '', 'nothing painted before the frame');
  assert.equal(p.flushFrames(), 1, 'one frame for both columns');
  await p.tick();
  assert.equal(text.textContent, 'Một hai ba');
  assert.equal(fills, 1);
  p.runs[0].onDelta('Một hai ba bốn');
  p.flushFrames();
  assert.equal(text.textContent, 'Một hai ba bốn', 'appended, never repeated');
  assert.equal(p.flushFrames(), 0, 'no frame asked for without news');

  p.runs[1].reject(new Error('HTTP 500 [đã ẩn]'));
  await p.tick();
  p.flushFrames();
  assert.equal(cols[1].querySelector('.compare-status').textContent, 'Lỗi');
  assert.ok(cols[1].classList.contains('is-error'));
  assert.equal(p.$('.compare-run').textContent, 'Dừng', 'the other model goes on');
  p.runs[0].resolve({});
  await p.tick();
  await p.tick();
  const after = p.$$('.compare-col');
  assert.deepEqual(after.map((c) => c.querySelector('.compare-status').textContent), ['Xong', 'Lỗi']);
  assert.deepEqual(after.map((c) => c.querySelector('.compare-col-error').textContent), ['', 'HTTP 500 [đã ẩn]']);
  assert.equal(after[0].querySelector('.compare-col-text').textContent, 'Một hai ba bốn');
  assert.equal(p.$('.compare-run').textContent, 'Chạy so sánh');
  assert.equal(p.$('.compare-input').disabled, false);
});

test('the run button stops; closing stops a run, removes the panel and gives the focus back', async () => {
  const p = panelPage();
  p.type('Hỏi');
  p.$('.compare-run').click();
  p.runs[0].onDelta('nửa');
  p.$('.compare-run').click();
  await p.tick();
  assert.ok(p.runs.every((r) => r.aborted));
  assert.deepEqual(p.$$('.compare-status').map((s) => s.textContent), ['Đã dừng', 'Đã dừng']);
  assert.equal(p.$$('.compare-col-text')[0].textContent, 'nửa');

  p.$('.compare-run').click();
  assert.equal(p.runs.length, 4);
  p.$('.compare-panel').dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.ok(p.runs.slice(2).every((r) => r.aborted), 'closing stops the run');
  assert.equal(p.$('.compare-overlay'), null);
  assert.equal(p.win.document.activeElement, p.returnFocus);
  assert.equal(p.handle.isOpen(), false);
});

test('a press on the dimmed area closes; a press inside does not', () => {
  const p = panelPage();
  p.$('.compare-panel').dispatchEvent(new p.win.MouseEvent('mousedown', { bubbles: true }));
  assert.ok(p.$('.compare-overlay'));
  p.$('.compare-overlay').dispatchEvent(new p.win.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(p.$('.compare-overlay'), null);
});

test('Tab and Shift+Tab stay inside the panel', () => {
  const p = panelPage();
  const tab = (shiftKey) => p.win.document.activeElement.dispatchEvent(
    new p.win.KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));
  const items = p.$$('.compare-panel button:not(:disabled), .compare-panel input:not(:disabled), .compare-panel textarea:not(:disabled)');
  items[items.length - 1].focus();
  assert.equal(tab(false), false, 'the last item wraps');
  assert.equal(p.win.document.activeElement, items[0]);
  assert.equal(tab(true), false, 'the first item wraps back');
  assert.equal(p.win.document.activeElement, items[items.length - 1]);
});
