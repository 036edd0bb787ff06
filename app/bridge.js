// The page's one way to the native side. Every command call and event
// subscription of the interface goes through window.orvix; nothing else
// touches the shell's script object.
(function () {
  'use strict';
  const shell = self.__ORVIX_SHELL__;
  if (!shell || typeof shell.invoke !== 'function' || typeof shell.listen !== 'function') return;

  const invoke = (cmd, args) => (args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args));
  // listen registers the handler at once and answers a promise of the
  // unsubscribe function.
  const listen = (event, handler) => shell.listen(event, handler);

  const SHELL_NAME = 'WebKitGTK';
  const LIB_LOAD_ERROR = 'Không nạp được thư viện tạo tệp.';
  const BUILD_DIED = 'Không tạo được tệp: trình tạo tệp dừng đột ngột.';
  const IMPORT_MAX = 20 * 1024 * 1024;
  const END_GRACE_MS = 3000;
  const FETCH_ACCEPT = 'text/html,application/xhtml+xml,text/plain,application/json;q=0.9,*/*;q=0.1';
  const SEARCH_PAGE = 'https://html.duckduckgo.com/html/';

  // Work that would hold the page up runs in a worker started for it and
  // ended after its one reply. A worker that cannot start, or whose script
  // fails to load, rejects with NO_WORKER; one that ran and then died (an
  // error no handler of its own caught), with DIED.
  const NO_WORKER = Symbol('no worker');
  const DIED = Symbol('worker died');
  function apart(script, message) {
    return new Promise((resolve, reject) => {
      let worker;
      try {
        worker = new Worker(script);
      } catch (_) {
        reject(NO_WORKER);
        return;
      }
      const end = (settle, value) => {
        worker.terminate();
        settle(value);
      };
      worker.onmessage = (event) => end(resolve, event.data || {});
      worker.onerror = (event) => {
        if (event && typeof event.preventDefault === 'function') event.preventDefault();
        // A script that could not load gets a bare event; an error thrown
        // while the worker ran comes as an ErrorEvent with its message.
        end(reject, event && typeof event.message === 'string' ? DIED : NO_WORKER);
      };
      try {
        worker.postMessage(message);
      } catch (err) {
        end(reject, err);
      }
    });
  }

  // Word, Excel and PowerPoint files are built in a worker of their own, with
  // the library the format needs, so that a large document neither freezes
  // the page nor keeps its memory. A library that fails to load, or leaves
  // no global behind, fails that build; the next one loads it again.
  const WORKER = 'lib/artifact-worker.js';
  const VENDOR = {
    pptx: { src: 'vendor/pptxgen.bundle.js', global: 'PptxGenJS' },
    docx: { src: 'vendor/docx.iife.js', global: 'docx' },
    xlsx: { src: 'vendor/exceljs.min.js', global: 'ExcelJS' },
  };
  async function buildApart(vendor, args) {
    let reply;
    try {
      // As text: cloning a large argument object costs the page far longer.
      reply = await apart(WORKER, { vendor, args: JSON.stringify(args) });
    } catch (err) {
      if (err === NO_WORKER) throw LIB_LOAD_ERROR;
      throw err === DIED ? BUILD_DIED : err;
    }
    if (!reply.loaded) throw LIB_LOAD_ERROR;
    if (reply.error) throw Object.assign(new Error(reply.error.message), { name: reply.error.name || 'Error' });
    return reply.bytes;
  }

  // The bytes as the list of numbers that files_write takes, made in slices
  // with a pause between them so that frames keep coming.
  const LIST_SLICE = 262144;
  async function numberList(bytes) {
    const list = new Array(bytes.length);
    for (let at = 0; at < bytes.length; at += LIST_SLICE) {
      if (at) await new Promise((resolve) => setTimeout(resolve, 0));
      const end = Math.min(bytes.length, at + LIST_SLICE);
      for (let i = at; i < end; i++) list[i] = bytes[i];
    }
    return list;
  }

  function stream(request, onEvent) {
    return new Promise((resolve, reject) => {
      const id = request ? request.id : undefined;
      let result;
      let hasResult = false;
      let ended = false;
      let done = false;
      let timer = null;
      let off = () => {};
      const close = () => {
        done = true;
        if (timer) clearTimeout(timer);
        timer = null;
        try { off(); } catch (_) { /* already gone */ }
      };
      const settle = () => {
        if (done || !hasResult || !ended) return;
        close();
        resolve(result);
      };
      const subscribed = listen('net:event', (payload) => {
        if (done || !payload || payload.id !== id) return;
        if (payload.end === true) {
          ended = true;
          settle();
          return;
        }
        if (typeof onEvent === 'function') onEvent(payload);
      });
      Promise.resolve(subscribed).then((unlisten) => {
        off = typeof unlisten === 'function' ? unlisten : () => {};
        if (done) off();
      }, () => {});
      invoke('net_stream', { request }).then((reply) => {
        result = reply;
        hasResult = true;
        timer = setTimeout(() => {
          timer = null;
          ended = true;
          settle();
        }, END_GRACE_MS);
        settle();
      }, (err) => {
        if (done) return;
        close();
        reject(err);
      });
    });
  }

  async function diagnostics() {
    const info = await invoke('app_info');
    const platform = info && info.platform != null ? String(info.platform) : '';
    const version = info && info.version != null ? String(info.version) : '';
    return ('Orvix ' + version + ' (' + SHELL_NAME + ')\n' + platform).trim();
  }

  async function createFile(args) {
    const build = self.OrvixLib && self.OrvixLib.artifactBuild;
    if (!build) throw LIB_LOAD_ERROR;
    const a = args || {};
    const ext = build.extOf(a.format);
    if (!/^[a-z0-9]{1,8}$/.test(typeof ext === 'string' ? ext : '')) {
      throw '"format" không hợp lệ. Dùng pptx, docx, xlsx, md, txt, csv, json, html...';
    }
    if (ext === 'pdf' || ext === 'mp4') {
      throw 'Bản máy tính này chưa tạo được tệp PDF hoặc MP4. Hãy chọn docx hoặc pptx.';
    }
    const request = Object.assign({}, a, { format: ext });
    const bytes = Object.prototype.hasOwnProperty.call(VENDOR, ext)
      ? await buildApart(VENDOR[ext], request)
      : await build.buildBytes({}, request);
    return invoke('files_write', { name: build.safeName(a.filename, ext), bytes: await numberList(bytes) });
  }

  function pickImportFile() {
    return new Promise((resolve, reject) => {
      const input = document.createElement('input');
      input.type = 'file';
      input.accept = 'application/json,.json';
      input.hidden = true;
      let settled = false;
      const finish = (fn, value) => {
        if (settled) return;
        settled = true;
        input.remove();
        fn(value);
      };
      input.addEventListener('change', () => {
        const file = input.files && input.files[0];
        if (!file) return finish(resolve, null);
        if (file.size > IMPORT_MAX) return finish(reject, 'Tệp quá lớn (tối đa 20 MB).');
        file.text().then((text) => finish(resolve, { name: file.name, text }),
          (err) => finish(reject, err && err.message ? err.message : String(err)));
      });
      input.addEventListener('cancel', () => finish(resolve, null));
      document.body.appendChild(input);
      input.click();
    });
  }

  function webText() {
    const wt = self.OrvixLib && self.OrvixLib.webText;
    if (!wt) throw new Error('Không đọc được trang web.');
    return wt;
  }

  // A downloaded page is read in a worker running the same page-text script,
  // off the page's thread; where no worker can start, here.
  const TEXT_WORKER = 'web-text.js';
  async function readApart(call, ...args) {
    const wt = webText();
    let reply;
    try {
      reply = await apart(TEXT_WORKER, { call, args });
    } catch (err) {
      if (err !== NO_WORKER && err !== DIED) throw err;
      return wt[call](...args);
    }
    if (reply.error) throw new Error(reply.error.message);
    return reply.value;
  }

  // The web members reject with Error objects for their own texts; a failed
  // download passes the command's text on as it came.
  async function webSearch(args) {
    const raw = args && typeof args.query === 'string' ? args.query : '';
    const query = raw.trim().slice(0, 300);
    if (!query) throw new Error('Thiếu từ khóa tìm kiếm.');
    const wt = webText();
    const url = wt.parseWebUrl(SEARCH_PAGE);
    url.search = new URLSearchParams({ q: query }).toString();
    const page = await invoke('web_download', { url: url.toString(), accept: 'text/html' });
    const body = page && typeof page.body === 'string' ? page.body : '';
    const results = await readApart('parseSearch', body);
    if (!results.length && await readApart('searchBlocked', body)) {
      throw new Error('Công cụ tìm kiếm đang giới hạn yêu cầu tạm thời. Hãy thử lại sau.');
    }
    return { query, results };
  }

  async function webFetch(args) {
    const value = args && typeof args.url === 'string' ? args.url.trim() : '';
    if (!value || value.length > 2048) throw new Error('Địa chỉ không hợp lệ.');
    const wt = webText();
    const url = wt.parseWebUrl(value).toString();
    const page = await invoke('web_download', { url, accept: FETCH_ACCEPT });
    const read = await readApart('readPage', page && page.type, page && page.body);
    return { url, title: read.title, text: read.text };
  }

  const orvix = {
    request: (request) => invoke('net_request', { request }),
    stream,
    abort: (id) => {
      invoke('net_abort', { id }).catch(() => {});
    },
    info: () => invoke('app_info'),
    copy: (text) => invoke('app_copy', { text }),
    setOrigins: (urls) => invoke('net_origins', { urls }),
    secrets: {
      status: () => invoke('secrets_status'),
      get: (name) => invoke('secrets_get', { name }),
      set: (name, value) => invoke('secrets_set', { name, value }),
      dataKey: () => invoke('secrets_data_key'),
    },
    skills: {
      list: () => invoke('skills_list'),
      read: (name) => invoke('skills_read', { name }),
      write: (skill) => invoke('skills_write', { skill }),
      remove: (name) => invoke('skills_delete', { name }),
    },
    log: () => {},
    // The shell runs every 'app:flush' handler when the window closes and
    // waits for the promises they return.
    onFlush: (callback) => {
      if (typeof callback === 'function') listen('app:flush', () => callback());
    },
    setTheme: () => {},
    diagnostics,
    relaunch: () => {
      location.reload();
      return Promise.resolve();
    },
    wipe: (rec) => invoke('app_wipe', { providers: rec && rec.providers, servers: rec && rec.servers }),
    mcp: {
      list: () => invoke('mcp_list'),
      upsert: (server) => invoke('mcp_upsert', { server }),
      remove: (id) => invoke('mcp_remove', { id }),
      signOut: (id) => invoke('mcp_sign_out', { id }),
      reconnect: (id) => invoke('mcp_reconnect', { id }),
      parseImport: (text) => invoke('mcp_parse_import', { text }),
      call: (request) => invoke('mcp_call', { request }),
      onChange: (callback) => {
        listen('mcp:changed', (payload) => callback(payload));
      },
    },
    files: {
      create: createFile,
      save: (rec) => invoke('files_save', { id: rec && rec.id, name: rec && rec.name }),
      open: (rec) => invoke('files_open', { id: rec && rec.id, name: rec && rec.name }),
    },
    saveText: (rec) => invoke('files_save_text', { name: rec && rec.name, text: rec && rec.text }),
    chatIO: {
      exportFile: (rec) => invoke('files_save_text', { name: rec && rec.name, text: rec && rec.content })
        .then((reply) => !!(reply && reply.ok === true)),
      importFile: pickImportFile,
    },
    web: {
      search: webSearch,
      fetch: webFetch,
    },
  };

  window.orvix = orvix;
})();
