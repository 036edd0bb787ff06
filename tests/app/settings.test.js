'use strict';
// The settings record, its panes and their save timing, on the real page.
const test = require('node:test');
const assert = require('node:assert');
const { interfacePage, manualClock } = require('./support/interface-page.js');

const settingsOf = (page) => page.stored('orvix.settings');
const marked = (page, group) => page.$$(group + ' button.on').map((b) => b.textContent);
const openTab = (page, tab) => {
  page.key(page.win.document.body, ',', { ctrlKey: true });
  page.click(`#settings-nav [data-tab="${tab}"]`);
};

test('a fresh installation shows the defaults', async () => {
  const page = await interfacePage({ dark: true });
  openTab(page, 'chat');
  const body = page.body();
  assert.ok(!body.contains('dark'), 'light although the system is dark: nothing is stored');
  for (const c of ['fs-sm', 'fs-lg', 'w-lg', 'acc-blue', 'acc-slate']) assert.ok(!body.contains(c), c);
  assert.deepStrictEqual(marked(page, '#theme-seg'), ['Hệ thống']);
  assert.deepStrictEqual(marked(page, '#font-seg'), ['Vừa']);
  assert.deepStrictEqual(marked(page, '#width-seg'), ['Vừa']);
  assert.deepStrictEqual(marked(page, '#sendkey-seg'), ['Enter']);
  assert.strictEqual(page.$$('#accent-seg button.on').map((b) => b.dataset.accent).join(), 'orvix');
  assert.strictEqual(page.$('#set-temp').value, '1');
  assert.strictEqual(page.$('#set-temp-out').textContent, 'Mặc định');
  assert.strictEqual(page.$('#set-max').value, '');
  assert.strictEqual(page.$('#set-context').value, '0');
  assert.strictEqual(page.$('#title-toggle').getAttribute('aria-checked'), 'true');
  assert.strictEqual(page.$('#disclaimer').textContent, 'Enter để gửi · Shift+Enter để xuống dòng. AI có thể mắc sai sót.');
  await page.close();
});

test('theme: the stored choice decides; "Hệ thống" follows the system at once', async () => {
  const page = await interfacePage({ dark: true });
  openTab(page, 'appearance');
  page.click('#theme-seg [data-theme="system"]');
  assert.strictEqual(page.win.localStorage.getItem('orvix.theme'), 'system');
  assert.ok(page.body().contains('dark'));
  page.setSystemDark(false);
  assert.ok(!page.body().contains('dark'));
  page.click('#theme-seg [data-theme="dark"]');
  assert.ok(page.body().contains('dark'));
  page.setSystemDark(true);
  page.setSystemDark(false);
  assert.ok(page.body().contains('dark'), 'a fixed choice ignores the system');
  assert.deepStrictEqual(marked(page, '#theme-seg'), ['Tối']);
  page.click('#theme-seg');
  assert.deepStrictEqual(marked(page, '#theme-seg'), ['Tối'], 'a click between buttons does nothing');
  await page.close();
});

test('font size and width reach the body', async () => {
  const page = await interfacePage();
  openTab(page, 'appearance');
  page.click('#font-seg [data-font="lg"]');
  assert.ok(page.body().contains('fs-lg'));
  assert.strictEqual(page.win.localStorage.getItem('orvix.font'), 'lg');
  page.click('#font-seg [data-font="sm"]');
  assert.ok(page.body().contains('fs-sm') && !page.body().contains('fs-lg'));
  page.click('#width-seg [data-width="lg"]');
  assert.ok(page.body().contains('w-lg'));
  assert.strictEqual(settingsOf(page).width, 'lg');
  await page.close();
});

test('accent: "slate" leaves exactly acc-slate; "orvix" removes every accent class', async () => {
  const page = await interfacePage();
  openTab(page, 'appearance');
  const accents = () => Array.from(page.body()).filter((c) => c.startsWith('acc-'));
  page.click('#accent-seg [data-accent="blue"]');
  page.click('#accent-seg [data-accent="slate"]');
  assert.deepStrictEqual(accents(), ['acc-slate']);
  assert.strictEqual(settingsOf(page).accent, 'slate');
  assert.deepStrictEqual(page.$$('#accent-seg button.on').map((b) => b.dataset.accent), ['slate']);
  page.click('#accent-seg [data-accent="orvix"]');
  assert.deepStrictEqual(accents(), []);
  await page.close();
});

test('maximum answer length', async () => {
  const page = await interfacePage();
  openTab(page, 'chat');
  const cases = [['100', null, ''], ['200001', null, ''], ['', null, ''], ['abc', null, ''], ['255.5', 256, '256'],
    ['200000', 200000, '200000'], ['1000', 1000, '1000'], ['256.4', 256, '256']];
  for (const [typed, kept, shown] of cases) {
    page.type('#set-max', typed, 'change');
    assert.strictEqual(settingsOf(page).maxTokens, kept, typed);
    assert.strictEqual(page.$('#set-max').value, shown, typed);
  }
  await page.close();
});

test('temperature: the slider shows one decimal; "Đặt lại" returns to the default', async () => {
  const page = await interfacePage();
  openTab(page, 'chat');
  page.type('#set-temp', '0');
  assert.strictEqual(page.$('#set-temp-out').textContent, '0.0');
  page.type('#set-temp', '1.3');
  assert.strictEqual(page.$('#set-temp-out').textContent, '1.3');
  page.click('#set-temp-reset');
  assert.strictEqual(settingsOf(page).temperature, null);
  assert.strictEqual(page.$('#set-temp').value, '1');
  assert.strictEqual(page.$('#set-temp-out').textContent, 'Mặc định');
  await page.close();
});

test('send key "mod": the button and the hint read Ctrl', async () => {
  const page = await interfacePage();
  openTab(page, 'chat');
  page.click('#sendkey-mod');
  assert.strictEqual(settingsOf(page).sendKey, 'mod');
  assert.deepStrictEqual(marked(page, '#sendkey-seg'), ['Ctrl+Enter']);
  assert.strictEqual(page.$('#disclaimer').textContent, 'Ctrl+Enter để gửi · Enter để xuống dòng. AI có thể mắc sai sót.');
  page.type('#set-context', '20', 'change');
  assert.strictEqual(settingsOf(page).contextLimit, 20);
  await page.close();
});

test('a stored record without sendKey loads "enter"; one with an unknown accent marks none', async () => {
  const page = await interfacePage({ storage: { 'orvix.settings': { model: 'prov-1::m-alpha', seenVersion: '1.4.0', accent: 'teal', contextLimit: 15 } } });
  openTab(page, 'appearance');
  assert.deepStrictEqual(marked(page, '#sendkey-seg'), ['Enter']);
  assert.deepStrictEqual(page.$$('#accent-seg button.on'), []);
  assert.ok(!Array.from(page.body()).some((c) => c.startsWith('acc-')));
  await page.close();
});

test('the title switch: its first click stores false', async () => {
  const page = await interfacePage();
  openTab(page, 'chat');
  page.click('#title-toggle');
  assert.strictEqual(settingsOf(page).autoTitle, false);
  assert.strictEqual(page.$('#title-toggle').getAttribute('aria-checked'), 'false');
  page.click('#title-toggle');
  assert.strictEqual(settingsOf(page).autoTitle, true);
  await page.close();
});

test('typed text waits 400 ms; a change saved at once carries it along', async () => {
  const clock = manualClock();
  const page = await interfacePage({ clock });
  openTab(page, 'chat');
  page.type('#set-instructions', '  Trả lời ngắn.  ');
  clock.advance(399);
  assert.strictEqual(settingsOf(page).instructions || '', '');
  page.type('#set-instructions', '  Trả lời ngắn gọn.  ');
  clock.advance(399);
  assert.strictEqual(settingsOf(page).instructions || '', '', 'each input restarts the wait');
  clock.advance(1);
  assert.strictEqual(settingsOf(page).instructions, '  Trả lời ngắn gọn.  ', 'stored as typed');

  openTab(page, 'appearance');
  page.type('#set-name', '  lan  ');
  assert.strictEqual(page.$('#avatar-text').textContent, 'L');
  page.click('#accent-seg [data-accent="rose"]');
  assert.strictEqual(settingsOf(page).userName, 'lan', 'the accent saved the whole record at once');
  assert.strictEqual(page.$('#set-name').value, 'lan', 'the repaint shows the kept name');
  await page.close();
});

test('the tab shown last comes back; the user menu\'s provider item opens "connection"', async () => {
  const page = await interfacePage();
  openTab(page, 'appearance');
  page.click('.side-item[data-view="chats"]');
  page.click('#user-button');
  page.click('#user-menu .menu-item[data-view="settings"]');
  assert.strictEqual(page.$('.pane[data-pane="appearance"]').hidden, false);
  assert.deepStrictEqual(page.$$('.pane').filter((p) => !p.hidden).length, 1);
  assert.strictEqual(page.$('#settings-nav [data-tab="appearance"]').getAttribute('aria-current'), 'page');
  page.click('#menu-providers');
  assert.strictEqual(page.$('.pane[data-pane="connection"]').hidden, false);
  page.click('.side-item[data-view="code"]');
  page.key(page.win.document.body, ',', { ctrlKey: true });
  assert.strictEqual(page.$('.pane[data-pane="connection"]').hidden, false);
  // A click on a tab's icon counts.
  page.$('#settings-nav [data-tab="data"] svg').dispatchEvent(new page.win.MouseEvent('click', { bubbles: true }));
  assert.strictEqual(page.$('.pane[data-pane="data"]').hidden, false);
  await page.close();
});
