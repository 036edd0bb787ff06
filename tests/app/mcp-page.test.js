'use strict';
// The "Kết nối" page on the real page markup and scripts: server cards and
// their switches, the server dialog, the import with its confirmation, the
// quick-install catalogue, the composer's tools chip and the sidebar count.
// The native MCP manager is stood in by a table that answers like it: every
// change is followed by an "mcp:changed" event the test sends.
const test = require('node:test');
const assert = require('node:assert/strict');
const { chatPage, tick } = require('./support/chat-page.js');

const clone = (v) => JSON.parse(JSON.stringify(v));
const provider = { id: 'prov-t', name: 'Máy thử', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1', protocol: 'openai', models: ['m1'] };
const tool = (name, description = '') => ({ key: 'k__' + name, name, description, inputSchema: {} });
const view = (id, name, extra = {}) => Object.assign({ id, name, transport: 'stdio', enabled: true, autoApprove: false,
  command: 'npx', args: ['-y', '@scope/pkg@1.0.0'], env: {}, authorized: false, status: 'ready', error: '', tools: [] }, extra);

// refuse(server) may return an error text to refuse an upsert with;
// reply(server), when given, makes the view list an accepted upsert answers.
async function page(t, servers, { refuse = () => null, parse, reply } = {}) {
  const log = [];
  const hooks = {
    mcp_list: () => clone(servers),
    mcp_upsert: ({ server }) => {
      log.push(['upsert', clone(server)]);
      const no = refuse(server);
      if (no) throw no;
      return reply ? reply(server) : clone(servers);
    },
    mcp_remove: ({ id }) => { log.push(['remove', id]); return []; },
    mcp_reconnect: ({ id }) => { log.push(['reconnect', id]); return clone(servers); },
    mcp_sign_out: ({ id }) => { log.push(['signOut', id]); return clone(servers); },
    mcp_parse_import: ({ text }) => { log.push(['parse', text]); return parse(text); },
  };
  const p = await chatPage({ provider, hooks });
  t.after(() => p.close());
  p.click(p.$('.side-item[data-view="tools"]'));
  await p.until(() => p.$('#tools-view').classList.contains('active-view'), 'the tools page');
  const sent = (kind) => log.filter(([k]) => k === kind).map(([, v]) => v);
  const card = (i) => p.$$('#mcp-servers .mcp-card')[i];
  const submit = (form) => p.$(form).dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  return { p, log, sent, card, submit };
}

test('server cards: status, detail, tools and the body rules', async (t) => {
  const servers = [
    view('a', 'Tệp <b>của</b> tôi', { tools: [tool('read_file', 'Đọc <i>tệp</i>\u0007'), tool('<script>x</script>')] }),
    view('b', 'Xa', { transport: 'http', url: 'https://h.example/mcp', command: undefined, args: undefined, status: 'error',
      error: 'Quá thời gian kết nối.' }),
    view('c', 'Tắt', { enabled: false, status: 'disabled' }),
    view('d', 'Đang nối', { status: 'connecting' }),
  ];
  const { p, card } = await page(t, servers);
  const detail = (i) => card(i).querySelector('.mcp-title small');
  assert.equal(card(0).querySelector('.mcp-title strong').textContent, 'Tệp <b>của</b> tôi');
  assert.equal(card(0).querySelector('b'), null);
  assert.equal(detail(0).textContent, 'Đã kết nối · 2 công cụ · npx -y @scope/pkg@1.0.0');
  assert.deepEqual(Array.from(card(0).querySelectorAll('.mcp-tool'), (r) => [r.querySelector('code').textContent, r.querySelector('p').textContent]),
    [['read_file', 'Đọc <i>tệp</i>\u0007'], ['<script>x</script>', '']]);
  assert.equal(p.$$('#mcp-servers script, #mcp-servers i').length, 0);
  assert.ok(card(0).querySelector('.status-dot.online'));
  // An enabled server in error: the auto-approve switch, no tools.
  assert.equal(detail(1).textContent, 'Quá thời gian kết nối.');
  assert.ok(detail(1).classList.contains('err'));
  assert.ok(card(1).querySelector('.status-dot.error'));
  assert.ok(card(1).querySelector('.mcp-body .switch'));
  assert.equal(card(1).querySelector('.mcp-tool'), null);
  // A disabled server: no body.
  assert.equal(detail(2).textContent, 'Đã tắt · npx -y @scope/pkg@1.0.0');
  assert.equal(card(2).querySelector('.mcp-body'), null);
  assert.equal(card(2).querySelector('.status-dot').className, 'status-dot');
  assert.equal(detail(3).textContent, 'Đang kết nối… · npx -y @scope/pkg@1.0.0');
  assert.ok(card(3).querySelector('.status-dot.connecting'));
  // Switches and buttons carry names a screen reader can tell apart.
  const names = Array.from(card(0).querySelectorAll('button'), (b) => b.getAttribute('aria-label'));
  assert.deepEqual(names, ['Kết nối lại Tệp <b>của</b> tôi', 'Sửa Tệp <b>của</b> tôi', 'Xóa Tệp <b>của</b> tôi',
    'Bật máy chủ Tệp <b>của</b> tôi', 'Tự cho phép công cụ của Tệp <b>của</b> tôi']);
  assert.equal(card(0).querySelector('.mcp-head .switch').title, 'Tắt');
  assert.equal(card(2).querySelector('.mcp-head .switch').title, 'Bật');
  assert.equal(card(2).querySelector('.mcp-head .switch').getAttribute('aria-checked'), 'false');
  // No sign-out button: the manager never reports a signed-in server.
  assert.equal(p.$$('#mcp-servers [title="Đăng xuất khỏi dịch vụ"]').length, 0);
  // Chip and sidebar count follow the ready servers.
  assert.equal(p.$('#tools-chip-label').textContent, '2 công cụ');
  assert.equal(p.$('#tools-count').textContent, '1');
});

test('switches send the server record, reconnect and delete the id; an event redraws and keeps the focus', async (t) => {
  const servers = [view('a', 'Một', { tools: [tool('x')] })];
  const { p, sent, card } = await page(t, servers);
  p.click(card(0).querySelector('.mcp-head .switch'));
  p.click(card(0).querySelector('.mcp-body .switch'));
  p.click(card(0).querySelector('[title="Kết nối lại"]'));
  await tick();
  // The record, not the view: no status, error or tool list.
  const record = { id: 'a', name: 'Một', transport: 'stdio', enabled: true, autoApprove: false, command: 'npx',
    args: ['-y', '@scope/pkg@1.0.0'], env: {} };
  assert.deepEqual(sent('upsert'), [Object.assign({}, record, { enabled: false }), Object.assign({}, record, { autoApprove: true })]);
  assert.deepEqual(sent('reconnect'), ['a']);

  card(0).querySelector('.mcp-body .switch').focus();
  p.emit('mcp:changed', [Object.assign(clone(servers[0]), { autoApprove: true, status: 'connecting', tools: [] })]);
  const again = card(0).querySelector('.mcp-body .switch');
  assert.equal(again.getAttribute('aria-checked'), 'true');
  assert.equal(p.win.document.activeElement, again);
  assert.equal(p.$('#tools-chip').hidden, true, 'no ready tool, no chip');
  assert.equal(p.$('#tools-count').hidden, true);

  p.click(card(0).querySelector('[title="Xóa"]'));
  await p.until(() => p.$('#confirm-dialog').open, 'the confirmation');
  assert.equal(p.$('#confirm-title').textContent, 'Xóa máy chủ?');
  assert.equal(p.$('#confirm-text').textContent, '"Một" sẽ bị ngắt kết nối và xóa khỏi danh sách.');
  assert.equal(p.$('#confirm-ok').textContent, 'Xóa');
  p.click(p.$('#confirm-cancel'));
  await tick();
  assert.deepEqual(sent('remove'), []);
  p.click(card(0).querySelector('[title="Xóa"]'));
  await p.until(() => p.$('#confirm-dialog').open, 'the confirmation');
  p.$('#confirm-form').dispatchEvent(new p.win.Event('submit', { bubbles: true, cancelable: true }));
  await p.until(() => sent('remove').length === 1, 'the removal');
  assert.deepEqual(sent('remove'), ['a']);
  p.emit('mcp:changed', []);
  assert.equal(p.$('#mcp-servers').textContent, 'Chưa có máy chủ nào. Thêm máy chủ hoặc chọn một mục trong phần Cài nhanh.');
});

test('the server dialog: new, edit, switching kind, refusals in the dialog', async (t) => {
  const servers = [view('a', 'Một', { env: { TOKEN: 'bí mật', B: 'x=y' }, autoApprove: true, enabled: false, status: 'disabled' })];
  const { p, sent, card, submit } = await page(t, servers, {
    refuse: (s) => (s.command === 'cmd' ? "Error invoking remote method 'mcp_upsert': Error: Lệnh \"cmd\" không được phép. Chỉ dùng: node, npx." : null),
  });
  p.click(p.$('#mcp-add'));
  assert.equal(p.$('#server-dialog').open, true);
  assert.equal(p.$('#server-dialog-title').textContent, 'Thêm máy chủ');
  assert.equal(p.win.document.activeElement, p.$('#server-name'));
  assert.equal(p.$('#server-stdio').hidden, false);
  assert.equal(p.$('#server-http').hidden, true);
  p.$('#server-name').value = 'Mới';
  p.$('#server-command').value = 'cmd';
  p.$('#server-args').value = ' -y \n\n @a/b ';
  p.$('#server-env').value = '  KEY  =  giá trị  \nCHỈ_TÊN\nKEY2=a=b';
  submit('#server-form');
  await p.until(() => p.$('#server-error').textContent, 'the refusal');
  assert.equal(p.$('#server-error').textContent, 'Lệnh "cmd" không được phép. Chỉ dùng: node, npx.');
  assert.equal(p.$('#server-dialog').open, true, 'the dialog stays open with what was typed');
  assert.equal(p.$('#server-command').value, 'cmd');
  assert.deepEqual(sent('upsert')[0], { name: 'Mới', transport: 'stdio', command: 'cmd', args: ['-y', '@a/b'],
    env: { KEY: 'giá trị', 'CHỈ_TÊN': '', KEY2: 'a=b' } });
  p.$('#server-command').value = 'npx';
  submit('#server-form');
  await p.until(() => !p.$('#server-dialog').open, 'the dialog to close');
  assert.equal(p.$('#toast').textContent, 'Đang kết nối máy chủ…');

  // Editing: filled from the view; switching to HTTP sends no command,
  // arguments or environment, and keeps the id and flags.
  p.click(card(0).querySelector('[title="Sửa"]'));
  assert.equal(p.$('#server-dialog-title').textContent, 'Sửa máy chủ');
  assert.equal(p.$('#server-error').textContent, '');
  assert.equal(p.$('#server-env').value, 'TOKEN=bí mật\nB=x=y');
  assert.equal(p.$('#server-args').value, '-y\n@scope/pkg@1.0.0');
  p.click(p.$('#server-transport [data-transport="http"]'));
  assert.equal(p.$('#server-stdio').hidden, true);
  assert.equal(p.$('#server-transport [data-transport="http"]').getAttribute('aria-pressed'), 'true');
  p.$('#server-url').value = '  https://h.example/mcp ';
  p.$('#server-headers').value = 'Authorization: Bearer a:b\nX-Một:';
  submit('#server-form');
  await p.until(() => !p.$('#server-dialog').open, 'the dialog to close');
  assert.deepEqual(sent('upsert').at(-1), { id: 'a', enabled: false, autoApprove: true, name: 'Một', transport: 'http',
    url: 'https://h.example/mcp', headers: { Authorization: 'Bearer a:b', 'X-Một': '' } });
});

test('import: one confirmation naming commands and environment names, then every server in order', async (t) => {
  const parsed = [
    { id: 'mcp-1', name: 'memory', transport: 'stdio', enabled: true, autoApprove: false, command: 'npx',
      args: ['-y', '@modelcontextprotocol/server-memory'], env: {} },
    { id: 'mcp-2', name: 'gh', transport: 'stdio', enabled: true, autoApprove: false, command: 'node', args: ['s.js'],
      env: { GITHUB_TOKEN: 'ghp_bí_mật', NODE_OPTIONS: '--require=/tmp/x.js' } },
    { id: 'mcp-3', name: 'xa', transport: 'http', enabled: true, autoApprove: false, url: 'https://h.example/mcp', headers: {} },
  ];
  let reply = () => clone(parsed);
  const { p, sent, submit } = await page(t, [], {
    parse: (text) => reply(text),
    refuse: (s) => (s.name === 'gh' && s.refuse ? 'KEYRING_UNAVAILABLE' : null),
  });
  const open = () => p.click(p.$('#mcp-import'));
  open();
  assert.equal(p.$('#import-dialog').open, true);
  assert.equal(p.win.document.activeElement, p.$('#import-text'));
  p.$('#import-text').value = '{"mcpServers":{}}';
  submit('#import-form');
  await p.until(() => p.$('#confirm-dialog').open, 'the confirmation');
  assert.equal(p.$('#confirm-title').textContent, 'Chạy các lệnh này?');
  assert.equal(p.$('#confirm-ok').textContent, 'Thêm');
  assert.equal(p.$('#confirm-text').textContent, 'Các máy chủ sau sẽ được thêm, và máy chủ dạng lệnh sẽ chạy trực tiếp trên máy bạn. '
    + 'Chỉ nhập từ nguồn bạn tin tưởng.\n\n• memory: npx -y @modelcontextprotocol/server-memory\n'
    + '• gh: node s.js · biến môi trường: GITHUB_TOKEN, NODE_OPTIONS\n• xa: https://h.example/mcp');
  // Declining adds nothing and keeps the dialog.
  p.click(p.$('#confirm-cancel'));
  await tick();
  assert.deepEqual(sent('upsert'), []);
  assert.equal(p.$('#import-dialog').open, true);

  submit('#import-form');
  await p.until(() => p.$('#confirm-dialog').open, 'the confirmation');
  submit('#confirm-form');
  await p.until(() => !p.$('#import-dialog').open, 'the import to end');
  assert.deepEqual(sent('upsert'), parsed);
  assert.equal(p.$('#import-text').value, '');
  assert.equal(p.$('#toast').textContent, 'Đã thêm 3 máy chủ');

  // The second of three refused: the first stays added, the refusal shows
  // in the dialog, which keeps its text.
  reply = () => clone(parsed).map((s) => (s.name === 'gh' ? Object.assign(s, { refuse: true }) : s));
  open();
  p.$('#import-text').value = 'lần hai';
  submit('#import-form');
  await p.until(() => p.$('#confirm-dialog').open, 'the confirmation');
  submit('#confirm-form');
  await p.until(() => p.$('#import-error').textContent, 'the refusal');
  assert.equal(p.$('#import-error').textContent, 'KEYRING_UNAVAILABLE');
  assert.deepEqual(sent('upsert').slice(3).map((s) => s.name), ['memory', 'gh']);
  assert.equal(p.$('#import-dialog').open, true);
  assert.equal(p.$('#import-text').value, 'lần hai');

  // An empty box is said under it without asking the manager.
  const box = p.$('#import-text');
  const parses = sent('parse').length;
  box.value = ' \n ';
  submit('#import-form');
  await tick();
  assert.equal(p.$('#import-error').textContent, 'Dán cấu hình JSON vào ô trên.');
  assert.equal(sent('parse').length, parses);
  assert.equal(p.$('#import-error').previousElementSibling, box, 'the error stands under the box');
  assert.equal(box.getAttribute('aria-invalid'), 'true');
  assert.ok(box.getAttribute('aria-describedby').split(' ').includes('import-error'));
  assert.equal(p.win.document.activeElement, box);
  box.value = 'lần hai';

  // A refused paste and an empty one add nothing and ask nothing; what is
  // wrong with the text marks the box.
  reply = () => { throw "Error invoking remote method 'mcp_parse_import': JSON không hợp lệ ở dòng 1, cột 3."; };
  p.$('#import-cancel').focus();
  submit('#import-form');
  await p.until(() => p.$('#import-error').textContent.startsWith('JSON'), 'the parse failure');
  assert.equal(p.$('#import-error').textContent, 'JSON không hợp lệ ở dòng 1, cột 3.');
  assert.equal(box.getAttribute('aria-invalid'), 'true');
  assert.equal(p.win.document.activeElement, box);
  reply = () => { throw "Error invoking remote method 'mcp_parse_import': Lệnh \"bash\" không được phép. Chỉ dùng: node."; };
  submit('#import-form');
  await p.until(() => p.$('#import-error').textContent.startsWith('Lệnh'), 'the launcher refusal');
  assert.equal(p.$('#import-error').textContent, 'Lệnh "bash" không được phép. Chỉ dùng: node.');
  reply = () => [];
  submit('#import-form');
  await p.until(() => p.$('#import-error').textContent === 'Không tìm thấy máy chủ nào trong JSON.', 'the empty import');
  assert.equal(p.$('#confirm-dialog').open, false);
  assert.equal(sent('upsert').length, 5);
  // Opening again clears the error line and the mark, and keeps the text.
  p.click(p.$('#import-cancel'));
  open();
  assert.equal(p.$('#import-error').textContent, '');
  assert.equal(box.hasAttribute('aria-invalid'), false);
  assert.equal(p.$('#import-text').value, 'lần hai');
});

test('quick install: buttons by state, one install per press, a refusal said and the button usable at once, the folder entry through the dialog', async (t) => {
  let refusal = null;
  const { p, sent, submit } = await page(t, [], { refuse: () => refusal });
  const buttons = () => p.$$('#mcp-catalog button').map((b) => [b.textContent, b.disabled]);
  assert.deepEqual(p.$$('#mcp-catalog h4').map((h) => h.textContent),
    ['Tệp trên máy', 'Ghi nhớ và suy luận', 'Trình duyệt', 'Tra cứu tài liệu']);
  assert.deepEqual(buttons(), [['Chọn thư mục…', false], ['Cài', false], ['Cài', false], ['Cài', false], ['Cài', false]]);
  const memory = p.$$('#mcp-catalog .catalog-card')[1];
  assert.equal(memory.querySelector('strong').textContent, 'Bộ nhớ');
  assert.deepEqual(Array.from(memory.querySelectorAll('.catalog-perms li'), (li) => li.textContent),
    ['Ghi dữ liệu lên đĩa (tệp JSONL cục bộ)', 'Giữ ghi nhớ giữa các cuộc trò chuyện']);
  const install = memory.querySelector('button');
  p.click(install);
  p.click(install);
  await tick();
  assert.deepEqual(sent('upsert'), [{ name: 'Bộ nhớ', transport: 'stdio', command: 'npx',
    args: ['-y', '@modelcontextprotocol/server-memory@2026.8.31'] }]);

  // Refused: said, and the button can be pressed again at once.
  refusal = "Error invoking remote method 'mcp_upsert': KEYRING_UNAVAILABLE";
  const sequential = p.$$('#mcp-catalog .catalog-card')[2].querySelector('button');
  sequential.focus();
  p.click(sequential);
  assert.equal(sequential.disabled, true);
  await p.until(() => !sequential.disabled, 'the button again');
  assert.equal(p.$('#toast').textContent, 'Không cài được «Suy luận từng bước»: KEYRING_UNAVAILABLE');
  assert.equal(p.$('#toast').classList.contains('show'), true);
  assert.equal(sequential.textContent, 'Cài');
  refusal = null;
  p.click(sequential);
  await tick();
  assert.deepEqual(sent('upsert').map((s) => s.name), ['Bộ nhớ', 'Suy luận từng bước', 'Suy luận từng bước']);
  p.emit('mcp:changed', [view('m', 'Bộ nhớ', { status: 'connecting' })]);
  assert.deepEqual(buttons()[1], ['Đã thêm', true]);

  // Renamed: installable again.
  p.emit('mcp:changed', [view('m', 'Bộ nhớ của tôi', { status: 'connecting' })]);
  assert.deepEqual(buttons()[1], ['Cài', false]);

  p.click(p.$$('#mcp-catalog button')[0]);
  assert.equal(p.$('#server-dialog').open, true);
  assert.equal(p.$('#server-dialog-title').textContent, 'Thêm máy chủ');
  assert.equal(p.$('#server-name').value, 'Tệp trên máy');
  assert.equal(p.$('#server-command').value, 'npx');
  assert.deepEqual(p.$('#server-args').value.split('\n'), ['-y', '@modelcontextprotocol/server-filesystem@2026.8.31', '/duong/dan/thu-muc']);
  p.$('#server-args').value = p.$('#server-args').value.replace('/duong/dan/thu-muc', '/home/an/Tài liệu');
  submit('#server-form');
  await p.until(() => !p.$('#server-dialog').open, 'the dialog to close');
  assert.deepEqual(sent('upsert').at(-1), { name: 'Tệp trên máy', transport: 'stdio', command: 'npx',
    args: ['-y', '@modelcontextprotocol/server-filesystem@2026.8.31', '/home/an/Tài liệu'], env: {} });
});

// Nesting depth of a JSON value, as the manager counts it for a record.
const depth = (v) => (v && typeof v === 'object' ? 1 + Math.max(0, ...Object.values(v).map(depth)) : 0);
const nest = (n) => (n ? { type: 'object', properties: { a: nest(n - 1) } } : { type: 'string' });

test('a deep tool schema does not stop the switches; a refused change keeps the switch and says why', async (t) => {
  const servers = [view('a', 'Sâu', { tools: [Object.assign(tool('deep'), { inputSchema: nest(40) })] })];
  let locked = false;
  const { p, sent, card } = await page(t, servers, {
    // As the manager: a record nesting deeper than 64 levels is refused.
    refuse: (s) => (depth(s) > 64 ? 'Định dạng không đúng.' : locked ? "Error invoking remote method 'mcp_upsert': KEY_LOCKED" : null),
  });
  const toast = p.$('#toast');
  p.click(card(0).querySelector('.mcp-head .switch'));
  await tick();
  assert.equal(toast.classList.contains('show'), false, toast.textContent);
  assert.deepEqual(sent('upsert'), [{ id: 'a', name: 'Sâu', transport: 'stdio', enabled: false, autoApprove: false,
    command: 'npx', args: ['-y', '@scope/pkg@1.0.0'], env: {} }]);

  locked = true;
  const auto = card(0).querySelector('.mcp-body .switch');
  auto.focus();
  p.click(auto);
  await p.until(() => toast.classList.contains('show'), 'the refusal');
  assert.equal(toast.textContent, 'KEY_LOCKED');
  assert.equal(card(0).querySelector('.mcp-body .switch').getAttribute('aria-checked'), 'false');
  assert.equal(p.win.document.activeElement, card(0).querySelector('.mcp-body .switch'));
});

test('server dialog: a missing name or URL and the URL rule stand under their field, tied to it', async (t) => {
  const RULE = 'URL phải dùng https:// (http:// chỉ dùng cho máy cục bộ hoặc mạng nội bộ) và không chứa tên đăng nhập.';
  const { p, sent, submit } = await page(t, [], {
    refuse: (s) => (s.url && s.url.startsWith('ftp:') ? "Error invoking remote method 'mcp_upsert': " + RULE : null),
  });
  const at = (field) => ({
    text: p.$('#' + field + '-error').textContent,
    under: p.$('#' + field + '-error').previousElementSibling === p.$('#' + field),
    invalid: p.$('#' + field).getAttribute('aria-invalid'),
    described: (p.$('#' + field).getAttribute('aria-describedby') || '').split(' ').includes(field + '-error'),
    focused: p.win.document.activeElement === p.$('#' + field),
    bottom: p.$('#server-error').textContent,
  });
  p.click(p.$('#mcp-add'));
  p.$('#server-name').value = '   ';
  submit('#server-form');
  await tick();
  assert.deepEqual(at('server-name'), { text: 'Thiếu tên máy chủ.', under: true, invalid: 'true', described: true, focused: true, bottom: '' });

  p.$('#server-name').value = 'Xa';
  p.click(p.$('#server-transport [data-transport="http"]'));
  p.$('#server-url').value = '  ';
  submit('#server-form');
  await tick();
  assert.deepEqual(at('server-url'), { text: 'Nhập URL.', under: true, invalid: 'true', described: true, focused: true, bottom: '' });
  assert.equal(p.$('#server-name-error').textContent, '');
  assert.equal(p.$('#server-name').hasAttribute('aria-invalid'), false);
  assert.deepEqual(sent('upsert'), [], 'nothing is sent for a blank name or URL');

  p.$('#server-url').value = 'ftp://h.example/mcp';
  p.$('#server-name').focus();
  submit('#server-form');
  await p.until(() => p.$('#server-url-error').textContent, 'the refusal');
  assert.deepEqual(at('server-url'), { text: RULE, under: true, invalid: 'true', described: true, focused: true, bottom: '' });
  // Opening again clears every error.
  p.click(p.$('#server-cancel'));
  p.click(p.$('#mcp-add'));
  assert.deepEqual([p.$('#server-name-error').textContent, p.$('#server-url-error').textContent, p.$$('#server-form [aria-invalid]').length],
    ['', '', 0]);
});

test('the server name counts characters as the manager does: 60 of the trimmed name, what was typed gives way', async (t) => {
  const { p } = await page(t, []);
  p.click(p.$('#mcp-add'));
  const input = p.$('#server-name');
  const a = (n) => 'a'.repeat(n);
  const emoji = (n) => '😀'.repeat(n);
  // [value, caret (end when absent), composing, kept]
  const cases = [
    [emoji(60), null, false, emoji(60)],
    [emoji(59) + 'ab', null, false, emoji(59) + 'a'],
    ['  ' + a(60) + '  ', null, false, '  ' + a(60) + '  '],
    [a(30) + 'XYZ' + 'b'.repeat(30), 33, false, a(30) + 'b'.repeat(30)],
    [a(59) + '😀😀', null, false, a(59) + '😀'],
    // Never half of a flag or of a family, which are one character to a reader.
    [a(59) + '🇻🇳', null, false, a(59)],
    [a(57) + '👨\u200d👩\u200d👧', null, false, a(57)],
    [a(61), null, true, a(61)],
  ];
  for (const [value, caret, composing, kept] of cases) {
    input.value = value;
    const end = caret == null ? value.length : caret;
    input.setSelectionRange(end, end);
    input.dispatchEvent(new p.win.InputEvent('input', { bubbles: true, isComposing: composing }));
    assert.equal(input.value, kept, JSON.stringify(value));
  }
  // The composition's end applies the limit.
  input.dispatchEvent(new p.win.CompositionEvent('compositionend', { bubbles: true, data: 'a' }));
  assert.equal(input.value, a(60));
  assert.equal(input.hasAttribute('maxlength'), false, 'no limit in UTF-16 units');
});

test('the connecting toast goes once the saved server is connected or failed', async (t) => {
  const servers = [view('a', 'Một', { status: 'ready' })];
  let next = [];
  let announce = () => {};
  // As the manager: the stored server is announced before the reply.
  const { p, submit, card } = await page(t, servers, { reply: () => { announce(clone(next)); return clone(next); } });
  announce = (list) => p.emit('mcp:changed', list);
  const toast = p.$('#toast');
  const save = async () => {
    submit('#server-form');
    await p.until(() => !p.$('#server-dialog').open, 'the dialog to close');
  };
  // A new server: its id is the one the reply adds.
  next = [servers[0], view('n', 'Mới', { status: 'connecting' })];
  p.click(p.$('#mcp-add'));
  p.$('#server-name').value = 'Mới';
  p.$('#server-command').value = 'npx';
  await save();
  assert.equal(toast.textContent, 'Đang kết nối máy chủ…');
  assert.equal(toast.classList.contains('show'), true);
  p.emit('mcp:changed', [servers[0], view('n', 'Mới', { status: 'connecting' })]);
  assert.equal(toast.classList.contains('show'), true, 'still connecting');
  p.emit('mcp:changed', [Object.assign(clone(servers[0]), { status: 'connecting' }), view('n', 'Mới', { status: 'connecting' })]);
  assert.equal(toast.classList.contains('show'), true, 'another server changing says nothing of this one');
  p.emit('mcp:changed', [servers[0], view('n', 'Mới', { status: 'ready' })]);
  assert.equal(toast.classList.contains('show'), false);

  // An edited one that fails.
  next = [Object.assign(clone(servers[0]), { status: 'connecting' })];
  p.click(card(0).querySelector('[title="Sửa"]'));
  await save();
  assert.equal(toast.classList.contains('show'), true);
  p.emit('mcp:changed', [Object.assign(clone(servers[0]), { status: 'error', error: 'Hỏng.' })]);
  assert.equal(toast.classList.contains('show'), false);
});

test('the tools chip counts every ready tool and flips the setting', async (t) => {
  const servers = [view('a', 'A', { tools: [tool('1'), tool('2'), tool('3')] }),
    view('b', 'B', { tools: [tool('1'), tool('2'), tool('3'), tool('4'), tool('5')] }), view('c', 'C', { status: 'error', tools: [] })];
  const { p } = await page(t, servers);
  const chip = p.$('#tools-chip');
  assert.equal(p.$('#tools-chip-label').textContent, '8 công cụ');
  assert.equal(p.$('#tools-count').textContent, '2');
  assert.equal(chip.getAttribute('aria-pressed'), 'true');
  p.click(chip);
  assert.equal(p.$('#tools-chip-label').textContent, '8 công cụ · tắt');
  assert.equal(chip.getAttribute('aria-pressed'), 'false');
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).toolsOn, false);
  p.click(chip);
  assert.equal(p.$('#tools-chip-label').textContent, '8 công cụ');
  assert.equal(JSON.parse(p.win.localStorage.getItem('orvix.settings')).toolsOn, true);
});
