'use strict';
// The shell's second document-start script (src/shell/first_layout.js): one
// layout of the page, once its markup is all there and its style sheets are
// in. The document is stood in by a recorder (the script runs before any
// page script, in the real window only); what the layout buys, the earlier
// first paint, is measured by bench/startup.js.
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
function fakePage() {
  const page = { layouts: 0, links: [], observing: false };
  let callback = null;
  const document = {
    documentElement: { getBoundingClientRect() { page.layouts++; return {}; } },
    querySelectorAll(selector) {
      assert.equal(selector, 'link[rel~="stylesheet"]');
      return page.links;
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
  vm.runInNewContext(SOURCE, { document, MutationObserver, Array });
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
