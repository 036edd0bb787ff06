'use strict';
const { fakeShell, credentialStore } = require('./support/fake-shell');
// The boot sequence on the real page markup. The native side is stood in
// by an in-memory command table behind a shell object shaped like the real
// one; the end-to-end suite runs the same boot against the native commands.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { webcrypto } = require('node:crypto');
const { Window } = require('happy-dom');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { loadScripts, pageScripts, APP } = require('./support/load.js');
const { liveScreens } = require('./support/wait');

const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
const API_URL = 'https://api.orvix.invalid';
const DATA_KEY = Buffer.alloc(32, 7).toString('base64');

function page({ storage = {}, keyring = {}, overrides = {}, shell = true } = {}) {
  const win = new Window({ url: 'orvix://app/index.html' });
  win.document.write(html);
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, v);
  const ring = new Map(Object.entries(keyring));
  const calls = [];
  const listeners = new Map();
  const table = {
    ...credentialStore(ring, DATA_KEY),
    net_origins: ({ urls }) => ({ ok: true, rejected: urls.filter((u) => u.startsWith('http://') && !u.includes('localhost')) }),
    skills_list: () => [],
    mcp_list: () => [],
    app_copy: () => true,
    ...overrides,
  };
  if (shell) win.__ORVIX_SHELL__ = fakeShell(table, calls, listeners);
  win.ORVIX_CONFIG = { API_URL };
  const reloads = [];
  const location = { href: win.location.href, reload: () => reloads.push(1) };
  loadScripts(pageScripts(), {
    window: win, self: win, document: win.document, localStorage: win.localStorage, location,
    setTimeout, clearTimeout, crypto: webcrypto, atob, btoa, URL, URLSearchParams,
    indexedDB: new IDBFactory(), IDBKeyRange, TextEncoder, TextDecoder,
  });
  const $ = (s) => win.document.querySelector(s);
  const shown = () => liveScreens(win.document);
  async function settled() {
    for (let i = 0; i < 400 && shown().length === 0; i++) await new Promise((r) => setTimeout(r, 5));
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    return shown();
  }
  const stored = (key) => JSON.parse(win.localStorage.getItem(key));
  const emit = (event, payload) => { for (const h of listeners.get(event) || []) h(payload); };
  return { win, $, calls, ring, reloads, settled, stored, emit, close: () => win.happyDOM.close() };
}

test('fresh installation: data key made, version recorded, first-run view', async () => {
  const p = page();
  assert.deepStrictEqual(await p.settled(), ['#auth-view']);
  assert.ok(p.ring.has('dataKey'));
  assert.strictEqual(p.stored('orvix.settings').seenVersion, '1.4.0');
  assert.strictEqual(p.$('#about-version').textContent, 'v1.4.0');
  assert.strictEqual(p.$('#new-chat-kbd').textContent, 'Ctrl+N');
  assert.strictEqual(p.$('#search-kbd').textContent, 'Ctrl+F');
  assert.ok(p.win.document.body.classList.contains('overlay'));
  assert.strictEqual(p.$('#auth-note').textContent,
    'Key được mã hóa bằng kho khóa của hệ điều hành, chỉ lưu trên máy này và chỉ gửi tới máy chủ bạn chọn.');
  assert.ok(!p.$('#auth-note').hasAttribute('data-pending'), 'the note shows once boot has written it');
  assert.strictEqual(p.win.document.querySelectorAll('[data-icon]').length, 0, 'icons mounted');
  assert.ok(p.$('#auth-presets [data-preset="orvix"][aria-checked="true"]'));
  // The boot's commands, in order.
  const order = p.calls.map(([c]) => c).filter((c, i, a) => a.indexOf(c) === i);
  assert.deepStrictEqual(order, ['app_info', 'secrets_status', 'secrets_get', 'secrets_data_key', 'net_origins', 'skills_list', 'mcp_list']);
  p.close();
});

test('a stored provider boots into the chat view with its key from the keyring', async () => {
  const provider = { id: 'prov-1', name: 'Nhà <b>A</b>', preset: 'custom', baseUrl: 'https://a.example/v1', protocol: 'openai', usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: 0 };
  const p = page({
    storage: { 'orvix.providers': JSON.stringify([provider]), 'orvix.settings': JSON.stringify({ model: 'prov-1::m1', seenVersion: '1.4.0' }) },
    keyring: { 'key:prov-1': 'sk-test' },
  });
  assert.deepStrictEqual(await p.settled(), ['#app']);
  assert.ok(p.$('#chat-view').classList.contains('active-view'));
  assert.strictEqual(p.win.document.querySelectorAll('.view.active-view').length, 1);
  assert.deepStrictEqual(p.calls.find(([c]) => c === 'net_origins')[1], { urls: ['https://a.example/v1'] });
  assert.ok(p.calls.some(([c, a]) => c === 'secrets_get' && a.name === 'key:prov-1'));
  assert.strictEqual(p.$('#balance-value').textContent, 'Nhà <b>A</b>', 'names stay text');
  assert.strictEqual(p.$('#balance-value').children.length, 0);
  assert.strictEqual(localStorageHasKey(p, 'sk-test'), false, 'the key never reaches local storage');
  p.close();
});

function localStorageHasKey(p, secret) {
  const ls = p.win.localStorage;
  for (let i = 0; i < ls.length; i++) if (String(ls.getItem(ls.key(i))).includes(secret)) return true;
  return false;
}

test.describe('fatal view', () => {
  test('a locked keyring at the data key', async () => {
    const p = page({ overrides: { secrets_data_key: () => { throw 'KEY_LOCKED'; } } });
    assert.deepStrictEqual(await p.settled(), ['#fatal-view']);
    assert.strictEqual(p.$('#fatal-title').textContent, 'Chưa mở được khóa mã hóa');
    assert.match(p.$('#fatal-text').textContent, /^Kho khóa của hệ điều hành \(Keychain, Windows Credential, GNOME Keyring\/KWallet\)/);
    assert.strictEqual(p.win.localStorage.getItem('orvix.settings'), null, 'the fatal path writes nothing');
    p.close();
  });

  const failures = [
    ['a bare native text', 'KEYRING_UNAVAILABLE', 'KEYRING_UNAVAILABLE'],
    ['a wrapped native text', "Error invoking remote method 'app_info': Error: hỏng", 'hỏng'],
    ['a wrapped text without the Error word', "Error invoking remote method 'app_info': hỏng", 'hỏng'],
    ['an error object', new Error('thất bại'), 'thất bại'],
    ['a long text', 'x'.repeat(250), 'x'.repeat(200)],
  ];
  for (const [name, thrown, detail] of failures) {
    test(name, async () => {
      const p = page({ overrides: { app_info: () => { throw thrown; } } });
      assert.deepStrictEqual(await p.settled(), ['#fatal-view']);
      assert.strictEqual(p.$('#fatal-title').textContent, 'Ứng dụng không khởi động được');
      assert.strictEqual(p.$('#fatal-text').textContent, 'Đã xảy ra lỗi: ' + detail
        + '. Hãy mở lại ứng dụng. Nếu lỗi lặp lại, sao chép thông tin chẩn đoán và gửi cho bên hỗ trợ.');
      p.close();
    });
  }

  test('a data key that is no AES key never opens the store', async () => {
    const p = page({ keyring: { dataKey: 'not base64 at all!' } });
    assert.deepStrictEqual(await p.settled(), ['#fatal-view']);
    assert.strictEqual(p.$('#fatal-title').textContent, 'Ứng dụng không khởi động được');
    assert.ok(!p.calls.some(([c]) => c === 'skills_list'));
    p.close();
  });

  test('without the shell object the page still ends in the fatal view', async () => {
    const p = page({ shell: false });
    assert.deepStrictEqual(await p.settled(), ['#fatal-view']);
    assert.strictEqual(p.$('#fatal-title').textContent, 'Ứng dụng không khởi động được');
    p.$('#fatal-retry').click();
    assert.strictEqual(p.reloads.length, 1);
    p.close();
  });

  test('retry reloads; the diagnostics button copies the two bridge lines only', async () => {
    const p = page({ overrides: { mcp_list: () => { throw 'hỏng'; } } });
    assert.deepStrictEqual(await p.settled(), ['#fatal-view']);
    p.$('#fatal-diag').click();
    for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
    const copy = p.calls.find(([c]) => c === 'app_copy');
    assert.deepStrictEqual(copy[1], { text: 'Orvix 1.4.0 (WebKitGTK)\nlinux' });
    assert.strictEqual(p.$('#fatal-diag').textContent, 'Đã sao chép');
    p.$('#fatal-retry').click();
    assert.strictEqual(p.reloads.length, 1);
    p.close();
  });
});

test('older single-key data becomes one "orvix" provider', async () => {
  const p = page({
    storage: {
      'orvix.settings': JSON.stringify({ model: 'gpt-x', reasoning: { 'gpt-x': 'high', 'a::b': 'low' }, accent: 'clay' }),
      'orvix.models': JSON.stringify(['gpt-x']),
      'orvix.models-synced-at': '5',
    },
    keyring: { apiKey: 'sk-legacy' },
  });
  assert.deepStrictEqual(await p.settled(), ['#app']);
  const [provider] = p.stored('orvix.providers');
  assert.strictEqual(provider.preset, 'orvix');
  assert.strictEqual(provider.name, 'Orvix');
  assert.strictEqual(provider.baseUrl, API_URL);
  assert.strictEqual(provider.usage, true);
  assert.deepStrictEqual(provider.models, ['gpt-x']);
  assert.ok(!('apiKey' in provider));
  assert.strictEqual(p.ring.get('key:' + provider.id), 'sk-legacy');
  assert.ok(!p.ring.has('apiKey'));
  assert.strictEqual(p.win.localStorage.getItem('orvix.models'), null);
  assert.strictEqual(p.win.localStorage.getItem('orvix.models-synced-at'), null);
  const settings = p.stored('orvix.settings');
  assert.strictEqual(settings.model, provider.id + '::gpt-x');
  assert.deepStrictEqual(settings.reasoning, { [provider.id + '::gpt-x']: 'high', 'a::b': 'low' });
  assert.strictEqual(settings.accent, 'orvix');
  p.close();
});

test.describe('older custom server settings', () => {
  const cases = [
    ['anthropic', 'https://llm.example.com:8443/v1/', 'anthropic', 'https://llm.example.com:8443/v1', 'llm.example.com:8443'],
    ['auto', 'llm.example.com', 'openai', 'https://llm.example.com', 'llm.example.com'],
    ['openai', 'ftp://bad', 'openai', '', ''],
  ];
  for (const [protocol, baseUrl, wantProtocol, wantBase, wantName] of cases) {
    test(`${protocol} at ${baseUrl}`, async () => {
      const p = page({ storage: { 'orvix.settings': JSON.stringify({ baseUrl, protocol, apiKey: 'sk-old', customModels: ['c1'] }) } });
      assert.deepStrictEqual(await p.settled(), ['#app']);
      const [provider] = p.stored('orvix.providers');
      assert.strictEqual(provider.preset, 'custom');
      assert.strictEqual(provider.protocol, wantProtocol);
      assert.strictEqual(provider.baseUrl, wantBase);
      assert.strictEqual(provider.name, wantName);
      assert.strictEqual(provider.usage, false);
      assert.deepStrictEqual(provider.customModels, ['c1']);
      const settings = p.stored('orvix.settings');
      for (const gone of ['apiKey', 'baseUrl', 'protocol', 'customModels']) assert.ok(!(gone in settings), gone);
      p.close();
    });
  }
});

test('the older key stays in the settings while the keyring refuses it', async () => {
  const p = page({
    storage: { 'orvix.settings': JSON.stringify({ apiKey: 'sk-only-copy' }) },
    overrides: {
      secrets_set: ({ name }) => { if (name.startsWith('key:')) throw 'KEYRING_UNAVAILABLE'; return null; },
    },
  });
  assert.deepStrictEqual(await p.settled(), ['#app']);
  assert.strictEqual(p.stored('orvix.settings').apiKey, 'sk-only-copy');
  assert.strictEqual(p.stored('orvix.providers').length, 1);
  assert.match(p.$('#toast').textContent, /không có kho khóa hệ điều hành/);
  p.close();
});

test('corrupt stored values fall back to the defaults', async () => {
  const p = page({ storage: { 'orvix.settings': '{not json', 'orvix.providers': '"a string"', 'orvix.sidebar-collapsed': 'x' } });
  assert.deepStrictEqual(await p.settled(), ['#auth-view']);
  const settings = p.stored('orvix.settings');
  assert.strictEqual(settings.sendKey, 'enter');
  assert.strictEqual(settings.autoTitle, true);
  assert.strictEqual(p.win.localStorage.getItem('orvix.sidebar-collapsed'), '0');
  p.close();
});

test('an unreadable provider key and a refused address only warn', async () => {
  const provider = { id: 'p1', name: 'Máy nhà', preset: 'custom', baseUrl: 'http://10.0.0.5:8080', protocol: 'openai', usage: false, enabled: true, models: [], customModels: [], syncedAt: 0 };
  const p = page({
    storage: { 'orvix.providers': JSON.stringify([provider]), 'orvix.sidebar-collapsed': '1' },
    overrides: { secrets_get: ({ name }) => { if (name === 'key:p1') throw 'KEY_LOCKED'; return null; } },
  });
  assert.deepStrictEqual(await p.settled(), ['#app']);
  assert.ok(p.win.document.body.classList.contains('sidebar-collapsed'));
  assert.ok(!p.$('#sidebar-open').hidden);
  // Due 1.5 s apart, the two would replace each other: one message says both
  // when the first is due, and nothing replaces it.
  await new Promise((r) => setTimeout(r, 2100));
  const both = 'Địa chỉ 10.0.0.5:8080 không được phép (http:// chỉ dùng cho máy cục bộ). Hãy sửa trong Cài đặt → Nhà cung cấp.'
    + ' Không đọc được API key của Máy nhà. Hãy nhập lại trong Cài đặt → Nhà cung cấp.';
  assert.strictEqual(p.$('#toast').textContent, both);
  await new Promise((r) => setTimeout(r, 1500));
  assert.strictEqual(p.$('#toast').textContent, both);
  p.close();
});

test('a notice alone keeps its own moment', async () => {
  const provider = { id: 'p1', name: 'Máy nhà', preset: 'custom', baseUrl: 'https://a.example/v1', protocol: 'openai', usage: false, enabled: true, models: [], customModels: [], syncedAt: 0 };
  const p = page({
    storage: { 'orvix.providers': JSON.stringify([provider]) },
    overrides: { secrets_get: ({ name }) => { if (name === 'key:p1') throw 'KEY_LOCKED'; return null; } },
  });
  assert.deepStrictEqual(await p.settled(), ['#app']);
  await new Promise((r) => setTimeout(r, 2000));
  assert.strictEqual(p.$('#toast').classList.contains('show'), false, 'not yet at 2 s');
  const text = 'Không đọc được API key của Máy nhà. Hãy nhập lại trong Cài đặt → Nhà cung cấp.';
  for (let i = 0; i < 100 && p.$('#toast').textContent !== text; i++) await new Promise((r) => setTimeout(r, 50));
  assert.strictEqual(p.$('#toast').textContent, text);
  p.close();
});

test('the MCP subscription is made before the list is read', async () => {
  const p = page({ overrides: { mcp_list: () => [{ id: 's1', status: 'ready', tools: [] }, { id: 's2', status: 'error' }] } });
  await p.settled();
  assert.strictEqual(p.$('#tools-count').textContent, '1');
  assert.ok(!p.$('#tools-count').hidden);
  p.emit('mcp:changed', []);
  assert.ok(p.$('#tools-count').hidden);
  p.close();
});

test('the close path saves the settings through the shell', async () => {
  const p = page();
  await p.settled();
  p.win.localStorage.removeItem('orvix.settings');
  p.emit('app:flush');
  await new Promise((r) => setImmediate(r));
  assert.strictEqual(p.stored('orvix.settings').seenVersion, '1.4.0');
  p.close();
});

// A command that answers only when the test says so.
function held() {
  let release;
  const gate = new Promise((r) => { release = r; });
  return { gate, release };
}

test.describe('the first screen is painted before boot ends, inert until then', () => {
  const provider = { id: 'prov-1', name: 'A', preset: 'custom', baseUrl: 'https://a.example/v1', protocol: 'openai', usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: 0 };
  const cases = [
    ['fresh installation', {}, {}, '#auth-view'],
    ['a stored provider', { 'orvix.providers': JSON.stringify([provider]), 'orvix.settings': JSON.stringify({ seenVersion: '1.4.0' }) }, {}, '#app'],
    ['an older single key in the keyring', { 'orvix.settings': JSON.stringify({ model: 'gpt-4o-mini' }) }, { apiKey: 'sk-legacy' }, '#app'],
    ['an older custom address', { 'orvix.settings': JSON.stringify({ baseUrl: 'https://llm.example.com' }) }, {}, '#app'],
  ];
  for (const [name, storage, keyring, screen] of cases) {
    test(name, async () => {
      const mcp = held();
      const p = page({ storage, keyring, overrides: { mcp_list: () => mcp.gate.then(() => []) } });
      const early = async () => {
        for (let i = 0; i < 400 && p.$(screen).hidden; i++) await new Promise((r) => setTimeout(r, 5));
      };
      await early();
      assert.strictEqual(p.$(screen).hidden, false, 'painted while boot still waits');
      assert.ok(p.$(screen).hasAttribute('inert'));
      assert.strictEqual(p.$(screen === '#app' ? '#auth-view' : '#app').hidden, true);
      assert.strictEqual(p.$(screen).querySelectorAll('[data-icon]').length, 0, 'icons of the screen mounted');
      // Global shortcuts, bound by now, wait for the live application.
      for (let i = 0; i < 400 && !p.calls.some(([c]) => c === 'mcp_list'); i++) await new Promise((r) => setTimeout(r, 5));
      assert.strictEqual(p.$(screen).hasAttribute('inert'), true);
      const k = new p.win.KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true });
      p.win.document.body.dispatchEvent(k);
      assert.strictEqual(k.defaultPrevented, false);
      assert.ok(!p.win.OrvixLib.palette.isOpen());
      mcp.release();
      assert.deepStrictEqual(await p.settled(), [screen]);
      assert.ok(!p.$(screen).hasAttribute('inert'));
      if (screen === '#auth-view') assert.strictEqual(p.win.document.activeElement, p.$('#auth-key'));
      p.close();
    });
  }

  test('a fresh page paints without waiting for the keyring, and an older key found there still ends on the app', async () => {
    const key = held();
    const ring = { apiKey: 'sk-legacy' };
    let p = null;
    const secretsGet = async ({ name }) => {
      if (name === 'apiKey') await key.gate;
      return p.ring.has(name) ? p.ring.get(name) : null;
    };
    p = page({ keyring: ring, overrides: { secrets_get: secretsGet } });
    for (let i = 0; i < 400 && p.$('#auth-view').hidden; i++) await new Promise((r) => setTimeout(r, 5));
    assert.strictEqual(p.$('#auth-view').hidden, false, 'painted while the keyring has not answered');
    assert.ok(p.$('#auth-view').hasAttribute('inert'));
    key.release();
    assert.deepStrictEqual(await p.settled(), ['#app']);
    assert.strictEqual(p.$('#auth-view').hidden, true);
    assert.strictEqual(p.ring.get('apiKey'), undefined, 'the older key moved to its provider');
    p.close();
  });

  test('a failure after the early paint still ends in the fatal view alone', async () => {
    const p = page({ overrides: { mcp_list: () => { throw 'hỏng'; } } });
    assert.deepStrictEqual(await p.settled(), ['#fatal-view']);
    assert.strictEqual(p.$('#auth-view').hidden, true);
    p.close();
  });

  test('the native calls of the first steps go out together', async () => {
    const info = held();
    const p = page({ overrides: { app_info: () => info.gate.then(() => ({ version: '1.4.0', platform: 'linux' })) } });
    await new Promise((r) => setTimeout(r, 20));
    assert.deepStrictEqual(p.calls.map(([c]) => c), ['app_info', 'secrets_status', 'secrets_get', 'secrets_data_key']);
    assert.deepStrictEqual(p.calls[2][1], { name: 'apiKey' });
    info.release();
    assert.deepStrictEqual(await p.settled(), ['#auth-view']);
    p.close();
  });
});
