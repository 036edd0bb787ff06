'use strict';
// A memory store far beyond what the app writes (100,000 facts, as a damaged
// store or another version could leave it) in the real window: the time from
// a refresh until a screen shows (and again at the next start), and the time
// to open the settings with the memory pane drawn (script, style and layout
// up to the next frame), with the rows it holds. With compositing off and
// with WebKit's default (BENCH_MODES), medians over RUNS openings (default
// 5); MEMORIES sets the store's size. Figures only. Runs itself inside a
// private display and session bus.
require('./support/figures').insideDisplay(__filename);

const h = require('../tests/e2e/support/harness');
const { median, loadAverage, modeLabel, compositingEnv, record } = require('./support/figures');

const RUNS = Number(process.env.RUNS || 5);
const MODES = (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean);
const COUNT = Number(process.env.MEMORIES || 100000);

// Seals `count` facts under the keyring's data key straight into the page's
// database, as the store seals them.
function sealMemories(driver, dataKey, count) {
  return driver.executeAsyncScript(function (keyText, count, done) {
    (async () => {
      const raw = Uint8Array.from(atob(keyText), (c) => c.charCodeAt(0));
      const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt']);
      const b64 = (bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)); return btoa(s); };
      const records = await Promise.all(Array.from({ length: count }, async (_, i) => {
        const fact = { id: 'mem-' + i, text: 'Sự thật số ' + i + ' về người dùng.', createdAt: 1e12 + i, updatedAt: 1e12 + i };
        const iv = crypto.getRandomValues(new Uint8Array(12));
        const c = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(fact))));
        const j = new Uint8Array(12 + c.length); j.set(iv); j.set(c, 12);
        return { k: 'memories/' + fact.id, c: 'memories', v: 'enc1:' + b64(j) };
      }));
      const db = await new Promise((res, rej) => { const r = indexedDB.open('orvix', 1); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
      const tx = db.transaction('records', 'readwrite');
      for (const r of records) tx.objectStore('records').put(r);
      await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error); });
      db.close();
      return records.length;
    })().then(done, (e) => done({ error: String(e) }));
  }, dataKey, count);
}

// Opens the settings on the memory pane and waits for the next frame.
const openPane = (driver) => driver.executeAsyncScript(function (done) {
  const t = performance.now();
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
  document.querySelector('#settings-nav [data-tab="memory"]').click();
  requestAnimationFrame(() => setTimeout(() => done({
    ms: performance.now() - t,
    rows: document.querySelectorAll('#memory-list .memory-item').length,
  }), 0));
});

const leavePane = (driver) => h.js(driver, 'document.querySelector(\'.side-item[data-view="chats"]\').click()');

async function measure(mode) {
  const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode) } });
  const { driver } = app;
  try {
    await driver.manage().setTimeouts({ script: 600000 });
    await h.shown(driver);
    await h.seedLocalStorage(driver, {
      'orvix.providers': [{ id: 'p', name: 'P', preset: 'custom', baseUrl: 'http://127.0.0.1:9/v1', protocol: 'openai',
        usage: false, enabled: true, models: ['m'], customModels: [], syncedAt: Date.now() }],
      'orvix.settings': { model: 'p::m', seenVersion: '1.4.0' },
    });
    const dataKey = (await h.invoke(driver, 'secrets_data_key')).value;
    const sealed = await sealMemories(driver, dataKey, COUNT);
    if (sealed && sealed.error) throw new Error(sealed.error);
    const t0 = Date.now();
    await driver.navigate().refresh();
    await h.shown(driver, { interval: 20 });
    const bootMs = Date.now() - t0;
    const opens = [];
    let rows = 0;
    for (let r = 0; r < RUNS; r++) {
      const o = await openPane(driver);
      opens.push(o.ms);
      rows = o.rows;
      await leavePane(driver);
    }
    // The next start, once what the first one wrote is on disk.
    await driver.executeAsyncScript('OrvixLib.vault.flush().then(() => arguments[0](), () => arguments[0]())');
    const t1 = Date.now();
    await driver.navigate().refresh();
    await h.shown(driver, { interval: 20 });
    const againMs = Date.now() - t1;
    return { bootMs, againMs, paneMs: median(opens), opens, rows };
  } finally {
    await app.quit();
  }
}

async function main() {
  console.log(`memory store of ${COUNT.toLocaleString('en')} facts (real window), load average ${loadAverage()}`);
  for (const mode of MODES) {
    const f = await measure(mode);
    console.log('  ' + modeLabel(mode) + ':');
    console.log(`    refresh until a screen is shown: ${f.bootMs} ms; the next start: ${f.againMs} ms`);
    console.log(`    settings opened on the memory pane: median ${f.paneMs.toFixed(0)} ms over ${RUNS} (${f.opens.map((x) => x.toFixed(0)).join(', ')}), ${f.rows} rows`);
    record('memory', mode, { load: loadAverage(), count: COUNT, bootMs: f.bootMs, againMs: f.againMs, paneMs: f.paneMs, rows: f.rows });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
