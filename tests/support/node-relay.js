'use strict';
// Stand-in for the native relay in node tests: the bridge's `stream` member
// (status, decoded text chunks and the end, then the StreamResult) and
// `abort`, performing the real HTTP request with node's client. Only the
// native side is replaced; the peers are real servers. It refuses anything but
// loopback, so no test can reach the network through it.
const http = require('node:http');
const { StringDecoder } = require('node:string_decoder');

const BAD_ORIGIN = 'Địa chỉ máy chủ không hợp lệ.';
const ABORTED = 'Đã hủy.';
const SILENT = 'Máy chủ không phản hồi trong 2 phút.';

function loopbackUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch (e) {
    return null;
  }
  if (url.protocol !== 'http:') return null;
  return ['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname) ? url : null;
}

// silenceMs: the relay's limit for a missing head or a silent body.
// events: every event of every stream, in order, as the page would see them.
function createRelay({ silenceMs = 120000 } = {}) {
  const inFlight = new Map();
  const events = [];

  function stream(request, onEvent) {
    const id = request.id == null ? '' : request.id;
    const emit = (payload) => {
      events.push(payload);
      if (payload.end) return;
      if (payload.id === request.id && onEvent) onEvent(payload);
    };
    return new Promise((resolve) => {
      let settled = false;
      let timer = null;
      let req = null;
      const finish = (result) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (inFlight.get(id) === cancel) inFlight.delete(id);
        if (req) req.destroy();
        emit({ id, end: true });
        resolve(result);
      };
      const cancel = () => finish({ ok: false, aborted: true, error: ABORTED });
      const arm = () => {
        clearTimeout(timer);
        timer = setTimeout(() => finish({ ok: false, aborted: false, error: SILENT }), silenceMs);
      };
      inFlight.set(id, cancel);

      const url = loopbackUrl(request.url);
      if (!url) {
        finish({ ok: false, aborted: false, error: BAD_ORIGIN });
        return;
      }
      const method = request.method === 'GET' ? 'GET' : 'POST';
      const headers = {};
      for (const [name, value] of Object.entries(request.headers || {})) {
        if (value == null) continue;
        headers[name] = typeof value === 'string' ? value : JSON.stringify(value);
      }
      const body = method === 'POST' ? Buffer.from(request.body == null ? '' : String(request.body)) : null;
      if (body) headers['Content-Length'] = body.length;
      arm();
      req = http.request(url, { method, headers, agent: false }, (res) => {
        if (settled) return;
        emit({ id, status: res.statusCode });
        arm();
        const decoder = new StringDecoder('utf8');
        res.on('data', (chunk) => {
          if (settled) return;
          arm();
          const text = decoder.write(chunk);
          if (text) emit({ id, text });
        });
        res.on('end', () => {
          if (settled) return;
          const text = decoder.end();
          if (text) emit({ id, text });
          finish({ ok: true });
        });
        res.on('error', (e) => finish({ ok: false, aborted: false, error: e.message }));
        res.on('aborted', () => finish({ ok: false, aborted: false, error: 'connection closed before the body ended' }));
      });
      req.on('error', (e) => finish({ ok: false, aborted: false, error: e.message }));
      req.end(body || undefined);
    });
  }

  function abort(id) {
    const cancel = inFlight.get(id == null ? '' : id);
    if (cancel) cancel();
  }

  return { stream, abort, events };
}

module.exports = { createRelay };
