'use strict';
// The logo intake of both logo choosers: the pixel size read from a file's header before any
// decoding, the pixel limit, and the page staying responsive when a logo is far above it.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('zlib');
const { startEnv } = require('../support/browser');
const { exposeAppInternals } = require('../support/app-internals');
const { startedPage, withApp } = require('../support/page');
const { pngWithData } = require('../support/templates');

let env;
before(async () => { env = await startEnv({ extra: exposeAppInternals(['imagePixelSize', 'checkLogoPixels', 'designFor']) }); });
after(() => env.close());

const TOO_LARGE = 'Das Logo ist mit 20.000 × 20.000 Pixeln zu groß. '
  + 'Bitte ein Logo mit höchstens 25 Megapixeln verwenden, zum Beispiel 5.000 × 5.000 Pixel.';

// A PNG whose header says width x height and whose data holds only its first row.
const claimingPng = (width, height) => pngWithData(width, height, zlib.deflateSync(Buffer.alloc(width * 4 + 1)));

const u16be = (n) => [n >> 8, n & 0xff];
const u16le = (n) => [n & 0xff, n >> 8];
// A JPEG segment: marker and body with its length.
const segment = (marker, body) => [0xff, marker, ...u16be(body.length + 2), ...body];
const frame = (marker, width, height) => segment(marker, [8, ...u16be(height), ...u16be(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
const jpeg = (...parts) => Buffer.from([0xff, 0xd8, ...parts.flat(), 0xff, 0xd9]);
const webp = (chunk, body) => Buffer.from([...Buffer.from('RIFF'), 0, 0, 0, 0, ...Buffer.from('WEBP'), ...Buffer.from(chunk),
  ...[body.length, 0, 0, 0], ...body, ...new Array(8).fill(0)]);
// VP8L packs width - 1 and height - 1 into 14 bits each after its signature byte.
const losslessBits = (width, height) => {
  const bits = (width - 1) + (height - 1) * 0x4000;
  return [0x2f, bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, (bits >>> 24) & 0xff];
};
const u24le = (n) => [n & 0xff, (n >> 8) & 0xff, n >> 16];
const GIF = Buffer.from([...Buffer.from('GIF89a'), ...u16le(20000), ...u16le(20000), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
  0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b]);

test('the header gives the pixel size of PNG, JPEG and WebP files, and nothing for others', async () => {
  const app0 = segment(0xe0, [...Buffer.from('JFIF\0'), 1, 1, 0, 0, 1, 0, 1, 0, 0]);
  const exif = segment(0xe1, new Array(3000).fill(0x41));
  const dht = segment(0xc4, new Array(20).fill(0));
  const cases = [
    ['PNG', claimingPng(20000, 20000), { width: 20000, height: 20000 }],
    ['PNG wider than 2^31', pngWithData(0xfffffffe, 3, Buffer.alloc(0)), { width: 0xfffffffe, height: 3 }],
    ['PNG cut inside its header', claimingPng(20000, 20000).subarray(0, 20), null],
    ['baseline JPEG after JFIF and a long Exif segment', jpeg(app0, exif, frame(0xc0, 4000, 3000)), { width: 4000, height: 3000 }],
    ['progressive JPEG after fill bytes', jpeg(app0, [0xff, 0xff], frame(0xc2, 640, 20000)), { width: 640, height: 20000 }],
    ['JPEG whose Huffman table (C4) comes before the frame', jpeg(dht, frame(0xc1, 300, 200)), { width: 300, height: 200 }],
    ['JPEG with a restart marker before the frame', jpeg([0xff, 0xd0], frame(0xc0, 12, 34)), { width: 12, height: 34 }],
    ['JPEG whose scan starts before any frame', jpeg(app0, segment(0xda, [1, 1, 0, 0, 63, 0])), null],
    ['JPEG cut inside its frame header', jpeg(app0, frame(0xc0, 4000, 3000)).subarray(0, 26), null],
    ['lossy WebP', webp('VP8 ', [0x30, 0x01, 0, 0x9d, 0x01, 0x2a, ...u16le(16383), ...u16le(0xc000 | 9000)]),
      { width: 16383, height: 9000 }],
    ['lossless WebP', webp('VP8L', losslessBits(20000 % 16384, 16384)), { width: 20000 % 16384, height: 16384 }],
    ['extended WebP', webp('VP8X', [0x10, 0, 0, 0, ...u24le(19999), ...u24le(19999)]), { width: 20000, height: 20000 }],
    ['GIF (left to the size the decoder reports)', GIF, null],
    ['SVG', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>'), null],
    ['empty file', Buffer.alloc(0), null],
  ];
  await withApp(env, {}, async (page) => {
    for (const [what, bytes, want] of cases) {
      const got = await page.evaluate((b) => window.__appInternals.imagePixelSize(new Uint8Array(b)), [...bytes]);
      assert.deepEqual(got, want, what);
    }
  });
});

test('the pixel limit lets 25 megapixels through in any shape and refuses one pixel more', async () => {
  const cases = [
    [5000, 5000, null], [5000, 5001, /^Das Logo ist mit 5\.000 × 5\.001 Pixeln zu groß\. /], [25000000, 1, null],
    [1, 25000001, /^Das Logo ist mit 1 × 25\.000\.001 Pixeln zu groß\. /], [0, 0, null], [20000, 20000, TOO_LARGE],
  ];
  await withApp(env, {}, async (page) => {
    for (const [width, height, want] of cases) {
      const got = await page.evaluate((size) => {
        try {
          window.__appInternals.checkLogoPixels(size);
          return null;
        } catch (err) {
          return err.message;
        }
      }, { width, height });
      if (want instanceof RegExp) assert.match(got, want, `${width} x ${height}`);
      else assert.equal(got, want, `${width} x ${height}`);
    }
  });
});

// The chooser's file, what the intake should end with (an alert or the kept logo's size), and
// whether the image kept is the one before.
const CHOOSER_CASES = [
  ['PNG of 20,000 x 20,000 px', { name: 'druck.png', mimeType: 'image/png', buffer: claimingPng(20000, 20000) }, TOO_LARGE],
  ['JPEG of 20,000 x 20,000 px', { name: 'druck.jpg', mimeType: 'image/jpeg', buffer: jpeg(frame(0xc0, 20000, 20000)) }, TOO_LARGE],
  ['WebP of 20,000 x 20,000 px', { name: 'druck.webp', mimeType: 'image/webp',
    buffer: webp('VP8X', [0x10, 0, 0, 0, ...u24le(19999), ...u24le(19999)]) }, TOO_LARGE],
  ['GIF of 20,000 x 20,000 px', { name: 'druck.png', mimeType: 'image/gif', buffer: GIF }, TOO_LARGE],
  ['SVG that says 20,000 x 20,000 px', { name: 'druck.svg', mimeType: 'image/svg+xml',
    buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"><rect width="100%" height="100%"/></svg>') },
  [384, 384]],
];

// Page function: the logo that `shown` names: 'own logo' for the single-code screen's design (its
// preview is a painted canvas), else the selector of the editor's img; null without one.
function logoSource(shown) {
  if (shown === 'own logo') return window.__appInternals.designFor().logo || null;
  const img = document.querySelector(shown);
  return img ? img.getAttribute('src') : null;
}

// Chooses the file in `chooser` and waits at most a second for the intake's alert or for a new
// logo at `shown`; resolves with the alert or that logo's size.
async function takeLogo(page, chooser, shown, file) {
  const before = { shown, source: await page.evaluate(logoSource, shown), alerts: await page.evaluate(() => window.__alerts.length) };
  await page.setInputFiles(chooser, file);
  await page.waitForFunction((b) => {
    const img = b.shown === 'own logo' ? null : document.querySelector(b.shown);
    const now = img ? img.getAttribute('src') : b.shown === 'own logo' && window.__appInternals.designFor().logo;
    return window.__alerts.length > b.alerts || (now && now !== b.source);
  }, before, { timeout: 1000 });
  const alert = await page.evaluate((b) => window.__alerts[b.alerts], before);
  if (alert !== undefined) return alert;
  return page.evaluate(async (source) => {
    const img = new Image();
    img.src = source;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, await page.evaluate(logoSource, shown));
}

test('both logo choosers refuse a print-size logo within a second and keep the logo they had', async () => {
  await withApp(env, {}, async (page) => {
    await page.fill('#dynamicFields [data-key="url"]', 'example.com');
    const controls = [['#customLogo', 'own logo'], ['#presetLogoFile', '#presetLogoPreview img']];
    await page.click('#presetsTab');
    await page.click('#newPresetBtn');
    for (const [chooser, shown] of controls) {
      const small = { name: 'klein.png', mimeType: 'image/png', buffer: pngWithData(2, 1, zlib.deflateSync(Buffer.alloc(18, 0x80))) };
      assert.deepEqual(await takeLogo(page, chooser, shown, small), [2, 1], chooser);
      for (const [what, file, want] of CHOOSER_CASES) {
        const kept = await page.evaluate(logoSource, shown);
        assert.deepEqual(await takeLogo(page, chooser, shown, file), want, `${chooser}: ${what}`);
        if (typeof want !== 'string') continue;
        assert.equal(await page.evaluate(logoSource, shown), kept, `${chooser}: ${what}`);
        assert.equal(await page.$eval(chooser, (input) => input.files.length), 0, `${chooser}: ${what}`);
      }
    }
    assert.deepEqual(page.errors, []);
  }, startedPage);
});
