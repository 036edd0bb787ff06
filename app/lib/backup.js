// The full backup file: building it from the collections, and cleaning a
// file read back so that a damaged, old or hand-made file can neither break
// a conversation nor make the page hold more than the caps below. Cleaning
// only decides what to add; nothing already here is changed or removed.
(function () {
  'use strict';

  const chatLib = self.OrvixLib.chat;
  const projectsLib = self.OrvixLib.projects;

  const FORMAT = 'orvix-backup';
  const LEGACY_FORMAT = 'tesvar-backup';
  const VERSION = 3;

  const SETTING_KEYS = ['instructions', 'userName', 'temperature', 'maxTokens', 'contextLimit', 'sendKey', 'accent', 'width', 'autoTitle', 'webOn', 'memoryOn', 'toolsOn'];
  const BOOLEAN_KEYS = ['autoTitle', 'webOn', 'memoryOn', 'toolsOn'];
  const NUMBER_KEYS = ['temperature', 'maxTokens', 'contextLimit'];
  const SETTING_TEXT_MAX = 4000;

  const MAX_PROJECTS = 200;
  const MAX_MEMORIES = 300;
  const MAX_CHATS = 20000;
  const MAX_CODE = 20000;
  const MAX_ASSISTANTS = 500;
  const MAX_PROVIDERS = 50;
  const MAX_MESSAGES = 20000;
  const MAX_TAIL_TOTAL = 5000;
  const MAX_CONTENT = 2000000;
  const MAX_THINKING = 60000;
  const MAX_IMAGE = 12000000;
  const MAX_TEXT_ATTACHMENT = 204800;
  const MAX_TOOL_RESULT = 8000;
  const MAX_OUTPUT = 4000000;
  const MAX_MODEL_LIST = 500;
  const ID_MAX = 200;

  const IMAGE_DATA = /^data:image\/(?:jpeg|png|gif|webp);base64,[A-Za-z0-9+/=]+$/;
  const FILE_ID = /^[0-9a-f]{16}$/;
  const PROTOCOLS = ['auto', 'openai', 'anthropic'];
  const TOOL_STATUSES = ['done', 'error', 'denied'];

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  // Cuts keep whole characters: a half surrogate pair could not be exported.
  const first = (v, n) => chatLib.firstChars(text(v), n);
  // Names: whole characters, trimmed after the cut.
  const { cutName, cutIcon } = self.OrvixLib;
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const validId = (v) => typeof v === 'string' && v !== '' && v.length <= ID_MAX;
  const head = (v, n) => (Array.isArray(v) ? v.slice(0, n) : []);
  const idsOf = (list) => new Set((Array.isArray(list) ? list : []).filter(isObject).map((x) => x.id));

  function build(data) {
    const source = data || {};
    const settings = {};
    const current = isObject(source.settings) ? source.settings : {};
    for (const k of SETTING_KEYS) {
      if (current[k] !== undefined && current[k] !== null) settings[k] = current[k];
    }
    const list = (v) => (Array.isArray(v) ? v : []);
    return {
      format: FORMAT,
      version: VERSION,
      exportedAt: new Date().toISOString(),
      settings,
      providers: list(source.providers).map((p) => {
        const copy = Object.assign({}, p);
        delete copy.apiKey;
        return copy;
      }),
      chats: list(source.chats).filter((c) => isObject(c) && Array.isArray(c.messages) && c.messages.length > 0 && !c.temporary),
      code: list(source.code),
      assistants: list(source.assistants),
      projects: list(source.projects),
      memories: list(source.memories),
    };
  }

  // One cleaning run. The tail budget belongs to the chat being cleaned,
  // the truncation count to the whole run.
  function cleaner(now) {
    let budget = MAX_TAIL_TOTAL;
    let truncated = 0;

    function imageData(v) {
      return typeof v === 'string' && v.length <= MAX_IMAGE && IMAGE_DATA.test(v);
    }

    function cleanAttachment(a) {
      if (!isObject(a)) return null;
      if (a.kind === 'text' && typeof a.text === 'string') {
        return { kind: 'text', name: first(a.name, 200) || 'tệp', text: first(a.text, MAX_TEXT_ATTACHMENT) };
      }
      if (a.kind === 'image') {
        const out = { kind: 'image', name: first(a.name, 200) || 'ảnh' };
        if (imageData(a.dataUrl)) out.dataUrl = a.dataUrl;
        if (imageData(a.thumb)) out.thumb = a.thumb;
        return out.dataUrl || out.thumb ? out : null;
      }
      return null;
    }

    function cleanToolCall(c) {
      if (!isObject(c)) return null;
      const out = {
        id: first(c.id, 200) || 'call',
        key: first(c.key, 200),
        name: first(c.name, 200),
        serverName: first(c.serverName, 100),
        args: isObject(c.args) ? JSON.parse(JSON.stringify(c.args)) : {},
        status: TOOL_STATUSES.includes(c.status) ? c.status : 'error',
        result: first(c.result, MAX_TOOL_RESULT),
      };
      const f = c.file;
      if (isObject(f) && typeof f.id === 'string' && FILE_ID.test(f.id) && typeof f.name === 'string' && f.name !== '') {
        out.file = { id: f.id, name: first(f.name, 120), size: finite(f.size) ? f.size : 0, openable: f.openable === true };
      }
      return out;
    }

    function cleanMessage(m, inVariant, depth) {
      if (!isObject(m) || (m.role !== 'user' && m.role !== 'assistant') || typeof m.content !== 'string') return null;
      const out = { role: m.role, content: first(m.content, MAX_CONTENT) };
      if (m.error === true) out.error = true;
      if (m.retrying === true) out.retrying = true;
      if (m.synthetic === true) out.synthetic = true;
      if (typeof m.model === 'string') out.model = first(m.model, 300);
      if (typeof m.thinking === 'string') out.thinking = first(m.thinking, MAX_THINKING);
      if (isObject(m.usage) && finite(m.usage.input) && finite(m.usage.output)) {
        out.usage = { input: m.usage.input, output: m.usage.output };
      }
      if (m.truncated === 'length' || m.truncated === 'cut') out.truncated = m.truncated;
      const attachments = head(m.attachments, Infinity).map(cleanAttachment).filter(Boolean);
      if (attachments.length) out.attachments = attachments;
      const calls = head(m.toolCalls, Infinity).map(cleanToolCall).filter((c) => c && c.key !== '');
      if (calls.length) out.toolCalls = calls;

      if (m.role === 'assistant' && !inVariant) {
        const variants = chatLib.cleanVariants(m.variants, (x) => cleanMessage(x, true, depth));
        if (variants.length) {
          out.variants = variants;
          out.variant = Number.isInteger(m.variant) && m.variant >= 0 && m.variant < variants.length ? m.variant : variants.length - 1;
        }
      }
      if (m.role === 'user' && !inVariant && Array.isArray(m.versions)) {
        if (depth <= 2) {
          const active = Number.isInteger(m.version) && m.version >= 0 && m.version < m.versions.length ? m.version : undefined;
          const keep = (x, isTail) => {
            if (isTail) {
              if (budget <= 0) {
                truncated++;
                return null;
              }
              budget--;
            }
            return cleanMessage(x, false, depth + 1);
          };
          const cleaned = chatLib.cleanVersions(m.versions, keep, active, out.attachments || []);
          truncated += cleaned.cut;
          if (cleaned.version >= 0) {
            out.versions = cleaned.versions;
            out.version = cleaned.version;
          }
        } else if (m.versions.length) {
          truncated++;
        }
      }
      return out;
    }

    function cleanChat(raw) {
      if (!isObject(raw) || !validId(raw.id) || !Array.isArray(raw.messages)) return null;
      budget = MAX_TAIL_TOTAL;
      const messages = raw.messages.slice(0, MAX_MESSAGES).map((m) => cleanMessage(m, false, 1)).filter(Boolean);
      chatLib.recoverRetry(messages);
      const chat = {
        id: raw.id,
        title: cutName(text(raw.title), 120) || 'Cuộc trò chuyện',
        messages,
        assistantId: first(raw.assistantId, 80) || 'default',
        pinned: raw.pinned === true,
        titleSet: raw.titleSet === true,
        updatedAt: finite(raw.updatedAt) ? raw.updatedAt : now,
      };
      const projectId = first(raw.projectId, 200);
      if (projectId) chat.projectId = projectId;
      const systemPrompt = first(raw.systemPrompt, 8000);
      if (systemPrompt) chat.systemPrompt = systemPrompt;
      const model = first(raw.model, 300);
      if (model) chat.model = model;
      return chat;
    }

    return { cleanChat, truncated: () => truncated };
  }

  function cleanCode(raw, now) {
    if (!isObject(raw) || !validId(raw.id)) return null;
    const history = head(raw.history, MAX_MESSAGES)
      .filter((h) => isObject(h) && (h.role === 'user' || h.role === 'assistant') && typeof h.content === 'string')
      .map((h) => {
        const entry = { role: h.role, content: first(h.content, MAX_CONTENT) };
        if (typeof h.model === 'string') entry.model = first(h.model, 300);
        return entry;
      });
    return {
      id: raw.id,
      title: cutName(text(raw.title), 120) || 'Dự án mới',
      workspace: first(raw.workspace, 500),
      output: first(raw.output, MAX_OUTPUT),
      history,
      updatedAt: finite(raw.updatedAt) ? raw.updatedAt : now,
    };
  }

  function cleanAssistant(raw) {
    if (!isObject(raw) || !validId(raw.id)) return null;
    if (text(raw.name).trim() === '' || text(raw.prompt).trim() === '') return null;
    return {
      id: raw.id,
      icon: cutIcon(text(raw.icon)) || '✦',
      // As the assistant dialog keeps them: a later save changes nothing.
      name: cutName(raw.name, 40, Infinity, { units: true }),
      desc: cutName(text(raw.desc), 90, Infinity, { units: true }),
      prompt: first(raw.prompt, 8000),
    };
  }

  function cleanMemory(raw, now) {
    if (!isObject(raw) || !validId(raw.id) || text(raw.text).trim() === '') return null;
    return {
      id: raw.id,
      text: first(raw.text.replace(/\s+/g, ' ').trim(), 500),
      createdAt: finite(raw.createdAt) ? raw.createdAt : now,
      updatedAt: finite(raw.updatedAt) ? raw.updatedAt : now,
    };
  }

  function modelList(v) {
    const out = [];
    for (const id of Array.isArray(v) ? v : []) {
      if (typeof id !== 'string' || id.trim() === '' || id.length > 200) continue;
      const trimmed = id.trim();
      if (!out.includes(trimmed)) out.push(trimmed);
      if (out.length >= MAX_MODEL_LIST) break;
    }
    return out;
  }

  function cleanProvider(raw, normalizeBase) {
    if (!isObject(raw) || text(raw.name).trim() === '') return null;
    let baseUrl;
    try {
      baseUrl = normalizeBase(text(raw.baseUrl));
    } catch (_) {
      return null;
    }
    if (typeof baseUrl !== 'string' || baseUrl === '') return null;
    return {
      name: cutName(raw.name, 40),
      preset: first(raw.preset, 40) || 'custom',
      baseUrl,
      protocol: PROTOCOLS.includes(raw.protocol) ? raw.protocol : 'openai',
      usage: raw.usage === true,
      enabled: raw.enabled !== false,
      models: modelList(raw.models),
      customModels: modelList(raw.customModels),
      apiKey: '',
      syncedAt: 0,
    };
  }

  function sameProject(a, b) {
    if (a.name !== b.name || a.description !== b.description || a.instructions !== b.instructions) return false;
    const fa = Array.isArray(a.files) ? a.files : [];
    const fb = Array.isArray(b.files) ? b.files : [];
    return fa.length === fb.length && fa.every((f, i) => isObject(f) && f.name === fb[i].name && f.text === fb[i].text);
  }

  function cleanSettings(raw) {
    const out = {};
    if (!isObject(raw)) return out;
    for (const k of SETTING_KEYS) {
      const v = raw[k];
      if (BOOLEAN_KEYS.includes(k)) {
        if (typeof v === 'boolean') out[k] = v;
      } else if (NUMBER_KEYS.includes(k)) {
        if (finite(v)) out[k] = v;
      } else if (typeof v === 'string') {
        const value = first(v, SETTING_TEXT_MAX);
        out[k] = k === 'accent' && value === 'clay' ? 'orvix' : value;
      }
    }
    return out;
  }

  function sanitize(file, context) {
    if (!isObject(file) || (file.format !== FORMAT && file.format !== LEGACY_FORMAT) || !Array.isArray(file.chats)) return null;
    const ctx = context || {};
    const list = (v) => (Array.isArray(v) ? v.filter(isObject) : []);
    const uid = ctx.uid;
    const now = Date.now();
    const out = { chats: [], code: [], assistants: [], providers: [], projects: [], memories: [], settings: {}, skipped: 0, invalid: 0, truncated: 0 };

    // Projects: a known id with other content comes in under a new id.
    const projects = new Map(list(ctx.projects).map((p) => [p.id, p]));
    const projectMoved = new Map();
    for (const raw of head(file.projects, MAX_PROJECTS)) {
      const p = projectsLib.normalize(raw, uid);
      if (!p) {
        out.invalid++;
        continue;
      }
      const present = projects.get(p.id);
      if (present) {
        if (sameProject(present, p)) {
          out.skipped++;
          continue;
        }
        const old = p.id;
        p.id = uid('proj');
        projectMoved.set(old, p.id);
      }
      projects.set(p.id, p);
      out.projects.push(p);
    }

    // Memories: no repeated text, at most 300 in all.
    const memoryTexts = new Set(list(ctx.memories).map((m) => text(m.text).toLowerCase()));
    const memoryIds = idsOf(ctx.memories);
    let memoryCount = list(ctx.memories).length;
    for (const raw of head(file.memories, MAX_MEMORIES)) {
      const m = cleanMemory(raw, now);
      if (!m) {
        out.invalid++;
        continue;
      }
      const lower = m.text.toLowerCase();
      if (memoryTexts.has(lower) || memoryCount >= MAX_MEMORIES) {
        out.skipped++;
        continue;
      }
      if (memoryIds.has(m.id)) m.id = uid('mem');
      memoryIds.add(m.id);
      memoryTexts.add(lower);
      memoryCount++;
      out.memories.push(m);
    }

    // Chats: temporary ones are never imported; known ids are skipped.
    const clean = cleaner(now);
    const chatIds = idsOf(ctx.chats);
    for (const raw of head(file.chats, MAX_CHATS)) {
      if (raw && raw.temporary) {
        out.skipped++;
        continue;
      }
      const chat = clean.cleanChat(raw);
      if (!chat) {
        out.invalid++;
        continue;
      }
      if (chatIds.has(chat.id)) {
        out.skipped++;
        continue;
      }
      chatIds.add(chat.id);
      out.chats.push(chat);
    }
    out.truncated = clean.truncated();

    const codeIds = idsOf(ctx.code);
    for (const raw of head(file.code, MAX_CODE)) {
      const session = cleanCode(raw, now);
      if (!session) {
        out.invalid++;
        continue;
      }
      if (codeIds.has(session.id)) {
        out.skipped++;
        continue;
      }
      codeIds.add(session.id);
      out.code.push(session);
    }

    // Assistants: built-in ids are never taken by an imported one.
    const custom = new Map(list(ctx.assistants).map((a) => [a.id, a]));
    const assistantIds = new Set([...(Array.isArray(ctx.builtinIds) ? ctx.builtinIds : []), ...custom.keys()]);
    const assistantMoved = new Map();
    for (const raw of head(file.assistants, MAX_ASSISTANTS)) {
      const a = cleanAssistant(raw);
      if (!a) {
        out.invalid++;
        continue;
      }
      if (assistantIds.has(a.id)) {
        const mine = custom.get(a.id);
        if (mine && mine.name === a.name && mine.prompt === a.prompt) {
          out.skipped++;
          continue;
        }
        const old = a.id;
        a.id = uid('asst');
        assistantMoved.set(old, a.id);
      }
      assistantIds.add(a.id);
      out.assistants.push(a);
    }

    for (const chat of out.chats) {
      if (assistantMoved.has(chat.assistantId)) chat.assistantId = assistantMoved.get(chat.assistantId);
      if (chat.projectId !== undefined) {
        if (projectMoved.has(chat.projectId)) chat.projectId = projectMoved.get(chat.projectId);
        if (!projects.has(chat.projectId)) delete chat.projectId;
      }
    }

    // Providers come without keys and under new ids; a known address is skipped.
    const bases = new Set(list(ctx.providers).map((p) => p.baseUrl));
    for (const raw of head(file.providers, MAX_PROVIDERS)) {
      const p = cleanProvider(raw, ctx.normalizeBase);
      if (!p) {
        out.invalid++;
        continue;
      }
      if (bases.has(p.baseUrl)) {
        out.skipped++;
        continue;
      }
      bases.add(p.baseUrl);
      out.providers.push(Object.assign({ id: uid('prov') }, p));
    }

    out.settings = cleanSettings(file.settings);
    return out;
  }

  // What a sanitised file would add: one phrase per kind of record (none when
  // nothing is new), and the question put to the user before the import.
  function summary(result) {
    const parts = [];
    const count = (n, label) => { if (n) parts.push(n + ' ' + label); };
    count(result.chats.length, 'hội thoại');
    count(result.code.length, 'phiên Code');
    count(result.assistants.length, 'trợ lý');
    count(result.projects.length, 'dự án');
    count(result.memories.length, 'ghi nhớ');
    count(result.providers.length, 'nhà cung cấp (cần nhập lại API key)');
    const notes = [];
    if (result.skipped) notes.push(result.skipped + ' mục đã có nên bỏ qua');
    if (result.invalid) notes.push(result.invalid + ' mục lỗi bị bỏ');
    if (result.truncated) notes.push(result.truncated + ' phần nhánh sửa bị cắt bớt');
    const question = 'Sẽ thêm ' + parts.join(', ') + '.' + (notes.length ? ' (' + notes.join(', ') + '.)' : '')
      + ' Dữ liệu hiện có được giữ nguyên.';
    return { parts, question };
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    backup: { build, sanitize, summary, SETTING_KEYS, BOOLEAN_KEYS },
  });
})();
