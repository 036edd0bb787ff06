// Artifacts: fenced blocks of an answer that hold a whole document the side
// pane can show on its own (HTML, SVG, Mermaid, markdown). Decides which
// blocks are artifacts, which are large enough to stand as a card, their
// titles and which ones are versions of one another. Pure: reads texts and
// message lists, builds nothing.
(function () {
  'use strict';

  const KINDS = Object.freeze({ html: 'html', svg: 'svg', mermaid: 'mermaid', markdown: 'markdown', md: 'markdown' });
  const LABEL = Object.freeze({ html: 'HTML', svg: 'SVG', mermaid: 'Mermaid', markdown: 'Markdown' });
  const LARGE_LINES = 20;
  const LARGE_CHARS = 1000;
  const TITLE_MAX = 120;
  const TITLE_TAG_MAX = 200;
  const HEADING_MAX = 300;

  const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  function kindOf(lang) {
    const key = String(lang == null ? '' : lang).toLowerCase();
    return has(KINDS, key) ? KINDS[key] : undefined;
  }
  function labelOf(kind) {
    return kind && has(LABEL, kind) ? LABEL[kind] : '';
  }
  function keyOf(kind, title) {
    return String(kind) + '\n' + String(title == null ? '' : title).toLowerCase();
  }

  function lineCount(code) {
    let n = 1;
    for (let i = code.indexOf('\n'); i >= 0; i = code.indexOf('\n', i + 1)) n++;
    return n;
  }
  function isLarge(lang, code) {
    if (!kindOf(lang)) return false;
    const text = String(code == null ? '' : code);
    return text.length >= LARGE_CHARS || lineCount(text) >= LARGE_LINES;
  }

  // ---- titles ----------------------------------------------------------------

  // Whitespace as the markdown renderer counts it.
  function isSpace(c) {
    if (c === 32 || (c >= 9 && c <= 13)) return true;
    if (c < 128 || Number.isNaN(c)) return false;
    return /\s/.test(String.fromCharCode(c));
  }
  // Cuts at most n code units without splitting a surrogate pair.
  function cut(text, n) {
    if (text.length <= n) return text;
    const last = text.charCodeAt(n - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
  }
  // Drops every tag ("<" to the next ">"), folds whitespace. Linear: once no
  // ">" is left, the rest stays as it is.
  function clean(text) {
    let out = '';
    let i = 0;
    for (let lt = text.indexOf('<'); lt >= 0; lt = text.indexOf('<', i)) {
      const gt = text.indexOf('>', lt + 1);
      if (gt < 0) break;
      out += text.slice(i, lt);
      i = gt + 1;
    }
    out += text.slice(i);
    return out.replace(/\s+/g, ' ').trim();
  }

  // Next position of a pattern at or after a start, remembered so that
  // forward-moving searches cost one pass over the text.
  function finder(text, pattern) {
    const re = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : pattern.flags + 'g');
    let from = -1;
    let found = null;
    return (start) => {
      if (found !== null && start >= from && (found.index < 0 || start <= found.index)) return found;
      re.lastIndex = start;
      const m = re.exec(text);
      from = start;
      found = m ? { index: m.index, end: m.index + m[0].length } : { index: -1, end: -1 };
      return found;
    };
  }

  // Content of the first <title> holding 1 to 200 characters without "<".
  function titleElement(code) {
    const open = finder(code, /<title(?=[\s/>])/i);
    const gt = finder(code, />/);
    const lt = finder(code, /</);
    for (let at = open(0); at.index >= 0; at = open(at.end)) {
      const g = gt(at.end);
      if (g.index < 0) return '';
      const start = g.index + 1;
      const l = lt(start);
      if (l.index < 0) return '';
      const len = l.index - start;
      if (len >= 1 && len <= TITLE_TAG_MAX && /^<\/title\s*>/i.test(code.slice(l.index, l.index + 40))) {
        return code.slice(start, l.index);
      }
    }
    return '';
  }

  // Content of the first h1 to h3 closed (by any of the three) within 300
  // characters of its opening tag.
  function headingElement(code) {
    const open = finder(code, /<h[1-3](?=[\s/>])/i);
    const gt = finder(code, />/);
    const close = finder(code, /<\/h[1-3]\s*>/i);
    for (let at = open(0); at.index >= 0; at = open(at.end)) {
      const g = gt(at.end);
      if (g.index < 0) return '';
      const start = g.index + 1;
      const c = close(start);
      if (c.index < 0) return '';
      const len = c.index - start;
      if (len >= 1 && len <= HEADING_MAX) return code.slice(start, c.index);
    }
    return '';
  }

  // First markdown heading line with text, anywhere in the code. Its closing
  // "#" run goes only after whitespace, as in the renderer ("C#" stays).
  function markdownHeading(code) {
    const lines = code.replace(/\r\n?/g, '\n').split('\n');
    for (const line of lines) {
      let s = 0;
      while (s < line.length && s <= 3 && isSpace(line.charCodeAt(s))) s++;
      if (s > 3) continue;
      let e = s;
      while (line[e] === '#') e++;
      const level = e - s;
      if (level < 1 || level > 6 || e >= line.length || !isSpace(line.charCodeAt(e))) continue;
      let content = line.slice(e).trim();
      let k = content.length;
      while (k > 0 && content[k - 1] === '#') k--;
      if (k < content.length && (k === 0 || isSpace(content.charCodeAt(k - 1)))) content = content.slice(0, k).trim();
      if (content) return content;
    }
    return '';
  }

  const TITLE_PATTERNS = {
    html: [titleElement, headingElement],
    svg: [titleElement],
    markdown: [markdownHeading],
    mermaid: [],
  };

  function titleOf(kind, code) {
    const patterns = kind && has(TITLE_PATTERNS, kind) ? TITLE_PATTERNS[kind] : [];
    const text = String(code == null ? '' : code);
    for (const pattern of patterns) {
      const title = clean(pattern(text));
      if (title) return cut(title, TITLE_MAX);
    }
    return '';
  }

  // ---- blocks of one text ----------------------------------------------------

  const INFO_CHAR = /[A-Za-z0-9_+#.-]/;
  function leadingSpaces(line) { // -1 past three
    let i = 0;
    while (i < line.length && isSpace(line.charCodeAt(i))) {
      if (++i > 3) return -1;
    }
    return i;
  }
  function fenceOpen(line) {
    const s = leadingSpaces(line);
    if (s < 0) return null;
    const ch = line[s];
    if (ch !== '`' && ch !== '~') return null;
    let e = s;
    while (line[e] === ch) e++;
    if (e - s < 3) return null;
    let k = e;
    while (k < line.length && isSpace(line.charCodeAt(k))) k++;
    let w = k;
    while (w < line.length && INFO_CHAR.test(line[w])) w++;
    return { ch, len: e - s, info: line.slice(k, w) };
  }
  function fenceCloses(line, fence) {
    const s = leadingSpaces(line);
    if (s < 0) return false;
    let e = s;
    while (line[e] === fence.ch) e++;
    if (e - s < fence.len) return false;
    for (let i = e; i < line.length; i++) if (!isSpace(line.charCodeAt(i))) return false;
    return true;
  }

  function occurrence(kind, lang, code) {
    const title = titleOf(kind, code);
    return { kind, lang, code, title, key: keyOf(kind, title) };
  }

  function blocksOf(markdown) {
    const text = String(markdown == null ? '' : markdown);
    if (text.indexOf('```') < 0 && text.indexOf('~~~') < 0) return [];
    const lines = text.replace(/\r\n?/g, '\n').split('\n');
    const out = [];
    for (let i = 0; i < lines.length; i++) {
      const fence = fenceOpen(lines[i]);
      if (!fence) continue;
      let end = i + 1;
      while (end < lines.length && !fenceCloses(lines[end], fence)) end++;
      const kind = kindOf(fence.info);
      if (kind) out.push(occurrence(kind, fence.info, lines.slice(i + 1, end).join('\n')));
      i = end;
    }
    return out;
  }

  // ---- a conversation's artifacts -------------------------------------------

  // Blocks of each message, kept while its text stays the same: the pane asks
  // again after every render of the conversation.
  const seen = new WeakMap();
  function messageBlocks(message) {
    const content = typeof message.content === 'string' ? message.content : '';
    const hit = seen.get(message);
    if (hit && hit.content === content) return hit.blocks;
    const blocks = blocksOf(content);
    seen.set(message, { content, blocks });
    return blocks;
  }

  function occurrencesOf(messages) {
    const out = [];
    if (!Array.isArray(messages)) return out;
    messages.forEach((message, messageIndex) => {
      if (!message || typeof message !== 'object' || message.role !== 'assistant' || message.error) return;
      for (const b of messageBlocks(message)) out.push(Object.assign({}, b, { messageIndex }));
    });
    return out;
  }

  function versionsOf(items, item) {
    if (!Array.isArray(items) || !item) return [];
    return items.filter((other) => other && other.key === item.key);
  }

  self.OrvixLib = self.OrvixLib || {};
  self.OrvixLib.artifactPreview = {
    KINDS,
    LABEL,
    LARGE_LINES,
    LARGE_CHARS,
    kindOf,
    labelOf,
    lineCount,
    keyOf,
    titleOf,
    isLarge,
    blocksOf,
    occurrencesOf,
    versionsOf,
  };
})();
