'use strict';
// Artifacts and documents in the real window: a large HTML artifact with
// scripts shows as highlighted source and nothing of it runs; versions with
// their counter; the pane's width clamped, resized by keyboard and pointer
// and kept across a restart; Esc while a dialog is open; the file tool
// building Word, Excel, PowerPoint and text files in a worker, with their
// cards. No policy violation anywhere. Screenshots go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { By, Key } = require('selenium-webdriver');
const h = require('./support/harness');
const peers = require('../support/provider-peer.js');

const KEY = 'sk-e2e-artifacts-0123456789abcdef';
const DATA = '.local/share/app.orvix.desktop';
const { text, finish } = peers.openai;
const textTurn = (content) => ({ sse: [text(content), finish(), '[DONE]'] });
const callsTurn = (calls) => ({ sse: [
  { choices: [{ index: 0, delta: { tool_calls: calls.map((args, i) => ({ index: i, id: 'call-' + i, type: 'function',
    function: { name: 'create_file', arguments: JSON.stringify(args) } })) } }] },
  finish('tool_calls'), '[DONE]'] });

// A page that would run script in many ways if it were ever rendered.
const page = (title, version) => [
  '<!doctype html>', '<html>', '<head>', '<title>' + title + '</title>',
  '<script>window.__pwned = "script ' + version + '"</script>',
  '<meta http-equiv="refresh" content="0;url=https://example.com/">', '</head>', '<body>',
  '<h1 onclick="window.__pwned = 1">Doanh thu ' + version + '</h1>',
  '<img src="x" onerror="window.__pwned = \'img\'">',
  '<iframe srcdoc="<script>parent.__pwned = 3</script>"></iframe>',
  '<svg onload="window.__pwned = \'svg\'"><circle r="4"/></svg>',
  ...Array.from({ length: 24 }, (_, i) => '<p>Dòng ' + (i + 1) + ' của bản ' + version + '.</p>'),
  '</body>', '</html>',
].join('\n');
const fence = (lang, code) => '```' + lang + '\n' + code + '\n```';

const SLIDES = [{ title: 'Kế hoạch quý', text: 'Phòng kinh doanh' }, { title: 'Mục tiêu', bullets: ['Tăng doanh thu', '  Khách hàng mới'] }];
const FILES = [
  { filename: 'Trình bày', format: 'pptx', slides: SLIDES },
  { filename: 'Báo cáo', format: 'docx', content: '# Báo cáo\n\nĐoạn **đậm**.\n\n| A | B |\n|---|---|\n| 1 | 2 |' },
  { filename: 'Số liệu', format: 'xlsx', sheets: [{ name: 'Quý 1', rows: [['Tháng', 'Doanh thu'], [1, 100], [2, 150], ['Tổng', '=SUM(B2:B3)']] }] },
  { filename: 'Ghi chú', format: 'md', content: '# Ghi chú\n\nXin chào.' },
  { filename: 'Trang', format: 'html', content: '<p>Xin chào</p>' },
];

const paneState = (driver) => h.js(driver, `const pane = document.querySelector('#artifact-pane');
  const q = (s) => document.querySelector(s);
  return pane && {
    hidden: pane.hidden,
    name: q('.artifact-title strong').textContent,
    meta: q('.artifact-title small').textContent,
    versions: !q('.artifact-versions').hidden,
    count: q('.artifact-count').textContent,
    prev: q('.artifact-versions button').disabled,
    next: q('.artifact-versions button:last-child').disabled,
    tabs: !q('.artifact-tabs').hidden,
    width: Number(q('.artifact-resize').getAttribute('aria-valuenow')),
    paneWidth: pane.getBoundingClientRect().width,
    chatWidth: q('#chat-view').clientWidth,
    stored: localStorage.getItem('orvix.artifact-width'),
    focus: document.activeElement && (document.activeElement.id || document.activeElement.className),
  };`);

function cspLines(app) {
  return app.output().split('\n').filter((l) => /Content Security Policy|Refused to (apply|load|execute inline|connect|create a worker)/.test(l));
}

const { resize } = h;

test('artifacts and documents in the real window', async (t) => {
  const peer = await peers.start({ lifetimeMs: 900000 });
  peer.sequence('POST', '/v1/chat/completions', [
    textTurn('Đây là trang:\n\n' + fence('html', page('Báo cáo', 1))),
    textTurn('Bản sửa:\n\n' + fence('html', page('báo cáo', 2))),
    textTurn('Bản cuối:\n\n' + fence('HTML', page('BÁO CÁO', 3)) + '\n\nVà ghi chú:\n\n' + fence('md', '# Kế hoạch\n\n- **một**\n- hai')),
    callsTurn(FILES),
    textTurn('Đã tạo các tệp.'),
  ]);
  let app = await h.startApp();
  t.after(async () => { await app.quit(); await peer.close(); });
  let { driver } = app;
  await h.shown(driver);
  assert.ok((await h.invoke(driver, 'secrets_set', { name: 'key:prov-a', value: KEY })).ok);
  const provider = { id: 'prov-a', name: 'Máy thử', preset: 'custom', baseUrl: peer.url + '/v1', protocol: 'openai',
    usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() };
  await h.seedLocalStorage(driver, { 'orvix.providers': [provider], 'orvix.settings': { model: 'prov-a::m1', seenVersion: '1.4.0', autoTitle: false } });
  assert.deepEqual(await h.shown(driver), ['app']);
  const watch = () => h.js(driver, `window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`);
  await watch();

  await t.test('a large HTML artifact stands as a card and opens as highlighted source; nothing runs', async () => {
    await h.send(driver, 'Làm trang báo cáo');
    await h.idle(driver);
    const card = await h.js(driver, `const c = document.querySelector('#chat-messages .artifact-card');
      return c && [c.getAttribute('aria-label'), c.querySelector('small').textContent, c.textContent.trim().endsWith('Mở')]`);
    assert.deepEqual(card, ['Mở Báo cáo trong khung xem trước', 'HTML · 38 dòng', true]);
    await driver.findElement(By.css('#chat-messages .artifact-card')).click();
    const s = await paneState(driver);
    assert.equal(s.hidden, false);
    assert.deepEqual([s.name, s.meta, s.versions, s.tabs], ['Báo cáo', 'HTML · 38 dòng', false, false]);
    const body = await h.js(driver, `const b = document.querySelector('#artifact-panel');
      return { text: b.textContent, marked: b.querySelectorAll('span.tok-k').length,
        live: document.querySelectorAll('#artifact-pane iframe, #artifact-pane img, #artifact-pane script, #artifact-pane svg:not(.icon), #chat-messages iframe, #chat-messages img, #chat-messages script').length }`);
    assert.equal(body.text, page('Báo cáo', 1));
    assert.ok(body.marked > 20, 'tags highlighted');
    assert.equal(body.live, 0, 'nothing of the page became an element');
    await h.sleep(300);
    assert.equal(await h.js(driver, 'return window.__pwned'), null);
    await h.shoot('artifact-html-light-1100');
  });

  await t.test('versions: the counter and its buttons', async () => {
    await driver.findElement(By.css('.artifact-actions button[aria-label="Đóng (Esc)"]')).click();
    await h.send(driver, 'Sửa');
    await h.idle(driver);
    await h.send(driver, 'Sửa nữa');
    await h.idle(driver);
    const cards = await driver.findElements(By.css('#chat-messages .artifact-card'));
    assert.equal(cards.length, 3);
    await cards[1].click();
    let s = await paneState(driver);
    assert.deepEqual([s.versions, s.count, s.prev, s.next, s.name], [true, 'v2/3', false, false, 'báo cáo']);
    const prev = await driver.findElement(By.css('.artifact-versions button[aria-label="Phiên bản trước"]'));
    const next = await driver.findElement(By.css('.artifact-versions button[aria-label="Phiên bản sau"]'));
    await prev.click();
    s = await paneState(driver);
    assert.deepEqual([s.count, s.prev, s.next], ['v1/3', true, false]);
    await next.click();
    await next.click();
    s = await paneState(driver);
    assert.deepEqual([s.count, s.prev, s.next, s.name], ['v3/3', false, true, 'BÁO CÁO']);
    assert.ok((await h.readText(driver, '#artifact-panel')).includes('bản 3'));
  });

  await t.test('a small markdown block previews rendered, its tab focused', async () => {
    await driver.findElement(By.css('#chat-messages .preview-button')).click();
    const s = await paneState(driver);
    assert.deepEqual([s.name, s.tabs, s.focus], ['Kế hoạch', true, 'artifact-tab-preview']);
    assert.equal(await h.js(driver, 'return document.querySelector("#artifact-panel .artifact-doc strong").textContent'), 'một');
    await h.shoot('artifact-markdown-light-1100');
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    assert.equal((await paneState(driver)).focus, 'artifact-tab-code');
    assert.equal(await h.js(driver, 'return !!document.querySelector("#artifact-panel pre.artifact-code")'), true);
  });

  await t.test('Esc is left alone while a dialog is open, then closes the pane and returns the focus', async () => {
    // The pane, opened from the second card and showing the markdown preview
    // since: the close button gives the focus back to that card.
    await driver.findElement(By.css('.artifact-actions button[aria-label="Đóng (Esc)"]')).click();
    assert.equal(await h.js(driver, 'return document.activeElement === document.querySelectorAll("#chat-messages .artifact-card")[1]'), true);
    const card = (await driver.findElements(By.css('#chat-messages .artifact-card')))[2];
    await card.click();
    await h.js(driver, 'document.querySelector("#import-dialog").showModal()');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await h.waitFor(async () => !(await h.js(driver, 'return document.querySelector("#import-dialog").open')), { message: 'the dialog to close' });
    assert.equal((await paneState(driver)).hidden, false, 'the pane stays while a dialog takes Esc');
    await driver.findElement(By.css('.artifact-actions button[aria-label="Mở rộng"]')).click();
    assert.equal(await h.js(driver, 'return document.querySelector("#chat-view").classList.contains("artifact-full")'), true);
    await h.shoot('artifact-full-light-1100');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    const s = await paneState(driver);
    assert.equal(s.hidden, true);
    assert.equal(await h.js(driver, 'return document.activeElement === arguments[0]', card), true, 'focus back on the card');
    assert.equal(await h.js(driver, 'return document.querySelector("#chat-view").className.includes("artifact")'), false);
  });

  await t.test('width: keys and pointer within the clamp, kept across a restart', async () => {
    const restartAndOpen = async () => {
      app = await h.restart(app);
      driver = app.driver;
      await watch();
      await h.waitFor(() => h.js(driver, 'return !!document.querySelector("#chat-messages .artifact-card")'), { message: 'the chat again' });
      await driver.findElement(By.css('#chat-messages .artifact-card')).click();
      return paneState(driver);
    };
    await driver.findElement(By.css('#chat-messages .artifact-card')).click();
    let s = await paneState(driver);
    assert.deepEqual([s.width, s.paneWidth, s.stored], [440, 440, null]);
    const handle = await driver.findElement(By.css('.artifact-resize'));
    await h.js(driver, 'arguments[0].focus()', handle);
    for (let i = 0; i < 40; i++) await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    s = await paneState(driver);
    assert.equal(s.width, s.chatWidth - 360, 'the conversation keeps 360 pixels');
    assert.equal(s.stored, String(s.width));
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    s = await paneState(driver);
    assert.equal(s.stored, String(s.chatWidth - 360 - 16));
    // Dragging the handle 100 pixels to the right narrows the pane by as much.
    const before = s.width;
    await driver.actions().move({ origin: handle }).press().move({ origin: handle, x: 100, y: 0 }).release().perform();
    s = await paneState(driver);
    assert.ok(Math.abs(s.width - (before - 100)) <= 2, `dragged to ${s.width} from ${before}`);
    assert.equal(s.stored, String(s.width));
    const edge = await h.js(driver, 'return [innerWidth - 2, Math.round(arguments[0].getBoundingClientRect().top + 200)]', handle);
    await driver.actions().move({ origin: handle }).press().move({ x: edge[0], y: edge[1] }).release().perform();
    s = await paneState(driver);
    assert.equal(s.width, 320, 'never narrower than 320');
    for (let i = 0; i < 5; i++) await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    const kept = (await paneState(driver)).width;
    assert.equal(kept, 400);

    s = await restartAndOpen();
    assert.deepEqual([s.width, s.paneWidth], [kept, kept]);
    // A stored width wider than the window allows is clamped when read.
    await h.js(driver, 'localStorage.setItem("orvix.artifact-width", "5000")');
    s = await restartAndOpen();
    assert.equal(s.width, s.chatWidth - 360);
  });

  await t.test('looks: both themes, 1100×760 and 760×520, contrast, reachable by keyboard', async () => {
    for (const theme of ['light', 'dark']) {
      await h.seedLocalStorage(driver, { 'orvix.theme': theme });
      await watch();
      await h.waitFor(() => h.js(driver, 'return !!document.querySelector("#chat-messages .artifact-card")'), { message: 'the chat' });
      await driver.findElement(By.css('#chat-messages .artifact-card')).click();
      for (const [w, hgt] of [[1100, 760], [760, 520]]) {
        await resize(driver, w, hgt);
        const s = await paneState(driver);
        if (s.chatWidth >= 320 + 360) {
          assert.ok(s.chatWidth - s.paneWidth >= 360, `the conversation keeps its room at ${w}`);
        } else {
          // Too narrow for both: the pane covers the conversation.
          assert.equal(Math.round(s.paneWidth), s.chatWidth, `the pane covers the chat at ${w}`);
          assert.equal(await h.js(driver, 'return getComputedStyle(document.querySelector(".artifact-resize")).display'), 'none');
        }
        await h.shoot(`artifact-pane-${theme}-${w}`);
      }
      await resize(driver, 1100, 760);
      await h.sleep(300);
      const worst = await h.lowestContrast(driver, ['.artifact-title strong', '.artifact-title small', '.artifact-count',
        '#artifact-panel .artifact-code', '#artifact-panel .artifact-code span', '#chat-messages .artifact-card strong',
        '#chat-messages .artifact-card small', '#chat-messages .artifact-card-open'].join(', '));
      assert.ok(worst.ratio >= 4.5, theme + ': ' + JSON.stringify(worst));
      await driver.findElement(By.css('#chat-messages .preview-button')).click();
      const tabs = await h.lowestContrast(driver, '.artifact-tabs button, #artifact-panel .artifact-doc li');
      assert.ok(tabs.ratio >= 4.5, theme + ' tabs: ' + JSON.stringify(tabs));
      await h.shoot(`artifact-markdown-${theme}-1100`);
    }
    // From the composer, Tab reaches the pane's handle and buttons in order.
    await h.js(driver, 'document.querySelector("#chat-input").focus()');
    const reached = [];
    for (let i = 0; i < 25 && !reached.includes('Đóng (Esc)'); i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      reached.push(await h.js(driver, `const a = document.activeElement;
        return a.closest('#artifact-pane') ? (a.getAttribute('aria-label') || a.textContent) : ''`));
    }
    assert.deepEqual(reached.filter(Boolean), ['Đổi độ rộng khung xem trước', 'Sao chép', 'Tải xuống', 'Mở rộng', 'Đóng (Esc)'], JSON.stringify(reached));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  await t.test('create_file: Word, Excel, PowerPoint and text files, their cards, no policy violation', async () => {
    await h.seedLocalStorage(driver, { 'orvix.theme': 'light' });
    assert.deepEqual(await h.shown(driver), ['app']);
    await watch();
    await h.waitFor(() => h.js(driver, 'return !!document.querySelector("#chat-messages .artifact-card")'), { message: 'the chat' });
    await h.send(driver, 'Tạo các tệp');
    await h.idle(driver);
    const cards = await h.js(driver, `return [...document.querySelectorAll('#chat-messages .tool-call')].map((c) => ({
      status: c.querySelector('.tool-call-head small').textContent,
      first: c.firstElementChild.className,
      name: c.querySelector('.file-info b') && c.querySelector('.file-info b').textContent,
      kind: c.querySelector('.file-info small') && c.querySelector('.file-info small').textContent.split(' · ')[0],
      buttons: [...c.querySelectorAll('.file-actions button')].map((b) => b.textContent),
    }))`);
    assert.deepEqual(cards.map((c) => [c.status, c.first, c.name, c.kind, c.buttons]), [
      ['Hoàn tất', 'file-card', 'Trình bày.pptx', 'PPTX', ['Mở', 'Tải xuống']],
      ['Hoàn tất', 'file-card', 'Báo cáo.docx', 'DOCX', ['Mở', 'Tải xuống']],
      ['Hoàn tất', 'file-card', 'Số liệu.xlsx', 'XLSX', ['Mở', 'Tải xuống']],
      ['Hoàn tất', 'file-card', 'Ghi chú.md', 'MD', ['Mở', 'Tải xuống']],
      ['Hoàn tất', 'file-card', 'Trang.html', 'HTML', ['Tải xuống']],
    ]);
    await h.shoot('file-cards-light-1100');
    for (const theme of ['light', 'dark']) {
      await h.js(driver, 'document.body.classList.toggle("dark", arguments[0])', theme === 'dark');
      await h.sleep(500);
      const worst = await h.lowestContrast(driver, '#chat-messages .file-info b, #chat-messages .file-info small, #chat-messages .file-actions button');
      assert.ok(worst.ratio >= 4.5, theme + ': ' + JSON.stringify(worst));
    }
    await h.shoot('file-cards-dark-1100');
    await resize(driver, 760, 520);
    await h.shoot('file-cards-dark-760');
    await resize(driver, 1100, 760);
    await h.js(driver, 'document.body.classList.remove("dark")');
    // The stored files are whole packages.
    const root = path.join(app.home, DATA, 'files');
    const stored = fs.readdirSync(root).flatMap((id) => fs.readdirSync(path.join(root, id)).map((n) => path.join(root, id, n)));
    for (const ext of ['pptx', 'docx', 'xlsx']) {
      const file = stored.find((f) => f.endsWith('.' + ext));
      execFileSync('unzip', ['-tq', file], { stdio: 'pipe' });
    }
    assert.equal(fs.readFileSync(stored.find((f) => f.endsWith('Ghi chú.md')), 'utf8'), '# Ghi chú\n\nXin chào.');
    // Built in workers: no builder library joined the page itself.
    assert.deepEqual(await h.js(driver, `return [...document.scripts].map((s) => s.getAttribute('src')).filter((s) => /docx|exceljs|pptxgen/.test(s || ''))`), []);
    assert.equal(await h.js(driver, 'return typeof window.docx + typeof window.ExcelJS + typeof window.PptxGenJS'), 'undefinedundefinedundefined');
  });

  await t.test('no policy violation was reported', async () => {
    assert.deepEqual(await h.js(driver, 'return window.__violations'), []);
    assert.deepEqual(cspLines(app), []);
  });
});

// The build worker's two ways to fail, as WebKit reports them: its script
// not loading (a bare error event) and an error that ends it while it runs
// (an error event with a message). Here the page's Worker is pointed at a
// missing script and at a page script that throws when run as a worker.
test('a build worker that dies is told apart from one that never loaded', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  const create = (script) => driver.executeAsyncScript(function (script, done) {
    const Real = window.Worker;
    window.Worker = function (url) { return new Real(url === 'lib/artifact-worker.js' ? script : url); };
    window.orvix.files.create({ format: 'xlsx', filename: 'Bảng', sheets: [{ rows: [[1]] }] })
      .then(() => done('built'), (err) => done(typeof err === 'string' ? err : 'object: ' + (err && err.message)))
      .finally(() => { window.Worker = Real; });
  }, script);
  assert.equal(await create('renderer.js'), 'Không tạo được tệp: trình tạo tệp dừng đột ngột.');
  assert.equal(await create('lib/khong-co.js'), 'Không nạp được thư viện tạo tệp.');
  assert.equal(await create('lib/artifact-worker.js'), 'built');
});
