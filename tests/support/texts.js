'use strict';
// Code texts of an exact UTF-8 length for the reader tables and benchmarks.

const MIXED = ['Zeile ', 'ä', '😀', '\n', 'Grüße', ' ', 'https://a.de/?q=1'];

// Exactly `bytes` UTF-8 bytes, repeating `pieces` while they fit and padding with "x".
function textOfBytes(bytes, pieces = MIXED) {
  let out = '';
  let used = 0;
  for (let i = 0; ; i++) {
    const piece = pieces[i % pieces.length];
    const size = Buffer.byteLength(piece);
    if (used + size > bytes) break;
    out += piece;
    used += size;
  }
  return out + 'x'.repeat(bytes - used);
}

module.exports = { textOfBytes };
