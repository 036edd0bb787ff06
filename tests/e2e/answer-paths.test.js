'use strict';
// The answer loop as a new user meets it, in the real window against a
// loopback provider whose streams the test writes by hand: switching chats
// while an answer streams (the typing cursor stays with the answered chat,
// the chat on screen gets its controls back when the answer ends), deleting
// or leaving the chat being answered, a stop during reasoning, Escape from
// the edit box, the first send before any model was chosen, a rename that
// would cut an emoji, clearing the whole history, a key write retried by the
// next provider save, and a pasted screenshot. Screenshots go to
// tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { Key } = require('selenium-webdriver');
const h = require('./support/harness');
const gated = require('../support/gated-peer.js');

const KEY = 'sk-e2e-paths-0123456789abcdef';
const { sleep, js, shown, restart, send, idle, shootWindow: shoot } = h;
const frame = (v) => 'data: ' + (typeof v === 'string' ? v : JSON.stringify(v)) + '\n\n';
const oa = (delta) => ({ choices: [{ index: 0, delta: typeof delta === 'string' ? { content: delta } : delta }] });
const DONE = frame({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }) + frame('[DONE]');

const providerAt = (url, models = ['m1']) => ({ id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1',
  protocol: 'openai', usage: false, enabled: true, models, customModels: [], syncedAt: models.length ? Date.now() : 0 });

// A fresh data folder with the provider and its key, booted into the chat.
async function appWith(url, { settings = {}, models, home } = {}) {
  const app = await h.startApp(home ? { home } : {});
  const { driver } = app;
  await shown(driver);
  assert.ok((await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: KEY })).ok);
  await driver.executeScript(function (e) {
    const write = () => { for (const [k, v] of Object.entries(e)) localStorage.setItem(k, JSON.stringify(v)); };
    addEventListener('beforeunload', write);
    write();
    location.reload();
  }, {
    'orvix.providers': [providerAt(url, models)],
    'orvix.settings': Object.assign({ model: 'prov-e2e::m1', seenVersion: '1.4.0', autoTitle: false }, settings),
  });
  await sleep(300);
  await h.waitFor(async () => (await js(driver, 'return document.readyState')) === 'complete', { message: 'reload' });
  assert.deepEqual(await shown(driver), ['app']);
  return app;
}

// Sends and lets the peer answer it whole.
async function converse(driver, peer, question, answer) {
  const incoming = peer.next();
  await send(driver, question);
  const req = await incoming;
  peer.head(req);
  req.res.end(frame(oa(answer)) + DONE);
  await idle(driver);
}
// Sends and leaves the stream open after a first piece of text.
async function begin(driver, peer, question, first) {
  const incoming = peer.next();
  await send(driver, question);
  const req = await incoming;
  peer.head(req);
  if (first) req.res.write(frame(oa(first)));
  return req;
}
const openChat = (driver, title) => js(driver, `const b = [...document.querySelectorAll('.conversation-open')]
  .find((e) => e.textContent === arguments[0]); b.click(); return !!b`, title);
const chatTitles = (driver) => js(driver, "return [...document.querySelectorAll('.conversation-open')].map((b) => b.textContent)");
const lastBody = (driver) => js(driver, `const r = document.querySelector('#chat-messages').lastElementChild;
  const b = r && r.querySelector('.message-body'); return b ? b.textContent : null`);
// The answer-being-written mark: the list's busy flag and the dot after the
// last paragraph of the last message.
const busyMark = (driver) => js(driver, `const list = document.querySelector('#chat-messages');
  const p = list.querySelector('.message:last-child .message-body > p:last-child');
  return { busy: list.getAttribute('aria-busy') === 'true', dot: !!p && getComputedStyle(p, '::after').content !== 'none' }`);
const activeId = (driver) => js(driver, 'const a = document.activeElement; return a ? a.id || a.tagName : null');

async function confirm(driver) {
  await h.waitFor(() => js(driver, "return document.getElementById('confirm-dialog').open"), { message: 'confirm dialog' });
  await js(driver, "document.getElementById('confirm-ok').click()");
}

// Keys of the page's stored records ("chats/<id>", "code/<id>", ...).
function recordKeys(driver) {
  return driver.executeAsyncScript(function (done) {
    const req = indexedDB.open('orvix', 1);
    req.onerror = () => done([]);
    req.onsuccess = () => {
      const all = req.result.transaction('records').objectStore('records').getAllKeys();
      all.onsuccess = () => { req.result.close(); done(all.result.map(String)); };
    };
  });
}

test('an answer streaming while the user moves between chats', async (t) => {
  const peer = await gated.start();
  let app = await appWith(peer.url);
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;

  await converse(driver, peer, 'Chat B', 'Câu trả lời của B.');
  await js(driver, 'document.getElementById("new-chat").click()');
  const req = await begin(driver, peer, 'Chat A', 'Phần đầu của A.');
  await h.waitFor(async () => (await lastBody(driver)) === 'Phần đầu của A.', { message: 'A streaming' });

  await t.test('the typing cursor and busy mark stay with the chat being answered', async () => {
    for (const [w, hh, theme] of [[1100, 760, 'light'], [760, 520, 'dark'], [1100, 760, 'dark'], [760, 520, 'light']]) {
      await driver.manage().window().setRect({ width: w, height: hh });
      await js(driver, 'document.body.classList.toggle("dark", arguments[0] === "dark")', theme);
      await h.waitFor(async () => (await js(driver, 'return innerWidth')) === w, { message: 'width ' + w });
      assert.ok(await openChat(driver, 'Chat B'));
      await h.waitFor(async () => (await lastBody(driver)) === 'Câu trả lời của B.', { message: 'B on screen' });
      assert.deepEqual(await busyMark(driver), { busy: false, dot: false });
      // The send button keeps stopping the answer of the other chat.
      assert.equal(await js(driver, "return document.querySelector('#send-button').title"), 'Dừng');
      await shoot(`paths-other-chat-while-answering-${theme}-${w}`);
      assert.ok(await openChat(driver, 'Chat A'));
      await h.waitFor(async () => (await lastBody(driver)) === 'Phần đầu của A.', { message: 'A on screen' });
      assert.deepEqual(await busyMark(driver), { busy: true, dot: true });
      await shoot(`paths-answering-${theme}-${w}`);
    }
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    await js(driver, 'document.body.classList.remove("dark")');
    assert.ok(await openChat(driver, 'Chat B'));
    await h.waitFor(async () => (await lastBody(driver)) === 'Câu trả lời của B.', { message: 'B on screen' });
    req.res.write(frame(oa(' Phần giữa.')));
    await sleep(300);
    assert.equal(await lastBody(driver), 'Câu trả lời của B.', 'nothing of A lands in B');
    assert.ok(await openChat(driver, 'Chat A'));
    await h.waitFor(async () => (await lastBody(driver)) === 'Phần đầu của A. Phần giữa.', { message: 'A grown' });
    assert.deepEqual(await busyMark(driver), { busy: true, dot: true });
  });

  await t.test('when the answer ends, the chat on screen gets its controls back', async () => {
    assert.ok(await openChat(driver, 'Chat B'));
    await h.waitFor(async () => (await lastBody(driver)) === 'Câu trả lời của B.', { message: 'B on screen' });
    const controls = () => js(driver, `const rows = document.querySelectorAll('#chat-messages > .message');
      const user = rows[0], last = rows[rows.length - 1];
      const regen = last.querySelector('.regen > button');
      return { copy: !!user.querySelector('[title="Sao chép"]'), edit: !!user.querySelector('[title="Sửa và gửi lại"]'),
        regen: !!regen && !regen.disabled }`);
    assert.deepEqual(await controls(), { copy: false, edit: false, regen: false });
    req.res.end(frame(oa(' Hết.')) + DONE);
    await idle(driver);
    await h.waitFor(async () => (await controls()).regen, { message: 'controls of B' });
    assert.deepEqual(await controls(), { copy: true, edit: true, regen: true });
    assert.ok(await openChat(driver, 'Chat A'));
    assert.equal(await lastBody(driver), 'Phần đầu của A. Phần giữa. Hết.');
    assert.deepEqual(await busyMark(driver), { busy: false, dot: false });
  });

  await t.test('Escape from the edit box opened with Arrow-Up returns to the composer', async () => {
    const input = await driver.findElement({ css: '#chat-input' });
    await input.clear();
    await input.click();
    await driver.actions().sendKeys(Key.ARROW_UP).perform();
    await h.waitFor(async () => (await js(driver, 'return document.activeElement.getAttribute("aria-label")')) === 'Sửa tin nhắn',
      { message: 'edit box focused' });
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await h.waitFor(async () => !(await js(driver, 'return !!document.querySelector(".edit-box")')), { message: 'edit box closed' });
    assert.equal(await activeId(driver), 'chat-input');
  });

  await t.test('deleting the chat being answered stops its stream; the chat is never written back', async () => {
    const before = await recordKeys(driver);
    await js(driver, 'document.getElementById("new-chat").click()');
    const doomed = await begin(driver, peer, 'Chat xóa', 'Đang viết…');
    await h.waitFor(async () => (await lastBody(driver)) === 'Đang viết…', { message: 'streaming' });
    // Saves are batched for a moment, so the first words can be on screen before the record.
    let id;
    await h.waitFor(async () => {
      id = (await recordKeys(driver)).find((k) => k.startsWith('chats/') && !before.includes(k));
      return !!id;
    }, { message: 'the chat was stored when sent' });
    await driver.findElement({ css: '#title-button' }).click();
    await driver.findElement({ css: '#menu-delete' }).click();
    await confirm(driver);
    await h.waitFor(() => doomed.closed, { message: 'the stream to close' });
    await idle(driver);
    assert.equal((await chatTitles(driver)).includes('Chat xóa'), false);
    await h.waitFor(async () => !(await recordKeys(driver)).includes(id), { message: 'the record gone' });
    await sleep(800);
    assert.equal((await recordKeys(driver)).includes(id), false, 'not written back after the loop ended');
    app = await restart(app);
    assert.equal((await chatTitles(app.driver)).includes('Chat xóa'), false);
    assert.equal((await recordKeys(app.driver)).includes(id), false);
  });
});

test('leaving a temporary chat being answered stops its stream', async (t) => {
  const peer = await gated.start();
  const app = await appWith(peer.url);
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  await js(driver, 'document.getElementById("temp-chat").click()');
  await h.waitFor(() => js(driver, 'return !document.getElementById("temp-banner").hidden'), { message: 'temporary chat' });
  const req = await begin(driver, peer, 'Bí mật', 'Đang trả lời…');
  await h.waitFor(async () => (await lastBody(driver)) === 'Đang trả lời…', { message: 'streaming' });
  await js(driver, 'document.getElementById("new-chat").click()');
  await confirm(driver);
  await h.waitFor(() => req.closed, { message: 'the stream to close' });
  await idle(driver);
  assert.equal(await js(driver, 'return document.getElementById("temp-banner").hidden'), true);
  assert.deepEqual(await chatTitles(driver), []);
});

test('a stop while the model only reasoned ends like any stopped answer', async (t) => {
  const peer = await gated.start();
  const app = await appWith(peer.url);
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  const req = await begin(driver, peer, 'Nghĩ kỹ nhé');
  req.res.write(frame(oa({ reasoning_content: 'Để xem nào…' })));
  await h.waitFor(() => js(driver, 'return !!document.querySelector("#chat-messages .thinking.live")'), { message: 'live reasoning' });
  await driver.findElement({ css: '#send-button' }).click();
  await h.waitFor(() => req.closed, { message: 'the stream to close' });
  await idle(driver);
  const row = await js(driver, `const r = document.querySelector('#chat-messages').lastElementChild;
    const note = r.querySelector('.message-note');
    return { dots: !!r.querySelector('.typing'), live: !!r.querySelector('.thinking.live'),
      thinking: !!r.querySelector('.thinking'), note: note ? note.textContent : null }`);
  assert.deepEqual(row, { dots: false, live: false, thinking: true, note: 'Đã dừng.Tiếp tục' });
  await shoot('paths-stopped-while-reasoning');
});

test('the first send before any model was chosen uses the one the model sync picks', async (t) => {
  // The model list answers late: the send comes while the start-up sync
  // still runs, so the answer itself waits for a sync.
  const peer = await gated.start({ models: ['m-sync'], modelsDelayMs: 1500 });
  const app = await appWith(peer.url, { models: [], settings: { model: '' } });
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  let req = null;
  peer.next().then((r) => { req = r; });
  await send(driver, 'Xin chào');
  const failed = () => js(driver, 'return !!document.querySelector("#chat-messages .message.failed")');
  await h.waitFor(async () => req || (await failed()), { message: 'the request or a failure' });
  assert.equal(await failed(), false, await lastBody(driver));
  assert.equal(req.json.model, 'm-sync');
  peer.head(req);
  req.res.end(frame(oa('Chào bạn.')) + DONE);
  await idle(driver);
  assert.equal(await lastBody(driver), 'Chào bạn.');
});

test('a rename keeps whole characters, and the chat still exports', async (t) => {
  const peer = await gated.start();
  const app = await appWith(peer.url);
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  const main = h.orvixWindows()[0];
  await converse(driver, peer, 'Đặt tên', 'Được.');
  const long = 'a'.repeat(79) + '😀' + 'đuôi';
  await js(driver, "document.getElementById('title-button').click(); document.getElementById('menu-rename').click()");
  await h.waitFor(() => js(driver, "return document.getElementById('prompt-dialog').open"), { message: 'rename prompt' });
  await js(driver, `document.getElementById('prompt-input').value = arguments[0];
    document.getElementById('prompt-form').requestSubmit()`, long);
  await h.waitFor(async () => (await h.readText(driver, '#chat-title')) !== 'Đặt tên', { message: 'renamed' });
  assert.equal(await h.readText(driver, '#chat-title'), 'a'.repeat(79) + '😀');
  for (const entry of ['#menu-export', '#menu-chat-export']) {
    await t.test(entry + ' opens the save dialog', async () => {
      await js(driver, `document.getElementById('title-button').click(); document.querySelector(arguments[0]).click()`, entry);
      const w = await h.waitFor(() => h.orvixWindows().find((id) => id !== main), { message: 'save dialog' });
      h.xdotool(['windowfocus', '--sync', w]);
      h.xdotool(['key', 'Escape']);
      await h.waitFor(() => !h.orvixWindows().includes(w), { message: 'dialog closed' });
      assert.notEqual(await h.readText(driver, '#toast'), 'Không được phép.');
    });
  }
});

test('"Xóa toàn bộ lịch sử" removes the stored chats and coding sessions', async (t) => {
  const peer = await gated.start();
  let app = await appWith(peer.url);
  t.after(async () => { await app.quit(); await peer.close(); });
  let { driver } = app;
  await converse(driver, peer, 'Lịch sử một', 'Một.');
  await js(driver, 'document.getElementById("new-chat").click()');
  await converse(driver, peer, 'Lịch sử hai', 'Hai.');
  await js(driver, `document.querySelector('.side-item[data-view="code"]').click()`);
  await js(driver, 'document.getElementById("new-code").click()');
  await sleep(300);
  const before = await recordKeys(driver);
  const old = before.filter((k) => k.startsWith('chats/') || k.startsWith('code/'));
  assert.ok(old.filter((k) => k.startsWith('code/')).length >= 2 && old.filter((k) => k.startsWith('chats/')).length >= 2, old.join());

  await js(driver, `document.querySelector('.menu-item[data-view="settings"]').click()`);
  await js(driver, `document.querySelector('#settings-nav [data-tab="data"]').click()`);
  await js(driver, 'document.getElementById("clear-history").click()');
  await confirm(driver);
  await h.waitFor(async () => (await h.readText(driver, '#toast')) === 'Đã xóa lịch sử', { message: 'toast' });
  const stillThere = async () => (await recordKeys(driver)).filter((k) => old.includes(k));
  await h.waitFor(async () => (await stillThere()).length === 0, { message: 'old records gone' });
  app = await restart(app);
  driver = app.driver;
  assert.deepEqual(await chatTitles(driver), []);
  assert.deepEqual(await stillThere(), []);
});

test('a key the keyring refused is stored by the next provider save', async (t) => {
  const peer = await gated.start();
  const app = await appWith(peer.url);
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  const KEY_B = 'sk-e2e-second-provider-0123456789';
  await js(driver, `document.querySelector('.menu-item[data-view="settings"]').click()`);
  await js(driver, `document.querySelector('#settings-nav [data-tab="connection"]').click()`);
  const unlock = h.lockKeyring();
  let locked = true;
  t.after(() => { if (locked) unlock(); });
  await js(driver, 'document.getElementById("provider-add").click()');
  await h.waitFor(() => js(driver, "return document.getElementById('provider-dialog').open"), { message: 'provider dialog' });
  await js(driver, `document.getElementById('provider-name').value = 'Nhà thứ hai';
    document.getElementById('provider-url').value = arguments[0];
    document.getElementById('provider-key').value = arguments[1];
    document.getElementById('provider-form').requestSubmit()`, peer.url + '/v2', KEY_B);
  await h.waitFor(async () => /API key/.test(await h.readText(driver, '#toast')), { message: 'the key-write toast' });
  const second = await h.waitFor(async () => JSON.parse(await js(driver, "return localStorage.getItem('orvix.providers')"))
    .find((p) => p.name === 'Nhà thứ hai'), { message: 'the provider kept in the list' });
  unlock();
  locked = false;
  assert.equal((await h.invoke(driver, 'secrets_get', { name: 'key:' + second.id })).value, null);
  // Any later save of the provider list writes the key that is still missing.
  await js(driver, `[...document.querySelectorAll('.provider-card')].find((c) => c.textContent.includes('Máy thử'))
    .querySelector('[role="switch"]').click()`);
  await h.waitFor(async () => (await h.invoke(driver, 'secrets_get', { name: 'key:' + second.id })).value === KEY_B,
    { message: 'the key stored' });
});

test('a screenshot pasted into the composer becomes an attachment', async (t) => {
  const peer = await gated.start();
  const app = await appWith(peer.url);
  const png = path.join(app.home, 'shot.png');
  execFileSync('convert', ['-size', '320x200', 'gradient:#1F2D6B-#F1F2EE', png]);
  let owner = null;
  const own = (args) => {
    if (owner) owner.kill();
    owner = spawn('xclip', ['-selection', 'clipboard', ...args], { stdio: 'ignore' });
  };
  t.after(async () => { if (owner) owner.kill(); await app.quit(); await peer.close(); });
  const { driver } = app;
  const [win] = h.orvixWindows();
  const paste = async () => {
    h.xdotool(['windowfocus', '--sync', win]);
    await driver.findElement({ css: '#chat-input' }).click();
    h.xdotool(['key', 'ctrl+v']);
  };

  await t.test('a PNG on the clipboard', async () => {
    own(['-t', 'image/png', '-i', png]);
    await sleep(200);
    await paste();
    await h.waitFor(() => js(driver, 'return document.querySelectorAll("#attachments .attachment-thumb").length === 1'),
      { message: 'the attachment' });
    const thumb = await js(driver, `const i = document.querySelector('#attachments .attachment-thumb');
      return { src: i.src.slice(0, 23), alt: i.alt }`);
    assert.equal(thumb.src, 'data:image/jpeg;base64,');
    assert.ok(thumb.alt.endsWith('.png'), thumb.alt);
    assert.equal(await js(driver, 'return document.getElementById("chat-input").value'), '');
    await shoot('paths-pasted-image');
  });

  await t.test('plain text still pastes as text', async () => {
    fs.writeFileSync(path.join(app.home, 'text.txt'), 'chữ dán');
    own(['-t', 'UTF8_STRING', '-i', path.join(app.home, 'text.txt')]);
    await sleep(200);
    await paste();
    await h.waitFor(async () => (await js(driver, 'return document.getElementById("chat-input").value')) === 'chữ dán',
      { message: 'the text' });
    assert.equal(await js(driver, 'return document.querySelectorAll("#attachments .attachment-thumb").length'), 1);
  });
});
