#!/usr/bin/env node
'use strict';
// Batch figures in headless chromium and in the real window (e2e build). Prints; asserts nothing.
//   1. A 1,000-row "PNG + SVG" run on a fresh page: rows per second, the archive's size and
//      the renderer's (web process's) peak and current memory against it; target <= 3x.
//   2. Per format, three runs of the batch screen, each beside today's way of making the
//      rows (the SVG text decoded as an image) and the floor (the same matrix, fillRect +
//      toBlob), interleaved: rows/s, ratio to today, ratio to the floor. Links of 60 to 120
//      bytes. Targets: a row <= 2x the floor and >= 45 rows/s "PNG + SVG" in chromium; in the
//      window >= 2x today's rows/s.
//   3. Reading a 10,000-row XLSX and a 100,000-row CSV: target <= 2 s each.
//   With --base, the window's figures (1 and 2) also for another checkout's e2e build, the
//   series run for run in turn with this one's, and this build's batch rows/s against it.
//   node bench/batch.bench.js [--base /path/to/checkout] [rows per series run] [rows of the memory run]
const fs = require('fs');
const path = require('path');
const { startEnv } = require('../tests/support/browser');
const { stats, mmm, load, openWindow, memoryOf, chromiumRenderer, mib, takeBase } = require('./lib');

const ROOT = path.resolve(__dirname, '..');
const BATCH_FIXTURES = path.join(ROOT, 'tests', 'fixtures', 'batch');
const argv = process.argv.slice(2);
const BASE = takeBase(argv);
const SERIES_ROWS = Number(argv[0]) || 200;
const MEMORY_ROWS = Number(argv[1]) || 1000;

// The same rows as the XLSX benchmark tables (tools/make-xlsx-fixtures.py writes them).
function benchCsv(rows) {
  const lines = ['Firma,Kennung,Standort/Bereich,Ort,Ziel-Link'];
  for (let i = 1; i <= rows; i++) {
    lines.push(`Muster GmbH,${4000 + i},Filiale ${i % 37},Stadt ${i % 101},https://example.com/standort/${i}?ref=serie`);
  }
  return Buffer.from(lines.join('\r\n') + '\r\n');
}

// Links of 60 to 120 bytes, for the series.
function seriesLinks(rows) {
  return Array.from({ length: rows }, (_, i) => {
    const head = `https://velkora.example/standorte/${i + 1}?ref=serie&pad=`;
    return head + 'x'.repeat(Math.max(0, 60 + ((i * 37) % 61) - head.length));
  });
}

function seriesCsv(links) {
  return ['Firma,Kennung,Standort/Bereich,Ort,Ziel-Link', ...links.map((l, i) => `Muster GmbH,${i + 1},Filiale ${i % 37},Stadt ${i % 101},${l}`)]
    .join('\r\n') + '\r\n';
}

// Page function, the same in chromium and in the window: puts a table on the batch screen,
// then runs what `plan` lists, in its order: { kind: 'batch' | 'today' | 'floor', format }.
// Each entry comes back with its time in ms; a batch entry also with the archive's size.
async function batchPage({ csv, plan }) {
  const $ = (q) => document.querySelector(q);
  const message = $('#batchMessage');
  const until = (test) => new Promise((resolve) => {
    if (test(message.textContent)) { resolve(message.textContent); return; }
    const obs = new MutationObserver(() => {
      if (test(message.textContent)) { obs.disconnect(); resolve(message.textContent); }
    });
    obs.observe(message, { childList: true, characterData: true, subtree: true });
  });
  $('.tab[data-tab="batch"]').click();
  const transfer = new DataTransfer();
  transfer.items.add(new File([csv], 'serie.csv', { type: 'text/csv' }));
  const input = $('#batchFile');
  input.files = transfer.files;
  message.textContent = '';
  input.dispatchEvent(new Event('change', { bubbles: true }));
  const read = await until((t) => /bereit|Fehler/.test(t));
  if (!/bereit/.test(read)) throw new Error(read);
  const links = csv.trim().split(/\r\n/).slice(1).map((line) => line.split(',').slice(4).join(','));
  const preset = window.QR_APP_CONFIG.presets.find((p) => p.id === $('#batchPreset').value);
  const design = { foreground: $('#fgHex').value || preset.foreground, background: $('#bgHex').value || preset.background,
    dotStyle: $('#dotStyle').value || preset.dotStyle, cornerStyle: $('#cornerStyle').value || preset.cornerStyle,
    cornerDotStyle: preset.cornerDotStyle || 'rounded', logo: null, logoSize: preset.logoSize };
  const toBlob = (canvas) => new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));

  async function batch(format) {
    $('#batchExportFormat').value = format;
    message.textContent = '';
    const start = performance.now();
    $('#runBatch').click();
    const text = await until((t) => /^(✓|Fehler|Keine)/.test(t));
    const ms = performance.now() - start;
    if (!text.startsWith('✓')) throw new Error(text);
    const size = await new Promise((resolve) => {
      const bridge = window.TarnideBridge;
      const saveBlob = bridge.saveBlob;
      bridge.saveBlob = async (data) => { bridge.saveBlob = saveBlob; resolve(data.size); return false; };
      $('#downloadBatchZip').click();
    });
    return { ms, size };
  }

  // The run as it was: one row at a time, the PNG from the SVG text decoded as an image.
  async function today(format) {
    const bar = $('#batchProgress').firstElementChild;
    const start = performance.now();
    const zip = new JSZip();
    const stage = document.createElement('div');
    stage.style.display = 'none';
    document.body.appendChild(stage);
    const engine = new QREngine(stage, { size: 900 });
    const folder = (kind) => (format === 'both' ? kind + '/' : '');
    for (let i = 0; i < links.length; i++) {
      engine.render(Object.assign({ data: QREngine.encodePayload('url', { url: links[i] }) }, design));
      if (format !== 'svg') {
        const url = URL.createObjectURL(new Blob([engine.svg], { type: 'image/svg+xml;charset=utf-8' }));
        const img = new Image();
        await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = url; });
        const canvas = document.createElement('canvas');
        canvas.width = 900;
        canvas.height = 900;
        canvas.getContext('2d').drawImage(img, 0, 0, 900, 900);
        zip.file(folder('PNG') + i + '.png', await toBlob(canvas));
        URL.revokeObjectURL(url);
      }
      if (format !== 'png') zip.file(folder('SVG') + i + '.svg', new Blob([engine.svg], { type: 'image/svg+xml;charset=utf-8' }));
      bar.style.width = Math.round(((i + 1) * 100) / links.length) + '%';
      message.textContent = (i + 1) + ' von ' + links.length + ' erstellt …';
    }
    await zip.generateAsync({ type: 'blob' });
    stage.remove();
    return { ms: performance.now() - start };
  }

  // The floor: the same matrix as squares with fillRect, encoded as PNG; nothing else.
  async function floor() {
    const start = performance.now();
    for (const link of links) {
      const qr = new QRCodeMatrix(0, QRErrorCorrectLevel.H);
      qr.addData(QREngine.encodePayload('url', { url: link }));
      qr.make();
      const n = qr.getModuleCount();
      const s = 900 / (n + 8);
      const canvas = document.createElement('canvas');
      canvas.width = 900;
      canvas.height = 900;
      const x = canvas.getContext('2d');
      x.fillStyle = design.background;
      x.fillRect(0, 0, 900, 900);
      x.fillStyle = design.foreground;
      for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) if (qr.isDark(r, c)) x.fillRect((c + 4) * s, (r + 4) * s, s, s);
      await toBlob(canvas);
    }
    return { ms: performance.now() - start };
  }

  const steps = { batch, today, floor };
  const out = [];
  for (const entry of plan) out.push({ ...entry, rows: links.length, ...(await steps[entry.kind](entry.format)) });
  return out;
}

const FORMATS = ['both', 'png', 'svg'];
const LABELS = { both: 'PNG + SVG', png: 'Nur PNG', svg: 'Nur SVG' };

function seriesPlan(runs) {
  const plan = [];
  for (let run = 0; run < runs; run++) {
    for (const format of FORMATS) {
      for (const kind of ['batch', 'today', 'floor']) plan.push({ kind, format });
    }
  }
  return plan;
}

function printSeries(where, results, { chromium }) {
  console.log(`\n${where}: ${results[0].rows} rows a run, links of 60 to 120 bytes, 3 runs a format, interleaved; ${load()}`);
  for (const format of FORMATS) {
    const of = (kind) => results.filter((r) => r.format === format && r.kind === kind);
    const rate = (kind) => stats(of(kind).map((r) => (r.rows * 1000) / r.ms));
    const perRow = (kind) => stats(of(kind).map((r) => r.ms / r.rows));
    const b = rate('batch');
    const t = rate('today');
    const f = perRow('floor');
    const row = perRow('batch');
    const ratioToday = b.median / t.median;
    const ratioFloor = row.median / f.median;
    const targets = [];
    if (chromium) {
      targets.push(`row <= 2x floor: ${ratioFloor <= 2 ? 'within' : 'OVER'}`);
      if (format === 'both') targets.push(`>= 45 rows/s: ${b.median >= 45 ? 'within' : 'OVER'}`);
    } else {
      targets.push(`>= 2x today's rows/s: ${ratioToday >= 2 ? 'within' : 'OVER'}`);
    }
    console.log(`  ${LABELS[format].padEnd(9)} ${mmm(b, 1, ' rows/s')}; today ${mmm(t, 1, ' rows/s')}; ` +
      `row ${mmm(row, 2)}, floor ${mmm(f, 2)}`);
    console.log(`            ${ratioToday.toFixed(2)}x today's rows/s, row ${ratioFloor.toFixed(2)}x the floor; ${targets.join('; ')}`);
  }
}

function printMemory(where, result, before, after) {
  const ratio = after.peak / result.size;
  const growth = (after.peak - before.peak) / result.size;
  console.log(`\n${where}: ${result.rows} rows "PNG + SVG" in ${(result.ms / 1000).toFixed(1)} s = ${((result.rows * 1000) / result.ms).toFixed(1)} rows/s; ` +
    `archive ${mib(result.size)}; ${load()}`);
  console.log(`  renderer peak ${mib(after.peak)} (${mib(before.peak)} before the run), now ${mib(after.now)}; ` +
    `peak ${ratio.toFixed(2)}x the archive, growth during the run ${growth.toFixed(2)}x; target <= 3x: ` +
    `peak ${ratio <= 3 ? 'within' : 'OVER'}, growth ${growth <= 3 ? 'within' : 'OVER'}`);
}

async function screenPage(env) {
  const page = await env.newPage({ viewport: { width: 1050, height: 740 } });
  await page.waitForFunction(() => document.querySelector('#filenamePreview').textContent !== 'QR-Code.png');
  await page.click('.tab[data-tab="batch"]');
  return page;
}

// Chooses the file and waits for the screen's message; returns it with the time in the page.
async function chooseFile(page, name, buffer) {
  await page.evaluate(() => {
    const msg = document.querySelector('#batchMessage');
    msg.textContent = '';
    window.__readStart = null;
    // The screen empties the chooser once it has read the file, so the file is kept here.
    document.querySelector('#batchFile').addEventListener('change', (e) => {
      window.__readStart = performance.now();
      window.__chosenFile = e.target.files[0];
    }, { once: true, capture: true });
  });
  await page.setInputFiles('#batchFile', { name, mimeType: 'application/octet-stream', buffer });
  return page.evaluate(() => new Promise((resolve) => {
    const msg = document.querySelector('#batchMessage');
    const done = () => resolve({ ms: performance.now() - window.__readStart, text: msg.textContent });
    if (msg.textContent) { done(); return; }
    new MutationObserver((_, obs) => { obs.disconnect(); done(); }).observe(msg, { childList: true, characterData: true, subtree: true });
  }));
}

// Reader alone on the chosen file, best of three.
function readerAlone(page) {
  return page.evaluate(async () => {
    const file = window.__chosenFile;
    let best = Infinity;
    let rows = 0;
    for (let i = 0; i < 3; i++) {
      const start = performance.now();
      rows = (await QRSpreadsheet.read(file)).length;
      best = Math.min(best, performance.now() - start);
    }
    return { ms: best, rows };
  });
}

const verdict = (ok) => (ok ? 'within' : 'OVER');

async function benchRead(label, name, buffer, rows) {
  const env = await startEnv();
  try {
    const page = await screenPage(env);
    const screen = await chooseFile(page, name, buffer);
    if (!screen.text.includes(`${rows} Ziel-Link`)) throw new Error(`unexpected message: ${screen.text}`);
    const alone = await readerAlone(page);
    console.log(`${label}: ${(buffer.length / 1048576).toFixed(1)} MiB, reader ${alone.ms.toFixed(0)} ms for ${alone.rows} records, `
      + `screen (read, analysis, preview) ${screen.ms.toFixed(0)} ms; target <= 2000 ms: ${verdict(Math.max(alone.ms, screen.ms) <= 2000)}`);
  } finally {
    await env.close();
  }
}

async function chromiumFigures() {
  let env = await startEnv();
  try {
    const page = await screenPage(env);
    const before = await chromiumRenderer(env.browser);
    const [result] = await page.evaluate(batchPage, { csv: benchCsv(MEMORY_ROWS).toString(), plan: [{ kind: 'batch', format: 'both' }] });
    printMemory('headless chromium', result, before, await chromiumRenderer(env.browser));
  } finally {
    await env.close();
  }
  env = await startEnv();
  try {
    const page = await screenPage(env);
    const results = await page.evaluate(batchPage, { csv: seriesCsv(seriesLinks(SERIES_ROWS)), plan: seriesPlan(3) });
    printSeries('headless chromium', results, { chromium: true });
  } finally {
    await env.close();
  }
}

async function windowFigures() {
  const builds = [{ name: 'this', executable: path.join(ROOT, 'build', 'velkora-qr-e2e') }];
  if (BASE) builds.push({ name: 'base', executable: path.join(BASE, 'build', 'velkora-qr-e2e') });
  for (const b of builds) {
    const window = await openWindow({ executable: b.executable });
    if (!window) return;
    try {
      const pid = window.webProcess();
      const before = memoryOf(pid);
      const [result] = await window.evaluate(batchPage, { csv: benchCsv(MEMORY_ROWS).toString(), plan: [{ kind: 'batch', format: 'both' }] });
      printMemory(`window (WebKitGTK), ${b.name}`, result, before, memoryOf(pid));
    } finally {
      await window.close();
    }
  }
  const windows = [];
  try {
    for (const b of builds) windows.push(await openWindow({ executable: b.executable }));
    const csv = seriesCsv(seriesLinks(SERIES_ROWS));
    const results = builds.map(() => []);
    for (let run = 0; run < 3; run++) {
      for (let i = 0; i < windows.length; i++) results[i].push(...(await windows[i].evaluate(batchPage, { csv, plan: seriesPlan(1) })));
    }
    builds.forEach((b, i) => printSeries(`window (WebKitGTK), ${b.name}`, results[i], { chromium: false }));
    if (builds.length === 2) {
      const rate = (r, format) => stats(r.filter((x) => x.kind === 'batch' && x.format === format).map((x) => (x.rows * 1000) / x.ms)).median;
      console.log(`  this / base, batch rows/s (medians, runs in turn): ` +
        FORMATS.map((f) => `${LABELS[f]} ${(rate(results[0], f) / rate(results[1], f)).toFixed(2)}`).join(', '));
    }
  } finally {
    for (const w of windows) await w.close();
  }
}

(async () => {
  console.log('batch benchmark, template "Velkora"');
  await chromiumFigures();
  await windowFigures();
  await benchRead('XLSX 10,000 rows', 'bench-10000.xlsx', fs.readFileSync(path.join(BATCH_FIXTURES, 'bench-10000.xlsx')), 10000);
  await benchRead('CSV 100,000 rows', 'bench-100000.csv', benchCsv(100000), 100000);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
