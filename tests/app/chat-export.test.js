'use strict';
// Single-conversation files: writing, and the strict reading with its texts.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');

const X = loadScripts(['lib/files.js', 'lib/projects.js', 'lib/chat-export.js']).OrvixLib.chatExport;
const plain = (v) => JSON.parse(JSON.stringify(v));
const NOW = Date.UTC(2025, 0, 2, 3, 4, 5, 6);

const messages = (n) => Array.from({ length: n }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: 'm' + i }));
const fileText = (chat, over = {}) => JSON.stringify(Object.assign({ format: 'orvix-chat', version: 1, exportedAt: 'x', chat }, over));

function ids(...list) {
  let i = 0;
  return () => list[Math.min(i++, list.length - 1)];
}
const parse = (text, opts = {}) => plain(X.parseImport(text, Object.assign({ makeId: ids('chat-new'), taken: new Set(), now: NOW }, opts)));

function refuses(text, message, opts) {
  assert.throws(() => parse(text, opts), (err) => {
    assert.strictEqual(err.message, message);
    return true;
  });
}

test.describe('writing', () => {
  test('fields in order, text only, two-space indentation', () => {
    const chat = {
      id: 'c', title: '', assistantId: '', pinned: 'yes', model: 'p::m',
      messages: [
        { role: 'user', content: 'xin chào', attachments: [{ kind: 'image', dataUrl: 'data:image/png;base64,AA' }], versions: [{ content: 'x' }] },
        { role: 'assistant', content: 'chào', model: 'p::m', thinking: 't', toolCalls: [{ key: 'k' }], variants: [], usage: { input: 1, output: 2 } },
        { role: 'assistant', content: 'b', model: '' },
        { role: 'system', content: 'không xuất' },
      ],
    };
    const text = X.buildExport(chat, NOW);
    assert.ok(text.startsWith('{\n  "format": "orvix-chat",\n  "version": 1,\n'));
    const file = JSON.parse(text);
    assert.deepStrictEqual(Object.keys(file), ['format', 'version', 'exportedAt', 'chat']);
    assert.strictEqual(file.exportedAt, '2025-01-02T03:04:05.006Z');
    assert.deepStrictEqual(file.chat, {
      title: 'Cuộc trò chuyện nhập vào', assistantId: 'default', pinned: false, systemPrompt: '', model: 'p::m',
      messages: [{ role: 'user', content: 'xin chào' }, { role: 'assistant', content: 'chào', model: 'p::m' }, { role: 'assistant', content: 'b' }],
    });
  });

  test('5,000 messages are written; 5,001 are refused', () => {
    assert.doesNotThrow(() => X.buildExport({ messages: messages(5000) }, NOW));
    assert.throws(() => X.buildExport({ messages: messages(5001) }, NOW), { message: 'Cuộc trò chuyện có quá 5000 tin nhắn nên không xuất được.' });
  });

  test('the 5 MB limit counts UTF-8 bytes, not characters', () => {
    const ascii = { messages: [{ role: 'user', content: 'a'.repeat(2000000) }, { role: 'user', content: 'a'.repeat(1500000) }] };
    assert.doesNotThrow(() => X.buildExport(ascii, NOW));
    const viet = { messages: [{ role: 'user', content: 'ệ'.repeat(1800000) }] };
    assert.throws(() => X.buildExport(viet, NOW), { message: 'Cuộc trò chuyện quá lớn để xuất (tối đa 5 MB).' });
  });

  test('an exported chat reads back as a new chat with its text', () => {
    const chat = { id: 'c', title: 'Tiêu đề', assistantId: 'asst-1', pinned: true, systemPrompt: 'sp', model: 'p::m', messages: messages(3) };
    const back = parse(X.buildExport(chat, NOW), { taken: new Set(['c']) });
    assert.deepStrictEqual(back, { id: 'chat-new', title: 'Tiêu đề', assistantId: 'asst-1', messages: messages(3), pinned: true, systemPrompt: 'sp', model: 'p::m', updatedAt: NOW });
  });
});

test.describe('reading', () => {
  const ok = { messages: [{ role: 'user', content: 'a' }] };
  const refusals = [
    ['not text', 5, 'Tệp quá lớn hoặc không hợp lệ (tối đa 5 MB).'],
    ['over 5 MB', ' '.repeat(5242881), 'Tệp quá lớn hoặc không hợp lệ (tối đa 5 MB).'],
    ['10 MB of data', fileText({ messages: [{ role: 'user', content: 'x'.repeat(10 * 1024 * 1024) }] }), 'Tệp quá lớn hoặc không hợp lệ (tối đa 5 MB).'],
    ['not JSON', '{"format":', 'Tệp không phải JSON hợp lệ.'],
    ['a list', '[]', 'Tệp này không phải bản xuất cuộc trò chuyện của Orvix.'],
    ['version as text', fileText(ok, { version: '1' }), 'Tệp này không phải bản xuất cuộc trò chuyện của Orvix.'],
    ['version 2', fileText(ok, { version: 2 }), 'Tệp này không phải bản xuất cuộc trò chuyện của Orvix.'],
    ['a full backup', JSON.stringify({ format: 'orvix-backup', version: 3, chats: [] }), 'Tệp này không phải bản xuất cuộc trò chuyện của Orvix.'],
    ['chat is a list', fileText([]), 'Tệp này không phải bản xuất cuộc trò chuyện của Orvix.'],
    ['no messages', fileText({}), 'Thiếu danh sách tin nhắn.'],
    ['5,001 messages', fileText({ messages: messages(5001) }), 'Cuộc trò chuyện có quá 5000 tin nhắn.'],
    ['a system message third', fileText({ messages: [...messages(2), { role: 'system', content: 'x' }] }), 'Tin nhắn 3 có vai trò không hợp lệ.'],
    ['a message that is no object', fileText({ messages: ['hi'] }), 'Tin nhắn 1 có vai trò không hợp lệ.'],
    ['content not text', fileText({ messages: [{ role: 'user', content: ['x'] }] }), 'Tin nhắn 1 sai kiểu hoặc quá dài.'],
    ['content too long', fileText({ messages: [{ role: 'user', content: 'a'.repeat(2000001) }] }), 'Tin nhắn 1 sai kiểu hoặc quá dài.'],
    ['bad message model', fileText({ messages: [{ role: 'user', content: 'a' }, { role: 'assistant', content: 'b', model: 'm'.repeat(301) }] }), 'Model của tin nhắn 2 không hợp lệ.'],
    ['a title of 201', fileText({ messages: [], title: 't'.repeat(201) }), 'Tiêu đề không hợp lệ.'],
    ['assistant id of 81', fileText({ messages: [], assistantId: 'a'.repeat(81) }), 'Trợ lý không hợp lệ.'],
    ['prompt of 8,001', fileText({ messages: [], systemPrompt: 'p'.repeat(8001) }), 'Prompt riêng không hợp lệ.'],
    ['model as a number', fileText({ messages: [], model: 5 }), 'Model không hợp lệ.'],
    ['pinned as text', fileText({ messages: [], pinned: 'true' }), 'Ghim không hợp lệ.'],
    ['fields checked in order', fileText({ messages: [], pinned: 1, title: 5 }), 'Tiêu đề không hợp lệ.'],
  ];
  for (const [name, text, message] of refusals) {
    test(name, () => refuses(text, message));
  }

  test('a title of 150 is accepted and cut to 80; null fields count as absent', () => {
    const got = parse(fileText({ title: 'é'.repeat(150), pinned: null, model: null, systemPrompt: '', messages: [{ role: 'user', content: '', model: null, attachments: [1], toolCalls: [2] }], extra: 1 }));
    assert.strictEqual(got.title.length, 80);
    assert.strictEqual(parse(fileText({ title: 'x'.repeat(79) + ' 👍🏽', messages: [] })).title, 'x'.repeat(79), 'whole characters, no blank at the end');
    assert.strictEqual(got.pinned, false);
    assert.deepStrictEqual(Object.keys(got), ['id', 'title', 'assistantId', 'messages', 'pinned', 'updatedAt']);
    assert.deepStrictEqual(got.messages, [{ role: 'user', content: '' }]);
  });

  test('the title is cut to 80 whole characters', () => {
    const got = parse(fileText({ title: 'a'.repeat(79) + '😀😀', messages: [] }));
    assert.strictEqual(got.title, 'a'.repeat(79) + '😀');
  });

  test('ids: a taken id is asked again up to 10 more times', () => {
    const taken = new Set(['a', 'b']);
    assert.strictEqual(parse(fileText({ messages: [] }), { makeId: ids('a', 'b', 'c'), taken }).id, 'c');
    refuses(fileText({ messages: [] }), 'Không tạo được id mới cho hội thoại.', { makeId: ids('a'), taken });
    let calls = 0;
    assert.throws(() => X.parseImport(fileText({ messages: [] }), { makeId: () => { calls++; return 'a'; }, taken, now: NOW }));
    assert.strictEqual(calls, 11);
  });
});
