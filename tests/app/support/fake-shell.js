'use strict';
// The shell's script object as the page sees it (invoke and listen), over a
// table of command handlers: for tests that run the real page without the
// native side. `calls` records every invocation; `listeners` is the event
// registry, shared with the test's own emit.
function fakeShell(table, calls = [], listeners = new Map()) {
  return Object.freeze({
    invoke(cmd, args = {}) {
      calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      const fn = table[cmd];
      if (!fn) return Promise.reject('unknown command ' + cmd);
      try { return Promise.resolve(fn(args)); } catch (err) { return Promise.reject(err); }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  });
}

module.exports = { fakeShell };
