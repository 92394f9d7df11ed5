'use strict';
// Batch analysis without rendering: header synonyms and their priority, slugs and the
// per-row content text, and the unique image names with their running numbers.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { exposeAppInternals } = require('../support/app-internals');
const { startedPage } = require('../support/page');

let env;
let page;
before(async () => {
  env = await startEnv({ extra: exposeAppInternals(['normalizeKey', 'analyzeRows', 'slugValue',
    'contentTemplate', 'batchImageNames', 'checkArchiveLimits', 'planArchive', 'archiveBytesWith', 'preset']) });
  page = await startedPage(env);
});
after(() => env.close());

const call = (name, ...args) => page.evaluate(([n, a]) => window.__appInternals[n](...a), [name, args]);

test('header normalisation', async () => {
  const cases = [
    ['Ziel-Link', 'ziellink'], ['ZIEL LINK', 'ziellink'], ['Ziellink', 'ziellink'], ['  Ort ', 'ort'],
    ['Standort/Bereich', 'standortbereich'], ['Müller', 'muller'], ['Straße', 'strae'], ['Nr.', 'nr'],
    ['Filial-Nr', 'filialnr'], ['Ünternéhmen', 'unternehmen'], [null, ''],
  ];
  for (const [header, want] of cases) assert.equal(await call('normalizeKey', header), want, String(header));
});

// [what it shows, row record, field, expected value]
const SYNONYM_CASES = [
  ['"Ziel" before "URL" when filled', { URL: 'b', Ziel: 'a' }, 'url', 'a'],
  ['"URL" when "Ziel" is empty', { Ziel: ' ', URL: 'b' }, 'url', 'b'],
  ['"URL" trimmed when "Ziel" is the empty text', { Ziel: '', URL: ' u ' }, 'url', 'u'],
  ['the first synonym in any spelling', { 'ZIEL LINK': 'x', Link: 'y' }, 'url', 'x'],
  ['later column of the same key wins, even empty', { URL: 'x', Url: '' }, 'url', ''],
  ['later column wins when filled', { 'Ziel-Link': '', Ziellink: 'z' }, 'url', 'z'],
  ['emptied first synonym falls to the next', { 'Ziel-Link': 'a', ziellink: '', Website: 'w' }, 'url', 'w'],
  ['late synonyms', { applyURL: 'https://jobs.test' }, 'url', 'https://jobs.test'],
  ['value trimmed', { URL: '  https://a.test  ' }, 'url', 'https://a.test'],
  ['"Firma" over "Projekt"', { Projekt: 'P', Firma: 'F' }, 'company', 'F'],
  ['"Projekt" when "Firma" is empty', { Firma: '', Projekt: 'P' }, 'company', 'P'],
  ['"Kennung" over "ID"', { ID: '1', Kennung: '2' }, 'station', '2'],
  ['"Nr." meets "nr"', { 'Nr.': '7' }, 'station', '7'],
  ['"Bereich" over "Standort/Bereich"', { 'Standort/Bereich': 'SB', Bereich: 'B' }, 'branch', 'B'],
  ['"Standort/Bereich" as the last resort', { Standort: '', 'Standort/Bereich': 'SB' }, 'branch', 'SB'],
  ['"Stadt" over "City"', { City: 'X', Stadt: 'Kiel' }, 'ort', 'Kiel'],
  ['umlauts lose their dots', { 'Ört': 'Bonn' }, 'ort', 'Bonn'],
  ['no synonym at all', { Notiz: 'x' }, 'url', ''],
];

test('synonym priority', async () => {
  for (const [what, row, field, want] of SYNONYM_CASES) {
    const [got] = await call('analyzeRows', [Object.assign({ Notiz: 'n' }, row)]);
    assert.equal(got[field], want, what);
  }
});

test('row analysis drops blank rows and flags rows without a link', async () => {
  const rows = [
    { Firma: ' Muster GmbH ', Kennung: '4711', 'Standort/Bereich': 'Zentrale', Ort: 'Hamburg', 'Ziel-Link': 'example.com' },
    { Firma: ' ', Kennung: '', 'Standort/Bereich': '\u00a0', Ort: '', 'Ziel-Link': '' },
    { Firma: 'Ohne Link', Kennung: '', 'Standort/Bereich': '', Ort: '', 'Ziel-Link': ' ' },
  ];
  assert.deepEqual(await call('analyzeRows', rows), [
    { url: 'example.com', company: 'Muster GmbH', station: '4711', branch: 'Zentrale', ort: 'Hamburg', valid: true },
    { url: '', company: 'Ohne Link', station: '', branch: '', ort: '', valid: false },
  ]);
});

test('slugs and the content template', async () => {
  const slugs = [
    ['A & B', 'A___B'], ['Muster GmbH', 'Muster_GmbH'], ['Nord/Süd', 'Nord_Süd'], ['  _x_  ', 'x'],
    ['v1.2-beta', 'v1.2-beta'], ['Zürich  Ost', 'Zürich_Ost'], ['١٢ ٣', '١٢_٣'], ['{ort}', 'ort'], ['', ''], [null, ''],
  ];
  for (const [text, want] of slugs) assert.equal(await call('slugValue', text), want, String(text));

  const row = { company: 'Muster GmbH', station: '4711', branch: 'Filiale Nord', ort: 'Köln', url: 'x', valid: true };
  const empty = { company: '', station: '', branch: '', ort: '', url: 'x', valid: true };
  const templates = [
    ['{firma}_{standort}_{ort}', row, 'Muster_GmbH_Filiale_Nord_Köln'],
    ['{firma}_{standort}_{ort}', empty, '__'],
    ['{FIRMA}|{Projekt}|{kennung}|{NUMMER}|{standort}|{Bereich}|{filiale}|{ort}|{plz}',
      row, 'Muster_GmbH|Muster_GmbH|4711|4711|Filiale_Nord|Filiale_Nord|Filiale_Nord|Köln|{plz}'],
    ['{ort}{ort}', { ...row, ort: '{firma}' }, 'firmafirma'],
    [undefined, row, ''],
  ];
  for (const [content, r, want] of templates) assert.equal(await call('contentTemplate', content, r), want, String(content));
});

// [what it shows, template id, scheme, rows as [company, station, branch, town], expected names]
const NAME_CASES = [
  ['three alike get (2) and (3)', 'velkora', 'company-branch-city',
    [['Muster GmbH', '', 'Zentrale', 'Hamburg'], ['Muster GmbH', '', 'Zentrale', 'Hamburg'], ['Muster GmbH', '', 'Zentrale', 'Hamburg']],
    ['Muster GmbH Zentrale Hamburg', 'Muster GmbH Zentrale Hamburg (2)', 'Muster GmbH Zentrale Hamburg (3)']],
  ['X, X, X (2)', 'velkora', 'company-branch-city',
    [['Muster', '', '', 'Kiel'], ['Muster', '', '', 'Kiel'], ['Muster', '', '', 'Kiel (2)']],
    ['Muster Kiel', 'Muster Kiel (2)', 'Muster Kiel (2) (2)']],
  ['X (2), X, X', 'velkora', 'company-branch-city',
    [['Muster', '', '', 'Kiel (2)'], ['Muster', '', '', 'Kiel'], ['Muster', '', '', 'Kiel']],
    ['Muster Kiel (2)', 'Muster Kiel', 'Muster Kiel (3)']],
  ['letter case differs: both bare', 'velkora', 'company-branch-city',
    [['Muster', '', '', 'Kiel'], ['muster', '', '', 'Kiel']], ['Muster Kiel', 'muster Kiel']],
  ['no parts: prefix and running number', 'clean', 'company-branch-city',
    [['', '', '', ''], ['', '', '', ''], ['', '', '', '']], ['QR 1', 'QR 2', 'QR 3']],
  ['prefix of the template stands in for the company', 'velkora', 'company-branch-city',
    [['', '', '', 'Bonn'], ['', '', '', 'Bonn']], ['Velkora-QR Bonn', 'Velkora-QR Bonn (2)']],
  ['scheme with the station', 'velkora', 'company-station-branch-city',
    [['Muster GmbH', '4711', 'Zentrale', 'Hamburg']], ['Muster GmbH 4711 Zentrale Hamburg']],
  ['unoffered scheme station-city', 'velkora', 'station-city',
    [['Muster GmbH', '4711', 'Zentrale', 'Hamburg'], ['Muster GmbH', '4711', '', 'Hamburg']], ['4711 Hamburg', '4711 Hamburg (2)']],
];

test('unique image names with running numbers', async () => {
  for (const [what, templateId, scheme, rows, want] of NAME_CASES) {
    const batchRows = rows.map(([company, station, branch, ort]) => ({ company, station, branch, ort, url: 'u', valid: true }));
    const got = await page.evaluate(([r, s, id]) => {
      const internals = window.__appInternals;
      return internals.batchImageNames(r, s, internals.preset(id));
    }, [batchRows, scheme, templateId]);
    assert.deepEqual(got, want, what);
  }
});

test('archive limits without ZIP64', async () => {
  const cases = [[65535, 0, null], [65536, 0, 'Das ZIP-Archiv hätte mehr als 65.535 Einträge. Bitte die Tabelle aufteilen.'],
    [0, 0xffffffff, null], [0, 2 ** 32, 'Das ZIP-Archiv würde größer als 4 GB. Bitte die Tabelle aufteilen.']];
  for (const [entries, bytes, want] of cases) {
    const got = await page.evaluate(([e, b]) => {
      try { window.__appInternals.checkArchiveLimits(e, b); return null; } catch (err) { return err.message; }
    }, [entries, bytes]);
    assert.equal(got, want, `${entries} entries, ${bytes} bytes`);
  }
});

test('archive plan: entry paths per format, the entry limit and the byte count', async () => {
  const plan = (names, format) => page.evaluate(([n, f]) => {
    try {
      const got = window.__appInternals.planArchive(n, f);
      return { folders: got.folders, images: got.images.length > 3 ? got.images.length : got.images };
    } catch (err) {
      return err.message;
    }
  }, [names, format]);
  const many = (n) => Array.from({ length: n }, (_, i) => `QR ${i + 1}`);
  const TOO_MANY = 'Das ZIP-Archiv hätte mehr als 65.535 Einträge. Bitte die Tabelle aufteilen.';
  // [what, names, format, expected plan or error text]
  const cases = [
    ['both formats in two folders', ['A', 'Ä (2)'], 'both', { folders: ['PNG/', 'SVG/'],
      images: [{ png: 'PNG/A.png', svg: 'SVG/A.svg' }, { png: 'PNG/Ä (2).png', svg: 'SVG/Ä (2).svg' }] }],
    ['PNG alone at the top', ['A'], 'png', { folders: [], images: [{ png: 'A.png', svg: null }] }],
    ['SVG alone at the top', ['A'], 'svg', { folders: [], images: [{ png: null, svg: 'A.svg' }] }],
    ['65,535 entries with the two folders', many(32766), 'both', { folders: ['PNG/', 'SVG/'], images: 32766 }],
    ['one entry more', many(32767), 'both', TOO_MANY],
    ['65,535 PNG entries', many(65535), 'png', { folders: [], images: 65535 }],
    ['65,536 SVG entries', many(65536), 'svg', TOO_MANY],
  ];
  for (const [what, names, format, want] of cases) assert.deepEqual(await plan(names, format), want, what);

  const bytes = (...args) => page.evaluate((a) => {
    try { return window.__appInternals.archiveBytesWith(...a); } catch (err) { return err.message; }
  }, args);
  // The end record (22 bytes) plus per entry its data, 128 header bytes and its UTF-8 name three times.
  assert.equal(await bytes(22, 'PNG/A.png', 100), 22 + 100 + 128 + 3 * 9);
  assert.equal(await bytes(22, 'Ä.svg', 0), 22 + 128 + 3 * 6);
  assert.equal(await bytes(0xffffffff - 131, 'a', 0), 0xffffffff);
  assert.equal(await bytes(0xffffffff - 130, 'a', 0), 'Das ZIP-Archiv würde größer als 4 GB. Bitte die Tabelle aufteilen.');
});
