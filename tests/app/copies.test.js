'use strict';
// Small helpers that several scripts keep a copy of: each library module is
// a closure of its own that takes from another only the members it is
// given, so these stay copies. Every copy, taken from its script's source,
// must answer the same inputs with the same outputs; one edited alone fails
// here, and so does a copy that the table does not list.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { Window } = require('happy-dom');
const { APP } = require('./support/load.js');

const source = (rel) => fs.readFileSync(path.join(APP, rel), 'utf8');

// The definition whose first line matches `start`: that line, or, when it
// opens a block, every line up to the one that closes it at its indentation.
function definition(rel, start) {
  const lines = source(rel).split('\n');
  const at = lines.findIndex((line) => start.test(line));
  assert.ok(at >= 0, `${rel}: no line matches ${start}`);
  if (!/\{\s*$/.test(lines[at])) return lines[at];
  const indent = lines[at].match(/^\s*/)[0];
  const end = lines.findIndex((line, i) => i > at && (line === indent + '}' || line === indent + '};'));
  assert.ok(end > at, `${rel}: the definition at line ${at + 1} does not close`);
  return lines.slice(at, end + 1).join('\n');
}

const win = new Window({ url: 'orvix://app/index.html' });
// web-tools builds its rows through `doc`, the others through `document`.
const globals = { document: win.document, doc: win.document };

// What each copy is found by in a script's text, how one is taken out and
// made callable, the inputs and the outputs every copy must give.
const HELPERS = {
  isObject: {
    marks: /typeof (\w+) === 'object' && !Array\.isArray\(\1\)/,
    copies: {
      'renderer.js': /const isObject = /,
      'lib/backup.js': /const isObject = /,
      'lib/chat-export.js': /const isObject = /,
      'lib/chat.js': /const isObject = /,
      'lib/learn.js': /const isObject = /,
      'lib/projects.js': /const isObject = /,
    },
    load: (text) => vm.runInNewContext(text + '\nisObject'),
    cases: [
      [[{}], true],
      [[Object.create(null)], true],
      [[new Map()], true],
      [[[]], false],
      [[null], false],
      [[undefined], false],
      [[0], false],
      [[''], false],
      [['{}'], false],
      [[() => {}], false],
    ],
    run: (fn, args) => fn(...args),
  },
  el: {
    marks: /\.createElement\(tag\)/,
    copies: {
      'renderer.js': /^ {2}function el\(/,
      'lib/artifact-pane.js': /^ {2}function el\(/,
      'lib/compare-ui.js': /^ {2}function el\(/,
      'lib/markdown.js': /^ {2}function el\(/,
      'lib/web-tools.js': /const el = \(/,
    },
    load: (text) => vm.runInNewContext(text + '\nel', Object.assign({}, globals)),
    cases: [
      [['div'], '<div></div>'],
      [['span', 'a b', 'x'], '<span class="a b">x</span>'],
      [['p', null, 0], '<p>0</p>'],
      [['p', '', null], '<p></p>'],
      [['b', undefined, false], '<b>false</b>'],
      [['i', 'c', ''], '<i class="c"></i>'],
      [['code', null, '<b>&</b>'], '<code>&lt;b&gt;&amp;&lt;/b&gt;</code>'],
    ],
    run: (fn, args) => fn(...args).outerHTML,
  },
  // The shell's wrapper around a native error: "Error invoking remote
  // method '<command>': " and, mostly, "Error: " before the native text.
  invokePrefix: {
    marks: /\/\^Error invoking remote method/,
    copies: {
      'renderer.js': /\/\^Error invoking remote method/,
      'lib/artifact-pane.js': /\/\^Error invoking remote method/,
      'lib/chat.js': /\/\^Error invoking remote method/,
      'lib/web-tools.js': /\/\^Error invoking remote method/,
    },
    // The regular expression literal alone, out of its line.
    load: (text) => vm.runInNewContext(text.match(/\/\^Error invoking remote method.*?\/(?=\s*,)/)[0]),
    cases: [
      [["Error invoking remote method 'files_save': Error: Không lưu được tệp."], 'Không lưu được tệp.'],
      [["Error invoking remote method 'mcp_call': Máy chủ chưa sẵn sàng."], 'Máy chủ chưa sẵn sàng.'],
      [["Error invoking remote method 'x': Error: Error: lồng"], 'Error: lồng'],
      [['Không lưu được tệp.'], 'Không lưu được tệp.'],
      [['Error: trần'], 'Error: trần'],
      [["Lỗi: Error invoking remote method 'x': y"], "Lỗi: Error invoking remote method 'x': y"],
      [["Error invoking remote method: thiếu tên"], "Error invoking remote method: thiếu tên"],
      [[''], ''],
    ],
    run: (re, [text]) => text.replace(re, ''),
  },
};

for (const [name, helper] of Object.entries(HELPERS)) {
  test.describe(name, () => {
    for (const [rel, start] of Object.entries(helper.copies)) {
      test(`the copy in ${rel}`, () => {
        const copy = helper.load(definition(rel, start));
        for (const [args, expected] of helper.cases) {
          assert.deepStrictEqual(helper.run(copy, args), expected, `${rel}: ${JSON.stringify(args)}`);
        }
      });
    }
  });
}

// Every script of the page but the vendored libraries.
function pageScripts(dir = APP, rel = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const child = rel ? rel + '/' + entry.name : entry.name;
    if (entry.isDirectory()) return child === 'vendor' ? [] : pageScripts(path.join(dir, entry.name), child);
    return entry.name.endsWith('.js') ? [child] : [];
  });
}

test('every copy stands in the table, once in its script', () => {
  const scripts = pageScripts();
  assert.ok(scripts.includes('renderer.js') && scripts.includes('lib/chat.js'));
  for (const [name, helper] of Object.entries(HELPERS)) {
    const found = {};
    for (const rel of scripts) {
      const count = source(rel).split('\n').filter((line) => helper.marks.test(line)).length;
      if (count) found[rel] = count;
    }
    const listed = Object.fromEntries(Object.keys(helper.copies).map((rel) => [rel, 1]));
    assert.deepStrictEqual(found, listed, name);
  }
});
