'use strict';
// The file tool in the answer loop on the real page: offered first in every
// answer, run without asking, its file shown as a card first in the tool
// call card, its outcome reported to the model. Text formats only here (the
// page's Worker is not in the DOM library); Word, Excel and PowerPoint in the
// real window (tests/e2e/artifacts.test.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const { chatPage, tick } = require('./support/chat-page.js');
const providerPeer = require('../support/provider-peer.js');
const { openai } = providerPeer;

const provider = (url) => ({ id: 'prov-f', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1', protocol: 'openai', models: ['m1'] });
const callsTurn = (calls) => ({ sse: [
  { choices: [{ index: 0, delta: { tool_calls: calls.map((c, i) => ({ index: i, id: c.id, type: 'function',
    function: { name: 'create_file', arguments: JSON.stringify(c.args) } })) } }] },
  openai.finish('tool_calls'), '[DONE]'] });
const textTurn = (text) => ({ sse: [openai.text(text), openai.finish(), '[DONE]'] });

test('create_file: offered first, run at once, its card first in the call card, its outcome reported', async (t) => {
  const peer = await providerPeer.start();
  peer.sequence('POST', '/v1/chat/completions', [
    callsTurn([
      { id: 'c1', args: { filename: 'Ghi chú', format: 'MD', content: '# Chào' } },
      { id: 'c2', args: { filename: 'trang.htm', format: 'html', content: '<p>x</p>' } },
      { id: 'c3', args: { filename: 'báo cáo', format: 'pdf', content: 'x' } },
    ]),
    textTurn('Đã xong.'),
  ]);
  const stored = [];
  let saveReply = { ok: true, path: '/home/u/Ghi chú.md' };
  const hooks = {
    files_write: ({ name, bytes }) => {
      const format = name.slice(name.lastIndexOf('.') + 1);
      const file = { id: String(stored.length).padStart(16, 'a'), name, size: bytes.length, format, openable: format !== 'html' };
      stored.push({ file, text: Buffer.from(bytes).toString('utf8') });
      return file;
    },
    files_open: () => ({ ok: true }),
    files_save: () => saveReply,
  };
  const p = await chatPage({ provider: provider(peer.url), settings: { autoTitle: false }, hooks });
  t.after(async () => { await p.close(); await peer.close(); });
  const requests = () => peer.requests.filter((r) => r.path === '/v1/chat/completions');

  await p.send('Tạo tệp');
  await p.idle();
  const tool = requests()[0].json.tools[0];
  assert.equal(tool.function.name, 'create_file');
  assert.match(tool.function.description, /^Create a real downloadable file for the user/);
  assert.deepEqual(tool.function.parameters.required, ['filename', 'format']);

  assert.deepEqual(stored.map((s) => [s.file.name, s.text]), [['Ghi chú.md', '# Chào'], ['trang.html', '<p>x</p>']]);
  const reported = requests()[1].json.messages.filter((m) => m.role === 'tool').map((m) => m.content);
  assert.deepEqual(reported.slice(0, 2), [
    'Đã tạo tệp "Ghi chú.md" (7 B). Người dùng thấy nút tải xuống ngay trong khung chat.',
    'Đã tạo tệp "trang.html" (8 B). Người dùng thấy nút tải xuống ngay trong khung chat.',
  ]);
  assert.match(reported[2], /^[^.]*PDF[^.]*MP4[^.]*\. Hãy chọn docx hoặc pptx\.$/);

  const cards = p.$$('#chat-messages .tool-call');
  assert.equal(cards.length, 3);
  const [md, html, pdf] = cards;
  assert.equal(md.firstElementChild.className, 'file-card', 'the file card stands first');
  assert.deepEqual([md.querySelector('.file-info b').textContent, md.querySelector('.file-info small').textContent], ['Ghi chú.md', 'MD · 7 B']);
  assert.deepEqual(Array.from(md.querySelectorAll('.file-actions button'), (b) => b.textContent), ['Mở', 'Tải xuống']);
  assert.deepEqual(Array.from(html.querySelectorAll('.file-actions button'), (b) => b.textContent), ['Tải xuống']);
  assert.equal(pdf.querySelector('.file-card'), null);
  assert.equal(pdf.querySelector('.tool-call-head small').textContent, 'Lỗi');
  assert.equal(md.querySelector('.tool-call-head code').textContent, 'Orvix · create_file');

  const chat = p.storedChats()[0];
  const calls = chat.messages.flatMap((m) => m.toolCalls || []);
  assert.deepEqual(calls[0].file, stored[0].file, 'the StoredFile is kept whole with the call');

  // Saving reports through the page's toast; a cancelled dialog says nothing.
  p.click(md.querySelector('.file-actions .allow'));
  await tick();
  assert.ok(p.calls.some(([cmd, args]) => cmd === 'files_save' && args.id === stored[0].file.id && args.name === 'Ghi chú.md'));
  assert.equal(p.$('#toast').textContent, 'Đã lưu tệp');
  p.$('#toast').textContent = '';
  saveReply = { ok: false };
  p.click(md.querySelector('.file-actions .allow'));
  await tick();
  assert.equal(p.$('#toast').textContent, '');
  p.click(md.querySelector('.file-actions button'));
  await tick();
  assert.ok(p.calls.some(([cmd, args]) => cmd === 'files_open' && args.name === 'Ghi chú.md'));
});
