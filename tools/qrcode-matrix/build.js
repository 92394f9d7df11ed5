'use strict';
// Makes app/lib/qrcode-matrix.js: the encoder package's CommonJS build and our adapter,
// wrapped in one closure so that a classic page script defines only QRCodeMatrix and
// QRErrorCorrectLevel.
const fs = require('fs');
const path = require('path');

const ADAPTER = path.join(__dirname, 'adapter.js');

module.exports = function makeQrcodeMatrix({ read }) {
  const library = read('index.js');
  if (/\brequire\(/.test(library)) throw new Error('lean-qr index.js now requires other modules; the wrapper cannot load it');
  return [
    '/* QR symbol encoder: lean-qr (MIT, see THIRD_PARTY_NOTICES.md) with the Velkora QR adapter. */',
    '(function () {',
    '"use strict";',
    'var leanQr = (function (exports) {',
    library.trimEnd(),
    'return exports;',
    '})({});',
    fs.readFileSync(ADAPTER, 'utf8').trimEnd(),
    '})();',
    '',
  ].join('\n');
};
