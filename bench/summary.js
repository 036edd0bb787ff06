'use strict';
// Prints the performance table from the JSON lines the benchmarks appended
// to one file (bench/run.sh passes it as BENCH_SUMMARY): every figure beside
// the bare window's from the same run, per compositing mode, with its goal.
//   node bench/summary.js <file>
const fs = require('node:fs');
const os = require('node:os');

const file = process.argv[2];
const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
const find = (bench, mode) => lines.filter((l) => l.bench === bench && (mode === undefined || l.mode === mode)).pop();
const fmt = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '-');
const verdict = (ok) => (ok === null ? '' : ok ? 'holds' : 'NOT MET');

const rows = [];
function row(figure, mode, bare, app, goal, ok) {
  rows.push([figure, mode, bare, app, goal, verdict(ok)]);
}

for (const mode of ['off', 'default', 'on']) {
  const label = { off: 'off', default: 'default', on: 'forced on' }[mode];
  const s = find('startup', mode);
  if (s) {
    row('exec → first contentful paint, empty profile', label, fmt(s.startup.bare) + ' ms',
      `${fmt(s.startup.app)} ms = ${fmt(s.startup.ratio, 2)}×`, '≤ 1.3×', s.startup.ratio <= 1.3);
    row('  of which DOMContentLoaded → first paint', label, '',
      `${fmt(s.dclToPaint.app)} ms (DCL ${fmt(s.dclToPaint.dcl)}, paint ${fmt(s.dclToPaint.paint)})`, 'most of it gone', null);
    row('total PSS after boot', label, fmt(s.pss.bare, 1) + ' MiB',
      `bare + ${fmt(s.pss.extra, 1)} MiB (most ${fmt(s.pss.extraMax, 1)})`, '≤ bare + 50 MB, every run', s.pss.extraMax <= 50 * 1e6 / 1048576);
    row('first paint, 1,000 chats of 50 messages', label, fmt(s.history.bare) + ' ms',
      `${fmt(s.history.app)} ms = ${fmt(s.history.ratio, 2)}×`, '≤ 2×', s.history.ratio <= 2);
  }
  const t = find('stream', mode);
  if (t) {
    const p = t.paced, f = t.fast;
    row('3,000 lines at 500 chunks/s: frame gaps', label, `idle p99 ${fmt(p.idleP99)} ms`,
      `p50 ${fmt(p.p50)}, p99 ${fmt(p.p99)}, max ${fmt(p.max)} ms`, 'p99 ≤ 2× idle p99 and ≤ 50 ms',
      p.p99 <= 2 * p.idleP99 && p.p99 <= 50);
    row('the same as fast as loopback sends', label, `idle p99 ${fmt(f.idleP99)} ms`,
      `p99 ${fmt(f.p99)} ms, ${fmt(f.frames)} frames, render ${fmt(f.renderMs)} ms`, 'p99 ≤ 50 ms, render ≤ 2 s',
      f.p99 <= 50 && f.renderMs <= 2000);
  }
  const d = find('documents', mode);
  if (d) {
    const names = { xlsx: '50,000-row xlsx', pptx: '200-slide pptx', docx: '2 MB-markdown docx' };
    for (const kind of ['xlsx', 'pptx', 'docx']) {
      const k = d[kind];
      if (k) row(names[kind] + ' built and stored', label, '', `${fmt(k.medianMs)} ms, peak ${fmt(k.peakMB)} MB, longest frame gap ${fmt(k.longestGapMs)} ms`,
        'the page stays responsive', null);
    }
  }
  const m = find('docx-memory', mode);
  const cap = m && m['4MB'];
  if (cap && !cap.error) {
    row('docx from 4 MB markdown (the cap): web process peak', label, `before ${fmt(cap.beforeMB)} MB`,
      `${fmt(cap.peakMB)} MB, ${fmt(cap.ms)} ms`, 'peak ≤ before + 500 MB', cap.peakMB - cap.beforeMB <= 500);
  }
  const w = find('workspace', mode);
  if (w) {
    row('4 comparison columns at 500 deltas/s + a chat answer', label, '',
      `script busy ${fmt(w.busy, 1)} %, gaps p99 ${fmt(w.p99)} ms, ${fmt(w.columnPaints)} column paints/s`,
      '≤ 1 repaint per column per frame', w.maxPerFrame <= 1);
  }
  const mem = find('memory', mode);
  if (mem) {
    row(`${fmt(mem.count)} stored memories: start, next start, memory pane`, label, '',
      `${fmt(mem.bootMs)} ms, ${fmt(mem.againMs)} ms, ${fmt(mem.paneMs)} ms (${fmt(mem.rows)} rows)`, 'the pane holds 300 rows at most', mem.rows <= 300);
  }
}
const relay = find('relay');
if (relay) {
  const one = lines.filter((l) => l.bench === 'relay' && l.streams === 1).pop();
  if (one) row('one 10 MB SSE stream: relay vs curl', '-', `curl ${fmt(one.curl)} MB/s`,
    `${fmt(one.relay)} MB/s = ${fmt(one.ratio, 2)}×`, '≥ 0.8×', one.ratio >= 0.8);
}

const loads = [...new Set(lines.map((l) => l.load).filter(Boolean))];
console.log(`== summary (${os.cpus().length} cores; load average at the start of each window benchmark: ${loads.join(' | ') || '-'})`);
const head = ['figure', 'compositing', 'bare window / yardstick', 'app', 'goal', ''];
const widths = head.map((hd, i) => Math.max(hd.length, ...rows.map((r) => String(r[i]).length)));
const out = (r) => console.log('| ' + r.map((c, i) => String(c).padEnd(widths[i])).join(' | ') + ' |');
out(head);
console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
for (const r of rows) out(r);
