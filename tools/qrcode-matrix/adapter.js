// QRCodeMatrix: the page's QR symbol encoder. Every text becomes one 8-bit byte-mode
// segment of its UTF-8 bytes, with no ECI designator and no other mode, so that a
// reader returns exactly the text and the version follows from the byte count alone.
// `leanQr` is the encoder library, wrapped by the build into the same closure.

// Error-correction levels, as the encoder numbers them.
var QRErrorCorrectLevel = { L: leanQr.correction.L, M: leanQr.correction.M, Q: leanQr.correction.Q, H: leanQr.correction.H };

// Data codewords of a version-40 symbol per level, the most any text can use.
var MAX_DATA_CODEWORDS = [2956, 2334, 1666, 1276];

// The encoder's own code for data that fits no version.
var TOO_LONG = 4;

var utf8 = new TextEncoder();

// Creates an empty encoder. make() picks the smallest version from typeNumber up (1 to 40)
// that holds the data; 0 means from version 1. errorCorrectLevel is one of QRErrorCorrectLevel.
function QRCodeMatrix(typeNumber, errorCorrectLevel) {
  if (!(Number.isInteger(typeNumber) && typeNumber >= 0 && typeNumber <= 40)) {
    throw new RangeError('QRCodeMatrix: version ' + typeNumber + ' is not 0 to 40');
  }
  if (MAX_DATA_CODEWORDS[errorCorrectLevel] === undefined) {
    throw new RangeError('QRCodeMatrix: unknown error correction level ' + errorCorrectLevel);
  }
  this.minVersion = typeNumber || 1;
  this.level = errorCorrectLevel;
  this.text = '';
  this.size = 0;
  this.modules = null;
}

// Appends text to the one byte-mode segment.
QRCodeMatrix.prototype.addData = function (text) {
  this.text += String(text);
};

// Builds the symbol. Throws "code length overflow. (bits>capacity)" when the UTF-8
// bytes do not fit a version-40 symbol at this level.
QRCodeMatrix.prototype.make = function () {
  var bytes = utf8.encode(this.text);
  var bitmap;
  try {
    bitmap = leanQr.generate(leanQr.mode.bytes(bytes), {
      minCorrectionLevel: this.level, maxCorrectionLevel: this.level, minVersion: this.minVersion,
    });
  } catch (e) {
    if (e && e.code === TOO_LONG) {
      // 4 mode bits and the 16-bit count field of versions 10 to 40, then 8 bits a byte.
      var bits = 4 + 16 + 8 * bytes.length;
      throw new Error('code length overflow. (' + bits + '>' + MAX_DATA_CODEWORDS[this.level] * 8 + ')');
    }
    throw e;
  }
  var n = bitmap.size;
  var modules = new Uint8Array(n * n);
  for (var row = 0; row < n; row++) {
    for (var col = 0; col < n; col++) modules[row * n + col] = bitmap.get(col, row) ? 1 : 0;
  }
  this.size = n;
  this.modules = modules;
};

// Side of the symbol in modules (21 to 177); 0 before make().
QRCodeMatrix.prototype.getModuleCount = function () {
  return this.size;
};

// Whether the module at (row, col) is dark; row 0 is the top, col 0 the left.
// Both must lie in 0 to getModuleCount() - 1.
QRCodeMatrix.prototype.isDark = function (row, col) {
  if (!(row >= 0 && row < this.size && col >= 0 && col < this.size)) {
    throw new RangeError('QRCodeMatrix: module ' + row + ',' + col + ' is outside the symbol');
  }
  return this.modules[row * this.size + col] === 1;
};

globalThis.QRCodeMatrix = QRCodeMatrix;
globalThis.QRErrorCorrectLevel = QRErrorCorrectLevel;
