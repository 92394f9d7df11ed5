'use strict';
// Typing faster than the page paints: keys that come within one frame make at most two
// previews (the first key's and the last one's), and
// the screen ends as it does when every key is shown before the next: the same code, status
// pill, validation text, file name and saved SVG, however the typing ended.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { startedPage, hostStub } = require('../support/page');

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
// the case saves. Returns the screen after the next frame and how many previews were made.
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
  const preview = document.querySelector('#qrPreview');
  let made = 0;
  const count = (records) => { made += records.filter((r) => r.addedNodes.length > 0).length; };
  const observer = new MutationObserver(count);
  observer.observe(preview, { childList: true });
  for (const k of c.keys) {
    key(k);
    if (!fast) await frame();
  }
  window.__hostCalls.length = 0;
  if (c.save) document.querySelector('#downloadSvg').click();
  await frame();
  while (c.save && window.__hostCalls.length < 2) await new Promise((r) => setTimeout(r, 20));
  count(observer.takeRecords());
  observer.disconnect();
  const write = window.__hostCalls.find((call) => call.fn === 'fs.writeFile');
  const pill = document.querySelector('#statusPill');
  const validation = document.querySelector('#validationText');
  const result = {
    made,
    screen: {
      svg: preview.innerHTML,
      pill: `${pill.textContent}|${pill.className}`,
      validation: `${validation.textContent}|${validation.className}`,
      file: document.querySelector('#filenamePreview').textContent,
      saved: write ? new TextDecoder().decode(new Uint8Array(write.bytes)) : null,
    },
  };
  const shownAs = document.createElement('div');
  if (result.screen.saved) shownAs.innerHTML = result.screen.saved;
  result.screen.savedIsShown = result.screen.saved !== null && shownAs.innerHTML === preview.innerHTML;
  return result;
}

test('keys faster than frames make at most two previews and leave the screen of the last key', async () => {
  for (const c of CASES) {
    const results = [];
    for (const speed of [true, false]) {
      const page = await startedPage(env, { init: [{ fn: hostStub, arg: { savePath: '/tmp/typed.svg' } }] });
      try {
        results.push(await page.evaluate(typeCase, { c, fast: speed }));
        assert.deepEqual(page.errors, [], c.name);
      } finally {
        await page.context().close();
      }
    }
    const [quick, oneByOne] = results;
    assert.ok(quick.made <= 2, `${c.name}: ${quick.made} previews for ${c.keys.length} keys within one frame`);
    assert.deepEqual(quick.screen, oneByOne.screen, c.name);
    assert.equal(quick.screen.pill, c.pill, c.name);
    assert.equal(quick.screen.validation, c.validation, c.name);
    assert.match(quick.screen.svg, /^<svg /, c.name);
    if (c.file) assert.equal(quick.screen.file, c.file, c.name);
    if (c.save) assert.ok(quick.screen.savedIsShown, c.name);
  }
});
