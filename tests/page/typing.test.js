'use strict';
// Typing faster than the preview is painted: keys that come within one task make at most two
// preview jobs (the first key's and the last one's), and the screen ends as it does when every
// key is shown before the next: the same code, status pill, validation text, file name and
// saved SVG, however the typing ended, and whether a worker or the page's thread paints.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { startedPage, hostStub, previewOf } = require('../support/page');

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
