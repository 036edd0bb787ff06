// One conversation as a small JSON file: its text only, no attachments,
// tool calls, variants or versions. Reading is strict: a field of the wrong
// type or over its limit refuses the whole file with a text naming it.
(function () {
  'use strict';

  const FORMAT = 'orvix-chat';
  const VERSION = 1;
  const MAX_BYTES = 5 * 1024 * 1024;
  const MAX_MESSAGES = 5000;
  const MAX_CONTENT = 2000000;
  const DEFAULT_TITLE = 'Cuộc trò chuyện nhập vào';
  const ID_RETRIES = 10;

  // [field, label, check] in the order they are examined.
  const OPTIONAL = [
    ['title', 'Tiêu đề', (v) => typeof v === 'string' && v.length <= 200],
    ['assistantId', 'Trợ lý', (v) => typeof v === 'string' && v.length <= 80],
    ['systemPrompt', 'Prompt riêng', (v) => typeof v === 'string' && v.length <= 8000],
    ['model', 'Model', (v) => typeof v === 'string' && v.length <= 300],
    ['pinned', 'Ghim', (v) => typeof v === 'boolean'],
  ];

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const given = (v) => v !== undefined && v !== null;

  const { byteLength } = self.OrvixLib.projects;

  function buildExport(chat, now) {
    const source = isObject(chat) ? chat : {};
    const messages = (Array.isArray(source.messages) ? source.messages : [])
      .filter((m) => isObject(m) && (m.role === 'user' || m.role === 'assistant'));
    if (messages.length > MAX_MESSAGES) {
      throw new Error('Cuộc trò chuyện có quá ' + MAX_MESSAGES + ' tin nhắn nên không xuất được.');
    }
    const text = (v) => (typeof v === 'string' ? v : '');
    const file = {
      format: FORMAT,
      version: VERSION,
      exportedAt: new Date(now).toISOString(),
      chat: {
        title: text(source.title) || DEFAULT_TITLE,
        assistantId: text(source.assistantId) || 'default',
        pinned: source.pinned === true,
        systemPrompt: text(source.systemPrompt),
        model: text(source.model),
        messages: messages.map((m) => {
          const out = { role: m.role, content: text(m.content) };
          if (typeof m.model === 'string' && m.model !== '') out.model = m.model;
          return out;
        }),
      },
    };
    const json = JSON.stringify(file, null, 2);
    if (byteLength(json) > MAX_BYTES) throw new Error('Cuộc trò chuyện quá lớn để xuất (tối đa 5 MB).');
    return json;
  }

  function parseImport(content, options) {
    const opts = options || {};
    if (typeof content !== 'string' || byteLength(content) > MAX_BYTES) {
      throw new Error('Tệp quá lớn hoặc không hợp lệ (tối đa 5 MB).');
    }
    let file;
    try {
      file = JSON.parse(content);
    } catch (_) {
      throw new Error('Tệp không phải JSON hợp lệ.');
    }
    if (!isObject(file) || file.format !== FORMAT || file.version !== VERSION || !isObject(file.chat)) {
      throw new Error('Tệp này không phải bản xuất cuộc trò chuyện của Orvix.');
    }
    const chat = file.chat;
    if (!Array.isArray(chat.messages)) throw new Error('Thiếu danh sách tin nhắn.');
    if (chat.messages.length > MAX_MESSAGES) throw new Error('Cuộc trò chuyện có quá ' + MAX_MESSAGES + ' tin nhắn.');

    const messages = chat.messages.map((m, index) => {
      const i = index + 1;
      if (!isObject(m) || (m.role !== 'user' && m.role !== 'assistant')) throw new Error('Tin nhắn ' + i + ' có vai trò không hợp lệ.');
      if (typeof m.content !== 'string' || m.content.length > MAX_CONTENT) throw new Error('Tin nhắn ' + i + ' sai kiểu hoặc quá dài.');
      if (given(m.model) && !(typeof m.model === 'string' && m.model.length <= 300)) {
        throw new Error('Model của tin nhắn ' + i + ' không hợp lệ.');
      }
      const out = { role: m.role, content: m.content };
      if (typeof m.model === 'string' && m.model !== '') out.model = m.model;
      return out;
    });

    for (const [field, label, ok] of OPTIONAL) {
      if (given(chat[field]) && !ok(chat[field])) throw new Error(label + ' không hợp lệ.');
    }

    const taken = opts.taken && typeof opts.taken.has === 'function' ? opts.taken : new Set();
    let id = opts.makeId();
    for (let n = 0; n < ID_RETRIES && taken.has(id); n++) id = opts.makeId();
    if (taken.has(id)) throw new Error('Không tạo được id mới cho hội thoại.');

    const record = {
      id,
      // Whole characters, trimmed after the cut: half an emoji could not be
      // exported again.
      title: self.OrvixLib.cutName(given(chat.title) ? chat.title : '', 80) || DEFAULT_TITLE,
      assistantId: given(chat.assistantId) && chat.assistantId !== '' ? chat.assistantId : 'default',
      messages,
      pinned: chat.pinned === true,
    };
    if (given(chat.systemPrompt) && chat.systemPrompt !== '') record.systemPrompt = chat.systemPrompt;
    if (given(chat.model) && chat.model !== '') record.model = chat.model;
    record.updatedAt = opts.now;
    return record;
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    chatExport: { buildExport, parseImport, FORMAT, VERSION, MAX_BYTES, MAX_MESSAGES },
  });
})();
