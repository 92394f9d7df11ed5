#!/usr/bin/env node
'use strict';
// Batch figures in headless chromium. Prints; asserts nothing.
//   1. A 1,000-row table (CSV and XLSX), format "PNG + SVG": rows per second, peak
//      memory of the page's renderer process, and the run's time per row against
//      rasterising alone (SVG to 900 px PNG) of the same rows; target ratio <= 1.25.
//   2. Reading a 10,000-row XLSX and a 100,000-row CSV: target <= 2 s each.
//   node bench/batch.bench.js
const fs = require('fs');
const path = require('path');
const { startEnv } = require('../tests/support/browser');

const ROOT = path.resolve(__dirname, '..');
const BATCH_FIXTURES = path.join(ROOT, 'tests', 'fixtures', 'batch');

// The same rows as the XLSX benchmark tables (tools/make-xlsx-fixtures.py writes them).
function benchCsv(rows) {
  const lines = ['Firma,Kennung,Standort/Bereich,Ort,Ziel-Link'];
  for (let i = 1; i <= rows; i++) {
    lines.push(`Muster GmbH,${4000 + i},Filiale ${i % 37},Stadt ${i % 101},https://example.com/standort/${i}?ref=serie`);
  }
  return Buffer.from(lines.join('\r\n') + '\r\n');
}

// Peak resident memory (VmHWM) of every renderer process, largest first.
async function rendererPeaks(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  return processInfo.filter((p) => p.type === 'renderer').map((p) => {
    try {
      const status = fs.readFileSync(`/proc/${p.id}/status`, 'utf8');
      return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) * 1024;
    } catch {
      return 0;
    }
  }).sort((a, b) => b - a);
}

async function batchPage(env) {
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
    document.querySelector('#batchFile').addEventListener('change', () => { window.__readStart = performance.now(); }, { once: true, capture: true });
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
    const file = document.querySelector('#batchFile').files[0];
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

function runBatch(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const msg = document.querySelector('#batchMessage');
    const start = performance.now();
    new MutationObserver((_, obs) => {
      if (/^(✓|Fehler|Keine)/.test(msg.textContent)) {
        obs.disconnect();
        resolve({ ms: performance.now() - start, text: msg.textContent });
      }
    }).observe(msg, { childList: true, characterData: true, subtree: true });
    document.querySelector('#runBatch').click();
  }));
}

// Rasterising alone: the same code texts and design, rendered untimed, then only blob("png") timed.
function rasterAlone(page, links) {
  return page.evaluate(async (urls) => {
    const stage = document.createElement('div');
    stage.style.display = 'none';
    document.body.appendChild(stage);
    const engine = new QREngine(stage, { size: 900 });
    const cfg = window.QR_APP_CONFIG.presets.find((p) => p.id === document.querySelector('#batchPreset').value);
    const design = {
      foreground: document.querySelector('#fgHex').value || cfg.foreground,
      background: document.querySelector('#bgHex').value || cfg.background,
      dotStyle: document.querySelector('#dotStyle').value || cfg.dotStyle,
      cornerStyle: document.querySelector('#cornerStyle').value || cfg.cornerStyle,
      cornerDotStyle: cfg.cornerDotStyle || 'rounded',
      logo: cfg.logo || null,
      logoSize: Number(document.querySelector('#logoSize').value) || cfg.logoSize,
    };
    let total = 0;
    for (const url of urls) {
      engine.render(Object.assign({ data: QREngine.encodePayload('url', { url }) }, design));
      const start = performance.now();
      await engine.blob('png');
      total += performance.now() - start;
    }
    stage.remove();
    return total;
  }, links);
}

const mib = (bytes) => (bytes / 1048576).toFixed(0) + ' MiB';
const verdict = (ok) => (ok ? 'within' : 'OVER');

async function benchRun(label, name, buffer, links, diagnose) {
  const env = await startEnv();
  try {
    const page = await batchPage(env);
    const read = await chooseFile(page, name, buffer);
    if (!/1000 Ziel-Link/.test(read.text)) throw new Error(`unexpected message: ${read.text}`);
    // Rasterising alone before and after the run, averaged, so that drift of the machine's load counts on both sides.
    const rasterBefore = await rasterAlone(page, links);
    const before = (await rendererPeaks(env.browser))[0];
    const result = await runBatch(page);
    if (!result.text.startsWith('✓')) throw new Error(`run failed: ${result.text}`);
    const peak = (await rendererPeaks(env.browser))[0];
    const rasterPerRow = (rasterBefore + await rasterAlone(page, links)) / 2 / links.length;
    const perRow = result.ms / links.length;
    const ratio = perRow / rasterPerRow;
    console.log(`${label}: ${links.length} rows in ${(result.ms / 1000).toFixed(2)} s = ${(links.length * 1000 / result.ms).toFixed(1)} rows/s; `
      + `run ${perRow.toFixed(1)} ms/row, rasterise alone ${rasterPerRow.toFixed(1)} ms/row, ratio ${ratio.toFixed(2)} `
      + `(target <= 1.25: ${verdict(ratio <= 1.25)}); renderer peak ${mib(peak)} (peak ${mib(before)} before it)`);
    if (diagnose) {
      // Diagnostic only: the same run with the progress bar's 0.15 s width transition switched off.
      await page.addStyleTag({ content: '.progress > div { transition: none !important; }' });
      const plain = await runBatch(page);
      console.log(`  diagnostic, same run without the bar's transition: ${(plain.ms / links.length).toFixed(1)} ms/row, `
        + `ratio ${(plain.ms / links.length / rasterPerRow).toFixed(2)}`);
    }
  } finally {
    await env.close();
  }
}

async function benchRead(label, name, buffer, rows) {
  const env = await startEnv();
  try {
    const page = await batchPage(env);
    const screen = await chooseFile(page, name, buffer);
    if (!screen.text.includes(`${rows} Ziel-Link`)) throw new Error(`unexpected message: ${screen.text}`);
    const alone = await readerAlone(page);
    console.log(`${label}: ${(buffer.length / 1048576).toFixed(1)} MiB, reader ${alone.ms.toFixed(0)} ms for ${alone.rows} records, `
      + `screen (read, analysis, preview) ${screen.ms.toFixed(0)} ms; target <= 2000 ms: ${verdict(Math.max(alone.ms, screen.ms) <= 2000)}`);
  } finally {
    await env.close();
  }
}

(async () => {
  const links = Array.from({ length: 1000 }, (_, i) => `https://example.com/standort/${i + 1}?ref=serie`);
  console.log('batch benchmark, headless chromium, format "PNG + SVG", template "Velkora"');
  await benchRun('CSV  1,000 rows', 'bench-1000.csv', benchCsv(1000), links, true);
  await benchRun('XLSX 1,000 rows', 'bench-1000.xlsx', fs.readFileSync(path.join(BATCH_FIXTURES, 'bench-1000.xlsx')), links);
  await benchRead('XLSX 10,000 rows', 'bench-10000.xlsx', fs.readFileSync(path.join(BATCH_FIXTURES, 'bench-10000.xlsx')), 10000);
  await benchRead('CSV 100,000 rows', 'bench-100000.csv', benchCsv(100000), 100000);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
