'use strict';
// Drives the real app binary under Xvfb through WebKitWebDriver. Each app gets
// a fresh HOME (its own data folder and web storage); the Secret Service is
// the one the test script started on the session bus.
const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');

const ROOT = path.join(__dirname, '..', '..', '..');
const BUILD = process.env.ORVIX_BUILD_DIR || path.join(ROOT, 'build');
const BINARY = path.join(BUILD, 'orvix');
const WM_CLOSE = path.join(BUILD, 'orvix_wm_close');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

function makeHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'orvix-home-'));
}

function appEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, ...extra };
  // The app's data folder follows HOME; the keyring keeps the bus's own.
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_CACHE_HOME;
  env.WEBKIT_DISABLE_COMPOSITING_MODE = env.WEBKIT_DISABLE_COMPOSITING_MODE || '1';
  return env;
}

async function waitFor(fn, { timeout = 60000, interval = 100, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${message}${last ? `: ${last.message}` : ''}`);
}

// Starts WebKitWebDriver and the app under it. Options: home (reuse a data
// folder), env (extra environment), args (extra app arguments).
async function startApp(options = {}) {
  const home = options.home || makeHome();
  const port = await freePort();
  const env = appEnv(home, options.env);
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const collect = (d) => { output += d.toString(); };
  driverProc.stdout.on('data', collect);
  driverProc.stderr.on('data', collect);
  await waitFor(() => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
    s.on('error', () => resolve(false));
  }), { message: 'WebKitWebDriver' });

  const capabilities = {
    browserName: 'Orvix',
    'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation', ...(options.args || [])] },
  };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  } catch (e) {
    driverProc.kill('SIGKILL');
    throw new Error(`cannot start the app: ${e.message}\n${output}`);
  }
  const app = {
    driver,
    home,
    output: () => output,
    async quit() {
      try { await driver.quit(); } catch { /* the app may be gone already */ }
      driverProc.kill('SIGTERM');
      await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once('exit', r)));
    },
  };
  await waitForBoot(app).catch(() => {});
  return app;
}

// The page has loaded and its scripts have run.
async function waitForBoot(app, timeout = 60000) {
  await waitFor(async () => (await app.driver.executeScript('return document.readyState')) === 'complete', {
    timeout,
    message: 'page load',
  });
}

// Calls a native command through the shell's script object, as the page does.
// Resolves {ok, value} or {ok: false, error}.
async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(function (c, a, done) {
    window.__ORVIX_SHELL__.invoke(c, a).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error, type: typeof error }),
    );
  }, cmd, args);
}

// Writes local-storage values (strings or JSON) and reloads the page.
async function seedLocalStorage(driver, entries) {
  await driver.executeScript(function (e) {
    for (const [k, v] of Object.entries(e)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }, entries);
  await driver.navigate().refresh();
  await waitFor(async () => (await driver.executeScript('return document.readyState')) === 'complete');
}

async function readText(driver, selector) {
  return driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
}

function xdotool(args, env = process.env) {
  return execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
}

// X window ids of top-level windows titled exactly "Orvix".
function orvixWindows() {
  try {
    return xdotool(['search', '--onlyvisible', '--name', '^Orvix$']).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function windowGeometry(id) {
  const out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (label) => Number((out.match(new RegExp(`${label}:\\s+(\\d+)`)) || [])[1]);
  return { width: num('Width'), height: num('Height') };
}

// What a window manager sends when the user closes the window.
function closeWindow(id) {
  execFileSync(WM_CLOSE, [id]);
}

// Locks the session keyring's default collection, as a user's locked keyring;
// returns the function that unlocks it again (tests must leave it unlocked).
function lockKeyring() {
  const bus = ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets'];
  const alias = execFileSync('gdbus', [...bus, '--method', 'org.freedesktop.Secret.Service.ReadAlias', 'default'],
    { encoding: 'utf8' });
  const collection = /'([^']+)'/.exec(alias)[1];
  execFileSync('gdbus', [...bus, '--method', 'org.freedesktop.Secret.Service.Lock', `['${collection}']`]);
  return () => execFileSync(path.join(BUILD, 'orvix_keyring_unlock'));
}

function screenshot(file) {
  return new Promise((resolve) => execFile('import', ['-window', 'root', file], () => resolve(file)));
}

module.exports = {
  ROOT, BUILD, BINARY, startApp, waitForBoot, invoke, seedLocalStorage, readText, waitFor, makeHome, appEnv,
  orvixWindows, windowGeometry, closeWindow, xdotool, screenshot, lockKeyring,
};
