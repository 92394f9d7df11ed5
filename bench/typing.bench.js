#!/usr/bin/env node
'use strict';
// Typing in the address field: a page script sets one more character of a 55-character address
// every 60 ms (16 keys a second) and dispatches its input event. Per run it takes the time from
// the last key (as dispatched, and as due) to the first painted frame that shows the code of
// the whole address, and how
// late the latest key was dispatched (the page's thread was busy when it was due). Then, with
// that code shown, the CPU that the web view's process uses while the caret blinks in the
// field, over 5 s. In headless chromium and in the real window (e2e build); with --base, the
// same beside another checkout's page and e2e build, run for run in turn. Asserts nothing.
//   node bench/typing.bench.js [--base /path/to/checkout] [runs]
const fs = require('fs');
const path = require('path');
const { launchBrowser } = require('../tests/support/browser');
const { startStaticServer } = require('../tests/support/static-server');
const { stats, mmm, fixed, load, openWindow, cpuTicks, chromiumRenderer } = require('./lib');

const argv = process.argv.slice(2);
const baseAt = argv.indexOf('--base');
const BASE = baseAt >= 0 ? path.resolve(argv.splice(baseAt, 2)[1]) : null;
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
  const shown = [];
  const observer = new MutationObserver(() => shown.push({ at: performance.now(), svg: preview.firstElementChild }));
  observer.observe(preview, { childList: true });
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
  const final = shown.filter((s) => s.svg === preview.firstElementChild).pop();
  const paint = final && painted.find((t) => t > final.at);
  const state = {
    svg: preview.innerHTML,
    pill: document.querySelector('#statusPill').textContent,
    validation: document.querySelector('#validationText').textContent,
    file: document.querySelector('#filenamePreview').textContent,
  };
  // The preview of the whole address entered at once, to check that typing left the same.
  key('');
  key(text);
  await new Promise((r) => requestAnimationFrame(() => r()));
  return {
    toPaint: paint ? paint - lastKey : null,
    dueToPaint: paint ? paint - lastDue : null,
    latest,
    shown: shown.length,
    same: state.svg === preview.innerHTML && state.svg.startsWith('<svg'),
    state: `${state.pill} | ${state.validation} | ${state.file} | SVG ${state.svg.length} chars`,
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
    console.log(`  ${names[i].padEnd(7)} last key -> painted ${mmm(paint)} (from when it was due ${mmm(stats(r.dueToPaint))});` +
      ` latest key ${mmm(late)} late;` +
      ` previews made ${stats(r.shown).median}` + (r.cpu.length ? `; caret beside the code ${mmm(stats(r.cpu), 1, ' % of a core')}` : ''));
    console.log(`          after typing: ${[...r.states].join(' / ')}; same as entered at once: ${r.same ? 'yes' : 'NO'}`);
  });
  if (results.length === 2) {
    const ratio = (key) => {
      const a = stats(results[0][key]).median;
      const b = stats(results[1][key]).median;
      return b ? fixed(a / b, 2) : '-';
    };
    console.log(`  ${names[0]} / ${names[1]} (medians): last key -> painted ${ratio('toPaint')} (from when due ${ratio('dueToPaint')}),` +
      ` latest key ${ratio('latest')}` +
      (results[0].cpu.length ? `, caret ${ratio('cpu')}` : ''));
  }
}

function checkouts() {
  const list = [{ name: 'this', root: HERE }];
  if (BASE) {
    if (!fs.existsSync(path.join(BASE, 'app', 'lib'))) throw new Error(`${BASE}/app/lib is missing: node tools/build-page.js there`);
    list.push({ name: 'base', root: BASE });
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

(async () => {
  const list = checkouts();
  await inChromium(list);
  await inWindow(list);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
