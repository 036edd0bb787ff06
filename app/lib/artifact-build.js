// Document builders: the bytes of a Word, Excel, PowerPoint or text file
// from the arguments of the model's file tool, and the cleaned file name.
// Pure: the three libraries are handed in by the caller (the bridge loads
// each on first use); every failure is an error whose message goes back to
// the model. Also the file tool's definition that the answer loop offers.
(function () {
  'use strict';

  const MAX_TEXT = 4000000;
  const MAX_SLIDES = 200;
  const MAX_BULLETS = 14;
  const MAX_TABLE_ROWS = 30;
  const MAX_TABLE_CELLS = 10;
  const MAX_SHEETS = 30;
  const MAX_ROWS = 50000;
  const MAX_CELLS = 200;
  const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;

  const NEED_SLIDES = 'Thiếu "slides": mảng các { title, bullets?, text?, table?, notes? }.';
  const NEED_SHEETS = 'Thiếu "sheets": mảng các { name, rows } với rows là mảng các hàng.';
  const NEED_CONTENT = 'Thiếu "content" (chuỗi, không rỗng).';
  const TOO_LONG = 'Nội dung quá dài.';

  const INK = '262624';
  const CLAY = 'C6613F';
  const PAPER = 'FAF9F5';
  const FONT = 'Calibri';
  const MONO = 'Consolas';

  const deepFreeze = (value) => {
    if (value && typeof value === 'object') Object.values(value).forEach(deepFreeze);
    return Object.freeze(value);
  };
  const FILE_TOOL = deepFreeze({
    key: 'create_file',
    name: 'create_file',
    serverName: 'Orvix',
    builtin: true,
    description: 'Create a real downloadable file for the user (shown as a download card in the chat). Use it whenever the user asks for a document, presentation, spreadsheet or any file — do not paste the file content in the chat instead. Formats: "pptx" (give "slides"), "xlsx" (give "sheets"), "docx" (give "content" in Markdown: headings, paragraphs, lists, tables, code), or any text format such as md, txt, csv, json, html, py (give "content" as the raw file text). Write the file in the language the user is using. After the tool succeeds, reply with one or two short sentences; the user can already download the file.',
    inputSchema: {
      type: 'object',
      properties: {
        filename: { type: 'string', description: 'File name, with or without extension.' },
        format: { type: 'string', description: 'File extension without dot: pptx, docx, xlsx, md, txt, csv, json, html, ...' },
        content: { type: 'string', description: 'Body for docx (Markdown) and text formats (raw text).' },
        slides: {
          type: 'array',
          description: 'For pptx. The first slide with only title/text becomes the title slide.',
          items: {
            type: 'object',
            properties: {
              title: { type: 'string' },
              bullets: { type: 'array', items: { type: 'string' }, description: 'Up to ~8 short bullets. Indent a bullet with two spaces for a sub-point.' },
              text: { type: 'string', description: 'Paragraph or subtitle when there are no bullets.' },
              table: { type: 'array', items: { type: 'array', items: { type: 'string' } }, description: 'Rows; first row is the header.' },
              notes: { type: 'string', description: 'Speaker notes.' },
            },
            required: ['title'],
          },
        },
        sheets: {
          type: 'array',
          description: 'For xlsx.',
          items: {
            type: 'object',
            properties: {
              name: { type: 'string' },
              rows: { type: 'array', items: { type: 'array', items: {} }, description: 'Rows of cells; first row is the header. Numbers stay numbers; a string starting with "=" is a formula.' },
            },
            required: ['rows'],
          },
        },
      },
      required: ['filename', 'format'],
    },
  });

  // ---- helpers ---------------------------------------------------------------

  // Characters XML cannot hold: C0 controls but tab, line feed and carriage
  // return; lone surrogates; U+FFFE and U+FFFF. A document part holding one
  // is broken for every reader, so they go before anything is built.
  const XML_INVALID = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
  function xmlSafe(text) {
    return text.replace(XML_INVALID, '');
  }
  // A field as text: missing and null give the empty text.
  function textOf(value) {
    return value == null ? '' : xmlSafe(String(value));
  }
  // The first n code units, never half a surrogate pair.
  function cut(text, n) {
    if (text.length <= n) return text;
    const last = text.charCodeAt(n - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
  }
  const listOf = (value) => (Array.isArray(value) ? value : []);
  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new Uint8Array(data);
  }

  // ---- names -----------------------------------------------------------------

  function extOf(format) {
    const text = format == null ? '' : String(format);
    if (text === '') return 'txt';
    const lower = text.toLowerCase();
    return lower[0] === '.' ? lower.slice(1) : lower;
  }

  // Drops leading and trailing runs of dots and whitespace.
  function trimName(text) {
    const edge = (c) => c === '.' || /\s/.test(c);
    let a = 0;
    let b = text.length;
    while (a < b && edge(text[a])) a++;
    while (b > a && edge(text[b - 1])) b--;
    return text.slice(a, b);
  }

  function safeName(filename, ext) {
    let base = filename == null ? '' : String(filename);
    // Lone surrogates cannot travel to the native side as text either.
    base = base.replace(/[\\/:*?"<>|\u0000-\u001F]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '_');
    base = base.replace(/\.[A-Za-z0-9]{1,8}$/, '');
    // Trimmed again after the cut, so the native side's own cleaning keeps
    // the name as it is.
    base = trimName(cut(trimName(base), 100));
    if (base === '') base = 'tai-lieu';
    else if (RESERVED.test(base)) base = 'tai-lieu-' + base;
    return base + '.' + ext;
  }

  // ---- markdown for Word -----------------------------------------------------

  // Earliest next position of a needle, remembered so that forward-moving
  // searches cost one pass over the text in all.
  function needleFinder(text, needle) {
    let from = -1;
    let found = -2;
    return (start) => {
      if (found !== -2 && start >= from && (found < 0 || start <= found)) return found;
      from = start;
      found = text.indexOf(needle, start);
      return found;
    };
  }

  // Bold, italic, code and link forms; no nesting, no word-boundary rules.
  function runs(text) {
    const out = [];
    const find = {};
    const next = (needle, start) => (find[needle] || (find[needle] = needleFinder(text, needle)))(start);
    let plain = 0;
    const push = (end, run) => {
      if (end > plain) out.push({ text: text.slice(plain, end), bold: false, italic: false, code: false });
      out.push(run);
    };
    let i = 0;
    while (i < text.length) {
      const ch = text[i];
      if (ch === '*' || ch === '_') {
        if (text[i + 1] === ch) {
          const pair = ch + ch;
          const j = next(pair, i + 3);
          if (j >= 0) {
            push(i, { text: text.slice(i + 2, j), bold: true, italic: false, code: false });
            i = plain = j + 2;
            continue;
          }
        }
        const j = next(ch, i + 2);
        if (j >= 0) {
          push(i, { text: text.slice(i + 1, j), bold: false, italic: true, code: false });
          i = plain = j + 1;
          continue;
        }
      } else if (ch === '`') {
        const j = next('`', i + 1);
        if (j > i + 1) {
          push(i, { text: text.slice(i + 1, j), bold: false, italic: false, code: true });
          i = plain = j + 1;
          continue;
        }
      } else if (ch === '[') {
        const j = next(']', i + 1);
        if (j > i + 1 && text[j + 1] === '(') {
          const k = next(')', j + 2);
          if (k >= 0) {
            push(i, { text: text.slice(i + 1, j), bold: false, italic: false, code: false });
            i = plain = k + 1;
            continue;
          }
        }
      }
      i++;
    }
    if (plain < text.length || out.length === 0) {
      out.push({ text: text.slice(plain), bold: false, italic: false, code: false });
    }
    return out;
  }

  const BLANK = /^\s*$/;
  const FENCE = /^\s*```/;
  const HEADING = /^(#{1,6})\s+(.*)$/;
  const RULE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
  const ITEM = /^(\s*)([-*+]|(\d+)[.)])\s+(.*)$/;
  const SEPARATOR_CELL = /^:?-{2,}:?$/;

  function isSeparator(line) {
    let t = line.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|')) t = t.slice(0, -1);
    return t.split('|').every((c) => SEPARATOR_CELL.test(c.trim()));
  }
  function cells(line) {
    let t = line.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|')) t = t.slice(0, -1);
    return t.split('|').map((c) => runs(c.trim()));
  }
  function headingText(raw) {
    const content = raw.trim();
    let k = content.length;
    while (k > 0 && content[k - 1] === '#') k--;
    if (k < content.length && (k === 0 || /\s/.test(content[k - 1]))) return content.slice(0, k).trim();
    return content.trim();
  }
  function widthOf(space) {
    let n = 0;
    for (const c of space) n += c === '\t' ? 2 : 1;
    return n;
  }

  // Hands each block to `visit` in order, so that a caller need not hold
  // them all.
  function eachBlock(markdown, visit) {
    const lines = String(markdown == null ? '' : markdown).replace(/\r\n?/g, '\n').split('\n');
    let para = [];
    const endPara = () => {
      if (para.length) visit({ type: 'paragraph', runs: runs(para.join(' ')) });
      para = [];
    };
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (FENCE.test(line)) {
        endPara();
        let end = i + 1;
        while (end < lines.length && !FENCE.test(lines[end])) end++;
        visit({ type: 'code', text: lines.slice(i + 1, end).join('\n') });
        i = end;
        continue;
      }
      if (BLANK.test(line)) { endPara(); continue; }
      let m = HEADING.exec(line);
      if (m) {
        endPara();
        visit({ type: 'heading', level: m[1].length, runs: runs(headingText(m[2])) });
        continue;
      }
      if (RULE.test(line)) { endPara(); visit({ type: 'rule' }); continue; }
      if (line.indexOf('|') >= 0 && i + 1 < lines.length && isSeparator(lines[i + 1])) {
        endPara();
        const rows = [cells(line)];
        let end = i + 2;
        while (end < lines.length && !BLANK.test(lines[end]) && lines[end].indexOf('|') >= 0) rows.push(cells(lines[end++]));
        visit({ type: 'table', rows });
        i = end - 1;
        continue;
      }
      m = ITEM.exec(line);
      if (m) {
        endPara();
        const ordered = m[3] !== undefined;
        visit({
          type: 'item',
          ordered,
          number: ordered ? Number(m[3]) : 0,
          label: ordered ? m[3].replace(/^0+(?=\d)/, '') : '',
          depth: Math.min(3, Math.floor(widthOf(m[1]) / 2)),
          runs: runs(m[4]),
        });
        continue;
      }
      para.push(line.trim());
    }
    endPara();
  }
  function blocks(markdown) {
    const out = [];
    eachBlock(markdown, (b) => out.push(b));
    return out;
  }

  // ---- Word ------------------------------------------------------------------

  // How many elements (paragraphs, table cells, runs) of a Word body are
  // built and written at a time. The library holds a document three times
  // over while writing it (its element tree, the tree's XML form, the XML in
  // pieces), some kilobytes an element: a whole long text took gigabytes.
  // Written a piece at a time, only the XML text grows with the document.
  const PIECE = 1000;
  // Elements in all, and in one table row, which cannot be cut. Each element
  // is about a hundred bytes of XML, held twice while the package is
  // zipped: the cap keeps that near a hundred megabytes (4 M characters of
  // ordinary markdown stay under it; as many short list items or table
  // cells do not).
  const MAX_ELEMENTS = 600000;
  const MAX_ROW = 5000;
  const ROW_TOO_LONG = 'Một hàng của bảng quá dài.';

  function lineCount(text) {
    let n = 1;
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
    return n;
  }

  const widthOfTable = (b) => b.rows.reduce((n, r) => Math.max(n, r.length), 0);
  // A row's elements: its cells, padded to the table's width, and their runs.
  const rowWeight = (width) => (row) => row.reduce((n, c) => n + c.length, width + 1);

  async function docx(lib, markdown, piece = PIECE) {
    const text = xmlSafe(markdown);
    // A first reading weighs the text and keeps nothing, so that a refused
    // text costs no building; the second builds.
    let total = 0;
    eachBlock(text, (b) => {
      if (b.type === 'table') {
        const weigh = rowWeight(widthOfTable(b));
        for (const row of b.rows) {
          const w = weigh(row);
          if (w > MAX_ROW) throw new Error(ROW_TOO_LONG);
          total += w;
        }
      } else {
        total += b.runs ? 1 + b.runs.length : b.type === 'code' ? 2 * lineCount(b.text) + 1 : 1;
      }
    });
    if (total > MAX_ELEMENTS) throw new Error(TOO_LONG);

    const d = lib;
    // Only the flags that are on: every property given becomes an element
    // of every run, and a long document holds hundreds of thousands of runs.
    const textRun = (r, bold) => {
      const options = { text: r.text };
      if (r.bold || bold) options.bold = true;
      if (r.italic) options.italics = true;
      if (r.code) options.font = MONO;
      return new d.TextRun(options);
    };
    const runsOf = (list, bold) => list.map((r) => textRun(r, bold));
    const HEADINGS = [d.HeadingLevel.HEADING_1, d.HeadingLevel.HEADING_2, d.HeadingLevel.HEADING_3,
      d.HeadingLevel.HEADING_4, d.HeadingLevel.HEADING_5, d.HeadingLevel.HEADING_6];
    const styles = { default: { document: { run: { font: FONT, size: 22 } } } };
    const documentOf = (children) => new d.Document({ styles, sections: [{ children }] });

    // The body XML of some elements, as the library writes it in a document
    // of their own (with the compiler its Packer runs, which its typings keep
    // private); the first such document gives the text around the body.
    let head = null;
    let tail = null;
    const bodyXml = (children) => {
      const xml = d.Packer.compiler.compile(documentOf(children)).get('word/document.xml');
      const start = xml.indexOf('<w:body>') + 8;
      const end = xml.lastIndexOf('<w:sectPr');
      if (head === null) {
        head = xml.slice(0, start);
        tail = xml.slice(end);
      }
      return xml.slice(start, end);
    };
    const encoder = new TextEncoder();
    const parts = [];
    let pending = [];
    let weight = 0;
    const flush = () => {
      if (pending.length) parts.push(encoder.encode(bodyXml(pending)));
      pending = [];
      weight = 0;
    };
    const add = (element, w) => {
      pending.push(element);
      weight += w;
      if (weight >= piece) flush();
    };
    // A paragraph with more runs, or a table with more rows, than a piece
    // holds: the same element built over each slice of them, and the
    // slices' XML joined into one element again. `open` finds where a
    // slice's children start, past the element's own properties.
    const addCut = (items, weightOf, make, close, open) => {
      const slices = [];
      let from = 0;
      let w = 0;
      let all = 1;
      for (let i = 0; i < items.length; i++) {
        const one = weightOf(items[i]);
        w += one;
        all += one;
        if (w >= piece || i === items.length - 1) {
          slices.push([from, i + 1]);
          from = i + 1;
          w = 0;
        }
      }
      if (slices.length < 2) {
        add(make(items, 0), all);
        return;
      }
      flush();
      slices.forEach(([a, b], k) => {
        const xml = bodyXml([make(items.slice(a, b), a)]);
        const start = k === 0 ? 0 : open(xml);
        const end = k === slices.length - 1 ? xml.length : xml.lastIndexOf(close);
        parts.push(encoder.encode(xml.slice(start, end)));
      });
    };
    const runsStart = (xml) => {
      const p = xml.indexOf('</w:pPr>');
      return p >= 0 ? p + 8 : xml.indexOf('>') + 1;
    };
    const addParagraph = (options, runs) => addCut(runs, () => 1,
      (slice) => new d.Paragraph(Object.assign({}, options, { children: runsOf(slice) })), '</w:p>', runsStart);

    let textWidth;
    eachBlock(text, (b) => {
      if (b.type === 'heading') {
        addParagraph({ heading: HEADINGS[b.level - 1], spacing: { before: 240, after: 120 } }, b.runs);
      } else if (b.type === 'paragraph') {
        addParagraph({ spacing: { after: 120 } }, b.runs);
      } else if (b.type === 'item' && b.ordered) {
        addParagraph({ indent: { left: 360 + 360 * b.depth, hanging: 260 }, spacing: { after: 60 } },
          [{ text: b.label + '. ' }].concat(b.runs));
      } else if (b.type === 'item') {
        addParagraph({ bullet: { level: b.depth }, spacing: { after: 60 } }, b.runs);
      } else if (b.type === 'code') {
        for (const line of b.text.split('\n')) {
          add(new d.Paragraph({
            shading: { type: d.ShadingType.CLEAR, fill: 'F0EEE6' },
            children: [new d.TextRun({ text: line, font: MONO, size: 20 })],
          }), 2);
        }
        add(new d.Paragraph({}), 1);
      } else if (b.type === 'rule') {
        add(new d.Paragraph({ border: { bottom: { style: d.BorderStyle.SINGLE, size: 6, color: 'BBBBBB', space: 1 } } }), 1);
      } else if (b.type === 'table') {
        const width = widthOfTable(b);
        const margins = { top: 60, bottom: 60, left: 100, right: 100 };
        const table = (rows, first) => {
          const t = new d.Table({
            width: { size: 100, type: d.WidthType.PERCENTAGE },
            rows: rows.map((row, i) => new d.TableRow({
              tableHeader: first + i === 0,
              children: Array.from({ length: width }, (_, c) => new d.TableCell({
                margins,
                shading: first + i === 0 ? { type: d.ShadingType.CLEAR, fill: 'EDEAE0' } : undefined,
                children: [new d.Paragraph({ children: runsOf(row[c] || [{ text: '' }], first + i === 0) })],
              })),
            })),
          });
          // The library looks up each table's text width by scanning the
          // body from that table to its end, which makes many tables
          // quadratic. All of ours sit in the one section: the first answer
          // serves all.
          const resolve = t.resolveAvailableWidth;
          if (typeof resolve === 'function') {
            t.resolveAvailableWidth = function (context) {
              if (textWidth === undefined) textWidth = resolve.call(this, context);
              return textWidth;
            };
          }
          return t;
        };
        addCut(b.rows, rowWeight(width), table, '</w:tbl>', (xml) => xml.indexOf('<w:tr'));
        add(new d.Paragraph({}), 1);
      }
    });
    if (!parts.length && !pending.length) add(new d.Paragraph({}), 1);
    flush();

    // The document's own part is the pieces joined; the rest of the package
    // is the library's, from a document with an empty body.
    parts.unshift(encoder.encode(head));
    parts.push(encoder.encode(tail));
    const body = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      body.set(p, at);
      at += p.length;
    }
    // Not kept while the package is zipped.
    parts.length = 0;
    const overrides = [{ path: 'word/document.xml', data: body }];
    return bytesOf(await d.Packer.toArrayBuffer(documentOf([]), undefined, overrides));
  }

  // ---- PowerPoint ------------------------------------------------------------

  // Fields are read leniently; a null entry fails the build.
  function slideOf(entry) {
    const e = entry === undefined ? {} : entry;
    const bullets = listOf(e.bullets).map(textOf).filter((b) => b !== '').slice(0, MAX_BULLETS);
    const table = listOf(e.table).slice(0, MAX_TABLE_ROWS)
      .map((row) => (Array.isArray(row) ? row : [row]).slice(0, MAX_TABLE_CELLS).map(textOf));
    return {
      title: textOf(e.title),
      bullets,
      table,
      text: textOf(e.text),
      notes: textOf(e.notes),
    };
  }
  function bulletOf(raw) {
    let width = 0;
    let i = 0;
    for (; i < raw.length && (raw[i] === ' ' || raw[i] === '\t'); i++) width += raw[i] === '\t' ? 2 : 1;
    const text = raw.trim().replace(/^[-*•]\s*/, '');
    return { text, level: Math.min(3, Math.floor(width / 2)) };
  }

  async function pptx(PptxGenJS, slides) {
    const pres = new PptxGenJS();
    pres.layout = 'LAYOUT_WIDE';
    const entries = listOf(slides).slice(0, MAX_SLIDES);
    entries.forEach((entry, index) => {
      const s = slideOf(entry);
      const slide = pres.addSlide();
      if (index === 0 && !s.bullets.length && !s.table.length) {
        slide.background = { color: INK };
        slide.addShape(pres.ShapeType.rect, { x: 0.8, y: 3.05, w: 1.1, h: 0.07, fill: { color: CLAY }, line: { color: CLAY } });
        slide.addText(s.title, { x: 0.8, y: 1.3, w: 11.7, h: 1.6, fontFace: FONT, fontSize: 44, bold: true, color: PAPER, valign: 'bottom' });
        slide.addText(s.text, { x: 0.8, y: 3.3, w: 11.7, h: 1.6, fontFace: FONT, fontSize: 22, color: 'D8D4C8', valign: 'top' });
      } else {
        slide.background = { color: PAPER };
        slide.addShape(pres.ShapeType.rect, { x: 0, y: 0, w: 0.22, h: 7.5, fill: { color: CLAY }, line: { color: CLAY } });
        slide.addText(s.title, {
          x: 0.8, y: 0.45, w: 11.9, h: 1.0, fontFace: FONT, fontSize: s.title.length > 60 ? 26 : 32,
          bold: true, color: INK, valign: 'middle', fit: 'shrink',
        });
        const weight = s.bullets.reduce((n, b) => n + b.length, 0) + s.text.length;
        const size = s.bullets.length > 9 || weight > 700 ? 14 : s.bullets.length > 6 || weight > 450 ? 16 : 20;
        const box = { x: 0.8, y: 1.65, w: 11.9, h: 5.2 };
        if (s.table.length) {
          // Rows are padded to the widest, so every row fills the grid.
          const width = s.table.reduce((n, r) => Math.max(n, r.length), 0);
          const rows = s.table.map((row, r) => Array.from({ length: width }, (_, c) => ({
            text: row[c] || '',
            options: r === 0 ? { bold: true, color: 'FFFFFF', fill: { color: INK } } : {},
          })));
          slide.addTable(rows, {
            x: box.x, y: box.y, w: box.w, fontFace: FONT, fontSize: 14, color: INK,
            border: { type: 'solid', pt: 0.75, color: 'D8D4C8' }, valign: 'middle',
          });
        } else if (s.bullets.length) {
          const paragraphs = s.bullets.map((raw) => {
            const b = bulletOf(raw);
            return { text: b.text, options: { bullet: { indent: 22 }, indentLevel: b.level, breakLine: true, paraSpaceAfter: 8 } };
          });
          slide.addText(paragraphs, Object.assign({ fontFace: FONT, fontSize: size, color: INK, valign: 'top', fit: 'shrink' }, box));
        } else if (s.text) {
          slide.addText(s.text, Object.assign({ fontFace: FONT, fontSize: size + 2, color: INK, valign: 'top', fit: 'shrink' }, box));
        }
      }
      if (s.notes) slide.addNotes(s.notes);
    });
    return bytesOf(await pres.write({ outputType: 'uint8array' }));
  }

  // ---- Excel -----------------------------------------------------------------

  // Formulas that reach the network, run commands, build a reference when
  // the sheet is opened (INDIRECT can name another workbook) or read the
  // user's folder into it (INFO, CELL) stay text: a sheet's content may come
  // from an untrusted document.
  const UNSAFE_FORMULA = /\b(?:WEBSERVICE|HYPERLINK|FILTERXML|CALL|REGISTER|EXEC|SHELL|DDE|RTD|IMAGE)\b|\bIMPORT|\|/i;
  // These three are ordinary words too (a sheet named "Info", the text
  // "cell"): only a call of them counts.
  const UNSAFE_CALL = /(?<![\w.])(?:_xlfn\.)?(?:INDIRECT|INFO|CELL)\s*\(/i;
  // The formula without its quoted parts: strings ("a ""b""") and quoted
  // sheet names ('Bảng (2)'), each doubling its own quote.
  function unquoted(formula) {
    let out = '';
    for (let i = 0; i < formula.length; i++) {
      const quote = formula[i];
      if (quote !== '"' && quote !== "'") {
        out += quote;
        continue;
      }
      for (i++; i < formula.length; i++) {
        if (formula[i] !== quote) continue;
        if (formula[i + 1] !== quote) break;
        i++;
      }
      out += ' ';
    }
    return out;
  }
  // A reference into another workbook: "[Book.xlsx]Sheet!A1", "[1]Sheet!A1",
  // or a quoted sheet part holding a path or address ('C:\x\[b.xlsx]S'!A1).
  function externalReference(formula) {
    for (let bang = formula.indexOf('!'); bang >= 0; bang = formula.indexOf('!', bang + 1)) {
      let start = bang;
      if (formula[bang - 1] === "'") {
        // Sheet names never hold these, so a quoted part that does is a path.
        start = Math.max(0, formula.lastIndexOf("'", bang - 2));
        if (/[[\]\\/:]/.test(formula.slice(start + 1, bang - 1))) return true;
      } else {
        while (start > 0 && !/[\s=+\-*/^&<>,;(){}!"':]/.test(formula[start - 1])) start--;
        if (/[[\]]/.test(formula.slice(start, bang))) return true;
      }
    }
    return false;
  }
  function unsafeFormula(text) {
    return UNSAFE_FORMULA.test(text) || UNSAFE_CALL.test(unquoted(text)) || externalReference(text);
  }

  // A cell's value and the text its column width is measured by.
  function cellOf(value) {
    if (value == null) return { value: null, text: '' };
    if (typeof value === 'string') {
      const text = xmlSafe(value);
      if (text.length > 1 && text[0] === '=' && !unsafeFormula(text)) {
        const formula = text.slice(1);
        return { value: { formula }, text: formula };
      }
      return { value: text, text };
    }
    if (typeof value === 'number') {
      return Number.isFinite(value) ? { value, text: String(value) } : { value: String(value), text: String(value) };
    }
    if (typeof value === 'boolean') return { value, text: String(value) };
    const text = xmlSafe(typeof value === 'object' ? JSON.stringify(value) : String(value));
    return { value: text, text };
  }

  function sheetName(raw, index, used) {
    const fallback = 'Trang ' + index;
    let name = raw == null || raw === '' ? fallback : textOf(raw);
    name = cut(name.replace(/[\\/?*[\]:]/g, ' ').trim(), 31);
    // Names the spreadsheet programs refuse: a leading or trailing
    // apostrophe, and "History".
    name = name.replace(/^'+|'+$/g, '').trim();
    if (name === '') name = fallback;
    if (name.toLowerCase() === 'history') name += ' ' + index;
    if (used.has(name.toLowerCase())) {
      const base = cut(name, 27);
      let n = used.size + 1;
      do name = base + ' ' + n++; while (used.has(name.toLowerCase()));
    }
    used.add(name.toLowerCase());
    return name;
  }

  async function xlsx(ExcelJS, sheets) {
    const wb = new ExcelJS.Workbook();
    wb.calcProperties.fullCalcOnLoad = true;
    const used = new Set();
    listOf(sheets).slice(0, MAX_SHEETS).forEach((entry, i) => {
      const e = entry === undefined ? {} : entry;
      const ws = wb.addWorksheet(sheetName(e.name, i + 1, used));
      const rows = listOf(e.rows).slice(0, MAX_ROWS);
      const widths = [];
      let headLength = 0;
      rows.forEach((raw, r) => {
        const list = (Array.isArray(raw) ? raw : [raw]).slice(0, MAX_CELLS);
        const values = new Array(list.length);
        for (let c = 0; c < list.length; c++) {
          const cell = cellOf(list[c]);
          values[c] = cell.value;
          if (widths.length <= c) widths.push(0);
          if (cell.text.length > widths[c]) widths[c] = cell.text.length;
        }
        if (r === 0) headLength = values.length;
        ws.addRow(values);
      });
      widths.forEach((w, c) => { ws.getColumn(c + 1).width = Math.min(60, Math.max(8, w + 2)); });
      if (rows.length) {
        const head = ws.getRow(1);
        for (let c = 1; c <= headLength; c++) {
          const cell = head.getCell(c);
          cell.font = { bold: true };
          cell.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFEDEAE0' } };
        }
        ws.views = [{ state: 'frozen', ySplit: 1 }];
      }
    });
    return bytesOf(await wb.xlsx.writeBuffer());
  }

  // ---- entry point -----------------------------------------------------------

  async function buildBytes(libs, args) {
    const a = args || {};
    const L = libs || {};
    const ext = extOf(a.format);
    if (ext === 'pptx') {
      if (!Array.isArray(a.slides) || !a.slides.length) throw new Error(NEED_SLIDES);
      return pptx(L.PptxGenJS, a.slides);
    }
    if (ext === 'xlsx') {
      if (!Array.isArray(a.sheets) || !a.sheets.length) throw new Error(NEED_SHEETS);
      return xlsx(L.ExcelJS, a.sheets);
    }
    if (typeof a.content !== 'string' || !/\S/.test(a.content)) throw new Error(NEED_CONTENT);
    if (a.content.length > MAX_TEXT) throw new Error(TOO_LONG);
    if (ext === 'docx') return docx(L.docx, a.content);
    return new TextEncoder().encode(a.content);
  }

  self.OrvixLib = self.OrvixLib || {};
  self.OrvixLib.artifactBuild = {
    MAX_TEXT,
    FILE_TOOL,
    extOf,
    safeName,
    blocks,
    pptx,
    docx,
    xlsx,
    buildBytes,
  };
})();
