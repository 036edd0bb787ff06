// Injected at document start, beside the shell script, to bring the page's
// first paint forward. The page's markup is hidden until boot shows a
// screen, so without this its first layout would be that screen's, and
// WebKit (2.50) then mostly holds the screen's first paint until the page
// has finished loading, its images included: 25-35 ms after boot has built
// it. One layout of the markup, once the style sheets are in and before the
// scripts run, lets the screen be painted as soon as it is built; the images
// follow in the next frames.
//
// A page with nothing in its local storage is on its first run, and the
// section it marks with data-first-run is the screen its boot will show,
// in the default appearance. That section is shown before the layout,
// inert until boot takes it over: WebKit, which has painted nothing yet,
// then paints it before it runs the first script, instead of after boot.
(() => {
  'use strict';
  const layOut = () => document.documentElement.getBoundingClientRect();

  function showFirstRun() {
    let fresh = false;
    try { fresh = localStorage.length === 0; } catch (_) { /* no storage: boot decides */ }
    const screen = fresh && document.querySelector('[data-first-run]');
    if (!screen) return;
    screen.setAttribute('inert', '');
    screen.hidden = false;
  }

  function afterStyleSheets() {
    const links = Array.from(document.querySelectorAll('link[rel~="stylesheet"]'));
    let pending = links.filter((link) => !link.sheet).length;
    if (!pending) return layOut();
    const settle = () => { if (--pending === 0) layOut(); };
    for (const link of links) {
      if (link.sheet) continue;
      link.addEventListener('load', settle, { once: true });
      link.addEventListener('error', settle, { once: true });
    }
  }

  // The scripts stand at the end of the body: the first one in the document
  // means the markup is all there.
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeName !== 'SCRIPT') continue;
        observer.disconnect();
        showFirstRun();
        afterStyleSheets();
        return;
      }
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
