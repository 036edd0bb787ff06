'use strict';
// Building documents in the real window, the way the file tool does
// (window.orvix.files.create: library loaded on first use, bytes built in the
// page, stored by files_write):
//  - a workbook of 50,000 rows by 8 columns,
//  - a presentation of 200 slides (bullets, tables, notes),
//  - a Word document from 2 MB of markdown.
// For each: the time to the stored file (first run with the library load,
// then the median of the next runs), the web process's peak memory while
// building, and the animation-frame gaps while building (the page must stay
// responsive). Both compositing modes. Figures only. Runs itself inside a
// private display and session bus when started without one (bench/run.sh
// starts it with plain node).
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');
if (!process.env.ORVIX_BENCH_INNER) {
  let status = 0;
  for (const mode of ['1', '']) {
    const env = Object.assign({}, process.env, { ORVIX_BENCH_INNER: '1', WEBKIT_DISABLE_COMPOSITING_MODE: mode });
    if (!mode) delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
    const r = spawnSync(path.join(ROOT, 'tests/support/with-display.sh'),
      [path.join(ROOT, 'tests/support/session.sh'), process.execPath, __filename],
      { stdio: ['ignore', 'inherit', 'pipe'], env });
    // The display and bus print their own noise on stderr; show it only on failure.
    if (r.status !== 0) {
      process.stderr.write(r.stderr || '');
      status = 1;
    }
  }
  process.exit(status);
}

const h = require('../tests/e2e/support/harness');

const RUNS = 3;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (v) => (Number.isFinite(v) ? Math.round(v) + ' ms' : '-');
const mb = (kb) => (kb / 1024).toFixed(0) + ' MB';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The app's web process: a child of the orvix process started on this HOME.
function webProcess(home) {
  const pids = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e));
  const read = (pid, file) => { try { return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'); } catch (_) { return ''; } };
  const app = pids.find((pid) => read(pid, 'comm').trim() === 'orvix' && read(pid, 'environ').split('\0').includes('HOME=' + home));
  return pids.find((pid) => read(pid, 'comm').startsWith('WebKitWebProces') && /^PPid:\s+(\d+)$/m.exec(read(pid, 'status'))[1] === app);
}
const status = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// Lets VmHWM count again from the present resident size.
const resetPeak = (pid) => fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');

// Inputs are made inside the page, so no megabytes travel over WebDriver.
const INPUTS = {
  xlsx: `const head = ['Mã', 'Tên hàng', 'Nhóm', 'Số lượng', 'Đơn giá', 'Thành tiền', 'Ngày', 'Ghi chú'];
    const rows = [head];
    for (let i = 1; i < 50000; i++) rows.push(['SP' + i, 'Hàng hóa số ' + i, 'Nhóm ' + (i % 17), i % 97, (i % 1000) * 1.5,
      '=D' + (i + 1) + '*E' + (i + 1), '2025-01-' + String(1 + (i % 28)).padStart(2, '0'), i % 5 ? '' : 'Kiểm tra lại']);
    return { format: 'xlsx', filename: 'Bảng lớn', sheets: [{ name: 'Dữ liệu', rows }] };`,
  pptx: `const slides = [{ title: 'Báo cáo năm', text: 'Phòng kinh doanh' }];
    for (let i = 1; i < 200; i++) {
      slides.push(i % 3 === 0
        ? { title: 'Bảng ' + i, table: [['Quý', 'Doanh thu', 'Chi phí']].concat([1, 2, 3, 4].map((q) => ['Q' + q, String(q * i), String(q * 7)])) }
        : { title: 'Trang ' + i + ': kết quả và hướng đi', bullets: ['Ý chính thứ nhất của trang ' + i, '  Ý phụ với số liệu ' + i * 3,
          'Ý chính thứ hai', 'Kế hoạch tiếp theo', '  Chi tiết thực hiện'], notes: 'Ghi chú cho người trình bày ' + i });
    }
    return { format: 'pptx', filename: 'Trình bày lớn', slides };`,
  docx: `const part = (i) => ['## Mục ' + i, '', 'Đoạn văn thứ ' + i + ' có **chữ đậm**, *nghiêng*, \`mã\` và [liên kết](https://example.com).',
      'Dòng nối tiếp của đoạn, tiếng Việt có dấu: ệ ữ ằ ỗ.', '', '- ý một', '  - ý con', '1. bước một', '2. bước hai', '',
      '| Cột A | Cột B | Cột C |', '|---|---|---|', '| ' + i + ' | hai | ba |', '', '\`\`\`js', 'const x = ' + i + ';', '\`\`\`', ''].join('\\n');
    let text = '# Tài liệu lớn\\n\\n';
    for (let i = 1; text.length < 2 * 1024 * 1024; i++) text += part(i);
    return { format: 'docx', filename: 'Tài liệu lớn', content: text };`,
};

async function buildOnce(driver, pid, kind) {
  resetPeak(pid);
  const before = status(pid, 'VmRSS');
  const r = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const args = (function () { ${INPUTS[kind]} })();
    const gaps = [];
    let on = true;
    let last = performance.now();
    (function frame(t) { gaps.push(t - last); last = t; if (on) requestAnimationFrame(frame); })(last);
    const t0 = performance.now();
    window.orvix.files.create(args).then((file) => {
      on = false;
      done({ ms: performance.now() - t0, gaps, size: file.size, name: file.name });
    }, (err) => { on = false; done({ error: String(err && err.message || err) }); });`);
  if (r.error) throw new Error(kind + ': ' + r.error);
  return Object.assign(r, { peak: status(pid, 'VmHWM'), before });
}

// The native write of a list of that many numbers, as the bridge sends it.
async function storeOnly(driver, size) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const list = new Array(arguments[0]).fill(7);
    const t0 = performance.now();
    window.__ORVIX_SHELL__.invoke('files_write', { name: 'bench.bin', bytes: list }).then(() => done(performance.now() - t0), () => done(NaN));`, size);
}

(async () => {
  const app = await h.startApp();
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  console.log('(real window under Xvfb, WEBKIT_DISABLE_COMPOSITING_MODE=' + (process.env.WEBKIT_DISABLE_COMPOSITING_MODE || 'unset: WebKit default') + ')');
  try {
    await h.waitFor(() => driver.executeScript('return !!(window.orvix && OrvixLib.artifactBuild)'), { message: 'page' });
    const pid = webProcess(app.home);
    for (const kind of ['xlsx', 'pptx', 'docx']) {
      const runs = [];
      for (let i = 0; i <= RUNS; i++) {
        runs.push(await buildOnce(driver, pid, kind));
        await sleep(300);
      }
      const [first, ...rest] = runs;
      const gaps = rest.flatMap((r) => r.gaps.slice(1));
      console.log(`${kind}: ${first.name}, ${(first.size / 1048576).toFixed(1)} MB`);
      console.log(`  time to the stored file: first ${ms(first.ms)} (with the library load), then median ${ms(median(rest.map((r) => r.ms)))}`);
      console.log(`  web process: resident before ${mb(median(rest.map((r) => r.before)))}, peak while building ${mb(Math.max(...runs.map((r) => r.peak)))}`);
      console.log(`  frames while building: ${gaps.length}, longest gap ${ms(Math.max(...rest.map((r) => Math.max(...r.gaps.slice(1)))))}, `
        + `gaps over 100 ms: ${gaps.filter((g) => g > 100).length}`);
      console.log(`  of which files_write alone (the same size, from the page): ${ms(await storeOnly(driver, first.size))}`);
    }
  } finally {
    await app.quit();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
