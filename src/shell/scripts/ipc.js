// Call machinery of the desktop host, injected at document start in the top frame before
// the global bundles. The host fills in the two arguments: this run's call key and the
// address of the request-style channel. Every call is one JSON text carrying the command,
// its arguments, two callback ids and the key; the host settles it by calling `settle`.
(function (callKey, requestUrl) {
  'use strict';

  var callbacks = new Map();
  // Each document counts its ids from its own random start: an answer meant for the page
  // before a reload then finds no callback here, whenever it arrives.
  var nextId = (function () {
    var words = crypto.getRandomValues(new Uint32Array(2));
    return (words[0] % 0x100000) * 0x100000000 + words[1] + 1;
  })();
  // null until the first call; then a promise that says which channel carries calls.
  var channel = null;

  function register(fn) {
    var id = nextId++;
    callbacks.set(id, fn);
    return id;
  }

  // Runs the callback `id` with the answer, which arrives as JSON text and is read as data.
  function settle(id, jsonText) {
    var fn = callbacks.get(id);
    if (fn) fn(JSON.parse(jsonText));
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function byteView(value) {
    return value instanceof ArrayBuffer ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // Byte arrays travel as JSON arrays of numbers, one number per byte. The whole message is
  // written as UTF-8 into one buffer, its numbers from a table of each byte's digits and
  // comma, and decoded once: several times faster than JSON.stringify or join for megabytes
  // of bytes, and the text comes out in one piece, so posting it copies no rope of parts.
  // The placeholder carries the call key, so no text of the page can pass for one.
  var utf8 = new TextEncoder();
  var fromUtf8 = new TextDecoder();
  var DIGITS = new Uint32Array(256);
  var WIDTH = new Uint8Array(256);
  for (var v = 0; v < 256; v++) {
    var digits = v + ',';
    for (var d = 0; d < digits.length; d++) DIGITS[v] |= digits.charCodeAt(d) << (8 * d);
    WIDTH[v] = digits.length;
  }
  // Kept between messages up to the size of a file piece's message, so sending a large file
  // does not allocate and clear a fresh megabyte for each piece.
  var KEPT_BUFFER_BYTES = 2 * 1024 * 1024;
  var kept = null;

  function bufferOf(size) {
    if (size > KEPT_BUFFER_BYTES) return new DataView(new ArrayBuffer(size));
    if (!kept) kept = new DataView(new ArrayBuffer(KEPT_BUFFER_BYTES));
    return kept;
  }

  // Writes `view` as a JSON array at `at`; returns the end. Each byte's digits are written
  // as one word of four characters, of which the next byte's overwrites what is not its own.
  function writeNumbers(out, at, view) {
    var n = at;
    out.setUint8(n++, 0x5b); // [
    for (var i = 0; i < view.length; i++) {
      var b = view[i];
      out.setUint32(n, DIGITS[b], true);
      n += WIDTH[b];
    }
    if (view.length) n--; // the last comma
    out.setUint8(n++, 0x5d); // ]
    return n;
  }

  var markText = '\u0000' + callKey;
  var placeholder = JSON.stringify(markText);

  // A lone UTF-16 surrogate (half an emoji cut off) is not text the host can read, so
  // every string leaves well-formed: each lone surrogate becomes U+FFFD, as TextEncoder does.
  var loneSurrogate = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
  var loneSurrogates = new RegExp(loneSurrogate.source, 'g');

  // The engine's own check reads megabytes at once; the expression serves older engines.
  var native = typeof ''.isWellFormed === 'function' && typeof ''.toWellFormed === 'function';

  function wellFormed(text) {
    if (native) return text.isWellFormed() ? text : text.toWellFormed();
    return loneSurrogate.test(text) ? text.replace(loneSurrogates, '\ufffd') : text;
  }

  // A plain object whose own keys are all well-formed as it is, else a copy with mended keys.
  function wellFormedKeys(value) {
    var keys = Object.keys(value);
    if (keys.every(function (k) { return wellFormed(k) === k; })) return value;
    var copy = {};
    keys.forEach(function (k) { copy[wellFormed(k)] = value[k]; });
    return copy;
  }

  function encode(cmd, args, callback, error) {
    var views = [];
    var mark = function (key, value) {
      if (typeof value === 'string') return wellFormed(value);
      if (isBytes(value)) {
        views.push(byteView(value));
        return markText;
      }
      if (value !== null && typeof value === 'object' && !Array.isArray(value)) return wellFormedKeys(value);
      return value;
    };
    var message = { cmd: cmd, callback: callback, error: error, key: callKey };
    if (isBytes(args)) {
      message.rawPayload = args;
    } else {
      message.payload = args === undefined ? {} : args;
    }
    var text = JSON.stringify(message, mark);
    if (!views.length) return text;
    // JSON.stringify visits values in the order it writes them, so the n-th placeholder is views[n].
    var parts = text.split(placeholder);
    // Room for the texts as UTF-8 (at most three bytes a UTF-16 unit), every number with
    // its comma, the brackets, and the last word of four written past the last number.
    var size = 4;
    for (var p = 0; p < parts.length; p++) size += parts[p].length * 3;
    for (var k = 0; k < views.length; k++) size += views[k].length * 4 + 2;
    var out = bufferOf(size);
    var bytes = new Uint8Array(out.buffer, 0, size);
    var n = 0;
    for (var i = 0; i < parts.length; i++) {
      n += utf8.encodeInto(parts[i], bytes.subarray(n)).written;
      if (i < views.length) n = writeNumbers(out, n, views[i]);
    }
    return fromUtf8.decode(bytes.subarray(0, n));
  }

  // Held from the start: the web view may hand out a fresh handler object after a garbage
  // collection, and a page script cannot take the channel away by replacing window.webkit.
  var handler = window.webkit.messageHandlers.velkoraIpc;

  function postMessage(text) {
    handler.postMessage(text);
  }

  // The first call tries the request-style channel; when the page's policy (or anything
  // else) refuses it, that call is re-sent as a message and messages carry every later call.
  function send(text, callback) {
    if (channel === null) {
      channel = fetch(requestUrl, { method: 'POST', body: text, headers: { 'Content-Type': 'application/json' } })
        .then(function (response) {
          if (!response.ok) throw new Error('status ' + response.status);
          return response.text().then(function (answer) {
            settle(callback, answer);
            return 'request';
          });
        })
        .catch(function (reason) {
          console.warn('Velkora QR: request channel unavailable, using the message channel:', String(reason));
          postMessage(text);
          return 'message';
        });
      return;
    }
    channel.then(function (kind) {
      if (kind === 'message') {
        postMessage(text);
      } else {
        channel = null;
        send(text, callback);
      }
    });
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var ok, fail;
      var done = function () {
        callbacks.delete(ok);
        callbacks.delete(fail);
      };
      ok = register(function (value) { done(); resolve(value); });
      fail = register(function (value) { done(); reject(value); });
      var text;
      try {
        text = encode(String(cmd), args, ok, fail);
      } catch (e) {
        done();
        reject(e);
        return;
      }
      send(text, ok);
    });
  }

  Object.defineProperty(window, '__velkoraIpc', {
    value: Object.freeze({ invoke: invoke, settle: settle }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})
