'use strict';
// The chats page, the assistants page, the code view and the message about
// a batch of files on the real page markup with the real scripts; streams go
// to real loopback peers through node's HTTP client. The comparison, projects
// and read-aloud run in the real window (tests/e2e/workspace.test.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const { chatPage } = require('./support/chat-page.js');
const gated = require('../support/gated-peer.js');

const oa = (content) => ({ choices: [{ index: 0, delta: { content } }] });
const frame = (v) => 'data: ' + (typeof v === 'string' ? v : JSON.stringify(v)) + '\n\n';
const DONE = frame({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }) + frame('[DONE]');
const provider = (url, extra = {}) => Object.assign({ id: 'prov-t', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1',
  protocol: 'openai', models: ['m1'] }, extra);
const chatOf = (i, extra = {}) => Object.assign({ id: 'chat-' + i, title: 'Hội thoại ' + i, assistantId: 'default', pinned: false,
  updatedAt: 1000000 + i, messages: [{ role: 'user', content: 'câu ' + i }, { role: 'assistant', content: 'đáp ' + i }] }, extra);
const go = (p, view) => p.click(p.$(`.side-item[data-view="${view}"]`));
const titles = (p) => p.$$('#chats-list .chat-row-title').map((b) => b.textContent);

test('chats page: only listed chats, 150 rows and a button for the rest, ticks cleared on reopening', async (t) => {
  const chats = Array.from({ length: 260 }, (_, i) => chatOf(i));
  chats.push(chatOf('empty', { messages: [], updatedAt: 9e12 }));
  chats.push(chatOf('pinned', { pinned: true, updatedAt: 1 }));
  const p = await chatPage({ provider: provider('http://127.0.0.1:9'), chats });
  t.after(() => p.close());
  go(p, 'chats');
  assert.equal(titles(p).length, 150);
  assert.equal(titles(p)[0], 'Hội thoại 259', 'newest first');
  assert.ok(!titles(p).includes('Hội thoại empty'));
  assert.equal(p.$('#chats-list .more-button').textContent, 'Hiện thêm (111)');
  p.click(p.$('#chats-list .more-button'));
  assert.equal(titles(p).length, 250);
  assert.equal(p.$('#chats-list .more-button').textContent, 'Hiện thêm (11)');
  p.click(p.$('#chats-list .more-button'));
  assert.equal(titles(p).length, 261);
  assert.equal(p.$('#chats-list .more-button'), null);
  const pinned = p.$$('#chats-list .chat-row').at(-1);
  assert.ok(pinned.querySelector('.pin-badge'), 'a pinned chat has its star');
  assert.equal(p.$('#conversation-list .more-button'), null, 'the sidebar limit was raised too');

  const box = p.$('#chats-list .chat-row input');
  assert.equal(box.getAttribute('aria-label'), 'Chọn "Hội thoại 259"');
  box.checked = true;
  box.dispatchEvent(new p.win.Event('change'));
  assert.equal(p.$('#bulk-bar').hidden, false);
  assert.equal(p.$('#bulk-count').textContent, 'Đã chọn 1');
  assert.equal(p.$('#chat-view').classList.contains('active-view'), false, 'ticking does not open the chat');
  go(p, 'assistants');
  go(p, 'chats');
  assert.equal(p.$('#bulk-bar').hidden, true, 'reopening clears the ticks');
  assert.equal(p.$('#chats-list .chat-row input').checked, false);

  p.click(p.$('#chats-list .chat-row .chat-row-meta'));
  await p.until(() => p.$('#chat-view').classList.contains('active-view'), 'a press on the row to open the chat');
  assert.equal(p.$('#chat-title').textContent, 'Hội thoại 259');
});

test('chats page: the bulk delete asks about the ticked chats that still exist', async (t) => {
  const p = await chatPage({ provider: provider('http://127.0.0.1:9'), chats: [chatOf(1), chatOf(2), chatOf(3)] });
  t.after(() => p.close());
  go(p, 'chats');
  const box = (title) => p.$$('#chats-list .chat-row').find((r) => r.querySelector('.chat-row-title').textContent === title).querySelector('input');
  const tick = (input) => { input.checked = true; input.dispatchEvent(new p.win.Event('change')); };
  // A box drawn before its chat went away can still report a tick.
  const stale = box('Hội thoại 3');
  const trash = p.$$('#conversation-list .conversation-item').find((r) => r.textContent.includes('Hội thoại 3')).querySelector('button[title="Xóa"]');
  p.click(trash);
  await p.until(() => p.$('#confirm-dialog').open, 'the question');
  p.click(p.$('#confirm-ok'));
  await p.until(() => !titles(p).includes('Hội thoại 3'), 'the chat to go');
  tick(box('Hội thoại 2'));
  tick(stale);
  assert.equal(p.$('#bulk-count').textContent, 'Đã chọn 2');
  p.click(p.$('#bulk-delete'));
  await p.until(() => p.$('#confirm-dialog').open, 'the bulk question');
  assert.equal(p.$('#confirm-text').textContent, '"Hội thoại 2" sẽ bị xóa vĩnh viễn.');
  p.click(p.$('#confirm-ok'));
  await p.until(() => titles(p).length === 1, 'the deletion');
  assert.deepEqual(titles(p), ['Hội thoại 1']);
});

// Files picked together: one message says what was added and what was left
// out and why, in the project and in the composer.
test('a batch of files: one message for what was added and what was left out', async (t) => {
  const project = { id: 'proj-1', name: 'Báo cáo', description: '', instructions: '', files: [], updatedAt: 1 };
  const p = await chatPage({ provider: provider('http://127.0.0.1:9'), projects: [project] });
  t.after(() => p.close());
  const file = (text, name, type = '') => new p.win.File([text], name, { type });
  const pick = (selector, files) => {
    const input = p.$(selector);
    Object.defineProperty(input, 'files', { value: files, configurable: true });
    input.dispatchEvent(new p.win.Event('change', { bubbles: true }));
  };
  const toastAfter = async (act) => {
    p.$('#toast').textContent = '';
    act();
    await p.until(() => p.$('#toast').textContent !== '', 'a message');
    await new Promise((r) => setTimeout(r, 50));
    return p.$('#toast').textContent;
  };
  go(p, 'projects');
  p.click(p.$('#project-grid .outline-button'));
  await p.until(() => p.$('#project-view').classList.contains('active-view'), 'the project page');

  const cases = [
    [[file('một', 'a.txt'), file('x'.repeat(204801), 'big.txt'), file('hai', 'b.md'), file('%PDF', 'scan.pdf')],
      'Đã thêm 2 tài liệu; bỏ qua 2: big.txt (quá 200 KB), scan.pdf (PDF).'],
    [[file('ba', 'c.txt')], 'Đã thêm 1 tài liệu vào dự án.'],
    [[file('', 'rỗng.txt')], 'Tệp "rỗng.txt" trống.'],
    [[file('', 'rỗng.txt'), file('\u0000', 'app.exe', 'application/octet-stream'), file('a'.repeat(204800), 'd.txt'),
      file('a'.repeat(204800), 'e.txt'), file('x', 'Makefile')],
      'Đã thêm 1 tài liệu; bỏ qua 4: rỗng.txt (trống), app.exe (định dạng chưa hỗ trợ), e.txt (vượt 400 KB của dự án), và 1 tệp khác.'],
    [[file('', 'x.txt'), file('', 'y.txt')], 'Không thêm được tài liệu nào; bỏ qua 2: x.txt (trống), y.txt (trống).'],
  ];
  for (const [files, text] of cases) assert.equal(await toastAfter(() => pick('#project-file-input', files)), text);
  assert.deepEqual(p.$$('#project-files .file-name').map((n) => n.textContent), ['a.txt', 'b.md', 'c.txt', 'd.txt']);

  // The composer adds what it can read; one refusal keeps its own sentence.
  p.click(p.$('#new-chat'));
  await p.until(() => p.$('#chat-view').classList.contains('active-view'), 'the chat view');
  assert.equal(await toastAfter(() => pick('#file-input', [file('a', 'a.txt'), file('%PDF', 'x.pdf'), file('x', 'Makefile')])),
    'Bỏ qua 2 tệp: x.pdf (PDF), Makefile (định dạng chưa hỗ trợ).');
  assert.equal(await toastAfter(() => pick('#file-input', [file('a', 'b.txt'), file('%PDF', 'x.pdf')])),
    'Chưa đọc được nội dung PDF. Hãy dán nội dung hoặc đính kèm dạng .txt/.md.');
  assert.equal(p.$$('#attachments > *').length, 2);
});

test('chats page: nothing stored shows the empty note', async (t) => {
  const p = await chatPage({ provider: provider('http://127.0.0.1:9') });
  t.after(() => p.close());
  go(p, 'chats');
  assert.equal(p.$('#chats-list .empty-note').textContent, 'Chưa có hội thoại nào.');
});

test('assistants: five built-ins, the dialog and its refusals, editing in place, deleting with fallback', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url), settings: { autoTitle: false } });
  t.after(async () => { await p.close(); await peer.close(); });
  // Sends in the chat shown and answers; resolves with the request.
  const ask = async (text) => {
    const incoming = peer.next();
    await p.send(text);
    const req = await incoming;
    peer.head(req);
    req.res.end(frame(oa('Vâng.')) + DONE);
    await p.idle();
    return req;
  };
  go(p, 'assistants');
  const cards = () => p.$$('#assistant-grid .assistant-card').map((c) => [c.querySelector('.assistant-icon').textContent,
    c.querySelector('h3').textContent, c.querySelector('p').textContent, c.querySelectorAll('.icon-btn').length]);
  assert.deepEqual(cards(), [
    ['✦', 'Mặc định', 'Trợ lý đa năng, trả lời ngắn gọn và chính xác.', 0],
    ['⌘', 'Lập trình viên', 'Viết, giải thích và sửa lỗi code, nêu rõ file cần thay đổi.', 0],
    ['✎', 'Biên tập viên', 'Viết và trau chuốt văn bản tiếng Việt tự nhiên, mạch lạc.', 0],
    ['文', 'Dịch thuật', 'Dịch chính xác giữa Việt, Anh và các ngôn ngữ khác.', 0],
    ['☉', 'Gia sư', 'Giải thích từng bước, kiểm tra mức hiểu của bạn.', 0],
  ]);

  p.click(p.$('#assistant-new'));
  const dialog = p.$('#assistant-dialog');
  assert.equal(dialog.open, true);
  assert.equal(p.$('#assistant-dialog-title').textContent, 'Tạo trợ lý');
  assert.equal(p.win.document.activeElement, p.$('#assistant-name'));
  const submit = () => p.$('#assistant-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  const fill = (icon, name, desc, prompt) => {
    p.$('#assistant-icon').value = icon;
    p.$('#assistant-name').value = name;
    p.$('#assistant-desc').value = desc;
    p.$('#assistant-prompt').value = prompt;
  };
  fill('', '   ', '', 'Bạn là ai đó.');
  submit();
  assert.equal(dialog.open, true, 'a blank name keeps the dialog open');
  fill('', 'Người viết', '', '   ');
  submit();
  assert.equal(dialog.open, true, 'blank instructions too');
  assert.equal(p.vault.puts.filter((x) => x.name === 'assistants').length, 0, 'nothing saved');
  const prompt = 'Bạn là người viết truyện ngắn, giọng văn ấm áp, câu ngắn, nhiều hình ảnh, luôn kết thúc bằng một câu hỏi mở cho người đọc.';
  fill('  ', ' Người viết ', '', prompt);
  submit();
  assert.equal(dialog.open, false);
  const custom = cards().at(-1);
  assert.deepEqual(custom, ['✦', 'Người viết', prompt.slice(0, 90), 2]);

  // Its chat: the chip follows the assistant, also after it is edited and deleted.
  p.click(p.$$('#assistant-grid .assistant-card').at(-1).querySelector('.outline-button'));
  await p.until(() => p.$('#chat-view').classList.contains('active-view'), 'the chat view');
  assert.equal(p.$('#assistant-chip').textContent, '✦ Người viết');
  const chatId = p.storedChats().find((c) => c.assistantId !== 'default').id;
  assert.ok((await ask('Viết đi')).json.messages[0].content.includes(prompt));
  go(p, 'assistants');
  p.click(p.$$('#assistant-grid .assistant-card').at(-1).querySelector('.icon-btn[title="Sửa"]'));
  assert.equal(p.$('#assistant-dialog-title').textContent, 'Sửa trợ lý');
  assert.equal(p.$('#assistant-name').value, 'Người viết');
  fill('✍', 'Nhà văn', 'Viết truyện', 'Bạn là nhà văn.');
  submit();
  assert.deepEqual(cards().at(-1), ['✍', 'Nhà văn', 'Viết truyện', 2]);
  assert.equal(cards().length, 6, 'edited in place');
  p.click(p.$('#conversation-list .conversation-open'));
  await p.until(() => p.$('#chat-view').classList.contains('active-view'), 'the chat');
  assert.equal(p.$('#assistant-chip').textContent, '✍ Nhà văn');
  const second = await ask('Tiếp');
  assert.ok(second.json.messages[0].content.includes('Bạn là nhà văn.'), 'the same id takes the new prompt');
  go(p, 'assistants');

  p.click(p.$$('#assistant-grid .assistant-card').at(-1).querySelector('.icon-btn[title="Xóa"]'));
  assert.equal(p.$('#confirm-title').textContent, 'Xóa trợ lý?');
  assert.equal(p.$('#confirm-text').textContent, '"Nhà văn" sẽ bị xóa. Các hội thoại cũ vẫn giữ nguyên nội dung.');
  p.$('#confirm-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await p.until(() => cards().length === 5, 'the card to go');
  const chat = p.storedChats().find((c) => c.id === chatId);
  assert.ok(chat.assistantId.startsWith('asst-'), 'the chat keeps its assistant id');
  p.click(p.$('#conversation-list .conversation-open'));
  await p.until(() => p.$('#chat-view').classList.contains('active-view'), 'the chat');
  assert.equal(p.$('#assistant-chip').textContent, '✦ Mặc định', 'its chip falls back to the first built-in');
  assert.ok(!(await ask('Nữa')).json.messages[0].content.includes('Bạn là nhà văn.'));
});

test('code view: a model that is gone fails the request in the log and the card', async (t) => {
  const p = await chatPage({ provider: provider('http://127.0.0.1:9', { models: [] }), settings: { model: 'gone::nothing' } });
  t.after(() => p.close());
  go(p, 'code');
  assert.equal(p.$('#code-output').textContent, '// Orvix Code\n\nMô tả việc cần làm để bắt đầu.');
  p.$('#code-input').value = 'Viết gì đó';
  p.$('#code-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await p.until(() => p.$('#code-events strong') && p.$('#code-events strong').textContent === 'Thất bại', 'the failure');
  assert.equal(p.$('#code-events small').textContent, 'Chưa có model khả dụng. Thêm nhà cung cấp hoặc model trong Cài đặt.');
  assert.equal(p.$('#code-output').textContent,
    '// Orvix Code\n\n> Viết gì đó\n\n\n\n[Lỗi] Chưa có model khả dụng. Thêm nhà cung cấp hoặc model trong Cài đặt.');
  assert.equal(p.$('#code-input').value, '');
});

test('code view: its send button stops a chat answer and sends nothing; sessions come and go', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  const incoming = peer.next();
  await p.send('Trả lời dài');
  const req = await incoming;
  peer.head(req);
  req.res.write(frame(oa('Một phần')));
  await p.until(() => p.running(), 'the chat answer');
  go(p, 'code');
  assert.equal(p.$('#code-send').title, 'Dừng', 'the code view shows the running chat answer');
  p.$('#code-input').value = 'Không được gửi';
  p.$('#code-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await p.until(() => req.closed, 'the chat request to close');
  await p.until(() => p.$('#code-send').title === 'Gửi (Enter)', 'the code view idle');
  assert.equal(peer.requests.length, 1, 'nothing sent');
  assert.equal(p.$('#code-input').value, 'Không được gửi', 'the request stays in the box');

  // A second session, then both deleted: one new empty one remains.
  p.click(p.$('#new-code'));
  assert.equal(p.$$('#code-sessions .conversation-item').length, 2);
  for (let i = 0; i < 2; i++) {
    p.click(p.$('#code-sessions .conversation-item .icon-btn'));
    assert.equal(p.$('#confirm-text').textContent, '"Dự án mới" sẽ bị xóa vĩnh viễn.');
    p.$('#confirm-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
    await p.until(() => p.$$('#code-sessions .conversation-item').length === 1 && !p.$('#confirm-dialog').open, 'the delete');
  }
  assert.deepEqual(p.$$('#code-sessions .conversation-open').map((b) => b.textContent), ['Dự án mới']);
  assert.equal(p.$('#code-title').textContent, 'Dự án mới');
});

test('code view: switching sessions during an answer leaves the other pane alone; the answer lands in the session that asked', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  go(p, 'code');
  const incoming = peer.next();
  p.$('#code-input').value = 'Phiên một';
  p.$('#code-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  const req = await incoming;
  peer.head(req);
  req.res.write(frame(oa('phần đầu')));
  await p.until(() => p.$('#code-output').textContent.endsWith('phần đầu'), 'the partial answer');
  p.click(p.$('#new-code'));
  assert.equal(p.$('#code-output').textContent, '// Orvix Code\n\nMô tả việc cần làm để bắt đầu.');
  // A piece that arrives while the other session is shown is not painted
  // into its pane.
  req.res.write(frame(oa(' giữa')));
  await p.until(() => p.relay.events.some((e) => typeof e.text === 'string' && e.text.includes('giữa')), 'the piece');
  await new Promise((r) => setTimeout(r, 40));
  assert.equal(p.$('#code-output').textContent, '// Orvix Code\n\nMô tả việc cần làm để bắt đầu.');
  req.res.end(frame(oa(' và phần cuối')) + DONE);
  await p.until(() => p.$('#code-send').title === 'Gửi (Enter)', 'the end');
  assert.equal(p.$('#code-output').textContent, '// Orvix Code\n\nMô tả việc cần làm để bắt đầu.', 'the new session is untouched');
  p.click(p.$$('#code-sessions .conversation-open').find((b) => !b.closest('.active')));
  assert.equal(p.$('#code-output').textContent, '// Orvix Code\n\n> Phiên một\n\nphần đầu giữa và phần cuối');
  assert.equal(p.$('#code-events strong').textContent, 'Hoàn tất');
});

test('no voices: no read-aloud button under an answer', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  const incoming = peer.next();
  await p.send('Chào');
  const req = await incoming;
  peer.head(req);
  req.res.end(frame(oa('Xin chào')) + DONE);
  await p.idle();
  assert.ok(p.lastRow().querySelector('.message-actions .icon-btn'), 'the answer has its actions');
  assert.equal(p.lastRow().querySelector('[aria-pressed]'), null);
});
