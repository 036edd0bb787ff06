'use strict';
// The shell functions every screen shares, reached the way the projects
// screens reach them: through the one argument of projectsUI.init.
const test = require('node:test');
const assert = require('node:assert');
const { interfacePage, manualClock } = require('./support/interface-page.js');

async function withShell(options = {}) {
  let deps = null;
  const page = await interfacePage(Object.assign({
    before(win) {
      win.OrvixLib.projectsUI = { init: (d) => { deps = d; }, renderList() {}, renderDetail() {}, renderChip() {} };
    },
  }, options));
  assert.ok(deps, 'the binding handed over the shared functions');
  return { page, deps };
}

test('the projects screens receive the shared functions', async () => {
  const { page, deps } = await withShell();
  assert.deepStrictEqual(Object.keys(deps), ['state', 'save', 'el', 'iconButton', 'uid', 'showToast', 'confirmBox', 'ask',
    'openDialog', 'relativeTime', 'go', 'startChat', 'currentChat', 'renderTitle', 'closePopovers', 'openChat',
    'fieldError', 'clearFieldErrors', 'byNewest', 'hasMessages', 'errorText', 'dropFiles']);
  await page.close();
});

test('relativeTime', async () => {
  const { page, deps } = await withShell();
  const S = 1000;
  const M = 60 * S;
  const H = 60 * M;
  const cases = [
    [0, 'vừa xong'],
    [29 * S, 'vừa xong'],
    [-5 * M, 'vừa xong'],
    [30 * S, '1 phút trước'],
    [59 * M, '59 phút trước'],
    [59 * M + 30 * S, '1 giờ trước'],
    [23 * H, '23 giờ trước'],
    [23 * H + 30 * M, '1 ngày trước'],
    [35 * H + 30 * M, '2 ngày trước'],
    [400 * 24 * H, '400 ngày trước'],
  ];
  for (const [ago, text] of cases) assert.strictEqual(deps.relativeTime(Date.now() - ago), text, String(ago));
  assert.strictEqual(deps.relativeTime(NaN), 'vừa xong', 'always a text');
  await page.close();
});

test('el, iconButton and uid', async () => {
  const { page, deps } = await withShell();
  const zero = deps.el('span', '', 0);
  assert.strictEqual(zero.textContent, '0');
  assert.strictEqual(zero.hasAttribute('class'), false);
  const blank = deps.el('p', 'a b', '');
  assert.strictEqual(blank.className, 'a b');
  assert.strictEqual(blank.textContent, '');
  assert.strictEqual(deps.el('div').isConnected, false);
  assert.strictEqual(deps.el('b', null, '<i>x</i>').children.length, 0);

  const clicks = [];
  const row = deps.el('div', 'row');
  row.addEventListener('click', () => clicks.push('row'));
  const button = deps.iconButton('trash', 'Xóa', (event) => clicks.push(event.type), 'danger');
  row.appendChild(button);
  page.win.document.body.appendChild(row);
  button.click();
  assert.deepStrictEqual(clicks, ['click']);
  assert.strictEqual(button.className, 'icon-btn danger');
  assert.strictEqual(deps.iconButton('x', 'Đóng', () => {}).className, 'icon-btn');
  assert.strictEqual(button.type, 'button');
  assert.strictEqual(button.title, 'Xóa');
  assert.strictEqual(button.children.length, 1);
  assert.strictEqual(button.firstElementChild.getAttribute('aria-hidden'), 'true');

  const a = deps.uid('chat');
  const b = deps.uid('chat');
  assert.match(a, /^chat-\d+-[0-9a-z]{0,5}$/);
  assert.notStrictEqual(a, b);
  await page.close();
});

test('showToast: one toast, one timer, the learning marker', async () => {
  const clock = manualClock();
  const { page, deps } = await withShell({ clock });
  const toast = page.$('#toast');
  deps.showToast('Đã ghi nhớ: bạn thích trà');
  assert.ok(toast.classList.contains('show'));
  assert.ok(toast.classList.contains('learned'));
  clock.advance(1000);
  deps.showToast('Đã lưu.');
  assert.strictEqual(toast.textContent, 'Đã lưu.');
  assert.ok(!toast.classList.contains('learned'));
  clock.advance(2799);
  assert.ok(toast.classList.contains('show'), 'still shown 3.799 s after the first');
  clock.advance(1);
  assert.ok(!toast.classList.contains('show'), 'hidden 2.8 s after the latest');
  assert.strictEqual(toast.textContent, 'Đã lưu.', 'text stays');
  deps.showToast('Đã lưu skill "x"');
  assert.ok(toast.classList.contains('learned'));
  deps.showToast(' Đã ghi nhớ');
  assert.ok(!toast.classList.contains('learned'), 'only at the very start');
  await page.close();
});

test.describe('ask', () => {
  const submit = (page) => page.$('#prompt-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
  const ways = [
    ['a word with blanks around it', (page) => { page.$('#prompt-input').value = '  từ  '; submit(page); }, 'từ'],
    ['"Hủy"', (page) => page.click('#prompt-cancel'), null],
    ['closing the dialog', (page) => page.$('#prompt-dialog').close(), null],
  ];
  for (const [name, act, expected] of ways) {
    test(name, async () => {
      const { page, deps } = await withShell();
      const answer = deps.ask('Tên mới?', 'cũ');
      assert.strictEqual(page.$('#prompt-title').textContent, 'Tên mới?');
      assert.strictEqual(page.$('#prompt-input').getAttribute('aria-label'), 'Tên mới?');
      assert.strictEqual(page.$('#prompt-input').value, 'cũ');
      assert.ok(page.$('#prompt-dialog').open);
      act(page);
      assert.strictEqual(await answer, expected);
      assert.strictEqual(page.$('#prompt-dialog').open, false);
      await page.close();
    });
  }

  // Blanks only name nothing: refused like an empty field, never a silent close.
  for (const [name, value] of [['an empty field', ''], ['a field of blanks only', '   '], ['tabs and no-break spaces', '\t\u00a0 \u3000']]) {
    test(name + ' is refused in the dialog, which stays open', async () => {
      const { page, deps } = await withShell();
      const answer = deps.ask('Tên dự án', '', 'Nhập tên dự án.');
      const input = page.$('#prompt-input');
      input.value = value;
      submit(page);
      assert.ok(page.$('#prompt-dialog').open);
      assert.strictEqual(page.$('#prompt-error').textContent, 'Nhập tên dự án.');
      assert.strictEqual(input.getAttribute('aria-invalid'), 'true');
      assert.strictEqual(input.getAttribute('aria-describedby'), 'prompt-error');
      assert.strictEqual(page.win.document.activeElement, input);
      input.value = 'Báo cáo';
      submit(page);
      assert.strictEqual(await answer, 'Báo cáo');
      await page.close();
    });
  }

  test('the next question starts clean', async () => {
    const { page, deps } = await withShell();
    const input = page.$('#prompt-input');
    const first = deps.ask('Tên dự án', '', 'Nhập tên dự án.');
    submit(page);
    input.value = 'Báo cáo';
    submit(page);
    assert.strictEqual(await first, 'Báo cáo');
    const next = deps.ask('Đổi tên hội thoại', 'cũ');
    assert.strictEqual(page.$('#prompt-error').textContent, '');
    assert.strictEqual(input.hasAttribute('aria-invalid'), false);
    input.value = '';
    submit(page);
    assert.strictEqual(page.$('#prompt-error').textContent, 'Nhập nội dung.');
    page.click('#prompt-cancel');
    assert.strictEqual(await next, null);
    await page.close();
  });

  test('the handlers of an ended question are gone', async () => {
    const { page, deps } = await withShell();
    const first = deps.ask('Một');
    page.click('#prompt-cancel');
    assert.strictEqual(await first, null);
    const second = deps.ask('Hai', 'x');
    page.$('#prompt-input').value = 'hai';
    submit(page);
    assert.strictEqual(await second, 'hai');
    await page.close();
  });
});

test.describe('confirmBox', () => {
  const ways = [
    ['the confirm button', (page) => page.$('#confirm-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true })), true],
    ['"Hủy"', (page) => page.click('#confirm-cancel'), false],
    ['closing the dialog', (page) => page.$('#confirm-dialog').close(), false],
  ];
  for (const [name, act, expected] of ways) {
    test(name, async () => {
      const { page, deps } = await withShell();
      const answer = deps.confirmBox('Xóa?', 'Dòng một\nDòng hai');
      assert.strictEqual(page.$('#confirm-title').textContent, 'Xóa?');
      assert.strictEqual(page.$('#confirm-text').textContent, 'Dòng một\nDòng hai');
      assert.strictEqual(page.$('#confirm-ok').textContent, 'Đồng ý');
      assert.strictEqual(page.win.document.activeElement, page.$('#confirm-cancel'));
      act(page);
      assert.strictEqual(await answer, expected);
      assert.strictEqual(page.$('#confirm-dialog').open, false);
      await page.close();
    });
  }

  test('a second question while the box is open takes its place; both settle', async () => {
    const { page, deps } = await withShell();
    const first = deps.confirmBox('Một?', 'a', 'Xóa');
    const second = deps.confirmBox('Rời chat tạm?', 'Chat tạm sẽ bị xóa khi rời đi.', 'Rời đi');
    assert.strictEqual(await first, false);
    assert.ok(page.$('#confirm-dialog').open, 'the second question is on screen');
    assert.strictEqual(page.$('#confirm-ok').textContent, 'Rời đi');
    page.$('#confirm-form').dispatchEvent(new page.win.Event('submit', { bubbles: true, cancelable: true }));
    assert.strictEqual(await second, true);
    await page.close();
  });
});
