'use strict';
// The system message the provider receives from the real window: general
// instructions, the user's name, the assistant's and the chat's own prompt,
// the project with its file and the memory, in that order, with every record
// read back from the encrypted store after a reload. A temporary chat gets no
// memory block.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');
const peers = require('../support/provider-peer.js');

const KEY = 'sk-e2e-system-0123456789abcdef';
const { text: oa, finish: fin } = peers.openai;

const provider = (url) => ({ id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1',
  protocol: 'openai', usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() });

const now = Date.now();
const project = { id: 'proj-sys', name: 'Báo cáo', description: '', instructions: 'Trang trọng.', updatedAt: now,
  files: [{ id: 'kb-sys', name: 'số "liệu" <quý>.md', text: '# Số liệu\n42', size: Buffer.byteLength('# Số liệu\n42') }] };
const memories = [
  { id: 'mem-old', text: 'Thích trà', createdAt: now - 5000, updatedAt: now - 5000 },
  { id: 'mem-new', text: 'Tên là Lan', createdAt: now - 9000, updatedAt: now - 1000 },
];
const chat = { id: 'chat-sys', title: 'Hội thoại dự án', assistantId: 'coder', pinned: false, createdAt: now - 2000,
  updatedAt: now - 2000, projectId: 'proj-sys', systemPrompt: 'Dùng TypeScript.', model: '',
  messages: [{ role: 'user', content: 'Chào' }, { role: 'assistant', content: 'Chào bạn', model: 'prov-e2e::m1' }] };

const MEMORY_HEAD = 'Thông tin đã ghi nhớ về người dùng từ các cuộc trò chuyện trước (chỉ dùng khi liên quan, '
  + 'không cần nhắc lại nguyên văn). [id] dùng với công cụ memory_delete:';


test('the system message holds its blocks in order; a temporary chat has no memory', async (t) => {
  const peer = await peers.start({ lifetimeMs: 600000 });
  peer.route('POST', '/v1/chat/completions', { sse: [oa('Được.'), fin(), '[DONE]'] });
  const app = await h.startApp();
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  await h.shown(driver);

  const put = await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: KEY });
  assert.ok(put.ok, JSON.stringify(put));

  // The records go into the page's own encrypted store; the settings are
  // written again on unload, after the page has saved its own copy.
  const stored = await driver.executeAsyncScript(function (records, done) {
    const v = window.OrvixLib.vault;
    v.put('projects', records.projects);
    v.put('memories', records.memories);
    v.put('chats', records.chats);
    v.flush().then(() => done(v.encrypted()), (err) => done('failed: ' + err));
  }, { projects: [project], memories, chats: [chat] });
  assert.equal(stored, true, 'the store is open and encrypted');
  await h.seedLocalStorage(driver, {
    'orvix.providers': [provider(peer.url)],
    'orvix.settings': { model: 'prov-e2e::m1', seenVersion: '1.4.0', autoTitle: false,
      instructions: '  Trả lời ngắn.  ', userName: 'Lan' },
  });
  assert.deepEqual(await h.shown(driver), ['app']);

  const completions = () => peer.requests.filter((r) => r.path === '/v1/chat/completions');

  await t.test('a project chat of the coder assistant', async () => {
    await h.waitFor(async () => h.js(driver, `return [...document.querySelectorAll('#conversation-list .conversation-open')]
      .some((b) => b.textContent.includes('Hội thoại dự án'))`), { message: 'the seeded chat in the sidebar' });
    await h.js(driver, `[...document.querySelectorAll('#conversation-list .conversation-open')]
      .find((b) => b.textContent.includes('Hội thoại dự án')).click()`);
    await h.waitFor(async () => (await h.readText(driver, '#chat-title')) === 'Hội thoại dự án', { message: 'the chat open' });
    await h.send(driver, 'Bắt đầu');
    await h.idle(driver);
    await h.sleep(200);
    await h.shoot('chat-system-project');
    const sent = completions().at(-1).json.messages;
    assert.deepEqual(sent.slice(1).map((m) => [m.role, m.content]),
      [['user', 'Chào'], ['assistant', 'Chào bạn'], ['user', 'Bắt đầu']]);
    assert.equal(sent[0].role, 'system');
    assert.deepEqual(sent[0].content.split('\n\n'), [
      'Trả lời ngắn.',
      'Người dùng tên là Lan.',
      'Bạn là kỹ sư phần mềm giàu kinh nghiệm. Đưa code chạy được, giải thích ngắn gọn, nêu giả định và rủi ro.',
      'Dùng TypeScript.',
      'Dự án "Báo cáo". Chỉ dẫn và tài liệu dưới đây áp dụng cho mọi trả lời trong dự án này.',
      'Chỉ dẫn của dự án:\nTrang trọng.',
      'Tài liệu của dự án:',
      '<file name="số liệu quý.md">\n# Số liệu\n42\n</file>',
      MEMORY_HEAD + '\n- [mem-new] Tên là Lan\n- [mem-old] Thích trà',
    ]);
  });

  await t.test('a temporary chat: no memory block', async () => {
    await h.js(driver, 'document.querySelector("#temp-chat").click()');
    await h.waitFor(async () => h.js(driver, 'return !document.querySelector("#temp-banner").hidden'), { message: 'the temporary chat' });
    const before = completions().length;
    await h.send(driver, 'Tạm');
    await h.idle(driver);
    assert.equal(completions().length, before + 1);
    const sent = completions().at(-1).json.messages;
    assert.deepEqual(sent.map((m) => m.role), ['system', 'user']);
    assert.equal(sent[0].content, 'Trả lời ngắn.\n\nNgười dùng tên là Lan.');
    await h.shoot('chat-system-temporary');
  });
});
