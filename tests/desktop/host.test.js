'use strict';
// End to end: the real executable under a private Xvfb display, its window driven with
// xdotool as a user would. The test build (same sources, automation hooks on) lets the
// test read page values; the production build is used where no page access is needed.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');

// Records what the page met before its first script and every policy violation.
const PROBE = `
window.__probe = {
  hostAtStart: !!(window.__HOST__ && __HOST__.core && __HOST__.dialog && __HOST__.fs),
  scriptsAtStart: document.scripts.length,
  violations: [],
  errors: []
};
document.addEventListener('securitypolicyviolation', function (e) {
  window.__probe.violations.push({ directive: e.violatedDirective, uri: e.blockedURI });
});
window.addEventListener('error', function (e) { window.__probe.errors.push(String(e.message)); });
`;

const skip = d.skipUnlessBuilt;

describe('desktop host', { skip, timeout: 180000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  async function openApp(home, options = {}) {
    const app = d.launch({ display: x.display, home, probe: PROBE, ...options });
    await app.waitEvent((e) => e.event === 'load-finished');
    const [main] = await d.windows(x.display, '^Velkora QR$');
    return { app, main };
  }


  it('opens its window, serves the page, shows dialogs and exits 0 when closed', async () => {
    const home = d.makeHome();
    const { app, main } = await openApp(home);
    try {
      assert.match(await d.xdotool(x.display, ['getwindowgeometry', main]), /Geometry: 1050x740/);
      assert.match(await d.x11Tool(x.display, 'xprop', ['-id', main, 'WM_NORMAL_HINTS']), /minimum size: 900 by 650/);

      // Zoom shortcuts, by keyboard and by wheel, leave the page's scale alone.
      await d.typeInto(x.display, main, [{ key: 'ctrl+plus' }, { key: 'ctrl+minus' }, { key: 'ctrl+plus' }]);
      await d.xdotool(x.display, ['mousemove', '--window', main, '500', '400']);
      await d.xdotool(x.display, ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);

      // A call of our own waits for the machinery's channel choice, so the page's first call is done.
      const page = await app.evaluate(`
        const state = await __HOST__.core.invoke('load_qr_state');
        return { probe: window.__probe, state, title: document.title, width: innerWidth, scale: devicePixelRatio,
                 scripts: [...document.scripts].map((s) => s.getAttribute('src')),
                 bridge: typeof window.TarnideBridge };`);
      assert.equal(page.title, 'Velkora QR');
      assert.deepEqual([page.width, page.scale], [1050, 1]);
      assert.equal(page.probe.hostAtStart, true, '__HOST__ with core, dialog and fs before the first page script');
      assert.equal(page.probe.scriptsAtStart, 0);
      assert.deepEqual(page.scripts.slice(0, 4),
        ['lib/qrcode-matrix.js?v=0.5.0', 'lib/jszip.min.js?v=0.5.0', 'lib/jsQR.js?v=1.4.0', 'lib/zxing.min.js?v=0.23.0']);
      assert.equal(page.bridge, 'object');
      assert.equal(page.state, null);
      // The only violation is the machinery's first, request-style attempt.
      assert.deepEqual(page.probe.violations, [{ directive: 'connect-src', uri: 'velkora-ipc://localhost/' }]);
      assert.deepEqual(page.probe.errors, []);
      assert.match(app.stderr, /request channel unavailable, using the message channel/);

      // alert: a native message dialog titled "Velkora QR"; the page does not wait for it.
      assert.equal(await app.evaluate(`alert('Hallo aus dem Test'); return 'returned';`), 'returned');
      const shown = await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message');
      assert.equal(shown.text, 'Hallo aus dem Test');
      await d.dismissMessage(x.display, main);

      // confirm: a modal question; the page gets the answer only once the user has given it.
      for (const [key, answer] of [['Return', true], ['Escape', false]]) {
        const before = app.events.length;
        const result = app.evaluate(`return confirm('Vorlage wirklich löschen?');`);
        await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'confirm' && app.events.indexOf(e) >= before);
        const early = await Promise.race([result, new Promise((r) => setTimeout(() => r('still waiting'), 300))]);
        assert.equal(early, 'still waiting');
        const ids = await d.windows(x.display, '^Velkora QR$', 2);
        await d.typeInto(x.display, ids.find((id) => id !== main), [{ key }]);
        assert.equal(await result, answer);
      }

      // PNG through the native save dialog, written to the path typed into it.
      const target = path.join(home.dir, 'picked', 'Mein QR.png');
      fs.mkdirSync(path.dirname(target));
      await app.evaluate(d.downloadPngScript('https://velkora.example/filiale'));
      await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'save');
      const [saveDialog] = await d.windows(x.display, '^Datei speichern$');
      await d.typeInto(x.display, saveDialog, [{ key: 'ctrl+a' }, { text: target }, { key: 'Return' }]);
      await d.waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 'the saved PNG');
      const png = fs.readFileSync(target);
      assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      assert.equal(png.readUInt32BE(16), 620);

      // The picked path stays writable for the run; large data crosses in chunks; other paths are refused.
      const elsewhere = path.join(home.dir, 'not-picked.bin');
      const refused = await app.evaluate(`
        const bytes = new Uint8Array(3 * 1024 * 1024 + 17).map((_, i) => (i * 7) % 256);
        await __HOST__.fs.writeFile(${JSON.stringify(target)}, new Blob([bytes]));
        return await __HOST__.fs.writeFile(${JSON.stringify(elsewhere)}, [1]).catch((e) => e);`);
      assert.equal(refused, `forbidden path: ${elsewhere}`);
      assert.equal(fs.existsSync(elsewhere), false);
      const big = fs.readFileSync(target);
      assert.equal(big.length, 3 * 1024 * 1024 + 17);
      assert.ok(big.every((b, i) => b === (i * 7) % 256));

      const exit = await app.close();
      assert.deepEqual(exit, { code: 0, signal: null });
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('shows one dialog at a time: a dialog asked for while another is open waits its turn', async () => {
    const home = d.makeHome();
    const { app, main } = await openApp(home);
    const kinds = () => app.events.filter((e) => e.event === 'dialog').map((e) => e.kind);
    try {
      // The host carries out calls in the order sent: once the state call is answered, the
      // alert and the three saves before it have been taken in.
      await app.evaluate(`
        await __HOST__.core.invoke('load_qr_state');
        alert('Erste Meldung');
        window.__saves = Promise.all([1, 2, 3].map((n) =>
          __HOST__.dialog.save({ title: 'Datei speichern', defaultPath: 'QR-' + n + '.png' })));
        await __HOST__.core.invoke('load_qr_state');
        return true;`);
      assert.deepEqual(kinds(), ['message']);
      await d.dismissMessage(x.display, main);
      for (let n = 1; n <= 3; n++) {
        await app.waitEvent((e) => e.event === 'dialog' && kinds().length === n + 1);
        const shown = await d.windows(x.display, '^Datei speichern$');
        assert.equal(shown.length, 1, `save dialog ${n} alone`);
        await d.typeInto(x.display, shown[0], [{ key: 'Escape' }]);
        await d.windowGone(x.display, shown[0]);
      }
      assert.deepEqual(await app.evaluate(`return window.__saves;`), [null, null, null]);
      assert.deepEqual(kinds(), ['message', 'save', 'save', 'save']);

      // confirm waits behind an open message, and still returns only the user's answer.
      await app.evaluate(`alert('Zweite Meldung'); await __HOST__.core.invoke('load_qr_state'); return true;`);
      const answer = app.evaluate(`return confirm('Vorlage wirklich löschen?');`);
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(kinds().slice(4), ['message']);
      await d.dismissMessage(x.display, main);
      await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'confirm');
      const ids = await d.windows(x.display, '^Velkora QR$', 2);
      await d.typeInto(x.display, ids.find((id) => id !== main), [{ key: 'Return' }]);
      assert.equal(await answer, true);
      assert.equal((await app.close()).code, 0);
    } finally {
      app.kill();
      home.remove();
    }
  });

  it('keeps a template saved in the page in qr-state.json and shows it after a restart', async () => {
    const home = d.makeHome();
    let run = await openApp(home);
    try {
      await run.app.evaluate(`
        // The controls are wired once the page's start-up has finished.
        const editor = document.getElementById('presetEditor');
        for (let i = 0; i < 200 && editor.classList.contains('hidden'); i++) {
          document.getElementById('newPresetBtn').click();
          await new Promise((r) => setTimeout(r, 25));
        }
        const name = document.getElementById('presetName');
        name.value = 'Tankstelle Nord';
        name.dispatchEvent(new Event('input', { bubbles: true }));
        document.getElementById('savePresetBtn').click();`);
      await run.app.waitEvent((e) => e.event === 'dialog' && e.kind === 'message' && /Tankstelle Nord/.test(e.text));
      await d.dismissMessage(x.display, run.main);
      await d.waitFor(() => fs.existsSync(home.stateFile) && fs.readFileSync(home.stateFile, 'utf8').includes('Tankstelle Nord'),
        'the template in qr-state.json');
      const state = JSON.parse(fs.readFileSync(home.stateFile, 'utf8'));
      assert.ok(state.customPresets.some((p) => p.name === 'Tankstelle Nord'));
      assert.equal(fs.existsSync(home.stateFile + '.tmp'), false);
      assert.equal((await run.app.close()).code, 0);

      // Only the state file survives: the web profile with its local storage goes.
      for (const entry of fs.readdirSync(path.join(home.dir, 'data'))) {
        if (entry !== 'app.velkora.qr') fs.rmSync(path.join(home.dir, 'data', entry), { recursive: true, maxRetries: 10 });
      }

      run = await openApp(home);
      const names = await run.app.evaluate(`
        for (let i = 0; i < 100; i++) {
          const names = [...document.querySelectorAll('#presetSelect option')].map((o) => o.textContent);
          if (names.some((n) => n.includes('Tankstelle Nord'))) return names;
          await new Promise((r) => setTimeout(r, 50));
        }
        return [...document.querySelectorAll('#presetSelect option')].map((o) => o.textContent);`);
      assert.ok(names.some((n) => n.includes('Tankstelle Nord')), `template choices: ${names.join(', ')}`);
      assert.equal((await run.app.close()).code, 0);
    } finally {
      run.app.kill();
      home.remove();
    }
  });

  it('ends with 101 and the error text when there is no display', async () => {
    const home = d.makeHome();
    try {
      const app = d.launch({ home, executable: d.PRODUCTION });
      const exit = await d.withTimeout(app.exited, 15000, 'exit without display');
      assert.equal(exit.code, 101);
      assert.match(app.stderr, /error while running Velkora QR: /);
    } finally {
      home.remove();
    }
  });
});
