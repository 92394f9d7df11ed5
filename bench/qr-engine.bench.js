#!/usr/bin/env node
'use strict';
// Times QREngine.encodePayload + render to SVG text (620 px, default design) in headless
// chromium and in Node for code texts of about 60, 500 and 1,273 bytes, with the encoder's
// share and the SVG length. Run by hand after `node tools/build-page.js`:
//   node bench/qr-engine.bench.js [runs]
const path = require('path');
const { startEngineEnv } = require('../tests/support/engine-env');

const RUNS = Number(process.argv[2]) || 101;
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
  } finally {
    await env.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
