'use strict';
const { fakeShell, credentialStore } = require('./fake-shell');
const wait = require('./wait');
const { manualClock } = require('./clock');
// The real page markup and the interface scripts in happy-dom, booted against
// an in-memory command table, for the shell functions, settings, navigation,
// event binding, palette and change log. What a DOM library cannot show
// truthfully (dialog close timing, focus on opening, IME keys) is checked in
// the real window by tests/e2e/interface.test.js.
const fs = require('node:fs');
const path = require('node:path');
const { webcrypto } = require('node:crypto');
const { Window } = require('happy-dom');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { loadScripts, runScripts, pageScripts, APP } = require('./load.js');

const html = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
const DATA_KEY = Buffer.alloc(32, 7).toString('base64');

const SCRIPTS = pageScripts();
const MAIN = 'renderer.js';
const LIBRARY = SCRIPTS.filter((rel) => rel !== MAIN);

const PROVIDER = {
  id: 'prov-1', name: 'Máy chủ thử', preset: 'custom', baseUrl: 'http://127.0.0.1:9', protocol: 'openai',
  usage: false, enabled: true, models: ['m-alpha', 'm-beta'], customModels: [], syncedAt: Date.now(),
};

// storage: local-storage values (objects are stored as JSON); provider: true
// boots into the application with one stored provider; before(win): runs
// after the library modules and before the main script (to stand in a
// library module, for instance);
// clock: a manualClock() for the page's timers; dark: the system's colour
// scheme.
async function interfacePage({ storage = {}, provider = true, before, clock, dark = false, overrides = {} } = {}) {
  const win = new Window({ url: 'orvix://app/index.html', width: 1100, height: 760 });
  win.document.write(html);
  const values = Object.assign({}, storage);
  if (provider) {
    if (!values['orvix.providers']) values['orvix.providers'] = [PROVIDER];
    if (!values['orvix.settings']) values['orvix.settings'] = { model: 'prov-1::m-alpha', seenVersion: '1.4.0' };
  }
  for (const [k, v] of Object.entries(values)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));

  // The system's colour scheme, switchable during a test.
  const scheme = { dark, listeners: new Set() };
  win.matchMedia = (query) => ({
    media: query,
    get matches() { return query.includes('dark') ? scheme.dark : false; },
    addEventListener: (type, fn) => { if (type === 'change') scheme.listeners.add(fn); },
    removeEventListener: (type, fn) => scheme.listeners.delete(fn),
  });
  const setSystemDark = (on) => {
    scheme.dark = on;
    for (const fn of scheme.listeners) fn({ matches: on });
  };

  const ring = new Map();
  const calls = [];
  const table = {
    ...credentialStore(ring, DATA_KEY),
    net_origins: () => ({ ok: true, rejected: [] }),
    net_request: () => { throw 'Could not connect to server'; },
    net_abort: () => null,
    skills_list: () => [],
    mcp_list: () => [],
    app_copy: () => true,
    ...overrides,
  };
  win.__ORVIX_SHELL__ = fakeShell(table, calls);
  win.ORVIX_CONFIG = { API_URL: 'https://api.orvix.invalid' };
  const timers = clock || { setTimeout, clearTimeout };
  const context = loadScripts(LIBRARY, {
    window: win, self: win, document: win.document, localStorage: win.localStorage,
    location: { href: win.location.href, reload: () => {} },
    setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
    crypto: webcrypto, atob, btoa, URL, URLSearchParams, TextEncoder, TextDecoder, AbortController, Blob,
    indexedDB: new IDBFactory(), IDBKeyRange, Event: win.Event, KeyboardEvent: win.KeyboardEvent,
  });
  if (before) before(win);
  runScripts([MAIN], context);

  const $ = (s) => win.document.querySelector(s);
  const $$ = (s) => Array.from(win.document.querySelectorAll(s));
  const shown = () => wait.liveScreens(win.document);
  const { tick } = wait;
  const until = (fn, what, ms = 5000) => wait.until(fn, what, ms);
  await until(() => shown().length > 0, 'boot');
  for (let i = 0; i < 10; i++) await tick();

  const key = (target, k, init = {}) => {
    const event = new win.KeyboardEvent('keydown', Object.assign({ key: k, bubbles: true, cancelable: true }, init));
    (typeof target === 'string' ? $(target) : target).dispatchEvent(event);
    return event;
  };
  const click = (target) => (typeof target === 'string' ? $(target) : target).click();
  const type = (selector, value, eventType = 'input') => {
    const input = $(selector);
    input.value = value;
    input.dispatchEvent(new win.Event(eventType, { bubbles: true }));
  };
  const stored = (k) => JSON.parse(win.localStorage.getItem(k));
  const body = () => win.document.body.classList;
  const palette = () => win.OrvixLib.palette;
  return {
    win, $, $$, calls, ring, shown, tick, until, key, click, type, stored, body, palette, setSystemDark,
    // Lets started work (an account refresh, a failed sync) finish first.
    async close() {
      let seen = -1;
      for (let quiet = 0; quiet < 4;) {
        await new Promise((r) => setTimeout(r, 10));
        if (calls.length === seen) quiet++; else { seen = calls.length; quiet = 0; }
      }
      await win.happyDOM.close();
    },
  };
}

module.exports = { interfacePage, manualClock, PROVIDER, SCRIPTS };
