'use strict';
// A small loopback HTTP server standing in for a model provider where the
// independent peer (aimock) cannot: bodies written byte by byte or split at
// chosen points, stalls, HTML pages, redirects, the balance endpoint. Every
// request is logged; the server binds 127.0.0.1 on an ephemeral port, never
// keeps the process alive and closes itself after `lifetimeMs`.
//
//   const peer = await start();
//   peer.route('POST', '/v1/chat/completions', { status: 200, sse: [...events] });
//   ... peer.url, peer.requests ...
//   await peer.close();
//
// A reply is an object (or a function (entry) -> object) with:
//   status (200), headers ({}),
//   body: text or Buffer, or json: a value sent as JSON, or sse: a list of
//   events (objects become `data: JSON`, texts are sent as `data: text`),
//   eol: '\n' or '\r\n' for sse framing,
//   chunks: a list of texts/Buffers written one per write instead of body,
//   split: 'bytes' to write the body one byte per write, or a list of byte
//   offsets to cut it at,
//   gapMs (2): pause between writes,
//   stall: true to keep the connection open (headers and chunks sent) until
//   the client leaves or the peer closes.
const http = require('node:http');

const DEFAULT_LIFETIME_MS = 120000;

function sse(events, eol = '\n') {
  return events.map((e) => (typeof e === 'string' ? 'data: ' + e : 'data: ' + JSON.stringify(e)) + eol + eol).join('');
}

function bodyOf(reply) {
  if (reply.chunks) return null;
  if (reply.sse) return Buffer.from(sse(reply.sse, reply.eol));
  if (reply.json !== undefined) return Buffer.from(JSON.stringify(reply.json));
  if (reply.body == null) return Buffer.alloc(0);
  return Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(String(reply.body));
}

function piecesOf(reply) {
  if (reply.chunks) return reply.chunks.map((c) => (Buffer.isBuffer(c) ? c : Buffer.from(String(c))));
  const body = bodyOf(reply);
  if (reply.split === 'bytes') return Array.from(body, (b) => Buffer.from([b]));
  if (Array.isArray(reply.split)) {
    const out = [];
    let from = 0;
    for (const at of reply.split.slice().sort((a, b) => a - b)) {
      out.push(body.subarray(from, at));
      from = at;
    }
    out.push(body.subarray(from));
    return out.filter((p) => p.length);
  }
  return body.length ? [body] : [];
}

function defaultType(reply) {
  if (reply.sse) return 'text/event-stream';
  if (reply.json !== undefined) return 'application/json';
  return 'text/plain; charset=utf-8';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Replies that every test tends to need.
const replies = {
  redirect: (location, status = 302) => ({ status, headers: { Location: location } }),
  html: (status = 200) => ({ status, headers: { 'Content-Type': 'text/html; charset=utf-8' },
    body: '<!DOCTYPE html><html><head><title>Trang chủ</title></head><body>Xin chào</body></html>' }),
  models: (ids) => ({ json: { object: 'list', data: ids.map((id) => ({ id, object: 'model' })) } }),
  usage: (report) => ({ json: report }),
};

// Stream chunks of the OpenAI protocol: a piece of answer text, the last
// chunk with its finish reason and, when given, the usage, and a chunk of
// tool calls; frame() is one event as written on the wire.
const openai = {
  text: (content) => ({ choices: [{ index: 0, delta: { content } }] }),
  finish: (reason = 'stop', usage) => Object.assign({ choices: [{ index: 0, delta: {}, finish_reason: reason }] },
    usage ? { usage } : {}),
  frame: (event) => sse([event]),
  // One chunk asking for tools: [{id, name, args (JSON text)}].
  calls: (calls) => ({ choices: [{ index: 0, delta: { tool_calls: calls.map((c, i) => ({ index: i, id: c.id, type: 'function',
    function: { name: c.name, arguments: c.args == null ? '{}' : c.args } })) } }] }),
};

async function start({ lifetimeMs = DEFAULT_LIFETIME_MS } = {}) {
  const routes = new Map();
  const requests = [];
  const sockets = new Set();
  const stalled = new Set();

  const keyOf = (method, path) => method.toUpperCase() + ' ' + path;

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try { json = body ? JSON.parse(body) : null; } catch (e) { json = null; }
      const entry = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body, json,
        closed: false, finished: false };
      requests.push(entry);
      res.on('close', () => { entry.closed = true; entry.finished = res.writableFinished; });

      const queue = routes.get(keyOf(req.method, url.pathname));
      let reply = queue && queue.length ? (queue.length > 1 && queue[0].once ? queue.shift().reply : queue[0].reply) : null;
      if (typeof reply === 'function') reply = await reply(entry);
      if (!reply) reply = { status: 404, json: { error: { message: 'Không có tuyến ' + url.pathname } } };

      const headers = Object.assign({ 'Content-Type': defaultType(reply) }, reply.headers || {});
      const pieces = piecesOf(reply);
      const gapMs = reply.gapMs == null ? 2 : reply.gapMs;
      res.socket.setNoDelay(true);
      if (pieces.length <= 1 && !reply.stall) {
        res.writeHead(reply.status || 200, Object.assign({ 'Content-Length': pieces[0] ? pieces[0].length : 0 }, headers));
        res.end(pieces[0]);
        return;
      }
      res.writeHead(reply.status || 200, headers);
      res.flushHeaders();
      for (const p of pieces) {
        if (res.destroyed) return;
        res.write(p);
        if (gapMs > 0) await sleep(gapMs);
      }
      if (reply.stall) {
        stalled.add(res);
        res.on('close', () => stalled.delete(res));
        return;
      }
      res.end();
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  server.unref();
  const url = 'http://127.0.0.1:' + server.address().port;

  let closing = null;
  function close() {
    if (!closing) {
      clearTimeout(timer);
      closing = new Promise((resolve) => {
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      });
    }
    return closing;
  }
  const timer = setTimeout(close, lifetimeMs);
  timer.unref();

  return {
    url,
    requests,
    // The reply for every request to this route, replacing earlier ones.
    route(method, path, reply) {
      routes.set(keyOf(method, path), [{ reply, once: false }]);
      return this;
    },
    // Replies used once each, in order, before the route's last reply repeats.
    sequence(method, path, list) {
      routes.set(keyOf(method, path), list.map((reply) => ({ reply, once: true })));
      return this;
    },
    // Ends every stalled response cleanly.
    release() {
      for (const res of stalled) res.end();
    },
    close,
  };
}

module.exports = { start, sse, replies, openai };
