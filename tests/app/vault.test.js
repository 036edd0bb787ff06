'use strict';
// The encrypted record store against fake-indexeddb and node's Web Crypto.
const test = require('node:test');
const assert = require('node:assert');
const { webcrypto } = require('node:crypto');
const { IDBFactory, IDBKeyRange, IDBObjectStore, IDBDatabase } = require('fake-indexeddb');
const { loadScripts } = require('./support/load.js');

const KEY = Buffer.alloc(32, 3).toString('base64');
const OTHER_KEY = Buffer.alloc(32, 9).toString('base64');

class MemoryStorage {
  constructor(entries = {}) { this.map = new Map(Object.entries(entries)); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}

function makeVault(idb, storage = new MemoryStorage()) {
  const ctx = loadScripts(['lib/vault.js'], {
    indexedDB: idb, IDBKeyRange, crypto: webcrypto, TextEncoder, TextDecoder, atob, btoa,
    localStorage: storage, setTimeout, clearTimeout,
  });
  const v = ctx.OrvixLib.vault;
  // Values made inside the script's own realm, compared as plain data.
  const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
  return Object.assign({}, v, {
    load: async (...a) => plain(await v.load(...a)),
    loadValue: async (...a) => plain(await v.loadValue(...a)),
    problems: () => plain(v.problems()),
  });
}

async function fresh(key = KEY, storage) {
  const idb = new IDBFactory();
  const vault = makeVault(idb, storage);
  await vault.open(key);
  return { idb, vault };
}

function rawDb(idb) {
  return new Promise((resolve, reject) => {
    const req = idb.open('orvix', 1);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

async function rawRecords(idb) {
  const db = await rawDb(idb);
  const all = await new Promise((resolve) => {
    const req = db.transaction('records').objectStore('records').getAll();
    req.onsuccess = () => resolve(req.result);
  });
  db.close();
  return new Map(all.map((r) => [r.k, r]));
}

async function rawPut(idb, record) {
  const db = await rawDb(idb);
  await new Promise((resolve, reject) => {
    const tx = db.transaction('records', 'readwrite');
    tx.objectStore('records').put(record);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}

// Seals a JSON value the way the store does, with a given key.
async function sealWith(base64Key, value) {
  const key = await webcrypto.subtle.importKey('raw', Buffer.from(base64Key, 'base64'), 'AES-GCM', false, ['encrypt']);
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, Buffer.from(JSON.stringify(value))));
  return 'enc1:' + Buffer.concat([iv, ct]).toString('base64');
}

async function openWith(base64Key, sealed) {
  const bytes = Buffer.from(sealed.slice(5), 'base64');
  const key = await webcrypto.subtle.importKey('raw', Buffer.from(base64Key, 'base64'), 'AES-GCM', false, ['decrypt']);
  const plain = await webcrypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, key, bytes.subarray(12));
  return JSON.parse(Buffer.from(plain).toString('utf8'));
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// Counts read-write transactions opened on any fake database.
function countWrites() {
  const original = IDBDatabase.prototype.transaction;
  const counter = { n: 0, restore: () => { IDBDatabase.prototype.transaction = original; } };
  IDBDatabase.prototype.transaction = function (names, mode, ...rest) {
    if (mode === 'readwrite') counter.n++;
    return original.call(this, names, mode, ...rest);
  };
  return counter;
}

test.describe('sealing and reading', () => {
  test('records are sealed "enc1:" values that open with the data key; layout k/c', async () => {
    const { idb, vault } = await fresh();
    assert.strictEqual(vault.encrypted(), true);
    const chats = [{ id: 'chat-1', title: 'Xin chào', messages: [{ role: 'user', content: 'tiếng Việt' }] }];
    vault.put('chats', chats);
    vault.putValue('assistants', [{ id: 'asst-1', name: 'A' }]);
    await vault.flush();
    const raw = await rawRecords(idb);
    assert.deepStrictEqual([...raw.keys()].sort(), ['chats/chat-1', 'kv/assistants']);
    const rec = raw.get('chats/chat-1');
    assert.strictEqual(rec.c, 'chats');
    assert.match(rec.v, /^enc1:[A-Za-z0-9+/]+=*$/);
    assert.deepStrictEqual(await openWith(KEY, rec.v), chats[0]);
    assert.strictEqual(raw.get('kv/assistants').c, 'kv');

    const again = makeVault(idb);
    await again.open(KEY);
    assert.deepStrictEqual(await again.load('chats'), chats);
    assert.deepStrictEqual(await again.loadValue('assistants', []), [{ id: 'asst-1', name: 'A' }]);
    assert.deepStrictEqual(again.problems(), []);
  });

  test('two writes of the same value never share an IV', async () => {
    const { idb, vault } = await fresh();
    vault.put('chats', [{ id: 'a', t: 1 }, { id: 'b', t: 1 }]);
    await vault.flush();
    const raw = await rawRecords(idb);
    assert.notStrictEqual(raw.get('chats/a').v.slice(5, 21), raw.get('chats/b').v.slice(5, 21));
  });

  test('without a key values are plain JSON; a plain value loads in a keyed store', async () => {
    const idb = new IDBFactory();
    const plain = makeVault(idb);
    await plain.open();
    assert.strictEqual(plain.encrypted(), false);
    plain.put('code', [{ id: 'c1', title: 'x' }]);
    await plain.flush();
    assert.strictEqual((await rawRecords(idb)).get('code/c1').v, '{"id":"c1","title":"x"}');
    const keyed = makeVault(idb);
    await keyed.open(KEY);
    assert.deepStrictEqual(await keyed.load('code'), [{ id: 'c1', title: 'x' }]);
  });

  test('a 2 MB record with non-ASCII text and images round-trips', async () => {
    const { idb, vault } = await fresh();
    const big = { id: 'big', content: 'ễ'.repeat(700000) + 'x'.repeat(100000) };
    vault.put('chats', [big], 'big');
    await vault.flush();
    const again = makeVault(idb);
    await again.open(KEY);
    assert.deepStrictEqual(await again.load('chats'), [big]);
  });

  for (const [name, key] of [['not Base64', 'không phải base64!'], ['a wrong length', Buffer.alloc(5).toString('base64')], ['the empty text', '']]) {
    test(`open refuses a key that is ${name}`, async () => {
      const vault = makeVault(new IDBFactory());
      await assert.rejects(vault.open(key));
      assert.strictEqual(vault.encrypted(), false);
    });
  }
});

test.describe('unreadable records', () => {
  test('a record sealed under another key is reported once and survives every commit', async () => {
    const idb = new IDBFactory();
    const foreign = { k: 'chats/old', c: 'chats', v: await sealWith(OTHER_KEY, { id: 'old', title: 'cũ' }) };
    const vault = makeVault(idb);
    await vault.open(KEY);
    await rawPut(idb, foreign);
    const chats = await vault.load('chats');
    assert.deepStrictEqual(chats, []);
    assert.deepStrictEqual(vault.problems(), ['Không đọc được một mục trong "chats"; bản gốc vẫn được giữ.']);
    const list = [{ id: 'n1' }, { id: 'n2' }];
    vault.put('chats', list);
    await vault.flush();
    list.pop();
    vault.put('chats', list, 'n1');
    await vault.flush();
    vault.put('chats', []);
    await vault.flush();
    const raw = await rawRecords(idb);
    assert.deepStrictEqual(raw.get('chats/old'), foreign);
    assert.ok(!raw.has('chats/n1') && !raw.has('chats/n2'));
  });

  // More records than one read takes, next to other collections whose keys
  // sort before and after them ("chat/", "chats0/", "code/").
  test('a large collection loads whole and in key order; an unreadable record among it stays', async () => {
    const idb = new IDBFactory();
    const writer = makeVault(idb);
    await writer.open(KEY);
    const ids = Array.from({ length: 230 }, (_, i) => 'c' + String((i * 7919) % 230).padStart(3, '0'));
    writer.put('chats', ids.map((id) => ({ id, n: Number(id.slice(1)) })));
    writer.put('code', [{ id: 'x' }]);
    await writer.flush();
    for (const k of ['chat/z', 'chats0/a']) await rawPut(idb, { k, c: k.split('/')[0], v: await sealWith(KEY, { id: 'other' }) });
    // Among the chats' keys, yet not a chat: the index leaves it out.
    await rawPut(idb, { k: 'chats/c0505', c: 'code', v: await sealWith(KEY, { id: 'stray' }) });
    const foreign = { k: 'chats/c100', c: 'chats', v: await sealWith(OTHER_KEY, { id: 'c100' }) };
    await rawPut(idb, foreign);

    const vault = makeVault(idb);
    await vault.open(KEY);
    const chats = await vault.load('chats');
    const want = ids.filter((id) => id !== 'c100').sort();
    assert.deepStrictEqual(chats.map((c) => c.id), want);
    assert.deepStrictEqual(vault.problems(), ['Không đọc được một mục trong "chats"; bản gốc vẫn được giữ.']);
    // Only readable records are known: a full write keeps the unreadable one.
    vault.put('chats', chats.slice(1));
    await vault.flush();
    const raw = await rawRecords(idb);
    assert.deepStrictEqual(raw.get('chats/c100'), foreign);
    assert.ok(!raw.has('chats/' + want[0]) && raw.has('chats/' + want[1]));
    assert.ok(raw.has('chat/z') && raw.has('chats0/a') && raw.has('code/x'));
  });

  test('damaged values and missing keys are problems too', async () => {
    const idb = new IDBFactory();
    const keyed = makeVault(idb);
    await keyed.open(KEY);
    await rawPut(idb, { k: 'code/bad', c: 'code', v: '{not json' });
    const good = await sealWith(KEY, { id: 'ok' });
    await rawPut(idb, { k: 'code/ok', c: 'code', v: good });
    await rawPut(idb, { k: 'code/cut', c: 'code', v: good.slice(0, -8) + 'AAAAAAA=' });
    assert.deepStrictEqual(await keyed.load('code'), [{ id: 'ok' }]);
    assert.strictEqual(keyed.problems().length, 2);

    const keyless = makeVault(idb);
    await keyless.open();
    assert.deepStrictEqual(await keyless.load('code'), []);
    assert.strictEqual(keyless.problems().length, 3);
  });

  test('an unreadable named value gives the fallback, then the next save replaces it', async () => {
    const idb = new IDBFactory();
    const vault = makeVault(idb);
    await vault.open(KEY);
    await rawPut(idb, { k: 'kv/assistants', c: 'kv', v: await sealWith(OTHER_KEY, [{ id: 'x' }]) });
    assert.deepStrictEqual(await vault.loadValue('assistants', []), []);
    assert.deepStrictEqual(vault.problems(), ['Không đọc được "assistants"; bản gốc vẫn được giữ.']);
    assert.strictEqual(await vault.loadValue('missing', 'fb'), 'fb');
    vault.putValue('assistants', [{ id: 'y' }]);
    await vault.flush();
    assert.deepStrictEqual(await openWith(KEY, (await rawRecords(idb)).get('kv/assistants').v), [{ id: 'y' }]);
  });
});

test.describe('batched commits', () => {
  test('removing a chat deletes exactly its record, with or without an id', async () => {
    const { idb, vault } = await fresh();
    const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    vault.put('chats', list);
    vault.put('code', [{ id: 'k1' }]);
    await vault.flush();
    await vault.load('chats');
    list.splice(1, 1);
    vault.put('chats', list);
    await vault.flush();
    assert.deepStrictEqual([...(await rawRecords(idb)).keys()].sort(), ['chats/a', 'chats/c', 'code/k1']);
    list.splice(0, 1);
    vault.put('chats', list, 'c');
    await vault.flush();
    assert.deepStrictEqual([...(await rawRecords(idb)).keys()].sort(), ['chats/c', 'code/k1']);
  });

  test('three puts within 250 ms are one commit; a put without id writes the whole list', async () => {
    const { idb, vault } = await fresh();
    const list = [{ id: 'a', v: 0 }, { id: 'b', v: 0 }];
    vault.put('chats', list);
    await vault.flush();
    const writes = countWrites();
    try {
      list[0].v = 1;
      list[1].v = 1;
      vault.put('chats', list, 'a');
      await wait(50);
      vault.put('chats', list, 'a');
      await wait(50);
      vault.put('chats', list, 'a');
      await wait(400);
      assert.strictEqual(writes.n, 1);
      let raw = await rawRecords(idb);
      assert.strictEqual((await openWith(KEY, raw.get('chats/a').v)).v, 1);
      assert.strictEqual((await openWith(KEY, raw.get('chats/b').v)).v, 0, 'only the id handed in');

      list[1].v = 2;
      vault.put('chats', list, 'a');
      vault.put('chats', list);
      vault.put('chats', list, 'a');
      await wait(400);
      assert.strictEqual(writes.n, 2);
      raw = await rawRecords(idb);
      assert.strictEqual((await openWith(KEY, raw.get('chats/b').v)).v, 2, 'the whole list');
    } finally {
      writes.restore();
    }
  });

  test('items are held by reference: the commit writes their state at commit time', async () => {
    const { idb, vault } = await fresh();
    const chat = { id: 'a', title: 'trước' };
    vault.put('chats', [chat], 'a');
    chat.title = 'sau';
    await vault.flush();
    assert.strictEqual((await openWith(KEY, (await rawRecords(idb)).get('chats/a').v)).title, 'sau');
  });

  test('flush writes at once; with nothing pending it resolves and writes nothing', async () => {
    const { idb, vault } = await fresh();
    const writes = countWrites();
    try {
      await vault.flush();
      assert.strictEqual(writes.n, 0);
      vault.put('memories', [{ id: 'm1', text: 'x' }], 'm1');
      await vault.flush();
      assert.strictEqual(writes.n, 1);
      assert.ok((await rawRecords(idb)).has('memories/m1'));
    } finally {
      writes.restore();
    }
  });

  test('changes made while a commit runs go into the next one', async () => {
    const { idb, vault } = await fresh();
    vault.put('chats', [{ id: 'a' }]);
    const first = vault.flush();
    vault.put('chats', [{ id: 'a' }, { id: 'b' }]);
    const second = vault.flush();
    await first;
    await second;
    assert.deepStrictEqual([...(await rawRecords(idb)).keys()].sort(), ['chats/a', 'chats/b']);
  });

  test('before open, changes wait; they are written after open', async () => {
    const idb = new IDBFactory();
    const vault = makeVault(idb);
    vault.put('chats', [{ id: 'a' }]);
    await vault.flush();
    await vault.open(KEY);
    await vault.flush();
    assert.ok((await rawRecords(idb)).has('chats/a'));
  });

  test('a failed commit writes nothing, reports once and is retried whole with the next change', async () => {
    const { idb, vault } = await fresh();
    const errors = [];
    vault.onError((e) => errors.push(e));
    const list = [{ id: 'a', v: 0 }, { id: 'b', v: 0 }, { id: 'gone' }];
    vault.put('chats', list);
    await vault.flush();
    await vault.load('chats');

    const original = IDBObjectStore.prototype.put;
    let calls = 0;
    IDBObjectStore.prototype.put = function (...args) {
      if (++calls === 2) throw Object.assign(new Error('disk full'), { name: 'QuotaExceededError' });
      return original.apply(this, args);
    };
    try {
      list.pop();
      list[0].v = 1;
      list[1].v = 1;
      vault.put('chats', list);
      await vault.flush();
    } finally {
      IDBObjectStore.prototype.put = original;
    }
    assert.strictEqual(errors.length, 1);
    assert.strictEqual(errors[0].name, 'QuotaExceededError');
    let raw = await rawRecords(idb);
    assert.ok(raw.has('chats/gone'), 'the deletion was not made');
    assert.strictEqual((await openWith(KEY, raw.get('chats/a').v)).v, 0, 'nothing of the batch was written');

    // The next change names one id, but the put-back batch rewrites all.
    vault.put('chats', list, 'a');
    await vault.flush();
    raw = await rawRecords(idb);
    assert.deepStrictEqual([...raw.keys()].sort(), ['chats/a', 'chats/b']);
    assert.strictEqual((await openWith(KEY, raw.get('chats/b').v)).v, 1);
    assert.strictEqual(errors.length, 1);
  });

  test('an aborted transaction counts as "giao dịch bị hủy"', async () => {
    const { vault } = await fresh();
    const errors = [];
    vault.onError((e) => errors.push(e));
    const original = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      const req = original.apply(this, args);
      this.transaction.abort();
      return req;
    };
    try {
      vault.putValue('assistants', []);
      await vault.flush();
    } finally {
      IDBObjectStore.prototype.put = original;
    }
    assert.strictEqual(errors.length, 1);
    assert.ok(/giao dịch bị hủy|abort/i.test(errors[0].message || errors[0].name));
  });
});

test('close lets the whole database be deleted at once and drops what waits', async () => {
  const { idb, vault } = await fresh();
  vault.put('chats', [{ id: 'a' }]);
  await vault.flush();
  vault.put('chats', [{ id: 'a' }, { id: 'b' }]);
  vault.close();
  const events = await new Promise((resolve) => {
    const seen = [];
    const req = idb.deleteDatabase('orvix');
    req.onblocked = () => seen.push('blocked');
    req.onsuccess = () => resolve(seen.concat('success'));
  });
  assert.deepStrictEqual(events, ['success']);
  await vault.flush();
  assert.deepStrictEqual((await idb.databases()).map((d) => d.name), []);
});

test.describe('migration from local storage', () => {
  test('a legacy list is copied, then its key removed; a second run copies nothing', async () => {
    const storage = new MemoryStorage({ 'orvix.chats': JSON.stringify([{ id: 'a', t: 1 }, { id: 'b' }]) });
    const { idb, vault } = await fresh(KEY, storage);
    assert.strictEqual(await vault.migrate('chats', 'orvix.chats'), 2);
    assert.strictEqual(storage.getItem('orvix.chats'), null);
    assert.deepStrictEqual(await vault.load('chats'), [{ id: 'a', t: 1 }, { id: 'b' }]);
    assert.match((await rawRecords(idb)).get('chats/a').v, /^enc1:/);
    assert.strictEqual(await vault.migrate('chats', 'orvix.chats'), 0);
  });

  const cases = [
    // [name, legacy text, written, key kept, problem]
    ['elements without a text id', JSON.stringify([{ id: 1 }, { title: 'x' }, null, 'a']), 0, false, null],
    ['one id twice', JSON.stringify([{ id: 'a' }, { id: 'a' }]), 1, true, null],
    ['a value that is no list', JSON.stringify({ id: 'a' }), 0, true, 'Dữ liệu cũ của "code" có định dạng lạ; bản gốc vẫn được giữ.'],
    ['text that is no JSON', '{broken', 0, true, 'Không đọc được dữ liệu cũ của "code"; bản gốc vẫn được giữ trong bộ nhớ tạm.'],
  ];
  for (const [name, text, written, kept, problem] of cases) {
    test(name, async () => {
      const storage = new MemoryStorage({ old: text });
      const { vault } = await fresh(KEY, storage);
      assert.strictEqual(await vault.migrate('code', 'old'), written);
      assert.strictEqual(storage.getItem('old') !== null, kept);
      assert.deepStrictEqual(vault.problems(), problem ? [problem] : []);
    });
  }

  test('a sealed legacy list opens with the key; under another key it stays', async () => {
    const storage = new MemoryStorage({ mine: await sealWith(KEY, [{ id: 'a' }]), theirs: await sealWith(OTHER_KEY, [{ id: 'b' }]) });
    const { vault } = await fresh(KEY, storage);
    assert.strictEqual(await vault.migrate('chats', 'mine'), 1);
    assert.strictEqual(await vault.migrate('chats', 'theirs'), 0);
    assert.strictEqual(storage.getItem('theirs') !== null, true);
    assert.strictEqual(vault.problems().length, 1);
  });

  test('migrateValue writes once; an existing record wins and the key goes', async () => {
    const storage = new MemoryStorage({ 'orvix.assistants': JSON.stringify([{ id: 'old' }]) });
    const { vault } = await fresh(KEY, storage);
    await vault.migrateValue('assistants', 'orvix.assistants');
    assert.strictEqual(storage.getItem('orvix.assistants'), null);
    assert.deepStrictEqual(await vault.loadValue('assistants', []), [{ id: 'old' }]);

    storage.setItem('orvix.assistants', JSON.stringify([{ id: 'newer' }]));
    await vault.migrateValue('assistants', 'orvix.assistants');
    assert.strictEqual(storage.getItem('orvix.assistants'), null);
    assert.deepStrictEqual(await vault.loadValue('assistants', []), [{ id: 'old' }]);

    storage.setItem('orvix.assistants', '{broken');
    await vault.migrateValue('assistants', 'orvix.assistants');
    assert.strictEqual(storage.getItem('orvix.assistants'), '{broken');
    assert.deepStrictEqual(vault.problems(), ['Không đọc được dữ liệu cũ của "assistants"; bản gốc vẫn được giữ.']);
  });
});

test('prepare opens the database before the key: open takes that one connection over', async () => {
  const idb = new IDBFactory();
  let opens = 0;
  const counted = { open: (...a) => { opens++; return idb.open(...a); }, databases: () => idb.databases() };
  const vault = makeVault(counted);
  vault.prepare();
  vault.prepare();
  assert.strictEqual(opens, 1);
  await vault.open(KEY);
  assert.strictEqual(opens, 1);
  vault.put('chats', [{ id: 'a', t: 'x' }], 'a');
  await vault.flush();
  assert.deepStrictEqual(await vault.load('chats'), [{ id: 'a', t: 'x' }]);
  // Closed again (a wipe), the next open makes a new connection.
  vault.close();
  await vault.open(KEY);
  assert.strictEqual(opens, 2);
});

test('a connection opened early and never taken over is closed by close, so a wipe is not blocked', async () => {
  const idb = new IDBFactory();
  const vault = makeVault(idb);
  vault.prepare();
  // Let the connection come up first.
  await idb.databases();
  await new Promise((resolve) => setTimeout(resolve, 20));
  vault.close();
  const events = await new Promise((resolve) => {
    const seen = [];
    const req = idb.deleteDatabase('orvix');
    req.onblocked = () => resolve(seen.concat('blocked'));
    req.onsuccess = () => resolve(seen.concat('success'));
  });
  assert.deepStrictEqual(events, ['success']);
});
