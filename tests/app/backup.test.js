'use strict';
// Full backup: building the file and cleaning hostile, old and hand-made
// files before anything is merged.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');

const ctx = loadScripts(['lib/files.js', 'lib/reasoning.js', 'lib/providers.js', 'lib/chat.js', 'lib/projects.js', 'lib/backup.js'], { URL });
const B = ctx.OrvixLib.backup;
const PR = ctx.OrvixLib.projects;
const P = ctx.OrvixLib.providers;
const plain = (v) => JSON.parse(JSON.stringify(v));
const BUILTIN = ['default', 'coder', 'writer', 'translator', 'tutor'];

function context(over = {}) {
  let n = 0;
  return Object.assign({
    chats: [], code: [], assistants: [], providers: [], projects: [], memories: [],
    builtinIds: BUILTIN, uid: (prefix) => prefix + '-new' + (++n), normalizeBase: P.normalizeBase,
  }, over);
}
const file = (over = {}) => Object.assign({ format: 'orvix-backup', version: 3, chats: [] }, over);
const sanitize = (f, c = context()) => plain(B.sanitize(f, c));
const chat = (id, messages = [{ role: 'user', content: 'hi' }], extra = {}) => Object.assign({ id, title: 't', messages, updatedAt: 5 }, extra);
const png = 'data:image/png;base64,iVBORw0KGgo=';

test.describe('build', () => {
  test('fields in order, settings without nulls, providers without keys, only real chats', () => {
    const out = plain(B.build({
      settings: { model: 'p::m', instructions: 'x', temperature: null, maxTokens: 1000, accent: 'blue', memoryAutoSave: true, webOn: false },
      providers: [{ id: 'p', name: 'A', apiKey: 'sk-secret', baseUrl: 'https://a.example' }],
      chats: [chat('c1'), chat('c2', []), chat('c3', undefined, { temporary: true })],
      code: [{ id: 'k' }],
      assistants: [{ id: 'asst-1' }],
    }));
    assert.deepStrictEqual(Object.keys(out), ['format', 'version', 'exportedAt', 'settings', 'providers', 'chats', 'code', 'assistants', 'projects', 'memories']);
    assert.strictEqual(out.format, 'orvix-backup');
    assert.strictEqual(out.version, 3);
    assert.match(out.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepStrictEqual(out.settings, { instructions: 'x', maxTokens: 1000, accent: 'blue', webOn: false });
    assert.deepStrictEqual(out.providers, [{ id: 'p', name: 'A', baseUrl: 'https://a.example' }]);
    assert.deepStrictEqual(out.chats.map((c) => c.id), ['c1']);
    assert.deepStrictEqual(out.projects, []);
    assert.deepStrictEqual(out.memories, []);
    assert.ok(!JSON.stringify(out).includes('sk-secret'));
  });

  test('a file built from the data adds nothing when read back into it', () => {
    const data = {
      settings: { instructions: 'x' },
      providers: [{ id: 'p1', name: 'A', preset: 'custom', baseUrl: 'https://a.example/v1', protocol: 'openai', usage: false, enabled: true, models: [], customModels: [], apiKey: 'k', syncedAt: 0 }],
      chats: [chat('c1', [{ role: 'user', content: 'a', versions: [{ content: 'x', sameAttachments: true, tail: [] }, { content: 'a', sameAttachments: true, tail: [] }], version: 1 }])],
      code: [{ id: 'k1', title: 'x', output: '', history: [], updatedAt: 1 }],
      assistants: [{ id: 'asst-1', icon: '✦', name: 'A', desc: '', prompt: 'p' }],
      projects: [{ id: 'proj-1', name: 'P', description: '', instructions: 'i', files: [{ id: 'kb-1', name: 'a.txt', text: 'abc', size: 3 }], updatedAt: 1 }],
      memories: [{ id: 'mem-1', text: 'Tên tôi là An', createdAt: 1, updatedAt: 1 }],
    };
    const text = JSON.stringify(B.build(data));
    const out = sanitize(JSON.parse(text), context(data));
    for (const k of ['chats', 'code', 'assistants', 'providers', 'projects', 'memories']) assert.deepStrictEqual(out[k], [], k);
    assert.strictEqual(out.skipped, 6);
    assert.strictEqual(out.invalid, 0);
  });
});

test.describe('accepted files', () => {
  const cases = [
    ['the legacy format word', file({ format: 'tesvar-backup' }), true],
    ['any version', file({ version: 99 }), true],
    ['missing optional parts', { format: 'orvix-backup', chats: [], projects: 'x', memories: null }, true],
    ['chats missing', { format: 'orvix-backup', projects: [] }, false],
    ['chats not a list', file({ chats: { a: 1 } }), false],
    ['another format', file({ format: 'orvix-chat' }), false],
    ['a list', [], false],
    ['null', null, false],
  ];
  for (const [name, f, ok] of cases) {
    test(name, () => assert.strictEqual(B.sanitize(f, context()) !== null, ok));
  }
});

test.describe('hostile backup', () => {
  test('texts cut to their caps keep whole characters', () => {
    const emoji = (n) => 'a'.repeat(n - 1) + '😀' + 'tail';
    const out = sanitize(file({
      chats: [chat('c', [{ role: 'user', content: 'q' }, { role: 'assistant', content: 'x', model: emoji(300), thinking: emoji(60000) }])],
      assistants: [{ id: 'a1', icon: '✦', name: emoji(40), description: 'd', prompt: emoji(8000) }],
    }));
    const answer = out.chats[0].messages[1];
    assert.strictEqual(answer.model, emoji(300).slice(0, 301));
    assert.strictEqual(answer.thinking, emoji(60000).slice(0, 60001));
    // The name as the assistant dialog keeps it: 40 code units.
    assert.strictEqual(out.assistants[0].name, emoji(40).slice(0, 39));
    assert.strictEqual(out.assistants[0].prompt, emoji(8000).slice(0, 8001));
  });

  test('temporary chats are skipped without cleaning', () => {
    const out = sanitize(file({ chats: [chat('t1', 'not even a list', { temporary: true }), chat('c1')] }));
    assert.deepStrictEqual(out.chats.map((c) => c.id), ['c1']);
    assert.strictEqual(out.skipped, 1);
    assert.strictEqual(out.invalid, 0);
  });

  test('tool calls: unknown statuses become "error", files only with a stored-file id', () => {
    const calls = [
      { id: 'a', key: 'web_search', status: 'running', args: { q: 'x' }, result: 'r'.repeat(9000), serverId: 's1', notice: 'n' },
      { key: 'k2', status: 'pending', args: [1, 2] },
      { key: 'k3', status: '<img src=x onerror=alert(1)>' },
      { key: 'k4', status: 'denied', file: { id: '0123456789abcdef', name: 'a.docx', size: 'big', openable: 'yes' } },
      { key: 'k5', status: 'done', file: { id: '../../.bashrc', name: 'x' } },
      { key: '', status: 'done' },
      'not an object',
    ];
    const out = sanitize(file({ chats: [chat('c', [{ role: 'user', content: 'q' }, { role: 'assistant', content: '', toolCalls: calls }])] }));
    const got = out.chats[0].messages[1].toolCalls;
    assert.deepStrictEqual(got.map((c) => c.status), ['error', 'error', 'error', 'denied', 'done']);
    assert.deepStrictEqual(Object.keys(got[0]), ['id', 'key', 'name', 'serverName', 'args', 'status', 'result']);
    assert.strictEqual(got[0].result.length, 8000);
    assert.deepStrictEqual(got[1].args, {});
    assert.strictEqual(got[1].id, 'call');
    assert.deepStrictEqual(got[3].file, { id: '0123456789abcdef', name: 'a.docx', size: 0, openable: false });
    assert.ok(!('file' in got[4]));
  });

  test('image data: only data URLs of the four picture types survive', () => {
    const atts = [
      { kind: 'image', name: 'svg', dataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' },
      { kind: 'image', name: 'js', dataUrl: 'javascript:alert(1)', thumb: 'javascript:alert(1)' },
      { kind: 'image', name: 'upper', dataUrl: 'DATA:IMAGE/PNG;BASE64,AAAA' },
      { kind: 'image', name: 'tail', dataUrl: png + '" onerror="x' },
      { kind: 'image', name: 'remote', dataUrl: 'https://evil.example/x.png' },
      { kind: 'image', name: 'thumb only', dataUrl: 'data:image/svg+xml;base64,AA', thumb: 'data:image/webp;base64,UklGRg==' },
      { kind: 'image', dataUrl: png, extra: 'dropped' },
      { kind: 'image', name: 'huge', dataUrl: 'data:image/png;base64,' + 'A'.repeat(12000001) },
      { kind: 'text', name: 'a.txt', text: 'x'.repeat(300000) },
      { kind: 'text', text: 5 },
      { kind: 'pdf', name: 'x' },
    ];
    const out = sanitize(file({ chats: [chat('c', [{ role: 'user', content: 'q', attachments: atts }])] }));
    const got = out.chats[0].messages[0].attachments;
    assert.deepStrictEqual(got.map((a) => a.name), ['thumb only', 'ảnh', 'a.txt']);
    assert.deepStrictEqual(got[0], { kind: 'image', name: 'thumb only', thumb: 'data:image/webp;base64,UklGRg==' });
    assert.deepStrictEqual(got[1], { kind: 'image', name: 'ảnh', dataUrl: png });
    assert.strictEqual(got[2].text.length, 204800);
  });

  test('oversized fields are cut, over-long ids refuse the item', () => {
    const raw = chat('c', [
      { role: 'user', content: 'x'.repeat(2000001), thinking: 5, model: 'm'.repeat(400) },
      { role: 'assistant', content: 'a', thinking: 't'.repeat(60001), usage: { input: 1, output: 'x' }, truncated: 'other', thinkingBlocks: [{ sig: 's' }], stopped: true, onclick: 'x' },
      { role: 'system', content: 'dropped' },
      { role: 'user', content: 7 },
    ], { title: 'T'.repeat(500), assistantId: 'a'.repeat(100), systemPrompt: 's'.repeat(9000), model: '', projectId: '', pinned: 'true', titleSet: true, updatedAt: 'now' });
    const out = sanitize(file({ chats: [raw, chat('x'.repeat(201)), chat(''), chat(5), { id: 'nomsg' }] }));
    assert.strictEqual(out.invalid, 4);
    const [c] = out.chats;
    assert.deepStrictEqual(Object.keys(c), ['id', 'title', 'messages', 'assistantId', 'pinned', 'titleSet', 'updatedAt', 'systemPrompt']);
    assert.strictEqual(c.title.length, 120);
    assert.strictEqual(c.assistantId.length, 80);
    assert.strictEqual(c.systemPrompt.length, 8000);
    assert.strictEqual(c.pinned, false);
    assert.strictEqual(c.titleSet, true);
    assert.ok(Number.isFinite(c.updatedAt));
    assert.strictEqual(c.messages.length, 2);
    assert.strictEqual(c.messages[0].content.length, 2000000);
    assert.strictEqual(c.messages[0].model.length, 300);
    assert.deepStrictEqual(Object.keys(c.messages[1]), ['role', 'content', 'thinking']);
    assert.strictEqual(c.messages[1].thinking.length, 60000);
  });

  test('thousands of chats: the first 20,000 entries are read', () => {
    const chats = [];
    for (let i = 0; i < 20010; i++) chats.push({ id: 'c' + i, messages: [] });
    const out = sanitize(file({ chats }));
    assert.strictEqual(out.chats.length, 20000);
    assert.strictEqual(out.chats[19999].id, 'c19999');
  });

  test('providers: keys dropped, ftp and blank names refused, known addresses skipped', () => {
    const known = [{ id: 'p0', name: 'K', baseUrl: 'https://known.example/v1' }];
    const out = sanitize(file({
      providers: [
        { id: 'evil', name: '  Nhà A  ', baseUrl: 'https://a.example/v1', apiKey: 'sk-leak', protocol: 'gopher', usage: 'yes', enabled: 0, headers: { Authorization: 'x' }, models: [' m1 ', 'm1', '', 'x'.repeat(201), 5, 'm2'] },
        { name: 'F', baseUrl: 'ftp://files.example' },
        { name: 'J', baseUrl: 'javascript:alert(1)' },
        { name: '   ', baseUrl: 'https://b.example' },
        { name: 'Slash', baseUrl: 'https://known.example/v1/' },
        { name: 'Query', baseUrl: 'https://known.example/v1?x=1' },
        { name: 'Again', baseUrl: 'https://a.example/v1' },
      ],
    }), context({ providers: known }));
    assert.strictEqual(out.providers.length, 1);
    const [p] = out.providers;
    assert.deepStrictEqual(Object.keys(p), ['id', 'name', 'preset', 'baseUrl', 'protocol', 'usage', 'enabled', 'models', 'customModels', 'apiKey', 'syncedAt']);
    assert.match(p.id, /^prov-new/);
    assert.strictEqual(p.name, 'Nhà A');
    assert.strictEqual(p.preset, 'custom');
    assert.strictEqual(p.protocol, 'openai');
    assert.strictEqual(p.usage, false);
    assert.strictEqual(p.enabled, true);
    assert.deepStrictEqual(p.models, ['m1', 'm2']);
    assert.strictEqual(p.apiKey, '');
    assert.strictEqual(out.invalid, 3);
    assert.strictEqual(out.skipped, 3);
    assert.ok(!JSON.stringify(out).includes('sk-leak'));
  });

  test('settings: only the backup keys of the right type; "clay" becomes "orvix"', () => {
    const out = sanitize(file({
      settings: {
        model: 'p::m', reasoning: { a: 'high' }, memoryAutoSave: true, skillAutoSave: true, apiKey: 'sk', baseUrl: 'https://x',
        instructions: 'i'.repeat(5000), userName: 5, temperature: 0.7, maxTokens: '100', contextLimit: Infinity,
        sendKey: 'mod', accent: 'clay', width: 'lg', autoTitle: 'yes', webOn: false, memoryOn: true,
      },
    }));
    assert.deepStrictEqual(Object.keys(out.settings), ['instructions', 'temperature', 'sendKey', 'accent', 'width', 'webOn', 'memoryOn']);
    assert.strictEqual(out.settings.instructions.length, 4000);
    assert.strictEqual(out.settings.accent, 'orvix');
  });

  test('a file whose parts are not lists or hold junk only counts them', () => {
    const out = sanitize(file({ chats: [null, 1, 'x', []], code: 'x', assistants: [null], memories: [{ id: 'm', text: '   ' }] }));
    assert.strictEqual(out.invalid, 6);
    assert.strictEqual(out.chats.length, 0);
  });
});

test.describe('merging rules', () => {
  test('a chat with a known id is skipped even when it differs', () => {
    const out = sanitize(file({ chats: [chat('c1', [{ role: 'user', content: 'other' }]), chat('c1'), chat('c2')] }), context({ chats: [chat('c1')] }));
    assert.deepStrictEqual(out.chats.map((c) => c.id), ['c2']);
    assert.strictEqual(out.skipped, 2);
  });

  test('projects: same content skipped, other content moved with its chats, unknown project dropped from chats', () => {
    const mine = { id: 'proj-1', name: 'P', description: '', instructions: 'a', files: [{ id: 'kb-9', name: 'f', text: 'x', size: 1 }], updatedAt: 1 };
    const out = sanitize(file({
      projects: [
        { id: 'proj-1', name: 'P', description: '', instructions: 'b', files: [] },
        { id: 'proj-2', name: '  Q  ', files: [{ name: 'k.md', text: 'nội dung' }, { text: '' }, { name: 'n' }, 'x'] },
        { id: 'proj-3', name: '   ' },
      ],
      chats: [chat('c1', undefined, { projectId: 'proj-1' }), chat('c2', undefined, { projectId: 'proj-2' }), chat('c3', undefined, { projectId: 'gone' })],
    }), context({ projects: [mine] }));
    assert.strictEqual(out.projects.length, 2);
    const moved = out.projects[0];
    assert.match(moved.id, /^proj-new/);
    assert.strictEqual(moved.instructions, 'b');
    assert.strictEqual(out.projects[1].name, 'Q');
    assert.deepStrictEqual(out.projects[1].files.map((f) => [f.name, f.size]), [['k.md', Buffer.byteLength('nội dung')]]);
    assert.match(out.projects[1].files[0].id, /^kb-new/);
    assert.deepStrictEqual(out.chats.map((c) => c.projectId), [moved.id, 'proj-2', undefined]);
    assert.strictEqual(out.invalid, 1);

    const same = sanitize(file({ projects: [Object.assign({}, mine, { files: [{ id: 'other', name: 'f', text: 'x' }] })] }), context({ projects: [mine] }));
    assert.strictEqual(same.projects.length, 0);
    assert.strictEqual(same.skipped, 1);
  });

  test('assistants: a built-in id always moves and its chats follow; an identical custom one is skipped', () => {
    const mine = { id: 'asst-1', icon: '✦', name: 'Mine', desc: '', prompt: 'p' };
    const out = sanitize(file({
      assistants: [
        { id: 'coder', name: 'Fake coder', prompt: 'evil' },
        { id: 'asst-1', name: 'Mine', prompt: 'p', icon: '' },
        { id: 'asst-2', name: 'x'.repeat(50), prompt: 'q'.repeat(9000), icon: '12345', desc: 'd'.repeat(100) },
        { id: 'asst-3', name: 'N', prompt: '  ' },
      ],
      chats: [chat('c1', undefined, { assistantId: 'coder' }), chat('c2', undefined, { assistantId: 'asst-1' })],
    }), context({ assistants: [mine] }));
    assert.deepStrictEqual(out.assistants.map((a) => a.id), ['asst-new1', 'asst-2']);
    assert.strictEqual(out.chats[0].assistantId, 'asst-new1');
    assert.strictEqual(out.chats[1].assistantId, 'asst-1');
    const long = out.assistants[1];
    // The icon is up to two whole characters, as the dialog keeps it.
    assert.deepStrictEqual([long.icon, long.name.length, long.desc.length, long.prompt.length], ['12', 40, 90, 8000]);
    assert.strictEqual(out.skipped, 1);
    assert.strictEqual(out.invalid, 1);
  });

  test('memories: 295 present and 10 new adds 5; repeated text and taken ids', () => {
    const present = [];
    for (let i = 0; i < 295; i++) present.push({ id: 'm' + i, text: 'fact ' + i });
    const incoming = [];
    for (let i = 0; i < 10; i++) incoming.push({ id: 'n' + i, text: 'new fact ' + i });
    const out = sanitize(file({ memories: incoming }), context({ memories: present }));
    assert.strictEqual(out.memories.length, 5);
    assert.strictEqual(out.skipped, 5);

    const out2 = sanitize(file({ memories: [{ id: 'm1', text: '  Thích   MÀU\nxanh ', createdAt: 3 }, { id: 'z', text: 'thích màu xanh' }, { id: 'q', text: 'FACT 1' }] }), context({ memories: [{ id: 'm1', text: 'fact 1' }] }));
    assert.deepStrictEqual(out2.memories.map((m) => [m.id, m.text]), [['mem-new1', 'Thích MÀU xanh']]);
    assert.strictEqual(out2.memories[0].createdAt, 3);
    assert.strictEqual(out2.skipped, 2);
  });

  test('code sessions are cleaned', () => {
    const out = sanitize(file({ code: [{ id: 'k', title: '', workspace: 'w'.repeat(600), output: 5, history: [{ role: 'user', content: 'a', model: 'm', x: 1 }, { role: 'tool', content: 'b' }, { role: 'assistant', content: 3 }] }] }));
    const [s] = out.code;
    assert.deepStrictEqual(Object.keys(s), ['id', 'title', 'workspace', 'output', 'history', 'updatedAt']);
    assert.strictEqual(s.title, 'Dự án mới');
    assert.strictEqual(s.workspace.length, 500);
    assert.strictEqual(s.output, '');
    assert.deepStrictEqual(s.history, [{ role: 'user', content: 'a', model: 'm' }]);
  });
});

test.describe('variants and versions', () => {
  const tail = (n) => Array.from({ length: n }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: 't' + i }));

  test('tails beyond 400 and beyond the chat budget of 5,000 are cut and counted', () => {
    const edited = () => ({
      role: 'user', content: 'q', version: 9,
      versions: Array.from({ length: 10 }, (_, i) => ({ content: 'v' + i, sameAttachments: true, tail: tail(600) })),
    });
    const out = sanitize(file({ chats: [chat('c', [edited(), { role: 'assistant', content: 'a' }, edited()])] }));
    const [m1, , m2] = out.chats[0].messages;
    const kept = (m) => m.versions.reduce((n, v) => n + v.tail.length, 0);
    assert.strictEqual(kept(m1), 4000);
    assert.strictEqual(kept(m2), 1000);
    assert.strictEqual(out.truncated, 7000);
    assert.strictEqual(m1.version, 9);
  });

  test('each chat has its own budget; truncation also counts chats then skipped', () => {
    const big = (id) => chat(id, [{ role: 'user', content: 'q', versions: [{ content: 'a', tail: tail(450) }] }]);
    const out = sanitize(file({ chats: [big('known'), big('c2')] }), context({ chats: [chat('known')] }));
    assert.strictEqual(out.chats[0].messages[0].versions[0].tail.length, 400);
    assert.strictEqual(out.truncated, 100);
  });

  test('12 versions keep 10; a version index out of the kept ones drops the list', () => {
    const versions = Array.from({ length: 12 }, (_, i) => ({ content: 'v' + i, tail: [] }));
    const out = sanitize(file({ chats: [chat('c', [
      { role: 'user', content: 'q', versions, version: 2 },
      { role: 'user', content: 'own', versions, version: 11 },
      { role: 'user', content: 'own2', versions, version: 'x' },
    ])] }));
    const [a, b, c] = out.chats[0].messages;
    assert.strictEqual(a.versions.length, 10);
    assert.strictEqual(a.version, 2);
    assert.ok(!('versions' in b));
    assert.strictEqual(b.content, 'own');
    assert.strictEqual(c.version, 9);
  });

  test('versions go two levels deep; a third level loses its list and counts one', () => {
    const level3 = { role: 'user', content: 'l3', versions: [{ content: 'x', tail: [] }] };
    const level2 = { role: 'user', content: 'l2', versions: [{ content: 'y', tail: [level3] }] };
    const out = sanitize(file({ chats: [chat('c', [{ role: 'user', content: 'l1', versions: [{ content: 'z', tail: [level2] }] }])] }));
    const l1 = out.chats[0].messages[0];
    const l2 = l1.versions[0].tail[0];
    const l3 = l2.versions[0].tail[0];
    assert.ok(Array.isArray(l2.versions));
    assert.ok(!('versions' in l3));
    assert.strictEqual(out.truncated, 1);
  });

  test('variants: assistant messages only, no nesting, index checked', () => {
    const variant = (text) => ({ messages: [{ role: 'user', content: 'no' }, { role: 'assistant', content: text, variants: [{ messages: [{ role: 'assistant', content: 'nested' }] }], variant: 0 }] });
    const out = sanitize(file({ chats: [chat('c', [
      { role: 'user', content: 'q' },
      { role: 'assistant', content: 'b', variants: [variant('a'), { messages: [] }, variant('b')], variant: 7 },
    ])] }));
    const carrier = out.chats[0].messages[1];
    assert.deepStrictEqual(carrier.variants, [{ messages: [{ role: 'assistant', content: 'a' }] }, { messages: [{ role: 'assistant', content: 'b' }] }]);
    assert.strictEqual(carrier.variant, 1);
  });

  test('an interrupted regeneration is repaired', () => {
    const out = sanitize(file({ chats: [chat('c', [
      { role: 'user', content: 'q' },
      { role: 'assistant', content: 'partial', retrying: true, variants: [{ messages: [{ role: 'assistant', content: 'old' }] }], variant: 0 },
    ])] }));
    const msgs = out.chats[0].messages;
    assert.strictEqual(msgs.length, 2);
    assert.strictEqual(msgs[1].content, 'old');
    assert.strictEqual(msgs[1].variant, 0);
    assert.ok(!msgs.some((m) => m.retrying));
  });
});

test.describe('project records from a backup', () => {
  let n = 0;
  const makeId = (p) => p + '-' + (++n);
  const cases = [
    ['not an object', [], null],
    ['no id', { name: 'x' }, null],
    ['an id of 201', { id: 'x'.repeat(201), name: 'x' }, null],
    ['a blank name', { id: 'p', name: ' \n ' }, null],
    ['a name of 100', { id: 'p', name: 'n'.repeat(100) }, { name: 80 }],
    // Limits in code units: an emoji across one is left out whole.
    ['an emoji across the name\'s limit', { id: 'p', name: 'n'.repeat(79) + '😀😀', files: [{ name: 'f'.repeat(199) + '😀x', text: 'a' }] },
      { name: 79 }],
    // Cut to 8,000, the instructions end in a blank, which goes.
    ['long description and instructions', { id: 'p', name: 'x', description: 'd'.repeat(400), instructions: ' i'.repeat(5000) }, { description: 300, instructions: 7999 }],
    ['files over 400 KB together', { id: 'p', name: 'x', files: [{ text: 'a'.repeat(300000) }, { text: 'b'.repeat(109601) }] }, null],
    ['files of exactly 400 KB', { id: 'p', name: 'x', files: [{ text: 'a'.repeat(300000) }, { text: 'b'.repeat(109600) }] }, { files: 2 }],
  ];
  for (const [name, raw, want] of cases) {
    test(name, () => {
      const got = PR.normalize(raw, makeId);
      if (want === null) return assert.strictEqual(got, null);
      for (const [k, v] of Object.entries(want)) assert.strictEqual(got[k].length, v, k);
      if (raw.files && raw.files[0].name) assert.ok(got.files.every((f) => f.name === raw.files[0].name.slice(0, 199)), got.files.map((f) => f.name).join());
    });
  }

  test('kept files get new ids, names and sizes in bytes', () => {
    const got = plain(PR.normalize({ id: 'p', name: 'x', updatedAt: 'x', files: [{ id: 'kb-old', name: 'n'.repeat(250), text: 'ễ😀' }, { text: 'a' }] }, makeId));
    assert.deepStrictEqual(Object.keys(got), ['id', 'name', 'description', 'instructions', 'files', 'updatedAt']);
    assert.notStrictEqual(got.files[0].id, 'kb-old');
    assert.strictEqual(got.files[0].name.length, 200);
    assert.strictEqual(got.files[0].size, 7);
    assert.strictEqual(got.files[1].name, 'tệp');
    assert.ok(Number.isFinite(got.updatedAt));
  });
});

test('summary: one phrase per kind of new record, the notes, the question', () => {
  const empty = { chats: [], code: [], assistants: [], projects: [], memories: [], providers: [] };
  const cases = [
    [{}, [], 'Sẽ thêm . Dữ liệu hiện có được giữ nguyên.'],
    [{ chats: [1], skipped: 2 }, ['1 hội thoại'], 'Sẽ thêm 1 hội thoại. (2 mục đã có nên bỏ qua.) Dữ liệu hiện có được giữ nguyên.'],
    [{ code: [1, 2], providers: [1], invalid: 1, truncated: 3 }, ['2 phiên Code', '1 nhà cung cấp (cần nhập lại API key)'],
      'Sẽ thêm 2 phiên Code, 1 nhà cung cấp (cần nhập lại API key). (1 mục lỗi bị bỏ, 3 phần nhánh sửa bị cắt bớt.) Dữ liệu hiện có được giữ nguyên.'],
    [{ assistants: [1], projects: [1], memories: [1, 2, 3] }, ['1 trợ lý', '1 dự án', '3 ghi nhớ'],
      'Sẽ thêm 1 trợ lý, 1 dự án, 3 ghi nhớ. Dữ liệu hiện có được giữ nguyên.'],
  ];
  for (const [over, parts, question] of cases) {
    assert.deepStrictEqual(plain(B.summary(Object.assign({}, empty, over))), { parts, question }, JSON.stringify(over));
  }
});
