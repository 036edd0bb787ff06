'use strict';
// Interface behaviour in the real window: the command palette and the global
// shortcuts with real key events, menus and their focus, dialogs whose close
// notices arrive late, the send-key rule with a real Vietnamese input method,
// settings that must survive a restart, the change log. Screenshots of the
// settings and the palette, light and dark, go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { Key } = require('selenium-webdriver');
const h = require('./support/harness');


// Port 9 on loopback refuses at once: model-list syncs fail fast and nothing
// leaves the machine.
const PROVIDER = {
  id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1', protocol: 'openai',
  usage: false, enabled: true, models: ['model-a'], customModels: [], syncedAt: Date.now(),
};
const SETTINGS = { model: 'prov-e2e::model-a', seenVersion: '1.4.0' };


// A fresh data folder with one provider, booted into the application.
async function appWithProvider(settings = SETTINGS, options = {}) {
  const app = await h.startApp(options);
  await h.shown(app.driver);
  await h.seedLocalStorage(app.driver, { 'orvix.providers': [PROVIDER], 'orvix.settings': settings });
  assert.deepEqual(await h.shown(app.driver), ['app']);
  return app;
}

const active = (driver) => driver.executeScript(`const a = document.activeElement;
  return a ? (a.id || a.getAttribute('role') || a.tagName) : null`);
const ctrl = (driver, key) => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const press = (driver, key) => driver.actions().sendKeys(key).perform();
const paletteOpen = (driver) => driver.executeScript('return !!document.querySelector("dialog.palette[open]")');

test('palette, shortcuts, menus and dialogs in the real window', async (t) => {
  let app = await appWithProvider();
  t.after(() => app.quit());
  let { driver } = app;

  await t.test('Ctrl+K, "tối", Enter: dark theme, still dark after a restart', async () => {
    await driver.findElement({ css: '#chat-input' }).click();
    await ctrl(driver, 'k');
    await h.waitFor(() => paletteOpen(driver), { message: 'palette' });
    assert.equal(await driver.executeScript('return document.activeElement === document.querySelector(".palette-search input")'), true);
    await press(driver, 'tối');
    await h.waitFor(async () => (await h.readText(driver, '#palette-opt-0 .palette-label')) === 'Chủ đề: Tối', { message: 'dark first' });
    await h.shoot('palette-light');
    await press(driver, Key.ENTER);
    await h.waitFor(async () => !(await paletteOpen(driver)), { message: 'palette closed' });
    assert.equal(await driver.executeScript('return document.body.classList.contains("dark")'), true);
    assert.equal(await driver.executeScript('return localStorage.getItem("orvix.theme")'), 'dark');
    app = await h.restart(app);
    driver = app.driver;
    assert.equal(await driver.executeScript('return document.body.classList.contains("dark")'), true);
  });

  await t.test('palette keys: arrows wrap, Ctrl+K closes, Escape gives the focus back to the composer', async () => {
    await driver.findElement({ css: '#chat-input' }).click();
    await ctrl(driver, 'k');
    await h.waitFor(() => paletteOpen(driver), { message: 'palette' });
    const activeOption = () => driver.executeScript('return document.querySelector(".palette-search input").getAttribute("aria-activedescendant")');
    assert.equal(await activeOption(), 'palette-opt-0');
    await press(driver, Key.ARROW_UP);
    const count = await driver.executeScript('return document.querySelectorAll("#palette-list li").length');
    assert.equal(await activeOption(), 'palette-opt-' + (count - 1));
    await press(driver, Key.ARROW_DOWN);
    assert.equal(await activeOption(), 'palette-opt-0');
    // The pointer rests where the composer was clicked, now over the list.
    await h.sleep(400);
    assert.equal(await activeOption(), 'palette-opt-0', 'a resting pointer does not take the highlight');
    await h.shoot('palette-dark');
    // While the palette is open the other shortcuts do nothing.
    await ctrl(driver, 'b');
    assert.equal(await driver.executeScript('return document.body.classList.contains("sidebar-collapsed")'), false);
    await ctrl(driver, 'k');
    await h.waitFor(async () => !(await paletteOpen(driver)), { message: 'closed by Ctrl+K' });
    await ctrl(driver, 'k');
    await h.waitFor(() => paletteOpen(driver), { message: 'palette again' });
    await press(driver, Key.ESCAPE);
    await h.waitFor(async () => !(await paletteOpen(driver)), { message: 'closed by Escape' });
    await h.waitFor(async () => (await active(driver)) === 'chat-input', { message: 'focus back in the composer' });
  });

  await t.test('Ctrl+F focuses the conversation search', async () => {
    await ctrl(driver, 'f');
    await h.waitFor(async () => (await active(driver)) === 'chat-search', { message: 'search focused' });
    assert.equal(await driver.executeScript('return document.querySelector("#chats-view").classList.contains("active-view")'), true);
  });

  await t.test('the user menu: first item focused, arrows wrap, Escape returns to the trigger', async () => {
    await driver.findElement({ css: '#user-button' }).click();
    assert.equal(await driver.executeScript('return document.querySelector("#user-button").getAttribute("aria-expanded")'), 'true');
    const focused = () => driver.executeScript(`const items = [...document.querySelectorAll('#user-menu [role="menuitem"]')];
      return items.indexOf(document.activeElement)`);
    assert.equal(await focused(), 0);
    await press(driver, Key.ARROW_UP);
    assert.equal(await focused(), 2);
    await press(driver, Key.ARROW_DOWN);
    assert.equal(await focused(), 0);
    await press(driver, Key.END);
    assert.equal(await focused(), 2);
    await press(driver, Key.ESCAPE);
    assert.equal(await active(driver), 'user-button');
    assert.equal(await driver.executeScript('return document.querySelector("#user-menu").hidden'), true);
    assert.equal(await driver.executeScript('return document.querySelector("#user-button").getAttribute("aria-expanded")'), 'false');
  });

  await t.test('settings in light and dark', async () => {
    await ctrl(driver, ',');
    await driver.findElement({ css: '#settings-nav [data-tab="appearance"]' }).click();
    await h.shoot('settings-appearance-dark');
    await driver.findElement({ css: '#theme-seg [data-theme="light"]' }).click();
    assert.equal(await driver.executeScript('return document.body.classList.contains("dark")'), false);
    await h.shoot('settings-appearance-light');
    await driver.findElement({ css: '#settings-nav [data-tab="chat"]' }).click();
    await h.shoot('settings-chat-light');
  });

  await t.test('confirmBox: "Hủy" has the focus; a second box right after the first is not ended by its late close', async () => {
    await driver.findElement({ css: '#settings-nav [data-tab="data"]' }).click();
    await driver.findElement({ css: '#clear-history' }).click();
    await h.waitFor(() => driver.executeScript('return document.querySelector("#confirm-dialog").open'), { message: 'confirm' });
    assert.equal(await active(driver), 'confirm-cancel');
    assert.equal(await h.readText(driver, '#confirm-title'), 'Xóa toàn bộ lịch sử?');
    assert.equal(await h.readText(driver, '#confirm-ok'), 'Xóa tất cả');
    // The first box ends; the second starts in the same task, before the
    // first one's close notice is delivered.
    await driver.executeScript(`document.querySelector('#confirm-cancel').click();
      document.querySelector('#clear-history').click();`);
    await h.sleep(400);
    assert.equal(await driver.executeScript('return document.querySelector("#confirm-dialog").open'), true);
    assert.equal(await active(driver), 'confirm-cancel');
    // Enter on the freshly opened box cancels.
    await press(driver, Key.ENTER);
    await h.waitFor(async () => !(await driver.executeScript('return document.querySelector("#confirm-dialog").open')), { message: 'closed' });
    await h.sleep(200);
    assert.equal(await h.readText(driver, '#toast'), '', 'nothing was cleared');
  });

  await t.test('Ctrl+B hides the sidebar and the choice survives a restart', async () => {
    await ctrl(driver, 'b');
    assert.equal(await driver.executeScript('return document.body.classList.contains("sidebar-collapsed")'), true);
    assert.equal(await driver.executeScript('return document.querySelector("#sidebar-open").hidden'), false);
    app = await h.restart(app);
    driver = app.driver;
    assert.equal(await driver.executeScript('return document.body.classList.contains("sidebar-collapsed")'), true);
    assert.equal(await driver.executeScript('return localStorage.getItem("orvix.sidebar-collapsed")'), '1');
    await ctrl(driver, 'b');
    assert.equal(await driver.executeScript('return document.body.classList.contains("sidebar-collapsed")'), false);
  });

  await t.test('send key "mod": Enter makes a new line, Ctrl+Enter sends', async () => {
    await ctrl(driver, ',');
    await driver.findElement({ css: '#settings-nav [data-tab="chat"]' }).click();
    await driver.findElement({ css: '#sendkey-seg [data-sendkey="mod"]' }).click();
    assert.equal(await h.readText(driver, '#disclaimer'), 'Ctrl+Enter để gửi · Enter để xuống dòng. AI có thể mắc sai sót.');
    await ctrl(driver, 'n');
    const input = await driver.findElement({ css: '#chat-input' });
    await h.waitFor(async () => (await active(driver)) === 'chat-input', { message: 'composer focused' });
    await input.sendKeys('một');
    await press(driver, Key.ENTER);
    await input.sendKeys('hai');
    assert.equal(await input.getAttribute('value'), 'một\nhai');
    await ctrl(driver, Key.ENTER);
    await h.waitFor(async () => (await input.getAttribute('value')) === '', { message: 'sent' });
    await h.waitFor(async () => !(await driver.executeScript('return document.querySelector("#title-wrap").hidden')), { message: 'a chat with a message' });
  });

  await t.test('ask: the input has the focus; a second question right after the first is not ended by its late close', async () => {
    await driver.executeScript('document.querySelector("#title-button").click()');
    await driver.executeScript('document.querySelector("#menu-rename").click()');
    await h.waitFor(() => driver.executeScript('return document.querySelector("#prompt-dialog").open'), { message: 'prompt' });
    assert.equal(await active(driver), 'prompt-input');
    await driver.executeScript(`document.querySelector('#prompt-cancel').click();
      document.querySelector('#title-button').click();
      document.querySelector('#menu-rename').click();`);
    await h.sleep(400);
    assert.equal(await driver.executeScript('return document.querySelector("#prompt-dialog").open'), true);
    // The whole old title is selected, so typing replaces it.
    assert.equal(await active(driver), 'prompt-input');
    await press(driver, '  Tên mới  ');
    await press(driver, Key.ENTER);
    await h.waitFor(async () => (await h.readText(driver, '#chat-title')) === 'Tên mới', { message: 'renamed' });
  });

  await t.test('maximum answer length: 100 is refused, 255.5 becomes 256; typed instructions survive a quick restart', async () => {
    await ctrl(driver, ',');
    await driver.findElement({ css: '#settings-nav [data-tab="chat"]' }).click();
    const max = await driver.findElement({ css: '#set-max' });
    const stored = () => driver.executeScript('return JSON.parse(localStorage.getItem("orvix.settings")).maxTokens');
    await max.sendKeys('100', Key.TAB);
    await h.waitFor(async () => (await max.getAttribute('value')) === '', { message: 'emptied' });
    assert.equal(await stored(), null);
    await max.sendKeys('255.5', Key.TAB);
    await h.waitFor(async () => (await max.getAttribute('value')) === '256', { message: '256' });
    assert.equal(await stored(), 256);
    await driver.findElement({ css: '#set-instructions' }).sendKeys('Luôn trả lời ngắn gọn.');
    app = await h.restart(app);
    driver = app.driver;
    assert.equal(await driver.executeScript('return JSON.parse(localStorage.getItem("orvix.settings")).instructions'),
      'Luôn trả lời ngắn gọn.');
  });

  await t.test('the about link shows all seven entries, newest first', async () => {
    await ctrl(driver, ',');
    await driver.findElement({ css: '#settings-nav [data-tab="data"]' }).click();
    await driver.findElement({ css: '#changelog-open' }).click();
    await h.waitFor(() => driver.executeScript('return document.querySelector("#changelog-dialog").open'), { message: 'log' });
    assert.equal(await h.readText(driver, '#changelog-title'), 'Nhật ký thay đổi');
    const heads = await driver.executeScript('return [...document.querySelectorAll("#changelog-body h3")].map((e) => e.textContent)');
    assert.equal(heads.length, 7);
    assert.equal(heads[0], '1.4.0 · Bản ổn định đầu tiên 2026-10-22');
    assert.equal(heads[6], '1.0.0-beta.1 · Bản beta đầu tiên 2026-10-17');
    await h.shoot('changelog');
    await press(driver, Key.ESCAPE);
  });
});

test('"Có gì mới" after an upgrade, once; never on a first start', async (t) => {
  await t.test('a first start without providers records the version and shows no dialog', async () => {
    const app = await h.startApp();
    try {
      assert.deepEqual(await h.shown(app.driver), ['auth-view']);
      assert.equal(await app.driver.executeScript('return document.querySelector("#changelog-dialog").open'), false);
      assert.equal(await app.driver.executeScript('return JSON.parse(localStorage.getItem("orvix.settings")).seenVersion'), '1.4.0');
    } finally {
      await app.quit();
    }
  });

  await t.test('an older seenVersion opens it with the 1.4.0 entry; the next start does not', async () => {
    let app = await appWithProvider({ model: SETTINGS.model, seenVersion: '1.3.1-beta.1' });
    try {
      const { driver } = app;
      await h.waitFor(() => driver.executeScript('return document.querySelector("#changelog-dialog").open'), { message: 'dialog' });
      assert.equal(await h.readText(driver, '#changelog-title'), 'Có gì mới');
      const heads = await driver.executeScript('return [...document.querySelectorAll("#changelog-body h3")].map((e) => e.textContent)');
      assert.deepEqual(heads, ['1.4.0 · Bản ổn định đầu tiên 2026-10-22']);
      assert.equal(await driver.executeScript('return document.querySelectorAll("#changelog-body li").length'), 7);
      await driver.findElement({ css: '#changelog-dialog .primary-button' }).click();
      app = await h.restart(app);
      await h.sleep(500);
      assert.equal(await app.driver.executeScript('return document.querySelector("#changelog-dialog").open'), false);
    } finally {
      await app.quit();
    }
  });
});

// A real Vietnamese input method: ibus with Unikey (Telex) in the test's
// session bus. Without ibus installed the test is skipped.
function ibusAvailable() {
  return spawnSync('sh', ['-c', 'command -v ibus-daemon && command -v ibus'], { stdio: 'ignore' }).status === 0;
}

test('send key "enter": the Return that confirms a composition never sends', { skip: !ibusAvailable() && 'ibus is not installed' }, async (t) => {
  const daemon = spawn('ibus-daemon', ['--xim', '--replace', '--panel=disable'], { stdio: 'ignore' });
  t.after(() => daemon.kill('SIGTERM'));
  // Setting the engine exits 1 here (setxkbmap fails without a keymap
  // service), but the engine is set; until the daemon is up it is not.
  await h.waitFor(() => {
    spawnSync('ibus', ['engine', 'Unikey'], { stdio: 'ignore' });
    return spawnSync('ibus', ['engine'], { encoding: 'utf8' }).stdout.trim() === 'Unikey';
  }, { message: 'ibus-daemon with the Unikey engine', interval: 300 });
  const address = execFileSync('ibus', ['address'], { encoding: 'utf8' }).trim();

  const app = await appWithProvider(SETTINGS, { env: { GTK_IM_MODULE: 'ibus', IBUS_ADDRESS: address } });
  t.after(() => app.quit());
  const { driver } = app;
  const [win] = await h.waitFor(() => (h.orvixWindows().length ? h.orvixWindows() : null), { message: 'window' });
  h.xdotool(['windowfocus', '--sync', win]);
  await driver.findElement({ css: '#chat-input' }).click();
  await driver.executeScript(`window.__keys = [];
    const input = document.querySelector('#chat-input');
    for (const type of ['keydown', 'keyup', 'compositionend']) {
      input.addEventListener(type, (e) => window.__keys.push(type === 'compositionend'
        ? 'compositionend ' + e.data : type + ' ' + e.keyCode + (e.isComposing ? ' composing' : '')));
    }`);
  h.xdotool(['type', '--delay', '120', 'tieengs']);
  // xdotool returns once the keys are sent; a busy page handles them later.
  // Return goes once the page has seen the last letter (S) come up.
  await h.waitFor(() => driver.executeScript('return window.__keys.some((k) => k.startsWith("keydown 229"))'
    + ' && window.__keys.some((k) => k.startsWith("keyup 83"))'), { message: 'composition under way' });
  await driver.executeScript('window.__keys.length = 0');
  h.xdotool(['key', 'Return']);
  await h.waitFor(() => driver.executeScript('return window.__keys.some((k) => k.startsWith("keyup 13"))'), { message: 'keyup of Return' });
  await h.sleep(300);
  const keys = await driver.executeScript('return window.__keys');
  t.diagnostic('Return delivered: ' + keys.join(' | '));
  assert.ok(keys.includes('keydown 229 composing'), 'a composing keydown');
  assert.ok(keys.indexOf('keydown 13') > keys.indexOf('compositionend tiếng'), 'then a plain Enter after compositionend');
  const value = await driver.executeScript('return document.querySelector("#chat-input").value');
  assert.match(value, /^tiếng\n?$/);
  assert.equal(await driver.executeScript('return document.querySelector("#title-wrap").hidden'), true, 'nothing was sent');

  h.xdotool(['key', 'Return']);
  await h.waitFor(async () => (await driver.executeScript('return document.querySelector("#chat-input").value')) === '', { message: 'the next Return sends' });
  await h.waitFor(async () => !(await driver.executeScript('return document.querySelector("#title-wrap").hidden')), { message: 'the chat has the message' });
});
