'use strict';
// The single-code screen through its real controls: status pill and validation
// text in every state, colour pairs and swap, shapes, logo size, own logo, and
// saving under the built file name.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEnv } = require('../support/browser');
const { startedPage, withApp, hostStub, previewSettled, previewOf } = require('../support/page');

const URL_FIELD = '[data-key=url]';

let env;
before(async () => {
  env = await startEnv();
});
after(() => env.close());

// Records every text the status pill shows, so passing states such as "Prüfe …" are seen.
function recordPill() {
  document.addEventListener('DOMContentLoaded', () => {
    window.__pill = [];
    new MutationObserver(() => {
      const el = document.querySelector('#statusPill');
      window.__pill.push(`${el.textContent}|${el.className}`);
    }).observe(document.querySelector('#statusPill'), { childList: true, characterData: true, subtree: true, attributes: true });
  });
}

async function screenState(page) {
  await previewSettled(page);
  return page.evaluate(() => ({
    pill: `${document.querySelector('#statusPill').textContent}|${document.querySelector('#statusPill').className}`,
    validation: `${document.querySelector('#validationText').textContent}|${document.querySelector('#validationText').className}`,
  }));
}

// The SVG the "SVG" button saves now (the page needs the host stub), or null when none is written.
function savedSvg(page) {
  return page.evaluate(async () => {
    const calls = window.__hostCalls;
    calls.length = 0;
    document.querySelector('#downloadSvg').click();
    for (let i = 0; i < 500; i++) {
      const write = calls.find((call) => call.fn === 'fs.writeFile');
      if (write) return new TextDecoder().decode(new Uint8Array(write.bytes));
      await new Promise((r) => setTimeout(r, 10));
    }
    return null;
  });
}

const SAVING = { init: [{ fn: hostStub, arg: { savePath: '/tmp/screen.svg' } }] };

async function generate(page) {
  await page.evaluate(() => { window.__pill.length = 0; });
  await page.click('#generateBtn');
  await page.waitForFunction(() => document.querySelector('#statusPill').textContent !== 'Prüfe …');
}

async function assertClean(page) {
  assert.deepEqual(await page.cspViolations(), []);
  assert.deepEqual(page.errors, []);
}

test('status pill and validation text through typing and checking', async () => {
  const page = await startedPage(env, { init: [recordPill, ...SAVING.init] });
  const RENDERED = { pill: 'Erzeugt|status-pill neutral', validation: 'Noch nicht geprüft.|validation neutral' };
  assert.deepEqual(await screenState(page), { pill: 'Bereit|status-pill neutral', validation: 'Bitte zuerst ein Ziel eingeben.|validation warn' });
  assert.equal(await previewOf(page), '');

  await page.fill(URL_FIELD, 'e');
  assert.deepEqual(await screenState(page), RENDERED);
  const first = await previewOf(page);
  assert.match(first, /^https:\/\/e\|620px\|/);
  assert.match(await savedSvg(page), /^<svg /);

  for (const empty of ['', '   ']) {
    await page.fill(URL_FIELD, empty);
    assert.deepEqual(await screenState(page), { pill: 'Erzeugt|status-pill neutral', validation: 'Bitte zuerst ein Ziel eingeben.|validation warn' });
    assert.equal(await previewOf(page), first);
  }
  await generate(page);
  assert.deepEqual(await page.evaluate(() => window.__pill), [], 'no check runs for an empty target');

  await page.fill(URL_FIELD, 'example.com/ä?x=1');
  await generate(page);
  const history = await page.evaluate(() => window.__pill);
  assert.ok(history.includes('Prüfe …|status-pill neutral'), history.join(', '));
  assert.deepEqual(await screenState(page), { pill: 'Geprüft|status-pill good', validation: 'QR-Code erfolgreich zurückgelesen.|validation good' });

  // Any input after a check renders again and resets both texts.
  await page.fill(URL_FIELD, 'example.com/b');
  assert.deepEqual(await screenState(page), RENDERED);

  // Same colour for code and background: the reader finds nothing.
  await page.fill('#fgHex', '#F8FAFC');
  await generate(page);
  assert.deepEqual(await screenState(page), {
    pill: 'Prüfen|status-pill bad',
    validation: 'QR-Code konnte nicht eindeutig mit dem Ziel abgeglichen werden.|validation bad',
  });
  await assertClean(page);
});

test('a text too long for any symbol shows "Fehler" and keeps the previous code', async () => {
  const page = await startedPage(env);
  await page.selectOption('#qrType', 'text');
  await page.fill('[data-key=text]', ' ');
  assert.equal((await screenState(page)).pill, 'Erzeugt|status-pill neutral', 'one space is a code text');
  const before = await previewOf(page);
  await page.fill('[data-key=text]', 'x'.repeat(1274));
  assert.deepEqual(await screenState(page), { pill: 'Fehler|status-pill bad', validation: 'code length overflow. (10212>10208)|validation bad' });
  assert.equal(await previewOf(page), before);
  await page.fill('[data-key=text]', 'x'.repeat(1273));
  assert.equal((await screenState(page)).pill, 'Erzeugt|status-pill neutral');
  await assertClean(page);
});

test('a raster failure and a page without any decoder', async () => {
  const cases = [
    { name: 'canvas gives no PNG', extra: null,
      init: () => { HTMLCanvasElement.prototype.toBlob = function (cb) { cb(null); }; },
      want: { pill: 'Prüfen|status-pill bad', validation: 'Prüfung fehlgeschlagen: PNG konnte nicht erzeugt werden.|validation bad' } },
    { name: 'no decoder', extra: { '/lib/jsQR.js': ['text/javascript; charset=utf-8', '// no reader\n'] },
      init: () => { delete window.BarcodeDetector; },
      want: { pill: 'Erzeugt|status-pill neutral',
        validation: 'Automatische QR-Prüfung ist in dieser App-Version nicht verfügbar.|validation neutral' } },
  ];
  for (const c of cases) {
    const local = c.extra ? await startEnv({ extra: c.extra }) : env;
    try {
      const page = await startedPage(local, { init: [recordPill, c.init] });
      await page.fill(URL_FIELD, 'example.com');
      await generate(page);
      assert.deepEqual(await screenState(page), c.want, c.name);
      await assertClean(page);
    } finally {
      if (local !== env) await local.close();
    }
  }
});

test('switching the code type renders at once and empties the fields', async () => {
  const page = await startedPage(env);
  for (const type of ['phone', 'email', 'whatsapp', 'wifi', 'vcard']) {
    await page.selectOption('#qrType', 'url');
    await page.selectOption('#qrType', type);
    assert.equal((await screenState(page)).pill, 'Erzeugt|status-pill neutral', type);
    assert.equal(await page.textContent('#filenamePreview'), `Velkora-QR ${type.toUpperCase()}.png`);
  }
  await page.selectOption('#qrType', 'url');
  await page.fill(URL_FIELD, 'example.com');
  await page.click('#trackingBlock summary');
  await page.selectOption('[data-key=trackingMode]', 'utm');
  await page.selectOption('#qrType', 'text');
  await page.selectOption('#qrType', 'url');
  const got = await page.evaluate(() => ({
    url: document.querySelector('[data-key=url]').value,
    open: document.querySelector('#trackingBlock').open,
    mode: document.querySelector('[data-key=trackingMode]').value,
    keys: Array.from(document.querySelectorAll('.payload'), (el) => el.dataset.key),
  }));
  assert.deepEqual(got, { url: '', open: false, mode: 'none',
    keys: ['url', 'trackingMode', 'tracking_source', 'tracking_medium', 'tracking_campaign', 'tracking_content', 'tracking_term'] });
  await assertClean(page);
});

test('colour pairs: picker, hex box and swap', async () => {
  const page = await startedPage(env, SAVING);
  await page.fill(URL_FIELD, 'example.com');
  const colours = () => page.evaluate(() => ['#fgColor', '#fgHex', '#bgColor', '#bgHex'].map((s) => document.querySelector(s).value));
  const steps = [
    // [action, colours after, text the saved code must contain, or null for "code and preview unchanged"]
    [() => page.fill('#fgColor', '#aa0011'), ['#aa0011', '#AA0011', '#f8fafc', '#F8FAFC'], 'fill="#AA0011"'],
    [() => page.fill('#fgHex', '#12'), ['#aa0011', '#12', '#f8fafc', '#F8FAFC'], null],
    [() => page.selectOption('#dotStyle', 'square'), ['#aa0011', '#12', '#f8fafc', '#F8FAFC'], 'fill="#12"'],
    [() => page.fill('#fgHex', '#abcdef'), ['#abcdef', '#abcdef', '#f8fafc', '#F8FAFC'], 'fill="#abcdef"'],
    [() => page.click('#swapColorsBtn'), ['#f8fafc', '#F8FAFC', '#abcdef', '#ABCDEF'], 'fill="#ABCDEF"'],
    [() => page.fill('#fgHex', ''), ['#f8fafc', '', '#abcdef', '#ABCDEF'], null],
    [() => page.click('#swapColorsBtn'), ['#abcdef', '#ABCDEF', '#0f172a', '#0F172A'], 'fill="#0F172A"'],
    [() => page.fill('#fgHex', '#12'), ['#abcdef', '#12', '#0f172a', '#0F172A'], null],
    [() => page.click('#swapColorsBtn'), ['#0f172a', '#0F172A', '#000000', '#12'], 'fill="#12"'],
  ];
  for (const [act, want, contains] of steps) {
    const before = [await previewOf(page), await savedSvg(page)];
    await act();
    assert.deepEqual(await colours(), want);
    const after = [await previewOf(page), await savedSvg(page)];
    if (contains === null) assert.deepEqual(after, before);
    else assert.ok(after[1].includes(contains), `${contains} in ${after[1].slice(0, 300)}`);
  }
  await assertClean(page);
});

test('shapes and the logo size', async () => {
  const page = await startedPage(env, SAVING);
  await page.fill(URL_FIELD, 'example.com');
  const rounded = await previewOf(page);
  await page.selectOption('#dotStyle', 'dots');
  assert.match(await savedSvg(page), /<circle /);
  const before = await previewOf(page);
  assert.notEqual(before, rounded);
  await page.selectOption('#cornerStyle', 'square');
  assert.notEqual(await previewOf(page), before);
  for (const [value, label] of [['0.28', '28 %'], ['0.1', '10 %'], ['0.15', '15 %']]) {
    await page.fill('#logoSize', value);
    assert.equal(await page.textContent('#logoSizeLabel'), label);
  }
  // Choosing a template, also the active one, resets the design but keeps the content.
  await page.fill('#fgHex', '#123456');
  await page.fill('#metaCompany', 'Muster GmbH');
  await page.fill('#metaCity', 'Kiel');
  await page.selectOption('#presetSelect', 'clean');
  await page.selectOption('#presetSelect', 'velkora');
  const got = await page.evaluate(() => ['#fgHex', '#bgHex', '#dotStyle', '#cornerStyle', '#logoSize', '#metaCompany',
    '#metaCity', '#filenameScheme', '[data-key=url]'].map((s) => document.querySelector(s).value)
    .concat(document.querySelector('#logoSizeLabel').textContent));
  assert.deepEqual(got, ['#0F172A', '#F8FAFC', 'rounded', 'extra-rounded', '0.2', '', 'Kiel', 'company-branch-city', 'example.com', '20 %']);
  await assertClean(page);
});

// Makes a PNG of w x h pixels in the page; pads it to `bytes` when given (trailing bytes don't stop decoding).
async function pngFile(page, w, h, bytes) {
  const b64 = await page.evaluate(([width, height]) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const ctx = c.getContext('2d');
    ctx.fillStyle = 'rgba(252, 38, 103, 0.5)';
    ctx.fillRect(0, 0, width, height);
    return c.toDataURL('image/png').split(',')[1];
  }, [w, h]);
  let buffer = Buffer.from(b64, 'base64');
  if (bytes) buffer = Buffer.concat([buffer, Buffer.alloc(bytes - buffer.length)]);
  return { name: `logo-${w}x${h}.png`, mimeType: 'image/png', buffer };
}

// Type and size of the logo image in the code the "SVG" button saves now, or null without one.
async function savedLogo(page) {
  const href = /<image href="([^"]*)"/.exec(await savedSvg(page) || '');
  if (!href) return null;
  return page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    return { type: src.slice(0, 22), width: img.naturalWidth, height: img.naturalHeight };
  }, href[1]);
}

// The saved code's logo once `done(logo)` holds, or the last one seen after 20 s.
async function logoWhen(page, done) {
  let logo = await savedLogo(page);
  for (const end = Date.now() + 20000; !done(logo) && Date.now() < end; logo = await savedLogo(page)) {
    await page.waitForTimeout(50);
  }
  return logo;
}

test('own logo: downscale to 384 px, the 2,000,000-byte limit, removal and template reset', async () => {
  const page = await startedPage(env, SAVING);
  await page.fill(URL_FIELD, 'example.com');
  const plain = await previewOf(page);
  const png = (width, height) => ({ type: 'data:image/png;base64,', width, height });
  const sameAs = (want) => (logo) => JSON.stringify(logo) === JSON.stringify(want);
  const waitLogo = (want) => logoWhen(page, (logo) => (want ? logo !== null : logo === null));
  const sizes = [[1000, 500, 384, 192], [200, 100, 200, 100], [1000, 1, 384, 1]];
  for (const [w, h, ww, wh] of sizes) {
    await page.setInputFiles('#customLogo', await pngFile(page, w, h));
    assert.deepEqual(await logoWhen(page, sameAs(png(ww, wh))), png(ww, wh));
    assert.notEqual(await previewOf(page), plain, 'the preview shows the logo');
  }
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="800" height="400"><rect width="800" height="400" fill="#FC2667"/></svg>';
  await page.setInputFiles('#customLogo', { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(svg) });
  assert.deepEqual(await logoWhen(page, sameAs(png(384, 192))), png(384, 192), 'an SVG logo becomes a PNG');
  await page.setInputFiles('#customLogo', await pngFile(page, 300, 300, 2000000));
  // The 2,000,000-byte file takes a while to read; until then the previous logo is shown.
  assert.deepEqual(await logoWhen(page, sameAs(png(300, 300))), png(300, 300));

  const kept = await previewOf(page);
  await page.setInputFiles('#customLogo', await pngFile(page, 100, 100, 2000001));
  await page.waitForFunction(() => window.__alerts.length > 0);
  assert.deepEqual(await page.evaluate(() => [window.__alerts, document.querySelector('#customLogo').files.length]),
    [['Bitte ein Logo unter 2 MB verwenden.'], 0]);
  await page.fill('#logoSize', '0.25');
  assert.deepEqual(await savedLogo(page), png(300, 300), 'previous logo stays');
  assert.notEqual(await previewOf(page), kept);

  await page.setInputFiles('#customLogo', { name: 'kaputt.png', mimeType: 'image/png', buffer: Buffer.from('kein Bild') });
  await page.waitForFunction(() => window.__alerts.length > 1);
  assert.equal(await page.evaluate(() => window.__alerts[1]), 'Die Logo-Datei ist kein lesbares Bild.');

  await page.setInputFiles('#customLogo', await pngFile(page, 50, 50));
  await waitLogo(true);
  await page.setInputFiles('#customLogo', []);
  assert.equal(await waitLogo(false), null);
  assert.equal(await previewOf(page), plain, 'the preview drops the logo too');
  await page.setInputFiles('#customLogo', await pngFile(page, 50, 50));
  await waitLogo(true);
  await page.selectOption('#presetSelect', 'velkora');
  assert.equal(await savedLogo(page), null, 'a template selection drops the own logo');
  assert.equal(await page.evaluate(() => document.querySelector('#customLogo').files.length), 0);
  await assertClean(page);
});

test('PNG and SVG are saved under the built file name', async () => {
  const page = await startedPage(env, { init: [{ fn: hostStub, arg: { savePath: '/tmp/Velkora.png' } }] });
  await page.fill(URL_FIELD, 'example.com');
  await page.fill('#metaCompany', 'Muster: GmbH');
  await page.fill('#metaCity', 'Hamburg');
  for (const [button, ext] of [['#downloadPng', 'png'], ['#downloadSvg', 'svg']]) {
    await page.evaluate(() => { window.__hostCalls.length = 0; });
    await page.click(button);
    await page.waitForFunction(() => window.__hostCalls.length === 2);
    const [dialog, write] = await page.evaluate(() => window.__hostCalls);
    assert.deepEqual(dialog.options, { title: 'Datei speichern', defaultPath: `Muster GmbH Hamburg.${ext}`,
      filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
    const bytes = Buffer.from(write.bytes);
    if (ext === 'png') {
      assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
      assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [620, 620]);
    } else {
      const text = bytes.toString('utf8');
      assert.ok(text.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="620" height="620"') && text.endsWith('</svg>'));
    }
  }
  await assertClean(page);
});

test('without the host the PNG is a browser download', async () => {
  const page = await startedPage(env);
  await page.fill(URL_FIELD, 'example.com');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadPng')]);
  assert.equal(download.suggestedFilename(), 'Velkora-QR URL.png');
  await assertClean(page);
});

// Chooses logo files and switches templates in one turn of the page, as a quick user does
// before the intake has read the file: steps are ['logo', width, height] or ['template', id].
function raceSteps(page, steps) {
  return page.evaluate(async (list) => {
    // The intake's last step is toDataURL; counting its calls tells when every intake has run.
    window.__intakes = 0;
    const toDataURL = HTMLCanvasElement.prototype.toDataURL;
    HTMLCanvasElement.prototype.toDataURL = function (...args) {
      window.__intakes += 1;
      return toDataURL.apply(this, args);
    };
    const png = (w, h) => new Promise((resolve) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      c.getContext('2d').fillRect(0, 0, w, h);
      c.toBlob((b) => resolve(new File([b], `logo-${w}x${h}.png`, { type: 'image/png' })), 'image/png');
    });
    const files = await Promise.all(list.map(([kind, w, h]) => (kind === 'logo' ? png(w, h) : null)));
    list.forEach(([kind, a], i) => {
      const el = document.querySelector(kind === 'logo' ? '#customLogo' : '#presetSelect');
      if (kind === 'logo') {
        const t = new DataTransfer();
        t.items.add(files[i]);
        el.files = t.files;
      } else {
        el.value = a;
      }
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }, steps);
}

test('a logo intake that finishes after a later step does not land', async () => {
  // [what, steps, logo side expected in the preview (null: none), file left in the chooser]
  const cases = [
    ['template switched right after choosing a logo', [['logo', 1200, 1200], ['template', 'clean']], null, 0],
    ['a second logo chosen before the first was read', [['logo', 1600, 1600], ['logo', 40, 40]], 40, 1],
  ];
  for (const [what, steps, side, chosen] of cases) {
    await withApp(env, SAVING, async (page) => {
      await page.fill(URL_FIELD, 'example.com');
      await page.waitForSelector('#qrPreview canvas');
      await raceSteps(page, steps);
      const intakes = steps.filter(([kind]) => kind === 'logo').length;
      await page.waitForFunction((n) => window.__intakes >= n, intakes);
      await page.waitForTimeout(100);
      const logo = await savedLogo(page);
      assert.equal(logo && logo.width, side, what);
      assert.equal(await page.evaluate(() => document.querySelector('#customLogo').files.length), chosen, what);
    });
  }
});

// Where the form and the preview stand: side by side as columns of minmax(0, 1.12fr) and
// minmax(340px, .88fr) 20 px apart would put them, tops aligned, the preview held 20 px below
// the top while the form scrolls; at 850 px and below one column, the preview under the form
// and scrolling with it.
test('form and preview: the columns\' widths, the preview held in view, one column at 850 px', async () => {
  const cases = [
    { width: 1050, columns: 2 },
    { width: 900, columns: 2 },
    { width: 851, columns: 2 },
    { width: 850, columns: 1 },
    { width: 600, columns: 1 },
  ];
  const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.1, `${what}: ${a} is not ${b}`);
  for (const c of cases) {
    const page = await startedPage(env, { viewport: { width: c.width, height: 740 } });
    const at = await page.evaluate(async () => {
      const box = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
      const before = { workspace: box('.workspace'), form: box('.form-card'), preview: box('.preview-card') };
      window.scrollTo(0, 600);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { ...before, scrolled: scrollY, previewTop: box('.preview-card').top };
    });
    await page.context().close();
    const { workspace, form, preview } = at;
    const what = `${c.width} px`;
    assert.equal(at.scrolled, 600, `${what}: the page scrolls`);
    if (c.columns === 2) {
      const free = workspace.width - 20;
      const previewWidth = Math.max(340, free * 0.88 / 2);
      near(preview.width, previewWidth, `${what}, preview width`);
      near(form.width, free - previewWidth, `${what}, form width`);
      near(preview.left - form.right, 20, `${what}, gap`);
      near(preview.top, form.top, `${what}, tops`);
      near(at.previewTop, 20, `${what}, preview held in view`);
    } else {
      near(form.width, workspace.width, `${what}, form width`);
      near(preview.width, workspace.width, `${what}, preview width`);
      near(preview.top - form.bottom, 20, `${what}, preview under the form`);
      near(at.previewTop, preview.top - 600, `${what}, preview scrolls with the page`);
    }
  }
});
