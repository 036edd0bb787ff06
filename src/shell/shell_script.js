// Injected before the page's scripts, top frame only. Gives the page its two
// operations, invoke and listen; the channel token stays inside this closure.
(() => {
  'use strict';
  const TOKEN = '%TOKEN%';
  const HOOK = '%HOOK%';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvix;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const has = Object.prototype.hasOwnProperty;
  const listeners = new Map();

  async function invoke(cmd, args) {
    const reply = await post(stringify({ t: TOKEN, c: String(cmd), a: args === undefined ? {} : args }));
    const r = parse(reply);
    if (has.call(r, 'err')) throw r.err;
    return r.ok;
  }

  // Registered synchronously: nothing emitted after this call is missed.
  function listen(event, fn) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = (payload) => fn(payload);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }

  async function flush() {
    const set = listeners.get('app:flush');
    if (!set) return;
    await Promise.allSettled(Array.from(set, (fn) => {
      try { return fn(); } catch (e) { return undefined; }
    }));
  }

  const define = (name, value) => Object.defineProperty(window, name, {
    value: Object.freeze(value), enumerable: false, configurable: false, writable: false,
  });
  define(HOOK, { deliver, flush });
  define('__ORVIX_SHELL__', { invoke, listen });
})();
