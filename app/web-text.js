// Page text and search results: what the guarded download returns, made
// readable for a model. Pure functions. Every scan runs left to right with
// remembered positions, so a page of unclosed tags or stray "<" characters
// costs the same as a well-formed one: time linear in the page's length.
(function () {
  'use strict';

  const MAX_TEXT = 40000;
  const MAX_RESULTS = 8;
  const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };
  const SEARCH_ORIGIN = 'https://duckduckgo.com';
  const ENGINE_HOST = 'duckduckgo.com';

  const DROPPED = ['script', 'style', 'noscript', 'template', 'svg', 'iframe', 'nav', 'header', 'footer',
    'button', 'select', 'textarea', 'head'];
  const BLOCKS = new Set(['p', 'div', 'section', 'article', 'main', 'ul', 'ol', 'table', 'tr', 'blockquote',
    'pre', 'hr', 'dl', 'dt', 'dd', 'figure', 'figcaption', 'aside', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li']);
  const HEADINGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'];
  const RESULT_TAGS = new Set(['a', 'div', 'span', 'p', 'td']);

  // ---- scanning helpers ----------------------------------------------------

  const lowerAscii = (s) => s.replace(/[A-Z]+/g, (m) => m.toLowerCase());
  const isWord = (c) => (c >= 97 && c <= 122) || (c >= 48 && c <= 57) || c === 95 || (c >= 65 && c <= 90);
  const isSpace = (c) => c === 32 || c === 9 || c === 10 || c === 12 || c === 13;

  // First index of `needle` at or after pos; remembers its last answer, so
  // calls with growing positions cost one pass over the text together.
  function finder(hay, needle) {
    let from = Infinity;
    let found = -1;
    return (pos) => {
      if (pos >= from && (found === -1 || found >= pos)) return found;
      from = pos;
      found = hay.indexOf(needle, pos);
      return found;
    };
  }

  // The run of word characters (letters, digits, "_") at pos, A-Z lowered,
  // at most 13 long.
  function runAt(s, pos) {
    let end = pos;
    let upper = false;
    for (let c; end < s.length && end - pos <= 12 && isWord(c = s.charCodeAt(end)); end++) upper = upper || (c >= 65 && c <= 90);
    if (end === pos) return '';
    const run = s.slice(pos, end);
    return upper ? run.toLowerCase() : run;
  }
  // The tag name at pos: the whole run, so a following word character never
  // passes for a boundary; '' when it is longer than any name looked for.
  function nameAt(s, pos) {
    const run = runAt(s, pos);
    return run.length > 12 ? '' : run;
  }

  // Whether the text at pos begins with the lower-case name, in any case.
  function startsWithName(s, pos, name) {
    for (let k = 0; k < name.length; k++) {
      if ((s.charCodeAt(pos + k) | 32) !== name.charCodeAt(k)) return false;
    }
    return true;
  }

  // First of the sorted positions at or after pos, or -1.
  function firstFrom(list, pos) {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] < pos) lo = mid + 1;
      else hi = mid;
    }
    return lo < list.length ? list[lo] : -1;
  }

  // The tags of one text, read once and case-insensitively without lowering
  // the whole text: "<" and ">" finders, and for every name the positions of
  // its closing tags, "</name" then anything but a word character, and among
  // them those that are "</name" + white space + ">".
  function tagsOf(s) {
    let bare = null;
    let plainClose = null;
    const index = () => {
      if (bare) return;
      bare = new Map();
      plainClose = new Map();
      const add = (map, key, at) => {
        if (!map.has(key)) map.set(key, []);
        map.get(key).push(at);
      };
      for (let i = s.indexOf('</'); i !== -1; i = s.indexOf('</', i + 2)) {
        const run = nameAt(s, i + 2);
        if (!run) continue;
        add(bare, run, i);
        let j = i + 2 + run.length;
        while (j < s.length && isSpace(s.charCodeAt(j))) j++;
        if (s.charCodeAt(j) === 62) add(plainClose, run, i);
      }
    };
    return {
      lt: finder(s, '<'),
      gt: finder(s, '>'),
      // Start of the first "</name" + white space + ">" at or after pos.
      closer(name, pos) {
        index();
        return firstFrom(plainClose.get(name) || [], pos);
      },
      // Start of the first closing tag of the name at or after pos, whatever
      // follows the name in it.
      bareCloser(name, pos) {
        index();
        return firstFrom(bare.get(name) || [], pos);
      },
    };
  }

  // A quoted attribute inside [from, end) of a tag: {start, stop} of its
  // value, or null. The value may run past `end` (a ">" inside quotes).
  function attribute(s, attr, from, end) {
    const region = lowerAscii(s.slice(from, end));
    for (let p = 0; ;) {
      const k = region.indexOf(attr, p);
      if (k === -1) return null;
      p = k + 1;
      const i = from + k;
      if (isWord(s.charCodeAt(i - 1))) continue;
      let j = i + attr.length;
      while (isSpace(s.charCodeAt(j))) j++;
      if (s.charCodeAt(j) !== 61) continue;
      j++;
      while (isSpace(s.charCodeAt(j))) j++;
      const q = s[j];
      if (q !== '"' && q !== "'") continue;
      const stop = s.indexOf(q, j + 1);
      if (stop === -1) return null;
      return { start: j + 1, stop };
    }
  }

  // ---- text functions ----------------------------------------------------

  function decode(text) {
    return String(text).replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, body) => {
      if (body[0] === '#') {
        const hex = body[1] === 'x' || body[1] === 'X';
        const n = hex ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
        return Number.isInteger(n) && n >= 1 && n <= 0x10ffff ? String.fromCodePoint(n) : '';
      }
      const named = ENTITIES[body.toLowerCase()];
      return named === undefined ? whole : named;
    });
  }

  // Every "<", one or more characters other than ">", then ">", removed.
  function plain(s) {
    const out = [];
    let last = 0;
    for (let i = 0; ;) {
      const lt = s.indexOf('<', i);
      if (lt === -1) break;
      const gt = s.indexOf('>', lt + 1);
      if (gt === -1) break;  // no tag can end anywhere after
      if (gt === lt + 1) {
        i = gt;
        continue;
      }
      out.push(s.slice(last, lt));
      last = i = gt + 1;
    }
    out.push(s.slice(last));
    return out.join('');
  }

  const oneLine = (s) => decode(plain(s)).replace(/\s+/g, ' ').trim();

  // Walks the opening tags of the given names in order. visit(name, i, end)
  // returns where to go on from (a position after i), or -1 to stop; end is
  // the tag's ">" position.
  function eachOpening(s, tags, names, visit) {
    for (let i = 0; (i = tags.lt(i)) !== -1;) {
      const name = nameAt(s, i + 1);
      if (!names.has(name)) {
        i++;
        continue;
      }
      const end = tags.gt(i + 1 + name.length);
      if (end === -1) return;  // no tag is ever closed again
      const next = visit(name, i, end);
      if (next === -1) return;
      i = next;
    }
  }

  // The content of the first element of one of `names` that has a closing
  // tag: {name, start, stop (of the content), end (after the closing tag)}.
  function firstElement(s, tags, names) {
    let found = null;
    eachOpening(s, tags, new Set(names), (name, i, end) => {
      const c = tags.closer(name, end + 1);
      if (c === -1) return i + 1;
      found = { name, start: end + 1, stop: c, end: s.indexOf('>', c) + 1 };
      return -1;
    });
    return found;
  }

  // The content value of the first meta tag that names og:title first.
  function metaTitle(s, tags) {
    for (let i = 0; (i = tags.lt(i)) !== -1;) {
      if (!startsWithName(s, i + 1, 'meta')) {
        i++;
        continue;
      }
      const stop = tags.gt(i);
      const end = stop === -1 ? s.length : stop;
      const value = ogContent(s, i + 5, end);
      if (value !== null) return value;
      if (stop === -1) return null;
      i = stop + 1;  // a later "<meta" inside this tag sees less of it
    }
    return null;
  }

  // In [from, end): property="og:title" (either quote), then at least one
  // character later content="value" with a value free of quotes.
  function ogContent(s, from, end) {
    const region = lowerAscii(s.slice(from, end));
    const last = end - from;
    let at = -1;
    for (let p = 1; ;) {
      const i = region.indexOf('property=', p);
      if (i === -1) return null;
      const q1 = region[i + 9];
      const q2 = region[i + 18];
      if ((q1 === '"' || q1 === "'") && region.startsWith('og:title', i + 10) && (q2 === '"' || q2 === "'")) {
        at = i + 19;
        break;
      }
      p = i + 1;
    }
    for (let p = at + 1; ;) {
      const i = region.indexOf('content=', p);
      if (i === -1) return null;
      p = i + 1;
      const q = region[i + 8];
      if (q !== '"' && q !== "'") continue;
      let j = i + 9;
      while (j < last && region[j] !== '"' && region[j] !== "'") j++;
      if (j >= last || j === i + 9) continue;
      return s.slice(from + i + 9, from + j);
    }
  }

  function pageTitle(html) {
    const s = String(html == null ? '' : html);
    const tags = tagsOf(s);
    const title = firstElement(s, tags, ['title']);
    if (title) {
      const t = oneLine(s.slice(title.start, title.stop));
      if (t) return t;
    }
    const meta = metaTitle(s, tags);
    if (meta !== null) {
      const t = oneLine(meta);
      if (t) return t;
    }
    const h1 = firstElement(s, tags, ['h1']);
    return h1 ? oneLine(s.slice(h1.start, h1.stop)) : '';
  }

  function dropComments(s) {
    const out = [];
    let last = 0;
    for (;;) {
      const open = s.indexOf('<!--', last);
      if (open === -1) break;
      const close = s.indexOf('-->', open + 4);
      if (close === -1) break;
      out.push(s.slice(last, open));
      last = close + 3;
    }
    out.push(s.slice(last));
    return out.join('');
  }

  // Each whole element of the names, from its opening tag to the first
  // closing tag of its name, becomes `replace(name, content)`.
  function replaceElements(s, names, replace) {
    const tags = tagsOf(s);
    const out = [];
    let last = 0;
    eachOpening(s, tags, new Set(names), (name, i, end) => {
      const c = tags.closer(name, end + 1);
      if (c === -1) return i + 1;
      out.push(s.slice(last, i), replace(name, s.slice(end + 1, c)));
      last = s.indexOf('>', c) + 1;
      return last;
    });
    out.push(s.slice(last));
    return out.join('');
  }

  function replaceLinks(s) {
    const tags = tagsOf(s);
    const out = [];
    let last = 0;
    eachOpening(s, tags, new Set(['a']), (name, i, end) => {
      const href = attribute(s, 'href', i + 2, end);
      if (!href) return end + 1;  // no later "<a" inside this tag has one either
      const tagEnd = href.stop < end ? end : s.indexOf('>', href.stop + 1);
      if (tagEnd === -1) return -1;
      const c = tags.closer('a', tagEnd + 1);
      if (c === -1) return -1;  // no link is closed from here on
      const label = oneLine(s.slice(tagEnd + 1, c));
      const target = decode(s.slice(href.start, href.stop));
      const shown = label && /^https?:\/\//i.test(target) && target !== label
        ? ' ' + label + ' (' + target + ') ' : ' ' + label + ' ';
      out.push(s.slice(last, i), shown);
      last = s.indexOf('>', c) + 1;
      return last;
    });
    out.push(s.slice(last));
    return out.join('');
  }

  // List items, cells and block tags: line breaks and "- " markers.
  function replaceBlockTags(s) {
    const lt = finder(s, '<');
    const gt = finder(s, '>');
    const out = [];
    let last = 0;
    for (let i = 0; (i = lt(i)) !== -1;) {
      const closing = s.charCodeAt(i + 1) === 47;
      const name = nameAt(s, i + (closing ? 2 : 1));
      const known = BLOCKS.has(name) || name === 'br' || name === 'td' || name === 'th';
      if (!known || (closing && name === 'br')) {
        i++;
        continue;
      }
      const end = gt(i + (closing ? 2 : 1) + name.length);
      if (end === -1) break;
      let text = null;
      let k = i + 2 + name.length;
      while (k < end && isSpace(s.charCodeAt(k))) k++;
      const bare = closing && k === end;
      if (!closing && name === 'li') text = '\n- ';
      else if (closing && name === 'li' && bare) text = '';
      else if (closing && (name === 'td' || name === 'th')) text = bare ? ' ' : null;
      else if (BLOCKS.has(name) || name === 'br') text = '\n';
      if (text === null) {
        i++;
        continue;
      }
      out.push(s.slice(last, i), text);
      last = i = end + 1;
    }
    out.push(s.slice(last));
    return out.join('');
  }

  function htmlToText(html) {
    let s = dropComments(String(html == null ? '' : html));
    s = replaceElements(s, DROPPED, () => ' ');
    s = replaceLinks(s);
    s = replaceElements(s, HEADINGS, (name, content) => '\n\n' + '#'.repeat(Number(name[1])) + ' ' + oneLine(content) + '\n\n');
    s = replaceBlockTags(s);
    s = decode(plain(s));
    return s.replace(/[ \t\f\v\r]+/g, ' ').split('\n').map((line) => line.trim()).join('\n')
      .replace(/\n{3,}/g, '\n\n').trim();
  }

  function pageText(html) {
    const s = String(html == null ? '' : html);
    const main = firstElement(s, tagsOf(s), ['main', 'article']);
    if (main) {
      const text = htmlToText(s.slice(main.start, main.stop));
      if (text.length >= 200) return text;
    }
    return htmlToText(s);
  }

  function clip(text) {
    return text.length > MAX_TEXT
      ? text.slice(0, MAX_TEXT) + '\n\n[… đã cắt bớt, trang dài hơn ' + MAX_TEXT + ' ký tự]'
      : text;
  }

  function readPage(contentType, body) {
    const type = String(contentType == null ? '' : contentType).split(';')[0].trim().toLowerCase();
    const text = String(body == null ? '' : body);
    if (type === 'text/html' || type === 'application/xhtml+xml' || (!type && /^\s*</.test(text))) {
      return { title: pageTitle(text), text: clip(pageText(text)) };
    }
    if (type.startsWith('text/') || type === 'application/json' || type === 'application/xml'
      || /^application\/[a-z0-9_.+-]+\+(json|xml)$/.test(type)) {
      let out = text.trim();
      if (type.includes('json')) {
        try {
          out = JSON.stringify(JSON.parse(out), null, 2);
        } catch (_) { /* not JSON after all: shown as it came */ }
      }
      return { title: '', text: clip(out) };
    }
    if (!type) return { title: '', text: clip(text.trim()) };
    throw new Error('Không đọc được loại nội dung "' + type + '". Chỉ đọc trang HTML và văn bản.');
  }

  // ---- search results ------------------------------------------------------

  function resultUrl(raw) {
    let href = decode(raw == null ? '' : raw).trim();
    if (href.startsWith('//')) href = 'https:' + href;
    let url;
    try {
      url = new URL(href, SEARCH_ORIGIN);
    } catch (_) {
      return '';
    }
    if ((url.hostname === ENGINE_HOST || url.hostname.endsWith('.' + ENGINE_HOST)) && url.pathname.startsWith('/l/')) {
      const target = url.searchParams.get('uddg');
      if (target === null) return '';
      try {
        url = new URL(target);
      } catch (_) {
        return '';
      }
    }
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  }

  // Title tokens (links of class result__a) and snippet tokens (any other
  // element of class result__snippet or result__a), in page order. Texts are
  // made only for the few tokens that are kept, so a page of thousands of
  // nested result elements stays linear.
  function parseSearch(html) {
    const s = String(html == null ? '' : html);
    const tags = tagsOf(s);
    const inner = (name, end) => {
      const c = tags.bareCloser(name, end + 1);
      return c === -1 ? '' : s.slice(end + 1, c);
    };
    const results = [];
    const taken = new Set();
    let current = null;
    eachOpening(s, tags, RESULT_TAGS, (name, i, end) => {
      const cls = attribute(s, 'class', i + 1 + name.length, end);
      if (!cls) return end + 1;
      const tagEnd = cls.stop < end ? end : s.indexOf('>', cls.stop + 1);
      if (tagEnd === -1) return -1;
      const words = s.slice(cls.start, cls.stop).split(/\s+/);
      const isTitle = name === 'a' && words.includes('result__a');
      if (!isTitle && !words.includes('result__snippet') && !words.includes('result__a')) return tagEnd + 1;
      if (isTitle) {
        current = null;
        const href = attribute(s, 'href', i + 2, tagEnd);
        const url = resultUrl(href ? s.slice(href.start, href.stop) : '');
        if (url && !taken.has(url) && results.length < MAX_RESULTS) {
          taken.add(url);
          current = { title: oneLine(inner(name, tagEnd)) || url, url, snippet: '' };
          results.push(current);
        }
      } else if (current && !current.snippet) {
        current.snippet = oneLine(inner(name, tagEnd));
      }
      return tagEnd + 1;
    });
    return results;
  }

  const searchBlocked = (html) => /anomaly-modal|unusual traffic|captcha/i.test(String(html == null ? '' : html));

  function parseWebUrl(value) {
    let url;
    try {
      url = new URL(String(value));
    } catch (_) {
      throw new Error('Địa chỉ không hợp lệ.');
    }
    if (url.username || url.password) throw new Error('Địa chỉ không được chứa tên đăng nhập.');
    if (url.protocol !== 'https:') throw new Error('Chỉ đọc được địa chỉ https://.');
    return url;
  }

  function formatResults(results) {
    return results.map((r, i) => [(i + 1) + '. ' + r.title, '   ' + r.url]
      .concat(r.snippet ? ['   ' + r.snippet] : []).join('\n')).join('\n');
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    webText: {
      decode, pageTitle, htmlToText, pageText, readPage, resultUrl, parseSearch, searchBlocked, parseWebUrl,
      formatResults, MAX_TEXT, MAX_RESULTS,
    },
  });

  // Started as a worker (the bridge reads large pages off the page's thread):
  // answers each call with its value, or with the error's text.
  if (typeof importScripts === 'function') {
    const CALLS = { readPage, parseSearch, searchBlocked };
    self.onmessage = (event) => {
      const { call, args } = event.data || {};
      try {
        if (!Object.prototype.hasOwnProperty.call(CALLS, call)) throw new Error('Không đọc được trang web.');
        self.postMessage({ value: CALLS[call](...(Array.isArray(args) ? args : [])) });
      } catch (err) {
        self.postMessage({ error: { message: err && err.message != null ? String(err.message) : String(err) } });
      }
    };
  }
})();
