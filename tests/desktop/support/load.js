'use strict';
// Helpers for driving the desktop host under load: the memory and open files of its process
// tree read from /proc, reproducible file contents and state documents that the page and the test build
// from the same source, and answering the save dialog.
const fs = require('fs');
const path = require('path');
const d = require('./desktop');

// The process `pid` and all its descendants (WebKit's web and network processes are
// children of the host), as [{ pid, name }].
function processTree(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    // The name sits in parentheses and may hold spaces; the parent id follows the state.
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    parents.set(Number(entry), { ppid, name });
  }
  const tree = [{ pid, name: parents.has(pid) ? parents.get(pid).name : '?' }];
  for (let i = 0; i < tree.length; i++) {
    for (const [child, info] of parents) if (info.ppid === tree[i].pid) tree.push({ pid: child, name: info.name });
  }
  return tree;
}

// How many descriptors of process `pid` are open on files right in folder `dir`: a picked
// file is written under a name of its own beside the picked one until it is complete.
function descriptorsIn(pid, dir) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (path.dirname(fs.readlinkSync(`/proc/${pid}/fd/${fd}`)) === dir) n++;
    } catch { /* closed meanwhile */ }
  }
  return n;
}

// Resident and peak resident memory of `pid` in bytes, or null once it has ended (a zombie
// has no memory left to show).
function memory(pid) {
  let status;
  try { status = fs.readFileSync(`/proc/${pid}/status`, 'utf8'); } catch { return null; }
  const kb = (field) => {
    const found = status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return found ? Number(found[1]) * 1024 : null;
  };
  const rss = kb('VmRSS');
  return rss === null ? null : { rss, peak: kb('VmHWM') };
}

// Starts a new peak measurement: the kernel sets the peak back to the current resident size.
function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// Fills `words` (a Uint32Array) with a xorshift32 sequence from `seed`. Runs in the page and
// in the test, so the bytes of a saved file can be checked without sending them back.
function fillPattern(words, seed) {
  let x = seed >>> 0 || 1;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    words[i] = x;
  }
  return x;
}

// Script body that builds `window[name]`, a Blob of `size` bytes (a multiple of 4) from the
// pattern, one MiB at a time so no second copy of the whole file exists in the page.
function patternBlobScript(name, size, seed) {
  return `
    const fillPattern = ${fillPattern};
    const parts = [];
    let seed = ${seed};
    for (let offset = 0; offset < ${size}; offset += 1 << 20) {
      const words = new Uint32Array(Math.min(1 << 20, ${size} - offset) / 4);
      seed = fillPattern(words, seed);
      parts.push(words);
    }
    window[${JSON.stringify(name)}] = new Blob(parts, { type: 'application/zip' });
    return window[${JSON.stringify(name)}].size;`;
}

// The offset of the first byte of `file` that differs from what patternBlobScript produced
// from `seed` (little-endian words, as on this machine), or -1 when the whole file matches.
function firstDifference(file, seed) {
  const fd = fs.openSync(file, 'r');
  try {
    const words = new Uint32Array(4 * 1024 * 1024);
    const expected = Buffer.from(words.buffer);
    const actual = Buffer.alloc(expected.length);
    let s = seed;
    for (let offset = 0; ; offset += expected.length) {
      const read = fs.readSync(fd, actual, 0, actual.length, offset);
      if (read === 0) return -1;
      s = fillPattern(words, s);
      if (read % 4 !== 0) return offset + read - (read % 4);
      const at = actual.subarray(0, read).compare(expected.subarray(0, read)) === 0 ? -1
        : [...actual.subarray(0, read)].findIndex((b, i) => b !== expected[i]);
      if (at !== -1) return offset + at;
    }
  } finally {
    fs.closeSync(fd);
  }
}

// A desktop state document as the page sends it, with a large logo-sized text, told apart by
// `round` and `index`. The page and the test build it from this one source.
function stateDocument(round, index) {
  const filler = String.fromCharCode(97 + (index % 26)).repeat(2000000 + (index % 4) * 1000000);
  return {
    customPresets: [{ id: `custom-crash-${round}-${index}`, name: `Absturz ${round}.${index}`, subtitle: filler }],
    visiblePresets: ['clean', `custom-crash-${round}-${index}`],
  };
}

// Answers the next save dialog after event number `seenBefore` with `file`.
async function answerSaveDialog(app, display, seenBefore, file) {
  await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'save' && app.events.indexOf(e) >= seenBefore);
  const [dialog] = await d.windows(display, '^Datei speichern$');
  await d.typeInto(display, dialog, [{ key: 'ctrl+a' }, { text: file }, { key: 'Return' }]);
}

// As answerSaveDialog, for a `file` that exists: Return is pressed on the focused dialog (the
// chooser, when a Return only took the entry's completion, or its question whether to replace
// the file) until the save dialog has answered.
async function answerSaveDialogReplacing(app, display, seenBefore, file) {
  await answerSaveDialog(app, display, seenBefore, file);
  const answered = () => app.events.some((e) => e.event === 'dialog-answered' && app.events.indexOf(e) >= seenBefore);
  for (let i = 0; i < 20 && !answered(); i++) {
    await new Promise((r) => setTimeout(r, 700));
    if (answered()) return;
    const focus = await d.xdotool(display, ['getwindowfocus']);
    if (await d.xdotool(display, ['getwindowname', focus]).catch(() => '') === 'Velkora QR') return;
    await d.typeInto(display, focus, [{ key: 'Return' }]);
  }
}

module.exports = { processTree, descriptorsIn, memory, resetPeak, fillPattern, patternBlobScript, firstDifference, stateDocument, answerSaveDialog,
  answerSaveDialogReplacing };
