'use strict';
// File names: the part cleaner and the builder as tables, and the live preview
// of the single-code screen through its fields.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { exposeAppInternals } = require('../support/app-internals');
const { startedPage } = require('../support/page');

let env;
let page;
before(async () => {
  env = await startEnv({ extra: exposeAppInternals(['cleanFilePart', 'buildFilenameBase', 'filenameParts', 'preset']) });
  page = await startedPage(env);
});
after(() => env.close());

test('cleanFilePart', async () => {
  const cases = [
    ['Muster: GmbH / Nord', 'Muster GmbH Nord'],
    ['Filiale Nord.', 'Filiale Nord'],
    ['A.B.', 'A.B'],
    ['Kiel. . ', 'Kiel'],
    ['...', ''],
    ['a?b*c', 'a b c'],
    ['a\tb', 'a b'],
    ['a\u00a0b', 'a b'],
    ['  \u3000Zentrale\ufeff\u2028 ', 'Zentrale'],
    ['/Hamburg', ' Hamburg'],
    ['<x>|"y"\\z', ' x y z'],
    ['a\u0001b\u001fc', 'a b c'],
    ['a \n\r  b', 'a b'],
    ['.hidden', '.hidden'],
    ['Müller', 'Müller'],
    ['a\u0085b', 'a\u0085b'],
    [null, ''],
    [undefined, ''],
    [4711, '4711'],
  ];
  const got = await page.evaluate((list) => list.map(([v]) => window.__appInternals.cleanFilePart(v === '__undef' ? undefined : v)),
    cases.map(([v, w]) => [v === undefined ? '__undef' : v, w]));
  assert.deepEqual(got, cases.map(([, w]) => w));
});

test('buildFilenameBase', async () => {
  const full = { company: 'Muster GmbH', station: '4711', branch: 'Zentrale', city: 'Hamburg' };
  const velkora = { defaultCompany: '', filenamePrefix: 'Velkora-QR' };
  const clean = { defaultCompany: '', filenamePrefix: 'QR' };
  const cases = [
    [{}, 'company-branch-city', velkora, 'URL', 'Velkora-QR URL'],
    [{}, 'company-branch-city', clean, 'URL', 'QR URL'],
    [{}, 'company-branch-city', { defaultCompany: 'Acme', filenamePrefix: 'AC' }, 'URL', 'Acme URL'],
    [{}, 'company-branch-city', {}, 'URL', 'QR URL'],
    [{ company: 'Muster GmbH', branch: 'Zentrale', city: 'Hamburg' }, 'company-branch-city', velkora, 'URL', 'Muster GmbH Zentrale Hamburg'],
    [{ company: 'Muster GmbH' }, 'company-branch-city', velkora, 'URL', 'Muster GmbH URL'],
    [{ company: 'Muster GmbH' }, 'company-branch-city', velkora, 'VCARD', 'Muster GmbH VCARD'],
    [full, 'company-station-branch-city', velkora, 'URL', 'Muster GmbH 4711 Zentrale Hamburg'],
    [full, 'company-station-city', velkora, 'URL', 'Muster GmbH 4711 Hamburg'],
    [full, 'station-city', velkora, 'URL', '4711 Hamburg'],
    [full, 'city-station', velkora, 'URL', 'Hamburg 4711'],
    [{ station: '4711', city: 'Hamburg' }, '', velkora, 'URL', '4711 Hamburg'],
    [{ station: '4711', city: 'Hamburg' }, 'constructor', velkora, 'URL', '4711 Hamburg'],
    [{ station: '4711' }, '', velkora, 'URL', '4711 URL'],
    [{}, '', velkora, 'URL', 'URL'],
    [{ company: '   ' }, 'company-branch-city', velkora, 'URL', 'URL'],
    [{ company: 'URL' }, 'company-branch-city', velkora, 'URL', 'URL'],
    [{ company: 'url' }, 'company-branch-city', velkora, 'URL', 'url URL'],
    [{ company: 'Muster GmbH', city: '/Hamburg' }, 'company-branch-city', velkora, 'URL', 'Muster GmbH  Hamburg'],
    [{}, '', velkora, '...', 'QR-Code'],
    [{}, '', velkora, null, 'QR-Code'],
    [{}, '', velkora, '__default', 'QR'],
  ];
  const got = await page.evaluate((list) => list.map(([m, s, t, f]) => (f === '__default'
    ? window.__appInternals.buildFilenameBase(m, s, t)
    : window.__appInternals.buildFilenameBase(m, s, t, f))), cases);
  assert.deepEqual(got, cases.map((c) => c[4]));
});

test('the preview follows the fields, the scheme, the type and the template', async () => {
  const preview = () => page.textContent('#filenamePreview');
  const steps = [
    [async () => {}, 'Velkora-QR URL.png'],
    [() => page.fill('#metaCompany', 'Muster GmbH'), 'Muster GmbH URL.png'],
    [() => page.fill('#metaBranch', 'Zentrale'), 'Muster GmbH Zentrale.png'],
    [() => page.fill('#metaCity', 'Hamburg'), 'Muster GmbH Zentrale Hamburg.png'],
    [() => page.fill('#metaStation', '4711'), 'Muster GmbH Zentrale Hamburg.png'],
    [() => page.selectOption('#filenameScheme', 'company-station-city'), 'Muster GmbH 4711 Hamburg.png'],
    [() => page.fill('#metaCity', ''), 'Muster GmbH 4711.png'],
    [() => page.fill('#metaStation', ''), 'Muster GmbH PHONE.png', () => page.selectOption('#qrType', 'phone')],
    // A template selection resets company and scheme; station, branch and town stay.
    [() => page.selectOption('#presetSelect', 'clean'), 'QR Zentrale.png'],
  ];
  for (const [act, want, extra] of steps) {
    await act();
    if (extra) await extra();
    assert.equal(await preview(), want);
  }
  assert.equal(await page.inputValue('#metaBranch'), 'Zentrale');
  assert.equal(await page.inputValue('#metaCompany'), '');
});

test('a template with an unoffered scheme leaves the scheme select without a choice', async () => {
  const p = await startedPage(env, { init: [() => {
    localStorage.setItem('velkoraQR.desktop.v010.customPresets', JSON.stringify([{ id: 'custom-s-1', name: 'S',
      filenamePrefix: 'SP', filenameScheme: 'city-station', defaultCompany: 'Firma' }]));
  }] });
  await p.selectOption('#presetSelect', 'custom-s-1');
  await p.fill('#metaStation', '4711');
  await p.fill('#metaCity', 'Hamburg');
  const got = await p.evaluate(() => ({
    scheme: document.querySelector('#filenameScheme').value,
    index: document.querySelector('#filenameScheme').selectedIndex,
    company: document.querySelector('#metaCompany').value,
    preview: document.querySelector('#filenamePreview').textContent,
  }));
  // Station before town, as "station-city" names it, although the template says "city-station".
  assert.deepEqual(got, { scheme: '', index: -1, company: 'Firma', preview: '4711 Hamburg.png' });
  assert.deepEqual(await p.cspViolations(), []);
});
