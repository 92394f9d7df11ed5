'use strict';
// The state file in the real window when something is wrong with it: another running copy
// that holds its lock, a FIFO in its place, a full disk. The window keeps answering, closes,
// and no template saved meanwhile is lost at the next start.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');

const LOCK_WAIT_MS = 2000; // the host's wait for another copy's lock
const LOCKED = 'the state file is locked by another running copy of the program; not saved';
const DESKTOP_COPY_FAILED = 'Die Desktop-Kopie der Vorlagen konnte nicht gespeichert werden. '
  + 'Die Änderungen sind lokal gespeichert und werden beim nächsten Speichern oder Start erneut geschrieben.';
const OLDER_STATE = '{"customPresets":[],"visiblePresets":["velkora","clean","custom"]}';

describe('state file faults in the window', { skip: d.skipUnlessBuilt, timeout: 180000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  async function openApp(home, env) {
    const app = d.launch({ display: x.display, home, env });
    await app.waitEvent((e) => e.event === 'load-finished');
    return app;
  }

  // Saves a template from the editor and answers its message dialog, so that the next one,
  // which waits its turn, can show: the notice that the desktop copy was not written.
  async function saveTemplateWithoutDesktopCopy(app) {
    const [main] = await d.windows(x.display, '^Velkora QR$');
    await app.evaluate(d.SAVE_TEMPLATE);
    await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message' && e.text.startsWith('Vorlage „Tankstelle Nord“'));
    await d.dismissMessage(x.display, main);
    await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message' && e.text === DESKTOP_COPY_FAILED);
  }

  function withOlderState(home) {
    fs.mkdirSync(path.dirname(home.stateFile), { recursive: true });
    fs.writeFileSync(home.stateFile, OLDER_STATE);
  }

  // The next start with nothing in the way: the template saved meanwhile is there and reaches the file.
  async function restartKeepsTheTemplate(home) {
    const app = await openApp(home);
    try {
      const names = await app.evaluate(d.TEMPLATE_NAMES);
      assert.ok(names.some((n) => n.includes('Tankstelle Nord')), `template choices: ${names.join(', ')}`);
      await d.waitFor(() => fs.readFileSync(home.stateFile, 'utf8').includes('Tankstelle Nord'), 'the template in qr-state.json');
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
    }
  }

  it('answers and closes within the lock wait while another process holds the lock', async () => {
    const home = d.makeHome();
    withOlderState(home);
    // Another copy, as it were, that has the lock and never lets go; without forking, so that
    // ending this process ends the lock.
    const holder = spawn('flock', ['--no-fork', home.stateFile + '.tmp', 'sh', '-c', 'echo locked; exec sleep 600'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let app;
    try {
      await d.withTimeout(new Promise((resolve) => holder.stdout.once('data', resolve)), 10000, 'the lock holder');
      app = await openApp(home);
      const answer = await app.evaluate(`
        const started = performance.now();
        const answer = await TarnideBridge.saveState({ customPresets: [], visiblePresets: ['clean'] })
          .then(() => 'saved', (e) => String(e));
        return { answer, ms: performance.now() - started };`, LOCK_WAIT_MS + 10000);
      assert.equal(answer.answer, LOCKED);
      assert.ok(answer.ms < LOCK_WAIT_MS + 1500, `answered after ${answer.ms} ms`);

      await saveTemplateWithoutDesktopCopy(app);

      // A save still waiting when the window goes: the close waits for it at most the lock wait.
      await app.evaluate(`TarnideBridge.saveState({ customPresets: [], visiblePresets: ['velkora'] }).catch(() => {});`);
      const closing = Date.now();
      assert.deepEqual(await app.close(), { code: 0, signal: null });
      assert.ok(Date.now() - closing < LOCK_WAIT_MS + 3000, `closed after ${Date.now() - closing} ms`);
      assert.equal(fs.readFileSync(home.stateFile, 'utf8'), OLDER_STATE);
      assert.ok(fs.existsSync(home.stateFile + '.tmp'), 'the holder keeps its temporary file');

      holder.kill();
      await new Promise((resolve) => holder.once('exit', resolve));
      await restartKeepsTheTemplate(home);
    } finally {
      if (app) app.kill();
      holder.kill();
      home.remove();
    }
  });

  it('starts with its own list when a FIFO stands at qr-state.json', async () => {
    const home = d.makeHome();
    fs.mkdirSync(path.dirname(home.stateFile), { recursive: true });
    execFileSync('mkfifo', [home.stateFile]);
    const app = await openApp(home);
    try {
      const names = await app.evaluate(d.TEMPLATE_NAMES);
      assert.deepEqual(names.map((n) => n.split(' – ')[0]), ['Velkora', 'Clean', 'Eigene CI']);
      assert.equal(await app.evaluate(`return await __HOST__.core.invoke('load_qr_state').catch((e) => String(e));`),
        'not a regular file');
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('leaves no temporary file on a full disk and keeps the template for the next start', async () => {
    const home = d.makeHome();
    withOlderState(home);
    const app = await openApp(home, { VELKORA_E2E_DISK_SPACE: '100' });
    try {
      await saveTemplateWithoutDesktopCopy(app);
      assert.equal((await app.close()).code, 0);
      assert.equal(fs.existsSync(home.stateFile + '.tmp'), false);
      assert.equal(fs.readFileSync(home.stateFile, 'utf8'), OLDER_STATE);
      await restartKeepsTheTemplate(home);
    } finally {
      app.kill();
      home.remove();
    }
  });
});
