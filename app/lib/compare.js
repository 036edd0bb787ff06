// Model comparison without any view: one prompt to two to four models at
// once, each through the caller's sender, each settling on its own. A model
// that fails or hangs never holds up or changes the others.
(function () {
  'use strict';

  const MIN_MODELS = 2;
  const MAX_MODELS = 4;
  const MAX_PROMPT = 100000;

  const copy = (entry) => Object.assign({}, entry);
  const messageOf = (err) => (err && typeof err === 'object' && typeof err.message === 'string' ? err.message : String(err));

  // The runner's argument checks, in order; throws the first that fails.
  function check({ prompt, models, stream }) {
    if (!Array.isArray(models) || models.length < MIN_MODELS || models.length > MAX_MODELS) {
      throw new Error('Cần chọn từ 2 đến 4 model để so sánh.');
    }
    const seen = new Set();
    for (const m of models) {
      const id = m && m.id;
      if (typeof id !== 'string' || !id.trim()) throw new Error('Mỗi model cần có id là chuỗi không rỗng.');
      if (seen.has(id)) throw new Error('Model bị trùng: ' + id);
      seen.add(id);
    }
    if (typeof prompt !== 'string' || !prompt.trim()) throw new Error('Nội dung so sánh đang trống.');
    if (prompt.length > MAX_PROMPT) throw new Error('Nội dung quá dài (tối đa 100000 ký tự).');
    if (typeof stream !== 'function') throw new Error('Thiếu hàm gửi yêu cầu cho từng model.');
  }

  // Throws at once on bad arguments; otherwise resolves with copies of the
  // entries, in the order of `models`, when all have settled or the signal
  // fires, whichever comes first.
  function runCompare(options) {
    const { prompt, models, stream, signal, onUpdate } = options || {};
    check({ prompt, models, stream });
    const entries = models.map((m) => ({
      id: m.id,
      label: typeof m.label === 'string' && m.label ? m.label : m.id,
      status: 'running',
      text: '',
      error: null,
    }));
    const results = () => entries.map(copy);
    const abortRunning = () => {
      for (const e of entries) if (e.status === 'running') e.status = 'aborted';
    };
    const notify = (index) => {
      if (typeof onUpdate !== 'function') return;
      try {
        onUpdate(index, copy(entries[index]));
      } catch (_) { /* a view's failure never stops the models */ }
    };
    if (signal && signal.aborted) {
      abortRunning();
      return Promise.resolve(results());
    }
    return new Promise((resolve) => {
      let open = entries.length;
      let settled = false;
      const onAbort = () => {
        if (settled) return;
        settled = true;
        abortRunning();
        resolve(results());
      };
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      const countDown = () => {
        open -= 1;
        if (open > 0 || settled) return;
        settled = true;
        if (signal) signal.removeEventListener('abort', onAbort);
        resolve(results());
      };
      models.forEach((model, index) => {
        const entry = entries[index];
        const onDelta = (value) => {
          if (entry.status !== 'running') return;
          entry.text = value == null ? '' : String(value);
          notify(index);
        };
        let pending;
        try {
          pending = Promise.resolve(stream(model, prompt, { signal, onDelta }));
        } catch (err) {
          pending = Promise.reject(err);
        }
        // A column that settles says so at once, not only when the slowest
        // model is done.
        pending.then(() => {
          if (entry.status !== 'running') return;
          entry.status = 'done';
          notify(index);
        }, (err) => {
          if (entry.status !== 'running') return;
          if (signal && signal.aborted) {
            entry.status = 'aborted';
          } else {
            entry.status = 'error';
            entry.error = messageOf(err);
          }
          notify(index);
        }).then(countDown);
      });
    });
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    compare: { MIN_MODELS, MAX_MODELS, MAX_PROMPT, check, runCompare },
  });
})();
