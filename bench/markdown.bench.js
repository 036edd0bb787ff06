'use strict';
// Markdown renderer figures: highlighting and inline scanning against input
// size (ordinary and pathological input; time per 1,000 characters should stay
// flat as the size grows), and one streaming repaint step at the end of a long
// answer against a fresh render of it. Run: node bench/markdown.bench.js
//
// The module runs on a minimal in-memory DOM so that the figures show the
// renderer's own work; a DOM library in node costs far more per node than a
// browser and would hide it. KaTeX is the real library; its markup is not
// parsed here (the page parses it natively).
const { loadScripts } = require('../tests/app/support/load.js');

class StubNode {
  constructor(type, name) {
    this.nodeType = type;
    this.localName = name || '';
    this.childNodes = [];
    this.parentNode = null;
    this.attrs = new Map();
    this.className = '';
    this.data = '';
  }
  get firstChild() { return this.childNodes[0] || null; }
  get firstElementChild() { return this.childNodes.find((n) => n.nodeType === 1) || null; }
  get nextElementSibling() {
    const sibs = this.parentNode ? this.parentNode.childNodes : [];
    for (let i = sibs.indexOf(this) + 1; i < sibs.length; i++) if (sibs[i].nodeType === 1) return sibs[i];
    return null;
  }
  get attributes() { return Array.from(this.attrs, ([name, value]) => ({ name, value })); }
  get classList() { return { contains: (c) => this.className.split(' ').includes(c) }; }
  set textContent(text) { this.childNodes = []; this.appendChild(new StubNode(3)).data = String(text); }
  get textContent() { return this.nodeType === 3 ? this.data : this.childNodes.map((n) => n.textContent).join(''); }
  setAttribute(name, value) { this.attrs.set(name, String(value)); }
  removeAttribute(name) { this.attrs.delete(name); }
  addEventListener() {}
  appendChild(node) {
    if (node.nodeType === 11) {
      for (const child of node.childNodes) { child.parentNode = this; this.childNodes.push(child); }
      node.childNodes = [];
      return node;
    }
    if (node.parentNode) node.parentNode.removeChild(node);
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  removeChild(node) {
    const i = this.childNodes.lastIndexOf(node);
    if (i >= 0) this.childNodes.splice(i, 1);
    node.parentNode = null;
    return node;
  }
}
const stubDocument = {
  createElement: (name) => new StubNode(1, name),
  createTextNode: (text) => { const t = new StubNode(3); t.data = text; return t; },
  createDocumentFragment: () => new StubNode(11),
  importNode: (node) => node,
  compatMode: 'CSS1Compat',
};
class StubParser {
  parseFromString(markup) {
    const span = new StubNode(1, 'span');
    span.className = markup.includes('katex-error') ? 'katex-error' : 'katex';
    span.appendChild(stubDocument.createTextNode('x'));
    const body = new StubNode(1, 'body');
    body.appendChild(span);
    return { body };
  }
}

function stubEnv({ katex }) {
  const files = katex ? ['vendor/katex.min.js', 'lib/markdown.js'] : ['lib/markdown.js'];
  const ctx = loadScripts(files, { document: stubDocument, DOMParser: StubParser, setTimeout, clearTimeout });
  return {
    lib: ctx.OrvixLib,
    document: stubDocument,
    render(text, box = stubDocument.createElement('div')) { ctx.OrvixLib.renderMarkdown(box, text); return box; },
    close() {},
  };
}

const withMath = stubEnv({ katex: true });
const noMath = stubEnv({ katex: false });

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function time(fn, runs) {
  runs = Math.max(runs, 7);
  fn(); // warm-up
  const out = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    out.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(out);
}
const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);

function scaling(title, make, run, sizes, runs = 5) {
  console.log('\n' + title);
  console.log('  ' + pad('chars', 10) + lpad('ms', 10) + lpad('ms/1k chars', 14));
  let first = null;
  for (const size of sizes) {
    const input = make(size);
    const ms = time(() => run(input), runs);
    const per = ms / (input.length / 1000);
    if (first === null) first = per;
    console.log('  ' + pad(input.length, 10) + lpad(ms.toFixed(2), 10) + lpad(per.toFixed(4), 14) + lpad('x' + (per / first).toFixed(2), 8));
  }
}

const highlightJs = (env) => (code) => env.lib.highlight(code, 'js');
const renderLine = (env) => (text) => env.render(text);

const CODE_LINES = [
  'import { readFile } from "node:fs/promises";',
  '/* Reads a file and counts its words. */',
  'export async function countWords(path, opts = {}) {',
  "  const text = await readFile(path, 'utf8'); // whole file",
  '  const words = text.split(/\\s+/).filter(Boolean);',
  '  if (opts.verbose) console.log(`words: ${words.length}`, 0x1f, 1.5e3);',
  '  return words.length;',
  '}',
];
const ordinaryCode = (n) => {
  let s = '';
  for (let i = 0; s.length < n; i++) s += CODE_LINES[i % CODE_LINES.length] + '\n';
  return s.slice(0, n);
};
const repeatTo = (unit, n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);

console.log('Markdown renderer benchmark (node ' + process.version + ', in-memory DOM, medians)');
console.log('Linear time shows as a flat ms/1k column; the last column is the ratio to the smallest size.');

scaling('highlight: ordinary js code (the cap is 60,000 characters)', ordinaryCode, highlightJs(noMath), [15000, 30000, 59999]);
scaling('highlight: \'"\' + \'\\\\"\' x N (one string escaped to the end)', (n) => '"' + '\\"'.repeat(Math.floor(n / 2)), highlightJs(noMath), [15000, 30000, 59999]);
scaling('highlight: same, then a line feed (the string fails; every quote re-opens)', (n) => '"' + '\\"'.repeat(Math.floor(n / 2) - 1) + '\n', highlightJs(noMath), [15000, 30000, 59999]);
scaling('highlight: lines of unbalanced quotes and identifiers with "$"', (n) => repeatTo('"a\'b`c $a$b$c', n - 1) + '\n', highlightJs(noMath), [15000, 30000, 59999]);
scaling('highlight: html markup of unclosed quotes and attributes (no cap)', (n) => repeatTo('<a b=" c=\' d=', n), (c) => noMath.lib.highlight(c, 'html'), [25000, 50000, 100000]);

scaling('inline: \'a$\' x N, KaTeX loaded (every "$a$" is a formula)', (n) => 'a$'.repeat(Math.floor(n / 2)), renderLine(withMath), [15000, 30000, 59998]);
scaling('inline: \'a$\' x N, no KaTeX (formulas fall back to code)', (n) => 'a$'.repeat(Math.floor(n / 2)), renderLine(noMath), [15000, 30000, 59998]);
scaling('inline: unclosed "$" (10,000 at the largest size)', (n) => repeatTo('$a ', n), renderLine(withMath), [7500, 15000, 30000]);
scaling('inline: "$" x N', (n) => '$'.repeat(n), renderLine(withMath), [2500, 5000, 10000]);
scaling('inline: "[a](" repeated (100 KB at the largest size)', (n) => repeatTo('[a](', n), renderLine(withMath), [25000, 50000, 100000]);
scaling('inline: "*" repeated (100 KB at the largest size)', (n) => repeatTo('*', n), renderLine(withMath), [25000, 50000, 100000]);
scaling('inline: "*a " repeated (unclosed openers)', (n) => repeatTo('*a ', n), renderLine(withMath), [25000, 50000, 100000]);
scaling('inline: one long backtick run, no closer', (n) => 'x ' + '`'.repeat(n / 2) + 'x'.repeat(n / 2), renderLine(withMath), [25000, 50000, 100000]);
scaling('inline: backtick runs of falling length', (n) => {
  const parts = [];
  let len = 0;
  for (let k = 1; len < n; k++) { parts.push('`'.repeat(k) + 'x'); len += k + 1; }
  return 'x ' + parts.reverse().join('').slice(0, n);
}, renderLine(withMath), [25000, 50000, 100000]);
scaling('blocks: long whitespace lines', (n) => ' '.repeat(n - 1) + 'x', renderLine(withMath), [25000, 50000, 100000]);
scaling('inline: "[" x N', (n) => '['.repeat(n), renderLine(withMath), [25000, 50000, 100000]);
scaling('inline: "https://" x N', (n) => repeatTo('https://', n), renderLine(withMath), [25000, 50000, 100000]);
scaling('blocks: lines of "\\[" without a closer', (n) => repeatTo('\\[\n', n), renderLine(withMath), [15000, 30000, 60000]);
scaling('blocks: "> " nested 100 KB deep', (n) => repeatTo('> ', n), renderLine(withMath), [25000, 50000, 100000]);

// One repaint step while an answer streams: the answer loop calls the renderer
// with the whole text so far; only the last block is rebuilt.
function longAnswer(lines) {
  const parts = [];
  let i = 0;
  while (parts.length < lines) {
    i++;
    parts.push('## Phần ' + i, '');
    parts.push('Đoạn văn có **chữ đậm**, *nghiêng*, `mã`, công thức $x_' + i + '^2$ và [liên kết](https://example.com/' + i + ').', '');
    parts.push('- mục một', '- mục hai với https://example.org/' + i, '');
    parts.push('| a | b |', '|---|--:|', '| ' + i + ' | ' + (i * 2) + ' |', '');
    parts.push('```js', 'const v' + i + ' = compute(' + i + '); // note', 'return v' + i + ';', '```', '');
  }
  return parts.slice(0, lines).join('\n');
}
console.log('\nstreaming: one render step at the end of an answer vs a fresh render');
console.log('  ' + pad('lines', 8) + pad('chars', 10) + lpad('step ms', 10) + lpad('fresh ms', 10) + lpad('fresh/step', 12));
for (const lines of [750, 1500, 3000]) {
  const text = longAnswer(lines);
  const box = withMath.document.createElement('div');
  withMath.render(text, box);
  let toggle = false;
  const step = time(() => {
    toggle = !toggle;
    withMath.render(text + (toggle ? ' thêm' : ' thêm chữ'), box);
  }, 21);
  const fresh = time(() => withMath.render(text), 5);
  console.log('  ' + pad(lines, 8) + pad(text.length, 10) + lpad(step.toFixed(2), 10) + lpad(fresh.toFixed(2), 10) + lpad((fresh / step).toFixed(1) + 'x', 12));
}

withMath.close();
noMath.close();
