#!/usr/bin/env node
// An MCP server that does what real ones never do, for the native MCP tests.
// Over stdio by default; with --http it serves streamable HTTP on 127.0.0.1
// (port printed as "port N" on stdout).
//
// Flags: --silent (never answers), --no-list (never answers tools/list),
// --pages (three pages of tools, the last repeating the first cursor),
// --ignore-term (survives SIGTERM), --grandchild (starts a child that sleeps
// and prints "grandchild PID" on stderr), --junk (stray lines on stdout),
// --exit-on-start (a log on stderr, then exit 3), --version=V (protocol
// revision answered), --auth (HTTP 401), --redirect=URL (HTTP 307),
// --bad-session (an invalid Mcp-Session-Id), --json (HTTP answers as JSON),
// --bad-bytes (bytes that are no UTF-8 in the handshake's and the tool
// list's answers), --daemon=pipes|null|closed (starts a daemon the way
// daemonising servers do: a child in a session of its own starts it in
// another and exits, so the daemon's parent is gone; it keeps this
// server's standard streams, has them on /dev/null, or closes them; it
// ignores SIGTERM; its command line holds every argument of this server that
// starts with --mark, so that a test can find it).
//
// An argument that starts with --mark is ignored otherwise.
'use strict';
const { spawn } = require('node:child_process');
const http = require('node:http');

const flags = new Set(process.argv.slice(2).filter((a) => !a.includes('=')));
const option = (name) => {
  const hit = process.argv.find((a) => a.startsWith(`--${name}=`));
  return hit ? hit.slice(name.length + 3) : undefined;
};

if (flags.has('--ignore-term')) {
  process.on('SIGTERM', () => {});
  setInterval(() => {}, 1000); // alive without its input, too
}
if (flags.has('--grandchild')) {
  const child = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  process.stderr.write(`grandchild ${child.pid}\n`);
}
if (option('daemon')) {
  const mode = option('daemon');
  const marks = process.argv.filter((a) => a.startsWith('--mark'));
  const daemon = `
    process.on('SIGTERM', () => {});
    if (${JSON.stringify(mode)} === 'closed') for (const fd of [0, 1, 2]) require('node:fs').closeSync(fd);
    setInterval(() => {}, 1000);`;
  const starter = `
    const { spawn } = require('node:child_process');
    const stdio = ${JSON.stringify(mode)} === 'pipes' ? 'inherit' : 'ignore';
    spawn(process.execPath, ['-e', ${JSON.stringify(daemon)}, '--', ...${JSON.stringify(marks)}], { detached: true, stdio }).unref();
    process.exit(0);`;
  spawn(process.execPath, ['-e', starter], { detached: true, stdio: mode === 'pipes' ? 'inherit' : 'ignore' }).unref();
}
if (flags.has('--exit-on-start')) {
  for (let i = 0; i < 60; i++) process.stderr.write(`log line ${i}: loading modules and warming caches\n`);
  process.stderr.write('Error: EACCES permission denied\n\n');
  setTimeout(() => process.exit(3), 20);
}

const tool = (name, description) => ({ name, description, inputSchema: { type: 'object', properties: {} } });
const TOOLS = [
  tool('echo', 'Echoes its message'),
  tool('ask', 'Asks the client four questions, then answers with what it heard'),
  tool('die', 'Exits in the middle of the call'),
  tool('sleep', 'Never answers'),
  tool('wait', 'Answers after the given number of milliseconds'),
  tool('badbytes', 'Answers with a text that holds bytes that are no UTF-8'),
  tool('pending', 'Answers with the number of sleep calls waiting'),
  tool('huge', 'Answers with one line of the given size'),
  tool('big', 'Answers with a text of the given number of characters'),
  tool('headers', 'Answers with the HTTP headers of this call'),
  tool('resume', 'Closes its event stream before answering'),
  tool('expire', 'Forgets the session'),
  tool('linger', 'Keeps its event stream open after the answer'),
  { name: 'Đọc tệp', inputSchema: { type: 'object' } },
  { name: 'no schema' },
];
const PAGES = [
  { tools: [tool('a', 'first'), tool('b', '')], nextCursor: 'c1' },
  { tools: [tool('c', '')], nextCursor: 'c2' },
  { tools: [tool('d', ''), tool('a', 'again')], nextCursor: 'c1' },
];

// Where a text holds BAD, the message carries bytes that are no UTF-8 there:
// a cut-off character (E1 80), "b" and a byte that never starts one (FF).
const BAD = '@@bad@@';
function bytesOf(message) {
  const parts = JSON.stringify(message).split(BAD);
  const out = [];
  parts.forEach((part, i) => {
    if (i) out.push(Buffer.from([0xe1, 0x80, 0x62, 0xff]));
    out.push(Buffer.from(part));
  });
  return { bytes: Buffer.concat(out) };
}
const maybeBad = (message) => (flags.has('--bad-bytes') ? bytesOf(message) : message);

let nextId = 1;
let sleeping = 0; // sleep calls received (none is ever answered)
const waiting = new Map(); // our requests to the client, by id

function result(id, value) {
  return { jsonrpc: '2.0', id, result: value };
}
function text(id, t) {
  return result(id, { content: [{ type: 'text', text: t }] });
}

// Handles one message from the client; `send` delivers to it. Answers
// undefined when the message gets no answer (yet).
async function handle(msg, send, extra = {}) {
  if (msg.method === undefined) {
    const w = waiting.get(msg.id);
    if (w) {
      waiting.delete(msg.id);
      w(msg);
    }
    return undefined;
  }
  if (msg.id === undefined) return undefined; // a notification
  const args = (msg.params && msg.params.arguments) || {};
  switch (msg.method) {
    case 'initialize':
      if (flags.has('--silent')) return new Promise(() => {});
      return maybeBad(result(msg.id, {
        protocolVersion: option('version') || '2025-06-18',
        capabilities: { tools: {} },
        serverInfo: { name: `misbehave${BAD}`, version: '1.0.0' },
      }));
    case 'tools/list': {
      if (flags.has('--no-list')) return new Promise(() => {});
      if (flags.has('--pages')) {
        const cursor = msg.params && msg.params.cursor;
        return result(msg.id, PAGES[cursor === undefined ? 0 : cursor === 'c1' ? 1 : 2]);
      }
      if (flags.has('--bad-bytes')) return bytesOf(result(msg.id, { tools: [tool('echo', `Echoes${BAD}`), ...TOOLS.slice(1)] }));
      return result(msg.id, { tools: TOOLS });
    }
    case 'tools/call':
      return call(msg, args, send, extra);
    case 'ping':
      return result(msg.id, {});
    default:
      return { jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: 'Method not found' } };
  }
}

function ask(send, method, params) {
  const id = `q${nextId++}`;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    send({ jsonrpc: '2.0', id, method, params });
  });
}

async function call(msg, args, send, extra) {
  const name = msg.params.name;
  switch (name) {
    case 'echo':
      return text(msg.id, `Echo: ${args.message}`);
    case 'ask': {
      send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'asking' } });
      const answers = await Promise.all([
        ask(send, 'sampling/createMessage', { messages: [], maxTokens: 5 }),
        ask(send, 'roots/list', {}),
        ask(send, 'elicitation/create', { message: 'Name?', requestedSchema: { type: 'object', properties: {} } }),
        ask(send, 'ping', {}),
      ]);
      return text(msg.id, JSON.stringify(answers.map(({ result: r, error }) => (error ? { error } : { result: r }))));
    }
    case 'die':
      process.stderr.write('Error: the tool crashed\n');
      setTimeout(() => process.exit(3), 10);
      return new Promise(() => {});
    case 'sleep':
      sleeping += 1;
      return new Promise(() => {});
    case 'pending':
      return text(msg.id, String(sleeping));
    case 'wait':
      return new Promise((resolve) => setTimeout(() => resolve(text(msg.id, `waited ${args.ms}`)), args.ms || 0));
    case 'huge':
      return { raw: '{"jsonrpc":"2.0","id":' + JSON.stringify(msg.id) + ',"result":{"content":[{"type":"text","text":"' + 'x'.repeat(args.size || 1000) + '"}]}}' };
    case 'badbytes':
      return bytesOf(text(msg.id, `a${BAD}c`));
    case 'big':
      return text(msg.id, 'é'.repeat(args.size || 10));
    case 'headers':
      return text(msg.id, JSON.stringify(extra.headers || {}));
    default:
      return { jsonrpc: '2.0', id: msg.id, error: { code: -32602, message: `Unknown tool: ${name}` } };
  }
}

// ---- stdio --------------------------------------------------------------

function serveStdio() {
  const write = (m) => {
    if (flags.has('--junk')) process.stdout.write('this is a log line, not JSON\n{"broken": \n\n');
    if (m.bytes !== undefined) process.stdout.write(Buffer.concat([m.bytes, Buffer.from('\n')]));
    else process.stdout.write((m.raw !== undefined ? m.raw : JSON.stringify(m)) + '\n');
  };
  let buf = '';
  process.stdin.on('data', (chunk) => {
    buf += chunk;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      if (!line.trim()) continue;
      const msg = JSON.parse(line);
      Promise.resolve(handle(msg, write)).then((answer) => answer && write(answer));
    }
  });
  process.stdin.on('end', () => {
    if (!flags.has('--ignore-term')) process.exit(0);
  });
}

// ---- streamable HTTP ----------------------------------------------------

const log = []; // what the client did, for the tests (GET /log)
let sessionId = flags.has('--bad-session') ? 'bad session id' : `session-${process.pid}`;
const pendingResume = new Map(); // last event id -> the answer still owed

function serveHttp() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => route(req, res, body));
  });
  server.listen(0, '127.0.0.1', () => process.stdout.write(`port ${server.address().port}\n`));
}

function sse(res, status = 200) {
  res.writeHead(status, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
}

async function route(req, res, body) {
  log.push({ method: req.method, headers: req.headers });
  if (req.url === '/log') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(log));
    return;
  }
  if (flags.has('--auth')) {
    res.writeHead(401, { 'WWW-Authenticate': 'Bearer realm="mcp"', 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ error: 'invalid_token', error_description: 'Missing bearer token' }));
    return;
  }
  if (option('redirect')) {
    res.writeHead(307, { Location: option('redirect') });
    res.end();
    return;
  }
  if (req.method === 'DELETE') {
    res.writeHead(200);
    res.end();
    return;
  }
  if (req.method === 'GET') {
    const last = req.headers['last-event-id'];
    const owed = pendingResume.get(last);
    if (!owed) {
      res.writeHead(405);
      res.end();
      return;
    }
    pendingResume.delete(last);
    sse(res);
    res.write(`id: e2\ndata: ${JSON.stringify(owed)}\n\n`);
    res.end();
    return;
  }
  const msg = JSON.parse(body);
  if (msg.method !== 'initialize' && req.headers['mcp-session-id'] !== sessionId) {
    res.writeHead(404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32001, message: 'Session not found' } }));
    return;
  }
  if (msg.id === undefined || msg.method === undefined) {
    res.writeHead(202);
    res.end();
    return;
  }
  const name = msg.params && msg.params.name;
  if (msg.method === 'tools/call' && name === 'expire') {
    sessionId = 'forgotten';
    res.writeHead(404);
    res.end();
    return;
  }
  if (msg.method === 'tools/call' && name === 'resume') {
    sse(res);
    res.write('retry: 50\n');
    res.write(`id: e1\ndata: ${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'working' } })}\n\n`);
    pendingResume.set('e1', text(msg.id, 'resumed after e1'));
    res.end();
    return;
  }
  if (msg.method === 'tools/call' && name === 'linger') {
    // The answer, then a stream that never ends on its own.
    sse(res);
    res.write(`data: ${JSON.stringify(text(msg.id, 'answered, still open'))}\n\n`);
    res.on('close', () => log.push({ method: 'closed', name: 'linger' }));
    return;
  }
  const headers = { 'Mcp-Session-Id': sessionId };
  const extra = { headers: req.headers };
  const answer = await handle(msg, () => {}, extra);
  const payload = answer.bytes !== undefined ? answer.bytes : answer.raw !== undefined ? answer.raw : JSON.stringify(answer);
  if (flags.has('--json') || msg.method === 'initialize') {
    res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
    res.end(payload);
    return;
  }
  res.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream' });
  res.write('event: message\ndata: ');
  res.write(payload);
  res.end('\n\n');
}

if (flags.has('--http')) serveHttp();
else serveStdio();
