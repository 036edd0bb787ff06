'use strict';
// Record store figures in node (fake-indexeddb, node's Web Crypto): opening
// and loading a store of 1,000 chats of 50 messages each, and one commit of
// a 2 MB chat. Prints medians; never fails on a time.
//   node bench/store.bench.js [runs]
const { performance } = require('node:perf_hooks');
const { webcrypto } = require('node:crypto');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { loadScripts } = require('../tests/app/support/load.js');

const RUNS = Number(process.argv[2]) || 5;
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

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
