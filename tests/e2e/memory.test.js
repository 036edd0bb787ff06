'use strict';
// The memory pane and the skills list in the real window, over the real skill
// store on disk and the encrypted record store: facts and skills shown,
// edited and deleted, learning after the fourth question writing a real
// SKILL.md, and the page download refusing loopback from the real app.
// Screenshots at 1100×760 and 760×520, light and dark, go to
// ORVIX_SHOTS_DIR (default tests/e2e/.out).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { Key } = require('selenium-webdriver');
const h = require('./support/harness');
const peers = require('../support/provider-peer.js');

const OUT = process.env.ORVIX_SHOTS_DIR || path.join(__dirname, '.out');
fs.mkdirSync(OUT, { recursive: true });
const KEY = 'sk-e2e-memory-0123456789abcdef';
const { sleep, js, shown, send, idle } = h;
const sse = (text) => ({ sse: [{ choices: [{ index: 0, delta: { content: text } }] },
  { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }, '[DONE]'] });
const provider = (url) => ({ id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1',
  protocol: 'openai', usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() });
const isReflection = (r) => !!r.json && r.json.stream === false
  && String(r.json.messages[0].content).startsWith('Bạn rà lại cuộc trò chuyện');

const now = Date.now();
const MEMORIES = [
  { id: 'mem-a', text: 'Tôi là kỹ sư phần mềm ở Đà Nẵng, làm việc chủ yếu với Rust và TypeScript.', createdAt: now - 9e7, updatedAt: now - 9e7 },
  { id: 'mem-b', text: 'Tôi thích câu trả lời ngắn gọn, có ví dụ.', createdAt: now - 5e6, updatedAt: now - 5e6 },
  { id: 'mem-c', text: 'Dự án hiện tại: ứng dụng đặt lịch khám cho phòng khám nha khoa.', createdAt: now - 1000, updatedAt: now - 1000 },
];

function writeSkill(home, name, description, body, mtimeSeconds) {
  const dir = path.join(home, '.local', 'share', 'app.orvix.desktop', 'skills', name);
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'SKILL.md');
  fs.writeFileSync(file, `---\nname: ${name}\ndescription: ${description}\n---\n${body}`);
  fs.utimesSync(file, mtimeSeconds, mtimeSeconds);
}
const skillDir = (home, name) => path.join(home, '.local', 'share', 'app.orvix.desktop', 'skills', name);

// The app's own window, cropped.
function shoot(name) {
  const [id] = h.orvixWindows();
  const file = path.join(OUT, name + '.png');
  return new Promise((resolve) => execFile('import', ['-window', id, file], () => resolve(file)));
}

async function resize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await h.waitFor(async () => (await js(driver, 'return innerWidth')) === width, { message: 'width ' + width });
  await sleep(250);
}

async function openMemoryPane(driver) {
  await js(driver, 'document.querySelector("#user-button").click()');
  await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
  await (await driver.findElement({ css: '#settings-nav [data-tab="memory"]' })).click();
  await h.waitFor(async () => js(driver, 'return !document.querySelector(\'[data-pane="memory"]\').hidden'), { message: 'the memory pane' });
}

const listed = (driver, list) => js(driver, `return [...document.querySelectorAll('${list} .memory-item p')].map((p) => p.textContent)`);

test('the memory pane and the skills list in the real window', async (t) => {
  const peer = await peers.start({ lifetimeMs: 600000 });
  t.after(() => peer.close());
  let reflection = JSON.stringify({ memories: [], skill: null });
  peer.route('POST', '/v1/chat/completions', (entry) => (isReflection(entry)
    ? { json: { choices: [{ index: 0, message: { role: 'assistant', content: reflection }, finish_reason: 'stop' }] } }
    : sse('Được.')));

  const home = h.makeHome();
  writeSkill(home, 'trien-khai-ung-dung', 'Khi cần triển khai ứng dụng lên máy chủ thật', '1. Chạy test.\n2. Build.\n3. Deploy.', 1700000000);
  writeSkill(home, 'viet-bao-cao-tuan', 'Khi viết báo cáo tiến độ hằng tuần cho nhóm', '1. Gom việc đã xong.\n2. Viết.', 1700001000);
  const app = await h.startApp({ home });
  t.after(() => app.quit());
  const { driver } = app;
  await shown(driver);
  assert.ok((await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: KEY })).ok);
  const stored = await driver.executeAsyncScript(function (list, done) {
    const v = window.OrvixLib.vault;
    v.put('memories', list);
    v.flush().then(() => done(v.encrypted()), (err) => done('failed: ' + err));
  }, MEMORIES);
  assert.equal(stored, true);
  await h.seedLocalStorage(driver,
    { 'orvix.providers': [provider(peer.url)], 'orvix.settings': { model: 'prov-e2e::m1', seenVersion: '1.4.0', autoTitle: false } });
  assert.deepEqual(await shown(driver), ['app']);

  await t.test('facts newest first, skills from disk newest first, light and dark, wide and narrow', async () => {
    await openMemoryPane(driver);
    assert.deepEqual(await listed(driver, '#memory-list'), [MEMORIES[2].text, MEMORIES[1].text, MEMORIES[0].text]);
    assert.deepEqual(await listed(driver, '#skill-list'), ['viet-bao-cao-tuan', 'trien-khai-ung-dung']);
    assert.equal(await js(driver, 'return document.querySelector("#skills-card").hidden'), false);
    // Every action can be reached from the keyboard.
    await js(driver, 'document.querySelector("#memory-toggle").focus()');
    const order = [];
    for (let i = 0; i < 9; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      order.push(await js(driver, 'const a = document.activeElement; return a.getAttribute("aria-label") || a.id || a.textContent'));
    }
    assert.deepEqual(order.slice(0, 4), ['learn-toggle', 'Xoá skill: viet-bao-cao-tuan', 'Xoá skill: trien-khai-ung-dung', 'memory-clear']);
    assert.equal(order[4], 'Sửa ghi nhớ: ' + MEMORIES[2].text);
    for (const [w, hgt] of [[1100, 760], [760, 520]]) {
      await resize(driver, w, hgt);
      for (const dark of [false, true]) {
        await js(driver, 'document.body.classList.toggle("dark", arguments[0])', dark);
        await js(driver, 'document.querySelector(\'[data-pane="memory"]\').scrollIntoView()');
        await shoot(`memory-pane-${w}x${hgt}-${dark ? 'dark' : 'light'}`);
        await js(driver, 'document.querySelector("#memory-list").scrollIntoView({ block: "end" })');
        await shoot(`memory-list-${w}x${hgt}-${dark ? 'dark' : 'light'}`);
      }
      // Nothing spills sideways at either size.
      assert.equal(await js(driver, `const p = document.querySelector('[data-pane="memory"]');
        return [...p.querySelectorAll('.memory-item')].every((li) => li.getBoundingClientRect().right <= p.getBoundingClientRect().right + 1)`), true);
    }
    await js(driver, 'document.body.classList.toggle("dark", false)');
    await resize(driver, 1100, 760);
  });

  await t.test('edit and delete a fact, delete a skill from disk', async () => {
    await js(driver, 'document.querySelector(\'#memory-list button[data-action="edit"][data-id="mem-b"]\').click()');
    await h.waitFor(async () => js(driver, 'return document.querySelector("#prompt-dialog").open'), { message: 'the prompt' });
    const input = await driver.findElement({ css: '#prompt-input' });
    await input.clear();
    await input.sendKeys('Tôi thích câu trả lời thật ngắn.');
    await input.sendKeys(Key.ENTER);
    await h.waitFor(async () => (await listed(driver, '#memory-list'))[0] === 'Tôi thích câu trả lời thật ngắn.', { message: 'the edit' });

    const del = await driver.findElement({ css: '#memory-list button[data-action="delete"][data-id="mem-a"]' });
    await del.click();
    await h.waitFor(async () => (await listed(driver, '#memory-list')).length === 2, { message: 'the deletion' });
    // The focus stays in the list for the next action.
    assert.equal(await js(driver, 'return document.querySelector("#memory-list").contains(document.activeElement)'), true);

    await js(driver, 'document.querySelector(\'#skill-list button[data-name="trien-khai-ung-dung"]\').click()');
    await h.waitFor(async () => js(driver, 'return document.querySelector("#confirm-dialog").open'), { message: 'the confirmation' });
    assert.equal(await h.readText(driver, '#confirm-text'), '"trien-khai-ung-dung" sẽ bị xóa vĩnh viễn.');
    await shoot('memory-skill-confirm');
    await (await driver.findElement({ css: '#confirm-ok' })).click();
    await h.waitFor(async () => (await listed(driver, '#skill-list')).length === 1, { message: 'the skill row gone' });
    assert.equal(fs.existsSync(skillDir(home, 'trien-khai-ung-dung')), false);
    assert.equal(fs.existsSync(skillDir(home, 'viet-bao-cao-tuan')), true);
  });

  await t.test('learning after the fourth question writes a real skill and keeps clean facts', async () => {
    reflection = 'Kết quả:\n```json\n' + JSON.stringify({
      memories: ['Tôi dùng Arch Linux', 'Mật khẩu wifi là AKIAEXAMPLEKEY', 'Tôi nuôi hai con mèo'],
      skill: { name: 'sao-luu-du-lieu', description: 'Khi cần sao lưu cơ sở dữ liệu', body: '1. Dừng ghi.\n2. pg_dump.\n3. Kiểm tra bản sao.' },
    }) + '\n```';
    await driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
    for (let i = 1; i <= 4; i++) {
      await send(driver, 'Câu hỏi ' + i);
      await idle(driver);
    }
    await h.waitFor(() => fs.existsSync(path.join(skillDir(home, 'sao-luu-du-lieu'), 'SKILL.md')), { message: 'the learnt skill on disk' });
    assert.equal(fs.readFileSync(path.join(skillDir(home, 'sao-luu-du-lieu'), 'SKILL.md'), 'utf8'),
      '---\nname: sao-luu-du-lieu\ndescription: Khi cần sao lưu cơ sở dữ liệu\n---\n1. Dừng ghi.\n2. pg_dump.\n3. Kiểm tra bản sao.');
    // The facts and the skill of one reflection are said in one message.
    await h.waitFor(async () => (await h.readText(driver, '#toast')) === 'Đã ghi nhớ 2 điều. Đã lưu skill sao-luu-du-lieu', { message: 'the learning toast' });
    assert.equal(await js(driver, 'return document.querySelector("#toast").classList.contains("learned")'), true);
    await shoot('memory-learned-toast');
    await openMemoryPane(driver);
    const facts = await listed(driver, '#memory-list');
    assert.ok(facts.includes('Tôi dùng Arch Linux') && facts.includes('Tôi nuôi hai con mèo'));
    assert.ok(!facts.some((f) => f.includes('AKIA')));
    assert.equal((await listed(driver, '#skill-list'))[0], 'sao-luu-du-lieu');
  });

  await t.test('the page-text script answers as a worker of the real window, as it reads in the page', async () => {
    const results = fs.readFileSync(path.join(h.ROOT, 'tests', 'app', 'fixtures', 'search', 'results.html'), 'utf8');
    const r = await driver.executeAsyncScript(function (searchPage, done) {
      const article = '<title>Phở &amp; bún</title><nav>Menu</nav><h2>Phở</h2><p>Món <a href="https://a.example/">liên kết</a></p>'
        + '<p>Nước dùng trong. &#x1F600;</p><script <style <li '.repeat(20000);
      const calls = [['readPage', ['text/html', article]], ['readPage', ['application/pdf', '%PDF']], ['parseSearch', [searchPage]]];
      const inPage = calls.map(([call, args]) => {
        try {
          return { value: OrvixLib.webText[call](...args) };
        } catch (err) {
          return { error: { message: err.message } };
        }
      });
      const apart = ([call, args]) => new Promise((resolve) => {
        const worker = new Worker('web-text.js');
        worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
        worker.onerror = (event) => { worker.terminate(); resolve({ failed: String(event.message) }); };
        worker.postMessage({ call, args });
      });
      Promise.all(calls.map(apart)).then((inWorker) => done({ inPage, inWorker }));
    }, results);
    assert.deepEqual(r.inWorker, r.inPage);
    assert.ok(r.inPage[0].value.text.length > 1000 && r.inPage[0].value.title === 'Phở & bún');
    assert.match(r.inPage[1].error.message, /^Không đọc được loại nội dung/);
    assert.ok(r.inPage[2].value.length > 1);
  });

  await t.test('the page download refuses loopback from the real app, and the server sees nothing', async () => {
    let hits = 0;
    const server = http.createServer((req, res) => { hits++; res.end('reached'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    t.after(() => server.close());
    const port = server.address().port;
    for (const url of [`http://127.0.0.1:${port}/`, `http://localhost:${port}/`, `http://[::ffff:127.0.0.1]:${port}/`, `http://2130706433:${port}/`]) {
      const r = await h.invoke(driver, 'web_download', { url });
      assert.deepEqual(r, { ok: false, error: 'Địa chỉ này trỏ tới mạng nội bộ hoặc không xác định được nên không được đọc.', type: 'string' }, url);
    }
    assert.deepEqual(await h.invoke(driver, 'web_download', { url: 'ftp://example.com/' }),
      { ok: false, error: 'Chỉ đọc được địa chỉ http(s)://.', type: 'string' });
    assert.equal(hits, 0);
  });
});
