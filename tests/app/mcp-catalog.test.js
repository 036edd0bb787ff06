'use strict';
// The quick-install catalogue: five pinned npx entries in four groups.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const K = loadScripts(['lib/mcp-catalog.js']).OrvixLib.mcpCatalog;
// Values made in the script context compared as plain data.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('entries, their groups and their pinned arguments', () => {
  assert.deepEqual(plain(K.GROUPS), ['Tệp trên máy', 'Ghi nhớ và suy luận', 'Trình duyệt', 'Tra cứu tài liệu']);
  const rows = K.ITEMS.map((i) => [i.id, i.name, i.group, i.command, [...i.args], i.edit]);
  assert.deepEqual(plain(rows), [
    ['tephien-may', 'Tệp trên máy', 'Tệp trên máy', 'npx',
      ['-y', '@modelcontextprotocol/server-filesystem@2026.8.31', '/duong/dan/thu-muc'], true],
    ['bo-nho', 'Bộ nhớ', 'Ghi nhớ và suy luận', 'npx', ['-y', '@modelcontextprotocol/server-memory@2026.8.31'], false],
    ['suy-luan-buoc', 'Suy luận từng bước', 'Ghi nhớ và suy luận', 'npx',
      ['-y', '@modelcontextprotocol/server-sequential-thinking@2026.8.31'], false],
    ['trinh-duyet', 'Trình duyệt', 'Trình duyệt', 'npx', ['-y', '@playwright/mcp@0.0.83'], false],
    ['tai-lieu-thu-vien', 'Tài liệu thư viện', 'Tra cứu tài liệu', 'npx', ['-y', '@upstash/context7-mcp@4.1.1'], false],
  ]);
  for (const i of K.ITEMS) {
    assert.deepEqual(plain(i.args), plain([...i.npxArgs, ...i.extraArgs]));
    assert.equal(i.npxArgs[0], '-y');
    // Every package is pinned to an exact release, never a range or a tag.
    assert.match(i.npxArgs[1], /^@[a-z0-9-]+\/[a-z0-9-]+@\d+\.\d+\.\d+$/);
    assert.ok(i.desc && i.permissions.length >= 1);
    assert.ok(Object.isFrozen(i) && Object.isFrozen(i.args), 'the page cannot change an entry');
  }
  assert.deepEqual(plain(K.byId('tephien-may').permissions), ['Đọc và ghi tệp trong thư mục bạn chọn', 'Tạo, xóa và đổi tên thư mục']);
  assert.deepEqual(plain(K.byId('tai-lieu-thu-vien').permissions),
    ['Truy cập mạng để tra cứu tài liệu', 'Gửi tên thư viện cần tra cứu lên dịch vụ Context7']);
});

test('grouped and byId', () => {
  assert.deepEqual(plain(K.grouped().map((g) => [g.group, g.items.map((i) => i.id)])), [
    ['Tệp trên máy', ['tephien-may']],
    ['Ghi nhớ và suy luận', ['bo-nho', 'suy-luan-buoc']],
    ['Trình duyệt', ['trinh-duyet']],
    ['Tra cứu tài liệu', ['tai-lieu-thu-vien']],
  ]);
  assert.equal(K.byId('bo-nho').name, 'Bộ nhớ');
  for (const id of ['nope', '', null, undefined, 'constructor']) assert.equal(K.byId(id), null, String(id));
});
