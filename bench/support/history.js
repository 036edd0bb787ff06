'use strict';
// Writes `count` chats of `messages` messages straight into the page's
// database, sealed under the keyring's data key as the store seals them.
// Resolves the stored characters. The page's policy forbids building code
// from text, so the chat shape travels as plain arguments.
async function sealHistory(driver, dataKey, { count, messages, size = 200, model, updatedAtBase = 0 }) {
  const written = await driver.executeAsyncScript(function (keyText, count, messages, size, model, base, done) {
    (async () => {
      const chat = (i) => ({
        id: 'chat-' + i, title: 'Hội thoại ' + i, assistantId: 'default', pinned: false, updatedAt: base + i,
        messages: Array.from({ length: messages }, (_, j) => ({ role: j % 2 ? 'assistant' : 'user',
          content: ('Tin nhắn ' + j + ' của hội thoại ' + i + ' — ').padEnd(size, 'x'), model })),
      });
      const raw = Uint8Array.from(atob(keyText), (c) => c.charCodeAt(0));
      const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt']);
      const b64 = (bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)); return btoa(s); };
      const records = await Promise.all(Array.from({ length: count }, async (_, i) => {
        const iv = crypto.getRandomValues(new Uint8Array(12));
        const c = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(chat(i)))));
        const j = new Uint8Array(12 + c.length); j.set(iv); j.set(c, 12);
        return { k: 'chats/chat-' + i, c: 'chats', v: 'enc1:' + b64(j) };
      }));
      const db = await new Promise((res, rej) => { const r = indexedDB.open('orvix', 1); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
      const tx = db.transaction('records', 'readwrite');
      for (const r of records) tx.objectStore('records').put(r);
      await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error); });
      db.close();
      return records.reduce((n, r) => n + r.v.length, 0);
    })().then(done, (e) => done({ error: String(e) }));
  }, dataKey, count, messages, size, model, updatedAtBase);
  if (written && written.error) throw new Error(written.error);
  return written;
}

module.exports = { sealHistory };
