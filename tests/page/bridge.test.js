'use strict';
// The page side of the desktop bridge, with a recording stand-in for the host
// object and without one (browser download, no state calls).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { hostStub } = require('../support/page');

const TEST_PAGE = '<!DOCTYPE html><meta charset="utf-8"><title>bridge</title><script src="scripts/desktop-bridge.js"></script>';

let env;
before(async () => { env = await startEnv({ extra: { '/bridge-test.html': ['text/html; charset=utf-8', TEST_PAGE] } }); });
after(() => env.close());

function bridgePage(hostOptions) {
  const init = hostOptions === undefined ? [] : [{ fn: hostStub, arg: hostOptions }];
  return env.newPage({ path: 'bridge-test.html', init });
}

test('the bridge object has exactly its three operations', async () => {
  const page = await bridgePage();
  assert.deepEqual(await page.evaluate(() => Object.keys(window.TarnideBridge).sort()), ['loadState', 'saveBlob', 'saveState']);
});

test('save dialog options and the filter derived from extension or file name', async () => {
  const page = await bridgePage({ savePath: '/tmp/picked.bin' });
  const cases = [
    ['QR-Code.png', 'png', [{ name: 'PNG', extensions: ['png'] }]],
    ['Muster.svg', '.SVG', [{ name: 'SVG', extensions: ['svg'] }]],
    ['a.tar.gz', '', [{ name: 'GZ', extensions: ['gz'] }]],
    ['Vorlagen.json', undefined, [{ name: 'JSON', extensions: ['json'] }]],
    ['Ohne-Punkt', '', undefined],
  ];
  for (const [name, ext, filters] of cases) {
    const got = await page.evaluate(async ([n, e]) => {
      window.__hostCalls.length = 0;
      const result = await (e === null ? TarnideBridge.saveBlob(new Blob([new Uint8Array([0, 1, 254, 255])]), n)
        : TarnideBridge.saveBlob(new Blob([new Uint8Array([0, 1, 254, 255])]), n, e));
      return { result, calls: window.__hostCalls };
    }, [name, ext === undefined ? null : ext]);
    const options = { title: 'Datei speichern', defaultPath: name };
    if (filters) options.filters = filters;
    assert.deepEqual(got, {
      result: true,
      calls: [
        { fn: 'dialog.save', options },
        { fn: 'fs.writeFile', path: '/tmp/picked.bin', type: '[object Uint8Array]', bytes: [0, 1, 254, 255] },
      ],
    }, name);
  }
});

test('a cancelled dialog writes nothing; an empty blob writes an empty file', async () => {
  for (const savePath of [null, '']) {
    const page = await bridgePage({ savePath });
    const got = await page.evaluate(async () => ({
      result: await TarnideBridge.saveBlob(new Blob(['x']), 'QR-Code.png', 'png'),
      calls: window.__hostCalls.map((c) => c.fn),
    }));
    assert.deepEqual(got, { result: false, calls: ['dialog.save'] });
    await page.context().close();
  }
  const page = await bridgePage({});
  const got = await page.evaluate(async () => ({
    result: await TarnideBridge.saveBlob(new Blob([]), 'leer.png', 'png'),
    write: window.__hostCalls[1],
  }));
  assert.deepEqual(got, { result: true, write: { fn: 'fs.writeFile', path: '/tmp/out', type: '[object Uint8Array]', bytes: [] } });
});

// Fills `size` bytes with a pattern; returns the checksum the host stub also computes.
const MAKE_LARGE = (size) => {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 12)) & 0xff;
  window.__large = new Blob([bytes], { type: 'application/zip' });
  return bytes.reduce((s, b, i) => (s + b * ((i % 7) + 1)) % 1000000007, 0);
};

test('a large blob reaches the host write call whole, as one byte array', async () => {
  const page = await bridgePage({ summarizeWrites: true });
  const size = 9 * 1024 * 1024 + 5;
  const sum = await page.evaluate(MAKE_LARGE, size);
  const got = await page.evaluate(async () => ({
    result: await TarnideBridge.saveBlob(window.__large, 'QR-Codes_QR.zip', 'zip'),
    calls: window.__hostCalls,
  }));
  assert.deepEqual(got, {
    result: true,
    calls: [
      { fn: 'dialog.save', options: { title: 'Datei speichern', defaultPath: 'QR-Codes_QR.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] } },
      { fn: 'fs.writeFile', path: '/tmp/out', type: '[object Uint8Array]', length: size, sum },
    ],
  });
});

test('a rejected write reaches the caller unchanged', async () => {
  const text = 'failed to write bytes to file at path: /tmp/out with error: disk full';
  const page = await bridgePage({ writeError: text });
  const got = await page.evaluate(async () => {
    try {
      await TarnideBridge.saveBlob(new Blob(['x']), 'a.zip', 'zip');
      return 'resolved';
    } catch (err) {
      return err;
    }
  });
  assert.equal(got, text);
});

test('without the host file facilities saving is a browser download revoked after 1,500 ms', async () => {
  for (const host of [undefined, { dropWrite: true }]) {
    const page = await env.newPage({
      path: 'bridge-test.html',
      init: [host ? { fn: hostStub, arg: {} } : () => {}, () => {
        window.__urls = [];
        const create = URL.createObjectURL.bind(URL);
        const revoke = URL.revokeObjectURL.bind(URL);
        URL.createObjectURL = (b) => { const u = create(b); window.__urls.push({ u, made: performance.now() }); return u; };
        URL.revokeObjectURL = (u) => { const e = window.__urls.find((x) => x.u === u); if (e) e.revoked = performance.now(); revoke(u); };
      }],
    });
    if (host) await page.evaluate(() => { delete window.__HOST__.fs.writeFile; });
    const [download, result] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(() => TarnideBridge.saveBlob(new Blob(['<svg/>'], { type: 'image/svg+xml' }), 'Muster GmbH Hamburg.svg', 'svg')),
    ]);
    assert.equal(result, true);
    assert.equal(download.suggestedFilename(), 'Muster GmbH Hamburg.svg');
    await page.waitForFunction(() => window.__urls[0] && window.__urls[0].revoked !== undefined);
    const lived = await page.evaluate(() => window.__urls[0].revoked - window.__urls[0].made);
    assert.ok(lived >= 1490 && lived < 3000, `object URL lived ${lived} ms`);
    if (host) assert.deepEqual(await page.evaluate(() => window.__hostCalls), []);
    await page.context().close();
  }
});

test('loadState and saveState with and without the host', async () => {
  const doc = { customPresets: [], visiblePresets: ['clean'] };
  const none = await bridgePage();
  assert.deepEqual(await none.evaluate(async (d) => [await TarnideBridge.loadState(), await TarnideBridge.saveState(d)], doc),
    [null, false]);
  for (const state of [null, '{"customPresets":[{"id":"custom-a-1"}]}']) {
    const page = await bridgePage({ state });
    const got = await page.evaluate(async (d) => ({
      loaded: await TarnideBridge.loadState(),
      saved: await TarnideBridge.saveState(d),
      calls: window.__hostCalls,
    }), doc);
    assert.deepEqual(got, {
      loaded: state,
      saved: true,
      calls: [
        { fn: 'core.invoke', cmd: 'load_qr_state', args: undefined, argCount: 0 },
        { fn: 'core.invoke', cmd: 'save_qr_state', args: { contents: '{"customPresets":[],"visiblePresets":["clean"]}' }, argCount: 1 },
      ],
    });
    await page.context().close();
  }
});

test('command rejections reach the caller unchanged', async () => {
  const page = await bridgePage({ stateError: 'Permission denied (os error 13)' });
  const got = await page.evaluate(() => TarnideBridge.loadState().then(() => 'resolved', (e) => e));
  assert.equal(got, 'Permission denied (os error 13)');
});

test('a host object that arrives after load is used from the next call on', async () => {
  const page = await bridgePage();
  assert.equal(await page.evaluate(() => TarnideBridge.loadState()), null);
  await page.addScriptTag({ content: `(${hostStub})(${JSON.stringify({ state: '{}' })});` });
  const got = await page.evaluate(() => TarnideBridge.loadState());
  assert.equal(got, '{}');
});
