'use strict';
// The main script stays readable as it grows: no function in it runs over
// 60 lines, the closure that holds the whole script aside. Measured by a
// real parser (the one node carries), so strings, regular expressions and
// templates holding braces count for nothing.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { APP } = require('./support/load.js');

const MAX_LINES = 60;

function lengthsOf(file) {
  const script = path.join(__dirname, 'support', 'function-lengths.js');
  return JSON.parse(execFileSync(process.execPath, ['--expose-internals', script, file], { encoding: 'utf8' }));
}

test(`no function of the main script is longer than ${MAX_LINES} lines`, () => {
  const all = lengthsOf(path.join(APP, 'renderer.js'));
  const closure = all.filter((f) => f.depth === 0);
  assert.strictEqual(closure.length, 1, 'the script is one closure');
  assert.ok(all.length > 100, 'the functions inside it are found');
  const long = all.filter((f) => f.depth > 0 && f.lines > MAX_LINES).map((f) => `${f.name} (line ${f.line}): ${f.lines} lines`);
  assert.deepStrictEqual(long, []);
});
