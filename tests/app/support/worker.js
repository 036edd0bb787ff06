'use strict';
// The page's Worker, stood in: the real worker script runs in a context of its
// own with importScripts, messages are cloned and arrive on a later turn.
// how(path) -> 'run' (the file runs), 'empty' (loads, defines nothing),
// 'error' (the load fails; for the worker's own script, its onerror fires
// with a bare event, as WebKit's does) or 'die' (an imported file whose
// loading kills the worker: its onerror fires with an error event carrying
// a message, and nothing more comes from it); start: false makes starting a
// worker fail. Each worker started is recorded in `workers` as
// { url, imported, terminated }.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { sourcePath } = require('./load.js');

function workerClass({ how = () => 'run', start = true, workers = [] } = {}) {
  return class Worker {
    constructor(url) {
      if (!start) throw new Error('SecurityError');
      const record = { url, imported: [], terminated: false };
      workers.push(record);
      this.record = record;
      const scope = vm.createContext({ console, setTimeout, clearTimeout, setImmediate, clearImmediate, TextEncoder, TextDecoder, Blob, URL, URLSearchParams, crypto: globalThis.crypto });
      scope.self = scope;
      scope.importScripts = (...urls) => {
        for (const u of urls) {
          const rel = path.posix.normalize(path.posix.join(path.posix.dirname(url), u));
          record.imported.push(rel);
          const mode = how(rel);
          if (mode === 'error') throw new Error('NetworkError: load failed');
          if (mode === 'die') {
            record.dead = true;
            setImmediate(() => { if (!record.terminated && this.onerror) this.onerror({ type: 'error', message: 'RangeError: Out of memory', preventDefault() {} }); });
            throw new Error('worker ended');
          }
          if (mode === 'run') vm.runInContext(fs.readFileSync(sourcePath(rel), 'utf8'), scope, { filename: rel });
        }
      };
      scope.postMessage = (data) => {
        const copy = structuredClone(data);
        setImmediate(() => { if (!record.terminated && !record.dead && this.onmessage) this.onmessage({ data: copy }); });
      };
      this.scope = scope;
      if (how(url) === 'error') {
        setImmediate(() => { if (!record.terminated && this.onerror) this.onerror({ type: 'error', preventDefault() {} }); });
        return;
      }
      vm.runInContext(fs.readFileSync(sourcePath(url), 'utf8'), scope, { filename: url });
    }
    postMessage(data) {
      const copy = structuredClone(data);
      setImmediate(() => { if (typeof this.scope.onmessage === 'function') this.scope.onmessage({ data: copy }); });
    }
    terminate() { this.record.terminated = true; }
  };
}

module.exports = { workerClass };
