'use strict';
// End to end: a plain download link of the page (the sample table on the batch screen) goes
// through the window's save dialog and lands exactly where the user says, or nowhere.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');
const load = require('./support/load');

const root = path.resolve(__dirname, '..', '..');
const SAMPLE = fs.readFileSync(path.join(root, 'app', 'Vorlage-Serienerstellung.csv'));

const skip = d.skipUnlessBuilt;

describe('downloads started by the page', { skip, timeout: 120000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  // Opens the batch screen and clicks "Beispiel-CSV herunterladen" with the mouse.
  async function clickSampleLink(app, main) {
    const at = await app.evaluate(`
      const link = [...document.querySelectorAll('a')].find((a) => a.textContent === 'Beispiel-CSV herunterladen');
      // The tabs are wired once the page's start-up has finished.
      for (let i = 0; i < 200 && !link.getClientRects().length; i++) {
        document.querySelector('.tab[data-tab="batch"]').click();
        await new Promise((r) => setTimeout(r, 25));
      }
      // The link may wrap; its first line is where a user clicks.
      const box = link.getClientRects()[0];
      return [Math.round(box.left + Math.min(box.width / 2, 20)), Math.round(box.top + box.height / 2)];`);
    const from = app.events.length;
    await d.xdotool(x.display, ['mousemove', '--window', main, String(at[0]), String(at[1]), 'click', '1']);
    const shown = await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'save' && app.events.indexOf(e) >= from);
    assert.equal(shown.text, 'Datei speichern');
    const [dialog] = await d.windows(x.display, '^Datei speichern$');
    return dialog;
  }

  it('asks with the save dialog, writes nothing on cancel and the served bytes at the picked path', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      const [main] = await d.windows(x.display, '^Velkora QR$');

      let dialog = await clickSampleLink(app, main);
      await d.typeInto(x.display, dialog, [{ key: 'Escape' }]);
      await d.windowGone(x.display, dialog);
      assert.deepEqual(tablesIn(home.dir), [], 'no table written on cancel');

      // The proposed name stays; only the folder is typed in front of it.
      const folder = path.join(home.dir, 'picked');
      fs.mkdirSync(folder);
      const target = path.join(folder, 'Vorlage-Serienerstellung.csv');
      dialog = await clickSampleLink(app, main);
      await d.typeInto(x.display, dialog, [{ key: 'Home' }, { text: folder + '/' }, { key: 'Return' }]);
      await d.waitFor(() => fs.existsSync(target) && fs.statSync(target).size === SAMPLE.length, 'the saved table');
      assert.ok(fs.readFileSync(target).equals(SAMPLE), 'the file equals the served document');

      // No second copy anywhere, no Downloads folder.
      assert.deepEqual(tablesIn(home.dir), [target]);
      assert.equal(fs.existsSync(path.join(home.dir, 'Downloads')), false);
      assert.doesNotMatch(app.stderr, /download not saved/);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('refuses a FIFO picked for the download at once and keeps answering', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      const [main] = await d.windows(x.display, '^Velkora QR$');
      const fifo = path.join(home.dir, 'Vorlage-Serienerstellung.csv');
      execFileSync('mkfifo', [fifo]);
      const seen = app.events.length;
      await clickSampleLink(app, main);
      await load.answerSaveDialogReplacing(app, x.display, seen, fifo);
      await d.waitFor(() => app.stderr.includes(
        `download not saved: Vorlage-Serienerstellung.csv: failed to open file at path: ${fifo} with error: not a regular file`),
      'the refusal on the error stream', 5000);
      // The window answers at once.
      assert.equal(await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`, 2000), null);
      assert.ok(fs.statSync(fifo).isFIFO());
      assert.deepEqual(await d.withTimeout(app.close(), 5000, 'exit after closing'), { code: 0, signal: null });
    } finally {
      app.kill();
      home.remove();
    }
  });

  // Clicks a link to `href` with a download name, as a page script can, and waits until the
  // host has refused it (a click soon after another would cancel the one before).
  async function clickRefused(app, href, why) {
    const pattern = new RegExp(`download not saved: velkora://localhost/.*: ${why}`, 'g');
    const seen = (app.stderr.match(pattern) || []).length;
    await clickLink(app, href);
    await d.waitFor(() => (app.stderr.match(pattern) || []).length > seen, `the refusal of ${href}`);
  }

  function clickLink(app, href) {
    return app.evaluate(`
      const a = document.createElement('a');
      a.href = ${JSON.stringify(href)};
      a.download = '';
      a.click();
      return true;`);
  }

  it('opens no dialog for a download that names no document of the page', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      for (const href of ['evil.desktop', '.bashrc', 'a%0Ab.txt', 'nothing/here.csv', 'Vorlage-Serienerstellung.CSV']) {
        await clickRefused(app, href, 'not a document of the page');
      }
      // The sample table, asked for after them, is the first and only dialog.
      await clickLink(app, 'Vorlage-Serienerstellung.csv?v=1');
      await app.waitEvent((e) => e.event === 'dialog');
      assert.deepEqual(app.events.filter((e) => e.event === 'dialog').map((e) => e.kind), ['save']);
      const [dialog] = await d.windows(x.display, '^Datei speichern$');
      await d.typeInto(x.display, dialog, [{ key: 'Escape' }]);
      await d.windowGone(x.display, dialog);
      assert.deepEqual(fs.readdirSync(home.dir).filter((n) => !['data', 'cache', 'config'].includes(n)), []);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('drops clicks on the link while its save dialog is open', async () => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      await clickLink(app, 'Vorlage-Serienerstellung.csv');
      await app.waitEvent((e) => e.event === 'dialog');
      for (let i = 1; i < 40; i++) await clickRefused(app, 'Vorlage-Serienerstellung.csv', 'another dialog is open');
      assert.equal(app.events.filter((e) => e.event === 'dialog').length, 1);
      const dialogs = await d.windows(x.display, '^Datei speichern$');
      assert.equal(dialogs.length, 1);
      await d.typeInto(x.display, dialogs[0], [{ key: 'Escape' }]);
      await d.windowGone(x.display, dialogs[0]);
      // Free again: the next click opens the dialog.
      await clickLink(app, 'Vorlage-Serienerstellung.csv');
      await app.waitEvent((e) => e.event === 'dialog' && app.events.filter((f) => f.event === 'dialog').length === 2);
      const [again] = await d.windows(x.display, '^Datei speichern$');
      await d.typeInto(x.display, again, [{ key: 'Escape' }]);
      await d.windowGone(x.display, again);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });
});

// Every .csv file below `dir`.
function tablesIn(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return tablesIn(full);
    return e.name.endsWith('.csv') ? [full] : [];
  });
}
