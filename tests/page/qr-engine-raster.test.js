'use strict';
// blob("png") paints the rendering itself; its PNG must show exactly what the SVG text shows
// when the web view decodes it as an image and draws it on a canvas of the same size.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEngineEnv } = require('../support/engine-env');
const { logoFixtures, rasterCases, compareInPage, describeCase } = require('../fixtures/engine/raster-compare');

let env;
let page;
before(async () => {
  env = await startEngineEnv();
  page = await env.enginePage();
});
after(() => env.close());

describe('PNG from the drawing', () => {
  it('equals the SVG decoded as an image for every shape, marker, centre, logo kind and size', async () => {
    const cases = rasterCases();
    const results = await page.evaluate(compareInPage, { cases, logos: logoFixtures() });
    const differing = results.map((r, i) => ({ ...r, case: describeCase(cases[i]) })).filter((r) => !r.bytesEqual && r.maxDiff > 0);
    assert.deepEqual(differing, []);
  });

  it('a logo that cannot be decoded fails the raster with a message, for every module shape', async () => {
    const got = await page.evaluate(async () => {
      const out = [];
      for (const dotStyle of ['rounded', 'dots', 'square']) {
        const engine = new QREngine(null, { size: 620 });
        engine.render({ data: 'https://example.com/logo', dotStyle, logo: 'data:image/png;base64,iVBORw0KGgo=' });
        out.push(await engine.blob('png').then(() => 'resolved', (e) => e.message));
        out.push((await engine.validate('https://example.com/logo')).message);
      }
      return out;
    });
    const failed = 'Das Logo des QR-Codes konnte nicht als Bild geladen werden.';
    assert.deepEqual(got, [failed, 'Prüfung fehlgeschlagen: ' + failed, failed, 'Prüfung fehlgeschlagen: ' + failed,
      failed, 'Prüfung fehlgeschlagen: ' + failed]);
  });

  it('paints the rendering the call was made for, while later renders go on', async () => {
    const same = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      const bytes = async (data) => new Uint8Array(await data.arrayBuffer()).join();
      engine.render({ data: 'erste', dotStyle: 'classy-rounded', logo: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==' });
      const pending = engine.blob('png');
      const svgFirst = await engine.blob('svg');
      engine.render({ data: 'zweite', dotStyle: 'square' });
      const first = await pending;
      const again = new QREngine(null, { size: 620 });
      again.svg = await svgFirst.text();
      // A hand-set SVG text is drawn from the text itself.
      return (await bytes(first)) === (await bytes(await again.blob('png')));
    });
    assert.equal(same, true);
  });
});
