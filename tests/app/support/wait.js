'use strict';
// Waiting helpers shared by the page supports and tests.

// One turn of the event loop: lets resolved promises and queued callbacks run.
const tick = () => new Promise((r) => setImmediate(r));

// Polls fn every few milliseconds until it answers something truthy (a
// promise is awaited first) and returns that; fails after ms milliseconds.
async function until(fn, what = 'condition', ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    let v = fn();
    if (v && typeof v.then === 'function') v = await v;
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 5));
  }
}

module.exports = { tick, until };
