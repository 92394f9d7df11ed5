'use strict';
// The read-back check inside the real window (WebKitGTK, no native barcode detector): every
// module shape at versions 1, 2, 7, 13, 25 and 40, with and without a logo, is "ok"; a code
// of another text is not. Test build only (it runs the table as a page script).
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const d = require('./support/desktop');
const { textOfBytes } = require('../support/texts');

const skip = d.skipUnlessBuilt;
const LOGO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

// [version, code text]: the most bytes each version holds at level H.
const VERSIONS = [[1, 7], [2, 14], [7, 64], [13, 177], [25, 535], [40, 1273]].map(([v, bytes]) => [v, textOfBytes(bytes)]);
const DOT_STYLES = ['dots', 'rounded', 'classy-rounded', 'square'];

describe('read-back check in the window', { skip, timeout: 600000 }, () => {
  const shared = d.suiteWindow();

  for (const dotStyle of DOT_STYLES) {
    it(`"${dotStyle}" at versions 1, 2, 7, 13, 25 and 40, with and without a logo, at 620 px`, async () => {
      const failed = await shared.app.evaluate(`
        const engine = new QREngine(null, { size: 620 });
        const out = [];
        for (const [version, data] of ${JSON.stringify(VERSIONS)}) {
          for (const logo of [undefined, ${JSON.stringify(LOGO)}]) {
            engine.render({ data, dotStyle: ${JSON.stringify(dotStyle)}, logo, foreground: '#1B3A5C', background: '#F8FAFC' });
            const r = await engine.validate(data);
            if (r.ok !== true) out.push({ version, logo: !!logo, message: r.message, raw: r.raw && r.raw.slice(0, 20) });
          }
        }
        return { native: typeof BarcodeDetector, out };`, 300000);
      assert.deepEqual(failed, { native: 'undefined', out: [] });
    });
  }

  it('a code of another text is a mismatch, also where jsQR cannot read it', async () => {
    const results = await shared.app.evaluate(`
      const engine = new QREngine(null, { size: 620 });
      const out = [];
      for (const dotStyle of ['rounded', 'dots']) {
        engine.render({ data: 'https://example.com/anders', dotStyle, logo: ${JSON.stringify(LOGO)} });
        out.push(await engine.validate('https://example.com/erwartet'));
      }
      return out;`, 120000);
    const mismatch = { supported: true, ok: false, raw: 'https://example.com/anders', message: 'QR-Code konnte nicht eindeutig mit dem Ziel abgeglichen werden.' };
    assert.deepEqual(results, [mismatch, mismatch]);
  });
});
