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

  // A name cut to `max` characters (code points) and at most `clusters`
  // visible characters, never inside one (a flag, a skin tone, a family
  // emoji, a letter with its marks), and trimmed after the cut so that it
  // never ends in a blank.
  let graphemes = null;
  function cutName(value, max, clusters = Infinity) {
    const text = String(value == null ? '' : value).trim();
    if (text.length <= max && clusters === Infinity) return text;
    graphemes = graphemes || new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    let end = 0;
    let points = 0;
    let count = 0;
    for (const { segment, index } of graphemes.segment(text)) {
      points += Array.from(segment).length;
      if (count === clusters || points > max) break;
      end = index + segment.length;
      count += 1;
    }
    return text.slice(0, end).trim();
  }

  // An assistant's icon: one visible character, whatever it is made of (the
  // longest emoji sequences hold ten code points).
  const cutIcon = (value) => cutName(value, 16, 1);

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

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, { readAttachment, cutName, cutIcon, skippedList });
})();
