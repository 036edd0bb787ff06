// The encrypted record store: one IndexedDB record per chat, code session,
// project or memory (and one per named value), each sealed with AES-256-GCM
// under the data key from the credential store. Changes are coalesced for
// 250 ms and written in one transaction per batch; batches never overlap.
(function () {
  'use strict';

  const DB_NAME = 'orvix';
  const STORE = 'records';
  const INDEX = 'c';
  const KV = 'kv';
  const PREFIX = 'enc1:';
  const IV_BYTES = 12;
  const DELAY_MS = 250;
  // String.fromCharCode over a whole large array overflows the engine's
  // argument limit, so Base64 input is built in pieces.
  const CHUNK = 0x8000;

  let key = null;
  let db = null;
  const known = new Map();
  let pending = new Map();
  let values = new Map();
  const problems = [];
  let timer = null;
  let chain = Promise.resolve();
  let errorHandler = null;
  // One decoder for every record; decode() keeps no state between calls.
  const utf8 = new TextDecoder('utf-8', { fatal: true });
  const encoder = new TextEncoder();

  // The engine's own Base64 (Uint8Array.fromBase64 / toBase64) where it has
  // one: decoding thousands of records byte by byte in script is a large
  // part of opening the store. Both forms read and write standard Base64
  // with "=" padding.
  const nativeFrom = typeof Uint8Array.fromBase64 === 'function';
  const nativeTo = typeof Uint8Array.prototype.toBase64 === 'function';

  function toBase64(bytes) {
    if (nativeTo) return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += CHUNK) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    if (nativeFrom) {
      try {
        return Uint8Array.fromBase64(text);
      } catch (_) {
        // atob is more lenient (e.g. about stray whitespace); let it decide.
      }
    }
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  function requestDone(req) {
    return new Promise((resolve, reject) => {
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
  }

  function transactionDone(tx) {
    return new Promise((resolve, reject) => {
      const fail = () => reject(tx.error || new Error('giao dịch bị hủy'));
      tx.oncomplete = () => resolve();
      tx.onerror = fail;
      tx.onabort = fail;
    });
  }

  async function seal(json) {
    if (!key) return json;
    const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, encoder.encode(json)));
    const joined = new Uint8Array(IV_BYTES + sealed.length);
    joined.set(iv, 0);
    joined.set(sealed, IV_BYTES);
    return PREFIX + toBase64(joined);
  }

  async function unseal(text) {
    if (typeof text !== 'string' || !text.startsWith(PREFIX)) return JSON.parse(text);
    if (!key) throw new Error('thiếu khóa');
    const bytes = fromBase64(text.slice(PREFIX.length));
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, IV_BYTES) }, key, bytes.subarray(IV_BYTES));
    return JSON.parse(utf8.decode(plain));
  }

  function openDatabase() {
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      const store = req.result.createObjectStore(STORE, { keyPath: 'k' });
      store.createIndex(INDEX, 'c', { unique: false });
    };
    return requestDone(req);
  }

  // The database needs no key: prepare() starts opening it early and the
  // next open() takes that connection (or its error) over.
  let early = null;
  function prepare() {
    if (db || early) return;
    early = openDatabase();
    early.catch(() => {});
  }

  async function open(base64Key) {
    const opening = early;
    early = null;
    if (base64Key !== undefined && base64Key !== null) {
      key = await crypto.subtle.importKey('raw', fromBase64(String(base64Key)), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    }
    db = await (opening || openDatabase());
    try {
      const storage = typeof navigator !== 'undefined' && navigator.storage;
      if (storage && typeof storage.persist === 'function') storage.persist().catch(() => {});
    } catch (_) { /* persistence is a wish, not a need */ }
  }

  // A collection is read in batches of READ_BATCH records, all asked for in
  // one transaction: each batch is opened (decrypted, parsed) as soon as it
  // arrives, while the next ones are still being read. One read of every
  // record at once would hold everything back until its last byte is in, and
  // the web view reads one large batch more slowly than several small ones.
  const READ_BATCH = 50;

  // Calls onBatch(records) for each batch of the collection's records, in
  // key order (the index's order: its key is the same for all of them);
  // resolves once every batch is read.
  function readCollection(collection, onBatch) {
    return new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, 'readonly');
      const store = tx.objectStore(STORE);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new Error('giao dịch bị hủy'));
      const keys = store.index(INDEX).getAllKeys(collection);
      keys.onsuccess = () => {
        const all = keys.result;
        for (let i = 0; i < all.length; i += READ_BATCH) {
          const req = store.getAll(IDBKeyRange.bound(all[i], all[Math.min(all.length, i + READ_BATCH) - 1]));
          // A key range could hold records of another collection only if
          // their keys sorted in between; they are not this collection's.
          req.onsuccess = () => onBatch(req.result.filter((r) => r && r.c === collection));
        }
      };
    });
  }

  function readIndex(collection, method) {
    const tx = db.transaction(STORE, 'readonly');
    return requestDone(tx.objectStore(STORE).index(INDEX)[method](collection));
  }

  function readRecord(k) {
    const tx = db.transaction(STORE, 'readonly');
    return requestDone(tx.objectStore(STORE).get(k));
  }

  // One read-write transaction; a request that throws at once aborts it,
  // so nothing of the batch is kept.
  async function writeRecords(records, deletes = []) {
    const tx = db.transaction(STORE, 'readwrite');
    const done = transactionDone(tx);
    try {
      const store = tx.objectStore(STORE);
      for (const r of records) store.put(r);
      for (const k of deletes) store.delete(k);
    } catch (err) {
      done.catch(() => {});
      try { tx.abort(); } catch (_) { /* already finished */ }
      throw err;
    }
    await done;
  }

  async function load(collection) {
    const batches = [];
    await readCollection(collection, (records) => {
      batches.push(Promise.all(records.map((r) => unseal(r.v).then((item) => ({ ok: true, item, k: r.k }), () => ({ ok: false })))));
    });
    const items = [];
    const ids = new Set();
    for (const opened of await Promise.all(batches)) {
      for (const o of opened) {
        if (o.ok) {
          items.push(o.item);
          ids.add(o.k.slice(collection.length + 1));
        } else {
          problems.push('Không đọc được một mục trong "' + collection + '"; bản gốc vẫn được giữ.');
        }
      }
    }
    known.set(collection, ids);
    return items;
  }

  async function loadValue(name, fallback) {
    const record = await readRecord(KV + '/' + name);
    if (!record) return fallback;
    try {
      return await unseal(record.v);
    } catch (_) {
      problems.push('Không đọc được "' + name + '"; bản gốc vẫn được giữ.');
      return fallback;
    }
  }

  const idOf = (item) => (item && typeof item === 'object' && item.id != null ? String(item.id) : null);

  function put(collection, items, id) {
    let entry = pending.get(collection);
    if (!entry) {
      entry = { items, dirty: new Set(), all: false };
      pending.set(collection, entry);
    }
    entry.items = items;
    if (id === undefined || id === null) entry.all = true;
    else entry.dirty.add(String(id));
    schedule();
  }

  function putValue(name, value) {
    values.set(name, value);
    schedule();
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      enqueue();
    }, DELAY_MS);
  }

  // Runs a commit after the previous one settled; the returned promise
  // never rejects.
  function enqueue() {
    chain = chain.then(commit).catch(() => {});
    return chain;
  }

  async function commit() {
    if (!db || (!pending.size && !values.size)) return;
    const batch = pending;
    const batchValues = values;
    pending = new Map();
    values = new Map();

    const writes = [];
    const deletes = [];
    const nextKnown = new Map();
    for (const [collection, entry] of batch) {
      const list = Array.isArray(entry.items) ? entry.items : [];
      const ids = new Set();
      for (const item of list) {
        const id = idOf(item);
        if (id !== null) ids.add(id);
      }
      for (const id of known.get(collection) || []) {
        if (!ids.has(id)) deletes.push(collection + '/' + id);
      }
      for (const item of list) {
        const id = idOf(item);
        if (id !== null && (entry.all || entry.dirty.has(id))) {
          writes.push({ k: collection + '/' + id, c: collection, json: JSON.stringify(item) });
        }
      }
      nextKnown.set(collection, ids);
    }
    for (const [name, value] of batchValues) {
      writes.push({ k: KV + '/' + name, c: KV, json: JSON.stringify(value) });
    }

    try {
      const records = await Promise.all(writes.map(async (w) => ({ k: w.k, c: w.c, v: await seal(w.json) })));
      // Closed meanwhile for a wipe: the batch is dropped on purpose.
      if (!db) return;
      await writeRecords(records, deletes);
    } catch (err) {
      // The whole batch comes back as full rewrites; deletions are computed
      // again from the unchanged known sets.
      for (const [collection, entry] of batch) {
        const newer = pending.get(collection);
        pending.set(collection, { items: newer ? newer.items : entry.items, dirty: new Set(), all: true });
      }
      for (const [name, value] of batchValues) {
        if (!values.has(name)) values.set(name, value);
      }
      if (errorHandler) {
        try { errorHandler(err); } catch (_) { /* the report must not break the store */ }
      }
      throw err;
    }
    for (const [collection, ids] of nextKnown) known.set(collection, ids);
  }

  function flush() {
    clearTimeout(timer);
    timer = null;
    return enqueue();
  }

  // Drops what waits and closes the connection, so that deleting the whole
  // database (the wipe) is not blocked by this page's own connection.
  function close() {
    clearTimeout(timer);
    timer = null;
    pending = new Map();
    values = new Map();
    if (db) {
      db.close();
      db = null;
    }
    if (early) {
      early.then((d) => d.close(), () => {});
      early = null;
    }
  }

  async function migrate(collection, legacyKey) {
    const raw = localStorage.getItem(legacyKey);
    if (raw === null || raw === undefined) return 0;
    let list;
    try {
      list = await unseal(raw);
    } catch (_) {
      problems.push('Không đọc được dữ liệu cũ của "' + collection + '"; bản gốc vẫn được giữ trong bộ nhớ tạm.');
      return 0;
    }
    if (!Array.isArray(list)) {
      problems.push('Dữ liệu cũ của "' + collection + '" có định dạng lạ; bản gốc vẫn được giữ.');
      return 0;
    }
    const prefix = collection + '/';
    const stored = new Set((await readIndex(collection, 'getAllKeys')).map((k) => String(k).slice(prefix.length)));
    const withId = list.filter((item) => item && typeof item === 'object' && typeof item.id === 'string');
    const records = [];
    for (const item of withId) {
      if (stored.has(item.id)) continue;
      stored.add(item.id);
      records.push({ k: prefix + item.id, c: collection, v: await seal(JSON.stringify(item)) });
    }
    if (records.length) await writeRecords(records);
    const count = await readIndex(collection, 'count');
    if (count >= withId.length) localStorage.removeItem(legacyKey);
    return records.length;
  }

  async function migrateValue(name, legacyKey) {
    try {
      const raw = localStorage.getItem(legacyKey);
      if (raw === null || raw === undefined) return;
      const value = await unseal(raw);
      const k = KV + '/' + name;
      if (!(await readRecord(k))) await writeRecords([{ k, c: KV, v: await seal(JSON.stringify(value)) }]);
      localStorage.removeItem(legacyKey);
    } catch (_) {
      problems.push('Không đọc được dữ liệu cũ của "' + name + '"; bản gốc vẫn được giữ.');
    }
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    vault: {
      prepare,
      open,
      load,
      loadValue,
      migrate,
      migrateValue,
      put,
      putValue,
      flush,
      close,
      encrypted: () => key !== null,
      problems: () => problems.slice(),
      onError(callback) { errorHandler = typeof callback === 'function' ? callback : null; },
    },
  });
})();
