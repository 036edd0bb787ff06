'use strict';
// The shell in the real window: identity, window, asset origin, CSP, command
// channel, storage persistence, close path, single instance, no display.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const http = require('node:http');
const h = require('./support/harness');

test('window, page origin and commands', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;

  await t.test('one window titled Orvix, 1100x760, at least 760x520', async () => {
    const ids = await h.waitFor(() => (h.orvixWindows().length ? h.orvixWindows() : null), { message: 'window' });
    assert.equal(ids.length, 1);
    assert.equal(h.xdotool(['getwindowname', ids[0]]), 'Orvix');
    assert.equal(await driver.getTitle(), 'Orvix');
    const g = h.windowGeometry(ids[0]);
    assert.deepEqual([g.width, g.height], [1100, 760]);
    // Without a window manager the server takes the smaller size first and
    // the window then asks for its minimum again.
    h.xdotool(['windowsize', '--sync', ids[0], '300', '200']);
    const small = await h.waitFor(() => {
      const s = h.windowGeometry(ids[0]);
      return s.width !== 1100 && s.width >= 760 && s.height >= 520 ? s : null;
    }, { timeout: 3000 }).catch(() => h.windowGeometry(ids[0]));
    assert.ok(small.width >= 760 && small.height >= 520, `shrunk to ${small.width}x${small.height}`);
    h.xdotool(['windowsize', '--sync', ids[0], '1100', '760']);
  });

  await t.test('the page is served from orvix://app', async () => {
    assert.equal(await driver.executeScript('return location.origin'), 'orvix://app');
    assert.equal(await driver.executeScript('return location.href'), 'orvix://app/index.html');
    assert.equal(await driver.executeScript('return window.isSecureContext'), true);
  });

  await t.test('the shell script object offers invoke and listen only', async () => {
    const keys = await driver.executeScript('return Object.keys(window.__ORVIX_SHELL__).sort()');
    assert.deepEqual(keys, ['invoke', 'listen']);
  });

  await t.test('commands answer values and bare error texts', async () => {
    assert.deepEqual(await h.invoke(driver, 'app_info', {}), { ok: true, value: { platform: 'linux', version: '1.4.0' } });
    const unknown = await h.invoke(driver, 'App_info', {});
    assert.deepEqual(unknown, { ok: false, error: 'Command App_info not found', type: 'string' });
    const bad = await h.invoke(driver, 'files_write', { name: 'a', bytes: [256] });
    assert.equal(bad.type, 'string');
    assert.equal(bad.error, 'invalid args `bytes` for command `files_write`: invalid value: integer `256`, expected u8');
    const origins = await h.invoke(driver, 'net_origins', { urls: ['https://api.example.com/v1', 'ftp://x'] });
    assert.deepEqual(origins, { ok: true, value: { ok: false, rejected: ['ftp://x'] } });
    assert.deepEqual(await h.invoke(driver, 'mcp_list', {}), { ok: true, value: [] });
  });

  await t.test('a fast stream reaches the page whole, in order, before its reply', async () => {
    // ~1.2 MB of events written as fast as the socket takes them: many
    // batches of events in the page, with a command answered in between.
    const pieces = Array.from({ length: 8000 }, (_, i) => `<${i}:ệ>`);
    const server = http.createServer(async (req, res) => {
      res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
      for (let i = 0; i < pieces.length; i++) {
        if (!res.write(pieces[i])) await new Promise((r) => res.once('drain', r));
        if (i % 200 === 0) await new Promise((r) => setImmediate(r));
      }
      res.end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    t.after(() => server.close());
    const url = `http://127.0.0.1:${server.address().port}/`;
    assert.deepEqual(await h.invoke(driver, 'net_origins', { urls: [url] }), { ok: true, value: { ok: true, rejected: [] } });
    const r = await driver.executeAsyncScript(function (url, done) {
      const shell = window.__ORVIX_SHELL__;
      const id = 'order-' + Date.now();
      const seen = { text: '', ended: false, afterEnd: 0, status: 0, info: null, asked: false, infoBeforeEnd: false };
      shell.listen('net:event', (e) => {
        if (e.id !== id) return;
        if (seen.ended) seen.afterEnd++;
        if (typeof e.text === 'string') {
          seen.text += e.text;
          if (!seen.asked) {
            seen.asked = true;
            shell.invoke('app_info', {}).then((v) => { seen.info = v; seen.infoBeforeEnd = !seen.ended; });
          }
        } else if (e.end) seen.ended = true;
        else if (e.status) seen.status = e.status;
      });
      shell.invoke('net_stream', { request: { id, url, method: 'GET', headers: {}, body: '' } }).then((reply) => {
        done({ reply, endedFirst: seen.ended, text: seen.text, afterEnd: seen.afterEnd, status: seen.status, info: seen.info, infoBeforeEnd: seen.infoBeforeEnd });
      }, (err) => done({ err: String(err) }));
    }, url);
    assert.equal(r.err, undefined);
    assert.equal(r.status, 200, JSON.stringify(r.reply));
    assert.equal(r.endedFirst, true, 'the end event comes before the reply');
    assert.equal(r.afterEnd, 0);
    assert.equal(r.text, pieces.join(''));
    assert.deepEqual(r.info, { platform: 'linux', version: '1.4.0' });
    assert.equal(r.infoBeforeEnd, true, 'a command is answered while the stream runs');
  });

  await t.test('app_copy writes the clipboard up to 5,000,000 bytes', async () => {
    const big = await driver.executeAsyncScript(function (done) {
      window.__ORVIX_SHELL__.invoke('app_copy', { text: 'x'.repeat(5000000) }).then(done, done);
    });
    assert.equal(big, true);
    const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { maxBuffer: 10e6 }).toString();
    assert.equal(clip.length, 5000000);
    const over = await driver.executeAsyncScript(function (done) {
      window.__ORVIX_SHELL__.invoke('app_copy', { text: 'y'.repeat(5000001) }).then(done, done);
    });
    assert.equal(over, false);
    const copied = await h.invoke(driver, 'app_copy', { text: 'Xin chào — tiếng Việt' });
    assert.equal(copied.value, true);
    assert.equal(execFileSync('xclip', ['-o', '-selection', 'clipboard']).toString(), 'Xin chào — tiếng Việt');
  });

  await t.test('CSP blocks inline script, eval and fetch', async () => {
    const r = await driver.executeAsyncScript(function (done) {
      const out = {};
      try { out.evalResult = String(eval('1 + 1')); } catch (e) { out.evalResult = e.name; }
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      out.inline = window.__inlineRan;
      fetch('orvix://app/index.html').then(() => { out.fetch = 'allowed'; done(out); }, () => { out.fetch = 'blocked'; done(out); });
    });
    assert.deepEqual(r, { evalResult: 'EvalError', inline: false, fetch: 'blocked' });
  });

  await t.test('messages from other frames are refused', async () => {
    const r = await driver.executeAsyncScript(function (done) {
      const f = document.createElement('iframe');
      f.srcdoc = '<p>child</p>';
      f.onload = () => {
        const w = f.contentWindow;
        const hasShell = typeof w.__ORVIX_SHELL__;
        w.webkit.messageHandlers.orvix.postMessage(JSON.stringify({ c: 'app_info', a: {} })).then(
          (reply) => { f.remove(); done({ hasShell, reply }); },
          (e) => { f.remove(); done({ hasShell, error: String(e) }); });
      };
      document.body.appendChild(f);
    });
    assert.equal(r.hasShell, 'undefined');
    assert.equal(r.reply, JSON.stringify({ err: 'Không được phép.' }));
  });

  await t.test('a path that names no asset serves the page', async () => {
    await driver.get('orvix://app/settings');
    assert.equal(await driver.executeScript('return location.href'), 'orvix://app/settings');
    assert.equal(await driver.executeScript('return typeof window.__ORVIX_SHELL__'), 'object');
    await driver.get('orvix://app/index.html');
  });

  await t.test('the page never navigates away from orvix://app', async () => {
    await driver.executeScript("location.href = 'https://example.invalid/'");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await driver.executeScript('return location.origin'), 'orvix://app');
  });
});

test('storage persists across a restart and the close path flushes', async (t) => {
  const home = h.makeHome();
  const first = await h.startApp({ home });
  const { driver } = first;
  const written = await driver.executeAsyncScript(function (done) {
    localStorage.setItem('orvix.test', 'còn đây');
    const req = indexedDB.open('persist-check', 1);
    req.onupgradeneeded = () => req.result.createObjectStore('s');
    req.onsuccess = async () => {
      const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
      const iv = new Uint8Array(12);
      const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode('bí mật'));
      const raw = await crypto.subtle.exportKey('raw', key);
      const tx = req.result.transaction('s', 'readwrite');
      tx.objectStore('s').put({ raw, sealed }, 'k');
      tx.oncomplete = () => done(true);
      tx.onerror = () => done(String(tx.error));
    };
    req.onerror = () => done(String(req.error));
  });
  assert.equal(written, true);
  // The flush callback waits 300 ms, then writes: the close path must wait for it.
  await driver.executeScript(function () {
    window.__ORVIX_SHELL__.listen('app:flush', () => new Promise((resolve) => setTimeout(() => {
      localStorage.setItem('orvix.flushed', 'yes');
      resolve();
    }, 300)));
  });
  const [id] = await h.waitFor(() => (h.orvixWindows().length ? h.orvixWindows() : null));
  h.closeWindow(id);
  await h.waitFor(() => h.orvixWindows().length === 0, { message: 'window gone' });
  await first.quit();

  const second = await h.startApp({ home });
  t.after(() => second.quit());
  const r = await second.driver.executeAsyncScript(function (done) {
    const out = { ls: localStorage.getItem('orvix.test'), flushed: localStorage.getItem('orvix.flushed') };
    const req = indexedDB.open('persist-check', 1);
    req.onsuccess = () => {
      const g = req.result.transaction('s').objectStore('s').get('k');
      g.onsuccess = async () => {
        const key = await crypto.subtle.importKey('raw', g.result.raw, 'AES-GCM', false, ['decrypt']);
        const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, key, g.result.sealed);
        out.idb = new TextDecoder().decode(plain);
        done(out);
      };
    };
    req.onerror = () => done(out);
  });
  assert.deepEqual(r, { ls: 'còn đây', flushed: 'yes', idb: 'bí mật' });
});

test('a second launch presents the first window', async (t) => {
  const home = h.makeHome();
  const env = h.appEnv(home);
  const first = spawn(h.BINARY, [], { env, stdio: 'ignore' });
  t.after(() => first.kill('SIGKILL'));
  // Its own window: not one that an earlier test's app has still on the display.
  await h.waitFor(() => h.windowsOf(first.pid).length === 1, { message: 'first window' });
  const second = spawn(h.BINARY, [], { env, stdio: 'ignore' });
  const code = await new Promise((r) => second.once('exit', r));
  assert.equal(code, 0);
  assert.equal(first.exitCode, null);
  assert.equal(h.orvixWindows().length, 1);
});

test('without a display the process exits 101 with a Vietnamese sentence', async () => {
  const env = h.appEnv(h.makeHome());
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(h.BINARY, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((r) => child.once('exit', r));
  assert.equal(code, 101);
  assert.match(err, /Không thể chạy Orvix/);
});
