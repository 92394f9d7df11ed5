#!/usr/bin/env node
'use strict';
// Live preview latency: time from an input event in the address field to the next painted
// frame showing the new code (its bitmap on the preview's canvas), with the whole code
// scrolled into view, for addresses of 60, 500 and 1,273 bytes taken in turn (interleaved),
// in headless chromium and in the real window (e2e build). Prints figures; asserts nothing.
//   node bench/preview.bench.js [runs]
const { startEnv } = require('../tests/support/browser');
const { stats, mmm, load, openWindow } = require('./lib');

const RUNS = Number(process.argv[2]) || 40;
const CASES = [
  { bytes: 60, targetMs: 30 },
  { bytes: 500 },
  { bytes: 1273, targetMs: 250 },
];

// Page function: types addresses of each case's UTF-8 length, every one different, case after
// case, and times input event -> frame painted after the new bitmap is shown (a task posted
// from the frame callback runs after the paint). Reports whether the preview lay wholly inside
// the viewport each time.
async function measure({ cases, runs }) {
  const field = document.querySelector('[data-key=url]');
  const preview = document.querySelector('#qrPreview');
  const address = (bytes, i) => {
    const head = 'https://example.com/p/';
    const tail = String(i).padStart(6, '0');
    return head + 'a'.repeat(bytes - head.length - tail.length) + tail;
  };
  const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  }));
  const inView = () => {
    const r = preview.getBoundingClientRect();
    return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
  };
  // Resolves once the preview's canvas has taken a new bitmap (its size is set for each one).
  const shown = () => new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      observer.disconnect();
      resolve();
    });
    observer.observe(preview, { subtree: true, attributes: true, attributeFilter: ['height'], childList: true });
  });
  const out = cases.map((c) => ({ ...c, times: [], allInView: true, side: 0,
    length: new TextEncoder().encode(QREngine.encodePayload('url', { url: address(c.bytes, 0) })).length }));
  let serial = 0;
  for (let round = -3; round < runs; round++) {
    for (const c of out) {
      preview.scrollIntoView({ block: 'center', inline: 'center' });
      await afterPaint();
      field.value = address(c.bytes, ++serial);
      const changed = shown();
      const start = performance.now();
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await changed;
      const end = await afterPaint();
      c.side = preview.querySelector('canvas').width;
      if (round >= 0) {
        c.times.push(end - start);
        c.allInView = c.allInView && inView();
      }
    }
  }
  return out;
}

function print(where, results) {
  console.log(`\n${where}: ${RUNS} runs a case, interleaved (input event -> frame painted); ${load()}`);
  for (const r of results) {
    const s = stats(r.times);
    console.log(`  ${String(r.length).padStart(5)} bytes: ${mmm(s)}, canvas ${r.side} px, code ${r.allInView ? 'fully in view' : 'NOT fully in view'}` +
      (r.targetMs ? `; target ${r.targetMs} ms: ${s.median <= r.targetMs ? 'within' : 'OVER'}` : ''));
  }
}

(async () => {
  const env = await startEnv();
  try {
    const page = await env.newPage({ viewport: { width: 1050, height: 740 } });
    await page.waitForFunction(() => document.querySelector('#filenamePreview').textContent !== 'QR-Code.png');
    print('headless chromium, 1050 x 740', await page.evaluate(measure, { cases: CASES, runs: RUNS }));
  } finally {
    await env.close();
  }
  const window = await openWindow();
  if (!window) return;
  try {
    print('window (WebKitGTK), 1050 x 740', await window.evaluate(measure, { cases: CASES, runs: RUNS }));
  } finally {
    await window.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
