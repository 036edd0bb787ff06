'use strict';
// The main script's persistence on the real page markup and the real record
// store (fake-indexeddb, node's Web Crypto): restarts, backup export and
// import through the data pane, single-chat files, the wipe, the security
// rows and the storage-failure toasts. The native side is an in-memory
// command table behind a shell object shaped like the real one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { webcrypto } = require('node:crypto');
const { Window } = require('happy-dom');
const { IDBFactory, IDBKeyRange, IDBObjectStore } = require('fake-indexeddb');
const { loadScripts, pageScripts, APP } = require('./support/load.js');
const { fakeShell, credentialStore } = require('./support/fake-shell');
const wait = require('./support/wait');
const { clockedDate } = require('./support/clock');

const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
const SCRIPTS = pageScripts();
const DATA_KEY = Buffer.alloc(32, 5).toString('base64');
const PROVIDER = {
  id: 'prov-1', name: 'Máy chủ thử', preset: 'custom', baseUrl: 'https://llm.example.com/v1', protocol: 'openai',
  usage: false, enabled: true, models: ['m'], customModels: [], syncedAt: Date.now(),
};

// A machine: one database, one local storage copy and one keyring that
// survive restarts of the page.
function machine({ storage = {}, keyring = {} } = {}) {
  const idb = new IDBFactory();
  const ring = new Map(Object.entries(Object.assign({ dataKey: DATA_KEY }, keyring)));
  const saved = Object.assign({}, storage);
  const files = [];
  const m = { idb, ring, saved, files };
  m.start = (opts) => startPage(m, opts);
  return m;
}

async function startPage(m, { overrides = {}, clock } = {}) {
  const win = new Window({ url: 'orvix://app/index.html', width: 1100, height: 760 });
  win.document.write(html);
  for (const [k, v] of Object.entries(m.saved)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  const calls = [];
  const listeners = new Map();
  const table = {
    ...credentialStore(m.ring),
    net_origins: () => ({ ok: true, rejected: [] }),
    net_request: () => { throw 'Could not connect to server'; },
    skills_list: () => [],
    mcp_list: () => [],
    files_save_text: ({ name, text }) => {
      m.files.push({ name, text });
      return { ok: true, path: '/tmp/' + name };
    },
    app_wipe: () => {
      m.ring.clear();
      return null;
    },
    ...overrides,
  };
  win.__ORVIX_SHELL__ = fakeShell(table, calls, listeners);
  win.ORVIX_CONFIG = { API_URL: 'https://api.orvix.invalid' };
  const reloads = [];
  const globals = {
    window: win, self: win, document: win.document, localStorage: win.localStorage,
    location: { href: win.location.href, reload: () => reloads.push(1) },
    setTimeout, clearTimeout, crypto: webcrypto, atob, btoa, URL, URLSearchParams, TextEncoder, TextDecoder,
    AbortController, Blob, indexedDB: m.idb, IDBKeyRange, Event: win.Event, KeyboardEvent: win.KeyboardEvent,
  };
  if (clock) globals.Date = clock.Date;
  loadScripts(SCRIPTS, globals);

  const $ = (s) => win.document.querySelector(s);
  const shown = () => wait.liveScreens(win.document);
  const until = (fn, what, ms = 5000) => wait.until(fn, what, ms);
  await until(() => shown().length > 0, 'boot');
  for (let i = 0; i < 10; i++) await wait.tick();

  const page = {
    win, $, calls, reloads, until, shown,
    toast: () => $('#toast').textContent,
    emit(event, payload) {
      return Promise.all([...(listeners.get(event) || [])].map((h) => h(payload)));
    },
    // Closes the window the way the shell does: the flush callback, awaited.
    async close() {
      await page.emit('app:flush');
      m.saved = {};
      const ls = win.localStorage;
      for (let i = 0; i < ls.length; i++) m.saved[ls.key(i)] = ls.getItem(ls.key(i));
      win.happyDOM.close();
    },
    async pickBackup(text) {
      const input = $('#backup-input');
      const file = new win.File([text], 'backup.json', { type: 'application/json' });
      Object.defineProperty(input, 'files', { value: [file], configurable: true });
      input.dispatchEvent(new win.Event('change'));
      await until(() => $('#confirm-dialog').open || /Tệp|Mọi mục|Đây không/.test(page.toast()), 'import to ask or answer');
    },
    confirm() {
      $('#confirm-form').dispatchEvent(new win.Event('submit', { cancelable: true }));
    },
    storedSettings: () => JSON.parse(win.localStorage.getItem('orvix.settings')),
  };
  return page;
}

function backupText(over = {}) {
  return JSON.stringify(Object.assign({ format: 'orvix-backup', version: 3, exportedAt: 'x', settings: {}, providers: [], chats: [], code: [], assistants: [], projects: [], memories: [] }, over));
}
const chat = (id, title) => ({ id, title, messages: [{ role: 'user', content: 'xin chào ' + id }, { role: 'assistant', content: 'chào' }], assistantId: 'default', pinned: false, updatedAt: Date.now() });

test('backup import, restart, export, import again: every collection is back and nothing is added twice', async () => {
  const m = machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { model: 'prov-1::m', seenVersion: '1.4.0', temperature: 0.4 } } });
  let page = await m.start();
  assert.deepStrictEqual(page.shown(), ['#app']);

  await page.pickBackup(backupText({
    settings: { accent: 'clay', instructions: 'Trả lời ngắn.', temperature: 1.5, memoryAutoSave: true, model: 'x::y', webOn: false },
    providers: [{ name: 'Thêm', baseUrl: 'https://other.example/v1/', apiKey: 'sk-leaked-key' }, { name: 'FTP', baseUrl: 'ftp://x.example' }],
    chats: [chat('chat-a', 'Một'), chat('chat-b', 'Hai'), Object.assign(chat('chat-t', 'Tạm'), { temporary: true })],
    code: [{ id: 'code-x', title: 'Mã', history: [] }],
    assistants: [{ id: 'asst-x', name: 'Riêng', prompt: 'Bạn là…' }],
    projects: [{ id: 'proj-x', name: 'Dự án', files: [{ name: 'a.md', text: 'abc' }] }],
    memories: [{ id: 'mem-x', text: 'Thích trà' }],
  }));
  assert.strictEqual(page.$('#confirm-title').textContent, 'Nhập sao lưu?');
  assert.strictEqual(page.$('#confirm-ok').textContent, 'Nhập');
  assert.strictEqual(page.$('#confirm-text').textContent,
    'Sẽ thêm 2 hội thoại, 1 phiên Code, 1 trợ lý, 1 dự án, 1 ghi nhớ, 1 nhà cung cấp (cần nhập lại API key). (1 mục đã có nên bỏ qua, 1 mục lỗi bị bỏ.) Dữ liệu hiện có được giữ nguyên.');
  page.confirm();
  await page.until(() => page.toast() === 'Đã nhập dữ liệu', 'import toast');
  const settings = page.storedSettings();
  assert.strictEqual(settings.accent, 'orvix');
  assert.strictEqual(settings.instructions, 'Trả lời ngắn.');
  assert.strictEqual(settings.temperature, 0.4, 'a set temperature stays');
  assert.strictEqual(settings.webOn, false);
  assert.strictEqual(settings.model, 'prov-1::m');
  assert.ok(!('memoryAutoSave' in settings));
  const providers = JSON.parse(page.win.localStorage.getItem('orvix.providers'));
  assert.deepStrictEqual(providers.map((p) => p.baseUrl), ['https://llm.example.com/v1', 'https://other.example/v1']);
  assert.ok(page.calls.some(([c, a]) => c === 'net_origins' && a.urls.includes('https://other.example/v1')));
  await page.close();
  for (const [k, v] of Object.entries(m.saved)) assert.ok(!String(v).includes('sk-leaked-key'), k);

  // A restart reads every collection back from the encrypted store.
  page = await m.start();
  const titles = [...page.win.document.querySelectorAll('#conversation-list *')].map((e) => e.textContent).join('|');
  assert.match(titles, /Một/);
  assert.match(titles, /Hai/);
  assert.doesNotMatch(titles, /Tạm/);
  const raw = await new Promise((resolve) => {
    const req = m.idb.open('orvix', 1);
    req.onsuccess = () => {
      const all = req.result.transaction('records').objectStore('records').getAll();
      all.onsuccess = () => { req.result.close(); resolve(all.result); };
    };
  });
  const keys = raw.map((r) => r.k).sort();
  for (const k of ['chats/chat-a', 'chats/chat-b', 'code/code-x', 'projects/proj-x', 'memories/mem-x', 'kv/assistants']) assert.ok(keys.includes(k), k);
  assert.ok(raw.every((r) => r.v.startsWith('enc1:')));

  // Export through the save dialog, then read the same file back.
  page.$('#export-all').click();
  await page.until(() => page.toast() === 'Đã lưu tệp.', 'export toast');
  const exported = m.files[m.files.length - 1];
  assert.match(exported.name, /^orvix-sao-luu-\d{4}-\d\d-\d\d\.json$/);
  const file = JSON.parse(exported.text);
  assert.deepStrictEqual(file.chats.map((c) => c.id).sort(), ['chat-a', 'chat-b']);
  assert.ok(!exported.text.includes('apiKey'));
  await page.pickBackup(exported.text);
  assert.strictEqual(page.toast(), 'Mọi mục trong tệp đã có sẵn trên máy này.');
  assert.strictEqual(page.$('#confirm-dialog').open, false);
  await page.close();
});

test.describe('backup refusals', () => {
  const cases = [
    ['not JSON', '{oops', 'Tệp không đọc được.'],
    ['not a backup', JSON.stringify({ format: 'orvix-chat', chats: [] }), 'Đây không phải tệp sao lưu của Orvix.'],
    ['nothing valid', backupText({ chats: [{ id: '' }] }), 'Tệp không có dữ liệu hợp lệ để nhập.'],
  ];
  for (const [name, text, toast] of cases) {
    test(name, async () => {
      const page = await machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } }).start();
      await page.pickBackup(text);
      assert.strictEqual(page.toast(), toast);
      assert.strictEqual(page.$('#confirm-dialog').open, false);
      await page.close();
    });
  }

  test('a file over 300 MB is refused before it is read', async () => {
    const page = await machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } }).start();
    const input = page.$('#backup-input');
    let read = false;
    const big = { size: 300 * 1024 * 1024 + 1, text: async () => { read = true; return '{}'; } };
    Object.defineProperty(input, 'files', { value: [big], configurable: true });
    input.dispatchEvent(new page.win.Event('change'));
    await page.until(() => page.toast() === 'Tệp sao lưu quá lớn (tối đa 300 MB).', 'size toast');
    assert.strictEqual(read, false);
    await page.close();
  });
});

test('a renamed chat survives a close right after the change', async () => {
  const m = machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } });
  let page = await m.start();
  await page.pickBackup(backupText({ chats: [chat('chat-a', 'Cũ')] }));
  page.confirm();
  await page.until(() => /Đã nhập/.test(page.toast()), 'import');
  await page.close();
  page = await m.start();
  // Rename through the title menu's prompt, then close at once.
  page.win.document.querySelector('#conversation-list [data-id="chat-a"], #conversation-list button')?.click();
  page.$('#menu-rename').click();
  await page.until(() => page.$('#prompt-dialog').open, 'rename prompt');
  page.$('#prompt-input').value = 'Tên mới';
  page.$('#prompt-form').dispatchEvent(new page.win.Event('submit', { cancelable: true }));
  await page.until(() => page.$('#chat-title').textContent === 'Tên mới', 'new title');
  await page.close();
  page = await m.start();
  const titles = [...page.win.document.querySelectorAll('#conversation-list *')].map((e) => e.textContent).join('|');
  assert.match(titles, /Tên mới/);
  await page.close();
});

test.describe('wipe', () => {
  test('a failed native wipe leaves everything and says so', async () => {
    const m = machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } });
    const page = await m.start({ overrides: { app_wipe: () => { throw 'Không tìm thấy thư mục dữ liệu.'; } } });
    page.$('#wipe-all').click();
    await page.until(() => page.$('#confirm-dialog').open, 'confirm');
    assert.strictEqual(page.$('#confirm-title').textContent, 'Xóa toàn bộ dữ liệu?');
    page.confirm();
    await page.until(() => page.toast() === 'Không xóa được dữ liệu. Hãy thử lại.', 'toast');
    assert.strictEqual(page.reloads.length, 0);
    assert.ok(page.win.localStorage.getItem('orvix.providers'));
    assert.ok((await new Promise((r) => { const q = m.idb.databases(); q.then(r); })).some((d) => d.name === 'orvix'));
    await page.close();
  });

  test('a wipe deletes the database and local storage, reloads, and the close path writes nothing back', async () => {
    const m = machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' }, 'orvix.theme': 'dark' }, keyring: { 'key:prov-1': 'sk-1' } });
    const page = await m.start();
    page.$('#wipe-all').click();
    await page.until(() => page.$('#confirm-dialog').open, 'confirm');
    page.confirm();
    await page.until(() => page.reloads.length === 1, 'reload');
    assert.deepStrictEqual(page.calls.find(([c]) => c === 'app_wipe')[1], { providers: ['prov-1'], servers: [] });
    assert.strictEqual(page.win.localStorage.length, 0);
    await page.emit('app:flush');
    page.win.dispatchEvent(new page.win.Event('beforeunload'));
    await new Promise((r) => setTimeout(r, 450));
    assert.strictEqual(page.win.localStorage.length, 0);
    await page.close();
    const next = await m.start();
    assert.deepStrictEqual(next.shown(), ['#auth-view']);
    await next.close();
  });
});

test('the security rows follow the protection record', async () => {
  const page = await machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } }).start();
  page.win.document.querySelector('.menu-item[data-view="settings"], .side-item[data-view="settings"]')?.click();
  await page.until(() => page.$('#sec-data').textContent !== '—', 'security rows');
  assert.strictEqual(page.$('#sec-secrets').textContent, 'Mã hóa bằng kho khóa hệ điều hành');
  assert.ok(page.$('#sec-secrets').classList.contains('sec-ok'));
  assert.strictEqual(page.$('#sec-data').textContent, 'Mã hóa AES-256-GCM');
  assert.match(page.$('#sec-note').textContent, /^Hội thoại, phiên Code và trợ lý được mã hóa/);
  await page.close();
});

test('two storage failures 10 s apart show one toast; one 31 s after the first shows another', async () => {
  const clock = clockedDate();
  const page = await machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } }).start({ clock });
  const original = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function () { throw Object.assign(new Error('full'), { name: 'QuotaExceededError' }); };
  try {
    const fail = async () => {
      page.$('#toast').textContent = '';
      await page.pickBackup(backupText({ memories: [{ id: 'm' + Math.random(), text: 'x' + Math.random() }] }));
      page.confirm();
      await page.until(() => /Đã nhập/.test(page.toast()), 'import');
      page.$('#toast').textContent = '';
      await new Promise((r) => setTimeout(r, 400));
      return page.toast();
    };
    assert.strictEqual(await fail(), 'Ổ đĩa đầy nên không lưu được hội thoại. Hãy giải phóng dung lượng.');
    clock.advance(10000);
    assert.strictEqual(await fail(), '');
    clock.advance(21000);
    assert.strictEqual(await fail(), 'Ổ đĩa đầy nên không lưu được hội thoại. Hãy giải phóng dung lượng.');
  } finally {
    IDBObjectStore.prototype.put = original;
  }
  await page.close();
});

test.describe('single-conversation files from the chat menu', () => {
  async function withChat(overrides) {
    const m = machine({ storage: { 'orvix.providers': [PROVIDER], 'orvix.settings': { seenVersion: '1.4.0' } } });
    let page = await m.start();
    await page.pickBackup(backupText({ chats: [chat('chat-a', 'a/b: c?')] }));
    page.confirm();
    await page.until(() => /Đã nhập/.test(page.toast()), 'import');
    await page.close();
    page = await m.start({ overrides });
    return { m, page };
  }

  test('export names the file from the title and saves the JSON text', async () => {
    const { m, page } = await withChat();
    page.$('#menu-chat-export').click();
    await page.until(() => page.toast() === 'Đã xuất cuộc trò chuyện.', 'export toast');
    const saved = m.files[m.files.length - 1];
    assert.strictEqual(saved.name, 'a_b_ c_.json');
    assert.strictEqual(JSON.parse(saved.text).chat.title, 'a/b: c?');
    await page.close();
  });

  test('a cancelled dialog says nothing; a failing save shows its text', async () => {
    let answer = { ok: false };
    const { page } = await withChat({ files_save_text: () => { if (answer === 'err') throw 'Không ghi được tệp.'; return answer; } });
    page.$('#toast').textContent = '';
    page.$('#menu-chat-export').click();
    await new Promise((r) => setTimeout(r, 50));
    assert.strictEqual(page.toast(), '');
    answer = 'err';
    page.$('#menu-chat-export').click();
    await page.until(() => page.toast() === 'Không xuất được: Không ghi được tệp.', 'error toast');
    await page.close();
  });

  test('import adds the chat first and opens it; a refused file changes nothing', async () => {
    const { m, page } = await withChat();
    const text = JSON.stringify({ format: 'orvix-chat', version: 1, chat: { title: 'Nhập', messages: [{ role: 'user', content: 'x' }] } });
    page.win.orvix.chatIO.importFile = async () => ({ name: 'x.json', text });
    page.$('#menu-chat-import').click();
    await page.until(() => page.toast() === 'Đã nhập cuộc trò chuyện.', 'import toast');
    assert.strictEqual(page.$('#chat-title').textContent, 'Nhập');
    page.win.orvix.chatIO.importFile = async () => ({ name: 'x.json', text: text.replace('"version":1', '"version":2') });
    page.$('#menu-chat-import').click();
    await page.until(() => page.toast() === 'Không nhập được: Tệp này không phải bản xuất cuộc trò chuyện của Orvix.', 'refusal');
    page.win.orvix.chatIO.importFile = async () => { throw 'Tệp quá lớn (tối đa 20 MB).'; };
    page.$('#menu-chat-import').click();
    await page.until(() => page.toast() === 'Không nhập được: Tệp quá lớn (tối đa 20 MB).', 'picker refusal');
    await page.close();
    const again = await m.start();
    const titles = [...again.win.document.querySelectorAll('#conversation-list *')].map((e) => e.textContent).join('|');
    assert.strictEqual((titles.match(/Nhập/g) || []).length >= 1, true);
    await again.close();
  });
});
