'use strict';
// Connections in the real window over the native relay and the real keyring:
// sign-in on the first-run view against our loopback provider peer, the model
// list and menu, provider settings (test, save, switch, remove), the balance,
// the allowed origins following the enabled providers, and a refused key
// write. Screenshots go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');
const peers = require('../support/provider-peer.js');


const HTTPS_ONLY = 'Địa chỉ phải dùng https:// (http:// chỉ dùng cho máy cục bộ hoặc mạng nội bộ).';
const BAD_ORIGIN = 'Địa chỉ máy chủ không hợp lệ.';
const KEY_NOT_STORED = 'Không lưu được API key vào kho khóa của hệ điều hành. Hãy mở khóa Keychain/kho khóa rồi thử lại.';
const KEY_A = 'sk-e2e-alpha-0123456789';
const KEY_B = 'sk-e2e-beta-9876543210';

const visible = (driver, selector) => h.js(driver, `const e = document.querySelector(arguments[0]);
  return !!e && !e.hidden && !e.closest('[hidden]') && !e.closest('[inert]') && e.getClientRects().length > 0`, selector);

async function type(driver, selector, text) {
  const input = await driver.findElement(By.css(selector));
  await input.clear();
  if (text) await input.sendKeys(text);
}

async function click(driver, selector) {
  await (await driver.findElement(By.css(selector))).click();
}

async function storageHas(driver, secret) {
  return h.js(driver, `for (let i = 0; i < localStorage.length; i++) {
      if (String(localStorage.getItem(localStorage.key(i))).includes(arguments[0])) return true;
    }
    return false;`, secret);
}

// What the relay answers for a list request to this origin right now.
async function relayModels(driver, origin) {
  const r = await h.invoke(driver, 'net_request', { request: { url: origin + '/v1/models', method: 'GET' } });
  return r.ok ? r.value.status : r.error;
}

const stored = (driver) => h.js(driver, 'return JSON.parse(localStorage.getItem("orvix.providers") || "[]")');

async function setTheme(driver, theme) {
  await h.js(driver, 'localStorage.setItem("orvix.theme", arguments[0])', theme);
  await driver.navigate().refresh();
  await h.waitFor(async () => (await h.js(driver, 'return document.readyState')) === 'complete');
  await h.shown(driver);
  assert.equal(await h.js(driver, 'return document.body.classList.contains("dark")'), theme === 'dark');
}

// The menus and the settings tabs are opened by the shell's own controls.
async function openModelMenu(driver) {
  await click(driver, '#model-button');
  await h.waitFor(() => visible(driver, '#model-menu'), { message: 'model menu open' });
}

async function openProviderPane(driver) {
  await h.js(driver, 'document.querySelector("#menu-providers").click()');
  await h.waitFor(() => visible(driver, '[data-pane="connection"]'), { message: 'provider pane' });
}

async function confirm(driver) {
  await h.waitFor(() => h.js(driver, 'return document.querySelector("#confirm-dialog").open'), { message: 'confirm dialog' });
  await click(driver, '#confirm-ok');
}

test('connections in the real window', async (t) => {
  const a = await peers.start({ lifetimeMs: 600000 });
  const b = await peers.start({ lifetimeMs: 600000 });
  a.route('GET', '/v1/models', peers.replies.models(['gpt-4o', 'claude-sonnet-4-5', 'qwen2.5']));
  a.route('GET', '/v1/usage', peers.replies.usage({ isValid: true, planName: 'Gói thử', remaining: 12.5,
    usage: { today: { actual_cost: 0.5, requests: 3, total_tokens: 4567 }, total: { actual_cost: 2, requests: 40, total_tokens: 123456 } } }));
  b.route('GET', '/v1/models', peers.replies.models(['llama3.1:8b']));
  const app = await h.startApp();
  const { driver } = app;
  t.after(async () => {
    await app.quit();
    await a.close();
    await b.close();
  });
  await h.waitFor(() => visible(driver, '#auth-view'), { message: 'first-run view' });

  await t.test('the first-run view, light and dark', async () => {
    assert.deepEqual(await h.js(driver, 'return [...document.querySelectorAll("#auth-presets .preset")].map((b) => b.dataset.preset)'),
      ['orvix', 'openai', 'anthropic', 'openrouter', 'gemini', 'deepseek', 'ollama', 'lmstudio', 'custom']);
    for (const theme of ['light', 'dark']) {
      await setTheme(driver, theme);
      await click(driver, '#auth-presets [data-preset="custom"]');
      assert.equal(await visible(driver, '#auth-url-row'), true);
      await h.shoot('providers-sign-in-' + theme);
    }
    await setTheme(driver, 'light');
  });

  await t.test('an http address of a public host is refused and nothing is sent', async () => {
    await click(driver, '#auth-presets [data-preset="custom"]');
    await type(driver, '#auth-url', 'http://example.com/v1');
    await type(driver, '#auth-key', KEY_A);
    await click(driver, '#auth-submit');
    await h.waitFor(async () => (await h.readText(driver, '#auth-error')) === HTTPS_ONLY, { message: 'refusal' });
    assert.deepEqual(await stored(driver), []);
    assert.equal(await relayModels(driver, 'http://example.com'), BAD_ORIGIN, 'the relay was never opened to it');
  });

  let idA;
  await t.test('sign in against the loopback peer: models listed, key in the keyring only', async () => {
    await type(driver, '#auth-url', a.url + '/');
    await type(driver, '#auth-key', KEY_A);
    await click(driver, '#auth-submit');
    await h.waitFor(() => visible(driver, '#app'), { message: 'application' });
    const list = await stored(driver);
    assert.equal(list.length, 1);
    idA = list[0].id;
    assert.deepEqual([list[0].baseUrl, list[0].models], [a.url, ['gpt-4o', 'claude-sonnet-4-5', 'qwen2.5']]);
    const probe = a.requests.find((r) => r.path === '/v1/models');
    assert.equal(probe.headers.authorization, 'Bearer ' + KEY_A);
    const key = await h.invoke(driver, 'secrets_get', { name: 'key:' + idA });
    assert.deepEqual(key, { ok: true, value: KEY_A });
    assert.equal(await storageHas(driver, KEY_A), false);
    assert.equal(await h.readText(driver, '#model-label .model-label-text'), 'claude-sonnet-4-5');
    assert.equal(await relayModels(driver, a.url), 200);
    assert.equal(await relayModels(driver, b.url), BAD_ORIGIN, 'another port stays closed');
  });

  await t.test('the model menu lists the models, light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await setTheme(driver, theme);
      await openModelMenu(driver);
      assert.deepEqual(await h.js(driver, 'return [...document.querySelectorAll("#model-menu .model-option")].map((o) => o.title)'),
        ['gpt-4o', 'claude-sonnet-4-5', 'qwen2.5']);
      assert.deepEqual(await h.js(driver, 'return [...document.querySelectorAll("#model-menu .think-pill")].map((p) => p.textContent)'),
        ["Mặc định", "Thấp", "Vừa", "Cao"], 'an OpenAI-protocol server offers the effort levels');
      await h.shoot('providers-model-menu-' + theme);
    }
    await driver.findElement(By.css('#model-menu .model-search')).sendKeys('qwen');
    await h.waitFor(async () => (await h.js(driver, 'return document.querySelectorAll("#model-menu .model-option").length')) === 1,
      { message: 'filtered' });
    await click(driver, '#model-menu .model-option');
    await h.waitFor(async () => (await h.readText(driver, '#model-label .model-label-text')) === 'qwen2.5', { message: 'chosen' });
    assert.equal(await h.js(driver, 'return JSON.parse(localStorage.getItem("orvix.settings")).model'), idA + '::qwen2.5');
    await setTheme(driver, 'light');
  });

  let idB;
  await t.test('provider settings: test and save a second provider, switch it, remove it', async () => {
    await openProviderPane(driver);
    await click(driver, '#provider-add');
    await h.waitFor(() => h.js(driver, 'return document.querySelector("#provider-dialog").open'), { message: 'dialog' });
    await type(driver, '#provider-name', 'Máy B');
    await type(driver, '#provider-url', b.url);
    await type(driver, '#provider-key', KEY_B);
    await click(driver, '#provider-test');
    await h.waitFor(async () => (await h.readText(driver, '#provider-result')) === 'Kết nối thành công · 1 model',
      { message: 'test result' });
    assert.equal(await relayModels(driver, b.url), BAD_ORIGIN, 'a tested address does not stay allowed');
    assert.equal((await stored(driver)).length, 1, 'a test stores nothing');
    for (const theme of ['light', 'dark']) {
      await h.js(driver, 'document.body.classList.toggle("dark", arguments[0])', theme === 'dark');
      await h.shoot('providers-dialog-' + theme);
    }
    await h.js(driver, 'document.body.classList.remove("dark")');
    await driver.findElement(By.css('#provider-form button[type="submit"]')).click();
    await h.waitFor(async () => (await stored(driver)).length === 2, { message: 'saved' });
    await h.waitFor(async () => !(await h.js(driver, 'return document.querySelector("#provider-dialog").open')), { message: 'closed' });
    idB = (await stored(driver))[1].id;
    assert.deepEqual(await h.invoke(driver, 'secrets_get', { name: 'key:' + idB }), { ok: true, value: KEY_B });
    await h.waitFor(async () => (await relayModels(driver, b.url)) === 200, { message: 'B allowed' });
    await h.waitFor(async () => (await h.js(driver, 'return document.querySelectorAll("#provider-list .provider-card").length')) === 2,
      { message: 'two cards' });
    for (const theme of ['light', 'dark']) {
      await h.js(driver, 'document.body.classList.toggle("dark", arguments[0])', theme === 'dark');
      await h.shoot('providers-settings-' + theme);
    }
    await h.js(driver, 'document.body.classList.remove("dark")');

    // The switch: a disabled provider's origin leaves the allowed set.
    const toggle = '#provider-list .provider-card:nth-child(2) [role="switch"]';
    await click(driver, toggle);
    await h.waitFor(async () => (await relayModels(driver, b.url)) === BAD_ORIGIN, { message: 'B closed' });
    assert.equal(await relayModels(driver, a.url), 200);
    await click(driver, toggle);
    await h.waitFor(async () => (await relayModels(driver, b.url)) === 200, { message: 'B open again' });

    await click(driver, '#provider-list .provider-card:nth-child(2) .icon-btn[title="Xóa"]');
    await confirm(driver);
    await h.waitFor(async () => (await stored(driver)).length === 1, { message: 'removed' });
    await h.waitFor(async () => (await h.invoke(driver, 'secrets_get', { name: 'key:' + idB })).value === null,
      { message: 'key deleted' });
    await h.waitFor(async () => (await relayModels(driver, b.url)) === BAD_ORIGIN, { message: 'B closed after removal' });
  });

  await t.test('the balance of a provider with a usage report, and its refresh', async () => {
    await h.js(driver, `const list = JSON.parse(localStorage.getItem('orvix.providers'));
      list[0].usage = true;
      localStorage.setItem('orvix.providers', JSON.stringify(list));`);
    await driver.navigate().refresh();
    await h.waitFor(async () => (await h.readText(driver, '#balance-value')) === '$12.50', { message: 'balance' });
    assert.equal(await h.readText(driver, '#balance-plan'), (await stored(driver))[0].name + ' · Gói thử');
    a.route('GET', '/v1/usage', peers.replies.usage({ isValid: true, remaining: 150.4 }));
    await h.js(driver, 'document.querySelector("#menu-refresh").click()');
    await h.waitFor(async () => (await h.readText(driver, '#balance-value')) === '$150', { message: 'refreshed' });
    assert.ok(a.requests.filter((r) => r.path === '/v1/usage').every((r) => r.headers.authorization === 'Bearer ' + KEY_A));
  });

  await t.test('a refused key write at sign-in keeps nothing', async () => {
    await h.js(driver, 'document.querySelector("#logout-settings").click()');
    await confirm(driver);
    await h.waitFor(() => visible(driver, '#auth-view'), { message: 'first-run view again' });
    await h.waitFor(async () => (await h.invoke(driver, 'secrets_get', { name: 'key:' + idA })).value === null,
      { message: 'keys deleted' });
    // Lock the keyring's default collection: writes are refused from now on.
    const unlock = h.lockKeyring();
    t.after(unlock);

    await click(driver, '#auth-presets [data-preset="custom"]');
    await type(driver, '#auth-url', a.url);
    await type(driver, '#auth-key', KEY_A);
    await click(driver, '#auth-submit');
    await h.waitFor(async () => (await h.readText(driver, '#auth-error')) === KEY_NOT_STORED, { message: 'refused write' });
    assert.equal(await visible(driver, '#app'), false);
    assert.deepEqual(await stored(driver), []);
    assert.equal(await storageHas(driver, KEY_A), false);
    assert.equal(await relayModels(driver, a.url), BAD_ORIGIN, 'the origin was withdrawn');
  });
});
