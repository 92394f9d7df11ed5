#!/usr/bin/env node
'use strict';
// Runs every tests/**/*.test.js file with node's own test runner.
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..');
function collect(dir, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules' && entry.name !== 'support') collect(full, out);
    } else if (entry.name.endsWith('.test.js')) out.push(path.relative(root, full));
  }
  return out;
}
const only = process.argv.slice(2);
const files = only.length ? only : collect(path.join(root, 'tests'), []).sort();
if (!files.length) {
  console.error('no test files found');
  process.exit(1);
}
// Debian 12's own node (18) has no --test-concurrency; it then runs files one at a time.
const flags = Number(process.versions.node.split('.')[0]) >= 20
  ? [`--test-concurrency=${process.env.TEST_CONCURRENCY || '2'}`] : [];
const r = spawnSync(process.execPath, ['--test', ...flags, '--test-reporter=spec', ...files],
  { cwd: root, stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
