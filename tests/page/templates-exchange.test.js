'use strict';
// Template export and import through the real toolbar and row controls, the
// bridge's save path and the desktop state mirror.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { startEnv } = require('../support/browser');
const {
  openApp, hostRecord, record, stored, storedCustoms, makePng, pngDataUrl, CUSTOM_KEY,
} = require('../support/templates');
const { withApp } = require('../support/page');
const { cp1252 } = require('../fixtures/spreadsheet/encodings');

const FIXTURES = path.join(__dirname, '..', 'fixtures', 'templates');
const ISO_MOMENT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const STORE_ALERT = 'Die Vorlage konnte nicht gespeichert werden. Bitte Vorlagen exportieren und große Logos verkleinern.';

const jsonFile = (content, name = 'vorlagen.json') => ({
  name, mimeType: 'application/json', buffer: Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8'),
});
const fixture = (name) => fs.readFileSync(path.join(FIXTURES, name));

// The files the bridge wrote through the host, decoded as UTF-8.
async function writtenFiles(page, count) {
  await page.waitForFunction((n) => window.__hostCalls.filter((c) => c.fn === 'fs.writeFile').length >= n, count);
  const { saveDialogs: dialogs, written } = await hostRecord(page);
  return written.map((w, i) => ({ options: dialogs[i], path: w.path, bytes: Buffer.from(w.bytes) }));
}

async function importFile(page, dialogs, file) {
  const count = dialogs.alerts().length;
  await page.setInputFiles('#presetImportFile', file);
  return (await dialogs.untilAlerts(count + 1))[count];
}

const logoA = pngDataUrl(makePng(12, 6, (x) => [x * 20, 40, 200, 255]));
const logoB = pngDataUrl(makePng(5, 9, (x, y) => [250, y * 25, 0, 128]));
const three = [
  record({ id: 'custom-eins-1', name: 'Kunde: Nord/Süd', logo: logoA }),
  record({ id: 'custom-zwei-1', name: 'Zwei', logo: logoB, filenameScheme: 'city-station' }),
  record({ id: 'custom-drei-1', name: 'Drei' }),
];

describe('template exchange', () => {
  let env;
  before(async () => { env = await startEnv(); });
  after(() => env.close());

  it('exports one template as a two-space indented UTF-8 document without a final newline', async () => {
    const { page } = await openApp(env, { customs: three });
    await page.click('#presetsTab');
    await page.click('[data-preset-export="custom-eins-1"]');
    const [file] = await writtenFiles(page, 1);
    assert.deepEqual(file.options, {
      title: 'Datei speichern', defaultPath: 'Kunde Nord Süd.json', filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    const text = file.bytes.toString('utf8');
    assert.ok(file.bytes.includes(Buffer.from('Süd', 'utf8')), 'non-ASCII stays as UTF-8, not as an escape');
    const doc = JSON.parse(text);
    assert.deepEqual(Object.keys(doc), ['schema', 'schemaVersion', 'exportedAt', 'presets']);
    assert.match(doc.exportedAt, ISO_MOMENT);
    const expected = { schema: 'velkora-qr-presets', schemaVersion: 1, exportedAt: doc.exportedAt, presets: [three[0]] };
    assert.equal(text, JSON.stringify(expected, null, 2));
    assert.deepEqual(Object.keys(doc.presets[0]), Object.keys(three[0]));
    await page.context().close();
  });

  it('names single exports by the cleaned name and the full export by its fixed name, in list order', async () => {
    const { page, dialogs } = await openApp(env, { customs: [...three, record({ id: 'custom-leer-1', name: '???' })] });
    await page.click('#presetsTab');
    await page.click('[data-preset-export="custom-leer-1"]');
    await page.click('#exportCustomPresetsBtn');
    const [single, all] = await writtenFiles(page, 2);
    assert.equal(single.options.defaultPath, 'QR-Vorlage.json');
    assert.equal(all.options.defaultPath, 'Velkora-QR-Eigene-Vorlagen.json');
    assert.deepEqual(JSON.parse(all.bytes).presets.map((p) => p.id),
      ['custom-eins-1', 'custom-zwei-1', 'custom-drei-1', 'custom-leer-1']);
    assert.deepEqual(dialogs.log, []);
    await page.context().close();
  });

  it('falls back to a browser download without the host, and without the bridge object', async () => {
    const noBridge = () => Object.defineProperty(window, 'TarnideBridge', { get: () => undefined, set: () => {} });
    for (const init of [[], [noBridge]]) {
      const page = await env.newPage({ init: [...init, { fn: (v) => localStorage.setItem(...v), arg: [CUSTOM_KEY, JSON.stringify(three)] }] });
      await page.waitForSelector('#presetSelect option', { state: 'attached' });
      await page.click('#presetsTab');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportCustomPresetsBtn')]);
      assert.equal(download.suggestedFilename(), 'Velkora-QR-Eigene-Vorlagen.json');
      const doc = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
      assert.deepEqual(doc.presets, three);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
  });

  it('says there is nothing to export without custom templates and writes nothing', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    await page.click('#exportCustomPresetsBtn');
    assert.deepEqual(await dialogs.untilAlerts(1), ['Es gibt noch keine eigenen Vorlagen.']);
    const record = await hostRecord(page);
    assert.deepEqual([record.saveDialogs.length, record.written.length], [0, 0]);
    await page.context().close();
  });

  it('round-trips an export with logos: imported elsewhere, then overwritten at home', async () => {
    const home = await openApp(env, { customs: three, visible: ['velkora'] });
    await home.page.click('#presetsTab');
    await home.page.click('#exportCustomPresetsBtn');
    const [file] = await writtenFiles(home.page, 1);

    const elsewhere = await openApp(env);
    await elsewhere.page.click('#presetsTab');
    assert.equal(await importFile(elsewhere.page, elsewhere.dialogs, jsonFile(file.bytes)), '3 Vorlage(n) importiert.');
    assert.deepEqual(await storedCustoms(elsewhere.page), three);
    assert.equal(await elsewhere.page.$eval('#presetImportFile', (i) => i.files.length), 0);
    await elsewhere.page.context().close();

    // Every template exists at home: one question each, all answered yes; hidden ones become visible.
    assert.equal(await importFile(home.page, home.dialogs, jsonFile(file.bytes)), '0 Vorlage(n) importiert, 3 aktualisiert.');
    assert.deepEqual(home.dialogs.confirms().map((c) => c.message), [
      'Vorlage „Kunde: Nord/Süd“ existiert bereits. Überschreiben?',
      'Vorlage „Zwei“ existiert bereits. Überschreiben?',
      'Vorlage „Drei“ existiert bereits. Überschreiben?',
    ]);
    assert.deepEqual(await storedCustoms(home.page), three);
    assert.deepEqual(JSON.parse((await stored(home.page)).visible),
      ['velkora', 'custom-eins-1', 'custom-zwei-1', 'custom-drei-1']);
    await home.page.context().close();
  });

  it('overwrites only where the confirm says yes, in the existing place', async () => {
    const { page, dialogs } = await openApp(env, { customs: three });
    await page.click('#presetsTab');
    const incoming = [record({ id: 'custom-zwei-1', name: 'Zwei neu' }), record({ id: 'custom-drei-1', name: 'Drei neu' })];
    dialogs.answer(false, true);
    assert.equal(await importFile(page, dialogs, jsonFile(JSON.stringify({ presets: incoming }))),
      '0 Vorlage(n) importiert, 1 aktualisiert.');
    assert.deepEqual((await storedCustoms(page)).map((p) => p.name), ['Kunde: Nord/Süd', 'Zwei', 'Drei neu']);
    await page.context().close();
  });

  it('meets a second item with the same id as a collision with the first', async () => {
    for (const [answer, names, text] of [
      [true, ['Doppel B'], '1 Vorlage(n) importiert, 1 aktualisiert.'],
      [false, ['Doppel A'], '1 Vorlage(n) importiert.'],
    ]) {
      const { page, dialogs } = await openApp(env);
      await page.click('#presetsTab');
      dialogs.answer(answer);
      assert.equal(await importFile(page, dialogs, jsonFile(fixture('same-id-twice.json'))), text);
      assert.deepEqual(dialogs.confirms().map((c) => c.message), ['Vorlage „Doppel B“ existiert bereits. Überschreiben?']);
      assert.deepEqual((await storedCustoms(page)).map((p) => p.name), names);
      await page.context().close();
    }
  });

  it('appends a bare array of records without ids under new ids', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    assert.equal(await importFile(page, dialogs, jsonFile(fixture('bare-array.json'))), '2 Vorlage(n) importiert.');
    const customs = await storedCustoms(page);
    assert.deepEqual(customs.map((p) => p.name), ['Café Nord', 'Zweite']);
    assert.match(customs[0].id, /^custom-cafe-nord-[0-9a-z]+$/);
    assert.deepEqual(await page.$$eval('#presetSelect option', (o) => o.length), 5);
    await page.context().close();
  });

  it('imports what a wrapper or a lone record holds, and takes an SVG logo as none', async () => {
    const svgLogo = `data:image/svg+xml;base64,${fixture('logo.svg').toString('base64')}`;
    for (const [content, name] of [
      [{ preset: record({ id: 'x', name: 'Im Umschlag' }) }, 'Im Umschlag'],
      [{ schema: 'anderes', schemaVersion: 2, ...record({ id: '', name: 'Einzeln', logo: svgLogo }) }, 'Einzeln'],
    ]) {
      const { page, dialogs } = await openApp(env);
      await page.click('#presetsTab');
      assert.equal(await importFile(page, dialogs, jsonFile(JSON.stringify(content))), '1 Vorlage(n) importiert.');
      const [saved] = await storedCustoms(page);
      assert.deepEqual([saved.name, saved.logo], [name, null]);
      await page.context().close();
    }
  });

  it('refuses bad files and failed stores, and loses nothing', async () => {
    const bigLogo = `data:image/png;base64,${'A'.repeat(1200001 - 'data:image/png;base64,'.length)}`;
    const padded = (text, size) => Buffer.concat([Buffer.from(text), Buffer.alloc(size - text.length, 0x20)]);
    const cases = [
      { what: 'over 3,000,000 bytes', file: padded('[]', 3000001), alert: 'Die JSON-Datei ist zu groß.', keepsFile: true },
      { what: 'exactly 3,000,000 bytes', file: padded('[]', 3000000), alert: '0 Vorlage(n) importiert.' },
      { what: 'not JSON', file: Buffer.from('{"presets": ['), alert: /^Import fehlgeschlagen: \S/ },
      { what: 'JSON null', file: Buffer.from('null'), alert: /^Import fehlgeschlagen: \S.*null/ },
      { what: 'second item without a name after a confirmed overwrite',
        file: Buffer.from(JSON.stringify([record({ id: 'custom-eins-1', name: 'Überschrieben' }), { foreground: '#000000' }])),
        alert: 'Import fehlgeschlagen: Vorlagenname fehlt.', confirms: 1 },
      { what: 'oversized logo', file: Buffer.from(JSON.stringify([record({ id: '', name: 'Neu' }), record({ name: 'Riesig', logo: bigLogo })])),
        alert: 'Import fehlgeschlagen: Logo in „Riesig“ ist zu groß.' },
      { what: 'a number', file: Buffer.from('42'), alert: 'Import fehlgeschlagen: Ungültige Vorlagendaten.' },
      { what: 'local storage refusing the enlarged list', file: fixture('bare-array.json'), alert: STORE_ALERT, refuse: true },
    ];
    const { page, dialogs } = await openApp(env, { customs: three, visible: ['clean'] });
    await page.click('#presetsTab');
    const before = await stored(page);
    for (const c of cases) {
      const confirmsBefore = dialogs.confirms().length;
      await page.evaluate((cap) => { window.__storageCap = cap; }, c.refuse ? before.custom.length : null);
      const text = await importFile(page, dialogs, jsonFile(c.file));
      await page.evaluate(() => { delete window.__storageCap; });
      if (c.alert instanceof RegExp) assert.match(text, c.alert, c.what);
      else assert.equal(text, c.alert, c.what);
      assert.deepEqual(await stored(page), before, c.what);
      assert.equal(dialogs.confirms().length - confirmsBefore, c.confirms || 0, c.what);
      assert.equal(await page.$eval('#presetImportFile', (i) => i.files.length), c.keepsFile ? 1 : 0, c.what);
      assert.equal((await page.$$('.preset-visibility-row')).length, 6, c.what);
    }
    // Nor in memory: the next store starts from the untouched list.
    await page.click('[data-preset-delete="custom-drei-1"]');
    assert.deepEqual((await storedCustoms(page)).map((p) => p.name), ['Kunde: Nord/Süd', 'Zwei']);
    await page.context().close();
  });

  it('reads a file that starts with a byte-order mark', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    const bom = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), fixture('bare-array.json')]);
    assert.equal(await importFile(page, dialogs, jsonFile(bom)), '2 Vorlage(n) importiert.');
    await page.context().close();
  });

  it('reads a file in UTF-8 with or without its mark, in UTF-16 with its mark, or else in Windows-1252', async () => {
    const names = { name: 'Bäckerei „Süß“', subtitle: 'Grün / 5 €', defaultCompany: 'Müller & Söhne' };
    const text = JSON.stringify([{ ...names, filenamePrefix: 'BS' }]);
    const cases = [
      ['UTF-8', Buffer.from(text, 'utf8')],
      ['UTF-8 with its mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, 'utf8')])],
      ['UTF-16 LE with its mark', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])],
      // What an older editor saves as "ANSI".
      ['Windows-1252', cp1252(text)],
    ];
    await withApp(env, {}, async ({ page, dialogs }) => {
      await page.click('#presetsTab');
      for (const [what, bytes] of cases) {
        assert.equal(await importFile(page, dialogs, jsonFile(bytes)), '1 Vorlage(n) importiert.', what);
        const saved = (await storedCustoms(page)).at(-1);
        assert.deepEqual({ name: saved.name, subtitle: saved.subtitle, defaultCompany: saved.defaultCompany }, names, what);
      }
      assert.deepEqual(await page.$$eval('.preset-visibility-row strong', (s) => s.slice(-4).map((x) => x.textContent)),
        new Array(4).fill(names.name));
    }, openApp);
  });

  it('mirrors every change to the host and has templates and visible list back after a reload', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    await importFile(page, dialogs, jsonFile(fixture('bare-array.json')));
    await page.click('[data-preset-clone="clean"]');
    await page.click('#savePresetBtn');
    await dialogs.untilAlerts(2);
    await page.click('.switch-row:has([data-visibility-preset="velkora"]) .switch');
    const local = await stored(page);
    const expected = { customPresets: JSON.parse(local.custom), visiblePresets: JSON.parse(local.visible) };
    assert.equal(expected.customPresets.length, 3);
    await page.waitForFunction((want) => sessionStorage.getItem('__stateFile') === want, JSON.stringify(expected));

    // The state file wins at start: even with local storage gone, everything comes back.
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.waitForSelector('#presetSelect option', { state: 'attached' });
    assert.deepEqual(await stored(page), local);
    assert.deepEqual(await page.$$eval('#presetSelect option', (o) => o.map((x) => x.value)), expected.visiblePresets);
    assert.deepEqual(await page.$$eval('.preset-visibility-row strong', (s) => s.map((x) => x.textContent)),
      ['Velkora', 'Clean', 'Eigene CI', 'Café Nord', 'Zweite', 'Clean Kopie']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('cuts imported texts at a code-point boundary, never inside an emoji', async () => {
    const emoji = '\u{1F600}';
    // [field, incoming text, its limit]: each incoming text ends in an emoji that straddles the limit.
    const cases = [['filenamePrefix', 'x'.repeat(29), 30], ['name', 'a'.repeat(59), 60], ['subtitle', 's'.repeat(79), 80],
      ['defaultCompany', 'c'.repeat(79), 80]];
    const item = Object.fromEntries(cases.map(([field, text]) => [field, text + emoji]));
    await withApp(env, {}, async ({ page, dialogs }) => {
      await page.click('#presetsTab');
      assert.equal(await importFile(page, dialogs, jsonFile(JSON.stringify([item]))), '1 Vorlage(n) importiert.');
      const [saved] = await storedCustoms(page);
      for (const [field, text] of cases) assert.equal(saved[field], text, field);
    }, openApp);
  });
});
