'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const C = loadScripts(['lib/files.js', 'lib/reasoning.js', 'lib/providers.js', 'lib/chat.js'], { URL }).OrvixLib.chat;

const PROVIDER = { id: 'prov-1', name: 'Thử', baseUrl: 'https://h.test', protocol: 'auto', apiKey: 'sk-test-key-123' };
const user = (content, extra = {}) => Object.assign({ role: 'user', content }, extra);
const bot = (content, extra = {}) => Object.assign({ role: 'assistant', content }, extra);
const TOOL = { key: 'web_search', description: 'Search the web', inputSchema: { type: 'object', properties: { q: { type: 'string' } } } };
const PNG = 'data:image/PNG;base64,iVBORw0KGgo=';

function build(opts) {
  const model = opts.model || 'gpt-4o';
  const protocol = opts.protocol || 'openai';
  const req = C.buildRequest(Object.assign({ provider: PROVIDER, model, protocol, ref: 'prov-1::' + model, history: [user('hi')] }, opts));
  return { url: req.url, headers: plain(req.headers), body: req.body, payload: JSON.parse(req.body) };
}

test('payload keys come in protocol order', () => {
  const a = build({ protocol: 'anthropic', model: 'claude-x', system: 'Sys', tools: [TOOL], settings: { temperature: 0.3 } });
  assert.equal(a.url, 'https://h.test/v1/messages');
  assert.deepEqual(Object.keys(a.payload), ['model', 'max_tokens', 'stream', 'system', 'messages', 'tools', 'temperature']);
  assert.deepEqual(a.payload.tools, [{ name: 'web_search', description: 'Search the web', input_schema: TOOL.inputSchema }]);
  assert.equal(a.headers['x-api-key'], PROVIDER.apiKey);

  const o = build({ system: 'Sys', tools: [TOOL], includeUsage: true, settings: { maxTokens: 4096, temperature: 1.7 } });
  assert.equal(o.url, 'https://h.test/v1/chat/completions');
  assert.deepEqual(Object.keys(o.payload), ['model', 'stream', 'stream_options', 'messages', 'tools', 'max_tokens', 'temperature']);
  assert.deepEqual(o.payload.messages[0], { role: 'system', content: 'Sys' });
  assert.deepEqual(o.payload.stream_options, { include_usage: true });
  assert.deepEqual(o.payload.tools[0], { type: 'function', function: { name: 'web_search', description: 'Search the web', parameters: TOOL.inputSchema } });
  assert.equal(o.body, JSON.stringify(o.payload));

  const bare = build({ stream: false });
  assert.deepEqual(Object.keys(bare.payload), ['model', 'stream', 'messages']);
  assert.equal(bare.payload.stream, false);
});

test('output limits, temperature caps and reasoning fields', () => {
  const ref = (m) => 'prov-1::' + m;
  const cases = [
    // [model, protocol, settings, expected subset, absent keys]
    ['gpt-4o', 'openai', { maxTokens: 4096 }, { max_tokens: 4096 }, ['max_completion_tokens']],
    ['o3-mini', 'openai', { maxTokens: 4096 }, { max_completion_tokens: 4096 }, ['max_tokens', 'temperature']],
    ['gpt-5.1', 'openai', { maxTokens: 4096, temperature: 0.5 }, { max_completion_tokens: 4096 }, ['max_tokens', 'temperature']],
    ['openai/gpt-5-mini', 'openai', { temperature: 0.5 }, {}, ['temperature', 'max_tokens']],
    ['gpt-4o', 'openai', {}, {}, ['max_tokens', 'max_completion_tokens', 'temperature']],
    ['gpt-4o', 'openai', { temperature: 1.7 }, { temperature: 1.7 }, []],
    ['claude-x', 'anthropic', { temperature: 1.7 }, { temperature: 1, max_tokens: 8192 }, []],
    ['claude-x', 'anthropic', { temperature: 0 }, { temperature: 0 }, []],
    ['claude-x', 'anthropic', { maxTokens: 2000 }, { max_tokens: 2000 }, []],
    ['llama3', 'openai', { temperature: 0.7, reasoning: { [ref('llama3')]: 'high' } }, { reasoning_effort: 'high' }, ['temperature']],
    ['gpt-5.1', 'openai', { reasoning: { [ref('gpt-5.1')]: 'none' } }, { reasoning_effort: 'none' }, []],
    ['claude-sonnet-4-5', 'anthropic', { temperature: 0.5, reasoning: { [ref('claude-sonnet-4-5')]: 'medium' } },
      { max_tokens: 12288, thinking: { type: 'enabled', budget_tokens: 4096 } }, ['temperature']],
    ['claude-sonnet-4-5', 'anthropic', { maxTokens: 3000, reasoning: { [ref('claude-sonnet-4-5')]: 'medium' } },
      { max_tokens: 3000, thinking: { type: 'enabled', budget_tokens: 1976 } }, []],
    ['claude-sonnet-4-5', 'anthropic', { maxTokens: 1500, temperature: 0.2, reasoning: { [ref('claude-sonnet-4-5')]: 'medium' } },
      { max_tokens: 1500, temperature: 0.2 }, ['thinking']],
    ['claude-sonnet-4-5', 'anthropic', { temperature: 0.4, reasoning: { [ref('claude-sonnet-4-5')]: 'off' } },
      { thinking: { type: 'disabled' }, temperature: 0.4, max_tokens: 8192 }, []],
    ['claude-opus-4-6', 'anthropic', { reasoning: { [ref('claude-opus-4-6')]: 'high' } },
      { max_tokens: 16000, thinking: { type: 'adaptive' }, output_config: { effort: 'high' } }, []],
    ['claude-opus-4-6', 'anthropic', { maxTokens: 5000, reasoning: { [ref('claude-opus-4-6')]: 'max' } },
      { max_tokens: 5000, output_config: { effort: 'max' } }, []],
    // a choice stored for another reference is not applied
    ['llama3', 'openai', { temperature: 0.7, reasoning: { 'prov-2::llama3': 'high' } }, { temperature: 0.7 }, ['reasoning_effort']],
  ];
  for (const [model, protocol, settings, want, absent] of cases) {
    const { payload } = build({ model, protocol, settings });
    for (const [k, v] of Object.entries(want)) assert.deepEqual(payload[k], v, model + ' ' + k);
    for (const k of absent) assert.equal(k in payload, false, model + ' has ' + k);
  }
  const adaptive = build({ model: 'claude-opus-4-6', protocol: 'anthropic', settings: { reasoning: { 'prov-1::claude-opus-4-6': 'low' } } });
  assert.deepEqual(Object.keys(adaptive.payload), ['model', 'max_tokens', 'stream', 'messages', 'thinking', 'output_config']);
});

test('limitHistory keeps the window starting at a user message', () => {
  const ids = (list) => list.map((m) => m.id);
  const msg = (id, role) => ({ id, role, content: id });
  // u1 a1 u2 a2 a3 a4 ... : the last-3 window starts with assistants
  const h = [msg('u1', 'user'), msg('a1', 'assistant'), msg('u2', 'user'), msg('a2', 'assistant'), msg('a3', 'assistant'), msg('u3', 'user'), msg('a4', 'assistant')];
  assert.deepEqual(ids(C.limitHistory(h, 0)), ids(h));
  assert.deepEqual(ids(C.limitHistory(h, undefined)), ids(h));
  assert.deepEqual(ids(C.limitHistory(h, 10)), ids(h));
  assert.deepEqual(ids(C.limitHistory(h, 4)), ['u3', 'a4']);
  assert.deepEqual(ids(C.limitHistory(h, 5)), ['u2', 'a2', 'a3', 'u3', 'a4']);
  const noUserWindow = [msg('u1', 'user'), msg('a1', 'assistant'), msg('a2', 'assistant'), msg('a3', 'assistant')];
  assert.deepEqual(ids(C.limitHistory(noUserWindow, 2)), ['u1', 'a1', 'a2', 'a3']);
  const noUser = [msg('a1', 'assistant'), msg('a2', 'assistant'), msg('a3', 'assistant')];
  assert.deepEqual(ids(C.limitHistory(noUser, 2)), ['a2', 'a3']);
});

const CALLS = [
  { id: 'c1', key: 'srv__search', name: 'search', serverName: 'Máy chủ', args: { q: 'x' }, status: 'done', result: 'kết quả' },
  { id: 'c2', key: 'memory_save', args: null, status: 'denied', result: '' },
  { id: 'c3', key: 'web_fetch', args: { url: 'u' }, status: 'running' },
];

test('tool calls become wire messages when tools are offered', () => {
  const history = [user('q'), bot('đang tìm', { toolCalls: CALLS }), bot('xong')];
  const a = plain(C.buildApiMessages(history, { anthropic: true, ref: 'r', withTools: true }));
  assert.deepEqual(a[1], { role: 'assistant', content: [
    { type: 'text', text: 'đang tìm' },
    { type: 'tool_use', id: 'c1', name: 'srv__search', input: { q: 'x' } },
    { type: 'tool_use', id: 'c2', name: 'memory_save', input: {} },
    { type: 'tool_use', id: 'c3', name: 'web_fetch', input: { url: 'u' } },
  ] });
  assert.deepEqual(a[2], { role: 'user', content: [
    { type: 'tool_result', tool_use_id: 'c1', content: 'kết quả' },
    { type: 'tool_result', tool_use_id: 'c2', content: '(không có nội dung)', is_error: true },
    { type: 'tool_result', tool_use_id: 'c3', content: 'Đã hủy.', is_error: true },
  ] });
  assert.deepEqual(a[3], { role: 'assistant', content: 'xong' });

  const o = plain(C.buildApiMessages([user('q'), bot('', { toolCalls: CALLS.slice(0, 2) })], { anthropic: false, ref: 'r' }));
  assert.deepEqual(o.slice(1), [
    { role: 'assistant', content: null, tool_calls: [
      { id: 'c1', type: 'function', function: { name: 'srv__search', arguments: '{"q":"x"}' } },
      { id: 'c2', type: 'function', function: { name: 'memory_save', arguments: '{}' } },
    ] },
    { role: 'tool', tool_call_id: 'c1', content: 'kết quả' },
    { role: 'tool', tool_call_id: 'c2', content: '(không có nội dung)' },
  ]);
});

test('without tools, earlier tool calls are flattened into text', () => {
  const long = { id: 'c4', key: 'k', args: { t: 'a'.repeat(500) }, status: 'done', result: 'r'.repeat(2100) };
  const history = [user('q'), bot('đang tìm', { toolCalls: [CALLS[0], long] }), bot('', { toolCalls: [CALLS[2]] })];
  const req = build({ protocol: 'anthropic', model: 'claude-x', history });
  const [, first, second] = req.payload.messages;
  const lines = first.content.split('\n');
  assert.equal(lines[0], 'đang tìm');
  assert.equal(lines[1], '');
  assert.equal(lines[2], '[Công cụ Máy chủ · search] {"q":"x"}');
  assert.equal(lines[3], '→ kết quả');
  assert.equal(lines[4], '[Công cụ k] ' + JSON.stringify(long.args).slice(0, 400) + '…');
  assert.equal(lines[5], '→ ' + 'r'.repeat(2000) + '…');
  assert.equal(second.content, '[Công cụ web_fetch] {"url":"u"}\n→ Đã hủy.');
  assert.equal('tools' in req.payload, false);
});

test('thinking blocks are resent only for the running tool loop of the same model', () => {
  const blocks = [
    { type: 'thinking', thinking: 'nghĩ', signature: 'sig' },
    { type: 'thinking', thinking: 'cụt' },
    { type: 'redacted_thinking', data: 'enc' },
    { type: 'redacted_thinking' },
  ];
  const call = { id: 'c1', key: 'k', args: {}, status: 'done', result: 'ok' };
  const history = [
    user('u1'), bot('cũ', { model: 'r', thinkingBlocks: blocks }),
    user('u2'), bot('a', { model: 'r', thinkingBlocks: blocks, toolCalls: [call] }),
    bot('b', { model: 'other', thinkingBlocks: blocks, toolCalls: [call] }),
    bot('c', { model: 'r', thinkingBlocks: blocks }),
  ];
  const kept = [{ type: 'thinking', thinking: 'nghĩ', signature: 'sig' }, { type: 'redacted_thinking', data: 'enc' }];
  const out = plain(C.buildApiMessages(history, { anthropic: true, ref: 'r', withTools: true }));
  assert.equal(out[1].content, 'cũ');
  assert.deepEqual(out[3].content.slice(0, 3), kept.concat([{ type: 'text', text: 'a' }]));
  assert.deepEqual(out[5].content[0], { type: 'text', text: 'b' });
  assert.deepEqual(out[7].content, kept.concat([{ type: 'text', text: 'c' }]));
  const noTools = plain(C.buildApiMessages(history, { anthropic: true, ref: 'r', withTools: false }));
  assert.ok(noTools.every((m) => typeof m.content === 'string'));
  const openai = plain(C.buildApiMessages(history, { anthropic: false, ref: 'r', withTools: true }));
  assert.equal(openai[openai.length - 1].content, 'c');
});

test('empty assistant messages are left out', () => {
  const out = plain(C.buildApiMessages([user('q'), bot(''), bot('   ')], { anthropic: false }));
  assert.deepEqual(out.map((m) => m.role), ['user', 'assistant']);
});

test('user content with attachments', () => {
  const atts = [
    { kind: 'text', name: 'ghi "chú"<1>.txt', text: 'nội dung' },
    { kind: 'image', name: 'a.png', dataUrl: PNG },
    { kind: 'image', name: 'hỏng.png', dataUrl: '', thumb: 'blob:x' },
    { kind: 'image', name: 'thumb.webp', thumb: 'data:image/webp;base64,UklGRg==' },
    { kind: 'text', name: '', text: 'b' },
    { kind: 'text', name: 'x', text: 5 },
  ];
  const file = '<file name="ghi _chú__1_.txt">\nnội dung\n</file>\n\n<file name="tệp">\nb\n</file>';
  assert.deepEqual(plain(C.apiContent(user('câu hỏi', { attachments: atts }), true)), [
    { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBORw0KGgo=' } },
    { type: 'image', source: { type: 'base64', media_type: 'image/webp', data: 'UklGRg==' } },
    { type: 'text', text: file + '\n\ncâu hỏi' },
  ]);
  assert.deepEqual(plain(C.apiContent(user('', { attachments: [atts[1]] }), false)), [
    { type: 'image_url', image_url: { url: PNG } },
    { type: 'text', text: 'Hãy mô tả ảnh này.' },
  ]);
  assert.equal(C.apiContent(user('', { attachments: [atts[2]] }), false), '(không có nội dung)');
  assert.equal(C.apiContent(user(''), true), '(không có nội dung)');
  assert.equal(C.apiContent(user('x', { attachments: [atts[0]] }), true), '<file name="ghi _chú__1_.txt">\nnội dung\n</file>\n\nx');
});

test('redact masks keys, key-shaped tokens and bearer values', () => {
  const cases = [
    [['lỗi abcdefgh-key ở đây abcdefgh-key', ['abcdefgh-key']], 'lỗi [khóa đã ẩn] ở đây [khóa đã ẩn]'],
    [['khóa 1234567 lộ', ['1234567']], 'khóa 1234567 lộ'],
    [['Bearer abcdefghijklmnopq end', []], 'Bearer [khóa đã ẩn] end'],
    [['bearer   abc.def_ghi~jk+l/m=n-o', []], 'bearer   [khóa đã ẩn]'],
    [['Bearer short', []], 'Bearer short'],
    [['key sk-proj-abcdefghijklmnop1 x', []], 'key [khóa đã ẩn] x'],
    [['(rk-abcdefghijklmnop) pk-abcdefghijklmnopqr', []], '([khóa đã ẩn]) [khóa đã ẩn]'],
    [['xsk-abcdefghijklmnopqrst', []], 'xsk-abcdefghijklmnopqrst'],
    [['sk-short', []], 'sk-short'],
    [[null, ['abcdefghij']], ''],
    [[404, []], '404'],
  ];
  for (const [[text, keys], want] of cases) assert.equal(C.redact(text, keys), want, String(text));
  assert.equal(C.redact('sk-abcdefghijklmnopqrstuv'), '[khóa đã ẩn]');
});

test('parseArgs', () => {
  const cases = [
    ['', { args: {}, bad: false }],
    ['   ', { args: {}, bad: false }],
    [undefined, { args: {}, bad: false }],
    ['{"a":1}', { args: { a: 1 }, bad: false }],
    ['[1,2]', { args: {}, bad: true }],
    ['{"a":', { args: {}, bad: true }],
    ['null', { args: {}, bad: true }],
    ['"x"', { args: {}, bad: true }],
    ['3', { args: {}, bad: true }],
  ];
  for (const [text, want] of cases) assert.deepEqual(plain(C.parseArgs(text)), want, String(text));
});

test('titleRequest asks briefly, with a reasoning allowance for reasoning models', () => {
  const req = (model, protocol = 'openai') => JSON.parse(C.titleRequest({
    provider: PROVIDER, model, protocol, ref: 'prov-1::' + model, user: 'u'.repeat(600), reply: 'r'.repeat(400),
  }).body);
  const plainModel = req('llama3');
  assert.equal(plainModel.stream, false);
  assert.equal(plainModel.max_tokens, 64);
  assert.deepEqual(plainModel.messages[0], { role: 'system', content: 'Đặt tên hội thoại tối đa 6 từ, cùng ngôn ngữ người dùng, không dấu ngoặc kép, không dấu chấm cuối. Chỉ trả về tên.' });
  assert.equal(plainModel.messages[1].content, 'u'.repeat(500) + '\n\n---\nTrợ lý: ' + 'r'.repeat(300));
  assert.equal('temperature' in plainModel, false);
  const g5 = req('gpt-5.1');
  assert.equal(g5.max_completion_tokens, 1024);
  assert.equal(g5.reasoning_effort, 'low');
  assert.equal(req('gpt-5.4-pro').reasoning_effort, undefined);
  for (const m of ['deepseek-r1:14b', 'qwen3-8b', 'vendor/o3-mini', 'gemini-2.5-flash', 'my-thinking-model']) {
    const body = req(m);
    assert.equal(body.max_tokens || body.max_completion_tokens, 1024, m);
  }
  for (const m of ['r10-model', 'llama3', 'foo-r1x']) assert.equal(req(m).max_tokens, 64, m);
  const claude = req('claude-sonnet-4-5', 'anthropic');
  assert.equal(claude.max_tokens, 64);
  assert.equal(claude.system.startsWith('Đặt tên'), true);
  // a Vietnamese text is cut by whole characters
  const emoji = JSON.parse(C.titleRequest({ provider: PROVIDER, model: 'llama3', protocol: 'openai', ref: 'x', user: '😀'.repeat(501), reply: '' }).body);
  assert.equal(emoji.messages[1].content.startsWith('😀'.repeat(500) + '\n\n---'), true);
});

test('cleanTitle', () => {
  const cases = [
    ['<think>\nlâu\n</think>\n\n**Kế hoạch du lịch Đà Nẵng.**', 'Kế hoạch du lịch Đà Nẵng'],
    ['## “Học lập trình”', 'Học lập trình'],
    ['<THINK>chưa xong', ''],
    ['  <think>a</think><think>b', ''],
    ['"Xin" và "Chào"', '"Xin" và "Chào"'],
    ['> `_Tên_`。', 'Tên'],
    ['«Bài»', 'Bài'],
    ['‘Một’', 'Một'],
    ['\n\n  Dòng hai  \nDòng ba', 'Dòng hai'],
    ['*', '*'],
    ['', ''],
    ['x'.repeat(70), 'x'.repeat(60)],
    ['Ạ'.repeat(59) + ' ' + '😀😀', 'Ạ'.repeat(59)],
    ['x'.repeat(59) + '🇻🇳', 'x'.repeat(59)],
  ];
  for (const [text, want] of cases) assert.equal(C.cleanTitle(text), want, text);
});
