#!/usr/bin/env node
'use strict';
// Times QREngine.encodePayload + render to SVG text (620 px, default design) in headless
// chromium and in Node for code texts of about 60, 500 and 1,273 bytes, with the encoder's
// share and the SVG length; then the 900 px PNG (render + blob("png")) against today's way
// (the SVG text decoded as an image) and the floor (the same matrix, fillRect + toBlob),
// interleaved, in chromium and in the real window (e2e build). Run by hand after the build:
//   node bench/qr-engine.bench.js [runs] [png-rounds]
const path = require('path');
const { startEngineEnv } = require('../tests/support/engine-env');
const { stats, mmm, load, openWindow } = require('./lib');

const RUNS = Number(process.argv[2]) || 101;
const PNG_ROUNDS = Number(process.argv[3]) || 15;
const WARMUP = 20;

const CASES = [
  ['URL, ~60 bytes', 'url', { url: 'velkora.example/koeln', trackingMode: 'utm', tracking_source: 'plakat', tracking_medium: 'qr' }],
  ['text, ~500 bytes', 'text', { text: 'Öffnungszeiten und Hinweise für Besucher. '.repeat(12).slice(0, 480) }],
  ['text, 1,273 bytes', 'text', { text: 'x'.repeat(1273) }],
];

// Runs in Node and in the page alike: medians in ms of the whole step and of the encoder alone.
function measure([cases, runs, warmup]) {
  const median = (f) => {
    for (let i = 0; i < warmup; i++) f();
    const t = [];
    for (let i = 0; i < runs; i++) {
      const a = performance.now();
      f();
      t.push(performance.now() - a);
    }
    t.sort((x, y) => x - y);
    return t[t.length >> 1];
  };
  const engine = new QREngine(null, { size: 620 });
  return cases.map(([name, type, values]) => {
    const data = QREngine.encodePayload(type, values);
    let svg = '';
    const total = median(() => {
      svg = engine.render({ data: QREngine.encodePayload(type, values) });
    });
    const encoder = median(() => {
      const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
      qr.addData(data);
      qr.make();
    });
    return { name, bytes: new TextEncoder().encode(data).length, total, encoder, svgLength: svg.length };
  });
}

// Page function: per round and case, in turn, the PNG as blob("png") makes it, as the SVG
// text decoded as an image makes it (today), and the floor; each step renders afresh.
async function measurePng({ cases, rounds, size }) {
  const toBlob = (canvas) => new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const engine = new QREngine(null, { size });
  const steps = {
    async drawing(data) {
      engine.render({ data });
      return engine.blob('png');
    },
    async today(data) {
      engine.render({ data });
      const url = URL.createObjectURL(new Blob([engine.svg], { type: 'image/svg+xml;charset=utf-8' }));
      try {
        const img = new Image();
        await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = url; });
        const canvas = document.createElement('canvas');
        canvas.width = size;
        canvas.height = size;
        canvas.getContext('2d').drawImage(img, 0, 0, size, size);
        return await toBlob(canvas);
      } finally {
        URL.revokeObjectURL(url);
      }
    },
    async floor(data) {
      const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
      qr.addData(data);
      qr.make();
      const n = qr.getModuleCount();
      const s = size / (n + 8);
      const canvas = document.createElement('canvas');
      canvas.width = size;
      canvas.height = size;
      const x = canvas.getContext('2d');
      x.fillStyle = '#fff';
      x.fillRect(0, 0, size, size);
      x.fillStyle = '#000';
      for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) if (qr.isDark(r, c)) x.fillRect((c + 4) * s, (r + 4) * s, s, s);
      return toBlob(canvas);
    },
  };
  const times = cases.map(() => ({ drawing: [], today: [], floor: [] }));
  for (let round = -2; round < rounds; round++) {
    for (let i = 0; i < cases.length; i++) {
      const data = QREngine.encodePayload(cases[i][1], cases[i][2]);
      for (const name of Object.keys(steps)) {
        const start = performance.now();
        await steps[name](data);
        if (round >= 0) times[i][name].push(performance.now() - start);
      }
    }
  }
  return cases.map(([name, type, values], i) => ({ name, bytes: new TextEncoder().encode(QREngine.encodePayload(type, values)).length, times: times[i] }));
}

function printPng(where, rows) {
  console.log(`\n${where}: ${rows[0].times.floor.length} interleaved rounds; ${load()}`);
  for (const r of rows) {
    const s = { drawing: stats(r.times.drawing), today: stats(r.times.today), floor: stats(r.times.floor) };
    const target = r.bytes >= 1273 ? `; target <= 5x: ${s.drawing.median / s.floor.median <= 5 ? 'within' : 'OVER'}` : '';
    console.log(`  ${String(r.bytes).padStart(5)} B  PNG ${mmm(s.drawing)}  today ${mmm(s.today)}  floor ${mmm(s.floor)}`);
    console.log(`         PNG / floor ${(s.drawing.median / s.floor.median).toFixed(2)}x, today / floor ${(s.today.median / s.floor.median).toFixed(2)}x, ` +
      `today / PNG ${(s.today.median / s.drawing.median).toFixed(2)}x${target}`);
  }
}

function print(where, rows) {
  console.log(`\n${where}`);
  for (const r of rows) {
    console.log(`  ${r.name.padEnd(18)} ${String(r.bytes).padStart(5)} B  encodePayload+render ${r.total.toFixed(2).padStart(6)} ms (median)` +
      `  encoder ${r.encoder.toFixed(2).padStart(5)} ms = ${Math.round((100 * r.encoder) / r.total)} %  SVG ${r.svgLength} chars`);
  }
}

async function main() {
  const root = path.resolve(__dirname, '..');
  require(path.join(root, 'app', 'lib', 'qrcode-matrix.js'));
  require(path.join(root, 'app', 'scripts', 'qr-engine.js'));
  console.log(`median of ${RUNS} runs after ${WARMUP} warm-up runs`);
  print(`Node ${process.version}`, measure([CASES, RUNS, WARMUP]));

  const env = await startEngineEnv();
  try {
    const page = await env.enginePage();
    const version = env.browser.version();
    print(`headless chromium ${version}`, await page.evaluate(measure, [CASES, RUNS, WARMUP]));
    printPng('900 px PNG, headless chromium', await page.evaluate(measurePng, { cases: CASES, rounds: PNG_ROUNDS, size: 900 }));
  } finally {
    await env.close();
  }
  const window = await openWindow();
  if (!window) return;
  try {
    print('window (WebKitGTK)', await window.evaluate(measure, [CASES, RUNS, WARMUP]));
    printPng('900 px PNG, window (WebKitGTK)', await window.evaluate(measurePng, { cases: CASES, rounds: PNG_ROUNDS, size: 900 }));
  } finally {
    await window.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
