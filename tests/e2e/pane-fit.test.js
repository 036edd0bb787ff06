'use strict';
// A conversation with the artifact pane open, at 1100x760 and 760x520, light
// and dark, in the real window: the composer's controls never overlap and
// the model's name stays readable beside the pane; a turn that only called
// tools names its model once, under its answer; a long file name shows whole
// in its card's tooltip; a waiting file's "×" stands out in both themes;
// the assistant's icon field takes flags whole and two letters, and a
// pasted name keeps no half of a flag.
// Screenshots of the window go to tests/e2e/.out/.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const h = require('./support/harness');
const peers = require('../support/provider-peer.js');

const { js, resize } = h;
const EVERYTHING = path.join(h.ROOT, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const MODEL = 'claude-sonnet-4-5-20250929';
const FILE_NAME = 'Báo cáo doanh thu quý ba của chi nhánh miền Trung năm nay';
const { text, finish, calls } = peers.openai;
const turn = (...events) => ({ sse: [...events, '[DONE]'] });
const page = '```html\n<title>Trang thử</title>\n' + Array.from({ length: 30 }, (_, i) => '<p>Dòng ' + i + '</p>').join('\n') + '\n```';

// The composer's visible controls: their boxes, and whether any two overlap
// or any spills out of the composer or out of its own box.
const composerRow = (driver) => js(driver, `
  const box = document.querySelector('#chat-form .composer').getBoundingClientRect();
  const items = [...document.querySelectorAll('.composer-row > *')]
    .filter((e) => !e.hidden && !e.classList.contains('spacer') && e.getClientRects().length)
    .map((e) => ({ id: e.id, r: e.getBoundingClientRect(), spills: e.scrollWidth > e.clientWidth + 1 && e.id !== 'assistant-chip' }));
  const overlaps = [];
  for (let i = 0; i < items.length; i++) for (let j = i + 1; j < items.length; j++) {
    const a = items[i].r, b = items[j].r;
    if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) overlaps.push(items[i].id + '/' + items[j].id);
  }
  const label = document.querySelector('#model-label .model-label-text');
  return {
    ids: items.map((i) => i.id),
    overlaps,
    outside: items.filter((i) => i.r.left < box.left || i.r.right > box.right).map((i) => i.id),
    spills: items.filter((i) => i.spills).map((i) => i.id),
    label: label.textContent,
    labelCut: label.scrollWidth > label.clientWidth + 1,
  };`);

test('the conversation beside the artifact pane', async (t) => {
  const peer = await peers.start({ lifetimeMs: 900000 });
  peer.sequence('POST', '/v1/chat/completions', [
    turn(text('Trang:\n\n' + page), finish()),
    turn(calls([{ id: 'call-0', name: 'create_file', args: JSON.stringify({ filename: FILE_NAME, format: 'md', content: '# Báo cáo' }) }]), finish('tool_calls')),
    turn(text('Đã tạo tệp.'), finish()),
  ]);
  const app = await h.startApp();
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  await h.shown(driver);
  assert.ok((await h.invoke(driver, 'secrets_set', { name: 'key:prov-a', value: 'sk-e2e-pane-0123456789abcdef' })).ok);
  const provider = { id: 'prov-a', name: 'Máy thử', preset: 'custom', baseUrl: peer.url + '/v1', protocol: 'openai',
    usage: false, enabled: true, models: [MODEL], customModels: [], syncedAt: Date.now() };
  await h.seedLocalStorage(driver, { 'orvix.providers': [provider], 'orvix.settings': { model: 'prov-a::' + MODEL, seenVersion: '1.4.0', autoTitle: false } });
  assert.deepEqual(await h.shown(driver), ['app']);
  // A server with tools, so that the composer shows its tools chip too.
  const marker = `--orvix-e2e-pane-${process.pid}`;
  assert.equal((await h.invoke(driver, 'mcp_upsert', { server: { id: 'mcp-pane', name: 'Mọi thứ', command: 'node', args: [EVERYTHING, 'stdio', marker] } })).ok, true);
  t.after(() => h.invoke(driver, 'mcp_remove', { id: 'mcp-pane' }).catch(() => {}));
  await h.waitFor(() => js(driver, 'return !document.querySelector("#tools-chip").hidden'), { message: 'the tools chip' });

  await h.send(driver, 'Làm trang');
  await h.idle(driver);
  await h.send(driver, 'Tạo tệp');
  await h.idle(driver);
  await h.waitFor(() => js(driver, 'return !!document.querySelector("#chat-messages .file-card")'), { message: 'the file card' });

  await t.test('a turn that only called tools names its model once, under its answer', async () => {
    const turn = await js(driver, `const rows = [...document.querySelectorAll('#chat-messages > .message')];
      return rows.slice(-2).map((r) => [...r.querySelectorAll('.message-model')].map((m) => m.textContent))`);
    assert.deepEqual(turn, [[], [MODEL]]);
  });

  // A text file waits in the composer: its chip's remove button is drawn in
  // both themes too.
  await js(driver, `const dt = new DataTransfer();
    dt.items.add(new File(['ghi chú'], 'ghi-chu.txt', { type: 'text/plain' }));
    document.querySelector('#chat-form').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`);
  await h.waitFor(() => js(driver, 'return !!document.querySelector("#attachments .file-chip .attachment-remove")'), { message: 'the file chip' });

  await driver.findElement(By.css('#chat-messages .artifact-card')).click();
  for (const theme of ['light', 'dark']) {
    for (const [w, hh] of [[1100, 760], [760, 520]]) {
      await t.test(`${theme}, ${w}x${hh}`, async () => {
        await js(driver, 'document.body.classList.toggle("dark", arguments[0] === "dark")', theme);
        await resize(driver, w, hh);
        await js(driver, 'document.querySelector("#chat-scroll").scrollTop = 1e6');
        if (w === 1100) {
          assert.equal(await js(driver, 'return document.querySelector("#chat-view").classList.contains("artifact-open")'), true);
          const row = await composerRow(driver);
          assert.deepEqual(row.ids, ['attach-button', 'tools-chip', 'assistant-chip', 'model-button', 'send-button']);
          assert.deepEqual([row.overlaps, row.outside, row.spills], [[], [], []], JSON.stringify(row));
          assert.deepEqual([row.label, row.labelCut], [MODEL, false], 'the model is named whole beside the pane');
          // The file card cuts a long name; its tooltip holds it whole.
          const card = await js(driver, `const b = document.querySelector('#chat-messages .file-info b');
            return [b.title, b.textContent, b.scrollWidth > b.clientWidth]`);
          assert.deepEqual(card, [FILE_NAME + '.md', FILE_NAME + '.md', true]);
        }
        const remove = await h.lowestContrast(driver, '#attachments .file-chip .attachment-remove .icon', { graphics: true });
        assert.ok(remove.ratio >= 3, 'the file chip\'s "×" stands out: ' + remove.ratio);
        await h.shootWindow(`pane-fit-${theme}-${w}`);
        // Without the pane the composer holds its controls at this size too.
        await js(driver, 'document.querySelector(".artifact-actions button[aria-label=\\"Đóng (Esc)\\"]").click()');
        const row = await composerRow(driver);
        assert.deepEqual([row.overlaps, row.outside, row.spills], [[], [], []], JSON.stringify(row));
        assert.ok(!row.labelCut || w < 1100, 'the whole name at full width');
        await h.shootWindow(`pane-fit-closed-${theme}-${w}`);
        await driver.findElement(By.css('#chat-messages .artifact-card')).click();
      });
    }
  }

  await t.test('the assistant icon field takes flags whole and two letters; a pasted name keeps no half flag', async () => {
    await resize(driver, 1100, 760);
    await js(driver, 'document.body.classList.remove("dark")');
    await driver.findElement(By.css('.side-item[data-view="assistants"]')).click();
    await driver.findElement(By.css('#assistant-new')).click();
    const typed = await js(driver, `const input = document.querySelector('#assistant-icon');
      const out = [];
      for (const glyph of ['🇻🇳', '👨\\u200d👩\\u200d👧', '👍🏽', 'AI']) {
        input.focus(); input.select();
        document.execCommand('insertText', false, glyph);
        out.push(input.value);
      }
      input.select();
      document.execCommand('insertText', false, '👍🏽');
      for (const more of ['A', 'B']) {
        document.execCommand('insertText', false, more);
        out.push(input.value);
      }
      const name = document.querySelector('#assistant-name');
      name.focus();
      document.execCommand('insertText', false, 'x'.repeat(39) + '🇻🇳');
      out.push(name.value);
      return out;`);
    assert.deepEqual(typed, ['🇻🇳', '👨\u200d👩\u200d👧', '👍🏽', 'AI', '👍🏽A', '👍🏽A', 'x'.repeat(39)]);
    await h.shootWindow('pane-fit-assistant-icon');
    await js(driver, 'document.querySelector("#assistant-cancel").click()');
  });
});
