'use strict';
// The web view composites only where a GPU can draw: without a DRM render
// node (virtual machines, remote desktops, this test display) the app sets
// WebKit's WEBKIT_DISABLE_COMPOSITING_MODE for itself, unless it is set
// already; the programs it opens do not inherit what the app set. The page
// sees compositing as the 3D transforms media feature.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./support/harness');

// A HOME whose default application for plain text records the switch it was
// started with ("-" when unset).
function makeHome() {
  const home = h.makeHome();
  h.plainTextOpener(home, 'printf \'%s\\n\' "${WEBKIT_DISABLE_COMPOSITING_MODE--}" > "$HOME/opened.txt"\n');
  return home;
}

// What the switch was in a program the app opened.
async function switchSeenByOpenedProgram(app) {
  const stored = await h.invoke(app.driver, 'files_write', { name: 'ghi-chú.txt', bytes: [120] });
  assert.equal(stored.ok, true, stored.error);
  const opened = await h.invoke(app.driver, 'files_open', { id: stored.value.id, name: stored.value.name });
  assert.equal(opened.ok, true, opened.error);
  const record = path.join(app.home, 'opened.txt');
  await h.waitFor(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8').endsWith('\n'), { message: 'the opener ran' });
  return fs.readFileSync(record, 'utf8').trim();
}

function renderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  } catch {
    return false;
  }
}

const composited = (driver) => driver.executeScript("return matchMedia('(-webkit-transform-3d)').matches");

test('compositing follows the GPU unless WebKit is told otherwise', async (t) => {
  // [name, the switch as the app is started, composited, the switch in a program it opens]
  const cases = [
    ['unset: the app chooses by the machine', 'default', renderNode(), '-'],
    ['"1": off', '1', false, '1'],
    ['"0": on, as asked', '0', true, '0'],
  ];
  for (const [name, value, want, inherited] of cases) {
    await t.test(name, async () => {
      const app = await h.startApp({ home: makeHome(), env: { WEBKIT_DISABLE_COMPOSITING_MODE: value } });
      try {
        await h.shown(app.driver);
        assert.equal(await composited(app.driver), want);
        assert.equal(await switchSeenByOpenedProgram(app), inherited);
      } finally {
        await app.quit();
      }
    });
  }
});
