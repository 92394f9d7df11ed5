'use strict';
// End to end: on a software GL (Mesa's, as in virtual machines, remote desktops and Xvfb) the
// web view paints on the CPU, with no GL in its content process: that process crashed in the
// driver while the user typed, in the engine's GPU painting, its compositor and a worker's
// canvas. Where the host finds a hardware GL, the software rasteriser must not be what the
// engine paints with.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const d = require('./support/desktop');
const load = require('./support/load');

// Threads of the engine's GPU painting and compositing, and the software rasteriser's own
// (names as /proc gives them: cut to their last 15 characters).
const GL_THREADS = /SkiaGPUWorker|Compositor$|^llvmpipe/;

// Page function: a preview of a full vCard and a 2D canvas drawn and read back, as the
// screens do; the size of that canvas's PNG.
async function paintAsTheScreensDo({ fields }) {
  const select = document.querySelector('#qrType');
  select.value = 'vcard';
  select.dispatchEvent(new Event('change', { bubbles: true }));
  for (const [key, value] of Object.entries(fields)) {
    const el = document.querySelector(`[data-key=${key}]`);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  while (!document.querySelector('#qrPreview canvas') || document.querySelector('#qrPreview[aria-busy]')) {
    await new Promise((r) => setTimeout(r, 25));
  }
  const canvas = document.createElement('canvas');
  canvas.width = 900;
  canvas.height = 900;
  const context = canvas.getContext('2d');
  context.drawImage(document.querySelector('#qrPreview canvas'), 0, 0, 900, 900);
  const png = await new Promise((r) => canvas.toBlob(r, 'image/png'));
  await new Promise((r) => setTimeout(r, 500));
  return png.size;
}

function glOf(pid) {
  const threads = new Set();
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      if (GL_THREADS.test(name)) threads.add(name);
    } catch { /* the thread ended meanwhile */ }
  }
  const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
  return { threads: [...threads].sort(), glesMapped: maps.includes('libGLESv2') };
}

describe('painting in the window', { skip: d.skipUnlessBuilt, timeout: 120000 }, () => {
  const shared = d.suiteWindow();

  it('runs no GL in the content process on a software GL while the preview and a canvas are painted, and offers no WebGL', async () => {
    const { app } = shared;
    const { event: painting } = await app.waitEvent((e) => /^painting-/.test(e.event));
    await app.evaluate(`while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
      await new Promise((r) => setTimeout(r, 25));
    }`, 60000);
    const png = await app.evaluate(`return (${paintAsTheScreensDo})(${JSON.stringify({ fields: d.TYPED.VCARD_FIELDS })});`, 60000);
    assert.ok(png > 1000, `PNG of ${png} bytes`);
    const web = load.processTree(app.child.pid).find((p) => p.name === 'WebKitWebProces');
    assert.ok(web, 'a content process');
    const painted = glOf(web.pid);
    if (painting === 'painting-with-gl') {
      assert.deepEqual(painted.threads.filter((t) => /^llvmpipe/.test(t)), [], 'a hardware GL was found, yet the engine paints with llvmpipe');
      return;
    }
    assert.equal(painting, 'painting-on-cpu');
    // A WebGL context would bring GL back into the process.
    const webgl = await app.evaluate(`return Boolean(document.createElement('canvas').getContext('webgl'));`);
    assert.deepEqual({ painted, webgl, after: glOf(web.pid) },
      { painted: { threads: [], glesMapped: false }, webgl: false, after: { threads: [], glesMapped: false } });
  });
});
