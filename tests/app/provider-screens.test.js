'use strict';
// Sign-in view, account pane, provider settings and model menus on the real
// markup, with model lists and balances fetched over loopback from our own
// provider peer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { providerPage } = require('./support/provider-page.js');
const { liveScreens } = require('./support/wait');
const peers = require('../support/provider-peer.js');

const HTTPS_ONLY = 'Địa chỉ phải dùng https:// (http:// chỉ dùng cho máy cục bộ hoặc mạng nội bộ).';
const KEY_NOT_STORED = 'Không lưu được API key vào kho khóa của hệ điều hành. Hãy mở khóa Keychain/kho khóa rồi thử lại.';

async function modelPeer(ids = ['gpt-4o', 'claude-sonnet-4-5']) {
  const peer = await peers.start();
  peer.route('GET', '/v1/models', peers.replies.models(ids));
  return peer;
}

function record(id, baseUrl, extra = {}) {
  return Object.assign({ id, name: id.toUpperCase(), preset: 'custom', baseUrl, protocol: 'openai', usage: false,
    enabled: true, models: [], customModels: [], syncedAt: Date.now() }, extra);
}

async function signIn(p, { preset = 'custom', url, key = 'sk-test-123' } = {}) {
  p.$(`#auth-presets [data-preset="${preset}"]`).click();
  if (url !== undefined) p.type('#auth-url', url);
  p.type('#auth-key', key);
  p.submit('#auth-form');
  await p.until(() => !p.$('#auth-submit').disabled && p.$('#auth-submit').textContent === 'Tiếp tục', 'sign-in');
  await p.idle();
}

test.describe('first-run sign-in', () => {
  test('the preset grid and the address row follow the chosen preset', async () => {
    const p = providerPage();
    assert.deepEqual(await p.settled(), ['#auth-view']);
    const tiles = p.$$('#auth-presets .preset');
    assert.deepEqual(tiles.map((t) => t.dataset.preset),
      ['orvix', 'openai', 'anthropic', 'openrouter', 'gemini', 'deepseek', 'ollama', 'lmstudio', 'custom']);
    assert.deepEqual(tiles.map((t) => t.lastChild.textContent),
      ['Orvix', 'OpenAI', 'Anthropic', 'OpenRouter', 'Gemini', 'DeepSeek', 'Ollama', 'LM Studio', 'Tùy chỉnh']);
    assert.deepEqual(tiles.filter((t) => t.getAttribute('aria-checked') === 'true').map((t) => t.dataset.preset), ['orvix']);
    assert.ok(tiles.every((t) => t.getAttribute('role') === 'radio'));
    assert.equal(p.$('#auth-url-row').hidden, true);

    p.$('#auth-presets [data-preset="ollama"]').click();
    assert.equal(p.$('#auth-preset').value, 'ollama');
    assert.equal(p.$('#auth-url-row').hidden, false);
    assert.equal(p.$('#auth-url').value, 'http://localhost:11434');
    assert.equal(p.$('#auth-key').placeholder, 'Không bắt buộc');
    assert.equal(p.$$('#auth-presets [aria-checked="true"]').length, 1);

    p.$('#auth-presets [data-preset="custom"]').click();
    assert.equal(p.$('#auth-url').value, '');
    assert.equal(p.$('#auth-key').placeholder, 'sk-...');

    p.$('#auth-reveal').click();
    assert.deepEqual([p.$('#auth-key').type, p.$('#auth-reveal').textContent], ['text', 'Ẩn']);
    p.$('#auth-reveal').click();
    assert.deepEqual([p.$('#auth-key').type, p.$('#auth-reveal').textContent], ['password', 'Hiện']);
    p.close();
  });

  test('a custom server: models listed, key in the keyring only, origin allowed, chat shown', async () => {
    const peer = await modelPeer();
    const p = providerPage();
    await p.settled();
    await signIn(p, { url: ' ' + peer.url.replace('http://', 'HTTP://') + '/ ', key: ' sk-test-123 ' });
    assert.deepEqual(liveScreens(p.win.document), ['#app']);
    const [stored] = p.stored('orvix.providers');
    assert.equal(stored.baseUrl, peer.url);
    assert.deepEqual(stored.models, ['gpt-4o', 'claude-sonnet-4-5']);
    assert.ok(stored.syncedAt > 0);
    assert.equal('apiKey' in stored, false);
    assert.equal(p.ring.get('key:' + stored.id), 'sk-test-123');
    assert.equal(p.storageHas('sk-test-123'), false);
    assert.equal(p.stored('orvix.settings').model, stored.id + '::claude-sonnet-4-5', 'a sonnet model is preferred');
    assert.deepEqual(p.lastOrigins(), [peer.url]);
    assert.ok(p.$('#connection-dot').classList.contains('online'));
    assert.equal(p.$('#model-label .model-label-text').textContent, 'claude-sonnet-4-5');
    const probe = peer.requests.find((r) => r.path === '/v1/models');
    assert.equal(probe.method, 'GET');
    assert.equal(probe.headers.authorization, 'Bearer sk-test-123');
    assert.equal(probe.headers.accept, 'application/json');
    assert.equal(probe.headers['x-api-key'], undefined);
    await peer.close();
    p.close();
  });

  test('a local server without a key, and one that has no model list', async () => {
    const peer = await peers.start();
    const p = providerPage();
    await p.settled();
    p.$('#auth-presets [data-preset="ollama"]').click();
    p.type('#auth-url', peer.url);
    p.type('#auth-key', '');
    p.submit('#auth-form');
    await p.until(() => !p.$('#app').hidden, 'app');
    await p.idle();
    const [stored] = p.stored('orvix.providers');
    assert.deepEqual([stored.preset, stored.models, stored.protocol], ['ollama', [], 'openai']);
    assert.equal(peer.requests[0].headers.authorization, undefined, 'no key, no authentication header');
    assert.equal(p.stored('orvix.settings').model, '');
    assert.equal(p.$('#model-label .model-label-text').textContent, 'Chưa có model');
    await peer.close();
    p.close();
  });

  test('an empty key for a preset that needs one sends nothing and says so in the form', async () => {
    const p = providerPage();
    await p.settled();
    assert.equal(p.$('#auth-form').noValidate, true, 'the engine\'s own bubble never shows');
    p.type('#auth-key', '   ');
    p.submit('#auth-form');
    await p.idle();
    assert.equal(p.calls.filter(([c]) => c === 'net_request').length, 0);
    assert.equal(p.$('#auth-error').textContent, 'Nhập API key.');
    assert.equal(p.win.document.activeElement, p.$('#auth-key'));
    p.close();
  });

  test.describe('failures store nothing and restore the allowed set', () => {
    const cases = [
      ['an empty address', async () => ({ url: '' }), 'Nhập địa chỉ API.'],
      ['a malformed address', async () => ({ url: 'http://a b' }), 'Địa chỉ không hợp lệ.'],
      ['another scheme', async () => ({ url: 'ftp://h/x' }), 'Địa chỉ phải bắt đầu bằng https://'],
      ['plain http to a public host', async () => ({ url: 'http://example.com/v1' }), HTTPS_ONLY],
      ['a refused key', async (peer) => {
        peer.route('GET', '/v1/models', { status: 401, json: { error: { message: 'bad key' } } });
        return { url: peer.url };
      }, 'API key không hợp lệ.'],
      ['a forbidden key', async (peer) => {
        peer.route('GET', '/v1/models', { status: 403, body: '' });
        return { url: peer.url };
      }, 'API key không hợp lệ.'],
      ['a server that is down', async (peer) => {
        const url = peer.url;
        await peer.close();
        return { url };
      }, 'Không kết nối được. Kiểm tra mạng và địa chỉ API rồi thử lại.'],
    ];
    for (const [name, setUp, text] of cases) {
      test(name, async () => {
        const peer = await peers.start();
        const p = providerPage();
        await p.settled();
        const form = await setUp(peer);
        await signIn(p, form);
        assert.equal(p.$('#auth-error').textContent, text);
        assert.equal(p.$('#app').hidden, true);
        assert.equal(p.win.localStorage.getItem('orvix.providers'), null);
        assert.deepEqual([...p.ring.keys()].filter((k) => k.startsWith('key:')), []);
        assert.deepEqual(p.origins(), ['https://api.orvix.invalid'], 'only the service origin stays allowed');
        if (text === HTTPS_ONLY) assert.equal(p.sent.length, 0, 'nothing is sent');
        await peer.close();
        p.close();
      });
    }
  });

  test('a refused key write removes the provider again', async () => {
    const peer = await modelPeer();
    const p = providerPage();
    await p.settled();
    p.control.failKeyWrites = (name) => name.startsWith('key:');
    await signIn(p, { url: peer.url });
    assert.equal(p.$('#auth-error').textContent, KEY_NOT_STORED);
    assert.equal(p.$('#app').hidden, true);
    assert.deepEqual(p.stored('orvix.providers'), []);
    assert.equal(p.storageHas('sk-test-123'), false);
    assert.deepEqual(p.lastOrigins(), []);
    assert.equal(p.$('#toast').textContent,
      'Máy này không có kho khóa hệ điều hành nên API key không được lưu trên đĩa. Bạn sẽ cần nhập lại khi mở app lần sau.');
    // The next attempt, with the store working again, succeeds.
    p.control.failKeyWrites = null;
    await signIn(p, { url: peer.url });
    assert.equal(p.$('#app').hidden, false);
    await peer.close();
    p.close();
  });
});

test.describe('account balance', () => {
  const report = (extra) => Object.assign({ isValid: true, planName: 'Gói Pro', remaining: 150.4,
    usage: { today: { actual_cost: 1.234, requests: 12, total_tokens: 34567 },
      total: { actual_cost: 9.999, requests: 1200, total_tokens: 1234567 } } }, extra);

  async function withUsage(reply) {
    const peer = await modelPeer(['gpt-4o']);
    peer.route('GET', '/v1/usage', reply);
    const p = providerPage({
      apiUrl: peer.url,
      storage: { 'orvix.providers': [record('prov-o', peer.url, { preset: 'orvix', protocol: 'auto', usage: true, models: ['gpt-4o'] })],
        'orvix.settings': { model: 'prov-o::gpt-4o', seenVersion: '1.4.0' } },
      keyring: { 'key:prov-o': 'sk-o' },
    });
    await p.settled();
    await p.idle();
    return { peer, p };
  }

  test('a live report fills the sidebar and the three cards', async () => {
    const { peer, p } = await withUsage(peers.replies.usage(report()));
    const text = (s) => p.$(s).textContent;
    assert.deepEqual([text('#balance-value'), text('#balance-plan')], ['$150', 'PROV-O · Gói Pro']);
    assert.equal(p.$('#acc-stats').hidden, false);
    assert.equal(p.$('#acc-no-usage').hidden, true);
    assert.deepEqual([text('#acc-today'), text('#acc-today-detail')], ['$1.23', '12 yêu cầu · 34.567 token']);
    assert.deepEqual([text('#acc-total'), text('#acc-total-detail')], ['$10.00', '1.200 yêu cầu · 1.234.567 token']);
    assert.equal(text('#acc-groups'), 'PROV-O (1)');
    assert.equal(text('#acc-model'), 'gpt-4o · PROV-O');
    assert.equal(text('#avatar-text'), 'P');
    const usage = peer.requests.find((r) => r.path === '/v1/usage');
    assert.equal(usage.headers.authorization, 'Bearer sk-o');
    assert.equal(usage.headers['x-api-key'], undefined, 'an "auto" record is asked the OpenAI way');
    await peer.close();
    p.close();
  });

  const variants = [
    ['no limit', report({ remaining: undefined, planName: '钱包余额' }), 'Không giới hạn', 'PROV-O · Ví số dư'],
    ['a quota key', report({ planName: '', mode: 'quota_limited', remaining: 9.999 }), '$10.00', 'PROV-O · Key có hạn mức'],
    ['no plan', report({ planName: undefined, usage: undefined }), '$150', 'PROV-O · Số dư khả dụng'],
  ];
  for (const [name, body, value, plan] of variants) {
    test(name, async () => {
      const { peer, p } = await withUsage(peers.replies.usage(body));
      assert.deepEqual([p.$('#balance-value').textContent, p.$('#balance-plan').textContent], [value, plan]);
      if (!body.usage) assert.deepEqual([p.$('#acc-today').textContent, p.$('#acc-total-detail').textContent], ['—', '—']);
      await peer.close();
      p.close();
    });
  }

  for (const [name, reply] of [
    ['an invalid key', peers.replies.usage({ isValid: false, status: 'expired' })],
    ['an error status', { status: 500, json: { remaining: 5 } }],
    ['a body that is not JSON', peers.replies.html()],
  ]) {
    test(name + ' shows the no-usage state', async () => {
      const { peer, p } = await withUsage(reply);
      assert.equal(p.$('#acc-stats').hidden, true);
      assert.equal(p.$('#acc-no-usage').hidden, false);
      assert.deepEqual([p.$('#balance-value').textContent, p.$('#balance-plan').textContent],
        ['PROV-O', new URL(peer.url).host]);
      await peer.close();
      p.close();
    });
  }

  test('a failed balance request keeps the last figures', async () => {
    const { peer, p } = await withUsage(peers.replies.usage(report()));
    peer.route('GET', '/v1/usage', peers.replies.usage(report({ remaining: 3 })));
    await peer.close();
    p.$('#menu-refresh').click();
    await p.until(() => p.$('#toast').textContent === 'Đã làm mới số dư', 'toast');
    assert.equal(p.$('#balance-value').textContent, '$150');
    p.close();
  });

  test('removing all providers asks, deletes every key and returns to sign-in', async () => {
    const { peer, p } = await withUsage(peers.replies.usage(report()));
    p.$('#logout-settings').click();
    assert.equal(p.$('#confirm-title').textContent, 'Xóa tất cả nhà cung cấp?');
    assert.equal(p.$('#confirm-text').textContent, 'Mọi API key sẽ bị xóa khỏi máy này. Lịch sử hội thoại vẫn được giữ.');
    assert.equal(p.$('#confirm-ok').textContent, 'Xóa');
    p.$('#confirm-ok').click();
    await p.until(() => !p.$('#auth-view').hidden, 'sign-in');
    await p.idle();
    assert.equal(p.ring.has('key:prov-o'), false);
    assert.deepEqual(p.stored('orvix.providers'), []);
    assert.deepEqual([p.stored('orvix.settings').model, p.stored('orvix.settings').reasoning], ['', {}]);
    assert.deepEqual(p.lastOrigins(), []);
    await peer.close();
    p.close();
  });
});

test.describe('provider settings', () => {
  async function withProviders(list, { keyring = {}, settings = {} } = {}) {
    const p = providerPage({
      storage: { 'orvix.providers': list, 'orvix.settings': Object.assign({ seenVersion: '1.4.0' }, settings) },
      keyring,
    });
    await p.settled();
    await p.idle();
    return p;
  }
  const cards = (p) => p.$$('#provider-list .provider-card');

  test('adding a provider: test, then save; the card, menus and origins follow', async () => {
    const a = await modelPeer(['gpt-4o']);
    const b = await modelPeer(['qwen2.5', 'llama3.1:8b']);
    const p = await withProviders([record('prov-a', a.url, { models: ['gpt-4o'] })], {
      keyring: { 'key:prov-a': 'sk-a' }, settings: { model: 'prov-a::gpt-4o' } });
    p.$('#provider-add').click();
    assert.equal(p.$('#provider-dialog').open, true);
    assert.equal(p.$('#provider-dialog-title').textContent, 'Thêm nhà cung cấp');
    assert.equal(p.$('#provider-preset-row').hidden, false);
    assert.equal(p.$('#provider-presets [aria-checked="true"]').dataset.preset, 'custom');
    assert.equal(p.$('#provider-name').value, 'Tùy chỉnh');
    assert.ok(p.$('#provider-protocol [data-protocol="openai"]').classList.contains('on'));

    // The address is checked before the name.
    p.type('#provider-name', '');
    p.$('#provider-test').click();
    assert.equal(p.$('#provider-result').textContent, 'Nhập địa chỉ API.');
    assert.ok(p.$('#provider-result').classList.contains('bad'));
    p.type('#provider-url', b.url);
    p.$('#provider-test').click();
    assert.equal(p.$('#provider-result').textContent, 'Nhập tên hiển thị.');
    p.type('#provider-name', 'Máy B');
    p.$('#provider-test').click();
    assert.equal(p.$('#provider-result').textContent, 'Nhập API key.');

    p.type('#provider-key', 'sk-b');
    p.type('#provider-models', ['extra-1', '', '  extra-1  ', 'x'.repeat(201), 'extra-2'].join('\n'));
    p.$('#provider-test').click();
    await p.until(() => p.$('#provider-result').classList.contains('ok'), 'test result');
    assert.equal(p.$('#provider-result').textContent, 'Kết nối thành công · 2 model');
    await p.idle();
    assert.deepEqual(p.lastOrigins(), [a.url], 'a tested address does not stay allowed');
    assert.equal(p.win.localStorage.getItem('orvix.providers').includes('Máy B'), false, 'a test stores nothing');

    p.submit('#provider-form');
    await p.until(() => !p.$('#provider-dialog').open, 'dialog closed');
    await p.idle();
    const list = p.stored('orvix.providers');
    assert.equal(list.length, 2);
    const added = list[1];
    assert.deepEqual([added.name, added.baseUrl, added.customModels], ['Máy B', b.url, ['extra-1', 'extra-2']]);
    assert.deepEqual(added.models, ['qwen2.5', 'llama3.1:8b'], 'the sync after saving lists its models');
    assert.equal(p.ring.get('key:' + added.id), 'sk-b');
    assert.deepEqual(p.lastOrigins(), [a.url, b.url]);
    assert.equal(cards(p).length, 2);
    const info = cards(p)[1].querySelector('.provider-info small').textContent;
    assert.equal(info, new URL(b.url).host + ' · OpenAI · 4 model');
    assert.ok(cards(p)[1].querySelector('.pi').style.backgroundImage.includes('assets/providers/qwen.svg'),
      'a custom provider shows the mark of its first model');
    assert.ok(p.$$('#model-menu .model-group').length === 2);
    await a.close();
    await b.close();
    p.close();
  });

  test('an http address of a public host is refused and the allowed set stays', async () => {
    const a = await modelPeer(['gpt-4o']);
    const p = await withProviders([record('prov-a', a.url)], { keyring: { 'key:prov-a': 'sk-a' } });
    p.$('#provider-add').click();
    p.type('#provider-url', 'http://example.com');
    p.type('#provider-key', 'sk-x');
    p.$('#provider-test').click();
    await p.until(() => p.$('#provider-result').textContent === HTTPS_ONLY, 'refusal');
    await p.idle();
    assert.deepEqual(p.lastOrigins(), [a.url]);
    p.submit('#provider-form');
    await p.idle();
    assert.equal(p.$('#provider-result').textContent, HTTPS_ONLY);
    assert.equal(p.$('#provider-dialog').open, true);
    assert.equal(p.stored('orvix.providers').length, 1);
    assert.deepEqual(p.lastOrigins(), [a.url]);
    assert.equal(p.sent.filter((r) => r.url.includes('example.com')).length, 0);
    await a.close();
    p.close();
  });

  test('editing keeps the key unless a new one is typed', async () => {
    const a = await modelPeer(['gpt-4o']);
    const p = await withProviders([record('prov-a', a.url, { customModels: ['c1'] })], { keyring: { 'key:prov-a': 'sk-a' } });
    p.$('#provider-list .icon-btn[title="Sửa"]').click();
    assert.equal(p.$('#provider-dialog-title').textContent, 'Sửa nhà cung cấp');
    assert.equal(p.$('#provider-preset-row').hidden, true);
    assert.equal(p.$('#provider-key').placeholder, 'Để trống để giữ key hiện tại');
    assert.equal(p.$('#provider-models').value, 'c1');
    p.type('#provider-name', 'Tên mới');
    p.$('#provider-protocol [data-protocol="anthropic"]').click();
    p.submit('#provider-form');
    await p.until(() => !p.$('#provider-dialog').open, 'saved');
    await p.idle();
    let [stored] = p.stored('orvix.providers');
    assert.deepEqual([stored.id, stored.name, stored.protocol], ['prov-a', 'Tên mới', 'anthropic']);
    assert.equal(p.ring.get('key:prov-a'), 'sk-a');
    assert.equal(p.$('#toast').textContent, 'Đã lưu nhà cung cấp');
    const probe = a.requests.filter((r) => r.path === '/v1/models').pop();
    assert.equal(probe.headers['x-api-key'], 'sk-a', 'an Anthropic record is asked with its headers');

    p.$('#provider-list .icon-btn[title="Sửa"]').click();
    p.type('#provider-key', 'sk-new');
    p.submit('#provider-form');
    await p.until(() => !p.$('#provider-dialog').open, 'saved');
    await p.idle();
    assert.equal(p.ring.get('key:prov-a'), 'sk-new');
    [stored] = p.stored('orvix.providers');
    assert.equal(stored.id, 'prov-a');
    await a.close();
    p.close();
  });

  test('the switch moves the current model and the allowed set', async () => {
    const a = await modelPeer(['claude-sonnet-4-5']);
    const b = await modelPeer(['llama3', 'gpt-4o']);
    const p = await withProviders([
      record('prov-a', a.url, { models: ['claude-sonnet-4-5'] }),
      record('prov-b', b.url, { models: ['llama3', 'gpt-4o'] }),
    ], { settings: { model: 'prov-a::claude-sonnet-4-5' } });
    const toggle = () => cards(p)[0].querySelector('[role="switch"]');
    assert.equal(toggle().getAttribute('aria-checked'), 'true');
    toggle().click();
    await p.idle();
    assert.equal(p.stored('orvix.settings').model, 'prov-b::gpt-4o');
    assert.deepEqual(p.lastOrigins(), [b.url]);
    assert.ok(cards(p)[0].classList.contains('off'));
    assert.equal(toggle().title, 'Bật');
    const before = a.requests.length;
    toggle().click();
    await p.idle();
    assert.deepEqual(p.lastOrigins(), [a.url, b.url]);
    assert.ok(a.requests.length > before, 'enabling starts a model sync');
    await a.close();
    await b.close();
    p.close();
  });

  test('removing one provider drops its key and reasoning choices; the last one leads to sign-in', async () => {
    const p = await withProviders([
      record('prov-a', 'https://a.example', { models: ['m1'] }),
      record('prov-b', 'https://b.example', { models: ['m2'] }),
    ], {
      keyring: { 'key:prov-a': 'sk-a', 'key:prov-b': 'sk-b' },
      settings: { model: 'prov-a::m1', reasoning: { 'prov-a::m1': 'high', 'prov-b::m2': 'low' } },
    });
    cards(p)[0].querySelector('.icon-btn[title="Xóa"]').click();
    assert.equal(p.$('#confirm-title').textContent, 'Xóa nhà cung cấp?');
    assert.equal(p.$('#confirm-text').textContent, '"PROV-A" và API key của nó sẽ bị xóa khỏi máy này.');
    p.$('#confirm-cancel').click();
    await p.idle();
    assert.equal(p.stored('orvix.providers').length, 2, 'declined: nothing changes');

    cards(p)[0].querySelector('.icon-btn[title="Xóa"]').click();
    p.$('#confirm-ok').click();
    await p.idle();
    assert.deepEqual(p.stored('orvix.providers').map((x) => x.id), ['prov-b']);
    assert.equal(p.ring.has('key:prov-a'), false);
    assert.deepEqual(p.stored('orvix.settings').reasoning, { 'prov-b::m2': 'low' });
    assert.equal(p.stored('orvix.settings').model, 'prov-b::m2');
    assert.deepEqual(p.lastOrigins(), ['https://b.example']);

    cards(p)[0].querySelector('.icon-btn[title="Xóa"]').click();
    p.$('#confirm-ok').click();
    await p.until(() => !p.$('#auth-view').hidden, 'sign-in');
    assert.equal(p.ring.has('key:prov-b'), false);
    p.close();
  });
});

test.describe('model menus', () => {
  async function menuPage(settings = {}) {
    const p = providerPage({
      storage: {
        'orvix.providers': [
          record('prov-a', 'https://a.example', { name: 'Anthropic chính', protocol: 'anthropic',
            models: ['claude-opus-4-7', 'claude-3-5-haiku'] }),
          record('prov-b', 'https://b.example', { name: 'Máy nhà', models: ['gpt-5.2', 'qwen2.5'], customModels: ['gpt-5.2', 'x'] }),
          record('prov-c', 'https://c.example', { name: 'Tắt', enabled: false, models: ['claude-hidden'] }),
        ],
        'orvix.settings': Object.assign({ seenVersion: '1.4.0', model: 'prov-a::claude-opus-4-7' }, settings),
      },
    });
    await p.settled();
    await p.idle();
    return p;
  }
  const options = (p) => p.$$('#model-menu .model-option').map((o) => o.title);
  const search = (p, text) => p.type('#model-menu .model-search', text);

  test('grouped by enabled provider, filtered by model or provider name', async () => {
    const p = await menuPage();
    assert.deepEqual(p.$$('#model-menu .model-group').map((g) => g.textContent), ['Anthropic chính', 'Máy nhà']);
    assert.deepEqual(options(p), ['claude-opus-4-7', 'claude-3-5-haiku', 'gpt-5.2', 'qwen2.5', 'x']);
    const chosen = p.$$('#model-menu .model-option[aria-selected="true"]');
    assert.deepEqual(chosen.map((o) => o.title), ['claude-opus-4-7']);
    assert.ok(chosen[0].querySelector('svg.icon'));
    assert.equal(p.$$('#code-model-menu .model-option').length, 5, 'both menus are filled');

    search(p, ' CLAUDE ');
    assert.deepEqual(options(p), ['claude-opus-4-7', 'claude-3-5-haiku']);
    search(p, 'nhà');
    assert.deepEqual(options(p), ['gpt-5.2', 'qwen2.5', 'x']);
    search(p, 'không-có');
    assert.equal(p.$('#model-menu .model-empty').textContent, 'Không tìm thấy model. Thử tên khác.');
    search(p, '');

    p.$$('#model-menu .model-option').find((o) => o.title === 'qwen2.5').click();
    assert.equal(p.stored('orvix.settings').model, 'prov-b::qwen2.5');
    assert.equal(p.$('#model-label .model-label-text').textContent, 'qwen2.5');
    assert.equal(p.$('#code-model-button').title, 'qwen2.5');
    assert.ok(p.$('#model-label .pi').style.backgroundImage.includes('qwen.svg'));
    p.close();
  });

  test('reasoning pills: stored per reference, unknown levels fall back to the default', async () => {
    const p = await menuPage({ reasoning: { 'prov-a::claude-opus-4-7': 'xhigh' } });
    const pills = () => p.$$('#model-menu .think-pill');
    assert.deepEqual(pills().map((x) => x.textContent), ['Mặc định', 'Tắt', 'Thấp', 'Vừa', 'Cao', 'Extra', 'Max']);
    assert.deepEqual(pills().filter((x) => x.getAttribute('aria-checked') === 'true').map((x) => x.textContent), ['Extra']);
    assert.equal(p.$('#model-label .model-label-text').textContent, 'claude-opus-4-7 · Extra');

    pills().find((x) => x.textContent === 'Cao').click();
    assert.deepEqual(p.stored('orvix.settings').reasoning, { 'prov-a::claude-opus-4-7': 'high' });
    assert.equal(p.$('#model-menu .think-head small').textContent, 'Sâu hơn cho bài toán khó');

    // gpt-5.2 stored with a level it does not offer.
    p.$$('#model-menu .model-option').find((o) => o.title === 'claude-3-5-haiku').click();
    assert.deepEqual([p.$('#model-menu .think-head strong').textContent, p.$('#model-menu .think-head small').textContent],
      ['Suy luận', 'Model này không có điều chỉnh']);
    assert.equal(pills().length, 0);
    p.close();
  });

  test('a level the new model does not offer shows "Mặc định"; the old entry stays', async () => {
    const p = await menuPage({ model: 'prov-b::qwen2.5', reasoning: { 'prov-b::qwen2.5': 'xhigh', 'prov-a::claude-opus-4-7': 'xhigh' } });
    const on = p.$$('#model-menu .think-pill.on').map((x) => x.textContent);
    assert.deepEqual(on, ['Mặc định']);
    assert.equal(p.stored('orvix.settings').reasoning['prov-a::claude-opus-4-7'], 'xhigh');
    p.close();
  });

  test('no models at all', async () => {
    const p = providerPage({ storage: { 'orvix.providers': [record('prov-z', 'https://z.example')],
      'orvix.settings': { seenVersion: '1.4.0' } } });
    await p.settled();
    await p.idle();
    assert.equal(p.$('#model-menu .model-empty').textContent, 'Chưa có model. Thêm nhà cung cấp hoặc model thủ công trong Cài đặt.');
    assert.equal(p.$('#model-menu .think-box').children.length, 0);
    assert.equal(p.$('#model-label .model-label-text').textContent, 'Chưa có model');
    assert.equal(p.$('#model-label .pi'), null);
    p.close();
  });
});
