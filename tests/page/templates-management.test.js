'use strict';
// The templates panel through its real controls: list rows, editor, duplicate,
// edit, delete, visibility, logo intake and a local storage that refuses.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { startEnv, APP_DIR } = require('../support/browser');
const {
  openApp, hostRecord, record, stored, storedCustoms, makePng, pngDataUrl, CUSTOM_KEY,
} = require('../support/templates');
const { withApp } = require('../support/page');

const FIXTURES = path.join(__dirname, '..', 'fixtures', 'templates');
const STORE_ALERT = 'Die Vorlage konnte nicht gespeichert werden. Bitte Vorlagen exportieren und große Logos verkleinern.';

// The same page with visibility management switched off, served beside the real one.
function withoutVisibilityManagement() {
  const html = fs.readFileSync(path.join(APP_DIR, 'index.html'), 'utf8')
    .replace('scripts/config.js?v=0.5.0', 'scripts/config-novis.js');
  const config = fs.readFileSync(path.join(APP_DIR, 'scripts', 'config.js'), 'utf8')
    .replace('visibilityManagement: true', 'visibilityManagement: false');
  return {
    '/novis.html': ['text/html; charset=utf-8', html],
    '/scripts/config-novis.js': ['text/javascript; charset=utf-8', config],
  };
}

function rows(page) {
  return page.$$eval('.preset-visibility-row', (list) => list.map((row) => ({
    name: row.querySelector('strong').textContent,
    badge: row.querySelector('.preset-type-badge').textContent,
    buttons: [...row.querySelectorAll('.mini-btn')].map((b) => b.textContent),
    state: row.querySelector('.switch-row').textContent.trim(),
    checked: row.querySelector('[data-visibility-preset]').checked,
  })));
}

function selectOptions(page) {
  return page.$$eval('#presetSelect option', (options) => options.map((o) => o.value));
}

function editorState(page) {
  return page.evaluate(() => ({
    open: !document.querySelector('#presetEditor').classList.contains('hidden'),
    title: document.querySelector('#presetEditorTitle').textContent,
    name: document.querySelector('#presetName').value,
    subtitle: document.querySelector('#presetSubtitle').value,
    company: document.querySelector('#presetDefaultCompany').value,
    prefix: document.querySelector('#presetFilenamePrefix').value,
    fg: document.querySelector('#presetFgHex').value,
    dotStyle: document.querySelector('#presetDotStyle').value,
    scheme: document.querySelector('#presetFilenameScheme').value,
    preview: document.querySelector('#presetLogoPreview img')?.src || document.querySelector('#presetLogoPreview').textContent,
  }));
}

// Deterministic noise compresses badly, which makes a large logo.
function noisyPng(size) {
  let seed = 7;
  const next = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % 256; };
  return makePng(size, size, () => [next(), next(), next(), 255]);
}

const pngFile = (buffer, name = 'logo.png') => ({ name, mimeType: 'image/png', buffer });

describe('templates panel', () => {
  let env;
  before(async () => { env = await startEnv({ extra: withoutVisibilityManagement() }); });
  after(() => env.close());

  it('lists built-in rows with DUPLIZIEREN only and custom rows with all four buttons', async () => {
    const { page } = await openApp(env, { customs: [record()] });
    assert.deepEqual(await rows(page), [
      { name: 'Velkora', badge: 'Fest', buttons: ['DUPLIZIEREN'], state: 'Sichtbar', checked: true },
      { name: 'Clean', badge: 'Fest', buttons: ['DUPLIZIEREN'], state: 'Sichtbar', checked: true },
      { name: 'Eigene CI', badge: 'Fest', buttons: ['DUPLIZIEREN'], state: 'Sichtbar', checked: true },
      { name: 'Kunde', badge: 'Eigene Vorlage', buttons: ['DUPLIZIEREN', 'BEARBEITEN', 'EXPORT', 'LÖSCHEN'], state: 'Sichtbar', checked: true },
    ]);
    assert.equal(await page.getAttribute('[data-preset-delete]', 'class'), 'mini-btn danger');
    assert.deepEqual(page.errors, []);
    assert.deepEqual(await page.cspViolations(), []);
    await page.context().close();
  });

  it('duplicates "Clean" into a new visible, active custom template at the end', async () => {
    const { page, dialogs } = await openApp(env, { customs: [record()] });
    await page.click('#presetsTab');
    await page.click('[data-preset-clone="clean"]');
    assert.deepEqual(await editorState(page), {
      open: true, title: 'Neue Vorlage', name: 'Clean Kopie', subtitle: 'Schwarz / Weiß', company: '', prefix: 'QR',
      fg: '#111827', dotStyle: 'rounded', scheme: 'company-branch-city', preview: 'Kein Logo ausgewählt',
    });
    await page.click('#savePresetBtn');
    assert.deepEqual(await dialogs.untilAlerts(1), ['Vorlage „Clean Kopie“ wurde lokal gespeichert.']);
    const customs = await storedCustoms(page);
    assert.deepEqual(customs.map((p) => p.name), ['Kunde', 'Clean Kopie']);
    const copy = customs[1];
    assert.match(copy.id, /^custom-clean-kopie-[0-9a-z]+$/);
    assert.deepEqual({ ...copy, id: undefined }, {
      id: undefined, name: 'Clean Kopie', subtitle: 'Schwarz / Weiß', foreground: '#111827', background: '#FFFFFF',
      dotStyle: 'rounded', cornerStyle: 'extra-rounded', cornerDotStyle: 'rounded', logo: null, logoSize: 0.2,
      filenamePrefix: 'QR', defaultCompany: '', filenameScheme: 'company-branch-city',
    });
    assert.equal(await page.inputValue('#presetSelect'), copy.id);
    assert.ok(JSON.parse((await stored(page)).visible).includes(copy.id));
    assert.equal((await editorState(page)).open, false);
    assert.equal((await rows(page)).at(-1).name, 'Clean Kopie');
    await page.context().close();
  });

  it('duplicates a custom template with its logo; a 58-character name is cut back to 60 on saving', async () => {
    const logo = pngDataUrl(makePng(8, 8));
    const name = 'N'.repeat(58);
    const { page, dialogs } = await openApp(env, { customs: [record({ name, logo })] });
    await page.click('#presetsTab');
    await page.click('[data-preset-clone="custom-kunde-1"]');
    const state = await editorState(page);
    assert.equal(state.name.length, 64);
    assert.equal(state.preview, logo);
    await page.click('#savePresetBtn');
    await dialogs.untilAlerts(1);
    const [original, copy] = await storedCustoms(page);
    assert.equal(original.id, 'custom-kunde-1');
    assert.notEqual(copy.id, original.id);
    assert.equal(copy.name, `${name} K`);
    assert.equal(copy.logo, logo);
    await page.context().close();
  });

  it('edits a custom template in place, keeping its id; bad colour and scheme fall back', async () => {
    const customs = [record({ id: 'custom-a-1', name: 'A', filenameScheme: 'city-station' }), record({ id: 'custom-b-1', name: 'B' })];
    const { page, dialogs } = await openApp(env, { customs });
    await page.click('#presetsTab');
    await page.click('[data-preset-edit="custom-a-1"]');
    let state = await editorState(page);
    assert.equal(state.title, 'Vorlage bearbeiten: A');
    assert.equal(state.name, 'A');
    assert.equal(state.scheme, '');
    await page.fill('#presetName', '  A neu  ');
    await page.fill('#presetFgHex', '#12');
    assert.equal(await page.inputValue('#presetFgColor'), '#123456');
    await page.fill('#presetBgHex', '#a1b2c3');
    assert.equal(await page.inputValue('#presetBgColor'), '#a1b2c3');
    await page.$eval('#presetBgColor', (picker) => { picker.value = '#00ff00'; picker.dispatchEvent(new Event('input')); });
    assert.equal(await page.inputValue('#presetBgHex'), '#00FF00');
    await page.fill('#presetName', '');
    await page.click('#savePresetBtn');
    assert.deepEqual(await dialogs.untilAlerts(1), ['Vorlagenname fehlt.']);
    assert.equal((await editorState(page)).open, true);
    await page.fill('#presetName', '  A neu  ');
    await page.click('#savePresetBtn');
    assert.deepEqual((await dialogs.untilAlerts(2))[1], 'Vorlage „A neu“ wurde lokal gespeichert.');
    const after = await storedCustoms(page);
    assert.deepEqual(after.map((p) => [p.id, p.name]), [['custom-a-1', 'A neu'], ['custom-b-1', 'B']]);
    assert.deepEqual([after[0].foreground, after[0].background, after[0].filenameScheme], ['#0F172A', '#00FF00', 'station-city']);
    assert.equal(await page.inputValue('#presetSelect'), 'custom-a-1');
    state = await editorState(page);
    assert.equal(state.open, false);
    await page.context().close();
  });

  it('deletes only after the confirm; the only visible one gone, the built-ins show and the active moves', async () => {
    const customs = [record({ id: 'custom-a-1', name: 'A' }), record({ id: 'custom-b-1', name: 'B' })];
    const { page, dialogs } = await openApp(env, { customs, visible: ['custom-a-1'] });
    assert.equal(await page.inputValue('#presetSelect'), 'custom-a-1');
    await page.click('#presetsTab');
    dialogs.answer(false);
    await page.click('[data-preset-delete="custom-a-1"]');
    assert.deepEqual(dialogs.confirms().map((c) => c.message), ['Eigene Vorlage „A“ wirklich löschen?']);
    assert.equal((await storedCustoms(page)).length, 2);
    await page.click('[data-preset-edit="custom-a-1"]');
    await page.click('[data-preset-delete="custom-a-1"]');
    assert.deepEqual((await storedCustoms(page)).map((p) => p.id), ['custom-b-1']);
    // The editor still holds the deleted template; saving it cannot bring it back.
    assert.equal((await editorState(page)).title, 'Vorlage bearbeiten: A');
    await page.click('#savePresetBtn');
    assert.deepEqual(await dialogs.untilAlerts(1), ['Vorlage wurde nicht gefunden.']);
    assert.equal((await editorState(page)).open, true);
    assert.deepEqual((await storedCustoms(page)).map((p) => p.id), ['custom-b-1']);
    assert.deepEqual(JSON.parse((await stored(page)).visible), ['velkora', 'clean', 'custom']);
    assert.deepEqual(await selectOptions(page), ['velkora', 'clean', 'custom']);
    assert.equal(await page.inputValue('#presetSelect'), 'velkora');
    assert.equal(await page.textContent('#previewPresetName'), 'Velkora');
    assert.equal(await page.inputValue('#fgHex'), '#0F172A');
    assert.deepEqual((await rows(page)).map((r) => [r.name, r.state]), [
      ['Velkora', 'Sichtbar'], ['Clean', 'Sichtbar'], ['Eigene CI', 'Sichtbar'], ['B', 'Ausgeblendet'],
    ]);
    await page.context().close();
  });

  it('hides and shows templates; the last visible one stays; "ALLE ANZEIGEN" shows all', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    const toggle = (id) => page.click(`.switch-row:has([data-visibility-preset="${id}"]) .switch`);
    await toggle('velkora');
    assert.equal(await page.inputValue('#presetSelect'), 'clean');
    assert.equal(await page.textContent('#previewPresetName'), 'Clean');
    await toggle('custom');
    assert.deepEqual(JSON.parse((await stored(page)).visible), ['clean']);
    assert.deepEqual(await selectOptions(page), ['clean']);
    await toggle('clean');
    assert.deepEqual(await dialogs.untilAlerts(1), ['Mindestens eine Vorlage muss sichtbar bleiben.']);
    assert.equal(await page.isChecked('[data-visibility-preset="clean"]'), true);
    assert.deepEqual(JSON.parse((await stored(page)).visible), ['clean']);
    assert.deepEqual((await rows(page)).map((r) => r.state), ['Ausgeblendet', 'Sichtbar', 'Ausgeblendet']);
    await page.click('#showAllPresets');
    assert.deepEqual(JSON.parse((await stored(page)).visible), ['velkora', 'clean', 'custom']);
    assert.deepEqual((await rows(page)).map((r) => r.state), ['Sichtbar', 'Sichtbar', 'Sichtbar']);
    assert.deepEqual(await selectOptions(page), ['velkora', 'clean', 'custom']);
    assert.equal(await page.inputValue('#presetSelect'), 'clean');
    await page.context().close();
  });

  it('keeps the focus on the row control that redrew the list, with a ring only after a key', async () => {
    const customs = ['A', 'B', 'C'].map((name) => record({ id: `custom-${name.toLowerCase()}-1`, name }));
    const { page, dialogs } = await openApp(env, { customs });
    await page.click('#presetsTab');
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      const attribute = el.getAttributeNames().find((a) => a.startsWith('data-'));
      return attribute ? [attribute, el.getAttribute(attribute), el.matches(':focus-visible')] : [el.tagName];
    });
    // Reaches a control by Tab from the one before it, as a keyboard user does.
    const tabTo = async (before) => {
      await page.focus(before);
      await page.keyboard.press('Tab');
    };
    // [what, step, where the focus is afterwards, the rows left]
    const cases = [
      ['Space on a switch', async () => { await tabTo('[data-preset-delete="custom-b-1"]'); await page.keyboard.press('Space'); },
        ['data-visibility-preset', 'custom-b-1', true], ['Velkora', 'Clean', 'Eigene CI', 'A', 'B', 'C']],
      ['Enter on LÖSCHEN, answered no', async () => {
        dialogs.answer(false);
        await tabTo('[data-preset-export="custom-b-1"]');
        await page.keyboard.press('Enter');
      }, ['data-preset-delete', 'custom-b-1', true], ['Velkora', 'Clean', 'Eigene CI', 'A', 'B', 'C']],
      ['Enter on LÖSCHEN: the next row\'s', () => page.keyboard.press('Enter'),
        ['data-preset-delete', 'custom-c-1', true], ['Velkora', 'Clean', 'Eigene CI', 'A', 'C']],
      ['Enter on LÖSCHEN of the last row: the row before', () => page.keyboard.press('Enter'),
        ['data-preset-delete', 'custom-a-1', true], ['Velkora', 'Clean', 'Eigene CI', 'A']],
      ['a click on a switch: no ring', () => page.click('.switch-row:has([data-visibility-preset="clean"]) .switch'),
        ['data-visibility-preset', 'clean', false], ['Velkora', 'Clean', 'Eigene CI', 'A']],
    ];
    for (const [what, step, want, names] of cases) {
      await step();
      assert.deepEqual(await focused(), want, what);
      assert.deepEqual((await rows(page)).map((r) => r.name), names, what);
    }
    assert.deepEqual((await rows(page)).map((r) => r.state), ['Sichtbar', 'Ausgeblendet', 'Sichtbar', 'Sichtbar']);
    await page.context().close();
  });

  it('saves the current design as a new template, falling back from an unoffered scheme', async () => {
    const customs = [record({ name: 'Kunde', defaultCompany: '', filenameScheme: 'station-city' })];
    const { page, dialogs } = await openApp(env, { customs });
    await page.selectOption('#presetSelect', 'custom-kunde-1');
    await page.fill('#fgHex', '#AA0000');
    await page.selectOption('#dotStyle', 'square');
    await page.fill('#metaCompany', 'Muster GmbH');
    await page.click('#presetsTab');
    await page.click('#saveCurrentAsPresetBtn');
    assert.equal(await page.getAttribute('#presetsTab', 'class'), 'tab is-active');
    assert.deepEqual(await editorState(page), {
      open: true, title: 'Neue Vorlage', name: 'Kunde Kopie', subtitle: 'Eigene Vorlage', company: 'Muster GmbH',
      prefix: 'KD', fg: '#AA0000', dotStyle: 'square', scheme: 'company-branch-city', preview: 'Kein Logo ausgewählt',
    });
    await page.click('#savePresetBtn');
    await dialogs.untilAlerts(1);
    const copy = (await storedCustoms(page))[1];
    assert.deepEqual([copy.foreground, copy.dotStyle, copy.defaultCompany, copy.filenameScheme],
      ['#AA0000', 'square', 'Muster GmbH', 'company-branch-city']);
    assert.equal(await page.inputValue('#presetSelect'), copy.id);
    await page.context().close();
  });

  it('takes a logo into the editor, refuses an oversized one and removes it again', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    await page.click('#newPresetBtn');
    let state = await editorState(page);
    assert.equal(state.name, 'Neue Vorlage');
    assert.equal(state.scheme, '');
    const img = '#presetLogoPreview img';
    await page.setInputFiles('#presetLogoFile', pngFile(makePng(1000, 500)));
    await page.waitForSelector(img);
    assert.deepEqual(await page.$eval(img, (i) => [i.alt, i.naturalWidth, i.naturalHeight]), ['Logo-Vorschau', 384, 192]);
    const first = await page.getAttribute(img, 'src');
    await page.setInputFiles('#presetLogoFile', pngFile(Buffer.alloc(2000001), 'big.png'));
    assert.deepEqual(await dialogs.untilAlerts(1), ['Bitte ein Logo unter 2 MB verwenden.']);
    assert.equal(await page.$eval('#presetLogoFile', (i) => i.files.length), 0);
    assert.equal(await page.getAttribute(img, 'src'), first);
    await page.click('#removePresetLogoBtn');
    assert.equal(await page.textContent('#presetLogoPreview'), 'Kein Logo ausgewählt');
    await page.setInputFiles('#presetLogoFile', pngFile(makePng(20, 20)));
    await page.waitForSelector(img);
    await page.setInputFiles('#presetLogoFile', []);
    await page.waitForSelector(img, { state: 'detached' });
    assert.equal(await page.textContent('#presetLogoPreview'), 'Kein Logo ausgewählt');
    await page.setInputFiles('#presetLogoFile', path.join(FIXTURES, 'logo.svg'));
    await page.waitForSelector(img);
    await page.$eval('#presetLogoSize', (r) => { r.value = '0.27'; r.dispatchEvent(new Event('input')); });
    assert.equal(await page.textContent('#presetLogoSizeLabel'), '27 %');
    await page.click('#savePresetBtn');
    await dialogs.untilAlerts(2);
    const [saved] = await storedCustoms(page);
    assert.match(saved.logo, /^data:image\/png;base64,/);
    assert.deepEqual([saved.name, saved.filenameScheme, saved.logoSize], ['Neue Vorlage', 'station-city', 0.27]);
    await page.context().close();
  });

  it('keeps the list when local storage refuses it; the next save stores one template, not two', async () => {
    const { page, dialogs } = await openApp(env);
    await page.click('#presetsTab');
    await page.click('#newPresetBtn');
    await page.fill('#presetName', 'Groß');
    const img = '#presetLogoPreview img';
    await page.setInputFiles('#presetLogoFile', pngFile(noisyPng(200)));
    await page.waitForSelector(img);
    // Any list holding this logo is too large; one with a tiny logo fits.
    await page.$eval(img, (i) => { window.__storageCap = i.getAttribute('src').length; });
    for (let attempt = 1; attempt <= 2; attempt += 1) {
      await page.click('#savePresetBtn');
      assert.equal((await dialogs.untilAlerts(attempt))[attempt - 1], STORE_ALERT);
      assert.equal((await stored(page)).custom, null);
      assert.equal((await rows(page)).length, 3);
      const state = await editorState(page);
      assert.deepEqual([state.open, state.name], [true, 'Groß']);
    }
    assert.deepEqual((await hostRecord(page)).stateSaves, []);
    await page.setInputFiles('#presetLogoFile', pngFile(makePng(16, 16)));
    await page.waitForFunction((big) => document.querySelector('#presetLogoPreview img').src.length < big,
      await page.evaluate(() => window.__storageCap));
    await page.click('#savePresetBtn');
    assert.equal((await dialogs.untilAlerts(3))[2], 'Vorlage „Groß“ wurde lokal gespeichert.');
    const customs = await storedCustoms(page);
    assert.deepEqual(customs.map((p) => p.name), ['Groß']);
    assert.equal((await rows(page)).length, 4);
    await page.context().close();
  });

  it('an unreadable stored list never makes a save, an import or a delete fail; a lost copy is told once', async () => {
    const LOST = 'Die gespeicherte, nicht lesbare Vorlagenliste konnte nicht aufbewahrt werden.';
    const UNREADABLE_KEY = `${CUSTOM_KEY}.unreadable`;
    // [what, storage entries at start, quota in characters, copy kept after the first save]
    const cases = [
      ['the copy does not fit beside the list', [[CUSTOM_KEY, 'x'.repeat(1800)]], 3000, null],
      ['an older copy stands in the way of the list', [[CUSTOM_KEY, '[]'], [UNREADABLE_KEY, 'y'.repeat(1800)]], 2200, null],
      ['the copy fits', [[CUSTOM_KEY, 'z'.repeat(300)]], 3000, 'z'.repeat(300)],
    ];
    for (const [what, entries, quota, kept] of cases) {
      await withApp(env, { entries, quota }, async ({ page, dialogs }) => {
        await page.click('#presetsTab');
        await page.click('#newPresetBtn');
        await page.fill('#presetName', 'Neu');
        await page.fill('#presetSubtitle', 'n'.repeat(80));
        await page.fill('#presetDefaultCompany', 'c'.repeat(80));
        await page.click('#savePresetBtn');
        const saved = 'Vorlage „Neu“ wurde lokal gespeichert.';
        const notices = kept === null ? [LOST, saved] : [saved];
        assert.equal((await dialogs.untilAlerts(1))[0], notices[0], what);
        assert.deepEqual(await dialogs.untilAlerts(notices.length), notices, what);
        assert.equal(await page.evaluate((k) => localStorage.getItem(k), UNREADABLE_KEY), kept, what);
        await page.setInputFiles('#presetImportFile', { name: 'a.json', mimeType: 'application/json',
          buffer: Buffer.from(JSON.stringify([{ name: 'Importiert' }])) });
        assert.equal((await dialogs.untilAlerts(notices.length + 1))[notices.length], '1 Vorlage(n) importiert.', what);
        assert.deepEqual((await storedCustoms(page)).map((p) => p.name), ['Neu', 'Importiert'], what);
        const neu = (await storedCustoms(page))[0].id;
        await page.click(`[data-preset-delete="${neu}"]`);
        assert.deepEqual((await storedCustoms(page)).map((p) => p.name), ['Importiert'], what);
        await page.click('#exportCustomPresetsBtn');
        await page.waitForFunction(() => window.__hostCalls.filter((c) => c.fn === 'fs.writeFile').length === 1);
        assert.equal(dialogs.alerts().length, notices.length + 1, `${what}: no further alert`);
      }, openApp);
    }
  });

  it('without visibility management has no templates tab or card, and redraws still work', async () => {
    const { page, dialogs } = await openApp(env, { path: 'novis.html', visible: ['clean'] });
    assert.equal(await page.$('#presetsTab'), null);
    assert.equal(await page.$('#presetsPanel'), null);
    assert.equal(await page.$$eval('.tab', (tabs) => tabs.length), 2);
    assert.deepEqual(await selectOptions(page), ['velkora', 'clean', 'custom']);
    await page.selectOption('#presetSelect', 'custom');
    assert.equal(await page.textContent('#previewPresetName'), 'Eigene CI');
    assert.deepEqual(dialogs.log, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
