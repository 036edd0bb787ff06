'use strict';
// The interface page in the real window: boot to the first-run view and to
// the application, the fatal view, the bridge, the script order and the
// measurements of the style sheets. Screenshots go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');


const SCRIPTS = require('../support/script-order.js');

const PROVIDER = {
  id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: 'https://llm.example.com/v1', protocol: 'openai',
  usage: false, enabled: true, models: ['model-a'], customModels: [], syncedAt: 0,
};

async function resize(driver, width, height = 760) {
  await driver.manage().window().setRect({ width, height });
  await h.waitFor(async () => (await driver.executeScript('return innerWidth')) === width, { message: 'width ' + width });
  await new Promise((r) => setTimeout(r, 200));
}

// Whether the page's first contentful paint came before its main script had
// run: only a first run's view may be painted that early, before boot. How
// often it is depends on when WebKit's parser yields, which a loaded machine
// changes, so bench/startup.js counts it; here only the page with stored
// data is asked, which has nothing to paint before boot.
const PAINTED_BEFORE_SCRIPTS = `const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const ready = performance.getEntriesByName('renderer:ready')[0];
  return paint && ready ? paint.startTime < ready.startTime : null`;

function cspReports(app) {
  return app.output().split('\n').filter((l) => /Content Security Policy|Refused to (apply|load|execute inline|connect)/.test(l));
}

test('first-run view and application, light and dark', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;

  await t.test('a fresh start shows the first-run view', async () => {
    assert.deepEqual(await h.shown(driver), ['auth-view']);
    assert.equal(await driver.executeScript('return getComputedStyle(document.querySelector("#auth-note")).visibility'), 'visible');
    assert.equal(await h.readText(driver, '#about-version'), 'v1.4.0');
    assert.equal(await h.readText(driver, '#new-chat-kbd'), 'Ctrl+N');
  });

  await t.test('the bridge lists its members in order; scripts stand in load order', async () => {
    assert.deepEqual(await driver.executeScript('return Object.keys(window.orvix)'), ['request', 'stream', 'abort', 'info',
      'copy', 'setOrigins', 'secrets', 'skills', 'log', 'onFlush', 'setTheme', 'diagnostics', 'relaunch', 'wipe', 'mcp',
      'files', 'saveText', 'chatIO', 'web']);
    assert.deepEqual(await driver.executeScript('return [...document.scripts].map((s) => s.getAttribute("src"))'), SCRIPTS);
    const diag = await driver.executeAsyncScript('window.orvix.diagnostics().then(arguments[0])');
    assert.equal(diag, 'Orvix 1.4.0 (WebKitGTK)\nlinux');
  });

  await t.test('font family and sizes', async () => {
    const css = await driver.executeScript(`const b = getComputedStyle(document.body);
      const h = getComputedStyle(document.querySelector('#auth-view h1'));
      return { family: b.fontFamily, size: b.fontSize, title: h.fontSize, weight: h.fontWeight }`);
    assert.match(css.family, /^"?Be Vietnam Pro"?/);
    assert.equal(css.size, '13.5px');
    assert.equal(css.title, '27px');
    assert.equal(css.weight, '300');
    const loaded = await driver.executeAsyncScript(`document.fonts.ready.then(() => arguments[0](
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family + ' ' + f.weight)))`);
    assert.ok(loaded.some((f) => /Be Vietnam Pro/.test(f)), loaded.join());
  });

  for (const theme of ['light', 'dark']) {
    await t.test(`first-run view, ${theme}`, async () => {
      await h.seedLocalStorage(driver, { 'orvix.theme': theme });
      assert.deepEqual(await h.shown(driver), ['auth-view']);
      // Something is stored: boot chose the screen and its theme.
      assert.equal(await driver.executeScript(PAINTED_BEFORE_SCRIPTS), false);
      assert.equal(await driver.executeScript('return document.body.classList.contains("dark")'), theme === 'dark');
      for (const w of [1100, 960, 760]) {
        await resize(driver, w);
        await h.shoot(`first-run-${theme}-${w}`);
      }
    });
  }

  await t.test('a stored provider boots into the chat view', async () => {
    await h.seedLocalStorage(driver, { 'orvix.theme': 'light', 'orvix.providers': [PROVIDER] });
    assert.deepEqual(await h.shown(driver), ['app']);
    assert.equal(await driver.executeScript('return document.querySelector(".view.active-view").id'), 'chat-view');
    // The default model is taken once the background model sync has ended
    // (here unreachable), which can take a while on a loaded machine.
    await h.waitFor(async () => (await h.readText(driver, '#balance-value')) === 'Máy thử', { message: 'the provider in the balance line' });
  });

  await t.test('sidebar 268 px above 960 px, 240 px at 960 px', async () => {
    const width = () => driver.executeScript('return [innerWidth, document.querySelector(".sidebar").getBoundingClientRect().width]');
    await resize(driver, 961);
    assert.deepEqual(await width(), [961, 268]);
    await resize(driver, 960);
    assert.deepEqual(await width(), [960, 240]);
  });

  for (const theme of ['light', 'dark']) {
    await t.test(`chat view, ${theme}`, async () => {
      await h.seedLocalStorage(driver, { 'orvix.theme': theme });
      assert.deepEqual(await h.shown(driver), ['app']);
      for (const w of [1100, 960, 760]) {
        await resize(driver, w);
        await h.shoot(`chat-${theme}-${w}`);
      }
    });
  }

  await t.test('settings column at 760 px', async () => {
    await resize(driver, 760);
    const m = await driver.executeScript(`
      document.querySelector('#chat-view').classList.remove('active-view');
      document.querySelector('#settings-view').classList.add('active-view');
      const nav = getComputedStyle(document.querySelector('.settings-nav'));
      return { nav: document.querySelector('.settings-nav').getBoundingClientRect().width, left: nav.paddingLeft,
        body: getComputedStyle(document.querySelector('.settings-body')).padding }`);
    assert.equal(m.nav, 168);
    assert.equal(m.left, '12px');
    assert.equal(m.body, '4px 16px 64px 8px');
    await h.shoot('settings-dark-760');
    await resize(driver, 1100);
  });

  await t.test('no policy violation was reported', () => {
    assert.deepEqual(cspReports(app), []);
  });
});

test('an unreachable keyring ends in the fatal view "Chưa mở được khóa mã hóa"; reopening boots again', async (t) => {
  const app = await h.startApp({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orvix-test-bus' } });
  t.after(() => app.quit());
  const { driver } = app;
  assert.deepEqual(await h.shown(driver), ['fatal-view']);
  assert.equal(await h.readText(driver, '#fatal-title'), 'Chưa mở được khóa mã hóa');
  await h.shoot('fatal-light-1100');
  await driver.executeScript('window.__beforeRetry = true; document.getElementById("fatal-retry").click()');
  await h.waitFor(async () => (await driver.executeScript('return window.__beforeRetry === undefined && document.readyState === "complete"')),
    { message: 'the page to load again' });
  assert.deepEqual(await h.shown(driver), ['fatal-view']);
});
