'use strict';
// The shell's second document-start script (src/shell/first_layout.js): one
// layout of the page, once its markup is all there and its style sheets are
// in, and on a first run (nothing in local storage) the page's first-run
// section shown, inert, before it. The document is stood in by a recorder
// (the script runs before any page script, in the real window only); what
// this buys, the earlier first paint, is measured by bench/startup.js.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'shell', 'first_layout.js'), 'utf8');

function fakeLink(loaded) {
  const listeners = { load: [], error: [] };
  return {
    sheet: loaded ? {} : null,
    addEventListener(type, fn) { listeners[type].push(fn); },
    // A load or a failure; each listener was added with once.
    settle(type) {
      if (type === 'load') this.sheet = {};
      const fns = listeners[type];
      listeners[type] = [];
      for (const fn of fns) fn();
    },
  };
}

// The page as the parser builds it: `insert` hands the script's observer the
// nodes added, as a microtask checkpoint does.
// `storage` stands in for local storage (a getter may throw, as a page
// without storage does); `marked` says whether the markup has a first-run
// section. The section records what it was like at each layout.
function fakePage({ storage = { length: 0 }, marked = true } = {}) {
  const page = { layouts: 0, links: [], observing: false, seen: [] };
  const section = { hidden: true, attributes: {}, setAttribute(name, value) { this.attributes[name] = value; } };
  page.section = section;
  let callback = null;
  const document = {
    documentElement: {
      getBoundingClientRect() {
        page.layouts++;
        page.seen.push({ hidden: section.hidden, inert: 'inert' in section.attributes });
        return {};
      },
    },
    querySelectorAll(selector) {
      assert.equal(selector, 'link[rel~="stylesheet"]');
      return page.links;
    },
    querySelector(selector) {
      assert.equal(selector, '[data-first-run]');
      return marked ? section : null;
    },
  };
  class MutationObserver {
    constructor(fn) { callback = fn; }
    observe(target, options) {
      assert.equal(target, document);
      assert.deepEqual(options, { childList: true, subtree: true });
      page.observing = true;
    }
    disconnect() { page.observing = false; }
  }
  page.sheet = (loaded) => {
    const link = fakeLink(loaded);
    page.links.push(link);
    return link;
  };
  page.insert = (...names) => {
    if (page.observing) callback([{ addedNodes: names.map((nodeName) => ({ nodeName })) }]);
  };
  const context = { document, MutationObserver, Array };
  Object.defineProperty(context, 'localStorage', { get: () => (typeof storage === 'function' ? storage() : storage) });
  vm.runInNewContext(SOURCE, context);
  return page;
}

test('lays the page out once, when the first script is in and the style sheets are loaded', () => {
  const page = fakePage();
  page.sheet(true);
  page.sheet(true);
  page.insert('#text', 'LINK', 'DIV', 'SECTION');
  assert.equal(page.layouts, 0, 'not while the markup is still coming');
  page.insert('DIV', 'SCRIPT');
  assert.equal(page.layouts, 1);
  assert.equal(page.observing, false, 'stops watching the page');
  page.insert('SCRIPT');
  assert.equal(page.layouts, 1);
});

test('waits for every style sheet still loading, loaded or failed', () => {
  const page = fakePage();
  page.sheet(true);
  const slow = page.sheet(false);
  const broken = page.sheet(false);
  page.insert('SCRIPT');
  assert.equal(page.layouts, 0);
  slow.settle('load');
  assert.equal(page.layouts, 0);
  broken.settle('error');
  assert.equal(page.layouts, 1);
});

test('a page without scripts is never laid out by it', () => {
  const page = fakePage();
  page.sheet(true);
  page.insert('DIV', 'P', 'IMG');
  assert.equal(page.layouts, 0);
  assert.equal(page.observing, true);
});

test('a first run shows the marked section, inert, before the layout; any stored data leaves it to boot', async (t) => {
  const cases = [
    { name: 'empty storage', storage: { length: 0 }, shown: true },
    { name: 'something stored', storage: { length: 1 }, shown: false },
    { name: 'storage refused', storage: () => { throw new Error('SecurityError'); }, shown: false },
  ];
  for (const c of cases) {
    for (const loaded of [true, false]) {
      await t.test(`${c.name}, style sheets ${loaded ? 'in' : 'still loading'}`, () => {
        const page = fakePage({ storage: c.storage });
        const sheet = page.sheet(loaded);
        page.insert('SECTION', 'DIV');
        assert.equal(page.section.hidden, true, 'not before the markup is all there');
        page.insert('SCRIPT');
        assert.equal(page.section.hidden, !c.shown);
        if (!loaded) sheet.settle('load');
        assert.deepEqual(page.seen, [{ hidden: !c.shown, inert: c.shown }]);
      });
    }
  }
  await t.test('a page that marks no section is only laid out', () => {
    const page = fakePage({ marked: false });
    page.sheet(true);
    page.insert('SCRIPT');
    assert.equal(page.layouts, 1);
  });
});
