'use strict';
// The hostile-answer suite in the real window: rendered by the page's own
// renderer with KaTeX under the page's CSP. Nothing runs, nothing outside the
// allowed sets appears, every link is http, https or mailto, nothing is fetched.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./support/harness');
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
  await h.waitFor(() => driver.executeScript('return !!(window.OrvixLib && OrvixLib.renderMarkdown && window.katex)'),
    { message: 'renderer loaded' });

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
