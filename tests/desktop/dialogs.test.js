'use strict';
// End to end: the window asked to end while a dialog is open (SIGTERM, SIGHUP, SIGINT or its
// close request) ends the dialog as its cancel button does, answers those waiting their turn
// the same way without showing them, and closes as it does without one: the file write sent
// before lands whole and the exit code is 0. A page's dialogs go with the page.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');
const load = require('./support/load');

const skip = d.skipUnlessBuilt;
// One message: the bridge sends larger files in pieces, one after the answer to another.
const BYTES = 256 * 1024;

// Each kind of dialog the window shows, opened without waiting for it. `answered` is what the
// dialog answers on cancel; the web view's own file chooser reports nothing.
const KINDS = [
  { kind: 'save', answered: null,
    open: (app) => app.evaluate(`__HOST__.dialog.save({ title: 'Datei speichern', defaultPath: 'QR-Code.png' }); return true;`) },
  { kind: 'open', answered: null,
    open: (app) => app.evaluate(`__HOST__.dialog.open({ title: 'Vorlagen importieren' }); return true;`) },
  { kind: 'download', event: 'save', answered: null,
    open: (app) => app.evaluate(`
      const a = document.createElement('a');
      a.href = 'Vorlage-Serienerstellung.csv';
      a.download = '';
      a.click();
      return true;`) },
  // The page's script waits in confirm, so no answer of it is awaited.
  { kind: 'confirm', answered: false,
    open: (app) => { app.evaluate(`confirm('Eigene Vorlage „Test“ wirklich löschen?');`).catch(() => {}); } },
  { kind: 'file chooser', open: openFileChooser },
];

const ENDERS = [
  { name: 'SIGTERM', end: (app) => app.child.kill('SIGTERM') },
  { name: 'SIGHUP', end: (app) => app.child.kill('SIGHUP') },
  { name: 'SIGINT', end: (app) => app.child.kill('SIGINT') },
  { name: 'the close request', end: (app) => app.child.stdin.write(JSON.stringify({ close: true }) + '\n') },
];

// Presses Return on the batch screen's drop zone, which opens the web view's file chooser.
async function openFileChooser(app, display) {
  await app.evaluate(`
    // The controls are wired once the start-up has finished.
    while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
      await new Promise((r) => setTimeout(r, 25));
    }
    const zone = document.getElementById('dropzone');
    for (let i = 0; i < 200 && !zone.getClientRects().length; i++) {
      document.querySelector('.tab[data-tab="batch"]').click();
      await new Promise((r) => setTimeout(r, 25));
    }
    zone.focus();`);
  const [main] = await d.windows(display, '^Velkora QR$');
  await d.typeInto(display, main, [{ key: 'Return' }]);
  await d.windows(display, '.', 2);
}

describe('dialogs when the window or its page goes', { skip, timeout: 900000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  it('ends every kind of open dialog as cancelled and closes with 0 when asked to end', async (t) => {
    for (const kind of KINDS) {
      for (const ender of ENDERS) {
        const what = `${ender.name} while the ${kind.kind} dialog is open`;
        const home = d.makeHome();
        const app = d.launch({ display: x.display, home });
        try {
          await app.waitEvent((e) => e.event === 'load-finished', 90000);
          const picked = path.join(home.dir, 'QR-Codes_clean.zip');
          const seen = app.events.length;
          const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: 'QR-Codes_clean.zip' });`);
          await load.answerSaveDialog(app, x.display, seen, picked);
          assert.equal(await chosen, picked);
          const before = app.events.length;
          // Sent before the dialog is asked for, and not awaited: it travels while the dialog opens.
          await app.evaluate(`__HOST__.fs.writeFile(${JSON.stringify(picked)}, new Uint8Array(${BYTES}).map((_, i) => i % 251));
            await new Promise((r) => setTimeout(r, 0));
            return true;`);
          await kind.open(app, x.display);
          const shown = (e) => e.event === 'dialog' && app.events.indexOf(e) >= before;
          if (kind.event !== undefined || kind.answered !== undefined) await app.waitEvent(shown);
          // One more waits behind it and is answered unshown; the page cannot ask while it
          // waits in confirm.
          if (kind.kind !== 'file chooser' && kind.kind !== 'confirm') {
            await app.evaluate(`__HOST__.dialog.save({ title: 'Dahinter' }); return true;`);
          }
          const ending = Date.now();
          ender.end(app);
          assert.deepEqual(await d.withTimeout(app.exited, 10000, what), { code: 0, signal: null }, what);
          t.diagnostic(`${what}: ended after ${Date.now() - ending} ms`);
          const after = app.events.slice(before);
          if (kind.answered !== undefined) {
            assert.deepEqual(after.filter((e) => e.event === 'dialog').map((e) => e.kind), [kind.event || kind.kind], what);
            assert.deepEqual(after.filter((e) => e.event === 'dialog-answered').map((e) => e.answer), [kind.answered], what);
          }
          const written = fs.readFileSync(picked);
          assert.equal(written.length, BYTES, `${what}: the file sent before`);
          assert.ok(written.every((b, i) => b === i % 251), `${what}: the bytes sent`);
          assert.doesNotMatch(app.stderr, /download not saved/, what);
        } finally {
          app.kill();
          home.remove();
        }
      }
    }
  });

  // The save dialog's own question runs an event loop inside the chooser's code; the dialog
  // is not destroyed beneath it.
  it('ends the save dialog as cancelled while it asks whether to replace the picked file', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished', 90000);
      const existing = path.join(home.dir, 'QR-Code.png');
      fs.writeFileSync(existing, 'alt');
      await app.evaluate(`__HOST__.dialog.save({ title: 'Datei speichern', defaultPath: ${JSON.stringify(existing)} }); return true;`);
      await app.waitEvent((e) => e.event === 'dialog');
      const [dialog] = await d.windows(x.display, '^Datei speichern$');
      const shown = async () => (await d.xdotool(x.display, ['search', '--onlyvisible', '--name', '.*'])).split('\n');
      const before = await shown();
      await d.typeInto(x.display, dialog, [{ key: 'Return' }]);
      // The question is a window of its own, without a name.
      const question = async () => {
        for (const id of (await shown()).filter((w) => !before.includes(w))) {
          if (await d.xdotool(x.display, ['getwindowname', id]) === '') return true;
        }
        return false;
      };
      for (let i = 0; !await question(); i++) {
        assert.ok(i < 100, 'the question whether to replace the file is shown');
        await new Promise((r) => setTimeout(r, 100));
      }
      app.child.kill('SIGTERM');
      assert.deepEqual(await d.withTimeout(app.exited, 10000, 'exit'), { code: 0, signal: null });
      assert.deepEqual(app.events.filter((e) => e.event === 'dialog-answered').map((e) => e.answer), [null]);
      assert.equal(fs.readFileSync(existing, 'utf8'), 'alt');
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('drops the dialogs a page asked for when it reloads and shows the new page\'s', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished', 90000);
      await app.evaluate(`
        for (let i = 0; i < 5; i++) __HOST__.dialog.save({ title: 'Alte Seite ' + i });
        return true;`);
      await app.waitEvent((e) => e.event === 'dialog');
      await app.evaluate(`setTimeout(() => location.reload(), 0); return true;`);
      await app.waitEvent((e) => e.event === 'load-finished' && app.events.filter((f) => f.event === 'load-finished').length === 2);
      await app.evaluate(`__HOST__.dialog.save({ title: 'Neue Seite' }); return true;`);
      await app.waitEvent((e) => e.event === 'dialog' && e.text === 'Neue Seite');
      const [dialog] = await d.windows(x.display, '^Neue Seite$');
      // The new page's dialog is the only one left: cancelled, no other follows it.
      await d.typeInto(x.display, dialog, [{ key: 'Escape' }]);
      await d.windowGone(x.display, dialog);
      await new Promise((r) => setTimeout(r, 500));
      assert.deepEqual(app.events.filter((e) => e.event === 'dialog').map((e) => e.text), ['Alte Seite 0', 'Neue Seite']);
      assert.deepEqual(app.events.filter((e) => e.event === 'dialog-answered').map((e) => e.answer), [null, null]);
      assert.match(app.stderr, /dropped 4 dialogs that an earlier page asked for/);
      assert.equal((await d.windows(x.display, '^(Alte Seite|Neue Seite|Datei speichern)', 0)).length, 0);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });
});
