'use strict';
// The installed npm packages the page libraries come from: their package.json and licence file.
const fs = require('fs');
const path = require('path');

const modules = path.join(path.resolve(__dirname, '..'), 'node_modules');

function pkgDir(name) {
  return path.join(modules, name);
}

function readPkg(name) {
  const file = path.join(pkgDir(name), 'package.json');
  if (!fs.existsSync(file)) {
    throw new Error(`npm package ${name} is not installed; run "npm ci" first`);
  }
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function licenceText(name) {
  const dir = pkgDir(name);
  const file = fs.readdirSync(dir).find((f) => /^licen[cs]e/i.test(f));
  if (!file) throw new Error(`npm package ${name} ships no licence file`);
  return fs.readFileSync(path.join(dir, file), 'utf8');
}

module.exports = { pkgDir, readPkg, licenceText };
