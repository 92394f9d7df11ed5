'use strict';
// The four libraries of the page, in the page's load order. `bundled` names packages
// whose code the library's file carries inside it; their licences go into the notices too.
module.exports = [
  {
    file: 'qrcode-matrix.js',
    package: 'lean-qr',
    version: '2.7.4',
    purpose: 'QR Code symbols (byte mode, UTF-8, level H), behind our QRCodeMatrix adapter',
    make: require('./qrcode-matrix/build.js'),
  },
  {
    file: 'jszip.min.js',
    package: 'jszip',
    version: '3.10.1',
    purpose: 'reading XLSX tables and writing the batch ZIP archive',
    make: ({ read }) => read('dist/jszip.min.js'),
  },
  {
    file: 'jsQR.js',
    package: 'jsqr',
    version: '1.4.0',
    purpose: 'reading a rendered code back where the web view has no native barcode detector',
    make: ({ read }) => read('dist/jsQR.js'),
  },
  {
    file: 'zxing.min.js',
    package: '@zxing/library',
    version: '0.23.0',
    purpose: 'second reader of the read-back check, asked where jsQR reads no text or another text',
    bundled: ['ts-custom-error'],
    make: ({ read }) => read('umd/index.min.js'),
  },
];
