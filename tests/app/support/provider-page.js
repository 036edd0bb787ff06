'use strict';
const { fakeShell, credentialStore } = require('./fake-shell');
const wait = require('./wait');
// The real page markup and scripts in happy-dom, with a shell object whose
// relay commands make real HTTP requests over loopback (to the provider
// peers) under the relay's origin rule, and whose credential store is a map
// that can be told to refuse writes. The end-to-end suite runs the same
// screens against the native commands and the real keyring.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { webcrypto } = require('node:crypto');
const { Window } = require('happy-dom');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { loadScripts, pageScripts, APP } = require('./load.js');
const { createRelay } = require('../../support/node-relay.js');

const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
const DATA_KEY = Buffer.alloc(32, 7).toString('base64');
const BAD_ORIGIN = 'Địa chỉ máy chủ không hợp lệ.';
const SCRIPTS = pageScripts();

const LOCAL = new Set(['localhost', '127.0.0.1', '[::1]']);

// The relay's rule: https of any host, http of local hosts, no credentials.
function originOf(text) {
  let url;
  try { url = new URL(text); } catch (_) { return null; }
  if (url.username || url.password) return null;
  if (url.protocol === 'https:') return url.origin;
  if (url.protocol === 'http:' && LOCAL.has(url.hostname)) return url.origin;
  return null;
}

// Only loopback is ever contacted; an allowed https origin answers as an
// unreachable host would.
function httpRequest(request) {
  return new Promise((resolve, reject) => {
    const url = new URL(request.url);
    if (url.protocol !== 'http:' || !LOCAL.has(url.hostname)) {
      reject('Could not resolve host: ' + url.hostname);
      return;
    }
    const method = request.method === 'GET' ? 'GET' : 'POST';
    const headers = {};
    for (const [k, v] of Object.entries(request.headers || {})) {
      if (v != null) headers[k] = typeof v === 'string' ? v : JSON.stringify(v);
    }
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', (e) => reject(e.message));
    });
    req.on('error', (e) => reject(e.message));
    req.end(method === 'POST' ? String(request.body == null ? '' : request.body) : undefined);
  });
}

// storage: local-storage values; keyring: credential entries;
// apiUrl: the configured service address; failKeyWrites: a function (name,
// value) -> true to refuse that write with KEYRING_UNAVAILABLE.
function providerPage({ storage = {}, keyring = {}, apiUrl = 'https://api.orvix.invalid', overrides = {} } = {}) {
  const win = new Window({ url: 'orvix://app/index.html' });
  win.document.write(html);
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  const ring = new Map(Object.entries(keyring));
  const calls = [];
  const sent = [];
  const allowed = new Set([originOf(apiUrl)]);
  const control = { failKeyWrites: null };
  const relay = createRelay();
  const table = {
    ...credentialStore(ring, DATA_KEY, {
      beforeWrite(name, value) {
        if (control.failKeyWrites && control.failKeyWrites(name, value)) throw 'KEYRING_UNAVAILABLE';
      },
    }),
    net_origins: ({ urls }) => {
      allowed.clear();
      allowed.add(originOf(apiUrl));
      const rejected = [];
      for (const u of urls) {
        const o = originOf(u);
        if (o) allowed.add(o); else rejected.push(u);
      }
      return { ok: rejected.length === 0, rejected };
    },
    net_request: ({ request }) => {
      if (!allowed.has(originOf(request.url))) throw BAD_ORIGIN;
      sent.push(request);
      return httpRequest(request);
    },
    net_abort: ({ id }) => { relay.abort(id); return null; },
    async net_stream({ request }) {
      if (!allowed.has(originOf(request.url))) throw BAD_ORIGIN;
      sent.push(request);
      const result = await relay.stream(request, (payload) => emit('net:event', payload));
      emit('net:event', { id: request.id == null ? '' : request.id, end: true });
      return result;
    },
    skills_list: () => [],
    mcp_list: () => [],
    app_copy: () => true,
    ...overrides,
  };
  const listeners = new Map();
  const emit = (event, payload) => { for (const h of [...(listeners.get(event) || [])]) h(payload); };
  win.__ORVIX_SHELL__ = fakeShell(table, calls, listeners);
  win.ORVIX_CONFIG = { API_URL: apiUrl };
  const location = { href: win.location.href, reload: () => {} };
  loadScripts(SCRIPTS, {
    window: win, self: win, document: win.document, localStorage: win.localStorage, location, navigator: win.navigator,
    setTimeout, clearTimeout, setInterval, clearInterval, crypto: webcrypto, atob, btoa, URL, URLSearchParams,
    requestAnimationFrame: (fn) => setTimeout(fn, 4), cancelAnimationFrame: (h) => clearTimeout(h),
    AbortController, TextDecoder, TextEncoder, Blob, Event: win.Event, KeyboardEvent: win.KeyboardEvent,
    getComputedStyle: win.getComputedStyle.bind(win), matchMedia: () => ({ matches: false }),
    indexedDB: new IDBFactory(), IDBKeyRange,
  });

  const $ = (s) => win.document.querySelector(s);
  const $$ = (s) => Array.from(win.document.querySelectorAll(s));
  const shown = () => wait.liveScreens(win.document);
  const { tick } = wait;
  const until = (fn, what, ms = 5000) => wait.until(fn, what, ms);
  async function settled() {
    await until(() => shown().length > 0, 'boot');
    for (let i = 0; i < 5; i++) await tick();
    return shown();
  }
  // Waits until no command call has been made for a few turns of the loop.
  async function idle() {
    let seen = -1;
    let quiet = 0;
    while (quiet < 4) {
      await new Promise((r) => setTimeout(r, 10));
      if (calls.length === seen) quiet++; else { seen = calls.length; quiet = 0; }
    }
  }
  const stored = (key) => JSON.parse(win.localStorage.getItem(key));
  function storageHas(secret) {
    const ls = win.localStorage;
    for (let i = 0; i < ls.length; i++) if (String(ls.getItem(ls.key(i))).includes(secret)) return true;
    return false;
  }
  function type(selector, value) {
    const input = $(selector);
    input.value = value;
    input.dispatchEvent(new win.Event('input', { bubbles: true }));
  }
  function submit(selector) {
    $(selector).dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  }
  const origins = () => Array.from(allowed);
  const lastOrigins = () => {
    const last = calls.filter(([c]) => c === 'net_origins').pop();
    return last ? last[1].urls : null;
  };
  return {
    win, $, $$, calls, sent, ring, control, settled, idle, until, stored, storageHas, type, submit, origins,
    lastOrigins, close: () => win.happyDOM.close(),
  };
}

module.exports = { providerPage, originOf };
