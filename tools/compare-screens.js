#!/usr/bin/env node
'use strict';
// Screenshots of the three screens (single code with a code shown, batch, templates) at
// 1050 x 740 and 850 x 740 (the window: its minimum, 900 x 740), from the top of the page down to its end, in the real window (e2e
// build under Xvfb) and in headless chromium, for this checkout and another (--base). Prints
// for each shot the number of pixels that differ and the largest difference of a colour
// channel, and writes this.png, base.png and diff.png (differing pixels red) of each shot to
// a folder under /tmp. Without --base it only writes this checkout's shots.
//   node tools/compare-screens.js [--base /path/to/checkout] [--out /tmp/folder]
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchBrowser } = require('../tests/support/browser');
const { startStaticServer } = require('../tests/support/static-server');
const { openWindow, takeBase } = require('../bench/lib');
const d = require('../tests/desktop/support/desktop');
const { watchDamage, shot } = require('./x-window');
const { decodePng, encodePng } = require('./png');

const argv = process.argv.slice(2);
const BASE = takeBase(argv);
const outAt = argv.indexOf('--out');
const OUT = outAt >= 0 ? path.resolve(argv[outAt + 1]) : fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-screens-'));
const HERE = path.resolve(__dirname, '..');
const SIZES = [{ width: 1050, height: 740 }, { width: 850, height: 740 }];
const SCREENS = ['single', 'batch', 'presets'];
const ADDRESS = 'https://velkora.example/filialen/hamburg';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page function: shows `screen` (a code of ADDRESS on the single-code screen), no focus, at
// the top; resolves with the scroll offsets that show the page from top to end.
async function showScreen({ screen, address, height }) {
  document.querySelector(`.tab[data-tab=${screen}]`).click();
  if (screen === 'single') {
    const field = document.querySelector('[data-key=url]');
    if (field.value !== address) {
      field.value = address;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
    while (!document.querySelector('#qrPreview canvas, #qrPreview svg') || document.querySelector('#qrPreview[aria-busy]')) {
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  if (document.activeElement) document.activeElement.blur();
  const end = document.documentElement.scrollHeight - innerHeight;
  const offsets = [];
  for (let y = 0; y < end; y += height - 140) offsets.push(y);
  offsets.push(Math.max(0, end));
  return [...new Set(offsets)];
}

// Page function: scrolls to `y` and waits two frames.
async function scrollTo({ y }) {
  window.scrollTo(0, y);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return { y: scrollY, width: innerWidth };
}

function compare(a, b) {
  if (a.width !== b.width || a.height !== b.height) return { differing: a.width * a.height, maxChannel: 255, diff: null, sizes: `${a.width}x${a.height} vs ${b.width}x${b.height}` };
  const diff = Buffer.alloc(a.data.length);
  let differing = 0;
  let maxChannel = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    let m = 0;
    for (let c = 0; c < 3; c++) m = Math.max(m, Math.abs(a.data[i + c] - b.data[i + c]));
    maxChannel = Math.max(maxChannel, m);
    if (m) differing++;
    const grey = (a.data[i] + a.data[i + 1] + a.data[i + 2]) / 12 + 170;
    diff[i] = m ? 255 : grey;
    diff[i + 1] = m ? 0 : grey;
    diff[i + 2] = m ? 0 : grey;
    diff[i + 3] = 255;
  }
  return { differing, maxChannel, diff: { width: a.width, height: a.height, data: diff } };
}

// One engine's shots of every screen at every size: { "<engine> <size> <screen> y<offset>": image }.
async function shotsInChromium(root) {
  const server = await startStaticServer(path.join(root, 'app'));
  const browser = await launchBrowser();
  const out = {};
  try {
    for (const size of SIZES) {
      const context = await browser.newContext({ viewport: size });
      const page = await context.newPage();
      await page.goto(new URL('index.html', server.url).href);
      await page.waitForFunction(() => document.querySelector('#filenamePreview').textContent !== 'QR-Code.png');
      for (const screen of SCREENS) {
        const offsets = await page.evaluate(showScreen, { screen, address: ADDRESS, height: size.height });
        for (const y of offsets) {
          const at = await page.evaluate(scrollTo, { y });
          out[`chromium ${size.width}x${size.height} ${screen} y${at.y}`] = decodePng(await page.screenshot());
        }
      }
      await context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
  return out;
}

// Waits until the window has repainted nothing for a second and a half: the overlay
// scrollbar that a scroll shows has faded out.
async function still(rects) {
  const end = Date.now() + 20000;
  await sleep(1500);
  while (rects.some((r) => r.t > Date.now() - 1500) && Date.now() < end) await sleep(100);
}

async function shotsInWindow(root) {
  const w = await openWindow({ executable: path.join(root, 'build', 'velkora-qr-e2e') });
  if (!w) return {};
  const out = {};
  try {
    const [main] = await d.windows(w.display, '^Velkora QR$');
    const damage = await watchDamage(w.display, main);
    for (const size of SIZES) {
      await d.xdotool(w.display, ['windowsize', main, String(size.width), String(size.height)]);
      await still(damage.rects);  // laid out again at the size the window took
      for (const screen of SCREENS) {
        const offsets = await w.evaluate(showScreen, { screen, address: ADDRESS, height: size.height });
        for (const y of offsets) {
          const at = await w.evaluate(scrollTo, { y });
          await still(damage.rects);
          // The window keeps to its minimum width (900 px), so its narrow shots are that wide.
          out[`window ${at.width}x${size.height} ${screen} y${at.y}`] = await shot(w.display, main);
        }
      }
    }
    damage.stop();
  } finally {
    await w.close();
  }
  return out;
}

(async () => {
  const list = [{ name: 'this', root: HERE }];
  if (BASE) list.push({ name: 'base', root: BASE });
  const shots = [];
  for (const c of list) shots.push({ ...(await shotsInChromium(c.root)), ...(await shotsInWindow(c.root)) });
  fs.mkdirSync(OUT, { recursive: true });
  const file = (key) => key.replace(/[^a-z0-9]+/gi, '-');
  console.log(`shots in ${OUT}`);
  for (const key of Object.keys(shots[0])) {
    fs.writeFileSync(path.join(OUT, `${file(key)}.this.png`), encodePng(shots[0][key]));
    if (!BASE) continue;
    const base = shots[1][key];
    if (!base) {
      console.log(`  ${key.padEnd(36)} only in this checkout`);
      continue;
    }
    fs.writeFileSync(path.join(OUT, `${file(key)}.base.png`), encodePng(base));
    const r = compare(shots[0][key], base);
    if (r.diff) fs.writeFileSync(path.join(OUT, `${file(key)}.diff.png`), encodePng(r.diff));
    console.log(`  ${key.padEnd(36)} ${String(r.differing).padStart(7)} pixels differ, largest channel difference ${r.maxChannel}${r.sizes ? ` (${r.sizes})` : ''}`);
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
