'use strict';
// The page's process runs with the app's allocator settings: WebKit loads the
// app's module into it, and the module sets how long freed memory is kept.
// Read from the live process: its maps, and the two settings in its memory.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const h = require('./support/harness');
const { webProcess } = require('../../bench/support/web-process');

// The addresses of exported symbols of a library as mapped in the process
// whose maps these are.
function symbolAddresses(maps, library, names) {
  const line = maps.split('\n').find((l) => l.endsWith(library) && / 00000000 /.test(l));
  assert.ok(line, `${library} is mapped at offset 0`);
  const base = BigInt('0x' + line.split('-')[0]);
  const rows = execFileSync('nm', ['-D', '--defined-only', library], { encoding: 'utf8' }).split('\n');
  return names.map((name) => {
    const row = rows.find((l) => l.endsWith(' ' + name));
    assert.ok(row, `${library} exports ${name}`);
    return base + BigInt('0x' + row.split(' ')[0]);
  });
}

function readBytes(pid, address, length) {
  const fd = fs.openSync(`/proc/${pid}/mem`, 'r');
  try {
    const buf = Buffer.alloc(length);
    fs.readSync(fd, buf, 0, length, address);
    return buf;
  } finally {
    fs.closeSync(fd);
  }
}

test("the page's process hands freed memory back after a second, looking once a second", async () => {
  const app = await h.startApp();
  try {
    await h.shown(app.driver);
    const pid = webProcess(app.home);
    assert.ok(pid, "the page's process is found");
    const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
    assert.match(maps, /\/web-extensions\/orvix-page\.so$/m);
    const jsc = maps.split('\n').map((l) => l.split(/\s+/)[5] || '').find((p) => /libjavascriptcoregtk-[\d.]+\.so/.test(p));
    assert.ok(jsc, 'JavaScriptCore is mapped');
    const [periodAt, ageAt] = symbolAddresses(maps, jsc, ['pas_scavenger_period_in_milliseconds', 'pas_scavenger_max_epoch_delta']);
    const period = readBytes(pid, periodAt, 8).readDoubleLE(0);
    const age = readBytes(pid, ageAt, 8).readBigUInt64LE(0);
    assert.equal(period, 1000);
    assert.equal(age, 1000000000n);
  } finally {
    await app.quit();
  }
});
