'use strict';
// End to end: real keys typed fast into the single-code screen. The web view hands the page
// one key at a time and sends a click at once, so a page thread busy between keys lets "PNG"
// overtake keys still held. Every key must land in its field before the click, the saved
// code must hold the whole text, and the preview must end on the last text.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const d = require('./support/desktop');
const { zxingRead } = require('../fixtures/engine/readers');
const { record, makePng, pngDataUrl } = require('../support/templates');

const { VCARD_FIELDS, vcardWith, COMPANY, ADDRESS } = d.TYPED;

// Page function: the preview's pixels as a PNG (base64), once no preview job is in flight.
async function previewPng() {
  for (let i = 0; i < 400 && document.querySelector('#qrPreview[aria-busy]'); i++) await new Promise((r) => setTimeout(r, 25));
  const shown = document.querySelector('#qrPreview canvas');
  if (!shown) return null;
  const copy = document.createElement('canvas');
  copy.width = shown.width;
  copy.height = shown.height;
  copy.getContext('2d').drawImage(shown, 0, 0);
  return copy.toDataURL('image/png').split(',')[1];
}

describe('fast typing in the window', { skip: d.skipUnlessBuilt, timeout: 240000 }, () => {
  const shared = d.suiteWindow();

  // Whether the caret is in the content field `key`.
  const focusIn = (key) => () => shared.app.evaluate(`return document.activeElement === document.querySelector('[data-key=${key}]');`);

  async function mainWindow() {
    await shared.app.evaluate(`while (document.querySelector('#filenamePreview').textContent === 'QR-Code.png') {
      await new Promise((r) => setTimeout(r, 25));
    }`);
    const [main] = await d.windows(shared.x.display, '^Velkora QR$');
    return main;
  }

  const SAVES = [
    { name: 'a full vCard\'s company', type: 'vcard', fields: VCARD_FIELDS, typed: 'company', text: COMPANY, code: vcardWith(COMPANY) },
    { name: 'a web address', type: 'url', fields: {}, typed: 'url', text: ADDRESS, code: ADDRESS },
  ];

  it('"PNG" clicked right after keys at 12 ms saves the whole typed text and opens one dialog', async () => {
    const { app, x, home } = shared;
    const main = await mainWindow();
    for (const c of SAVES) {
      const at = await app.evaluate(`return (${d.showContent})(${JSON.stringify({ ...c, button: '#downloadPng' })});`);
      const from = app.events.length;
      const dialogs = () => app.events.slice(from).filter((e) => e.event === 'dialog');
      await d.typeFast(x.display, main, at.field, c.text, 12, at.button, focusIn(c.typed));
      await app.waitEvent((e) => e.event === 'dialog' && e.kind === 'save' && app.events.indexOf(e) >= from);
      // Keys still held after the click would reach the button now; give them the time to.
      await new Promise((r) => setTimeout(r, 1500));
      assert.equal(await app.evaluate(`return document.querySelector('[data-key=${c.typed}]').value;`), c.text, c.name);
      assert.deepEqual(dialogs().map((e) => e.kind), ['save'], c.name);
      const target = path.join(home.dir, `${c.typed}.png`);
      const [dialog] = await d.windows(x.display, '^Datei speichern$');
      await d.typeInto(x.display, dialog, [{ key: 'ctrl+a' }, { text: target }, { key: 'Return' }]);
      await d.waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, `the saved PNG of ${c.name}`);
      await d.windowGone(x.display, dialog);
      assert.equal(await zxingRead(target), c.code, c.name);
    }
  });

  it('the preview ends on the whole text typed at 60 ms a key', async () => {
    const { app, home } = shared;
    const main = await mainWindow();
    const at = await app.evaluate(`return (${d.showContent})(${JSON.stringify({ type: 'vcard', fields: VCARD_FIELDS, typed: 'company' })});`);
    await d.typeFast(shared.x.display, main, at.field, COMPANY, 60, null, focusIn('company'));
    // Painting on the CPU, the web view may still hold the last keys when xdotool is done; how
    // late they come is the typing benchmark's to measure.
    await app.evaluate(`for (let i = 0; i < 400 && document.querySelector('[data-key=company]').value !== ${JSON.stringify(COMPANY)}; i++) {
      await new Promise((r) => setTimeout(r, 25));
    }`);
    const png = await app.evaluate(`return (${previewPng})();`);
    assert.ok(png, 'a preview is shown');
    const file = path.join(home.dir, 'preview.png');
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    assert.equal(await zxingRead(file), vcardWith(COMPANY));
    assert.deepEqual(await app.evaluate(`return [document.querySelector('#statusPill').textContent,
      document.querySelector('#qrPreview canvas').getAttribute('aria-label')];`), ['Erzeugt', 'QR Code']);
  });
});

// Page function: chooses each template of `steps` and types one more character of an address
// after it, all in one task, so that the template changes while preview jobs are under way;
// then the colour at the centre of the preview, where the logo sits.
async function logoAfter({ steps }) {
  const fire = (selector, value, type) => {
    const el = document.querySelector(selector);
    el.value = value;
    el.dispatchEvent(new Event(type, { bubbles: true }));
  };
  let text = 'e';
  for (const id of steps) {
    fire('#presetSelect', id, 'change');
    fire('[data-key=url]', text, 'input');
    text += 'x';
  }
  for (let i = 0; i < 400 && document.querySelector('#qrPreview[aria-busy]'); i++) await new Promise((r) => setTimeout(r, 25));
  const shown = document.querySelector('#qrPreview canvas');
  const copy = document.createElement('canvas');
  copy.width = shown.width;
  copy.height = shown.height;
  const context = copy.getContext('2d');
  context.drawImage(shown, 0, 0);
  return Array.from(context.getImageData(copy.width >> 1, copy.height >> 1, 1, 1).data.slice(0, 3));
}

describe('the preview\'s logo in the window', { skip: d.skipUnlessBuilt, timeout: 120000 }, () => {
  it('is the logo of the template chosen last, however often the logo changed while jobs were under way', async () => {
    d.requireBuilt();
    const x = await d.startXvfb();
    const home = d.makeHome();
    let app;
    try {
      const RED = [225, 29, 72];
      const GREEN = [22, 163, 74];
      const logo = (rgb) => pngDataUrl(makePng(64, 64, () => [...rgb, 255]));
      const templates = [record({ id: 'custom-rot', name: 'Rot', logo: logo(RED) }), record({ id: 'custom-gruen', name: 'Grün', logo: logo(GREEN) })];
      fs.mkdirSync(path.dirname(home.stateFile), { recursive: true });
      fs.writeFileSync(home.stateFile, JSON.stringify({ customPresets: templates, visiblePresets: ['velkora', 'custom-rot', 'custom-gruen'] }));
      app = d.launch({ display: x.display, home });
      await app.waitEvent((e) => e.event === 'load-finished', 90000);
      await app.evaluate(`while (!document.querySelector('#presetSelect option[value="custom-gruen"]')) await new Promise((r) => setTimeout(r, 25));`);
      const CASES = [
        [['custom-rot', 'custom-gruen'], GREEN],
        [['custom-gruen', 'custom-rot'], RED],
        [['custom-rot', 'velkora', 'custom-gruen'], GREEN],
        [['custom-gruen', 'custom-rot', 'custom-gruen', 'custom-rot'], RED],
      ];
      for (const [steps, colour] of CASES) {
        assert.deepEqual(await app.evaluate(`return (${logoAfter})(${JSON.stringify({ steps })});`), colour, steps.join(' -> '));
      }
    } finally {
      if (app) await app.close().catch(() => app.kill());
      home.remove();
      x.close();
    }
  });
});
