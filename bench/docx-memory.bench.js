'use strict';
// Peak memory of building a Word document from large markdown (the file
// tool's docx path; its cap is 4 M characters), from 0.5 to 4 MB of markdown
// with headings, paragraphs with inline forms, lists, tables and code:
//  - in node, one fresh process per size with the real docx bundle and the
//    builders loaded as the page loads them: the build's own peak (VmHWM);
//  - in the real window, a fresh app per size, the file built the way the
//    file tool builds it (its worker, then files_write): the web process's
//    peak while building, and its resident size before.
// Window figures with compositing off and WebKit's default (BENCH_MODES
// picks). Figures only. Run: node bench/docx-memory.bench.js
const { execFileSync } = require('node:child_process');

// BENCH_DOCX_MB picks other sizes ("4" or "1,4").
const SIZES = (process.env.BENCH_DOCX_MB || '0.5,1,2,4').split(',').map(Number);

// Realistic markdown of `mb` million characters. Also run inside the page,
// so it uses nothing from outside itself.
function markdown(mb) {
  const part = (i) => ['## Mục ' + i, '',
    'Đoạn văn thứ ' + i + ' có **chữ đậm**, *nghiêng*, `mã` và [liên kết](https://example.com). Dòng nối tiếp của đoạn,',
    'tiếng Việt có dấu: ệ ữ ằ ỗ, thêm vài câu cho đoạn dài hơn một chút như một tài liệu thật.', '',
    '- ý một với **điểm nhấn**', '  - ý con', '1. bước một', '2. bước hai', '',
    '| Cột A | Cột B | Cột C |', '|---|---|---|', '| ' + i + ' | hai | ba |', '| bốn | **năm** | sáu |', '',
    '```js', 'const x = ' + i + ';', 'console.log(x * 2);', '```', ''].join('\n');
  let text = '# Tài liệu lớn\n\n';
  for (let i = 1; text.length < mb * 1e6; i++) text += part(i);
  return text.slice(0, mb * 1e6);
}

// The node child: builds once and prints its figures as JSON.
async function child(mb) {
  const { loadScripts } = require('../tests/app/support/load.js');
  const { status } = require('./support/web-process');
  const ctx = loadScripts(['vendor/docx.iife.js', 'lib/artifact-build.js'], {
    setTimeout, clearTimeout, setImmediate, clearImmediate, TextEncoder, TextDecoder, Blob,
  });
  const content = markdown(mb);
  const kb = (field) => status('self', field);
  const before = kb('VmRSS');
  const t0 = performance.now();
  const bytes = await ctx.OrvixLib.artifactBuild.buildBytes({ docx: ctx.docx }, { format: 'docx', content });
  const ms = performance.now() - t0;
  process.stdout.write(JSON.stringify({ chars: content.length, before, peak: kb('VmHWM'), ms, size: bytes.length }));
}

const mbOf = (kb) => (kb / 1024).toFixed(0) + ' MB';
const line = (r) => `  ${(r.chars / 1e6).toFixed(1)} M characters: peak ${mbOf(r.peak)} (before: ${mbOf(r.before)}), ` +
  `${Math.round(r.ms)} ms, file ${(r.size / 1048576).toFixed(1)} MB`;
const figure = (r) => (r.error ? { error: r.error } : { peakMB: r.peak / 1024, beforeMB: r.before / 1024, ms: r.ms, sizeMB: r.size / 1048576 });

function inNode(record) {
  console.log('node, one process per size, peak resident memory (VmHWM):');
  const figures = {};
  for (const mb of SIZES) {
    let r;
    try {
      r = JSON.parse(execFileSync(process.execPath, [__filename, '--child', String(mb)], { encoding: 'utf8', maxBuffer: 1 << 20 }));
    } catch (err) {
      r = { error: 'the build process failed (' + (err.signal || err.status) + ')' };
    }
    console.log(r.error ? `  ${mb} MB: ${r.error}` : line(r));
    figures[mb + 'MB'] = figure(r);
  }
  record('docx-memory', 'node', figures);
}

async function inWindow(mode, record) {
  const h = require('../tests/e2e/support/harness');
  const { loadAverage, modeLabel, compositingEnv } = require('./support/figures');
  const { webProcess, status, resetPeak } = require('./support/web-process');
  console.log(`\nreal window under Xvfb, ${modeLabel(mode)}; load average before: ${loadAverage()}`);
  console.log('web process of a fresh app per size, peak while building (VmHWM):');
  const figures = {};
  for (const mb of SIZES) {
    const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: compositingEnv(mode) } });
    const { driver } = app;
    try {
      await driver.manage().setTimeouts({ script: 600000 });
      await h.waitFor(() => driver.executeScript('return !!(window.orvix && OrvixLib.artifactBuild)'), { message: 'page' });
      const pid = webProcess(app.home);
      await h.sleep(500);
      resetPeak(pid);
      const before = status(pid, 'VmRSS');
      // The input is made inside the page, so no megabytes travel over WebDriver.
      const r = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const markdown = ${markdown.toString()};
        const content = markdown(${mb});
        const t0 = performance.now();
        window.orvix.files.create({ format: 'docx', filename: 'Tài liệu lớn', content }).then(
          (file) => done({ chars: content.length, ms: performance.now() - t0, size: file.size }),
          (err) => done({ error: String(err && err.message || err) }));`);
      if (!r.error) Object.assign(r, { before, peak: status(pid, 'VmHWM') });
      console.log(r.error ? `  ${mb} MB: ${r.error}` : line(r));
      figures[mb + 'MB'] = figure(r);
    } finally {
      await app.quit();
    }
  }
  record('docx-memory', mode, figures);
}

if (process.argv[2] === '--child') {
  child(Number(process.argv[3])).catch((err) => {
    process.stdout.write(JSON.stringify({ error: String(err && err.message || err) }));
  });
} else {
  require('./support/figures').insideDisplay(__filename);
  const { record } = require('./support/figures');
  (async () => {
    inNode(record);
    for (const mode of (process.env.BENCH_MODES || 'off,default').split(',').filter(Boolean)) await inWindow(mode, record);
  })().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
