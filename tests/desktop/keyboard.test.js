'use strict';
// End to end: the keyboard walk through the batch and templates screens in the window, with real
// key strokes. Enter and Space on the labels around the hidden file inputs open WebKitGTK's file
// chooser, a file picked there by typing its path is read, and the focused switch shows its ring,
// also after Space on it has drawn the list anew.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const d = require('./support/desktop');
const k = require('../support/keyboard');

const root = path.resolve(__dirname, '..', '..');
const SAMPLE_CSV = path.join(root, 'app', 'Vorlage-Serienerstellung.csv');
const TWO_TEMPLATES = path.join(root, 'tests', 'fixtures', 'templates', 'bare-array.json');

// Document-start script: records the id of every file input that is activated.
const PROBE = `window.__fileClicks = [];
document.addEventListener('click', (e) => {
  if (e.target.type === 'file') window.__fileClicks.push(e.target.id);
}, true);`;

describe('the batch and templates screens from the keyboard', { skip: d.skipUnlessBuilt, timeout: 180000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  it('Tab reaches both choosers, Enter and Space open them, and the switch shows its focus', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home, probe: PROBE });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      const [main] = await d.windows(x.display, '^Velkora QR$');
      // Keys reach the controls only once the start-up has wired them.
      await app.evaluate(`while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
        await new Promise((r) => setTimeout(r, 25));
      }`);
      const focused = () => app.evaluate(`return (${k.focusedControl})();`);
      const ringOf = (selector) => app.evaluate(`return (${k.ringOf})(${JSON.stringify(selector)});`);
      // A key stroke reaches the page on another road than the test's scripts, so each stop is
      // read once the focus has left the control it was on.
      const press = async (count, key = 'Tab') => {
        const stops = [];
        for (let i = 0; i < count; i += 1) {
          await app.evaluate('window.__leaving = document.activeElement;');
          await d.typeInto(x.display, main, [{ key }]);
          stops.push(await app.evaluate(`for (let i = 0; i < 400 && document.activeElement === window.__leaving; i++) {
            await new Promise((r) => setTimeout(r, 25));
          }
          return (${k.focusedControl})();`));
        }
        return stops;
      };
      // Presses `key` on the focused label and returns the chooser window it opened, with the
      // input that was activated.
      const openChooser = async (key) => {
        await d.typeInto(x.display, main, [{ key }]);
        const ids = await d.windows(x.display, '.', 2);
        const chooser = ids.find((id) => id !== main);
        const input = await app.evaluate('return window.__fileClicks.splice(0);');
        return { chooser, input };
      };
      const isShown = async (window) =>
        (await d.xdotool(x.display, ['search', '--onlyvisible', '--name', '.']).catch(() => '')).split('\n').includes(window);
      const cancel = async (chooser) => {
        await d.typeInto(x.display, chooser, [{ key: 'Escape' }]);
        await d.windowGone(x.display, chooser);
      };
      // Polls for up to `ms` until `window` is no longer shown; tells whether it went.
      const goneWithin = async (window, ms) => {
        for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
          if (!await isShown(window)) return true;
        }
        return false;
      };
      // Types the file's path into the chooser's location entry and presses Return. A Return that
      // meets the entry's completion list only takes the completion, so when the chooser is still
      // there a while later, Return is pressed once more.
      const pick = async (chooser, file) => {
        await d.typeInto(x.display, chooser, [{ key: 'ctrl+l' }, { text: file }, { key: 'Return' }]);
        if (!await goneWithin(chooser, 3000)) await d.typeInto(x.display, chooser, [{ key: 'Return' }]);
        await d.windowGone(x.display, chooser);
      };

      assert.deepEqual(await press(2), k.TAB_ROW);
      await d.typeInto(x.display, main, [{ key: 'Return' }]);
      assert.deepEqual(await press(k.BATCH_STOPS.length), k.BATCH_STOPS);
      assert.deepEqual(await ringOf('#dropzone'), k.FIELD_RING);

      const scrolled = await app.evaluate('return scrollY;');
      let opened = await openChooser('Return');
      assert.deepEqual(opened.input, ['batchFile']);
      await cancel(opened.chooser);
      assert.equal(await focused(), '#dropzone');
      opened = await openChooser('space');
      assert.deepEqual(opened.input, ['batchFile']);
      assert.equal(await app.evaluate('return scrollY;'), scrolled, 'Space opens the chooser instead of scrolling');
      await pick(opened.chooser, SAMPLE_CSV);
      assert.equal(await app.evaluate(`for (let i = 0; i < 400 && !document.querySelector('#batchMessage').textContent; i++) {
        await new Promise((r) => setTimeout(r, 25));
      }
      return document.querySelector('#batchMessage').textContent;`),
      'Vorlage-Serienerstellung.csv lokal eingelesen · 2 Ziel-Link(s) bereit.');

      assert.deepEqual(await press(k.BATCH_STOPS.length - 1, 'shift+Tab'), k.BATCH_STOPS.slice(0, -1).reverse());
      await d.typeInto(x.display, main, [{ key: 'Return' }]);
      const toImport = await press(3);
      assert.deepEqual(await ringOf(k.IMPORT_LABEL), k.FIELD_RING);
      opened = await openChooser('Return');
      assert.deepEqual(opened.input, ['presetImportFile']);
      await cancel(opened.chooser);
      opened = await openChooser('space');
      assert.deepEqual(opened.input, ['presetImportFile']);
      const before = app.events.length;
      await pick(opened.chooser, TWO_TEMPLATES);
      const shown = await app.waitEvent((e) => e.event === 'dialog' && app.events.indexOf(e) >= before);
      assert.deepEqual([shown.kind, shown.text], ['message', '2 Vorlage(n) importiert.']);
      const dialog = (await d.windows(x.display, '^Velkora QR$', 2)).find((id) => id !== main);
      await d.typeInto(x.display, dialog, [{ key: 'Return' }]);
      await d.windowGone(x.display, dialog);

      assert.deepEqual([...toImport, ...await press(k.TEMPLATE_STOPS.length - 3)], k.TEMPLATE_STOPS);
      assert.equal((await ringOf('[data-visibility-preset="velkora"]')).outline, k.SWITCH_RING);
      assert.equal((await ringOf('[data-visibility-preset="clean"]')).outline, 'none');

      // Space redraws the list: the focus moves to the new switch of the same template, with its ring.
      for (const state of k.SWITCH_TOGGLES) {
        assert.deepEqual(await press(1, 'space'), ['switch velkora']);
        assert.deepEqual(await app.evaluate(`return (${k.switchState})('velkora');`), state);
        assert.equal((await ringOf('[data-visibility-preset="velkora"]')).outline, k.SWITCH_RING);
      }
      assert.deepEqual(await press(k.AFTER_SWITCH.length), k.AFTER_SWITCH);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });
});
