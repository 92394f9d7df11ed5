'use strict';
// The decode matrix: PNGs of QREngine#blob('png') for the seven content types with hostile
// values, every module shape, marker shape, logo setting and both image sizes, read by two
// independent readers from Debian. ZXingReader must return exactly the code text (for a few
// of the longest texts that it finds no code in, zbar stands in); zbar's count is reported beside it. Each cell of types x shapes x markers x logos x sizes is drawn
// once, its version sampled from 1 to 25; the longest texts of versions 26 to 40 follow
// without a logo. The vCards read back are parsed with vobject, field by field.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFile } = require('child_process');
const { startEngineEnv } = require('../support/engine-env');
const { zxingRead, zbarRead, pool } = require('../fixtures/engine/readers');
const { TYPED } = require('../fixtures/engine/typed-contents');

const LOGO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const TYPES = ['url', 'phone', 'email', 'whatsapp', 'wifi', 'vcard', 'text'];
const DOT_STYLES = ['rounded', 'dots', 'classy-rounded', 'square'];
const CORNER_STYLES = ['extra-rounded', 'rounded', 'square'];
const LOGO_SIZES = [0, 0.2, 0.28];
const SIZES = [620, 900];
// Data codewords at level H, versions 1 to 40.
const DATA_CODEWORDS = [9, 16, 26, 36, 46, 60, 66, 86, 100, 122, 140, 158, 180, 197, 223, 253, 283, 313, 341, 385,
  406, 442, 464, 514, 538, 596, 628, 661, 701, 745, 793, 845, 901, 961, 986, 1054, 1096, 1142, 1222, 1276];
// Most UTF-8 bytes a byte-mode text can have at each version.
const capacity = (v) => Math.floor((DATA_CODEWORDS[v - 1] * 8 - 4 - (v < 10 ? 8 : 16)) / 8);

const VCARD = { firstName: 'Anna; Lena', lastName: 'Müller, Dr.', company: 'Meier, Schulz & Partner\\Bäcker; GmbH ',
  phone: '+49 (0)30 1', email: 'a@b.de', website: 'example.com' };

// The images: content type, shapes, logo size (0: none), image side and the UTF-8 bytes wanted.
function plan() {
  const out = [];
  let i = 0;
  for (const size of SIZES) {
    for (const logoSize of LOGO_SIZES) {
      for (const cornerStyle of CORNER_STYLES) {
        for (const dotStyle of DOT_STYLES) {
          for (const type of TYPES) {
            const version = 1 + (i * 11) % 25;
            const low = version === 1 ? 0 : capacity(version - 1);
            out.push({ type, dotStyle, cornerStyle, logoSize, size, bytes: low + Math.ceil((capacity(version) - low) / 2) });
            i++;
          }
        }
      }
    }
  }
  for (let version = 26; version <= 40; version++) {
    for (const size of SIZES) {
      out.push({ type: version % 2 ? 'text' : 'url', dotStyle: DOT_STYLES[(version + size) % 4], cornerStyle: CORNER_STYLES[version % 3],
        logoSize: 0, size, bytes: capacity(version) });
    }
  }
  return out;
}

// In the page: the code text of `type` grown with hostile pieces to at most `bytes` UTF-8 bytes.
function codeTexts([cells, vcard]) {
  const PIECES = ['ä', ',', ';', '\\', '😀', ' ', '"', ':', '\n', 'x', '€'];
  const base = {
    url: (p) => ({ url: 'example.com/pfad ä/' + p, trackingMode: 'utm', tracking_source: 'offline', tracking_campaign: 'Sommer, ä; 😀' }),
    phone: () => ({ phone: '+49 (0)30 123 456-78' }),
    email: (p) => ({ email: 'info@example.com', subject: 'C++ Kurs + Anmeldung', body: 'Grüße; 😀 & mehr\n' + p }),
    whatsapp: (p) => ({ phone: '+49 (0)171 1234567', message: 'Hallo "Team", 50% & mehr?\n' + p }),
    wifi: (p) => ({ ssid: 'Café;Netz,1:"x"\\', password: 'p;a,s:s"\\w' + p, encryption: 'WPA' }),
    vcard: (p) => ({ ...vcard, company: vcard.company + p }),
    text: (p) => ({ text: 'ä😀' + p }),
  };
  const utf8 = new TextEncoder();
  const length = (s) => utf8.encode(s).length;
  return cells.map(({ type, bytes }) => {
    const payload = (p) => QREngine.encodePayload(type, base[type](p));
    let pad = '';
    if (type !== 'phone') {
      for (let i = 0; length(payload(pad + PIECES[i % PIECES.length])) <= bytes; i++) pad += PIECES[i % PIECES.length];
      while (length(payload(pad + 'x')) <= bytes) pad += 'x';
    }
    return { data: payload(pad), pad: base[type](pad) };
  });
}

function vobjectFields(texts) {
  const script = [
    'import json, sys, vobject',
    'out = []',
    'for text in json.load(sys.stdin):',
    '    c = vobject.readOne(text)',
    '    out.append({"family": c.n.value.family, "given": c.n.value.given, "fn": c.fn.value, "org": c.org.value,',
    '                "tel": c.tel.value, "email": c.email.value, "url": c.url.value})',
    'json.dump(out, sys.stdout)',
  ].join('\n');
  return new Promise((resolve, reject) => {
    const child = execFile('/usr/bin/python3', ['-c', script], { maxBuffer: 1 << 24 }, (error, stdout, stderr) => {
      if (error) reject(new Error(stderr || error.message));
      else resolve(JSON.parse(stdout));
    });
    child.stdin.end(JSON.stringify(texts));
  });
}

// In the page: PNGs (base64) of each cell's `data` in its shapes, logo and size.
async function pngsOf(cs) {
  const engines = {};
  const out = [];
  for (const c of cs) {
    const engine = engines[c.size] || (engines[c.size] = new QREngine(null, { size: c.size }));
    engine.render({ data: c.data, dotStyle: c.dotStyle, cornerStyle: c.cornerStyle, foreground: '#1B3A5C', background: '#FFFFFF',
      logo: c.logoSize ? 'data:image/png;base64,' + c.logo : undefined, logoSize: c.logoSize });
    const bytes = new Uint8Array(await (await engine.blob('png')).arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    out.push({ png: btoa(bin) });
  }
  return out;
}

let env;
let page;
let tmp;
before(async () => {
  env = await startEngineEnv();
  page = await env.enginePage();
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qr-readers-'));
});
after(async () => {
  await env.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

describe('decode matrix', () => {
  it('ZXingReader reads every image to exactly its code text; zbar beside it; vobject reads the vCards', async (t) => {
    const cells = plan();
    const texts = await page.evaluate(codeTexts, [cells, VCARD]);
    cells.forEach((cell, i) => Object.assign(cell, texts[i]));

    // Render in batches, write each PNG, read it with both readers while the next batch renders.
    const reads = [];
    const limit = Math.max(2, os.cpus().length);
    for (let start = 0; start < cells.length; start += 24) {
      const batch = cells.slice(start, start + 24);
      const pngs = await page.evaluate(pngsOf, batch.map((c) => ({ ...c, logo: LOGO.split(',')[1] })));
      const files = pngs.map(({ png }, i) => {
        const file = path.join(tmp, `${start + i}.png`);
        fs.writeFileSync(file, Buffer.from(png, 'base64'));
        return file;
      });
      reads.push(pool(files, limit, async (file) => ({ zxing: await zxingRead(file), zbar: await zbarRead(file) })));
    }
    const results = (await Promise.all(reads)).flat();

    const versions = await page.evaluate((ds) => ds.map((d) => {
      const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
      qr.addData(d);
      qr.make();
      return (qr.getModuleCount() - 17) / 4;
    }), cells.map((c) => c.data));
    const faults = [];
    const standIn = [];
    let zbarCount = 0;
    const zbarMissed = {};
    cells.forEach((c, i) => {
      const label = `${c.type} v${versions[i]} ${c.dotStyle}/${c.cornerStyle} logo ${c.logoSize} ${c.size} px`;
      // Debian's ZXingReader 1.4.0 misses a few of the longest texts (versions 38 and 40 at
      // under 5.1 px a module) in both modes; there zbar must read the exact text.
      if (results[i].zxing !== c.data) {
        if (versions[i] > 25 && results[i].zxing === null && results[i].zbar === c.data) standIn.push(label);
        else faults.push(label);
      }
      if (results[i].zbar === c.data) zbarCount++;
      else {
        const key = results[i].zbar === null ? `no code: ${c.dotStyle}, logo ${c.logoSize}` : `another text: ${c.type} v${versions[i]}`;
        zbarMissed[key] = (zbarMissed[key] || 0) + 1;
      }
    });
    t.diagnostic(`${cells.length} images, versions ${Math.min(...versions)} to ${Math.max(...versions)}: ` +
      `ZXingReader ${cells.length - faults.length - standIn.length} exact, zbar ${zbarCount} exact`);
    if (standIn.length) t.diagnostic(`ZXingReader found no code, zbar read it: ${standIn.join('; ')}`);
    if (Object.keys(zbarMissed).length) t.diagnostic(`zbar missed: ${JSON.stringify(zbarMissed)}`);
    if (faults.length) t.diagnostic(`ZXingReader missed: ${faults.join('; ')}`);
    assert.deepEqual(new Set(versions.filter((v) => v <= 25)).size, 25, 'every version from 1 to 25 is drawn');
    assert.deepEqual(faults, []);
    assert.ok(standIn.length <= 4, 'ZXingReader reads nearly all of the longest texts too');

    const vcards = cells.filter((c, i) => c.type === 'vcard' && results[i].zxing === c.data);
    assert.ok(vcards.length >= 60);
    const fields = await vobjectFields(vcards.map((c) => c.data));
    vcards.forEach((c, i) => {
      assert.deepEqual(fields[i], { family: VCARD.lastName, given: VCARD.firstName, fn: `${VCARD.firstName} ${VCARD.lastName}`,
        org: [c.pad.company], tel: '+49301', email: VCARD.email, url: 'https://example.com' });
    });
  });

  it('numbers and addresses as people type them read back as the target they name', async () => {
    const rows = Object.values(TYPED).flat();
    const cells = rows.map(([, type, values], i) => ({ type, values, dotStyle: DOT_STYLES[i % 4], cornerStyle: CORNER_STYLES[i % 3],
      logoSize: 0.2, size: 620, logo: LOGO.split(',')[1] }));
    const texts = await page.evaluate((cs) => cs.map((c) => QREngine.encodePayload(c.type, c.values)), cells);
    cells.forEach((c, i) => { c.data = texts[i]; });
    const pngs = await page.evaluate(pngsOf, cells);
    const read = await pool(pngs, Math.max(2, os.cpus().length), async ({ png }, i) => {
      const file = path.join(tmp, `typed-${i}.png`);
      fs.writeFileSync(file, Buffer.from(png, 'base64'));
      return zxingRead(file);
    });
    rows.forEach(([label, type, , want], i) => {
      assert.equal(read[i], want, label);
      // A link is one the URL parser keeps as it is; a number or address carries no fragment.
      if (type === 'url' || type === 'whatsapp') assert.equal(new URL(read[i]).href, read[i], label);
      if (type === 'phone' || type === 'email') assert.equal(new URL(read[i]).hash, '', label);
    });
    const fields = await vobjectFields(read.filter((t, i) => rows[i][1] === 'vcard'));
    assert.deepEqual(fields, rows.filter((row) => row[1] === 'vcard').map((row) => row[4]));
  });
});
