'use strict';
// Drives the real desktop executable under a private Xvfb display: start it, read its
// "E2E {json}" lines (test build only), run page scripts through its standard input, and
// act on its windows with xdotool as a user would.
const { spawn, execFile } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { before, after } = require('node:test');

const root = path.resolve(__dirname, '..', '..', '..');
const PRODUCTION = path.join(root, 'build', 'velkora-qr');
const TEST_BUILD = path.join(root, 'build', 'velkora-qr-e2e');

const built = fs.existsSync(PRODUCTION) && fs.existsSync(TEST_BUILD);
const NOT_BUILT = 'build/velkora-qr and build/velkora-qr-e2e are not built';

// The `skip` option of a desktop suite. On a developer's machine a missing build skips it; in CI
// (CI=true) a skip would count as a pass, so the suite runs and requireBuilt fails it.
const skipUnlessBuilt = built || process.env.CI === 'true' ? false : NOT_BUILT;

// Called first in a desktop suite's before(): fails it when the executables are missing.
function requireBuilt() {
  if (!built) throw new Error(NOT_BUILT);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// Starts Xvfb on a free display; resolves { display, close }. It keeps what was set on it
// (a keyboard layout) when its last client goes, as between setxkbmap and the window.
function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const ready = new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return withTimeout(ready, 10000, 'Xvfb start').then((display) => ({
    display,
    close: () => xvfb.kill('SIGTERM'),
  }));
}

// A fresh home for one run of the program: state folder, web profile and caches inside. With
// `user` ({ uid, gid }) it belongs to that user, for a window launched as them.
function makeHome(user) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-e2e-'));
  if (user) fs.chownSync(home, user.uid, user.gid);
  return {
    dir: home,
    env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'), MESA_SHADER_CACHE_DISABLE: 'true' },
    stateFile: path.join(home, 'data', 'app.velkora.qr', 'qr-state.json'),
    // The web view's helper processes may still be ending; what they leave goes with the next try.
    remove: () => { try { fs.rmSync(home, { recursive: true, force: true, maxRetries: 10 }); } catch { /* best effort */ } },
  };
}

class App {
  constructor(child) {
    this.child = child;
    this.events = [];
    this.waiters = [];
    this.answers = new Map();
    this.nextId = 1;
    this.stdout = '';
    this.stderr = '';
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.line(line));
    child.stderr.on('data', (d) => { this.stderr += d; });
  }

  line(line) {
    this.stdout += line + '\n';
    if (!line.startsWith('E2E ')) return;
    const message = JSON.parse(line.slice(4));
    if (message.id !== undefined) {
      const answer = this.answers.get(message.id);
      this.answers.delete(message.id);
      if (answer) answer(message);
      return;
    }
    this.events.push(message);
    this.waiters = this.waiters.filter((w) => !(w.match(message) && (w.resolve(message), true)));
  }

  // Resolves with the first event (already seen or coming) that `match` accepts.
  waitEvent(match, ms = 20000) {
    const seen = this.events.find(match);
    if (seen) return Promise.resolve(seen);
    return withTimeout(new Promise((resolve) => this.waiters.push({ match, resolve })), ms,
      `event ${match}\nstdout:\n${this.stdout}\nstderr:\n${this.stderr}`);
  }

  // Runs `body` as the body of an async function in the page; resolves with its JSON value.
  evaluate(body, ms = 20000) {
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => {
      this.answers.set(id, (m) => (m.ok ? resolve(m.value) : reject(new Error(m.error))));
    });
    this.child.stdin.write(JSON.stringify({ id, js: body }) + '\n');
    return withTimeout(answer, ms, `script ${body}`);
  }

  // Resolves with the text the window shows in place of its web view, or null while it shows it.
  notice(ms = 20000) {
    const id = this.nextId++;
    const answer = new Promise((resolve) => this.answers.set(id, (m) => resolve(m.value)));
    this.child.stdin.write(JSON.stringify({ id, notice: true }) + '\n');
    return withTimeout(answer, ms, 'the window\'s notice');
  }

  // Closes the window the way its close button does.
  close() {
    this.child.stdin.write(JSON.stringify({ close: true }) + '\n');
    return withTimeout(this.exited, 15000, 'exit after closing the window');
  }

  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// Starts an executable. `probe` is a document-start script (test build only); with `user`
// ({ uid, gid }, for a home made for them) the program runs as that user.
function launch({ display, home, executable = TEST_BUILD, probe, env = {}, user }) {
  const extra = {};
  if (probe) {
    const file = path.join(home.dir, 'probe.js');
    fs.writeFileSync(file, probe);
    extra.VELKORA_E2E_SCRIPT = file;
  }
  const childEnv = { ...process.env, ...home.env, ...extra, ...env };
  delete childEnv.WAYLAND_DISPLAY;
  if (display) childEnv.DISPLAY = display; else delete childEnv.DISPLAY;
  // The caller's runtime folder is not theirs to use.
  if (user) delete childEnv.XDG_RUNTIME_DIR;
  const child = spawn(executable, [], { env: childEnv, stdio: ['pipe', 'pipe', 'pipe'], ...(user || {}) });
  return new App(child);
}

function xdotool(display, args) {
  return x11Tool(display, 'xdotool', args);
}

// Runs an X11 command-line tool (xdotool, xprop) against `display`.
function x11Tool(display, tool, args) {
  return new Promise((resolve, reject) => {
    execFile(tool, args, { env: { ...process.env, DISPLAY: display }, timeout: 15000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${tool} ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(stdout.trim());
    });
  });
}

// Ids of the visible windows whose title matches `pattern`, waiting until there are `count`.
async function windows(display, pattern, count = 1) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const out = await xdotool(display, ['search', '--onlyvisible', '--name', pattern]).catch(() => '');
    const ids = out ? out.split('\n') : [];
    if (ids.length >= count) return ids;
    if (Date.now() > deadline) throw new Error(`no ${count} windows named ${pattern}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Resolves once `window` is no longer shown.
async function windowGone(display, window) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const out = await xdotool(display, ['search', '--onlyvisible', '--name', '.*']).catch(() => '');
    if (!out.split('\n').includes(window)) return;
    if (Date.now() > deadline) throw new Error(`window ${window} still shown`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Focuses `window` and sends key strokes or text to it through the X test extension.
async function typeInto(display, window, steps) {
  await xdotool(display, ['windowfocus', '--sync', window]);
  for (const step of steps) {
    if (step.key) await xdotool(display, ['key', '--clearmodifiers', step.key]);
    if (step.text) await xdotool(display, ['type', '--delay', '5', step.text]);
  }
}

// Answers the message dialog that shows beside the main window `main` by pressing its button.
async function dismissMessage(display, main) {
  const dialog = (await windows(display, '^Velkora QR$', 2)).find((id) => id !== main);
  await typeInto(display, dialog, [{ key: 'Return' }]);
  await windowGone(display, dialog);
}

// Page script for evaluate(): saves a new template "Tankstelle Nord" from the editor, once
// start-up has wired it. The page then tells the user in a message dialog.
const SAVE_TEMPLATE = `
  const editor = document.getElementById('presetEditor');
  for (let i = 0; i < 600 && editor.classList.contains('hidden'); i++) {
    document.getElementById('newPresetBtn').click();
    await new Promise((r) => setTimeout(r, 25));
  }
  document.getElementById('presetName').value = 'Tankstelle Nord';
  document.getElementById('savePresetBtn').click();`;

// Page script for evaluate(): the template choices once start-up has drawn them.
const TEMPLATE_NAMES = `
  while (!document.querySelector('#presetSelect option')) await new Promise((r) => setTimeout(r, 25));
  return [...document.querySelectorAll('#presetSelect option')].map((o) => o.textContent);`;

// Page script for evaluate(): enters `url` as the code's web address, waits for the preview
// and clicks the "PNG" button, which opens the host's save dialog.
function downloadPngScript(url) {
  return `
    const field = document.querySelector('#dynamicFields input');
    field.value = ${JSON.stringify(url)};
    field.dispatchEvent(new Event('input', { bubbles: true }));
    while (!document.querySelector('#qrPreview canvas')) await new Promise((r) => setTimeout(r, 25));
    document.getElementById('downloadPng').click();`;
}

// What the fast-typing test and benchmark type: a full vCard's company with the other fields
// filled, and a 72-character web address.
const VCARD_FIELDS = { firstName: 'Max', lastName: 'Muster', phone: '+49 30 1234567', email: 'max@example.com', website: 'example.com/kontakt' };
const vcardWith = (company) => ['BEGIN:VCARD', 'VERSION:3.0', 'N:Muster;Max;;;', 'FN:Max Muster', `ORG:${company}`,
  'TEL;TYPE=CELL:+49301234567', 'EMAIL:max@example.com', 'URL:https://example.com/kontakt', 'END:VCARD'].join('\n');
const COMPANY = 'Autohaus Weiss Soehne und Co KG';
const ADDRESS = 'https://velkora.example/filialen/hamburg-altona/kampagne/sommer-2026/a1b';

const TYPED = { VCARD_FIELDS, vcardWith, COMPANY, ADDRESS };

// Page function: shows the content type with the other fields filled and the typed one empty,
// waits until the preview has caught up, and returns where the typed field and a button are.
async function showContent({ type, fields, typed, button }) {
  const select = document.querySelector('#qrType');
  select.value = type;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  for (const [key, value] of Object.entries({ ...fields, [typed]: '' })) {
    const el = document.querySelector(`[data-key=${key}]`);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  for (let i = 0; i < 400 && document.querySelector('#qrPreview[aria-busy]'); i++) await new Promise((r) => setTimeout(r, 25));
  document.activeElement.blur();
  const centre = (el) => {
    const box = el.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  };
  const field = document.querySelector(`[data-key=${typed}]`);
  field.scrollIntoView({ block: 'center' });
  return { field: centre(field), button: button ? centre(document.querySelector(button)) : null, height: innerHeight };
}

// Clicks into the field at `at`, waits for `focused()` (the caret is in the field, as a typist
// sees it before typing), types `text` at `delay` ms a key and, with `clickAt`, clicks there at
// once: the pointer waits there, and the click follows the last key in one shell.
async function typeFast(display, window, at, text, delay, clickAt, focused) {
  const move = (p) => ['mousemove', '--window', window, String(p[0]), String(p[1])];
  await xdotool(display, ['windowfocus', '--sync', window, ...move(at), 'click', '1', ...(clickAt ? move(clickAt) : [])]);
  for (const end = Date.now() + 15000; focused && !(await focused());) {
    if (Date.now() > end) throw new Error('timed out waiting for the focus in the field');
    await new Promise((r) => setTimeout(r, 25));
  }
  const quoted = (arg) => `'${arg.replace(/'/g, "'\\''")}'`;
  const type = ['xdotool', 'type', '--delay', String(delay), '--', text].map(quoted).join(' ');
  await new Promise((resolve, reject) => {
    execFile('/bin/sh', ['-c', `${type}${clickAt ? ' && xdotool click 1' : ''}`], { env: { ...process.env, DISPLAY: display }, timeout: 60000 },
      (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve()));
  });
}

// Resolves once `check()` is true, polling; fails after `ms` naming `what`.
async function waitFor(check, what, ms = 15000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Gives a suite one window of the test build for all its tests: the returned object's `app`
// is set once the page has loaded, before the first test, and the window goes after the last.
function suiteWindow() {
  const w = {};
  before(async () => {
    requireBuilt();
    w.x = await startXvfb();
    w.home = makeHome();
    w.app = launch({ display: w.x.display, home: w.home });
    // The page loads five libraries; on a busy machine the first load takes its time.
    await w.app.waitEvent((e) => e.event === 'load-finished', 90000);
  });
  after(async () => {
    if (w.app) await w.app.close().catch(() => w.app.kill());
    if (w.home) w.home.remove();
    if (w.x) w.x.close();
  });
  return w;
}

module.exports = { SAVE_TEMPLATE, TEMPLATE_NAMES, dismissMessage, downloadPngScript, TYPED, showContent, typeFast, built, skipUnlessBuilt, requireBuilt, PRODUCTION, TEST_BUILD, startXvfb, makeHome, launch, xdotool, x11Tool, windows, windowGone, typeInto, withTimeout, waitFor, suiteWindow };
