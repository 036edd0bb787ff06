// Attachment reader: turns a picked, pasted or dropped file into an
// attachment record. Images are scaled to JPEG in the page (a small copy for
// the view, a larger one for the models); text and code files are read as
// strict UTF-8. Also the rules for names that other modules cut to a limit,
// and the one message that sums up the files a batch left out.
(function () {
  'use strict';

  const MAX_IMAGE = 15 * 1024 * 1024;
  const MAX_PIXELS = 100000000;
  const MAX_TEXT = 200 * 1024;
  const MODEL_EDGE = 1568;
  const MODEL_QUALITY = 0.85;
  const THUMB_EDGE = 160;
  const THUMB_QUALITY = 0.7;
  const TEXT_EXT = /\.(?:txt|md|markdown|json|csv|tsv|xml|yaml|yml|toml|ini|log|html|css|js|mjs|cjs|jsx|ts|tsx|py|rb|go|rs|java|kt|swift|c|h|cpp|hpp|cs|php|sh|zsh|sql|vue|svelte)$/i;

  const quoted = (name) => '"' + name + '"';

  // The error value is a plain Error whose message is shown to the user; its
  // reason names the refusal in a few words, for a message about a batch.
  const fail = (text, reason) => Object.assign(new Error(text), { reason });

  function loadImage(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const img = new Image();
      const done = () => URL.revokeObjectURL(url);
      img.onload = () => { done(); resolve(img); };
      img.onerror = () => { done(); reject(new Error('decode')); };
      img.src = url;
    });
  }

  // Never enlarges; transparent parts come out white, since JPEG has no
  // alpha channel and black would be the canvas default.
  function scaled(img, edge, quality) {
    const w = img.naturalWidth;
    const h = img.naturalHeight;
    const factor = Math.min(1, edge / Math.max(w, h));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w * factor));
    canvas.height = Math.max(1, Math.round(h * factor));
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', quality);
  }

  async function readImage(file, name) {
    if (file.size > MAX_IMAGE) throw fail('Ảnh ' + quoted(name) + ' quá lớn (tối đa 15 MB).', 'quá 15 MB');
    let img;
    try {
      img = await loadImage(file);
    } catch (_) {
      throw fail('Không đọc được ảnh ' + quoted(name) + '.', 'ảnh hỏng');
    }
    // A small compressed file can hold an image that needs gigabytes once
    // decoded; stop before drawing it.
    if (img.naturalWidth * img.naturalHeight > MAX_PIXELS) {
      throw fail('Ảnh ' + quoted(name) + ' có độ phân giải quá lớn (tối đa 100 triệu điểm ảnh).', 'quá 100 triệu điểm ảnh');
    }
    if (!(img.naturalWidth > 0 && img.naturalHeight > 0)) throw fail('Không đọc được ảnh ' + quoted(name) + '.', 'ảnh hỏng');
    return {
      kind: 'image',
      name,
      dataUrl: scaled(img, MODEL_EDGE, MODEL_QUALITY),
      thumb: scaled(img, THUMB_EDGE, THUMB_QUALITY),
    };
  }

  async function readText(file, name) {
    if (file.size > MAX_TEXT) throw fail('Tệp ' + quoted(name) + ' quá lớn (tối đa 200 KB).', 'quá 200 KB');
    let text;
    try {
      const bytes = await file.arrayBuffer();
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (_) {
      throw fail(quoted(name) + ' không phải tệp văn bản UTF-8.', 'không phải UTF-8');
    }
    return { kind: 'text', name, text };
  }

  async function readAttachment(file) {
    const name = String(file && file.name != null ? file.name : '');
    const type = String(file && file.type ? file.type : '').toLowerCase();
    if (type.startsWith('image/')) return readImage(file, name);
    if (type === 'application/pdf' || /\.pdf$/i.test(name)) {
      throw fail('Chưa đọc được nội dung PDF. Hãy dán nội dung hoặc đính kèm dạng .txt/.md.', 'PDF');
    }
    if (type.startsWith('text/') || type === 'application/json' || TEXT_EXT.test(name)) return readText(file, name);
    throw fail('Chưa hỗ trợ định dạng của ' + quoted(name) + '. Dùng ảnh hoặc tệp văn bản/code.', 'định dạng chưa hỗ trợ');
  }

  // Lengths in characters (code points), or in UTF-16 code units where a
  // record's limit is given in those.
  const codeUnits = (text) => text.length;
  function codePoints(text) {
    let n = 0;
    for (let i = 0; i < text.length; i++, n++) {
      const c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) i++;
    }
    return n;
  }
  let graphemes = null;
  const clustersOf = (text) => {
    graphemes = graphemes || new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    return graphemes.segment(text);
  };

  // The longest start of `text` made of whole visible characters (a flag, a
  // skin tone, a family emoji, a letter with its marks) that holds at most
  // `max` in `size` and at most `clusters` of them.
  function fitClusters(text, max, clusters, size) {
    if (clusters === Infinity && size(text) <= max) return text;
    let end = 0;
    let used = 0;
    let count = 0;
    for (const { segment, index } of clustersOf(text)) {
      used += size(segment);
      if (count === clusters || used > max) break;
      end = index + segment.length;
      count += 1;
    }
    return text.slice(0, end);
  }

  // A name trimmed, cut to `max` characters (`units`: UTF-16 code units)
  // and at most `clusters` visible characters, never inside one, and
  // trimmed again after the cut so that it never ends in a blank.
  function cutName(value, max, clusters = Infinity, { units = false } = {}) {
    const text = String(value == null ? '' : value).trim();
    return fitClusters(text, max, clusters, units ? codeUnits : codePoints).trim();
  }

  // An assistant's icon: up to two visible characters ("AI", two emoji),
  // whatever each is made of (the longest emoji sequences take 14 code
  // units).
  const cutIcon = (value) => cutName(value, 32, 2, { units: true });

  // A field held to `max` after an edit, as a length limit holds it but
  // never inside a visible character: what was just typed or pasted (the
  // text before the caret) gives way, whole characters from its end.
  // `max` counts characters (`units`: UTF-16 code units) of the value, or
  // of the trimmed value (`trimmed`, as the tool manager counts a server's
  // name). Answers null when the value fits, else {value, caret}.
  function fitField(value, caret, max, { units = false, trimmed = false } = {}) {
    const size = units ? codeUnits : codePoints;
    const measured = (text) => size(trimmed ? text.trim() : text);
    const over = measured(value) - max;
    if (over <= 0) return null;
    // Whole characters off the end of `before` until `over` is gone: its
    // longest start that leaves them out. Read from the start, it stops at
    // the limit, however much was pasted.
    const before = value.slice(0, caret);
    const at = fitClusters(before, size(before) - over, Infinity, size).length;
    const next = before.slice(0, at) + value.slice(caret);
    if (measured(next) <= max) return { value: next, caret: at };
    // Blanks that the trim drops counted for nothing, or the text after the
    // caret is over the limit by itself: the end gives way instead.
    const lead = trimmed ? value.length - value.trimStart().length : 0;
    const cut = value.slice(0, lead) + fitClusters(value.slice(lead), max, Infinity, size);
    return { value: cut, caret: Math.min(caret, cut.length) };
  }

  // The files a batch left out, for one message: "a.txt (quá 200 KB),
  // b.png (ảnh)", the first three by name and then how many more. `skipped`
  // holds {name, error}; an error without a reason gives its message.
  const SKIPPED_NAMED = 3;
  function skippedList(skipped) {
    const named = skipped.slice(0, SKIPPED_NAMED).map(({ name, error }) => {
      const reason = error && typeof error === 'object' && error.reason ? error.reason
        : String(error && typeof error === 'object' && 'message' in error ? error.message : error);
      const shown = cutName(name, 60);
      return (shown ? shown + (shown.length < String(name).trim().length ? '…' : '') : 'tệp') + ' (' + reason + ')';
    });
    if (skipped.length > SKIPPED_NAMED) named.push('và ' + (skipped.length - SKIPPED_NAMED) + ' tệp khác');
    return named.join(', ');
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, { readAttachment, cutName, cutIcon, fitField, skippedList });
})();
