'use strict';
// The documents beside the page: text encoding and line ends, the version file's
// exact bytes, and the product icon as the script draws it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { drawIconPng } = require('../../tools/icon-art');

const APP = path.resolve(__dirname, '..', '..', 'app');
const read = (rel) => fs.readFileSync(path.join(APP, rel));

function lineEndFaults(bytes) {
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const bare = text.split('\n').slice(0, -1).filter((line) => !line.endsWith('\r')).length;
  return { bare, endsWithCrlf: text.endsWith('\r\n') };
}

test('text documents are UTF-8 with CRLF line ends', () => {
  for (const rel of ['README.md', 'START-HIER.txt', 'DATENSCHUTZ-HINWEISE.md']) {
    assert.deepEqual(lineEndFaults(read(rel)), { bare: 0, endsWithCrlf: true }, rel);
  }
  assert.equal(read('VERSION.txt').toString('latin1'), '0.5.0\r\n');
});

test('THIRD_PARTY_NOTICES.md names the four libraries and what they bundle, with CRLF line ends', () => {
  const text = read('THIRD_PARTY_NOTICES.md').toString('utf8');
  for (const lib of ['lib/qrcode-matrix.js', 'lib/jszip.min.js', 'lib/jsQR.js', 'lib/zxing.min.js']) assert.ok(text.includes(lib), lib);
  assert.match(text, /## @zxing\/library 0\.23\.0\r\n[^]*Apache License[^]*### ts-custom-error [\d.]+\r\n\r\n- Bundled inside lib\/zxing\.min\.js\r\n- Licence: MIT/);
  assert.deepEqual(lineEndFaults(read('THIRD_PARTY_NOTICES.md')), { bare: 0, endsWithCrlf: true });
});

// Decodes an 8-bit RGBA PNG without interlace (what drawIconPng writes) into its size and pixels.
function decodeRgbaPng(png) {
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  let offset = 8;
  let width;
  let height;
  const idat = [];
  while (offset < png.length) {
    const len = png.readUInt32BE(offset);
    const type = png.toString('ascii', offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], 'bit depth 8, RGBA, no interlace');
    }
    if (type === 'IDAT') idat.push(data);
    offset += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  assert.equal(raw.length, height * (width * 4 + 1));
  return { width, height, alphaAt: (x, y) => raw[y * (width * 4 + 1) + 1 + x * 4 + 3] };
}

test('the product icon is the 512 px drawing, transparent outside its tile', () => {
  const drawn = { 16: drawIconPng(16), 32: drawIconPng(32), 512: drawIconPng(512) };
  assert.ok(read('assets/velkora-qr-icon.png').equals(drawn[512]), 'app/assets/velkora-qr-icon.png is what tools/make-icon.js writes');
  for (const size of [16, 32, 512]) {
    const icon = decodeRgbaPng(drawn[size]);
    assert.deepEqual([icon.width, icon.height], [size, size]);
    assert.equal(icon.alphaAt(0, 0), 0, `corner of ${size} px is transparent`);
    assert.equal(icon.alphaAt(size >> 1, size >> 1), 255, `centre of ${size} px is opaque`);
  }
  assert.throws(() => drawIconPng(0), RangeError);
});
