'use strict';
// The encrypted record store in the real window: sealed values that open
// with the keyring's data key, collections that come back after a restart,
// a record sealed under another key that is kept and never overwritten, the
// close path's flush, the full wipe with the real app_wipe and IndexedDB
// deletion, and a missing or locked keyring.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { webcrypto } = require('node:crypto');
const h = require('./support/harness');

const PROVIDER = {
  id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: 'https://llm.example.com/v1', protocol: 'openai',
  usage: false, enabled: true, models: ['model-a'], customModels: [], syncedAt: 0,
};
const LEGACY_CHATS = [
  { id: 'chat-1', title: 'Hội thoại một', messages: [{ role: 'user', content: 'xin chào' }, { role: 'assistant', content: 'chào bạn' }], assistantId: 'default', pinned: false, updatedAt: 2 },
  { id: 'chat-2', title: 'Hội thoại hai', messages: [{ role: 'user', content: 'tiếng Việt' }], assistantId: 'default', pinned: false, updatedAt: 1 },
];

// Every record of the page's own database, read through a second connection.
function records(driver) {
  return driver.executeAsyncScript(function (done) {
    const req = indexedDB.open('orvix', 1);
    req.onerror = () => done({ error: String(req.error) });
    req.onsuccess = () => {
      const all = req.result.transaction('records').objectStore('records').getAll();
      all.onsuccess = () => {
        req.result.close();
        done(all.result);
      };
    };
  });
}

function putRecord(driver, record) {
  return driver.executeAsyncScript(function (r, done) {
    const req = indexedDB.open('orvix', 1);
    req.onsuccess = () => {
      const tx = req.result.transaction('records', 'readwrite');
      tx.objectStore('records').put(r);
      tx.oncomplete = () => { req.result.close(); done(true); };
      tx.onerror = () => done(String(tx.error));
    };
  }, record);
}

async function openSealed(base64Key, text) {
  const bytes = Buffer.from(text.slice(5), 'base64');
  const key = await webcrypto.subtle.importKey('raw', Buffer.from(base64Key, 'base64'), 'AES-GCM', false, ['decrypt']);
  const plain = await webcrypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, key, bytes.subarray(12));
  return JSON.parse(Buffer.from(plain).toString('utf8'));
}

async function sealWith(base64Key, value) {
  const key = await webcrypto.subtle.importKey('raw', Buffer.from(base64Key, 'base64'), 'AES-GCM', false, ['encrypt']);
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, Buffer.from(JSON.stringify(value))));
  return 'enc1:' + Buffer.concat([iv, ct]).toString('base64');
}

const conversationTitles = (driver) => driver.executeScript(
  "return [...document.querySelectorAll('#conversation-list *')].map((e) => e.textContent).join('|')");

// Files under a folder whose bytes contain the text.
function filesHolding(dir, text) {
  const needle = Buffer.from(text);
  const found = [];
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile()) {
        try {
          if (fs.readFileSync(p).includes(needle)) found.push(p);
        } catch { /* sockets and the like */ }
      }
    }
  };
  walk(dir);
  return found;
}

test('the store across restarts, a foreign record, the close path and the wipe', async (t) => {
  const home = h.makeHome();
  let app = await h.startApp({ home });
  t.after(() => app.quit());
  let { driver } = app;
  await h.shown(driver);
  const dataKey = (await h.invoke(driver, 'secrets_data_key')).value;
  assert.equal(dataKey.length, 44);

  await t.test('older local-storage chats move into the store sealed with the data key', async () => {
    await h.seedLocalStorage(driver, {
      'orvix.providers': [PROVIDER],
      'orvix.settings': { model: 'prov-e2e::model-a', seenVersion: '1.4.0' },
      'orvix.chats': LEGACY_CHATS,
    });
    assert.deepEqual(await h.shown(driver), ['app']);
    assert.equal(await driver.executeScript("return localStorage.getItem('orvix.chats')"), null);
    const stored = await records(driver);
    const chats = stored.filter((r) => r.c === 'chats');
    const keys = chats.map((r) => r.k);
    assert.ok(keys.includes('chats/chat-1') && keys.includes('chats/chat-2'), keys.join());
    for (const r of stored) assert.match(r.v, /^enc1:/);
    assert.deepEqual(await openSealed(dataKey, chats.find((r) => r.k === 'chats/chat-1').v), LEGACY_CHATS[0]);
  });

  const foreign = { k: 'chats/foreign', c: 'chats', v: await sealWith(Buffer.alloc(32, 1).toString('base64'), { id: 'foreign', title: 'x', messages: [] }) };

  await t.test('a record sealed under another key is reported and kept', async () => {
    assert.equal(await putRecord(driver, foreign), true);
    await driver.navigate().refresh();
    assert.deepEqual(await h.shown(driver), ['app']);
    await h.waitFor(async () => (await h.readText(driver, '#toast')) === 'Có 1 mục dữ liệu cũ chưa đọc được. Bản gốc vẫn được giữ nguyên, không bị xóa.',
      { message: 'problem toast' });
    assert.match(await conversationTitles(driver), /Hội thoại một/);
  });

  await t.test('closing the window right after a rename keeps the new title; the foreign record stays', async () => {
    await driver.executeScript(`[...document.querySelectorAll('.conversation-open')].find((b) => b.textContent === 'Hội thoại một').click();
      document.getElementById('title-button').click(); document.getElementById('menu-rename').click()`);
    await h.waitFor(() => driver.executeScript("return document.getElementById('prompt-dialog').open"), { message: 'rename prompt' });
    await driver.executeScript(`const i = document.getElementById('prompt-input'); i.value = 'Tên sau khi đổi';
      document.getElementById('prompt-form').requestSubmit()`);
    await h.waitFor(async () => (await h.readText(driver, '#chat-title')) === 'Tên sau khi đổi', { message: 'new title' });
    const [win] = h.orvixWindows();
    h.closeWindow(win);
    await h.waitFor(() => h.orvixWindows().length === 0, { message: 'window closed' });
    await app.quit();

    app = await h.startApp({ home });
    driver = app.driver;
    assert.deepEqual(await h.shown(driver), ['app']);
    assert.match(await conversationTitles(driver), /Tên sau khi đổi/);
    const stored = await records(driver);
    assert.deepEqual(stored.find((r) => r.k === 'chats/foreign'), foreign);
  });

  await t.test('a provider key of the older layout ends in the keyring and in no file', async () => {
    const secret = 'sk-e2e-only-in-keyring-' + Date.now();
    assert.equal((await h.invoke(driver, 'secrets_set', { name: 'apiKey', value: secret })).ok, true);
    await h.seedLocalStorage(driver, { 'orvix.providers': [] });
    assert.deepEqual(await h.shown(driver), ['app']);
    const providers = JSON.parse(await driver.executeScript("return localStorage.getItem('orvix.providers')"));
    assert.equal(providers.length, 1);
    assert.equal((await h.invoke(driver, 'secrets_get', { name: 'key:' + providers[0].id })).value, secret);
    assert.equal((await h.invoke(driver, 'secrets_get', { name: 'apiKey' })).value, null);
    await app.quit();
    assert.deepEqual(filesHolding(home, secret), []);
    app = await h.startApp({ home });
    driver = app.driver;
    assert.deepEqual(await h.shown(driver), ['app']);
  });

  await t.test('the security rows read encrypted', async () => {
    await driver.executeScript("document.querySelector('[data-view=\"settings\"]').click()");
    await h.waitFor(async () => (await h.readText(driver, '#sec-data')) === 'Mã hóa AES-256-GCM', { message: 'security rows' });
    assert.equal(await h.readText(driver, '#sec-secrets'), 'Mã hóa bằng kho khóa hệ điều hành');
  });

  await t.test('the wipe erases keys, database and local storage and starts afresh', async () => {
    const providers = JSON.parse(await driver.executeScript("return localStorage.getItem('orvix.providers')"));
    const id = providers[0].id;
    await driver.executeScript("document.getElementById('wipe-all').click()");
    await h.waitFor(() => driver.executeScript("return document.getElementById('confirm-dialog').open"), { message: 'confirm' });
    await driver.executeScript("document.getElementById('confirm-form').requestSubmit()");
    await h.waitFor(async () => (await h.screens(driver)).includes('auth-view'), { message: 'first-run view after the wipe' });
    assert.equal((await h.invoke(driver, 'secrets_get', { name: 'key:' + id })).value, null);
    const left = await records(driver);
    assert.deepEqual(left.filter((r) => r.c !== 'chats' && r.c !== 'code'), []);
    assert.deepEqual(left.filter((r) => !/^(chats|code)\/(chat|code)-/.test(r.k)), []);
    assert.equal(left.some((r) => r.k === 'chats/foreign' || r.k === 'chats/chat-1'), false);
    const keys = await driver.executeScript('return Object.keys(localStorage)');
    assert.equal(keys.includes('orvix.providers'), false);
    const newKey = (await h.invoke(driver, 'secrets_data_key')).value;
    assert.notEqual(newKey, dataKey);
  });
});

test('no Secret Service on the bus: the fatal view for the key store, at once', async (t) => {
  const app = await h.startApp({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orvix-no-bus' } });
  t.after(() => app.quit());
  assert.deepEqual(await h.shown(app.driver), ['fatal-view']);
  assert.equal(await h.readText(app.driver, '#fatal-title'), 'Chưa mở được khóa mã hóa');
});

test('a locked keyring: the fatal view for the key store, never a hang', async (t) => {
  t.after(h.lockKeyring());
  const app = await h.startApp();
  t.after(() => app.quit());
  assert.deepEqual(await h.shown(app.driver), ['fatal-view']);
  assert.equal(await h.readText(app.driver, '#fatal-title'), 'Chưa mở được khóa mã hóa');
});
