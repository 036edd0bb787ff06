// Command palette: a modal search box over registered commands and dynamic
// sources. It knows nothing of the application; the main script registers
// what it offers.
(function () {
  'use strict';

  const MAX_SHOWN = 60;

  const actions = new Map();
  const sources = [];

  let dialog = null;
  let input = null;
  let list = null;
  let empty = null;
  let items = [];
  let active = 0;
  let returnTo = null;
  let pointer = null;

  // Blind to case and to Vietnamese diacritics; "đ" has no decomposition,
  // so it is mapped first.
  function fold(text) {
    return String(text).replace(/[đĐ]/g, 'd').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  }

  function searchedText(item) {
    const keywords = Array.isArray(item.keywords) ? item.keywords.join(' ') : '';
    return fold(String(item.label == null ? '' : item.label) + ' ' + (item.group || '') + ' ' + keywords);
  }

  // Positions are UTF-16 code units, as the web view counts them.
  function termScore(term, text) {
    const at = text.indexOf(term);
    if (at >= 0) return 100 - Math.min(at, 80);
    let pos = -1;
    let gaps = 0;
    for (let i = 0; i < term.length; i++) {
      const found = text.indexOf(term[i], pos + 1);
      if (found < 0) return 0;
      gaps += found - pos - 1;
      pos = found;
    }
    return Math.max(1, 30 - gaps);
  }

  function usable(item) {
    return !!item && !(typeof item.enabled === 'function' && !item.enabled());
  }

  function candidates() {
    const out = [];
    for (const item of actions.values()) if (usable(item)) out.push(item);
    for (const source of sources) {
      const got = source();
      if (!Array.isArray(got)) continue;
      for (const item of got) if (usable(item)) out.push(item);
    }
    return out;
  }

  function termsOf(query) {
    return fold(query == null ? '' : query).split(/\s+/).filter(Boolean);
  }

  // Every term must match; one that does not drops the item whatever the
  // others scored.
  function scoreTerms(terms, item) {
    const text = searchedText(item);
    let total = 0;
    for (const term of terms) {
      const s = termScore(term, text);
      if (!s) return 0;
      total += s;
    }
    return total;
  }

  function score(query, item) {
    return scoreTerms(termsOf(query), item);
  }

  function search(query) {
    const all = candidates();
    const terms = termsOf(query);
    if (!terms.length) return all;
    const scored = [];
    for (const item of all) {
      const s = scoreTerms(terms, item);
      if (s > 0) scored.push({ item, score: s });
    }
    // Stable: equal scores keep candidate order.
    scored.sort((a, b) => b.score - a.score);
    return scored.map((s) => s.item);
  }

  function register(item) {
    actions.set(item.id, item);
    return () => { actions.delete(item.id); };
  }

  function addSource(fn) {
    if (typeof fn === 'function') sources.push(fn);
  }

  function build() {
    dialog = document.createElement('dialog');
    dialog.className = 'palette';
    dialog.setAttribute('aria-label', 'Bảng lệnh');

    const box = document.createElement('div');
    box.className = 'palette-search';
    input = document.createElement('input');
    input.type = 'text';
    input.placeholder = 'Gõ lệnh hoặc tên hội thoại…';
    input.setAttribute('autocomplete', 'off');
    input.setAttribute('spellcheck', 'false');
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-label', 'Tìm lệnh hoặc hội thoại');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-expanded', 'true');
    input.setAttribute('aria-controls', 'palette-list');
    box.appendChild(input);

    list = document.createElement('ul');
    list.id = 'palette-list';
    list.className = 'palette-list';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Kết quả');

    empty = document.createElement('p');
    empty.className = 'palette-empty';
    empty.hidden = true;
    empty.textContent = 'Không có lệnh nào khớp.';

    dialog.append(box, list, empty);
    document.body.appendChild(dialog);

    input.addEventListener('input', rebuild);
    input.addEventListener('keydown', onKey);
    // Only a pointer that really moves picks an option: the web view also
    // sends mouse moves at a resting pointer when the list under it changes
    // or scrolls, which would steal the highlight from the keyboard.
    list.addEventListener('mousemove', (event) => {
      const moved = pointer !== null && (pointer.x !== event.clientX || pointer.y !== event.clientY);
      pointer = { x: event.clientX, y: event.clientY };
      if (!moved) return;
      const index = optionIndex(event.target);
      if (index >= 0 && index !== active) {
        active = index;
        sync();
      }
    });
    list.addEventListener('click', (event) => {
      const index = optionIndex(event.target);
      if (index >= 0) choose(index);
    });
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) dialog.close();
    });
    dialog.addEventListener('close', () => {
      // A late notice of an earlier closing must not steal the focus from
      // a palette that was opened again meanwhile.
      if (dialog.open) return;
      const target = returnTo;
      returnTo = null;
      if (target && target.isConnected && typeof target.focus === 'function') target.focus();
    });
  }

  function optionIndex(node) {
    const option = node && node.closest ? node.closest('li[role="option"]') : null;
    if (!option || !list.contains(option)) return -1;
    return Number(option.id.slice('palette-opt-'.length));
  }

  function rebuild() {
    items = search(input.value).slice(0, MAX_SHOWN);
    active = 0;
    list.textContent = '';
    items.forEach((item, i) => {
      const li = document.createElement('li');
      li.id = 'palette-opt-' + i;
      li.setAttribute('role', 'option');
      const label = document.createElement('span');
      label.className = 'palette-label';
      label.textContent = item.label == null ? '' : String(item.label);
      li.appendChild(label);
      if (item.group) {
        const group = document.createElement('span');
        group.className = 'palette-group';
        group.textContent = String(item.group);
        li.appendChild(group);
      }
      if (item.keys) {
        const keys = document.createElement('kbd');
        keys.textContent = String(item.keys);
        li.appendChild(keys);
      }
      list.appendChild(li);
    });
    empty.hidden = items.length > 0;
    sync();
  }

  function sync() {
    const options = list.children;
    for (let i = 0; i < options.length; i++) options[i].setAttribute('aria-selected', String(i === active));
    input.setAttribute('aria-activedescendant', items.length ? 'palette-opt-' + active : '');
    const current = options[active];
    if (current && typeof current.scrollIntoView === 'function') current.scrollIntoView({ block: 'nearest' });
  }

  function onKey(event) {
    if (event.isComposing || event.keyCode === 229) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!items.length) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      active = (active + step + items.length) % items.length;
      sync();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (items.length) choose(active);
    }
  }

  function choose(index) {
    const item = items[index];
    if (!item) return;
    // The command sets its own focus (the composer, a search field).
    returnTo = null;
    dialog.close();
    item.run();
  }

  function open() {
    if (!dialog) build();
    if (dialog.open) return;
    returnTo = document.activeElement;
    pointer = null;
    input.value = '';
    rebuild();
    dialog.showModal();
    input.focus();
  }

  function isOpen() {
    return !!dialog && !!dialog.open;
  }

  function close() {
    if (isOpen()) dialog.close();
  }

  function toggle() {
    if (isOpen()) close(); else open();
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    palette: { register, addSource, search, score, open, close, toggle, isOpen },
  });
})();
