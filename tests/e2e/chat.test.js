'use strict';
// Conversations in the real window over the native streaming relay, against
// loopback providers: the answer streams in (seen during a stall), UTF-8 cut
// across writes, stop (also right after sending), failures that keep the
// chat, continuing, regenerating with the variants pager, editing with the
// versions pager, the automatic title, attachments scaled in the page, and
// what the store holds after a restart and after the process is killed.
// Screenshots go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');
const gated = require('../support/gated-peer.js');
const peers = require('../support/provider-peer.js');

const KEY = 'sk-e2e-chat-0123456789abcdef';
const { text: oa, finish: fin, frame } = peers.openai;

const providerAt = (url, models = ['m1']) => ({ id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1',
  protocol: 'openai', usage: false, enabled: true, models, customModels: [], syncedAt: Date.now() });

// A fresh data folder with the provider and its key, booted into the chat.
async function appWith(url, { settings = {}, models } = {}) {
  const app = await h.startApp();
  const { driver } = app;
  await h.shown(driver);
  const put = await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: KEY });
  assert.ok(put.ok, JSON.stringify(put));
  await h.seedLocalStorage(driver, {
    'orvix.providers': [providerAt(url, models)],
    'orvix.settings': Object.assign({ model: 'prov-e2e::' + (models || ['m1'])[0], seenVersion: '1.4.0' }, settings),
  });
  assert.deepEqual(await h.shown(driver), ['app']);
  return app;
}

const lastBody = (driver) => h.js(driver, `const r = document.querySelector('#chat-messages').lastElementChild;
  const b = r && r.querySelector('.message-body'); return b ? b.textContent : null`);
const lastRowText = (driver, selector) => h.js(driver, `const r = document.querySelector('#chat-messages').lastElementChild;
  const e = r && r.querySelector(arguments[0]); return e ? e.textContent : null`, selector);
const bodies = (driver) => h.js(driver, `return [...document.querySelectorAll('#chat-messages > .message')]
  .map((r) => { const b = r.querySelector('.message-body'); return b ? b.textContent : ''; })`);

// The pid of the app started on this data folder (found by its HOME, so no
// other process is ever touched).
function appPid(home) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'orvix') continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes('HOME=' + home)) return Number(entry);
    } catch (_) { /* gone meanwhile */ }
  }
  return 0;
}

test('an answer streams in, stops, and survives a restart', async (t) => {
  const peer = await gated.start();
  let app = await appWith(peer.url, { settings: { autoTitle: false } });
  t.after(async () => { await app.quit(); await peer.close(); });
  let { driver } = app;

  await t.test('half an answer, a stall, the rest; a split letter and a bad byte', async () => {
    const incoming = peer.next();
    await h.send(driver, 'Kể chuyện');
    const req = await incoming;
    peer.head(req);
    req.res.write(frame(oa('Nửa đầu **câu chuyện**. ')));
    // The server stalls here: the text so far is on screen meanwhile.
    await h.waitFor(async () => (await lastBody(driver)) === 'Nửa đầu câu chuyện.', { message: 'partial text during the stall' });
    assert.equal(await h.js(driver, 'return !!document.querySelector("#chat-messages .message:last-child .message-body strong")'), true);
    // "ệ" cut after its first byte across two writes.
    const bytes = Buffer.from(frame(oa('Tiếng Việt ')));
    const at = bytes.indexOf(Buffer.from('ệ')) + 1;
    req.res.write(bytes.subarray(0, at));
    await h.sleep(150);
    req.res.write(bytes.subarray(at));
    await h.waitFor(async () => (await lastBody(driver)).endsWith('Tiếng Việt'), { message: 'the split letter whole' });
    await h.shoot('chat-streaming');
    const bad = Buffer.concat([Buffer.from('data: {"choices":[{"index":0,"delta":{"content":"A'), Buffer.from([0xff]),
      Buffer.from('B"}}]}\n\n')]);
    req.res.write(bad);
    // The text after the bad byte shows while the stream is still open.
    await h.waitFor(async () => (await lastBody(driver)).endsWith('A\uFFFDB'), { message: 'the text after a bad byte' });
    req.res.end(frame(fin('stop', { prompt_tokens: 1234, completion_tokens: 56 })) + frame('[DONE]'));
    await h.idle(driver);
    assert.equal(await lastBody(driver), 'Nửa đầu câu chuyện. Tiếng Việt A\uFFFDB');
    assert.equal(await lastRowText(driver, '.message-usage'), '1.2k token vào · 56 token ra');
    assert.equal(await lastRowText(driver, '.message-model'), 'm1');
  });

  await t.test('stop mid-stream closes the connection and keeps the text', async () => {
    const incoming = peer.next();
    await h.send(driver, 'Một câu nữa');
    const req = await incoming;
    peer.head(req);
    req.res.write(frame(oa('Đang nói dở')));
    await h.waitFor(async () => (await lastBody(driver)) === 'Đang nói dở', { message: 'partial text' });
    await (await driver.findElement(By.css('#send-button'))).click();
    await h.waitFor(() => req.closed, { message: 'the server to see the connection close' });
    await h.idle(driver);
    assert.equal(await lastBody(driver), 'Đang nói dở');
    assert.equal(await lastRowText(driver, '.message-note span'), 'Đã dừng.');
    assert.equal(await lastRowText(driver, '.message-note button'), 'Tiếp tục');
  });

  await t.test('stop pressed right after sending still stops the stream', async () => {
    const before = peer.requests.length;
    await h.js(driver, `const i = document.querySelector('#chat-input'); i.value = 'Dừng ngay';
      i.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('#send-button').click(); document.querySelector('#send-button').click();`);
    await h.idle(driver);
    await h.sleep(300);
    for (const r of peer.requests.slice(before)) {
      await h.waitFor(() => r.closed, { message: 'the stopped stream closed' });
      r.taken = true;
    }
    assert.equal(await lastBody(driver), 'Dừng ngay');
  });

  await t.test('after a restart the chat is still there, stopped answer and all', async () => {
    app = await h.restart(app);
    driver = app.driver;
    await h.waitFor(async () => (await h.js(driver, 'return document.querySelectorAll("#conversation-list .conversation-open").length')) === 1,
      { message: 'the chat in the sidebar' });
    await h.js(driver, 'document.querySelector("#conversation-list .conversation-open").click()');
    await h.waitFor(async () => (await bodies(driver)).length === 5, { message: 'the rows' });
    const rows = await bodies(driver);
    assert.deepEqual(rows, ['Kể chuyện', 'Nửa đầu câu chuyện. Tiếng Việt A\uFFFDB', 'Một câu nữa', 'Đang nói dở', 'Dừng ngay']);
    assert.equal(await h.js(driver, `const r = document.querySelectorAll('#chat-messages > .message')[3];
      return r.querySelector('.message-note') ? 'note' : 'none'`), 'none', 'the note only under the last answer');
  });
});

test('failures keep the chat; continue; title; variants and versions', async (t) => {
  const peer = await peers.start();
  const app = await appWith(peer.url, { models: ['m1', 'm2'] });
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  const completions = () => peer.requests.filter((r) => r.path === '/v1/chat/completions');
  let n = 0;
  const answer = (entry) => (entry.json && entry.json.stream === false
    ? { json: { choices: [{ message: { content: 'Chuyện về Huế' }, finish_reason: 'stop' }] } }
    : { sse: [oa('Đáp số ' + ++n + ' (' + entry.json.model + ')'), fin(), '[DONE]'] });

  await t.test('one title request after the first answer', async () => {
    peer.route('POST', '/v1/chat/completions', answer);
    await h.send(driver, 'Kể về Huế');
    await h.idle(driver);
    await h.waitFor(async () => (await h.readText(driver, '#chat-title')) === 'Chuyện về Huế', { message: 'the title' });
    await h.send(driver, 'Thêm nữa');
    await h.idle(driver);
    await h.sleep(200);
    assert.equal(completions().filter((r) => r.json.stream === false).length, 1);
  });

  await t.test('401, a cut stream and the length limit', async () => {
    const cases = [
      [{ status: 401, json: { error: { message: 'no' } } }, '.retry-button', 'Thử lại', 'API key của Máy thử không hợp lệ.Thử lại'],
      [{ sse: [oa('Cụt')] }, '.message-note span', 'Kết nối kết thúc giữa chừng, câu trả lời có thể chưa đủ.', 'Cụt'],
      [{ sse: [oa('Dài'), fin('length'), '[DONE]'] }, '.message-note span', 'Câu trả lời bị cắt vì chạm giới hạn độ dài.', 'Dài'],
    ];
    for (const [reply, selector, text, body] of cases) {
      peer.route('POST', '/v1/chat/completions', reply);
      await h.send(driver, 'Hỏi tiếp');
      await h.idle(driver);
      assert.equal(await lastRowText(driver, selector), text);
      assert.equal(await lastBody(driver), body);
    }
    await h.shoot('chat-failures');
    peer.route('POST', '/v1/chat/completions', answer);
    await h.js(driver, 'document.querySelector("#chat-messages .message:last-child .message-note button").click()');
    await h.idle(driver);
    assert.deepEqual(completions().at(-1).json.messages.at(-1), { role: 'user', content: 'Hãy tiếp tục từ chỗ bạn dừng lại.' });
    assert.equal((await bodies(driver)).at(-2), 'Hãy tiếp tục từ chỗ bạn dừng lại.');
  });

  await t.test('three regenerations, the pager, another model once', async () => {
    const regen = async (index) => {
      await (await driver.findElement(By.css('#chat-messages .message:last-child .regen > button'))).click();
      const items = await driver.findElements(By.css('#chat-messages .message:last-child .regen-menu [role="menuitem"]'));
      await items[index].click();
      await h.idle(driver);
    };
    for (let i = 0; i < 3; i++) await regen(0);
    assert.equal(await lastRowText(driver, '.variant-status'), 'Bản 4 trên 4');
    const newest = await lastBody(driver);
    await (await driver.findElement(By.css('#chat-messages .message:last-child [aria-label="Bản trước"]'))).click();
    assert.equal(await lastRowText(driver, '.variant-status'), 'Bản 3 trên 4');
    assert.notEqual(await lastBody(driver), newest);
    assert.equal(await h.js(driver, 'return document.activeElement.getAttribute("aria-label")'), 'Bản trước');
    await regen(2);
    assert.match(await lastBody(driver), /\(m2\)$/);
    assert.equal(await lastRowText(driver, '.variant-status'), 'Bản 5 trên 5');
    assert.equal(await h.js(driver, 'return JSON.parse(localStorage.getItem("orvix.settings")).model'), 'prov-e2e::m1');
    await h.shoot('chat-variants');
  });

  await t.test('editing the first message gives a second version', async () => {
    await h.js(driver, 'document.querySelector("#new-chat").click()');
    await h.send(driver, 'Câu một');
    await h.idle(driver);
    await h.send(driver, 'Câu hai');
    await h.idle(driver);
    const before = await bodies(driver);
    assert.equal(before.length, 4);
    await h.js(driver, 'document.querySelector("#chat-messages .message [title=\'Sửa và gửi lại\']").click()');
    const area = await driver.findElement(By.css('.edit-box textarea'));
    assert.equal(await h.js(driver, 'return document.activeElement.getAttribute("aria-label")'), 'Sửa tin nhắn');
    await area.clear();
    await area.sendKeys('Câu một, đã sửa');
    await (await driver.findElement(By.xpath('//div[contains(@class,"edit-box")]//button[text()="Gửi lại"]'))).click();
    await h.idle(driver);
    assert.equal((await bodies(driver)).length, 2);
    const status = () => h.js(driver, 'return document.querySelector("#chat-messages .message .variant-status").textContent');
    assert.equal(await status(), 'Bản 2/2');
    await h.js(driver, 'document.querySelector("#chat-messages .message [aria-label=\'Phiên bản trước\']").click()');
    assert.equal(await status(), 'Bản 1/2');
    assert.deepEqual(await bodies(driver), before);
  });
});

test('attachments are read and scaled in the page', async (t) => {
  const app = await appWith('http://127.0.0.1:9');
  t.after(() => app.quit());
  const { driver } = app;
  const result = await driver.executeAsyncScript(function (done) {
    const canvas = document.createElement('canvas');
    canvas.width = 3000;
    canvas.height = 2000;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = 'rgba(200, 0, 0, 1)';
    ctx.fillRect(0, 0, 1000, 2000);
    canvas.toBlob(async (blob) => {
      const read = window.OrvixLib.readAttachment;
      const out = {};
      try {
        const rec = await read(new File([blob], 'trong suốt.png', { type: 'image/png' }));
        const size = (url) => new Promise((resolve) => {
          const img = new Image();
          img.onload = () => {
            const c = document.createElement('canvas');
            c.width = img.naturalWidth;
            c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            resolve({ w: img.naturalWidth, h: img.naturalHeight, right: Array.from(g.getImageData(c.width - 2, 2, 1, 1).data),
              left: Array.from(g.getImageData(2, 2, 1, 1).data) });
          };
          img.src = url;
        });
        out.kind = rec.kind;
        out.type = rec.dataUrl.slice(0, 23);
        out.full = await size(rec.dataUrl);
        out.thumb = await size(rec.thumb);
      } catch (err) {
        out.error = err.message;
      }
      const fail = async (file) => { try { await read(file); return 'read'; } catch (err) { return err.message; } };
      out.big = await fail(new File([new Uint8Array(16 * 1024 * 1024)], 'lớn.png', { type: 'image/png' }));
      out.pdf = await fail(new File(['%PDF'], 'tài liệu.pdf', { type: 'application/pdf' }));
      out.broken = await fail(new File(['not an image'], 'hỏng.png', { type: 'image/png' }));
      done(out);
    }, 'image/png');
  });
  assert.equal(result.error, undefined);
  assert.equal(result.kind, 'image');
  assert.equal(result.type, 'data:image/jpeg;base64,');
  assert.equal(result.full.w, 1568);
  assert.equal(result.full.h, 1045);
  assert.equal(result.thumb.w, 160);
  assert.equal(result.thumb.h, 107);
  const near = (px, rgb) => rgb.every((v, i) => Math.abs(px[i] - v) <= 12);
  assert.ok(near(result.full.right, [255, 255, 255]), 'transparent parts are white: ' + result.full.right);
  assert.ok(near(result.full.left, [200, 0, 0]), 'drawn parts keep their colour: ' + result.full.left);
  assert.equal(result.big, 'Ảnh "lớn.png" quá lớn (tối đa 15 MB).');
  assert.equal(result.pdf, 'Chưa đọc được nội dung PDF. Hãy dán nội dung hoặc đính kèm dạng .txt/.md.');
  assert.equal(result.broken, 'Không đọc được ảnh "hỏng.png".');
});

test('a process killed mid-answer keeps what was saved', async (t) => {
  const peer = await gated.start();
  let app = await appWith(peer.url, { settings: { autoTitle: false } });
  t.after(async () => { await app.quit(); await peer.close(); });
  const incoming = peer.next();
  await h.send(app.driver, 'Nói dài');
  const req = await incoming;
  peer.head(req);
  // Ten pieces a second for 7 s of an 8 s answer, then SIGKILL.
  const started = Date.now();
  let sent = '';
  const atMs = [];
  for (let i = 0; Date.now() - started < 7000; i++) {
    const piece = 'đoạn ' + i + '. ';
    req.res.write(frame(oa(piece)));
    sent += piece;
    atMs.push([Date.now() - started, sent]);
    await h.sleep(100);
  }
  const pid = appPid(app.home);
  assert.ok(pid > 0, 'the app process');
  process.kill(pid, 'SIGKILL');
  await app.quit();
  app = await h.startApp({ home: app.home });
  await h.shown(app.driver);
  const driver = app.driver;
  await h.waitFor(async () => (await h.js(driver, 'return document.querySelectorAll("#conversation-list .conversation-open").length')) === 1,
    { message: 'the chat' });
  await h.js(driver, 'document.querySelector("#conversation-list .conversation-open").click()');
  await h.waitFor(async () => (await bodies(driver)).length === 2, { message: 'the rows' });
  const kept = (await bodies(driver))[1];
  const at45 = atMs.filter(([ms]) => ms <= 4500).at(-1)[1].trim();
  assert.ok(kept.startsWith(at45.replace(/\.$/, '')), 'at least the first 4.5 s: ' + kept.length + ' of ' + sent.length);
  assert.ok(sent.trim().startsWith(kept.replace(/\.$/, '')));
});
