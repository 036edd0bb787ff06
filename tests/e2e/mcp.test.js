'use strict';
// MCP servers in the real window: a stdio server-everything added through
// the command channel connects and announces its tools with "mcp:changed";
// the wipe clears it; closing the window, or killing the app, leaves no
// server process behind, nor anything a server started.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

const PROVIDER = {
  id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: 'https://llm.example.com/v1', protocol: 'openai',
  usage: false, enabled: true, models: ['model-a'], customModels: [], syncedAt: 0,
};
const EVERYTHING = path.join(h.ROOT, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const MISBEHAVE = path.join(h.ROOT, 'tests/support/mcp-misbehave.js');

// Live processes whose command line holds `marker` (each server's keeper
// names the server's arguments too).
function processesWith(marker, { keepers = true } = {}) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2)[0];
      if (!keepers && cmd.startsWith(path.join(h.BUILD, 'orvix-mcp-keeper'))) continue;
      if (cmd.includes(marker) && state !== 'Z') found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
const serversWith = (marker) => processesWith(marker, { keepers: false });

// The daemons that servers of our misbehaving kind started under `marker`:
// node running a script given with -e, with the marker as an argument of its
// own (the short-lived process that starts a daemon has it inside its script).
function daemonsWith(marker) {
  return serversWith(marker).filter((pid) => {
    try {
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      return args[1] === '-e' && args.some((a) => a.startsWith('--mark') && a.includes(marker));
    } catch {
      return false;
    }
  });
}

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// The app's process: the nearest process above `pid` that runs its binary.
function appAbove(pid) {
  for (let p = parentOf(pid); p > 1; p = parentOf(p)) {
    try {
      if (fs.readlinkSync(`/proc/${p}/exe`) === h.BINARY) return p;
    } catch {
      // not ours to read
    }
  }
  return 0;
}

// Ends what a test left behind under its marker, also when it failed.
function killLeftovers(marker) {
  for (const pid of processesWith(marker)) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

// Collects every "mcp:changed" payload in the page.
async function watchChanges(driver) {
  await driver.executeScript(function () {
    window.__mcpChanges = [];
    window.__ORVIX_SHELL__.listen('mcp:changed', (views) => window.__mcpChanges.push(views));
  });
}
const lastChange = (driver) => driver.executeScript('const c = window.__mcpChanges; return c.length ? c[c.length - 1] : null;');

function server(id, marker) {
  return { id, name: 'Mọi thứ', command: 'node', args: [EVERYTHING, 'stdio', marker] };
}

test('a stdio server connects, serves a call and goes with the wipe', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  const marker = `--orvix-e2e-${process.pid}-${Date.now()}`;
  // A provider, so the app (and its sidebar) shows instead of the first-run view.
  await h.seedLocalStorage(driver, { 'orvix.providers': [PROVIDER] });
  await watchChanges(driver);

  const added = await h.invoke(driver, 'mcp_upsert', { server: server('mcp-e2e', marker) });
  assert.equal(added.ok, true, JSON.stringify(added));
  assert.equal(added.value[0].status, 'connecting');

  const ready = await h.waitFor(async () => {
    const views = await lastChange(driver);
    return views && views[0] && views[0].status === 'ready' ? views : null;
  }, { message: 'status ready' });
  const echo = ready[0].tools.find((tool) => tool.name === 'echo');
  assert.equal(echo.key, 'Mo_i_thu___echo');
  assert.equal(ready[0].error, '');
  assert.deepEqual(ready[0].args, [EVERYTHING, 'stdio', marker]);
  assert.equal(serversWith(marker).length, 1);

  const called = await h.invoke(driver, 'mcp_call', { request: { serverId: 'mcp-e2e', name: 'echo', args: { message: 'xin chào' } } });
  assert.deepEqual(called, { ok: true, value: { isError: false, text: 'Echo: xin chào' } });
  // The sidebar counts the ready server.
  await h.waitFor(async () => (await h.readText(driver, '#tools-count')) === '1', { message: 'sidebar count' });
  await h.shoot('mcp-ready');

  const wiped = await h.invoke(driver, 'app_wipe', { providers: [], servers: ['mcp-e2e'] });
  assert.deepEqual(wiped, { ok: true, value: null });
  assert.deepEqual(await lastChange(driver), []);
  assert.deepEqual(await h.invoke(driver, 'mcp_list', {}), { ok: true, value: [] });
  await h.waitFor(() => processesWith(marker).length === 0, { timeout: 3000, message: 'server stopped' });
});

// A server that ignores the end of its input and SIGTERM, and has started a
// daemon in a session of its own that has closed its standard streams.
function stubborn(id, marker) {
  return { id, name: 'Bướng', command: 'node', args: [MISBEHAVE, '--ignore-term', '--daemon=closed', `--mark${marker}`] };
}

// Starts an app with these servers (made with the test's marker) and waits
// until they are ready and the stubborn one's daemon runs.
async function appWith(t, name, servers) {
  const app = await h.startApp();
  t.after(() => app.quit());
  const marker = `--orvix-e2e-${name}-${process.pid}-${Date.now()}`;
  t.after(() => killLeftovers(marker));
  await watchChanges(app.driver);
  for (const make of servers) assert.equal((await h.invoke(app.driver, 'mcp_upsert', { server: make(marker) })).ok, true);
  await h.waitFor(async () => {
    const views = await lastChange(app.driver);
    return views && views.length === servers.length && views.every((v) => v.status === 'ready');
  }, { message: 'status ready' });
  await h.waitFor(() => daemonsWith(marker).length === 1, { message: 'the daemon' });
  return { app, marker };
}

test('closing the window stops every server process', async (t) => {
  const { marker } = await appWith(t, 'exit', [(m) => server('mcp-exit', m), (m) => stubborn('mcp-stubborn', m)]);
  assert.equal(serversWith(marker).length, 3);

  const [id] = await h.waitFor(() => (h.orvixWindows().length ? h.orvixWindows() : null), { message: 'window' });
  h.closeWindow(id);
  await h.waitFor(() => h.orvixWindows().length === 0, { message: 'window gone' });
  await h.waitFor(() => processesWith(marker).length === 0, { timeout: 5000, message: 'no server left' });
});

test('a killed app leaves no server behind, not even one that ignores the end of its input', async (t) => {
  const { marker } = await appWith(t, 'kill', [(m) => stubborn('mcp-stubborn', m)]);
  const [serverPid] = serversWith(marker).filter((pid) => !daemonsWith(marker).includes(pid));
  const appPid = appAbove(serverPid);
  assert.ok(appPid > 0, 'the app above the server');

  process.kill(appPid, 'SIGKILL');
  await h.waitFor(() => processesWith(marker).length === 0, { timeout: 10000, message: 'no server left' });
});
