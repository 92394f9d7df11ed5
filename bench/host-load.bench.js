#!/usr/bin/env node
'use strict';
// Measures the desktop test build under Xvfb and prints figures (no pass or fail): start of
// the program to the end of the page's start-up, a load_qr_state round trip with a 1 MB state,
// and saving 10 MB and 200 MB through TarnideBridge.saveBlob with the memory each process
// adds and how late the window answers meanwhile. Run by bench/host.bench.sh.
const fs = require('fs');
const path = require('path');
const d = require('../tests/desktop/support/desktop');
const load = require('../tests/desktop/support/load');

const MiB = 1024 * 1024;

// The page's start-up ends by wiring its controls in one run of script; a microtask queued at
// a listener's registration runs right after that run. The last such moment is the end.
const STARTUP_PROBE = `
(function () {
  var add = EventTarget.prototype.addEventListener;
  var queued = false;
  EventTarget.prototype.addEventListener = function () {
    if (!queued) {
      queued = true;
      queueMicrotask(function () { queued = false; window.__wired = Date.now(); });
    }
    return add.apply(this, arguments);
  };
})();
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function startup(x, home, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = Date.now();
    const app = d.launch({ display: x.display, home, probe: STARTUP_PROBE });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      const done = await app.evaluate(`
        let last = window.__wired;
        for (;;) {
          await new Promise((r) => setTimeout(r, 300));
          if (window.__wired === last && document.querySelector('#presetSelect option')) return last;
          last = window.__wired;
        }`);
      times.push(done - started);
      await app.close();
    } finally {
      app.kill();
    }
  }
  return times;
}

async function save(x, home, app, size) {
  await app.evaluate(load.patternBlobScript('__archive', size, size), 120000);
  await new Promise((r) => setTimeout(r, 1000));
  const processes = load.processTree(app.child.pid);
  const start = new Map(processes.map(({ pid }) => [pid, load.memory(pid)]));
  processes.forEach(({ pid }) => load.resetPeak(pid));
  const target = path.join(home.dir, `bench-${size}.zip`);
  const seen = app.events.length;
  let settled = false;
  // The dialog's answer is timed in the page, so the figure holds the save alone.
  const saving = app.evaluate(`
    const dialog = __HOST__.dialog;
    let answered = 0;
    __HOST__.dialog = Object.assign({}, dialog, {
      save: (options) => dialog.save(options).then((picked) => { answered = performance.now(); return picked; }),
    });
    try {
      if (!await TarnideBridge.saveBlob(window.__archive, 'bench.zip', 'zip')) throw new Error('cancelled');
      return performance.now() - answered;
    } finally {
      __HOST__.dialog = dialog;
    }`, 600000)
    .finally(() => { settled = true; });
  await load.answerSaveDialog(app, x.display, seen, target);
  const returned = process.hrtime.bigint();
  let latest = 0;
  while (!settled) {
    const asked = Date.now();
    await app.evaluate(`return 1;`, 60000);
    latest = Math.max(latest, Date.now() - asked);
    await new Promise((r) => setTimeout(r, 50));
  }
  const ms = await saving;
  const fromReturn = Number(process.hrtime.bigint() - returned) / 1e6;
  if (fs.statSync(target).size !== size) throw new Error(`saved ${fs.statSync(target).size} of ${size} bytes`);
  const grown = processes.map(({ pid, name }) => {
    const now = load.memory(pid);
    return `${name} +${now ? ((now.peak - start.get(pid).rss) / MiB).toFixed(0) : '?'} MiB (peak ${now ? (now.peak / MiB).toFixed(0) : '?'})`;
  });
  fs.rmSync(target);
  await app.evaluate(`window.__archive = null;`);
  return { ms, fromReturn, latest, grown };
}

async function main() {
  if (!d.built) throw new Error('build first: bash scripts/build.sh');
  const x = await d.startXvfb();
  const home = d.makeHome();
  try {
    const starts = await startup(x, home, 5);
    console.log(`start to the page's start-up finished: median ${median(starts)} ms of ${starts.join(', ')} (target <= 1500 ms)`);

    fs.mkdirSync(path.dirname(home.stateFile), { recursive: true });
    fs.writeFileSync(home.stateFile, JSON.stringify({ customPresets: [{ id: 'custom-bench', logo: 'x'.repeat(MiB) }], visiblePresets: ['clean'] }));
    const app = d.launch({ display: x.display, home });
    try {
      await app.waitEvent((e) => e.event === 'load-finished');
      const trips = await app.evaluate(`
        await __HOST__.core.invoke('load_qr_state');
        const times = [];
        for (let i = 0; i < 21; i++) {
          const t = performance.now();
          const text = await __HOST__.core.invoke('load_qr_state');
          times.push(performance.now() - t);
          if (text.length < ${MiB}) throw new Error('short state');
        }
        return times;`);
      console.log(`load_qr_state round trip, 1 MB state: median ${median(trips).toFixed(1)} ms, worst ${Math.max(...trips).toFixed(1)} ms (target <= 20 ms)`);

      for (const [size, target] of [[10 * MiB, 2000], [200 * MiB, 40000]]) {
        const r = await save(x, home, app, size);
        console.log(`saveBlob ${size / MiB} MB: ${(r.ms / 1000).toFixed(2)} s after the dialog answered (target <= ${target / 1000} s), ` +
          `${(r.fromReturn / 1000).toFixed(2)} s from pressing Return in it; ` +
          `window answered within ${r.latest} ms; memory added: ${r.grown.join(', ')}`);
      }
      await app.close();
    } finally {
      app.kill();
    }
  } finally {
    home.remove();
    x.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
