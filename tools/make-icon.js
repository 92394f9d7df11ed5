#!/usr/bin/env node
'use strict';
// Writes the product icon app/assets/velkora-qr-icon.png (512 x 512, RGBA).
const fs = require('fs');
const path = require('path');
const { drawIconPng } = require('./icon-art');

const out = path.resolve(__dirname, '..', 'app', 'assets', 'velkora-qr-icon.png');
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, drawIconPng(512));
console.log(`wrote ${path.relative(process.cwd(), out)}`);
