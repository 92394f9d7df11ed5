#!/usr/bin/env node
'use strict';
// Typing in the single-code screen. First with dispatched events: a page script sets one more
// character of a 55-character address every 60 ms (16 keys a second) and dispatches its input
// event. Per run it takes the time from the last key (as dispatched, and as due) to the first
// painted frame that shows the code of the whole address, and how late the latest key was
// dispatched (the page's thread was busy when it was due). Then, with that code shown, the CPU
// that the web view's process uses while the caret blinks in the field, over 5 s. In headless
// chromium and in the real window (e2e build).
// Then real keys in the window (xdotool, 60 ms a key): a 72-character web address, and a full
// vCard's company with the other fields filled; one xdotool run a key, a key counted as typed
// when its run ends. Per run: the last key typed to the first painted frame after the
// preview's last change, and how long after it was typed the latest key reached the page. With --base, all of it beside another checkout's page and e2e
// build, run for run in turn. Asserts nothing.
//   node bench/typing.bench.js [--base /path/to/checkout] [runs]
const fs = require('fs');
const path = require('path');
const { launchBrowser } = require('../tests/support/browser');
const { startStaticServer } = require('../tests/support/static-server');
const { stats, mmm, fixed, load, openWindow, cpuTicks, chromiumRenderer, takeBase } = require('./lib');
const d = require('../tests/desktop/support/desktop');

const argv = process.argv.slice(2);
const BASE = takeBase(argv);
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
  // Each change of the preview (a new SVG, or a new bitmap on its canvas), in one record a task.
  const shown = [];
  const observer = new MutationObserver((records) => {
    if (records.some((r) => r.target !== preview || r.type === 'childList')) shown.push(performance.now());
  });
  observer.observe(preview, { childList: true, subtree: true, attributes: true });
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

const KEYS_MS = 60;
const TYPED_CASES = [
  { name: 'web address', type: 'url', fields: {}, typed: 'url', text: d.TYPED.ADDRESS, targetMs: 100 },
  { name: 'full vCard', type: 'vcard', fields: d.TYPED.VCARD_FIELDS, typed: 'company', text: d.TYPED.COMPANY, targetMs: 250 },
];

// Types `text` one xdotool run a key, a key every KEYS_MS (or at once after a slow one);
// resolves with the time each key was sent (its run ended), in ms since the epoch.
async function typeKeys(display, text) {
  const sent = [];
  const start = Date.now();
  for (let k = 0; k < text.length; k++) {
    const wait = start + k * KEYS_MS - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await d.xdotool(display, ['type', '--delay', '0', '--', text[k]]);
    sent.push(Date.now());
  }
  return sent;
}

// Page function: from now on, logs when each input event reaches the page, each change of the
// preview and each painted frame (a task posted from the frame callback), in ms since the epoch.
function watchTyping() {
  const now = () => performance.timeOrigin + performance.now();
  const log = { inputs: [], shown: [], painted: [] };
  const preview = document.querySelector('#qrPreview');
  const onInput = () => log.inputs.push(now());
  document.addEventListener('input', onInput, true);
  const observer = new MutationObserver((records) => {
    if (records.some((r) => r.target !== preview || r.type === 'childList')) log.shown.push(now());
  });
  observer.observe(preview, { childList: true, subtree: true, attributes: true });
  const frame = () => {
    if (!window.__typingLog) return;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => log.painted.push(now());
    channel.port2.postMessage(0);
    requestAnimationFrame(frame);
  };
  window.__typingLog = { log, stop: () => { document.removeEventListener('input', onInput, true); observer.disconnect(); } };
  requestAnimationFrame(frame);
}

// Page function: ends the log after a quiet second and a half; with what the field holds.
async function typingLog({ typed }) {
  await new Promise((r) => setTimeout(r, 1500));
  const { log, stop } = window.__typingLog;
  stop();
  window.__typingLog = null;
  return { ...log, value: document.querySelector(`[data-key=${typed}]`).value, pill: document.querySelector('#statusPill').textContent };
}

async function withKeysInWindow(list) {
  const sides = [];
  try {
    for (const c of list) {
      const window = await openWindow({ executable: path.join(c.root, 'build', 'velkora-qr-e2e') });
      if (!window) return;
      [window.main] = await d.windows(window.display, '^Velkora QR$');
      sides.push(window);
    }
    for (const c of TYPED_CASES) {
      const out = sides.map(() => ({ toPaint: [], latest: [], landed: 0, endsAfter: 0, runs: 0, failed: [] }));
      for (let run = -1; run < RUNS; run++) {
        for (let i = 0; i < sides.length; i++) {
          const w = sides[i];
          const o = out[i];
          let sent;
          let r;
          try {
            const at = await w.evaluate(d.showContent, c);
            await d.xdotool(w.display, ['windowfocus', '--sync', w.main, 'mousemove', '--window', w.main, ...at.field.map(String), 'click', '1']);
            await w.evaluate(watchTyping);
            sent = await typeKeys(w.display, c.text);
            r = await w.evaluate(typingLog, c);
          } catch (err) {
            // Now and then the web view answers a script with "Unsupported result type"; that run counts as failed.
            if (run >= 0) o.failed.push(err.message.split('\n')[0]);
            continue;
          }
          if (run < 0) continue;  // the first round warms both up
          const due = (k) => sent[k];
          o.runs += 1;
          if (r.value === c.text) o.landed += 1;
          o.latest.push(Math.max(...r.inputs.map((t, k) => t - due(k))));
          const final = r.shown[r.shown.length - 1];
          const lastInput = r.inputs[r.inputs.length - 1];
          if (final !== undefined && final >= lastInput) {
            o.endsAfter += 1;
            const paint = r.painted.find((t) => t > final);
            if (paint) o.toPaint.push(paint - due(c.text.length - 1));
          }
        }
      }
      console.log(`\nwindow (WebKitGTK), real keys: ${c.name}, ${c.text.length} keys, one every ${KEYS_MS} ms; ${RUNS} runs each, in turn; ${load()}`);
      out.forEach((o, i) => {
        const paint = stats(o.toPaint);
        console.log(`  ${list[i].name.padEnd(7)} last key typed -> painted ${mmm(paint)} (target ${c.targetMs} ms: ${paint.median <= c.targetMs ? 'within' : 'OVER'});` +
          ` latest key reached the page ${mmm(stats(o.latest))} after typed (target 50 ms);` +
          ` every key landed ${o.landed}/${o.runs}; preview changed after the last key ${o.endsAfter}/${o.runs}` +
          (o.failed.length ? `; ${o.failed.length} runs failed (${o.failed[0]})` : ''));
      });
      if (out.length === 2) {
        const ratio = (key) => fixed(stats(out[0][key]).median / stats(out[1][key]).median, 2);
        console.log(`  ${list[0].name} / ${list[1].name} (medians): last key -> painted ${ratio('toPaint')}, latest key ${ratio('latest')}`);
      }
    }
  } finally {
    for (const w of sides) await w.close();
  }
}

(async () => {
  const list = checkouts();
  await inChromium(list);
  await inWindow(list);
  await withKeysInWindow(list);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
