// Injected at document start, beside the shell script. The page's markup is
// hidden until boot shows a screen, so without this its first layout would
// be that screen's, and WebKit (2.50) then mostly holds the screen's first
// paint until the page has finished loading, its images included: 25-35 ms
// after boot has built it. One layout of the still hidden markup, once the
// style sheets are in and before the scripts run, lets the screen be painted
// as soon as it is built; the images follow in the next frames. It changes
// nothing on the page.
(() => {
  'use strict';
  const layOut = () => document.documentElement.getBoundingClientRect();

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
        afterStyleSheets();
        return;
      }
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
