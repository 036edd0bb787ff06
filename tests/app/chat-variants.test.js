'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const C = loadScripts(['lib/reasoning.js', 'lib/providers.js', 'lib/chat.js'], { URL }).OrvixLib.chat;

const user = (content, extra = {}) => Object.assign({ role: 'user', content }, extra);
const bot = (content, extra = {}) => Object.assign({ role: 'assistant', content }, extra);

// One regeneration as the answer loop runs it: the new round messages, or
// none when it was stopped before anything arrived.
function regenerate(messages, answer) {
  const retry = C.beginRetry(messages);
  if (answer.length) {
    messages.push(answer[0]);
    C.holdRetry(answer[0], retry);
    messages.push(...answer.slice(1));
  }
  C.finishRetry(messages, retry);
  return messages;
}

const carrier = (messages) => messages[messages.length - 1];
const shown = (messages) => { const c = carrier(messages); return [c.variant + 1, c.variants.length]; };
const contents = (messages) => messages.map((m) => m.content);

test('regenerating keeps every answer as a variant, at most ten', () => {
  const chat = [user('hỏi'), bot('đáp 1')];
  regenerate(chat, [bot('đáp 2')]);
  regenerate(chat, [bot('đáp 3')]);
  regenerate(chat, [bot('đáp 4')]);
  assert.deepEqual(shown(chat), [4, 4]);
  assert.deepEqual(contents(chat), ['hỏi', 'đáp 4']);
  assert.deepEqual(plain(carrier(chat).variants.map((v) => v.messages.map((m) => m.content))), [['đáp 1'], ['đáp 2'], ['đáp 3'], ['đáp 4']]);
  assert.ok(carrier(chat).variants.every((v) => v.messages.every((m) => !('variants' in m) && !('retrying' in m))));

  C.switchVariant(chat, 1, 0);
  assert.deepEqual(contents(chat), ['hỏi', 'đáp 1']);
  regenerate(chat, [bot('đáp 5')]);
  assert.deepEqual(shown(chat), [5, 5]);
  for (let i = 6; i <= 11; i++) regenerate(chat, [bot('đáp ' + i)]);
  assert.deepEqual(shown(chat), [10, 10]);
  assert.equal(carrier(chat).variants[0].messages[0].content, 'đáp 2');
  assert.equal(chat.some((m) => m.retrying), false);
});

test('a failed regeneration is shown newest and dropped by the next one', () => {
  const chat = [user('hỏi'), bot('đáp 1')];
  regenerate(chat, [bot('đáp 2')]);
  regenerate(chat, [bot('', { error: true })]);
  assert.deepEqual(shown(chat), [3, 3]);
  regenerate(chat, [bot('đáp 3')]);
  assert.deepEqual(plain(carrier(chat).variants.map((v) => v.messages[0].content)), ['đáp 1', 'đáp 2', 'đáp 3']);

  // A failure before the first round: still every earlier variant plus the failure.
  const early = [user('hỏi'), bot('a')];
  regenerate(early, [bot('b')]);
  regenerate(early, [bot('Chưa chọn model.', { error: true })]);
  assert.deepEqual(plain(carrier(early).variants.map((v) => v.messages[0].content)), ['a', 'b', 'Chưa chọn model.']);

  // A failed answer without variants is replaced outright.
  const failed = [user('hỏi'), bot('lỗi', { error: true })];
  regenerate(failed, [bot('ổn')]);
  assert.deepEqual(plain(carrier(failed).variants.map((v) => v.messages[0].content)), ['ổn']);
});

test('stopping before anything arrived gives the previous turn back', () => {
  const chat = [user('hỏi'), bot('đáp 1')];
  regenerate(chat, [bot('đáp 2')]);
  C.switchVariant(chat, 1, 0);
  const before = plain(chat);
  regenerate(chat, []);
  assert.deepEqual(plain(chat), before);
});

test('recoverRetry restores the variant shown before an interrupted regeneration', () => {
  const chat = [user('hỏi'), bot('r1', { toolCalls: [] }), bot('đáp 1')];
  regenerate(chat, [bot('đáp 2')]);
  C.switchVariant(chat, 1, 0);
  // The app ends while the next regeneration runs.
  const retry = C.beginRetry(chat);
  const held = bot('đang viết');
  chat.push(held);
  C.holdRetry(held, retry);
  chat.push(bot('vòng hai'));
  C.recoverRetry(chat);
  assert.deepEqual(contents(chat), ['hỏi', 'r1', 'đáp 1']);
  assert.deepEqual(shown(chat), [1, 2]);
  assert.equal(chat.some((m) => m.retrying), false);

  // When the shown variant had failed, the last of the others comes back.
  const bad = [user('hỏi'), bot('a')];
  regenerate(bad, [bot('b')]);
  regenerate(bad, [bot('x', { error: true })]);
  const r2 = C.beginRetry(bad);
  const h2 = bot('');
  bad.push(h2);
  C.holdRetry(h2, r2);
  C.recoverRetry(bad);
  assert.deepEqual(contents(bad), ['hỏi', 'b']);
  assert.deepEqual(shown(bad), [2, 2]);

  // Nothing to keep: the chat ends with the user message.
  const none = [user('hỏi'), bot('', { retrying: true, variants: [], variant: -1 })];
  C.recoverRetry(none);
  assert.deepEqual(contents(none), ['hỏi']);
  const untouched = [user('a'), bot('b')];
  assert.deepEqual(plain(C.recoverRetry(untouched)), plain([user('a'), bot('b')]));
});

test('switching variants swaps the whole run of round messages', () => {
  const chat = [user('trước'), bot('cũ'), user('hỏi'), bot('gọi công cụ', { toolCalls: [{ id: 'c', key: 'k' }] }), bot('kết quả')];
  regenerate(chat, [bot('trả lời thẳng')]);
  assert.deepEqual(contents(chat), ['trước', 'cũ', 'hỏi', 'trả lời thẳng']);
  const back = C.switchVariant(chat, 3, 0);
  assert.deepEqual(contents(chat), ['trước', 'cũ', 'hỏi', 'gọi công cụ', 'kết quả']);
  assert.equal(back, carrier(chat));
  assert.deepEqual(shown(chat), [1, 2]);
  assert.equal('variants' in chat[3], false);
  C.switchVariant(chat, 4, 1);
  assert.deepEqual(contents(chat), ['trước', 'cũ', 'hỏi', 'trả lời thẳng']);
  assert.equal(C.turnStart(chat), 3);
  assert.equal(C.turnStart(chat, 2), 1);
  assert.equal(C.turnStart(chat, 3), 3);
  assert.equal(C.switchVariant(chat, 3, 5), null);
});

test('editing keeps versions with their following messages', () => {
  const chat = [user('câu 1'), bot('đáp 1'), user('câu 2'), bot('đáp 2')];
  const edited = C.pushVersion(chat, 0, 'câu 1 sửa');
  assert.equal(edited, chat[0]);
  assert.deepEqual(contents(chat), ['câu 1 sửa']);
  chat.push(bot('đáp cho bản sửa'));
  assert.deepEqual([chat[0].version, chat[0].versions.length], [1, 2]);

  C.switchVersion(chat, 0, 0);
  assert.deepEqual(contents(chat), ['câu 1', 'đáp 1', 'câu 2', 'đáp 2']);
  C.switchVersion(chat, 0, 1);
  assert.deepEqual(contents(chat), ['câu 1 sửa', 'đáp cho bản sửa']);
  assert.equal(C.switchVersion(chat, 0, 7), null);

  for (let i = 0; i < 12; i++) C.pushVersion(chat, 0, 'bản ' + i);
  assert.equal(chat[0].versions.length, 10);
  assert.equal(chat[0].version, 9);
  assert.equal(chat[0].versions[9].content, 'bản 11');
});

test('an edited message with an image stores the image once', () => {
  const image = { kind: 'image', name: 'a.png', dataUrl: 'data:image/png;base64,AAAA' };
  const chat = [user('ảnh này', { attachments: [image] }), bot('đẹp')];
  for (const text of ['lần 1', 'lần 2', 'lần 3']) C.pushVersion(chat, 0, text);
  const stored = plain(chat[0].versions);
  assert.equal(stored.length, 4);
  assert.ok(stored.every((v) => v.sameAttachments === true && !('attachments' in v)));
  assert.equal(JSON.stringify(chat[0].versions).split('base64').length - 1, 0);
  C.switchVersion(chat, 0, 0);
  assert.deepEqual(plain(chat[0].attachments), [image]);
  assert.deepEqual(contents(chat), ['ảnh này', 'đẹp']);

  // Switching to a version with other attachments stores the rest relative to them.
  const other = [user('x', { attachments: [image], version: 1, versions: [
    { content: 'a', attachments: [], tail: [bot('cho a')] }, { content: 'x', sameAttachments: true, tail: [] }] })];
  C.switchVersion(other, 0, 0);
  assert.deepEqual(plain(other[0].attachments), []);
  assert.deepEqual(contents(other), ['a', 'cho a']);
  assert.deepEqual(plain(other[0].versions), [
    { content: 'a', sameAttachments: true, tail: [bot('cho a')] },
    { content: 'x', attachments: [image], tail: [] },
  ]);
});

test('cleaning imported variants and versions', () => {
  const keep = (m, inTail) => (m.content === 'bỏ' ? null
    : Object.assign({ role: m.role, content: m.content }, m.attachments ? { attachments: m.attachments } : {}, inTail ? { tail: true } : {}));
  const variants = Array.from({ length: 12 }, (_, i) => ({ messages: [bot('v' + i), user('không phải trợ lý'), bot('bỏ')] }));
  variants[2] = { messages: 'x' };
  variants[3] = null;
  const cleanV = plain(C.cleanVariants(variants, keep));
  assert.equal(cleanV.length, 8);
  assert.deepEqual(cleanV[0], { messages: [{ role: 'assistant', content: 'v0' }] });
  const many = { messages: Array.from({ length: 60 }, (_, i) => bot('m' + i)) };
  assert.equal(C.cleanVariants([many], keep)[0].messages.length, 50);
  assert.deepEqual(plain(C.cleanVariants('x', keep)), []);

  const image = [{ kind: 'image', name: 'a' }];
  const versions = Array.from({ length: 12 }, (_, i) => ({ content: 'b' + i, sameAttachments: true, tail: [bot('t' + i)] }));
  versions[1] = { content: 5 };
  versions[2] = { content: 'bỏ', tail: [] };
  versions[4].tail = Array.from({ length: 450 }, (_, i) => bot('x' + i));
  versions[5] = { content: 'riêng', attachments: [{ kind: 'text', name: 'f', text: 't' }] };
  const r = plain(C.cleanVersions(versions, keep, 3, image));
  assert.equal(r.versions.length, 8);
  assert.equal(r.version, 1);
  assert.equal(r.cut, 50);
  assert.equal(r.versions[2].tail.length, 400);
  assert.deepEqual(r.versions[1], { content: 'b3', sameAttachments: true, tail: [{ role: 'assistant', content: 't3', tail: true }] });
  assert.deepEqual(r.versions[3], { content: 'riêng', attachments: [{ kind: 'text', name: 'f', text: 't' }], tail: [] });
  assert.equal(plain(C.cleanVersions(versions, keep, 2, image)).version, -1);
  assert.equal(plain(C.cleanVersions(versions, keep, undefined, image)).version, 7);
  assert.deepEqual(plain(C.cleanVersions(null, keep, undefined, [])), { versions: [], version: -1, cut: 0 });
  assert.deepEqual([C.MAX_VARIANTS, C.MAX_VERSIONS, C.MAX_TAIL], [10, 10, 400]);
});
