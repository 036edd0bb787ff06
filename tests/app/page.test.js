'use strict';
// Static checks of the page: the skeleton every script binds to, the policy
// rules on markup, the script order, the font faces and the assets.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { Window } = require('happy-dom');
const { loadScripts, APP } = require('./support/load.js');

const NM = path.join(__dirname, '..', '..', 'node_modules');
const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');

function parse() {
  const win = new Window({ url: 'orvix://app/index.html' });
  win.document.write(html);
  return win;
}

const SCRIPTS = require('../support/script-order.js');

// Every id that the scripts of the interface look up.
const BOUND_IDS = `about-version acc-groups acc-model acc-no-usage acc-plan acc-remaining acc-stats
  acc-today-detail acc-today acc-total-detail acc-total accent-seg app assistant-cancel assistant-chip
  assistant-desc assistant-dialog assistant-form assistant-icon assistant-name assistant-new
  assistant-prompt attach-button auth-form auth-key auth-note auth-presets auth-reveal auth-view
  avatar-text backup-input balance-plan balance-value bulk-clear bulk-delete changelog-body
  changelog-dialog changelog-open changelog-title chat-form chat-input chat-menu chat-messages
  chat-scroll chat-search chat-settings-dialog chat-settings-form chat-title chat-view chats-new
  chats-view assistants-view projects-view project-view code-view tools-view settings-view
  clear-history code-form code-input code-model-button code-model-label code-model-menu confirm-cancel
  confirm-dialog confirm-form confirm-ok confirm-text confirm-title connection-dot data-count diag-copy
  export-all fatal-diag fatal-quit fatal-retry fatal-text fatal-title fatal-view file-input font-seg
  import-backup import-cancel import-dialog import-error import-form import-text learn-toggle
  logout-settings mcp-add mcp-import memory-clear memory-list memory-toggle menu-chat-export
  menu-chat-import menu-chat-settings menu-compare menu-delete menu-export menu-key menu-move
  menu-pin-label menu-pin menu-providers menu-refresh menu-rename model-button model-label model-menu
  move-dialog move-form new-chat-kbd new-chat new-code pinned-list pinned-section project-chip
  prompt-cancel prompt-dialog prompt-form prompt-input prompt-title provider-add provider-cancel
  provider-dialog-title provider-dialog provider-form provider-key provider-list provider-models
  provider-name provider-preset-row provider-presets provider-protocol provider-result provider-test
  provider-url refresh-account scroll-bottom search-kbd sec-data sec-note sec-secrets sendkey-mod
  sendkey-seg server-cancel server-dialog server-form server-transport set-context set-instructions
  set-max set-name set-temp-out set-temp-reset set-temp settings-nav sidebar-open sidebar-toggle
  sr-status suggestions temp-banner temp-chat theme-seg title-button title-toggle title-toggle-label
  title-wrap toast tools-chip tools-count user-button user-menu web-toggle width-seg wipe-all
  conversation-list send-button disclaimer greeting attachments`.split(/\s+/).filter(Boolean);

test('the skeleton holds every bound id, once', () => {
  const win = parse();
  const doc = win.document;
  const missing = BOUND_IDS.filter((id) => !doc.getElementById(id));
  assert.deepStrictEqual(missing, []);
  const seen = new Map();
  for (const el of doc.querySelectorAll('[id]')) seen.set(el.id, (seen.get(el.id) || 0) + 1);
  assert.deepStrictEqual([...seen].filter(([, n]) => n > 1), []);
  win.happyDOM.close();
});

test('no inline script, style or handler anywhere in the page', () => {
  const win = parse();
  const doc = win.document;
  assert.strictEqual(doc.querySelectorAll('style').length, 0);
  assert.strictEqual(doc.querySelectorAll('[style]').length, 0);
  for (const s of doc.querySelectorAll('script')) {
    assert.ok(s.getAttribute('src'), 'inline script');
    assert.strictEqual(s.textContent.trim(), '');
    for (const attr of ['type', 'async', 'defer']) assert.ok(!s.hasAttribute(attr), attr);
  }
  const handlers = [];
  for (const el of doc.querySelectorAll('*')) {
    for (const attr of el.getAttributeNames()) if (/^on/i.test(attr)) handlers.push(el.tagName + ' ' + attr);
  }
  assert.deepStrictEqual(handlers, []);
  assert.doesNotMatch(html, /javascript:/i);
  win.happyDOM.close();
});

test('head: policy, title and the four sheets in order', () => {
  const win = parse();
  const doc = win.document;
  assert.strictEqual(doc.documentElement.getAttribute('lang'), 'vi');
  const csp = doc.querySelector('meta[http-equiv="Content-Security-Policy"]');
  assert.strictEqual(csp.getAttribute('content'),
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'none'; base-uri 'none'; form-action 'none'");
  assert.strictEqual(doc.title, 'Orvix');
  assert.deepStrictEqual([...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
    ['styles.css', 'artifact-pane.css', 'palette.css', 'projects.css']);
  // Only the faces of the first screen are fetched ahead, before the sheets,
  // each one a face of the font rules.
  const links = [...doc.querySelectorAll('link')];
  const preloads = links.filter((l) => l.getAttribute('rel') === 'preload');
  assert.ok(preloads.length > 0 && preloads.length < 12);
  assert.ok(links.indexOf(preloads[preloads.length - 1]) < links.findIndex((l) => l.getAttribute('rel') === 'stylesheet'));
  const css = fs.readFileSync(path.join(APP, 'styles.css'), 'utf8');
  for (const l of preloads) {
    assert.strictEqual(l.getAttribute('as'), 'font');
    assert.ok(l.hasAttribute('crossorigin'), 'fonts load in CORS mode; without it the preload is not used');
    assert.ok(css.includes('src: url(' + l.getAttribute('href') + ") format('woff2')"), l.getAttribute('href'));
  }
  assert.strictEqual(links.length, preloads.length + 4);
  win.happyDOM.close();
});

test('the 29 scripts close the body in load order', () => {
  const win = parse();
  const doc = win.document;
  const scripts = [...doc.body.querySelectorAll('script')];
  assert.deepStrictEqual(scripts.map((s) => s.getAttribute('src')), SCRIPTS);
  const tail = [...doc.body.children].slice(-SCRIPTS.length);
  assert.ok(tail.every((el) => el.tagName === 'SCRIPT'));
  win.happyDOM.close();
});

test('body order, hidden screens and closed menus at load', () => {
  const win = parse();
  const doc = win.document;
  const top = [...doc.body.children].filter((el) => el.tagName !== 'SCRIPT');
  assert.deepStrictEqual(top.map((el) => el.id), ['auth-view', 'fatal-view', 'app', 'toast', 'sr-status',
    'prompt-dialog', 'chat-settings-dialog', 'changelog-dialog', 'move-dialog', 'confirm-dialog',
    'assistant-dialog', 'server-dialog', 'provider-dialog', 'import-dialog']);
  for (const id of ['auth-view', 'fatal-view', 'app', 'pinned-section', 'user-menu', 'tools-count',
    'sidebar-open', 'chat-menu', 'project-chip', 'model-menu', 'code-model-menu', 'title-wrap', 'temp-banner', 'scroll-bottom']) {
    assert.ok(doc.getElementById(id).hidden, id + ' hidden');
  }
  for (const d of doc.querySelectorAll('dialog')) {
    assert.ok(!d.open, d.id);
    const form = d.querySelector('form');
    assert.ok(form, d.id + ' form');
    assert.strictEqual(form.lastElementChild.className, 'dialog-actions', d.id);
  }
  const views = [...doc.querySelectorAll('main.workspace > section.view')].map((s) => s.id);
  assert.deepStrictEqual(views, ['chat-view', 'chats-view', 'assistants-view', 'projects-view', 'project-view',
    'code-view', 'tools-view', 'settings-view']);
  assert.strictEqual(doc.querySelectorAll('.active-view').length, 0);
  assert.ok(doc.getElementById('chat-view').classList.contains('is-empty'));
  const app = doc.getElementById('app');
  assert.deepStrictEqual([...app.children].map((el) => el.tagName + '.' + el.className), ['ASIDE.sidebar', 'MAIN.workspace']);
  win.happyDOM.close();
});

test('texts and attributes the scripts rely on', () => {
  const win = parse();
  const doc = win.document;
  const $ = (s) => doc.querySelector(s);
  const cases = [
    ['#fatal-view', 'role', 'alert'], ['#fatal-view', 'aria-label', 'Lỗi khởi động'],
    ['#auth-view', 'aria-label', 'Đăng nhập bằng API key'], ['#toast', 'role', 'status'],
    ['#sr-status', 'aria-live', 'polite'], ['#user-button', 'aria-haspopup', 'menu'],
    ['#title-button', 'aria-expanded', 'false'], ['#model-button', 'aria-haspopup', 'listbox'],
    ['#code-model-button', 'aria-haspopup', 'listbox'], ['#user-menu', 'role', 'menu'],
    ['#chat-menu', 'role', 'menu'], ['#prompt-form', 'method', 'dialog'], ['#confirm-form', 'method', 'dialog'],
    ['#backup-input', 'accept', 'application/json,.json'], ['.brand-mark', 'src', 'assets/orvix-logo.png'],
    ['#title-toggle', 'role', 'switch'], ['#changelog-open', 'type', 'button'],
  ];
  for (const [sel, attr, value] of cases) assert.strictEqual($(sel).getAttribute(attr), value, sel + ' ' + attr);
  const texts = [
    ['#fatal-title', 'Không mở được dữ liệu'], ['#fatal-quit', 'Thoát'], ['#fatal-diag', 'Sao chép chẩn đoán'],
    ['#fatal-retry', 'Mở lại ứng dụng'], ['#avatar-text', 'I'], ['#balance-value', '—'], ['#balance-plan', 'Đang kết nối'],
    ['#chat-title', 'Cuộc trò chuyện mới'], ['#menu-pin-label', 'Ghim'], ['#confirm-ok', 'Đồng ý'],
    ['#changelog-title', 'Có gì mới'], ['#set-temp-out', 'Mặc định'], ['#sendkey-mod', 'Ctrl'],
    ['#auth-note', 'Key chỉ lưu trên máy này và chỉ gửi tới máy chủ bạn chọn.'],
    ['#new-chat-kbd', ''], ['#search-kbd', ''], ['#about-version', ''],
  ];
  for (const [sel, text] of texts) assert.strictEqual($(sel).textContent.trim(), text, sel);
  assert.deepStrictEqual([...doc.querySelectorAll('.side-item[data-view]')].map((b) => b.dataset.view),
    ['chats', 'assistants', 'projects', 'code', 'tools']);
  assert.deepStrictEqual([...doc.querySelectorAll('#settings-nav [data-tab]')].map((b) => b.dataset.tab),
    ['account', 'connection', 'chat', 'memory', 'appearance', 'data']);
  assert.deepStrictEqual([...doc.querySelectorAll('.pane')].filter((p) => !p.hidden).map((p) => p.dataset.pane), ['account']);
  assert.deepStrictEqual([...doc.querySelectorAll('#accent-seg [data-accent]')].map((b) => b.dataset.accent),
    ['orvix', 'blue', 'green', 'violet', 'rose', 'slate']);
  assert.deepStrictEqual([...doc.querySelectorAll('#chat-menu > *')].map((el) => el.id || el.className),
    ['menu-rename', 'menu-pin', 'menu-export', 'menu-chat-export', 'menu-chat-import', 'menu-chat-settings',
      'menu-compare', 'menu-move', 'menu-sep', 'menu-delete']);
  assert.deepStrictEqual([...doc.querySelectorAll('#suggestions button')].map((b) => b.dataset.prompt), [
    'Giúp tôi viết: ', 'Hãy giải thích cho tôi dễ hiểu: ', 'Giúp tôi viết code: ', 'Cho tôi lời khuyên về: ',
    'Gợi ý cho tôi một ý tưởng thú vị để thử hôm nay']);
  assert.deepStrictEqual([...doc.querySelectorAll('#set-context option')].map((o) => o.value), ['0', '10', '20', '40']);
  win.happyDOM.close();
});

test('icon set: 36 drawings, and every placeholder names one', () => {
  const win = parse();
  loadScripts(['lib/icons.js'], { window: win, self: win, document: win.document });
  const lib = win.OrvixLib;
  const names = `plus user palette lock search chat sparkle code sliders panel star trash volume copy refresh up stop
    clip x check down right left expand updown logout pen download file book coffee bulb plug wrench folder dots`.split(/\s+/);
  assert.strictEqual(names.length, 36);
  for (const name of names) {
    const svg = lib.icon(name);
    assert.strictEqual(svg.getAttribute('viewBox'), '0 0 24 24');
    assert.strictEqual(svg.getAttribute('fill'), name === 'stop' ? 'currentColor' : 'none');
    assert.strictEqual(svg.getAttribute('stroke-width'), name === 'dots' ? '3' : '1.8');
    assert.ok(svg.firstChild.getAttribute('d').length > 4, name);
  }
  assert.strictEqual(lib.icon('nope').firstChild.getAttribute('d'), '');
  const used = [...win.document.querySelectorAll('[data-icon]')].map((el) => el.getAttribute('data-icon'));
  assert.deepStrictEqual(used.filter((n) => !names.includes(n)), []);
  lib.mountIcons();
  assert.strictEqual(win.document.querySelectorAll('[data-icon]').length, 0);
  assert.strictEqual(win.document.querySelectorAll('svg.icon').length, used.length);
  win.happyDOM.close();
});

test('twelve font faces, by weight then range, naming files the build can copy', () => {
  const css = fs.readFileSync(path.join(APP, 'styles.css'), 'utf8');
  const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
  assert.strictEqual(faces.length, 12);
  const expected = [];
  for (const w of [300, 400, 500, 600]) for (const r of ['vietnamese', 'latin-ext', 'latin']) expected.push([w, r]);
  faces.forEach((face, i) => {
    const [w, r] = expected[i];
    assert.match(face, /font-family:\s*'Be Vietnam Pro'/);
    assert.match(face, new RegExp(`font-weight:\\s*${w};`));
    assert.match(face, /font-display:\s*swap/);
    assert.match(face, /font-style:\s*normal/);
    assert.ok(face.includes(`url(assets/fonts/be-vietnam-pro-${w}-${r}.woff2) format('woff2')`), face);
    const src = path.join(NM, '@fontsource', 'be-vietnam-pro', 'files', `be-vietnam-pro-${r}-${w}-normal.woff2`);
    assert.ok(fs.existsSync(src), src);
  });
  assert.ok(css.indexOf('@font-face') < css.indexOf(':root'), 'faces open the sheet');
});

test('assets: the logo pair, the mark and 33 provider monograms', () => {
  const dir = path.join(APP, 'assets');
  const png = fs.readFileSync(path.join(dir, 'orvix-logo.png'));
  assert.strictEqual(png.toString('ascii', 1, 4), 'PNG');
  // The page shows the logo at 36 px at most: it gets the icon's image at
  // 144 px (four device pixels per pixel), not a 6 MB bitmap to decode.
  assert.deepStrictEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [144, 144]);
  assert.strictEqual(png[25], 6, 'RGBA, as the icon');
  const icon = fs.readFileSync(path.join(dir, 'icon.png'));
  assert.deepStrictEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [1254, 1254]);
  const logos = `anthropic azure bedrock claude cline codex cohere cursor deepseek fireworks gemini githubcopilot google
    grok groq huggingface kimi lmstudio meta microsoft minimax mistral nvidia ollama openai openrouter perplexity qwen
    siliconcloud together orvix xai zhipu`.split(/\s+/);
  assert.strictEqual(logos.length, 33);
  assert.deepStrictEqual(fs.readdirSync(path.join(dir, 'providers')).sort(), logos.map((n) => n + '.svg').sort());
  assert.ok(fs.readFileSync(path.join(dir, 'providers', 'orvix.svg')).equals(fs.readFileSync(path.join(dir, 'orvix-mark.svg'))));
  for (const n of logos) {
    const svg = fs.readFileSync(path.join(dir, 'providers', n + '.svg'), 'utf8');
    assert.match(svg, /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 (24 24|64 64)"/);
    assert.doesNotMatch(svg, /<script|href=/i);
  }
});

test('style sheets: theme switches and breakpoints the Parts fix', () => {
  const css = fs.readFileSync(path.join(APP, 'styles.css'), 'utf8');
  for (const needle of ['[hidden] { display: none !important; }', '.dark {', '.dark.acc-green { --accent: #5fc287; --accent-hover: #7ad19b; --accent-soft: #233a2c; }',
    '.fs-sm { --fs: 14px; }', '.fs-lg { --fs: 17px; }', '@media (max-width: 960px)', ':root { --sidebar: 240px; }',
    '@media (prefers-reduced-motion: reduce)', '.overlay .topbar { padding-right: 150px; }', '.sidebar-collapsed .sidebar { display: none; }']) {
    assert.ok(css.includes(needle), needle);
  }
  assert.ok(css.indexOf('.acc-blue {') > css.indexOf('.dark {'), 'accents follow the dark theme');
  assert.doesNotMatch(css, /prefers-color-scheme/);
  for (const kf of ['rise', 'pop', 'dialog-in', 'lift', 'fade', 'blink', 'pulse', 'spin']) assert.match(css, new RegExp(`@keyframes ${kf} `));
});
