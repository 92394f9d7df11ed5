'use strict';
// Typing faster than the preview is painted: keys that come within one task make at most two
// preview jobs (the first key's and the last one's), and the screen ends as it does when every
// key is shown before the next: the same code, status pill, validation text, file name and
// saved SVG, however the typing ended, and whether a worker or the page's thread paints.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { startedPage, hostStub, previewOf, appFile, configWith } = require('../support/page');

let env;
before(async () => {
  env = await startEnv();
});
after(() => env.close());

// The keys that type `to` into `selector` when it holds `from`, one character a key: typing
// on where `to` goes on from `from`, else deleting back to their common start and typing on.
function keys(selector, from, to) {
  let common = 0;
  while (common < from.length && common < to.length && from[common] === to[common]) common++;
  const out = [];
  for (let n = from.length - 1; n >= common; n--) out.push([selector, from.slice(0, n)]);
  for (let n = common + 1; n <= to.length; n++) out.push([selector, to.slice(0, n)]);
  return out;
}

const URL = '[data-key=url]';
const TEXT = '[data-key=text]';
const X = (n) => 'x'.repeat(n);

const CASES = [
  { name: 'an address typed key by key', keys: keys(URL, '', 'example.com/sommer?ref=a'),
    pill: 'Erzeugt|status-pill neutral', validation: 'Noch nicht geprüft.|validation neutral' },
  { name: 'typed on after a check, then deleted to an empty field', setup: [[URL, 'example.com']], check: true,
    keys: [...keys(URL, 'example.com', 'example.com/neu'), ...keys(URL, 'example.com/neu', '')],
    pill: 'Erzeugt|status-pill neutral', validation: 'Bitte zuerst ein Ziel eingeben.|validation warn' },
  { name: 'only empty texts after a check keep its status', setup: [[URL, 'example.com']], check: true,
    keys: [[URL, ''], [URL, ' '], [URL, '  ']],
    pill: 'Geprüft|status-pill good', validation: 'Bitte zuerst ein Ziel eingeben.|validation warn' },
  { name: 'typed past what the largest symbol holds', type: 'text', setup: [[TEXT, X(1270)]],
    keys: keys(TEXT, X(1270), X(1275)),
    pill: 'Fehler|status-pill bad', validation: 'code length overflow. (10220>10208)|validation bad' },
  { name: 'past the largest symbol, then cleared', type: 'text', setup: [[TEXT, X(1272)]],
    keys: [...keys(TEXT, X(1272), X(1275)), [TEXT, '']],
    pill: 'Fehler|status-pill bad', validation: 'Bitte zuerst ein Ziel eingeben.|validation warn' },
  { name: 'the file-name fields typed between address keys', keys: [...keys(URL, '', 'example.com'),
    ...keys('#metaCompany', '', 'Muster GmbH'), ...keys(URL, 'example.com', 'example.com/b'), ...keys('#metaCity', '', 'Kiel')],
  pill: 'Erzeugt|status-pill neutral', validation: 'Noch nicht geprüft.|validation neutral', file: 'Muster GmbH Kiel.png' },
  { name: 'typed and saved as SVG at once', keys: keys(URL, '', 'example.com/save'), save: true,
    pill: 'Erzeugt|status-pill neutral', validation: 'Noch nicht geprüft.|validation neutral' },
];

// Page function: sets up the case's fields (each shown before the next), then types its keys,
// all in one task when `fast`, else each key in a frame of its own; then clicks "SVG" when
// the case saves. Returns how many preview jobs were sent and the saved SVG.
async function typeCase({ c, fast }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const key = ([selector, value]) => {
    const el = document.querySelector(selector);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  if (c.type) {
    const type = document.querySelector('#qrType');
    type.value = c.type;
    type.dispatchEvent(new Event('change', { bubbles: true }));
  }
  for (const step of c.setup || []) {
    key(step);
    await frame();
  }
  if (c.check) {
    document.querySelector('#generateBtn').click();
    while (document.querySelector('#statusPill').textContent !== 'Geprüft') await new Promise((r) => setTimeout(r, 20));
  }
  while (document.querySelector('#qrPreview[aria-busy]')) await new Promise((r) => setTimeout(r, 20));
  let made = 0;
  const count = (records) => { made += records.filter((r) => r.oldValue === null).length; };
  const observer = new MutationObserver(count);
  observer.observe(document.querySelector('#qrPreview'), { attributes: true, attributeFilter: ['aria-busy'], attributeOldValue: true });
  for (const k of c.keys) {
    key(k);
    if (!fast) await frame();
  }
  window.__hostCalls.length = 0;
  if (c.save) document.querySelector('#downloadSvg').click();
  while (c.save && window.__hostCalls.length < 2) await new Promise((r) => setTimeout(r, 20));
  while (document.querySelector('#qrPreview[aria-busy]')) await new Promise((r) => setTimeout(r, 20));
  count(observer.takeRecords());
  observer.disconnect();
  const write = window.__hostCalls.find((call) => call.fn === 'fs.writeFile');
  return { made, saved: write ? new TextDecoder().decode(new Uint8Array(write.bytes)) : null };
}

// Page function: the screen once the preview has caught up; the saved SVG as jsQR reads it.
async function screenOf(saved) {
  const pill = document.querySelector('#statusPill');
  const validation = document.querySelector('#validationText');
  let savedCode = null;
  if (saved) {
    const img = new Image();
    img.src = URL.createObjectURL(new Blob([saved], { type: 'image/svg+xml' }));
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = 620;
    canvas.height = 620;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0, 620, 620);
    const read = jsQR(context.getImageData(0, 0, 620, 620).data, 620, 620);
    savedCode = read ? read.data : '';
  }
  return {
    pill: `${pill.textContent}|${pill.className}`,
    validation: `${validation.textContent}|${validation.className}`,
    file: document.querySelector('#filenamePreview').textContent,
    saved,
    savedCode,
  };
}

// The page's thread paints where no worker starts or the worker fails; the screen is the same.
const PAINTERS = [
  { name: 'worker' },
  { name: 'no Worker', init: () => { delete window.Worker; } },
  { name: 'a failing worker', extra: { '/scripts/preview-worker.js': ['text/javascript; charset=utf-8', 'throw new Error("kaputt");\n'] } },
];

test('keys faster than the preview make at most two previews and leave the screen of the last key', async () => {
  const broken = await startEnv({ extra: PAINTERS[2].extra });
  try {
    for (const c of CASES) {
      const results = [];
      for (const [painter, fast] of [[PAINTERS[0], false], ...PAINTERS.map((p) => [p, true])]) {
        const where = painter.extra ? broken : env;
        const init = [{ fn: hostStub, arg: { savePath: '/tmp/typed.svg' } }, ...(painter.init ? [painter.init] : [])];
        const page = await startedPage(where, { init });
        try {
          const typed = await page.evaluate(typeCase, { c, fast });
          const preview = await previewOf(page);
          results.push({ made: typed.made, screen: { preview, ...await page.evaluate(screenOf, typed.saved) } });
          assert.deepEqual(page.errors, [], `${c.name}, ${painter.name}`);
        } finally {
          await page.context().close();
        }
      }
      const [oneByOne, ...quick] = results;
      assert.match(oneByOne.screen.preview, /\|620px\|/, c.name);
      assert.equal(oneByOne.screen.pill, c.pill, c.name);
      assert.equal(oneByOne.screen.validation, c.validation, c.name);
      if (c.file) assert.equal(oneByOne.screen.file, c.file, c.name);
      if (c.save) assert.equal(oneByOne.screen.savedCode, oneByOne.screen.preview.split('|')[0], `${c.name}: the saved code is shown`);
      quick.forEach((q, i) => {
        const name = `${c.name}, ${PAINTERS[i].name}`;
        assert.ok(q.made <= 2, `${name}: ${q.made} previews for ${c.keys.length} keys in one task`);
        assert.deepEqual(q.screen, oneByOne.screen, name);
      });
    }
  } finally {
    await broken.close();
  }
});

// Two built-in templates with logos of their own (a red square, a green ring), painted when
// the configuration loads.
function withLogoTemplates(config) {
  const logo = (draw) => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    draw(canvas.getContext('2d'));
    return canvas.toDataURL('image/png');
  };
  const red = logo((c) => { c.fillStyle = '#E11D48'; c.fillRect(8, 8, 48, 48); });
  const green = logo((c) => { c.strokeStyle = '#16A34A'; c.lineWidth = 12; c.beginPath(); c.arc(32, 32, 24, 0, 2 * Math.PI); c.stroke(); });
  const base = config.presets[0];
  config.presets.push({ ...base, id: 'logo-a', name: 'Logo A', logo: red }, { ...base, id: 'logo-b', name: 'Logo B', logo: green });
}

// A worker that paints its first job and fails the second: the page paints that one itself.
const FAILS_LATER = `${appFile('scripts/preview-worker.js')}
(function () {
  const paint = self.onmessage;
  let jobs = 0;
  self.onmessage = (event) => {
    if (!event.data.logo && ++jobs === 2) self.postMessage({ id: event.data.id, failed: 'kaputt' });
    else paint(event);
  };
})();
`;

// Steps: a template chosen, an address typed, or `settle` (wait until the preview caught up).
const LOGO_CASES = [
  { name: 'the logo changed while a job is under way', steps: [['logo-a'], 'e', 'ex', ['logo-b'], 'exa'] },
  { name: 'back to a logo painted before', steps: [['logo-a'], 'e', 'settle', ['logo-b'], 'ex', 'settle', ['logo-a'], 'exa'] },
  { name: 'a template without a logo between two with one', steps: [['logo-a'], 'e', 'settle', ['velkora'], 'ex', 'settle', ['logo-b'], 'exa'] },
];

// Page function: runs the steps, all in one task when `fast` (but for settling), else each in
// a frame of its own.
async function logoSteps({ steps, fast }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  for (const step of steps) {
    if (step === 'settle') {
      while (document.querySelector('#qrPreview[aria-busy]')) await new Promise((r) => setTimeout(r, 20));
      continue;
    }
    const [selector, type, value] = Array.isArray(step) ? ['#presetSelect', 'change', step[0]] : ['[data-key=url]', 'input', step];
    const el = document.querySelector(selector);
    el.value = value;
    el.dispatchEvent(new Event(type, { bubbles: true }));
    if (!fast) await frame();
  }
}

test('the preview shows the logo of the latest template, whatever paints it and however the logo changed', async () => {
  const painters = [...PAINTERS, { name: 'a worker failing its second job', extra: { '/scripts/preview-worker.js': ['text/javascript; charset=utf-8', FAILS_LATER] } }];
  const envs = new Map();
  const envOf = async (extra = {}) => {
    if (!envs.has(extra)) envs.set(extra, await startEnv({ extra: { ...configWith(withLogoTemplates), ...extra } }));
    return envs.get(extra);
  };
  const shown = async (painter, steps, fast) => {
    const page = await startedPage(await envOf(painter.extra), { init: painter.init ? [painter.init] : [] });
    try {
      await page.evaluate(logoSteps, { steps, fast });
      const preview = await previewOf(page);
      assert.deepEqual(page.errors, []);
      return preview;
    } finally {
      await page.context().close();
    }
  };
  try {
    // Each template's code of the final address, chosen and typed at once.
    const expected = {};
    for (const id of ['logo-a', 'logo-b', 'velkora']) expected[id] = await shown(PAINTERS[0], [[id], 'exa'], true);
    assert.equal(new Set(Object.values(expected)).size, 3, 'each logo paints a picture of its own');
    for (const c of LOGO_CASES) {
      const last = c.steps.filter(Array.isArray).pop()[0];
      for (const painter of painters) {
        for (const fast of [true, false]) {
          assert.equal(await shown(painter, c.steps, fast), expected[last], `${c.name}, ${painter.name}${fast ? ', in one task' : ''}`);
        }
      }
    }
  } finally {
    for (const e of envs.values()) await e.close();
  }
});

// Page function: types `keys` into the address field, each in a frame of its own, and counts
// what the preview column's texts and the canvas's size were written meanwhile (a write of
// the same text or size still repaints).
async function writesWhileTyping({ setup, keys }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const settle = async () => {
    while (document.querySelector('#qrPreview[aria-busy]')) await new Promise((r) => setTimeout(r, 20));
  };
  const key = (value) => {
    const el = document.querySelector('[data-key=url]');
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  key(setup);
  await settle();
  const canvas = document.querySelector('#qrPreview canvas');
  const writes = [];
  for (const name of ['width', 'height']) {
    const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, name);
    Object.defineProperty(canvas, name, { get: () => own.get.call(canvas), set: (v) => { writes.push(`canvas ${name}`); own.set.call(canvas, v); } });
  }
  const observer = new MutationObserver((records) => {
    for (const r of records) writes.push(r.target.nodeType === 1 ? r.target.id || r.target.parentNode.id : r.target.parentNode.id);
  });
  for (const id of ['statusPill', 'validationText']) {
    observer.observe(document.getElementById(id), { attributes: true, childList: true, characterData: true, subtree: true });
  }
  for (const k of keys) {
    key(k);
    await frame();
  }
  await settle();
  writes.push(...observer.takeRecords().map((r) => r.target.id || r.target.parentNode.id));
  observer.disconnect();
  return writes;
}

test('typing on after a code is shown writes neither the status, the validation text nor the canvas size again', async () => {
  for (const painter of PAINTERS.slice(0, 2)) {
    const page = await startedPage(env, { init: painter.init ? [painter.init] : [] });
    try {
      const typed = keys(URL, 'e', 'example.com/sommer').map(([, value]) => value);
      assert.deepEqual(await page.evaluate(writesWhileTyping, { setup: 'e', keys: typed }), [], painter.name);
      assert.match(await previewOf(page), /^https:\/\/example\.com\/sommer\|620px\|/, `${painter.name}: the preview follows the keys`);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  }
});
