'use strict';
// The workspace screens in the real window over the native streaming relay,
// against loopback providers whose streams the tests write by hand: model
// comparison beside a chat answer, a failing column, projects with their
// knowledge files and chats, the code view with Stop, the chats page search
// and bulk delete, and read-aloud with the web view's own speech synthesis
// (no audio device here, and no Vietnamese voice). Screenshots go to
// tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const { By, Key } = require('selenium-webdriver');
const h = require('./support/harness');
const gated = require('../support/gated-peer.js');
const peers = require('../support/provider-peer.js');

// Keys without the "sk-" shape, so that only masking by the providers' own
// keys can hide them.
const KEY_A = 'key-alpha-secret-000111';
const KEY_B = 'key-beta-secret-000222';
const { text: oa, finish, frame } = peers.openai;
const DONE = frame(finish()) + 'data: [DONE]\n\n';
const { js, sleep } = h;

const providerAt = (id, name, url, models) => ({ id, name, preset: 'custom', baseUrl: url + '/v1', protocol: 'openai',
  usage: false, enabled: true, models, customModels: [], syncedAt: Date.now() });

// A fresh data folder with two providers (peer A: a1, a2; peer B: b1, b2)
// and their keys, booted into the chat with a1 as the model.
async function appWith(a, b, { settings = {} } = {}) {
  const app = await h.startApp();
  const { driver } = app;
  await h.shown(driver);
  for (const [name, value] of [['key:pa', KEY_A], ['key:pb', KEY_B]]) {
    const put = await h.invoke(driver, 'secrets_set', { name, value });
    assert.ok(put.ok, JSON.stringify(put));
  }
  const providers = [providerAt('pa', 'Máy A', a.url, ['a1', 'a2'])];
  if (b) providers.push(providerAt('pb', 'Máy B', b.url, ['b1', 'b2']));
  await h.seedLocalStorage(driver, {
    'orvix.providers': providers,
    'orvix.settings': Object.assign({ model: 'pa::a1', seenVersion: '1.4.0', autoTitle: false }, settings),
  });
  assert.deepEqual(await h.shown(driver), ['app']);
  return app;
}

async function typeInto(driver, selector, text) {
  const input = await driver.findElement(By.css(selector));
  await input.clear();
  await input.sendKeys(text);
}
async function click(driver, selector) {
  await (await driver.findElement(By.css(selector))).click();
}
const lastBody = (driver) => js(driver, `const r = document.querySelector('#chat-messages').lastElementChild;
  const b = r && r.querySelector('.message-body'); return b ? b.textContent : null`);
const toast = (driver, text) => h.waitFor(async () => (await h.readText(driver, '#toast')) === text, { message: 'toast ' + text });

// Answers the next request of a gated peer with the whole text at once.
async function answer(peer, text) {
  const req = await peer.next();
  peer.head(req);
  req.res.end(frame(oa(text)) + DONE);
  return req;
}

const columns = (driver) => js(driver, `return [...document.querySelectorAll('.compare-col')].map((c) => ({
  label: c.getAttribute('aria-label'), status: c.querySelector('.compare-status').textContent,
  text: c.querySelector('.compare-col-text').textContent, error: c.querySelector('.compare-col-error').textContent,
  isError: c.classList.contains('is-error') }))`);

async function openCompare(driver, tick) {
  await click(driver, '#title-button');
  await click(driver, '#menu-compare');
  await h.waitFor(() => js(driver, 'return !!document.querySelector(".compare-panel")'), { message: 'the panel' });
  for (const ref of tick) await click(driver, `.compare-model input[data-ref="${ref}"]`);
}

test('comparison: four models on two providers beside a chat answer', async (t) => {
  const a = await gated.start();
  const b = await gated.start();
  const app = await appWith(a, b);
  t.after(async () => { await app.quit(); await a.close(); await b.close(); });
  const { driver } = app;

  // A chat answer that stays open.
  const chatIncoming = a.next();
  await h.send(driver, 'Câu hỏi cho chat');
  const chat = await chatIncoming;
  a.head(chat);
  chat.res.write(frame(oa('Chat đang trả lời')));
  await h.waitFor(async () => (await lastBody(driver)) === 'Chat đang trả lời', { message: 'the chat answer' });

  const texts = {
    a1: ['Alpha ', 'một: ', 'xin chào ', 'ệ'],
    a2: ['Alpha hai ', '**đậm** ', 'giữ nguyên'],
    b1: ['Beta ', 'một', ' | bảng'],
    b2: ['Beta hai\n', 'dòng mới\n', 'hết'],
  };
  let reqs;

  await t.test('four streams run beside the chat answer: five open at the servers', async () => {
    await openCompare(driver, ['pb::b1', 'pb::b2']);
    assert.deepEqual(await js(driver, `return [...document.querySelectorAll('.compare-model input')].map((b) => b.checked)`),
      [true, true, true, true], 'the current model and the next one, then the two ticked');
    assert.equal(await h.readText(driver, '.compare-hint'), 'Đã chọn 4/4 model. Bỏ chọn một model để thêm model khác.');
    await typeInto(driver, '.compare-input', 'So sánh: chào nhau');
    const incoming = [a.next(), a.next(), b.next(), b.next()];
    await click(driver, '.compare-run');
    reqs = Object.fromEntries((await Promise.all(incoming)).map((r) => [r.json.model, r]));
    assert.deepEqual(Object.keys(reqs).sort(), ['a1', 'a2', 'b1', 'b2']);
    for (const r of Object.values(reqs)) {
      assert.deepEqual(r.json.messages.filter((m) => m.role === 'user'), [{ role: 'user', content: 'So sánh: chào nhau' }]);
      assert.equal(r.json.tools, undefined, 'no tools');
    }
    const open = [...a.requests, ...b.requests].filter((r) => !r.closed);
    assert.equal(open.length, 5, 'the chat answer and four columns');
    assert.deepEqual((await columns(driver)).map((c) => [c.label, c.status]), [
      ['Máy A · a1', 'Đang trả lời…'], ['Máy A · a2', 'Đang trả lời…'], ['Máy B · b1', 'Đang trả lời…'], ['Máy B · b2', 'Đang trả lời…']]);
    assert.equal(await h.readText(driver, '.compare-run'), 'Dừng');
  });

  await t.test('each column holds exactly its own model\'s text, written in pieces', async () => {
    for (const r of Object.values(reqs)) (r === reqs.a1 || r === reqs.a2 ? a : b).head(r);
    for (let i = 0; i < 4; i++) {
      for (const [model, pieces] of Object.entries(texts)) if (pieces[i]) reqs[model].res.write(frame(oa(pieces[i])));
      await sleep(30);
    }
    const want = Object.values(texts).map((p) => p.join(''));
    await h.waitFor(async () => JSON.stringify((await columns(driver)).map((c) => c.text)) === JSON.stringify(want),
      { message: 'all four texts' });
    await h.shoot('workspace-compare-running');
  });

  await t.test('Stop in the chat stops the chat only; the comparison goes on', async () => {
    // The chat's Stop, reached through the script since the panel covers it.
    await js(driver, 'document.querySelector("#send-button").click()');
    await h.waitFor(() => chat.closed, { message: 'the chat request to close' });
    await h.idle(driver);
    assert.ok(Object.values(reqs).every((r) => !r.closed), 'the comparison is still running');
    for (const r of Object.values(reqs)) r.res.write(frame(oa(' sau')));
    const want = Object.values(texts).map((p) => p.join('') + ' sau');
    await h.waitFor(async () => JSON.stringify((await columns(driver)).map((c) => c.text)) === JSON.stringify(want),
      { message: 'the columns to go on' });
    assert.ok((await columns(driver)).every((c) => c.status === 'Đang trả lời…'));
  });

  await t.test('closing the panel stops the four and gives the focus back', async () => {
    // The text box is disabled while the models run: the key goes to the
    // focused run button.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await h.waitFor(() => Object.values(reqs).every((r) => r.closed), { message: 'four requests closed at the servers' });
    assert.equal(await js(driver, 'return !!document.querySelector(".compare-overlay")'), false);
    assert.equal(await js(driver, 'return document.activeElement && document.activeElement.id'), 'title-button');
    await openCompare(driver, []);
    assert.deepEqual(await columns(driver), [], 'reopened without columns');
    assert.deepEqual(await js(driver, `return [...document.querySelectorAll('.compare-model input')].map((b) => b.checked)`),
      [true, true, false, false], 'the default selection again');
    await click(driver, '.compare-close');
  });

  await t.test('a 500 in one column shows "Lỗi" with the keys hidden; the others end "Xong"', async () => {
    await openCompare(driver, ['pb::b1']);
    await typeInto(driver, '.compare-input', 'Lần ba');
    const incoming = [a.next(), a.next(), b.next()];
    await click(driver, '.compare-run');
    reqs = Object.fromEntries((await Promise.all(incoming)).map((r) => [r.json.model, r]));
    b.head(reqs.b1, 500);
    reqs.b1.res.end(JSON.stringify({ error: { message: 'Sai khóa ' + KEY_A + ' và ' + KEY_B } }));
    await h.waitFor(async () => (await columns(driver))[2].status === 'Lỗi', { message: 'the failed column' });
    for (const m of ['a1', 'a2']) {
      a.head(reqs[m]);
      reqs[m].res.end(frame(oa('Trả lời ' + m)) + DONE);
    }
    await h.waitFor(async () => (await h.readText(driver, '.compare-run')) === 'Chạy so sánh', { message: 'the run to end' });
    const cols = await columns(driver);
    assert.deepEqual(cols.map((c) => [c.status, c.text, c.isError]), [
      ['Xong', 'Trả lời a1', false], ['Xong', 'Trả lời a2', false], ['Lỗi', '', true]]);
    assert.equal(cols[2].error, 'Sai khóa [khóa đã ẩn] và [khóa đã ẩn]');
    await h.shoot('workspace-compare-error');
  });

  await t.test('a prompt of 100,001 characters is refused and nothing is sent', async () => {
    const before = a.requests.length + b.requests.length;
    await js(driver, `const i = document.querySelector('.compare-input'); i.value = 'x'.repeat(100001);`);
    await click(driver, '.compare-run');
    assert.equal(await h.readText(driver, '.compare-error'), 'Nội dung quá dài (tối đa 100000 ký tự).');
    await sleep(300);
    assert.equal(a.requests.length + b.requests.length, before);
    assert.equal((await columns(driver)).length, 3, 'the columns stay as they were');
  });

  await t.test('Tab stays inside the panel', async () => {
    const names = [];
    for (let i = 0; i < 10; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      names.push(await js(driver, 'return !!document.activeElement.closest(".compare-panel")'));
    }
    assert.ok(names.every(Boolean));
  });

  await t.test('Escape closes the panel after a press on an answer\'s text', async () => {
    await click(driver, '.compare-col-text');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await h.waitFor(() => js(driver, 'return !document.querySelector(".compare-overlay")'), { message: 'the panel to close' });
    assert.equal(await js(driver, 'return document.activeElement && document.activeElement.id'), 'title-button');
  });
});

test('projects: knowledge files within 400 KB, a project chat, moving and deleting', async (t) => {
  const a = await gated.start();
  let app = await appWith(a, null);
  t.after(async () => { await app.quit(); await a.close(); });
  let { driver } = app;
  const HEAD = 'trước </file> sau';
  const B_TEXT = HEAD + 'b'.repeat(204799 - Buffer.byteLength(HEAD));
  const drop = (files) => js(driver, `const dt = new DataTransfer();
    for (const [name, text, type] of arguments[0]) dt.items.add(new File([text], name, { type }));
    document.querySelector('#project-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`, files);

  await t.test('a project is made from its name and opened', async () => {
    await click(driver, '.side-item[data-view="projects"]');
    assert.equal(await h.readText(driver, '#project-empty'), 'Chưa có dự án nào. Tạo dự án để gom hội thoại và tài liệu lại một chỗ.');
    await click(driver, '#project-new');
    // A name of blanks only is refused under the field; the dialog stays.
    await typeInto(driver, '#prompt-input', '   ');
    await (await driver.findElement(By.css('#prompt-input'))).sendKeys(Key.ENTER);
    assert.equal(await h.readText(driver, '#prompt-error'), 'Nhập tên dự án.');
    assert.equal(await js(driver, 'return document.querySelector("#prompt-dialog").open'), true);
    assert.equal(await js(driver, 'return document.activeElement.id + " " + document.activeElement.getAttribute("aria-invalid")'), 'prompt-input true');
    for (const theme of ['light', 'dark']) {
      for (const [w, hh] of [[1100, 760], [760, 520]]) {
        await js(driver, 'document.body.classList.toggle("dark", arguments[0] === "dark")', theme);
        await h.resize(driver, w, hh);
        await h.shootWindow(`workspace-project-blank-name-${theme}-${w}`);
      }
    }
    await js(driver, 'document.body.classList.remove("dark")');
    await h.resize(driver, 1100, 760);
    await (await driver.findElement(By.css('#prompt-input'))).clear();
    await typeInto(driver, '#prompt-input', 'Báo cáo');
    await (await driver.findElement(By.css('#prompt-input'))).sendKeys(Key.ENTER);
    await toast(driver, 'Đã tạo dự án.');
    assert.equal(await js(driver, 'return document.querySelector("#project-view").classList.contains("active-view")'), true);
    assert.equal(await h.readText(driver, '#project-title'), 'Báo cáo');
    assert.equal(await js(driver, 'return document.activeElement.id'), 'project-title');
  });

  await t.test('files fill the 400 KB; one byte over is refused with the exact text; an image is refused', async () => {
    await drop([['a.txt', 'a'.repeat(204800), 'text/plain'], ['b.md', B_TEXT, 'text/markdown']]);
    await toast(driver, 'Đã thêm 2 tài liệu vào dự án.');
    assert.equal(await h.readText(driver, '#project-meter'), 'Đã dùng 400 KB / 400 KB');
    await drop([['c.txt', 'cc', 'text/plain']]);
    await toast(driver, 'Tài liệu của dự án tối đa 400 KB. "c.txt" cần 1 KB nhưng chỉ còn 1 KB. Hãy gỡ bớt tài liệu.');
    await js(driver, `const done = arguments[arguments.length - 1] || (() => {});
      const c = document.createElement('canvas'); c.width = 4; c.height = 4;
      c.toBlob((blob) => {
        const dt = new DataTransfer(); dt.items.add(new File([blob], 'anh.png', { type: 'image/png' }));
        document.querySelector('#project-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, 'image/png');`);
    await toast(driver, 'Dự án chỉ nhận tệp văn bản hoặc code. Ảnh chưa được hỗ trợ.');
    assert.deepEqual(await js(driver, `return [...document.querySelectorAll('#project-files li')].map((li) =>
      [li.querySelector('.file-name').textContent, li.querySelector('.file-size').textContent])`), [['a.txt', '200 KB'], ['b.md', '200 KB']]);
    await h.shoot('workspace-project-detail');
  });

  await t.test('files dropped together: one message says what was left out and why', async () => {
    const batch = [['d.txt', 'dd', 'text/plain'], ['lớn.txt', 'x'.repeat(204801), 'text/plain'], ['scan.pdf', '%PDF', 'application/pdf'],
      ['Makefile', 'all:', '']];
    const said = 'Không thêm được tài liệu nào; bỏ qua 4: d.txt (vượt 400 KB của dự án), lớn.txt (quá 200 KB), scan.pdf (PDF), và 1 tệp khác.';
    for (const theme of ['light', 'dark']) {
      for (const [w, hh] of [[1100, 760], [760, 520]]) {
        await js(driver, 'document.body.classList.toggle("dark", arguments[0] === "dark")', theme);
        await h.resize(driver, w, hh);
        await js(driver, 'document.querySelector("#toast").textContent = ""');
        await drop(batch);
        await toast(driver, said);
        await sleep(300);
        assert.equal(await h.readText(driver, '#toast'), said, 'nothing replaced it');
        const box = await js(driver, `const r = document.querySelector('#toast').getBoundingClientRect();
          return r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight`);
        assert.equal(box, true, 'the message fits the window');
        await h.shootWindow(`workspace-project-batch-${theme}-${w}`);
      }
    }
    await js(driver, 'document.body.classList.remove("dark")');
    await h.resize(driver, 1100, 760);
  });

  await t.test('a project chat sends the files in their blocks', async () => {
    await click(driver, '#project-chat-new');
    const incoming = a.next();
    await h.send(driver, 'Tóm tắt tài liệu');
    const req = await incoming;
    a.head(req);
    req.res.end(frame(oa('Đã đọc.')) + DONE);
    await h.idle(driver);
    const system = req.json.messages[0];
    assert.equal(system.role, 'system');
    assert.ok(system.content.includes('Dự án "Báo cáo". Chỉ dẫn và tài liệu dưới đây áp dụng cho mọi trả lời trong dự án này.\n\nTài liệu của dự án:'));
    assert.ok(system.content.includes('<file name="a.txt">\n' + 'a'.repeat(204800) + '\n</file>'));
    assert.ok(system.content.includes('<file name="b.md">\n' + B_TEXT + '\n</file>'),
      'a file holding "</file>" stays inside its block');
    assert.equal(await js(driver, 'return !document.querySelector("#project-chip").hidden'), true);
    assert.equal(await js(driver, 'return document.querySelector("#project-chip").title'), 'Mở dự án Báo cáo');
  });

  await t.test('the move dialog takes the chat out and back in', async () => {
    const order = () => js(driver, `return [...document.querySelectorAll('#conversation-list .conversation-open')].map((b) => b.textContent)`);
    const before = await order();
    await click(driver, '#title-button');
    await click(driver, '#menu-move');
    assert.equal(await js(driver, 'return document.querySelector("#move-options input:checked").nextElementSibling.textContent'), 'Báo cáo');
    await click(driver, '#move-options input[value=""]');
    await click(driver, '#move-form button[type="submit"]');
    await toast(driver, 'Đã chuyển ra khỏi dự án.');
    assert.equal(await js(driver, 'return document.querySelector("#project-chip").hidden'), true);
    await click(driver, '#title-button');
    await click(driver, '#menu-move');
    await click(driver, '#move-options label:nth-child(2) input');
    await click(driver, '#move-form button[type="submit"]');
    await toast(driver, 'Đã chuyển vào "Báo cáo".');
    assert.equal(await js(driver, 'return !document.querySelector("#project-chip").hidden'), true);
    assert.deepEqual(await order(), before, 'the chat keeps its place');
  });

  await t.test('deleting the project keeps its chats, also after a restart', async () => {
    await click(driver, '#project-chip');
    await click(driver, '#project-delete');
    assert.equal(await h.readText(driver, '#confirm-text'),
      '"Báo cáo" và tài liệu của dự án sẽ bị xóa. Hội thoại trong dự án được giữ lại nhưng không còn thuộc dự án.');
    await click(driver, '#confirm-ok');
    await toast(driver, 'Đã xóa dự án.');
    assert.equal(await js(driver, 'return document.querySelector("#projects-view").classList.contains("active-view")'), true);
    app = await h.restart(app);
    driver = app.driver;
    assert.deepEqual(await js(driver, `return [...document.querySelectorAll('#conversation-list .conversation-open')].map((b) => b.textContent)`),
      ['Tóm tắt tài liệu']);
    await click(driver, '#conversation-list .conversation-open');
    assert.equal(await js(driver, 'return document.querySelector("#project-chip").hidden'), true);
    await click(driver, '.side-item[data-view="projects"]');
    assert.equal(await js(driver, 'return document.querySelector("#project-empty").hidden'), false);
  });
});

test('coding view: the log, Stop keeps the partial answer, the stopped exchange is not sent again', async (t) => {
  const a = await gated.start();
  const app = await appWith(a, null);
  t.after(async () => { await app.quit(); await a.close(); });
  const { driver } = app;
  const output = () => h.readText(driver, '#code-output');
  const cards = () => js(driver, `return [...document.querySelectorAll('#code-events .event-card')].map((c) => [c.querySelector('strong').textContent, c.querySelector('small').textContent])`);

  await click(driver, '.side-item[data-view="code"]');
  assert.equal(await output(), '// Orvix Code\n\nMô tả việc cần làm để bắt đầu.');

  await t.test('the answer streams into the log; Stop keeps it with "Đã dừng"', async () => {
    const incoming = a.next();
    await typeInto(driver, '#code-input', 'Viết hàm cộng');
    await click(driver, '#code-send');
    const req = await incoming;
    assert.ok(req.json.messages[0].content.includes('Bạn là trợ lý lập trình của Orvix. Trả lời rõ ràng, đưa code có thể áp dụng và nêu file cần sửa. Bạn không chạy được lệnh và không đọc được file trong dự án; không giả vờ đã làm vậy.'));
    assert.deepEqual(req.json.messages.slice(1), [{ role: 'user', content: 'Viết hàm cộng' }]);
    assert.equal(req.json.tools, undefined);
    a.head(req);
    req.res.write(frame(oa('function add(a, b) {')));
    await h.waitFor(async () => (await output()) === '// Orvix Code\n\n> Viết hàm cộng\n\nfunction add(a, b) {', { message: 'the partial answer' });
    assert.deepEqual(await cards(), [['Đang soạn câu trả lời', 'Viết hàm cộng']]);
    assert.equal(await js(driver, 'return document.querySelector("#code-send").title'), 'Dừng');
    await click(driver, '#code-send');
    await h.waitFor(() => req.closed, { message: 'the request to close' });
    await h.waitFor(async () => (await cards())[0][0] === 'Đã dừng', { message: 'the card' });
    assert.equal(await output(), '// Orvix Code\n\n> Viết hàm cộng\n\nfunction add(a, b) {');
    assert.equal(await js(driver, 'return document.querySelector("#code-send").title'), 'Gửi (Enter)');
  });

  await t.test('the next request leaves the stopped exchange out; a complete one is kept', async () => {
    let incoming = a.next();
    await typeInto(driver, '#code-input', 'Thử lại');
    await click(driver, '#code-send');
    let req = await incoming;
    assert.deepEqual(req.json.messages.slice(1), [{ role: 'user', content: 'Thử lại' }]);
    a.head(req);
    req.res.end(frame(oa('const add = (a, b) => a + b;')) + DONE);
    await h.waitFor(async () => (await cards())[0][0] === 'Hoàn tất', { message: 'done' });
    assert.ok((await output()).endsWith('> Thử lại\n\nconst add = (a, b) => a + b;'));
    incoming = a.next();
    await typeInto(driver, '#code-input', 'Thêm kiểu');
    await click(driver, '#code-send');
    req = await incoming;
    assert.deepEqual(req.json.messages.slice(1), [
      { role: 'user', content: 'Thử lại' }, { role: 'assistant', content: 'const add = (a, b) => a + b;' },
      { role: 'user', content: 'Thêm kiểu' }]);
    a.head(req, 500);
    req.res.end(JSON.stringify({ error: { message: 'Hỏng ' + KEY_A } }));
    await h.waitFor(async () => (await cards())[0][0] === 'Thất bại', { message: 'the failure' });
    assert.deepEqual((await cards())[0], ['Thất bại', 'Hỏng [khóa đã ẩn]']);
    assert.ok((await output()).endsWith('> Thêm kiểu\n\n\n\n[Lỗi] Hỏng [khóa đã ẩn]'));
    await h.shoot('workspace-code');
  });

  await t.test('the status column stays at 960 pixels and goes on a narrower window', async () => {
    const column = () => js(driver, `const e = document.querySelector('#code-events');
      return getComputedStyle(e).display !== 'none' && e.getBoundingClientRect().width > 0`);
    for (const [width, shown] of [[960, true], [959, false], [1100, true]]) {
      await h.resize(driver, width, 760);
      assert.equal(await column(), shown, width + ' px');
    }
  });
});

test('chats page: a search that finds "Tìm", ticks that survive it, one bulk delete', async (t) => {
  const a = await gated.start();
  const app = await appWith(a, null);
  t.after(async () => { await app.quit(); await a.close(); });
  const { driver } = app;
  for (const [question, reply] of [['Một', 'Tìm thấy rồi'], ['Hai', 'Khác'], ['Ba', 'Nữa']]) {
    await click(driver, '#new-chat');
    const pending = answer(a, reply);
    await h.send(driver, question);
    await pending;
    await h.idle(driver);
  }
  const rows = () => js(driver, `return [...document.querySelectorAll('#chats-list .chat-row-title')].map((b) => b.textContent)`);
  // Types the query and waits for the list it gives (drawn after a pause in
  // typing).
  const search = async (text, want) => {
    if (text) await typeInto(driver, '#chat-search', text);
    else await js(driver, `const i = document.querySelector('#chat-search'); i.value = ''; i.dispatchEvent(new Event('input'));`);
    await h.waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(want), { message: 'rows for "' + text + '"' });
  };
  await click(driver, '.side-item[data-view="chats"]');
  assert.deepEqual(await rows(), ['Ba', 'Hai', 'Một']);

  await t.test('"tìm" finds the answer with "Tìm"; "tim" finds nothing', async () => {
    await search('  tìm ', ['Một']);
    await search('tim', []);
    assert.equal(await h.readText(driver, '#chats-list .empty-note'), 'Không tìm thấy hội thoại phù hợp.');
  });

  await t.test('two ticked chats hidden by a search are still deleted', async () => {
    await search('', ['Ba', 'Hai', 'Một']);
    await click(driver, '#chats-list input[aria-label=\'Chọn "Hai"\']');
    await click(driver, '#chats-list input[aria-label=\'Chọn "Ba"\']');
    assert.equal(await h.readText(driver, '#bulk-count'), 'Đã chọn 2');
    await search('tìm', ['Một']);
    assert.equal(await h.readText(driver, '#bulk-count'), 'Đã chọn 2');
    await h.shoot('workspace-chats');
    await click(driver, '#bulk-delete');
    assert.equal(await h.readText(driver, '#confirm-text'), '2 hội thoại sẽ bị xóa vĩnh viễn.');
    await click(driver, '#confirm-ok');
    await h.waitFor(async () => js(driver, 'return document.querySelector("#bulk-bar").hidden'), { message: 'the bar to hide' });
    assert.deepEqual(await js(driver, `return [...document.querySelectorAll('#conversation-list .conversation-open')].map((b) => b.textContent)`), ['Một']);
    await search('', ['Một']);
  });
});

test('read-aloud with the web view\'s voices: the button toggles, sending stops the reading', async (t) => {
  const a = await gated.start();
  const app = await appWith(a, null);
  t.after(async () => { await app.quit(); await a.close(); });
  const { driver } = app;
  // Records what reaches the synthesis (and with which voice); every call
  // goes on to the real one.
  const record = () => js(driver, `const s = window.__speech = { voices: speechSynthesis.getVoices().map((v) => v.lang), spoken: [], pressed: [] };
    const speak = speechSynthesis.speak.bind(speechSynthesis);
    speechSynthesis.speak = (u) => { s.spoken.push(u.voice ? u.voice.name : null); speak(u); };`);
  const watch = () => js(driver, `const b = document.querySelector('#chat-messages .message:last-child [aria-pressed]');
    new MutationObserver(() => window.__speech.pressed.push([b.getAttribute('aria-pressed'), b.title, b.getAttribute('aria-label')]))
      .observe(b, { attributes: true, attributeFilter: ['aria-pressed'] });`);
  const speech = () => js(driver, 'return Object.assign({ active: OrvixLib.speech.activeChatId() || null }, window.__speech)');

  await t.test('a short reading: "Đọc to", pressed as "Dừng đọc", back when it ends', async () => {
    const pending = answer(a, '# Tiêu đề\n\nMột câu **ngắn**.');
    await h.send(driver, 'Chào');
    await pending;
    await h.idle(driver);
    await record();
    const button = 'document.querySelector("#chat-messages .message:last-child [aria-pressed]")';
    assert.deepEqual(await js(driver, `const b = ${button}; return b && [b.title, b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]`),
      ['Đọc to', 'Đọc to', 'false']);
    await watch();
    await click(driver, '#chat-messages .message:last-child [aria-pressed]');
    await h.waitFor(async () => (await speech()).pressed.length >= 2, { message: 'the reading to end' });
    const s = await speech();
    assert.deepEqual(s.pressed, [['true', 'Dừng đọc', 'Dừng đọc'], ['false', 'Đọc to', 'Đọc to']]);
    assert.ok(s.voices.length > 0 && !s.voices.some((l) => /^vi/i.test(l)), 'voices, none Vietnamese: ' + s.voices);
    assert.equal(s.spoken.length, 1);
    assert.equal(s.spoken[0], await js(driver, 'return speechSynthesis.getVoices()[0].name'), 'no voice for the language: the first voice');
    assert.equal(s.active, null, 'the reading ended, with no audio device');
  });

  await t.test('sending a message stops a reading that is going on', async () => {
    const long = Array.from({ length: 400 }, (_, i) => 'Câu số ' + i + ' của một câu trả lời rất dài.').join(' ');
    let pending = answer(a, long);
    await h.send(driver, 'Kể dài');
    await pending;
    await h.idle(driver);
    await record();
    await watch();
    await click(driver, '#chat-messages .message:last-child [aria-pressed]');
    await h.waitFor(async () => (await speech()).active !== null && (await speech()).spoken.length > 1, { message: 'the reading to go on' });
    pending = answer(a, 'Được.');
    await h.send(driver, 'Thôi');
    await pending;
    const s = await speech();
    assert.equal(s.active, null, 'the reading stopped');
    assert.deepEqual(s.pressed.at(-1), ['false', 'Đọc to', 'Đọc to']);
    const count = s.spoken.length;
    await h.idle(driver);
    await sleep(500);
    assert.equal((await speech()).spoken.length, count, 'nothing more is spoken');
    const total = await js(driver, 'return OrvixLib.speech.pieces(OrvixLib.speech.plainText(arguments[0])).length', long);
    assert.ok(count < total, 'stopped before the end: ' + count + ' of ' + total + ' pieces');
  });
});
