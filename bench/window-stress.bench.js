#!/usr/bin/env node
'use strict';
// Window stress: several windows of the e2e build, each under its own Xvfb (German layout), get
// typing bursts of real keys (xdotool, 12 ms a key) into the vCard's fields and the web address,
// again and again for the given minutes. Counts the ends of the web view's content process that
// each host logs on its error stream, and tells whether the content process holds GL (mapped
// swrast_dri.so, threads of the engine's GPU painting and compositing). With --base, as many
// windows of another checkout's e2e build type at the same time, so both share the machine's
// load; each window types as fast as it takes the keys, so the ends compare per key typed.
// Prints figures; asserts nothing.
//   node bench/window-stress.bench.js [--base /path/to/checkout] [minutes] [windows a build]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { stats, mmm, fixed, load, openWindow, takeBase } = require('./lib');
const d = require('../tests/desktop/support/desktop');

const argv = process.argv.slice(2);
const BASE = takeBase(argv);
const MINUTES = Number(argv[0]) || 4;
const WINDOWS = Number(argv[1]) || 2;
const HERE = path.resolve(__dirname, '..');
const KEY_MS = 12;
const { VCARD_FIELDS, COMPANY, ADDRESS } = d.TYPED;

// One burst: each field in turn, emptied, clicked and typed into.
const BURST = [
  ...Object.entries({ ...VCARD_FIELDS, company: COMPANY }).map(([key, text]) => ({ type: 'vcard', key, text })),
  { type: 'url', key: 'url', text: ADDRESS },
];
const ENDED = /the web view's content process (crashed|exceeded its memory limit|was ended through the web view's API)/g;
const GL_THREADS = /SkiaGPUWorker|Compositor$|^llvmpipe/;

// Page function: shows `type` with field `key` empty and in view; where it is.
async function emptyField({ type, key }) {
  const select = document.querySelector('#qrType');
  if (select.value !== type) {
    select.value = type;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }
  const field = document.querySelector(`[data-key=${key}]`);
  field.value = '';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  if (document.activeElement) document.activeElement.blur();
  field.scrollIntoView({ block: 'center' });
  const box = field.getBoundingClientRect();
  return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
}

const READY = `return document.querySelector('#filenamePreview').textContent !== 'QR-Code.png';`;

function endsIn(text) {
  return [...text.matchAll(ENDED)].map((m) => m[1]);
}

// What the content process holds of GL now: swrast_dri.so mapped, and its GL threads by name.
function glOf(pid) {
  const out = { swrast: false, threads: new Set() };
  if (!pid) return out;
  try {
    out.swrast = fs.readFileSync(`/proc/${pid}/maps`, 'utf8').includes('swrast_dri.so');
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const name = fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      if (GL_THREADS.test(name)) out.threads.add(name);
    }
  } catch { /* the process went meanwhile */ }
  return out;
}

async function open(side) {
  const w = await openWindow({ executable: path.join(side.root, 'build', 'velkora-qr-e2e') });
  if (!w) return null;
  await d.x11Tool(w.display, 'setxkbmap', ['de']);
  [w.main] = await d.windows(w.display, '^Velkora QR$');
  return w;
}

// A window whose host gave up (too many ends in a row) shows a notice: it is closed and a new
// one takes its place, its ends kept.
async function ready(side, slot) {
  const deadline = Date.now() + 120000;
  for (;;) {
    const w = side.windows[slot];
    if (/gave up after/.test(w.app.stderr)) {
      side.endedBefore.push(...endsIn(w.app.stderr));
      side.replaced += 1;
      await w.close();
      side.windows[slot] = await open(side);
      continue;
    }
    if (await w.app.evaluate(READY, 5000).catch(() => false)) return w;
    if (Date.now() > deadline) throw new Error(`${side.name}: window ${slot} did not come back`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Types one burst into window `slot` of `side`; counts the keys sent and the fields that hold
// their whole text afterwards.
async function burst(side, slot) {
  for (const field of BURST) {
    let w;
    try {
      w = await ready(side, slot);
      const at = await w.app.evaluate(`return (${emptyField})(${JSON.stringify(field)});`, 20000);
      await d.xdotool(w.display, ['windowfocus', '--sync', w.main, 'mousemove', '--window', w.main, ...at.map(String), 'click', '1']);
      await d.xdotool(w.display, ['type', '--delay', String(KEY_MS), '--', field.text]);
      side.keys += field.text.length;
      side.fields += 1;
      // Keys typed fast may reach the page a while after xdotool has sent them.
      const typed = Date.now();
      for (;;) {
        const value = await w.app.evaluate(`return document.querySelector('[data-key=${field.key}]').value;`, 20000);
        if (value === field.text) {
          side.landed += 1;
          side.lateBy.push(Date.now() - typed);
          break;
        }
        if (Date.now() - typed > 5000) break;
        await new Promise((r) => setTimeout(r, 20));
      }
    } catch (err) {
      // An end under the burst leaves its script unanswered; the next field waits for the page.
      side.failed.push(err.message.split('\n')[0]);
    }
    side.gl.push(glOf(w && w.webProcess()));
  }
}

function ends(side) {
  return [...side.endedBefore, ...side.windows.flatMap((w) => endsIn(w.app.stderr))];
}

function print(sides, ms, loads) {
  console.log(`\nwindow stress: ${sides.length > 1 ? sides.map((s) => s.name).join(' and ') : 'this'}, ${WINDOWS} windows each,` +
    ` all typing at once, bursts of ${BURST.length} fields (${BURST.reduce((n, f) => n + f.text.length, 0)} keys)` +
    ` at ${KEY_MS} ms a key in ${fixed(ms / 60000)} min;` +
    ` 1-min load during the run ${mmm(stats(loads), 2, '')}; ${load()}`);
  for (const s of sides) {
    const e = ends(s);
    const reasons = [...new Set(e)].map((r) => `${e.filter((x) => x === r).length} ${r}`).join(', ');
    const threads = new Set(s.gl.flatMap((g) => [...g.threads]));
    const swrast = s.gl.filter((g) => g.swrast).length;
    console.log(`  ${s.name.padEnd(5)} ${s.keys} keys typed, ${e.length} content-process ends${reasons ? ` (${reasons})` : ''}` +
      ` = ${fixed((e.length * 10000) / Math.max(1, s.keys), 2)} per 10,000 keys; windows replaced after giving up ${s.replaced};` +
      ` fields whole ${s.landed}/${s.fields}` + (s.failed.length ? `; ${s.failed.length} fields failed (${s.failed[0]})` : ''));
    console.log(`        content process: swrast_dri.so mapped after ${swrast}/${s.gl.length} fields;` +
      ` GL threads seen: ${threads.size ? [...threads].join(', ') : 'none'}`);
    console.log(`        ${s.perWindow.flat().length} bursts, each ${mmm(stats(s.perWindow.flat()), 0)};` +
      ` a field whole ${mmm(stats(s.lateBy), 0)} after its last key was sent`);
  }
  if (sides.length === 2) {
    const [a, b] = sides.map((s) => ends(s).length / Math.max(1, s.keys));
    console.log(`  ${sides[0].name} / ${sides[1].name}: ends per key ${b ? fixed(a / b, 2) : '-'}, keys typed ${fixed(sides[0].keys / Math.max(1, sides[1].keys), 2)}`);
  }
}

(async () => {
  const sides = [{ name: 'this', root: HERE }];
  if (BASE) sides.push({ name: 'base', root: BASE });
  for (const s of sides) Object.assign(s, { windows: [], endedBefore: [], replaced: 0, keys: 0, fields: 0, landed: 0, failed: [], gl: [], perWindow: [], lateBy: [] });
  try {
    for (let slot = 0; slot < WINDOWS; slot++) {
      for (const s of sides) {
        const w = await open(s);
        if (!w) return;
        s.windows.push(w);
        s.perWindow.push([]);
      }
    }
    // Every window types burst after burst until the time is up, all at once: both builds
    // share the machine's load, and each types as fast as its windows take the keys.
    const start = Date.now();
    const loads = [];
    const sampler = setInterval(() => loads.push(os.loadavg()[0]), 10000);
    await Promise.all(sides.flatMap((s) => s.windows.map((_, slot) => (async () => {
      while (Date.now() - start < MINUTES * 60000) {
        const t = Date.now();
        await burst(s, slot);
        s.perWindow[slot].push(Date.now() - t);
      }
    })())));
    clearInterval(sampler);
    loads.push(os.loadavg()[0]);
    print(sides, Date.now() - start, loads);
  } finally {
    for (const s of sides) for (const w of s.windows) if (w) await w.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
