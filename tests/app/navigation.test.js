'use strict';
// Views, the title bar, the popover menus and their keys, the screen-reader
// notices and the sidebar, on the real page.
const test = require('node:test');
const assert = require('node:assert');
const { interfacePage, manualClock } = require('./support/interface-page.js');

const activeView = (page) => page.$$('.view.active-view').map((v) => v.id);
const focused = (page) => page.win.document.activeElement;

test('switching views: one active section, the entrance class for 800 ms, the sidebar mark', async () => {
  const clock = manualClock();
  const page = await interfacePage({ clock });
  clock.advance(1000);
  page.click('.side-item[data-view="assistants"]');
  assert.deepStrictEqual(activeView(page), ['assistants-view']);
  assert.ok(page.$('#assistants-view').classList.contains('entering'));
  assert.deepStrictEqual(page.$$('.side-item.active').map((b) => b.dataset.view), ['assistants']);
  clock.advance(500);
  page.click('.side-item[data-view="tools"]');
  clock.advance(799);
  assert.ok(page.$('#tools-view').classList.contains('entering'));
  assert.ok(page.$('#assistants-view').classList.contains('entering'), 'a switch within 800 ms keeps it on the view left');
  clock.advance(1);
  assert.ok(!page.$('#tools-view').classList.contains('entering'));
  // Going to the view already shown re-renders it without the entrance.
  page.click('.side-item[data-view="tools"]');
  assert.ok(!page.$('#tools-view').classList.contains('entering'));
  page.click('#user-button');
  page.click('.side-item[data-view="tools"]');
  assert.strictEqual(page.$('#user-menu').hidden, true, 'every switch closes the menus');
  await page.close();
});

test('the title bar shows only on the chat view, for a chat with messages', async () => {
  const page = await interfacePage({ overrides: { net_stream: () => new Promise(() => {}) } });
  assert.strictEqual(page.$('#title-wrap').hidden, true, 'an empty chat');
  assert.strictEqual(page.$('#temp-banner').hidden, true);
  page.type('#chat-input', 'Xin chào <b>bạn</b>');
  page.key('#chat-input', 'Enter');
  await page.until(() => !page.$('#title-wrap').hidden, 'the title bar');
  assert.strictEqual(page.$('#chat-title').children.length, 0);
  page.click('.side-item[data-view="chats"]');
  assert.strictEqual(page.$('#title-wrap').hidden, true);
  page.click('#temp-chat');
  await page.until(() => activeView(page)[0] === 'chat-view', 'the chat view');
  assert.strictEqual(page.$('#temp-banner').hidden, false, 'a temporary chat shows its banner');
  assert.strictEqual(page.$('#title-wrap').hidden, true, 'while its title stays hidden');
  await page.close();
});

test('menus: one open at a time, aria-expanded, a click on the trigger closes, outside clicks close', async () => {
  const page = await interfacePage();
  const expanded = (sel) => page.$(sel).getAttribute('aria-expanded');
  page.click('#title-button');
  assert.strictEqual(page.$('#chat-menu').hidden, false);
  assert.strictEqual(expanded('#title-button'), 'true');
  assert.strictEqual(focused(page), page.$('#menu-rename'), 'the first entry has the focus');
  page.click('#user-button');
  assert.strictEqual(page.$('#chat-menu').hidden, true);
  assert.strictEqual(expanded('#title-button'), 'false');
  assert.strictEqual(page.$('#user-menu').hidden, false);
  assert.strictEqual(focused(page), page.$('#user-menu [role="menuitem"]'));
  page.$('#chat-input').focus();
  page.click('#user-button');
  assert.strictEqual(page.$('#user-menu').hidden, true);
  assert.strictEqual(focused(page), page.$('#chat-input'), 'closing by the trigger leaves the focus');
  page.click('#model-button');
  assert.strictEqual(page.$('#model-menu').hidden, false);
  assert.strictEqual(focused(page), page.$('#model-menu .model-search'));
  page.click('#model-menu .model-search');
  assert.strictEqual(page.$('#model-menu').hidden, false, 'a click inside the menu leaves it open');
  page.click('#greeting');
  assert.strictEqual(page.$('#model-menu').hidden, true, 'a click outside closes it');
  assert.strictEqual(expanded('#model-button'), 'false');
  assert.ok(page.$$('.menu-item').every((m) => m.getAttribute('role') === 'menuitem'));
  await page.close();
});

test('Escape closes menus; the focus returns to the trigger only from inside the menu', async () => {
  const page = await interfacePage();
  page.click('#title-button');
  page.key('#menu-pin', 'Escape');
  assert.strictEqual(page.$('#chat-menu').hidden, true);
  assert.strictEqual(focused(page), page.$('#title-button'));
  page.click('#model-button');
  page.$('#chat-input').focus();
  const event = page.key('#chat-input', 'Escape');
  assert.strictEqual(page.$('#model-menu').hidden, true);
  assert.strictEqual(focused(page), page.$('#chat-input'));
  assert.strictEqual(event.defaultPrevented, false);
  await page.close();
});

test('menu keys move and wrap', async () => {
  const page = await interfacePage();
  page.click('#title-button');
  const items = page.$$('#chat-menu [role="menuitem"]');
  const at = () => items.indexOf(focused(page));
  const cases = [['ArrowUp', items.length - 1], ['ArrowDown', 0], ['ArrowDown', 1], ['End', items.length - 1],
    ['ArrowDown', 0], ['Home', 0], ['ArrowUp', items.length - 1]];
  for (const [k, expected] of cases) {
    const event = page.key(focused(page), k);
    assert.strictEqual(at(), expected, k);
    assert.ok(event.defaultPrevented, k);
  }
  const tab = page.key(focused(page), 'Tab');
  assert.strictEqual(tab.defaultPrevented, false);
  await page.close();
});

test('the model menu opens on the side of the composer with room and is capped to it', async () => {
  const page = await interfacePage();
  const form = page.$('#chat-form');
  const menu = page.$('#model-menu');
  const list = menu.querySelector('.model-options');
  const rect = (top, bottom) => ({ top, bottom, left: 0, right: 0, width: 0, height: bottom - top });
  // [window height, composer top, height of the whole list]: max-height, opens below
  const cases = [
    [760, 640, 2000, '520px', false],
    [760, 400, 300, '386px', false],
    [520, 205, 2000, '504px', false],
    [520, 205, 200, '201px', true],
    [520, 205, 240, '240px', false],
    [520, 205, 150, '191px', false],
    [760, 317, 2000, '329px', true],
    [520, 420, 2000, '406px', false],
  ];
  for (const [height, top, content, max, down] of cases) {
    Object.defineProperty(page.win, 'innerHeight', { value: height, configurable: true });
    form.getBoundingClientRect = () => rect(top, top + 100);
    // Laid out above the composer until the script moves it.
    menu.getBoundingClientRect = () => (menu.classList.contains('opens-down') ? rect(top + 106, top + 106) : rect(top - 6, top - 6));
    Object.defineProperty(list, 'scrollHeight', { value: content, configurable: true });
    page.click('#model-button');
    assert.strictEqual(menu.style.maxHeight, max, JSON.stringify([height, top, content]));
    assert.strictEqual(menu.classList.contains('opens-down'), down, JSON.stringify([height, top, content]));
    page.click('#model-button');
  }
  await page.close();
});

test('announce empties the region first, so a repeated notice is read again', async () => {
  const clock = manualClock();
  const page = await interfacePage({ clock });
  const settle = async () => { for (let i = 0; i < 10; i++) await page.tick(); };
  page.click('#temp-chat');
  await settle();
  const region = page.$('#sr-status');
  assert.strictEqual(region.textContent, '');
  clock.advance(60);
  assert.strictEqual(region.textContent, 'Chat tạm đã bật');
  page.click('#temp-chat');
  await settle();
  assert.strictEqual(region.textContent, '');
  clock.advance(60);
  assert.strictEqual(region.textContent, 'Chat tạm đã bật');
  await page.close();
});

test('the sidebar: a stored "1" starts collapsed; a missing value expands and stores "0"', async () => {
  const collapsed = await interfacePage({ storage: { 'orvix.sidebar-collapsed': '1' } });
  assert.ok(collapsed.body().contains('sidebar-collapsed'));
  assert.strictEqual(collapsed.$('#sidebar-open').hidden, false);
  collapsed.click('#sidebar-open');
  assert.ok(!collapsed.body().contains('sidebar-collapsed'));
  assert.strictEqual(collapsed.win.localStorage.getItem('orvix.sidebar-collapsed'), '0');
  collapsed.click('#sidebar-toggle');
  assert.strictEqual(collapsed.win.localStorage.getItem('orvix.sidebar-collapsed'), '1');
  await collapsed.close();

  const fresh = await interfacePage();
  assert.ok(!fresh.body().contains('sidebar-collapsed'));
  assert.strictEqual(fresh.$('#sidebar-open').hidden, true);
  assert.strictEqual(fresh.win.localStorage.getItem('orvix.sidebar-collapsed'), '0');
  await fresh.close();
});
