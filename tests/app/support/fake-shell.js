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

// The credential-store commands (with app_info) over a Map standing in for
// the keyring. dataKey, when given, is stored on the first secrets_data_key
// call if the ring has none. beforeWrite(name, value) runs before each
// secrets_set and may throw to refuse the write.
function credentialStore(ring, dataKey, { beforeWrite } = {}) {
  return {
    app_info: () => ({ version: '1.4.0', platform: 'linux' }),
    secrets_status: () => ({ available: true, backend: 'os' }),
    secrets_data_key: () => {
      if (dataKey != null && !ring.has('dataKey')) ring.set('dataKey', dataKey);
      return ring.get('dataKey');
    },
    secrets_get: ({ name }) => (ring.has(name) ? ring.get(name) : null),
    secrets_set: ({ name, value }) => {
      if (beforeWrite) beforeWrite(name, value);
      if (value) ring.set(name, value); else ring.delete(name);
      return null;
    },
  };
}

module.exports = { fakeShell, credentialStore };
