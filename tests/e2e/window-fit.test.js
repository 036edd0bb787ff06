'use strict';
// What a new user sees fits the window, at 1100x760 and at the minimum
// 760x520, light and dark: the first-run card, the sidebar under the pointer,
// toasts beside the composer, every popover with its search field. The
// installed application finds its icon by the desktop entry's name.
// Screenshots of the window go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./support/harness');
const gated = require('../support/gated-peer.js');

const { sleep, js, shown, resize, shootWindow: shoot } = h;
const SIZES = [[1100, 760], [760, 520]];
const THEMES = ['light', 'dark'];

const MODELS = Array.from({ length: 40 }, (_, i) => 'model-' + String(i + 1).padStart(2, '0'));
const KEY = 'sk-e2e-fit-0123456789abcdef';
const providerAt = (url) => ({
  id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1', protocol: 'openai',
  usage: false, enabled: true, models: MODELS, customModels: [], syncedAt: Date.now(),
});
const frame = (v) => 'data: ' + (typeof v === 'string' ? v : JSON.stringify(v)) + '\n\n';
const oa = (content) => ({ choices: [{ index: 0, delta: { content } }] });
const fin = { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] };

async function setTheme(driver, theme) {
  await js(driver, 'document.body.classList.toggle("dark", arguments[0] === "dark")', theme);
}

const rectOf = (driver, selector) => js(driver, `const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height }`, selector);
const inWindow = (driver, selector) => js(driver, `const e = document.querySelector(arguments[0]);
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth`, selector);
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('first-run view fits the window', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  assert.deepEqual(await shown(driver), ['auth-view']);

  for (const theme of THEMES) {
    for (const [w, hh] of SIZES) {
      await t.test(`${theme}, ${w}x${hh}`, async () => {
        await setTheme(driver, theme);
        await resize(driver, w, hh);
        await js(driver, 'document.querySelector("#auth-view").scrollTop = 0');
        if (hh >= 760) {
          const panel = await rectOf(driver, '#auth-view .auth-panel');
          assert.ok(panel.top >= 0 && panel.bottom <= hh, `card ${panel.top}..${panel.bottom} in ${hh}`);
          assert.equal(await js(driver, 'const v = document.querySelector("#auth-view"); return v.scrollHeight <= v.clientHeight'), true);
        }
        for (const selector of ['#auth-key', '#auth-submit']) {
          assert.equal(await inWindow(driver, selector), true, selector + ' on the first screen');
        }
        // Painted before the scripts fill it, the preset grid already holds
        // their room: nothing moves when they come.
        const grid = await js(driver, `const grid = document.querySelector('#auth-presets');
          const presets = [...grid.children];
          const filled = grid.getBoundingClientRect().height;
          grid.replaceChildren();
          const empty = grid.getBoundingClientRect().height;
          grid.replaceChildren(...presets);
          return { presets: presets.length, empty, filled }`);
        assert.equal(grid.presets, 9);
        assert.ok(grid.filled > 100, `${grid.filled} px`);
        assert.equal(grid.empty, grid.filled);
        await shoot(`fit-first-run-${theme}-${w}`);
      });
    }
  }

  await t.test('an empty key is said in the form, never in the engine\'s own bubble', async () => {
    await js(driver, `window.__invalid = 0;
      document.addEventListener('invalid', () => { window.__invalid += 1; }, true)`);
    await driver.findElement({ css: '#auth-submit' }).click();
    await h.waitFor(async () => (await h.readText(driver, '#auth-error')) === 'Nhập API key.', { message: 'the form\'s text' });
    assert.equal(await js(driver, 'return window.__invalid'), 0);
    assert.equal(await js(driver, 'return document.activeElement.id'), 'auth-key');
    await shoot('fit-first-run-empty-key');
  });

  await t.test('another preset clears the last attempt\'s error', async () => {
    await driver.findElement({ css: '#auth-presets [data-preset="custom"]' }).click();
    await driver.findElement({ css: '#auth-key' }).sendKeys('sk-thu');
    await driver.findElement({ css: '#auth-submit' }).click();
    await h.waitFor(async () => (await h.readText(driver, '#auth-error')) === 'Nhập địa chỉ API.', { message: 'the address error' });
    await driver.findElement({ css: '#auth-presets [data-preset="openai"]' }).click();
    assert.equal(await h.readText(driver, '#auth-error'), '');
  });
});

// Sends a question in the chat on screen and lets the peer answer it whole.
async function converse(driver, peer, question, answer) {
  const incoming = peer.next();
  const input = await driver.findElement({ css: '#chat-input' });
  await input.clear();
  await input.sendKeys(question);
  await driver.findElement({ css: '#send-button' }).click();
  const req = await incoming;
  peer.head(req);
  req.res.end(frame(oa(answer)) + frame(fin) + frame('[DONE]'));
  await h.waitFor(() => js(driver, `return document.querySelector('#send-button').title === 'Gửi (Enter)'`), { message: 'the answer' });
}

test('the application at both sizes, light and dark', async (t) => {
  const peer = await gated.start();
  const app = await h.startApp();
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  await shown(driver);
  assert.ok((await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: KEY })).ok);
  await h.seedLocalStorage(driver, {
    'orvix.providers': [providerAt(peer.url)],
    'orvix.settings': { model: 'prov-e2e::model-01', seenVersion: '1.4.0', autoTitle: false },
  });
  assert.deepEqual(await shown(driver), ['app']);
  await converse(driver, peer, 'Kể cho tôi nghe về Hà Nội', 'Hà Nội là thủ đô của Việt Nam. '.repeat(60));
  await converse(driver, peer, 'Còn gì nữa?', 'Phố cổ, hồ Gươm và ẩm thực đường phố.');
  const longChat = await js(driver, 'return document.querySelector("#conversation-list .conversation-open").textContent');
  const openLong = () => js(driver, `[...document.querySelectorAll('#conversation-list .conversation-open')]
    .find((b) => b.textContent === arguments[0]).click()`, longChat);

  // Every box in the sidebar, in document order.
  const sidebarBoxes = () => js(driver, `return [...document.querySelectorAll('.sidebar *')]
    .filter((e) => e.getClientRects().length)
    .map((e) => { const r = e.getBoundingClientRect(); return [e.id || e.className || e.tagName, r.left, r.top, r.right, r.bottom].join(' '); })`);

  for (const theme of THEMES) {
    for (const w of [1100, 960, 760]) {
      await t.test(`sidebar boxes stay put under the pointer, ${theme}, ${w} px`, async () => {
        await setTheme(driver, theme);
        await resize(driver, w, w === 760 ? 520 : 760);
        const edge = (await rectOf(driver, '.sidebar')).right;
        await driver.actions().move({ x: w - 5, y: 300 }).perform();
        const still = await sidebarBoxes();
        for (const selector of ['#new-chat', '.side-nav [data-view="chats"]', '#temp-chat']) {
          await driver.actions().move({ origin: await driver.findElement({ css: selector }) }).perform();
          await sleep(120);
          assert.deepEqual(await sidebarBoxes(), still, 'hovering ' + selector);
          const out = await js(driver, `return [...document.querySelectorAll('.sidebar *')]
            .filter((e) => e.getClientRects().length && e.getBoundingClientRect().right > arguments[0] + 0.5)
            .map((e) => e.id || e.className)`, edge);
          assert.deepEqual(out, [], 'nothing past the sidebar edge');
        }
        assert.equal(await js(driver, `return getComputedStyle(document.querySelector('#new-chat-kbd')).visibility`), 'hidden');
        await driver.actions().move({ origin: await driver.findElement({ css: '#new-chat' }) }).perform();
        await sleep(120);
        assert.equal(await js(driver, `return getComputedStyle(document.querySelector('#new-chat-kbd')).visibility`), 'visible');
        await shoot(`fit-sidebar-hover-${theme}-${w}`);
      });
    }
  }

  const CONTROLS = ['#attach-button', '#assistant-chip', '#model-button', '#send-button', '#chat-input'];
  for (const theme of THEMES) {
    for (const [w, hh] of SIZES) {
      await t.test(`a toast hides no control of the composer, ${theme}, ${w}x${hh}`, async () => {
        await setTheme(driver, theme);
        await resize(driver, w, hh);
        for (const withMessages of [false, true]) {
          if (withMessages) await openLong();
          else await js(driver, 'document.querySelector("#new-chat").click()');
          await sleep(150);
          // "Làm mới số dư" from the user menu answers with a toast.
          await driver.findElement({ css: '#user-button' }).click();
          await driver.findElement({ css: '#menu-refresh' }).click();
          await h.waitFor(() => js(driver, 'return document.querySelector("#toast").classList.contains("show")'), { message: 'toast' });
          await sleep(250);
          const toast = await rectOf(driver, '#toast');
          assert.equal(await inWindow(driver, '#toast'), true);
          for (const selector of CONTROLS) {
            const r = await rectOf(driver, selector);
            assert.ok(!overlaps(toast, r), `toast ${JSON.stringify(toast)} over ${selector} ${JSON.stringify(r)}`);
          }
          await shoot(`fit-toast-${theme}-${w}${withMessages ? '-chat' : ''}`);
        }
      });
    }
  }

  // A popover and its search field inside the window (and inside what
  // `within` leaves visible).
  async function fits(menu, search, within) {
    await h.waitFor(() => js(driver, 'return !document.querySelector(arguments[0]).hidden', menu), { message: menu });
    await sleep(200);
    assert.equal(await inWindow(driver, menu), true, menu + ' inside the window ' + JSON.stringify(await rectOf(driver, menu)));
    if (search) assert.equal(await inWindow(driver, search), true, search + ' in view');
    if (within) {
      const [m, v] = [await rectOf(driver, menu), await rectOf(driver, within)];
      assert.ok(m.top >= v.top - 0.5 && m.bottom <= v.bottom + 0.5, `${menu} ${m.top}..${m.bottom} inside ${within} ${v.top}..${v.bottom}`);
    }
  }
  const close = () => js(driver, 'document.body.click()');

  for (const theme of THEMES) {
    for (const [w, hh] of SIZES) {
      await t.test(`every popover inside the window, ${theme}, ${w}x${hh}`, async () => {
        await setTheme(driver, theme);
        await resize(driver, w, hh);
        await js(driver, 'document.querySelector("#new-chat").click()');
        await sleep(150);
        await driver.findElement({ css: '#model-button' }).click();
        await fits('#model-menu', '#model-menu .model-search');
        assert.equal(await js(driver, 'return document.activeElement.classList.contains("model-search")'), true);
        await shoot(`fit-model-menu-empty-${theme}-${w}`);
        await close();

        await openLong();
        await sleep(150);
        await driver.findElement({ css: '#model-button' }).click();
        await fits('#model-menu', '#model-menu .model-search');
        await shoot(`fit-model-menu-chat-${theme}-${w}`);
        await close();

        await js(driver, `document.querySelector('#chat-messages > .message:last-child .regen > button').click()`);
        const regen = '#chat-messages > .message:last-child .regen-menu';
        await fits(regen, null, '#chat-scroll');
        assert.deepEqual(await js(driver, `return [...document.querySelectorAll(arguments[0] + ' .menu-sub')].map((e) => e.textContent)`, regen),
          ['Tạo lại bằng model…']);
        await shoot(`fit-regen-menu-${theme}-${w}`);
        await close();

        await driver.findElement({ css: '#title-button' }).click();
        await fits('#chat-menu');
        await close();
        await driver.findElement({ css: '#user-button' }).click();
        await fits('#user-menu');
        await close();

        await js(driver, `document.querySelector('.side-item[data-view="code"]').click()`);
        const box = await rectOf(driver, '#code-input');
        assert.ok(box.width >= 240, 'the code request box keeps a usable width: ' + box.width);
        await driver.findElement({ css: '#code-model-button' }).click();
        await fits('#code-model-menu', '#code-model-menu .model-search');
        await shoot(`fit-code-model-menu-${theme}-${w}`);
        await close();
      });
    }
  }
});

test('the installed application finds its icon by the entry\'s name', async (t) => {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'orvix-install-'));
  t.after(() => fs.rmSync(prefix, { recursive: true, force: true }));
  execFileSync('cmake', ['--install', h.BUILD, '--prefix', prefix], { stdio: 'ignore' });
  const share = path.join(prefix, 'share');
  const entry = fs.readFileSync(path.join(share, 'applications', 'app.orvix.desktop.desktop'), 'utf8');
  const name = /^Icon=(.+)$/m.exec(entry)[1];
  assert.equal(name, 'app.orvix.desktop');

  await t.test('the icon name resolves to files in the hicolor theme, each of its folder\'s size', () => {
    const base = path.join(share, 'icons', 'hicolor');
    const found = [];
    for (const dir of fs.readdirSync(base)) {
      for (const ext of ['png', 'svg']) {
        const file = path.join(base, dir, 'apps', name + '.' + ext);
        if (!fs.existsSync(file)) continue;
        found.push(dir);
        if (ext === 'png') {
          const png = fs.readFileSync(file);
          const size = [png.readUInt32BE(16), png.readUInt32BE(20)].join('x');
          assert.equal(size, dir, file);
        }
      }
    }
    assert.ok(found.includes('scalable') && found.includes('48x48') && found.includes('256x256'), found.join());
  });

  await t.test('the window takes that icon from the theme', async () => {
    const sizes = async (env) => {
      const app = await h.startApp({ env });
      try {
        await shown(app.driver);
        const [id] = await h.waitFor(() => (h.orvixWindows().length ? h.orvixWindows() : null), { message: 'window' });
        const prop = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 256 << 20 });
        return [...prop.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => m[1] + 'x' + m[2]);
      } finally {
        await app.quit();
      }
    };
    const dirs = [share].concat((process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':')).join(':');
    // Only the theme has a 48 px icon (the X property holds as many sizes as
    // fit in one request).
    const installed = await sizes({ XDG_DATA_DIRS: dirs });
    assert.ok(installed.includes('48x48') && installed.length > 1, installed.join());
    // Without the installed theme the window still has the embedded icon.
    assert.deepEqual(await sizes({}), ['128x128']);
  });
});
