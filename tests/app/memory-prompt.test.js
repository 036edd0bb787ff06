'use strict';
// The memory block of the system prompt: valid facts only, newest change
// first, cut at the first fact that does not fit the budget.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const M = loadScripts(['lib/memory.js']).OrvixLib.memory;
const HEADER = 'Thông tin đã ghi nhớ về người dùng từ các cuộc trò chuyện trước (chỉ dùng khi liên quan, không cần nhắc lại nguyên văn). [id] dùng với công cụ memory_delete:';
const fact = (id, text, updatedAt) => ({ id, text, createdAt: 1, updatedAt });

test('valid', () => {
  const cases = [
    [fact('mem-1', 'a', 1), true],
    [{ id: 'mem-1', text: '  \n ' }, false],
    [{ id: '', text: 'a' }, false],
    [{ id: 5, text: 'a' }, false],
    [{ id: 'x', text: 7 }, false],
    [null, false],
    ['mem', false],
  ];
  for (const [item, ok] of cases) assert.equal(M.valid(item), ok, JSON.stringify(item));
});

test('prompt', () => {
  assert.equal(M.prompt([]), '');
  assert.equal(M.prompt([{ id: '', text: 'x' }, null, { id: 'a', text: ' ' }]), '');
  assert.equal(M.prompt([fact('mem-a', 'cũ', 1), fact('mem-b', '  mới   nhất ', 9), { id: 'mem-c', text: 'không giờ' }]),
    HEADER + '\n- [mem-b] mới nhất\n- [mem-a] cũ\n- [mem-c] không giờ');
  // Equal times keep the list order.
  assert.equal(M.prompt([fact('x', '1', 5), fact('y', '2', 5)]), HEADER + '\n- [x] 1\n- [y] 2');
  // The first fact that does not fit ends the block, even if a later one would.
  const budget = HEADER.length + 1 + '- [a] 12345'.length + 1;
  assert.equal(M.prompt([fact('a', '12345', 3), fact('b', '123456', 2), fact('c', '1', 1)], budget), HEADER + '\n- [a] 12345');
  assert.equal(M.prompt([fact('a', '12345', 3)], budget - 1), '');
  const many = Array.from({ length: 300 }, (_, i) => fact('mem-' + i, 'x'.repeat(500), i));
  const block = M.prompt(many);
  assert.ok(block.length <= 3999);
  assert.ok(block.split('\n')[1].startsWith('- [mem-299] '));
});

test('clean', () => {
  assert.equal(M.clean(null), '');
  assert.equal(M.clean('  a \n\t b  '), 'a b');
  assert.equal(M.clean('y'.repeat(600)).length, 500);
  assert.equal(M.clean('y'.repeat(499) + '😀😀'), 'y'.repeat(499) + '😀');
});
