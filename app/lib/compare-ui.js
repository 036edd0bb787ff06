// The comparison panel: choose two to four models, send one prompt, watch
// the answers side by side. The panel's rules are plain functions exported
// beside `open`; the streams run through the runner and the caller's sender.
// Nothing here is stored and nothing outlives the panel.
(function () {
  'use strict';

  const MIN_MODELS = 2;
  const MAX_MODELS = 4;
  const STATUS_LABELS = {
    idle: 'Chưa chạy',
    running: 'Đang trả lời…',
    done: 'Xong',
    error: 'Lỗi',
    aborted: 'Đã dừng',
  };
  const NO_MODELS = 'Chưa có model. Thêm nhà cung cấp hoặc model thủ công trong Cài đặt.';

  function statusLabel(status) {
    return Object.prototype.hasOwnProperty.call(STATUS_LABELS, status) ? STATUS_LABELS[status] : STATUS_LABELS.idle;
  }

  function labelOf(model) {
    const name = model && model.provider && model.provider.name;
    return (typeof name === 'string' && name ? name : 'Nhà cung cấp') + ' · ' + (model ? model.id : '');
  }

  function toggleModel(selected, ref, max = MAX_MODELS) {
    const list = Array.isArray(selected) ? selected.slice() : [];
    const at = list.indexOf(ref);
    if (at >= 0) {
      list.splice(at, 1);
      return list;
    }
    if (list.length < max) list.push(ref);
    return list;
  }

  function defaultSelection(models, ref) {
    const refs = (Array.isArray(models) ? models : []).map((m) => m && m.ref);
    const order = refs.includes(ref) ? [ref].concat(refs.filter((r) => r !== ref)) : refs;
    return order.slice(0, MIN_MODELS);
  }

  function validateRun({ selected, available, prompt } = {}) {
    const list = Array.isArray(selected) ? selected : [];
    const fail = (error) => ({ ok: false, error });
    if (list.length < MIN_MODELS) return fail('Chọn ít nhất 2 model để so sánh.');
    if (list.length > MAX_MODELS) return fail('Chọn tối đa 4 model để so sánh.');
    if (new Set(list).size !== list.length) return fail('Model bị chọn trùng.');
    const refs = new Set((Array.isArray(available) ? available : []).map((m) => m && m.ref));
    if (list.some((r) => !refs.has(r))) return fail('Có model đã bị tắt hoặc xóa. Hãy chọn lại.');
    if (typeof prompt !== 'string' || !prompt.trim()) return fail('Nhập nội dung cần so sánh.');
    return { ok: true, error: '' };
  }

  function toCompareModels(available, selected) {
    const list = Array.isArray(available) ? available : [];
    return (Array.isArray(selected) ? selected : []).map((ref) => {
      const model = list.find((m) => m && m.ref === ref);
      return { id: ref, label: model ? labelOf(model) : ref };
    });
  }

  function createColumns(models, status = 'idle') {
    return (Array.isArray(models) ? models : []).map((m) => ({
      id: m.id, label: m.label || m.id, status, text: '', error: null,
    }));
  }

  function mergeUpdate(columns, index, entry) {
    if (!entry || !Array.isArray(columns) || !(index >= 0 && index < columns.length)) return columns;
    const old = columns[index];
    const next = columns.slice();
    next[index] = {
      id: old.id,
      label: entry.label ? entry.label : old.label,
      status: entry.status ? entry.status : old.status,
      text: entry.text != null ? String(entry.text) : old.text,
      error: entry.error != null ? entry.error : null,
    };
    return next;
  }

  function finishColumns(columns, results) {
    let next = columns;
    (Array.isArray(results) ? results : []).forEach((entry, index) => { next = mergeUpdate(next, index, entry); });
    return next;
  }

  // ---- the panel ------------------------------------------------------------

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = String(text);
    return node;
  }

  let serial = 0;

  function makeColumn(entry) {
    const col = el('section', 'compare-col');
    const head = el('div', 'compare-col-head');
    const title = el('h3', 'compare-col-title');
    const status = el('span', 'compare-status');
    head.append(title, status);
    const text = el('div', 'compare-col-text');
    const error = el('p', 'compare-col-error');
    col.append(head, text, error);
    col._parts = { title, status, text, error, shown: null };
    fillColumn(col, entry);
    return col;
  }

  // Text only grows while a model streams: the new part is appended, so a
  // long answer is not laid out again from its start on every frame.
  function fillColumn(col, entry) {
    const p = col._parts;
    if (p.title.textContent !== entry.label) {
      p.title.textContent = entry.label;
      p.title.title = entry.label;
      col.setAttribute('aria-label', entry.label);
    }
    const label = statusLabel(entry.status);
    if (p.status.textContent !== label) p.status.textContent = label;
    col.classList.toggle('is-error', entry.status === 'error');
    const text = entry.text || '';
    if (text !== p.shown) {
      const node = p.text.firstChild;
      if (p.shown && node && text.startsWith(p.shown)) node.appendData(text.slice(p.shown.length));
      else p.text.textContent = text;
      p.shown = text;
    }
    const error = entry.error || '';
    if (p.error.textContent !== error) p.error.textContent = error;
  }

  const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), textarea:not(:disabled)';

  function open({ models, currentRef, stream, returnFocus } = {}) {
    const available = Array.isArray(models) ? models.filter(Boolean) : [];
    const ids = 'compare-' + (++serial);
    let selected = defaultSelection(available, currentRef);
    let columns = [];
    let controller = null;
    let running = false;
    let closed = false;
    const dirty = new Set();
    let frame = 0;

    const overlay = el('div', 'compare-overlay');
    const panel = el('div', 'compare-panel');
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-modal', 'true');
    panel.setAttribute('aria-labelledby', ids + '-title');
    // A press on plain text inside keeps the focus in the panel, so Escape
    // still reaches it.
    panel.tabIndex = -1;

    const head = el('div', 'compare-head');
    const title = el('h2', null, 'So sánh model');
    title.id = ids + '-title';
    const close = el('button', 'outline-button compare-close', 'Đóng');
    close.type = 'button';
    close.title = 'Đóng (Esc)';
    close.setAttribute('aria-label', 'Đóng so sánh');
    head.append(title, close);

    const group = el('fieldset', 'compare-models');
    const legend = el('legend', 'compare-legend', 'Chọn từ 2 đến 4 model');
    group.appendChild(legend);
    const boxes = [];
    if (!available.length) {
      group.appendChild(el('p', 'compare-empty', NO_MODELS));
    } else {
      for (const model of available) {
        const label = el('label', 'compare-model');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.value = model.ref;
        box.dataset.ref = model.ref;
        box.addEventListener('change', () => {
          selected = toggleModel(selected, model.ref);
          setMessage('');
          syncChoices();
        });
        label.append(box, el('span', null, labelOf(model)));
        group.appendChild(label);
        boxes.push(box);
      }
    }

    const hint = el('p', 'compare-hint');
    hint.id = ids + '-hint';
    const input = document.createElement('textarea');
    input.className = 'text-input compare-input';
    input.rows = 3;
    input.placeholder = 'Nhập câu hỏi hoặc yêu cầu để gửi cho các model đã chọn…';
    input.setAttribute('aria-label', 'Nội dung so sánh');
    input.setAttribute('aria-describedby', hint.id);
    const actions = el('div', 'compare-actions');
    const run = el('button', 'primary-button compare-run', 'Chạy so sánh');
    run.type = 'button';
    actions.appendChild(run);
    const message = el('p', 'compare-error');
    message.setAttribute('role', 'alert');
    message.hidden = true;
    const area = el('div', 'compare-columns');

    panel.append(head, group, hint, input, actions, message, area);
    overlay.appendChild(panel);

    function setMessage(text) {
      message.textContent = text;
      message.hidden = !text;
    }

    function syncChoices() {
      for (const box of boxes) {
        const on = selected.includes(box.dataset.ref);
        box.checked = on;
        box.disabled = running || (!on && selected.length >= MAX_MODELS);
      }
      hint.textContent = 'Đã chọn ' + selected.length + '/' + MAX_MODELS + ' model.'
        + (selected.length >= MAX_MODELS ? ' Bỏ chọn một model để thêm model khác.' : '');
    }

    function setRunning(on) {
      running = on;
      run.textContent = on ? 'Dừng' : 'Chạy so sánh';
      run.disabled = !available.length;
      input.disabled = on;
      syncChoices();
    }

    function drawColumns() {
      dirty.clear();
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      area.replaceChildren(...columns.map(makeColumn));
    }

    // Each column is repainted at most once per animation frame, however
    // fast its model writes.
    function paint() {
      frame = 0;
      for (const index of dirty) {
        const col = area.children[index];
        if (col && columns[index]) fillColumn(col, columns[index]);
      }
      dirty.clear();
    }

    async function start() {
      const check = validateRun({ selected, available, prompt: input.value });
      if (!check.ok) {
        setMessage(check.error);
        return;
      }
      const lib = self.OrvixLib.compare;
      const picked = toCompareModels(available, selected);
      const prompt = input.value;
      // What the runner would refuse is refused here, before the columns
      // change.
      try {
        lib.check({ prompt, models: picked, stream });
      } catch (err) {
        setMessage(err.message);
        return;
      }
      setMessage('');
      columns = createColumns(picked, 'running');
      drawColumns();
      const own = new AbortController();
      controller = own;
      setRunning(true);
      try {
        const results = await lib.runCompare({
          prompt,
          models: picked,
          stream,
          signal: own.signal,
          onUpdate(index, entry) {
            if (closed || controller !== own) return;
            columns = mergeUpdate(columns, index, entry);
            dirty.add(index);
            if (!frame) frame = requestAnimationFrame(paint);
          },
        });
        if (closed) return;
        columns = finishColumns(columns, results);
        drawColumns();
      } catch (err) {
        if (!closed) setMessage(err && err.message ? err.message : String(err));
      } finally {
        if (controller === own) controller = null;
        if (!closed) setRunning(false);
      }
    }

    function stop() {
      if (controller) controller.abort();
    }

    function shut() {
      if (closed) return;
      closed = true;
      stop();
      if (frame) cancelAnimationFrame(frame);
      overlay.remove();
      if (returnFocus && typeof returnFocus.focus === 'function' && returnFocus.isConnected) returnFocus.focus();
    }

    run.addEventListener('click', () => {
      if (running) stop(); else start();
    });
    close.addEventListener('click', shut);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !running) {
        event.preventDefault();
        start();
      }
    });
    overlay.addEventListener('mousedown', (event) => {
      if (event.target === overlay) shut();
    });
    panel.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        shut();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = Array.from(panel.querySelectorAll(FOCUSABLE));
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      const at = items.indexOf(document.activeElement);
      if (event.shiftKey && (at <= 0)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (at < 0 || at === items.length - 1)) {
        event.preventDefault();
        first.focus();
      }
    });

    document.body.appendChild(overlay);
    setRunning(false);
    (boxes[0] || input).focus();

    return {
      element: overlay,
      close: shut,
      isOpen: () => !closed,
    };
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    compareUI: {
      MIN_MODELS, MAX_MODELS,
      statusLabel, labelOf, toggleModel, defaultSelection, validateRun, toCompareModels,
      createColumns, mergeUpdate, finishColumns, open,
    },
  });
})();
