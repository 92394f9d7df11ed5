#!/usr/bin/env node
'use strict';
// Logo intake figures in headless chromium and in the real window (e2e build). Prints; asserts nothing.
// PNG logos of 1 to 25 megapixels (the largest the intake takes), and a PNG, a GIF and an SVG
// that say 20,000 x 20,000 px, each chosen in the own-logo control of the single-code screen, in
// interleaved rounds: the time until the logo is in the preview (or the refusal is shown), and
// the longest time the page's thread did not answer meanwhile (gaps of a 10 ms timer). Each
// round's file differs by trailing bytes, so no engine draws from an image it decoded before.
//   node bench/logo.bench.js [rounds]
const zlib = require('zlib');
const { startEnv } = require('../tests/support/browser');
const { pngWithData } = require('../tests/support/templates');
const { stats, mmm, load, openWindow } = require('./lib');

const ROUNDS = Number(process.argv[2]) || 5;

// A square PNG of stripes (compresses like a flat logo); the last one only claims its size.
function logoPng(side, claimOnly = false) {
  const row = Buffer.alloc(side * 4 + 1);
  for (let x = 0; x < side; x++) row.writeUInt32BE(x % 64 < 32 ? 0x0f172aff : 0xffffff00, 1 + x * 4);
  const rows = claimOnly ? 1 : side;
  return pngWithData(side, side, zlib.deflateSync(Buffer.concat(Array.from({ length: rows }, () => row))));
}

const u16le = (n) => [n & 0xff, n >> 8];
const LOGOS = [
  ...[1000, 2000, 3000, 4000, 5000].map((side) => ({ what: `PNG ${side} x ${side} px (${(side * side / 1e6).toFixed(0)} MP)`,
    bytes: logoPng(side) })),
  { what: 'PNG 20000 x 20000 px (header only)', bytes: logoPng(20000, true) },
  // A 1 px image on a screen of 20,000 x 20,000 px.
  { what: 'GIF 20000 x 20000 px', type: 'image/gif', bytes: Buffer.from([...Buffer.from('GIF89a'), ...u16le(20000), ...u16le(20000),
    0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b]) },
  { what: 'SVG 20000 x 20000 px', type: 'image/svg+xml', bytes: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" '
    + 'width="20000" height="20000" viewBox="0 0 10 10"><circle cx="5" cy="5" r="4" fill="#FC2667"/></svg>') },
];

// Page function, the same in chromium and in the window: chooses the file in the own-logo control
// and resolves once the preview shows a new logo or the intake has alerted, with the time that
// took and the longest gap of a 10 ms timer meanwhile.
async function chooseLogo({ b64, name, type }) {
  const input = document.querySelector('#customLogo');
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const transfer = new DataTransfer();
  transfer.items.add(new File([bytes], name, { type }));
  // The preview is painted off the page's thread: it shows the new logo once the job that the
  // intake asked for has been answered (aria-busy set and taken away again).
  const preview = document.querySelector('#qrPreview');
  let busy = false;
  let shown = false;
  const observer = new MutationObserver(() => {
    if (preview.hasAttribute('aria-busy')) busy = true;
    else if (busy) shown = true;
  });
  observer.observe(preview, { attributes: true, attributeFilter: ['aria-busy'] });
  let alerted = null;
  const alertBefore = window.alert;
  window.alert = (text) => { alerted = String(text); };
  let last = performance.now();
  let gap = 0;
  const timer = setInterval(() => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; }, 10);
  const start = performance.now();
  input.files = transfer.files;
  input.dispatchEvent(new Event('change'));
  while (alerted === null && !shown) await new Promise((r) => setTimeout(r, 5));
  observer.disconnect();
  const ms = performance.now() - start;
  gap = Math.max(gap, performance.now() - last);
  clearInterval(timer);
  window.alert = alertBefore;
  return { ms, gap, refused: alerted !== null };
}

async function series(evaluate) {
  await evaluate(() => {
    const field = document.querySelector('#dynamicFields [data-key="url"]');
    field.value = 'example.com';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const times = LOGOS.map(() => ({ ms: [], gap: [], refused: null }));
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < LOGOS.length; i++) {
      // Between two logos of the same size the preview would not change: a small logo in between,
      // of 1 or 2 px in turn, as a refused logo leaves the one before it.
      const small = logoPng(1 + ((round * LOGOS.length + i) % 2));
      await evaluate(chooseLogo, { b64: small.toString('base64'), name: 'klein.png', type: 'image/png' });
      const logo = LOGOS[i];
      const trailing = logo.type === 'image/svg+xml' ? `<!-- ${round} -->` : `${round}`;
      const bytes = Buffer.concat([logo.bytes, Buffer.from(trailing)]);
      const r = await evaluate(chooseLogo, { b64: bytes.toString('base64'), name: 'logo', type: logo.type || 'image/png' });
      times[i].ms.push(r.ms);
      times[i].gap.push(r.gap);
      times[i].refused = r.refused;
    }
  }
  LOGOS.forEach((logo, i) => {
    const t = times[i];
    console.log(`  ${logo.what.padEnd(36)} ${(logo.bytes.length / 1024).toFixed(0).padStart(5)} KiB  ${t.refused ? 'refused' : 'taken  '}`
      + `  until shown ${mmm(stats(t.ms), 0)}; longest unanswered ${mmm(stats(t.gap), 0)}`);
  });
}

(async () => {
  console.log(`logo intake, ${ROUNDS} rounds; ${load()}`);
  const env = await startEnv();
  try {
    const page = await env.newPage();
    await page.waitForFunction(() => document.querySelector('#filenamePreview').textContent !== 'QR-Code.png');
    console.log('headless chromium:');
    await series((fn, arg) => page.evaluate(fn, arg));
  } finally {
    await env.close();
  }
  const window = await openWindow();
  if (window) {
    try {
      console.log('window (WebKitGTK, e2e build):');
      await series((fn, arg) => window.evaluate(fn, arg));
    } finally {
      await window.close();
    }
  }
  console.log(`after: ${load()}`);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
