'use strict';
// A loopback provider whose streamed answers the test writes by hand: each
// POST waits until the test takes it with next(), writes to its response and
// ends it, so a test can stall a stream at an exact point and see what the
// client shows meanwhile. GET requests (model lists) get 404 at once, or the
// ids of `options.models` when given (after `options.modelsDelayMs`). Every
// request is logged with whether
// its connection has closed. Binds 127.0.0.1 and never keeps the process
// alive.
const http = require('node:http');

async function start(options = {}) {
  const requests = [];
  const waiting = [];
  const server = http.createServer((req, res) => {
    if (req.method === 'GET') {
      if (options.models && req.url.endsWith('/models')) {
        setTimeout(() => res.writeHead(200, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ data: options.models.map((id) => ({ id })) })), options.modelsDelayMs || 0).unref();
        return;
      }
      res.writeHead(404, { 'Content-Type': 'application/json' }).end('{}');
      return;
    }
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      let json = null;
      try { json = JSON.parse(body); } catch (_) { json = null; }
      const entry = { path: req.url, json, res, closed: false };
      res.on('close', () => { entry.closed = true; });
      requests.push(entry);
      const w = waiting.shift();
      if (w) {
        entry.taken = true;
        w(entry);
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  server.unref();
  return {
    url: 'http://127.0.0.1:' + server.address().port,
    requests,
    // The next POST that arrives (or the oldest one nobody took yet).
    next() {
      const ready = requests.find((r) => !r.taken);
      if (ready) {
        ready.taken = true;
        return Promise.resolve(ready);
      }
      return new Promise((r) => waiting.push(r));
    },
    head(entry, status = 200) {
      entry.res.writeHead(status, { 'Content-Type': 'text/event-stream' });
      entry.res.flushHeaders();
    },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

module.exports = { start };
