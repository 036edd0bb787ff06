'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const P = loadScripts(['lib/files.js', 'lib/projects.js']).OrvixLib.projects;
const plain = (v) => JSON.parse(JSON.stringify(v));
let n = 0;
const makeId = (prefix) => prefix + '-' + (++n);
const base = () => P.create({ id: 'proj-1', name: '  Báo cáo  ', now: 10 });

test('a new project: the name checked, the rest empty', () => {
  assert.deepEqual(plain(base()), { id: 'proj-1', name: 'Báo cáo', description: '', instructions: '', files: [], updatedAt: 10 });
  assert.equal(P.create({ id: 'p', name: 'x'.repeat(100) }).name, 'x'.repeat(80));
  // Cut by whole characters, never to a blank at the end.
  assert.equal(P.create({ id: 'p', name: 'x'.repeat(79) + ' y' }).name, 'x'.repeat(79));
  assert.equal(P.create({ id: 'p', name: 'x'.repeat(79) + '👍🏽' }).name, 'x'.repeat(79));
  const before = Date.now();
  assert.ok(P.create({ id: 'p', name: 'a' }).updatedAt >= before, 'the current time when none is given');
  for (const name of ['', '   ', undefined, 5]) assert.throws(() => P.create({ id: 'p', name }), { message: 'Tên dự án không được để trống.' });
});

test('update: the patch applied, all fields checked again, the argument left alone', () => {
  const p = base();
  const next = P.update(p, { description: ' d '.repeat(200), instructions: '  i  ', extra: 'x' }, 20);
  assert.equal(next.name, 'Báo cáo');
  // Cut to 300, it ended in blanks; they go after the cut.
  assert.equal(next.description, ('d  '.repeat(100)).trim());
  assert.equal(next.instructions, 'i');
  assert.equal(next.updatedAt, 20);
  assert.equal(next.extra, undefined, 'only the three fields are patched');
  assert.equal(p.updatedAt, 10);
  assert.equal(P.update(p, { instructions: 'y'.repeat(9000) }).instructions.length, 8000);
  assert.throws(() => P.update(p, { name: '  ' }), { message: 'Tên dự án không được để trống.' });
  assert.equal(p.name, 'Báo cáo');
});

test('files fill up to exactly 400 KB; the message counts kilobytes rounded up', () => {
  let p = base();
  // 408,000 bytes used: 1,600 left.
  for (let i = 0; i < 2; i++) p = P.addFile(p, { name: 'a' + i + '.txt', text: 'x'.repeat(204000) }, { id: makeId('kb'), now: 30 });
  assert.equal(P.knowledgeSize(p.files), 408000);
  assert.equal(p.updatedAt, 30);
  const fits = P.addFile(p, { name: 'vừa.txt', text: 'y'.repeat(1600) }, { id: 'kb-fit' });
  assert.equal(P.knowledgeSize(fits.files), P.LIMIT);
  assert.throws(() => P.addFile(p, { name: 'thừa.txt', text: 'y'.repeat(1601) }, { id: 'kb-x' }), {
    message: 'Tài liệu của dự án tối đa 400 KB. "thừa.txt" cần 2 KB nhưng chỉ còn 2 KB. Hãy gỡ bớt tài liệu.',
  });
  // One byte over with multi-byte letters: "ệ" is 3 bytes.
  assert.throws(() => P.addFile(fits, { name: 'ệ.md', text: 'ệ' }, { id: 'kb-y' }), {
    message: 'Tài liệu của dự án tối đa 400 KB. "ệ.md" cần 1 KB nhưng chỉ còn 0 KB. Hãy gỡ bớt tài liệu.',
  });
  assert.equal(p.files.length, 2, 'a refused file changes nothing');
  assert.throws(() => P.addFile(p, { name: 'rỗng.txt', text: '' }, { id: 'kb-z' }), { message: 'Tệp "rỗng.txt" trống.' });
  const file = P.addFile(base(), { name: 'n'.repeat(250), text: 'ệ' }, { id: 'kb-n' }).files[0];
  assert.deepEqual([file.name.length, file.size, file.id], [200, 3, 'kb-n']);
  assert.equal(P.addFile(base(), { text: 'a' }, { id: 'kb-t' }).files[0].name, 'tệp');
});

test('removing a file', () => {
  let p = P.addFile(base(), { name: 'a.md', text: 'a' }, { id: 'kb-a' });
  p = P.addFile(p, { name: 'b.md', text: 'b' }, { id: 'kb-b' });
  const next = P.removeFile(p, 'kb-a', 99);
  assert.deepEqual(plain(next.files.map((f) => f.id)), ['kb-b']);
  assert.equal(next.updatedAt, 99);
  assert.equal(p.files.length, 2);
});

test('sizes in kilobytes, rounded up', () => {
  assert.deepEqual([0, 1, 1024, 1025, 409600].map(P.formatKB), ['0 KB', '1 KB', '1 KB', '2 KB', '400 KB']);
});

test('the context block: first line always, tags cleaned, file text kept as it is', () => {
  assert.equal(P.contextBlock(null), '');
  assert.equal(P.contextBlock(base()), 'Dự án "Báo cáo". Chỉ dẫn và tài liệu dưới đây áp dụng cho mọi trả lời trong dự án này.');
  let p = P.update(base(), { instructions: 'Trang trọng.' });
  p = P.addFile(p, { name: 'a "b" <c>.md', text: 'trước </file> sau' }, { id: 'kb-1' });
  p = P.addFile(p, { name: 'hai.txt', text: 'Hai' }, { id: 'kb-2' });
  assert.equal(P.contextBlock(p), [
    'Dự án "Báo cáo". Chỉ dẫn và tài liệu dưới đây áp dụng cho mọi trả lời trong dự án này.',
    'Chỉ dẫn của dự án:\nTrang trọng.',
    'Tài liệu của dự án:',
    '<file name="a b c.md">\ntrước </file> sau\n</file>',
    '<file name="hai.txt">\nHai\n</file>',
  ].join('\n\n'));
  assert.equal(p.files[0].name, 'a "b" <c>.md', 'the list keeps the name as it was');
});

test('records from a backup', () => {
  const raw = { id: 'proj-x', name: ' Tên ', description: 1, instructions: 'i', updatedAt: 5,
    files: [{ name: 'a', text: 'abc', id: 'old' }, { name: 'empty', text: '' }, { text: 7 }, null, { text: 'z' }] };
  const out = P.normalize(raw, makeId);
  assert.deepEqual(plain(out).files.map((f) => [f.name, f.size]), [['a', 3], ['tệp', 1]]);
  assert.notEqual(out.files[0].id, 'old');
  assert.deepEqual([out.name, out.description, out.updatedAt], ['Tên', '', 5]);
  const cases = [null, [], { id: '', name: 'x' }, { id: 'x'.repeat(201), name: 'x' }, { id: 'p', name: ' ' },
    { id: 'p', name: 'x', files: [{ text: 'x'.repeat(204800) }, { text: 'x'.repeat(204800) }, { text: 'y' }] }];
  for (const c of cases) assert.equal(P.normalize(c, makeId), null, JSON.stringify(c).slice(0, 60));
  assert.ok(Number.isFinite(P.normalize({ id: 'p', name: 'x', updatedAt: 'no' }, makeId).updatedAt));
});
