'use strict';
// The scripts that the host injects into every page (call machinery and the three bundles),
// run in a bare JavaScript context with a stand-in for the host's message channel.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const scripts = path.resolve(__dirname, '..', '..', 'src', 'shell', 'scripts');
const source = (name) => fs.readFileSync(path.join(scripts, `${name}.js`), 'utf8');
const KEY = 'feedc0de'.repeat(4);
const isWellFormed = String.prototype.isWellFormed;

// A page context whose host answers each message with `answer(message)` (a value, or
// { reject } for a rejection) the way the real host does: by running a settle script.
function page({ answer = () => null, fetchOutcome = () => Promise.reject(new TypeError('Load failed')), before = '' } = {}) {
  const posted = [];
  const texts = [];
  const fetches = [];
  const warnings = [];
  const window = {};
  const context = vm.createContext({
    window, Blob, TextDecoder, TextEncoder, DataView, Promise, JSON, Map, Uint8Array, Uint32Array, ArrayBuffer, Array, Object, String, Math, TypeError, Error,
    setTimeout, crypto: require('crypto').webcrypto,
    console: { warn: (...a) => warnings.push(a.join(' ')), error: () => {} },
    fetch: (url, init) => { fetches.push({ url, init }); return fetchOutcome(url, init); },
  });
  window.webkit = {
    messageHandlers: {
      velkoraIpc: {
        postMessage(text) {
          const message = JSON.parse(text);
          texts.push(text);
          posted.push(message);
          setTimeout(async () => {
            const value = await answer(message);
            const rejected = value && typeof value === 'object' && 'reject' in value;
            const id = rejected ? message.error : message.callback;
            const json = JSON.stringify(rejected ? value.reject : value);
            vm.runInContext(`window.__velkoraIpc.settle(${id}, ${JSON.stringify(json)})`, context);
          }, 0);
        },
      },
    },
  };
  vm.runInContext(before, context);
  vm.runInContext(`(${source('ipc')})(${JSON.stringify(KEY)}, "velkora-ipc://localhost/")`, context);
  for (const name of ['host-api', 'dialog-api', 'fs-api']) vm.runInContext(source(name), context);
  return { window, context, host: window.__HOST__, posted, texts, fetches, warnings };
}

describe('call machinery', () => {
  it('tries the request channel once, then carries every call as a keyed message', async () => {
    const p = page({ answer: (m) => (m.cmd === 'load_qr_state' ? 'text' : { reject: `Command ${m.cmd} not found` }) });
    const [first, second] = await Promise.all([
      p.host.core.invoke('load_qr_state'),
      p.host.core.invoke('load_qr_state', { any: 1 }),
    ]);
    assert.equal(first, 'text');
    assert.equal(second, 'text');
    await assert.rejects(p.host.core.invoke('load_qr_State'), (e) => e === 'Command load_qr_State not found');
    assert.equal(p.fetches.length, 1);
    assert.equal(p.fetches[0].url, 'velkora-ipc://localhost/');
    assert.equal(p.warnings.length, 1);
    assert.equal(p.posted.length, 3);
    for (const m of p.posted) {
      assert.equal(m.key, KEY);
      assert.notEqual(m.callback, m.error);
    }
    assert.deepEqual(p.posted[0].payload, {});
    assert.deepEqual(p.posted[1].payload, { any: 1 });
  });

  it('sends bytes as arrays of numbers and answers as data', async () => {
    const p = page({ answer: () => ({ nested: '<script>alert(1)</script>' }) });
    const bytes = new Uint8Array([0, 127, 255, 9]);
    const answer = await p.host.core.invoke('plugin:fs|write', { rid: 1, data: bytes.subarray(1, 3) });
    assert.deepEqual(answer, { nested: '<script>alert(1)</script>' });
    await p.host.core.invoke('save_qr_state', bytes.buffer);
    assert.deepEqual(p.posted[0].payload, { rid: 1, data: [127, 255] });
    assert.deepEqual(p.posted[1].rawPayload, [0, 127, 255, 9]);
    assert.equal(p.posted[1].payload, undefined);
    const every = Array.from({ length: 256 }, (_, i) => i);
    await p.host.core.invoke('plugin:fs|write', { a: new Uint8Array(every), b: 'x', c: new Uint8Array(0) });
    assert.deepEqual(p.posted[2].payload, { a: every, b: 'x', c: [] });
    // Texts around the numbers keep every character; a message larger than the buffer kept
    // between messages, and a shorter one after it, come out whole and without leftovers.
    const big = new Uint8Array(700 * 1024).map((_, i) => (i * 7) & 255);
    await p.host.core.invoke('plugin:fs|write', { name: 'Grüße 😀 "x"\n', data: big, after: 'ü' });
    await p.host.core.invoke('plugin:fs|write', { name: 'ä', data: new Uint8Array([1]) });
    assert.deepEqual(p.posted[3].payload, { name: 'Grüße 😀 "x"\n', data: Array.from(big), after: 'ü' });
    assert.deepEqual(p.posted[4].payload, { name: 'ä', data: [1] });
  });

  it('sends every string well-formed, with U+FFFD for each lone surrogate', async () => {
    for (const engine of ['with isWellFormed', 'without it']) {
      const p = page({ before: engine === 'without it' ? "delete ''.__proto__.isWellFormed;" : '' });
      assert.equal(vm.runInContext("typeof ''.isWellFormed", p.context), engine === 'without it' ? 'undefined' : 'function');
      await wellFormedStrings(p, engine);
    }
  });

  async function wellFormedStrings(p, engine) {
    const cases = [
      ['half an emoji at the end', 'Filiale-Nord-Innenstadt-Ost\ud83d', 'Filiale-Nord-Innenstadt-Ost\ufffd'],
      ['a whole emoji stays', 'Café \ud83d\ude00', 'Café \ud83d\ude00'],
      ['low halves alone and in a row', '\ude00x\ude00\ude00', '\ufffdx\ufffd\ufffd'],
      ['a high half before a pair', '\ud83d\ud83d\ude00', '\ufffd\ud83d\ude00'],
    ];
    for (const [what, sent, expected] of cases) {
      p.host.core.invoke('save_qr_state', { contents: sent, nested: [{ [sent]: sent }] });
      await new Promise((r) => setTimeout(r, 0));
      const text = p.posted.length ? p.posted[p.posted.length - 1] : null;
      assert.deepEqual(text.payload, { contents: expected, nested: [{ [expected]: expected }] }, `${engine}: ${what}`);
    }
    // The posted text itself holds no escaped lone surrogate for the host to refuse.
    assert.ok(p.texts.every((t) => isWellFormed.call(t) && !/\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f])/i.test(t)), engine);
  }

  it('keeps the page-facing objects in place', () => {
    const p = page();
    assert.deepEqual(Object.keys(p.host).sort(), ['core', 'dialog', 'fs']);
    assert.deepEqual(Object.keys(p.host.dialog).sort(), ['message', 'open', 'save']);
    assert.deepEqual(Object.keys(p.host.fs).sort(), ['open', 'writeFile']);
    assert.equal(Object.getOwnPropertyDescriptor(p.window, '__HOST__').writable, false);
    assert.equal(Object.getOwnPropertyDescriptor(p.window, '__velkoraIpc').writable, false);
  });
});

describe('dialog bundle', () => {
  it('shows alerts through the message command without waiting for them', async () => {
    let close;
    const p = page({ answer: () => new Promise((r) => { close = r; }) });
    assert.equal(p.window.alert('Vorlage gespeichert.'), undefined);
    p.window.alert();
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(p.posted.map((m) => [m.cmd, m.payload.message]),
      [['plugin:dialog|message', 'Vorlage gespeichert.'], ['plugin:dialog|message', '']]);
    close(null);
  });

  it('passes save options through unchanged', async () => {
    const p = page({ answer: () => '/tmp/QR-Code.png' });
    const options = { title: 'Datei speichern', defaultPath: 'QR-Code.png', filters: [{ name: 'PNG', extensions: ['png'] }] };
    assert.equal(await p.host.dialog.save(options), '/tmp/QR-Code.png');
    assert.equal(p.posted[0].cmd, 'plugin:dialog|save');
    assert.deepEqual(p.posted[0].payload, options);
  });
});

describe('file bundle', () => {
  let written;
  let p;
  beforeEach(() => {
    written = [];
    p = page({
      answer: (m) => {
        if (m.cmd === 'plugin:fs|open') return 7;
        if (m.cmd === 'plugin:fs|write') {
          if (m.payload.data.length === 3) return { reject: 'failed to write bytes to file at path: /x with error: disk full' };
          written = written.concat(m.payload.data);
          return m.payload.data.length;
        }
        if (m.cmd === 'plugin:fs|write_file') { written = written.concat(m.payload.data); return null; }
        return null;
      },
    });
  });

  it('writes small data in one call', async () => {
    assert.equal(await p.host.fs.writeFile('/tmp/a.svg', new Uint8Array([60, 115])), undefined);
    assert.deepEqual(p.posted.map((m) => m.cmd), ['plugin:fs|write_file']);
    assert.deepEqual(p.posted[0].payload, { path: '/tmp/a.svg', data: [60, 115] });
  });

  it('moves large data in bounded chunks through an open file', async () => {
    const size = 2 * 256 * 1024 + 5;
    const bytes = new Uint8Array(size).map((_, i) => i % 251);
    await p.host.fs.writeFile('/tmp/QR-Codes.zip', new Blob([bytes]));
    assert.deepEqual(p.posted.map((m) => m.cmd),
      ['plugin:fs|open', 'plugin:fs|write', 'plugin:fs|write', 'plugin:fs|write', 'plugin:resources|close']);
    assert.deepEqual(p.posted.slice(1, 4).map((m) => m.payload.data.length), [262144, 262144, 5]);
    assert.deepEqual(p.posted[0].payload, { path: '/tmp/QR-Codes.zip', options: { write: true, create: true, truncate: true } });
    assert.equal(p.posted[4].payload.rid, 7);
    assert.equal(written.length, size);
    assert.ok(written.every((b, i) => b === i % 251));
  });

  // A close that puts the file in place would put the pieces before the failure under the name.
  it('ends the file unfinished after a failure on either side and reports that failure', async () => {
    const piece = 256 * 1024;
    // A blob whose second piece cannot be read, as a file removed under the page would be.
    const unreadable = new Blob([new Uint8Array(2 * piece)]);
    const slice = unreadable.slice.bind(unreadable);
    unreadable.slice = (start, end) => (start === 0 ? slice(start, end) : { arrayBuffer: () => Promise.reject(new Error('unreadable piece')) });
    const cases = [
      { what: 'a write the host refused', data: new Uint8Array(piece + 3), error: /disk full/ },
      { what: 'a piece the page cannot read', data: unreadable, error: /unreadable piece/ },
    ];
    for (const c of cases) {
      p.posted.length = 0;
      await assert.rejects(p.host.fs.writeFile('/x', c.data), (e) => c.error.test(e), c.what);
      const last = p.posted.at(-1);
      assert.equal(last.cmd, 'plugin:resources|close', c.what);
      assert.deepEqual(last.payload, { rid: 7, discard: true }, c.what);
    }
  });
});
