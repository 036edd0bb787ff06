// Markdown rendering of answers: block parser, inline parser, code highlighter
// and math. Everything the model writes becomes elements and text nodes built
// here; no markup text from an answer is ever parsed into the page. The only
// markup that is parsed is KaTeX's own output, in a detached document, and it
// is scrubbed before it is copied in.
(function () {
  'use strict';

  const MAX_NESTING = 8;
  const MAX_MATH_LINES = 300;
  const MAX_MATH_SCAN = 5000;
  const MAX_LABEL = 400;
  const MAX_URL = 2048;
  const HIGHLIGHT_LIMIT = 60000;

  // ---------------------------------------------------------------- helpers

  function isSpaceCode(c) {
    if (c === 32 || (c >= 9 && c <= 13)) return true;
    if (c < 128 || Number.isNaN(c)) return false;
    return /\s/.test(String.fromCharCode(c));
  }
  // A position outside the text counts as whitespace for the emphasis rules.
  function spaceAt(text, i) {
    return i < 0 || i >= text.length || isSpaceCode(text.charCodeAt(i));
  }
  function isBlank(line) {
    for (let i = 0; i < line.length; i++) if (!isSpaceCode(line.charCodeAt(i))) return false;
    return true;
  }
  function isWordCode(c) { // ASCII word character, as regular expressions see it
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
  }
  function isIdentCode(c) { return isWordCode(c) || c === 36; }
  function isDigitCode(c) { return c >= 48 && c <= 57; }
  function isHexCode(c) {
    return isDigitCode(c) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
  }
  const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;
  function codePointBefore(text, i) {
    if (i <= 0) return '';
    const lo = text.charCodeAt(i - 1);
    if (lo >= 0xdc00 && lo <= 0xdfff && i >= 2) {
      const hi = text.charCodeAt(i - 2);
      if (hi >= 0xd800 && hi <= 0xdbff) return text.slice(i - 2, i);
    }
    return text[i - 1];
  }
  function codePointAt(text, i) {
    if (i >= text.length) return '';
    return String.fromCodePoint(text.codePointAt(i));
  }
  function letterOrDigit(ch) { return ch !== '' && LETTER_OR_DIGIT.test(ch); }

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text != null) node.textContent = String(text);
    return node;
  }
  function textNode(text) { return document.createTextNode(text); }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  // First occurrence of a needle at or after a start. Answers are remembered so
  // that forward-moving queries cost one pass over the text in all.
  function needleFinder(text, needle) {
    let from = -1;
    let found = -2;
    return function (start) {
      if (found !== -2 && start >= from && (found < 0 || start <= found)) return found;
      from = start;
      found = text.indexOf(needle, start);
      return found;
    };
  }
  // Same, for the first position whose character satisfies a test.
  function classFinder(text, test) {
    let from = -1;
    let found = -2;
    return function (start) {
      if (found !== -2 && start >= from && (found < 0 || start <= found)) return found;
      from = start;
      found = -1;
      for (let i = start; i < text.length; i++) {
        if (test(text.charCodeAt(i))) { found = i; break; }
      }
      return found;
    };
  }

  // ------------------------------------------------------------ highlighting

  const JS_KEYWORDS = 'const let var function return if else for while do switch case break continue new class extends import export from default async await try catch finally throw typeof instanceof in of this super yield null undefined true false void delete static get set';
  const C_LIKE = 'if else for while do switch case break continue return new class struct enum union typedef const static void int long short char float double unsigned signed bool true false null nullptr this super public private protected interface implements extends import package namespace using try catch finally throw throws final abstract virtual override async await var let func fn mut impl trait pub use mod match loop where self Self as in is not and or';
  const CBLOCK = ['/*', '*/'];
  const LANGS = {
    js: { keywords: JS_KEYWORDS, line: '//', block: CBLOCK, quotes: '"\'`' },
    ts: { keywords: JS_KEYWORDS + ' interface type enum implements public private protected readonly as namespace declare abstract keyof infer never unknown any', line: '//', block: CBLOCK, quotes: '"\'`' },
    python: { keywords: 'def class return if elif else for while in not and or is import from as with try except finally raise lambda yield pass break continue None True False async await global nonlocal assert del self', line: '#', block: null, quotes: '"\'', triple: true },
    sh: { keywords: 'if then else elif fi for do done while case esac function in export local return echo cd ls rm mv cp cat grep sudo npm npx git docker curl set unset source exit', line: '#', block: null, quotes: '"\'' },
    json: { keywords: 'true false null', line: null, block: null, quotes: '"' },
    yaml: { keywords: 'true false null yes no on off', line: '#', block: null, quotes: '"\'' },
    sql: { keywords: 'select from where and or not insert into values update set delete create table alter drop index join left right inner outer on group by order having limit offset as distinct union all null is in like between case when then else end primary key foreign references default unique', line: '--', block: CBLOCK, quotes: '"\'', nocase: true },
    css: { keywords: '', line: null, block: CBLOCK, quotes: '"\'' },
    go: { keywords: 'func package import return if else for range switch case break continue go defer chan select struct interface map type var const nil true false make new fallthrough default', line: '//', block: CBLOCK, quotes: '"\'`' },
    rust: { keywords: 'fn let mut pub use mod struct enum impl trait for while loop if else match return self Self as in ref move async await dyn where const static type unsafe true false crate super', line: '//', block: CBLOCK, quotes: '"' },
    clike: { keywords: C_LIKE, line: '//', block: CBLOCK, quotes: '"\'' },
    php: { keywords: 'function return if else elseif foreach for while do switch case break continue new class extends implements namespace use public private protected static try catch finally throw echo null true false array isset empty', line: '//', block: CBLOCK, quotes: '"\'' },
    ruby: { keywords: 'def end class module if elsif else unless while until for in do begin rescue ensure return yield self nil true false require include extend attr_accessor puts', line: '#', block: null, quotes: '"\'' },
  };
  const ALIAS = {
    javascript: 'js', jsx: 'js', mjs: 'js', cjs: 'js', node: 'js',
    typescript: 'ts', tsx: 'ts',
    py: 'python', python3: 'python',
    bash: 'sh', shell: 'sh', zsh: 'sh', console: 'sh', terminal: 'sh',
    yml: 'yaml', toml: 'yaml',
    jsonc: 'json',
    scss: 'css', less: 'css',
    java: 'clike', c: 'clike', cpp: 'clike', 'c++': 'clike', cs: 'clike', csharp: 'clike', 'c#': 'clike', h: 'clike', hpp: 'clike', kotlin: 'clike', kt: 'clike', swift: 'clike', dart: 'clike', scala: 'clike',
    golang: 'go',
    rs: 'rust',
    rb: 'ruby',
    mysql: 'sql', postgres: 'sql', postgresql: 'sql', sqlite: 'sql',
  };
  const MARKUP = new Set(['html', 'xml', 'svg', 'vue', 'jsx-html']);
  const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

  // Grammars are turned into scanners on first use and kept for the page's life.
  const compiled = new Map();
  function grammar(name) {
    let g = compiled.get(name);
    if (!g) {
      const spec = LANGS[name];
      const words = spec.keywords ? spec.keywords.split(' ') : [];
      g = {
        keywords: new Set(spec.nocase ? words.map((w) => w.toLowerCase()) : words),
        line: spec.line,
        block: spec.block,
        quotes: spec.quotes,
        triple: !!spec.triple,
        nocase: !!spec.nocase,
      };
      compiled.set(name, g);
    }
    return g;
  }

  // Builds a fragment of plain text runs and classed spans.
  function tokenSink() {
    const frag = document.createDocumentFragment();
    let buf = '';
    return {
      text(s) { buf += s; },
      span(cls, s) {
        if (buf) { frag.appendChild(textNode(buf)); buf = ''; }
        frag.appendChild(el('span', cls, s));
      },
      done() {
        if (buf) frag.appendChild(textNode(buf));
        return frag;
      },
    };
  }

  // The grammar tokenizer: at each position the alternatives are tried in a
  // fixed order (comments, strings, numbers, keywords, function names) and the
  // first that matches wins. Failed string scans are remembered per quote so a
  // line of unbalanced quotes is read once, keeping the whole pass linear.
  function highlightGrammar(code, g) {
    const out = tokenSink();
    const n = code.length;
    const failUntil = Object.create(null);
    let identFrom = -1;
    let identEnd = -1;
    let plain = 0;
    let i = 0;
    const boundaryAt = (k) => isWordCode(k > 0 ? code.charCodeAt(k - 1) : NaN) !== isWordCode(k < n ? code.charCodeAt(k) : NaN);

    function stringEnd(q, start) {
      if (start < (failUntil[q] || 0)) return -1;
      let j = start + 1;
      while (j < n) {
        const ch = code[j];
        if (ch === '\\') {
          if (j + 1 >= n) return n;
          if (code[j + 1] === '\n') { failUntil[q] = j + 1; return -1; }
          j += 2;
          continue;
        }
        if (ch === '\n') { failUntil[q] = j; return -1; }
        if (ch === q) return j + 1;
        j++;
      }
      return n;
    }
    function backtickEnd(start) {
      let j = start + 1;
      while (j < n) {
        const ch = code[j];
        if (ch === '\\') { j += 2; continue; }
        if (ch === '`') return j + 1;
        j++;
      }
      return n;
    }
    function numberEnd(start) {
      let j = start + 1;
      while (j < n) {
        const c = code.charCodeAt(j);
        if (isDigitCode(c) || c === 95 || c === 46) j++;
        else break;
      }
      const runEnd = j;
      const e = code[runEnd];
      if (e === 'e' || (g.nocase && e === 'E')) {
        let k = runEnd + 1;
        if (code[k] === '+' || code[k] === '-') k++;
        const digits = k;
        while (k < n && isDigitCode(code.charCodeAt(k))) k++;
        if (k > digits && boundaryAt(k)) return k;
      }
      for (let k = runEnd; k > start; k--) if (boundaryAt(k)) return k;
      return -1;
    }
    function colourEnd(start) {
      let k = start + 1;
      while (k < n && k - start <= 8 && isHexCode(code.charCodeAt(k))) k++;
      for (; k - start - 1 >= 3; k--) if (boundaryAt(k)) return k;
      return -1;
    }

    while (i < n) {
      const ch = code[i];
      const c = code.charCodeAt(i);
      let end = -1;
      let cls = '';
      if (g.block && code.startsWith(g.block[0], i)) {
        const k = code.indexOf(g.block[1], i + g.block[0].length);
        end = k < 0 ? n : k + g.block[1].length;
        cls = 'tok-c';
      } else if (g.line && code.startsWith(g.line, i)) {
        const k = code.indexOf('\n', i);
        end = k < 0 ? n : k;
        cls = 'tok-c';
      } else if (g.triple && (code.startsWith('"""', i) || code.startsWith("'''", i))) {
        const k = code.indexOf(code.slice(i, i + 3), i + 3);
        end = k < 0 ? n : k + 3;
        cls = 'tok-s';
      } else if (g.quotes.indexOf(ch) >= 0) {
        end = ch === '`' ? backtickEnd(i) : stringEnd(ch, i);
        cls = 'tok-s';
      }
      if (end < 0 && isDigitCode(c) && boundaryAt(i)) {
        end = numberEnd(i);
        cls = 'tok-n';
      }
      if (end < 0 && ch === '#') {
        end = colourEnd(i);
        cls = 'tok-n';
      }
      if (end < 0 && boundaryAt(i) && (isIdentCode(c))) {
        if (isWordCode(c) && g.keywords.size) {
          let k = i + 1;
          while (k < n && isWordCode(code.charCodeAt(k))) k++;
          const word = code.slice(i, k);
          if (g.keywords.has(g.nocase ? word.toLowerCase() : word)) { end = k; cls = 'tok-k'; }
        }
        if (end < 0 && !isDigitCode(c)) {
          if (!(i >= identFrom && i < identEnd)) {
            let k = i + 1;
            while (k < n && isIdentCode(code.charCodeAt(k))) k++;
            identFrom = i;
            identEnd = k;
          }
          if (code[identEnd] === '(') { end = identEnd; cls = 'tok-f'; }
        }
      }
      if (end > i) {
        if (i > plain) out.text(code.slice(plain, i));
        out.span(cls, code.slice(i, end));
        plain = end;
        i = end;
      } else {
        i++;
      }
    }
    if (plain < n) out.text(code.slice(plain));
    return out.done();
  }

  function isAttrCode(c) {
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 58 || c === 64 || c === 46 || c === 45;
  }
  function isTagCode(c) {
    return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 58 || c === 45;
  }
  function isAsciiLetter(c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }

  function highlightMarkup(code) {
    const out = tokenSink();
    const n = code.length;
    const nextLine = needleFinder(code, '\n');
    const nextQuote = { '"': needleFinder(code, '"'), "'": needleFinder(code, "'") };
    let plain = 0;
    let i = 0;
    const flush = (to) => { if (to > plain) out.text(code.slice(plain, to)); };
    while (i < n) {
      const ch = code[i];
      if (ch === '<') {
        if (code.startsWith('<!--', i)) {
          const k = code.indexOf('-->', i + 4);
          const end = k < 0 ? n : k + 3;
          flush(i);
          out.span('tok-c', code.slice(i, end));
          plain = i = end;
          continue;
        }
        const nameAt = code[i + 1] === '/' ? i + 2 : i + 1;
        if (nameAt < n && isAsciiLetter(code.charCodeAt(nameAt))) {
          let k = nameAt + 1;
          while (k < n && isTagCode(code.charCodeAt(k))) k++;
          flush(nameAt);
          out.span('tok-k', code.slice(nameAt, k));
          plain = i = k;
          continue;
        }
      } else if (ch === '"' || ch === "'") {
        const close = nextQuote[ch](i + 1);
        const nl = nextLine(i + 1);
        if (close >= 0 && (nl < 0 || close < nl)) {
          flush(i);
          out.span('tok-s', code.slice(i, close + 1));
          plain = i = close + 1;
          continue;
        }
      } else if (isSpaceCode(code.charCodeAt(i))) {
        let k = i + 1;
        while (k < n && isAttrCode(code.charCodeAt(k))) k++;
        if (k > i + 1 && code[k] === '=') {
          flush(i);
          out.span('tok-n', code.slice(i, k));
          plain = i = k;
          continue;
        }
      }
      i++;
    }
    flush(n);
    return out.done();
  }

  function highlightDiff(code) {
    const out = tokenSink();
    const lines = code.split('\n');
    lines.forEach((line, idx) => {
      if (idx > 0) out.text('\n');
      let cls = '';
      if (line.startsWith('+++') || line.startsWith('---')) cls = 'tok-n';
      else if (line.startsWith('+')) cls = 'diff-add';
      else if (line.startsWith('-')) cls = 'diff-del';
      else if (line.startsWith('@@')) cls = 'tok-k';
      if (cls) out.span(cls, line);
      else out.text(line);
    });
    return out.done();
  }

  function highlight(code, lang) {
    const src = code == null ? '' : String(code);
    const name = lang == null ? '' : String(lang).toLowerCase();
    if (name === 'diff' || name === 'patch') return highlightDiff(src);
    if (MARKUP.has(name)) return highlightMarkup(src);
    const g = own(LANGS, name) ? name : own(ALIAS, name) ? ALIAS[name] : '';
    if (g && src.length < HIGHLIGHT_LIMIT) return highlightGrammar(src, grammar(g));
    return textNode(src);
  }

  // -------------------------------------------------------------------- math

  const TEX_CHARS = /[\\^_{}=+\-/<>]/;
  function looksTex(source) { return TEX_CHARS.test(source); }

  // Closing-delimiter search for one line: the first occurrence at or after a
  // start, within MAX_MATH_SCAN characters. Remembered per closer.
  function closerFinder(text) {
    const finders = Object.create(null);
    return function (closer, start) {
      const find = finders[closer] || (finders[closer] = needleFinder(text, closer));
      const at = find(start);
      return at >= 0 && at - start <= MAX_MATH_SCAN ? at : -1;
    };
  }

  function mathAt(text, p, find) {
    const ch = text[p];
    if (ch === '\\') {
      const next = text[p + 1];
      if (next !== '(' && next !== '[') return null;
      const q = find(next === '(' ? '\\)' : '\\]', p + 2);
      if (q <= p + 2 || q - (p + 2) > MAX_MATH_SCAN) return null;
      return { source: text.slice(p + 2, q), raw: text.slice(p, q + 2), end: q + 2 };
    }
    if (ch !== '$') return null;
    if (text[p + 1] === '$') {
      const q = find('$$', p + 2);
      if (q <= p + 2) return null;
      if (p > 0 && !isSpaceCode(text.charCodeAt(p - 1))) return null;
      const source = text.slice(p + 2, q);
      if (source.length > MAX_MATH_SCAN || !looksTex(source)) return null;
      return { source, raw: text.slice(p, q + 2), end: q + 2 };
    }
    if (p + 1 >= text.length || isSpaceCode(text.charCodeAt(p + 1))) return null;
    const q = find('$', p + 1);
    if (q < 0) return null;
    const before = text.charCodeAt(q - 1);
    if (isSpaceCode(before) || before === 92) return null;
    if (isDigitCode(text.charCodeAt(q + 1))) return null;
    const source = text.slice(p + 1, q);
    if (source.length > MAX_MATH_SCAN) return null;
    return { source, raw: text.slice(p, q + 1), end: q + 1 };
  }

  // Display math from line `start`; `nextWith` finds the next line holding a
  // closer, so a run of openers without closers is read once.
  function mathBlock(lines, start, nextWith) {
    const first = lines[start].trim();
    let opener;
    if (first.startsWith('$$')) opener = '$$';
    else if (first.startsWith('\\[')) opener = '\\[';
    else return null;
    const closer = opener === '$$' ? '$$' : '\\]';
    const pieces = [first.slice(2)];
    let at = pieces[0].indexOf(closer);
    let k = start;
    if (at < 0) {
      k = nextWith(closer, start + 1);
      if (k < 0 || k >= Math.min(lines.length, start + MAX_MATH_LINES)) return null;
      for (let j = start + 1; j <= k; j++) pieces.push(lines[j]);
      at = pieces[pieces.length - 1].indexOf(closer);
    }
    const last = pieces[pieces.length - 1];
    if (!isBlank(last.slice(at + closer.length))) return null;
    pieces[pieces.length - 1] = last.slice(0, at);
    const source = pieces.join('\n').trim();
    if (!source) return null;
    if (opener === '$$' && !looksTex(source)) return null;
    return { source, raw: lines.slice(start, k + 1).join('\n'), next: k + 1 };
  }

  const DROP_ELEMENTS = new Set(['script', 'style', 'iframe', 'object', 'embed']);
  // Second line of defence after KaTeX's own trust setting. `style` goes too:
  // the page's policy refuses inline styles, so keeping one would only raise a
  // policy violation.
  function scrub(root) {
    const doomed = [];
    const walk = (node) => {
      for (let child = node.firstElementChild; child; child = child.nextElementSibling) {
        if (DROP_ELEMENTS.has(String(child.localName).toLowerCase())) doomed.push(child);
        else walk(child);
      }
    };
    if (DROP_ELEMENTS.has(String(root.localName).toLowerCase())) return false;
    walk(root);
    doomed.forEach((node) => node.parentNode && node.parentNode.removeChild(node));
    const cleanAttrs = (node) => {
      const names = [];
      for (let a = 0; a < node.attributes.length; a++) names.push(node.attributes[a].name);
      for (const name of names) {
        const low = name.toLowerCase();
        if (low.startsWith('on') || low === 'href' || low === 'src' || low === 'xlink:href' || low === 'xlink:src' || low === 'style') {
          node.removeAttribute(name);
        }
      }
      for (let child = node.firstElementChild; child; child = child.nextElementSibling) cleanAttrs(child);
    };
    cleanAttrs(root);
    return true;
  }

  function typeset(source, display) {
    const katex = self.katex;
    if (!katex || typeof katex.renderToString !== 'function' || typeof DOMParser !== 'function') return null;
    const markup = katex.renderToString(source, {
      output: 'mathml',
      displayMode: !!display,
      throwOnError: false,
      strict: 'ignore',
      trust: false,
      maxExpand: 1000,
      maxSize: 20,
    });
    // KaTeX escapes attribute values, so its few inline styles (\pmb,
    // \fcolorbox) can be cut from the string before parsing: the page's policy
    // refuses inline styles and would report each one.
    const clean = String(markup).replace(/ style="[^"]*"/g, '');
    const parsed = new DOMParser().parseFromString(clean, 'text/html');
    const first = parsed.body && parsed.body.firstElementChild;
    if (!first || (first.classList && first.classList.contains('katex-error'))) return null;
    const copy = document.importNode(first, true);
    return scrub(copy) ? copy : null;
  }

  // Typeset form of a formula, or null when the math library cannot give one.
  function mathBox(source, display) {
    let typeset_ = null;
    try { typeset_ = typeset(source, display); } catch (e) { typeset_ = null; }
    if (!typeset_) return null;
    let box;
    if (display) {
      box = el('div', 'math-block');
      box.setAttribute('role', 'group');
      box.setAttribute('aria-label', source.slice(0, 200));
      box.setAttribute('tabindex', '0');
    } else {
      box = el('span', 'math-inline');
    }
    box.appendChild(typeset_);
    return box;
  }

  function mathNode(raw, source, display) {
    const box = mathBox(source, display);
    if (box) return box;
    const code = el('code', 'inline-code', raw);
    if (!self.katex && loadMath()) awaitMath(code, source, display);
    return code;
  }

  // KaTeX is not part of start-up: the first formula met loads it. Until it
  // has run, each formula shows its source and is remembered; the load puts
  // the typeset form in place of those still in the document. Streaming
  // renders replace nodes often, so the ones that left the document are
  // forgotten whenever the set has doubled.
  const KATEX_SRC = 'vendor/katex.min.js';
  const MATH_LOADS = 3; // attempts in all; a missing file stays missing
  const WAITING_FLOOR = 256;
  const mathLoad = { script: null, failed: 0, waiting: new Map(), pruneAt: WAITING_FLOOR, pruning: false };

  // Whether the library is on its way.
  function loadMath() {
    if (mathLoad.script) return true;
    if (mathLoad.failed >= MATH_LOADS || typeof DOMParser !== 'function') return false;
    const head = typeof document !== 'undefined' && document.head;
    if (!head) return false;
    const script = document.createElement('script');
    script.setAttribute('src', KATEX_SRC);
    script.addEventListener('load', () => mathLoaded(script));
    script.addEventListener('error', () => mathFailed(script));
    mathLoad.script = script;
    try {
      head.appendChild(script);
    } catch (e) {
      mathFailed(script);
      return false;
    }
    return true;
  }

  function awaitMath(node, source, display) {
    const { waiting } = mathLoad;
    waiting.set(node, { source, display });
    if (waiting.size < mathLoad.pruneAt || mathLoad.pruning) return;
    // Later, so that nodes of the render under way are in place by then.
    mathLoad.pruning = true;
    if (typeof setTimeout === 'function') setTimeout(pruneMath, 0);
    else pruneMath();
  }

  function pruneMath() {
    const { waiting } = mathLoad;
    mathLoad.pruning = false;
    for (const node of waiting.keys()) if (!node.isConnected) waiting.delete(node);
    mathLoad.pruneAt = Math.max(WAITING_FLOOR, 2 * waiting.size);
  }

  function mathFailed(script) {
    if (mathLoad.script !== script) return;
    mathLoad.script = null;
    mathLoad.failed++;
    mathLoad.waiting.clear();
    mathLoad.pruneAt = WAITING_FLOOR;
    if (script.parentNode) script.parentNode.removeChild(script);
  }

  function mathLoaded(script) {
    if (mathLoad.script !== script) return;
    if (!self.katex) {
      mathFailed(script);
      return;
    }
    const waiting = mathLoad.waiting;
    mathLoad.waiting = new Map();
    mathLoad.pruneAt = WAITING_FLOOR;
    const swapped = new Map();
    const hosts = new Set();
    for (const [node, { source, display }] of waiting) {
      const parent = node.parentNode;
      if (!parent || !node.isConnected) continue;
      const box = mathBox(source, display);
      if (!box) continue;
      parent.replaceChild(box, node);
      swapped.set(node, box);
      if (Array.isArray(parent._blocks)) hosts.add(parent);
    }
    // A display formula is a block of its own: the render's record of the
    // block must name the node now shown, or a later render could not take
    // it away.
    for (const host of hosts) {
      for (const block of host._blocks) {
        const nodes = block.nodes;
        for (let i = 0; i < nodes.length; i++) {
          const box = swapped.get(nodes[i]);
          if (box) nodes[i] = box;
        }
      }
    }
  }

  // ------------------------------------------------------------------ inline

  const ESCAPABLE = new Set('\\`*_{}[]()#+-.!|~>$'.split(''));
  const SAFE_LINK = /^(?:https?|mailto):/i;
  const AUTOLINK_STOP = (c) => isSpaceCode(c) || c === 60 || c === 62 || c === 34 || c === 39;
  const TRAILING_PUNCT = '.,;:!?)]}\'"';

  // Per-call scanning state; every remembered search lives here.
  function scanState(text) {
    return {
      text,
      math: closerFinder(text),
      closers: Object.create(null),
      ticks: null,
      tickEnd: 0,
      link: null,
      autoStop: null,
    };
  }

  // Emphasis closer: stepping over backslash pairs, the first place after the
  // start where the marker begins after a non-space character.
  function findCloser(st, marker, start) {
    const memo = st.closers[marker];
    if (memo && start >= memo.start && (memo.found < 0 || start < memo.found)) return memo.found;
    const text = st.text;
    let found = -1;
    let i = start;
    while (i < text.length) {
      if (text.charCodeAt(i) === 92) { i += 2; continue; }
      if (i > start && text.startsWith(marker, i) && !isSpaceCode(text.charCodeAt(i - 1))) { found = i; break; }
      i++;
    }
    st.closers[marker] = { start, found };
    return found;
  }

  // Backtick runs of the text with the longest run from each one onwards, so a
  // code span opener without a closer is refused in constant time.
  function tickRuns(text) {
    const starts = [];
    const lens = [];
    for (let i = 0; i < text.length;) {
      if (text.charCodeAt(i) === 96) {
        let e = i + 1;
        while (e < text.length && text.charCodeAt(e) === 96) e++;
        starts.push(i);
        lens.push(e - i);
        i = e;
      } else i++;
    }
    const maxFrom = new Array(lens.length + 1).fill(0);
    for (let k = lens.length - 1; k >= 0; k--) maxFrom[k] = Math.max(lens[k], maxFrom[k + 1]);
    return { starts, lens, maxFrom };
  }
  function findTicks(st, from, n) {
    const runs = st.ticks || (st.ticks = tickRuns(st.text));
    let lo = 0;
    let hi = runs.starts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (runs.starts[mid] < from) lo = mid + 1; else hi = mid;
    }
    if (runs.maxFrom[lo] < n) return -1;
    while (runs.lens[lo] < n) lo++;
    return runs.starts[lo];
  }

  // Link reading support: parenthesis depth is tracked as a running balance, so
  // for any address start the closing ")" of the outermost level and the first
  // outermost whitespace are table look-ups.
  function linkTables(text) {
    const n = text.length;
    const bal = new Int32Array(n + 1);
    for (let i = 0; i < n; i++) {
      const c = text.charCodeAt(i);
      bal[i + 1] = bal[i] + (c === 40 ? 1 : c === 41 ? -1 : 0);
    }
    const closeAt = new Int32Array(n);
    const spaceAtLevel = new Int32Array(n);
    const lastClose = new Map();
    const lastSpace = new Map();
    for (let i = n - 1; i >= 0; i--) {
      const c = text.charCodeAt(i);
      if (c === 41) lastClose.set(bal[i], i);
      else if (isSpaceCode(c)) lastSpace.set(bal[i], i);
      const a = lastClose.get(bal[i]);
      const b = lastSpace.get(bal[i]);
      closeAt[i] = a === undefined ? -1 : a;
      spaceAtLevel[i] = b === undefined ? -1 : b;
    }
    return {
      closeAt,
      spaceAtLevel,
      labelEnd: needleFinder(text, ']('),
      bracket: needleFinder(text, '['),
      lineFeed: needleFinder(text, '\n'),
      runEnd: classFinder(text, (c) => c === 41 || isSpaceCode(c)),
      nonSpace: classFinder(text, (c) => !isSpaceCode(c)),
      quote: needleFinder(text, '"'),
    };
  }

  function readLink(st, open) {
    const text = st.text;
    const t = st.link || (st.link = linkTables(text));
    const q = t.labelEnd(open + 1);
    if (q < 0 || q - open > MAX_LABEL) return null;
    const br = t.bracket(open + 1);
    if (br >= 0 && br < q) return null;
    const lf = t.lineFeed(open + 1);
    if (lf >= 0 && lf < q) return null;
    const label = text.slice(open + 1, q);
    const a = q + 2;
    const limit = a + MAX_URL;
    if (a < text.length) {
      const close = t.closeAt[a];
      const space = t.spaceAtLevel[a];
      if (close >= 0 && close < limit && (space < 0 || space > close)) {
        return { label, url: text.slice(a, close), end: close + 1 };
      }
      // The title form: address, whitespace, "title", ")".
      const e = t.runEnd(a);
      if (e > a && e < limit && text.charCodeAt(e) !== 41) {
        const f = t.nonSpace(e);
        if (f >= 0 && f < limit && text[f] === '"') {
          const g = t.quote(f + 1);
          if (g >= 0 && g + 1 < limit && text[g + 1] === ')') {
            return { label, url: text.slice(a, e), end: g + 2 };
          }
        }
      }
    }
    return null;
  }

  function externalLink(href, title) {
    const a = document.createElement('a');
    a.setAttribute('href', href);
    if (title) a.setAttribute('title', href);
    a.setAttribute('target', '_blank');
    a.setAttribute('rel', 'noopener noreferrer');
    return a;
  }

  function inline(parent, text, level) {
    if (level > MAX_NESTING) {
      if (text) parent.appendChild(textNode(text));
      return;
    }
    const st = scanState(text);
    const n = text.length;
    let buf = '';
    let plain = 0;
    const flush = (to) => {
      buf += text.slice(plain, to);
      if (buf) parent.appendChild(textNode(buf));
      buf = '';
    };
    const put = (node, from, to) => {
      flush(from);
      parent.appendChild(node);
      plain = to;
    };
    let i = 0;
    // A span between markers `width` characters wide, from i to the closing
    // marker at `close`, its inside read again; returns where it ends.
    const wrap = (tag, close, width) => {
      const node = el(tag);
      inline(node, text.slice(i + width, close), level + 1);
      put(node, i, close + width);
      return close + width;
    };
    while (i < n) {
      const c = text.charCodeAt(i);
      // 1. inline math
      if ((c === 36 && (i === 0 || text.charCodeAt(i - 1) !== 92)) || c === 92) {
        const m = mathAt(text, i, st.math);
        if (m) {
          put(mathNode(m.raw, m.source, false), i, m.end);
          i = m.end;
          continue;
        }
      }
      // 2. escape
      if (c === 92) {
        if (i + 1 < n && ESCAPABLE.has(text[i + 1])) {
          buf += text.slice(plain, i) + text[i + 1];
          plain = i + 2;
          i += 2;
        } else i++;
        continue;
      }
      // 3. code span
      if (c === 96) {
        // Inside a run already measured, the run's end is known.
        let e = i < st.tickEnd ? st.tickEnd : i + 1;
        while (e < n && text.charCodeAt(e) === 96) e++;
        st.tickEnd = e;
        const len = e - i;
        const close = findTicks(st, e, len);
        if (close >= 0) {
          let body = text.slice(e, close);
          if (body.length && body[0] === ' ' && body[body.length - 1] === ' ') body = body.slice(1, -1);
          put(el('code', 'inline-code', body), i, close + len);
          i = close + len;
        } else i++;
        continue;
      }
      // 4, 5. strong emphasis and emphasis
      if (c === 42 || c === 95) {
        const ch = text[i];
        const under = c === 95;
        if (!under || !letterOrDigit(codePointBefore(text, i))) {
          if (text[i + 1] === ch && !spaceAt(text, i + 2)) {
            const close = findCloser(st, ch + ch, i + 2);
            if (close >= 0 && (!under || !letterOrDigit(codePointAt(text, close + 2)))) {
              i = wrap('strong', close, 2);
              continue;
            }
          }
          if (!spaceAt(text, i + 1) && text[i + 1] !== ch) {
            const close = findCloser(st, ch, i + 1);
            if (close >= 0 && text[close + 1] !== ch && (!under || !letterOrDigit(codePointAt(text, close + 1)))) {
              i = wrap('em', close, 1);
              continue;
            }
          }
        }
        i++;
        continue;
      }
      // 6. strikethrough
      if (c === 126) {
        if (text.charCodeAt(i + 1) === 126 && !spaceAt(text, i + 2)) {
          const close = findCloser(st, '~~', i + 2);
          if (close >= 0) {
            i = wrap('del', close, 2);
            continue;
          }
        }
        i++;
        continue;
      }
      // 7. link or image reference
      if (c === 91 || (c === 33 && text.charCodeAt(i + 1) === 91)) {
        const image = c === 33;
        const link = readLink(st, image ? i + 1 : i);
        if (link) {
          if (!image && SAFE_LINK.test(link.url)) {
            const a = externalLink(link.url, true);
            inline(a, link.label, level + 1);
            put(a, i, link.end);
          } else {
            // Images are never loaded and unsafe links are never made: both
            // leave plain text behind.
            buf += text.slice(plain, i) + (image ? '[ảnh: ' + (link.label || link.url) + ']' : link.label);
            plain = link.end;
          }
          i = link.end;
          continue;
        }
        i++;
        continue;
      }
      // 8. automatic link
      if (c === 104 && !letterOrDigit(codePointBefore(text, i))) {
        const head = text.slice(i, i + 8).toLowerCase();
        const schemeEnd = head.startsWith('https://') ? i + 8 : head.startsWith('http://') ? i + 7 : -1;
        if (schemeEnd > 0) {
          if (!st.autoStop) st.autoStop = classFinder(text, AUTOLINK_STOP);
          const stop = st.autoStop(schemeEnd);
          let end = stop < 0 ? n : stop;
          while (end > schemeEnd && TRAILING_PUNCT.indexOf(text[end - 1]) >= 0) end--;
          if (end - i > 8) {
            const url = text.slice(i, end);
            const a = externalLink(url, false);
            a.appendChild(textNode(url));
            put(a, i, end);
            i = end;
            continue;
          }
        }
      }
      i++;
    }
    flush(n);
  }

  // ------------------------------------------------------------------ blocks

  function splitLines(text) {
    return text.replace(/\r\n?/g, '\n').split('\n');
  }
  function indentOf(line) {
    let col = 0;
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 9) col += 4;
      else if (isSpaceCode(c)) col++;
      else return col;
    }
    return col;
  }
  function leadingSpaces(line, max) { // count of leading whitespace characters, or -1 past max
    let i = 0;
    while (i < line.length && isSpaceCode(line.charCodeAt(i))) {
      i++;
      if (i > max) return -1;
    }
    return i;
  }

  const INFO_CHAR = /[A-Za-z0-9_+#.-]/;
  function fenceOpen(line) {
    const s = leadingSpaces(line, 3);
    if (s < 0) return null;
    const ch = line[s];
    if (ch !== '`' && ch !== '~') return null;
    let e = s;
    while (line[e] === ch) e++;
    if (e - s < 3) return null;
    let k = e;
    while (k < line.length && isSpaceCode(line.charCodeAt(k))) k++;
    let w = k;
    while (w < line.length && INFO_CHAR.test(line[w])) w++;
    return { ch, len: e - s, info: line.slice(k, w) };
  }
  function fenceCloses(line, fence) {
    const s = leadingSpaces(line, 3);
    if (s < 0) return false;
    let e = s;
    while (line[e] === fence.ch) e++;
    if (e - s < fence.len) return false;
    return isBlank(line.slice(e));
  }

  function heading(line) {
    const s = leadingSpaces(line, 3);
    if (s < 0) return null;
    let e = s;
    while (line[e] === '#') e++;
    const level = e - s;
    if (level < 1 || level > 6 || e >= line.length || !isSpaceCode(line.charCodeAt(e))) return null;
    let content = line.slice(e).trim();
    // A closing "#" run goes only when whitespace stands before it ("C#" stays).
    let k = content.length;
    while (k > 0 && content[k - 1] === '#') k--;
    if (k < content.length && (k === 0 || isSpaceCode(content.charCodeAt(k - 1)))) content = content.slice(0, k).trim();
    return { level, content };
  }

  function isRule(line) {
    const s = leadingSpaces(line, 3);
    if (s < 0) return false;
    const ch = line[s];
    if (ch !== '-' && ch !== '*' && ch !== '_') return false;
    let count = 0;
    for (let i = s; i < line.length; i++) {
      if (line[i] === ch) count++;
      else if (!isSpaceCode(line.charCodeAt(i))) return false;
    }
    return count >= 3;
  }

  const SEPARATOR_CELL = /^:?-{2,}:?$/;
  function separatorCells(line) {
    let t = line.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|')) t = t.slice(0, -1);
    const cells = t.split('|').map((c) => c.trim());
    for (const c of cells) if (!SEPARATOR_CELL.test(c)) return null;
    return cells;
  }
  function startsTable(lines, i) {
    return lines[i].indexOf('|') >= 0 && i + 1 < lines.length && separatorCells(lines[i + 1]) !== null;
  }

  function isQuoteLine(line) {
    const s = leadingSpaces(line, 3);
    return s >= 0 && line[s] === '>';
  }
  function stripQuote(line) {
    const s = leadingSpaces(line, 3);
    let rest = line.slice(s + 1);
    if (rest.length && isSpaceCode(rest.charCodeAt(0))) rest = rest.slice(1);
    return rest;
  }

  const ITEM = /^(\s*)([-*+]|\d{1,9}[.)])\s+([^]*)$/;
  function itemLine(line) {
    const m = ITEM.exec(line);
    if (!m) return null;
    const digits = m[2].length > 1 || /\d/.test(m[2]);
    return {
      indent: indentOf(line),
      ordered: digits,
      marker: m[2],
      number: digits ? parseInt(m[2], 10) : 1,
      content: m[3],
    };
  }

  function startsMath(line) {
    const t = line.trim();
    return t.startsWith('$$') || t.startsWith('\\[');
  }

  function startsBlock(lines, i) {
    const line = lines[i];
    return !!(fenceOpen(line) || heading(line) || isRule(line) || itemLine(line) ||
      startsMath(line) || isQuoteLine(line) || startsTable(lines, i));
  }

  function scanList(lines, i0) {
    const first = itemLine(lines[i0]);
    const base = first.indent;
    const items = [];
    let loose = false;
    let i = i0;
    let last = i0;
    let ended = false;
    let reach = i0;
    while (!ended && i < lines.length) {
      const m = itemLine(lines[i]);
      if (!m || m.indent !== base || m.ordered !== first.ordered) break;
      const width = base + m.marker.length + 1;
      const body = [m.content];
      last = i;
      i++;
      while (i < lines.length) {
        const line = lines[i];
        if (isBlank(line)) {
          let j = i;
          while (j < lines.length && isBlank(lines[j])) j++;
          if (j < lines.length && indentOf(lines[j]) > base) {
            for (let k = i; k < j; k++) body.push('');
            if (!itemLine(lines[j])) loose = true;
            i = j;
            continue;
          }
          if (j < lines.length && indentOf(lines[j]) === base && itemLine(lines[j])) loose = true;
          reach = j;
          ended = true;
          break;
        }
        const ind = indentOf(line);
        if (ind <= base) {
          if (itemLine(line) || fenceOpen(line) || heading(line) || isRule(line)) break;
          body.push(line.trim());
        } else {
          body.push(line.replace(/\t/g, '    ').slice(Math.min(width, ind)));
        }
        last = i;
        i++;
      }
      items.push(body);
    }
    return {
      kind: 'list',
      raw: lines.slice(i0, last + 1).join('\n'),
      ordered: first.ordered,
      start: first.number,
      loose,
      items,
      next: last + 1,
      // Furthest line read to end the list (the line count when it ran out).
      reach: ended ? reach : i,
    };
  }

  // Next line at or after a start that holds a closer, remembered per closer.
  function lineFinder(lines) {
    const memo = Object.create(null);
    return function (closer, start) {
      const m = memo[closer];
      if (m && start >= m.from && (m.found < 0 || start <= m.found)) return m.found;
      let found = -1;
      for (let k = start; k < lines.length; k++) {
        if (lines[k].indexOf(closer) >= 0) { found = k; break; }
      }
      memo[closer] = { from: start, found };
      return found;
    };
  }

  function cutBlocks(text) {
    return cutLines(splitLines(text), 0);
  }

  // Blocks of `lines`, the first of them line `base` of the document. Each
  // block records its first line (`line`), the line after it (`next`) and the
  // furthest line read to decide it (`reach`; the line count when the reading
  // ran past the end). Reading starts afresh at every block, so a cut started
  // at any block's first line gives the same blocks from there on.
  function cutLines(lines, base) {
    const n = lines.length;
    const nextWith = lineFinder(lines);
    const blocks = [];
    const add = (block, start, next, reach) => {
      block.line = base + start;
      block.next = base + next;
      block.reach = base + Math.min(reach, n);
      blocks.push(block);
    };
    let i = 0;
    while (i < n) {
      const line = lines[i];
      if (isBlank(line)) { i++; continue; }
      const fence = fenceOpen(line);
      if (fence) {
        let j = i + 1;
        while (j < n && !fenceCloses(lines[j], fence)) j++;
        const last = j < n ? j : n - 1;
        add({ kind: 'code', raw: lines.slice(i, last + 1).join('\n'), lang: fence.info, code: lines.slice(i + 1, j).join('\n') }, i, last + 1, j);
        i = last + 1;
        continue;
      }
      const h = heading(line);
      if (h) {
        add({ kind: 'heading', raw: line, level: h.level, content: h.content }, i, i + 1, i);
        i++;
        continue;
      }
      if (isRule(line)) {
        add({ kind: 'rule', raw: line }, i, i + 1, i);
        i++;
        continue;
      }
      if (startsTable(lines, i)) {
        let j = i + 2;
        while (j < n && !isBlank(lines[j]) && lines[j].indexOf('|') >= 0) j++;
        add({ kind: 'table', raw: lines.slice(i, j).join('\n'), rows: lines.slice(i, j) }, i, j, j);
        i = j;
        continue;
      }
      if (isQuoteLine(line)) {
        let j = i + 1;
        while (j < n && isQuoteLine(lines[j])) j++;
        add({ kind: 'quote', raw: lines.slice(i, j).join('\n'), body: lines.slice(i, j).map(stripQuote).join('\n') }, i, j, Math.max(i + 1, j));
        i = j;
        continue;
      }
      if (itemLine(line)) {
        const list = scanList(lines, i);
        const next = list.next;
        add(list, i, next, Math.max(i + 1, list.reach));
        i = next;
        continue;
      }
      // A refused formula opener was read as far as a closer could stand.
      let mathReach = i;
      if (startsMath(line)) {
        const m = mathBlock(lines, i, nextWith);
        if (m) {
          add({ kind: 'math', raw: m.raw, source: m.source }, i, m.next, Math.max(i + 1, m.next - 1));
          i = m.next;
          continue;
        }
        mathReach = i + MAX_MATH_LINES <= n ? i + MAX_MATH_LINES - 1 : n;
      }
      let j = i + 1;
      while (j < n && !isBlank(lines[j]) && !startsBlock(lines, j)) j++;
      add({ kind: 'para', raw: lines.slice(i, j).join('\n'), lines: lines.slice(i, j) }, i, j, Math.max(mathReach, j + 1));
      i = j;
    }
    return blocks;
  }

  function splitRow(line) {
    let t = line.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|') && !t.endsWith('\\|')) t = t.slice(0, -1);
    const cells = [];
    let cur = '';
    for (let i = 0; i < t.length; i++) {
      const ch = t[i];
      if (ch === '\\' && t[i + 1] === '|') { cur += '|'; i++; continue; }
      if (ch === '|') { cells.push(cur.trim()); cur = ''; continue; }
      cur += ch;
    }
    cells.push(cur.trim());
    return cells;
  }

  function codeBlock(lang, code) {
    const pane = (self.OrvixLib || {}).artifactPane;
    if (pane && typeof pane.isLarge === 'function' && pane.isLarge(lang, code) && typeof pane.card === 'function') {
      return pane.card(lang, code);
    }
    const box = el('div', 'code-block');
    const head = el('div', 'code-block-head');
    head.appendChild(el('span', null, lang || 'code'));
    if (pane && typeof pane.canPreview === 'function' && pane.canPreview(lang) && typeof pane.previewButton === 'function') {
      head.appendChild(pane.previewButton(lang, code));
    }
    head.appendChild(copyButton(code));
    box.appendChild(head);
    const pre = document.createElement('pre');
    const codeEl = document.createElement('code');
    codeEl.appendChild(highlight(code, lang));
    pre.appendChild(codeEl);
    box.appendChild(pre);
    return box;
  }

  function copyButton(code) {
    const button = el('button', 'copy-button');
    button.setAttribute('type', 'button');
    const icon = (self.OrvixLib || {}).icon;
    if (typeof icon === 'function') button.appendChild(icon('copy'));
    const label = textNode('Sao chép');
    button.appendChild(label);
    let timer = null;
    button.addEventListener('click', () => {
      let result;
      try {
        const bridge = self.orvix;
        result = bridge && typeof bridge.copy === 'function' ? bridge.copy(code) : false;
      } catch (e) {
        result = false;
      }
      Promise.resolve(result).then((ok) => ok === true, () => false).then((ok) => {
        label.data = ok ? 'Đã chép' : 'Không chép được';
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => { label.data = 'Sao chép'; timer = null; }, 1500);
      });
    });
    return button;
  }

  function buildTable(parent, rows) {
    const seps = separatorCells(rows[1]);
    const align = seps.map((c) => (c.startsWith(':') && c.endsWith(':') ? 'al-c' : c.endsWith(':') ? 'al-r' : ''));
    const wrap = el('div', 'table-wrap');
    const table = document.createElement('table');
    const thead = document.createElement('thead');
    const headRow = document.createElement('tr');
    splitRow(rows[0]).forEach((cell, idx) => {
      const th = el('th', align[idx] || null);
      inline(th, cell, 0);
      headRow.appendChild(th);
    });
    thead.appendChild(headRow);
    const tbody = document.createElement('tbody');
    for (let r = 2; r < rows.length; r++) {
      const cells = splitRow(rows[r]);
      const tr = document.createElement('tr');
      for (let idx = 0; idx < seps.length; idx++) {
        const td = el('td', align[idx] || null);
        inline(td, cells[idx] || '', 0);
        tr.appendChild(td);
      }
      tbody.appendChild(tr);
    }
    table.appendChild(thead);
    table.appendChild(tbody);
    wrap.appendChild(table);
    parent.appendChild(wrap);
  }

  const TASK = /^\[([ xX])\]\s/;
  function buildList(parent, block, depth) {
    const list = document.createElement(block.ordered ? 'ol' : 'ul');
    if (block.ordered && block.start !== 1) list.setAttribute('start', String(block.start));
    if (block.loose) list.className = 'loose';
    for (const body of block.items) {
      const li = document.createElement('li');
      const lines = body.slice();
      const task = TASK.exec(lines[0]);
      if (task) {
        let k = 3;
        while (k < lines[0].length && isSpaceCode(lines[0].charCodeAt(k))) k++;
        lines[0] = lines[0].slice(k);
        const done = task[1] !== ' ';
        const box = el('input', 'task-box');
        box.setAttribute('type', 'checkbox');
        box.setAttribute('disabled', '');
        if (done) box.setAttribute('checked', '');
        box.setAttribute('aria-label', done ? 'Đã xong' : 'Chưa xong');
        li.appendChild(box);
      }
      const holder = document.createDocumentFragment();
      render(holder, lines.join('\n'), depth + 1);
      const only = holder.childNodes.length === 1 ? holder.firstChild : null;
      if (only && only.nodeType === 1 && String(only.localName).toLowerCase() === 'p' && !block.loose) {
        while (only.firstChild) li.appendChild(only.firstChild);
      } else {
        li.appendChild(holder);
      }
      list.appendChild(li);
    }
    parent.appendChild(list);
  }

  function buildBlock(parent, block, depth) {
    switch (block.kind) {
      case 'code':
        parent.appendChild(codeBlock(block.lang, block.code));
        break;
      case 'heading': {
        const h = document.createElement('h' + Math.min(6, block.level + 2));
        inline(h, block.content, 0);
        parent.appendChild(h);
        break;
      }
      case 'rule':
        parent.appendChild(document.createElement('hr'));
        break;
      case 'table':
        buildTable(parent, block.rows);
        break;
      case 'quote': {
        const q = document.createElement('blockquote');
        render(q, block.body, depth + 1);
        parent.appendChild(q);
        break;
      }
      case 'list':
        buildList(parent, block, depth);
        break;
      case 'math':
        parent.appendChild(mathNode(block.raw, block.source, true));
        break;
      default: {
        const p = document.createElement('p');
        block.lines.forEach((line, idx) => {
          if (idx > 0) p.appendChild(document.createElement('br'));
          inline(p, line.trimEnd(), 0);
        });
        parent.appendChild(p);
      }
    }
  }

  // Nested documents (list items, quotes): no reuse; past the nesting limit the
  // text is shown as it stands.
  function render(container, text, depth) {
    if (depth > MAX_NESTING) {
      container.appendChild(el('p', null, text));
      return;
    }
    for (const block of cutBlocks(text)) buildBlock(container, block, depth);
  }

  // Two blocks render alike when their source, their kind and (for a list)
  // their looseness match; looseness can depend on what follows a list, so the
  // source alone would not tell.
  function sameBlock(a, b) {
    return a.raw === b.raw && a.kind === b.kind && !!a.loose === !!b.loose;
  }

  // Char offset of each line of `lines`, and of the line after the last.
  function lineOffsets(lines, from) {
    const at = new Array(lines.length + 1);
    at[0] = from;
    for (let k = 0; k < lines.length; k++) at[k + 1] = at[k] + lines[k].length + 1;
    return at;
  }

  // Blocks of the text; when it extends the container's previous text, the
  // leading blocks that read no line the new text could change are kept as
  // they are and only the rest is cut again.
  function blocksFor(container, text) {
    const prev = container._text;
    const old = container._blocks;
    let fixed = 0;
    let from = 0;
    let base = 0;
    if (typeof prev === 'string' && Array.isArray(old) && text.length >= prev.length && text.startsWith(prev)) {
      // Every line but the old last one is complete and unchanged.
      const stable = container._lineCount - 2;
      while (fixed < old.length && old[fixed].reach <= stable) fixed++;
      if (fixed) {
        base = old[fixed - 1].next;
        from = old[fixed - 1].nextAt;
      }
    }
    const lines = (from ? text.slice(from) : text).split('\n');
    const at = lineOffsets(lines, from);
    const blocks = old && fixed ? old.slice(0, fixed) : [];
    for (const b of cutLines(lines, base)) {
      b.nextAt = at[b.next - base];
      blocks.push(b);
    }
    return { blocks, fixed, lineCount: base + lines.length };
  }

  // `more`, when given, is asked before each block after the first that is
  // built in this call; once it answers false the call stops and leaves the
  // rest for the next call, which goes on from there (with the same or a
  // longer text). So a long text can be shown over several frames, each
  // doing a bounded share. Returns whether the container shows the whole text.
  function renderMarkdown(container, text, more) {
    let source = '';
    try {
      source = text == null ? '' : String(text);
      // Shown already (a list rendered again keeps its answers).
      if (Array.isArray(container._blocks) && source === container._text && !container._rest) return true;
      if (!Array.isArray(container._blocks)) {
        clear(container);
        container._blocks = [];
        container._text = undefined;
        container._rest = undefined;
      }
      const norm = source.indexOf('\r') < 0 ? source : source.replace(/\r\n?/g, '\n');
      // Going on with the text an earlier call stopped in: its cut stands,
      // and the blocks built so far are its first ones.
      const rest = container._rest;
      const cut = rest && rest.text === norm
        ? { blocks: rest.blocks, fixed: container._blocks.length, lineCount: rest.lineCount }
        : blocksFor(container, norm);
      const blocks = cut.blocks;
      const old = container._blocks;
      let keep = cut.fixed;
      while (keep < blocks.length && keep < old.length && sameBlock(old[keep], blocks[keep])) keep++;
      for (let k = old.length - 1; k >= keep; k--) {
        const nodes = old[k].nodes;
        for (let m = nodes.length - 1; m >= 0; m--) {
          if (nodes[m].parentNode === container) container.removeChild(nodes[m]);
        }
      }
      const list = old.slice(0, cut.fixed);
      container._blocks = list;
      container._text = undefined;
      container._rest = undefined;
      let built = 0;
      let stopped = false;
      for (let k = cut.fixed; k < blocks.length; k++) {
        const b = blocks[k];
        let nodes;
        if (k < keep) {
          nodes = old[k].nodes;
        } else {
          if (built > 0 && typeof more === 'function' && !more()) {
            stopped = true;
            break;
          }
          const frag = document.createDocumentFragment();
          buildBlock(frag, b, 0);
          nodes = Array.prototype.slice.call(frag.childNodes);
          container.appendChild(frag);
          built++;
        }
        list.push({ raw: b.raw, kind: b.kind, loose: !!b.loose, nodes, line: b.line, next: b.next, reach: b.reach, nextAt: b.nextAt });
      }
      if (!blocks.length) clear(container);
      container._text = norm;
      container._lineCount = cut.lineCount;
      if (stopped) container._rest = { text: norm, blocks, lineCount: cut.lineCount };
      return !stopped;
    } catch (e) {
      try {
        container._blocks = undefined;
        container._text = undefined;
        container._rest = undefined;
        clear(container);
        container.appendChild(el('p', null, source));
      } catch (e2) { /* nothing more can be done for this container */ }
      return true;
    }
  }

  // The fence rule is shared with the artifact detection, which must find
  // exactly the code blocks that this renderer draws.
  const fence = Object.freeze({ open: fenceOpen, closes: fenceCloses });
  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, { renderMarkdown, highlight, fence });
})();
