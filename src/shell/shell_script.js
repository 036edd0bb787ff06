// Injected before the page's scripts, top frame only. Gives the page its two
// operations, invoke and listen. The channel token stays inside this closure:
// it only ever travels in strings built here, never in an object that page
// code could be handed (JSON.stringify calls a page-defined toJSON with the
// object as `this`). Events are fetched by a wait this script keeps posted, so
// nothing the page can reach delivers them.
(() => {
  'use strict';
  const TOKEN = '%TOKEN%';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvix;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const has = Object.prototype.hasOwnProperty;
  const addListener = window.addEventListener.bind(window);
  const random = crypto.getRandomValues.bind(crypto);
  const once = (type, fn) => addListener(type, fn, { once: true });
  const listeners = new Map();

  async function invoke(cmd, args) {
    const a = args === undefined ? undefined : stringify(args);
    const reply = await post(TOKEN + 'c' + stringify(String(cmd)) + '\n' + (a === undefined ? '{}' : a));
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

  // One batch of events in the page at a time: the next wait is posted once
  // this batch has been delivered. Each start draws a new page id, so the
  // shell can tell this page from one it has replaced.
  async function wait() {
    const id = Array.from(random(new Uint32Array(2)), (n) => n.toString(36)).join('');
    for (;;) {
      let reply;
      try {
        reply = await post(TOKEN + 'e' + id);
      } catch (e) {
        // Replaced or going away; should the page be shown again (from
        // WebKit's page cache), it waits again.
        once('pageshow', wait);
        return;
      }
      const batch = parse(reply);
      if (batch === 'flush') {
        flush().then(() => post(TOKEN + 'f'), () => post(TOKEN + 'f'));
        continue;
      }
      for (let i = 0; i < batch.length; i++) deliver(batch[i][0], batch[i][1]);
    }
  }
  wait();

  Object.defineProperty(window, '__ORVIX_SHELL__', {
    value: Object.freeze({ invoke, listen }), enumerable: false, configurable: false, writable: false,
  });
})();
