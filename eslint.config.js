'use strict';
// Lint rules for every JavaScript file we write. The page scripts and the scripts the host
// injects are classic scripts that share one global scope, so each group names the globals
// it may read; tests, tools and benchmarks are CommonJS programs for node.
const js = require('@eslint/js');
const globals = require('globals');

// What the page's scripts publish, in load order; a script may read those loaded before it.
const PAGE_GLOBALS = {
  QRCodeMatrix: 'readonly',
  QRErrorCorrectLevel: 'readonly',
  JSZip: 'readonly',
  jsQR: 'readonly',
  ZXing: 'readonly',
  QR_APP_CONFIG: 'readonly',
  TarnideBridge: 'readonly',
  QREngine: 'readonly',
  QRSpreadsheet: 'readonly',
};

const shared = {
  ...js.configs.recommended.rules,
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none', ignoreRestSiblings: true }],
  eqeqeq: ['error', 'always', { null: 'ignore' }],
  'no-implicit-globals': 'error',
};

module.exports = [
  { ignores: ['app/lib/**', 'node_modules/**', 'build/**', 'build-*/**', 'test-results/**'] },
  {
    files: ['app/scripts/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, ...PAGE_GLOBALS },
    },
    rules: {
      ...shared,
      // One dialect across the page: block-scoped bindings only.
      'no-var': 'error',
      'prefer-const': 'error',
      'prefer-arrow-callback': 'error',
      strict: ['error', 'function'],
    },
  },
  {
    // The preview's worker loads the engine and has a worker's globals, no window.
    files: ['app/scripts/preview-worker.js'],
    languageOptions: { globals: { ...globals.worker } },
  },
  {
    // Injected at document start into every page; they see the page's window and nothing else.
    files: ['src/shell/scripts/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: { ...shared, strict: ['error', 'function'] },
  },
  {
    files: ['tests/**/*.js', 'tools/**/*.js', 'bench/**/*.js', 'eslint.config.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      globals: { ...globals.node },
    },
    rules: shared,
  },
  {
    // Functions that tests hand to the browser run in the page, not in node.
    files: ['tests/page/**/*.js', 'tests/support/**/*.js', 'tests/fixtures/**/*.js', 'tests/desktop/**/*.js',
      'bench/**/*.js', 'tools/compare-screens.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser, ...PAGE_GLOBALS } },
  },
  {
    // Page code that the build wraps, together with the encoder library, into one closure.
    files: ['tools/qrcode-matrix/adapter.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, leanQr: 'readonly' } },
    rules: { 'no-implicit-globals': 'off', 'no-unused-vars': ['error', { varsIgnorePattern: '^QR' }] },
  },
];
