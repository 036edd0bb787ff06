'use strict';
// The web view composites only where a GPU can draw: without a DRM render
// node (virtual machines, remote desktops, this test display) the app asks
// WebKit to draw without compositing, unless WEBKIT_DISABLE_COMPOSITING_MODE
// says otherwise. The page sees compositing as the 3D transforms media
// feature.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./support/harness');

function renderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  } catch {
    return false;
  }
}

const composited = (driver) => driver.executeScript("return matchMedia('(-webkit-transform-3d)').matches");

test('compositing follows the GPU unless WebKit is told otherwise', async (t) => {
  const cases = [
    ['unset: the app chooses by the machine', 'default', renderNode()],
    ['"1": off', '1', false],
    ['"0": on, as asked', '0', true],
  ];
  for (const [name, value, want] of cases) {
    await t.test(name, async () => {
      const app = await h.startApp({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: value } });
      try {
        await h.shown(app.driver);
        assert.equal(await composited(app.driver), want);
      } finally {
        await app.quit();
      }
    });
  }
});
