'use strict';
// MCP servers in the real window: a stdio server-everything added through
// the command channel connects and announces its tools with "mcp:changed";
// the wipe clears it; closing the window leaves no server process behind.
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

// Live processes whose command line holds `marker`.
function processesWith(marker) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2)[0];
      if (cmd.includes(marker) && state !== 'Z') found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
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
  assert.equal(processesWith(marker).length, 1);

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

test('closing the window stops every server process', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  const marker = `--orvix-e2e-exit-${process.pid}-${Date.now()}`;
  await watchChanges(driver);
  assert.equal((await h.invoke(driver, 'mcp_upsert', { server: server('mcp-exit', marker) })).ok, true);
  await h.waitFor(async () => {
    const views = await lastChange(driver);
    return views && views[0] && views[0].status === 'ready';
  }, { message: 'status ready' });
  assert.equal(processesWith(marker).length, 1);

  const [id] = await h.waitFor(() => (h.orvixWindows().length ? h.orvixWindows() : null), { message: 'window' });
  h.closeWindow(id);
  await h.waitFor(() => h.orvixWindows().length === 0, { message: 'window gone' });
  await h.waitFor(() => processesWith(marker).length === 0, { timeout: 3000, message: 'no server left' });
});
