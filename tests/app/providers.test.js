'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const load = (globals = { ORVIX_CONFIG: { API_URL: 'https://api.example.test' } }) =>
  loadScripts(['lib/reasoning.js', 'lib/providers.js'], Object.assign({ URL }, globals)).OrvixLib.providers;
const P = load();

test('presets come in grid order with the configured service first', () => {
  assert.deepEqual(plain(P.PRESETS.map((p) => p.id)),
    ['orvix', 'openai', 'anthropic', 'openrouter', 'gemini', 'deepseek', 'ollama', 'lmstudio', 'custom']);
  const [orvix] = P.PRESETS;
  assert.equal(orvix.baseUrl, 'https://api.example.test');
  assert.equal(orvix.protocol, 'auto');
  assert.equal(orvix.usage, true);
  const custom = P.PRESETS[8];
  assert.deepEqual(plain([custom.baseUrl, custom.protocol, custom.icon]), ['', 'openai', '']);
  assert.deepEqual(plain(P.PRESETS.filter((p) => p.keyOptional).map((p) => p.id)), ['ollama', 'lmstudio']);
  assert.equal(P.PRESETS.find((p) => p.id === 'gemini').short, 'Gemini');
  for (const p of P.PRESETS.slice(1, 6)) assert.match(p.baseUrl, /^https:\/\/[^/]+(\/api|\/v1beta\/openai)?$/);
});

test('the service preset falls back to the built-in address without a configuration', () => {
  for (const globals of [{}, { ORVIX_CONFIG: {} }, { ORVIX_CONFIG: { API_URL: '' } }]) {
    assert.equal(load(globals).PRESETS[0].baseUrl, 'https://api.orvix.invalid');
  }
});

test('normalizeBase', () => {
  const cases = [
    ['  HOST:8080/v1/  ', 'https://host:8080/v1'],
    ['http://h:8080/x/?a=1#f', 'http://h:8080/x'],
    ['https://h:443/', 'https://h'],
    ['http://h:80//', 'http://h'],
    ['https://user:pw@Example.COM/api///', 'https://example.com/api'],
    ['localhost:11434', 'https://localhost:11434'],
    ['HTTP://LOCALHOST:1234', 'http://localhost:1234'],
    ['', ''],
    ['   ', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [input, want] of cases) assert.equal(P.normalizeBase(input), want, String(input));
  assert.throws(() => P.normalizeBase('ftp://h/x'), { message: 'Địa chỉ phải bắt đầu bằng https://' });
  for (const bad of ['https://', 'http://a b', 'h:99999']) {
    assert.throws(() => P.normalizeBase(bad), { message: 'Địa chỉ không hợp lệ.' }, bad);
  }
});

test('apiRoot adds /v1 unless the path already names a version', () => {
  const cases = [
    ['https://h', 'https://h/v1'],
    ['https://h/api', 'https://h/api/v1'],
    ['https://h/v1beta/openai', 'https://h/v1beta/openai'],
    ['https://h/V4', 'https://h/V4'],
    ['https://h/x/v2beta3', 'https://h/x/v2beta3'],
    ['https://h/version', 'https://h/version/v1'],
    ['https://h/v1x', 'https://h/v1x/v1'],
    ['http://localhost:11434', 'http://localhost:11434/v1'],
  ];
  for (const [base, want] of cases) assert.equal(P.apiRoot(base), want, base);
  const roots = Object.fromEntries(P.PRESETS.filter((p) => p.baseUrl).map((p) => [p.id, P.apiRoot(p.baseUrl)]));
  assert.equal(roots.openrouter, 'https://openrouter.ai/api/v1');
  assert.equal(roots.gemini, P.PRESETS[4].baseUrl);
  assert.equal(roots.ollama, 'http://localhost:11434/v1');
  assert.equal(roots.lmstudio, 'http://localhost:1234/v1');
});

test('protocolFor: a fixed protocol wins, "auto" looks for claude- at the start or after "/"', () => {
  const auto = { protocol: 'auto' };
  assert.equal(P.protocolFor(auto, 'claude-opus-4-1'), 'anthropic');
  assert.equal(P.protocolFor(auto, 'vendor/Claude-x'), 'anthropic');
  assert.equal(P.protocolFor(auto, 'my-claude-x'), 'openai');
  assert.equal(P.protocolFor(auto, 'gpt-4o'), 'openai');
  assert.equal(P.protocolFor({ protocol: 'weird' }, 'claude-3'), 'anthropic');
  assert.equal(P.protocolFor({ protocol: 'openai' }, 'claude-3'), 'openai');
  assert.equal(P.protocolFor({ protocol: 'anthropic' }, 'gpt-4o'), 'anthropic');
});

test('headers per protocol and key', () => {
  assert.deepEqual(plain(Object.entries(P.headers(null, ' k1 ', 'anthropic'))), [
    ['Content-Type', 'application/json'], ['Authorization', 'Bearer k1'], ['x-api-key', 'k1'], ['anthropic-version', '2023-06-01'],
  ]);
  assert.deepEqual(plain(P.headers(null, 'k1', 'openai')), { 'Content-Type': 'application/json', Authorization: 'Bearer k1' });
  for (const key of ['', '   ', null, undefined]) {
    assert.deepEqual(plain(P.headers(null, key, 'anthropic')), { 'Content-Type': 'application/json' });
  }
});

test('model references split at the first "::" and need a known provider', () => {
  const a = { id: 'prov-1', enabled: true, models: ['m1', 'm2'], customModels: ['m2', 'c1'] };
  const b = { id: 'prov-2', enabled: false, models: ['x'], customModels: [] };
  const list = [a, b];
  assert.equal(P.refOf(a, 'gpt-4o'), 'prov-1::gpt-4o');
  assert.equal(P.parseRef('prov-1::a::b', list).id, 'a::b');
  assert.equal(P.parseRef('prov-2::x', list).provider, b);
  for (const ref of ['::x', 'prov-1', 'prov-9::x', '', null]) assert.equal(P.parseRef(ref, list), null, String(ref));
  assert.deepEqual(plain(P.modelsOf(a)), ['m1', 'm2', 'c1']);
  assert.deepEqual(plain(P.allModels(list).map((e) => e.ref)), ['prov-1::m1', 'prov-1::m2', 'prov-1::c1']);
  assert.equal(P.hostOf('http://localhost:1234/v1'), 'localhost:1234');
  assert.equal(P.hostOf('not a url'), 'not a url');
});

test('model lists: data or models, texts or objects, models/ prefix, duplicates', () => {
  const long = 'x'.repeat(201);
  assert.deepEqual(plain(P.modelListOf({ data: [{ id: 'models/gemini-x' }, { id: 'models/gemini-x' }, '  '] })), ['gemini-x']);
  assert.deepEqual(plain(P.modelListOf({ models: ['a', { slug: 'b' }, { name: 'c' }, { id: 7 }, long, ' d ', 'a'] })), ['a', 'b', 'c', 'd']);
  assert.deepEqual(plain(P.modelListOf({ data: 'nope', models: ['m'] })), ['m']);
  for (const v of [null, [], 'x', {}, { data: null }]) assert.deepEqual(plain(P.modelListOf(v)), []);
});

test('probe outcomes', () => {
  assert.deepEqual(plain(P.probeResult({ status: 200, json: { data: [{ id: 'a' }] } })), { ok: true, models: ['a'] });
  assert.deepEqual(plain(P.probeResult({ status: 404, json: { data: [{ id: 'a' }] } })), { ok: true, models: [] });
  assert.deepEqual(plain(P.probeResult({ status: 200, json: null })), { ok: true, models: [] });
  for (const status of [401, 403]) {
    assert.deepEqual(plain(P.probeResult({ status, json: null })), { ok: false, error: 'API key không hợp lệ.' });
  }
  assert.equal(P.probeResult({ error: 'Địa chỉ máy chủ không hợp lệ.' }).error,
    'Địa chỉ này không được phép kết nối (http:// chỉ dùng cho máy cục bộ).');
  assert.equal(P.probeResult({ error: 'Connection refused' }).error, 'Không kết nối được. Kiểm tra mạng và địa chỉ API rồi thử lại.');
});

test('default model choice and list freshness', () => {
  const e = (id) => ({ ref: 'p::' + id, id });
  assert.equal(P.pickDefaultRef('p::b', [e('a'), e('b')]), 'p::b');
  assert.equal(P.pickDefaultRef('gone::x', [e('llama'), e('GPT-4o'), e('claude-Sonnet-4')]), 'p::claude-Sonnet-4');
  assert.equal(P.pickDefaultRef('', [e('llama'), e('gpt-4o')]), 'p::gpt-4o');
  assert.equal(P.pickDefaultRef('', [e('llama'), e('qwen')]), 'p::llama');
  assert.equal(P.pickDefaultRef('p::x', []), '');
  const now = 10 * 3600e3;
  const at = (minutes, enabled = true) => ({ enabled, syncedAt: now - minutes * 60e3 });
  assert.equal(P.listsStale([at(9)], now), false);
  assert.equal(P.listsStale([at(9), at(11)], now), true);
  assert.equal(P.listsStale([at(9), at(11, false)], now), false);
  assert.equal(P.listsStale([{ enabled: true, syncedAt: 0 }], now), true);
});
