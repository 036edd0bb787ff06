'use strict';
// The event binding on the real page: the send-key rule (synthetic keys; the
// real input method is checked in tests/e2e/interface.test.js), drafts and
// chips, the drop guard, switches, the conversation menu, the assistant form,
// the clearing and wiping confirmations and the global shortcuts.
const test = require('node:test');
const assert = require('node:assert');
const { interfacePage } = require('./support/interface-page.js');

const HANG = { net_stream: () => new Promise(() => {}) };

// Each case: send key, then a list of [key init, sent?, default prevented?]
// pressed in order on a composer holding text.
const sendKeyCases = [
  ['enter', 'Enter sends', [[{}, true, true]]],
  ['enter', 'Ctrl+Enter sends', [[{ ctrlKey: true }, true, true]]],
  ['enter', 'Alt is ignored', [[{ altKey: true }, true, true]]],
  ['enter', 'Shift+Enter makes a new line', [[{ shiftKey: true }, false, false]]],
  ['enter', 'a composing Enter', [[{ isComposing: true }, false, false]]],
  ['enter', 'keyCode 229', [[{ keyCode: 229 }, false, false]]],
  ['mod', 'Enter makes a new line', [[{}, false, false]]],
  ['mod', 'Ctrl+Enter sends', [[{ ctrlKey: true }, true, true]]],
  ['mod', 'Shift+Ctrl+Enter makes a new line', [[{ shiftKey: true, ctrlKey: true }, false, false]]],
];

test.describe('send-key rule', () => {
  for (const [sendKey, name, presses] of sendKeyCases) {
    test(`"${sendKey}": ${name}`, async () => {
      const page = await interfacePage({
        storage: { 'orvix.settings': { model: 'prov-1::m-alpha', seenVersion: '1.4.0', sendKey } },
        overrides: HANG,
      });
      for (const [init, sent, prevented] of presses) {
        page.type('#chat-input', 'Xin chào');
        const event = page.key('#chat-input', 'Enter', init);
        for (let i = 0; i < 5; i++) await page.tick();
        assert.strictEqual(event.defaultPrevented, prevented, 'default prevented');
        assert.strictEqual(page.$('#chat-input').value === '', sent, 'sent');
      }
      await page.close();
    });
  }

  test('the plain Enter that follows compositionend in the same key press does not send; the next one does', async () => {
    const page = await interfacePage({ overrides: HANG });
    const input = page.$('#chat-input');
    page.type('#chat-input', 'tiếng');
    page.key(input, 'Enter', { keyCode: 229, isComposing: true });
    input.dispatchEvent(new page.win.CompositionEvent('compositionend', { data: 'tiếng', bubbles: true }));
    const second = page.key(input, 'Enter', { keyCode: 13 });
    input.dispatchEvent(new page.win.KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
    await page.tick();
    assert.strictEqual(second.defaultPrevented, false);
    assert.strictEqual(input.value, 'tiếng');
    const third = page.key(input, 'Enter', { keyCode: 13 });
    assert.ok(third.defaultPrevented);
    await page.until(() => input.value === '', 'sent');
    // While the answer runs, Enter neither sends, stops nor makes a line.
    page.type('#chat-input', 'tiếp');
    const during = page.key(input, 'Enter');
    await page.tick();
    assert.ok(during.defaultPrevented);
    assert.strictEqual(input.value, 'tiếp');
    await page.close();
  });

  test('a composition ended by the mouse does not swallow a later Enter', async () => {
    const page = await interfacePage({ overrides: HANG });
    const input = page.$('#chat-input');
    page.type('#chat-input', 'tiếng');
    input.dispatchEvent(new page.win.CompositionEvent('compositionend', { data: 'tiếng', bubbles: true }));
    input.dispatchEvent(new page.win.MouseEvent('mousedown', { bubbles: true }));
    assert.ok(page.key(input, 'Enter').defaultPrevented);
    await page.until(() => input.value === '', 'sent');
    await page.close();
  });
});

test('a suggestion chip replaces the composer text', async () => {
  const page = await interfacePage();
  page.type('#chat-input', 'cũ');
  page.click('#suggestions button[data-prompt="Giúp tôi viết: "]');
  assert.strictEqual(page.$('#chat-input').value, 'Giúp tôi viết: ');
  assert.strictEqual(page.win.document.activeElement, page.$('#chat-input'));
  await page.close();
});

test('files dropped outside the composer are refused; other drags pass', async () => {
  const page = await interfacePage();
  const drag = (target, type, types) => {
    const event = new page.win.Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: { types, files: [] } });
    target.dispatchEvent(event);
    return event;
  };
  assert.ok(drag(page.$('#greeting'), 'dragover', ['Files']).defaultPrevented);
  assert.ok(drag(page.$('#greeting'), 'drop', ['Files']).defaultPrevented);
  assert.ok(!drag(page.$('#greeting'), 'drop', ['text/plain']).defaultPrevented);
  assert.ok(drag(page.$('#chat-input'), 'dragover', ['Files']).defaultPrevented);
  assert.ok(page.$('#chat-form').classList.contains('dragging'));
  drag(page.$('#chat-form'), 'dragleave', ['Files']);
  assert.ok(!page.$('#chat-form').classList.contains('dragging'));
  await page.close();
});

test('switches: the first click on an absent flag stores false, the next true', async () => {
  const page = await interfacePage();
  for (const [button, flag] of [['#web-toggle', 'webOn'], ['#memory-toggle', 'memoryOn'], ['#learn-toggle', 'autoLearn'], ['#tools-chip', 'toolsOn']]) {
    page.click(button);
    assert.strictEqual(page.stored('orvix.settings')[flag], false, flag);
    page.click(button);
    assert.strictEqual(page.stored('orvix.settings')[flag], true, flag);
  }
  await page.close();
});

test('the conversation menu: pin label, rename cut to 80 characters', async () => {
  const page = await interfacePage({ overrides: HANG });
  page.type('#chat-input', 'Xin chào');
  page.key('#chat-input', 'Enter');
  await page.until(() => !page.$('#title-wrap').hidden, 'the title bar');
  page.click('#title-button');
  assert.strictEqual(page.$('#menu-pin-label').textContent, 'Ghim');
  page.click('#menu-pin');
  assert.strictEqual(page.$('#chat-menu').hidden, true);
  page.click('#title-button');
  assert.strictEqual(page.$('#menu-pin-label').textContent, 'Bỏ ghim');
  page.click('#menu-rename');
  assert.strictEqual(page.$('#prompt-input').value, 'Xin chào');
  page.$('#prompt-input').value = 'đ'.repeat(100);
  page.$('#prompt-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
  await page.until(() => page.$('#chat-title').textContent === 'đ'.repeat(80), 'renamed');
  // A name cut at a blank loses the blank; a flag at the cut is not split.
  for (const [typed, title] of [['đ'.repeat(79) + ' x', 'đ'.repeat(79)], ['ê'.repeat(79) + '🇻🇳', 'ê'.repeat(79)]]) {
    page.click('#title-button');
    page.click('#menu-rename');
    page.$('#prompt-input').value = typed;
    page.$('#prompt-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
    await page.until(() => page.$('#chat-title').textContent === title, 'renamed to ' + typed.slice(-2));
  }
  page.click('#title-button');
  page.click('#menu-rename');
  page.click('#prompt-cancel');
  await page.tick();
  assert.strictEqual(page.$('#chat-title').textContent, 'ê'.repeat(79), 'a cancelled rename keeps the title');
  await page.close();
});

test('the assistant form: an empty icon becomes ✦; a blank prompt saves nothing', async () => {
  // The shared state reaches the projects screens through their init.
  let deps = null;
  const page = await interfacePage({
    before(win) {
      win.OrvixLib.projectsUI = { init: (d) => { deps = d; }, renderList() {}, renderDetail() {}, renderChip() {} };
    },
  });
  const fill = (icon, name, prompt) => {
    page.$('#assistant-icon').value = icon;
    page.$('#assistant-name').value = name;
    page.$('#assistant-desc').value = ' Mô tả ';
    page.$('#assistant-prompt').value = prompt;
    page.$('#assistant-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
  };
  page.$('#assistant-dialog').showModal();
  fill('', 'Trợ lý Thử', '   ');
  assert.ok(page.$('#assistant-dialog').open, 'stays open');
  assert.strictEqual(deps.state.customAssistants.length, 0);
  // A blank name is said under the name field, tied to it.
  fill('', '   ', 'Bạn là người thử.');
  assert.ok(page.$('#assistant-dialog').open, 'stays open');
  const nameError = page.$('#assistant-name-error');
  assert.deepStrictEqual([nameError.textContent, nameError.previousElementSibling.id, page.$('#assistant-error').textContent],
    ['Nhập tên trợ lý.', 'assistant-name', '']);
  assert.ok(page.$('#assistant-name').getAttribute('aria-describedby').split(' ').includes('assistant-name-error'));
  assert.strictEqual(page.$('#assistant-name').getAttribute('aria-invalid'), 'true');
  assert.strictEqual(deps.state.customAssistants.length, 0);
  fill('  ', '  Trợ lý Thử  ', 'Bạn là người thử.');
  assert.strictEqual(page.$('#assistant-dialog').open, false);
  const [made] = deps.state.customAssistants;
  assert.match(made.id, /^asst-\d+-/);
  assert.deepStrictEqual([made.icon, made.name, made.desc, made.prompt], ['✦', 'Trợ lý Thử', 'Mô tả', 'Bạn là người thử.']);
  // Editing writes onto the record open in the dialog.
  deps.state.editingAssistant = made;
  page.$('#assistant-dialog').showModal();
  fill('🙂', 'Tên khác', 'Khác.');
  assert.strictEqual(deps.state.customAssistants.length, 1);
  assert.strictEqual(deps.state.customAssistants[0].name, 'Tên khác');

  // The icon field holds up to two whole characters: letters, flags, skin
  // tones, family emoji of many code units; more is refused as a length
  // limit would.
  const icon = page.$('#assistant-icon');
  assert.strictEqual(icon.hasAttribute('maxlength'), false, 'no limit in code units that would break a flag');
  const FAMILY = '👨\u200d👩\u200d👧';
  for (const [typed, kept] of [['🇻🇳', '🇻🇳'], ['👍🏽x', '👍🏽x'], ['👍🏽xy', '👍🏽x'], [FAMILY + FAMILY + FAMILY, FAMILY + FAMILY],
    ['AI', 'AI'], ['JSX', 'JS']]) {
    icon.value = typed;
    icon.dispatchEvent(new page.win.InputEvent('input', { bubbles: true }));
    assert.strictEqual(icon.value, kept, typed);
  }
  // Composing text is left alone until it is done.
  icon.value = 'ABC';
  icon.dispatchEvent(new page.win.InputEvent('input', { bubbles: true, isComposing: true }));
  assert.strictEqual(icon.value, 'ABC');
  page.$('#assistant-dialog').showModal();
  fill('🇻🇳', 'x'.repeat(39) + ' y', 'Khác.');
  assert.deepStrictEqual([deps.state.customAssistants[0].icon, deps.state.customAssistants[0].name], ['🇻🇳', 'x'.repeat(39)]);
  // A two-letter icon survives a save that changes only the prompt.
  deps.state.editingAssistant = deps.state.customAssistants[0];
  page.$('#assistant-dialog').showModal();
  fill('AI', 'Tên', 'Khác nữa.');
  assert.strictEqual(deps.state.customAssistants[0].icon, 'AI');
  deps.state.editingAssistant = deps.state.customAssistants[0];
  page.$('#assistant-dialog').showModal();
  page.$('#assistant-icon').value = deps.state.customAssistants[0].icon;
  page.$('#assistant-prompt').value = 'Chỉ đổi chỉ dẫn.';
  page.$('#assistant-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
  assert.deepStrictEqual([deps.state.customAssistants[0].icon, deps.state.customAssistants[0].prompt], ['AI', 'Chỉ đổi chỉ dẫn.']);
  await page.close();
});

// The name fields hold their limit while typing and pasting (in code units
// where the record counts those, else in characters), by whole characters:
// a pasted name never keeps half a flag or a family.
test('name fields keep their limit without splitting a character', async () => {
  const page = await interfacePage({
    before(win) {
      win.OrvixLib.projectsUI = { init() {}, renderList() {}, renderDetail() {}, renderChip() {} };
    },
  });
  const x = (n) => 'x'.repeat(n);
  const FLAG = '🇻🇳';
  const FAMILY = '👨\u200d👩\u200d👧';
  const fields = [['#assistant-name', 40, true], ['#assistant-desc', 90, true], ['#project-name', 80, true], ['#provider-name', 40, false]];
  for (const [field, max, units] of fields) {
    const input = page.$(field);
    assert.strictEqual(input.hasAttribute('maxlength'), false, field + ': no limit that cuts inside a character');
    const flag = units ? 4 : 2;
    const family = units ? 8 : 5;
    // [value, caret (end when absent), composing, kept]
    const cases = [
      [x(max - 1) + FLAG, null, false, x(max - 1)],
      [x(max - flag) + FLAG + 'y', null, false, x(max - flag) + FLAG],
      [x(max - family + 1) + FAMILY, null, false, x(max - family + 1)],
      [x(10) + FAMILY + x(max - 10), 10 + FAMILY.length, false, x(10) + x(max - 10)],
      [x(max), null, false, x(max)],
      [x(max - 1) + FLAG, null, true, x(max - 1) + FLAG],
    ];
    for (const [value, caret, composing, kept] of cases) {
      input.value = value;
      const end = caret == null ? value.length : caret;
      input.setSelectionRange(end, end);
      input.dispatchEvent(new page.win.InputEvent('input', { bubbles: true, isComposing: composing }));
      assert.strictEqual(input.value, kept, field + ' ' + JSON.stringify(value));
    }
    // The end of a composition applies the limit.
    input.dispatchEvent(new page.win.CompositionEvent('compositionend', { bubbles: true, data: FLAG }));
    assert.strictEqual(input.value, x(max - 1), field + ' after composing');
  }
  await page.close();
});

test('clearing the memory and the history ask first; a failed wipe says so', async () => {
  const page = await interfacePage();
  const confirm = (ok) => {
    assert.ok(page.$('#confirm-dialog').open);
    if (ok) page.$('#confirm-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
    else page.click('#confirm-cancel');
  };
  page.click('#memory-clear');
  assert.strictEqual(page.$('#confirm-title').textContent, 'Xoá toàn bộ ghi nhớ?');
  assert.strictEqual(page.$('#confirm-ok').textContent, 'Xoá tất cả');
  confirm(false);
  await page.tick();
  assert.notStrictEqual(page.$('#toast').textContent, 'Đã xóa toàn bộ ghi nhớ');
  page.click('#memory-clear');
  confirm(true);
  await page.until(() => page.$('#toast').textContent === 'Đã xóa toàn bộ ghi nhớ', 'memory toast');

  page.click('#clear-history');
  assert.strictEqual(page.$('#confirm-title').textContent, 'Xóa toàn bộ lịch sử?');
  assert.strictEqual(page.$('#confirm-text').textContent,
    'Mọi hội thoại và phiên Code trên máy này sẽ bị xóa vĩnh viễn. Trợ lý, nhà cung cấp và cài đặt được giữ nguyên.');
  page.type('#chat-input', 'nháp');
  confirm(true);
  await page.until(() => page.$('#toast').textContent === 'Đã xóa lịch sử', 'history toast');
  assert.strictEqual(page.$('#chat-input').value, '');

  page.click('#wipe-all');
  assert.strictEqual(page.$('#confirm-title').textContent, 'Xóa toàn bộ dữ liệu?');
  confirm(true);
  await page.until(() => page.$('#toast').textContent === 'Không xóa được dữ liệu. Hãy thử lại.', 'wipe failure toast');
  await page.close();
});

test.describe('global shortcuts', () => {
  const body = (page) => page.win.document.body;

  test('Ctrl+K toggles the palette; while it is open the others do nothing', async () => {
    const page = await interfacePage();
    const k = page.key(page.$('#chat-input'), 'k', { ctrlKey: true });
    assert.ok(k.defaultPrevented);
    assert.ok(page.palette().isOpen());
    const b = page.key(page.$('.palette-search input'), 'b', { ctrlKey: true });
    assert.strictEqual(b.defaultPrevented, false);
    assert.ok(!page.body().contains('sidebar-collapsed'));
    page.key(page.$('.palette-search input'), 'K', { ctrlKey: true, shiftKey: true });
    assert.ok(!page.palette().isOpen());
    await page.close();
  });

  const actions = [
    ['Ctrl+B collapses the sidebar', 'b', {}, (page) => page.body().contains('sidebar-collapsed')],
    ['Ctrl+Shift+B acts as Ctrl+B', 'B', { shiftKey: true }, (page) => page.body().contains('sidebar-collapsed')],
    ['Ctrl+, opens the settings', ',', {}, (page) => page.$('#settings-view').classList.contains('active-view')],
    ['Ctrl+F opens the chats page with the search focused', 'f', {},
      (page) => page.$('#chats-view').classList.contains('active-view') && page.win.document.activeElement === page.$('#chat-search')],
    ['Ctrl+N starts a chat', 'n', {}, (page) => page.$('#chat-view').classList.contains('active-view')],
    ['Ctrl+Shift+N starts a chat', 'N', { shiftKey: true }, (page) => page.$('#chat-view').classList.contains('active-view')],
    ['Ctrl+Shift+O starts a chat', 'O', { shiftKey: true }, (page) => page.$('#chat-view').classList.contains('active-view')],
  ];
  for (const [name, key, init, check] of actions) {
    test(name, async () => {
      const page = await interfacePage();
      page.click('.side-item[data-view="assistants"]');
      const event = page.key(body(page), key, Object.assign({ ctrlKey: true }, init));
      assert.ok(event.defaultPrevented);
      await page.until(() => check(page), name);
      await page.close();
    });
  }

  test('Ctrl+O alone does nothing', async () => {
    const page = await interfacePage();
    page.click('.side-item[data-view="assistants"]');
    assert.strictEqual(page.key(body(page), 'o', { ctrlKey: true }).defaultPrevented, false);
    assert.ok(page.$('#assistants-view').classList.contains('active-view'));
    await page.close();
  });

  test('on the first-run view no shortcut acts and no default is prevented', async () => {
    const page = await interfacePage({ provider: false });
    assert.deepStrictEqual(page.shown(), ['#auth-view']);
    for (const k of ['k', 'b', 'n', 'f', ',']) {
      assert.strictEqual(page.key(body(page), k, { ctrlKey: true }).defaultPrevented, false, k);
    }
    assert.ok(!page.palette().isOpen());
    assert.ok(!page.body().contains('sidebar-collapsed'));
    await page.close();
  });
});
