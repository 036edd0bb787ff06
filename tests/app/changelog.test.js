'use strict';
// The change log: its entries, the dialog in both forms, and the rule that
// shows "Có gì mới" once after a version change.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { interfacePage } = require('./support/interface-page.js');

const pkg = require('../../package.json');

test('seven entries, newest first, the first one the running version', () => {
  const log = loadScripts(['lib/changelog.js']).OrvixLib.changelog;
  const rows = Array.from(log, (e) => [e.version, e.date, e.title, e.items.length]);
  assert.deepStrictEqual(rows, [
    ['1.4.0', '2026-10-22', 'Bản ổn định đầu tiên', 7],
    ['1.3.1-beta.1', '2026-10-19', 'Nhận diện mới', 5],
    ['1.3.0-beta.1', '2026-10-19', 'Đổi tên thành Orvix', 2],
    ['1.2.0-beta.1', '2026-10-19', 'Dựng video MP4', 2],
    ['1.1.1-beta.2', '2026-10-19', 'Cài đặt và cập nhật mượt hơn', 2],
    ['1.1.0-beta.2', '2026-10-19', 'Tạo tệp thật ngay trong chat', 3],
    ['1.0.0-beta.1', '2026-10-17', 'Bản beta đầu tiên', 5],
  ]);
  assert.strictEqual(log[0].version, pkg.version);
  assert.ok(log[0].items[5].startsWith('Đã bỏ:'));
  for (const entry of log) for (const item of entry.items) assert.ok(typeof item === 'string' && item.length > 10);
});

test('the about link opens the whole log under "Nhật ký thay đổi"', async () => {
  const page = await interfacePage();
  page.key(page.win.document.body, ',', { ctrlKey: true });
  page.click('#settings-nav [data-tab="data"]');
  assert.strictEqual(page.$('#about-version').textContent, 'v1.4.0');
  page.click('#changelog-open');
  assert.ok(page.$('#changelog-dialog').open);
  assert.strictEqual(page.$('#changelog-title').textContent, 'Nhật ký thay đổi');
  const heads = page.$$('#changelog-body h3');
  assert.strictEqual(heads.length, 7);
  assert.strictEqual(heads[0].textContent, '1.4.0 · Bản ổn định đầu tiên 2026-10-22');
  assert.strictEqual(heads[0].querySelector('small').textContent, '2026-10-22');
  assert.strictEqual(heads[0].nextElementSibling.tagName, 'UL');
  assert.strictEqual(heads[0].nextElementSibling.children.length, 7);
  assert.strictEqual(page.$$('#changelog-body li').length, 26);
  await page.close();
});

test.describe('"Có gì mới"', () => {
  const cases = [
    ['an upgrade', { seenVersion: '1.3.1-beta.1' }, true],
    ['a downgrade', { seenVersion: '9.0.0' }, true],
    ['settings without seenVersion', {}, true],
    ['the same version', { seenVersion: '1.4.0' }, false],
  ];
  for (const [name, seen, opens] of cases) {
    test(`${name}: ${opens ? 'opens once with the newest entry' : 'stays closed'}`, async () => {
      const page = await interfacePage({ storage: { 'orvix.settings': Object.assign({ model: 'prov-1::m-alpha' }, seen) } });
      assert.strictEqual(page.$('#changelog-dialog').open, opens);
      assert.strictEqual(page.stored('orvix.settings').seenVersion, '1.4.0');
      if (opens) {
        assert.strictEqual(page.$('#changelog-title').textContent, 'Có gì mới');
        assert.deepStrictEqual(page.$$('#changelog-body h3').map((h) => h.textContent), ['1.4.0 · Bản ổn định đầu tiên 2026-10-22']);
      }
      await page.close();
    });
  }

  test('never on a first start without providers', async () => {
    const page = await interfacePage({ provider: false });
    assert.deepStrictEqual(page.shown(), ['#auth-view']);
    assert.strictEqual(page.$('#changelog-dialog').open, false);
    assert.strictEqual(page.stored('orvix.settings').seenVersion, '1.4.0');
    await page.close();
  });
});
