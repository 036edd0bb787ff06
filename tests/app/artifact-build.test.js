'use strict';
// The document builders, run from the real vendor bundles, their files read
// back by independent readers (openpyxl, python-docx, the slides' XML).
const test = require('node:test');
const assert = require('node:assert');
const { builders, readBack, part, cleanup } = require('./support/office.js');

const { build: B, libs } = builders();
const plain = (v) => JSON.parse(JSON.stringify(v));
const bytes = (args) => B.buildBytes(libs, args);
const text = (u8) => Buffer.from(u8).toString('utf8');
test.after(cleanup);

// Every character XML refuses, and a lone surrogate of each half.
const HOSTILE = 'a\u0000b\u0001c\u0008d\u000Be\u000Cf\u001Fg\uFFFEh\uFFFFi\uD800j\uDFFFk';
const HOSTILE_CLEAN = 'abcdefghijk';

test('extOf and safeName', () => {
  const ext = [['.DOCX', 'docx'], [undefined, 'txt'], ['', 'txt'], [null, 'txt'], ['PPTX', 'pptx'], ['.md', 'md'], ['..md', '.md'], ['tar.gz', 'tar.gz'], [5, '5']];
  for (const [format, want] of ext) assert.strictEqual(B.extOf(format), want, String(format));
  const names = [
    ['Báo cáo Q1.docx', 'docx', 'Báo cáo Q1.docx'],
    ['report.final', 'md', 'report.md'],
    ['Kế hoạch 2024.1', 'md', 'Kế hoạch 2024.md'],
    ['CON', 'txt', 'tai-lieu-CON.txt'],
    ['com1.txt', 'txt', 'tai-lieu-com1.txt'],
    ['com10', 'txt', 'com10.txt'],
    ['', 'txt', 'tai-lieu.txt'],
    [undefined, 'md', 'tai-lieu.md'],
    ['a/b:c', 'md', 'a_b_c.md'],
    ['x\\y*z?"<>|\t\n', 'txt', 'x_y_z_______.txt'],
    ['  ..tên..  ', 'txt', 'tên.txt'],
    ['...', 'txt', 'tai-lieu.txt'],
    ['a.verylongext', 'md', 'a.verylongext.md'],
    ['x'.repeat(150), 'md', 'x'.repeat(100) + '.md'],
    ['x'.repeat(99) + ' y', 'md', 'x'.repeat(99) + '.md'],
    ['x'.repeat(99) + '😀', 'md', 'x'.repeat(99) + '.md'],
    ['lone\uD800half', 'txt', 'lone_half.txt'],
  ];
  for (const [name, e, want] of names) assert.strictEqual(B.safeName(name, e), want, String(name));
});

test('the file tool: key, English description and schema', () => {
  const T = plain(B.FILE_TOOL);
  assert.deepStrictEqual([T.key, T.name, T.serverName, T.builtin, T.run], ['create_file', 'create_file', 'Orvix', true, undefined]);
  assert.strictEqual(T.description, 'Create a real downloadable file for the user (shown as a download card in the chat). Use it whenever the user asks for a document, presentation, spreadsheet or any file — do not paste the file content in the chat instead. Formats: "pptx" (give "slides"), "xlsx" (give "sheets"), "docx" (give "content" in Markdown: headings, paragraphs, lists, tables, code), or any text format such as md, txt, csv, json, html, py (give "content" as the raw file text). Write the file in the language the user is using. After the tool succeeds, reply with one or two short sentences; the user can already download the file.');
  const S = T.inputSchema;
  assert.strictEqual(S.type, 'object');
  assert.deepStrictEqual(S.required, ['filename', 'format']);
  assert.deepStrictEqual(Object.keys(S.properties), ['filename', 'format', 'content', 'slides', 'sheets']);
  assert.deepStrictEqual(S.properties.format, { type: 'string', description: 'File extension without dot: pptx, docx, xlsx, md, txt, csv, json, html, ...' });
  const slide = S.properties.slides.items;
  assert.deepStrictEqual([slide.type, slide.required, Object.keys(slide.properties)], ['object', ['title'], ['title', 'bullets', 'text', 'table', 'notes']]);
  assert.deepStrictEqual(slide.properties.table, { type: 'array', items: { type: 'array', items: { type: 'string' } }, description: 'Rows; first row is the header.' });
  const sheet = S.properties.sheets.items;
  assert.deepStrictEqual([sheet.type, sheet.required, Object.keys(sheet.properties)], ['object', ['rows'], ['name', 'rows']]);
  assert.deepStrictEqual(sheet.properties.rows, { type: 'array', items: { type: 'array', items: {} }, description: 'Rows of cells; first row is the header. Numbers stay numbers; a string starting with "=" is a formula.' });
});

test('markdown blocks for Word', () => {
  const r = (t, f = {}) => Object.assign({ text: t, bold: false, italic: false, code: false }, f);
  const cases = [
    ['empty text', '', []],
    ['heading levels and a closing run after whitespace', '## Tiêu đề ##\n###### six\n####### seven', [
      { type: 'heading', level: 2, runs: [r('Tiêu đề')] },
      { type: 'heading', level: 6, runs: [r('six')] },
      { type: 'paragraph', runs: [r('####### seven')] }]],
    ['"C#" keeps its hash; an indented hash is a paragraph', '# Học C#\n  # x', [
      { type: 'heading', level: 1, runs: [r('Học C#')] }, { type: 'paragraph', runs: [r('# x')] }]],
    ['paragraph lines joined by spaces; blank line ends it', ' a \nb\n\nc', [
      { type: 'paragraph', runs: [r('a b')] }, { type: 'paragraph', runs: [r('c')] }]],
    ['rules', '---\n * * * \n___', [{ type: 'rule' }, { type: 'rule' }, { type: 'rule' }]],
    ['lists: numbers as written, depth by two spaces, tab as two', '3. ba\n1) một\n- a\n  * b\n\t\t+ c\n          - d', [
      { type: 'item', ordered: true, number: 3, label: '3', depth: 0, runs: [r('ba')] },
      { type: 'item', ordered: true, number: 1, label: '1', depth: 0, runs: [r('một')] },
      { type: 'item', ordered: false, number: 0, label: '', depth: 0, runs: [r('a')] },
      { type: 'item', ordered: false, number: 0, label: '', depth: 1, runs: [r('b')] },
      { type: 'item', ordered: false, number: 0, label: '', depth: 2, runs: [r('c')] },
      { type: 'item', ordered: false, number: 0, label: '', depth: 3, runs: [r('d')] }]],
    ['leading zeros drop out of the number', '007. x', [
      { type: 'item', ordered: true, number: 7, label: '7', depth: 0, runs: [r('x')] }]],
    ['code: info ignored, closed by any backtick line, tildes open nothing', 'p\n```js\n**x**\n  ```end\n~~~\ny', [
      { type: 'paragraph', runs: [r('p')] }, { type: 'code', text: '**x**' }, { type: 'paragraph', runs: [r('~~~ y')] }]],
    ['unclosed code runs to the end', '```\na\n\nb', [{ type: 'code', text: 'a\n\nb' }]],
    ['table: separator dropped, pipes trimmed, no escapes', '| a | b |\n|:--|--:|\n| 1 | *2* |\nx \\| y\n\nz', [
      { type: 'table', rows: [[[r('a')], [r('b')]], [[r('1')], [r('2', { italic: true })]], [[r('x \\')], [r('y')]]] },
      { type: 'paragraph', runs: [r('z')] }]],
    ['runs: bold, italic, code, link label', '**đậm** *nghiêng* __b__ _i_ `mã` [nhãn](https://x/(y)) z', [{ type: 'paragraph', runs: [
      r('đậm', { bold: true }), r(' '), r('nghiêng', { italic: true }), r(' '), r('b', { bold: true }), r(' '),
      r('i', { italic: true }), r(' '), r('mã', { code: true }), r(' '), r('nhãn'), r(') z')] }]],
    ['no word-boundary rules: snake_case_name', 'snake_case_name', [{ type: 'paragraph', runs: [
      r('snake'), r('case', { italic: true }), r('name')] }]],
    ['unclosed forms stay plain', '**a `c [d](e', [{ type: 'paragraph', runs: [r('**a `c [d](e')] }]],
    ['no nesting: the first single mark closes', '**a *b', [{ type: 'paragraph', runs: [r('*a ', { italic: true }), r('b')] }]],
    ['empty forms are no forms', '`` [](x) __', [{ type: 'paragraph', runs: [r('`` [](x) __')] }]],
    ['carriage returns', '# a\r\nb\rc', [{ type: 'heading', level: 1, runs: [r('a')] }, { type: 'paragraph', runs: [r('b c')] }]],
  ];
  for (const [name, md, want] of cases) assert.deepStrictEqual(plain(B.blocks(md)), want, name);
});

test('input errors, before any library is needed', async () => {
  const NEED_CONTENT = 'Thiếu "content" (chuỗi, không rỗng).';
  const cases = [
    [{ format: 'md', content: '   \n\t' }, NEED_CONTENT],
    [{ format: 'docx', content: ' ' }, NEED_CONTENT],
    [{ format: 'txt' }, NEED_CONTENT],
    [{ format: 'txt', content: 5 }, NEED_CONTENT],
    [{ format: 'pptx', content: 'x' }, 'Thiếu "slides": mảng các { title, bullets?, text?, table?, notes? }.'],
    [{ format: 'pptx', slides: [] }, 'Thiếu "slides": mảng các { title, bullets?, text?, table?, notes? }.'],
    [{ format: 'xlsx', sheets: {} }, 'Thiếu "sheets": mảng các { name, rows } với rows là mảng các hàng.'],
    [{ format: 'docx', content: 'x'.repeat(4000001) }, 'Nội dung quá dài.'],
    // Past the elements a Word body may hold (rows padded to the widest),
    // and a table row too heavy to build at once.
    [{ format: 'docx', content: '|a|b|c|d|e|f|g|h|i|j|\n|--|--|\n' + '|\n'.repeat(50000) }, 'Nội dung quá dài.'],
    [{ format: 'docx', content: '|a'.repeat(2500) + '\n|--|\n' }, 'Một hàng của bảng quá dài.'],
  ];
  for (const [args, message] of cases) {
    await assert.rejects(B.buildBytes({}, args), (err) => err.message === message, JSON.stringify(args).slice(0, 60));
  }
  await assert.rejects(bytes({ format: 'pptx', slides: [null] }), { name: 'TypeError' });
  await assert.rejects(bytes({ format: 'xlsx', sheets: [{ rows: [] }, null] }), { name: 'TypeError' });
});

test('text formats are the UTF-8 bytes of the content, unchanged', async () => {
  const content = 'Xin chào\r\n\u0001<b>&</b>\n';
  for (const format of ['md', 'txt', 'html', 'csv', 'mmd']) {
    assert.strictEqual(text(await bytes({ format, content })), content, format);
  }
  assert.strictEqual((await bytes({ format: 'txt', content: 'x'.repeat(4000000) })).length, 4000000);
});

test('Excel: cells, formulas and their safety', async () => {
  const UNSAFE = [
    '=WEBSERVICE("http://x.example/a")', '=hyperlink("http://x.example","y")', "=cmd|'/C calc'!A0", '=A1|B1',
    '=IMPORTXML("http://x.example","//a")', '=importdata("http://x.example")', '=RTD("srv",,"topic")',
    '=IMAGE("http://x.example/a.png")', '=_xlfn.IMAGE("http://x.example/a.png")', '=FILTERXML(A1,"//a")',
    '=CALL("lib","f","J")', '=REGISTER.ID("lib","f")', '=EXEC("calc")', '=SHELL("calc")', '=DDE("cmd","x","y")',
    '=[Book1.xlsx]Sheet1!A1', '=SUM([1]Sheet1!A1:A3)', "='C:\\docs\\[Book.xlsx]Sheet1'!A1",
    "='http://x.example/[b.xlsx]S'!A1", "='\\\\server\\share\\[b.xlsx]S'!B2",
    '=INDIRECT("[Book.xlsx]Sheet1!A1")', '=indirect(A1)', '=SUM(INDIRECT ("A"&B1))', '=_xlfn.INDIRECT(A1)',
    '=INFO("directory")', '=info ("osversion")', '=CELL("filename")', '=Cell("filename",A1)', '=_xlfn.CELL("filename")',
    '="a""b"&CELL("filename")', "='Bảng'!A1&INFO(\"directory\")",
  ];
  const SAFE = ['=SUM(A1:A3)', '=CELLS_TOTAL*2', '=ISINFO+1', '=Sheet2!A1*2', "='Bảng 2'!B2", '=IF(A1>0,"có!","không")', '=A1/2', '=Sheet1!A1:Sheet1!B2',
    '=SUM(Info!B2:B3)', '=VLOOKUP(A1,Cell!A:B,2,FALSE)', '=COUNTIF(A:A,"info")', '="Cell "&A1', '="CELL(""x"")"', "=SUM('INFO(2)'!A1)"];
  const rows = [
    ['Tên', 'Giá trị', 'Ghi chú'],
    ['Tổng', '=SUM(B3:B4)', '='],
    [1, 2.5, true],
    [null, { a: [1, 'ý'] }, [1, 2]],
    ['Bảng <&> "x"', HOSTILE, '=' + HOSTILE],
    'one cell',
    ...UNSAFE.map((f) => ['unsafe', f]),
    ...SAFE.map((f) => ['safe', f]),
  ];
  const book = readBack(await bytes({ format: 'xlsx', sheets: [{ name: 'Số liệu', rows }] }), 'xlsx');
  const got = book.sheets[0].rows;
  assert.deepStrictEqual(got.slice(0, 6), [
    ['Tên', 'Giá trị', 'Ghi chú'],
    ['Tổng', '=SUM(B3:B4)', '='],
    [1, 2.5, true],
    [null, '{"a":[1,"ý"]}', '[1,2]'],
    ['Bảng <&> "x"', HOSTILE_CLEAN, '=' + HOSTILE_CLEAN],
    ['one cell', null, null],
  ]);
  // openpyxl reads a formula as its text with "="; a text cell that starts
  // with "=" reads the same way, so the cell's type tells them apart.
  const types = JSON.parse(part(await bytes({ format: 'xlsx', sheets: [{ rows: [...UNSAFE, ...SAFE].map((f) => [f]) }] }), 'xlsx', 'xl/worksheets/sheet1.xml')
    .match(/<c [^>]*>.*?<\/c>/g).map((c) => JSON.stringify(c.includes('<f>') ? 'formula' : 'text')).join(',').replace(/^/, '[').replace(/$/, ']'));
  assert.deepStrictEqual(types, [...UNSAFE.map(() => 'text'), ...SAFE.map(() => 'formula')]);
  assert.deepStrictEqual(got.slice(6).map((r) => r[1]), [...UNSAFE, ...SAFE]);
});

test('Excel: sheet names, caps, widths, header and frozen row', async () => {
  const sheets = [
    { name: 'Data', rows: [['a', null, 'x'.repeat(100)], ['=SUM(A1:A3)'], []] },
    { name: 'data', rows: [[1]] },
    { name: 'History', rows: [['h']] },
    { name: "'Q1'", rows: [] },
    { name: 'a/b?c*d[e]f:g\\h', rows: 'not a list' },
    { rows: [] },
    { name: 'x'.repeat(40), rows: [] },
    { name: 'x'.repeat(40), rows: [] },
    { name: 'x'.repeat(40), rows: [] },
    { name: 'Trang 11', rows: [] },
    { name: '', rows: [] },
    ...Array.from({ length: 25 }, (_, i) => ({ name: 's' + i, rows: [] })),
  ];
  const book = readBack(await bytes({ format: 'xlsx', sheets }), 'xlsx');
  assert.strictEqual(book.sheets.length, 30);
  assert.deepStrictEqual(book.sheets.slice(0, 12).map((s) => s.name), [
    'Data', 'data 2', 'History 3', 'Q1', 'a b c d e f g h', 'Trang 6', 'x'.repeat(31),
    'x'.repeat(27) + ' 8', 'x'.repeat(27) + ' 9', 'Trang 11', 'Trang 11 11', 's0']);
  const first = book.sheets[0];
  assert.deepStrictEqual(first.widths, { A: 12, B: 8, C: 60 });
  assert.strictEqual(first.freeze, 'A2');
  assert.deepStrictEqual(first.head, [{ bold: true, fill: 'FFEDEAE0' }, { bold: true, fill: 'FFEDEAE0' }, { bold: true, fill: 'FFEDEAE0' }]);
  assert.deepStrictEqual(book.sheets[3], { name: 'Q1', rows: [], freeze: null, head: [], widths: {} });

  // The row and cell caps on two sheets: one sheet 200 cells wide and 50,000
  // rows long reads back as ten million cells.
  const wide = Array.from({ length: 250 }, (_, i) => i);
  const many = Array.from({ length: 50001 }, (_, i) => [i]);
  const [broad, big] = readBack(await bytes({ format: 'xlsx', sheets: [{ name: 'Rộng', rows: [wide] }, { name: 'Lớn', rows: many }] }), 'xlsx').sheets;
  assert.deepStrictEqual(broad.rows, [wide.slice(0, 200)]);
  assert.strictEqual(big.rows.length, 50000);
  assert.strictEqual(big.rows[49999][0], 49999);
});

test('Word: structure, styles and text read back by python-docx', async () => {
  const md = [
    '# Báo cáo quý',
    '## Tiêu đề',
    'Đoạn **đậm**, *nghiêng*, `mã` và snake_case_name, [liên kết](https://x.example).',
    'dòng hai <w:t>&amp;</w:t>',
    '',
    '- một',
    '  - hai',
    '3. ba',
    '4) bốn',
    '',
    '| Cột A | Cột B |',
    '|---|---|',
    '| 1 | **2** |',
    '| 3 |',
    '',
    '```python',
    'print("xin chào")',
    '',
    '```',
    '---',
    HOSTILE,
  ].join('\n');
  const doc = readBack(await bytes({ format: 'docx', content: md }), 'docx').body;
  const paras = doc.filter((b) => b.type === 'p');
  const byText = (t) => paras.find((p) => p.text === t);
  assert.strictEqual(byText('Báo cáo quý').style, 'Heading 1');
  assert.strictEqual(byText('Tiêu đề').style, 'Heading 2');
  const body = byText('Đoạn đậm, nghiêng, mã và snakecasename, liên kết. dòng hai <w:t>&amp;</w:t>');
  assert.ok(body, 'paragraph lines joined by a space, forms unwrapped');
  const run = (t) => body.runs.find((r) => r.text === t);
  assert.deepStrictEqual([run('đậm').bold, run('nghiêng').italic, run('mã').font, run('case').italic], [true, true, 'Consolas', true]);
  assert.ok(byText('3. ba') && byText('4. bốn'), 'ordered items keep their numbers');
  assert.deepStrictEqual([byText('một').style, byText('hai').style], ['List Paragraph', 'List Paragraph']);
  const table = doc.find((b) => b.type === 'table');
  assert.deepStrictEqual(table.rows, [['Cột A', 'Cột B'], ['1', '2'], ['3', '']]);
  assert.deepStrictEqual(table.bold[0], [true, true]);
  const code = byText('print("xin chào")');
  assert.strictEqual(code.runs[0].font, 'Consolas');
  assert.ok(byText(HOSTILE_CLEAN), 'characters XML refuses are removed');

  const empty = readBack(await bytes({ format: 'docx', content: '\n ```x' }), 'docx').body;
  assert.deepStrictEqual(empty.map((b) => b.text), ['', '']);
  const docXml = part(await bytes({ format: 'docx', content: '```\nx\n```\n---\n## h' }), 'docx', 'word/document.xml');
  assert.match(docXml, /<w:shd w:fill="F0EEE6" w:val="clear"\/>/);
  assert.match(docXml, /<w:bottom w:val="single" w:color="BBBBBB" w:sz="6" w:space="1"\/>/);
  assert.match(docXml, /<w:spacing w:after="120" w:before="240"\/>/);
});

test('Word: a body built in pieces is the body built whole', async () => {
  const md = [
    '# Tiêu đề **đậm** và `mã` ' + '*nghiêng* '.repeat(6),
    'Đoạn ' + '**đậm** thường *nghiêng* `mã` '.repeat(8),
    '',
    '- ý ' + '**a** b '.repeat(5),
    '12. bước ' + '*c* d '.repeat(5),
    '',
    '| Cột A | Cột B | Cột C |',
    '|---|---|---|',
    ...Array.from({ length: 9 }, (_, i) => '| ' + i + ' | **hai** | *ba* `bốn` |'),
    '',
    '```',
    ...Array.from({ length: 7 }, (_, i) => 'dòng ' + i),
    '```',
    '---',
    'cuối',
  ].join('\n');
  const docXml = async (piece) => part(await B.docx(libs.docx, md, piece), 'docx', 'word/document.xml');
  const whole = await docXml(Infinity);
  assert.match(whole, /<w:tblHeader\/>/);
  for (const piece of [1, 3, 10]) assert.strictEqual(await docXml(piece), whole, 'pieces of ' + piece);
  assert.strictEqual(readBack(await B.docx(libs.docx, md, 3), 'docx').body.find((b) => b.type === 'table').rows.length, 10);
});

test('PowerPoint: title slide, body sizes, tables, notes, caps', async () => {
  const bullets = (n, len = 3) => Array.from({ length: n }, (_, i) => String(i + 1).padStart(len, '·'));
  const slides = [
    { title: 'Kế hoạch 2025 <&>', text: 'Phụ đề', notes: 'Lời dẫn ' + HOSTILE },
    { title: 'Mười lăm ý', bullets: bullets(15) },
    { title: 'Bảng và ý', bullets: ['không thấy'], table: [['Cột', 'Giá trị'], ['a'], 'dòng', ['1', '2', '3']] },
    { title: 'Cấp độ', bullets: ['- một', '  * hai', '\t\t• ba', '        bốn', ''] },
    { title: 'Chữ', text: 'x'.repeat(451) },
    { title: 'T'.repeat(61), bullets: bullets(7) },
    { title: HOSTILE },
  ];
  const pres = await bytes({ format: 'pptx', slides });
  const read = readBack(pres, 'pptx').slides;
  assert.strictEqual(read.length, 7);
  assert.deepStrictEqual(read[0].shapes, [['Kế hoạch 2025 <&>'], ['Phụ đề']]);
  assert.deepStrictEqual(read[0].notes.filter((t) => t.startsWith('Lời dẫn')), ['Lời dẫn ' + HOSTILE_CLEAN]);
  assert.deepStrictEqual(read[1].shapes[1], bullets(14));
  assert.deepStrictEqual(read[2].shapes[1], ['Cột', 'Giá trị', '', 'a', '', '', 'dòng', '', '', '1', '2', '3']);
  assert.deepStrictEqual(read[3].shapes[1], ['một', 'hai', 'ba', 'bốn']);
  assert.deepStrictEqual(read[6].shapes[0], [HOSTILE_CLEAN]);

  const xml = (n) => part(pres, 'pptx', 'ppt/slides/slide' + n + '.xml');
  const sizes = (s) => [...new Set([...s.matchAll(/ sz="(\d+)"/g)].map((m) => Number(m[1]) / 100))];
  const first = xml(1);
  assert.match(first, /<a:srgbClr val="262624"\/>/, 'ink background');
  assert.deepStrictEqual(sizes(first), [44, 22]);
  assert.deepStrictEqual(sizes(xml(2)), [32, 14]);
  assert.deepStrictEqual(sizes(xml(3)), [32, 14]);
  assert.doesNotMatch(xml(3), /không thấy/);
  assert.match(xml(3), /<a:solidFill><a:srgbClr val="FFFFFF"\/><\/a:solidFill>/);
  const levels = xml(4);
  assert.deepStrictEqual([...levels.matchAll(/<a:pPr[^>]*lvl="(\d)"/g)].map((m) => m[1]), ['1', '2', '3']);
  assert.deepStrictEqual(sizes(xml(5)), [32, 18], 'text: the body size plus 2');
  assert.deepStrictEqual(sizes(xml(6)), [26, 16]);
  assert.match(xml(2), /<a:normAutofit\/>/, 'shrunk to fit');

  // A first slide with bullets is an ordinary slide; 201 entries give 200.
  const many = Array.from({ length: 201 }, (_, i) => ({ title: 'Trang ' + (i + 1), bullets: ['ý'] }));
  const deck = readBack(await bytes({ format: 'pptx', slides: many }), 'pptx').slides;
  assert.strictEqual(deck.length, 200);
  assert.deepStrictEqual(deck[0].shapes, [['Trang 1'], ['ý']]);
  assert.doesNotMatch(part(await bytes({ format: 'pptx', slides: many.slice(0, 1) }), 'pptx', 'ppt/slides/slide1.xml'), /val="262624"\/><\/a:solidFill><\/p:bgPr>/);
});
