'use strict';
// End to end: real clicks and keys (xdotool, German layout) while the page's thread is busy.
// The web view hands the page a key as soon as the one before was taken, but a mouse button
// only once the mouse event before it was taken, so a click handed on together with the keys
// after it is overtaken by them. Every key must land in the field that the click before it
// focused, however long the page is busy.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('child_process');
const d = require('./support/desktop');

// Document-start script: the page's trusted key presses and mouse presses, in the order the
// page saw them, to name what went wrong.
const PROBE = `window.__seen = [];
addEventListener('keydown', (e) => { if (e.isTrusted) __seen.push(e.key); }, true);
addEventListener('mousedown', (e) => { if (e.isTrusted) __seen.push('click ' + (e.target.dataset.key || e.target.tagName)); }, true);`;

// Page function: the vCard fields, "Vorname" and "Firma" empty and nothing focused; returns
// where they are.
async function emptyVcard() {
  const select = document.querySelector('#qrType');
  if (select.value !== 'vcard') {
    select.value = 'vcard';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }
  for (const key of ['firstName', 'company']) {
    const el = document.querySelector(`[data-key=${key}]`);
    el.value = '';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  for (let i = 0; i < 400 && document.querySelector('#qrPreview[aria-busy]'); i++) await new Promise((r) => setTimeout(r, 25));
  document.activeElement.blur();
  document.querySelector('[data-key=company]').scrollIntoView({ block: 'center' });
  window.__seen = [];
  const at = {};
  for (const key of ['firstName', 'company']) {
    const box = document.querySelector(`[data-key=${key}]`).getBoundingClientRect();
    at[key] = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
  }
  return at;
}

// Steps of one shell run, so that they follow each other as fast as a user's hands.
const type = (text) => ({ type: text });
const keys = (...names) => ({ keys: names });
const hold = (name) => ({ down: name });
const letGo = (name) => ({ up: name });
const click = (field) => ({ click: field });
const pause = (ms) => ({ pause: ms });
const DELAY = 12;  // ms between keys, as a fast typist

// focus: a field clicked, and seen focused, before the steps run; busy: how long the page's
// thread is held from the first click of the steps on, while the rest of them run.
const CASES = [
  { name: 'two clicks while the page is busy 1.5 s, then a key', busy: 1500,
    steps: [click('company'), type('ab'), click('firstName'), click('company'), type('c')], fields: { company: 'abc', firstName: '' } },
  { name: 'a click, keys, a click and keys while the page is busy 5 s', busy: 5000,
    steps: [click('company'), type('abc'), click('firstName'), type('xy')], fields: { company: 'abc', firstName: 'xy' } },
  { name: 'dead keys, then a click and keys 0.15 s later', focus: 'company', busy: 0,
    steps: [type('Caf'), keys('dead_acute', 'e'), click('firstName'), pause(150), type('xy')], fields: { company: 'Café', firstName: 'xy' } },
  // The web view hands the page the composed "é" as a key of its own, after the key "e".
  { name: 'a click while the key that completes a dead key is still down', focus: 'company', busy: 0,
    steps: [type('Caf'), keys('dead_acute'), hold('e'), click('firstName'), letGo('e'), pause(150), type('xy')],
    fields: { company: 'Café', firstName: 'xy' } },
];

describe('clicks and keys in a busy window', { skip: d.skipUnlessBuilt, timeout: 180000 }, () => {
  let x;
  let home;
  let app;
  let main;
  before(async () => {
    d.requireBuilt();
    x = await d.startXvfb();
    await d.x11Tool(x.display, 'setxkbmap', ['de']);
    home = d.makeHome();
    app = d.launch({ display: x.display, home, probe: PROBE });
    await app.waitEvent((e) => e.event === 'load-finished', 90000);
    await app.evaluate(`while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
      await new Promise((r) => setTimeout(r, 25));
    }`);
    [main] = await d.windows(x.display, '^Velkora QR$');
    await d.xdotool(x.display, ['windowfocus', '--sync', main]);
  });
  after(async () => {
    if (app) await app.close().catch(() => app.kill());
    if (home) home.remove();
    if (x) x.close();
  });

  const read = () => app.evaluate(`return { company: document.querySelector('[data-key=company]').value,
    firstName: document.querySelector('[data-key=firstName]').value, seen: window.__seen };`);

  for (const c of CASES) {
    it(c.name, async () => {
      const at = await app.evaluate(`return (${emptyVcard})();`);
      const move = (field) => ['mousemove', '--window', main, String(at[field][0]), String(at[field][1])];
      if (c.focus) {
        await d.xdotool(x.display, [...move(c.focus), 'click', '1']);
        await app.evaluate(`for (let i = 0; i < 400 && document.activeElement !== document.querySelector('[data-key=${c.focus}]'); i++) {
          await new Promise((r) => setTimeout(r, 25));
        }`);
      }
      if (c.busy) {
        // From the script that answers here it would start before the answer is out, and the
        // steps would only begin once the page is free again.
        await app.evaluate(`addEventListener('mouseup', function hold(event) {
          if (!event.isTrusted) return;
          removeEventListener('mouseup', hold, true);
          setTimeout(() => { for (const end = performance.now() + ${c.busy}; performance.now() < end;); }, 0);
        }, true);`);
      }
      // One xdotool run takes clicks and key names one after the other; "type" ends a run.
      const runs = [];
      let run = null;
      for (const s of c.steps) {
        if (s.pause) {
          runs.push(['sleep', String(s.pause / 1000)]);
          run = null;
          continue;
        }
        if (!run) runs.push(run = ['xdotool']);
        if (s.click) run.push(...move(s.click), 'click', '1');
        if (s.keys) run.push('key', '--delay', String(DELAY), ...s.keys);
        if (s.down) run.push('keydown', s.down);
        if (s.up) run.push('keyup', s.up);
        if (s.type) {
          run.push('type', '--delay', String(DELAY), '--', s.type);
          run = null;
        }
      }
      const quoted = (arg) => `'${String(arg).replace(/'/g, "'\\''")}'`;
      const script = runs.map((argv) => argv.map(quoted).join(' ')).join(' && ');
      await new Promise((resolve, reject) => {
        execFile('/bin/sh', ['-c', script], { env: { ...process.env, DISPLAY: x.display }, timeout: 30000 },
          (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve()));
      });
      // The page takes the held input in steps once it is free; a wrong field stays wrong.
      let got;
      for (const end = Date.now() + 10000; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
        got = await read();
        if (got.company === c.fields.company && got.firstName === c.fields.firstName) break;
      }
      assert.deepEqual({ company: got.company, firstName: got.firstName }, c.fields, `the page saw ${got.seen.join(', ')}`);
    });
  }
});
