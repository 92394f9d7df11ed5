'use strict';
// Codes rendered without a logo read back to exactly their text: rasterised in chromium, then
// decoded by zbar (Debian's zbarimg) for every module and marker shape across the version range,
// and by the product's own read-back (validate with jsQR) where jsQR can resolve the modules.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFile } = require('child_process');
const { startEngineEnv } = require('../support/engine-env');
const { textOfBytes: textOf } = require('../support/texts');

let env;
let page;
let tmp;
before(async () => {
  env = await startEngineEnv();
  page = await env.enginePage();
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qr-decode-'));
});
after(async () => {
  await env.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Exactly `bytes` UTF-8 bytes of mixed text: umlauts, euro sign, emoji and line feeds.
const textOfBytes = (bytes) => textOf(bytes, ['Zeile ', 'ä', '€', '😀', '\n', 'Grüße', ' ', 'https://a.de/?q=1']);

// [version, module count, code text]
const VERSIONS = [
  [1, 21, 'ä\n😀'],
  [2, 25, 'Grüße\n😀 x'],
  [7, 45, textOfBytes(62)],
  [10, 57, textOfBytes(117)],
  [20, 97, textOfBytes(375)],
  [40, 177, textOfBytes(1273)],
];
const CORNER_STYLES = ['extra-rounded', 'rounded', 'square'];

function styles(dotStyles, centres = ['rounded', 'square']) {
  const out = [];
  for (const dotStyle of dotStyles) {
    for (const cornerStyle of CORNER_STYLES) out.push({ dotStyle, cornerStyle, cornerDotStyle: centres[out.length % centres.length] });
  }
  return out;
}

// Module count of data and the PNG (base64) of each configuration at `size` px.
function renderPngs(size, data, configs) {
  return page.evaluate(async ([sz, d, cs]) => {
    const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
    qr.addData(d);
    qr.make();
    const engine = new QREngine(null, { size: sz });
    const pngs = [];
    for (const c of cs) {
      engine.render({ data: d, foreground: '#1B3A5C', background: '#FFFFFF', ...c });
      const bytes = new Uint8Array(await (await engine.blob('png')).arrayBuffer());
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      pngs.push(btoa(bin));
    }
    return { count: qr.getModuleCount(), pngs };
  }, [size, data, configs]);
}

// The bytes zbarimg reads from a PNG, as UTF-8 text (its --raw output ends with one line feed).
function zbarRead(file) {
  return new Promise((resolve) => {
    execFile('zbarimg', ['--raw', '-q', '-Sbinary', file], { encoding: 'buffer' }, (error, stdout) => {
      const text = stdout.toString('utf8');
      resolve(error ? null : text.endsWith('\n') ? text.slice(0, -1) : text);
    });
  });
}

describe('rendered codes decode with zbar', () => {
  for (const [version, count, data] of VERSIONS) {
    it(`version ${version}: every module shape with every marker shape at 620 px, dots also at 900 px`, async () => {
      const jobs = [];
      for (const [size, configs] of [[620, styles(['rounded', 'dots', 'classy-rounded', 'square'])], [900, styles(['dots'])]]) {
        const { count: got, pngs } = await renderPngs(size, data, configs);
        assert.equal(got, count);
        pngs.forEach((png, i) => {
          const file = path.join(tmp, `v${version}-${size}-${i}.png`);
          fs.writeFileSync(file, Buffer.from(png, 'base64'));
          jobs.push(zbarRead(file).then((text) => ({ size, ...configs[i], ok: text === data })));
        });
      }
      assert.deepEqual((await Promise.all(jobs)).filter((r) => !r.ok), []);
    });
  }
});

// jsQR loses dots codes from version 2 on (their alignment patterns fall apart at these
// module sizes) and needs more than 5 px a module at version 40; zbar reads all of them.
describe('rendered codes pass the read-back check (jsQR)', () => {
  const CASES = [
    ...VERSIONS.slice(0, 5).flatMap(([v, , d]) => [[v, 620, d], [v, 900, d]]),
    [40, 1240, VERSIONS[5][2]],
  ];
  for (const [version, size, data] of CASES) {
    it(`version ${version} at ${size} px: path and square modules with every marker shape${version === 1 ? ', and dots' : ''}`, async () => {
      const configs = styles(version === 1 ? ['rounded', 'classy-rounded', 'square', 'dots'] : ['rounded', 'classy-rounded', 'square'], ['rounded']);
      const failed = await page.evaluate(async ([sz, d, cs]) => {
        const engine = new QREngine(null, { size: sz });
        const out = [];
        for (const c of cs) {
          engine.render({ data: d, ...c });
          const r = await engine.validate(d);
          if (!r.ok) out.push({ ...c, r });
        }
        return out;
      }, [size, data, configs]);
      assert.deepEqual(failed, []);
    });
  }

  it('holds one byte-mode segment without ECI, also for digits and upper-case letters', async () => {
    const chunks = await page.evaluate(async (texts) => {
      const out = [];
      for (const d of texts) {
        const engine = new QREngine(null, { size: 620 });
        engine.render({ data: d, dotStyle: 'square' });
        const url = URL.createObjectURL(await engine.blob('png'));
        const img = new Image();
        img.src = url;
        await img.decode();
        URL.revokeObjectURL(url);
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 620;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0);
        out.push(jsQR(ctx.getImageData(0, 0, 620, 620).data, 620, 620).chunks.map((c) => [c.type, c.text]));
      }
      return out;
    }, ['12345678', 'HELLO WORLD', 'Grüße 😀']);
    assert.deepEqual(chunks, [[['byte', '12345678']], [['byte', 'HELLO WORLD']], [['byte', 'Grüße 😀']]]);
  });
});
