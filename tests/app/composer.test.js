'use strict';
// The composer: the attachment reader's rules and texts, the pending list,
// drafts per chat, sending files alone, and reads that outlive a chat switch.
// Image scaling needs a real canvas and is checked in the real window.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');
const { chatPage, tick } = require('./support/chat-page.js');

const lib = loadScripts(['lib/files.js'], { TextDecoder }).OrvixLib;
const file = (bytes, name, type = '') => new File([bytes], name, { type });
const reason = async (promise) => {
  try {
    await promise;
  } catch (err) {
    return err.message;
  }
  return 'no failure';
};

test('the attachment reader', async (t) => {
  const refused = [
    ['a 16 MB photo', file(new Uint8Array(16 * 1024 * 1024), 'ảnh lớn.jpg', 'image/jpeg'), 'Ảnh "ảnh lớn.jpg" quá lớn (tối đa 15 MB).'],
    ['a PDF with a text type', file('%PDF-1.4', 'báo cáo.pdf', 'text/plain'), 'Chưa đọc được nội dung PDF. Hãy dán nội dung hoặc đính kèm dạng .txt/.md.'],
    ['a PDF named in capitals', file('%PDF-1.4', 'SCAN.PDF'), 'Chưa đọc được nội dung PDF. Hãy dán nội dung hoặc đính kèm dạng .txt/.md.'],
    ['a file without extension or type', file('x', 'Makefile'), 'Chưa hỗ trợ định dạng của "Makefile". Dùng ảnh hoặc tệp văn bản/code.'],
    ['a binary file', file(new Uint8Array([0, 1, 2]), 'app.exe', 'application/octet-stream'), 'Chưa hỗ trợ định dạng của "app.exe". Dùng ảnh hoặc tệp văn bản/code.'],
    ['text over 200 KB', file('a'.repeat(204801), 'log.txt', 'text/plain'), 'Tệp "log.txt" quá lớn (tối đa 200 KB).'],
    ['text in another encoding', file(new Uint8Array([0x54, 0x69, 0xea, 0x6e, 0x67]), 'cp1258.txt', 'text/plain'), '"cp1258.txt" không phải tệp văn bản UTF-8.'],
  ];
  for (const [name, f, text] of refused) {
    await t.test(name, async () => assert.equal(await reason(lib.readAttachment(f)), text));
  }
  const read = [
    ['markdown in capitals, whatever its type', file('# Tiêu đề', 'GHI CHÚ.MD', 'application/octet-stream'), '# Tiêu đề'],
    ['JSON by its type', file('{"a":1}', 'data', 'application/json'), '{"a":1}'],
    ['code by its extension', file('fn main() {}', 'main.rs'), 'fn main() {}'],
    ['exactly 200 KB', file('b'.repeat(204800), 'max.csv'), 'b'.repeat(204800)],
    ['a leading byte-order mark is dropped', file(new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]), 'bom.txt', 'text/plain'), 'hi'],
  ];
  for (const [name, f, text] of read) {
    await t.test(name, async () => {
      const record = await lib.readAttachment(f);
      assert.deepEqual(JSON.parse(JSON.stringify(record)), { kind: 'text', name: f.name, text });
    });
  }
});

// Names cut to a limit: counted in characters (code points) or in code units
// where asked, whole characters as a reader sees them, and never a blank at
// the end.
test('names cut to a limit and the icon of up to two characters', () => {
  const x = (n) => 'x'.repeat(n);
  const FAMILY = '👨\u200d👩\u200d👧\u200d👦';
  const ENGLAND = '🏴\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}';
  const UNITS = { units: true };
  // [name, value, max, kept, options]
  const names = [
    ['within the limit, trimmed', '  Báo cáo  ', 80, 'Báo cáo'],
    ['a blank at the cut goes', x(79) + ' b', 80, x(79)],
    ['blanks before the cut go too', x(70) + ' '.repeat(20) + 'y', 80, x(70)],
    ['a flag across the cut is left out whole', x(79) + '🇻🇳', 80, x(79)],
    ['a flag that fits is kept', x(78) + '🇻🇳z', 80, x(78) + '🇻🇳'],
    ['a skin tone stays with its hand', x(79) + '👍🏽', 80, x(79)],
    ['a family is one character', x(74) + FAMILY, 80, x(74)],
    ['a letter keeps its mark', x(79) + 'e\u0301', 80, x(79)],
    ['an emoji of two units counts once', x(79) + '😀😀', 80, x(79) + '😀'],
    ['in code units it counts two', x(78) + '😀😀', 80, x(78) + '😀', UNITS],
    ['a flag is four code units', x(77) + '🇻🇳', 80, x(77), UNITS],
    ['a flag that fits in code units', x(76) + '🇻🇳z', 80, x(76) + '🇻🇳', UNITS],
    ['nothing at all', null, 80, ''],
  ];
  for (const [name, value, max, want, options] of names) assert.equal(lib.cutName(value, max, Infinity, options), want, name);
  const icons = [
    ['a flag', '🇻🇳', '🇻🇳'], ['a family', FAMILY, FAMILY], ['a skin tone', '👍🏽', '👍🏽'], ['a tag flag', ENGLAND, ENGLAND],
    ['two letters stay', 'AI', 'AI'], ['a third goes', 'JSX', 'JS'], ['two families', FAMILY + FAMILY + FAMILY, FAMILY + FAMILY],
    ['two tag flags', ENGLAND + ENGLAND, ENGLAND + ENGLAND], ['a flag and more', ' 🇻🇳xy', '🇻🇳x'], ['blanks', '   ', ''],
    ['a letter with its mark', 'e\u0301', 'e\u0301'], ['a cluster past any emoji', 'a' + '\u0301'.repeat(40), ''],
  ];
  for (const [name, value, want] of icons) assert.equal(lib.cutIcon(value), want, name);
});

// A field held to its limit after an edit: what was just typed or pasted
// (before the caret) gives way by whole characters; the result is never
// over the limit.
test('a field held to its limit never splits a character', () => {
  const x = (n) => 'x'.repeat(n);
  const FAMILY = '👨\u200d👩\u200d👧';
  const UNITS = { units: true };
  const SERVER = { trimmed: true };
  // [name, value, caret (end when null), max, options, kept value or null when it fits, caret after]
  const cases = [
    ['fits', x(40), null, 40, UNITS, null],
    ['a pasted flag across the limit', x(39) + '🇻🇳', null, 40, UNITS, x(39), 39],
    ['a flag that fits (four code units)', x(36) + '🇻🇳', null, 40, UNITS, null],
    ['a paste cut to its whole characters', x(30) + FAMILY + FAMILY, null, 40, UNITS, x(30) + FAMILY, 38],
    ['typed in the middle: the new text gives way', x(20) + 'NEW' + x(20), 23, 40, UNITS, x(20) + x(20), 20],
    ['a mark stays with its letter', x(39) + 'e\u0301', null, 40, UNITS, x(39), 39],
    ['characters of the trimmed name', '  ' + '😀'.repeat(60) + '  ', null, 60, SERVER, null],
    ['a flag over 60 characters', x(59) + '🇻🇳', null, 60, SERVER, x(59), 59],
    ['a family over 60 characters', x(56) + FAMILY, null, 60, SERVER, x(56), 56],
    ['blanks that count for nothing: the end gives way', ' '.repeat(5) + x(61), 3, 60, SERVER, ' '.repeat(5) + x(60), 3],
    ['text after the caret too long by itself', x(50), 0, 40, UNITS, x(40), 0],
  ];
  for (const [name, value, caret, max, options, kept, at] of cases) {
    const fitted = lib.fitField(value, caret == null ? value.length : caret, max, options);
    if (kept === null) {
      assert.equal(fitted, null, name);
      continue;
    }
    assert.deepEqual([fitted.value, fitted.caret], [kept, at], name);
  }
});

const provider = { id: 'prov-t', name: 'Máy thử', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1', protocol: 'openai', models: ['m1'] };
const chatOf = (id, title, updatedAt) => ({ id, title, assistantId: 'default', pinned: false, updatedAt,
  messages: [{ role: 'user', content: 'Hỏi ' + title }, { role: 'assistant', content: 'Đáp ' + title, model: 'prov-t::m1' }] });

function pick(p, files) {
  const input = p.$('#file-input');
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new p.win.Event('change', { bubbles: true }));
}

test('drafts stay with their chat', async (t) => {
  const p = await chatPage({ provider, chats: [chatOf('chat-a', 'A', 2), chatOf('chat-b', 'B', 1)] });
  t.after(() => p.close());
  const open = (title) => p.click(p.$$('.conversation-open').find((b) => b.textContent === title));
  await p.type('nháp của A');
  assert.equal(p.$('#send-button').classList.contains('idle'), false);
  open('B');
  await tick();
  assert.equal(p.$('#chat-input').value, '');
  assert.equal(p.$('#send-button').classList.contains('idle'), true);
  open('A');
  await tick();
  assert.equal(p.$('#chat-input').value, 'nháp của A');
});

test('a file alone is sent and names the new chat', async (t) => {
  const p = await chatPage({ provider, settings: { autoTitle: false } });
  t.after(() => p.close());
  const name = 'một tệp có cái tên thật là dài để cắt bớt đi nhé.md';
  pick(p, [file('# Nội dung', name), file('x', 'bad.pdf')]);
  await p.until(() => !p.$('#attachments').hidden, 'the pending list');
  const chips = p.$$('#attachments > *');
  assert.equal(chips.length, 1, 'the refused PDF is skipped');
  assert.equal(chips[0].textContent, name);
  assert.equal(chips[0].querySelector('.attachment-remove').title, 'Bỏ');
  assert.equal(p.$('#toast').textContent, 'Chưa đọc được nội dung PDF. Hãy dán nội dung hoặc đính kèm dạng .txt/.md.');
  assert.equal(p.$('#send-button').classList.contains('idle'), false);

  await p.send('');
  await p.idle();
  const chat = p.storedChats()[0];
  // Cut to 42, the name ended in a blank, which goes.
  assert.equal(chat.title, 'một tệp có cái tên thật là dài để cắt bớt');
  assert.deepEqual(chat.messages[0], { role: 'user', content: '', attachments: [{ kind: 'text', name, text: '# Nội dung' }] });
  assert.equal(p.$('#attachments').hidden, true, 'the pending list empties');
  assert.equal(p.rows()[0].querySelector('.file-chip').textContent, name);

  pick(p, [file('a', 'a.txt')]);
  await p.until(() => !p.$('#attachments').hidden, 'the pending list');
  p.click(p.$('#attachments .attachment-remove'));
  assert.equal(p.$('#attachments').hidden, true);
  assert.equal(p.$('#send-button').classList.contains('idle'), true);
});

test('reads that finish after a chat switch are dropped', async (t) => {
  const p = await chatPage({ provider, chats: [chatOf('chat-a', 'A', 2), chatOf('chat-b', 'B', 1)] });
  t.after(() => p.close());
  let release;
  const gate = new Promise((r) => { release = r; });
  const slow = (name) => {
    const f = file('nội dung', name, 'text/plain');
    const inner = f.arrayBuffer.bind(f);
    Object.defineProperty(f, 'arrayBuffer', { value: async () => { await gate; return inner(); } });
    return f;
  };
  pick(p, [slow('1.txt'), slow('2.txt'), slow('3.txt')]);
  p.click(p.$$('.conversation-open').find((b) => b.textContent === 'B'));
  release();
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(p.$('#attachments').hidden, true);
  assert.equal(p.$$('#attachments > *').length, 0);
  p.click(p.$$('.conversation-open').find((b) => b.textContent === 'A'));
  assert.equal(p.$$('#attachments > *').length, 0);
});

test('Up arrow in an empty composer edits the last typed message', async (t) => {
  const chat = chatOf('chat-a', 'A', 2);
  chat.messages.push({ role: 'user', content: 'Hãy tiếp tục từ chỗ bạn dừng lại.', synthetic: true },
    { role: 'assistant', content: 'tiếp', model: 'prov-t::m1' });
  const p = await chatPage({ provider, chats: [chat] });
  t.after(() => p.close());
  const up = () => p.$('#chat-input').dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }));
  await p.type('x');
  up();
  assert.equal(p.$('.edit-box'), null, 'with text the key moves the caret');
  await p.type('');
  up();
  const box = p.$('.edit-box');
  assert.ok(box);
  assert.equal(box.closest('.message'), p.rows()[0], 'the synthetic prompt is skipped');
  await tick();
  assert.equal(p.win.document.activeElement, box.querySelector('textarea'));
  box.querySelector('textarea').dispatchEvent(new p.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(p.$('.edit-box'), null);
});

// Image decoding and canvas scaling with stand-ins for the page's Image and
// canvas (the real ones are checked in the real window): the sizes asked
// for, the white ground, and the pixel limit before any drawing.
test('image scaling sizes and the pixel limit', async (t) => {
  const drawn = [];
  const revoked = [];
  class FakeImage {
    set src(url) {
      const [w, h] = url.slice('blob:'.length).split('x').map(Number);
      setTimeout(() => {
        if (!w) { this.onerror(); return; }
        this.naturalWidth = w;
        this.naturalHeight = h;
        this.onload();
      }, 0);
    }
  }
  const document = {
    createElement: () => {
      const canvas = { width: 0, height: 0 };
      const ops = [];
      canvas.getContext = () => ({
        set fillStyle(v) { ops.push('fill ' + v); },
        fillRect: (x, y, w, h) => ops.push(`rect ${x},${y},${w},${h}`),
        drawImage: (img, x, y, w, h) => ops.push(`draw ${w}x${h}`),
      });
      canvas.toDataURL = (type, q) => {
        drawn.push({ size: canvas.width + 'x' + canvas.height, type, q, ops });
        return 'data:image/jpeg;base64,' + canvas.width;
      };
      return canvas;
    },
  };
  const URLs = { createObjectURL: (f) => 'blob:' + f.name, revokeObjectURL: (u) => revoked.push(u) };
  const read = loadScripts(['lib/files.js'], { TextDecoder, Image: FakeImage, document, URL: URLs }).OrvixLib.readAttachment;
  const cases = [
    ['3000x2000', ['1568x1045', '160x107']],
    ['1000x3000', ['523x1568', '53x160']],
    ['100x50', ['100x50', '100x50']],
    ['5000x1', ['1568x1', '160x1']],
  ];
  for (const [name, sizes] of cases) {
    await t.test(name, async () => {
      drawn.length = 0;
      const rec = await read(new File(['x'], name, { type: 'image/png' }));
      assert.equal(rec.kind, 'image');
      assert.deepEqual(drawn.map((d) => d.size), sizes, 'never enlarged');
      assert.deepEqual(drawn.map((d) => [d.type, d.q]), [['image/jpeg', 0.85], ['image/jpeg', 0.7]]);
      assert.equal(drawn[0].ops[0], 'fill #ffffff', 'white first');
      assert.match(drawn[0].ops[1], /^rect 0,0,/);
      assert.match(drawn[0].ops[2], /^draw /);
      assert.equal(revoked.at(-1), 'blob:' + name, 'the object URL is released');
    });
  }
  await t.test('more than 100 million pixels', async () => {
    drawn.length = 0;
    assert.equal(await reason(read(new File(['x'], '12000x12000', { type: 'image/png' }))),
      'Ảnh "12000x12000" có độ phân giải quá lớn (tối đa 100 triệu điểm ảnh).');
    assert.equal(drawn.length, 0, 'nothing is drawn');
    assert.equal(revoked.at(-1), 'blob:12000x12000');
  });
  await t.test('exactly 100 million pixels', async () => {
    await read(new File(['x'], '10000x10000', { type: 'image/png' }));
  });
  await t.test('an image that does not decode', async () => {
    assert.equal(await reason(read(new File(['x'], 'hỏng', { type: 'image/webp' }))), 'Không đọc được ảnh "hỏng".');
    assert.equal(revoked.at(-1), 'blob:hỏng');
  });
});
