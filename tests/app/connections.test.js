'use strict';
// Model-list sync, balance and list requests through the relay, and the
// provider marks. Requests go over loopback to our own provider peer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Window } = require('happy-dom');
const { loadScripts } = require('./support/load.js');
const { providerPage } = require('./support/provider-page.js');
const peers = require('../support/provider-peer.js');

function record(id, baseUrl, extra = {}) {
  return Object.assign({ id, name: id, preset: 'custom', baseUrl, protocol: 'openai', usage: false,
    enabled: true, models: [], customModels: [], syncedAt: 0 }, extra);
}

async function boot(providers, { settings = {}, keyring = {}, apiUrl } = {}) {
  const p = providerPage({
    apiUrl,
    storage: { 'orvix.providers': providers, 'orvix.settings': Object.assign({ seenVersion: '1.4.0' }, settings) },
    keyring,
  });
  await p.settled();
  await p.idle();
  return p;
}

const byId = (p) => Object.fromEntries(p.stored('orvix.providers').map((x) => [x.id, x]));
const dot = (p) => p.$('#connection-dot').className;

test.describe('model-list sync', () => {
  test('probes every enabled provider at the same time', async () => {
    const a = await peers.start();
    const b = await peers.start();
    let arrived = 0;
    let release;
    const gate = new Promise((r) => { release = r; });
    let together = false;
    const held = (ids) => async () => {
      arrived += 1;
      if (arrived === 2) { together = true; release(); }
      await Promise.race([gate, new Promise((r) => setTimeout(r, 2000))]);
      return peers.replies.models(ids);
    };
    a.route('GET', '/v1/models', held(['a1']));
    b.route('GET', '/v1/models', held(['b1']));
    const before = Date.now();
    const p = await boot([record('prov-a', a.url), record('prov-b', b.url)]);
    assert.equal(together, true, 'the second probe started before the first was answered');
    const stored = byId(p);
    assert.deepEqual([stored['prov-a'].models, stored['prov-b'].models], [['a1'], ['b1']]);
    assert.ok(stored['prov-a'].syncedAt >= before && stored['prov-b'].syncedAt >= before);
    assert.equal(dot(p), 'status-dot online');
    assert.deepEqual(p.$$('#model-menu .model-option').map((o) => o.title), ['a1', 'b1']);
    await a.close();
    await b.close();
    p.close();
  });

  test('each provider keeps its own outcome', async () => {
    const peer = await peers.start();
    const down = await peers.start();
    const downUrl = down.url;
    await down.close();
    // One server, three roots: /ok lists models, /empty answers an error
    // status (connected, nothing listed), /locked refuses the key.
    peer.route('GET', '/ok/v1/models', { json: { data: [{ id: 'models/gemini-x' }, { id: 'models/gemini-x' }, '  '] } });
    peer.route('GET', '/empty/v1/models', { status: 404, json: { error: 'none' } });
    peer.route('GET', '/locked/v1/models', { status: 401, json: { error: 'bad key' } });
    const p = await boot([
      record('ok', peer.url + '/ok', { models: ['old'] }),
      record('empty', peer.url + '/empty', { models: ['kept'] }),
      record('locked', peer.url + '/locked', { models: ['kept'], syncedAt: 5 }),
      record('down', downUrl, { models: ['kept'], syncedAt: 6 }),
      record('off', peer.url + '/off', { enabled: false, models: ['kept'], syncedAt: 7 }),
    ]);
    const s = byId(p);
    assert.deepEqual(s.ok.models, ['gemini-x']);
    assert.deepEqual(s.empty.models, ['kept'], 'an empty list keeps the last one');
    assert.ok(s.empty.syncedAt > 0, 'but counts as fresh');
    assert.deepEqual([s.locked.models, s.locked.syncedAt], [['kept'], 5]);
    assert.deepEqual([s.down.models, s.down.syncedAt], [['kept'], 6]);
    assert.equal(s.off.syncedAt, 7);
    assert.equal(peer.requests.filter((r) => r.path.startsWith('/off')).length, 0, 'disabled providers are not asked');
    assert.equal(dot(p), 'status-dot online');
    await peer.close();
    p.close();
  });

  test('the dot shows an error when every probe failed, online when nothing is enabled', async () => {
    const peer = await peers.start();
    peer.route('GET', '/v1/models', { status: 403, body: '' });
    let p = await boot([record('a', peer.url)]);
    assert.equal(dot(p), 'status-dot error');
    p.close();
    p = await boot([record('a', peer.url, { enabled: false })]);
    assert.equal(dot(p), 'status-dot online');
    p.close();
    await peer.close();
  });

  test('a current model that is no longer listed gives way to a sonnet, else a gpt model', async () => {
    const peer = await peers.start();
    peer.route('GET', '/v1/models', peers.replies.models(['llama3', 'gpt-4o', 'claude-Sonnet-4-5']));
    const p = await boot([record('a', peer.url, { models: ['gone'] })], { settings: { model: 'a::gone' } });
    assert.equal(p.stored('orvix.settings').model, 'a::claude-Sonnet-4-5');
    assert.equal(p.$('#acc-model').textContent, 'claude-Sonnet-4-5 · a');
    await peer.close();
    p.close();
  });

  test('list requests: API root, headers per the record\'s own protocol, key never in storage', async () => {
    const peer = await peers.start();
    peer.route('GET', '/v1beta/openai/models', { json: { models: ['g1'] } });
    peer.route('GET', '/v1/models', peers.replies.models(['c1']));
    const p = await boot([
      record('gem', peer.url + '/v1beta/openai'),
      record('ant', peer.url, { protocol: 'anthropic' }),
    ], { keyring: { 'key:gem': 'sk-gem', 'key:ant': 'sk-ant' } });
    const gem = peer.requests.find((r) => r.path === '/v1beta/openai/models');
    const ant = peer.requests.find((r) => r.path === '/v1/models');
    assert.deepEqual([gem.method, gem.headers.authorization, gem.headers['x-api-key']], ['GET', 'Bearer sk-gem', undefined]);
    assert.deepEqual([ant.headers.authorization, ant.headers['x-api-key'], ant.headers['anthropic-version'], ant.headers.accept],
      ['Bearer sk-ant', 'sk-ant', '2023-06-01', 'application/json']);
    assert.equal(ant.body, '', 'no body on a list request');
    assert.deepEqual(byId(p).gem.models, ['g1']);
    assert.equal(p.storageHas('sk-gem') || p.storageHas('sk-ant'), false);
    await peer.close();
    p.close();
  });

  test('boot: the balance is fetched before the background sync starts', async () => {
    const peer = await peers.start();
    peer.route('GET', '/v1/usage', peers.replies.usage({ isValid: true, remaining: 3 }));
    peer.route('GET', '/v1/models', peers.replies.models(['m']));
    const p = await boot([record('o', peer.url, { preset: 'orvix', protocol: 'auto', usage: true, models: ['m'] })],
      { apiUrl: peer.url, settings: { model: 'o::m' } });
    assert.deepEqual(peer.requests.map((r) => r.path), ['/v1/usage', '/v1/models']);
    assert.equal(p.$('#balance-value').textContent, '$3.00');
    // "Làm mới" runs both again, then says so.
    p.$('#refresh-account').click();
    await p.until(() => p.$('#toast').textContent === 'Đã làm mới', 'toast');
    assert.deepEqual(peer.requests.slice(2).map((r) => r.path).sort(), ['/v1/models', '/v1/usage']);
    await peer.close();
    p.close();
  });

  test('the card\'s refresh waits for the sync and says so', async () => {
    const peer = await peers.start();
    peer.route('GET', '/v1/models', peers.replies.models(['m1']));
    const p = await boot([record('a', peer.url)]);
    peer.route('GET', '/v1/models', peers.replies.models(['m1', 'm2']));
    p.$('#provider-list .icon-btn[title="Làm mới model"]').click();
    await p.until(() => p.$('#toast').textContent === 'Đã làm mới model', 'toast');
    assert.deepEqual(byId(p).a.models, ['m1', 'm2']);
    assert.match(p.$('#provider-list .provider-info small').textContent, / · 2 model$/);
    await peer.close();
    p.close();
  });
});

test.describe('the model before each answer', () => {
  const MIN = 60000;
  const answer = { sse: [{ choices: [{ delta: { content: 'Chào' } }] }, { choices: [{ delta: {}, finish_reason: 'stop' }] }, '[DONE]'] };

  async function send(p, text) {
    const input = p.$('#chat-input');
    input.value = text;
    input.dispatchEvent(new p.win.Event('input', { bubbles: true }));
    p.$('#chat-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  }
  const paths = (peer) => peer.requests.map((r) => r.method + ' ' + r.path);

  // The boot's own sync is refused (401), so the stored time stays as given.
  async function staleBoot(peer, minutes, models = ['m']) {
    peer.route('GET', '/v1/models', { status: 401, body: '' });
    peer.route('POST', '/v1/chat/completions', answer);
    const p = await boot([record('a', peer.url, { models, syncedAt: Date.now() - minutes * MIN })],
      { settings: { model: 'a::m', autoTitle: false }, keyring: { 'key:a': 'sk-a' } });
    peer.requests.length = 0;
    return p;
  }

  test('a list synced 9 minutes ago is used as it is', async () => {
    const peer = await peers.start();
    const p = await staleBoot(peer, 9);
    await send(p, 'xin chào');
    await p.until(() => peer.requests.some((r) => r.path === '/v1/chat/completions'), 'the answer request');
    await p.until(() => p.$('#send-button').title !== 'Dừng', 'the answer ends');
    await p.idle();
    assert.deepEqual(paths(peer), ['POST /v1/chat/completions']);
    await peer.close();
    p.close();
  });

  test('at 11 minutes a background sync starts and the message goes out at once', async () => {
    const peer = await peers.start();
    const p = await staleBoot(peer, 11);
    peer.route('GET', '/v1/models', { status: 200, json: { data: [{ id: 'm' }] }, stall: true });
    await send(p, 'xin chào');
    await p.until(() => peer.requests.some((r) => r.path === '/v1/chat/completions'), 'the answer request');
    assert.deepEqual(paths(peer).sort(), ['GET /v1/models', 'POST /v1/chat/completions'],
      'the answer did not wait for the stalled list');
    peer.release();
    await p.until(() => p.$('#send-button').title !== 'Dừng', 'the answer ends');
    await p.idle();
    await peer.close();
    p.close();
  });
});

test.describe('provider marks', () => {
  const win = new Window();
  loadScripts(['lib/provider-icons.js'], { window: win, self: win, document: win.document });
  const I = win.OrvixLib.icons;
  test.after(() => win.happyDOM.close());

  test('model families', () => {
    const cases = [
      ['claude-opus-4-1', 'claude'], ['Claude-3', 'claude'], ['anthropic/claude-3-haiku', ''],
      ['gpt-4o', 'openai'], ['o3-mini', 'openai'], ['o1', 'openai'], ['omni', ''], ['chatgpt-4o', 'openai'],
      ['codex-mini', 'openai'], ['text-embedding-3', 'openai'], ['davinci-002', 'openai'],
      ['gemini-2.5-pro', 'gemini'], ['gemma-3', 'gemini'], ['palm-2', 'gemini'], ['grok-4', 'grok'],
      ['llama3.1:8b', 'meta'], ['meta-llama/Llama-3', 'meta'], ['hf/llama-x', 'meta'], ['codellama', ''],
      ['Meta-foo', 'meta'], ['deepseek-chat', 'deepseek'], ['x/DeepSeek-R1', 'deepseek'], ['qwen2.5', 'qwen'],
      ['QwQ-32b', 'qwen'], ['mistral-large', 'mistral'], ['pixtral-12b', 'mistral'], ['kimi-k2', 'kimi'],
      ['x-moonshot-v1', 'kimi'], ['glm-4', 'zhipu'], ['chatglm3', 'zhipu'], ['abab6', 'minimax'],
      ['MiniMax-M1', 'minimax'], ['command-r', 'cohere'], ['sonar-pro', 'perplexity'], ['pplx-70b', 'perplexity'],
      ['llama-3.1-nemotron', 'meta'], ['nemotron-4', 'nvidia'], ['', ''], [null, ''],
    ];
    for (const [id, family] of cases) assert.equal(I.family(id), family, String(id));
  });

  test('marks: one-colour as a mask, coloured as a picture, a letter without a name', () => {
    const mono = I.providerIcon('openai', 'OpenAI', 22);
    assert.equal(mono.className, 'pi mono');
    assert.equal(mono.getAttribute('aria-hidden'), 'true');
    assert.deepEqual([mono.style.width, mono.style.height], ['22px', '22px']);
    assert.ok(mono.style.getPropertyValue('mask-image').includes('assets/providers/openai.svg'));
    const colour = I.providerIcon('qwen');
    assert.equal(colour.className, 'pi');
    assert.equal(colour.style.width, '20px');
    assert.ok(colour.style.backgroundImage.includes('assets/providers/qwen.svg'));
    for (const [fallback, letter] of [[' ollama ', 'O'], ['', '?'], [undefined, '?'], ['đà', 'Đ']]) {
      const badge = I.providerIcon('', fallback, 14);
      assert.equal(badge.className, 'pi letter');
      assert.equal(badge.textContent, letter);
    }
    // A name that is not a plain logo name never reaches a URL.
    assert.equal(I.providerIcon('../x") url("y', 'Z').className, 'pi letter');
  });

  test('every family and preset mark has its file', () => {
    const fs = require('node:fs');
    const path = require('node:path');
    const dir = path.join(__dirname, '..', '..', 'app', 'assets', 'providers');
    const names = ['orvix', 'openai', 'anthropic', 'openrouter', 'gemini', 'deepseek', 'ollama', 'lmstudio',
      'claude', 'grok', 'meta', 'qwen', 'mistral', 'kimi', 'zhipu', 'minimax', 'cohere', 'perplexity', 'nvidia'];
    for (const name of names) assert.ok(fs.existsSync(path.join(dir, name + '.svg')), name);
  });
});
