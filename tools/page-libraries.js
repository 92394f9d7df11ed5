'use strict';
// The three libraries of the page, in the page's load order.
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
];
