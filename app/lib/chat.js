// Both wire protocols: request building, the server-sent-event parser, the
// turn driver over the bridge's stream, error texts and key masking, titles,
// and the pure list operations behind answer variants and message versions.
// No screen code lives here.
(function () {
  'use strict';

  const R = self.OrvixLib.reasoning;
  const P = self.OrvixLib.providers;

  const DEFAULT_MAX_TOKENS = 8192;
  const ADAPTIVE_MAX_TOKENS = 16000;
  const MASK = '[khóa đã ẩn]';
  const NO_CONTENT = '(không có nội dung)';
  const ERROR_BODY_MAX = 65536;
  const PLAIN_BODY_MAX = 2097152;
  const LENGTH_STOPS = ['length', 'max_tokens', 'model_context_window_exceeded'];
  const HTML_TEXT = 'Địa chỉ API trả về một trang web thay vì dữ liệu API. Kiểm tra lại địa chỉ (thường cần kết thúc bằng /v1).';
  const TITLE_SYSTEM = 'Đặt tên hội thoại tối đa 6 từ, cùng ngôn ngữ người dùng, không dấu ngoặc kép, không dấu chấm cuối. Chỉ trả về tên.';

  const MAX_VARIANTS = 10;
  const MAX_VERSIONS = 10;
  const MAX_TAIL = 400;
  const MAX_VARIANT_MESSAGES = 50;

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const str = (v) => (typeof v === 'string' ? v : '');
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  // First n whole characters (never half of a surrogate pair: a text cut
  // there cannot cross the command channel, which takes well-formed UTF-16
  // only). Walks at most n characters, so a long text costs no copy.
  function firstChars(text, n) {
    if (text.length <= n) return text;
    let end = 0;
    for (let count = 0; count < n && end < text.length; count++) {
      const c = text.charCodeAt(end);
      end += c >= 0xD800 && c <= 0xDBFF && (text.charCodeAt(end + 1) & 0xFC00) === 0xDC00 ? 2 : 1;
    }
    return text.slice(0, end);
  }

  function cut(text, n) {
    const kept = firstChars(text, n);
    return kept.length < text.length ? kept + '…' : text;
  }

  // "o" + digit or "gpt-5" at the start of the id's last path part.
  function isStrict(model) {
    return /^(?:o\d|gpt-5)/.test(R.normalizeId(model));
  }

  // ---- Wire requests ----

  function limitHistory(history, limit) {
    const list = Array.isArray(history) ? history : [];
    if (!(typeof limit === 'number' && limit > 0) || list.length <= limit) return list.slice();
    const tail = list.slice(list.length - limit);
    const first = tail.findIndex((m) => m && m.role === 'user');
    if (first >= 0) return tail.slice(first);
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i] && list[i].role === 'user') return list.slice(i);
    }
    return tail;
  }

  function toolResultText(call) {
    const status = call && call.status;
    if (status === 'done' || status === 'error' || status === 'denied') {
      const result = call.result == null ? '' : String(call.result);
      return result || NO_CONTENT;
    }
    return 'Đã hủy.';
  }

  function intactBlocks(blocks) {
    const out = [];
    for (const b of Array.isArray(blocks) ? blocks : []) {
      if (!b) continue;
      if (b.type === 'thinking' && b.signature) out.push({ type: 'thinking', thinking: str(b.thinking), signature: b.signature });
      else if (b.type === 'redacted_thinking' && b.data) out.push({ type: 'redacted_thinking', data: b.data });
    }
    return out;
  }

  function argsOf(call) {
    return isObject(call.args) ? call.args : {};
  }

  // Tool calls as plain text, for requests that declare no tools (the
  // Anthropic protocol refuses tool blocks then).
  function flattenCalls(calls) {
    return calls.map((c) => '[Công cụ ' + (c.serverName ? c.serverName + ' · ' : '') + (c.name || c.key) + '] '
      + cut(JSON.stringify(argsOf(c)), 400) + '\n→ ' + cut(toolResultText(c), 2000)).join('\n');
  }

  const IMAGE_URL = /^data:image\/(jpeg|png|gif|webp);base64,([\s\S]+)$/i;

  function apiContent(message, anthropic) {
    const atts = Array.isArray(message.attachments) ? message.attachments : [];
    const images = [];
    const files = [];
    for (const a of atts) {
      if (!a) continue;
      if (a.kind === 'image') {
        const pic = a.dataUrl || a.thumb;
        const m = typeof pic === 'string' ? IMAGE_URL.exec(pic) : null;
        if (m) images.push({ url: pic, type: 'image/' + m[1].toLowerCase(), data: m[2] });
      } else if (a.kind === 'text' && typeof a.text === 'string') {
        files.push(a);
      }
    }
    const parts = files.map((f) => '<file name="' + String(f.name || 'tệp').replace(/["<>\r\n]/g, '_') + '">\n' + f.text + '\n</file>');
    parts.push(str(message.content));
    const text = parts.filter(Boolean).join('\n\n');
    if (!images.length) return text || NO_CONTENT;
    const content = images.map((img) => (anthropic
      ? { type: 'image', source: { type: 'base64', media_type: img.type, data: img.data } }
      : { type: 'image_url', image_url: { url: img.url } }));
    content.push({ type: 'text', text: text || 'Hãy mô tả ảnh này.' });
    return content;
  }

  function buildApiMessages(history, { anthropic, ref, withTools = true } = {}) {
    const list = Array.isArray(history) ? history : [];
    let lastUser = -1;
    list.forEach((m, i) => { if (m && m.role === 'user') lastUser = i; });
    const out = [];
    list.forEach((m, i) => {
      if (!m) return;
      if (m.role === 'user') {
        out.push({ role: 'user', content: apiContent(m, anthropic) });
        return;
      }
      const own = Array.isArray(m.toolCalls) ? m.toolCalls.filter(Boolean) : [];
      const calls = withTools ? own : [];
      const text = withTools ? str(m.content) : [str(m.content), flattenCalls(own)].filter(Boolean).join('\n\n');
      const blocks = anthropic && withTools && i > lastUser && m.model === ref ? intactBlocks(m.thinkingBlocks) : [];
      if (!calls.length) {
        if (!text) return;
        out.push({ role: 'assistant', content: blocks.length ? blocks.concat([{ type: 'text', text }]) : text });
        return;
      }
      if (anthropic) {
        const content = blocks.slice();
        if (text) content.push({ type: 'text', text });
        for (const c of calls) content.push({ type: 'tool_use', id: c.id, name: c.key, input: argsOf(c) });
        out.push({ role: 'assistant', content });
        out.push({
          role: 'user',
          content: calls.map((c) => {
            const part = { type: 'tool_result', tool_use_id: c.id, content: toolResultText(c) };
            if (c.status !== 'done') part.is_error = true;
            return part;
          }),
        });
        return;
      }
      out.push({
        role: 'assistant',
        content: text || null,
        tool_calls: calls.map((c) => ({ id: c.id, type: 'function', function: { name: c.key, arguments: JSON.stringify(argsOf(c)) } })),
      });
      for (const c of calls) out.push({ role: 'tool', tool_call_id: c.id, content: toolResultText(c) });
    });
    return out;
  }

  // Function names a provider sees must differ, and a call must reach the
  // tool it names: two servers whose names clean alike (or one pasted
  // twice) list equal keys. The first of a key keeps it; each later one
  // takes "_2", "_3", … (the first such name no entry holds), its key cut
  // to leave room so that it stays within 64 characters of the key
  // alphabet. The same list always gives the same keys.
  const TOOL_KEY_MAX = 64;
  function uniqueToolKeys(tools) {
    const list = Array.isArray(tools) ? tools : [];
    const taken = new Set(list.map((t) => t && t.key));
    const kept = new Set();
    return list.map((t) => {
      if (!t || typeof t.key !== 'string' || !kept.has(t.key)) {
        if (t) kept.add(t.key);
        return t;
      }
      let key;
      for (let n = 2; ; n++) {
        const suffix = '_' + n;
        key = t.key.slice(0, TOOL_KEY_MAX - suffix.length) + suffix;
        if (!taken.has(key)) break;
      }
      taken.add(key);
      return Object.assign({}, t, { key });
    });
  }

  function buildRequest({ provider, model, protocol, ref, history, system = '', tools = [], settings = {}, includeUsage = false, stream = true }) {
    const anthropic = protocol === 'anthropic';
    const toolList = Array.isArray(tools) ? tools : [];
    const cfg = settings || {};
    const messages = buildApiMessages(limitHistory(history, cfg.contextLimit), { anthropic, ref, withTools: toolList.length > 0 });
    const wireTools = toolList.map((t) => (anthropic
      ? { name: t.key, description: t.description, input_schema: t.inputSchema }
      : { type: 'function', function: { name: t.key, description: t.description, parameters: t.inputSchema } }));
    const strict = isStrict(model);
    const maxTokens = typeof cfg.maxTokens === 'number' && Number.isFinite(cfg.maxTokens) && cfg.maxTokens > 0 ? cfg.maxTokens : null;
    const systemText = str(system);

    const payload = { model };
    if (anthropic) {
      payload.max_tokens = maxTokens || DEFAULT_MAX_TOKENS;
      payload.stream = stream;
      if (systemText) payload.system = systemText;
      payload.messages = messages;
    } else {
      payload.stream = stream;
      if (includeUsage) payload.stream_options = { include_usage: true };
      payload.messages = systemText ? [{ role: 'system', content: systemText }].concat(messages) : messages;
    }
    if (wireTools.length) payload.tools = wireTools;

    const choices = isObject(cfg.reasoning) ? cfg.reasoning : {};
    const level = Object.prototype.hasOwnProperty.call(choices, ref) ? choices[ref] : 'default';
    Object.assign(payload, R.parameters(model, level, protocol, maxTokens));
    if (anthropic && payload.thinking && payload.thinking.type === 'adaptive' && !maxTokens) payload.max_tokens = ADAPTIVE_MAX_TOKENS;
    if (!anthropic && maxTokens) {
      if (strict) payload.max_completion_tokens = maxTokens;
      else payload.max_tokens = maxTokens;
    }
    const thinking = (payload.thinking && payload.thinking.type !== 'disabled') || payload.reasoning_effort != null || strict;
    if (typeof cfg.temperature === 'number' && Number.isFinite(cfg.temperature) && !thinking) {
      payload.temperature = anthropic ? Math.min(cfg.temperature, 1) : cfg.temperature;
    }
    return {
      url: P.apiRoot(provider.baseUrl) + (anthropic ? '/messages' : '/chat/completions'),
      headers: P.headers(provider, provider.apiKey, protocol),
      body: JSON.stringify(payload),
      payload,
    };
  }

  function redact(text, keys = []) {
    let out = text == null ? '' : String(text);
    for (const key of Array.isArray(keys) ? keys : []) {
      if (typeof key === 'string' && key.length >= 8) out = out.split(key).join(MASK);
    }
    out = out.replace(/\b[srp]k-[A-Za-z0-9_-]{16,}/g, MASK);
    out = out.replace(/(Bearer\s+)[A-Za-z0-9._~+/=-]{16,}/gi, '$1' + MASK);
    return out;
  }

  function parseArgs(text) {
    const raw = text == null ? '' : String(text);
    if (!raw.trim()) return { args: {}, bad: false };
    try {
      const value = JSON.parse(raw);
      if (isObject(value)) return { args: value, bad: false };
    } catch (e) { /* reported as bad below */ }
    return { args: {}, bad: true };
  }

  // ---- Stream parsing ----

  function createParser({ anthropic, onText, onThinking } = {}) {
    const state = { text: '', thinking: '', blocks: [], calls: new Map(), finish: '', usage: null, error: '', done: false, frames: 0 };
    let buffer = '';
    let finished = false;
    // Think-tag splitter (OpenAI protocol only).
    let mode = 'start';
    let pending = '';

    function addText(piece) {
      if (!piece) return;
      state.text += piece;
      if (onText) onText(state.text);
    }
    function addThinking(piece) {
      if (!piece) return;
      state.thinking += piece;
      if (onThinking) onThinking(state.thinking);
    }
    function mergeUsage(input, output) {
      const hasIn = typeof input === 'number';
      const hasOut = typeof output === 'number';
      if (!hasIn && !hasOut) return;
      const old = state.usage || { input: 0, output: 0 };
      state.usage = { input: Math.max(old.input, hasIn ? input : 0), output: Math.max(old.output, hasOut ? output : 0) };
    }

    function split(piece) {
      pending += piece;
      for (;;) {
        if (mode === 'start') {
          const head = pending.replace(/^\s+/, '');
          if (!head) return;
          if (head.startsWith('<think>')) {
            mode = 'think';
            pending = head.slice(7);
            continue;
          }
          if ('<think>'.startsWith(head)) return;
          mode = 'answer';
          continue;
        }
        if (mode === 'think') {
          const at = pending.indexOf('</think>');
          if (at >= 0) {
            addThinking(pending.slice(0, at));
            pending = pending.slice(at + 8).replace(/^\s+/, '');
            mode = 'answer';
            continue;
          }
          let hold = Math.min(7, pending.length);
          while (hold > 0 && !'</think>'.startsWith(pending.slice(pending.length - hold))) hold--;
          addThinking(pending.slice(0, pending.length - hold));
          pending = pending.slice(pending.length - hold);
          return;
        }
        addText(pending);
        pending = '';
        return;
      }
    }

    function onAnthropic(ev) {
      const index = ev.index;
      switch (ev.type) {
        case 'message_start': {
          const u = ev.message && ev.message.usage;
          if (u) {
            const n = (v) => (typeof v === 'number' ? v : 0);
            mergeUsage(n(u.input_tokens) + n(u.cache_read_input_tokens) + n(u.cache_creation_input_tokens), u.output_tokens);
          }
          break;
        }
        case 'content_block_start': {
          const b = ev.content_block;
          if (b.type === 'thinking' || b.type === 'redacted_thinking') state.blocks[index] = Object.assign({}, b);
          else if (b.type === 'tool_use') state.calls.set(index, { id: b.id, name: str(b.name), json: '' });
          else if (b.type === 'text') addText(str(b.text));
          break;
        }
        case 'content_block_delta': {
          const d = ev.delta;
          const block = state.blocks[index];
          if (d.type === 'thinking_delta') {
            if (block && typeof d.thinking === 'string') {
              block.thinking = str(block.thinking) + d.thinking;
              addThinking(d.thinking);
            }
          } else if (d.type === 'signature_delta') {
            if (block && typeof d.signature === 'string') block.signature = str(block.signature) + d.signature;
          } else if (d.type === 'input_json_delta') {
            const call = state.calls.get(index);
            if (call && typeof d.partial_json === 'string') call.json += d.partial_json;
          } else if (d.type === 'text_delta') {
            addText(str(d.text));
          }
          break;
        }
        case 'message_delta':
          if (ev.delta && ev.delta.stop_reason) state.finish = String(ev.delta.stop_reason);
          if (isObject(ev.usage)) mergeUsage(ev.usage.input_tokens, ev.usage.output_tokens);
          break;
        case 'message_stop':
          state.done = true;
          break;
        default:
          break;
      }
    }

    function onOpenAI(ev) {
      const u = ev.usage;
      if (isObject(u)) {
        mergeUsage(typeof u.prompt_tokens === 'number' ? u.prompt_tokens : u.input_tokens,
          typeof u.completion_tokens === 'number' ? u.completion_tokens : u.output_tokens);
      }
      const choice = Array.isArray(ev.choices) ? ev.choices[0] : undefined;
      if (!choice) return;
      const delta = choice.delta || choice.message || {};
      const reasoning = delta.reasoning_content != null ? delta.reasoning_content : delta.reasoning;
      if (typeof reasoning === 'string') addThinking(reasoning);
      if (typeof delta.content === 'string' && delta.content) split(delta.content);
      if (Array.isArray(delta.tool_calls)) {
        for (const tc of delta.tool_calls) {
          if (!tc) continue;
          const index = typeof tc.index === 'number' ? tc.index : 0;
          let call = state.calls.get(index);
          if (!call) {
            call = { id: '', name: '', json: '' };
            state.calls.set(index, call);
          }
          if (tc.id != null) call.id = tc.id;
          const fn = tc.function || {};
          if (typeof fn.name === 'string') call.name += fn.name;
          if (typeof fn.arguments === 'string') call.json += fn.arguments;
        }
      }
      if (choice.finish_reason) state.finish = String(choice.finish_reason);
    }

    function handleEvent(raw) {
      const lines = raw.split(/\r?\n/);
      const data = [];
      for (const line of lines) {
        if (!line.startsWith('data:')) continue;
        data.push(line.charAt(5) === ' ' ? line.slice(6) : line.slice(5));
      }
      const text = data.join('\n');
      const trimmed = text.trim();
      if (!trimmed) return;
      state.frames += 1;
      if (trimmed === '[DONE]') {
        state.done = true;
        return;
      }
      let ev;
      try {
        ev = JSON.parse(text);
      } catch (e) {
        return;
      }
      if (!isObject(ev)) return;
      const err = ev.error;
      if (err !== undefined && err !== null && err !== false && err !== 0 && err !== '') {
        state.error = typeof err === 'string' ? err
          : (err && typeof err.message === 'string' && err.message) ? err.message : 'Máy chủ báo lỗi giữa chừng.';
        return;
      }
      try {
        if (anthropic) onAnthropic(ev);
        else onOpenAI(ev);
      } catch (e) {
        // An event of an unexpected shape; the stream goes on.
      }
    }

    const BLANK_LINE = /\r?\n\r?\n/g;
    // Where the next blank-line search starts, so a long event that arrives in
    // many chunks is not scanned again from its beginning for every chunk.
    let scanFrom = 0;

    function feed(chunk) {
      if (finished || typeof chunk !== 'string' || !chunk) return;
      buffer += chunk;
      for (;;) {
        BLANK_LINE.lastIndex = scanFrom;
        const m = BLANK_LINE.exec(buffer);
        if (!m) break;
        const event = buffer.slice(0, m.index);
        buffer = buffer.slice(m.index + m[0].length);
        scanFrom = 0;
        handleEvent(event);
      }
      // A separator is at most four characters long.
      scanFrom = Math.max(0, buffer.length - 3);
    }

    function finish() {
      if (finished) return;
      finished = true;
      if (buffer) {
        const last = buffer;
        buffer = '';
        handleEvent(last);
      }
      if (pending) {
        if (mode === 'think') addThinking(pending);
        else addText(pending);
        pending = '';
      }
    }

    function result() {
      const now = Date.now();
      const toolCalls = [];
      const indexes = Array.from(state.calls.keys()).sort((a, b) => a - b);
      for (const i of indexes) {
        const c = state.calls.get(i);
        if (!c.name) continue;
        const parsed = parseArgs(c.json);
        const call = { id: c.id || 'call_' + now + '_' + toolCalls.length, key: c.name, args: parsed.args };
        if (parsed.bad) call.badArgs = true;
        toolCalls.push(call);
      }
      const ended = state.done || !!state.finish;
      let truncated = '';
      if (LENGTH_STOPS.includes(state.finish)) truncated = 'length';
      else if (!ended && (state.text || toolCalls.length)) truncated = 'cut';
      return {
        text: state.text,
        thinking: state.thinking,
        thinkingBlocks: intactBlocks(state.blocks),
        toolCalls,
        usage: state.usage ? { input: state.usage.input, output: state.usage.output } : null,
        finish: state.finish,
        truncated,
      };
    }

    return { state, feed, finish, result };
  }

  // ---- Whole bodies, errors and the turn driver ----

  function fromPlainBody(raw, anthropic) {
    let value;
    try {
      value = JSON.parse(raw);
    } catch (e) {
      if (/^\s*(?:<!doctype|<html)/i.test(String(raw))) throw new Error(HTML_TEXT);
      return null;
    }
    if (!isObject(value)) return null;
    const err = value.error;
    if (err !== undefined && err !== null && err !== false && err !== 0 && err !== '') {
      throw new Error(typeof err === 'string' ? err : (err && typeof err.message === 'string' && err.message) ? err.message : 'Máy chủ báo lỗi.');
    }
    const now = Date.now();
    if (anthropic) {
      const parts = Array.isArray(value.content) ? value.content.filter(Boolean) : [];
      const text = parts.filter((p) => p.type === 'text').map((p) => str(p.text)).join('');
      const toolCalls = parts.filter((p) => p.type === 'tool_use').map((p, i) => ({
        id: p.id || 'call_' + now + '_' + i,
        key: p.name,
        args: isObject(p.input) ? p.input : {},
      }));
      return { text, toolCalls, finish: value.stop_reason ? String(value.stop_reason) : '' };
    }
    const choice = Array.isArray(value.choices) && isObject(value.choices[0]) ? value.choices[0] : {};
    const message = isObject(choice.message) ? choice.message : {};
    const calls = Array.isArray(message.tool_calls) ? message.tool_calls.filter((c) => c && c.function && c.function.name) : [];
    const toolCalls = calls.map((c, i) => {
      const parsed = parseArgs(c.function.arguments);
      const call = { id: c.id || 'call_' + now + '_' + i, key: c.function.name, args: parsed.args };
      if (parsed.bad) call.badArgs = true;
      return call;
    });
    return { text: str(message.content), toolCalls, finish: choice.finish_reason ? String(choice.finish_reason) : '' };
  }

  function describeError(json, status, name = '') {
    let message = '';
    if (isObject(json)) {
      if (typeof json.message === 'string' && json.message) message = json.message;
      else if (isObject(json.error) && typeof json.error.message === 'string') message = json.error.message;
      else if (typeof json.error === 'string') message = json.error;
    }
    message = firstChars(message, 300);
    const detail = message ? ' (' + message + ')' : '';
    switch (status) {
      case 401: return name ? 'API key của ' + name + ' không hợp lệ.' : 'API key không hợp lệ.';
      case 402: return 'Số dư không đủ. Vui lòng nạp thêm.' + detail;
      case 403: return 'Không có quyền truy cập (403).' + detail;
      case 429: return 'Yêu cầu quá nhanh hoặc đã chạm giới hạn. Thử lại sau ít phút.' + detail;
      default:
        if (message) return message;
        if (status === 404) return 'Không tìm thấy điểm cuối API (404). Kiểm tra địa chỉ API, thường cần kết thúc bằng /v1.';
        return 'Máy chủ trả về lỗi ' + status + '.';
    }
  }

  function connectionText(provider, error) {
    let detail = String(error == null ? '' : error)
      .replace(/^Error invoking remote method '[^']*': (?:Error: )?/, '')
      .replace(/^Error: /, '')
      .replace(/\.$/, '');
    detail = firstChars(detail, 160);
    return 'Mất kết nối tới ' + P.hostOf(provider.baseUrl) + (detail ? ' (' + detail + ')' : '')
      + '. Kiểm tra mạng, địa chỉ API và proxy rồi thử lại.';
  }

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  async function stream(options) {
    const { transport, requestId, provider, model, protocol, ref, history, system, tools, settings, onText, onThinking } = options;
    const anthropic = protocol === 'anthropic';
    const keys = [provider.apiKey];
    const fail = (text) => new Error(redact(text, keys));

    async function attempt(includeUsage) {
      const req = buildRequest({ provider, model, protocol, ref, history, system, tools, settings, includeUsage, stream: true });
      const parser = createParser({ anthropic, onText, onThinking });
      let status = 0;
      let raw = '';
      const res = await transport({ id: requestId, url: req.url, method: 'POST', headers: req.headers, body: req.body }, (ev) => {
        if (!ev) return;
        if (ev.status != null) status = ev.status;
        if (typeof ev.text !== 'string') return;
        if (!(status >= 200 && status <= 299)) {
          if (raw.length < ERROR_BODY_MAX) raw += ev.text;
          return;
        }
        parser.feed(ev.text);
        if (parser.state.frames === 0 && raw.length < PLAIN_BODY_MAX) raw += ev.text;
      });
      return { res: res || {}, status, raw, parser };
    }

    const wantUsage = !anthropic && !provider.noStreamUsage;
    let a = await attempt(wantUsage);
    // Some OpenAI-compatible servers refuse the usage option; ask once more
    // without it. A stopped attempt is not retried: the user's Stop must hold.
    if (wantUsage && !a.res.aborted && (a.status === 400 || a.status === 422) && /stream_options|include_usage/i.test(a.raw)) {
      provider.noStreamUsage = true;
      a = await attempt(false);
    }
    const { res, status, raw, parser } = a;
    if (res.aborted) {
      parser.finish();
      return Object.assign({ aborted: true }, parser.result());
    }
    if (!res.ok) throw fail(connectionText(provider, res.error));
    if (!(status >= 200 && status <= 299)) throw fail(describeError(parseJson(raw), status, provider.name));
    parser.finish();
    if (parser.state.error) throw fail(parser.state.error);
    const result = parser.result();
    if (!result.text && !result.toolCalls.length && parser.state.frames === 0) {
      let plain;
      try {
        plain = fromPlainBody(raw, anthropic);
      } catch (e) {
        throw fail(e && e.message);
      }
      if (plain) {
        result.text = plain.text;
        result.toolCalls = plain.toolCalls;
        result.finish = plain.finish;
        if (plain.text && onText) onText(plain.text);
        result.truncated = LENGTH_STOPS.includes(plain.finish) ? 'length' : '';
      }
    }
    return Object.assign({ aborted: false }, result);
  }

  // ---- Titles ----

  function isReasoningModel(model) {
    const id = String(model == null ? '' : model).toLowerCase();
    return /(?:^|\/)(?:o\d|gpt-5)/.test(id)
      || ['gemini-2.5', 'gpt-oss', 'qwen3', 'grok-4', 'reason', 'qwq', 'think'].some((w) => id.includes(w))
      || /(?:^|[-/])r1(?:[-_:.]|$)/.test(id);
  }

  function titleRequest({ provider, model, protocol, ref, user, reply }) {
    const content = firstChars(String(user == null ? '' : user), 500) + '\n\n---\nTrợ lý: ' + firstChars(String(reply == null ? '' : reply), 300);
    const reasoning = isReasoningModel(model);
    const settings = { maxTokens: reasoning ? 1024 : 64 };
    if (reasoning && /(?:^|\/)(?:o\d|gpt-5)/i.test(String(model))) settings.reasoning = { [ref]: 'low' };
    return buildRequest({ provider, model, protocol, ref, history: [{ role: 'user', content }], system: TITLE_SYSTEM, settings, stream: false });
  }

  const SYMMETRIC = ['**', '__', '*', '_', '`', '"', "'"];
  const PAIRED = [['“', '”'], ['‘', '’'], ['«', '»']];

  function unwrap(t) {
    for (const d of SYMMETRIC) {
      if (t.length >= 2 * d.length && t.startsWith(d) && t.endsWith(d)) {
        const inside = t.slice(d.length, t.length - d.length);
        if (!inside.includes(d)) return inside;
      }
    }
    for (const [open, close] of PAIRED) {
      if (t.length >= 2 && t.startsWith(open) && t.endsWith(close)) {
        const inside = t.slice(open.length, t.length - close.length);
        if (!inside.includes(close)) return inside;
      }
    }
    return t;
  }

  function cleanTitle(text) {
    let s = String(text == null ? '' : text).replace(/<think>[\s\S]*?<\/think>/gi, '');
    if (/^\s*<think>/i.test(s)) s = '';
    const line = s.split(/\r\n|\r|\n/).find((l) => l.trim());
    let t = line ? line.trim() : '';
    for (;;) {
      const before = t;
      t = unwrap(t.replace(/^[\s#>]+/, '').replace(/[\s.。]+$/, ''));
      if (t === before) break;
    }
    return self.OrvixLib.cutName(t, 60);
  }

  // ---- Answer variants and message versions ----

  const isUser = (m) => !!m && m.role === 'user';

  function turnStart(messages, end = messages.length) {
    let i = end;
    while (i > 0 && !isUser(messages[i - 1])) i--;
    return i;
  }

  function bareCopy(m) {
    const c = clone(m);
    delete c.variants;
    delete c.variant;
    delete c.retrying;
    return c;
  }

  function variantOf(turn) {
    return { messages: turn.map(bareCopy) };
  }

  const validIndex = (i, list) => Number.isInteger(i) && i >= 0 && i < list.length;

  function beginRetry(messages) {
    const start = turnStart(messages);
    const turn = messages.slice(start);
    const carrier = turn[turn.length - 1];
    let list = [];
    let current = -1;
    if (carrier && !carrier.error) {
      if (Array.isArray(carrier.variants) && carrier.variants.length) {
        list = carrier.variants.slice();
        if (validIndex(carrier.variant, list)) {
          current = carrier.variant;
          list[current] = variantOf(turn);
        } else {
          // A carrier whose index is lost: keep the shown turn as a new entry.
          list.push(variantOf(turn));
          current = list.length - 1;
        }
      } else {
        list = [variantOf(turn)];
        current = 0;
      }
    } else if (carrier && Array.isArray(carrier.variants) && carrier.variants.length) {
      list = carrier.variants.filter((v, i) => i !== carrier.variant);
      current = list.length - 1;
    }
    messages.splice(start);
    return { turn, list, current };
  }

  function holdRetry(carrier, retry) {
    carrier.variants = retry.list;
    carrier.variant = retry.current;
    carrier.retrying = true;
  }

  function finishRetry(messages, retry) {
    let lastUser = -1;
    messages.forEach((m, i) => { if (isUser(m)) lastUser = i; });
    if (messages.length - 1 <= lastUser) {
      messages.push(...retry.turn);
      return;
    }
    const turn = messages.slice(turnStart(messages));
    const list = retry.list.concat([variantOf(turn)]).slice(-MAX_VARIANTS);
    for (const m of turn) {
      delete m.variants;
      delete m.variant;
      delete m.retrying;
    }
    const carrier = turn[turn.length - 1];
    carrier.variants = list;
    carrier.variant = list.length - 1;
  }

  function recoverRetry(messages) {
    if (!Array.isArray(messages)) return messages;
    const at = messages.findIndex((m) => m && m.retrying);
    if (at < 0) return messages;
    const held = messages[at];
    const list = Array.isArray(held.variants) ? held.variants : [];
    const shown = held.variant;
    messages.splice(at);
    const entry = validIndex(shown, list) ? list[shown] : null;
    if (entry && Array.isArray(entry.messages) && entry.messages.length) {
      const copies = entry.messages.map(bareCopy);
      const carrier = copies[copies.length - 1];
      carrier.variants = list;
      carrier.variant = shown;
      messages.push(...copies);
    }
    return messages;
  }

  function switchVariant(messages, index, to) {
    const carrier = messages[index];
    if (!carrier || !Array.isArray(carrier.variants)) return null;
    const start = turnStart(messages, index + 1);
    const turn = messages.slice(start, index + 1);
    const list = carrier.variants.slice();
    if (validIndex(carrier.variant, list)) list[carrier.variant] = variantOf(turn);
    const entry = validIndex(to, list) ? list[to] : null;
    if (!entry || !Array.isArray(entry.messages) || !entry.messages.length) return null;
    const inserted = entry.messages.map(bareCopy);
    messages.splice(start, turn.length, ...inserted);
    const next = inserted[inserted.length - 1];
    next.variants = list;
    next.variant = to;
    return next;
  }

  const attachmentsOf = (m) => (Array.isArray(m.attachments) ? m.attachments : []);

  // Versions in working form: every entry with its own attachments.
  function readVersions(messages, index) {
    const carrier = messages[index];
    const own = attachmentsOf(carrier);
    let list;
    let shown = 0;
    if (Array.isArray(carrier.versions) && carrier.versions.length) {
      list = carrier.versions.map((v) => ({
        content: str(v && v.content),
        attachments: v && v.sameAttachments ? clone(own) : clone(Array.isArray(v && v.attachments) ? v.attachments : []),
        tail: Array.isArray(v && v.tail) ? v.tail : [],
      }));
      if (validIndex(carrier.version, list)) shown = carrier.version;
    } else {
      list = [{ content: str(carrier.content), attachments: own, tail: [] }];
    }
    list[shown] = { content: str(carrier.content), attachments: clone(own), tail: clone(messages.slice(index + 1)) };
    return list;
  }

  // Stored form: attachments equal to the carrier's are not copied again.
  function storeVersions(list, carrierAttachments) {
    const same = JSON.stringify(carrierAttachments || []);
    return list.map((v) => (JSON.stringify(v.attachments) === same
      ? { content: v.content, sameAttachments: true, tail: v.tail }
      : { content: v.content, attachments: v.attachments, tail: v.tail }));
  }

  function pushVersion(messages, index, content) {
    const carrier = messages[index];
    const own = attachmentsOf(carrier);
    let list = readVersions(messages, index);
    list.push({ content, attachments: clone(own), tail: [] });
    list = list.slice(-MAX_VERSIONS);
    messages.splice(index + 1);
    carrier.content = content;
    carrier.versions = storeVersions(list, own);
    carrier.version = list.length - 1;
    return carrier;
  }

  function switchVersion(messages, index, to) {
    const carrier = messages[index];
    const list = readVersions(messages, index);
    const entry = validIndex(to, list) ? list[to] : null;
    if (!entry) return null;
    messages.splice(index + 1, messages.length, ...clone(entry.tail));
    carrier.content = entry.content;
    carrier.attachments = clone(entry.attachments);
    carrier.versions = storeVersions(list, carrier.attachments);
    carrier.version = to;
    return carrier;
  }

  function cleanVariants(list, keep) {
    const out = [];
    for (const entry of Array.isArray(list) ? list.slice(0, MAX_VARIANTS) : []) {
      const msgs = entry && Array.isArray(entry.messages) ? entry.messages : [];
      const kept = msgs.filter((m) => m && m.role === 'assistant').slice(0, MAX_VARIANT_MESSAGES)
        .map((m) => keep(m)).filter(Boolean);
      if (kept.length) out.push({ messages: kept });
    }
    return out;
  }

  function cleanVersions(list, keep, active, carrierAttachments) {
    const own = Array.isArray(carrierAttachments) ? carrierAttachments : [];
    const out = [];
    let shown = -1;
    let cut = 0;
    (Array.isArray(list) ? list.slice(0, MAX_VERSIONS) : []).forEach((entry, i) => {
      if (!entry || typeof entry.content !== 'string') return;
      const head = keep({ role: 'user', content: entry.content, attachments: entry.sameAttachments === true ? own : entry.attachments }, false);
      if (!head) return;
      if (i === active) shown = out.length;
      const tail = Array.isArray(entry.tail) ? entry.tail : [];
      cut += Math.max(0, tail.length - MAX_TAIL);
      const keptTail = tail.slice(0, MAX_TAIL).map((m) => keep(m, true)).filter(Boolean);
      out.push({ content: head.content, attachments: attachmentsOf(head), tail: keptTail });
    });
    const version = active == null ? out.length - 1 : shown;
    return { versions: storeVersions(out, own), version, cut };
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    chat: {
      buildRequest, buildApiMessages, limitHistory, uniqueToolKeys, apiContent, toolResultText, redact, parseArgs,
      createParser, stream, fromPlainBody, describeError, titleRequest, cleanTitle,
      turnStart, beginRetry, holdRetry, finishRetry, recoverRetry, switchVariant,
      cleanVariants, cleanVersions, pushVersion, switchVersion, firstChars,
      MAX_VARIANTS, MAX_VERSIONS, MAX_TAIL,
    },
  });
})();
