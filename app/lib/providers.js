// Provider presets and the pure rules every request path shares: base-URL
// normalisation, the API root, the protocol per model and the request headers.
// Also the data side of model references and model lists, so the main script
// keeps only the calls to the relay and the screens.
(function () {
  'use strict';

  // Same value as the configuration script's default; used when that script
  // is missing or incomplete.
  const DEFAULT_API_URL = 'https://api.orvix.invalid';
  const config = typeof self.ORVIX_CONFIG === 'object' && self.ORVIX_CONFIG ? self.ORVIX_CONFIG : {};
  const API_URL = typeof config.API_URL === 'string' && config.API_URL ? config.API_URL : DEFAULT_API_URL;

  const PRESETS = Object.freeze([
    { id: 'orvix', name: 'Orvix', icon: 'orvix', baseUrl: API_URL, protocol: 'auto', usage: true },
    { id: 'openai', name: 'OpenAI', icon: 'openai', baseUrl: 'https://api.openai.com', protocol: 'openai' },
    { id: 'anthropic', name: 'Anthropic', icon: 'anthropic', baseUrl: 'https://api.anthropic.com', protocol: 'anthropic' },
    { id: 'openrouter', name: 'OpenRouter', icon: 'openrouter', baseUrl: 'https://openrouter.ai/api', protocol: 'openai' },
    { id: 'gemini', name: 'Google Gemini', short: 'Gemini', icon: 'gemini',
      baseUrl: 'https://generativelanguage.googleapis.com/v1beta/openai', protocol: 'openai' },
    { id: 'deepseek', name: 'DeepSeek', icon: 'deepseek', baseUrl: 'https://api.deepseek.com', protocol: 'openai' },
    { id: 'ollama', name: 'Ollama (máy này)', icon: 'ollama', baseUrl: 'http://localhost:11434', protocol: 'openai', keyOptional: true },
    { id: 'lmstudio', name: 'LM Studio (máy này)', icon: 'lmstudio', baseUrl: 'http://localhost:1234', protocol: 'openai', keyOptional: true },
    { id: 'custom', name: 'Tùy chỉnh', icon: '', baseUrl: '', protocol: 'openai' },
  ].map((p) => Object.freeze(p)));

  // Model lists older than this are refreshed in the background before a send.
  const MODELS_FRESH_MS = 600000;
  const MAX_MODEL_ID = 200;

  function normalizeBase(value) {
    const text = String(value == null ? '' : value).trim();
    if (!text) return '';
    const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : 'https://' + text;
    let url;
    try {
      url = new URL(withScheme);
    } catch (e) {
      throw new Error('Địa chỉ không hợp lệ.');
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new Error('Địa chỉ phải bắt đầu bằng https://');
    return url.origin + url.pathname.replace(/\/+$/, '');
  }

  function apiRoot(base) {
    const url = new URL(base);
    return /\/v\d+(?:beta\d*)?(?:\/|$)/i.test(url.pathname) ? base : base + '/v1';
  }

  function isClaude(model) {
    return /(?:^|\/)claude-/i.test(String(model == null ? '' : model));
  }

  function protocolFor(provider, model) {
    const own = provider && provider.protocol;
    if (own === 'anthropic' || own === 'openai') return own;
    return isClaude(model) ? 'anthropic' : 'openai';
  }

  function headers(provider, key, protocol) {
    const token = String(key == null ? '' : key).trim();
    const out = { 'Content-Type': 'application/json' };
    if (token) {
      out.Authorization = 'Bearer ' + token;
      if (protocol !== 'openai') {
        out['x-api-key'] = token;
        out['anthropic-version'] = '2023-06-01';
      }
    }
    return out;
  }

  // Model references: provider id + "::" + model id; only the first "::" splits.
  function hostOf(base) {
    try {
      return new URL(base).host;
    } catch (e) {
      return String(base == null ? '' : base);
    }
  }

  function refOf(provider, model) {
    return provider.id + '::' + model;
  }

  function modelsOf(provider) {
    const out = [];
    const seen = new Set();
    for (const list of [provider.models, provider.customModels]) {
      if (!Array.isArray(list)) continue;
      for (const id of list) {
        if (typeof id !== 'string' || seen.has(id)) continue;
        seen.add(id);
        out.push(id);
      }
    }
    return out;
  }

  function activeProviders(providers) {
    return (providers || []).filter((p) => p && p.enabled);
  }

  function allModels(providers) {
    const out = [];
    for (const provider of activeProviders(providers)) {
      for (const id of modelsOf(provider)) out.push({ ref: refOf(provider, id), id, provider });
    }
    return out;
  }

  function parseRef(ref, providers) {
    if (typeof ref !== 'string') return null;
    const at = ref.indexOf('::');
    if (at < 1) return null;
    const pid = ref.slice(0, at);
    const provider = (providers || []).find((p) => p && p.id === pid);
    return provider ? { provider, id: ref.slice(at + 2) } : null;
  }

  // Ids of a model-list answer: `data` or `models`, items as texts or objects.
  function modelListOf(json) {
    const items = json && typeof json === 'object'
      ? (Array.isArray(json.data) ? json.data : Array.isArray(json.models) ? json.models : null)
      : null;
    const out = [];
    const seen = new Set();
    for (const item of items || []) {
      let id = item;
      if (item && typeof item === 'object') id = item.id != null ? item.id : item.slug != null ? item.slug : item.name;
      if (typeof id !== 'string' || !id.trim() || id.length > MAX_MODEL_ID) continue;
      id = id.trim().replace(/^models\//, '');
      if (!id || seen.has(id)) continue;
      seen.add(id);
      out.push(id);
    }
    return out;
  }

  // Outcome of a model-list probe from the relay's answer ({status, json}) or
  // its failure text ({error}).
  function probeResult(answer) {
    if (answer && answer.error != null) {
      return String(answer.error).includes('không hợp lệ')
        ? { ok: false, error: 'Địa chỉ này không được phép kết nối (http:// chỉ dùng cho máy cục bộ).' }
        : { ok: false, error: 'Không kết nối được. Kiểm tra mạng và địa chỉ API rồi thử lại.' };
    }
    const status = answer ? answer.status : 0;
    if (status === 401 || status === 403) return { ok: false, error: 'API key không hợp lệ.' };
    return { ok: true, models: status >= 200 && status <= 299 ? modelListOf(answer.json) : [] };
  }

  // The reference to fall back on when the current one is not offered: first
  // "sonnet", else first "gpt", else first model, else none.
  function pickDefaultRef(current, entries) {
    if (entries.some((e) => e.ref === current)) return current;
    const pick = entries.find((e) => /sonnet/i.test(e.id)) || entries.find((e) => /^gpt/i.test(e.id)) || entries[0];
    return pick ? pick.ref : '';
  }

  function listsStale(providers, now) {
    return activeProviders(providers).some((p) => !p.syncedAt || now - p.syncedAt > MODELS_FRESH_MS);
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    providers: {
      PRESETS, DEFAULT_API_URL, MODELS_FRESH_MS,
      normalizeBase, apiRoot, protocolFor, headers,
      hostOf, refOf, modelsOf, activeProviders, allModels, parseRef, modelListOf, probeResult, pickDefaultRef, listsStale,
    },
  });
})();
