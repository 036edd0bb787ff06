'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { markdownEnv, norm, exact } = require('./fixtures/markdown/env.js');

const env = markdownEnv();
test.after(() => env.close());

const COPY = '<div class=code-block-head><span>LANG</span><button class=copy-button type=button>Sao chép</button></div>';
const codeBlock = (lang, body) => '<div class=code-block>' + COPY.replace('LANG', lang) + '<pre><code>' + body + '</code></pre></div>';
const link = (href, text) => '<a href=' + href + ' rel=noopener noreferrer target=_blank title=' + href + '>' + text + '</a>';
const auto = (href) => '<a href=' + href + ' rel=noopener noreferrer target=_blank>' + href + '</a>';

test('block rules', async (t) => {
  const cases = [
    ['empty text', '', ''],
    ['blank text', '  \n\n\t \n', ''],
    ['paragraph lines keep their breaks', 'one  \ntwo\nthree', '<p>one<br>two<br>three</p>'],
    ['text then --- is a paragraph and a rule', 'Text\n---', '<p>Text</p><hr>'],
    ['heading levels start at h3', '# a\n## b\n### c\n#### d\n###### f', '<h3>a</h3><h4>b</h4><h5>c</h5><h6>d</h6><h6>f</h6>'],
    ['"C#" keeps its hash', '## Học C#', '<h4>Học C#</h4>'],
    ['closing run after whitespace is dropped', '## Title ##  ', '<h4>Title</h4>'],
    ['closing run alone leaves an empty heading', '### ###', '<h5></h5>'],
    ['seven hashes or no space: no heading', '####### a\n\n#a', '<p>####### a</p><p>#a</p>'],
    ['four spaces before a hash: no heading', '    # a', '<p>    # a</p>'],
    ['rules', '***\n* * *\n_ _ _\n- - -', '<hr><hr><hr><hr>'],
    ['two marks are no rule', '__', '<p>__</p>'],
    ['indentation never makes code', '    - item\n\n    text', '<ul><li>item</li></ul><p>    text</p>'],
    ['deeper text after a blank joins the item', '- item\n\n        more', '<ul class=loose><li><p>item</p><p>      more</p></li></ul>'],
    ['bullets mix within a list', '- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['bullet then ordered: two lists', '- a\n1. b', '<ul><li>a</li></ul><ol><li>b</li></ol>'],
    ['blank line between items: two lists, first loose', '- a\n\n- b', '<ul class=loose><li><p>a</p></li></ul><ul><li>b</li></ul>'],
    ['second ordered list keeps its number', '1. a\n\n3. b', '<ol class=loose><li><p>a</p></li></ol><ol start=3><li>b</li></ol>'],
    ['ordered start with zeros and ")"', '007) a\n8) b', '<ol start=7><li>a</li><li>b</li></ol>'],
    ['start number 0', '0. zero', '<ol start=0><li>zero</li></ol>'],
    ['a marker without a space is text', '-a\n1.b', '<p>-a<br>1.b</p>'],
    ['lazy continuation', '- a\nb', '<ul><li>a<br>b</li></ul>'],
    ['indented paragraph after a blank makes the list loose', '- a\n\n  b', '<ul class=loose><li><p>a</p><p>b</p></li></ul>'],
    ['nested list keeps the list tight', '- a\n\n  - b\n- c', '<ul><li><p>a</p><ul><li>b</li></ul></li><li>c</li></ul>'],
    ['nested list directly under an item', '1. a\n   - b\n   - c\n2. d', '<ol><li><p>a</p><ul><li>b</li><li>c</li></ul></li><li>d</li></ol>'],
    ['item ends at a heading', '- a\n# h', '<ul><li>a</li></ul><h3>h</h3>'],
    ['task items', '- [x] done\n- [X] also\n- [ ] open',
      '<ul><li><input aria-label=Đã xong checked class=task-box disabled type=checkbox>done</li>' +
      '<li><input aria-label=Đã xong checked class=task-box disabled type=checkbox>also</li>' +
      '<li><input aria-label=Chưa xong class=task-box disabled type=checkbox>open</li></ul>'],
    ['no task without a space after "]"', '- [x]done', '<ul><li>[x]done</li></ul>'],
    ['fence with info word and rest ignored', '```js title="a"\nlet a\n```', codeBlock('js', '<span class=tok-k>let</span> a')],
    ['"```code```" opens a fence that runs to the end', '```code```\nrest\n\nmore', codeBlock('code', 'rest\n\nmore')],
    ['empty info word', '```\nx\n```', codeBlock('code', 'x')],
    ['tilde fence and longer closers', '~~~~\n~~~\n```\n~~~~~\nafter', codeBlock('code', '~~~\n```') + '<p>after</p>'],
    ['fence interrupts a paragraph', 'text\n```\ncode\n```', '<p>text</p>' + codeBlock('code', 'code')],
    ['paragraph never swallows a list item or a rule', 'text\n- item\ntext\n***', '<p>text</p><ul><li>item<br>text</li></ul><hr>'],
    ['table with alignment', '| a | b | c |\n|:--:|---:|:---|\n| 1 | 2 | 3 |',
      '<div class=table-wrap><table><thead><tr><th class=al-c>a</th><th class=al-r>b</th><th>c</th></tr></thead>' +
      '<tbody><tr><td class=al-c>1</td><td class=al-r>2</td><td>3</td></tr></tbody></table></div>'],
    ['three header cells over two separators', 'a | b | c\n--|--\n1 | 2 | 3 | 4\nx |',
      '<div class=table-wrap><table><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead>' +
      '<tbody><tr><td>1</td><td>2</td></tr><tr><td>x</td><td></td></tr></tbody></table></div>'],
    ['escaped pipes stay in cells', '| a \\| b | c \\|\n|--|--|\n| *x*\\|y | z |',
      '<div class=table-wrap><table><thead><tr><th>a | b</th><th>c |</th></tr></thead>' +
      '<tbody><tr><td><em>x</em>|y</td><td>z</td></tr></tbody></table></div>'],
    ['table ends at a line without a pipe', '|a|\n|--|\n|1|\nplain', '<div class=table-wrap><table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table></div><p>plain</p>'],
    ['a pipe alone is a paragraph', 'a | b', '<p>a | b</p>'],
    ['one dash is no separator', 'a | b\n|-|-|', '<p>a | b<br>|-|-|</p>'],
    ['quote ends at a plain line', '> q\n>  two\nplain', '<blockquote><p>q<br> two</p></blockquote><p>plain</p>'],
    ['quote holds blocks', '> # h\n> - a\n>\n> ```\n> x', '<blockquote><h3>h</h3><ul><li>a</li></ul>' + codeBlock('code', 'x') + '</blockquote>'],
    ['markup is shown as text', '<script>alert(1)</script>\n<b>x</b>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;<br>&lt;b&gt;x&lt;/b&gt;</p>'.replace(/&lt;/g, '<').replace(/&gt;/g, '>')],
    ['carriage returns count as line feeds', 'a\r\nb\rc\r\n\r\nd', '<p>a<br>b<br>c</p><p>d</p>'],
    ['display math block', 'x\n$$\nx^2\n$$\ny', '<p>x</p><div aria-label=x^2 class=math-block role=group tabindex=0>{tex:x^2}</div><p>y</p>'],
  ];
  for (const [name, input, want] of cases) {
    await t.test(name, () => assert.strictEqual(norm(env.render(input)), want));
  }
});

test('nesting limit', async (t) => {
  const quotes = (n, text) => '> '.repeat(n) + text;
  const inner = (box) => {
    let node = box;
    while (node.querySelector(':scope > blockquote')) node = node.querySelector(':scope > blockquote');
    return node;
  };
  await t.test('eight levels of quotes render fully', () => {
    const box = env.render(quotes(8, '**x**'));
    assert.strictEqual(box.querySelectorAll('blockquote').length, 8);
    assert.strictEqual(norm(inner(box)), '<p><strong>x</strong></p>');
  });
  await t.test('a ninth level is raw text', () => {
    const box = env.render(quotes(9, '**x**'));
    assert.strictEqual(box.querySelectorAll('blockquote').length, 9);
    assert.strictEqual(norm(inner(box)), '<p>**x**</p>');
  });
  await t.test('lists nine deep show the innermost content raw', () => {
    const eight = env.render('- '.repeat(8) + '*x*');
    assert.strictEqual(eight.querySelectorAll('ul').length, 8);
    assert.strictEqual(eight.querySelectorAll('em').length, 1);
    const nine = env.render('- '.repeat(9) + '*x*');
    assert.strictEqual(nine.querySelectorAll('ul').length, 9);
    assert.strictEqual(nine.querySelectorAll('em').length, 0);
    assert.ok(nine.textContent.includes('*x*'));
  });
  await t.test('thousands of levels neither throw nor recurse deeply', () => {
    const box = env.render('> '.repeat(5000) + 'x\n\n' + '- '.repeat(5000) + 'y');
    assert.strictEqual(box.querySelectorAll('blockquote').length, 9);
    assert.ok(box.textContent.includes('y'));
  });
});

test('inline forms', async (t) => {
  const cases = [
    ['"_" inside words opens nothing', 'snake_case_name a_b_', 'snake_case_name a_b_'],
    ['"_" needs a non-letter before it', 'é_a_ (_a_) _a_b', 'é_a_ (<em>a</em>) _a_b'],
    ['asterisks inside words', '2*3*4', '2<em>3</em>4'],
    ['strong then text', '**bold**text', '<strong>bold</strong>text'],
    ['unclosed openers stay plain', '**a *a', '**a *a'],
    ['whitespace after the opener', 'x * a*', 'x * a*'],
    ['a single closer after a pair', '**a*', '*<em>a</em>'],
    ['underscore forms and strikethrough', '__a__ _a_ ~~s~~ ~s~ ~~ s~~', '<strong>a</strong> <em>a</em> <del>s</del> ~s~ ~~ s~~'],
    ['escapes', '\\*not\\* \\q \\\\ \\$', '*not* \\q \\ $'],
    ['code spans', '``a` and a ` b', '`<code class=inline-code>a</code> and a ` b'],
    ['code span content is not parsed', '`*x* \\n` `` ` `` ` a `', '<code class=inline-code>*x* \\n</code> <code class=inline-code>`</code> <code class=inline-code>a</code>'],
    ['a closer inside a longer run', '`a``', '<code class=inline-code>a</code>`'],
    ['unsafe link shows its label unparsed', '[x](javascript:alert(1)) [**x**](ftp://h/f)', 'x **x**'],
    ['images are text', '![logo](https://h/p.png) ![](https://h/p.png)', '[ảnh: logo] [ảnh: https://h/p.png]'],
    ['balanced parentheses in an address', '[site](https://h/a_(b))', link('https://h/a_(b)', 'site')],
    ['title form links to the address alone', '[t](https://h/x "Title here")', link('https://h/x', 't')],
    ['label with emphasis', '[*a*](mailto:x@y.z)', link('mailto:x@y.z', '<em>a</em>')],
    ['a "[" inside a label means no link there', '[a [b](https://x.y)', '[a ' + link('https://x.y', 'b')],
    ['label may hold "]"', '[a]b](https://x.y)', link('https://x.y', 'a]b')],
    ['label longer than the limit', '[' + 'a'.repeat(400) + '](https://x.y)', '[' + 'a'.repeat(400) + '](' + auto('https://x.y') + ')'],
    ['label at the limit', '[' + 'a'.repeat(399) + '](https://x.y)', link('https://x.y', 'a'.repeat(399))],
    ['address past the limit', '[a](https://x.y/' + 'b'.repeat(2040) + ')', '[a](' + auto('https://x.y/' + 'b'.repeat(2040)) + ')'],
    ['automatic link trims trailing punctuation', 'xem https://h/a).', 'xem ' + auto('https://h/a') + ').'],
    ['short automatic links', 'http://a https://a', 'http://a ' + auto('https://a')],
    ['scheme alone leaves the rest normal', 'https:// rest *em*', 'https:// rest <em>em</em>'],
    ['automatic link needs a non-letter before', 'Ahttps://h/x éhttps://h/y', 'Ahttps://h/x éhttps://h/y'],
    ['automatic link scheme case', 'hTTPS://a.b/c Https://a.b/c', auto('hTTPS://a.b/c') + ' Https://a.b/c'],
    ['dollar amounts stay text', '$5 và $10', '$5 và $10'],
  ];
  for (const [name, input, want] of cases) {
    await t.test(name, () => {
      const box = env.render(input);
      assert.strictEqual(norm(box), '<p>' + want + '</p>');
    });
  }
  await t.test('six nested forms render', () => {
    assert.strictEqual(norm(env.render('[**a __b ~~c *d _e_ d* c~~ b__ a**](https://x.y)')),
      '<p>' + link('https://x.y', '<strong>a <strong>b <del>c <em>d <em>e</em> d</em> c</del> b</strong> a</strong>') + '</p>');
  });
});

test('math', async (t) => {
  const cases = [
    ['inline dollars', '$x$', '<p><span class=math-inline>{tex:x}</span></p>'],
    ['digit after the closer', '$x$5', '<p>$x$5</p>'],
    ['space after the opener', '$ x$', '<p>$ x$</p>'],
    ['space or backslash before the closer', '$x $ $x\\$', '<p>$x $ $x$</p>'],
    ['parenthesis delimiters', '\\(a+b\\) and \\(x', '<p><span class=math-inline>{tex:a+b}</span> and (x</p>'],
    ['bracket delimiters inline', 'see \\[x\\] here', '<p>see <span class=math-inline>{tex:x}</span> here</p>'],
    ['double dollars inline after a space', 'x $$a+b$$ y', '<p>x <span class=math-inline>{tex:a+b}</span> y</p>'],
    // "$$" refuses, then the single-dollar rule is tried one character on
    ['double dollars need TeX', 'x $$ab$$ y', '<p>x $<span class=math-inline>{tex:ab}</span>$ y</p>'],
    ['double dollars need a space before', 'x$$a+b$$', '<p>x$<span class=math-inline>{tex:a+b}</span>$</p>'],
    ['display math', '$$\nx^2\n$$', '<div aria-label=x^2 class=math-block role=group tabindex=0>{tex:x^2}</div>'],
    ['display math on one line', '  $$ \\sum_i i $$  ', '<div aria-label=\\sum_i i class=math-block role=group tabindex=0>{tex:\\sum_i i}</div>'],
    ['a plain x is no display math', '$$\nx\n$$', '<p>$$<br>x</p><p>$$</p>'],
    ['brackets accept a plain x', '\\[\nx\n\\]', '<div aria-label=x class=math-block role=group tabindex=0>{tex:x}</div>'],
    ['text after the closing $$', '$$\nx^2\n$$ tail', '<p>$$<br>x^2</p><p>$$ tail</p>'],
    ['rejected display formula', '$$\n\\frac{\n$$', '<code class=inline-code>$$\n\\frac{\n$$</code>'],
    ['rejected inline formula', 'a $\\frac{$ b', '<p>a <code class=inline-code>$\\frac{$</code> b</p>'],
  ];
  for (const [name, input, want] of cases) {
    await t.test(name, () => assert.strictEqual(norm(env.render(input)), want));
  }

  await t.test('formula source up to the scan limit', () => {
    const at = env.render('$' + 'a'.repeat(5000) + '$');
    assert.ok(at.querySelector('.math-inline'));
    const over = env.render('$' + 'a'.repeat(5001) + '$');
    assert.strictEqual(over.querySelector('.math-inline'), null);
    assert.strictEqual(over.textContent, '$' + 'a'.repeat(5001) + '$');
  });

  await t.test('a far closer does not hide a later formula', () => {
    const box = env.render('$a' + 'b'.repeat(5001) + ' $x$');
    assert.strictEqual(box.querySelectorAll('.math-inline').length, 1);
    assert.ok(box.textContent.startsWith('$a'));
  });

  await t.test('display math looks at 300 lines', () => {
    const inside = env.render('$$\n' + 'x^2\n'.repeat(298) + '$$');
    assert.ok(inside.querySelector('.math-block'));
    const beyond = env.render('$$\n' + 'x^2\n'.repeat(299) + '$$');
    assert.strictEqual(beyond.querySelector('.math-block'), null);
  });

  await t.test('display label is the first 200 characters of the source', () => {
    const source = 'x+' + 'a'.repeat(300);
    const box = env.render('$$' + source + '$$');
    assert.strictEqual(box.querySelector('.math-block').getAttribute('aria-label'), source.slice(0, 200));
  });

  await t.test('MathML output only', () => {
    const box = env.render('$x^2$');
    assert.ok(box.querySelector('math'));
    assert.strictEqual(box.querySelector('.katex-html'), null);
  });

  await t.test('without KaTeX every formula is inline code', () => {
    const bare = markdownEnv({ katex: false });
    try {
      assert.strictEqual(norm(bare.render('a $x^2$ b\n\n$$\nx^2\n$$')),
        '<p>a <code class=inline-code>$x^2$</code> b</p><code class=inline-code>$$\nx^2\n$$</code>');
    } finally { bare.close(); }
  });

  await t.test('a throwing math library falls back too', () => {
    const broken = markdownEnv({ katex: false, globals: { katex: { renderToString() { throw new Error('boom'); } } } });
    try {
      assert.strictEqual(norm(broken.render('$x^2$')), '<p><code class=inline-code>$x^2$</code></p>');
    } finally { broken.close(); }
  });
});

test('highlighting', async (t) => {
  const tokens = (code, lang) => {
    const out = env.lib.highlight(code, lang);
    const kids = out.nodeType === 3 ? [out] : Array.from(out.childNodes);
    return kids.map((k) => (k.nodeType === 3 ? k.data : '[' + k.className + ':' + k.textContent + ']')).join('');
  };
  const cases = [
    ['js keywords are case-sensitive', 'const x = 1; Const y', 'js', '[tok-k:const] x = [tok-n:1]; Const y'],
    ['the language is lower-cased', 'let a', 'JS', '[tok-k:let] a'],
    ['js comments and function names', 'foo(1) /* a\nb */ // c', 'javascript', '[tok-f:foo]([tok-n:1]) [tok-c:/* a\nb */] [tok-c:// c]'],
    ['unterminated block comment runs to the end', 'a /* b\nc', 'ts', 'a [tok-c:/* b\nc]'],
    ['keywords before function names', 'if(x) while (y)', 'js', '[tok-k:if](x) [tok-k:while] (y)'],
    ['unterminated string mid-line is no string', 'x = "abc\ny = 1', 'js', 'x = "abc\ny = [tok-n:1]'],
    ['unterminated string at the end is a string', 'x = "abc', 'js', 'x = [tok-s:"abc]'],
    ['escaped quotes', "a = 'it\\'s' + \"q\\\"\"", 'js', "a = [tok-s:'it\\'s'] + [tok-s:\"q\\\"\"]"],
    ['backtick strings span lines', 'x = `a\nb` + 1', 'js', 'x = [tok-s:`a\nb`] + [tok-n:1]'],
    ['numbers', '1.5e3 1_000 0.5. 3x x3 2e+5', 'js', '[tok-n:1.5e3] [tok-n:1_000] [tok-n:0.5]. 3x x3 [tok-n:2e+5]'],
    ['colour in js and css', 'a = #fff; b: #a1b2c3d4', 'css', 'a = [tok-n:#fff]; b: [tok-n:#a1b2c3d4]'],
    ['hash is a comment in python', 'x = #fff', 'py', 'x = [tok-c:#fff]'],
    ['python triple strings', '"""doc\n\'x\'"""\ndef f(): pass', 'python3', '[tok-s:"""doc\n\'x\'"""]\n[tok-k:def] [tok-f:f](): [tok-k:pass]'],
    ['sql keywords in any case', 'SELECT a From t where x -- c', 'sql', '[tok-k:SELECT] a [tok-k:From] t [tok-k:where] x [tok-c:-- c]'],
    ['sql aliases', 'select 1 /* c */', 'PostgreSQL', '[tok-k:select] [tok-n:1] [tok-c:/* c */]'],
    ['shell comments', 'echo "hi" # c', 'bash', '[tok-k:echo] [tok-s:"hi"] [tok-c:# c]'],
    ['yaml', 'on: yes # c', 'yml', '[tok-k:on]: [tok-k:yes] [tok-c:# c]'],
    ['json has no comments', '{"a": true} // x', 'jsonc', '{[tok-s:"a"]: [tok-k:true]} // x'],
    ['c++ and c# use the C-like grammar', 'int main() { return 0; }', 'c++', '[tok-k:int] [tok-f:main]() { [tok-k:return] [tok-n:0]; }'],
    ['c#', 'using System; // c', 'c#', '[tok-k:using] System; [tok-c:// c]'],
    ['go', 'func f() { go g() }', 'golang', '[tok-k:func] [tok-f:f]() { [tok-k:go] [tok-f:g]() }'],
    ['rust has no single-quoted strings', "let c = 'a';", 'rs', "[tok-k:let] c = 'a';"],
    ['php', '$x = array(1); // c', 'php', '$x = [tok-k:array]([tok-n:1]); [tok-c:// c]'],
    ['ruby', 'def x\n  puts "a" # c\nend', 'rb', '[tok-k:def] x\n  [tok-k:puts] [tok-s:"a"] [tok-c:# c]\n[tok-k:end]'],
    ['function names may use $', 'a$b(1) $(x)', 'js', '[tok-f:a$b]([tok-n:1]) $(x)'],
    ['markup', '<div class="a" data-x=\'b\'>t</div><!-- c', 'html', '<[tok-k:div][tok-n: class]=[tok-s:"a"][tok-n: data-x]=[tok-s:\'b\']>t</[tok-k:div]>[tok-c:<!-- c]'],
    ['markup quote must close on its line', '<a title="x\ny">', 'xml', '<[tok-k:a][tok-n: title]="x\ny">'],
    ['diff lines', '--- a/file\n+++ b/file\n@@ -1 +1 @@\n-old\n+new\n ctx', 'patch', '[tok-n:--- a/file]\n[tok-n:+++ b/file]\n[tok-k:@@ -1 +1 @@]\n[diff-del:-old]\n[diff-add:+new]\n ctx'],
    ['mermaid is plain', 'graph TD; a-->b', 'mermaid', 'graph TD; a-->b'],
    ['no language is plain', 'if (x) 1', '', 'if (x) 1'],
    ['null language is plain', 'if (x) 1', null, 'if (x) 1'],
    ['prototype names are no languages', 'if (x) 1', 'constructor', 'if (x) 1'],
  ];
  for (const [name, code, lang, want] of cases) {
    await t.test(name, () => assert.strictEqual(tokens(code, lang), want));
  }
  await t.test('grammar highlighting stops at 60,000 characters; markup does not', () => {
    const line = 'const a = 1;\n';
    const big = line.repeat(Math.ceil(60000 / line.length)).slice(0, 60000);
    assert.strictEqual(env.lib.highlight(big, 'js').nodeType, 3);
    assert.ok(env.lib.highlight(big.slice(0, 59999), 'js').childNodes.length > 1);
    const html = '<b class="x">y</b>'.repeat(Math.ceil(60000 / 18)).slice(0, 60000);
    assert.ok(env.lib.highlight(html, 'html').childNodes.length > 1);
  });
  await t.test('the highlighted text is the code unchanged', () => {
    const code = 'x = "a\\"b" /* c */ 1.5 `d`\n# e\n\'f\n<g h="i">';
    for (const lang of ['js', 'python', 'sql', 'html', 'diff', 'css', 'unknown']) {
      assert.strictEqual(env.lib.highlight(code, lang).textContent, code, lang);
    }
  });
});

test('code blocks', async (t) => {
  const fakeTimers = () => {
    const pending = [];
    return { pending, setTimeout: (fn) => { pending.push(fn); return pending.length; }, clearTimeout: () => {} };
  };
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  for (const [name, copy, want] of [
    ['copied', async () => true, 'Đã chép'],
    ['refused', async () => false, 'Không chép được'],
    ['failed', async () => { throw new Error('x'); }, 'Không chép được'],
    ['no bridge', null, 'Không chép được'],
  ]) {
    await t.test('copy button: ' + name, async () => {
      const timers = fakeTimers();
      const copied = [];
      const globals = { setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout };
      if (copy) globals.orvix = { copy: (text) => { copied.push(text); return copy(); } };
      const local = markdownEnv({ globals });
      try {
        const box = local.render('```py\nprint(1)\n```');
        const button = box.querySelector('button.copy-button');
        button.click();
        await settle();
        if (copy) assert.deepStrictEqual(copied, ['print(1)']);
        assert.strictEqual(button.textContent, want);
        assert.strictEqual(timers.pending.length, 1);
        timers.pending[0]();
        assert.strictEqual(button.textContent, 'Sao chép');
      } finally { local.close(); }
    });
  }

  await t.test('the copy icon comes from the icon module when it is loaded', () => {
    const local = markdownEnv({ globals: { OrvixLib: { icon: (name) => { const s = local.document.createElement('i'); s.className = 'icon-' + name; return s; } } } });
    try {
      const button = local.render('```\nx\n```').querySelector('button');
      assert.strictEqual(norm(button), '<i class=icon-copy></i>Sao chép');
    } finally { local.close(); }
  });

  await t.test('artifact pane hooks are read at render time', () => {
    const local = markdownEnv();
    try {
      const calls = [];
      local.lib.artifactPane = {
        isLarge: (lang, code) => { calls.push(['isLarge', lang, code]); return lang === 'html'; },
        card: (lang, code) => { const d = local.document.createElement('section'); d.textContent = lang + ':' + code; return d; },
        canPreview: (lang) => lang === 'md',
        previewButton: (lang) => { const b = local.document.createElement('button'); b.className = 'preview-button'; b.textContent = 'Xem trước'; return b; },
      };
      local.ctx.OrvixLib = local.lib;
      const box = local.render('```html\n<p>\n```\n\n```md\n# a\n```\n\n```js\nx\n```');
      assert.deepStrictEqual(calls, [['isLarge', 'html', '<p>'], ['isLarge', 'md', '# a'], ['isLarge', 'js', 'x']]);
      assert.strictEqual(norm(box),
        '<section>html:<p></section>' +
        '<div class=code-block><div class=code-block-head><span>md</span><button class=preview-button>Xem trước</button><button class=copy-button type=button>Sao chép</button></div><pre><code># a</code></pre></div>' +
        codeBlock('js', 'x'));
    } finally { local.close(); }
  });

  await t.test('info word is shown as written', () => {
    assert.strictEqual(env.render('```C++\nint x;\n```').querySelector('.code-block-head span').textContent, 'C++');
  });
});

test('incremental rendering', async (t) => {
  await t.test('first render replaces placeholder content; same text changes nothing', () => {
    const box = env.document.createElement('div');
    box.appendChild(env.document.createElement('span')).className = 'typing';
    env.render('# a\n\npara', box);
    assert.strictEqual(norm(box), '<h3>a</h3><p>para</p>');
    const before = Array.from(box.childNodes);
    const inner = Array.from(box.querySelectorAll('*'));
    env.render('# a\n\npara', box);
    assert.deepStrictEqual(Array.from(box.childNodes), before);
    assert.deepStrictEqual(Array.from(box.querySelectorAll('*')), inner);
  });

  await t.test('a paragraph becomes a table; earlier blocks stay', () => {
    const box = env.render('intro\n\na | b');
    const intro = box.firstChild;
    env.render('intro\n\na | b\n|---|---|', box);
    assert.strictEqual(box.firstChild, intro);
    assert.strictEqual(box.querySelectorAll('table').length, 1);
    assert.strictEqual(box.querySelectorAll('p').length, 1);
  });

  await t.test('an unclosed fence grows with each call', () => {
    const box = env.render('```js\nlet a');
    assert.strictEqual(box.querySelector('code').textContent, 'let a');
    env.render('```js\nlet a = 1\n', box);
    assert.strictEqual(box.querySelector('code').textContent, 'let a = 1\n');
    env.render('```js\nlet a = 1\n```\nafter', box);
    assert.strictEqual(norm(box).endsWith('<p>after</p>'), true);
  });

  await t.test('a list turns loose when the next item arrives', () => {
    const box = env.render('- a\n\n');
    env.render('- a\n\n- b', box);
    assert.strictEqual(exact(box), exact(env.render('- a\n\n- b')));
    assert.ok(box.querySelector('ul.loose'));
  });

  await t.test('empty text empties the container', () => {
    const box = env.render('# a');
    env.render('', box);
    assert.strictEqual(box.childNodes.length, 0);
    env.render('b', box);
    assert.strictEqual(norm(box), '<p>b</p>');
  });

  await t.test('null, undefined and other values', () => {
    assert.strictEqual(env.render(null).childNodes.length, 0);
    assert.strictEqual(env.render(undefined).childNodes.length, 0);
    assert.strictEqual(norm(env.render(42)), '<p>42</p>');
  });

  await t.test('each container keeps its own list', () => {
    const a = env.render('# x\n\ny');
    const b = env.render('# x\n\nz');
    assert.notStrictEqual(a.firstChild, b.firstChild);
    assert.strictEqual(norm(a), '<h3>x</h3><p>y</p>');
  });

  await t.test('a failure shows the whole text and the next call starts afresh', () => {
    const local = markdownEnv();
    try {
      const box = local.render('intro\n\n```js\nx\n```');
      let fail = true;
      local.lib.artifactPane = { isLarge: () => { if (fail) throw new Error('boom'); return false; } };
      local.ctx.OrvixLib = local.lib;
      local.render('intro\n\n```js\nxy\n```', box);
      assert.strictEqual(norm(box), '<p>intro\n\n```js\nxy\n```</p>');
      assert.strictEqual(box._blocks, undefined);
      fail = false;
      local.render('intro\n\n```js\nxy\n```', box);
      assert.strictEqual(exact(box), exact(local.render('intro\n\n```js\nxy\n```')));
    } finally { local.close(); }
  });

  await t.test('character by character equals a fresh render and keeps unchanged blocks', () => {
    const answer = [
      '## Tổng quan về C#',
      '',
      'Đây là **câu trả lời** dài với *nhấn mạnh*, `mã`, một [liên kết](https://example.com/a_(b)) và https://example.org/x.',
      'Dòng thứ hai có công thức $E = mc^2$ và $5 và $10.',
      '',
      '- mục một',
      '- mục hai',
      '  tiếp tục',
      '',
      '- mục sau dòng trống',
      '',
      '1. bước một',
      '2. bước hai',
      '   - con',
      '',
      '| Cột A | Cột B |',
      '|:--|--:|',
      '| 1 | 2 |',
      '',
      '> Trích dẫn',
      '> - trong trích dẫn',
      '',
      '```python',
      'def f(x):',
      '    return x ** 2  # bình phương',
      '```',
      '',
      '$$',
      '\\int_0^1 x\\,dx',
      '$$',
      '',
      '- [x] xong',
      '- [ ] chưa',
      '',
      '***',
      'Kết thúc ~~cũ~~ mới.',
    ].join('\n');
    const box = env.document.createElement('div');
    for (let i = 1; i <= answer.length; i++) {
      const text = answer.slice(0, i);
      const before = (box._blocks || []).map((b) => ({ raw: b.raw, kind: b.kind, loose: b.loose, nodes: b.nodes.slice() }));
      env.render(text, box);
      const fresh = env.render(text);
      assert.strictEqual(exact(box), exact(fresh), 'step ' + i);
      const after = box._blocks;
      for (let k = 0; k < before.length && k < after.length; k++) {
        const same = before[k].raw === after[k].raw && before[k].kind === after[k].kind && before[k].loose === after[k].loose;
        if (!same) break;
        assert.deepStrictEqual(after[k].nodes, before[k].nodes, 'step ' + i + ' block ' + k);
        for (const node of after[k].nodes) assert.strictEqual(node.parentNode, box);
      }
    }
  });

  // A text that extends the previous one is cut again only from the first
  // block that read a line the new text can change; these forms read ahead.
  await t.test('growing text: blocks that read ahead are cut again', async (t) => {
    const far = (k) => Array.from({ length: k }, (_, i) => 'dòng ' + i).join('\n');
    const cases = [
      ['formula closer arrives later', 'Mở\n\n$$\na^2\n' + far(5) + '\n$$\n\nsau'],
      ['formula closer arrives after blank lines', 'Mở\n\n$$\na^2\n\nb\n\n' + far(4) + '\n\n$$\n\nsau'],
      ['formula opener never closed', '$$ x\n' + far(8) + '\n\n# Tiêu đề\n\nđoạn'],
      ['blank lines then an item make the list loose', '- a\n- b\n\n\n\n- c\n\ntext'],
      ['list then indented text after blanks', '1. a\n\n\n   tiếp\n2. b'],
      ['a line becomes a table header', 'đoạn | một\n|---|---|\n| 1 | 2 |\n\nkết'],
      ['quote then a separator line', '> a | b\n|--|--|\n\n> c'],
      ['fence closes late', 'x\n\n```js\nlet a = 1;\n\n\n# không phải tiêu đề\n```\nsau'],
      ['CRLF split between its two characters', 'một\r\nhai\r\n\r\n- a\r\n- b\r\n\r\n## h\r\nba'],
      ['heading and rule lines right at the end', 'a\n\n## h\n---\n***\n# i'],
    ];
    for (const [name, answer] of cases) {
      await t.test(name, () => {
        for (const step of [1, 2, 3, 7]) {
          const box = env.document.createElement('div');
          for (let i = step; i < answer.length + step; i += step) {
            const text = answer.slice(0, i);
            env.render(text, box);
            assert.strictEqual(exact(box), exact(env.render(text)), 'step ' + step + ' at ' + i);
          }
        }
      });
    }
  });

  // Shown over several calls, as the chat view does when a long text comes
  // in at once: each call builds what `more` allows and the next goes on.
  await t.test('a bounded render shows leading blocks and goes on where it stopped', () => {
    const long = Array.from({ length: 12 }, (_, i) => '## Phần ' + i + '\n\nĐoạn $x^' + i + '$.\n\n- a\n- b\n\n```js\nf(' + i + ')\n```').join('\n\n');
    const allowing = (n) => { let left = n; return () => --left > 0; };
    for (const perCall of [1, 2, 5]) {
      const box = env.document.createElement('div');
      const fresh = exact(env.render(long));
      let calls = 0;
      while (!env.lib.renderMarkdown(box, long, allowing(perCall))) {
        calls++;
        assert.ok(fresh.startsWith(exact(box)) && exact(box).length < fresh.length, perCall + ' per call, call ' + calls);
        assert.ok(calls < 100);
      }
      assert.strictEqual(exact(box), fresh);
      assert.strictEqual(calls, Math.ceil(box._blocks.length / perCall) - 1);
      assert.strictEqual(env.lib.renderMarkdown(box, long), true);
      assert.strictEqual(exact(box), fresh);
    }
    // The text grows while earlier calls still lag behind: each call shows
    // leading blocks of the text it was given, the last call all of it.
    const box = env.document.createElement('div');
    for (let i = 7; i < long.length; i += 23) {
      env.lib.renderMarkdown(box, long.slice(0, i), allowing(1));
      assert.ok(exact(env.render(long.slice(0, i))).startsWith(exact(box)), 'at ' + i);
    }
    while (!env.lib.renderMarkdown(box, long, allowing(3)));
    assert.strictEqual(exact(box), exact(env.render(long)));
  });

  await t.test('an extended text keeps the records of settled blocks; another text starts afresh', () => {
    const box = env.document.createElement('div');
    const long = Array.from({ length: 50 }, (_, i) => '## Phần ' + i + '\n\nĐoạn ' + i + '.\n').join('\n');
    env.render(long, box);
    const first = box._blocks[0];
    const nodes = box._blocks.map((b) => b.nodes[0]);
    env.render(long + '\nthêm', box);
    assert.strictEqual(box._blocks[0], first);
    assert.deepStrictEqual(box._blocks.slice(0, nodes.length).map((b) => b.nodes[0]), nodes);
    assert.strictEqual(exact(box), exact(env.render(long + '\nthêm')));
    // Shorter or different text: cut in full, equal nodes still reused.
    const changed = 'khác\n\n' + long;
    env.render(changed, box);
    assert.strictEqual(exact(box), exact(env.render(changed)));
    env.render(long.slice(0, 100), box);
    assert.strictEqual(exact(box), exact(env.render(long.slice(0, 100))));
  });
});
