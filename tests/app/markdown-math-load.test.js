'use strict';
// KaTeX is loaded on first use: formulas met before it has run show their
// source, and the load typesets those still in the document.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runScripts } = require('./support/load.js');
const { markdownEnv, norm } = require('./fixtures/markdown/env.js');

const SRC = 'vendor/katex.min.js';

function lazyEnv() {
  const env = markdownEnv({ katex: false });
  const { document } = env;
  const scripts = () => Array.from(document.head.querySelectorAll('script')).filter((s) => s.getAttribute('src') === SRC);
  const shown = (text) => {
    const box = document.createElement('div');
    document.body.appendChild(box);
    return env.render(text, box);
  };
  // What the page's script loader does: run the file, then report.
  const loaded = () => {
    const [script] = scripts();
    runScripts([SRC], env.ctx);
    script.dispatchEvent(new env.window.Event('load'));
  };
  const failed = () => scripts()[0].dispatchEvent(new env.window.Event('error'));
  return Object.assign(env, { scripts, shown, loaded, failed });
}

test('formulas before the math library has loaded', async (t) => {
  const env = lazyEnv();
  t.after(() => env.close());

  const inline = env.shown('a $x^2$ b');
  const block = env.shown('$$\nx^2\n$$\n\nafter');
  const gone = env.shown('$y^2$');
  const moved = gone.querySelector('code');

  await t.test('show their source and start one load', () => {
    assert.equal(norm(inline), '<p>a <code class=inline-code>$x^2$</code> b</p>');
    assert.equal(norm(block), '<code class=inline-code>$$\nx^2\n$$</code><p>after</p>');
    assert.equal(env.scripts().length, 1);
    assert.equal(env.ctx.katex, undefined);
  });

  await t.test('once loaded, those still shown are typeset and the rest left alone', () => {
    gone.remove();
    env.loaded();
    assert.equal(norm(inline), '<p>a <span class=math-inline>{tex:x^2}</span> b</p>');
    assert.equal(norm(block),
      '<div aria-label=x^2 class=math-block role=group tabindex=0>{tex:x^2}</div><p>after</p>');
    assert.equal(norm(gone), '<p><code class=inline-code>$y^2$</code></p>');
    assert.equal(gone.querySelector('code'), moved);
  });

  await t.test('a later render keeps or drops the typeset block', () => {
    const typeset = block.querySelector('.math-block');
    env.render('$$\nx^2\n$$\n\nafter\n\nmore', block);
    assert.equal(block.querySelector('.math-block'), typeset, 'kept as it is');
    env.render('other', block);
    assert.equal(norm(block), '<p>other</p>');
  });

  await t.test('new formulas are typeset at once', () => {
    assert.equal(norm(env.shown('$z$')), '<p><span class=math-inline>{tex:z}</span></p>');
    assert.equal(env.scripts().length, 1);
  });
});

test('a failed load keeps the source and a later render tries again', () => {
  const env = lazyEnv();
  try {
    const first = env.shown('$x^2$');
    env.shown('$$\nx\n$$');
    assert.equal(env.scripts().length, 1, 'one load for many formulas');
    env.failed();
    assert.equal(env.scripts().length, 0, 'the failed script is taken away');
    assert.equal(norm(first), '<p><code class=inline-code>$x^2$</code></p>');

    const second = env.shown('$x^3$');
    assert.equal(env.scripts().length, 1, 'a later render loads again');
    env.loaded();
    assert.equal(norm(second), '<p><span class=math-inline>{tex:x^3}</span></p>');
    assert.equal(norm(first), '<p><code class=inline-code>$x^2$</code></p>', 'met before the failure');
  } finally { env.close(); }
});

test('a library that keeps failing is asked for a bounded number of times', () => {
  const env = lazyEnv();
  try {
    let loads = 0;
    for (let i = 0; i < 10; i++) {
      env.shown('$x$');
      if (env.scripts().length) {
        loads++;
        env.failed();
      }
    }
    assert.equal(loads, 3);
    assert.equal(norm(env.shown('$x$')), '<p><code class=inline-code>$x$</code></p>');
  } finally { env.close(); }
});

test('streaming renders before the load: what is shown at the end is typeset', async () => {
  const env = lazyEnv();
  try {
    // Each render rebuilds the last paragraph, so most formulas met leave the
    // document again; those remembered are trimmed along the way.
    const box = env.shown('');
    let text = '';
    for (let i = 0; i < 300; i++) {
      text += ' $a_{' + i + '}$';
      env.render(text, box);
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    env.loaded();
    assert.equal(box.querySelectorAll('.math-inline').length, 300);
    assert.equal(box.querySelectorAll('code').length, 0);
  } finally { env.close(); }
});
