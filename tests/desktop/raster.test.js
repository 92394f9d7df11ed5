'use strict';
// The PNG that blob("png") paints, compared in the real window (the web view users run) with
// the SVG text decoded as an image, for the same cases as the page tests.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const d = require('./support/desktop');
const { logoFixtures, rasterCases, compareInPage, describeCase } = require('../fixtures/engine/raster-compare');

const skip = d.skipUnlessBuilt;

describe('PNG from the drawing in the window', { skip, timeout: 240000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  it('equals the SVG decoded as an image for every shape, marker, centre, logo kind and size', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      const cases = rasterCases();
      const body = `return (${compareInPage.toString()})(${JSON.stringify({ cases, logos: logoFixtures() })});`;
      const results = await app.evaluate(body, 180000);
      const differing = results.map((r, i) => ({ ...r, case: describeCase(cases[i]) })).filter((r) => !r.bytesEqual && r.maxDiff > 0);
      assert.deepEqual(differing, []);
    } finally {
      await app.close().catch(() => app.kill());
      home.remove();
    }
  });
});
