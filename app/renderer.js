// The main script: one closure holding the interface state, the functions
// every screen shares, one section per screen, and the boot sequence that
// its last statement starts.
//
// Every section reads the same way, top to bottom: a heading on what it
// covers; its constants; its own variables (its fields of the one `state`
// object stand in that object under the section's name); the functions
// that draw it, then those that act (a large section groups them under
// "----" sub-heads); and last its entry in `screens`:
// { enter(tab), bind(), commands, sources }. `go` calls the entry of the
// view it shows; `bind` calls every entry's bind; the palette registers
// every entry's commands, in the frame's COMMAND_ORDER, and its sources,
// and a command's `keys` are also its keyboard shortcut. A new screen is
// one section, one entry and its markup.
(function () {
  'use strict';
  if (self.performance && self.performance.mark) self.performance.mark('renderer:start');

  // ==== Head ==================================================================

  // Library modules, taken once: every one of them loads before this script.
  const library = self.OrvixLib || {};
  const icon = library.icon;
  const mountIcons = library.mountIcons;
  const renderMarkdown = library.renderMarkdown;
  const readAttachment = library.readAttachment;
  const skippedList = library.skippedList;
  const cutName = library.cutName;
  const cutIcon = library.cutIcon;
  const fitField = library.fitField;
  const vault = library.vault;
  const reasoning = library.reasoning;
  const providerRules = library.providers;
  const modelIcons = library.icons;
  const chatRules = library.chat;
  const projectRules = library.projects;
  const memoryRules = library.memory;
  const backupRules = library.backup;
  const chatExport = library.chatExport;
  const palette = library.palette;
  const changelog = library.changelog || [];
  const artifactPane = library.artifactPane;
  const artifactBuild = library.artifactBuild;
  // Modules of parts still being built; null while their script is absent.
  const optional = (name) => library[name] || null;
  const projectsUI = library.projectsUI;
  const speech = library.speech;
  const compareUI = library.compareUI;
  const learn = optional('learn');
  const webTools = optional('webTools');
  const mcpCatalog = optional('mcpCatalog');

  const $ = (selector) => document.querySelector(selector);
  const $$ = (selector) => Array.from(document.querySelectorAll(selector));

  // Local-storage keys the main script uses directly.
  const KEYS = {
    settings: 'orvix.settings',
    chats: 'orvix.chats',
    code: 'orvix.code-sessions',
    providers: 'orvix.providers',
    theme: 'orvix.theme',
    font: 'orvix.font',
    assistants: 'orvix.assistants',
    sidebar: 'orvix.sidebar-collapsed',
  };

  // The settings' defaults and accents, beside the state they fill.
  const DEFAULT_SETTINGS = {
    model: '',
    temperature: null,
    maxTokens: null,
    contextLimit: 0,
    instructions: '',
    userName: '',
    sendKey: 'enter',
    accent: 'orvix',
    width: 'md',
    autoTitle: true,
  };
  const ACCENTS = ['orvix', 'blue', 'green', 'violet', 'rose', 'slate'];

  // The one state object, every field at a literal value until boot loads
  // what is stored. Its fields in slices, each under the section that keeps
  // them (other sections may read them). Fields first set at run time:
  // `version` and `protection` (boot), `editingProvider` and
  // `providerProtocol` (connections), `toolAbort` and `painted` (chat view).
  const state = {
    // Frame
    view: 'chat',
    // Settings
    settings: { model: '' },
    settingsTab: 'account',
    // Connections
    providers: [],
    usage: {},
    // Chat view
    chats: [],
    activeChatId: null,
    attachments: [],
    running: false,
    runningChatId: null,
    cancelled: false,
    requestId: null,
    editing: null,
    drafts: {},
    draftChatId: null,
    listLimit: 150,
    // Chats page
    selected: new Set(),
    // Assistants
    customAssistants: [],
    editingAssistant: null,
    // Coding sessions
    codeSessions: [],
    activeCodeId: null,
    // Projects
    projects: [],
    // Tool approval and execution
    approval: null,
    // MCP servers page
    mcpServers: [],
    editingServer: null,
    // Memory pane and skills list
    memories: [],
    skills: [],
  };

  // One entry per screen section, in the order of the sections below; the
  // order is the order of binding and of the palette's dynamic sources.
  const screens = {};

  // ==== Shared helpers ========================================================

  const TOAST_MS = 2800;
  let toastTimer = null;
  // One pending question per dialog. A second question while the dialog is
  // still open takes its place: the first one settles as cancelled, and the
  // user's answer goes to the question on screen.
  const questions = new Map();

  const bridge = () => window.orvix;
  function log(level, text) {
    try {
      const shell = bridge();
      if (shell && typeof shell.log === 'function') shell.log(level, text);
    } catch (_) { /* logging never fails the caller */ }
  }

  function errorText(err) {
    if (err && typeof err === 'object' && typeof err.message === 'string' && err.message) return err.message;
    return String(err);
  }

  // Native errors may arrive wrapped by the shell as
  // "Error invoking remote method '<cmd>': Error: <text>".
  function stripInvokePrefix(text) {
    return String(text).replace(/^Error invoking remote method '[^']*': (?:Error: )?/, '');
  }

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const byNewest = (a, b) => (Number(b && b.updatedAt) || 0) - (Number(a && a.updatedAt) || 0);
  const firstChars = (text, n) => chatRules.firstChars(String(text == null ? '' : text), n);

  // Background work never rejects into the void: its failures go to the
  // shell's log, which keeps nothing, and to the console, so that they
  // leave a trace where one is read (no file is written).
  function quietly(promise) {
    Promise.resolve(promise).catch((err) => {
      const text = errorText(err);
      log('warn', text);
      console.warn(text);
    });
  }

  function uid(prefix) {
    return prefix + '-' + Date.now() + '-' + Math.random().toString(36).slice(2, 7);
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = String(text);
    return node;
  }

  function iconButton(name, title, onClick, className = '') {
    const button = document.createElement('button');
    button.className = ('icon-btn ' + (className || '')).trim();
    button.type = 'button';
    button.title = title;
    button.appendChild(icon(name));
    button.addEventListener('click', (event) => {
      // Buttons sit inside clickable rows; the row must not act as well.
      event.stopPropagation();
      onClick(event);
    });
    return button;
  }

  function on(selector, type, handler, options) {
    $(selector).addEventListener(type, handler, options);
  }

  // Halves round upwards at every step, each step from the rounded value
  // before it.
  function relativeTime(time) {
    const minutes = Math.floor((Date.now() - time) / 60000 + 0.5);
    if (!(minutes >= 1)) return 'vừa xong';
    if (minutes < 60) return minutes + ' phút trước';
    const hours = Math.floor(minutes / 60 + 0.5);
    if (hours < 24) return hours + ' giờ trước';
    return Math.floor(hours / 24 + 0.5) + ' ngày trước';
  }

  function showToast(message) {
    const toast = $('#toast');
    const text = String(message);
    toast.textContent = text;
    toast.classList.toggle('learned', text.startsWith('Đã ghi nhớ') || text.startsWith('Đã lưu skill'));
    toast.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => toast.classList.remove('show'), TOAST_MS);
  }

  function openDialog(selector) {
    const dialog = $(selector);
    if (!dialog.open) dialog.showModal();
    return dialog;
  }

  function closeDialog(selector) {
    const dialog = $(selector);
    if (dialog.open) dialog.close();
  }

  // Forms check their own fields (every form is novalidate: the engine's
  // own notice would speak its language, not the page's). The form's error
  // line says what is wrong; the field it is about is marked invalid,
  // described by that line and focused.
  function fieldError(input, line, text) {
    line.textContent = text;
    markField(input, line);
  }
  function markField(input, line) {
    const described = (input.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
    if (!described.includes(line.id)) input.setAttribute('aria-describedby', described.concat(line.id).join(' '));
    input.setAttribute('aria-invalid', 'true');
    // The line stands below its fields: brought into view first, it stays
    // there with the field wherever both fit; the field wins where not.
    line.scrollIntoView({ block: 'nearest' });
    input.scrollIntoView({ block: 'nearest' });
    input.focus({ preventScroll: true });
  }
  function clearFieldErrors(form, line) {
    if (line) line.textContent = '';
    for (const input of form.querySelectorAll('[aria-invalid]')) input.removeAttribute('aria-invalid');
  }
  // A field's length limit (`max` and the options as fitField takes them),
  // held while typing and pasting without ever splitting a
  // visible character, which the maxlength attribute would. Left alone
  // while an input method composes; its end is checked.
  function holdToLimit(selector, max, options) {
    const hold = (event) => {
      if (event.isComposing) return;
      const input = event.target;
      const caret = typeof input.selectionEnd === 'number' ? input.selectionEnd : input.value.length;
      const fitted = fitField(input.value, caret, max, options);
      if (!fitted) return;
      input.value = fitted.value;
      input.setSelectionRange(fitted.caret, fitted.caret);
    };
    on(selector, 'input', hold);
    on(selector, 'compositionend', hold);
  }
  // A refusal about one field, for the form's handler to place.
  function fieldFault(input, text) {
    return Object.assign(new Error(text), { field: input });
  }

  // parts.check, when given, may refuse a submission: the dialog then stays
  // open and the question goes on.
  function question(dialogId, parts, cancelled, onOpen) {
    const dialog = $('#' + dialogId);
    const earlier = questions.get(dialogId);
    if (earlier) earlier(cancelled, true);
    openDialog('#' + dialogId);
    onOpen();
    return new Promise((resolve) => {
      let done = false;
      const onSubmit = (event) => {
        event.preventDefault();
        if (parts.check && !parts.check()) return;
        end(parts.answer());
      };
      const onCancel = () => end(cancelled);
      // Close notices arrive later than the closing itself; one that finds
      // the dialog open again belongs to an earlier question.
      const onClose = () => { if (!dialog.open) end(cancelled); };
      function end(answer, keepOpen) {
        if (done) return;
        done = true;
        parts.form.removeEventListener('submit', onSubmit);
        parts.cancel.removeEventListener('click', onCancel);
        dialog.removeEventListener('close', onClose);
        if (questions.get(dialogId) === end) questions.delete(dialogId);
        if (!keepOpen && dialog.open) dialog.close();
        resolve(answer);
      }
      parts.form.addEventListener('submit', onSubmit);
      parts.cancel.addEventListener('click', onCancel);
      dialog.addEventListener('close', onClose);
      questions.set(dialogId, end);
    });
  }

  // A field that is empty or holds only blanks is refused with `missing`.
  function ask(title, value = '', missing = 'Nhập nội dung.') {
    const input = $('#prompt-input');
    const line = $('#prompt-error');
    $('#prompt-title').textContent = title;
    input.setAttribute('aria-label', title);
    input.value = value == null ? '' : String(value);
    clearFieldErrors($('#prompt-form'), line);
    return question('prompt-dialog', {
      form: $('#prompt-form'),
      cancel: $('#prompt-cancel'),
      check() {
        clearFieldErrors($('#prompt-form'), line);
        if (input.value.trim() !== '') return true;
        fieldError(input, line, missing);
        return false;
      },
      answer: () => input.value.trim(),
    }, null, () => {
      input.focus();
      input.select();
    });
  }

  function confirmBox(title, text, okLabel = 'Đồng ý') {
    $('#confirm-title').textContent = title;
    $('#confirm-text').textContent = text;
    $('#confirm-ok').textContent = okLabel;
    return question('confirm-dialog', {
      form: $('#confirm-form'),
      cancel: $('#confirm-cancel'),
      answer: () => true,
    }, false, () => $('#confirm-cancel').focus());
  }

  const carriesFiles = (event) => !!event.dataTransfer
    && Array.from(event.dataTransfer.types || []).includes('Files');

  // A drop zone for files: marked while files are dragged over it (moving
  // onto one of its own children is not leaving it), the dropped files go
  // to `onFiles`.
  function dropFiles(zone, onFiles) {
    zone.addEventListener('dragover', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      zone.classList.add('dragging');
    });
    zone.addEventListener('dragleave', (event) => {
      if (!zone.contains(event.relatedTarget)) zone.classList.remove('dragging');
    });
    zone.addEventListener('drop', (event) => {
      zone.classList.remove('dragging');
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.stopPropagation();
      onFiles(Array.from(event.dataTransfer.files || []));
    });
  }

  // Growing text areas of the chat and code composers.
  function autosize(input) {
    input.style.height = 'auto';
    input.style.height = Math.min(input.scrollHeight, 200) + 'px';
  }

  const composing = (event) => event.isComposing || event.keyCode === 229;

  // The send-key rule of both composers.
  function submitOnEnter(selector, send) {
    const input = $(selector);
    // WebKitGTK delivers the Return that confirms a composition twice: a
    // composing keydown, then after compositionend a plain Enter with no
    // keyup between. Both belong to one key press and neither may send.
    let confirming = false;
    input.addEventListener('compositionend', () => { confirming = true; });
    for (const type of ['keyup', 'mousedown', 'blur', 'compositionstart']) {
      input.addEventListener(type, () => { confirming = false; });
    }
    input.addEventListener('keydown', (event) => {
      const afterComposition = confirming;
      confirming = false;
      if (event.key !== 'Enter' || event.shiftKey || composing(event) || afterComposition) return;
      if (state.settings.sendKey === 'mod' && !event.ctrlKey) return;
      event.preventDefault();
      if (!state.running) send();
    });
    input.addEventListener('input', () => {
      autosize(input);
      if (selector === '#chat-input') updateSendState();
    });
  }

  // ==== Frame: navigation, popovers, sidebar, binding, palette, shortcuts =====

  // Menu selector to the selector of the button that opens it, in the order
  // closePopovers walks them.
  const POPOVERS = {
    '#user-menu': '#user-button',
    '#chat-menu': '#title-button',
    '#model-menu': '#model-button',
    '#code-model-menu': '#code-model-button',
  };

  // The palette's fixed commands in the order it lists them. Each section
  // keeps its own in its `screens` entry; one missing here comes last.
  const COMMAND_ORDER = ['new-chat', 'find-chats', 'chats', 'assistants', 'code', 'tools', 'settings',
    'settings-account', 'settings-connection', 'settings-chat', 'settings-appearance', 'settings-data',
    'theme-system', 'theme-light', 'theme-dark', 'sidebar', 'temp-chat'];

  // A command's `keys` is the shortcut its palette entry shows; `moreKeys`
  // are further shortcuts for it. The global key handler runs a command by
  // either.
  const FRAME_COMMANDS = [
    { id: 'sidebar', label: 'Bật/tắt thanh bên', group: 'Giao diện', keys: 'Ctrl+B', run: toggleSidebar },
  ];

  // Room kept between a popover and the window's edge.
  const POPOVER_MARGIN = 8;
  // The least height of a usable model list.
  const MODEL_MENU_MIN = 260;

  // The fixed commands in palette order, as bind registers them.
  let commands = [];
  // Ends the entering animation of the view shown last.
  let enteringTimer = null;

  function go(view, tab) {
    const changed = state.view !== view;
    state.view = view;
    closePopovers();
    let entered = null;
    for (const section of $$('.view')) {
      const on = section.id === view + '-view';
      section.classList.toggle('active-view', on);
      if (on) entered = section;
    }
    if (changed && entered) {
      entered.classList.add('entering');
      clearTimeout(enteringTimer);
      enteringTimer = setTimeout(() => entered.classList.remove('entering'), 800);
    }
    for (const item of $$('.side-item[data-view]')) item.classList.toggle('active', item.dataset.view === view);
    const screen = screens[view];
    if (screen && screen.enter) screen.enter(tab);
    renderTitle();
    renderConversations();
  }

  function renderTitle() {
    const chat = currentChat();
    const onChat = state.view === 'chat';
    const titled = onChat && !!chat && Array.isArray(chat.messages) && chat.messages.length > 0;
    $('#title-wrap').hidden = !titled;
    if (titled) $('#chat-title').textContent = chat.title == null ? '' : String(chat.title);
    $('#temp-banner').hidden = !(onChat && chat && chat.temporary);
    renderProjectChip();
  }

  function closeMenu(menu, trigger, restoreFocus) {
    if (!menu || menu.hidden) return;
    const held = menu.contains(document.activeElement);
    menu.hidden = true;
    if (trigger) trigger.setAttribute('aria-expanded', 'false');
    if (restoreFocus && held && trigger) trigger.focus();
  }

  function closePopovers(restoreFocus = false) {
    for (const menu of $$('.regen-menu')) closeMenu(menu, menu.previousElementSibling, restoreFocus);
    for (const selector of Object.keys(POPOVERS)) closeMenu($(selector), $(POPOVERS[selector]), restoreFocus);
  }

  function togglePopover(selector) {
    const menu = $(selector);
    const trigger = $(POPOVERS[selector]);
    const opening = menu.hidden;
    closePopovers();
    menu.hidden = !opening;
    trigger.setAttribute('aria-expanded', opening ? 'true' : 'false');
    if (!opening) return;
    if (menu.classList.contains('model-menu')) {
      fitModelMenu(menu);
    } else {
      const first = menu.querySelector('[role="menuitem"]');
      if (first) first.focus();
    }
  }

  // Popovers stay inside the window: each opens on its own side when the
  // whole menu fits there, else on the side with more room, and is capped to
  // that room so its list scrolls (the search field stays in view).
  function fitPopover(menu, flipClass, natural, ownRoom, otherRoom, cap) {
    const flip = ownRoom < natural && otherRoom > ownRoom;
    menu.classList.toggle(flipClass, flip);
    menu.style.maxHeight = Math.max(0, Math.min(cap, flip ? otherRoom : ownRoom)) + 'px';
  }

  // Above its composer by default; below it where an empty chat leaves
  // more room there. Where neither side has room for a usable list (an empty
  // chat in a low window), the menu moves down over its composer until it
  // fits the window.
  function fitModelMenu(menu) {
    menu.classList.remove('opens-down');
    menu.style.maxHeight = '';
    menu.style.bottom = '';
    const list = menu.querySelector('.model-options');
    const natural = Math.min(520, menu.offsetHeight - list.clientHeight + list.scrollHeight);
    const box = menu.getBoundingClientRect();
    const anchor = menu.parentElement.getBoundingClientRect();
    const gap = anchor.top - box.bottom;
    const above = box.bottom - POPOVER_MARGIN;
    const below = window.innerHeight - POPOVER_MARGIN - (anchor.bottom + gap);
    if (Math.max(above, below) >= Math.min(natural, MODEL_MENU_MIN)) {
      fitPopover(menu, 'opens-down', natural, above, below, 520);
      return;
    }
    const height = Math.min(natural, window.innerHeight - 2 * POPOVER_MARGIN);
    const bottom = parseFloat(window.getComputedStyle(menu).bottom) || 0;
    menu.style.bottom = bottom - (height - above) + 'px';
    menu.style.maxHeight = height + 'px';
  }

  function menuKeys(event) {
    const items = Array.from(event.currentTarget.querySelectorAll('[role="menuitem"]'));
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    let next;
    if (event.key === 'ArrowDown') next = at < 0 || at === items.length - 1 ? 0 : at + 1;
    else if (event.key === 'ArrowUp') next = at <= 0 ? items.length - 1 : at - 1;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else return;
    event.preventDefault();
    items[next].focus();
  }

  // Emptying first makes a repeated notice be read again.
  function announce(text) {
    const region = $('#sr-status');
    region.textContent = '';
    setTimeout(() => { region.textContent = text; }, 60);
  }

  function setSidebar(collapsed) {
    showSidebar(collapsed);
    try { localStorage.setItem(KEYS.sidebar, collapsed ? '1' : '0'); } catch (_) { /* kept for this page */ }
  }

  function showSidebar(collapsed) {
    document.body.classList.toggle('sidebar-collapsed', !!collapsed);
    $('#sidebar-open').hidden = !collapsed;
  }

  function storedCollapsed() {
    try { return localStorage.getItem(KEYS.sidebar) === '1'; } catch (_) { return false; }
  }

  function toggleSidebar() {
    setSidebar(!document.body.classList.contains('sidebar-collapsed'));
  }

  // Every fixed control gets its listeners here, once, at boot: the frame's
  // own, then each section's, then the menus present by then.
  function bind() {
    for (const button of $$('.side-item[data-view]')) button.addEventListener('click', () => go(button.dataset.view));
    for (const entry of $$('.menu-item[data-view]')) entry.addEventListener('click', () => go(entry.dataset.view));
    on('#sidebar-toggle', 'click', () => setSidebar(true));
    on('#sidebar-open', 'click', () => setSidebar(false));
    for (const screen of Object.values(screens)) screen.bind();
    bindPopovers();
    registerCommands();
    document.addEventListener('keydown', onShortcut);
  }

  function bindPopovers() {
    for (const [menu, trigger] of Object.entries(POPOVERS)) {
      on(trigger, 'click', (event) => {
        event.stopPropagation();
        togglePopover(menu);
        if ($(menu).classList.contains('model-menu') && !$(menu).hidden) $(menu).querySelector('.model-search').focus();
      });
    }
    const firstOption = (menu) => menu.querySelector('.model-option:not(:disabled)');
    for (const search of $$('.model-search')) {
      const menu = search.closest('.popover');
      search.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          const option = firstOption(menu);
          if (option) option.click();
        } else if (event.key === 'ArrowDown') {
          event.preventDefault();
          const option = firstOption(menu);
          if (option) option.focus();
        }
      });
    }
    for (const list of $$('.model-options')) list.addEventListener('keydown', (event) => optionKeys(list, event));
    for (const popover of $$('.popover')) popover.addEventListener('click', (event) => event.stopPropagation());
    document.addEventListener('click', () => closePopovers());
    for (const entry of $$('.menu-item')) entry.setAttribute('role', 'menuitem');
    for (const menu of $$('[role="menu"]')) menu.addEventListener('keydown', menuKeys);
  }

  // Up and down inside a model menu's option list; up from the first option
  // goes back to the search field.
  function optionKeys(list, event) {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const options = Array.from(list.querySelectorAll('.model-option:not(:disabled)'));
    event.preventDefault();
    const at = options.indexOf(document.activeElement);
    if (event.key === 'ArrowUp') {
      if (at <= 0) list.closest('.popover').querySelector('.model-search').focus();
      else options[at - 1].focus();
    } else if (options.length) {
      options[Math.min(at + 1, options.length - 1)].focus();
    }
  }

  // The fixed commands of every section in the palette's order.
  function fixedCommands() {
    const place = (command) => {
      const at = COMMAND_ORDER.indexOf(command.id);
      return at < 0 ? COMMAND_ORDER.length : at;
    };
    return FRAME_COMMANDS.concat(...Object.values(screens).map((screen) => screen.commands))
      .sort((a, b) => place(a) - place(b));
  }

  // The fixed commands, then the dynamic sources in section order.
  function registerCommands() {
    commands = fixedCommands();
    for (const command of commands) palette.register(command);
    for (const screen of Object.values(screens)) for (const source of screen.sources || []) palette.addSource(source);
  }

  // The shortcut that a fixed command's palette entry shows.
  function shortcutOf(id) {
    const command = fixedCommands().find((c) => c.id === id);
    return command ? command.keys : '';
  }

  // A shortcut "Ctrl+X" is Ctrl with the key whose character is x, whatever
  // the case; Shift counts only where the shortcut names it.
  function pressed(shortcut, event, key) {
    const parts = shortcut.split('+');
    return parts[parts.length - 1].toLowerCase() === key && (!parts.includes('Shift') || event.shiftKey);
  }
  function commandFor(event, key) {
    return commands.find((command) => [command.keys].concat(command.moreKeys || [])
      .some((shortcut) => typeof shortcut === 'string' && pressed(shortcut, event, key)));
  }

  function onShortcut(event) {
    if ($('#app').hidden || $('#app').hasAttribute('inert')) return;
    if (event.key === 'Escape') closePopovers(true);
    if (!event.ctrlKey) return;
    const key = String(event.key || '').toLowerCase();
    if (key === 'k') {
      event.preventDefault();
      palette.toggle();
      return;
    }
    if (palette.isOpen()) return;
    const command = commandFor(event, key);
    if (!command) return;
    event.preventDefault();
    command.run();
  }

  // ==== Persistence, backup and the data pane =================================
  // Collections go to the encrypted record store, settings and the provider
  // list (without keys) to local storage, provider keys to the credential
  // store. Nothing else writes stored data.

  const MAX_BACKUP = 300 * 1024 * 1024;

  // Set by the full wipe so that the unload save cannot write the settings
  // back after local storage was cleared.
  let flushOff = false;
  let settingsTimer = null;
  let lastStorageToast = 0;

  function storageInUse() {
    try { return localStorage.length > 0; } catch (_) { return true; }
  }

  function read(key, fallback) {
    try {
      const raw = localStorage.getItem(key);
      if (raw == null) return fallback;
      return JSON.parse(raw);
    } catch (_) {
      return fallback;
    }
  }
  function persist(key, value) {
    try {
      localStorage.setItem(key, JSON.stringify(value));
    } catch (_) {
      showToast('Bộ nhớ máy đã đầy. Hãy xóa bớt hội thoại cũ.');
    }
  }
  function saveSettingsSoon() {
    clearTimeout(settingsTimer);
    settingsTimer = setTimeout(() => save.settings(), 400);
  }
  // The closing save: the settings now, unless the wipe has run.
  function flushSettings() {
    if (flushOff) return false;
    clearTimeout(settingsTimer);
    save.settings();
    return true;
  }
  // Saving on close: the shell's flush request and the page's unload.
  function saveOnClose(shell) {
    shell.onFlush(async () => {
      if (flushSettings()) await vault.flush();
    });
    window.addEventListener('beforeunload', () => {
      if (flushSettings()) vault.flush();
    });
  }
  const save = {
    keys: {},
    settings() { persist(KEYS.settings, state.settings); },
    providers: saveProviders,
    chats(chat) {
      if (chat && chat.temporary) return;
      vault.put('chats', state.chats.filter((c) => !c.temporary), chat && chat.id);
    },
    code(session) { vault.put('code', state.codeSessions, session && session.id); },
    projects(project) { vault.put('projects', state.projects, project && project.id); },
    memories(id) { vault.put('memories', state.memories, id); },
    assistants() { vault.putValue('assistants', state.customAssistants); },
  };

  // The list without keys to local storage, each changed key to the
  // credential store; true when every key was stored.
  async function saveProviders() {
    persist(KEYS.providers, state.providers.map((p) => {
      const copy = Object.assign({}, p);
      delete copy.apiKey;
      return copy;
    }));
    const calls = [];
    const secrets = bridge().secrets;
    for (const p of state.providers) {
      const key = p.apiKey || '';
      if (key === save.keys[p.id]) continue;
      calls.push(secrets.set('key:' + p.id, key).then(() => { save.keys[p.id] = key; }));
    }
    const ids = new Set(state.providers.map((p) => p.id));
    for (const id of Object.keys(save.keys)) {
      if (ids.has(id)) continue;
      calls.push(secrets.set('key:' + id, '').then(() => { delete save.keys[id]; }));
    }
    const results = await Promise.allSettled(calls);
    const failed = results.find((r) => r.status === 'rejected');
    if (!failed) return true;
    const text = errorText(failed.reason);
    log('error', text);
    showToast(text.includes('KEYRING_UNAVAILABLE')
      ? 'Máy này không có kho khóa hệ điều hành nên API key không được lưu trên đĩa. Bạn sẽ cần nhập lại khi mở app lần sau.'
      : 'Không lưu được API key vào kho khóa của hệ điều hành. Hãy thử lưu lại nhà cung cấp.');
    return false;
  }

  function storageError(error) {
    log('error', String(error && error.message ? error.message : error));
    const now = Date.now();
    if (lastStorageToast && now - lastStorageToast < 30000) return;
    lastStorageToast = now;
    showToast(error && error.name === 'QuotaExceededError'
      ? 'Ổ đĩa đầy nên không lưu được hội thoại. Hãy giải phóng dung lượng.'
      : 'Không lưu được dữ liệu. Hãy xuất sao lưu trong Cài đặt rồi mở lại ứng dụng.');
  }

  function renderSecurity() {
    const protection = state.protection || {};
    const row = (selector, on, text) => {
      const cell = $(selector);
      cell.textContent = on ? text : 'Không được mã hóa';
      cell.classList.toggle('sec-ok', on);
      cell.classList.toggle('sec-warn', !on);
    };
    row('#sec-secrets', protection.available === true, 'Mã hóa bằng kho khóa hệ điều hành');
    row('#sec-data', protection.encryptedData === true, 'Mã hóa AES-256-GCM');
    $('#sec-note').textContent = protection.available === true
      ? 'Hội thoại, phiên Code và trợ lý được mã hóa; API key nằm trong kho khóa của hệ điều hành, chỉ đọc được khi đăng nhập đúng tài khoản trên máy này. Cài đặt chung và danh sách nhà cung cấp (không có key) lưu dạng thường.'
      : 'Máy này chưa có kho khóa hệ thống (trên Linux cần GNOME Keyring hoặc KWallet) nên API key và hội thoại chưa được mã hóa. Hãy cài kho khóa và khởi động lại app để bật mã hóa.';
  }

  // Saves a text through the save dialog; a cancelled dialog says nothing.
  function download(name, text) {
    Promise.resolve().then(() => bridge().saveText({ name, text })).then((reply) => {
      if (reply && reply.ok === true) showToast('Đã lưu tệp.');
    }, (err) => showToast(errorText(err)));
  }

  function deleteDatabase() {
    return new Promise((resolve) => {
      let req;
      try {
        req = indexedDB.deleteDatabase('orvix');
      } catch (_) {
        resolve();
        return;
      }
      req.onsuccess = () => resolve();
      req.onerror = () => resolve();
      req.onblocked = () => resolve();
    });
  }

  // The native wipe goes first: when it fails, the page's own data is left
  // as it was. Afterwards nothing may write the settings back.
  async function wipeAll() {
    await bridge().wipe({
      providers: state.providers.map((p) => p.id),
      servers: state.mcpServers.map((s) => s && s.id).filter((id) => typeof id === 'string'),
    });
    flushOff = true;
    clearTimeout(settingsTimer);
    vault.close();
    await deleteDatabase();
    try {
      localStorage.clear();
    } catch (_) { /* the reloaded page starts from whatever is left */ }
    location.reload();
  }

  async function confirmWipe() {
    const ok = await confirmBox('Xóa toàn bộ dữ liệu?',
      'Hội thoại, phiên Code, trợ lý, nhà cung cấp, API key và tệp đã tạo sẽ bị xóa vĩnh viễn khỏi máy này, rồi app khởi động lại như mới cài. Hãy xuất sao lưu trước nếu cần.',
      'Xóa tất cả');
    if (!ok) return;
    try {
      await wipeAll();
    } catch (_) {
      showToast('Không xóa được dữ liệu. Hãy thử lại.');
    }
  }

  async function clearHistory() {
    const ok = await confirmBox('Xóa toàn bộ lịch sử?',
      'Mọi hội thoại và phiên Code trên máy này sẽ bị xóa vĩnh viễn. Trợ lý, nhà cung cấp và cài đặt được giữ nguyên.',
      'Xóa tất cả');
    if (!ok) return;
    stopStreaming();
    state.chats = [];
    state.codeSessions = [];
    state.drafts = {};
    state.draftChatId = null;
    const composer = $('#chat-input');
    composer.value = '';
    autosize(composer);
    save.chats();
    save.code();
    ensureChat();
    ensureCode();
    renderAccount();
    renderConversations();
    showToast('Đã xóa lịch sử');
  }

  function exportBackup() {
    const file = backupRules.build({
      settings: state.settings,
      providers: state.providers,
      chats: state.chats,
      code: state.codeSessions,
      assistants: state.customAssistants,
      projects: state.projects,
      memories: state.memories,
    });
    download('orvix-sao-luu-' + file.exportedAt.slice(0, 10) + '.json', JSON.stringify(file));
  }

  // Reads a backup file, asks, then appends what is new. Nothing present is
  // changed, apart from settings still at their defaults.
  async function importBackup(file) {
    if (!file) return;
    if (file.size > MAX_BACKUP) {
      showToast('Tệp sao lưu quá lớn (tối đa 300 MB).');
      return;
    }
    let result;
    try {
      result = backupRules.sanitize(JSON.parse(await file.text()), {
        chats: state.chats,
        code: state.codeSessions,
        assistants: state.customAssistants,
        providers: state.providers,
        projects: state.projects,
        memories: state.memories,
        builtinIds: BUILTIN_ASSISTANTS.map((a) => a.id),
        uid,
        normalizeBase: providerRules.normalizeBase,
      });
    } catch (_) {
      showToast('Tệp không đọc được.');
      return;
    }
    if (!result) {
      showToast('Đây không phải tệp sao lưu của Orvix.');
      return;
    }
    const { parts, question } = backupRules.summary(result);
    if (!parts.length) {
      showToast(result.skipped ? 'Mọi mục trong tệp đã có sẵn trên máy này.' : 'Tệp không có dữ liệu hợp lệ để nhập.');
      return;
    }
    if (!(await confirmBox('Nhập sao lưu?', question, 'Nhập'))) return;
    await applyBackup(result);
    showToast('Đã nhập ' + (parts.length > 1 ? 'dữ liệu' : parts[0]));
  }

  async function applyBackup(result) {
    const append = (target, items) => { for (const item of items) target.push(item); };
    append(state.chats, result.chats);
    append(state.codeSessions, result.code);
    append(state.customAssistants, result.assistants);
    append(state.projects, result.projects);
    append(state.memories, result.memories);
    append(state.providers, result.providers);
    for (const [k, v] of Object.entries(result.settings)) {
      const untouched = Object.prototype.hasOwnProperty.call(DEFAULT_SETTINGS, k)
        ? state.settings[k] === DEFAULT_SETTINGS[k]
        : state.settings[k] === undefined;
      if (untouched) state.settings[k] = v;
    }
    save.chats();
    save.code();
    save.projects();
    save.assistants();
    save.memories();
    save.settings();
    if (result.providers.length) {
      save.providers();
      try {
        await applyOrigins();
      } catch (err) {
        log('warn', 'origins: ' + errorText(err));
      }
    }
    applyAppearance();
    renderAccount();
    renderConversations();
    renderPrefs();
    if (state.view === 'chats') renderChatsPage();
  }

  // One conversation as a JSON file, from the chat title menu.
  async function exportChatFile() {
    closePopovers();
    const chat = currentChat();
    if (!chat) return;
    try {
      const name = (cutName(String(chat.title || '').replace(/[\\/:*?"<>|]/g, '_'), 80) || 'hoi-thoai') + '.json';
      const content = chatExport.buildExport(chat, Date.now());
      if (await bridge().chatIO.exportFile({ name, content })) showToast('Đã xuất cuộc trò chuyện.');
    } catch (err) {
      showToast('Không xuất được: ' + errorText(err));
    }
  }

  async function importChatFile() {
    closePopovers();
    try {
      const picked = await bridge().chatIO.importFile();
      if (!picked) return;
      const chat = chatExport.parseImport(picked.text, {
        makeId: () => uid('chat'),
        taken: new Set(state.chats.map((c) => c.id)),
        now: Date.now(),
      });
      state.chats.unshift(chat);
      activateChat(chat.id);
      save.chats(chat);
      go('chat');
      showToast('Đã nhập cuộc trò chuyện.');
    } catch (err) {
      showToast('Không nhập được: ' + errorText(err));
    }
  }

  screens.data = {
    bind() {
      on('#menu-chat-export', 'click', () => exportChatFile());
      on('#menu-chat-import', 'click', () => importChatFile());
      on('#export-all', 'click', () => exportBackup());
      on('#wipe-all', 'click', () => confirmWipe());
      on('#clear-history', 'click', () => clearHistory());
      on('#import-backup', 'click', () => $('#backup-input').click());
      on('#backup-input', 'change', async (event) => {
        const picker = event.target;
        const file = picker.files && picker.files[0];
        picker.value = '';
        if (file) await importBackup(file);
      });
    },
    commands: [],
  };

  // ==== Connections: sign-in, account, provider settings and model menus ======
  // Provider records live in state.providers; the pure rules (presets,
  // addresses, references, model lists) are OrvixLib.providers.

  const HTTPS_ONLY = 'Địa chỉ phải dùng https:// (http:// chỉ dùng cho máy cục bộ hoặc mạng nội bộ).';
  const KEY_FORM = 'sk-...';
  const KEY_OPTIONAL = 'Không bắt buộc';
  const KEY_MISSING = 'Nhập API key.';
  const KEY_NOT_STORED = 'Không lưu được API key vào kho khóa của hệ điều hành. Hãy mở khóa Keychain/kho khóa rồi thử lại.';
  const PROTOCOL_LABELS = { auto: 'Tự nhận diện', openai: 'OpenAI', anthropic: 'Anthropic' };
  const MODEL_ID_MAX = 200;
  const NAME_MAX = 40;

  // A provider dialog's save in progress; a second press meanwhile is dropped.
  let savingProvider = false;

  const lastPreset = () => providerRules.PRESETS[providerRules.PRESETS.length - 1];
  function presetOf(provider) {
    return providerRules.PRESETS.find((p) => p.id === (provider && provider.preset));
  }
  function providerFromPreset(preset, patch = {}) {
    return Object.assign({
      id: uid('prov'),
      name: preset.name,
      preset: preset.id,
      baseUrl: preset.baseUrl,
      protocol: preset.protocol,
      usage: !!preset.usage,
      enabled: true,
      models: [],
      customModels: [],
      apiKey: '',
      syncedAt: 0,
    }, patch);
  }

  function hostOf(base) { return providerRules.hostOf(base); }
  function refOf(provider, id) { return providerRules.refOf(provider, id); }
  function modelsOf(provider) { return providerRules.modelsOf(provider); }
  function activeProviders() { return providerRules.activeProviders(state.providers); }
  function allModels() { return providerRules.allModels(state.providers); }
  function parseRef(ref) { return providerRules.parseRef(ref, state.providers); }

  async function apiGet(provider, path) {
    const protocol = provider.protocol === 'anthropic' ? 'anthropic' : 'openai';
    const headers = Object.assign(providerRules.headers(provider, provider.apiKey, protocol), { Accept: 'application/json' });
    const reply = await bridge().request({ url: providerRules.apiRoot(provider.baseUrl) + path, method: 'GET', headers });
    const status = Number(reply && reply.status) || 0;
    let json = null;
    try { json = JSON.parse(reply && typeof reply.body === 'string' ? reply.body : ''); } catch (_) { json = null; }
    return { status, ok: status >= 200 && status <= 299, json };
  }

  async function streamReply({ ref, history, system = '', tools = [], onText, onThinking }) {
    const target = parseRef(ref);
    if (!target) throw new Error('Chưa chọn model. Thêm nhà cung cấp hoặc model trong Cài đặt.');
    const requestId = uid('req');
    state.requestId = requestId;
    try {
      return await chatRules.stream({
        transport: bridge().stream,
        requestId,
        provider: target.provider,
        model: target.id,
        protocol: providerRules.protocolFor(target.provider, target.id),
        ref,
        history,
        system,
        tools,
        settings: state.settings,
        onText,
        onThinking,
      });
    } finally {
      if (state.requestId === requestId) state.requestId = null;
    }
  }

  // Each call states the whole allowed set: an extra URL stays allowed only
  // until the next call without it.
  async function applyOrigins(extra = []) {
    const urls = activeProviders().map((p) => p.baseUrl).concat(extra).filter((u) => typeof u === 'string' && u !== '');
    const reply = await bridge().setOrigins(urls);
    return reply && Array.isArray(reply.rejected) ? reply.rejected : [];
  }

  async function probeProvider(provider) {
    let answer;
    try {
      answer = await apiGet(provider, '/models');
    } catch (err) {
      return providerRules.probeResult({ error: errorText(err) });
    }
    return providerRules.probeResult(answer);
  }

  // The address field's base URL; a refusal is about that field.
  function readProviderUrl(input) {
    const value = input.value.trim();
    if (!value) throw fieldFault(input, 'Nhập địa chỉ API.');
    try {
      return providerRules.normalizeBase(value);
    } catch (err) {
      throw fieldFault(input, errorText(err));
    }
  }

  function pickDefaultModel() {
    const next = providerRules.pickDefaultRef(state.settings.model, allModels());
    if (next === state.settings.model) return;
    state.settings.model = next;
    save.settings();
  }

  function setConnection(status) {
    const dot = $('#connection-dot');
    if (dot) dot.className = 'status-dot' + (status ? ' ' + status : '');
  }

  async function syncModels() {
    const enabled = activeProviders();
    const outcomes = await Promise.all(enabled.map(async (provider) => {
      const probe = await probeProvider(provider);
      if (!probe.ok) return false;
      // An empty list keeps the last one; the time still counts, so a server
      // that lists nothing is not asked again before every message.
      if (probe.models.length) provider.models = probe.models;
      provider.syncedAt = Date.now();
      return true;
    }));
    setConnection(!enabled.length || outcomes.some(Boolean) ? 'online' : 'error');
    quietly(save.providers());
    pickDefaultModel();
    renderModels();
    renderAccount();
    renderProviders();
  }

  async function resolveModel(want = state.settings.model) {
    if (allModels().some((entry) => entry.ref === want)) {
      if (providerRules.listsStale(state.providers, Date.now())) quietly(syncModels());
      return want;
    }
    await syncModels();
    // With no usable choice (none made yet, or its provider gone), the
    // model the sync has just picked answers.
    return providerRules.parseRef(want, state.providers) ? want : state.settings.model;
  }

  // ---- first-run sign-in and balance ----

  function authPreset() {
    return providerRules.PRESETS.find((p) => p.id === $('#auth-preset').value) || providerRules.PRESETS[0];
  }

  function showAuth(error = '') {
    $('#app').hidden = true;
    $('#auth-view').hidden = false;
    clearFieldErrors($('#auth-form'), $('#auth-error'));
    $('#auth-error').textContent = error || '';
    buildPresetGrid($('#auth-presets'), $('#auth-preset'), applyAuthPreset);
    setPreset($('#auth-presets'), $('#auth-preset'), 'orvix');
    applyAuthPreset();
    const key = $('#auth-key');
    key.value = '';
    key.focus();
  }

  function showApp() {
    $('#auth-view').hidden = true;
    $('#app').hidden = false;
  }

  function applyAuthPreset() {
    const preset = authPreset();
    // The last attempt's error belonged to the preset left behind.
    clearFieldErrors($('#auth-form'), $('#auth-error'));
    $('#auth-url-row').hidden = preset.id === 'orvix';
    $('#auth-url').value = preset.baseUrl;
    const key = $('#auth-key');
    key.placeholder = preset.keyOptional ? KEY_OPTIONAL : KEY_FORM;
    key.setAttribute('aria-required', preset.keyOptional ? 'false' : 'true');
  }

  function revealAuthKey() {
    const key = $('#auth-key');
    const show = key.type === 'password';
    key.type = show ? 'text' : 'password';
    $('#auth-reveal').textContent = show ? 'Ẩn' : 'Hiện';
  }

  async function login(event) {
    if (event) event.preventDefault();
    const preset = authPreset();
    const key = $('#auth-key').value.trim();
    const line = $('#auth-error');
    clearFieldErrors($('#auth-form'), line);
    if (!key && !preset.keyOptional) {
      fieldError($('#auth-key'), line, KEY_MISSING);
      return;
    }
    const button = $('#auth-submit');
    button.disabled = true;
    button.textContent = 'Đang kết nối...';
    let provider = null;
    const drop = () => { state.providers = state.providers.filter((p) => p !== provider); };
    try {
      const baseUrl = preset.id === 'orvix' ? preset.baseUrl : readProviderUrl($('#auth-url'));
      provider = providerFromPreset(preset, { baseUrl, apiKey: key });
      if ((await applyOrigins([baseUrl])).length) throw new Error(HTTPS_ONLY);
      state.providers.push(provider);
      const probe = await probeProvider(provider);
      if (!probe.ok) {
        drop();
        await applyOrigins();
        throw new Error(probe.error);
      }
      if (probe.models.length) provider.models = probe.models;
      provider.syncedAt = Date.now();
      if (!(await save.providers())) {
        // The facade has shown its toast; a provider whose key is only in
        // memory would be lost at the next start, so nothing is kept.
        drop();
        await save.providers();
        await applyOrigins();
        throw new Error(KEY_NOT_STORED);
      }
      pickDefaultModel();
      showApp();
      setConnection('online');
      go('chat');
      renderModels();
      renderAccount();
      quietly(refreshAccount());
    } catch (err) {
      if (err && err.field) fieldError(err.field, line, err.message);
      else line.textContent = errorText(err);
    } finally {
      button.disabled = false;
      button.textContent = 'Tiếp tục';
    }
  }

  async function removeAllProviders() {
    const ok = await confirmBox('Xóa tất cả nhà cung cấp?',
      'Mọi API key sẽ bị xóa khỏi máy này. Lịch sử hội thoại vẫn được giữ.', 'Xóa');
    if (!ok) return;
    if (state.running) await stopStreaming();
    state.providers = [];
    state.usage = {};
    state.settings.model = '';
    state.settings.reasoning = {};
    quietly(save.providers());
    save.settings();
    quietly(applyOrigins());
    closePopovers();
    showAuth();
  }

  function invalidReason(report) {
    const status = report && report.status;
    if (status === 'quota_exhausted') return 'Key đã hết hạn mức.';
    if (status === 'expired') return 'Key đã hết hạn.';
    return 'Key không hoạt động.';
  }

  function money(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
    return '$' + (value >= 100 ? String(Math.round(value)) : value.toFixed(2));
  }

  // Whole numbers with Vietnamese digit grouping (34567 -> 34.567).
  function grouped(value) {
    const n = Math.round(Number(value) || 0);
    return (n < 0 ? '-' : '') + String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  }

  async function refreshAccount() {
    const owners = activeProviders().filter((p) => p.usage === true);
    await Promise.all(owners.map(async (provider) => {
      let answer;
      try {
        answer = await apiGet(provider, '/usage');
      } catch (_) {
        return; // the relay failed: the last figures stay
      }
      if (!state.providers.includes(provider)) return;
      if (answer.ok && isObject(answer.json)) {
        state.usage[provider.id] = answer.json.isValid === false ? { invalid: invalidReason(answer.json) } : answer.json;
      } else {
        state.usage[provider.id] = null;
      }
    }));
    renderAccount();
  }

  function usageProvider() {
    const current = parseRef(state.settings.model);
    if (current && current.provider.usage === true) return current.provider;
    return activeProviders().find((p) => p.usage === true);
  }

  function renderAccount() {
    const current = parseRef(state.settings.model);
    const owner = usageProvider();
    const account = owner ? state.usage[owner.id] : null;
    const invalid = !!account && typeof account.invalid === 'string';
    const live = !!account && !invalid;
    const remaining = live && typeof account.remaining === 'number' ? money(account.remaining)
      : live ? 'Không giới hạn' : '—';
    let plan = 'Số dư khả dụng';
    if (invalid) plan = account.invalid;
    else if (account && account.planName === '钱包余额') plan = 'Ví số dư';
    else if (account && typeof account.planName === 'string' && account.planName) plan = account.planName;
    else if (account && account.mode === 'quota_limited') plan = 'Key có hạn mức';

    $('#balance-value').textContent = live ? remaining : current ? current.provider.name : 'Chưa có nhà cung cấp';
    $('#balance-plan').textContent = live ? owner.name + ' · ' + plan
      : current ? hostOf(current.provider.baseUrl) : 'Thêm nhà cung cấp';

    $('#acc-stats').hidden = !live;
    $('#acc-no-usage').hidden = live;
    $('#acc-remaining').textContent = remaining;
    $('#acc-plan').textContent = plan;
    const usage = live && isObject(account.usage) ? account.usage : {};
    for (const [part, value, detail] of [['today', '#acc-today', '#acc-today-detail'], ['total', '#acc-total', '#acc-total-detail']]) {
      const figures = isObject(usage[part]) ? usage[part] : null;
      $(value).textContent = figures ? money(figures.actual_cost) : '—';
      $(detail).textContent = figures
        ? grouped(figures.requests) + ' yêu cầu · ' + grouped(figures.total_tokens) + ' token' : '—';
    }

    const enabled = activeProviders();
    $('#menu-key').textContent = enabled.map((p) => p.name).join(' · ');
    $('#acc-groups').textContent = enabled.length
      ? enabled.map((p) => p.name + ' (' + modelsOf(p).length + ')').join(' · ') : 'Chưa có nhà cung cấp';
    $('#acc-model').textContent = current ? current.id + ' · ' + current.provider.name : '—';

    const name = String(state.settings.userName || '').trim() || (current ? String(current.provider.name).trim() : '');
    $('#avatar-text').textContent = name ? Array.from(name)[0].toUpperCase() : 'I';
    const count = state.chats.filter((c) => hasMessages(c) && !c.temporary).length;
    $('#data-count').textContent = count + ' hội thoại';
  }

  // ---- provider settings ----

  function busyGuard() {
    if (!state.running) return false;
    showToast('Đang trả lời. Hãy dừng hoặc chờ xong rồi mới sửa nhà cung cấp.');
    return true;
  }

  function renderProviders() {
    const list = $('#provider-list');
    if (!list) return;
    list.textContent = '';
    if (!state.providers.length) {
      list.appendChild(el('p', 'pane-sub', 'Chưa có nhà cung cấp nào.'));
      return;
    }
    for (const provider of state.providers) {
      const card = el('div', 'provider-card' + (provider.enabled ? '' : ' off'));
      const badge = el('span', 'provider-badge');
      badge.appendChild(iconFor(provider, 22));
      const info = el('div', 'provider-info');
      info.append(el('strong', null, provider.name), el('small', null, hostOf(provider.baseUrl) + ' · '
        + (PROTOCOL_LABELS[provider.protocol] || provider.protocol) + ' · ' + modelsOf(provider).length + ' model'));
      const toggle = el('button', 'switch');
      toggle.type = 'button';
      toggle.setAttribute('role', 'switch');
      toggle.setAttribute('aria-label', provider.name);
      toggle.title = provider.enabled ? 'Tắt' : 'Bật';
      setSwitch(toggle, !!provider.enabled);
      toggle.addEventListener('click', () => quietly(toggleProvider(provider)));
      card.append(badge, info,
        iconButton('refresh', 'Làm mới model', async () => {
          await syncModels();
          showToast('Đã làm mới model');
        }),
        iconButton('pen', 'Sửa', () => { if (!busyGuard()) openProviderDialog(provider); }),
        iconButton('trash', 'Xóa', () => quietly(removeProvider(provider))),
        toggle);
      list.appendChild(card);
    }
  }

  async function toggleProvider(provider) {
    if (busyGuard()) return;
    provider.enabled = !provider.enabled;
    quietly(save.providers());
    await applyOrigins();
    pickDefaultModel();
    renderProviders();
    renderModels();
    renderAccount();
    if (provider.enabled) quietly(syncModels());
  }

  async function removeProvider(record) {
    if (busyGuard()) return;
    const ok = await confirmBox('Xóa nhà cung cấp?', '"' + record.name + '" và API key của nó sẽ bị xóa khỏi máy này.', 'Xóa');
    if (!ok) return;
    state.providers = state.providers.filter((p) => p !== record);
    delete state.usage[record.id];
    const prefix = record.id + '::';
    const kept = {};
    for (const [ref, level] of Object.entries(isObject(state.settings.reasoning) ? state.settings.reasoning : {})) {
      if (!ref.startsWith(prefix)) kept[ref] = level;
    }
    state.settings.reasoning = kept;
    save.settings();
    quietly(save.providers());
    await applyOrigins();
    pickDefaultModel();
    if (!state.providers.length) {
      showAuth();
      return;
    }
    renderProviders();
    renderModels();
    renderAccount();
  }

  function providerResult(text, tone) {
    const line = $('#provider-result');
    line.textContent = text;
    line.classList.toggle('ok', tone === 'ok');
    line.classList.toggle('bad', tone === 'bad');
  }

  function openProviderDialog(record) {
    state.editingProvider = record || null;
    const preset = providerRules.PRESETS.find((p) => p.id === (record ? record.preset : 'custom')) || lastPreset();
    $('#provider-dialog-title').textContent = record ? 'Sửa nhà cung cấp' : 'Thêm nhà cung cấp';
    $('#provider-preset-row').hidden = !!record;
    buildPresetGrid($('#provider-presets'), $('#provider-preset'), applyProviderPreset);
    setPreset($('#provider-presets'), $('#provider-preset'), preset.id);
    $('#provider-name').value = record ? record.name : preset.name;
    $('#provider-url').value = record ? record.baseUrl : preset.baseUrl;
    setProviderProtocol(record ? record.protocol : preset.protocol);
    const key = $('#provider-key');
    key.value = '';
    key.placeholder = record ? 'Để trống để giữ key hiện tại' : preset.keyOptional ? KEY_OPTIONAL : KEY_FORM;
    $('#provider-models').value = record && Array.isArray(record.customModels) ? record.customModels.join('\n') : '';
    providerResult('', '');
    clearFieldErrors($('#provider-form'));
    openDialog('#provider-dialog');
    $('#provider-name').focus();
  }

  function applyProviderPreset(preset) {
    $('#provider-name').value = preset.name;
    $('#provider-url').value = preset.baseUrl;
    setProviderProtocol(preset.protocol);
    $('#provider-key').placeholder = preset.keyOptional ? KEY_OPTIONAL : KEY_FORM;
  }

  function setProviderProtocol(value) {
    state.providerProtocol = value;
    for (const button of $$('#provider-protocol [data-protocol]')) {
      button.classList.toggle('on', button.dataset.protocol === value);
    }
  }

  function providerDraft() {
    const baseUrl = readProviderUrl($('#provider-url'));
    const name = cutName($('#provider-name').value, NAME_MAX);
    if (!name) throw fieldFault($('#provider-name'), 'Nhập tên hiển thị.');
    const editing = state.editingProvider;
    const preset = providerRules.PRESETS.find((p) => p.id === (editing ? editing.preset : $('#provider-preset').value)) || lastPreset();
    const key = $('#provider-key').value.trim();
    if (!editing && !key && !preset.keyOptional) throw fieldFault($('#provider-key'), KEY_MISSING);
    const typed = [];
    for (const line of $('#provider-models').value.split('\n')) {
      const id = line.trim();
      if (id && id.length <= MODEL_ID_MAX && !typed.includes(id)) typed.push(id);
    }
    const base = editing ? Object.assign({}, editing) : providerFromPreset(preset);
    return Object.assign(base, {
      name,
      baseUrl,
      protocol: state.providerProtocol,
      apiKey: key || (editing && editing.apiKey) || '',
      customModels: typed,
    });
  }

  // The dialog's provider, or null once the reason it is not one is shown.
  function checkedDraft() {
    clearFieldErrors($('#provider-form'));
    try {
      return providerDraft();
    } catch (err) {
      providerResult(errorText(err), 'bad');
      if (err && err.field) markField(err.field, $('#provider-result'));
      return null;
    }
  }

  async function testProvider() {
    const candidate = checkedDraft();
    if (!candidate) return;
    const button = $('#provider-test');
    button.disabled = true;
    providerResult('Đang kiểm tra…', '');
    try {
      if ((await applyOrigins([candidate.baseUrl])).length) {
        providerResult(HTTPS_ONLY, 'bad');
      } else {
        const probe = await probeProvider(candidate);
        if (!probe.ok) providerResult(probe.error, 'bad');
        else if (probe.models.length) providerResult('Kết nối thành công · ' + probe.models.length + ' model', 'ok');
        else providerResult('Kết nối được. Máy chủ không liệt kê model, hãy thêm model thủ công.', 'ok');
      }
    } catch (err) {
      providerResult(errorText(err), 'bad');
    } finally {
      button.disabled = false;
      quietly(applyOrigins());
    }
  }

  async function saveProvider(event) {
    if (event) event.preventDefault();
    if (savingProvider) return;
    savingProvider = true;
    try {
      const candidate = checkedDraft();
      if (!candidate) return;
      if ((await applyOrigins([candidate.baseUrl])).length) {
        await applyOrigins();
        providerResult(HTTPS_ONLY, 'bad');
        return;
      }
      const editing = state.editingProvider;
      if (editing) Object.assign(editing, candidate);
      else state.providers.push(candidate);
      const stored = await save.providers();
      const dialog = $('#provider-dialog');
      if (dialog.open) dialog.close();
      await applyOrigins();
      pickDefaultModel();
      renderProviders();
      renderModels();
      renderAccount();
      if (stored) showToast('Đã lưu nhà cung cấp');
      quietly(syncModels().then(() => refreshAccount()));
    } catch (err) {
      providerResult(errorText(err), 'bad');
    } finally {
      savingProvider = false;
    }
  }

  // ---- model menus and provider marks ----

  function iconFor(provider, size = 20) {
    const preset = presetOf(provider);
    if (preset && preset.icon) return modelIcons.providerIcon(preset.icon, provider.name, size);
    const first = modelsOf(provider)[0];
    return modelIcons.providerIcon(first ? modelIcons.family(first) : '', provider.name, size);
  }

  function levelOf(ref) {
    const map = isObject(state.settings.reasoning) ? state.settings.reasoning : {};
    return Object.prototype.hasOwnProperty.call(map, ref) ? map[ref] : undefined;
  }

  function modelLabel() {
    const current = parseRef(state.settings.model);
    if (!current) return 'Chưa có model';
    const level = levelOf(state.settings.model);
    if (typeof level !== 'string' || !level || level === 'default') return current.id;
    return current.id + ' · ' + (reasoning.labels[level] || level);
  }

  function renderGenerationControls() {
    const current = parseRef(state.settings.model);
    const text = modelLabel();
    for (const [buttonId, labelId] of [['#model-button', '#model-label'], ['#code-model-button', '#code-model-label']]) {
      const button = $(buttonId);
      const label = $(labelId);
      if (!button || !label) continue;
      label.textContent = '';
      if (current) label.appendChild(modelIcons.providerIcon(modelIcons.family(current.id), current.id, 14));
      label.appendChild(el('span', 'model-label-text', text));
      button.title = text;
      button.disabled = !!state.running;
    }
  }

  function chooseModel(ref) {
    if (state.running) return;
    state.settings.model = ref;
    save.settings();
    closePopovers();
    renderModels();
    renderAccount();
  }

  function fillModelMenu(menu) {
    const search = menu.querySelector('.model-search');
    const list = menu.querySelector('.model-options');
    if (!list) return;
    const query = (search ? search.value : '').trim().toLowerCase();
    const scroll = list.scrollTop;
    list.textContent = '';
    const current = state.settings.model;
    for (const provider of activeProviders()) {
      const all = modelsOf(provider);
      const ids = !query || String(provider.name).toLowerCase().includes(query)
        ? all : all.filter((id) => id.toLowerCase().includes(query));
      if (!ids.length) continue;
      const head = el('div', 'model-group');
      head.append(iconFor(provider, 14), el('span', null, provider.name));
      list.appendChild(head);
      for (const id of ids) {
        const ref = refOf(provider, id);
        const chosen = ref === current;
        const option = el('button', 'model-option');
        option.type = 'button';
        option.setAttribute('role', 'option');
        option.setAttribute('aria-selected', String(chosen));
        option.disabled = !!state.running;
        option.title = id;
        option.append(modelIcons.providerIcon(modelIcons.family(id), id, 16), el('strong', null, id));
        if (chosen) option.appendChild(icon('check'));
        option.addEventListener('click', () => chooseModel(ref));
        list.appendChild(option);
      }
    }
    if (!list.firstChild) {
      list.appendChild(el('p', 'model-empty', allModels().length
        ? 'Không tìm thấy model. Thử tên khác.'
        : 'Chưa có model. Thêm nhà cung cấp hoặc model thủ công trong Cài đặt.'));
    }
    list.scrollTop = scroll;
    fillThinkBox(menu.querySelector('.think-box'));
  }

  function fillThinkBox(box) {
    if (!box) return;
    box.textContent = '';
    const ref = state.settings.model;
    const current = parseRef(ref);
    if (!current) return;
    const levels = reasoning.capability(current.id, providerRules.protocolFor(current.provider, current.id)).levels;
    const head = el('div', 'think-head');
    head.appendChild(el('strong', null, 'Suy luận'));
    box.appendChild(head);
    if (!levels.length) {
      head.appendChild(el('small', null, 'Model này không có điều chỉnh'));
      return;
    }
    const stored = levelOf(ref);
    const selected = levels.includes(stored) ? stored : 'default';
    head.appendChild(el('small', null, reasoning.hints[selected] || ''));
    const pills = el('div', 'think-pills');
    pills.setAttribute('role', 'radiogroup');
    pills.setAttribute('aria-label', 'Suy luận');
    for (const level of ['default'].concat(levels)) {
      const on = level === selected;
      const pill = el('button', 'think-pill' + (on ? ' on' : ''), reasoning.labels[level] || level);
      pill.type = 'button';
      pill.setAttribute('role', 'radio');
      pill.setAttribute('aria-checked', String(on));
      pill.addEventListener('click', () => {
        state.settings.reasoning = Object.assign({}, isObject(state.settings.reasoning) ? state.settings.reasoning : {},
          { [ref]: level });
        save.settings();
        renderModels();
      });
      pills.appendChild(pill);
    }
    box.appendChild(pills);
  }

  function renderModels() {
    renderGenerationControls();
    for (const menu of $$('.model-menu')) fillModelMenu(menu);
  }

  function markPresets(grid, id) {
    for (const button of grid.querySelectorAll('.preset')) {
      button.setAttribute('aria-checked', String(button.dataset.preset === id));
    }
  }

  function buildPresetGrid(grid, hidden, onPick) {
    grid.textContent = '';
    for (const preset of providerRules.PRESETS) {
      const button = el('button', 'preset');
      button.type = 'button';
      button.dataset.preset = preset.id;
      button.setAttribute('role', 'radio');
      button.appendChild(modelIcons.providerIcon(preset.icon, preset.name, 22));
      button.appendChild(el('span', null, preset.short || preset.name.replace(/\s*\([^)]*\)\s*$/, '')));
      button.addEventListener('click', () => {
        hidden.value = preset.id;
        markPresets(grid, preset.id);
        if (onPick) onPick(preset);
      });
      grid.appendChild(button);
    }
    markPresets(grid, hidden.value);
  }

  function setPreset(grid, hidden, id) {
    hidden.value = id;
    markPresets(grid, id);
  }

  // Controls of the sign-in view, the account pane, the provider dialog and
  // the model menus' search fields.
  function bindConnections() {
    $('#auth-form').addEventListener('submit', (event) => quietly(login(event)));
    $('#auth-reveal').addEventListener('click', revealAuthKey);
    $('#provider-add').addEventListener('click', () => openProviderDialog(null));
    $('#provider-cancel').addEventListener('click', () => $('#provider-dialog').close());
    holdToLimit('#provider-name', NAME_MAX);
    $('#provider-dialog').addEventListener('close', () => { state.editingProvider = null; });
    $('#provider-test').addEventListener('click', () => quietly(testProvider()));
    $('#provider-form').addEventListener('submit', (event) => quietly(saveProvider(event)));
    for (const button of $$('#provider-protocol [data-protocol]')) {
      button.addEventListener('click', () => setProviderProtocol(button.dataset.protocol));
    }
    $('#refresh-account').addEventListener('click', () => {
      quietly(Promise.all([refreshAccount(), syncModels()]).then(() => showToast('Đã làm mới')));
    });
    $('#menu-refresh').addEventListener('click', () => {
      closePopovers();
      quietly(refreshAccount().then(() => showToast('Đã làm mới số dư')));
    });
    $('#menu-providers').addEventListener('click', () => go('settings', 'connection'));
    $('#logout-settings').addEventListener('click', () => quietly(removeAllProviders()));
    for (const search of $$('.model-menu .model-search')) search.addEventListener('input', renderModels);
  }

  // The palette's model items: every model of the enabled providers.
  function modelItems() {
    return allModels().map((m) => ({
      id: 'model-' + m.ref,
      label: 'Chọn model: ' + m.id,
      group: m.provider.name,
      keywords: ['model'],
      enabled: () => !state.running,
      run: () => {
        state.settings.model = m.ref;
        save.settings();
        renderModels();
        renderAccount();
      },
    }));
  }

  screens.connections = {
    bind: bindConnections,
    commands: [],
    sources: [modelItems],
  };

  // ==== Chat view ==============================================================
  // The open conversation, the sidebar's conversation list, the answer loop,
  // the message view and the composer.

  const NEW_CHAT = 'Cuộc trò chuyện mới';
  const TOOL_ROUNDS = 10;
  const THINKING_CAP = 60000;
  const SAVE_EVERY = 2500;
  const CHAT_PROMPT_MAX = 8000;
  const CONTINUE_PROMPT = 'Hãy tiếp tục từ chỗ bạn dừng lại.';
  const NO_MODEL = 'Chưa có model khả dụng. Thêm nhà cung cấp hoặc model trong Cài đặt.';
  const ROUNDS_NOTICE = 'Đã dừng sau ' + TOOL_ROUNDS + ' lượt gọi công cụ liên tiếp.';
  // The name of a pasted image, and the notice when nothing can be pasted.
  const PASTED_IMAGE = 'Ảnh dán';
  const PASTE_EMPTY = 'Bộ nhớ tạm không có ảnh hay văn bản để dán.';
  // An answer that comes in faster than it can be built (or ends while its
  // last part waits) is built over several frames, each spending at most
  // BUILD_MS on new blocks (at least one), so drawing never waits for all of
  // it. Short answers too: a few blocks of code, tables and formulas met for
  // the first time cost more than a frame.
  const BUILD_MS = 8;

  // Raised whenever another chat becomes active, so file reads that finish
  // afterwards are dropped instead of landing in the wrong chat.
  let attachmentGeneration = 0;
  // The chat whose settings dialog is open.
  let chatSettingsFor = null;
  // Where the focus goes back when the edit box closes: the composer when
  // Arrow-Up opened it there, else the message's own pen button.
  let editFromComposer = false;
  // Rows and rendered answers of the chat on screen, by message: rendering
  // the list again rebuilds a row inside the element already shown and keeps
  // its answer where it is, so a long answer is neither built nor laid out
  // anew.
  let onScreen = { chatId: null, bodies: new WeakMap(), rows: new WeakMap() };
  // Bodies on screen with blocks still to build, and their message.
  const unbuilt = new Map();
  // Messages whose live painter keeps building them.
  const painting = new Set();
  // The frame that builds more of the unbuilt bodies, when one is asked for.
  let building = 0;

  // ---- chats and the conversation list ----

  function newChatObject(assistantId = 'default', projectId = '') {
    const chat = { id: uid('chat'), title: NEW_CHAT, messages: [], assistantId: assistantId || 'default', pinned: false, updatedAt: Date.now() };
    if (projectId) chat.projectId = projectId;
    return chat;
  }
  function currentChat() { return state.chats.find((c) => c.id === state.activeChatId); }
  function activateChat(id) {
    if (id !== state.activeChatId) {
      state.attachments = [];
      attachmentGeneration += 1;
    }
    state.activeChatId = id;
  }
  function ensureChat() {
    if (!state.chats.length) {
      state.chats.unshift(newChatObject());
      save.chats();
    }
    if (!state.chats.some((c) => c.id === state.activeChatId)) activateChat(state.chats[0].id);
  }
  const hasMessages = (c) => !!c && Array.isArray(c.messages) && c.messages.length > 0;
  const listedChats = () => state.chats.filter((c) => hasMessages(c) && !c.temporary).sort(byNewest);

  async function leaveTemp(id) {
    const temp = state.chats.find((c) => c.temporary);
    if (!temp || temp.id === id) return true;
    if (hasMessages(temp) && !(await confirmBox('Rời chat tạm?', 'Chat tạm sẽ bị xóa khi rời đi.', 'Rời đi'))) return false;
    // No answer may keep the application busy for a chat that is gone.
    if (state.running && state.runningChatId === temp.id) stopStreaming();
    state.chats = state.chats.filter((c) => c !== temp);
    return true;
  }
  async function openChat(id) {
    if (!(await leaveTemp(id))) return;
    activateChat(id);
    go('chat');
  }
  function focusComposer() {
    const input = $('#chat-input');
    if (input) input.focus();
  }
  async function startChat(assistantId = 'default', projectId = '') {
    if (!(await leaveTemp())) return false;
    const project = projectId || '';
    let chat = state.chats.find((c) => !hasMessages(c) && !c.temporary && c.assistantId === assistantId
      && (c.projectId || '') === project);
    if (!chat) {
      chat = newChatObject(assistantId, project);
      state.chats.unshift(chat);
    }
    chat.updatedAt = Date.now();
    activateChat(chat.id);
    save.chats(chat);
    go('chat');
    focusComposer();
    return true;
  }
  async function startTemporary() {
    if (!(await leaveTemp())) return;
    const chat = Object.assign(newChatObject(), { temporary: true });
    state.chats.unshift(chat);
    activateChat(chat.id);
    go('chat');
    announce('Chat tạm đã bật');
    focusComposer();
  }

  function togglePin(chat) {
    chat.pinned = !chat.pinned;
    save.chats(chat);
    renderConversations();
  }

  function conversationRow(chat) {
    const row = el('div', 'conversation-item');
    if (chat.id === state.activeChatId && state.view === 'chat') row.classList.add('active');
    const open = el('button', 'conversation-open', chat.title);
    open.type = 'button';
    open.title = chat.title;
    open.addEventListener('click', () => openChat(chat.id));
    const actions = el('div', 'conversation-actions');
    actions.append(
      iconButton('star', chat.pinned ? 'Bỏ ghim' : 'Ghim', () => togglePin(chat), chat.pinned ? 'on' : ''),
      iconButton('trash', 'Xóa', () => removeChats([chat.id])),
    );
    row.append(open, actions);
    return row;
  }
  function moreButton(left) {
    const button = el('button', 'more-button', 'Hiện thêm (' + left + ')');
    button.type = 'button';
    button.addEventListener('click', () => {
      state.listLimit += 100;
      renderConversations();
      if (state.view === 'chats') renderChatsPage();
    });
    return button;
  }
  function renderConversations() {
    const list = listedChats();
    const pinned = list.filter((c) => c.pinned);
    const recent = list.filter((c) => !c.pinned);
    $('#pinned-list').replaceChildren(...pinned.map(conversationRow));
    $('#pinned-section').hidden = pinned.length === 0;
    const rows = recent.slice(0, state.listLimit).map(conversationRow);
    if (recent.length > state.listLimit) rows.push(moreButton(recent.length - state.listLimit));
    $('#conversation-list').replaceChildren(...rows);
  }

  async function removeChats(ids) {
    const wanted = new Set(ids || []);
    const chats = state.chats.filter((c) => wanted.has(c.id));
    if (!chats.length) return;
    if (chats.some(hasMessages)) {
      // Ticks may name chats that are gone; the question counts those that exist.
      const text = chats.length > 1 ? chats.length + ' hội thoại sẽ bị xóa vĩnh viễn.' : '"' + chats[0].title + '" sẽ bị xóa vĩnh viễn.';
      if (!(await confirmBox('Xóa hội thoại?', text, 'Xóa'))) return;
    }
    const gone = new Set(chats.map((c) => c.id));
    if (state.running && gone.has(state.runningChatId)) stopStreaming();
    state.chats = state.chats.filter((c) => !gone.has(c.id));
    for (const id of gone) {
      state.selected.delete(id);
      delete state.drafts[id];
    }
    save.chats();
    ensureChat();
    if (state.view === 'chat') renderChat(); else go(state.view);
    renderConversations();
  }

  function exportChat(chat) {
    const body = chat.messages.filter((m) => m && !m.synthetic)
      .map((m) => '## ' + (m.role === 'user' ? 'Bạn' : 'Trợ lý') + '\n\n' + (m.content || ''))
      .join('\n\n');
    const text = '# ' + chat.title + '\n\n' + body + '\n';
    const name = (chat.title ? chat.title.replace(/[\\/:*?"<>|]/g, '_') : 'hoi-thoai') + '.md';
    return download(name, text);
  }

  // ---- system prompt and per-chat settings ----
  function composeSystem(persona = '', projectId = '', temporary = false) {
    const s = state.settings;
    const blocks = [String(s.instructions || '').trim()];
    const name = String(s.userName || '').trim();
    if (name) blocks.push('Người dùng tên là ' + name + '.');
    blocks.push(persona || '');
    const project = projectId ? state.projects.find((p) => p && p.id === projectId) : null;
    if (project) blocks.push(projectRules.contextBlock(project));
    if (s.memoryOn !== false && !temporary) {
      blocks.push(memoryRules.prompt(state.memories));
      blocks.push(skillsPrompt(state.skills));
    }
    return blocks.filter(Boolean).join('\n\n');
  }
  function chatModelRef(chat) {
    const own = chat && typeof chat.model === 'string' ? chat.model : '';
    if (own && providerRules.allModels(state.providers).some((m) => m.ref === own)) return own;
    return state.settings.model || '';
  }
  function openChatSettings() {
    closePopovers();
    const chat = currentChat();
    if (!chat) return;
    chatSettingsFor = chat;
    const select = $('#chat-settings-model');
    const option = (label, value) => {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      return o;
    };
    const models = providerRules.allModels(state.providers);
    select.replaceChildren(option('Mặc định (theo Cài đặt)', ''), ...models.map((m) => option(m.id + ' · ' + m.provider.name, m.ref)));
    select.value = models.some((m) => m.ref === chat.model) ? chat.model : '';
    $('#chat-settings-prompt').value = chat.systemPrompt || '';
    openDialog('#chat-settings-dialog');
  }
  function saveChatSettings() {
    const chat = chatSettingsFor;
    chatSettingsFor = null;
    if (chat) {
      chat.systemPrompt = firstChars($('#chat-settings-prompt').value.trim(), CHAT_PROMPT_MAX);
      chat.model = $('#chat-settings-model').value || '';
      save.chats(chat);
    }
    $('#chat-settings-dialog').close();
  }

  // ---- answer loop ----
  // One answer at a time: `state.running`, `runningChatId`, `requestId` and
  // `cancelled` describe it. Each round streams one model reply; a reply
  // that calls tools runs them and starts the next round.

  function keysOf() {
    return state.providers.map((p) => p && p.apiKey).filter((k) => typeof k === 'string' && k !== '');
  }
  function activeHere(chat) {
    return !!chat && chat.id === state.activeChatId && state.view === 'chat';
  }

  function stopStreaming() {
    state.cancelled = true;
    if (state.toolAbort) {
      try { state.toolAbort.abort(); } catch (_) { /* already aborted */ }
    }
    if (state.approval && typeof state.approval.resolve === 'function') state.approval.resolve('deny');
    if (state.requestId) bridge().abort(state.requestId);
  }

  // Runs `paint` in the next animation frame, once however often asked
  // before it.
  function oncePerFrame(paint) {
    let frame = 0;
    return {
      schedule() {
        if (!frame) {
          frame = requestAnimationFrame(() => {
            frame = 0;
            paint();
          });
        }
      },
      cancel() {
        if (frame) cancelAnimationFrame(frame);
        frame = 0;
      },
    };
  }

  // Streams one reply, painting it as it grows, at most once a frame: each
  // growing text goes to its handler, then the painter is asked for a frame.
  // The painter ends with the stream, however that ends. Shared by the chat
  // and the coding sessions.
  async function streamPainted(request, painter, handlers) {
    const painted = (handler) => handler && ((text) => {
      handler(text);
      painter.schedule();
    });
    try {
      return await streamReply(Object.assign({}, request,
        { onText: painted(handlers.onText), onThinking: painted(handlers.onThinking) }));
    } finally {
      painter.end();
    }
  }

  function livePainter(chat, message) {
    painting.add(message);
    // Whether the view follows the answer's end, as the last scroll (the
    // user's or a paint's own) left it: reading the layout before changing
    // the answer would cost a second layout in every frame.
    let follow = nearBottom();
    const scroller = $('#chat-scroll');
    const onScroll = () => { follow = nearBottom(); };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    const frames = oncePerFrame(paint);
    function paint() {
      // The user may have switched away; the message keeps growing and the
      // next render shows it whole.
      if (!activeHere(chat)) return;
      const list = $('#chat-messages');
      const row = list.lastElementChild;
      if (!row) return;
      const near = follow;
      const body = paintAnswer(chat, message, row);
      if (message.thinking) paintThinking(message, row, body);
      if (near) list.parentElement.scrollTop = list.parentElement.scrollHeight;
      updateScrollBottom();
      // Blocks left for later frames are built even while no text arrives.
      if (body && unbuilt.has(body) && painting.has(message)) frames.schedule();
    }
    return {
      schedule: frames.schedule,
      end() {
        frames.cancel();
        scroller.removeEventListener('scroll', onScroll);
        painting.delete(message);
        paint();
      },
    };
  }

  // Puts the rendered answer into the live row; returns its body, if any.
  function paintAnswer(chat, message, row) {
    let body = row.querySelector(':scope > .message-body');
    if (message.content) {
      const live = answerBody(chat, message, true);
      if (body !== live) {
        if (body) body.replaceWith(live);
        else row.appendChild(live);
        body = live;
      }
    }
    return body;
  }

  function paintThinking(message, row, body) {
    let box = row.querySelector(':scope > .thinking');
    if (!box) {
      box = thinkingNode(message, !message.content);
      row.insertBefore(box, body || row.firstChild);
    }
    const live = !message.content;
    box.classList.toggle('live', live);
    const summary = box.querySelector('summary');
    const label = live ? 'Đang suy nghĩ…' : 'Đã suy nghĩ';
    if (summary.textContent !== label) summary.textContent = label;
    // Folded once when the answer starts; a user who opens it again keeps
    // it open.
    if (!live && !box.dataset.settled) {
      box.open = false;
      box.dataset.settled = '1';
    }
    // Reasoning only grows: add the new part instead of laying out the whole
    // text again every frame.
    const shownBox = box.querySelector('.thinking-body');
    const shown = shownBox._text || '';
    const next = message.thinking;
    if (next !== shown) {
      if (shown && shownBox.firstChild && next.startsWith(shown)) shownBox.firstChild.appendData(next.slice(shown.length));
      else shownBox.textContent = next;
      shownBox._text = next;
    }
  }

  async function autoTitle(chat, ref, user, reply) {
    try {
      const target = providerRules.parseRef(ref, state.providers);
      if (!target) return;
      const provider = target.provider;
      const protocol = providerRules.protocolFor(provider, target.id);
      const req = chatRules.titleRequest({ provider, model: target.id, protocol, ref, user, reply });
      const res = await bridge().request({ url: req.url, method: 'POST', headers: req.headers, body: req.body });
      if (!res || !(res.status >= 200 && res.status <= 299)) return;
      const plain = chatRules.fromPlainBody(res.body, protocol === 'anthropic');
      const title = chatRules.cleanTitle(plain ? plain.text : '');
      if (!title || chat.titleSet) return;
      chat.title = title;
      chat.titleSet = true;
      save.chats(chat);
      renderTitle();
      renderConversations();
      announce('Đã đặt tên hội thoại');
    } catch (_) { /* the title stays as it was */ }
  }

  async function generate(chat, options) {
    const opts = options || {};
    const controller = beginRun(chat, opts);
    let failed = false;
    let ref = opts.ref || '';
    try {
      const persona = [assistantOf(chat).prompt, chat.systemPrompt].filter((t) => typeof t === 'string' && t).join('\n\n');
      const system = composeSystem(persona, chat.projectId, !!chat.temporary);
      if (!opts.ref) ref = await resolveModel(chatModelRef(chat));
      if (!state.cancelled) {
        if (!providerRules.parseRef(ref, state.providers)) throw new Error(NO_MODEL);
        failed = await answerRounds(chat, { ref, system, retry: opts.retry }, controller.signal);
        if (!state.cancelled) afterAnswer(chat, ref);
      }
    } catch (err) {
      failed = true;
      showFailure(chat, ref, err);
    } finally {
      // The answer's last text is drawn in a frame of its own; the finished
      // row (its controls, the idle composer) in the next one.
      await afterPaint();
      endRun(chat, opts, controller, failed);
    }
  }

  // Resolves once what has changed so far is on screen: after the next
  // frame; at once on a hidden page, which draws none; after 200 ms at most.
  function afterPaint() {
    return new Promise((resolve) => {
      if (document.hidden) {
        resolve();
        return;
      }
      const timer = setTimeout(resolve, 200);
      requestAnimationFrame(() => setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0));
    });
  }

  // The list is busy (and shows the typing cursor) only while the chat on
  // screen is the one being answered.
  function markBusy() {
    const chat = currentChat();
    const list = $('#chat-messages');
    if (state.running && chat && state.runningChatId === chat.id) list.setAttribute('aria-busy', 'true');
    else list.removeAttribute('aria-busy');
  }

  // Marks the answer as running; returns the handle that stops its tools.
  function beginRun(chat, opts) {
    stopReading();
    const controller = new AbortController();
    state.toolAbort = controller;
    state.running = true;
    state.runningChatId = chat.id;
    state.cancelled = false;
    state.editing = null;
    closePopovers();
    updateSendState();
    markBusy();
    announce(opts.note ? opts.note + '. Đang trả lời…' : 'Đang trả lời…');
    return controller;
  }

  // The rounds of one answer; true when it ended with an empty reply.
  async function answerRounds(chat, { ref, system, retry }, signal) {
    const tools = offeredTools(chat);
    for (let round = 0; round < TOOL_ROUNDS; round++) {
      if (state.cancelled) break;
      const message = { role: 'assistant', content: '', model: ref };
      if (round === 0 && retry) chatRules.holdRetry(message, retry);
      const result = await answerRound(chat, message, { ref, system, tools });
      if (result.aborted) {
        message.stopped = true;
        if (!message.content && !message.thinking) chat.messages.splice(chat.messages.indexOf(message), 1);
        break;
      }
      if (result.truncated) message.truncated = result.truncated;
      const calls = Array.isArray(result.toolCalls) ? result.toolCalls : [];
      if (!calls.length) {
        if (result.text) break;
        message.content = 'Máy chủ không trả về nội dung.';
        message.error = true;
        return true;
      }
      await runToolCalls(chat, message, calls, tools, signal);
      if (state.cancelled) break;
      if (round === TOOL_ROUNDS - 1) showToast(ROUNDS_NOTICE);
    }
    return false;
  }

  // Streams one reply into `message`, painting and saving as it grows.
  async function answerRound(chat, message, { ref, system, tools }) {
    chat.messages.push(message);
    save.chats(chat);
    if (activeHere(chat)) renderChat();
    let lastSave = Date.now();
    const history = chat.messages.slice(0, -1).filter((m) => !m.error);
    const result = await streamPainted({ ref, history, system, tools }, livePainter(chat, message), {
      onText(text) {
        message.content = text;
        if (Date.now() - lastSave > SAVE_EVERY) {
          save.chats(chat);
          lastSave = Date.now();
        }
      },
      onThinking(text) {
        message.thinking = firstChars(text, THINKING_CAP);
      },
    });
    message.content = result.text || '';
    if (result.thinking) message.thinking = firstChars(result.thinking, THINKING_CAP);
    message.thinkingBlocks = Array.isArray(result.thinkingBlocks) ? result.thinkingBlocks : [];
    if (result.usage) message.usage = result.usage;
    return result;
  }

  // The round's tool calls, one after the other; after Stop the rest are
  // marked cancelled.
  async function runToolCalls(chat, message, calls, tools, signal) {
    message.toolCalls = calls.map((c) => Object.assign({}, c, { status: 'pending' }));
    save.chats(chat);
    if (activeHere(chat)) renderChat();
    for (const call of message.toolCalls) {
      if (state.cancelled) {
        call.status = 'denied';
        call.result = 'Đã hủy.';
      } else {
        await runToolCall(call, tools, chat, signal);
      }
      save.chats(chat);
    }
  }

  // The failure's text goes into the answer, with every API key blotted out.
  function showFailure(chat, ref, err) {
    let last = chat.messages[chat.messages.length - 1];
    if (!last || last.role !== 'assistant') {
      last = { role: 'assistant', content: '', model: ref };
      chat.messages.push(last);
    }
    const text = chatRules.redact(errorText(err), keysOf());
    last.content = last.content ? last.content + '\n\n' + text : text;
    last.error = true;
    if (text.includes('kết nối')) setConnection('error');
  }

  function endRun(chat, opts, controller, failed) {
    if (state.toolAbort === controller) state.toolAbort = null;
    state.requestId = null;
    state.running = false;
    state.runningChatId = null;
    state.approval = null;
    storeApprovals();
    markBusy();
    chat.updatedAt = Date.now();
    if (opts.retry) chatRules.finishRetry(chat.messages, opts.retry);
    save.chats(chat);
    if (activeHere(chat)) renderChat();
    else if (state.view === 'chat') {
      // The chat on screen held its controls back while the answer ran;
      // it gets them again where the user is reading it.
      const scroller = $('#chat-scroll');
      const top = scroller.scrollTop;
      renderChat();
      scroller.scrollTop = top;
      updateScrollBottom();
    } else updateSendState();
    renderConversations();
    announce(endAnnouncement(chat, failed));
    Promise.resolve().then(() => refreshAccount()).catch(() => {});
  }

  // The automatic title and the reflection after an answer that ended on
  // its own.
  function afterAnswer(chat, ref) {
    const messages = chat.messages;
    const reply = messages[messages.length - 1];
    const users = messages.filter((m) => m.role === 'user');
    const first = users[0];
    const firstAttachment = first && Array.isArray(first.attachments) && first.attachments[0];
    const user = first ? first.content || (firstAttachment && firstAttachment.name) || '' : '';
    if (state.settings.autoTitle !== false && !chat.titleSet && !chat.temporary && user
      && reply && reply.role === 'assistant' && !reply.error && !reply.stopped && reply.content && users.length === 1) {
      autoTitle(chat, ref, user, reply.content);
    }
    if (bridge().skills && learn && learn.shouldReflect({ chat, reply, settings: state.settings })) reflect(chat, ref);
  }

  function endAnnouncement(chat, failed) {
    if (state.cancelled) {
      const last = chat.messages[chat.messages.length - 1];
      const calls = last && Array.isArray(last.toolCalls) ? last.toolCalls : [];
      if (calls.some((c) => typeof c.result === 'string' && c.result.startsWith('Đã dừng chờ.'))) {
        return 'Đã dừng chờ công cụ. Thao tác trên máy chủ có thể vẫn tiếp tục; dừng chờ không hoàn tác thay đổi.';
      }
      return 'Đã dừng trả lời.';
    }
    return failed ? 'Trả lời thất bại do lỗi.' : 'Trợ lý đã trả lời xong.';
  }

  // ---- sending, editing, regenerating, continuing ----
  function sendChat() {
    if (state.running) {
      stopStreaming();
      return undefined;
    }
    const input = $('#chat-input');
    const text = input.value.trim();
    if (!text && !state.attachments.length) return undefined;
    ensureChat();
    const chat = currentChat();
    const message = { role: 'user', content: text };
    if (state.attachments.length) message.attachments = state.attachments.slice();
    chat.messages.push(message);
    if (chat.title === NEW_CHAT) chat.title = cutName(text || message.attachments[0].name, 42) || NEW_CHAT;
    chat.updatedAt = Date.now();
    save.chats(chat);
    delete state.drafts[chat.id];
    input.value = '';
    autosize(input);
    state.attachments = [];
    // Shown at once, even while the model list is still being fetched.
    if (activeHere(chat)) renderChat();
    return generate(chat);
  }

  function openEdit(chat, index, fromComposer = false) {
    if (state.running) return;
    state.editing = { chatId: chat.id, index };
    editFromComposer = fromComposer;
    renderChat();
  }
  function closeEdit() {
    const index = state.editing ? state.editing.index : -1;
    state.editing = null;
    renderChat();
    const row = $('#chat-messages').children[index];
    const pen = !editFromComposer && row && row.querySelector('[title="Sửa và gửi lại"]');
    if (pen) pen.focus(); else focusComposer();
  }
  function editBox(chat, index, message) {
    const box = el('div', 'edit-box');
    const area = document.createElement('textarea');
    area.value = message.content || '';
    area.setAttribute('aria-label', 'Sửa tin nhắn');
    const fit = () => {
      area.style.height = 'auto';
      area.style.height = Math.min(320, Math.max(72, area.scrollHeight)) + 'px';
    };
    area.addEventListener('input', fit);
    area.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      closeEdit();
    });
    const actions = el('div');
    const cancel = el('button', 'outline-button', 'Hủy');
    cancel.type = 'button';
    cancel.addEventListener('click', closeEdit);
    const send = el('button', 'primary-button', 'Gửi lại');
    send.type = 'button';
    send.addEventListener('click', () => resubmit(chat, index, area.value));
    actions.append(cancel, send);
    box.append(area, actions);
    // Focus once the row is in the list.
    Promise.resolve().then(() => {
      if (!area.isConnected) return;
      area.focus();
      const end = area.value.length;
      area.setSelectionRange(end, end);
      fit();
    });
    return box;
  }
  function resubmit(chat, index, text) {
    const message = chat.messages[index];
    if (!message || message.role !== 'user' || state.running) return undefined;
    const content = String(text == null ? '' : text).trim();
    if (!content && !(Array.isArray(message.attachments) && message.attachments.length)) return undefined;
    const count = (Array.isArray(message.versions) && message.versions.length ? message.versions.length : 1) + 1;
    chatRules.pushVersion(chat.messages, index, content);
    state.editing = null;
    chat.updatedAt = Date.now();
    save.chats(chat);
    if (count > chatRules.MAX_VERSIONS) showToast('Đã bỏ phiên bản cũ nhất (tối đa 10 phiên bản)');
    if (activeHere(chat)) renderChat();
    return generate(chat, { note: 'Đã giữ bản cũ' });
  }
  function retryLast(ref) {
    const chat = currentChat();
    if (state.running || !chat) return undefined;
    const before = chat.messages[chatRules.turnStart(chat.messages) - 1];
    if (!before || before.role !== 'user') return undefined;
    const retry = chatRules.beginRetry(chat.messages);
    return generate(chat, ref ? { ref, retry } : { retry });
  }
  function regenButton() {
    const wrap = el('div', 'regen');
    const menu = el('div', 'popover regen-menu');
    menu.setAttribute('role', 'menu');
    menu.hidden = true;
    const button = iconButton('refresh', 'Tạo lại', () => {
      const opening = menu.hidden;
      closePopovers();
      if (!opening) return;
      menu.hidden = false;
      fitRegenMenu(menu, button);
      button.setAttribute('aria-expanded', 'true');
      const first = menu.querySelector('[role="menuitem"]');
      if (first) first.focus();
    });
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'false');
    button.disabled = state.running;
    const item = (label, ref) => {
      const b = el('button', 'menu-item');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.append(el('span', null, label));
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        closePopovers();
        retryLast(ref);
      });
      return b;
    };
    menu.append(item('Tạo lại'));
    const models = providerRules.allModels(state.providers);
    if (models.length) {
      menu.append(el('div', 'menu-sub', 'Tạo lại bằng model…'));
      for (const m of models) menu.append(item(m.id, m.ref));
    }
    menu.addEventListener('keydown', menuKeys);
    wrap.append(button, menu);
    return wrap;
  }
  // Below its button unless the composer takes that room (the last answer):
  // then above, inside the visible part of the message list.
  function fitRegenMenu(menu, button) {
    menu.classList.remove('opens-up');
    menu.style.maxHeight = '';
    const natural = Math.min(320, menu.scrollHeight);
    const view = $('#chat-scroll').getBoundingClientRect();
    const at = button.getBoundingClientRect();
    const below = view.bottom - POPOVER_MARGIN - (at.bottom + 4);
    const above = at.top - 4 - Math.max(view.top, 0) - POPOVER_MARGIN;
    fitPopover(menu, 'opens-up', natural, below, above, 320);
  }
  function continueLast() {
    const chat = currentChat();
    if (state.running || !chat) return undefined;
    const last = chat.messages[chat.messages.length - 1];
    if (!last || last.role !== 'assistant') return undefined;
    chat.messages.push({ role: 'user', content: CONTINUE_PROMPT, synthetic: true });
    chat.updatedAt = Date.now();
    save.chats(chat);
    return generate(chat);
  }

  // ---- answer variants and message versions ----
  function pager(kind, chat, index, message) {
    const variants = kind === 'variant';
    const list = variants ? message.variants : message.versions;
    const at = variants ? message.variant : message.version;
    const n = Number.isInteger(at) && at >= 0 && at < list.length ? at : list.length - 1;
    const labels = variants ? ['Bản trước', 'Bản sau'] : ['Phiên bản trước', 'Phiên bản sau'];
    const box = el('div', 'variant-pager');
    const button = (text, label, to) => {
      const b = el('button', 'variant-btn', text);
      b.type = 'button';
      b.title = label;
      b.setAttribute('aria-label', label);
      b.disabled = state.running || to < 0 || to >= list.length;
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        if (variants) showVariant(chat, index, to, label); else showVersion(chat, index, to, label);
      });
      return b;
    };
    const status = el('span', 'variant-status', variants
      ? 'Bản ' + (n + 1) + ' trên ' + list.length
      : 'Bản ' + (n + 1) + '/' + list.length);
    status.setAttribute('role', 'status');
    box.append(button('‹', labels[0], n - 1), status, button('›', labels[1], n + 1));
    return box;
  }
  function variantPager(chat, index, message) { return pager('variant', chat, index, message); }
  function versionPager(chat, index, message) { return pager('version', chat, index, message); }
  function refocusPager(index, label) {
    const row = $('#chat-messages').children[index];
    const box = row && row.querySelector('.variant-pager');
    if (!box) return;
    const buttons = Array.from(box.querySelectorAll('.variant-btn'));
    const target = buttons.find((b) => b.getAttribute('aria-label') === label && !b.disabled)
      || buttons.find((b) => !b.disabled);
    if (target) target.focus();
  }
  function showVariant(chat, index, to, label) {
    const carrier = chat.messages[index];
    if (state.running || !carrier || !Array.isArray(carrier.variants)) return;
    if (!(Number.isInteger(to) && to >= 0 && to < carrier.variants.length) || to === carrier.variant) return;
    const next = chatRules.switchVariant(chat.messages, index, to);
    if (!next) return;
    chat.updatedAt = Date.now();
    save.chats(chat);
    renderChat();
    refocusPager(chat.messages.indexOf(next), label);
    announce('Bản ' + (to + 1) + ' trên ' + next.variants.length);
  }
  function showVersion(chat, index, to, label) {
    const carrier = chat.messages[index];
    if (state.running || !carrier || carrier.role !== 'user' || !Array.isArray(carrier.versions)) return;
    if (!(Number.isInteger(to) && to >= 0 && to < carrier.versions.length) || to === carrier.version) return;
    state.editing = null;
    if (!chatRules.switchVersion(chat.messages, index, to)) return;
    chat.updatedAt = Date.now();
    save.chats(chat);
    renderChat();
    refocusPager(index, label);
    announce('Phiên bản tin nhắn ' + (to + 1) + ' trên ' + carrier.versions.length);
  }

  // ---- message view ----
  function greeting() {
    const h = new Date().getHours();
    const base = h < 11 ? 'Chào buổi sáng' : h < 14 ? 'Chào buổi trưa' : h < 18 ? 'Chào buổi chiều' : 'Chào buổi tối';
    const name = String(state.settings.userName || '').trim();
    return name ? base + ', ' + name : base;
  }
  function tokenCount(count) {
    const n = Number(count) || 0;
    if (n < 1000) return String(n);
    return (n < 10000 ? (n / 1000).toFixed(1) : String(Math.round(n / 1000))) + 'k';
  }
  function shortModelName(ref) {
    const text = String(ref == null ? '' : ref);
    const at = text.indexOf('::');
    const id = at >= 0 ? text.slice(at + 2) : text;
    return id.slice(id.lastIndexOf('/') + 1).trim();
  }
  function nearBottom() {
    const s = $('#chat-scroll');
    return s.scrollHeight - s.scrollTop - s.clientHeight < 80;
  }
  function updateScrollBottom() {
    const chat = currentChat();
    $('#scroll-bottom').hidden = !(hasMessages(chat) && state.view === 'chat' && !nearBottom());
  }
  function scrollToBottom() {
    const s = $('#chat-scroll');
    // Smooth scrolling would fight the paints of a running answer.
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (typeof s.scrollTo === 'function') s.scrollTo({ top: s.scrollHeight, behavior: state.running || reduced ? 'auto' : 'smooth' });
    else s.scrollTop = s.scrollHeight;
    focusComposer();
  }

  function attachmentNodes(message) {
    const list = Array.isArray(message.attachments) ? message.attachments.filter(Boolean) : [];
    const nodes = [];
    const images = list.filter((a) => a.kind === 'image' && typeof a.thumb === 'string' && a.thumb.startsWith('data:image/'));
    if (images.length) {
      const row = el('div', 'message-thumbs');
      for (const a of images) {
        const img = document.createElement('img');
        img.src = a.thumb;
        img.alt = a.name || 'Ảnh đính kèm';
        row.appendChild(img);
      }
      nodes.push(row);
    }
    const files = list.filter((a) => a.kind === 'text');
    if (files.length) {
      const row = el('div', 'message-files');
      for (const a of files) row.appendChild(fileChip(a.name));
      nodes.push(row);
    }
    return nodes;
  }
  function fileChip(name) {
    const chip = el('span', 'file-chip');
    chip.append(icon('file'), el('span', null, name || ''));
    return chip;
  }
  function thinkingNode(message, live) {
    const box = el('details', 'thinking');
    box.append(el('summary', null, live ? 'Đang suy nghĩ…' : 'Đã suy nghĩ'), el('div', 'thinking-body', message.thinking || ''));
    if (live) {
      box.classList.add('live');
      box.open = true;
    }
    return box;
  }
  function continueNote(message) {
    if (message.error) return null;
    const text = message.truncated === 'length' ? 'Câu trả lời bị cắt vì chạm giới hạn độ dài.'
      : message.truncated === 'cut' ? 'Kết nối kết thúc giữa chừng, câu trả lời có thể chưa đủ.'
        : message.stopped ? 'Đã dừng.' : '';
    if (!text) return null;
    const note = el('div', 'message-note');
    const button = el('button', null, 'Tiếp tục');
    button.type = 'button';
    button.addEventListener('click', () => continueLast());
    note.append(el('span', null, text), button);
    return note;
  }
  function typingDots() {
    const dots = el('span', 'typing');
    dots.setAttribute('aria-label', 'Đang trả lời');
    dots.append(el('i'), el('i'), el('i'));
    return dots;
  }
  function copyButton(message) {
    const button = iconButton('copy', 'Sao chép', async () => {
      let ok = false;
      try { ok = await bridge().copy(message.content || ''); } catch (_) { ok = false; }
      showToast(ok ? 'Đã sao chép' : 'Không sao chép được');
      button.blur();
    });
    return button;
  }
  function screenOf(chat) {
    if (onScreen.chatId !== chat.id) onScreen = { chatId: chat.id, bodies: new WeakMap(), rows: new WeakMap() };
    return onScreen;
  }
  // `live`: the answer is being painted as it streams.
  function answerBody(chat, message, live) {
    const { bodies } = screenOf(chat);
    let body = bodies.get(message);
    if (!body) {
      body = el('div', 'message-body');
      bodies.set(message, body);
    }
    if (live || unbuilt.has(body)) buildAnswer(body, message);
    else renderMarkdown(body, message.content);
    return body;
  }

  const clock = () => (self.performance && self.performance.now ? self.performance.now() : Date.now());
  function buildAnswer(body, message) {
    const text = message.content || '';
    const until = clock() + BUILD_MS;
    if (renderMarkdown(body, text, () => clock() < until)) {
      unbuilt.delete(body);
      return;
    }
    unbuilt.set(body, message);
    if (!building) building = requestAnimationFrame(buildMore);
  }
  function buildMore() {
    building = 0;
    const shown = state.view === 'chat';
    const follow = shown && nearBottom();
    for (const [body, message] of Array.from(unbuilt)) {
      if (!body.isConnected) unbuilt.delete(body);
      else if (!painting.has(message)) buildAnswer(body, message);
    }
    if (!shown) return;
    if (follow) $('#chat-scroll').scrollTop = $('#chat-scroll').scrollHeight;
    updateScrollBottom();
  }
  // `fresh` is a newly built row; `marker`, when in it, stands for `body`.
  function keptRow(chat, message, fresh, marker, body) {
    const { rows } = screenOf(chat);
    const old = rows.get(message);
    const list = $('#chat-messages');
    if (!old || old.parentNode !== list) {
      if (marker.parentNode === fresh) marker.replaceWith(body);
      rows.set(message, fresh);
      return fresh;
    }
    if (old.className !== fresh.className) old.className = fresh.className;
    const stays = marker.parentNode === fresh && body.parentNode === old ? body : null;
    for (const n of Array.from(old.childNodes)) if (n !== stays) n.remove();
    let before = !!stays;
    for (const n of Array.from(fresh.childNodes)) {
      if (n === marker) {
        before = false;
        if (!stays) old.appendChild(body);
      } else if (before) old.insertBefore(n, stays);
      else old.appendChild(n);
    }
    return old;
  }

  function messageRow(message, index, chat) {
    const user = message.role === 'user';
    const row = el('div', 'message ' + (user ? 'user' : 'assistant'));
    if (message.error) row.classList.add('failed');
    const last = index === chat.messages.length - 1;
    const streaming = state.running && state.runningChatId === chat.id && last;
    // Stands in the new row for an answer that is kept where it is shown.
    const marker = document.createComment('');
    if (user && state.editing && state.editing.chatId === chat.id && state.editing.index === index) {
      row.appendChild(editBox(chat, index, message));
      return keptRow(chat, message, row, marker, null);
    }
    row.append(...attachmentNodes(message));
    if (!user && message.thinking) row.appendChild(thinkingNode(message, streaming && !message.content));
    const calls = Array.isArray(message.toolCalls) ? message.toolCalls.filter(Boolean) : [];
    let shown = null;
    // Typing dots only while this answer streams: a stopped one that only
    // reasoned has nothing more to come.
    const waiting = !user && !message.content && !message.error;
    if (user ? message.content : (message.content || !calls.length) && (!waiting || streaming)) {
      const body = el('div', 'message-body');
      if (user) body.textContent = message.content;
      else if (waiting) body.appendChild(typingDots());
      else if (!message.error) shown = answerBody(chat, message);
      else renderMarkdown(body, message.content);
      row.appendChild(shown ? marker : body);
    }
    if (!user && message.error && last) {
      (row.querySelector(':scope > .message-body') || row).appendChild(retryButton());
    }
    if (user) appendUserActions(row, chat, index, message);
    else appendAnswerParts(row, chat, index, { calls, last, streaming });
    return keptRow(chat, message, row, marker, shown);
  }

  function retryButton() {
    const retry = el('button', 'retry-button');
    retry.type = 'button';
    retry.append(icon('refresh'), el('span', null, 'Thử lại'));
    retry.addEventListener('click', () => retryLast());
    return retry;
  }

  function appendUserActions(row, chat, index, message) {
    const versions = Array.isArray(message.versions) && message.versions.length > 1 ? versionPager(chat, index, message) : null;
    if (state.running && !versions) return;
    const actions = el('div', 'message-actions');
    if (!state.running) {
      actions.appendChild(copyButton(message));
      if (!message.synthetic) actions.appendChild(iconButton('pen', 'Sửa và gửi lại', () => openEdit(chat, index)));
    }
    if (versions) actions.appendChild(versions);
    row.appendChild(actions);
  }

  // Under an answer: tool cards, web sources, the continue note, the usage
  // line and the actions.
  function appendAnswerParts(row, chat, index, { calls, last, streaming }) {
    const message = chat.messages[index];
    for (const call of calls) {
      const card = toolCard(call, message, chat);
      if (card) row.appendChild(card);
    }
    const next = chat.messages[index + 1];
    if (!next || next.role !== 'assistant') {
      const sources = sourceNodes(chat, index);
      if (sources) row.appendChild(sources);
    }
    if (last && !state.running) {
      const note = continueNote(message);
      if (note) row.appendChild(note);
    }
    // The model is named once per turn, under its last message; the rounds
    // before it (tool calls) show only their usage.
    const turnEnds = !next || next.role !== 'assistant';
    if (!streaming && (message.usage || (message.model && turnEnds))) {
      const meta = messageMeta(message, turnEnds);
      if (meta.childElementCount) row.appendChild(meta);
    }
    const good = !!message.content && !message.error;
    const variants = last && !message.retrying && Array.isArray(message.variants) && message.variants.length > 1
      ? variantPager(chat, index, message) : null;
    if (!good && !variants) return;
    const actions = el('div', 'message-actions');
    if (good) {
      actions.appendChild(copyButton(message));
      const speak = speakButton(message, chat);
      if (speak) actions.appendChild(speak);
      if (last) actions.appendChild(regenButton());
    }
    if (variants) actions.appendChild(variants);
    row.appendChild(actions);
  }

  function messageMeta(message, withModel) {
    const meta = el('div', 'message-meta');
    if (message.usage) {
      meta.appendChild(el('span', 'message-usage', tokenCount(message.usage.input) + ' token vào · '
        + tokenCount(message.usage.output) + ' token ra'));
    }
    const name = withModel ? shortModelName(message.model) : '';
    if (name) meta.appendChild(el('span', 'message-model', name));
    return meta;
  }

  function renderChat() {
    ensureChat();
    const chat = currentChat();
    stopReadingElsewhere(chat);
    if (state.editing && (state.editing.chatId !== chat.id || state.running)) state.editing = null;
    $('#chat-view').classList.toggle('is-empty', !chat.messages.length);
    $('#greeting').textContent = greeting();
    // Only rows added since the last render of the same chat rise in.
    const from = state.painted && state.painted.chatId === chat.id ? state.painted.count : Infinity;
    const rows = chat.messages.map((m, i) => {
      const row = messageRow(m, i, chat);
      if (i >= from) row.classList.add('enter');
      return row;
    });
    state.painted = { chatId: chat.id, count: chat.messages.length };
    // Rows kept from the last render stay where they are.
    const list = $('#chat-messages');
    const keep = new Set(rows);
    for (const n of Array.from(list.childNodes)) if (!keep.has(n)) n.remove();
    let at = list.firstChild;
    for (const row of rows) {
      if (row === at) at = at.nextSibling;
      else list.insertBefore(row, at);
    }
    markBusy();
    syncArtifactPane(chat);
    const assistant = assistantOf(chat);
    $('#assistant-chip').textContent = (assistant.icon || '✦') + ' ' + assistant.name;
    renderAttachments();
    syncDraft(chat);
    updateSendState();
    renderTitle();
    if (!state.editing) $('#chat-scroll').scrollTop = $('#chat-scroll').scrollHeight;
    updateScrollBottom();
  }

  // ---- composer and attachments ----
  // Files that cannot be read are left out and said in one message at the
  // end: toasts one after another would each replace the last at once.
  async function addFiles(files) {
    const generation = attachmentGeneration;
    const skipped = [];
    for (const file of Array.from(files || [])) {
      let record;
      try {
        record = await readAttachment(file);
      } catch (err) {
        if (generation !== attachmentGeneration) return;
        skipped.push({ name: file && file.name, error: err });
        continue;
      }
      // Another chat became active meanwhile: the whole batch is dropped.
      if (generation !== attachmentGeneration) return;
      state.attachments.push(record);
    }
    renderAttachments();
    updateSendState();
    if (skipped.length === 1) showToast(errorText(skipped[0].error));
    else if (skipped.length) showToast('Bỏ qua ' + skipped.length + ' tệp: ' + skippedList(skipped) + '.');
  }
  function renderAttachments() {
    const box = $('#attachments');
    box.replaceChildren(...state.attachments.map((a) => {
      let node;
      if (a.kind === 'image') {
        node = el('div', 'attachment');
        const img = document.createElement('img');
        img.className = 'attachment-thumb';
        img.src = a.thumb;
        img.alt = a.name || '';
        node.appendChild(img);
      } else {
        node = fileChip(a.name);
      }
      node.appendChild(iconButton('x', 'Bỏ', () => {
        const at = state.attachments.indexOf(a);
        if (at >= 0) state.attachments.splice(at, 1);
        renderAttachments();
        updateSendState();
      }, 'attachment-remove'));
      return node;
    }));
    box.hidden = state.attachments.length === 0;
  }
  function updateSendState() {
    renderGenerationControls();
    renderCodeSend();
    const button = $('#send-button');
    const mode = state.running ? 'stop' : 'send';
    if (button.dataset.mode !== mode) {
      button.dataset.mode = mode;
      button.replaceChildren(icon(state.running ? 'stop' : 'up'));
      button.title = state.running ? 'Dừng' : 'Gửi (Enter)';
      button.setAttribute('aria-label', state.running ? 'Dừng' : 'Gửi');
    }
    const empty = !$('#chat-input').value.trim() && !state.attachments.length;
    button.classList.toggle('idle', !state.running && empty);
  }
  function syncDraft(chat) {
    if (!chat || state.draftChatId === chat.id) return;
    state.draftChatId = chat.id;
    const input = $('#chat-input');
    input.value = state.drafts[chat.id] || '';
    autosize(input);
  }

  function lastEditable(chat) {
    if (!chat || !Array.isArray(chat.messages)) return -1;
    for (let i = chat.messages.length - 1; i >= 0; i--) {
      const m = chat.messages[i];
      if (m && m.role === 'user' && !m.synthetic) return i;
    }
    return -1;
  }

  // The chat composer: sending, suggestion chips, attachments, drafts,
  // ArrowUp to edit, pasted and dropped files.
  function bindComposer() {
    on('#chat-form', 'submit', (event) => { event.preventDefault(); sendChat(); });
    submitOnEnter('#chat-input', sendChat);
    const composer = $('#chat-input');
    for (const chip of $$('#suggestions button')) {
      chip.addEventListener('click', () => {
        composer.value = chip.dataset.prompt || '';
        autosize(composer);
        composer.dispatchEvent(new Event('input', { bubbles: true }));
        updateSendState();
        composer.focus();
      });
    }
    on('#assistant-chip', 'click', () => go('assistants'));
    on('#attach-button', 'click', () => $('#file-input').click());
    on('#file-input', 'change', async (event) => {
      const picker = event.target;
      await addFiles(Array.from(picker.files || []));
      picker.value = '';
    });
    composer.addEventListener('input', () => {
      const chat = currentChat();
      if (!chat) return;
      if (composer.value) state.drafts[chat.id] = composer.value;
      else delete state.drafts[chat.id];
    });
    composer.addEventListener('keydown', (event) => editLastOnArrowUp(composer, event));
    on('#scroll-bottom', 'click', () => { scrollToBottom(); composer.focus(); });
    on('#chat-scroll', 'scroll', () => updateScrollBottom(), { passive: true });
    composer.addEventListener('paste', (event) => {
      const data = event.clipboardData;
      const files = data ? Array.from(data.files || []) : [];
      if (files.length) {
        event.preventDefault();
        addFiles(files);
        return;
      }
      // Its type list is empty here even for text, so text is asked for.
      if (!data || data.getData('text/plain') !== '') return;
      event.preventDefault();
      quietly(pasteClipboardImages());
    });
    bindFileDrop();
  }

  // This web view gives a pasted image to neither the paste event's files
  // nor its items, nor its data by type; the clipboard itself has it.
  async function pasteClipboardImages() {
    const generation = attachmentGeneration;
    const files = [];
    try {
      for (const item of await navigator.clipboard.read()) {
        const type = item.types.find((t) => t.startsWith('image/'));
        if (!type) continue;
        const blob = await item.getType(type);
        const ext = type === 'image/jpeg' ? 'jpg' : type.slice(6).replace(/\W.*$/, '') || 'png';
        files.push(new File([blob], PASTED_IMAGE + '.' + ext, { type }));
      }
    } catch (err) {
      log('warn', errorText(err));
    }
    if (generation !== attachmentGeneration) return;
    if (files.length) await addFiles(files);
    else showToast(PASTE_EMPTY);
  }

  function editLastOnArrowUp(composer, event) {
    if (event.key !== 'ArrowUp' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
    if (composing(event) || composer.value !== '' || state.attachments.length || state.running) return;
    const chat = currentChat();
    const index = lastEditable(chat);
    if (index < 0) return;
    event.preventDefault();
    openEdit(chat, index, true);
  }

  function bindFileDrop() {
    dropFiles($('#chat-form'), addFiles);
    // Files dropped anywhere else must never replace the page.
    for (const type of ['dragover', 'drop']) {
      window.addEventListener(type, (event) => { if (carriesFiles(event)) event.preventDefault(); });
    }
  }

  async function renameChat() {
    closePopovers();
    const chat = currentChat();
    if (!chat) return;
    const title = await ask('Đổi tên hội thoại', chat.title, 'Nhập tên hội thoại.');
    if (!title) return;
    chat.title = cutName(title, 80);
    chat.titleSet = true;
    save.chats(chat);
    renderTitle();
    renderConversations();
  }

  // The conversation menu under the title and the chat's own settings.
  function bindChatMenu() {
    on('#menu-rename', 'click', () => renameChat());
    on('#menu-pin', 'click', () => {
      const chat = currentChat();
      if (chat) {
        chat.pinned = !chat.pinned;
        save.chats(chat);
      }
      closePopovers();
      renderConversations();
    });
    on('#menu-export', 'click', () => {
      closePopovers();
      const chat = currentChat();
      if (chat) exportChat(chat);
    });
    on('#menu-delete', 'click', () => {
      closePopovers();
      if (state.activeChatId) removeChats([state.activeChatId]);
    });
    on('#menu-chat-settings', 'click', () => openChatSettings());
    on('#chat-settings-form', 'submit', (event) => {
      event.preventDefault();
      saveChatSettings();
    });
    on('#chat-settings-cancel', 'click', () => closeDialog('#chat-settings-dialog'));
    on('#title-button', 'click', () => {
      const chat = currentChat();
      $('#menu-pin-label').textContent = chat && chat.pinned ? 'Bỏ ghim' : 'Ghim';
    });
  }

  // The palette's conversation items: every stored chat with messages.
  function conversationItems() {
    return state.chats
      .filter((c) => hasMessages(c) && !c.temporary)
      .map((c) => ({ id: 'chat-' + c.id, label: c.title, group: 'Hội thoại', run: () => openChat(c.id) }));
  }

  screens.chat = {
    enter() {
      ensureChat();
      renderChat();
    },
    bind() {
      on('#new-chat', 'click', () => startChat());
      on('#temp-chat', 'click', () => startTemporary());
      bindComposer();
      bindChatMenu();
    },
    commands: [
      { id: 'new-chat', label: 'Cuộc trò chuyện mới', group: 'Trò chuyện', keys: 'Ctrl+N', moreKeys: ['Ctrl+Shift+O'], keywords: ['chat moi', 'tao moi'], run: () => startChat() },
      { id: 'temp-chat', label: 'Chat tạm', group: 'Trò chuyện', keywords: ['chat tam', 'an danh', 'temporary'], run: () => startTemporary() },
    ],
    sources: [conversationItems],
  };

  // ==== Chats page =============================================================
  // Every stored conversation, newest first, with a plain substring search
  // over titles and the shown message texts, and ticks for one bulk delete.
  // The ticks survive a search, so they can include chats it hides. The page
  // is the view "chats".

  let searchTimer = null;

  const contentText = (m) => (m && m.content != null ? String(m.content) : '');

  function matchesQuery(chat, query) {
    if (String(chat.title == null ? '' : chat.title).toLowerCase().includes(query)) return true;
    return chat.messages.some((m) => contentText(m).toLowerCase().includes(query));
  }

  function chatsPageRow(chat) {
    const row = el('div', 'chat-row');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = state.selected.has(chat.id);
    box.setAttribute('aria-label', 'Chọn "' + chat.title + '"');
    box.addEventListener('click', (event) => event.stopPropagation());
    box.addEventListener('change', () => {
      if (box.checked) state.selected.add(chat.id); else state.selected.delete(chat.id);
      renderBulk();
    });
    const main = el('div', 'chat-row-main');
    const title = el('button', 'chat-row-title', chat.title);
    title.type = 'button';
    title.title = chat.title;
    main.append(title, el('div', 'chat-row-meta', chat.messages.length + ' tin nhắn · ' + relativeTime(chat.updatedAt)));
    row.append(box, main);
    if (chat.pinned) {
      const badge = el('span', 'pin-badge');
      badge.append(icon('star'), el('span', 'sr-only', 'Đã ghim'));
      row.appendChild(badge);
    }
    // The title button and the rest of the row open the chat alike.
    row.addEventListener('click', () => openChat(chat.id));
    return row;
  }

  function renderChatsPage() {
    const query = $('#chat-search').value.trim().toLowerCase();
    const found = listedChats().filter((c) => !query || matchesQuery(c, query));
    const rows = found.slice(0, state.listLimit).map(chatsPageRow);
    if (found.length > state.listLimit) rows.push(moreButton(found.length - state.listLimit));
    if (!rows.length) rows.push(el('p', 'empty-note', query ? 'Không tìm thấy hội thoại phù hợp.' : 'Chưa có hội thoại nào.'));
    $('#chats-list').replaceChildren(...rows);
    renderBulk();
  }

  function renderBulk() {
    const count = state.selected.size;
    $('#bulk-bar').hidden = count === 0;
    $('#bulk-count').textContent = count ? 'Đã chọn ' + count : '';
  }

  function findChats() {
    go('chats');
    $('#chat-search').focus();
  }

  screens.chats = {
    enter() {
      state.selected = new Set();
      renderChatsPage();
    },
    bind() {
      on('#chats-new', 'click', () => startChat());
      on('#chat-search', 'input', () => {
        clearTimeout(searchTimer);
        searchTimer = setTimeout(() => renderChatsPage(), 180);
      });
      on('#bulk-delete', 'click', () => removeChats(Array.from(state.selected)));
      on('#bulk-clear', 'click', () => {
        state.selected = new Set();
        renderChatsPage();
      });
    },
    commands: [
      { id: 'find-chats', label: 'Tìm hội thoại', group: 'Điều hướng', keys: 'Ctrl+F', keywords: ['tim chat', 'lich su'], run: findChats },
      { id: 'chats', label: 'Hội thoại', group: 'Điều hướng', run: () => go('chats') },
    ],
  };

  // ==== Assistants ============================================================
  // Five built-in assistants that never change, and the user's own, made and
  // edited in one dialog. A chat whose assistant is gone keeps its id and is
  // answered by the first built-in. The screen is the view "assistants".

  const BUILTIN_ASSISTANTS = [
    { id: 'default', icon: '✦', name: 'Mặc định', desc: 'Trợ lý đa năng, trả lời ngắn gọn và chính xác.', prompt: '' },
    { id: 'coder', icon: '⌘', name: 'Lập trình viên', desc: 'Viết, giải thích và sửa lỗi code, nêu rõ file cần thay đổi.',
      prompt: 'Bạn là kỹ sư phần mềm giàu kinh nghiệm. Đưa code chạy được, giải thích ngắn gọn, nêu giả định và rủi ro.' },
    { id: 'writer', icon: '✎', name: 'Biên tập viên', desc: 'Viết và trau chuốt văn bản tiếng Việt tự nhiên, mạch lạc.',
      prompt: 'Bạn là biên tập viên tiếng Việt. Viết rõ ràng, tự nhiên, đúng giọng điệu người dùng yêu cầu; khi sửa bài, giải thích ngắn các thay đổi chính.' },
    { id: 'translator', icon: '文', name: 'Dịch thuật', desc: 'Dịch chính xác giữa Việt, Anh và các ngôn ngữ khác.',
      prompt: 'Bạn là dịch giả chuyên nghiệp. Dịch trung thực, giữ văn phong và thuật ngữ. Nếu không nói ngôn ngữ đích, dịch Việt ⇄ Anh. Chỉ trả về bản dịch trừ khi được hỏi thêm.' },
    { id: 'tutor', icon: '☉', name: 'Gia sư', desc: 'Giải thích từng bước, kiểm tra mức hiểu của bạn.',
      prompt: 'Bạn là gia sư kiên nhẫn. Giải thích từng bước với ví dụ gần gũi, kết thúc bằng một câu hỏi nhỏ để kiểm tra mức hiểu.' },
  ];

  function allAssistants() {
    return BUILTIN_ASSISTANTS.concat((state.customAssistants || []).filter(isObject));
  }
  function assistantOf(chat) {
    const id = chat && chat.assistantId;
    return allAssistants().find((a) => a.id === id) || BUILTIN_ASSISTANTS[0];
  }

  const isCustom = (item) => state.customAssistants.includes(item);

  function assistantCard(item) {
    const card = el('div', 'assistant-card');
    const name = item.name == null ? '' : String(item.name);
    const desc = item.desc ? String(item.desc) : firstChars(item.prompt, 90);
    const use = el('button', 'outline-button', 'Dùng trợ lý');
    use.type = 'button';
    use.setAttribute('aria-label', 'Dùng trợ lý ' + name);
    use.addEventListener('click', () => startChat(item.id));
    const actions = el('div', 'assistant-actions');
    actions.appendChild(use);
    if (isCustom(item)) {
      const edit = iconButton('pen', 'Sửa', () => openAssistantDialog(item));
      edit.setAttribute('aria-label', 'Sửa ' + name);
      const remove = iconButton('trash', 'Xóa', () => deleteAssistant(item));
      remove.setAttribute('aria-label', 'Xóa ' + name);
      actions.append(edit, remove);
    }
    card.append(el('span', 'assistant-icon', item.icon || '✦'), el('h3', null, name), el('p', null, desc), actions);
    return card;
  }

  function renderAssistants() {
    $('#assistant-grid').replaceChildren(...allAssistants().map(assistantCard));
  }

  const ASSISTANT_NAME_MAX = 40;
  const ASSISTANT_DESC_MAX = 90;

  // The dialog's line and the name's own line under its field.
  function clearAssistantErrors() {
    clearFieldErrors($('#assistant-form'), $('#assistant-error'));
    $('#assistant-name-error').textContent = '';
  }

  function openAssistantDialog(item) {
    state.editingAssistant = item || null;
    $('#assistant-dialog-title').textContent = item ? 'Sửa trợ lý' : 'Tạo trợ lý';
    $('#assistant-icon').value = item && item.icon ? item.icon : '';
    $('#assistant-name').value = item ? item.name || '' : '';
    $('#assistant-desc').value = item ? item.desc || '' : '';
    $('#assistant-prompt').value = item ? item.prompt || '' : '';
    clearAssistantErrors();
    openDialog('#assistant-dialog');
    $('#assistant-name').focus();
  }

  async function deleteAssistant(item) {
    const ok = await confirmBox('Xóa trợ lý?', '"' + item.name + '" sẽ bị xóa. Các hội thoại cũ vẫn giữ nguyên nội dung.', 'Xóa');
    if (!ok) return;
    state.customAssistants = state.customAssistants.filter((a) => a !== item);
    save.assistants();
    renderAssistants();
  }

  // Blank name or instructions: the dialog stays open, says which, and
  // nothing is saved.
  function saveAssistant(event) {
    event.preventDefault();
    const glyph = cutIcon($('#assistant-icon').value) || '✦';
    const name = cutName($('#assistant-name').value, ASSISTANT_NAME_MAX, Infinity, { units: true });
    const desc = cutName($('#assistant-desc').value, ASSISTANT_DESC_MAX, Infinity, { units: true });
    const prompt = $('#assistant-prompt').value.trim();
    const line = $('#assistant-error');
    clearAssistantErrors();
    if (!name) return fieldError($('#assistant-name'), $('#assistant-name-error'), 'Nhập tên trợ lý.');
    if (!prompt) return fieldError($('#assistant-prompt'), line, 'Nhập chỉ dẫn hệ thống.');
    if (state.editingAssistant) {
      Object.assign(state.editingAssistant, { icon: glyph, name, desc, prompt });
    } else {
      state.customAssistants.push({ id: uid('asst'), icon: glyph, name, desc, prompt });
    }
    save.assistants();
    closeDialog('#assistant-dialog');
    renderAssistants();
  }

  screens.assistants = {
    enter() {
      renderAssistants();
    },
    bind() {
      on('#assistant-new', 'click', () => openAssistantDialog(null));
      on('#assistant-cancel', 'click', () => closeDialog('#assistant-dialog'));
      on('#assistant-form', 'submit', (event) => saveAssistant(event));
      holdToLimit('#assistant-name', ASSISTANT_NAME_MAX, { units: true });
      holdToLimit('#assistant-desc', ASSISTANT_DESC_MAX, { units: true });
      // The icon is up to two visible characters, however many code units
      // each takes (a flag, a skin tone, a family): more is refused as a
      // length limit would, never half of one. Left alone while an input
      // method composes.
      on('#assistant-icon', 'input', (event) => {
        const input = event.target;
        if (event.isComposing) return;
        const kept = cutIcon(input.value);
        if (input.value !== kept) input.value = kept;
      });
    },
    commands: [
      { id: 'assistants', label: 'Trợ lý', group: 'Điều hướng', run: () => go('assistants') },
    ],
  };

  // ==== Coding sessions =======================================================
  // A second, simpler workspace: each session is one running log of requests
  // and answers in a monospaced pane, with a status card per request beside
  // it. The model gets a fixed persona, the session's completed exchanges and
  // the new request; no tools, attachments or project. It shares the one
  // running answer (state.running, cancelled, requestId) with the chat. The
  // screen is the view "code".

  const NEW_PROJECT = 'Dự án mới';
  const CODE_SYSTEM = 'Bạn là trợ lý lập trình của Orvix. Trả lời rõ ràng, đưa code có thể áp dụng và nêu file cần sửa. Bạn không chạy được lệnh và không đọc được file trong dự án; không giả vờ đã làm vậy.';
  const CODE_HEAD = '// Orvix Code';

  function newCodeObject() {
    return { id: uid('code'), title: NEW_PROJECT, output: '', history: [], updatedAt: Date.now() };
  }
  function currentCode() {
    return state.codeSessions.find((s) => s.id === state.activeCodeId);
  }
  function ensureCode() {
    if (!state.codeSessions.length) {
      state.codeSessions.unshift(newCodeObject());
      save.code();
    }
    if (!state.codeSessions.some((s) => s.id === state.activeCodeId)) state.activeCodeId = state.codeSessions[0].id;
  }
  const codeShown = (session) => state.view === 'code' && state.activeCodeId === session.id;

  // The output pane. A growing answer is appended to what is shown, so a
  // long log is not laid out again from its start on every frame.
  function showCodeOutput(session) {
    const pane = $('#code-output');
    const text = session.output || '';
    pane.classList.toggle('placeholder', !text);
    if (!text) {
      pane.textContent = CODE_HEAD + '\n\nMô tả việc cần làm để bắt đầu.';
      pane._text = null;
      return;
    }
    const shown = pane._text;
    if (shown && pane.firstChild && text.startsWith(shown)) {
      if (text !== shown) pane.firstChild.appendData(text.slice(shown.length));
    } else {
      pane.textContent = text;
    }
    pane._text = text;
  }

  function renderCodeSend() {
    const button = $('#code-send');
    const mode = state.running ? 'stop' : 'send';
    if (button.dataset.mode === mode) return;
    button.dataset.mode = mode;
    button.replaceChildren(icon(state.running ? 'stop' : 'up'));
    button.title = state.running ? 'Dừng' : 'Gửi (Enter)';
    button.setAttribute('aria-label', state.running ? 'Dừng' : 'Gửi');
  }

  function codeRow(session) {
    const row = el('div', 'conversation-item');
    if (session.id === state.activeCodeId) row.classList.add('active');
    const open = el('button', 'conversation-open', session.title);
    open.type = 'button';
    open.title = session.title;
    if (session.id === state.activeCodeId) open.setAttribute('aria-current', 'true');
    open.addEventListener('click', () => {
      state.activeCodeId = session.id;
      renderCode();
    });
    const actions = el('div', 'conversation-actions');
    const remove = iconButton('trash', 'Xóa', () => removeCodeSession(session));
    remove.setAttribute('aria-label', 'Xóa ' + session.title);
    actions.appendChild(remove);
    row.append(open, actions);
    return row;
  }

  function renderCode() {
    renderGenerationControls();
    ensureCode();
    const session = currentCode();
    $('#code-sessions').replaceChildren(...state.codeSessions.slice().sort(byNewest).map(codeRow));
    $('#code-title').textContent = session.title;
    showCodeOutput(session);
    renderCodeSend();
  }

  // One status card per request, newest first; never stored.
  function codeCard(request) {
    const card = el('div', 'event-card');
    const title = el('strong', null, 'Đang soạn câu trả lời');
    const line = el('small', null, firstChars(request, 80));
    const body = el('div');
    body.append(title, line);
    card.append(el('span', 'event-icon', '✦'), body);
    const events = $('#code-events');
    events.prepend(card);
    events.hidden = false;
    return {
      title(text) { title.textContent = text; },
      fail(text) {
        title.textContent = 'Thất bại';
        line.textContent = text;
      },
    };
  }

  async function removeCodeSession(session) {
    const ok = await confirmBox('Xóa phiên code?', '"' + session.title + '" sẽ bị xóa vĩnh viễn.', 'Xóa');
    if (!ok) return;
    state.codeSessions = state.codeSessions.filter((s) => s !== session);
    save.code();
    renderCode();
  }

  // The output pane of the asking session, repainted at most once per
  // animation frame and only while that session is shown.
  function codePainter(session) {
    const frames = oncePerFrame(() => {
      if (!codeShown(session)) return;
      showCodeOutput(session);
      const pane = $('#code-output');
      pane.scrollTop = pane.scrollHeight;
    });
    return { schedule: frames.schedule, end: frames.cancel };
  }

  async function sendCode() {
    if (state.running) {
      stopStreaming();
      return;
    }
    const input = $('#code-input');
    const request = input.value.trim();
    if (!request) return;
    ensureCode();
    const session = currentCode();
    input.value = '';
    autosize(input);
    const base = (session.output || CODE_HEAD) + '\n\n> ' + request + '\n\n';
    session.output = base;
    session.updatedAt = Date.now();
    save.code(session);
    beginCodeRun();
    const card = codeCard(request);
    try {
      card.title(await codeAnswer(session, request, base));
    } catch (err) {
      const message = chatRules.redact(errorText(err), keysOf());
      card.fail(message);
      session.output += '\n\n[Lỗi] ' + message;
    } finally {
      endCodeRun(session);
    }
  }

  // The code view's answer holds the one running answer, with no chat.
  function beginCodeRun() {
    stopReading();
    state.running = true;
    state.runningChatId = null;
    state.cancelled = false;
    closePopovers();
    updateSendState();
  }

  function endCodeRun(session) {
    state.requestId = null;
    state.running = false;
    session.updatedAt = Date.now();
    save.code(session);
    updateSendState();
    if (state.view === 'code') renderCode();
    quietly(refreshAccount());
  }

  // Streams one answer into the session's log after `base`; returns what
  // its card says about how it ended.
  async function codeAnswer(session, request, base) {
    const ref = await resolveModel();
    if (state.cancelled) return 'Đã dừng';
    if (!parseRef(ref)) throw new Error(NO_MODEL);
    renderCode();
    const result = await streamPainted({
      ref,
      history: session.history.concat([{ role: 'user', content: request }]),
      system: composeSystem(CODE_SYSTEM),
      tools: [],
    }, codePainter(session), { onText: (text) => { session.output = base + text; } });
    const text = result.text || '';
    session.output = base + text;
    if (result.aborted) return 'Đã dừng';
    if (!text) throw new Error('Máy chủ không trả về nội dung.');
    session.history.push({ role: 'user', content: request },
      { role: 'assistant', content: text, model: ref, thinkingBlocks: Array.isArray(result.thinkingBlocks) ? result.thinkingBlocks : [] });
    if (result.truncated === 'length') {
      session.output += '\n\n[Câu trả lời bị cắt vì chạm giới hạn độ dài. Hãy yêu cầu "tiếp tục".]';
      return 'Bị cắt: chạm giới hạn độ dài';
    }
    if (result.truncated === 'cut') {
      session.output += '\n\n[Kết nối kết thúc giữa chừng, câu trả lời có thể chưa đủ.]';
      return 'Kết nối kết thúc giữa chừng';
    }
    return 'Hoàn tất';
  }

  screens.code = {
    enter() {
      ensureCode();
      renderCode();
    },
    bind() {
      on('#code-form', 'submit', (event) => { event.preventDefault(); sendCode(); });
      submitOnEnter('#code-input', sendCode);
      on('#new-code', 'click', () => {
        const session = newCodeObject();
        state.codeSessions.unshift(session);
        state.activeCodeId = session.id;
        save.code();
        renderCode();
      });
    },
    commands: [
      { id: 'code', label: 'Code', group: 'Điều hướng', run: () => go('code') },
    ],
  };

  // ==== Projects ==============================================================
  // The projects pages, the title chip and the move dialog are the module
  // OrvixLib.projectsUI; it gets the shared functions once, when the
  // controls are bound. The views "projects" and "project".

  function renderProjectChip() {
    projectsUI.renderChip();
  }

  screens.projects = {
    enter() {
      projectsUI.renderList();
    },
    bind() {
      projectsUI.init({
        state, save, el, iconButton, uid, showToast, confirmBox, ask, openDialog, relativeTime,
        go, startChat, currentChat, renderTitle, closePopovers,
        // A project's chat rows open their chat as every chat list does.
        openChat,
        // Its form says a refused name as every form does.
        fieldError, clearFieldErrors,
        // Its lists, its errors and its drop zone as the chat's.
        byNewest, hasMessages, errorText, dropFiles,
      });
      holdToLimit('#project-name', projectRules.NAME_MAX, { units: true });
    },
    commands: [],
  };

  screens.project = {
    enter() {
      projectsUI.renderDetail();
    },
    bind() {},
    commands: [],
  };

  // ==== Model comparison ======================================================
  // One prompt to two to four models side by side, from the conversation
  // menu. Each model streams under its own "cmp" request id beside the one
  // running answer, never touching its flags, and is stopped only by the
  // panel. Nothing is stored. Not a view of its own.

  // The sender each column's runner calls: the chat's own stream driver with
  // the general system prompt and no tools.
  function compareStream(model, prompt, { signal, onDelta } = {}) {
    const target = parseRef(model.id);
    if (!target) return Promise.reject(new Error('Model này không còn tồn tại. Hãy chọn lại.'));
    const requestId = uid('cmp');
    const onAbort = () => bridge().abort(requestId);
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    return chatRules.stream({
      transport: bridge().stream,
      requestId,
      provider: target.provider,
      model: target.id,
      protocol: providerRules.protocolFor(target.provider, target.id),
      ref: model.id,
      history: [{ role: 'user', content: prompt }],
      system: composeSystem(),
      tools: [],
      settings: state.settings,
      onText: onDelta,
    }).catch((err) => {
      // Any provider's key, not only this one's, stays out of the column.
      throw new Error(chatRules.redact(errorText(err), keysOf()));
    }).finally(() => {
      if (signal) signal.removeEventListener('abort', onAbort);
    });
  }

  function openCompare() {
    compareUI.open({
      models: allModels(),
      currentRef: state.settings.model,
      stream: compareStream,
      returnFocus: $('#title-button'),
    });
  }

  screens.compare = {
    bind() {
      on('#menu-compare', 'click', () => {
        closePopovers();
        openCompare();
      });
    },
    commands: [],
  };

  // ==== Read-aloud ============================================================
  // The module OrvixLib.speech reads answers aloud, one reading at a time for
  // the whole application. The button under an answer shows whether its
  // reading goes on. Not a view of its own.

  function setSpeaking(button, on) {
    const label = on ? 'Dừng đọc' : 'Đọc to';
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    button.title = label;
    button.setAttribute('aria-label', label);
    button.classList.toggle('on', on);
  }

  // The read-aloud button of an answer; null while no voice is listed. A
  // button drawn again shows not pressed, whatever is being read.
  function speakButton(message, chat) {
    if (!speech.available()) return null;
    const button = iconButton('volume', 'Đọc to', () => {
      if (button.getAttribute('aria-pressed') === 'true') {
        speech.stop();
        return;
      }
      speech.speak(message.content, chat.id, () => setSpeaking(button, false));
      setSpeaking(button, true);
      announce('Đang đọc');
    });
    setSpeaking(button, false);
    return button;
  }

  function stopReading() {
    speech.stop();
  }

  // A reading of another chat stops when this one is shown.
  function stopReadingElsewhere(chat) {
    if (speech.activeChatId() && speech.activeChatId() !== chat.id) speech.stop();
  }

  screens.readAloud = {
    bind() {},
    commands: [],
  };

  // ==== Tool approval and execution ===========================================
  // The tools offered to the model for one answer, and each of its calls in
  // turn: the user approves what needs approving, the call runs (a built-in,
  // the file tool or an MCP server's tool) and its outcome is written into
  // the call record that the chat stores and the next model request reports
  // back; its card in the message view. Not a view of its own.

  // Providers slow down or refuse on very long tool lists.
  const MAX_OFFERED_TOOLS = 128;
  const TOOL_RESULT_MAX = 8000;
  const TOOL_ERROR_MAX = 500;
  const STATUS_LABEL = {
    pending: 'Chờ cho phép',
    running: 'Đang chạy',
    done: 'Hoàn tất',
    error: 'Lỗi',
    denied: 'Đã từ chối',
  };
  const TOOL_TEXT = {
    badArgs: 'Model gửi tham số công cụ không hợp lệ (thường do câu trả lời bị cắt vì hết giới hạn token). Công cụ không được chạy.',
    unknown: 'Công cụ này không tồn tại hoặc đã bị ngắt kết nối.',
    denied: 'Người dùng đã từ chối thực hiện.',
    stopped: 'Đã dừng chờ. Thao tác trên máy chủ có thể vẫn tiếp tục; dừng chờ không hoàn tác thay đổi.',
    waiting: 'Một công cụ đang chờ bạn cho phép.',
  };
  // Built-ins that change what the model keeps ask first, unless the user
  // chose "always" for them once.
  const ASKING_BUILTINS = { memory_save: 'memoryAutoSave', skill_save: 'skillAutoSave' };
  const STOPPED = {};

  // Servers approved with "always" during an answer. Storing the choice
  // restarts the server's session, so it is sent when the answer has ended;
  // until the manager reports the server approved, the page counts it so.
  // A refused save ends that: the server asks again, as its card shows.
  const approvedServers = new Set();
  // The head of each drawn card, so that a redraw can give the focus back.
  const toolHeads = new WeakMap();

  // The first n UTF-16 code units, one fewer when the cut would leave half
  // of a surrogate pair: a lone surrogate is not valid text for a provider.
  function firstUnits(text, n) {
    const s = String(text);
    if (s.length <= n) return s;
    const end = s.charCodeAt(n - 1) >= 0xd800 && s.charCodeAt(n - 1) <= 0xdbff ? n - 1 : n;
    return s.slice(0, end);
  }
  function toolError(err) {
    return firstUnits(stripInvokePrefix(errorText(err)), TOOL_ERROR_MAX);
  }

  // MCP tools of ready servers in list order, each knowing its server.
  function availableTools() {
    const out = [];
    for (const server of state.mcpServers) {
      if (server.status !== 'ready' || !Array.isArray(server.tools)) continue;
      for (const info of server.tools) {
        if (!info || typeof info !== 'object') continue;
        out.push(Object.assign({}, info, { serverId: server.id, serverName: server.name }));
        if (out.length === MAX_OFFERED_TOOLS) return out;
      }
    }
    return out;
  }

  function autoApproved(serverId) {
    if (approvedServers.has(serverId)) return true;
    const view = state.mcpServers.find((s) => s.id === serverId);
    return !!view && view.autoApprove === true;
  }
  function storeApprovals() {
    for (const id of approvedServers) {
      const view = state.mcpServers.find((s) => s.id === id);
      // A server removed meanwhile stays removed.
      if (!view) approvedServers.delete(id);
      else if (view.autoApprove !== true) {
        sendServer(view, { autoApprove: true }).catch((err) => {
          approvedServers.delete(id);
          showToast('Không lưu được "Luôn cho phép" cho ' + textOf(view.name) + ', nên lần sau app vẫn hỏi: ' + toolError(err));
        });
      }
    }
  }

  function focusChat(chat) {
    if (activeHere(chat)) {
      renderChat();
      return;
    }
    activateChat(chat.id);
    go('chat');
  }

  function askApproval(call, chat) {
    return new Promise((resolve) => {
      state.approval = {
        call,
        resolve(decision) {
          if (state.approval && state.approval.call === call) state.approval = null;
          resolve(decision);
        },
      };
      if (activeHere(chat)) announce(TOOL_TEXT.waiting);
      else showToast(TOOL_TEXT.waiting);
      focusChat(chat);
    });
  }

  // Settles with the promise's outcome, or with STOPPED when the signal
  // fires first; a later outcome is dropped.
  function untilStopped(start, signal) {
    if (signal && signal.aborted) return Promise.resolve(STOPPED);
    return new Promise((resolve, reject) => {
      const onAbort = () => resolve(STOPPED);
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      const done = () => { if (signal) signal.removeEventListener('abort', onAbort); };
      start().then((value) => { done(); resolve(value); }, (err) => { done(); reject(err); });
    });
  }

  // Redraws the answered chat when it is on screen; a card whose button
  // held the focus gives it to the card's head.
  function repaint(call, chat) {
    if (!activeHere(chat)) return;
    const old = toolHeads.get(call);
    const held = !!old && !!old.parentNode && old.parentNode.contains(document.activeElement);
    renderChat();
    const head = toolHeads.get(call);
    if (held && head && head !== old) head.focus({ preventScroll: true });
  }
  function deny(call, chat) {
    call.status = 'denied';
    call.result = TOOL_TEXT.denied;
    repaint(call, chat);
  }

  async function runBuiltin(call, tool, chat) {
    const flag = Object.prototype.hasOwnProperty.call(ASKING_BUILTINS, tool.name) ? ASKING_BUILTINS[tool.name] : null;
    if (flag && state.settings[flag] !== true) {
      call.status = 'pending';
      const decision = await askApproval(call, chat);
      if (decision === 'deny') return deny(call, chat);
      if (decision === 'always') {
        state.settings[flag] = true;
        save.settings();
      }
    }
    call.status = 'running';
    repaint(call, chat);
    if (typeof tool.run === 'function') {
      Object.assign(call, await webTools.execute(tool, call.args));
      return;
    }
    const file = await bridge().files.create(call.args);
    call.file = file;
    call.status = 'done';
    call.result = 'Đã tạo tệp "' + file.name + '" (' + fileSize(file.size) + '). Người dùng thấy nút tải xuống ngay trong khung chat.';
  }

  async function runMcpTool(call, tool, chat, signal) {
    if (!autoApproved(tool.serverId)) {
      call.status = 'pending';
      const decision = await askApproval(call, chat);
      if (decision === 'deny') return deny(call, chat);
      if (decision === 'always') approvedServers.add(tool.serverId);
    }
    call.status = 'running';
    repaint(call, chat);
    const request = { serverId: tool.serverId, name: tool.name, args: call.args };
    const reply = await untilStopped(() => bridge().mcp.call(request), signal);
    if (reply === STOPPED) {
      call.status = 'error';
      call.result = TOOL_TEXT.stopped;
      call.open = true;
      return;
    }
    call.status = reply && reply.isError === true ? 'error' : 'done';
    call.result = firstUnits(reply && typeof reply.text === 'string' ? reply.text : '', TOOL_RESULT_MAX);
  }

  // Never rejects: every failure ends in the call record for the model.
  async function runToolCall(call, tools, chat, signal) {
    const tool = (Array.isArray(tools) ? tools : []).find((t) => t && t.key === call.key) || null;
    if (call.badArgs || !tool) {
      call.name = tool ? tool.name : call.key;
      call.serverName = tool ? tool.serverName : '?';
      call.status = 'error';
      call.result = call.badArgs ? TOOL_TEXT.badArgs : TOOL_TEXT.unknown;
      return;
    }
    call.name = tool.name;
    if (tool.serverId !== undefined) call.serverId = tool.serverId;
    call.serverName = tool.serverName;
    try {
      if (tool.builtin) await runBuiltin(call, tool, chat);
      else await runMcpTool(call, tool, chat, signal);
    } catch (err) {
      call.status = 'error';
      call.result = toolError(err);
    }
  }

  function toolCard(call) {
    const awaiting = !!state.approval && state.approval.call === call;
    const card = el('div', 'tool-call' + (call.status === 'error' || call.status === 'denied' ? ' error' : ''));
    if (call.file) card.appendChild(fileCard(call.file));
    const head = el('button', 'tool-call-head');
    head.type = 'button';
    head.setAttribute('aria-expanded', awaiting || call.open ? 'true' : 'false');
    const spin = call.status === 'running';
    const mark = icon(spin ? 'refresh' : 'wrench');
    if (spin) mark.classList.add('spin');
    const label = el('span', 'tool-call-label');
    label.appendChild(el('code', null, (call.serverName || '…') + ' · ' + (call.name || call.key)));
    head.append(mark, label, el('small', 'tool-call-status', STATUS_LABEL[call.status] || ''));
    head.addEventListener('click', () => {
      call.open = !call.open;
      const scroller = $('#chat-scroll');
      const top = scroller.scrollTop;
      renderChat();
      scroller.scrollTop = top;
      const again = toolHeads.get(call);
      if (again) again.focus({ preventScroll: true });
    });
    toolHeads.set(call, head);
    card.appendChild(head);
    if (awaiting || call.open) {
      const body = el('div', 'tool-call-body');
      body.append(el('strong', null, 'Đầu vào'), el('pre', null, JSON.stringify(call.args || {}, null, 2)));
      if (call.result) body.append(el('strong', null, 'Kết quả'), el('pre', null, call.result));
      card.appendChild(body);
    }
    if (call.notice) card.appendChild(el('p', 'tool-notice', call.notice));
    if (awaiting) {
      const row = el('div', 'tool-approve');
      const choice = (text, decision, className) => {
        const button = el('button', className, text);
        button.type = 'button';
        button.addEventListener('click', () => {
          if (state.approval && state.approval.call === call) state.approval.resolve(decision);
        });
        return button;
      };
      row.append(choice('Cho phép', 'once', 'allow'), choice('Luôn cho phép ' + call.serverName, 'always'),
        choice('Từ chối', 'deny'));
      card.appendChild(row);
    }
    return card;
  }

  // Tools offered to the model for one answer, fixed while it runs: the file
  // tool, the built-in tools and the MCP servers' tools, each under a key of
  // its own.
  function offeredTools(chat) {
    const tools = [FILE_TOOL]; // the file tool: "Artifacts pane and file cards"
    if (webTools) tools.push(...webTools.tools(webToolsDeps(chat)));
    if (state.settings.toolsOn !== false) tools.push(...availableTools());
    return chatRules.uniqueToolKeys(tools);
  }


  screens.approval = {
    bind() {},
    commands: [],
  };

  // ==== MCP servers page ("Kết nối") ==========================================
  // Server cards, the server and import dialogs, the quick-install
  // catalogue, the composer's tools chip and the sidebar count. The page is
  // the view "tools". It keeps no server data of its own: it draws the view
  // list the native manager last announced and sends every change back
  // through the bridge; the next "mcp:changed" event redraws it.

  const SERVER_STATUS = {
    ready: 'Đã kết nối',
    connecting: 'Đang kết nối…',
    authorizing: 'Chờ bạn đăng nhập trên trình duyệt…',
    error: 'Lỗi',
    disabled: 'Đã tắt',
  };
  const IMPORT_NOTE = 'Các máy chủ sau sẽ được thêm, và máy chủ dạng lệnh sẽ chạy trực tiếp trên máy bạn. Chỉ nhập từ nguồn bạn tin tưởng.';
  // The manager takes a `Server` record. A view also holds the live tool
  // list, whose schemas may nest deeper than a record may.
  const SERVER_FIELDS = ['id', 'name', 'transport', 'enabled', 'autoApprove', 'command', 'args', 'env', 'url', 'headers'];
  // Errors about one field stand under it; the rest on the dialog's line.
  const SERVER_FIELD_ERRORS = [
    ['#server-name', (text) => text === 'Thiếu tên máy chủ.'],
    ['#server-url', (text) => text.startsWith('URL phải dùng https://')],
  ];
  // The most characters of a server's name, as the manager counts them.
  const SERVER_NAME_MAX = 60;
  // The notice shown while a saved server connects.
  const CONNECTING = 'Đang kết nối máy chủ…';

  // The server whose connecting notice is shown.
  let connectingId = null;
  // One submission at a time: a second press while the first is answered
  // would add the server twice.
  const submitting = new Set();

  const textOf = (v) => (typeof v === 'string' ? v : '');
  const readyServers = () => state.mcpServers.filter((s) => s.status === 'ready');
  const toolsOf = (view) => (Array.isArray(view.tools) ? view.tools.filter(isObject) : []);

  function serverSummary(server) {
    if (server.transport === 'http') return textOf(server.url);
    return [textOf(server.command)].concat(Array.isArray(server.args) ? server.args.map(String) : []).join(' ');
  }

  function lines(text) {
    return String(text).split('\n').map((l) => l.trim()).filter(Boolean);
  }
  // "KEY=value" or "Name: value" lines into a map; the value may hold the
  // separator again. Own properties, so a key such as "__proto__" stays an
  // ordinary entry.
  function pairs(text, separator) {
    const out = {};
    for (const line of lines(text)) {
      const at = line.indexOf(separator);
      const key = at > 0 ? line.slice(0, at).trim() : line;
      const value = at > 0 ? line.slice(at + separator.length).trim() : '';
      Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
    }
    return out;
  }

  function renderToolsChip() {
    const ready = readyServers();
    const count = ready.reduce((n, s) => n + toolsOf(s).length, 0);
    const on = state.settings.toolsOn !== false;
    const chip = $('#tools-chip');
    chip.hidden = count === 0;
    chip.classList.toggle('on', on);
    chip.setAttribute('aria-pressed', on ? 'true' : 'false');
    $('#tools-chip-label').textContent = count ? count + ' công cụ' + (on ? '' : ' · tắt') : '';
    const pill = $('#tools-count');
    pill.hidden = ready.length === 0;
    pill.textContent = ready.length ? String(ready.length) : '';
  }

  function switchButton(on, name, focusKey, onPress) {
    const button = el('button', 'switch');
    button.type = 'button';
    button.setAttribute('role', 'switch');
    button.setAttribute('aria-label', name);
    button.dataset.focus = focusKey;
    setSwitch(button, on);
    button.addEventListener('click', onPress);
    return button;
  }
  function cardButton(name, title, label, focusKey, onPress) {
    const button = iconButton(name, title, onPress);
    button.setAttribute('aria-label', label);
    button.dataset.focus = focusKey;
    return button;
  }

  function serverCard(view) {
    const name = textOf(view.name);
    const card = el('div', 'mcp-card');
    const head = el('div', 'mcp-head');
    const dot = el('span', 'status-dot');
    const tone = { ready: 'online', error: 'error', connecting: 'connecting', authorizing: 'connecting' }[view.status];
    if (tone) dot.classList.add(tone);
    const title = el('div', 'mcp-title');
    const detail = view.status === 'error'
      ? el('small', 'err', textOf(view.error))
      : el('small', null, (SERVER_STATUS[view.status] || '') + (view.status === 'ready' ? ' · ' + toolsOf(view).length + ' công cụ' : '')
        + ' · ' + serverSummary(view));
    title.append(el('strong', null, name), detail);
    head.append(dot, title);
    if (view.authorized === true) {
      head.appendChild(cardButton('logout', 'Đăng xuất khỏi dịch vụ', 'Đăng xuất khỏi dịch vụ ' + name, 'out:' + view.id,
        () => mcpQuietly((m) => m.signOut(view.id))));
    }
    head.append(
      cardButton('refresh', 'Kết nối lại', 'Kết nối lại ' + name, 'again:' + view.id, () => mcpQuietly((m) => m.reconnect(view.id))),
      cardButton('pen', 'Sửa', 'Sửa ' + name, 'edit:' + view.id, () => openServerDialog(view)),
      cardButton('trash', 'Xóa', 'Xóa ' + name, 'del:' + view.id, async () => {
        const yes = await confirmBox('Xóa máy chủ?', '"' + name + '" sẽ bị ngắt kết nối và xóa khỏi danh sách.', 'Xóa');
        if (yes) mcpQuietly((m) => m.remove(view.id));
      }));
    const enable = switchButton(view.enabled === true, 'Bật máy chủ ' + name, 'on:' + view.id,
      () => sendChange(() => sendServer(view, { enabled: view.enabled !== true })));
    enable.title = view.enabled === true ? 'Tắt' : 'Bật';
    head.appendChild(enable);
    card.appendChild(head);
    if (view.status === 'ready' || view.enabled === true) {
      const body = el('div', 'mcp-body');
      const option = el('div', 'mcp-opt');
      option.append(el('span', null, 'Tự cho phép công cụ của máy chủ này (không hỏi mỗi lần)'),
        switchButton(view.autoApprove === true, 'Tự cho phép công cụ của ' + name, 'auto:' + view.id,
          () => sendChange(() => sendServer(view, { autoApprove: view.autoApprove !== true }))));
      body.appendChild(option);
      const tools = toolsOf(view);
      if (tools.length) {
        const list = el('ul', 'mcp-tools');
        list.setAttribute('aria-label', 'Công cụ của ' + name);
        for (const tool of tools) {
          const row = el('li', 'mcp-tool');
          row.append(el('code', null, textOf(tool.name)), el('p', null, textOf(tool.description)));
          list.appendChild(row);
        }
        body.appendChild(list);
      }
      card.appendChild(body);
    }
    return card;
  }

  // Redraws keep the keyboard focus on the control that held it.
  function renderTools() {
    const active = document.activeElement;
    const focusKey = active && active.dataset && active.closest('#tools-view') ? active.dataset.focus : '';
    const list = $('#mcp-servers');
    list.replaceChildren(...(state.mcpServers.length ? state.mcpServers.map(serverCard)
      : [el('p', 'empty-note', 'Chưa có máy chủ nào. Thêm máy chủ hoặc chọn một mục trong phần Cài nhanh.')]));
    renderCatalog();
    if (focusKey) {
      const again = $$('#tools-view [data-focus]').find((n) => n.dataset.focus === focusKey);
      if (again) again.focus();
    }
  }

  function renderCatalog() {
    const catalog = mcpCatalog;
    const box = $('#mcp-catalog');
    if (!catalog) return;
    box.replaceChildren(...catalog.grouped().map(({ group, items }) => {
      const section = el('section', 'mcp-group');
      section.dataset.items = String(items.length);
      const heading = el('h4', 'mcp-group-title', group);
      heading.id = 'mcp-group-' + catalog.GROUPS.indexOf(group);
      section.setAttribute('aria-labelledby', heading.id);
      const grid = el('div', 'assistant-grid');
      grid.append(...items.map(catalogCard));
      section.append(heading, grid);
      return section;
    }));
  }

  function catalogCard(item) {
    const card = el('div', 'assistant-card catalog-card');
    const badge = el('span', 'assistant-icon');
    badge.appendChild(icon('plug'));
    const perms = el('div', 'catalog-perms');
    const list = el('ul');
    for (const line of item.permissions) list.appendChild(el('li', null, line));
    perms.append(el('strong', null, 'Quyền cần có'), list);
    const added = state.mcpServers.some((s) => s.name === item.name);
    const button = el('button', 'outline-button', added ? 'Đã thêm' : item.edit ? 'Chọn thư mục…' : 'Cài');
    button.type = 'button';
    button.disabled = added;
    button.dataset.focus = 'catalog:' + item.id;
    button.setAttribute('aria-label', button.textContent + ' ' + item.name);
    button.addEventListener('click', () => {
      if (item.edit) {
        openServerDialog({ name: item.name, transport: 'stdio', command: item.command, args: item.args.slice() }, true);
        return;
      }
      // One press, one install: the card is drawn again from the next
      // event; a refused install can be tried again at once.
      button.disabled = true;
      sendChange(() => bridge().mcp.upsert({ name: item.name, transport: 'stdio', command: 'npx', args: item.args.slice() }), () => {
        button.disabled = false;
        if (button.isConnected && (!document.activeElement || document.activeElement === document.body)) button.focus();
      }, (text) => 'Không cài được «' + item.name + '»: ' + text);
    });
    card.append(badge, el('strong', null, item.name), el('p', null, item.desc), perms, button);
    return card;
  }

  function onMcpChange(servers) {
    state.mcpServers = Array.isArray(servers) ? servers.filter(isObject) : [];
    // An "always" choice is settled once the manager reports it, or once
    // the server is gone.
    for (const id of approvedServers) {
      const view = state.mcpServers.find((s) => s.id === id);
      if (!view || view.autoApprove === true) approvedServers.delete(id);
    }
    settleConnecting();
    renderToolsChip();
    if (state.view === 'tools') renderTools();
  }

  function sendServer(view, changes) {
    const record = {};
    for (const key of SERVER_FIELDS) if (view[key] !== undefined) record[key] = view[key];
    return Promise.resolve().then(() => bridge().mcp.upsert(Object.assign(record, changes)));
  }

  // A change the manager refused: the control keeps the state the manager
  // last announced, and the refusal is said (through `say`, which may name
  // what was refused).
  function sendChange(send, onRefused, say = (text) => text) {
    Promise.resolve().then(send).catch((err) => {
      if (onRefused) onRefused();
      showToast(say(toolError(err)));
    });
  }

  // Requests from the cards report nothing: the card keeps the last state
  // the manager announced.
  function mcpQuietly(send) {
    try {
      quietly(send(bridge().mcp));
    } catch (err) {
      log('warn', errorText(err));
    }
  }

  // "Đang kết nối máy chủ…" stays only while the saved server connects.
  function showConnecting(id) {
    const view = state.mcpServers.find((s) => s.id === id);
    connectingId = null;
    if (view && view.status !== 'connecting') return;
    showToast(CONNECTING);
    connectingId = id;
  }

  function settleConnecting() {
    if (connectingId === null) return;
    const view = state.mcpServers.find((s) => s.id === connectingId);
    if (view && view.status === 'connecting') return;
    connectingId = null;
    const toast = $('#toast');
    if (toast.textContent === CONNECTING) toast.classList.remove('show');
  }

  // The server dialog: a new server (nothing given), an existing view, or a
  // catalogue entry to complete (`fresh` set).
  function openServerDialog(view, fresh = false) {
    const record = isObject(view) ? view : {};
    state.editingServer = isObject(view) && !fresh ? view : null;
    const entries = (map) => (isObject(map) ? Object.entries(map) : []);
    $('#server-dialog-title').textContent = state.editingServer ? 'Sửa máy chủ' : 'Thêm máy chủ';
    $('#server-name').value = textOf(record.name);
    $('#server-command').value = textOf(record.command);
    $('#server-args').value = (Array.isArray(record.args) ? record.args : []).join('\n');
    $('#server-env').value = entries(record.env).map(([k, v]) => k + '=' + v).join('\n');
    $('#server-url').value = textOf(record.url);
    $('#server-headers').value = entries(record.headers).map(([k, v]) => k + ': ' + v).join('\n');
    clearServerErrors();
    setTransport(record.transport === 'http' ? 'http' : 'stdio');
    openDialog('#server-dialog');
    $('#server-name').focus();
  }

  function setTransport(kind) {
    mark('#server-transport', 'transport', kind);
    for (const button of $$('#server-transport button')) {
      button.setAttribute('aria-pressed', button.dataset.transport === kind ? 'true' : 'false');
    }
    $('#server-stdio').hidden = kind !== 'stdio';
    $('#server-http').hidden = kind !== 'http';
  }

  // The record sent to the manager: the edited view's id and flags (none for
  // a new server, which gets the manager's defaults) and only the fields of
  // the chosen kind.
  function dialogRecord() {
    const out = {};
    const view = state.editingServer;
    if (view) {
      out.id = view.id;
      out.enabled = view.enabled;
      out.autoApprove = view.autoApprove;
    }
    // Cut here at a whole character: the manager's own cut counts code points.
    out.name = cutName($('#server-name').value, SERVER_NAME_MAX);
    if (!$('#server-http').hidden) {
      out.transport = 'http';
      out.url = $('#server-url').value.trim();
      out.headers = pairs($('#server-headers').value, ':');
    } else {
      out.transport = 'stdio';
      out.command = $('#server-command').value;
      out.args = lines($('#server-args').value);
      out.env = pairs($('#server-env').value, '=');
    }
    return out;
  }

  async function once(form, work) {
    if (submitting.has(form)) return;
    submitting.add(form);
    try {
      await work();
    } finally {
      submitting.delete(form);
    }
  }

  function clearServerErrors() {
    clearFieldErrors($('#server-form'), $('#server-error'));
    for (const [field] of SERVER_FIELD_ERRORS) $(field + '-error').textContent = '';
  }
  function serverFieldError(field, text) {
    fieldError($(field), $(field + '-error'), text);
  }

  // A blank name or URL is the manager's refusal too; said here, it points
  // at the field.
  async function saveServer(event) {
    event.preventDefault();
    clearServerErrors();
    if (!$('#server-name').value.trim()) return serverFieldError('#server-name', 'Thiếu tên máy chủ.');
    if (!$('#server-http').hidden && !$('#server-url').value.trim()) return serverFieldError('#server-url', 'Nhập URL.');
    const editing = state.editingServer;
    const known = new Set(state.mcpServers.map((s) => s.id));
    await once('server', async () => {
      let reply;
      try {
        reply = await bridge().mcp.upsert(dialogRecord());
      } catch (err) {
        const text = stripInvokePrefix(errorText(err));
        const field = SERVER_FIELD_ERRORS.find(([, about]) => about(text));
        if (field) serverFieldError(field[0], text);
        else $('#server-error').textContent = text;
        return;
      }
      closeDialog('#server-dialog');
      // A new server's id is the one the reply adds.
      const added = (Array.isArray(reply) ? reply : state.mcpServers).find((s) => isObject(s) && !known.has(s.id));
      showConnecting(editing ? editing.id : added ? added.id : null);
    });
  }

  // Each server is listed with what it runs and the names of the
  // environment variables it sets (a pasted variable can change what a
  // launcher runs), never their values.
  function importText(servers) {
    return IMPORT_NOTE + '\n\n' + servers.map((s) => {
      const names = isObject(s.env) ? Object.keys(s.env) : [];
      return '• ' + s.name + ': ' + serverSummary(s) + (names.length ? ' · biến môi trường: ' + names.join(', ') : '');
    }).join('\n');
  }

  // What is wrong with the pasted text stands under its box, which is
  // marked and focused; a refused save is said there too.
  async function importServers(event) {
    event.preventDefault();
    const box = $('#import-text');
    const line = $('#import-error');
    clearFieldErrors($('#import-form'), line);
    if (!box.value.trim()) return fieldError(box, line, 'Dán cấu hình JSON vào ô trên.');
    await once('import', async () => {
      let list;
      try {
        const servers = await bridge().mcp.parseImport(box.value);
        list = Array.isArray(servers) ? servers.filter(isObject) : [];
        if (!list.length) throw new Error('Không tìm thấy máy chủ nào trong JSON.');
      } catch (err) {
        fieldError(box, line, stripInvokePrefix(errorText(err)));
        return;
      }
      if (!await confirmBox('Chạy các lệnh này?', importText(list), 'Thêm')) return;
      try {
        for (const server of list) await bridge().mcp.upsert(server);
        closeDialog('#import-dialog');
        box.value = '';
        showToast('Đã thêm ' + list.length + ' máy chủ');
      } catch (err) {
        line.textContent = stripInvokePrefix(errorText(err));
      }
    });
  }

  function openImportDialog() {
    clearFieldErrors($('#import-form'), $('#import-error'));
    openDialog('#import-dialog');
    $('#import-text').focus();
  }

  screens.tools = {
    enter() {
      renderTools();
    },
    bind() {
      on('#tools-chip', 'click', () => { flip('toolsOn'); renderToolsChip(); });
      on('#mcp-add', 'click', () => openServerDialog(null));
      on('#mcp-import', 'click', () => openImportDialog());
      on('#server-cancel', 'click', () => closeDialog('#server-dialog'));
      on('#import-cancel', 'click', () => closeDialog('#import-dialog'));
      on('#server-form', 'submit', (event) => saveServer(event));
      // The manager counts the trimmed name in characters (code points).
      holdToLimit('#server-name', SERVER_NAME_MAX, { trimmed: true });
      on('#import-form', 'submit', (event) => importServers(event));
      on('#server-transport', 'click', (event) => {
        const value = event.target.dataset && event.target.dataset.transport;
        if (value) setTransport(value);
      });
    },
    commands: [
      { id: 'tools', label: 'Kết nối: công cụ và MCP', group: 'Điều hướng', keywords: ['cong cu', 'mcp', 'tools', 'ket noi'], run: () => go('tools') },
    ],
  };

  // ==== Artifacts pane and file cards =========================================
  // The side pane (OrvixLib.artifactPane) follows the open chat; the file
  // tool that the answer loop offers first, and the card of each file it
  // made, which the tool call card shows first. Not a view of its own.

  const FILE_TOOL = artifactBuild.FILE_TOOL;
  const fileSize = artifactPane.fileSize;
  function fileCard(file) {
    return artifactPane.fileCard(file, showToast);
  }

  function syncArtifactPane(chat) {
    artifactPane.sync(chat, state.running && state.runningChatId === chat.id);
  }

  screens.artifacts = {
    bind() {},
    commands: [],
  };

  // ==== Memory pane and skills list ===========================================
  // The long-term memory and the saved skills: their blocks in the system
  // prompt, what the built-in tools of an answer may change, the pane that
  // shows them (the settings tab "memory"), the web sources under an answer,
  // and the learning after an answer. Not a view of its own.

  function skillsPrompt(skills) {
    const head = 'Skill đã lưu. Khi tác vụ khớp mô tả một skill, gọi skill_view để đọc trước khi làm.';
    const lines = [];
    let used = head.length;
    for (const s of (Array.isArray(skills) ? skills : []).slice(0, 50)) {
      if (!s) continue;
      const line = '- ' + s.name + ': ' + s.description;
      if (used + line.length + 1 > 3000) break;
      lines.push(line);
      used += line.length + 1;
    }
    return lines.length ? [head].concat(lines).join('\n') : '';
  }

  async function loadSkills() {
    if (!bridge().skills) return;
    try {
      const list = await bridge().skills.list();
      if (Array.isArray(list)) state.skills = list;
    } catch (err) {
      log('warn', 'skills: ' + errorText(err));
    }
  }

  function storeMemories(list, changedId) {
    state.memories = list;
    save.memories(changedId);
  }

  // What the built-in tools of one answer may use. Memory counts as on
  // outside a temporary chat while the setting allows it; only then do the
  // memory and skill tools get their functions.
  function webToolsDeps(chat) {
    const memory = state.settings.memoryOn !== false && !(chat && chat.temporary);
    const deps = { web: state.settings.webOn !== false, memory, uid };
    if (!memory) return deps;
    return Object.assign(deps, {
      memories: () => state.memories,
      saveMemories: storeMemories,
      skills: bridge().skills,
      async skillsChanged() {
        await loadSkills();
        renderSkills();
      },
    });
  }

  // The web sources of a run of assistant messages, under its last one.
  function sourceNodes(chat, index) {
    const messages = chat.messages;
    const next = messages[index + 1];
    if (!webTools || (next && next.role === 'assistant')) return null;
    let start = index;
    while (start > 0 && messages[start - 1] && messages[start - 1].role === 'assistant') start--;
    const calls = [];
    for (let i = start; i <= index; i++) {
      if (Array.isArray(messages[i].toolCalls)) calls.push(...messages[i].toolCalls);
    }
    const sources = webTools.sourcesOf(calls);
    if (!sources.length) return null;
    const row = el('nav', 'source-chips');
    row.setAttribute('aria-label', 'Nguồn');
    for (const source of sources) {
      const link = el('a', 'source-chip', source.host);
      link.href = source.url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      link.title = source.title || source.url;
      link.setAttribute('aria-label', (source.title || source.url) + ' (' + source.host + ')');
      row.appendChild(link);
    }
    return row;
  }

  // Redraws a list, giving the focus back to the button at the same place
  // (the next row's after a deletion) when one of the list's buttons held it.
  function redrawList(list, rows, action) {
    const buttons = () => Array.from(list.querySelectorAll('button[data-action="' + action + '"]'));
    const at = buttons().indexOf(document.activeElement);
    list.replaceChildren(...rows);
    if (at < 0) return;
    const now = buttons();
    const target = now[Math.min(at, now.length - 1)];
    if (target) target.focus();
    else list.focus();
  }

  function renderMemory() {
    const s = state.settings;
    setSwitch($('#web-toggle'), s.webOn !== false);
    setSwitch($('#memory-toggle'), s.memoryOn !== false);
    const list = $('#memory-list');
    const focused = list.contains(document.activeElement) ? document.activeElement.dataset.action : '';
    redrawList(list, webTools ? webTools.memoryItems(state.memories) : [], focused || 'delete');
    $('#memory-empty').hidden = state.memories.length > 0;
    $('#memory-clear').disabled = state.memories.length === 0;
    const card = $('#skills-card');
    card.hidden = !bridge().skills;
    if (card.hidden) return;
    setSwitch($('#learn-toggle'), s.autoLearn !== false);
    renderSkills();
  }

  function renderSkills() {
    const list = $('#skill-list');
    redrawList(list, webTools ? webTools.skillItems(state.skills) : [], 'delete');
    $('#skill-empty').hidden = state.skills.length > 0;
  }

  // The edit and delete buttons of the memory list.
  async function memoryAction(event) {
    const button = event.target.closest('button[data-action]');
    const fact = button && state.memories.find((m) => m.id === button.dataset.id);
    if (!fact) return;
    if (button.dataset.action === 'delete') {
      storeMemories(memoryRules.remove(state.memories, fact.id));
    } else if (button.dataset.action === 'edit') {
      const text = await ask('Sửa ghi nhớ', fact.text, 'Nhập nội dung ghi nhớ.');
      if (text && state.memories.some((m) => m.id === fact.id)) storeMemories(memoryRules.update(state.memories, fact.id, text), fact.id);
    }
    renderMemory();
  }

  async function skillAction(event) {
    const button = event.target.closest('button[data-action="delete"]');
    if (!button) return;
    const name = button.dataset.name;
    if (!await confirmBox('Xóa skill?', '"' + name + '" sẽ bị xóa vĩnh viễn.', 'Xóa')) return;
    try {
      await bridge().skills.remove(name);
    } catch (err) {
      showToast(stripInvokePrefix(errorText(err)));
    }
    await loadSkills();
    renderSkills();
  }

  // Asks the answer's model, in the background, what is worth keeping from
  // the chat; stores it without asking, and says nothing when anything fails.
  async function reflect(chat, ref) {
    // What was learnt is said in one message at the end: the skill's notice
    // would otherwise replace the memories' one at once.
    const learnt = [];
    try {
      const target = providerRules.parseRef(ref, state.providers);
      if (!target) return;
      const provider = target.provider;
      const protocol = providerRules.protocolFor(provider, target.id);
      const texts = learn.reflectRequest(chat.messages.filter((m) => !m.error), state.memories, state.skills);
      const req = chatRules.buildRequest({ provider, model: target.id, protocol, ref, system: texts.system,
        history: [{ role: 'user', content: texts.user }], settings: { maxTokens: 2048 }, stream: false });
      const res = await bridge().request({ url: req.url, method: 'POST', headers: req.headers, body: req.body });
      if (!res || !(res.status >= 200 && res.status <= 299)) return;
      const answer = chatRules.fromPlainBody(res.body, protocol === 'anthropic');
      const found = learn.parseReflection(answer ? answer.text : '');
      const added = learn.keepMemories(found.memories,
        { memory: memoryRules, uid, memories: () => state.memories, saveMemories: storeMemories });
      if (added) {
        renderMemory();
        learnt.push('Đã ghi nhớ ' + added + ' điều');
      }
      const name = await learn.keepSkill(found.skill, { skills: bridge().skills, knownSkills: () => state.skills });
      if (!name) return;
      await loadSkills();
      renderSkills();
      learnt.push('Đã lưu skill ' + name);
    } catch (_) {
      /* learning never interrupts: what was stored stays */
    } finally {
      if (learnt.length) showToast(learnt.join('. '));
    }
  }

  async function clearMemory() {
    const ok = await confirmBox('Xoá toàn bộ ghi nhớ?',
      'Model sẽ không còn nhớ các thông tin đã lưu. Thao tác này không hoàn tác được.', 'Xoá tất cả');
    if (!ok) return;
    state.memories = [];
    save.memories();
    renderMemory();
    $('#memory-list').focus();
    showToast('Đã xóa toàn bộ ghi nhớ');
  }

  screens.memory = {
    bind() {
      on('#web-toggle', 'click', () => { flip('webOn'); renderMemory(); });
      on('#learn-toggle', 'click', () => { flip('autoLearn'); renderMemory(); });
      on('#memory-toggle', 'click', () => { flip('memoryOn'); renderMemory(); });
      on('#memory-list', 'click', (event) => memoryAction(event));
      on('#skill-list', 'click', (event) => skillAction(event));
      on('#memory-clear', 'click', () => clearMemory());
    },
    commands: [],
  };

  // ==== Settings ==============================================================
  // The settings view and its panes: account, providers (connections
  // section), chat, memory (memory section), appearance, data (data section).

  const SETTINGS_TABS = [['account', 'Tài khoản'], ['connection', 'Nhà cung cấp'], ['chat', 'Trò chuyện'],
    ['appearance', 'Giao diện'], ['data', 'Dữ liệu và bảo mật']];
  const THEMES = [['system', 'Hệ thống'], ['light', 'Sáng'], ['dark', 'Tối']];

  function stored(key) {
    try { return localStorage.getItem(key); } catch (_) { return null; }
  }

  function applyTheme() {
    const choice = stored(KEYS.theme) || 'light';
    const dark = choice === 'dark' || (choice === 'system' && typeof window.matchMedia === 'function'
      && window.matchMedia('(prefers-color-scheme: dark)').matches);
    document.body.classList.toggle('dark', dark);
    bridge().setTheme(choice, dark);
  }

  function applyFont() {
    const size = stored(KEYS.font) || 'md';
    document.body.classList.toggle('fs-sm', size === 'sm');
    document.body.classList.toggle('fs-lg', size === 'lg');
  }

  function applyAppearance(settings = state.settings) {
    for (const name of ACCENTS) {
      document.body.classList.toggle('acc-' + name, name !== 'orvix' && settings.accent === name);
    }
    document.body.classList.toggle('w-lg', settings.width === 'lg');
  }

  function mark(selector, name, value) {
    for (const button of $$(selector + ' button')) {
      button.classList.toggle('on', button.getAttribute('data-' + name) === value);
    }
  }

  function setSwitch(button, on) {
    button.classList.toggle('on', !!on);
    button.setAttribute('aria-checked', on ? 'true' : 'false');
  }

  function setTab(tab) {
    state.settingsTab = tab;
    for (const button of $$('#settings-nav button')) {
      const on = button.dataset.tab === tab;
      button.classList.toggle('on', on);
      button.setAttribute('aria-current', on ? 'page' : 'false');
    }
    for (const pane of $$('.pane')) pane.hidden = pane.dataset.pane !== tab;
  }

  function renderSendHint() {
    const label = 'Ctrl';
    $('#sendkey-mod').textContent = label;
    const send = state.settings.sendKey === 'mod'
      ? label + '+Enter để gửi · Enter để xuống dòng'
      : 'Enter để gửi · Shift+Enter để xuống dòng';
    $('#disclaimer').textContent = send + '. AI có thể mắc sai sót.';
  }

  function renderPrefs() {
    const s = state.settings;
    renderSecurity();
    renderMemory();
    mark('#theme-seg', 'theme', stored(KEYS.theme) || 'system');
    mark('#font-seg', 'font', stored(KEYS.font) || 'md');
    mark('#width-seg', 'width', s.width);
    mark('#sendkey-seg', 'sendkey', s.sendKey);
    mark('#accent-seg', 'accent', s.accent);
    $('#set-instructions').value = s.instructions == null ? '' : String(s.instructions);
    $('#set-name').value = s.userName == null ? '' : String(s.userName);
    $('#set-max').value = s.maxTokens == null || s.maxTokens === 0 ? '' : String(s.maxTokens);
    $('#set-context').value = String(s.contextLimit);
    const temp = s.temperature;
    $('#set-temp').value = String(temp == null ? 1 : temp);
    $('#set-temp-out').textContent = temp == null ? 'Mặc định' : Number(temp).toFixed(1);
    setSwitch($('#title-toggle'), s.autoTitle !== false);
    renderProviders();
    renderSendHint();
  }

  // A refused write leaves the page as it was.
  function chooseTheme(choice) {
    try { localStorage.setItem(KEYS.theme, choice); } catch (_) { return; }
    applyTheme();
    renderPrefs();
  }

  function chooseFont(size) {
    try { localStorage.setItem(KEYS.font, size); } catch (_) { return; }
    applyFont();
    renderPrefs();
  }

  // Absent counts as on, so the first flip stores false.
  function flip(name) {
    state.settings[name] = state.settings[name] === false;
    save.settings();
  }

  // The appearance pane: theme, font size, accent and width.
  function bindAppearance() {
    on('#theme-seg', 'click', (event) => {
      const value = event.target.dataset && event.target.dataset.theme;
      if (value) chooseTheme(value);
    });
    on('#font-seg', 'click', (event) => {
      const value = event.target.dataset && event.target.dataset.font;
      if (value) chooseFont(value);
    });
    if (typeof window.matchMedia === 'function') {
      const scheme = window.matchMedia('(prefers-color-scheme: dark)');
      if (scheme && typeof scheme.addEventListener === 'function') scheme.addEventListener('change', () => applyTheme());
    }
    for (const [selector, field] of [['#accent-seg', 'accent'], ['#width-seg', 'width']]) {
      $(selector).addEventListener('click', (event) => {
        const value = event.target.dataset && event.target.dataset[field];
        if (!value) return;
        state.settings[field] = value;
        save.settings();
        applyAppearance();
        renderPrefs();
      });
    }
  }

  // The tab list and the account and chat panes.
  function bindSettings() {
    const s = () => state.settings;
    $('#settings-nav').addEventListener('click', (event) => {
      const button = event.target.closest('button');
      if (button && button.dataset.tab) setTab(button.dataset.tab);
    });
    $('#set-instructions').addEventListener('input', (event) => {
      s().instructions = event.target.value;
      saveSettingsSoon();
    });
    $('#set-name').addEventListener('input', (event) => {
      s().userName = event.target.value.trim();
      renderAccount();
      saveSettingsSoon();
    });
    $('#set-temp').addEventListener('input', (event) => {
      s().temperature = Number(event.target.value);
      $('#set-temp-out').textContent = s().temperature.toFixed(1);
      saveSettingsSoon();
    });
    $('#set-temp-reset').addEventListener('click', () => {
      s().temperature = null;
      save.settings();
      renderPrefs();
    });
    $('#set-max').addEventListener('change', (event) => {
      const value = Math.floor(Number(event.target.value) + 0.5);
      s().maxTokens = value >= 256 && value <= 200000 ? value : null;
      save.settings();
      renderPrefs();
    });
    $('#set-context').addEventListener('change', (event) => {
      s().contextLimit = Number(event.target.value);
      save.settings();
    });
    $('#sendkey-seg').addEventListener('click', (event) => {
      const button = event.target.closest('button');
      if (!button || !button.dataset.sendkey) return;
      s().sendKey = button.dataset.sendkey;
      save.settings();
      renderPrefs();
    });
    $('#title-toggle').addEventListener('click', () => {
      flip('autoTitle');
      renderPrefs();
    });
  }

  screens.settings = {
    enter(tab) {
      setTab(tab || state.settingsTab);
      renderAccount();
      renderPrefs();
      refreshAccount();
    },
    bind() {
      bindAppearance();
      bindSettings();
      on('#diag-copy', 'click', () => { copyDiagnostics(); });
    },
    commands: [
      { id: 'settings', label: 'Cài đặt', group: 'Điều hướng', keys: 'Ctrl+,', run: () => go('settings') },
      ...SETTINGS_TABS.map(([tab, label], i) => (
        { id: 'settings-' + tab, label: 'Cài đặt: ' + label, group: 'Cài đặt', run: () => go('settings', tab) })),
      ...THEMES.map(([choice, label], i) => (
        { id: 'theme-' + choice, label: 'Chủ đề: ' + label, group: 'Giao diện', keywords: ['theme', 'mau sac', 'dark', 'light'], run: () => chooseTheme(choice) })),
    ],
  };

  // ==== Change log ============================================================

  function openChangelog(all) {
    const shown = all ? changelog : changelog.slice(0, 1);
    $('#changelog-title').textContent = all ? 'Nhật ký thay đổi' : 'Có gì mới';
    const body = $('#changelog-body');
    body.textContent = '';
    for (const entry of shown) {
      const heading = el('h3', '', entry.version + ' · ' + entry.title + ' ');
      heading.appendChild(el('small', '', entry.date));
      const items = el('ul');
      for (const item of entry.items) items.appendChild(el('li', '', item));
      body.append(heading, items);
    }
    openDialog('#changelog-dialog');
  }

  screens.changelog = {
    bind() {
      on('#changelog-open', 'click', () => openChangelog(true));
    },
    commands: [],
  };

  // ==== Boot, fatal view and diagnostics ======================================

  // Local-storage keys of the single-provider era, read and removed once.
  const MODELS_KEY = 'orvix.models';
  const MODELS_SYNCED_KEY = 'orvix.models-synced-at';

  // True from the moment boot shows its first screen.
  let booted = false;
  // Notices found while starting, each due at its own moment.
  const startNotices = [];

  function fatalDetail(err) {
    return firstChars(stripInvokePrefix(errorText(err)), 200);
  }

  function showFatal(title, text) {
    for (const dialog of $$('dialog[open]')) {
      try { dialog.close(); } catch (_) { /* closed anyway below */ }
    }
    $('#app').hidden = true;
    $('#auth-view').hidden = true;
    $('#fatal-title').textContent = title;
    $('#fatal-text').textContent = text;
    $('#fatal-view').hidden = false;
  }

  // Where start-up time goes, as User Timing marks the start-up benchmark reads.
  function timing(name) {
    if (self.performance && self.performance.mark) self.performance.mark(name);
  }
  const bootStep = (step) => timing('boot:' + step);

  async function boot() {
    const shell = window.orvix;
    bootStep('start');
    // The database needs nothing of the identity or the key: it opens while
    // those calls go out.
    vault.prepare();
    const early = firstCalls(shell);
    // The texts of steps 1-2 that need no reply, in place for the first paint.
    showStaticIdentity();
    // 3. settings over the defaults
    const settings = storedSettings();
    await paintFirstScreen(settings, early.legacyKey);
    bootStep('painted');
    await openData(shell, early, settings);
    // 14. collections
    await loadCollections();
    bootStep('collections');
    // 15. unreadable records stay in the store and are reported
    reportProblems();
    showStartNotices();
    // 16. saving on close
    saveOnClose(shell);
    // 17. page set-up
    setUpPage();
    bootStep('page');
    // 18. MCP servers: subscribe before reading the list
    shell.mcp.onChange(onMcpChange);
    onMcpChange(await shell.mcp.list());
    bootStep('mcp');
    // 19. empty chats other than the open one leave memory
    state.chats = state.chats.filter((c) => c.messages.length > 0 || c.id === state.activeChatId);
    // 20. version check
    await showFirstScreen(noteVersion(settings));
  }

  // Steps 1-13: the identity, the record store, the providers with their
  // keys (taking over the single-provider data of older versions) and the
  // origins they allow.
  async function openData(shell, early, settings) {
    // 1-2. application information and the credential store's status
    const status = await showIdentity(early);
    bootStep('identity');
    // 4-6. record store, with the older local-storage data moved in
    await openStore(early.dataKey);
    bootStep('store');
    // 7.
    state.protection = Object.assign({}, status, { encryptedData: !!vault.encrypted() });
    state.settings = settings;
    const storedProviders = read(KEYS.providers, []);
    state.providers = Array.isArray(storedProviders) ? storedProviders.filter(isObject) : [];
    // 8-10. legacy single-provider data
    const legacy = await adoptLegacy(early.legacyKey, settings);
    bootStep('legacy');
    // 11. provider keys
    const unreadable = await loadKeys(shell);
    bootStep('keys');
    // 12. legacy clean-up
    if (legacy) await retireLegacy(shell, settings);
    // 13. allowed origins
    reportUnusable(await applyOrigins(), unreadable);
    bootStep('origins');
  }

  // Steps 21-22: the first-run view, or the application and its balance.
  async function showFirstScreen(upgraded) {
    // The screen painted early takes input from here on.
    $('#app').removeAttribute('inert');
    $('#auth-view').removeAttribute('inert');
    // 21. first run
    if (!state.providers.length) {
      booted = true;
      showAuth();
      bootStep('shown');
      return;
    }
    // 22. the application
    showApp();
    renderAccount();
    go('chat');
    booted = true;
    bootStep('shown');
    if (upgraded) openChangelog(false);
    await refreshAccount();
    syncModels();
  }

  // The native calls of the first boot steps go out together and the native
  // side answers them in this order while the page goes on. The older key is
  // read before the data key (which a first start creates and stores, the
  // slowest of them): it decides the first screen. Each is awaited at its own
  // step, so a failure still ends the boot there; one never awaited (an
  // earlier step failed) is not reported.
  function firstCalls(shell) {
    const calls = {
      info: shell.info(),
      status: shell.secrets.status(),
      legacyKey: shell.secrets.get('apiKey'),
      dataKey: shell.secrets.dataKey(),
    };
    for (const call of Object.values(calls)) call.catch(() => {});
    return calls;
  }

  // Shows the screen that boot will end on as soon as that is known, without
  // waiting for the store, the collections and the page set-up: inert, so
  // nothing can be typed or clicked before boot has bound the controls. Only
  // reads; the screen is shown again, live, at the end of boot.
  async function paintFirstScreen(settings, legacyKeyCall) {
    const providers = read(KEYS.providers, []);
    let app = (Array.isArray(providers) && providers.some(isObject)) || !!olderKey('', settings)
      || isLegacyCustom(settings);
    // The keyring's older key only decides when the page has stored
    // something: an installation that used it kept its settings here. A
    // fresh one paints at once; should the keyring still hold a key whose
    // installation's page data is gone, the end of boot shows the app.
    if (!app && storageInUse()) {
      let legacyKey = '';
      try { legacyKey = await legacyKeyCall; } catch (_) { return; /* fails the boot at its own step */ }
      app = !!olderKey(legacyKey, settings);
    }
    const screen = $(app ? '#app' : '#auth-view');
    // The other screens' icons are mounted with the page set-up.
    mountIcons(screen);
    applyTheme();
    applyFont();
    applyAppearance(settings);
    showSidebar(storedCollapsed());
    screen.setAttribute('inert', '');
    if (app) showApp(); else showAuth();
  }

  function showStaticIdentity() {
    document.body.classList.add('overlay');
    $('#new-chat-kbd').textContent = shortcutOf('new-chat');
    $('#search-kbd').textContent = shortcutOf('find-chats');
    $('#auth-note').textContent = 'Key được mã hóa bằng kho khóa của hệ điều hành, chỉ lưu trên máy này và chỉ gửi tới máy chủ bạn chọn.';
    $('#auth-note').removeAttribute('data-pending');
  }

  // Returns the credential store's status.
  async function showIdentity(early) {
    const info = await early.info;
    state.version = info.version;
    $('#about-version').textContent = 'v' + state.version;
    return early.status;
  }

  function storedSettings() {
    const stored = read(KEYS.settings, {});
    const settings = Object.assign({}, DEFAULT_SETTINGS, isObject(stored) ? stored : {});
    if (settings.accent === 'clay') settings.accent = 'orvix';
    return settings;
  }

  async function openStore(dataKeyCall) {
    vault.onError(storageError);
    const dataKey = await dataKeyCall;
    await vault.open(dataKey);
    await vault.migrate('chats', KEYS.chats);
    await vault.migrate('code', KEYS.code);
    await vault.migrateValue('assistants', KEYS.assistants);
  }

  // The settings of the single-provider era become one provider, unless
  // providers exist already. Returns whether there was such data; its
  // clean-up waits until the keys are stored.
  async function adoptLegacy(legacyKeyCall, settings) {
    const settingsKey = typeof settings.apiKey === 'string' ? settings.apiKey : '';
    const legacyKey = olderKey(await legacyKeyCall, settings);
    const legacyCustom = isLegacyCustom(settings);
    if (!state.providers.length && (legacyKey || legacyCustom)) {
      state.providers = [legacyProvider(settings, legacyKey, legacyCustom)];
    }
    // The older key stays in the settings until the keyring holds it.
    delete settings.baseUrl;
    delete settings.protocol;
    delete settings.customModels;
    if (!settingsKey) delete settings.apiKey;
    return !!(legacyKey || legacyCustom);
  }

  // The key of the single-provider era: the keyring's entry, else the one
  // the settings kept.
  function olderKey(keyringLegacy, settings) {
    return (typeof keyringLegacy === 'string' && keyringLegacy)
      || (typeof settings.apiKey === 'string' && settings.apiKey) || '';
  }

  function isLegacyCustom(settings) {
    return typeof settings.baseUrl === 'string' && settings.baseUrl !== ''
      && settings.baseUrl !== (self.ORVIX_CONFIG && self.ORVIX_CONFIG.API_URL);
  }

  // The one provider of the older settings; the chosen model and the
  // reasoning levels are keyed to it.
  function legacyProvider(settings, legacyKey, legacyCustom) {
    const preset = providerRules.PRESETS.find((p) => p.id === (legacyCustom ? 'custom' : 'orvix'));
    let baseUrl = preset.baseUrl;
    if (legacyCustom) {
      try { baseUrl = providerRules.normalizeBase(settings.baseUrl); } catch (_) { baseUrl = preset.baseUrl; }
    }
    const protocol = legacyCustom && (settings.protocol === 'openai' || settings.protocol === 'anthropic')
      ? settings.protocol : preset.protocol;
    const models = read(MODELS_KEY, []);
    const provider = providerFromPreset(preset, {
      baseUrl,
      protocol,
      name: legacyCustom ? hostOf(baseUrl) : preset.name,
      usage: !legacyCustom,
      models: Array.isArray(models) ? models : [],
      customModels: Array.isArray(settings.customModels) ? settings.customModels : [],
      apiKey: legacyKey,
    });
    const rekey = (ref) => (typeof ref === 'string' && ref !== '' && !ref.includes('::') ? refOf(provider, ref) : ref);
    settings.model = rekey(settings.model);
    const oldReasoning = isObject(settings.reasoning) ? settings.reasoning : {};
    const reasoningMap = {};
    for (const key of Object.keys(oldReasoning)) reasoningMap[rekey(key)] = oldReasoning[key];
    settings.reasoning = reasoningMap;
    return provider;
  }

  // Provider keys, one after the other; returns the names of the providers
  // whose key could not be read.
  async function loadKeys(shell) {
    const unreadable = [];
    for (const provider of state.providers) {
      let key = '';
      try {
        const value = await shell.secrets.get('key:' + provider.id);
        key = typeof value === 'string' ? value : '';
      } catch (_) {
        unreadable.push(provider.name);
      }
      if (!provider.apiKey) provider.apiKey = key;
      save.keys[provider.id] = key;
    }
    return unreadable;
  }

  async function retireLegacy(shell, settings) {
    const stored = await save.providers();
    if (stored) delete settings.apiKey;
    save.settings();
    if (!stored) return;
    await shell.secrets.set('apiKey', '');
    try {
      localStorage.removeItem(MODELS_KEY);
      localStorage.removeItem(MODELS_SYNCED_KEY);
    } catch (_) { /* removed on a later start */ }
  }

  // Notices due within one toast's time of the first of them would replace
  // one another before they could be read: they are said in one message at
  // that moment.
  function noticeAfterStart(text, delay) {
    startNotices.push({ text, delay });
  }
  function showStartNotices() {
    const due = startNotices.splice(0).sort((a, b) => a.delay - b.delay);
    while (due.length) {
      const at = due[0].delay;
      const group = due.filter((n) => n.delay - at < TOAST_MS);
      due.splice(0, group.length);
      setTimeout(() => showToast(group.map((n) => n.text).join(' ')), at);
    }
  }

  function reportUnusable(rejected, unreadable) {
    if (rejected.length) {
      const hosts = rejected.map(hostOf).join(', ');
      noticeAfterStart('Địa chỉ ' + hosts + ' không được phép (http:// chỉ dùng cho máy cục bộ). Hãy sửa trong Cài đặt → Nhà cung cấp.', 2000);
    }
    if (unreadable.length) {
      noticeAfterStart('Không đọc được API key của ' + unreadable.join(', ') + '. Hãy nhập lại trong Cài đặt → Nhà cung cấp.', 3500);
    }
  }

  async function loadCollections() {
    // Independent reads: asked for together, the small ones and the skill
    // list are in while the chats are still being opened.
    const [chats, code, assistants, memories, projects] = await Promise.all([
      vault.load('chats'), vault.load('code'), vault.loadValue('assistants', []), vault.load('memories'),
      vault.load('projects'), loadSkills()]);
    const loaded = Array.isArray(chats) ? chats : [];
    state.chats = loaded.filter((c) => isObject(c) && Array.isArray(c.messages) && !c.temporary).sort(byNewest);
    if (loaded.some((c) => isObject(c) && c.temporary)) setTimeout(() => save.chats(), 0);
    for (const chat of state.chats) chatRules.recoverRetry(chat.messages);
    state.codeSessions = (Array.isArray(code) ? code : []).filter(isObject).sort(byNewest);
    state.customAssistants = Array.isArray(assistants) ? assistants : [];
    state.memories = memoryRules.loaded(memories);
    // A store beyond the cap is written back once at the cap: what lies
    // past it is never shown or used, and would slow every start. The
    // facts left out are said once.
    if (Array.isArray(memories) && memories.length > memoryRules.MAX_ITEMS && state.memories.length === memoryRules.MAX_ITEMS) {
      setTimeout(() => save.memories(), 0);
      const dropped = memories.filter(memoryRules.valid).length - state.memories.length;
      if (dropped > 0) {
        noticeAfterStart('Đã bỏ ' + dropped + ' ghi nhớ cũ nhất: bộ nhớ giữ tối đa ' + memoryRules.MAX_ITEMS + ' mục.', 1500);
      }
    }
    state.projects = (Array.isArray(projects) ? projects : [])
      .filter((p) => isObject(p) && Array.isArray(p.files)).sort(byNewest);
  }

  function reportProblems() {
    const problems = vault.problems();
    if (problems && problems.length) {
      log('warn', problems.join(' | '));
      noticeAfterStart('Có ' + problems.length + ' mục dữ liệu cũ chưa đọc được. Bản gốc vẫn được giữ nguyên, không bị xóa.', 1500);
    }
  }

  function setUpPage() {
    mountIcons();
    applyTheme();
    applyFont();
    applyAppearance();
    renderSendHint();
    bind();
    setSidebar(storedCollapsed());
    ensureChat();
    ensureCode();
    renderModels();
  }

  // Records the version; true when a user with providers runs a new one.
  function noteVersion(settings) {
    const upgraded = state.providers.length > 0 && settings.seenVersion !== state.version;
    if (settings.seenVersion !== state.version) {
      settings.seenVersion = state.version;
      save.settings();
    }
    return upgraded;
  }

  async function start() {
    // Faces load when text first needs them.
    if (document.fonts && document.fonts.addEventListener) {
      document.fonts.addEventListener('loading', () => timing('fonts:loading'), { once: true });
      document.fonts.addEventListener('loadingdone', () => timing('fonts:done'));
    }
    if (typeof speechSynthesis !== 'undefined' && speechSynthesis && speechSynthesis.addEventListener) {
      speechSynthesis.addEventListener('voiceschanged', () => {
        if (booted && state.view === 'chat' && !state.running) renderChat();
      });
    }
    bindFatalView();
    window.addEventListener('error', (event) => {
      log('error', String(event.message) + ' (' + (event.filename || '') + ':' + (event.lineno || 0) + ')');
    });
    window.addEventListener('unhandledrejection', (event) => {
      const r = event.reason;
      log('error', r && r.stack ? r.stack : String(r));
    });
    try {
      await boot();
    } catch (err) {
      log('error', err && err.stack ? err.stack : String(err));
      if (errorText(err).includes('KEY_LOCKED')) {
        showFatal('Chưa mở được khóa mã hóa', 'Kho khóa của hệ điều hành (Keychain, Windows Credential, GNOME Keyring/KWallet) chưa sẵn sàng hoặc đã từ chối truy cập, nên Orvix chưa giải mã được hội thoại. Dữ liệu của bạn chưa bị thay đổi. Hãy mở khóa kho khóa rồi mở lại ứng dụng.');
      } else {
        showFatal('Ứng dụng không khởi động được', 'Đã xảy ra lỗi: ' + fatalDetail(err) + '. Hãy mở lại ứng dụng. Nếu lỗi lặp lại, sao chép thông tin chẩn đoán và gửi cho bên hỗ trợ.');
      }
    }
  }

  function bindFatalView() {
    $('#fatal-retry').addEventListener('click', () => {
      const shell = bridge();
      if (shell) shell.relaunch(); else location.reload();
    });
    $('#fatal-quit').addEventListener('click', () => window.close());
    $('#fatal-diag').addEventListener('click', async () => {
      try {
        const shell = bridge();
        const text = await shell.diagnostics();
        if (await shell.copy(text)) $('#fatal-diag').textContent = 'Đã sao chép';
      } catch (_) { /* nothing changes */ }
    });
  }

  // Full diagnostics text for the support card: hosts only, never keys or
  // conversation content.
  async function diagnosticsText() {
    const lines = [await window.orvix.diagnostics(), '', '--- nhà cung cấp ---'];
    if (!state.providers.length) lines.push('(chưa có)');
    for (const p of state.providers) {
      lines.push('- ' + p.name + ': ' + hostOf(p.baseUrl) + ' · ' + p.protocol + ' · ' + modelsOf(p).length
        + ' model · ' + (p.enabled ? 'bật' : 'tắt'));
    }
    lines.push('Model đang chọn: ' + (state.settings.model || '(chưa chọn)'));
    lines.push('Hội thoại: ' + state.chats.length + ' · trợ lý riêng: ' + state.customAssistants.length);
    return lines.join('\n');
  }

  async function copyDiagnostics() {
    try {
      const text = await diagnosticsText();
      const ok = await window.orvix.copy(text);
      showToast(ok ? 'Đã sao chép thông tin chẩn đoán' : 'Không sao chép được');
    } catch (_) {
      showToast('Không lấy được thông tin chẩn đoán');
    }
  }

  timing('renderer:ready');
  start();
})();
