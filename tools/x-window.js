'use strict';
// What a window on an X display repaints and shows, through tools/x-window.c: compiled once
// per source text into the temporary folder (needs cc, libx11-dev and libxdamage-dev).
const { execFile, execFileSync, spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const SOURCE = path.join(__dirname, 'x-window.c');

let built = null;
function helper() {
  if (built) return built;
  const text = fs.readFileSync(SOURCE);
  const hash = crypto.createHash('sha256').update(text).digest('hex').slice(0, 12);
  const out = path.join(os.tmpdir(), `velkora-x-window-${hash}`);
  if (!fs.existsSync(out)) {
    const temp = `${out}.${process.pid}`;
    execFileSync('cc', ['-O2', '-Wall', '-o', temp, SOURCE, '-lXdamage', '-lX11'], { stdio: 'inherit' });
    fs.renameSync(temp, out);
  }
  built = out;
  return out;
}

// Starts watching `window`'s repaints; resolves once the watch stands. `rects` collects
// { t, x, y, w, h } (t in ms since the epoch, the clock of Date.now()); stop() ends the watch.
function watchDamage(display, window) {
  const child = spawn(helper(), ['damage', String(window)], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  const rects = [];
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`x-window damage ended with ${code}`)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'ready') {
        resolve({ rects, stop: () => child.kill('SIGTERM') });
        return;
      }
      const [t, x, y, w, h] = line.split(' ').map(Number);
      rects.push({ t, x, y, w, h });
    });
  });
}

// The pixels `window` shows: { width, height, data } with data as RGBA bytes.
function shot(display, window) {
  return new Promise((resolve, reject) => {
    execFile(helper(), ['shot', String(window)], { env: { ...process.env, DISPLAY: display }, encoding: 'buffer', maxBuffer: 64 << 20 },
      (err, stdout) => {
        if (err) return reject(err);
        const head = /^P6\n(\d+) (\d+)\n255\n/.exec(stdout.subarray(0, 40).toString('latin1'));
        if (!head) return reject(new Error('x-window shot: not a PPM'));
        const width = Number(head[1]);
        const height = Number(head[2]);
        const rgb = stdout.subarray(head[0].length);
        const data = Buffer.alloc(width * height * 4);
        for (let i = 0, j = 0; i < width * height; i++, j += 3) {
          data[i * 4] = rgb[j];
          data[i * 4 + 1] = rgb[j + 1];
          data[i * 4 + 2] = rgb[j + 2];
          data[i * 4 + 3] = 255;
        }
        resolve({ width, height, data });
      });
  });
}

module.exports = { watchDamage, shot };
