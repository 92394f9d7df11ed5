#!/usr/bin/env node
'use strict';
// What the real window (e2e build under Xvfb) repaints, from the X server's damage events on
// it (tools/x-window.c): real keys (xdotool, German layout) into the web address field and
// the vCard's "Firma" with the other fields filled, one key every KEY_MS, so that each key's
// repaints end before the next. Per key: the area repainted until the next key, split into
// the field's paint, the preview's and one paint across both (typeCase says how); the
// page's main-thread CPU per key (the content process's main thread, and the whole process).
// Then what repaints while nothing changes: with no focus, with the caret in a field (it
// blinks), and after the pointer moved over the page (the engine's overlay scrollbar). With --base, the same beside another
// checkout's e2e build, run for run in turn. Asserts nothing.
//   node bench/repaint.bench.js [--base /path/to/checkout] [runs]
const fs = require('fs');
const path = require('path');
const { stats, fixed, load, openWindow, takeBase } = require('./lib');
const d = require('../tests/desktop/support/desktop');
const { watchDamage } = require('../tools/x-window');

const argv = process.argv.slice(2);
const BASE = takeBase(argv);
const RUNS = Number(argv[0]) || 3;
const HERE = path.resolve(__dirname, '..');
const KEY_MS = 250;
const KEYS = 20;
const QUIET_MS = 3000;
const POINTER_MS = 8000;
const CASES = [
  { name: 'web address', type: 'url', fields: {}, typed: 'url', text: d.TYPED.ADDRESS.slice(0, KEYS) },
  { name: 'vCard "Firma"', type: 'vcard', fields: d.TYPED.VCARD_FIELDS, typed: 'company', text: d.TYPED.COMPANY.slice(0, KEYS) },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const area = (rects) => rects.reduce((s, r) => s + r.w * r.h, 0);
const kpx = (s) => `${fixed(s.median / 1000, 1)} kpx (min ${fixed(s.min / 1000, 1)}, max ${fixed(s.max / 1000, 1)})`;

// CPU ticks (10 ms) of one thread of a process: its main thread when `tid` is the pid.
function threadTicks(pid, tid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

function processTicks(pid) {
  let sum = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) sum += threadTicks(pid, tid);
  return sum;
}

// Page function: the centre of the preview stage, in window coordinates.
function stageCentre() {
  const box = document.querySelector('#qrPreview').getBoundingClientRect();
  return [box.left + box.width / 2, box.top + box.height / 2];
}

function fieldValue({ typed }) {
  return document.querySelector(`[data-key=${typed}]`).value;
}

// Page function: no focus anywhere, so no caret.
function blur() {
  if (document.activeElement) document.activeElement.blur();
}

// Page function: the caret in the typed field, put there without the pointer.
function focusField({ typed }) {
  document.querySelector(`[data-key=${typed}]`).focus();
}

// Resolves once `rects` has had no new entry for `ms` (a blinking caret aside: rectangles of
// at most 4 px wide), or after 15 s.
async function quiet(rects, ms) {
  const end = Date.now() + 15000;
  const busy = () => rects.filter((r) => r.w > 4 && r.t > Date.now() - ms).length > 0;
  await sleep(ms);
  while (busy() && Date.now() < end) await sleep(100);
}

// One run of a case on one side: the field shown and clicked, a quiet page, then KEYS keys.
// A repainted rectangle counts for the field when it holds the field's centre, for the
// preview when it holds the stage's, for both when it holds both centres (one paint across
// the page), else as other (the overlay scrollbar, the caret).
async function typeCase(w, c) {
  const at = await w.evaluate(d.showContent, c);
  const stage = await w.evaluate(stageCentre);
  await d.xdotool(w.display, ['windowfocus', '--sync', w.main, 'mousemove', '--window', w.main, ...at.field.map(String), 'click', '1']);
  // The overlay scrollbar that the click shows starts to fade about 2 s later; its frames are
  // counted in the pointer figures below, not here.
  await quiet(w.damage.rects, 3000);
  const pid = w.webProcess();
  const mainBefore = threadTicks(pid, pid);
  const allBefore = processTicks(pid);
  const sent = [];
  const start = Date.now();
  for (let k = 0; k < c.text.length; k++) {
    const wait = start + k * KEY_MS - Date.now();
    if (wait > 0) await sleep(wait);
    sent.push(Date.now());
    await d.xdotool(w.display, ['type', '--delay', '0', '--', c.text[k]]);
  }
  await sleep(KEY_MS);
  const mainTicks = threadTicks(pid, pid) - mainBefore;
  const allTicks = processTicks(pid) - allBefore;
  const value = await w.evaluate(fieldValue, c);
  const holds = (r, [x, y]) => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
  const keys = [];
  for (let k = 0; k < sent.length; k++) {
    const to = k + 1 < sent.length ? sent[k + 1] : sent[k] + KEY_MS;
    const mine = w.damage.rects.filter((r) => r.t >= sent[k] && r.t < to);
    const kind = (r) => (holds(r, at.field) ? (holds(r, stage) ? 'both' : 'field') : holds(r, stage) ? 'preview' : 'other');
    const of = (name) => area(mine.filter((r) => kind(r) === name));
    keys.push({ field: of('field'), preview: of('preview'), both: of('both'), other: of('other'), all: area(mine), rects: mine });
  }
  return { keys, mainMs: (mainTicks * 10) / c.text.length, allMs: (allTicks * 10) / c.text.length, landed: value === c.text };
}

// What repaints over QUIET_MS once `setup` has run and the page has settled (a scroll shows
// the overlay scrollbar for some seconds).
async function idle(w, setup) {
  await setup();
  await quiet(w.damage.rects, 3000);
  const from = Date.now();
  await sleep(QUIET_MS);
  const rects = w.damage.rects.filter((r) => r.t >= from);
  return { area: area(rects), count: rects.length, sizes: [...new Set(rects.map((r) => `${r.w}x${r.h}`))].slice(0, 4) };
}

// What repaints over POINTER_MS from a pointer move of 40 px over the form, and the page's
// main-thread CPU meanwhile: the engine's overlay scrollbar shows and fades at the right edge.
async function afterPointer(w, c) {
  const at = await w.evaluate(d.showContent, c);
  await w.evaluate(blur);
  await quiet(w.damage.rects, 3000);
  const pid = w.webProcess();
  const before = threadTicks(pid, pid);
  const from = Date.now();
  await d.xdotool(w.display, ['mousemove', '--window', w.main, String(at.field[0] - 40), String(at.field[1])]);
  await sleep(POINTER_MS);
  const mainMs = (threadTicks(pid, pid) - before) * 10;
  const rects = w.damage.rects.filter((r) => r.t >= from);
  const edge = rects.filter((r) => r.x + r.w === w.width && r.w < 40);
  const last = edge.length ? edge[edge.length - 1].t - from : 0;
  return { area: area(rects), count: rects.length, edge: edge.length, edgeMs: last, mainMs, sizes: [...new Set(rects.map((r) => `${r.x},${r.y} ${r.w}x${r.h}`))].slice(0, 3) };
}

function checkouts() {
  const list = [{ name: 'this', root: HERE }];
  if (BASE) list.push({ name: 'base', root: BASE });
  return list;
}

function printCase(c, list, out) {
  console.log(`\n${c.name}: ${c.text.length} real keys, one every ${KEY_MS} ms, after a click into the field and 3 s without a repaint; ${RUNS} runs each, in turn; ${load()}`);
  out.forEach((o, i) => {
    const keys = o.runs.flatMap((r) => r.keys);
    const fig = (name) => kpx(stats(keys.map((k) => k[name])));
    console.log(`  ${list[i].name.padEnd(5)} repainted per key: all ${fig('all')}; the field's paint ${fig('field')}, the preview's ${fig('preview')},` +
      ` one paint across both ${fig('both')}, other ${fig('other')}`);
    console.log(`        main-thread CPU per key ${fixed(stats(o.runs.map((r) => r.mainMs)).median)} ms (min ${fixed(stats(o.runs.map((r) => r.mainMs)).min)}, max ${fixed(stats(o.runs.map((r) => r.mainMs)).max)}),` +
      ` whole content process ${fixed(stats(o.runs.map((r) => r.allMs)).median)} ms; every key landed ${o.runs.filter((r) => r.landed).length}/${o.runs.length}`);
    const typical = new Map();
    for (const k of keys) for (const r of k.rects) typical.set(`${r.w}x${r.h}`, (typical.get(`${r.w}x${r.h}`) || 0) + 1);
    console.log(`        rectangles most often repainted: ${[...typical].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([s, n]) => `${s} (${n})`).join(', ')}`);
  });
  if (out.length === 2) {
    const med = (o, f) => stats(o.runs.flatMap((r) => r.keys).map(f)).median;
    const ratio = (f) => fixed(med(out[0], f) / Math.max(1, med(out[1], f)), 2);
    const cpu = fixed(stats(out[0].runs.map((r) => r.mainMs)).median / stats(out[1].runs.map((r) => r.mainMs)).median, 2);
    console.log(`  ${list[0].name} / ${list[1].name} (medians): repainted per key ${ratio((k) => k.all)}, main-thread CPU per key ${cpu}`);
  }
}

(async () => {
  const list = checkouts();
  const sides = [];
  try {
    for (const c of list) {
      const w = await openWindow({ executable: path.join(c.root, 'build', 'velkora-qr-e2e') });
      if (!w) return;
      [w.main] = await d.windows(w.display, '^Velkora QR$');
      w.width = Number((await d.x11Tool(w.display, 'xdotool', ['getwindowgeometry', w.main])).match(/Geometry: (\d+)x/)[1]);
      await d.x11Tool(w.display, 'setxkbmap', ['de']);
      w.damage = await watchDamage(w.display, w.main);
      sides.push(w);
    }
    for (const c of CASES) {
      const out = sides.map(() => ({ runs: [] }));
      for (let run = -1; run < RUNS; run++) {
        for (let i = 0; i < sides.length; i++) {
          const r = await typeCase(sides[i], c);
          if (run >= 0) out[i].runs.push(r);  // the first round warms both up
        }
      }
      printCase(c, list, out);
    }
    const still = sides.map(() => ({ none: [], caret: [], pointer: [] }));
    for (let run = 0; run < RUNS; run++) {
      for (let i = 0; i < sides.length; i++) {
        const w = sides[i];
        still[i].none.push(await idle(w, () => w.evaluate(blur)));
        still[i].caret.push(await idle(w, () => w.evaluate(d.showContent, CASES[0]).then(() => w.evaluate(focusField, CASES[0]))));
        still[i].pointer.push(await afterPointer(w, CASES[0]));
      }
    }
    console.log(`\nwhile nothing changes, over ${QUIET_MS / 1000} s; ${RUNS} runs each, in turn; ${load()}`);
    still.forEach((s, i) => {
      const fig = (list2) => `${kpx(stats(list2.map((x) => x.area)))}, ${stats(list2.map((x) => x.count)).median} rectangles`;
      console.log(`  ${list[i].name.padEnd(5)} no focus: ${fig(s.none)}`);
      console.log(`        caret in the address field: ${fig(s.caret)} (the caret's blink; sizes ${[...new Set(s.caret.flatMap((x) => x.sizes))].join(', ')})`);
      console.log(`        over ${POINTER_MS / 1000} s from a 40 px pointer move: ${fig(s.pointer)}; at the right edge ${stats(s.pointer.map((x) => x.edge)).median} rectangles` +
        ` until ${fixed(stats(s.pointer.map((x) => x.edgeMs)).median, 0)} ms (${[...new Set(s.pointer.flatMap((x) => x.sizes))].join(', ')});` +
        ` main-thread CPU ${fixed(stats(s.pointer.map((x) => x.mainMs)).median, 0)} ms`);
    });
  } finally {
    for (const w of sides) {
      if (w.damage) w.damage.stop();
      await w.close();
    }
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
