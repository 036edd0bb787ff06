'use strict';
// The hostile-answer suite in the real window: rendered by the page's own
// renderer with KaTeX under the page's CSP. Nothing runs, nothing outside the
// allowed sets appears, every link is http, https or mailto, nothing is fetched.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');
const gated = require('../support/gated-peer.js');
const { text: oa, finish: fin, frame } = require('../support/provider-peer.js').openai;
const HOSTILE = require('../app/fixtures/markdown/hostile');
const { ELEMENTS, LINK_SCHEMES, findViolations } = require('../app/fixtures/markdown/allowed');

// The rendered tree comes back as plain data; this gives the shared checker
// the few DOM members it reads.
function asNode(data) {
  const node = {
    localName: data.tag,
    attributes: data.attrs.map(([name, value]) => ({ name, value })),
    getAttribute: (n) => (data.attrs.find(([name]) => name === n) || [])[1] ?? null,
    firstElementChild: null,
    nextElementSibling: null,
  };
  let prev = null;
  for (const c of data.children.map(asNode)) {
    if (prev) prev.nextElementSibling = c; else node.firstElementChild = c;
    prev = c;
  }
  return node;
}

test('hostile answers render inertly in the real window', async (t) => {
  const app = await h.startApp();
  t.after(() => app.quit());
  const { driver } = app;
  await h.waitFor(() => driver.executeScript('return !!(window.OrvixLib && OrvixLib.renderMarkdown)'),
    { message: 'renderer loaded' });
  // The math library loads when the first formula is met; the cases below
  // run once it is there.
  await driver.executeScript(`const probe = document.createElement('div');
    probe.id = 'math-probe';
    document.body.appendChild(probe);
    OrvixLib.renderMarkdown(probe, '$x^2$');`);
  await h.waitFor(() => driver.executeScript("return !!document.querySelector('#math-probe .math-inline math')"),
    { message: 'math typeset after first use' });
  await driver.executeScript("document.getElementById('math-probe').remove()");

  const results = await driver.executeScript(function (cases) {
    const tree = (el) => ({
      tag: el.localName,
      attrs: Array.from(el.attributes, (a) => [a.name, a.value]),
      children: Array.from(el.children, tree),
    });
    window.__pwned = 0;
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
    const before = performance.getEntriesByType('resource').length;
    const host = document.createElement('div');
    document.body.appendChild(host);
    const out = [];
    for (const c of cases) {
      host.textContent = '';
      // Streamed answers render the growing text again and again.
      for (const cut of [Math.floor(c.input.length / 2), c.input.length]) OrvixLib.renderMarkdown(host, c.input.slice(0, cut));
      out.push({ name: c.name, root: tree(host), text: host.textContent });
    }
    host.remove();
    return { out, pwned: window.__pwned, requests: performance.getEntriesByType('resource').length - before };
  }, HOSTILE);

  assert.equal(results.out.length, HOSTILE.length);
  for (const r of results.out) {
    assert.deepEqual(findViolations(asNode(r.root), ELEMENTS, LINK_SCHEMES), [], r.name);
    const c = HOSTILE.find((x) => x.name === r.name);
    if (c.shows) assert.ok(r.text.includes(c.shows), `${r.name}: shows its text`);
  }
  // Give a late handler or image load the chance to show itself.
  await new Promise((r) => setTimeout(r, 300));
  const after = await driver.executeScript('return window.__pwned');
  assert.deepEqual(await driver.executeScript('return window.__violations'), [], 'no CSP violation');
  assert.equal(results.pwned, 0, 'a hostile answer ran script');
  assert.equal(after, 0, 'a hostile answer ran script later');
  assert.equal(results.requests, 0, 'a hostile answer made a request');
});

test('the math library loads with the first formula, not at start-up', async (t) => {
  const peer = await gated.start();
  const app = await h.startApp();
  t.after(async () => { await app.quit(); await peer.close(); });
  const { driver } = app;
  await h.shown(driver);
  const put = await h.invoke(driver, 'secrets_set', { name: 'key:prov-e2e', value: 'sk-e2e-math-0123456789' });
  assert.ok(put.ok, JSON.stringify(put));
  await h.seedLocalStorage(driver, {
    'orvix.providers': [{ id: 'prov-e2e', name: 'Máy thử', preset: 'custom', baseUrl: peer.url + '/v1', protocol: 'openai',
      usage: false, enabled: true, models: ['m1'], customModels: [], syncedAt: Date.now() }],
    'orvix.settings': { model: 'prov-e2e::m1', seenVersion: '1.4.0', autoTitle: false },
  });
  assert.deepEqual(await h.shown(driver), ['app']);
  const loaded = () => h.js(driver, `return [typeof window.katex,
    [...document.scripts].filter((s) => /katex/.test(s.src)).length,
    performance.getEntriesByType('resource').filter((e) => /katex/.test(e.name)).length]`);
  assert.deepEqual(await loaded(), ['undefined', 0, 0], 'not loaded at start-up');

  const incoming = peer.next();
  await h.send(driver, 'Công thức');
  const req = await incoming;
  peer.head(req);
  const math = () => h.js(driver, `const b = document.querySelector('#chat-messages > .message:last-child .message-body');
    return b && [...b.querySelectorAll('.math-inline math, .math-block math')].map((m) =>
      m.closest('.math-inline, .math-block').className + ':' + (m.querySelector('annotation') || {}).textContent)`);
  req.res.write(frame(oa('Bình phương: $x^2$.\n\n')));
  // The stream stalls here, so nothing renders the answer again: the formula
  // shown before the library came is typeset in place when it has loaded.
  await h.waitFor(async () => (await math() || []).length === 1, { message: 'the first formula typeset in place' });
  req.res.write(frame(oa('$$\n\\int_0^1 x\\,dx = \\frac{1}{2}\n$$\n')));
  req.res.end(frame(fin('stop')) + frame('[DONE]'));
  await h.idle(driver);
  await h.waitFor(async () => (await math() || []).length === 2, { message: 'typeset math in the answer' });
  assert.deepEqual(await math(), ['math-inline:x^2', 'math-block:\\int_0^1 x\\,dx = \\frac{1}{2}']);
  assert.equal(await h.js(driver, `return document.querySelectorAll('#chat-messages .message-body code.inline-code').length`), 0,
    'no formula left as source');
  const [kind, scripts] = await loaded();
  assert.deepEqual([kind, scripts], ['object', 1]);
  await h.shoot('markdown-math-first-use');
});
