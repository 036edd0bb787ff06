'use strict';
// Building documents in the real window, the way the file tool does
// (window.orvix.files.create: the library loaded and the bytes built in a
// worker, then stored by files_write):
//  - a workbook of 50,000 rows by 8 columns,
//  - a presentation of 200 slides (bullets, tables, notes),
//  - a Word document from 2 MB of markdown.
// For each: the time to the stored file (first run, then the median of the
// next runs), the web process's peak memory while building, and the
// animation-frame gaps while building (the page must stay responsive).
// Compositing off and WebKit's default (BENCH_MODES picks). Figures only.
// Runs itself inside a private display and session bus.
require('./support/figures').insideDisplay(__filename);

const h = require('../tests/e2e/support/harness');
const { median, loadAverage, modeLabel, compositingEnv, record } = require('./support/figures');
const { webProcess, status, resetPeak } = require('./support/web-process');

const MODES = (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean);
const RUNS = 3;
const ms = (v) => (Number.isFinite(v) ? Math.round(v) + ' ms' : '-');
const mb = (kb) => (kb / 1024).toFixed(0) + ' MB';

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

async function bench(mode) {
  const load = loadAverage();
  const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode) } });
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  console.log(`\n-- ${modeLabel(mode)}, real window under Xvfb; load average before: ${load}`);
  const figures = { load, runs: RUNS };
  try {
    await h.waitFor(() => driver.executeScript('return !!(window.orvix && OrvixLib.artifactBuild)'), { message: 'page' });
    const pid = webProcess(app.home);
    for (const kind of ['xlsx', 'pptx', 'docx']) {
      const runs = [];
      for (let i = 0; i <= RUNS; i++) {
        runs.push(await buildOnce(driver, pid, kind));
        await h.sleep(300);
      }
      const [first, ...rest] = runs;
      const gaps = rest.flatMap((r) => r.gaps.slice(1));
      const f = {
        sizeMB: first.size / 1048576,
        firstMs: first.ms,
        medianMs: median(rest.map((r) => r.ms)),
        beforeMB: median(rest.map((r) => r.before)) / 1024,
        peakMB: Math.max(...runs.map((r) => r.peak)) / 1024,
        longestGapMs: Math.max(...rest.map((r) => Math.max(...r.gaps.slice(1)))),
        gapsOver100: gaps.filter((g) => g > 100).length,
        writeMs: await storeOnly(driver, first.size),
      };
      figures[kind] = f;
      console.log(`${kind}: ${first.name}, ${f.sizeMB.toFixed(1)} MB`);
      console.log(`  time to the stored file: first ${ms(f.firstMs)}, then median ${ms(f.medianMs)}`);
      console.log(`  web process: resident before ${mb(f.beforeMB * 1024)}, peak while building ${mb(f.peakMB * 1024)}`);
      console.log(`  frames while building: ${gaps.length}, longest gap ${ms(f.longestGapMs)}, gaps over 100 ms: ${f.gapsOver100}`);
      console.log(`  of which files_write alone (the same size, from the page): ${ms(f.writeMs)}`);
    }
  } finally {
    await app.quit();
  }
  record('documents', mode, figures);
}

(async () => {
  for (const mode of MODES) await bench(mode);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
