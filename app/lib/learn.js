// Self-learning after an answer: when to look back over a chat, the request
// that asks the model what is worth keeping, reading its JSON reply, and
// keeping what it found. Nothing here asks for approval, so a filter drops
// anything that looks like a secret, and a learnt skill never replaces one
// that exists already.
(function () {
  'use strict';

  const MAX_MEMORY = 500;
  const MAX_DESCRIPTION = 200;
  const MAX_BODY = 20000;
  const MAX_MEMORIES = 3;
  const HISTORY = 12;
  const CONTENT_CHARS = 2000;
  // The reply is asked for in at most 2048 tokens; a longer text holding
  // more closing braces than this is no reflection worth reading.
  const MAX_PARSE_TRIES = 100;
  const NAME = /^[a-z0-9][a-z0-9-]{0,63}$/;
  // OpenAI key prefix, AWS access key id, a PEM block, or any long run
  // without white space (keys, tokens, long links).
  const SECRET = /sk-|AKIA|-----BEGIN|\S{32}/;
  const NOT_FOUND = 'Không tìm thấy skill này.';

  const SYSTEM = [
    'Bạn rà lại cuộc trò chuyện vừa xong để rút ra điều đáng nhớ lâu dài. Chỉ trả về JSON, không giải thích, đúng dạng:',
    '{"memories": ["..."], "skill": null | {"name": "...", "description": "...", "body": "..."}}',
    'Quy tắc cho memories: tối đa 3 mục, mỗi mục một câu ngắn; chỉ điều người dùng nói về chính họ (sở thích, vai trò, dự án đang làm); không bí mật, khóa API, mật khẩu; không trùng danh sách đã có bên dưới. Không có gì thì để [].',
    'Quy tắc cho skill: chỉ tạo khi tác vụ vừa rồi có quy trình nhiều bước dùng lại được; name chỉ gồm a-z, 0-9, dấu gạch ngang; description một dòng dưới 200 ký tự nêu khi nào dùng; body là hướng dẫn markdown từng bước. Có thể sửa skill cũ bằng cách dùng lại đúng tên. Không có thì để null.',
  ].join('\n');

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const secretLike = (text) => SECRET.test(text);

  function shouldReflect({ chat, reply, settings } = {}) {
    const s = settings || {};
    if (!chat || chat.temporary || s.autoLearn === false || s.memoryOn === false) return false;
    if (!reply || reply.role !== 'assistant' || typeof reply.content !== 'string' || reply.content === ''
      || reply.error || reply.stopped) return false;
    const messages = Array.isArray(chat.messages) ? chat.messages : [];
    let lastUser = -1;
    let users = 0;
    messages.forEach((m, i) => {
      if (m && m.role === 'user') {
        lastUser = i;
        users++;
      }
    });
    const usedTools = messages.slice(lastUser + 1).some((m) => m && Array.isArray(m.toolCalls) && m.toolCalls.length > 0);
    return usedTools || (users > 0 && users % 4 === 0);
  }

  function reflectRequest(history, memories, skills) {
    const lines = (Array.isArray(history) ? history : []).slice(-HISTORY).map((m) => {
      const content = m && typeof m.content === 'string' ? m.content.slice(0, CONTENT_CHARS) : '';
      return (m && m.role === 'user' ? 'Người dùng: ' : 'Trợ lý: ') + content;
    });
    const known = (Array.isArray(memories) ? memories : []).map((m) => '- ' + m.text).join('\n') || '(chưa có)';
    const have = (Array.isArray(skills) ? skills : []).map((s) => '- ' + s.name + ': ' + s.description).join('\n')
      || '(chưa có)';
    return {
      system: SYSTEM,
      user: 'Ghi nhớ đã có:\n' + known + '\n\nSkill đã có:\n' + have + '\n\nCuộc trò chuyện:\n' + lines.join('\n\n'),
    };
  }

  // Every "<think>" block up to the next "</think>", any case, removed.
  function withoutThinking(text) {
    const lower = text.replace(/[A-Z]+/g, (m) => m.toLowerCase());
    const out = [];
    let last = 0;
    for (;;) {
      const open = lower.indexOf('<think>', last);
      if (open === -1) break;
      const close = lower.indexOf('</think>', open + 7);
      if (close === -1) break;
      out.push(text.slice(last, open));
      last = close + 8;
    }
    out.push(text.slice(last));
    return out.join('');
  }

  function skillOf(value) {
    if (!isObject(value)) return null;
    const { name, description, body } = value;
    if (typeof name !== 'string' || !NAME.test(name)) return null;
    if (typeof description !== 'string') return null;
    const desc = description.trim();
    if (!desc || /[\r\n]/.test(desc) || desc.length > MAX_DESCRIPTION) return null;
    if (typeof body !== 'string' || !body.trim() || body.length > MAX_BODY || secretLike(body)) return null;
    return { name, description: desc, body };
  }

  function parseReflection(text) {
    const empty = { memories: [], skill: null };
    try {
      const clean = withoutThinking(String(text == null ? '' : text));
      const start = clean.indexOf('{');
      if (start === -1) return empty;
      let data;
      let found = false;
      for (let end = clean.lastIndexOf('}'), tries = 0; end > start && tries < MAX_PARSE_TRIES;
        end = clean.lastIndexOf('}', end - 1), tries++) {
        try {
          data = JSON.parse(clean.slice(start, end + 1));
          found = true;
          break;
        } catch (_) { /* try the closing brace before */ }
      }
      if (!found || !isObject(data)) return empty;
      const memories = (Array.isArray(data.memories) ? data.memories : [])
        .filter((m) => typeof m === 'string')
        .map((m) => m.trim())
        .filter((m) => m && m.length <= MAX_MEMORY && !secretLike(m))
        .slice(0, MAX_MEMORIES);
      return { memories, skill: skillOf(data.skill) };
    } catch (_) {
      return empty;
    }
  }

  // Adds the facts a reflection found, in order; a duplicate is skipped and
  // the first failure (a full list) ends the adding. deps: memory
  // (OrvixLib.memory), uid, memories() -> the current list,
  // saveMemories(list, id). Answers how many were added.
  function keepMemories(texts, deps) {
    let added = 0;
    for (const text of Array.isArray(texts) ? texts : []) {
      let result;
      try {
        result = deps.memory.add(deps.memories(), text, { uid: deps.uid });
      } catch (_) {
        break;
      }
      if (!result.created) continue;
      deps.saveMemories(result.list, result.item.id);
      added++;
    }
    return added;
  }

  // Writes a learnt skill unless one of that name exists. deps: skills (the
  // bridge's skills member), knownSkills() -> the current summaries.
  // Answers the name written, or null; a failing write rejects.
  async function keepSkill(skill, deps) {
    if (!skill || !deps.skills || await skillExists(skill.name, deps)) return null;
    await deps.skills.write(skill);
    return skill.name;
  }

  // Known to the list, or anything on disk under that name (a broken file
  // too): only a clear "not found" lets a learnt skill be written.
  async function skillExists(name, deps) {
    const known = typeof deps.knownSkills === 'function' ? deps.knownSkills() : [];
    if ((Array.isArray(known) ? known : []).some((s) => s && s.name === name)) return true;
    try {
      await deps.skills.read(name);
      return true;
    } catch (err) {
      const text = err && typeof err.message === 'string' ? err.message : String(err);
      return !text.endsWith(NOT_FOUND);
    }
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    learn: { shouldReflect, reflectRequest, parseReflection, keepMemories, keepSkill, SYSTEM, SECRET },
  });
})();
