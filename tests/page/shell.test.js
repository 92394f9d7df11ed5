'use strict';
// Page shell and start-up: configuration texts and theme, fallbacks, the initial
// template, tab switching, and what a failing or missing start-up leaves behind.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { startedPage, appFile, configWith, texts, previewOf, previewSettled } = require('../support/page');

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

async function assertCleanRun(page) {
  assert.deepEqual(await page.cspViolations(), []);
  assert.deepEqual(page.errors, []);
}

function seedStorage(items) {
  return { fn: (entries) => { for (const [k, v] of entries) localStorage.setItem(k, v); }, arg: Object.entries(items) };
}

test('start-up with the shipped configuration', async () => {
  const page = await startedPage(env);
  assert.deepEqual(await texts(page, ['#brandName', '#brandProduct', '#versionBadge', '#heroEyebrow', '#heroText',
    '#heroChip', '#footerBrand', '#privacyHeadline', '#privacyCopy', '#previewPresetName', '#filenamePreview',
    '#statusPill', '#validationText', '#qrPreview']), {
    '#brandName': 'Velkora',
    '#brandProduct': 'QR Generator',
    '#versionBadge': 'Version 0.1.3 Desktop',
    '#heroEyebrow': 'VELKORA QR',
    '#heroText': 'Statische QR-Codes für Links, Kontakte, WLAN und mehr – einzeln oder gesammelt per Excel/CSV.',
    '#heroChip': 'Privacy First · Made in Europe',
    '#footerBrand': 'velkora.eu · Made in Europe',
    '#privacyHeadline': 'Deine Daten bleiben auf deinem Gerät',
    '#privacyCopy': 'QR-Inhalte, Logos und Tabellen werden lokal in der App verarbeitet. Keine Scan-Weiterleitung und kein Upload deiner QR-Daten.',
    '#previewPresetName': 'Velkora',
    '#filenamePreview': 'Velkora-QR URL.png',
    '#statusPill': 'Bereit',
    '#validationText': 'Bitte zuerst ein Ziel eingeben.',
    '#qrPreview': '',
  });
  const state = await page.evaluate(() => ({
    title: document.title,
    heroTitle: document.querySelector('#heroTitle').innerHTML,
    pill: document.querySelector('#statusPill').className,
    validation: document.querySelector('#validationText').className,
    select: document.querySelector('#presetSelect').value,
    options: Array.from(document.querySelectorAll('#presetSelect option'), (o) => o.textContent),
    accent: document.documentElement.style.getPropertyValue('--brand-accent'),
    onAccent: document.documentElement.style.getPropertyValue('--brand-on-accent'),
    alerts: window.__alerts,
  }));
  assert.deepEqual(state, {
    title: 'Velkora QR',
    heroTitle: 'Schöne QR-Codes.<br>In deiner eigenen CI.',
    pill: 'status-pill neutral',
    validation: 'validation warn',
    select: 'velkora',
    options: ['Velkora – Navy / Pink', 'Clean – Schwarz / Weiß', 'Eigene CI – Logo & Farben frei'],
    accent: '#FC2667',
    onAccent: '#FFFFFF',
    alerts: [],
  });
  await assertCleanRun(page);
});

test('theme and text fallbacks of the product configuration', async () => {
  const cases = [
    {
      change: (c) => {
        delete c.product.theme.pageBg;
        delete c.product.theme.onAccent;
        delete c.product.label;
        Object.assign(c.product, { eyebrow: '', heroTitle: '', heroText: '<b>fett</b> & mehr', heroChip: '',
          footerBrand: '', privacyHeadline: '', privacyCopy: '' });
      },
      want: {
        '#brandName': 'Velkora', '#brandProduct': 'QR Generator', '#heroEyebrow': 'CI QR GENERATOR',
        '#heroText': '<b>fett</b> & mehr', '#heroChip': 'Lokal im Browser · statische QR-Codes',
        '#footerBrand': 'Velkora', '#privacyHeadline': 'Privacy First',
        '#privacyCopy': 'QR-Inhalte, Logos und Tabellen werden lokal im Browser verarbeitet. Keine Scan-Weiterleitung über unseren Server.',
      },
      heroTitle: 'Gebrandete QR-Codes.<br>Ohne Gefummel.',
      pageBg: 'rgb(247, 248, 248)',
      onAccent: 'rgb(15, 23, 42)',
    },
    {
      change: (c) => { Object.assign(c.product, { brand: '', footerBrand: '', heroText: '' }); },
      want: { '#brandName': 'Velkora QR', '#footerBrand': 'Velkora QR',
        '#heroText': 'Vorlage wählen, Ziel eintragen, prüfen und herunterladen.' },
      heroTitle: 'Schöne QR-Codes.<br>In deiner eigenen CI.',
      pageBg: 'rgb(248, 250, 252)',
      onAccent: 'rgb(255, 255, 255)',
    },
  ];
  for (const c of cases) {
    const local = await startEnv({ extra: configWith(c.change) });
    try {
      const page = await startedPage(local);
      assert.deepEqual(await texts(page, Object.keys(c.want)), c.want);
      const look = await page.evaluate(() => ({
        heroTitle: document.querySelector('#heroTitle').innerHTML,
        pageBg: getComputedStyle(document.body).backgroundColor,
        onAccent: getComputedStyle(document.querySelector('.privacy-icon')).color,
        alerts: window.__alerts,
      }));
      assert.deepEqual(look, { heroTitle: c.heroTitle, pageBg: c.pageBg, onAccent: c.onAccent, alerts: [] });
      await assertCleanRun(page);
    } finally {
      await local.close();
    }
  }
});

test('initial template follows the visible list and the batch scheme follows the batch template', async () => {
  const custom = {
    id: 'custom-nord-1', name: 'Nord', subtitle: 'Eigene Vorlage', foreground: '#112233', background: '#FFFFFF',
    dotStyle: 'dots', cornerStyle: 'square', cornerDotStyle: 'rounded', logo: null, logoSize: 0.2,
    filenamePrefix: 'NORD', defaultCompany: '', filenameScheme: 'station-city',
  };
  const cases = [
    { name: 'default hidden', storage: { 'velkoraQR.desktop.v010.visiblePresets': '["custom","clean"]' },
      want: { active: 'clean', title: 'Clean', file: 'QR URL.png', batchScheme: 'company-branch-city' } },
    { name: 'only a station-city custom visible', storage: {
      'velkoraQR.desktop.v010.customPresets': JSON.stringify([custom]),
      'velkoraQR.desktop.v010.visiblePresets': '["custom-nord-1"]' },
    want: { active: 'custom-nord-1', title: 'Nord', file: 'URL.png', batchScheme: '' } },
  ];
  for (const c of cases) {
    const page = await startedPage(env, { init: [seedStorage(c.storage)] });
    const got = await page.evaluate(() => ({
      active: document.querySelector('#presetSelect').value,
      title: document.querySelector('#previewPresetName').textContent,
      file: document.querySelector('#filenamePreview').textContent,
      batchScheme: document.querySelector('#batchFilenameScheme').value,
    }));
    assert.deepEqual(got, c.want, c.name);
    await assertCleanRun(page);
    await page.context().close();
  }
});

test('without defaultPreset the first visible template is selected', async () => {
  const local = await startEnv({ extra: configWith((c) => { delete c.defaultPreset; }) });
  try {
    const page = await startedPage(local, { init: [seedStorage({ 'velkoraQR.desktop.v010.visiblePresets': '["custom","clean"]' })] });
    assert.equal(await page.inputValue('#presetSelect'), 'clean');
    await assertCleanRun(page);
  } finally {
    await local.close();
  }
});

test('tab switching keeps fields and preview', async () => {
  const page = await startedPage(env);
  await page.fill('[data-key=url]', 'example.org');
  const shown = await previewOf(page);
  assert.match(shown, /^https:\/\/example\.org\|/);
  const active = () => page.evaluate(() => Array.from(document.querySelectorAll('.is-active'), (el) => el.id || el.dataset.tab));
  await page.click('.tab[data-tab=batch]');
  assert.deepEqual(await active(), ['batch', 'batch']);
  await page.click('.tab[data-tab=batch]');
  assert.deepEqual(await active(), ['batch', 'batch']);
  await page.click('.tab[data-tab=single]');
  assert.deepEqual(await active(), ['single', 'single']);
  assert.equal(await page.inputValue('[data-key=url]'), 'example.org');
  assert.equal(await previewOf(page), shown);
  await assertCleanRun(page);
});

test('a failing start-up step alerts once and keeps what was wired before it', async () => {
  const html = appFile('index.html').replace('id="downloadSvg"', 'id="downloadSvgGone"');
  const local = await startEnv({ extra: { '/index.html': ['text/html; charset=utf-8', html] } });
  try {
    const page = await startedPage(local);
    await page.fill('[data-key=url]', 'example.org');
    await previewSettled(page);
    await page.click('.tab[data-tab=presets]');
    const got = await page.evaluate(() => ({
      alerts: window.__alerts,
      pill: document.querySelector('#statusPill').textContent,
      tab: document.querySelector('.tab.is-active').dataset.tab,
    }));
    assert.deepEqual(got, { alerts: ['Velkora QR konnte nicht vollständig gestartet werden.'], pill: 'Erzeugt', tab: 'presets' });
    assert.ok(page.consoleErrors.some((e) => e.includes('#downloadSvg')), page.consoleErrors.join('\n'));
    await assertCleanRun(page);
  } finally {
    await local.close();
  }
});

test('without a configuration the page stays as marked up', async () => {
  const local = await startEnv({ extra: { '/scripts/config.js': ['text/javascript; charset=utf-8', '// no configuration\n'] } });
  try {
    const page = await local.newPage({ init: [() => { window.__alerts = []; window.alert = (m) => window.__alerts.push(m); }] });
    await page.click('.tab[data-tab=batch]');
    const got = await page.evaluate(() => ({
      alerts: window.__alerts,
      privacy: document.querySelector('#privacyCopy').textContent,
      badge: document.querySelector('#versionBadge').textContent,
      tab: document.querySelector('.tab.is-active').dataset.tab,
    }));
    assert.deepEqual(got, { alerts: [], privacy: 'Lokale Verarbeitung in der App.', badge: 'Version', tab: 'single' });
    assert.deepEqual(await page.cspViolations(), []);
  } finally {
    await local.close();
  }
});
