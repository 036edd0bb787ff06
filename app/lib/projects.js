// Projects as data: making and changing records, their knowledge files
// within the size limit, the block a project adds to its chats' system
// prompt, and the cleaning of records read from a backup file. Every
// function returns a new record and leaves its argument alone. No view code
// lives here.
(function () {
  'use strict';

  const LIMIT = 400 * 1024;
  const NAME_MAX = 80;
  const DESC_MAX = 300;
  const INSTRUCTIONS_MAX = 8000;
  const FILE_NAME_MAX = 200;
  const ID_MAX = 200;
  const BACKUP_FILES_MAX = 200;
  const EMPTY_NAME = 'Tên dự án không được để trống.';

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');

  // UTF-8 byte length; a lone surrogate counts as the 3 bytes of U+FFFD,
  // as the encoder writes it.
  function byteLength(value) {
    let n = 0;
    for (let i = 0; i < value.length; i++) {
      const c = value.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < value.length
        && value.charCodeAt(i + 1) >= 0xdc00 && value.charCodeAt(i + 1) <= 0xdfff) {
        n += 4;
        i++;
      } else n += 3;
    }
    return n;
  }

  // Names and texts are cut to their limits in code units, by whole
  // characters, never inside one, and trimmed after the cut.
  const cut = (value, max) => self.OrvixLib.cutName(value, max, Infinity, { units: true });

  // The three user-facing fields, trimmed and cut to their limits.
  function checkFields(fields) {
    const name = cut(text(fields.name), NAME_MAX);
    if (!name) throw new Error(EMPTY_NAME);
    return {
      name,
      description: cut(text(fields.description), DESC_MAX),
      instructions: cut(text(fields.instructions), INSTRUCTIONS_MAX),
    };
  }

  function knowledgeSize(files) {
    return (Array.isArray(files) ? files : []).reduce((sum, f) => sum + (Number(f && f.size) || 0), 0);
  }

  // Kilobytes rounded up, as the size limit is counted.
  function formatKB(bytes) {
    return Math.ceil((Number(bytes) || 0) / 1024) + ' KB';
  }

  const stamp = (now) => (Number.isFinite(now) ? now : Date.now());

  function create({ id, name, now } = {}) {
    const fields = checkFields({ name });
    return { id, name: fields.name, description: '', instructions: '', files: [], updatedAt: stamp(now) };
  }

  // The patch's fields over the project's, all three checked again.
  function update(project, patch, now) {
    const merged = Object.assign({}, project);
    for (const key of ['name', 'description', 'instructions']) {
      if (patch && Object.prototype.hasOwnProperty.call(patch, key)) merged[key] = patch[key];
    }
    return Object.assign({}, project, checkFields(merged), { updatedAt: stamp(now) });
  }

  function addFile(project, file, { id, now } = {}) {
    const name = cut(text(file && file.name), FILE_NAME_MAX) || 'tệp';
    const body = text(file && file.text);
    const size = byteLength(body);
    // Each refusal also names its reason in a few words, for a message
    // about several files at once.
    if (size < 1) throw Object.assign(new Error('Tệp "' + name + '" trống.'), { reason: 'trống' });
    const files = Array.isArray(project.files) ? project.files : [];
    const free = Math.max(0, LIMIT - knowledgeSize(files));
    if (size > free) {
      throw Object.assign(new Error('Tài liệu của dự án tối đa 400 KB. "' + name + '" cần ' + formatKB(size)
        + ' nhưng chỉ còn ' + formatKB(free) + '. Hãy gỡ bớt tài liệu.'), { reason: 'vượt 400 KB của dự án' });
    }
    return Object.assign({}, project, {
      files: files.concat([{ id, name, text: body, size }]),
      updatedAt: stamp(now),
    });
  }

  function removeFile(project, fileId, now) {
    const files = Array.isArray(project.files) ? project.files : [];
    return Object.assign({}, project, { files: files.filter((f) => !f || f.id !== fileId), updatedAt: stamp(now) });
  }

  // A project from a backup file, or null. Knowledge files get new ids so an
  // imported copy never shares one with a project already here.
  function normalize(raw, makeId) {
    if (!isObject(raw) || typeof raw.id !== 'string' || raw.id === '' || raw.id.length > ID_MAX) return null;
    let fields;
    try {
      fields = checkFields(raw);
    } catch (_) {
      return null;
    }
    const files = [];
    for (const f of Array.isArray(raw.files) ? raw.files.slice(0, BACKUP_FILES_MAX) : []) {
      if (!isObject(f) || typeof f.text !== 'string') continue;
      const size = byteLength(f.text);
      if (size < 1) continue;
      files.push({ id: makeId('kb'), name: cut(text(f.name), FILE_NAME_MAX) || 'tệp', text: f.text, size });
    }
    if (knowledgeSize(files) > LIMIT) return null;
    return {
      id: raw.id,
      name: fields.name,
      description: fields.description,
      instructions: fields.instructions,
      files,
      updatedAt: Number.isFinite(raw.updatedAt) ? raw.updatedAt : Date.now(),
    };
  }

  // The block a project adds to its chats' system prompt. File texts go in
  // as they are; only the name inside the tag loses what would break it.
  function contextBlock(project) {
    if (!isObject(project)) return '';
    const parts = ['Dự án "' + text(project.name) + '". Chỉ dẫn và tài liệu dưới đây áp dụng cho mọi trả lời trong dự án này.'];
    const instructions = text(project.instructions);
    if (instructions) parts.push('Chỉ dẫn của dự án:\n' + instructions);
    const files = Array.isArray(project.files) ? project.files.filter(isObject) : [];
    if (files.length) {
      parts.push('Tài liệu của dự án:');
      for (const f of files) parts.push('<file name="' + text(f.name).replace(/["<>]/g, '') + '">\n' + text(f.text) + '\n</file>');
    }
    return parts.join('\n\n');
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    projects: {
      LIMIT, NAME_MAX, DESC_MAX, INSTRUCTIONS_MAX,
      create, update, addFile, removeFile, knowledgeSize, normalize,
      contextBlock, formatKB, byteLength,
    },
  });
})();
