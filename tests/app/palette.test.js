'use strict';
// Command palette: folding and scoring against the application's own
// registrations, the module's rules on a bare page, and the list the dialog
// shows. Focus and Escape are checked in the real window (e2e).
const test = require('node:test');
const assert = require('node:assert');
const { Window } = require('happy-dom');
const { loadScripts } = require('./support/load.js');
const { interfacePage } = require('./support/interface-page.js');

const FIXED = ['new-chat', 'find-chats', 'chats', 'assistants', 'code', 'tools', 'settings', 'settings-account',
  'settings-connection', 'settings-chat', 'settings-appearance', 'settings-data', 'theme-system', 'theme-light',
  'theme-dark', 'sidebar', 'temp-chat'];

function barePalette() {
  const win = new Window({ url: 'orvix://app/index.html' });
  win.document.write('<!DOCTYPE html><html><body><button id="before">x</button></body></html>');
  loadScripts(['lib/palette.js'], { window: win, self: win, document: win.document });
  return { win, P: win.OrvixLib.palette };
}

const noop = () => {};
// Lists made inside the page's own realm, as plain arrays of this one.
const list = (items, fn = (i) => i.id) => Array.from(items, fn);

test.describe('search over the registered commands', () => {
  let page;
  let P;
  test.before(async () => {
    page = await interfacePage();
    P = page.palette();
  });
  test.after(() => page.close());

  const ids = (q) => list(P.search(q));
  const scoreOf = (q, id) => P.score(q, P.search('').find((i) => i.id === id));

  // The worked examples: query, the ids expected first (in order) with their
  // score, then further ids with their score that follow later.
  const examples = [
    ['tim', [['find-chats', 100]], []],
    ['TỐI', [['theme-dark', 92]], []],
    ['cai dat', [['settings', 196], ['settings-account', 196], ['settings-connection', 196], ['settings-chat', 196],
      ['settings-appearance', 196], ['settings-data', 196]], [['theme-light', 27], ['theme-dark', 24], ['theme-system', 14]]],
    ['mcp', [['tools', 80], ['temp-chat', 1]], []],
    ['chu de toi', [['theme-dark', 288]], []],
  ];
  for (const [query, first, later] of examples) {
    test(`"${query}"`, () => {
      const got = ids(query);
      assert.deepStrictEqual(got.slice(0, first.length), first.map(([id]) => id));
      for (const [id, score] of first.concat(later)) assert.strictEqual(scoreOf(query, id), score, id);
      const positions = later.map(([id]) => got.indexOf(id));
      assert.ok(positions.every((p, i) => p >= first.length && (i === 0 || p > positions[i - 1])), 'later ones follow in order');
    });
  }

  test('"mcp" finds exactly the two items of the worked example', () => {
    assert.deepStrictEqual(ids('mcp'), ['tools', 'temp-chat']);
  });

  // Blind to case and diacritics, on the query and on the items.
  const folding = [
    ['tối', 'theme-dark'],
    ['TOI', 'theme-dark'],
    ['cai dat', 'settings'],
    ['CÀI ĐẶT', 'settings'],
    ['đieu huong', 'find-chats'],
    ['dieu huong', 'chats'],
    ['KẾT NỐI', 'tools'],
    ['  chủ   đề  ', 'theme-system'],
  ];
  for (const [query, id] of folding) {
    test(`"${query}" finds ${id}`, () => assert.ok(ids(query).includes(id)));
  }

  test('a blank query lists the 17 commands in order, then the models', () => {
    const got = P.search('   ');
    assert.deepStrictEqual(list(got.slice(0, 17)), FIXED);
    assert.deepStrictEqual(list(got.slice(17)), ['model-prov-1::m-alpha', 'model-prov-1::m-beta']);
    assert.strictEqual(got[17].label, 'Chọn model: m-alpha');
    assert.strictEqual(got[17].group, 'Máy chủ thử');
  });

  test('a term that matches nothing drops the item even when the others match at the start', () => {
    assert.ok(ids('cai').includes('settings'));
    assert.ok(!ids('cai zzz').includes('settings'));
    assert.deepStrictEqual(ids('qqq'), []);
  });

  test('shortcut labels read Ctrl+N, Ctrl+F, Ctrl+, and Ctrl+B; the keys are not searched', () => {
    const keys = Object.fromEntries(list(P.search('').filter((i) => i.keys), (i) => [i.id, i.keys]));
    assert.deepStrictEqual(keys, { 'new-chat': 'Ctrl+N', 'find-chats': 'Ctrl+F', settings: 'Ctrl+,', sidebar: 'Ctrl+B' });
    assert.ok(!ids('ctrl').includes('sidebar'));
  });
});

test.describe('the module on its own', () => {
  test('registering an id again replaces it in place; the returned function removes it', () => {
    const { P } = barePalette();
    P.register({ id: 'a', label: 'Một', run: noop });
    const removeB = P.register({ id: 'b', label: 'Hai', run: noop });
    P.register({ id: 'c', label: 'Ba', run: noop });
    P.register({ id: 'a', label: 'Một mới', run: noop });
    assert.deepStrictEqual(list(P.search(''), (i) => i.label), ['Một mới', 'Hai', 'Ba']);
    removeB();
    assert.deepStrictEqual(list(P.search('')), ['a', 'c']);
  });

  test('sources come after the actions; nothing from a source counts as empty; disabled items are left out', () => {
    const { P } = barePalette();
    let on = true;
    P.addSource(() => undefined);
    P.addSource(() => [{ id: 's1', label: 'Nguồn', enabled: () => on, run: noop }, { id: 's2', label: 'Nguồn hai', run: noop }]);
    P.register({ id: 'a', label: 'Nguồn lệnh', run: noop });
    assert.deepStrictEqual(list(P.search('')), ['a', 's1', 's2']);
    on = false;
    assert.deepStrictEqual(list(P.search('nguon')), ['a', 's2']);
  });

  // Scores: contiguous 100 - min(p, 80); subsequence max(1, 30 - gaps);
  // positions in UTF-16 code units of the folded text.
  const scores = [
    ['at the start', { label: 'abc' }, 'abc', 100],
    ['at position 5', { label: 'xxxxxabc' }, 'abc', 95],
    ['floor of 20 far in', { label: 'x'.repeat(200) + 'abc' }, 'abc', 20],
    ['group counts after two blanks', { label: 'ab', group: 'cd' }, 'cd', 97],
    ['no group: both blanks count', { label: 'ab', keywords: ['cd'] }, 'cd', 96],
    ['subsequence with 3 gaps', { label: 'axbxxc' }, 'abc', 27],
    ['subsequence floor of 1', { label: 'a' + 'x'.repeat(50) + 'b' }, 'ab', 1],
    ['several terms add up', { label: 'chu de toi' }, 'chu toi', 100 + 93],
    ['đ folds to d', { label: 'Đường' }, 'duong', 100],
    ['an astral character counts as two units', { label: '😀abc' }, 'abc', 98],
    ['a missing character scores 0', { label: 'abc' }, 'abd', 0],
  ];
  for (const [name, item, query, expected] of scores) {
    test(`score: ${name}`, () => {
      const { P } = barePalette();
      assert.strictEqual(P.score(query, Object.assign({ id: 'x', run: noop }, item)), expected);
    });
  }

  test('equal scores keep registration order', () => {
    const { P } = barePalette();
    for (const id of ['c', 'a', 'b']) P.register({ id, label: 'Mục ' + id + ' chung', group: 'x', run: noop });
    assert.deepStrictEqual(list(P.search('chung')), ['c', 'a', 'b']);
  });
});

test.describe('the dialog list', () => {
  test('shows at most 60 options, wraps the arrows, and chooses with Enter after closing', () => {
    const { win, P } = barePalette();
    const ran = [];
    for (let i = 0; i < 70; i++) {
      P.register({ id: 'c' + i, label: 'Lệnh ' + i, run: () => ran.push([i, P.isOpen()]) });
    }
    P.open();
    const input = win.document.querySelector('dialog.palette input');
    const options = () => Array.from(win.document.querySelectorAll('#palette-list li'));
    assert.strictEqual(options().length, 60);
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-0');
    const press = (key) => input.dispatchEvent(new win.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    press('ArrowUp');
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-59');
    assert.strictEqual(options()[59].getAttribute('aria-selected'), 'true');
    press('ArrowDown');
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-0');
    press('ArrowDown');
    press('Enter');
    assert.deepStrictEqual(ran, [[1, false]], 'the second item ran after the palette closed');
    win.happyDOM.close();
  });

  test('only a pointer that moves makes an option active; a click chooses it', () => {
    const { win, P } = barePalette();
    const ran = [];
    for (const id of ['a', 'b', 'c']) P.register({ id, label: id, run: () => ran.push(id) });
    P.open();
    const input = win.document.querySelector('dialog.palette input');
    const option = (i) => win.document.querySelector('#palette-opt-' + i);
    const move = (i, x, y) => option(i).dispatchEvent(new win.MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y }));
    move(2, 10, 50);
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-0', 'the first notice only records the place');
    move(2, 10, 50);
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-0', 'a resting pointer');
    move(1, 10, 30);
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-1');
    option(2).querySelector('.palette-label').click();
    assert.deepStrictEqual(ran, ['c']);
    assert.strictEqual(P.isOpen(), false);
    win.happyDOM.close();
  });

  test('keys during an input-method composition are ignored', () => {
    const { win, P } = barePalette();
    const ran = [];
    P.register({ id: 'a', label: 'A', run: () => ran.push('a') });
    P.register({ id: 'b', label: 'B', run: () => ran.push('b') });
    P.open();
    const input = win.document.querySelector('dialog.palette input');
    input.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'ArrowDown', isComposing: true, bubbles: true, cancelable: true }));
    input.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
    assert.deepStrictEqual(ran, []);
    assert.strictEqual(input.getAttribute('aria-activedescendant'), 'palette-opt-0');
    win.happyDOM.close();
  });

  test('an empty result shows the note; Enter and arrows then do nothing', () => {
    const { win, P } = barePalette();
    let ran = 0;
    P.register({ id: 'a', label: 'Một', group: 'Nhóm', keys: 'Ctrl+M', run: () => { ran++; } });
    P.open();
    const input = win.document.querySelector('dialog.palette input');
    const note = win.document.querySelector('.palette-empty');
    const li = win.document.querySelector('#palette-list li');
    assert.deepStrictEqual(Array.from(li.children).map((c) => [c.tagName, c.className, c.textContent]),
      [['SPAN', 'palette-label', 'Một'], ['SPAN', 'palette-group', 'Nhóm'], ['KBD', '', 'Ctrl+M']]);
    assert.strictEqual(note.hidden, true);
    input.value = 'zzz';
    input.dispatchEvent(new win.Event('input', { bubbles: true }));
    assert.strictEqual(note.hidden, false);
    assert.strictEqual(note.textContent, 'Không có lệnh nào khớp.');
    assert.strictEqual(input.getAttribute('aria-activedescendant'), '');
    input.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    assert.strictEqual(ran, 0);
    assert.ok(P.isOpen());
    // Each opening starts from an empty query.
    P.close();
    P.open();
    assert.strictEqual(input.value, '');
    assert.strictEqual(note.hidden, true);
    win.happyDOM.close();
  });

  test('the dialog carries its names and roles', () => {
    const { win, P } = barePalette();
    P.open();
    const d = win.document.querySelector('dialog.palette');
    const input = d.querySelector('.palette-search input');
    assert.strictEqual(d.getAttribute('aria-label'), 'Bảng lệnh');
    assert.strictEqual(input.placeholder, 'Gõ lệnh hoặc tên hội thoại…');
    for (const [name, value] of [['role', 'combobox'], ['aria-label', 'Tìm lệnh hoặc hội thoại'], ['aria-autocomplete', 'list'],
      ['aria-expanded', 'true'], ['aria-controls', 'palette-list'], ['autocomplete', 'off'], ['spellcheck', 'false']]) {
      assert.strictEqual(input.getAttribute(name), value, name);
    }
    const list = d.querySelector('#palette-list');
    assert.strictEqual(list.getAttribute('role'), 'listbox');
    assert.strictEqual(list.getAttribute('aria-label'), 'Kết quả');
    win.happyDOM.close();
  });
});

test.describe('dynamic sources of the application', () => {
  const HOSTILE = '<img src=x onerror=alert(1)>';

  test('a hostile title stays text in the title bar, the sidebar, the palette and the user menu', async () => {
    const page = await interfacePage({
      storage: { 'orvix.providers': [{ id: 'prov-1', name: '<b>Nhà</b>', preset: 'custom', baseUrl: 'http://127.0.0.1:9',
        protocol: 'openai', usage: false, enabled: true, models: ['m'], customModels: [], syncedAt: Date.now() }] },
      overrides: { net_stream: () => new Promise(() => {}) },
    });
    const P = page.palette();
    assert.ok(!P.search('').some((i) => i.id.startsWith('chat-')), 'an empty chat is not listed');
    page.type('#chat-input', 'Xin chào');
    page.key('#chat-input', 'Enter');
    await page.until(() => !page.$('#title-wrap').hidden, 'the title bar');
    // The answer never ends here: no model items while it runs.
    assert.ok(!P.search('').some((i) => i.id.startsWith('model-')));
    assert.ok(P.search('').some((i) => i.id === 'new-chat'));

    page.click('#title-button');
    page.click('#menu-rename');
    assert.strictEqual(page.$('#prompt-title').textContent, 'Đổi tên hội thoại');
    page.$('#prompt-input').value = HOSTILE;
    page.$('#prompt-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
    await page.until(() => page.$('#chat-title').textContent === HOSTILE, 'the new title');

    const item = P.search('img').find((i) => i.id.startsWith('chat-'));
    assert.strictEqual(item.label, HOSTILE);
    assert.strictEqual(item.group, 'Hội thoại');
    P.open();
    page.type('.palette-search input', 'onerror');
    assert.strictEqual(page.$('#palette-list .palette-label').textContent, HOSTILE);
    P.close();
    assert.match(page.$('#conversation-list').textContent, /<img src=x onerror=alert\(1\)>/);
    assert.strictEqual(page.$('#menu-key').textContent, '<b>Nhà</b>');
    assert.strictEqual(page.win.document.querySelectorAll('img[src="x"], b').length, 0, 'no markup was made from text');
    await page.close();
  });
});
