#!/usr/bin/env node
'use strict';
// Writes the Debian package's copyright file in the machine-readable format: the program under
// the licence its package.json declares, and each page library built into the executable's page
// store under the licence its npm package declares, with the holders its licence file names.
// Usage: node tools/debian-copyright.js OUTPUT CONTACT
const fs = require('fs');
const path = require('path');
const { readPkg, licenceText } = require('./npm-packages.js');
const LIBRARIES = require('./page-libraries.js');

const own = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'package.json'), 'utf8'));

// npm's licence identifiers by the short names of the copyright format. One missing here stops
// the build, so a library that changes its licence is looked at before it ships.
const SHORT_NAMES = { MIT: 'Expat', 'Apache-2.0': 'Apache-2.0', 'GPL-3.0-or-later': 'GPL-3+' };

const EXPAT_TEXT = /Permission is hereby granted[^]*?OTHER DEALINGS IN\s+THE\s+SOFTWARE\./;

// Stand-alone licence paragraphs: Debian ships the long texts, the short one goes in whole.
const LICENCE_TEXTS = {
  'Apache-2.0': () => 'On Debian systems, the complete text of the Apache License, Version 2.0, can be found\n'
    + 'in "/usr/share/common-licenses/Apache-2.0".',
  'GPL-3+': () => 'This program is free software: you can redistribute it and/or modify it under the terms\n'
    + 'of the GNU General Public License as published by the Free Software Foundation, either\n'
    + 'version 3 of the License, or (at your option) any later version.\n\n'
    + 'On Debian systems, the complete text of the GNU General Public License version 3 can be\n'
    + 'found in "/usr/share/common-licenses/GPL-3".',
  Expat: (packages) => {
    for (const name of packages) {
      const match = licenceText(name).replace(/\r\n?/g, '\n').match(EXPAT_TEXT);
      if (match) return match[0];
    }
    throw new Error(`no Expat licence text in ${packages.join(', ')}`);
  },
};

function shortLicence(pkg) {
  const spdx = typeof pkg.license === 'string' ? pkg.license : '';
  return spdx.replace(/[()]/g, '').trim().split(/\s+(OR|AND)\s+/).map((part, i) => {
    if (i % 2) return part.toLowerCase();
    if (!SHORT_NAMES[part]) throw new Error(`${pkg.name}: licence "${spdx}" has no short name here`);
    return SHORT_NAMES[part];
  }).join(' ');
}

const COPYRIGHT_LINE = /^\s*Copyright\s+(?:\(c\)|©)\s*(.+?)\s*$/gim;
// A licence file may go on with the notices of code the package took in, each under a
// banner: a line of "=", the component's name, a line of "=".
const BANNER = /^={20,}\n(.+)\n={20,}\n/m;

// The package's own licence text and the notices after it, as { title, text }.
function licenceSections(name) {
  const sections = [];
  let rest = licenceText(name).replace(/\r\n?/g, '\n');
  let title = null;
  for (let m = rest.match(BANNER); m; m = rest.match(BANNER)) {
    sections.push({ title, text: rest.slice(0, m.index).trim() });
    title = m[1].trim();
    rest = rest.slice(m.index + m[0].length);
  }
  sections.push({ title, text: rest.trim() });
  return sections;
}

// The first copyright line of a licence text; the licence texts themselves (the GPL's own
// notice of the Free Software Foundation) name no holder of the package.
function holderIn(text) {
  for (const m of text.matchAll(COPYRIGHT_LINE)) {
    if (!/Free Software Foundation/.test(m[1])) return m[1];
  }
  return null;
}

function holders(pkg, text) {
  const line = holderIn(text);
  if (line) return line;
  const people = [pkg.author, ...(pkg.contributors || [])].filter(Boolean)
    .map((p) => (typeof p === 'string' ? p.replace(/\s*[<(].*$/, '') : p.name));
  return people.length ? people.join(', ') : `the ${pkg.name} authors`;
}

// A field's value: the first line after the name, later lines indented, empty lines as " .".
function field(name, value) {
  const [first, ...rest] = value.split('\n');
  return [`${name}: ${first}`, ...rest.map((l) => (l.trim() ? ` ${l}` : ' .'))].join('\n');
}

function copyrightFile(contact) {
  const paragraphs = [[
    field('Format', 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'),
    field('Upstream-Name', 'Velkora QR'),
    field('Upstream-Contact', contact),
  ], [
    field('Files', '*'),
    field('Copyright', 'Velkora'),
    field('License', `${own.license}\nVelkora QR is not licensed for use, copying or distribution by others:\n`
      + 'all rights reserved by Velkora.'),
  ]];
  const usedBy = new Map();
  const notices = new Map();
  for (const lib of LIBRARIES) {
    const copyright = [];
    const licences = [];
    const comment = [];
    for (const name of [lib.package, ...(lib.bundled || [])]) {
      const pkg = readPkg(name);
      const licence = shortLicence(pkg);
      const [ownText, ...taken] = licenceSections(name);
      copyright.push(holders(pkg, ownText.text));
      licences.push(licence);
      for (const short of licence.split(/ (?:or|and) /)) usedBy.set(short, [...(usedBy.get(short) || []), name]);
      comment.push(name === lib.package ? `${pkg.name} ${pkg.version}: ${lib.purpose}.`
        : `Bundles ${pkg.name} ${pkg.version} (${licence}).`);
      for (const part of taken) {
        copyright.push(...Array.from(part.text.matchAll(COPYRIGHT_LINE), (m) => m[1]));
        licences.push(part.title);
        notices.set(part.title, part.text.replace(COPYRIGHT_LINE, '').replace(/^\s*All Rights Reserved\.\s*$/im, '').trim());
        comment.push(`Its licence file carries the notice of ${part.title}, of which it holds code.`);
      }
    }
    paragraphs.push([
      field('Files', `app/lib/${lib.file}`),
      field('Copyright', copyright.join('\n')),
      field('License', licences.map((l) => (licences.length > 1 && / or /.test(l) ? `(${l})` : l)).join(' and ')),
      field('Comment', comment.join('\n')),
    ]);
  }
  for (const [short, packages] of usedBy) {
    paragraphs.push([field('License', `${short}\n${LICENCE_TEXTS[short](packages)}`)]);
  }
  for (const [title, text] of notices) paragraphs.push([field('License', `${title}\n${text}`)]);
  return paragraphs.map((p) => p.join('\n')).join('\n\n') + '\n';
}

const [output, contact] = process.argv.slice(2);
if (!output || !contact) {
  console.error('usage: node tools/debian-copyright.js OUTPUT CONTACT');
  process.exit(2);
}
fs.writeFileSync(output, copyrightFile(contact));
