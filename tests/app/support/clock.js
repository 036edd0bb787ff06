'use strict';
// Clocks a test moves by hand, in place of waiting for real time to pass.

// A manual clock for the page's timers: advance(ms) runs what falls due.
function manualClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  return {
    setTimeout(fn, ms = 0, ...args) {
      const id = ++seq;
      timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args });
      return id;
    },
    clearTimeout(id) { timers.delete(id); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn(...next[1].args);
      }
      now = end;
    },
  };
}

// A Date for the page whose clock the test moves; timers keep real time.
function clockedDate() {
  let offset = 0;
  class ClockDate extends Date {
    static now() { return Date.now() + offset; }
  }
  return { Date: ClockDate, advance: (ms) => { offset += ms; } };
}

module.exports = { manualClock, clockedDate };
