'use strict';
// The single-code screen kept in session storage as the user works, and brought back when the
// window loads the page again with restarted=1 after its content process ended; the one alert
// that says so; a batch run cut short by the restart; picked files the ended page left open.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');
const { startEnv } = require('../support/browser');
const { startedPage, previewOf, previewSettled, previewPixels, captureAlerts } = require('../support/page');

const SCREEN_KEY = 'velkoraQR.desktop.v010.singleScreen';
const LOGO_KEY = SCREEN_KEY + '.logo';
const BATCH_KEY = 'velkoraQR.desktop.v010.batchRunning';
const RESTARTED = 'Die Ansicht wurde unerwartet beendet und neu gestartet.';
const RESTORED = 'Die Eingaben des Einzelcodes sind wiederhergestellt.';
const BATCH_CUT = 'Die laufende Serienerstellung wurde nicht abgeschlossen.';
const UNFINISHED = 'Nicht fertig gespeichert und daher nicht geändert: ';
const CUT = 'Nicht fertig gespeichert und daher unvollständig: ';
const ICON = fs.readFileSync(path.resolve(__dirname, '..', '..', 'app', 'assets', 'velkora-qr-icon.png'));

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

// Page function: sets each control as the user would, firing what the user's edit fires: input
// for text, change for a select. `values` maps a selector to its new value.
function edit(values) {
  for (const [selector, value] of Object.entries(values)) {
    const el = document.querySelector(selector);
    el.value = value;
    el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  }
}

// Page function: what the screen shows, control by control.
function screen() {
  const value = (s) => document.querySelector(s).value;
  const fields = {};
  document.querySelectorAll('#dynamicFields .payload').forEach((el) => { fields[el.dataset.key] = el.value; });
  return {
    type: value('#qrType'), fields, preset: value('#presetSelect'), batchPreset: value('#batchPreset'),
    meta: ['#metaCompany', '#metaStation', '#metaBranch', '#metaCity', '#filenameScheme'].map(value),
    design: ['#fgColor', '#fgHex', '#bgColor', '#bgHex', '#dotStyle', '#cornerStyle', '#logoSize'].map(value),
    logoSizeLabel: document.querySelector('#logoSizeLabel').textContent,
    filename: document.querySelector('#filenamePreview').textContent,
    template: document.querySelector('#previewPresetName').textContent,
  };
}

// A new tab whose session storage holds `stored` when the page first runs there, opened at `search`.
async function openWith(stored, search) {
  const page = await env.newPage({ init: [captureAlerts, { fn: seed, arg: stored }], goto: false });
  await reload(page, search);
  return page;
}

// Loads the page again in the same tab, as the window does after its content process ended.
// A restart's start-up ends with its notice, once the preview is painted; any other start once
// the screen is drawn.
async function reload(page, search) {
  await page.goto(env.url('index.html' + search));
  await page.waitForFunction((restart) => (window.__alerts && window.__alerts.length) ||
    (!restart && document.querySelector('#filenamePreview').textContent !== 'QR-Code.png'), /[?&]restarted=1(&|$)/.test(search));
}

const alerts = (page) => page.evaluate(() => window.__alerts);

// Each kind with every field filled, and file-name fields that differ from round to round.
const KINDS = [
  ['url', { '[data-key=url]': 'https://beispiel.de/aktion', '[data-key=trackingMode]': 'utm',
    '[data-key=tracking_source]': 'plakat', '[data-key=tracking_campaign]': 'sommer' },
  ['Muster GmbH', '', 'Zentrale', 'Hamburg', 'company-branch-city']],
  ['phone', { '[data-key=phone]': '+49 40 123456' }, ['', '4711', '', 'Kiel', 'company-station-city']],
  ['email', { '[data-key=email]': 'info@beispiel.de', '[data-key=subject]': 'Anfrage', '[data-key=body]': 'Zeile 1\nZeile 2' },
    ['Bäckerei Möller', '12', 'Süd', 'Lübeck', 'company-station-branch-city']],
  ['whatsapp', { '[data-key=phone]': '+49 171 555', '[data-key=message]': 'Hallo „Team“' }, [' ', '', '', '', 'company-branch-city']],
  ['wifi', { '[data-key=ssid]': 'Büro-Netz', '[data-key=password]': 'geheim "1";', '[data-key=encryption]': 'WEP',
    '[data-key=hidden]': '1' }, ['Café', '', 'Lager', '', 'company-branch-city']],
  ['vcard', { '[data-key=firstName]': 'Jörg', '[data-key=lastName]': 'Weiß', '[data-key=company]': 'Autohaus & Söhne',
    '[data-key=phone]': '+49 30 1234567', '[data-key=email]': 'joerg@example.com', '[data-key=website]': 'example.com/kontakt' },
  ['Autohaus', '7', 'Werkstatt', 'Berlin', 'company-station-city']],
  ['text', { '[data-key=text]': 'Freier Text 🙂\nmit zwei Zeilen' }, ['', '', '', '', 'company-branch-city']],
];

test('every kind comes back with its fields and the file-name fields after a restart', async () => {
  const page = await startedPage(env);
  try {
    for (const [type, fields, meta] of KINDS) {
      await page.evaluate(edit, { '#qrType': type });
      await page.evaluate(edit, fields);
      // Text fields last: what a key types is kept without a select's change after it.
      await page.evaluate(edit, { '#filenameScheme': meta[4], '#metaCompany': meta[0], '#metaStation': meta[1], '#metaBranch': meta[2],
        '#metaCity': meta[3] });
      const shown = await page.evaluate(screen);
      const picture = await previewOf(page);
      await reload(page, '?restarted=1');
      assert.deepEqual(await page.evaluate(screen), shown, type);
      assert.equal(await previewOf(page), picture, `${type}: the preview of the restored screen`);
      assert.deepEqual(await alerts(page), [RESTARTED + '\n' + RESTORED], type);
      assert.equal(await page.evaluate(() => location.href), env.url('index.html'), `${type}: the address reads the start page`);
      assert.deepEqual(page.errors, []);
    }
  } finally {
    await page.context().close();
  }
});

// Counts the page's writes to session storage by key.
function countWrites() {
  window.__writes = {};
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (this === window.sessionStorage) window.__writes[key] = (window.__writes[key] || 0) + 1;
    return setItem.call(this, key, value);
  };
}

test('template, design choices and the own logo come back, the logo written only when it changes', async () => {
  const page = await startedPage(env, { init: [countWrites] });
  try {
    await page.evaluate(edit, { '#presetSelect': 'clean' });
    await page.setInputFiles('#customLogo', { name: 'logo.png', mimeType: 'image/png', buffer: ICON });
    await page.waitForFunction((key) => window.__writes[key] === 1, LOGO_KEY);
    // A half-typed hex text stays in its box as typed, beside the picker's last colour.
    await page.evaluate(edit, { '#fgHex': '#7A1F3D', '#bgColor': '#fff4e0', '#bgHex': '#FF', '#dotStyle': 'dots',
      '#cornerStyle': 'square', '#logoSize': '0.25', '#metaBranch': 'Nord' });
    for (const text of ['h', 'ht', 'htt', 'http', 'https://a.de']) await page.evaluate(edit, { '[data-key=url]': text });
    assert.equal(await page.evaluate((key) => window.__writes[key], LOGO_KEY), 1, 'typing writes the logo again');
    const shown = await page.evaluate(screen);
    assert.deepEqual(shown.design, ['#7a1f3d', '#7A1F3D', '#fff4e0', '#FF', 'dots', 'square', '0.25']);
    assert.equal(shown.template, 'Clean');
    const picture = await previewOf(page);

    await reload(page, '?restarted=1');
    assert.deepEqual(await page.evaluate(screen), shown);
    assert.equal(await previewOf(page), picture, 'colours, shapes, logo size and own logo');
    assert.deepEqual(await alerts(page), [RESTARTED + '\n' + RESTORED]);

    // Choosing a template drops the own logo, and so does the kept copy.
    await page.evaluate(edit, { '#presetSelect': 'velkora' });
    assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), LOGO_KEY), null);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

// Init script with an argument: puts `arg` into session storage before the page runs, once per tab.
function seed(arg) {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  for (const [key, value] of Object.entries(arg)) sessionStorage.setItem(key, value);
}

const velkoraDesign = ['#0f172a', '#0F172A', '#f8fafc', '#F8FAFC', 'rounded', 'extra-rounded', '0.2'];

// What a restart makes of saved states that are no longer what the page writes.
const SAVED = [
  ['nothing saved', {}, null],
  ['not JSON', { [SCREEN_KEY]: '{"type":"vcard",' }, null],
  ['null', { [SCREEN_KEY]: 'null' }, null],
  ['a list', { [SCREEN_KEY]: '["vcard"]' }, null],
  ['an unknown kind', { [SCREEN_KEY]: JSON.stringify({ type: 'fax', fields: { number: '1' } }) }, null],
  ['an inherited name as kind', { [SCREEN_KEY]: JSON.stringify({ type: 'toString', fields: {} }) }, null],
  ['values of the wrong sort', { [SCREEN_KEY]: JSON.stringify({ type: 'wifi', fields: { ssid: 7, password: 'p', encryption: 'ROT13', hidden: '1' },
    meta: 'Kiel', scheme: 'bogus', preset: 'gone', logo: true,
    design: { fgColor: 'red', fgHex: '#ABCDEF12', bgColor: '#ffffff', dotStyle: 'stars', logoSize: 'groß' } }),
  [LOGO_KEY]: 'javascript:alert(1)' },
  { type: 'wifi', fields: { ssid: '', password: 'p', encryption: 'WPA', hidden: '1' }, preset: 'velkora',
    design: ['#0f172a', '#0F172A', '#ffffff', '#F8FAFC', 'rounded', 'extra-rounded', '0.2'] }],
  ['a template that is gone', { [SCREEN_KEY]: JSON.stringify({ type: 'text', fields: { text: 'Hallo' }, preset: 'custom-weg',
    meta: { company: 'Firma', station: '', branch: '', city: '' }, scheme: 'company-station-city',
    design: { dotStyle: 'dots' } }) },
  { type: 'text', fields: { text: 'Hallo' }, preset: 'velkora',
    design: ['#0f172a', '#0F172A', '#f8fafc', '#F8FAFC', 'dots', 'extra-rounded', '0.2'] }],
];

test('a restart with a saved state that cannot be used starts as usual and says only what it did', async () => {
  const page = await startedPage(env);
  try {
    for (const [name, stored, expected] of SAVED) {
      await page.evaluate((entries) => {
        sessionStorage.clear();
        for (const [key, value] of Object.entries(entries)) sessionStorage.setItem(key, value);
      }, stored);
      await reload(page, '?restarted=1');
      const shown = await page.evaluate(screen);
      const want = expected || { type: 'url', fields: { url: '', trackingMode: 'none', tracking_source: '', tracking_medium: '',
        tracking_campaign: '', tracking_content: '', tracking_term: '' }, preset: 'velkora', design: velkoraDesign };
      assert.deepEqual({ type: shown.type, fields: shown.fields, preset: shown.preset, design: shown.design }, want, name);
      assert.deepEqual(await alerts(page), [expected ? RESTARTED + '\n' + RESTORED : RESTARTED], name);
      // The screen is live.
      await page.evaluate(edit, { '#qrType': 'url' });
      await page.evaluate(edit, { '[data-key=url]': 'https://b.de' });
      await previewSettled(page);
      assert.equal(await page.$eval('#statusPill', (el) => el.textContent), 'Erzeugt', name);
      assert.deepEqual(page.errors, [], name);
    }
  } finally {
    await page.context().close();
  }
});

test('without restarted=1 the page neither restores nor tells', async () => {
  const page = await startedPage(env);
  try {
    await page.evaluate(edit, { '#qrType': 'vcard' });
    await page.evaluate(edit, { '[data-key=firstName]': 'Max', '#metaCity': 'Bremen' });
    await page.evaluate((key) => sessionStorage.setItem(key, '1'), BATCH_KEY);
    for (const search of ['', '?restarted=0', '?restarted=10', '?restarted', '?x=restarted=1', '?restarted%3D1', '?v=1&unfinished=%2Ftmp%2Fa']) {
      await reload(page, search);
      assert.deepEqual(await page.evaluate(() => [document.querySelector('#qrType').value, document.querySelector('#metaCity').value,
        location.search]), ['url', '', search], search || 'plain start');
      assert.deepEqual(await alerts(page), [], search);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

// The unfinished files as the window's address gives them, and the line each one gets; a file
// written in place comes as "cut".
const UNFINISHED_FILES = [
  ['plain', 'unfinished', '%2Fhome%2Fanna%2FQR-Codes_Velkora-QR.zip', UNFINISHED + '/home/anna/QR-Codes_Velkora-QR.zip'],
  ['spaces, umlauts and reserved characters', 'unfinished', '%2Ftmp%2FM%C3%BCller%20%26%20S%C3%B6hne%20%2350%25%2B1.png',
    UNFINISHED + '/tmp/Müller & Söhne #50%+1.png'],
  ['cut short in place, between the others', 'cut', '%2Fsrv%2Fteam%2FPlakat.png', CUT + '/srv/team/Plakat.png'],
  ['beyond the Basic Multilingual Plane', 'unfinished', '%2Ftmp%2F%F0%9F%99%82.zip', UNFINISHED + '/tmp/🙂.zip'],
  // The window sends only UTF-8; an address made by hand that does not decode stays as it is.
  ['an escape that does not decode', 'unfinished', '%2Ftmp%2FB%F6se%20Datei.svg', UNFINISHED + '%2Ftmp%2FB%F6se%20Datei.svg'],
];

test('the notice names the batch run cut short and every unfinished file, in order', async () => {
  const page = await openWith({ [BATCH_KEY]: '1' }, '?restarted=1' + UNFINISHED_FILES.map(([, name, encoded]) => `&${name}=${encoded}`).join(''));
  try {
    assert.deepEqual(await alerts(page), [[RESTARTED, BATCH_CUT, ...UNFINISHED_FILES.map(([, , , line]) => line)].join('\n')]);
    assert.equal(await page.evaluate(() => location.href), env.url('index.html'));
    // The run of the ended page is told once: the next restart does not repeat it.
    await reload(page, '?restarted=1');
    assert.deepEqual(await alerts(page), [RESTARTED]);
  } finally {
    await page.context().close();
  }
});

// Init script: each alert also keeps what the single-code screen shows at that moment, the
// preview as a copy of its canvas.
function captureScreenAtAlerts() {
  window.__alerts = [];
  window.__atAlerts = [];
  window.alert = (message) => {
    window.__alerts.push(String(message));
    const shown = document.querySelector('#qrPreview canvas');
    let copy = null;
    if (shown) {
      copy = document.createElement('canvas');
      copy.width = shown.width;
      copy.height = shown.height;
      copy.getContext('2d').drawImage(shown, 0, 0);
    }
    window.__atAlerts.push({ copy, status: document.querySelector('#statusPill').textContent,
      validation: document.querySelector('#validationText').textContent });
  };
}

test('the notice comes once the restored screen is painted', async () => {
  const page = await startedPage(env, { init: [captureScreenAtAlerts] });
  try {
    await page.evaluate(edit, { '#qrType': 'vcard' });
    await page.evaluate(edit, { '[data-key=firstName]': 'Jörg', '[data-key=company]': 'Bäckerei Müller & Söhne',
      '[data-key=website]': 'example.com/öffnungszeiten' });
    const picture = await previewOf(page);
    await reload(page, '?restarted=1');
    assert.deepEqual(await alerts(page), [RESTARTED + '\n' + RESTORED]);
    const atAlert = await page.evaluate(`(() => {
      const { copy, status, validation } = window.__atAlerts[0];
      return { status, validation, picture: copy ? (${previewPixels})(copy) : '' };
    })()`);
    assert.deepEqual(atAlert, { status: 'Erzeugt', validation: 'Noch nicht geprüft.', picture });
    assert.match(picture, /^BEGIN:VCARD/);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

// Page function: the batch engine's images are held back until window.__releaseImages() is
// called, so a run stays under way while the test looks; window.__imagesAsked counts them.
function holdImages() {
  const blob = QREngine.prototype.blob;
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  window.__imagesAsked = 0;
  window.__releaseImages = () => {
    QREngine.prototype.blob = blob;
    release();
  };
  QREngine.prototype.blob = function (...args) {
    const made = blob.apply(this, args);
    made.catch(() => {});
    window.__imagesAsked += 1;
    return gate.then(() => made);
  };
}

const rowsCsv = (count) => 'Firma;Ort;Ziel-Link\n' + Array.from({ length: count }, (_, i) => `Muster;Ort ${i};https://beispiel.de/${i}`).join('\n');

test('a batch run is marked from its start until it ends, and a restart during it says it was not finished', async () => {
  const page = await startedPage(env);
  try {
    const marked = () => page.evaluate((key) => sessionStorage.getItem(key) !== null, BATCH_KEY);
    const run = async (csv) => {
      await page.setInputFiles('#batchFile', { name: 'tabelle.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
      await page.waitForFunction(() => /eingelesen/.test(document.querySelector('#batchMessage').textContent));
      await page.click('#runBatch');
    };
    const ended = () => page.waitForFunction(() => !document.querySelector('#runBatch').disabled, null, { timeout: 60000 });
    await page.click('.tab[data-tab=batch]');
    // A run that succeeds, and one that fails at a link too long for any code.
    const held = () => page.waitForFunction(() => window.__imagesAsked > 0);
    for (const [csv, outcome] of [[rowsCsv(3), /^✓ 3 QR-Codes/], [rowsCsv(2) + '\nMuster;Kiel;https://x.de/' + 'a'.repeat(8000), /^Fehler: /]]) {
      await page.evaluate(holdImages);
      await run(csv);
      await held();
      assert.equal(await marked(), true, 'under way');
      await page.evaluate(() => window.__releaseImages());
      await ended();
      assert.match(await page.$eval('#batchMessage', (el) => el.textContent), outcome);
      assert.equal(await marked(), false, 'ended');
    }
    await page.evaluate(holdImages);
    await run(rowsCsv(300));
    await held();
    assert.equal(await marked(), true);
    await reload(page, '?restarted=1');
    assert.deepEqual(await alerts(page), [RESTARTED + '\n' + BATCH_CUT]);
    assert.equal(await marked(), false);
  } finally {
    await page.context().close();
  }
});
