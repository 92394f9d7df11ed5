'use strict';
// End to end: the call gate and the file scope of the real executable, driven from its page.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');

const skip = d.skipUnlessBuilt;

describe('call gate and file scope', { skip, timeout: 120000 }, () => {
  let x;
  let home;
  let app;
  let main;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
    home = d.makeHome();
    app = d.launch({ display: x.display, home });
    await app.waitEvent((e) => e.event === 'load-finished');
    [main] = await d.windows(x.display, '^Velkora QR$');
  });
  after(() => {
    if (app) app.kill();
    if (home) home.remove();
    if (x) x.close();
  });

  // One host call from the page: { ok, value } or { ok: false, error }.
  function call(cmd, args) {
    return app.evaluate(`return __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`);
  }

  function writeFile(file, bytes) {
    return app.evaluate(`return __HOST__.fs.writeFile(${JSON.stringify(file)}, ${JSON.stringify(bytes)})
      .then(() => 'written', (error) => error);`);
  }

  // Waits for the next save dialog, types `file` into it and ends it with `keys`.
  async function answerSaveDialog(seenBefore, file, keys) {
    await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'save' && app.events.indexOf(e) >= seenBefore);
    const [dialog] = await d.windows(x.display, '^Datei speichern$');
    await d.typeInto(x.display, dialog, [{ key: 'ctrl+a' }, { text: file }, ...keys.map((key) => ({ key }))]);
  }

  it('refuses ungranted calls with the ACL text before any facility or the dispatcher sees them', async () => {
    const cases = [
      ['plugin:fs|read_file', { path: '/etc/hostname' }, 'Command plugin:fs|read_file not allowed by ACL'],
      ['plugin:window|close', { label: 'main' }, 'Command plugin:window|close not allowed by ACL'],
      ['plugin:dialog|ask', { message: 'x' }, 'Command plugin:dialog|ask not allowed by ACL'],
      ['plugin:nosuch|save', {}, 'Command plugin:nosuch|save not allowed by ACL'],
      // Admitted, then nobody handles them.
      ['Plugin:fs|read_file', { path: '/etc/hostname' }, 'Command Plugin:fs|read_file not found'],
      ['plugin:window|title', {}, 'Command plugin:window|title not found'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await call(cmd, args), { ok: false, error: text }, cmd);
    }
    assert.deepEqual(await call('load_qr_state', {}), { ok: true, value: null });
    assert.deepEqual(await d.windows(x.display, '^Velkora QR$'), [main], 'the window is still open');
  });

  it('saves the PNG to the picked path, writes it again, and refuses every other path', async () => {
    const folder = path.join(home.dir, 'picked');
    const target = path.join(folder, 'QR Code.png');
    const secret = path.join(home.dir, 'secret.txt');
    fs.mkdirSync(path.join(home.dir, 'deep', 'inner'), { recursive: true });
    fs.mkdirSync(folder);
    fs.writeFileSync(secret, 'keep');

    const seen = app.events.length;
    await app.evaluate(`
      const field = document.querySelector('#dynamicFields input');
      field.value = 'https://velkora.example/gate';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      while (!document.querySelector('#qrPreview canvas')) await new Promise((r) => setTimeout(r, 25));
      document.getElementById('downloadPng').click();`);
    await answerSaveDialog(seen, target, ['Return']);
    for (const end = Date.now() + 15000; !(fs.existsSync(target) && fs.statSync(target).size > 0);) {
      assert.ok(Date.now() < end, 'the PNG was not saved');
      await new Promise((r) => setTimeout(r, 50));
    }
    const png = fs.readFileSync(target);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

    assert.equal(await writeFile(target, [1, 2, 3]), 'written');
    assert.deepEqual([...fs.readFileSync(target)], [1, 2, 3]);

    // hop/.. spells the picked folder but leads to deep/; link.png leads to the secret.
    fs.symlinkSync(path.join(home.dir, 'deep', 'inner'), path.join(folder, 'hop'));
    fs.symlinkSync(secret, path.join(folder, 'link.png'));
    const refused = [
      path.join(folder, 'other.png'),
      path.join(folder, 'qr code.png'),
      `${folder}/hop/../QR Code.png`,
      path.join(folder, 'link.png'),
      secret,
    ];
    for (const file of refused) assert.equal(await writeFile(file, [9]), `forbidden path: ${file}`);
    assert.equal(fs.readFileSync(secret, 'utf8'), 'keep');
    assert.deepEqual(fs.readdirSync(folder).sort(), ['QR Code.png', 'hop', 'link.png']);
    assert.deepEqual(fs.readdirSync(path.join(home.dir, 'deep')), ['inner']);
  });

  it('adds nothing to the scope when the save dialog is cancelled', async () => {
    const typed = path.join(home.dir, 'cancelled.png');
    const seen = app.events.length;
    const saved = app.evaluate(`return TarnideBridge.saveBlob(new Blob([new Uint8Array([1])], { type: 'image/png' }),
      'Abbruch.png', 'png');`);
    // The first Escape may only close the name field's completion list.
    await answerSaveDialog(seen, typed, ['Escape', 'Escape']);
    assert.equal(await saved, false);
    assert.equal(await writeFile(typed, [1]), `forbidden path: ${typed}`);
    assert.equal(fs.existsSync(typed), false);
  });
});

