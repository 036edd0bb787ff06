// A small MCP server built with the SDK, for what the servers from npm do not
// offer: many tools at once, a tool that ends its process mid-call, answers of
// chosen length and content, and tool names and descriptions holding markup
// and control characters.
//
//   node mcp-fixture.mjs [options]          stdio
//   node mcp-fixture.mjs --http [options]   streamable HTTP on 127.0.0.1; the
//                                           first stdout line is the URL
//
// Tools: say {text} answers the text as it is; long {count, unit} answers
// unit repeated count times; die ends the process without answering;
// wait {ms} answers "đã chờ" after ms milliseconds. Options: --many N adds
// t000 … t(N-1), each answering its own name; --tag T adds who, answering
// T (which of two alike servers ran a call); --deep N adds deep, whose
// input schema nests N objects.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const many = Number(option('--many')) || 0;
const tag = option('--tag');
const deep = Number(option('--deep')) || 0;
const nested = (n) => (n ? z.object({ a: nested(n - 1) }) : z.string());
const text = (t) => ({ content: [{ type: 'text', text: t }] });

function makeServer() {
  const server = new McpServer({ name: 'orvix-fixture', version: '1.0.0' });
  server.registerTool('say', { description: 'Answers the text as it is.', inputSchema: { text: z.string() } },
    async ({ text: t }) => text(t));
  server.registerTool('long', {
    description: 'Answers unit repeated count times.',
    inputSchema: { count: z.number().int().min(0).max(200000), unit: z.string().max(16) },
  }, async ({ count, unit }) => text(unit.repeat(count)));
  server.registerTool('die', { description: 'Ends the server process mid-call.' }, async () => {
    process.exit(3);
  });
  server.registerTool('wait', { description: 'Answers after a pause.', inputSchema: { ms: z.number().int().min(0).max(600000) } },
    async ({ ms }) => {
      await new Promise((r) => setTimeout(r, ms));
      return text('đã chờ');
    });
  server.registerTool('<img src=x onerror=alert(1)>', {
    description: '<b>đậm</b>\u0007\u001b[31m <script>alert(1)</script>',
  }, async () => text('ok'));
  if (tag !== undefined) server.registerTool('who', { description: 'Answers the tag of this server.' }, async () => text(tag));
  if (deep) server.registerTool('deep', { description: 'A deeply nested input.', inputSchema: { a: nested(deep - 1) } }, async () => text('sâu'));
  for (let i = 0; i < many; i++) {
    const name = 't' + String(i).padStart(3, '0');
    server.registerTool(name, { description: 'Công cụ số ' + i }, async () => text(name));
  }
  return server;
}

if (!process.argv.includes('--http')) {
  await makeServer().connect(new StdioServerTransport());
} else {
  // One transport per session, so a reconnect starts a fresh one.
  const sessions = new Map();
  const listener = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    let body;
    try { body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : undefined; } catch { body = undefined; }
    const id = req.headers['mcp-session-id'];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport && req.method === 'POST' && isInitializeRequest(body)) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      await makeServer().connect(transport);
    }
    if (!transport) {
      res.writeHead(400, { 'Content-Type': 'application/json' })
        .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'No session' }, id: null }));
      return;
    }
    await transport.handleRequest(req, res, body);
  });
  listener.listen(0, '127.0.0.1', () => {
    process.stdout.write('http://127.0.0.1:' + listener.address().port + '/mcp\n');
  });
}
