'use strict';
// The bridge over the shell's script object. The shell object is stood in
// by a recorder here (the real one only exists inside the native window);
// it behaves as the shell does: invoke answers a promise, listen registers
// the handler at once and answers a promise of the unlisten function.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');
const { tick } = require('./support/wait');

function fakeShell(answer = () => null) {
  const calls = [];
  const handlers = new Map();
  const shell = {
    invoke(cmd, args) {
      // Arguments travel as JSON, as over the real channel.
      calls.push(args === undefined ? [cmd] : [cmd, JSON.parse(JSON.stringify(args))]);
      try {
        const out = answer(cmd, args);
        return out instanceof Promise ? out : Promise.resolve(out);
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
  };
  const emit = (event, payload) => { for (const h of [...(handlers.get(event) || [])]) h(payload); };
  const count = (event) => (handlers.get(event) || new Set()).size;
  return { shell, calls, emit, count };
}

function load(shell, extra = {}) {
  const globals = Object.assign({ setTimeout, clearTimeout, URL, URLSearchParams, Promise }, extra);
  if (shell) globals.__ORVIX_SHELL__ = shell;
  return loadScripts(['bridge.js'], globals);
}

test('without the shell object the bridge defines nothing', () => {
  const ctx = load(null);
  assert.strictEqual(ctx.orvix, undefined);
});

test('members are listed in the specified order', () => {
  const { orvix } = load(fakeShell().shell);
  assert.deepStrictEqual(Object.keys(orvix), ['request', 'stream', 'abort', 'info', 'copy', 'setOrigins', 'secrets',
    'skills', 'log', 'onFlush', 'setTheme', 'diagnostics', 'relaunch', 'wipe', 'mcp', 'files', 'saveText', 'chatIO', 'web']);
  assert.deepStrictEqual(Object.keys(orvix.secrets), ['status', 'get', 'set', 'dataKey']);
  assert.deepStrictEqual(Object.keys(orvix.skills), ['list', 'read', 'write', 'remove']);
  assert.deepStrictEqual(Object.keys(orvix.mcp), ['list', 'upsert', 'remove', 'signOut', 'reconnect', 'parseImport', 'call', 'onChange']);
  assert.deepStrictEqual(Object.keys(orvix.files), ['create', 'save', 'open']);
  assert.deepStrictEqual(Object.keys(orvix.chatIO), ['exportFile', 'importFile']);
  assert.deepStrictEqual(Object.keys(orvix.web), ['search', 'fetch']);
});

test('each member sends its command with exactly the named arguments', async () => {
  const f = fakeShell((cmd) => ({ cmd }));
  const { orvix } = load(f.shell);
  const req = { id: 'r1', url: 'https://x.example/v1' };
  const table = [
    [() => orvix.request(req), ['net_request', { request: req }]],
    [() => orvix.info(), ['app_info']],
    [() => orvix.copy('hi'), ['app_copy', { text: 'hi' }]],
    [() => orvix.setOrigins(['https://a.example']), ['net_origins', { urls: ['https://a.example'] }]],
    [() => orvix.secrets.status(), ['secrets_status']],
    [() => orvix.secrets.get('key:p1'), ['secrets_get', { name: 'key:p1' }]],
    [() => orvix.secrets.set('key:p1', ''), ['secrets_set', { name: 'key:p1', value: '' }]],
    [() => orvix.secrets.dataKey(), ['secrets_data_key']],
    [() => orvix.skills.list(), ['skills_list']],
    [() => orvix.skills.read('a'), ['skills_read', { name: 'a' }]],
    [() => orvix.skills.write({ name: 'a', description: 'b', body: 'c' }), ['skills_write', { skill: { name: 'a', description: 'b', body: 'c' } }]],
    [() => orvix.skills.remove('a'), ['skills_delete', { name: 'a' }]],
    [() => orvix.wipe({ providers: ['p'], servers: ['s'], extra: 1 }), ['app_wipe', { providers: ['p'], servers: ['s'] }]],
    [() => orvix.mcp.list(), ['mcp_list']],
    [() => orvix.mcp.upsert({ name: 'n' }), ['mcp_upsert', { server: { name: 'n' } }]],
    [() => orvix.mcp.remove('s1'), ['mcp_remove', { id: 's1' }]],
    [() => orvix.mcp.signOut('s1'), ['mcp_sign_out', { id: 's1' }]],
    [() => orvix.mcp.reconnect('s1'), ['mcp_reconnect', { id: 's1' }]],
    [() => orvix.mcp.parseImport('{}'), ['mcp_parse_import', { text: '{}' }]],
    [() => orvix.mcp.call({ serverId: 's', name: 't' }), ['mcp_call', { request: { serverId: 's', name: 't' } }]],
    [() => orvix.files.save({ id: 'ab', name: 'x.md', other: 1 }), ['files_save', { id: 'ab', name: 'x.md' }]],
    [() => orvix.files.open({ id: 'ab', name: 'x.md', other: 1 }), ['files_open', { id: 'ab', name: 'x.md' }]],
    [() => orvix.saveText({ name: 'a.txt', text: 't', other: 1 }), ['files_save_text', { name: 'a.txt', text: 't' }]],
  ];
  for (const [call, expected] of table) {
    f.calls.length = 0;
    const reply = await call();
    assert.deepStrictEqual(f.calls, [expected]);
    assert.deepStrictEqual(JSON.parse(JSON.stringify(reply)), { cmd: expected[0] });
  }
});

test('a failing command rejects with the bare error text', async () => {
  const { orvix } = load(fakeShell(() => Promise.reject('KEY_LOCKED')).shell);
  await assert.rejects(orvix.secrets.dataKey(), (err) => err === 'KEY_LOCKED');
  await assert.rejects(orvix.request({ url: 'x' }), (err) => err === 'KEY_LOCKED');
});

test('abort answers nothing at once and never reports', async () => {
  const f = fakeShell(() => Promise.reject('boom'));
  const { orvix } = load(f.shell);
  assert.strictEqual(orvix.abort('r1'), undefined);
  assert.deepStrictEqual(f.calls, [['net_abort', { id: 'r1' }]]);
  await tick();
});

test('diagnostics: product, version, shell and platform; no trailing break without a platform', async () => {
  let reply = { version: '1.4.0', platform: 'linux' };
  const { orvix } = load(fakeShell(() => reply).shell);
  assert.strictEqual(await orvix.diagnostics(), 'Orvix 1.4.0 (WebKitGTK)\nlinux');
  reply = { version: '1.4.0' };
  assert.strictEqual(await orvix.diagnostics(), 'Orvix 1.4.0 (WebKitGTK)');
});

test('log, setTheme and onFlush touch no command; onFlush answers the close path', async () => {
  const f = fakeShell();
  const { orvix } = load(f.shell);
  assert.strictEqual(orvix.log('error', 'x'), undefined);
  assert.strictEqual(orvix.setTheme('dark', true), undefined);
  let flushed = 0;
  orvix.onFlush(() => { flushed += 1; return Promise.resolve(); });
  assert.strictEqual(f.count('app:flush'), 1);
  f.emit('app:flush');
  assert.strictEqual(flushed, 1);
  assert.deepStrictEqual(f.calls, []);
});

test('relaunch resolves before the reload happens', async () => {
  const reloads = [];
  const location = { reload: () => reloads.push(1) };
  const { orvix } = load(fakeShell().shell, { location });
  const p = orvix.relaunch();
  assert.ok(p instanceof Promise || typeof p.then === 'function');
  assert.strictEqual(reloads.length, 1);
  assert.strictEqual(await p, undefined);
});

test('mcp.onChange: each subscription gets every payload', () => {
  const f = fakeShell();
  const { orvix } = load(f.shell);
  const a = [];
  const b = [];
  assert.strictEqual(orvix.mcp.onChange((s) => a.push(s)), undefined);
  orvix.mcp.onChange((s) => b.push(s));
  f.emit('mcp:changed', [{ id: 's1', status: 'ready' }]);
  assert.deepStrictEqual(a, [[{ id: 's1', status: 'ready' }]]);
  assert.deepStrictEqual(b, a);
});

test('chatIO.exportFile answers whether the save went through', async () => {
  let reply = { ok: true, path: '/tmp/a.json' };
  const f = fakeShell(() => reply);
  const { orvix } = load(f.shell);
  assert.strictEqual(await orvix.chatIO.exportFile({ name: 'a.json', content: '{}', x: 1 }), true);
  assert.deepStrictEqual(f.calls, [['files_save_text', { name: 'a.json', text: '{}' }]]);
  reply = { ok: false };
  assert.strictEqual(await orvix.chatIO.exportFile({ name: 'a.json', content: '{}' }), false);
});

test.describe('stream', () => {
  function streamShell() {
    let resolveReply;
    let rejectReply;
    const f = fakeShell((cmd) => (cmd === 'net_stream'
      ? new Promise((res, rej) => { resolveReply = res; rejectReply = rej; }) : null));
    return { f, reply: (v) => resolveReply(v), fail: (e) => rejectReply(e) };
  }

  test('subscribes before the command is sent, and keeps only its own events', async () => {
    const s = streamShell();
    const { orvix } = load(s.f.shell);
    const seen = [];
    const done = orvix.stream({ id: 'a', url: 'u' }, (e) => seen.push(e));
    assert.strictEqual(s.f.count('net:event'), 1);
    assert.deepStrictEqual(s.f.calls, [['net_stream', { request: { id: 'a', url: 'u' } }]]);
    s.f.emit('net:event', { id: 'a', status: 200 });
    s.f.emit('net:event', { id: 'b', text: 'other' });
    s.f.emit('net:event', { id: 'a', text: 'xin' });
    s.f.emit('net:event', { id: 'a', end: true });
    s.reply({ ok: true });
    assert.deepStrictEqual(await done, { ok: true });
    assert.deepStrictEqual(JSON.parse(JSON.stringify(seen)), [{ id: 'a', status: 200 }, { id: 'a', text: 'xin' }]);
    await tick();
    assert.strictEqual(s.f.count('net:event'), 0);
  });

  test('reply first, end later: settles when the end arrives', async () => {
    const s = streamShell();
    const { orvix } = load(s.f.shell);
    let settled = false;
    const done = orvix.stream({ id: 'a' }, () => {}).then((v) => { settled = true; return v; });
    s.reply({ ok: false, aborted: true, error: 'Đã hủy.' });
    await tick();
    assert.strictEqual(settled, false);
    s.f.emit('net:event', { id: 'a', end: true });
    assert.deepStrictEqual(await done, { ok: false, aborted: true, error: 'Đã hủy.' });
  });

  test('no end event: settles 3000 ms after the reply', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const s = streamShell();
    const { orvix } = load(s.f.shell, { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout });
    let settled = false;
    const done = orvix.stream({ url: 'u' }, () => {}).then((v) => { settled = true; return v; });
    s.f.emit('net:event', { id: '', end: true });
    s.reply({ ok: true });
    await Promise.resolve();
    await Promise.resolve();
    t.mock.timers.tick(2999);
    await Promise.resolve();
    assert.strictEqual(settled, false);
    t.mock.timers.tick(1);
    assert.deepStrictEqual(await done, { ok: true });
  });

  test('a failing command rejects at once with its text and unsubscribes', async () => {
    const s = streamShell();
    const { orvix } = load(s.f.shell);
    const done = orvix.stream({ id: 'a' }, () => {});
    s.fail('missing field `url`');
    await assert.rejects(done, (e) => e === 'missing field `url`');
    await tick();
    assert.strictEqual(s.f.count('net:event'), 0);
  });
});
