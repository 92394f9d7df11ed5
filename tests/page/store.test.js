'use strict';
// The template store: normalisation, ids, the visible list with its legacy
// migration, loading, hydration from the state text, and the mirror to the host.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { exposeAppInternals } = require('../support/app-internals');
const { startedPage, hostStub, configWith } = require('../support/page');
const { openApp } = require('../support/templates');

const INTERNALS = ['normalizePreset', 'makePresetId', 'clampLogoSize', 'validColor', 'storedVisiblePresetIds',
  'visiblePresets', 'loadCustomPresets', 'saveCustomPresets', 'saveVisibleIds', 'setPresetVisibility',
  'hydrateDesktopState', 'persistDesktopState', 'allPresets', 'preset', 'mergeImport', 'migrateLegacyVisibility'];
const NS = 'velkoraQR.desktop.v010';
const ALL_IDS = ['velkora', 'clean', 'custom'];
const DESKTOP_COPY_FAILED = 'Die Desktop-Kopie der Vorlagen konnte nicht gespeichert werden. '
  + 'Die Änderungen sind lokal gespeichert und werden beim nächsten Speichern oder Start erneut geschrieben.';

let env;
let page;
before(async () => {
  env = await startEnv({ extra: exposeAppInternals(INTERNALS) });
  page = await startedPage(env);
});
after(() => env.close());

// Runs `fn(arg)` in the page while recording console warnings.
async function withWarnings(p, fn, arg) {
  await p.evaluate(() => {
    window.__warnings = [];
    console.warn = (...args) => window.__warnings.push(args.map((x) => (x instanceof Error ? x.message : String(x))).join(' '));
  });
  const value = await p.evaluate(fn, arg);
  return { value, warnings: await p.evaluate(() => window.__warnings) };
}

test('normalizePreset builds the record field by field', async () => {
  const got = await page.evaluate(() => window.__appInternals.normalizePreset({
    extra: 'weg', logoSize: '0.15', filenameScheme: 'city-station', defaultCompany: 7, filenamePrefix: '  ',
    logo: 'DATA:IMAGE/PNG;base64,AAAA', cornerDotStyle: 'square', cornerStyle: 'square', dotStyle: 'Rounded',
    background: '0F172A', foreground: '#0f172a', subtitle: '', name: '  Café Nord  ', id: 'Custom-Abc.1', _builtin: true,
  }));
  assert.deepEqual(Object.entries(got), Object.entries({
    id: 'Custom-Abc.1', name: 'Café Nord', subtitle: 'Eigene Vorlage', foreground: '#0F172A', background: '#FFFFFF',
    dotStyle: 'rounded', cornerStyle: 'square', cornerDotStyle: 'rounded', logo: 'DATA:IMAGE/PNG;base64,AAAA',
    logoSize: 0.15, filenamePrefix: 'QR', defaultCompany: '7', filenameScheme: 'city-station', _builtin: false,
  }));
});

test('normalizePreset field rules and failures', async () => {
  const png = (n) => 'data:image/png;base64,' + 'A'.repeat(n - 'data:image/png;base64,'.length);
  const cases = [
    // [input, options, field, expected] ; field '!' means the thrown message
    [{ name: 'A', id: 'custom-' }, {}, 'id', /^custom-a-[0-9a-z]+$/],
    [{ name: 'A', id: 'custom-ä1' }, {}, 'id', /^custom-a-[0-9a-z]+$/],
    [{ name: 'A', id: 'x-custom-1' }, {}, 'id', /^custom-a-[0-9a-z]+$/],
    [{ name: 'A', id: 'custom-keep' }, { preserveId: false }, 'id', /^custom-a-[0-9a-z]+$/],
    [{ name: 'A', id: 'CUSTOM-x_y.z-1' }, {}, 'id', 'CUSTOM-x_y.z-1'],
    [{ name: '  Café Nord  ' }, {}, 'id', /^custom-cafe-nord-[0-9a-z]+$/],
    [{ name: '!!! ???' }, {}, 'id', /^custom-vorlage-[0-9a-z]+$/],
    [{ name: 'x'.repeat(70) }, {}, 'name', 'x'.repeat(60)],
    [{ name: 42 }, {}, 'name', '42'],
    [{ name: ' a ', subtitle: ' ' + 's'.repeat(85) }, {}, 'subtitle', 's'.repeat(80)],
    [{ name: 'a', filenamePrefix: 'p'.repeat(29) + ' x' }, {}, 'filenamePrefix', 'p'.repeat(29) + ' '],
    [{ name: 'a', foreground: '#0F172' }, {}, 'foreground', '#0F172A'],
    [{ name: 'a', foreground: '#12aBcD' }, {}, 'foreground', '#12ABCD'],
    [{ name: 'a', background: '#0F172AA' }, {}, 'background', '#FFFFFF'],
    [{ name: 'a', dotStyle: 'dots' }, {}, 'dotStyle', 'dots'],
    [{ name: 'a', dotStyle: 'classy-rounded' }, {}, 'dotStyle', 'classy-rounded'],
    [{ name: 'a', cornerStyle: 'Square' }, {}, 'cornerStyle', 'extra-rounded'],
    [{ name: 'a', filenameScheme: 'company-station-city' }, {}, 'filenameScheme', 'company-station-city'],
    [{ name: 'a', filenameScheme: 'toString' }, {}, 'filenameScheme', 'station-city'],
    [{ name: 'a' }, {}, 'filenameScheme', 'station-city'],
    [{ name: 'a', logo: 'data:image/svg+xml;base64,AAAA' }, {}, 'logo', null],
    [{ name: 'a', logo: 'data:image/gif;base64,AAAA' }, {}, 'logo', null],
    [{ name: 'a', logo: 'data:image/webp;base64,AAAA' }, {}, 'logo', 'data:image/webp;base64,AAAA'],
    [{ name: 'a', logo: png(1200000) }, {}, 'logoLength', 1200000],
    [{ name: 'Groß', logo: png(1200001) }, {}, '!', 'Logo in „Groß“ ist zu groß.'],
    [{ name: '', logo: png(1200001) }, {}, '!', 'Vorlagenname fehlt.'],
    [{ name: 0 }, {}, '!', 'Vorlagenname fehlt.'],
    [{ name: '   ' }, {}, '!', 'Vorlagenname fehlt.'],
    [[], {}, '!', 'Vorlagenname fehlt.'],
    [null, {}, '!', 'Ungültige Vorlagendaten.'],
    ['Vorlage', {}, '!', 'Ungültige Vorlagendaten.'],
  ];
  const got = await page.evaluate((list) => list.map(([input, options, fieldName]) => {
    try {
      const rec = window.__appInternals.normalizePreset(input, options);
      return fieldName === 'logoLength' ? rec.logo.length : rec[fieldName];
    } catch (err) {
      return '!' + err.message;
    }
  }), cases.map(([input, options, field]) => [input, options, field]));
  cases.forEach(([input, , field, want], i) => {
    const label = `${JSON.stringify(input).slice(0, 60)} ${field}`;
    if (want instanceof RegExp) assert.match(got[i], want, label);
    else assert.deepEqual(got[i], field === '!' ? '!' + want : want, label);
  });
});

test('clampLogoSize, validColor and makePresetId', async () => {
  const got = await page.evaluate(() => {
    const { clampLogoSize, validColor, makePresetId } = window.__appInternals;
    const now = Date.now;
    Date.now = () => 1700000000000;
    try {
      return {
        sizes: [0.05, 0.5, '0.15', 0, '0', 'abc', undefined, null, false, '', 0.28, 0.1, ' 0.2 '].map(clampLogoSize),
        colours: ['#abcdef', 'abcdef', '#ABCDEFF', ' #ABCDEF', undefined].map((c) => validColor(c, 'F')),
        ids: ['Café Nord', 'Ärger über Öl', '', '---', 'ÅÉÎ 2'].map(makePresetId),
      };
    } finally {
      Date.now = now;
    }
  });
  const t = (1700000000000).toString(36);
  assert.deepEqual(got, {
    sizes: [0.1, 0.28, 0.15, 0.2, 0.1, 0.2, 0.2, 0.2, 0.2, 0.2, 0.28, 0.1, 0.2],
    colours: ['#ABCDEF', 'F', 'F', 'F', 'F'],
    ids: [`custom-cafe-nord-${t}`, `custom-arger-uber-ol-${t}`, `custom-vorlage-${t}`, `custom-vorlage-${t}`, `custom-aei-2-${t}`],
  });
});

test('the visible list, its fallbacks and the legacy migration', async () => {
  const cases = [
    [{}, ALL_IDS, {}],
    [{ current: '["clean","nope"]' }, ['clean'], {}],
    [{ current: '["nope"]' }, ALL_IDS, {}],
    [{ current: '{"clean":true}' }, ALL_IDS, {}],
    [{ current: 'kein json' }, ALL_IDS, {}],
    [{ current: '["clean","clean"]' }, ['clean', 'clean'], { names: ['Clean'] }],
    [{ current: '', v045: '["custom"]', v044: '["clean"]' }, ['custom'], { current: '["custom"]' }],
    [{ v046: 'kaputt', v045: '["custom"]' }, ALL_IDS, { current: 'kaputt' }],
    [{ current: '["velkora"]', v046: '["clean"]' }, ['velkora'], { current: '["velkora"]' }],
  ];
  for (const [storage, want, extra] of cases) {
    const got = await page.evaluate(([s, ns]) => {
      localStorage.clear();
      const keys = { current: `${ns}.visiblePresets`, v046: 'velkoraQR.v046.visiblePresets',
        v045: 'velkoraQR.v045.visiblePresets', v044: 'velkoraQR.v044.visiblePresets' };
      for (const [k, v] of Object.entries(s)) localStorage.setItem(keys[k], v);
      // The migration runs once at start, before anything reads the list.
      window.__appInternals.migrateLegacyVisibility();
      const ids = window.__appInternals.storedVisiblePresetIds();
      return {
        ids,
        names: window.__appInternals.visiblePresets().map((p) => p.name),
        current: localStorage.getItem(keys.current),
        legacy: ['v046', 'v045', 'v044'].map((k) => localStorage.getItem(keys[k])),
      };
    }, [storage, NS]);
    const label = JSON.stringify(storage);
    assert.deepEqual(got.ids, want, label);
    if (extra.names) assert.deepEqual(got.names, extra.names, label);
    if (extra.current) assert.equal(got.current, extra.current, label);
    assert.deepEqual(got.legacy, [storage.v046 ?? null, storage.v045 ?? null, storage.v044 ?? null], label);
  }
});

test('with visibility management off every template is visible and no legacy key is read', async () => {
  const local = await startEnv({ extra: Object.assign(exposeAppInternals(INTERNALS),
    configWith((c) => { c.features.visibilityManagement = false; })) });
  try {
    const p = await startedPage(local, { init: [() => {
      localStorage.setItem('velkoraQR.v046.visiblePresets', '["clean"]');
      localStorage.setItem('velkoraQR.desktop.v010.visiblePresets', '["clean"]');
    }] });
    const got = await p.evaluate(() => {
      localStorage.removeItem('velkoraQR.desktop.v010.visiblePresets');
      return { ids: window.__appInternals.storedVisiblePresetIds(),
        current: localStorage.getItem('velkoraQR.desktop.v010.visiblePresets'), alerts: window.__alerts,
        tabs: document.querySelectorAll('.tab').length };
    });
    assert.deepEqual(got, { ids: ALL_IDS, current: null, alerts: [], tabs: 2 });
  } finally {
    await local.close();
  }
});

test('loading the custom list', async () => {
  const rec = (name, id) => ({ id, name });
  const cases = [
    [null, [], false],
    ['', [], false],
    ['{"name":"x"}', [], false],
    ['kein json', [], true],
    [JSON.stringify([rec('A', 'custom-a-1'), rec('', 'custom-b-1'), rec('C', 'custom-c-1')]), [], true],
    [JSON.stringify([rec('A', 'custom-a-1'), rec('C', 'custom-c-1')]), ['custom-a-1', 'custom-c-1'], false],
    [JSON.stringify([rec('Neu', 'neu')]), [/^custom-neu-/], false],
  ];
  for (const [stored, wantIds, warns] of cases) {
    const got = await withWarnings(page, ([text, ns]) => {
      const api = window.__appInternals;
      localStorage.clear();
      if (text !== null) localStorage.setItem(`${ns}.customPresets`, text);
      const list = api.loadCustomPresets();
      return { ids: list.map((p) => p.id), builtin: list.map((p) => p._builtin), kept: localStorage.getItem(`${ns}.customPresets`) };
    }, [stored, NS]);
    const label = String(stored).slice(0, 50);
    assert.equal(got.value.ids.length, wantIds.length, label);
    wantIds.forEach((w, i) => (w instanceof RegExp ? assert.match(got.value.ids[i], w) : assert.equal(got.value.ids[i], w)));
    assert.ok(got.value.builtin.every((b) => b === false), label);
    assert.equal(got.value.kept, stored, label);
    assert.equal(got.warnings.length, warns ? 1 : 0, label);
    if (warns) assert.match(got.warnings[0], /^Eigene Vorlagen konnten nicht geladen werden:/);
  }
});

test('hydration from the state text', async () => {
  const oldCustom = '[{"name":"Alt"}]';
  const oldVisible = '["clean"]';
  const cases = [
    [null, oldCustom, oldVisible, false],
    ['', oldCustom, oldVisible, false],
    ['null', oldCustom, oldVisible, true],
    ['{kaputt', oldCustom, oldVisible, true],
    ['{"customPresets":[]}', '[]', oldVisible, false],
    ['{"customPresets":[{"name":"X","extra":1}], "visiblePresets":["custom"]}', '[{"name":"X","extra":1}]', '["custom"]', false],
    ['{"customPresets":{},"visiblePresets":["velkora"]}', oldCustom, '["velkora"]', false],
    [{ reject: 'Permission denied (os error 13)' }, oldCustom, oldVisible, true],
  ];
  for (const [state, wantCustom, wantVisible, warns] of cases) {
    const got = await withWarnings(page, async ([s, ns, c, v]) => {
      const api = window.__appInternals;
      localStorage.clear();
      localStorage.setItem(`${ns}.customPresets`, c);
      localStorage.setItem(`${ns}.visiblePresets`, v);
      window.__HOST__ = { core: { invoke: async () => { if (s && s.reject) throw s.reject; return s; } } };
      try {
        await api.hydrateDesktopState();
      } finally {
        delete window.__HOST__;
      }
      return [localStorage.getItem(`${ns}.customPresets`), localStorage.getItem(`${ns}.visiblePresets`)];
    }, [state, NS, oldCustom, oldVisible]);
    const label = JSON.stringify(state);
    assert.deepEqual(got.value, [wantCustom, wantVisible], label);
    assert.equal(got.warnings.length, warns ? 1 : 0, label);
    if (warns) assert.match(got.warnings[0], /^Desktop-Speicher konnte nicht geladen werden:/, label);
  }
});

test('start-up takes the state file in before it reads templates', async () => {
  const state = JSON.stringify({ customPresets: [{ id: 'custom-datei-1', name: 'Aus Datei', subtitle: 'Host' }],
    visiblePresets: ['custom-datei-1', 'clean'] });
  const p = await startedPage(env, { init: [
    () => localStorage.setItem('velkoraQR.desktop.v010.customPresets', '[{"id":"custom-lokal-1","name":"Lokal"}]'),
    { fn: hostStub, arg: { state } },
  ] });
  const got = await p.evaluate(() => ({
    options: Array.from(document.querySelectorAll('#presetSelect option'), (o) => o.value),
    active: document.querySelector('#presetSelect').value,
    calls: window.__hostCalls.map((c) => c.cmd),
  }));
  assert.deepEqual(got, { options: ['clean', 'custom-datei-1'], active: 'clean', calls: ['load_qr_state'] });
});

test('every store is mirrored to the host with the lists of its moment', async () => {
  const custom = { id: 'custom-nord-1', name: 'Nord', subtitle: 'Eigene Vorlage', foreground: '#112233',
    background: '#FFFFFF', dotStyle: 'dots', cornerStyle: 'square', cornerDotStyle: 'rounded', logo: null,
    logoSize: 0.2, filenamePrefix: 'NORD', defaultCompany: '', filenameScheme: 'station-city' };
  const p = await startedPage(env, { init: [
    { fn: (c) => localStorage.setItem('velkoraQR.desktop.v010.customPresets', JSON.stringify([c])), arg: custom },
    { fn: hostStub, arg: {} },
  ] });
  const contents = () => p.evaluate(() => window.__hostCalls.filter((c) => c.cmd === 'save_qr_state').map((c) => c.args.contents));
  const steps = [
    ['saveVisibleIds clean', () => window.__appInternals.saveVisibleIds(new Set(['clean', 'velkora']))],
    ['hide the active one with its switch', () => {
      const box = document.querySelector('[data-visibility-preset="velkora"]');
      box.checked = false;
      box.dispatchEvent(new Event('change'));
      return !document.querySelector('[data-visibility-preset="velkora"]').checked;
    }],
    ['hide the last one', () => window.__appInternals.setPresetVisibility('clean', false)],
    ['store the custom list', () => window.__appInternals.saveCustomPresets()],
  ];
  const results = [];
  for (const [, fn] of steps) results.push(await p.evaluate(fn));
  assert.deepEqual(results, [undefined, true, false, true]);
  assert.deepEqual(await contents(), [
    JSON.stringify({ customPresets: [custom], visiblePresets: ['clean', 'velkora'] }),
    JSON.stringify({ customPresets: [custom], visiblePresets: ['clean'] }),
    JSON.stringify({ customPresets: [custom], visiblePresets: ['clean'] }),
  ]);
  // Hiding the active template moved the screen to the first visible one.
  assert.equal(await p.textContent('#previewPresetName'), 'Clean');
  assert.equal(await p.evaluate(() => localStorage.getItem('velkoraQR.desktop.v010.visiblePresets')), '["clean"]');
});

test('store failures: false without alert or mirror (the caller alerts), mirror failure warns and tells once', async () => {
  const p = await startedPage(env, { init: [{ fn: hostStub, arg: {} }] });
  const got = await withWarnings(p, async () => {
    const api = window.__appInternals;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new DOMException('quota', 'QuotaExceededError'); };
    let stored;
    try {
      stored = api.saveCustomPresets();
    } finally {
      Storage.prototype.setItem = setItem;
    }
    const quotaAlerts = window.__alerts.slice();
    window.__HOST__.core.invoke = async () => { throw 'disk full'; };
    const mirrored = await api.persistDesktopState();
    await api.persistDesktopState();
    return { stored, quotaAlerts, mirrored, alerts: window.__alerts, calls: window.__hostCalls.map((c) => c.cmd) };
  });
  assert.deepEqual(got.value, {
    stored: false,
    quotaAlerts: [],
    mirrored: undefined,
    alerts: [DESKTOP_COPY_FAILED],
    calls: ['load_qr_state'],
  });
  assert.deepEqual(got.warnings.filter((w) => w.startsWith('Desktop-Speicher')),
    Array(2).fill('Desktop-Speicher konnte nicht geschrieben werden: disk full'));
});

test('a template saved while the desktop copy cannot be written: told once, kept and written again at the next start', async () => {
  const { page, dialogs } = await openApp(env, {});
  try {
    const olderFile = JSON.stringify({ customPresets: [], visiblePresets: ALL_IDS });
    await page.evaluate((file) => {
      sessionStorage.setItem('__stateFile', file);
      sessionStorage.setItem('__saveError', 'No space left on device (os error 28)');
    }, olderFile);
    await page.click('#presetsTab');
    await page.click('#newPresetBtn');
    await page.fill('#presetName', 'Tankstelle Nord');
    await page.click('#savePresetBtn');
    // The editor's save sends two documents; a hidden template sends a third. One notice for all.
    await page.uncheck('[data-visibility-preset="velkora"]');
    const settled = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await settled();
    assert.deepEqual(dialogs.alerts(), ['Vorlage „Tankstelle Nord“ wurde lokal gespeichert.', DESKTOP_COPY_FAILED]);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('__stateFile')), olderFile);

    // The next start, now with room: the older file does not replace the local lists, which go to it.
    await page.evaluate(() => sessionStorage.removeItem('__saveError'));
    await page.reload();
    await page.waitForSelector('#presetSelect option', { state: 'attached' });
    await settled();
    const names = await page.$$eval('#presetSelect option', (options) => options.map((o) => o.textContent));
    assert.ok(names.some((n) => n.includes('Tankstelle Nord')), names.join(', '));
    const file = JSON.parse(await page.evaluate(() => sessionStorage.getItem('__stateFile')));
    assert.deepEqual(file.customPresets.map((p) => p.name), ['Tankstelle Nord']);
    assert.equal(file.visiblePresets.includes('velkora'), false);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), `${NS}.stateFileBehind`), null);
    assert.equal(dialogs.alerts().length, 2);
  } finally {
    await page.context().close();
  }
});

test('start-up after a mirror that did not reach the state file', async () => {
  const local = JSON.stringify([{ id: 'custom-lokal-1', name: 'Lokal' }]);
  const file = JSON.stringify({ customPresets: [{ id: 'custom-datei-1', name: 'Datei' }], visiblePresets: ALL_IDS });
  const cases = [
    // [what, local custom list, state file behind, custom templates of the run, documents sent at start]
    ['in step: the file wins', local, false, ['custom-datei-1'], []],
    ['behind: the local list stays and is sent', local, true, ['custom-lokal-1'],
      [{ customPresets: ['custom-lokal-1'], visiblePresets: [...ALL_IDS, 'custom-lokal-1'] }]],
    ['behind, local list unreadable: kept, nothing sent', '[{"name":""}]', true, [], []],
  ];
  for (const [what, custom, behind, customs, sent] of cases) {
    const p = await startedPage(env, { init: [
      { fn: ([ns, c, b]) => {
        localStorage.setItem(`${ns}.customPresets`, c);
        if (b) localStorage.setItem(`${ns}.stateFileBehind`, '1');
      }, arg: [NS, custom, behind] },
      { fn: hostStub, arg: { state: file } },
    ] });
    try {
      await p.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      const got = await p.evaluate((ns) => ({
        customs: window.__appInternals.allPresets().filter((t) => !t._builtin).map((t) => t.id),
        sent: window.__hostCalls.filter((c) => c.cmd === 'save_qr_state').map((c) => JSON.parse(c.args.contents))
          .map((s) => ({ customPresets: s.customPresets.map((r) => r.id), visiblePresets: s.visiblePresets })),
        loads: window.__hostCalls.filter((c) => c.cmd === 'load_qr_state').length,
        custom: localStorage.getItem(`${ns}.customPresets`),
        behind: localStorage.getItem(`${ns}.stateFileBehind`),
        alerts: window.__alerts,
      }), NS);
      assert.deepEqual(got.customs, customs, what);
      assert.deepEqual(got.sent, sent, what);
      assert.equal(got.loads, behind ? 0 : 1, what);
      if (behind) assert.equal(got.custom, custom, what);
      // Still behind only where nothing could be sent.
      assert.equal(got.behind, behind && !sent.length ? '1' : null, what);
      assert.deepEqual(got.alerts, [], what);
    } finally {
      await p.context().close();
    }
  }
});

test('an unreadable stored list is kept aside before the first store replaces it', async () => {
  const p = await startedPage(env, { init: [() => localStorage.setItem('velkoraQR.desktop.v010.customPresets', '[{"name":""}]')] });
  const got = await p.evaluate(() => {
    const key = 'velkoraQR.desktop.v010.customPresets';
    const first = window.__appInternals.saveCustomPresets();
    const keptFirst = localStorage.getItem(key + '.unreadable');
    localStorage.setItem(key + '.unreadable', 'x');
    window.__appInternals.saveCustomPresets();
    return { first, keptFirst, keptLater: localStorage.getItem(key + '.unreadable'), list: localStorage.getItem(key) };
  });
  // Kept once: a later store does not touch the copy again.
  assert.deepEqual(got, { first: true, keptFirst: '[{"name":""}]', keptLater: 'x', list: '[]' });
});

test('merging an import: append, overwrite as answered, collisions within the file, all or nothing', async () => {
  const a = { id: 'custom-a-1', name: 'A' };
  const c = { id: 'custom-c-1', name: 'C' };
  // [what, custom list, items, answers to the overwrite question, expected outcome or error text]
  const cases = [
    ['a new id is appended', [a], [{ id: 'custom-b-1', name: 'B' }], [],
      { names: ['A', 'B'], touched: ['custom-b-1'], added: 1, updated: 0, asked: [] }],
    ['yes replaces in place', [a, c], [{ id: 'custom-a-1', name: 'A2' }], [true],
      { names: ['A2', 'C'], touched: ['custom-a-1'], added: 0, updated: 1, asked: ['A2'] }],
    ['no skips the item', [a, c], [{ id: 'custom-a-1', name: 'A2' }], [false],
      { names: ['A', 'C'], touched: [], added: 0, updated: 0, asked: ['A2'] }],
    ['a second item with the same id meets the first', [a], [{ id: 'custom-x-1', name: 'X' }, { id: 'custom-x-1', name: 'Y' }],
      [true], { names: ['A', 'Y'], touched: ['custom-x-1', 'custom-x-1'], added: 1, updated: 1, asked: ['Y'] }],
    ['an item without id gets a new one', [], [{ name: 'Neu' }], [],
      { names: ['Neu'], touched: [/^custom-neu-/], added: 1, updated: 0, asked: [] }],
    ['a bad item fails the whole merge after a yes', [a], [{ id: 'custom-a-1', name: 'A2' }, { name: '' }], [true],
      'Vorlagenname fehlt.'],
  ];
  for (const [what, customs, items, answers, want] of cases) {
    const got = await page.evaluate(([list, incoming, replies]) => {
      const asked = [];
      const before = JSON.stringify(list);
      const records = list.map((p) => window.__appInternals.normalizePreset(p));
      try {
        const merged = window.__appInternals.mergeImport(records, incoming, (record) => {
          asked.push(record.name);
          return replies.shift();
        });
        return { names: merged.list.map((p) => p.name), touched: merged.touched, added: merged.added,
          updated: merged.updated, asked, untouched: JSON.stringify(records.map((p) => ({ id: p.id, name: p.name }))) === before };
      } catch (err) {
        return { error: err.message, untouched: JSON.stringify(records.map((p) => ({ id: p.id, name: p.name }))) === before };
      }
    }, [customs, items, answers.slice()]);
    assert.ok(got.untouched, `${what}: the given list stays as it was`);
    if (typeof want === 'string') {
      assert.equal(got.error, want, what);
      continue;
    }
    const { touched, ...rest } = want;
    assert.deepEqual({ names: got.names, added: got.added, updated: got.updated, asked: got.asked },
      { names: rest.names, added: rest.added, updated: rest.updated, asked: rest.asked }, what);
    assert.equal(got.touched.length, touched.length, what);
    touched.forEach((t, i) => (t instanceof RegExp ? assert.match(got.touched[i], t) : assert.equal(got.touched[i], t, what)));
  }
});

test('the legacy visible list is taken over once at start, and read from the current key after', async () => {
  const p = await startedPage(env, { init: [() => {
    if (sessionStorage.getItem('__seeded')) return;
    localStorage.setItem('velkoraQR.v045.visiblePresets', '["clean"]');
    sessionStorage.setItem('__seeded', '1');
  }] });
  try {
    const got = () => p.evaluate(() => ({
      current: localStorage.getItem('velkoraQR.desktop.v010.visiblePresets'),
      options: Array.from(document.querySelectorAll('#presetSelect option'), (o) => o.value),
    }));
    assert.deepEqual(await got(), { current: '["clean"]', options: ['clean'] });
    // A read later in the run does not copy again: the list stays as the page stored it.
    await p.evaluate(() => {
      localStorage.removeItem('velkoraQR.desktop.v010.visiblePresets');
      return window.__appInternals.storedVisiblePresetIds();
    });
    assert.equal((await got()).current, null);
  } finally {
    await p.context().close();
  }
});
