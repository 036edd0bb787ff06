'use strict';
// Hostile answers through the whole renderer, loaded as the page loads it
// (icons, KaTeX, markdown): nothing outside the allowed elements and
// attributes, no unsafe link, no script run.
const test = require('node:test');
const assert = require('node:assert');
const { Window } = require('happy-dom');
const { loadScripts } = require('./support/load.js');
const HOSTILE = require('./fixtures/markdown/hostile.js');
const { ELEMENTS, LINK_SCHEMES, findViolations } = require('./fixtures/markdown/allowed.js');
const { markdownEnv, standardsMode } = require('./fixtures/markdown/env.js');

function pageEnv() {
  const window = new Window();
  standardsMode(window);
  const ctx = loadScripts(['lib/icons.js', 'vendor/katex.min.js', 'lib/markdown.js'], {
    document: window.document,
    DOMParser: window.DOMParser,
    setTimeout,
    clearTimeout,
  });
  return { window, ctx };
}

test('hostile answers render inside the allowed set', async (t) => {
  const { window, ctx } = pageEnv();
  t.after(() => window.happyDOM.close());
  for (const { name, input, shows } of HOSTILE) {
    await t.test(name, () => {
      const box = window.document.createElement('div');
      window.document.body.appendChild(box);
      ctx.OrvixLib.renderMarkdown(box, input);
      assert.deepStrictEqual(findViolations(box, ELEMENTS, LINK_SCHEMES), []);
      assert.ok(box.childNodes.length > 0, 'something is shown');
      if (shows) assert.ok(box.textContent.includes(shows), 'shows ' + JSON.stringify(shows));
      // streaming the same answer in pieces must be just as clean
      const streamed = window.document.createElement('div');
      for (let i = 1; i <= input.length; i += Math.max(1, Math.floor(input.length / 7))) {
        ctx.OrvixLib.renderMarkdown(streamed, input.slice(0, i));
        assert.deepStrictEqual(findViolations(streamed, ELEMENTS, LINK_SCHEMES), []);
      }
      box.remove();
    });
  }
  assert.strictEqual(ctx.__pwned, undefined);
  assert.strictEqual(window.__pwned, undefined);
});

test('the hostile table covers the issue\'s list', () => {
  const all = HOSTILE.map((c) => c.input).join('\n');
  for (const needle of ['<script', 'onerror=', 'javascript:', 'JaVaScRiPt:', 'vbscript:', 'data:', 'DATA:', '](//',
    '"onmouseover="', '`<script', '\\href', '\\url', '\\includegraphics', '\\htmlData', '\\def', '\\rule', '![']) {
    assert.ok(all.includes(needle), needle);
  }
});

test('unsafe links leave their label as plain text and safe ones keep their address', () => {
  const env = markdownEnv();
  try {
    const box = env.render('[a](javascript:alert(1)) [b](HTTPS://ok.example/x) [c](mailto:x@y.example) [d](//evil.example)');
    const links = Array.from(box.querySelectorAll('a'));
    assert.deepStrictEqual(links.map((a) => a.getAttribute('href')), ['HTTPS://ok.example/x', 'mailto:x@y.example']);
    for (const a of links) {
      assert.strictEqual(a.getAttribute('target'), '_blank');
      assert.strictEqual(a.getAttribute('rel'), 'noopener noreferrer');
    }
    assert.strictEqual(box.textContent, 'a b c d');
  } finally { env.close(); }
});

test('a quote in a link address stays inside the attribute', () => {
  const env = markdownEnv();
  try {
    const box = env.render('[x](https://a.example/"onmouseover="alert(1))');
    const a = box.querySelector('a');
    assert.strictEqual(a.getAttribute('href'), 'https://a.example/"onmouseover="alert(1)');
    assert.deepStrictEqual(Array.from(a.attributes).map((x) => x.name).sort(), ['href', 'rel', 'target', 'title']);
  } finally { env.close(); }
});

test('library markup is scrubbed before it enters the page', () => {
  // A math library that misbehaves: the scrub is the second line of defence.
  const evil = {
    renderToString: () => '<span class="katex" onclick="window.__pwned=1" ONMOUSEOVER="x" style="color:red">' +
      '<math xmlns="http://www.w3.org/1998/Math/MathML"><mi href="javascript:alert(1)" xlink:href="javascript:alert(1)" src="https://evil.example/a" onload="x">x</mi></math>' +
      '<script>window.__pwned=1</script><style>*{}</style><iframe src="https://evil.example"></iframe>' +
      '<object data="x"></object><embed src="x"></span>',
  };
  const env = markdownEnv({ katex: false, globals: { katex: evil } });
  try {
    const box = env.render('$x^2$');
    const math = box.querySelector('.math-inline');
    assert.ok(math, 'typeset');
    const all = [math].concat(Array.from(math.querySelectorAll('*')));
    for (const node of all) {
      assert.ok(!['script', 'style', 'iframe', 'object', 'embed'].includes(node.localName.toLowerCase()), node.localName);
      for (const attr of Array.from(node.attributes)) {
        const name = attr.name.toLowerCase();
        assert.ok(!name.startsWith('on') && !['href', 'src', 'xlink:href', 'xlink:src', 'style'].includes(name), name);
      }
    }
    assert.strictEqual(env.ctx.__pwned, undefined);
  } finally { env.close(); }
});

test('KaTeX is run untrusted: trust-gated commands never produce links or images', () => {
  const env = markdownEnv();
  try {
    const box = env.render('$\\href{https://ok.example}{x}$ $\\includegraphics{https://evil.example/a.png}$ $\\url{https://a.example}$');
    assert.strictEqual(box.querySelectorAll('a, img, mglyph, [href], [src]').length, 0);
  } finally { env.close(); }
});
