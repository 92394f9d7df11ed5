#!/usr/bin/env node
'use strict';
// Live preview latency: median time from an input event in the address field to
// the next painted frame showing the new code, for a short and a maximal address,
// in headless chromium. Prints figures; asserts nothing.
//   node bench/preview.bench.js [runs]
const { startEnv } = require('../tests/support/browser');

const RUNS = Number(process.argv[2]) || 40;
const CASES = [
  { bytes: 60, targetMs: 30 },
  { bytes: 1273, targetMs: 250 },
];

// Runs in the page: types addresses of `bytes` UTF-8 bytes, each one different, and
// times input event -> frame painted (a task posted from the frame callback runs after the paint).
async function measure({ bytes, runs }) {
  const field = document.querySelector('[data-key=url]');
  const preview = document.querySelector('#qrPreview');
  const address = (i) => {
    const head = 'https://example.com/p/';
    const tail = String(i).padStart(6, '0');
    return head + 'a'.repeat(bytes - head.length - tail.length) + tail;
  };
  const length = new TextEncoder().encode(QREngine.encodePayload('url', { url: address(0) })).length;
  const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  }));
  const times = [];
  let svgLength = 0;
  for (let i = 0; i < runs + 3; i++) {
    await afterPaint();
    const before = preview.firstElementChild;
    field.value = address(i + 1);
    const start = performance.now();
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const end = await afterPaint();
    if (preview.firstElementChild === before) throw new Error('the preview did not change');
    svgLength = preview.innerHTML.length;
    if (i >= 3) times.push(end - start);
  }
  times.sort((a, b) => a - b);
  return { length, svgLength, median: times[Math.floor(times.length / 2)], min: times[0], max: times[times.length - 1] };
}

(async () => {
  const env = await startEnv();
  try {
    const page = await env.newPage({ viewport: { width: 1050, height: 740 } });
    await page.waitForFunction(() => document.querySelector('#filenamePreview').textContent !== 'QR-Code.png');
    console.log(`preview latency, headless chromium, ${RUNS} runs each (input event -> frame painted)`);
    for (const c of CASES) {
      const r = await page.evaluate(measure, { bytes: c.bytes, runs: RUNS });
      const verdict = r.median <= c.targetMs ? 'within' : 'OVER';
      console.log(`${String(r.length).padStart(5)} bytes: median ${r.median.toFixed(1)} ms (min ${r.min.toFixed(1)}, max ${r.max.toFixed(1)}), `
        + `SVG ${r.svgLength} chars; target ${c.targetMs} ms: ${verdict}`);
    }
  } finally {
    await env.close();
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
