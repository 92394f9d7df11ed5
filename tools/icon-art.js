'use strict';
// The product icon, drawn from shapes: a navy tile with three code markers and a
// cluster of modules, one of them in the brand pink. drawIconPng(size) returns an
// RGBA PNG of size x size pixels; every size is drawn from the same shapes, so the
// small icons are not scaled-down copies of the large one.
const zlib = require('zlib');

const NAVY_TOP = [0x0f, 0x17, 0x2a];
const NAVY_BOTTOM = [0x1e, 0x29, 0x3b];
const WHITE = [0xff, 0xff, 0xff];
const PINK = [0xfc, 0x26, 0x67];
const SAMPLES = 4; // per axis, for smooth edges

// Signed distance from (x, y) to a rounded square centred at (cx, cy), half side h, corner radius r.
function roundedSquare(x, y, cx, cy, h, r) {
  const qx = Math.abs(x - cx) - (h - r);
  const qy = Math.abs(y - cy) - (h - r);
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - r;
}

function circle(x, y, cx, cy, r) {
  return Math.hypot(x - cx, y - cy) - r;
}

const MARKERS = [[0.29, 0.29], [0.71, 0.29], [0.29, 0.71]];
// Modules of the lower-right corner, on a grid of 0.09: [column, row, pink].
const MODULES = [
  [0, 0, false], [2, 0, false], [1, 1, false], [3, 1, false],
  [0, 2, false], [2, 2, true], [3, 3, false], [1, 3, false], [3, 0, false],
];

// Returns the colour of the unit-square point (x, y), or null where the icon is transparent.
function colourAt(x, y) {
  if (roundedSquare(x, y, 0.5, 0.5, 0.47, 0.2) > 0) return null;
  for (const [cx, cy] of MARKERS) {
    const d = roundedSquare(x, y, cx, cy, 0.15, 0.055);
    if (d <= 0 && d > -0.04) return WHITE;
    if (roundedSquare(x, y, cx, cy, 0.06, 0.025) <= 0) return cx === 0.29 && cy === 0.29 ? PINK : WHITE;
  }
  for (const [col, row, pink] of MODULES) {
    if (circle(x, y, 0.575 + col * 0.09, 0.575 + row * 0.09, 0.036) <= 0) return pink ? PINK : WHITE;
  }
  const t = Math.min(1, Math.max(0, (x * 0.34 + y * 0.94) / 1.28));
  return NAVY_TOP.map((c, i) => Math.round(c + (NAVY_BOTTOM[i] - c) * t));
}

function rgbaPixels(size) {
  const px = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let pxi = 0; pxi < size; pxi++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const c = colourAt((pxi + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const o = (py * size + pxi) * 4;
      if (a) {
        px[o] = Math.round(r / a);
        px[o + 1] = Math.round(g / a);
        px[o + 2] = Math.round(b / a);
      }
      px[o + 3] = Math.round((a / (SAMPLES * SAMPLES)) * 255);
    }
  }
  return px;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Returns the icon as an 8-bit RGBA PNG of size x size pixels (size 1 to 4096).
function drawIconPng(size) {
  if (!Number.isInteger(size) || size < 1 || size > 4096) throw new RangeError(`icon size ${size} is not 1..4096`);
  const px = rgbaPixels(size);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0; // filter: none
    px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

module.exports = { drawIconPng };
