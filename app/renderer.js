// The main script: one closure holding the interface state, the functions
// every screen shares, and the boot sequence that its last statement starts.
(function () {
  'use strict';

  const Lib = () => self.OrvixLib || {};
  const lib0 = Lib();

  // ---- head: library members taken at load ------------------------------
  const icon = lib0.icon;
  const mountIcons = lib0.mountIcons;
  const renderMarkdown = lib0.renderMarkdown;
  const readAttachment = lib0.readAttachment;
  const vault = lib0.vault || standInVault();
  const reasoning = lib0.reasoning;
  const P = lib0.providers || standInProviders();
  const I = lib0.icons;
  const C = lib0.chat;
  const B = lib0.backup;
  const PR = lib0.projects;
  const projectsUI = lib0.projectsUI;
  const M = lib0.memory;
  const WT = lib0.webTools;
  const LN = lib0.learn;
  const speech = lib0.speech;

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
  const MODELS_KEY = 'orvix.models';
  const MODELS_SYNCED_KEY = 'orvix.models-synced-at';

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

  const state = {
    view: 'chat',
    settings: { model: '' },
    providers: [],
    usage: {},
    settingsTab: 'account',
    chats: [],
    projects: [],
    codeSessions: [],
    customAssistants: [],
    activeChatId: null,
    activeCodeId: null,
    memories: [],
    skills: [],
    attachments: [],
    selected: new Set(),
    editingAssistant: null,
    mcpServers: [],
    listLimit: 150,
    editingServer: null,
    approval: null,
    running: false,
    runningChatId: null,
    cancelled: false,
    requestId: null,
    editing: null,
    drafts: {},
    draftChatId: null,
  };

  let booted = false;
  // Set by the full wipe so that the unload save cannot write the settings
  // back after local storage was cleared.
  let flushOff = false;

  const CHAT_EXPORT = lib0.chatExport;

  const bridge = () => window.orvix;
  function log(level, text) {
    try {
      const o = bridge();
      if (o && typeof o.log === 'function') o.log(level, text);
    } catch (_) { /* logging never fails the caller */ }
  }

  // ---- stand-ins -----------------------------------------------------------
  // Each function below keeps the boot order until the subsystem that owns
  // it lands; that subsystem replaces the definition in place (same name,
  // same contract). Library modules are taken from OrvixLib when present.

  // Shared shell functions (interface state and shell functions).
  function uid(prefix) {
    return prefix + '-' + Date.now() + '-' + Math.random().toString(36).slice(2, 7);
  }
  let toastTimer = null;
  function showToast(message) {
    const t = $('#toast');
    if (!t) return;
    const text = String(message);
    t.textContent = text;
    t.classList.toggle('learned', text.startsWith('Đã ghi nhớ') || text.startsWith('Đã lưu skill'));
    t.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => t.classList.remove('show'), 2800);
  }

  // Persistence (local storage, settings and provider keys).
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
  let settingsTimer = null;
  const save = {
    keys: {},
    settings() { persist(KEYS.settings, state.settings); },
    async providers() {
      persist(KEYS.providers, state.providers.map((p) => {
        const copy = Object.assign({}, p);
        delete copy.apiKey;
        return copy;
      }));
      const calls = [];
      const o = bridge();
      for (const p of state.providers) {
        const key = p.apiKey || '';
        if (key === save.keys[p.id]) continue;
        calls.push(o.secrets.set('key:' + p.id, key).then(() => { save.keys[p.id] = key; }));
      }
      const ids = new Set(state.providers.map((p) => p.id));
      for (const id of Object.keys(save.keys)) {
        if (ids.has(id)) continue;
        calls.push(o.secrets.set('key:' + id, '').then(() => { delete save.keys[id]; }));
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
    },
    chats(chat) {
      if (chat && chat.temporary) return;
      vault.put('chats', state.chats.filter((c) => !c.temporary), chat && chat.id);
    },
    code(session) { vault.put('code', state.codeSessions, session && session.id); },
    projects(project) { vault.put('projects', state.projects, project && project.id); },
    memories(id) { vault.put('memories', state.memories, id); },
    assistants() { vault.putValue('assistants', state.customAssistants); },
  };
  let lastStorageToast = 0;
  function storageError(error) {
    log('error', String(error && error.message ? error.message : error));
    const now = Date.now();
    if (lastStorageToast && now - lastStorageToast < 30000) return;
    lastStorageToast = now;
    showToast(error && error.name === 'QuotaExceededError'
      ? 'Ổ đĩa đầy nên không lưu được hội thoại. Hãy giải phóng dung lượng.'
      : 'Không lưu được dữ liệu. Hãy xuất sao lưu trong Cài đặt rồi mở lại ứng dụng.');
  }

  // The record store until the encrypted store lands: it checks the data
  // key like the real one and keeps records in memory only. It never moves
  // or removes data of the older local-storage format.
  function standInVault() {
    const collections = new Map();
    const values = new Map();
    let opened = false;
    const b64 = (text) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
    return {
      onError() {},
      async open(key) {
        await crypto.subtle.importKey('raw', b64(key), 'AES-GCM', false, ['encrypt', 'decrypt']);
        opened = true;
      },
      async migrate() {},
      async migrateValue() {},
      encrypted: () => opened,
      async load(name) { return (collections.get(name) || []).slice(); },
      async loadValue(name, fallback) { return values.has(name) ? values.get(name) : fallback; },
      put(name, list) { collections.set(name, Array.isArray(list) ? list.slice() : []); },
      putValue(name, value) { values.set(name, value); },
      async flush() {},
      problems: () => [],
    };
  }

  // Provider presets and records.
  function standInProviders() {
    const api = (self.ORVIX_CONFIG && self.ORVIX_CONFIG.API_URL) || 'https://api.orvix.invalid';
    return {
      PRESETS: [
        { id: 'orvix', name: 'Orvix', icon: 'orvix', baseUrl: api, protocol: 'auto', usage: true },
        { id: 'custom', name: 'Tùy chỉnh', icon: '', baseUrl: '', protocol: 'openai' },
      ],
      normalizeBase(value) {
        const text = String(value == null ? '' : value).trim();
        if (!text) return '';
        let url;
        try { url = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : 'https://' + text); } catch (_) {
          throw new Error('Địa chỉ không hợp lệ.');
        }
        if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new Error('Địa chỉ phải bắt đầu bằng https://');
        return url.origin + url.pathname.replace(/\/+$/, '');
      },
    };
  }
  function hostOf(url) {
    try { return new URL(url).host; } catch (_) { return String(url); }
  }
  function refOf(provider, id) { return provider.id + '::' + id; }
  function modelsOf(provider) {
    const out = [];
    for (const id of [].concat(provider.models || [], provider.customModels || [])) {
      if (!out.includes(id)) out.push(id);
    }
    return out;
  }
  function providerFromPreset(preset, patch) {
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
    }, patch || {});
  }
  async function applyOrigins(extra) {
    const urls = state.providers.filter((p) => p.enabled).map((p) => p.baseUrl)
      .concat(extra || []).filter((u) => !!u);
    const reply = await bridge().setOrigins(urls);
    return (reply && reply.rejected) || [];
  }
  function currentProvider() {
    const ref = String(state.settings.model || '');
    const at = ref.indexOf('::');
    const id = at > 0 ? ref.slice(0, at) : '';
    return state.providers.find((p) => p.id === id) || state.providers.find((p) => p.enabled);
  }
  function showAuth(error) {
    $('#app').hidden = true;
    $('#auth-view').hidden = false;
    $('#auth-error').textContent = error || '';
    const grid = $('#auth-presets');
    grid.textContent = '';
    for (const preset of P.PRESETS || []) {
      const tile = document.createElement('button');
      tile.type = 'button';
      tile.className = 'preset';
      tile.setAttribute('role', 'radio');
      tile.dataset.preset = preset.id;
      tile.setAttribute('aria-checked', String(preset.id === 'orvix'));
      const logo = I && I.providerIcon ? I.providerIcon(preset.icon || '', preset.name, 22) : null;
      if (logo) tile.appendChild(logo);
      else {
        const letter = document.createElement('span');
        letter.className = 'pi letter';
        letter.textContent = preset.name.trim().charAt(0).toUpperCase() || '?';
        tile.appendChild(letter);
      }
      const name = document.createElement('span');
      name.textContent = preset.short || preset.name.replace(/\s*\([^)]*\)\s*$/, '');
      tile.appendChild(name);
      grid.appendChild(tile);
    }
    $('#auth-preset').value = 'orvix';
    const key = $('#auth-key');
    key.value = '';
    key.focus();
  }
  function showApp() {
    $('#auth-view').hidden = true;
    $('#app').hidden = false;
  }
  function renderAccount() {
    const provider = currentProvider();
    const enabled = state.providers.filter((p) => p.enabled);
    $('#balance-value').textContent = provider ? provider.name : 'Chưa có nhà cung cấp';
    $('#balance-plan').textContent = provider ? hostOf(provider.baseUrl) : 'Thêm nhà cung cấp';
    $('#menu-key').textContent = enabled.map((p) => p.name).join(' · ');
    const name = String(state.settings.userName || '').trim();
    const letter = (name || (provider ? provider.name : '')).charAt(0).toUpperCase();
    $('#avatar-text').textContent = letter || 'I';
    const count = state.chats.filter((c) => c.messages && c.messages.length && !c.temporary).length;
    $('#data-count').textContent = count + ' hội thoại';
  }
  async function refreshAccount() { renderAccount(); }
  async function syncModels() {}
  function renderModels() {}

  // Chats and code sessions.
  function newChatObject() {
    return { id: uid('chat'), title: 'Cuộc trò chuyện mới', messages: [], assistantId: 'default', pinned: false, updatedAt: Date.now() };
  }
  function newCodeObject() {
    return { id: uid('code'), title: 'Dự án mới', output: '', history: [], updatedAt: Date.now() };
  }
  function ensureChat() {
    if (!state.chats.length) {
      state.chats.unshift(newChatObject());
      save.chats();
    }
    if (!state.chats.some((c) => c.id === state.activeChatId)) {
      state.activeChatId = state.chats[0].id;
      state.attachments = [];
    }
  }
  function ensureCode() {
    if (!state.codeSessions.length) {
      state.codeSessions.unshift(newCodeObject());
      save.code();
    }
    if (!state.codeSessions.some((s) => s.id === state.activeCodeId)) state.activeCodeId = state.codeSessions[0].id;
  }
  function currentChat() { return state.chats.find((c) => c.id === state.activeChatId); }
  function greeting() {
    const h = new Date().getHours();
    const base = h < 11 ? 'Chào buổi sáng' : h < 14 ? 'Chào buổi trưa' : h < 18 ? 'Chào buổi chiều' : 'Chào buổi tối';
    const name = String(state.settings.userName || '').trim();
    return name ? base + ', ' + name : base;
  }
  function renderChat() {
    ensureChat();
    const chat = currentChat();
    const empty = !(chat && chat.messages && chat.messages.length);
    $('#chat-view').classList.toggle('is-empty', empty);
    $('#greeting').textContent = greeting();
  }

  // MCP servers.
  function onMcpChange(servers) {
    state.mcpServers = Array.isArray(servers) ? servers : [];
    const ready = state.mcpServers.filter((s) => s && s.status === 'ready');
    const count = $('#tools-count');
    count.hidden = ready.length === 0;
    count.textContent = ready.length ? String(ready.length) : '';
  }

  // Skills and memory.
  async function loadSkills() {
    try {
      const list = await bridge().skills.list();
      if (Array.isArray(list)) state.skills = list;
    } catch (err) {
      log('warn', 'skills: ' + errorText(err));
    }
  }
  const memoryValid = (item) => !!item && typeof item.id === 'string' && item.id !== ''
    && typeof item.text === 'string' && item.text.trim() !== '';

  // Settings, navigation and binding.
  function applyTheme() {
    let choice = null;
    try { choice = localStorage.getItem(KEYS.theme); } catch (_) { /* treated as unset */ }
    choice = choice || 'light';
    const dark = choice === 'dark' || (choice === 'system' && !!window.matchMedia
      && window.matchMedia('(prefers-color-scheme: dark)').matches);
    document.body.classList.toggle('dark', dark);
    bridge().setTheme(choice, dark);
  }
  function applyFont() {
    let size = null;
    try { size = localStorage.getItem(KEYS.font); } catch (_) { /* treated as unset */ }
    document.body.classList.toggle('fs-sm', size === 'sm');
    document.body.classList.toggle('fs-lg', size === 'lg');
  }
  function applyAppearance() {
    for (const name of ACCENTS) {
      document.body.classList.toggle('acc-' + name, name !== 'orvix' && state.settings.accent === name);
    }
    document.body.classList.toggle('w-lg', state.settings.width === 'lg');
  }
  function bind() {}
  function setSidebar(collapsed) {
    document.body.classList.toggle('sidebar-collapsed', !!collapsed);
    $('#sidebar-open').hidden = !collapsed;
    try { localStorage.setItem(KEYS.sidebar, collapsed ? '1' : '0'); } catch (_) { /* kept for this page */ }
  }
  function renderTitle() {
    const chat = currentChat();
    const onChat = state.view === 'chat';
    $('#title-wrap').hidden = !(onChat && chat && chat.messages && chat.messages.length);
    if (chat) $('#chat-title').textContent = chat.title;
    $('#temp-banner').hidden = !(onChat && chat && chat.temporary);
  }
  function go(view) {
    state.view = view;
    for (const section of $$('.view')) section.classList.toggle('active-view', section.id === view + '-view');
    for (const item of $$('.side-item[data-view]')) item.classList.toggle('active', item.dataset.view === view);
    if (view === 'chat') renderChat();
    renderTitle();
  }
  function openChangelog() {}

  // ---- boot ---------------------------------------------------------------

  function errorText(err) {
    if (err && typeof err === 'object' && typeof err.message === 'string' && err.message) return err.message;
    return String(err);
  }

  // Native errors may arrive wrapped by the shell as
  // "Error invoking remote method '<cmd>': Error: <text>".
  function stripInvokePrefix(text) {
    return String(text).replace(/^Error invoking remote method '[^']*': (?:Error: )?/, '');
  }

  function fatalDetail(err) {
    return stripInvokePrefix(errorText(err)).slice(0, 200);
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

  const byNewest = (a, b) => (Number(b && b.updatedAt) || 0) - (Number(a && a.updatedAt) || 0);
  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  async function boot() {
    const orvix = window.orvix;

    // 1. application information
    const info = await orvix.info();
    state.version = info.version;
    document.body.classList.add('overlay');
    $('#new-chat-kbd').textContent = 'Ctrl+' + 'N';
    $('#search-kbd').textContent = 'Ctrl+' + 'F';
    $('#about-version').textContent = 'v' + state.version;

    // 2. credential store status
    const status = await orvix.secrets.status();
    $('#auth-note').textContent = 'Key được mã hóa bằng kho khóa của hệ điều hành, chỉ lưu trên máy này và chỉ gửi tới máy chủ bạn chọn.';

    // 3. settings over the defaults
    const stored = read(KEYS.settings, {});
    const settings = Object.assign({}, DEFAULT_SETTINGS, isObject(stored) ? stored : {});
    if (settings.accent === 'clay') settings.accent = 'orvix';

    // 4-5. record store
    vault.onError(storageError);
    const dataKey = await orvix.secrets.dataKey();
    await vault.open(dataKey);

    // 6. older local-storage data
    await vault.migrate('chats', KEYS.chats);
    await vault.migrate('code', KEYS.code);
    await vault.migrateValue('assistants', KEYS.assistants);

    // 7.
    state.protection = Object.assign({}, status, { encryptedData: !!vault.encrypted() });
    state.settings = settings;
    const storedProviders = read(KEYS.providers, []);
    state.providers = Array.isArray(storedProviders) ? storedProviders.filter(isObject) : [];

    // 8. legacy single-provider data
    const keyringLegacy = await orvix.secrets.get('apiKey');
    const settingsKey = typeof settings.apiKey === 'string' ? settings.apiKey : '';
    const legacyKey = (typeof keyringLegacy === 'string' && keyringLegacy) || settingsKey || '';
    const legacyCustom = typeof settings.baseUrl === 'string' && settings.baseUrl !== ''
      && settings.baseUrl !== (self.ORVIX_CONFIG && self.ORVIX_CONFIG.API_URL);

    // 9. one provider from the older settings
    if (!state.providers.length && (legacyKey || legacyCustom)) {
      const preset = (P.PRESETS || []).find((p) => p.id === (legacyCustom ? 'custom' : 'orvix'));
      let baseUrl = preset.baseUrl;
      if (legacyCustom) {
        try { baseUrl = P.normalizeBase(settings.baseUrl); } catch (_) { baseUrl = preset.baseUrl; }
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
      state.providers = [provider];
      const rekey = (ref) => (typeof ref === 'string' && ref !== '' && !ref.includes('::') ? refOf(provider, ref) : ref);
      settings.model = rekey(settings.model);
      const oldReasoning = isObject(settings.reasoning) ? settings.reasoning : {};
      const reasoningMap = {};
      for (const key of Object.keys(oldReasoning)) reasoningMap[rekey(key)] = oldReasoning[key];
      settings.reasoning = reasoningMap;
    }

    // 10. The older key stays in the settings until the keyring holds it.
    delete settings.baseUrl;
    delete settings.protocol;
    delete settings.customModels;
    if (!settingsKey) delete settings.apiKey;

    // 11. provider keys, one after the other
    const unreadable = [];
    for (const provider of state.providers) {
      let key = '';
      try {
        const value = await orvix.secrets.get('key:' + provider.id);
        key = typeof value === 'string' ? value : '';
      } catch (_) {
        unreadable.push(provider.name);
      }
      if (!provider.apiKey) provider.apiKey = key;
      save.keys[provider.id] = key;
    }

    // 12. legacy clean-up
    if (legacyKey || legacyCustom) {
      const stored = await save.providers();
      if (stored) delete settings.apiKey;
      save.settings();
      if (stored) {
        await orvix.secrets.set('apiKey', '');
        try {
          localStorage.removeItem(MODELS_KEY);
          localStorage.removeItem(MODELS_SYNCED_KEY);
        } catch (_) { /* removed on a later start */ }
      }
    }

    // 13. allowed origins
    const rejected = await applyOrigins();
    if (rejected.length) {
      const hosts = rejected.map(hostOf).join(', ');
      setTimeout(() => showToast('Địa chỉ ' + hosts + ' không được phép (http:// chỉ dùng cho máy cục bộ). Hãy sửa trong Cài đặt → Nhà cung cấp.'), 2000);
    }
    if (unreadable.length) {
      setTimeout(() => showToast('Không đọc được API key của ' + unreadable.join(', ') + '. Hãy nhập lại trong Cài đặt → Nhà cung cấp.'), 3500);
    }

    // 14. collections
    const chats = await vault.load('chats');
    const loaded = Array.isArray(chats) ? chats : [];
    state.chats = loaded.filter((c) => isObject(c) && Array.isArray(c.messages) && !c.temporary).sort(byNewest);
    if (loaded.some((c) => isObject(c) && c.temporary)) setTimeout(() => save.chats(), 0);
    const chatLib = Lib().chat;
    if (chatLib && typeof chatLib.recoverRetry === 'function') {
      for (const chat of state.chats) chatLib.recoverRetry(chat.messages);
    }
    const code = await vault.load('code');
    state.codeSessions = (Array.isArray(code) ? code : []).filter(isObject).sort(byNewest);
    const assistants = await vault.loadValue('assistants', []);
    state.customAssistants = Array.isArray(assistants) ? assistants : [];
    const memories = await vault.load('memories');
    const memoryLib = Lib().memory;
    const valid = memoryLib && typeof memoryLib.valid === 'function' ? memoryLib.valid : memoryValid;
    state.memories = (Array.isArray(memories) ? memories : []).filter((m) => valid(m));
    await loadSkills();
    const projects = await vault.load('projects');
    state.projects = (Array.isArray(projects) ? projects : [])
      .filter((p) => isObject(p) && Array.isArray(p.files)).sort(byNewest);

    // 15. unreadable records stay in the store and are reported
    const problems = vault.problems();
    if (problems && problems.length) {
      log('warn', problems.join(' | '));
      setTimeout(() => showToast('Có ' + problems.length + ' mục dữ liệu cũ chưa đọc được. Bản gốc vẫn được giữ nguyên, không bị xóa.'), 1500);
    }

    // 16. saving on close
    orvix.onFlush(async () => {
      if (flushOff) return;
      clearTimeout(settingsTimer);
      save.settings();
      await vault.flush();
    });
    window.addEventListener('beforeunload', () => {
      if (flushOff) return;
      clearTimeout(settingsTimer);
      save.settings();
      vault.flush();
    });

    // 17. page set-up
    mountIcons();
    applyTheme();
    applyFont();
    applyAppearance();
    bind();
    let collapsed = false;
    try { collapsed = localStorage.getItem(KEYS.sidebar) === '1'; } catch (_) { /* expanded */ }
    setSidebar(collapsed);
    ensureChat();
    ensureCode();
    renderModels();

    // 18. MCP servers: subscribe before reading the list
    orvix.mcp.onChange(onMcpChange);
    onMcpChange(await orvix.mcp.list());

    // 19. empty chats other than the open one leave memory
    state.chats = state.chats.filter((c) => c.messages.length > 0 || c.id === state.activeChatId);

    // 20. version check
    const upgraded = state.providers.length > 0 && settings.seenVersion !== state.version;
    if (settings.seenVersion !== state.version) {
      settings.seenVersion = state.version;
      save.settings();
    }

    // 21. first run
    if (!state.providers.length) {
      booted = true;
      showAuth();
      return;
    }

    // 22. the application
    showApp();
    renderAccount();
    go('chat');
    booted = true;
    if (upgraded) openChangelog(false);
    await refreshAccount();
    syncModels();
  }

  async function start() {
    if (typeof speechSynthesis !== 'undefined' && speechSynthesis && speechSynthesis.addEventListener) {
      speechSynthesis.addEventListener('voiceschanged', () => {
        if (booted && state.view === 'chat' && !state.running) renderChat();
      });
    }

    $('#fatal-retry').addEventListener('click', () => {
      const o = bridge();
      if (o) o.relaunch(); else location.reload();
    });
    $('#fatal-quit').addEventListener('click', () => window.close());
    $('#fatal-diag').addEventListener('click', async () => {
      try {
        const o = bridge();
        const text = await o.diagnostics();
        if (await o.copy(text)) $('#fatal-diag').textContent = 'Đã sao chép';
      } catch (_) { /* nothing changes */ }
    });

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
      const text = errorText(err);
      if (text.includes('KEY_LOCKED')) {
        showFatal('Chưa mở được khóa mã hóa', 'Kho khóa của hệ điều hành (Keychain, Windows Credential, GNOME Keyring/KWallet) chưa sẵn sàng hoặc đã từ chối truy cập, nên Orvix chưa giải mã được hội thoại. Dữ liệu của bạn chưa bị thay đổi. Hãy mở khóa kho khóa rồi mở lại ứng dụng.');
      } else {
        showFatal('Ứng dụng không khởi động được', 'Đã xảy ra lỗi: ' + fatalDetail(err) + '. Hãy mở lại ứng dụng. Nếu lỗi lặp lại, sao chép thông tin chẩn đoán và gửi cho bên hỗ trợ.');
      }
    }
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
  start();
})();
