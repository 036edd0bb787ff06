'use strict';
// The turn driver against real loopback servers: aimock as the independent
// provider, our own peer for byte splits, stalls, odd bodies and retries. Only
// the native relay is replaced by node's HTTP client (tests/support/node-relay).
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');
const aimockPeer = require('../support/aimock-peer.js');
const providerPeer = require('../support/provider-peer.js');
const { createRelay } = require('../support/node-relay.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const C = loadScripts(['lib/reasoning.js', 'lib/providers.js', 'lib/chat.js'], { URL }).OrvixLib.chat;
const KEY = 'sk-orvix-test-0123456789abcdef';
const HINT = '. Kiểm tra mạng, địa chỉ API và proxy rồi thử lại.';

let seq = 0;
function turn(relay, provider, opts = {}) {
  const model = opts.model || 'gpt-4o';
  const protocol = opts.protocol || 'openai';
  const texts = [];
  const thoughts = [];
  const promise = C.stream(Object.assign({
    transport: relay.stream,
    requestId: 'req-' + ++seq,
    provider,
    model,
    protocol,
    ref: provider.id + '::' + model,
    history: [{ role: 'user', content: opts.ask || 'xin chào' }],
    system: '',
    tools: [],
    settings: { temperature: null, maxTokens: null, contextLimit: 0, reasoning: {} },
    onText: (t) => texts.push(t),
    onThinking: (t) => thoughts.push(t),
  }, opts.options || {}));
  return { promise, texts, thoughts };
}

const providerAt = (url, extra = {}) => Object.assign({ id: 'prov-t', name: 'Máy thử', baseUrl: url, protocol: 'auto', apiKey: KEY }, extra);
const oa = providerPeer.openai.text;

test('against aimock: both protocols, streamed text, reasoning and tool calls', async (t) => {
  const peer = await aimockPeer.start({ chunkSize: 3 });
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.mock.onMessage('thời tiết', { content: 'Để tôi xem.', reasoning: 'Cần tra cứu.', toolCalls: [
    { name: 'web_search', arguments: '{"q":"thời tiết Huế"}', id: 'call_w' },
  ] });
  peer.mock.onMessage('xin chào', { content: 'Chào bạn, rất vui được gặp! 🌸' });

  const o = turn(relay, provider, { ask: 'xin chào' });
  const oRes = plain(await o.promise);
  assert.equal(oRes.aborted, false);
  assert.equal(oRes.text, 'Chào bạn, rất vui được gặp! 🌸');
  assert.ok(o.texts.length > 3, 'text arrives in pieces');
  assert.equal(o.texts.at(-1), oRes.text);
  assert.equal(oRes.finish, 'stop');
  assert.ok(oRes.usage && oRes.usage.output > 0);

  const a = turn(relay, provider, { ask: 'thời tiết', model: 'claude-sonnet-4-5', protocol: 'anthropic' });
  const aRes = plain(await a.promise);
  assert.equal(aRes.text, 'Để tôi xem.');
  assert.equal(aRes.thinking, 'Cần tra cứu.');
  assert.equal(a.thoughts.at(-1), 'Cần tra cứu.');
  assert.equal(aRes.thinkingBlocks.length, 1);
  assert.deepEqual(aRes.toolCalls.map((c) => [c.key, c.args]), [['web_search', { q: 'thời tiết Huế' }]]);
  assert.equal(aRes.finish, 'tool_use');

  const [first, second] = peer.requests;
  assert.equal(first.path, '/v1/chat/completions');
  assert.deepEqual(first.body.stream_options, { include_usage: true });
  // aimock's journal hides credential values; their presence is what counts.
  assert.ok(first.headers.authorization);
  assert.equal(first.headers['x-api-key'], undefined);
  assert.equal(second.path, '/v1/messages');
  assert.ok(second.headers.authorization && second.headers['x-api-key']);
  assert.equal(second.headers['anthropic-version'], '2023-06-01');
  assert.equal(second.body.max_tokens, 8192);
});

test('against aimock: error statuses become the fixed texts, keys masked', async (t) => {
  const peer = await aimockPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.mock.onMessage('khóa', { error: { message: 'Incorrect API key ' + KEY }, status: 401 });
  peer.mock.onMessage('nhanh', { error: { message: 'Rate limit for ' + KEY }, status: 429 });
  peer.mock.onMessage('tiền', { error: { message: 'Insufficient balance' }, status: 402 });
  const cases = [
    ['khóa', 'openai', 'API key của Máy thử không hợp lệ.'],
    ['khóa', 'anthropic', 'API key của Máy thử không hợp lệ.'],
    ['nhanh', 'openai', 'Yêu cầu quá nhanh hoặc đã chạm giới hạn. Thử lại sau ít phút. (Rate limit for [khóa đã ẩn])'],
    ['tiền', 'anthropic', 'Số dư không đủ. Vui lòng nạp thêm. (Insufficient balance)'],
  ];
  for (const [ask, protocol, message] of cases) {
    await assert.rejects(turn(relay, provider, { ask, protocol, model: protocol === 'anthropic' ? 'claude-x' : 'gpt-4o' }).promise,
      { message }, ask + ' ' + protocol);
  }
});

test('a stream written in awkward pieces gives the same turn as one written whole', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  const events = [
    { choices: [{ index: 0, delta: { reasoning_content: 'Nghĩ về tiếng Việt' } }] },
    oa('<think>ẩn</think>Tiếng Việt có dấu: ắ ặ ữ ỹ — 😀 '),
    { choices: [{ index: 0, delta: { tool_calls: [{ index: 0, id: 'c1', function: { name: 'tra_cứu', arguments: '{"từ":"phở"}' } }] } }] },
    { choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] },
    { choices: [], usage: { prompt_tokens: 5, completion_tokens: 9 } },
    '[DONE]',
  ];
  const body = Buffer.from(providerPeer.sse(events, '\r\n'));
  const results = [];
  const ways = [
    {},
    { split: 'bytes', gapMs: 0 },
    // inside a character, inside "data:", between CR and LF of a blank line
    { split: [body.indexOf('ắ') + 1, body.indexOf('data:', 10) + 3, body.indexOf('\r\n\r\n') + 1, body.indexOf('😀') + 2] },
  ];
  for (const way of ways) {
    peer.route('POST', '/v1/chat/completions', Object.assign({ headers: { 'Content-Type': 'text/event-stream' }, body }, way));
    results.push(plain(await turn(relay, provider).promise));
  }
  assert.equal(results[0].text, 'Tiếng Việt có dấu: ắ ặ ữ ỹ — 😀 ');
  assert.equal(results[0].thinking, 'Nghĩ về tiếng Việtẩn');
  assert.deepEqual(results[0].toolCalls, [{ id: 'c1', key: 'tra_cứu', args: { 'từ': 'phở' } }]);
  assert.deepEqual(results[0].usage, { input: 5, output: 9 });
  assert.deepEqual(results[1], results[0]);
  assert.deepEqual(results[2], results[0]);
  const texts = relay.events.filter((e) => typeof e.text === 'string').map((e) => e.text);
  assert.deepEqual(texts.filter((s) => s.includes('\uFFFD')), [], 'no broken character reaches the page');
});

test('a refused usage option is retried once without it and remembered', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.route('POST', '/v1/chat/completions', (req) => (req.json.stream_options
    ? { status: 400, json: { error: { message: 'Unrecognized request argument: stream_options' } } }
    : { sse: [oa('được'), '[DONE]'] }));
  const res = await turn(relay, provider).promise;
  assert.equal(res.text, 'được');
  assert.equal(peer.requests.length, 2);
  assert.equal('stream_options' in peer.requests[1].json, false);
  assert.equal(provider.noStreamUsage, true);
  await turn(relay, provider).promise;
  assert.equal(peer.requests.length, 3);
  assert.equal('stream_options' in peer.requests[2].json, false);
});

test('a refusal that the user stopped is not retried', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.route('POST', '/v1/chat/completions', { status: 400, stall: true, chunks: ['{"error":{"message":"stream_options '] });
  const requestId = 'req-stop-400';
  const w = turn(relay, provider, { options: { requestId } });
  await new Promise((resolve) => {
    const check = () => (relay.events.some((e) => e.id === requestId && e.text) ? resolve() : setTimeout(check, 5));
    check();
  });
  relay.abort(requestId);
  const res = await w.promise;
  assert.equal(res.aborted, true);
  assert.equal(peer.requests.length, 1);
  assert.equal(provider.noStreamUsage, undefined);
});

test('other 400s and Anthropic 400s are not retried', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.route('POST', '/v1/chat/completions', { status: 400, json: { error: { message: 'model not found' } } });
  peer.route('POST', '/v1/messages', { status: 422, json: { error: { message: 'bad stream_options' } } });
  await assert.rejects(turn(relay, provider).promise, { message: 'model not found' });
  await assert.rejects(turn(relay, provider, { protocol: 'anthropic', model: 'claude-x' }).promise, { message: 'bad stream_options' });
  assert.equal(peer.requests.length, 2);
  assert.equal(provider.noStreamUsage, undefined);
});

test('error bodies: messages, HTML pages, long bodies, masked keys', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  const huge = JSON.stringify({ error: { message: 'x'.repeat(200000) } });
  const cases = [
    [{ status: 404, json: { message: 'Model gpt-9 does not exist' } }, 'Model gpt-9 does not exist'],
    [{ status: 404, body: 'Not Found' }, 'Không tìm thấy điểm cuối API (404). Kiểm tra địa chỉ API, thường cần kết thúc bằng /v1.'],
    [Object.assign(providerPeer.replies.html(502)), 'Máy chủ trả về lỗi 502.'],
    [{ status: 403, json: { error: 'blocked' } }, 'Không có quyền truy cập (403). (blocked)'],
    [{ status: 500, json: { error: { message: 'lộ khóa ' + KEY + ' và Bearer abcdefghijklmnopqrstu' } } },
      'lộ khóa [khóa đã ẩn] và Bearer [khóa đã ẩn]'],
    [{ status: 500, json: { error: { message: 'y'.repeat(400) } } }, 'y'.repeat(300)],
    [{ status: 500, chunks: huge.match(/[\s\S]{1,16384}/g) }, 'Máy chủ trả về lỗi 500.'],
  ];
  for (const [reply, message] of cases) {
    peer.route('POST', '/v1/chat/completions', reply);
    await assert.rejects(turn(relay, provider).promise, { message }, JSON.stringify(reply).slice(0, 80));
  }
});

test('2xx bodies that are not a stream', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);

  peer.route('POST', '/v1/chat/completions', { json: {
    choices: [{ message: { content: 'Trả lời một lần', tool_calls: [
      { id: 't1', function: { name: 'calc', arguments: '{"a":1}' } },
      { function: { name: 'cut', arguments: '{"a' } },
      { id: 't3', function: { arguments: '{}' } },
    ] }, finish_reason: 'length' }],
  } });
  const w = turn(relay, provider);
  const res = plain(await w.promise);
  assert.deepEqual(w.texts, ['Trả lời một lần']);
  assert.equal(res.text, 'Trả lời một lần');
  assert.equal(res.truncated, 'length');
  assert.equal(res.finish, 'length');
  assert.deepEqual(res.toolCalls.map((c) => [c.key, c.args, !!c.badArgs]), [['calc', { a: 1 }, false], ['cut', {}, true]]);
  assert.match(res.toolCalls[1].id, /^call_\d+_1$/);

  peer.route('POST', '/v1/messages', { json: { content: [
    { type: 'text', text: 'Xin ' }, { type: 'tool_use', name: 'k', input: [1] }, { type: 'text', text: 'chào' },
  ], stop_reason: 'end_turn' } });
  const a = plain(await turn(relay, provider, { protocol: 'anthropic', model: 'claude-x' }).promise);
  assert.equal(a.text, 'Xin chào');
  assert.deepEqual(a.toolCalls.map((c) => [c.key, c.args]), [['k', {}]]);
  assert.equal(a.truncated, '');

  peer.route('POST', '/v1/chat/completions', providerPeer.replies.html());
  await assert.rejects(turn(relay, provider).promise,
    { message: 'Địa chỉ API trả về một trang web thay vì dữ liệu API. Kiểm tra lại địa chỉ (thường cần kết thúc bằng /v1).' });

  peer.route('POST', '/v1/chat/completions', { json: { error: { message: 'sai ' + KEY } } });
  await assert.rejects(turn(relay, provider).promise, { message: 'sai [khóa đã ẩn]' });
  peer.route('POST', '/v1/chat/completions', { json: { error: 1 } });
  await assert.rejects(turn(relay, provider).promise, { message: 'Máy chủ báo lỗi.' });

  for (const body of ['', 'plain words', '[]']) {
    peer.route('POST', '/v1/chat/completions', { body });
    const empty = plain(await turn(relay, provider).promise);
    assert.deepEqual([empty.text, empty.toolCalls, empty.truncated], ['', [], ''], JSON.stringify(body));
  }
});

test('an error event inside the stream fails the turn after the text so far', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.route('POST', '/v1/chat/completions', { sse: [oa('Một phần'), { error: { message: 'overloaded ' + KEY } }, '[DONE]'] });
  const w = turn(relay, provider);
  await assert.rejects(w.promise, { message: 'overloaded [khóa đã ẩn]' });
  assert.equal(w.texts.at(-1), 'Một phần');
});

test('stopping a stalled answer returns what had arrived', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const relay = createRelay();
  const provider = providerAt(peer.url);
  peer.route('POST', '/v1/messages', { headers: { 'Content-Type': 'text/event-stream' }, stall: true, chunks: [
    'data: ' + JSON.stringify({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }) + '\n\n',
    'data: ' + JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Đang viết' } }) + '\n\n',
  ] });
  const requestId = 'req-stop';
  const w = turn(relay, provider, { protocol: 'anthropic', model: 'claude-x', options: {
    requestId,
    onText: (text) => { if (text === 'Đang viết') relay.abort(requestId); },
  } });
  const res = plain(await w.promise);
  assert.equal(res.aborted, true);
  assert.equal(res.text, 'Đang viết');
  assert.equal(res.truncated, 'cut');
  await new Promise((resolve) => { const check = () => (peer.requests[0].closed ? resolve() : setTimeout(check, 5)); check(); });
  assert.equal(peer.requests[0].finished, false, 'the server saw the connection close mid-answer');
});

test('transport failures become the connection text', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const silentRelay = createRelay({ silenceMs: 150 });
  peer.route('POST', '/v1/chat/completions', { stall: true, chunks: ['data: ' + JSON.stringify(oa('a')) + '\n\n'] });
  await assert.rejects(turn(silentRelay, providerAt(peer.url)).promise,
    { message: 'Mất kết nối tới ' + peer.url.slice(7) + ' (Máy chủ không phản hồi trong 2 phút)' + HINT });

  const relay = createRelay();
  await assert.rejects(turn(relay, providerAt('https://h.test:8443/v1')).promise,
    { message: 'Mất kết nối tới h.test:8443 (Địa chỉ máy chủ không hợp lệ)' + HINT });
  await peer.close();
  await assert.rejects(turn(relay, providerAt(peer.url)).promise, (e) => e.message.startsWith('Mất kết nối tới ' + peer.url.slice(7) + ' (connect ECONNREFUSED'));

  // What the bridge hands back when the command layer itself reports the failure.
  const failing = async () => ({ ok: false, aborted: false, error: "Error invoking remote method 'net_stream': Error: Không gửi được tới " + KEY + '.' });
  await assert.rejects(turn({ stream: failing }, providerAt('https://h.test')).promise,
    { message: 'Mất kết nối tới h.test (Không gửi được tới [khóa đã ẩn])' + HINT });
  const noDetail = async () => ({ ok: false, aborted: false, error: '' });
  await assert.rejects(turn({ stream: noDetail }, providerAt('http://[::1]:99/v1')).promise, { message: 'Mất kết nối tới [::1]:99' + HINT });
  // A rejected command call passes through untouched.
  const rejecting = () => Promise.reject('missing field `url`');
  await assert.rejects(turn({ stream: rejecting }, providerAt('https://h.test')).promise, (e) => e === 'missing field `url`');
});

test('describeError table', () => {
  const cases = [
    [[null, 401, 'X'], 'API key của X không hợp lệ.'],
    [[{ message: 'm' }, 401, ''], 'API key không hợp lệ.'],
    [[null, 402], 'Số dư không đủ. Vui lòng nạp thêm.'],
    [[{ error: { message: 'e' } }, 403], 'Không có quyền truy cập (403). (e)'],
    [[null, 404], 'Không tìm thấy điểm cuối API (404). Kiểm tra địa chỉ API, thường cần kết thúc bằng /v1.'],
    [[{ error: 'gone' }, 404], 'gone'],
    [[{ detail: 'x' }, 429], 'Yêu cầu quá nhanh hoặc đã chạm giới hạn. Thử lại sau ít phút.'],
    [[[1], 500], 'Máy chủ trả về lỗi 500.'],
    [[{ message: 'x'.repeat(301) }, 503], 'x'.repeat(300)],
    [[{ message: 'x'.repeat(299) + '😀' + 'y' }, 503], 'x'.repeat(299) + '😀'],
  ];
  for (const [args, want] of cases) assert.equal(C.describeError(...args), want, JSON.stringify(args));
});

test('firstChars keeps whole characters', () => {
  const cases = [
    ['abc', 5, 'abc'], ['abc', 2, 'ab'], ['a😀b', 2, 'a😀'], ['a😀b', 1, 'a'], ['😀😀', 1, '😀'],
    ['\ud83d\ude00\ud83d', 2, '\ud83d\ude00\ud83d'], ['\udc00x', 1, '\udc00'], ['', 0, ''], ['ab', 0, ''],
  ];
  for (const [text, n, want] of cases) assert.equal(C.firstChars(text, n), want, JSON.stringify([text, n]));
  // Never half a pair, however long the text.
  const long = '😀'.repeat(40000);
  assert.equal(C.firstChars(long, 30001), '😀'.repeat(30001));
});
