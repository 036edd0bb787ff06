'use strict';
// Self-learning: when a reflection runs, the request text, reading the
// model's reply, and keeping what it found — secret-like text dropped, at
// most three facts, and an existing skill never replaced.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const lib = loadScripts(['lib/memory.js', 'lib/learn.js']).OrvixLib;
const L = lib.learn;
const plain = (v) => JSON.parse(JSON.stringify(v));
const EMPTY = { memories: [], skill: null };

const user = (content) => ({ role: 'user', content });
const answer = (content, extra = {}) => Object.assign({ role: 'assistant', content }, extra);

test('when to reflect', () => {
  const chatOf = (n, extra = []) => ({ messages: [].concat(...Array.from({ length: n }, (_, i) => [user('q' + i), answer('a' + i)]), extra) });
  const last = (chat) => chat.messages[chat.messages.length - 1];
  const on = {};
  const check = (chat, settings, expected, label) => assert.equal(L.shouldReflect({ chat, reply: last(chat), settings }), expected, label);
  for (const n of [4, 8, 12]) check(chatOf(n), on, true, 'question ' + n);
  for (const n of [1, 3, 5]) check(chatOf(n), on, false, 'question ' + n);
  // The fifth question's answer used a tool.
  const tooled = chatOf(5);
  tooled.messages.splice(9, 0, answer('', { toolCalls: [{ id: 't', key: 'web_search' }] }));
  check(tooled, on, true, 'tools');
  // Tools before the last question do not count.
  const earlier = chatOf(4);
  earlier.messages[1].toolCalls = [{ id: 't' }];
  earlier.messages.push(user('q'), answer('a'));
  check(earlier, on, false, 'earlier tools');
  check(chatOf(4), { autoLearn: false }, false, 'autoLearn off');
  check(chatOf(4), { memoryOn: false }, false, 'memory off');
  check(Object.assign(chatOf(4), { temporary: true }), on, false, 'temporary');
  for (const bad of [{ error: true }, { stopped: true }, { content: '' }, { role: 'user' }]) {
    const c = chatOf(4);
    Object.assign(last(c), bad);
    check(c, on, false, JSON.stringify(bad));
  }
  assert.equal(L.shouldReflect({ chat: null, reply: answer('x'), settings: on }), false);
  check({ messages: [answer('chào')] }, on, false, 'no question at all');
});

test('the request text', () => {
  const history = Array.from({ length: 14 }, (_, i) => (i % 2 ? answer('đáp ' + i) : user('hỏi ' + i)));
  history[13] = answer('x'.repeat(2500));
  history[12] = { role: 'user' };
  const r = L.reflectRequest(history, [{ text: 'Thích phở' }, { text: 'Dùng Linux' }], [{ name: 'deploy-app', description: 'Khi triển khai' }]);
  assert.equal(r.system, L.SYSTEM);
  assert.equal(r.system.split('\n').length, 4);
  assert.ok(r.system.startsWith('Bạn rà lại cuộc trò chuyện vừa xong'));
  // The last 12 of 14: from the third message on.
  const lines = Array.from({ length: 10 }, (_, i) => ((i + 2) % 2 ? 'Trợ lý: đáp ' : 'Người dùng: hỏi ') + (i + 2));
  assert.equal(r.user, 'Ghi nhớ đã có:\n- Thích phở\n- Dùng Linux\n\nSkill đã có:\n- deploy-app: Khi triển khai\n\nCuộc trò chuyện:\n'
    + lines.concat(['Người dùng: ', 'Trợ lý: ' + 'x'.repeat(2000)]).join('\n\n'));
  assert.equal(L.reflectRequest([], [], []).user, 'Ghi nhớ đã có:\n(chưa có)\n\nSkill đã có:\n(chưa có)\n\nCuộc trò chuyện:\n');
});

test('reading the reply', () => {
  const skill = { name: 'deploy-app', description: ' Khi triển khai ', body: '1. Build\n2. Ship' };
  const cases = [
    ['Đây là kết quả:\n```json\n' + JSON.stringify({ memories: ['Tên là An'], skill }) + '\n```\nXong {.', {
      memories: ['Tên là An'], skill: { name: 'deploy-app', description: 'Khi triển khai', body: '1. Build\n2. Ship' } }],
    ['<think>nghĩ {"memories": ["sai"]} }</think>{"memories": ["Đúng"], "skill": null}', { memories: ['Đúng'], skill: null }],
    ['<THINK>a}</Think>{"memories":[" một ","hai","","  ",3,"ba","bốn","năm"]}', { memories: ['một', 'hai', 'ba'], skill: null }],
    // Secret-like facts are dropped, also the key prefix inside a word.
    ['{"memories":["Key sk-abc","Dùng task-list","AKIAIOSFODNN7","-----BEGIN KEY","Xem https://example.com/a/very/long/path/x","Hợp lệ"]}',
      { memories: ['Hợp lệ'], skill: null }],
    ['{"memories":["' + 'x'.repeat(501) + '","ok"]}', { memories: ['ok'], skill: null }],
    ['không có JSON', EMPTY],
    ['{"memories": ["a"]', EMPTY],
    ['[1,2]', EMPTY],
    ['{"memories": "a", "skill": "b"} ', EMPTY],
    [null, EMPTY],
  ];
  for (const [text, expected] of cases) assert.deepEqual(plain(L.parseReflection(text)), expected, String(text));
  const skillCases = [
    [{ name: 'Deploy', description: 'd', body: 'b' }, null],
    [{ name: ' deploy', description: 'd', body: 'b' }, null],
    [{ name: 'x'.repeat(65), description: 'd', body: 'b' }, null],
    [{ name: 'd', description: 'một\nhai', body: 'b' }, null],
    [{ name: 'd', description: '  ', body: 'b' }, null],
    [{ name: 'd', description: 'x'.repeat(201), body: 'b' }, null],
    [{ name: 'd', description: 'x', body: ' \n ' }, null],
    [{ name: 'd', description: 'x', body: 'y'.repeat(20001) }, null],
    [{ name: 'd', description: 'x', body: 'dùng sk-123' }, null],
    [{ name: 'd', description: 'x', body: 1 }, null],
    [{ name: 'd', description: 'x'.repeat(200), body: ' b ' }, { name: 'd', description: 'x'.repeat(200), body: ' b ' }],
  ];
  for (const [s, expected] of skillCases) {
    const out = plain(L.parseReflection(JSON.stringify({ memories: ['giữ'], skill: s })));
    assert.deepEqual(out, { memories: ['giữ'], skill: expected }, JSON.stringify(s));
  }
  // Many closing braces after broken JSON: bounded, no answer.
  assert.deepEqual(plain(L.parseReflection('{"a": ' + '}'.repeat(5000))), EMPTY);
});

// A skills member over a map, as the native store answers.
function skillStore(initial = {}, broken = []) {
  const files = new Map(Object.entries(initial));
  const writes = [];
  return {
    files,
    writes,
    async read(name) {
      if (broken.includes(name)) throw "Error invoking remote method 'skills_read': Skill bị hỏng.";
      if (!files.has(name)) throw "Error invoking remote method 'skills_read': Không tìm thấy skill này.";
      return files.get(name);
    },
    async write(skill) {
      writes.push(skill);
      const created = !files.has(skill.name);
      files.set(skill.name, skill.body);
      return { created };
    },
  };
}

test('keeping a scripted reflection', async () => {
  let n = 0;
  let memories = Array.from({ length: 297 }, (_, i) => ({ id: 'mem-' + i, text: 'Cũ ' + i, createdAt: 1, updatedAt: 1 }));
  const saved = [];
  const deps = (skills, known = []) => ({
    memory: lib.memory, uid: (p) => p + '-new' + (++n), memories: () => memories, knownSkills: () => known,
    saveMemories(list, id) { memories = list; saved.push(id); }, skills,
  });
  const reply = 'Kết quả: {"memories": ["Tên là An", "khóa sk-live-123", "CŨ 3", "Thích   phở", "Ở Huế", "Dư"], '
    + '"skill": {"name": "deploy-app", "description": "Khi triển khai", "body": "1. Build"}}';
  const found = L.parseReflection(reply);
  assert.deepEqual(plain(found.memories), ['Tên là An', 'CŨ 3', 'Thích   phở']);
  const store = skillStore({ 'deploy-app': 'Bản của người dùng' });
  // A duplicate is skipped; the list then fills up and the adding stops.
  assert.equal(L.keepMemories(found.memories, deps(store)), 2);
  assert.deepEqual(memories.slice(-2).map((m) => m.text), ['Tên là An', 'Thích phở']);
  assert.deepEqual(saved, ['mem-new1', 'mem-new2']);
  assert.equal(L.keepMemories(['Thêm'], deps(store)), 1);
  assert.equal(L.keepMemories(['Quá đầy', 'Nữa'], deps(store)), 0);
  assert.equal(memories.length, 300);

  // An existing skill is never replaced: on disk, in the list, or broken.
  assert.equal(await L.keepSkill(found.skill, deps(store)), null);
  assert.equal(store.files.get('deploy-app'), 'Bản của người dùng');
  const listed = skillStore();
  assert.equal(await L.keepSkill(found.skill, deps(listed, [{ name: 'deploy-app', description: 'd', updatedAt: 1 }])), null);
  const broken = skillStore({}, ['deploy-app']);
  assert.equal(await L.keepSkill(found.skill, deps(broken)), null);
  assert.deepEqual(store.writes.concat(listed.writes, broken.writes), []);
  // A new name is written.
  const fresh = skillStore();
  assert.equal(await L.keepSkill(found.skill, deps(fresh)), 'deploy-app');
  assert.deepEqual(plain(fresh.writes), [{ name: 'deploy-app', description: 'Khi triển khai', body: '1. Build' }]);
  assert.equal(await L.keepSkill(null, deps(fresh)), null);
  // A failing write rejects, for the caller to end silently.
  const failing = skillStore();
  failing.write = async () => { throw 'Permission denied'; };
  await assert.rejects(L.keepSkill(found.skill, deps(failing)));
});
