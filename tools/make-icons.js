#!/usr/bin/env node
'use strict';
// Writes the window and package icons into icons/ from the product icon's drawing:
// 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico. The .ico holds the
// executable's icon group: seven PNG images of 16 to 256 px, in that order.
const fs = require('fs');
const path = require('path');
const { drawIconPng } = require('./icon-art');

const ICO_SIZES = [16, 24, 32, 48, 64, 128, 256];
// ICNS element types that carry PNG data, by pixel size.
const ICNS_TYPES = [['icp4', 16], ['icp5', 32], ['icp6', 64], ['ic07', 128], ['ic08', 256], ['ic09', 512]];

function ico(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  for (const { size, png } of images) {
    const e = Buffer.alloc(16);
    e.writeUInt8(size >= 256 ? 0 : size, 0); // 0 stands for 256
    e.writeUInt8(size >= 256 ? 0 : size, 1);
    e.writeUInt8(0, 2); // no palette
    e.writeUInt8(0, 3);
    e.writeUInt16LE(1, 4); // planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(e);
  }
  return Buffer.concat([header, ...entries, ...images.map((i) => i.png)]);
}

function icns(elements) {
  const parts = elements.map(({ type, png }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'ascii');
    head.writeUInt32BE(8 + png.length, 4);
    return Buffer.concat([head, png]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'ascii');
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

function main() {
  const dir = path.resolve(__dirname, '..', 'icons');
  fs.mkdirSync(dir, { recursive: true });
  const png = new Map();
  const draw = (size) => {
    if (!png.has(size)) png.set(size, drawIconPng(size));
    return png.get(size);
  };
  const files = {
    '32x32.png': draw(32),
    '128x128.png': draw(128),
    '128x128@2x.png': draw(256),
    'icon.ico': ico(ICO_SIZES.map((size) => ({ size, png: draw(size) }))),
    'icon.icns': icns(ICNS_TYPES.map(([type, size]) => ({ type, png: draw(size) }))),
  };
  for (const [name, bytes] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, name), bytes);
    console.log(`wrote icons/${name} (${bytes.length} bytes)`);
  }
}

main();
