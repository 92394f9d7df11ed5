'use strict';
// The batch and templates screens from the keyboard alone: Tab reaches the labels around the
// hidden file choosers in their place, Enter and Space open the choosers, and the focused
// control shows a ring.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { startEnv } = require('../support/browser');
const { startedPage, withApp } = require('../support/page');
const k = require('../support/keyboard');

const ROOT = path.resolve(__dirname, '..', '..');
const SAMPLE_CSV = fs.readFileSync(path.join(ROOT, 'app', 'Vorlage-Serienerstellung.csv'));
const TWO_TEMPLATES = fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', 'templates', 'bare-array.json'));

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

// Presses `key` `count` times and returns where the focus stopped each time.
async function press(page, count, key = 'Tab') {
  const stops = [];
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press(key);
    stops.push(await page.evaluate(k.focusedControl));
  }
  return stops;
}

// Presses `key` and returns the file chooser it opened and the id of its input.
async function chooserOpenedBy(page, key) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press(key)]);
  return { chooser, id: await chooser.element().evaluate((input) => input.id) };
}

// Playwright catches choosers only while someone listens; a listener for the whole test keeps
// that on between two waits, so a chooser opened right after another one is caught as well.
function keepCatchingChoosers(page) {
  page.on('filechooser', () => {});
}

test('Tab, Enter and Space reach and open both file choosers and show the focus on a switch', async () => {
  await withApp(env, {}, async (page) => {
    keepCatchingChoosers(page);
    assert.deepEqual(await press(page, 2), k.TAB_ROW);
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#batch', (panel) => panel.classList.contains('is-active')), true);

    // The drop zone comes after the selects and shows the ring a focused select shows.
    const toSelects = await press(page, k.BATCH_STOPS.length - 2);
    assert.deepEqual(await page.evaluate(k.ringOf, '#batchExportFormat'), k.FIELD_RING);
    assert.deepEqual([...toSelects, ...await press(page, 2)], k.BATCH_STOPS);
    assert.deepEqual(await page.evaluate(k.ringOf, '#dropzone'), k.FIELD_RING);

    const scrolled = await page.evaluate(() => scrollY);
    assert.equal((await chooserOpenedBy(page, 'Enter')).id, 'batchFile');
    const bySpace = await chooserOpenedBy(page, 'Space');
    assert.equal(bySpace.id, 'batchFile');
    assert.equal(await page.evaluate(() => scrollY), scrolled, 'Space opens the chooser instead of scrolling');
    await bySpace.chooser.setFiles({ name: 'Vorlage-Serienerstellung.csv', mimeType: 'text/csv', buffer: SAMPLE_CSV });
    await page.waitForFunction(() => document.querySelector('#batchMessage').textContent ===
      'Vorlage-Serienerstellung.csv lokal eingelesen · 2 Ziel-Link(s) bereit.');

    // Back up to the tab row and into the templates screen.
    assert.deepEqual(await press(page, k.BATCH_STOPS.length - 1, 'Shift+Tab'), k.BATCH_STOPS.slice(0, -1).reverse());
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#presets', (panel) => panel.classList.contains('is-active')), true);
    const toImport = await press(page, 3);
    assert.deepEqual(await page.evaluate(k.ringOf, k.IMPORT_LABEL), k.FIELD_RING);
    assert.equal((await chooserOpenedBy(page, 'Enter')).id, 'presetImportFile');
    const importBySpace = await chooserOpenedBy(page, 'Space');
    assert.equal(importBySpace.id, 'presetImportFile');
    await importBySpace.chooser.setFiles({ name: 'vorlagen.json', mimeType: 'application/json', buffer: TWO_TEMPLATES });
    await page.waitForFunction(() => window.__alerts.length);
    assert.deepEqual(await page.evaluate(() => window.__alerts), ['2 Vorlage(n) importiert.']);

    assert.deepEqual([...toImport, ...await press(page, k.TEMPLATE_STOPS.length - 3)], k.TEMPLATE_STOPS);
    assert.equal((await page.evaluate(k.ringOf, '[data-visibility-preset="velkora"]')).outline, k.SWITCH_RING);
    assert.equal((await page.evaluate(k.ringOf, '[data-visibility-preset="clean"]')).outline, 'none');

    // Space redraws the list; the focus and its ring stay on the switch, and Tab goes on from there.
    for (const state of k.SWITCH_TOGGLES) {
      await page.keyboard.press('Space');
      assert.deepEqual(await page.evaluate(k.switchState, 'velkora'), state);
      assert.equal(await page.evaluate(k.focusedControl), 'switch velkora');
      assert.equal((await page.evaluate(k.ringOf, '[data-visibility-preset="velkora"]')).outline, k.SWITCH_RING);
    }
    assert.deepEqual(await press(page, k.AFTER_SWITCH.length), k.AFTER_SWITCH);

    // The mouse opens the chooser as before, and focus it gives shows no ring.
    const [byMouse] = await Promise.all([page.waitForEvent('filechooser'), page.click(k.IMPORT_LABEL)]);
    assert.equal(await byMouse.element().evaluate((input) => input.id), 'presetImportFile');
    assert.equal((await page.evaluate(k.ringOf, k.IMPORT_LABEL)).shadow, 'none');
    assert.deepEqual(page.errors, []);
  }, startedPage);
});
