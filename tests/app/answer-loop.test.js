'use strict';
// The answer loop on the real page: sending, live painting, saving, stopping,
// failures, continuing, titles, regenerating, editing and the system prompt.
// The peers are real loopback servers; only the native relay is stood in by
// node's HTTP client.
const test = require('node:test');
const assert = require('node:assert/strict');
const { chatPage } = require('./support/chat-page.js');
const { clockedDate } = require('./support/clock.js');
const providerPeer = require('../support/provider-peer.js');
const aimockPeer = require('../support/aimock-peer.js');
const gated = require('../support/gated-peer.js');

const { text: oa, finish: fin, frame } = providerPeer.openai;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const provider = (url, extra = {}) => Object.assign({ id: 'prov-t', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1',
  protocol: 'openai', models: ['m1'] }, extra);

test('a streamed answer paints while it arrives, keeps saving, and ends exact', async (t) => {
  const peer = await gated.start();
  const clock = clockedDate();
  const p = await chatPage({ provider: provider(peer.url, { models: ['vendor/mô-hình-1'] }), clock });
  t.after(async () => { await p.close(); await peer.close(); });

  const incoming = peer.next();
  await p.send('Kể chuyện');
  const req = await incoming;
  assert.equal(p.rows().length, 2);
  assert.ok(p.lastRow().querySelector('.typing'), 'typing dots before the first text');
  assert.equal(p.$('#chat-messages').getAttribute('aria-busy'), 'true');
  assert.equal(p.$('#send-button').title, 'Dừng');

  peer.head(req);
  const half = 'Ngày xửa ngày xưa, **có một** ';
  req.res.write(frame(oa(half)));
  // The server stalls: the partial text is on screen meanwhile.
  await p.until(() => p.lastRow().querySelector('.message-body').textContent === 'Ngày xửa ngày xưa, có một', 'partial text');
  assert.ok(p.lastRow().querySelector('.message-body strong'), 'painted as markdown');
  assert.equal(p.lastRow().querySelector('.typing'), null);
  const [userRow, liveRow] = p.rows();
  const liveBody = liveRow.querySelector('.message-body');

  // More than 2.5 s after the round's first save, the next text saves.
  clock.advance(2600);
  req.res.write(frame(oa('cô bé ')));
  await p.until(() => p.storedChats().some((c) => c.messages.some((m) => m.role === 'assistant' && m.content === half + 'cô bé ')),
    'a save with the partial answer');

  req.res.write(frame(oa('quàng khăn đỏ.')));
  req.res.end(frame(fin('stop', { prompt_tokens: 999, completion_tokens: 12345 })) + frame('[DONE]'));
  await p.idle();
  const final = half + 'cô bé quàng khăn đỏ.';
  const stored = p.storedChats()[0].messages;
  assert.equal(stored.length, 2);
  assert.equal(stored[1].content, final);
  assert.deepEqual(stored[1].usage, { input: 999, output: 12345 });
  assert.equal(stored[1].model, 'prov-t::vendor/mô-hình-1');
  assert.equal(p.lastRow().querySelector('.message-usage').textContent, '999 token vào · 12k token ra');
  assert.equal(p.lastRow().querySelector('.message-model').textContent, 'mô-hình-1');
  // The rows and the painted answer stay the elements on screen: a long
  // answer is not built and laid out again.
  assert.deepEqual(p.rows(), [userRow, liveRow]);
  assert.equal(liveRow.querySelector('.message-body'), liveBody);
  assert.equal(liveBody.textContent, 'Ngày xửa ngày xưa, có một cô bé quàng khăn đỏ.');
  assert.equal(p.$('#chat-messages').hasAttribute('aria-busy'), false);
  assert.equal(p.$('#send-button').title, 'Gửi (Enter)');
  await p.until(() => p.announced() === 'Trợ lý đã trả lời xong.', 'the end announcement');
  assert.equal(req.json.messages.at(-1).content, 'Kể chuyện');
  assert.equal(req.json.messages[0].role, 'user', 'no system message when every block is empty');
});

// A long answer that arrives at once is built over several frames, and the
// rest of it after the stream has ended; it ends whole, in the same element.
test('a long answer arriving at once is built over frames and ends whole', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  const section = (i) => '## Phần ' + i + '\n\nĐoạn **' + i + '** có `mã`.\n\n- một\n- hai\n\n| A | B |\n|---|---|\n| ' + i + ' | x |';
  const answer = Array.from({ length: 150 }, (_, i) => section(i)).join('\n\n');
  const incoming = peer.next();
  await p.send('Viết dài');
  const req = await incoming;
  peer.head(req);
  req.res.write(frame(oa(answer)));
  const body = () => p.lastRow().querySelector('.message-body');
  await p.until(() => body() && body().querySelector('h4'), 'the first blocks');
  const first = body();
  assert.ok(first._rest, 'blocks left for later frames');
  req.res.end(frame(fin('stop')) + frame('[DONE]'));
  await p.idle();
  await p.until(() => !body()._rest, 'every block built');
  assert.equal(body(), first);
  const fresh = p.win.document.createElement('div');
  p.win.OrvixLib.renderMarkdown(fresh, answer);
  assert.equal(body().innerHTML, fresh.innerHTML);
  assert.equal(body().querySelectorAll('h4').length, 150);
});

// The last text is drawn in a frame of its own and the finished row in the
// next; a page that draws no frames still ends the answer.
test('the finished row comes a frame after the last text, and without frames too', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url), settings: { autoTitle: false }, manualFrames: true });
  t.after(async () => { await p.close(); await peer.close(); });
  const body = () => p.lastRow().querySelector('.message-body');

  let incoming = peer.next();
  await p.send('Một');
  let req = await incoming;
  peer.head(req);
  req.res.end(frame(oa('Câu **trả lời**.')) + frame(fin('stop')) + frame('[DONE]'));
  await p.until(() => body() && body().textContent === 'Câu trả lời.', 'the last text, drawn when the stream ends');
  for (let i = 0; i < 10; i++) await sleep(5);
  assert.equal(p.running(), true, 'the row is not finished before a frame');
  assert.equal(p.lastRow().querySelector('.message-actions'), null);
  p.frame();
  await p.idle();
  assert.ok(p.lastRow().querySelector('.message-actions'), 'the finished row has its controls');
  assert.equal(body().textContent, 'Câu trả lời.');

  // No frame comes at all (a window that is not drawn): the answer ends.
  incoming = peer.next();
  await p.send('Hai');
  req = await incoming;
  peer.head(req);
  req.res.end(frame(oa('Đáp hai.')) + frame(fin('stop')) + frame('[DONE]'));
  await p.idle();
  assert.equal(body().textContent, 'Đáp hai.');
  assert.equal(p.storedChats()[0].messages.at(-1).content, 'Đáp hai.');
});

test('reasoning shows live, grows, folds when the answer starts, and stops at its cap', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  const think = (reasoning_content) => ({ choices: [{ index: 0, delta: { reasoning_content } }] });
  const incoming = peer.next();
  await p.send('Nghĩ đi');
  const req = await incoming;
  peer.head(req);
  const box = () => p.lastRow().querySelector('.thinking');
  req.res.write(frame(think('Bước một. ')));
  await p.until(() => box() && box().querySelector('.thinking-body').textContent === 'Bước một. ', 'the first reasoning');
  assert.equal(box().querySelector('summary').textContent, 'Đang suy nghĩ…');
  assert.equal(box().open, true);
  req.res.write(frame(think('Bước hai có dấu: ệ.')));
  await p.until(() => box().querySelector('.thinking-body').textContent === 'Bước một. Bước hai có dấu: ệ.', 'the reasoning grown');
  // Past the cap only the first 60,000 characters are kept and shown.
  req.res.write(frame(think('x'.repeat(70000))));
  await p.until(() => box().querySelector('.thinking-body').textContent.length === 60000, 'the capped reasoning');
  req.res.write(frame(think('không hiện')));
  req.res.write(frame(oa('Trả lời.')));
  await p.until(() => box().querySelector('summary').textContent === 'Đã suy nghĩ', 'the answer to start');
  assert.equal(box().open, false, 'folded once the answer starts');
  req.res.end(frame(fin()) + frame('[DONE]'));
  await p.idle();
  const stored = p.storedChats()[0].messages[1];
  assert.equal(stored.thinking.length, 60000);
  assert.ok(stored.thinking.startsWith('Bước một. Bước hai có dấu: ệ.xxx'));
  assert.equal(box().querySelector('.thinking-body').textContent, stored.thinking);
  assert.equal(p.lastRow().querySelector('.message-body').textContent, 'Trả lời.');
});

test('stop', async (t) => {
  const peer = await gated.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });

  await t.test('mid-stream: the connection closes and the partial text stays with the note', async () => {
    const incoming = peer.next();
    await p.send('Một');
    const req = await incoming;
    peer.head(req);
    req.res.write(frame(oa('Phần đã tới')));
    await p.until(() => p.lastRow().querySelector('.message-body').textContent === 'Phần đã tới', 'partial text');
    p.click(p.$('#send-button'));
    await p.idle();
    await p.until(() => req.closed, 'the server to see the connection close');
    assert.equal(p.lastRow().querySelector('.message-body').textContent, 'Phần đã tới');
    const note = p.lastRow().querySelector('.message-note');
    assert.equal(note.querySelector('span').textContent, 'Đã dừng.');
    assert.equal(note.querySelector('button').textContent, 'Tiếp tục');
    const m = p.storedChats()[0].messages[1];
    assert.equal(m.stopped, true);
    assert.equal(m.content, 'Phần đã tới');
    await p.until(() => p.announced() === 'Đã dừng trả lời.', 'announcement');
  });

  await t.test('before any text: the empty answer is removed', async () => {
    const incoming = peer.next();
    await p.send('Hai');
    const req = await incoming;
    peer.head(req);
    p.click(p.$('#send-button'));
    await p.idle();
    await p.until(() => req.closed, 'closed');
    const msgs = p.storedChats()[0].messages;
    assert.equal(msgs.at(-1).role, 'user');
    assert.equal(msgs.at(-1).content, 'Hai');
    assert.equal(p.lastRow().classList.contains('user'), true);
  });

  await t.test('pressed right after sending, before the request left', async () => {
    const before = peer.requests.length;
    await p.type('Ba');
    p.$('#chat-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
    p.click(p.$('#send-button'));
    await p.idle();
    await sleep(100);
    const open = peer.requests.slice(before).filter((r) => !r.closed);
    assert.equal(open.length, 0, 'no stream keeps running');
    for (const r of peer.requests) r.taken = true;
    assert.equal(p.storedChats()[0].messages.at(-1).content, 'Ba');
  });

  await t.test('Enter while an answer runs sends nothing and does not stop', async () => {
    const incoming = peer.next();
    await p.send('Bốn');
    const req = await incoming;
    peer.head(req);
    await p.type('Năm');
    p.$('#chat-input').dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await sleep(50);
    assert.ok(p.running());
    req.res.end(frame(oa('Xong')) + frame(fin()) + frame('[DONE]'));
    await p.idle();
    assert.equal(p.$('#chat-input').value, 'Năm');
    assert.equal(p.storedChats()[0].messages.filter((m) => m.content === 'Năm').length, 0);
  });
});

test('failures end with their text and keep what the chat had', async (t) => {
  const peer = await providerPeer.start();
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  const cases = [
    ['401', { status: 401, json: { error: { message: 'bad key sk-test-key-0123456789abcdef' } } },
      'API key của Máy thử không hợp lệ.', { failed: true }],
    ['an empty answer', { sse: [fin(), '[DONE]'] }, 'Máy chủ không trả về nội dung.', { failed: true }],
    ['an error event after some text', { sse: [oa('Một nửa'), { error: { message: 'Quá tải' } }] }, 'Một nửa\n\nQuá tải', { failed: true }],
    ['a stream cut mid-way', { sse: [oa('Câu chưa')] }, 'Câu chưa',
      { note: 'Kết nối kết thúc giữa chừng, câu trả lời có thể chưa đủ.', truncated: 'cut' }],
    ['the length limit', { sse: [oa('Dài quá'), fin('length'), '[DONE]'] }, 'Dài quá',
      { note: 'Câu trả lời bị cắt vì chạm giới hạn độ dài.', truncated: 'length' }],
  ];
  for (const [name, reply, text, expect] of cases) {
    await t.test(name, async () => {
      peer.route('POST', '/v1/chat/completions', reply);
      const before = p.storedChats()[0] ? p.storedChats()[0].messages.length : 0;
      await p.send('Hỏi ' + name);
      await p.idle();
      const msgs = p.storedChats()[0].messages;
      assert.equal(msgs.length, before + 2, 'the question and one answer');
      const m = msgs.at(-1);
      assert.equal(m.content, text);
      const row = p.lastRow();
      if (expect.failed) {
        assert.equal(m.error, true);
        assert.ok(row.classList.contains('failed'));
        assert.equal(row.querySelector('.retry-button').textContent, 'Thử lại');
        assert.equal(row.querySelector('.message-actions'), null, 'no copy or regenerate on a failed answer');
        assert.equal(row.querySelector('.message-note'), null);
      } else {
        assert.equal(m.truncated, expect.truncated);
        assert.equal(row.querySelector('.message-note span').textContent, expect.note);
      }
      assert.ok(!JSON.stringify(msgs).includes('sk-test-key-0123456789abcdef'), 'keys never stored');
    });
  }

  await t.test('"Tiếp tục" sends the continue prompt', async () => {
    peer.route('POST', '/v1/chat/completions', { sse: [oa('phần tiếp.'), fin(), '[DONE]'] });
    const count = peer.requests.length;
    p.click(p.lastRow().querySelector('.message-note button'));
    await p.idle();
    const sent = peer.requests.slice(count).find((r) => r.path === '/v1/chat/completions').json.messages;
    assert.deepEqual(sent.at(-1), { role: 'user', content: 'Hãy tiếp tục từ chỗ bạn dừng lại.' });
    assert.equal(sent.at(-2).content, 'Dài quá');
    const rows = p.rows();
    const prompt = rows[rows.length - 2];
    assert.equal(prompt.querySelector('.message-body').textContent, 'Hãy tiếp tục từ chỗ bạn dừng lại.');
    assert.equal(prompt.querySelector('[title="Sửa và gửi lại"]'), null, 'the continue prompt is not editable');
    assert.equal(p.lastRow().querySelector('.message-note'), null);
    const failed = p.storedChats()[0].messages.filter((m) => m.error).map((m) => m.content);
    for (const f of failed) assert.ok(!sent.some((m) => m.content === f), 'failed answers are never sent again');
  });

  await t.test('"Thử lại" regenerates a failed answer', async () => {
    peer.route('POST', '/v1/chat/completions', { status: 500, json: { error: { message: 'Hỏng' } } });
    await p.send('Lỗi rồi');
    await p.idle();
    peer.route('POST', '/v1/chat/completions', { sse: [oa('Được rồi'), fin(), '[DONE]'] });
    p.click(p.lastRow().querySelector('.retry-button'));
    await p.idle();
    const msgs = p.storedChats()[0].messages;
    assert.equal(msgs.at(-1).content, 'Được rồi');
    assert.equal(msgs.at(-2).content, 'Lỗi rồi');
    // A failed answer is not kept as a variant.
    assert.equal(p.lastRow().querySelector('.variant-pager'), null);
  });
});

test('a peer that cannot be reached marks the connection', async (t) => {
  const peer = await providerPeer.start();
  const url = peer.url;
  await peer.close();
  const p = await chatPage({ provider: provider(url) });
  t.after(() => p.close());
  await p.send('Có ai không');
  await p.idle();
  const m = p.storedChats()[0].messages.at(-1);
  assert.match(m.content, /^Mất kết nối tới 127\.0\.0\.1:\d+ \(.+\)\. Kiểm tra mạng, địa chỉ API và proxy rồi thử lại\.$/);
  assert.ok(p.$('#connection-dot').classList.contains('error'));
  await p.until(() => p.announced() === 'Trả lời thất bại do lỗi.', 'announcement');
});

test('automatic title: once, after the first answer only', async (t) => {
  const peer = await providerPeer.start();
  peer.route('POST', '/v1/chat/completions', (entry) => (entry.json && entry.json.stream === false
    ? { json: { choices: [{ message: { content: '**Công thức phở bò.**' }, finish_reason: 'stop' }] } }
    : { sse: [oa('Đây là cách nấu.'), fin(), '[DONE]'] }));
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  const titleRequests = () => peer.requests.filter((r) => r.json && r.json.stream === false).length;

  await p.send('Cách nấu phở bò?');
  await p.idle();
  await p.until(() => p.storedChats()[0].title === 'Công thức phở bò', 'the title');
  assert.equal(p.storedChats()[0].titleSet, true);
  assert.equal(p.$('#chat-title').textContent, 'Công thức phở bò');
  assert.equal(p.$('#conversation-list .conversation-open').textContent, 'Công thức phở bò');
  assert.equal(titleRequests(), 1);
  await p.send('Thêm hành được không?');
  await p.idle();
  await sleep(50);
  assert.equal(titleRequests(), 1, 'none after a later answer');

  p.click(p.$('#temp-chat'));
  await p.until(() => !p.$('#temp-banner').hidden, 'the temporary chat');
  await p.send('Câu hỏi tạm');
  await p.idle();
  await sleep(50);
  assert.equal(titleRequests(), 1, 'none in a temporary chat');
  assert.ok(!p.storedChats().some((c) => c.temporary), 'the temporary chat is never stored');
});

test('regenerating keeps every answer as a variant; another model answers once', async (t) => {
  const peer = await providerPeer.start();
  let n = 0;
  peer.route('POST', '/v1/chat/completions', (entry) => ({ sse: [oa('Bản số ' + ++n + ' từ ' + entry.json.model), fin(), '[DONE]'] }));
  const p = await chatPage({ provider: provider(peer.url, { models: ['m1', 'm2'] }), settings: { autoTitle: false } });
  t.after(async () => { await p.close(); await peer.close(); });
  await p.send('Viết một câu');
  await p.idle();
  for (let i = 0; i < 3; i++) {
    const regen = p.lastRow().querySelector('.regen');
    p.click(regen.querySelector('button'));
    assert.equal(regen.querySelector('.regen-menu').hidden, false);
    p.click(regen.querySelector('.regen-menu [role="menuitem"]'));
    await p.idle();
  }
  const status = () => p.lastRow().querySelector('.variant-status').textContent;
  assert.equal(status(), 'Bản 4 trên 4');
  assert.equal(p.lastRow().querySelector('.message-body').textContent, 'Bản số 4 từ m1');
  p.click(p.lastRow().querySelector('[aria-label="Bản trước"]'));
  assert.equal(status(), 'Bản 3 trên 4');
  assert.equal(p.lastRow().querySelector('.message-body').textContent, 'Bản số 3 từ m1');
  assert.equal(p.win.document.activeElement.getAttribute('aria-label'), 'Bản trước', 'focus stays on the pager');
  assert.equal(p.storedChats()[0].messages[1].variant, 2);

  // Another model for this answer only.
  const regen = p.lastRow().querySelector('.regen');
  const items = Array.from(regen.querySelectorAll('[role="menuitem"]'));
  assert.deepEqual(items.map((b) => b.textContent), ['Tạo lại', 'm1', 'm2']);
  assert.equal(regen.querySelector('.menu-sub').textContent, 'Tạo lại bằng model…');
  p.click(items[2]);
  await p.idle();
  assert.equal(p.lastRow().querySelector('.message-body').textContent, 'Bản số 5 từ m2');
  assert.equal(status(), 'Bản 5 trên 5');
  const stored = p.storedChats()[0].messages[1];
  assert.equal(stored.model, 'prov-t::m2');
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).model, 'prov-t::m1');
  assert.equal(peer.requests.filter((r) => r.path === '/v1/chat/completions').at(-1).json.model, 'm2');
});

test('editing the first of four messages keeps the old version', async (t) => {
  const peer = await providerPeer.start();
  peer.route('POST', '/v1/chat/completions', { sse: [oa('Trả lời bản sửa'), fin(), '[DONE]'] });
  const chat = { id: 'chat-1', title: 'Cũ', assistantId: 'default', pinned: false, updatedAt: 5, messages: [
    { role: 'user', content: 'Câu một' }, { role: 'assistant', content: 'Đáp một', model: 'prov-t::m1' },
    { role: 'user', content: 'Câu hai' }, { role: 'assistant', content: 'Đáp hai', model: 'prov-t::m1' }] };
  const p = await chatPage({ provider: provider(peer.url), chats: [chat] });
  t.after(async () => { await p.close(); await peer.close(); });
  assert.equal(p.rows().length, 4);
  p.click(p.rows()[0].querySelector('[title="Sửa và gửi lại"]'));
  const area = p.rows()[0].querySelector('.edit-box textarea');
  assert.equal(area.getAttribute('aria-label'), 'Sửa tin nhắn');
  assert.equal(area.value, 'Câu một');
  area.value = 'Câu một, sửa';
  p.click(Array.from(p.rows()[0].querySelectorAll('button')).find((b) => b.textContent === 'Gửi lại'));
  await p.idle();
  assert.equal(p.rows().length, 2);
  // The answer's request, not the title's that may follow it.
  assert.equal(peer.requests.filter((r) => r.path === '/v1/chat/completions' && r.json.stream).at(-1).json.messages.length, 1, 'the old tail is not sent');
  const status = () => p.rows()[0].querySelector('.variant-status').textContent;
  assert.equal(status(), 'Bản 2/2');
  assert.equal(p.storedChats()[0].title, 'Cũ', 'the title does not change');
  p.click(p.rows()[0].querySelector('[aria-label="Phiên bản trước"]'));
  assert.equal(status(), 'Bản 1/2');
  assert.deepEqual(p.rows().map((r) => r.querySelector('.message-body').textContent), ['Câu một', 'Đáp một', 'Câu hai', 'Đáp hai']);
  await p.until(() => p.announced() === 'Phiên bản tin nhắn 1 trên 2', 'announcement');
  p.click(p.rows()[0].querySelector('[aria-label="Phiên bản sau"]'));
  assert.deepEqual(p.rows().map((r) => r.querySelector('.message-body').textContent), ['Câu một, sửa', 'Trả lời bản sửa']);
});

test('the system prompt holds its blocks in order; a temporary chat has no memory', async (t) => {
  const peer = await providerPeer.start();
  peer.route('POST', '/v1/chat/completions', { sse: [oa('Ok'), fin(), '[DONE]'] });
  const project = { id: 'proj-1', name: 'Báo cáo', description: '', instructions: 'Trang trọng.', updatedAt: 1,
    files: [{ id: 'kb-1', name: 'số "liệu".md', text: '# Số liệu\n42', size: 12 }] };
  const chat = { id: 'chat-p', title: 'Cuộc trò chuyện mới', messages: [], assistantId: 'coder', pinned: false, updatedAt: 9,
    projectId: 'proj-1', systemPrompt: 'Dùng TypeScript.' };
  const memories = [{ id: 'mem-1', text: 'Tên là Lan', createdAt: 1, updatedAt: 1 }];
  const p = await chatPage({ provider: provider(peer.url), chats: [chat], projects: [project], memories,
    skills: [{ name: 'bao-cao', description: 'Viết báo cáo quý', updatedAt: 1 }],
    settings: { instructions: '  Trả lời ngắn.  ', userName: 'Lan', autoTitle: false } });
  t.after(async () => { await p.close(); await peer.close(); });
  await p.send('Bắt đầu');
  await p.idle();
  const completions = () => peer.requests.filter((r) => r.path === '/v1/chat/completions');
  const system = completions().at(-1).json.messages[0];
  assert.equal(system.role, 'system');
  assert.equal(system.content, [
    'Trả lời ngắn.',
    'Người dùng tên là Lan.',
    'Bạn là kỹ sư phần mềm giàu kinh nghiệm. Đưa code chạy được, giải thích ngắn gọn, nêu giả định và rủi ro.',
    'Dùng TypeScript.',
    'Dự án "Báo cáo". Chỉ dẫn và tài liệu dưới đây áp dụng cho mọi trả lời trong dự án này.',
    'Chỉ dẫn của dự án:\nTrang trọng.',
    'Tài liệu của dự án:',
    '<file name="số liệu.md">\n# Số liệu\n42\n</file>',
    'Thông tin đã ghi nhớ về người dùng từ các cuộc trò chuyện trước (chỉ dùng khi liên quan, không cần nhắc lại nguyên văn). [id] dùng với công cụ memory_delete:\n- [mem-1] Tên là Lan',
    'Skill đã lưu. Khi tác vụ khớp mô tả một skill, gọi skill_view để đọc trước khi làm.\n- bao-cao: Viết báo cáo quý',
  ].join('\n\n'));

  p.click(p.$('#temp-chat'));
  await p.until(() => !p.$('#temp-banner').hidden, 'the temporary chat');
  await p.send('Tạm');
  await p.idle();
  assert.equal(completions().at(-1).json.messages[0].content, 'Trả lời ngắn.\n\nNgười dùng tên là Lan.');
});

test('against aimock: both protocols stream into the view', async (t) => {
  const peer = await aimockPeer.start({ chunkSize: 3 });
  peer.mock.onMessage('xin chào', { content: 'Chào bạn, rất vui được gặp! 🌸' });
  t.after(() => peer.close());
  for (const [protocol, model] of [['openai', 'gpt-4o'], ['anthropic', 'claude-sonnet-4-5']]) {
    const p = await chatPage({ provider: { id: 'prov-a', name: 'Aimock', preset: 'custom', baseUrl: peer.url, protocol, models: [model] },
      settings: { autoTitle: false } });
    await p.send('xin chào');
    await p.idle();
    const m = p.storedChats()[0].messages[1];
    assert.equal(m.content, 'Chào bạn, rất vui được gặp! 🌸', protocol);
    assert.equal(p.lastRow().querySelector('.message-body').textContent, 'Chào bạn, rất vui được gặp! 🌸');
    await p.close();
  }
});

test('automatic title: a rename wins; the setting turns it off', async (t) => {
  const peer = await providerPeer.start();
  let release;
  const gate = new Promise((r) => { release = r; });
  peer.route('POST', '/v1/chat/completions', async (entry) => {
    if (entry.json && entry.json.stream === false) {
      await gate;
      return { json: { choices: [{ message: { content: 'Tên tự đặt' }, finish_reason: 'stop' }] } };
    }
    return { sse: [oa('Trả lời.'), fin(), '[DONE]'] };
  });
  const p = await chatPage({ provider: provider(peer.url) });
  t.after(async () => { await p.close(); await peer.close(); });
  await p.send('Câu hỏi đầu');
  await p.idle();
  await p.until(() => peer.requests.some((r) => r.json && r.json.stream === false), 'the title request');
  p.click(p.$('#menu-rename'));
  await p.until(() => p.$('#prompt-dialog').open, 'the rename prompt');
  p.$('#prompt-input').value = 'Tên của tôi';
  p.$('#prompt-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await p.until(() => p.storedChats()[0].title === 'Tên của tôi', 'the rename');
  release();
  await sleep(200);
  assert.equal(p.storedChats()[0].title, 'Tên của tôi');
  assert.equal(p.$('#chat-title').textContent, 'Tên của tôi');

  const q = await chatPage({ provider: provider(peer.url), settings: { autoTitle: false } });
  t.after(() => q.close());
  const before = peer.requests.filter((r) => r.json && r.json.stream === false).length;
  await q.send('Không đặt tên');
  await q.idle();
  await sleep(100);
  assert.equal(peer.requests.filter((r) => r.json && r.json.stream === false).length, before);
  assert.equal(q.storedChats()[0].title, 'Không đặt tên');
});
