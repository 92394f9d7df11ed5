'use strict';
// CSV tables in the encodings spreadsheet programs write, read in the real window (its own
// text decoders) to the same records as in the page tests.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const d = require('./support/desktop');
const { ENCODING_CASES } = require('../fixtures/spreadsheet/encodings');

const skip = d.skipUnlessBuilt;

describe('CSV encodings in the window', { skip, timeout: 120000 }, () => {
  const shared = d.suiteWindow();

  it('reads UTF-8, UTF-16 with its mark and Windows-1252 to the same records and names', async () => {
    const files = ENCODING_CASES.map(([, bytes]) => bytes.toString('base64'));
    const got = await shared.app.evaluate(`
      const out = [];
      for (const data of ${JSON.stringify(files)}) {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const table = await QRSpreadsheet.readTable(new File([bytes], 'tabelle.csv'));
        out.push({ rows: table.rows.map((r) => Object.entries(r)), encoding: table.encoding });
      }
      return out;`);
    ENCODING_CASES.forEach(([what, , rows, encoding], i) => assert.deepEqual(got[i], { rows, encoding }, what));
  });
});
