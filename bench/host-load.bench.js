#!/usr/bin/env node
'use strict';
// Measures the desktop test build under Xvfb and prints figures (no pass or fail): start of
// the program to the end of the page's start-up, a load_qr_state round trip with a 1 MB state,
// and saving 10 MB and 200 MB through TarnideBridge.saveBlob with the memory each process
// adds and how late the window answers meanwhile. Run by bench/host.bench.sh.
//
// VELKORA_BENCH_BUILDS compares executables in one run, as "name=path" pairs separated by
// commas (say an older build copied aside and build/velkora-qr-e2e); their rounds are
// interleaved, so the machine's load falls on all of them alike. VELKORA_BENCH_ROUNDS sets
// the rounds per series (default 3), VELKORA_BENCH_SAVES the sizes saved, in MB (default "10,200").
const fs = require('fs');
const os = require('os');
const path = require('path');
const d = require('../tests/desktop/support/desktop');
const load = require('../tests/desktop/support/load');

const MiB = 1024 * 1024;
const ROUNDS = Number(process.env.VELKORA_BENCH_ROUNDS || 3);
const BUILDS = (process.env.VELKORA_BENCH_BUILDS || `this build=${d.TEST_BUILD}`).split(',').map((pair) => {
  const at = pair.indexOf('=');
  return { name: pair.slice(0, at), executable: path.resolve(pair.slice(at + 1)) };
});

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

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => {
  const s = sorted(values);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (values, digits, unit) =>
  `min ${Math.min(...values).toFixed(digits)} / median ${median(values).toFixed(digits)} / max ${Math.max(...values).toFixed(digits)} ${unit} (n=${values.length})`;
const loadavg = () => `load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`;

// Runs `measure(build)` for every build in turn, `rounds` times, and collects its figures.
async function interleaved(rounds, measure) {
  const figures = new Map(BUILDS.map((b) => [b.name, []]));
  for (let round = 0; round < rounds; round++) {
    for (const build of round % 2 ? [...BUILDS].reverse() : BUILDS) figures.get(build.name).push(await measure(build));
  }
  return figures;
}

// Prints one line per build and, with two or more, each build's ratio of medians to the first.
function report(title, figures, pick, digits, unit) {
  console.log(`${title} (${loadavg()})`);
  const first = median(figures.get(BUILDS[0].name).flatMap(pick));
  for (const { name } of BUILDS) {
    const values = figures.get(name).flatMap(pick);
    const ratio = BUILDS.length > 1 && name !== BUILDS[0].name ? `, ${(first / median(values)).toFixed(2)}x as fast as ${BUILDS[0].name}` : '';
    console.log(`  ${name}: ${spread(values, digits, unit)}${ratio}`);
  }
}

async function startup(x, home, build) {
  const started = Date.now();
  const app = d.launch({ display: x.display, home, probe: STARTUP_PROBE, executable: build.executable });
  try {
    await app.waitEvent((e) => e.event === 'load-finished', 60000);
    const done = await app.evaluate(`
      let last = window.__wired;
      for (;;) {
        await new Promise((r) => setTimeout(r, 300));
        if (window.__wired === last && document.querySelector('#presetSelect option')) return last;
        last = window.__wired;
      }`, 60000);
    await app.close();
    return done - started;
  } finally {
    app.kill();
  }
}

// The page's clock counts whole milliseconds; a run times `group` round trips back to back
// and gives their mean, which resolves a tenth of a millisecond and less.
async function loadTrips(app, runs, group) {
  return app.evaluate(`
    await __HOST__.core.invoke('load_qr_state');
    const means = [];
    for (let i = 0; i < ${runs}; i++) {
      const t = performance.now();
      for (let j = 0; j < ${group}; j++) {
        const text = await __HOST__.core.invoke('load_qr_state');
        if (text.length < ${MiB}) throw new Error('short state');
      }
      means.push((performance.now() - t) / ${group});
    }
    return means;`, 120000);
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
    }`, 900000)
    .finally(() => { settled = true; });
  await load.answerSaveDialog(app, x.display, seen, target);
  let latest = 0;
  while (!settled) {
    const asked = process.hrtime.bigint();
    await app.evaluate(`return 1;`, 60000);
    latest = Math.max(latest, ms(asked));
    await new Promise((r) => setTimeout(r, 50));
  }
  const seconds = (await saving) / 1000;
  if (fs.statSync(target).size !== size) throw new Error(`saved ${fs.statSync(target).size} of ${size} bytes`);
  const grown = new Map(processes.map(({ pid, name }) => {
    const now = load.memory(pid);
    return [name, now ? (now.peak - start.get(pid).rss) / size : NaN];
  }));
  fs.rmSync(target);
  await app.evaluate(`window.__archive = null;`);
  return { seconds, mbps: size / MiB / seconds, latest, grown };
}

async function main() {
  for (const build of BUILDS) {
    if (!fs.existsSync(build.executable)) throw new Error(`no executable at ${build.executable} (build first: bash scripts/build.sh)`);
  }
  console.log(`builds: ${BUILDS.map((b) => `${b.name} = ${b.executable}`).join(', ')}; ${ROUNDS} rounds per series, interleaved`);
  const x = await d.startXvfb();
  const home = d.makeHome();
  try {
    const starts = await interleaved(ROUNDS + 2, (build) => startup(x, home, build));
    report('start to the page\'s start-up finished (target <= 1500 ms)', starts, (v) => [v], 0, 'ms');

    // One window per build, each with a home of its own holding the same 1 MB state.
    const apps = new Map();
    const homes = new Map();
    try {
      for (const build of BUILDS) {
        const own = d.makeHome();
        homes.set(build.name, own);
        fs.mkdirSync(path.dirname(own.stateFile), { recursive: true });
        fs.writeFileSync(own.stateFile, JSON.stringify({ customPresets: [{ id: 'custom-bench', logo: 'x'.repeat(MiB) }], visiblePresets: ['clean'] }));
        const app = d.launch({ display: x.display, home: own, executable: build.executable });
        apps.set(build.name, app);
        await app.waitEvent((e) => e.event === 'load-finished', 60000);
      }
      const trips = await interleaved(ROUNDS, (build) => loadTrips(apps.get(build.name), 20, 5));
      report('load_qr_state round trip, 1 MB state, each run the mean of 5 back to back (target: median of 20 runs <= 20 ms)',
        trips, (v) => v, 2, 'ms');

      const sizes = (process.env.VELKORA_BENCH_SAVES || '10,200').split(',').map((mb) => Number(mb) * MiB);
      for (const [size, target] of sizes.map((size) => [size, (size / (10 * MiB)) * 2000])) {
        const saves = await interleaved(size > 100 * MiB ? Math.max(1, ROUNDS - 1) : ROUNDS,
          (build) => save(x, homes.get(build.name), apps.get(build.name), size));
        report(`saveBlob ${size / MiB} MB after the dialog answered (target <= ${target / 1000} s)`, saves, (r) => [r.seconds], 2, 's');
        for (const { name } of BUILDS) {
          const runs = saves.get(name);
          const names = [...runs[0].grown.keys()];
          console.log(`  ${name}: ${runs.map((r) => r.mbps.toFixed(1)).join(', ')} MB/s; window answered within ` +
            `${Math.max(...runs.map((r) => r.latest)).toFixed(0)} ms; peak growth / file: ` +
            names.map((n) => `${n} ${Math.max(...runs.map((r) => r.grown.get(n))).toFixed(2)}x`).join(', '));
        }
      }
      for (const app of apps.values()) await app.close();
    } finally {
      for (const app of apps.values()) app.kill();
      for (const own of homes.values()) own.remove();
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
