'use strict';
// Stored files and save dialogs in the real window: the GTK save dialog driven
// with xdotool, and opening a stored file through GIO's default application.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./support/harness');

const DATA = '.local/share/app.orvix.desktop';

// A fresh HOME whose Downloads folder is named in user-dirs.dirs and whose
// default application for plain text is a small script that records its arguments.
function makeHome() {
  const home = h.makeHome();
  fs.mkdirSync(path.join(home, 'Downloads'));
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  h.plainTextOpener(home, 'for a in "$@"; do printf \'%s\\n\' "$a"; done > "$HOME/opened.txt"\n');
  return home;
}

const modeOf = (p) => fs.statSync(p).mode & 0o777;

// The text selected on the display (a focused entry's, after Ctrl+A).
function selection() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'primary'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (_) {
    return '';
  }
}

test('stored files and save dialogs', async (t) => {
  const home = makeHome();
  const downloads = path.join(home, 'Downloads');
  const app = await h.startApp({ home });
  t.after(() => app.quit());
  const { driver } = app;
  const main = (await h.waitFor(() => (h.orvixWindows().length === 1 ? h.orvixWindows() : null), { message: 'window' }))[0];

  // Starts a command without waiting for it; `result` polls its reply.
  let calls = 0;
  async function begin(cmd, args) {
    const key = `c${++calls}`;
    await driver.executeScript(function (k, c, a) {
      window.__fileCalls = window.__fileCalls || {};
      window.__ORVIX_SHELL__.invoke(c, a).then(
        (value) => { window.__fileCalls[k] = { ok: true, value }; },
        (error) => { window.__fileCalls[k] = { ok: false, error }; },
      );
    }, key, cmd, args);
    return key;
  }
  const peek = (key) => driver.executeScript('return (window.__fileCalls || {})[arguments[0]] || null', key);
  const result = (key) => h.waitFor(() => peek(key), { message: `reply of ${key}` });
  // The save dialog: the one Orvix window that is not the main one.
  const dialog = () => h.waitFor(() => h.orvixWindows().find((id) => id !== main), { message: 'save dialog' });
  const dialogGone = () => h.waitFor(() => !h.orvixWindows().some((id) => id !== main), { message: 'dialog closed' });

  await t.test('files_write stores privately under files/<id>/', async () => {
    const hostile = await h.invoke(driver, 'files_write', { name: '../../.bashrc', bytes: [104, 105] });
    assert.equal(hostile.ok, true, hostile.error);
    const { id, name } = hostile.value;
    assert.match(id, /^[0-9a-f]{16}$/);
    assert.deepEqual(hostile.value, { id, name: '_.._.bashrc', size: 2, format: 'bashrc', openable: false });
    const files = path.join(home, DATA, 'files');
    assert.equal(fs.readFileSync(path.join(files, id, name), 'utf8'), 'hi');
    assert.equal(modeOf(files), 0o700);
    assert.equal(modeOf(path.join(files, id)), 0o700);
    assert.equal(modeOf(path.join(files, id, name)), 0o600);
    assert.equal(fs.existsSync(path.join(home, '.bashrc')), false);
  });

  await t.test('files_save_text: typed name in the GTK dialog, other commands answer meanwhile', async () => {
    const text = 'Xin chào 😀\n'.repeat(1000);
    const key = await begin('files_save_text', { name: 'Cuộc trò chuyện.md', text });
    const w = await dialog();

    // The dialog stays open: other commands still answer.
    assert.deepEqual(await h.invoke(driver, 'app_info', {}), { ok: true, value: { platform: 'linux', version: '1.4.0' } });
    assert.deepEqual(await h.invoke(driver, 'net_origins', { urls: ['https://api.example.com'] }),
      { ok: true, value: { ok: true, rejected: [] } });
    assert.equal(await peek(key), null);
    assert.ok(h.orvixWindows().includes(w));

    // Typed keys outside the keymap ("ế") go through a keymap change that a
    // busy toolkit may read too late; the name comes in by paste instead, and
    // the dialog is confirmed once its entry holds the whole name.
    assert.deepEqual(await h.invoke(driver, 'app_copy', { text: 'name-tiếng.txt' }), { ok: true, value: true });
    h.xdotool(['windowfocus', '--sync', w]);
    h.xdotool(['key', 'ctrl+a', 'ctrl+v']);
    await h.waitFor(() => {
      h.xdotool(['key', 'ctrl+a']);
      return selection() === 'name-tiếng.txt';
    }, { message: 'the name in the entry' });
    h.xdotool(['key', 'Return']);
    const target = path.join(downloads, 'name-tiếng.txt');
    assert.deepEqual(await result(key), { ok: true, value: { ok: true, path: target } });
    assert.equal(fs.readFileSync(target, 'utf8'), text);
    assert.equal(modeOf(target), 0o600);
    await dialogGone();
  });

  await t.test('Escape cancels and writes nothing', async () => {
    const before = fs.readdirSync(downloads).sort();
    const key = await begin('files_save_text', { name: 'bỏ qua.txt', text: 'x' });
    const w = await dialog();
    h.xdotool(['windowfocus', '--sync', w]);
    h.xdotool(['key', 'Escape']);
    assert.deepEqual(await result(key), { ok: true, value: { ok: false } });
    assert.deepEqual(fs.readdirSync(downloads).sort(), before);
    await dialogGone();
  });

  await t.test('an existing file is replaced only once the user confirms', async () => {
    const target = path.join(downloads, 'cũ.txt');
    fs.writeFileSync(target, 'bản cũ');
    const key = await begin('files_save_text', { name: 'cũ.txt', text: 'bản mới' });
    const w = await dialog();
    const visible = () => h.xdotool(['search', '--onlyvisible', '--name', '.*']).split('\n');
    const before = new Set(visible());
    h.xdotool(['windowfocus', '--sync', w]);
    h.xdotool(['key', 'Return']);
    const confirm = await h.waitFor(() => visible().find((id) => !before.has(id)), { message: 'replace question' });
    h.xdotool(['windowfocus', '--sync', confirm]);
    h.xdotool(['key', 'Escape']);  // back to the file chooser, nothing written
    await h.waitFor(() => !visible().includes(confirm), { message: 'question closed' });
    assert.equal(await peek(key), null);
    assert.equal(fs.readFileSync(target, 'utf8'), 'bản cũ');

    h.xdotool(['windowfocus', '--sync', w]);
    h.xdotool(['key', 'Return']);
    const again = await h.waitFor(() => visible().find((id) => !before.has(id)), { message: 'replace question' });
    h.xdotool(['windowfocus', '--sync', again]);
    h.xdotool(['key', 'alt+r']);  // "Replace"
    assert.deepEqual(await result(key), { ok: true, value: { ok: true, path: target } });
    assert.equal(fs.readFileSync(target, 'utf8'), 'bản mới');
    await dialogGone();
  });

  await t.test('files_save copies the stored file under its own name', async () => {
    const bytes = Array.from({ length: 4096 }, (_, i) => (i * 37) % 256);
    const stored = await h.invoke(driver, 'files_write', { name: 'Bảng số liệu.XLSX', bytes });
    assert.equal(stored.ok, true, stored.error);
    const key = await begin('files_save', { id: stored.value.id, name: stored.value.name });
    const w = await dialog();
    h.xdotool(['windowfocus', '--sync', w]);
    h.xdotool(['key', 'Return']);  // the proposed name, in Downloads
    const target = path.join(downloads, 'Bảng số liệu.xlsx');
    assert.deepEqual(await result(key), { ok: true, value: { ok: true, path: target } });
    assert.deepEqual([...fs.readFileSync(target)], bytes);
    await dialogGone();

    const gone = await h.invoke(driver, 'files_save', { id: '0123456789abcdef', name: 'x.docx' });
    assert.deepEqual(gone, { ok: false, error: 'Tệp không còn trên máy này (đã bị xóa hoặc chuyển từ máy khác).', type: 'string' });
  });

  await t.test('files_open starts the default application through GIO, never a shell', async () => {
    const name = 'a $(touch PWNED) `touch PWNED2`; b.txt';
    const stored = await h.invoke(driver, 'files_write', { name, bytes: [120] });
    assert.equal(stored.ok, true, stored.error);
    assert.equal(stored.value.name, name);
    const opened = await h.invoke(driver, 'files_open', { id: stored.value.id, name });
    assert.deepEqual(opened, { ok: true, value: { ok: true } });
    const record = path.join(home, 'opened.txt');
    const args = await h.waitFor(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'), { message: 'opener' });
    assert.equal(args, `${path.join(home, DATA, 'files', stored.value.id, name)}\n`);
    const everywhere = [home, process.cwd(), '/'].flatMap((d) => ['PWNED', 'PWNED2'].map((f) => path.join(d, f)));
    assert.deepEqual(everywhere.filter((p) => fs.existsSync(p)), []);

    const html = await h.invoke(driver, 'files_write', { name: 'trang.html', bytes: [60] });
    assert.deepEqual(await h.invoke(driver, 'files_open', { id: html.value.id, name: 'trang.html' }),
      { ok: false, error: 'Định dạng này chỉ cho phép lưu, không mở trực tiếp.', type: 'string' });
    assert.deepEqual(await h.invoke(driver, 'files_open', { id: '0123456789abcdef', name: 'mất.md' }),
      { ok: false, error: 'Tệp không còn trên máy này.', type: 'string' });
    assert.deepEqual(await h.invoke(driver, 'files_open', { id: '0123456789ABCDEF', name: 'x.md' }),
      { ok: false, error: 'Tệp không hợp lệ.', type: 'string' });

    // No application for its type here: the system's own text follows a Vietnamese sentence.
    const video = await h.invoke(driver, 'files_write', { name: 'clip.mp4', bytes: [0, 0, 0, 24, ...Buffer.from('ftypmp42')] });
    assert.equal(video.ok, true, video.error);
    const none = await h.invoke(driver, 'files_open', { id: video.value.id, name: 'clip.mp4' });
    assert.equal(none.ok, false);
    assert.match(none.error, /^Không mở được tệp \([^()]+\)\. Hãy dùng «Tải xuống»\.$/);
  });
});
