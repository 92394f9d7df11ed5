'use strict';
// The styled SVG of QREngine.render: exact texts, numbers, logo frame, fallbacks and failures.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startEngineEnv } = require('../support/engine-env');
const { referenceSvg } = require('../fixtures/engine/reference-svg');
const { codewordBudget } = require('../fixtures/engine/codeword-budget');

const INTERNALS = ['svgNumber', 'axisTexts', 'cornersOf', 'roundedModulePath', 'logoFrame', 'LOGO_VERSION'];
const LOGO = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

let env;
let page;
before(async () => {
  env = await startEngineEnv({ internals: INTERNALS });
  page = await env.enginePage();
});
after(() => env.close());

const render = (size, config) => page.evaluate(([s, c]) => new QREngine(null, { size: s }).render(c), [size, config]);
const moduleCount = (data) => page.evaluate((d) => {
  const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
  qr.addData(d);
  qr.make();
  return qr.getModuleCount();
}, data);

// Texts whose module counts are 21, 25, 37, 45, 57 and 177.
const DATA_FOR_COUNT = { 21: 'a'.repeat(5), 25: 'a'.repeat(10), 37: 'a'.repeat(40), 45: 'a'.repeat(62), 57: 'a'.repeat(110), 177: 'a'.repeat(1273) };

describe('worked examples at size 290, module count 21 (s = 10)', () => {
  it('module paths follow the corner rule', async () => {
    const paths = await page.evaluate(() => {
      const { axisTexts, cornersOf, roundedModulePath } = window.__engineInternals;
      const X = axisTexts(120, 10, 4);
      const Y = axisTexts(40, 10, 4);
      return {
        lone: roundedModulePath(X, Y, cornersOf(0, 0, 0, 0)),
        block: roundedModulePath(X, Y, cornersOf(1, 1, 1, 1)),
        leftEnd: roundedModulePath(X, Y, cornersOf(0, 0, 1, 0)),
      };
    });
    assert.deepEqual(paths, {
      lone: 'M124,40H126Q130,40 130,44V46Q130,50 126,50H124Q120,50 120,46V44Q120,40 124,40Z',
      block: 'M120,40H130L130,40V50L130,50H120L120,50V40L120,40Z',
      leftEnd: 'M124,40H130L130,40V50L130,50H124Q120,50 120,46V44Q120,40 124,40Z',
    });
  });

  it('markers: extra-rounded, rounded centre, square outer square', async () => {
    const extra = await render(290, { data: 'abc' });
    const outer = 'M49.2,40H100.8Q110,40 110,49.2V100.8Q110,110 100.8,110H49.2Q40,110 40,100.8V49.2Q40,40 49.2,40Z';
    const ring = 'M55.336,50H94.664Q100,50 100,55.336V94.664Q100,100 94.664,100H55.336Q50,100 50,94.664V55.336Q50,50 55.336,50Z';
    const centre = 'M67.2,60H82.8Q90,60 90,67.2V82.8Q90,90 82.8,90H67.2Q60,90 60,82.8V67.2Q60,60 67.2,60Z';
    assert.ok(extra.includes(`<path d="${outer}" fill="#000"/><path d="${ring}" fill="#fff"/><path d="${centre}" fill="#000"/>`));
    const square = await render(290, { data: 'abc', cornerStyle: 'square' });
    assert.ok(square.includes('<path d="M40,40H110Q110,40 110,40V110Q110,110 110,110H40Q40,110 40,110V40Q40,40 40,40Z" fill="#000"/>'));
  });

  it('a dots module at (120, 40) is the circle at 125, 45 with r 4.3', async () => {
    // Row 0, column 8 is a format bit: pick a text that makes it dark.
    const data = await page.evaluate(() => {
      for (const d of ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']) {
        const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
        qr.addData(d);
        qr.make();
        if (qr.isDark(0, 8)) return d;
      }
      return null;
    });
    assert.ok(data);
    assert.ok((await render(290, { data, dotStyle: 'dots' })).includes('<circle cx="125" cy="45" r="4.3" fill="#000"/>'));
  });
});

describe('numbers', () => {
  it('writes 620 / 29, 0.28 x 620 and the marker sum as the shortest round-trip decimals', async () => {
    const square = await render(620, { data: 'abc', dotStyle: 'square' });
    assert.match(square, /<rect x="[\d.]+" y="[\d.]+" width="21\.379310344827587" height="21\.379310344827587"/);
    const logo = await render(620, { data: DATA_FOR_COUNT[57], logo: LOGO, logoSize: 0.28 });
    assert.ok(logo.includes('x="223.2" y="223.2" width="173.60000000000002" height="173.60000000000002"'));
  });

  it('never writes an exponent', async () => {
    const cases = [[123.456, '123.456'], [1e21, '1000000000000000000000'], [1.25e25, '12500000000000000000000000'],
      [1.5e-7, '0.00000015'], [-2.5e-8, '-0.000000025'], [0.000001, '0.000001'], [-0, '0']];
    const got = await page.evaluate((vs) => vs.map((v) => window.__engineInternals.svgNumber(v)), cases.map((c) => c[0]));
    assert.deepEqual(got, cases.map((c) => c[1]));
    assert.doesNotMatch(await render(1e22, { data: 'abc' }), /\de[+-]\d/);
  });
});

describe('logo frame and logo box', () => {
  // [module count, holeModules, first, last, s@620, largest@620, side@0.28/620, s@900, largest@900, side@0.28/900]
  const TABLE = [
    [21, 13, 4, 16, 21.379310344827587, 228.75862068965517, 173.60000000000002, 31.03448275862069, 332.0689655172414, 252.00000000000003],
    [25, 13, 6, 18, 18.78787878787879, 201.03030303030303, 173.60000000000002, 27.272727272727273, 291.8181818181818, 252.00000000000003],
    [37, 13, 12, 24, 13.777777777777779, 147.42222222222222, 147.42222222222222, 20, 214, 214],
    [57, 21, 18, 38, 9.538461538461538, 178.36923076923077, 173.60000000000002, 13.846153846153847, 258.9230769230769, 252.00000000000003],
    [177, 65, 56, 120, 3.3513513513513513, 210.12972972972972, 173.60000000000002, 4.864864864864865, 305.02702702702703, 252.00000000000003],
  ];

  it('frame and box for module counts 21, 25, 37, 57 and 177 at 620 and 900 px', async () => {
    const got = await page.evaluate((rows) => rows.map(([n]) => {
      const { logoFrame } = window.__engineInternals;
      const at = (size, fraction) => logoFrame(n, size / (n + 8), size, fraction);
      const a = at(620, 0.28);
      const b = at(900, 0.28);
      return [n, a.holeModules, a.first, a.last, 620 / (n + 8), a.largest, a.side, 900 / (n + 8), b.largest, b.side,
        at(620, 0.2).side, at(620, 0.2).x, at(900, 0.2).side, at(900, 0.2).x, a.x, b.x];
    }), TABLE);
    for (let i = 0; i < TABLE.length; i++) {
      const n = TABLE[i][0];
      const limited = n === 37;
      assert.deepEqual(got[i], [...TABLE[i], 124, 248, 180, 360,
        limited ? 236.2888888888889 : 223.2, limited ? 343 : 324], `module count ${n}`);
    }
  });

  it('the rendered image element carries that box where a logo keeps the version', async () => {
    for (const [n, , , , , , side620, , , side900] of TABLE.filter(([n]) => n >= 45)) {
      assert.equal(await moduleCount(DATA_FOR_COUNT[n]), n);
      for (const [size, side] of [[620, side620], [900, side900]]) {
        const svg = await render(size, { data: DATA_FOR_COUNT[n], logo: LOGO, logoSize: 0.28 });
        const x = String((size - side) / 2);
        assert.ok(svg.endsWith(`<image href="${LOGO}" x="${x}" y="${x}" width="${side}" height="${side}" preserveAspectRatio="xMidYMid meet"/></svg>`),
          `module count ${n} at ${size}`);
      }
    }
  });

  it('leaves out exactly the modules of the frame; the logo size moves no module', async () => {
    const cells = (svg, s) => [...svg.matchAll(/<rect x="([\d.]+)" y="([\d.]+)"/g)]
      .map((m) => `${Math.round(Number(m[2]) / s) - 4},${Math.round(Number(m[1]) / s) - 4}`);
    for (const n of [45, 57]) {
      const s = 620 / (n + 8);
      const plain = cells(await render(620, { data: DATA_FOR_COUNT[n], dotStyle: 'square' }), s);
      const small = await render(620, { data: DATA_FOR_COUNT[n], dotStyle: 'square', logo: LOGO, logoSize: 0.1 });
      const large = await render(620, { data: DATA_FOR_COUNT[n], dotStyle: 'square', logo: LOGO, logoSize: 0.28 });
      const { first, last } = await page.evaluate((m) => window.__engineInternals.logoFrame(m, 620 / (m + 8), 620, 0.2), n);
      const inFrame = (cell) => {
        const [r, c] = cell.split(',').map(Number);
        return r >= first && r <= last && c >= first && c <= last;
      };
      assert.deepEqual(cells(small, s), plain.filter((cell) => !inFrame(cell)), `module count ${n}`);
      assert.equal(small.replace(/<image[^>]*>/, ''), large.replace(/<image[^>]*>/, ''));
    }
  });

  it('logoSize: absent or 0 gives 0.20, 0.05 gives 0.10, 0.5 gives 0.28', async () => {
    const sides = [];
    for (const logoSize of [undefined, 0, 0.05, 0.5, 0.15]) {
      const svg = await render(620, { data: DATA_FOR_COUNT[57], logo: LOGO, logoSize });
      sides.push(svg.match(/<image [^>]* width="([\d.]+)"/)[1]);
    }
    assert.deepEqual(sides, ['124', '124', '62', '173.60000000000002', String(0.15 * 620)]);
  });
});

describe('version of a code with a logo', () => {
  let budget;
  before(async () => {
    budget = await page.evaluate((fn) => new Function(`return (${fn})`)()((n) => window.__engineInternals.logoFrame(n, 1, 100, 0.2)),
      codewordBudget.toString());
  });
  const usedFor = (v) => budget.find((b) => b.version >= v && b.fits).version;

  it('the table is the smallest version from the text\'s own whose frame leaves every block correctable', async () => {
    const table = await page.evaluate(() => window.__engineInternals.LOGO_VERSION);
    assert.deepEqual(table, [0, ...budget.map((b) => usedFor(b.version))]);
    // The placement behind it is the encoder's: every version read back under one mask.
    assert.deepEqual(budget.filter((b) => b.mask < 0), []);
    const byVersion = Object.fromEntries(budget.map((b) => [b.version, [b.worst, b.capacity, b.coversFunction.join('')]]));
    assert.deepEqual([1, 2, 3, 4, 7, 13, 15, 18].map((v) => byVersion[v]),
      [[12, 8, 'TI'], [22, 14, 'TI'], [16, 11, 'I'], [7, 8, ''], [9, 13, ''], [14, 11, ''], [12, 12, ''], [15, 14, '']]);
  });

  // [content version, text]: the engine must draw it at the table's version, module for module
  // as the plain reading of the rules does there; codes whose version fits stay as they were.
  const CASES = [[1, 'a'.repeat(5)], [2, 'a'.repeat(10)], [3, 'ä'.repeat(10)], [4, 'a'.repeat(30)], [6, 'a'.repeat(50)],
    [7, 'a'.repeat(62)], [12, 'a'.repeat(150)], [13, 'a'.repeat(170)], [15, 'a'.repeat(195)], [18, 'a'.repeat(300)], [40, 'a'.repeat(1273)]];
  it('moves a code up only where the table says; without a logo nothing changes', async () => {
    for (const [version, data] of CASES) {
      assert.equal(await moduleCount(data), 4 * version + 17, `content version ${version}`);
      const used = usedFor(version);
      for (const c of [{ data, logo: LOGO, dotStyle: 'dots' }, { data, logo: LOGO, cornerStyle: 'square', logoSize: 0.28 }]) {
        const [got, atUsed, asBefore, plain, plainBefore] = await page.evaluate(([sz, cfg, v, ref]) => {
          const referenceSvg = new Function(`return (${ref})`)();
          const engine = new QREngine(null, { size: sz });
          const noLogo = { ...cfg, logo: undefined };
          return [engine.render(cfg), referenceSvg(sz, cfg, v), referenceSvg(sz, cfg), engine.render(noLogo), referenceSvg(sz, noLogo)];
        }, [620, c, used, referenceSvg.toString()]);
        assert.ok(got === atUsed, `content version ${version} drawn at ${used}`);
        assert.equal(got === asBefore, used === version, `content version ${version}`);
        assert.ok(plain === plainBefore, `content version ${version} without logo`);
      }
    }
  });
});

describe('document', () => {
  it('equals the plain reading of the rules for every shape, with and without logo', async () => {
    const cases = [];
    for (const dotStyle of ['rounded', 'dots', 'classy-rounded', 'square']) {
      for (const cornerStyle of ['extra-rounded', 'rounded', 'square']) {
        cases.push({ data: 'Grüße 😀', dotStyle, cornerStyle, logo: LOGO, foreground: '#1A2B3C', background: '#FFFFFF' });
      }
    }
    cases.push({ data: 'x'.repeat(60), cornerDotStyle: 'square', logo: LOGO, logoSize: 0.25 });
    cases.push({ data: 'https://example.com/' + 'p'.repeat(480), dotStyle: 'classy-rounded', cornerStyle: 'rounded' });
    cases.push({ data: 'a'.repeat(1273), dotStyle: 'rounded', logo: LOGO, logoSize: 0.28 });
    for (const size of [620, 900]) {
      for (const c of cases) {
        const [got, want] = await page.evaluate(([sz, cfg, ref]) => {
          const referenceSvg = new Function(`return (${ref})`)();
          const { LOGO_VERSION } = window.__engineInternals;
          const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
          qr.addData(cfg.data);
          qr.make();
          const version = cfg.logo ? LOGO_VERSION[(qr.getModuleCount() - 17) / 4] : 0;
          return [new QREngine(null, { size: sz }).render(cfg), referenceSvg(sz, cfg, version)];
        }, [size, c, referenceSvg.toString()]);
        assert.ok(got === want, `${size} ${JSON.stringify({ ...c, data: c.data.slice(0, 20), logo: !!c.logo })}`);
      }
    }
  });

  it('root, background and end tag; defaults; size 0 is 620', async () => {
    const svg = await page.evaluate(() => new QREngine(null, { size: 0 }).render({ data: 'abc' }));
    assert.ok(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="620" height="620" viewBox="0 0 620 620" role="img" aria-label="QR Code"><rect width="100%" height="100%" fill="#fff"/><path d="'));
    assert.ok(svg.endsWith('" fill="#000"/></svg>'));
    assert.doesNotMatch(svg, /<image/);
    assert.equal(await page.evaluate(() => new QREngine(null).size), 620);
  });

  it('escapes colours and the logo reference wherever they are written', async () => {
    const svg = await render(620, { data: 'abc', foreground: `a&b<"'>`, background: `"bg'`, logo: 'data:image/png;base64,A&B"<>' });
    const fills = [...svg.matchAll(/fill="([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual([...new Set(fills)].sort(), ['&quot;bg&apos;', 'a&amp;b&lt;&quot;&apos;&gt;'].sort());
    assert.ok(svg.includes('<rect width="100%" height="100%" fill="&quot;bg&apos;"/>'));
    assert.ok(svg.includes('href="data:image/png;base64,A&amp;B&quot;&lt;&gt;"'));
  });

  const styleEquals = [
    ['dotStyle outside its set draws as rounded', { dotStyle: 'hexagon' }, { dotStyle: 'rounded' }],
    ['cornerStyle outside its set draws as extra-rounded', { cornerStyle: 'pointy' }, { cornerStyle: 'extra-rounded' }],
    ['absent styles take the defaults', {}, { dotStyle: 'rounded', cornerStyle: 'extra-rounded', cornerDotStyle: 'rounded' }],
    ['empty data draws the sample address', { data: '' }, { data: undefined }],
  ];
  for (const [name, a, b] of styleEquals) {
    it(name, async () => {
      assert.equal(await render(620, { data: 'abc', ...a }), await render(620, { data: 'abc', ...b }));
    });
  }

  it('the sample address for absent data is a web address', async () => {
    const raw = await page.evaluate(async () => {
      const engine = new QREngine(null, { size: 620 });
      engine.render({});
      return (await engine.validate('')).raw;
    });
    assert.match(raw, /^https:\/\/[a-z0-9.-]+\.[a-z]+$/);
  });

  it('cornerDotStyle "square" gives a square centre inside rounded rings', async () => {
    const svg = await render(290, { data: 'abc', cornerDotStyle: 'square' });
    assert.ok(svg.includes('<path d="M55.336,50H94.664Q100,50 100,55.336V94.664Q100,100 94.664,100H55.336Q50,100 50,94.664V55.336Q50,50 55.336,50Z" fill="#fff"/>' +
      '<path d="M60,60H90Q90,60 90,60V90Q90,90 90,90H60Q60,90 60,90V60Q60,60 60,60Z" fill="#000"/>'));
  });

  it('two renders of one configuration give the same text, also on two engines', async () => {
    const same = await page.evaluate(() => {
      const c = { data: 'Wiederholung ✓ ' + 'z'.repeat(300), dotStyle: 'classy-rounded', logo: 'data:image/png;base64,AA' };
      const a = new QREngine(null, { size: 620 });
      return a.render(c) === a.render(c) && a.render(c) === new QREngine(null, { size: 620 }).render(c);
    });
    assert.equal(same, true);
  });
});

describe('version choice by UTF-8 bytes', () => {
  const CASES = [
    ['7 bytes', 'a'.repeat(7), 21], ['8 bytes', 'a'.repeat(8), 25], ['8 digits stay byte mode', '12345678', 25],
    ['"ä" counts two bytes', 'ä'.repeat(3) + 'a', 21], ['4 x "ä" is 8 bytes', 'ä'.repeat(4), 25],
    ['194 bytes', 'a'.repeat(194), 73], ['195 bytes', 'a'.repeat(195), 77], ['220 bytes', 'A'.repeat(220), 77],
    ['221 bytes', 'a'.repeat(221), 81], ['1,273 bytes', 'a'.repeat(1273), 177], ['emoji are four bytes', '😀'.repeat(318) + 'a', 177],
  ];
  it('gives the smallest version at level H', async () => {
    for (const [name, data, n] of CASES) assert.equal(await moduleCount(data), n, name);
  });

  it('1,274 bytes raise the capacity error and change neither svg nor container', async () => {
    for (const data of ['a'.repeat(1274), 'ä'.repeat(637)]) {
      const r = await page.evaluate((d) => {
        const box = document.getElementById('preview');
        const engine = new QREngine(box, { size: 620 });
        const first = engine.render({ data: 'vorher' });
        const shown = box.innerHTML;
        let error = null;
        try {
          engine.render({ data: d });
        } catch (e) {
          error = e.message;
        }
        return { error, kept: engine.svg === first, shown: box.innerHTML === shown, hasSvg: box.querySelectorAll('svg').length };
      }, data);
      assert.deepEqual(r, { error: 'code length overflow. (10212>10208)', kept: true, shown: true, hasSvg: 1 });
    }
  });
});
