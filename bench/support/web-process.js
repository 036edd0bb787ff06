'use strict';
// The app's web process and its memory figures from /proc, for the window
// benchmarks that measure what a build costs the page.
const fs = require('node:fs');

const read = (pid, file) => { try { return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'); } catch (_) { return ''; } };

// The web process: a child of the orvix process started on this HOME.
function webProcess(home) {
  const pids = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e));
  const app = pids.find((pid) => read(pid, 'comm').trim() === 'orvix' && read(pid, 'environ').split('\0').includes('HOME=' + home));
  return pids.find((pid) => read(pid, 'comm').startsWith('WebKitWebProces') && /^PPid:\s+(\d+)$/m.exec(read(pid, 'status'))[1] === app);
}
// A field of /proc/<pid>/status in kB (VmRSS, VmHWM).
const status = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// Lets VmHWM count again from the present resident size.
const resetPeak = (pid) => fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');

module.exports = { webProcess, status, resetPeak };
