'use strict';
// The command channel, the relay and the credential store against a hostile
// page script and oversized input, in the real window: the channel token never
// reaches page code, the event hook is out of reach, an oversized secret or
// response body fails with a clear text and bounded memory, the window's
// frame stays on the app's page, and the app answers after each.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const h = require('./support/harness');

const INFO = { ok: true, value: { platform: 'linux', version: '1.4.0' } };

// The app's own process (not WebKit's): the one running our binary with this HOME.
function appPid(home) {
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      if (cmd !== h.BINARY) continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (env.includes(`HOME=${home}`)) return Number(pid);
    } catch (_) { /* gone meanwhile */ }
  }
  return null;
}

// Peak resident memory so far, in bytes.
function peakMemory(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'latin1'));
  return Number(m[1]) * 1024;
}

test('the channel, the relay and the keyring against hostile and oversized input', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  // Boot sets the allowed origins itself; the subtests set theirs after it.
  await h.shown(driver);

  await t.test('page code that hooks serialisation learns nothing it can post', async () => {
    const r = await driver.executeAsyncScript(function (done) {
      const seen = [];
      const collect = (v, depth) => {
        if (typeof v === 'string') seen.push(v);
        else if (v && typeof v === 'object' && depth < 3) {
          for (const k of Object.keys(v)) { seen.push(k); collect(v[k], depth + 1); }
        }
      };
      // Every serialisation the shell could hand to page code.
      Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true,
        value: function () { collect(this, 0); return this; },
      });
      const stringify = JSON.stringify;
      JSON.stringify = function (v) { collect(v, 0); return stringify.apply(this, arguments); };
      const join = Array.prototype.join;
      Array.prototype.join = function () { collect(this, 0); return join.apply(this, arguments); };
      const concat = String.prototype.concat;
      String.prototype.concat = function () { seen.push(String(this)); return concat.apply(this, arguments); };
      const shell = window.__ORVIX_SHELL__;
      const calls = [shell.invoke('app_info', { nested: { a: [1, { b: 2 }] } }), shell.invoke('net_origins', { urls: [] })];
      shell.listen('net:event', () => {});
      Promise.allSettled(calls).then(async (results) => {
        delete Object.prototype.toJSON;
        JSON.stringify = stringify;
        Array.prototype.join = join;
        String.prototype.concat = concat;
        // Whatever was seen, used as a token, opens nothing.
        const post = window.webkit.messageHandlers.orvix.postMessage.bind(window.webkit.messageHandlers.orvix);
        const candidates = seen.filter((s) => s.length >= 16);
        const answers = await Promise.all(candidates.map((s) => post(s + 'c"app_info"\n{}').catch(String)));
        const opened = answers.filter((a) => !/Không được phép/.test(a));
        // No property of the window hands events to the page's listeners.
        const hooks = Object.getOwnPropertyNames(window).filter((n) => {
          try { const v = window[n]; return v && typeof v === 'object' && typeof v.deliver === 'function'; } catch (_) { return false; }
        });
        done({
          results: results.map((x) => x.status),
          tokens: seen.filter((s) => /[0-9a-f]{64}/.test(s)).length,
          opened, hooks, tried: candidates.length,
        });
      });
    });
    assert.deepEqual(r.results, ['fulfilled', 'fulfilled']);
    assert.equal(r.tokens, 0);
    assert.deepEqual(r.opened, []);
    assert.deepEqual(r.hooks, []);
    assert.deepEqual(await h.invoke(driver, 'app_info', {}), INFO);
  });

  await t.test('a 256 MiB body fails with a clear text and little memory', async (tt) => {
    const piece = Buffer.alloc(1 << 20, 'b');
    let closed = false;
    const server = http.createServer(async (req, res) => {
      res.on('close', () => { closed = true; });
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(256 * piece.length) });
      for (let i = 0; i < 256 && !closed; i++) {
        if (!res.write(piece)) {
          await new Promise((r) => {
            const go = () => { res.off('drain', go); res.off('close', go); r(); };
            res.on('drain', go).on('close', go);
          });
        }
      }
      res.end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    tt.after(() => server.close());
    const url = `http://127.0.0.1:${server.address().port}/`;
    assert.deepEqual(await h.invoke(driver, 'net_origins', { urls: [url] }), { ok: true, value: { ok: true, rejected: [] } });
    const pid = appPid(app.home);
    assert.ok(pid, 'the app process');
    const before = peakMemory(pid);
    const r = await h.invoke(driver, 'net_request', { request: { url, method: 'GET' } });
    assert.deepEqual(r, { ok: false, error: 'Phản hồi của máy chủ quá lớn (tối đa 32 MB).', type: 'string' });
    await h.waitFor(() => closed, { message: 'the client to hang up' });
    const grown = peakMemory(pid) - before;  // measured before anything larger ran
    tt.diagnostic(`peak memory grew by ${Math.round(grown / 1048576)} MB`);
    assert.ok(grown < 300 * 1024 * 1024, `grew by ${Math.round(grown / 1048576)} MB`);
    assert.deepEqual(await h.invoke(driver, 'app_info', {}), INFO);
  });

  await t.test('a 100 MB secret is refused and the keyring still answers', async () => {
    const r = await driver.executeAsyncScript(function (done) {
      const shell = window.__ORVIX_SHELL__;
      shell.invoke('secrets_set', { name: 'key:huge', value: 'k'.repeat(100e6) }).then(
        () => done({ ok: true }), (error) => done({ ok: false, error }));
    });
    assert.deepEqual(r, { ok: false, error: 'Giá trị quá lớn để lưu vào kho khóa (tối đa 64 KB).' });
    assert.deepEqual(await h.invoke(driver, 'secrets_set', { name: 'key:after', value: 'sk-sau' }), { ok: true, value: null });
    assert.deepEqual(await h.invoke(driver, 'secrets_get', { name: 'key:after' }), { ok: true, value: 'sk-sau' });
    assert.deepEqual(await h.invoke(driver, 'secrets_get', { name: 'key:huge' }), { ok: true, value: null });
    assert.deepEqual(await h.invoke(driver, 'secrets_set', { name: 'key:after' }), { ok: true, value: null });
    assert.deepEqual(await h.invoke(driver, 'app_info', {}), INFO);
  });

  await t.test('the window stays on the app page; child frames may show blank pages', async () => {
    for (const target of ['about:blank', 'about:srcdoc']) {
      // Marked first, to tell the page that comes back (restored from WebKit's
      // page cache, or loaded again) from one that never left.
      await driver.executeScript(`window.__mark = 1;
        addEventListener('pageshow', (e) => { if (e.persisted) window.__restored = 1; }, { once: true });
        setTimeout(() => { location.href = arguments[0]; }, 0);`, target);
      await h.waitFor(() => driver.executeScript(
        "return location.href === 'orvix://app/index.html' && (window.__restored === 1 || window.__mark === undefined)"),
      { message: `the app page back after ${target}` });
      assert.deepEqual(await h.invoke(driver, 'app_info', {}), INFO);
    }
    const child = await driver.executeAsyncScript(function (done) {
      const f = document.createElement('iframe');
      f.srcdoc = '<p>con</p>';
      f.onload = () => { const href = f.contentWindow.location.href; f.remove(); done(href); };
      document.body.appendChild(f);
    });
    assert.equal(child, 'about:srcdoc');
    assert.equal(await driver.executeScript('return location.href'), 'orvix://app/index.html');
  });
});
