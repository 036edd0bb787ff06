'use strict';
// Every form says what is missing itself, in the page's language, next to the
// field (the MCP dialogs' lines stand right under it): submitted empty, each one shows its own text in its error line,
// marks the field (aria-invalid, described by that line) and gives it the
// focus, and saves nothing; the engine's own validation never runs (no
// element is required, no `invalid` event). Some of the forms with their
// error at 1100x760 and 760x520, light and dark, with the error text's
// contrast. Screenshots of the window go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');

const { js, sleep, shown } = h;
const KEY = 'sk-e2e-forms-0123456789abcdef';

// Records every write the page starts (its stores, local storage, the
// commands that store a server or a key) and every `invalid` event.
const SPY = `
  window.__writes = [];
  window.__invalid = 0;
  document.addEventListener('invalid', () => { window.__invalid += 1; }, true);
  const wrap = (obj, name, label) => {
    const f = obj[name];
    obj[name] = function (...args) { window.__writes.push(label(args)); return f.apply(this, args); };
  };
  wrap(OrvixLib.vault, 'put', (a) => 'vault ' + a[0]);
  wrap(OrvixLib.vault, 'putValue', (a) => 'vault ' + a[0]);
  wrap(Storage.prototype, 'setItem', (a) => 'storage ' + a[0]);
  wrap(orvix.mcp, 'upsert', () => 'mcp_upsert');
  wrap(orvix.secrets, 'set', (a) => 'secret ' + a[0]);`;

const click = async (driver, selector) => (await driver.findElement({ css: selector })).click();
async function type(driver, selector, text) {
  const input = await driver.findElement({ css: selector });
  await input.clear();
  if (text) await input.sendKeys(text);
}
const submitOf = (form) => `#${form} button[type="submit"]`;
const sideView = (driver, view) => js(driver, 'document.querySelector(`.side-item[data-view="${arguments[0]}"]`).click()', view);

// One row per refusal, in the order a user meets them. `open` brings the
// form on screen as it is refused; `fill` (optional) then completes it, and
// the write it makes shows that the spy sees the form's saves; `cancel`
// closes a dialog left open.
const CASES = [
  { name: 'first-run key', form: 'auth-form', field: 'auth-key', line: 'auth-error', text: 'Nhập API key.',
    async open() {} },
  { name: 'first-run address', form: 'auth-form', field: 'auth-url', line: 'auth-error', text: 'Nhập địa chỉ API.',
    async open(d) {
      await click(d, '#auth-presets [data-preset="custom"]');
      await type(d, '#auth-key', KEY);
    } },
  { name: 'new project (prompt dialog)', form: 'prompt-form', dialog: 'prompt-dialog', field: 'prompt-input',
    line: 'prompt-error', text: 'Nhập tên dự án.',
    async open(d) {
      await sideView(d, 'projects');
      await click(d, '#project-new');
    },
    async fill(d) { await type(d, '#prompt-input', 'Báo cáo'); },
    saves: 'vault projects' },
  { name: 'project name', form: 'project-form', field: 'project-name', line: 'project-error',
    text: 'Tên dự án không được để trống.',
    async open(d) { await type(d, '#project-name', ''); },
    async fill(d) { await type(d, '#project-name', 'Báo cáo quý'); },
    saves: 'vault projects' },
  { name: 'assistant name', form: 'assistant-form', dialog: 'assistant-dialog', field: 'assistant-name',
    line: 'assistant-name-error', under: true, text: 'Nhập tên trợ lý.',
    async open(d) {
      await sideView(d, 'assistants');
      await click(d, '#assistant-new');
    } },
  { name: 'assistant instructions', form: 'assistant-form', dialog: 'assistant-dialog', field: 'assistant-prompt',
    line: 'assistant-error', text: 'Nhập chỉ dẫn hệ thống.',
    async open(d) { await type(d, '#assistant-name', 'Trợ lý thử'); },
    async fill(d) { await type(d, '#assistant-prompt', 'Bạn là người thử.'); },
    saves: 'vault assistants' },
  { name: 'MCP server name', form: 'server-form', dialog: 'server-dialog', field: 'server-name', line: 'server-name-error', under: true,
    text: 'Thiếu tên máy chủ.', cancel: '#server-cancel',
    async open(d) {
      await sideView(d, 'tools');
      await click(d, '#mcp-add');
    } },
  { name: 'MCP server URL', form: 'server-form', dialog: 'server-dialog', field: 'server-url', line: 'server-url-error', under: true,
    text: 'Nhập URL.', cancel: '#server-cancel',
    async open(d) {
      await click(d, '#mcp-add');
      await type(d, '#server-name', 'Từ xa');
      await click(d, '#server-transport [data-transport="http"]');
    } },
  { name: 'MCP import', form: 'import-form', dialog: 'import-dialog', field: 'import-text', line: 'import-error', under: true,
    text: 'Dán cấu hình JSON vào ô trên.', cancel: '#import-cancel',
    async open(d) { await click(d, '#mcp-import'); } },
  { name: 'provider address', form: 'provider-form', dialog: 'provider-dialog', field: 'provider-url',
    line: 'provider-result', text: 'Nhập địa chỉ API.',
    async open(d) {
      await js(d, 'document.querySelector(\'.menu-item[data-view="settings"]\').click()');
      await js(d, 'document.querySelector(\'#settings-nav [data-tab="connection"]\').click()');
      await click(d, '#provider-add');
      await type(d, '#provider-name', '');
    } },
  { name: 'provider name', form: 'provider-form', dialog: 'provider-dialog', field: 'provider-name',
    line: 'provider-result', text: 'Nhập tên hiển thị.',
    async open(d) { await type(d, '#provider-url', 'http://127.0.0.1:9/v1'); } },
  { name: 'provider key', form: 'provider-form', dialog: 'provider-dialog', field: 'provider-key',
    line: 'provider-result', text: 'Nhập API key.',
    async open(d) { await type(d, '#provider-name', 'Máy thử'); } },
];

// What the refused form shows: its text, the field marked and focused, the
// dialog still open, and what was written meanwhile.
const refusal = (driver, c) => js(driver, `const [c] = arguments;
  const field = document.getElementById(c.field);
  return {
    text: document.getElementById(c.line).textContent,
    focused: document.activeElement && document.activeElement.id,
    invalid: field.getAttribute('aria-invalid'),
    describedBy: (field.getAttribute('aria-describedby') || '').split(' ').includes(c.line),
    open: c.dialog ? document.getElementById(c.dialog).open : true,
    writes: window.__writes,
    invalidEvents: window.__invalid,
  }`, c);

// Nothing in the page can start the engine's own validation.
const engineChecks = (driver) => js(driver, `return {
  required: document.querySelectorAll('[required]').length,
  validating: [...document.forms].filter((f) => !f.noValidate).map((f) => f.id || f.className || 'form'),
}`);

async function refuse(driver, c) {
  await c.open(driver);
  await js(driver, 'window.__writes = []');
  await click(driver, submitOf(c.form));
  await h.waitFor(async () => (await h.readText(driver, '#' + c.line)) === c.text, { message: c.text });
  // A save would be started by the submission; give a late one its turn.
  await sleep(200);
  assert.deepEqual(await refusal(driver, c), {
    text: c.text, focused: c.field, invalid: 'true', describedBy: true, open: true, writes: [], invalidEvents: 0,
  });
  // A field's own line stands right under it, at its left edge.
  if (c.under) {
    const gap = await js(driver, `const f = document.getElementById(arguments[0]).getBoundingClientRect();
      const l = document.getElementById(arguments[1]).getBoundingClientRect();
      return [Math.round(l.top - f.bottom), Math.round(l.left - f.left)]`, c.field, c.line);
    assert.ok(gap[0] >= 0 && gap[0] <= 10 && gap[1] === 0, c.name + ': ' + gap);
  }
  if (!c.fill) return;
  await c.fill(driver);
  await click(driver, submitOf(c.form));
  await h.waitFor(() => js(driver, 'return window.__writes.includes(arguments[0])', c.saves), { message: c.saves });
  assert.equal(await h.readText(driver, '#' + c.line), '', 'the error line is cleared');
  assert.equal(await js(driver, 'return document.getElementById(arguments[0]).hasAttribute("aria-invalid")', c.field), false);
}

const THEMES = ['light', 'dark'];
const SIZES = [[1100, 760], [760, 520]];

// The form refused at both sizes and in both themes, the error text
// readable (AA) in each.
async function looks(driver, name, c) {
  for (const theme of THEMES) {
    await js(driver, 'document.body.classList.toggle("dark", arguments[0] === "dark")', theme);
    for (const [w, hh] of SIZES) {
      await h.resize(driver, w, hh);
      await click(driver, submitOf(c.form));
      await h.waitFor(async () => (await h.readText(driver, '#' + c.line)) === c.text, { message: c.text });
      // Colours change with a transition.
      await sleep(400);
      const worst = await h.lowestContrast(driver, '#' + c.line);
      assert.ok(worst.ratio >= 4.5, `${name}, ${theme}, ${w}x${hh}: ${JSON.stringify(worst)}`);
      await h.shootWindow(`forms-${name}-${theme}-${w}`);
    }
  }
  await js(driver, 'document.body.classList.remove("dark")');
  await h.resize(driver, 1100, 760);
}

test('every form refuses an empty field with its own text and saves nothing', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  assert.deepEqual(await shown(driver), ['auth-view']);
  await h.resize(driver, 1100, 760);
  assert.deepEqual(await engineChecks(driver), { required: 0, validating: [] });
  await js(driver, SPY);

  for (const c of CASES.filter((r) => r.form === 'auth-form')) await t.test(c.name, () => refuse(driver, c));

  assert.ok((await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: KEY })).ok);
  await h.seedLocalStorage(driver, {
    'orvix.providers': [{ id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1',
      protocol: 'openai', usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() }],
    'orvix.settings': { model: 'prov-e2e::m1', seenVersion: '1.4.0', autoTitle: false },
  });
  assert.deepEqual(await shown(driver), ['app']);
  // The auth key's requirement follows the preset; none may be left behind.
  assert.deepEqual(await engineChecks(driver), { required: 0, validating: [] });
  await js(driver, SPY);

  for (const c of CASES.filter((r) => r.form !== 'auth-form')) {
    await t.test(c.name, async () => {
      await refuse(driver, c);
      if (c.field === 'project-name') {
        await type(driver, '#project-name', '');
        await looks(driver, 'project', c);
      }
      if (c.field === 'provider-name') await looks(driver, 'provider', c);
      if (c.field === 'assistant-name') await looks(driver, 'assistant', c);
      if (c.field === 'server-url') await looks(driver, 'mcp-server', c);
      if (c.field === 'import-text') await looks(driver, 'mcp-import', c);
      if (c.cancel) await click(driver, c.cancel);
    });
  }
});
