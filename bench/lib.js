'use strict';
// Shared by the page benchmarks: figures (min / median / max), the machine's load, and the
// real window (the e2e build under Xvfb) as a second place to run the same page functions.
const fs = require('fs');
const os = require('os');
const path = require('path');
const d = require('../tests/desktop/support/desktop');

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  return { min: v[0], median: v[Math.floor(v.length / 2)], max: v[v.length - 1], n: v.length };
}

const fixed = (x, digits = 1) => (x === undefined ? '-' : x.toFixed(digits));
const mmm = (s, digits = 1, unit = ' ms') => `${fixed(s.median, digits)}${unit} (min ${fixed(s.min, digits)}, max ${fixed(s.max, digits)})`;

function load() {
  return `load ${os.loadavg().map((l) => l.toFixed(2)).join(' / ')} (1/5/15 min) on ${os.cpus().length} cores`;
}

// The page function `fn` with its argument as a script body for the window's evaluate.
const scriptOf = (fn, arg) => `return (${fn.toString()})(${JSON.stringify(arg === undefined ? null : arg)});`;

// Starts the e2e build of the host on a private display; `evaluate(fn, arg)` runs a page
// function there. Resolves null (with a note) when the build is missing. `executable` runs
// another checkout's e2e build, for figures beside it.
async function openWindow({ executable = d.TEST_BUILD } = {}) {
  if (!fs.existsSync(executable)) {
    console.log(`(no window figures: ${executable} is not built)`);
    return null;
  }
  const x = await d.startXvfb();
  const home = d.makeHome();
  const app = d.launch({ display: x.display, home, executable });
  await app.waitEvent((e) => e.event === 'load-finished', 30000);
  // Started: the template has named the file.
  await app.evaluate(`while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
    await new Promise((r) => setTimeout(r, 25));
  }`, 30000);
  // The first painting of the page keeps the web process's threads busy for seconds under
  // Xvfb (software GL); figures taken meanwhile would share the machine with it.
  await settled(webProcessOf(app.child.pid));
  return {
    app,
    display: x.display,
    evaluate: (fn, arg, ms = 1800000) => app.evaluate(scriptOf(fn, arg), ms),
    webProcess: () => webProcessOf(app.child.pid),
    async close() {
      await app.close().catch(() => app.kill());
      x.close();
      home.remove();
    },
  };
}

// CPU time of a process and all its threads, in clock ticks.
function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// Waits until `pid` uses under a tenth of a core over half a second, for at most 20 s.
async function settled(pid) {
  if (!pid) return;
  const deadline = Date.now() + 20000;
  let before = cpuTicks(pid);
  while (Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 500));
    const now = cpuTicks(pid);
    if (now - before < 5) return;  // 100 ticks a second
    before = now;
  }
}

// The web view's content process among the host's descendants (WebKitWebProcess).
function webProcessOf(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    try {
      if (/WebKitWebProces/.test(fs.readFileSync(`/proc/${pid}/comm`, 'utf8'))) return pid;
    } catch { /* gone */ }
    queue.push(...(children.get(pid) || []));
  }
  return null;
}

// Peak (VmHWM) and current (VmRSS) resident memory of a process in bytes.
function memoryOf(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number(new RegExp(key + ':\\s+(\\d+)').exec(status)[1]) * 1024;
    return { peak: kib('VmHWM'), now: kib('VmRSS') };
  } catch {
    return { peak: 0, now: 0 };
  }
}

// The largest renderer process of a chromium browser.
async function chromiumRenderer(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  const pids = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  return pids.map((pid) => ({ pid, ...memoryOf(pid) })).sort((a, b) => b.peak - a.peak)[0];
}

const mib = (bytes) => (bytes / 1048576).toFixed(0) + ' MiB';

// Takes "--base <checkout>" out of `argv` (the arguments after the script's name): the other
// checkout a benchmark runs beside this one, or null.
function takeBase(argv) {
  const at = argv.indexOf('--base');
  return at >= 0 ? path.resolve(argv.splice(at, 2)[1]) : null;
}

module.exports = { stats, mmm, fixed, load, openWindow, cpuTicks, memoryOf, chromiumRenderer, mib, scriptOf, takeBase };
