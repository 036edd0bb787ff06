// The artifact pane: a side pane in the chat view that shows one artifact at
// a time, markdown rendered or as source, HTML, SVG and Mermaid as
// highlighted source only, so nothing a model writes ever runs here. Also the
// cards that stand in the conversation for large artifacts, the preview
// button of small markdown blocks, and the file card of created files.
(function () {
  'use strict';

  const Lib = self.OrvixLib || {};
  const { icon, highlight, renderMarkdown } = Lib;
  const P = Lib.artifactPreview;

  const WIDTH_KEY = 'orvix.artifact-width';
  const DEFAULT_WIDTH = 440;
  const MIN_WIDTH = 320;
  const MIN_CHAT = 360;
  const WIDTH_STEP = 16;
  const TOAST_MS = 2800;
  const ERROR_MAX = 160;
  const TABS = [
    { key: 'preview', label: 'Xem trước' },
    { key: 'code', label: 'Mã' },
  ];
  const FORMAT = { mermaid: 'mmd', markdown: 'md', html: 'html', svg: 'svg' };

  const view = {
    chat: null,
    chatId: null,
    open: false,
    items: [],
    current: null,
    shown: null,
    group: [],
    pos: 0,
    tab: 'code',
    expanded: false,
    width: DEFAULT_WIDTH,
    returnFocus: null,
    refs: null,
  };

  // ---- small helpers ---------------------------------------------------------

  function el(tag, cls, text) {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text != null) node.textContent = String(text);
    return node;
  }
  function button(cls, label, iconName, onClick) {
    const b = el('button', cls);
    b.type = 'button';
    b.title = label;
    b.setAttribute('aria-label', label);
    if (iconName) b.appendChild(icon(iconName));
    b.addEventListener('click', onClick);
    return b;
  }
  const textOf = (code) => String(code == null ? '' : code);
  const nameOf = (item) => item.title || P.labelOf(item.kind);
  const metaOf = (item) => P.labelOf(item.kind) + ' · ' + P.lineCount(item.code) + ' dòng';
  const chatView = () => document.getElementById('chat-view');

  let toastTimer = null;
  function toast(text) {
    const box = document.getElementById('toast');
    if (!box) return;
    box.textContent = text;
    box.classList.remove('learned');
    box.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => box.classList.remove('show'), TOAST_MS);
  }
  // A command's error as the user reads it: the shell's wrapper removed,
  // cut to a toast's length.
  function errorText(err) {
    const raw = err && typeof err === 'object' && typeof err.message === 'string' ? err.message : String(err);
    return raw.replace(/^Error invoking remote method '[^']*': (?:Error: )?/, '').slice(0, ERROR_MAX);
  }

  // ---- width -----------------------------------------------------------------

  function setWidth(value) {
    const host = chatView();
    const max = Math.max(MIN_WIDTH, (host ? host.clientWidth : 0) - MIN_CHAT);
    view.width = Math.round(Math.min(max, Math.max(MIN_WIDTH, Number(value) || MIN_WIDTH)));
    if (host) host.style.setProperty('--artifact-w', view.width + 'px');
    if (view.refs) view.refs.handle.setAttribute('aria-valuenow', String(view.width));
  }
  function storedWidth() {
    try {
      return Number(localStorage.getItem(WIDTH_KEY)) || DEFAULT_WIDTH;
    } catch (_) {
      return DEFAULT_WIDTH;
    }
  }
  function storeWidth() {
    try { localStorage.setItem(WIDTH_KEY, String(view.width)); } catch (_) { /* kept for this run only */ }
  }

  // Beside a conversation too narrow for both, the pane covers the
  // conversation instead of squeezing it below its 360px.
  let narrowWatch = null;
  function watchNarrow(on) {
    const host = view.refs.host;
    if (narrowWatch) narrowWatch.disconnect();
    narrowWatch = null;
    if (!on) {
      host.classList.remove('artifact-narrow');
      return;
    }
    const update = () => host.classList.toggle('artifact-narrow', host.clientWidth < MIN_WIDTH + MIN_CHAT);
    update();
    if (typeof ResizeObserver === 'function') {
      narrowWatch = new ResizeObserver(update);
      narrowWatch.observe(host);
    }
  }

  // ---- building --------------------------------------------------------------

  function build() {
    const host = chatView();
    if (!host) return null;
    const pane = el('aside', 'artifact-pane');
    pane.id = 'artifact-pane';
    pane.hidden = true;
    pane.setAttribute('aria-label', 'Xem trước artifact');

    const handle = el('div', 'artifact-resize');
    handle.tabIndex = 0;
    handle.setAttribute('role', 'separator');
    handle.setAttribute('aria-orientation', 'vertical');
    handle.setAttribute('aria-label', 'Đổi độ rộng khung xem trước');
    handle.setAttribute('aria-valuemin', String(MIN_WIDTH));
    handle.addEventListener('pointerdown', onPointerDown);
    handle.addEventListener('pointermove', onPointerMove);
    handle.addEventListener('pointerup', onPointerEnd);
    handle.addEventListener('pointercancel', onPointerEnd);
    handle.addEventListener('keydown', onHandleKey);

    const head = el('header', 'artifact-head');
    const title = el('div', 'artifact-title');
    const name = el('strong');
    const meta = el('small');
    title.append(name, meta);
    const versions = el('div', 'artifact-versions');
    const prev = button('icon-btn', 'Phiên bản trước', 'left', () => step(-1));
    const count = el('span', 'artifact-count');
    count.setAttribute('aria-live', 'polite');
    const next = button('icon-btn', 'Phiên bản sau', 'right', () => step(1));
    versions.append(prev, count, next);
    const actions = el('div', 'artifact-actions');
    const copy = button('icon-btn', 'Sao chép', 'copy', copyCurrent);
    const download = button('icon-btn', 'Tải xuống', 'download', downloadCurrent);
    const expand = button('icon-btn', 'Mở rộng', 'expand', toggleExpanded);
    expand.setAttribute('aria-pressed', 'false');
    const closeButton = button('icon-btn', 'Đóng (Esc)', 'x', () => close(true));
    actions.append(copy, download, expand, closeButton);
    head.append(title, versions, actions);

    const tabs = el('div', 'artifact-tabs');
    tabs.setAttribute('role', 'tablist');
    tabs.setAttribute('aria-label', 'Chế độ xem');
    const tabButtons = {};
    for (const t of TABS) {
      const b = el('button', null, t.label);
      b.type = 'button';
      b.id = 'artifact-tab-' + t.key;
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-controls', 'artifact-panel');
      b.addEventListener('click', () => selectTab(t.key));
      tabButtons[t.key] = b;
      tabs.appendChild(b);
    }
    tabs.addEventListener('keydown', onTabKey);

    const body = el('div', 'artifact-body');
    body.id = 'artifact-panel';
    body.setAttribute('role', 'tabpanel');

    pane.append(handle, head, tabs, body);
    host.appendChild(pane);
    view.refs = { host, pane, handle, name, meta, versions, prev, count, next, expand, tabs, tabButtons, body };
    setWidth(storedWidth());
    return view.refs;
  }

  // ---- rendering -------------------------------------------------------------

  function renderHead() {
    const r = view.refs;
    const cur = view.current;
    const group = P.versionsOf(view.items, cur);
    view.group = group.indexOf(cur) >= 0 ? group : [cur];
    view.pos = view.group.indexOf(cur);
    r.name.textContent = nameOf(cur);
    r.meta.textContent = metaOf(cur);
    r.versions.hidden = view.group.length < 2;
    r.count.textContent = 'v' + (view.pos + 1) + '/' + view.group.length;
    r.prev.disabled = view.pos === 0;
    r.next.disabled = view.pos === view.group.length - 1;
  }

  function renderTabs() {
    const r = view.refs;
    for (const t of TABS) {
      const selected = t.key === view.tab;
      r.tabButtons[t.key].setAttribute('aria-selected', selected ? 'true' : 'false');
      r.tabButtons[t.key].tabIndex = selected ? 0 : -1;
    }
    r.body.setAttribute('aria-labelledby', 'artifact-tab-' + view.tab);
  }

  function renderBody() {
    const r = view.refs;
    const cur = view.current;
    view.shown = cur;
    r.body.replaceChildren();
    r.tabs.hidden = cur.kind !== 'markdown';
    if (cur.kind === 'markdown' && view.tab === 'preview') {
      const doc = el('div', 'message-body artifact-doc');
      r.body.appendChild(doc);
      renderMarkdown(doc, cur.code);
      return;
    }
    const pre = el('pre', 'artifact-code');
    const code = el('code');
    code.appendChild(highlight(cur.code, cur.lang));
    pre.appendChild(code);
    r.body.appendChild(pre);
  }

  // ---- actions ---------------------------------------------------------------

  // An artifact that is not in the conversation shown.
  function adrift(kind, lang, code) {
    const title = P.titleOf(kind, code);
    return { kind, lang: String(lang), code, title, key: P.keyOf(kind, title), messageIndex: -1 };
  }

  function open(lang, code) {
    const kind = P.kindOf(lang);
    if (!kind) return;
    const r = view.refs || build();
    if (!r) return;
    const text = textOf(code);
    if (!view.open) view.returnFocus = document.activeElement;
    view.open = true;
    view.chatId = view.chat ? view.chat.id : null;
    view.items = view.chat ? P.occurrencesOf(view.chat.messages) : [];
    view.current = view.items.find((it) => it.code === text && it.kind === kind) || adrift(kind, lang, text);
    view.tab = kind === 'markdown' ? 'preview' : 'code';
    r.pane.hidden = false;
    r.host.classList.add('artifact-open');
    watchNarrow(true);
    document.addEventListener('keydown', onDocumentKey);
    renderHead();
    renderTabs();
    renderBody();
    if (kind === 'markdown') r.tabButtons.preview.focus();
  }

  function close(returnFocus) {
    if (!view.open) return;
    const r = view.refs;
    view.open = false;
    view.expanded = false;
    view.shown = null;
    r.pane.hidden = true;
    r.body.replaceChildren();
    r.expand.setAttribute('aria-pressed', 'false');
    r.expand.title = 'Mở rộng';
    r.expand.setAttribute('aria-label', 'Mở rộng');
    r.host.classList.remove('artifact-open', 'artifact-full');
    watchNarrow(false);
    document.removeEventListener('keydown', onDocumentKey);
    const target = view.returnFocus;
    view.returnFocus = null;
    if (returnFocus && target && target.isConnected && typeof target.focus === 'function') target.focus();
  }

  function sync(chat, busy) {
    if (view.open && (!chat || chat.id !== view.chatId)) close(false);
    view.chat = chat || null;
    if (!view.open || !chat) return;
    view.items = P.occurrencesOf(chat.messages);
    const cur = view.current;
    const found = view.items.find((it) => it.code === cur.code && it.kind === cur.kind)
      || view.items.find((it) => it.messageIndex === cur.messageIndex && it.key === cur.key);
    if (found) view.current = found;
    renderHead();
    // The body stays while the answer that holds the artifact streams, and
    // shows the final code once it ends.
    const streaming = !!busy && found && found.messageIndex === chat.messages.length - 1;
    if (found && !streaming && found !== view.shown && (!view.shown || found.code !== view.shown.code)) renderBody();
  }

  function selectTab(key) {
    view.tab = key;
    renderTabs();
    renderBody();
  }

  function step(delta) {
    const at = view.pos + delta;
    if (at < 0 || at >= view.group.length) return;
    view.current = view.group[at];
    renderHead();
    renderBody();
  }

  function toggleExpanded() {
    const r = view.refs;
    view.expanded = !view.expanded;
    r.host.classList.toggle('artifact-full', view.expanded);
    r.expand.setAttribute('aria-pressed', view.expanded ? 'true' : 'false');
    const label = view.expanded ? 'Thu nhỏ' : 'Mở rộng';
    r.expand.title = label;
    r.expand.setAttribute('aria-label', label);
  }

  async function copyCurrent() {
    let ok = false;
    try { ok = (await window.orvix.copy(view.current.code)) === true; } catch (_) { ok = false; }
    toast(ok ? 'Đã sao chép' : 'Không sao chép được');
  }

  async function downloadCurrent() {
    const cur = view.current;
    try {
      const file = await window.orvix.files.create({ format: FORMAT[cur.kind], content: cur.code, filename: nameOf(cur) });
      const reply = await window.orvix.files.save({ id: file.id, name: file.name });
      if (reply && reply.ok === true) toast('Đã lưu tệp');
    } catch (err) {
      toast(errorText(err));
    }
  }

  // ---- keys and pointer ------------------------------------------------------

  function onDocumentKey(e) {
    if (e.key !== 'Escape' || e.defaultPrevented || document.querySelector('dialog[open]')) return;
    e.preventDefault();
    close(true);
  }

  function onTabKey(e) {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const other = view.tab === 'preview' ? 'code' : 'preview';
    selectTab(other);
    view.refs.tabButtons[other].focus();
  }

  function onHandleKey(e) {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    setWidth(view.width + (e.key === 'ArrowLeft' ? WIDTH_STEP : -WIDTH_STEP));
    storeWidth();
  }

  function onPointerDown(e) {
    if (view.expanded) return;
    view.refs.handle.setPointerCapture(e.pointerId);
    e.preventDefault();
  }
  function onPointerMove(e) {
    const r = view.refs;
    if (!r.handle.hasPointerCapture(e.pointerId)) return;
    setWidth(r.host.getBoundingClientRect().right - e.clientX);
  }
  function onPointerEnd(e) {
    const r = view.refs;
    if (!r.handle.hasPointerCapture(e.pointerId)) return;
    r.handle.releasePointerCapture(e.pointerId);
    storeWidth();
  }

  // ---- cards -----------------------------------------------------------------

  // A click does not focus a button in every engine; the button that opens
  // the pane takes the focus first, so that closing can give it back.
  function opener(button, lang, code) {
    if (!view.open) button.focus({ preventScroll: true });
    open(lang, code);
  }

  function card(lang, code) {
    const kind = P.kindOf(lang);
    const text = textOf(code);
    const item = { kind, code: text, title: P.titleOf(kind, text) };
    const b = el('button', 'artifact-card');
    b.type = 'button';
    b.setAttribute('aria-label', 'Mở ' + nameOf(item) + ' trong khung xem trước');
    const label = el('span', 'artifact-card-text');
    label.append(el('strong', null, nameOf(item)), el('small', null, metaOf(item)));
    b.append(icon('code'), label, el('span', 'artifact-card-open', 'Mở'));
    b.addEventListener('click', () => opener(b, lang, text));
    return b;
  }

  function previewButton(lang, code) {
    const b = el('button', 'copy-button preview-button', 'Xem trước');
    b.type = 'button';
    b.title = 'Xem trước ' + P.labelOf(P.kindOf(lang));
    b.addEventListener('click', () => opener(b, lang, code));
    return b;
  }

  const canPreview = (lang) => P.kindOf(lang) === 'markdown';

  // ---- file cards --------------------------------------------------------------

  function fileSize(bytes) {
    const n = Number(bytes) || 0;
    if (n < 1024) return n + ' B';
    if (n < 1048576) return Math.round(n / 1024) + ' KB';
    return (n / 1048576).toFixed(1) + ' MB';
  }

  // notify: the page's toast, when the caller has one of its own.
  function fileCard(file, notify = toast) {
    const name = textOf(file && file.name);
    const ref = { id: file && file.id, name: file && file.name };
    const dot = name.lastIndexOf('.');
    const box = el('div', 'file-card');
    const info = el('div', 'file-info');
    // A long name is cut with an ellipsis on the card; the tooltip holds it whole.
    const title = el('b', null, name);
    title.title = name;
    info.append(title, el('small', null, (dot >= 0 ? name.slice(dot + 1) : name).toUpperCase() + ' · ' + fileSize(file && file.size)));
    const actions = el('div', 'file-actions');
    const action = (label, cls, run) => {
      const b = el('button', cls, label);
      b.type = 'button';
      b.addEventListener('click', async () => {
        try { await run(); } catch (err) { notify(errorText(err)); }
      });
      actions.appendChild(b);
    };
    if (file && file.openable) action('Mở', null, () => window.orvix.files.open(ref));
    action('Tải xuống', 'allow', async () => {
      const reply = await window.orvix.files.save(ref);
      if (reply && reply.ok === true) notify('Đã lưu tệp');
    });
    box.append(icon('file'), info, actions);
    return box;
  }

  self.OrvixLib = Lib;
  Lib.artifactPane = {
    sync,
    open,
    card,
    previewButton,
    canPreview,
    isLarge: P.isLarge,
    fileCard,
    fileSize,
  };
})();
