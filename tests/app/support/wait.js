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

// The first-run view, the application and the fatal view that are shown and
// live: a screen painted early stays inert until boot has ended on it.
function liveScreens(document) {
  return ['#auth-view', '#app', '#fatal-view'].filter((s) => {
    const e = document.querySelector(s);
    return !e.hidden && !e.hasAttribute('inert');
  });
}

module.exports = { tick, until, liveScreens };
