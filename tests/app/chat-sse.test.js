'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');
const aimockPeer = require('../support/aimock-peer.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const C = loadScripts(['lib/reasoning.js', 'lib/providers.js', 'lib/chat.js'], { URL }).OrvixLib.chat;

// Feeds the pieces to a fresh parser; returns its result plus what the
// callbacks saw last and the frame count.
function run(anthropic, pieces) {
  let shownText = '';
  let shownThinking = '';
  const p = C.createParser({ anthropic, onText: (t) => { shownText = t; }, onThinking: (t) => { shownThinking = t; } });
  for (const piece of pieces) p.feed(piece);
  p.finish();
  const r = plain(p.result());
  assert.equal(shownText, r.text, 'onText ends with the whole text');
  assert.equal(shownThinking, r.thinking, 'onThinking ends with the whole reasoning');
  return Object.assign(r, { frames: p.state.frames, error: p.state.error, done: p.state.done });
}

// The same result at every split point, one character at a time, and with
// CRLF line ends.
function assertSplitInvariant(anthropic, stream, label) {
  const whole = run(anthropic, [stream]);
  for (let i = 0; i <= stream.length; i++) {
    assert.deepEqual(run(anthropic, [stream.slice(0, i), stream.slice(i)]), whole, label + ' split at ' + i);
  }
  for (let i = 0; i + 1 < stream.length; i += 7) {
    assert.deepEqual(run(anthropic, [stream.slice(0, i), stream.slice(i, i + 1), stream.slice(i + 1)]), whole, label + ' three pieces at ' + i);
  }
  assert.deepEqual(run(anthropic, Array.from(stream)), whole, label + ' per character');
  const crlf = stream.replace(/\n/g, '\r\n');
  for (let i = 0; i <= crlf.length; i++) {
    assert.deepEqual(run(anthropic, [crlf.slice(0, i), crlf.slice(i)]), whole, label + ' crlf split at ' + i);
  }
  return whole;
}

const sse = (events) => events.map((e) => 'data: ' + (typeof e === 'string' ? e : JSON.stringify(e)) + '\n\n').join('');
const oaDelta = (delta, extra = {}) => Object.assign({ choices: [{ index: 0, delta }] }, extra);

const OPENAI_SCRIPT = sse([
  oaDelta({ role: 'assistant', content: '' }),
  oaDelta({ content: ' <thi' }),
  oaDelta({ content: 'nk>Để xem' }),
  oaDelta({ reasoning_content: '' }),
  oaDelta({ content: ': 2+2</th' }),
  oaDelta({ content: 'ink>\n\n Bốn ' }),
  oaDelta({ content: 'nhé <think>không phải</think>' }),
  oaDelta({ tool_calls: [{ index: 1, id: 'call_b', type: 'function', function: { name: 'b_tool', arguments: '' } }] }),
  oaDelta({ tool_calls: [{ index: 0, id: 'call_a', type: 'function', function: { name: 'a_', arguments: '{"q":' } }] }),
  oaDelta({ tool_calls: [{ index: 0, function: { name: 'tool', arguments: '"Hà Nội"}' } }] }),
  oaDelta({ tool_calls: [{ index: 1, function: { arguments: '{"x":1' } }] }),
  oaDelta({ tool_calls: [{ index: 2, id: 'call_c', function: { arguments: '{}' } }] }),
  { choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] },
  { choices: [], usage: { prompt_tokens: 12, completion_tokens: 7, total_tokens: 19 } },
  '[DONE]',
]);

const ANTHROPIC_SCRIPT = [
  'event: message_start\ndata: ' + JSON.stringify({ type: 'message_start', message: { usage: { input_tokens: 10, cache_read_input_tokens: 2, output_tokens: 1 } } }),
  ': keep-alive comment',
  'event: ping\ndata: {"type":"ping"}',
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 0, content_block: { type: 'thinking', thinking: '', signature: '' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'thinking_delta', thinking: 'Suy nghĩ ' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'thinking_delta', thinking: 'tiếp' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'signature_delta', signature: 'sig-' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'signature_delta', signature: 'xyz' } }),
  'data: ' + JSON.stringify({ type: 'content_block_stop', index: 0 }),
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 1, content_block: { type: 'redacted_thinking', data: 'ENC' } }),
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 2, content_block: { type: 'redacted_thinking' } }),
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 3, content_block: { type: 'text', text: 'Chào ' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 3, delta: { type: 'text_delta', text: 'bạn 😀' } }),
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 4, content_block: { type: 'tool_use', id: 'toolu_1', name: 'web_search', input: {} } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 4, delta: { type: 'input_json_delta', partial_json: '{"q": "th' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 4, delta: { type: 'input_json_delta', partial_json: 'ời tiết"}' } }),
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 5, content_block: { type: 'tool_use', id: 'toolu_2', name: 'no_args', input: {} } }),
  'data: ' + JSON.stringify({ type: 'content_block_start', index: 6, content_block: { type: 'thinking', thinking: '' } }),
  'data: ' + JSON.stringify({ type: 'content_block_delta', index: 6, delta: { type: 'thinking_delta', thinking: ' cụt' } }),
  'data: ' + JSON.stringify({ type: 'message_delta', delta: { stop_reason: 'tool_use' }, usage: { input_tokens: 0, output_tokens: 42 } }),
  'data: {"type":"message_stop"}',
].join('\n\n') + '\n\n';

test('OpenAI script: think tags, tool calls by index, usage', () => {
  const r = assertSplitInvariant(false, OPENAI_SCRIPT, 'openai');
  assert.equal(r.thinking, 'Để xem: 2+2');
  assert.equal(r.text, 'Bốn nhé <think>không phải</think>');
  assert.deepEqual(r.toolCalls, [
    { id: 'call_a', key: 'a_tool', args: { q: 'Hà Nội' } },
    { id: 'call_b', key: 'b_tool', args: {}, badArgs: true },
  ]);
  assert.deepEqual(r.usage, { input: 12, output: 7 });
  assert.equal(r.finish, 'tool_calls');
  assert.equal(r.truncated, '');
  assert.deepEqual(r.thinkingBlocks, []);
  assert.equal(r.frames, 15);
});

test('Anthropic script: signed blocks, text, tool calls, usage merge', () => {
  const r = assertSplitInvariant(true, ANTHROPIC_SCRIPT, 'anthropic');
  assert.equal(r.thinking, 'Suy nghĩ tiếp cụt');
  assert.equal(r.text, 'Chào bạn 😀');
  assert.deepEqual(r.thinkingBlocks, [
    { type: 'thinking', thinking: 'Suy nghĩ tiếp', signature: 'sig-xyz' },
    { type: 'redacted_thinking', data: 'ENC' },
  ]);
  assert.deepEqual(r.toolCalls, [
    { id: 'toolu_1', key: 'web_search', args: { q: 'thời tiết' } },
    { id: 'toolu_2', key: 'no_args', args: {} },
  ]);
  assert.deepEqual(r.usage, { input: 12, output: 42 });
  assert.equal(r.finish, 'tool_use');
  assert.equal(r.truncated, '');
  assert.equal(r.done, true);
});

test('event framing: multi-line data, field lines, blanks, bad JSON, last event without a blank line', () => {
  const stream = [
    'id: 1\nevent: x\ndata: {"choices":[{"delta":\ndata: {"content":"a"}}]}',
    'data:{"choices":[{"delta":{"content":"b"}}]}',
    'data: \ndata:   ',
    ': only a comment',
    'data: not json',
    'data: [1,2]',
    'DATA: {"choices":[{"delta":{"content":"ignored"}}]}',
    'data: {"choices":[{"delta":{"content":"c"}}]}',
  ].join('\n\n');
  const r = assertSplitInvariant(false, stream, 'framing');
  assert.equal(r.text, 'abc');
  assert.equal(r.frames, 5);
  assert.equal(r.truncated, 'cut');
});

test('think-tag splitter edge cases', () => {
  const text = (pieces) => {
    const r = run(false, [sse(pieces.map((c) => oaDelta({ content: c })).concat(['[DONE]']))]);
    return [r.thinking, r.text];
  };
  const cases = [
    [['<think>a</think>b'], ['a', 'b']],
    [['<th', 'ink>a</thi', 'nk>  \n b'], ['a', 'b']],
    [['Trước <think>x</think> sau'], ['', 'Trước <think>x</think> sau']],
    [['<th'], ['', '<th']],
    [['  '], ['', '  ']],
    [['<think>chưa đóng </th'], ['chưa đóng </th', '']],
    [['\n<think>', '', 'x</think>'], ['x', '']],
    [['<think></think>y'], ['', 'y']],
    [['<thinking>y'], ['', '<thinking>y']],
  ];
  for (const [pieces, want] of cases) assert.deepEqual(text(pieces), want, JSON.stringify(pieces));
});

test('OpenAI reasoning fields and message-shaped chunks', () => {
  const r = run(false, [sse([
    oaDelta({ reasoning: 'r1 ' }),
    oaDelta({ reasoning_content: 'r2', reasoning: 'ignored' }),
    { choices: [{ message: { content: 'whole' }, finish_reason: 'stop' }], usage: { input_tokens: 3, output_tokens: 4 } },
  ])]);
  assert.equal(r.thinking, 'r1 r2');
  assert.equal(r.text, 'whole');
  assert.deepEqual(r.usage, { input: 3, output: 4 });
  assert.equal(r.truncated, '');
});

test('finish and truncation', () => {
  const cases = [
    [false, [oaDelta({ content: 'x' }, {}), { choices: [{ delta: {}, finish_reason: 'length' }] }], 'length'],
    [true, [{ type: 'content_block_start', index: 0, content_block: { type: 'text', text: 'x' } },
      { type: 'message_delta', delta: { stop_reason: 'max_tokens' } }], 'length'],
    [true, [{ type: 'message_delta', delta: { stop_reason: 'model_context_window_exceeded' } }], 'length'],
    [false, [oaDelta({ content: 'x' })], 'cut'],
    [false, [oaDelta({ tool_calls: [{ index: 0, id: 'c', function: { name: 'n', arguments: '{"a' } }] })], 'cut'],
    [false, [oaDelta({ content: 'x' }), '[DONE]'], ''],
    [true, [{ type: 'content_block_start', index: 0, content_block: { type: 'text', text: 'x' } }, { type: 'message_stop' }], ''],
    [false, [oaDelta({ content: '' })], ''],
    [false, [], ''],
  ];
  for (const [anthropic, events, want] of cases) {
    assert.equal(run(anthropic, [sse(events)]).truncated, want, JSON.stringify(events));
  }
  const cutArgs = run(false, [sse([oaDelta({ tool_calls: [{ index: 0, id: 'c', function: { name: 'n', arguments: '{"a' } }] })])]);
  assert.deepEqual(cutArgs.toolCalls, [{ id: 'c', key: 'n', args: {}, badArgs: true }]);
});

test('tool calls without an id get a generated one, calls without a name are dropped', () => {
  const r = run(false, [sse([
    oaDelta({ tool_calls: [{ function: { name: 'first', arguments: '{}' } }] }),
    oaDelta({ tool_calls: [{ index: 3, function: { arguments: '{}' } }] }),
    oaDelta({ tool_calls: [{ index: 5, function: { name: 'second' } }] }),
  ])]);
  assert.deepEqual(r.toolCalls.map((c) => c.key), ['first', 'second']);
  assert.match(r.toolCalls[0].id, /^call_\d+_0$/);
  assert.match(r.toolCalls[1].id, /^call_\d+_1$/);
});

test('usage counts never shrink', () => {
  const a = run(true, [sse([
    { type: 'message_start', message: { usage: { input_tokens: 12, output_tokens: 1 } } },
    { type: 'message_delta', delta: {}, usage: { input_tokens: 0, output_tokens: 30 } },
    { type: 'message_delta', delta: {}, usage: { output_tokens: 5 } },
  ])]);
  assert.deepEqual(a.usage, { input: 12, output: 30 });
  const o = run(false, [sse([{ choices: [], usage: { prompt_tokens: 'x' } }, { choices: [], usage: {} }])]);
  assert.equal(o.usage, null);
  const partial = run(false, [sse([{ choices: [], usage: { completion_tokens: 9 } }])]);
  assert.deepEqual(partial.usage, { input: 0, output: 9 });
});

test('errors inside the stream are kept, the last one wins, later events still count', () => {
  const cases = [
    [[{ error: 'quá tải' }], 'quá tải'],
    [[{ error: { message: 'hết hạn mức' } }], 'hết hạn mức'],
    [[{ type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } }], 'Overloaded'],
    [[{ error: true }], 'Máy chủ báo lỗi giữa chừng.'],
    [[{ error: { code: 5 } }], 'Máy chủ báo lỗi giữa chừng.'],
    [[{ error: 'a' }, { error: 'b' }], 'b'],
    [[{ error: null, choices: [{ delta: { content: 'x' } }] }, { error: 0 }, { error: '' }, { error: false }], ''],
  ];
  for (const [events, want] of cases) assert.equal(run(false, [sse(events)]).error, want, JSON.stringify(events));
  const after = run(false, [sse([{ error: 'x', choices: [{ delta: { content: 'bỏ qua' } }] }, oaDelta({ content: 'sau' })])]);
  assert.equal(after.text, 'sau');
});

test('events of unexpected shapes are skipped', () => {
  const r = run(true, [sse([
    { type: 'content_block_start', index: 0 },
    { type: 'content_block_delta', index: 9, delta: { type: 'thinking_delta', thinking: 'no block' } },
    { type: 'content_block_delta', index: 9, delta: { type: 'input_json_delta', partial_json: 'no call' } },
    { type: 'content_block_delta' },
    { type: 'something_new', index: 1 },
    { type: 'content_block_delta', index: 1, delta: { type: 'text_delta', text: 'ok' } },
  ])]);
  assert.equal(r.text, 'ok');
  assert.equal(r.thinking, '');
  const o = run(false, [sse([{ choices: null }, { choices: [null] }, { choices: [{ delta: { tool_calls: [null, 5] } }] }, oaDelta({ content: 'ok' })])]);
  assert.equal(o.text, 'ok');
});

// The streams aimock writes, fed at every split point.
test('aimock streams parse the same at every split point', async (t) => {
  const peer = await aimockPeer.start({ chunkSize: 4 });
  t.after(() => peer.close());
  peer.mock.onMessage('văn bản', { content: 'Xin chào, tôi là trợ lý 🤖.', reasoning: 'Người dùng chào.' });
  peer.mock.onMessage('công cụ', { content: 'Để tôi tìm.', toolCalls: [
    { name: 'web_search', arguments: '{"q":"giá vàng"}', id: 'call_1' },
    { name: 'memory_save', arguments: '{"text":"thích trà"}', id: 'call_2' },
  ] });
  const fetchText = async (path, body) => {
    const res = await fetch(peer.url + path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    assert.equal(res.status, 200);
    return res.text();
  };
  const streams = [];
  for (const q of ['văn bản', 'công cụ']) {
    streams.push([false, await fetchText('/v1/chat/completions', { model: 'gpt-4o', stream: true, stream_options: { include_usage: true }, messages: [{ role: 'user', content: q }] })]);
    streams.push([true, await fetchText('/v1/messages', { model: 'claude-sonnet-4-5', max_tokens: 100, stream: true, messages: [{ role: 'user', content: q }] })]);
  }
  const results = streams.map(([anthropic, body], i) => assertSplitInvariant(anthropic, body, 'aimock ' + i));
  const [oText, aText, oTools, aTools] = results;
  for (const r of [oText, aText]) {
    assert.equal(r.text, 'Xin chào, tôi là trợ lý 🤖.');
    assert.equal(r.thinking, 'Người dùng chào.');
    assert.equal(r.truncated, '');
  }
  assert.equal(aText.thinkingBlocks.length, 1);
  assert.ok(oText.usage && oText.usage.output > 0);
  for (const r of [oTools, aTools]) {
    assert.equal(r.text, 'Để tôi tìm.');
    assert.deepEqual(r.toolCalls.map((c) => [c.key, c.args]), [['web_search', { q: 'giá vàng' }], ['memory_save', { text: 'thích trà' }]]);
  }
  assert.equal(oTools.finish, 'tool_calls');
  assert.equal(aTools.finish, 'tool_use');
});
