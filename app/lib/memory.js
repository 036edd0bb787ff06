// Long-term memory: the list of facts about the user and the block that
// carries them into the system prompt. Pure functions; the main script owns
// the list and its storage.
(function () {
  'use strict';

  const MAX_ITEMS = 300;
  const MAX_CHARS = 500;
  const PROMPT_BUDGET = 4000;
  const HEADER = 'Thông tin đã ghi nhớ về người dùng từ các cuộc trò chuyện trước (chỉ dùng khi liên quan, không cần nhắc lại nguyên văn). [id] dùng với công cụ memory_delete:';

  function clean(value) {
    return String(value == null ? '' : value).replace(/\s+/g, ' ').trim().slice(0, MAX_CHARS);
  }

  function valid(item) {
    return !!item && typeof item === 'object' && typeof item.id === 'string' && item.id !== ''
      && typeof item.text === 'string' && item.text.trim() !== '';
  }

  // The most recently changed facts first, as many as fit in the budget; the
  // first one that does not fit ends the block so the order stays by recency.
  function prompt(list, budget = PROMPT_BUDGET) {
    const facts = (Array.isArray(list) ? list : []).filter(valid)
      .map((item, i) => ({ item, i, t: Number(item.updatedAt) || 0 }))
      .sort((a, b) => b.t - a.t || a.i - b.i)
      .map((e) => e.item);
    const lines = [];
    let used = HEADER.length + 1;
    for (const fact of facts) {
      const line = '- [' + fact.id + '] ' + clean(fact.text);
      if (used + line.length + 1 > budget) break;
      lines.push(line);
      used += line.length + 1;
    }
    return lines.length ? [HEADER].concat(lines).join('\n') : '';
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    memory: { clean, valid, prompt, MAX_ITEMS, MAX_CHARS, PROMPT_BUDGET, HEADER },
  });
})();
