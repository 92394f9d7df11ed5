'use strict';
// End to end under load: a batch archive of 200 MB saved through TarnideBridge.saveBlob in the
// real executable. Its timings are measured by bench/host.bench.sh; this test checks what must
// hold: the bytes, the message form, the memory and a window that keeps answering.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');
const load = require('./support/load');

const MiB = 1024 * 1024;
const SIZE = 200 * MiB;
const SEED = 0x5eed;

// Looks at every file message the page posts: how long the longest is, and whether the first
// one carries its bytes as a JSON array of numbers from 0 to 255.
const WIRE_PROBE = `
window.__wire = { writes: 0, longest: 0, numbers: null };
(function () {
  var handler = window.webkit.messageHandlers.velkoraIpc;
  var post = handler.postMessage.bind(handler);
  handler.postMessage = function (text) {
    if (text.indexOf('"plugin:fs|write') !== -1) {
      var wire = window.__wire;
      wire.writes++;
      wire.longest = Math.max(wire.longest, text.length);
      if (wire.numbers === null) {
        var data = JSON.parse(text).payload.data;
        wire.numbers = Array.isArray(data) && data.length > 0 &&
          data.every(function (n) { return Number.isInteger(n) && n >= 0 && n <= 255; });
      }
    }
    return post(text);
  };
})();
`;

const skip = d.skipUnlessBuilt;

describe('large saves', { skip, timeout: 400000 }, () => {
  let x;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
  });
  after(() => x && x.close());

  it('saves a 200 MB blob byte for byte in bounded messages, with bounded memory, while the window answers', async (t) => {
    const home = d.makeHome();
    const app = d.launch({ display: x.display, home, probe: WIRE_PROBE });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      // The first call settles the channel, so the save below only moves bytes.
      await app.evaluate(`return __HOST__.core.invoke('load_qr_state');`);
      assert.equal(await app.evaluate(load.patternBlobScript('__archive', SIZE, SEED), 60000), SIZE);

      // The archive is page data before the save starts; what the save adds is measured, from
      // when the page's collector has taken what building the archive left behind.
      await new Promise((r) => setTimeout(r, 1000));
      const processes = load.processTree(app.child.pid);
      assert.ok(processes.length >= 3, `host and web view processes: ${JSON.stringify(processes)}`);
      const start = new Map(processes.map(({ pid }) => [pid, load.memory(pid)]));
      processes.forEach(({ pid }) => load.resetPeak(pid));

      const target = path.join(home.dir, 'QR-Codes_Archiv.zip');
      const seen = app.events.length;
      let settled = false;
      const saving = app.evaluate(`return TarnideBridge.saveBlob(window.__archive, 'QR-Codes_Archiv.zip', 'zip');`, 240000)
        .finally(() => { settled = true; });
      await load.answerSaveDialog(app, x.display, seen, target);

      // The host's main loop and the page's script thread both answer while the bytes move.
      let answered = 0;
      while (!settled) {
        assert.equal(await app.evaluate(`return document.title;`, 10000), 'Velkora QR');
        if (!settled) answered++;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(await saving, true);
      assert.ok(answered >= 3, `answers during the save: ${answered}`);

      for (const { pid, name } of processes) {
        const now = load.memory(pid);
        if (!now) continue;
        const grown = now.peak - start.get(pid).rss;
        t.diagnostic(`${name}: +${(grown / MiB).toFixed(0)} MiB`);
        assert.ok(grown <= 3 * SIZE, `${name} grew by ${(grown / MiB).toFixed(0)} MiB during the save`);
      }

      const wire = await app.evaluate(`return window.__wire;`);
      assert.equal(wire.numbers, true, 'bytes travel as a JSON array of numbers');
      assert.ok(wire.writes >= SIZE / (4 * MiB), `file messages: ${wire.writes}`);
      assert.ok(wire.longest <= 8 * MiB, `longest file message: ${wire.longest} characters`);

      assert.equal(fs.statSync(target).size, SIZE);
      assert.equal(load.firstDifference(target, SEED), -1, 'the file equals the blob byte for byte');
      assert.equal((await d.windows(x.display, '^Velkora QR$')).length, 1, 'the window is open, the dialog gone');
    } finally {
      app.kill();
      home.remove();
    }
  });
});
