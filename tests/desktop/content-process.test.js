'use strict';
// The web view's content process ends under the running window (a crash in the graphics
// driver, the memory limit, a kill): the window loads its start page again, which brings back
// what the user typed and says so, and gives up with a notice when the process keeps ending.
// The executable is the test build.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');
const load = require('./support/load');

const NOTICE = 'Die Ansicht wurde mehrmals kurz hintereinander unerwartet beendet und wird nicht mehr neu geladen. '
  + 'Bitte Velkora QR schließen und neu starten.';

// The pid of the host's web content process (its name as /proc gives it, cut to 15 characters)
// once there is one other than those in `gone` and it runs script. WebKit's own process
// launcher ends the host when a process it starts dies before it has told its pid back.
async function contentProcess(app, gone = []) {
  let pid;
  await d.waitFor(() => {
    const found = load.processTree(app.child.pid).find((p) => p.name === 'WebKitWebProces' && !gone.includes(p.pid));
    pid = found && found.pid;
    return pid !== undefined;
  }, 'a web content process of the host', 60000);
  const deadline = Date.now() + 60000;
  while (!await app.evaluate('return true;').catch(() => false)) {
    if (Date.now() > deadline) throw new Error(`content process ${pid} runs no script`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return pid;
}

const RESTART_NOTICE = 'Die Ansicht wurde unerwartet beendet und neu gestartet.\n'
  + 'Die Eingaben des Einzelcodes sind wiederhergestellt.';

// What the restart test types with real keys on a German layout, field by field.
const TYPED_FIELDS = [
  ['[data-key=firstName]', 'Jörg'], ['[data-key=lastName]', 'Weiß'], ['[data-key=company]', 'Bäckerei Müller & Söhne'],
  ['[data-key=phone]', '+49 40 123456'], ['[data-key=email]', 'joerg@example.com'], ['[data-key=website]', 'example.com/öffnungszeiten'],
  ['#metaCompany', 'Müller GmbH'], ['#metaStation', '4711'], ['#metaBranch', 'Filiale Süd'], ['#metaCity', 'Lübeck'],
];

// Page script: the kind, every typed field and the file name, as the screen shows them.
const SHOWN_FIELDS = `return [document.querySelector('#qrType').value,
  ...${JSON.stringify(TYPED_FIELDS.map(([selector]) => selector))}.map((s) => document.querySelector(s).value),
  document.querySelector('#filenamePreview').textContent];`;

function loadsFinished(app) {
  return app.events.filter((e) => e.event === 'load-finished').length;
}

const MiB = 1024 * 1024;

describe('the web view\'s content process ends', { skip: d.skipUnlessBuilt, timeout: 300000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  async function openApp(home, env = {}) {
    const app = d.launch({ display: x.display, home, env });
    await app.waitEvent((e) => e.event === 'load-finished', 90000);
    const [main] = await d.windows(x.display, '^Velkora QR$');
    return { app, main };
  }

  it('loads the start page again with the user\'s templates and carries on', async () => {
    const home = d.makeHome();
    const { app, main } = await openApp(home);
    try {
      await app.evaluate(d.SAVE_TEMPLATE);
      await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message' && e.text.startsWith('Vorlage „Tankstelle Nord“'));
      await d.dismissMessage(x.display, main);
      await d.waitFor(() => fs.existsSync(home.stateFile) && fs.readFileSync(home.stateFile, 'utf8').includes('Tankstelle Nord'),
        'the template in qr-state.json');

      const killed = await contentProcess(app);
      process.kill(killed, 'SIGKILL');
      await d.waitFor(() => loadsFinished(app) >= 2, 'the start page loaded again', 90000);
      assert.notEqual(await contentProcess(app, [killed]), killed);
      const names = await app.evaluate(d.TEMPLATE_NAMES);
      assert.ok(names.some((n) => n.includes('Tankstelle Nord')), `template choices: ${names.join(', ')}`);
      assert.match(app.stderr, /content process crashed; loading the start page again/);
      // The new page reaches the host as the first one did.
      const state = JSON.parse(await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`));
      assert.ok(state.customPresets.some((p) => p.name === 'Tankstelle Nord'));
      assert.equal(await app.notice(), null);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  const SIZE = 20 * MiB;
  const SEED = 0xb16;

  // Answers a save dialog with each name in `names` (files in `dir`); resolves the paths as the page got them.
  async function pick(app, dir, names) {
    const picked = [];
    for (const name of names) {
      const seen = app.events.length;
      const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: ${JSON.stringify(name)} });`);
      await load.answerSaveDialog(app, x.display, seen, path.join(dir, name));
      picked.push(await chosen);
    }
    return picked;
  }

  // Ends the content process and answers the text of the notice that the start page loaded
  // again shows; `killed` holds the processes ended before, and gets this one.
  async function noticeAfterEnd(app, main, killed = []) {
    killed.push(await contentProcess(app, killed));
    const from = app.events.length;
    const loads = loadsFinished(app);
    process.kill(killed.at(-1), 'SIGKILL');
    await d.waitFor(() => loadsFinished(app) > loads, 'the start page loaded again', 90000);
    const notice = await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message' && app.events.indexOf(e) >= from, 60000);
    await d.dismissMessage(x.display, main);
    return notice.text;
  }

  // Has the page write SIZE bytes to the picked `big` and kills its content process once about
  // 2 MB are on disk in `out`; answers the restart notice's text (dismissed) and the address
  // the start page was loaded again with. `killed` gathers the ended processes.
  async function diesWhileWriting(app, main, big, out, killed) {
    const largest = () => Math.max(0, ...fs.readdirSync(out).map((n) => {
      try { return fs.statSync(path.join(out, n)).size; } catch { return 0; }
    }));
    assert.equal(await app.evaluate(load.patternBlobScript('__big', SIZE, SEED), 60000), SIZE);
    await app.evaluate(`window.__writing = __HOST__.fs.writeFile(${JSON.stringify(big)}, window.__big); return true;`);
    await d.waitFor(() => largest() >= 2 * MiB, 'about 2 MB on disk', 60000);
    const notice = await noticeAfterEnd(app, main, killed);
    assert.ok(notice.startsWith('Die Ansicht wurde unerwartet beendet und neu gestartet.\n'), notice);
    // As loaded: the page may have put its plain address back in place since.
    const loaded = await app.evaluate(`return performance.getEntriesByType('navigation')[0].name;`);
    return { notice, search: new URL(loaded).search };
  }

  // The page goes with about 2 MB of a 20 MB file on disk: under the picked name there is what
  // was there before (nothing, or an older file), nothing is left beside it, and the start page
  // loaded again names the file. A write that the page finishes replaces the older file whole.
  it('leaves a picked file as it was when the page dies while writing it, and names it at the restart', async () => {
    const home = d.makeHome();
    const out = path.join(home.dir, 'out');
    fs.mkdirSync(out);
    const big = path.join(out, 'big.bin');
    const { app, main } = await openApp(home);
    try {
      assert.deepEqual(await pick(app, out, ['big.bin']), [big]);
      const older = Buffer.from('an older big.bin\n'.repeat(1000));
      const killed = [];
      for (const before of [null, older]) {
        if (before) {
          fs.writeFileSync(big, before);
          fs.chmodSync(big, 0o640);
        }
        const { notice, search } = await diesWhileWriting(app, main, big, out, killed);
        assert.ok(notice.endsWith(`\nNicht fertig gespeichert und daher nicht geändert: ${big}`), notice);
        assert.deepEqual(fs.readdirSync(out), before ? ['big.bin'] : [], 'no temporary file, nothing new under the name');
        if (before) {
          assert.deepEqual(fs.readFileSync(big), before);
          assert.equal(fs.statSync(big).mode & 0o777, 0o640);
        }
        assert.equal(search, `?restarted=1&unfinished=${encodeURIComponent(big)}`);
      }

      assert.equal(await app.evaluate(load.patternBlobScript('__big', SIZE, SEED), 60000), SIZE);
      await app.evaluate(`await __HOST__.fs.writeFile(${JSON.stringify(big)}, window.__big); return true;`, 120000);
      assert.deepEqual(fs.readdirSync(out), ['big.bin']);
      assert.equal(fs.statSync(big).size, SIZE);
      assert.equal(load.firstDifference(big, SEED), -1, 'the file equals the blob byte for byte');
      assert.equal(fs.statSync(big).mode & 0o777, 0o640, 'the older file\'s permissions');
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  // A file with a second name is written into, not replaced: a page that dies while writing it
  // has cut it short, and the notice says so.
  it('says a picked file written in place was cut short when the page dies while writing it', async () => {
    const home = d.makeHome();
    const out = path.join(home.dir, 'out');
    fs.mkdirSync(out);
    const big = path.join(out, 'big.bin');
    const link = path.join(out, 'big-link.bin');
    const older = Buffer.from('an older big.bin\n'.repeat(1000));
    const { app, main } = await openApp(home);
    try {
      assert.deepEqual(await pick(app, out, ['big.bin']), [big]);
      fs.writeFileSync(big, older);
      fs.linkSync(big, link);
      const { notice, search } = await diesWhileWriting(app, main, big, out, []);
      assert.ok(notice.endsWith(`\nNicht fertig gespeichert und daher unvollständig: ${big}`), notice);
      assert.equal(search, `?restarted=1&cut=${encodeURIComponent(big)}`);
      assert.deepEqual(fs.readdirSync(out).sort(), ['big-link.bin', 'big.bin'], 'no temporary file');
      assert.equal(fs.statSync(big).ino, fs.statSync(link).ino, 'one file under both names');
      assert.ok(fs.statSync(big).size < SIZE);
      assert.notDeepEqual(fs.readFileSync(big), older);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  const pngsIn = (dir) => fs.readdirSync(dir).filter((n) => n.endsWith('.png')).sort();

  // Under a file-name encoding other than UTF-8 the dialog gives a name the page cannot hold
  // as it is. The notice names it as the user typed it (the bad byte as U+FFFD), once however
  // often the page opened it, and goes on to the file after it.
  it('names every unfinished file once and readable, a name that is not UTF-8 too', async () => {
    const home = d.makeHome();
    const { app, main } = await openApp(home, { G_FILENAME_ENCODING: 'ISO-8859-1' });
    try {
      await d.x11Tool(x.display, 'setxkbmap', ['de']);
      const picked = await pick(app, home.dir, ['Möhre.png', 'zweite.png']);
      assert.notEqual(picked[0], path.join(home.dir, 'Möhre.png'), 'the picked name is not UTF-8 on disk');
      assert.equal(picked[1], path.join(home.dir, 'zweite.png'));
      await app.evaluate(`window.__files = [];
        for (const p of ${JSON.stringify([picked[0], picked[0], picked[1]])}) {
          const file = await __HOST__.fs.open(p);
          await file.write([79, 75]);
          window.__files.push(file);
        }
        return true;`);

      assert.equal(await noticeAfterEnd(app, main), ['Die Ansicht wurde unerwartet beendet und neu gestartet.',
        `Nicht fertig gespeichert und daher nicht geändert: ${path.join(home.dir, 'M\uFFFDhre.png')}`,
        `Nicht fertig gespeichert und daher nicht geändert: ${path.join(home.dir, 'zweite.png')}`].join('\n'));
      assert.deepEqual(pngsIn(home.dir), []);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  // The page has its answer from the save dialog but has not sent a byte yet when it ends:
  // that file is named as not saved; one the page wrote is not.
  it('names a file picked for a save that the page had not begun to write', async () => {
    const home = d.makeHome();
    const { app, main } = await openApp(home);
    try {
      const [written, waiting] = await pick(app, home.dir, ['QR-Code.png', 'QR-Code 2.png']);
      await app.evaluate(`await __HOST__.fs.writeFile(${JSON.stringify(written)}, [1, 2, 3]); return true;`);

      const killed = [];
      assert.equal(await noticeAfterEnd(app, main, killed), 'Die Ansicht wurde unerwartet beendet und neu gestartet.\n'
        + `Nicht fertig gespeichert und daher nicht geändert: ${waiting}`);
      assert.deepEqual(pngsIn(home.dir), ['QR-Code.png']);
      assert.deepEqual([...fs.readFileSync(written)], [1, 2, 3]);
      // Named once: a second end says nothing more of it.
      assert.equal(await noticeAfterEnd(app, main, killed), 'Die Ansicht wurde unerwartet beendet und neu gestartet.');
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('brings back the kind and every field typed before the end, and says so', async () => {
    const home = d.makeHome();
    const { app, main } = await openApp(home);
    try {
      await d.x11Tool(x.display, 'setxkbmap', ['de']);
      await app.evaluate(`while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
        await new Promise((r) => setTimeout(r, 25));
      }
      const kind = document.querySelector('#qrType');
      kind.value = 'vcard';
      kind.dispatchEvent(new Event('change', { bubbles: true }));`);
      for (const [selector, text] of TYPED_FIELDS) {
        const at = await app.evaluate(`const el = document.querySelector(${JSON.stringify(selector)});
          el.scrollIntoView({ block: 'center' });
          const box = el.getBoundingClientRect();
          return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`);
        const focused = () => app.evaluate(`return document.activeElement === document.querySelector(${JSON.stringify(selector)});`);
        await d.typeFast(x.display, main, at, text, 12, null, focused);
      }
      // The keys reach the page on another road than the test's scripts.
      const typed = ['vcard', ...TYPED_FIELDS.map(([, text]) => text), 'Müller GmbH Filiale Süd Lübeck.png'];
      const deadline = Date.now() + 15000;
      let shown = await app.evaluate(SHOWN_FIELDS);
      while (JSON.stringify(shown) !== JSON.stringify(typed) && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
        shown = await app.evaluate(SHOWN_FIELDS);
      }
      assert.deepEqual(shown, typed, 'what the page got before the end');

      const killed = await contentProcess(app);
      const from = app.events.length;
      process.kill(killed, 'SIGKILL');
      await d.waitFor(() => loadsFinished(app) >= 2, 'the start page loaded again', 90000);
      const notice = await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message' && app.events.indexOf(e) >= from, 60000);
      assert.equal(notice.text, RESTART_NOTICE);
      await contentProcess(app, [killed]);
      assert.deepEqual(await app.evaluate(SHOWN_FIELDS), typed);
      // The notice came after the restored code was painted, not over a blank preview.
      assert.deepEqual(await app.evaluate(`const box = document.querySelector('#qrPreview');
        return [box.hasAttribute('aria-busy'), !!box.querySelector('canvas'), document.querySelector('#statusPill').textContent,
          document.querySelector('#validationText').textContent];`), [false, true, 'Erzeugt', 'Noch nicht geprüft.']);
      assert.equal(await app.evaluate('return location.href;'), 'velkora://localhost/index.html');
      await d.dismissMessage(x.display, main);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('shows a notice instead of loading again when the process keeps ending, and closes the page\'s files', async () => {
    const home = d.makeHome();
    const { app } = await openApp(home);
    try {
      // A file the page has open when its process ends is closed as at a reload.
      const picked = path.join(home.dir, 'QR-Codes_clean.zip');
      const seen = app.events.length;
      const chosen = app.evaluate(`return __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: 'QR-Codes_clean.zip' });`);
      await load.answerSaveDialog(app, x.display, seen, picked);
      assert.equal(await chosen, picked);
      await app.evaluate(`const file = await __HOST__.fs.open(${JSON.stringify(picked)}); await file.write([79, 75]); return true;`);
      assert.equal(load.descriptorsIn(app.child.pid, home.dir), 1, 'the file is open');

      // Each new process is killed as soon as it runs, so the ends come close together
      // however long a page load takes on this machine.
      const killed = [];
      for (let i = 0; i < 3; i++) {
        killed.push(await contentProcess(app, killed));
        process.kill(killed[i], 'SIGKILL');
      }
      await d.waitFor(() => /gave up after 3 ends within 30 s/.test(app.stderr), 'the window giving up', 30000);
      assert.equal(await app.notice(), NOTICE);
      await d.waitFor(() => load.descriptorsIn(app.child.pid, home.dir) === 0, 'the page\'s file closed');
      // Never finished, so never put under the picked name.
      assert.equal(fs.existsSync(picked), false);

      // No page is loaded again: no content process comes back.
      const finished = loadsFinished(app);
      await new Promise((r) => setTimeout(r, 2000));
      assert.deepEqual(load.processTree(app.child.pid).filter((p) => p.name === 'WebKitWebProces'), []);
      assert.equal(loadsFinished(app), finished);
      assert.equal(app.stderr.match(/loading the start page again/g).length, 2);
      assert.equal((await d.windows(x.display, '^Velkora QR$')).length, 1);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });
});
