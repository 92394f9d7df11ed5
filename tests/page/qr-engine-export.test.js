'use strict';
// blob, download and validate of QREngine: image data, saving through the bridge or the
// browser, and the four outcomes of the read-back check.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEngineEnv } = require('../support/engine-env');

const NOT_RENDERED = 'QR-Code wurde noch nicht erzeugt.';
const MATCH = 'QR-Code erfolgreich zurückgelesen.';
const MISMATCH = 'QR-Code konnte nicht eindeutig mit dem Ziel abgeglichen werden.';
const UNSUPPORTED = 'Automatische QR-Prüfung ist in dieser App-Version nicht verfügbar.';

// Counts the object URLs the page makes and revokes.
function trackObjectUrls() {
  const made = new Set();
  const revoked = new Set();
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (b) => {
    const u = create(b);
    made.add(u);
    return u;
  };
  URL.revokeObjectURL = (u) => {
    revoked.add(u);
    revoke(u);
  };
  window.__openObjectUrls = () => [...made].filter((u) => !revoked.has(u));
}

// Records every saveBlob call; window.__saveAnswer decides its outcome.
function stubBridge() {
  window.__saved = [];
  window.__saveAnswer = () => true;
  window.TarnideBridge = {
    async saveBlob(data, name, extension) {
      window.__saved.push({ type: data.type, size: data.size, text: data.type.startsWith('image/svg') ? await data.text() : null, name, extension });
      return window.__saveAnswer();
    },
  };
}

let env;
before(async () => {
  env = await startEngineEnv();
});
after(() => env.close());

// Width and height from the IHDR chunk of PNG data; null for anything that is not a PNG.
const PNG_SIZE = `async (data) => {
  const b = new Uint8Array(await data.arrayBuffer());
  const sig = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!sig.every((v, i) => b[i] === v)) return null;
  const v = new DataView(b.buffer);
  return [v.getUint32(16), v.getUint32(20)];
}`;

describe('blob', () => {
  let page;
  before(async () => {
    page = await env.enginePage({ init: [trackObjectUrls] });
  });

  it('fails for both kinds before the first render', async () => {
    const errors = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      const out = [];
      for (const ext of ['png', 'svg']) out.push(await engine.blob(ext).then(() => 'resolved', (e) => e.message));
      return out;
    });
    assert.deepEqual(errors, [NOT_RENDERED, NOT_RENDERED]);
  });

  for (const [size, scale] of [[620, 1], [620, 2], [900, 2]]) {
    it(`gives a PNG of exactly ${size} x ${size} pixels at device scale ${scale}; "jpg" is PNG too`, async () => {
      const p = scale === 1 ? page : await env.enginePage({ deviceScaleFactor: scale });
      const got = await p.evaluate(async ([sz, pngSize]) => {
        const measure = eval(pngSize);
        const engine = new QREngine(null, { size: sz });
        engine.render({ data: 'https://example.com/Größe', logo: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==' });
        const out = [];
        for (const ext of [undefined, 'png', 'jpg']) {
          const data = await engine.blob(ext);
          out.push([data.type, await measure(data)]);
        }
        return out;
      }, [size, PNG_SIZE]);
      assert.deepEqual(got, [['image/png', [size, size]], ['image/png', [size, size]], ['image/png', [size, size]]]);
      if (p !== page) await p.context().close();
    });
  }

  it('"svg" gives the SVG text as UTF-8 with nothing added', async () => {
    const got = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      const svg = engine.render({ data: 'Grüße' });
      const data = await engine.blob('svg');
      const bytes = new Uint8Array(await data.arrayBuffer());
      return { type: data.type, same: new TextDecoder().decode(bytes) === svg, first: bytes[0], length: bytes.length, utf8: new TextEncoder().encode(svg).length };
    });
    assert.equal(got.type, 'image/svg+xml;charset=utf-8');
    assert.equal(got.same, true);
    assert.equal(got.first, '<'.charCodeAt(0));
    assert.equal(got.length, got.utf8);
  });

  it('after a failed render works on the last completed SVG; takes the SVG at the call', async () => {
    const got = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      const first = engine.render({ data: 'erster' });
      try {
        engine.render({ data: 'x'.repeat(1300) });
      } catch (e) { /* capacity error */ }
      const svgText = await (await engine.blob('svg')).text();
      const pending = engine.validate('erster');
      engine.render({ data: 'zweiter' });
      return { kept: svgText === first, check: await pending, later: await engine.validate('zweiter') };
    });
    assert.equal(got.kept, true);
    assert.deepEqual(got.check, { supported: true, ok: true, raw: 'erster', message: MATCH });
    assert.equal(got.later.ok, true);
  });

  it('revokes its object URLs before it completes', async () => {
    const open = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      engine.render({ data: 'abc' });
      await engine.blob('png');
      await engine.validate('abc');
      engine.svg = '<svg';
      await engine.validate('abc');
      return window.__openObjectUrls();
    });
    assert.deepEqual(open, []);
  });
});

describe('validate', () => {
  let page;
  before(async () => {
    page = await env.enginePage();
  });

  const check = (p, setup, expected) => p.evaluate(async ([s, e]) => {
    const engine = new QREngine(null, { size: 620 });
    await new Function('engine', s)(engine);
    return engine.validate(e);
  }, [setup, expected]);

  const OUTCOMES = [
    ['match', 'engine.render({ data: "Prüfung 😀\\nZeile" })', 'Prüfung 😀\nZeile', { supported: true, ok: true, raw: 'Prüfung 😀\nZeile', message: MATCH }],
    ['mismatch: a trailing space', 'engine.render({ data: "https://a.de" })', 'https://a.de ', { supported: true, ok: false, raw: 'https://a.de', message: MISMATCH }],
    ['mismatch: letter case', 'engine.render({ data: "https://a.de/X" })', 'https://a.de/x', { supported: true, ok: false, raw: 'https://a.de/X', message: MISMATCH }],
    ['swapped colours read through jsQR', 'engine.render({ data: "hell auf dunkel", foreground: "#FFFFFF", background: "#101820" })', 'hell auf dunkel',
      { supported: true, ok: true, raw: 'hell auf dunkel', message: MATCH }],
    ['no code found: mismatch with raw empty', 'engine.render({ data: "x", foreground: "#FFFFFF", background: "#FFFFFF" })', 'x',
      { supported: true, ok: false, raw: '', message: MISMATCH }],
    ['a short code with a logo moves to a version whose frame leaves it readable: match',
      'engine.render({ data: "abc", logo: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==" })', 'abc', { supported: true, ok: true, raw: 'abc', message: MATCH }],
    ['failure: nothing rendered yet', '', 'x', { supported: true, ok: false, message: 'Prüfung fehlgeschlagen: ' + NOT_RENDERED }],
    ['failure: jsQR throws', 'engine.render({ data: "x" }); window.jsQR = () => { throw new Error("Dekoder kaputt"); }', 'x',
      { supported: true, ok: false, message: 'Prüfung fehlgeschlagen: Dekoder kaputt' }],
    ['failure: the second reader throws', 'engine.render({ data: "x", foreground: "#FFFFFF", background: "#FFFFFF" });' +
      ' ZXing.QRCodeReader.prototype.decode = () => { throw new Error("Zweitleser kaputt"); }', 'x',
      { supported: true, ok: false, message: 'Prüfung fehlgeschlagen: Zweitleser kaputt' }],
  ];
  for (const [name, setup, expected, outcome] of OUTCOMES) {
    it(name, async () => {
      const p = name.includes(' throws') ? await env.enginePage() : page;
      assert.deepEqual(await check(p, setup, expected), outcome);
      if (p !== page) await p.context().close();
    });
  }

  // [case, render configuration, expected text, ok, raw, sides of the rasters the second reader read]
  const SECOND_READER = [
    ['jsQR reads it: no second reader', { data: 'kurz' }, 'kurz', true, 'kurz', []],
    ['"dots" at version 7', { data: 'Grüße ' + 'x'.repeat(55), dotStyle: 'dots' }, 'Grüße ' + 'x'.repeat(55), true, 'Grüße ' + 'x'.repeat(55), [1240]],
    ['version 40 at 620 px, on twice the side', { data: 'ä'.repeat(636) + 'a' }, 'ä'.repeat(636) + 'a', true, 'ä'.repeat(636) + 'a', [1240]],
    ['no code at all: both rasters, raw empty', { data: 'x', foreground: '#FFFFFF', background: '#FFFFFF' }, 'x', false, '', [1240, 1247]],
    ['"dots" with a logo', { data: 'https://example.com', dotStyle: 'dots', logo: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==' },
      'https://example.com', true, 'https://example.com', [1240]],
    ['another text stays a mismatch', { data: 'anderer Text' }, 'erwarteter Text', false, 'anderer Text', [1240]],
    ['another text in "dots" stays a mismatch', { data: 'anderer Text ' + 'x'.repeat(50), dotStyle: 'dots' }, 'erwarteter Text', false,
      'anderer Text ' + 'x'.repeat(50), [1240]],
  ];
  for (const [name, config, expected, ok, raw, rasters] of SECOND_READER) {
    it(`where jsQR misses, a second reader decides: ${name}`, async () => {
      const got = await page.evaluate(async ([c, e]) => {
        const sides = [];
        const Source = ZXing.RGBLuminanceSource;
        ZXing.RGBLuminanceSource = class extends Source {
          constructor(grey, width, height) {
            super(grey, width, height);
            sides.push(width);
          }
        };
        try {
          const engine = new QREngine(null, { size: 620 });
          engine.render(c);
          return { result: await engine.validate(e), sides };
        } finally {
          ZXing.RGBLuminanceSource = Source;
        }
      }, [config, expected]);
      assert.deepEqual(got, { result: { supported: true, ok, raw, message: ok ? MATCH : MISMATCH }, sides: rasters });
    });
  }

  it('failure: an SVG that does not decode as an image', async () => {
    const r = await check(page, 'engine.render({ data: "x" }); engine.svg = "<svg xmlns=\\"http://www.w3.org/2000/svg\\"><broken";', 'x');
    assert.equal(r.ok, false);
    assert.equal(r.supported, true);
    assert.ok(!('raw' in r));
    assert.match(r.message, /^Prüfung fehlgeschlagen: .+/);
  });

  it('unsupported: no decoder in the page, even after a render', async () => {
    const p = await env.newPage({ path: 'engine-nodecoder.html' });
    const r = await check(p, 'engine.render({ data: "x" })', 'x');
    assert.deepEqual(r, { supported: false, ok: null, message: UNSUPPORTED });
    // The PNG is made first: a raster failure stays a failure without any decoder.
    const failed = await check(p, '', 'x');
    assert.deepEqual(failed, { supported: true, ok: false, message: 'Prüfung fehlgeschlagen: ' + NOT_RENDERED });
    await p.context().close();
  });

  it('a native detector is preferred: its text decides and jsQR is not consulted', async () => {
    const p = await env.enginePage({
      init: [() => {
        window.__detected = [];
        window.__closed = 0;
        window.BarcodeDetector = class {
          constructor(options) {
            window.__detected.push(options);
          }
          async detect(bitmap) {
            const orig = bitmap.close.bind(bitmap);
            bitmap.close = () => {
              window.__closed++;
              orig();
            };
            return window.__codes;
          }
        };
      }],
    });
    const r = await p.evaluate(async () => {
      let jsQRCalls = 0;
      const real = window.jsQR;
      window.jsQR = (...a) => {
        jsQRCalls++;
        return real(...a);
      };
      const engine = new QREngine(null, { size: 620 });
      engine.render({ data: 'nativ' });
      window.__codes = [];
      const none = await engine.validate('nativ');
      window.__codes = [{ rawValue: 'nativ' }, { rawValue: 'zweiter' }];
      const found = await engine.validate('nativ');
      return { none, found, jsQRCalls, options: window.__detected, closed: window.__closed };
    });
    assert.deepEqual(r.none, { supported: true, ok: false, raw: '', message: MISMATCH });
    assert.deepEqual(r.found, { supported: true, ok: true, raw: 'nativ', message: MATCH });
    assert.equal(r.jsQRCalls, 0);
    assert.deepEqual(r.options, [{ formats: ['qr_code'] }, { formats: ['qr_code'] }]);
    assert.equal(r.closed, 2);
    await p.context().close();
  });
});

describe('download', () => {
  it('hands the PNG and "QR-Code.png" to the bridge by default, the SVG under the given name', async () => {
    const page = await env.enginePage({ init: [stubBridge] });
    const saved = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      const svg = engine.render({ data: 'speichern' });
      await engine.download();
      await engine.download('svg', 'Mein Code (1)');
      window.__saveAnswer = () => false;
      const cancelled = await engine.download('png', 'abgebrochen');
      return { calls: window.__saved, svg, cancelled };
    });
    assert.equal(saved.cancelled, undefined);
    const [png, svg, cancelled] = saved.calls;
    assert.deepEqual({ ...png, size: png.size > 0 }, { type: 'image/png', size: true, text: null, name: 'QR-Code.png', extension: 'png' });
    assert.deepEqual(svg, { type: 'image/svg+xml;charset=utf-8', size: svg.size, text: saved.svg, name: 'Mein Code (1).svg', extension: 'svg' });
    assert.equal(cancelled.name, 'abgebrochen.png');
    await page.context().close();
  });

  it('fails with the error of blob or of the bridge, and saves nothing before a render', async () => {
    const page = await env.enginePage({ init: [stubBridge] });
    const got = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      const early = await engine.download().then(() => 'resolved', (e) => e.message);
      const callsBefore = window.__saved.length;
      engine.render({ data: 'x' });
      window.__saveAnswer = () => {
        throw new Error('Datei konnte nicht geschrieben werden');
      };
      const bridge = await engine.download('svg', 'x').then(() => 'resolved', (e) => e.message);
      return { early, callsBefore, bridge };
    });
    assert.deepEqual(got, { early: NOT_RENDERED, callsBefore: 0, bridge: 'Datei konnte nicht geschrieben werden' });
    await page.context().close();
  });

  it('without the bridge starts a browser download under the file name', async () => {
    const page = await env.enginePage();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(async () => {
        const engine = new QREngine(null, { size: 620 });
        engine.render({ data: 'browser' });
        await engine.download('svg', 'Filiale Köln');
      }),
    ]);
    assert.equal(download.suggestedFilename(), 'Filiale Köln.svg');
    await page.context().close();
  });
});
