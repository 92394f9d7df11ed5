#!/usr/bin/env node
'use strict';
// Read-back time of QREngine#validate inside the real window (WebKitGTK, test build under
// Xvfb): a 60-byte and a 1,273-byte code at 620 px, "rounded" and "dots", with jsQR alone
// and with the second look that runs where jsQR does not match. The two are interleaved
// round by round. Prints min / median / max in ms, the second reader's runs and the load.
//   node bench/readback-window.bench.js [rounds]
const os = require('os');
const d = require('../tests/desktop/support/desktop');
const { textOfBytes } = require('../tests/support/texts');

const ROUNDS = Number(process.argv[2]) || 7;

const CODES = [];
for (const bytes of [60, 1273]) for (const dotStyle of ['rounded', 'dots']) CODES.push({ bytes, dotStyle, data: textOfBytes(bytes) });

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const ms = (v) => v.toFixed(0).padStart(6);

async function main() {
  if (!d.built) throw new Error('build/velkora-qr-e2e is not built (bash scripts/build.sh)');
  const x = await d.startXvfb();
  const home = d.makeHome();
  const app = d.launch({ display: x.display, home });
  try {
    await app.waitEvent((e) => e.event === 'load-finished');
    const load = os.loadavg();
    const rows = await app.evaluate(`
      const codes = ${JSON.stringify(CODES)};
      const reader = ZXing;
      let secondRuns = 0;
      const decode = reader.QRCodeReader.prototype.decode;
      reader.QRCodeReader.prototype.decode = function (...a) { secondRuns++; return decode.apply(this, a); };
      const engine = new QREngine(null, { size: 620 });
      const out = codes.map(() => ({ alone: [], withSecond: [], okAlone: 0, okWith: 0, secondRuns: 0 }));
      for (let round = 0; round < ${ROUNDS}; round++) {
        for (let i = 0; i < codes.length; i++) {
          engine.render({ data: codes[i].data, dotStyle: codes[i].dotStyle });
          // Alternate which mode goes first, so that neither always runs on a warm cache.
          const modes = round % 2 ? ['withSecond', 'alone'] : ['alone', 'withSecond'];
          for (const mode of modes) {
            window.ZXing = mode === 'alone' ? undefined : reader;
            const before = secondRuns;
            const t0 = performance.now();
            const r = await engine.validate(codes[i].data);
            out[i][mode].push(performance.now() - t0);
            if (mode === 'alone') out[i].okAlone += r.ok ? 1 : 0;
            else {
              out[i].okWith += r.ok ? 1 : 0;
              out[i].secondRuns += secondRuns - before;
            }
          }
        }
      }
      window.ZXing = reader;
      return out;`, 600000);
    console.log(`read-back in the window, ${ROUNDS} rounds, load average before ${load.map((v) => v.toFixed(2)).join(' ')}, after ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
    console.log('code                 | jsQR alone: min median max (ok) | with second look: min median max (ok, second reader runs) | median ratio');
    CODES.forEach((c, i) => {
      const a = stats(rows[i].alone);
      const w = stats(rows[i].withSecond);
      console.log(`${String(c.bytes).padStart(5)} B ${c.dotStyle.padEnd(8)}     | ${ms(a.min)} ${ms(a.median)} ${ms(a.max)} (${rows[i].okAlone}/${ROUNDS})` +
        ` | ${ms(w.min)} ${ms(w.median)} ${ms(w.max)} (${rows[i].okWith}/${ROUNDS}, ${rows[i].secondRuns})` +
        ` | ${(w.median / a.median).toFixed(2)}`);
    });
  } finally {
    await app.close().catch(() => app.kill());
    home.remove();
    x.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
