'use strict';
// The table reader on a page of its own: CSV splitting and XLSX workbooks written by a
// spreadsheet program (and a few packed by hand, see tools/make-xlsx-fixtures.py).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { startEnv } = require('../support/browser');
const { ENCODING_CASES } = require('../fixtures/spreadsheet/encodings');

const ROOT = path.resolve(__dirname, '..', '..');
const SHEETS = path.join(ROOT, 'tests', 'fixtures', 'spreadsheet');
const WRONG_KIND = 'Bitte eine .xlsx- oder .csv-Datei verwenden.';

const TEST_PAGE = '<!DOCTYPE html><html><head><meta charset="utf-8">'
  + '<script src="lib/jszip.min.js"></script><script src="scripts/spreadsheet.js"></script></head><body></body></html>';

let env;
let page;
before(async () => {
  env = await startEnv({ extra: { '/sheet-test.html': ['text/html; charset=utf-8', TEST_PAGE] } });
  page = await env.newPage({ path: 'sheet-test.html' });
});
after(() => env.close());

// Reads bytes under a file name in the page; records come back as [key, value] lists to keep key order.
async function read(name, bytes) {
  return page.evaluate(async ({ name, data }) => {
    try {
      const rows = await QRSpreadsheet.read(new File([new Uint8Array(data)], name));
      return { rows: rows.map((r) => Object.entries(r)) };
    } catch (e) {
      return { error: e.message };
    }
  }, { name, data: Array.from(bytes) });
}

const utf8 = (text) => Buffer.from(text, 'utf8');
const fixture = (name) => fs.readFileSync(path.join(SHEETS, name));

test('the sample table gives two records with the five header keys', async () => {
  const bytes = fs.readFileSync(path.join(ROOT, 'app', 'Vorlage-Serienerstellung.csv'));
  const { rows } = await read('Vorlage-Serienerstellung.csv', bytes);
  assert.deepEqual(rows, [
    [['Firma', 'Muster GmbH'], ['Kennung', '4711'], ['Standort/Bereich', 'Zentrale'], ['Ort', 'Hamburg'],
      ['Ziel-Link', 'https://example.com/angebot']],
    [['Firma', 'Muster GmbH'], ['Kennung', '4712'], ['Standort/Bereich', 'Service'], ['Ort', 'Berlin'],
      ['Ziel-Link', 'https://example.com/kontakt']],
  ]);
});

test('the file name alone decides the kind', async () => {
  const cases = [
    ['TABELLE.CSV', { rows: [[['a', '1']]] }],
    ['liste.Csv', { rows: [[['a', '1']]] }],
    ['alt.xls', { error: WRONG_KIND }],
    ['tabelle.ods', { error: WRONG_KIND }],
    ['tabelle.txt', { error: WRONG_KIND }],
    ['ohne-endung', { error: WRONG_KIND }],
    ['tabelle.csv.txt', { error: WRONG_KIND }],
  ];
  for (const [name, expected] of cases) {
    assert.deepEqual(await read(name, utf8('a\n1\n')), expected, name);
  }
});

// [what it shows, CSV text, expected records as [key, value] lists]
const CSV_CASES = [
  ['byte-order mark dropped', '\uFEFFFirma,URL\r\nA,u\r\n', [[['Firma', 'A'], ['URL', 'u']]]],
  ['two byte-order marks both dropped', '\uFEFF\uFEFFFirma,URL\r\nA,u\r\n', [[['Firma', 'A'], ['URL', 'u']]]],
  ['two semicolons beat one comma', 'a;b;c,d\n1;2;3,4\n', [[['a', '1'], ['b', '2'], ['c,d', '3,4']]]],
  ['one of each: comma', 'a;b,c\n1;2,3\n', [[['a;b', '1;2'], ['c', '3']]]],
  ['tabs only', 'a\tb\n1\t2\n', [[['a', '1'], ['b', '2']]]],
  ['no delimiter: one field per line', 'Ziel-Link\nhttps://x.test/a;b\n', [[['Ziel-Link', 'https://x.test/a;b']]]],
  ['empty first line: comma', '\r\nx;y\r\n1;2\r\n', [[['x;y', '1;2']]]],
  ['quoted comma still counts for the delimiter', '"a,b";c\n1;2\n', [[['a,b;c', '1;2']]]],
  ['doubled quotes inside quotes', '"say ""hi""",b\n"x ""y""",2\n', [[['say "hi"', 'x "y"'], ['b', '2']]]],
  ['line break inside quotes keeps its carriage return', 'a,b\r\n"eins\r\nzwei",2\r\n', [[['a', 'eins\r\nzwei'], ['b', '2']]]],
  ['text, quoted stretch and text are one field', 'h,i\na",b"c,2\n', [[['h', 'a,bc'], ['i', '2']]]],
  ['a quote in mid-field opens quoting', 'h,i\nab"c,d"e,2\n', [[['h', 'abc,de'], ['i', '2']]]],
  ['open quote at the end takes the rest', 'a,b\n1,"offen,\nrest', [[['a', '1'], ['b', 'offen,\nrest']]]],
  ['blank and delimiter-only lines skipped', '\n,,\nFirma,URL\n , \n\n;\nA,u\n\n',
    [[['Firma', ';'], ['URL', '']], [['Firma', 'A'], ['URL', 'u']]]],
  ['carriage return elsewhere stays', 'a,b\r\nx\ry,2\r\n', [[['a', 'x\ry'], ['b', '2']]]],
  ['last line without line feed, with and without carriage return', 'a,b\r\n1,2\r\n3,4\r', [[['a', '1'], ['b', '2']], [['a', '3'], ['b', '4']]]],
  ['short rows padded, long rows cut', 'a,b,c\n1\n1,2,3,4\n', [[['a', '1'], ['b', ''], ['c', '']], [['a', '1'], ['b', '2'], ['c', '3']]]],
  ['duplicate header: first place, last value', 'URL,x,URL\nu1,1,u2\n', [[['URL', 'u2'], ['x', '1']]]],
  ['empty header cell is named by its column', 'a,b,,d\n1,2,3,4\n', [[['a', '1'], ['b', '2'], ['Spalte 3', '3'], ['d', '4']]]],
  ['header of spaces gives the empty key; values keep spaces', 'a,  ,c\n 1 , 2 ,3\n', [[['a', ' 1 '], ['', ' 2 '], ['c', '3']]]],
  ['header keys are trimmed', ' Firma \t,\u00a0URL\u3000\nA,u\n', [[['Firma', 'A'], ['URL', 'u']]]],
  ['a header named __proto__ stays a key', '__proto__,b\n1,2\n', [[['__proto__', '1'], ['b', '2']]]],
  ['carriage returns alone make one row: empty list', 'a,b\r1,2\r3,4\r', []],
  ['header row only: empty list', 'Firma,URL\r\n', []],
  ['empty file: empty list', '', []],
];

test('CSV splitting, quoting, line endings and keys', async () => {
  for (const [what, text, expected] of CSV_CASES) {
    assert.deepEqual(await read('t.csv', utf8(text)), { rows: expected }, what);
  }
});

test('CSV in UTF-8, UTF-16 with its mark or Windows-1252 reads to its records and names its encoding', async () => {
  for (const [what, bytes, rows, encoding] of ENCODING_CASES) {
    const got = await page.evaluate(async (data) => {
      const table = await QRSpreadsheet.readTable(new File([new Uint8Array(data)], 'tabelle.csv'));
      return { rows: table.rows.map((r) => Object.entries(r)), encoding: table.encoding };
    }, Array.from(bytes));
    assert.deepEqual(got, { rows, encoding }, what);
    assert.deepEqual(await read('tabelle.csv', bytes), { rows }, `${what}: read gives the same records`);
  }
  const workbook = await page.evaluate(async (data) => (await QRSpreadsheet.readTable(new File([new Uint8Array(data)], 'm.xlsx'))).encoding,
    Array.from(fixture('values.xlsx')));
  assert.equal(workbook, null, 'a workbook names no encoding');
});

test('a workbook named .csv is decoded as text without an error', async () => {
  const result = await read('mappe.csv', fixture('values.xlsx'));
  assert.ok(Array.isArray(result.rows), JSON.stringify(result).slice(0, 200));
});

// [fixture, expected records or error]
const XLSX_CASES = [
  ['values.xlsx', { rows: [
    [['Art', 'Text'], ['Wert', 'Muster GmbH']],
    [['Art', 'Rich'], ['Wert', 'Fettnormal']],
    // The program stores booleans as numbers with a boolean format.
    [['Art', 'Wahr'], ['Wert', '1']],
    [['Art', 'Falsch'], ['Wert', '0']],
    [['Art', 'Zahl'], ['Wert', '4711']],
    [['Art', 'Nullen'], ['Wert', '815']],
    [['Art', 'Bruch'], ['Wert', '3.5']],
    [['Art', 'Datum'], ['Wert', '45352']],
    [['Art', 'Formel'], ['Wert', '5']],
    [['Art', 'Fehler'], ['Wert', '#DIV/0!']],
    [['Art', 'Leerzeichen'], ['Wert', '  innen  ']],
  ] }],
  ['cells.xlsx', { rows: [[['Name', 'MusterX'], ['Index', '99'], ['Wahr', 'TRUE'], ['Falsch', 'FALSE'],
    ['Ohne', 'FALSE'], ['Spalte 6', 'f'], ['Doppel', 'aa'], ['Fern', 'xfd']]] }],
  ['gaps.xlsx', { rows: [[['Firma', 'Muster GmbH'], ['URL', 'https://example.com/a']],
    [['Firma', 'Zweite'], ['URL', 'https://example.com/b']]] }],
  ['no-reference.xlsx', { rows: [[['Zweite', 'y']]] }],
  ['hidden-first.xlsx', { rows: [[['URL', 'https://example.com/versteckt']]] }],
  ['chart-first.xlsx', { rows: [] }],
  ['leading-slash.xlsx', { rows: [[['URL', 'https://example.com/richtig']]] }],
  ['prefixed.xlsx', { rows: [] }],
  ['no-sheet.xlsx', { error: 'Keine Tabelle in der XLSX-Datei gefunden.' }],
];

test('XLSX cell types, gaps, references and sheet choice', async () => {
  for (const [name, expected] of XLSX_CASES) {
    assert.deepEqual(await read(name, fixture(name)), expected, name);
  }
});

test('a workbook without workbook relationships is read from sheet1.xml', async () => {
  const plain = await read('values.xlsx', fixture('values.xlsx'));
  assert.deepEqual(await read('no-rels.xlsx', fixture('no-rels.xlsx')), plain);
});

test('an XLSX that is no archive fails with the ZIP library\'s own message', async () => {
  for (const bytes of [fixture('broken.xlsx'), Buffer.alloc(0)]) {
    const own = await page.evaluate(async (data) => {
      try { await JSZip.loadAsync(new Uint8Array(data)); return null; } catch (e) { return e.message; }
    }, Array.from(bytes));
    assert.ok(own, 'the library must refuse it');
    assert.deepEqual(await read('kaputt.XLSX', bytes), { error: own });
  }
});
