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
    // Whole characters: half an emoji would make the system prompt unsendable.
    return Array.from(String(value == null ? '' : value).replace(/\s+/g, ' ').trim()).slice(0, MAX_CHARS).join('');
  }

  function valid(item) {
    return !!item && typeof item === 'object' && typeof item.id === 'string' && item.id !== ''
      && typeof item.text === 'string' && item.text.trim() !== '';
  }

  const EMPTY = 'Nội dung ghi nhớ đang trống.';
  const list0 = (list) => (Array.isArray(list) ? list : []);

  // A duplicate (any letter case) is reported before a full list, so
  // saving a known fact never fails.
  function add(list, text, { uid, now = Date.now() } = {}) {
    const facts = list0(list);
    const body = clean(text);
    if (!body) throw new Error(EMPTY);
    const lower = body.toLowerCase();
    const same = facts.find((m) => !!m && typeof m.text === 'string' && m.text.toLowerCase() === lower);
    if (same) return { list: facts.slice(), item: same, created: false };
    if (facts.length >= MAX_ITEMS) throw new Error('Bộ nhớ đã đầy (300 mục). Hãy xóa bớt trong Cài đặt → Bộ nhớ.');
    const item = { id: uid('mem'), text: body, createdAt: now, updatedAt: now };
    return { list: facts.concat([item]), item, created: true };
  }

  function update(list, id, text, now = Date.now()) {
    const facts = list0(list);
    const body = clean(text);
    if (!body) throw new Error(EMPTY);
    if (!facts.some((m) => !!m && m.id === id)) throw new Error('Không tìm thấy ghi nhớ này.');
    return facts.map((m) => (!!m && m.id === id ? Object.assign({}, m, { text: body, updatedAt: now }) : m));
  }

  function remove(list, id) {
    const facts = list0(list);
    if (!facts.some((m) => !!m && m.id === id)) throw new Error('Không tìm thấy ghi nhớ với id này.');
    return facts.filter((m) => !(!!m && m.id === id));
  }

  // Newest change first; a missing time counts as 0 and equal times keep
  // the list order. Shared by the prompt block and the memory pane.
  function byRecency(list) {
    return list0(list).map((item, i) => ({ item, i, t: Number(item && item.updatedAt) || 0 }))
      .sort((a, b) => b.t - a.t || a.i - b.i)
      .map((e) => e.item);
  }

  // A stored list held to the rules: its valid facts, and of a list longer
  // than every writer keeps (damaged, or written by another version) only
  // the most recently changed MAX_ITEMS, in the list's own order.
  function loaded(list) {
    const facts = list0(list).filter(valid);
    if (facts.length <= MAX_ITEMS) return facts;
    const kept = new Set(byRecency(facts).slice(0, MAX_ITEMS));
    return facts.filter((m) => kept.has(m));
  }

  // The most recently changed facts first, as many as fit in the budget; the
  // first one that does not fit ends the block so the order stays by recency.
  function prompt(list, budget = PROMPT_BUDGET) {
    const facts = byRecency(list0(list).filter(valid));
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
    memory: { clean, valid, add, update, remove, prompt, byRecency, loaded, MAX_ITEMS, MAX_CHARS, PROMPT_BUDGET, HEADER },
  });
})();
