#!/usr/bin/env node
'use strict';
// Typing in the single-code screen. First with dispatched events: a page script sets one more
// character of a 55-character address every 60 ms (16 keys a second) and dispatches its input
// event. Per run it takes the time from the last key (as dispatched, and as due) to the first
// painted frame that shows the code of the whole address, and how late the latest key was
// dispatched (the page's thread was busy when it was due). Then, with that code shown, the CPU
// that the web view's process uses while the caret blinks in the field, over 5 s. In headless
// chromium and in the real window (e2e build).
// Then real keys in the window (xdotool, German layout): a 72-character web address and a full
// vCard's "Firma" (the other fields filled) at 60 and 12 ms a key, and a 400-key burst into
// the address at 12 ms a key; idle, then at a load of about twice the cores, which the
// benchmark makes with busy processes of its own (bounded in time). Per trial and build: last
// key -> the field holds the whole text, last key -> the frame that paints the preview of it,
// the content process's main-thread CPU per key (from /proc/<pid>/task/<pid>/stat, typing and
// catching up), the time the page's input handlers take per key (wall clock), keys lost, and
// runs whose fields do not hold exactly what was typed. With --base (repeatable), all of it
// beside other checkouts' pages and e2e builds, trial for trial in turn, compared with the
// first base (times as differences, CPU as a ratio). --keys-only leaves out the dispatched
// events, --no-load the trials at load, --busy N sets how many busy processes make the load.
// Asserts nothing.
//   node bench/typing.bench.js [--base /path/to/checkout]... [--keys-only] [--no-load] [--busy N] [runs]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFile, execFileSync, spawn } = require('child_process');
const { launchBrowser } = require('../tests/support/browser');
const { startStaticServer } = require('../tests/support/static-server');
const { stats, mmm, fixed, load, openWindow, cpuTicks, chromiumRenderer, takeBase } = require('./lib');
const d = require('../tests/desktop/support/desktop');

const argv = process.argv.slice(2);
const BASES = [];
for (let base = takeBase(argv); base; base = takeBase(argv)) BASES.push(base);
const flag = (name) => {
  const at = argv.indexOf(name);
  if (at >= 0) argv.splice(at, 1);
  return at >= 0;
};
const KEYS_ONLY = flag('--keys-only');
const NO_LOAD = flag('--no-load');
const busyAt = argv.indexOf('--busy');
const BUSY = busyAt >= 0 ? Number(argv.splice(busyAt, 2)[1]) : null;
const RUNS = Number(argv[0]) || 5;
const HERE = path.resolve(__dirname, '..');
const TEXT = 'https://www.example.com/kampagne/sommer-2025?ref=plakat';
const INTERVAL_MS = 60;
const CARET_MS = 5000;

// Page function: types `text` into the empty address field, one character a key, and reports
// the figures of this run. A key that is due while the page's thread is busy is dispatched as
// soon as the thread is free, the way queued keys arrive. Frames are logged by a task posted
// from each frame callback, which runs after that frame's paint.
async function typeFast({ text, intervalMs }) {
  const field = document.querySelector('[data-key=url]');
  const preview = document.querySelector('#qrPreview');
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const yieldTask = () => new Promise((r) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r();
    channel.port2.postMessage(0);
  });
  const key = (value) => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  field.focus();
  key('');
  await sleep(400);
  const painted = [];
  let logging = true;
  const frame = () => {
    if (!logging) return;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => painted.push(performance.now());
    channel.port2.postMessage(0);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // Each change of the preview: a new SVG or canvas in it, in one record a task, or a new bitmap
  // handed to its canvas (which need not change the DOM).
  const shown = [];
  const observer = new MutationObserver((records) => {
    if (records.some((r) => r.type === 'childList')) shown.push(performance.now());
  });
  observer.observe(preview, { childList: true, subtree: true });
  const proto = ImageBitmapRenderingContext.prototype;
  const transfer = proto.transferFromImageBitmap;
  proto.transferFromImageBitmap = function (bitmap) {
    shown.push(performance.now());
    return transfer.call(this, bitmap);
  };
  let latest = 0;
  let lastKey = 0;
  let lastDue = 0;
  const start = performance.now() + 50;
  for (let i = 1; i <= text.length; i++) {
    const due = start + (i - 1) * intervalMs;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
    else await yieldTask();
    lastKey = performance.now();
    lastDue = due;
    latest = Math.max(latest, lastKey - due);
    key(text.slice(0, i));
  }
  await sleep(1500);
  logging = false;
  observer.disconnect();
  proto.transferFromImageBitmap = transfer;
  const final = shown[shown.length - 1];
  const paint = final !== undefined && final > lastKey - 1 ? painted.find((t) => t > final) : null;
  // The picture: the SVG text, or a checksum of the canvas's pixels.
  const picture = () => {
    const canvas = preview.querySelector('canvas');
    if (!canvas) return preview.innerHTML;
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    context.drawImage(canvas, 0, 0);
    let sum = 0;
    for (const v of context.getImageData(0, 0, copy.width, copy.height).data) sum = (Math.imul(sum, 31) + v) >>> 0;
    return `canvas ${copy.width} px ${sum}`;
  };
  const settled = async () => {
    while (preview.hasAttribute('aria-busy')) await sleep(10);
    await new Promise((r) => requestAnimationFrame(() => r()));
  };
  await settled();
  const state = {
    picture: picture(),
    pill: document.querySelector('#statusPill').textContent,
    validation: document.querySelector('#validationText').textContent,
    file: document.querySelector('#filenamePreview').textContent,
  };
  // The preview of the whole address entered at once, to check that typing left the same.
  key('');
  key(text);
  await settled();
  return {
    toPaint: paint ? paint - lastKey : null,
    dueToPaint: paint ? paint - lastDue : null,
    latest,
    shown: shown.length,
    same: state.picture === picture() && /^(<svg|canvas)/.test(state.picture),
    state: `${state.pill} | ${state.validation} | ${state.file} | ${state.picture.startsWith('<svg') ? `SVG ${state.picture.length} chars` : 'canvas'}`,
  };
}

// Page function: a code of the whole address shown and the caret in the address field.
async function caretBesideCode({ text }) {
  const field = document.querySelector('[data-key=url]');
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.focus();
  await new Promise((r) => setTimeout(r, 1000));
}

// Page function: no caret, so a window that is not measured stays quiet.
async function blur() {
  if (document.activeElement) document.activeElement.blur();
}

// Runs each side's steps in turn, run after run, and collects the figures by side.
async function interleaved(sides, runs, step) {
  const out = sides.map(() => ({ toPaint: [], dueToPaint: [], latest: [], cpu: [], same: true, shown: [], states: new Set() }));
  for (let run = -1; run < runs; run++) {
    for (let i = 0; i < sides.length; i++) {
      const r = await step(sides[i]);
      if (run < 0) continue;  // the first round warms both up
      const o = out[i];
      if (r.toPaint !== null) o.toPaint.push(r.toPaint);
      if (r.dueToPaint !== null) o.dueToPaint.push(r.dueToPaint);
      o.latest.push(r.latest);
      o.shown.push(r.shown);
      o.same = o.same && r.same && r.toPaint !== null;
      o.states.add(r.state);
      if (r.cpu !== undefined) o.cpu.push(r.cpu);
    }
  }
  return out;
}

async function cpuWhile(pid, ms) {
  const before = cpuTicks(pid);
  const t = Date.now();
  await new Promise((r) => setTimeout(r, ms));
  return (cpuTicks(pid) - before) / ((Date.now() - t) / 1000);  // ticks of 10 ms: % of a core
}

function print(where, names, results) {
  console.log(`\n${where}: ${TEXT.length} keys, one every ${INTERVAL_MS} ms; ${RUNS} runs each, in turn; ${load()}`);
  results.forEach((r, i) => {
    const paint = stats(r.toPaint);
    const late = stats(r.latest);
    console.log(`  ${names[i].padEnd(28)} last key -> painted ${mmm(paint)} (from when it was due ${mmm(stats(r.dueToPaint))});` +
      ` latest key ${mmm(late)} late;` +
      ` previews made ${stats(r.shown).median}` + (r.cpu.length ? `; caret beside the code ${mmm(stats(r.cpu), 1, ' % of a core')}` : ''));
    console.log(`          after typing: ${[...r.states].join(' / ')}; same as entered at once: ${r.same ? 'yes' : 'NO'}`);
  });
  results.forEach((r, i) => {
    if (i === 1) return;
    const ratio = (key) => {
      const a = stats(r[key]).median;
      const b = stats(results[1][key]).median;
      return b ? fixed(a / b, 2) : '-';
    };
    console.log(`  ${names[i]} / ${names[1]} (medians): last key -> painted ${ratio('toPaint')} (from when due ${ratio('dueToPaint')}),` +
      ` latest key ${ratio('latest')}` +
      (r.cpu.length ? `, caret ${ratio('cpu')}` : ''));
  });
}

// Each checkout named by its commit ("this" marks the one the benchmark runs from), with a
// note when its e2e build is older than the last commit to the page or the host: the window
// then runs an older page.
function checkouts() {
  const git = (root, args) => {
    try {
      return execFileSync('git', ['-C', root, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    } catch {
      return '';
    }
  };
  const nameOf = (root) => {
    const commit = git(root, ['rev-parse', '--short', 'HEAD']) || path.basename(root);
    const exe = path.join(root, 'build', 'velkora-qr-e2e');
    const committed = Number(git(root, ['log', '-1', '--format=%ct', '--', 'app', 'src', 'CMakeLists.txt'])) * 1000;
    const older = fs.existsSync(exe) && committed && fs.statSync(exe).mtimeMs < committed;
    return commit + (older ? ' (older build)' : '');
  };
  const list = [{ name: `this ${nameOf(HERE)}`, root: HERE }];
  for (const base of BASES) {
    if (!fs.existsSync(path.join(base, 'app', 'lib'))) throw new Error(`${base}/app/lib is missing: node tools/build-page.js there`);
    list.push({ name: nameOf(base), root: base });
  }
  return list;
}

async function inChromium(list) {
  const sides = [];
  try {
    for (const c of list) {
      const server = await startStaticServer(path.join(c.root, 'app'));
      const browser = await launchBrowser();
      const context = await browser.newContext({ viewport: { width: 1050, height: 740 } });
      const page = await context.newPage();
      await page.goto(new URL('index.html', server.url).href);
      await page.waitForFunction(() => document.querySelector('#filenamePreview').textContent !== 'QR-Code.png');
      sides.push({ server, browser, page });
    }
    const results = await interleaved(sides, RUNS, async (s) => {
      const r = await s.page.evaluate(typeFast, { text: TEXT, intervalMs: INTERVAL_MS });
      await s.page.evaluate(caretBesideCode, { text: TEXT });
      const renderer = await chromiumRenderer(s.browser);
      r.cpu = renderer ? await cpuWhile(renderer.pid, CARET_MS) : undefined;
      await s.page.evaluate(blur);
      return r;
    });
    print('headless chromium, 1050 x 740', list.map((c) => c.name), results);
  } finally {
    for (const s of sides) {
      await s.browser.close();
      await s.server.close();
    }
  }
}

async function inWindow(list) {
  const sides = [];
  try {
    for (const c of list) {
      const window = await openWindow({ executable: path.join(c.root, 'build', 'velkora-qr-e2e') });
      if (!window) return;
      sides.push(window);
    }
    const results = await interleaved(sides, RUNS, async (w) => {
      const r = await w.evaluate(typeFast, { text: TEXT, intervalMs: INTERVAL_MS });
      await w.evaluate(caretBesideCode, { text: TEXT });
      r.cpu = await cpuWhile(w.webProcess(), CARET_MS);
      await w.evaluate(blur);
      return r;
    });
    print('window (WebKitGTK), 1050 x 740', list.map((c) => c.name), results);
  } finally {
    for (const w of sides) await w.close();
  }
}

// Real keys, as a typist or a keyboard-wedge scanner gives them: one xdotool run types the
// whole text at 12 or 60 ms a key (German layout), a key counted as typed when that run ends.
// Each build has a window of its own; the builds take turns, trial by trial.
const BURST = ('https://velkora.example/scan/' + 'a1b2c3d4e5-filiale-hamburg/'.repeat(15)).slice(0, 400);
const KEY_CASES = [
  { name: 'web address', type: 'url', fields: {}, typed: 'url', text: d.TYPED.ADDRESS, ms: 60 },
  { name: 'web address', type: 'url', fields: {}, typed: 'url', text: d.TYPED.ADDRESS, ms: 12 },
  { name: 'vCard "Firma"', type: 'vcard', fields: d.TYPED.VCARD_FIELDS, typed: 'company', text: d.TYPED.COMPANY, ms: 60 },
  { name: 'vCard "Firma"', type: 'vcard', fields: d.TYPED.VCARD_FIELDS, typed: 'company', text: d.TYPED.COMPANY, ms: 12 },
  { name: '400-key burst (web address)', type: 'url', fields: {}, typed: 'url', text: BURST, ms: 12 },
];
// How long a trial waits for keys still held and for the preview after the last key.
const DRAIN_MS = 90000;

// CPU time of one thread (the content process's main thread has the process's id), in ticks.
function threadTicks(pid, tid = pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return NaN;
  }
}

// Page function: from now on, logs each input event (when, and whether the typed field then
// holds the whole text) and each new preview bitmap with the frame that paints it, in ms
// since the epoch. The bitmap's hand-over is logged because a preview need not change the DOM.
function watchKeys({ typed, text }) {
  const now = () => performance.timeOrigin + performance.now();
  const field = document.querySelector(`[data-key=${typed}]`);
  const log = { inputs: [], whole: null, shown: [], painted: [], handlers: 0 };
  // The page's own input handlers run between the window's capturing listener and the
  // document's bubbling one.
  let began = 0;
  const onInput = () => {
    began = performance.now();
    log.inputs.push(now());
    if (log.whole === null && field.value === text) log.whole = now();
  };
  const handled = () => { log.handlers += performance.now() - began; };
  window.addEventListener('input', onInput, true);
  document.addEventListener('input', handled);
  const proto = ImageBitmapRenderingContext.prototype;
  const transfer = proto.transferFromImageBitmap;
  proto.transferFromImageBitmap = function (bitmap) {
    const shownAt = now();
    log.shown.push(shownAt);
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => log.painted.push([shownAt, now()]);
      channel.port2.postMessage(0);
    });
    return transfer.call(this, bitmap);
  };
  window.__keyLog = { log, stop: () => {
    window.removeEventListener('input', onInput, true);
    document.removeEventListener('input', handled);
    proto.transferFromImageBitmap = transfer;
  } };
}

// Page function: waits until the typed field holds the whole text (or no key came for 3 s, or
// `limitMs` passed), then until no preview job is in flight and its frame is painted; returns
// the log and every content field's value.
async function keysTaken({ text, typed, limitMs }) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  if (!window.__keyLog) throw new Error('the page was loaded again during the trial (did its content process end?)');
  const { log, stop } = window.__keyLog;
  const field = document.querySelector(`[data-key=${typed}]`);
  const end = Date.now() + limitMs;
  const quiet = () => Date.now() - (log.inputs.length ? log.inputs[log.inputs.length - 1] : 0) > 3000;
  while (field.value !== text && !quiet() && Date.now() < end) await sleep(25);
  while (document.querySelector('#qrPreview[aria-busy]') && Date.now() < end) await sleep(25);
  const last = log.shown[log.shown.length - 1];
  while (last !== undefined && !log.painted.some(([at]) => at === last) && Date.now() < end) await sleep(25);
  stop();
  window.__keyLog = null;
  const values = {};
  for (const el of document.querySelectorAll('#dynamicFields .payload')) values[el.dataset.key] = el.value;
  return { ...log, values };
}

// Page function: whether the caret is in the content field `typed`.
function focusedIn({ typed }) {
  return document.activeElement === document.querySelector(`[data-key=${typed}]`);
}

// One trial in one window: the case's fields shown, a click into the typed field, the text typed.
async function keyTrial(w, c) {
  const at = await w.evaluate(d.showContent, c);
  await d.xdotool(w.display, ['windowfocus', '--sync', w.main, 'mousemove', '--window', w.main, ...at.field.map(String), 'click', '1']);
  for (const end = Date.now() + 15000; !(await w.evaluate(focusedIn, c));) {
    if (Date.now() > end) throw new Error('the caret did not come into the field');
    await new Promise((r) => setTimeout(r, 25));
  }
  const pid = w.webProcess();
  await w.evaluate(watchKeys, c);
  const before = threadTicks(pid);
  const loadAt = os.loadavg()[0];
  await new Promise((resolve, reject) => {
    execFile('xdotool', ['type', '--delay', String(c.ms), '--', c.text], { env: { ...process.env, DISPLAY: w.display }, timeout: 120000 },
      (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve()));
  });
  const lastKey = Date.now();
  const r = await w.evaluate(keysTaken, { ...c, limitMs: DRAIN_MS });
  const cpuMs = (threadTicks(pid) - before) * 10;  // ticks of 10 ms
  const value = r.values[c.typed] || '';
  const others = Object.entries(c.fields).filter(([key, v]) => r.values[key] !== v);
  const final = r.shown[r.shown.length - 1];
  const painted = r.painted.find(([at]) => at === final);
  const lastInput = r.inputs[r.inputs.length - 1];
  return {
    inField: r.whole === null ? null : r.whole - lastKey,
    preview: painted && r.whole !== null && final >= r.whole ? painted[1] - lastKey : null,
    cpuPerKey: cpuMs / c.text.length,
    handlersPerKey: r.inputs.length ? r.handlers / r.inputs.length : null,
    lost: Math.max(0, c.text.length - value.length),
    wrong: value !== c.text || others.length > 0 || lastInput === undefined,
    load: loadAt,
  };
}

// Busy processes that keep `count` cores' worth of run queue full for at most `seconds`.
function addLoad(count, seconds) {
  const children = [];
  for (let i = 0; i < count; i++) {
    children.push(spawn('timeout', [String(seconds), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  }
  const stop = () => { for (const child of children) if (child.exitCode === null) child.kill('SIGTERM'); };
  process.on('exit', stop);
  return stop;
}

function printKeys(c, phase, builds, out) {
  const allLoads = stats(out.flatMap((o) => o.load));
  console.log(`\nwindow (WebKitGTK), real keys, ${phase}: ${c.name}, ${c.text.length} keys, one every ${c.ms} ms; ` +
    `${RUNS} runs a build, in turn; 1-min load during the trials ${mmm(allLoads, 1, '')}, now ${load()}`);
  console.log('  (times from when xdotool returned, which is half a key\'s gap after the last key went up)');
  const ms = (s) => (s.n ? mmm(s, 0) : 'never');
  builds.forEach((b, i) => {
    const o = out[i];
    const inField = stats(o.inField);
    console.log(`  ${b.name.padEnd(28)} in the field ${ms(inField)}${o.inField.length < o.runs ? ` [${o.runs - o.inField.length} of ${o.runs} runs never whole]` : ''}` +
      ` | preview on screen ${ms(stats(o.preview))}` +
      ` | main thread ${mmm(stats(o.cpuPerKey), 1, ' ms')} a key; the page's input handlers ${mmm(stats(o.handlersPerKey), 2, ' ms')} a key (wall clock)` +
      ` | keys lost ${o.lost.reduce((a, b) => a + b, 0)}, runs not exact ${o.wrong}/${o.runs}` +
      (o.failed.length ? ` | ${o.failed.length} runs failed (${o.failed[0]})` : ''));
  });
  if (builds.length > 1) {
    // Times from the last key can be below zero (the key was in before xdotool returned), so
    // they compare as differences; CPU compares as a ratio.
    const median = (o, key) => stats(o[key]).median;
    const later = (a, b) => (a === undefined || b === undefined ? '-' : `${a - b >= 0 ? '+' : ''}${fixed(a - b, 0)} ms`);
    const ratio = (a, b) => (a === undefined || !b ? '-' : fixed(a / b, 2));
    const ref = out[1];
    const parts = builds.map((b, i) => (i === 1 ? null : `${b.name}: in the field ${later(median(out[i], 'inField'), median(ref, 'inField'))},` +
      ` preview ${later(median(out[i], 'preview'), median(ref, 'preview'))}, main thread x ${ratio(median(out[i], 'cpuPerKey'), median(ref, 'cpuPerKey'))}`)).filter(Boolean);
    console.log(`  against ${builds[1].name} (medians): ${parts.join('; ')}`);
  }
}

async function withKeysInWindow(builds) {
  const windows = [];
  try {
    for (const b of builds) {
      const w = await openWindow({ executable: path.join(b.root, 'build', 'velkora-qr-e2e') });
      if (!w) return;
      await d.x11Tool(w.display, 'setxkbmap', ['de']);
      [w.main] = await d.windows(w.display, '^Velkora QR$');
      windows.push(w);
    }
    const phases = [{ name: 'idle (no load added)', loaded: false }];
    if (!NO_LOAD) phases.push({ loaded: true });
    for (const phase of phases) {
      // Enough busy processes for a load of about twice the cores, counting what already runs
      // (--busy N to set the number); bounded: they end after 40 minutes even if this benchmark is killed.
      const cores = os.cpus().length;
      const busy = !phase.loaded ? 0 : BUSY !== null ? BUSY : Math.max(2, Math.round(2 * cores - os.loadavg()[0]));
      if (phase.loaded) phase.name = `at load: ${busy} busy processes added by this benchmark to a 1-min load of ${fixed(os.loadavg()[0], 1)}`;
      const stopLoad = busy ? addLoad(busy, 2400) : () => {};
      try {
        if (busy) await new Promise((r) => setTimeout(r, 60000));  // the 1-min load climbs
        for (const c of KEY_CASES) {
          const out = builds.map(() => ({ inField: [], preview: [], cpuPerKey: [], handlersPerKey: [], lost: [], wrong: 0, runs: 0, failed: [], load: [] }));
          for (let run = -1; run < RUNS; run++) {
            // Builds take turns, each run starting with the next one.
            for (let k = 0; k < windows.length; k++) {
              const i = (k + Math.max(run, 0)) % windows.length;
              let r;
              try {
                r = await keyTrial(windows[i], c);
              } catch (err) {
                if (run >= 0) out[i].failed.push(err.message.split('\n')[0]);
                continue;
              }
              if (run < 0) continue;  // the first round warms each window up
              const o = out[i];
              o.runs += 1;
              if (r.inField !== null) o.inField.push(r.inField);
              if (r.preview !== null) o.preview.push(r.preview);
              o.cpuPerKey.push(r.cpuPerKey);
              if (r.handlersPerKey !== null) o.handlersPerKey.push(r.handlersPerKey);
              o.lost.push(r.lost);
              o.load.push(r.load);
              if (r.wrong) o.wrong += 1;
            }
          }
          printKeys(c, phase.name, builds, out);
        }
      } finally {
        stopLoad();
      }
    }
  } finally {
    for (const w of windows) await w.close();
  }
}

(async () => {
  const list = checkouts();
  if (!KEYS_ONLY) {
    await inChromium(list);
    await inWindow(list);
  }
  await withKeysInWindow(list);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
