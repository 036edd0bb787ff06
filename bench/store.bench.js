'use strict';
// Record store figures in node (fake-indexeddb, node's Web Crypto): opening
// and loading a store of 1,000 chats of 50 messages each, and one commit of
// a 2 MB chat. Prints medians; never fails on a time.
//   node bench/store.bench.js [runs]
// With --window, the opening figures come from the real window instead.
const { performance } = require('node:perf_hooks');
const { webcrypto } = require('node:crypto');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { loadScripts } = require('../tests/app/support/load.js');

const RUNS = Number(process.argv.filter((a) => a !== '--window')[2]) || 5;
const KEY = Buffer.alloc(32, 11).toString('base64');

function makeVault(idb) {
  const storage = new Map();
  const ctx = loadScripts(['lib/vault.js'], {
    indexedDB: idb, IDBKeyRange, crypto: webcrypto, TextEncoder, TextDecoder, atob, btoa, setTimeout, clearTimeout,
    localStorage: { getItem: (k) => (storage.has(k) ? storage.get(k) : null), setItem: (k, v) => storage.set(k, v), removeItem: (k) => storage.delete(k) },
  });
  return ctx.OrvixLib.vault;
}

function chat(i, messages, size) {
  const list = [];
  for (let j = 0; j < messages; j++) {
    list.push({ role: j % 2 ? 'assistant' : 'user', content: ('Tin nhắn ' + j + ' của hội thoại ' + i + ' — ').padEnd(size, 'x'), model: 'prov::m' });
  }
  return { id: 'chat-' + i, title: 'Hội thoại ' + i, messages: list, assistantId: 'default', pinned: false, updatedAt: i };
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function main() {
  const idb = new IDBFactory();
  const writer = makeVault(idb);
  await writer.open(KEY);
  const chats = [];
  for (let i = 0; i < 1000; i++) chats.push(chat(i, 50, 200));
  let t = performance.now();
  writer.put('chats', chats);
  await writer.flush();
  const fill = performance.now() - t;
  const bytes = chats.reduce((n, c) => n + JSON.stringify(c).length, 0);

  const opens = [];
  for (let r = 0; r < RUNS; r++) {
    const vault = makeVault(idb);
    t = performance.now();
    await vault.open(KEY);
    const loaded = await vault.load('chats');
    opens.push(performance.now() - t);
    if (loaded.length !== 1000) throw new Error('loaded ' + loaded.length);
  }

  const big = chat('big', 20, 100000);
  const commits = [];
  for (let r = 0; r < RUNS; r++) {
    big.messages[0].content = String(r) + big.messages[0].content.slice(1);
    t = performance.now();
    writer.put('chats', chats.concat([big]), big.id);
    await writer.flush();
    commits.push(performance.now() - t);
  }

  console.log('store (node, fake-indexeddb):');
  console.log('  1,000 chats x 50 messages, ' + (bytes / 1048576).toFixed(1) + ' MB of JSON; first full write ' + fill.toFixed(0) + ' ms');
  console.log('  open + load all chats: median ' + median(opens).toFixed(0) + ' ms over ' + RUNS + ' runs');
  console.log('  one commit of a ' + (JSON.stringify(big).length / 1048576).toFixed(1) + ' MB chat: median ' + median(commits).toFixed(1) + ' ms over ' + RUNS + ' runs');
}

// The same figures in the real window (WebKitGTK): records are sealed with
// the keyring's data key and written straight into the page's database, then
// the page's own store opens and loads them; the load is also split into its
// read, Base64 and decryption steps. Needs the build and a display:
//   ORVIX_BUILD_DIR=... tests/support/with-display.sh tests/support/session.sh node bench/store.bench.js --window [runs]
async function windowMain(runs) {
  const h = require('../tests/e2e/support/harness');
  const { sealHistory } = require('./support/history');
  const app = await h.startApp();
  const { driver } = app;
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    const dataKey = (await h.invoke(driver, 'secrets_data_key')).value;
    await h.waitFor(() => driver.executeScript('return !!(self.OrvixLib && OrvixLib.vault)'), { message: 'store module' });
    const filled = await sealHistory(driver, dataKey, { count: 1000, messages: 50, model: 'prov::m' });
    // Boot with the data in place, as a user would open the app.
    const t0 = Date.now();
    await driver.navigate().refresh();
    await h.shown(driver, { interval: 20 });
    const bootMs = Date.now() - t0;

    const result = await driver.executeAsyncScript(function (keyText, runs, done) {
      (async () => {
        const vault = OrvixLib.vault;
        const chat = (i, messages, size) => ({
          id: 'chat-' + i, title: 'Hội thoại ' + i, assistantId: 'default', pinned: false, updatedAt: i,
          messages: Array.from({ length: messages }, (_, j) => ({ role: j % 2 ? 'assistant' : 'user', content: ('Tin nhắn ' + j + ' của hội thoại ' + i + ' — ').padEnd(size, 'x'), model: 'prov::m' })),
        });
        const opens = [];
        const loads = [];
        for (let r = 0; r < runs; r++) {
          const t = performance.now();
          await vault.open(keyText);
          const t1 = performance.now();
          const items = await vault.load('chats');
          opens.push(performance.now() - t);
          loads.push(performance.now() - t1);
          if (items.length < 1000) throw new Error('loaded ' + items.length);
        }
        // One commit of a 2 MB chat beside the loaded ones.
        const all = await vault.load('chats');
        const big = chat('big', 20, 100000);
        const commits = [];
        for (let r = 0; r < runs; r++) {
          big.messages[0].content = String(r) + big.messages[0].content.slice(1);
          const t = performance.now();
          vault.put('chats', all.concat([big]), big.id);
          await vault.flush();
          commits.push(performance.now() - t);
        }
        if (vault.problems().length) throw new Error(vault.problems().join('; '));
        // Where the time goes: one read, then Base64, decryption, UTF-8 and JSON.
        const raw = Uint8Array.from(atob(keyText), (c) => c.charCodeAt(0));
        const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['decrypt']);
        let t = performance.now();
        const db = await new Promise((res, rej) => { const q = indexedDB.open('orvix', 1); q.onsuccess = () => res(q.result); q.onerror = () => rej(q.error); });
        const recs = await new Promise((res, rej) => { const q = db.transaction('records').objectStore('records').index('c').getAll('chats'); q.onsuccess = () => res(q.result); q.onerror = () => rej(q.error); });
        const read = performance.now() - t;
        t = performance.now();
        const bytes = recs.map((r) => { if (Uint8Array.fromBase64) return Uint8Array.fromBase64(r.v.slice(5)); const s = atob(r.v.slice(5)); const o = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) o[i] = s.charCodeAt(i); return o; });
        const base64 = performance.now() - t;
        t = performance.now();
        const plains = [];
        for (const b of bytes) plains.push(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: b.subarray(0, 12) }, key, b.subarray(12)));
        const serial = performance.now() - t;
        t = performance.now();
        await Promise.all(bytes.map((b) => crypto.subtle.decrypt({ name: 'AES-GCM', iv: b.subarray(0, 12) }, key, b.subarray(12))));
        const parallel = performance.now() - t;
        t = performance.now();
        const dec = new TextDecoder('utf-8', { fatal: true });
        for (const p of plains) JSON.parse(dec.decode(p));
        const parse = performance.now() - t;
        db.close();
        return { opens, loads, commits, read, base64, serial, parallel, parse };
      })().then(done, (e) => done({ error: String(e && e.stack || e) }));
    }, dataKey, runs);
    if (result.error) throw new Error(result.error);
    console.log('store (real window, WebKitGTK):');
    console.log('  1,000 chats x 50 messages, ' + (filled / 1048576).toFixed(1) + ' MB sealed; refresh until a screen is shown ' + bootMs + ' ms');
    console.log('  open + load all chats: median ' + median(result.opens).toFixed(0) + ' ms over ' + runs + ' runs (' + result.opens.map((x) => x.toFixed(0)).join(', ') + '), of which load ' + median(result.loads).toFixed(0) + ' ms');
    console.log('  one commit of a 2 MB chat: median ' + median(result.commits).toFixed(1) + ' ms over ' + runs + ' runs');
    console.log('  split: one getAll ' + result.read.toFixed(0) + ' ms, Base64 ' + result.base64.toFixed(0) + ' ms, decrypt one by one ' + result.serial.toFixed(0) +
      ' ms, decrypt all at once ' + result.parallel.toFixed(0) + ' ms, UTF-8 + JSON ' + result.parse.toFixed(0) + ' ms');
  } finally {
    await app.quit();
  }
}

const run = process.argv.includes('--window')
  ? windowMain(Number(process.argv.filter((a) => a !== '--window')[2]) || 5)
  : main();
run.catch((err) => {
  console.error(err);
  process.exit(1);
});
