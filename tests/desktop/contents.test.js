'use strict';
// Code texts of numbers and addresses as people type them, computed in the real window: its
// URL parser and regular expressions are the web view's own, which may differ from chromium's.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const d = require('./support/desktop');
const { TYPED, REFUSED } = require('../fixtures/engine/typed-contents');

const skip = d.skipUnlessBuilt;

describe('code texts in the window', { skip, timeout: 180000 }, () => {
  const shared = d.suiteWindow();

  it('are those of the page tests for every typed number and address', async () => {
    const rows = [...Object.values(TYPED).flat(), ...REFUSED];
    const got = await shared.app.evaluate(`return ${JSON.stringify(rows)}.map(([, type, values]) => QREngine.encodePayload(type, values));`);
    assert.deepEqual(got.map((text, i) => [rows[i][0], text]), rows.map(([label, , , want]) => [label, want]));
  });
});
