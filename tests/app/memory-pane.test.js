'use strict';
// The memory pane and the skills list on the real page, the built-in tools an
// answer offers, the web sources under an answer, and self-learning after an
// answer against a loopback provider.
const test = require('node:test');
const assert = require('node:assert/strict');
const { chatPage } = require('./support/chat-page.js');
const fs = require('node:fs');
const path = require('node:path');
const providerPeer = require('../support/provider-peer.js');

const provider = (url) => ({ id: 'prov-t', name: 'Máy thử', preset: 'custom', baseUrl: url + '/v1', protocol: 'openai', models: ['m1'] });
const fact = (id, text, updatedAt) => ({ id, text, createdAt: 1000, updatedAt });
const SKILLS = [
  { name: 'deploy-app', description: 'Khi cần triển khai ứng dụng', updatedAt: 2000 },
  { name: 'viet-bao-cao', description: 'Khi viết báo cáo tuần', updatedAt: 1000 },
];
const sse = (text) => ({ sse: [{ choices: [{ index: 0, delta: { content: text } }] },
  { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }, '[DONE]'] });
// The reflection is the one request whose system prompt asks to look back.
const isReflection = (r) => !!r.json && r.json.stream === false && Array.isArray(r.json.messages)
  && String(r.json.messages[0].content).startsWith('Bạn rà lại cuộc trò chuyện');
const plainReply = (content) => ({ json: { choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }] } });

// A provider that is never reached: the pane needs the application view.
const OFFLINE = provider('http://127.0.0.1:9');

async function memoryTab(p) {
  p.click(p.$('#user-button'));
  p.win.document.body.dispatchEvent(new p.win.KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
  p.click(p.$('#settings-nav [data-tab="memory"]'));
  await p.until(() => !p.$('[data-pane="memory"]').hidden, 'the memory pane');
}

const rows = (p, list) => p.$$(list + ' .memory-item').map((li) => li.querySelector('p').textContent);
const memoryPuts = (p) => p.vault.puts.filter((x) => x.name === 'memories');

test('the pane shows the switches, the facts newest first and the skills', async (t) => {
  const p = await chatPage({ provider: OFFLINE, memories: [fact('mem-a', 'Tôi thích phở', 1000), fact('mem-b', 'Tôi ở Huế', 5000)], skills: SKILLS });
  t.after(() => p.close());
  await memoryTab(p);
  for (const id of ['#web-toggle', '#memory-toggle', '#learn-toggle']) {
    assert.equal(p.$(id).getAttribute('aria-checked'), 'true', id);
    assert.ok(p.$(id).classList.contains('on'), id);
  }
  assert.deepEqual(rows(p, '#memory-list'), ['Tôi ở Huế', 'Tôi thích phở']);
  assert.equal(p.$('#memory-empty').hidden, true);
  assert.equal(p.$('#memory-clear').disabled, false);
  assert.equal(p.$('#skills-card').hidden, false);
  assert.deepEqual(rows(p, '#skill-list'), ['deploy-app', 'viet-bao-cao']);
  assert.equal(p.$('#skill-list .memory-item small').textContent, 'Khi cần triển khai ứng dụng');
  assert.equal(p.$('#skill-empty').hidden, true);

  // A switch flips its flag, saves it and redraws.
  p.click(p.$('#web-toggle'));
  assert.equal(p.$('#web-toggle').getAttribute('aria-checked'), 'false');
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).webOn, false);
  p.click(p.$('#web-toggle'));
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).webOn, true);
  p.click(p.$('#learn-toggle'));
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).autoLearn, false);
  assert.equal(p.$('#learn-toggle').getAttribute('aria-checked'), 'false');
});

test('a stored list beyond the cap is loaded as its newest 300 facts, and the rest said gone', async (t) => {
  const facts = Array.from({ length: 450 }, (_, i) => fact('mem-' + i, 'Sự thật ' + i, 10000 + i));
  // An entry that is no fact is not counted among those left out.
  const p = await chatPage({ provider: OFFLINE, memories: [...facts, { id: 'mem-x' }] });
  t.after(() => p.close());
  const said = 'Đã bỏ 150 ghi nhớ cũ nhất: bộ nhớ giữ tối đa 300 mục.';
  await p.until(() => p.$('#toast').textContent.includes(said), 'the start notice');
  assert.equal(p.$('#toast').textContent, said);
  await memoryTab(p);
  const shown = rows(p, '#memory-list');
  assert.equal(shown.length, 300);
  assert.equal(shown[0], 'Sự thật 449');
  assert.equal(shown.at(-1), 'Sự thật 150');
  // Written back once at the cap, so that later starts read only that.
  await p.until(() => memoryPuts(p).length === 1, 'the store written back');
  assert.equal(memoryPuts(p)[0].id, undefined);
  assert.equal(memoryPuts(p)[0].list.length, 300);
});

test('empty lists show their notes', async (t) => {
  const p = await chatPage({ provider: OFFLINE });
  t.after(() => p.close());
  await memoryTab(p);
  assert.deepEqual(rows(p, '#memory-list'), []);
  assert.equal(p.$('#memory-empty').hidden, false);
  assert.equal(p.$('#memory-empty').textContent, 'Chưa có ghi nhớ nào. Bạn có thể nói "hãy ghi nhớ ..." trong trò chuyện.');
  assert.equal(p.$('#memory-clear').disabled, true);
  assert.equal(p.$('#skill-empty').hidden, false);
  assert.equal(p.$('#skill-empty').textContent, 'Chưa có skill nào. Skill được tạo khi model rút ra quy trình dùng lại được.');
});

test('editing, deleting and clearing the facts', async (t) => {
  const p = await chatPage({ provider: OFFLINE, memories: [fact('mem-a', 'Tôi thích phở', 1000), fact('mem-b', 'Tôi ở Huế', 5000)] });
  t.after(() => p.close());
  await memoryTab(p);
  const button = (action, id) => p.$(`#memory-list button[data-action="${action}"][data-id="${id}"]`);

  // Editing: the prompt holds the text; a blank answer is refused under the
  // field and changes nothing.
  p.click(button('edit', 'mem-a'));
  assert.equal(p.$('#prompt-title').textContent, 'Sửa ghi nhớ');
  assert.equal(p.$('#prompt-input').value, 'Tôi thích phở');
  p.$('#prompt-input').value = '   ';
  p.$('#prompt-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  assert.equal(p.$('#prompt-dialog').open, true);
  assert.equal(p.$('#prompt-error').textContent, 'Nhập nội dung ghi nhớ.');
  assert.equal(memoryPuts(p).length, 0);
  p.$('#prompt-input').value = '  Tôi   thích bún chả ';
  p.$('#prompt-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await p.until(() => memoryPuts(p).length === 1, 'the edit to be saved');
  assert.equal(memoryPuts(p)[0].id, 'mem-a');
  // The edited fact comes first now.
  assert.deepEqual(rows(p, '#memory-list'), ['Tôi thích bún chả', 'Tôi ở Huế']);

  // Deleting asks nothing and saves the whole list.
  p.click(button('delete', 'mem-b'));
  await p.until(() => memoryPuts(p).length === 2, 'the deletion to be saved');
  assert.equal(memoryPuts(p)[1].id, undefined);
  assert.deepEqual(memoryPuts(p)[1].list.map((m) => m.id), ['mem-a']);
  assert.equal(p.$('#confirm-dialog').open, false);
  assert.deepEqual(rows(p, '#memory-list'), ['Tôi thích bún chả']);

  // Clearing asks first.
  p.click(p.$('#memory-clear'));
  assert.equal(p.$('#confirm-title').textContent, 'Xoá toàn bộ ghi nhớ?');
  assert.equal(p.$('#confirm-text').textContent, 'Model sẽ không còn nhớ các thông tin đã lưu. Thao tác này không hoàn tác được.');
  assert.equal(p.$('#confirm-ok').textContent, 'Xoá tất cả');
  p.click(p.$('#confirm-cancel'));
  await p.until(() => !p.$('#confirm-dialog').open, 'the confirmation to close');
  assert.equal(memoryPuts(p).length, 2);
  p.click(p.$('#memory-clear'));
  p.click(p.$('#confirm-ok'));
  await p.until(() => memoryPuts(p).length === 3, 'the clearing to be saved');
  assert.deepEqual(memoryPuts(p)[2].list, []);
  assert.equal(p.$('#toast').textContent, 'Đã xóa toàn bộ ghi nhớ');
  assert.equal(p.$('#memory-empty').hidden, false);
  assert.equal(p.$('#memory-clear').disabled, true);
});

test('deleting a skill asks, calls the store and reloads the list', async (t) => {
  let skills = SKILLS.slice();
  const p = await chatPage({
    provider: OFFLINE,
    skills,
    hooks: {
      skills_list: () => JSON.parse(JSON.stringify(skills)),
      skills_delete: ({ name }) => {
        if (name === 'viet-bao-cao') throw "Error invoking remote method 'skills_delete': Error: Permission denied";
        skills = skills.filter((s) => s.name !== name);
        return null;
      },
    },
  });
  t.after(() => p.close());
  await memoryTab(p);
  const del = (name) => p.$(`#skill-list button[data-name="${name}"]`);
  assert.equal(del('deploy-app').getAttribute('aria-label'), 'Xoá skill: deploy-app');
  p.click(del('deploy-app'));
  assert.equal(p.$('#confirm-title').textContent, 'Xóa skill?');
  assert.equal(p.$('#confirm-text').textContent, '"deploy-app" sẽ bị xóa vĩnh viễn.');
  assert.equal(p.$('#confirm-ok').textContent, 'Xóa');
  p.click(p.$('#confirm-cancel'));
  await p.until(() => !p.$('#confirm-dialog').open, 'the confirmation to close');
  assert.equal(p.calls.filter(([c]) => c === 'skills_delete').length, 0);
  p.click(del('deploy-app'));
  p.click(p.$('#confirm-ok'));
  await p.until(() => rows(p, '#skill-list').length === 1, 'the row to go');
  assert.deepEqual(rows(p, '#skill-list'), ['viet-bao-cao']);
  // A failure shows the native text, and the list is read again anyway.
  const lists = p.calls.filter(([c]) => c === 'skills_list').length;
  p.click(del('viet-bao-cao'));
  p.click(p.$('#confirm-ok'));
  await p.until(() => p.$('#toast').textContent === 'Permission denied', 'the failure toast');
  await p.until(() => p.calls.filter(([c]) => c === 'skills_list').length === lists + 1, 'a reload');
  assert.deepEqual(rows(p, '#skill-list'), ['viet-bao-cao']);
});

test('the built-in tools an answer offers follow the switches and the chat', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  peer.route('POST', '/v1/chat/completions', sse('Được.'));
  const offered = async (settings, temporary) => {
    const p = await chatPage({ provider: provider(peer.url), settings, skills: SKILLS });
    if (temporary) {
      p.click(p.$('#temp-chat'));
      await p.until(() => !p.$('#temp-banner').hidden, 'the temporary chat');
    }
    await p.send('Xin chào');
    await p.idle();
    await p.close();
    const req = peer.requests.filter((r) => r.json && r.json.stream === true).at(-1).json;
    return { tools: (req.tools || []).map((x) => x.function.name), system: req.messages[0].role === 'system' ? req.messages[0].content : '' };
  };
  const all = await offered({});
  // The file tool stands first in every answer.
  assert.deepEqual(all.tools, ['create_file', 'web_search', 'web_fetch', 'memory_save', 'memory_delete', 'skill_view', 'skill_save']);
  assert.ok(all.system.endsWith('Skill đã lưu. Khi tác vụ khớp mô tả một skill, gọi skill_view để đọc trước khi làm.\n'
    + '- deploy-app: Khi cần triển khai ứng dụng\n- viet-bao-cao: Khi viết báo cáo tuần'));
  const temporary = await offered({}, true);
  assert.deepEqual(temporary.tools, ['create_file', 'web_search', 'web_fetch']);
  assert.equal(temporary.system, '');
  assert.deepEqual((await offered({ memoryOn: false })).tools, ['create_file', 'web_search', 'web_fetch']);
  assert.deepEqual((await offered({ webOn: false })).tools, ['create_file', 'memory_save', 'memory_delete', 'skill_view', 'skill_save']);
});

test('web sources show under the last answer of a tool chain only', async (t) => {
  const search = { id: 'c1', key: 'web_search', status: 'done', result: '1. Phở – Wikipedia\n   https://www.vi.wikipedia.org/wiki/Ph%E1%BB%9F\n   đoạn\n2. Không an toàn\n   http://plain.example/' };
  const fetched = { id: 'c2', key: 'web_fetch', status: 'done', result: 'Tiêu đề: Công thức\nNguồn: https://food.example:8443/pho\n\nchữ' };
  const failed = { id: 'c3', key: 'web_fetch', status: 'error', result: 'Nguồn: https://failed.example/' };
  const chat = { id: 'chat-1', title: 'Phở', createdAt: 1, updatedAt: 2, messages: [
    { role: 'user', content: 'Phở là gì?' },
    { role: 'assistant', content: '', model: 'x::m', toolCalls: [search] },
    { role: 'assistant', content: '', model: 'x::m', toolCalls: [fetched, failed] },
    { role: 'assistant', content: 'Phở là món ăn.', model: 'x::m' },
  ] };
  const p = await chatPage({ provider: OFFLINE, chats: [chat] });
  t.after(() => p.close());
  p.click(p.$$('#conversation-list .chat-row, #conversation-list button').find((b) => b.textContent.includes('Phở')) || p.$('#conversation-list button'));
  await p.until(() => p.rows().length >= 2, 'the chat');
  const navs = p.$$('#chat-messages nav.source-chips');
  assert.equal(navs.length, 1);
  assert.equal(navs[0].getAttribute('aria-label'), 'Nguồn');
  assert.equal(navs[0].closest('.message'), p.lastRow());
  const chips = Array.from(navs[0].querySelectorAll('a.source-chip'));
  assert.deepEqual(chips.map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel, a.title, a.getAttribute('aria-label')]), [
    ['vi.wikipedia.org', 'https://www.vi.wikipedia.org/wiki/Ph%E1%BB%9F', '_blank', 'noopener noreferrer', 'Phở – Wikipedia', 'Phở – Wikipedia (vi.wikipedia.org)'],
    ['food.example:8443', 'https://food.example:8443/pho', '_blank', 'noopener noreferrer', 'Công thức', 'Công thức (food.example:8443)'],
  ]);
});

test('self-learning after the fourth question keeps clean facts and never replaces a skill', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  const reflection = JSON.stringify({
    memories: ['Tôi tên là An', 'Khóa của tôi là sk-abc123', 'Tôi ở Huế', 'Tôi làm kỹ sư', 'Tôi thích mèo'],
    skill: { name: 'deploy-app', description: 'Ghi đè?', body: '1. Sai' },
  });
  let second = null;
  peer.route('POST', '/v1/chat/completions', (entry) => (isReflection(entry)
    ? plainReply('<think>{nháp}</think>Đây: ' + (second || reflection)) : sse('Được.')));
  const skills = SKILLS.slice();
  const writes = [];
  const p = await chatPage({
    provider: provider(peer.url),
    memories: [fact('mem-old', 'Tôi ở Huế', 1)],
    skills,
    hooks: {
      skills_read: ({ name }) => {
        if (skills.some((s) => s.name === name)) return 'thân';
        throw "Error invoking remote method 'skills_read': Không tìm thấy skill này.";
      },
      skills_write: ({ skill }) => { writes.push(skill); skills.unshift({ name: skill.name, description: skill.description, updatedAt: 9 }); return { created: true }; },
      skills_list: () => JSON.parse(JSON.stringify(skills)),
    },
  });
  t.after(() => p.close());
  const reflections = () => peer.requests.filter(isReflection);
  for (let i = 1; i <= 3; i++) {
    await p.send('Câu ' + i);
    await p.idle();
  }
  assert.equal(reflections().length, 0, 'no reflection before the fourth question');
  await p.send('Câu 4');
  await p.idle();
  await p.until(() => reflections().length === 1 && p.$('#toast').textContent.startsWith('Đã ghi nhớ'), 'the reflection');
  const req = reflections()[0].json;
  assert.equal(req.max_tokens, 2048);
  assert.equal(req.tools, undefined);
  assert.equal(req.messages[0].role, 'system');
  assert.ok(req.messages[0].content.startsWith('Bạn rà lại cuộc trò chuyện vừa xong'));
  assert.ok(req.messages[1].content.startsWith('Ghi nhớ đã có:\n- Tôi ở Huế\n\nSkill đã có:\n- deploy-app: Khi cần triển khai ứng dụng'));
  assert.ok(req.messages[1].content.endsWith('Người dùng: Câu 4\n\nTrợ lý: Được.'));
  // Three clean facts at most: the secret-like one is dropped, the known one skipped.
  const stored = p.vault.collection('memories').map((m) => m.text);
  assert.deepEqual(stored, ['Tôi ở Huế', 'Tôi tên là An', 'Tôi làm kỹ sư']);
  assert.equal(p.$('#toast').textContent, 'Đã ghi nhớ 2 điều');
  // The skill of an existing name is not written.
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(writes, []);

  // A new skill name is written, the list reloaded, and the toast says so.
  second = JSON.stringify({ memories: [], skill: { name: 'nau-pho', description: ' Khi nấu phở ', body: '1. Ninh xương' } });
  for (let i = 5; i <= 8; i++) {
    await p.send('Câu ' + i);
    await p.idle();
  }
  await p.until(() => p.$('#toast').textContent === 'Đã lưu skill nau-pho', 'the skill toast');
  assert.deepEqual(JSON.parse(JSON.stringify(writes)), [{ name: 'nau-pho', description: 'Khi nấu phở', body: '1. Ninh xương' }]);

  // Facts and a skill from one reflection are said in one message: the
  // skill's notice does not replace the facts' one.
  second = JSON.stringify({ memories: ['Tôi nuôi chó'], skill: { name: 'pha-ca-phe', description: 'Khi pha cà phê', body: '1. Xay' } });
  for (let i = 9; i <= 12; i++) {
    await p.send('Câu ' + i);
    await p.idle();
  }
  await p.until(() => writes.length === 2 && p.$('#toast').textContent.includes('pha-ca-phe'), 'the second learning');
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(p.$('#toast').textContent, 'Đã ghi nhớ 1 điều. Đã lưu skill pha-ca-phe');
  assert.ok(p.$('#toast').classList.contains('learned'));
});

test('a failing reflection changes nothing and shows nothing', async (t) => {
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  peer.route('POST', '/v1/chat/completions', (entry) => (isReflection(entry)
    ? { status: 401, json: { error: { message: 'bad key' } } } : sse('Được.')));
  const p = await chatPage({ provider: provider(peer.url), settings: {} });
  t.after(() => p.close());
  for (let i = 1; i <= 4; i++) {
    await p.send('Câu ' + i);
    await p.idle();
  }
  await p.until(() => peer.requests.some(isReflection), 'the reflection request');
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(p.vault.puts.filter((x) => x.name === 'memories').length, 0);
  assert.ok(!p.$('#toast').textContent.startsWith('Đã ghi nhớ'));
  // With learning off, no request is sent at all.
  const q = await chatPage({ provider: provider(peer.url), settings: { autoLearn: false } });
  t.after(() => q.close());
  const before = peer.requests.length;
  for (let i = 1; i <= 4; i++) {
    await q.send('Câu ' + i);
    await q.idle();
  }
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(peer.requests.slice(before).filter(isReflection).length, 0);
});

test('the built-in tools run in the answer loop: search, page, memory and skill', async (t) => {
  const { openai } = providerPeer;
  const turn = (name, args) => ({ sse: [openai.calls([{ id: 'c-' + name, name, args: JSON.stringify(args) }]), openai.finish('tool_calls'), '[DONE]'] });
  const peer = await providerPeer.start();
  t.after(() => peer.close());
  peer.sequence('POST', '/v1/chat/completions', [
    turn('web_search', { query: '  phở  ' }),
    turn('web_fetch', { url: 'https://vi.wikipedia.org/wiki/Ph%E1%BB%9F' }),
    turn('memory_save', { text: 'Tôi   thích phở' }),
    turn('skill_save', { name: 'nau-pho', description: ' Khi nấu phở ', body: '\n1. Ninh xương.\n' }),
    sse('Phở là món ăn Việt Nam.'),
  ]);
  const results = fs.readFileSync(path.join(__dirname, 'fixtures', 'search', 'results.html'), 'utf8');
  const downloads = [];
  const writes = [];
  let skills = [];
  const p = await chatPage({
    provider: provider(peer.url),
    settings: { autoTitle: false, autoLearn: false },
    hooks: {
      web_download: ({ url, accept }) => {
        downloads.push({ url, accept });
        if (url.startsWith('https://html.duckduckgo.com/html/')) return { type: 'text/html; charset=utf-8', body: results };
        return { type: 'text/html', body: '<title>Phở – Wikipedia</title><main><p>' + 'Phở là một món ăn. '.repeat(20) + '</p></main>' };
      },
      skills_write: ({ skill }) => { writes.push(skill); skills = [{ name: skill.name, description: skill.description, updatedAt: 5 }]; return { created: true }; },
      skills_list: () => JSON.parse(JSON.stringify(skills)),
    },
  });
  t.after(() => p.close());
  const buttons = () => p.$$('#chat-messages .tool-approve button').map((b) => b.textContent);
  const press = (label) => p.click(p.$$('#chat-messages .tool-approve button').find((b) => b.textContent === label));
  await p.send('Phở là gì?');

  // Reading the web asks nothing; saving a fact asks, and "always" is kept.
  await p.until(() => buttons().length === 3, 'the memory approval');
  assert.equal(p.$('#chat-messages .tool-approve').closest('.tool-call').querySelector('code').textContent, 'Orvix · memory_save');
  assert.deepEqual(buttons(), ['Cho phép', 'Luôn cho phép Orvix', 'Từ chối']);
  assert.deepEqual(JSON.parse(JSON.stringify(downloads)), [
    { url: 'https://html.duckduckgo.com/html/?q=ph%E1%BB%9F', accept: 'text/html' },
    { url: 'https://vi.wikipedia.org/wiki/Ph%E1%BB%9F', accept: 'text/html,application/xhtml+xml,text/plain,application/json;q=0.9,*/*;q=0.1' },
  ]);
  press('Luôn cho phép Orvix');
  const asking = (name) => buttons().length === 3
    && p.$('#chat-messages .tool-approve').closest('.tool-call').querySelector('code').textContent === 'Orvix · ' + name;
  await p.until(() => asking('skill_save'), 'the skill approval');
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).memoryAutoSave, true);
  press('Cho phép');
  await p.idle();

  const calls = p.storedChats()[0].messages.flatMap((m) => m.toolCalls || []);
  assert.deepEqual(calls.map((c) => [c.key, c.status, c.notice || '']), [
    ['web_search', 'done', ''], ['web_fetch', 'done', ''], ['memory_save', 'done', 'Đã ghi nhớ'], ['skill_save', 'done', 'Đã lưu skill'],
  ]);
  assert.ok(calls[0].result.startsWith('1. Phở – Wikipedia tiếng Việt\n   https://vi.wikipedia.org/wiki/Ph%E1%BB%9F\n   Phở là'));
  assert.ok(calls[1].result.startsWith('Tiêu đề: Phở – Wikipedia\nNguồn: https://vi.wikipedia.org/wiki/Ph%E1%BB%9F\n\nPhở là một món ăn.'));
  const fact = p.vault.collection('memories')[0];
  assert.equal(calls[2].result, 'Đã ghi nhớ (id ' + fact.id + '): "Tôi thích phở".');
  assert.equal(fact.text, 'Tôi thích phở');
  assert.equal(calls[3].result, 'Đã tạo skill "nau-pho".');
  assert.deepEqual(JSON.parse(JSON.stringify(writes)), [{ name: 'nau-pho', description: 'Khi nấu phở', body: '1. Ninh xương.' }]);
  // The model read each result in its next turn.
  const chats = peer.requests.filter((r) => r.path === '/v1/chat/completions');
  assert.equal(chats[1].json.messages.filter((m) => m.role === 'tool')[0].content, calls[0].result);
  // The notes under the cards, and the sources under the final answer only.
  assert.deepEqual(p.$$('#chat-messages .tool-notice').map((n) => n.textContent), ['Đã ghi nhớ', 'Đã lưu skill']);
  const navs = p.$$('#chat-messages nav.source-chips');
  assert.equal(navs.length, 1);
  assert.equal(navs[0].closest('.message'), p.lastRow());
  // Eight results, one of them plain http; the page read is one of them.
  assert.equal(navs[0].querySelectorAll('a').length, 7);
  assert.equal(navs[0].querySelector('a').textContent, 'vi.wikipedia.org');
  // The saved skill reached the list that the next system prompt uses.
  await p.send('Tiếp');
  await p.idle();
  assert.ok(peer.requests.filter((r) => r.path === '/v1/chat/completions').at(-1).json.messages[0].content
    .endsWith('Skill đã lưu. Khi tác vụ khớp mô tả một skill, gọi skill_view để đọc trước khi làm.\n- nau-pho: Khi nấu phở'));
});
