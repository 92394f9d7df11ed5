#!/usr/bin/env node
'use strict';
// Writes the page libraries into app/lib/ from the installed npm packages
// and generates app/THIRD_PARTY_NOTICES.md from their licence files.
// Nothing this writes is committed (see .gitignore).
const fs = require('fs');
const path = require('path');

const { pkgDir, readPkg, licenceText } = require('./npm-packages.js');

const root = path.resolve(__dirname, '..');
const libDir = path.join(root, 'app', 'lib');

// Each library: the file it becomes in app/lib/, the package it comes from,
// and how its text is made.
const LIBRARIES = require('./page-libraries.js');

function build() {
  fs.mkdirSync(libDir, { recursive: true });
  const notices = [];
  for (const lib of LIBRARIES) {
    const pkg = readPkg(lib.package);
    if (lib.version && pkg.version !== lib.version) {
      throw new Error(`${lib.package} ${pkg.version} is installed, ${lib.version} is required`);
    }
    const text = lib.make({ dir: pkgDir(lib.package), read: (rel) => fs.readFileSync(path.join(pkgDir(lib.package), rel), 'utf8'), root });
    fs.writeFileSync(path.join(libDir, lib.file), text);
    const bundled = (lib.bundled || []).map((name) => ({ pkg: readPkg(name), licence: licenceText(name) }));
    notices.push({ lib, pkg, licence: licenceText(lib.package), bundled });
  }
  fs.writeFileSync(path.join(root, 'app', 'THIRD_PARTY_NOTICES.md'), noticesDocument(notices));
}

function noticesDocument(notices) {
  const lines = ['# Third-party notices', '',
    'Velkora QR ships the following libraries inside its page. Their notices and licence texts follow.', ''];
  for (const { lib, pkg, licence, bundled } of notices) {
    lines.push(`## ${pkg.name} ${pkg.version}`, '');
    lines.push(`- Used for: ${lib.purpose}`);
    lines.push(`- File: lib/${lib.file}`);
    lines.push(`- Licence: ${typeof pkg.license === 'string' ? pkg.license : JSON.stringify(pkg.license)}`);
    if (pkg.homepage) lines.push(`- Project: ${pkg.homepage}`);
    lines.push('', '```', ...licence.replace(/\r\n?/g, '\n').trimEnd().split('\n'), '```', '');
    for (const part of bundled) {
      lines.push(`### ${part.pkg.name} ${part.pkg.version}`, '');
      lines.push(`- Bundled inside lib/${lib.file}`);
      lines.push(`- Licence: ${typeof part.pkg.license === 'string' ? part.pkg.license : JSON.stringify(part.pkg.license)}`);
      lines.push('', '```', ...part.licence.replace(/\r\n?/g, '\n').trimEnd().split('\n'), '```', '');
    }
  }
  return lines.join('\r\n');
}

build();
