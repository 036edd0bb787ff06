// Artifacts: fenced blocks of an answer that hold a whole document the side
// pane can show on its own (HTML, SVG, Mermaid, markdown). Decides which
// blocks are artifacts, which are large enough to stand as a card, their
// titles and which ones are versions of one another. Pure: reads texts and
// message lists, builds nothing.
(function () {
  'use strict';

  // The markdown renderer's fence rule (it loads first).
  const fence = self.OrvixLib.fence;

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

  // Content of the first element opened by `open` and closed by `close`
  // within `max` characters (1 at least); `plain`: no tag inside it.
  function elementText(code, open, close, max, plain) {
    const opening = finder(code, open);
    const gt = finder(code, />/);
    const closing = finder(code, close);
    const lt = finder(code, /</);
    for (let at = opening(0); at.index >= 0; at = opening(at.end)) {
      const g = gt(at.end);
      if (g.index < 0) return '';
      const start = g.index + 1;
      const c = closing(start);
      if (c.index < 0) return '';
      if (plain && lt(start).index !== c.index) continue;
      const len = c.index - start;
      if (len >= 1 && len <= max) return code.slice(start, c.index);
    }
    return '';
  }
  const titleElement = (code) => elementText(code, /<title(?=[\s/>])/i, /<\/title\s*>/i, TITLE_TAG_MAX, true);
  // Closed by the nearest closing tag of any of the three levels.
  const headingElement = (code) => elementText(code, /<h[1-3](?=[\s/>])/i, /<\/h[1-3]\s*>/i, HEADING_MAX, false);

  // The first markdown heading line, anywhere in the code, gives the title,
  // even when nothing is left of it ("# #"). Its closing "#" run goes only
  // after whitespace, as in the renderer ("C#" stays).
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
      const content = line.slice(e).trim();
      if (!content) continue;
      let k = content.length;
      while (k > 0 && content[k - 1] === '#') k--;
      if (k < content.length && (k === 0 || isSpace(content.charCodeAt(k - 1)))) return content.slice(0, k).trim();
      return content;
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
      const opened = fence.open(lines[i]);
      if (!opened) continue;
      let end = i + 1;
      while (end < lines.length && !fence.closes(lines[end], opened)) end++;
      const kind = kindOf(opened.info);
      if (kind) out.push(occurrence(kind, opened.info, lines.slice(i + 1, end).join('\n')));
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
