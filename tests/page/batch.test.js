'use strict';
// The batch screen end to end: reading a table, the preview, runs into a ZIP archive
// (checked with Python's zipfile and by decoding every PNG with jsQR), saving, and failures.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { startEnv } = require('../support/browser');
const { startedPage, withApp } = require('../support/page');
const { cp1252 } = require('../fixtures/spreadsheet/encodings');

const ROOT = path.resolve(__dirname, '..', '..');
const SAMPLE_CSV = fs.readFileSync(path.join(ROOT, 'app', 'Vorlage-Serienerstellung.csv'));
const SAMPLE_XLSX = fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', 'batch', 'Vorlage-Serienerstellung.xlsx'));
const fixture = (name) => fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', 'spreadsheet', name));

const NO_LINK = 'Kein Ziel-Link erkannt. Bitte eine Spalte „Ziel-Link“, „URL“, „Link“ oder „Ziel“ verwenden.';

// Reads the archive's local headers and central directory independently of the page.
const ZIP_INSPECTOR = String.raw`
import json, struct, sys, zipfile, zlib
raw = open(sys.argv[1], 'rb').read()
def fields(extra):
    out, i = {}, 0
    while i + 4 <= len(extra):
        fid, size = struct.unpack('<HH', extra[i:i + 4])
        out[fid] = extra[i + 4:i + 4 + size]
        i += 4 + size
    return out
def unicode_path(field, name_bytes):
    if field is None:
        return None
    return {'version': field[0], 'crcOk': struct.unpack('<I', field[1:5])[0] == zlib.crc32(name_bytes),
            'name': field[5:].decode('utf-8')}
entries = []
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    for info in z.infolist():
        off = info.header_offset
        sig, _, flags, method, _, _, crc, csize, usize, nlen, elen = struct.unpack('<IHHHHHIIIHH', raw[off:off + 30])
        name_bytes = raw[off + 30:off + 30 + nlen]
        local = fields(raw[off + 30 + nlen:off + 30 + nlen + elen])
        data = z.read(info) if not info.is_dir() else b''
        png = list(struct.unpack('>II', data[16:24])) if data[:8] == b'\x89PNG\r\n\x1a\n' else None
        entries.append({
            'name': info.filename, 'localSignature': sig == 0x04034b50, 'method': method, 'centralMethod': info.compress_type,
            'flags': flags, 'centralFlags': info.flag_bits, 'localName': name_bytes.decode('utf-8'),
            'localSizesMatch': [crc, csize, usize] == [info.CRC, info.compress_size, info.file_size],
            'localUnicodePath': unicode_path(local.get(0x7075), name_bytes),
            'centralUnicodePath': unicode_path(fields(info.extra).get(0x7075), name_bytes),
            'png': png,
        })
    print(json.dumps({'bad': bad, 'comment': z.comment.decode('latin-1'), 'entries': entries}))
`;

function inspectZip(file) {
  return JSON.parse(execFileSync('python3', ['-c', ZIP_INSPECTOR, file], { encoding: 'utf8' }));
}

// Every structural promise of the archive, for every entry.
function assertArchiveForm(zip) {
  assert.equal(zip.bad, null, 'CRC check');
  assert.equal(zip.comment, '');
  for (const e of zip.entries) {
    const nonAscii = /[\u0080-\uffff]/.test(e.name);
    assert.ok(e.localSignature, e.name);
    assert.equal(e.method, 0, `${e.name}: stored`);
    assert.equal(e.centralMethod, 0, `${e.name}: stored`);
    assert.equal(e.flags & 0x8, 0, `${e.name}: no data descriptor`);
    assert.ok(e.localSizesMatch, `${e.name}: sizes and CRC in the local header`);
    assert.equal(e.localName, e.name);
    assert.equal(Boolean(e.flags & 0x800), nonAscii, `${e.name}: language-encoding flag`);
    assert.equal(Boolean(e.centralFlags & 0x800), nonAscii, `${e.name}: language-encoding flag (central)`);
    const expected = nonAscii ? { version: 1, crcOk: true, name: e.name } : null;
    assert.deepEqual(e.localUnicodePath, expected, `${e.name}: Unicode path field`);
    assert.deepEqual(e.centralUnicodePath, expected, `${e.name}: Unicode path field (central)`);
    if (e.name.endsWith('.png')) assert.deepEqual(e.png, [900, 900], `${e.name}: 900 x 900`);
  }
}

// Decodes every PNG of the archive with jsQR in the page; SVG entries come back as text.
// The bytes travel as base64, far quicker than an array of numbers for archives of some MiB.
function readArchive(page, bytes) {
  return page.evaluate(async (data) => {
    const zip = await JSZip.loadAsync(data, { base64: true });
    const out = {};
    for (const name of Object.keys(zip.files)) {
      const entry = zip.files[name];
      if (entry.dir) continue;
      if (name.endsWith('.svg')) {
        out[name] = await entry.async('string');
        continue;
      }
      const bitmap = await createImageBitmap(new Blob([await entry.async('uint8array')], { type: 'image/png' }));
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(bitmap, 0, 0);
      const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
      const code = jsQR(pixels.data, pixels.width, pixels.height, { inversionAttempts: 'attemptBoth' });
      out[name] = code ? code.data : null;
    }
    return out;
  }, bytes.toString('base64'));
}

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

const message = (page) => page.$eval('#batchMessage', (el) => el.textContent);

async function loadTable(page, name, content) {
  await page.$eval('#batchMessage', (el) => { el.textContent = ''; });
  await page.setInputFiles('#batchFile', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(content) });
  await page.waitForFunction(() => document.querySelector('#batchMessage').textContent !== '');
  return message(page);
}

async function dropFile(page, name, content) {
  await page.$eval('#batchMessage', (el) => { el.textContent = ''; });
  const drag = await page.evaluate(({ fileName, data }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], fileName));
    const zone = document.querySelector('#dropzone');
    const fire = (type) => {
      const e = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
      zone.dispatchEvent(e);
      return { prevented: e.defaultPrevented, drag: zone.classList.contains('drag') };
    };
    return { enter: fire('dragenter'), over: fire('dragover'), drop: fire('drop') };
  }, { fileName: name, data: Array.from(content) });
  await page.waitForFunction(() => document.querySelector('#batchMessage').textContent !== '');
  return drag;
}

async function setControls(page, values) {
  await page.evaluate((entries) => {
    for (const [selector, value] of entries) {
      const el = document.querySelector(selector);
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }, Object.entries(values));
}

// Starts a run and waits for its closing message.
async function run(page) {
  await page.click('#runBatch');
  await page.waitForFunction(() => !document.querySelector('#runBatch').disabled
    && !/^(Erzeuge|\d+ von)/.test(document.querySelector('#batchMessage').textContent));
  return message(page);
}

async function save(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadBatchZip')]);
  const file = await download.path();
  return { name: download.suggestedFilename(), file, bytes: fs.readFileSync(file) };
}

function preview(page) {
  return page.evaluate(() => ({
    chips: Array.from(document.querySelectorAll('#batchSummary .summary-chip'), (el) => el.textContent),
    head: Array.from(document.querySelectorAll('#batchTableWrap th'), (el) => el.textContent),
    rows: Array.from(document.querySelectorAll('#batchTableWrap tbody tr'),
      (tr) => Array.from(tr.cells, (td) => td.textContent)),
    titles: Array.from(document.querySelectorAll('#batchTableWrap tbody tr'), (tr) => tr.cells[4].title),
    more: (document.querySelector('#batchTableWrap .table-more') || {}).textContent || null,
    hidden: ['#batchSummary', '#batchTableWrap', '#batchActions', '#batchProgress']
      .filter((s) => document.querySelector(s).classList.contains('hidden')),
    run: document.querySelector('#runBatch').disabled,
    download: document.querySelector('#downloadBatchZip').disabled,
  }));
}

// The started page with the batch tab open.
async function batchPage() {
  const page = await startedPage(env);
  await page.click('.tab[data-tab="batch"]');
  return page;
}

const bodyChildren = (page) => page.evaluate(() => document.body.children.length);

test('the sample table with the default settings', async () => {
  const page = await batchPage();
  assert.deepEqual(await preview(page), {
    chips: [], head: [], rows: [], titles: [], more: null,
    hidden: ['#batchSummary', '#batchTableWrap', '#batchActions', '#batchProgress'], run: false, download: true,
  });
  assert.equal(await loadTable(page, 'Vorlage-Serienerstellung.csv', SAMPLE_CSV),
    'Vorlage-Serienerstellung.csv lokal eingelesen · 2 Ziel-Link(s) bereit.');
  assert.deepEqual(await preview(page), {
    chips: ['2 Datensätze', '2 vollständig', '0 mit Fehler'],
    head: ['Firma/Projekt', 'Kennung', 'Standort/Bereich', 'Ort', 'Ziel-Link', 'Status'],
    rows: [['Muster GmbH', '4711', 'Zentrale', 'Hamburg', 'https://example.com/angebot', '✓'],
      ['Muster GmbH', '4712', 'Service', 'Berlin', 'https://example.com/kontakt', '✓']],
    titles: ['https://example.com/angebot', 'https://example.com/kontakt'],
    more: null, hidden: ['#batchProgress'], run: false, download: true,
  });

  const children = await bodyChildren(page);
  assert.equal(await run(page), '✓ 2 QR-Codes als PNG + SVG erstellt. ZIP ist bereit.');
  assert.equal(await bodyChildren(page), children, 'the hidden rendering element is gone');
  assert.equal(await page.$eval('#batchProgress > div', (el) => el.style.width), '100%');
  assert.equal((await preview(page)).download, false);

  const saved = await save(page);
  assert.equal(saved.name, 'QR-Codes_Velkora-QR.zip');
  const zip = inspectZip(saved.file);
  assertArchiveForm(zip);
  assert.deepEqual(zip.entries.map((e) => e.name), ['PNG/', 'PNG/Muster GmbH Zentrale Hamburg.png', 'SVG/',
    'SVG/Muster GmbH Zentrale Hamburg.svg', 'PNG/Muster GmbH Service Berlin.png', 'SVG/Muster GmbH Service Berlin.svg']);
  const images = await readArchive(page, saved.bytes);
  assert.equal(images['PNG/Muster GmbH Zentrale Hamburg.png'], 'https://example.com/angebot');
  assert.equal(images['PNG/Muster GmbH Service Berlin.png'], 'https://example.com/kontakt');
  for (const name of ['SVG/Muster GmbH Zentrale Hamburg.svg', 'SVG/Muster GmbH Service Berlin.svg']) {
    assert.match(images[name], /^<svg [^>]*width="900" height="900"/);
  }

  // The name follows the template chosen at the moment of saving.
  await page.selectOption('#batchPreset', 'clean');
  const again = await save(page);
  assert.equal(again.name, 'QR-Codes_QR.zip');
  assert.deepEqual(again.bytes, saved.bytes, 'the same archive is offered again');
  assert.deepEqual(page.errors, []);
  assert.deepEqual(await page.cspViolations(), []);
});

test('tracking parameters per row reach the codes', async () => {
  const page = await batchPage();
  await loadTable(page, 'tracking.csv', 'Firma,Standort,Ort,URL\r\nMuster GmbH,Zentrale,Hamburg,https://example.com/angebot\r\n'
    + ',,,example.org\r\n');
  await setControls(page, { '#batchExportFormat': 'png' });
  // [mode and fields, code of row 1, code of row 2]
  const cases = [
    [{ '#batchTrackingMode': 'utm' }, 'https://example.com/angebot?utm_medium=qr&utm_content=Muster_GmbH_Zentrale_Hamburg',
      'https://example.org/?utm_medium=qr&utm_content=__'],
    [{ '#batchTrackingMode': 'mtm' }, 'https://example.com/angebot?mtm_medium=qr&mtm_content=Muster_GmbH_Zentrale_Hamburg',
      'https://example.org/?mtm_medium=qr&mtm_content=__'],
    [{ '#batchTrackingMode': 'utm', '#batchTrackingSource': ' offline ', '#batchTrackingCampaign': 'Sommer 2025',
      '#batchTrackingContent': '{ORT}-{kennung}' },
    'https://example.com/angebot?utm_source=offline&utm_medium=qr&utm_campaign=Sommer+2025&utm_content=Hamburg-',
    'https://example.org/?utm_source=offline&utm_medium=qr&utm_campaign=Sommer+2025&utm_content=-'],
    [{ '#batchTrackingMode': 'none' }, 'https://example.com/angebot', 'https://example.org'],
  ];
  for (const [controls, first, second] of cases) {
    await setControls(page, controls);
    assert.equal(await run(page), '✓ 2 QR-Codes als PNG erstellt. ZIP ist bereit.');
    const saved = await save(page);
    const zip = inspectZip(saved.file);
    assertArchiveForm(zip);
    assert.deepEqual(zip.entries.map((e) => e.name), ['Muster GmbH Zentrale Hamburg.png', 'Velkora-QR 2.png']);
    assert.deepEqual(await readArchive(page, saved.bytes),
      { 'Muster GmbH Zentrale Hamburg.png': first, 'Velkora-QR 2.png': second }, JSON.stringify(controls));
  }
});

test('duplicate names, rows without a link and names beyond ASCII', async () => {
  const page = await batchPage();
  await page.selectOption('#batchPreset', 'clean');
  const table = 'Firma,Ort,URL,Notiz\r\n'
    + 'Müller & Söhne,Köln,https://example.com/ü,\r\n'
    + 'Müller & Söhne,Köln,https://example.com/2,\r\n'
    + ',,,ohne Link\r\n'
    + ',,https://example.com/3,\r\n'
    + 'Muster,Kiel (2),https://example.com/4,\r\n'
    + 'Muster,Kiel,https://example.com/5,\r\n'
    + 'Muster,Kiel,https://example.com/6,\r\n';
  assert.equal(await loadTable(page, 'namen.csv', table), 'namen.csv lokal eingelesen · 6 Ziel-Link(s) bereit.');
  const shown = await preview(page);
  assert.deepEqual(shown.chips, ['7 Datensätze', '6 vollständig', '1 mit Fehler']);
  assert.deepEqual(shown.rows[2], ['–', '–', '–', '–', '–', '⚠ Ziel-Link fehlt']);
  assert.equal(await run(page), '✓ 6 QR-Codes als PNG + SVG erstellt. ZIP ist bereit.');
  const saved = await save(page);
  const zip = inspectZip(saved.file);
  assertArchiveForm(zip);
  const names = ['Müller & Söhne Köln', 'Müller & Söhne Köln (2)', 'QR 3', 'Muster Kiel (2)', 'Muster Kiel', 'Muster Kiel (3)'];
  assert.deepEqual(zip.entries.map((e) => e.name), ['PNG/', `PNG/${names[0]}.png`, 'SVG/', `SVG/${names[0]}.svg`,
    ...names.slice(1).flatMap((n) => [`PNG/${n}.png`, `SVG/${n}.svg`])]);
  const images = await readArchive(page, saved.bytes);
  const links = ['https://example.com/%C3%BC', 'https://example.com/2', 'https://example.com/3', 'https://example.com/4',
    'https://example.com/5', 'https://example.com/6'];
  assert.deepEqual(names.map((n) => images[`PNG/${n}.png`]), links);
});

test('a table saved as Windows-1252 keeps its umlauts in the names and the codes, and the message names it', async () => {
  const page = await batchPage();
  await setControls(page, { '#batchExportFormat': 'png' });
  const table = 'Firma;Standort;Ort;Ziel-Link\r\n'
    + 'Bäckerei Müller;Süd;Köln;https://example.com/bäckerei-müller\r\n'
    + 'Straßencafé;;Görlitz;https://example.com/café?preis=5€\r\n';
  assert.equal(await loadTable(page, 'Bäckereien.csv', cp1252(table)),
    'Bäckereien.csv lokal eingelesen · 2 Ziel-Link(s) bereit. Zeichenkodierung: Windows-1252.');
  assert.deepEqual((await preview(page)).rows.map((r) => r.slice(0, 4)),
    [['Bäckerei Müller', '–', 'Süd', 'Köln'], ['Straßencafé', '–', '–', 'Görlitz']]);
  assert.equal(await run(page), '✓ 2 QR-Codes als PNG erstellt. ZIP ist bereit.');
  const saved = await save(page);
  const zip = inspectZip(saved.file);
  assertArchiveForm(zip);
  // The addresses carry the umlauts as the URL Standard writes them: their UTF-8 bytes, escaped.
  assert.deepEqual(await readArchive(page, saved.bytes), {
    'Bäckerei Müller Süd Köln.png': 'https://example.com/b%C3%A4ckerei-m%C3%BCller',
    'Straßencafé Görlitz.png': 'https://example.com/caf%C3%A9?preis=5%E2%82%AC',
  });

  // [file bytes, message]: the same table with a UTF-16 mark, and without links; UTF-8 names none.
  const cases = [
    [Buffer.from('\uFEFF' + table, 'utf16le'), 'x.csv lokal eingelesen · 2 Ziel-Link(s) bereit. Zeichenkodierung: UTF-16 LE.'],
    [Buffer.from('\uFEFF' + table, 'utf16le').swap16(), 'x.csv lokal eingelesen · 2 Ziel-Link(s) bereit. Zeichenkodierung: UTF-16 BE.'],
    [Buffer.from(table), 'x.csv lokal eingelesen · 2 Ziel-Link(s) bereit.'],
    [cp1252('Firma;Notiz\r\nMüller;ohne Link\r\n'), NO_LINK + ' Zeichenkodierung: Windows-1252.'],
    [Buffer.from('Firma;Notiz\r\nMüller;ohne Link\r\n'), NO_LINK],
  ];
  for (const [bytes, want] of cases) assert.equal(await loadTable(page, 'x.csv', bytes), want);
  assert.deepEqual(page.errors, []);
});

test('the preview shows twelve rows, escaped, and counts the rest', async () => {
  const page = await batchPage();
  const lines = ['Firma,Kennung,URL'];
  for (let i = 1; i <= 13; i++) lines.push(`${i === 1 ? '<b>fett</b>' : 'F' + i},${i},https://example.com/${i}`);
  await loadTable(page, 'dreizehn.csv', lines.join('\n'));
  const shown = await preview(page);
  assert.equal(shown.rows.length, 12);
  assert.deepEqual(shown.rows[0], ['<b>fett</b>', '1', '–', '–', 'https://example.com/1', '✓']);
  assert.equal(shown.more, '… plus 1 weitere');
  assert.equal(await page.$$eval('#batchTableWrap b', (els) => els.length), 0);
  assert.deepEqual(shown.chips, ['13 Datensätze', '13 vollständig', '0 mit Fehler']);
});

test('the batch template\'s stored design, or the screen\'s when it is the active one', async () => {
  const page = await batchPage();
  await loadTable(page, 'Vorlage-Serienerstellung.csv', SAMPLE_CSV);
  await setControls(page, { '#batchExportFormat': 'svg', '#fgHex': '#123456', '#dotStyle': 'square' });
  const fills = async () => {
    await run(page);
    const svg = Object.values(await readArchive(page, (await save(page)).bytes))[0];
    return { dark: svg.includes('fill="#123456"'), stored: svg.includes('fill="#111827"'), squares: svg.includes('<rect x=') };
  };
  await page.selectOption('#batchPreset', 'clean');
  assert.deepEqual(await fills(), { dark: false, stored: true, squares: false });
  await page.selectOption('#batchPreset', 'velkora');
  assert.deepEqual(await fills(), { dark: true, stored: false, squares: true });
});

test('the sample workbook through the drop zone', async () => {
  const page = await batchPage();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#dropzone')]);
  assert.equal(await chooser.element().getAttribute('accept'), '.xlsx,.csv');
  assert.deepEqual(await page.$eval('.inline-download', (a) => [a.getAttribute('href'), a.getAttribute('download')]),
    ['Vorlage-Serienerstellung.csv', '']);
  const drag = await dropFile(page, 'Vorlage-Serienerstellung.xlsx', SAMPLE_XLSX);
  assert.deepEqual(drag, { enter: { prevented: true, drag: true }, over: { prevented: true, drag: true },
    drop: { prevented: true, drag: false } });
  assert.equal(await message(page), 'Vorlage-Serienerstellung.xlsx lokal eingelesen · 2 Ziel-Link(s) bereit.');
  assert.deepEqual((await preview(page)).rows, [
    ['Muster GmbH', '4711', 'Zentrale', 'Hamburg', 'https://example.com/angebot', '✓'],
    ['Muster GmbH', '4712', 'Service', 'Berlin', 'https://example.com/kontakt', '✓']]);
});

test('failures end in the message and keep what they should', async () => {
  const page = await batchPage();
  const children = await bodyChildren(page);
  const long = 'https://example.com/' + 'a'.repeat(1230);
  await loadTable(page, 'lang.csv', `URL\r\nhttps://example.com/ok\r\n${long}\r\n`);
  await setControls(page, { '#batchExportFormat': 'svg' });
  assert.equal(await run(page), '✓ 2 QR-Codes als SVG erstellt. ZIP ist bereit.');
  const first = await save(page);

  // The tracking parameters push the second link past the largest code: the earlier archive stays.
  await setControls(page, { '#batchTrackingMode': 'utm', '#batchTrackingCampaign': 'x'.repeat(80) });
  assert.match(await run(page), /^Fehler: code length overflow\. \(\d+>10208\)$/);
  assert.equal(await bodyChildren(page), children, 'the hidden rendering element is gone after an error');
  assert.deepEqual((await preview(page)).download, false);
  assert.deepEqual((await save(page)).bytes, first.bytes, 'the earlier archive is still offered');

  // Without the ZIP library nothing starts.
  await page.evaluate(() => { window.__zip = window.JSZip; window.JSZip = undefined; });
  assert.equal(await run(page), 'Fehler: ZIP-Komponente konnte nicht geladen werden.');
  await page.evaluate(() => { window.JSZip = window.__zip; });

  // Rows without any link: shown, but nothing to run.
  assert.equal(await loadTable(page, 'ohne.csv', 'Firma,Notiz\r\nA,x\r\n'), NO_LINK);
  assert.deepEqual((await preview(page)).hidden, ['#batchProgress']);
  assert.equal(await run(page), 'Keine gültigen Ziel-Links vorhanden.');

  // More entries than a ZIP without ZIP64 can hold: refused before anything is rendered.
  const many = ['URL', ...Array.from({ length: 32767 }, (_, i) => `https://example.com/${i}`)].join('\n');
  await loadTable(page, 'viele.csv', many);
  await setControls(page, { '#batchExportFormat': 'both' });
  assert.equal(await run(page), 'Fehler: Das ZIP-Archiv hätte mehr als 65.535 Einträge. Bitte die Tabelle aufteilen.');
  assert.equal(await bodyChildren(page), children);

  const brokenText = await page.evaluate(async (data) => {
    try { await JSZip.loadAsync(new Uint8Array(data)); return null; } catch (e) { return e.message; }
  }, Array.from(fixture('broken.xlsx')));
  // [file name, content, message]; each read drops the preview and any archive.
  const cases = [
    ['liste.txt', Buffer.from('URL\nhttps://example.com\n'), 'Fehler: Bitte eine .xlsx- oder .csv-Datei verwenden.'],
    ['kaputt.xlsx', fixture('broken.xlsx'), 'Fehler: ' + brokenText],
    ['leer.xlsx', fixture('no-sheet.xlsx'), 'Fehler: Keine Tabelle in der XLSX-Datei gefunden.'],
    ['kopf.csv', Buffer.from('Firma,URL\r\n , \r\n'), 'Fehler: Die Datei enthält keine Datensätze.'],
  ];
  for (const [name, content, want] of cases) {
    await loadTable(page, 'Vorlage-Serienerstellung.csv', SAMPLE_CSV);
    await run(page);
    await dropFile(page, name, content);
    assert.equal(await message(page), want, name);
    const shown = await preview(page);
    assert.deepEqual(shown.hidden, ['#batchSummary', '#batchTableWrap', '#batchActions', '#batchProgress'], name);
    assert.equal(shown.download, true, name);
  }
  assert.deepEqual(page.errors, []);
});

test('the progress bar shows the table now read: hidden after another or a failed read, kept while a run goes on', async () => {
  await withApp(env, {}, async (page) => {
    await page.click('.tab[data-tab="batch"]');
    const bar = () => page.evaluate(() => {
      const box = document.querySelector('#batchProgress');
      return box.classList.contains('hidden') ? 'hidden' : box.firstElementChild.style.width;
    });
    const second = 'Firma,URL\r\nZweite GmbH,https://example.com/b\r\n';
    // [what happens, step, the bar afterwards]
    const steps = [
      ['the first table', () => loadTable(page, 'Vorlage-Serienerstellung.csv', SAMPLE_CSV), 'hidden'],
      ['its run', () => run(page), '100%'],
      ['a second table', () => loadTable(page, 'zweite.csv', second), 'hidden'],
      ['the second run', () => run(page), '100%'],
      ['a table that cannot be read', () => loadTable(page, 'kaputt.xlsx', fixture('broken.xlsx')), 'hidden'],
      ['a run of the sample again', async () => { await loadTable(page, 'Vorlage-Serienerstellung.csv', SAMPLE_CSV); return run(page); }, '100%'],
      ['a table without records', () => loadTable(page, 'kopf.csv', 'Firma,URL\r\n'), 'hidden'],
    ];
    for (const [what, step, want] of steps) {
      await step();
      assert.equal(await bar(), want, what);
    }

    // A table read while a run goes on leaves that run its bar, which it takes to the end.
    const rows = ['URL', ...Array.from({ length: 100 }, (_, i) => `https://example.com/${i}`)].join('\n');
    await loadTable(page, 'lang.csv', rows);
    await page.click('#runBatch');
    await page.waitForFunction(() => /^\d+ von 100/.test(document.querySelector('#batchMessage').textContent));
    await page.setInputFiles('#batchFile', { name: 'zweite.csv', mimeType: 'text/csv', buffer: Buffer.from(second) });
    await page.waitForFunction(() => /Zweite GmbH/.test(document.querySelector('#batchTableWrap').textContent));
    assert.equal(await page.$eval('#runBatch', (b) => b.disabled), true, 'the run is still under way');
    assert.notEqual(await bar(), 'hidden');
    await page.waitForFunction(() => !document.querySelector('#runBatch').disabled);
    assert.equal(await bar(), '100%');
    assert.deepEqual(page.errors, []);
  });
});

test('saving through the bridge hands over the archive and shows nothing', async () => {
  const page = await batchPage();
  await loadTable(page, 'Vorlage-Serienerstellung.csv', SAMPLE_CSV);
  await setControls(page, { '#batchExportFormat': 'svg' });
  await run(page);
  await page.evaluate(() => {
    window.__saves = [];
    window.TarnideBridge.saveBlob = async (blob, name, extension) => {
      window.__saves.push({ type: blob.type, size: blob.size, name, extension });
      if (window.__saves.length === 2) throw new Error('disk full');
      return window.__saves.length !== 3;
    };
  });
  const before = await message(page);
  for (let i = 0; i < 3; i++) {
    await page.click('#downloadBatchZip');
    await page.waitForFunction((n) => window.__saves.length === n, i + 1);
  }
  const saves = await page.evaluate(() => window.__saves);
  assert.equal(saves.length, 3);
  for (const s of saves) {
    assert.deepEqual([s.type, s.name, s.extension], ['application/zip', 'QR-Codes_Velkora-QR.zip', 'zip']);
    assert.ok(s.size > 0);
  }
  assert.equal(await message(page), before);
  assert.equal((await preview(page)).download, false);
  assert.deepEqual(page.errors, []);
});

// Counts the ZIP library's archives and, per animation frame, the progress bar's changes.
function watchRun() {
  window.__zips = [];
  window.__frame = 0;
  const tick = () => { window.__frame++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__barFrames = [];
  document.addEventListener('DOMContentLoaded', () => {
    const Zip = window.JSZip;
    window.JSZip = function () {
      const zip = new Zip();
      window.__zips.push(zip);
      return zip;
    };
    Object.assign(window.JSZip, Zip);
    new MutationObserver((records) => {
      for (let n = 0; n < records.length; n++) window.__barFrames.push(window.__frame);
    }).observe(document.querySelector('#batchProgress > div'), { attributes: true, attributeFilter: ['style'] });
  });
}

test('many rows: each image is its own row\'s, the archive is the library\'s own, the bar moves at most once a frame', async () => {
  const page = await startedPage(env, { init: [watchRun] });
  await page.click('.tab[data-tab="batch"]');
  // Links long enough for an archive of more than 8 MiB, which is joined from several parts.
  const links = Array.from({ length: 12 }, (_, i) => `https://example.com/reihe/${i + 1}?ref=${'x'.repeat(70 + i * 7)}`);
  const csv = ['Firma,Standort,Ort,Ziel-Link', ...links.map((l, i) => `Muster GmbH,Filiale ${i + 1},Köln,${l}`)].join('\r\n');
  await loadTable(page, 'reihe.csv', csv);
  assert.equal(await run(page), '✓ 12 QR-Codes als PNG + SVG erstellt. ZIP ist bereit.');
  const saved = await save(page);

  const same = await page.evaluate(async (data) => {
    const own = await window.__zips[window.__zips.length - 1].generateAsync({ type: 'uint8array' });
    const got = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    return own.length === got.length && own.every((b, i) => b === got[i]);
  }, saved.bytes.toString('base64'));
  assert.equal(same, true, 'archive bytes as generateAsync writes them');

  const images = await readArchive(page, saved.bytes);
  const svgCodes = await page.evaluate(async (entries) => {
    const out = {};
    for (const [name, svg] of entries) {
      const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
      const img = new Image();
      img.src = url;
      await img.decode();
      URL.revokeObjectURL(url);
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 900;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(img, 0, 0);
      const code = jsQR(ctx.getImageData(0, 0, 900, 900).data, 900, 900);
      out[name] = code ? code.data : null;
    }
    return out;
  }, Object.entries(images).filter(([name]) => name.endsWith('.svg')));
  const expected = {};
  links.forEach((link, i) => {
    expected[`PNG/Muster GmbH Filiale ${i + 1} Köln.png`] = link;
    expected[`SVG/Muster GmbH Filiale ${i + 1} Köln.svg`] = link;
  });
  assert.deepEqual({ ...images, ...svgCodes }, expected);

  // Between the first (0 %) and the last change, no frame sees two.
  const frames = (await page.evaluate(() => window.__barFrames)).slice(1, -1);
  assert.deepEqual(frames.filter((f, i) => frames.indexOf(f) !== i), []);
  assert.deepEqual(page.errors, []);
});

test('choosing the same table again after editing it reads it again', async () => {
  await withApp(env, {}, async (page) => {
    const table = (town) => ({ name: 'Standorte.csv', mimeType: 'text/csv',
      buffer: Buffer.from(`Firma;Ort;URL\r\nMuster GmbH;${town};https://example.com/a\r\n`) });
    await page.setInputFiles('#batchFile', table('Hamburg'));
    await page.waitForFunction(() => /eingelesen/.test(document.querySelector('#batchMessage').textContent));
    // A chooser that still held the file would fire no change event for the same file.
    assert.equal(await page.evaluate(() => document.querySelector('#batchFile').files.length), 0);
    await page.setInputFiles('#batchFile', table('Kiel'));
    await page.waitForFunction(() => /Kiel/.test(document.querySelector('#batchTableWrap').textContent));
    assert.equal(await page.evaluate(() => document.querySelector('#batchFile').files.length), 0);
  });
});
