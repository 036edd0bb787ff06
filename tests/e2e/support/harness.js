'use strict';
// Drives the real app binary under Xvfb through WebKitWebDriver. Each app gets
// a fresh HOME (its own data folder and web storage); the Secret Service is
// the one the test script started on the session bus.
const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder, By } = require('selenium-webdriver');

const ROOT = path.join(__dirname, '..', '..', '..');
const BUILD = process.env.ORVIX_BUILD_DIR || path.join(ROOT, 'build');
const BINARY = path.join(BUILD, 'orvix');
const WM_CLOSE = path.join(BUILD, 'orvix_wm_close');
// Screenshots of the end-to-end tests (kept out of the tree by .gitignore).
const OUT = path.join(__dirname, '..', '.out');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const js = (driver, code, ...args) => driver.executeScript(code, ...args);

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
  // Xvfb has no GPU: compositing stays off unless asked for WebKit's default
  // ("default" here means "leave the variable unset": WebKit treats it as set
  // whatever its value).
  if (env.WEBKIT_DISABLE_COMPOSITING_MODE === 'default') delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  else env.WEBKIT_DISABLE_COMPOSITING_MODE = env.WEBKIT_DISABLE_COMPOSITING_MODE || '1';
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
// folder), env (extra environment), args (extra app arguments), binary
// and browserName (another program driven the same way, e.g. the benchmarks'
// bare window).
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
    browserName: options.browserName || 'Orvix',
    'webkitgtk:browserOptions': { binary: options.binary || BINARY, args: ['--automation', ...(options.args || [])] },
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
      const programs = childrenOf(driverProc.pid);  // the app
      try { await driver.quit(); } catch { /* the app may be gone already */ }
      driverProc.kill('SIGTERM');
      await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.once('exit', r)));
      // The display drops a window a little after its program ends; the next
      // test must not find this one and take it for its own.
      await waitFor(() => programs.every((pid) => windowsOf(pid).length === 0),
        { timeout: 10000, interval: 20, message: "the app's window to go" }).catch(() => {});
    },
  };
  try {
    await waitForBoot(app);
  } catch (e) {
    await app.quit();
    throw new Error(`the page did not load: ${e.message}\n${output}`);
  }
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

// Writes local-storage values (strings or JSON) and reloads the page. The
// page saves its settings when it unloads; a listener added after its own
// writes the values again last.
async function seedLocalStorage(driver, entries) {
  await driver.executeScript(function (e) {
    const write = () => {
      for (const [k, v] of Object.entries(e)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    };
    addEventListener('beforeunload', write);
    write();
  }, entries);
  await driver.navigate().refresh();
  await waitFor(async () => (await driver.executeScript('return document.readyState')) === 'complete');
}

// Page-side expression: the ids of the first-run view, the application and
// the fatal view that are shown and live (a screen painted early stays inert
// until boot has ended on it).
const LIVE_SCREENS = `['auth-view', 'app', 'fatal-view']
  .filter((id) => { const e = document.getElementById(id); return e && !e.hidden && !e.hasAttribute('inert'); })`;

const screens = (driver) => driver.executeScript(`return ${LIVE_SCREENS}`);

// The live screens, once boot has ended on one.
async function shown(driver, { interval } = {}) {
  return waitFor(async () => {
    const s = await screens(driver);
    return s.length ? s : null;
  }, { message: 'a screen', interval });
}

// Closes the window the way a window manager does (the page flushes), then
// starts again on the same data folder.
async function restart(app) {
  // Only this app's window may be left; an earlier one may still be going.
  const [id] = await waitFor(() => (orvixWindows().length === 1 ? orvixWindows() : null), { message: 'one window' });
  closeWindow(id);
  await waitFor(() => orvixWindows().length === 0, { message: 'window gone' });
  await app.quit();
  const next = await startApp({ home: app.home });
  await shown(next.driver);
  return next;
}

// Types into the chat composer and presses the send button.
async function send(driver, text) {
  const input = await driver.findElement(By.css('#chat-input'));
  await input.clear();
  await input.sendKeys(text);
  await (await driver.findElement(By.css('#send-button'))).click();
}

// Waits until no answer runs.
function idle(driver) {
  return waitFor(async () => js(driver, `return document.querySelector('#send-button').title === 'Gửi (Enter)'
    && !document.querySelector('#chat-messages').hasAttribute('aria-busy')`), { message: 'the answer to end' });
}

async function readText(driver, selector) {
  return driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
}

function xdotool(args, env = process.env) {
  return execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
}

// Makes a shell script (its lines after "#!/bin/sh") the default application
// for plain text in `home`, through a desktop entry and mimeapps.list.
function plainTextOpener(home, script) {
  const apps = path.join(home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const file = path.join(home, 'opener.sh');
  fs.writeFileSync(file, '#!/bin/sh\n' + script, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'orvix-test-opener.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Orvix test opener', `Exec=${file} %f`,
    'MimeType=text/plain;', 'NoDisplay=true', '',
  ].join('\n'));
  fs.writeFileSync(path.join(home, '.config/mimeapps.list'), '[Default Applications]\ntext/plain=orvix-test-opener.desktop\n');
}

// Visible top-level windows of a process (GTK marks them with its pid). A
// window can go while xdotool looks at it; its X error is not news.
function windowsOf(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The processes a process has started.
function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((t) =>
      fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number));
  } catch {
    return [];
  }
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

// A screenshot named `name` in OUT, once transitions have settled.
async function shoot(name) {
  fs.mkdirSync(OUT, { recursive: true });
  await sleep(350);
  return screenshot(path.join(OUT, name + '.png'));
}

// The same of the app's window alone, at the size it has.
async function shootWindow(name) {
  fs.mkdirSync(OUT, { recursive: true });
  await sleep(350);
  const [id] = orvixWindows();
  const file = path.join(OUT, name + '.png');
  return new Promise((resolve) => execFile('import', ['-window', id, file], () => resolve(file)));
}

// Sets the window's size and waits until the page has it.
async function resize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await waitFor(async () => {
    const [w, hh] = await js(driver, 'return [innerWidth, innerHeight]');
    return w === width && hh === height;
  }, { message: `${width}x${height}` });
  await sleep(150);
}

// The lowest text contrast among the elements that match, the colours taken
// as the window paints them: each background composited over the ones
// behind it, then the text colour (with its alpha) over that. With
// `graphics`, elements without text count too (icons drawn in the text
// colour).
const lowestContrast = (driver, selector, { graphics = false } = {}) => js(driver, function (sel, graphics) {
  const rgba = (text) => {
    const n = (text.match(/[\d.]+/g) || []).map(Number);
    const unit = text.startsWith('color(');
    const [r, g, b] = unit ? n.slice(0, 3).map((v) => v * 255) : n.slice(0, 3);
    return [r, g, b, n.length > 3 ? n[3] : 1];
  };
  const over = (top, below) => top.slice(0, 3).map((v, i) => v * top[3] + below[i] * (1 - top[3])).concat(1);
  const lum = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  let worst = { ratio: Infinity, text: '' };
  for (const el of document.querySelectorAll(sel)) {
    if (!el.getClientRects().length || (!graphics && !el.textContent.trim())) continue;
    const chain = [];
    for (let n = el; n; n = n.parentElement) chain.push(rgba(getComputedStyle(n).backgroundColor));
    let bg = [255, 255, 255, 1];
    for (const c of chain.reverse()) bg = over(c, bg);
    const fg = over(rgba(getComputedStyle(el).color), bg);
    const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05);
    if (ratio < worst.ratio) worst = { ratio: Math.round(ratio * 100) / 100, text: el.textContent.trim().slice(0, 40) };
  }
  return worst;
}, selector, graphics);

module.exports = {
  ROOT, BUILD, BINARY, OUT, startApp, waitForBoot, invoke, seedLocalStorage, readText, waitFor, sleep, js, makeHome,
  appEnv, LIVE_SCREENS, screens, shown, restart, send, idle, orvixWindows, windowsOf, childrenOf, plainTextOpener, windowGeometry, closeWindow, xdotool, screenshot, shoot, shootWindow,
  lockKeyring, resize, lowestContrast,
};
