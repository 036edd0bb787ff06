'use strict';
// Which fenced blocks are artifacts, when they are large, their titles and
// which ones are versions of one another.
const test = require('node:test');
const assert = require('node:assert');
const { loadScripts } = require('./support/load.js');

const A = loadScripts(['lib/markdown.js', 'lib/artifact-preview.js']).OrvixLib.artifactPreview;
const plain = (v) => JSON.parse(JSON.stringify(v));
const fence = (lang, body) => '```' + lang + '\n' + body + '\n```';

test('kinds and labels', () => {
  const cases = [
    ['html', 'html'], ['HTML', 'html'], ['Svg', 'svg'], ['mermaid', 'mermaid'], ['markdown', 'markdown'],
    ['md', 'markdown'], ['MD', 'markdown'], ['htm', undefined], ['xml', undefined], ['', undefined],
    [undefined, undefined], ['js', undefined], ['constructor', undefined], ['__proto__', undefined],
  ];
  for (const [lang, kind] of cases) assert.strictEqual(A.kindOf(lang), kind, String(lang));
  assert.deepStrictEqual(['html', 'svg', 'mermaid', 'markdown', undefined].map(A.labelOf), ['HTML', 'SVG', 'Mermaid', 'Markdown', '']);
  assert.strictEqual(A.keyOf('html', 'Báo Cáo'), 'html\nbáo cáo');
  assert.strictEqual(A.LARGE_LINES, 20);
  assert.strictEqual(A.LARGE_CHARS, 1000);
});

test('large: 20 lines or 1,000 characters, only for artifact kinds', () => {
  const linesOf = (n, width = 1) => Array.from({ length: n }, () => 'x'.repeat(width)).join('\n');
  const nineteen = linesOf(18, 50) + '\n' + 'x'.repeat(81); // 19 lines, 999 characters
  assert.strictEqual(nineteen.split('\n').length, 19);
  assert.strictEqual(nineteen.length, 999);
  const cases = [
    ['html', nineteen, false],
    ['html', linesOf(20), true],
    ['html', 'x'.repeat(1000), true],
    ['html', 'x'.repeat(999), false],
    ['md', linesOf(20), true],
    ['js', linesOf(50), false],
    ['', 'x'.repeat(5000), false],
  ];
  for (const [lang, code, large] of cases) assert.strictEqual(A.isLarge(lang, code), large, lang + ' ' + code.length);
});

test('titles', () => {
  const h2 = '<title></title><h2 class="t">Doanh <b>thu</b></h2>';
  const cases = [
    ['html title element, any case, attributes', 'html', '<TITLE lang="vi">  Báo\n cáo </TITLE><h1>Khác</h1>', 'Báo cáo'],
    ['empty title falls to the heading, tags cleaned', 'html', h2, 'Doanh thu'],
    ['a title over 200 characters is no title', 'html', '<title>' + 'a'.repeat(201) + '</title>', ''],
    ['a title of exactly 200 characters is one', 'html', '<title>' + 'a'.repeat(200) + '</title>', 'a'.repeat(120)],
    ['cleaned title cut to 120', 'html', '<h1>' + 'b'.repeat(150) + '</h1>', 'b'.repeat(120)],
    ['heading closed by another level', 'html', '<h3>Mục <i>một</i></h1>', 'Mục một'],
    ['heading not closed within 300 characters', 'html', '<h1>' + 'c'.repeat(301) + '</h1>', ''],
    ['a later heading that closes in time', 'html', '<h1>' + 'c'.repeat(301) + '</h1><h2>Sau</h2>', 'Sau'],
    ['no heading pattern for svg', 'svg', '<svg><h1>x</h1></svg>', ''],
    ['svg title', 'svg', '<svg><title>Biểu đồ</title></svg>', 'Biểu đồ'],
    ['"<titles>" is another element', 'html', '<titles>x</titles>', ''],
    ['markdown heading with closing run', 'markdown', 'text\n# Kế hoạch #', 'Kế hoạch'],
    ['"C#" keeps its hash', 'markdown', '## Học C#', 'Học C#'],
    ['heading inside a fence of the document', 'markdown', '```\n## Trong khối\n```', 'Trong khối'],
    ['four spaces are no heading; headings without text are passed', 'markdown', '    # no\n#\n## \n### Ba', 'Ba'],
    ['a first heading that is only its closing run gives no title', 'markdown', '# #\n## Sau', ''],
    ['only the last run closes a heading', 'markdown', 'Lời\n## ### #\n# Sau', '###'],
    ['mermaid has no title', 'mermaid', '%% title\ngraph TD', ''],
  ];
  for (const [name, kind, code, title] of cases) assert.strictEqual(A.titleOf(kind, code), title, name);
});

test('a title is never cut inside a surrogate pair', () => {
  const title = A.titleOf('html', '<title>' + 'a'.repeat(119) + '😀z</title>');
  assert.strictEqual(title, 'a'.repeat(119));
});

test('blocks of one text', () => {
  const text = [
    'Lời mở',
    '```HTML',
    '<title>Báo cáo</title>',
    '```',
    '- mục',
    '   ~~~~md',
    '# Kế hoạch',
    '~~~',
    '~~~~',
    '```js',
    '```html',
    '<p>not an artifact</p>',
    '```',
    '> ```svg',
    '> <svg/>',
    '> ```',
    '```mermaid',
    'graph TD',
  ].join('\r\n');
  assert.deepStrictEqual(plain(A.blocksOf(text)), [
    { kind: 'html', lang: 'HTML', code: '<title>Báo cáo</title>', title: 'Báo cáo', key: 'html\nbáo cáo' },
    { kind: 'markdown', lang: 'md', code: '# Kế hoạch\n~~~', title: 'Kế hoạch', key: 'markdown\nkế hoạch' },
    { kind: 'mermaid', lang: 'mermaid', code: 'graph TD', title: '', key: 'mermaid\n' },
  ]);
  assert.strictEqual(A.blocksOf('').length, 0);
  assert.strictEqual(A.blocksOf(null).length, 0);
});

test('occurrences: assistant answers only, failed answers left out, versions by kind and title', () => {
  const messages = [
    { role: 'user', content: fence('html', '<title>Báo cáo</title>') },
    { role: 'assistant', content: fence('html', '<title>Báo cáo</title>v1') + '\n' + fence('mermaid', 'graph A') },
    { role: 'assistant', content: fence('html', '<title>x</title>'), error: 'Lỗi mạng' },
    null,
    { role: 'assistant', content: fence('html', '<title>báo cáo</title>v2') },
    { role: 'assistant', content: fence('mermaid', 'graph B') + '\n' + fence('html', 'untitled') },
    { role: 'assistant' },
  ];
  const items = A.occurrencesOf(messages);
  assert.deepStrictEqual(plain(items.map((o) => [o.messageIndex, o.kind, o.title])), [
    [1, 'html', 'Báo cáo'], [1, 'mermaid', ''], [4, 'html', 'báo cáo'], [5, 'mermaid', ''], [5, 'html', ''],
  ]);
  assert.deepStrictEqual(plain(A.versionsOf(items, items[2]).map((o) => o.code)), ['<title>Báo cáo</title>v1', '<title>báo cáo</title>v2']);
  assert.deepStrictEqual(plain(A.versionsOf(items, items[1]).map((o) => o.code)), ['graph A', 'graph B']);
  assert.deepStrictEqual(plain(A.versionsOf(items, items[4]).map((o) => o.code)), ['untitled']);
  // A changed message text is read again.
  messages[5].content = 'no fences';
  assert.strictEqual(A.occurrencesOf(messages).length, 3);
  assert.strictEqual(A.occurrencesOf(undefined).length, 0);
});

// Each of these takes minutes when scanned quadratically, milliseconds here.
test('hostile texts are read in linear time', { timeout: 60000 }, () => {
  const n = 200000;
  const hostile = [
    ['html', '<title '.repeat(n), ''],
    ['html', '<title>a<b>'.repeat(n) + '</title>', ''],
    ['html', '<h2>'.repeat(n) + '</h2>', ''],
    ['html', '<h1 '.repeat(n), ''],
    ['html', '<h1>' + '<'.repeat(n), ''],
    ['markdown', '# ' + '<a'.repeat(n), '<a'.repeat(60)],
    ['markdown', '```\n'.repeat(n), ''],
  ];
  for (const [kind, code, title] of hostile) {
    assert.strictEqual(A.titleOf(kind, code), title, kind);
    assert.strictEqual(A.blocksOf('```' + kind + '\n' + code).length, 1, kind);
  }
});
