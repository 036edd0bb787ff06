'use strict';
const { fakeShell, credentialStore } = require('./fake-shell');
const wait = require('./wait');
// The real page markup with the real interface scripts, booted into the chat
// view. Only the native side is stood in: the streaming and single relay go
// through the node relay to real loopback peers, the other commands answer
// from a small table. The record store is a recorder so tests can read what
// was saved and when.
const fs = require('node:fs');
const path = require('node:path');
const { webcrypto } = require('node:crypto');
const { Window } = require('happy-dom');
const { loadScripts, pageScripts, APP } = require('./load.js');
const { createRelay } = require('../../support/node-relay.js');

const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
const DATA_KEY = Buffer.alloc(32, 9).toString('base64');
// The record store is stood in by a recorder (below).
const SCRIPTS = pageScripts({ except: ['lib/vault.js'] });

const clone = (v) => JSON.parse(JSON.stringify(v));
const { tick } = wait;

function recordingVault(seed = {}) {
  const collections = new Map(Object.entries(seed.collections || {}).map(([k, v]) => [k, clone(v)]));
  const values = new Map(Object.entries(seed.values || {}));
  const puts = [];
  return {
    puts,
    collection: (name) => collections.get(name) || [],
    api: {
      onError() {},
      prepare() {},
      async open() {},
      async migrate() {},
      async migrateValue() {},
      encrypted: () => true,
      async load(name) { return clone(collections.get(name) || []); },
      async loadValue(name, fallback) { return values.has(name) ? clone(values.get(name)) : fallback; },
      put(name, list, id) {
        const copy = clone(Array.isArray(list) ? list : []);
        collections.set(name, copy);
        puts.push({ name, id, list: copy, at: Date.now() });
      },
      putValue(name, value) { values.set(name, clone(value)); },
      async flush() {},
      problems: () => [],
    },
  };
}

// provider: a providerRecord without its key; key: its API key.
// chats, memories, projects: stored collections; settings: stored settings;
// clock: a clockedDate() for the page's Date; manualFrames: animation frames
// run only when the test calls frame().
async function chatPage({ provider, key = 'sk-test-key-0123456789abcdef', settings = {}, chats = [], memories = [],
  projects = [], skills = [], hooks = {}, clock, manualFrames = false } = {}) {
  const win = new Window({ url: 'orvix://app/index.html', width: 1100, height: 760 });
  win.document.write(html);
  const relay = createRelay();
  const calls = [];
  const listeners = new Map();
  const emit = (event, payload) => { for (const h of [...(listeners.get(event) || [])]) h(payload); };
  const providers = provider ? [Object.assign({ enabled: true, usage: false, customModels: [], syncedAt: Date.now() }, provider)] : [];
  win.localStorage.setItem('orvix.providers', JSON.stringify(providers));
  win.localStorage.setItem('orvix.settings', JSON.stringify(Object.assign({ seenVersion: '1.4.0',
    model: provider ? provider.id + '::' + provider.models[0] : '' }, settings)));
  const ring = new Map([['dataKey', DATA_KEY]]);
  if (provider) ring.set('key:' + provider.id, key);
  const table = {
    ...credentialStore(ring),
    net_origins: () => ({ ok: true, rejected: [] }),
    skills_list: () => clone(skills),
    mcp_list: () => [],
    app_copy: () => true,
    files_save_text: () => ({ ok: false }),
    net_abort: ({ id }) => { relay.abort(id); return null; },
    async net_request({ request }) {
      const res = await fetch(request.url, { method: request.method === 'GET' ? 'GET' : 'POST', headers: request.headers,
        body: request.method === 'GET' ? undefined : request.body });
      return { status: res.status, body: await res.text() };
    },
    async net_stream({ request }) {
      const result = await relay.stream(request, (payload) => emit('net:event', payload));
      emit('net:event', { id: request.id == null ? '' : request.id, end: true });
      return result;
    },
    ...hooks,
  };
  win.__ORVIX_SHELL__ = fakeShell(table, calls, listeners);
  win.ORVIX_CONFIG = { API_URL: 'https://api.orvix.invalid' };
  const vault = recordingVault({ collections: { chats, memories, projects } });
  win.OrvixLib = { vault: vault.api };
  const location = { href: win.location.href, reload() {} };
  const globals = {
    window: win, self: win, document: win.document, localStorage: win.localStorage, location, navigator: win.navigator,
    setTimeout, clearTimeout, setInterval, clearInterval, crypto: webcrypto, atob, btoa, URL, URLSearchParams,
    requestAnimationFrame: (fn) => setTimeout(fn, 4), cancelAnimationFrame: (h) => clearTimeout(h),
    AbortController, TextDecoder, TextEncoder, Event: win.Event, KeyboardEvent: win.KeyboardEvent,
    getComputedStyle: win.getComputedStyle.bind(win), matchMedia: () => ({ matches: false }),
  };
  if (clock) globals.Date = clock.Date;
  const frames = new Map();
  let frameId = 0;
  if (manualFrames) {
    globals.requestAnimationFrame = (fn) => { frames.set(++frameId, fn); return frameId; };
    globals.cancelAnimationFrame = (h) => { frames.delete(h); };
  }
  // Runs the callbacks of one animation frame.
  const frame = () => {
    const due = Array.from(frames.values());
    frames.clear();
    for (const fn of due) fn(Date.now());
  };
  loadScripts(SCRIPTS, globals);
  const $ = (s) => win.document.querySelector(s);
  const $$ = (s) => Array.from(win.document.querySelectorAll(s));
  for (let i = 0; i < 400 && $('#app').hidden && $('#auth-view').hidden && $('#fatal-view').hidden; i++) {
    await new Promise((r) => setTimeout(r, 5));
  }
  for (let i = 0; i < 5; i++) await tick();

  const until = (fn, message, timeout = 10000) => wait.until(fn, message, timeout);
  const rows = () => $$('#chat-messages > .message');
  const lastRow = () => rows()[rows().length - 1];
  const running = () => $('#send-button').title === 'Dừng';
  async function type(text) {
    const input = $('#chat-input');
    input.value = text;
    input.dispatchEvent(new win.Event('input', { bubbles: true }));
  }
  async function send(text) {
    await type(text);
    $('#chat-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
    await tick();
  }
  const idle = () => until(() => !running() && !$('#chat-messages').hasAttribute('aria-busy'), 'the answer to end');
  const storedChats = () => vault.collection('chats');
  const click = (node) => node.dispatchEvent(new win.MouseEvent('click', { bubbles: true }));
  const announced = () => $('#sr-status').textContent;
  return {
    win, $, $$, calls, relay, vault, until, rows, lastRow, running, type, send, idle, storedChats, click, announced, emit, frame,
    // Announcements and background refreshes finish before the page goes.
    async close() {
      await new Promise((r) => setTimeout(r, 150));
      await win.happyDOM.close();
    },
  };
}

module.exports = { chatPage, tick };
