'use strict';
// The artifact pane, its cards and the file card in a DOM, with the bridge's
// copy, create, save and open stood in. Focus on opening, CSP, layout and
// pointer resizing are checked in the real window (tests/e2e/artifacts.test.js).
const test = require('node:test');
const assert = require('node:assert');
const { Window } = require('happy-dom');
const { loadScripts } = require('./support/load.js');
const { tick } = require('./support/wait');

function paneEnv({ stored, width = 1000, bridge = {} } = {}) {
  const window = new Window({ url: 'orvix://app/index.html' });
  const document = window.document;
  document.write('<!DOCTYPE html><html><head></head><body><section id="chat-view"><button id="elsewhere">x</button></section>'
    + '<dialog id="dlg"><p>d</p></dialog><div id="toast" class="toast learned"></div></body></html>');
  const host = document.getElementById('chat-view');
  Object.defineProperty(host, 'clientWidth', { get: () => width, configurable: true });
  if (stored !== undefined) window.localStorage.setItem('orvix.artifact-width', stored);
  const calls = [];
  const orvix = {
    copy: async (text) => { calls.push(['copy', text]); return bridge.copy ? bridge.copy(text) : true; },
    files: {
      create: async (args) => {
        calls.push(['create', JSON.parse(JSON.stringify(args))]);
        if (bridge.create) return bridge.create(args);
        return { id: '00112233aabbccdd', name: args.filename + '.' + args.format, size: args.content.length, format: args.format, openable: true };
      },
      save: async (ref) => { calls.push(['save', JSON.parse(JSON.stringify(ref))]); return bridge.save ? bridge.save(ref) : { ok: true, path: '/tmp/x' }; },
      open: async (ref) => { calls.push(['open', JSON.parse(JSON.stringify(ref))]); return bridge.open ? bridge.open(ref) : { ok: true }; },
    },
  };
  const ctx = loadScripts(['lib/icons.js', 'lib/markdown.js', 'lib/artifact-preview.js', 'lib/artifact-pane.js'], {
    document, localStorage: window.localStorage, setTimeout, clearTimeout, DOMParser: window.DOMParser, orvix,
  });
  const $ = (sel) => document.querySelector(sel);
  return {
    window, document, host, calls, $, pane: ctx.OrvixLib.artifactPane,
    key(target, key) {
      const e = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e;
    },
    close: () => window.happyDOM.close(),
  };
}

const html = (title, extra = '') => '<!doctype html>\n<title>' + title + '</title>\n' + extra + '\n'.repeat(25) + '<script>alert(1)</script>';
const fence = (lang, code) => '```' + lang + '\n' + code + '\n```';
const chatOf = (id, ...answers) => ({ id, messages: answers.flatMap((a) => [{ role: 'user', content: 'hỏi' }, { role: 'assistant', content: a }]) });

test('a js block opens nothing; a markdown block opens rendered with its preview tab focused', () => {
  const env = paneEnv();
  try {
    env.pane.open('js', 'let a');
    assert.strictEqual(env.$('#artifact-pane'), null);
    assert.strictEqual(env.pane.canPreview('MD'), true);
    assert.strictEqual(env.pane.canPreview('html'), false);

    const button = env.pane.previewButton('md', '# Kế hoạch\n\n- một');
    assert.deepStrictEqual([button.className, button.textContent, button.title, button.type], ['copy-button preview-button', 'Xem trước', 'Xem trước Markdown', 'button']);
    env.host.appendChild(button);
    button.click();
    const pane = env.$('#artifact-pane');
    assert.strictEqual(pane.hidden, false);
    assert.strictEqual(pane.getAttribute('aria-label'), 'Xem trước artifact');
    assert.ok(env.host.classList.contains('artifact-open'));
    assert.deepStrictEqual([...pane.children].map((c) => c.className), ['artifact-resize', 'artifact-head', 'artifact-tabs', 'artifact-body']);
    assert.strictEqual(env.document.activeElement.id, 'artifact-tab-preview');
    assert.strictEqual(env.$('.artifact-tabs').hidden, false);
    assert.strictEqual(env.$('.artifact-body .message-body.artifact-doc h3').textContent, 'Kế hoạch');
    assert.strictEqual(env.$('.artifact-title strong').textContent, 'Kế hoạch');
    assert.strictEqual(env.$('.artifact-title small').textContent, 'Markdown · 3 dòng');
    assert.strictEqual(env.$('#artifact-panel').getAttribute('aria-labelledby'), 'artifact-tab-preview');

    // Arrow keys in the tab bar switch to the source and back.
    const e = env.key(env.document.activeElement, 'ArrowRight');
    assert.ok(e.defaultPrevented);
    assert.strictEqual(env.document.activeElement.id, 'artifact-tab-code');
    assert.deepStrictEqual(['preview', 'code'].map((k) => [env.$('#artifact-tab-' + k).getAttribute('aria-selected'), env.$('#artifact-tab-' + k).tabIndex]), [['false', -1], ['true', 0]]);
    assert.strictEqual(env.$('.artifact-body pre.artifact-code code').textContent, '# Kế hoạch\n\n- một');
    assert.strictEqual(env.$('.artifact-body pre.artifact-code span'), null, 'markdown source stays plain');
    env.key(env.document.activeElement, 'ArrowLeft');
    assert.ok(env.$('.artifact-doc'));
  } finally { env.close(); }
});

test('a large HTML card opens highlighted source, never a rendered page', () => {
  const env = paneEnv();
  try {
    const code = html('Báo cáo', '<h1 onclick="x()">Tiêu đề</h1><img src=x onerror=alert(2)><iframe src="https://x.example"></iframe>');
    assert.strictEqual(env.pane.isLarge('html', code), true);
    const card = env.pane.card('html', code);
    assert.deepStrictEqual([card.tagName, card.className, card.type], ['BUTTON', 'artifact-card', 'button']);
    assert.strictEqual(card.getAttribute('aria-label'), 'Mở Báo cáo trong khung xem trước');
    assert.strictEqual(card.querySelector('.artifact-card-text strong').textContent, 'Báo cáo');
    assert.strictEqual(card.querySelector('.artifact-card-text small').textContent, 'HTML · 28 dòng');
    assert.strictEqual(card.querySelector('.artifact-card-open').textContent, 'Mở');
    assert.ok(card.querySelector('svg.icon'));
    env.host.appendChild(card);
    card.click();
    const body = env.$('.artifact-body');
    assert.strictEqual(env.$('.artifact-tabs').hidden, true);
    assert.strictEqual(body.textContent, code);
    assert.ok(body.querySelector('pre.artifact-code code span.tok-k'), 'markup highlighted');
    assert.deepStrictEqual([...body.querySelectorAll('*')].map((n) => n.tagName).filter((t) => !['PRE', 'CODE', 'SPAN'].includes(t)), []);
    const untitled = env.pane.card('svg', '<svg>' + 'x'.repeat(1000) + '</svg>');
    assert.strictEqual(untitled.getAttribute('aria-label'), 'Mở SVG trong khung xem trước');
  } finally { env.close(); }
});

test('versions: counter and buttons; a single version hides them', () => {
  const env = paneEnv();
  try {
    const versions = ['v1', 'v2', 'v3'].map((v) => html('Báo cáo', v));
    const chat = chatOf('c1', fence('html', versions[0]), fence('html', versions[1].replace('Báo cáo', 'BÁO CÁO')), fence('html', versions[2]) + '\n' + fence('mermaid', 'graph TD'));
    env.pane.sync(chat, false);
    env.pane.open('html', versions[1].replace('Báo cáo', 'BÁO CÁO'));
    const count = env.$('.artifact-count');
    const [prev, next] = env.$('.artifact-versions').querySelectorAll('button');
    assert.strictEqual(count.getAttribute('aria-live'), 'polite');
    assert.deepStrictEqual([prev.getAttribute('aria-label'), next.getAttribute('aria-label')], ['Phiên bản trước', 'Phiên bản sau']);
    const state = () => [count.textContent, prev.disabled, next.disabled, env.$('.artifact-body').textContent.includes('v' + count.textContent[1])];
    assert.deepStrictEqual(state(), ['v2/3', false, false, true]);
    prev.click();
    assert.deepStrictEqual(state(), ['v1/3', true, false, true]);
    prev.click();
    assert.deepStrictEqual(state(), ['v1/3', true, false, true]);
    next.click();
    next.click();
    assert.deepStrictEqual(state(), ['v3/3', false, true, true]);
    env.pane.open('mermaid', 'graph TD');
    assert.strictEqual(env.$('.artifact-versions').hidden, true);
    assert.strictEqual(env.$('.artifact-title strong').textContent, 'Mermaid');
    // A block that is not in the conversation stands alone.
    env.pane.open('html', html('Báo cáo', 'khác'));
    assert.strictEqual(env.$('.artifact-versions').hidden, true);
  } finally { env.close(); }
});

test('closing: the close button returns the focus, another chat does not, Esc only without a dialog', () => {
  const env = paneEnv();
  try {
    const code = html('A');
    const chat = chatOf('c1', fence('html', code));
    env.pane.sync(chat, false);
    const card = env.pane.card('html', code);
    env.host.appendChild(card);
    card.focus();
    card.click();
    env.$('.artifact-actions button[aria-label="Đóng (Esc)"]').click();
    assert.strictEqual(env.$('#artifact-pane').hidden, true);
    assert.strictEqual(env.$('.artifact-body').childNodes.length, 0);
    assert.strictEqual(env.document.activeElement, card);

    card.click();
    env.$('#dlg').showModal();
    assert.strictEqual(env.key(env.document.body, 'Escape').defaultPrevented, false);
    assert.strictEqual(env.$('#artifact-pane').hidden, false, 'a dialog is open');
    env.$('#dlg').close();
    const handled = new env.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    env.document.body.dispatchEvent(handled);
    assert.strictEqual(env.$('#artifact-pane').hidden, false, 'another handler took the key');
    env.$('#elsewhere').focus();
    assert.ok(env.key(env.$('#elsewhere'), 'Escape').defaultPrevented);
    assert.strictEqual(env.$('#artifact-pane').hidden, true);
    assert.strictEqual(env.document.activeElement, card);
    assert.strictEqual(env.key(env.document.body, 'Escape').defaultPrevented, false, 'listener removed');

    card.click();
    env.$('#elsewhere').focus();
    env.pane.sync(chatOf('c2', 'x'), false);
    assert.strictEqual(env.$('#artifact-pane').hidden, true);
    assert.strictEqual(env.document.activeElement.id, 'elsewhere');
    assert.ok(!env.host.classList.contains('artifact-open'));
  } finally { env.close(); }
});

test('expanding toggles full mode and its label; closing leaves it', () => {
  const env = paneEnv();
  try {
    env.pane.open('svg', '<svg/>');
    const expand = env.$('.artifact-actions button[aria-pressed]');
    expand.click();
    assert.deepStrictEqual([env.host.classList.contains('artifact-full'), expand.getAttribute('aria-pressed'), expand.title, expand.getAttribute('aria-label')], [true, 'true', 'Thu nhỏ', 'Thu nhỏ']);
    env.key(env.document.body, 'Escape');
    assert.deepStrictEqual([env.host.classList.contains('artifact-full'), expand.getAttribute('aria-pressed'), expand.title], [false, 'false', 'Mở rộng']);
  } finally { env.close(); }
});

test('width: stored value clamped, keyboard resizing stored', () => {
  const cases = [[undefined, 1000, 440], ['100', 1000, 320], ['5000', 1000, 640], ['abc', 1000, 440], ['0', 1000, 440], ['500', 700, 340]];
  for (const [stored, width, want] of cases) {
    const env = paneEnv({ stored, width });
    try {
      env.pane.open('html', '<p/>');
      assert.strictEqual(env.host.style.getPropertyValue('--artifact-w'), want + 'px', String(stored));
      assert.strictEqual(env.$('.artifact-resize').getAttribute('aria-valuenow'), String(want));
      assert.strictEqual(env.window.localStorage.getItem('orvix.artifact-width'), stored === undefined ? null : stored, 'reading stores nothing');
    } finally { env.close(); }
  }
  const env = paneEnv({ stored: '600', width: 1000 });
  try {
    env.pane.open('html', '<p/>');
    const handle = env.$('.artifact-resize');
    assert.deepStrictEqual([handle.getAttribute('role'), handle.getAttribute('aria-orientation'), handle.getAttribute('aria-valuemin'), handle.tabIndex],
      ['separator', 'vertical', '320', 0]);
    assert.strictEqual(handle.getAttribute('aria-label'), 'Đổi độ rộng khung xem trước');
    const sizes = [];
    for (let i = 0; i < 4; i++) {
      assert.ok(env.key(handle, 'ArrowLeft').defaultPrevented);
      sizes.push(env.window.localStorage.getItem('orvix.artifact-width'));
    }
    assert.deepStrictEqual(sizes, ['616', '632', '640', '640'], 'grows until the conversation keeps 360');
    env.key(handle, 'ArrowRight');
    assert.strictEqual(env.window.localStorage.getItem('orvix.artifact-width'), '624');
    assert.strictEqual(env.key(handle, 'ArrowUp').defaultPrevented, false);
  } finally { env.close(); }
});

test('a chat view too narrow for both: the pane covers the conversation while open', () => {
  for (const [width, narrow] of [[679, true], [680, false], [1000, false]]) {
    const env = paneEnv({ width });
    try {
      env.pane.open('html', '<p/>');
      assert.strictEqual(env.host.classList.contains('artifact-narrow'), narrow, String(width));
      env.$('.artifact-actions button[aria-label="Đóng (Esc)"]').click();
      assert.strictEqual(env.host.classList.contains('artifact-narrow'), false, 'closing ends it');
    } finally { env.close(); }
  }
});

test('following the conversation: the body waits while the answer streams', () => {
  const env = paneEnv();
  try {
    const v1 = html('Kế hoạch', 'một');
    const chat = chatOf('c1', fence('html', v1));
    env.pane.sync(chat, false);
    env.pane.open('html', v1);
    // A second answer streams a new version.
    chat.messages.push({ role: 'user', content: 'sửa' }, { role: 'assistant', content: fence('html', html('Kế hoạch', 'hai')) });
    env.pane.sync(chat, true);
    assert.strictEqual(env.$('.artifact-count').textContent, 'v1/2');
    // The open artifact's own answer streams on: head follows, body waits.
    env.$('.artifact-versions button[aria-label="Phiên bản sau"]').click();
    assert.ok(env.$('.artifact-body').textContent.includes('hai'));
    const last = chat.messages.at(-1);
    last.content = fence('html', html('Kế hoạch', 'hai ba'));
    env.pane.sync(chat, true);
    assert.ok(!env.$('.artifact-body').textContent.includes('hai ba'));
    assert.strictEqual(env.$('.artifact-title small').textContent, 'HTML · 28 dòng');
    env.pane.sync(chat, false);
    assert.ok(env.$('.artifact-body').textContent.includes('hai ba'), 'final code once the answer ends');
    assert.strictEqual(env.$('.artifact-count').textContent, 'v2/2');
  } finally { env.close(); }
});

test('copy and download report through the toast', async () => {
  let saveReply = { ok: false };
  let copied = true;
  const env = paneEnv({ bridge: { save: () => saveReply, copy: () => copied } });
  try {
    const toast = env.$('#toast');
    env.pane.open('mermaid', 'graph TD\nA-->B');
    const [copy, download] = env.$('.artifact-actions').querySelectorAll('button');
    copy.click();
    await tick();
    assert.deepStrictEqual([toast.textContent, toast.classList.contains('show'), toast.classList.contains('learned')], ['Đã sao chép', true, false]);
    copied = false;
    copy.click();
    await tick();
    assert.strictEqual(toast.textContent, 'Không sao chép được');

    toast.textContent = '';
    download.click();
    await tick();
    assert.deepStrictEqual(env.calls.slice(-2), [
      ['create', { format: 'mmd', content: 'graph TD\nA-->B', filename: 'Mermaid' }],
      ['save', { id: '00112233aabbccdd', name: 'Mermaid.mmd' }],
    ]);
    assert.strictEqual(toast.textContent, '', 'a cancelled dialog shows nothing');
    saveReply = { ok: true, path: '/home/u/Mermaid.mmd' };
    download.click();
    await tick();
    assert.strictEqual(toast.textContent, 'Đã lưu tệp');
    saveReply = Promise.reject("Error invoking remote method 'files_save': Error: " + 'Tệp không còn trên máy này. '.repeat(10));
    saveReply.catch(() => {});
    download.click();
    await tick();
    assert.strictEqual(toast.textContent, ('Tệp không còn trên máy này. '.repeat(10)).slice(0, 160));
    const formats = [['html', '<p/>', 'html'], ['svg', '<svg/>', 'svg'], ['markdown', '# Đề', 'md']];
    for (const [lang, code, format] of formats) {
      env.pane.open(lang, code);
      env.$('.artifact-actions button[aria-label="Tải xuống"]').click();
      await tick();
      assert.strictEqual(env.calls.filter(([c]) => c === 'create').at(-1)[1].format, format);
    }
    assert.strictEqual(env.calls.filter(([c]) => c === 'create').at(-1)[1].filename, 'Đề');
  } finally { env.close(); }
});

test('file cards: name, kind and size; open only when openable; save reports', async () => {
  let fail = null;
  const env = paneEnv({ bridge: { open: () => (fail ? Promise.reject(fail) : { ok: true }) } });
  try {
    const sizes = [[0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [50000000, '47.7 MB']];
    for (const [n, want] of sizes) assert.strictEqual(env.pane.fileSize(n), want, String(n));
    const docx = env.pane.fileCard({ id: 'aabbccddeeff0011', name: 'Báo cáo.docx', size: 12800, format: 'docx', openable: true });
    assert.strictEqual(docx.className, 'file-card');
    assert.ok(docx.firstChild.matches('svg.icon'));
    assert.deepStrictEqual([docx.querySelector('.file-info b').textContent, docx.querySelector('.file-info small').textContent], ['Báo cáo.docx', 'DOCX · 13 KB']);
    assert.strictEqual(docx.querySelector('.file-info b').title, 'Báo cáo.docx', 'the whole name in the tooltip');
    const buttons = [...docx.querySelectorAll('.file-actions button')];
    assert.deepStrictEqual(buttons.map((b) => [b.textContent, b.className, b.type]), [['Mở', '', 'button'], ['Tải xuống', 'allow', 'button']]);
    const page = env.pane.fileCard({ id: 'aabbccddeeff0011', name: 'trang', size: 10, format: 'html', openable: false });
    assert.deepStrictEqual([...page.querySelectorAll('button')].map((b) => b.textContent), ['Tải xuống']);
    assert.strictEqual(page.querySelector('small').textContent, 'TRANG · 10 B');

    env.host.appendChild(docx);
    const toast = env.$('#toast');
    buttons[0].click();
    await tick();
    assert.deepStrictEqual(env.calls.at(-1), ['open', { id: 'aabbccddeeff0011', name: 'Báo cáo.docx' }]);
    assert.strictEqual(toast.textContent, '');
    fail = "Error invoking remote method 'files_open': Tệp không còn trên máy này.";
    buttons[0].click();
    await tick();
    assert.strictEqual(toast.textContent, 'Tệp không còn trên máy này.');
    buttons[1].click();
    await tick();
    assert.deepStrictEqual(env.calls.at(-1), ['save', { id: 'aabbccddeeff0011', name: 'Báo cáo.docx' }]);
    assert.strictEqual(toast.textContent, 'Đã lưu tệp');
  } finally { env.close(); }
});
