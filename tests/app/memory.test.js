'use strict';
// The memory list's operations: cleaning, duplicates in any case, the full
// list, edits and deletions, all without changing the list they were given.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const M = loadScripts(['lib/memory.js']).OrvixLib.memory;
const plain = (v) => JSON.parse(JSON.stringify(v));
let n = 0;
const uid = (prefix) => prefix + '-' + (++n);

test('add', () => {
  const list = Object.freeze([]);
  const a = M.add(list, '  Tôi   thích\n phở  ', { uid, now: 5 });
  assert.equal(a.created, true);
  assert.deepEqual(plain(a.item), { id: 'mem-1', text: 'Tôi thích phở', createdAt: 5, updatedAt: 5 });
  assert.deepEqual(plain(a.list), [plain(a.item)]);
  // The same text in capitals is the fact already stored.
  const again = M.add(Object.freeze(a.list.slice()), 'TÔI THÍCH PHỞ', { uid, now: 9 });
  assert.equal(again.created, false);
  assert.equal(again.item, a.item);
  assert.equal(again.list.length, 1);
  assert.equal(M.add([], 'x'.repeat(600), { uid }).item.text.length, 500);
  assert.throws(() => M.add([], ' \n ', { uid }), { message: 'Nội dung ghi nhớ đang trống.' });
  assert.ok(Math.abs(M.add([], 'giờ', { uid }).item.createdAt - Date.now()) < 5000);
});

test('a full list refuses new facts but still finds a known one', () => {
  const full = Array.from({ length: 300 }, (_, i) => ({ id: 'mem-' + i, text: 'Sự thật ' + i, createdAt: 1, updatedAt: 1 }));
  assert.throws(() => M.add(full, 'mới', { uid }), { message: 'Bộ nhớ đã đầy (300 mục). Hãy xóa bớt trong Cài đặt → Bộ nhớ.' });
  const known = M.add(full, 'SỰ THẬT 7', { uid });
  assert.equal(known.created, false);
  assert.equal(known.item.id, 'mem-7');
  assert.equal(M.add(full.slice(1), 'mới', { uid }).list.length, 300);
});

test('a stored list is held to the cap: the newest facts, in the list\'s order', () => {
  const fact = (i, updatedAt) => ({ id: 'mem-' + i, text: 'Sự thật ' + i, createdAt: 1, updatedAt });
  // 400 valid facts whose times run down, then up: the newest 300 are the
  // last 200 and the first 100.
  const many = Array.from({ length: 400 }, (_, i) => fact(i, i < 200 ? 1000 - i : 1000 + i));
  const damaged = Object.freeze([null, { id: '', text: 'x' }, ...many, { id: 'mem-blank', text: '  ' }]);
  const kept = M.loaded(damaged);
  assert.equal(kept.length, 300);
  assert.deepEqual(kept.map((m) => m.id), [...many.slice(0, 100), ...many.slice(200)].map((m) => m.id));
  // Equal times keep the list's order; a missing time counts as 0.
  const tied = Array.from({ length: 302 }, (_, i) => fact(i, i === 0 ? undefined : 5));
  assert.deepEqual(M.loaded(tied).map((m) => m.id), tied.slice(1, 301).map((m) => m.id));
  // Within the cap only invalid facts go.
  assert.deepEqual(M.loaded([null, fact(1, 1), { id: 'x' }]).map((m) => m.id), ['mem-1']);
  assert.deepEqual(plain(M.loaded('nothing')), []);
  assert.equal(M.loaded(Array.from({ length: 100000 }, (_, i) => fact(i, i))).length, 300);
});

test('update and remove', () => {
  const list = Object.freeze([{ id: 'a', text: 'một', createdAt: 1, updatedAt: 1 }, { id: 'b', text: 'hai', createdAt: 2, updatedAt: 2 }]);
  const edited = M.update(list, 'a', '  một   nữa ', 10);
  assert.deepEqual(plain(edited), [{ id: 'a', text: 'một nữa', createdAt: 1, updatedAt: 10 }, plain(list[1])]);
  assert.equal(list[0].text, 'một');
  assert.throws(() => M.update(list, 'a', '   '), { message: 'Nội dung ghi nhớ đang trống.' });
  assert.throws(() => M.update(list, 'z', 'x'), { message: 'Không tìm thấy ghi nhớ này.' });
  // No duplicate test on edit.
  assert.equal(M.update(list, 'a', 'HAI', 3)[0].text, 'HAI');
  assert.deepEqual(plain(M.remove(list, 'a')), [plain(list[1])]);
  assert.throws(() => M.remove(list, 'z'), { message: 'Không tìm thấy ghi nhớ với id này.' });
  assert.equal(list.length, 2);
  // A fact edited last comes first.
  assert.deepEqual(M.byRecency(edited).map((m) => m.id), ['a', 'b']);
  assert.deepEqual(M.byRecency([{ id: 'x' }, { id: 'y', updatedAt: 1 }, { id: 'z' }]).map((m) => m.id), ['y', 'x', 'z']);
});
