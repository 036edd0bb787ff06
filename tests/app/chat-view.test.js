'use strict';
// The message view and the conversation list built from stored chats: what
// each kind of message shows, entry animation, the sidebar sections and the
// more button, starting, leaving and deleting chats, the Markdown export and
// the per-chat settings dialog.
const test = require('node:test');
const assert = require('node:assert/strict');
const { chatPage, tick } = require('./support/chat-page.js');
const providerPeer = require('../support/provider-peer.js');

const provider = { id: 'prov-t', name: 'Máy thử', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1', protocol: 'openai', models: ['m1', 'm2'] };
const chatOf = (id, title, updatedAt, messages, extra = {}) => Object.assign({ id, title, assistantId: 'default', pinned: false, updatedAt,
  messages: messages || [{ role: 'user', content: 'Hỏi ' + title }, { role: 'assistant', content: 'Đáp ' + title, model: 'prov-t::m1' }] }, extra);
const u = (content, extra = {}) => Object.assign({ role: 'user', content }, extra);
const a = (content, extra = {}) => Object.assign({ role: 'assistant', content, model: 'prov-t::m1' }, extra);
const texts = (nodes) => Array.from(nodes, (n) => n.textContent);

async function answerConfirm(p, ok) {
  await p.until(() => p.$('#confirm-dialog').open, 'the confirm dialog');
  const asked = { title: p.$('#confirm-title').textContent, text: p.$('#confirm-text').textContent, ok: p.$('#confirm-ok').textContent };
  p.click(p.$(ok ? '#confirm-ok' : '#confirm-cancel'));
  await tick();
  return asked;
}

test('what each message shows', async (t) => {
  const thumb = 'data:image/jpeg;base64,AAAA';
  const cases = [
    ['a failed last answer', [u('q'), a('Lỗi mạng', { error: true })], (row) => {
      assert.ok(row.classList.contains('failed'));
      assert.equal(row.querySelector('.retry-button').textContent, 'Thử lại');
      assert.equal(row.querySelector('.message-actions'), null);
    }],
    ['a failed answer that is not the last', [u('q'), a('Lỗi mạng', { error: true }), u('lại'), a('ok')], (row, rows) => {
      assert.equal(rows[1].querySelector('.retry-button'), null);
    }],
    ['a stopped last answer', [u('q'), a('Một phần', { stopped: true })], (row) => {
      assert.deepEqual(texts(row.querySelectorAll('.message-note > *')), ['Đã dừng.', 'Tiếp tục']);
    }],
    ['a stopped answer followed by another message', [u('q'), a('Một phần', { stopped: true }), u('tiếp'), a('xong')], (row, rows) => {
      assert.equal(rows[1].querySelector('.message-note'), null);
    }],
    ['usage and a model id with a path', [u('q'), a('x', { usage: { input: 999, output: 12345 }, model: 'prov-t::org/sub/m-2 ' })], (row) => {
      assert.equal(row.querySelector('.message-usage').textContent, '999 token vào · 12k token ra');
      assert.equal(row.querySelector('.message-model').textContent, 'm-2');
    }],
    ['a turn of tool calls names its model once, under its answer', [u('q'),
      a('', { usage: { input: 10, output: 2 }, toolCalls: [{ id: 'c1', key: 'web_search', name: 'web_search', args: { query: 'x' }, status: 'done', result: 'r' }] }),
      a('', { toolCalls: [{ id: 'c2', key: 'web_search', name: 'web_search', args: { query: 'y' }, status: 'done', result: 'r' }] }),
      a('Đáp')], (row, rows) => {
      assert.deepEqual(rows.map((r) => r.querySelectorAll('.message-model').length), [0, 0, 0, 1]);
      assert.equal(rows[1].querySelector('.message-usage').textContent, '10 token vào · 2 token ra', 'each round keeps its usage');
      assert.equal(rows[2].querySelector('.message-meta'), null);
      assert.equal(row.querySelector('.message-model').textContent, 'm1');
    }],
    ['usage in the thousands', [u('q'), a('x', { usage: { input: 1234, output: 10000 } })], (row) => {
      assert.equal(row.querySelector('.message-usage').textContent, '1.2k token vào · 10k token ra');
    }],
    ['reasoning of a finished answer', [u('q'), a('x', { thinking: 'suy nghĩ' })], (row) => {
      const box = row.querySelector('details.thinking');
      assert.equal(box.open, false);
      assert.equal(box.querySelector('summary').textContent, 'Đã suy nghĩ');
      assert.equal(box.querySelector('.thinking-body').textContent, 'suy nghĩ');
      assert.equal(row.firstElementChild, box);
    }],
    ['attachments', [u('xem', { attachments: [{ kind: 'image', name: 'a.png', thumb }, { kind: 'image', name: '', thumb },
      { kind: 'image', name: 'x.png', thumb: 'https://example.com/x.png' }, { kind: 'text', name: 'b.md', text: 't' }] }), a('ok')], (row, rows) => {
      assert.deepEqual(Array.from(rows[0].querySelectorAll('.message-thumbs img')).map((i) => i.alt), ['a.png', 'Ảnh đính kèm']);
      assert.equal(rows[0].querySelector('.file-chip').textContent, 'b.md');
    }],
    ['answer variants on the last answer', [u('q'), a('hai', { variants: [{ messages: [a('một')] }, { messages: [a('hai')] }, { messages: [a('ba')] }], variant: 1 })], (row) => {
      assert.equal(row.querySelector('.variant-status').textContent, 'Bản 2 trên 3');
      assert.equal(row.querySelector('[aria-label="Bản trước"]').disabled, false);
      assert.deepEqual(texts(row.querySelectorAll('.message-actions > button')).length, 1, 'copy');
    }],
    ['variants of an earlier turn', [u('q'), a('hai', { variants: [{ messages: [a('một')] }, { messages: [a('hai')] }], variant: 1 }), u('r'), a('s')], (row, rows) => {
      assert.equal(rows[1].querySelector('.variant-pager'), null);
    }],
    ['message versions', [u('mới', { versions: [{ content: 'cũ', sameAttachments: true, tail: [] }, { content: 'mới', sameAttachments: true, tail: [] }], version: 1 }), a('ok')], (row, rows) => {
      assert.equal(rows[0].querySelector('.variant-status').textContent, 'Bản 2/2');
      assert.equal(rows[0].querySelector('[aria-label="Phiên bản sau"]').disabled, true);
    }],
    ['a synthetic prompt has no edit button', [u('q'), a('x', { stopped: true }), u('Hãy tiếp tục từ chỗ bạn dừng lại.', { synthetic: true }), a('y')], (row, rows) => {
      assert.equal(rows[2].querySelector('[title="Sửa và gửi lại"]'), null);
      assert.ok(rows[2].querySelector('[title="Sao chép"]'));
      assert.ok(rows[0].querySelector('[title="Sửa và gửi lại"]'));
    }],
  ];
  for (const [name, messages, check] of cases) {
    await t.test(name, async () => {
      const p = await chatPage({ provider, chats: [chatOf('chat-1', 'T', 1, messages)] });
      try {
        check(p.lastRow(), p.rows());
      } finally {
        await p.close();
      }
    });
  }
});

test('an empty chat greets; rows rise in only when new', async (t) => {
  const peer = await providerPeer.start();
  peer.route('POST', '/v1/chat/completions', { sse: [], stall: true });
  const p = await chatPage({ provider: Object.assign({}, provider, { baseUrl: peer.url + '/v1' }), settings: { userName: 'Lan' },
    chats: [chatOf('chat-1', 'Một', 2), chatOf('chat-2', 'Hai', 1)] });
  t.after(async () => { await p.close(); await peer.close(); });
  assert.equal(p.rows().length, 2);
  assert.equal(p.$$('.message.enter').length, 0, 'opening a chat animates nothing');
  p.click(p.$('#new-chat'));
  await p.until(() => p.$('#chat-view').classList.contains('is-empty'), 'the empty chat');
  assert.match(p.$('#greeting').textContent, /^Chào buổi (sáng|trưa|chiều|tối), Lan$/);
  assert.equal(p.$('#suggestions').hidden, false);
  p.click(p.$$('.conversation-open').find((b) => b.textContent === 'Hai'));
  await tick();
  assert.equal(p.$('#chat-view').classList.contains('is-empty'), false);
  assert.equal(p.$$('.message.enter').length, 0);
  await p.type('Thêm');
  p.$('#chat-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  assert.deepEqual(p.rows().map((r) => r.classList.contains('enter')), [false, false, true], 'the sent message rises at once');
  await p.until(() => p.rows().length === 4, 'the answer row');
  assert.deepEqual(p.rows().map((r) => r.classList.contains('enter')), [false, false, false, true]);
  p.click(p.$('#send-button'));
  await p.idle();
  assert.equal(p.rows().length, 3, 'a stopped empty answer is removed');
  assert.equal(p.$$('.message.enter').length, 0, 'a re-render animates nothing');
});

test('sidebar sections, the more button and pins', async (t) => {
  const chats = [];
  for (let i = 0; i < 151; i++) chats.push(chatOf('chat-' + i, 'Chat ' + i, 1000 - i));
  chats.push(chatOf('chat-pin', 'Ghim', 1, undefined, { pinned: true }));
  const p = await chatPage({ provider, chats });
  t.after(() => p.close());
  assert.equal(p.$('#pinned-section').hidden, false);
  assert.deepEqual(texts(p.$$('#pinned-list .conversation-open')), ['Ghim']);
  assert.equal(p.$$('#conversation-list .conversation-item').length, 150);
  assert.equal(p.$('#conversation-list .more-button').textContent, 'Hiện thêm (1)');
  p.click(p.$('#conversation-list .more-button'));
  assert.equal(p.$$('#conversation-list .conversation-item').length, 151);
  assert.equal(p.$('#conversation-list .more-button'), null);
  const first = p.$('#conversation-list .conversation-item');
  assert.ok(first.classList.contains('active'));
  const star = first.querySelector('[title="Ghim"]');
  p.click(star);
  assert.deepEqual(texts(p.$$('#pinned-list .conversation-open')), ['Chat 0', 'Ghim']);
  assert.ok(p.$('#pinned-list [title="Bỏ ghim"]').classList.contains('on'));
  assert.equal(p.storedChats().find((c) => c.id === 'chat-0').pinned, true);
});

test('starting, leaving and deleting chats', async (t) => {
  const p = await chatPage({ provider, chats: [chatOf('chat-1', 'Một', 2), chatOf('chat-2', 'Hai', 1)] });
  t.after(() => p.close());

  await t.test('a new chat is reused while empty', async () => {
    p.click(p.$('#new-chat'));
    await tick();
    p.click(p.$('#new-chat'));
    await tick();
    assert.equal(p.storedChats().filter((c) => c.messages.length === 0).length, 1);
  });

  await t.test('leaving a temporary chat with messages asks first', async () => {
    p.click(p.$('#temp-chat'));
    await p.until(() => !p.$('#temp-banner').hidden, 'the temporary chat');
    await p.type('bí mật');
    p.$('#chat-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
    await p.idle();
    p.click(p.$$('.conversation-open').find((b) => b.textContent === 'Hai'));
    assert.deepEqual(await answerConfirm(p, false), { title: 'Rời chat tạm?', text: 'Chat tạm sẽ bị xóa khi rời đi.', ok: 'Rời đi' });
    assert.equal(p.$('#temp-banner').hidden, false, 'refusing stays');
    p.click(p.$$('.conversation-open').find((b) => b.textContent === 'Hai'));
    await answerConfirm(p, true);
    await p.until(() => p.$('#temp-banner').hidden, 'the temporary chat to go');
    assert.equal(p.rows()[0].textContent.startsWith('Hỏi Hai'), true);
    assert.ok(!p.storedChats().some((c) => c.temporary));
  });

  await t.test('deleting asks with the title, then the count', async () => {
    p.click(p.$$('.conversation-item').find((r) => r.textContent.startsWith('Một')).querySelector('[title="Xóa"]'));
    assert.deepEqual(await answerConfirm(p, true), { title: 'Xóa hội thoại?', text: '"Một" sẽ bị xóa vĩnh viễn.', ok: 'Xóa' });
    await p.until(() => !p.storedChats().some((c) => c.id === 'chat-1'), 'the deletion');
  });

  await t.test('deleting the last chat leaves a new empty one', async () => {
    p.click(p.$$('.conversation-item').find((r) => r.textContent.startsWith('Hai')).querySelector('[title="Xóa"]'));
    await answerConfirm(p, true);
    await p.until(() => !p.storedChats().some((c) => c.id === 'chat-2'), 'the deletion');
    assert.equal(p.$$('.conversation-item').length, 0);
    assert.ok(p.$('#chat-view').classList.contains('is-empty'));
  });
});

test('Markdown export and the per-chat settings dialog', async (t) => {
  const saved = [];
  const chat = chatOf('chat-1', 'a/b: c?', 2, [u('Hỏi'), a('Một phần', { stopped: true }),
    u('Hãy tiếp tục từ chỗ bạn dừng lại.', { synthetic: true }), a('Hết')], { model: 'prov-gone::x' });
  const p = await chatPage({ provider, chats: [chat], hooks: { files_save_text: (args) => { saved.push(args); return { ok: true, path: '/x' }; } } });
  t.after(() => p.close());

  p.click(p.$('#menu-export'));
  await p.until(() => saved.length === 1, 'the save');
  assert.equal(saved[0].name, 'a_b_ c_.md');
  assert.equal(saved[0].text, '# a/b: c?\n\n## Bạn\n\nHỏi\n\n## Trợ lý\n\nMột phần\n\n## Trợ lý\n\nHết\n');
  await p.until(() => p.$('#toast').textContent === 'Đã lưu tệp.', 'the toast');

  p.click(p.$('#menu-chat-settings'));
  await p.until(() => p.$('#chat-settings-dialog').open, 'the dialog');
  const select = p.$('#chat-settings-model');
  assert.deepEqual(Array.from(select.options).map((o) => [o.textContent, o.value]),
    [['Mặc định (theo Cài đặt)', ''], ['m1 · Máy thử', 'prov-t::m1'], ['m2 · Máy thử', 'prov-t::m2']]);
  assert.equal(select.value, '', 'a model that is gone shows the default');
  p.$('#chat-settings-prompt').value = '  ' + 'p'.repeat(9000);
  select.value = 'prov-t::m2';
  p.$('#chat-settings-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  const stored = p.storedChats()[0];
  assert.equal(stored.systemPrompt, 'p'.repeat(8000));
  assert.equal(stored.model, 'prov-t::m2');
  assert.equal(stored.updatedAt, 2, 'settings leave the order alone');
  assert.equal(p.$('#chat-settings-dialog').open, false);
});
